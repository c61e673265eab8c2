// app_db_exe_queue.h: the queues of the runtime database: the outgoing notification queues (SMS,
// voice calls, e-mails, pushes, the maker's pushes, receiving-centre reports), the device command
// queues (bus, radio concentrator, photo-PIR, relay, repeater, siren, tag reader) and the radio
// transmit FIFO.
//
// A row is due when its ts is strictly less than SQL 'now' (the panel clock). Every operation is
// one statement under the runtime-database mutex (an insert also reads the new row id under it);
// results 1 success, 0 failure or nothing found; nothing is logged but the prune lines.
// Texts longer than their column read back empty, so producers keep to the column sizes.
// The SMS, voice-call, e-mail and report queues have a copy on the storage that each of their
// changes writes in the same statement and that the next start takes up (app_db_exe_keep.h).
#pragma once
#include "runtime/types.h"
#include "store/svc_db.h"

struct app_db_dev_rec_t;

// Bearer code of the notification queues (the dev column).
enum app_db_exe_dev_id_t : u32 {
    APP_DB_EXE_DEV_PSTN = 1,            // landline module
    APP_DB_EXE_DEV_GSM = 2,             // modem module
    APP_DB_EXE_DEV_WIFI = 3,            // IP dispatcher
};

// ---- notification queues (app_db_exe_queue.cpp) ----
struct app_db_exe_sms_rec_t {
    u32 id;
    char telnum_str[33];
    char message_str[161];
    u32 silent_flg;
    u32 user_id;
    u32 type;                           // 0 event, 1 test message, 2 answer to a request
    u32 num;                            // app_sms_eve_id_t (type 0) or app_sms_req_id_t (type 2)
    u32 gsm_live_cnt;
    u32 ts;                             // due time
    u32 abort_msk;                      // areas the message still stands for
    u32 area_msk;                       // areas it concerns
};
static_assert(sizeof(app_db_exe_sms_rec_t) == 232);

struct app_db_exe_vox_rec_t {
    u32 id;
    char telnum_str[33];
    u32 dev;                            // bearer of the next attempt
    u32 silent_flg;
    u32 dev_id;                         // device whose event is announced
    u32 user_id;
    u32 type;                           // producer's message type, 1 test call
    u32 num;                            // app_sms_eve_id_t
    u32 gsm_live_cnt;
    u32 pstn_live_cnt;
    u32 ts;
    u32 abort_msk;
    u32 area_msk;
};
static_assert(sizeof(app_db_exe_vox_rec_t) == 84);

// The attachment is a counted-heap buffer held as a 64-bit handle: a row read gives the reader a
// buffer of its own (app_db_exe_email_attach_free releases it, exactly once); the insert binds it.
struct app_db_exe_email_rec_t {
    u32 id;
    char to_str[65];
    char subject_str[257];
    char message_str[257];
    char attach_name_str[33];
    u32 silent_flg;
    u32 user_id;
    u32 type;                           // 0 event mail, 1 test mail, 2 test mail over the modem's link
    u32 gsm_live_cnt;
    u32 wifi_live_cnt;
    u32 ts;
    u64 attach;                         // u8 * of the attachment, 0 for none
    u32 attach_len;                     // its byte count
    u32 attach_ts;                      // time stamp of the attached picture
    u32 abort_msk;
    u32 area_msk;
    u32 dev;                            // 2 or 3
};
static_assert(sizeof(app_db_exe_email_rec_t) == 672);
inline u8 *app_db_exe_email_attach_get(const app_db_exe_email_rec_t *rec)
{
    return reinterpret_cast<u8 *>(static_cast<uintptr_t>(rec->attach));
}
inline void app_db_exe_email_attach_set(app_db_exe_email_rec_t *rec, u8 *buf, u32 len)
{
    rec->attach = static_cast<u64>(reinterpret_cast<uintptr_t>(buf));
    rec->attach_len = len;
}
// my_free of the buffer; the record's handle and length are cleared.
void app_db_exe_email_attach_free(app_db_exe_email_rec_t *rec);

