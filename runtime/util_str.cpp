// util_str.cpp: text case, replace, character insertion, token search, URL and base64 coding.
#include <cstring>
#include "runtime/log.h"
#include "runtime/util.h"
#include "runtime/utility.h"

// Changes, searches and codes text in buffers the caller owns; nothing is kept between calls, and
// the two base64 tables are built at compile time. Apart from util_hex_val, the int results are 1
// for success and 0 for refusal. The URL and base64 coders take lengths, add no terminator and,
// with a null dst, only report through out_len the room they need, so a caller can measure first
// and then call again with a buffer. Replace and token search work on heap copies, which they free
// before returning.
void util_str_ucase(char *text)
{
    if (text == nullptr) return;
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void util_str_lcase(char *text)
{
    if (text == nullptr) return;
    for (; *text; text++)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

// Matches are taken left to right without overlap, and inserted text is not searched again. The
// first pass only measures, so a result that does not fit leaves dst untouched.
int util_str_replace(char *dst, u32 dst_max, const char *src, const char *find, const char *repl)
{
    if (dst == nullptr || src == nullptr || find == nullptr || repl == nullptr || *find == '\0')
        return 0;
    char *copy = my_strdup(src);                // src may be dst
    if (copy == nullptr) return 0;
    size_t find_len = strlen(find), repl_len = strlen(repl), out_len = 0;
    // Each match adds the text before it plus one replacement. For "abcab" with "ab" to "x" that
    // is 0 + 1, then 1 + 1, and the empty tail adds nothing: 3, for "xcx".
    for (const char *p = copy, *q; (q = strstr(p, find)) != nullptr; p = q + find_len)
        out_len += static_cast<size_t>(q - p) + repl_len;
    const char *tail = copy;
    for (const char *q; (q = strstr(tail, find)) != nullptr;) tail = q + find_len;
    out_len += strlen(tail);
    int res = 0;
    // Strictly less, because strcpy below also writes the terminator, which out_len does not
    // count.
    if (out_len < dst_max) {
        char *o = dst;
        const char *p = copy;
        for (const char *q; (q = strstr(p, find)) != nullptr; p = q + find_len) {
            memcpy(o, p, static_cast<size_t>(q - p));
            o += q - p;
            memcpy(o, repl, repl_len);
            o += repl_len;
        }
        strcpy(o, p);
        res = 1;
    }
    my_free(copy);
    return res;
}

int util_str_crt_ins(char *dst, u32 dst_max, const char *src, u32 src_len, char match_ch,
                     char ins_ch, u32 before_flg, u32 max_cnt)
{
    if (dst == nullptr || src == nullptr || src_len + 1 >= dst_max) return 0;
    u32 ins = 0, last = 0;                      // insertions, position of the last one
    // Only the first max_cnt matches count. last marks where they end, so the backward pass can
    // tell them from later matches that get no insertion.
    for (u32 i = 0; i < src_len && ins < max_cnt; i++)
        if (src[i] == match_ch) { ins++; last = i; }
    if (src_len + ins + 1 > dst_max) return 0;
    // Backwards, so that dst may be src: the write index never falls below the read index.
    u32 o = src_len + ins;
    dst[o] = '\0';
    // src "a,b,c" with max_cnt 1 gives ins 1 and last 1: the comma at 3 lies beyond last and is
    // copied plain, the one at 1 gets ins_ch beside it. Once ins reaches 0, both indexes are equal
    // and the rest is copied onto the same positions.
    for (u32 i = src_len; i-- > 0;) {
        char c = src[i];
        if (ins > 0 && c == match_ch && i <= last) {
            if (before_flg) { dst[--o] = c; dst[--o] = ins_ch; }
            else { dst[--o] = ins_ch; dst[--o] = c; }
            ins--;
        } else {
            dst[--o] = c;
        }
    }
    return 1;
}

// Finds the first start_token and then the first end_pattern after it, and returns the text
// between the two. The result may be empty.
int util_str_token_search(char *dst, u32 dst_max, u32 *out_len, const char *text, u32 text_len,
                          const char *start_token, const char *end_pattern, u32 case_flg)
{
    if (text == nullptr || start_token == nullptr || end_pattern == nullptr) return 0;
    char *t = static_cast<char *>(my_malloc(text_len + 1));
    char *tok = my_strdup(start_token);
    int res = 0;
    if (t != nullptr && tok != nullptr) {
        memcpy(t, text, text_len);
        t[text_len] = '\0';
        if (!case_flg) { util_str_ucase(t); util_str_ucase(tok); }
        const char *p = strstr(t, tok);
        const char *q = p ? strstr(p + strlen(tok), end_pattern) : nullptr;
        if (q != nullptr) {
            p += strlen(tok);
            u32 n = static_cast<u32>(q - p);
            // Set before the size check, so a caller whose dst was too small still learns the
            // length; dst needs one more byte for the terminator.
            if (out_len) *out_len = n;
            if (dst == nullptr) {
                res = 1;
            } else if (n < dst_max) {
                memcpy(dst, p, n);
                dst[n] = '\0';
                res = 1;
            }
        }
    }
    my_free(t);
    my_free(tok);
    return res;
}

static const char util_hex_uc_tbl[] = "0123456789ABCDEF";

static int util_hex_val(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Letters, digits and - . _ ~ stay as they are and any other byte becomes three characters, so a
// space turns into %20. A failure part way leaves the characters already written in dst and
// out_len unset.
int util_url_encode(char *dst, u32 dst_max, u32 *out_len, const void *src, u32 src_len)
{
    const u8 *s = static_cast<const u8 *>(src);
    if (s == nullptr && src_len != 0) return 0;
    u32 o = 0;
    for (u32 i = 0; i < src_len; i++) {
        u8 c = s[i];
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        u32 n = plain ? 1 : 3;
        if (dst != nullptr) {
            if (o + n > dst_max) return 0;
            if (plain) {
                dst[o] = static_cast<char>(c);
            } else {
                dst[o] = '%';
                dst[o + 1] = util_hex_uc_tbl[c >> 4];
                dst[o + 2] = util_hex_uc_tbl[c & 0xf];
            }
        }
        o += n;
    }
    if (out_len) *out_len = o;
    return 1;
}

// Only % sequences are changed; a plus sign stays a plus sign. Output never gets ahead of input,
// since each byte written uses up one or three characters.
int util_url_decode(void *dst, u32 dst_max, u32 *out_len, const char *src, u32 src_len)
{
    u8 *d = static_cast<u8 *>(dst);
    if (src == nullptr && src_len != 0) return 0;
    u32 o = 0;
    for (u32 i = 0; i < src_len; i++, o++) {
        u8 c = static_cast<u8>(src[i]);
        if (c == '%') {
            // Both digits must lie inside src_len: "%41" passes with i + 2 = 2 < 3, while a
            // cut-off "%4" yields -1 and is refused.
            int hi = i + 2 < src_len ? util_hex_val(src[i + 1]) : -1;
            int lo = i + 2 < src_len ? util_hex_val(src[i + 2]) : -1;
            if (hi < 0 || lo < 0) return 0;
            c = static_cast<u8>(hi << 4 | lo);
            i += 2;
        }
        if (d != nullptr) {
            if (o >= dst_max) return 0;
            d[o] = c;
        }
    }
    if (out_len) *out_len = o;
    return 1;
}

static constexpr char util_b64_chr_tbl[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The characters of every 12-bit value, two at a time: 3 bytes make two lookups.
struct util_b64_pair_tbl_t {
    char c[4096][2];
    constexpr util_b64_pair_tbl_t() : c()
    {
        for (int v = 0; v < 4096; v++) {
            // The upper 6 bits pick the first character, the lower 6 the second. "Man" is
            // 0x4D616E: 0x4D6 gives 19 and 22, "TW", and 0x16E gives 5 and 46, "Fu".
            c[v][0] = util_b64_chr_tbl[v >> 6];
            c[v][1] = util_b64_chr_tbl[v & 63];
        }
    }
};
static constexpr util_b64_pair_tbl_t util_b64_pair_tbl;

// 3 bytes into 4 characters.
static inline void util_b64_put3(char *d, u32 v)
{
    // v must stay below 2^24, or this index runs past the 4096 entries.
    memcpy(d, util_b64_pair_tbl.c[v >> 12], 2);
    memcpy(d + 2, util_b64_pair_tbl.c[v & 0xfff], 2);
}

// The 8 bytes from s as one big-endian word, whatever the machine's order and alignment (the
// compiler makes it one load, swapped where needed).
static inline u64 util_b64_be64(const u8 *s)
{
    return static_cast<u64>(s[0]) << 56 | static_cast<u64>(s[1]) << 48 | static_cast<u64>(s[2]) << 40 |
           static_cast<u64>(s[3]) << 32 | static_cast<u64>(s[4]) << 24 | static_cast<u64>(s[5]) << 16 |
           static_cast<u64>(s[6]) << 8 | static_cast<u64>(s[7]);
}

// The upper 6 bytes of w into 8 characters.
static inline void util_b64_put6(char *d, u64 w)
{
    // The shifts 52, 40, 28 and 16 take four 12-bit groups from the top; the low 16 bits of w are
    // ignored.
    memcpy(d, util_b64_pair_tbl.c[w >> 52], 2);
    memcpy(d + 2, util_b64_pair_tbl.c[w >> 40 & 0xfff], 2);
    memcpy(d + 4, util_b64_pair_tbl.c[w >> 28 & 0xfff], 2);
    memcpy(d + 6, util_b64_pair_tbl.c[w >> 16 & 0xfff], 2);
}

// dst may be the same buffer as src as long as no character lands on a byte not encoded yet (the
// text written from the start, the bytes read from further on): each block is read whole before
// it is written. A step reads 14 bytes and encodes 12 of them, so it needs 14 left.
int util_base64_encode(char *dst, u32 dst_max, u32 *out_len, const void *src, u32 src_len)
{
    // Every started group of 3 bytes takes 4 characters: 4 bytes need 4 * (6 / 3) = 8. It is
    // reported even when the call then fails.
    u32 need = 4 * ((src_len + 2) / 3);
    if (out_len) *out_len = need;
    // A dst_max of 0 turns this check off, so the caller then answers for the room.
    if (dst_max != 0 && dst_max < need) return 0;
    const u8 *s = static_cast<const u8 *>(src);
    if (dst == nullptr || src_len == 0) return 1;
    if (s == nullptr) return 0;
    char *d = dst;
    u32 left = src_len;
    for (; left >= 14; left -= 12, s += 12, d += 16) {
        // The second word starts at s + 6 and spans bytes 6 to 13, of which 12 and 13 are read but
        // left for the next step.
        const u64 a = util_b64_be64(s), b = util_b64_be64(s + 6);
        util_b64_put6(d, a);
        util_b64_put6(d + 8, b);
    }
    for (; left >= 3; left -= 3, s += 3, d += 4)
        util_b64_put3(d, static_cast<u32>(s[0]) << 16 | static_cast<u32>(s[1]) << 8 | s[2]);
    if (left) {
        // Missing bytes count as zero bits, and the characters made only of them are overwritten
        // with the fill: a lone "M" gives "TQAA", then "TQ==".
        const u32 v = static_cast<u32>(s[0]) << 16 | (left > 1 ? static_cast<u32>(s[1]) << 8 : 0u);
        util_b64_put3(d, v);
        d[3] = '=';
        if (left == 1) d[2] = '=';
    }
    return 1;
}

// The value of each character: 0..63, or one of these.
static constexpr s8 B64_BAD = -1, B64_SKIP = -2, B64_PAD = -3;
struct util_b64_val_tbl_t {
    s8 v[256];
    constexpr util_b64_val_tbl_t() : v()
    {
        for (s8 &x : v) x = B64_BAD;
        for (int i = 0; i < 64; i++) v[static_cast<u8>(util_b64_chr_tbl[i])] = static_cast<s8>(i);
        // Tab, CR and LF may break up the text anywhere; a space is not in the list and counts as
        // bad.
        v[static_cast<u8>('\t')] = v[static_cast<u8>('\r')] = v[static_cast<u8>('\n')] = B64_SKIP;
        v[static_cast<u8>('=')] = B64_PAD;
    }
};
static constexpr util_b64_val_tbl_t util_b64_val_tbl;

// Collects 6 bits per character and writes 3 bytes after every fourth. The fill may be missing,
// because the characters left over at the end decide how many bytes remain.
int util_base64_decode(void *dst, u32 dst_max, u32 *out_len, const char *src, u32 src_len)
{
    u8 *d = static_cast<u8 *>(dst);
    if (src == nullptr && src_len != 0) return 0;
    u32 o = 0, acc = 0, cnt = 0;
    bool pad = false;
    auto put = [&](u8 b) {
        if (d != nullptr) {
            if (o >= dst_max) return false;
            d[o] = b;
        }
        o++;
        return true;
    };
    for (u32 i = 0; i < src_len; i++) {
        s8 v = util_b64_val_tbl.v[static_cast<u8>(src[i])];
        if (v == B64_SKIP) continue;
        if (v == B64_PAD) { pad = true; continue; }
        if (v == B64_BAD || pad) return 0;      // outside the alphabet, or data after the fill
        acc = acc << 6 | static_cast<u32>(v);
        if (++cnt == 4) {
            if (!put(static_cast<u8>(acc >> 16)) || !put(static_cast<u8>(acc >> 8)) ||
                !put(static_cast<u8>(acc)))
                return 0;
            acc = 0;
            cnt = 0;
        }
    }
    if (cnt == 1) return 0;                     // 6 bits make no byte
    // Two characters hold 12 bits, one byte and 4 spare bits; three hold 18, two bytes and 2
    // spare. The spare bits are dropped unchecked.
    if (cnt == 2 && !put(static_cast<u8>(acc >> 4))) return 0;
    if (cnt == 3 && (!put(static_cast<u8>(acc >> 10)) || !put(static_cast<u8>(acc >> 2)))) return 0;
    if (out_len) *out_len = o;
    return 1;
}

int utility_name_tst(const char *name, u32 tgz_ok)
{
    if (!name) return 0;
    for (u32 i = 0; i < 14; i++)
        if (name[i] < '0' || name[i] > '9') return 0;
    return name[14] == 0 || (tgz_ok && !strcmp(name + 14, ".tar.gz"));
}
