// mod_pstn.cpp: MOD_PSTN, the landline communicator. It sets the line up for the country, keeps
// the line-status word, answers incoming calls with the voice menu (MOD_REMOTE) and once a second
// carries out one due Contact ID report or voice call of bearer 1 (mod_pstn_out.cpp). The line
// itself sits on the co-processor; its results come through MOD_IND's mailboxes 0 and 1.
//   MOD_EVE_INSTALL            clear pstn_var
//   MOD_EVE_START              timer 10 every 1000 ms
//   MOD_EVE_PSTN_INIT          {u32 line_ena} set the line up (1) or drop it (0)
//   MOD_EVE_PSTN_LINE_CHANGE   the board's line input changed: the line status read again
//   MOD_EVE_PSC_IND_ITEM       {mod_psc_ind_t} item 12, an incoming ring {?, ring count}
//   MOD_EVE_SYSTEM_TIMER       {mod_timer_par_t} timer 10: the one-second step
#include "telephony/mod_pstn.h"
#include <pthread.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include "engine/engine.h"
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/app_notify.h"
#include "telephony/mod_remote.h"

pstn_var_t pstn_var;                        // MOD_PSTN's thread; the atomics from any thread

namespace {
constexpr u32 MOD_EVE_PSTN_INIT = 72, MOD_EVE_PSTN_LINE_CHANGE = 149;

void sleep_def(u32 ms) { usleep(ms * 1000); }
const pstn_io_t io_def = {mod_psc_pdu_req_cfm, mod_ind_get_wait, mod_ind_clear, sleep_def};

void sys_word_set(u32 &w, u32 v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// The enabled flag as the readers take it: the receiving-centre builder reads the present flag,
// the voice builder the usable flag.
void ena_publish(u32 on)
{
    sys_word_set(sys.pstn_present_flg, on);
    sys_word_set(sys.pstn_usable_flg, on);
}

void line_st_read(void)
{
    u8 st = 0;
    if (!pstn_req_st(&st)) return;
    sys_word_set(sys.pstn_line_st, st != 0);
}

void cen_anom(const app_db_dev_rec_t *dev)
{
    mod_cen_dev_act_t a = {};
    a.mode = 0;
    a.dev = *dev;
    a.eve_msk = VDEV_ANOM2_BIT;
    a.on_flg = 1;
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a)) my_printf("[PSTN] pstn_init: line trouble not sent\n");
}

// The landline device, created from the catalogue when missing; 1 when there is one. A new one
// restarts the engine, which builds its virtual devices (the line trouble) only from a restart.
int dev_find_or_create(app_db_dev_rec_t *dev)
{
    if (pstn_dev_get(dev)) return 1;
    memset(dev, 0, sizeof(*dev));
    if (!app_info_brand_model_to_dev("ALARM", dev, "PSTN", APP_INFO_BRAND_DEF, 0)) {
        my_printf("[PSTN] pstn_init: no catalogue model PSTN\n");
        return 0;
    }
    dev->sn_str[0] = 0;
    if (!app_db_dev_rec_insert(dev, 0) || !pstn_dev_get(dev)) {
        my_printf("[PSTN] pstn_init: landline device not created\n");
        return 0;
    }
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr)) my_printf("[PSTN] pstn_init: engine restart not sent\n");
    return 1;
}

