// The panel's text forms: masks, roles, lists, telephone numbers, addresses, versions, serial
// number and UDID. Serial references from Python's base64.b32encode with the alphabet swapped.
#include <set>
#include <string>
#include <gtest/gtest.h>
#include "runtime/util.h"

namespace {
// The hook takes a plain function without a context argument, so the fake finds its answer in
// these two variables. An area_hook object fills them and installs the function, and its end takes
// the hook out again.
u32 area_cnt_fake;
u32 area_cnt_fake_ok;
u32 area_cnt_fake_get(u32 *count)
{
    *count = area_cnt_fake;
    // The count is stored even when the result is 0, so a caller that ignored the result would see
    // areas and fail the test.
    return area_cnt_fake_ok;
}
struct area_hook {                      // installs a fake area count for one test
    area_hook(u32 cnt, u32 ok = 1)
    {
        area_cnt_fake = cnt;
        area_cnt_fake_ok = ok;
        util_pnl_area_cnt_hook_set(area_cnt_fake_get);
    }
    // Takes out whatever hook is installed, not just its own. Two objects alive together would
    // therefore break each other: the end of one leaves the other without a hook.
    ~area_hook() { util_pnl_area_cnt_hook_set(nullptr); }
};
}  // namespace

TEST(util_pnl, area_masks_follow_the_configured_areas)
{
    // Bit 0 is area 1, and the characters run on from '1' in ASCII order: '?' is 63 - 49 = bit 14
    // and 'P' is 80 - 49 = bit 31. Areas beyond the configured count are dropped, so with 4 areas
    // "135" gives 1 | 4 = 5. The full form holds a '-' for a cleared area, the compact form leaves
    // it out.
    static const struct { u32 areas; const char *text; u32 mask; const char *full, *compact; } cases[] = {
        {4, "135", 5, "1-3-", "13"},
        {0, "135", 0, "", ""},
        {1, "1", 1, "1", "1"},
        {1, "12", 1, "1", "1"},
        {31, "1?P", 1u << 14 | 1, "1-------------?----------------", "1?"},
        {32, "P", 1u << 31, "-------------------------------P", "P"},
        {40, "P", 1u << 31, "-------------------------------P", "P"},   // never beyond 32
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        area_hook h(c.areas);
        // The start value of 77 shows that the mask is written even when the result is 0.
        u32 m = 77;
        EXPECT_EQ(util_pnl_area_str_to_msk(&m, c.text), 1);
        EXPECT_EQ(m, c.mask);
        char t[40];
        EXPECT_EQ(util_pnl_msk_to_area_str(t, c.mask, 0), 1);
        EXPECT_STREQ(t, c.full);
        EXPECT_EQ(util_pnl_msk_to_area_str(t, c.mask, 1), 1);
        EXPECT_STREQ(t, c.compact);
    }
    {
        area_hook h(4, 0);                      // count cannot be read: no areas
        char t[40];
        util_pnl_msk_to_area_str(t, 0xF, 0);
        EXPECT_STREQ(t, "");
    }
    // The block above has ended and removed its hook, which is what makes this the case without
    // one.
    char t[40];
    util_pnl_msk_to_area_str(t, 0xF, 0);        // no hook installed
    EXPECT_STREQ(t, "");
    // With 8 areas, '9' and ':' would be areas 9 and 10 and so fall outside the count.
    area_hook h(8);
    u32 m;
    util_pnl_area_str_to_msk(&m, "\x01 0-9:");  // characters below "1" and beyond are ignored
    EXPECT_EQ(m, 0u);
}

