// cen_vdev.cpp: virtual devices: the device activity (MOD_EVE_CEN_DEV_ACT) up to the kind queues,
// the rebuild of the state table from the device store, and the configuration-pending devices.
#include <cstring>
#include <string>
#include <vector>
#include "engine/cen_int.h"

// Turns device activity into changes of tbl_exe_vdev_st, one row per device and event kind, and
// passes them on to the kind queues, the relays and the terminals. An incoming activity is matched
// to its row and compared with the stored flag, so a repeated report raises nothing new, battery
// reports excepted. The rebuild recreates the rows from the device store, and an activity without
// a row is ignored. Configuration-pending states take the same path: the refresh clears their
// flags and posts new activities. A failed rebuild leaves a retry flag in cen_var.
u32 app_cen_exe_alarm_kind_of_mode(u32 mode)
{
    switch (mode) {
    case 3: return VDEV_MEDIC_BIT;
    case 4: return VDEV_PANIC_BIT;
    case 5: return VDEV_RAPINA_BIT;
    case 6: return VDEV_TECNO_BIT;
    default: return VDEV_ALARM_BIT;
    }
}

static u32 vdev_sub_is(const app_db_dev_rec_t *d, const char *sub) { return strcmp(d->subcategory_str, sub) == 0; }

// ---- the state table's rows ----
static u32 vdev_st_get(u32 vdev_id, app_db_exe_vdev_st_rec_t *st)
{
    char where[32];
    // The text needs at most 21 bytes: 10 characters, 10 digits for the largest u32 and the
    // terminator.
    snprintf(where, sizeof(where), "vdev_id = %u", vdev_id);
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(st, &q);
    svc_db_qres_free(&q);
    return ok;
}

// Writes flg and par together by row id, so st must have been fetched from the table first; a par
// changed in memory is stored by the next flag write.
static u32 vdev_st_write(const app_db_exe_vdev_st_rec_t *st)
{
    char sql[128];
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_st SET flg = %u, par = %u WHERE id = %u", st->flg, st->par, st->id);
    return svc_db_ram_exec(sql, nullptr);
}

// Accepts a virtual id of any kind: the kind bits are replaced by the supervision bit, so a door
// report of device 5 refreshes the supervision row of device 5. A device without such a row
// matches nothing.
u32 app_cen_exe_spv_dev_alive(u32 vdev_id)
{
    char sql[128];
    // The SQL time expression goes in as an argument because its own '%s' would be taken for a
    // conversion inside the format string.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_st SET par = %s WHERE vdev_id = %u", "strftime('%s', 'now')",
             (vdev_id & VDEV_DEV_ID_MSK) | VDEV_SPV_BIT);
    return svc_db_ram_exec(sql, nullptr);
}

// Puts back the same value, 3, that the rebuild gives to new rows.
u32 app_cen_exe_vdev_log_budget_reset(void) { return svc_db_ram_exec("UPDATE tbl_exe_vdev_st SET log_ena_cnt = 3", nullptr); }

// ---- device activity ----
static void vdev_bat_history(const mod_cen_dev_act_t *a)
{
    const char *fn = "app_cen_exe_dev_act";
    MY_PRINTF_LIM("%s ZEL_BAT_MONITOR common.ena_flg: %lu\n", fn, static_cast<unsigned long>(a->dev.ena_flg));
    MY_PRINTF_LIM("%s ZEL_BAT_MONITOR subcategory_str: [%s]\n", fn, a->dev.subcategory_str);
    MY_PRINTF_LIM("%s ZEL_BAT_MONITOR dev_id: %lu\n", fn, static_cast<unsigned long>(a->dev.id));
    MY_PRINTF_LIM("%s ZEL_BAT_MONITOR on_flg: %lu\n", fn, static_cast<unsigned long>(a->on_flg));
    // The panel's own battery gets no history row.
    if (app_info_dev_cen_tst(&a->dev)) {
        MY_PRINTF_LIM("%s ZEL_BAT_MONITOR SKIP DEV_ALARM_CEN\n", fn);
        return;
    }
    app_db_exe_bat_mon_rec_purge();
    // The stored value is the reverse of the flag: a low battery (on) is recorded as 0, a
    // recovered one (off) as 1.
    app_db_exe_bat_mon_rec_t r = {0, a->dev.id, cen_now(), a->on_flg ? 0u : 1u};
    app_db_exe_bat_mon_rec_insert(&r);
}

