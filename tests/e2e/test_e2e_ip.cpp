// e2e: IP delivery through the real process. An alarm in an armed area mails each entitled user,
// in id order, over STARTTLS with AUTH LOGIN to aiosmtpd (its own line limit, the test CA as the
// root's trust anchors), and its DC-09 report reaches the npm receiver over TCP; the mails are
// read back with Python's email package. With a 2G modem, a server that refuses the mail (smtp-sink)
// and a receiver that is not there hand the mail and the report to the modem. The peers run in
// the panel's own network namespace. In the network harness, on the LAN without internet and
// without a modem: a report over UDP from the receiver's own port, a back-up receiver taking over
// with fresh counts, and the IP rows overdue by 300 s pruned and logged failed. With a 4G modem
// whose data link cannot start and no internet, an alarm mail waits; 300 s overdue on the panel's
// clock, it is given up and logged failed on the IP bearer.
#include <filesystem>
#include "e2e_net_harness.h"

namespace {
// <build>/peers: beside the tests/ folder of this program.
std::string peers_dir(void)
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (exe.parent_path().parent_path() / "peers").string();
}
bool has_cmd(const char *c) { return system((std::string("command -v ") + c + " >/dev/null 2>&1").c_str()) == 0; }

class e2e_ip : public e2e::installed_panel {
protected:
    std::string dir;
    void SetUp() override
    {
        installed_panel::SetUp();
        dir = p.root + "/peer";
        std::filesystem::create_directories(dir + "/out");
    }
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                        "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'Hall " + sn + "', '" + sn +
                                        "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
        return dev_par_add(sn, par);
    }
    void user(const std::string &name, const std::string &email, int mail_on, int areas)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, email_str, role, "
                                        "area_ins_msk, area_dis_msk, email_ena_flg) VALUES (0, 1, '24680', '" + name + "', '', '" +
                                        email + "', 3, " + std::to_string(areas) + ", " + std::to_string(areas) + ", " +
                                        std::to_string(mail_on) + ");"));
    }
    // A test CA and a server certificate for 127.0.0.1 under dir; the CA as the root's anchors.
    bool certs(void)
    {
        const std::string d = dir;
        const std::string cmd =
            "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=Mail Test CA' "
            "-addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout srv.key "
            "-out srv.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 2 -extfile ext.cnf "
            ">/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) return false;
        std::filesystem::create_directories(p.path("/etc/ssl/certs"));
        std::filesystem::copy_file(d + "/ca.crt", p.path("/etc/ssl/certs/ca-certificates.crt"),
                                   std::filesystem::copy_options::overwrite_existing);
        return true;
    }
    // Python's email package over a captured message: "subject|date|from|to|parts|text".
    std::string parsed(int n)
    {
        const std::string py = "import email,sys\n"
                               "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
                               "parts=[x.get_content_type() for x in m.walk()]\n"
                               "t=[x for x in m.walk() if x.get_content_type()=='text/plain'][0]\n"
                               "print('|'.join([m['Subject'],m['Date'],m['From'],m['To'],','.join(parts),"
                               "t.get_payload(decode=True).decode('utf-8').strip()]))\n";
        e2e::write_file(dir + "/parse.py", py);
        const std::string cmd = "/usr/bin/python3 '" + dir + "/parse.py' '" + dir + "/out/" + std::to_string(n) + ".eml' 2>&1";
        std::string out = e2e::cmd_out(cmd);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};
}   // namespace

