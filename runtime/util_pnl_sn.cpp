// util_pnl_sn.cpp: the device serial number (two byte groups in base32 bit packing over the
// panel's own alphabet) and the UDID derived from it.
//   group 1: cpu 0, cpu 1, count high, cpu 2, cpu 3, count low, cpu 4, cpu 5   -> symbols 1..13
//   group 2: identity 0..5, cpu 6, cpu 7, word (big-endian)                     -> symbols 14..33
#include <cstring>
#include "runtime/util.h"

// 9 digits and 23 capitals (no 0, I, O, U): symbol value v is the v-th character.
static constexpr char pnl_sn_chr_tbl[33] = "123456789ABCDEFGHJKLMNPQRSTVWXYZ";
// UDID position i takes the serial symbol at pnl_sn_to_udid_tbl[i] ((7 i + 5) mod 33).
static const u8 pnl_sn_to_udid_tbl[UTIL_PNL_SN_LEN] = {
    5, 12, 19, 26, 0, 7, 14, 21, 28, 2, 9, 16, 23, 30, 4, 11, 18,
    25, 32, 6, 13, 20, 27, 1, 8, 15, 22, 29, 3, 10, 17, 24, 31};
// Symbol shift of the UDID, by [position odd][value odd].
static const u8 pnl_sn_udid_shift_tbl[2][2] = {{11, 5}, {23, 17}};

static constexpr u32 SN_G1_BYTES = 8, SN_G1_SYMS = 13, SN_G2_BYTES = 12, SN_G2_SYMS = 20;
static_assert(SN_G1_SYMS + SN_G2_SYMS == UTIL_PNL_SN_LEN);

struct pnl_sn_val_tbl_t {           // character -> symbol value, -1 outside the alphabet
    s8 v[256];
    constexpr pnl_sn_val_tbl_t() : v()
    {
        for (s8 &x : v) x = -1;
        for (int i = 0; i < 32; i++) v[static_cast<u8>(pnl_sn_chr_tbl[i])] = static_cast<s8>(i);
    }
};
static constexpr pnl_sn_val_tbl_t pnl_sn_val_tbl;

static int pnl_sn_val_get(char c)
{
    return pnl_sn_val_tbl.v[static_cast<u8>(c)];
}

static void pnl_sn_pack(char *out, const u8 *bytes, u32 nbytes, u32 nsyms)
{
    for (u32 s = 0; s < nsyms; s++) {
        u32 v = 0;
        for (u32 b = s * 5; b < s * 5 + 5; b++) {   // most significant bit first, zero fill
            u32 bit = b < nbytes * 8 ? bytes[b / 8] >> (7 - b % 8) & 1 : 0;
            v = v << 1 | bit;
        }
        out[s] = pnl_sn_chr_tbl[v];
    }
}

static void pnl_sn_unpack(u8 *bytes, u32 nbytes, const u8 *vals, u32 nsyms)
{
    memset(bytes, 0, nbytes);
    for (u32 b = 0; b < nbytes * 8 && b < nsyms * 5; b++)
        if (vals[b / 5] >> (4 - b % 5) & 1) bytes[b / 8] |= static_cast<u8>(0x80 >> (b % 8));
}

int util_pnl_sn_encode(char *buf, const u8 *cpu_serial8, const u8 *identity6, u16 count16, u32 word32)
{
    if (buf == nullptr || cpu_serial8 == nullptr || identity6 == nullptr) return 0;
    const u8 *c = cpu_serial8;
    const u8 g1[SN_G1_BYTES] = {c[0], c[1], static_cast<u8>(count16 >> 8), c[2], c[3],
                                static_cast<u8>(count16), c[4], c[5]};
    u8 g2[SN_G2_BYTES];
    memcpy(g2, identity6, 6);
    g2[6] = c[6];
    g2[7] = c[7];
    util_ui_to_bstr(g2 + 8, word32, 4);
    pnl_sn_pack(buf, g1, SN_G1_BYTES, SN_G1_SYMS);
    pnl_sn_pack(buf + SN_G1_SYMS, g2, SN_G2_BYTES, SN_G2_SYMS);
    buf[UTIL_PNL_SN_LEN] = '\0';
    return 1;
}

int util_pnl_sn_decode(const char *text, u8 *cpu_serial8, u8 *identity6, u16 *count16, u32 *word32)
{
    if (text == nullptr || strnlen(text, UTIL_PNL_SN_LEN + 1) != UTIL_PNL_SN_LEN) return 0;
    u8 vals[UTIL_PNL_SN_LEN];
    for (u32 i = 0; i < UTIL_PNL_SN_LEN; i++) {
        int v = pnl_sn_val_get(text[i]);
        if (v < 0) return 0;
        vals[i] = static_cast<u8>(v);
    }
    u8 g1[SN_G1_BYTES], g2[SN_G2_BYTES];
    pnl_sn_unpack(g1, SN_G1_BYTES, vals, SN_G1_SYMS);
    pnl_sn_unpack(g2, SN_G2_BYTES, vals + SN_G1_SYMS, SN_G2_SYMS);
    if (cpu_serial8) {
        const u8 c[8] = {g1[0], g1[1], g1[3], g1[4], g1[6], g1[7], g2[6], g2[7]};
        memcpy(cpu_serial8, c, 8);
    }
    if (identity6) memcpy(identity6, g2, 6);
    if (count16) *count16 = static_cast<u16>(g1[2] << 8 | g1[5]);
    if (word32) util_bstr_to_ui(word32, g2 + 8, 4);
    return 1;
}

int util_pnl_sn_to_udid(char *buf, const char *serial)
{
    if (buf == nullptr || serial == nullptr || strnlen(serial, UTIL_PNL_SN_LEN + 1) != UTIL_PNL_SN_LEN)
        return 0;
    char out[UTIL_PNL_SN_LEN + 1];          // serial may be buf
    for (u32 i = 0; i < UTIL_PNL_SN_LEN; i++) {
        int j = pnl_sn_val_get(serial[pnl_sn_to_udid_tbl[i]]);
        if (j < 0) return 0;
        u32 k = pnl_sn_udid_shift_tbl[i & 1][j & 1];
        out[i] = pnl_sn_chr_tbl[(static_cast<u32>(j) + k) % 32];
    }
    out[UTIL_PNL_SN_LEN] = '\0';
    memcpy(buf, out, sizeof out);
    return 1;
}
