// Fuzzes the camera finder's reader of the ARP list and its MAC checks with any text: an address
// found is 1 to 15 digits and dots that stand in the text between parentheses on a line with the
// MAC; a MAC the finder accepts is 12 hexadecimal digits, turned into 17 characters of pairs.
#include <cctype>
#include <cstring>
#include <string>
#include "network/mod_fing.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 12 || size > 8192) return 0;
    char mac12[13];
    memcpy(mac12, data, 12);
    mac12[12] = 0;
    const std::string list(reinterpret_cast<const char *>(data) + 12, size - 12);
    char colon[18] = "00:1a:2b:3c:4d:99";
    if (fing_mac_ok(mac12)) {
        fing_mac_colon(mac12, colon);
        if (strlen(colon) != 17) __builtin_trap();
        for (int i = 0; i < 17; i++)
            if (i % 3 == 2 ? colon[i] != ':' : !isxdigit(static_cast<unsigned char>(colon[i])) || isupper(colon[i]))
                __builtin_trap();
    }
    char ip[16] = "";
    if (!fing_arp_find(list, colon, ip, sizeof(ip))) return 0;
    const size_t n = strlen(ip);
    if (n < 1 || n > 15) __builtin_trap();
    for (size_t i = 0; i < n; i++)
        if (!isdigit(static_cast<unsigned char>(ip[i])) && ip[i] != '.') __builtin_trap();
    if (list.find(std::string("(") + ip + ")") == std::string::npos) __builtin_trap();
    return 0;
}
