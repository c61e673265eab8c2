// Text case, replace, character insertion, token search, URL and base64 coding.
// Expected codings from Python's base64 and urllib.parse.quote(safe='').
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "runtime/util.h"

// Pins the text helpers against fixed tables, and the base64 encoder also against a slow reference
// kept here. Destinations start with known content, "untouched" or '#', so a refused call can be
// seen to write nothing and a successful one to stop at its end. URL and base64 coding are run
// forward and back on random bytes from fixed seeds, so a failure can be repeated. Several helpers
// take a null destination to measure the result first.
TEST(util_str, case_change_touches_ascii_letters_only)
{
    char t[] = "abcXYZ09-\xE9\x80z";
    util_str_ucase(t);
    EXPECT_STREQ(t, "ABCXYZ09-\xE9\x80Z");
    util_str_lcase(t);
    EXPECT_STREQ(t, "abcxyz09-\xE9\x80z");
    util_str_ucase(nullptr);
}

TEST(util_str, replace)
{
    // Matches are taken from left to right without overlap, so "aaaa" holds "aa" twice and becomes
    // "bb". dst_max includes the terminator: "a&amp;b" has 7 characters and needs 8.
    static const struct { const char *src, *find, *repl; u32 dst_max; int res; const char *out; } cases[] = {
        {"a&b&c", "&", "&amp;", 64, 1, "a&amp;b&amp;c"},      // no re-scan of the inserted text
        {"aaaa", "aa", "b", 64, 1, "bb"},
        {"hello", "x", "y", 64, 1, "hello"},
        {"abc", "abc", "", 64, 1, ""},
        {"a&b", "&", "&amp;", 8, 1, "a&amp;b"},               // 7 characters: just fits
        {"a&b", "&", "&amp;", 7, 0, "untouched"},
        {"a&b", "", "x", 64, 0, "untouched"},                 // an empty find would never end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        // The real buffer is larger than the limits in the table, so the limit that is passed in
        // decides, and a refused call must leave the old text.
        char dst[64] = "untouched";
        EXPECT_EQ(util_str_replace(dst, c.dst_max, c.src, c.find, c.repl), c.res);
        EXPECT_STREQ(dst, c.out);
    }
    char dst[16] = "x";
    EXPECT_EQ(util_str_replace(dst, 16, "a", nullptr, "b"), 0);
    EXPECT_EQ(util_str_replace(dst, 16, "a", "a", nullptr), 0);
    char same[32] = "one two one";
    EXPECT_EQ(util_str_replace(same, 32, same, "one", "1"), 1);  // dst may be src
    EXPECT_STREQ(same, "1 two 1");
}

