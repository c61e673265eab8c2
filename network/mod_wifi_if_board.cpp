// mod_wifi_if_board.cpp: the interface seam on the board: the interface list, the wireless
// extension requests (name, ESSID, statistics), the address, netmask and hardware-address
// requests, and the default route read from the kernel's routing table.
#include <net/if.h>             // before the wireless header, which would bring its own
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include "network/mod_wifi.h"
#include "runtime/platform.h"

namespace {
// Answers questions about one network interface by asking the Linux kernel. Each query checks the
// interface name, opens a socket that lives only for that call, puts the name into a request
// structure and copies the answer out when the ioctl succeeds. The gateway has no such request
// here, so the routing table's text is read and handed to the parser. No state is kept between
// calls, and 0 means that there is no answer.
struct sock_t {
    int fd;
    explicit sock_t(int type) : fd(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~sock_t()
    {
        if (fd >= 0) close(fd);
    }
};

// IFNAMSIZ counts the terminator, so a name has at most 15 characters. A longer one is refused,
// because the snprintf into ifr_name would cut it and could ask about another interface.
bool name_ok(const char *iface) { return iface && iface[0] && strlen(iface) < IFNAMSIZ; }

int board_present(const char *iface, char *prot)
{
    if (prot) prot[0] = 0;
    if (!name_ok(iface)) return 0;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int found = 0;
    sock_t s(SOCK_STREAM);
    for (struct ifaddrs *a = list; a && !found; a = a->ifa_next) {
        // The AF_PACKET entry exists for an interface without an IP address too, so a link that is
        // still unconfigured counts as present. ifa_addr may be NULL and is tested first.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name) continue;
        if (strcmp(a->ifa_name, iface) != 0) continue;
        found = 1;
        struct iwreq w = {};
        snprintf(w.ifr_name, sizeof(w.ifr_name), "%s", a->ifa_name);
        // Only a wireless interface answers this request. A wired one is still found, with prot
        // left empty. The precision bounds the read, as the kernel's name field need not be
        // terminated.
        if (s.fd >= 0 && prot && ioctl(s.fd, SIOCGIWNAME, &w) == 0) snprintf(prot, WIFI_PROT_STR_SIZE, "%.*s", IFNAMSIZ, w.u.name);
    }
    freeifaddrs(list);
    return found;
}

// essid must hold 33 bytes. err receives errno when the socket or the request fails, and stays 0
// for a refused name.
int board_essid_get(const char *iface, char *essid, int *err)
{
    if (err) *err = 0;
    if (!name_ok(iface)) return 0;
    sock_t s(SOCK_DGRAM);
    if (s.fd < 0) {
        if (err) *err = errno;
        return 0;
    }
    char buf[IW_ESSID_MAX_SIZE + 1] = "";
    struct iwreq w = {};
    snprintf(w.ifr_name, sizeof(w.ifr_name), "%s", iface);
    w.u.essid.pointer = buf;
    w.u.essid.length = IW_ESSID_MAX_SIZE;
    if (ioctl(s.fd, SIOCGIWESSID, &w) != 0) {
        if (err) *err = errno;
        return 0;
    }
    // The reported length is limited to 32, so the terminator below lands at index 32 at most.
    const u32 n = w.u.essid.length > IW_ESSID_MAX_SIZE ? IW_ESSID_MAX_SIZE : w.u.essid.length;
    memcpy(essid, buf, n);
    essid[n] = 0;
    return 1;
}

// Gives the driver's raw level byte, which wifi_level_eva turns into 0 to 3. On failure the
// caller's value is untouched.
int board_level_get(const char *iface, u8 *level)
{
    if (!name_ok(iface)) return 0;
    sock_t s(SOCK_DGRAM);
    struct iw_statistics st = {};
    struct iwreq w = {};
    snprintf(w.ifr_name, sizeof(w.ifr_name), "%s", iface);
    w.u.data.pointer = &st;
    w.u.data.length = sizeof(st);
    w.u.data.flags = 1;                     // clear the updated flag
    if (s.fd < 0 || ioctl(s.fd, SIOCGIWSTATS, &w) != 0) return 0;
    *level = st.qual.level;
    return 1;
}

int board_adr_get(const char *iface, char *adr, char *netmask)
{
    if (!name_ok(iface)) return 0;
    sock_t s(SOCK_DGRAM);
    if (s.fd < 0) return 0;
    struct ifreq r = {};
    snprintf(r.ifr_name, sizeof(r.ifr_name), "%s", iface);
    if (adr) {
        if (ioctl(s.fd, SIOCGIFADDR, &r) != 0) return 0;
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&r.ifr_addr)->sin_addr, adr, 16);
    }
    if (netmask) {
        // The first answer overwrote only the address union, not the name, so r serves for the
        // second request.
        if (ioctl(s.fd, SIOCGIFNETMASK, &r) != 0) return 0;
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&r.ifr_netmask)->sin_addr, netmask, 16);
    }
    return 1;
}

int board_mac_get(const char *iface, u8 mac[6])
{
    if (!name_ok(iface)) return 0;
    sock_t s(SOCK_DGRAM);
    struct ifreq r = {};
    snprintf(r.ifr_name, sizeof(r.ifr_name), "%s", iface);
    if (s.fd < 0 || ioctl(s.fd, SIOCGIFHWADDR, &r) != 0) return 0;
    memcpy(mac, r.ifr_hwaddr.sa_data, 6);
    return 1;
}

int board_gw_get(const char *iface, char *gw)
{
    std::ifstream f(path_map("/proc/net/route"));
    if (!f) return 0;
    std::stringstream ss;
    ss << f.rdbuf();
    return wifi_route_gw_parse(ss.str(), iface, gw);
}
}   // namespace

// Lines "Iface Destination Gateway Flags ..." with hexadecimal words in network byte order as the
// kernel stores them (little-endian text of the 32-bit value).
int wifi_route_gw_parse(const std::string &text, const char *iface, char *gw)
{
    if (!name_ok(iface) || !gw) return 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        char name[IFNAMSIZ + 1] = "", dst[9] = "", via[9] = "", flags[9] = "";
        if (sscanf(line.c_str(), "%16s %8s %8s %8s", name, dst, via, flags) != 4) continue;
        // This also drops the table's heading line, whose first word is not an interface name.
        if (strcmp(name, iface) != 0) continue;
        char *end = nullptr;
        const unsigned long d = strtoul(dst, &end, 16);
        // Destination 0 is the default route. A word with anything but hexadecimal digits leaves
        // end before the terminator and the row is skipped.
        if (*end || d != 0) continue;
        const unsigned long g = strtoul(via, &end, 16);
        if (*end || g == 0) continue;
        const unsigned long fl = strtoul(flags, &end, 16);
        if (*end || !(fl & 0x2) || !(fl & 0x1)) continue;        // RTF_UP and RTF_GATEWAY
        struct in_addr a;
        a.s_addr = static_cast<in_addr_t>(g);                       // the text is the stored word
        // The first row that fits decides; metrics are not compared.
        return inet_ntop(AF_INET, &a, gw, 16) != nullptr;
    }
    return 0;
}

const wifi_if_ops_t wifi_if_board_ops = {
    .present = board_present,
    .essid_get = board_essid_get,
    .level_get = board_level_get,
    .adr_get = board_adr_get,
    .mac_get = board_mac_get,
    .gw_get = board_gw_get,
};