void init(u32 line_ena)
{
    pstn_var.line_ena_flg = line_ena ? 1 : 0;
    app_db_dev_rec_t dev;
    if (!line_ena) {
        if (pstn_dev_get(&dev)) cen_anom(&dev);
    } else {
        line_st_read();
        if (dev_find_or_create(&dev)) {
            int ok = 1;
            char country[3] = "";
            memcpy(country, dev.par.pstn.country, 2);
            if (!country[0]) {
                app_db_set_rec_t set;
                u32 changed = 0;
                ok = app_db_set_load(&set);
                if (ok) {
                    snprintf(country, sizeof(country), "%s", set.region_str);
                    memset(dev.par.pstn.country, 0, sizeof(dev.par.pstn.country));
                    memcpy(dev.par.pstn.country, country, strlen(country));
                    ok = app_db_dev_rec_update(&dev, &changed);
                }
                if (!ok) my_printf("[PSTN] pstn_init: country not stored\n");
            }
            if (ok) {
                u32 phy = 0;
                if (!app_info_pstn_country_id_to_phy_id_eva(country, &phy)) phy = 0;
                const u8 cfg[4] = {1, 0, 1, static_cast<u8>(phy)};
                if (pstn_req(PSTN_PDU_CFG, cfg, sizeof(cfg))) {
                    pstn_var.ring_answ_cnt = dev.par.pstn.ring_answ_cnt;
                    const u8 on = 1;
                    pstn_req(PSTN_PDU_LINE_OFF, &on, 1);
                    my_printf("[PSTN] pstn_init: line set up, country %s (%u), answer after %u rings\n", country, phy,
                              pstn_var.ring_answ_cnt);
                }
            }
        }
    }
    ena_publish(pstn_var.line_ena_flg);
}

void tick(void)
{
    if (app_db_exe_vig_ready_to_send_tst(APP_DB_EXE_DEV_PSTN, 0, 0)) {
        if (pstn_var.line_ena_flg) pstn_vig_out();
    } else if (app_db_exe_vox_ready_to_send_tst(APP_DB_EXE_DEV_PSTN)) {
        if (pstn_var.line_ena_flg) pstn_vox_out();
    }
}

// The telephone line, shared with the modem: taken with a try.
struct line_lock_t {
    bool held = pthread_mutex_trylock(&sys.mutex[SYS_MUTEX_TEL_LINE]) == 0;
    ~line_lock_t()
    {
        if (held) pthread_mutex_unlock(&sys.mutex[SYS_MUTEX_TEL_LINE]);
    }
};

// The answered incoming call until the menu, the caller or an abort ends it.
void in_call_menu(void)
{
    app_monitor_set("@ALERT_TEL_ANSW_ID", nullptr, nullptr);
    mod_remote_start_t s = {};                      // the landline, nobody identified, incoming
    if (!mod_send(MOD_REMOTE, MOD_EVE_REMOTE_START, &s)) {
        my_printf("[PSTN] in_call_menu: voice menu not started\n");
        return;
    }
    const u8 on = 1;
    pstn_io.ind_clear(MOD_IND_BOX_PSTN_LINE);
    pstn_req(PSTN_PDU_TONE, &on, 1);
    u32 stop_ms = 0, stopped = 0;
    const u32 areas = app_cen_exe_area_capability_get();
    for (;;) {
        u8 res = 0, box[MOD_IND_DATA_SIZE] = {};
        u32 uid = 0;
        if (mod_remote_res_get(&res, &uid)) return;
        if (areas & pstn_var.vox_in_abort_msk) return;     // the end (event 79) drops the menu
        if (pstn_ending()) {                                // the menu's module stops without a result
            my_printf("[PSTN] in_call_menu: process ending, call dropped\n");
            return;
        }
        if (!stopped && pstn_io.ind_get_wait(MOD_IND_BOX_PSTN_LINE, box, 0) && box[0] == PSTN_TONE_RELEASE) {
            mod_send(MOD_REMOTE, MOD_EVE_REMOTE_STOP, nullptr);
            stopped = 1;
        }
        if (stopped && (stop_ms += PSTN_POLL_MS) > PSTN_REMOTE_WAIT_MS) {
            my_printf("[PSTN] in_call_menu: no result from the voice menu\n");
            return;
        }
        pstn_io.sleep_ms(PSTN_POLL_MS);
    }
}

