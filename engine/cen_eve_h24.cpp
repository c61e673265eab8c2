// cen_eve_h24.cpp: the 24-hour alarm queues: medical (medic), panic, hold-up (rapina) and technical
// (tecno). They alarm whatever the arming state; a row is signalled once for talarm seconds and
// then deleted. The technical alarm may wait for the device's entry delay first (a pre-alarm).
// A row whose device cannot be read stays as it is and is tried again at the next tick; the row of
// a device deleted meanwhile is dropped.
#include <cstring>
#include "engine/cen_eve.h"

namespace {
using rec_t = app_db_exe_vdev_eve_cnt_rec_t;

struct h24_kind_t {
    const char *tbl, *word;                 // table suffix, word of the failure lines
    const char *fn_put, *fn_proc, *fn_flush;
    u32 rem_key;                            // remote-control key function whose areas count (0 none)
    u32 log;                                // event-log code
    const char *monitor;                    // monitor text, NULL none
    u32 sms, silent, vig, zel, cld;         // notification kinds (the SMS kind also for voice and cameras)
    u32 tvcc_flg;                           // camera snapshots
    u32 ind_a, ind_b;                       // terminal indications
    u8 sound;                               // siren sound
    u32 relay;                              // relay event type, 0 none
    u32 wire[3];                            // wired-output types in order, 0 ends
    u32 scene;                              // scene trigger, 0 none
    u32 (*area)(u32 area_msk);
    cen_eve_store_t<rec_t> db;
};

#define H24_TBL(K) app_cen_exe_area_##K, CEN_EVE_STORE(K)

const h24_kind_t h24_medic = {CEN_EVE_NAMES(medic, "MEDIC"), 4, 45, "@ALERT_MEDIC_ID", 7, 0, 5, 45, 7, 0,
                              3, 25, 8, 4, {5, 0, 0}, 4, H24_TBL(medic)};
const h24_kind_t h24_panic = {CEN_EVE_NAMES(panic, "PANIC"), 5, 46, "@ALERT_PANIC_ID", 8, 1, 6, 46, 8, 1,
                              4, 26, 5, 0, {1, 19, 21}, 0, H24_TBL(panic)};
const h24_kind_t h24_rapina = {CEN_EVE_NAMES(rapina, "RAPINA"), 6, 47, nullptr, 9, 1, 7, 47, 9, 1,
                               5, 27, 6, 5, {6, 0, 0}, 5, H24_TBL(rapina)};
const h24_kind_t h24_tecno = {CEN_EVE_NAMES(tecno, "TECNO"), 0, 3, "@ALERT_TECNO_ID", 10, 0, 8, 3, 10, 1,
                              6, 28, 7, 6, {7, 0, 0}, 6, H24_TBL(tecno)};

// The technical alarm's entry delay: the pre-alarm of its event areas for sec seconds.
void h24_prealarm(const app_db_dev_rec_t *d, u32 area_msk, u32 sec)
{
    cen_eve_out->monitor_set("@ALERT_PREALARM_ID", nullptr, d);
    cen_eve_sir_send(7, 2, sec, area_msk);
    cen_eve_notify(d->id | VDEV_PREALARM_BIT, area_msk);
    app_cen_exe_area_prealarm(area_msk, 0, sec);
    cen_eve_term_ind2(1, 23, d->id);
    cen_eve_out->zel(114, d, nullptr, area_msk, 0);
}

// user_id: the user a command raised the alarm for (kept in the row for its log entry), 0 a device.
void h24_put(const h24_kind_t &k, u32 vdev_id, u32 user_id)
{
    app_db_dev_rec_t d;
    if (!cen_eve_dev_load(vdev_id, &d)) return;
    u32 a = cen_eve_area_get(&d);
    if (k.rem_key && app_info_dev_rem_tst(&d)) a &= app_info_dev_rem_area_msk_get(k.rem_key, &d);
    if (!a) return;
    if (!d.ena_flg) {
        if (a & app_cen_exe_area_get(0)) cen_eve_out->log_save(k.log, d.id, user_id, 0, nullptr, nullptr);
        return;
    }
    rec_t r = {};
    if (k.db.get(vdev_id, &r)) return;             // already queued or running
    r = {};
    r.vdev_id = vdev_id;
    r.st = VDEV_EVE_ST_NEW;
    r.area_msk = a;
    r.user_id = user_id;
    if (&k == &h24_tecno && d.mode_delay_sec) {
        r.st = VDEV_EVE_ST_WAIT;
        r.sec = d.mode_delay_sec;
        h24_prealarm(&d, a, d.mode_delay_sec);
    }
    if (!k.db.insert(&r)) {
        cen_eve_db_err(k.fn_put, k.word, "PUT");
        return;
    }
    sys.alarm_wakeup_flg = 1;                   // an alarm is queued: the power-down stays awake
}

void h24_signal(const h24_kind_t &k, const rec_t &r, const app_db_dev_rec_t *d)
{
    const u32 m = r.area_msk;
    const app_db_set_rec_t s = cen_set_get();
    u32 log_id = 0;
    if (&k != &h24_rapina || cen_eve_act_cnt_get(r.vdev_id) < 4)
        cen_eve_out->log_save(k.log, d->id, r.user_id, 0, nullptr, &log_id);
    if (k.monitor) cen_eve_out->monitor_set(k.monitor, nullptr, d);
    cen_eve_channels(d, m, k.sms, k.sms, k.vig, k.zel, k.cld, k.silent);
    if (k.tvcc_flg) cen_eve_out->tvcc(d, log_id, k.sms, m);
    if (&k == &h24_tecno) {
        const u32 now = cen_now();
        char subject[161] = {};
        cen_eve_out->email_build(nullptr, d, app_cen_exe_area_capability_get(), subject, sizeof(subject), 0, 0, 1);
        cen_eve_out->email(nullptr, nullptr, subject, "", "", now, app_cen_exe_area_get(0) & m, m);
        // the entry delay's notice goes when the alarm fires
        app_cen_exe_vdev_notify_flush(d->id | VDEV_PREALARM_BIT, m);
    }
    if (&k != &h24_rapina || s.imq_ena_flg) cen_eve_notify(r.vdev_id, m);
    k.area(m);
    cen_eve_term_ind2(k.ind_a, k.ind_b, d->id);
    if (&k == &h24_tecno && app_info_dev_kbd_tst(d)) return;     // a keypad drives no outputs
    cen_eve_sir_send(7, k.sound, s.talarm, m);
    if (k.relay) mod_cen_relay_status_send(k.relay, m, d, 0);
    for (u32 w : k.wire)
        if (w) mod_cen_wire_status_send(w, m, d);
    if (k.scene) mod_cen_scene_trig(k.scene);
}

void h24_proc(const h24_kind_t &k, u32 sec)
{
    u32 ok = cen_eve_sec_count(k.tbl, sec), sel_ok = 0;
    const char *where = &k == &h24_tecno ? "(st = 0 AND sec = 0) OR st = 3" : "st = 3";
    auto rows = cen_eve_rows(k.db.select, k.db.fetch, where, &sel_ok);
    ok = ok && sel_ok;
    const u32 talarm = cen_set_get().talarm;
    for (auto r : rows) {
        app_db_dev_rec_t d;
        if (!cen_eve_dev_load(r.vdev_id, &d)) {
            if (cen_eve_dev_gone_tst(r.vdev_id)) {      // deleted meanwhile: nothing left to signal
                my_printf("[CEN ] %s: device %u gone, row %u dropped\n", k.fn_proc, d.id, r.id);
                ok = k.db.remove(&r.id) && ok;
            } else {
                my_printf("[CEN ] %s: device %u not loaded, row %u tried again\n", k.fn_proc, d.id, r.id);
            }
            continue;
        }
        r.st = VDEV_EVE_ST_ACTIVE;
        r.sec = talarm;
        ok = k.db.update(&r) && ok;
        h24_signal(k, r, &d);
    }
    char sql[80];
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_%s WHERE st = 1 AND sec = 0", k.tbl);
    if (!svc_db_ram_exec(sql, nullptr)) ok = 0;
    if (!ok) cen_eve_db_err(k.fn_proc, k.word, "PROC");
}

void h24_flush(const h24_kind_t &k, u32 area_msk) { cen_eve_flush(k.tbl, area_msk, k.fn_flush, k.word); }
}

