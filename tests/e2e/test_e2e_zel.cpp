// e2e: the home-automation clients and the IoT gateway of the real panel, through the test peers
// of tests/network/zel_peer.py. A client on port 5556 logs in, reads the state, arms and gets the
// arming and a detector's alarm as indications, sets the clock (recorded, not run), reads the newest
// log entry; a second client is turned away; a client on port 5555 speaks inside WebSocket
// messages. The gateway on port 7001 gets the panel's keep-alives (one when it connects); its bus
// frame runs the scene of IoT device 0003, whose disarm action is refused and whose command to
// another IoT device reaches the gateway as a bus frame; another host is turned away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <regex>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

// 1 when a TCP connection to adr:port opens in the panel's network namespace.
bool port_open(pid_t panel, const char *adr, u_int16_t port)
{
    pid_t c = fork();
    if (c == 0) {
        if (e2e::unshare_net_ok()) {
            int ns = open(("/proc/" + std::to_string(panel) + "/ns/net").c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(2);
        }
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, adr, &a.sin_addr);
        _exit(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(c, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

constexpr const char *ZEL_PEER = PANEL_SOURCE_DIR "/tests/network/zel_peer.py";
constexpr const char *INST_CODE = "48260", *OWNER_CODE = "59371";

// A peer process: its output lines taken in order.
struct peer_t {
    child_t c;
    size_t pos = 0;
    bool start(pid_t panel, const std::vector<std::string> &args)
    {
        std::vector<std::string> av = {PY, ZEL_PEER};
        av.insert(av.end(), args.begin(), args.end());
        return c.start(panel, av) && next("open") != "";
    }
    void say(const std::string &line) { c.write_in(line + "\n"); }
    // The next output line that begins with head (lines before it are skipped); "" at the deadline.
    std::string next(const std::string &head, int ms = 20000)
    {
        std::string got;
        e2e::wait_until([&] {
            c.pump(10);
            for (size_t nl; (nl = c.buf.find('\n', pos)) != std::string::npos;) {
                std::string l = c.buf.substr(pos, nl - pos);
                pos = nl + 1;
                if (l.rfind(head, 0) == 0) {
                    got = l;
                    return true;
                }
            }
            return false;
        }, ms);
        return got;
    }
    // The next line that matches re whole (others skipped); "" at the deadline.
    std::string next_match(const std::string &re, int ms = 20000)
    {
        const std::regex r(re);
        std::string got;
        e2e::wait_until([&] {
            c.pump(10);
            for (size_t nl; (nl = c.buf.find('\n', pos)) != std::string::npos;) {
                std::string l = c.buf.substr(pos, nl - pos);
                pos = nl + 1;
                if (std::regex_match(l, r)) {
                    got = l;
                    return true;
                }
            }
            return false;
        }, ms);
        return got;
    }
};

class e2e_zel : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, "
                                                     "imq_ena_flg = 0, zel_automation_ena_flg = 1, zel_automation_st_ena_flg = 1, "
                                                     "zel_iot_ena_flg = 1; UPDATE tbl_user SET code_str = '") + INST_CODE +
                                            "' WHERE id = 1; UPDATE tbl_user SET code_str = '" + OWNER_CODE +
                                            "', name_str = 'Owner', area_ins_msk = 1, area_dis_msk = 1 WHERE id = 2;"));
    }
    bool port_wait(int port) { return e2e::wait_until([&] { return port_open(p.pid, LAN_ADR, port); }, 30000); }
};
}  // namespace

