// mod_gsm.h: MOD_GSM's state record and the helpers its files share (mod_gsm.cpp: events,
// status, pause, power-down; mod_gsm_init.cpp: bring-up; mod_gsm_cre.cpp: credit and SIM
// expiry; mod_gsm_out.cpp: the outgoing queue items). For the module and its tests.
#pragma once
#include <atomic>
#include "runtime/psc.h"
#include "runtime/types.h"
#include "store/store.h"
#include "telephony/telephony.h"

// The `st` byte of the status block.
enum mod_gsm_st_id_t : u8 {
    GSM_ST_NONE = 0, GSM_ST_INIT = 1, GSM_ST_READY = 2, GSM_ST_SIM_KO = 3, GSM_ST_PIN_KO = 4, GSM_ST_OFF = 5
};
enum mod_gsm_access_tech_id_t : u32 { GSM_ACCESS_TECH_GSM = 0, GSM_ACCESS_TECH_WCDMA = 1, GSM_ACCESS_TECH_LTE = 2 };

struct mod_gsm_status_t {                   // the block of TERM_IND_STATUS_GSM and mod_gsm_status_rd
    u8 st;                                  // mod_gsm_st_id_t
    u8 bars;                                // signal bars 0..5
    char ope_str[17];                       // operator name
    char imei_str[16];
};
static_assert(sizeof(mod_gsm_status_t) == 35);

struct mod_gsm_init_req_t {                 // MOD_EVE_GSM_INIT
    u32 ena_flg;                            // 1 bring the modem up, 0 switch it off
    u32 rev_flg;                            // 1 the modem kind must be detected
};
struct mod_gsm_pause_req_t {                // MOD_EVE_GSM_PAUSE
    u32 flag;                               // 1 lend the modem to PPP, 0 take it back
    u32 pad;
    u64 reply;                              // address of a mod_gsm_pause_reply_t
};
static_assert(sizeof(mod_gsm_pause_req_t) == 16);
struct mod_gsm_pause_reply_t {
    std::atomic<u32> done;
    std::atomic<u32> result;
};
struct mod_gsm_cre_req_t {                  // MOD_EVE_GSM_CRE_REQ, zero-filled by the sender
    u32 res;
    app_db_user_rec_t user;                 // the SMS requester, or zero for a terminal request
    char term_str[64];                      // the requesting terminal, empty for an SMS request
};
static_assert(sizeof(mod_gsm_cre_req_t) == 256);

// Software timer and countdown slots.
inline constexpr u32 GSM_TIMER_IDX = 6;
inline constexpr u32 GSM_SLOT_CRE = 0, GSM_SLOT_SIM = 1;
inline constexpr u32 GSM_CRE_TOUT_SEC = 60, GSM_SIM_CHECK_SEC = 3600;
inline constexpr u32 GSM_SIM_MONTH_SEC = 2592000;
inline constexpr u32 GSM_RESET_CNT = 5;             // mute bring-ups before the board reboots
inline constexpr u32 GSM_POLL_SEC = 30;
inline constexpr u32 GSM_POLL_FAIL_MAX = 20, GSM_REINIT_ANOM_CNT = 15;
inline constexpr u32 GSM_DAILY_SEC = 82800;
// Failed bring-ups in a row retried at once; after these the retry waits a pause that starts at
// GSM_RETRY_PAUSE_MIN_SEC and doubles up to GSM_RETRY_PAUSE_MAX_SEC.
inline constexpr u32 GSM_RETRY_AT_ONCE = 2;
inline constexpr u32 GSM_RETRY_PAUSE_MIN_SEC = 30, GSM_RETRY_PAUSE_MAX_SEC = 600;

