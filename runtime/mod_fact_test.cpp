// mod_fact_test.cpp: the handler of module 1 (MOD_CEN's row) in factory-test mode. The engine
// does not run: the engine's record stays usable, device activity is mirrored into the runtime
// state table for the factory-test page, and the panel's tampers, tag reads and the audio state
// are reported to it (indication 57). Arming, alarms and every other engine event are ignored.
//   MOD_EVE_INSTALL          clear the engine's record, create its mutex
//   MOD_EVE_START            rebuild the virtual-device states; both panel tampers reported on
//                            (until the board's input word tells otherwise); timer 17, 500 ms
//   MOD_EVE_CEN_DEV_ACT      {mod_cen_dev_act_t} state row flag; the panel's tampers to the page
//   MOD_EVE_CEN_RFID_TAG     {tag text} the tag read by the built-in reader
//   MOD_EVE_SYSTEM_TIMER     {mod_timer_par_t} timer 17: the audio state
#include <cstdio>
#include <cstring>
#include "runtime/board.h"
#include "runtime/cen_hooks.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/utility.h"

namespace {
void fact_test_start(void)
{
    board_cen_fact_vdev_rebuild();
    if (board_cen_dev_tst("ALA001")) {
        board_cen_dev_act_send("ALA001", 0, BOARD_KIND_TAMPER_A, 1);
        board_cen_dev_act_send("ALA001", 0, BOARD_KIND_TAMPER_B, 1);
    }
    svc_hw_timing_install(1, SVC_HW_TIMER_FACT_TEST, MOD_CEN, MOD_CEN, 0);
    svc_hw_timing_start(SVC_HW_TIMER_FACT_TEST, FACT_TEST_TICK_MS, 1);
}

void fact_test_dev_act(const void *act)
{
    u32 panel = 0, kind = 0, on = 0;
    if (!board_cen_fact_dev_act(act, &panel, &kind, &on) || !panel) return;
    if (kind == BOARD_KIND_TAMPER_B) mod_fact_test_ind_send(FACT_TEST_ITEM_TAMPER_B, on, nullptr);
    if (kind == BOARD_KIND_TAMPER_A) mod_fact_test_ind_send(FACT_TEST_ITEM_TAMPER_A, on, nullptr);
}

void fact_test_audio(void)
{
    u32 st = 0, sec = 0;
    if (fact_test_aud_st_hook) fact_test_aud_st_hook(&st, &sec);
    char txt[16];
    snprintf(txt, sizeof(txt), "%u", static_cast<unsigned>(sec));
    mod_fact_test_ind_send(FACT_TEST_ITEM_AUDIO, st, txt);
}
}   // namespace

int (*fact_test_aud_st_hook)(u32 *st, u32 *sec) = nullptr;

int mod_fact_test_ind_send(u32 item, u32 value, const char *text)
{
    if (!(sys.prog_flags & PROG_FLG_FACT_TEST)) return 0;
    struct {
        u32 item, value;
        char text[FACT_TEST_TEXT_MAX + 1];
    } p = {};
    p.item = item;
    p.value = value;
    if (text) memcpy(p.text, text, strnlen(text, FACT_TEST_TEXT_MAX));
    board_term_ind(FACT_TEST_TERM_IND, &p, sizeof(p));
    return 1;
}

int mod_fact_test(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: board_cen_fact_install(); break;
    case MOD_EVE_START: fact_test_start(); break;
    case MOD_EVE_CEN_DEV_ACT:
        if (par) fact_test_dev_act(par);
        break;
    case MOD_EVE_CEN_RFID_TAG:
        if (par) mod_fact_test_ind_send(FACT_TEST_ITEM_TAG, 0, static_cast<const char *>(par));
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_FACT_TEST) fact_test_audio();
        break;
    default: break;                                 // arming, restarts, keypads: accepted, ignored
    }
    return 1;
}
