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
        cen_eve_channels(&d, m, wire ? k->sms_wire : k->sms_other, 6, wire ? k->vig_wire : k->vig_other, log, 6, 0);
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
        cen_eve_channels(&d, m, 14, 14, 14, 14, 14, 0);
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
    if (armed) cen_eve_channels(&d, m, 6, 6, 4, 19, 6, 0);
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

// A tamper triggers again once its row is idle; a shock row while it has cycles left.
u32 tamper_again(msk_rec_t &r)
{
    if (r.st != VDEV_EVE_ST_IDLE) return 0;
    r.st = VDEV_EVE_ST_NEW;
    r.sec = 0;
    return 1;
}

// a siren's own shock sensor counts while disarmed; a detector's only in armed areas
u32 shock_admit(const app_db_dev_rec_t &d, u32 a)
{
    return strcmp(d.subcategory_str, "ALA015") == 0 || (a & app_cen_exe_area_get(0));
}

u32 shock_again(cnt_rec_t &r)
{
    if (r.st != VDEV_EVE_ST_IDLE || r.cnt == 0) return 0;
    r.st = VDEV_EVE_ST_WAIT;
    r.sec = 0;
    return 1;
}

void shock_fresh(cnt_rec_t &r) { r.cnt = 3; }

// The end of a signalled row: tamper kept idle, anti-masking deleted, shock idle with a cycle less.
u32 tamper_end(const cen_eve_queue_t<msk_rec_t> &k, msk_rec_t &r)
{
    r.st = VDEV_EVE_ST_IDLE;
    return k.db.update(&r);
}

u32 antimask_end(const cen_eve_queue_t<msk_rec_t> &k, msk_rec_t &r) { return k.db.remove(&r.id); }

u32 shock_end(const cen_eve_queue_t<cnt_rec_t> &k, cnt_rec_t &r)
{
    if (r.cnt == 0) {
        my_printf("cen_exe_vdev_eve_shock_proc: Attenzione errore! Qui non deve mai arrivare\n");
        return 1;
    }
    r.st = VDEV_EVE_ST_IDLE;
    r.cnt--;
    return k.db.update(&r);
}

const cen_eve_queue_t<msk_rec_t> q_tamper = {CEN_EVE_NAMES(tamper, "TAMPER"), "st = 3", &app_db_set_rec_t::talarm,
                                             nullptr, tamper_again, nullptr, tamper_signal, tamper_end,
                                             CEN_EVE_STORE(tamper)};
const cen_eve_queue_t<msk_rec_t> q_antimask = {CEN_EVE_NAMES(antimask, "ANTIMASK"), "st = 3", &app_db_set_rec_t::talarm,
                                               nullptr, nullptr, nullptr, antimask_signal, antimask_end,
                                               CEN_EVE_STORE(antimask)};
const cen_eve_queue_t<cnt_rec_t> q_shock = {CEN_EVE_NAMES(shock, "SHOCK"), "(st = 0 AND sec = 0) OR st = 3",
                                            &app_db_set_rec_t::talarm, shock_admit, shock_again, shock_fresh,
                                            shock_signal, shock_end, CEN_EVE_STORE(shock)};
}

void app_cen_exe_vdev_eve_tamper_put(u32 vdev_id) { cen_eve_queue_put(q_tamper, vdev_id); }
void app_cen_exe_vdev_eve_tamper_proc(u32 sec) { cen_eve_queue_proc(q_tamper, sec); }
void app_cen_exe_vdev_eve_tamper_flush(u32 area_msk) { cen_eve_queue_flush(q_tamper, area_msk); }
void app_cen_exe_vdev_eve_antimask_put(u32 vdev_id) { cen_eve_queue_put(q_antimask, vdev_id); }
void app_cen_exe_vdev_eve_antimask_proc(u32 sec) { cen_eve_queue_proc(q_antimask, sec); }
void app_cen_exe_vdev_eve_antimask_flush(u32 area_msk) { cen_eve_queue_flush(q_antimask, area_msk); }
void app_cen_exe_vdev_eve_shock_put(u32 vdev_id) { cen_eve_queue_put(q_shock, vdev_id); }
void app_cen_exe_vdev_eve_shock_proc(u32 sec) { cen_eve_queue_proc(q_shock, sec); }
void app_cen_exe_vdev_eve_shock_flush(u32 area_msk) { cen_eve_queue_flush(q_shock, area_msk); }
