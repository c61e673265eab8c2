// Fuzzes the reader of the kernel's routing table: whatever the text, a gateway found is one
// dotted address that fits its 16 bytes, and only for the interface asked. The first byte picks it.
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include "network/mod_wifi.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    static const char *const ifaces[] = {"eth1", "wlan0", "ppp0", ""};
    const char *iface = ifaces[data[0] & 3];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    char gw[16];
    memset(gw, 'x', sizeof(gw));
    const int r = wifi_route_gw_parse(text, iface, gw);
    if (r) {
        if (!iface[0] || memchr(gw, 0, sizeof(gw)) == nullptr) __builtin_trap();
        struct in_addr a;
        if (inet_pton(AF_INET, gw, &a) != 1 || a.s_addr == 0) __builtin_trap();
        if (text.find(iface) == std::string::npos) __builtin_trap();
    }
    return 0;
}