TEST_F(e2e_ip, alarm_mails_each_entitled_user_and_reports_over_tcp)
{
    if (!e2e::unshare_net_ok()) GTEST_SKIP() << "machine: the peers run in the panel's own network namespace (root only)";
    if (system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0 || !has_cmd("openssl"))
        GTEST_SKIP() << "peer missing: python3-aiosmtpd or openssl not installed";
    const std::string js = peers_dir() + "/node_modules/iobroker.sia/build/lib/sia.js";
    const bool sia = std::filesystem::exists(js) && has_cmd("node");
    ASSERT_TRUE(certs());
    // standard mode: the missing modem's trouble, some seconds after the start, would otherwise
    // refuse the keyfob's arming when the test comes to it later on a loaded machine
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, email_ena_flg = 1, imq_ena_flg = 0;"
                                    "DELETE FROM tbl_service; INSERT INTO tbl_service (email_smtp_str, email_port, email_ssl_ena_flg, "
                                    "email_user_str, email_pwd_str, email_from_str) VALUES ('127.0.0.1', 2525, 1, 'panel', 'secret', "
                                    "'panel@example.test');"
                                    "UPDATE tbl_dev SET name_str = 'Casa' WHERE subcategory_str = 'ALA001';"));
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '2');"));
    user("Bruno", "bruno@example.test", 1, 1);
    user("Nomail", "nomail@example.test", 0, 1);
    user("Other", "other@example.test", 1, 2);          // another area
    user("Anna", "anna@example.test", 1, 3);
    if (sia) {
        ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
            "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
            "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, -1, 255, 255, 255, "
            "1, '1234', 0, '', '', 0, 2130706433, 9000, '', 0, 255, 'centre', 1, '', 0, 0);"));
    }
    const int det = device("ALA009", "00005001", {{58, 1}, {59, 2}});
    device("ALA007", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\n");
    // the zone the panel follows
    std::filesystem::create_directories(p.path("/etc"));
    std::filesystem::create_symlink("/usr/share/zoneinfo/Etc/GMT-1", p.path("/etc/localtime"));
    // the peers in the panel's namespace: the mail server (its own line limit) reads a fifo whose
    // writer is the panel, so it ends with it; the receiver ends with what is left there
    p.ns_setup = "mkfifo '" + dir + "/in' && (/usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/mail_camera/smtp_peer.py aiosmtpd --out '" +
                 dir + "/out' --port 2525 --cert '" + dir + "/srv.crt' --key '" + dir + "/srv.key' --user panel:secret "
                 "--exclude PLAIN,CRAM-MD5 --default-limit < '" + dir + "/in' > '" + dir + "/smtp.log' 2>&1 &); exec 8> '" + dir + "/in'";
    if (sia) {
        p.ns_setup += "; (SIA_PEER_PORT=9000 node " PANEL_SOURCE_DIR "/tests/peers/sia_peer.js '" + js + "' 1234 > '" + dir +
                      "/sia.log' 2>&1 &)";
    }
    p.start();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/smtp.log").find("PORT 2525") != std::string::npos; }, 60000))
        << e2e::read_file(dir + "/smtp.log");
    // a report the receiver refuses at connect goes again only a minute later
    if (sia) {
        ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/sia.log").find("listening tcp 9000") != std::string::npos; },
                                    60000)) << e2e::read_file(dir + "/sia.log");
    }
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
    ctl("radio 5001 alarm");

    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(dir + "/out/2.eml"); }, 90000))
        << p.out() << e2e::read_file(dir + "/smtp.log");
    const std::string hall = "Hall 00005001";
    const std::string e1 = e2e::read_file(dir + "/out/1.env"), e2 = e2e::read_file(dir + "/out/2.env");
    EXPECT_NE(e1.find("rcpt bruno@example.test"), std::string::npos) << e1;      // user ids in order
    EXPECT_NE(e2.find("rcpt anna@example.test"), std::string::npos) << e2;
    for (const std::string &e : {e1, e2}) {
        EXPECT_NE(e.find("auth LOGIN panel"), std::string::npos) << e;
        EXPECT_NE(e.find("tls 1"), std::string::npos) << e;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/3.eml"));
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        const std::string got = parsed(n);
        const std::string subj = got.substr(0, got.find('|'));
        EXPECT_NE(subj.find(hall), std::string::npos) << got;
        EXPECT_EQ(subj.size() >= 5 ? subj.substr(subj.size() - 5) : subj, " Casa") << got;
        EXPECT_NE(got.find(" +0100|panel@example.test|"), std::string::npos) << got;   // the zone set
        EXPECT_NE(got.find("|multipart/mixed,text/plain|"), std::string::npos) << got;  // no picture part
        EXPECT_NE(got.find(hall + " Casa"), std::string::npos) << got;
        // a camera-less mail: exactly the fixed lines
        const std::string eml = e2e::read_file(dir + "/out/" + std::to_string(n) + ".eml");
        EXPECT_EQ(std::count(eml.begin(), eml.end(), '\n'), 17) << eml;
        EXPECT_NE(eml.find("\r\nFine messaggio\r\n"), std::string::npos);
    }
    EXPECT_NE(p.out().find("######## EMAIL RESULT: 0 - OK ######## "), std::string::npos);
    EXPECT_EQ(p.out().find("secret"), std::string::npos);                     // the password never logged
    if (!sia) GTEST_SKIP() << "peer missing: mails checked; the npm receiver is not installed at " << js;
    EXPECT_TRUE(e2e::wait_until([&] {
        return e2e::read_file(dir + "/sia.log").find(" 1234 ") != std::string::npos &&
               e2e::read_file(dir + "/sia.log").find("BA" + std::to_string(det)) != std::string::npos;
    }, 60000)) << e2e::read_file(dir + "/sia.log") << p.out();
}

