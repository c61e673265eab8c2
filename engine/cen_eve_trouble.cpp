// cen_eve_trouble.cpp: the tamper, anti-masking and shock queues. They notify whatever the arming
// state, but sound the sirens only while some area is armed (shock notifies only then, too).
//   tamper    NEW, ACTIVE for talarm, IDLE; triggers again from IDLE without limit
//   antimask  NEW, ACTIVE for talarm, deleted; a trigger while a row exists is discarded
//   shock     NEW, ACTIVE for talarm, IDLE with cnt - 1; at most three cycles per row
#include <cstring>
#include "engine/cen_eve.h"

namespace {
using msk_rec_t = app_db_exe_vdev_eve_msk_rec_t;
using cnt_rec_t = app_db_exe_vdev_eve_cnt_rec_t;

// The signalling of one tamper kind: log code and SMS kind for the wired-zone interface and for
// other devices, the receiving-centre kinds likewise, the monitor text and the two indications.
struct tamper_kind_t {
    u32 bit, log_wire, log_other, sms_wire, sms_other, vig_wire, vig_other;
    const char *monitor;
    u32 ind_a, ind_b;
};
const tamper_kind_t tamper_kinds[] = {
    {VDEV_TAMPER_A_BIT, 23, 2, 21, 6, 19, 4, "@ALERT_TAMPER_A_ID", 9, 31},
    {VDEV_TAMPER_B_BIT, 18, 18, 22, 6, 4, 4, "@ALERT_TAMPER_B_ID", 10, 32},
    {VDEV_TAMPER_C_BIT, 22, 22, 23, 6, 19, 4, "@ALERT_TAMPER_C_ID", 11, 33},
    {VDEV_TAMPER_BIT, 19, 19, 6, 6, 19, 4, "@ALERT_TAMPER_ID", 8, 30},
};

void tamper_signal(const msk_rec_t &r)
{
    const tamper_kind_t *k = &tamper_kinds[3];
    for (const auto &t : tamper_kinds)
        if (r.vdev_id & t.bit) k = &t;
    const u32 m = r.area_msk, armed = app_cen_exe_area_get(0);
    const app_db_set_rec_t s = cen_set_get();
    app_db_dev_rec_t d;
    const u32 loaded = cen_eve_dev_load(r.vdev_id, &d), wire = loaded && app_info_dev_wire_tst(&d);
    if (loaded) {
        const u32 log = wire ? k->log_wire : k->log_other;
        cen_eve_out->log_save(log, d.id, 0, 0, nullptr, nullptr);
        cen_eve_out->monitor_set(k->monitor, nullptr, &d);
        cen_eve_out->sms(wire ? k->sms_wire : k->sms_other, &d, m, m, 0, 0, nullptr);
        cen_eve_out->vox(6, &d, m, m, 0, 0);
        cen_eve_out->vig(wire ? k->vig_wire : k->vig_other, &d, m, 0, 0, nullptr);
        cen_eve_out->zel(log, &d, nullptr, m, 0);
        cen_eve_out->cld(6, d.id, m, 0, 0);
        cen_eve_notify(r.vdev_id, m);
    }
    app_cen_exe_area_tamper(m);
    cen_eve_term_ind2(k->ind_a, k->ind_b, d.id);
    if (armed) cen_eve_sir_send(7, 4, s.talarm, m);
    mod_cen_relay_status_send(3, m, &d, 0);
    // the board tamper of the wired-zone interface itself drives its output even while disarmed
    if (armed || (wire && k->bit == VDEV_TAMPER_A_BIT && d.ord == 0)) mod_cen_wire_status_send(19, m, &d);
    mod_cen_wire_status_send(4, m, &d);
    mod_cen_scene_trig(3);
}

void antimask_signal(const msk_rec_t &r)
{
    const u32 m = r.area_msk, armed = app_cen_exe_area_get(0);
    const app_db_set_rec_t s = cen_set_get();
    app_db_dev_rec_t d;
    cen_eve_out->log_save(16, r.vdev_id & VDEV_DEV_ID_MSK, 0, 0, nullptr, nullptr);
    if (cen_eve_dev_load(r.vdev_id, &d)) {
        cen_eve_out->monitor_set("@ALERT_ANTIMASK_ID", nullptr, &d);
        cen_eve_out->sms(14, &d, m, m, 0, 0, nullptr);
        cen_eve_out->vox(14, &d, m, m, 0, 0);
        cen_eve_out->vig(14, &d, m, 0, 0, nullptr);
        cen_eve_out->zel(14, &d, nullptr, m, 0);
        cen_eve_out->cld(14, d.id, m, 0, 0);
    }
    cen_eve_notify(r.vdev_id, m);
    app_cen_exe_area_antimask(m);
    cen_eve_term_ind2(7, 29, d.id);
    const u32 loud = armed && d.sir_mode == 0;
    if (loud) cen_eve_sir_send(7, 4, s.talarm, m);
    mod_cen_relay_status_send(3, m, &d, 0);
    if (loud) mod_cen_wire_status_send(19, m, &d);
    mod_cen_wire_status_send(4, m, &d);
    mod_cen_scene_trig(3);
}

void shock_signal(const cnt_rec_t &r)
{
    const u32 m = r.area_msk, armed = app_cen_exe_area_get(0);
    const app_db_set_rec_t s = cen_set_get();
    app_db_dev_rec_t d;
    cen_eve_out->log_save(30, r.vdev_id & VDEV_DEV_ID_MSK, 0, 0, nullptr, nullptr);
    if (!cen_eve_dev_load(r.vdev_id, &d)) return;
    cen_eve_out->monitor_set("@ALERT_SHOCK_ID", nullptr, &d);
    if (armed) {
        cen_eve_out->sms(6, &d, m, m, 0, 0, nullptr);
        cen_eve_out->vox(6, &d, m, m, 0, 0);
        cen_eve_out->vig(4, &d, m, 0, 0, nullptr);
        cen_eve_out->zel(19, &d, nullptr, m, 0);
        cen_eve_out->cld(6, d.id, m, 0, 0);
    }
    cen_eve_notify(r.vdev_id, m);
    app_cen_exe_area_shock(m);
    cen_eve_term_ind2(12, 34, d.id);
    if (!armed) return;
    cen_eve_sir_send(7, 3, s.talarm, m);
    mod_cen_relay_status_send(3, m, &d, 0);
    mod_cen_wire_status_send(4, m, &d);
    mod_cen_scene_trig(3);
    mod_cen_wire_status_send(19, m, &d);
}

// The device and event areas of a put; 0 when it is refused outright.
u32 trouble_put_areas(u32 vdev_id, app_db_dev_rec_t *d, u32 *a)
{
    if (!cen_eve_dev_load(vdev_id, d)) return 0;
    *a = cen_eve_area_get(d);
    return *a && d->ena_flg;
}

void msk_insert(u32 (*ins)(msk_rec_t *), u32 vdev_id, u32 a, const char *fn, const char *word)
{
    msk_rec_t r = {};
    r.vdev_id = vdev_id;
    r.st = VDEV_EVE_ST_NEW;
    r.area_msk = a;
    if (!ins(&r)) cen_eve_db_err(fn, word, "PUT");
}

void flush_sql(const char *tbl, u32 area_msk, const char *fn, const char *word)
{
    char sql[80];
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_%s WHERE (area_msk & %u) > 0", tbl, area_msk);
    if (!svc_db_ram_exec(sql, nullptr)) cen_eve_db_err(fn, word, "FLUSH");
}
}

