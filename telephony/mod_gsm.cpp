// mod_gsm.cpp: MOD_GSM, the cellular modem's owner. It brings the modem up and keeps it healthy
// (status poll, re-initialisation, daily restart, board reboot when the modem stays mute),
// publishes the status block to the terminals, lends the 4G modem to PPP and powers it down for
// the board's sleep; once a second it carries out one queued notification, or the reports over IP
// that share one data link (mod_gsm_out.cpp). The bring-up is in mod_gsm_init.cpp.
//   MOD_EVE_INSTALL                 clear gsm_var, set first_init_flg
//   MOD_EVE_START                   timer 6 every 1000 ms, countdown slot 1 for 3600 s
//   MOD_EVE_SYSTEM_TIMER            {mod_timer_par_t} timer 6: the one-second tick
//   MOD_EVE_COUNTDOWN_EXPIRED       slot 0 credit time-out, slot 1 hourly SIM-expiry check
//   MOD_EVE_GSM_CRE_REQ             {mod_gsm_cre_req_t} a SIM credit check
//   MOD_EVE_GSM_INIT                {mod_gsm_init_req_t} bring the modem up or switch it off
//   MOD_EVE_GSM_SIM_EXPIRE_UPDATE   advance the SIM-expiry reminder when due
//   MOD_EVE_GSM_SIM_EXPIRE_REQ      {u32 0, char terminal[]} months left before SIM expiry
//   MOD_EVE_GSM_STATUS_REQ          the status block to the terminals
//   MOD_EVE_GSM_PAUSE               {mod_gsm_pause_req_t} lend the modem to PPP or take it back
//   MOD_EVE_PSC_IND_ITEM            {mod_psc_ind_t} item 6 a ring, item 72 an SMS (mod_gsm_sms_in.cpp)
// While powered down every event but install and start is ignored.
#include "telephony/mod_gsm_int.h"
#include <cstdio>
#include <cstring>
#include <mutex>
#include "engine/engine.h"
#include "network/network.h"
#include "runtime/app.h"
#include "runtime/countdown.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/telephony.h"
#include "runtime/utility.h"
#include "telephony/mod_gsm_sms_in.h"
#include "telephony/svc_gsm.h"

gsm_var_t gsm_var;                          // MOD_GSM's thread; the atomics from any thread
std::mutex status_mx;                       // the status block against mod_gsm_status_rd

