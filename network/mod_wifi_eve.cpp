// mod_wifi_eve.cpp: MOD_WIFI_EVE, the IP dispatcher. Once a second, under the dispatcher's
// activity lock, it delivers one cloud push (online, once the cloud link has been registered for
// more than 10 s), then one SIA DC-09 report or, when none was handled, one e-mail over the
// panel's IP path; offline it drops the IP rows overdue by 300 s. Every failure lives on in its
// row (tries, due time, bearer, receiver); nothing is retried inside a step.
//   MOD_EVE_INSTALL          clear the state, the dispatcher's TCP session closed
//   MOD_EVE_START            bind and start SVC_HW_TIMER_WIFI_EVE (1000 ms, periodic)
//   MOD_EVE_SYSTEM_TIMER     {mod_timer_par_t} timer 21: the one-second step
//   MOD_EVE_WIFI_EVE_VIG     an IP report was queued: it is taken as soon as its second is over
//                            (one report a clock second, with the step's)
#include <pthread.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "engine/engine.h"
#include "mail_camera/mail_camera.h"
#include "network/mod_wifi_eve.h"
#include "network/network.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/telephony.h"
#include "store/store.h"

// engine/: a communicator test result for the test bookkeeping.
struct mod_cen_dev_act_t;
void app_cen_exe_test_act(const mod_cen_dev_act_t *act, u32 changed_flg);
u32 mod_ppp_run_tst(void);

wifi_eve_var_t wifi_eve_var;                // MOD_WIFI_EVE's thread only

