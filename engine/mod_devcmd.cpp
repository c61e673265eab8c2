// mod_devcmd.cpp: MOD_DEVCMD, one device command at a time: a catalogue command code addressed to a
// device by its tag becomes the message its owner understands (an arm or disarm request or a device
// activity to MOD_CEN, a siren, relay or wired-output status, a modem request, an automation radio
// command, an IoT frame). The requester gets MOD_EVE_DEVCMD_DONE when the command is over; a request
// that arrives while one runs waits in devcmd_var's queue and is taken when the running one ends.
// A command to the central unit acts for a user: one the requester vouched for by id (its code or
// login judged where the request came in, DEVCMD_CODE_USER), or the code's, judged here.
//   MOD_EVE_INSTALL           clear devcmd_var
//   MOD_EVE_START             bind timer 5 (the 3000 ms guard)
//   MOD_EVE_DEVCMD_REQ        {mod_devcmd_req_t} run a command (or queue it while busy)
//   MOD_EVE_DEVCMD_END        end now; MOD_EVE_DEVCMD_DONE to the sender of this event
//   MOD_EVE_DEVCMD_CFM, _RF_TX_MSG_CFM, _BUS_TX_MSG_CFM, _IOT_TX_MSG_CFM: end the running command
//   MOD_EVE_SYSTEM_TIMER      timer 5: the guard ends a command nobody confirmed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "engine/cen_int.h"
#include "runtime/psc.h"

devcmd_var_t devcmd_var;
int (*devcmd_login_fn)(mod_login_req_t *req, mod_login_res_t *res) = mod_login_req_cfm;

inline constexpr u32 DEVCMD_GUARD_MS = 3000;
inline constexpr u32 DEVCMD_QUEUE_MAX = 64;         // waiting requests; the pipe holds fewer
inline constexpr u8 PSC_PDU_AUTOMATION = 36;
inline constexpr u8 DEVCMD_SRC_TERM = 6, DEVCMD_SRC_SCENE = 9;     // origins of the arm and disarm requests
inline constexpr u32 DEVCMD_CFM_MAGIC = 0x43564544;                // "DEVC": our own confirmation

// The arm and disarm request as MOD_CEN reads it (terminal and scene origins). The terminal block
// after the device record is byte for byte: u32 answer wanted @0, char[33] request id @4, char[64]
// session @37, user record @101.
struct devcmd_ins_dis_t {
    u32 flag;                       // arm: forced; disarm: duress
    u32 area_msk;
    u8 src;                         // 6 terminal, 9 scene
    u8 pad[3];
    app_db_dev_rec_t dev;           // the panel's own record
    u8 term[MOD_CEN_PAR_SIZE - 12 - 480];
};
static_assert(sizeof(devcmd_ins_dis_t) == MOD_CEN_PAR_SIZE);
inline constexpr u32 DEVCMD_TERM_REQ_OFS = 4, DEVCMD_TERM_SES_OFS = 37, DEVCMD_TERM_USER_OFS = 101;

struct devcmd_gsm_req_t {           // MOD_EVE_GSM_CRE_REQ, MOD_EVE_GSM_SIM_EXPIRE_REQ
    u32 res;
    app_db_user_rec_t user;         // zero for a terminal request
    char ses_id_str[64];
};
static_assert(sizeof(devcmd_gsm_req_t) == 256);

struct devcmd_netman_t {            // MOD_EVE_NETMAN_TCP_SERVER_ENA (160-byte parameter)
    u32 server_id, ena_flg;
    u8 rest[152];
};

struct devcmd_sir_test_t {          // MOD_EVE_SIR_TEST: the siren's id is the record's first word
    u8 sound, pad[3];
    app_db_dev_rec_t dev;
};

