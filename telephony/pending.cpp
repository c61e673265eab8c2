// telephony/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "runtime/log.h"
#include "store/store.h"

int mod_gsm(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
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
// Aborts of the modem's and the landline's running jobs: nothing runs yet.
void mod_gsm_sms_out_async_abort(u32 /*area_msk*/) {}
void mod_gsm_email_out_async_abort(u32 /*area_msk*/) {}
void mod_gsm_vox_out_async_abort(u32 /*area_msk*/) {}
void mod_gsm_vox_in_async_abort(u32 /*area_msk*/) {}
void mod_gsm_vig_out_async_abort(u32 /*area_msk*/) {}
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
// The audio service's volume and the modem's power-down are not built.
int svc_audo_vol_set(u32 /*dev*/, u32 /*vol*/) { return 1; }
void mod_gsm_pow_down_ena(u32 /*flag*/) {}

// MOD_GSM's status block (state, signal bars, ...): all zero (not registered) until the module lands.
u32 mod_gsm_status_rd(u8 *blk)
{
    if (blk) for (u32 i = 0; i < 35; i++) blk[i] = 0;
    return 1;
}
// The modem's access technology last read: WCDMA (1), its value before any reading.
u32 mod_gsm_access_tech_get(void) { return 1; }
