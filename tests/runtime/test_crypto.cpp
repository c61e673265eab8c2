// SHA-1, MD5 and the AES-128-CBC service. Expected values from `openssl dgst -md5/-sha1` and
// `openssl enc -aes-128-cbc -nopad -K .. -iv ..` over the same bytes.
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "runtime/crypto.h"

namespace {
// Compares the digest, HMAC and AES routines with known results, written as lower-case hex so that
// a mismatch is readable. Inputs come from hex or text through the small helpers here. The digest
// functions are called on their own, while the AES tests run in a fixture that opens the service
// before each test and closes it after. The AES key is state of the service: it is set once and
// used by the calls that follow, which is why one test runs two threads with different keys under
// the guard.
std::string hex(const u8 *b, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) { s += d[b[i] >> 4]; s += d[b[i] & 15]; }
    return s;
}
std::vector<u8> unhex(const char *h)
{
    std::vector<u8> v;
    // Two digits make one byte: "4a656665" gives 4A 65 66 65. A single digit left at the end is
    // dropped, and a pair that does not start with a hex digit makes stoi throw.
    for (; h[0] && h[1]; h += 2) v.push_back(static_cast<u8>(std::stoi(std::string(h, 2), nullptr, 16)));
    return v;
}
// The length is passed in, so the terminating zero of a literal stays out of the data.
std::vector<u8> bytes(const char *s, size_t n) { return std::vector<u8>(s, s + n); }

// Opening and closing around each test also means that a test starts with no key set, which
// key_rules and the single-block test rely on.
struct svc_aes : ::testing::Test {
    void SetUp() override { svc_aes_install(1); }
    void TearDown() override { svc_aes_install(0); }
};
const char *NIST_KEY = "2b7e151628aed2a6abf7158809cf4f3c";
const char *NIST_IV = "000102030405060708090a0b0c0d0e0f";
}  // namespace

TEST(crypto, digests_against_openssl)
{
    std::string r1k;
    for (int k = 0; k < 4; k++)
        for (int b = 0; b < 256; b++) r1k += static_cast<char>(b);
    static const struct { std::string msg; const char *md5, *sha1; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {r1k, "b2ea9f7fcea831a4a63b213f41a8855b", "5b00669c480d5cffbdfa8bdba99561160f2d1b77"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.md5);
        u8 md[16], sha[20];
        ASSERT_EQ(util_md5(c.msg.data(), static_cast<u32>(c.msg.size()), md), 1);
        EXPECT_EQ(hex(md, 16), c.md5);
        // SHA1 returns the output buffer it was given, hence the comparison with sha.
        ASSERT_EQ(SHA1(reinterpret_cast<const u8 *>(c.msg.data()), c.msg.size(), sha), sha);
        EXPECT_EQ(hex(sha, 20), c.sha1);
    }
    u8 md[16];
    // A null pointer is accepted with length 0 and gives the digest of the empty message; with
    // length 5 the call is refused with 0.
    EXPECT_EQ(util_md5(nullptr, 0, md), 1);
    EXPECT_EQ(hex(md, 16), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(util_md5(nullptr, 5, md), 0);
}

TEST(crypto, hmac_md5_rfc2202_vectors)
{
    // The keys lie on both sides of the 64-byte block: 16 and 4 bytes are below it, the last one
    // is above.
    static const struct { const char *key_hex, *data, *mac; } cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"4a656665", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        // a key longer than the block is hashed first
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mac);
        std::vector<u8> key = unhex(c.key_hex);
        u8 mac[16];
        ASSERT_EQ(util_hmac_md5(key.data(), static_cast<u32>(key.size()), c.data, static_cast<u32>(strlen(c.data)), mac), 1);
        EXPECT_EQ(hex(mac, 16), c.mac);
    }
    u8 mac[16];
    EXPECT_EQ(util_hmac_md5(nullptr, 0, nullptr, 0, mac), 1);      // empty key and message
    EXPECT_EQ(hex(mac, 16), "74e6f7298a9c2d168935f58c001bad88");
    // Null counts as an empty key just with length 0; here a length of 4 goes with it, so the call
    // fails.
    EXPECT_EQ(util_hmac_md5(nullptr, 4, "x", 1, mac), 0);
}

