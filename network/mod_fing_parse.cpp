// mod_fing_parse.cpp: the camera finder's arithmetic and readers, free of module state (the
// fuzzers build this file alone).
#include <cctype>
#include <cstdio>
#include <cstring>
#include "network/mod_fing.h"

fing_range_t fing_range_eva(u32 n, u32 adr)
{
    if (n > 32) n = 32;
    // A shift by 32 bits is undefined for a 32-bit value, so n = 0 gets its zero mask separately.
    const u32 m = n == 0 ? 0u : ~0u << (32 - n);
    const u32 inv = ~m;
    // For n = 22, inv is 0x3ff: 4 blocks with h = 0xff. For n = 26, inv is 0x3f: one block with h
    // = 0x3f.
    return {.blocks = (inv >> 8) + 1, .h = inv & 0xffu, .base = m & adr};
}

// k must stay below r.blocks: the base is zero in those bits, so the OR acts as an addition.
void fing_block_eva(const fing_range_t &r, u32 k, u32 *first, u32 *last)
{
    *first = r.base | (k << 8);
    *last = *first | r.h;
}

u8 fing_retry_eva(u32 n) { return n >= 24 ? 10 : n >= 16 ? 3 : 2; }

int fing_mac_ok(const char *text)
{
    if (!text) return 0;
    // The terminator is no hexadecimal digit, so a short text ends the loop before anything past
    // it is read.
    for (u32 i = 0; i < 12; i++)
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return 0;
    return text[12] == 0;
}

void fing_mac_colon(const char *mac12, char *out)
{
    u32 o = 0;
    for (u32 i = 0; i < 12; i++) {
        // A colon precedes each even index but 0: 12 digits, 5 colons and the terminator fill 18
        // bytes.
        if (i && !(i & 1)) out[o++] = ':';
        out[o++] = static_cast<char>(tolower(static_cast<unsigned char>(mac12[i])));
    }
    out[o] = 0;
}

int fing_arp_find(const std::string &list, const char *mac_colon, char *ip, u32 ip_size)
{
    if (!mac_colon || !mac_colon[0] || !ip || ip_size < 16) return 0;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        const std::string line = list.substr(at, std::min<size_t>(end - at, 256));
        // Advanced before the checks, so that each continue moves on to the next line.
        at = end + 1;
        const size_t m = line.find(mac_colon);
        if (m == std::string::npos) continue;
        // the MAC must stand alone, not as part of a longer word
        const size_t ml = strlen(mac_colon);
        if ((m > 0 && isxdigit(static_cast<unsigned char>(line[m - 1]))) ||
            (m + ml < line.size() && (isxdigit(static_cast<unsigned char>(line[m + ml])) || line[m + ml] == ':')))
            continue;
        const size_t o = line.find('(');
        // The first line with a standalone match decides: if its address is malformed, the search
        // ends without trying later lines.
        if (o == std::string::npos) return 0;
        const size_t c = line.find(')', o + 1);
        if (c == std::string::npos) return 0;
        const size_t n = c - o - 1;
        if (n < 1 || n > 15) return 0;
        for (size_t i = o + 1; i < c; i++)
            if (!isdigit(static_cast<unsigned char>(line[i])) && line[i] != '.') return 0;
        memcpy(ip, line.data() + o + 1, n);
        ip[n] = 0;
        return 1;
    }
    return 0;
}
