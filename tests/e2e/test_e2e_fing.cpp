// e2e: the borrowed uses of the Wi-Fi module and the LAN camera finder in the real panel. In LAN
// mode a scan asked from the SSID page loads the station driver beside the wired LAN, lists the
// model's access points with their WPS flag and gives the driver back, "eth1" still in use; a WPS
// pairing learns the network (the Event with mode-2 settings), one with an access point that never
// completes fails after 60 s of the simulated clock; the LAN is set up again after each. In the
// network harness the finder sweeps a real /24 with fping and reads the ARP list: a DHCP camera
// is found by its MAC and its address stored; moved to another address, the keep-alive loses it
// and a new sweep finds it; an alarm on its detector then stores the picture it serves. The
// search is asked by the camera module: the harness test skips while that module does not ask
// for its cameras.
#include <filesystem>
#include "e2e_net_harness.h"
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260";

class e2e_fing : public e2e::installed_panel {
protected:
    std::string wifi_row(int ord)
    {
        std::string id = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = " +
                                            std::to_string(ord) + " AND del_flg = 0");
        return id.substr(0, id.find('\n'));
    }
    void wifi_par(int ord, const std::vector<std::pair<int, std::string>> &par)
    {
        const std::string id = wifi_row(ord);
        ASSERT_FALSE(id.empty());
        for (const auto &x : par)
            ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + id + " AND par_id = " +
                                                std::to_string(x.first) + "; INSERT INTO tbl_dev_par (dev_id, par_id, par_val) "
                                                "VALUES (" + id + ", " + std::to_string(x.first) + ", '" + x.second + "');"));
    }
    void sim_init(const std::string &lines) { e2e::write_file(p.path("/ramdisk/sim-init.txt"), lines); }
    std::string one(const std::string &query)
    {
        std::string v = e2e::sql(db(), query);
        if (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    // Waits for cond with the clock moved on a second at each look.
    bool wait_skip(const std::function<bool()> &cond, int ms = 30000)
    {
        return e2e::wait_until([&] {
            if (cond()) return true;
            e2e::ctl(p, "clock skip 1000");
            return cond();
        }, ms);
    }
    static std::string menu(client_t &c, const std::string &id, const std::string &page, const std::string &act,
                            const std::string &body = "")
    {
        c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                      "</act><page>" + page + "</page>" + body + "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    std::string cmds(void) { return e2e::read_file(p.path("/ramdisk/sim-commands.log")); }
    static size_t count_of(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
    // The MAC text of the list item named name.
    static std::string item_mac(const std::string &list, const std::string &name)
    {
        const size_t at = list.find(">" + name + "</name>");
        if (at == std::string::npos) return "";
        return elem(list.substr(at), "mac_adr");
    }
};
}   // namespace

TEST_F(e2e_fing, scan_and_wps_in_lan_mode)
{
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{5, "5"}, {22, "1"}});
    ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16; UPDATE tbl_user SET code_str = '") +
                                        INST_CODE + "' WHERE id = 1;"));
    sim_init("wifi ap home wpa2 secret123 190\nwifi wps home on\nwifi ap slow wpa2 other4567 150\nwifi wps slow hang\n"
             "wifi ap cafe open 120\n");
    p.start();
    ASSERT_TRUE(wait_skip([&] { return p.has("[WIFI] STA/LAN Status Online"); }, 60000)) << p.out();
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    menu(screen, "i1", "USER", "LOGIN", std::string("<par><type>CODE</type><code>") + INST_CODE + "</code></par>");
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;

    // the scan through the utility module: the station driver beside the LAN, given back
    const int scans = p.count("[WIFI] wifi_ap_scan flg: 1, res: 1");
    const size_t mark = cmds().size();
    EXPECT_EQ(elem(menu(screen, "s1", "SSID", "START"), "res"), "STARTING");
    ASSERT_TRUE(wait_skip([&] { return p.count("[WIFI] wifi_ap_scan flg: 1, res: 1") == scans + 1; })) << p.out();
    const std::string ev = screen.next({"<Event", "<act>START</act><page>SSID</page>"});
    EXPECT_EQ(elem(ev, "res"), "STARTED") << ev;
    const std::string c = cmds().substr(mark);
    const size_t ins = c.find("sta_name=wlan drv_mode=1"), res = c.find("exec /usr/local/bin/wpa_cli_wps scan_results"),
                 iw = c.find("exec /sbin/iwlist wlan0 scanning"), rm = c.rfind("shell rmmod -f sd8xxx");
    ASSERT_NE(ins, std::string::npos) << c;
    ASSERT_NE(res, std::string::npos) << c;
    ASSERT_NE(iw, std::string::npos) << c;
    ASSERT_NE(rm, std::string::npos) << c;
    EXPECT_LT(ins, res);
    EXPECT_LT(iw, rm);
    EXPECT_EQ(c.find("rmmod -f asix.ko"), std::string::npos) << c;
    const std::string st = ctl("wifi state");
    EXPECT_NE(st.find("wlan0 absent"), std::string::npos) << st;
    EXPECT_NE(st.find("eth1 present"), std::string::npos) << st;
    EXPECT_NE(e2e::read_file(p.path("/ramdisk/sta_wps_scan.txt")).find("[WPS]"), std::string::npos);
    const std::string ls = menu(screen, "s2", "SSID", "LOAD");
    const std::string home = item_mac(ls, "home"), slow = item_mac(ls, "slow");
    ASSERT_EQ(home.size(), 17u) << ls;
    ASSERT_EQ(slow.size(), 17u) << ls;
    const auto wps_of = [&](const std::string &name) { return elem(ls.substr(ls.find(">" + name + "</name>")), "wps_ena"); };
    EXPECT_EQ(wps_of("home"), "1") << ls;
    EXPECT_EQ(wps_of("slow"), "1") << ls;
    EXPECT_EQ(wps_of("cafe"), "0") << ls;

    // paired: the learnt network in the Event, the LAN set up again
    EXPECT_EQ(elem(menu(screen, "w1", "SSID", "WPS_START", "<par><mac_adr>" + home + "</mac_adr></par>"), "res"), "STARTING");
    ASSERT_TRUE(wait_skip([&] { return p.has("sta_wps_proc STOP res: 0"); })) << p.out();
    const std::string we = screen.next({"<Event", "<page>WPS_PAGE</page>"});
    ASSERT_NE(we, "") << screen.c.buf;
    EXPECT_EQ(elem(we, "res"), "OK") << we;
    EXPECT_EQ(elem(we, "client_ssid"), "home");
    EXPECT_EQ(elem(we, "client_pass"), "******");
    EXPECT_EQ(elem(we, "client_auth"), "2");
    EXPECT_EQ(elem(we, "client_dhcp_ena"), "1");
    EXPECT_NE(e2e::read_file(p.app("wpa_supplicant.conf")).find("ssid=\"home\""), std::string::npos);
    EXPECT_TRUE(p.has("sta_wps_proc Waiting for WLAN online status cnt: 0, online_flg: 1")) << p.out();
    EXPECT_EQ(one("SELECT par_val FROM tbl_dev_par WHERE par_id = 5 AND dev_id = " + wifi_row(0)), "5");

    // never completed: 60 status reads on the simulated clock, failure, the LAN again. Each read's
    // 1 s pause ends at one look's skip or at 1 s of real time, whichever comes first: a loaded
    // machine's slow looks take up to the pauses' real 60 s, so the bound is well above that
    const size_t reads = count_of(cmds(), "wpa_cli_wps status");
    EXPECT_EQ(elem(menu(screen, "w2", "SSID", "WPS_START", "<par><mac_adr>" + slow + "</mac_adr></par>"), "res"), "STARTING");
    ASSERT_TRUE(wait_skip([&] { return p.has("sta_wps_proc STOP res: 1"); }, 150000)) << p.out();
    EXPECT_EQ(count_of(cmds(), "wpa_cli_wps status") - reads, 60u);
    const std::string we2 = screen.next({"<Event", "<page>WPS_PAGE</page>"});
    EXPECT_EQ(elem(we2, "res"), "KO") << we2;
    EXPECT_EQ(p.count("sta_wps_proc Waiting for WLAN online status cnt: 0, online_flg: 1"), 2) << p.out();
    EXPECT_NE(ctl("wifi state").find("eth1 present"), std::string::npos);
}