struct app_db_exe_push_rec_t {
    u32 id;
    u32 msg_eve_id;                     // notification kind
    u32 dev_id;
    u32 log_id;                         // event-log row
    u32 dev_tvcc_filter_id;             // camera the push refers to
    u32 abort_msk;
    u32 area_msk;
    u32 ts;
};
static_assert(sizeof(app_db_exe_push_rec_t) == 32);

struct app_db_exe_zel_push_rec_t {
    u32 id;
    char message_str[161];
    u32 silent_flg;
    u32 ts;
    u32 abort_msk;
    u32 area_msk;
};
static_assert(sizeof(app_db_exe_zel_push_rec_t) == 184);

struct app_db_exe_vig_rec_t {
    u32 id;
    u32 type;                           // 0 Contact ID by telephone, 1 SIA DC-09 over IP
    u32 test_mode;                      // nonzero: periodic test
    u32 silent_flg;
    char telnum_a_str[33];
    char telnum_b_str[33];
    u32 bkup_flg;
    char message_str[65];
    u32 num;                            // receiving-centre channel
    u32 gsm_live_cnt;
    u32 pstn_live_cnt;
    u32 wifi_live_cnt;
    u32 ts;
    u32 ord;                            // reports are read in ord order
    char ip_adr_str[16];
    u32 ip_port;
    char ip_adr_alt_str[16];
    u32 ip_port_alt;
    u32 udp_flg;
    u32 dev;
    u32 par;
    u32 accnt;
    char key_str[33];                   // the channel's key (column after area_msk)
    u32 area_msk;
    u32 sia_seq;                        // SIA report: its sequence number, kept across its tries; 0 none yet
};
static_assert(sizeof(app_db_exe_vig_rec_t) == 280);

// The pattern: _ini creates the table; select/fetch as every table; _put == _rec_insert (id out).
#define APP_DB_EXE_Q_PATTERN(T, R)                                                                  \
    u32 app_db_exe_##T##_ini(void);                                                                 \
    u32 app_db_exe_##T##_rec_getdef(R *rec);                                                        \
    u32 app_db_exe_##T##_rec_select(u32 id, const char *where, const char *order, u32 offset,       \
                                    u32 count, svc_db_qres_t *q);                                   \
    u32 app_db_exe_##T##_rec_fetch(R *rec, svc_db_qres_t *q);                                       \
    u32 app_db_exe_##T##_rec_insert(R *rec);                                                        \
    u32 app_db_exe_##T##_rec_delete(const u32 *id);                                                 \
    u32 app_db_exe_##T##_put(R *rec);                                                               \
    u32 app_db_exe_##T##_rec_cnt_get(u32 *cnt);
APP_DB_EXE_Q_PATTERN(sms, app_db_exe_sms_rec_t)
APP_DB_EXE_Q_PATTERN(vox, app_db_exe_vox_rec_t)
APP_DB_EXE_Q_PATTERN(email, app_db_exe_email_rec_t)
APP_DB_EXE_Q_PATTERN(push, app_db_exe_push_rec_t)
APP_DB_EXE_Q_PATTERN(zel_push, app_db_exe_zel_push_rec_t)
u32 app_db_exe_vig_ini(void);
u32 app_db_exe_vig_rec_getdef(app_db_exe_vig_rec_t *rec);
u32 app_db_exe_vig_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q);
u32 app_db_exe_vig_rec_fetch(app_db_exe_vig_rec_t *rec, svc_db_qres_t *q);
u32 app_db_exe_vig_rec_insert(app_db_exe_vig_rec_t *rec);
u32 app_db_exe_vig_rec_delete(const u32 *id);
u32 app_db_exe_vig_put(app_db_exe_vig_rec_t *rec);
u32 app_db_exe_vig_rec_update(const app_db_exe_vig_rec_t *rec);     // every column but id; one row

