// mod_in.cpp: MOD_IN, the board's input word (item 21) as device activity of the panel's tamper
// inputs and the landline line-fault input.
//   MOD_EVE_INSTALL          clear in_var
//   MOD_EVE_PSC_IND_ITEM     item 21: data byte 0 non-zero, the word in bytes 1 (high) and 2 (low)
// The first word reports the tamper states (mode 1); later words report what changed (mode 0), the
// line-fault input with MOD_EVE_PSTN_LINE_CHANGE to MOD_PSTN after it.
#include "runtime/board.h"
#include "runtime/cen_hooks.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/sys.h"

in_var_t in_var;

static constexpr u32 MOD_EVE_PSTN_LINE_CHANGE = 149;    // MOD_PSTN: the line state changed

static void in_first(u16 w, u32 reed_flg)
{
    in_var.seen_flg = 1;
    in_var.word = w;
    if (!board_cen_dev_tst("ALA001")) return;
    board_cen_dev_act_send("ALA001", 1, BOARD_KIND_TAMPER_A, (w & MOD_IN_TAMPER_A_MSK) != 0);
    // with the wired-line board fitted the cover reed reaches the panel as one of its lines
    if (!sys_flg_get(sys.wire_board_flg) && reed_flg)
        board_cen_dev_act_send("ALA001", 1, BOARD_KIND_TAMPER_B, (w & MOD_IN_TAMPER_B_MSK) != 0);
}

static void in_change(u16 w, u32 reed_flg)
{
    const u16 chg = (u16)(w ^ in_var.word);
    if (board_cen_dev_tst("ALA001")) {
        if (chg & MOD_IN_TAMPER_A_MSK)
            board_cen_dev_act_send("ALA001", 0, BOARD_KIND_TAMPER_A, (w & MOD_IN_TAMPER_A_MSK) != 0);
        if (reed_flg && (chg & MOD_IN_TAMPER_B_MSK))
            board_cen_dev_act_send("ALA001", 0, BOARD_KIND_TAMPER_B, (w & MOD_IN_TAMPER_B_MSK) != 0);
    }
    if ((chg & MOD_IN_PSTN_LINE_MSK) && board_cen_dev_tst("ALA005")) {
        board_cen_dev_act_send("ALA005", 0, BOARD_KIND_ANOM, (w & MOD_IN_PSTN_LINE_MSK) == 0);
        mod_send(MOD_PSTN, MOD_EVE_PSTN_LINE_CHANGE, nullptr);
    }
    in_var.word = w;
}

static void in_item(const mod_psc_ind_t *it)
{
    if (it->frame[1] != 21 || it->frame[2] < 1 || it->frame[3] == 0) return;
    // bytes past n are zero in the item record
    const u16 w = (u16)((it->frame[4] << 8) | it->frame[5]);
    const u32 reed_flg = board_cen_reed_tamper_ena_get();
    if (!in_var.seen_flg) in_first(w, reed_flg);
    else if (w != in_var.word) in_change(w, reed_flg);
}

int mod_in(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: in_var = {}; break;
    case MOD_EVE_PSC_IND_ITEM:
        if (par) in_item(static_cast<const mod_psc_ind_t *>(par));
        break;
    default: break;
    }
    return 1;
}
