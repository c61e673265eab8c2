// cen_area.cpp: areas: the one-second area step (exit times, area-event counters, the alert choice),
// arming and disarming of the rows, the abort of an exit time, and the area queries.
// Every counter of the step is one UPDATE over the whole table, so n seconds cost one step.
#include <cstring>
#include <string>
#include <vector>
#include "engine/cen_int.h"

namespace {
// The area events in the step's order; pre-alarm, alarm and shock count only in fully armed areas.
enum area_kind_t : u32 { K_SHOCK, K_PREALARM, K_ALARM, K_TAMPER, K_ANTIMASK, K_MEDIC, K_PANIC, K_RAPINA, K_TECNO,
                         K_ANOM, K_BAT, K_CHIME, K_NUM };
// Same order as area_kind_t. The names are also the column prefixes of tbl_exe_area: area_mark and
// the step append _flg and _sec to them, so renaming one changes the SQL.
const char *const area_kind_name[K_NUM] = {"shock", "prealarm", "alarm", "tamper", "antimask", "medic",
                                           "panic", "rapina", "tecno", "anom", "bat", "chime"};
// Lets loops over the kinds reach the flag columns by index. The table must follow the enum's
// order, k must be below K_NUM, and the pointer is valid only as long as the row passed in.
u32 *area_flg(app_db_exe_area_rec_t &a, u32 k)
{
    u32 *p[K_NUM] = {&a.shock_flg, &a.prealarm_flg, &a.alarm_flg, &a.tamper_flg, &a.antimask_flg, &a.medic_flg,
                     &a.panic_flg, &a.rapina_flg, &a.tecno_flg, &a.anom_flg, &a.bat_flg, &a.chime_flg};
    return p[k];
}
// A row with myid 32 or more gets no bit, since shifting a 32-bit value that far is undefined;
// such a row drops out of the masks built from it.
u32 area_bit(u32 myid) { return myid < 32 ? 1u << myid : 0; }

// Copies the rows and frees the result before returning, so callers can update the table while
// they walk the list. A failed select gives an empty list, just like no match.
std::vector<app_db_exe_area_rec_t> area_rows(const char *where)
{
    std::vector<app_db_exe_area_rec_t> v;
    svc_db_qres_t q = nullptr;
    if (app_db_exe_area_rec_select(0, where, "myid ASC", 0, 0, &q)) {
        app_db_exe_area_rec_t a;
        while (app_db_exe_area_rec_fetch(&a, &q)) v.push_back(a);
    }
    svc_db_qres_free(&q);
    return v;
}
u32 area_msk_of(const char *where)
{
    u32 m = 0;
    for (const auto &a : area_rows(where)) m |= area_bit(a.myid);
    return m;
}

// Writes every engine column of the row; keep_alarm_flg belongs to the terminal and is left alone.
u32 area_row_write(const app_db_exe_area_rec_t &a)
{
    char sql[640];
    // The whole row is written back as it was read, so a column changed between the read and this
    // write would get its old value again. Callers must do both without another writer in between.
    snprintf(sql, sizeof(sql),
             "UPDATE tbl_exe_area SET and_area_a_msk = %u, and_area_b_msk = %u, ins_flg = %u, ins_sec = %u, "
             "ins_src_dev_id = %u, ins_src_user_id = %u, prealarm_flg = %u, prealarm_sec = %u, alarm_flg = %u, "
             "alarm_sec = %u, shock_flg = %u, shock_sec = %u, tamper_flg = %u, tamper_sec = %u, antimask_flg = %u, "
             "antimask_sec = %u, medic_flg = %u, medic_sec = %u, panic_flg = %u, panic_sec = %u, rapina_flg = %u, "
             "rapina_sec = %u, tecno_flg = %u, tecno_sec = %u, anom_flg = %u, anom_sec = %u, bat_flg = %u, "
             "bat_sec = %u, chime_flg = %u, chime_sec = %u WHERE id = %u",
             a.and_area_a_msk, a.and_area_b_msk, a.ins_flg, a.ins_sec, a.ins_src_dev_id, a.ins_src_user_id,
             a.prealarm_flg, a.prealarm_sec, a.alarm_flg, a.alarm_sec, a.shock_flg, a.shock_sec, a.tamper_flg,
             a.tamper_sec, a.antimask_flg, a.antimask_sec, a.medic_flg, a.medic_sec, a.panic_flg, a.panic_sec,
             a.rapina_flg, a.rapina_sec, a.tecno_flg, a.tecno_sec, a.anom_flg, a.anom_sec, a.bat_flg, a.bat_sec,
             a.chime_flg, a.chime_sec, a.id);
    return svc_db_ram_exec(sql, nullptr);
}

// The area-event mark: areas of msk whose event k is not running get it for sec seconds.
u32 area_mark(u32 k, u32 msk, u32 sec)
{
    char sql[160];
    // The _flg = 0 condition keeps a repeated event from restarting its counter: a tamper marked
    // for 180 seconds and reported again after 60 still ends after the first 180. The mask selects
    // by bit, so msk 5 means areas 0 and 2.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET %s_flg = 1, %s_sec = %u WHERE myid < 32 AND ((%u >> myid) & 1) = 1 "
             "AND %s_flg = 0", area_kind_name[k], area_kind_name[k], sec, msk, area_kind_name[k]);
    return svc_db_ram_exec(sql, nullptr);
}