// The payload is two words in this order, the aligned flag and the device id; with no target it
// goes to every session.
static void vdev_term_align(u32 aligned, u32 dev_id)
{
    u32 pay[2] = {aligned, dev_id};
    cen_term_ind(TERM_IND_DEV_ALIGN, nullptr, pay, sizeof(pay));
}

// Judges one live activity against its row. The caller passes m as the maintenance state, q as
// cen_imq_tst() and t as the test flag; st must be the row of this device and kind, because the
// flag it holds decides what counts as an edge. The device's ena_flg stops some kinds completely,
// but for the alarm kinds it does not stop the state change.
u32 app_cen_exe_dev_act(const mod_cen_dev_act_t *a, app_db_exe_vdev_st_rec_t *st, u32 m, u32 q, u32 t)
{
    const u32 kind = a->eve_msk, e = a->dev.ena_flg, on = a->on_flg;
    const u32 vdev = (a->dev.id & VDEV_DEV_ID_MSK) | kind;
    // Keeps the caller's copy and the table row in step.
    auto set = [&](u32 f) {
        st->flg = f;
        vdev_st_write(st);
    };
    auto edge = [&](auto put) {                 // the common rule: on edge queued unless maintenance
        if (on) {
            if (st->flg) return;
            set(1);
            // The flag is already set here, so an event raised during maintenance is not queued
            // when maintenance ends; the device must go off and on again first.
            if (!m) put(vdev);
        } else if (st->flg) {
            set(0);
        }
    };
    // Handled before the switch because the mask covers three kinds with one rule. Maintenance
    // does not hold these back, only the walk test does.
    if (kind & VDEV_ANOM_MSK) {
        if (!e) return 1;
        if (on && !st->flg) {
            // Counts the on edges; it has to precede set(), which writes par along with the flag.
            st->par++;
            set(1);
            if (!t) app_cen_exe_vdev_eve_anom_put(vdev);
        } else if (!on && st->flg) {
            set(0);
            if (!t) app_cen_exe_vdev_eve_anom_flush(app_cen_exe_area_capability_get());
        }
        return 1;
    }
    switch (kind) {
    case VDEV_DOOR_BIT:
        // Leaves when the report matches the stored flag: on with flg 1, or off with flg 0.
        if (!e || (on ? st->flg : !st->flg)) return 1;
        // Restarts par on both edges, opening and closing; the set() that follows stores it.
        st->par = 0;
        set(on ? 1 : 0);
        app_cen_exe_door_eve_put(vdev, on);
        return 1;
    case VDEV_CFG_BIT:
        if (!e || (on ? st->flg : !st->flg)) return 1;
        set(on ? 1 : 0);
        // The terminal message carries the opposite sense: pending on means aligned 0.
        if (!t) vdev_term_align(on ? 0 : 1, a->dev.id);
        return 1;
    case VDEV_ANTIMASK_BIT: if (e) edge(app_cen_exe_vdev_eve_antimask_put); return 1;
    case VDEV_SHOCK_BIT: if (e) edge(app_cen_exe_vdev_eve_shock_put); return 1;
    case VDEV_CHIME_BIT: if (e) edge(app_cen_exe_vdev_eve_chime_put); return 1;
    // There is no edge test here: every report adds to the history, and each on report is offered
    // to the queue again. Off removes the device from the queue even during maintenance.
    case VDEV_BAT_BIT:
        if (!e) return 1;
        vdev_bat_history(a);
        if (on) {
            set(1);
            if (!m) app_cen_exe_vdev_eve_bat_put(vdev);
        } else {
            set(0);
            app_cen_exe_vdev_eve_bat_remove(vdev);
        }
        return 1;
    case VDEV_ALARM_BIT:
        if (on) {
            if (st->flg) return 1;
            set(1);
            if (m) return 1;
            app_cen_exe_vdev_eve_alarm_put(vdev, 1);
            // ena_flg gates the relay status, not the state or the queue entry made above; type 11
            // goes out on the on edge and 12 on the off edge.
            if (e) mod_cen_relay_status_send(11, a->dev.area_msk, &a->dev, 0);
        } else if (st->flg) {
            set(0);
            if (m || !e) return 1;
            app_cen_exe_vdev_eve_alarm_put(vdev, 0);
            mod_cen_relay_status_send(12, a->dev.area_msk, &a->dev, 0);
        }
        return 1;
    // During maintenance a new tamper is queued only when q is set and the last accepted user has
    // role 2; every terminal session then also gets TERM_IND_HOME. The off edge only clears the
    // flag.
    case VDEV_TAMPER_BIT: case VDEV_TAMPER_A_BIT: case VDEV_TAMPER_B_BIT: case VDEV_TAMPER_C_BIT:
        if (!e) return 1;
        if (on) {
            if (st->flg) return 1;
            set(1);
            if (!m) app_cen_exe_vdev_eve_tamper_put(vdev);
            else if (q && mod_login_last_user_get() && mod_login_last_user_get()->role == 2) {
                app_cen_exe_vdev_eve_tamper_put(vdev);
                cen_term_ind(TERM_IND_HOME, nullptr, nullptr, 0);
            }
        } else if (st->flg) {
            set(0);
        }
        return 1;
    // the 24-hour alarms: with the user a command raised them for (0 a device's own)
    case VDEV_MEDIC_BIT: edge([&](u32 v) { app_cen_exe_vdev_eve_medic_put(v, a->user_id); }); return 1;
    case VDEV_PANIC_BIT: edge([&](u32 v) { app_cen_exe_vdev_eve_panic_put(v, a->user_id); }); return 1;
    case VDEV_RAPINA_BIT:
        // Counted before edge() runs, since edge() sets the flag and its write stores par too. The
        // test mirrors the one in edge(), so repeated reports are not counted.
        if (on && !st->flg) st->par++;
        edge([&](u32 v) { app_cen_exe_vdev_eve_rapina_put(v, a->user_id); });
        return 1;
    // Follows the intrusion rule except on the off edge, which reaches the relays but queues
    // nothing.
    case VDEV_TECNO_BIT:
        if (on) {
            if (st->flg) return 1;
            set(1);
            if (m) return 1;
            app_cen_exe_vdev_eve_tecno_put(vdev);
            if (e) mod_cen_relay_status_send(11, a->dev.area_msk, &a->dev, 0);
        } else if (st->flg) {
            set(0);
            if (!m && e) mod_cen_relay_status_send(12, a->dev.area_msk, &a->dev, 0);
        }
        return 1;
    default: return 1;                          // supervision and unknown kinds
    }
}

