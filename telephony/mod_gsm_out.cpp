// mod_gsm_out.cpp: the queue items MOD_GSM carries out over the modem, one per tick: reports to
// the receiving centres over IP (SIA DC-09 through the modem's socket: every one due before the
// link closes goes over that link) and by call (Contact ID), SMS, mail and voice calls, each with
// its retries and hand-offs to another bearer. MOD_GSM's thread, under the GSM activity lock.
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>
#include "engine/engine.h"
#include "mail_camera/mail_camera.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "runtime/utility.h"
#include "telephony/app_notify.h"
#include "telephony/app_vig.h"
#include "telephony/mod_gsm.h"
#include "telephony/mod_remote.h"
#include "telephony/svc_gsm.h"

u32 mod_remote_res_get(u8 *result, u32 *user_id);   // telephony/: the voice menu's result, 1 when over
void app_cen_exe_test_act(const mod_cen_dev_act_t *act, u32 signal_flg);  // engine/: a communicator test result

namespace {
inline constexpr u32 GSM_DIAL_WINDOW_MS = 40000;
inline constexpr u32 GSM_SMS_RETRY_SEC = 3, GSM_VIG_RETRY_SEC = 60, GSM_VIG_HANDOFF_SEC = 5;
inline constexpr u32 GSM_VOX_RETRY_SEC = 180, GSM_EMAIL_RETRY_SEC = 10;
inline constexpr u32 GSM_UTF8_SIZE = 481;
inline constexpr u32 GSM_SMS_UCS2_MAX = 70, GSM_SMS_UCS2_PART = 67;
inline constexpr u32 GSM_SMS_7BIT_MAX = 160, GSM_SMS_7BIT_PART = 153;

u64 mono_ms(void)
{
    struct timespec ts;
    plat_get()->mono_get(&ts);
    return static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000;
}

void monitor(u32 silent, const char *text)
{
    if (!silent) app_monitor_set(text, nullptr, nullptr);
}

void test_report(u32 done)
{
    mod_cen_dev_act_t a = {};
    if (!gsm_dev_get(&a.dev)) return;
    a.on_flg = done ? 0 : 1;
    app_cen_exe_test_act(&a, 1);
}

// The telephone line, shared with the landline: taken with a try.
struct line_lock_t {
    bool held = pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_TEL_LINE]) == 0;
    ~line_lock_t()
    {
        if (held) pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_TEL_LINE]);
    }
};

// ---- SMS ----
// Septets of a panel text in the GSM alphabet: its extension characters take two.
u32 septets(const char *t, u32 len)
{
    u32 n = 0;
    for (u32 i = 0; i < len; i++) n += strchr("^{}\\[~]|", t[i]) && t[i] ? 2 : 1;
    return n;
}

// The parts of a text: their start and length in the panel set.
std::vector<std::pair<u32, u32>> sms_split(const char *t, u32 len, u32 ucs2, u32 max, u32 part)
{
    std::vector<std::pair<u32, u32>> v;
    if ((ucs2 ? len : septets(t, len)) <= max) {
        v.push_back({0, len});
        return v;
    }
    for (u32 s = 0; s < len;) {
        u32 e = s, used = 0;
        while (e < len) {
            u32 w = ucs2 ? 1 : septets(t + e, 1);
            if (used + w > part) break;
            used += w;
            e++;
        }
        v.push_back({s, e - s});
        s = e;
    }
    return v;
}

// The data coding of the text; the character set is negotiated first, so that its own parameter
// command cannot override the coding chosen here.
int sms_coding_set(u32 ucs2)
{
    for (u32 r = gsm_cs_set(1);; r = gsm_cs_set(0)) {
        if (r == SVC_GSM_RES_OK) break;
        if (r != SVC_GSM_RES_RUN) return 0;
        svc_gsm_step_pause();
    }
    return gsm_cmd_put(ucs2 ? "AT+CSMP=17,168,0,8\r" : "AT+CSMP=17,168,0,0\r") && svc_gsm_wait_answ("OK", 2, 3, 1);
}