TEST(util_pnl, event_camera_and_xml_masks)
{
    char t[300];
    util_pnl_msk_to_eve_str(t, 1);
    EXPECT_STREQ(t, "A-------------------");
    // There are letters for 20 events, A to T; the twelve bits above them are dropped.
    util_pnl_msk_to_eve_str(t, 0xFFFFFFFF);
    EXPECT_STREQ(t, "ABCDEFGHIJKLMNOPQRST");
    u32 m = 0;
    util_pnl_eve_str_to_msk(&m, "A-C-----------------");
    EXPECT_EQ(m, 5u);
    util_pnl_eve_str_to_msk(&m, "BA------------------");     // a letter out of place counts not
    EXPECT_EQ(m, 0u);
    util_pnl_eve_str_to_msk(&m, "AB");                       // short text: read to its end
    EXPECT_EQ(m, 3u);

    util_pnl_msk_to_tvcc_str(t, 0x5);
    EXPECT_STREQ(t, "1-3-");
    util_pnl_tvcc_str_to_msk(&m, "-2-4");
    EXPECT_EQ(m, 0xAu);

    // Bit 0 comes first: 0x205 has bits 0, 2 and 9, so the ones stand at positions 0, 2 and 9 of
    // the ten.
    EXPECT_EQ(util_pnl_msk_to_xml_msk_str(t, 0x205, 10), 1);
    EXPECT_STREQ(t, "1010000001");
    EXPECT_EQ(util_pnl_msk_to_xml_msk_str(t, 0xFFFFFFFF, 40), 1);
    // Positions 30 and 31 are the last two bits of the mask; the eight positions after them have
    // no bit and must not wrap round to bit 0.
    EXPECT_EQ(std::string(t + 30), "1100000000");          // from position 32 on: "0"
    EXPECT_EQ(util_pnl_msk_to_xml_msk_str(t, 1, 256), 0);
    // The 'x' counts as a zero but keeps its position, so the last '1' is bit 11: 0x205 | 0x800 =
    // 0xA05.
    util_pnl_xml_msk_str_to_msk(&m, "1010000001x1");
    EXPECT_EQ(m, 0xA05u);
}

TEST(util_pnl, day_masks)
{
    // Bits 0 to 6 are Monday to Sunday and bit 7 is "Wk". Exactly the seven days, 127, shorten to
    // "Wk", but with bit 7 set as well the days are listed and "Wk" is added.
    static const struct { u8 mask; const char *text; } out[] = {
        {5, "Mo,We"}, {127, "Wk"}, {0, ""}, {0x80, "Wk"}, {0xFF, "Mo,Tu,We,Th,Fr,Sa,Su,Wk"},
        {0x40, "Su"}, {0x81, "Mo,Wk"},
    };
    for (const auto &c : out) {
        // The old content shows that an empty mask writes an empty text.
        char t[32] = "junk";
        EXPECT_EQ(util_pnl_msk_to_dow_str(t, c.mask), 1);
        EXPECT_STREQ(t, c.text) << int(c.mask);
    }
    // The names are found anywhere in the text, with or without separators, but upper and lower
    // case matter. "Wk" is read as the seven day bits, so the mask 0x80 does not survive a round
    // trip: it becomes "Wk" and then 127.
    static const struct { const char *text; u8 mask; } in[] = {
        {"Sa,Su", 96}, {"SaSu", 96}, {"Mo Wk", 127}, {"xxWkxx", 127}, {"", 0}, {"mo,tu", 0},
        {"Mo,Tu,We,Th,Fr,Sa,Su", 127},
    };
    for (const auto &c : in) {
        u8 m = 1;
        EXPECT_EQ(util_pnl_dow_str_to_msk(&m, c.text), 1);
        EXPECT_EQ(m, c.mask) << c.text;
    }
}

