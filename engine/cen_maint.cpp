// cen_maint.cpp: maintenance (the one installer session that owns the panel: a terminal session or a
// firmware update, with a time-out and a log entry at each end) and the walk test (tbl_exe_test:
// one row per device and test mode, ticked off as the devices report).
// The maintenance fields of cen_var are read and written under cen_var.maint_mutex on any thread;
// messages and log entries go out after it is released. The test functions run on MOD_CEN's thread.
#include <cstring>
#include <string>
#include <vector>
#include "engine/cen_int.h"

inline constexpr const char *CEN_MAINT_FW_UPD = "FW_UPD";
inline constexpr const char *CEN_MAINT_VODREL_FW_UPD = "VODREL_FW_UPD";
inline constexpr const char *CEN_MAINT_VODREL_MSG_UPD = "VODREL_MSG_UPD";
inline constexpr u32 CEN_MAINT_MSG_UPD_SEC = 300;  // bound of a keypad text download without a settings time-out
inline constexpr u16 CEN_TEST_VOX_MSG = 10011;

// ---- maintenance ----

// The kinds of owner: a user's terminal session, a firmware update (no time-out: the update ends
// it on its own thread), a bus keypad's text download (ended by the keypad or by its time-out).
// Updates and downloads are the update owners: they log no session and pre-empt a user session.
enum maint_kind_t : u32 { MAINT_USER, MAINT_FW, MAINT_MSG };

static maint_kind_t maint_kind(const char *owner)
{
    if (strcmp(owner, CEN_MAINT_FW_UPD) == 0 || strcmp(owner, CEN_MAINT_VODREL_FW_UPD) == 0) return MAINT_FW;
    if (strcmp(owner, CEN_MAINT_VODREL_MSG_UPD) == 0) return MAINT_MSG;
    return MAINT_USER;
}

u32 app_cen_exe_maint_tst(void)
{
    sys_guard g(&cen_var.maint_mutex);
    return cen_var.maint_owner_str[0] ? 1 : 0;
}

// The time-out of an owner from the settings, s (0: none). A user session has the settings'
// time-out when it is enabled; a text download always has one.
static u32 maint_tout_get(const char *owner)
{
    const maint_kind_t k = maint_kind(owner);
    if (k == MAINT_FW) return 0;
    app_db_set_rec_t s = cen_set_get();
    const u32 sec = s.maint_tout_ena_flg ? s.maint_tout_sec : 0;
    return k == MAINT_MSG && !sec ? CEN_MAINT_MSG_UPD_SEC : sec;
}

u32 app_cen_exe_maint_access_tst(const char *owner)
{
    if (!owner || !owner[0]) return 0;
    sys_guard g(&cen_var.maint_mutex);
    if (strcmp(owner, cen_var.maint_owner_str) != 0) return 0;
    cen_var.maint_sec = maint_tout_get(owner);
    return 1;
}

u32 app_cen_exe_maint_owner_get(char *out, u32 size)
{
    if (!out || !size) return 0;
    sys_guard g(&cen_var.maint_mutex);
    snprintf(out, size, "%s", cen_var.maint_owner_str);
    return out[0] ? 1 : 0;
}

static void maint_ind(u32 open_flg, const char *owner)
{
    struct {
        u32 open_flg;
        char session[64];
    } pay = {open_flg, {}};
    snprintf(pay.session, sizeof(pay.session), "%s", owner);
    cen_term_ind(TERM_IND_STATUS_MAINT, nullptr, &pay, sizeof(pay));
}

// The log entry and the automation event of a user session's start (117) or end (118).
static void maint_user_log(u32 code, u32 user_id)
{
    app_db_log_save(code, 0, user_id, 2, nullptr, nullptr);
    app_db_user_rec_t u = {};
    u.id = user_id;
    if (app_db_user_load(&u)) cen_channel->zel_def_send(code, nullptr, &u, 0, 0);
}