// The harness: a bridge in the LAN's namespace with the gateway, a camera host of fixed MAC in a
// namespace of its own serving a JPEG with lighttpd; the panel on the wired LAN at 10.77.0.9/24.
// Found, moved and found again, the camera gives the picture of an alarm on its detector.
TEST_F(e2e_fing, harness_camera_found_by_mac_and_moved)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    if (system("command -v fping >/dev/null && command -v arp >/dev/null && command -v lighttpd >/dev/null") != 0)
        GTEST_SKIP() << "peer missing: fping, arp (net-tools) or lighttpd not installed";
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{5, "5"}, {22, "0"}, {13, std::to_string(0x0A4D0009u)}, {26, std::to_string(0xFFFFFF00u)},
                 {27, std::to_string(0x0A4D0001u)}});
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, "
                                    "sn_str, fw_ver_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA017', 'CAM', "
                                    "'garden', '001A2B3C4D99', '', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = "
                                    "'001A2B3C4D99';"));
    const int cam_id = dev_par_add("001A2B3C4D99", {{181, 0}, {16, 0}, {18, 80}, {157, 1}, {158, 0}});
    // the picture path: /0.jpg; a detector linked to the camera and a keyfob, area 1
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 60; "
                                    "UPDATE tbl_dev_par SET par_val = '/0.jpg' WHERE par_id = 16 AND dev_id = " +
                                    std::to_string(cam_id) + "; UPDATE tbl_dev SET tag_str = 'GARDEN' WHERE id = " +
                                    std::to_string(cam_id) + "; INSERT INTO tbl_dev (del_flg, ena_flg, category_str, "
                                    "subcategory_str, name_str, sn_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', "
                                    "'hall', '00005001', 0, 1, 0), (0, 1, 'ALARM', 'ALA007', 'fob', '0A0B0C0E', 0, 1, 0); "
                                    "UPDATE tbl_dev SET parent_id = id WHERE sn_str IN ('00005001', '0A0B0C0E');"));
    dev_par_add("00005001", {{58, 1}, {59, 2}, {165, cam_id}, {169, 1}, {173, 0}});
    dev_par_add("0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    std::string jpeg(20000, '\0');
    for (size_t i = 0; i < jpeg.size(); i++) jpeg[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    jpeg[0] = '\xFF', jpeg[1] = '\xD8', jpeg[jpeg.size() - 2] = '\xFF', jpeg.back() = '\xD9';
    const std::string www = p.root + "/peer/www";
    std::filesystem::create_directories(www);
    e2e::write_file(www + "/0.jpg", jpeg);
    e2e::write_file(p.root + "/peer/lighttpd.conf", "server.document-root = \"" + www + "\"\nserver.port = 80\n");
    sim_init("wifi host on\n");
    net_harness::peer_t lan, cam;
    ASSERT_TRUE(lan.start());
    ASSERT_TRUE(cam.start());
    ASSERT_EQ(lan.run("ip link add br0 type bridge && ip addr add 10.77.0.1/24 dev br0 && ip link set br0 up"), 0);
    ASSERT_EQ(cam.run("ip link add cam0 type veth peer name camp && ip link set cam0 address 00:1a:2b:3c:4d:99 && "
                      "ip addr add 10.77.0.20/24 dev cam0 && ip link set cam0 up && ip link set camp netns " +
                      std::to_string(lan.pid)), 0);
    ASSERT_EQ(lan.run("ip link set camp master br0 && ip link set camp up"), 0);
    cam.bg({"/usr/sbin/lighttpd", "-D", "-f", p.root + "/peer/lighttpd.conf"});
    ASSERT_TRUE(net_harness::start(p, lan, "eth1", "lan0")) << p.out();
    ASSERT_EQ(lan.run("ip link set lan0 master br0 && ip link set lan0 up"), 0);
    ASSERT_TRUE(wait_skip([&] { return p.has("[FING] ena: 1 10.77.0.9 gw 10.77.0.1 /24"); }, 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 20000)) << p.out();
    ASSERT_NO_FATAL_FAILURE(enrol_and_arm());

    // the camera's discovery request comes from the camera module
    ASSERT_TRUE(e2e::wait_until([&] { return p.has("[FING] TVCC 0 found"); }, 20000)) << p.out();
    const std::string par13 = "SELECT par_val FROM tbl_dev_par WHERE par_id = 13 AND dev_id = " + std::to_string(cam_id);
    EXPECT_TRUE(p.has("[FING] TVCC 0 found: 10.77.0.20")) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return one(par13) == std::to_string(0x0A4D0014u); }, 10000)) << one(par13);
    EXPECT_NE(cmds().find("exec /usr/bin/fping -c 1 -r 1 -g -q 10.77.0.0 10.77.0.255"), std::string::npos);

    // moved to .44 (the LAN's old neighbour entries aged out): lost at the next keep-alive, found again
    ASSERT_EQ(cam.run("ip addr flush dev cam0 && ip addr add 10.77.0.44/24 dev cam0"), 0);
    net_harness::in_panel(p, "ip neigh flush dev eth1");
    ctl("clock skip 300000");
    ASSERT_TRUE(e2e::wait_until([&] { return p.has("[FING] KEEP ALIVE TVCC unreachable 0: 10.77.0.20"); }, 15000))
        << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return p.has("[FING] TVCC 0 found: 10.77.0.44"); }, 15000)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return one(par13) == std::to_string(0x0A4D002Cu); }, 10000)) << one(par13);
    EXPECT_EQ(p.count("Gateway unreachable"), 0);

    // an alarm on the linked detector (armed while the finder sweeps): the picture taken at the
    // new address, as served
    ctl("radio 5001 alarm");
    std::string pic;
    EXPECT_TRUE(e2e::wait_until([&] {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(p.app("tvcc"), ec))
            if (e.path().filename().string().rfind("GARDEN_1_1_", 0) == 0) pic = e.path().string();
        return !pic.empty() && e2e::read_file(pic).size() == jpeg.size();
    }, 20000)) << p.out();
    EXPECT_TRUE(e2e::read_file(pic) == jpeg) << pic;
    EXPECT_TRUE(net_harness::stop(p)) << p.out();
}