TEST_F(svc_aes, cbc_against_openssl)
{
    // The output is the plain length rounded up to whole 16-byte blocks: 3 gives 16, 16 stays 16
    // and 17 gives 32. No extra block is added when the text already fits.
    static const struct { const char *name, *key; u32 key_len; const char *iv; std::vector<u8> plain; const char *cipher; } cases[] = {
        {"two NIST blocks", NIST_KEY, 16, NIST_IV,
         unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"),
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        // 5-byte key: abcde then 05 06 .. 0f; 17 bytes, zero IV, zero-padded to 32
        {"short key, 17 bytes", "6162636465", 5, nullptr, bytes("0123456789abcdefg", 17),
         "61e44b95797afc40b6e5d32c4c1af6d0b088d30c4f170fa9fd669dc7d51d0306"},
        {"one block", NIST_KEY, 16, NIST_IV, bytes("SIA-DC09 report!", 16), "1fcf33fa511ba86ff0765c8e22c4e3b0"},
        // key 00 01 .. 0f given in full, 3 bytes, zero IV
        {"3 bytes", "000102030405060708090a0b0c0d0e0f", 16, nullptr, bytes("abc", 3),
         "7516b2e97d7ecdc3ffd9c47b69c29174"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> key = unhex(c.key), iv = c.iv ? unhex(c.iv) : std::vector<u8>();
        ASSERT_EQ(svc_aes_pswd_set(key.data(), c.key_len), 1);
        // A case without an IV passes a null pointer, which the service takes as a zero IV.
        const u8 *ivp = c.iv ? iv.data() : nullptr;
        // Two hex digits per byte: 64 digits mean 32 bytes.
        u32 size = static_cast<u32>(strlen(c.cipher) / 2);
        // 64 bytes are more than the longest result here, so out[size] exists and its fill value
        // can reveal a write past the end.
        std::vector<u8> out(64, 0xEE);
        // With no output buffer the call returns the size needed and writes nothing.
        EXPECT_EQ(svc_aes_cbc_encrypt(nullptr, 0, c.plain.data(), static_cast<u32>(c.plain.size()), ivp), size);
        ASSERT_EQ(svc_aes_cbc_encrypt(out.data(), size, c.plain.data(), static_cast<u32>(c.plain.size()), ivp), size);
        EXPECT_EQ(hex(out.data(), size), c.cipher);
        EXPECT_EQ(out[size], 0xEE);                                  // nothing beyond the result
        // in place
        std::vector<u8> buf(c.plain);
        // The buffer must have room for the padded result before the call, but the length passed
        // as input stays that of the plain text, such as 17 in a buffer of 32.
        buf.resize(size);
        ASSERT_EQ(svc_aes_cbc_encrypt(buf.data(), size, buf.data(), static_cast<u32>(c.plain.size()), ivp), size);
        EXPECT_EQ(hex(buf.data(), size), c.cipher);
        // and back, in place: the plain text with its zero padding
        ASSERT_EQ(svc_aes_cbc_decrypt(buf.data(), size, buf.data(), size, ivp), size);
        std::vector<u8> want(c.plain);
        // Decryption does not strip the padding, so the expected text is extended with zeros to
        // the full block size; the caller has to know the true length.
        want.resize(size, 0);
        EXPECT_EQ(buf, want);
        std::vector<u8> sep(size);
        // out still holds the cipher text from the first call, since the in-place steps worked on
        // buf.
        ASSERT_EQ(svc_aes_cbc_decrypt(sep.data(), size, out.data(), size, ivp), size);
        EXPECT_EQ(sep, want);
    }
}

TEST_F(svc_aes, key_rules)
{
    u8 k[16];
    EXPECT_EQ(svc_aes_pswd_get(k, sizeof k), 0u);                     // no key yet
    u8 out[32];
    // Without a key both directions return 0, the same value as for a refused size.
    EXPECT_EQ(svc_aes_cbc_encrypt(out, sizeof out, "x", 1, nullptr), 0u);
    EXPECT_EQ(svc_aes_cbc_decrypt(out, sizeof out, out, 16, nullptr), 0u);
    const u8 key5[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(svc_aes_pswd_set(key5, 5), 1);
    // The key has 5 bytes, so room for 4 gives 0 and not a shortened key.
    EXPECT_EQ(svc_aes_pswd_get(k, 4), 0u);                            // room too small
    ASSERT_EQ(svc_aes_pswd_get(k, sizeof k), 5u);
    EXPECT_EQ(hex(k, 5), "a0a1a2a3a4");
    const u8 key17[17] = {};
    EXPECT_EQ(svc_aes_pswd_set(key17, 17), 0);                        // refused, key unchanged
    ASSERT_EQ(svc_aes_pswd_get(k, sizeof k), 5u);
    EXPECT_EQ(hex(k, 5), "a0a1a2a3a4");
    // the 5-byte key works as a0..a4 05 06 .. 0f: the same as that 16-byte key given in full
    const u8 full[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    u8 a[16], b[16];
    // Encrypted while the 5-byte key is still set; the full key replaces it just afterwards, so a
    // and b come from different keys as entered.
    ASSERT_EQ(svc_aes_cbc_encrypt(a, 16, "sixteen bytes!!!", 16, nullptr), 16u);
    ASSERT_EQ(svc_aes_pswd_set(full, 16), 1);
    ASSERT_EQ(svc_aes_cbc_encrypt(b, 16, "sixteen bytes!!!", 16, nullptr), 16u);
    EXPECT_EQ(hex(a, 16), hex(b, 16));
    ASSERT_EQ(svc_aes_pswd_set(nullptr, 0), 1);                       // length 0: no key
    EXPECT_EQ(svc_aes_cbc_encrypt(out, sizeof out, "x", 1, nullptr), 0u);
}

TEST_F(svc_aes, sizes_and_refusals)
{
    const u8 key[16] = {1};
    ASSERT_EQ(svc_aes_pswd_set(key, 16), 1);
    u8 out[48] = {};
    // 33 bytes cover the longest input read below, which is 32.
    std::vector<u8> in(33, 0x55);
    EXPECT_EQ(svc_aes_cbc_encrypt(nullptr, 0, in.data(), 17, nullptr), 32u);
    EXPECT_EQ(svc_aes_cbc_encrypt(out, 48, in.data(), 17, nullptr), 32u);
    EXPECT_EQ(svc_aes_cbc_encrypt(out, 48, in.data(), 16, nullptr), 16u);
    // 17 bytes need 32, so room for 31 is refused as a whole; no partial result is reported.
    EXPECT_EQ(svc_aes_cbc_encrypt(out, 31, in.data(), 17, nullptr), 0u);     // room below size
    EXPECT_EQ(svc_aes_cbc_encrypt(out, 48, in.data(), 0, nullptr), 0u);
    EXPECT_EQ(svc_aes_cbc_decrypt(out, 48, in.data(), 20, nullptr), 0u);     // not whole blocks
    // A size query is checked like a real call: 20 is not a multiple of 16 and gives 0, while 32
    // gives 32.
    EXPECT_EQ(svc_aes_cbc_decrypt(nullptr, 0, in.data(), 20, nullptr), 0u);
    EXPECT_EQ(svc_aes_cbc_decrypt(nullptr, 0, in.data(), 32, nullptr), 32u);
    EXPECT_EQ(svc_aes_cbc_decrypt(out, 16, in.data(), 32, nullptr), 0u);
    EXPECT_EQ(svc_aes_cbc_decrypt(out, 48, in.data(), 0, nullptr), 0u);
}

TEST_F(svc_aes, single_block_against_openssl_ecb)
{
    std::vector<u8> key = unhex(NIST_KEY), in = unhex("6bc1bee22e409f96e93d7e117393172a");
    u8 out[16], back[16];
    EXPECT_EQ(svc_aes_block_encrypt(1, out, in.data()), 0);                  // no key
    ASSERT_EQ(svc_aes_pswd_set(key.data(), 16), 1);
    ASSERT_EQ(svc_aes_block_encrypt(1, out, in.data()), 1);
    // The same key and block gave 7649ab.. in the CBC test; the result differs because no IV is
    // mixed in here.
    EXPECT_EQ(hex(out, 16), "3ad77bb40d7a3660a89ecaf32466ef97");
    ASSERT_EQ(svc_aes_block_decrypt(1, back, out), 1);
    EXPECT_EQ(hex(back, 16), hex(in.data(), 16));
}

// Two threads each set their own key and encrypt under the guard: every result must be the one
// its own key gives.
TEST_F(svc_aes, guarded_sequences_do_not_mix_keys)
{
    const u8 key_a[16] = {0xAA}, key_b[16] = {0xBB};
    const char *msg = "the same message";
    u8 want_a[16], want_b[16];
    // The reference results are made one after the other before the threads start, so nothing can
    // change the key in between.
    svc_aes_pswd_set(key_a, 16);
    svc_aes_cbc_encrypt(want_a, 16, msg, 16, nullptr);
    svc_aes_pswd_set(key_b, 16);
    svc_aes_cbc_encrypt(want_b, 16, msg, 16, nullptr);
    // If both keys gave the same result, a mix-up could not be noticed below.
    ASSERT_NE(hex(want_a, 16), hex(want_b, 16));
    int bad[2] = {0, 0};
    auto run = [&](int id, const u8 *key, const u8 *want) {
        for (int i = 0; i < 2000; i++) {
            u8 out[16];
            // The guard lives to the end of the loop body, so it covers setting the key and using
            // it. Taken around each call alone, it would let the other thread set its key between
            // the two.
            svc_aes_guard g;
            svc_aes_pswd_set(key, 16);
            svc_aes_cbc_encrypt(out, 16, msg, 16, nullptr);
            // Each thread counts in its own element, so the counters need no lock.
            if (memcmp(out, want, 16) != 0) bad[id]++;
        }
    };
    std::thread ta(run, 0, key_a, want_a), tb(run, 1, key_b, want_b);
    // Both threads must have ended before bad is read, and a std::thread destroyed while still
    // joinable would end the program.
    ta.join();
    tb.join();
    EXPECT_EQ(bad[0] + bad[1], 0);
}
