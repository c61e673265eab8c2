// The Contact ID call procedure over the real co-processor link (MOD_PSC, MOD_IND) against the
// simulated co-processor's Contact ID sender: one call per receiver, kiss-offs, refusals.
#include <chrono>
#include <thread>
#include "runtime/board.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/timer.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/mod_psc.h"
#include "runtime/countdown.h"
#include "sim/sim_cid.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"
#include "vig_env.h"
#include "system/system.h"

namespace {
// Runs the Contact ID procedure app_vig_adem_proc against real module handlers and simulated
// hardware. SetUp installs the simulated GPIO, SPI and co-processor first, then the drivers, then
// the modules, and last starts a thread that keeps calling drv_hw_timing_proc; TearDown undoes
// this, stopping the thread first. A test queues three reports with three(), calls the procedure
// once with 1 to start it, then with 0 as a step until it returns 1. The outcome is read from res,
// from rec and from the rows left in the queue, while sim_cid_msgs shows what the co-processor was
// given.
mod_desc_t tbl[MOD_NUM];
int stub(u32 eve, u32 from, void *par)
{
    if (mod_get_self_id() == MOD_SELF) return mod_self(eve, from, par);
    return 1;
}

class vig_cid_link_t : public vig_env {
protected:
    std::atomic<bool> tick_run{false};
    std::thread ticker;
    void SetUp() override
    {
        vig_env::SetUp();
        // Each entry keeps its default name and gets the stub; the three real handlers are written
        // over it afterwards, so this loop has to come first.
        for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, stub, 240, MOD_PIPE_SIZE};
        tbl[MOD_PSC].handler = mod_psc;
        tbl[MOD_COUNTDOWN].handler = mod_countdown;
        tbl[MOD_IND].handler = mod_ind;
        mod_tbl_src_set(tbl);
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_spi_install(&drv_spi_sim_ops);
        sim_gpio_reset();
        sim_psc_reset();
        sim_psc_start();
        sim_cid_reset();
        drv_hw_install(1);
        ASSERT_EQ(drv_spia_install(1), 1);
        sys.prog_flags = PROG_FLG_FACT_TEST;
        ASSERT_EQ(mod_install(1), 1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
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
        tick_run = false;
        // The join makes sure no drv_hw_timing_proc call is still running when the modules and
        // drivers go. An ASSERT that fails in SetUp still leads here, perhaps before the thread
        // exists, hence the joinable test.
        if (ticker.joinable()) ticker.join();
        mod_install(0);
        mod_tbl_src_set(nullptr);
        drv_spia_install(0);
        drv_hw_install(0);
        sim_psc_stop();
        sim_psc_reset();
        vig_env::TearDown();
    }
    std::vector<app_db_exe_vig_rec_t> three(void)
    {
        bearers(1, 0, 3);
        channel_tel("1234", "0123", "");
        app_db_dev_rec_t d{};
        strcpy(d.subcategory_str, "ALA010");
        for (u32 i = 0; i < 3; i++) {
            d.id = 15 + i;
            app_vig_def_send(VIG_ALARM, &d, 1, 0, 0, nullptr);
        }
        store_test::clock_ts = NOW + 1;
        return rows();
    }
    // Steps the procedure (every 10 ms) until it ends, at most the deadline in real time.
    static u32 run(app_db_exe_vig_rec_t *rec, u8 *res, u32 deadline_ms = 10000)
    {
        // The deadline uses the steady clock because store_test::clock_ts moves only when a test
        // sets it. On a timeout the function returns 0.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (app_vig_adem_proc(0, rec, res)) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
};
}   // namespace

TEST_F(vig_cid_link_t, three_reports_in_one_call_then_kiss_offs)
{
    auto v = three();
    ASSERT_EQ(v.size(), 3u);
    const struct {
        const char *what;
        u32 refuse, acked, zero;
        u8 res;
        u32 left;
    } cases[] = {
        {"all kissed off", 0, 3, 0, 1, 0},
        {"partial kiss-off", 0, 1, 0, 2, 2},
        {"n = 0", 0, 0, 1, 2, 3},
        {"refused", 1, 0, 0, 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // three() adds a channel on each call. With the old one left in place each alarm would be
        // queued for both, and the count of three rows would no longer hold.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_vigilanza", nullptr), 1u);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        store_test::clock_ts = NOW;
        v = three();
        sim_cid_reset();
        sim_cid_refuse_set(c.refuse);
        app_db_exe_vig_rec_t rec = v[0];
        u8 res = 0;
        app_vig_adem_proc(1, &rec, &res);
        // This single step hands over all three reports and returns 0, as the results are still to
        // come; a refusal ends the call at the first message.
        u32 done = app_vig_adem_proc(0, &rec, &res);
        auto m = sim_cid_msgs();
        if (c.refuse) {
            EXPECT_EQ(done, 1u);
            ASSERT_EQ(m.size(), 1u);
        } else {
            EXPECT_EQ(done, 0u);
            ASSERT_EQ(m.size(), 3u);
            for (u32 i = 0; i < 3; i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(m[i].fault, "");
                EXPECT_EQ(m[i].first, i == 0);
                EXPECT_EQ(m[i].ord, v[i].ord);
                EXPECT_EQ(m[i].text, "1234 18 1130 01 0" + std::to_string(15 + i));
            }
            ASSERT_EQ(sim_cid_result_send(c.acked, c.zero), 1);
            ASSERT_EQ(run(&rec, &res), 1u);
        }
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(rows().size(), c.left);
        // rec must end on the first report not acknowledged: one kiss-off leaves 2 rows, so v[1];
        // none leaves 3, so v[0]. With 0 left the index would be 3, past the end of v.
        if (c.left) {
            EXPECT_EQ(rec.ord, v[3 - c.left].ord);
        }
    }
}

TEST_F(vig_cid_link_t, no_results_for_30_s_end_the_call_with_3)
{
    auto v = three();
    ASSERT_EQ(v.size(), 3u);
    app_db_exe_vig_rec_t rec = v[0];
    u8 res = 0;
    app_vig_adem_proc(1, &rec, &res);
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 0u);       // all three handed over
    EXPECT_EQ(sim_cid_msgs().size(), 3u);
    store_test::clock_ts = NOW + 1 + 30;                    // the panel clock, not real time
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 0u);
    // The handover was made at NOW + 1, so the check above is at exactly 30 s and still waits; the
    // call ends only once more than 30 s have passed.
    store_test::clock_ts = NOW + 1 + 31;
    EXPECT_EQ(app_vig_adem_proc(0, &rec, &res), 1u);
    EXPECT_EQ(res, 3);
    EXPECT_EQ(rows().size(), 3u);                           // nothing acknowledged, nothing deleted
}