// The running masks of the step (and of the alert query) from one read of the table.
struct area_run_t {
    // run holds, for each event kind, the areas where it is running. full is armed with the exit
    // time over, exit is armed with it still counting, cap is the areas with a row, and b_link
    // tells that some row has a nonzero and_area_b_msk.
    u32 run[K_NUM];
    u32 full, cap, exit, b_link;
};
u32 area_run_get(area_run_t *r)
{
    memset(r, 0, sizeof(*r));
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_exe_area_rec_select(0, nullptr, nullptr, 0, 0, &q);
    if (ok) {
        app_db_exe_area_rec_t a;
        while (app_db_exe_area_rec_fetch(&a, &q)) {
            u32 bit = area_bit(a.myid);
            u32 full = a.ins_flg && a.ins_sec == 0;
            r->cap |= bit;
            if (full) r->full |= bit;
            if (a.ins_flg && a.ins_sec > 0) r->exit |= bit;
            if (a.and_area_b_msk) r->b_link = 1;
            // Must keep the order of area_kind_t, because the loop below pairs secs[k] with
            // area_flg(a, k). An event counts as running only with its flag set and seconds left.
            u32 secs[K_NUM] = {a.shock_sec, a.prealarm_sec, a.alarm_sec, a.tamper_sec, a.antimask_sec, a.medic_sec,
                               a.panic_sec, a.rapina_sec, a.tecno_sec, a.anom_sec, a.bat_sec, a.chime_sec};
            for (u32 k = 0; k < K_NUM; k++) {
                if (!*area_flg(a, k) || secs[k] == 0) continue;
                if ((k == K_SHOCK || k == K_PREALARM || k == K_ALARM) && !full) continue;
                r->run[k] |= bit;
            }
        }
        // The fetch loop also ends on a read error, so this separates a complete read from one
        // broken off, whose masks would lack areas.
        ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    return ok;
}
// bat and chime are left out: they have counters like the others, but do not make an area count as
// having a running event.
u32 area_eve_union(const area_run_t &r)
{
    return r.run[K_PREALARM] | r.run[K_ALARM] | r.run[K_SHOCK] | r.run[K_TAMPER] | r.run[K_ANTIMASK] |
           r.run[K_MEDIC] | r.run[K_PANIC] | r.run[K_RAPINA] | r.run[K_TECNO] | r.run[K_ANOM];
}
cen_alert_in_t area_alert_in(const area_run_t &r, u32 imq_flg)
{
    // The values are matched by position, so their order must follow the fields of cen_alert_in_t.
    return {r.run[K_PANIC], r.run[K_ALARM], r.run[K_TAMPER], r.run[K_ANTIMASK], r.run[K_PREALARM], r.run[K_TECNO],
            r.run[K_SHOCK], r.run[K_ANOM], r.run[K_CHIME], r.full, r.cap, imq_flg};
}

void area_armed_notify(u32 x, u32 dev_id, u32 user_id)
{
    app_db_dev_rec_t dev = {};
    app_db_user_rec_t user = {};
    const app_db_dev_rec_t *d = nullptr;
    const app_db_user_rec_t *u = nullptr;
    dev.id = dev_id;
    user.id = user_id;
    if (dev_id && app_db_dev_load(&dev)) d = &dev;
    if (user_id && app_db_user_load(&user)) u = &user;
    // Kind 0 is used when the areas whose exit time ends now are all the areas, otherwise 2. With
    // four areas, x 0x0F gives 0 and x 0x03 gives 2, even if the other two were armed earlier.
    u32 kind = x == app_cen_exe_area_capability_get() ? 0 : 2;
    // the SMS before the call: queued second, the call could be due a second before it and hold
    // the modem for the whole call first
    cen_channel->sms_def_send(kind, d, x, x, 0, 0, u);
    cen_channel->vox_def_send(kind, d, x, x, 0, 0);
    cen_channel->vig_def_send(2, d, x, 0, 0, u);
    app_cld_def_send(kind, dev_id, x, 0, 0);
    cen_channel->zel_def_send(7, d, u, x, 0);
    mod_cen_scene_trig(8);
    // Trigger 8 fires for any arming; only areas 0 to 5 also have one of their own. For x 0x05 the
    // triggers are 8, 9 and 11.
    for (u32 i = 0; i < 6; i++)
        if (x & (1u << i)) mod_cen_scene_trig(9 + i);
}
}