TEST_F(e2e_ip, refused_mail_and_unreachable_receiver_fall_back_to_the_2g_modem)
{
    if (!e2e::unshare_net_ok()) GTEST_SKIP() << "machine: the peers run in the panel's own network namespace (root only)";
    if (access("/usr/sbin/smtp-sink", X_OK) != 0) GTEST_SKIP() << "peer missing: smtp-sink (postfix) not installed";
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, email_ena_flg = 1;"
                                    "DELETE FROM tbl_service; INSERT INTO tbl_service (email_smtp_str, email_port, email_ssl_ena_flg, "
                                    "email_user_str, email_pwd_str, email_from_str) VALUES ('127.0.0.1', 2526, 0, 'panel', 'secret', "
                                    "'panel@example.test');"
                                    "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
                                    "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, "
                                    "sms_telnum_str, periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, "
                                    "ip_port_alt) VALUES (1, 0, -1, 255, 255, 255, 1, '1234', 0, '', '', 0, 2130706433, 9001, '', 0, "
                                    "255, 'centre', 1, '', 0, 0);"));
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '2');"));
    user("Anna", "anna@example.test", 1, 1);
    device("ALA009", "00005001", {{58, 1}, {59, 2}});
    device("ALA007", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem kind 2\n");
    // the mail server refuses with 5xx
    p.ns_setup = "(/usr/sbin/smtp-sink -u nobody -f MAIL 127.0.0.1:2526 16 > '" + dir + "/sink.log' 2>&1 &)";
    p.start({"--sim-modem-fast", "10"});
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
    ctl("radio 5001 alarm");
    // the report: three refused connections, then the modem's socket to the same receiver
    ASSERT_TRUE(p.wait_log("[WEVE] wifi_vig_sia: receiver", 20000)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("modem cmds").find("AT#SKTD=0,9001,") != std::string::npos; }, 20000))
        << ctl("modem cmds");
    // the mail: refused over IP (the sink refuses the login with 535), then sent by the modem's own
    // mail client 5 s later
    ASSERT_TRUE(p.wait_log("######## EMAIL RESULT: 77 - authentication failed (method PLAIN)", 20000)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("modem mails").find("anna@example.test") != std::string::npos; }, 30000))
        << ctl("modem mails") << p.out();
    EXPECT_EQ(p.out().find("secret"), std::string::npos);
}

