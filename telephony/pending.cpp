// telephony/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include <pthread.h>
#include "runtime/types.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "telephony/mod_gsm.h"

int mod_pstn(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// Aborts of the landline's running jobs: nothing runs yet.
void mod_pstn_vox_out_async_abort(u32 /*area_msk*/) {}
void mod_pstn_vox_in_async_abort(u32 /*area_msk*/) {}
void mod_pstn_vig_out_async_abort(u32 /*area_msk*/) {}

// MOD_GSM's ring items until its SMS side lands: a ring runs the incoming call under the
// telephone-line and activity locks; a ring while the line is busy or the modem is lent to PPP,
// and every SMS item, are dropped.
void gsm_ring_ind(const mod_psc_ind_t *ind, u32 /*from_id*/)
{
    if (ind->frame[1] != 6 || !gsm_var.ena_flg || gsm_var.paused_flg) return;
    struct line_lock_t {
        bool held = pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_TEL_LINE]) == 0;
        ~line_lock_t()
        {
            if (held) pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_TEL_LINE]);
        }
    } line;
    if (!line.held) return;
    sys_guard act(SYS_MUTEX_GSM_ACT);
    gsm_call_in();
}
