// mod_cen.cpp: MOD_CEN, the central module of the alarm engine. Once a second it runs the engine
// step (areas, supervision, the twelve kind queues); it takes device activity, maintenance and
// test changes and the service requests (radio log and meter, buzzer, siren keys, deletions).
//   MOD_EVE_CEN_SYS_EXIT      set the process exit flag
//   MOD_EVE_CEN_DEV_ACT       {mod_cen_dev_act_t} device activity (cen_vdev.cpp)
//   MOD_EVE_CEN_NOTIFY_FLUSH  {cen_notify_flush_rec_t} flush the areas' notification lists
//   MOD_EVE_CEN_RESTART       restart the engine, then TERM_IND_STATUS_NOTIFY
//   MOD_EVE_CEN_FLUSH         {cen_flush_rec_t} drop queued notifications, abort calls
//   MOD_EVE_CEN_TIMER_START   start the engine tick (timer 1, 1000 ms, periodic)
//   MOD_EVE_CEN_RF_LOG, _RF_RAW, _BUZZER, _LOCATE, _TEST_ENA, _TIMER_SYNC, _WIRE_REFRESH
//   arm and disarm requests (3, 4, 9, 12, 13, 18, 19, 28, 174, 182, 208): mod_cen_ins_dis_eve
//   MOD_EVE_INSTALL           clear cen_var, create maint_mutex, the wizard flag from the settings
//   MOD_EVE_START             restart, the periodic report's anchor, bind timers 1 and 2; other
//                             threads' event-log rows handed to the steps (app_db_step_hand_ena_set)
//   MOD_EVE_SYSTEM_TIMER      index 1 the tick, index 2 the radio level meter
//   MOD_EVE_CEN_MAINT_CHG, _DEV_DEL, _USER_DEL, _TERM_MSG, _BUS_RF_DEV
//   MOD_EVE_EXIT              the handed rows not stored yet stored, the hand-over ended
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include "engine/cen_int.h"
#include "runtime/psc.h"

cen_var_t cen_var;

inline constexpr u32 CEN_BUZZER_ON_SEC = 1111;      // "on" as the area step commands it
inline constexpr u32 CEN_RF_LOG_MAX = 1024 * 1024;  // the radio log starts again past this size
inline constexpr u32 WIZARD_STEP_DONE = 16;

// The settings row of one engine step: read at its first lookup and again only after a write of
// the row (its generation moved); outside a step, and on any other thread (door functions), every
// lookup reads the row.
static thread_local struct {
    u32 step_flg;                   // an engine step runs
    u32 ok_flg;                     // rec holds the row of generation gen
    u32 gen;
    app_db_set_rec_t rec;
} cen_set_step;

static void cen_set_step_begin(void)
{
    cen_set_step.step_flg = 1;
    cen_set_step.ok_flg = 0;
}
static void cen_set_step_end(void) { cen_set_step.step_flg = cen_set_step.ok_flg = 0; }

app_db_set_rec_t cen_set_get(void)
{
    const u32 gen = app_db_set_gen_get();
    if (cen_set_step.step_flg && cen_set_step.ok_flg && cen_set_step.gen == gen) return cen_set_step.rec;
    app_db_set_rec_t s;
    const u32 ok = app_db_set_load(&s);
    if (!ok) memset(&s, 0, sizeof(s));
    if (cen_set_step.step_flg) {        // a failed read is not kept: the next lookup tries again
        cen_set_step.ok_flg = ok;
        cen_set_step.gen = gen;
        cen_set_step.rec = s;
    }
    return s;
}
u32 cen_imq_tst(void) { return cen_set_get().imq_ena_flg ? 1 : 0; }
u32 cen_now(void) { return svc_db_clock_get(); }

int cen_term_ind(u32 kind, const char *target, const void *pay, u32 pay_len)
{
    alignas(8) u8 ind[MOD_TERM_IND_SIZE] = {};
    if (target) snprintf(reinterpret_cast<char *>(ind), 64, "%s", target);
    memcpy(ind + MOD_TERM_IND_KIND_OFS, &kind, sizeof(kind));
    if (pay && pay_len) memcpy(ind + MOD_TERM_IND_PAY_OFS, pay, pay_len < MOD_TERM_IND_PAY_SIZE ? pay_len : MOD_TERM_IND_PAY_SIZE);
    return board_term_ind_hook ? board_term_ind_hook(ind) : 0;
}

