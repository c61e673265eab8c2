// mod_gsm_sms_in.cpp: MOD_GSM's incoming side. The co-processor reports the modem's ring-indicator
// line as items 6 (a ring) and 72 (an SMS) in event 69; received SMS are read from the SIM on item
// 72 and every 30 s (the tick), interpreted and deleted. The interpreter takes commands from enabled
// users with direct_flg only (matched by their number): "C?", "?", "ON", "ON" + areas, "OFF",
// "TLG ON", "TLG OFF" and "<output> ?|ON|OFF"; its answers go back by SMS to the user's number.
// MOD_GSM's thread.
#include "telephony/mod_gsm_sms_in.h"
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include "engine/engine.h"
#include "network/network.h"
#include "transport/transport.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "telephony/app_notify.h"
#include "telephony/mod_gsm.h"
#include "telephony/svc_gsm.h"

gsm_sms_in_var_t gsm_sms_in_var;

namespace {
inline constexpr u32 GSM_ALL_AREAS = 0xFFFFFFFF;

// The telephone line, shared with the landline: taken with a try.
struct line_lock_t {
    bool held = pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_TEL_LINE]) == 0;
    ~line_lock_t()
    {
        if (held) pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_TEL_LINE]);
    }
};

// The activity lock a ring took during a pause, released once.
void ring_lock_release(void)
{
    if (!gsm_var.ring_lock_flg) return;
    my_printf("[GSM ] RING F\n");
    gsm_var.ring_lock_flg = 0;
    sys_unlock(SYS_MUTEX_GSM_ACT);
}

// ---- the SMS remembered as run ----
// Index 0 of the 2G modems stays on the SIM for good.
bool idx_kept(u32 idx)
{
    return idx == 0 && sys.gsm_hw_type != GSM_HW_V4;
}

int run_find(const gsm_sms_in_t *s)
{
    auto &v = gsm_sms_in_var;
    if (idx_kept(s->idx) && v.idx0_run_flg) return 0;
    for (u32 i = 0; i < GSM_SMS_RUN_MAX; i++)
        if (v.run_used[i] && v.run[i].idx == s->idx && strcmp(v.run[i].num, s->num) == 0 &&
            strcmp(v.run[i].text, s->text) == 0)
            return static_cast<int>(i);
    return -1;
}

void run_remember(const gsm_sms_in_t *s)
{
    auto &v = gsm_sms_in_var;
    if (idx_kept(s->idx)) {
        v.idx0_run_flg = 1;
        return;
    }
    u32 slot = GSM_SMS_RUN_MAX;
    for (u32 i = 0; i < GSM_SMS_RUN_MAX && slot == GSM_SMS_RUN_MAX; i++)
        if (!v.run_used[i]) slot = i;
    if (slot == GSM_SMS_RUN_MAX) {
        slot = v.run_next;
        v.run_next = (v.run_next + 1) % GSM_SMS_RUN_MAX;
    }
    v.run[slot] = *s;
    v.run_used[slot] = 1;
}

// The SIM no longer holds an SMS at idx: a later one there is new.
void run_forget(u32 idx)
{
    auto &v = gsm_sms_in_var;
    for (u32 i = 0; i < GSM_SMS_RUN_MAX; i++) {
        if (v.run_used[i] && v.run[i].idx == idx) v.run_used[i] = 0;
        if (v.bad_used[i] && v.bad_idx[i] == idx) v.bad_used[i] = 0;
    }
}

// An SMS the interpreter cannot take, logged the first time it is met at its index.
void bad_log(u32 idx)
{
    auto &v = gsm_sms_in_var;
    for (u32 i = 0; i < GSM_SMS_RUN_MAX; i++)
        if (v.bad_used[i] && v.bad_idx[i] == idx) return;
    my_printf("[GSM ] gsm_sms_in: the SMS at index %u is empty, too long or not readable: not run\n", idx);
    u32 slot = GSM_SMS_RUN_MAX;
    for (u32 i = 0; i < GSM_SMS_RUN_MAX && slot == GSM_SMS_RUN_MAX; i++)
        if (!v.bad_used[i]) slot = i;
    if (slot == GSM_SMS_RUN_MAX) {
        slot = v.bad_next;
        v.bad_next = (v.bad_next + 1) % GSM_SMS_RUN_MAX;
    }
    v.bad_idx[slot] = idx;
    v.bad_used[slot] = 1;
}