// Enter or leave; a leave with tout_flg is the time-out's, done only while the owner's countdown
// is still spent (a request in between reloaded it).
static u32 maint_set(u32 on_flg, const char *owner, const char *via, u32 user_id, u32 tout_flg)
{
    if (!owner || !via || !owner[0]) {
        my_printf("[MNT ] app_cen_exe_maint_set Wrong Param failure \n");
        return 0;
    }
    const u32 upd = maint_kind(owner) != MAINT_USER;
    u32 done = 0, log_on = 0, log_off_user = 0, log_off = 0, vodrel_sync = 0;
    char restored[sizeof(cen_var.maint_prev_owner_str)] = {};
    char leave_via[sizeof(cen_var.maint_via_str)] = {};
    snprintf(leave_via, sizeof(leave_via), "%s", via);
    {
        sys_guard g(&cen_var.maint_mutex);
        char *cur = cen_var.maint_owner_str;
        if (on_flg) {
            if (!cur[0] || (!upd && strcmp(cur, owner) == 0)) {
                snprintf(cur, sizeof(cen_var.maint_owner_str), "%s", owner);
                snprintf(cen_var.maint_via_str, sizeof(cen_var.maint_via_str), "%s", via);
                cen_var.maint_sec = maint_tout_get(owner);
                if (!upd) {
                    cen_var.maint_user_id = user_id;
                    log_on = 1;
                }
                done = 1;
            } else if (upd && strcmp(cur, owner) != 0) {
                // an update pre-empts a user session (or another update owner)
                memcpy(cen_var.maint_prev_owner_str, cur, sizeof(cen_var.maint_prev_owner_str));
                memcpy(cen_var.maint_prev_via_str, cen_var.maint_via_str, sizeof(cen_var.maint_prev_via_str));
                snprintf(cur, sizeof(cen_var.maint_owner_str), "%s", owner);
                snprintf(cen_var.maint_via_str, sizeof(cen_var.maint_via_str), "%s", via);
                cen_var.maint_sec = maint_tout_get(owner);
                done = 1;
            }
        } else if (cur[0] && strcmp(cur, owner) == 0 && (!tout_flg || !cen_var.maint_sec)) {
            if (tout_flg) memcpy(leave_via, cen_var.maint_via_str, sizeof(leave_via));
            if (sys.kbd_change_flg) {
                sys.kbd_change_flg = 0;
                sys.kbd_refresh_flg = 1;
                vodrel_sync = 1;
            }
            if (upd && cen_var.maint_prev_owner_str[0]) {
                memcpy(cur, cen_var.maint_prev_owner_str, sizeof(cen_var.maint_owner_str));
                memcpy(cen_var.maint_via_str, cen_var.maint_prev_via_str, sizeof(cen_var.maint_via_str));
                memcpy(restored, cen_var.maint_prev_owner_str, sizeof(restored));
                memset(cen_var.maint_prev_owner_str, 0, sizeof(cen_var.maint_prev_owner_str));
                memset(cen_var.maint_prev_via_str, 0, sizeof(cen_var.maint_prev_via_str));
                cen_var.maint_sec = maint_tout_get(restored);
            } else {
                if (!upd) {
                    log_off = 1;
                    log_off_user = cen_var.maint_user_id;
                }
                memset(cur, 0, sizeof(cen_var.maint_owner_str));
                memset(cen_var.maint_via_str, 0, sizeof(cen_var.maint_via_str));
                cen_var.maint_sec = 0;
                cen_var.maint_user_id = 0;
            }
            done = 1;
        }
    }
    if (!done) return 0;
    if (vodrel_sync) {
        my_printf("[EXE_MAINT] %s MAINT EXIT VODREL_REFRESH SYNC\n", "app_cen_exe_maint_set");
        mod_send(MOD_BUS, MOD_EVE_BUS_VODREL_REFRESH_SYNC, nullptr);
    }
    if (log_on) maint_user_log(117, user_id);
    if (log_off) maint_user_log(118, log_off_user);
    if (upd) {
        maint_ind(on_flg, owner);
        if (restored[0]) maint_ind(1, restored);
    } else {
        if (!on_flg) sys_flg_set(sys.scene_flg, 0);     // read by the dashboard on MOD_TERM's thread
        u32 chg = on_flg;
        mod_send(MOD_CEN, MOD_EVE_CEN_MAINT_CHG, &chg);
        maint_ind(on_flg, owner);
    }
    if (strcmp(leave_via, "WS_LOCAL") == 0) {
        u8 bl[2] = {static_cast<u8>(on_flg ? 3 : 1), 0};
        mod_send(MOD_POW, MOD_EVE_POW_BL_SET, &bl);
    }
    return 1;
}

u32 app_cen_exe_maint_set(u32 on_flg, const char *owner, const char *via, u32 user_id)
{
    return maint_set(on_flg, owner, via, user_id, 0);
}

