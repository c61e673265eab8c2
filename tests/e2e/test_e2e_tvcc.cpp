// e2e: camera snapshots through the real process on the harness LAN. A detector linked to two
// fixed-address IP cameras (lighttpd, Digest and Basic) with a 5 s pre-alarm delay: both series
// start after the delay, each picture is a file under tvcc/ equal to what the camera served,
// linked on the alarm's log row and mailed (aiosmtpd in the panel's namespace) with the JPEG, one
// push row per camera, the Digest nonce count 1, 2, 3. A second detector linked to a photo-PIR:
// the simulated detector hears the snapshot command and reports its picture ready; the camera
// stand-in answers "busy" twice, polled every 2 s, then the picture. The access point's
// reservations served by the real dhcpd; the clone access point for a photo-PIR while the station
// is offline.
#include <sys/stat.h>
#include <filesystem>
#include <regex>
#include "e2e_net_harness.h"
#include "e2e_term_client.h"

namespace {
bool has_cmd(const char *c) { return system((std::string("command -v ") + c + " >/dev/null 2>&1").c_str()) == 0; }

std::string jpeg_file(const std::string &path, u_int32_t n, unsigned seed)
{
    std::string j(n, '\0');
    for (u_int32_t i = 0; i < n; i++) j[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    j[0] = '\xFF', j[1] = '\xD8', j[n - 2] = '\xFF', j[n - 1] = '\xD9';
    e2e::write_file(path, j);
    return j;
}

class e2e_tvcc : public e2e::installed_panel {
protected:
    std::string dir;
    void SetUp() override
    {
        installed_panel::SetUp();
        dir = p.root + "/peer";
        std::filesystem::create_directories(dir + "/www");
        std::filesystem::create_directories(dir + "/out");
    }
    void sql(const std::string &s) { ASSERT_TRUE(e2e::sql_exec(db(), s)) << s; }
    // Waits for cond with the clock moved on a second at each look (the Wi-Fi module's pauses run on it).
    bool wait_skip(const std::function<bool()> &cond, int ms = 20000)
    {
        return e2e::wait_until([&] {
            if (cond()) return true;
            e2e::ctl(p, "clock skip 1000");
            return cond();
        }, ms);
    }
    int device(const std::string &sub, const std::string &sn, int areas,
               const std::vector<std::pair<int, std::string>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                        "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn + "', 0, " +
                                        std::to_string(areas) + ", 0); UPDATE tbl_dev SET parent_id = id, tag_str = 'AL' || "
                                        "printf('%03d', id) WHERE sn_str = '" + sn + "';"));
        const int id = std::stoi("0" + e2e::sql(db(), "SELECT id FROM tbl_dev WHERE sn_str = '" + sn + "'"));
        for (const auto &x : par)
            EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) VALUES (" + std::to_string(id) +
                                            ", " + std::to_string(x.first) + ", '" + x.second + "');"));
        return id;
    }
    void wifi_par(int ord, const std::vector<std::pair<int, std::string>> &par)
    {
        std::string id = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = " + std::to_string(ord) +
                                            " AND del_flg = 0");
        id = id.substr(0, id.find('\n'));
        for (const auto &x : par)
            sql("DELETE FROM tbl_dev_par WHERE dev_id = " + id + " AND par_id = " + std::to_string(x.first) +
                "; INSERT INTO tbl_dev_par (dev_id, par_id, par_val) VALUES (" + id + ", " + std::to_string(x.first) + ", '" +
                x.second + "');");
    }
    std::string tag(int id)
    {
        std::string t = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE id = " + std::to_string(id));
        return t.substr(0, t.find('\n'));
    }
    // The camera files of a tag, sorted.
    std::vector<std::string> files(const std::string &t)
    {
        std::vector<std::string> v;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(p.app("tvcc"), ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(t + "_", 0) == 0) v.push_back(n);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    // "<attachment name> <md5 of the decoded attachment>" of each captured mail.
    std::string attachments(void)
    {
        const std::string py = "import email,glob,hashlib,sys\n"
                               "for f in sorted(glob.glob(sys.argv[1]+'/*.eml')):\n"
                               "  m=email.message_from_binary_file(open(f,'rb'))\n"
                               "  for x in m.walk():\n"
                               "    if x.get_filename(): print(x.get_filename(), hashlib.md5(x.get_payload(decode=True)).hexdigest())\n";
        e2e::write_file(dir + "/att.py", py);
        return e2e::cmd_out("/usr/bin/python3 '" + dir + "/att.py' '" + dir + "/out' 2>&1");
    }
    static std::string md5(const std::string &data)
    {
        char tmpl[] = "/tmp/panel-e2e-md5-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return "";
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {}
        close(fd);
        std::string out;
        if (FILE *f = popen((std::string("md5sum ") + tmpl).c_str(), "r")) {
            char b[64] = {};
            if (fgets(b, sizeof(b), f)) out = std::string(b).substr(0, 32);
            pclose(f);
        }
        unlink(tmpl);
        return out;
    }
};
}   // namespace