TEST_F(e2e_zel, client_logs_in_reads_arms_and_gets_indications)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg, zel_bus_node) VALUES (0, 1, 'ALARM', 'ALA010', 'Kitchen', '00001001', 0, 1, 0, 5);"
                                    "UPDATE tbl_dev SET parent_id = id, tag_str = 'AL' || printf('%03d', id) WHERE sn_str = '00001001';"));
    const std::string det = std::to_string(dev_par_add("00001001", {{58, 1}, {59, 2}}));
    p.start();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ctl("radio add 1001 detector");
    ASSERT_TRUE(port_wait(5556)) << p.out();
    peer_t cli;
    ASSERT_TRUE(cli.start(p.pid, {"raw", LAN_ADR, "5556"}));
    const std::regex now("[0-9]{14}");
    std::smatch m;
    // a refused code, too long a session, then a power user's unlimited session
    cli.say(std::string("req 1 X|H0||") + INST_CODE + "1|0");
    EXPECT_EQ(cli.next("frame "), "frame c|1|X|C|5");
    cli.say(std::string("req 2 X|H0||") + OWNER_CODE + "|65536");
    EXPECT_EQ(cli.next("frame "), "frame c|2|X|C|5");
    cli.say(std::string("req 3 X|H0||") + OWNER_CODE + "|0");
    std::string f = cli.next("frame ");
    EXPECT_TRUE(std::regex_match(f, m, std::regex("frame c\\|3\\|X\\|C\\|1\\|[0-9]{14}\\|V5\\.04\\.47\\|[0-9]+"))) << f;
    cli.say("req 4 ?|H0");
    EXPECT_EQ(cli.next("frame "), "frame c|4|?|C|1");
    // a second client on the port is turned away; the first goes on
    peer_t other;
    ASSERT_TRUE(other.start(p.pid, {"raw", LAN_ADR, "5556"}));
    EXPECT_EQ(other.next("closed"), "closed");
    // the state: nothing armed, node 5 registered with no flags
    cli.say("req 5 S|H1");
    f = cli.next("frame ");
    EXPECT_TRUE(std::regex_match(f, std::regex("frame c\\|5\\|S\\|C\\|1\\|[0-9]{14}\\|-\\|-\\|-\\|-(\\|0{32}){4}\\|-"))) << f;
    cli.say("req 6 l|H0|4");
    f = cli.next("frame ");
    EXPECT_TRUE(std::regex_match(f, std::regex("frame c\\|6\\|l\\|C\\|1\\|[0-9]{14}\\|" + det + "\\|[^|]*\\|1\\|[0-9]+\\|Kitchen"))) << f;
    // an installer may not arm; the power user arms area 1 and is told so by the indication
    cli.say(std::string("req 7 I|H0||") + INST_CODE + "|1");
    EXPECT_EQ(cli.next("frame "), "frame c|7|I|C|5");
    cli.say(std::string("req 8 I|H0||") + OWNER_CODE + "|12");
    f = cli.next("frame ");
    EXPECT_TRUE(std::regex_match(f, std::regex("frame c\\|8\\|I\\|C\\|1\\|[0-9]{14}\\|[0-9]+"))) << f;
    f = cli.next("frame I|");
    EXPECT_TRUE(std::regex_match(f, std::regex("frame I\\|0\\|I\\|E2\\|1\\|[0-9]{14}\\|0\\|[0-9]+\\|[01]\\|[0-9]+\\|1\\|.*"))) << f;
    // the detector's alarm, field by field
    ctl("radio 1001 alarm");
    f = cli.next_match("frame I\\|[0-9]+\\|A\\|.*", 30000);
    EXPECT_TRUE(std::regex_match(f, std::regex("frame I\\|[1-9][0-9]*\\|A\\|S" + det + "\\|1\\|[0-9]{14}\\|0\\|" + det +
                                                   "\\|1\\|0\\|1\\|5\\|Kitchen\\|1"))) << f << cli.c.buf << p.out();
    // the indication is queued ahead of the area's alarm state (the engine's order): the state
    // shows the alarm within the engine's step
    for (int i = 0; i < 50; i++) {
        cli.say("req 9 S|H0");
        f = cli.next("frame c|9|");
        if (std::regex_search(f, std::regex("^frame c\\|9\\|S\\|C\\|1\\|[0-9]{14}\\|1\\|1\\|"))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(std::regex_search(f, std::regex("^frame c\\|9\\|S\\|C\\|1\\|[0-9]{14}\\|1\\|1\\|"))) << f;
    // the clock: 29 February 2024 is set (recorded by the sim profile), 2023 has none
    cli.say("req 10 W|H0||20240229120000");
    f = cli.next("frame ");
    EXPECT_TRUE(std::regex_match(f, std::regex("frame c\\|10\\|W\\|C\\|1\\|202402291200[0-9]{2}\\|[0-9]+"))) << f;
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("settimeofday") !=
                                              std::string::npos; }, 5000));
    cli.say("req 11 W|H0||20230229120000");
    EXPECT_EQ(cli.next("frame "), "frame c|11|W|C|5");
    // the newest log entry, and none beyond the log
    cli.say("req 12 L|H0|0");
    f = cli.next("frame ");
    EXPECT_TRUE(std::regex_match(f, std::regex("frame c\\|12\\|L\\|C\\|1\\|[0-9]{14}\\|[0-9]+\\|[0-9]+\\|1\\|[0-9]+\\|(.*)\\|[0-9]+\\|\\1"))) << f;
    cli.say("req 13 L|H0|100000");
    EXPECT_EQ(cli.next("frame "), "frame c|13|L|C|7");
    cli.say("again 14");
    EXPECT_EQ(cli.next("frame "), "frame c|13|L|C|7");
    // port 5555: the same protocol inside WebSocket messages; two requests in one message get one answer
    ASSERT_TRUE(port_wait(5555));
    peer_t ws;
    ASSERT_TRUE(ws.start(p.pid, {"ws", std::string("ws://") + LAN_ADR + ":5555/"}));
    ws.say(std::string("req 1 X|H0||") + OWNER_CODE + "|1");
    EXPECT_TRUE(std::regex_search(ws.next("frame "), std::regex("^frame c\\|1\\|X\\|C\\|1\\|"))) << ws.c.buf;
    ws.say("pair 2~?|H0 3~?|H0");
    EXPECT_EQ(ws.next("frame "), "frame c|2|?|C|1");
    ws.say("req 4 ?|H1");
    EXPECT_EQ(ws.next("frame "), "frame c|4|?|C|1") << "the second request of the message was not answered";
}