u32 sms_send(const app_db_exe_sms_rec_t &r)
{
    char utf8[GSM_UTF8_SIZE];
    u32 n = 0;
    if (!util_pnl_str_to_utf8(utf8, sizeof(utf8), &n, r.message_str)) {
        my_printf("util_pnl_str_to_utf8: error UTF8 encode \n");
        return 0;
    }
    u32 ucs2 = 0;
    for (u32 i = 0; i < n; i++) ucs2 |= static_cast<u8>(utf8[i]) >= 0x80;
    if (!sms_coding_set(ucs2)) return 0;
    u32 len = static_cast<u32>(strnlen(r.message_str, APP_SMS_TXT_MAX));
    if (len == 0) return 0;
    monitor(r.silent_flg, "@ALERT_SMS_SEND_ID");
    const u32 v4 = sys.gsm_hw_type == GSM_HW_V4;
    auto parts = sms_split(r.message_str, len, ucs2, ucs2 ? GSM_SMS_UCS2_MAX : GSM_SMS_7BIT_MAX,
                           v4 ? (ucs2 ? GSM_SMS_UCS2_PART : GSM_SMS_7BIT_PART) : (ucs2 ? GSM_SMS_UCS2_MAX : GSM_SMS_7BIT_MAX));
    const u32 multi = v4 && parts.size() > 1;
    const u32 num_len = static_cast<u32>(strnlen(r.telnum_str, sizeof(r.telnum_str)));
    for (u32 i = 0; i < parts.size(); i++) {
        const u8 seq = multi ? static_cast<u8>(i + 1) : 0, tot = multi ? static_cast<u8>(parts.size()) : 0;
        const u8 ref = multi ? static_cast<u8>(r.id & 0xFF) : 0;
        if (!svc_gsm_sms_send_ini(r.telnum_str, num_len, r.message_str + parts[i].first, parts[i].second, seq, tot, ref))
            return 0;
        if (gsm_run(svc_gsm_sms_send) != SVC_GSM_RES_OK) return 0;
    }
    return 1;
}

void sms_log(const app_db_exe_sms_rec_t &r, u32 ok)
{
    if (r.type == SMS_TYPE_TEST) return;
    char text[GSM_UTF8_SIZE] = "";
    if (r.type == SMS_TYPE_EVENT) app_sms_msg_eve_essential_build(r.num, text, sizeof(text));
    else if (r.num == SMS_REQ_CMD) app_info_str_lang_translate("@MSG_DOMO_CFM_ID", text, sizeof(text));
    else if (r.num >= SMS_REQ_STATUS && r.num <= SMS_REQ_TLG) app_info_str_lang_translate("@MSG_SMS_CFM_ID", text, sizeof(text));
    else return;                                // the credit request
    app_sms_out_log_write(ok, r.user_id, text);
}

// ---- voice calls and Contact ID calls ----
enum dial_end_t : u32 { DIAL_ANSWERED, DIAL_BUSY, DIAL_ERROR, DIAL_NO_ANSWER, DIAL_TIMEOUT, DIAL_ABORTED };

// Dials until an outcome; aborted() is asked between the steps.
template <class A>
dial_end_t dial(const char *num, A aborted)
{
    if (!svc_gsm_dial_ini(num, static_cast<u32>(strlen(num)))) return DIAL_ERROR;
    const u64 t0 = mono_ms();
    for (;;) {
        if (aborted()) return DIAL_ABORTED;
        u32 r = svc_gsm_dial();
        if (r == SVC_GSM_RES_OK) return DIAL_ANSWERED;
        if (r == GSM_RES_BUSY) return DIAL_BUSY;
        if (r == SVC_GSM_RES_ERR || r == SVC_GSM_RES_TOUT) return DIAL_ERROR;
        // 3 while the call exists but is not active yet; the other result codes end the dial
        if (r >= GSM_RES_CONNECT && r <= GSM_RES_OTHER && r != GSM_RES_NO_CARRIER) return DIAL_NO_ANSWER;
        if (mono_ms() - t0 >= GSM_DIAL_WINDOW_MS) return DIAL_TIMEOUT;
        svc_gsm_sleep_ms(1);
    }
}