// The oldest due row, not removed (vox and email: of bearer dev, also when dev is 0).
u32 app_db_exe_sms_rd(app_db_exe_sms_rec_t *rec);
u32 app_db_exe_vox_rd(app_db_exe_vox_rec_t *rec, u32 dev);
u32 app_db_exe_email_rd(app_db_exe_email_rec_t *rec, u32 dev);    // the caller owns rec's attachment
u32 app_db_exe_push_rd(app_db_exe_push_rec_t *rec);
u32 app_db_exe_zel_push_rd(app_db_exe_zel_push_rec_t *rec);
// The due report of a channel with the lowest ord >= ord_min (dev and num 0: any).
u32 app_db_exe_vig_rd(u32 dev, u32 type, u32 num, u32 ord_min, app_db_exe_vig_rec_t *rec);

// 1 when a row exists that could be sent now (all: any row at all).
u32 app_db_exe_sms_ready_to_send_tst(void);
u32 app_db_exe_vox_ready_to_send_tst(u32 dev);                  // bearer always applied
u32 app_db_exe_email_ready_to_send_tst(u32 dev, u32 all);       // dev 0: any bearer
u32 app_db_exe_push_ready_to_send_tst(u32 all);
u32 app_db_exe_vig_ready_to_send_tst(u32 dev, u32 type, u32 all);   // type 2: either

// After a failed attempt: new counters and due time of row id; 1 when exactly one row changed.
u32 app_db_exe_sms_rec_requeue_modify(u32 id, u32 gsm_live_cnt, u32 ts);
u32 app_db_exe_vox_rec_requeue_modify(u32 id, u32 gsm_live_cnt, u32 pstn_live_cnt, u32 ts, u32 dev);
u32 app_db_exe_email_rec_requeue_modify(u32 id, u32 gsm_live_cnt, u32 wifi_live_cnt, u32 ts, u32 dev);

// Clears msk from every row's abort_msk and deletes the rows left with none; 1 when both ran.
u32 app_db_exe_sms_flush(u32 msk);
u32 app_db_exe_vox_flush(u32 msk);
u32 app_db_exe_email_flush(u32 msk);
u32 app_db_exe_push_flush(u32 msk);
u32 app_db_exe_zel_push_flush(u32 msk);

// 1 when any row, due or not, concerns one of the areas of area_msk.
u32 app_db_exe_sms_present_tst(u32 area_msk);
u32 app_db_exe_vox_present_tst(u32 area_msk);
u32 app_db_exe_zel_push_present_tst(u32 area_msk);
u32 app_db_exe_vig_present_tst(u32 area_msk);

// Removes rows overdue by more than age_sec (email and vig: of the IP bearer only, vig: SIA reports
// only; a row moved to the modem keeps its tries); 1 when any was removed.
u32 app_db_exe_email_prune(u32 age_sec);
u32 app_db_exe_push_prune(u32 age_sec);
u32 app_db_exe_vig_prune(u32 age_sec);

u32 app_db_exe_vig_recs_postdate(u32 type, u32 num, u32 ts);
u32 app_db_exe_vig_recs_delete(u32 type, u32 num);