TEST_F(e2e_zel, gateway_keep_alive_bus_frames_and_scenes)
{
    // the built-in IoT devices 0003 (its scene: the panel disarmed, then a command to device 0007)
    // and 0007 enabled; area 1 armed
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET area_ins_msk = 1;"
                                    "UPDATE tbl_dev SET ena_flg = 1 WHERE subcategory_str = 'IOT001' AND sn_str IN ('0003', '0007');"));
    const std::string plug = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'IOT001' AND sn_str = '0003'");
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_scene (tag_str, name_str, trig_eve_flg, trig_eve) VALUES ('S90', 'gw', 1, " +
                                        plug.substr(0, plug.size() - 1) + ");"
                                    "UPDATE tbl_scene SET tag_str = 'S' || id WHERE name_str = 'gw';"
                                    "INSERT INTO tbl_scene_par (scene_id, ord, dev_id, dev_cmd_str, dev_par_str, delay_sec) "
                                    "SELECT s.id, 1, (SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0), "
                                    "'C00102', '1', 0 FROM tbl_scene s WHERE name_str = 'gw' UNION ALL "
                                    "SELECT s.id, 2, (SELECT id FROM tbl_dev WHERE subcategory_str = 'IOT001' AND sn_str = '0007'), "
                                    "'C1', '', 0 FROM tbl_scene s WHERE name_str = 'gw';"));
    p.start();
    ASSERT_TRUE(port_wait(7001)) << p.out();
    peer_t gw;
    ASSERT_TRUE(gw.start(p.pid, {"iot", LAN_ADR, "7001"}));
    gw.say("dp pong ");                 // the first gateway to speak: the link is bound to it
    ASSERT_TRUE(p.wait_log("the link is bound to the gateway at 127.0.0.1", 20000)) << p.out();
    peer_t other;
    ASSERT_TRUE(other.start(p.pid, {"iot", LAN_ADR, "7001", "127.0.0.9"}));
    EXPECT_EQ(other.next("closed"), "closed");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    // a wrong checksum changes nothing; the frame with indicator 3 runs the scene of device 0003:
    // its disarm action is refused, its command to device 0007 reaches the gateway as a bus frame
    // (indicator 7, checksum 0xF91D)
    gw.say("badcks ZBM");
    gw.say("zbm 3");
    EXPECT_EQ(gw.next("dp zbm|"), "dp zbm|1|780DFF01F052450001FFFF07F91D") << gw.c.buf << p.out();
    EXPECT_TRUE(p.wait_log("disarming of a scene started from outside refused", 20000)) << p.out();
    EXPECT_TRUE(armed_wait(true, 2000)) << "the gateway's scene did not disarm";
    // silent: keep-alives at 20 and 40 s (after the one it was asked with at once), dropped at 50 s
    int pings = 0;
    bool closed = e2e::wait_until([&] {
        ctl("clock skip 1000");
        gw.c.pump(10);
        pings = 0;
        for (size_t at = gw.c.buf.find("dp ping||"); at != std::string::npos; at = gw.c.buf.find("dp ping||", at + 1)) pings++;
        return gw.c.buf.find("closed") != std::string::npos;
    }, 60000);
    EXPECT_TRUE(closed) << gw.c.buf;
    EXPECT_EQ(pings, 3) << gw.c.buf;
}
