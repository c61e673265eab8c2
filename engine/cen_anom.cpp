// cen_anom.cpp: the anomaly (trouble) and low-battery queues. A trouble is confirmed after a short
// wait (none for the panel's radio jamming, 300 s for Wi-Fi, 10 s otherwise) and handled by the
// class of its device; a mains failure and a Wi-Fi loss then wait a configured time more before they
// are notified; the panel's storage trouble (its second anomaly kind) is notified at once. A low battery is worked in the put: a remote control's or keypad's is only shown as
// a toast for its first 25 reports or 30 days, every other device's is notified at once.
#include <algorithm>
#include <cstring>
#include <string>
#include "engine/cen_eve.h"

namespace {
using anom_rec_t = app_db_exe_vdev_eve_anom_rec_t;
using bat_rec_t = app_db_exe_vdev_eve_bat_rec_t;

u32 sub_is(const app_db_dev_rec_t *d, const char *sub) { return strcmp(d->subcategory_str, sub) == 0; }
u32 pow_unit_tst(const app_db_dev_rec_t *d) { return sub_is(d, "ALA101"); }

// The trouble of a device in the first group (communicators, wired and bus interfaces, Wi-Fi,
// repeaters, the power unit) is listed on the screens at its first pass.
u32 anom_group_a_tst(const app_db_dev_rec_t *d)
{
    return app_info_dev_gsm_tst(d) || app_info_dev_pstn_tst(d) || app_info_dev_wire_tst(d) || app_info_dev_wifi_tst(d) ||
           app_info_dev_bus_ifa_tst(d) || app_info_dev_bus_devices_tst(d) || app_info_dev_repeater_tst(d) ||
           pow_unit_tst(d);
}

// A log entry on dev_id while the activation count allows it (at most 3).
void anom_log(u32 act_cnt, u32 code, u32 dev_id, u32 res = 0)
{
    // The fourth and later activations are still handled and notified; only their log entries are
    // left out.
    if (act_cnt <= 3) cen_eve_out->log_save(code, dev_id, 0, res, nullptr, nullptr);
}

void anom_outputs(const app_db_dev_rec_t *d, u32 m)
{
    mod_cen_relay_status_send(7, m, d, 0);
    mod_cen_wire_status_send(8, m, d);
    mod_cen_scene_trig(7);
}

// The notifications of a trouble: the SMS kind, the centre kind, the voice and cloud kind, outputs.
void anom_notify(const app_db_dev_rec_t *d, u32 m, u32 sms_kind, u32 vig_kind, u32 vox_cld_kind)
{
    // The kinds are numbered separately per channel, so one trouble carries different numbers:
    // anom_std sends 14 by SMS, voice and cloud but 10 to the centre.
    cen_eve_out->sms(sms_kind, d, m, m, 0, 0, nullptr);
    cen_eve_out->vox(vox_cld_kind, d, m, m, 0, 0);
    cen_eve_out->vig(vig_kind, d, m, 0, 0, nullptr);
    cen_eve_out->cld(vox_cld_kind, d->id, m, 0, 0);
    anom_outputs(d, m);
}
void anom_std(const app_db_dev_rec_t *d, u32 m) { anom_notify(d, m, 14, 10, 14); }
void anom_jam(const app_db_dev_rec_t *d, u32 m) { anom_notify(d, m, 19, 15, 19); }

u32 anom_cen_id(void)
{
    // The result 0 means that no panel record was found; callers pass it on as the device id of
    // the log entry.
    app_db_dev_rec_t cen;
    return app_db_dev_unique_info_get(&cen, "ALARM", "ALA001") ? cen.id : 0;
}

void anom_pow_cmd(u8 sound, u32 m)
{
    // The sirens get the command for the areas m, while the bus command below goes out for the
    // whole area capability.
    cen_eve_sir_send(4, sound, 0, m);
    mod_queue_status_t st = {{0, 0, sound, 0, 0, 0}};
    mod_cen_bus_vodrel_cmd_send(&st, app_cen_exe_area_capability_get());
}

// One confirmed trouble row (already ACTIVE); it may be sent back to WAIT for a second wait.
// Returns 0 when an early update failed.
u32 anom_signal(anom_rec_t &r, const app_db_dev_rec_t *d, const app_db_set_rec_t &s)
{
    // r arrives ACTIVE with its wait used up. Setting st back to WAIT with a new sec asks for a
    // second pass, and cnt tells the passes apart: 0 on the first, 1 on the second. The caller
    // stores whatever is left in r.
    const u32 m = r.area_msk, kind = r.vdev_id & VDEV_EVE_MSK, p = cen_eve_act_cnt_get(r.vdev_id);
    u32 ok = 1;
    // Stores the row as ACTIVE before the log entry and messages of the branch go out. A failure
    // is only remembered in ok, so the messages still follow, and the caller stores the row once
    // more.
    auto early_update = [&]() {
        r.sec_n = r.sec;
        ok = app_db_exe_vdev_eve_anom_rec_update(&r);
    };
    // The cnt test keeps a mains failure or Wi-Fi loss, which come through here twice, from being
    // listed again on the second pass.
    if (anom_group_a_tst(d) && r.cnt == 0) {
        cen_eve_out->monitor_set("@ALERT_ANOM_ID", nullptr, d);
        cen_eve_notify(r.vdev_id, m);
    }
    if (pow_unit_tst(d)) {
        // Other troubles of the power unit end here: listed on the screens above, with no log
        // entry or message.
        if (kind != VDEV_ANOM_BIT) return ok;
        if (r.cnt == 0) {                           // mains failure: the sirens and the log at once
            anom_pow_cmd(16, m);
            anom_log(p, 13, anom_cen_id());
            r.st = VDEV_EVE_ST_WAIT;
            // A delay of 5 gives 300 s in WAIT. With a delay of 0 the row is due again at the next
            // proc call, where the test below fails, so it becomes ACTIVE without any
            // notification.
            r.sec = 60 * d->par.pow.delay;
            r.cnt++;
        } else if (d->par.pow.delay) {              // and the notifications after the delay
            cen_eve_out->sms(11, d, m, m, 0, 0, nullptr);
            cen_eve_out->vox(11, d, m, m, 0, 0);
            cen_eve_out->vig(12, d, m, 0, 0, nullptr);
            cen_eve_out->zel(13, d, nullptr, m, 0);
            if (s.cloud_pow_down_ena_flg) cen_eve_out->cld(11, d->id, m, 0, 0);
            anom_outputs(d, m);
        }
    } else if (app_info_dev_cen_tst(d) && kind == VDEV_ANOM2_BIT) {
        // the storage trouble (cen_store.cpp): shown, logged and notified as a trouble of the panel
        cen_eve_out->monitor_set("@ALERT_ANOM_ID", nullptr, d);
        cen_eve_notify(r.vdev_id, m);
        anom_log(p, 39, d->id);
        anom_std(d, m);
    } else if (app_info_dev_cen_tst(d)) {
        if (r.cnt == 0) {                           // radio jamming: one second more
            // The row is due again once this second has been counted down. If the jamming ends
            // before that, the flush deletes the row and nothing has been shown or sent.
            r.st = VDEV_EVE_ST_WAIT;
            r.sec = 1;
            r.cnt = 1;
        } else if (s.scan_sec) {
            app_cen_exe_area_anom(m);
            cen_eve_out->sms(19, d, m, m, 0, 0, nullptr);
            cen_eve_out->vox(19, d, m, m, 0, 0);
            cen_eve_out->vig(15, d, m, 0, 0, nullptr);
            cen_eve_out->cld(19, d->id, m, 0, 0);
            anom_log(p, 15, d->id);
            cen_eve_out->monitor_set("@ALERT_ANOM_ID", nullptr, d);
            cen_eve_notify(r.vdev_id, m);
            anom_outputs(d, m);
            const u32 cap = app_cen_exe_area_capability_get();
            // The sirens sound for jamming only when every area of the capability is armed: with
            // areas 1 and 2 in cap and only area 1 armed, the comparison fails and the messages
            // above are all that goes out.
            if ((app_cen_exe_area_get(0) & cap) == cap) cen_eve_sir_send(7, 3, s.talarm, m);
        }
    } else if (app_info_dev_gsm_tst(d)) {
        early_update();
        if (kind == VDEV_ANOM_BIT) anom_log(p, 35, d->id);
        else if (kind == VDEV_ANOM2_BIT) anom_log(p, 39, d->id);
        else anom_log(p, 33, d->id, 1);
        anom_std(d, m);
    } else if (app_info_dev_pstn_tst(d)) {
        early_update();
        anom_log(p, kind == VDEV_ANOM_BIT ? 36 : 39, d->id);
        anom_std(d, m);
    } else if (app_info_dev_wire_tst(d)) {
        anom_log(p, kind == VDEV_ANOM_BIT ? 44 : 39, d->id);
        if (kind == VDEV_ANOM_BIT) anom_notify(d, m, 24, 18, 14);
        else anom_std(d, m);
    } else if (app_info_dev_wifi_tst(d)) {
        // Other troubles of the Wi-Fi device are listed on the screens above and go no further.
        if (kind != VDEV_ANOM2_BIT) return ok;
        if (r.cnt == 0) {                           // Wi-Fi lost: logged, notified after wifi_min
            app_db_dev_rec_t w;
            // The loss is logged on the ALA102 device when there is one, otherwise on the Wi-Fi
            // device itself.
            anom_log(p, 39, app_db_dev_unique_info_get(&w, "ALARM", "ALA102") ? w.id : d->id);
            r.st = VDEV_EVE_ST_WAIT;
            // This wait comes on top of the 300 s of the put: with wifi_min at 10 the messages go
            // out about 900 s after the report. With 0 the second pass sends nothing.
            r.sec = 60 * s.wifi_min;
            r.cnt++;
        } else if (s.wifi_min) {
            anom_std(d, m);
        }
    } else if (app_info_dev_repeater_tst(d)) {
        anom_log(p, 13, d->id);
        anom_std(d, m);
    } else if (app_info_dev_bus_ifa_tst(d) || app_info_dev_bus_devices_tst(d)) {
        early_update();
        // Only a concrf device reports jamming through its first anomaly kind; it then gets the
        // jamming messages in place of the standard ones.
        const u32 jam = kind == VDEV_ANOM_BIT && app_info_dev_concrf_tst(d);
        if (kind == VDEV_ANOM2_BIT) anom_log(p, 39, d->id);
        else if (jam) anom_log(p, 15, d->id);
        if (jam) anom_jam(d, m);
        else anom_std(d, m);
    }
    return ok;
}
}