TEST_F(e2e_ip, an_alarm_mail_with_no_way_out_is_logged_failed_once_given_up)
{
    if (!e2e::unshare_net_ok()) GTEST_SKIP() << "machine: the panel's own network namespace, with no internet (root only)";
    // the mail server's port: nothing listens there
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, email_ena_flg = 1, "
                                    "imq_ena_flg = 0; DELETE FROM tbl_service; INSERT INTO tbl_service (email_smtp_str, email_port, "
                                    "email_ssl_ena_flg, email_user_str, email_pwd_str, email_from_str) VALUES ('127.0.0.1', 2527, 0, "
                                    "'panel', 'secret', 'panel@example.test');"));
    user("Anna", "anna@example.test", 1, 1);
    const std::string anna = e2e::sql(db(), "SELECT id FROM tbl_user WHERE name_str = 'Anna'");
    device("ALA009", "00005001", {{58, 1}, {59, 2}});
    device("ALA007", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    // a 4G modem, and no start script for its data link in the root
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem kind 3\n");
    p.start({"--sim-modem-fast", "10"});
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
    ctl("radio 5001 alarm");

    // queued for IP, waiting for a data link that does not start
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::ctl(p, "queue email").find("anna@example.test") != std::string::npos; }, 20000))
        << e2e::ctl(p, "queue email") << p.out();
    ASSERT_TRUE(p.wait_log("[PPP ] ppp_cycle no start script: link not started")) << p.out();
    const std::string mail_log = "SELECT eve || '|' || res || '|' || user_id || '|' || message_str FROM tbl_log WHERE eve IN (43, 49)";
    EXPECT_EQ(e2e::sql(db(), mail_log), "");
    // 400 s on: the next step gives it up
    const unsigned long now = std::stoul("0" + e2e::ctl(p, "rtc"));
    ctl("rtc set " + std::to_string(now + 400));
    ASSERT_TRUE(p.wait_log("[PPP ] EMAIL aborted")) << p.out();
    EXPECT_EQ(e2e::ctl(p, "queue email").find("anna@example.test"), std::string::npos) << e2e::ctl(p, "queue email");
    // one row of the e-mail over IP, failed, for Anna, with the alarm's text
    std::string rows;
    EXPECT_TRUE(e2e::wait_until([&] { return !(rows = e2e::sql(db(), mail_log)).empty(); }, 10000));
    EXPECT_EQ(rows.rfind("49|1|" + anna.substr(0, anna.find('\n')) + "|", 0), 0u) << rows;
    EXPECT_NE(rows.find("Hall 00005001"), std::string::npos) << rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
    EXPECT_EQ(p.out().find("EMAIL RESULT"), std::string::npos);         // never tried
}

