// e2e: the GSM module in the real process, the simulated modem running ten times its pace
// (twenty for the alarm kinds and the disarm). The start brings each modem kind up (device row
// with identity and carrier settings), a refused PIN is sent once and leaves the modem off, and an
// alarm in an armed area reaches the subscribed user as an SMS and a voice call over the modem
// while a display keypad shows the signal. A tamper and a panic reach the user with their own
// texts; a tag at the built-in reader stops a call in progress, and a keyfob disarm drops the
// queued SMS and calls and ends the call in progress. A mains loss reaches the user by SMS after
// the power unit's delay, and an unplugged modem is retried after growing pauses until the fifth
// mute bring-up reboots the board, both on the board's clock that the sim skips. Eight alarms at
// once reach the simulated centre over one data link of the 2G modem.
#include <algorithm>
#include <regex>
#include <sstream>
#include "e2e_panel.h"
#include "e2e_term_client.h"

namespace {
const char *const IMEI = "356938035643809";
const char *const PACE_FAST = "20";         // the modem at twenty times its pace: its bring-up in a few seconds
const char *const PACE_MUTE = "100";        // a hundred: a mute modem's time-outs in a fraction of a second

class e2e_gsm : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1;"));
    }
    int device(const std::string &sub, const std::string &model, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, "
                                        "sn_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', '" + model + "', 'dev " +
                                        sn + "', '" + sn + "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
        return dev_par_add(sn, par);
    }
    std::string gsm_dev(const std::string &cols)
    {
        return e2e::sql(db(), "SELECT " + cols + " FROM tbl_dev WHERE subcategory_str = 'ALA004' AND ord = 0 AND del_flg = 0");
    }
    std::string gsm_par(int par_id)
    {
        return e2e::sql(db(), "SELECT par_val FROM tbl_dev_par WHERE par_id = " + std::to_string(par_id) +
                                  " AND dev_id = (SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA004' AND ord = 0 AND del_flg = 0)");
    }
    void start(const std::string &init, const char *pace = "10")
    {
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), init);
        p.start({"--sim-modem-fast", pace});
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    }
};
}   // namespace

TEST_F(e2e_gsm, the_start_brings_each_modem_kind_up)
{
    static const struct { const char *name; int kind; const char *rev; } cases[] = {
        {"4G modem", 3, "EG91EFBR06A05M4G"},
        {"2G modem", 2, "10.00.146"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (p.pid > 0) {
            p.signal(SIGTERM);
            ASSERT_TRUE(p.wait_exit(60000));
            ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev WHERE subcategory_str = 'ALA004';"));
        }
        start("modem kind " + std::to_string(c.kind) + "\n");
        ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
        EXPECT_EQ(gsm_dev("sn_str, fw_ver_str"), std::string(IMEI) + "|" + c.rev + "\n");
        EXPECT_EQ(gsm_par(162), "4242\n");                  // the carrier's credit number and code
        EXPECT_EQ(gsm_par(161), "*037#\n");
    }
}

// The modem's state reaches a logged-in local screen as the GSM device's STATE Event: the
// channel's indication goes through the hook the start-up sets, to the terminal's sessions.
TEST_F(e2e_gsm, the_modem_state_reaches_a_logged_in_screen)
{
    using namespace e2e_term;
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_user SET code_str = '48260', name_str = 'Inst' WHERE id = 1;"));
    start("modem kind 1\n", PACE_FAST);
    if (HasFatalFailure()) return;
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    screen.send(framed("<Request id=\"li\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>LOGIN</act>"
                       "<page>USER</page><par><type>CODE</type><code>48260</code></par></Request>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    const std::string tag = gsm_dev("tag_str").substr(0, gsm_dev("tag_str").find('\n'));
    ASSERT_FALSE(tag.empty());
    // a new signal level: the module sends its state again
    ctl("modem signal 7");
    const std::string ev = screen.next({"<Event", "<Device>" + tag + "</Device>", "<IMEI>" + std::string(IMEI) + "</IMEI>"}, 30000);
    ASSERT_NE(ev, "") << screen.c.buf << p.out();
    EXPECT_NE(elem(ev, "State").rfind("S0040", 0), std::string::npos) << ev;
}

TEST_F(e2e_gsm, a_refused_pin_is_sent_once_and_the_modem_stays_off)
{
    start("modem pin 1111\n");                      // the device keeps the default PIN
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT res FROM tbl_log WHERE eve = 34") == "1\n"; }, 60000))
        << e2e::sql(db(), "SELECT eve, res FROM tbl_log ORDER BY id DESC LIMIT 10") << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("modem state").find("powered 0 ") == 0; }, 20000)) << ctl("modem state");
    EXPECT_NE(ctl("modem state").find("pin_tries 2"), std::string::npos) << ctl("modem state");
    EXPECT_FALSE(p.has("gsm_init: modem ready"));
    const std::string cmds = ctl("modem cmds");
    int pins = 0;
    for (size_t at = cmds.find("AT+CPIN="); at != std::string::npos; at = cmds.find("AT+CPIN=", at + 1)) pins++;
    EXPECT_EQ(pins, 1) << cmds;
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 34"), "1\n");
}