// How a dispatched command ends.
enum devcmd_end_t : u32 {
    DEVCMD_END_NOW,                 // at once
    DEVCMD_END_GUARD,               // by the guard timer (or a confirmation already posted)
    DEVCMD_END_RF, DEVCMD_END_BUS, DEVCMD_END_IOT,      // by a confirmation posted to ourselves
};
// Our own confirmations carry the job's number, so one left over from an ended job cannot end the
// next one.
struct devcmd_cfm_t {
    u32 magic;                      // DEVCMD_CFM_MAGIC
    u32 job;
};

static void devcmd_end(void)
{
    if (!devcmd_var.busy_flg) return;
    devcmd_var.busy_flg = 0;
    svc_hw_timing_start(SVC_HW_TIMER_DEVCMD, 0, 0);
    mod_send(devcmd_var.requester, MOD_EVE_DEVCMD_DONE, nullptr);
}

static void devcmd_self(u32 eve)
{
    devcmd_cfm_t c = {DEVCMD_CFM_MAGIC, devcmd_var.job};
    mod_send(MOD_DEVCMD, eve, &c);
}

// An on-off pulse of one of the central unit's kinds; user_id: the user the alarm is raised for
// (its event-log row names them), 0 none.
static void devcmd_act_pulse(const app_db_dev_rec_t *cen, u32 kind, u32 user_id)
{
    mod_cen_dev_act_t a = {};
    a.dev = *cen;
    a.eve_msk = kind;
    a.user_id = user_id;
    a.on_flg = 1;
    mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a);
    a.on_flg = 0;
    mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a);
}

static void devcmd_term_refused(const mod_devcmd_req_t *r, const char *cmd);

static void devcmd_ins_dis(u32 eve, u32 flag, u32 area_msk, u8 src, const app_db_dev_rec_t *cen, const mod_devcmd_req_t *r,
                           const app_db_user_rec_t *user)
{
    devcmd_ins_dis_t q = {};
    q.flag = flag;
    q.area_msk = area_msk;
    q.src = src;
    q.dev = *cen;
    u32 answ = src == DEVCMD_SRC_SCENE ? r->scene_run_id : r->answ_flg;     // a scene: its run id
    memcpy(q.term, &answ, sizeof(answ));
    memcpy(q.term + DEVCMD_TERM_REQ_OFS, r->req_id_str, sizeof(r->req_id_str) - 1);
    if (src != DEVCMD_SRC_SCENE) memcpy(q.term + DEVCMD_TERM_SES_OFS, r->ses_id_str, sizeof(r->ses_id_str) - 1);
    // a scene's user (the one who started it) goes into the event log with the arming
    if (user) memcpy(q.term + DEVCMD_TERM_USER_OFS, user, sizeof(*user));
    if (mod_send(MOD_CEN, eve, &q)) return;
    char cmd[sizeof(r->cmd_str) + 1] = {};
    memcpy(cmd, r->cmd_str, sizeof(r->cmd_str));
    my_printf("[DEVC] devcmd_ins_dis: %s not posted to the central unit\n", cmd);
    devcmd_term_refused(r, cmd);
}

static int code_is(const char *cmd, std::initializer_list<const char *> codes)
{
    for (const char *c : codes)
        if (strcmp(cmd, c) == 0) return 1;
    return 0;
}

// A terminal's arming or disarming that is not carried out: its late answer, ERROR 502 (MOD_TERM
// event 136), so that the app or web client is never left waiting. Other requesters were answered
// already.
static void devcmd_term_refused(const mod_devcmd_req_t *r, const char *cmd)
{
    // the commands whose answer a client waits for (the terminal answers the others at once)
    if (!r->answ_flg || r->scene_run_id || !code_is(cmd, {"C00101", "C00102", "C00103", "C00108"})) return;
    mod_term_apk_ins_dis_rsp_t a = {};
    memcpy(a.ses_id, r->ses_id_str, sizeof(r->ses_id_str) - 1);
    memcpy(a.req_id, r->req_id_str, sizeof(r->req_id_str) - 1);
    a.result = cen_term_answ_res(r->answ_flg, 1);
    my_printf("[DEVC] devcmd_term_refused: %s not carried out, refused to the %s\n", cmd,
              r->answ_flg == CEN_TERM_ANSW_WEB ? "web client" : "app");
    mod_send(MOD_TERM, MOD_EVE_TERM_APK_INS_DIS_RSP, &a);
}

