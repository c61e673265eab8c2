// mod_gsm_sms_in.h: MOD_GSM's incoming side (mod_gsm_sms_in.cpp): the ring-indicator items of the
// co-processor, the received SMS read from the SIM and the SMS command interpreter. For the module
// and its tests; MOD_GSM's thread only.
#pragma once
#include "runtime/psc.h"
#include "runtime/types.h"

inline constexpr u32 GSM_IND_RING = 6, GSM_IND_SMS = 72;     // co-processor item codes
inline constexpr u32 GSM_SMS_IN_NUM_MAX = 32, GSM_SMS_IN_TXT_MAX = 160;
inline constexpr u32 GSM_SMS_RUN_MAX = 8;          // SMS remembered as run while still on the SIM

struct gsm_sms_in_t {                   // a received SMS as the interpreter takes it
    u32 idx;                            // SIM index (the modem's numbering, not cut to a byte)
    char num[GSM_SMS_IN_NUM_MAX + 1];   // sender
    char text[GSM_SMS_IN_TXT_MAX + 1];
};

struct gsm_sms_in_var_t {
    // SMS that ran but stay on the SIM (a failed delete, index 0 on the 2G modems): the next read
    // of the same index, sender and text does not run them again. Oldest replaced when full.
    gsm_sms_in_t run[GSM_SMS_RUN_MAX];
    u32 run_used[GSM_SMS_RUN_MAX];      // 1 the slot holds an SMS
    u32 run_next;                       // slot replaced next when all are used
    // indications that met a pause: re-posted once when it ends (bit 0 ring, bit 1 SMS)
    u32 pend_msk;
    u32 pend_from[2];                   // their senders
};
extern gsm_sms_in_var_t gsm_sms_in_var;

void gsm_sms_in_install(void);                      // clears gsm_sms_in_var
// Event 69: a ring (6) or SMS (72) indication of the co-processor, from its sender.
void gsm_ring_ind(const mod_psc_ind_t *ind, u32 from_id);
// The pause has ended: the indications that met it are posted again, once each.
void gsm_ring_pause_end(void);
// Reads, interprets and deletes one received SMS; 1 when one was read. Under the activity lock.
u32 gsm_sms_in(void);
// The interpreter: queues the command's messages and answers; never touches the modem.
void gsm_sms_in_eva(const gsm_sms_in_t *sms);
// The incoming call of a ring, under both locks (the voice menu's side; telephony/mod_gsm_call_in.cpp).
void gsm_call_in(void);