void cen_notify_status_send(void)
{
    u32 pay[3] = {};
    u32 armed = app_cen_exe_area_get(1) != 0;
    app_db_set_rec_t s = cen_set_get();
    if (s.imq_ena_flg) pay[0] = armed ? 0 : 1;
    else pay[0] = armed ? cen_var.news_flg : 1;
    pay[1] = s.imq_ena_flg;
    cen_term_ind(TERM_IND_STATUS_NOTIFY, nullptr, pay, sizeof(pay));
}

void cen_status_cen_send(void) { cen_term_ind(TERM_IND_STATUS_CEN, nullptr, nullptr, 0); }

static void cen_send_none(u32 dest, u32 eve)
{
    if (!mod_send(dest, eve, nullptr)) my_printf("[CEN ] cen_send_none: event %u to module %u not sent\n", eve, dest);
}

void cen_exe_restart(void)
{
    app_cen_exe_area_restore();
    app_cen_exe_vdev_st_rebuild();
    app_cen_exe_vdev_notify_purge();
    app_cen_exe_vdev_log_budget_reset();
    static const struct { u32 mod, eve; } refresh[] = {
        {MOD_RF_SCAN, MOD_EVE_RF_SCAN_REFRESH}, {MOD_SIR, MOD_EVE_SIR_REFRESH}, {MOD_RELAY, MOD_EVE_RELAY_REFRESH},
        {MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_REFRESH}, {MOD_SCENE, MOD_EVE_SCENE_REBUILD},
        {MOD_REPEATER, MOD_EVE_REPEATER_REFRESH}, {MOD_TAGREADER, MOD_EVE_TAGREADER_REFRESH},
        {MOD_CONCRF, MOD_EVE_CONCRF_REFRESH},
    };
    for (const auto &r : refresh) cen_send_none(r.mod, r.eve);
    app_cen_exe_spv_init();
    app_cen_exe_cfg_refresh();
}

void app_cen_exe_proc(u32 sec)
{
    app_cen_exe_area_proc(sec);
    app_cen_exe_spv_proc(sec);
    app_cen_exe_vdev_eve_alarm_proc(sec);
    app_cen_exe_vdev_eve_tamper_proc(sec);
    app_cen_exe_vdev_eve_antimask_proc(sec);
    app_cen_exe_vdev_eve_chime_proc(sec);
    app_cen_exe_vdev_eve_bat_proc(sec);
    app_cen_exe_vdev_eve_shock_proc(sec);
    app_cen_exe_vdev_eve_medic_proc(sec);
    app_cen_exe_vdev_eve_panic_proc(sec);
    app_cen_exe_vdev_eve_rapina_proc(sec);
    app_cen_exe_vdev_eve_tecno_proc(sec);
    app_cen_exe_vdev_eve_spv_proc(sec);
    app_cen_exe_vdev_eve_anom_proc(sec);
}

// One step of the engine's seconds: one, and the seconds of the periods its timer passed on the
// board's monotonic clock without a tick (a late main loop, a clock jump), caught up in one step.
static void cen_tick(void)
{
    cen_set_step_begin();
    const u32 sec = 1 + svc_hw_timing_lag_take(SVC_HW_TIMER_CEN);
    if (cen_var.rebuild_due_flg) app_cen_exe_vdev_st_rebuild();
    u32 gate = sys_flg_get(sys.wizard_done_flg) ? 2 : 1;
    if (gate != cen_var.gate_log_st) {
        cen_var.gate_log_st = gate;
        my_printf(gate == 2 ? "[CEN ] cen_tick: engine step running\n" : "[CEN ] cen_tick: waiting for the set-up wizard\n");
    }
    if (sec > 1) my_printf("[CEN ] cen_tick: %u s caught up\n", sec);
    if (gate == 2) {
        app_cen_exe_maint_proc(sec);
        app_cen_exe_led_proc(sec);
        if (!app_cen_exe_maint_tst()) app_cen_exe_proc(sec);
    }
    app_info_bridge_lsf_update();
    cen_store_proc();
    cen_set_step_end();
}