TEST_F(e2e_gsm, an_alarm_reaches_the_user_by_sms_and_voice_call)
{
    // called for alarms only: an arming's call, due a second before the alarm's SMS is, would hold
    // the modem for its whole voice menu (a minute) before that SMS
    constexpr u_int32_t SMS_ALARM_BIT = 1u << 3;
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_user SET telnum_str = '+39333111222', sms_msk = -1, vox_msk = " +
                                    std::to_string(SMS_ALARM_BIT) + " WHERE id = (SELECT MIN(id) FROM tbl_user WHERE del_flg = 0);"));
    const int det = device("ALA009", "", "00005001", {{58, 1}, {59, 2}});                   // a detector, instant
    device("ALA007", "", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});                  // key 1 arms area 1
    device("ALA055", "BS-KP1", "0000AB20", {{40, 1}});
    start("bus ifa on fw 12\nbus add 0000AB20 kbd\nradio add 5001 detector\nradio add 0A0B0C0E keyfob\n");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ctl("radio 5001 alarm");
    // the SMS at the modem, its event-log row OK; the call dialled to the same number
    std::string box;
    EXPECT_TRUE(e2e::wait_until([&] { return (box = ctl("modem outbox")).find("dev 00005001") != std::string::npos; }, 40000))
        << box << e2e::ctl(p, "queue sms") << p.out();
    EXPECT_NE(box.find("+39333111222"), std::string::npos) << box;
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 24 AND res = 2") != "0\n"; }, 20000))
        << e2e::sql(db(), "SELECT eve, res FROM tbl_log ORDER BY id DESC LIMIT 10");
    std::string calls;
    EXPECT_TRUE(e2e::wait_until([&] { return (calls = ctl("modem calls")).find("+39333111222") != std::string::npos; }, 60000))
        << calls << e2e::ctl(p, "queue vox");
    (void)det;
    // the display keypad's refresh (once a minute): the modem present, signal quality 20 as 4 bars
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("bus 0000AB20 rx").find("gsm 1 signal 4 ") != std::string::npos; }, 90000))
        << ctl("bus 0000AB20 rx");
}

