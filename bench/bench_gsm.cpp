// bench_gsm: the modem service's receive matchers (bytes per second through the UART ring) and a
// whole bring-up against the simulated modem on the simulated clock (the old 2G kind, whose reset
// line is a GPIO line, so no co-processor link is needed).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_rsc.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "sim/sim_gpio.h"
#include "sim/sim_modem.h"
#include "sim/sim_platform.h"
#include "sim/sim_pty.h"
#include "telephony/svc_gsm.h"

namespace {
void quiet_sink(const char *, void *) {}

// Given to both svc_gsm and drv_rsc as their sleep in the bring-up. It waits a little real time
// and moves the fake clock by the whole request: ms = 20 costs about 420 real microseconds and
// adds 20,000,000 simulated nanoseconds. The real pause is skipped when the modem reports 100 ms
// or more of idle.
void clock_sleep(u32 ms)
{
    sim_modem_settle();
    if (sim_modem_idle_real_ms() < 100) std::this_thread::sleep_for(std::chrono::microseconds(20 + ms * 20));
    sim_mono_fake_add(static_cast<u64>(ms) * 1000000ull);
}

struct bench_board {
    std::string root;
    bench_board()
    {
        char tmpl[] = "/tmp/panel-bench-XXXXXX";
        root = mkdtemp(tmpl);
        plat_install(plat_sim_ops_get(root.c_str()));
        sys_ini();
        my_log_sink_set(quiet_sink, nullptr);
        sim_mono_fake_set(1, 1000ull * 1000000000ull);
        drv_gpio_install(&drv_gpio_sim_ops);
        drv_uart_install(&drv_uart_sim_ops);
        sim_gpio_reset();
        drv_hw_install(1);
        sim_pty_open();
        drv_rsc_install(1);
        svc_gsm_install(1);
    }
    ~bench_board()
    {
        // An empty sleep replaces the hook before the port is closed, so waits made through it
        // neither take real time nor move the fake clock. The hook is cleared only afterwards.
        drv_rsc_sleep_fn_set([](u32) {});
        drv_rsc_init(0, 0);
        drv_rsc_sleep_fn_set(nullptr);
        svc_gsm_sleep_fn_set(nullptr);
        sim_pty_close();
        drv_hw_install(0);
        sim_mono_fake_set(0, 0);
        my_log_sink_set(nullptr, nullptr);
        std::filesystem::remove_all(root);
    }
};

void BM_gsm_rx_match(benchmark::State &state)
{
    bench_board b;
    sys.gsm_break_mode = 2;
    drv_rsc_init(1, 9600);
    // One unit is 21 bytes, so the loop stops at 23 copies, 483 bytes. Each match of the 8-byte
    // tail "\r\n\r\nOK\r\n" below credits one whole unit, and 23 matches finish the pass; a miss
    // credits nothing and the wait is repeated.
    std::string reply;
    while (reply.size() < 480) reply += "\r\n+CSQ: 20,99\r\n\r\nOK\r\n";
    int fd = sim_pty_master_fd();
    u64 bytes = 0;
    for (auto _ : state) {
        if (write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
        u32 got = 0;
        while (got < reply.size()) {
            gsm_rx_buf_clear();
            if (gsm_str_get_match_str("\r\n\r\nOK\r\n", 8, 1) == SVC_GSM_RES_OK) got += 21;
        }
        bytes += reply.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_gsm_rx_match)->Unit(benchmark::kMicrosecond);

void BM_gsm_bring_up(benchmark::State &state)
{
    bench_board b;
    sim_modem_reset();
    sim_modem_cfg_t c = sim_modem_cfg_get();
    c.kind = 1;
    sim_modem_cfg_set(c);
    sim_modem_start();
    svc_gsm_sleep_fn_set(clock_sleep);
    drv_rsc_sleep_fn_set(clock_sleep);
    sys.gsm_hw_type = sys.gsm_break_mode = GSM_HW_V2;
    sys.gsm_rate = 9600;
    drv_hw_gsm_res_ins(1);
    u64 sim_ms = 0;
    for (auto _ : state) {
        u32 t0 = svc_tic_get();
        svc_gsm_init();
        u32 r;
        // RUN, IMEI and REV are intermediate results, so connect is called again with the
        // simulated clock moved on between calls, by 1 ms when the modem is about to act and by 20
        // ms otherwise. Any other result ends the loop, and only OK counts as success.
        while ((r = svc_gsm_connect("4821")) == SVC_GSM_RES_RUN || r == SVC_GSM_RES_IMEI || r == SVC_GSM_RES_REV)
            clock_sleep(sim_modem_idle_real_ms() < 100 ? 1 : 20);
        if (r != SVC_GSM_RES_OK) state.SkipWithError("bring-up failed");
        // A tick is 100 ms: 150 ticks add 15,000 ms, shown as 15 simulated seconds when averaged
        // over the iterations.
        sim_ms += (svc_tic_get() - t0) * 100ull;
    }
    state.counters["simulated_s"] = benchmark::Counter(static_cast<double>(sim_ms) / 1000.0, benchmark::Counter::kAvgIterations);
    // The modem stops here, before the destructor of b closes the terminal.
    sim_modem_stop();
}
BENCHMARK(BM_gsm_bring_up)->Unit(benchmark::kMillisecond)->Iterations(3);
}   // namespace

BENCHMARK_MAIN();