static void cen_timer_sync(u32 sec)
{
    cen_set_step_begin();
    if (sys_flg_get(sys.wizard_done_flg)) {
        app_cen_exe_maint_proc(sec);
        if (!app_cen_exe_maint_tst()) {
            app_cen_exe_led_proc(sec);
            app_cen_exe_proc(sec);
        }
    }
    cen_set_step_end();
    cen_send_none(MOD_POW, MOD_EVE_CEN_TIMER_SYNC);
}

void eve_cen_flush(const cen_flush_rec_t *r)
{
    if (r->email_flg) {
        app_db_exe_email_flush(r->abort_msk);
        cen_channel->tvcc_alarm_async_abort(r->abort_msk);
    }
    if (r->sms_flg) {
        app_db_exe_sms_flush(r->abort_msk);
        app_db_exe_zel_push_flush(r->abort_msk);
    }
    if (r->vox_flg) app_db_exe_vox_flush(r->abort_msk);
    if (r->gsm_flg) {
        cen_channel->gsm_vox_in_async_abort(r->abort_msk);
        cen_channel->gsm_vox_out_async_abort(r->abort_msk);
        cen_channel->gsm_sms_out_async_abort(r->abort_msk);
        cen_channel->gsm_email_out_async_abort(r->abort_msk);
        cen_channel->gsm_vig_out_async_abort(r->abort_msk);
    }
    if (r->pstn_flg) {
        cen_channel->pstn_vox_in_async_abort(r->abort_msk);
        cen_channel->pstn_vox_out_async_abort(r->abort_msk);
        cen_channel->pstn_vig_out_async_abort(r->abort_msk);
    }
}

// The state-table walk of a notification flush: the kinds of kind_msk, each flushed by its rule.
static void cen_notify_flush_walk(u32 kind_msk, u32 area_msk, u32 imq_flg)
{
    char where[64];
    snprintf(where, sizeof(where), "(vdev_id & %u) > 0", kind_msk);
    svc_db_qres_t q = nullptr;
    std::vector<app_db_exe_vdev_st_rec_t> rows;
    if (app_db_exe_vdev_st_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_exe_vdev_st_rec_t st;
        while (app_db_exe_vdev_st_rec_fetch(&st, &q)) rows.push_back(st);
    }
    svc_db_qres_free(&q);
    u32 now = cen_now();
    for (const auto &st : rows) {
        u32 kind = st.vdev_id & VDEV_EVE_MSK, flush = 0;
        if (kind & VDEV_TAMPER_MSK) {
            app_db_dev_rec_t d = {};
            d.id = st.vdev_id & VDEV_DEV_ID_MSK;
            if (!app_db_dev_load(&d) || d.del_flg) flush = 1;
            else if (!app_info_dev_wire_tst(&d) && !app_info_dev_cen_tst(&d)) flush = 1;
            else flush = st.flg == 0;
        } else if (imq_flg && (kind & VDEV_BAT_BIT)) {
            flush = !app_cen_exe_vdev_eve_bat_check(st.vdev_id);
        } else if (imq_flg && (kind & VDEV_SPV_BIT)) {
            flush = now - st.par <= 1200;
        } else {
            flush = st.flg == 0;
        }
        if (flush) app_cen_exe_vdev_notify_flush(st.vdev_id, area_msk);
    }
}

static void cen_notify_flush(const cen_notify_flush_rec_t *r)
{
    if (!cen_var.notify_flush_msk) return;
    cen_var.notify_flush_msk &= ~r->area_msk;
    if (cen_imq_tst()) {
        app_cen_exe_vdev_notify_flush(0xFF600000, r->area_msk);
        cen_notify_flush_walk(0x009EF000, r->area_msk, 1);
    } else {
        app_cen_exe_vdev_notify_flush(0xFF660000, r->area_msk);
        cen_notify_flush_walk(0x0098F000, r->area_msk, 0);
    }
    if (r->refresh_flg) cen_notify_status_send();
}

u16 cen_meter_level(u8 raw, u32 floor)
{
    if (raw < floor) return 0;
    if (raw > 200) return 100;
    return static_cast<u8>((static_cast<u32>(raw) * 50 - 3166) / 68);
}

