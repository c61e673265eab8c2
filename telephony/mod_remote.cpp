// mod_remote.cpp: MOD_REMOTE, the voice menu of an answered call on the modem or the landline. An
// outgoing notification call plays the event's message twice and is confirmed by any key; an
// incoming call is greeted. Every command then needs a user code (judged by MOD_LOGIN), except for
// a direct user calling from their own number on the modem line. The call modules start the menu,
// stop it when the call ends and take its result (mod_remote_res_get).
//   MOD_EVE_INSTALL                clear remote_var
//   MOD_EVE_START                  bind timer 12
//   MOD_EVE_REMOTE_START           {mod_remote_start_t} a menu for an answered call (only when idle)
//   MOD_EVE_REMOTE_STOP            the call ended: routes off, result ready (END)
//   MOD_EVE_REMOTE_END             the same, result discarded (IDLE)
//   MOD_EVE_REMOTE_PUT_LOGIN_ANSW  {mod_login_res_t} the verdict on a typed code
//   MOD_EVE_PSC_IND_ITEM           {mod_psc_ind_t} item 15: one DTMF symbol
//   MOD_EVE_SYSTEM_TIMER           {mod_timer_par_t} timer 12: one step of the menu (50 ms)
#include "telephony/mod_remote.h"
#include <unistd.h>
#include <cstring>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/svc_aud.h"
#include "telephony/telephony.h"

remote_var_t remote_var;

namespace {
int remote_aud_busy(void)
{
    u32 st = AUD_ST_NOT_READY;
    svc_aud_st_get(&st, nullptr, nullptr, nullptr);
    return st == AUD_ST_PLAYING;
}
}   // namespace
const remote_aud_ops_t remote_aud_ops_def = {app_vox_tel_play, remote_aud_busy, svc_audo_swi_set, svc_audo_vol_set};
const remote_aud_ops_t *remote_aud_ops = &remote_aud_ops_def;

namespace {
// The event message of each notification kind (0 none).
constexpr u16 remote_eve_msg_tbl[20] = {20001, 20002, 20003, 20005, 20006, 20007, 20008, 20011, 20020, 20010,
                                        20012, 20013, 20014, 20015, 20016, 20021, 20022, 20023, 20024, 20027};
constexpr u16 REMOTE_TEL_PLAY_MSK = 96;
constexpr u16 REMOTE_AMB_MSK = 672, REMOTE_VV_MSK_V1 = 932, REMOTE_VV_MSK = 694;

u32 remote_msg_present(u32 num) { return num && app_info_aud_present_tst(num, nullptr); }

// The prompt level on the modem line by the GSM device's message volume setting.
u32 remote_gsm_prompt_level(void)
{
    app_db_dev_rec_t d;
    const u32 vol = app_db_dev_unique_info_get(&d, "ALARM", "ALA004") ? d.par.gsm.gsm_vol_msg : 0;
    if (__atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE) == GSM_HW_V4)
        return vol == 1 ? 75 : vol == 2 ? 80 : vol == 4 ? 95 : 85;
    return vol == 1 ? 90 : vol == 2 ? 100 : vol == 4 ? 120 : 110;
}

// Every route of the menu off and the line level 0: after this no sound of the room reaches the
// line. The audio service switches routes only while idle: a playback still running (a prompt, the
// engine's arm state) is stopped and waited for first.
// Never called under the remote lock: the audio worker takes it under the audio lock.
void remote_routes_off(void)
{
    if (remote_aud_ops->busy()) remote_aud_ops->play(0, nullptr, 0);     // waits up to 2 s for the end
    const u16 vv = sys.aud_variant == 1 ? REMOTE_VV_MSK_V1 : REMOTE_VV_MSK;
    int ok = remote_aud_ops->swi(AUDO_USER_TEL_PLAY, REMOTE_TEL_PLAY_MSK, 0);
    ok &= remote_aud_ops->swi(AUDO_USER_REMOTE_AMB, REMOTE_AMB_MSK, 0);
    ok &= remote_aud_ops->swi(AUDO_USER_REMOTE_VV, vv, 0);
    {
        sys_guard g(SYS_MUTEX_REMOTE);
        remote_var.ambient_monitor_ena_flg = 0;
        remote_var.vv_ena_flg = 0;
    }
    remote_aud_ops->vol(AUDO_VOL_LINE, 0);
    if (!ok) my_printf("[RMT ] remote_routes_off: a route did not switch off\n");
}