// ---- queries ----
u32 app_cen_exe_area_get(u32 include_exit_flg)
{
    return area_msk_of(include_exit_flg ? "ins_flg = 1" : "ins_flg = 1 AND ins_sec = 0");
}
// The area count is the runtime area table's row count (the hook the store's start-up sets).
u32 app_cen_exe_area_capability_get(void) { return util_pnl_area_msk_get(); }
// Reads the mask left by the last step, not the table, so an event marked since then shows up only
// after the next step.
u32 app_cen_exe_area_eve_run_tst(u32 area_msk) { return (cen_var.area_eve_run_msk & area_msk) ? 1 : 0; }
// Looks for a row that is not in alarm, so the answer is 1 only when none is left: one area in
// alarm beside a quiet one gives 0. The tamper test below works the same way.
u32 app_cen_exe_area_alarm_tst(void) { return area_rows("alarm_flg = 0").empty() ? 1 : 0; }
u32 app_cen_exe_area_tamper_tst(void) { return area_rows("tamper_flg = 0").empty() ? 1 : 0; }
u32 app_cen_exe_area_idle_tst(void)
{
    // An area armed with its exit time over still counts as idle, and anom and bat do not prevent
    // it.
    return area_rows("ins_sec > 0 OR prealarm_flg = 1 OR alarm_flg = 1 OR shock_flg = 1 OR tamper_flg = 1 OR "
                     "antimask_flg = 1 OR medic_flg = 1 OR panic_flg = 1 OR rapina_flg = 1 OR tecno_flg = 1 OR "
                     "chime_flg = 1").empty() ? 1 : 0;
}
u32 app_cen_exe_area_keep_alarm_tst(void) { return area_rows("keep_alarm_flg = 1").empty() ? 0 : 1; }
u32 app_cen_exe_area_alarm_msk_get(void) { return area_msk_of("ins_flg = 1 AND ins_sec = 0 AND alarm_flg = 1 AND alarm_sec > 0"); }
u32 app_cen_exe_area_prealarm_msk_get(void)
{
    return area_msk_of("ins_flg = 1 AND ins_sec = 0 AND prealarm_flg = 1 AND prealarm_sec > 0");
}
u32 app_cen_exe_area_alarm_notify_msk_get(void)
{
    // Each area is asked about with its own single-bit mask, because the count for a combined mask
    // would not tell which areas it came from.
    u32 m = 0, cap = app_cen_exe_area_capability_get();
    for (u32 i = 0; i < 32; i++)
        if ((cap & (1u << i)) && app_cen_exe_vdev_notify_cnt_get(VDEV_EVE_MSK, 1u << i)) m |= 1u << i;
    return m;
}
u32 app_cen_exe_area_door_msk_get(void)
{
    u32 m = 0, cap = app_cen_exe_area_capability_get();
    for (u32 i = 0; i < 32; i++)
        if ((cap & (1u << i)) && app_cen_exe_door_check(1u << i, 1)) m |= 1u << i;
    return m;
}
u32 app_cen_exe_area_texit_get(void) { return cen_set_get().texit; }