// ---- tamper ----
void app_cen_exe_vdev_eve_tamper_put(u32 vdev_id)
{
    app_db_dev_rec_t d;
    u32 a = 0;
    if (!trouble_put_areas(vdev_id, &d, &a)) return;
    msk_rec_t r;
    if (!app_db_exe_vdev_eve_tamper_get(vdev_id, &r)) {
        msk_insert(app_db_exe_vdev_eve_tamper_rec_insert, vdev_id, a, "cen_exe_vdev_eve_tamper_put", "TAMPER");
        return;
    }
    if (r.st != VDEV_EVE_ST_IDLE) return;
    r.st = VDEV_EVE_ST_NEW;
    r.sec = 0;
    if (!app_db_exe_vdev_eve_tamper_rec_update(&r)) cen_eve_db_err("cen_exe_vdev_eve_tamper_put", "TAMPER", "PUT");
}

void app_cen_exe_vdev_eve_tamper_proc(u32 sec)
{
    u32 ok = cen_eve_sec_count("tamper", sec), sel = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_tamper_rec_select, app_db_exe_vdev_eve_tamper_rec_fetch, "st = 3", &sel);
    ok = ok && sel;
    const u32 talarm = cen_set_get().talarm;
    for (auto r : rows) {
        r.st = VDEV_EVE_ST_ACTIVE;
        r.sec = talarm;
        ok = app_db_exe_vdev_eve_tamper_rec_update(&r) && ok;
        tamper_signal(r);
    }
    auto ended = cen_eve_rows(app_db_exe_vdev_eve_tamper_rec_select, app_db_exe_vdev_eve_tamper_rec_fetch,
                              "st = 1 AND sec = 0", &sel);
    ok = ok && sel;
    for (auto r : ended) {
        r.st = VDEV_EVE_ST_IDLE;
        ok = app_db_exe_vdev_eve_tamper_rec_update(&r) && ok;
    }
    if (!ok) cen_eve_db_err("cen_exe_vdev_eve_tamper_proc", "TAMPER", "PROC");
}