TEST_F(e2e_gsm, a_power_down_switches_the_modem_off_until_the_wake_up)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET stdby_bat_sec = 1, cloud_pow_down_ena_flg = 0;"));
    start("");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ctl("suspend warp off");
    ctl("mains off");
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("suspend").find("asleep") == 0; }, 30000)) << ctl("suspend") << p.out();
    EXPECT_EQ(ctl("modem state").find("powered 0 "), 0u) << ctl("modem state");
    ctl("mains on");                                // awake it stays awake
    ctl("wake line");
    ASSERT_TRUE(p.wait_log("[POWT] pow_pd_thread resumed after", 20000)) << p.out();
    // brought up again: the 4G modem's last bring-up command a second time (the outcome, the same,
    // is logged only once)
    const auto ups = [&] {
        const std::string c = ctl("modem cmds");
        int n = 0;
        for (size_t at = c.find("AT+QCFG=\"nwscanmode\",0"); at != std::string::npos; at = c.find("AT+QCFG=\"nwscanmode\",0", at + 1)) n++;
        return n;
    };
    EXPECT_TRUE(e2e::wait_until([&] { return ups() >= 2; }, 60000)) << ctl("modem cmds") << p.out();
    EXPECT_EQ(ctl("modem state").find("powered 1 "), 0u) << ctl("modem state");
    EXPECT_EQ(p.count("[GSM ] gsm_init: bring-up failed"), 0) << p.out();
}

// The npm receiving centre (tests/peers/sia_peer.js, installed by scripts/test into <build>/peers)
// on a fixed port in the panel's network, fed by the 2G modem's socket bridge.
TEST_F(e2e_gsm, dc09_reports_reach_the_centre_through_the_2g_modem_socket)
{
    static const char *const KEY = "2B7E151628AED2A6ABF7158809CF4F3C";
    const std::string peers = std::filesystem::path(PANEL_BIN).parent_path().string() + "/peers";
    const std::string js = peers + "/node_modules/iobroker.sia/build/lib/sia.js";
    if (!std::filesystem::exists(js)) GTEST_SKIP() << "peer missing: the npm receiver is not installed at " << js;
    if (system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "peer missing: no node to run the npm receiver";
    // no Wi-Fi station: the IP channels' reports go over the modem (bearer 2)
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    ASSERT_FALSE(wifi.empty());
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '3');"));
    for (const auto &ch : {std::make_pair("1234", ""), std::make_pair("4321", KEY)})
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, "
            "eve_ins_area_msk, eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, "
            "sms_telnum_str, periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, -1, "
            "255, 255, 255, 1, '") + ch.first + "', 0, '', '', 0, 2130706433, 9209, '', 0, 255, 'centre " + ch.first + "', 1, '" +
            ch.second + "', 0, 0);"));
    device("ALA007", "", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});                  // key 1 arms area 1
    const std::string peer_out = p.root + "/sia-peer.out";
    const std::string peer_cmd = "SIA_PEER_PORT=9209 node " + std::string(PANEL_SOURCE_DIR) + "/tests/peers/sia_peer.js " + js +
                                 " 1234 4321:" + KEY + " >" + peer_out + " 2>&1";
    // in the panel's own network when it has one, ended with what is left there; else ended with the test
    struct peer_t {
        pid_t pid = -1;
        ~peer_t()
        {
            if (pid <= 0) return;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } peer;
    if (e2e::unshare_net_ok()) {
        p.ns_setup = "(" + peer_cmd + " &)";
    } else if ((peer.pid = fork()) == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + peer_cmd).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    start("modem kind 2\nradio add 0A0B0C0E keyfob\n");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(peer_out).find("listening tcp 9209") != std::string::npos; }, 20000))
        << e2e::read_file(peer_out);
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    // each centre takes its arming report, plain and encrypted, and acknowledges it: event log 27 OK
    std::string got;
    EXPECT_TRUE(e2e::wait_until([&] {
        got = e2e::read_file(peer_out);
        return std::regex_search(got, std::regex("sia SIA-DCS [0-9]+ 1234 .*NC")) &&
               std::regex_search(got, std::regex("sia \\*SIA-DCS [0-9]+ 4321 .*NC"));
    }, 60000)) << got << e2e::ctl(p, "queue vig");
    EXPECT_EQ(got.find("refused"), std::string::npos) << got;
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 27 AND res = 2") == "2\n"; }, 60000))
        << e2e::sql(db(), "SELECT eve, res FROM tbl_log ORDER BY id DESC LIMIT 10");
    EXPECT_NE(ctl("modem cmds").find("AT#SKTD"), std::string::npos);           // through the 2G modem's socket
}

