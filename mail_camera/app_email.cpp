// app_email.cpp: the e-mail queue's producers (alarm mails per entitled user, test mails), the
// alarm subject, the outcome in the event log, and the IP bearer's delivery of one row a call
// (wifi_email_out, on MOD_WIFI_EVE's thread). Rows carry their own retries: tries left on each
// bearer, due time and bearer.
#include <cstdio>
#include <cstring>
#include <vector>
#include "mail_camera/app_email.h"
#include "mail_camera/mail_camera.h"
#include "engine/engine.h"
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "store/store.h"

namespace {
// EMAIL_TRIES is the budget a row starts with on each bearer it may use. The three waits are
// seconds added to a row's due time: EMAIL_PPP_WAIT_SEC before the first try, the other two after
// a failed one.
constexpr u32 EMAIL_TRIES = 3, EMAIL_PPP_WAIT_SEC = 5, EMAIL_HANDOFF_SEC = 5, EMAIL_RETRY_SEC = 10;
constexpr u32 EMAIL_SMTP_TIMEOUT_SEC = 10;
constexpr u32 PPP_RUN_EMAIL_BIT = 2;
constexpr u32 GSM_HW_4G = 3;
constexpr u32 SUBJECT_KEY_MAX = 159;

// One reading of what can carry mail. Each field starts at 0 and stays there when its device
// record cannot be read, so an unreadable device counts as an absent bearer.
struct bearers_t {
    u32 wifi_mode = 0, data_ena = 0, hw = 0, gsm = 0;
    // Modes 2 and 5 are enough by themselves; mode 4 counts only with data enabled on 4G hardware.
    u32 ip_ok(void) const { return wifi_mode == 2 || wifi_mode == 5 || (wifi_mode == 4 && data_ena && hw == GSM_HW_4G); }
};

bearers_t bearers_read(void)
{
    bearers_t b;
    app_db_dev_rec_t d;
    if (app_db_dev_unique_info_get(&d, "ALARM", "ALA102")) b.wifi_mode = d.par.wifi.wifi_mode;
    if (app_db_dev_unique_info_get(&d, "ALARM", "ALA004")) b.data_ena = d.par.gsm.data_ena_flg;
    b.hw = __atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE);
    // The flag is reduced to 0 or 1 here, while hw keeps the raw type for comparison with
    // GSM_HW_4G.
    b.gsm = __atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE) != 0;
    return b;
}

void tvcc_pause(u32 flag)
{
    // A refused message is only logged, so the mail still goes out when the cameras were not told.
    u32 par = flag;
    if (!mod_send(MOD_TVCC, MOD_EVE_TVCC_PAUSE, &par)) my_printf("[MAIL] wifi_email_out: cameras not told\n");
}

void monitor(u32 silent, const char *text, const app_db_dev_rec_t *dev)
{
    if (!silent) app_monitor_set(text, nullptr, dev);
}