void call_end(u32 keep_codec)
{
    mod_fact_test_ind_send(8, 0, "Disconnessione");
    gsm_run(svc_gsm_hang_up);
    gsm_off_hook(0, 0, keep_codec);
}


// The voice menu of an answered call until it ends; its result (1 confirmed, 2 alarm stopped).
u8 remote_session(const app_db_exe_vox_rec_t &r)
{
    mod_remote_start_t s = {};
    s.tel_dev = REMOTE_TEL_GSM;
    s.user_id = r.user_id;
    s.vox_mode_out_flg = 1;
    s.kind = r.num;
    s.dev_id = r.dev_id;
    s.test_flg = r.type == SMS_TYPE_TEST;
    mod_send(MOD_REMOTE, MOD_EVE_REMOTE_START, &s);
    u8 res = 0;
    u32 uid = 0;
    for (;;) {
        if (mod_remote_res_get(&res, &uid)) return res;
        if (svc_gsm_phone() != SVC_GSM_RES_RUN || gsm_aborted_tst(r.abort_msk, gsm_var.vox_out_abort_msk)) {
            mod_send(MOD_REMOTE, MOD_EVE_REMOTE_STOP, nullptr);
            while (!mod_remote_res_get(&res, &uid)) svc_gsm_sleep_ms(1);
            return res;
        }
        svc_gsm_sleep_ms(1);
    }
}

// ---- receiving-centre reports ----
int sia_send(void *ctx, const void *data, u32 len)
{
    return gsm_socket_send(ctx, static_cast<const u8 *>(data), len) == SOCKET_RES_OK ? 0 : 1;
}
int sia_recv(void *ctx, void *buf, u32 len, u32 *got)
{
    return gsm_socket_recv(ctx, static_cast<u8 *>(buf), len, got, VIG_SIA_ENC_WAIT_SEC * 1000) == SOCKET_RES_OK ? 0 : 1;
}

// IP tries on the IP dispatcher: the Wi-Fi interface as a station or on the wired LAN.
u32 ip_bearer_ok(void)
{
    app_db_dev_rec_t w;
    if (!app_db_dev_unique_info_get(&w, "ALARM", "ALA102")) return 0;
    return w.par.wifi.wifi_mode == 2 || w.par.wifi.wifi_mode == 5;
}

void vig_due(app_db_exe_vig_rec_t *r, u32 sec)
{
    r->ts = svc_db_clock_get() + sec;
    app_db_exe_vig_rec_update(r);
    app_db_exe_vig_recs_postdate(r->type, r->num, r->ts);
}
}   // namespace

u32 gsm_sms_out(void)
{
    app_db_exe_sms_rec_t r;
    if (!app_db_exe_sms_rd(&r)) return 0;
    gsm_var.sms_abort_msk = 0;
    u32 ok_flg = 1;
    gsm_status(&ok_flg);
    u32 sent = ok_flg ? sms_send(r) : 0;
    // a sent row leaves the queue (and its copy) before its log row, a failed one after: a stop in
    // between never sends an SMS again that the log shows sent, nor drops one without its row
    if (sent) app_db_exe_sms_rec_delete(&r.id);
    sms_log(r, sent);
    my_printf("[PPP ] SMS SEND RESULT: %lu\n", static_cast<unsigned long>(sent));
    if (sent) {
        monitor(r.silent_flg, "@ALERT_SMS_SENT_OK_ID");
    } else {
        monitor(r.silent_flg, "@ALERT_SMS_SENT_KO_ID");
        if (!gsm_aborted_tst(r.abort_msk, gsm_var.sms_abort_msk) && r.gsm_live_cnt > 1)
            app_db_exe_sms_rec_requeue_modify(r.id, r.gsm_live_cnt - 1, svc_db_clock_get() + GSM_SMS_RETRY_SEC);
        else app_db_exe_sms_rec_delete(&r.id);
    }
    if (r.type == SMS_TYPE_TEST) test_report(sent);
    return 1;
}

