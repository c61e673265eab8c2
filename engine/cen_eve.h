// cen_eve.h: engine/ internals of the per-kind event queues (tamper, anti-masking, chime, shock,
// medical, panic, hold-up, technical, supervision, anomaly, battery): the row states, the channels
// the queues notify through, and the helpers the queue files share. MOD_CEN's thread only.
#pragma once
#include <vector>
#include "engine/cen_int.h"

// Row states of the kind queues.
enum app_cen_exe_vdev_eve_st_t : u32 {
    VDEV_EVE_ST_WAIT = 0,           // a delay runs (technical entry delay, anomaly confirmation)
    VDEV_EVE_ST_ACTIVE = 1,         // signalled; sec is the signalling time left
    VDEV_EVE_ST_IDLE = 2,           // ended, kept (may trigger again)
    VDEV_EVE_ST_NEW = 3,            // signalled at the next tick
    VDEV_EVE_ST_SILENT = 4,         // supervision: signalled at the next tick without notifications
};

// The notification channels the queues call, in one table so that a test can record their order
// beside the module messages. cen_eve_out points at cen_eve_out_def (the channels through
// cen_channel) unless a test replaces it.
struct cen_eve_out_t {
    u32 (*log_save)(u32 eve, u32 dev_id, u32 user_id, u32 res, const char *message, u32 *log_id);
    void (*monitor_set)(const char *text, const char *target, const app_db_dev_rec_t *dev);
    void (*sms)(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec, u32 silent_flg,
                const app_db_user_rec_t *user);
    void (*vox)(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec, u32 silent_flg);
    void (*vig)(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, u32 delay_sec, u32 silent_flg,
                const app_db_user_rec_t *user);
    void (*zel)(u32 eve_id, const app_db_dev_rec_t *dev, const app_db_user_rec_t *user, u32 value, u32 extra);
    void (*cld)(u32 kind, u32 dev_id, u32 area_msk, u32 log_id, u32 tvcc_filter_id);
    void (*tvcc)(const app_db_dev_rec_t *dev, u32 log_id, u32 kind, u32 area_msk);
    u32 (*email_build)(const app_db_dev_rec_t *dev_a, const app_db_dev_rec_t *dev_b, u32 area_msk, char *out,
                       u32 out_size, u32 idx, u32 cnt, u32 tecno_flg);
    void (*email)(const app_db_dev_rec_t *dev, const void *unused, const char *subject, const char *att_name,
                  const char *att_b64, u32 ts, u32 abort_msk, u32 area_msk);
};
extern const cen_eve_out_t cen_eve_out_def;
extern const cen_eve_out_t *cen_eve_out;

// ---- helpers (cen_eve_common.cpp) ----
// The device of a virtual device (id only, zero-filled elsewhere, when it cannot be loaded).
u32 cen_eve_dev_load(u32 vdev_id, app_db_dev_rec_t *dev);
// 1 when the device is known to be gone (no such row, or deleted); 0 when it exists or the
// device store cannot be read.
u32 cen_eve_dev_gone_tst(u32 vdev_id);
// The event areas of a device: existing AND enabled AND the device's own.
u32 cen_eve_area_get(const app_db_dev_rec_t *dev);
// The activation count of a virtual device (par of its state row; 0 when there is none).
u32 cen_eve_act_cnt_get(u32 vdev_id);
// par = 0 in the state rows of kind_msk whose device has an area in area_msk.
u32 cen_eve_act_cnt_flush(u32 kind_msk, u32 area_msk);
// {0, 0, sound, sec high, sec low, 0} to the sirens (target sir_target), tag readers and
// concentrators (target 4) of area_msk.
void cen_eve_sir_send(u8 sir_target, u8 sound, u32 sec, u32 area_msk);
// Two terminal indications with the device id.
void cen_eve_term_ind2(u32 kind_a, u32 kind_b, u32 dev_id);
// The notification-list entry and the terminals' refresh.
void cen_eve_notify(u32 vdev_id, u32 area_msk);
// "UPDATE tbl_exe_vdev_eve_<tbl> SET sec = MAX(sec - n, 0)".
u32 cen_eve_sec_count(const char *tbl, u32 sec);
// The console line of a failed statement: "<fn>: Attenzione DB in <WORD> <STEP>!!!\n".
void cen_eve_db_err(const char *fn, const char *word, const char *step);
// "DELETE FROM tbl_exe_vdev_eve_<tbl> WHERE (area_msk & m) > 0"; the FLUSH failure line of fn.
void cen_eve_flush(const char *tbl, u32 area_msk, const char *fn, const char *word);
// The SMS, voice, receiving-centre, automation and cloud channels of a device's event, in that order.
void cen_eve_channels(const app_db_dev_rec_t *dev, u32 area_msk, u32 sms, u32 vox, u32 vig, u32 zel, u32 cld,
                      u32 silent_flg);

// A supervision-queue row for vdev_id (NEW, or SILENT with silent_flg) in area_msk; 1 inserted.
// The caller has checked that the device is enabled, has event areas and has no row yet.
u32 cen_eve_spv_row_put(u32 vdev_id, u32 area_msk, u32 silent_flg);