u32 app_cen_exe_area_keep_alarm_set(u32 myid, u32 flg)
{
    char sql[96];
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET keep_alarm_flg = %u WHERE myid = %u", flg ? 1 : 0, myid);
    u32 changes = 0;
    // The change count makes an unknown myid return 0, as the SQL itself succeeds without touching
    // a row.
    return svc_db_ram_exec(sql, &changes) && changes == 1;
}

u32 app_cen_exe_area_alert(u32 *sir_msk, u32 *vox_msk, u16 *vox_list, u32 *vox_len)
{
    area_run_t r;
    area_run_get(&r);
    cen_alert_in_t in = area_alert_in(r, cen_imq_tst());
    cen_alert_t a;
    cen_alert_choose(&in, &a);
    if (sir_msk) *sir_msk = a.sir_msk;
    if (vox_msk) *vox_msk = a.vox_msk;
    if (vox_list && vox_len) {
        // vox_len is the list's capacity on entry and the number of copied messages on return.
        // With room for 4 and 6 chosen, the first 4 are copied and it becomes 4.
        u32 n = *vox_len < a.vox_len ? *vox_len : a.vox_len;
        for (u32 i = 0; i < n; i++) vox_list[i] = a.vox[i];
        *vox_len = n;
    }
    return area_eve_union(r);
}

// ---- setters (MOD_CEN's thread) ----
u32 app_cen_exe_area_prealarm(u32 area_msk, u32 link_msk, u32 sec)
{
    char sql[200];
    // Unlike an alarm, a repeated pre-alarm restarts its seconds, and its links are added to those
    // already in both masks.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET prealarm_flg = 1, prealarm_sec = %u, and_area_a_msk = "
             "(and_area_a_msk | %u), and_area_b_msk = (and_area_b_msk | %u) WHERE myid < 32 AND ((%u >> myid) & 1) = 1",
             sec, link_msk, link_msk, area_msk);
    return svc_db_ram_exec(sql, nullptr);
}
u32 app_cen_exe_area_alarm(u32 area_msk, u32 link_msk)
{
    char sql[200];
    // An area already in alarm is skipped, so neither its remaining time nor its links change. For
    // a new alarm the links replace those a pre-alarm had gathered.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET alarm_flg = 1, alarm_sec = %u, and_area_a_msk = %u, "
             "and_area_b_msk = %u WHERE myid < 32 AND ((%u >> myid) & 1) = 1 AND alarm_flg = 0",
             cen_set_get().talarm, link_msk, link_msk, area_msk);
    return svc_db_ram_exec(sql, nullptr);
}
u32 app_cen_exe_area_tamper(u32 m) { return area_mark(K_TAMPER, m, cen_set_get().talarm); }
u32 app_cen_exe_area_antimask(u32 m) { return area_mark(K_ANTIMASK, m, cen_set_get().talarm); }
u32 app_cen_exe_area_shock(u32 m) { return area_mark(K_SHOCK, m, cen_set_get().talarm); }
u32 app_cen_exe_area_medic(u32 m) { return area_mark(K_MEDIC, m, cen_set_get().talarm); }
u32 app_cen_exe_area_panic(u32 m) { return area_mark(K_PANIC, m, cen_set_get().talarm); }
u32 app_cen_exe_area_rapina(u32 m) { return area_mark(K_RAPINA, m, cen_set_get().talarm); }
u32 app_cen_exe_area_tecno(u32 m) { return area_mark(K_TECNO, m, cen_set_get().talarm); }
u32 app_cen_exe_area_anom(u32 m) { return area_mark(K_ANOM, m, cen_set_get().talarm); }
u32 app_cen_exe_area_bat(u32 m) { return area_mark(K_BAT, m, cen_set_get().talarm); }
u32 app_cen_exe_area_chime(u32 m) { return area_mark(K_CHIME, m, cen_set_get().tchime); }

