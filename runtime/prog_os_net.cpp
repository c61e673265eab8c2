// prog_os_net.cpp: the access point's DHCP server configuration, the name servers and the default
// routes of the Wi-Fi/LAN and PPP interfaces.
#include "runtime/oswriter.h"
#include "runtime/prog_os_int.h"
#include <arpa/inet.h>
#include <resolv.h>
#include <unistd.h>
#include <cstring>
#include <ctime>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

// Writes the DHCP server configuration and the resolver file, and renews the default routes of the
// Wi-Fi and PPP interfaces. Generated files are built under /ramdisk, copied to /etc and then
// removed from /ramdisk. Route changes start from the text of the routing table: an interface must
// appear there before its default route is replaced. The gateway hook is optional and supplies the
// Wi-Fi gateway when the PPP route is being updated.
void (*prog_iface_gw_hook)(const char *iface, char *gw) = nullptr;
void (*prog_iface_adr_hook)(const char *iface, char *adr) = nullptr;

int prog_dhcpd_update(u32 address, u32 range_start, u32 range_end, u32 netmask)
{
    std::string adr = prog_os_ip_str(address), msk = prog_os_ip_str(netmask);
    std::string text = "log-facility local7;\n"
                       "ddns-update-style none;\n"
                       "subnet " + prog_os_ip_str(range_start & netmask) + " netmask " + msk + " {\n"
                       "authoritative;\n"
                       "DHCPD_INTERFACE=\"wlan0\";\n"
                       "default-lease-time 21600;\n"
                       "max-lease-time 43200;\n"
                       "option routers " + adr + ";\n"
                       "option subnet-mask " + msk + ";\n"
                       "option domain-name-servers " + adr + ";\n"
                       "range " + prog_os_ip_str(range_start) + " " + prog_os_ip_str(range_end) + ";\n"
                       "\n"
                       "include \"/etc/dhcpd-reservations.conf\";\n"
                       "}\n";
    // The copy runs only if the first write succeeded; the /ramdisk file is removed in either
    // case.
    int res = prog_os_file_wr(path_map("/ramdisk/dhcpd.conf"), text, 0644) &&
              file_copy("/ramdisk/dhcpd.conf", "/etc/dhcpd.conf", 0);
    file_remove("/ramdisk/dhcpd.conf");
    if (!res) my_printf("[PROG] %s: /etc/dhcpd.conf not written\n", "prog_dhcpd_update");
    return res;
}

// The name becomes part of a file path, so only these two fixed names are accepted.
static int prog_resolv_iface_tst(const char *iface)
{
    return iface && (strcmp(iface, "wlan0") == 0 || strcmp(iface, "eth1") == 0);
}

// Returns 1 once the file has been read, even if it names no server. An output without a matching
// line keeps the caller's value, so callers should set both beforehand.
int prog_resolv_dhcp_read(const char *iface, u32 *dns_pri, u32 *dns_sec)
{
    int res = 0;
    std::string text;
    if (prog_resolv_iface_tst(iface) && (dns_pri || dns_sec) &&
        prog_os_file_rd(path_map(std::string("/etc/resolv.conf.") + iface + ".dhcp"), &text, 65536)) {
        res = 1;
        u32 found = 0;
        for (size_t ls = 0; ls < text.size() && found < 2;) {
            size_t le = text.find('\n', ls);
            if (le == std::string::npos) le = text.size();
            // A "nameserver" line (a commented one is no server).
            size_t p = text.find_first_not_of(" \t", ls);
            // The search for the first non-blank stops at the line end, because '\n' is not in its
            // set; an empty line therefore gives p == le and is skipped.
            if (p < le && text.compare(p, 11, "nameserver ") == 0) {
                size_t a = text.find_first_not_of(" \t", p + 11);
                size_t e = a < le ? text.find_first_of(" \t\r\n", a) : le;
                std::string adr = a < le ? text.substr(a, (e < le ? e : le) - a) : "";
                // The first server goes to dns_pri, the second to dns_sec. An unreadable address
                // still uses up its place and is stored as 0.
                u32 *dst = found == 0 ? dns_pri : dns_sec;
                if (dst) *dst = prog_os_ip_parse(adr.c_str());
                found++;
            }
            ls = le + 1;
        }
    }
    my_printf_pri(3, "[PROG] %s iface_str: %s, res: %d\n", "prog_resolv_dhcp_read", iface ? iface : "", res);
    return res;
}

int prog_resolv_update(const char *iface, u32 dns_pri, u32 dns_sec, u32 dhcp_flag, u32 debug_ind)
{
    my_printf_pri(3, "[PROG] %s iface_str: %s, dns_pri: 0x%08lx, dns_sec: 0x%08lx, dhcp_ena_flg: %d, debug_ind: %d\n",
                  "prog_resolv_update", iface ? iface : "", static_cast<unsigned long>(dns_pri),
                  static_cast<unsigned long>(dns_sec), static_cast<int>(dhcp_flag), static_cast<int>(debug_ind));
    if (!iface || !iface[0]) return 0;
    int res = 0;
    // With DHCP the servers come from the interface's saved lease file, and dns_pri and dns_sec
    // are ignored.
    if (dhcp_flag) {
        if (prog_resolv_iface_tst(iface))
            res = file_copy((std::string("/etc/resolv.conf.") + iface + ".dhcp").c_str(), "/etc/resolv.conf", 0);
    } else {
        if (dns_pri == 0 && dns_sec == 0) {
            dns_pri = 0x08080808;
            dns_sec = 0x08080404;
        }
        std::string text = "nameserver " + prog_os_ip_str(dns_pri) + "\nnameserver " + prog_os_ip_str(dns_sec) + "\n";
        res = prog_os_file_wr(path_map("/ramdisk/resolv.conf"), text, 0644) &&
              file_copy("/ramdisk/resolv.conf", "/etc/resolv.conf", 0);
        file_remove("/ramdisk/resolv.conf");
    }
    if (res) {
        sync();
        res_init();             // this process's resolver reads the new servers
    }
    my_printf("[PROG] %s res: %d\n", "prog_resolv_update", res);
    return res;
}

