// e2e: the panel's network mode on the simulated Wi-Fi module: a station online, offline and back
// with the anomaly and its servers, the sixth loss restarting the module; the wired LAN set up
// through OFF with the services back once online; a board without a module rebooting once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <regex>
#include "e2e_net_harness.h"
#include "e2e_term_client.h"

namespace {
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

class e2e_net : public e2e::installed_panel {
protected:
    std::string wifi_row(int ord)
    {
        std::string id = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = " +
                                            std::to_string(ord) + " AND del_flg = 0");
        return id.substr(0, id.find('\n'));
    }
    // The Wi-Fi device's stored parameters {par id, text}.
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
    // The next status period, now.
    void poll(void) { ctl("clock skip 5000"); }
    bool up(void) { return port_open(p.pid, "127.0.0.3", 14001); }
    bool wait_up(bool want, int ms = 20000)
    {
        return e2e::wait_until([&] { return up() == want; }, ms);
    }
    // Waits for cond with the clock moved on skip_ms at each look (the module's pauses and
    // retries run on it).
    bool wait_skip(const std::function<bool()> &cond, int ms = 30000, int skip_ms = 1000)
    {
        return e2e::wait_until([&] {
            if (cond()) return true;
            ctl("clock skip " + std::to_string(skip_ms));
            return cond();
        }, ms);
    }
};
}   // namespace

TEST_F(e2e_net, station_online_offline_back_and_the_sixth_loss)
{
    wifi_par(0, {{5, "2"}});
    wifi_par(2, {{5, "2"}, {19, "home"}, {21, "secret123"}, {28, "2"}, {22, "1"}});
    sim_init("wifi kind 2\nwifi ap home wpa2 secret123 190\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    ASSERT_TRUE(wait_up(true)) << p.out();
    EXPECT_TRUE(p.has("[WIFI] Rssi level is 2"));
    EXPECT_NE(e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("sta_name=wlan drv_mode=1"), std::string::npos);
    EXPECT_FALSE(p.has("wifi_ap_scan"));                    // a station does not scan first
    const std::string conf = e2e::read_file(p.app("wpa_supplicant.conf"));
    EXPECT_NE(conf.find("psk="), std::string::npos) << conf;
    EXPECT_EQ(e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("secret123"), std::string::npos);

    // out of range: offline, the anomaly, the servers down; back: up again, stronger
    ctl("wifi gone home");
    poll();
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Offline")) << p.out();
    EXPECT_EQ(p.count("[WIFI] ANOM C"), 2);
    EXPECT_TRUE(wait_up(false)) << p.out();
    ctl("wifi ap home wpa2 secret123 199");
    poll();
    ASSERT_TRUE(e2e::wait_until([&] { return p.count("[WIFI] STA/LAN Status Online") == 2; }, 20000)) << p.out();
    EXPECT_TRUE(wait_up(true)) << p.out();
    EXPECT_TRUE(p.has("[WIFI] Rssi level is 3"));
    EXPECT_EQ(p.count("MOD_EVE_WIFI_INIT_REQ mode: 2"), 1);  // a loss does not set the module up again

    // four more losses take the servers down each time; the sixth restarts the module once
    for (int i = 2; i <= 6; i++) {
        SCOPED_TRACE(i);
        ctl("wifi gone home");
        poll();
        ASSERT_TRUE(e2e::wait_until([&] { return p.count("[WIFI] STA/LAN Status Offline") == i; }, 20000)) << p.out();
        ctl("wifi ap home wpa2 secret123 199");
        poll();
        ASSERT_TRUE(wait_skip([&] { return p.count("[WIFI] STA/LAN Status Online") >= i + 1; })) << p.out();
    }
    ASSERT_TRUE(p.wait_log("[FING] Force WIFI module reboot")) << p.out();
    ASSERT_TRUE(wait_skip([&] { return p.count("MOD_EVE_WIFI_INIT_REQ mode: 2") == 2; }))
        << p.out();
    EXPECT_TRUE(wait_skip([&] { return up(); })) << p.out();
    EXPECT_EQ(p.count("[FING] Force WIFI module reboot"), 1);
}

// The wired LAN from a start: OFF first, then the LAN with its lease, route and name servers; the
// servers open only after the online report, on the interface's address; a bus display keypad is
// told that the panel is online.
TEST_F(e2e_net, wired_lan_through_off_services_after_online)
{
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{5, "5"}, {22, "1"}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0;"
                                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, "
                                    "sn_str, fw_ver_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA055', 'BS-KP1', "
                                    "'keypad', '0000AB20', '', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '0000AB20';"));
    dev_par_add("0000AB20", {{40, 1}});
    sim_init("bus ifa on fw 12\nbus add 0000AB20 kbd\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    ASSERT_TRUE(wait_up(true)) << p.out();
    const std::string o = p.out();
    const size_t off = o.find("MOD_EVE_WIFI_INIT_REQ mode: 3"), lan = o.find("MOD_EVE_WIFI_INIT_REQ mode: 5"),
                 online = o.find("[WIFI] STA/LAN Status Online"), srv = o.find("tcp_server_req id: 1, ena: 1");
    ASSERT_NE(off, std::string::npos);
    ASSERT_NE(lan, std::string::npos);
    ASSERT_NE(srv, std::string::npos);
    EXPECT_LT(off, lan);
    EXPECT_LT(lan, online);
    EXPECT_LT(online, srv);
    const std::string cmds = e2e::read_file(p.path("/ramdisk/sim-commands.log"));
    EXPECT_NE(cmds.find("shell modprobe asix.ko"), std::string::npos) << cmds;
    EXPECT_NE(cmds.find("spawn /sbin/udhcpc -q -i eth1"), std::string::npos) << cmds;
    EXPECT_TRUE(e2e::wait_until([&] {         // the route follows the status line
        return e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("exec /sbin/route add default gw 127.0.0.1 dev eth1") !=
               std::string::npos;
    }, 10000)) << e2e::read_file(p.path("/ramdisk/sim-commands.log"));
    EXPECT_TRUE(e2e::wait_until([&] { return port_open(p.pid, "127.0.0.3", 3333); }, 20000));
    // the keypad hears of the online state at the next minute's refresh (the bus's first one may
    // come before it): 10 s of the clock a look, so that the minute takes a few looks however slow
    // each look is
    const std::regex re("refresh [1-9][0-9]* 20[0-9-]+ [0-9:]+ wifi 1 ");
    EXPECT_TRUE(wait_skip([&] { return std::regex_search(e2e::ctl(p, "bus 0000AB20 rx"), re); }, 60000, 10000))
        << e2e::ctl(p, "bus 0000AB20 rx") << p.out();
}