// The reader passes over the SMS that ran already and are still on the SIM, and those the
// interpreter cannot take: these are deleted once nothing else is listed, so that they hold up none.
int run_skip(u32 idx, const char *num, const char *txt)
{
    gsm_sms_in_t s = {};
    s.idx = idx;
    if (idx_kept(idx) && gsm_sms_in_var.idx0_run_flg) return 1;
    if (!num || !txt || !txt[0] || strlen(num) >= sizeof(s.num) || strlen(txt) >= sizeof(s.text)) return 1;
    memcpy(s.num, num, strlen(num) + 1);
    memcpy(s.text, txt, strlen(txt) + 1);
    return run_find(&s) >= 0;
}

u32 del_idx;                                // the index svc_gsm_sms_del works on
u32 del_step(void) { return svc_gsm_sms_del(del_idx); }

// ---- the interpreter ----
void answer(u32 kind, const app_db_user_rec_t &u, const char *text, u32 area_msk)
{
    if (!app_sms_req_send(kind, u.telnum_str, text, area_msk))
        my_printf("[GSM ] gsm_sms_in_eva: answer to user %u not queued\n", u.id);
}

void ins_dis_send(u32 eve, u32 flag, u32 area_msk, const app_db_user_rec_t &u)
{
    mod_cen_ins_dis_req_t r = {};
    r.flag = flag;
    r.area_msk = area_msk;
    r.src = CEN_SRC_SMS;
    gsm_dev_get(&r.dev);                    // none: a zero record
    r.u.user = u;
    if (!mod_send(MOD_CEN, eve, &r)) my_printf("[GSM ] gsm_sms_in_eva: request %u not sent\n", eve);
}

// "ON", a separator, then area digits: 1..9 select the configured areas, anything else is skipped.
u32 area_digits_msk(const char *t)
{
    u32 cnt = 0, msk = 0;
    app_db_area_rec_cnt_get(&cnt);
    for (; *t; t++)
        if (*t >= '1' && *t <= '9' && static_cast<u32>(*t - '0') <= cnt) msk |= 1u << (*t - '1');
    return msk;
}

// An arm command: "ON" alone, or "ON", one separator and nothing but digits, blanks and commas
// after it. Any other text starting "ON" names an output ("ONDA ON").
bool arm_cmd_tst(const char *t)
{
    if (strncmp(t, "ON", 2) != 0) return false;
    if (t[2] == 0) return true;
    for (const char *p = t + 3; *p; p++)
        if (!(*p >= '0' && *p <= '9') && *p != ' ' && *p != ',') return false;
    return true;
}

void tlg(const char *t, const app_db_user_rec_t &u)
{
    struct {
        u32 server_id, ena;
    } r = {TCP_SERVER_WS_CLOUD, 0};
    if (strcmp(t, "TLG ON") == 0) {
        app_db_set_rec_t set = {};
        if (app_db_set_load(&set) && set.cloud_ena_flg) {
            r.ena = 1;
            mod_send(MOD_NETMAN, MOD_EVE_NETMAN_TCP_SERVER_ENA, &r);
            answer(SMS_REQ_TLG, u, "TLG ON OK", GSM_ALL_AREAS);
        } else {
            answer(SMS_REQ_TLG, u, "TLG ON KO", GSM_ALL_AREAS);
        }
        return;
    }
    mod_send(MOD_NETMAN, MOD_EVE_NETMAN_TCP_SERVER_ENA, &r);
    answer(SMS_REQ_TLG, u, "TLG OFF OK", GSM_ALL_AREAS);
}

enum out_cmd_t : u32 { OUT_NONE = 0, OUT_QUERY, OUT_ON, OUT_OFF };

// "<name><separator>?|ON|OFF": the command and the name (at most 32 characters) into name.
out_cmd_t out_cmd_parse(const char *t, char (&name)[33])
{
    static const struct { const char *word; out_cmd_t cmd; } words[] = {{"?", OUT_QUERY}, {"ON", OUT_ON}, {"OFF", OUT_OFF}};
    const size_t len = strlen(t);
    for (const auto &w : words) {
        const size_t wl = strlen(w.word);
        if (len <= wl + 1 || strcmp(t + len - wl, w.word) != 0) continue;
        const size_t nl = len - wl - 1;
        if (nl >= sizeof(name)) return OUT_NONE;
        memcpy(name, t, nl);
        name[nl] = 0;
        return w.cmd;
    }
    return OUT_NONE;
}

