// util_crt.cpp: the panel character set: one table from panel byte to code point, the reverse
// table built from it at compile time, and the conversions to and from UCS-2, UTF-8 and the
// radio keypads' display set.
#include <cstdint>
#include <cstring>
#include "runtime/log.h"
#include "runtime/util.h"

// Panel byte -> code point; U+FFFD for bytes the set does not define.
extern constexpr u16 crt_to_unicode_custom_tbl[256] = {
    0x0000, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,    // 0x00
    0xFFFD, 0x0009, 0x000A, 0xFFFD, 0xFFFD, 0x000D, 0xFFFD, 0xFFFD,    // 0x08
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,    // 0x10
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,    // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,    // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,    // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,    // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,    // 0x38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,    // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,    // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,    // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,    // 0x58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,    // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,    // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,    // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0xFFFD,    // 0x78
    0x0130, 0x011E, 0x015E, 0x0104, 0x0106, 0x0118, 0x0141, 0x0143,    // 0x80
    0x015A, 0x0179, 0x017B, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,    // 0x88
    0x0131, 0x011F, 0x015F, 0x0105, 0x0107, 0x0119, 0x0142, 0x0144,    // 0x90
    0x015B, 0x017A, 0x017C, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,    // 0x98
    0xFFFD, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,    // 0xA0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0xFFFD, 0x00AE, 0x00AF,    // 0xA8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,    // 0xB0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,    // 0xB8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,    // 0xC0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,    // 0xC8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,    // 0xD0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,    // 0xD8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,    // 0xE0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,    // 0xE8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,    // 0xF0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,    // 0xF8
};

// Code point -> panel byte, one entry per code point below UNICODE_LOW_NUM: the set's 215 code
// points other than U+FFFD all lie there; every other entry, and every code point above, is
// UTIL_PNL_CRT_UNKNOWN, as is U+FFFD itself.
static constexpr u32 UNICODE_LOW_NUM = 0x180;
struct unicode_rev_tbl_t {
    u8 crt[UNICODE_LOW_NUM];
    u32 num;                                    // code points of the set (checked below)
    constexpr unicode_rev_tbl_t() : crt(), num(0)
    {
        for (u32 c = 0; c < UNICODE_LOW_NUM; c++) crt[c] = UTIL_PNL_CRT_UNKNOWN;
        bool seen[UNICODE_LOW_NUM] = {};
        for (u32 b = 0; b < 256; b++) {
            u32 code = crt_to_unicode_custom_tbl[b];
            if (code == 0xFFFD) continue;
            if (code >= UNICODE_LOW_NUM || seen[code]) return;  // beyond the table, or given by two bytes
            seen[code] = true;
            crt[code] = static_cast<u8>(b);
            num++;
        }
    }
};
static constexpr unicode_rev_tbl_t unicode_rev_tbl;
static_assert(unicode_rev_tbl.num == 215, "the set must give 215 distinct code points below U+0180");

static u8 crt_of(u32 code)
{
    u8 b = code < UNICODE_LOW_NUM ? unicode_rev_tbl.crt[code] : UTIL_PNL_CRT_UNKNOWN;
    if (b == UTIL_PNL_CRT_UNKNOWN) [[unlikely]]
        my_printf("util_pnl_unicode_to_crt_eva -> WARNING: Unsupported character found!\n");
    return b;
}

// Bytes from 0x80 up for a radio keypad's display.
static const u8 lat1_to_kpad_crt_tbl[128] = {
    'I', 'G', 'S', 'A', 'C', 'E', 'L', 'N', 'O', 'S', 'Z', 'Z', ' ', ' ', ' ', ' ',    // 0x80
    'i', 'g', 's', 'a', 'c', 'e', 'l', 'n', 'o', 's', 'z', 'z', ' ', ' ', ' ', ' ',    // 0x90
    ' ', ' ', 'c', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',    // 0xA0
    ' ', ' ', ' ', ' ', '\'', 'u', ' ', ' ', ',', ' ', ' ', ' ', ' ', ' ', ' ', ' ',    // 0xB0
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',    // 0xC0
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 'x', 'O', 'U', 'U', 'U', 'U', 'Y', 'p', 0xDF,    // 0xD0
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,    // 0xE0
    'd', 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, ' ', 'o', 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 'P', 0xFF,    // 0xF0
};