void remote_start(const mod_remote_start_t *s)
{
    {
        sys_guard g(SYS_MUTEX_REMOTE);
        if (remote_var.st != REMOTE_ST_IDLE) {
            my_printf("[RMT ] START st: %lu failure\n", static_cast<unsigned long>(remote_var.st));
            return;
        }
        remote_var = {};
        remote_var.tel_dev = s->tel_dev;
        remote_var.user_rec.id = s->user_id;
        remote_var.vox_mode_out_flg = s->vox_mode_out_flg ? 1 : 0;
        remote_var.kind = s->kind;
        remote_var.dev_id = s->dev_id;
        remote_var.test_flg = s->test_flg ? 1 : 0;
        memcpy(remote_var.tel_str, s->tel_str, sizeof(remote_var.tel_str) - 1);
        remote_var.play_cnt = remote_var.vox_mode_out_flg ? 2 : 1;
        remote_var.st = REMOTE_ST_PLAY;
        remote_var.step = 0;
    }
    if (app_vox_local_play_tst()) app_vox_local_play(0, nullptr, 0, 0);
    svc_hw_timing_start(SVC_HW_TIMER_REMOTE, REMOTE_TIMER_MS, 1);
}

// Events 81 (END, the result kept for the call module) and 79 (IDLE, discarded). A menu already
// over has switched its routes off; with no menu at all nothing of the audio is touched, so that
// the end of a call without a menu leaves a loudspeaker message alone.
void remote_stop(u8 st)
{
    svc_hw_timing_start(SVC_HW_TIMER_REMOTE, 0, 0);
    u32 running;
    {
        sys_guard g(SYS_MUTEX_REMOTE);
        running = remote_var.st != REMOTE_ST_IDLE && remote_var.st != REMOTE_ST_END;
    }
    if (running) remote_routes_off();
    sys_guard g(SYS_MUTEX_REMOTE);
    if (st == REMOTE_ST_IDLE) remote_var.res = REMOTE_RES_NONE;
    remote_var.st = st;
    remote_var.step = 0;
}

// PLAY step 0: one play of the event message (outgoing) or the greeting (incoming).
void remote_play_first(void)
{
    if (remote_var.play_cnt == 0) {
        remote_step_set(2);
        return;
    }
    remote_var.play_cnt--;
    u16 list[3];
    u32 n = 0;
    if (remote_var.vox_mode_out_flg) {
        const u32 msg = remote_var.kind < 20 ? remote_eve_msg_tbl[remote_var.kind] : 0;
        if (remote_msg_present(msg)) {
            list[n++] = static_cast<u16>(msg);
            if (remote_var.dev_id && remote_var.dev_id <= 0xFFFF && remote_msg_present(remote_var.dev_id))
                list[n++] = static_cast<u16>(remote_var.dev_id);
            if (remote_msg_present(REMOTE_MSG_AFTER_EVENT)) list[n++] = REMOTE_MSG_AFTER_EVENT;
        }
    } else if (remote_msg_present(REMOTE_MSG_GREETING)) {
        list[n++] = REMOTE_MSG_GREETING;
    }
    if (n) remote_prompt(list, n, 0);
    remote_var.pause_flg = 0;
    remote_step_set(1);
}

// PLAY step 1: the play over, one second of pause, then the next play.
void remote_play_pause(void)
{
    if (!remote_var.pause_flg) {
        if (remote_aud_ops->busy()) return;
        remote_play_end();
        remote_var.pause_flg = 1;
        remote_var.pause_tic = svc_tic_get();
        return;
    }
    if (svc_tic_get() - remote_var.pause_tic >= REMOTE_PAUSE_TIC) remote_step_set(0);
}