// ---- anomalies ----
void app_cen_exe_vdev_eve_anom_put(u32 vdev_id)
{
    app_db_dev_rec_t d;
    if (!cen_eve_dev_load(vdev_id, &d) || !d.ena_flg) return;
    const u32 a = cen_eve_area_get(&d);
    anom_rec_t r;
    // A repeated report of a trouble already queued is ignored, so it neither restarts the wait
    // nor notifies twice.
    if (!a || app_db_exe_vdev_eve_anom_get(vdev_id, &r)) return;
    r = {};
    r.vdev_id = vdev_id;
    r.st = VDEV_EVE_ST_WAIT;
    // The panel's row starts with sec 0 and is taken by the next proc call. sec_n starts as a copy
    // of sec, and the wake-up calculation uses it to tell which rows really wait.
    r.sec = r.sec_n = app_info_dev_cen_tst(&d) ? 0 : app_info_dev_wifi_tst(&d) ? 300 : 10;
    r.area_msk = a;
    if (!app_db_exe_vdev_eve_anom_rec_insert(&r)) cen_eve_db_err("cen_exe_vdev_eve_anom_put", "ANOM", "PUT");
}

void app_cen_exe_vdev_eve_anom_proc(u32 sec)
{
    // The countdown comes before the selection, so a row that reaches 0 now is handled in this
    // same call.
    u32 ok = cen_eve_sec_count("anom", sec), sel = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_anom_rec_select, app_db_exe_vdev_eve_anom_rec_fetch,
                             "st = 0 AND sec = 0", &sel);
    ok = ok && sel;
    const app_db_set_rec_t s = cen_set_get();
    for (auto r : rows) {
        // ACTIVE is set first because anom_signal may put the row back to WAIT. A row whose device
        // cannot be loaded stays ACTIVE without having been signalled.
        r.st = VDEV_EVE_ST_ACTIVE;
        app_db_dev_rec_t d;
        // The call stands left of ok, so an earlier failure does not stop the remaining rows from
        // being signalled.
        if (cen_eve_dev_load(r.vdev_id, &d)) ok = anom_signal(r, &d, s) && ok;
        r.sec_n = r.sec;
        ok = app_db_exe_vdev_eve_anom_rec_update(&r) && ok;
    }
    if (!ok) cen_eve_db_err("cen_exe_vdev_eve_anom_proc", "ANOM", "PROC");
}

