// mod_gsm_call_in.cpp: MOD_GSM's incoming call: the caller's number read, the call answered and
// handed to the voice menu (MOD_REMOTE) until the menu, the caller or an abort ends it. MOD_GSM's
// thread, inside a ring item, under the telephone-line and GSM activity locks.
#include <cstdio>
#include <cstring>
#include "engine/engine.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "telephony/app_notify.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_remote.h"
#include "telephony/svc_gsm.h"

namespace {
inline constexpr u32 GSM_REMOTE_WAIT_MS = 10000;    // the menu's result after a stop

u32 in_aborted(void) { return gsm_aborted_tst(gsm_var.vox_in_run_msk, gsm_var.vox_in_abort_msk); }

// Steps a modem operation until it ends or the call is aborted (the driver is left to the
// hang-up); its result, SVC_GSM_RES_ERR when aborted.
u32 in_run(u32 (*step)(void))
{
    for (;;) {
        if (in_aborted()) return SVC_GSM_RES_ERR;
        u32 r = step();
        if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT) return r;
        svc_gsm_sleep_ms(1);
    }
}

// The menu's result after a stop: 1 or 2 as it gives them, else 3 (none in time as well).
u32 remote_res_get_wait(void)
{
    u8 res = 0;
    u32 uid = 0;
    for (u32 ms = 0; ms < GSM_REMOTE_WAIT_MS; ms++) {
        if (mod_remote_res_get(&res, &uid)) return res == 1 || res == 2 ? res : 3;
        svc_gsm_sleep_ms(1);
    }
    my_printf("[GSM ] remote_res_get_wait: no result from the voice menu\n");
    return 3;
}

// The caller's user, who may skip the code as a direct user. A withheld number is nobody.
u32 caller_user_id(const char *num)
{
    app_db_user_rec_t u = {};
    if (!num[0] || !app_db_cli_to_user_id_eva(num, &u)) return 0;
    return u.id;
}

// The answered call with its menu, until the caller, the menu or an abort ends it.
void in_call_menu(const char *num)
{
    app_monitor_set("@ALERT_TEL_ANSW_ID", nullptr, nullptr);
    mod_remote_start_t s = {};
    s.tel_dev = REMOTE_TEL_GSM;
    s.user_id = caller_user_id(num);
    snprintf(s.tel_str, sizeof(s.tel_str), "%s", num);     // whom the wrong codes count against
    if (!mod_send(MOD_REMOTE, MOD_EVE_REMOTE_START, &s)) {
        my_printf("[GSM ] in_call_menu: voice menu not started\n");
        return;
    }
    for (;;) {
        u8 res = 0;
        u32 uid = 0;
        if (mod_remote_res_get(&res, &uid)) return;             // the menu is over: so is the call
        if (svc_gsm_phone() != SVC_GSM_RES_RUN || in_aborted()) {
            mod_send(MOD_REMOTE, MOD_EVE_REMOTE_STOP, nullptr);
            remote_res_get_wait();
            return;
        }
        svc_gsm_sleep_ms(1);
    }
}

// The incoming call: the caller's number, the answer, the menu, the hang-up.
// The end of an incoming call that every way out runs, a modem pause left by an exception too:
// the menu is ended, so that it never outlives the call.
struct in_call_end_t {
    ~in_call_end_t()
    {
        gsm_var.vox_in_run_msk = 0;
        mod_send(MOD_REMOTE, MOD_EVE_REMOTE_END, nullptr);
    }
};

void in_call(void)
{
    in_call_end_t end;
    app_monitor_set("@ALERT_TEL_CONNECT_ID", nullptr, nullptr);
    gsm_var.vox_in_run_msk = app_cen_exe_area_capability_get();
    gsm_var.vox_in_abort_msk = 0;
    char num[SVC_GSM_SMS_NUM_MAX + 1] = "";
    u32 len = 0;
    u32 ok_flg = 1;
    if (svc_gsm_state_get() != SVC_GSM_ST_IDLE) gsm_status(&ok_flg);    // a bring-up just over
    if (ok_flg && in_run(svc_gsm_ring) == SVC_GSM_RES_OK && svc_gsm_cli_get(num, SVC_GSM_SMS_NUM_MAX, &len)) {
        num[len] = 0;
        app_vox_in_log_write(1, 1, 0, num);
        if (gsm_off_hook(1, 0, 1) && in_run(svc_gsm_ring_answ) == SVC_GSM_RES_OK) in_call_menu(num);
    }
    app_monitor_set("@ALERT_TEL_DISCONNECT_ID", nullptr, nullptr);
    gsm_run(svc_gsm_hang_up);
    gsm_off_hook(0, 0, 1);
}
}   // namespace

void gsm_call_in(void) { in_call(); }