// The first live device of that name, compared without case.
u32 out_dev_get(const char *name, app_db_dev_rec_t *d)
{
    char where[128];
    svc_db_qres_t q = nullptr;
    u32 ok = my_sprintf(where, "(name_str = '%q' COLLATE NOCASE) AND del_flg = 0", name) &&
             app_db_dev_rec_select(0, where, "id ASC", 0, 1, &q) && app_db_dev_rec_fetch(d, &q);
    svc_db_qres_free(&q);
    return ok;
}

void out_cmd(const char *t, const app_db_user_rec_t &u)
{
    char name[33];
    const out_cmd_t cmd = out_cmd_parse(t, name);
    app_db_dev_rec_t d = {};
    if (cmd == OUT_NONE || !out_dev_get(name, &d)) return;
    const bool wire = app_info_dev_wire_relay_tst(&d) && d.par.wire.wire_out_mode == 2;
    const bool relay = app_info_dev_relay_tst(&d) && d.par.relay.mode == 2;
    if (!wire && !relay) return;
    if (cmd == OUT_QUERY) {
        if (wire) {
            struct {
                u32 res0, res1;
                app_db_dev_rec_t dev;
                app_db_user_rec_t user;
            } q = {0, 0, d, u};
            static_assert(sizeof(q) == 676);
            mod_send(MOD_WIRE, MOD_EVE_WIRE_SMS_ST, &q);
        } else {
            struct {
                app_db_dev_rec_t dev;
                app_db_user_rec_t user;
            } q = {d, u};
            static_assert(sizeof(q) == 668);
            mod_send(MOD_RELAY, MOD_EVE_RELAY_SMS_ST, &q);
        }
        return;
    }
    const u32 msk = cmd == OUT_ON ? u.area_ins_msk : u.area_dis_msk;
    // the output switches only for a user of its areas: no "OK" for a command that does nothing
    if (!(msk & d.area_msk)) {
        my_printf("[GSM ] gsm_sms_in_eva: output %u is outside the areas of user %u\n", d.id, u.id);
        return;
    }
    if (wire) mod_cen_wire_status_send(cmd == OUT_ON ? 17 : 18, msk, &d);
    else mod_cen_relay_status_send(cmd == OUT_ON ? 21 : 22, msk, &d, 0);
    char text[APP_SMS_TXT_MAX + 1];
    snprintf(text, sizeof(text), cmd == OUT_ON ? "%s ON OK" : "%s OFF OK", d.name_str);
    answer(SMS_REQ_CMD, u, text, d.area_msk);
}
}   // namespace

void gsm_sms_in_install(void)
{
    gsm_sms_in_var = {};
}

void gsm_ring_ind(const mod_psc_ind_t *ind, u32 from_id)
{
    my_printf("[GSM ] ############### GSM RING ############### \n");
    const u32 code = ind->frame[1];
    if (code != GSM_IND_RING && code != GSM_IND_SMS) return;
    my_printf("[GSM ] RING A\n");
    app_db_dev_rec_t dev = {};
    if (!gsm_var.ena_flg || app_cen_exe_maint_tst() ||
        (code == GSM_IND_RING && sys.gsm_hw_type == GSM_HW_V4 && gsm_dev_get(&dev) && dev.par.gsm.data_sms_only_flg)) {
        ring_lock_release();                // a ring held over a pause that ended this way
        return;
    }
    my_printf("[GSM ] RING B\n");
    if (gsm_var.paused_flg) {
        // MOD_PPP sees the activity lock held and gives the modem back; the indication waits for
        // that and is posted again once (gsm_ring_pause_end)
        my_printf("[GSM ] RING G\n");
        if (!gsm_var.ring_lock_flg) {
            sys_lock(SYS_MUTEX_GSM_ACT);
            gsm_var.ring_lock_flg = 1;
            my_printf("[GSM ] RING H\n");
        }
        const u32 b = code == GSM_IND_RING ? 0 : 1;
        gsm_sms_in_var.pend_msk |= 1u << b;
        gsm_sms_in_var.pend_from[b] = from_id;
        return;
    }
    my_printf("[GSM ] RING C\n");
    {
        line_lock_t line;
        if (line.held) {
            struct pause_hold_t {           // the hold of the pause, given back after the work
                bool had = gsm_var.ring_lock_flg != 0;
                ~pause_hold_t()
                {
                    if (had) sys_unlock(SYS_MUTEX_GSM_ACT);
                }
            } hold;
            if (hold.had) {
                my_printf("[GSM ] RING D\n");
                gsm_var.ring_lock_flg = 0;
            } else {
                my_printf("[GSM ] RING E\n");
            }
            sys_guard act(SYS_MUTEX_GSM_ACT);
            if (code == GSM_IND_SMS) gsm_sms_in();
            else gsm_call_in();
        }
    }
    ring_lock_release();
}