u32 app_cen_exe_area_restore(void)
{
    char sql[96];
    // Brings back the armed flag from the saved mask: 5 arms areas 0 and 2 and disarms the rest.
    // ins_sec is not touched, so a row where it is 0 is fully armed at once, without a new exit
    // time.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET ins_flg = ((%u >> myid) & 1) WHERE myid < 32",
             cen_set_get().area_ins_msk);
    svc_db_ram_exec(sql, nullptr);
    return 1;
}

u32 app_cen_exe_area_abort_flush_msk_eva(u32 area_msk)
{
    // Without and-matching the mask is returned as it came. Otherwise the linked areas are added
    // and the links used are cleared, so a second call no longer adds them. With mask 1 and area 0
    // linked to 6 the result is 7; links of the added areas are not followed.
    if (!cen_set_get().and_match_ena_flg) return area_msk;
    u32 m = area_msk;
    for (auto &a : area_rows(nullptr)) {
        if (!(area_msk & area_bit(a.myid))) continue;
        m |= a.and_area_b_msk;
        if (!a.and_area_b_msk) continue;
        char sql[80];
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET and_area_b_msk = 0 WHERE id = %u", a.id);
        svc_db_ram_exec(sql, nullptr);
    }
    return m;
}

// ---- the step ----
u32 app_cen_exe_area_proc(u32 sec)
{
    // The order matters: ending exit times are found and announced first, then the counters are
    // lowered, and the outputs are chosen from a fresh read of the result. A database failure
    // skips what depends on it and is returned as 0.
    u32 ok = 1;
    char where[96];
    // This must run before the UPDATE below, after which an area just armed looks like one armed
    // long ago. With ins_sec 3 a step of 5 seconds ends the exit time, one of 2 leaves 1. ins_sec
    // > 0 keeps an armed area from being announced again.
    snprintf(where, sizeof(where), "ins_flg = 1 AND ins_sec > 0 AND MAX(ins_sec - %u, 0) = 0", sec);
    svc_db_qres_t q = nullptr;
    u32 x = 0, dev_id = 0, user_id = 0;
    if (!app_db_exe_area_rec_select(0, where, "myid ASC", 0, 0, &q)) ok = 0;
    else {
        app_db_exe_area_rec_t a;
        while (app_db_exe_area_rec_fetch(&a, &q)) {
            x |= area_bit(a.myid);
            // Areas that end together share one announcement, so the last nonzero source in myid
            // order is the one named.
            if (a.ins_src_dev_id) dev_id = a.ins_src_dev_id;
            if (a.ins_src_user_id) user_id = a.ins_src_user_id;
        }
        if (svc_db_qres_err_tst(q)) ok = 0;
    }
    svc_db_qres_free(&q);
    if (ok && x) {
        if (!cen_imq_tst()) {
            cen_notify_flush_rec_t f = {x, 1};
            mod_send(MOD_CEN, MOD_EVE_CEN_NOTIFY_FLUSH, &f);
            cen_var.news_flg = 0;
            app_cen_exe_vdev_eve_spv_flush(x);
            app_cen_exe_vdev_eve_bat_flush(x);
            area_armed_notify(x, dev_id, user_id);
        } else {
            cen_var.notify_flush_msk &= ~x;
            // Here the doors are checked when the exit time ends. One open door aborts all the
            // areas of x, and a cloud message of kind 1 goes out in place of the armed
            // announcement.
            if (app_cen_exe_door_check(x, 0)) {
                app_cen_exe_area_abort(x);
                app_cld_def_send(1, dev_id, x, 0, 0);
            } else {
                area_armed_notify(x, dev_id, user_id);
            }
        }
    }
    if (ok) {
        // exit times and every area-event counter in one statement; a flag ends where its counter does
        std::string sql = "UPDATE tbl_exe_area SET ins_sec = MAX(ins_sec - " + std::to_string(sec) + ", 0)";
        for (u32 k = 0; k < K_NUM; k++) {
            // SQL computes each right-hand side from the row as it was, so the flag is tested
            // against the same remainder that is stored. With alarm_sec 2 and one-second steps,
            // the first leaves 1 and the flag, the second leaves 0 and clears it.
            std::string n = area_kind_name[k], left = "MAX(" + n + "_sec - " + std::to_string(sec) + ", 0)";
            sql += ", " + n + "_sec = " + left + ", " + n + "_flg = CASE WHEN " + left + " = 0 THEN 0 ELSE " + n + "_flg END";
            if (k == K_ALARM) sql += ", and_area_a_msk = CASE WHEN " + left + " = 0 THEN 0 ELSE and_area_a_msk END";
        }
        ok = svc_db_ram_exec(sql.c_str(), nullptr);
    }
    // Sent after the UPDATE, so that the status no longer shows these areas in their exit time.
    if (ok && x) {
        cen_notify_status_send();
        cen_status_cen_send();
    }
    area_run_t r;
    if (ok) ok = area_run_get(&r);
    if (!ok) {
        my_printf("cen_exe_area_proc: Attenzione DB in AREA PROC!!!\n");
    } else {
        cen_alert_t alert;
        cen_alert_in_t in = area_alert_in(r, 0);
        // imq_flg stays 0 unless one of these events is running, so panic, alarm, pre-alarm or
        // chime alone are chosen without it.
        if (r.run[K_TAMPER] | r.run[K_ANTIMASK] | r.run[K_TECNO] | r.run[K_SHOCK] | r.run[K_ANOM]) in.imq_flg = cen_imq_tst();
        cen_alert_choose(&in, &alert);
        cen_alert_outputs(&alert);
        u32 run = area_eve_union(r);
        cen_var.area_eve_run_msk = run;
        // The status goes out only when the set of areas with events changes, not on each step.
        if (run != cen_var.area_eve_run_prev_msk) {
            cen_var.area_eve_run_prev_msk = run;
            cen_status_cen_send();
        }
    }
    // and_area_b_msk outlives the alarm, since queued events may still need the links; it is
    // cleared once no event is pending for any area. The test of ok comes first because r is not
    // filled when an earlier statement failed.
    if ((!ok || r.b_link) && !mod_cen_eve_pending_tst(app_cen_exe_area_capability_get()))
        svc_db_ram_exec("UPDATE tbl_exe_area SET and_area_b_msk = 0", nullptr);
    return ok;
}