static void cen_meter_proc(void)
{
    u8 out[224] = {}, n = 0;
    if (!mod_psc_pdu_req_cfm(57, nullptr, 0, out, sizeof(out), &n)) return;
    if (n != 5 || out[0] != 1) return;
    u16 lev[4] = {cen_meter_level(out[1], 90), cen_meter_level(out[2], 90), cen_meter_level(out[3], 64),
                  cen_meter_level(out[4], 64)};
    app_cen_exe_test_meter(4, lev);
}

// One line of the radio log and of the terminal's radio test; "" when the attribute is malformed.
static std::string cen_rf_line(const mod_cen_rf_raw_t *r)
{
    svc_db_date_buf_t d = {};
    svc_db_ts_to_date_buf(cen_now(), &d, 1);
    char b[256];
    int n = snprintf(b, sizeof(b), "%04d.%02d.%02d,%02d:%02d:%02d,%08X,%08lu,%01d,%04X", d.year, d.month, d.day,
                     d.hour, d.minute, d.second, r->sn, static_cast<unsigned long>(r->rf_word), r->chan, r->attr_id);
    std::string s(b, n > 0 ? static_cast<size_t>(n) : 0);
    if (r->attr_id == 0x4100) {
        snprintf(b, sizeof(b), ",%01d,%02X\r\n", r->val[0], r->val[1]);
        s += b;
    } else if (r->attr_id == 0x4203) {
        snprintf(b, sizeof(b), ",%02X,%02X,%02X\r\n", r->val[0], r->val[1], r->val[2]);
        s += b;
    } else {
        u32 len = r->val[0];
        if (len > 20) return "";                    // outside input: refuse a length past the record
        for (u32 i = 0; i < len; i++) {
            snprintf(b, sizeof(b), ",%02X", r->val[1 + i]);
            s += b;
        }
        s += "\r\n";
    }
    return s;
}

static void cen_rf_log_write(const std::string &line)
{
    std::string path = path_map("/ramdisk/rf.txt");
    struct stat stb;
    int flags = O_WRONLY | O_CREAT | O_APPEND;
    if (stat(path.c_str(), &stb) == 0 && stb.st_size >= static_cast<off_t>(CEN_RF_LOG_MAX)) flags |= O_TRUNC;
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        my_printf("LOG RF OPEN ERROR: %lu !!! \n", static_cast<unsigned long>(errno));
        return;
    }
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        my_printf("LOG RF WRITE A ERROR: %lu !!! \n", static_cast<unsigned long>(errno));
    else if (write(fd, "\n", 1) != 1)
        my_printf("LOG RF WRITE B ERROR: %lu !!! \n", static_cast<unsigned long>(errno));
    if (close(fd) != 0) my_printf("LOG RF CLOSE ERROR: %lu !!! \n", static_cast<unsigned long>(errno));
}