void app_cen_exe_vdev_eve_anom_flush(u32 area_msk)
{
    char where[64];
    // The rows to end are found by device status, a trouble bit with flg 0, and not by area_msk,
    // which only serves as the area of some restore messages below.
    snprintf(where, sizeof(where), "NOT ((vdev_id & %u) = 0) AND flg = 0", VDEV_ANOM_MSK);
    u32 ok = 0;
    auto ended = cen_eve_rows(app_db_exe_vdev_st_rec_select, app_db_exe_vdev_st_rec_fetch, where, &ok);
    const app_db_set_rec_t s = cen_set_get();
    for (const auto &st : ended) {
        anom_rec_t r;
        if (!app_db_exe_vdev_eve_anom_get(st.vdev_id, &r)) continue;
        app_db_dev_rec_t d;
        // A restore is told only if the failure was: the row is ACTIVE, or it waits a second time
        // with cnt 1. In the first 10 s cnt is still 0, and a short mains drop disappears without
        // sound or log.
        const u32 active = r.st == VDEV_EVE_ST_ACTIVE;
        if (cen_eve_dev_load(r.vdev_id, &d) && pow_unit_tst(&d) && (r.vdev_id & VDEV_ANOM_BIT) &&
            (active || (r.st == VDEV_EVE_ST_WAIT && r.cnt))) {
            const u32 m = r.area_msk;
            anom_pow_cmd(17, m);                    // mains back
            anom_log(st.par, 21, anom_cen_id());
            // The failure messages went out only on an ACTIVE row with a delay, so their
            // counterparts follow the same test. Mains back during the second wait gives the sound
            // and the log entry alone.
            if (active && d.par.pow.delay) {
                cen_eve_out->sms(12, &d, area_msk, area_msk, 0, 0, nullptr);
                cen_eve_out->vox(12, &d, area_msk, area_msk, 0, 0);
                cen_eve_out->vig(13, &d, m, 0, 0, nullptr);
                cen_eve_out->zel(21, &d, nullptr, m, 0);
                if (s.cloud_pow_down_ena_flg) cen_eve_out->cld(12, d.id, area_msk, 0, 0);
            }
        }
        // Reached for every ended trouble that has a row, whatever its device; only the power unit
        // has a restore to announce first.
        if (!app_db_exe_vdev_eve_anom_rec_delete(&r.id)) ok = 0;
    }
    if (!ok) cen_eve_db_err("cen_exe_vdev_eve_anom_flush", "ANOM", "FLUSH");
}

