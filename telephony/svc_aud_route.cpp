// svc_aud_route.cpp: the mixer-route arbiter and the levels of the audio service.
#include "telephony/svc_aud_route.h"
#include <cstdio>
#include "runtime/log.h"

namespace {
constexpr u32 ROUTE_BIT_NUM = 10;       // bits above 512 have no commands

// The commands of one route bit; "%u" in a line takes the argument of the bit.
struct route_cmds_t {
    // Run in order up to the first null; a full row has no null, so the reader must also stop at
    // four. Each off list undoes its on list in reverse order.
    const char *on[4];
    const char *off[4];
};
// Bits 0 and 9 drive the same four controls and differ only in the value given to numid 6, 5 or 7.
constexpr route_cmds_t route_tbl[ROUTE_BIT_NUM] = {
    {{"amixer -q cset numid=87 on", "amixer -q cset numid=81 on", "amixer -q cset numid=6 5", "amixer -q cset numid=1 off,on"},
     {"amixer -q cset numid=1 off,off", "amixer -q cset numid=6 0", "amixer -q cset numid=81 off", "amixer -q cset numid=87 off"}},
    {{"amixer -q cset numid=79 on", "amixer -q cset numid=5 5", "amixer -q cset numid=1 off,on", nullptr},
     {"amixer -q cset numid=1 off,off", "amixer -q cset numid=5 0", "amixer -q cset numid=79 off", nullptr}},
    {{"amixer -q cset numid=47 on", "amixer -q cset numid=46 %u", "amixer -q cset numid=49 on", nullptr},
     {"amixer -q cset numid=49 off", "amixer -q cset numid=46 0", "amixer -q cset numid=47 off", nullptr}},
    {{"amixer -q cset numid=58 on", "amixer -q cset numid=55 1", nullptr, nullptr},
     {"amixer -q cset numid=55 0", "amixer -q cset numid=58 off", nullptr, nullptr}},
    {{"amixer -q cset numid=60 on", "amixer -q cset numid=53 1", nullptr, nullptr},
     {"amixer -q cset numid=53 0", "amixer -q cset numid=60 off", nullptr, nullptr}},
    {{"amixer -q cset numid=23 on,off", "amixer -q cset numid=26 on,off", nullptr, nullptr},
     {"amixer -q cset numid=26 off,off", "amixer -q cset numid=23 off,off", nullptr, nullptr}},
    {{"amixer -q cset numid=72 on", nullptr, nullptr, nullptr}, {"amixer -q cset numid=72 off", nullptr, nullptr, nullptr}},
    {{"amixer -q cset numid=74 on", "amixer -q cset numid=30 1", nullptr, nullptr},
     {"amixer -q cset numid=30 0", "amixer -q cset numid=74 off", nullptr, nullptr}},
    {{"amixer -q cset numid=62 on", "amixer -q cset numid=51 %u", nullptr, nullptr},
     {"amixer -q cset numid=51 0", "amixer -q cset numid=62 off", nullptr, nullptr}},
    {{"amixer -q cset numid=87 on", "amixer -q cset numid=81 on", "amixer -q cset numid=6 7", "amixer -q cset numid=1 off,on"},
     {"amixer -q cset numid=1 off,off", "amixer -q cset numid=6 0", "amixer -q cset numid=81 off", "amixer -q cset numid=87 off"}},
};
constexpr const char *mixer_init_tbl[] = {
    "amixer -q cset numid=25 7,0", "amixer -q cset numid=64 1", "amixer -q cset numid=19 on", "amixer -q cset numid=56 1",
};

int route_run(const char *fmt, u32 arg)
{
    char cmd[64];
    // A line without %u leaves the argument unused, which printf allows, so one call serves both
    // kinds of line.
    snprintf(cmd, sizeof(cmd), fmt, arg);
    return my_system(cmd) == 0;
}

// Runs the commands of one bit index; 1 when all ran.
int route_bit_swi(u32 idx, u32 on, u32 spk_level, u8 gsm_hw_type)
{
    // Only the on lists of bits 2 and 8 hold a %u; their off lists set a fixed 0.
    const u32 arg = idx == 2 ? spk_level : idx == 8 ? (gsm_hw_type == 2 || gsm_hw_type == 3 ? 5u : 7u) : 0u;
    const char *const *cmds = on ? route_tbl[idx].on : route_tbl[idx].off;
    for (u32 i = 0; i < 4 && cmds[i]; i++)
        if (!route_run(cmds[i], arg)) return 0;
    return 1;
}
}   // namespace

u16 aud_route_user_msk(u32 requester, u8 variant)
{
    switch (requester) {
    case AUDO_USER_REC: return 1;
    case AUDO_USER_LOCAL: return 12;
    case AUDO_USER_REMOTE_AMB: return 672;
    // Variant 1 takes bit 8 where the others take bits 1 and 4: 932 is 512+256+128+32+4, 694 is
    // 512+128+32+16+4+2. The line masks below differ in the same way, 268 against 30.
    case AUDO_USER_REMOTE_VV: return variant == 1 ? 932 : 694;
    case AUDO_USER_TEL_PLAY: return 96;
    case AUDO_USER_LINE: return variant == 1 ? 268 : 30;
    }
    return 0;
}

int aud_route_swi(aud_route_t *r, u32 requester, u16 mask, u32 on, u8 gsm_hw_type)
{
    if (requester >= AUDO_USER_NUM) return 0;
    const u16 old = r->msk[requester];
    r->msk[requester] = static_cast<u16>(on ? old | mask : old & ~mask);
    u16 others = 0;
    for (u32 i = 0; i < AUDO_USER_NUM; i++)
        if (i != requester) others |= r->msk[i];
    // Leaves the bits that really changed and that nobody else holds. When AUDO_USER_LOCAL gives
    // up 12 while AUDO_USER_REMOTE_VV holds 694, bits 2 and 3 change, but 694 contains 4, so run
    // is 8 and only bit 3 is switched off.
    const u16 run = static_cast<u16>((old ^ r->msk[requester]) & ~others);
    for (u32 idx = 0; idx < ROUTE_BIT_NUM; idx++)
        if ((run >> idx & 1) && !route_bit_swi(idx, on, r->spk_level, gsm_hw_type)) return 0;
    return 1;
}

int aud_route_mixer_init(void)
{
    // The first failure ends the set-up, and a later call begins again with the first command.
    for (const char *c : mixer_init_tbl)
        if (my_system(c) != 0) return 0;
    return 1;
}

u8 aud_route_spk_level(u32 value)
{
    // Whole-number division: 100 gives 50 and level 120, 2 gives 1 and level 71, 1 gives 0 and so
    // mute. Nothing clamps the value here; the u8 result relies on the range 0..100.
    const u32 half = value * 50 / 100;
    return static_cast<u8>(half ? 70 + half : 0);
}

int aud_route_vol_set(aud_route_t *r, u32 kind, u32 value)
{
    switch (kind) {
    case AUDO_VOL_LINE: return route_run("amixer -q cset numid=22 %u,0", value);
    // Only stored, with no mixer command: a loudspeaker that is already on keeps its level until
    // bit 2 is next switched on.
    case AUDO_VOL_SPK: r->spk_level = aud_route_spk_level(value); return 1;
    case AUDO_VOL_SPK_DEF: r->spk_level = r->spk_def = aud_route_spk_level(value); return 1;
    }
    return 0;
}