// Eight detectors alarming at once: their reports to the simulated centre share one data link of
// the 2G modem (one context activation, one socket dialled), each acknowledged once, in the
// queue's order. The modem at five times its pace: the link's guard and pause last long enough in
// real time for the engine to queue every alarm's report before the link would close.
TEST_F(e2e_gsm, a_burst_of_alarm_reports_shares_one_modem_link)
{
    const int port = 21000 + (getpid() % 4000) * 8 + 5;
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    ASSERT_FALSE(wifi.empty());
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '3');"));
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
        "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
        "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 1, -1, 255, 255, 255, "
        "1, '1234', 0, '', '', 0, 2130706433, " + std::to_string(port) + ", '', 0, 255, 'centre', 1, '', 0, 0);"));
    device("ALA007", "", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});                  // key 1 arms area 1
    std::string init = "modem kind 2\nradio add 0A0B0C0E keyfob\nvig start " + std::to_string(port) + " " + std::to_string(port + 1) +
                       "\nvig account 1234\n";
    std::vector<std::string> dets;
    for (int i = 1; i <= 8; i++) {
        dets.push_back("0000500" + std::to_string(i));
        device("ALA009", "", dets.back(), {{58, 1}, {59, 2}});                           // instant
        init += "radio add " + dets.back().substr(4) + " detector\n";
    }
    start(init, "5");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 120000)) << p.out();
    const auto cnt = [&](const std::string &prefix) {
        int n = 0;
        std::istringstream in(ctl("modem cmds"));
        for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0;
        return n;
    };
    const auto queue_empty = [&] { return e2e::ctl(p, "queue vig").find("id=") == std::string::npos; };
    const auto closed = [&] { return cnt("AT#GPRS=1") > 0 && cnt("AT#GPRS=0") == cnt("AT#GPRS=1"); };
    // the arming's report over a link of its own, closed again
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("vig log").find(" ack") != std::string::npos && queue_empty() && closed(); }, 90000))
        << ctl("vig log") << ctl("modem cmds");
    const int links = cnt("AT#GPRS=1"), socks = cnt("AT#SKTD=");
    ctl("vig clear");
    // the eight alarms at once, over one control connection (eight process starts can spread them
    // over seconds on a loaded machine); one the co-processor's full queue refuses is given again
    {
        e2e::sim_sock sock(p.path("/ramdisk/sim.sock"));
        ASSERT_TRUE(sock.ok());
        for (const auto &d : dets) {
            std::string a;
            ASSERT_TRUE(e2e::wait_until([&] {
                a = sock.cmd("radio " + d.substr(4) + " alarm");
                return a.find("item queue full") == std::string::npos;
            }, 10000)) << a;
            ASSERT_NE(a.find("ok"), std::string::npos) << a;
        }
    }
    std::string log;
    const std::regex frame_re("tcp SIA-DCS ([0-9]+) #1234 plain \\[#1234\\|NBA([0-9]+)\\] \\S+ (\\S+)(.*)");
    std::vector<std::pair<int, std::string>> acked;             // sequence number, device id
    ASSERT_TRUE(e2e::wait_until([&] {
        log = e2e::ctl(p, "vig log");
        acked.clear();
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (std::regex_match(l, m, frame_re) && m[3] == "ack") acked.push_back({std::stoi(m[1]), m[2]});
        }
        return acked.size() >= dets.size() && queue_empty() && closed();
    }, 120000)) << log << e2e::ctl(p, "queue vig") << ctl("modem cmds");
    EXPECT_EQ(log.find("fault"), std::string::npos) << log;
    EXPECT_EQ(cnt("AT#GPRS=1") - links, 1) << ctl("modem cmds");              // one link build for the burst
    // the reports share sockets on that link; a report that comes due after a socket's guard
    // silence (a slow machine's) dials one of its own on the same link
    EXPECT_GE(cnt("AT#SKTD=") - socks, 1) << ctl("modem cmds");
    EXPECT_LT(cnt("AT#SKTD=") - socks, static_cast<int>(dets.size())) << ctl("modem cmds");
    ASSERT_EQ(acked.size(), dets.size()) << log;                             // each once
    std::vector<std::string> ids;
    for (size_t i = 0; i < acked.size(); i++) {
        if (i) {
            EXPECT_EQ(acked[i].first, acked[i - 1].first + 1) << log;        // the queue's order
        }
        ids.push_back(acked[i].second);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << log;
}