namespace {
constexpr u32 WIFI_EVE_STEP_MS = 1000, WIFI_EVE_PRUNE_SEC = 300, WIFI_EVE_PUSH_HOLD_SEC = 10;
constexpr u32 VIG_HANDOFF_SEC = 5, VIG_RETRY_SEC = 60, VIG_TRIES = 3, VIG_LINK_TRIES = 3, VIG_LINK_GAP_MS = 500;
constexpr u32 VIG_WAKE_POLL_MS = 10, VIG_WAKE_WAIT_MS = 2100;
constexpr u32 GSM_HW_4G = 3;
constexpr u32 TERM_IND_CLOUD_PUSH_KIND = 56;

const wifi_eve_io_t wifi_eve_io_def = {
    .sleep_ms = [](u32 ms) { usleep(ms * 1000); },
    .registered_ts = mod_cloud_registered_ts_get,
};
const wifi_eve_io_t *io(void) { return wifi_eve_var.io ? wifi_eve_var.io : &wifi_eve_io_def; }

u32 gsm_hw(void) { return __atomic_load_n(&sys.gsm_hw_type, __ATOMIC_ACQUIRE); }

void monitor(u32 silent, const char *text)
{
    if (!silent) app_monitor_set(text, nullptr, nullptr);
}

int sia_tcp_send(void *ctx, const void *data, u32 len)
{
    return tcp_socket_send(static_cast<socket_ses_t *>(ctx), data, len) == SOCKET_RES_OK ? 0 : 1;
}
int sia_tcp_recv(void *ctx, void *buf, u32 len, u32 *got)
{
    return tcp_socket_recv(static_cast<socket_ses_t *>(ctx), buf, len, got) == SOCKET_RES_OK ? 0 : 1;
}
int sia_udp_send(void *ctx, const void *data, u32 len)
{
    return udp_socket_send(static_cast<udp_socket_peer_t *>(ctx), data, len) == SOCKET_RES_OK ? 0 : 1;
}
int sia_udp_recv(void *ctx, void *buf, u32 len, u32 *got)
{
    return udp_socket_recv(static_cast<udp_socket_peer_t *>(ctx), buf, len, got) == SOCKET_RES_OK ? 0 : 1;
}

// The report's outcome for the engine's test bookkeeping: a Wi-Fi device activity.
void test_act(u32 ok)
{
    static_assert(sizeof(app_db_dev_rec_t) + 24 <= 504);
    struct {
        u32 mode;
        app_db_dev_rec_t dev;
        u32 eve_msk, on_flg, rf_word;
        u8 signal, pad[3];
        u32 user_id;
    } act = {};
    static_assert(sizeof(act) == 504);      // mod_cen_dev_act_t (engine/engine.h)
    if (!app_db_dev_unique_info_get(&act.dev, "ALARM", "ALA102")) return;
    act.on_flg = ok ? 1 : 0;
    app_cen_exe_test_act(reinterpret_cast<const mod_cen_dev_act_t *>(&act), 1);
}

void vig_due(app_db_exe_vig_rec_t *r, u32 sec)
{
    r->ts = svc_db_clock_get() + sec;
    app_db_exe_vig_recs_postdate(r->type, r->num, r->ts);
    if (!app_db_exe_vig_rec_update(r)) my_printf("[WEVE] wifi_vig_sia: report %u not requeued\n", r->id);
}

// One SIA exchange with the receiver the row names: 1 linked (res the exchange's outcome), 0 the
// link failed three times.
u32 vig_link_run(const app_db_exe_vig_rec_t &r, u8 *res)
{
    const char *host = r.bkup_flg ? r.ip_adr_alt_str : r.ip_adr_str;
    const u16 port = static_cast<u16>(r.bkup_flg ? r.ip_port_alt : r.ip_port);
    socket_ses_t ses;
    socket_def_set(&ses);
    for (u32 i = 0; i < VIG_LINK_TRIES; i++) {
        if (r.udp_flg) {
            // sent from the primary receiver's port, also to the back-up
            if (socket_udp_listen(1, &ses, nullptr, static_cast<u16>(r.ip_port), 1) == SOCKET_RES_OK) {
                udp_socket_peer_t peer = {&ses, {}, port};
                snprintf(peer.adr, sizeof(peer.adr), "%s", host);
                app_vig_sia(&r, sia_udp_send, sia_udp_recv, &peer, res);
                socket_udp_listen(0, &ses, nullptr, 0, 1);
                return 1;
            }
        } else if (socket_tcp_connect(1, &ses, host, port, 1, 0) == SOCKET_RES_OK) {
            app_vig_sia(&r, sia_tcp_send, sia_tcp_recv, &ses, res);
            socket_tcp_connect(0, &ses, nullptr, 0, 1, 0);
            return 1;
        }
        io()->sleep_ms(VIG_LINK_GAP_MS);
    }
    my_printf("[WEVE] wifi_vig_sia: receiver %u not reached\n", r.num);
    return 0;
}

u32 wifi_mode(void)
{
    app_db_dev_rec_t w;
    return app_db_dev_unique_info_get(&w, "ALARM", "ALA102") ? w.par.wifi.wifi_mode : 0;
}

u32 vig_sia_step(u32 path);

// The report part of a step; 1 when a report was handled.
u32 vig_part(u32 online)
{
    const u32 now = svc_db_clock_get();
    u32 done = 0;
    if (gsm_hw() != GSM_HW_4G || online) done = wifi_vig_sia();
    // no internet and a data link that cannot start: a due report fails as if its receiver did
    // not answer (its tries counted, logged failed), never left waiting
    else if (!mod_ppp_run_tst() && !mod_ppp_start_tst()) done = vig_sia_step(0);
    if (done) wifi_eve_var.vig_sec = now;
    return done;
}

// A report was queued: the one that comes due first, in this second or at the next turn of the
// clock, is taken as soon as it is due, not at the next step (whose phase is its own). At most
// one report step a clock second, as the step's.
void vig_wake_step(void)
{
    svc_db_qres_t q = nullptr;
    app_db_exe_vig_rec_t r;
    const u32 found = app_db_exe_vig_rec_select(0, "dev = 3 AND type = 1 AND ts <= strftime('%s', 'now')", "ts ASC", 0, 1, &q) &&
                      app_db_exe_vig_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    if (!found) return;
    // due once its second is over, and in a second with no report yet: a bounded wait for the
    // clock to turn
    const auto waiting = [&] {
        const u32 now = svc_db_clock_get();
        return now <= r.ts || now == wifi_eve_var.vig_sec;
    };
    for (u32 waited = 0; waiting() && waited < VIG_WAKE_WAIT_MS; waited += VIG_WAKE_POLL_MS) io()->sleep_ms(VIG_WAKE_POLL_MS);
    while (pthread_mutex_lock(&sys.mutex[SYS_MUTEX_WIFI_EVE_ACT]) != 0) my_printf("MUTEX_ENTER ERROR\n");
    if (svc_db_clock_get() != wifi_eve_var.vig_sec) vig_part(mod_ppp_internet_run_tst(1) || mod_ppp_internet_run_tst(0));
    while (pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_WIFI_EVE_ACT]) != 0) my_printf("MUTEX_LEAVE ERROR\n");
}

