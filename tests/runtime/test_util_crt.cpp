// The panel character set against UTF-8 and UCS-2, and the keypad display set. Expected codes
// and UTF-8 bytes from Python's codecs (str.encode('utf-8') / 'utf-16-le').
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "runtime/log.h"
#include "runtime/util.h"

namespace {
// Captures the log lines of one test.
struct log_capture {
    std::vector<std::string> lines;
    log_capture() { my_log_sink_set(sink, this); }
    ~log_capture() { my_log_sink_set(nullptr, nullptr); }
    static void sink(const char *line, void *ctx) { static_cast<log_capture *>(ctx)->lines.push_back(line); }
    size_t warnings() const
    {
        size_t n = 0;
        for (const auto &l : lines)
            n += l.find("util_pnl_unicode_to_crt_eva -> WARNING: Unsupported character found!") != std::string::npos;
        return n;
    }
};

std::string to_utf8(const std::string &pnl)
{
    char out[1024];
    u32 len = 0;
    EXPECT_EQ(util_pnl_str_to_utf8(out, sizeof out, &len, pnl.c_str()), 1);
    return std::string(out, len);
}

std::string from_hex(const char *hex)
{
    std::string s;
    for (; hex[0] && hex[1]; hex += 2) s += static_cast<char>(std::stoi(std::string(hex, 2), nullptr, 16));
    return s;
}
}  // namespace

// Byte, code point, UTF-8: every special letter, the edges of the ranges and undefined bytes.
static const struct { u8 b; u16 code; const char *utf8; } crt_cases[] = {
    {0x01, 0xFFFD, "\xEF\xBF\xBD"}, {0x09, 0x0009, "\x09"}, {0x0A, 0x000A, "\x0A"},
    {0x0D, 0x000D, "\x0D"}, {0x1F, 0xFFFD, "\xEF\xBF\xBD"}, {0x20, 0x0020, "\x20"},
    {0x41, 0x0041, "\x41"}, {0x7E, 0x007E, "\x7E"}, {0x7F, 0xFFFD, "\xEF\xBF\xBD"},
    {0x80, 0x0130, "\xC4\xB0"},  // capital I with dot above
    {0x81, 0x011E, "\xC4\x9E"},  // capital G with breve
    {0x82, 0x015E, "\xC5\x9E"},  // capital S with cedilla
    {0x83, 0x0104, "\xC4\x84"},  // capital A with ogonek
    {0x84, 0x0106, "\xC4\x86"},  // capital C with acute
    {0x85, 0x0118, "\xC4\x98"},  // capital E with ogonek
    {0x86, 0x0141, "\xC5\x81"},  // capital L with stroke
    {0x87, 0x0143, "\xC5\x83"},  // capital N with acute
    {0x88, 0x015A, "\xC5\x9A"},  // capital S with acute
    {0x89, 0x0179, "\xC5\xB9"},  // capital Z with acute
    {0x8A, 0x017B, "\xC5\xBB"},  // capital Z with dot above
    {0x8B, 0xFFFD, "\xEF\xBF\xBD"},
    {0x90, 0x0131, "\xC4\xB1"},  // small dotless i
    {0x91, 0x011F, "\xC4\x9F"},  // small g with breve
    {0x92, 0x015F, "\xC5\x9F"},  // small s with cedilla
    {0x93, 0x0105, "\xC4\x85"},  // small a with ogonek
    {0x94, 0x0107, "\xC4\x87"},  // small c with acute
    {0x95, 0x0119, "\xC4\x99"},  // small e with ogonek
    {0x96, 0x0142, "\xC5\x82"},  // small l with stroke
    {0x97, 0x0144, "\xC5\x84"},  // small n with acute
    {0x98, 0x015B, "\xC5\x9B"},  // small s with acute
    {0x99, 0x017A, "\xC5\xBA"},  // small z with acute
    {0x9A, 0x017C, "\xC5\xBC"},  // small z with dot above
    {0x9F, 0xFFFD, "\xEF\xBF\xBD"}, {0xA0, 0xFFFD, "\xEF\xBF\xBD"}, {0xA1, 0x00A1, "\xC2\xA1"},
    {0xAC, 0x00AC, "\xC2\xAC"}, {0xAD, 0xFFFD, "\xEF\xBF\xBD"}, {0xAE, 0x00AE, "\xC2\xAE"},
    {0xE9, 0x00E9, "\xC3\xA9"}, {0xFF, 0x00FF, "\xC3\xBF"},
};