TEST(util_str, character_insertion)
{
    // before = 1 puts the new character in front of the match, 0 behind it. max_cnt limits the
    // insertions, and 0 turns the call into a copy. a"b"c with two insertions has 7 characters, so
    // a limit of 8 is enough and 7 is not.
    static const struct { const char *src; u32 before, max_cnt, dst_max; int res; const char *out; } cases[] = {
        {"a\"b\"c", 1, 10, 32, 1, "a\\\"b\\\"c"},
        {"a\"b\"c", 0, 10, 32, 1, "a\"\\b\"\\c"},
        {"a\"b\"c", 1, 1, 32, 1, "a\\\"b\"c"},              // only the first
        {"a\"b\"c", 1, 0, 32, 1, "a\"b\"c"},
        {"abc", 1, 5, 4, 0, "untouched"},                   // src_len + 1 must be below dst_max
        {"abc", 1, 5, 5, 1, "abc"},
        {"a\"b\"c", 1, 10, 7, 0, "untouched"},              // two insertions do not fit
        {"a\"b\"c", 1, 10, 8, 1, "a\\\"b\\\"c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        char dst[32] = "untouched";
        EXPECT_EQ(util_str_crt_ins(dst, c.dst_max, c.src, static_cast<u32>(strlen(c.src)), '"', '\\',
                                   c.before, c.max_cnt), c.res);
        EXPECT_STREQ(dst, c.out);
    }
    char in_place[32] = "x,y,z";
    // The text grows from 5 to 7 characters within its own buffer, so the insertion must not
    // overwrite characters it has yet to read.
    EXPECT_EQ(util_str_crt_ins(in_place, 32, in_place, 5, ',', ' ', 0, 9), 1);
    EXPECT_STREQ(in_place, "x, y, z");
}

TEST(util_str, token_search)
{
    const char *http = "HTTP/1.1 401\r\nwww-authenticate: Digest realm=\"cam\"\r\n\r\n";
    u32 len = 0;
    char dst[64];
    // not case-sensitive: the copy is upper case, the end pattern must be upper case
    EXPECT_EQ(util_str_token_search(dst, sizeof dst, &len, http, static_cast<u32>(strlen(http)),
                                    "WWW-Authenticate: ", "\r\n", 0), 1);
    EXPECT_STREQ(dst, "DIGEST REALM=\"CAM\"");
    EXPECT_EQ(len, 18u);
    // With the last argument 1 the patterns must match exactly and the token is copied in its own
    // case. It ends at the first closing quote after the start pattern.
    EXPECT_EQ(util_str_token_search(dst, sizeof dst, &len, http, static_cast<u32>(strlen(http)),
                                    "realm=\"", "\"", 1), 1);
    EXPECT_STREQ(dst, "cam");
    EXPECT_EQ(util_str_token_search(dst, sizeof dst, &len, http, static_cast<u32>(strlen(http)),
                                    "Realm=\"", "\"", 1), 0);                 // case-sensitive
    EXPECT_EQ(util_str_token_search(dst, 4, &len, http, static_cast<u32>(strlen(http)),
                                    "realm=\"", "\"", 1), 1);                 // 3 < 4: fits
    EXPECT_EQ(util_str_token_search(dst, 3, &len, http, static_cast<u32>(strlen(http)),
                                    "realm=\"", "\"", 1), 0);
    // "long" has 4 characters and needs 5 bytes. The length is reported even though the copy is
    // refused, so a caller can find out the size to provide.
    EXPECT_EQ(util_str_token_search(dst, 3, &len, "<a>long</a>", 11, "<a>", "</a>", 1), 0);
    EXPECT_EQ(len, 4u);                                                       // length still told
    // Without a destination the call just measures the token and succeeds.
    EXPECT_EQ(util_str_token_search(nullptr, 0, &len, "<a>long</a>", 11, "<a>", "</a>", 1), 1);
    // The limit of 8 ends the text at "<a>long<", so the end pattern is incomplete although it
    // follows in memory.
    EXPECT_EQ(util_str_token_search(dst, 64, &len, "<a>long</a>", 8, "<a>", "</a>", 1), 0);   // cut text
    // A token without its end pattern is refused and not taken as running to the end of the text.
    EXPECT_EQ(util_str_token_search(dst, 64, &len, "<a>x", 4, "<a>", "</a>", 1), 0);
}

TEST(util_str, url_coding)
{
    const char in[] = " a-._~/%+?&=\xE9";
    // Letters, digits and "-._~" stay as they are; the rest becomes '%' and two upper case hex
    // digits. A blank is "%20" and not '+'.
    const char *ref = "%20a-._~%2F%25%2B%3F%26%3D%E9";
    char out[64];
    u32 len = 0;
    // Measures first: the length found without a destination must equal that of the real run
    // below.
    EXPECT_EQ(util_url_encode(nullptr, 0, &len, in, static_cast<u32>(strlen(in))), 1);
    EXPECT_EQ(len, strlen(ref));
    EXPECT_EQ(util_url_encode(out, sizeof out, &len, in, static_cast<u32>(strlen(in))), 1);
    EXPECT_EQ(std::string(out, len), ref);
    len = 77;
    // No terminator is written, so the three characters need just three bytes.
    EXPECT_EQ(util_url_encode(out, 3, &len, " ", 1), 1);             // "%20" fits exactly
    EXPECT_EQ(util_url_encode(out, 3, &len, "x ", 2), 0);            // escape cut: refused
    EXPECT_EQ(len, 3u);                                              // untouched on failure

    u8 dec[64];
    EXPECT_EQ(util_url_decode(dec, sizeof dec, &len, ref, static_cast<u32>(strlen(ref))), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dec), len), in);
    // A '+' stays a '+' and does not turn into a blank. Hex digits may be lower case: "%2f" is
    // '/'.
    EXPECT_EQ(util_url_decode(dec, sizeof dec, &len, "a+b%2f", 6), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dec), len), "a+b/");
    static const char *bad[] = {"%", "%2", "a%2", "%G0", "%0g", "x%%"};
    for (const char *b : bad) EXPECT_EQ(util_url_decode(dec, sizeof dec, &len, b, static_cast<u32>(strlen(b))), 0) << b;
    EXPECT_EQ(util_url_decode(dec, 2, &len, "abc", 3), 0);
    // Measures the decoded length: 'a' and "%41" are two bytes.
    EXPECT_EQ(util_url_decode(nullptr, 0, &len, "a%41", 4), 1);
    EXPECT_EQ(len, 2u);
}