TEST(util_pnl, roles_filters_and_telephone_numbers)
{
    // The place in this array is the role number.
    static const char *names[] = {"VOID", "INST", "POWERUSER", "USER"};
    for (u32 r = 0; r < 4; r++) {
        char b[16];
        ASSERT_EQ(util_pnl_user_role_id_to_str(r, b, sizeof b), 1);
        EXPECT_STREQ(b, names[r]);
        u32 back = 99;
        EXPECT_EQ(util_pnl_user_role_str_to_id(b, &back), 1);
        EXPECT_EQ(back, r);
    }
    char b[16];
    EXPECT_EQ(util_pnl_user_role_id_to_str(2, b, 9), 0);     // "POWERUSER" needs 10 bytes
    EXPECT_EQ(util_pnl_user_role_id_to_str(2, b, 10), 1);
    EXPECT_EQ(util_pnl_user_role_id_to_str(4, b, 16), 0);
    u32 role = 7;
    EXPECT_EQ(util_pnl_user_role_str_to_id("user", &role), 0);
    EXPECT_EQ(util_pnl_user_role_str_to_id("USERS", &role), 0);
    // A refused name leaves the role as it was. Names match whole and in upper case, so neither
    // "user" nor "USERS" is USER.
    EXPECT_EQ(role, 7u);

    // The names follow each other, each with its own terminator, and the count passed in says how
    // many there are.
    static const char list[] = "ALA101\0ALA102\0ALA2";
    // With 1 a listed device gives 1, with 0 an unlisted one does. The whole name must match:
    // "ALA10" is a mere prefix and does not count as listed.
    EXPECT_EQ(util_pnl_dev_filter_tst(1, list, 3, "ALA102"), 1);
    EXPECT_EQ(util_pnl_dev_filter_tst(0, list, 3, "ALA102"), 0);
    EXPECT_EQ(util_pnl_dev_filter_tst(1, list, 3, "ALA10"), 0);
    EXPECT_EQ(util_pnl_dev_filter_tst(0, list, 3, "ALA200"), 1);
    EXPECT_EQ(util_pnl_dev_filter_tst(1, list, 2, "ALA2"), 0);  // beyond count
    EXPECT_EQ(util_pnl_dev_filter_tst(1, list, 0, "ALA101"), 0);

    // Digits, '+', '*' and '#' are kept; blanks, brackets, the dash and the 'x' are dropped, which
    // leaves 13 characters.
    const char *tel = "+39 (02) 123-45*6#x";
    char d[32];
    u8 n = 0;
    EXPECT_EQ(util_pnl_telnum_buf_copy(tel, static_cast<u32>(strlen(tel)), d, &n), 1);
    EXPECT_EQ(std::string(d, n), "+390212345*6#");
    EXPECT_EQ(n, 13);
    char big[300] = {};
    // The length comes back in a u8, which cannot hold 256.
    EXPECT_EQ(util_pnl_telnum_buf_copy(big, 256, d, &n), 0);
}

TEST(util_pnl, ip_mac_and_version_texts)
{
    static const struct { const char *text; u32 adr; } ips[] = {
        {"192.168.1.10", 0xC0A8010Au}, {"255.255.255.255", 0xFFFFFFFFu}, {"10.0.0.1:8080", 0x0A000001u},
        {"0.0.0.0", 0}, {"192.168.1", 0}, {"1.2.3.4.5", 0}, {"192.168.1.256", 0}, {"1..2.3", 0},
        {"1.2.3.", 0}, {"", 0}, {"300.1.1.1", 0},
    };
    for (const auto &c : ips) EXPECT_EQ(util_pnl_ip_adr_str_to_bin(c.text), c.adr) << c.text;
    EXPECT_EQ(util_pnl_ip_adr_str_to_bin(nullptr), 0u);
    char b[32];
    util_pnl_ip_adr_bin_to_str(0xC0A8010Au, b);
    EXPECT_STREQ(b, "192.168.1.10");
    util_pnl_ip_adr_bin_to_str(0xFFFFFFFFu, b);
    EXPECT_STREQ(b, "255.255.255.255");

    EXPECT_EQ(util_pnl_mac_adr_str_to_mac_dot_str(b, "001122aaBBcc"), 1);
    EXPECT_STREQ(b, "00:11:22:aa:BB:cc");
    EXPECT_EQ(util_pnl_mac_adr_str_to_mac_dot_str(b, "0011"), 0);
    // A refused address empties the destination, so the text of the call before does not stay
    // behind.
    EXPECT_STREQ(b, "");

    // The form is fixed at one, two and two digits. The number is major * 10000 + minor * 100 +
    // last: 2.05.17 gives 20000 + 500 + 17 = 20517.
    static const struct { const char *text; int ok; u32 v; } vers[] = {
        {"2.05.17", 1, 20517}, {"1.02.03", 1, 10203}, {"0.00.00", 1, 0}, {"9.99.99", 1, 99999},
        {"2.5.17", 0, 0}, {"2.05.170", 0, 0}, {"2-05-17", 0, 0}, {"2.0a.17", 0, 0}, {"", 0, 0},
    };
    for (const auto &c : vers) {
        u32 v = 12345;
        EXPECT_EQ(util_pnl_ver_str_to_ui(c.text, &v), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(v, c.v) << c.text; }
        // Without a place for the number the call is a check of the form alone.
        EXPECT_EQ(util_pnl_ver_str_to_ui(c.text, nullptr), c.ok) << c.text;
    }
    EXPECT_EQ(util_pnl_ver_str_to_ui(nullptr, nullptr), 0);
}

