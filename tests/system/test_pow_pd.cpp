// The power-down thread's passes (pow_pd_pass) on battery: the phases and their pass counts, the
// wake sources of each mode and the order in which wake requests undo the steps. The passes are
// called directly; the co-processor and the touch screen answer at once.
#include <atomic>
#include <chrono>
#include <thread>
#include "engine/cen_env.h"
#include "network/mod_wifi.h"
#include "runtime/board.h"
#include "runtime/psc.h"
#include "system/system.h"
#include "telephony/telephony.h"

namespace {
std::atomic<u32> pd_enter_cnt{0}, pd_leave_cnt{0}, touch_ena_cnt{0}, touch_dis_cnt{0};
constexpr u32 TOUCH_WAKEUP_DIS = 114, TOUCH_WAKEUP_ENA = 115;

// The handshake request (accepted, mains off, a battery state) and the touch requests answered.
int pd_hook(u32 dest, u32 from, u32 eve, const void *par, u32 len)
{
    if (dest == MOD_PSC && eve == MOD_EVE_PSC_PDU_REQ && par) {
        mod_psc_pdu_req_t req;
        memcpy(&req, par, sizeof(req));
        if (req.frame[1] == PSC_PDU_SOM_PD_ENA) {
            (req.frame[3] ? pd_enter_cnt : pd_leave_cnt)++;
            auto *res = reinterpret_cast<mod_psc_pdu_res_t *>(static_cast<uintptr_t>(req.res_handle));
            const u8 answ[4] = {1, 2, 1, 50};
            res->ok = 1;
            res->frame[0] = 6;
            res->frame[1] = req.frame[1];
            res->frame[2] = sizeof(answ);
            memcpy(res->frame + 3, answ, sizeof(answ));
            __atomic_store_n(&res->done, 1, __ATOMIC_RELEASE);
            return 1;
        }
    }
    if (dest == MOD_COUNTDOWN && eve == MOD_EVE_COUNTDOWN_SYNC && par) {
        // the catch-up after a suspend: confirmed at once
        mod_countdown_sync_t cs;
        memcpy(&cs, par, sizeof(cs));
        auto *reply = reinterpret_cast<mod_reply_t *>(static_cast<uintptr_t>(cs.reply));
        reply->result = 1;
        __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
    }
    if (dest == MOD_TOUCH && par && (eve == TOUCH_WAKEUP_DIS || eve == TOUCH_WAKEUP_ENA)) {
        (eve == TOUCH_WAKEUP_ENA ? touch_ena_cnt : touch_dis_cnt)++;
        mod_pow_req_t r;
        memcpy(&r, par, sizeof(r));
        auto *reply = reinterpret_cast<mod_reply_t *>(static_cast<uintptr_t>(r.reply));
        reply->result = 1;
        __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
        return 1;
    }
    return cen_test::hook(dest, from, eve, par, len);
}

u8 ena(void) { return __atomic_load_n(&sys.pd_ena_msk, __ATOMIC_ACQUIRE); }
void ena_put(u8 v) { __atomic_store_n(&sys.pd_ena_msk, v, __ATOMIC_RELEASE); }
}   // namespace

class pow_pd : public cen_env {
protected:
    pow_pd_t pd = {};
    void SetUp() override
    {
        cen_env::SetUp();
        mod_send_hook_set(pd_hook);
        // the audio service idle: the engine's busy test reads it
        ASSERT_EQ(svc_aud_install(1), 1);
        ASSERT_TRUE(test_wait_until([] {
            u32 st = 0;
            svc_aud_st_get(&st, nullptr, nullptr, nullptr);
            return st == 1;
        })) << log.all();
        pd_enter_cnt = pd_leave_cnt = touch_ena_cnt = touch_dis_cnt = 0;
        pow_var.st = POW_ST_OFF;
        pow_var.stdby_bat_sec = 60;
        pow_var.cloud_pow_down_ena_flg = 0;
        pow_var.bl_profile = POW_BL_STDBY;
        pow_var.touch_down_flg = pow_var.touch_up_flg = 0;
        pow_var.wifi_eve_flg = pow_var.pd_exit_msk = pow_var.pd_exit_mod_ack_msk = pow_var.fact_pd_flg = 0;
        sys.alarm_wakeup_flg = 0;
        sys.wifi_ins_flg = 0;
        ena_put(0);
        pd.st_prev = POW_ST_OFF;
    }
    void TearDown() override
    {
        svc_aud_install(0);
        ena_put(0);
        pow_var.st = POW_ST_UNKNOWN;
        pow_var.pd_exit_msk = 0;
        mod_countdown_set(MOD_COUNTDOWN_PERIODIC, 0, MOD_NUM, 0);
        cen_env::TearDown();
    }
    void passes(u32 n)
    {
        for (u32 i = 0; i < n; i++) pow_pd_pass(&pd);
    }
    static u32 wifi_offs(void)
    {
        u32 n = 0;
        for (const auto &m : sent_take()) n += m.dest == MOD_NETMAN && m.eve == MOD_EVE_NETMAN_WIFI_CHANGE;
        return n;
    }
};