// The user a requester vouched for (DEVCMD_CODE_USER): live and enabled; 1 found.
static u32 devcmd_user_get(const mod_devcmd_req_t *r, app_db_user_rec_t *u)
{
    char id[sizeof(r->code_str) + 1] = {};
    memcpy(id, r->code_str, sizeof(r->code_str));
    char *end = nullptr;
    const unsigned long n = strtoul(id, &end, 10);
    *u = {};
    if (!id[0] || *end || n == 0 || n > 0xFFFFFFFFul) return 0;
    u->id = static_cast<u32>(n);
    if (app_db_user_load(u) && !u->del_flg && u->ena_flg) return 1;
    my_printf("[DEVC] devcmd_user_get: user %lu not live, command refused\n", n);
    *u = {};
    return 0;
}


static devcmd_end_t devcmd_cen(const mod_devcmd_req_t *r, const char *cmd)
{
    app_db_dev_rec_t cen = {};
    app_db_dev_unique_info_get(&cen, "ALARM", "ALA001");
    u32 res = 0, duress = 0, ins = r->area_msk, dis = r->area_msk, grp = r->area_msk;
    app_db_user_rec_t user = {};
    const u32 vouched = r->code_flg & DEVCMD_CODE_USER;
    if (vouched) {
        // judged where the request came in: nothing is judged or counted again here
        res = devcmd_user_get(r, &user) ? MOD_LOGIN_RES_ACCEPTED : MOD_LOGIN_RES_REFUSED;
        duress = res == MOD_LOGIN_RES_ACCEPTED && (r->code_flg & DEVCMD_CODE_DURESS) ? 1 : 0;
    } else if (r->code_flg) {
        mod_login_req_t lq = {};
        lq.kind = MOD_LOGIN_KIND_TERM_CODE_FORCE;
        memcpy(lq.code_str, r->code_str, sizeof(lq.code_str));
        lq.code_str[sizeof(lq.code_str) - 1] = 0;
        lq.role_filter_flg = 1;
        lq.list_kind = 1;
        memcpy(lq.role_names, "USER\0POWERUSER", 15);
        lq.name_cnt = 2;
        snprintf(lq.src_str, sizeof(lq.src_str), "DEVCMD");
        mod_login_res_t lr = {};
        devcmd_login_fn(&lq, &lr);
        memset(lq.code_str, 0, sizeof(lq.code_str));
        res = lr.result;
        duress = lr.duress_flg;
        if (res == 1 || res == 5) user = lr.user;
        memset(lr.user.code_str, 0, sizeof(lr.user.code_str));
    }
    if (r->code_flg) {
        if (res == 1 || res == 5) {
            u32 m = r->area_msk ? r->area_msk : 0xFFFFFFFF;
            ins = user.area_ins_msk & m;
            dis = user.area_dis_msk & m;
            grp = user.area_grp_msk & m;
        } else {
            ins = dis = grp = 0;
        }
    }
    const app_db_user_rec_t *scene_user = vouched && res == 1 ? &user : nullptr;
    if (strcmp(cmd, "C00102") == 0 && res == 1) {
        devcmd_ins_dis(MOD_EVE_CEN_DIS_REQ, duress, dis, DEVCMD_SRC_TERM, &cen, r, &user);
        devcmd_self(MOD_EVE_RF_TX_MSG_CFM);
        if (!duress) return DEVCMD_END_GUARD;
        devcmd_act_pulse(&cen, VDEV_RAPINA_BIT, 0); // the duress code: a silent hold-up after it
        return DEVCMD_END_GUARD;
    }
    if (code_is(cmd, {"C00101", "C00103"}) && res == 1 && !duress) {
        devcmd_ins_dis(MOD_EVE_CEN_INS_REQ, 0, ins, DEVCMD_SRC_TERM, &cen, r, &user);
        return DEVCMD_END_RF;
    }
    if (strcmp(cmd, "C00104") == 0 && res == 1 && !duress) {
        devcmd_ins_dis(MOD_EVE_CEN_INS_REQ, 0, grp, DEVCMD_SRC_TERM, &cen, r, &user);
        return DEVCMD_END_RF;
    }
    if (strcmp(cmd, "C00108") == 0 && (res == 1 || res == 5) && !duress) {
        devcmd_ins_dis(MOD_EVE_CEN_INS_REQ, 1, ins, DEVCMD_SRC_TERM, &cen, r, &user);
        return DEVCMD_END_RF;
    }
    static const struct { const char *code; u32 kind; } pulses[] = {
        {"C00105", VDEV_MEDIC_BIT}, {"C00106", VDEV_RAPINA_BIT}, {"C00107", VDEV_PANIC_BIT}};
    for (const auto &p : pulses)
        if (strcmp(cmd, p.code) == 0) {
            devcmd_act_pulse(&cen, p.kind, user.id);        // the user the code or login named, else 0
            return DEVCMD_END_RF;
        }
    if (code_is(cmd, {"C00191", "C00193", "C00192"})) {
        if (!r->code_flg || res == 1) {
            if (strcmp(cmd, "C00192") != 0) {
                devcmd_ins_dis(MOD_EVE_CEN_INS_REQ, 1, ins, DEVCMD_SRC_SCENE, &cen, r, scene_user);
            } else {
                // a duress code disarms as C00102 does: with the silent hold-up after it
                devcmd_ins_dis(MOD_EVE_CEN_DIS_REQ, duress, dis, DEVCMD_SRC_SCENE, &cen, r, scene_user);
                if (duress) devcmd_act_pulse(&cen, VDEV_RAPINA_BIT, 0);
            }
        }
        return DEVCMD_END_RF;
    }
    if (code_is(cmd, {"C00181", "C00182"})) {
        u32 on = strcmp(cmd, "C00181") == 0;
        app_db_set_rec_t s;
        if (on && (!app_db_set_load(&s) || !s.cloud_ena_flg)) return DEVCMD_END_NOW;
        devcmd_netman_t n = {7, on, {}};
        mod_send(MOD_NETMAN, MOD_EVE_NETMAN_TCP_SERVER_ENA, &n);
        return DEVCMD_END_GUARD;
    }
    devcmd_term_refused(r, cmd);
    my_printf("MOD_DEVCMD(DEV_TYPE_CEN_ID): Warning Invalid Parameter! \r\n");
    return DEVCMD_END_NOW;
}

