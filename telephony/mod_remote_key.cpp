// mod_remote_key.cpp: the keys of the voice menu. A symbol is beeped and added to the entry; "#"
// ends an entry: in LOGIN the symbols before it are a user code for MOD_LOGIN, in CMD they name a
// command ("#" stop the alarm, "0#" speak the arm state, "0*0#" disarm, "0*1#" arm, "0*2#" arm
// partially); "*" alone in CMD switches listening in. A wrong code counts against the calling
// number only (withheld numbers and the landline share their line's key). MOD_REMOTE's thread.
#include <cstdio>
#include <cstring>
#include <memory>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "telephony/mod_remote.h"
#include "telephony/svc_aud.h"
#include "telephony/telephony.h"

int (*remote_login_fn)(mod_login_req_t *req, mod_login_res_t *res) = mod_login_req_cfm;

// The wrong-code source of the call: the caller's number (incoming) or the called user's
// (a notification call); a call without a number (withheld, the landline) shares its line's key.
void remote_login_src_get(char *dst, size_t size)
{
    const char *num = remote_var.tel_str;
    size_t n = strnlen(num, sizeof(remote_var.tel_str) - 1);
    if (!n && remote_var.vox_mode_out_flg) {
        num = remote_var.user_rec.telnum_str;
        n = strnlen(num, sizeof(remote_var.user_rec.telnum_str));
    }
    if (n) snprintf(dst, size, "TEL %.*s", static_cast<int>(n), num);
    else snprintf(dst, size, "TEL WITHHELD %s", remote_var.tel_dev == REMOTE_TEL_GSM ? "GSM" : "PSTN");
}

namespace {
constexpr u16 REMOTE_AMB_MSK = 672, REMOTE_VV_MSK_V1 = 932;

u8 remote_src(void) { return remote_var.tel_dev == REMOTE_TEL_GSM ? CEN_SRC_GSM_VOX : CEN_SRC_PSTN_VOX; }

// "*" in CMD: the speaker-and-microphone route (board variant 1 on the modem line), else the
// microphone of the room, on or off.
void remote_listen_toggle(void)
{
    const u32 gsm = remote_var.tel_dev == REMOTE_TEL_GSM;
    if (sys.aud_variant == 1 && gsm) {
        const u32 on = !remote_var.vv_ena_flg;
        if (!remote_aud_ops->swi(AUDO_USER_REMOTE_VV, REMOTE_VV_MSK_V1, on)) return;
        const u8 kind = __atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE);
        {
            sys_guard g(SYS_MUTEX_REMOTE);
            remote_var.vv_ena_flg = on;
        }
        remote_aud_ops->vol(AUDO_VOL_LINE, on ? (kind == GSM_HW_V3 || kind == GSM_HW_V4 ? 120 : 114) : 0);
        return;
    }
    const u32 on = !remote_var.ambient_monitor_ena_flg;
    if (!remote_aud_ops->swi(AUDO_USER_REMOTE_AMB, REMOTE_AMB_MSK, on)) return;
    {
        sys_guard g(SYS_MUTEX_REMOTE);
        remote_var.ambient_monitor_ena_flg = on;
    }
    remote_aud_ops->vol(AUDO_VOL_LINE, on ? (gsm ? 114 : 127) : 0);
}

// "0*0#", "0*1#", "0*2#": the request for the user's areas among the existing ones.
void remote_ins_dis(u32 eve_id, u32 area_msk)
{
    auto r = std::make_unique<mod_cen_ins_dis_req_t>();
    r->area_msk = area_msk & app_cen_exe_area_capability_get();
    r->src = remote_src();
    remote_line_dev_get(&r->dev);
    r->u.user = remote_var.user_rec;
    if (!mod_send(MOD_CEN, eve_id, r.get())) {
        my_printf("[RMT ] remote_ins_dis: request %u not sent\n", eve_id);
        return;
    }
    my_printf("[RMT ] remote_ins_dis: request %u, areas %08X, origin %u, user %u\n", eve_id, r->area_msk,
              static_cast<unsigned>(r->src), r->u.user.id);
}

// "#" alone in CMD: the notifications of the user's areas dropped and their calls ended.
void remote_alarm_stop(void)
{
    cen_flush_rec_t f = {};
    f.abort_msk = remote_var.user_rec.area_dis_msk & app_cen_exe_area_capability_get();
    f.email_flg = f.sms_flg = f.vox_flg = f.pstn_flg = f.gsm_flg = 1;
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_FLUSH, &f)) my_printf("[RMT ] remote_alarm_stop: flush not sent\n");
    remote_end(REMOTE_RES_ALARM_STOP);
}

void remote_state_play(void)
{
    struct {
        u8 src;
        u8 pad[3];
        app_db_dev_rec_t dev;
    } p = {};
    p.src = remote_src();
    remote_line_dev_get(&p.dev);
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_VOX_ST_PLAY, &p)) my_printf("[RMT ] remote_state_play: request not sent\n");
}

