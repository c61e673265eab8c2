// e2e: DC-09 reports that go wrong, through the real process against the simulated receiving
// centre ("vig" commands of the simulated board). A key of 64 digits is refused at save with an
// error; one already stored sends nothing (a failed report in the event log, the communicator's
// failed test result), never a plain frame, and stays stored. A report the centre does not answer
// is tried three times with one sequence number. A report with no IP path at all (the 4G modem's
// data link cannot start) is tried, fails and is logged. SIGTERM after the centre was started ends
// the panel cleanly. A strict centre (a receiver field of 0, a missing pad and event data without
// "#acct|" refused) acknowledges the reports, SIA and Contact ID, plain and encrypted, and reads the
// arming of a Contact ID channel as installed as a closing.
#include <sys/wait.h>
#include <filesystem>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *KEY = "2B7E151628AED2A6ABF7158809CF4F3C";

class e2e_vig_faults : public e2e::installed_panel {
protected:
    int det = 0;
    // The armed panel's set-up: a detector of area 1, a keyfob arming it, the Wi-Fi device in
    // station mode when wifi_sta (the IP bearer), one IP channel to the centre on port. Standard
    // mode: in certified mode the missing modem's trouble, some seconds after the start, refuses
    // the keyfob's arming when a loaded machine comes to it later.
    void setup(bool wifi_sta, const std::string &key, int port)
    {
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, imq_ena_flg = 0;"));
        if (wifi_sta) {
            const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
            ASSERT_FALSE(wifi.empty());
            const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
            ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO "
                                            "tbl_dev_par (dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '2');"));
        }
        channel("centre", "1234", port, key);
        for (const auto &d : {std::make_pair("ALA009", "00005001"), std::make_pair("ALA007", "0A0B0C0E")})
            ASSERT_TRUE(e2e::sql_exec(db(), std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, "
                "sn_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '") + d.first + "', 'dev', '" + d.second + "', 0, 1, 0); "
                "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + d.second + "';"));
        det = dev_par_add("00005001", {{58, 1}, {59, 2}});                       // instant
        dev_par_add("0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});          // key 1 arms area 1
    }
    // An IP channel taking every kind, to 127.0.0.1:port.
    void channel(const std::string &name, const std::string &code, int port, const std::string &key)
    {
        ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
            "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
            "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, -1, 255, 255, "
            "255, 1, '" + code + "', 0, '', '', 0, 2130706433, " + std::to_string(port) + ", '', 0, 255, '" + name + "', 1, '" +
            key + "', 0, 0);"));
    }
    // Started with the centre on port (the account plain or keyed, the board's other commands in
    // init); armed, then, with alarm, the detector's alarm. No modem fitted: IP is the only bearer.
    void start_and_arm(int port, const std::string &centre_key, const std::string &init, bool alarm,
                       const std::vector<std::string> &args = {})
    {
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), "vig start " + std::to_string(port) + " " + std::to_string(port) +
                                                             "\nvig account 1234 " + centre_key + "\n" + init);
        p.start(args);
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
        if (init.find("modem fitted off") == std::string::npos) {
            ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
        }
        ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
        if (alarm) ctl("radio 5001 alarm");
    }
    std::string one(const std::string &query)
    {
        std::string v = e2e::sql(db(), query);
        if (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    std::string vig_log(void) { return e2e::ctl(p, "vig log"); }
    // The failed / delivered report rows of the event log (code 27).
    std::string log27(int res) { return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 27 AND res = " + std::to_string(res)); }
};

// A port of its own per test process (the panel runs in its own network when it can).
int port_of(int n) { return 21000 + (getpid() % 4000) * 8 + n; }

// The npm receiving centre (tests/peers/sia_peer.js, installed by scripts/test into <build>/peers),
// its output in out; not started when it is not installed. In the panel's own network when it has
// one (started with it: ready() is asked after the start), ended with what is left there; else
// ended with the test.
struct npm_centre_t {
    pid_t pid = -1;
    std::string out;
    bool start(e2e::panel_proc &p, int port, const std::string &accounts)
    {
        const std::string js = std::filesystem::path(PANEL_BIN).parent_path().string() + "/peers/node_modules/iobroker.sia/build/lib/sia.js";
        if (!std::filesystem::exists(js) || system("node --version >/dev/null 2>&1") != 0) return false;
        out = p.root + "/npm-centre.out";
        const std::string cmd = "SIA_PEER_PORT=" + std::to_string(port) + " node " PANEL_SOURCE_DIR "/tests/peers/sia_peer.js " + js +
                                " " + accounts + " >" + out + " 2>&1";
        if (e2e::unshare_net_ok()) {
            p.ns_setup = "(" + cmd + " &)";
            return true;
        }
        if ((pid = fork()) == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid > 0;
    }
    bool ready(void)
    {
        return e2e::wait_until([&] { return e2e::read_file(out).find("listening tcp") != std::string::npos; }, 20000);
    }
    ~npm_centre_t()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};
}   // namespace

// The 4G modem, the Wi-Fi device as installed, no start script for the modem's data link: no IP
// path. The arming's report is tried (no link), again 60 s later on the board's clock, and logged
// failed at each try; once its tries are spent it is gone. Nothing reached the centre.
TEST_F(e2e_vig_faults, a_report_without_any_path_is_tried_and_fails)
{
    const int port = port_of(0);
    setup(false, "", port);
    start_and_arm(port, "", "", false, {"--sim-modem-fast", "10"});
    const auto arming_left = [&] { return e2e::ctl(p, "queue vig").find("#1234|NCG1") != std::string::npos; };
    ASSERT_TRUE(e2e::wait_until(arming_left, 20000)) << e2e::ctl(p, "queue vig") << p.out();
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(e2e::wait_until([&] { return log27(1) == std::to_string(n) + "\n"; }, 30000))
            << log27(1) << e2e::ctl(p, "queue vig") << p.out();
        if (n < 3) ctl("rtc set " + std::to_string(time(nullptr) + 61 * static_cast<long>(n)));
    }
    EXPECT_TRUE(e2e::wait_until([&] { return !arming_left(); }, 20000)) << e2e::ctl(p, "queue vig");
    EXPECT_GE(p.count("[WEVE] wifi_vig_sia: receiver"), 3) << p.out();
    EXPECT_EQ(log27(2), "0\n");
    EXPECT_EQ(vig_log(), "ok\n");
}

// A stored key of 64 digits (written by an older panel or a settings file): the channel sends
// nothing, not a plain frame; each report fails at once (event log 27 failed) and the key stays as
// stored. A save of such a key is refused with an error and changes nothing.
TEST_F(e2e_vig_faults, a_key_of_64_digits_is_refused_at_save_and_one_stored_sends_nothing)
{
    const int port = port_of(1);
    const std::string key64 = std::string(KEY) + KEY;
    setup(true, key64, port);
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_user SET code_str = '48260' WHERE id = 1;"));
    const std::string ch = one("SELECT id FROM tbl_vigilanza WHERE name_str = 'centre'");
    // the npm receiver, keyed for its account, on a second channel with the same stored key
    npm_centre_t npm;
    const bool with_npm = npm.start(p, port + 4, std::string("4321:") + KEY);
    if (with_npm) channel("npm", "4321", port + 4, key64);
    const int reports = with_npm ? 6 : 3;                 // the arming, the alarm, its restore
    start_and_arm(port, KEY, "modem fitted off\n", true);
    if (with_npm) {
        ASSERT_TRUE(npm.ready()) << e2e::read_file(npm.out);
    }
    // each given up at its first step (the event log keeps the first entries of a device's burst)
    ASSERT_TRUE(e2e::wait_until([&] {
        return p.count("its key cannot be used") >= reports && e2e::ctl(p, "queue vig") == "ok\n";
    }, 60000)) << e2e::ctl(p, "queue vig") << p.out();
    // the report thread's outcome rows reach the log with the engine's next step
    EXPECT_TRUE(e2e::wait_until([&] { return std::stoi(log27(1)) >= 3; }, 10000)) << log27(1);
    EXPECT_EQ(vig_log(), "ok\n");                      // no frame at all, plain or not
    if (with_npm) {
        const std::string got = e2e::read_file(npm.out);
        EXPECT_EQ(got.find("sia "), std::string::npos) << got;
        EXPECT_EQ(got.find("refused"), std::string::npos) << got;
    }
    EXPECT_EQ(log27(2), "0\n");
    EXPECT_EQ(one("SELECT key_str FROM tbl_vigilanza WHERE id = " + ch), key64);

    client_t screen;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    const auto menu = [&](const std::string &id, const std::string &page, const std::string &act, const std::string &body) {
        screen.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                           "</act><page>" + page + "</page>" + body + "</Request>"));
        return screen.next({"<Response", "id=\"" + id + "\""});
    };
    menu("i1", "USER", "LOGIN", "<par><type>CODE</type><code>48260</code></par>");
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    const auto save = [&](const std::string &id, const std::string &key) {
        return elem(menu(id, "VIG", "SAVE", "<par><item id=\"1\"><id>" + ch + "</id><type>1</type><prot>1</prot><ip_port>" +
                                                std::to_string(port) + "</ip_port><aeskey>" + key + "</aeskey></item></par>"),
                    "res");
    };
    EXPECT_EQ(save("s1", key64), "ERROR");
    EXPECT_EQ(one("SELECT key_str FROM tbl_vigilanza WHERE id = " + ch), key64);
    EXPECT_EQ(save("s2", "******"), "SAVED");          // the mask keeps what is stored
    EXPECT_EQ(one("SELECT key_str FROM tbl_vigilanza WHERE id = " + ch), key64);
    for (const auto &d : screen.all()) EXPECT_EQ(d.find(KEY), std::string::npos) << d;
}