namespace {
void status_send(void)
{
    u8 ind[MOD_TERM_IND_SIZE] = {};
    u32 kind = 36;                          // TERM_IND_STATUS_GSM
    memcpy(ind + MOD_TERM_IND_KIND_OFS, &kind, 4);
    {
        std::lock_guard<std::mutex> g(status_mx);
        memcpy(ind + MOD_TERM_IND_KIND_OFS + 4, &gsm_var.status, sizeof(gsm_var.status));
    }
    term_ind_send(reinterpret_cast<const mod_term_ind_t *>(ind));
}

// The block's state and bars, published for the keypads and the terminal (sys.link); status_mx held.
void status_pub(void)
{
    sys_flg_set(sys.link.gsm_st, gsm_var.status.st);
    sys_flg_set(sys.link.gsm_bars, gsm_var.status.bars);
}

void status_set(u8 st, int bars)
{
    std::lock_guard<std::mutex> g(status_mx);
    if (st != 0xFF) gsm_var.status.st = st;
    if (bars >= 0) gsm_var.status.bars = static_cast<u8>(bars);
    status_pub();
}

u32 bars_of(u32 q)
{
    if (q >= 1 && q <= 5) return 1;
    if (q >= 6 && q <= 9) return 2;
    if (q >= 10 && q <= 14) return 3;
    if (q >= 15 && q <= 20) return 4;
    if (q >= 21 && q <= 31) return 5;
    return 0;
}

// The one-second tick.
// The process is ending: MOD_GSM's thread leaves a bring-up or a queue item at its next modem
// pause instead of running it to its end (a bring-up takes a minute), so that the exit waits for
// no modem. Thrown only on MOD_GSM's thread inside its handler, caught by the handler.
// A power-down waiting for the activity lock ends them the same way: the wake-up brings the modem
// up again.
struct gsm_ending_t {};
thread_local bool in_handler = false;
std::atomic<u32> pow_down_req_flg{0};

bool ending(void)
{
    return sys_flg_get(sys.exit_flg) || sys_flg_get(sys.stay_alive_flg) || pow_down_req_flg.load();
}

void gsm_pause(u32 ms)
{
    constexpr u32 STEP_MS = 200;           // the exit is seen within a step
    for (u32 t = 0; t < ms; t += STEP_MS) {
        if (in_handler && ending()) throw gsm_ending_t{};
        usleep((ms - t < STEP_MS ? ms - t : STEP_MS) * 1000);
    }
    if (in_handler && ending()) throw gsm_ending_t{};
}

void tick(void)
{
    if (!gsm_var.ena_flg || gsm_var.paused_flg) return;
    {
        sys_guard lock(SYS_MUTEX_GSM_ACT);
        if (gsm_var.retry_pause_sec) {
            if (svc_tic_get() - gsm_var.retry_tic >= gsm_var.retry_pause_sec * 10) {
                gsm_var.retry_pause_sec = 0;
                gsm_init_post(1);
            }
            return;
        }
        u8 st;
        {
            std::lock_guard<std::mutex> g(status_mx);
            st = gsm_var.status.st;
        }
        // Work waits for a working modem: a failed bring-up costs no notification its tries.
        if (st == GSM_ST_READY && !gsm_cre_ussd_tick()) {
            if (!gsm_vig_sia() && !gsm_vig_adem() && !gsm_sms_out() && !gsm_email_out() && !gsm_vox_out()) {
                if (mod_countdown_get(GSM_SLOT_CRE) && gsm_var.sms_poll_sec >= 4) gsm_var.sms_poll_sec = 2;
                else if (gsm_var.sms_poll_sec == 0 || --gsm_var.sms_poll_sec == 0) {
                    u32 ok = 1;
                    if (gsm_status(&ok)) gsm_sms_in();
                    gsm_var.sms_poll_sec = GSM_POLL_SEC;
                }
            }
        }
    }
    if (++gsm_var.reinit_sec >= GSM_DAILY_SEC) {
        gsm_var.reinit_sec = 0;
        gsm_init_post(1);
    }
}

// The port back from PPP: the start script may have left the line in data mode (a daemon that
// ended, or never came up, without hanging up), so nothing is sent before the escape and an
// answered AT; the session's call, if the escape found one, is hung up. A modem that never answers
// is a mute bring-up: counted, and brought up again by a power cycle, no command sent into the line.
void take_back_check(void)
{
    if (gsm_data_escape("ATH\r")) return;
    my_printf("[GSM ] gsm_pause: no answer after PPP, the modem is brought up again\n");
    mute_count();
    app_db_dev_rec_t dev = {};
    gsm_dev_get(&dev);
    init_failed(dev, INIT_KO);
}

void pause_req(const mod_gsm_pause_req_t *req)
{
    // the end of a pause and the reply however the request ends (an exit or a power-down leaves
    // the check at a pause): MOD_PPP waits for the reply without a limit
    struct reply_t {
        mod_gsm_pause_reply_t *r;
        u32 flag;
        u32 res = 0;
        ~reply_t()
        {
            if (!flag) gsm_ring_pause_end();
            if (!r) return;
            r->result = res;
            r->done = 1;
        }
    } reply{reinterpret_cast<mod_gsm_pause_reply_t *>(static_cast<uintptr_t>(req->reply)), req->flag};
    u32 &res = reply.res;
    if (req->flag) {
        sys_guard lock(SYS_MUTEX_GSM_ACT);
        gsm_var.access_tech = GSM_ACCESS_TECH_WCDMA;
        if (gsm_cmd_put("AT+QENG=\"servingcell\"\r")) {
            char answ[256];
            u32 n = 0;
            u8 c;
            svc_gsm_sleep_ms(0);
            for (u32 idle = 0; idle < 3000 && n < sizeof(answ) - 1;) {
                if (!svc_gsm_crt_get(&c)) {
                    svc_gsm_sleep_ms(10);
                    idle += 10;
                    continue;
                }
                idle = 0;
                answ[n++] = static_cast<char>(c);
                if (n >= 4 && memcmp(answ + n - 4, "OK\r\n", 4) == 0) break;
            }
            u32 tech = 0;
            if (gsm_serving_cell_parse(answ, n, &tech)) gsm_var.access_tech = tech;
        }
        app_db_dev_rec_t dev;
        app_db_service_rec_t acc;
        if (gsm_dev_get(&dev) && app_db_service_load(&acc) && gsm_at_quote_ok(dev.par.gsm.gprs_apn)) {
            char adr[16], cmd[128];
            util_pnl_ip_adr_bin_to_str(dev.par.gsm.gprs_ip_adr, adr);
            snprintf(cmd, sizeof(cmd), "AT+CGDCONT=1,\"IP\",\"%s\",\"%s\",0,0\r", dev.par.gsm.gprs_apn, adr);
            if (cmd_ok(cmd)) {
                u32 ok = 1;
                res = gsm_status(&ok);
                if (res) {
                    svc_gsm_ena(0);
                    gsm_var.paused_flg = 1;
                }
            }
        }
    } else if (gsm_var.init_pending_flg) {
        my_printf("[FD] %s handle gsm_init after pause\n", "mod_gsm");
        gsm_var.init_pending_flg = 0;
        gsm_var.paused_flg = 0;
        gsm_status_update(0, 0);                        // no work before the bring-up's power cycle
        gsm_init_post(1);
        res = 1;
    } else {
        gsm_var.reinit_sec = 0;
        my_printf("[GSM ] GSM AUTO REBOOT RETRIGGER \n");
        res = 1;
        if (svc_gsm_ena(1)) {
            gsm_var.paused_flg = 0;
            take_back_check();
        }
    }
}
}   // namespace

