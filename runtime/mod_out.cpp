// mod_out.cpp: MOD_OUT, the co-processor's outputs (buzzer, LEDs, modem reset) with PDU 23.
//   MOD_EVE_OUT_SET          {mod_out_set_t} one PDU 23; its result is not waited for by the sender
#include "runtime/board.h"
#include "runtime/mod.h"
#include "runtime/psc.h"

static void out_be32(u8 *p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

u32 mod_out_pdu_build(const mod_out_set_t *o, u8 out[14])
{
    out[0] = o->id;
    out[1] = o->mode;
    out_be32(out + 2, o->t1);
    out_be32(out + 6, o->t2);
    out_be32(out + 10, o->t3);
    return 14;
}

int mod_out(u32 eve_id, u32 /*from_id*/, void *par)
{
    if (eve_id != MOD_EVE_OUT_SET || !par) return 1;
    u8 d[14];
    u32 n = mod_out_pdu_build(static_cast<const mod_out_set_t *>(par), d);
    mod_psc_pdu_req_cfm(PSC_PDU_OUT_SET, d, n, nullptr, 0, nullptr);
    return 1;
}
