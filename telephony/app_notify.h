// app_notify.h: the SMS and voice-call notification builders. They pick the users who asked for a
// notification kind in the areas concerned and queue one row per user in tbl_exe_sms or
// tbl_exe_vox; the channel modules drain the queues. Any thread (each call is a few statements on
// the store).
#pragma once
#include "runtime/types.h"
#include "store/store.h"

// Notification kinds, shared by SMS, voice calls and the app pushes. Value 20 has no text.
enum app_sms_eve_id_t : u32 {
    SMS_INS = 0, SMS_DIS = 1, SMS_INSP = 2, SMS_ALARM = 3, SMS_ALARM_VOX_A = 4, SMS_ALARM_VOX_B = 5,
    SMS_TAMPER = 6, SMS_24H_M = 7, SMS_24H_P = 8, SMS_24H_R = 9, SMS_24H_T = 10, SMS_POW_KO = 11,
    SMS_POW_OK = 12, SMS_BAT = 13, SMS_ANOM = 14, SMS_DOMO_KO = 15, SMS_SPV = 16, SMS_PERIODIC = 17,
    SMS_SIM = 18, SMS_SCAN_RF = 19, SMS_TAMPER_A_WIRE = 21, SMS_TAMPER_B_WIRE = 22, SMS_TAMPER_C_WIRE = 23,
    SMS_ANOM_WIRE = 24
};
// Row types of both queues.
enum app_sms_type_id_t : u32 { SMS_TYPE_EVENT = 0, SMS_TYPE_TEST = 1, SMS_TYPE_REQ = 2 };
// Kinds of answer and service SMS (num of a type-2 row).
enum app_sms_req_id_t : u32 {
    SMS_REQ_CRE = 0, SMS_REQ_CMD = 1, SMS_REQ_STATUS = 2, SMS_REQ_CRE_ANSW = 3, SMS_REQ_TLG = 4
};

inline constexpr u32 APP_SMS_TXT_MAX = 160;         // characters of one SMS text
inline constexpr u32 APP_SMS_PPP_DELAY_SEC = 3;     // added to the delay while the data link runs

// The bit of a kind in a user's sms_msk and vox_msk (wired tampers share the tamper bit, the wired
// trouble has its own); 0 for kinds without one.
u32 app_sms_kind_bit(u32 kind);

// One SMS per subscribed, enabled user with a number (3 tries, due now + delay, +3 s while the data
// link runs) when a modem is fitted, and the push in any case.
void app_sms_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                     u32 silent_flg, const app_db_user_rec_t *user);
// 1 when a live user with a number has the kind's bit and one of the areas (enabled or not).
int app_sms_def_tst(u32 kind, u32 area_msk);
void app_sms_test_send(const char *telnum, const char *text, u32 area_msk);
// 1 queued; 0 without a modem or when the insert failed.
int app_sms_req_send(u32 kind, const char *telnum, const char *text, u32 area_msk);
// The event text into out (at most size - 1 characters): 1 built, 0 replaced by "???". local_ts is
// the local time (seconds as if UTC) whose date ends the text when it fits.
int app_sms_msg_eve_build(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, char *out, u32 size,
                          const app_db_user_rec_t *user, u32 local_ts);
// The kind's translated text alone, or "???"; 1.
int app_sms_msg_eve_essential_build(u32 kind, char *out, u32 size);
void app_sms_out_log_write(u32 sent, u32 user_id, const char *text);
void app_sms_in_log_write(u32 ok, u32 user_id, const char *text);

// One call per subscribed, enabled user on the usable bearers (landline, modem; 3 tries each);
// the periodic test call (kind 17) on the landline only, with one try.
void app_vox_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                      u32 silent_flg);
int app_vox_def_tst(u32 kind, u32 area_msk);
void app_vox_test_send(u32 kind, const char *telnum, u32 area_msk, u32 bearer);
u32 app_vox_cre_send(const char *telnum, u32 area_msk);
void app_vox_out_log_write(u32 outcome, u32 modem_flg, u32 user_id, const char *text);
void app_vox_in_log_write(u32 outcome, u32 modem_flg, u32 user_id, const char *text);

// The data-link test the builders ask (mod_ppp_run_tst by default); tests replace it, NULL restores.
typedef u32 (*app_notify_ppp_run_fn_t)(void);
void app_notify_ppp_run_fn_set(app_notify_ppp_run_fn_t fn);
u32 app_notify_ppp_run_tst(void);
