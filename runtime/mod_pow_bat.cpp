// mod_pow_bat.cpp: MOD_POW_BAT, the battery state (0..3: 0 and 1 low or faulty, 2 and 3 good) and
// charge, and the battery anomalies of the panel (ALA001) and the power-supply unit (ALA101).
//   MOD_EVE_INSTALL          clear the state
//   MOD_EVE_POW_BAT_START    read PDU 40 (posted again while it fails); the answer goes through
//                            the change logic as an item 40; a state 0 reports the unit's fault
//   MOD_EVE_POW_BAT_ST_REQ   terminal indication 40 with state and charge
//   MOD_EVE_PSC_IND_ITEM     item 40 with a data byte: battery change
#include "runtime/board.h"
#include "runtime/cen_hooks.h"
#include <atomic>
#include <cstring>
#include "runtime/mod.h"
#include "runtime/psc.h"

namespace {
constexpr u32 MOD_EVE_POW_BAT_START = 59, MOD_EVE_POW_BAT_ST_REQ = 60;
constexpr u32 TERM_IND_BAT_ST = 40;
struct pow_bat_var_t {
    std::atomic<u8> st;                 // 0..3
    std::atomic<u8> perc;               // charge, percent
};
pow_bat_var_t pow_bat_var;
bool bat_good(u8 st) { return st >= 2; }
}

u32 mod_pow_bat_perc_rd(void) { return pow_bat_var.perc.load(); }

static void bat_ind(void)
{
    const u32 pay[2] = {pow_bat_var.st.load(), pow_bat_var.perc.load()};
    board_term_ind(TERM_IND_BAT_ST, pay, sizeof(pay));
}

static void bat_start(void)
{
    u8 ans[PSC_CFM_PAYLOAD_MAX] = {}, n = 0;
    if (!mod_psc_pdu_req_cfm(PSC_PDU_BAT_ST_RD, nullptr, 0, ans, sizeof(ans), &n) || n < 1) {
        mod_send(MOD_POW_BAT, MOD_EVE_POW_BAT_START, nullptr);
        return;
    }
    mod_psc_ind_t it = {};
    it.frame[0] = 4;
    it.frame[1] = PSC_PDU_BAT_ST_RD;
    it.frame[2] = 2;
    it.frame[3] = ans[0];
    it.frame[4] = n >= 2 ? ans[1] : 0;
    mod_send(MOD_POW_BAT, MOD_EVE_PSC_IND_ITEM, &it);
    if (ans[0] == 0) board_cen_dev_act_send("ALA101", 1, BOARD_KIND_ANOM3, 1);
    if (board_fact_test_ind_hook) board_fact_test_ind_hook(nullptr, 4, ans[0] != 0, nullptr);
}

static void bat_change(u8 st, u8 perc)
{
    const u8 old = pow_bat_var.st.load();
    if (st == old && perc == pow_bat_var.perc.load()) return;
    if (!bat_good(st) && bat_good(old)) {
        board_cen_dev_act_send("ALA001", 0, BOARD_KIND_BAT, 1);
    } else if (bat_good(st) && !bat_good(old)) {
        board_cen_dev_act_send("ALA001", 0, BOARD_KIND_BAT, 0);
        board_cen_dev_act_send("ALA101", 0, BOARD_KIND_ANOM3, 0);
    }
    pow_bat_var.st = st;
    pow_bat_var.perc = perc;
    bat_ind();
}

int mod_pow_bat(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_POW_BAT_START: bat_start(); break;
    case MOD_EVE_POW_BAT_ST_REQ: bat_ind(); break;
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *it = static_cast<const mod_psc_ind_t *>(par);
        if (it && it->frame[1] == PSC_PDU_BAT_ST_RD && it->frame[2] >= 1)
            bat_change(it->frame[3], it->frame[2] >= 2 ? it->frame[4] : 0);
        break;
    }
    case MOD_EVE_INSTALL:
        pow_bat_var.st = 0;
        pow_bat_var.perc = 0;
        break;
    default: break;
    }
    return 1;
}
