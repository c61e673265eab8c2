// Software timers, tic stamps and the countdown slots, with a fake monotonic clock and a fake
// message sink: no threads, no sleeps.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <thread>
#include "runtime/countdown.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "test_env.h"

namespace {
struct sent_t {
    u32 dest, from, eve, w0, w1;
};
std::vector<sent_t> sent;
bool queue_full;                    // the sink refuses every message, as a full queue does
int sink(u32 dest, u32 from, u32 eve, const void *par, u32 len)
{
    if (queue_full) return 0;
    u32 w[2] = {0, 0};
    if (par) memcpy(w, par, len < 8 ? len : 8);
    sent.push_back({dest, from, eve, w[0], w[1]});
    return 1;
}

class timers : public sim_env {
protected:
    void SetUp() override
    {
        sim_env::SetUp();
        sim_mono_fake_set(1, 1000ull * 1000000000ull);
        sent.clear();
        queue_full = false;
        mod_send_hook_set(sink);
        drv_hw_timing_clear();
    }
    void TearDown() override
    {
        mod_send_hook_set(nullptr);
        sim_env::TearDown();
    }
    // n main-loop steps of 100 ms each; returns the ticks of timer idx.
    int steps(u32 n, u32 idx)
    {
        int c = 0;
        for (u32 i = 0; i < n; i++) {
            sim_mono_fake_add(100000000ull);
            size_t before = sent.size();
            drv_hw_timing_proc();
            for (size_t k = before; k < sent.size(); k++) c += sent[k].w0 == idx;
        }
        return c;
    }
};
}

TEST_F(timers, periods_one_shots_and_limits)
{
    static const struct { const char *name; u32 ms, repeat, steps; int ticks; } cases[] = {
        {"50 ms fires at every step", 50, 1, 10, 10},
        {"1000 ms periodic", 1000, 1, 35, 3},
        {"250 ms is 2 tics", 250, 1, 10, 5},
        {"one-shot fires once", 300, 0, 20, 1},
        {"499999 ms accepted", 499999, 1, 10, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_hw_timing_install(1, 5, MOD_DEVCMD, MOD_DEVCMD, 1), 1);
        ASSERT_EQ(svc_hw_timing_start(5, c.ms, c.repeat), 1);
        EXPECT_EQ(steps(c.steps, 5), c.ticks);
    }
    EXPECT_EQ(sent.back().dest, (u32)MOD_DEVCMD);
    EXPECT_EQ(sent.back().w1, 1u);                          // the bound param travels with each tick
    svc_hw_timing_start(5, 0, 1);                           // 0 ms stops it
    EXPECT_EQ(steps(20, 5), 0);
    svc_hw_timing_start(5, 200, 0);                         // a one-shot stays bound: re-armed
    EXPECT_EQ(steps(5, 5), 1);
    svc_hw_timing_start(5, 100, 1);
    EXPECT_EQ(drv_hw_timing_start(5, 500000, 1), 0);        // refused, timer left as it was
    EXPECT_EQ(log.count("[TIM ] drv_hw_timing_start: ms param invalid failure"), 1);
    EXPECT_EQ(steps(3, 5), 3);
    EXPECT_EQ(drv_hw_timing_start(32, 100, 1), 0);
    EXPECT_EQ(drv_hw_timing_install(1, 32, 0, 0, 0), 0);
}

TEST_F(timers, suspend_restarts_every_period_at_wake_up)
{
    svc_hw_timing_install(1, 1, MOD_CEN, MOD_CEN, 1);
    svc_hw_timing_start(1, 1000, 1);
    steps(5, 1);
    drv_hw_timing_restart(0);
    sim_mono_fake_add(3600ull * 1000000000ull);             // an hour asleep
    drv_hw_timing_restart(1);
    EXPECT_EQ(steps(9, 1), 0);                              // a full period after wake-up
    EXPECT_EQ(steps(1, 1), 1);
}

// While another thread's suspend holds the timers, the main loop's step returns at once instead
// of waiting on their mutex (it must keep seeing the exit flags) and fires nothing.
TEST_F(timers, step_passes_by_while_a_suspend_holds_the_timers)
{
    svc_hw_timing_install(1, 1, MOD_CEN, MOD_CEN, 1);
    svc_hw_timing_start(1, 100, 1);
    std::atomic<int> held{0}, release{0};
    std::thread suspend([&] {
        drv_hw_timing_restart(0);
        held = 1;
        while (!release) std::this_thread::yield();
        drv_hw_timing_restart(1);
    });
    while (!held) std::this_thread::yield();
    sim_mono_fake_add(1000000000ull);
    EXPECT_EQ(drv_hw_timing_proc(), 1);                     // would block here
    EXPECT_TRUE(sent.empty());
    release = 1;
    suspend.join();
    EXPECT_EQ(steps(1, 1), 1);
}