static void cen_rf_raw(const mod_cen_rf_raw_t *r)
{
    if (cen_var.meter_flg && r->chan < 4) {
        u16 lev[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        lev[r->chan] = cen_meter_level(static_cast<u8>(r->rf_word & 0xFF), r->chan < 2 ? 90 : 64);
        app_cen_exe_test_meter(4, lev);
    }
    std::string line = cen_rf_line(r);
    if (line.empty()) {
        my_printf("[CEN ] cen_rf_raw: attribute %04X with a bad length dropped\n", r->attr_id);
        return;
    }
    if (cen_var.rf_log_flg) cen_rf_log_write(line);
    cen_term_ind(TERM_IND_RF_TEST, nullptr, line.c_str(), static_cast<u32>(line.size() + 1));
}

static void cen_rf_log(u32 on)
{
    cen_var.rf_log_flg = on;
    u8 v = on ? (cen_imq_tst() ? 3 : 2) : 1;
    u8 out[8] = {}, n = 0;
    mod_psc_pdu_req_cfm(53, &v, 1, out, sizeof(out), &n);
}

static void cen_test_ena(const cen_test_ena_rec_t *r)
{
    if (r->mode == 7 || r->mode == 8) {
        u8 v = static_cast<u8>(r->ena_flg), out[8] = {}, n = 0;
        mod_psc_pdu_req_cfm(56, &v, 1, out, sizeof(out), &n);
        cen_var.meter_flg = r->ena_flg;
        if (r->ena_flg) svc_hw_timing_start(SVC_HW_TIMER_CEN_RF_METER, 500, 1);
        else svc_hw_timing_start(SVC_HW_TIMER_CEN_RF_METER, 0, 0);
    }
    cen_var.test_flg = r->ena_flg;
    cen_var.test_mode = r->mode;
    app_cen_exe_test_ena(r->ena_flg, r->mode);
}

struct cen_out_set_t {          // MOD_EVE_OUT_SET
    u8 id, mode, pad[2];
    u32 on_ms, off_ms, cnt;
};
static void cen_buzzer(u16 sec)
{
    cen_out_set_t o = {0, 1, {}, static_cast<u32>(sec) * 1000, 0, 0};
    mod_send(MOD_OUT, MOD_EVE_OUT_SET, &o);
}

static void cen_locate(u32 key)
{
    if (app_cen_exe_area_get(0)) return;            // something fully armed
    u32 cap = app_cen_exe_area_capability_get();
    app_db_set_rec_t s = cen_set_get();
    if (key == 1) {
        mod_queue_status_t st = {{0, 0, 5, static_cast<u8>(s.talarm >> 8), static_cast<u8>(s.talarm), 0}};
        mod_cen_sir_cmd_send(7, &st, cap);
        u16 sec = static_cast<u16>(s.talarm);
        mod_send(MOD_CEN, MOD_EVE_CEN_BUZZER, &sec);
        u32 on = 1;
        mod_send(MOD_WIRE, MOD_EVE_WIRE_SIR, &on);
    } else if (key == 0) {
        mod_queue_status_t st = {{0, 0, 12, 0, 0, 0}};
        mod_cen_sir_cmd_send(7, &st, cap);
        u16 sec = 0;
        mod_send(MOD_CEN, MOD_EVE_CEN_BUZZER, &sec);
        u32 on = 0;
        mod_send(MOD_WIRE, MOD_EVE_WIRE_SIR, &on);
        mod_cen_tagreader_cmd_send(4, &st, cap);
        mod_cen_concrf_cmd_send(4, &st, cap);
    }
}

static void cen_maint_chg(u32 enter)
{
    if (!enter) cen_exe_restart();
    mod_cen_busifa_area_notify();
    u32 cap = app_cen_exe_area_capability_get();
    mod_queue_status_t st = {{static_cast<u8>(enter ? 16 : 1), 0, 0, 0, 0, 0}};
    mod_cen_sir_cmd_send(7, &st, cap);
    mod_cen_bus_vodrel_cmd_send(&st, cap);
    mod_cen_tagreader_cmd_send(4, &st, cap);
    mod_cen_concrf_cmd_send(4, &st, cap);
    mod_cen_photopir_status_rf_send(&st, cap);
    if (!enter) {
        struct { char cmd[20]; u32 kind, medium, store; u8 bus_mode, abort_flg, pad[2]; app_db_dev_rec_t dev; } pnp = {};
        static_assert(sizeof(pnp) == 516);
        pnp.abort_flg = 1;
        mod_send(MOD_PNP, MOD_EVE_PNP_STOP, &pnp);
        if (sys.info.cfg_changed_flg) {
            sys.info.cfg_changed_flg = 0;
            cen_term_ind(TERM_IND_CONFIGURATION, nullptr, nullptr, 0);
        }
        cen_test_ena_rec_t t = {0, 8};
        mod_send(MOD_CEN, MOD_EVE_CEN_TEST_ENA, &t);
        cen_channel->pnp_apk_pairing_ena(0);
        cen_channel->cloud_update_start(0);
        // the tampers still on are listed again, unless certified mode holds them for a power user
        const app_db_user_rec_t *last = mod_login_last_user_get();
        if (!cen_imq_tst() || !last || last->role != UTIL_PNL_USER_ROLE_POWERUSER) {
            char where[64];
            snprintf(where, sizeof(where), "(vdev_id & %u) > 0 AND flg = 1", VDEV_TAMPER_MSK);
            const std::vector<u32> on = cen_vdev_st_ids(where);
            for (u32 v : on) {
                app_db_dev_rec_t d = {};
                d.id = v & VDEV_DEV_ID_MSK;
                if (app_db_dev_load(&d) && !d.del_flg) app_cen_exe_vdev_notify_put(v, d.area_msk);
            }
        }
    }
    cen_notify_status_send();
}

static void cen_menu_answ(const char *page, u32 ok)
{
    char pay[17 + 17 + 16] = {};
    snprintf(pay, 17, "%s", "DELETE");
    snprintf(pay + 17, 17, "%s", page);
    snprintf(pay + 34, 16, "%s", ok ? "DELETED" : "ERROR");
    cen_term_ind(TERM_IND_MENU_ACT_ANSW, nullptr, pay, sizeof(pay));
}

static void cen_dev_del(const app_db_dev_rec_t *d)
{
    app_db_dev_rec_t rec = *d;
    if (app_info_dev_bus_devices_tst(&rec) || app_info_dev_bus_ifa_tst(&rec)) {
        mod_send(MOD_BUS, MOD_EVE_BUS_DEV_DEL, &rec);
        return;
    }
    if (!app_info_dev_rfid_tst(&rec) && !app_info_dev_pstn_tst(&rec) && !app_info_dev_gsm_tst(&rec) &&
        !app_info_dev_wire_tst(&rec)) {
        mod_send(MOD_RF, MOD_EVE_RF_DEV_DEL, &rec);
        return;
    }
    // the wired interface's channel rows go with the group's soft delete (a version bump, no hard delete)
    u32 ok = app_db_dev_rec_delete(&rec);
    if (ok && app_info_dev_wire_tst(d)) cen_send_none(MOD_CEN, MOD_EVE_CEN_RESTART);
    if (ok && app_info_dev_gsm_tst(d)) {
        u32 ena = 0;
        mod_send(MOD_GSM, MOD_EVE_GSM_INIT, &ena);
    }
    cen_menu_answ("DEV", ok);
}

static void cen_user_del(u32 user_id)
{
    char sql[96];
    snprintf(sql, sizeof(sql), "UPDATE tbl_apk SET user_id = 0 WHERE user_id = %u", user_id);
    u32 ok = svc_db_exec(sql, nullptr);
    if (ok) {
        app_db_user_rec_t u = {};
        u.id = user_id;
        ok = app_db_user_load(&u) && app_db_user_rec_delete(&u);
    }
    cen_menu_answ("USER", ok);
}

static void cen_act_send(const app_db_dev_rec_t *d, u32 kind, u32 on)
{
    mod_cen_dev_act_t a = {};
    a.dev = *d;
    a.eve_msk = kind;
    a.on_flg = on;
    mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a);
}

