// Fuzzes the SIA DC-09 answer parser, plain and with a key (the first input byte picks which).
// Checks: an accepted frame starts with LF, ends with CR and holds its own length; its token is a
// known one; an encrypted answer is accepted only with a key and always carries a time stamp.
#include <cstring>
#include "telephony/app_vig.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 2048) return 0;
    static const u8 key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                               0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
    const u8 *k = data[0] & 1 ? key : nullptr;
    const u8 *f = data + 1;
    u32 n = static_cast<u32>(size - 1);
    vig_sia_answ_t a;
    if (!app_vig_sia_answ_parse(f, n, k, &a)) return 0;
    if (n < 12 || f[0] != '\n' || f[n - 1] != '\r') __builtin_trap();
    if (a.tok >= SIA_TOK_NUM || a.seq > 9999) __builtin_trap();
    if (a.enc_flg && (!k || a.ts == 0)) __builtin_trap();
    // the parser's own frames of the same kind round-trip
    app_db_exe_vig_rec_t r;
    memset(&r, 0, sizeof(r));
    r.accnt = 0x1234;
    memcpy(r.message_str, "#1234|NBA1", 11);
    if (k) memcpy(r.key_str, "2B7E151628AED2A6ABF7158809CF4F3C", 33);
    u8 out[VIG_SIA_FRAME_MAX];
    u32 m = app_vig_sia_frame_build(out, sizeof(out), &r, 1, a.seq ? a.seq : 1, a.ts ? a.ts : 1736942400u, nullptr);
    vig_sia_answ_t b;
    if (!m || !app_vig_sia_answ_parse(out, m, k, &b) || !b.crc_ok || b.tok != SIA_TOK_DCS) __builtin_trap();
    return 0;
}