void app_cen_exe_dev_act_eve(const mod_cen_dev_act_t *a)
{
    const u32 vdev = (a->dev.id & VDEV_DEV_ID_MSK) | a->eve_msk;
    // Such an id does not fit in 12 bits: 4097 would be masked to 1 and change the rows of device
    // 1.
    if (a->dev.id >= VDEV_DEV_ID_LIMIT) return;     // cannot be a virtual device
    app_db_exe_vdev_st_rec_t st;
    if (!vdev_st_get(vdev, &st)) return;            // kind or device unknown to the engine
    // Kept because the handling below overwrites st.flg, and the walk test needs to know whether
    // the state changed.
    const u32 old_flg = st.flg;
    // Done before the area check, so a device outside the enabled areas still counts as heard.
    // Configuration activities are left out because app_cen_exe_cfg_refresh posts them itself,
    // without any contact with the device.
    if (a->eve_msk != VDEV_CFG_BIT) app_cen_exe_spv_dev_alive(vdev);
    if (a->dev.area_msk & app_db_area_ena_get()) {
        if (a->mode == 0) {
            app_cen_exe_dev_act(a, &st, app_cen_exe_maint_tst(), cen_imq_tst(), cen_var.test_flg);
        } else {
            // State reports store the flag without edge test, queue or relay; only an on report of
            // mode 1 outside the walk test is added to the notification list.
            st.flg = a->on_flg ? 1 : 0;
            vdev_st_write(&st);
            if (st.flg && !cen_var.test_flg && a->mode == 1) {
                app_cen_exe_vdev_notify_put(vdev, a->dev.area_msk);
                mod_cen_notify_refresh();
            }
        }
    }
    // Outside the area check, so the walk test also sees devices of areas that are not enabled.
    // The second argument is 1 on a change: old 0 and on gives 1, old 1 and on gives 0.
    if (cen_var.test_flg && !app_info_dev_gsm_tst(&a->dev) && !app_info_dev_pstn_tst(&a->dev))
        app_cen_exe_test_act(a, old_flg ^ (a->on_flg ? 1u : 0u));
}