static devcmd_end_t devcmd_sir(const app_db_dev_rec_t *d, const char *cmd)
{
    const u32 bus = strcmp(d->subcategory_str, "ALA034") == 0;
    const char *p = d->subcategory_str + 3;         // the kind's digits: "015", "016", "034"
    static const struct { const char *tail[3]; u8 sound; } sounds[] = {
        {{"01"}, 9}, {{"03"}, 10}, {{"05"}, 5}, {{"02", "04", "06"}, 12},
    };
    if (strlen(cmd) == 6 && cmd[0] == 'C' && strncmp(cmd + 1, p, 3) == 0 && strlen(p) == 3)
        for (const auto &s : sounds)
            for (const char *t : s.tail)
                if (t && strcmp(cmd + 4, t) == 0) {
                    devcmd_sir_test_t st = {s.sound, {}, {}};
                    st.dev.id = d->id;
                    if (app_db_dev_load(&st.dev)) mod_send(MOD_SIR, MOD_EVE_SIR_TEST, &st);
                }
    return bus ? DEVCMD_END_BUS : DEVCMD_END_RF;
}

static devcmd_end_t devcmd_relay(const app_db_dev_rec_t *d, const char *cmd, u32 scene_run_id)
{
    const u32 bus = strcmp(d->subcategory_str, "ALA037") == 0;
    const char *on = bus ? "C03701" : "C01901", *off = bus ? "C03702" : "C01902";
    u32 type = strcmp(cmd, on) == 0 ? 18 : strcmp(cmd, off) == 0 ? 19 : strcmp(cmd, "C00193") == 0 ? 20 : 0;
    if (type) mod_cen_relay_status_send(type, d->area_msk, d, scene_run_id);
    return bus ? DEVCMD_END_BUS : DEVCMD_END_RF;
}

