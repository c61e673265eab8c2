// mod_pow_pd.cpp: the power-down thread of MOD_POW. On battery it counts the standby time down,
// shuts Wi-Fi down, enters the co-processor's power-down handshake (holding the link), switches
// the backlight off and suspends the board until the engine's next timed job; wake requests
// (mains back, a touch, engine work, Wi-Fi events) undo each step in turn. After a suspend the
// countdowns and the engine catch up the seconds slept.
#include "runtime/board.h"
#include <unistd.h>
#include "runtime/app.h"
#include "runtime/countdown.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "network/network.h"
#include "system/system.h"
#include "telephony/telephony.h"
#include "terminal/terminal.h"
#include "transport/transport.h"

namespace {
// Runs the standby as a state machine: pd_thread calls pow_pd_pass at a fixed interval, and a pass
// either undoes steps through pd_wake or moves pd_off_display or pd_off_full on by one step. Phase
// and pass counter live in pow_pd_t, while sys.pd_ena_msk records the steps taken, so that a wake
// can tell what there is to undo. Wake requests gather in pow_var.pd_exit_msk. In the full
// power-down, phases 0 to 3 lead to the suspend, 4 follows it, and 10 waits when the handshake
// answer reports mains.
constexpr u32 MOD_EVE_TOUCH_WAKEUP_DIS = 114, MOD_EVE_TOUCH_WAKEUP_ENA = 115;
constexpr u32 TERM_IND_PD_EXIT = 50;
// Thresholds in passes left: at 24 Wi-Fi goes down, at 8 the handshake is asked for, and after a
// suspend the count restarts from 20. As 20 is already below 24, the next round takes only 1 + 11
// + 8 = 20 passes to the next suspend, provided Wi-Fi is down, the handshake is accepted and
// nothing wakes the board.
constexpr u32 PD_PH_A_CNT = 24, PD_PH_B_CNT = 8, PD_WOKEN_CNT = 20;
constexpr u32 PD_ENTER_RETRY_CNT = 40;      // passes before a refused handshake is asked again
const char *const PD_WHO = "pow_pd_thread";

bool pd_stop_tst(void) { return sys_flg_get(sys.exit_flg) || sys_flg_get(sys.stay_alive_flg); }

// A set bit means that the step was taken and its undo is still owed. The helpers use atomic
// operations, so setting or clearing one bit cannot lose a change made to another at the same
// moment.
u8 ena_get(void) { return __atomic_load_n(&sys.pd_ena_msk, __ATOMIC_ACQUIRE); }
void ena_set(u8 bits) { __atomic_or_fetch(&sys.pd_ena_msk, bits, __ATOMIC_ACQ_REL); }
void ena_clr(u8 bits) { __atomic_and_fetch(&sys.pd_ena_msk, (u8)~bits, __ATOMIC_ACQ_REL); }

// Builds the item in the layout length, code, count, data, where the length covers code, count and
// data. One data byte gives 3, code, 1, d[0]. The caller must keep n small enough for the frame,
// as nothing here checks it.
void pd_item_post(u32 dest, u8 code, const u8 *d, u8 n)
{
    mod_psc_ind_t it = {};
    it.frame[0] = (u8)(n + 2);
    it.frame[1] = code;
    it.frame[2] = n;
    for (u8 i = 0; i < n; i++) it.frame[3 + i] = d[i];
    mod_send(dest, MOD_EVE_PSC_IND_ITEM, &it);
}

void pd_bl_off(void)
{
    // While this bit is set, pow_pd_pass applies no backlight update; pd_wake clears it and asks
    // for a fresh one.
    ena_set(PD_ENA_MSK_BL_BIT);
    svc_hw_lcd_bl_perc_set(0, 0);
}

u32 pd_touch_req(u32 eve_id)
{
    mod_pow_req_t r = {};
    return mod_touch_req_cfm(eve_id, &r);
}

// Enters the handshake, keeping the link. 1 accepted; *mains_on from the answer.
int pd_psc_enter(u32 *mains_on)
{
    const u8 d = 1;
    u8 ans[PSC_CFM_PAYLOAD_MAX] = {}, n = 0;
    // Accepted means that the call succeeded, at least one byte came back and that byte is 1. The
    // last argument, 1, keeps the link held for the time of the power-down.
    const int ok = mod_psc_pdu_req_cfm_lock(PSC_PDU_SOM_PD_ENA, &d, 1, ans, sizeof(ans), &n, 1) && n >= 1 && ans[0] == 1;
    if (!ok) {
        my_printf("[POWT] %s PSC_PDU_SOM_PD_ENA (True) failure\n", PD_WHO);
        // the link is not left held by a thread that does not go on: leave the handshake at once
        const u8 z = 0;
        mod_psc_pdu_req_cfm_lock(PSC_PDU_SOM_PD_ENA, &z, 1, ans, sizeof(ans), &n, 0);
        return 0;
    }
    *mains_on = n >= 2 && ans[1] != 2;
    return 1;
}

// Leaves the handshake and frees the link; the states of the answer go to MOD_POW and MOD_POW_BAT.
void pd_psc_leave(void)
{
    const u8 d = 0;
    u8 ans[PSC_CFM_PAYLOAD_MAX] = {}, n = 0;
    int ok = mod_psc_pdu_req_cfm_lock(PSC_PDU_SOM_PD_ENA, &d, 1, ans, sizeof(ans), &n, 0) && n >= 1 && ans[0] == 1;
    if (!ok) my_printf("[POWT] %s PSC_PDU_SOM_PD_ENA (False) failure\n", PD_WHO);
    // Blocks the whole thread, asking again every half second until the co-processor agrees or the
    // process stops. No pass runs meanwhile, so the countdown stands still too.
    while (!ok && !pd_stop_tst()) {
        usleep(500000);
        ok = mod_psc_pdu_req_cfm(PSC_PDU_SOM_PD_ENA, &d, 1, ans, sizeof(ans), &n) && n >= 1 && ans[0] == 1;
    }
    if (!ok) return;
    // A short answer without a mains byte counts as state 1; the battery pair is passed on only
    // when all four bytes came.
    const u8 mains = n >= 2 ? ans[1] : 1;
    pd_item_post(MOD_POW, PSC_PDU_POW_ST_RD, &mains, 1);
    if (n >= 4) pd_item_post(MOD_POW_BAT, PSC_PDU_BAT_ST_RD, ans + 2, 2);
    board_term_ind(TERM_IND_PD_EXIT, nullptr, 0);
}

// The suspend of the full power-down; the engine's job due within 5 s skips it.
void pd_suspend(void)
{
    // Zero does not skip the suspend: only 1 to 5 do, so 5 returns here and 6 sleeps. This return
    // comes before anything is changed, so the caller finds nothing to restore.
    const u32 sec = mod_cen_wakeup_sec_cnt_get();
    if (sec >= 1 && sec <= 5) {
        my_printf("[POWT] %s suspend skipped: engine job in %lu s\n", PD_WHO, (unsigned long)sec);
        return;
    }
    app_set_view_t set;
    app_set_view_load(&set);
    if (set.imq_ena_flg && !sys_flg_get(sys.wire_board_flg)) {
        mod_gsm_pow_down_ena(1);
        ena_set(PD_ENA_MSK_GSM_BIT);
    }
    // From here to the end of the function the run flag, the interrupt redirection and the stopped
    // timing form pairs with the lines after the sleep. A return added in between would leave them
    // switched.
    pow_var.pd_run_flg = 1;
    drv_spia_int_hw_ind_pow_redirect(1);
    svc_hw_timing_restart(0);
    mod_tcp_server_disconnect(6);
    mod_tcp_server_disconnect(7);
    mod_ssh_ena(set.cloud_ena_flg, 0, 0);
    mod_ssh_ena(0, 1, 0);
    my_printf("[POWT] %s suspend, wake-up alarm %lu s\n", PD_WHO, (unsigned long)sec);
    const u32 t0 = mod_rtc_ts_get();
    svc_hw_sleep_awake(sec);
    mod_wdog_eve_all_resync();
    const u32 t1 = mod_rtc_ts_get();
    svc_hw_timing_restart(1);
    // If the clock was set back during the sleep, the difference would wrap to a huge unsigned
    // number, so it counts as 0. From 1000 to 1060 gives 60 s to catch up.
    const u32 slept = t1 > t0 ? t1 - t0 : 0;
    my_printf("[POWT] %s resumed after %lu s\n", PD_WHO, (unsigned long)slept);

    pow_var.wifi_eve_arm_flg = 1;
    mod_countdown_sync_t cs = {};
    cs.sec = slept;
    mod_countdown_req_cfm(MOD_EVE_COUNTDOWN_SYNC, &cs);
    // Set before the message goes out, so that a quick acknowledgement cannot be overwritten by a
    // late set. While the bit stands, pow_pd_pass in POW_ST_OFF neither wakes nor counts on.
    pow_var.pd_exit_mod_ack_msk |= 1u;
    mod_send(MOD_CEN, MOD_EVE_CEN_TIMER_SYNC, &slept);
    pow_var.pd_run_flg = 0;
    drv_spia_int_hw_ind_pow_redirect(0);
}

// The wake requests, in their order.
void pd_wake(pow_pd_t *pd, u32 exit)
{
    const u32 stdby4 = 4 * pow_var.stdby_bat_sec.load();
    // The order of the blocks decides the phase, as a later one overwrites an earlier one.
    // Backlight alone ends in phase 3 with the full count; backlight with PSC ends in phase 1 but
    // keeps that full count; a touch request ends in phase 0.
    if (exit & PD_EXIT_MSK_BL) {
        if (ena_get() & PD_ENA_MSK_BL_BIT) {
            ena_clr(PD_ENA_MSK_BL_BIT);
            pow_var.bl_upd_flg = 1;
        }
        pd->phase = 3;
        pd->cnt = stdby4;
    }
    if (exit & PD_EXIT_MSK_PSC) {
        if (ena_get() & PD_ENA_MSK_PSC_BIT) {
            pd_psc_leave();
            ena_clr(PD_ENA_MSK_PSC_BIT);
        }
        pd->phase = 1;
    }
    if ((exit & PD_EXIT_MSK_GSM) && (ena_get() & PD_ENA_MSK_GSM_BIT)) {
        mod_gsm_pow_down_ena(0);
        ena_clr(PD_ENA_MSK_GSM_BIT);
    }
    if (exit & (PD_EXIT_MSK_WIFI | PD_EXIT_MSK_WIFI_ON)) {
        // A plain Wi-Fi request acts only if this thread switched Wi-Fi off, whereas
        // PD_EXIT_MSK_WIFI_ON updates it in either case. The mode is saved before app_wifi_update
        // is called.
        if ((ena_get() & PD_ENA_MSK_WIFI_BIT) || (exit & PD_EXIT_MSK_WIFI_ON)) {
            if (exit & PD_EXIT_MSK_WIFI_CLONE) app_netman_wifi_mode_save(4);
            else if (app_netman_wifi_mode_get() == 4) app_netman_wifi_mode_save(2);
            app_wifi_update(0);
            ena_clr(PD_ENA_MSK_WIFI_BIT);
        }
        pd->phase = 1;
    }
    if (exit & PD_EXIT_MSK_TOUCH) {
        if (ena_get() & PD_ENA_MSK_TOUCH_BIT) {
            if (!pd_touch_req(MOD_EVE_TOUCH_WAKEUP_DIS)) my_printf("[POWT] Ts Wakeup Dis failure\n");
            ena_clr(PD_ENA_MSK_TOUCH_BIT);
        }
        pd->phase = 0;
    }
    pow_var.pd_exit_msk = 0;
}

// Here only the backlight goes off; there is no handshake and no suspend. With a standby of 30 s
// the count starts at 120 and reaches 1 after 119 passes. The test before the decrement keeps a
// standby of 0 from wrapping. Phase 4 matches neither branch and waits for a wake.
void pd_off_display(pow_pd_t *pd)
{
    if (pd->phase == 0) {
        my_printf("[POWT] %s Power Supply OFF Processing\n", PD_WHO);
        pd->phase = 3;
        pd->cnt = 4 * pow_var.stdby_bat_sec.load();
    } else if (pd->phase == 3) {
        if (pd->cnt) pd->cnt--;
        if (pd->cnt <= 1) {
            pd_bl_off();
            pd->phase = 4;
            pd->cnt = 0;
        }
    }
}

// One phase step per pass, with the count carried over from phase to phase. With a standby of 30 s
// it starts at 120, Wi-Fi goes down at 24, the handshake follows at 8 and the suspend at 0.
void pd_off_full(pow_pd_t *pd)
{
    switch (pd->phase) {
    case 0:
        my_printf("[POWT] %s Power Supply OFF Processing\n", PD_WHO);
        if (!pd_touch_req(MOD_EVE_TOUCH_WAKEUP_ENA)) my_printf("[POWT] Ts Wakeup Ena failure\n");
        ena_set(PD_ENA_MSK_TOUCH_BIT);
        pd->phase = 1;
        pd->cnt = 4 * pow_var.stdby_bat_sec.load();
        break;
    case 1:
        if (pd->cnt) pd->cnt--;
        if (pd->cnt <= PD_PH_A_CNT) {
            if (sys_flg_get(sys.wifi_ins_flg)) {
                app_netman_wifi_off(PD_WHO);
                ena_set(PD_ENA_MSK_WIFI_BIT);
            }
            pd->phase = 2;
        }
        break;
    case 2: {
        if (sys_flg_get(sys.wifi_ins_flg)) {
            // a Wi-Fi set-up that finished after phase 1 looked: it is switched off as well
            if (!(ena_get() & PD_ENA_MSK_WIFI_BIT)) {
                app_netman_wifi_off(PD_WHO);
                ena_set(PD_ENA_MSK_WIFI_BIT);
            }
            break;
        }
        // Reached only once Wi-Fi is reported down; until then the count stands still, so the
        // handshake cannot overtake the Wi-Fi shutdown.
        if (pd->cnt) pd->cnt--;
        if (pd->cnt > PD_PH_B_CNT) break;
        u32 mains_on = 0;
        if (!pd_psc_enter(&mains_on)) {
            // Sets the count to 48, so that 40 passes go by before it is back at 8 and the
            // handshake is asked for again.
            pd->cnt = PD_PH_B_CNT + PD_ENTER_RETRY_CNT;
            break;
        }
        ena_set(PD_ENA_MSK_PSC_BIT);
        // Mains came back before MOD_POW heard of it: the state is posted to it and phase 10 holds
        // the thread, still in the handshake, until a wake request leaves it.
        if (mains_on) {
            const u8 on = 1;
            pd_item_post(MOD_POW, PSC_PDU_POW_ST_RD, &on, 1);
            pd->phase = 10;
        } else {
            pd->phase = 3;
        }
        break;
    }
    case 3:
        if (sys_flg_get(sys.wifi_ins_flg)) {
            my_printf("[POWT] %s Attention wifi waked up after PH_A\n", PD_WHO);
            pd->phase = 1;
            pd->cnt = PD_PH_A_CNT;
            break;
        }
        if (pd->cnt) pd->cnt--;
        if (pd->cnt) break;
        pd_bl_off();
        pd_suspend();
        // Requested by the thread itself, also when the suspend was skipped, so that a later pass
        // leaves the handshake and goes back to phase 1. The backlight bit is not part of it, so
        // the display stays dark.
        pow_var.pd_exit_msk |= PD_EXIT_MSK_PSC;
        pd->phase = 4;
        pd->cnt = PD_WOKEN_CNT;
        break;
    default: break;                          // 4 and 10 wait for a wake request
    }
}

// The factory power-down test: Wi-Fi down, the handshake, then suspended for good.
void pd_fact(pow_pd_t *pd)
{
    // The first pass only starts the Wi-Fi shutdown; later passes return until wifi_ins_flg
    // clears, and only then does the handshake begin.
    if (pd->fact_phase == 0) {
        if (sys_flg_get(sys.wifi_ins_flg)) app_netman_wifi_off(PD_WHO);
        pd->fact_phase = 1;
        return;
    }
    if (sys_flg_get(sys.wifi_ins_flg)) return;
    const u8 d = 1;
    u8 ans[PSC_CFM_PAYLOAD_MAX] = {}, n = 0;
    mod_psc_pdu_req_cfm_lock(PSC_PDU_SOM_PD_ENA, &d, 1, ans, sizeof(ans), &n, 1);
    pd_bl_off();
    svc_hw_timing_restart(0);
    my_printf("[POWT] Factory Test Power Down forever\n");
    // A wake-up is logged and the board sleeps again; only the stop flags end the loop, and they
    // are looked at between two sleeps.
    while (!pd_stop_tst()) {
        svc_hw_sleep_awake(0);
        my_printf("[POWT] Factory Test Power Down wakeup\n");
    }
    svc_hw_timing_restart(1);
    pow_var.fact_pd_flg = 0;
}

void *pd_thread(void *)
{
    pow_pd_t pd = {};
    __atomic_store_n(&sys.pd_ena_msk, (u8)0, __ATOMIC_RELEASE);
    pow_var.pd_exit_msk = 0;
    while (!pd_stop_tst()) {
        pow_pd_pass(&pd);
        usleep(POW_PD_PASS_MS * 1000);
    }
    // Must stay the last access to shared state, since pow_pd_thread_end_wait takes the cleared
    // flag as the end of the thread.
    pow_var.thread_flg = 0;
    return nullptr;
}
}   // namespace