u32 app_cen_exe_vdev_eve_anom_check(u32 dev_id)
{
    char where[64];
    // The comparison covers the device id bits only, so a row of any trouble kind of this device
    // matches.
    snprintf(where, sizeof(where), "((vdev_id & %u) = %u) AND st = %s", VDEV_DEV_ID_MSK, dev_id, "1");
    svc_db_qres_t q = nullptr;
    // Only existence matters, so no record is fetched into. The selection handle is freed on the
    // failure path too.
    u32 found = app_db_exe_vdev_eve_anom_rec_select(0, where, nullptr, 0, 1, &q) &&
                app_db_exe_vdev_eve_anom_rec_fetch(nullptr, &q);
    svc_db_qres_free(&q);
    return found;
}

u32 app_cen_exe_vdev_eve_anom_cnt_flush(u32 area_msk) { return cen_eve_act_cnt_flush(VDEV_ANOM_MSK, area_msk); }

u32 app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get(void)
{
    u32 ok = 0, best = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_anom_rec_select, app_db_exe_vdev_eve_anom_rec_fetch,
                             "st = 0 AND sec_n > 0", &ok);
    if (!ok) return 0;
    for (const auto &r : rows) {
        // The answer is the shortest remaining wait, but not under 4 s: rows with 2 and 300 left
        // give 4. Rows queued without a wait have sec_n 0 and do not count.
        const u32 s = r.sec < 4 ? 4 : r.sec;
        if (!best || s < best) best = s;
    }
    return best;                                    // 0: nothing to wake up for
}