TEST(util_crt, every_special_character_both_ways)
{
    log_capture log;
    for (const auto &c : crt_cases) {
        SCOPED_TRACE(static_cast<int>(c.b));
        EXPECT_EQ(crt_to_unicode_custom_tbl[c.b], c.code);
        const char text[2] = {static_cast<char>(c.b), 0};
        EXPECT_EQ(to_utf8(text), c.utf8);
        u8 ucs2[4];
        u32 len = 0;
        ASSERT_EQ(util_pnl_str_to_ucs2(ucs2, sizeof ucs2, &len, text), 1);
        ASSERT_EQ(len, 2u);
        EXPECT_EQ(ucs2[0] | ucs2[1] << 8, c.code);                  // little-endian on this host
        // back: undefined bytes come back as 0x01, the mark of what cannot be shown
        u8 want = c.code == 0xFFFD ? UTIL_PNL_CRT_UNKNOWN : c.b;
        char back[8];
        ASSERT_EQ(util_pnl_utf8_to_str(back, sizeof back, c.utf8, static_cast<u32>(strlen(c.utf8))), 1);
        EXPECT_EQ(static_cast<u8>(back[0]), want);
        EXPECT_EQ(back[1], 0);
        ASSERT_EQ(util_pnl_ucs2_to_str(back, sizeof back, ucs2, 2), 1);
        EXPECT_EQ(static_cast<u8>(back[0]), want);
    }
}

TEST(util_crt, whole_set_to_utf8_against_python)
{
    std::string all;
    for (int b = 1; b < 256; b++) all += static_cast<char>(b);
    const std::string ref = from_hex(
        "efbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbd090aefbfbdefbfbd0defbfbdefbfbdefbfbdefbfbdefbfbd"
        "efbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdefbfbd202122232425262728"
        "292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758"
        "595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7eefbfbdc4b0c49ec59ec4"
        "84c486c498c581c583c59ac5b9c5bbefbfbdefbfbdefbfbdefbfbdefbfbdc4b1c49fc59fc485c487c499c582c584c59b"
        "c5bac5bcefbfbdefbfbdefbfbdefbfbdefbfbdefbfbdc2a1c2a2c2a3c2a4c2a5c2a6c2a7c2a8c2a9c2aac2abc2acefbf"
        "bdc2aec2afc2b0c2b1c2b2c2b3c2b4c2b5c2b6c2b7c2b8c2b9c2bac2bbc2bcc2bdc2bec2bfc380c381c382c383c384c3"
        "85c386c387c388c389c38ac38bc38cc38dc38ec38fc390c391c392c393c394c395c396c397c398c399c39ac39bc39cc3"
        "9dc39ec39fc3a0c3a1c3a2c3a3c3a4c3a5c3a6c3a7c3a8c3a9c3aac3abc3acc3adc3aec3afc3b0c3b1c3b2c3b3c3b4c3"
        "b5c3b6c3b7c3b8c3b9c3bac3bbc3bcc3bdc3bec3bf");
    ASSERT_EQ(ref.size(), 453u);
    EXPECT_EQ(to_utf8(all), ref);
}