struct gsm_var_t {
    // masks written by other threads: one word each, read once per use
    std::atomic<u32> sms_abort_msk, email_abort_msk, vox_out_abort_msk, vox_out_run_msk;
    std::atomic<u32> vox_in_abort_msk, vox_in_run_msk, vig_abort_msk, vig_run_msk;
    mod_gsm_status_t status;                // status.st and the rest: under status_mx
    u32 cre_ussd_flg;                       // the pending credit check is answered by USSD
    char cre_term_str[64];                  // terminal that asked for the credit, "" for an SMS
    app_db_user_rec_t cre_user;             // user whose SMS asked for it, zero for a terminal
    u32 init_pending_flg;                   // a bring-up request arrived while paused
    std::atomic<u32> ena_flg;               // the modem is enabled (last bring-up request)
    std::atomic<u32> rev_flg;               // revision flag of the last bring-up request
    u32 first_init_flg;                     // set at install, cleared after the first request
    u32 pin_ko_logged_flg;                  // the refused PIN was logged (once per run)
    std::atomic<u32> paused_flg;            // the modem is lent to PPP
    u32 reset_cnt;                          // mute bring-ups left before a board reboot
    u32 reinit_sec;                         // seconds since the last bring-up
    u32 poll_fail_cnt;                      // failed status polls in a row
    u8 reinit_cnt;                          // re-inits caused by them, in a row
    u32 sms_poll_sec;                       // seconds until the next status poll
    std::atomic<u32> pow_down_flg;          // powered down for the board's sleep
    u32 ring_lock_flg;
    std::atomic<u32> access_tech;           // mod_gsm_access_tech_id_t
    // bring-up retries
    u32 fail_cnt;                           // failed bring-ups in a row
    u32 retry_pause_sec;                    // pause of a waiting retry, 0 none
    u32 retry_tic;                          // board tic (100 ms, monotonic) the pause began at
    u32 last_outcome;                       // 0 none yet, 1 success, 2 failure: logged on change
    u32 tick_ts;                            // application clock of the last tick
};
extern gsm_var_t gsm_var;

// Status update of the GSM device (kinds 0..8, see mod_gsm.cpp).
void gsm_status_update(u32 kind, u32 value);
// Status poll; 1 good. *ok_flg 0 when it has just requested a modem restart.
u32 gsm_status(u32 *ok_flg);
// Sends MOD_GSM a bring-up request.
void gsm_init_post(u32 ena_flg);
// Sends MOD_CEN event 2 for the GSM device with one kind bit.
void gsm_cen_anom(const app_db_dev_rec_t *dev, u32 kind, u32 on);
// Runs a step function of the modem service to its end (1 ms between steps).
u32 gsm_run(u32 (*step)(void));
int gsm_dev_get(app_db_dev_rec_t *dev);            // the GSM device; 1 found
// Tick items (mod_gsm_out.cpp): non-zero when one was handled.
u32 gsm_vig_sia(void);
u32 gsm_vig_adem(void);
u32 gsm_sms_out(void);
u32 gsm_email_out(void);
u32 gsm_vox_out(void);
// 1 when every area of abort_msk is in the abort mask.
inline u32 gsm_aborted_tst(u32 abort_msk, u32 mask) { return abort_msk != 0 && (abort_msk & mask) == abort_msk; }
// Credit and SIM expiry (mod_gsm_cre.cpp).
void gsm_cre_req(const mod_gsm_cre_req_t *req);
void gsm_cre_answ(const char *text);
void gsm_cre_tout(void);
u32 gsm_cre_ussd_tick(void);                // 1 when a USSD credit check ran this tick
void gsm_sim_expire_check(void);
void gsm_sim_expire_update(void);
void gsm_sim_expire_req(const char *term_str);
void gsm_term_alert(const char *term_str, const char *text, u32 tout_sec, u32 show_flg);
// The access technology of an answer to AT+QENG="servingcell" (bytes as read); 1 when one was
// found (GSM 0, WCDMA 1, LTE 2 in *tech).
u32 gsm_serving_cell_parse(const char *answ, u32 len, u32 *tech);
// The incoming side: event 69, a ring (6) or SMS (72) item of the co-processor from its sender; and
// the incoming call of a ring (mod_gsm_call_in.cpp), run under the telephone-line and activity locks.
void gsm_ring_ind(const mod_psc_ind_t *ind, u32 from_id);
void gsm_call_in(void);