static devcmd_end_t devcmd_automation(app_db_dev_rec_t *d, const char *cmd)
{
    if (strlen(cmd) != 2 || cmd[0] != 'C' || cmd[1] < '1' || cmd[1] > '5') return DEVCMD_END_NOW;
    if (mod_devcmd_automation_act(static_cast<u32>(cmd[1] - '1'), d)) {
        u32 changed = 0;
        // a lost rolling word ends the command now (no confirmation of our own follows)
        if (!app_db_dev_rec_update(d, &changed)) {
            my_printf("[DEVC] devcmd_automation: rolling word of %u not stored\n", d->id);
            return DEVCMD_END_NOW;
        }
    }
    return DEVCMD_END_RF;
}

static u32 sn_low_byte(const char *sn) { return static_cast<u32>(strtoul(sn, nullptr, 10)) & 0xFF; }

static devcmd_end_t devcmd_dispatch(app_db_dev_rec_t *d, const mod_devcmd_req_t *r, const char *cmd)
{
    if (strcmp(d->category_str, "ALARM") == 0) {
        if (app_info_dev_cen_tst(d)) return devcmd_cen(r, cmd);
        if (app_info_dev_gsm_tst(d)) {
            u32 eve = 0;
            if (strcmp(cmd, "C00401") == 0) eve = MOD_EVE_GSM_CRE_REQ;
            else if (strcmp(cmd, "C00402") == 0) eve = MOD_EVE_GSM_SIM_EXPIRE_REQ;
            if (!eve) return DEVCMD_END_GUARD;
            devcmd_gsm_req_t g = {};
            memcpy(g.ses_id_str, r->ses_id_str, sizeof(g.ses_id_str));
            g.ses_id_str[sizeof(g.ses_id_str) - 1] = 0;
            mod_send(MOD_GSM, eve, &g);
            return DEVCMD_END_RF;
        }
        if (app_info_dev_sir_tst(d)) return devcmd_sir(d, cmd);
        if (app_info_dev_relay_tst(d)) return devcmd_relay(d, cmd, r->scene_run_id);
        if (app_info_dev_wire_tst(d)) {
            u32 type = strcmp(cmd, "C02001") == 0 ? 14 : strcmp(cmd, "C02002") == 0 ? 15 : strcmp(cmd, "C00193") == 0 ? 16 : 0;
            if (type) mod_cen_wire_status_send(type, d->area_msk, d);
            return DEVCMD_END_RF;
        }
        return DEVCMD_END_GUARD;
    }
    if (app_info_dev_automation_tst(d)) return devcmd_automation(d, cmd);
    if (app_info_dev_iot_def_tst(d)) {
        if (strcmp(cmd, "C1") != 0) return DEVCMD_END_NOW;
        cen_channel->iot_def_send(255, 15, 1, 0xFFFF, sn_low_byte(d->sn_str));
        return DEVCMD_END_IOT;
    }
    if (app_info_dev_iot_therm_tst(d)) {
        if (strcmp(cmd, "C1") != 0) return DEVCMD_END_NOW;
        char par[sizeof(r->par_str) + 1] = {};
        memcpy(par, r->par_str, sizeof(r->par_str));
        cen_channel->iot_therm_send(d->par.iot_therm.address & 0xFF, static_cast<u16>(strtoul(par, nullptr, 10)), sn_low_byte(d->sn_str));
        return DEVCMD_END_IOT;
    }
    my_printf("MOD_DEVCMD(DEV_TYPE_UNKNOWN): Warning Invalid Parameter! \r\n");
    return DEVCMD_END_NOW;
}