void app_cen_exe_maint_proc(u32 sec)
{
    char owner[sizeof(cen_var.maint_owner_str)] = {};
    {
        sys_guard g(&cen_var.maint_mutex);
        if (!cen_var.maint_sec) return;
        cen_var.maint_sec = cen_var.maint_sec > sec ? cen_var.maint_sec - sec : 0;
        if (cen_var.maint_sec || !cen_var.maint_owner_str[0]) return;
        memcpy(owner, cen_var.maint_owner_str, sizeof(owner));
    }
    // the session ends here whatever its kind; a terminal session's client is closed as well
    if (!maint_set(0, owner, "", 0, 1)) return;           // a request reloaded it meanwhile
    my_printf("[MNT ] app_cen_exe_maint_proc: session %s timed out\n", owner);
    if (maint_kind(owner) == MAINT_USER) cen_channel->com_client_disconnect(owner);
}

// ---- walk test ----

static u32 sub_in(const app_db_dev_rec_t &d, std::initializer_list<const char *> subs)
{
    for (const char *s : subs)
        if (strcmp(d.subcategory_str, s) == 0) return 1;
    return 0;
}

// Test mode 1: detectors, inputs and keypads.
static u32 test_walk_tst(const app_db_dev_rec_t &d)
{
    const u32 ord = d.ord;
    if (sub_in(d, {"ALA034", "ALA043", "ALA044"}) || app_info_dev_tagreader_tst(&d) || app_info_dev_concrf_tst(&d))
        return 1;
    if (app_info_dev_wire_tst(&d)) {
        if (ord == 0) return 1;
        if ((ord >= 1 && ord <= 8) || (ord >= 12 && ord <= 19)) return d.par.wire.cfg_wire_in_mode != 6;
        if (ord == 11) return d.par.wire.wire_key_mode != 0;
        return 0;
    }
    if (ord == 0)
        return sub_in(d, {"ALA001", "ALA009", "ALA010", "ALA011", "ALA012", "ALA013", "ALA014", "ALA015", "ALA016",
                          "ALA021", "ALA022", "ALA023", "ALA024", "ALA025", "ALA027", "ALA030", "ALA031", "ALA032",
                          "ALA033", "ALA035", "ALA036", "ALA039", "ALA041"}) ||
               app_info_dev_repeater_tst(&d);
    if (sub_in(d, {"ALA009", "ALA021", "ALA024"})) return d.par.sen.phy_mode != 0;
    if (sub_in(d, {"ALA012"})) return d.par.sen.alarm_mode != 0;
    if (sub_in(d, {"ALA036"})) return ord <= 2 && d.par.sen.child_valid != 0;
    if (sub_in(d, {"ALA039", "ALA041"})) return ord <= 6 && d.par.sen.child_valid != 0;
    return 0;
}

// Whether the device has a row in test mode m (1 to 6).
static u32 test_mode_tst(u32 m, const app_db_dev_rec_t &d)
{
    switch (m) {
    case 1: return test_walk_tst(d);
    case 2:
        if (d.ord != 0) return 0;
        if (app_info_dev_gsm_tst(&d) || app_info_dev_pstn_tst(&d)) return 1;
        return app_info_dev_wifi_tst(&d) && (d.par.wifi.wifi_mode == 2 || d.par.wifi.wifi_mode == 5);
    case 3: return (d.ord == 0 && sub_in(d, {"ALA015", "ALA016"})) || sub_in(d, {"ALA034"});
    case 4: return d.ord == 0 && sub_in(d, {"ALA017", "ALA022", "ALA023"});
    case 5: return d.ord == 0 && app_info_dev_relay_tst(&d);
    case 6: return app_info_dev_wire_relay_tst(&d) && d.par.wire.wire_out_mode != 0;
    default: return 0;
    }
}

u32 app_cen_exe_test_init(void)
{
    mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
    app_db_exe_test_flush();
    std::vector<app_db_dev_rec_t> devs;
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, "category_str = 'ALARM' AND del_flg = 0", "id ASC", 0, 0, &q)) {
        svc_db_qres_free(&q);
        my_printf("[MNT ] app_cen_exe_test_init: devices not read\n");
        return 0;
    }
    app_db_dev_rec_t d;
    while (app_db_dev_rec_fetch(&d, &q)) devs.push_back(d);
    svc_db_qres_free(&q);
    static const u32 modes[] = {1, 3, 5, 6, 2, 4};
    for (const auto &dev : devs)
        for (u32 m : modes) {
            if (!test_mode_tst(m, dev)) continue;
            app_db_exe_test_rec_t r = {};
            r.mode = m;
            r.dev_id = dev.id;
            if (!app_db_exe_test_rec_insert(&r)) my_printf("[MNT ] app_cen_exe_test_init: row of %u not written\n", dev.id);
        }
    return 1;
}