TEST(util_pnl, serial_and_udid_of_known_inputs)
{
    // Serial and UDID both have 33 symbols, so 34 bytes hold either with its terminator. The
    // inputs are given as text because they contain zero bytes; their sizes of 8 and 6 bytes are
    // fixed by the calls.
    static const struct { const char *cpu, *ident; u16 cnt; u32 word; const char *sn, *udid; } cases[] = {
        {"\x1a\x2b\x3c\x4d\x5e\x6f\x70\x81", "\0\0\0\0\0\0", 0x0102, 0,
         "49NH3G3E1AG7Y1111111112R931111111", "MNCQ9YCQC7FQ4QEXCSCSCQCZCQ7QV1CZC"},
        {"\xff\xff\xff\xff\xff\xff\xff\xff", "\xa1\xb2\xc3\xd4\xe5\xf6", 0xfffe, 0xdeadbeef,
         "ZZZZZZZZZVZZYM7SD8N86YVZZZQNEQVQH", "5ND95HJNKH145D5HTHVHZPTH5B195HDHW"},
        {"\0\0\0\0\0\0\0\0", "\0\0\0\0\0\0", 0, 0,
         "111111111111111111111111111111111", "CQCQCQCQCQCQCQCQCQCQCQCQCQCQCQCQC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sn);
        char sn[40], udid[40];
        ASSERT_EQ(util_pnl_sn_encode(sn, reinterpret_cast<const u8 *>(c.cpu),
                                     reinterpret_cast<const u8 *>(c.ident), c.cnt, c.word), 1);
        EXPECT_STREQ(sn, c.sn);
        ASSERT_EQ(util_pnl_sn_to_udid(udid, sn), 1);
        EXPECT_STREQ(udid, c.udid);
        u8 cpu[8], ident[6];
        u16 cnt;
        u32 word;
        ASSERT_EQ(util_pnl_sn_decode(sn, cpu, ident, &cnt, &word), 1);
        EXPECT_EQ(memcmp(cpu, c.cpu, 8), 0);
        EXPECT_EQ(memcmp(ident, c.ident, 6), 0);
        EXPECT_EQ(cnt, c.cnt);
        EXPECT_EQ(word, c.word);
        // All outputs may be null, which makes decoding a validity check.
        EXPECT_EQ(util_pnl_sn_decode(sn, nullptr, nullptr, nullptr, nullptr), 1);
    }
}

TEST(util_pnl, short_serial_depends_on_cpu_bytes_0_to_5_and_count_only)
{
    const u8 cpu[8] = {1, 2, 3, 4, 5, 6, 7, 8}, ident[6] = {};
    char base[40];
    util_pnl_sn_encode(base, cpu, ident, 0x1234, 0);
    for (u32 i = 0; i < 8; i++) {
        u8 c2[8];
        memcpy(c2, cpu, 8);
        // Flips one bit in one CPU byte at a time. The first 13 symbols must change for bytes 0 to
        // 5 and stay for bytes 6 and 7. Six bytes and the 16-bit count are 64 bits, and 13 symbols
        // of five bits hold 65.
        c2[i] ^= 0x80;
        char sn[40];
        util_pnl_sn_encode(sn, c2, ident, 0x1234, 0);
        EXPECT_EQ(strncmp(sn, base, 13) != 0, i < 6) << i;
    }
    char sn[40];
    util_pnl_sn_encode(sn, cpu, ident, 0x1235, 0);
    EXPECT_NE(strncmp(sn, base, 13), 0);
    const u8 ident2[6] = {9, 9, 9, 9, 9, 9};
    util_pnl_sn_encode(sn, cpu, ident2, 0x1234, 0xFFFFFFFF);
    // The other identity bytes and the word leave the first 13 symbols alone but must show up in
    // the rest, as the next check demands.
    EXPECT_EQ(strncmp(sn, base, 13), 0);
    EXPECT_NE(strcmp(sn, base), 0);
}

TEST(util_pnl, serial_refuses_bad_input)
{
    const u8 cpu[8] = {}, ident[6] = {};
    char b[40];
    EXPECT_EQ(util_pnl_sn_encode(nullptr, cpu, ident, 0, 0), 0);
    EXPECT_EQ(util_pnl_sn_encode(b, nullptr, ident, 0, 0), 0);
    EXPECT_EQ(util_pnl_sn_encode(b, cpu, nullptr, 0, 0), 0);
    // Length and alphabet are both checked: the texts ending in 'O' and 'i' have the right 33
    // characters and fail on the last one.
    static const char *bad[] = {
        "11111111111111111111111111111111",     // 32
        "1111111111111111111111111111111111",   // 34
        "11111111111111111111111111111111O",    // O is not in the alphabet
        "0111111111111111111111111111111111",
        "11111111111111111111111111111111i",
        ""};
    for (const char *s : bad) {
        EXPECT_EQ(util_pnl_sn_decode(s, nullptr, nullptr, nullptr, nullptr), 0) << s;
        EXPECT_EQ(util_pnl_sn_to_udid(b, s), 0) << s;
    }
    EXPECT_EQ(util_pnl_sn_decode(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(util_pnl, udid_uses_every_serial_position)
{
    // Changing any one serial symbol changes the UDID: the position table is a permutation.
    const char *sn = "49NH3G3E1AG7Y1111111112R931111111";
    char base[40];
    ASSERT_EQ(util_pnl_sn_to_udid(base, sn), 1);
    std::set<int> changed;
    for (int i = 0; i < 33; i++) {
        char s2[40], u[40];
        strcpy(s2, sn);
        // Picks a symbol that surely differs from the present one, and both choices are in the
        // alphabet, so the changed serial is still accepted.
        s2[i] = s2[i] == '2' ? '3' : '2';
        ASSERT_EQ(util_pnl_sn_to_udid(u, s2), 1);
        int diff = 0, at = -1;
        for (int k = 0; k < 33; k++)
            if (u[k] != base[k]) { diff++; at = k; }
        // One serial symbol must affect one UDID position. The set then collects these positions,
        // and 33 different ones prove that no two symbols share a place.
        EXPECT_EQ(diff, 1) << i;
        changed.insert(at);
    }
    EXPECT_EQ(changed.size(), 33u);
    char in_place[40];
    strcpy(in_place, sn);
    // Source and destination are the same buffer. As the symbols change places, the conversion
    // must not overwrite one that it has yet to read.
    ASSERT_EQ(util_pnl_sn_to_udid(in_place, in_place), 1);
    EXPECT_STREQ(in_place, base);
}