// With a standby time of 60 s: Wi-Fi shut down 216 passes after the pass that saw the mains loss,
// the handshake 16 passes after Wi-Fi went down, the suspend 8 passes later (skipped here: an
// engine job is due in 3 s), then the handshake left again.
TEST_F(pow_pd, phases_and_their_pass_counts)
{
    sys.wifi_ins_flg = 1;
    passes(1);
    EXPECT_EQ(pd.phase, 1u);
    EXPECT_EQ(pd.cnt, 240u);
    EXPECT_EQ(touch_ena_cnt.load(), 1u);
    EXPECT_EQ(ena(), PD_ENA_MSK_TOUCH_BIT);
    sent_take();
    passes(215);
    EXPECT_EQ(pd.phase, 1u);
    EXPECT_EQ(wifi_offs(), 0u);
    passes(1);                                          // PH_A
    EXPECT_EQ(pd.phase, 2u);
    EXPECT_EQ(wifi_offs(), 1u);
    EXPECT_EQ(ena(), PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT);
    passes(10);                                         // Wi-Fi still going down: no count
    EXPECT_EQ(pd.cnt, 24u);
    sys.wifi_ins_flg = 0;
    passes(15);
    EXPECT_EQ(pd_enter_cnt.load(), 0u);
    passes(1);                                          // PH_B
    EXPECT_EQ(pd_enter_cnt.load(), 1u);
    EXPECT_EQ(pd.phase, 3u);
    EXPECT_EQ(ena(), PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT | PD_ENA_MSK_PSC_BIT);
    mod_countdown_set(MOD_COUNTDOWN_PERIODIC, 3, MOD_NUM, 0);
    passes(7);
    EXPECT_EQ(pd.phase, 3u);
    EXPECT_FALSE(ena() & PD_ENA_MSK_BL_BIT);
    log.clear();
    passes(1);                                          // backlight off, the suspend
    EXPECT_EQ(log.count("pow_pd_thread suspend skipped: engine job in 3 s"), 1) << log.all();
    EXPECT_TRUE(ena() & PD_ENA_MSK_BL_BIT);
    EXPECT_EQ(pd.phase, 4u);
    EXPECT_EQ(pd.cnt, 20u);
    passes(1);                                          // woken: the handshake left
    EXPECT_EQ(pd_leave_cnt.load(), 1u);
    EXPECT_EQ(pd.phase, 1u);
    EXPECT_EQ(ena(), PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT | PD_ENA_MSK_BL_BIT);
}