TEST_F(e2e_tvcc, alarm_series_from_ip_cameras_and_a_photopir)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    if (!has_cmd("lighttpd") || system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "peer missing: lighttpd or python3-aiosmtpd not installed";
    // lighttpd: the Digest camera at .21, the Basic one at .22, every Authorization logged
    const std::string pa = jpeg_file(dir + "/www/a.jpg", 40000, 1), pb = jpeg_file(dir + "/www/b.jpg", 30000, 2);
    e2e::write_file(dir + "/htdigest", "cam:cams:" + md5("cam:cams:s3cret") + "\n");
    e2e::write_file(dir + "/lighttpd.conf",
                    "server.document-root = \"" + dir + "/www\"\n"
                    "server.bind = \"10.77.0.21\"\nserver.port = 80\n"
                    "server.errorlog = \"" + dir + "/lighttpd.err\"\n"
                    "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
                    "accesslog.filename = \"" + dir + "/access.log\"\n"
                    "accesslog.format = \"%V %U %>s %{Authorization}i\"\n"
                    "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + dir + "/htdigest\"\n"
                    "$SERVER[\"socket\"] == \"10.77.0.22:80\" {\n"
                    "  auth.require = (\"/\" => (\"method\" => \"basic\", \"realm\" => \"cams\", \"require\" => \"valid-user\"))\n}\n"
                    "else $SERVER[\"socket\"] == \"10.77.0.21:80\" {\n"
                    "  auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"cams\", \"require\" => \"valid-user\","
                    " \"algorithm\" => \"MD5\"))\n}\n");
    // standard mode: the missing modem's trouble, some seconds after the start, would otherwise
    // refuse the keyfob's arming when the test comes to it later on a loaded machine
    sql("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 60, email_ena_flg = 1, imq_ena_flg = 0;"
        "DELETE FROM tbl_service; INSERT INTO tbl_service (email_smtp_str, email_port, email_ssl_ena_flg, email_user_str, "
        "email_pwd_str, email_from_str) VALUES ('127.0.0.1', 2525, 0, 'panel', 'secret', 'panel@example.test');"
        "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, email_str, role, area_ins_msk, area_dis_msk, "
        "email_ena_flg, app_ena_flg, cld_msk) VALUES (0, 1, '24680', 'Anna', '', 'anna@example.test', 3, 3, 3, 1, 1, -1);");
    const int ca = device("ALA017", "A0B1C2D3E4F5", 3, {{13, std::to_string(0x0A4D0015u)}, {14, "cam"}, {15, "s3cret"},
                                                        {16, "/a.jpg"}, {18, "80"}, {157, "3"}, {158, "0"}, {181, "1"}});
    const int cb = device("ALA017", "A0B1C2D3E4F6", 3, {{13, std::to_string(0x0A4D0016u)}, {14, "cam"}, {15, "s3cret"},
                                                        {16, "/b.jpg"}, {18, "80"}, {157, "1"}, {158, "0"}, {181, "1"}});
    const int pir = device("ALA022", "00007001", 2, {{155, "0200DEADBEEF"}, {13, std::to_string(0x0A4D0017u)}, {157, "1"}});
    const int det = device("ALA009", "00005001", 1, {{58, "1"}, {59, "2"}, {165, std::to_string(ca)}, {169, "1"},
                                                      {166, std::to_string(cb)}, {170, "1"}, {173, "5"}});
    const int det2 = device("ALA009", "00005002", 1, {{58, "1"}, {59, "2"}, {165, std::to_string(pir)}, {169, "1"}, {173, "0"}});
    device("ALA007", "0A0B0C0E", 3, {{42, "1"}, {50, "1"}, {43, "2"}, {51, "1"}});
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{22, "0"}, {13, std::to_string(0x0A4D0009u)}, {26, std::to_string(0xFFFFFF00u)}, {27, std::to_string(0x0A4D0001u)}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi host on\nmodem fitted off\n");

    net_harness::peer_t peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(net_harness::start(p, peer, "eth1", "lan0")) << p.out();
    ASSERT_EQ(peer.run("ip addr add 10.77.0.1/24 dev lan0 && ip addr add 10.77.0.21/24 dev lan0 && "
                       "ip addr add 10.77.0.22/24 dev lan0 && ip addr add 10.77.0.23/24 dev lan0 && ip link set lan0 up"), 0);
    peer.bg({"/usr/sbin/lighttpd", "-D", "-f", dir + "/lighttpd.conf"});
    peer.bg({"/usr/bin/python3", "-u", PANEL_SOURCE_DIR "/tests/mail_camera/cam_peer.py", "--bind", "10.77.0.23", "--port",
             "2001", "--busy", "2", "--size", "5000", "--log", dir + "/pir.log"});
    // the mail server on the panel's loopback (starting while the LAN comes up), ended with the test
    // (its input held open for the test's own time-out at most)
    net_harness::in_panel(p, "(sleep 300 | /usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/mail_camera/smtp_peer.py aiosmtpd --out '" +
                                 dir + "/out' --port 2525 --user panel:secret --plain-ok > '" + dir + "/smtp.log' 2>&1 &) < /dev/null > /dev/null 2>&1");
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/smtp.log").find("PORT 2525") != std::string::npos; }, 20000))
        << e2e::read_file(dir + "/smtp.log");
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ctl("radio add 5001 detector");
    ctl("radio add 5002 detector");
    ctl("radio add 7001 photopir");
    ctl("photopir 7001 ip 10.77.0.23");
    ctl("radio add 0A0B0C0E keyfob");
    ASSERT_TRUE(armed_wait(false));
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();

    ctl("radio 5001 alarm");
    ASSERT_TRUE(p.wait_log("[TVCC] mod_tvcc_alarm: called", 20000)) << p.out();
    // the photo-PIR listens after its own report; the second detector's alarm commands it
    ctl("radio 7001 alive");
    ctl("radio 5002 alarm");
    ASSERT_TRUE(e2e::wait_until([&] { return files(tag(ca)).size() == 3 && files(tag(cb)).size() == 1; }, 40000))
        << p.out() << e2e::read_file(dir + "/lighttpd.err");
    ASSERT_TRUE(e2e::wait_until([&] { return files(tag(pir)).size() == 1; }, 30000)) << p.out() << e2e::read_file(dir + "/pir.log");

    // files named by label, number, count and local time; equal to what the cameras served
    const std::regex name_re("AL[0-9]{3}_([1-3])_([13])_[0-9]{6}_[0-9]{6}\\.jpg");
    for (const auto &[id, want, n] : {std::tuple{ca, pa, 3}, std::tuple{cb, pb, 1}}) {
        const auto f = files(tag(id));
        for (int k = 0; k < n; k++) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(f[k], m, name_re)) << f[k];
            EXPECT_EQ(m[1].str(), std::to_string(k + 1));
            EXPECT_EQ(m[2].str(), std::to_string(n));
            EXPECT_TRUE(e2e::read_file(p.app("tvcc/" + f[k])) == want) << f[k];
        }
    }
    // the Digest camera: the second request of the first picture counts 1, then 2 and 3 at once
    // (lighttpd writes its log lines a little later)
    std::vector<std::string> nc;
    std::string acc;
    const std::regex nc_re("nc=([0-9a-f]{8})");
    e2e::wait_until([&] {
        acc = e2e::read_file(dir + "/access.log");
        nc.clear();
        for (std::sregex_iterator it(acc.begin(), acc.end(), nc_re), end; it != end; ++it) nc.push_back((*it)[1].str());
        return nc.size() >= 3 && acc.find("/b.jpg 200 Basic ") != std::string::npos;
    }, 10000);
    EXPECT_EQ(nc, std::vector<std::string>({"00000001", "00000002", "00000003"})) << acc;
    EXPECT_NE(acc.find("/b.jpg 200 Basic Y2FtOnMzY3JldA=="), std::string::npos) << acc;
    // the photo-PIR: two busy answers, polled, then the picture; it answered the panel's command
    std::string pl;
    size_t reqs = 0;
    e2e::wait_until([&] {
        pl = e2e::read_file(dir + "/pir.log");
        reqs = 0;
        for (size_t at = pl.find("\n----\n"); at != std::string::npos; at = pl.find("\n----\n", at + 1)) reqs++;
        return reqs >= 3;
    }, 10000);
    EXPECT_EQ(reqs, 3u) << pl;
    EXPECT_EQ(p.count("[PHOT] [Photopir] photopir_busy_flg"), 2) << p.out();
    EXPECT_EQ(ctl("photopir 7001 state").find("commands 0"), std::string::npos);
    // one mail per picture, its attachment the camera's JPEG
    std::string att;
    auto all_mailed = [&] {
        att = attachments();
        for (int id : {ca, cb})
            for (const auto &f : files(tag(id)))
                if (att.find(f + " ") == std::string::npos) return false;
        return true;
    };
    EXPECT_TRUE(e2e::wait_until(all_mailed, 30000)) << att << e2e::read_file(dir + "/smtp.log");
    for (const auto &[id, want, n] : {std::tuple{ca, pa, 3}, std::tuple{cb, pb, 1}})
        for (const auto &f : files(tag(id))) EXPECT_NE(att.find(f + " " + md5(want)), std::string::npos) << f << "\n" << att;
    // one push row per camera, filtered by the camera
    const std::string push = ctl("queue push");
    for (int id : {ca, cb, pir})
        EXPECT_NE(push.find("dev_tvcc_filter_id=" + std::to_string(id) + " "), std::string::npos) << push;
    EXPECT_EQ(p.out().find("s3cret"), std::string::npos);                     // no password in the log
    ASSERT_TRUE(net_harness::stop(p)) << p.out();
    // the log rows' pictures
    const std::string log_id = e2e::sql(db(), "SELECT log_id FROM tbl_log_ima WHERE dev_id = " + std::to_string(ca) + " LIMIT 1");
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log_ima WHERE log_id = " + log_id.substr(0, log_id.find('\n'))), "4\n");
    EXPECT_EQ(e2e::sql(db(), "SELECT dev_id FROM tbl_log WHERE id = " + log_id.substr(0, log_id.find('\n'))),
              std::to_string(det) + "\n");
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log_ima WHERE dev_id = " + std::to_string(pir)), "1\n");
    // the first picture was taken the pre-alarm delay after the alarm (the panel's clock, UTC)
    const long alarm_ts = std::stol("0" + e2e::sql(db(), "SELECT ts FROM tbl_log WHERE id = " + log_id.substr(0, log_id.find('\n'))));
    const std::string first = files(tag(ca)).at(0);
    const std::string hms = first.substr(first.size() - 10, 6);
    const long pic_sec = std::stol(hms.substr(0, 2)) * 3600 + std::stol(hms.substr(2, 2)) * 60 + std::stol(hms.substr(4, 2));
    const long late = ((pic_sec - alarm_ts % 86400) % 86400 + 86400) % 86400;
    EXPECT_GE(late, 4) << first << " alarm at " << alarm_ts;     // both in whole seconds: 5 s reads 4 or 5
    EXPECT_LE(late, 30) << first << " alarm at " << alarm_ts;
    (void)det2;
}

