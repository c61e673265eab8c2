// MOD_PSC on the simulated co-processor: the module framework with real threads, the SPI
// interrupt thread and the countdowns; the other modules record the items they are given.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include "runtime/countdown.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/mod_psc.h"
#include "runtime/psc.h"
#include "runtime/timer.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"
#include "test_env.h"
#include "system/system.h"

namespace {
struct item_rec_t {
    u32 mod;
    std::vector<u8> frame;          // total, code, n, data
};
std::mutex item_mx;
std::vector<item_rec_t> items;

int item_handler(u32 eve, u32 from, void *par)
{
    u32 self = mod_get_self_id();
    if (self == MOD_SELF) return mod_self(eve, from, par);
    if (eve != MOD_EVE_PSC_IND_ITEM || !par) return 1;
    mod_psc_ind_t ind_copy;
    std::memcpy(&ind_copy, par, sizeof(ind_copy));
    const auto *ind = &ind_copy;
    std::lock_guard<std::mutex> g(item_mx);
    items.push_back({self, std::vector<u8>(ind->frame, ind->frame + 3 + ind->frame[2])});
    return 1;
}

mod_desc_t psc_tbl[MOD_NUM];
// The simulated port, counting its transfers: the link's reader clocks the port at every look.
// While held, a look (nothing to send) gets no byte: the co-processor is slow to send.
std::atomic<u32> spi_xfers{0};
std::atomic<bool> spi_hold{false};
int spi_open(void) { return drv_spi_sim_ops.open(); }
void spi_close(void) { drv_spi_sim_ops.close(); }
int spi_xfer(const u8 *tx, u8 *rx, u32 len)
{
    spi_xfers++;
    if (spi_hold && std::all_of(tx, tx + len, [](u8 b) { return b == 0; })) return 0;
    return drv_spi_sim_ops.xfer(tx, rx, len);
}
const drv_spi_ops_t spi_counting_ops = {spi_open, spi_close, spi_xfer};

class psc_link : public sim_env {
protected:
    std::atomic<bool> tick_run{false};
    std::atomic<bool> tick_pause{false};        // the test steps the timers itself
    std::atomic<bool> tick_paused{false};
    std::thread ticker;
    u32 countdown_ticks = 0;                    // MOD_COUNTDOWN's timer events handled
    void SetUp() override
    {
        sim_env::SetUp();
        for (u32 i = 0; i < MOD_NUM; i++) psc_tbl[i] = {mod_desc_tbl_def[i].name, item_handler, 240, MOD_PIPE_SIZE};
        psc_tbl[MOD_PSC].handler = mod_psc;
        psc_tbl[MOD_COUNTDOWN].handler = mod_countdown;
        mod_tbl_src_set(psc_tbl);
        {
            std::lock_guard<std::mutex> g(item_mx);
            items.clear();
        }
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_spi_install(&spi_counting_ops);
        sim_gpio_reset();
        sim_psc_reset();
        sim_psc_start();
        drv_hw_install(1);
        ASSERT_EQ(drv_spia_install(1), 1);
        ASSERT_EQ(mod_install(1), 1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
        tick_run = true;
        ticker = std::thread([this] {
            while (tick_run) {
                tick_paused = tick_pause.load();
                if (!tick_paused) drv_hw_timing_proc();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void TearDown() override
    {
        tick_run = false;
        ticker.join();
        mod_install(0);
        mod_tbl_src_set(nullptr);
        drv_spia_install(0);
        drv_hw_install(0);
        sim_psc_stop();
        sim_psc_reset();
        sim_env::TearDown();
    }
    static u32 countdown_timer_cnt(void)
    {
        mod_stat_t st = {};
        mod_stat_get(MOD_COUNTDOWN, &st);
        return st.timer_cnt;
    }
    // From here on the monotonic clock stands still and moves only by second_step: the countdown
    // slots run by the seconds the test gives them, however slow the machine.
    void clock_take(void)
    {
        tick_pause = true;
        ASSERT_TRUE(test_wait_until([this] { return tick_paused.load(); }));
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        sim_mono_fake_set(1, (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec);
        mod_countdown_sync_t sync = {};                 // 0 s: every earlier tick is handled
        ASSERT_EQ(mod_countdown_req_cfm(MOD_EVE_COUNTDOWN_SYNC, &sync), 1u);
        countdown_ticks = countdown_timer_cnt();
    }
    // One second: the countdown's timer fires once and its handler has run.
    void second_step(void)
    {
        sim_mono_fake_add(1000000000ull);
        drv_hw_timing_proc();
        countdown_ticks++;
        ASSERT_TRUE(test_wait_until([this] { return countdown_timer_cnt() == countdown_ticks; }));
    }
    static std::vector<item_rec_t> wait_items(size_t n)
    {
        test_wait_until([n] {
            std::lock_guard<std::mutex> g(item_mx);
            return items.size() >= n;
        });
        std::lock_guard<std::mutex> g(item_mx);
        return items;
    }
    static int req(u8 code, const std::vector<u8> &data, std::vector<u8> *out, u8 out_max = 224)
    {
        u8 buf[256] = {};
        if (!data.empty()) std::memcpy(buf, data.data(), data.size());
        u8 len = 0xEE;
        int r = mod_psc_pdu_req_cfm(code, buf, static_cast<u32>(data.size()), buf, out_max, &len);
        if (out) *out = r ? std::vector<u8>(buf, buf + len) : std::vector<u8>{};
        return r;
    }
    static bool has_line(const std::string &prefix)
    {
        for (const auto &l : sim_psc_log_get())
            if (l.find(prefix) != std::string::npos) return true;
        return false;
    }
};

TEST_F(psc_link, request_and_confirmation)
{
    std::vector<u8> out;
    ASSERT_EQ(req(PSC_PDU_VER_RD, {}, &out), 1);
    EXPECT_EQ(std::string(out.begin(), out.end()), "1.00.00");
    sim_psc_answer_set(28, {0x14, 0x02});
    ASSERT_EQ(req(PSC_PDU_CFG_HW_RD, {}, &out), 1);
    EXPECT_EQ(out, (std::vector<u8>{0x14, 0x02}));
    ASSERT_EQ(req(25, {1, 3, 232}, &out), 1);           // no table entry: status byte 1
    EXPECT_EQ(out, (std::vector<u8>{1}));
    EXPECT_TRUE(has_line(" req 25 0103E8"));
    // Without an answer buffer only the codes are compared.
    EXPECT_EQ(mod_psc_pdu_req_cfm(PSC_PDU_POW_ST_RD, nullptr, 0, nullptr, 0, nullptr), 1);
}

TEST_F(psc_link, sizes_codes_and_answer_room)
{
    std::vector<u8> out;
    EXPECT_EQ(req(35, std::vector<u8>(216, 0x5A), &out), 1);
    EXPECT_EQ(sim_psc_req_cnt_get(35), 1u);
    EXPECT_EQ(req(35, std::vector<u8>(217, 0x5A), &out), 0);        // refused by MOD_PSC
    EXPECT_EQ(log.count("[PSC ] PDU TX size failure"), 1);
    EXPECT_EQ(req(35, std::vector<u8>(223, 0x5A), &out), 0);        // refused by the call itself
    EXPECT_EQ(sim_psc_req_cnt_get(35), 1u);

    sim_psc_answer_set(57, {1, 2, 3, 4, 5});
    EXPECT_EQ(req(57, {}, &out, 4), 0);                 // more data bytes than out_max
    EXPECT_EQ(req(57, {}, &out, 5), 1);

    sim_psc_fault_set(57, SIM_PSC_FAULT_BADCODE, 0);
    u8 buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    u8 len = 7;
    EXPECT_EQ(mod_psc_pdu_req_cfm(57, nullptr, 0, buf, 8, &len), 0);
    EXPECT_EQ(len, 7);                                  // out untouched
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(mod_psc_pdu_req_cfm(57, nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST_F(psc_link, items_reach_their_modules_in_order)
{
    const u8 frame[] = {2, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0x40, 1, 0, 0};
    ASSERT_EQ(sim_psc_item_put(34, frame, 16), 1);
    auto got = wait_items(2);
    ASSERT_EQ(got.size(), 2u);
    if (got[0].mod != MOD_RF) std::swap(got[0], got[1]);   // two threads: either may record first
    EXPECT_EQ(got[0].mod, MOD_RF);
    EXPECT_EQ(got[1].mod, MOD_PNP);
    EXPECT_EQ(got[1].frame, got[0].frame);
    EXPECT_EQ(got[0].frame[0], 18);
    EXPECT_EQ(got[0].frame[1], 34);
    EXPECT_EQ(std::vector<u8>(got[0].frame.begin() + 3, got[0].frame.end()), std::vector<u8>(frame, frame + 16));
    EXPECT_EQ(sim_psc_item_cnt_get(), 0u);
    EXPECT_TRUE(has_line(" item 34 02123456780000000000000040010000"));

    // Two items pending together come in one read, in their order (one module, one thread).
    {
        std::lock_guard<std::mutex> g(item_mx);
        items.clear();
    }
    sim_psc_cfg_t cfg = sim_psc_cfg_get();                     // the line rises once both are queued
    cfg.item_delay_ms = 1;
    sim_psc_cfg_set(cfg);
    sim_psc_hold_set(1);
    const u8 w1[] = {1, 1}, w2[] = {2, 0, 7};
    ASSERT_EQ(sim_psc_item_put(48, w1, 2), 1);
    ASSERT_EQ(sim_psc_item_put(52, w2, 3), 1);
    sim_psc_hold_set(0);
    got = wait_items(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].mod, MOD_WIRE);
    EXPECT_EQ(got[0].frame, (std::vector<u8>{4, 48, 2, 1, 1}));
    EXPECT_EQ(got[1].mod, MOD_WIRE);
    EXPECT_EQ(got[1].frame, (std::vector<u8>{5, 52, 3, 2, 0, 7}));
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_IND_RD), 2u);     // one read for the pair
}

// The caller waits exactly its time-out in countdown seconds: not one second less, not more.
TEST_F(psc_link, no_answer_times_out_after_2_s_for_the_identity_and_20_s_for_others)
{
    clock_take();
    static const struct { u8 code; u32 sec; } cases[] = {
        {PSC_PDU_MAC_RD, 2},
        {PSC_PDU_VER_RD, 20},
        {PSC_PDU_MAC_RD, 2},                            // after a long one, the short one again
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        sim_psc_fault_set(c.code, SIM_PSC_FAULT_SILENT, 0);
        std::atomic<int> r{-1};
        std::thread t([&] { r = req(c.code, {}, nullptr); });
        ASSERT_TRUE(test_wait_until([] { return mod_countdown_get(MOD_COUNTDOWN_PSC) != 0; }));
        u32 sec = 0;
        while (mod_countdown_get(MOD_COUNTDOWN_PSC) != 0 && sec < 30) {
            EXPECT_EQ(r.load(), -1);                    // still waiting
            second_step();
            sec++;
        }
        t.join();
        EXPECT_EQ(sec, c.sec);
        EXPECT_EQ(r.load(), 0);
        EXPECT_EQ(log.count("[PSC ] RX tout failure"), ++n);
        sim_psc_fault_set(c.code, SIM_PSC_FAULT_NONE, 0);
    }
    // The link is usable again.
    std::vector<u8> out;
    EXPECT_EQ(req(PSC_PDU_MAC_RD, {}, &out), 1);
    EXPECT_EQ(out.size(), 13u);
}

TEST_F(psc_link, malformed_answers_survived_and_logged)
{
    std::vector<u8> out;
    sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_JUNK, 0);
    EXPECT_EQ(req(PSC_PDU_VER_RD, {}, &out), 1);        // junk before the start is skipped
    EXPECT_EQ(std::string(out.begin(), out.end()), "1.00.00");

    sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_BADLEN, 0);
    EXPECT_EQ(req(PSC_PDU_VER_RD, {}, &out), 0);
    EXPECT_EQ(log.count("[PSC ] RX data failure"), 1);

    sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_TRUNCATE, 0);
    EXPECT_EQ(req(PSC_PDU_VER_RD, {}, &out), 0);        // 5 s without a byte
    EXPECT_EQ(log.count("[PSC ] RX data failure"), 2);

    sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_NONE, 0);
    EXPECT_EQ(req(PSC_PDU_VER_RD, {}, &out), 1);
}

// An answer cut short: the reader gives up 5 s after the last byte it took (on the test's clock),
// also when the answer's first bytes came late.
TEST_F(psc_link, answer_cut_short_given_up_after_5_s_without_a_byte)
{
    clock_take();
    sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_TRUNCATE, 0);
    // n more looks of the reader at the port (and so at the clock)
    auto looks = [](u32 n) {
        const u32 from = spi_xfers.load();
        return test_wait_until([&] { return spi_xfers.load() >= from + n; });
    };
    for (const u64 late_ns : {0ull, 4000000000ull}) {
        SCOPED_TRACE("first byte after " + std::to_string(late_ns / 1000000) + " ms");
        log.clear();
        spi_hold = late_ns != 0;
        std::atomic<int> r{-1};
        std::thread t([&] { r = req(PSC_PDU_VER_RD, {}, nullptr); });
        if (late_ns) {
            EXPECT_TRUE(looks(20));                     // the reader waits for the first byte
            sim_mono_fake_add(late_ns);
            EXPECT_TRUE(looks(3));
            spi_hold = false;
        }
        EXPECT_TRUE(looks(20));                         // the cut answer taken, the reader waits for more
        sim_mono_fake_add(4900000000ull);
        EXPECT_TRUE(looks(3));
        EXPECT_EQ(r.load(), -1);                        // 4.9 s after the last byte: still waiting
        sim_mono_fake_add(100000000ull);
        EXPECT_TRUE(test_wait_until([&] { return r.load() != -1; }));
        if (r.load() == -1) sim_mono_fake_add(60000000000ull);   // let a failing reader end
        t.join();
        EXPECT_EQ(r.load(), 0);
        EXPECT_EQ(log.count("[PSC ] RX data failure"), 1);
    }
    spi_hold = false;
    sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_NONE, 0);
}

TEST_F(psc_link, stale_edges_ignored)
{
    // The stale edge comes with the request, the answer only once the panel has refused the edge
    // (held back by the simulator): otherwise a slow link thread would see the line high already.
    sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_GLITCH, 0);
    sim_psc_hold_set(1);
    std::atomic<int> r{-1};
    std::thread t([&] { r = req(PSC_PDU_VER_RD, {}, nullptr); });
    EXPECT_TRUE(test_wait_until([&] { return log.count("[PSC ] Confirmation input level failure") == 1; }));
    sim_psc_hold_set(0);
    t.join();
    EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(log.count("[PSC ] Confirmation input level failure"), 1);