// ---- rebuild ----
// The kinds a device's class supports; the first matching class decides.
static std::vector<u32> vdev_kinds(const app_db_dev_rec_t *d)
{
    // The result may name a kind twice; the rebuild drops the repeats. A device that matches no
    // class gets an empty list and therefore no rows.
    std::vector<u32> k;
    // True for a device that is its own parent; the channels of a multi-channel device carry
    // another record's id there.
    const u32 parent = d->id == d->parent_id;
    const u32 alarm_kind = app_cen_exe_alarm_kind_of_mode(d->mode);
    const u32 mode24 = app_db_dev_alarm_mode_24h_tst(d->mode);
    auto add = [&](std::initializer_list<u32> l) { k.insert(k.end(), l); };
    if (vdev_sub_is(d, "ALA001")) {
        // ANOM2: the storage trouble (cen_store.cpp)
        add({VDEV_TAMPER_A_BIT, VDEV_TAMPER_B_BIT, VDEV_ANOM_BIT, VDEV_BAT_BIT, VDEV_MEDIC_BIT, VDEV_PANIC_BIT, VDEV_RAPINA_BIT,
             VDEV_ANOM2_BIT});
    } else if (app_info_dev_sen_tst(d)) {
        add({VDEV_SPV_BIT, VDEV_CFG_BIT, VDEV_TAMPER_BIT, VDEV_ANTIMASK_BIT, VDEV_SHOCK_BIT});
        // A detector in a 24-hour mode gets no door row, whatever its alarm_mode says.
        if (!mode24 && d->par.sen.alarm_mode == 2) add({VDEV_DOOR_BIT});
        add({alarm_kind});
        if (d->chime) add({VDEV_CHIME_BIT});
        if (parent) add({VDEV_BAT_BIT});
    } else if (app_info_dev_busrf_riv_tst(d)) {
        add({VDEV_TAMPER_BIT});
        if (!mode24 && d->par.sen.busrf_alarm_mode == 2) add({VDEV_DOOR_BIT});
        add({alarm_kind});
        if (d->chime) add({VDEV_CHIME_BIT});
        add({VDEV_BAT_BIT});
    } else if (app_info_dev_rem_tst(d)) {
        add({VDEV_BAT_BIT, VDEV_MEDIC_BIT, VDEV_PANIC_BIT, VDEV_RAPINA_BIT});
    } else if (app_info_dev_rfid_tst(d)) {
        add({VDEV_RAPINA_BIT});
    } else if (vdev_sub_is(d, "ALA015")) {
        add({VDEV_BAT_BIT, VDEV_SPV_BIT, VDEV_CFG_BIT, VDEV_TAMPER_BIT, VDEV_SHOCK_BIT});
    } else if (vdev_sub_is(d, "ALA016")) {
        add({VDEV_BAT_BIT, VDEV_SPV_BIT, VDEV_CFG_BIT, VDEV_TAMPER_BIT});
    } else if (app_info_dev_kbd_tst(d)) {
        add({VDEV_BAT_BIT, VDEV_CFG_BIT, VDEV_MEDIC_BIT, VDEV_PANIC_BIT, VDEV_RAPINA_BIT, VDEV_TECNO_BIT});
    } else if (app_info_dev_wire_tst(d)) {
        add({VDEV_CFG_BIT});
        if (parent) add({VDEV_ANOM_BIT, VDEV_ANOM2_BIT, VDEV_TAMPER_BIT, VDEV_TAMPER_A_BIT, VDEV_TAMPER_B_BIT});
        // The parent record may already have its tamper kind from the line above, which is one
        // source of the repeats.
        if ((d->ord >= 1 && d->ord <= 8) || (d->ord >= 12 && d->ord <= 19)) add({VDEV_TAMPER_BIT});
        else if (d->ord == 11) add({VDEV_TAMPER_C_BIT});
        if (d->par.wire.wire_type == 1) {
            add({alarm_kind});
            if (d->par.wire.cfg_wire_in_alarm_mode == 2) add({VDEV_DOOR_BIT});
            if (d->chime) add({VDEV_CHIME_BIT});
        } else if (d->par.wire.wire_type == 4) {
            add({VDEV_TAMPER_BIT});
        }
    } else if (app_info_dev_gsm_tst(d)) {
        add({VDEV_ANOM_BIT, VDEV_ANOM2_BIT, VDEV_ANOM3_BIT});
    } else if (app_info_dev_pstn_tst(d)) {
        add({VDEV_ANOM_BIT, VDEV_ANOM2_BIT});
    } else if (vdev_sub_is(d, "ALA101")) {
        add({VDEV_ANOM_BIT, VDEV_ANOM2_BIT, VDEV_ANOM3_BIT});
    } else if (app_info_dev_wifi_tst(d)) {
        if (parent) add({VDEV_ANOM2_BIT});
    } else if (app_info_dev_repeater_tst(d)) {
        add({VDEV_BAT_BIT, VDEV_SPV_BIT, VDEV_CFG_BIT, VDEV_TAMPER_BIT, VDEV_ANOM_BIT});
    } else if (app_info_dev_tagelockreader_tst(d)) {
        add({VDEV_BAT_BIT, VDEV_TAMPER_BIT});
    } else if (app_info_dev_bus_devices_tst(d)) {
        const u32 multi = vdev_sub_is(d, "ALA039") || vdev_sub_is(d, "ALA041");
        // A channel not marked valid returns with no kinds, so activity for it finds no row and is
        // dropped.
        if (((multi && d->ord >= 1 && d->ord <= 6) || (vdev_sub_is(d, "ALA036") && d->ord >= 1 && d->ord <= 2)) &&
            d->par.sen.child_valid == 0)
            return k;
        // Record 0 of these two models gets the board tamper kind in place of the plain one, and
        // no alarm, door or chime rows.
        if (multi && d->ord == 0) {
            add({VDEV_ANOM2_BIT, VDEV_CFG_BIT, VDEV_TAMPER_A_BIT});
        } else if (vdev_sub_is(d, "ALA040")) {
            add({VDEV_ANOM2_BIT, VDEV_ANOM_BIT, VDEV_TAMPER_BIT});
        } else {
            add({VDEV_ANOM2_BIT, VDEV_CFG_BIT, VDEV_TAMPER_BIT, VDEV_ANTIMASK_BIT, VDEV_SHOCK_BIT});
            if (!mode24) add({VDEV_DOOR_BIT});
            add({alarm_kind});
            if (d->chime) add({VDEV_CHIME_BIT});
        }
    } else if (app_info_dev_bus_ifa_tst(d)) {
        add({VDEV_CFG_BIT, VDEV_ANOM2_BIT});
    } else if (vdev_sub_is(d, "ALA019")) {
        add({VDEV_SPV_BIT, VDEV_CFG_BIT});
    }
    return k;
}