// Every existing area: one bit per row of the area table.
u32 areas_all(void)
{
    const u32 n = util_pnl_area_cnt_get();
    // Shifting a 32-bit value by 32 is undefined, so 32 areas or more take the full mask directly.
    // Three areas give (1 << 3) - 1 = 7, none gives 0.
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

// The picture of the base64 text into rec (none for an empty or undecodable text).
void attach_decode(app_db_exe_email_rec_t *rec, const char *b64)
{
    const u32 len = b64 ? static_cast<u32>(strlen(b64)) : 0;
    u32 n = 0;
    if (!len) return;
    // Two passes: this call has no destination and only yields the decoded size in n, the one
    // below fills a buffer of that size. Each failure leaves rec without a picture, and the caller
    // still queues the mail.
    if (!util_base64_decode(nullptr, 0, &n, b64, len) || !n) {
        my_printf("[MAIL] app_email_def_send: picture not decoded\n");
        return;
    }
    u8 *p = static_cast<u8 *>(my_malloc(n));
    if (!p) return;
    if (!util_base64_decode(p, n, &n, b64, len)) {
        my_free(p);
        return;
    }
    // The buffer is not freed here once rec has it; callers release it with
    // app_db_exe_email_attach_free.
    app_db_exe_email_attach_set(rec, p, n);
}

// One message sent over IP; the SMTP result, or 1 when the account or the buffer is missing.
s32 email_send(const app_db_exe_email_rec_t &r, const char *panel_name)
{
    app_db_service_rec_t svc = {};
    app_email_msg_t m = {};
    m.to = r.to_str;
    m.subject = r.subject_str;
    m.message = r.message_str;
    m.panel_name = panel_name;
    m.attach_name = r.attach_name_str;
    m.attach = app_db_exe_email_attach_get(&r);
    m.attach_len = r.attach_len;
    m.attach_ts = r.attach_ts;
    if (!app_db_service_load(&svc)) {
        my_printf("[MAIL] wifi_email_out: account not read\n");
        return 1;
    }
    m.from = svc.email_from_str;
    const u32 size = app_email_msg_size(&m);
    char *buf = static_cast<char *>(my_malloc(size));
    // Each allocation is tried only if the one before succeeded, so a non-null rcpt proves that
    // buf and acc exist too. res starts at 1, so a break in the chain reports failure.
    smtp_account_t *acc = buf ? account_new(nullptr, nullptr) : nullptr;
    smtp_list_t *rcpt = acc ? list_new() : nullptr;
    s32 res = 1;
    if (rcpt && list_insert(rcpt, const_cast<char *>(r.to_str))) {
        acc->host = svc.email_smtp_str;
        acc->port = static_cast<s32>(svc.email_port);
        acc->timeout = EMAIL_SMTP_TIMEOUT_SEC;
        acc->username = svc.email_user_str;
        acc->password = svc.email_pwd_str;
        acc->from = svc.email_from_str;
        acc->tls = svc.email_ssl_ena_flg ? 1 : 0;
        acc->tls_nostarttls = 0;
        acc->auth_mech = svc.email_ssl_ena_flg ? "" : "PLAIN";
        // The composed text has no terminator, so its length travels with it in body. A length of
        // 0 means nothing was composed, and the send is skipped with result 1.
        const u32 len = app_email_msg_compose(buf, size, &m);
        smtp_msg_buf_t h1 = {"", 0, 0}, h2 = {"", 0, 0}, body = {buf, len, 0};
        res = len ? smtp_sendmail_buf_len(acc, rcpt, &h1, &h2, &body) : 1;
    } else {
        my_printf("[MAIL] wifi_email_out: no memory for the message\n");
    }
    if (rcpt) list_free(rcpt);
    account_free(acc);
    my_free(buf);
    memset(svc.email_pwd_str, 0, sizeof(svc.email_pwd_str));
    return res;
}
}   // namespace

// Builds the translated key, then the name of dev_b, then that of dev_a, then the counter. With
// key "Alarm", names "Hall" and "PIR", idx 0 and cnt 3 the result is "Alarm Hall PIR 1 / 3". On a
// return of 0 out may already hold the first pieces, so callers must go by the result.
u32 app_email_msg_eve_build(const app_db_dev_rec_t *dev_a, const app_db_dev_rec_t *dev_b, u32 /*area_msk*/, char *out,
                            u32 out_size, u32 idx, u32 cnt, u32 tecno_flg)
{
    if (!out || out_size == 0) return 0;
    out[0] = '\0';
    char key[SUBJECT_KEY_MAX + 1] = "";
    if (!app_info_str_lang_translate(tecno_flg ? "@EMAIL_ALARM_TECH_SUBJECT_ID" : "@EMAIL_ALARM_SUBJECT_ID", key,
                                     sizeof(key)))
        return 0;
    size_t len = strlen(key);
    if (len >= out_size) return 0;
    memcpy(out, key, len + 1);
    auto add = [&](const app_db_dev_rec_t *d) {
        // strnlen bounds the read to the column, so a name that fills it without a terminator is
        // still handled.
        const size_t n = strnlen(d->name_str, sizeof(d->name_str));
        // Counts the blank and keeps a byte for the terminator: with len 5 and a name of 4
        // characters, out_size must be at least 11. A name that does not fit is refused whole, not
        // cut.
        if (len + n + 1 >= out_size) return false;
        out[len] = ' ';
        memcpy(out + len + 1, d->name_str, n);
        len += n + 1;
        out[len] = '\0';
        return true;
    };
    if (dev_b && dev_b->id != 0 && !add(dev_b)) return 0;
    if (dev_a && !add(dev_a)) return 0;
    // Six characters is the shortest counter, as in " 1 / 3". The room is demanded even when cnt
    // is 0 and no counter is written.
    if (len + 6 >= out_size) return 0;
    if (cnt != 0) snprintf(out + len, out_size - len, " %u / %u", idx + 1, cnt);
    return 1;
}