// A report the centre does not answer twice is tried again 60 s later (the board's clock moved
// on) with the same sequence number, and taken at the third try.
TEST_F(e2e_vig_faults, a_report_retried_three_times_carries_one_sequence_number)
{
    const int port = port_of(2);
    setup(true, "", port);
    start_and_arm(port, "", "modem fitted off\nvig answer silent\nvig answer silent\n", false);
    std::vector<std::string> seqs;
    const auto frames = [&] {
        seqs.clear();
        std::istringstream l(vig_log());
        for (std::string f; std::getline(l, f);)
            if (f.rfind("tcp SIA-DCS ", 0) == 0 && f.find("[#1234|NCG1]") != std::string::npos)   // the arming
                seqs.push_back(f.substr(12, f.find(' ', 12) - 12));
        return seqs.size();
    };
    for (size_t n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(e2e::wait_until([&] { return frames() >= n; }, 30000)) << vig_log() << p.out();
        ASSERT_TRUE(e2e::wait_until([&] { return log27(1) == std::to_string(n) + "\n"; }, 30000)) << p.out();
        // the retry is due 60 s later on the board's clock
        ctl("rtc set " + std::to_string(time(nullptr) + 61 * static_cast<long>(n)));
    }
    ASSERT_TRUE(e2e::wait_until([&] { return log27(2) == "1\n"; }, 60000)) << vig_log() << p.out();
    frames();
    ASSERT_GE(seqs.size(), 3u) << vig_log();
    for (const auto &q : seqs) EXPECT_EQ(q, seqs[0]) << vig_log();
    EXPECT_EQ(seqs[0], "1");
    // a later report (the clock's jump may raise one) takes a number of its own
    std::istringstream l(vig_log());
    for (std::string f; std::getline(l, f);)
        if (f.rfind("tcp SIA-DCS ", 0) == 0 && f.find("[#1234|NCG1]") == std::string::npos) {
            EXPECT_EQ(f.rfind("tcp SIA-DCS 1 ", 0), std::string::npos) << f;
        }
}

