// app_db_log.h: the event log (tbl_log, at most 500 entries, the oldest dropped first) and the
// snapshot files linked to its entries (tbl_log_ima), in the configuration database.
#pragma once
#include "runtime/types.h"
#include "store/svc_db.h"

inline constexpr u32 APP_DB_LOG_MAX = 500;          // entries kept
inline constexpr u32 APP_DB_LOG_ENA_CNT = 3;        // entries a device may write between resets (certified mode)
inline constexpr u32 APP_DB_LOG_LINE_MAX = 256;     // characters of an export line before "\r\n"
inline constexpr const char *APP_DB_LOG_IMA_DIR = "tvcc/";   // where the snapshot files live

// Event codes (the eve column).
enum app_db_log_eve_id_t : u32 {
    LOG_EVE_ALARM = 1, LOG_EVE_TAMPER_A = 2, LOG_EVE_TECNO = 3, LOG_EVE_INS = 7, LOG_EVE_DIS = 8,
    LOG_EVE_ANOM_MAINS = 13, LOG_EVE_BAT = 14, LOG_EVE_ANOM_CEN = 15, LOG_EVE_ANTIMASK = 16, LOG_EVE_SPV = 17,
    LOG_EVE_TAMPER_B = 18, LOG_EVE_TAMPER = 19, LOG_EVE_ANOM_FLUSH = 21, LOG_EVE_TAMPER_C = 22,
    LOG_EVE_TAMPER_A_WIRE = 23, LOG_EVE_SMS_OUT = 24, LOG_EVE_VOX_OUT_GSM = 25, LOG_EVE_VOX_IN_GSM = 26,
    LOG_EVE_VIG = 27, LOG_EVE_VOX_OUT_PSTN = 28, LOG_EVE_VOX_IN_PSTN = 29, LOG_EVE_SHOCK = 30, LOG_EVE_DOOR = 31,
    LOG_EVE_ANOM_GSM_MODEM = 33, LOG_EVE_GSM_FAIL = 34, LOG_EVE_ANOM_GSM = 35, LOG_EVE_ANOM_PSTN = 36,
    LOG_EVE_INS_DOOR = 37, LOG_EVE_ALARM_ABORT = 38, LOG_EVE_ANOM = 39, LOG_EVE_SMS_IN = 40,
    LOG_EVE_DEV_EXCLUDED = 41, LOG_EVE_DEV_INCLUDED = 42, LOG_EVE_EMAIL_GSM = 43, LOG_EVE_ANOM_WIRE = 44,
    LOG_EVE_MEDIC = 45, LOG_EVE_PANIC = 46, LOG_EVE_RAPINA = 47, LOG_EVE_EMAIL_WIFI = 49, LOG_EVE_REMOTE = 107,
    LOG_EVE_ADD = 108, LOG_EVE_DEL = 109, LOG_EVE_MAINT_ON = 117, LOG_EVE_MAINT_OFF = 118,
    LOG_EVE_APP_START = 123, LOG_EVE_CARRIER_UPGRADE = 124, LOG_EVE_START_0001 = 125, LOG_EVE_LOGIN_LOCK = 126,
    LOG_EVE_MOD = 127, LOG_EVE_START_0002 = 129, LOG_EVE_START_0008 = 130, LOG_EVE_START_0080 = 131,
    LOG_EVE_START_0400 = 132, LOG_EVE_START_0800 = 133, LOG_EVE_START_1000 = 134, LOG_EVE_START_0200 = 135,
    LOG_EVE_START_4000 = 136, LOG_EVE_APK_PAIR = 144, LOG_EVE_TELEGEST_ON = 149, LOG_EVE_TELEGEST_OFF = 150,
    LOG_EVE_BACKUP = 151, LOG_EVE_UTILITY = 152, LOG_EVE_ZEL_CONNECT = 155, LOG_EVE_ZEL_DISCONNECT = 156,
    LOG_EVE_BUS_FW_UPD = 158,
};