TEST(util_crt, utf8_texts_and_malformed_input)
{
    log_capture log;
    char out[64];
    // Polish and Turkish texts (Python's utf-8 of "Zażółć gęślą jaźń" and "İstanbul Ğ ş")
    const std::string pl = from_hex("5a61c5bcc3b3c582c4872067c499c59b6cc485206a61c5bac584");
    ASSERT_EQ(util_pnl_utf8_to_str(out, sizeof out, pl.data(), static_cast<u32>(pl.size())), 1);
    EXPECT_STREQ(out, "Za\x9A\xF3\x96\x94 g\x95\x98l\x93 ja\x99\x97");
    const std::string tr = from_hex("c4b07374616e62756c20c49e20c59f");
    ASSERT_EQ(util_pnl_utf8_to_str(out, sizeof out, tr.data(), static_cast<u32>(tr.size())), 1);
    EXPECT_STREQ(out, "\x80stanbul \x81 \x92");
    EXPECT_EQ(log.warnings(), 0u);

    ASSERT_EQ(util_pnl_utf8_to_str(out, sizeof out, "a\xF0\x9F\x98\x80" "b", 6), 1);   // emoji
    EXPECT_STREQ(out, "a\x01" "b");
    EXPECT_EQ(log.warnings(), 1u);
    ASSERT_EQ(util_pnl_utf8_to_str(out, sizeof out, "\xE2\x82\xAC", 3), 1);            // euro sign
    EXPECT_STREQ(out, "\x01");
    EXPECT_EQ(log.warnings(), 2u);
    ASSERT_EQ(util_pnl_utf8_to_str(out, sizeof out, "x", 0), 1);
    EXPECT_STREQ(out, "");

    static const struct { const char *name, *bytes; } bad[] = {
        {"lone continuation", "\xA9"},
        {"cut two-byte", "\xC3"},
        {"wrong continuation", "\xC3\x41"},
        {"cut three-byte", "\xE2\x82"},
        {"cut four-byte", "\xF0\x9F\x98"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong nul", "\xC0\x80"},
        {"overlong three-byte", "\xE0\x80\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"overlong four-byte", "\xF0\x80\x80\xAF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lead F5", "\xF5\x80\x80\x80"},
        {"lead FF", "\xFF"},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(util_pnl_utf8_to_str(out, sizeof out, c.bytes, static_cast<u32>(strlen(c.bytes))), 0)
            << c.name;
    }
    // a sequence cut by byte_len, though more bytes follow in memory
    EXPECT_EQ(util_pnl_utf8_to_str(out, sizeof out, "\xC3\xA9", 1), 0);
    EXPECT_EQ(util_pnl_utf8_to_str(nullptr, 8, "a", 1), 0);
    EXPECT_EQ(util_pnl_utf8_to_str(out, 8, nullptr, 1), 0);
}

TEST(util_crt, buffer_limits)
{
    char out[16];
    // UTF-8 to panel: characters and the terminator must fit
    EXPECT_EQ(util_pnl_utf8_to_str(out, 3, "ab", 2), 1);
    EXPECT_EQ(util_pnl_utf8_to_str(out, 2, "ab", 2), 0);
    EXPECT_EQ(util_pnl_utf8_to_str(out, 0, "", 0), 0);
    // panel to UTF-8: a character is written only whole
    u32 len = 99;
    memset(out, '#', sizeof out);
    EXPECT_EQ(util_pnl_str_to_utf8(out, 2, &len, "a\x88"), 0);     // 0x88 needs two bytes
    EXPECT_EQ(out[1], '#');
    EXPECT_EQ(util_pnl_str_to_utf8(out, 3, &len, "a\x88"), 1);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(util_pnl_str_to_utf8(out, 3, &len, "\x7F"), 1);      // U+FFFD: three bytes
    EXPECT_EQ(std::string(out, len), "\xEF\xBF\xBD");
    EXPECT_EQ(util_pnl_str_to_utf8(nullptr, 3, &len, "a"), 0);
    // UCS-2
    u8 u[8];
    EXPECT_EQ(util_pnl_str_to_ucs2(u, 4, &len, "ab"), 1);
    EXPECT_EQ(util_pnl_str_to_ucs2(u, 3, &len, "ab"), 0);
    const u8 four[8] = {'a', 0, 'b', 0, 'c', 0, 'd', 0};
    EXPECT_EQ(util_pnl_ucs2_to_str(out, 4, four, 8), 0);           // 4 characters and terminator
    EXPECT_EQ(util_pnl_ucs2_to_str(out, 5, four, 8), 1);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(util_pnl_ucs2_to_str(out, 5, four, 3), 0);           // odd length
    EXPECT_EQ(util_pnl_ucs2_to_str(out, 5, four, 0), 1);
    EXPECT_STREQ(out, "");
}

TEST(util_crt, ucs2_surrogates)
{
    log_capture log;
    char out[16];
    // Python: "😀".encode('utf-16-le') is 3d d8 00 de
    const u8 pair[] = {'a', 0, 0x3d, 0xd8, 0x00, 0xde, 'b', 0};
    ASSERT_EQ(util_pnl_ucs2_to_str(out, sizeof out, pair, sizeof pair), 1);
    EXPECT_STREQ(out, "a\x01" "b");                                 // one character, not two
    EXPECT_EQ(log.warnings(), 1u);
    const u8 lone_high[] = {0x3d, 0xd8, 'b', 0};
    ASSERT_EQ(util_pnl_ucs2_to_str(out, sizeof out, lone_high, sizeof lone_high), 1);
    EXPECT_STREQ(out, "\x01" "b");
    const u8 lone_low[] = {0x00, 0xde};
    ASSERT_EQ(util_pnl_ucs2_to_str(out, sizeof out, lone_low, sizeof lone_low), 1);
    EXPECT_STREQ(out, "\x01");
    const u8 high_at_end[] = {'a', 0, 0x3d, 0xd8};
    ASSERT_EQ(util_pnl_ucs2_to_str(out, sizeof out, high_at_end, sizeof high_at_end), 1);
    EXPECT_STREQ(out, "a\x01");
}

// Random panel texts of defined bytes survive both conversions unchanged; undefined bytes come
// back as 0x01.
TEST(util_crt, round_trip_random_texts)
{
    log_capture log;
    std::mt19937 rng(4242);
    std::vector<char> utf8(1000), back(400);
    std::vector<u8> ucs2(800);
    for (int k = 0; k < 3000; k++) {
        std::string text(rng() % 300, 'x'), want = text;
        for (size_t i = 0; i < text.size(); i++) {
            u8 b = static_cast<u8>(1 + rng() % 255);
            text[i] = static_cast<char>(b);
            want[i] = static_cast<char>(crt_to_unicode_custom_tbl[b] == 0xFFFD ? 1 : b);
        }
        u32 len = 0;
        ASSERT_EQ(util_pnl_str_to_utf8(utf8.data(), static_cast<u32>(utf8.size()), &len, text.c_str()), 1);
        ASSERT_EQ(util_pnl_utf8_to_str(back.data(), static_cast<u32>(back.size()), utf8.data(), len), 1);
        ASSERT_EQ(std::string(back.data()), want);
        ASSERT_EQ(util_pnl_str_to_ucs2(ucs2.data(), static_cast<u32>(ucs2.size()), &len, text.c_str()), 1);
        ASSERT_EQ(len, 2 * text.size());
        ASSERT_EQ(util_pnl_ucs2_to_str(back.data(), static_cast<u32>(back.size()), ucs2.data(), len), 1);
        ASSERT_EQ(std::string(back.data()), want);
    }
}

TEST(util_crt, utf8_in_place)
{
    char buf[32];
    const char in[] = "\xC5\x9A" "wiat \xC3\xA9t\xC3\xA9";
    memcpy(buf, in, sizeof in);
    ASSERT_EQ(util_pnl_utf8_to_str(buf, sizeof buf, buf, static_cast<u32>(strlen(in))), 1);
    EXPECT_STREQ(buf, "\x88wiat \xE9t\xE9");
}

// The reverse look-up against the forward table: every code point the set has gives its byte,
// every other (also U+FFFD, and those beyond the low table) 0x01 with its warning.
TEST(util_crt, code_point_to_byte_against_the_forward_table)
{
    log_capture log;
    std::vector<u32> codes;
    for (u32 c = 0; c < 0x400; c++) codes.push_back(c);
    for (u32 c : {0x7FFu, 0x800u, 0xFFFCu, 0xFFFDu, 0xFFFEu, 0xFFFFu, 0x10000u, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu})
        codes.push_back(c);
    size_t unknown = 0;
    for (u32 c : codes) {
        int want = UTIL_PNL_CRT_UNKNOWN;
        for (u32 b = 0; b < 256; b++)
            if (crt_to_unicode_custom_tbl[b] == c && c != 0xFFFD) want = static_cast<int>(b);
        unknown += want == UTIL_PNL_CRT_UNKNOWN;
        ASSERT_EQ(util_pnl_unicode_to_crt_eva(c), want) << std::hex << c;
    }
    EXPECT_EQ(log.warnings(), unknown);
}

// ASCII runs are taken whole: the result is the same for every start in memory (runs cross word
// boundaries), copied or in place, and the buffer limit falls on the same character.
TEST(util_crt, ascii_runs_whole_and_cut_by_the_limit)
{
    log_capture log;
    const std::string in = "ab\tc" + std::string(20, 'x') + "\x7F" + "\xC3\xA9" + std::string(9, 'y') + "\x01\r\nz" +
                           std::string(17, '~') + " " + "\xC5\x9A";
    const std::string want = "ab\tc" + std::string(20, 'x') + "\x01" + "\xE9" + std::string(9, 'y') + "\x01\r\nz" +
                             std::string(17, '~') + " " + "\x88";
    const u32 n = static_cast<u32>(in.size());
    std::vector<char> mem(n + 64);
    for (u32 at = 0; at < 8; at++) {
        SCOPED_TRACE(at);
        char *src = mem.data() + at;
        memcpy(src, in.data(), n);
        std::vector<char> out(n + 1);
        ASSERT_EQ(util_pnl_utf8_to_str(out.data(), n + 1, src, n), 1);
        EXPECT_EQ(std::string(out.data()), want);
        ASSERT_EQ(util_pnl_utf8_to_str(src, n + 1, src, n), 1);
        EXPECT_EQ(std::string(src), want);
    }
    EXPECT_EQ(log.warnings(), 2u * 16);
    for (u32 max = 0; max <= want.size() + 1; max++) {
        std::vector<char> out(max + 8, '#');
        const int ok = util_pnl_utf8_to_str(out.data(), max, in.data(), n);
        EXPECT_EQ(ok, max >= want.size() + 1 ? 1 : 0) << "buf_max " << max;
        for (u32 i = max; i < out.size(); i++) ASSERT_EQ(out[i], '#') << "written beyond buf_max " << max;
    }
}

TEST(util_crt, keypad_display_set)
{
    static const struct { const char *in, *out; } cases[] = {
        {"A&B", "A B"},
        {"\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B", "IGSACELNOSZZ"},
        {"\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B", "igsacelnoszz"},
        {"\x8C\x9C\xA0\xA1\xA3\xB3\xB6\xB7\xB9\xBF\xF7", "           "},
        {"\xA2\xB4\xB5\xB8", "c'u,"},
        {"\xC0\xC6\xC7\xC8\xCB\xCC\xCF\xD0\xD1\xD2\xD6\xD7\xD8\xD9\xDC\xDD\xDE", "AACEEIIDNOOxOUUYp"},
        {"\xF0\xF8\xFE", "doP"},
        {"\xDF\xE0\xEF\xF1\xF6\xF9\xFD\xFF", "\xDF\xE0\xEF\xF1\xF6\xF9\xFD\xFF"},
        {"plain ASCII 0-9 ~", "plain ASCII 0-9 ~"},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        EXPECT_EQ(util_pnl_lat1_to_kpad(s.data(), static_cast<u32>(s.size())), 1);
        EXPECT_EQ(s, c.out);
    }
    EXPECT_EQ(util_pnl_lat1_to_kpad(nullptr, 5), 1);
}