static void devcmd_start(u32 from_id, const mod_devcmd_req_t *r)
{
    char tag[sizeof(r->tag_str) + 1] = {}, cmd[sizeof(r->cmd_str) + 1] = {};
    memcpy(tag, r->tag_str, sizeof(r->tag_str));
    memcpy(cmd, r->cmd_str, sizeof(r->cmd_str));
    char where[64];
    svc_db_qres_t q = nullptr;
    if (!my_sprintf(where, "tag_str = '%q' AND del_flg = 0", tag) || !app_db_dev_rec_select(0, where, nullptr, 0, 1, &q)) {
        svc_db_qres_free(&q);
        my_printf("[DEVC] devcmd_start: device %s not read\n", tag);
        devcmd_term_refused(r, cmd);
        return;                                     // nothing else is answered
    }
    devcmd_var.busy_flg = 1;
    devcmd_var.job++;
    svc_hw_timing_start(SVC_HW_TIMER_DEVCMD, DEVCMD_GUARD_MS, 0);
    devcmd_var.answ_flg = r->answ_flg;
    memcpy(devcmd_var.req_id_str, r->req_id_str, sizeof(devcmd_var.req_id_str));
    memcpy(devcmd_var.ses_id_str, r->ses_id_str, sizeof(devcmd_var.ses_id_str));
    devcmd_var.requester = from_id;
    devcmd_var.scene_run_id = r->scene_run_id;
    app_db_dev_rec_t d;
    u32 found = app_db_dev_rec_fetch(&d, &q);
    svc_db_qres_free(&q);
    if (!found) {
        devcmd_term_refused(r, cmd);
        devcmd_end();
        return;
    }
    if (!app_info_dev_cen_tst(&d)) devcmd_term_refused(r, cmd);     // an arming code to another device
    switch (devcmd_dispatch(&d, r, cmd)) {
    case DEVCMD_END_NOW: devcmd_end(); break;
    case DEVCMD_END_GUARD: break;
    case DEVCMD_END_RF: devcmd_self(MOD_EVE_RF_TX_MSG_CFM); break;
    case DEVCMD_END_BUS: devcmd_self(MOD_EVE_BUS_TX_MSG_CFM); break;
    case DEVCMD_END_IOT: devcmd_self(MOD_EVE_IOT_TX_MSG_CFM); break;
    }
}

// Starts waiting requests while the module is idle.
static void devcmd_queue_run(void)
{
    while (!devcmd_var.busy_flg && !devcmd_var.wait.empty()) {
        auto w = devcmd_var.wait.front();
        devcmd_var.wait.pop_front();
        devcmd_start(w.from_id, &w.req);
    }
}

static void devcmd_req(u32 from_id, const mod_devcmd_req_t *r)
{
    if (devcmd_var.busy_flg || !devcmd_var.wait.empty()) {
        if (devcmd_var.wait.size() >= DEVCMD_QUEUE_MAX) {
            my_printf("[DEVC] devcmd_req: %u requests wait, request of module %u dropped\n", DEVCMD_QUEUE_MAX, from_id);
            char cmd[sizeof(r->cmd_str) + 1] = {};
            memcpy(cmd, r->cmd_str, sizeof(r->cmd_str));
            devcmd_term_refused(r, cmd);
            return;
        }
        devcmd_var.wait.push_back({from_id, *r});
        return;
    }
    devcmd_start(from_id, r);
}