u32 gsm_vox_out(void)
{
    app_db_exe_vox_rec_t r;
    if (!app_db_exe_vox_rd(&r, APP_DB_EXE_DEV_GSM)) return 0;
    // a due SMS goes before the call, which holds the modem for its whole voice menu: also one
    // that came due after this pass looked (the clock turned between the two queues' reads)
    if (gsm_sms_out()) return 1;
    line_lock_t line;
    if (!line.held) return 0;                   // the landline has it: a later tick
    gsm_var.vox_out_run_msk = r.area_msk;
    gsm_var.vox_out_abort_msk = 0;
    mod_fact_test_ind_send(8, 0, "Chiamata in corso");
    u32 ok_flg = 1;
    gsm_status(&ok_flg);
    u32 a = 2, b = 3, sw = 1, answered = 0;
    auto aborted = [&r] { return gsm_aborted_tst(r.abort_msk, gsm_var.vox_out_abort_msk) != 0; };
    if (gsm_off_hook(1, r.type == SMS_TYPE_TEST, 1)) {
        monitor(r.silent_flg, "@ALERT_TEL_CONNECT_ID");
        switch (dial(r.telnum_str, aborted)) {
        case DIAL_ANSWERED: {
            answered = 1;
            sw = 0;
            monitor(r.silent_flg, "@ALERT_TEL_ANSW_ID");
            mod_fact_test_ind_send(8, 0, "Risposto");
            if (r.type == SMS_TYPE_REQ) {
                a = 3;                          // the credit call: only the answer was needed
                break;
            }
            u8 res = remote_session(r);
            if (res == 1) a = 0, b = 1;
            else if (res == 2) a = 1, b = 2;
            monitor(r.silent_flg, "@ALERT_TEL_DISCONNECT_ID");
            break;
        }
        case DIAL_BUSY: monitor(r.silent_flg, "@ALERT_TEL_BUSY_ID"); break;
        case DIAL_ERROR: monitor(r.silent_flg, "@ALERT_TEL_DISCONNECT_ID"); a = 3, b = 4; break;
        case DIAL_NO_ANSWER: monitor(r.silent_flg, "@ALERT_TEL_NO_ANSW_ID"); a = 3, b = 4, sw = 0; break;
        case DIAL_TIMEOUT:
            monitor(r.silent_flg, "@ALERT_TEL_NO_ANSW_ID");
            mod_fact_test_ind_send(8, 0, "Nessuna Risposta");
            a = 3, b = 4, sw = 0;
            break;
        case DIAL_ABORTED: break;
        }
    }
    call_end(1);
    const u32 abo = aborted();
    if (a >= 2) {
        if (answered) monitor(r.silent_flg, "@ALERT_VOX_SENT_KO_ID");
        const u32 gsm_left = r.gsm_live_cnt ? r.gsm_live_cnt - 1 : 0;
        if (r.type == SMS_TYPE_EVENT && !abo) {
            if (sw && r.pstn_live_cnt)
                app_db_exe_vox_rec_requeue_modify(r.id, gsm_left, r.pstn_live_cnt, svc_db_clock_get() + 5, APP_DB_EXE_DEV_PSTN);
            else if (!gsm_left) app_db_exe_vox_rec_delete(&r.id);
            else app_db_exe_vox_rec_requeue_modify(r.id, gsm_left, r.pstn_live_cnt, svc_db_clock_get() + GSM_VOX_RETRY_SEC,
                                                   APP_DB_EXE_DEV_GSM);
        } else app_db_exe_vox_rec_delete(&r.id);
    } else {
        if (answered) monitor(r.silent_flg, "@ALERT_VOX_SENT_OK_ID");
        app_db_exe_vox_rec_delete(&r.id);
    }
    svc_gsm_sleep_ms(1000);
    if (r.type == SMS_TYPE_TEST) {
        test_report(a < 2);
        mod_fact_test_ind_send(8, 0, "Idle");
    }
    char text[161] = "";
    if (r.type == SMS_TYPE_EVENT && app_sms_msg_eve_essential_build(r.num, text, sizeof(text))) {
        u32 out = b;
        if (answered && out == 3) out = 1;
        else if (answered && out == 1) out = 2;
        app_vox_out_log_write(out, 1, r.user_id, text);
    }
    gsm_var.vox_out_run_msk = 0;
    mod_send(MOD_REMOTE, MOD_EVE_REMOTE_END, nullptr);
    return 1;
}