// Works in two stages: the devices are read into memory, then the table is emptied and refilled in
// one transaction, with the on flags of the kinds in VDEV_ST_KEEP_MSK carried over through a
// temporary table. Kinds outside that mask, such as battery and intrusion, start again at off.
u32 app_cen_exe_vdev_st_rebuild(void)
{
    // the devices first: the configuration database is never locked under the runtime one
    std::vector<app_db_dev_rec_t> devs;
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_dev_rec_select(0, "category_str = 'ALARM' AND del_flg = 0", "id ASC", 0, 0, &q);
    if (ok) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) devs.push_back(d);
        // The fetch loop also ends on an error. Without this test a partly read list would pass as
        // complete, and the devices missing from it would lose their rows. It has to come before
        // the result is freed.
        ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    if (!ok) {
        my_printf("[CEN ] app_cen_exe_vdev_st_rebuild: devices not read, retried at the next tick\n");
        cen_var.rebuild_due_flg = 1;
        return 0;
    }
    char sql[192];
    snprintf(sql, sizeof(sql),
             "DROP TABLE IF EXISTS tmp; CREATE TEMP TABLE tmp AS SELECT vdev_id FROM tbl_exe_vdev_st "
             "WHERE (vdev_id & %u) > 0 AND flg = 1", VDEV_ST_KEEP_MSK);
    ok = svc_db_ram_transaction_start();
    // The kept ids must be copied to tmp before the delete, which removes the flags they are taken
    // from.
    ok = ok && svc_db_ram_exec(sql, nullptr) && svc_db_ram_exec("DELETE FROM tbl_exe_vdev_st", nullptr);
    // A new supervision row starts as heard ten seconds ago; a 0 would make the device look silent
    // for a very long time.
    const u32 spv_par = cen_now() - 10;
    for (const auto &d : devs) {
        if (!ok) break;
        // Skips only this device; the rebuild goes on with the others.
        if (d.id >= VDEV_DEV_ID_LIMIT) {
            my_printf("[CEN ] app_cen_exe_vdev_st_rebuild: device %u past the virtual-device range skipped\n", d.id);
            continue;
        }
        u32 done = 0;
        for (u32 kind : vdev_kinds(&d)) {
            // A wired parent record with ord 1, for example, lists VDEV_TAMPER_BIT twice but gets
            // one row.
            if (done & kind) continue;              // each (device, kind) once
            done |= kind;
            // The range check above keeps the id within 12 bits, so it can be joined to the kind
            // without a mask.
            svc_db_bind_t b[2] = {svc_db_bind_u32(d.id | kind), svc_db_bind_u32(kind == VDEV_SPV_BIT ? spv_par : 0)};
            if (!svc_db_conn_exec(SVC_DB_RAM, "INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (?, 0, ?, 3)",
                                  b, 2, nullptr)) {
                my_printf("[CEN ] app_cen_exe_vdev_st_rebuild: row %08X not inserted\n", d.id | kind);
                // One failed insert ends the whole rebuild: this leaves the kind loop, and the ok
                // test at the top of the device loop ends that one too.
                ok = 0;
                break;
            }
        }
    }
    // Sets only rows that were inserted again, so a kept state of a deleted device or a dropped
    // kind disappears here.
    ok = ok && svc_db_ram_exec("UPDATE tbl_exe_vdev_st SET flg = 1 WHERE vdev_id IN (SELECT vdev_id FROM tmp)", nullptr);
    // Success needs both the statements and the close of the transaction; the stop is called with
    // ok so that it learns of an earlier failure.
    ok = svc_db_ram_transaction_stop(ok) && ok;
    svc_db_ram_exec("DROP TABLE IF EXISTS tmp", nullptr);
    if (!ok) {
        my_printf("[CEN ] app_cen_exe_vdev_st_rebuild: not committed, retried at the next tick\n");
        cen_var.rebuild_due_flg = 1;
        return 0;
    }
    cen_var.rebuild_due_flg = 0;
    u32 cnt = 0;
    app_db_exe_vdev_st_rec_cnt_get(&cnt);
    my_printf("[CEN ] app_cen_exe_vdev_st_rebuild: %u virtual devices of %u devices\n", cnt, static_cast<u32>(devs.size()));
    return 1;
}