// A module that stops answering: its access point gone, the module restarted with a pulse of its
// reset line each time; after five restarts the sixth failure reboots the board once (status 42).
// The start after that reboot (no module answers at all) retries without rebooting, the anomaly
// raised.
TEST_F(e2e_net, dead_module_reboots_once)
{
    wifi_par(0, {{5, "1"}});
    p.start();
    ASSERT_TRUE(p.wait_log("[WIFI] AP Status Online", 60000)) << p.out();
    ctl("wifi kind 0");
    ctl("wifi vanish");
    ASSERT_TRUE(e2e::wait_until([&] {                         // the module's pauses on a skipping clock
        if (p.wait_exit(0)) return true;
        e2e::ctl(p, "clock skip 1000");
        return p.wait_exit(0);
    }, 60000)) << p.out();
    ASSERT_TRUE(WIFEXITED(p.status)) << p.out();
    EXPECT_EQ(WEXITSTATUS(p.status), 42) << p.out();
    EXPECT_TRUE(p.has("[WIFI] Force WIFI module reboot (!online_flg WIFI_MODE_AP)"));
    EXPECT_TRUE(p.has("WIFI MODULE COM FAILURE. FORCE SOM REBOOT!"));
    EXPECT_EQ(p.count("[NMAN] WIFI INIT_KO Force module reboot"), 5);
    EXPECT_GE(p.count("[WIFI] wifi_module_install APPLY HW RESET ini"), 5);

    sim_init("wifi kind 0\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[NMAN] WIFI INIT_KO retry in 10 s", 60000)) << p.out();
    EXPECT_FALSE(p.has("FORCE SOM REBOOT"));
    ctl("clock skip 10000");
    ASSERT_TRUE(p.wait_log("[NMAN] WIFI INIT_KO retry in 20 s")) << p.out();
    EXPECT_FALSE(p.has("FORCE SOM REBOOT"));
}