    // Idle: the first edge with the line low only sets the warning, the second reads.
    sim_gpio_irq_glitch(DRV_HW_IRQ_PSC);
    mod_psc_pdu_res_t res = {};
    EXPECT_TRUE(test_wait_until([&] {
        res = {};
        mod_psc_pdu_req_t q = {};
        q.res_handle = reinterpret_cast<uintptr_t>(&res);
        if (mod_send(MOD_PSC, MOD_EVE_PSC_IND_ST_REQ, &q) != 1) return true;
        while (!__atomic_load_n(&res.done, __ATOMIC_ACQUIRE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return res.frame[2] != 0;
    }));
    EXPECT_EQ(res.frame[1], 1);
    EXPECT_EQ(res.frame[2], 1);                         // the warning flag
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_IND_RD), 0u);
    sim_gpio_irq_glitch(DRV_HW_IRQ_PSC);
    EXPECT_TRUE(test_wait_until([] { return sim_psc_req_cnt_get(PSC_PDU_IND_RD) != 0; }));
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_IND_RD), 1u);
}

TEST_F(psc_link, failed_indication_read_keeps_the_items)
{
    sim_psc_fault_set(PSC_PDU_IND_RD, SIM_PSC_FAULT_BADLEN, 0);
    const u8 in[] = {1, 0, 1};
    ASSERT_EQ(sim_psc_item_put(21, in, 3), 1);
    test_wait_until([] { return sim_psc_req_cnt_get(PSC_PDU_IND_RD) >= PSC_IND_TRY_MAX; });
    EXPECT_GE(sim_psc_req_cnt_get(PSC_PDU_IND_RD), PSC_IND_TRY_MAX);   // tried again
    EXPECT_EQ(sim_psc_item_cnt_get(), 1u);
    sim_psc_fault_set(PSC_PDU_IND_RD, SIM_PSC_FAULT_NONE, 0);
    auto got = wait_items(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mod, MOD_IN);
    EXPECT_EQ(got[0].frame, (std::vector<u8>{5, 21, 3, 1, 0, 1}));
}