// ---- configuration-pending devices ----
u32 app_cen_exe_cfg_refresh(void)
{
    char sql[96];
    // Clearing comes first because app_cen_exe_dev_act ignores an on report for a flag already on;
    // the activities posted below then count as new edges and reach the terminals.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_st SET flg = 0 WHERE (vdev_id & %u) = %u", VDEV_CFG_BIT, VDEV_CFG_BIT);
    u32 ok = svc_db_ram_exec(sql, nullptr);
    std::vector<app_db_dev_rec_t> devs;
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "cfg_flg = 1 AND del_flg = 0", "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) devs.push_back(d);
    }
    // The query is closed before anything is sent; the loop below works from the copied records.
    svc_db_qres_free(&q);
    for (const auto &d : devs) {
        // Zero-filling leaves mode at 0, so the activity is handled as a live one.
        mod_cen_dev_act_t a = {};
        a.dev = d;
        a.eve_msk = VDEV_CFG_BIT;
        a.on_flg = 1;
        mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a);
    }
    // Reports only the clearing of the flags, not the device query or the sends.
    return ok;
}

u32 app_cen_exe_cfg_pending_tst(u32 dev_id)
{
    char where[128];
    int n = snprintf(where, sizeof(where), "((vdev_id & %u) = %u) AND (flg = 1)", VDEV_CFG_BIT, VDEV_CFG_BIT);
    // Appended at offset n to narrow the search: device 5 adds a test that the low 12 bits equal
    // 5.
    if (dev_id) snprintf(where + n, sizeof(where) - n, " AND ((vdev_id & %u) = %u)", VDEV_DEV_ID_MSK, dev_id);
    svc_db_qres_t q = nullptr;
    // Only the existence of a row matters, so no record is taken from the fetch.
    u32 found = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(nullptr, &q);
    svc_db_qres_free(&q);
    return found;
}

