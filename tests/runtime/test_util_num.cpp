// Digits, numbers, bytes, bit tables, calendar seconds, CRCs and the IPv4 text check.
#include <ctime>
#include <string>
#include <gtest/gtest.h>
#include "runtime/util.h"

// Pins the results of the numeric helpers against fixed tables, the C library's gmtime_r and the
// CRC check values. Most tests walk a table of inputs with their expected outputs, and conversions
// that have an inverse are fed back through it. Helpers that write text without a terminator get a
// buffer filled with '#', so the first '#' after the text proves where writing stopped. The tests
// share no state and can run in any order.
TEST(util_num, hex_digits)
{
    char buf[16] = {};
    util_ui_to_ahexstr(buf, 0xBEEF1A, 4);
    EXPECT_EQ(std::string(buf, 4), "EF1A");
    util_ui_to_ahexstr(buf, 0x1A, 10);               // more digits than a u32 has: leading zeros
    EXPECT_EQ(std::string(buf, 10), "000000001A");

    // The maximum wins over the minimum: {0, 0x1A, 4} asks for four digits but has no room, so
    // nothing is written. The minimum pads with zeros, and a value of 0 has no digits of its own,
    // so it needs a minimum of 1 to show as "0".
    static const struct { u32 buf_max, value, min; const char *out; } cases[] = {
        {8, 0x1A, 4, "001A"},
        {8, 0x1A, 0, "1A"},
        {8, 0, 0, ""},                               // nothing written
        {8, 0, 1, "0"},
        {0, 0x1A, 4, ""},
        {2, 0x12345, 0, "45"},                       // cut: the low digits
        {8, 0xFFFFFFFF, 0, "FFFFFFFF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        char b[16];
        memset(b, '#', sizeof b);
        u32 n = util_ui_to_ahexstr_par(b, c.buf_max, c.value, c.min);
        EXPECT_EQ(std::string(b, n), c.out);
        EXPECT_EQ(b[n], '#');                        // no terminator, nothing beyond
    }
    EXPECT_EQ(util_ahexstr_to_ui("1aF0", 4), 0x1AF0u);
    EXPECT_EQ(util_ahexstr_to_ui("DEADBEEF", 8), 0xDEADBEEFu);
    EXPECT_EQ(util_ahexstr_to_ui("1aF0", 0), 0u);
    EXPECT_EQ(util_ahexstr_to_ui("12", 8), 0x12u);   // stops at the terminator
}

TEST(util_num, decimal_digits)
{
    char buf[16];
    static const struct { u32 value; const char *out; } dec[] = {
        {0, "0"}, {7, "7"}, {10, "10"}, {4294967295u, "4294967295"}};
    for (const auto &c : dec) {
        u32 n = util_ui_to_adecstr(buf, c.value);
        EXPECT_EQ(std::string(buf, n), c.out);
    }
    // The low bits of the width are the number of characters and 0x80 asks for blanks in place of
    // leading zeros: {5, 4} gives "0005", {7, 0x83} gives "  7". Digits that do not fit are cut
    // from the left, so 1234 in three places is "234".
    static const struct { u32 value, width; const char *out; } par[] = {
        {7, 0x83, "  7"}, {0, 0x83, "  0"}, {1234, 3, "234"}, {5, 4, "0005"},
        {1005, 0x84, "1005"}, {1005, 0x86, "  1005"}, {0, 0x80, ""},
    };
    for (const auto &c : par) {
        SCOPED_TRACE(c.out);
        memset(buf, '#', sizeof buf);
        util_ui_to_adecstr_par(buf, c.value, c.width);
        EXPECT_EQ(std::string(buf, strlen(c.out)), c.out);
        // The byte after the text keeps its '#', so the number is written without a terminator.
        EXPECT_EQ(buf[strlen(c.out)], '#');
    }
    util_itoa(buf, 42, 5, 1);
    EXPECT_EQ(std::string(buf, 5), "   42");
    util_itoa(buf, 42, 5, 0);
    EXPECT_EQ(std::string(buf, 5), "00042");

    // The digit count stops at 5: 4000000000 has ten digits and still gives 5.
    static const u32 digits[][2] = {{0, 1}, {9, 1}, {10, 2}, {999, 3}, {9999, 4}, {10000, 5}, {4000000000u, 5}};
    for (const auto &d : digits) EXPECT_EQ(util_num_digit_get(d[0]), d[1]) << d[0];

    EXPECT_EQ(util_adecstr_to_ui("12a3", 4), 123u);            // non-digits skipped
    EXPECT_EQ(util_adecstr_to_ui("123456", 3), 123u);
    EXPECT_EQ(util_adecstr_to_ui(nullptr, 3), 0u);
    // the exact form: 1 to 9 digits and nothing else, else 0
    static const struct { const char *text; u32 v; } exact[] = {
        {"0", 0}, {"7", 7}, {"123456789", 123456789}, {"0042", 42}, {"1234567890", 0}, {"12a3", 0}, {" 12", 0},
        {"-1", 0}, {"", 0}, {nullptr, 0},
    };
    for (const auto &c : exact) EXPECT_EQ(util_adecstr_exact_to_ui(c.text), c.v) << (c.text ? c.text : "null");
    EXPECT_EQ(util_adecstr_to_ui_deprecated("4294967295", 10), 4294967295u);
    // The first digit gives 1, then 1 * 10 + (':' - '0') = 10 + 10 = 20.
    EXPECT_EQ(util_adecstr_to_ui_deprecated("1:", 2), 20u);    // no digit check: ':' is 10
    EXPECT_EQ(util_adecstr_to_ui_deprecated(nullptr, 2), 0u);
    EXPECT_EQ(util_atol("-42x"), -42);
    EXPECT_EQ(util_atoi("  17"), 17);
    EXPECT_EQ(util_atoi("abc"), 0);
    EXPECT_EQ(util_atoi(nullptr), 0);
    EXPECT_EQ(util_ui_to_bcdui(1234), 0x1234u);
    EXPECT_EQ(util_ui_to_bcdui(0), 0u);
    // One decimal digit takes four bits, so eight digits fill the u32 and 99999999 is the largest
    // number that fits.
    EXPECT_EQ(util_ui_to_bcdui(99999999), 0x99999999u);
}

TEST(util_num, big_endian_bytes_and_dtmf)
{
    u8 b[4] = {};
    EXPECT_EQ(util_ui_to_bstr(b, 0x11223344, 4), 1);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[3], 0x44);
    EXPECT_EQ(util_ui_to_bstr(b, 0xAABB, 2), 1);
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[1], 0xBB);
    // A u32 has four bytes, so a count of 5 is refused with 0.
    EXPECT_EQ(util_ui_to_bstr(b, 1, 5), 0);
    u32 v = 99;
    const u8 in[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(util_bstr_to_ui(&v, in, 4), 1);
    EXPECT_EQ(v, 0xDEADBEEFu);
    // Three bytes end up in the low part of the number: DE AD BE becomes 0x00DEADBE.
    EXPECT_EQ(util_bstr_to_ui(&v, in, 3), 1);
    EXPECT_EQ(v, 0xDEADBEu);
    // Zero bytes count as success and set the value to 0, replacing the one read before.
    EXPECT_EQ(util_bstr_to_ui(&v, in, 0), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(util_bstr_to_ui(&v, in, 5), 0);

    const char *keys = "0123456789*#";
    // The round trip alone would also pass with two codes swapped in both directions, so the codes
    // of '*' and '#' are checked by number below.
    for (const char *k = keys; *k; k++) {
        u8 code = util_asc_to_dtmf(*k);
        EXPECT_EQ(util_dtmf_to_asc(code), *k);
    }
    EXPECT_EQ(util_asc_to_dtmf('*'), 14);
    EXPECT_EQ(util_asc_to_dtmf('#'), 15);
    // The two directions report failure differently: 0xFF for a character without a code, 0 for a
    // code without a character.
    EXPECT_EQ(util_asc_to_dtmf('A'), 0xFF);
    EXPECT_EQ(util_dtmf_to_asc(12), 0);
}

TEST(util_num, bit_table)
{
    u8 t[5] = {};
    // Bit n is in byte n / 8 at position n % 8, counted from the lowest bit: 9 is byte 1, value
    // 0x02, and 39 is byte 4, value 0x80.
    util_bit_tbl_write(t, 0, 1);
    util_bit_tbl_write(t, 9, 1);
    util_bit_tbl_write(t, 39, 1);
    EXPECT_EQ(t[0], 0x01);
    EXPECT_EQ(t[1], 0x02);
    EXPECT_EQ(t[4], 0x80);
    u8 bit = 0;
    util_bit_tbl_read(t, 9, &bit);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(util_bit_tbl_tst(t, 8), 0u);
    u16 cnt = 0;
    // The size is given in bytes: 5 covers bits 0 to 39 and so all three set bits.
    EXPECT_EQ(util_bit_tbl_cnt_eva(&cnt, t, 5), 1);
    EXPECT_EQ(cnt, 3);
    util_bit_tbl_write(t, 9, 0);
    EXPECT_EQ(t[1], 0);
}

// Calendar seconds from Python's calendar.timegm.
TEST(util_num, calendar_seconds_against_timegm)
{
    // Day and month count from 0 and the year has two digits: 72 to 99 are 1972 to 1999, 0 to 69
    // are 2000 to 2069. So {28, 1, 24} is 29 February 2024.
    static const struct { u8 mday0, mon0, year2, hour, min, sec; u32 ts; } cases[] = {
        {28, 1, 24, 0, 0, 0, 1709164800u},         // 29 February 2024
        {0, 0, 72, 0, 0, 0, 63072000u},
        {30, 11, 99, 23, 59, 59, 946684799u},
        {0, 0, 0, 0, 0, 0, 946684800u},            // 2000 is a leap year
        {28, 1, 0, 12, 0, 0, 951825600u},
        {0, 2, 0, 0, 0, 0, 951868800u},
        {30, 11, 69, 23, 59, 59, 3155759999u},     // the last second covered
        {25, 6, 24, 11, 8, 40, 1721992120u},
        {14, 5, 38, 1, 2, 3, 2160176523u},         // beyond 2038
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ts);
        EXPECT_EQ(util_sec_from(c.mday0, c.mon0, c.year2, c.hour, c.min, c.sec), c.ts);
        u8 d, m, y, h, mi, s;
        util_sec_to(c.ts, &d, &m, &y, &h, &mi, &s);
        EXPECT_EQ(d, c.mday0);
        EXPECT_EQ(m, c.mon0);
        EXPECT_EQ(y, c.year2);
        EXPECT_EQ(h, c.hour);
        EXPECT_EQ(mi, c.min);
        EXPECT_EQ(s, c.sec);
    }
    // Year 70 is not taken as 2070: the two-digit years end at 69 and the result is 0.
    EXPECT_EQ(util_sec_from(0, 0, 70, 0, 0, 0), 0u);
    EXPECT_EQ(util_sec_from(0, 12, 24, 0, 0, 0), 0u);              // no month 12
    // The values start at 9, so a sum of 0 below proves that all five were written.
    u8 d = 9, m = 9, y = 9, h = 9, mi = 9, s = 9;
    util_sec_to(0, &d, &m, &y, &h, &mi, &s);                       // before 1972: 1 January 1972
    EXPECT_EQ(d + m + h + mi + s, 0);
    EXPECT_EQ(y, 72);
    // One second before the first one covered: still held at 1972.
    util_sec_to(63071999u, &d, &m, &y, &h, &mi, &s);
    EXPECT_EQ(y, 72);
}