// The harness: the real dhcpd in the peer's namespace leases "eth1"; the default route and the
// root's resolv.conf follow the lease; from the peer, a WebSocket client gets the version frame on
// 14001 and openssl the TLS handshake on 3333, at the leased address.
TEST_F(e2e_net, harness_wired_lan_leased_by_a_real_dhcp_server)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{5, "5"}, {22, "1"}});
    sim_init("wifi host on\n");
    net_harness::peer_t peer;
    ASSERT_TRUE(peer.start());
    const std::string dir = p.root + "/peer";            // the peer's files, beside the panel's own
    e2e::write_file(dir + "/dhcpd.conf", "authoritative;\ndefault-lease-time 600;\nmax-lease-time 7200;\n"
                                         "subnet 10.77.0.0 netmask 255.255.255.0 {\n  range 10.77.0.50 10.77.0.60;\n"
                                         "  option routers 10.77.0.1;\n  option domain-name-servers 10.77.0.53;\n}\n");
    e2e::write_file(dir + "/dhcpd.leases", "");
    ASSERT_TRUE(net_harness::start(p, peer, "eth1", "lan0")) << p.out();
    ASSERT_EQ(peer.run("ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up"), 0);
    peer.bg({"/usr/sbin/dhcpd", "-f", "-q", "-4", "-cf", dir + "/dhcpd.conf", "-lf", dir + "/dhcpd.leases", "-pf",
             dir + "/dhcpd.pid", "lan0"});
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    // the address and the default route themselves: the status line comes before the route is set
    std::string adr, route;
    ASSERT_TRUE(e2e::wait_until([&] {
        adr = net_harness::in_panel(p, "ip -4 -o addr show dev eth1");
        return adr.find("inet 10.77.0.") != std::string::npos;
    }, 20000)) << adr;
    const size_t at = adr.find("inet 10.77.0.");
    const std::string ip = adr.substr(at + 5, adr.find('/', at) - at - 5);
    EXPECT_TRUE(e2e::wait_until([&] {
        route = net_harness::in_panel(p, "ip route");
        return route.find("default via 10.77.0.1 dev eth1") != std::string::npos;
    }, 20000)) << route;
    EXPECT_TRUE(e2e::wait_until([&] {
        return e2e::read_file(p.path("/etc/resolv.conf")).find("nameserver 10.77.0.53") != std::string::npos;
    }, 10000)) << e2e::read_file(p.path("/etc/resolv.conf"));
    ASSERT_TRUE(e2e::wait_until([&] { return p.has("tcp_server_req id: 2, ena: 1"); }, 20000)) << p.out();
    const std::string peer_py = PANEL_SOURCE_DIR "/tests/network/net_peer.py";
    std::string ws;
    ASSERT_TRUE(e2e::wait_until([&] {
        const std::string cmd = "nsenter -t " + std::to_string(peer.pid) + " -n -- /bin/sh -c '(sleep 1) | timeout 10 "
                                "/usr/bin/python3 " + peer_py + " ws ws://" + ip + ":14001/' 2>&1";
        ws = e2e::cmd_out(cmd);
        return ws.find("recv ") != std::string::npos;
    }, 30000)) << ws << p.out();
    EXPECT_NE(ws.find("open"), std::string::npos) << ws;
    const std::string tls = e2e::cmd_out("nsenter -t " + std::to_string(peer.pid) + " -n -- /bin/sh -c 'echo | timeout 10 "
                                         "/usr/bin/openssl s_client -connect " + ip + ":3333' 2>&1");
    EXPECT_NE(tls.find("CONNECTED"), std::string::npos) << tls;
    EXPECT_NE(tls.find("Cipher is"), std::string::npos) << tls;
    // the configuration the screen and the apps read names the leased address, not the stored one,
    // and the record takes it
    e2e_term::client_t screen;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << p.out();
    screen.send(e2e_term::framed("<Request id=\"c1\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"FILE\">"
                                 "<Type>CONFIGURATION</Type></Request>"));
    const std::string rsp = screen.next({"<Response", "id=\"c1\""});
    const size_t file = rsp.find("<File>");
    const std::string cfg = file == std::string::npos ? rsp : e2e::unb64(rsp.substr(file + 6));
    EXPECT_NE(cfg.find("<Local>" + ip + ":3333</Local>"), std::string::npos) << cfg.substr(0, 1000);
    EXPECT_TRUE(p.has("LAN UPDATE nuovo ip_str: [" + ip + "] into DB")) << p.out();
    EXPECT_TRUE(net_harness::stop(p)) << p.out();
}

// The same with a static address (10.77.0.9/24 through 10.77.0.1): set with ifconfig, the route
// through its gateway, the servers there.
TEST_F(e2e_net, harness_wired_lan_static_address)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    wifi_par(0, {{5, "5"}});
    sim_init("wifi host on\n");
    net_harness::peer_t peer;
    ASSERT_TRUE(peer.start());
    wifi_par(3, {{22, "0"}, {13, std::to_string(0x0A4D0009u)}, {26, std::to_string(0xFFFFFF00u)}, {27, std::to_string(0x0A4D0001u)}});
    ASSERT_TRUE(net_harness::start(p, peer, "eth1", "lan0")) << p.out();
    ASSERT_EQ(peer.run("ip addr add 10.77.0.1/24 dev lan0 && ip link set lan0 up"), 0);
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    EXPECT_NE(net_harness::in_panel(p, "ip -4 -o addr show dev eth1").find("inet 10.77.0.9/24"), std::string::npos);
    EXPECT_TRUE(e2e::wait_until([&] {
        return net_harness::in_panel(p, "ip route").find("default via 10.77.0.1 dev eth1") != std::string::npos;
    }, 10000)) << net_harness::in_panel(p, "ip route");
    EXPECT_TRUE(e2e::wait_until([&] { return peer.run("echo | timeout 5 openssl s_client -connect 10.77.0.9:3333") == 0; },
                                30000)) << p.out();
    EXPECT_TRUE(net_harness::stop(p)) << p.out();
}