// Two cameras that answer 200 without a picture: one with its HTML page, one trickling 200 bytes
// a second (a 40 kB picture would take 200 s). Each try ends within the transfer's deadline, no
// file is stored (not even an empty one while the slow camera is read), nothing is linked or
// mailed, and the series still sends its push.
TEST_F(e2e_tvcc, html_page_and_trickling_camera_store_nothing)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    // standard mode: the missing modem's trouble, some seconds after the start, would otherwise
    // refuse the keyfob's arming when the test comes to it later on a loaded machine
    sql("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 60, email_ena_flg = 1, imq_ena_flg = 0;"
        "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, email_str, role, area_ins_msk, area_dis_msk, "
        "email_ena_flg, app_ena_flg, cld_msk) VALUES (0, 1, '24680', 'Anna', '', 'anna@example.test', 3, 3, 3, 1, 1, -1);");
    const int html = device("ALA017", "A0B1C2D3E4F7", 3, {{13, std::to_string(0x0A4D0018u)}, {16, "/html/3000"}, {18, "80"},
                                                          {157, "1"}, {158, "0"}, {181, "1"}});
    const int slow = device("ALA017", "A0B1C2D3E4F8", 3, {{13, std::to_string(0x0A4D0018u)}, {16, "/slow/40000"}, {18, "80"},
                                                          {157, "1"}, {158, "0"}, {181, "1"}});
    device("ALA009", "00005001", 1, {{58, "1"}, {59, "2"}, {165, std::to_string(html)}, {169, "1"},
                                     {166, std::to_string(slow)}, {170, "1"}, {173, "0"}});
    device("ALA007", "0A0B0C0E", 3, {{42, "1"}, {50, "1"}, {43, "2"}, {51, "1"}});
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{22, "0"}, {13, std::to_string(0x0A4D0009u)}, {26, std::to_string(0xFFFFFF00u)}, {27, std::to_string(0x0A4D0001u)}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi host on\nmodem fitted off\n");

    net_harness::peer_t peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(net_harness::start(p, peer, "eth1", "lan0")) << p.out();
    ASSERT_EQ(peer.run("ip addr add 10.77.0.1/24 dev lan0 && ip addr add 10.77.0.24/24 dev lan0 && ip link set lan0 up"), 0);
    peer.bg({"/usr/bin/python3", "-u", PANEL_SOURCE_DIR "/tests/mail_camera/cam_peer.py", "--bind", "10.77.0.24", "--port", "80",
             "--log", dir + "/cam.log"});
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ctl("radio add 5001 detector");
    ctl("radio add 0A0B0C0E keyfob");
    ASSERT_TRUE(armed_wait(false));
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ctl("radio 5001 alarm");
    // while the slow camera is being read, no file of it is there
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/cam.log").find("GET /slow/40000") != std::string::npos; },
                                30000)) << p.out();
    EXPECT_TRUE(files(tag(slow)).empty());
    for (int id : {html, slow})
        EXPECT_TRUE(p.wait_log("[TVCC] tvcc_series_run: camera " + std::to_string(id) + " mode 0: 0 of 1 pictures", 60000))
            << id << "\n" << p.out();
    EXPECT_TRUE(files(tag(html)).empty());
    EXPECT_TRUE(files(tag(slow)).empty());
    const std::string push = ctl("queue push");
    for (int id : {html, slow})
        EXPECT_NE(push.find("dev_tvcc_filter_id=" + std::to_string(id) + " "), std::string::npos) << push;
    ASSERT_TRUE(net_harness::stop(p)) << p.out();
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log_ima"), "0\n");
}