u8 util_pnl_unicode_to_crt_eva(u32 code) { return crt_of(code); }

int util_pnl_str_to_ucs2(void *buf, u32 buf_max, u32 *out_len, const char *text)
{
    if (buf == nullptr || text == nullptr) return 0;
    u8 *o = static_cast<u8 *>(buf);
    u32 n = 0;
    for (const char *p = text; *p; p++, n += 2) {
        if (n + 2 > buf_max) return 0;
        u16 code = crt_to_unicode_custom_tbl[static_cast<u8>(*p)];
        memcpy(o + n, &code, 2);                // processor byte order
    }
    if (out_len) *out_len = n;
    return 1;
}

int util_pnl_ucs2_to_str(char *buf, u32 buf_max, const void *ucs2, u32 byte_len)
{
    if (buf == nullptr || (ucs2 == nullptr && byte_len != 0)) return 0;
    if (byte_len % 2 != 0 || byte_len / 2 >= buf_max) return 0;
    const u8 *in = static_cast<const u8 *>(ucs2);
    u32 units = byte_len / 2, o = 0;
    for (u32 i = 0; i < units; i++) {
        u16 code, next = 0;
        memcpy(&code, in + 2 * i, 2);
        if (i + 1 < units) memcpy(&next, in + 2 * i + 2, 2);
        if (code >= 0xD800 && code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            i++;                                // a pair is one character beyond the set
            code = 0xFFFD;
        }
        buf[o++] = static_cast<char>(crt_of(code));
    }
    buf[o] = '\0';
    return 1;
}

int util_pnl_str_to_utf8(char *buf, u32 buf_max, u32 *out_len, const char *text)
{
    if (buf == nullptr || text == nullptr) return 0;
    u32 o = 0;
    for (const char *p = text; *p; p++) {
        u32 code = crt_to_unicode_custom_tbl[static_cast<u8>(*p)];
        u8 seq[3];
        u32 n;
        if (code < 0x80) {
            seq[0] = static_cast<u8>(code);
            n = 1;
        } else if (code < 0x800) {
            seq[0] = static_cast<u8>(0xC0 | code >> 6);
            seq[1] = static_cast<u8>(0x80 | (code & 0x3F));
            n = 2;
        } else {
            seq[0] = static_cast<u8>(0xE0 | code >> 12);
            seq[1] = static_cast<u8>(0x80 | (code >> 6 & 0x3F));
            seq[2] = static_cast<u8>(0x80 | (code & 0x3F));
            n = 3;
        }
        if (o + n > buf_max) return 0;
        memcpy(buf + o, seq, n);
        o += n;
    }
    if (out_len) *out_len = o;
    return 1;
}

// Continuation byte ranges of a UTF-8 sequence (RFC 3629): no overlong forms, no surrogates,
// nothing above U+10FFFF.
static bool utf8_cont_ok(u8 b, u8 lo = 0x80, u8 hi = 0xBF)
{
    return b >= lo && b <= hi;
}

// ASCII bytes that are themselves in the set: printable ones, tab, line feed, return and NUL.
struct crt_same_tbl_t {
    bool same[128];
    constexpr crt_same_tbl_t() : same()
    {
        for (u32 c = 0; c < 128; c++) same[c] = unicode_rev_tbl.crt[c] == c && c != UTIL_PNL_CRT_UNKNOWN;
    }
};
static constexpr crt_same_tbl_t crt_same_tbl;

