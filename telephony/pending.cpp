// telephony/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "runtime/log.h"
#include "store/store.h"

int mod_gsm(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_pstn(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_remote(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// The voice menu's call audio level around a prompt: no menu runs yet.
int mod_remote_audo_vol_set(u32 /*on*/) { return 1; }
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

// The modem's power-down is not built.
void mod_gsm_pow_down_ena(u32 /*flag*/) {}

// MOD_GSM's status block (state, signal bars, ...): all zero (not registered) until the module lands.
u32 mod_gsm_status_rd(u8 *blk)
{
    if (blk) for (u32 i = 0; i < 35; i++) blk[i] = 0;
    return 1;
}
// The modem's access technology last read: WCDMA (1), its value before any reading.
u32 mod_gsm_access_tech_get(void) { return 1; }
