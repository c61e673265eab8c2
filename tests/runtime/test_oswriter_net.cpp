// test_oswriter_net.cpp: dhcpd.conf (checked by the real dhcpd), resolv.conf and the route
// commands recorded by the sim platform.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include "runtime/oswriter.h"
#include "test_oswriter_util.h"

namespace {

using tosw::osw_root;

u32 hip(const char *text)
{
    struct in_addr a;
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

TEST_F(osw_root, dhcpd_conf_text_and_real_check)
{
    tosw::mkdir_p(root + "/etc");
    ASSERT_EQ(prog_dhcpd_update(hip("192.168.100.1"), hip("192.168.100.10"), hip("192.168.100.100"),
                                hip("255.255.255.0")),
              1);
    std::string got = tsock::file_get(root + "/etc/dhcpd.conf");
    EXPECT_EQ(got, "log-facility local7;\n"
                   "ddns-update-style none;\n"
                   "subnet 192.168.100.0 netmask 255.255.255.0 {\n"
                   "authoritative;\n"
                   "DHCPD_INTERFACE=\"wlan0\";\n"
                   "default-lease-time 21600;\n"
                   "max-lease-time 43200;\n"
                   "option routers 192.168.100.1;\n"
                   "option subnet-mask 255.255.255.0;\n"
                   "option domain-name-servers 192.168.100.1;\n"
                   "range 192.168.100.10 192.168.100.100;\n"
                   "\n"
                   "include \"/etc/dhcpd-reservations.conf\";\n"
                   "}\n");
    struct stat st;
    EXPECT_NE(stat((root + "/ramdisk/dhcpd.conf").c_str(), &st), 0);    // the temporary file is gone
    // The exact text has already been compared above, so a machine without dhcpd skips only the
    // syntax check.
    if (!tsock::tool_tst("dhcpd")) GTEST_SKIP() << "peer missing: dhcpd (isc-dhcp-server) not installed";
    // The real server checks it, with the reservations include pointing at an empty file here.
    std::string res = root + "/dhcpd-reservations.conf", copy = root + "/dhcpd-check.conf";
    tsock::file_put(res, "");
    size_t p = got.find("/etc/dhcpd-reservations.conf");
    ASSERT_NE(p, std::string::npos);
    // replace() edits got itself, so the comparison with the expected text has to come before
    // this. Only the include path changes in the copy.
    tsock::file_put(copy, got.replace(p, strlen("/etc/dhcpd-reservations.conf"), res));
    tsock::child_t c;
    ASSERT_TRUE(c.start({"dhcpd", "-t", "-cf", copy}));
    c.wait_for("\x01", 10000);                  // to the end of its output
    int st_raw = 0;
    waitpid(c.pid, &st_raw, 0);
    // The child has been reaped, so its number may be reused by the system; -1 keeps it from being
    // waited for or signalled again.
    c.pid = -1;
    EXPECT_TRUE(WIFEXITED(st_raw) && WEXITSTATUS(st_raw) == 0) << c.out;
}

TEST_F(osw_root, resolv_conf_written_or_copied)
{
    tosw::mkdir_p(root + "/etc");
    std::string conf = root + "/etc/resolv.conf";
    // Only wlan0 gets a DHCP file; the eth1 case below relies on its own being absent.
    tsock::file_put(root + "/etc/resolv.conf.wlan0.dhcp", "# from dhcp\nnameserver 10.0.0.53\n");
    static const struct {
        const char *name, *iface;
        u32 pri, sec, dhcp;
        int res;
        const char *text;           // NULL: left as it was
    } cases[] = {
        {"no servers: the public pair", "ppp0", 0, 0, 0, 1, "nameserver 8.8.8.8\nnameserver 8.8.4.4\n"},
        {"given servers", "wlan0", 0x0a000001, 0x0a000002, 0, 1, "nameserver 10.0.0.1\nnameserver 10.0.0.2\n"},
        {"secondary 0 is still written", "eth1", 0x0a000001, 0, 0, 1, "nameserver 10.0.0.1\nnameserver 0.0.0.0\n"},
        {"dhcp copy of wlan0", "wlan0", 0, 0, 1, 1, "# from dhcp\nnameserver 10.0.0.53\n"},
        {"dhcp for ppp0: nothing", "ppp0", 0, 0, 1, 0, nullptr},
        {"dhcp file missing", "eth1", 0, 0, 1, 0, nullptr},
        {"empty interface", "", 1, 2, 0, 0, nullptr},
        {"no interface", nullptr, 1, 2, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Known content before each case, so a refused update can be seen to leave the file alone.
        tsock::file_put(conf, "old\n");
        EXPECT_EQ(prog_resolv_update(c.iface, c.pri, c.sec, c.dhcp, 7), c.res);
        EXPECT_EQ(tsock::file_get(conf), c.text ? c.text : "old\n");
        struct stat st;
        // The temporary file must not remain, whether the update succeeded or was refused.
        EXPECT_NE(stat((root + "/ramdisk/resolv.conf").c_str(), &st), 0);
    }
}

TEST_F(osw_root, resolv_dhcp_servers_read)
{
    tosw::mkdir_p(root + "/etc");
    tsock::file_put(root + "/etc/resolv.conf.eth1.dhcp",
                    "domain lan\nnameserver 192.168.1.1\n# nameserver is a word\nnameserver 192.168.1.2 \nnameserver 9.9.9.9\n");
    tsock::file_put(root + "/etc/resolv.conf.wlan0.dhcp", "nameserver 10.1.1.1\n");
    u32 pri = 5, sec = 6;
    EXPECT_EQ(prog_resolv_dhcp_read("eth1", &pri, &sec), 1);
    EXPECT_EQ(pri, hip("192.168.1.1"));
    EXPECT_EQ(sec, hip("192.168.1.2"));
    pri = 5, sec = 6;
    EXPECT_EQ(prog_resolv_dhcp_read("wlan0", &pri, &sec), 1);
    EXPECT_EQ(pri, hip("10.1.1.1"));
    EXPECT_EQ(sec, 6u);                         // not found: untouched
    // Either output may be null, and the other is still handled; with both null, as tested further
    // down, the call fails.
    EXPECT_EQ(prog_resolv_dhcp_read("wlan0", nullptr, &sec), 1);
    EXPECT_EQ(sec, 6u);
    EXPECT_EQ(prog_resolv_dhcp_read("ppp0", &pri, &sec), 0);
    // The interface name is part of the file name read, so one that contains a path is expected to
    // fail.
    EXPECT_EQ(prog_resolv_dhcp_read("../x", &pri, &sec), 0);
    EXPECT_EQ(prog_resolv_dhcp_read("", &pri, &sec), 0);
    EXPECT_EQ(prog_resolv_dhcp_read("wlan0", nullptr, nullptr), 0);
    unlink((root + "/etc/resolv.conf.wlan0.dhcp").c_str());
    EXPECT_EQ(prog_resolv_dhcp_read("wlan0", &pri, &sec), 0);
}

const char ROUTE_HEAD[] = "Kernel IP routing table\n"
                          "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n";
const char ROUTE_WLAN[] = "0.0.0.0         192.168.1.1     0.0.0.0         UG    0      0        0 wlan0\n";
const char ROUTE_PPP[] = "10.64.64.64     0.0.0.0         255.255.255.255 UH    0      0        0 ppp0\n";
// eth10 begins with "eth1", so a search for eth1 that compared only a prefix would wrongly match
// this line.
const char ROUTE_ETH[] = "192.168.2.0     0.0.0.0         255.255.255.0   U     0      0        0 eth10\n";

TEST_F(osw_root, route_commands)
{
    using V = std::vector<std::string>;
    std::string all = std::string(ROUTE_HEAD) + ROUTE_WLAN + ROUTE_PPP + ROUTE_ETH;
    // Each case gives one routing listing and the exact commands expected, in order. A result of 1
    // with no commands means the interface was found but is neither the Wi-Fi one nor ppp0. The
    // gateway and interface texts end up in a command line, so values with extra words or a
    // leading dash must be refused before any command runs.
    static const struct {
        const char *name, *iface, *gw;
        std::string table;
        int res;
        V cmds;
    } cases[] = {
        {"Wi-Fi: ppp0 refreshed first, Wi-Fi last", "wlan0", "192.168.1.1", all, 1,
         {"/sbin/route del default ppp0", "/sbin/route add default ppp0", "/sbin/route del default wlan0",
          "/sbin/route add default gw 192.168.1.1 dev wlan0"}},
        {"Wi-Fi without ppp0", "wlan0", "192.168.1.1", std::string(ROUTE_HEAD) + ROUTE_WLAN, 1,
         {"/sbin/route del default wlan0", "/sbin/route add default gw 192.168.1.1 dev wlan0"}},
        {"Wi-Fi without gateway", "wlan0", "0.0.0.0", std::string(ROUTE_HEAD) + ROUTE_WLAN, 1,
         {"/sbin/route del default wlan0", "/sbin/route add default wlan0"}},
        // The Wi-Fi gateway is not known yet ("0.0.0.0"): its route is left alone.
        {"ppp0 last", "ppp0", nullptr, all, 1, {"/sbin/route del default ppp0", "/sbin/route add default ppp0"}},
        {"no route, no wait", "ppp0", nullptr, std::string(ROUTE_HEAD) + ROUTE_WLAN, 0, {}},
        {"eth1 does not match eth10", "eth1", "192.168.2.1", all, 0, {}},
        {"another interface: nothing changes", "eth10", nullptr, all, 1, {}},
        {"gateway carrying options", "wlan0", "192.168.1.1 dev eth0", all, 0, {}},
        {"gateway that is an option", "wlan0", "-net", all, 0, {}},
        {"interface that is an option", "-host", nullptr, all, 0, {}},
        {"no interface", nullptr, nullptr, all, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sys_ini();
        strcpy(sys.wifi_iface_str, "wlan0");
        tosw::fake.tables = {c.table};
        // Listings are handed out by this count, so it goes back to 0 for the new table to be read
        // from its first entry.
        tosw::fake.route_n_cnt = 0;
        sim_commands_clear();
        EXPECT_EQ(prog_route_update(c.iface, c.gw, 0, 3), c.res);
        EXPECT_EQ(tosw::cmds_get(), c.cmds);
    }
    // The recorded texts are also in the root's command log.
    std::string log = tsock::file_get(root + "/ramdisk/sim-commands.log");
    EXPECT_NE(log.find("exec /sbin/route add default gw 192.168.1.1 dev wlan0"), std::string::npos) << log;
}

TEST_F(osw_root, route_wait_for_the_interface)
{
    strcpy(sys.wifi_iface_str, "wlan0");
    // The route appears at the third listing: waited for, then replaced.
    tosw::fake.tables = {ROUTE_HEAD, ROUTE_HEAD, std::string(ROUTE_HEAD) + ROUTE_WLAN};
    // Two listings hold only the heading, so with the wait flag set the call must look again until
    // wlan0 shows up.
    EXPECT_EQ(prog_route_update("wlan0", "192.168.1.1", 1, 0), 1);
    EXPECT_EQ(tosw::cmds_get(), (std::vector<std::string>{"/sbin/route del default wlan0",
                                                           "/sbin/route add default gw 192.168.1.1 dev wlan0"}));
    // Without the wait flag the first listing decides.
    tosw::fake.tables = {ROUTE_HEAD, std::string(ROUTE_HEAD) + ROUTE_WLAN};
    tosw::fake.route_n_cnt = 0;
    sim_commands_clear();
    // The route is only in the second listing; a single look sees just the heading, so the call
    // fails and issues nothing.
    EXPECT_EQ(prog_route_update("wlan0", "192.168.1.1", 0, 0), 0);
    EXPECT_TRUE(tosw::cmds_get().empty());
}

}