// ---- arming and disarming ----
u32 app_cen_exe_area_change(u32 armed, u32 change, u32 req, u32 dev_id, u32 user_id)
{
    app_db_set_rec_t s = cen_set_get();
    u32 links = 0, dis = 0;
    const u32 cap = app_cen_exe_area_capability_get();
    for (auto &a : area_rows(nullptr)) {
        u32 e = area_bit(a.myid);
        // armed is the complete new state; change and req pick the rows to touch. With armed 3,
        // change 2 and req 1, area 1 starts its exit time and area 0, though already armed, starts
        // it again.
        if ((armed & req & e) || (armed & change & e)) {
            a.ins_flg = 1;
            // At least 1 second, because the step announces only areas whose ins_sec is above 0;
            // with 0 the arming would pass without any notification.
            a.ins_sec = s.texit ? s.texit : 1;
            a.ins_src_dev_id = dev_id;
            a.ins_src_user_id = user_id;
        } else if ((change & e) && !(armed & e)) {
            // The links must be collected before the next line clears them; they are needed after
            // the loop.
            links |= a.and_area_a_msk;
            a.and_area_a_msk = a.and_area_b_msk = a.ins_flg = a.ins_sec = a.ins_src_dev_id = a.ins_src_user_id = 0;
            for (u32 k = 0; k < K_NUM; k++) {
                // bat and chime survive disarming with both flag and seconds, and simply run out
                // in the step.
                if (k == K_BAT || k == K_CHIME) continue;
                *area_flg(a, k) = 0;
            }
            a.shock_sec = a.prealarm_sec = a.alarm_sec = a.tamper_sec = a.antimask_sec = a.medic_sec = 0;
            a.panic_sec = a.rapina_sec = a.tecno_sec = a.anom_sec = 0;
            app_cen_exe_vdev_eve_tamper_flush(e);
            app_cen_exe_vdev_eve_antimask_flush(e);
            app_cen_exe_vdev_eve_shock_flush(e);
            app_cen_exe_vdev_eve_medic_flush(e);
            app_cen_exe_vdev_eve_panic_flush(e);
            app_cen_exe_vdev_eve_rapina_flush(e);
            app_cen_exe_vdev_eve_tecno_flush(e);
            app_cen_exe_vdev_eve_chime_flush(e);
            app_cen_exe_vdev_eve_spv_flush(e);
            // Takes cap where the others take e, so disarming a single area flushes these records
            // for all areas.
            app_cen_exe_vdev_eve_anom_flush(cap);
            app_cen_exe_vdev_eve_bat_flush(e);
            dis |= e;
        } else {
            continue;
        }
        area_row_write(a);
    }
    // Ends the alarm and pre-alarm of the linked areas too, but leaves them armed: disarming area
    // 0 with links 2 silences area 1. It has to follow the loop, whose full-row writes from the
    // earlier read would put a partner's old alarm back.
    if (links && s.and_match_ena_flg) {
        char sql[200];
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_area SET and_area_a_msk = 0, prealarm_flg = 0, prealarm_sec = 0, "
                 "alarm_flg = 0, alarm_sec = 0 WHERE myid < 32 AND ((%u >> myid) & 1) = 1", links);
        svc_db_ram_exec(sql, nullptr);
        app_cen_exe_vdev_eve_alarm_flush(links | dis);
    } else if (dis) {
        app_cen_exe_vdev_eve_alarm_flush(dis);
    }
    app_db_set_area_ins_msk_put(armed);
    return 1;
}