namespace {
// The outbox lines ("number coding ref/seq/total text") holding text.
std::vector<std::string> outbox_with(const std::string &box, const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream s(box);
    for (std::string l; std::getline(s, l);)
        if (l.find(text) != std::string::npos) v.push_back(l);
    return v;
}
}   // namespace

// A disarmed panel: a detector's tamper and a keyfob's panic key each reach the user as an SMS with
// the kind's own text (a plain text: data coding 0), each logged OK; the panic's voice call is
// dialled, and a tag at the built-in reader while it runs is taken as a stop (the engine sees the
// call pending): the call ends at once and nothing is armed.
TEST_F(e2e_gsm, alarm_kinds_reach_the_user_and_a_tag_stops_the_call_in_progress)
{
    constexpr u_int32_t SMS_PANIC_BIT = 1u << 8;    // the panic kind's voice-call bit
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_user SET telnum_str = '+39333111222', sms_msk = -1, vox_msk = " +
                                    std::to_string(SMS_PANIC_BIT) + " WHERE id = (SELECT MIN(id) FROM tbl_user WHERE del_flg = 0);"));
    device("ALA009", "", "00005001", {{58, 1}, {59, 2}});
    device("ALA007", "", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}, {44, 5}, {52, 1}});   // key 3: panic, area 1
    device("ALA008", "", "0A0B0C0D", {{2, 1}, {3, 1}, {4, 0}});                             // a tag of area 1
    start("radio add 5001 detector\nradio add 0A0B0C0E keyfob\n", PACE_FAST);
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    static const struct { const char *name, *cmd, *text_en, *text_it; } kinds[] = {
        {"tamper", "radio 5001 tamper", "Tamper dev 00005001", "Manomissione dev 00005001"},
        {"keyfob panic", "keyfob 0A0B0C0E press 3", "Panic dev 0A0B0C0E", "Panico dev 0A0B0C0E"},   // last: its call is stopped
    };
    int logged = 0;
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        ctl(k.cmd);
        // the text in the panel's language
        std::string box, text;
        ASSERT_TRUE(e2e::wait_until([&] {
            box = ctl("modem outbox");
            for (const char *t : {k.text_en, k.text_it})
                if (!outbox_with(box, std::string(" ") + t).empty()) text = std::string(" ") + t;
            return !text.empty();
        }, 20000)) << box << e2e::ctl(p, "queue sms") << p.out();
        const auto lines = outbox_with(box, text);
        EXPECT_EQ(lines.size(), 1u) << box;
        EXPECT_EQ(lines[0].find(" 0/0/0 "), lines[0].find(' ', 13)) << lines[0];          // one SMS, not parts
        EXPECT_EQ(lines[0].rfind("+39333111222 ", 0), 0u) << lines[0];
        // a plain text goes with data coding 0 (the last coding set before its send)
        const std::string cmds = ctl("modem cmds");
        const size_t coding = cmds.rfind("AT+CSMP=17,168,0,", cmds.rfind("AT+CMGS"));
        ASSERT_NE(coding, std::string::npos) << cmds;
        EXPECT_EQ(cmds[coding + 17], '0') << cmds.substr(coding, 30);
        ++logged;
        EXPECT_TRUE(e2e::wait_until([&] {
            return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 24 AND res = 2") == std::to_string(logged) + "\n";
        }, 20000)) << e2e::sql(db(), "SELECT eve, res, message_str FROM tbl_log ORDER BY id DESC LIMIT 10");
    }
    // the panic's call: ringing or answered, the menu waiting; the tag stops it
    std::string calls;
    ASSERT_TRUE(e2e::wait_until([&] { return (calls = ctl("modem calls")).find("+39333111222 on") != std::string::npos; }, 30000))
        << calls << e2e::ctl(p, "queue vox");
    ctl("radio tag 0A0B0C0D");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("modem calls").find("+39333111222 hung up") != std::string::npos; }, 10000))
        << ctl("modem calls") << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::ctl(p, "queue vox") == "ok\n"; }, 10000)) << e2e::ctl(p, "queue vox");
    EXPECT_EQ(e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")).find("<dato0>2</dato0>"), std::string::npos);  // not armed
}