// ---- receiving-centre reports over the modem's socket: a burst shares one link ----
namespace {
// The link of one burst: the data context once made, and the socket to one address.
struct sia_link_t {
    u32 ctx = 0;                            // the data context was made (switched off at the end)
    u32 sock = 0;                           // a socket is open to host:port
    std::string host;
    u32 port = 0, udp = 0;
};

// 1 when a report of the modem bearer is due: the closing link is kept for it.
u32 sia_due_tst(void)
{
    app_db_exe_vig_rec_t r;
    return app_db_exe_vig_rd(APP_DB_EXE_DEV_GSM, 1, 0, 0, &r);
}

// One report row over the link (made or moved to the row's address first) and its outcome; 1 when
// it was acknowledged, so that the link may carry the next due row.
u32 sia_row(app_db_exe_vig_rec_t &r, sia_link_t &l)
{
    monitor(r.silent_flg, "@ALERT_VIG_SIA_SEND_ID");
    u8 res = 2;
    u32 connected = 0;
    const std::string host = r.bkup_flg ? r.ip_adr_alt_str : r.ip_adr_str;
    const u32 port = r.bkup_flg ? r.ip_port_alt : r.ip_port, udp = r.udp_flg ? 1 : 0;
    if (l.sock && (l.host != host || l.port != port || l.udp != udp)) {
        gsm_socket_close(nullptr);          // another receiver: its own socket, the context kept
        l.sock = 0;
    }
    if (!l.sock && gsm_tcp_ena(r.udp_flg)) {
        l.ctx = 1;
        if (gsm_socket_connect(1, host.c_str(), static_cast<u16>(port), r.udp_flg)) {
            l.sock = 1;
            l.host = host;
            l.port = port;
            l.udp = udp;
        }
    }
    if (l.sock) {
        connected = 1;
        app_vig_sia(&r, sia_send, sia_recv, nullptr, &res);
    }
    const u32 test = r.test_mode == 1 || r.test_mode == 2;
    if (res == 1) {
        monitor(r.silent_flg, "@ALERT_VIG_SENT_OK_ID");
        app_db_exe_vig_rec_delete(&r.id);
    } else {
        monitor(r.silent_flg, "@ALERT_VIG_SENT_KO_ID");
        if (r.gsm_live_cnt) r.gsm_live_cnt--;
        if (connected || r.wifi_live_cnt == 0 || test) {
            if (r.gsm_live_cnt) vig_due(&r, GSM_VIG_RETRY_SEC);
            else if (!r.bkup_flg && r.ip_adr_alt_str[0] && r.ip_port_alt) {
                r.bkup_flg = 1;
                r.gsm_live_cnt = sys_flg_get(sys.mod_gsm_present_flg) ? 3 : 0;
                if (ip_bearer_ok()) {
                    r.wifi_live_cnt = 3;
                    r.dev = APP_DB_EXE_DEV_WIFI;
                } else r.wifi_live_cnt = 0;
                vig_due(&r, GSM_VIG_RETRY_SEC);
            } else app_db_exe_vig_rec_delete(&r.id);
        } else {
            r.dev = APP_DB_EXE_DEV_WIFI;
            vig_due(&r, GSM_VIG_HANDOFF_SEC);
        }
    }
    if (!test) app_vig_log_write(res, r.num, APP_DB_EXE_DEV_GSM);
    if (r.gsm_live_cnt == 0 || (test && res == 1)) test_report(res == 1);
    return res == 1;
}

// The next row due before the link is closed, in the queue's order: due now, or due while the
// socket waits out its guard silence (the socket kept), or while the context waits out its pause
// before it is switched off (the context kept, a socket dialled again). 0: the link is closed.
u32 sia_next(sia_link_t &l, app_db_exe_vig_rec_t *r)
{
    for (;;) {
        if (app_db_exe_vig_rd(APP_DB_EXE_DEV_GSM, 1, 0, 0, r)) return 1;
        if (l.sock) l.sock = gsm_socket_close(sia_due_tst) == 2;
        else if (l.ctx) l.ctx = gsm_tcp_dis(sia_due_tst) == 2;
        else return 0;
    }
}
}   // namespace