void in_call(void)
{
    line_lock_t line;
    if (!line.held) return;                         // the modem has the line
    sys_guard act(SYS_MUTEX_PSTN_ACT);
    pstn_var.vox_in_run_msk = app_cen_exe_area_capability_get();
    pstn_var.vox_in_abort_msk = 0;
    if (pstn_off_hook(1, 0)) {
        app_vox_in_log_write(1, 0, 0, "");
        in_call_menu();
    }
    app_monitor_set("@ALERT_TEL_DISCONNECT_ID", nullptr, nullptr);
    pstn_off_hook(0, 0);
    pstn_var.vox_in_run_msk = 0;
    mod_send(MOD_REMOTE, MOD_EVE_REMOTE_END, nullptr);
}
}   // namespace

pstn_io_t pstn_io = io_def;

void pstn_io_set(const pstn_io_t *io)
{
    pstn_io = io_def;
    if (!io) return;
    if (io->pdu_req_cfm) pstn_io.pdu_req_cfm = io->pdu_req_cfm;
    if (io->ind_get_wait) pstn_io.ind_get_wait = io->ind_get_wait;
    if (io->ind_clear) pstn_io.ind_clear = io->ind_clear;
    if (io->sleep_ms) pstn_io.sleep_ms = io->sleep_ms;
}

u32 pstn_ending(void) { return sys_flg_get(sys.exit_flg) || sys_flg_get(sys.stay_alive_flg); }

int pstn_req(u8 code, const u8 *data, u32 n)
{
    u8 out[8], got = 0;
    if (pstn_io.pdu_req_cfm(code, data, n, out, sizeof(out), &got)) return 1;
    my_printf("[PSTN] pstn_req: request %u not confirmed\n", static_cast<unsigned>(code));
    return 0;
}

int pstn_req_st(u8 *st)
{
    u8 out[8] = {}, got = 0;
    if (!pstn_io.pdu_req_cfm(PSTN_PDU_ST, nullptr, 0, out, sizeof(out), &got) || got < 1) {
        my_printf("[PSTN] pstn_req_st: line status not read\n");
        return 0;
    }
    *st = out[0];
    return 1;
}

int pstn_dev_get(app_db_dev_rec_t *dev)
{
    return app_db_dev_unique_info_get(dev, "ALARM", "ALA005") ? 1 : 0;
}

void pstn_ring_ind(u32 ring_cnt)
{
    if (app_cen_exe_maint_tst() || pstn_var.ring_answ_cnt == 0 || ring_cnt < pstn_var.ring_answ_cnt) return;
    in_call();
}

// ---- doors ----
void mod_pstn_vox_out_async_abort(u32 area_msk) { pstn_var.vox_out_abort_msk |= area_msk; }
void mod_pstn_vox_in_async_abort(u32 area_msk) { pstn_var.vox_in_abort_msk |= area_msk; }
void mod_pstn_vig_out_async_abort(u32 area_msk) { pstn_var.vig_abort_msk |= area_msk; }
u32 mod_pstn_vox_out_run_tst(u32 area_msk) { return (pstn_var.vox_out_run_msk & area_msk) ? 1 : 0; }
u32 mod_pstn_vox_in_run_tst(u32 area_msk) { return (pstn_var.vox_in_run_msk & area_msk) ? 1 : 0; }
u32 mod_pstn_vig_out_run_tst(u32 area_msk) { return (pstn_var.vig_run_msk & area_msk) ? 1 : 0; }

int mod_pstn(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        pstn_var.~pstn_var_t();
        new (&pstn_var) pstn_var_t();
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, PSTN_TIMER_IDX, MOD_PSTN, MOD_PSTN, 0);
        svc_hw_timing_start(PSTN_TIMER_IDX, 1000, 1);
        break;
    case MOD_EVE_PSTN_INIT:
        if (par) init(*static_cast<const u32 *>(par));
        break;
    case MOD_EVE_PSTN_LINE_CHANGE: line_st_read(); break;
    case MOD_EVE_PSC_IND_ITEM: {
        if (!par) break;
        const auto *ind = static_cast<const mod_psc_ind_t *>(par);
        if (ind->frame[1] == PSTN_ITEM_RING && ind->frame[2] == 2) pstn_ring_ind(ind->frame[4]);
        break;
    }
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == PSTN_TIMER_IDX) tick();
        break;
    default: break;
    }
    return 1;
}