// The access point with its pool .100 to .200: a camera saved on the DEV page rebuilds the
// reservations that the panel's dhcpd.conf includes (IP cameras first, then the photo-PIR, by id,
// from .96) and restarts the real dhcpd, which leases udhcpc clients with the cameras' MACs their
// addresses. Five cameras: the run fails and the previous file stays.
TEST_F(e2e_tvcc, access_point_reservations_rebuilt_on_a_camera_save)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    using namespace e2e_term;
    sql("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, imq_ena_flg = 0; "
        "UPDATE tbl_user SET code_str = '48260', name_str = 'Inst' WHERE id = 1;");
    const int ca = device("ALA017", "A0B1C2D3E4F5", 1, {{18, "80"}, {16, "/a.jpg"}});
    device("ALA017", "A0B1C2D3E4F6", 1, {{18, "80"}, {16, "/a.jpg"}});
    device("ALA022", "00007001", 1, {{155, "0200DEADBEEF"}});
    wifi_par(0, {{5, "1"}});
    wifi_par(1, {{24, std::to_string(0xC0A86464u)}, {66, std::to_string(0xC0A864C8u)}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi host on\nmodem fitted off\n");
    net_harness::peer_t peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(net_harness::start(p, peer, "wlan0", "sta0")) << p.out();
    ASSERT_TRUE(wait_skip([&] { return p.has("[WIFI] AP Status Online"); }, 60000)) << p.out();
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    screen.send(framed("<Request id=\"li\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>LOGIN</act>"
                       "<page>USER</page><par><type>CODE</type><code>48260</code></par></Request>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    auto save = [&](const std::string &id) {
        screen.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\">"
                           "<act>SAVE</act><page>DEV</page><par><item id=\"1\"><id>" + std::to_string(ca) +
                           "</id><port>80</port></item></par></Request>"));
        return elem(screen.next({"<Response", "id=\"" + id + "\""}), "res");
    };
    auto spawns = [&] {
        const std::string c = e2e::read_file(p.path("/ramdisk/sim-commands.log"));
        int n = 0;
        for (size_t at = c.find("spawn /usr/sbin/dhcpd"); at != std::string::npos; at = c.find("spawn /usr/sbin/dhcpd", at + 1)) n++;
        return n;
    };
    const int restarts = spawns();
    ASSERT_EQ(save("s1"), "SAVED");
    const std::string want = "host tvcc1 {\nhardware ethernet a0:b1:c2:d3:e4:f5;\nfixed-address 192.168.100.96;\n}\n"
                             "host tvcc2 {\nhardware ethernet a0:b1:c2:d3:e4:f6;\nfixed-address 192.168.100.97;\n}\n"
                             "host tvcc3 {\nhardware ethernet 02:00:de:ad:be:ef;\nfixed-address 192.168.100.98;\n}\n";
    const std::string rsv = p.path("/etc/dhcpd-reservations.conf");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(rsv) == want; }, 20000)) << e2e::read_file(rsv) << p.out();
    EXPECT_NE(e2e::read_file(p.path("/etc/dhcpd.conf")).find("range 192.168.100.100 192.168.100.200;"), std::string::npos);
    ASSERT_TRUE(e2e::wait_until([&] { return spawns() > restarts; }, 10000)) << p.out();     // the server restarted
    // the restarted server leases the cameras' MACs their addresses: a udhcpc client in a
    // namespace of its own for each, on a bridge with the panel's "wlan0"
    ASSERT_EQ(peer.run("ip link add br0 type bridge && ip link set sta0 master br0 && ip link set br0 up && "
                       "ip link set sta0 up"), 0);
    e2e::write_file(dir + "/lease.sh", "#!/bin/sh\n[ \"$1\" = bound ] && echo \"$ip\" > \"" + dir + "/lease-$interface\"\nexit 0\n");
    chmod((dir + "/lease.sh").c_str(), 0755);
    const char *const macs[3] = {"a0:b1:c2:d3:e4:f5", "a0:b1:c2:d3:e4:f6", "02:00:de:ad:be:ef"};
    net_harness::peer_t cams[3];
    for (int i = 0; i < 3; i++) {
        const std::string c = "cam" + std::to_string(i);
        ASSERT_TRUE(cams[i].start());
        ASSERT_EQ(cams[i].run("ip link add " + c + " type veth peer name " + c + "p && ip link set " + c + " address " + macs[i] +
                              " && ip link set " + c + " up && ip link set " + c + "p netns " + std::to_string(peer.pid)), 0);
        ASSERT_EQ(peer.run("ip link set " + c + "p master br0 && ip link set " + c + "p up"), 0);
        cams[i].bg({"/usr/sbin/udhcpc", "-f", "-q", "-T", "1", "-t", "30", "-i", c, "-s", dir + "/lease.sh"});
    }
    for (int i = 0; i < 3; i++) {
        const std::string lease = dir + "/lease-cam" + std::to_string(i);
        EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(lease) == "192.168.100." + std::to_string(96 + i) + "\n"; }, 20000))
            << macs[i] << ": " << e2e::read_file(lease) << p.out();
    }
    // two cameras more: no slot for the fifth, the file stays
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA017', 'c4', 'A0B1C2D3E4F7', 0, 1, 0), "
                                    "(0, 1, 'ALARM', 'ALA017', 'c5', 'A0B1C2D3E4F8', 0, 1, 0); "
                                    "UPDATE tbl_dev SET parent_id = id WHERE sn_str IN ('A0B1C2D3E4F7', 'A0B1C2D3E4F8');"));
    const int before = p.count("no free slot for camera");
    ASSERT_EQ(save("s2"), "SAVED");
    EXPECT_TRUE(e2e::wait_until([&] { return p.count("no free slot for camera") > before; }, 20000)) << p.out();
    EXPECT_EQ(e2e::read_file(rsv), want);
    EXPECT_TRUE(e2e::wait_until([&] { return !std::filesystem::exists(p.path("/ramdisk/dhcpd-reservations.conf")); }, 10000));
    EXPECT_TRUE(net_harness::stop(p)) << p.out();
}

