// Co-processor link: one request/confirmation round trip through MOD_PSC, the SPI interrupt
// thread and the simulated co-processor (the caller polls its result every 10 ms, so that sets the
// floor); and the frame work alone (encode, transfers, decode) without threads.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include "runtime/countdown.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "sim/sim_gpio.h"
#include "sim/sim_platform.h"
#include "sim/sim_psc.h"
#include "system/system.h"

namespace {
// Times the link at two depths. The round trip builds a framework on a temporary root, with real
// handlers for MOD_PSC and MOD_COUNTDOWN and this idle one for the rest, above simulated GPIO and
// SPI drivers. The frame benchmark calls the builder, the simulator's transfer and the decoder
// directly from its own thread. Both share the simulator's state, so each resets it first and
// clears its log after every pass.
int idle_handler(u32 eve, u32 from, void *par)
{
    return mod_get_self_id() == MOD_SELF ? mod_self(eve, from, par) : 1;
}
void quiet(const char *, void *) {}

mod_desc_t bench_tbl[MOD_NUM];

void BM_psc_round_trip(benchmark::State &state)
{
    char tmpl[] = "/tmp/panel-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    plat_install(plat_sim_ops_get(root.c_str()));
    sys_ini();
    my_log_sink_set(quiet, nullptr);
    for (u32 i = 0; i < MOD_NUM; i++) bench_tbl[i] = {mod_desc_tbl_def[i].name, idle_handler, 240, MOD_PIPE_SIZE};
    bench_tbl[MOD_PSC].handler = mod_psc;
    bench_tbl[MOD_COUNTDOWN].handler = mod_countdown;
    mod_tbl_src_set(bench_tbl);
    drv_gpio_install(&drv_gpio_sim_ops);
    drv_spi_install(&drv_spi_sim_ops);
    sim_gpio_reset();
    sim_psc_reset();
    sim_psc_start();
    drv_hw_install(1);
    drv_spia_install(1);
    mod_install(1);
    for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    u8 buf[224];
    u8 len = 0;
    for (auto _ : state) {
        buf[0] = 1;
        // The request carries no data (length 0), and buf receives up to 224 bytes of answer.
        // SkipWithError does not leave the function, so the tear-down below still runs.
        if (!mod_psc_pdu_req_cfm(PSC_PDU_CFG_HW_RD, buf, 0, buf, 224, &len)) state.SkipWithError("no confirmation");
        sim_psc_log_clear();
    }
    // Modules go first, then the drivers they use, and the simulated co-processor last.
    mod_install(0);
    mod_tbl_src_set(nullptr);
    drv_spia_install(0);
    drv_hw_install(0);
    sim_psc_stop();
    my_log_sink_set(nullptr, nullptr);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_psc_round_trip)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_psc_frames_only(benchmark::State &state)
{
    sim_gpio_reset();
    sim_psc_reset();
    const u8 data[14] = {8, 1};
    u8 frame[PSC_REQ_DATA_MAX + 7], rx[255], zeros[255] = {};
    for (auto _ : state) {
        u32 n = psc_frame_req_build(frame, PSC_PDU_OUT_SET, data, sizeof(data));
        drv_spi_sim_ops.xfer(frame, rx, n);
        psc_rx_t r;
        psc_rx_init(&r);
        // The answer is clocked out with zeros in two transfers: its length is not known until the
        // decoder has taken the header, and only then can psc_rx_need tell how many bytes remain.
        drv_spi_sim_ops.xfer(zeros, rx, PSC_FRAME_HDR_LEN);
        for (u32 i = 0; i < PSC_FRAME_HDR_LEN; i++) psc_rx_put(&r, rx[i]);
        u32 need = psc_rx_need(&r);
        drv_spi_sim_ops.xfer(zeros, rx, need);
        for (u32 i = 0; i < need; i++) psc_rx_put(&r, rx[i]);
        if (r.st != PSC_RX_DONE) state.SkipWithError("answer not decoded");
        benchmark::DoNotOptimize(r.payload[0]);
        sim_psc_log_clear();
    }
}
BENCHMARK(BM_psc_frames_only);
}   // namespace

BENCHMARK_MAIN();
