// cen_alarm.cpp: the intrusion-alarm queue (tbl_exe_vdev_eve_alarm): a detector's trigger becomes
// a waiting row (entry delay with its pre-alarm, or the AND-match window of two devices), then a
// confirmed alarm with its fan-out, then the restore when the alarm time is over. At most three
// alarm cycles per device between two disarmings; disarming some of an alarm's areas ends it there
// only. MOD_CEN's thread only.
#include <cstring>
#include <vector>
#include "engine/cen_eve.h"
#include "engine/cen_int.h"

namespace {
enum alarm_st_t : u32 { ST_WAIT = 0, ST_ACTIVE = 1, ST_IDLE = 2, ST_NEW = 3 };
constexpr u32 OOR_WAIT_SEC = 32000;         // an out-of-rule row with an entry delay waits this long

void alarm_db_err(const char *what)
{
    const char *kind = !strcmp(what, "put") ? "PUT" : !strcmp(what, "proc") ? "PROC" : "FLUSH";
    my_printf("cen_exe_vdev_eve_alarm_%s: Attenzione DB in ALARM %s!!!\n", what, kind);
}

// Rows of a selection; 0 when it could not be read.
u32 alarm_rows(const char *where, const char *order, u32 count, std::vector<app_db_exe_vdev_eve_alarm_rec_t> *out)
{
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_exe_vdev_eve_alarm_rec_select(0, where, order, 0, count, &q);
    if (ok) {
        app_db_exe_vdev_eve_alarm_rec_t r;
        while (app_db_exe_vdev_eve_alarm_rec_fetch(&r, &q)) out->push_back(r);
        ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    return ok;
}

u32 alarm_dev_load(u32 vdev_id, app_db_dev_rec_t *d)
{
    memset(d, 0, sizeof(*d));
    d->id = vdev_id & VDEV_DEV_ID_MSK;
    return app_db_dev_load(d);
}

void alarm_term_ind(u32 kind, u32 dev_id) { cen_term_ind(kind, nullptr, &dev_id, sizeof(dev_id)); }

mod_queue_status_t alarm_sir_cmd(u8 sound, u32 sec)
{
    return {{0, 0, sound, static_cast<u8>(sec >> 8), static_cast<u8>(sec), 0}};
}

void alarm_sir_send(const mod_queue_status_t *cmd, u32 msk)
{
    mod_cen_sir_cmd_send(7, cmd, msk);
    mod_cen_tagreader_cmd_send(4, cmd, msk);
    mod_cen_concrf_cmd_send(4, cmd, msk);
}

// The entry delay of sec seconds starts for the areas a of the row.
void alarm_prealarm(const app_db_dev_rec_t *d, u32 a, u32 sec, u32 and_match_flg)
{
    cen_eve_out->monitor_set("@ALERT_PREALARM_ID", nullptr, d);
    const mod_queue_status_t cmd = alarm_sir_cmd(2, sec);
    alarm_sir_send(&cmd, a & app_cen_exe_area_get(0));
    app_cen_exe_vdev_notify_put(d->id | VDEV_PREALARM_BIT, a);
    mod_cen_notify_refresh();
    app_cen_exe_area_prealarm(a, and_match_flg ? d->area_msk : 0, sec);
    alarm_term_ind(TERM_IND_DEV_PREALARM, d->id);
    alarm_term_ind(TERM_IND_ALARM_PREALARM, d->id);
    cen_channel->zel_def_send(114, d, nullptr, a, 0);
}

// A confirmed row: the alarm and every channel that tells of it, in this order.
void alarm_fanout(app_db_exe_vdev_eve_alarm_rec_t *r, const app_db_dev_rec_t *d, const app_db_set_rec_t &s)
{
    const u32 k = d->sir_mode == 1 ? 4 : d->sir_mode == 2 ? 5 : 3;     // SMS_ALARM_VOX_A / _B / SMS_ALARM
    const u8 sound = k == 4 ? 9 : k == 5 ? 10 : 3;
    const u32 a = r->area_msk;
    app_cen_exe_vdev_notify_flush(d->id | VDEV_PREALARM_BIT, a);
    mod_cen_notify_refresh();
    r->sec = s.talarm;
    r->st = ST_ACTIVE;
    if (!app_db_exe_vdev_eve_alarm_rec_update(r)) alarm_db_err("proc");
    u32 log_id = 0;
    if (!app_db_log_save(1, d->id, 0, 0, nullptr, &log_id)) log_id = 0;
    cen_eve_out->monitor_set("@ALERT_ALARM_ID", nullptr, d);
    const u32 now = cen_now(), armed = app_cen_exe_area_get(0);
    const u32 v = r->vvs_ts > now ? r->vvs_ts - now : 0;   // the video-verification hold-back
    cen_channel->sms_def_send(k, d, a & armed, a, v, 0, nullptr);
    cen_channel->vox_def_send(k, d, armed & a, a, v, 0);
    cen_channel->vig_def_send(0, d, a, v, 0, nullptr);
    cen_channel->zel_def_send(1, d, nullptr, a, 0);
    cen_eve_out->cld(k, d->id, a, 0, 0);
    cen_channel->tvcc_alarm(d, log_id, k, a);
    char subject[161 + 1] = {};
    const u32 mail_ts = cen_now();
    if (!cen_channel->email_msg_eve_build(nullptr, d, app_cen_exe_area_capability_get(), subject, 161, 0, 0, 0)) subject[0] = 0;
    cen_channel->email_def_send(nullptr, nullptr, subject, "", "", mail_ts, armed & a, a);
    app_cen_exe_vdev_notify_put(r->vdev_id, a);
    mod_cen_notify_refresh();
    app_cen_exe_area_alarm(a, s.and_match_ena_flg ? d->area_msk : 0);
    alarm_term_ind(TERM_IND_DEV_ALARM, d->id);
    alarm_term_ind(TERM_IND_ALARM_INTRUSION, d->id);
    const mod_queue_status_t cmd = alarm_sir_cmd(sound, s.talarm);
    alarm_sir_send(&cmd, armed & a);
    if (k == 3) {
        mod_cen_relay_status_send(1, armed & a, d, 0);
        mod_cen_wire_status_send(1, a, d);
        mod_cen_wire_status_send(19, a, d);
        mod_cen_scene_trig(1);
    } else {
        mod_cen_relay_status_send(2, armed & a, d, 0);
        mod_cen_wire_status_send(k == 4 ? 2 : 3, a, d);
        mod_cen_scene_trig(2);
    }
}

u32 alarm_del_vdev(u32 vdev_id)
{
    char sql[80];
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_alarm WHERE vdev_id = %u", vdev_id);
    return svc_db_ram_exec(sql, nullptr);
}
}

u32 vvs_ts_eva(u32 sec)
{
    const u32 now = cen_now();
    if (!cen_imq_tst()) return now + sec;
    // an out-of-rule row (cnt 0) is not an entry delay: it never holds the reports back
    std::vector<app_db_exe_vdev_eve_alarm_rec_t> w;
    if (!alarm_rows("st = 0 AND mode = 0 AND cnt > 0", "sec DESC", 1, &w) || w.empty()) return now + sec;
    const u32 wait = w[0].sec < 30 ? 30 : w[0].sec;
    const u32 t = wait >= sec ? now + wait : now + sec;
    char sql[96];
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_eve_alarm SET vvs_ts = MAX(vvs_ts, %u)", t);
    svc_db_ram_exec(sql, nullptr);
    return t;
}

void app_cen_exe_vdev_eve_alarm_put(u32 vdev_id, u32 on_flg)
{
    const app_db_set_rec_t s = cen_set_get();
    app_db_dev_rec_t d;
    if (!alarm_dev_load(vdev_id, &d)) return;
    const u32 a = app_cen_exe_area_capability_get() & app_db_area_ena_get() & d.area_msk;
    const u32 armed = app_cen_exe_area_get(0), leaving = app_cen_exe_area_get(1);
    u32 oor = 0;
    if (on_flg) {
        const u32 dev_armed = s.and_match_ena_flg ? (a && (a & armed) == a) : (a & armed) != 0;
        if (dev_armed) {
            if (!d.ena_flg) {
                if (!s.imq_ena_flg) app_db_log_save(1, d.id, 0, 0, nullptr, nullptr);
                return;
            }
        } else if (s.imq_ena_flg && d.ena_flg && (a & leaving)) {
            oor = 1;                                // tripped during the exit time
        } else {
            return;
        }
    } else {
        if (!s.imq_ena_flg) return;
        const u32 b = a & leaving;
        if ((b & armed) != b) alarm_del_vdev(vdev_id);  // restored while still in the exit time
        return;
    }
    __atomic_store_n(&sys.alarm_wakeup_flg, 1u, __ATOMIC_RELEASE);
    // a row waiting for this device, or for any device of a shared area, is confirmed
    char where[256];
    snprintf(where, sizeof(where), "((st = 0 AND mode = 1 AND match_dev_id = %u) OR (st = 0 AND mode = 2 AND (area_msk & %u) > 0 "
             "AND NOT(((vdev_id & %u) = %u))))", d.id, a, VDEV_DEV_ID_MSK, d.id);
    std::vector<app_db_exe_vdev_eve_alarm_rec_t> match;
    if (!alarm_rows(where, nullptr, 0, &match)) {
        alarm_db_err("put");
        return;
    }
    u32 ok = 1;
    for (auto &m : match) {
        m.st = ST_NEW;
        ok = app_db_exe_vdev_eve_alarm_rec_update(&m);
    }
    if (!ok) {
        alarm_db_err("put");
        return;
    }
    app_db_exe_vdev_eve_alarm_rec_t r;
    if (app_db_exe_vdev_eve_alarm_get(vdev_id, &r)) {
        // an out-of-rule row left from the exit time must not swallow a trigger of the armed device
        if (!oor && r.cnt == 0 && r.st == ST_WAIT && r.mode == 0) {
            alarm_del_vdev(vdev_id);
        } else {
            if (!oor && r.st == ST_IDLE && (a & armed & ~r.area_msk)) {
                // a row a disarm left to the other areas: an area armed since then starts a new period
                r.area_msk = a;
                r.cnt = 3;
            }
            if (oor || r.st != ST_IDLE || r.cnt == 0) return;
            r.st = ST_WAIT;
            if (d.mode == 1 || d.mode == 2) {
                r.sec = d.mode_match_sec;
            } else {
                r.sec = d.mode_delay_sec;
                if (r.sec) alarm_prealarm(&d, r.area_msk, r.sec, s.and_match_ena_flg);
            }
            if (!app_db_exe_vdev_eve_alarm_rec_update(&r)) alarm_db_err("put");
            return;
        }
    }
    app_db_exe_vdev_eve_alarm_rec_getdef(&r);
    r.vdev_id = vdev_id;
    r.area_msk = a;
    if (oor) {
        r.mode = r.match_dev_id = r.cnt = r.vvs_ts = 0;
        r.st = d.mode_delay_sec ? ST_WAIT : ST_NEW;
        r.sec = d.mode_delay_sec ? OOR_WAIT_SEC : 0;
    } else {
        r.st = ST_WAIT;
        r.cnt = 3;
        r.mode = d.mode;
        r.vvs_ts = 0;
        if (d.mode == 2 || d.mode == 1) {
            r.sec = d.mode_match_sec;
            r.match_dev_id = d.mode == 1 ? d.mode_match_id : 0;
        } else {
            r.match_dev_id = 0;
            r.sec = d.mode_delay_sec;
            if (!r.sec) {
                r.st = ST_NEW;
                r.vvs_ts = vvs_ts_eva(0);
            } else {
                r.vvs_ts = vvs_ts_eva(r.sec);
                alarm_prealarm(&d, a, r.sec, s.and_match_ena_flg);
            }
        }
        if (!r.vvs_ts) r.vvs_ts = vvs_ts_eva(0);
    }
    if (!app_db_exe_vdev_eve_alarm_rec_insert(&r)) alarm_db_err("put");
}

void app_cen_exe_vdev_eve_alarm_proc(u32 sec)
{
    char sql[80];
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_eve_alarm SET sec = MAX(sec - %u, 0)", sec);
    if (!svc_db_ram_exec(sql, nullptr)) {
        alarm_db_err("proc");
        return;
    }
    const app_db_set_rec_t s = cen_set_get();
    std::vector<app_db_exe_vdev_eve_alarm_rec_t> rows;
    if (!alarm_rows("(st = 0 AND mode = 0 AND sec = 0) OR st = 3", "id ASC", 0, &rows)) alarm_db_err("proc");
    for (auto &r : rows) {
        app_db_dev_rec_t d;
        if (!alarm_dev_load(r.vdev_id, &d)) continue;
        if (r.cnt == 0 && r.st == ST_WAIT) {
            // an out-of-rule wait that ran out is no alarm: the arming it belonged to is long over
            const u32 id = r.id;
            app_db_exe_vdev_eve_alarm_rec_delete(&id);
            continue;
        }
        if (s.imq_ena_flg) {
            const u32 cap = app_cen_exe_area_capability_get();
            const u32 e = cap & d.area_msk & app_cen_exe_area_get(1);
            if ((e & app_cen_exe_area_get(0)) != e) {   // tripped in the exit time: the arming is aborted
                app_cen_exe_area_abort(cap);
                cen_eve_out->cld(1, 0, cap, 0, 0);
                app_cen_exe_vdev_notify_flush(d.id | VDEV_PREALARM_BIT, r.area_msk);
                const u32 id = r.id;
                app_db_exe_vdev_eve_alarm_rec_delete(&id);
                continue;
            }
        }
        alarm_fanout(&r, &d, s);
    }
    rows.clear();
    if (!alarm_rows("(st = 0 AND (mode = 1 OR mode = 2) AND sec = 0)", "id ASC", 0, &rows)) alarm_db_err("proc");
    for (auto &r : rows) {                          // an AND-match window ran out: no alarm
        if (r.cnt == 0) my_printf("cen_exe_vdev_eve_alarm_proc: Attenzione errore! Qui non deve mai arrivare\n");
        r.st = ST_IDLE;
        app_db_exe_vdev_eve_alarm_rec_update(&r);
    }
    rows.clear();
    if (!alarm_rows("(st = 1 AND sec = 0)", "id ASC", 0, &rows)) alarm_db_err("proc");
    u32 ok = 1;
    for (auto &r : rows) {                          // the alarm time is over: the restore
        if (r.cnt == 0) {
            my_printf("cen_exe_vdev_eve_alarm_proc: Attenzione errore! Qui non deve mai arrivare\n");
            continue;
        }
        app_db_dev_rec_t d;
        if (!alarm_dev_load(r.vdev_id, &d)) continue;
        cen_channel->vig_def_send(1, &d, r.area_msk, 0, 0, nullptr);
        r.st = ST_IDLE;
        r.cnt--;
        ok = app_db_exe_vdev_eve_alarm_rec_update(&r);
    }
    if (!ok) alarm_db_err("proc");
}

void app_cen_exe_vdev_eve_alarm_flush(u32 area_msk)
{
    // The alarm of a row ends in the flushed areas only: it goes on, with its cycle count, in the
    // areas of the row that are still armed or arming; a row left with none of them is deleted.
    char where[64];
    snprintf(where, sizeof(where), "(area_msk & %u) > 0", area_msk);
    std::vector<app_db_exe_vdev_eve_alarm_rec_t> rows;
    alarm_rows(where, "id ASC", 0, &rows);
    const u32 on = app_cen_exe_area_get(1) & ~area_msk;
    u32 ok = 1;
    for (auto &r : rows) {
        const u32 keep = r.area_msk & on;
        app_db_dev_rec_t d;
        // the restore names the areas where this alarm ends
        if (r.st == ST_ACTIVE && alarm_dev_load(r.vdev_id, &d)) cen_channel->vig_def_send(1, &d, r.area_msk & ~keep, 0, 0, nullptr);
        if (!keep) continue;
        r.area_msk = keep;
        if (!app_db_exe_vdev_eve_alarm_rec_update(&r)) ok = 0;
    }
    // the rows kept no longer meet the flushed areas
    char sql[96];
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_alarm WHERE (area_msk & %u) > 0", area_msk);
    if (!svc_db_ram_exec(sql, nullptr) || !ok) alarm_db_err("flush");
}