// What holds a power-down back, by mode, and how far each wake request takes it: the backlight
// back to phase 3, the handshake or Wi-Fi to phase 1, the mains (touch mode left) to phase 0.
TEST_F(pow_pd, wake_sources_by_mode)
{
    constexpr u8 ALL_ON = PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT | PD_ENA_MSK_PSC_BIT | PD_ENA_MSK_BL_BIT;
    static const struct {
        const char *name;
        u32 display_only;
        char source;                // 0 none, t touch, m maintenance profile, a alarm, g a call, p mains back
        u32 phase, leaves, touch_dis;
        u8 ena_after;
    } cases[] = {
        {"full: nothing wakes it", 0, 0, 4, 0, 0, ALL_ON},
        {"full: a touch leaves the handshake, backlight on", 0, 't', 1, 1, 0, PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT},
        {"full: maintenance", 0, 'm', 1, 1, 0, PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT},
        {"full: an alarm brings Wi-Fi back too", 0, 'a', 1, 1, 0, PD_ENA_MSK_TOUCH_BIT},
        {"full: a call leaves the handshake, the display stays dark", 0, 'g', 1, 1, 0, ALL_ON & ~PD_ENA_MSK_PSC_BIT},
        {"full: mains back undoes every step", 0, 'p', 0, 1, 1, 0},
        {"display only: nothing wakes it", 1, 0, 4, 0, 0, ALL_ON},
        {"display only: a touch turns the backlight on", 1, 't', 3, 0, 0, ALL_ON & ~PD_ENA_MSK_BL_BIT},
        {"display only: an alarm", 1, 'a', 3, 0, 0, ALL_ON & ~PD_ENA_MSK_BL_BIT},
        {"display only: a call does not light the display", 1, 'g', 4, 0, 0, ALL_ON},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pd = {};
        pd.phase = 4;
        pd.st_prev = POW_ST_OFF;
        pow_var.st = POW_ST_OFF;
        pow_var.cloud_pow_down_ena_flg = c.display_only;
        pow_var.bl_profile = POW_BL_STDBY;
        pow_var.touch_down_flg = 0;
        sys.alarm_wakeup_flg = 0;
        pd_leave_cnt = touch_dis_cnt = 0;
        ena_put(ALL_ON);
        switch (c.source) {
        case 't': pow_var.touch_down_flg = 1; break;
        case 'm': pow_var.bl_profile = POW_BL_MAINT; break;
        case 'a': sys.alarm_wakeup_flg = 1; break;
        case 'p': pow_var.st = POW_ST_ON; break;
        default: break;
        }
        // a call holds the modem's lock on its own thread: work that needs no display
        std::atomic<int> call{c.source == 'g' ? 1 : 0};
        std::thread holder;
        if (call) {
            holder = std::thread([&] {
                sys_lock(SYS_MUTEX_GSM_ACT);
                call = 2;
                while (call == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                sys_unlock(SYS_MUTEX_GSM_ACT);
            });
            ASSERT_TRUE(test_wait_until([&] { return call == 2; }));
        }
        passes(1);
        if (holder.joinable()) {
            call = 0;
            holder.join();
        }
        EXPECT_EQ(pd.phase, c.phase);
        EXPECT_EQ(pd_leave_cnt.load(), c.leaves);
        EXPECT_EQ(touch_dis_cnt.load(), c.touch_dis);
        EXPECT_EQ(ena(), c.ena_after);
        EXPECT_EQ(pow_var.pd_exit_msk.load(), 0u);      // every request taken
    }
}

// Display only, with a standby time of 60 s: the backlight goes off 239 passes after the pass that
// saw the mains loss. A touch lights it for the standby time again, from the pass that sees the
// finger lifted; while the finger stays down the count does not run.
TEST_F(pow_pd, display_only_backlight_and_a_held_touch)
{
    pow_var.cloud_pow_down_ena_flg = 1;
    passes(1);
    EXPECT_EQ(pd.phase, 3u);
    EXPECT_EQ(pd.cnt, 240u);
    passes(238);
    EXPECT_EQ(pd.phase, 3u);
    EXPECT_EQ(ena(), 0u);
    passes(1);
    EXPECT_EQ(pd.phase, 4u);
    EXPECT_EQ(ena(), PD_ENA_MSK_BL_BIT);
    EXPECT_EQ(touch_ena_cnt.load(), 0u);                // no touch wake-up mode in this mode
    EXPECT_EQ(pd_enter_cnt.load(), 0u);

    pow_var.touch_down_flg = 1;
    passes(3);                                          // the finger stays down
    EXPECT_EQ(pd.phase, 3u);
    EXPECT_EQ(pd.cnt, 240u);
    EXPECT_EQ(ena(), 0u);
    EXPECT_EQ(pow_var.touch_down_flg.load(), 1u);
    pow_var.touch_up_flg = 1;
    passes(1);                                          // lifted: taken once more, then forgotten
    EXPECT_EQ(pow_var.touch_down_flg.load(), 0u);
    EXPECT_EQ(pow_var.touch_up_flg.load(), 0u);
    EXPECT_EQ(pd.cnt, 240u);
    passes(238);
    EXPECT_EQ(ena(), 0u);
    passes(1);
    EXPECT_EQ(ena(), PD_ENA_MSK_BL_BIT);
    EXPECT_EQ(pd.phase, 4u);
}

// Wi-Fi up again once the handshake is on (a set-up that ended late): back to phase 1 with 24
// passes, so that PH_A shuts it down again, and the backlight stays on.
TEST_F(pow_pd, wifi_up_again_after_ph_a_goes_back_to_phase_1)
{
    pd.phase = 3;
    pd.cnt = 5;
    ena_put(PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT | PD_ENA_MSK_PSC_BIT);
    sys.wifi_ins_flg = 1;
    sent_take();
    log.clear();
    passes(1);
    EXPECT_EQ(log.count("[POWT] pow_pd_thread Attention wifi waked up after PH_A"), 1) << log.all();
    EXPECT_EQ(pd.phase, 1u);
    EXPECT_EQ(pd.cnt, 24u);
    EXPECT_FALSE(ena() & PD_ENA_MSK_BL_BIT);
    passes(1);                                          // PH_A
    EXPECT_EQ(pd.phase, 2u);
    EXPECT_EQ(wifi_offs(), 1u);
}

// Until the engine has confirmed the catch-up after a suspend the thread takes no wake request
// and counts nothing; the requests wait in the mask.
TEST_F(pow_pd, nothing_moves_until_the_engine_confirms_the_catch_up)
{
    pd.phase = 4;
    pd.cnt = 20;
    ena_put(PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT | PD_ENA_MSK_PSC_BIT | PD_ENA_MSK_BL_BIT);
    pow_var.pd_exit_msk = PD_EXIT_MSK_PSC;              // as the suspend leaves it
    pow_var.pd_exit_mod_ack_msk = 1;
    pow_var.touch_down_flg = 1;
    passes(3);
    EXPECT_EQ(pd.phase, 4u);
    EXPECT_EQ(pd_leave_cnt.load(), 0u);
    EXPECT_EQ(pow_var.pd_exit_msk.load(), PD_EXIT_MSK_PSC | PD_EXIT_MSK_BL);
    pow_var.pd_exit_mod_ack_msk = 0;
    passes(1);
    EXPECT_EQ(pd_leave_cnt.load(), 1u);
    EXPECT_EQ(pd.phase, 1u);
    EXPECT_EQ(pow_var.pd_exit_msk.load(), 0u);
}

// The engine's next job decides the suspend: one due within 1 to 5 s skips it; one further away,
// or none, suspends the board (the simulated board wakes at once here).
TEST_F(pow_pd, suspend_skipped_only_for_a_job_due_within_5_s)
{
    static const struct { u32 sec, skipped; } cases[] = {{1, 1}, {5, 1}, {6, 0}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sec);
        pd = {};
        pd.phase = 3;
        pd.cnt = 1;
        pd.st_prev = POW_ST_OFF;
        pow_var.pd_exit_msk = pow_var.pd_exit_mod_ack_msk = 0;
        ena_put(PD_ENA_MSK_TOUCH_BIT | PD_ENA_MSK_WIFI_BIT | PD_ENA_MSK_PSC_BIT);
        mod_countdown_set(MOD_COUNTDOWN_PERIODIC, c.sec, MOD_NUM, 0);
        log.clear();
        passes(1);
        EXPECT_EQ(log.count("pow_pd_thread suspend skipped: engine job in " + std::to_string(c.sec) + " s"),
                  c.skipped ? 1 : 0) << log.all();
        EXPECT_EQ(log.count("pow_pd_thread resumed after"), c.skipped ? 0 : 1) << log.all();
        EXPECT_EQ(pow_var.pd_exit_mod_ack_msk.load(), c.skipped ? 0u : 1u);    // the catch-up sent
        EXPECT_EQ(pd.phase, 4u);
        EXPECT_EQ(pow_var.pd_exit_msk.load(), PD_EXIT_MSK_PSC);
    }
    pow_var.pd_exit_mod_ack_msk = 0;
}
