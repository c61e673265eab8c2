// app_vox.cpp: the voice-call notification builder: one tbl_exe_vox row per subscribed user with
// the bearer and the tries per bearer, test and credit-request calls, and the call lines of the
// event log.
#include <cstdio>
#include <vector>
#include "engine/engine.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "telephony/app_notify.h"
#include "telephony/notify_int.h"
#include "telephony/telephony.h"

namespace {
// Calls are queued here, not placed: the send functions fill a zeroed app_db_exe_vox_rec_t and
// hand it to app_db_exe_vox_put. For event calls, a snapshot of the landline and modem state
// settles which bearers are usable, the preferred one is picked from it, and every subscribed user
// gets a row built from that same snapshot. Test and credit calls skip the choice, their bearer
// being given or fixed. The log writers at the end share one mapping from call outcome to log
// result.
constexpr u32 VOX_LIVE_CNT = 3;

// Trouble only ranks a bearer and does not exclude it: vox_bearer_pick still returns a troubled
// bearer when it is the only usable one.
struct vox_bearer_t {
    u32 pstn_ok, pstn_trouble;          // landline usable, its device in trouble
    u32 gsm_ok, gsm_trouble;            // modem usable for calls, its device in trouble
};

u32 vox_pstn_usable(void)
{
    // Both flags must be set; either one at zero makes the landline unusable.
    return __atomic_load_n(&sys.pstn_usable_flg, __ATOMIC_ACQUIRE) &&
           __atomic_load_n(&sys.pstn_line_st, __ATOMIC_ACQUIRE);
}

vox_bearer_t vox_bearer_get(void)
{
    vox_bearer_t b = {};
    app_db_dev_rec_t d;
    if (vox_pstn_usable()) {
        b.pstn_ok = 1;
        if (app_db_dev_unique_info_get(&d, "ALARM", "ALA005")) b.pstn_trouble = app_cen_exe_vdev_eve_anom_check(d.id) != 0;
    }
    if (__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE)) {
        b.gsm_ok = 1;
        if (app_db_dev_unique_info_get(&d, "ALARM", "ALA004")) {
            b.gsm_trouble = app_cen_exe_vdev_eve_anom_check(d.id) != 0;
            // On this hardware a modem reserved for data and SMS carries no calls. Its trouble
            // flag may stay set, which is harmless because the pick reads it only when gsm_ok is
            // 1.
            if (d.par.gsm.data_sms_only_flg && sys.gsm_hw_type == GSM_HW_V4) b.gsm_ok = 0;
        }
    } else if (__atomic_load_n(&sys.mod_gsm_coming_flg, __ATOMIC_ACQUIRE)) {
        b.gsm_ok = b.gsm_trouble = 1;           // in its first bring-up: after the landline
    }
    return b;
}

// The bearer of the first attempt; 0 when none is usable.
u32 vox_bearer_pick(const vox_bearer_t &b, u32 gsm_priority_flg)
{
    if (b.pstn_ok && b.gsm_ok) {
        // Only the preferred bearer's trouble is looked at, so with both in trouble the other one
        // is taken. For example, a modem still coming up has gsm_ok = gsm_trouble = 1, and a
        // healthy landline wins under either priority.
        if (gsm_priority_flg) return b.gsm_trouble ? APP_DB_EXE_DEV_PSTN : APP_DB_EXE_DEV_GSM;
        return b.pstn_trouble ? APP_DB_EXE_DEV_GSM : APP_DB_EXE_DEV_PSTN;
    }
    if (b.gsm_ok) return APP_DB_EXE_DEV_GSM;
    return b.pstn_ok ? static_cast<u32>(APP_DB_EXE_DEV_PSTN) : 0u;
}

// A failed put is only logged, so one user's failure does not stop the rows of the users after it.
void vox_put(app_db_exe_vox_rec_t *r, const char *fn)
{
    if (!app_db_exe_vox_put(r)) my_printf("[VOX ] %s: call of kind %u to user %u not queued\n", fn, r->num, r->user_id);
}
}   // namespace