// An armed panel: the first alarm's SMS goes and its call runs; the second alarm's SMS and call
// wait behind it; a keyfob disarm drops both rows and ends the call in progress.
TEST_F(e2e_gsm, a_keyfob_disarm_drops_the_queued_sms_and_calls_and_ends_the_call)
{
    constexpr u_int32_t SMS_ALARM_BIT = 1u << 3;    // alarms only: the arming and disarming are not told
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_user SET telnum_str = '+39333111222', sms_msk = " + std::to_string(SMS_ALARM_BIT) +
                                    ", vox_msk = " + std::to_string(SMS_ALARM_BIT) + " WHERE id = (SELECT MIN(id) FROM tbl_user "
                                    "WHERE del_flg = 0);"));
    device("ALA009", "", "00005001", {{58, 1}, {59, 2}});
    device("ALA009", "", "00005002", {{58, 1}, {59, 2}});
    device("ALA007", "", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});                  // key 1 arms, key 2 disarms
    start("radio add 5001 detector\nradio add 5002 detector\nradio add 0A0B0C0E keyfob\n", PACE_FAST);
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ctl("radio 5001 alarm");
    std::string calls;
    ASSERT_TRUE(e2e::wait_until([&] { return (calls = ctl("modem calls")).find("+39333111222 on") != std::string::npos; }, 30000))
        << calls << ctl("modem outbox") << e2e::ctl(p, "queue vox");
    EXPECT_EQ(outbox_with(ctl("modem outbox"), "dev 00005001").size(), 1u);
    ctl("radio 5002 alarm");
    ASSERT_TRUE(e2e::wait_until([&] {
        return e2e::ctl(p, "queue sms").find("dev 00005002") != std::string::npos &&
               e2e::ctl(p, "queue vox").find("+39333111222") != std::string::npos;
    }, 20000)) << e2e::ctl(p, "queue sms") << e2e::ctl(p, "queue vox");
    ctl("keyfob 0A0B0C0E press 2");
    ASSERT_TRUE(armed_wait(false)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("modem calls").find("+39333111222 hung up") != std::string::npos; }, 10000))
        << ctl("modem calls");
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::ctl(p, "queue sms") == "ok\n" && e2e::ctl(p, "queue vox") == "ok\n"; }, 10000))
        << e2e::ctl(p, "queue sms") << e2e::ctl(p, "queue vox");
    EXPECT_TRUE(outbox_with(ctl("modem outbox"), "dev 00005002").empty());
    calls = ctl("modem calls");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;          // the one call and "ok"
}