// Returns the ids in row order. An empty list means either no match or a failed query; the caller
// cannot tell them apart.
std::vector<u32> cen_vdev_st_ids(const char *where)
{
    std::vector<u32> ids;
    svc_db_qres_t q = nullptr;
    if (app_db_exe_vdev_st_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_exe_vdev_st_rec_t st;
        while (app_db_exe_vdev_st_rec_fetch(&st, &q)) ids.push_back(st.vdev_id);
    }
    svc_db_qres_free(&q);
    return ids;
}

u32 app_cen_exe_cfg_check_notify_put(u32 area_msk)
{
    char where[96];
    snprintf(where, sizeof(where), "((vdev_id & %u) = %u) AND (flg = 1)", VDEV_CFG_BIT, VDEV_CFG_BIT);
    // The ids are collected and the query closed before the device store is read, which keeps the
    // two databases from being held together.
    const std::vector<u32> rows = cen_vdev_st_ids(where);
    u32 any = 0;
    for (u32 v : rows) {
        app_db_dev_rec_t d = {};
        d.id = v & VDEV_DEV_ID_MSK;
        // The state row may lag behind the device store, so a device that is missing, deleted or
        // no longer pending is passed over and does not count towards the result.
        if (!app_db_dev_load(&d) || d.del_flg || !d.cfg_flg) continue;
        app_cen_exe_vdev_notify_put(v, area_msk);
        any = 1;
    }
    return any;
}

// Only informs the terminals and leaves the state table as it is. The device is loaded just to
// check that it exists; 0 means it could not be loaded and nothing was sent.
u32 app_cen_exe_cfg_eve_put(u32 vdev_id, u32 on_flg)
{
    app_db_dev_rec_t d = {};
    d.id = vdev_id & VDEV_DEV_ID_MSK;
    if (!app_db_dev_load(&d)) return 0;
    vdev_term_align(on_flg ? 0 : 1, d.id);
    return 1;
}