int gsm_dev_get(app_db_dev_rec_t *dev)
{
    return app_db_dev_unique_info_get(dev, "ALARM", "ALA004") ? 1 : 0;
}

void gsm_init_post(u32 ena_flg)
{
    mod_gsm_init_req_t r = {ena_flg, gsm_var.rev_flg};
    if (!mod_send(MOD_GSM, MOD_EVE_GSM_INIT, &r)) my_printf("[GSM ] gsm_init_post: request not sent\n");
}

void gsm_cen_anom(const app_db_dev_rec_t *dev, u32 kind, u32 on)
{
    mod_cen_dev_act_t a = {};
    a.mode = 0;
    a.dev = *dev;
    a.eve_msk = kind;
    a.on_flg = on;
    mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a);
}

u32 gsm_run(u32 (*step)(void))
{
    for (;;) {
        u32 r = step();
        if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT) return r;
        svc_gsm_step_pause();
    }
}

void gsm_status_update(u32 kind, u32 value)
{
    app_db_dev_rec_t dev = {};
    int have = gsm_dev_get(&dev);
    switch (kind) {
    case 0: status_set(GSM_ST_INIT, 0); break;
    case 1: status_set(GSM_ST_READY, 0); break;
    case 2: status_set(GSM_ST_SIM_KO, 0); break;
    case 3:
        status_set(GSM_ST_PIN_KO, 0);
        if (!gsm_var.pin_ko_logged_flg) {
            gsm_var.pin_ko_logged_flg = 1;
            app_db_log_save(LOG_EVE_GSM_FAIL, dev.id, 0, LOG_RES_KO, nullptr, nullptr);
            if (have) {
                app_cen_exe_vdev_notify_put(VDEV_ANOM3_BIT, dev.area_msk);
                mod_cen_notify_refresh();
            }
        }
        break;
    case 4: status_set(0xFF, static_cast<int>(value)); break;
    case 5: status_set(GSM_ST_INIT, 0); if (have) dev_write(&dev); break;
    case 6: status_set(GSM_ST_OFF, 0); if (have) dev_write(&dev); break;
    case 7: {
        char imei[16] = "";
        svc_gsm_cgsn_get(imei);
        {
            std::lock_guard<std::mutex> g(status_mx);
            gsm_var.status.st = GSM_ST_READY;
            memcpy(gsm_var.status.imei_str, imei, sizeof(imei));
            status_pub();
        }
        mod_fact_test_ind_send(1, 0, imei);
        if (have) {
            snprintf(dev.sn_str, sizeof(dev.sn_str), "%s", imei);
            dev_write(&dev);
        }
        break;
    }
    case 8: {
        char rev[17] = "";
        svc_gsm_cgmr_get(rev, sizeof(rev));
        if (have) {
            snprintf(dev.fw_ver_str, sizeof(dev.fw_ver_str), "%s", rev);
            dev_write(&dev);
        }
        mod_fact_test_ind_send(0, 0, rev);
        return;
    }
    default: return;
    }
    status_send();
}