// The device picks the event: one that is neither Wi-Fi nor GSM, or a null one, leaves no log row.
void app_email_out_log_write(u32 ok, const app_db_dev_rec_t *dev, u32 user_id, const char *text)
{
    if (!dev) return;
    u32 eve = 0;
    if (app_info_dev_wifi_tst(dev)) eve = LOG_EVE_EMAIL_WIFI;
    else if (app_info_dev_gsm_tst(dev)) eve = LOG_EVE_EMAIL_GSM;
    else return;
    if (!app_db_log_save(eve, dev->id, user_id, ok ? LOG_RES_OK : LOG_RES_KO, text, nullptr))
        my_printf("[MAIL] app_email_out_log_write: not written\n");
}

// Queues one row per entitled user and sends nothing itself; wifi_email_out later takes the rows
// marked for the IP bearer. With no usable bearer it returns before the settings or users are
// read.
void app_email_def_send(const app_db_dev_rec_t * /*dev*/, const void * /*unused*/, const char *subject,
                        const char *att_name, const char *att_b64, u32 ts, u32 abort_msk, u32 area_msk)
{
    const bearers_t b = bearers_read();
    my_printf_pri(MY_PRINTF_PRI_3, "[MAIL] dev_wifi_rec.u.wifi.mode: %d\n", static_cast<int>(b.wifi_mode));
    my_printf_pri(MY_PRINTF_PRI_3, "[MAIL] dev_gsm_rec.u.gsm.data_ena_flg: %d\n", static_cast<int>(b.data_ena));
    my_printf_pri(MY_PRINTF_PRI_3, "[MAIL] sys.gsm_hw_type: %d\n", static_cast<int>(b.hw));
    my_printf_pri(MY_PRINTF_PRI_3, "[MAIL] sys.mod_gsm_present_flg: %d\n", static_cast<int>(b.gsm));
    if (!b.ip_ok() && !b.gsm) return;
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) {
        my_printf("[MAIL] app_email_def_send: settings not read\n");
        return;
    }
    my_printf("[MAIL] set_rec.email_ena_flg: %d\n", static_cast<int>(set.email_ena_flg));
    if (!set.email_ena_flg) return;
    char where[256];
    // A user qualifies when the arm and disarm masks together share a bit with area_msk: masks 0x1
    // and 0x4 give 0x5, which matches an area_msk of 0x4 but not 0x2. An area_msk of 0 selects
    // nobody.
    snprintf(where, sizeof(where),
             "email_ena_flg = 1 AND LENGTH(email_str) > 0 AND NOT (((area_ins_msk | area_dis_msk) & %lu) = 0) AND "
             "del_flg = 0 AND ena_flg = 1",
             static_cast<unsigned long>(area_msk));
    std::vector<app_db_user_rec_t> users;
    svc_db_qres_t q = nullptr;
    if (!app_db_user_rec_select(0, where, "id ASC", 0, APP_DB_USER_MAX, &q)) {
        my_printf("[MAIL] app_email_def_send: users not read\n");
        return;
    }
    // The users are copied out and the query result freed before the first row is queued, so no
    // select stays open during the queue writes.
    app_db_user_rec_t u;
    while (app_db_user_rec_fetch(&u, &q)) users.push_back(u);
    svc_db_qres_free(&q);
    for (const app_db_user_rec_t &usr : users) {
        my_printf("[MAIL] Ready to send\n");
        // A fresh zeroed record for each user: a counter not set below stays 0, and nothing
        // carries over from the previous user.
        app_db_exe_email_rec_t r = {};
        snprintf(r.to_str, sizeof(r.to_str), "%s", usr.email_str);
        snprintf(r.subject_str, sizeof(r.subject_str), "%s", subject ? subject : "");
        snprintf(r.message_str, sizeof(r.message_str), "%s", subject ? subject : "");
        snprintf(r.attach_name_str, sizeof(r.attach_name_str), "%s", att_name ? att_name : "");
        r.user_id = usr.id;
        r.type = 0;
        r.abort_msk = abort_msk;
        r.area_msk = area_msk;
        r.attach_ts = ts;
        // ts is the time the row falls due and may be pushed back below; attach_ts keeps the
        // caller's time, which the message uses for its Date header.
        r.ts = svc_db_clock_get();
        // Decoded anew for each user, because each record holds its own buffer and frees it at the
        // end of the pass.
        attach_decode(&r, att_b64);
        if (b.hw == GSM_HW_4G) {
            // the 4G modem: IP first, over its data link when the LAN has no internet
            const u32 lan = mod_ppp_internet_run_tst(1);
            my_printf("[MAIL] Wifi connection test: %d\n", static_cast<int>(lan));
            if (!lan) mod_ppp_run_set(PPP_RUN_EMAIL_BIT, 1);
            r.gsm_live_cnt = b.gsm ? EMAIL_TRIES : 0;
            // The delay applies whether or not the LAN test succeeded.
            r.ts += EMAIL_PPP_WAIT_SEC;
            r.dev = APP_DB_EXE_DEV_WIFI;
            r.wifi_live_cnt = EMAIL_TRIES;
        } else if (b.ip_ok()) {
            r.gsm_live_cnt = b.gsm ? EMAIL_TRIES : 0;
            r.dev = APP_DB_EXE_DEV_WIFI;
            r.wifi_live_cnt = EMAIL_TRIES;
        } else {
            // Reaching this branch means IP is unusable, so the check at the top has already
            // ensured that a GSM module is present. wifi_live_cnt stays 0.
            r.gsm_live_cnt = EMAIL_TRIES;
            r.dev = APP_DB_EXE_DEV_GSM;
        }
        if (!app_db_exe_email_put(&r)) my_printf("[MAIL] app_email_def_send: row for user %u not queued\n", usr.id);
        // Runs after a failed put as well, so the picture is released either way.
        app_db_exe_email_attach_free(&r);
    }
}

