// util_num.cpp: digits and numbers, big-endian bytes, DTMF codes, bit tables, calendar seconds,
// CRCs and the IPv4 text check.
#include <climits>
#include <cstdlib>
#include <cstring>
#include "runtime/util.h"

// Converts numbers, dates and checksums in buffers that belong to the caller; the static tables
// are read-only and no state is kept between calls. Texts written here get no terminator, so
// callers size the buffer and end the text themselves. The wrappers add only a limit or a format:
// util_itoa runs through util_ui_to_adecstr_par and util_atoi through util_atol. The two calendar
// conversions share the month table and the plain year % 4 leap rule, which holds from 1970 to
// 2069 because 2000 was a leap year.
static const char util_hex_chr_tbl[] = "0123456789ABCDEF";

void util_ui_to_ahexstr(char *buf, u32 value, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        u32 shift = 4 * (n - 1 - i);
        // With n above 8 the first places would need a shift of 32 or more, which is undefined for
        // u32, so they get "0". 0x1A with n 4 gives "001A".
        buf[i] = util_hex_chr_tbl[shift < 32 ? (value >> shift) & 0xf : 0];
    }
}

u32 util_ui_to_ahexstr_par(char *buf, u32 buf_max, u32 value, u32 min_digits)
{
    // Value 0 has no significant digits, so it needs min_digits of at least 1 to show a "0"; with
    // 0 nothing is written and 0 is returned.
    u32 sig = 0;
    for (u32 v = value; v != 0; v >>= 4) sig++;
    u32 n = sig > min_digits ? sig : min_digits;
    if (n > buf_max) n = buf_max;            // the low digits when cut
    util_ui_to_ahexstr(buf, value, n);
    return n;
}

u32 util_ui_to_adecstr(char *buf, u32 value)
{
    u32 n = 1;
    for (u32 v = value; v >= 10; v /= 10) n++;
    for (u32 i = n; i-- > 0; value /= 10) buf[i] = static_cast<char>('0' + value % 10);
    return n;
}

// Digits are filled from the right, so a value too long for the width loses its high digits: 1234
// in width 3 gives "234".
void util_ui_to_adecstr_par(char *buf, u32 value, u32 width)
{
    u32 w = width & 0x7f;
    for (u32 i = w; i-- > 0; value /= 10) buf[i] = static_cast<char>('0' + value % 10);
    // Stopping before the last place keeps one digit for value 0: width 0x83 gives two blanks and
    // "0".
    if (width & 0x80)
        for (u32 i = 0; i + 1 < w && buf[i] == '0'; i++) buf[i] = ' ';
}

void util_itoa(char *buf, u32 value, u32 width, u32 blank_flg)
{
    // The width is cut to 7 bits so that only blank_flg decides about blanks.
    util_ui_to_adecstr_par(buf, value, (width & 0x7f) | (blank_flg ? 0x80 : 0));
}

u32 util_num_digit_get(u32 value)
{
    if (value < 10) return 1;
    if (value < 100) return 2;
    if (value < 1000) return 3;
    if (value < 10000) return 4;
    return 5;
}

u32 util_adecstr_to_ui_deprecated(const char *text, u32 n)
{
    u32 v = 0;
    if (text == nullptr) return 0;
    for (u32 i = 0; i < n && text[i] != '\0'; i++)
        v = v * 10 + static_cast<u32>(static_cast<u8>(text[i])) - '0';
    return v;
}

u32 util_adecstr_to_ui(const char *text, u32 n)
{
    u32 v = 0;
    if (text == nullptr) return 0;
    // Skipped characters do not end the number: "1a2" gives 12. Values beyond 32 bits wrap.
    for (u32 i = 0; i < n && text[i] != '\0'; i++)
        if (text[i] >= '0' && text[i] <= '9') v = v * 10 + static_cast<u32>(text[i] - '0');
    return v;
}

u32 util_adecstr_exact_to_ui(const char *text)
{
    // Nine digits reach at most 999999999, which fits in u32, so the sum below cannot wrap. The
    // text "0" also gives 0, so the result alone does not tell it from a refused text.
    if (text == nullptr || text[0] == '\0' || strnlen(text, 10) > 9) return 0;
    u32 v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + static_cast<u32>(*p - '0');
    }
    return v;
}