void gsm_ring_pause_end(void)
{
    auto &v = gsm_sms_in_var;
    u32 posted = 0;
    for (u32 b = 0; b < 2; b++) {
        if (!(v.pend_msk & (1u << b))) continue;
        mod_psc_ind_t ind = {};
        ind.frame[0] = 3;
        ind.frame[1] = static_cast<u8>(b == 0 ? GSM_IND_RING : GSM_IND_SMS);
        ind.frame[2] = 1;
        ind.frame[3] = 1;
        if (mod_send_from(MOD_GSM, v.pend_from[b], MOD_EVE_PSC_IND_ITEM, &ind)) posted++;
        else my_printf("[GSM ] gsm_ring_pause_end: indication %u not posted\n", ind.frame[1]);
    }
    v.pend_msk = 0;
    if (!posted) ring_lock_release();       // nothing will come back for the lock
}

u32 gsm_sms_in(void)
{
    svc_gsm_sms_in_skip_set(run_skip);
    if (gsm_run(svc_gsm_sms_in_check) != SVC_GSM_RES_DATA) return 0;
    gsm_sms_in_t sms = {};
    u32 idx = 0;
    const u32 len = svc_gsm_sms_in_get(&idx, sms.num, sizeof(sms.num), sms.text, sizeof(sms.text));
    sms.idx = idx;
    const bool known = len && run_find(&sms) >= 0;
    if (known) my_printf("[GSM ] gsm_sms_in: the SMS at index %u has run already\n", idx);
    else if (len) gsm_sms_in_eva(&sms);
    else if (!(idx_kept(idx) && gsm_sms_in_var.idx0_run_flg)) {
        bad_log(idx);
        if (idx_kept(idx)) gsm_sms_in_var.idx0_run_flg = 1;   // stays there: met once
    }
    u32 deleted = 0;
    if (!idx_kept(idx)) {                               // the 2G modems keep index 0
        del_idx = idx;
        deleted = gsm_run(del_step) == SVC_GSM_RES_OK;
        if (!deleted) my_printf("[GSM ] gsm_sms_in: the SMS at index %u was not deleted\n", idx);
    }
    if (deleted) run_forget(idx);
    else if (len && !known) run_remember(&sms);
    return 1;
}

void gsm_sms_in_eva(const gsm_sms_in_t *sms)
{
    // the carrier's answer to a credit check that waits for it
    app_db_dev_rec_t dev = {};
    if (sms->num[0] && mod_gsm_cre_run_tst() && gsm_dev_get(&dev) && strcmp(sms->num, dev.par.gsm.gsm_cre_telnum) == 0) {
        gsm_cre_answ(sms->text);
        return;
    }
    app_db_user_rec_t u = {};
    if (!app_db_cli_to_user_id_eva(sms->num, &u) || !u.ena_flg || !u.direct_flg) return;
    app_sms_in_log_write(1, u.id, nullptr);
    char t[GSM_SMS_IN_TXT_MAX + 1];
    snprintf(t, sizeof(t), "%s", sms->text);
    for (char *p = t; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    const u32 cap = app_cen_exe_area_capability_get();
    if (strcmp(t, "C?") == 0) {
        mod_cen_remote_sms_req_answ(app_cen_exe_area_get(1), u.telnum_str);
    } else if (strcmp(t, "?") == 0) {
        mod_gsm_cre_req_t r = {};
        r.user = u;
        mod_send(MOD_GSM, MOD_EVE_GSM_CRE_REQ, &r);
    } else if (arm_cmd_tst(t)) {
        const u32 want = t[2] ? area_digits_msk(t + 3) : GSM_ALL_AREAS;
        ins_dis_send(MOD_EVE_CEN_INS_REQ, 1, want & u.area_ins_msk & cap, u);
    } else if (strcmp(t, "OFF") == 0) {
        ins_dis_send(MOD_EVE_CEN_DIS_REQ, 0, u.area_dis_msk & cap, u);
    } else if (strcmp(t, "TLG ON") == 0 || strcmp(t, "TLG OFF") == 0) {
        tlg(t, u);
    } else {
        out_cmd(t, u);
    }
}