// The due reports of the modem bearer, the oldest first, over one link: a report due before the
// link is closed goes over it (the exchange itself carries the receiver's next due ones); the link
// is closed after the last, or after one that was not acknowledged.
u32 gsm_vig_sia(void)
{
    app_db_exe_vig_rec_t r;
    if (!app_db_exe_vig_rd(APP_DB_EXE_DEV_GSM, 1, 0, 0, &r)) return 0;
    sia_link_t l;
    while (sia_row(r, l) && sia_next(l, &r)) {}
    if (l.sock) gsm_socket_close(nullptr);
    if (l.ctx) gsm_tcp_dis(nullptr);
    return 1;
}

u32 gsm_vig_adem(void)
{
    app_db_exe_vig_rec_t r;
    if (!app_db_exe_vig_rd(APP_DB_EXE_DEV_GSM, 0, 0, 0, &r)) return 0;
    line_lock_t line;
    if (!line.held) return 0;
    gsm_var.vig_run_msk = r.area_msk;
    gsm_var.vig_abort_msk = 0;
    mod_fact_test_ind_send(8, 0, "Chiamata in corso");
    u32 ok_flg = 1;
    gsm_status(&ok_flg);
    const u32 test = r.test_mode == 1 || r.test_mode == 2;
    auto aborted = [&r, test] { return test && (gsm_var.vig_abort_msk & r.area_msk) == r.area_msk && r.area_msk; };
    u8 res = 2;
    u32 placed = 0, answered = 0;
    if (gsm_off_hook(1, test, 0)) {
        placed = 1;
        const char *num = r.bkup_flg ? r.telnum_b_str : r.telnum_a_str;
        monitor(r.silent_flg, "@ALERT_TEL_CONNECT_ID");
        mod_fact_test_ind_send(8, 0, "Connesso");
        switch (dial(num, aborted)) {
        case DIAL_ANSWERED: {
            answered = 1;
            monitor(r.silent_flg, "@ALERT_TEL_ANSW_ID");
            mod_fact_test_ind_send(8, 0, "Risposto");
            res = 3;
            u8 out = 0;
            app_vig_adem_proc(1, &r, &out);
            for (;;) {
                if (svc_gsm_phone() != SVC_GSM_RES_RUN) {
                    res = 3;
                    break;
                }
                if (aborted()) {
                    res = 6;
                    break;
                }
                if (app_vig_adem_proc(0, &r, &out)) {
                    res = out;
                    break;
                }
                svc_gsm_sleep_ms(10);
            }
            monitor(r.silent_flg, "@ALERT_TEL_DISCONNECT_ID");
            break;
        }
        case DIAL_BUSY: monitor(r.silent_flg, "@ALERT_TEL_BUSY_ID"); res = 2; break;
        case DIAL_ERROR: res = 3; monitor(r.silent_flg, "@ALERT_TEL_DISCONNECT_ID"); break;
        case DIAL_ABORTED: res = 6; break;
        default:
            res = 3;
            monitor(r.silent_flg, "@ALERT_TEL_NO_ANSW_ID");
            mod_fact_test_ind_send(8, 0, "Nessuna Risposta");
            break;
        }
    }
    call_end(0);
    if (res == 1) {
        if (answered) monitor(r.silent_flg, "@ALERT_VIG_SENT_OK_ID");
        app_db_exe_vig_rec_delete(&r.id);
    } else if (res == 6) {
        monitor(r.silent_flg, "@ALERT_VIG_ABORTED_ID");
        app_db_exe_vig_rec_delete(&r.id);
    } else {
        monitor(r.silent_flg, "@ALERT_VIG_SENT_KO_ID");
        if (r.gsm_live_cnt) r.gsm_live_cnt--;
        if (placed || test || r.pstn_live_cnt == 0) {
            if (!r.gsm_live_cnt) app_db_exe_vig_rec_delete(&r.id);
            else if (r.bkup_flg) {
                r.bkup_flg = 0;
                vig_due(&r, GSM_VIG_RETRY_SEC);
            } else if (r.telnum_b_str[0]) {
                r.bkup_flg = 1;
                vig_due(&r, GSM_VIG_HANDOFF_SEC);
            } else vig_due(&r, GSM_VIG_RETRY_SEC);
        } else {
            r.dev = APP_DB_EXE_DEV_PSTN;
            r.bkup_flg = 0;
            vig_due(&r, GSM_VIG_HANDOFF_SEC);
        }
    }
    if (!test) app_vig_log_write(res, r.num, APP_DB_EXE_DEV_GSM);
    if ((test && res == 1) || r.gsm_live_cnt == 0) test_report(res == 1);
    gsm_var.vig_run_msk = 0;
    return 1;
}

