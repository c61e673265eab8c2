// mod_pow.cpp: MOD_POW, the mains state reported by the co-processor, the power-supply anomalies
// it raises and clears on the power-supply unit (ALA101), the backlight choice, and the start of
// the power-down thread (system/mod_pow_pd.cpp).
//   MOD_EVE_INSTALL          clear the state
//   MOD_EVE_POW_START        read PDU 39 (posted again while it fails); the answer goes through the
//                            change logic as an item 39; the power-down thread starts
//   MOD_EVE_POW_BL_SET       {u8 profile, u8 percent}: the backlight profile
//   MOD_EVE_POW_ST_REQ       terminal indication 39 with the mains state
//   MOD_EVE_POW_TOUCH_DOWN/UP  {mod_pow_req_t}: a touch while the screen is in wake-up mode
//   MOD_EVE_PSC_HW_IND       an interrupt during a suspend: passed to MOD_PSC once it has ended
//   MOD_EVE_PSC_IND_ITEM     item 39 with a data byte: 2 mains off, any other value on
//   MOD_EVE_CEN_TIMER_SYNC   the engine confirmed its catch-up after a suspend
//   MOD_EVE_POW_FACT_TEST_PD the factory power-down test; MOD_EVE_POW_WIFI_EVE a Wi-Fi event
#include "runtime/board.h"
#include "runtime/cen_hooks.h"
#include <cstring>
#include <unistd.h>
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/sys.h"

namespace {
constexpr u32 MOD_EVE_POW_START = 61, MOD_EVE_POW_ST_REQ = 63;
constexpr u32 TERM_IND_POW_ST = 39;
}

pow_var_t pow_var;
int (*board_term_ind_hook)(const void *ind) = nullptr;
int (*board_fact_test_ind_hook)(void *eve, u32 type, u32 value, const char *text) = nullptr;
int (*pow_pd_start_hook)(void) = nullptr;

int board_term_ind(u32 kind, const void *pay, u32 pay_len)
{
    alignas(8) u8 ind[MOD_TERM_IND_SIZE] = {};
    memcpy(ind + MOD_TERM_IND_KIND_OFS, &kind, sizeof(kind));
    if (pay && pay_len <= MOD_TERM_IND_SIZE - MOD_TERM_IND_KIND_OFS - 4)
        memcpy(ind + MOD_TERM_IND_KIND_OFS + 4, pay, pay_len);
    return board_term_ind_hook ? board_term_ind_hook(ind) : 0;
}

u32 mod_pow_st_rd(void) { return pow_var.st.load(); }

u32 mod_pow_req_cfm(u32 eve_id, mod_pow_req_t *par)
{
    if (!par) return 0;
    // the block outlives a wait that gives up; a module that has ended answers nothing more
    auto *reply = static_cast<mod_reply_t *>(mod_reply_alloc(sizeof(mod_reply_t)));
    if (!reply) return 0;
    par->reply = (u64)(uintptr_t)reply;
    u32 r = 0;
    if (!mod_send(MOD_POW, eve_id, par)) r = 0;
    else if (mod_reply_wait(reply, MOD_POW, 60000)) r = reply->result;
    else my_printf("app.mod %s: event %u not answered, given up\n", __func__, eve_id);
    mod_reply_free(reply);
    return r;
}

u32 pow_bl_eva(u32 st, u32 profile, u32 perc, const u32 lv[4])
{
    if (profile == POW_BL_EXPLICIT) return perc;
    if (st != POW_ST_ON) return lv[1];
    if (profile == POW_BL_HOME) return lv[2];
    if (profile == POW_BL_MAINT) return lv[3];
    return lv[0];
}

static void pow_bl_upd(void)
{
    u32 lv[4];
    const u32 st = pow_var.st.load();
    if (st == POW_ST_UNKNOWN || !board_cen_disp_brightness_get(lv)) return;
    pow_var.bl_val = pow_bl_eva(st, pow_var.bl_profile.load(), pow_var.bl_perc.load(), lv);
    pow_var.bl_upd_flg = 1;
}

static void pow_start(void)
{
    u8 ans[PSC_CFM_PAYLOAD_MAX] = {}, n = 0;
    if (!mod_psc_pdu_req_cfm(PSC_PDU_POW_ST_RD, nullptr, 0, ans, sizeof(ans), &n) || n < 1) {
        mod_send(MOD_POW, MOD_EVE_POW_START, nullptr);
        return;
    }
    app_set_view_t set;
    board_cen_set_view_load(&set);
    pow_var.stdby_bat_sec = set.stdby_bat_sec;
    mod_psc_ind_t it = {};
    it.frame[0] = 3;
    it.frame[1] = PSC_PDU_POW_ST_RD;
    it.frame[2] = 1;
    it.frame[3] = ans[0];
    mod_send(MOD_POW, MOD_EVE_PSC_IND_ITEM, &it);
    if (pow_pd_start_hook) pow_pd_start_hook();
}