static void cen_bus_rf_dev(const mod_cen_bus_rf_dev_t *r)
{
    char sn[19] = {};
    memcpy(sn, r->sn_str, sizeof(r->sn_str));
    char where[160];
    if (!my_sprintf(where, "category_str = 'ALARM' AND (subcategory_str = 'ALA042' OR subcategory_str = 'ALA043' OR "
                           "subcategory_str = 'ALA044') AND sn_str = '%q' AND ena_flg = 1 AND del_flg = 0", sn))
        return;
    svc_db_qres_t q = nullptr;
    app_db_dev_rec_t d;
    u32 found = app_db_dev_rec_select(0, where, nullptr, 0, 1, &q) && app_db_dev_rec_fetch(&d, &q);
    svc_db_qres_free(&q);
    if (!found) return;
    if (strcmp(d.subcategory_str, "ALA042") == 0) {
        u32 type = r->code == 4 ? 1 : r->code == 5 ? 2 : r->code == 6 ? 3 : 0;
        if (!type) return;
        int roll_ok = -1;               // the rolling code is checked once per frame
        for (const auto &k : d.par.rem.keys) {
            if (k.type != type) continue;
            if (type == 2 && roll_ok < 0) roll_ok = cen_channel->bus_dev_rem_roll_algo(&d, r) ? 1 : 0;
            if (type == 2 && !roll_ok) continue;
            u8 req[MOD_CEN_PAR_SIZE] = {};
            u32 w[3] = {type != 2 ? 1u : 0u, k.par, 15};
            memcpy(req, w, sizeof(w));
            memcpy(req + 12, &d, sizeof(d));
            mod_send_len(MOD_CEN, type == 2 ? MOD_EVE_CEN_DIS_REQ : MOD_EVE_CEN_INS_REQ, req, sizeof(req));
        }
        return;
    }
    u32 pulse = strcmp(d.subcategory_str, "ALA043") == 0;
    u32 kind = app_cen_exe_alarm_kind_of_mode(d.mode);
    switch (r->code) {
    case 2:
        cen_act_send(&d, kind, 1);
        if (pulse) cen_act_send(&d, kind, 0);
        else cen_act_send(&d, VDEV_DOOR_BIT, 1);
        if (d.chime) {
            cen_act_send(&d, VDEV_CHIME_BIT, 1);
            if (pulse) cen_act_send(&d, VDEV_CHIME_BIT, 0);
        }
        break;
    case 3:
        if (pulse) break;
        cen_act_send(&d, kind, 0);
        cen_act_send(&d, VDEV_DOOR_BIT, 0);
        if (d.chime) cen_act_send(&d, VDEV_CHIME_BIT, 0);
        break;
    case 7:
        cen_act_send(&d, VDEV_TAMPER_BIT, 1);
        cen_act_send(&d, VDEV_TAMPER_BIT, 0);
        break;
    case 8: cen_act_send(&d, VDEV_BAT_BIT, 1); break;
    case 9: cen_act_send(&d, VDEV_BAT_BIT, 0); break;
    default: break;
    }
}