// A periodic timer whose step comes late ticks once, and the periods beyond the first are the lag
// its owner takes (and so does a tick the full queue refused); the next period keeps its phase.
TEST_F(timers, late_ticks_count_their_lag)
{
    svc_hw_timing_install(1, 4, MOD_CEN, MOD_CEN, 1);
    svc_hw_timing_start(4, 1000, 1);
    // next: the steps of 100 ms to the tick after (a step late by less than a period counts from itself)
    static const struct { const char *name; u64 late_ms; u32 lag, next; } cases[] = {
        {"on time", 1000, 0, 10},
        {"just short of two periods", 1900, 0, 10},
        {"two periods", 2000, 1, 10},
        {"three and a half periods: the half kept", 3500, 2, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_hw_timing_start(4, 1000, 1);
        sent.clear();
        sim_mono_fake_add(c.late_ms * 1000000ull);
        drv_hw_timing_proc();
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(svc_hw_timing_lag_take(4), c.lag);
        EXPECT_EQ(svc_hw_timing_lag_take(4), 0u);               // taken once
        EXPECT_EQ(steps(c.next - 1, 4), 0);
        EXPECT_EQ(steps(1, 4), 1);
        EXPECT_EQ(svc_hw_timing_lag_take(4), 0u);
    }
    // a tick the queue refused is counted too; a one-shot counts nothing
    queue_full = true;
    EXPECT_EQ(steps(10, 4), 0);
    queue_full = false;
    EXPECT_EQ(svc_hw_timing_lag_take(4), 1u);
    svc_hw_timing_start(4, 1000, 0);
    sim_mono_fake_add(5000000000ull);
    drv_hw_timing_proc();
    EXPECT_EQ(svc_hw_timing_lag_take(4), 0u);
    EXPECT_EQ(svc_hw_timing_lag_take(DRV_HW_TIMER_NUM), 0u);
}

TEST_F(timers, tic_stamps_keep_their_phase)
{
    svc_tic_install(1);
    svc_tic_set(7);
    sim_mono_fake_add(35 * 100000000ull);                   // 35 tics later
    EXPECT_EQ(svc_tic_tst_set(7, 10), 1);
    EXPECT_EQ(svc_tic_tst_set(7, 10), 1);
    EXPECT_EQ(svc_tic_tst_set(7, 10), 1);
    EXPECT_EQ(svc_tic_tst_set(7, 10), 0);                   // 5 tics left over
    EXPECT_EQ(svc_tic_tst(7, 5), 1);
    EXPECT_EQ(svc_tic_tst(7, 6), 0);
}

TEST_F(timers, countdown_slots_expire_and_catch_up)
{
    mod_countdown(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    EXPECT_EQ(mod_countdown_set(20, 5, MOD_GSM, 0), 0);
    EXPECT_EQ(mod_countdown_get(20), 0u);
    mod_countdown_set(3, 1, MOD_PSC, 9);                    // expires at the next tick
    mod_countdown_set(9, 30, MOD_CEN, 1);
    mod_countdown_set(16, 200, MOD_SCENE, 2);
    mod_countdown_set(2, 2, 0, 0);                          // module 0: runs down silently
    mod_countdown_set(7, 5, MOD_LOGIN, 3);
    mod_countdown_set(7, 50, MOD_TERM, 4);                  // re-armed: the old expiry never comes
    mod_timer_par_t tick = {SVC_HW_TIMER_COUNTDOWN, 1};
    mod_countdown(MOD_EVE_SYSTEM_TIMER, MOD_COUNTDOWN, &tick);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dest, (u32)MOD_PSC);
    EXPECT_EQ(sent[0].eve, (u32)MOD_EVE_COUNTDOWN_EXPIRED);
    EXPECT_EQ(sent[0].w0, 3u);
    EXPECT_EQ(sent[0].w1, 9u);
    mod_reply_t reply = {0, 0};
    // the catch-up as the power module sends it: {u32, u32, u32 seconds, reply}
    alignas(8) u32 sync[6] = {0, 0, 100, 0};
    u64 reply_ref = (u64)(uintptr_t)&reply;
    memcpy(&sync[4], &reply_ref, sizeof(reply_ref));
    mod_countdown(MOD_EVE_COUNTDOWN_SYNC, MOD_POW, sync);
    EXPECT_EQ(reply.done, 1u);
    EXPECT_EQ(reply.result, 1u);
    std::vector<u32> dests;
    for (const auto &s : sent) dests.push_back(s.dest);
    EXPECT_EQ(dests, (std::vector<u32>{MOD_PSC, MOD_CEN, MOD_TERM}));   // each once, in slot order
    EXPECT_EQ(mod_countdown_get(9), 0u);
    EXPECT_EQ(mod_countdown_get(16), 200u - 1 - 100);
    EXPECT_EQ(mod_countdown_get(2), 0u);
}

// The main loop's pause ends where the next timer falls due: a step just before finds nothing, the
// step at the pause's end fires it. 100 ms while a timer fires at every step or a suspend holds
// them; max_ms with nothing running.
TEST_F(timers, main_loop_pause_ends_where_the_next_timer_falls_due)
{
    EXPECT_EQ(drv_hw_timing_next_ms(5000), 5000u);
    sim_mono_fake_add(50000000ull);                         // 50 ms into a tic
    static const struct { const char *name; u32 idx, ms, repeat; } cases[] = {
        {"1000 ms periodic", 1, 1000, 1},
        {"300 ms one-shot", 5, 300, 0},
        {"250 ms is 2 tics", 7, 250, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drv_hw_timing_clear();
        ASSERT_EQ(svc_hw_timing_install(1, c.idx, MOD_CEN, MOD_CEN, 1), 1);
        ASSERT_EQ(svc_hw_timing_start(c.idx, c.ms, c.repeat), 1);
        for (int round = 0; round < (c.repeat ? 3 : 1); round++) {
            const u32 ms = drv_hw_timing_next_ms(60000);
            ASSERT_GE(ms, 2u);
            ASSERT_LE(ms, c.ms + 1);
            sim_mono_fake_add((ms - 2) * 1000000ull);
            const size_t before = sent.size();
            drv_hw_timing_proc();
            EXPECT_EQ(sent.size(), before);                 // one millisecond short: nothing due
            sim_mono_fake_add(2000000ull);
            EXPECT_EQ(drv_hw_timing_next_ms(60000), 0u);
            drv_hw_timing_proc();
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back().w0, c.idx);
        }
    }
    svc_hw_timing_install(1, 12, MOD_REMOTE, MOD_REMOTE, 0);
    svc_hw_timing_start(12, 50, 1);                         // fires at every step
    EXPECT_EQ(drv_hw_timing_next_ms(60000), 100u);
    svc_hw_timing_start(12, 0, 1);
    EXPECT_GT(drv_hw_timing_next_ms(60000), 100u);          // the 250 ms timer's pause again
    drv_hw_timing_restart(0);
    EXPECT_EQ(drv_hw_timing_next_ms(60000), 100u);          // a suspend holds them
    drv_hw_timing_restart(1);
}

// A pause of the main loop is measured again when a timer is started (its first period counts from
// its start), and ends at the exit's wake-up, however long it was to last.
TEST_F(timers, main_loop_pause_ends_at_a_timer_start_and_at_the_exit)
{
    for (int exit_flg = 0; exit_flg < 2; exit_flg++) {
        SCOPED_TRACE(exit_flg ? "the exit" : "a timer start");
        std::atomic<int> done{0}, tid{0};
        std::thread loop([&] {
            tid = static_cast<int>(gettid());
            drv_hw_timing_wait(120000);                     // nothing runs: two minutes
            done = 1;
        });
        // the wake-up comes once the pause has begun (the thread sleeps)
        const auto asleep = [&] {
            if (!tid) return false;
            std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
            std::string st;
            std::getline(f, st);
            const size_t at = st.rfind(')');
            return at != std::string::npos && at + 2 < st.size() && st[at + 2] == 'S';
        };
        const auto in_pause = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!asleep() && std::chrono::steady_clock::now() < in_pause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (exit_flg) {
            sys_flg_set(sys.stay_alive_flg, 1);
            sys_exit_wake();
        } else {
            ASSERT_EQ(svc_hw_timing_install(1, 5, MOD_DEVCMD, MOD_DEVCMD, 1), 1);
            ASSERT_EQ(svc_hw_timing_start(5, 200, 0), 1);     // due long before the two minutes
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(done.load(), 1);
        loop.join();
        drv_hw_timing_clear();
    }
    EXPECT_EQ(sys_exit_wait_ms(60000), 1u);                 // the exit's wake-up stays until a new start
    sys_ini();
    EXPECT_EQ(sys_exit_wait_ms(1), 0u);
}
