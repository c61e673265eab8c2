// e2e: the wired-line board in the real process: its report creates the wired interface and its
// lines are configured; a line opened at the simulated board reaches the engine's virtual devices;
// the board's tamper switches its siren output through the engine with the alarm time, and the
// panel's own countdown ends it without a further request.
#include <sys/socket.h>
#include <sys/un.h>
#include <algorithm>
#include <memory>
#include <regex>
#include "e2e_panel.h"

using e2e::ctl;
using e2e::panel_proc;

namespace {
}   // namespace

TEST(e2e_outputs, wired_board_lines_reach_the_engine_and_outputs_switch_with_their_on_times)
{
    // a first start makes the databases; the alarm time is then cut to 3 s while no panel runs
    panel_proc first;
    first.start();
    ASSERT_TRUE(first.wait_log("[PROG] main loop", 60000)) << first.out();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit(60000));
    ASSERT_TRUE(e2e::sql_exec(first.app("data/pnl.db"), "UPDATE tbl_set SET talarm = 3, wizard_step = 16, area_ins_msk = 0"));
    panel_proc p;
    p.share_root(first);
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 10000));
    // the board reports itself: the interface and its 19 lines appear and the lines are configured
    int code = -1;
    ctl(p, "wire board", &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(e2e::wait_until([&] { return ctl(p, "wire cfg").find("6 6 6 6 6 6 6 6 3 4 3 0 0 0 6") != std::string::npos; }, 20000))
        << ctl(p, "wire cfg") << p.out();
    std::string group = e2e::sql(p.app("data/pnl.db"), "SELECT ord, id FROM tbl_dev WHERE del_flg = 0 AND parent_id = "
                                 "(SELECT parent_id FROM tbl_dev WHERE subcategory_str = 'ALA020' AND del_flg = 0) ORDER BY ord");
    std::replace(group.begin(), group.end(), '|', ' ');
    std::istringstream in(group);
    unsigned ord = 0, id = 0, ifa_id = 0, n = 0;
    while (in >> ord >> id) {
        if (ord == 0) ifa_id = id;
        n++;
    }
    EXPECT_EQ(n, 20u) << group;
    ASSERT_NE(ifa_id, 0u) << group;
    // the board's tamper line opens: the engine's tamper of the interface goes on, then off again;
    // even disarmed it is a siren request, which switches siren output 3 for the alarm time
    char vd[16];
    snprintf(vd, sizeof(vd), "%08X", ifa_id | 0x00080000u);
    auto tamper = [&](const char *flg) {
        const std::regex re(std::string(vd) + " (flg )?" + flg + "\\b");      // "<vdev> [flg ]<flg> ..."
        return e2e::wait_until([&] { return std::regex_search(ctl(p, "vdev " + std::to_string(ifa_id)), re); }, 20000);
    };
    ASSERT_TRUE(tamper("0")) << ctl(p, "vdev " + std::to_string(ifa_id)) << p.out();
    ctl(p, "wire line 10 0", &code);
    ASSERT_EQ(code, 0);
    ctl(p, "wire log clear");
    ctl(p, "wire line 10 1");
    EXPECT_TRUE(tamper("1")) << ctl(p, "vdev " + std::to_string(ifa_id));
    EXPECT_TRUE(e2e::wait_until([&] { return ctl(p, "wire out").find("out 3 on 3000 ") != std::string::npos; }, 10000))
        << ctl(p, "wire out") << ctl(p, "wire log");
    ctl(p, "wire line 10 0");
    EXPECT_TRUE(tamper("0")) << ctl(p, "vdev " + std::to_string(ifa_id));
    // its time runs out on the board, and the panel's countdown clears its own copy: a board report
    // (which re-applies the outputs still on) soon switches nothing on again
    EXPECT_TRUE(e2e::wait_until([&] { return ctl(p, "wire out").find("out 3 off 3000 ") != std::string::npos; }, 10000))
        << ctl(p, "wire out");
    auto count = [](const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    bool quiet = e2e::wait_until([&] {
        const int cfg0 = count(ctl(p, "log"), " req 49 "), on0 = count(ctl(p, "wire log"), " out 3 on ");
        ctl(p, "wire board");
        if (!e2e::wait_until([&] { return count(ctl(p, "log"), " req 49 ") > cfg0; }, 10000)) return false;
        return count(ctl(p, "wire log"), " out 3 on ") == on0;
    }, 20000);
    EXPECT_TRUE(quiet) << ctl(p, "wire log");
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
}

// A wired board fitted at a start: the carrier configuration names it, so the start sequence does
// not report it absent and the interface shows no board trouble; the same board missing at a start
// raises it (the fault that a configuration without the board's bit used to raise as well).
namespace {
constexpr u_int32_t VDEV_ANOM2 = 0x00002000;

class e2e_wire_board : public e2e::installed_panel {
protected:
    void start(bool fitted)
    {
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), fitted ? "wire board\n" : "");
        p.start();
        ASSERT_TRUE(p.wait_log("[PROG] main loop", 60000)) << p.out();
        ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 10000));
    }
    void stop()
    {
        p.signal(SIGTERM);
        ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    }
    // The configuration bits the start sequence read; -1 before it did.
    int cfg_bits()
    {
        std::smatch m;
        const std::string out = p.out();
        if (!std::regex_search(out, m, std::regex("PSC_PDU_CFG_HW_RD val: 0x([0-9a-fA-F]+)"))) return -1;
        return std::stoi(m[1], nullptr, 16);
    }
    // The board reported itself in this run: its lines were configured.
    bool configured() { return ctl("wire cfg").find("6 6 6 6 6 6 6 6 3 4 3 0 0 0 6") != std::string::npos; }
};
}   // namespace