static void cen_install(void)
{
    memset(&cen_var, 0, sizeof(cen_var));
    sys_mutex_create(&cen_var.maint_mutex);
    app_info_maint_tst_hook_set(app_cen_exe_maint_tst);     // the area count is the start-up's (prog_db_hooks_install)
    // an installed panel runs its engine from the start, without waiting for a terminal client
    app_db_set_rec_t s;
    if (app_db_set_load(&s) && s.wizard_step == WIZARD_STEP_DONE) sys_flg_set(sys.wizard_done_flg, 1);
}

// The events of a burst (radio frames, device activity, the timer) share one step: its close
// waits while more events are queued, for at most CEN_STEP_RUN_NUM events or CEN_STEP_RUN_MS of
// handling, so that storage as slow as an SD card costs a few syncs a burst, not a few an event.
namespace {
constexpr u32 CEN_STEP_RUN_NUM = 64;
constexpr u32 CEN_STEP_RUN_MS = 250;
struct cen_step_var_t {
    u32 open_ms;                            // the step's first event began
    u32 eve_cnt;                            // events handled in it
};
cen_step_var_t cen_step_var;                // MOD_CEN's thread

void cen_step_end(u32 eve_id)
{
    cen_step_var.eve_cnt++;
    // the start, the installation and the exit are made durable on their own
    const u32 alone = eve_id == MOD_EVE_START || eve_id == MOD_EVE_INSTALL || eve_id == MOD_EVE_EXIT ||
                      eve_id == MOD_EVE_CEN_SYS_EXIT;
    if (!alone && cen_step_var.eve_cnt < CEN_STEP_RUN_NUM && drv_mono_ms_get() - cen_step_var.open_ms < CEN_STEP_RUN_MS &&
        mod_msg_cnt_get(MOD_CEN))
        return;
    app_db_step_close();
}
}   // namespace