// PLAY step 3: the menu prompt over; who may give commands without a code.
void remote_play_done(void)
{
    if (remote_aud_ops->busy()) return;
    remote_play_end();
    app_db_user_rec_t u = {};
    u.id = remote_var.user_rec.id;
    const u32 loaded = u.id && app_db_user_load(&u);
    // A direct user needs no code only when calling in on the modem line from their own number
    // (the call module finds the user by the caller's number; a withheld number finds none). A
    // notification call asks a code of whoever answered it.
    const u32 direct = loaded && !remote_var.vox_mode_out_flg && remote_var.tel_dev == REMOTE_TEL_GSM && u.direct_flg &&
                       u.ena_flg && !u.del_flg;
    {
        sys_guard g(SYS_MUTEX_REMOTE);
        if (loaded) remote_var.user_rec = u;
        if (!direct && !remote_var.vox_mode_out_flg) remote_var.res = REMOTE_RES_NONE;
    }
    if (direct) {
        app_db_dev_rec_t dev = {};
        remote_line_dev_get(&dev);
        app_db_log_save(LOG_EVE_REMOTE, dev.id, u.id, LOG_RES_OK, u.telnum_str, nullptr);
        sys_guard g(SYS_MUTEX_REMOTE);
        remote_var.res = REMOTE_RES_ACK;
        remote_st_set(REMOTE_ST_CMD, 0);
        return;
    }
    remote_st_set(REMOTE_ST_LOGIN, 0);
}

// LOGIN and CMD: the entry window, then the steps of one entry.
void remote_entry_step(void)
{
    if (remote_var.step > 1 && svc_tic_tst(SVC_TIC_REMOTE, REMOTE_WINDOW_TIC)) {
        my_printf("[RMT ] remote_entry_step: no entry in 60 s, menu over\n");
        if (remote_var.st == REMOTE_ST_LOGIN) remote_end(REMOTE_RES_NONE);
        else remote_end(remote_var.vox_mode_out_flg ? remote_var.res : static_cast<u32>(REMOTE_RES_ACK));
        return;
    }
    switch (remote_var.step) {
    case 0:
        svc_tic_set(SVC_TIC_REMOTE);
        remote_step_set(1);
        break;
    case 1:
        memset(remote_var.dtmf_buf, 0, sizeof(remote_var.dtmf_buf));
        remote_step_set(2);
        break;
    case 2:
        if (remote_dtmf_detect(1)) remote_step_set(3);
        break;
    case 4: remote_key_proc(); break;
    default: break;                         // 3 a symbol, 5 the code's verdict: events
    }
}

// The state, read under the lock: the call module takes an ended menu's result (END to IDLE) from
// its own thread.
u8 remote_st_get(void)
{
    sys_guard g(SYS_MUTEX_REMOTE);
    return remote_var.st;
}

void remote_tick(void)
{
    switch (remote_st_get()) {
    case REMOTE_ST_PLAY:
        switch (remote_var.step) {
        case 0: remote_play_first(); break;
        case 1: remote_play_pause(); break;
        case 2:
            remote_prompt(&REMOTE_MSG_MENU, 1, 0);
            remote_step_set(3);
            break;
        default: remote_play_done(); break;
        }
        break;
    case REMOTE_ST_LOGIN: case REMOTE_ST_CMD: remote_entry_step(); break;
    default: break;
    }
}

void remote_dtmf_ind(const mod_psc_ind_t *ind)
{
    if (ind->frame[1] != REMOTE_ITEM_DTMF || ind->frame[2] < 1) return;
    sys_guard g(SYS_MUTEX_REMOTE);
    if ((remote_var.st != REMOTE_ST_LOGIN && remote_var.st != REMOTE_ST_CMD) || remote_var.step != 3) return;
    remote_var.dtmf_code = ind->frame[3];
    remote_var.step = 4;
}
}   // namespace

void remote_st_set(u8 st, u8 step)
{
    sys_guard g(SYS_MUTEX_REMOTE);
    remote_var.st = st;
    remote_var.step = step;
}

void remote_step_set(u8 step)
{
    sys_guard g(SYS_MUTEX_REMOTE);
    remote_var.step = step;
}

void remote_end(u32 res)
{
    svc_hw_timing_start(SVC_HW_TIMER_REMOTE, 0, 0);
    remote_routes_off();                    // the call may go on: nothing of the room reaches it
    sys_guard g(SYS_MUTEX_REMOTE);
    // an outgoing call confirmed by a key stays confirmed, however the code entry ends
    if (!(remote_var.vox_mode_out_flg && remote_var.res == REMOTE_RES_ACK && res == REMOTE_RES_NONE)) remote_var.res = res;
    remote_var.st = REMOTE_ST_END;
    remote_var.step = 0;
}