void wifi_eve_step(void)
{
    while (pthread_mutex_lock(&sys.mutex[SYS_MUTEX_WIFI_EVE_ACT]) != 0) my_printf("MUTEX_ENTER ERROR\n");
    const u32 online = mod_ppp_internet_run_tst(1) || mod_ppp_internet_run_tst(0);
    if (online) {
        const u32 reg = io()->registered_ts(), now = svc_db_clock_get();
        if (reg != 0 && reg < now && now - reg > WIFI_EVE_PUSH_HOLD_SEC) wifi_push_out();
    } else {
        app_db_exe_vig_prune(WIFI_EVE_PRUNE_SEC);
        app_db_exe_push_prune(WIFI_EVE_PRUNE_SEC);
        app_db_exe_email_prune(WIFI_EVE_PRUNE_SEC);
    }
    if (gsm_hw() == GSM_HW_4G) {
        if (!app_db_exe_email_ready_to_send_tst(APP_DB_EXE_DEV_WIFI, 1)) mod_ppp_run_set(PPP_RUN_EMAIL, 0);
        if (!app_db_exe_vig_ready_to_send_tst(APP_DB_EXE_DEV_WIFI, 2, 1)) mod_ppp_run_set(PPP_RUN_VIG, 0);
    }
    // a report this clock second already (taken when it came due): the mail's turn
    const u32 vig = svc_db_clock_get() != wifi_eve_var.vig_sec && vig_part(online);
    if (!vig && (gsm_hw() != GSM_HW_4G || online)) wifi_email_out();
    while (pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_WIFI_EVE_ACT]) != 0) my_printf("MUTEX_LEAVE ERROR\n");
}
}   // namespace

void wifi_eve_io_set(const wifi_eve_io_t *io_tbl) { wifi_eve_var.io = io_tbl; }
void wifi_eve_step_run(void) { wifi_eve_step(); }

u32 wifi_push_out(void)
{
    app_db_exe_push_rec_t r;
    if (!app_db_exe_push_rd(&r)) return 0;
    alignas(8) u8 ind[MOD_TERM_IND_SIZE] = {};
    memcpy(ind, "CLOUD", 5);
    const u32 kind = TERM_IND_CLOUD_PUSH_KIND, pay[5] = {r.dev_id, r.log_id, r.msg_eve_id, r.area_msk,
                                                         r.dev_tvcc_filter_id};
    memcpy(ind + MOD_TERM_IND_KIND_OFS, &kind, sizeof(kind));
    memcpy(ind + MOD_TERM_IND_KIND_OFS + sizeof(kind), pay, sizeof(pay));
    if (!term_ind_send(reinterpret_cast<const mod_term_ind_t *>(ind)))
        my_printf("[WEVE] wifi_push_out: push %u not queued\n", r.id);
    app_db_exe_push_rec_delete(&r.id);
    return 1;
}