int mod_cen(u32 eve_id, u32 from_id, void *par)
{
    if (!par) {                                     // the events that carry a record need one
        switch (eve_id) {
        case MOD_EVE_CEN_SYS_EXIT: case MOD_EVE_CEN_RESTART: case MOD_EVE_CEN_TIMER_START:
        case MOD_EVE_CEN_WIRE_REFRESH: case MOD_EVE_INSTALL: case MOD_EVE_EXIT: case MOD_EVE_START: break;
        default:
            my_printf("[CEN ] mod_cen: event %u without its record ignored\n", eve_id);
            return 1;
        }
    }
    // what one event writes (the step's alarms, their log rows and queued messages) is made
    // durable together at its end, in a few syncs whatever it did; the events queued behind it
    // share that end (cen_step_end)
    if (!app_db_step_open_tst()) cen_step_var = {drv_mono_ms_get(), 0};
    app_db_step_open();
    switch (eve_id) {
    case MOD_EVE_CEN_SYS_EXIT:
        sys_flg_set(sys.exit_flg, 1);
        sys_exit_wake();
        break;
    case MOD_EVE_CEN_DEV_ACT: app_cen_exe_dev_act_eve(static_cast<const mod_cen_dev_act_t *>(par)); break;
    case MOD_EVE_CEN_NOTIFY_FLUSH: cen_notify_flush(static_cast<const cen_notify_flush_rec_t *>(par)); break;
    case MOD_EVE_CEN_RESTART:
        cen_exe_restart();
        cen_notify_status_send();
        break;
    case MOD_EVE_CEN_FLUSH: eve_cen_flush(static_cast<const cen_flush_rec_t *>(par)); break;
    case MOD_EVE_CEN_TIMER_START:
        cen_var.timer_run_flg = 1;
        svc_hw_timing_start(SVC_HW_TIMER_CEN, 1000, 1);
        break;
    case MOD_EVE_CEN_RF_LOG: cen_rf_log(*static_cast<const u32 *>(par)); break;
    case MOD_EVE_CEN_RF_RAW: cen_rf_raw(static_cast<const mod_cen_rf_raw_t *>(par)); break;
    case MOD_EVE_CEN_BUZZER: cen_buzzer(*static_cast<const u16 *>(par)); break;
    case MOD_EVE_CEN_LOCATE: cen_locate(*static_cast<const u32 *>(par)); break;
    case MOD_EVE_CEN_TEST_ENA: cen_test_ena(static_cast<const cen_test_ena_rec_t *>(par)); break;
    case MOD_EVE_CEN_TIMER_SYNC: cen_timer_sync(*static_cast<const u32 *>(par)); break;
    case MOD_EVE_CEN_WIRE_REFRESH:
        if (sys_flg_get(sys.wire_board_flg)) cen_send_none(MOD_WIRE, MOD_EVE_WIRE_CFG);
        break;
    case MOD_EVE_CEN_DIS_REQ: case MOD_EVE_CEN_RF_ANSW: case MOD_EVE_CEN_INS_REQ: case MOD_EVE_CEN_RFID_TAG:
    case MOD_EVE_CEN_RFID_ARM: case MOD_EVE_CEN_VOX_ST_PLAY: case MOD_EVE_CEN_TOGGLE: case MOD_EVE_COUNTDOWN_EXPIRED:
    case MOD_EVE_CEN_TAGELOCK: case MOD_EVE_CEN_BUS_RFID: case MOD_EVE_CEN_BUS_VODREL:
        mod_cen_ins_dis_eve(eve_id, from_id, par);
        break;
    case MOD_EVE_INSTALL:
        app_db_step_hand_ena_set(0);
        cen_install();
        break;
    case MOD_EVE_START: {
        // other threads' event-log rows go into this thread's steps' commits from now on
        app_db_step_hand_ena_set(1);
        cen_exe_restart();
        u8 anchor = 1;
        mod_send(MOD_PERIODIC, MOD_EVE_PERIODIC_SCHED, &anchor);
        svc_hw_timing_install(1, SVC_HW_TIMER_CEN, MOD_CEN, MOD_CEN, 1);
        svc_hw_timing_install(1, SVC_HW_TIMER_CEN_RF_METER, MOD_CEN, MOD_CEN, 1);
        break;
    }
    case MOD_EVE_SYSTEM_TIMER: {
        u32 idx = static_cast<const mod_timer_par_t *>(par)->timer_idx;
        if (idx == SVC_HW_TIMER_CEN) cen_tick();
        else if (idx == SVC_HW_TIMER_CEN_RF_METER && cen_var.meter_flg) cen_meter_proc();
        break;
    }
    case MOD_EVE_CEN_MAINT_CHG: cen_maint_chg(*static_cast<const u32 *>(par)); break;
    case MOD_EVE_CEN_DEV_DEL: cen_dev_del(static_cast<const app_db_dev_rec_t *>(par)); break;
    case MOD_EVE_CEN_USER_DEL: cen_user_del(*static_cast<const u32 *>(par)); break;
    case MOD_EVE_CEN_TERM_MSG: {
        char target[65] = {};
        memcpy(target, par, 64);
        cen_term_ind(TERM_IND_LOGIN, target, static_cast<const u8 *>(par) + 64, 212);
        break;
    }
    case MOD_EVE_CEN_BUS_RF_DEV: cen_bus_rf_dev(static_cast<const mod_cen_bus_rf_dev_t *>(par)); break;
    case MOD_EVE_EXIT: app_db_step_hand_ena_set(0); break;     // the rows handed over and not stored yet, stored
    default: break;
    }
    cen_step_end(eve_id);
    return 1;
}