// A co-processor whose answers to the indication read cannot be read raises its line again at
// once: the link tries PSC_IND_TRY_MAX times, then once per PSC_IND_RETRY_SEC whatever the
// edges, logs the failing link once and a minute later again, and its recovery.
TEST_F(psc_link, failing_indication_reads_bounded_and_logged)
{
    clock_take();
    sim_psc_fault_set(PSC_PDU_IND_RD, SIM_PSC_FAULT_BADLEN, 0);
    const u8 in[] = {1, 0, 1};
    ASSERT_EQ(sim_psc_item_put(21, in, 3), 1);
    // The wait before the next read is armed once the read failed: slot 3 holds its seconds.
    auto read_failed = [](u32 n) {
        return test_wait_until([n] {
            return sim_psc_req_cnt_get(PSC_PDU_IND_RD) == n && mod_countdown_get(MOD_COUNTDOWN_PSC) == PSC_IND_RETRY_SEC;
        });
    };
    ASSERT_TRUE(read_failed(PSC_IND_TRY_MAX));
    EXPECT_EQ(log.count("[PSC ] link failing: malformed answer, 3 exchanges in a row"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // edges keep coming: no read
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_IND_RD), PSC_IND_TRY_MAX);
    u32 reads = PSC_IND_TRY_MAX;
    for (u32 sec = 1; sec <= 60; sec++) {
        second_step();
        if (sec % PSC_IND_RETRY_SEC == 0) {
            ASSERT_TRUE(read_failed(++reads)) << sec;
        }
    }
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_IND_RD), PSC_IND_TRY_MAX + 60 / PSC_IND_RETRY_SEC);
    EXPECT_EQ(log.count("[PSC ] link failing"), 1);
    EXPECT_EQ(log.count("[PSC ] link still failing: malformed answer, 33 exchanges in a row"), 1);
    EXPECT_EQ(sim_psc_item_cnt_get(), 1u);
    // Requests still pass while the reads wait.
    std::vector<u8> out;
    EXPECT_EQ(req(PSC_PDU_VER_RD, {}, &out), 1);
    sim_psc_fault_set(PSC_PDU_IND_RD, SIM_PSC_FAULT_NONE, 0);
    for (u32 sec = 0; sec < PSC_IND_RETRY_SEC; sec++) second_step();
    auto got = wait_items(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, (std::vector<u8>{5, 21, 3, 1, 0, 1}));
    EXPECT_EQ(log.count("[PSC ] link recovered after 33 failed exchanges"), 1);
}