u32 util_ahexstr_to_ui(const char *text, u32 n)
{
    u32 v = 0;
    if (text == nullptr) return 0;
    for (u32 i = 0; i < n && text[i] != '\0'; i++) {
        char c = text[i];
        u32 d = 0;
        if (c >= '0' && c <= '9') d = static_cast<u32>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<u32>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<u32>(c - 'A' + 10);
        // A character that is no hex digit still takes a place as 0, so "1G2" gives 0x102. Beyond
        // eight characters the first ones are shifted out.
        v = v << 4 | d;
    }
    return v;
}

long util_atol(const char *text)
{
    return text == nullptr ? 0 : strtol(text, nullptr, 10);
}

int util_atoi(const char *text)
{
    long v = util_atol(text);
    // Where long is wider than int, a plain cast would cut high bits; the value is held at the
    // limits instead.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

u32 util_ui_to_bcdui(u32 value)
{
    u32 bcd = 0;
    // Each decimal digit takes four bits, so only the low eight digits fit and higher ones are
    // dropped.
    for (u32 shift = 0; value != 0 && shift < 32; shift += 4, value /= 10) bcd |= (value % 10) << shift;
    return bcd;
}

int util_ui_to_bstr(u8 *buf, u32 value, u32 n)
{
    if (n > 4) return 0;
    for (u32 i = 0; i < n; i++) buf[i] = static_cast<u8>(value >> (8 * (n - 1 - i)));
    return 1;
}

int util_bstr_to_ui(u32 *value, const u8 *bytes, u32 n)
{
    // Refused before anything is stored, so *value keeps its old content; n 0 succeeds and stores
    // 0.
    if (n > 4) return 0;
    u32 v = 0;
    for (u32 i = 0; i < n; i++) v = v << 8 | bytes[i];
    *value = v;
    return 1;
}

char util_dtmf_to_asc(u8 code)
{
    if (code <= 9) return static_cast<char>('0' + code);
    if (code == 14) return '*';
    if (code == 15) return '#';
    return 0;
}

u8 util_asc_to_dtmf(char c)
{
    if (c >= '0' && c <= '9') return static_cast<u8>(c - '0');
    if (c == '*') return 14;
    if (c == '#') return 15;
    return 0xFF;
}

u32 util_bit_tbl_tst(const u8 *bytes, u32 n)
{
    return (bytes[n / 8] >> (n % 8)) & 1;
}

void util_bit_tbl_read(const u8 *bytes, u32 n, u8 *bit)
{
    *bit = static_cast<u8>(util_bit_tbl_tst(bytes, n));
}

void util_bit_tbl_write(u8 *bytes, u32 n, u32 flag)
{
    u8 m = static_cast<u8>(1u << (n % 8));
    if (flag) bytes[n / 8] |= m;
    else bytes[n / 8] &= static_cast<u8>(~m);
}

int util_bit_tbl_cnt_eva(u16 *count, const u8 *bytes, u32 len)
{
    // Counted in 32 bits, then stored as 16: from 8192 bytes on, a table of all ones no longer
    // fits in *count.
    u32 c = 0;
    for (u32 i = 0; i < len; i++) c += static_cast<u32>(__builtin_popcount(bytes[i]));
    *count = static_cast<u16>(c);
    return 1;
}

// ---- calendar seconds ----
static const u16 util_mon_day_tbl[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
static constexpr u32 UTIL_SEC_DAY = 86400;
static constexpr u32 UTIL_SEC_1972 = 730 * UTIL_SEC_DAY;        // 1 January 1972

static u32 util_mon_day_get(u32 mon0, u32 leap)                 // days before month mon0
{
    // The table is for a common year; the leap day counts only from March (mon0 2) on.
    return util_mon_day_tbl[mon0] + (leap && mon0 > 1 ? 1 : 0);
}

u32 util_time_to_sec(u32 hour, u32 min, u32 sec)
{
    return hour * 3600 + min * 60 + sec;
}

void util_sec_to_time(u8 *hour, u8 *min, u8 *sec, u32 seconds)
{
    *hour = static_cast<u8>(seconds / 3600);
    *min = static_cast<u8>(seconds % 3600 / 60);
    *sec = static_cast<u8>(seconds % 60);
}

u32 util_sec_from(u32 mday0, u32 mon0, u32 year2, u32 hour, u32 min, u32 sec)
{
    if (mon0 > 11) return 0;
    u32 year = year2 < 70 ? 2000 + year2 : 1900 + year2;
    // Counts multiples of 4 before this year: 1973 gives 493 - 492 = 1, for 1972. The current
    // year's own leap day comes from util_mon_day_get.
    u32 leap_days = (year - 1) / 4 - 1969 / 4;                  // leap years 1970 .. year - 1
    // 1 March 2000 (mday0 0, mon0 2, year2 0) gives 0 + 60 + 10950 + 7 = 11017 days.
    u32 days = mday0 + util_mon_day_get(mon0, year % 4 == 0) + 365 * (year - 1970) + leap_days;
    return days * UTIL_SEC_DAY + util_time_to_sec(hour, min, sec);
}

void util_sec_to(u32 seconds, u8 *mday0, u8 *mon0, u8 *year2, u8 *hour, u8 *min, u8 *sec)
{
    // Counting from 1972 makes each 1461-day cycle begin with its leap year, and the clamp keeps
    // the subtraction below from wrapping.
    if (seconds < UTIL_SEC_1972) seconds = UTIL_SEC_1972;
    u32 days = (seconds - UTIL_SEC_1972) / UTIL_SEC_DAY;
    u32 rest = seconds % UTIL_SEC_DAY;
    u32 year = 1972 + 4 * (days / 1461);                        // four-year cycles, leap year first
    days %= 1461;
    // The first year of a cycle has 366 days: day 365 is still its 31 December, and day 366 is 1
    // January of the next year.
    if (days >= 366) {
        days -= 366;
        year++;
        while (days >= 365) { days -= 365; year++; }
    }
    u32 leap = year % 4 == 0;
    // Finds the last month that starts on or before the day. Day 59 of a leap year lies between 31
    // and 60, so m is 1 and mday0 28: 29 February.
    u32 m = 0;
    while (m < 11 && days >= util_mon_day_get(m + 1, leap)) m++;
    *mday0 = static_cast<u8>(days - util_mon_day_get(m, leap));
    *mon0 = static_cast<u8>(m);
    *year2 = static_cast<u8>(year % 100);
    util_sec_to_time(hour, min, sec, rest);
}

int util_rtc_date_valid_chk(u32 mday0, u32 mon0, u32 year)
{
    if (mday0 > 30 || mon0 > 11) return 0;
    // Zero-based day 30 is the 31st, which April, June, September and November lack.
    if (mday0 == 30 && (mon0 == 3 || mon0 == 5 || mon0 == 8 || mon0 == 10)) return 0;
    if (mon0 == 1 && mday0 > (year % 4 == 0 ? 28u : 27u)) return 0;
    return 1;
}

int util_rtc_time_valid_chk(u32 hour, u32 min, u32 sec)
{
    return hour <= 23 && min < 60 && sec < 60;
}

// ---- CRCs ----
u8 util_crc_7_eva(const u8 *data, u32 len, u8 crc)
{
    // Keeping the 7-bit CRC in the upper bits lets data bytes be XORed in directly; the polynomial
    // 0x09 is shifted to match. From 0, the bytes 40 00 00 00 00 give 0x4A.
    u8 c = static_cast<u8>(crc << 1);                           // the 7 bits at the top
    for (u32 i = 0; i < len; i++) {
        c ^= data[i];
        for (int b = 0; b < 8; b++) c = static_cast<u8>(c & 0x80 ? (c << 1) ^ (0x09 << 1) : c << 1);
    }
    return static_cast<u8>(c >> 1);
}

// Works from the low bit up, so a result can be passed back in as crc to continue over the next
// block. "123456789" from 0 gives 0xBB3D.
u16 util_crc_16_rev_eva(const u8 *data, u32 len, u16 crc)
{
    for (u32 i = 0; i < len; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++) crc = static_cast<u16>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

int util_tcp_ip_adr_valid_chk(const char *text, u32 len, u32 zeros_ok)
{
    if (text == nullptr) return 0;
    u32 dots = 0, digits = 0, part = 0;
    char first = 0;
    for (u32 i = 0; i <= len; i++) {
        // The added dot runs the last part through the same checks as the others; it is not
        // counted in dots.
        char c = i < len ? text[i] : '.';                       // the end closes the last part
        if (c >= '0' && c <= '9') {
            if (++digits > 3) return 0;
            if (digits == 1) first = c;
            part = part * 10 + static_cast<u32>(c - '0');
        } else if (c == '.') {
            if (digits == 0 || part > 255) return 0;
            // A single "0" passes, while "01" needs zeros_ok.
            if (!zeros_ok && first == '0' && digits > 1) return 0;
            if (i < len && ++dots > 3) return 0;
            digits = 0;
            part = 0;
        } else {
            return 0;
        }
    }
    return dots == 3;
}