u32 gsm_email_out(void)
{
    app_db_exe_email_rec_t r;
    if (!app_db_exe_email_rd(&r, APP_DB_EXE_DEV_GSM)) return 0;
    app_db_dev_rec_t dev = {};
    gsm_dev_get(&dev);
    if (!r.silent_flg) app_monitor_set("@ALERT_EMAIL_SEND_ID", nullptr, &dev);
    gsm_email_res_t res = gsm_email_send(&r);
    const u32 test = r.type != 0;
    if (res.sent_flg) {
        // as for an SMS: the sent row leaves the queue (and its copy) before its log row
        app_db_exe_email_rec_delete(&r.id);
        if (!test) app_email_out_log_write(1, &dev, r.user_id, r.message_str);
        monitor(r.silent_flg, "@ALERT_EMAIL_SENT_OK_ID");
    } else {
        if (!test) app_email_out_log_write(0, &dev, r.user_id, r.message_str);
        monitor(r.silent_flg, "@ALERT_EMAIL_SENT_KO_ID");
        const u32 left = r.gsm_live_cnt ? r.gsm_live_cnt - 1 : 0;
        if (gsm_aborted_tst(r.abort_msk, gsm_var.email_abort_msk)) app_db_exe_email_rec_delete(&r.id);
        else if (res.restart_flg && !test && r.wifi_live_cnt)
            app_db_exe_email_rec_requeue_modify(r.id, left, r.wifi_live_cnt, svc_db_clock_get() + 5, APP_DB_EXE_DEV_WIFI);
        else if (!left) app_db_exe_email_rec_delete(&r.id);
        else app_db_exe_email_rec_requeue_modify(r.id, left, r.wifi_live_cnt, svc_db_clock_get() + GSM_EMAIL_RETRY_SEC,
                                                  APP_DB_EXE_DEV_GSM);
    }
    app_db_exe_email_attach_free(&r);
    if (res.restart_flg) gsm_init_post(1);
    return 1;
}