// ---- low battery ----
namespace {
void bat_toast(const app_db_dev_rec_t *d)
{
    struct {
        char text[164];
        u32 persistent_flg;
    } pay = {};
    char t[161] = {};
    app_info_str_lang_translate("@ALERT_BAT_ID", t, sizeof(t));
    // The name is measured within its field, so one that fills it without a terminator is not read
    // past its end.
    std::string text = std::string(t) + " " + std::string(d->name_str, strnlen(d->name_str, sizeof(d->name_str)));
    // At most 163 bytes are copied into the zeroed 164-byte field, which keeps the text
    // terminated.
    memcpy(pay.text, text.data(), std::min(text.size(), sizeof(pay.text) - 1));     // cut to the text field
    cen_term_ind(TERM_IND_TOAST, nullptr, &pay, sizeof(pay));
}

u32 bat_kbd_rem_tst(const app_db_dev_rec_t *d) { return app_info_dev_rem_tst(d) || app_info_dev_kbd_tst(d); }
}

void app_cen_exe_vdev_eve_bat_put(u32 vdev_id)
{
    static const char *const fn = "cen_exe_vdev_eve_bat_put";
    const app_db_set_rec_t s = cen_set_get();
    app_db_dev_rec_t d;
    if (!cen_eve_dev_load(vdev_id, &d) || !d.ena_flg) return;
    u32 a = cen_eve_area_get(&d);
    // A remote control counts only for the areas it is assigned; with none left the report is
    // dropped before any row is written.
    if (app_info_dev_rem_tst(&d)) a &= app_info_dev_rem_area_msk_get(10, &d);
    if (!a) return;
    const u32 k = bat_kbd_rem_tst(&d);
    u32 ok = 1, toast = 0;
    bat_rec_t r;
    if (app_db_exe_vdev_eve_bat_get(vdev_id, &r)) {
        char sql[96];
        u32 changes = 0;
        // cnt is lowered only while above 0, and one changed row means the toast period is still
        // on. The first report inserts 25 and the next 24 bring it to 1, each with a toast; the
        // 26th reaches 0 and is signalled below. Signalled rows have cnt 0 and give no more
        // toasts.
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_eve_bat SET cnt = cnt - 1 WHERE vdev_id = %u AND cnt > 0", vdev_id);
        ok = svc_db_ram_exec(sql, &changes);
        toast = changes == 1;
    } else {
        r = {};
        r.vdev_id = vdev_id;
        r.area_msk = a;
        if (k) {
            r.st = VDEV_EVE_ST_WAIT;
            r.sec = 2592000;                        // 30 days
            r.cnt = 25;
            toast = 1;
        } else {
            // A NEW row meets the st = 3 part of the selection below, so it is notified within
            // this same call.
            r.st = VDEV_EVE_ST_NEW;
        }
        ok = app_db_exe_vdev_eve_bat_rec_insert(&r);
    }
    // With imq_ena_flg set each report is logged here; otherwise the entry is written once, when
    // the row is signalled in the loop.
    if (s.imq_ena_flg) cen_eve_out->log_save(14, d.id, 0, 0, nullptr, nullptr);
    u32 sel = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_bat_rec_select, app_db_exe_vdev_eve_bat_rec_fetch,
                             "(st = 0 AND (sec = 0 OR cnt = 0)) OR st = 3", &sel);
    ok = ok && sel;
    for (auto row : rows) {
        // A row whose 30 days ran out is left alone while another device reports, so a battery
        // replaced in the meantime raises no late notice.
        if (row.st == VDEV_EVE_ST_WAIT && row.vdev_id != vdev_id) continue;     // at its own next report
        const u32 m = row.area_msk;
        app_db_dev_rec_t rd;
        const u32 loaded = cen_eve_dev_load(row.vdev_id, &rd);
        if (!s.imq_ena_flg) cen_eve_out->log_save(14, rd.id, 0, 0, nullptr, nullptr);
        if (loaded) {
            app_cen_exe_area_bat(m);
            // Remote controls and keypads get no messages even now; the area state, the outputs
            // and the screen list are all they reach.
            if (!bat_kbd_rem_tst(&rd)) {
                cen_eve_out->sms(13, &rd, m, m, 0, 0, nullptr);
                cen_eve_out->vox(13, &rd, m, m, 0, 0);
                cen_eve_out->vig(9, &rd, m, 0, 0, nullptr);
                cen_eve_out->zel(14, &rd, nullptr, m, 0);
                cen_eve_out->cld(13, rd.id, m, 0, 0);
            }
            anom_outputs(&rd, m);
        }
        cen_eve_notify(row.vdev_id, m);
        if (row.st == VDEV_EVE_ST_WAIT) {
            row.st = VDEV_EVE_ST_ACTIVE;
            // Only the reporting device's own row can still be in WAIT here, so the full notice
            // takes the place of its toast.
            toast = 0;
        } else {
            row.st = s.imq_ena_flg ? VDEV_EVE_ST_ACTIVE : VDEV_EVE_ST_IDLE;
        }
        // With cnt at 0 later reports change no row in the UPDATE above, and with the state moved
        // on the row is not selected again.
        row.cnt = 0;
        row.sec = 0;
        ok = app_db_exe_vdev_eve_bat_rec_update(&row) && ok;
    }
    if (!ok) cen_eve_db_err(fn, "BAT", "PUT");
    if (toast) bat_toast(&d);
}

