// MOD_APP's recovery clock on real module threads and pipes: every second of the window is counted,
// also the ticks that fall due while MOD_APP is still busy with earlier work.
#include <atomic>
#include <chrono>
#include <thread>
#include "engine/cen_env.h"
#include "runtime/app.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/timer.h"
#include "system/system.h"

namespace {
constexpr u32 EVE_HOLD = 7;                 // the stand-in's own event: MOD_APP's thread waits in it
std::atomic<int> held{0}, hold{0}, started{0};
int app_handler(u32 eve, u32 from, void *par)
{
    if (eve == EVE_HOLD) {
        held = 1;
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held = 0;
        return 1;
    }
    if (eve == MOD_EVE_APP_INIT) return 1;  // no start sequence here
    const int r = mod_app(eve, from, par);
    if (eve == MOD_EVE_START) started = 1;
    return r;
}
int stub_handler(u32 eve, u32 from, void *par)
{
    return mod_get_self_id() == MOD_SELF ? mod_self(eve, from, par) : 1;
}
mod_desc_t tbl[MOD_NUM];
}   // namespace

class mod_app_fw : public cen_env {
protected:
    bool up = false;
    void SetUp() override
    {
        cen_env::SetUp();
        mod_send_hook_set(nullptr);             // real pipes
        sim_mono_fake_set(1, 1000ull * 1000000000ull);
        for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, stub_handler, 240, MOD_PIPE_SIZE};
        tbl[MOD_APP].handler = app_handler;
        mod_tbl_src_set(tbl);
        held = hold = started = 0;
        ASSERT_EQ(mod_install(1), 1);
        up = true;
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
        ASSERT_TRUE(test_wait_until([] { return started.load() == 1; }));
    }
    void TearDown() override
    {
        hold = 0;
        if (up) mod_install(0);
        mod_tbl_src_set(nullptr);
        // no recovery left running: the engine's busy test of later tests reads it
        mod_app(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        svc_hw_timing_start(SVC_HW_TIMER_APP_WIFI_RECOVER, 0, 0);
        cen_env::TearDown();
    }
    static u32 sec_left(void)
    {
        u32 sec = 0;
        return app_wifi_recover_tst(&sec) ? sec : 0;
    }
};

TEST_F(mod_app_fw, recovery_clock_counts_the_seconds_that_fall_due_while_mod_app_is_busy)
{
    app_wifi_recover_set(1);
    ASSERT_EQ(sec_left(), APP_WIFI_RECOVER_SEC);
    hold = 1;
    ASSERT_TRUE(mod_send(MOD_APP, EVE_HOLD, nullptr));
    ASSERT_TRUE(test_wait_until([] { return held.load() == 1; }));
    for (int i = 0; i < 3; i++) {               // three seconds, each with its timer step
        sim_mono_fake_add(1000000000ull);
        drv_hw_timing_proc();
    }
    hold = 0;
    EXPECT_TRUE(test_wait_until([] { return sec_left() == APP_WIFI_RECOVER_SEC - 3; })) << sec_left();
    sim_mono_fake_add(1000000000ull);
    drv_hw_timing_proc();
    EXPECT_TRUE(test_wait_until([] { return sec_left() == APP_WIFI_RECOVER_SEC - 4; })) << sec_left();
}