// Every day from 1972 to 2069 at a changing time of day, against the C library's gmtime_r.
TEST(util_num, calendar_sweep_against_gmtime)
{
    // The extra 7 seconds move the time of day on at each step, almost three times round the clock
    // over the whole sweep. The end lies above the signed 32-bit range, so the counter must be
    // unsigned.
    for (u32 ts = 63072000u, k = 0; ts < 3155760000u; ts += 86400 + 7, k++) {
        time_t t = static_cast<time_t>(ts);
        struct tm tm;
        gmtime_r(&t, &tm);
        u8 d, m, y, h, mi, s;
        util_sec_to(ts, &d, &m, &y, &h, &mi, &s);
        // gmtime_r counts days from 1 and years from 1900, the helper days from 0 and years within
        // the century: 2024 is 124 there and 24 here.
        ASSERT_EQ(d, tm.tm_mday - 1) << ts;
        ASSERT_EQ(m, tm.tm_mon) << ts;
        ASSERT_EQ(y, tm.tm_year % 100) << ts;
        ASSERT_EQ(h * 3600 + mi * 60 + s, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << ts;
        ASSERT_EQ(util_sec_from(d, m, y, h, mi, s), ts);
    }
}

TEST(util_num, date_and_time_checks)
{
    // Day 30 is the 31st and month 1 is February. The year may have four digits or two, as 2024
    // and 24 show.
    static const struct { u32 mday0, mon0, year; int ok; } dates[] = {
        {30, 0, 2024, 1}, {31, 0, 2024, 0}, {29, 3, 2024, 1}, {30, 3, 2024, 0}, {30, 5, 23, 0},
        {30, 8, 23, 0}, {30, 10, 23, 0}, {30, 11, 23, 1}, {27, 1, 23, 1}, {28, 1, 23, 0},
        {28, 1, 24, 1}, {29, 1, 24, 0}, {0, 12, 24, 0},
    };
    for (const auto &c : dates)
        EXPECT_EQ(util_rtc_date_valid_chk(c.mday0, c.mon0, c.year), c.ok) << c.mday0 << " " << c.mon0;
    EXPECT_EQ(util_rtc_time_valid_chk(23, 59, 59), 1);
    EXPECT_EQ(util_rtc_time_valid_chk(24, 0, 0), 0);
    EXPECT_EQ(util_rtc_time_valid_chk(0, 60, 0), 0);
    EXPECT_EQ(util_rtc_time_valid_chk(0, 0, 60), 0);
    EXPECT_EQ(util_time_to_sec(1, 2, 3), 3723u);
    u8 h, m, s;
    util_sec_to_time(&h, &m, &s, 3723);
    // Packs the three parts into one number: 1 * 10000 + 2 * 100 + 3 = 10203.
    EXPECT_EQ(h * 10000 + m * 100 + s, 10203);
}

// Check values of the CRC catalogue for the text 123456789.
TEST(util_num, crc_check_values)
{
    const u8 *t = reinterpret_cast<const u8 *>("123456789");
    EXPECT_EQ(util_crc_7_eva(t, 9, 0), 0x75);                  // CRC-7/MMC
    EXPECT_EQ(util_crc_16_rev_eva(t, 9, 0), 0xBB3D);           // CRC-16/ARC
    // The same routine gives both 16-bit CRCs; they differ in the start value alone.
    EXPECT_EQ(util_crc_16_rev_eva(t, 9, 0xFFFF), 0x4B37);      // CRC-16/MODBUS
    // continued in two pieces: the same as in one
    EXPECT_EQ(util_crc_16_rev_eva(t + 4, 5, util_crc_16_rev_eva(t, 4, 0)), 0xBB3D);
    // The result of one call is the start value of the next, which lets a caller work through data
    // in pieces. With no data the start value comes back, as the last check shows.
    EXPECT_EQ(util_crc_7_eva(t + 2, 7, util_crc_7_eva(t, 2, 0)), 0x75);
    EXPECT_EQ(util_crc_16_rev_eva(t, 0, 0x1234), 0x1234);
}

TEST(util_num, ipv4_text_check)
{
    // zeros_ok admits leading zeros but no number above 255: "001" passes with it and "1000" does
    // not.
    static const struct { const char *text; u32 zeros_ok; int ok; } cases[] = {
        {"192.168.1.10", 0, 1}, {"0.0.0.0", 0, 1}, {"255.255.255.255", 0, 1},
        {"192.168.001.10", 0, 0}, {"192.168.001.10", 1, 1}, {"192.168.1", 0, 0},
        {"192.168.1.256", 0, 0}, {"1.2.3.4.5", 0, 0}, {"1..3.4", 0, 0}, {"1.2.3.", 0, 0},
        {".1.2.3", 0, 0}, {"1.2.3.4 ", 0, 0}, {"1.2.3.1000", 1, 0}, {"a.b.c.d", 0, 0}, {"", 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(util_tcp_ip_adr_valid_chk(c.text, static_cast<u32>(strlen(c.text)), c.zeros_ok), c.ok)
            << c.text;
    EXPECT_EQ(util_tcp_ip_adr_valid_chk("10.0.0.1garbage", 8, 0), 1);   // only len characters
    EXPECT_EQ(util_tcp_ip_adr_valid_chk(nullptr, 0, 0), 0);
}