// The harness as access point: the panel's /etc/dhcpd.conf served by the real dhcpd on a veth
// "wlan0" leases a udhcpc client in the peer with the panel as its router; the hostapd.conf it
// wrote is read by the real hostapd, which fails only at the driver (no radio here).
TEST_F(e2e_net, harness_access_point_leases_a_client)
{
    if (!net_harness::harness_ok()) GTEST_SKIP() << net_harness::skip_reason();
    wifi_par(0, {{5, "1"}});
    sim_init("wifi host on\n");
    net_harness::peer_t peer;
    ASSERT_TRUE(peer.start());
    const std::string dir = p.root + "/peer", lease = dir + "/lease.txt";
    e2e::write_file(dir + "/lease.sh", "#!/bin/sh\n[ \"$1\" = bound ] && echo \"ip=$ip router=$router\" > " + lease + "\nexit 0\n");
    chmod((dir + "/lease.sh").c_str(), 0755);
    ASSERT_TRUE(net_harness::start(p, peer, "wlan0", "sta0")) << p.out();
    ASSERT_TRUE(p.wait_log("[WIFI] AP Status Online", 60000)) << p.out();
    ASSERT_EQ(peer.run("ip link set sta0 up"), 0);
    peer.bg({"/usr/sbin/udhcpc", "-f", "-q", "-i", "sta0", "-s", dir + "/lease.sh"});
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(lease).find("router=192.168.100.1") != std::string::npos; },
                                30000)) << e2e::read_file(lease) << p.out();
    EXPECT_NE(e2e::read_file(lease).find("ip=192.168.100."), std::string::npos);

    if (system("command -v hostapd >/dev/null 2>&1") == 0) {
        const std::string out = e2e::cmd_out("unshare -n -- timeout 10 hostapd " + p.app("hostapd.conf") + " 2>&1");
        EXPECT_EQ(out.find("Line "), std::string::npos) << out;           // no line refused
        EXPECT_NE(out.find("nl80211"), std::string::npos) << out;         // it got as far as the driver
    }
    EXPECT_TRUE(net_harness::stop(p)) << p.out();
}


// A change while running: a panel without a local screen that started on battery opens its access
// point within the recovery window, over the wired LAN it is setting up or has up. The order: the
// servers 1 to 5 stopped, OFF, then the access point; the servers back only once it is online; the
// LAN is not set up again after the change (the last change is the one applied).
TEST_F(e2e_net, recovery_window_moves_the_lan_to_the_access_point_in_order)
{
    wifi_par(0, {{5, "5"}});
    wifi_par(3, {{5, "5"}, {22, "1"}});
    // on battery for ten minutes before the power-down takes Wi-Fi off
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET stdby_bat_sec = 600;"));
    sim_init("touch controller missing\nmains off\n");
    p.start();
    ASSERT_TRUE(p.wait_log("MOD_EVE_NETMAN_WIFI_CHANGE mod_app_wifi_recover_set mode: 1", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[WIFI] AP Status Online", 60000)) << p.out();
    ASSERT_TRUE(wait_up(true, 60000)) << p.out();
    const std::string o = p.out();
    const size_t change = o.find("MOD_EVE_NETMAN_WIFI_CHANGE mod_app_wifi_recover_set"),
                 off = o.find("MOD_EVE_WIFI_INIT_REQ mode: 3", change), ap = o.find("MOD_EVE_WIFI_INIT_REQ mode: 1", change),
                 ap_on = o.find("[WIFI] AP Status Online");
    ASSERT_NE(off, std::string::npos) << o;
    ASSERT_NE(ap, std::string::npos) << o;
    EXPECT_LT(o.find("MOD_EVE_NETMAN_WIFI_CHANGE mod_app_wifi_update mode: 5"), change);
    EXPECT_EQ(o.find("MOD_EVE_WIFI_INIT_REQ mode: 5", change), std::string::npos) << o;
    EXPECT_LT(off, ap);
    EXPECT_LT(ap, ap_on);
    for (int id = 1; id <= 5; id++) {                        // each server stopped before OFF
        SCOPED_TRACE(id);
        const size_t stop = o.find("tcp_server_req id: " + std::to_string(id) + ", ena: 0", change);
        ASSERT_NE(stop, std::string::npos) << o;
        EXPECT_LT(stop, off);
    }
    const size_t srv = o.find("tcp_server_req id: 1, ena: 1", ap);
    ASSERT_NE(srv, std::string::npos) << o;
    EXPECT_LT(ap_on, srv);
    EXPECT_EQ(p.count("MOD_EVE_WIFI_INIT_REQ mode: 1"), 1);
}
