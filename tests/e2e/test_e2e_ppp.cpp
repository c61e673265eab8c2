// e2e: the 4G data link through the real process in the network harness. The panel's LAN (eth1,
// a veth into a LAN namespace) has no internet; its root's /etc/ppp/pon.sh is a stand-in that
// makes "ppp0" as a veth into an operator namespace, where the probe server and the mail server
// run. An alarm mail raises MOD_PPP's run bit, MOD_GSM lends the 4G modem, the link comes up with
// the route and the resolver on ppp0, the mail leaves over it, and the link stops: the stand-in
// ignores the first TERM, so it is ended again 30 s later (on the simulated clock); the modem is
// taken back and the LAN's route and resolver return. A start script that dials on the modem's
// port and ends without the link leaves the line in data mode: the port taken back is escaped and
// must answer AT before the next SMS goes out.
#include <sys/mount.h>
#include <algorithm>
#include "e2e_net_harness.h"

namespace {
class e2e_ppp : public e2e::installed_panel {
protected:
    std::string dir, ns_file;
    void TearDown() override
    {
        if (p.pid > 0) {
            EXPECT_TRUE(net_harness::stop(p)) << p.out();
        }
        installed_panel::TearDown();
        if (!ns_file.empty()) umount2(ns_file.c_str(), MNT_DETACH);
    }
    void sql(const std::string &text) { ASSERT_TRUE(e2e::sql_exec(db(), text)); }
    std::string wifi_row(int ord)
    {
        const std::string id = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = " +
                                                  std::to_string(ord) + " AND del_flg = 0");
        return id.substr(0, id.find('\n'));
    }
    void wifi_par(int ord, const std::vector<std::pair<int, std::string>> &par)
    {
        const std::string id = wifi_row(ord);
        ASSERT_FALSE(id.empty());
        for (const auto &x : par)
            sql("DELETE FROM tbl_dev_par WHERE dev_id = " + id + " AND par_id = " + std::to_string(x.first) +
                "; INSERT INTO tbl_dev_par (dev_id, par_id, par_val) VALUES (" + id + ", " + std::to_string(x.first) +
                ", '" + x.second + "');");
    }
    std::string route(void) { return net_harness::in_panel(p, "ip route"); }
    // Nothing armed, the mail account at 10.64.0.1:2525, the user (user_sql), the detector and
    // the keyfob stored; the LAN 10.77.0.9/24 through 10.77.0.1, name server 10.77.0.53.
    void install(const std::string &user_sql)
    {
        sql("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, email_ena_flg = 1;"
            "DELETE FROM tbl_service; INSERT INTO tbl_service (email_smtp_str, email_port, email_ssl_ena_flg, email_user_str, "
            "email_pwd_str, email_from_str) VALUES ('10.64.0.1', 2525, 0, 'panel', 'secret', 'panel@example.test');" + user_sql +
            "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, area_msk, cfg_flg) VALUES "
            "(0, 1, 'ALARM', 'ALA009', 'Hall', '00005001', 0, 1, 0), (0, 1, 'ALARM', 'ALA007', 'Fob', '0A0B0C0E', 0, 1, 0);"
            "UPDATE tbl_dev SET parent_id = id WHERE sn_str IN ('00005001', '0A0B0C0E');");
        dev_par_add("00005001", {{58, 1}, {59, 2}});
        dev_par_add("0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
        wifi_par(0, {{5, "5"}});
        wifi_par(3, {{5, "5"}, {22, "0"}, {13, std::to_string(0x0A4D0009u)}, {26, std::to_string(0xFFFFFF00u)},
                     {27, std::to_string(0x0A4D0001u)}, {128, std::to_string(0x0A4D0035u)}});
    }
};
}   // namespace

