// telephony/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "runtime/log.h"
#include "store/store.h"
#include "telephony/mod_gsm_sms_in.h"

int mod_pstn(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_remote(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// The voice menu's call audio level around a prompt: no menu runs yet.
int mod_remote_audo_vol_set(u32 /*on*/) { return 1; }
int mod_remote_busy_tst(void) { return 0; }
// Aborts of the landline's running jobs: nothing runs yet.
void mod_pstn_vox_out_async_abort(u32 /*area_msk*/) {}
void mod_pstn_vox_in_async_abort(u32 /*area_msk*/) {}
void mod_pstn_vig_out_async_abort(u32 /*area_msk*/) {}

// The voice menu is not built: a call's menu ends at once, unconfirmed (result 0, no user).
u32 mod_remote_res_get(u8 *result, u32 *user_id)
{
    if (result) *result = 0;
    if (user_id) *user_id = 0;
    return 1;
}

// The incoming call of a ring: the voice menu is not built, the ring is left unanswered.
void gsm_call_in(void) {}