namespace {
// One due SIA report of bearer 3; path 0: no IP path exists, the report is not sent and counts as
// a try its receiver did not answer. A report whose key cannot be used is never sent and fails at
// once.
u32 vig_sia_step(u32 path)
{
    app_db_exe_vig_rec_t r;
    if (!app_db_exe_vig_rd(APP_DB_EXE_DEV_WIFI, 1, 0, 0, &r)) return 0;
    const u32 ppp = mod_ppp_run_tst();
    if (r.test_mode == 2 && !ppp && path) return 0;
    monitor(r.silent_flg, "@ALERT_VIG_SIA_SEND_ID");
    const u32 test = r.test_mode == 1 || r.test_mode == 2;
    u8 res = 2;
    const u32 keyed = app_db_vig_key_usable(r.key_str);
    if (!keyed) {
        my_printf("[WEVE] wifi_vig_sia: receiver %u: its key cannot be used, report %u not sent\n", r.num, r.id);
        r.wifi_live_cnt = r.gsm_live_cnt = 0;               // no try can do better, nor the back-up
        r.ip_adr_alt_str[0] = 0;
    } else if (!path) {
        my_printf("[WEVE] wifi_vig_sia: receiver %u: no IP path\n", r.num);
    }
    const u32 linked = !path || (keyed && vig_link_run(r, &res));
    if (path && linked && !r.sia_seq) {
        // numbered by its exchange: the number stays with the row
        app_db_exe_vig_rec_t now;
        svc_db_qres_t q = nullptr;
        if (app_db_exe_vig_rec_select(r.id, nullptr, nullptr, 0, 1, &q) && app_db_exe_vig_rec_fetch(&now, &q)) r.sia_seq = now.sia_seq;
        svc_db_qres_free(&q);
    }
    const u32 mode = wifi_mode();
    if (res == 1) {
        monitor(r.silent_flg, "@ALERT_VIG_SENT_OK_ID");
        // the exchange deleted what it delivered; a row still there is written back
        app_db_exe_vig_rec_update(&r);
    } else {
        monitor(r.silent_flg, "@ALERT_VIG_SENT_KO_ID");
        if (r.wifi_live_cnt > 0) r.wifi_live_cnt--;
        const u32 gsm = __atomic_load_n(&sys.mod_gsm_present_flg, __ATOMIC_ACQUIRE) != 0;
        if (!linked && !test && r.gsm_live_cnt > 0) {
            if (gsm_hw() == GSM_HW_4G) r.gsm_live_cnt--;
            else r.dev = APP_DB_EXE_DEV_GSM;
            vig_due(&r, VIG_HANDOFF_SEC);
        } else if (r.wifi_live_cnt > 0) {
            vig_due(&r, VIG_RETRY_SEC);
        } else if (!r.bkup_flg && r.ip_adr_alt_str[0] && r.ip_port_alt) {
            r.bkup_flg = 1;
            r.gsm_live_cnt = gsm ? VIG_TRIES : 0;
            r.wifi_live_cnt = mode == 2 || mode == 5 ? VIG_TRIES : 0;
            if (gsm) r.dev = gsm_hw() == GSM_HW_4G ? APP_DB_EXE_DEV_WIFI : APP_DB_EXE_DEV_GSM;
            vig_due(&r, VIG_RETRY_SEC);
        } else {
            app_db_exe_vig_rec_delete(&r.id);
        }
    }
    if (!test) app_vig_log_write(res, r.num, ppp ? APP_DB_EXE_DEV_GSM : APP_DB_EXE_DEV_WIFI);
    if (r.wifi_live_cnt == 0 || (test && res == 1)) test_act(res == 1);
    return 1;
}
}   // namespace

u32 wifi_vig_sia(void) { return vig_sia_step(1); }

void mod_wifi_eve_vig_wake(void) { mod_send(MOD_WIFI_EVE, MOD_EVE_WIFI_EVE_VIG, nullptr); }

int mod_wifi_eve_tcp_ws_send(const char * /*doc*/) { return 0; }

int mod_wifi_eve(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: {
        const wifi_eve_io_t *keep = wifi_eve_var.io;
        memset(&wifi_eve_var.tcp_ses, 0, sizeof(wifi_eve_var.tcp_ses));
        wifi_eve_var.vig_sec = 0;
        socket_def_set(&wifi_eve_var.tcp_ses.sock);
        wifi_eve_var.io = keep;
        break;
    }
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_WIFI_EVE, MOD_WIFI_EVE, MOD_WIFI_EVE, 0);
        svc_hw_timing_start(SVC_HW_TIMER_WIFI_EVE, WIFI_EVE_STEP_MS, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_WIFI_EVE) wifi_eve_step();
        break;
    case MOD_EVE_WIFI_EVE_VIG: vig_wake_step(); break;
    default: break;
    }
    return 1;
}