static void pow_change(u8 v)
{
    if (sys.prog_flags & PROG_FLG_FACT_TEST) {
        if (board_fact_test_ind_hook) board_fact_test_ind_hook(nullptr, 3, v == 2 ? 0 : 1, nullptr);
        return;
    }
    const u32 prev = pow_var.st.load();
    if (v == 2) {
        if (prev == POW_ST_ON) board_cen_dev_act_send("ALA101", 0, BOARD_KIND_ANOM, 1);
        else if (prev == POW_ST_UNKNOWN) board_cen_dev_act_send("ALA101", 0, BOARD_KIND_ANOM2, 1);
        app_set_view_t set;
        board_cen_set_view_load(&set);
        pow_var.cloud_pow_down_ena_flg = set.cloud_pow_down_ena_flg;
        pow_var.st = POW_ST_OFF;
    } else {
        if (prev == POW_ST_OFF) {
            board_cen_dev_act_send("ALA101", 0, BOARD_KIND_ANOM, 0);
            board_cen_dev_act_send("ALA101", 0, BOARD_KIND_ANOM2, 0);
        }
        pow_var.st = POW_ST_ON;
    }
    const u32 st = pow_var.st.load();
    board_term_ind(TERM_IND_POW_ST, &st, sizeof(st));
    pow_bl_upd();
}

static void pow_reply(void *par)
{
    if (!par) return;
    const mod_pow_req_t *r = static_cast<const mod_pow_req_t *>(par);
    mod_reply_t *reply = reinterpret_cast<mod_reply_t *>((uintptr_t)r->reply);
    if (!reply) return;
    reply->result = 1;
    __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
}

int mod_pow(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_POW_START: pow_start(); break;
    case MOD_EVE_POW_BL_SET:
        if (!par) break;
        pow_var.bl_profile = static_cast<const u8 *>(par)[0];
        pow_var.bl_perc = static_cast<const u8 *>(par)[1];
        pow_bl_upd();
        break;
    case MOD_EVE_POW_ST_REQ: {
        const u32 st = pow_var.st.load();
        board_term_ind(TERM_IND_POW_ST, &st, sizeof(st));
        break;
    }
    case MOD_EVE_POW_TOUCH_DOWN:
        pow_var.touch_down_flg = 1;
        pow_reply(par);
        break;
    case MOD_EVE_POW_TOUCH_UP:
        pow_var.touch_up_flg = 1;
        pow_reply(par);
        break;
    case MOD_EVE_PSC_HW_IND:
        while (pow_var.pd_run_flg.load() && !sys_flg_get(sys.exit_flg) && !sys_flg_get(sys.stay_alive_flg))
            usleep(100000);
        mod_send(MOD_PSC, MOD_EVE_PSC_HW_IND, nullptr);
        break;
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *it = static_cast<const mod_psc_ind_t *>(par);
        if (it && it->frame[1] == PSC_PDU_POW_ST_RD && it->frame[2] >= 1) pow_change(it->frame[3]);
        break;
    }
    case MOD_EVE_CEN_TIMER_SYNC: pow_var.pd_exit_mod_ack_msk &= ~1u; break;
    case MOD_EVE_POW_FACT_TEST_PD: pow_var.fact_pd_flg = 1; break;
    case MOD_EVE_POW_WIFI_EVE:
        if (pow_var.wifi_eve_arm_flg.load()) pow_var.wifi_eve_flg = 1;
        break;
    case MOD_EVE_INSTALL: {
        const u32 thread = pow_var.thread_flg.load();
        for (auto *a : {&pow_var.st, &pow_var.stdby_bat_sec, &pow_var.bl_profile, &pow_var.bl_perc, &pow_var.bl_val,
                        &pow_var.bl_upd_flg, &pow_var.touch_down_flg, &pow_var.touch_up_flg, &pow_var.pd_run_flg,
                        &pow_var.fact_pd_flg, &pow_var.pd_exit_mod_ack_msk, &pow_var.wifi_eve_arm_flg,
                        &pow_var.wifi_eve_flg, &pow_var.cloud_pow_down_ena_flg, &pow_var.pd_exit_msk})
            a->store(0);
        pow_var.thread_flg = thread;        // a running thread stays the one
        break;
    }
    default: break;
    }
    return 1;
}
