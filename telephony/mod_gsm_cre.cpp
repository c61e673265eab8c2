// mod_gsm_cre.cpp: MOD_GSM's SIM credit check (USSD, SMS to the carrier or a call that the carrier
// answers by SMS), the SIM-expiry reminder and the alerts they send to a terminal. MOD_GSM's thread.
#include <cstdio>
#include <cstring>
#include "engine/engine.h"
#include "runtime/app.h"
#include "runtime/countdown.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "telephony/telephony.h"
#include "telephony/app_notify.h"
#include "telephony/mod_gsm.h"
#include "telephony/svc_gsm.h"

namespace {
// Also the width of the text field in the alert block that gsm_term_alert builds, so changing it
// moves the time-out and show words behind the text.
inline constexpr u32 GSM_ALERT_TXT_SIZE = 164;
inline constexpr u32 GSM_ALL_AREAS = 0xFFFFFFFF;

// A key with no translation leaves an empty string, which callers can test with out[0].
void tr(const char *key, char *out, u32 size)
{
    if (!app_info_str_lang_translate(key, out, size)) out[0] = 0;
}
}   // namespace

// Builds the indication as raw bytes: terminal name at 0, kind at MOD_TERM_IND_KIND_OFS, then
// text, time-out and show flag at payload offsets 0, 164 and 168. Null strings are sent as empty,
// longer ones are cut.
void gsm_term_alert(const char *term_str, const char *text, u32 tout_sec, u32 show_flg)
{
    u8 ind[MOD_TERM_IND_SIZE] = {};
    snprintf(reinterpret_cast<char *>(ind), 64, "%s", term_str ? term_str : "");
    const u32 kind = 52;                        // TERM_IND_ALERT: char[164] text, u32 time-out, u32 show
    u8 *pay = ind + MOD_TERM_IND_KIND_OFS + 4;
    memcpy(ind + MOD_TERM_IND_KIND_OFS, &kind, 4);
    snprintf(reinterpret_cast<char *>(pay), GSM_ALERT_TXT_SIZE, "%s", text ? text : "");
    memcpy(pay + GSM_ALERT_TXT_SIZE, &tout_sec, 4);
    memcpy(pay + GSM_ALERT_TXT_SIZE + 4, &show_flg, 4);
    term_ind_send(reinterpret_cast<const mod_term_ind_t *>(ind));
}

// Ends the pending check. The countdown doubles as the "check pending" mark, so clearing it lets
// gsm_cre_req accept the next request. A non-zero cre_user.id selects the SMS reply, otherwise the
// stored terminal gets an alert.
void gsm_cre_answ(const char *text)
{
    mod_countdown_set(GSM_SLOT_CRE, 0, MOD_GSM, 0);
    if (gsm_var.cre_user.id) app_sms_req_send(SMS_REQ_CRE_ANSW, gsm_var.cre_user.telnum_str, text, GSM_ALL_AREAS);
    else gsm_term_alert(gsm_var.cre_term_str, text, 0, 0);
}

void gsm_cre_tout(void)
{
    char t[GSM_ALERT_TXT_SIZE];
    tr("@MSG_SIM_CRE_REQ_TOUT_ID", t, sizeof(t));
    // Without a translation nobody is told, but the slot is still cleared.
    if (t[0]) gsm_cre_answ(t);
    else mod_countdown_set(GSM_SLOT_CRE, 0, MOD_GSM, 0);
}

void gsm_cre_req(const mod_gsm_cre_req_t *req)
{
    app_db_dev_rec_t dev;
    // A request arriving while another is pending is dropped without an answer; testing this
    // before cre_user is written keeps the first requester's reply address intact.
    if (mod_countdown_get(GSM_SLOT_CRE) || !gsm_var.ena_flg || !gsm_dev_get(&dev)) return;
    gsm_var.cre_user = req->user;
    const auto &g = dev.par.gsm;
    u32 started = 1;
    char term[sizeof(gsm_var.cre_term_str)];
    memcpy(term, req->term_str, sizeof(term));
    term[sizeof(term) - 1] = 0;
    // The stored text picks the method: "*037#" goes out as USSD, "PRE CRE SIN" with number 40916
    // as an SMS, and an empty text with number 404 as a call.
    if (g.gsm_cre_sms[0] == '*') {
        mod_countdown_set(GSM_SLOT_CRE, GSM_CRE_TOUT_SEC, MOD_GSM, 0);
        // Only marks the work; gsm_cre_ussd_tick runs the USSD exchange later.
        gsm_var.cre_ussd_flg = 1;
        memcpy(gsm_var.cre_term_str, term, sizeof(term));
    } else if (g.gsm_cre_sms[0] && g.gsm_cre_telnum[0]) {
        mod_countdown_set(GSM_SLOT_CRE, GSM_CRE_TOUT_SEC, MOD_GSM, 0);
        gsm_var.cre_ussd_flg = 0;
        memcpy(gsm_var.cre_term_str, term, sizeof(term));
        app_sms_req_send(SMS_REQ_CRE, g.gsm_cre_telnum, g.gsm_cre_sms, GSM_ALL_AREAS);
    } else if (g.gsm_cre_telnum[0]) {
        mod_countdown_set(GSM_SLOT_CRE, GSM_CRE_TOUT_SEC, MOD_GSM, 0);
        gsm_var.cre_ussd_flg = 0;
        memcpy(gsm_var.cre_term_str, term, sizeof(term));
        app_vox_cre_send(g.gsm_cre_telnum, GSM_ALL_AREAS);
    } else {
        started = 0;
        char t[GSM_ALERT_TXT_SIZE];
        tr("@MSG_SIM_CRE_REQ_NOT_SUPPORTED_ID", t, sizeof(t));
        // Must precede gsm_cre_answ, which reads the terminal from gsm_var.
        memcpy(gsm_var.cre_term_str, term, sizeof(term));
        gsm_cre_answ(t);
    }
    // Only a terminal sees the "in progress" alert, shown for as long as the countdown runs; an
    // SMS requester gets just the final answer.
    if (started && !req->user.id) {
        char t[GSM_ALERT_TXT_SIZE];
        tr("@MSG_SIM_CRE_REQ_ID", t, sizeof(t));
        gsm_term_alert(term, t, GSM_CRE_TOUT_SEC, 1);
    }
}

