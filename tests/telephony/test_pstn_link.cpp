// MOD_PSTN's line steps over the real co-processor link (MOD_PSC, MOD_IND) against the simulated
// co-processor's landline: the line taken, the dial tone, the digits dialled between the pauses,
// the line released; a pulled line; the rings of an incoming call as MOD_PSTN reads them.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include "runtime/board.h"
#include "runtime/countdown.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/mod_psc.h"
#include "runtime/psc.h"
#include "runtime/timer.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"
#include "sim/sim_pstn.h"
#include "telephony/mod_pstn.h"
#include "vig_env.h"
#include "system/system.h"

namespace {
// Handed to mod_tbl_src_set in SetUp and withdrawn with nullptr in TearDown, so it lives at file
// scope rather than in the fixture.
mod_desc_t tbl[MOD_NUM];
// Guards rings: pstn_rec appends while the test body polls and compares.
std::mutex ring_mx;
std::vector<u32> rings;                     // ring counts MOD_PSTN was given

// Fills the slots that get no handler of their own: MOD_SELF is passed on to mod_self, any other
// module just answers 1.
int stub(u32 eve, u32 from, void *par)
{
    if (mod_get_self_id() == MOD_SELF) return mod_self(eve, from, par);
    return 1;
}
int pstn_rec(u32 eve, u32 /*from*/, void *par)
{
    if (eve == MOD_EVE_PSC_IND_ITEM && par) {
        const auto *ind = static_cast<const mod_psc_ind_t *>(par);
        // frame[2] is the count of data bytes, which start at frame[3]; with two of them, the ring
        // count is the second, frame[4].
        if (ind->frame[1] == PSTN_ITEM_RING && ind->frame[2] == 2) {
            std::lock_guard<std::mutex> g(ring_mx);
            rings.push_back(ind->frame[4]);
        }
    }
    return 1;
}

class pstn_link_t : public vig_env {
protected:
    std::atomic<bool> tick_run{false};
    std::thread ticker;
    void SetUp() override
    {
        vig_env::SetUp();
        // Each slot gets the stub first; the handlers set below must come after this loop or it
        // would overwrite them.
        for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, stub, 240, MOD_PIPE_SIZE};
        tbl[MOD_PSC].handler = mod_psc;
        tbl[MOD_COUNTDOWN].handler = mod_countdown;
        tbl[MOD_IND].handler = mod_ind;
        tbl[MOD_PSTN].handler = pstn_rec;
        mod_tbl_src_set(tbl);
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_spi_install(&drv_spi_sim_ops);
        sim_gpio_reset();
        sim_psc_reset();
        sim_pstn_reset();
        sim_psc_start();
        drv_hw_install(1);
        ASSERT_EQ(drv_spia_install(1), 1);
        sys.prog_flags = PROG_FLG_FACT_TEST;
        ASSERT_EQ(mod_install(1), 1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
        pstn_io_set(nullptr);
        // Set before the thread starts, otherwise its loop could read false and end at once.
        tick_run = true;
        ticker = std::thread([this] {
            while (tick_run) {
                drv_hw_timing_proc();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void TearDown() override
    {
        // The ticker is stopped and joined first, so drv_hw_timing_proc no longer runs while
        // modules and drivers are removed. joinable() covers a SetUp that an ASSERT ended before
        // the thread existed.
        tick_run = false;
        if (ticker.joinable()) ticker.join();
        mod_install(0);
        mod_tbl_src_set(nullptr);
        drv_spia_install(0);
        drv_hw_install(0);
        sim_psc_stop();
        sim_psc_reset();
        vig_env::TearDown();
    }
};
}   // namespace

TEST_F(pstn_link_t, number_dialled_on_the_simulated_line)
{
    sim_pstn_line_set(1);
    // The P splits the number: 12 and 3# are dialled separately, and the simulator records the
    // call as "12 3#".
    ASSERT_EQ(pstn_call_place(1, "12P3#", 0, 0), 1);
    EXPECT_EQ(sim_pstn_off_hook_get(), 1u);
    ASSERT_EQ(pstn_off_hook(0, 0), 1);
    EXPECT_EQ(sim_pstn_off_hook_get(), 0u);
    EXPECT_EQ(sim_pstn_calls(), (std::vector<std::string>{"12 3#"}));
    // the order the line saw
    std::string seen;
    // Drops each entry's first field, up to the first space; an entry without a space is kept
    // whole, since npos + 1 wraps to 0.
    for (const auto &l : sim_pstn_log()) seen += l.substr(l.find(' ') + 1) + ", ";
    // A substring match: the steps must be adjacent and in this order, but other entries may come
    // before or after.
    EXPECT_NE(seen.find("status 1, line-off 00, take, detect on, detect off, dialler on, dial 12, dial 3#, dialler off, "
                        "detect off, release, line-off 01"),
              std::string::npos) << seen;

    // a pulled line: nothing is taken
    sim_pstn_line_set(0);
    EXPECT_EQ(pstn_call_place(1, "55", 0, 0), 0);
    EXPECT_EQ(sim_pstn_off_hook_get(), 0u);
    // Still the one call from the first part.
    EXPECT_EQ(sim_pstn_calls().size(), 1u);
}

TEST_F(pstn_link_t, rings_reach_the_module_with_their_count)
{
    std::string out;
    ASSERT_EQ(sim_ctl_exec("pstn ring 3"), "ok\n");
    // Polls for up to 500 x 10 ms, about 5 s. The inner block frees the lock before each sleep, so
    // pstn_rec can append meanwhile.
    EXPECT_TRUE([&] {
        for (int i = 0; i < 500; i++) {
            {
                std::lock_guard<std::mutex> g(ring_mx);
                if (rings.size() >= 3) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }());
    std::lock_guard<std::mutex> g(ring_mx);
    EXPECT_EQ(rings, (std::vector<u32>{1, 2, 3}));
}
