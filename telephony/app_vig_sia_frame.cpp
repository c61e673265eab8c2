// app_vig_sia_frame.cpp: SIA DC-09 frames: CRC-16, time stamps, the frame of a report or link test
// (plain, or AES-128-CBC with a random pad) and the answer parser. Nothing here touches the store.
#include <openssl/rand.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include "runtime/crypto.h"
#include "telephony/app_vig.h"

namespace {
// Builds DC-09 frames and parses the answers. The builder completes the body first, because the
// CRC and length in front of it cover exactly that body; an encrypted channel has pad, data and
// time stamp turned into ciphertext and written as hexadecimal. The parser goes the other way:
// framing, CRC, token, sequence number and account, then the time stamp from the plain or
// decrypted rest. The AES key is set and used within one guard in both directions.
struct sia_tok_desc_t {
    const char *text;
    u32 len;
};
// Indexed by vig_sia_tok_id_t, so the order must follow the enum; the lengths leave out the NUL.
const sia_tok_desc_t sia_tok_desc_tbl[SIA_TOK_NUM] = {{"ADM-CID", 7}, {"SIA-DCS", 7}, {"NULL", 4},
                                                      {"ACK", 3},     {"NAK", 3},     {"DUH", 3}};
constexpr u32 SIA_TS_LEN = 19;

int hex_val(u8 c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// n hexadecimal characters (either case) to a number; 0 when one is not.
u32 hex_num(const u8 *p, u32 n, u32 *out)
{
    // Eight digits fill the u32; more would push the first ones out, so callers pass 8 at most.
    u32 v = 0;
    for (u32 i = 0; i < n; i++) {
        int h = hex_val(p[i]);
        if (h < 0) return 0;
        v = v << 4 | static_cast<u32>(h);
    }
    *out = v;
    return 1;
}

// The row's key: 16 bytes from its first 32 characters; 0 when it is not hexadecimal.
u32 hex_key_get(const char *key_str, u8 *key)
{
    // Longer strings pass, but only the first 32 characters count. The limit of 33 keeps the scan
    // short.
    if (strnlen(key_str, 33) < 32) return 0;
    for (u32 i = 0; i < 16; i++) {
        int a = hex_val(static_cast<u8>(key_str[2 * i])), b = hex_val(static_cast<u8>(key_str[2 * i + 1]));
        if (a < 0 || b < 0) return 0;
        key[i] = static_cast<u8>(a << 4 | b);
    }
    return 1;
}

void pad_fill(u8 *out, u32 n, const u8 *pad)
{
    if (pad) memcpy(out, pad, n);
    else if (RAND_bytes(out, static_cast<int>(n)) != 1)
        for (u32 i = 0; i < n; i++) out[i] = static_cast<u8>(i * 37 + 11);   // the RNG failed: any bytes do
    // The first '|' marks the end of the pad, so none may occur inside it. Adding one turns '|',
    // '[' and ']' into '}', '\' and '^', none of which is a delimiter.
    for (u32 i = 0; i < n; i++)
        if (out[i] == '|' || out[i] == '[' || out[i] == ']') out[i]++;
}

// All or nothing: when the data does not fit, neither the buffer nor the offset changes.
u32 buf_add(u8 *out, u32 size, u32 *o, const void *data, u32 len)
{
    if (*o + len > size) return 0;
    memcpy(out + *o, data, len);
    *o += len;
    return 1;
}

}   // namespace

u32 app_vig_sia_key_get(const char *key_str, u8 *key) { return hex_key_get(key_str, key); }

// Start value 0, lowest bit first, with the reflected polynomial 0xA001; the text "123456789"
// gives 0xBB3D.
u16 app_vig_sia_crc(const void *data, u32 len)
{
    const u8 *p = static_cast<const u8 *>(data);
    u16 crc = 0;
    for (u32 i = 0; i < len; i++) {
        crc ^= p[i];
        for (u32 b = 0; b < 8; b++) crc = crc & 1 ? static_cast<u16>(crc >> 1 ^ 0xA001) : static_cast<u16>(crc >> 1);
    }
    return crc;
}

void app_vig_sia_ts_str(char *out, u32 ts)
{
    time_t t = ts;
    struct tm tm {};
    gmtime_r(&t, &tm);
    // The remainders here and below bound each field's width, so the text always fits its 20
    // bytes.
    unsigned y = static_cast<unsigned>(tm.tm_year + 1900) % 10000;
    snprintf(out, 20, "%02u:%02u:%02u,%02u-%02u-%04u", static_cast<unsigned>(tm.tm_hour) % 100u,
             static_cast<unsigned>(tm.tm_min) % 100u, static_cast<unsigned>(tm.tm_sec) % 100u,
             static_cast<unsigned>(tm.tm_mon + 1) % 100u, static_cast<unsigned>(tm.tm_mday) % 100u, y);
}

u32 app_vig_sia_ts_parse(const char *s)
{
    int h, mi, se, mo, d, y, used = 0;
    // A count of 19 demands full-width fields, so "9:05:00,..." is refused; what follows the 19th
    // character is not looked at.
    if (sscanf(s, "%2d:%2d:%2d,%2d-%2d-%4d%n", &h, &mi, &se, &mo, &d, &y, &used) != 6 || used != 19) return 0;
    // The day is not checked against the month: timegm carries 02-31 over into March. Second 60 is
    // let through for a leap second.
    if (h > 23 || mi > 59 || se > 60 || mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1970) return 0;
    struct tm tm {};
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_year = y - 1900;
    time_t t = timegm(&tm);
    return t < 0 ? 0 : static_cast<u32>(t);
}

// Sequence 7, account 0x1234 and data "#1234|NBA5" give the plain body
// "SIA-DCS"0007L0#1234[#1234|NBA5]_ plus the 19-character stamp: 52 bytes, so the length field is
// 0034 and the frame 62 bytes.
u32 app_vig_sia_frame_build(u8 *out, u32 size, const app_db_exe_vig_rec_t *rec, u32 prot, u32 seq, u32 ts,
                            const u8 *pad)
{
    u32 link = rec->par == VIG_PAR_LINK_TEST || rec->par == VIG_PAR_LINK_PERIODIC;
    u32 enc = rec->key_str[0] != '\0';
    u8 key[16];
    // A bad key gives no frame at all; the report is never sent in plain instead.
    if (enc && !hex_key_get(rec->key_str, key)) return 0;
    const char *tok = link ? "NULL" : prot == APP_VIG_PROT_CID ? "ADM-CID" : "SIA-DCS";
    u8 body[VIG_SIA_FRAME_MAX];
    u32 o = 0;
    char head[64];
    // no receiver number is configured: the receiver field is left out, the line is "L0"
    snprintf(head, sizeof(head), "\"%s%s\"%04uL0#%04X[", enc ? "*" : "", tok, link ? 0 : seq, rec->accnt);
    if (!buf_add(body, sizeof(body), &o, head, static_cast<u32>(strlen(head)))) return 0;
    // The data of an event begins with "#acct|"; a Contact ID row holds the account without the
    // "#" (as its telephone form does), so the frame adds it.
    char data[sizeof(rec->message_str) + 1];
    const u32 mlen = link ? 0 : static_cast<u32>(strnlen(rec->message_str, sizeof(rec->message_str)));
    // For a moment dlen is the count of added "#" characters, 0 or 1, and so the offset at which
    // the message is copied; data has one spare byte for it.
    u32 dlen = !link && prot == APP_VIG_PROT_CID && rec->message_str[0] != '#';
    if (dlen) data[0] = '#';
    memcpy(data + dlen, rec->message_str, mlen);
    dlen += mlen;
    char tss[20];
    app_vig_sia_ts_str(tss, ts);
    if (!enc) {
        if (!buf_add(body, sizeof(body), &o, data, dlen) || !buf_add(body, sizeof(body), &o, "]", 1)) return 0;
        // A plain link test ends at "]"; the encrypted form below carries a stamp in every case.
        if (!link && (!buf_add(body, sizeof(body), &o, "_", 1) || !buf_add(body, sizeof(body), &o, tss, SIA_TS_LEN)))
            return 0;
    } else {
        // pad, "|", data, "]", "_", time stamp: a whole number of blocks with 1 to 16 pad bytes (16
        // when the rest already fills its last block; a link test's empty data takes 10)
        u8 plain[16 + sizeof(data) + 2 + SIA_TS_LEN + 1];
        // The 3 is for "|", "]" and "_". Ten data bytes make 10 + 3 + 19 = 32, a full block count,
        // so 16 pad bytes are added and 48 are encrypted.
        u32 pn = 16 - (dlen + 3 + SIA_TS_LEN) % 16, p = 0;
        pad_fill(plain, pn, pad);
        p = pn;
        plain[p++] = '|';
        memcpy(plain + p, data, dlen);
        p += dlen;
        plain[p++] = ']';
        plain[p++] = '_';
        memcpy(plain + p, tss, SIA_TS_LEN);
        p += SIA_TS_LEN;
        u8 cipher[sizeof(plain)];
        u32 cn;
        {
            // The encrypt call takes no key of its own and uses the one just set, so the guard
            // must span both.
            svc_aes_guard g;
            if (!svc_aes_pswd_set(key, 16)) return 0;
            cn = svc_aes_cbc_encrypt(cipher, sizeof(cipher), plain, p, nullptr);
        }
        if (cn != p) return 0;
        for (u32 i = 0; i < cn; i++) {
            char h[3];
            snprintf(h, sizeof(h), "%02X", cipher[i]);
            if (!buf_add(body, sizeof(body), &o, h, 2)) return 0;
        }
    }
    // The 10 bytes around the body are LF, four CRC digits, four length digits and CR.
    if (o > 0xFFF || o + 10 > size) return 0;
    char hdr[10];
    snprintf(hdr, sizeof(hdr), "%04X%04X", app_vig_sia_crc(body, o), o);
    out[0] = '\n';
    memcpy(out + 1, hdr, 8);
    memcpy(out + 9, body, o);
    out[9 + o] = '\r';
    return o + 10;
}

// Fields are filled as parsing goes on, so after a return of 0 some may be set and none should be
// used. A wrong CRC does not stop the parsing; the caller must test crc_ok.
u32 app_vig_sia_answ_parse(const u8 *f, u32 len, const u8 *key, vig_sia_answ_t *a)
{
    *a = {SIA_TOK_NUM, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0};
    // At least two body bytes beyond the 10 of framing, so that the first body byte can be read
    // below.
    if (len < 12 || f[0] != '\n' || f[len - 1] != '\r') return 0;
    u32 crc = 0, blen = 0;
    // The length field must agree with the bytes received, and its limit also bounds the cipher
    // and plain buffers further down.
    if (!hex_num(f + 1, 4, &crc) || !hex_num(f + 5, 4, &blen) || blen > VIG_SIA_BODY_MAX || blen + 10 != len)
        return 0;
    const u8 *b = f + 9;
    a->crc_ok = app_vig_sia_crc(b, blen) == crc;
    if (b[0] != '"') return 0;
    u32 i = 1;
    if (i < blen && b[i] == '*') {
        a->enc_flg = 1;
        i++;
    }
    u32 t0 = i;
    while (i < blen && b[i] != '"') i++;
    if (i >= blen) return 0;
    u32 tlen = i - t0;
    // Comparing the length first makes the whole token match, not just its beginning.
    for (u32 k = 0; k < SIA_TOK_NUM; k++)
        if (sia_tok_desc_tbl[k].len == tlen && !memcmp(b + t0, sia_tok_desc_tbl[k].text, tlen)) a->tok = k;
    if (a->tok == SIA_TOK_NUM) return 0;
    i++;
    u32 seq = 0;
    if (i + 4 > blen) return 0;
    for (u32 k = 0; k < 4; k++) {
        if (b[i + k] < '0' || b[i + k] > '9') return 0;
        seq = seq * 10 + (b[i + k] - '0');
    }
    a->seq = seq;
    // Anything between the sequence number and the account or "[", such as a receiver or line
    // field, is skipped unread.
    i += 4;
    while (i < blen && b[i] != '[' && b[i] != '#') i++;
    if (i < blen && b[i] == '#') {
        u32 s = ++i, acc = 0;
        while (i < blen && b[i] != '[') i++;
        // An account that is empty, too long or not hexadecimal is left as missing rather than
        // failing the frame.
        if (i - s >= 1 && i - s <= 8 && hex_num(b + s, i - s, &acc)) a->accnt = acc;
    }
    if (i >= blen || b[i] != '[') return 0;
    i++;
    if (!a->enc_flg) {
        while (i < blen && b[i] != ']') i++;
        if (i >= blen) return 0;
        i++;
        // A plain answer may leave out the stamp, and ts is then 0; one that is present must be
        // valid and end the body.
        if (i == blen) return 1;                    // no time stamp
        if (b[i] != '_' || blen - i - 1 != SIA_TS_LEN) return 0;
        char ts[20];
        memcpy(ts, b + i + 1, SIA_TS_LEN);
        ts[SIA_TS_LEN] = '\0';
        a->ts = app_vig_sia_ts_parse(ts);
        return a->ts != 0;
    }
    u32 hn = blen - i;
    // Two characters a byte and 16 bytes a block: 32 characters for each block. The closing "]"
    // lies inside the ciphertext, so everything after "[" must be hexadecimal.
    if (!key || hn == 0 || hn % 32 != 0) return 0;
    u8 cipher[VIG_SIA_BODY_MAX / 2], plain[VIG_SIA_BODY_MAX / 2];
    for (u32 k = 0; k < hn / 2; k++) {
        int x = hex_val(b[i + 2 * k]), y = hex_val(b[i + 2 * k + 1]);
        if (x < 0 || y < 0) return 0;
        cipher[k] = static_cast<u8>(x << 4 | y);
    }
    u32 pn;
    {
        svc_aes_guard g;
        if (!svc_aes_pswd_set(key, 16)) return 0;
        pn = svc_aes_cbc_decrypt(plain, sizeof(plain), cipher, hn / 2, nullptr);
    }
    if (pn != hn / 2) return 0;
    // Some receivers also pad the end of the block in the standard way (n bytes of value n): such
    // a tail is not part of the message.
    const u8 tail = plain[pn - 1];
    // The last test keeps the start index of the loop below from going under zero.
    u32 tail_ok = tail >= 1 && tail <= 16 && tail <= pn;
    for (u32 k = pn - (tail_ok ? tail : 0); tail_ok && k < pn; k++) tail_ok = plain[k] == tail;
    // The first scan passes the pad up to "|", the second the data up to "]", whose position tells
    // where the message has to end.
    u32 k = 0;
    while (k < pn && plain[k] != '|') k++;
    while (k < pn && plain[k] != ']') k++;
    // The tail is dropped only when the length is wrong with it and right without it. With "]" at
    // index 11 the message is 11 + 2 + 19 = 32 bytes, so 48 decrypted bytes are accepted only if
    // the last 16 all hold 16.
    if (k + 2 + SIA_TS_LEN != pn && tail_ok && k + 2 + SIA_TS_LEN + tail == pn) pn -= tail;
    // When no "]" was found, k equals pn and the first test already fails, so plain[k + 1] is not
    // read past the data.
    if (k + 2 + SIA_TS_LEN != pn || plain[k + 1] != '_') return 0;
    char ts[20];
    memcpy(ts, plain + k + 2, SIA_TS_LEN);
    ts[SIA_TS_LEN] = '\0';
    a->ts = app_vig_sia_ts_parse(ts);
    return a->ts != 0;
}