// ---- device command queues and the radio FIFO (app_db_exe_cmd.cpp) ----
// A command row: the payload is what the owning module transmits; a payload that does not fit
// the record reads back empty (blob_len 0).
#define APP_DB_EXE_CMD_REC(T, TARGET, CAP)                                                          \
    struct app_db_exe_##T##_rec_t {                                                                 \
        u32 id;                                                                                     \
        u32 TARGET;                     /* target device (tbl_dev id) */                            \
        u32 cmd;                        /* the module's command code, 1 configuration */            \
        u32 live_cnt;                   /* tries left */                                            \
        u32 blob_len;                                                                               \
        u8 blob_buf[CAP];                                                                           \
        u32 ts;                         /* earliest send time */                                    \
    };                                                                                              \
    static_assert(sizeof(app_db_exe_##T##_rec_t) == 24 + (CAP));
APP_DB_EXE_CMD_REC(bus, bus_id, 64)
APP_DB_EXE_CMD_REC(concrf, concrf_id, 64)
APP_DB_EXE_CMD_REC(photopir, photopir_id, 512)
APP_DB_EXE_CMD_REC(repeater, repeater_id, 512)
APP_DB_EXE_CMD_REC(sir, sir_id, 64)
APP_DB_EXE_CMD_REC(tagreader, tagreader_id, 64)
struct app_db_exe_relay_rec_t {
    u32 id;
    u32 relay_id;
    u32 cmd;
    u32 live_cnt;
    u32 exe_scene_id;                   // scene execution that issued the command, 0 none
    u32 blob_len;
    u8 blob_buf[32];
    u32 ts;
};
static_assert(sizeof(app_db_exe_relay_rec_t) == 60);

#define APP_DB_EXE_CMD_OPS(T)                                                                       \
    u32 app_db_exe_##T##_ini(void);                                                                 \
    u32 app_db_exe_##T##_rec_getdef(app_db_exe_##T##_rec_t *rec);                                   \
    u32 app_db_exe_##T##_rec_select(u32 id, const char *where, const char *order, u32 offset,       \
                                    u32 count, svc_db_qres_t *q);                                   \
    u32 app_db_exe_##T##_rec_fetch(app_db_exe_##T##_rec_t *rec, svc_db_qres_t *q);                  \
    u32 app_db_exe_##T##_rec_insert(app_db_exe_##T##_rec_t *rec);                                   \
    u32 app_db_exe_##T##_rec_update(const app_db_exe_##T##_rec_t *rec);                             \
    u32 app_db_exe_##T##_rec_delete(const u32 *id);                                                 \
    u32 app_db_exe_##T##_put(app_db_exe_##T##_rec_t *rec);                                          \
    /* pops the oldest due command (ts, then id); 1 when one was taken off */                       \
    u32 app_db_exe_##T##_get(app_db_exe_##T##_rec_t *rec);                                          \
    /* rows, of those matching cond when not NULL (e.g. "bus_id = 7") */                            \
    u32 app_db_exe_##T##_rec_cnt_get(u32 *cnt, const char *cond);
APP_DB_EXE_CMD_OPS(bus)
APP_DB_EXE_CMD_OPS(concrf)
APP_DB_EXE_CMD_OPS(photopir)
APP_DB_EXE_CMD_OPS(relay)
APP_DB_EXE_CMD_OPS(repeater)
APP_DB_EXE_CMD_OPS(sir)
APP_DB_EXE_CMD_OPS(tagreader)

// The radio transmit FIFO, sent strictly in id order.
struct app_db_exe_rf_rec_t {
    u32 id;
    u32 mod_id;                         // requesting module, answered on confirmation
    u32 st;                             // written as 0
    u32 blob_len;
    u8 blob_buf[512];                   // the first 252 bytes of mod_rf_tx_msg_req_t
};
static_assert(sizeof(app_db_exe_rf_rec_t) == 528);
u32 app_db_exe_rf_ini(void);
u32 app_db_exe_rf_rec_getdef(app_db_exe_rf_rec_t *rec);
u32 app_db_exe_rf_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q);
u32 app_db_exe_rf_rec_fetch(app_db_exe_rf_rec_t *rec, svc_db_qres_t *q);
u32 app_db_exe_rf_rec_insert(app_db_exe_rf_rec_t *rec);
u32 app_db_exe_rf_rec_update(const app_db_exe_rf_rec_t *rec);
u32 app_db_exe_rf_rec_delete(const u32 *id);
u32 app_db_exe_rf_put(app_db_exe_rf_rec_t *rec);
u32 app_db_exe_rf_rd(app_db_exe_rf_rec_t *rec);        // the head, not removed
u32 app_db_exe_rf_get(app_db_exe_rf_rec_t *rec);       // the head, removed; 0 when empty
u32 app_db_exe_rf_rec_cnt_get(u32 *cnt);