TEST_F(psc_link, failing_requests_logged_once_with_their_reason)
{
    static const struct { sim_psc_fault_t fault; const char *line; } cases[] = {
        {SIM_PSC_FAULT_BADCODE, "[PSC ] link failing: answer of another code, 3 exchanges in a row"},
        {SIM_PSC_FAULT_BADLEN, "[PSC ] link failing: malformed answer, 3 exchanges in a row"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        sim_psc_fault_set(PSC_PDU_VER_RD, c.fault, 0);
        for (int i = 0; i < 4; i++) EXPECT_EQ(req(PSC_PDU_VER_RD, {}, nullptr), 0);
        EXPECT_EQ(log.count(c.line), 1);
        EXPECT_EQ(log.count("[PSC ] link"), 1);         // once, not at every failure
        sim_psc_fault_set(PSC_PDU_VER_RD, SIM_PSC_FAULT_NONE, 0);
        EXPECT_EQ(req(PSC_PDU_VER_RD, {}, nullptr), 1);
        EXPECT_EQ(req(PSC_PDU_VER_RD, {}, nullptr), 1);
        EXPECT_EQ(log.count("[PSC ] link recovered after 4 failed exchanges"), 1);
    }
}

TEST_F(psc_link, lock_variant_holds_the_link)
{
    u8 buf[224] = {1};
    u8 len = 0;
    ASSERT_EQ(mod_psc_pdu_req_cfm_lock(PSC_PDU_SOM_PD_ENA, buf, 1, buf, 224, &len, 1), 1);
    EXPECT_EQ(len, 4);
    std::atomic<int> other{-1};
    std::thread t([&] { other = req(PSC_PDU_VER_RD, {}, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(other.load(), -1);                        // waits for the link
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_VER_RD), 0u);
    buf[0] = 0;
    ASSERT_EQ(mod_psc_pdu_req_cfm_lock(PSC_PDU_SOM_PD_ENA, buf, 1, buf, 224, &len, 0), 1);
    t.join();
    EXPECT_EQ(other.load(), 1);
}

TEST_F(psc_link, modem_reset_through_the_co_processor)
{
    sys.gsm_hw_type = 2;
    drv_hw_gsm_res_on(1);
    EXPECT_TRUE(has_line(" req 23 0801000000000000000000000000"));
    sys.gsm_hw_type = 1;
    drv_hw_gsm_res_on(1);                               // a board line instead
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_OUT_SET), 1u);
}
}   // namespace

namespace {
TEST_F(psc_link, request_meeting_a_raised_line_goes_after_the_indication_read)
{
    drv_spia_ena(0);                                    // the edge stays pending in the line model
    const u8 in[] = {1};
    ASSERT_EQ(sim_psc_item_put(21, in, 1), 1);
    std::atomic<int> r{-1};
    std::thread t([&] { r = req(PSC_PDU_VER_RD, {}, nullptr); });
    test_wait_until([] { return sim_psc_req_cnt_get(PSC_PDU_IND_RD) != 0; });
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_IND_RD), 1u);
    EXPECT_EQ(sim_psc_req_cnt_get(PSC_PDU_VER_RD), 0u);  // waits behind the read
    drv_spia_ena(1);
    t.join();
    EXPECT_EQ(r.load(), 1);
    auto got = wait_items(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mod, MOD_IN);
    auto lines = sim_psc_log_get();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" req 1"), std::string::npos);
    EXPECT_NE(lines[1].find(" item 21 01"), std::string::npos);
    EXPECT_NE(lines[2].find(" req 2"), std::string::npos);
}
}   // namespace