// The routing table ("route -n"); logged when log_flg.
static std::string prog_route_list(u32 log_flg)
{
    std::string out;
    my_exec({PROG_ROUTE_BIN, "-n"}, nullptr, &out);
    if (log_flg) {
        for (size_t ls = 0; ls < out.size();) {
            size_t le = out.find('\n', ls);
            if (le == std::string::npos) le = out.size();
            my_printf_pri(3, "[PROG] %s\n", out.substr(ls, le - ls).c_str());
            ls = le + 1;
        }
    }
    return out;
}

// 1 when a line of the routing table names iface as its interface (the last column).
static int prog_route_tst(const std::string &table, const char *iface)
{
    for (size_t ls = 0; ls < table.size();) {
        size_t le = table.find('\n', ls);
        if (le == std::string::npos) le = table.size();
        std::string line = table.substr(ls, le - ls);
        // Trailing blanks are cut first, then the last word is taken: a line ending in "0 wlan0"
        // yields "wlan0". Comparing the whole word keeps "wlan0" from matching "wlan01".
        size_t e = line.find_last_not_of(" \t\r");
        if (e != std::string::npos) {
            size_t b = line.find_last_of(" \t", e);
            b = b == std::string::npos ? 0 : b + 1;
            if (line.compare(b, e + 1 - b, iface) == 0 && e + 1 - b == strlen(iface)) return 1;
        }
        ls = le + 1;
    }
    return 0;
}

static int prog_route_has(const char *iface)
{
    return prog_route_tst(prog_route_list(0), iface);
}

static void prog_route_ms_sleep(u32 ms)
{
    // 1500 ms becomes 1 s and 500000000 ns. nanosleep stores the remaining time back in ts, so an
    // interrupted sleep continues instead of starting over.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {}
}

// Deletes iface's default route and adds it again (through gw when given).
static void prog_route_default_set(const char *iface, const std::string &gw)
{
    // The results of these commands are ignored, so a missing default route does not prevent the
    // new one from being added.
    my_exec({PROG_ROUTE_BIN, "del", "default", iface}, nullptr, nullptr);
    if (gw.empty())
        my_exec({PROG_ROUTE_BIN, "add", "default", iface}, nullptr, nullptr);
    else
        my_exec({PROG_ROUTE_BIN, "add", "default", "gw", gw, "dev", iface}, nullptr, nullptr);
}

// Returns 1 if iface was found in the routing table; this does not tell whether the route commands
// succeeded. An interface that is neither the Wi-Fi one nor ppp0 only has the table logged.
int prog_route_update(const char *iface, const char *gw_addr, u32 wait_flag, u32 debug_ind)
{
    int res = 0;
    std::string gw = gw_addr && gw_addr[0] ? gw_addr : "";
    struct in_addr gw_a = {};
    if (!gw.empty() && inet_pton(AF_INET, gw.c_str(), &gw_a) != 1) gw_a.s_addr = 0xffffffffu;
    if (gw_a.s_addr == 0) gw.clear();   // "0.0.0.0": no gateway
    if (!prog_os_iface_valid_tst(iface) || gw_a.s_addr == 0xffffffffu) {
        my_printf("[PROG] %s: interface or gateway refused\n", "prog_route_update");
    } else {
        // With wait_flag the table is polled up to PROG_ROUTE_TEST_NUM times. The pause falls only
        // between tests, so an interface that is already present causes no delay.
        u32 tests = wait_flag ? PROG_ROUTE_TEST_NUM : 1;
        for (u32 i = 0; i < tests && !res; i++) {
            if (i) prog_route_ms_sleep(PROG_ROUTE_WAIT_MS);
            res = prog_route_has(iface);
        }
    }
    if (res) {
        const char *wifi = sys.wifi_iface_str;
        prog_route_list(1);
        // In both branches the other interface's route is renewed first and that of iface last;
        // keep this order.
        if (wifi[0] && strcmp(iface, wifi) == 0) {
            if (prog_route_has("ppp0")) prog_route_default_set("ppp0", "");
            prog_route_default_set(iface, gw);
        } else if (strcmp(iface, "ppp0") == 0) {
            if (wifi[0] && prog_os_iface_valid_tst(wifi) && prog_route_has(wifi)) {
                // The buffer starts empty, so without a hook the address parses as 0 and the Wi-Fi
                // route is not touched.
                char wifi_gw[PROG_IFACE_ADR_SIZE] = "";
                if (prog_iface_gw_hook) prog_iface_gw_hook(wifi, wifi_gw);
                wifi_gw[sizeof(wifi_gw) - 1] = 0;
                // Without a known gateway the Wi-Fi route is left as it is.
                if (prog_os_ip_parse(wifi_gw)) prog_route_default_set(wifi, wifi_gw);
            }
            prog_route_default_set("ppp0", "");
        }
        prog_route_list(1);
    }
    my_printf_pri(3, "[PROG] %s res: %d, debug_ind: %d\n", "prog_route_update", res, static_cast<int>(debug_ind));
    return res;
}