void app_cen_exe_test_ena(u32 ena_flg, u32 mode)
{
    if (mode == 7) return;
    char sql[96];
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_test SET ena_flg = %u WHERE mode = %u", ena_flg, mode);
    if (!svc_db_ram_exec(sql, nullptr)) my_printf("[MNT ] app_cen_exe_test_ena: mode %u not switched\n", mode);
    if (mode != 2 && mode != 6) mod_send(MOD_CEN, MOD_EVE_CEN_RF_LOG, &ena_flg);
    if (!ena_flg || mode == 1) {
        const mod_repeater_test_t rep = {{static_cast<u8>(ena_flg ? 1 : 0), static_cast<u8>(ena_flg && cen_imq_tst() ? 1 : 0)}, {}};
        if (!mod_send(MOD_REPEATER, MOD_EVE_REPEATER_TEST, &rep)) my_printf("[MNT ] app_cen_exe_test_ena: repeater test not sent\n");
    }
}

static void test_result_ind(u32 dev_id, u32 kind, u32 eve_id)
{
    u32 pay[3] = {dev_id, kind, eve_id};
    cen_term_ind(TERM_IND_TEST_RESULT, nullptr, pay, sizeof(pay));
}

void app_cen_exe_test_act(const mod_cen_dev_act_t *act, u32 signal_flg)
{
    const app_db_dev_rec_t &d = act->dev;
    if (app_info_dev_gsm_tst(&d) || app_info_dev_wifi_tst(&d) || app_info_dev_pstn_tst(&d)) {
        test_result_ind(d.id, act->on_flg ? 0 : 1, 100);
        return;
    }
    if (!act->on_flg) return;
    const u32 k = act->eve_msk;
    std::string sql = "UPDATE tbl_exe_test SET spv_flg = 1, ts = " + std::to_string(cen_now());
    if (k & VDEV_BAT_BIT) sql += ", bat_flg = 1";
    if (k & VDEV_ALARM_TYPE_MSK) sql += ", ala_flg = 1";
    if (k & VDEV_TAMPER_MSK) sql += ", tam_flg = 1";
    if (act->rf_word >= 1 && act->rf_word <= 63 && act->signal <= 3) sql += ", rf_flg = 1";
    sql += " WHERE (ena_flg = 1 AND dev_id = " + std::to_string(d.id) + ")";
    if (!svc_db_ram_exec(sql.c_str(), nullptr)) my_printf("[MNT ] app_cen_exe_test_act: result of %u not written\n", d.id);
    if (!signal_flg) return;
    static const struct { u32 bit, eve_id; } kinds[] = {
        {VDEV_TAMPER_C_BIT, 22}, {VDEV_TAMPER_BIT, 19}, {VDEV_BAT_BIT, 14}, {VDEV_TAMPER_A_BIT, 2},
        {VDEV_TAMPER_B_BIT, 18}, {VDEV_ALARM_BIT, 1}, {VDEV_ANTIMASK_BIT, 16}, {VDEV_SHOCK_BIT, 30},
        {VDEV_PANIC_BIT, 46}, {VDEV_RAPINA_BIT, 47}, {VDEV_TECNO_BIT, 3}, {VDEV_MEDIC_BIT, 45},
    };
    for (const auto &e : kinds) {
        if (!(k & e.bit)) continue;
        test_result_ind(d.id, 2, e.eve_id);
        if (cen_var.test_mode == 1) {
            const u16 msg = CEN_TEST_VOX_MSG;
            cen_channel->vox_local_play(1, &msg, 1, 0);
        }
        return;
    }
}

u32 app_cen_exe_test_meter(u32 n, const u16 *levels)
{
    if (!cen_var.test_flg) return 0;
    // the count byte and as many levels as the indication's payload holds
    constexpr u32 max_n = (MOD_TERM_IND_PAY_SIZE - 1) / 2;
    u8 pay[1 + 2 * max_n] = {};
    if (n > max_n) n = max_n;
    pay[0] = static_cast<u8>(n);
    if (levels && n) memcpy(pay + 1, levels, 2 * n);
    cen_term_ind(TERM_IND_TEST_METER, nullptr, pay, 1 + 2 * n);
    return cen_var.test_flg;
}