// The clone switch: a station that lost its router, on mains, and an alarm linked to a photo-PIR:
// mode 4 stored, the photo-PIRs' reservations from the gateway's next address (.2, .3) and the
// pool after them (.4 to .7), the access point started with the station's network name; the
// picture of the ready report fetched and stored, then mode 2 again and the station online.
TEST_F(e2e_tvcc, clone_access_point_for_a_photopir_while_offline)
{
    if (!e2e::unshare_net_ok()) GTEST_SKIP() << "machine: no private network namespace for the photo-PIR's camera";
    // standard mode: in certified mode the missing modem's trouble would refuse a late arming
    sql("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 60, imq_ena_flg = 0;");
    const int pir = device("ALA022", "00007001", 1, {{155, "0200DEADBEEF"}, {157, "1"}});
    device("ALA022", "00007002", 1, {{155, "0200DEADBEF0"}, {157, "1"}});
    device("ALA009", "00005002", 1, {{58, "1"}, {59, "2"}, {165, std::to_string(pir)}, {169, "1"}, {173, "0"}});
    device("ALA007", "0A0B0C0E", 1, {{42, "1"}, {50, "1"}, {43, "2"}, {51, "1"}});
    wifi_par(0, {{5, "2"}});
    wifi_par(2, {{5, "2"}, {19, "home"}, {21, "secret123"}, {28, "2"}, {22, "0"}, {13, std::to_string(0x7F000003u)},
                 {26, std::to_string(0xFFFFFF00u)}, {27, std::to_string(0x7F000001u)}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi kind 2\nwifi ap home wpa2 secret123 190\nmodem fitted off\n");
    // the photo-PIR's camera at the address it is given, on the panel's loopback
    const std::string log = dir + "/pir.log";
    p.ns_setup = "(/usr/bin/python3 -u " PANEL_SOURCE_DIR "/tests/mail_camera/cam_peer.py --bind 127.0.0.2 --port 2001 --busy 0 "
                 "--size 5000 --log '" + log + "' > '" + dir + "/cam.out' 2>&1 &)";
    p.start();
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(dir + "/cam.out").find("PORT 2001") != std::string::npos; }, 20000))
        << e2e::read_file(dir + "/cam.out");
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ctl("radio add 5002 detector");
    ctl("radio add 7001 photopir");
    ctl("photopir 7001 silent on");
    ctl("radio add 0A0B0C0E keyfob");
    ASSERT_TRUE(armed_wait(false));
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ctl("wifi gone home");
    ASSERT_TRUE(wait_skip([&] { return p.has("[WIFI] STA/LAN Status Offline"); })) << p.out();

    auto mode = [&] {
        std::string id = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
        std::string m = e2e::sql(db(), "SELECT par_val FROM tbl_dev_par WHERE par_id = 5 AND dev_id = " + id.substr(0, id.find('\n')));
        return m.substr(0, m.find('\n'));
    };
    ctl("radio 7001 alive");
    ctl("radio 5002 alarm");
    ASSERT_TRUE(e2e::wait_until([&] { return mode() == "4"; }, 20000)) << mode() << p.out();
    const std::string want = "host tvcc1 {\nhardware ethernet 02:00:de:ad:be:ef;\nfixed-address 127.0.0.2;\n}\n"
                             "host tvcc2 {\nhardware ethernet 02:00:de:ad:be:f0;\nfixed-address 127.0.0.3;\n}\n";
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(p.path("/etc/dhcpd-reservations.conf")) == want; }, 10000))
        << e2e::read_file(p.path("/etc/dhcpd-reservations.conf"));
    EXPECT_TRUE(wait_skip([&] {
        return e2e::read_file(p.path("/etc/dhcpd.conf")).find("range 127.0.0.4 127.0.0.7;") != std::string::npos &&
               e2e::read_file(p.app("hostapd.conf")).find("\nssid=home\n") != std::string::npos;
    })) << e2e::read_file(p.path("/etc/dhcpd.conf")) << e2e::read_file(p.app("hostapd.conf")) << p.out();
    EXPECT_TRUE(wait_skip([&] { return ctl("wifi state").find("ap home") != std::string::npos; })) << ctl("wifi state");
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("photopir 7001 state").find("commands 1") != std::string::npos; }, 20000))
        << ctl("photopir 7001 state");
    EXPECT_EQ(mode(), "4");                              // held while the photo-PIR has not reported

    // the photo-PIR reports its picture ready: fetched, stored, then the station again
    ctl("radio 7001 picture 127.0.0.2");
    std::string jpeg = "\xFF\xD8";
    for (int i = 0; i < 4996; i++) jpeg += static_cast<char>(i & 0xFF);
    jpeg += "\xFF\xD9";
    ASSERT_TRUE(e2e::wait_until([&] {
        const auto f = files(tag(pir));
        return f.size() == 1 && e2e::read_file(p.app("tvcc/" + f[0])) == jpeg;
    }, 20000)) << p.out() << e2e::read_file(log);
    ctl("wifi ap home wpa2 secret123 190");
    EXPECT_TRUE(e2e::wait_until([&] { return mode() == "2"; }, 20000)) << mode() << p.out();
    EXPECT_TRUE(wait_skip([&] { return p.count("[WIFI] STA/LAN Status Online") == 2; })) << p.out();
    EXPECT_EQ(p.count("ENABLE WIFI CLONE"), 1);
}