int remote_psc(u8 code, const u8 *data, u32 n)
{
    u8 out[8], got = 0;
    const int ok = mod_psc_pdu_req_cfm(code, data, n, out, sizeof(out), &got);
    if (!ok) my_printf("[RMT ] remote_psc: request %u not confirmed\n", static_cast<unsigned>(code));
    return ok;
}

int remote_dtmf_detect(u32 on)
{
    const u8 d[3] = {static_cast<u8>(on ? 1 : 0), REMOTE_DTMF_FUNC_DETECT, remote_var.tel_dev};
    return remote_psc(REMOTE_PSC_DTMF, d, 3);
}

int remote_line_dev_get(app_db_dev_rec_t *dev)
{
    return app_db_dev_unique_info_get(dev, "ALARM", remote_var.tel_dev == REMOTE_TEL_GSM ? "ALA004" : "ALA005") ? 1 : 0;
}

void remote_play_end(void)
{
    remote_aud_ops->swi(AUDO_USER_TEL_PLAY, REMOTE_TEL_PLAY_MSK, 0);
    mod_remote_audo_vol_set(0);
}

int remote_prompt(const u16 *list, u32 cnt, u32 short_flg)
{
    static const u8 open = 1, shut = 0;
    remote_aud_ops->swi(AUDO_USER_TEL_PLAY, REMOTE_TEL_PLAY_MSK, 1);
    mod_remote_audo_vol_set(1);
    if (short_flg) remote_psc(REMOTE_PSC_PROMPT, &open, 1);
    const int ok = remote_aud_ops->play(1, list, cnt);
    if (!short_flg) return ok;
    for (u32 ms = 0; ok && ms < REMOTE_PROMPT_MAX_MS && remote_aud_ops->busy(); ms += 10) usleep(10000);
    remote_psc(REMOTE_PSC_PROMPT, &shut, 1);
    remote_play_end();
    return ok;
}

u32 mod_remote_res_get(u8 *result, u32 *user_id)
{
    sys_guard g(SYS_MUTEX_REMOTE);
    if (remote_var.st != REMOTE_ST_END) return 0;
    if (result) *result = static_cast<u8>(remote_var.res);
    if (user_id) *user_id = remote_var.user_rec.id;
    remote_var.st = REMOTE_ST_IDLE;
    return 1;
}

int mod_remote_busy_tst(void)
{
    sys_guard g(SYS_MUTEX_REMOTE);
    return remote_var.st != REMOTE_ST_IDLE;
}

int mod_remote_audo_vol_set(u32 on)
{
    u32 gsm, listen;
    {
        sys_guard g(SYS_MUTEX_REMOTE);
        gsm = remote_var.tel_dev == REMOTE_TEL_GSM;
        listen = remote_var.ambient_monitor_ena_flg || remote_var.vv_ena_flg;
    }
    u32 level = 0;
    if (on) level = gsm ? remote_gsm_prompt_level() : 114;
    else if (listen) level = gsm ? 114 : 127;
    remote_aud_ops->vol(AUDO_VOL_LINE, level);
    return 1;
}

int mod_remote(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        remote_var = {};
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_REMOTE, MOD_REMOTE, MOD_REMOTE, 0);
        break;
    case MOD_EVE_REMOTE_START:
        if (par) remote_start(static_cast<const mod_remote_start_t *>(par));
        break;
    case MOD_EVE_REMOTE_STOP: remote_stop(REMOTE_ST_END); break;
    case MOD_EVE_REMOTE_END: remote_stop(REMOTE_ST_IDLE); break;
    case MOD_EVE_REMOTE_PUT_LOGIN_ANSW:
        if (par && remote_st_get() == REMOTE_ST_LOGIN && remote_var.step == 5)
            remote_login_answ(static_cast<const mod_login_res_t *>(par));
        break;
    case MOD_EVE_PSC_IND_ITEM:
        if (par) remote_dtmf_ind(static_cast<const mod_psc_ind_t *>(par));
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_REMOTE) remote_tick();
        break;
    default: break;
    }
    return 1;
}
