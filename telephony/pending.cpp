// telephony/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "runtime/log.h"
#include "store/store.h"

int mod_pstn(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_remote(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

int svc_aud_install(u32 /*flag*/) { return 1; }

// The audio route arbiter of the audio service: nothing to switch yet.
int svc_audo_swi_set(u32 /*requester*/, u16 /*mask*/, u32 /*on*/)
{
    MY_PRINTF_LIM("[AUD ] svc_audo_swi_set: not built, route not switched\n");
    return 1;                               // callers go on with the call
}

// The local player.
int app_vox_local_play(u32 on, const u16 *list, u32 cnt, u32 /*route*/)
{
    MY_PRINTF_LIM("[VOX ] app_vox_local_play: not built, %u message(s) from %u not played\n", on ? cnt : 0,
                  list && cnt ? list[0] : 0);
    return 0;
}
int app_vox_local_play_tst(void) { return 0; }
int mod_remote_busy_tst(void) { return 0; }
// Aborts of the landline's running jobs: nothing runs yet.
void mod_pstn_vox_out_async_abort(u32 /*area_msk*/) {}
void mod_pstn_vox_in_async_abort(u32 /*area_msk*/) {}
void mod_pstn_vig_out_async_abort(u32 /*area_msk*/) {}

// The audio service's state.
int svc_aud_st_get(u32 *st, u32 *sec, u16 * /*list*/, u32 *cnt)
{
    if (st) *st = 1;                        // idle: nothing plays
    if (sec) *sec = 0;
    if (cnt) *cnt = 0;
    return 1;
}
// The audio service's volume is not built.
int svc_audo_vol_set(u32 /*dev*/, u32 /*vol*/) { return 1; }

// The voice menu is not built: a call's menu ends at once, unconfirmed (result 0, no user).
u32 mod_remote_res_get(u8 *result, u32 *user_id)
{
    if (result) *result = 0;
    if (user_id) *user_id = 0;
    return 1;
}