void app_email_test_send(const char *to, const char *text, u32 bearer)
{
    const bearers_t b = bearers_read();
    // GSM needs only the module. Wi-Fi needs mode 2 or 5; mode 4, which ip_ok can accept for
    // alarms, is refused here, as is a bearer of another value.
    if (bearer == APP_DB_EXE_DEV_GSM ? !b.gsm : !(bearer == APP_DB_EXE_DEV_WIFI && (b.wifi_mode == 2 || b.wifi_mode == 5)))
        return;
    app_db_exe_email_rec_t r = {};
    snprintf(r.to_str, sizeof(r.to_str), "%s", to ? to : "");
    snprintf(r.message_str, sizeof(r.message_str), "%s", text ? text : "");
    if (!app_info_str_lang_translate("@EMAIL_TEST_SUBJECT_ID", r.subject_str, sizeof(r.subject_str)))
        r.subject_str[0] = '\0';
    r.type = 1;
    r.ts = r.attach_ts = svc_db_clock_get();
    r.abort_msk = r.area_msk = areas_all();
    if (b.hw != GSM_HW_4G) {
        r.dev = bearer;
        // A test gets a single try on the bearer asked for and no fallback, so its outcome speaks
        // for that bearer alone.
        if (bearer == APP_DB_EXE_DEV_GSM) r.gsm_live_cnt = 1;
        else r.wifi_live_cnt = 1;
    } else {
        if (bearer == APP_DB_EXE_DEV_GSM) {
            mod_ppp_run_set(PPP_RUN_EMAIL_BIT, 1);
            // On 4G a GSM test is queued as an IP row. Type 2 ties it to the modem's data link:
            // wifi_email_out does not send it while that link is down, so it cannot pass over the
            // LAN by mistake.
            r.type = 2;
            r.ts += EMAIL_PPP_WAIT_SEC;
        }
        r.dev = APP_DB_EXE_DEV_WIFI;
        r.wifi_live_cnt = 1;
    }
    if (!app_db_exe_email_put(&r)) my_printf("[MAIL] app_email_test_send: not queued\n");
}