u32 app_cen_exe_area_abort(u32 area_msk)
{
    u32 x = 0;
    // Only areas still in their exit time qualify; one that is fully armed stays armed even if its
    // bit is in area_msk.
    for (auto &a : area_rows("ins_flg = 1 AND ins_sec > 0")) {
        if (!(area_msk & area_bit(a.myid))) continue;
        a.ins_flg = a.ins_sec = a.ins_src_dev_id = a.ins_src_user_id = 0;
        // Only areas really written enter x, so the log, the toast and the device messages below
        // are skipped when no row changed.
        if (area_row_write(a)) x |= area_bit(a.myid);
    }
    if (!x) return 1;
    // the areas still armed or arming stay in the saved mask, so a restart does not disarm them
    app_db_set_area_ins_msk_put(app_cen_exe_area_get(1));
    app_cen_exe_vdev_eve_alarm_flush(x);
    cen_status_cen_send();
    cen_notify_status_send();
    app_db_dev_rec_t cen;
    u32 cen_ok = app_db_dev_unique_info_get(&cen, "ALARM", "ALA001");
    char area_str[33] = {};
    util_pnl_msk_to_area_str(area_str, x, 0);
    app_db_log_save(38, cen_ok ? cen.id : 0, 0, 0, area_str, nullptr);
    cen_channel->zel_def_send(38, cen_ok ? &cen : nullptr, nullptr, 0, 0);
    // 164 + 4 bytes match the text and persist_flg fields of the toast layout in cen_app.cpp. The
    // translation is limited to 161 bytes, so the last four stay zero and the toast is not
    // persistent.
    char toast[164 + 4] = {};
    app_info_str_lang_translate("@ALERT_DOOR_OPEN_DENY_ID", toast, 161);
    cen_term_ind(TERM_IND_TOAST, nullptr, toast, sizeof(toast));
    mod_cen_busifa_area_notify();
    // Computed after the rows were changed: 3 if some other area is still armed or arming, 1 if
    // none is.
    mod_queue_status_t st = {{static_cast<u8>(app_cen_exe_area_get(1) ? 3 : 1), 0, 0, 0, 0, 0}};
    mod_cen_sir_cmd_send(7, &st, x);
    mod_cen_tagreader_cmd_send(4, &st, x);
    mod_cen_concrf_cmd_send(4, &st, x);
    mod_cen_photopir_status_rf_send(&st, x);
    mod_cen_relay_status_send(9, x, nullptr, 0);
    u32 cap = app_cen_exe_area_capability_get();
    mod_cen_wire_status_send(10, x, nullptr);
    mod_cen_wire_status_send(20, cap, nullptr);
    mod_cen_wire_status_send(22, cap, nullptr);
    // Message 20025 is played only if its audio is present, otherwise 10010 takes its place.
    u16 msg = app_info_aud_present_tst(20025, nullptr) ? 20025 : 10010;
    cen_channel->vox_local_play(1, &msg, 1, 0);
    return 1;
}