u32 gsm_status(u32 *ok_flg)
{
    *ok_flg = 1;
    u32 r = gsm_run(svc_gsm_status);
    app_db_dev_rec_t dev = {};
    int have = gsm_dev_get(&dev);
    if (r == SVC_GSM_RES_OK && svc_gsm_registered_tst()) {
        u32 bars = bars_of(svc_gsm_csq_val_get());
        if (sys.gsm_hw_type == GSM_HW_V4 && bars > 0) {
            app_db_set_rec_t set = {};
            u32 cloud = app_db_set_load(&set) && set.cloud_ena_flg && have && dev.par.gsm.data_ena_flg &&
                        !mod_ppp_internet_run_tst(1);
            mod_ppp_run_set(PPP_RUN_CLOUD, cloud);
            mod_send(MOD_PPP, MOD_EVE_PPP_GSM_REG, nullptr);
        }
        gsm_status_update(4, bars);
        gsm_var.poll_fail_cnt = 0;
        gsm_var.reinit_cnt = 0;
        if (have) gsm_cen_anom(&dev, VDEV_ANOM_BIT, 0);
        return 1;
    }
    if (sys.gsm_hw_type == GSM_HW_V4) mod_send(MOD_PPP, MOD_EVE_PPP_GSM_UNREG, nullptr);
    if (++gsm_var.poll_fail_cnt >= GSM_POLL_FAIL_MAX) {
        if (++gsm_var.reinit_cnt == GSM_REINIT_ANOM_CNT && have) gsm_cen_anom(&dev, VDEV_ANOM_BIT, 1);
        gsm_init_post(1);
        gsm_var.poll_fail_cnt = 0;
        *ok_flg = 0;
    }
    return 0;
}

// ---- doors ----
void mod_gsm_sms_out_async_abort(u32 area_msk) { gsm_var.sms_abort_msk |= area_msk; }
void mod_gsm_email_out_async_abort(u32 area_msk) { gsm_var.email_abort_msk |= area_msk; }
void mod_gsm_vox_out_async_abort(u32 area_msk) { gsm_var.vox_out_abort_msk |= area_msk; }
void mod_gsm_vig_out_async_abort(u32 area_msk) { gsm_var.vig_abort_msk |= area_msk; }
void mod_gsm_vox_in_async_abort(u32 area_msk) { gsm_var.vox_in_abort_msk |= area_msk; }
u32 mod_gsm_vig_out_run_tst(u32 area_msk) { return (gsm_var.vig_run_msk & area_msk) ? 1 : 0; }
u32 mod_gsm_vox_out_run_tst(u32 area_msk) { return (gsm_var.vox_out_run_msk & area_msk) ? 1 : 0; }
u32 mod_gsm_vox_in_run_tst(u32 area_msk) { return (gsm_var.vox_in_run_msk & area_msk) ? 1 : 0; }

u32 mod_gsm_status_rd(u8 *blk)
{
    if (blk) {
        std::lock_guard<std::mutex> g(status_mx);
        memcpy(blk, &gsm_var.status, sizeof(gsm_var.status));
    }
    return 1;
}

u32 mod_gsm_access_tech_get(void) { return gsm_var.access_tech; }

u32 mod_gsm_cre_run_tst(void) { return mod_countdown_get(GSM_SLOT_CRE) ? 1 : 0; }

u32 mod_gsm_cre_preactions(u32 *reason)
{
    app_db_dev_rec_t dev;
    u32 r = 0;
    if (!gsm_var.ena_flg || gsm_var.pow_down_flg || !gsm_dev_get(&dev)) r = 101;
    else if (mod_gsm_cre_run_tst()) r = 102;
    else if (dev.par.gsm.gsm_cre_sms[0] != '*' && !dev.par.gsm.gsm_cre_telnum[0]) r = 100;
    if (reason) *reason = r;
    return r == 0;
}