// Returns 1 when a send was attempted, whatever its outcome, and 0 when no row was ready or a type
// 2 row found its data link down.
u32 wifi_email_out(void)
{
    app_db_dev_rec_t gsm = {}, wifi = {}, panel = {};
    app_db_exe_email_rec_t r;
    if (!app_db_exe_email_rd(&r, APP_DB_EXE_DEV_WIFI)) return 0;     // idle: no device read
    app_db_dev_unique_info_get(&gsm, "ALARM", "ALA004");
    const u32 ppp = mod_ppp_run_tst();
    // The row is neither deleted nor rescheduled here; only this call's copy of the picture is
    // released.
    if (r.type == 2 && !ppp) {
        app_db_exe_email_attach_free(&r);
        return 0;
    }
    app_db_dev_unique_info_get(&wifi, "ALARM", "ALA102");
    // Names the device shown on the monitor and in the log: the GSM one while the data link runs,
    // otherwise the Wi-Fi one.
    const app_db_dev_rec_t *bearer = ppp ? &gsm : &wifi;
    const u32 test = r.type == 1 || r.type == 2;
    monitor(r.silent_flg, "@ALERT_EMAIL_SEND_ID", bearer);
    if (!app_db_dev_unique_info_get(&panel, "ALARM", "ALA001")) panel.name_str[0] = '\0';
    // No return lies between the two calls, so a failed send also ends the pause.
    tvcc_pause(1);
    const s32 res = email_send(r, panel.name_str);
    tvcc_pause(0);
    if (res != 0) {
        if (!test) app_email_out_log_write(0, bearer, r.user_id, r.message_str);
        monitor(r.silent_flg, "@ALERT_EMAIL_SENT_KO_ID", bearer);
        // The guard keeps the unsigned counter from wrapping at 0.
        if (r.wifi_live_cnt > 0) r.wifi_live_cnt--;
        const u32 now = svc_db_clock_get();
        u32 ok = 1;
        // While GSM tries remain, a failed alarm mail is due again after 5 s. On 4G it stays an IP
        // row and spends one try of each counter, so 3 and 3 become 2 and 2. On other hardware the
        // first IP failure hands the row to GSM with its GSM tries untouched.
        if (!test && r.gsm_live_cnt > 0) {
            if (__atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE) == GSM_HW_4G) r.gsm_live_cnt--;
            else r.dev = APP_DB_EXE_DEV_GSM;
            ok = app_db_exe_email_rec_requeue_modify(r.id, r.gsm_live_cnt, r.wifi_live_cnt, now + EMAIL_HANDOFF_SEC, r.dev);
        } else if (r.wifi_live_cnt > 0) {
            // Without GSM tries the row stays on IP, 10 s apart: 3 tries fall to 2, then 1, and
            // the third failure deletes it. A test starts with 1 and is deleted at its first
            // failure.
            ok = app_db_exe_email_rec_requeue_modify(r.id, r.gsm_live_cnt, r.wifi_live_cnt, now + EMAIL_RETRY_SEC, r.dev);
        } else {
            app_db_exe_email_rec_delete(&r.id);
        }
        if (!ok) my_printf("[MAIL] wifi_email_out: row %u not requeued\n", r.id);
    } else {
        // the sent row leaves the queue (and its copy) before its log row: a stop in between
        // never sends a mail again that the log shows sent
        app_db_exe_email_rec_delete(&r.id);
        if (!test) app_email_out_log_write(1, bearer, r.user_id, r.message_str);
        monitor(r.silent_flg, "@ALERT_EMAIL_SENT_OK_ID", bearer);
    }
    // Released last, for both outcomes.
    app_db_exe_email_attach_free(&r);
    return 1;
}
