// Fuzzes the SSID page's reader of the wireless tool's scan text (any bytes, no terminator).
// Checks: every network it returns has a terminated name of at most 32 characters without control
// characters, a lower-case MAC text and an authentication kind 0..3; it never reads past the text
// (AddressSanitizer, on a copy sized exactly).
#include <cstring>
#include <vector>
#include "terminal/term_ssid.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > TERM_SSID_SCAN_FILE_MAX) return 0;
    std::vector<char> text(data, data + size);
    for (const term_ssid_cell_t &c : app_term_ssid_scan_parse(text.data(), text.size())) {
        const size_t n = strnlen(c.essid, sizeof(c.essid));
        if (n >= sizeof(c.essid)) __builtin_trap();
        for (size_t i = 0; i < n; i++)
            if (static_cast<u8>(c.essid[i]) < 0x20) __builtin_trap();
        if (strnlen(c.mac, sizeof(c.mac)) != 17 || !app_term_ssid_mac_tst(c.mac, 17)) __builtin_trap();
        for (char ch : c.mac)
            if (ch >= 'A' && ch <= 'F') __builtin_trap();
        if (c.auth > 3) __builtin_trap();
    }
    return 0;
}