// The centre's thread ends with the panel: SIGTERM after "vig start" is a clean exit.
TEST_F(e2e_vig_faults, sigterm_after_the_centre_started_exits_cleanly)
{
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 60000)) << p.out();
    const std::string got = ctl("vig start");
    EXPECT_EQ(got.rfind("tcp ", 0), 0u) << got;
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status << p.out();
    EXPECT_FALSE(p.has("terminate called")) << p.out();
}

// The board as scripts/run starts it (ramdisk/sim-init.txt: the 2G modem) and the Wi-Fi device as
// installed: the IP channel's reports reach the centre through the modem's socket, acknowledged.
TEST_F(e2e_vig_faults, the_run_set_up_carries_ip_reports_to_the_centre)
{
    const int port = port_of(3);
    setup(false, "", port);
    start_and_arm(port, "", "modem kind 2\n", true, {"--sim-modem-fast", "10"});
    EXPECT_TRUE(e2e::wait_until([&] {
        const std::string l = vig_log();
        return l.find("[#1234|NBA" + std::to_string(det) + "] ") != std::string::npos && l.find(" ack") != std::string::npos;
    }, 90000)) << vig_log() << e2e::ctl(p, "queue vig") << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return log27(2) != "0\n"; }, 30000));
    EXPECT_NE(ctl("modem cmds").find("AT#SKTD"), std::string::npos);
    EXPECT_EQ(vig_log().find("fault"), std::string::npos) << vig_log();
}