void mod_gsm_pow_down_ena(u32 flag)
{
    if (!sys_flg_get(sys.mod_gsm_present_flg)) return;
    if (flag) {
        pow_down_req_flg = 1;
        // the power-down holds the co-processor link here: a polled wait, which the modem's work
        // ends at its next pause or link wait, takes the lock without ordering it after the link
        while (pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_GSM_ACT]) != 0) usleep(10000);
        pow_down_req_flg = 0;
        while (!mod_ppp_idle_tst()) usleep(100000);     // the caller's thread: not the modem's pauses
        svc_hw_gsm_pow_on(0);
        status_set(GSM_ST_OFF, 0);
        gsm_var.pow_down_flg = 1;               // the lock stays taken until the wake-up
        return;
    }
    if (!gsm_var.pow_down_flg) return;
    gsm_var.pow_down_flg = 0;
    gsm_init_post(1);
    usleep(1000000);
    sys_unlock(SYS_MUTEX_GSM_ACT);
}

u32 mod_gsm_pause_req_cfm(u32 flag)
{
    mod_gsm_pause_reply_t reply;
    reply.done = 0;
    reply.result = 0;
    mod_gsm_pause_req_t req = {flag, 0, reinterpret_cast<uintptr_t>(&reply)};
    if (!mod_send(MOD_GSM, MOD_EVE_GSM_PAUSE, &req)) return 0;
    while (!reply.done) usleep(10000);
    return reply.result;
}

static void handler(u32 eve_id, u32 from_id, void *par);

int mod_gsm(u32 eve_id, u32 from_id, void *par)
{
    if (gsm_var.pow_down_flg && eve_id != MOD_EVE_INSTALL && eve_id != MOD_EVE_START) return 1;
    const bool own = mod_get_self_id() == MOD_GSM;
    in_handler = own;
    // a power-down takes the co-processor link before it waits for the modem's activity lock: a
    // request of ours that waits for the link gives up then, and the next pause leaves the work
    if (own) mod_psc_wait_abort_set([] { return ending() ? 1 : 0; });
    try {
        handler(eve_id, from_id, par);
    } catch (const gsm_ending_t &) {
        my_printf("[GSM ] mod_gsm: event %u left for the exit or a power-down\n", eve_id);
    }
    if (own) mod_psc_wait_abort_set(nullptr);
    in_handler = false;
    return 1;
}

static void handler(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        gsm_var.~gsm_var_t();
        new (&gsm_var) gsm_var_t();
        {
            std::lock_guard<std::mutex> g(status_mx);
            status_pub();
        }
        gsm_var.access_tech = GSM_ACCESS_TECH_WCDMA;
        gsm_var.first_init_flg = 1;
        gsm_sms_in_install();
        break;
    case MOD_EVE_START:
        svc_gsm_sleep_fn_set(gsm_pause);
        svc_gsm_input_wait_set(1);
        svc_hw_timing_install(1, GSM_TIMER_IDX, MOD_GSM, MOD_GSM, 0);
        svc_hw_timing_start(GSM_TIMER_IDX, 1000, 1);
        mod_countdown_set(GSM_SLOT_SIM, GSM_SIM_CHECK_SEC, MOD_GSM, 0);
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == GSM_TIMER_IDX) tick();
        break;
    case MOD_EVE_COUNTDOWN_EXPIRED: {
        if (!par || !gsm_var.ena_flg) break;
        u32 slot = static_cast<const mod_countdown_expired_t *>(par)->slot;
        if (slot == GSM_SLOT_CRE) gsm_cre_tout();
        else if (slot == GSM_SLOT_SIM) gsm_sim_expire_check();
        break;
    }
    case MOD_EVE_GSM_CRE_REQ:
        if (par) gsm_cre_req(static_cast<const mod_gsm_cre_req_t *>(par));
        break;
    case MOD_EVE_GSM_INIT:
        if (par) init_req(static_cast<const mod_gsm_init_req_t *>(par));
        break;
    case MOD_EVE_GSM_SIM_EXPIRE_UPDATE: gsm_sim_expire_update(); break;
    case MOD_EVE_GSM_SIM_EXPIRE_REQ:
        if (par) {
            char term[64];
            memcpy(term, static_cast<const u8 *>(par) + 4, sizeof(term));
            term[sizeof(term) - 1] = 0;
            gsm_sim_expire_req(term);
        }
        break;
    case MOD_EVE_GSM_STATUS_REQ: status_send(); break;
    case MOD_EVE_GSM_PAUSE:
        if (par) pause_req(static_cast<const mod_gsm_pause_req_t *>(par));
        break;
    case MOD_EVE_PSC_IND_ITEM:
        if (par) gsm_ring_ind(static_cast<const mod_psc_ind_t *>(par), from_id);
        break;
    default: break;
    }
}