TEST_F(e2e_ppp, alarm_mail_brings_the_4g_link_up_sends_over_it_and_stops_it)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0 || system("command -v nsenter >/dev/null") != 0)
        GTEST_SKIP() << "peer missing: python3-aiosmtpd or nsenter not installed";
    dir = p.root + "/peer";
    std::filesystem::create_directories(dir + "/out");
    ASSERT_NO_FATAL_FAILURE(install("INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, email_str, role, "
                                    "area_ins_msk, area_dis_msk, email_ena_flg) VALUES (0, 1, '24680', 'Anna', '', "
                                    "'anna@example.test', 3, 1, 1, 1);"));
    e2e::write_file(p.app("data/generic/probe_host.txt"), "10.64.0.1\n");
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi host on\nmodem kind 3\n");

    net_harness::peer_t lan, op;
    ASSERT_TRUE(lan.start());
    ASSERT_TRUE(op.start());
    ASSERT_EQ(op.run("ip link set lo up"), 0);
    // the operator's namespace as a file the stand-in can name from inside the panel's namespaces
    ns_file = p.root + "/operator.ns";
    e2e::write_file(ns_file, "");
    ASSERT_EQ(mount(("/proc/" + std::to_string(op.pid) + "/ns/net").c_str(), ns_file.c_str(), nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    const std::string r = p.root;
    e2e::write_file(p.path("/etc/ppp/pon.sh"),
                    "#!/bin/sh\n"
                    "ip link add ppp0 type veth peer name op0 netns '" + ns_file + "' || exit 1\n"
                    "nsenter --net='" + ns_file + "' ip addr add 10.64.0.1/24 dev op0 && nsenter --net='" + ns_file +
                    "' ip link set op0 up || exit 1\n"
                    "ip addr add 10.64.0.2/24 dev ppp0 && ip link set ppp0 up || exit 1\n"
                    "mkdir -p '" + r + "/var/run' && echo $$ > '" + r + "/var/run/ppp0.pid'\n"
                    "n=0\n"
                    "trap 'n=$((n+1)); echo term $n >> \"" + dir + "/pon.log\"' TERM\n"
                    "while [ $n -lt 2 ]; do sleep 0.1 & wait $!; done\n"     // the first TERM is ignored
                    "ip link del ppp0\n"
                    "rm -f '" + r + "/var/run/ppp0.pid'\n");
    chmod(p.path("/etc/ppp/pon.sh").c_str(), 0755);
    // the operator's mail server, on every address of its namespace (its input a fifo it holds open)
    ASSERT_EQ(mkfifo((dir + "/smtp.in").c_str(), 0600), 0);
    op.bg({"/bin/sh", "-c", "exec /usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/mail_camera/smtp_peer.py aiosmtpd --out '" + dir +
                            "/out' --host 0.0.0.0 --port 2525 --user panel:secret --plain-ok --exclude CRAM-MD5 > '" + dir +
                            "/smtp.log' 2>&1 0<> '" + dir + "/smtp.in'"});

    ASSERT_TRUE(net_harness::start(p, lan, "eth1", "lan0", {"--sim-modem-fast", "30"})) << p.out();
    ASSERT_EQ(lan.run("ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up"), 0);
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/smtp.log").find("PORT 2525") != std::string::npos; }, 20000))
        << e2e::read_file(dir + "/smtp.log");
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
    ctl("radio 5001 alarm");

    // the run bit, the modem lent, ppp0 up with the default route and the resolver on it; the
    // operator's probe server is not up yet, so the mail waits and the link stays
    ASSERT_TRUE(p.wait_log("[PPP ] run_msk SET 0 => 2", 20000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return route().find("default dev ppp0") != std::string::npos; }, 30000))
        << route() << p.out();
    EXPECT_NE(ctl("modem cmds").find("AT+CGDCONT=1,"), std::string::npos);
    EXPECT_NE(e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("shell /etc/ppp/pon.sh"), std::string::npos);
    EXPECT_TRUE(e2e::wait_until([&] {
        return e2e::read_file(p.path("/etc/resolv.conf")).find("nameserver 8.8.8.8") != std::string::npos;
    }, 10000)) << e2e::read_file(p.path("/etc/resolv.conf"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/1.eml"));

    // the operator's internet: the mail leaves over ppp0 (the only way into that namespace)
    e2e::write_file(dir + "/probe.py", "import http.server\n"
                                       "class H(http.server.BaseHTTPRequestHandler):\n"
                                       "    protocol_version = 'HTTP/1.1'\n"
                                       "    def do_GET(self):\n"
                                       "        self.send_response(204); self.send_header('Content-Length', '0'); self.end_headers()\n"
                                       "    def log_message(self, *a): pass\n"
                                       "http.server.HTTPServer(('10.64.0.1', 80), H).serve_forever()\n");
    op.bg({"/usr/bin/python3", dir + "/probe.py"});
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(dir + "/out/1.eml"); }, 30000))
        << p.out() << e2e::read_file(dir + "/smtp.log");
    EXPECT_NE(e2e::read_file(dir + "/out/1.env").find("rcpt anna@example.test"), std::string::npos);
    EXPECT_NE(e2e::read_file(dir + "/out/1.eml").find("Hall"), std::string::npos);

    // the stop: TERM ignored, sent again once 30 s have passed on the simulated clock
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/pon.log").find("term 1") != std::string::npos; }, 20000))
        << p.out();
    ASSERT_TRUE(p.wait_log("PPP_OFF BBB")) << p.out();
    EXPECT_EQ(p.count("PPP_OFF AAA"), 1);
    ctl("clock skip 31000");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/pon.log").find("term 2") != std::string::npos; }, 20000))
        << p.out();
    EXPECT_TRUE(p.has("PPP ON FAILURE C"));
    EXPECT_EQ(p.count("PPP_OFF AAA"), 2);
    // the modem taken back; the LAN's route and name server back
    ASSERT_TRUE(p.wait_log("[PPP ] MUTEX PPP_DIS leaved", 20000)) << p.out();
    EXPECT_TRUE(p.has("[GSM ] GSM AUTO REBOOT RETRIGGER")) << p.out();
    const std::string rt = route();
    EXPECT_EQ(rt.find("ppp0"), std::string::npos) << rt;
    EXPECT_NE(rt.find("default via 10.77.0.1 dev eth1"), std::string::npos) << rt;
    EXPECT_NE(e2e::read_file(p.path("/etc/resolv.conf")).find("nameserver 10.77.0.53"), std::string::npos)
        << e2e::read_file(p.path("/etc/resolv.conf"));
    EXPECT_EQ(p.out().find("secret"), std::string::npos);
    EXPECT_TRUE(net_harness::stop(p)) << p.out();       // while its LAN is still there
}