// Word-wide test for the usual run: every byte printable ASCII (0x20..0x7E).
using crt_word_t = uintptr_t;
static constexpr crt_word_t CRT_ONES = ~crt_word_t(0) / 255, CRT_HIGH = CRT_ONES * 0x80;
static bool crt_word_printable(const u8 *p)
{
    crt_word_t x;
    memcpy(&x, p, sizeof(x));
    const crt_word_t below = (x - CRT_ONES * 0x20) & ~x & CRT_HIGH;       // a byte below 0x20
    const crt_word_t above = ((x + CRT_ONES * (127 - 0x7E)) | x) & CRT_HIGH; // a byte above 0x7E
    return !(below | above);
}

// The end of the run from i on (before stop) of ASCII bytes that stay as they are.
static u32 crt_same_run(const u8 *in, u32 i, u32 stop)
{
    for (;;) {
        while (stop - i >= sizeof(crt_word_t) && crt_word_printable(in + i)) i += sizeof(crt_word_t);
        const u32 lim = stop - i < sizeof(crt_word_t) ? stop : i + static_cast<u32>(sizeof(crt_word_t));
        while (i < lim && in[i] < 0x80 && crt_same_tbl.same[in[i]]) i++;
        if (i < lim || i >= stop) return i;
    }
}

int util_pnl_utf8_to_str(char *buf, u32 buf_max, const char *utf8, u32 byte_len)
{
    if (buf == nullptr || utf8 == nullptr) return 0;
    const u8 *in = reinterpret_cast<const u8 *>(utf8);
    u32 o = 0;
    for (u32 i = 0; i < byte_len;) {
        u8 lead = in[i];
        if (lead < 0x80) {
            const u32 fit = buf_max > o + 1 ? buf_max - 1 - o : 0;  // characters that leave the terminator room
            if (fit == 0) return 0;
            if (!crt_same_tbl.same[lead]) {
                buf[o++] = static_cast<char>(crt_of(lead));
                i++;
                continue;
            }
            // a run of ASCII that stays as it is, the usual text: moved whole (in place: left)
            const u32 s = i;
            i = crt_same_run(in, i, byte_len - i < fit ? byte_len : i + fit);
            if (reinterpret_cast<const u8 *>(buf) + o != in + s) memmove(buf + o, in + s, i - s);
            o += i - s;
            continue;
        }
        u32 code, n;
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (i + 1 >= byte_len || !utf8_cont_ok(in[i + 1])) return 0;
            code = (lead & 0x1Fu) << 6 | (in[i + 1] & 0x3Fu);
            n = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            u8 lo = lead == 0xE0 ? 0xA0 : 0x80, hi = lead == 0xED ? 0x9F : 0xBF;
            if (i + 2 >= byte_len || !utf8_cont_ok(in[i + 1], lo, hi) || !utf8_cont_ok(in[i + 2]))
                return 0;
            code = (lead & 0x0Fu) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu);
            n = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            u8 lo = lead == 0xF0 ? 0x90 : 0x80, hi = lead == 0xF4 ? 0x8F : 0xBF;
            if (i + 3 >= byte_len || !utf8_cont_ok(in[i + 1], lo, hi) || !utf8_cont_ok(in[i + 2]) ||
                !utf8_cont_ok(in[i + 3]))
                return 0;
            code = 0xFFFD;                      // beyond the set
            n = 4;
        } else {
            return 0;
        }
        if (o + 2 > buf_max) return 0;          // this character and the terminator
        buf[o++] = static_cast<char>(crt_of(code));
        i += n;
    }
    if (buf_max == 0) return 0;
    buf[o] = '\0';
    return 1;
}

int util_pnl_lat1_to_kpad(char *buf, u32 len)
{
    for (u32 i = 0; buf != nullptr && i < len; i++) {
        u8 c = static_cast<u8>(buf[i]);
        if (c == '&') buf[i] = ' ';
        else if (c >= 0x80) buf[i] = static_cast<char>(lat1_to_kpad_crt_tbl[c - 0x80]);
    }
    return 1;
}