// Returns exactly the reported number of characters, as the encoder writes no terminator. EXPECT
// is used because the fatal ASSERT forms need a function that returns void. The buffer of 512
// characters limits the input to 384 bytes.
static std::string b64_enc(const std::string &in)
{
    char out[512];
    u32 len = 0;
    EXPECT_EQ(util_base64_encode(out, sizeof out, &len, in.data(), static_cast<u32>(in.size())), 1);
    return std::string(out, len);
}

TEST(util_str, base64_against_python)
{
    // The raw bytes are std::string with a given length where they contain zeros, since a plain
    // literal would end at the first one. The last case gives the six-bit values 62, 63, 62, 63
    // and so covers both '+' and '/'.
    static const struct { std::string raw; const char *b64; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\x01\x02\x03\x04\x05\x06", 7), "AAECAwQFBg=="},
        {std::string("\x00\xff\xfe\x7f", 4), "AP/+fw=="},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.b64);
        EXPECT_EQ(b64_enc(c.raw), c.b64);
        u8 out[64];
        // The start value of 999 shows that decoding an empty text sets the length to 0.
        u32 len = 999;
        ASSERT_EQ(util_base64_decode(out, sizeof out, &len, c.b64, static_cast<u32>(strlen(c.b64))), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), c.raw);
    }
}