TEST_F(e2e_ip, harness_lan_udp_report_backup_receiver_and_offline_prune)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    // two receivers on the LAN's far end: 1 over UDP on 9003; 2 over TCP, its primary 9001 closed,
    // its back-up 9002
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1;"
        "DELETE FROM tbl_vigilanza; INSERT INTO tbl_vigilanza (id, ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
        "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
        "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES "
        "(1, 1, 0, -1, 255, 0, 0, 1, '1234', 0, '', '', 1, 172818433, 9003, '', 0, 0, 'udp', 1, '', 0, 0), "
        "(2, 1, 0, -1, 255, 0, 0, 1, '5678', 0, '', '', 0, 172818433, 9001, '', 0, 0, 'tcp', 1, '', 172818433, 9002);"));
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND del_flg = 0 ORDER BY ord");
    std::vector<std::string> rows;
    for (size_t a = 0, b; (b = wifi.find('\n', a)) != std::string::npos; a = b + 1) rows.push_back(wifi.substr(a, b - a));
    ASSERT_GE(rows.size(), 4u) << wifi;
    // the LAN 10.77.0.9/24 through 10.77.0.1: the probe host behind it does not answer
    for (const auto &x : std::vector<std::pair<std::string, std::pair<int, unsigned>>>{
             {rows[0], {5, 5}}, {rows[3], {5, 5}}, {rows[3], {22, 0}}, {rows[3], {13, 0x0A4D0009u}}, {rows[3], {26, 0xFFFFFF00u}},
             {rows[3], {27, 0x0A4D0001u}}})
        ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + x.first + " AND par_id = " +
                                        std::to_string(x.second.first) + "; INSERT INTO tbl_dev_par (dev_id, par_id, par_val) VALUES (" +
                                        x.first + ", " + std::to_string(x.second.first) + ", '" + std::to_string(x.second.second) + "');"));
    device("ALA009", "00005001", {{58, 1}, {59, 2}});
    device("ALA007", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    e2e::write_file(p.app("data/generic/probe_host.txt"), "10.77.0.80\n");
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi host on\nmodem fitted off\n");
    // the receivers' far end: each frame logged with its source port; over UDP acknowledged (DC-09:
    // CRC-16 of the body, its length, "ACK" with the frame's sequence and account), over TCP the
    // connection closed unanswered
    const std::string log = dir + "/rx.log";
    e2e::write_file(dir + "/rx.py", "import re, socket, sys, threading\n"
        "out = open(sys.argv[1], 'a', buffering=1)\n"
        "def crc(b):\n"
        "    c = 0\n"
        "    for x in b:\n"
        "        c ^= x\n"
        "        for _ in range(8): c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1\n"
        "    return c\n"
        "def ack(d):\n"
        "    m = re.search(rb'\"SIA-DCS\"(\\d{4})((?:R[0-9A-F]{1,6})?L[0-9A-F]{1,6})#([0-9A-F]+)\\[', d)\n"
        "    if not m: return b'\\nX\\r'\n"
        "    body = b'\"ACK\"' + m.group(1) + m.group(2) + b'#' + m.group(3) + b'[]'\n"
        "    return b'\\n%04X%04X' % (crc(body), len(body)) + body + b'\\r'\n"
        "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(('10.77.0.1', 9003))\n"
        "t = socket.socket(); t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); t.bind(('10.77.0.1', 9002)); t.listen(4)\n"
        "def udp():\n"
        "    while True:\n"
        "        d, a = u.recvfrom(2048); out.write('udp %d %r\\n' % (a[1], d)); u.sendto(ack(d), a)\n"
        "threading.Thread(target=udp, daemon=True).start()\n"
        "out.write('ready\\n')\n"
        "while True:\n"
        "    c, a = t.accept(); c.settimeout(5)\n"
        "    try: d = c.recv(2048)\n"
        "    except OSError: d = b''\n"
        "    out.write('tcp %r\\n' % d); c.close()\n");
    net_harness::peer_t lan;
    ASSERT_TRUE(lan.start());
    ASSERT_TRUE(net_harness::start(p, lan, "eth1", "lan0")) << p.out();
    ASSERT_EQ(lan.run("ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up"), 0);
    lan.bg({"/usr/bin/python3", dir + "/rx.py", log});
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(log).find("ready") != std::string::npos; }, 20000));
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());
    ctl("radio 5001 alarm");

    // UDP from the receiver's own port, over the LAN, acknowledged at the first try
    ASSERT_TRUE(p.wait_log("[VIG ] app_vig_log_write: channel 1 bearer 3 result 1")) << p.out();
    const std::string rx = e2e::read_file(log);
    EXPECT_NE(rx.find("udp 9003 "), std::string::npos) << rx;
    EXPECT_NE(rx.find("#1234["), std::string::npos) << rx;
    // the application clock a minute on at each retry: the primary fails three times, then the
    // back-up takes the report with counts of its own (a second try there, not a delete)
    auto rtc_skip = [&](unsigned sec) {
        const unsigned long now = std::stoul("0" + e2e::ctl(p, "rtc"));
        ctl("rtc set " + std::to_string(now + sec));
    };
    // each try waited for to its end (its outcome logged) before the clock moves on
    const std::string miss = "[WEVE] wifi_vig_sia: receiver 2 not reached", tried = "channel 2 bearer 3 result 2";
    auto tcp_cnt = [&] {
        const std::string t = e2e::read_file(log);
        int n = 0;
        for (size_t a = t.find("tcp "); a != std::string::npos; a = t.find("tcp ", a + 1)) n++;
        return n;
    };
    for (int k = 1; k <= 5; k++) {
        SCOPED_TRACE(k);
        if (k > 1) rtc_skip(61);
        ASSERT_TRUE(e2e::wait_until([&] { return p.count(tried) == k; }, 20000)) << p.out();
        EXPECT_EQ(p.count(miss), k < 3 ? k : 3);
        EXPECT_EQ(tcp_cnt(), k < 3 ? 0 : k - 3);
    }
    EXPECT_NE(e2e::read_file(log).find("#5678["), std::string::npos) << e2e::read_file(log);
    // offline: the rows overdue by more than 300 s are dropped and logged failed on the IP bearer
    EXPECT_EQ(p.count("[PPP ] VIG aborted"), 0);
    rtc_skip(400);
    ASSERT_TRUE(p.wait_log("[VIG ] app_vig_log_write: channel 2 bearer 3 result 0")) << p.out();
    ASSERT_TRUE(p.wait_log("[PPP ] VIG aborted")) << p.out();
    EXPECT_EQ(p.count(tried), 5);
    EXPECT_TRUE(net_harness::stop(p)) << p.out();
}