TEST_F(e2e_wire_board, a_fitted_board_alone_raises_no_board_trouble)
{
    // first start: the board reports itself once the panel read the configuration; the interface
    // is created and configured
    start(true);
    ASSERT_TRUE(e2e::wait_until([&] { return configured(); }, 30000)) << ctl("wire cfg") << p.out();
    EXPECT_EQ(cfg_bits() & 0x04, 0x04) << p.out();
    const int ifa = std::stoi("0" + e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA020' AND ord = 0 AND del_flg = 0"));
    ASSERT_GT(ifa, 0);
    stop();
    // the same board at the next start: its report clears the board trouble, which nothing raised
    start(true);
    ASSERT_TRUE(e2e::wait_until([&] { return configured(); }, 30000)) << ctl("wire cfg") << p.out();
    EXPECT_EQ(cfg_bits() & 0x04, 0x04) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(ifa, VDEV_ANOM2) == 0; }, 20000)) << ctl("vdev " + std::to_string(ifa));
    stop();
    // the board gone at a start: the configuration says so and the trouble is raised
    start(false);
    ASSERT_TRUE(e2e::wait_until([&] { return cfg_bits() >= 0; }, 30000)) << p.out();
    EXPECT_EQ(cfg_bits() & 0x04, 0) << p.out();
    EXPECT_EQ(ctl("wire cfg"), "ok\n");                // no board, no line configuration
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(ifa, VDEV_ANOM2) == 1; }, 20000)) << ctl("vdev " + std::to_string(ifa));
}

// Radio output devices in the real process: an alarm of armed area 1 reaches the radio siren as a
// status command and switches a relay that repeats alarms; a siren that never acknowledges gets
// its tries and then no more.
namespace {
class e2e_radio_out : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        // area 1 was armed when the panel stopped: the start restores it
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1;"));
    }
    // A radio device in the areas area_msk (area 1 by default) with class parameters {id, value}
    // in this order; its device id.
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par, int area_msk = 1)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                 "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn +
                                 "', 0, " + std::to_string(area_msk) + ", 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" +
                                 sn + "';"));
        const int id = dev_par_add(sn, par);
        return id;
    }
    void start(int devices)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
        ASSERT_TRUE(p.has("[RF  ] " + std::to_string(devices) + " radio devices registered")) << p.out();
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    }
    // Transmissions to sn that the co-processor was asked for.
    int tx_cnt(const std::string &sn8)
    {
        const std::string log = ctl("log"), what = " req 35 " + sn8;
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
        return n;
    }
};
}   // namespace