TEST(util_str, base64_sizes_and_limits)
{
    char out[16];
    memset(out, '#', sizeof out);
    u32 len = 0;
    // Four bytes make two groups of three, the second filled up with "==", so the text has 8
    // characters.
    EXPECT_EQ(util_base64_encode(out, 8, &len, "\x01\x02\x03\x04", 4), 1);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(std::string(out + 6, 2), "==");
    EXPECT_EQ(out[8], '#');                                           // no terminator
    memset(out, '#', sizeof out);
    EXPECT_EQ(util_base64_encode(out, 7, &len, "\x01\x02\x03\x04", 4), 0);   // one short
    EXPECT_EQ(len, 8u);                                               // told all the same
    EXPECT_EQ(out[0], '#');                                           // nothing written
    // Seven bytes need three groups and so 12 characters.
    EXPECT_EQ(util_base64_encode(nullptr, 0, &len, "abcdefg", 7), 1);
    EXPECT_EQ(len, 12u);

    u8 dec[8];
    len = 55;
    EXPECT_EQ(util_base64_decode(dec, 5, &len, "Zm9vYmFy", 8), 0);   // 6 bytes into 5
    // Unlike the encoder, the decoder leaves the length alone when it refuses.
    EXPECT_EQ(len, 55u);
    // CR, LF and tab are skipped, but a blank is not: "Zm9 v" is among the refused texts below.
    EXPECT_EQ(util_base64_decode(dec, 6, &len, "Zm9v\r\nYmFy\t", 11), 1);  // line breaks skipped
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dec), len), "foobar");
    EXPECT_EQ(util_base64_decode(nullptr, 0, &len, "Zm9vYg==", 8), 1);
    EXPECT_EQ(len, 4u);
    // Six characters carry 36 bits: four bytes and four bits left over.
    EXPECT_EQ(util_base64_decode(dec, 8, &len, "Zm9vYg", 6), 1);     // fill may be missing
    EXPECT_EQ(len, 4u);
    // malformed: refused, never half decoded
    static const char *bad[] = {"Zm9v!mFy", "Zm9 v", "Z", "Zm9vY", "Zg==Zg==", "Zm8=a", "\xC3\xA9"};
    for (const char *b : bad) {
        len = 55;
        EXPECT_EQ(util_base64_decode(dec, sizeof dec, &len, b, static_cast<u32>(strlen(b))), 0) << b;
        EXPECT_EQ(len, 55u) << b;
    }
}

// A plain six bits at a time encoder, the reference of the fast one.
static std::string b64_ref(const u8 *s, size_t n)
{
    static const char chr[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    u32 acc = 0, bits = 0;
    for (size_t i = 0; i < n; i++) {
        // Old bits may run out at the top of the u32: at most four bits are still waiting when a
        // new byte comes in, and the mask of 63 removes the ones already used.
        acc = acc << 8 | s[i];
        for (bits += 8; bits >= 6; bits -= 6) o += chr[acc >> (bits - 6) & 63];
    }
    // Two or four bits can be left and are moved to the top of a last symbol. 'f' is 0x66: 0x66 >>
    // 2 = 25 gives 'Z', the remaining bits 10 become 100000 = 32 and give 'g', and the fill makes
    // "Zg==".
    if (bits) o += chr[acc << (6 - bits) & 63];
    while (o.size() % 4) o += '=';
    return o;
}

// Every length across the blocks the encoder takes at once, and the picture buffer's layout: the
// text written from the start of the buffer that holds the bytes in its upper half.
TEST(util_str, base64_matches_the_reference_at_every_length)
{
    std::vector<u8> in(4099);
    u32 x = 7;
    // A simple generator with a fixed start, so the bytes are the same in every run. The u32
    // product may wrap, and the byte is taken from bits 16 to 23.
    for (u8 &b : in) b = static_cast<u8>((x = x * 1103515245u + 12345u) >> 16);
    std::vector<char> out(6000, '#');
    // The lengths stand close around 12, 24 and 4096, so whole blocks are followed by each
    // possible rest of 0, 1 or 2 bytes.
    for (u32 n : {0u, 1u, 2u, 3u, 4u, 11u, 12u, 13u, 14u, 15u, 23u, 24u, 25u, 26u, 27u, 100u, 4096u, 4097u, 4098u, 4099u}) {
        SCOPED_TRACE(n);
        u32 len = 0;
        std::fill(out.begin(), out.end(), '#');
        ASSERT_EQ(util_base64_encode(out.data(), static_cast<u32>(out.size()), &len, in.data(), n), 1);
        EXPECT_EQ(std::string(out.data(), len), b64_ref(in.data(), n));
        EXPECT_EQ(out[len], '#');                                     // nothing past the text
    }
    // The longest text here is 1001 groups, 4004 characters, and so ends below offset 4096, where
    // the source bytes begin.
    for (u32 n : {3000u, 3001u, 3002u}) {
        SCOPED_TRACE(n);
        std::vector<u8> buf(8192);
        memcpy(buf.data() + 4096, in.data(), n);
        u32 len = 0;
        ASSERT_EQ(util_base64_encode(reinterpret_cast<char *>(buf.data()), 4096, &len, buf.data() + 4096, n), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), len), b64_ref(in.data(), n));
    }
}