// A centre that holds the panel to the rules (a receiver field of 0, a missing pad and event data
// without "#acct|" refused): the arming's reports reach it, SIA and Contact ID, plain and encrypted,
// and are acknowledged. The installation's first
// IP channel, which sends Contact ID data and keeps the flag it was installed with, reports the
// arming as a closing.
TEST_F(e2e_vig_faults, a_strict_centre_takes_the_reports_and_a_new_channels_arming_is_a_closing)
{
    const int port = port_of(4);
    setup(true, "", port);
    channel("keyed", "4321", port, KEY);
    channel("keyed cid", "6666", port, KEY);
    ASSERT_EQ(one("SELECT type || ' ' || prot FROM tbl_vigilanza WHERE id = 3"), "1 2");   // as installed
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_vigilanza SET ena_flg = 1, eve_msk = -1, code_str = '5555', ip_adr = 2130706433, "
                                    "ip_port = " + std::to_string(port) + " WHERE id = 3; "
                                    "UPDATE tbl_vigilanza SET prot = 2 WHERE code_str = '6666';"));
    start_and_arm(port, "", "modem fitted off\nvig strict on\nvig account 4321 " + std::string(KEY) + "\nvig account 5555\nvig account 6666 " +
                                std::string(KEY) + "\n", false);
    // the arming's SIA data is 10 characters: its encrypted block takes 16 pad bytes
    const std::regex plain("tcp SIA-DCS [0-9]+ #1234 plain \\[#1234\\|NCG1\\] \\S+ ack\n"),
        enc("tcp SIA-DCS [0-9]+ #4321 enc \\[#4321\\|NCG1\\] \\S+ ack\n"),
        cid("tcp ADM-CID [0-9]+ #5555 plain \\[#5555\\|3401 01 [0-9]{3}\\] \\S+ ack cid closing 401\n"),
        enc_cid("tcp ADM-CID [0-9]+ #6666 enc \\[#6666\\|1401 01 [0-9]{3}\\] \\S+ ack cid opening 401\n");
    std::string l;
    EXPECT_TRUE(e2e::wait_until([&] {
        l = vig_log();
        return std::regex_search(l, plain) && std::regex_search(l, enc) && std::regex_search(l, cid) && std::regex_search(l, enc_cid);
    }, 60000)) << l << e2e::ctl(p, "queue vig") << p.out();
    EXPECT_EQ(l.find("fault"), std::string::npos) << l;
}