u32 mod_devcmd_run_tst(void) { return __atomic_load_n(&devcmd_var.busy_flg, __ATOMIC_ACQUIRE); }

u32 mod_devcmd_automation_frame(u32 index, const app_db_dev_rec_t *d, u8 out[7])
{
    const app_db_dev_par_automation_t &a = d->par.automation;
    if (a.automation_msg < 7 || a.automation_msg > 9 || index > 4) return 0;
    const u32 n = index + 1;
    out[0] = a.automation_msg == 9 ? 2 : 0;
    out[1] = 2;
    if (a.automation_algo_rev <= 1) {
        out[2] = static_cast<u8>(n <= 4 ? 1u << (n - 1) : 5);
        out[3] = static_cast<u8>(d->ord - 1);
        out[6] = static_cast<u8>(a.automation_algo_rev);
    } else {
        const app_db_dev_automation_ch_t *ch = nullptr;
        for (const auto &c : a.automation_list)
            if (c.cmd == n) {
                ch = &c;
                break;
            }
        if (!ch) return 0;
        out[2] = static_cast<u8>(ch->key <= 3 ? 1u << ch->key : 5);
        out[3] = static_cast<u8>(ch->mac_ind);
        out[6] = 1;
    }
    out[4] = static_cast<u8>(a.automation_rnd >> 8);
    out[5] = static_cast<u8>(a.automation_rnd);
    return 1;
}

u32 mod_devcmd_automation_answ(app_db_dev_rec_t *d, const u8 *ans, u32 n)
{
    if (n == 0 || ans[0] == 0) return 0;
    if (n == 3) d->par.automation.automation_rnd = static_cast<u32>(ans[1]) << 8 | ans[2];
    return 1;
}

u32 mod_devcmd_automation_act(u32 index, app_db_dev_rec_t *d)
{
    u8 frame[7] = {}, ans[224] = {}, n = 0;
    if (!d || !mod_devcmd_automation_frame(index, d, frame)) return 0;
    if (!mod_psc_pdu_req_cfm(PSC_PDU_AUTOMATION, frame, sizeof(frame), ans, sizeof(ans), &n)) return 0;
    return mod_devcmd_automation_answ(d, ans, n);
}

int mod_devcmd(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        devcmd_var.busy_flg = 0;
        devcmd_var.answ_flg = devcmd_var.requester = devcmd_var.scene_run_id = 0;
        memset(devcmd_var.req_id_str, 0, sizeof(devcmd_var.req_id_str));
        memset(devcmd_var.ses_id_str, 0, sizeof(devcmd_var.ses_id_str));
        devcmd_var.wait.clear();
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_DEVCMD, MOD_DEVCMD, MOD_DEVCMD, 1);
        break;
    case MOD_EVE_DEVCMD_REQ:
        if (par) devcmd_req(from_id, static_cast<const mod_devcmd_req_t *>(par));
        break;
    case MOD_EVE_DEVCMD_END:
        devcmd_var.busy_flg = 0;
        svc_hw_timing_start(SVC_HW_TIMER_DEVCMD, 0, 0);
        mod_send(from_id, MOD_EVE_DEVCMD_DONE, nullptr);
        break;
    case MOD_EVE_DEVCMD_CFM: case MOD_EVE_RF_TX_MSG_CFM: case MOD_EVE_BUS_TX_MSG_CFM: case MOD_EVE_IOT_TX_MSG_CFM: {
        const auto *c = static_cast<const devcmd_cfm_t *>(par);
        if (c && c->magic == DEVCMD_CFM_MAGIC && c->job != devcmd_var.job) break;     // of an ended job
        devcmd_end();
        break;
    }
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_DEVCMD) devcmd_end();
        break;
    default: break;
    }
    devcmd_queue_run();
    return 1;
}