TEST_F(e2e_radio_out, armed_area_alarm_sends_the_status_command_to_the_radio_siren)
{
    device("ALA009", "00004001", {{58, 1}, {59, 2}});
    device("ALA016", "00004002", {{40, 1}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET talarm = 90"));
    start(2);
    ctl("radio add 4001 detector");
    ctl("radio add 4002 siren");
    ctl("radio 4002 rx clear");
    ctl("radio 4001 alarm");
    // the alarm's sound (3) for the alarm time (90 s)
    const std::regex re("status state [0-9]+ level [0-9]+ sound 3 sec 90 seq [0-9]+");
    EXPECT_TRUE(e2e::wait_until([&] { return std::regex_search(ctl("radio 4002 rx"), re); }, 20000))
        << ctl("radio 4002 rx") << p.out();
}

TEST_F(e2e_radio_out, a_siren_that_never_acknowledges_gets_its_tries_and_then_no_more)
{
    device("ALA009", "00004101", {{58, 1}, {59, 2}});
    device("ALA016", "00004102", {{40, 1}});
    start(2);
    ctl("radio add 4101 detector");
    ctl("radio add 4102 siren");
    ctl("radio 4102 deaf on");
    ctl("log clear");
    ctl("radio 4101 alarm");
    EXPECT_TRUE(e2e::wait_until([&] { return tx_cnt("00004102") >= 3; }, 20000)) << ctl("log") << p.out();
    // well past a further tick and air time: still three, and nothing reached the siren
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(tx_cnt("00004102"), 3) << ctl("log");
    EXPECT_EQ(ctl("radio 4102 rx").find("status"), std::string::npos) << ctl("radio 4102 rx");
}

namespace {
using e2e::sim_sock;

// The time of the first status command with the alarm's sound in a siren's "rx" answer (simulated
// board's milliseconds), -1 when there is none.
long alarm_status_ms(const std::string &rx)
{
    static const std::regex re("(^|\n)([0-9]+) kind [0-9]+: status state [0-9]+ level [0-9]+ sound 3 ");
    std::smatch m;
    return std::regex_search(rx, m, re) ? std::stol(m[2].str()) : -1;
}
}   // namespace

// An alarm reaches an idle siren queue: its command goes out with the alarm instead of waiting for
// the queue's tick, and the commands behind it keep the tick's spacing. A behaviour check with
// generous bounds, not a measurement: the first siren hears its command within 100 ms of the
// alarm's event-log row (the queue's tick alone would add up to 500 ms), and the second and third
// sirens hear theirs at least 400 ms apart (the tick is 500 ms; its timer counts 100 ms steps).
TEST_F(e2e_radio_out, an_alarm_reaches_an_idle_siren_at_once_and_the_next_sirens_a_tick_apart)
{
    const int det = device("ALA009", "00004401", {{58, 1}, {59, 2}});
    for (const char *sn : {"00004402", "00004403", "00004404"}) device("ALA016", sn, {{40, 1}});
    start(4);
    ctl("radio add 4401 detector");
    for (const char *sn : {"4402", "4403", "4404"}) ctl(std::string("radio add ") + sn + " siren");
    // the start's own transmissions (and their tries) are over: no new request for 1.5 s
    size_t reqs = std::string::npos;
    auto last_change = std::chrono::steady_clock::now();
    ASSERT_TRUE(e2e::wait_until([&] {
        const std::string log = ctl("log");
        size_t n = 0;
        for (size_t at = log.find(" req 35 "); at != std::string::npos; at = log.find(" req 35 ", at + 1)) n++;
        if (n != reqs) reqs = n, last_change = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - last_change > std::chrono::milliseconds(1500);
    }, 30000));
    for (const char *sn : {"4402", "4403", "4404"}) ctl(std::string("radio ") + sn + " rx clear");

    sim_sock sock(p.path("/ramdisk/sim.sock"));
    ASSERT_TRUE(sock.ok());
    const int fd = open(db().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // the database file's change counter (bytes 24 to 27 of its header), read without a lock
    auto change_cnt = [&] {
        unsigned char b[4] = {};
        return pread(fd, b, 4, 24) == 4 ? unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3] : 0u;
    };
    const std::string row = "SELECT COUNT(*) FROM tbl_log WHERE eve = 1 AND dev_id = " + std::to_string(det);
    using clk = std::chrono::steady_clock;
    unsigned cnt = change_cnt();
    clk::time_point t_row{}, t_sir{};
    bool row_seen = false, sir_seen = false;
    ASSERT_NE(sock.cmd("radio 4401 alarm").find("ok\n"), std::string::npos);
    const auto end = clk::now() + std::chrono::seconds(20);
    while ((!row_seen || !sir_seen) && clk::now() < end) {
        const unsigned c = change_cnt();
        if (!row_seen && c != cnt) {
            cnt = c;
            if (e2e::sql(db(), row) != "0\n") row_seen = true, t_row = clk::now();
        }
        if (!sir_seen && alarm_status_ms(sock.cmd("radio 4402 rx")) >= 0) sir_seen = true, t_sir = clk::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
    ASSERT_TRUE(row_seen) << e2e::sql(db(), "SELECT eve, dev_id FROM tbl_log ORDER BY id DESC LIMIT 5") << p.out();
    ASSERT_TRUE(sir_seen) << ctl("radio 4402 rx") << p.out();
    const auto after_row = std::chrono::duration_cast<std::chrono::milliseconds>(t_sir - t_row).count();
    EXPECT_LE(after_row, 100) << "the first siren heard the alarm " << after_row << " ms after its event-log row";

    long ms[3] = {-1, -1, -1};
    const char *sirens[3] = {"4402", "4403", "4404"};
    EXPECT_TRUE(e2e::wait_until([&] {
        for (int i = 0; i < 3; i++) ms[i] = alarm_status_ms(ctl(std::string("radio ") + sirens[i] + " rx"));
        return ms[1] >= 0 && ms[2] >= 0;
    }, 20000)) << ctl("log");
    EXPECT_GE(ms[1] - ms[0], 400) << ms[0] << " " << ms[1] << " " << ms[2];
    EXPECT_GE(ms[2] - ms[1], 400) << ms[0] << " " << ms[1] << " " << ms[2];
}

TEST_F(e2e_radio_out, a_monostable_relay_repeating_alarms_switches_on_for_its_time)
{
    // repeat function (1), monostable (1), alarms (event 1), 2 s
    device("ALA009", "00004201", {{58, 1}, {59, 2}});
    device("ALA019", "00004202", {{40, 1}, {136, 1}, {145, 1}, {140, 1}, {141, 2}});
    start(2);
    ctl("radio add 4201 detector");
    ctl("radio add 4202 relay");
    ctl("radio 4201 alarm");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4202 rx").find("relay on sec 2 seq ") != std::string::npos; }, 20000))
        << ctl("radio 4202 rx") << p.out();
    EXPECT_NE(ctl("radio 4202 state").find("output on sec 2 "), std::string::npos) << ctl("radio 4202 state");
}

// A relay in the bistable and in the blind mode, driven through the engine by a keyfob: each case
// gives the relay's class parameters and areas, the keyfob's keys {type, parameter; -1 names the
// relay} and, after each key press, every command the relay has heard so far.
namespace {
struct relay_mode_case_t {
    const char *name;
    std::vector<std::pair<int, int>> relay;
    int area_msk;
    std::vector<std::pair<int, int>> keys;
    std::vector<std::pair<int, std::string>> steps;
};
const relay_mode_case_t relay_mode_cases[] = {
    // repeat function (1), bistable (2), arming (event 8): on at each arming, off only when the
    // last of its areas is disarmed
    {"bistable_follows_arming", {{40, 1}, {136, 1}, {145, 2}, {140, 8}}, 3, {{1, 1}, {1, 2}, {2, 1}, {2, 2}},
     {{1, "on 0"}, {2, "on 0, on 0"}, {3, "on 0, on 0"}, {4, "on 0, on 0, off 0"}}},
    // automation function (2), blind (3) with its raw device mode set, 20 s travel: an automation
    // key toggles up, stop, down, stop
    {"blind_toggles_up_stop_down_stop", {{40, 1}, {133, 1}, {136, 2}, {145, 3}, {143, 20}}, 1, {{7, -1}},
     {{1, "up 20"}, {1, "up 20, stop 0"}, {1, "up 20, stop 0, down 20"}, {1, "up 20, stop 0, down 20, stop 0"}}},
};

class e2e_relay_mode : public e2e_radio_out, public ::testing::WithParamInterface<relay_mode_case_t> {
protected:
    // The relay's commands heard so far: "<action> <seconds>", joined by ", ".
    std::string heard(const std::string &sn)
    {
        static const std::regex re("relay ([a-z]+) sec ([0-9]+) seq");
        std::string out;
        const std::string rx = ctl("radio " + sn + " rx");
        for (std::sregex_iterator it(rx.begin(), rx.end(), re), end; it != end; ++it)
            out += (out.empty() ? "" : ", ") + (*it)[1].str() + " " + (*it)[2].str();
        return out;
    }
    // The co-processor has put the result of every transmission to sn8 on its item queue: a key
    // report put after it reaches the panel after the relay's confirmation.
    bool results_queued(const std::string &sn8)
    {
        std::istringstream log(ctl("log"));
        bool owed = false;
        for (std::string l; std::getline(log, l);) {
            if (l.find(" req 35 " + sn8) != std::string::npos) owed = true;
            else if (l.find(" item 54 ") != std::string::npos) owed = false;
        }
        return !owed;
    }
};
}   // namespace

TEST_P(e2e_relay_mode, relay_follows_the_engine)
{
    const relay_mode_case_t &c = GetParam();
    const int relay = device("ALA019", "00004301", c.relay, c.area_msk);
    std::vector<std::pair<int, int>> keys;
    for (size_t k = 0; k < c.keys.size(); k++) {
        keys.push_back({42 + static_cast<int>(k), c.keys[k].first});
        keys.push_back({50 + static_cast<int>(k), c.keys[k].second < 0 ? relay : c.keys[k].second});
    }
    device("ALA007", "00004302", keys, 3);
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET area_ins_msk = 0, texit = 0;"));
    start(2);
    ctl("radio add 4301 relay");
    ctl("radio add 4302 keyfob");
    for (const auto &s : c.steps) {
        SCOPED_TRACE("key " + std::to_string(s.first) + " to " + s.second);
        ctl("radio 4302 rx clear");
        ctl("keyfob 4302 press " + std::to_string(s.first));
        // the keyfob hears its answer once the engine has handled the key and told the relay module
        EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4302 rx").find("key-answer") != std::string::npos; }, 20000))
            << ctl("log") << p.out();
        EXPECT_TRUE(e2e::wait_until([&] { return heard("4301") == s.second; }, 20000)) << ctl("radio 4301 rx") << p.out();
        EXPECT_TRUE(e2e::wait_until([&] { return results_queued("00004301"); }, 20000)) << ctl("log");
    }
    // well past a further tick of the relay module and its air time: nothing more was sent
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(heard("4301"), c.steps.back().second) << ctl("radio 4301 rx");
}

INSTANTIATE_TEST_SUITE_P(modes, e2e_relay_mode, ::testing::ValuesIn(relay_mode_cases),
                         [](const ::testing::TestParamInfo<relay_mode_case_t> &i) { return std::string(i.param.name); });