// The start script dials on the modem's port (the panel has it closed), gets CONNECT and ends
// without a link, the line left in data mode. The port taken back is escaped, hung up and answers
// AT before anything else: no command text reaches the data call's peer, and the SMS a tamper
// queued meanwhile goes out.
TEST_F(e2e_ppp, a_start_script_that_leaves_data_mode_costs_no_command_into_the_call)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    dir = p.root + "/peer";
    std::filesystem::create_directories(dir);
    ASSERT_NO_FATAL_FAILURE(install("INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, email_str, role, "
                                    "area_ins_msk, area_dis_msk, email_ena_flg, sms_msk, vox_msk) VALUES (0, 1, '24680', 'Anna', "
                                    "'+39333111222', 'anna@example.test', 3, 1, 1, 1, 64, 0);"));
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi host on\nmodem kind 3\n");
    // the first start dials and holds until the test lets it end; later ones end at once
    e2e::write_file(p.path("/etc/ppp/pon.sh"),
                    "#!/bin/sh\n"
                    "[ -f '" + dir + "/go' ] && exit 1\n"
                    "printf 'ATD*99#\\r' > '" + p.root + "/dev/ttymxc2' || exit 1\n"
                    "touch '" + dir + "/dialled'\n"
                    "while [ ! -f '" + dir + "/go' ]; do sleep 0.1; done\n"
                    "exit 1\n");
    chmod(p.path("/etc/ppp/pon.sh").c_str(), 0755);

    net_harness::peer_t lan;
    ASSERT_TRUE(lan.start());
    ASSERT_TRUE(net_harness::start(p, lan, "eth1", "lan0", {"--sim-modem-fast", "30"})) << p.out();
    ASSERT_EQ(lan.run("ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up"), 0);
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
    ctl("radio 5001 alarm");                        // a mail: the link asked for, the modem lent

    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(dir + "/dialled"); }, 30000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("modem cmds").find("ATD*99#\n") != std::string::npos; }, 10000))
        << ctl("modem cmds");
    ctl("radio 5001 tamper");                       // an SMS queued while PPP holds the modem
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::ctl(p, "queue sms").find("+39333111222") != std::string::npos; }, 20000))
        << e2e::ctl(p, "queue sms") << p.out();
    EXPECT_EQ(ctl("modem outbox").find("+39333111222"), std::string::npos);
    e2e::write_file(dir + "/go", "");

    std::string box;
    ASSERT_TRUE(e2e::wait_until([&] { return (box = ctl("modem outbox")).find("+39333111222") != std::string::npos; }, 60000))
        << box << e2e::ctl(p, "queue sms") << ctl("modem cmds") << p.out();
    EXPECT_TRUE(p.has("PPP ON FAILURE B")) << p.out();
    EXPECT_TRUE(p.has("[GSM ] GSM AUTO REBOOT RETRIGGER")) << p.out();
    // after the script's dial: the escape's hang-up and AT first, then the SMS's commands
    std::vector<std::string> cmds;
    {
        std::istringstream in(ctl("modem cmds"));
        for (std::string l; std::getline(in, l);) cmds.push_back(l);
    }
    const auto dial = std::find(cmds.begin(), cmds.end(), "ATD*99#");
    ASSERT_NE(dial, cmds.end());
    ASSERT_GE(cmds.end() - dial, 3);
    EXPECT_EQ(dial[1], "ATH");
    EXPECT_EQ(dial[2], "AT");
    const std::string sent = ctl("modem sent");
    EXPECT_EQ(sent.find("AT"), std::string::npos) << sent;
    EXPECT_FALSE(p.has("gsm_pause: no answer after PPP")) << p.out();
    EXPECT_TRUE(net_harness::stop(p)) << p.out();       // while its LAN is still there
}
