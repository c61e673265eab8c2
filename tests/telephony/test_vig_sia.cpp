// SIA DC-09: the event-code table, the data part, frames byte for byte (plain and AES), the answer
// parser, and the exchange against a scripted receiver behind the link callbacks.
#include <openssl/evp.h>
#include <deque>
#include <functional>
#include "runtime/crypto.h"
#include "vig_env.h"

namespace {
// These 32 hexadecimal digits stand for the bytes 00 to 0F, the same key that aes() fills in as
// key[i] = i. The two must stay equal, or the tests can no longer decrypt what the frame builder
// made from a row with KEY.
const char *const KEY = "000102030405060708090A0B0C0D0E0F";
// Other expected times are offsets from this one: TS - 7200 is 10:00:00 on the same day, as the
// answer parser's cases spell it.
const u32 TS = 1736942400;                              // 12:00:00,01-15-2025
std::string s(const u8 *p, u32 n) { return std::string(reinterpret_cast<const char *>(p), n); }

// A second, table-free computation, so that expected frames do not depend on the function under
// test. It starts from 0 and shifts right with the reflected polynomial; "123456789" gives BB3D,
// the value the first test also asks of app_vig_sia_crc.
u16 crc_ref(const std::string &b)                      // CRC-16/ARC, bit by bit
{
    u16 c = 0;
    for (unsigned char x : b) {
        c ^= x;
        for (int i = 0; i < 8; i++) c = (c & 1) ? static_cast<u16>((c >> 1) ^ 0xA001) : static_cast<u16>(c >> 1);
    }
    return c;
}
// Wraps a body as LF, four digits of CRC, four digits of length, body, CR. CRC and length cover
// the body alone: "ACK"0001R0L0#1234[] is 20 characters, so its length field reads 0014 and the
// whole frame has 30 bytes.
std::string frame_of(const std::string &body)
{
    char h[10];
    snprintf(h, sizeof(h), "%04X%04X", crc_ref(body), static_cast<unsigned>(body.size()));
    return "\n" + std::string(h) + body + "\r";
}
// AES-128-CBC in either direction, apart from the panel's own code. Callers must pass whole
// 16-byte blocks: padding is switched off, so OpenSSL neither completes a short last block nor
// strips anything, and the tests see every pad byte as it was sent.
std::vector<u8> aes(bool enc, const std::vector<u8> &in)
{
    u8 key[16];
    for (int i = 0; i < 16; i++) key[i] = static_cast<u8>(i);
    // Each call starts its chain from the same zero IV, so every frame can be decrypted on its own
    // and no IV has to travel in it.
    u8 iv[16] = {};
    EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(x, EVP_aes_128_cbc(), nullptr, key, iv, enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(x, 0);
    // The extra block is room for OpenSSL, which may write up to a block more than it was given;
    // the resize below cuts the result back to the bytes really written.
    std::vector<u8> out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(x, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(x, out.data() + n, &m);
    EVP_CIPHER_CTX_free(x);
    out.resize(static_cast<size_t>(n + m));
    return out;
}
// Two digits a byte, leading zero included, so the text is exactly twice as long as the data. The
// lower-case form exists to prove that the answer parser takes both.
std::string hex(const std::vector<u8> &v, bool lower = false)
{
    std::string o;
    char h[3];
    for (u8 b : v) {
        snprintf(h, sizeof(h), lower ? "%02x" : "%02X", b);
        o += h;
    }
    return o;
}
std::vector<u8> unhex(const std::string &t)
{
    std::vector<u8> v;
    // The bound i + 1 < size reads complete pairs only; an odd last digit is left out.
    for (size_t i = 0; i + 1 < t.size(); i += 2) v.push_back(static_cast<u8>(std::stoul(t.substr(i, 2), nullptr, 16)));
    return v;
}
// An encrypted answer body: "*TOK"SEQ...#ACCT[ + hex(pad|]_ts)
// tail: bytes after the time stamp (a receiver that also pads at the end, as PKCS#7 does).
std::string enc_answer(const std::string &tok, const std::string &seq, const std::string &ts, bool lower = false,
                       const std::string &tail = "", u32 pad = 10)
{
    // "|]_" and the 19-character time stamp make 22 bytes, so the default pad of 10 gives 32, two
    // whole blocks. A caller that changes pad or tail must keep the sum a multiple of 16, because
    // aes() does not fill up the block.
    std::string plain = std::string(pad, 'p') + "|]_" + ts + tail;
    // No "]" follows the hexadecimal text: the closing bracket is inside the encrypted part, right
    // after the "|". frame_of() takes the CRC over the encrypted text, not over the plain one.
    return frame_of("\"*" + tok + "\"" + seq + "R0L0#1234[" + hex(aes(true, std::vector<u8>(plain.begin(), plain.end())), lower));
}

// Builds a queue row in memory only, without the database. Defaults go in first so that fields not
// named here hold defined values; an empty key means a plain frame, and par 1 or 3 turns the row
// into a link test.
app_db_exe_vig_rec_t row(const char *msg, const char *key = "", u32 par = 0)
{
    app_db_exe_vig_rec_t r;
    app_db_exe_vig_rec_getdef(&r);
    r.accnt = 0x1234;
    r.par = par;
    snprintf(r.message_str, sizeof(r.message_str), "%s", msg);
    snprintf(r.key_str, sizeof(r.key_str), "%s", key);
    return r;
}

// A receiver behind the callbacks: each frame sent is recorded and answered by the script.
struct peer_t {
    // Whole frames in the order they were sent, resends included, so a test can count the tries
    // and compare their numbers.
    std::vector<std::string> sent;
    std::function<std::string(const std::string &)> answer;     // "" = silence
    std::deque<u8> rx;
};
// The answer is made and queued inside the send call, so it is ready before the first receive. The
// script is called once per send, which means that one call has to carry one whole frame.
int peer_send(void *ctx, const void *data, u32 len)
{
    auto *p = static_cast<peer_t *>(ctx);
    std::string f(static_cast<const char *>(data), len);
    p->sent.push_back(f);
    // An unset script counts as silence too; calling an empty std::function would throw.
    std::string a = p->answer ? p->answer(f) : "";
    p->rx.insert(p->rx.end(), a.begin(), a.end());
    return 0;
}
// Hands out one byte a call whatever len allows, so the exchange has to put the frame together
// itself. With nothing queued it returns 2 at once and leaves *got alone: a silent receiver costs
// the test no waiting.
int peer_recv(void *ctx, void *buf, u32 len, u32 *got)
{
    auto *p = static_cast<peer_t *>(ctx);
    if (p->rx.empty() || len < 1) return 2;
    *static_cast<u8 *>(buf) = p->rx.front();
    p->rx.pop_front();
    *got = 1;
    return 0;
}
// Finds the second quote and takes what follows it, so it works for "SIA-DCS" and "*SIA-DCS"
// alike, the star being inside the quotes.
std::string seq_of(const std::string &f)                       // the 4 digits after the token
{
    size_t q = f.find('"', f.find('"') + 1);
    return f.substr(q + 1, 4);
}
std::string sia_ts(u32 ts)
{
    // The text is 19 characters long, which with its terminator fills the buffer exactly.
    char b[20];
    app_vig_sia_ts_str(b, ts);
    return b;
}

class vig_sia_t : public vig_env {};
}   // namespace

TEST_F(vig_sia_t, crc_time_stamp_and_data_parts)
{
    EXPECT_EQ(app_vig_sia_crc("123456789", 9), 0xBB3D);
    EXPECT_EQ(sia_ts(TS), "12:00:00,01-15-2025");
    EXPECT_EQ(app_vig_sia_ts_parse("12:00:00,01-15-2025"), TS);
    // One fault each: month 13, a space for the comma, a one-digit hour, no text. The parser
    // answers 0 for all of them, so 0 means "no time" to its callers.
    for (const char *bad : {"12:00:00,13-15-2025", "12:00:00 01-15-2025", "1:00:00,01-15-2025", ""})
        EXPECT_EQ(app_vig_sia_ts_parse(bad), 0u) << bad;
    char out[65];
    ASSERT_EQ(app_vig_sia_dcs_pack(out, sizeof(out), 0x1234, "N", "BA12"), 1u);
    EXPECT_STREQ(out, "#1234|NBA12");
    // The event code and the numbers are printed as hexadecimal digits with fixed widths: 1 and
    // 0x130 become "1130", 0x01 becomes "01" and 0x015 becomes "015". Unlike the SIA data above,
    // this text has no leading "#".
    ASSERT_EQ(app_vig_sia_adem_pack(out, sizeof(out), 0x1234, 1, 0x130, 0x01, 0x015), 1u);
    EXPECT_STREQ(out, "1234|1130 01 015");
    // "#1234|NBA12" needs 11 characters and a terminator. With 8 bytes the function refuses
    // instead of handing back a cut message.
    EXPECT_EQ(app_vig_sia_dcs_pack(out, 8, 0x1234, "N", "BA12"), 0u);
}

// The code depends on the kind and on who caused the event. The same VIG_INS gives CL for a user
// or sensor, CS for the wired device and CA for the central with some areas, and VIG_TECNO picks
// WA, FA or QA by the subcategory.
TEST_F(vig_sia_t, code_table_for_every_kind)
{
    auto dev = [](u32 id, const char *sub) {
        app_db_dev_rec_t d{};
        d.id = id;
        strcpy(d.category_str, "ALARM");
        strcpy(d.subcategory_str, sub);
        return d;
    };
    // The builtin records bring their own ids, which the table cannot spell out. That is why the
    // texts ending in the gsm or wifi id are put together at run time from g and w.
    app_db_dev_rec_t sen = dev(12, "ALA010"), cen = builtin("ALA001"), gsm = builtin("ALA004"),
                     wifi = builtin("ALA102"), rem = dev(30, "ALA007"), wire = dev(40, "ALA020"),
                     water = dev(13, "ALA013"), fire = dev(14, "ALA014"), gas = dev(21, "ALA021");
    app_db_user_rec_t u5{};
    u5.id = 5;
    std::string g = std::to_string(gsm.id), w = std::to_string(wifi.id);
    // areas is a bit mask: 0x3 is areas 1 and 2 and prints "12", 0x5 is areas 1 and 3 and prints
    // "13". With ALL the list falls away and the code changes, from CG to CL and from OG to OP.
    // For the remote, a partial set names the areas in place of the device: "CG2", against "OP30"
    // for all of them.
    const struct {
        u32 kind;
        const app_db_dev_rec_t *dev;
        const app_db_user_rec_t *user;
        u32 areas;
        const char *text;                       // nullptr: no code
    } cases[] = {
        {VIG_ALARM, &sen, nullptr, 1, "BA12"}, {VIG_ALARM_END, &sen, nullptr, 1, "BH12"},
        {VIG_INS, nullptr, &u5, ALL, "id5CL"}, {VIG_INS, nullptr, &u5, 0x3, "id5CG12"},
        {VIG_DIS, nullptr, &u5, ALL, "id5OP"}, {VIG_DIS, nullptr, &u5, 0x5, "id5OG13"},
        {VIG_INS, &cen, nullptr, 0x3, "CA12"}, {VIG_DIS, &cen, nullptr, 0x3, "OA12"},
        {VIG_INS, &gsm, nullptr, ALL, nullptr}, {VIG_DIS, &rem, nullptr, ALL, "OP30"},
        {VIG_INS, &rem, nullptr, 0x2, "CG2"}, {VIG_INS, &wire, nullptr, ALL, "CS40"},
        {VIG_DIS, &wire, nullptr, ALL, "OS40"}, {VIG_INS, &sen, nullptr, ALL, "CL12"},
        {VIG_TAMPER, &sen, nullptr, 1, "TA12"}, {VIG_MEDIC, &sen, nullptr, 1, "MA12"},
        {VIG_PANIC, &sen, nullptr, 1, "PA12"}, {VIG_RAPINA, &sen, nullptr, 1, "HA12"},
        {VIG_TECNO, &water, nullptr, 1, "WA13"}, {VIG_TECNO, &fire, nullptr, 1, "FA14"},
        {VIG_TECNO, &gas, nullptr, 1, "QA21"}, {VIG_TECNO, &sen, nullptr, 1, nullptr},
        {VIG_TECNO, nullptr, nullptr, 1, nullptr}, {VIG_BAT, &cen, nullptr, 1, "YT"},
        {VIG_BAT, &sen, nullptr, 1, "XT12"}, {VIG_BAT, nullptr, nullptr, 1, nullptr},
        {VIG_ANOM, &wire, nullptr, 1, "ET40"}, {VIG_ANOM, &sen, nullptr, 1, nullptr},
        {VIG_PERIODIC, &sen, nullptr, 1, "RP12"}, {VIG_PERIODIC, nullptr, nullptr, 1, "RP"},
        {VIG_POW_KO, &cen, nullptr, 1, "AT"}, {VIG_POW_OK, &cen, nullptr, 1, "AR"},
        {VIG_SPV, &fire, nullptr, 1, "FZ14"}, {VIG_SPV, &sen, nullptr, 1, "BZ12"},
        {VIG_JAM, &sen, nullptr, 1, "XQ12"}, {VIG_DOOR, &sen, nullptr, 1, "DL12"},
        {VIG_EXP_KO, &sen, nullptr, 1, "ET12"}, {VIG_EXP_TAMPER, &sen, nullptr, 1, "ES12"},
        {17, &sen, nullptr, 1, nullptr}, {20, &sen, nullptr, 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " dev " << (c.dev ? c.dev->id : 0));
        // prefix holds one letter and text 16 characters, each with its terminator.
        char prefix[2] = {}, text[17] = {};
        u32 ok = app_vig_sia_dcs_par_build(c.kind, c.dev, c.areas, c.user, prefix, text, sizeof(text));
        // The gsm row has nullptr in the table although it does give a code, "CQ" and its id; the
        // second half of the condition expects success for it. In every other row nullptr means
        // that the function must return 0.
        ASSERT_EQ(ok, c.text || (c.kind == VIG_INS && c.dev == &gsm) ? 1u : 0u);
        if (c.kind == VIG_INS && c.dev == &gsm) {
            EXPECT_EQ(std::string(text), "CQ" + g);
            continue;
        }
        if (!ok) continue;
        EXPECT_STREQ(prefix, "N");
        EXPECT_STREQ(text, c.text);
    }
    char prefix[2], text[17];
    // The anomaly is the third form of one kind: NT for the wifi device here, ET for the wired one
    // and no code for the sensor in the table.
    ASSERT_EQ(app_vig_sia_dcs_par_build(VIG_ANOM, &wifi, 1, nullptr, prefix, text, sizeof(text)), 1u);
    EXPECT_EQ(std::string(text), "NT" + w);
    app_db_user_rec_t big{};
    // The largest id takes 10 digits: "id" 2, digits 10, "CG" 2 and areas "12" 2 make the 16
    // characters.
    big.id = 4294967295u;
    ASSERT_EQ(app_vig_sia_dcs_par_build(VIG_INS, nullptr, 0x3, &big, prefix, text, sizeof(text)), 1u);
    EXPECT_STREQ(text, "id4294967295CG12");                    // 16 characters: the longest
    // A size of 16 leaves no place for the terminator, and the call fails rather than shortening
    // the text.
    EXPECT_EQ(app_vig_sia_dcs_par_build(VIG_INS, nullptr, 0x3, &big, prefix, text, 16), 0u);
}

TEST_F(vig_sia_t, plain_frames_byte_for_byte)
{
    // The frames are written out in full so that a change of any byte shows. In the first one 0035
    // is 53: 21 characters up to and including "[", 11 of data, "]_" and 19 of time. Link tests
    // ignore the row's message and the number 17 passed in, always send 0000, and in plain form
    // carry no time stamp.
    static const struct {
        const char *what;
        const char *msg;
        u32 prot, par, seq;
        const char *frame;
    } cases[] = {
        {"SIA data", "#1234|NBA12", APP_VIG_PROT_SIA, 0, 1,
         "\nE0460035\"SIA-DCS\"0001L0#1234[#1234|NBA12]_12:00:00,01-15-2025\r"},
        // the row's Contact ID data has no "#": the frame's data begins "#acct|" as every event's does
        {"Contact ID data", "1234|1130 01 015", APP_VIG_PROT_CID, 0, 9999,
         "\n0717003B\"ADM-CID\"9999L0#1234[#1234|1130 01 015]_12:00:00,01-15-2025\r"},
        {"Contact ID data with its #", "#1234|1130 01 015", APP_VIG_PROT_CID, 0, 9999,
         "\n0717003B\"ADM-CID\"9999L0#1234[#1234|1130 01 015]_12:00:00,01-15-2025\r"},
        {"link test of a test call", "#1234|NRP", APP_VIG_PROT_SIA, 1, 17, "\n1EF20013\"NULL\"0000L0#1234[]\r"},
        {"link test of the periodic test", "#1234|NRP", APP_VIG_PROT_SIA, 3, 17, "\n1EF20013\"NULL\"0000L0#1234[]\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        app_db_exe_vig_rec_t r = row(c.msg, "", c.par);
        u8 out[VIG_SIA_FRAME_MAX];
        u32 n = app_vig_sia_frame_build(out, sizeof(out), &r, c.prot, c.seq, TS, nullptr);
        EXPECT_EQ(s(out, n), c.frame);
    }
    app_db_exe_vig_rec_t r = row("#1234|NBA12");
    u8 small[40];
    // The complete frame takes 63 bytes, so 40 are too few and the builder returns 0.
    EXPECT_EQ(app_vig_sia_frame_build(small, sizeof(small), &r, APP_VIG_PROT_SIA, 1, TS, nullptr), 0u);
}

TEST_F(vig_sia_t, encrypted_frames_block_and_pad)
{
    // Fixed pad bytes make the plain text predictable. Three of them are the characters that mark
    // out the data, which a pad must not contain, or the receiver would look for the data in the
    // wrong place. The builder replaces each with the next character: "|" by "}", "[" by "\" and
    // "]" by "^".
    u8 pad[16];
    for (u32 i = 0; i < 16; i++) pad[i] = static_cast<u8>('a' + i);
    pad[3] = '|';
    pad[4] = '[';
    pad[5] = ']';
    app_db_exe_vig_rec_t r = row("#1234|NBA12", KEY);
    u8 out[VIG_SIA_FRAME_MAX];
    u32 n = app_vig_sia_frame_build(out, sizeof(out), &r, APP_VIG_PROT_SIA, 1, TS, pad);
    std::string f = s(out, n), head = "\"*SIA-DCS\"0001L0#1234[";
    // The first 9 bytes are LF, CRC and length, and the last is CR; without this check the substr
    // below could be given a length that has wrapped around.
    ASSERT_GT(n, 9 + head.size());
    std::string body = f.substr(9, n - 10);
    ASSERT_EQ(body.substr(0, head.size()), head);
    std::string cipher = body.substr(head.size());
    ASSERT_EQ(cipher.size(), 96u);                              // 48 bytes: three blocks
    EXPECT_EQ(f.substr(0, 9), frame_of(body).substr(0, 9));   // CRC over the hexadecimal text, length
    auto plain = aes(false, unhex(cipher));
    // 11 characters of data and the fixed 22 make 33, so 15 of the 16 pad bytes offered are used,
    // "a" to "o" with the three replacements.
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "abc}\\^ghijklmno|#1234|NBA12]_12:00:00,01-15-2025");
    // pad length by data length: the block is always whole, with 1 to 16 pad bytes (16 when "|",
    // the data, "]_" and the time stamp fill their last block already: 10 or 26 characters); the
    // panel's own answer parser takes every one of them (its decryption drops the pad up to "|")
    u8 key[16];
    for (int i = 0; i < 16; i++) key[i] = static_cast<u8>(i);
    for (u32 len = 0; len <= 48; len++) {
        SCOPED_TRACE(len);
        app_db_exe_vig_rec_t x = row(std::string(len, 'D').c_str(), KEY);
        // With nullptr for the pad the builder draws its own, so only its length and its character
        // set can be checked.
        n = app_vig_sia_frame_build(out, sizeof(out), &x, APP_VIG_PROT_SIA, 2, TS, nullptr);
        ASSERT_GT(n, 0u);
        std::string b = s(out + 9, n - 10);
        std::string c = b.substr(b.find('[') + 1);
        auto p = aes(false, unhex(c));
        // Worked through: no data gives 22 bytes and 10 of pad, 9 characters give 31 and 1, and 10
        // characters give 32 and a whole block of 16. The pad is never empty.
        const u32 want_pad = (len + 22) % 16 ? 16 - (len + 22) % 16 : 16;
        EXPECT_EQ(p.size(), want_pad + len + 22);
        EXPECT_EQ(p.size() % 16, 0u);
        std::string t(p.begin(), p.end());
        EXPECT_EQ(t.find_first_of("|[]"), want_pad);             // random pad, no '|', '[' or ']' in it
        EXPECT_EQ(t.substr(want_pad), "|" + std::string(len, 'D') + "]_12:00:00,01-15-2025");
        vig_sia_answ_t a;
        // The parser reads a frame the panel built itself, so builder and parser are checked
        // against each other on data length, pad and key. Such a frame has no R field, which the
        // parser must accept.
        ASSERT_EQ(app_vig_sia_answ_parse(out, n, key, &a), 1u);
        EXPECT_EQ(a.tok, static_cast<u32>(SIA_TOK_DCS));
        EXPECT_EQ(a.seq, 2u);
        EXPECT_EQ(a.ts, TS);
    }
    // An encrypted link test differs from the plain one: it has no data, but does carry pad, "|]_"
    // and the time stamp, 32 bytes in all. Its number is 0000 here too, although 5 is passed in.
    app_db_exe_vig_rec_t link = row("", KEY, 1);
    n = app_vig_sia_frame_build(out, sizeof(out), &link, APP_VIG_PROT_SIA, 5, TS, pad);
    std::string b = s(out + 9, n - 10);
    ASSERT_EQ(b.substr(0, 19), "\"*NULL\"0000L0#1234[");
    auto p = aes(false, unhex(b.substr(19)));
    EXPECT_EQ(std::string(p.begin(), p.end()), "abc}\\^ghij|]_12:00:00,01-15-2025");
    // The last two characters are not hexadecimal digits. A key that cannot be read must stop the
    // frame, not fall back to a plain one.
    app_db_exe_vig_rec_t bad = row("#1234|NBA12", "00112233445566778899AABBCCDDEEZZ");
    EXPECT_EQ(app_vig_sia_frame_build(out, sizeof(out), &bad, APP_VIG_PROT_SIA, 1, TS, pad), 0u);   // never in clear
}

// Separates answers that are refused outright from those that are understood but bad. A wrong CRC
// still returns 1 with crc_ok 0, so that the exchange can decide to send again, while a wrong
// length, a missing CR or an unknown token returns 0.
TEST_F(vig_sia_t, answer_parser)
{
    u8 key[16];
    for (int i = 0; i < 16; i++) key[i] = static_cast<u8>(i);
    std::string ack_ts = frame_of("\"ACK\"0001R0L0#1234[]_10:00:00,01-15-2025");
    std::string bad_crc = ack_ts;
    // Index 0 is the LF, so this changes the first CRC digit. It remains a valid digit, and only
    // the value is wrong.
    bad_crc[1] = bad_crc[1] == '0' ? '1' : '0';
    std::string lower = frame_of("\"ACK\"0001R0L0#abcd[]");
    // Where ok is 0 the remaining columns are fillers and are not compared. An answer without a
    // "#" account, like the NAK with A0, yields 0xFFFFFFFF, and one without a time yields 0. After
    // the time stamp only proper end padding is taken: 16 bytes of value 16 pass, the same with a
    // last byte of 15 does not.
    const struct {
        const char *what;
        std::string f;
        bool key;
        u32 ok, tok, seq, accnt, enc, ts, crc;
    } cases[] = {
        {"plain ACK", frame_of("\"ACK\"0001R0L0#1234[]"), false, 1, SIA_TOK_ACK, 1, 0x1234, 0, 0, 1},
        {"ACK with time", ack_ts, false, 1, SIA_TOK_ACK, 1, 0x1234, 0, TS - 7200, 1},
        {"NAK with time", frame_of("\"NAK\"0000R0L0A0[]_10:00:00,01-15-2025"), false, 1, SIA_TOK_NAK, 0, 0xFFFFFFFF, 0,
         TS - 7200, 1},
        {"DUH", frame_of("\"DUH\"0007L0#1234[]"), false, 1, SIA_TOK_DUH, 7, 0x1234, 0, 0, 1},
        {"another token", frame_of("\"NULL\"0000R0L0#1234[]"), false, 1, SIA_TOK_NULL, 0, 0x1234, 0, 0, 1},
        {"lower-case hex", lower, false, 1, SIA_TOK_ACK, 1, 0xABCD, 0, 0, 1},
        {"wrong CRC", bad_crc, false, 1, SIA_TOK_ACK, 1, 0x1234, 0, TS - 7200, 0},
        {"encrypted ACK", enc_answer("ACK", "0003", "12:00:00,01-15-2025"), true, 1, SIA_TOK_ACK, 3, 0x1234, 1, TS, 1},
        {"encrypted, lower case", enc_answer("ACK", "0003", "12:00:00,01-15-2025", true), true, 1, SIA_TOK_ACK, 3,
         0x1234, 1, TS, 1},
        {"encrypted, a block of end padding", enc_answer("ACK", "0003", "12:00:00,01-15-2025", false, std::string(16, '\x10')),
         true, 1, SIA_TOK_ACK, 3, 0x1234, 1, TS, 1},
        {"encrypted, end padding of unequal bytes",
         enc_answer("ACK", "0003", "12:00:00,01-15-2025", false, std::string(15, '\x10') + "\x0F"), true, 0, 0, 0, 0, 0, 0, 0},
        {"encrypted, junk after the time stamp", enc_answer("ACK", "0003", "12:00:00,01-15-2025", false, std::string(16, 'j')),
         true, 0, 0, 0, 0, 0, 0, 0},
        {"encrypted without a key", enc_answer("ACK", "0003", "12:00:00,01-15-2025"), false, 0, 0, 0, 0, 0, 0, 0},
        {"unknown token", frame_of("\"ACX\"0001R0L0#1234[]"), false, 0, 0, 0, 0, 0, 0, 0},
        {"length differs", "\n00000015\"ACK\"0001R0L0#1234[]\r", false, 0, 0, 0, 0, 0, 0, 0},
        {"length above 512", frame_of("\"ACK\"0001R0L0#1234[" + std::string(520, 'x') + "]"), false, 0, 0, 0, 0, 0, 0, 0},
        {"no CR", frame_of("\"ACK\"0001R0L0#1234[]").substr(0, 29), false, 0, 0, 0, 0, 0, 0, 0},
        {"junk after ]", frame_of("\"ACK\"0001R0L0#1234[]junk"), false, 0, 0, 0, 0, 0, 0, 0},
        {"short sequence", frame_of("\"ACK\"01"), false, 0, 0, 0, 0, 0, 0, 0},
        {"half a block", frame_of("\"*ACK\"0001R0L0#1234[00112233"), true, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vig_sia_answ_t a;
        u32 ok = app_vig_sia_answ_parse(reinterpret_cast<const u8 *>(c.f.data()), static_cast<u32>(c.f.size()),
                                        c.key ? key : nullptr, &a);
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        EXPECT_EQ(a.tok, c.tok);
        EXPECT_EQ(a.seq, c.seq);
        EXPECT_EQ(a.accnt, c.accnt);
        EXPECT_EQ(a.enc_flg, c.enc);
        EXPECT_EQ(a.ts, c.ts);
        EXPECT_EQ(a.crc_ok, c.crc);
    }
    // an encrypted ACK with 1 to 16 pad bytes before its "|", the block made whole at the end in
    // the standard way where the pad does not make it so
    for (u32 pad = 1; pad <= 16; pad++) {
        SCOPED_TRACE(pad);
        // With pad 1 the text has 23 bytes, rest is 7 and nine bytes of value 9 complete 32. With
        // pad 10 it has 32 already, rest is 0 and nothing is added.
        const u32 rest = (pad + 22) % 16;
        const std::string f = enc_answer("ACK", "0004", "12:00:00,01-15-2025", false,
                                         rest ? std::string(16 - rest, static_cast<char>(16 - rest)) : "", pad);
        vig_sia_answ_t a;
        ASSERT_EQ(app_vig_sia_answ_parse(reinterpret_cast<const u8 *>(f.data()), static_cast<u32>(f.size()), key, &a), 1u);
        EXPECT_EQ(a.tok, static_cast<u32>(SIA_TOK_ACK));
        EXPECT_EQ(a.seq, 4u);
        EXPECT_EQ(a.ts, TS);
    }
}

// The exchange: every answer kind against a scripted receiver, plain and encrypted.
TEST_F(vig_sia_t, exchange_endings)
{
    bearers(0, 0, 2);
    // Copies the number out of the frame just received, so this ACK matches whichever report was
    // sent.
    auto ack = [](const std::string &f) { return frame_of("\"ACK\"" + seq_of(f) + "R0L0#1234[]"); };
    auto ack_enc = [](const std::string &f) { return enc_answer("ACK", seq_of(f), sia_ts(TS)); };
    // sends is the number of frames on the link, res is 1 for acknowledged and 2 for failed, and
    // left counts the rows still queued. NAK, wrong CRC, wrong number, wrong account, wrong token
    // and a plain ACK on an encrypted channel each cause another try, up to three in all; DUH and
    // silence end the exchange after one.
    const struct {
        const char *what;
        const char *key;
        u32 par;
        std::function<std::string(const std::string &, u32)> answer;     // frame, its number
        u32 sends, res, left;
    } cases[] = {
        {"ACK", "", 0, [&](const std::string &f, u32) { return ack(f); }, 1, 1, 0},
        {"NAK then ACK", "", 0, [&](const std::string &f, u32 n) {
             return n == 0 ? frame_of("\"NAK\"0000R0L0A0[]_" + sia_ts(TS)) : ack(f); }, 2, 1, 0},
        {"three NAKs", "", 0, [](const std::string &, u32) { return frame_of("\"NAK\"0000R0L0A0[]"); }, 3, 2, 1},
        {"DUH", "", 0, [](const std::string &, u32) { return frame_of("\"DUH\"0001R0L0#1234[]"); }, 1, 2, 1},
        {"silence", "", 0, [](const std::string &, u32) { return std::string(); }, 1, 2, 1},
        {"wrong CRC, then ACK", "", 0, [&](const std::string &f, u32 n) {
             std::string a = ack(f);
             if (n == 0) a[1] = a[1] == 'F' ? 'E' : 'F';
             return a; }, 2, 1, 0},
        {"ACK of an older sequence", "", 0, [](const std::string &, u32) {
             return frame_of("\"ACK\"0000R0L0#1234[]"); }, 3, 2, 1},
        {"ACK of another account", "", 0, [](const std::string &f, u32) {
             return frame_of("\"ACK\"" + seq_of(f) + "R0L0#9999[]"); }, 3, 2, 1},
        {"another token, then ACK", "", 0, [&](const std::string &f, u32 n) {
             return n == 0 ? frame_of("\"NULL\"0000R0L0#1234[]") : ack(f); }, 2, 1, 0},
        {"link test acknowledged", "", 1, [&](const std::string &f, u32) { return ack(f); }, 1, 1, 0},
        {"unanswered plain link test fails", "", 3, [](const std::string &, u32) { return std::string(); }, 1, 2, 1},
        {"encrypted ACK", KEY, 0, [&](const std::string &f, u32) { return ack_enc(f); }, 1, 1, 0},
        {"plain ACK on an encrypted channel", KEY, 0, [&](const std::string &f, u32) { return ack(f); }, 3, 2, 1},
        {"encrypted link test", KEY, 1, [&](const std::string &f, u32) { return ack_enc(f); }, 1, 1, 0},
        {"unanswered encrypted link test", KEY, 1, [](const std::string &, u32) { return std::string(); }, 1, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Channels and queue are both emptied, so each case has one row and a new channel whose
        // first report is number 0001.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        store_test::clock_ts = NOW;
        u32 ch = channel_ip("1234", APP_VIG_PROT_SIA, c.key);
        // par serves only as a flag here: nonzero queues a link test, zero an alarm.
        if (c.par) app_vig_test_send(ch, nullptr, 3);
        else app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
        store_test::clock_ts = NOW + 1;
        auto v = rows();
        ASSERT_EQ(v.size(), 1u);
        peer_t p;
        u32 n = 0;
        // n counts the frames of this case, which lets a script reject the first and accept the
        // second.
        p.answer = [&](const std::string &f) { return c.answer(f, n++); };
        u8 res = 0;
        // The return value is 1 for failed deliveries too; the outcome is in res.
        EXPECT_EQ(app_vig_sia(&v[0], peer_send, peer_recv, &p, &res), 1u);
        EXPECT_EQ(p.sent.size(), c.sends);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(rows().size(), c.left);
        for (const auto &f : p.sent) EXPECT_EQ(seq_of(f), c.par ? "0000" : "0001");   // resends keep the number
        // A report raises the channel's counter once, however often it is resent. A link test
        // takes no number and leaves it at 0.
        EXPECT_EQ(channel(ch).ip.connect_cnt, c.par ? 0u : 1u);
    }
}

// An encrypted answer may pause up to 5 s between two bytes; a longer pause drops the frame. A
// plain answer has no such limit.
TEST_F(vig_sia_t, pause_inside_an_encrypted_answer)
{
    bearers(0, 0, 2);
    struct gap_peer_t {
        peer_t p;
        u32 sec = 0, n = 0;                         // the pause before the answer's 10th byte
    };
    // The context is the outer struct, while peer_send expects a peer_t, so the inner member is
    // passed on. The byte count restarts with each frame, which puts the pause into every answer,
    // not just the first.
    auto send = [](void *ctx, const void *data, u32 len) {
        auto *g = static_cast<gap_peer_t *>(ctx);
        g->n = 0;
        return peer_send(&g->p, data, len);
    };
    auto recv = [](void *ctx, void *buf, u32 len, u32 *got) {
        auto *g = static_cast<gap_peer_t *>(ctx);
        // The first nine bytes are LF, CRC and length, so the pause falls just before the opening
        // quote, when the frame has begun but its token is still unknown. Only the test clock
        // moves; nothing really waits.
        if (++g->n == 10) store_test::clock_ts += g->sec;
        return peer_recv(&g->p, buf, len, got);
    };
    // 5 and 6 seconds stand on either side of the limit; the 60 seconds show that it does not hold
    // for a plain answer.
    static const struct { const char *what; const char *key; u32 sec; u8 res; } cases[] = {
        {"encrypted, 5 s pause", KEY, 5, 1},
        {"encrypted, 6 s pause", KEY, 6, 2},
        {"plain, 60 s pause", "", 60, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        store_test::clock_ts = NOW;
        channel_ip("1234", APP_VIG_PROT_SIA, c.key);
        app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
        store_test::clock_ts = NOW + 1;
        auto v = rows();
        ASSERT_EQ(v.size(), 1u);
        gap_peer_t g;
        g.sec = c.sec;
        const bool enc = c.key[0] != 0;
        g.p.answer = [enc](const std::string &f) {
            return enc ? enc_answer("ACK", seq_of(f), sia_ts(TS)) : frame_of("\"ACK\"" + seq_of(f) + "R0L0#1234[]");
        };
        u8 res = 0;
        EXPECT_EQ(app_vig_sia(&v[0], send, recv, &g, &res), 1u);
        EXPECT_EQ(res, c.res);
    }
}

// Handing over the first row is enough: the exchange sends the channel's other due reports over
// the same link. It also shows that the time from a NAK stays in force for the reports after it.
TEST_F(vig_sia_t, due_reports_share_one_link_and_follow_the_receivers_clock)
{
    bearers(0, 0, 2);
    u32 ch = channel_ip("1234", APP_VIG_PROT_SIA);
    app_db_vig_rec_t c = channel(ch);
    // One below the highest number: the three reports get 9999, 0001 and 0002. The count skips 0,
    // since 0000 is what link tests carry.
    c.ip.connect_cnt = 9998;
    u32 changed = 0;
    ASSERT_EQ(app_db_vig_rec_update(&c, &changed), 1u);
    for (u32 k : {VIG_ALARM, VIG_TAMPER, VIG_PANIC}) app_vig_def_send(k, nullptr, 1, 0, 0, nullptr);
    store_test::clock_ts = NOW + 1;
    auto v = rows();
    ASSERT_EQ(v.size(), 3u);
    peer_t p;
    u32 n = 0;
    // Two hours behind the test clock, so frames with the panel's time and frames with the
    // receiver's can be told apart.
    std::string behind = sia_ts(NOW + 1 - 7200);
    p.answer = [&](const std::string &f) {
        return n++ == 0 ? frame_of("\"NAK\"0000R0L0A0[]_" + behind) : frame_of("\"ACK\"" + seq_of(f) + "R0L0#1234[]");
    };
    u8 res = 0;
    EXPECT_EQ(app_vig_sia(&v[0], peer_send, peer_recv, &p, &res), 1u);
    EXPECT_EQ(res, 1);
    ASSERT_EQ(p.sent.size(), 4u);
    // 9999 comes twice because the NAK makes the first report go out again under its old number,
    // with only the time corrected.
    const char *seqs[] = {"9999", "9999", "0001", "0002"};
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(seq_of(p.sent[i]), seqs[i]) << i;
    EXPECT_NE(p.sent[0].find(sia_ts(NOW + 1)), std::string::npos);
    for (u32 i = 1; i < 4; i++) EXPECT_NE(p.sent[i].find(behind), std::string::npos) << i;    // the receiver's time
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(channel(ch).ip.connect_cnt, 2u);
}

// A report keeps its sequence number across its tries, over any number of exchanges (a retry 60 s
// later, a back-up receiver, the modem): the receiver can tell a repeat from a new alarm. The next
// report takes the next number. A row queued without a number takes one at its first exchange and
// keeps it. The exchange never writes the channel back: its key stays as stored.
TEST_F(vig_sia_t, a_report_keeps_its_number_across_exchanges)
{
    bearers(0, 0, 2);
    const u32 ch = channel_ip("1234", APP_VIG_PROT_SIA);
    // From 41 the alarm takes 42 and the tamper report 43 as they are queued.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_vigilanza SET connect_cnt = 41 WHERE id = " + std::to_string(ch)).c_str(), nullptr), 1u);
    app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
    app_vig_def_send(VIG_TAMPER, nullptr, 1, 0, 0, nullptr);
    // one queued the way an older copy of the queue might hold it: no number yet
    auto v = rows();
    ASSERT_EQ(v.size(), 2u);
    // Clearing the number does not turn the channel's counter back: it stays at 43, so this row
    // will be given 44.
    v[1].sia_seq = 0;
    ASSERT_EQ(app_db_exe_vig_rec_update(&v[1]), 1u);
    store_test::clock_ts = NOW + 1;
    std::vector<std::string> seqs;
    for (u32 tries = 0; tries < 3; tries++) {
        peer_t p;
        p.answer = [](const std::string &) { return std::string(); };     // not answered
        // The rows are read again for each try, so an unchanged number must come from the stored
        // queue. One frame goes out each time, as silence ends the exchange before the second
        // report's turn.
        auto due = rows();
        ASSERT_EQ(due.size(), 2u);
        u8 res = 0;
        EXPECT_EQ(app_vig_sia(&due[0], peer_send, peer_recv, &p, &res), 1u);
        EXPECT_EQ(res, 2);
        ASSERT_EQ(p.sent.size(), 1u);
        seqs.push_back(seq_of(p.sent[0]));
    }
    EXPECT_EQ(seqs, (std::vector<std::string>{"0042", "0042", "0042"}));
    // acknowledged: both reports over one link, the unnumbered one numbered now
    peer_t p;
    p.answer = [](const std::string &f) { return frame_of("\"ACK\"" + seq_of(f) + "R0L0#1234[]"); };
    u8 res = 0;
    // The vector returned by rows() lives until the end of the full expression, so the pointer to
    // its first row holds for the whole call.
    EXPECT_EQ(app_vig_sia(&rows()[0], peer_send, peer_recv, &p, &res), 1u);
    EXPECT_EQ(res, 1);
    ASSERT_EQ(p.sent.size(), 2u);
    EXPECT_EQ(seq_of(p.sent[0]), "0042");
    EXPECT_EQ(seq_of(p.sent[1]), "0044");       // 43 went to it when it was queued, then taken from it
    EXPECT_EQ(channel(ch).ip.connect_cnt, 44u);

    // a channel whose stored key cannot be used: nothing is sent, the key stays as it is
    const std::string key64 = std::string(KEY) + KEY;
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_vigilanza SET key_str = '" + key64 + "' WHERE id = " + std::to_string(ch)).c_str(), nullptr), 1u);
    app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
    v = rows();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].key_str, APP_DB_VIG_KEY_UNUSABLE);
    peer_t q;
    q.answer = [](const std::string &f) { return frame_of("\"ACK\"" + seq_of(f) + "R0L0#1234[]"); };
    // The exchange completes with 1 and reports failure in res without sending a frame, so the
    // alarm does not go out unencrypted.
    EXPECT_EQ(app_vig_sia(&v[0], peer_send, peer_recv, &q, &res), 1u);
    EXPECT_EQ(res, 2);
    EXPECT_TRUE(q.sent.empty());
    svc_db_qres_t qr = nullptr;
    // Reads the column itself from the file database, so the check is on the stored text and not
    // on a record loaded from it. The text is copied into a string before the result is freed.
    ASSERT_EQ(svc_db_conn_query(SVC_DB_FILE, ("SELECT key_str FROM tbl_vigilanza WHERE id = " + std::to_string(ch)).c_str(), nullptr,
                                0, &qr), 1u);
    ASSERT_EQ(svc_db_step(qr), 1u);
    u32 len = 0;
    EXPECT_EQ(std::string(svc_db_col_text(qr, 0, &len)), key64);
    svc_db_qres_free(&qr);
}