void app_cen_exe_vdev_eve_tamper_flush(u32 area_msk)
{
    flush_sql("tamper", area_msk, "cen_exe_vdev_eve_tamper_flush", "TAMPER");
}

// ---- anti-masking ----
void app_cen_exe_vdev_eve_antimask_put(u32 vdev_id)
{
    app_db_dev_rec_t d;
    u32 a = 0;
    msk_rec_t r;
    if (!trouble_put_areas(vdev_id, &d, &a) || app_db_exe_vdev_eve_antimask_get(vdev_id, &r)) return;
    msk_insert(app_db_exe_vdev_eve_antimask_rec_insert, vdev_id, a, "cen_exe_vdev_eve_antimask_put", "ANTIMASK");
}

void app_cen_exe_vdev_eve_antimask_proc(u32 sec)
{
    u32 ok = cen_eve_sec_count("antimask", sec), sel = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_antimask_rec_select, app_db_exe_vdev_eve_antimask_rec_fetch, "st = 3", &sel);
    ok = ok && sel;
    const u32 talarm = cen_set_get().talarm;
    for (auto r : rows) {
        r.st = VDEV_EVE_ST_ACTIVE;
        r.sec = talarm;
        ok = app_db_exe_vdev_eve_antimask_rec_update(&r) && ok;
        antimask_signal(r);
    }
    auto ended = cen_eve_rows(app_db_exe_vdev_eve_antimask_rec_select, app_db_exe_vdev_eve_antimask_rec_fetch,
                              "st = 1 AND sec = 0", &sel);
    ok = ok && sel;
    for (const auto &r : ended) ok = app_db_exe_vdev_eve_antimask_rec_delete(&r.id) && ok;
    if (!ok) cen_eve_db_err("cen_exe_vdev_eve_antimask_proc", "ANTIMASK", "PROC");
}

void app_cen_exe_vdev_eve_antimask_flush(u32 area_msk)
{
    flush_sql("antimask", area_msk, "cen_exe_vdev_eve_antimask_flush", "ANTIMASK");
}

// ---- shock ----
void app_cen_exe_vdev_eve_shock_put(u32 vdev_id)
{
    app_db_dev_rec_t d;
    u32 a = 0;
    if (!trouble_put_areas(vdev_id, &d, &a)) return;
    // a siren's own shock sensor counts while disarmed; a detector's only in armed areas
    if (strcmp(d.subcategory_str, "ALA015") != 0 && !(a & app_cen_exe_area_get(0))) return;
    cnt_rec_t r;
    if (app_db_exe_vdev_eve_shock_get(vdev_id, &r)) {
        if (r.st != VDEV_EVE_ST_IDLE || r.cnt == 0) return;
        r.st = VDEV_EVE_ST_WAIT;
        r.sec = 0;
        if (!app_db_exe_vdev_eve_shock_rec_update(&r)) cen_eve_db_err("cen_exe_vdev_eve_shock_put", "SHOCK", "PUT");
        return;
    }
    r = {};
    r.vdev_id = vdev_id;
    r.st = VDEV_EVE_ST_NEW;
    r.area_msk = a;
    r.cnt = 3;
    if (!app_db_exe_vdev_eve_shock_rec_insert(&r)) cen_eve_db_err("cen_exe_vdev_eve_shock_put", "SHOCK", "PUT");
}

void app_cen_exe_vdev_eve_shock_proc(u32 sec)
{
    u32 ok = cen_eve_sec_count("shock", sec), sel = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_shock_rec_select, app_db_exe_vdev_eve_shock_rec_fetch,
                             "(st = 0 AND sec = 0) OR st = 3", &sel);
    ok = ok && sel;
    const u32 talarm = cen_set_get().talarm;
    for (auto r : rows) {
        r.st = VDEV_EVE_ST_ACTIVE;
        r.sec = talarm;
        ok = app_db_exe_vdev_eve_shock_rec_update(&r) && ok;
        shock_signal(r);
    }
    auto ended = cen_eve_rows(app_db_exe_vdev_eve_shock_rec_select, app_db_exe_vdev_eve_shock_rec_fetch,
                              "st = 1 AND sec = 0", &sel);
    ok = ok && sel;
    for (auto r : ended) {
        if (r.cnt == 0) {
            my_printf("cen_exe_vdev_eve_shock_proc: Attenzione errore! Qui non deve mai arrivare\n");
            continue;
        }
        r.st = VDEV_EVE_ST_IDLE;
        r.cnt--;
        ok = app_db_exe_vdev_eve_shock_rec_update(&r) && ok;
    }
    if (!ok) cen_eve_db_err("cen_exe_vdev_eve_shock_proc", "SHOCK", "PROC");
}

void app_cen_exe_vdev_eve_shock_flush(u32 area_msk)
{
    flush_sql("shock", area_msk, "cen_exe_vdev_eve_shock_flush", "SHOCK");
}