void app_cen_exe_vdev_eve_bat_proc(u32 sec)
{
    char sql[96];
    // Only counters move here. A 30-day wait that reaches 0 is acted on by bat_put, when that
    // device reports again.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_eve_bat SET imq_inhibit_cnt = MAX(imq_inhibit_cnt - %u, 0)", sec);
    if (!cen_eve_sec_count("bat", sec) || !svc_db_ram_exec(sql, nullptr))
        cen_eve_db_err("app_cen_exe_vdev_eve_bat_proc", "BAT", "PROC");
}

void app_cen_exe_vdev_eve_bat_flush(u32 area_msk)
{
    char sql[96];
    // Waiting rows and signalled rows of state 1 survive a flush; only state 2 rows that share an
    // area with area_msk go.
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_bat WHERE (area_msk & %u) > 0 AND st = %s", area_msk, "2");
    if (!svc_db_ram_exec(sql, nullptr)) cen_eve_db_err("app_cen_exe_vdev_eve_bat_flush", "BAT", "FLUSH");
}

u32 app_cen_exe_vdev_eve_bat_remove(u32 vdev_id)
{
    char sql[64];
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_bat WHERE vdev_id = %u", vdev_id);
    u32 ok = svc_db_ram_exec(sql, nullptr);
    if (!ok) cen_eve_db_err("app_cen_exe_vdev_eve_bat_remove", "BAT", "REMOVE");
    return ok;
}

// The signalled row of the virtual device into r; 0 none, or the selection failed (*sel_ok 0).
static u32 bat_active_get(u32 vdev_id, bat_rec_t *r, u32 *sel_ok)
{
    char where[48];
    snprintf(where, sizeof(where), "vdev_id = %u AND st = %s", vdev_id, "1");
    svc_db_qres_t q = nullptr;
    *sel_ok = app_db_exe_vdev_eve_bat_rec_select(0, where, nullptr, 0, 1, &q);
    // The fetch is tried only after a good selection, and r is filled only when the result is 1.
    u32 found = *sel_ok && app_db_exe_vdev_eve_bat_rec_fetch(r, &q);
    svc_db_qres_free(&q);
    return found;
}

u32 app_cen_exe_vdev_eve_bat_check(u32 vdev_id)
{
    bat_rec_t r;
    u32 sel = 0;
    return bat_active_get(vdev_id, &r, &sel);
}

u32 app_cen_exe_vdev_eve_bat_check_notify_put(u32 vdev_id)
{
    bat_rec_t r;
    u32 sel = 0;
    const u32 found = bat_active_get(vdev_id, &r, &sel);
    if (!sel) cen_eve_db_err("app_cen_exe_vdev_eve_bat_tst", "BAT", "TST");
    // The notice uses the areas stored in the row when the battery was reported, not the device's
    // present ones.
    if (found) cen_eve_notify(vdev_id, r.area_msk);
    return found;
}

u32 app_cen_exe_vdev_eve_bat_imq_inhibit_tst(u32 vdev_id)
{
    bat_rec_t r;
    // The result is 1 when a row exists and its counter has run down; a missing row and a counter
    // still running both give 0.
    return app_db_exe_vdev_eve_bat_get(vdev_id, &r) && r.imq_inhibit_cnt == 0;
}

u32 app_cen_exe_vdev_eve_bat_imq_inhibit_set(u32 vdev_id, u32 flg)
{
    char sql[96];
    u32 changes = 0;
    // A zero flg starts the counter at 60 and any other value clears it. bat_proc lowers it by its
    // sec argument, so with steps of 10 it takes six calls to reach 0.
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_eve_bat SET imq_inhibit_cnt = %u WHERE vdev_id = %u", flg ? 0 : 60,
             vdev_id);
    // The changes test makes the result 0 when the device has no battery row to set.
    return svc_db_ram_exec(sql, &changes) && changes > 0;
}