// Result codes (the res column); 3 to 5 are outcomes of outgoing voice calls.
enum app_db_log_res_id_t : u32 { LOG_RES_NONE = 0, LOG_RES_KO = 1, LOG_RES_OK = 2 };

struct app_db_log_rec_t {
    u32 id;                             // growing entry number
    u32 eve;                            // app_db_log_eve_id_t
    u32 dev_id;                         // device concerned, 0 none
    u32 user_id;                        // user concerned, 0 none
    u32 res;                            // app_db_log_res_id_t
    char message_str[161];
    u32 ts;                             // Unix seconds, UTC
};
static_assert(sizeof(app_db_log_rec_t) == 188);

struct app_db_log_ima_rec_t {
    u32 id;
    u32 log_id;                         // the tbl_log entry
    u32 dev_id;                         // the camera
    char filename_str[161];             // "tvcc/..." relative to the application folder
};
static_assert(sizeof(app_db_log_ima_rec_t) == 176);

// Appends one entry (any thread). 1 when stored, 0 when dropped (settings unreadable, the
// device's budget spent in certified mode) or not stored; *log_id the new entry's id. A message
// longer than 160 characters is stored cut to 160.
// Inside this thread's engine step (app_db_step_open) the entry gets its id now and is stored at
// the step's close; so is the outcome row of a report, SMS, call or mail that another thread
// saves while the engine runs, from the queue copy (app_db_step_hand_put).
u32 app_db_log_save(u32 eve, u32 dev_id, u32 user_id, u32 res, const char *message, u32 *log_id);
// The store's own: an entry with its time (and id when given) stored behind the kept ones, or kept
// itself when the storage refuses it (1 stored); 1 when the log has a row of that id; an entry
// found in the queue copy at a start stored unless the log has it already (0 failed, 1 there, 2 stored).
u32 app_db_log_kept_store(app_db_log_rec_t *rec);
u32 app_db_log_id_tst(u32 id);
// Ids given to entries not stored yet (an engine step's until its close, a kept one until it is
// stored or dropped): the snapshot clean-up leaves their rows. 1 while id is held.
u32 app_db_log_id_held_tst(u32 id);
void app_db_log_id_hold(u32 id);
void app_db_log_id_release(u32 id);
u32 app_db_log_rec_restore(app_db_log_rec_t *rec);
u32 app_db_log_ena_cnt_reset(void);             // every device's budget back to 3 (runtime database)
u32 app_db_log_export(const char *path);        // the whole log as text lines, newest first
u32 app_db_log_prune(void);                     // the trim and the orphan clean-up of an append
u32 app_db_log_ima_save(u32 log_id, u32 dev_id, const char *filename);

// A snapshot of the log for a reader that pages through it by place: the newest id (0: empty) and
// the count of one moment; 1 read. Then the entry at place index (0 the newest) among those with
// id <= top: rows added later are not part of it, and a row pruned since is not read (0). Any thread.
u32 app_db_log_snap_get(u32 *top, u32 *count);
u32 app_db_log_snap_rd(u32 top, u32 index, app_db_log_rec_t *rec);
u32 app_db_log_ini(void);
u32 app_db_log_rec_getdef(app_db_log_rec_t *rec);
u32 app_db_log_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q);
u32 app_db_log_rec_fetch(app_db_log_rec_t *rec, svc_db_qres_t *q);
u32 app_db_log_rec_delete(const app_db_log_rec_t *rec);         // hard delete by id; 1 when one row went
// Rows of tbl_log (tbl_log_tmp when tmp), of " WHERE " where when given.
u32 app_db_log_rec_cnt_get(u32 *count, const char *where, u32 tmp);

u32 app_db_log_ima_ini(void);
u32 app_db_log_ima_rec_getdef(app_db_log_ima_rec_t *rec);
u32 app_db_log_ima_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q);
u32 app_db_log_ima_rec_fetch(app_db_log_ima_rec_t *rec, svc_db_qres_t *q);
u32 app_db_log_ima_rec_delete(const app_db_log_ima_rec_t *rec);
u32 app_db_log_ima_rec_cnt_get(u32 *count, const char *where);