void remote_cmd(const char *entry)
{
    if (!strcmp(entry, "#")) remote_alarm_stop();
    else if (!strcmp(entry, "0#")) {
        remote_state_play();
        remote_step_set(0);
    } else if (!strcmp(entry, "0*0#")) {
        remote_ins_dis(MOD_EVE_CEN_DIS_REQ, remote_var.user_rec.area_dis_msk);
        remote_step_set(0);
    } else if (!strcmp(entry, "0*1#")) {
        remote_ins_dis(MOD_EVE_CEN_INS_REQ, remote_var.user_rec.area_ins_msk);
        remote_step_set(0);
    } else if (!strcmp(entry, "0*2#")) {
        remote_ins_dis(MOD_EVE_CEN_INS_REQ, remote_var.user_rec.area_grp_msk);
        remote_step_set(0);
    } else {
        remote_step_set(1);                 // no such command: a new entry
    }
}

// The n symbols before "#" as a code. More than the six digits of a code reach MOD_LOGIN as seven
// characters, which no code matches: the try counts against the lock-out like any wrong code.
void remote_login_req(const char *code, size_t n)
{
    if (n == 0) {
        remote_end(REMOTE_RES_NONE);        // "#" alone: no code, the menu is over
        return;
    }
    mod_login_req_t q = {};
    q.kind = MOD_LOGIN_KIND_REMOTE;
    memcpy(q.code_str, code, n < sizeof(q.code_str) ? n : sizeof(q.code_str));
    q.role_filter_flg = 1;
    q.list_kind = 1;
    memcpy(q.role_names, "USER\0POWERUSER", 15);
    q.name_cnt = 2;
    remote_login_src_get(q.src_str, sizeof(q.src_str));
    mod_login_res_t res = {};
    remote_login_fn(&q, &res);
    memset(q.code_str, 0, sizeof(q.code_str));
    memset(res.user.code_str, 0, sizeof(res.user.code_str));
    remote_step_set(5);
    if (!mod_send(MOD_REMOTE, MOD_EVE_REMOTE_PUT_LOGIN_ANSW, &res)) {
        my_printf("[RMT ] remote_login_req: answer not posted\n");
        remote_end(REMOTE_RES_NONE);
    }
}
}   // namespace

void remote_key_proc(void)
{
    if (remote_var.vox_mode_out_flg) {
        sys_guard g(SYS_MUTEX_REMOTE);
        remote_var.res = REMOTE_RES_ACK;    // any key confirms a notification call
    }
    remote_dtmf_detect(0);
    remote_prompt(&REMOTE_MSG_BEEP, 1, 1);
    const char c = util_dtmf_to_asc(remote_var.dtmf_code);
    if (!c) {
        remote_step_set(2);                 // a code that is no key: wait for the next one
        return;
    }
    const size_t len = strlen(remote_var.dtmf_buf);
    const bool full = len >= REMOTE_DTMF_MAX;
    if (!full) remote_var.dtmf_buf[len] = c;     // a ninth symbol is dropped
    if (!strcmp(remote_var.dtmf_buf, "*")) {
        if (remote_var.st == REMOTE_ST_CMD && !remote_var.test_flg) remote_listen_toggle();
        remote_step_set(0);
    } else if (c != '#') {
        remote_step_set(2);                 // the entry goes on
    } else if (remote_var.st == REMOTE_ST_LOGIN) {
        remote_login_req(remote_var.dtmf_buf, len);   // the symbols before "#"
    } else if (!full) {
        remote_cmd(remote_var.dtmf_buf);
    } else {
        remote_step_set(1);                 // eight symbols and a "#": no command
    }
}

void remote_login_answ(const mod_login_res_t *res)
{
    switch (res->result) {
    case MOD_LOGIN_RES_ACCEPTED: {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        u.id = res->user.id;
        app_db_user_load(&u);
        {
            sys_guard g(SYS_MUTEX_REMOTE);
            remote_var.user_rec = u;
        }
        remote_prompt(&REMOTE_MSG_CODE_OK, 1, 1);
        if (!remote_var.vox_mode_out_flg) {
            app_db_dev_rec_t dev = {};
            remote_line_dev_get(&dev);
            app_db_log_save(LOG_EVE_REMOTE, dev.id, u.id, LOG_RES_OK, nullptr, nullptr);
        }
        remote_st_set(REMOTE_ST_CMD, 0);
        break;
    }
    case MOD_LOGIN_RES_REFUSED: case MOD_LOGIN_RES_REFUSED_TSLOT:
        remote_prompt(&REMOTE_MSG_CODE_KO, 1, 1);
        remote_step_set(1);
        break;
    default:
        remote_end(REMOTE_RES_NONE);        // locked out, or pending: the menu is over
        break;
    }
}