u32 gsm_cre_ussd_tick(void)
{
    if (!mod_countdown_get(GSM_SLOT_CRE) || !gsm_var.cre_ussd_flg) return 0;
    // Cleared before the exchange, so one request is tried once even if it fails.
    gsm_var.cre_ussd_flg = 0;
    app_db_dev_rec_t dev = {};
    gsm_dev_get(&dev);
    u32 ok = 1;
    gsm_status(&ok);                            // the service idle, as before every queue item
    app_monitor_set("@ALERT_CRE_SEND_ID", nullptr, nullptr);
    char answ[GSM_ALERT_TXT_SIZE] = "";
    u32 len = 0;
    const char *code = dev.par.gsm.gsm_cre_sms;
    u32 r = svc_gsm_cusd_send_ini(code, static_cast<u32>(strlen(code))) ? gsm_run(svc_gsm_cusd_send) : SVC_GSM_RES_ERR;
    // Any failure, from a refused start to an unreadable answer, is reported with the "not
    // supported" text.
    if (r != SVC_GSM_RES_DATA || !svc_gsm_cusd_get(answ, 161, &len)) tr("@MSG_SIM_CRE_REQ_NOT_SUPPORTED_ID", answ, sizeof(answ));
    gsm_cre_answ(answ);
    return 1;
}

void gsm_sim_expire_check(void)
{
    // Re-armed first, so that the early returns below cannot stop the hourly check.
    mod_countdown_set(GSM_SLOT_SIM, GSM_SIM_CHECK_SEC, MOD_GSM, 0);
    app_db_dev_rec_t dev;
    if (!gsm_dev_get(&dev)) return;
    const auto &g = dev.par.gsm;
    if (!g.sim_expire || !g.sim_expire_ts || svc_db_clock_get() <= g.sim_expire_ts) return;
    app_sms_def_send(SMS_SIM, nullptr, GSM_ALL_AREAS, GSM_ALL_AREAS, 0, 0, nullptr);
    app_cld_def_send(SMS_SIM, 0, GSM_ALL_AREAS, 0, 0);
    // The date is moved through an event to the module itself, as after a good bring-up, not in
    // this function.
    mod_send(MOD_GSM, MOD_EVE_GSM_SIM_EXPIRE_UPDATE, nullptr);
}

void gsm_sim_expire_update(void)
{
    app_db_dev_rec_t dev;
    if (gsm_var.ena_flg && gsm_dev_get(&dev)) {
        auto &g = dev.par.gsm;
        u32 now = svc_db_clock_get();
        // A date still ahead is kept; a zero one counts as due and gets its first value.
        if (g.sim_expire && now >= g.sim_expire_ts) {
            // Months are a flat 30 days: 12 gives 31104000 s, or 360 days from now, not from the
            // old date.
            g.sim_expire_ts = now + g.sim_expire * GSM_SIM_MONTH_SEC;
            u32 changed = 0;
            if (!app_db_dev_rec_update(&dev, &changed)) my_printf("[GSM ] gsm_sim_expire_update: GSM device not written\n");
        }
    }
    mod_countdown_set(GSM_SLOT_SIM, GSM_SIM_CHECK_SEC, MOD_GSM, 0);
}

void gsm_sim_expire_req(const char *term_str)
{
    app_db_dev_rec_t dev;
    if (!gsm_var.ena_flg || !gsm_dev_get(&dev)) return;
    u32 now = svc_db_clock_get(), ts = dev.par.gsm.sim_expire_ts;
    // The comparison keeps the unsigned subtraction from wrapping when the date has passed. Whole
    // months only: 59 days left shows 1.
    u32 months = ts > now ? (ts - now) / GSM_SIM_MONTH_SEC : 0;
    char fmt[GSM_ALERT_TXT_SIZE], t[GSM_ALERT_TXT_SIZE];
    tr("@MSG_SIM_EXPIRE_ID", fmt, sizeof(fmt));
    // the translation is a format with one number; anything else in it is shown as it is
    const char *pc = strchr(fmt, '%');
    if (pc && (pc[1] == 'd' || pc[1] == 'u') && !strchr(pc + 1, '%'))
        snprintf(t, sizeof(t), "%.*s%u%s", static_cast<int>(pc - fmt), fmt, months, pc + 2);
    else snprintf(t, sizeof(t), "%s", fmt);
    gsm_term_alert(term_str, t, 0, 0);
}