void app_vox_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                      u32 silent_flg)
{
    if (app_notify_ppp_run_tst()) delay_sec += APP_SMS_PPP_DELAY_SEC;
    const vox_bearer_t b = vox_bearer_get();
    // A periodic call needs the landline, even when the modem is usable; other kinds need either
    // bearer.
    if (kind == SMS_PERIODIC ? !b.pstn_ok : !b.pstn_ok && !b.gsm_ok) {
        my_printf("[VOX ] app_vox_def_send: no voice bearer, kind %u areas %08X not called (silent %u)\n", kind,
                  area_msk, silent_flg);
        return;
    }
    std::vector<app_db_user_rec_t> users;
    if (notify_users_get("vox_msk", app_sms_kind_bit(kind), area_msk, 1, &users) < 0) {
        my_printf("[VOX ] app_vox_def_send: users of kind %u not read\n", kind);
        return;
    }
    if (users.empty()) return;
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) {
        my_printf("[VOX ] app_vox_def_send: settings not read, kind %u not queued\n", kind);
        return;
    }
    // Computed once, so all users of this notification share the same due time.
    const u32 due = svc_db_clock_get() + delay_sec;
    for (const app_db_user_rec_t &u : users) {
        app_db_exe_vox_rec_t r = {};
        snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", u.telnum_str);
        r.silent_flg = silent_flg;
        r.dev_id = dev ? dev->id : 0;
        r.user_id = u.id;
        r.type = SMS_TYPE_EVENT;
        r.num = kind;
        r.ts = due;
        r.abort_msk = abort_msk;
        r.area_msk = area_msk;
        // Periodic calls get a single landline try; gsm_live_cnt stays 0 from the initialiser.
        if (kind == SMS_PERIODIC) {
            r.dev = APP_DB_EXE_DEV_PSTN;
            r.pstn_live_cnt = 1;
        } else {
            r.dev = vox_bearer_pick(b, set.gsm_priority_flg);
            // Tries are set for both bearers, not just the picked one: with both usable the row
            // carries 3 and 3, with the landline alone 0 and 3.
            r.gsm_live_cnt = b.gsm_ok ? VOX_LIVE_CNT : 0;
            r.pstn_live_cnt = b.pstn_ok ? VOX_LIVE_CNT : 0;
        }
        vox_put(&r, "app_vox_def_send");
    }
}

int app_vox_def_tst(u32 kind, u32 area_msk)
{
    if (!vox_pstn_usable() && !__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE) &&
        !__atomic_load_n(&sys.mod_gsm_coming_flg, __ATOMIC_ACQUIRE))
        return 0;
    // A failed user read is negative and so counts as nobody to call.
    return notify_users_get("vox_msk", app_sms_kind_bit(kind), area_msk, 0, nullptr) > 0;
}

void app_vox_test_send(u32 kind, const char *telnum, u32 area_msk, u32 bearer)
{
    // Only the modem is checked beforehand; a landline test is queued whatever the line's state.
    if (bearer == APP_DB_EXE_DEV_GSM && !__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE)) return;
    app_db_exe_vox_rec_t r = {};
    snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", telnum ? telnum : "");
    r.dev = bearer;
    if (bearer == APP_DB_EXE_DEV_GSM) r.gsm_live_cnt = 1;
    else r.pstn_live_cnt = 1;
    r.type = SMS_TYPE_TEST;
    r.num = kind;
    r.ts = svc_db_clock_get();
    r.abort_msk = area_msk;
    r.area_msk = area_msk;
    svc_db_qres_t q = nullptr;
    app_db_user_rec_t u;
    // The call is booked on the lowest-id undeleted user with role 1; user_id stays 0 if there is
    // none.
    if (app_db_user_rec_select(0, "role = 1 AND del_flg = 0", "id ASC", 0, 1, &q) && app_db_user_rec_fetch(&u, &q))
        r.user_id = u.id;
    svc_db_qres_free(&q);
    vox_put(&r, "app_vox_test_send");
}

// Returns 0 without a present modem, otherwise the queue's own result; a failed put is left to the
// caller to report.
u32 app_vox_cre_send(const char *telnum, u32 area_msk)
{
    if (!__atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE)) return 0;
    app_db_exe_vox_rec_t r = {};
    snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", telnum ? telnum : "");
    r.dev = APP_DB_EXE_DEV_GSM;
    r.type = SMS_TYPE_REQ;
    r.gsm_live_cnt = 1;
    r.ts = svc_db_clock_get();
    r.abort_msk = area_msk;
    r.area_msk = area_msk;
    return app_db_exe_vox_put(&r);
}

namespace {
// The log result of a call's outcome; -1 writes nothing.
int vox_log_res(u32 outcome, u32 out_flg)
{
    // 0 is a real result here, an incoming call with outcome 1, which is why "write nothing" has
    // to be -1.
    if (outcome == 1) return out_flg ? 5 : 0;
    if (outcome == 2) return out_flg ? 4 : 2;
    if (outcome >= 3 && outcome <= 6) return LOG_RES_KO;
    if (outcome == 7) return 3;
    return -1;
}
void vox_log_write(u32 eve, u32 outcome, u32 out_flg, u32 user_id, const char *text)
{
    const int res = vox_log_res(outcome, out_flg);
    if (res >= 0) app_db_log_save(eve, 0, user_id, static_cast<u32>(res), text, nullptr);
}
}   // namespace

// Only modem_flg 1 selects the modem's event; any other value is logged as a landline call.
void app_vox_out_log_write(u32 outcome, u32 modem_flg, u32 user_id, const char *text)
{
    vox_log_write(modem_flg == 1 ? LOG_EVE_VOX_OUT_GSM : LOG_EVE_VOX_OUT_PSTN, outcome, 1, user_id, text);
}

// The direction changes the result too: outcome 2 is logged as 2 here but as 4 for an outgoing
// call.
void app_vox_in_log_write(u32 outcome, u32 modem_flg, u32 user_id, const char *text)
{
    vox_log_write(modem_flg == 1 ? LOG_EVE_VOX_IN_GSM : LOG_EVE_VOX_IN_PSTN, outcome, 0, user_id, text);
}