// Collects the wake reasons first and counts down only if there are none. The factory test comes
// before all of this and keeps the standby logic from running.
void pow_pd_pass(pow_pd_t *pd)
{
    const u32 st = pow_var.st.load();
    if (st != pd->st_prev) {
        pow_var.wifi_eve_arm_flg = 0;
        pow_var.wifi_eve_flg = 0;
        pd->st_prev = st;
    }
    // The exchange uses up the request even while the backlight is held off. Nothing is lost, as
    // the level stays in bl_val and pd_wake raises the flag again.
    if (pow_var.bl_upd_flg.exchange(0) && !(ena_get() & PD_ENA_MSK_BL_BIT))
        svc_hw_lcd_bl_perc_set(1, pow_var.bl_val.load());
    if (pow_var.fact_pd_flg.load()) {
        pd_fact(pd);
        return;
    }
    u32 exit = pow_var.pd_exit_msk.load();
    if (st == POW_ST_ON && pd->phase != 0) exit = PD_EXIT_MSK_ALL;
    if (st == POW_ST_OFF) {
        const bool display_only = pow_var.cloud_pow_down_ena_flg.load() != 0;
        u32 wake = 0, hold = 0;
        const u32 busy = mod_cen_busy_tst(&wake, &hold);
        const bool touch = pow_var.touch_down_flg.load() != 0;
        // The pair is cleared only once the release has been seen, so a finger left on the screen
        // counts as a touch in each pass and keeps the display awake.
        if (touch && pow_var.touch_up_flg.load()) {
            pow_var.touch_down_flg = 0;
            pow_var.touch_up_flg = 0;
        }
        const bool maint = pow_var.bl_profile.load() == POW_BL_MAINT;
        const bool wifi_eve = pow_var.wifi_eve_flg.exchange(0) != 0;
        if (display_only) {
            if ((busy && hold) || maint || touch || wifi_eve) exit |= PD_EXIT_MSK_BL;
        } else {
            if (busy) {
                exit |= PD_EXIT_MSK_PSC | PD_EXIT_MSK_GSM;
                if (wake) exit |= PD_EXIT_MSK_WIFI;
                if (hold) exit |= PD_EXIT_MSK_BL;
            }
            if (maint || touch) exit |= PD_EXIT_MSK_PSC | PD_EXIT_MSK_BL;
            if (wifi_eve) exit |= PD_EXIT_MSK_PSC | PD_EXIT_MSK_BL | PD_EXIT_MSK_WIFI_ON | PD_EXIT_MSK_WIFI_CLONE;
        }
        // The Wi-Fi event and the finished touch were used up above, so the requests are stored
        // here to survive the return below while the acknowledgement is outstanding.
        pow_var.pd_exit_msk = exit;
        if (pow_var.pd_exit_mod_ack_msk.load() & 1u) return;
        if (!exit) {
            if (display_only) pd_off_display(pd);
            else pd_off_full(pd);
            return;
        }
    }
    if (exit) pd_wake(pd, exit);
}

// At exit, before the modules end: the thread sees the exit flags within a pass (or when its
// suspend ends) and may still post its catch-up meanwhile.
int pow_pd_thread_end_wait(u32 ms)
{
    // Polls every 10 ms, so 10000 allows about 1000 looks. The flag is tested before the time, so
    // a thread that has ended gives 1 even with ms at 0.
    for (u32 t = 0; pow_var.thread_flg.load(); t += 10) {
        if (t >= ms) {
            my_printf("[POWT] pow_pd_thread still running at exit\n");
            return 0;
        }
        usleep(10000);
    }
    return 1;
}

int pow_pd_thread_start(void)
{
    // The exchange lets only one caller start the thread; a second call returns 1 without starting
    // another. If the start fails the flag is taken back, or the wait at exit would run to its
    // limit.
    if (pow_var.thread_flg.exchange(1)) return 1;
    const int r = sys_thread_start(pd_thread, nullptr, nullptr, "MOD_POW pd");
    if (r != 0) {
        pow_var.thread_flg = 0;
        my_printf("THREAD START ERROR %lu ON mod_pow \n", (unsigned long)r);
        return 0;
    }
    return 1;
}
