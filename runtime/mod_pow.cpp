// mod_pow.cpp: MOD_POW, the mains state reported by the co-processor and the power-supply
// anomalies it raises and clears on the power-supply unit (ALA101).
//   MOD_EVE_INSTALL          clear the state
//   MOD_EVE_POW_START        read PDU 39 (posted again while it fails); the answer goes through the
//                            change logic as an item 39
//   MOD_EVE_POW_ST_REQ       terminal indication 39 with the mains state
//   MOD_EVE_PSC_IND_ITEM     item 39 with a data byte: 2 mains off, any other value on
#include "runtime/board.h"
#include <atomic>
#include <cstring>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/upcalls.h"

namespace {
constexpr u32 MOD_EVE_POW_START = 61, MOD_EVE_POW_ST_REQ = 63;
constexpr u32 TERM_IND_POW_ST = 39;
struct pow_var_t {
    std::atomic<u32> st;                // pow_st_t
};
pow_var_t pow_var;
}

int board_term_ind(u32 kind, const void *pay, u32 pay_len)
{
    alignas(8) u8 ind[MOD_TERM_IND_SIZE] = {};
    memcpy(ind + MOD_TERM_IND_KIND_OFS, &kind, sizeof(kind));
    if (pay && pay_len <= MOD_TERM_IND_SIZE - MOD_TERM_IND_KIND_OFS - 4)
        memcpy(ind + MOD_TERM_IND_KIND_OFS + 4, pay, pay_len);
    return mod_term_ind_send(reinterpret_cast<const mod_term_ind_t *>(ind));
}

u32 mod_pow_st_rd(void) { return pow_var.st.load(); }

static void pow_item_post(u8 code, const u8 *d, u8 n, u32 dest)
{
    mod_psc_ind_t it = {};
    it.frame[0] = (u8)(n + 2);
    it.frame[1] = code;
    it.frame[2] = n;
    memcpy(it.frame + 3, d, n);
    mod_send(dest, MOD_EVE_PSC_IND_ITEM, &it);
}

static void pow_start(void)
{
    u8 ans[PSC_CFM_PAYLOAD_MAX] = {}, n = 0;
    if (!mod_psc_pdu_req_cfm(PSC_PDU_POW_ST_RD, nullptr, 0, ans, sizeof(ans), &n) || n < 1) {
        mod_send(MOD_POW, MOD_EVE_POW_START, nullptr);
        return;
    }
    pow_item_post(PSC_PDU_POW_ST_RD, ans, 1, MOD_POW);
}

static void pow_change(u8 v)
{
    const u32 prev = pow_var.st.load();
    if (sys.prog_flags & PROG_FLG_FACT_TEST) return;        // the factory-test page is not built here
    if (v == 2) {
        if (prev == POW_ST_ON) app_board_dev_act_send("ALA101", 0, BOARD_KIND_ANOM, 1);
        else if (prev == POW_ST_UNKNOWN) app_board_dev_act_send("ALA101", 0, BOARD_KIND_ANOM2, 1);
        pow_var.st = POW_ST_OFF;
    } else {
        if (prev == POW_ST_OFF) {
            app_board_dev_act_send("ALA101", 0, BOARD_KIND_ANOM, 0);
            app_board_dev_act_send("ALA101", 0, BOARD_KIND_ANOM2, 0);
        }
        pow_var.st = POW_ST_ON;
    }
    const u32 st = pow_var.st.load();
    board_term_ind(TERM_IND_POW_ST, &st, sizeof(st));
}

int mod_pow(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_POW_START: pow_start(); break;
    case MOD_EVE_POW_ST_REQ: {
        const u32 st = pow_var.st.load();
        board_term_ind(TERM_IND_POW_ST, &st, sizeof(st));
        break;
    }
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *it = static_cast<const mod_psc_ind_t *>(par);
        if (it && it->frame[1] == PSC_PDU_POW_ST_RD && it->frame[2] >= 1) pow_change(it->frame[3]);
        break;
    }
    case MOD_EVE_INSTALL: pow_var.st = POW_ST_UNKNOWN; break;
    default: break;
    }
    return 1;
}