// The rows of a kind table matching where (id order); ok 0 when the selection failed.
template <class R>
std::vector<R> cen_eve_rows(u32 (*sel)(u32, const char *, const char *, u32, u32, svc_db_qres_t *),
                            u32 (*fetch)(R *, svc_db_qres_t *), const char *where, u32 *ok)
{
    std::vector<R> v;
    svc_db_qres_t q = nullptr;
    *ok = sel(0, where, "id ASC", 0, 0, &q);
    if (*ok) {
        R r;
        while (fetch(&r, &q)) v.push_back(r);
        *ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    return v;
}

// The store calls of a kind table (CEN_EVE_STORE(K) fills them).
template <class R>
struct cen_eve_store_t {
    u32 (*select)(u32, const char *, const char *, u32, u32, svc_db_qres_t *);
    u32 (*fetch)(R *, svc_db_qres_t *);
    u32 (*insert)(R *);
    u32 (*update)(R *);
    u32 (*get)(u32, R *);
    u32 (*remove)(const u32 *);
};

// A queue whose rows are signalled once for a time from the settings and then end (tamper,
// anti-masking, shock, chime). A put of an enabled device with event areas adds a NEW row (or asks
// again() about the row it has); proc counts the rows' time down, activates and signals the rows
// of where_new and hands each run-out ACTIVE row to end(); flush drops the rows of areas.
template <class R>
struct cen_eve_queue_t {
    const char *tbl, *word;                         // table suffix, word of the failure lines
    const char *fn_put, *fn_proc, *fn_flush;
    const char *where_new;                          // the rows signalled at a tick
    u32 app_db_set_rec_t::*sec_set;                 // the setting of the signalling time
    u32 (*admit)(const app_db_dev_rec_t &d, u32 area_msk);     // a further condition of a put, NULL none
    u32 (*again)(R &r);                 // a put onto an existing row: 1 to store the row changed, NULL discard
    void (*fresh)(R &r);                // more of a new row, NULL none
    void (*signal)(const R &r);
    u32 (*end)(const cen_eve_queue_t &k, R &r);     // a run-out row; 0 on a failed statement
    cen_eve_store_t<R> db;
};

template <class R>
void cen_eve_queue_put(const cen_eve_queue_t<R> &k, u32 vdev_id)
{
    app_db_dev_rec_t d;
    if (!cen_eve_dev_load(vdev_id, &d)) return;
    const u32 a = cen_eve_area_get(&d);
    if (!a || !d.ena_flg || (k.admit && !k.admit(d, a))) return;
    R r;
    if (k.db.get(vdev_id, &r)) {
        if (k.again && k.again(r) && !k.db.update(&r)) cen_eve_db_err(k.fn_put, k.word, "PUT");
        return;
    }
    r = {};
    r.vdev_id = vdev_id;
    r.st = VDEV_EVE_ST_NEW;
    r.area_msk = a;
    if (k.fresh) k.fresh(r);
    if (!k.db.insert(&r)) cen_eve_db_err(k.fn_put, k.word, "PUT");
}

template <class R>
void cen_eve_queue_proc(const cen_eve_queue_t<R> &k, u32 sec)
{
    u32 ok = cen_eve_sec_count(k.tbl, sec), sel = 0;
    auto rows = cen_eve_rows(k.db.select, k.db.fetch, k.where_new, &sel);
    ok = ok && sel;
    const u32 t = cen_set_get().*k.sec_set;
    for (auto r : rows) {
        r.st = VDEV_EVE_ST_ACTIVE;
        r.sec = t;
        ok = k.db.update(&r) && ok;
        k.signal(r);
    }
    auto ended = cen_eve_rows(k.db.select, k.db.fetch, "st = 1 AND sec = 0", &sel);
    ok = ok && sel;
    for (auto r : ended) ok = k.end(k, r) && ok;
    if (!ok) cen_eve_db_err(k.fn_proc, k.word, "PROC");
}

template <class R>
void cen_eve_queue_flush(const cen_eve_queue_t<R> &k, u32 area_msk)
{
    cen_eve_flush(k.tbl, area_msk, k.fn_flush, k.word);
}

// The table suffix, failure word and function names of a queue kind K ("cen_exe_vdev_eve_K_put"...).
#define CEN_EVE_NAMES(K, WORD) #K, WORD, "cen_exe_vdev_eve_" #K "_put", "cen_exe_vdev_eve_" #K "_proc", \
        "cen_exe_vdev_eve_" #K "_flush"
// The store calls of a queue kind K.
#define CEN_EVE_STORE(K)                                                                            \
    {app_db_exe_vdev_eve_##K##_rec_select, app_db_exe_vdev_eve_##K##_rec_fetch,                     \
     app_db_exe_vdev_eve_##K##_rec_insert, app_db_exe_vdev_eve_##K##_rec_update,                    \
     app_db_exe_vdev_eve_##K##_get, app_db_exe_vdev_eve_##K##_rec_delete}