// A mains loss: the trouble is confirmed and logged after 10 s of the engine, its notifications
// wait the power unit's delay (1 minute) more; both waits run on the board's monotonic clock, so
// the sim's clock skips them, and the user gets the mains text by SMS, logged OK.
TEST_F(e2e_gsm, a_mains_loss_reaches_the_user_by_sms_after_its_delay)
{
    constexpr u_int32_t VDEV_ANOM = 0x00800000;
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET stdby_bat_sec = 3600; UPDATE tbl_user SET telnum_str = '+39333111222', "
                                    "sms_msk = -1, vox_msk = 0 WHERE id = (SELECT MIN(id) FROM tbl_user WHERE del_flg = 0);"));
    const std::string pow = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA101' AND del_flg = 0");
    ASSERT_FALSE(pow.empty());
    const int pow_id = std::stoi(pow);
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + std::to_string(pow_id) + " AND par_id = 33; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + std::to_string(pow_id) + ", 33, '1');"));   // 1 minute
    start("", PACE_FAST);
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ctl("mains off");
    ASSERT_TRUE(e2e::wait_until([&] { return vdev(pow_id, VDEV_ANOM) == 1; }, 20000)) << ctl("vdev " + std::to_string(pow_id)) << p.out();
    // confirmed after 10 s: the mains failure logged, nothing told yet
    ctl("clock skip 11000");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 13") == "1\n"; }, 20000))
        << e2e::sql(db(), "SELECT eve, res FROM tbl_log ORDER BY id DESC LIMIT 10") << p.out();
    EXPECT_EQ(e2e::ctl(p, "queue sms"), "ok\n");
    // the delay's minute
    ctl("clock skip 61000");
    std::string box, text;
    ASSERT_TRUE(e2e::wait_until([&] {
        box = ctl("modem outbox");
        for (const char *t : {" Mains failure", " Mancanza rete"})
            if (!outbox_with(box, t).empty()) text = t;
        return !text.empty();
    }, 30000)) << box << e2e::ctl(p, "queue sms") << p.out();
    const auto lines = outbox_with(box, text);
    ASSERT_EQ(lines.size(), 1u) << box;
    EXPECT_EQ(lines[0].rfind("+39333111222 ", 0), 0u) << lines[0];
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 24 AND res = 2") == "1\n"; }, 20000))
        << e2e::sql(db(), "SELECT eve, res, message_str FROM tbl_log ORDER BY id DESC LIMIT 10");
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 13"), "1\n");
}

// After a good bring-up the modem is unplugged while the board sleeps; the wake-up's bring-up finds
// it mute: the first two failures are retried at once, the third after 30 s, the fourth after 60 s
// (the pauses on the board's monotonic clock, skipped by the sim), the outcome logged once; the
// fifth mute bring-up since the good one reboots the board (status 42).
TEST_F(e2e_gsm, an_unplugged_modem_is_retried_after_growing_pauses_then_the_board_reboots)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET stdby_bat_sec = 1, cloud_pow_down_ena_flg = 0;"));
    start("", PACE_MUTE);
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ctl("suspend warp off");
    ctl("mains off");
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("suspend").find("asleep") == 0; }, 30000)) << ctl("suspend") << p.out();
    ctl("modem unplug on");
    ctl("mains on");                                // awake it stays awake
    ctl("wake line");
    ASSERT_TRUE(p.wait_log("[POWT] pow_pd_thread resumed after", 20000)) << p.out();
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: next bring-up in 30 s", 30000)) << p.out();
    EXPECT_TRUE(p.has("reset_cnt: 2"));
    EXPECT_FALSE(p.has("reset_cnt: 1"));
    ctl("clock skip 31000");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: next bring-up in 60 s", 30000)) << p.out();
    EXPECT_FALSE(p.has("reset_cnt: 0"));
    ctl("clock skip 61000");
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
    ASSERT_TRUE(WIFEXITED(p.status)) << p.out();
    EXPECT_EQ(WEXITSTATUS(p.status), 42) << p.out();
    EXPECT_TRUE(p.has("reset_cnt: 0")) << p.out();
    // counted from the wake-up: at this pace the modem's answers are waited for a hundredth of their
    // time, and a loaded machine can fail the start's bring-up once (retried at once, then good)
    const std::string woke = "[POWT] pow_pd_thread resumed after";
    EXPECT_EQ(p.count("[GSM ] gsm_init: bring-up failed", woke), 1) << p.out();
    EXPECT_EQ(p.count("[GSM ] gsm_init: next bring-up in", woke), 2) << p.out();
    EXPECT_NE(e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("reboot"), std::string::npos);
}