// Every length up to past several word steps, from every source alignment into every destination
// alignment, random bytes: the same text as the reference, and nothing written past it. The bytes
// end where their allocation ends, so a word read beyond them is caught by the address sanitizer.
TEST(util_str, base64_every_length_and_alignment_against_the_reference)
{
    std::mt19937 rng(4242);
    // 140 bytes give 47 groups, 188 characters. With the largest offset of 5 and the '#' checked
    // after the text, 194 places are needed.
    std::vector<char> out(200 + 8);
    for (u32 n = 0; n <= 140; n++)
        for (u32 so = 0; so < 8; so++)
            for (u32 doff : {0u, 1u, 3u, 5u}) {
                std::vector<u8> src(so + n);
                for (u8 &b : src) b = static_cast<u8>(rng());
                std::fill(out.begin(), out.end(), '#');
                u32 len = 0;
                // With a real destination a limit of 0 does not refuse the call: the full text is
                // written. The buffer itself must therefore be large enough.
                ASSERT_EQ(util_base64_encode(out.data() + doff, 0, &len, src.data() + so, n), 1);
                const std::string want = b64_ref(src.data() + so, n);
                ASSERT_EQ(std::string(out.data() + doff, len), want) << "n " << n << " src+" << so << " dst+" << doff;
                ASSERT_EQ(out[doff + len], '#') << "n " << n;
                // The places in front of the destination must stay as they were, which would show
                // an encoder that aligns its writes downwards.
                for (u32 i = 0; i < doff; i++) ASSERT_EQ(out[i], '#');
            }
}

TEST(util_str, base64_round_trip_random_bytes)
{
    std::mt19937 rng(12345);
    std::vector<u8> in, back(300);
    // At most 299 bytes go in, which make 100 groups, so the longest text fills the 400 characters
    // exactly.
    std::vector<char> enc(400);
    for (int k = 0; k < 2000; k++) {
        in.resize(rng() % 300);
        for (u8 &b : in) b = static_cast<u8>(rng());
        u32 elen = 0, dlen = 0;
        ASSERT_EQ(util_base64_encode(enc.data(), static_cast<u32>(enc.size()), &elen, in.data(),
                                     static_cast<u32>(in.size())), 1);
        ASSERT_EQ(elen % 4, 0u);
        // The limit is the exact size of the original, so a decoder that asked for any spare room
        // would be refused here.
        ASSERT_EQ(util_base64_decode(back.data(), static_cast<u32>(in.size()), &dlen, enc.data(), elen), 1);
        ASSERT_EQ(dlen, in.size());
        ASSERT_EQ(memcmp(back.data(), in.data(), in.size()), 0);
    }
}

TEST(util_str, url_round_trip_random_bytes)
{
    std::mt19937 rng(777);
    std::vector<u8> in, back(200);
    // In the worst case all 199 bytes are escaped to three characters each, 597 in all.
    std::vector<char> enc(600);
    for (int k = 0; k < 2000; k++) {
        in.resize(rng() % 200);
        for (u8 &b : in) b = static_cast<u8>(rng());
        u32 elen = 0, dlen = 0;
        ASSERT_EQ(util_url_encode(enc.data(), static_cast<u32>(enc.size()), &elen, in.data(),
                                  static_cast<u32>(in.size())), 1);
        ASSERT_EQ(util_url_decode(back.data(), static_cast<u32>(back.size()), &dlen, enc.data(), elen), 1);
        // Compares only as many bytes as the decoder reported, so a wrong length fails just as
        // wrong content does.
        ASSERT_EQ(std::vector<u8>(back.begin(), back.begin() + dlen), in);
    }
}