void app_cen_exe_vdev_eve_medic_put(u32 vdev_id, u32 user_id) { h24_put(h24_medic, vdev_id, user_id); }
void app_cen_exe_vdev_eve_medic_proc(u32 sec) { h24_proc(h24_medic, sec); }
void app_cen_exe_vdev_eve_medic_flush(u32 area_msk) { h24_flush(h24_medic, area_msk); }
void app_cen_exe_vdev_eve_panic_put(u32 vdev_id, u32 user_id) { h24_put(h24_panic, vdev_id, user_id); }
void app_cen_exe_vdev_eve_panic_proc(u32 sec) { h24_proc(h24_panic, sec); }
void app_cen_exe_vdev_eve_panic_flush(u32 area_msk) { h24_flush(h24_panic, area_msk); }
void app_cen_exe_vdev_eve_rapina_put(u32 vdev_id, u32 user_id) { h24_put(h24_rapina, vdev_id, user_id); }
void app_cen_exe_vdev_eve_rapina_proc(u32 sec) { h24_proc(h24_rapina, sec); }
void app_cen_exe_vdev_eve_rapina_flush(u32 area_msk) { h24_flush(h24_rapina, area_msk); }
void app_cen_exe_vdev_eve_tecno_put(u32 vdev_id) { h24_put(h24_tecno, vdev_id, 0); }
void app_cen_exe_vdev_eve_tecno_proc(u32 sec) { h24_proc(h24_tecno, sec); }
void app_cen_exe_vdev_eve_tecno_flush(u32 area_msk) { h24_flush(h24_tecno, area_msk); }

u32 app_cen_exe_vdev_eve_rapina_cnt_flush(u32 area_msk) { return cen_eve_act_cnt_flush(VDEV_RAPINA_BIT, area_msk); }

u32 app_cen_exe_vdev_eve_rapina_check(u32 area_msk)
{
    char where[48];
    snprintf(where, sizeof(where), "(area_msk & %u) > 0", area_msk);
    svc_db_qres_t q = nullptr;
    u32 found = app_db_exe_vdev_eve_rapina_rec_select(0, where, nullptr, 0, 1, &q) &&
                app_db_exe_vdev_eve_rapina_rec_fetch(nullptr, &q);
    svc_db_qres_free(&q);
    return found;
}
