// The idle cost of the network: the CPU time of a panel online on the wired LAN with its servers
// up (the link polled every 5 s), side by side with the same panel with the network off, over the
// same idle window. Aim: at most 1.2 times. Five runs, with their minimum, median and maximum.
//   BM_idle_lan_vs_off   counters lan_cpu_pct, off_cpu_pct, ratio
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench_proc.h"

namespace {
constexpr int IDLE_SEC = 10;

// The CPU time of a process's threads in ns (each thread's schedstat run time): the clock ticks
// of /proc/<pid>/stat count 10 ms each, too coarse for an idle panel (7 ticks in 10 s); -1 when
// it cannot be read.
long long proc_ns(pid_t pid)
{
    long long sum = 0;
    std::error_code ec;
    for (const auto &t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(t.path() / "schedstat");
        long long ns = 0;
        if (f >> ns) sum += ns;
    }
    return ec ? -1 : sum;
}

// A panel on its own root, its Wi-Fi device set to mode (5 LAN with DHCP, 3 off) after a first
// start made the database; the percentage of one core it uses over IDLE_SEC once settled.
double idle_pct(int mode)
{
    char tmpl[] = "/tmp/panel-bench-net-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    double pct = -1;
    {
        proc_t first(root);
        first.start();
        if (!first.wait_log("[APP ] start sequence done", 120)) return -1;
    }
    const std::string db = root + "/home/user/new/data/pnl.db";
    const std::string m = std::to_string(mode);
    exec_sql(db, "UPDATE tbl_dev_par SET par_val = '" + m + "' WHERE par_id = 5 AND dev_id IN (SELECT id FROM tbl_dev WHERE "
                 "subcategory_str = 'ALA102' AND del_flg = 0 AND ord IN (0, 3)); UPDATE tbl_dev_par SET par_val = '1' WHERE "
                 "par_id = 22 AND dev_id IN (SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 3);");
    {
        proc_t p(root);
        p.start();
        const bool ready = p.wait_log("[APP ] start sequence done", 120) &&
                           (mode != 5 || p.wait_log("tcp_server_req id: 2, ena: 1", 60));
        if (ready) {
            std::this_thread::sleep_for(std::chrono::seconds(3));         // the start's own work settles
            const long long t0 = proc_ns(p.pid);
            const auto w0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(IDLE_SEC));
            const long long t1 = proc_ns(p.pid);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            if (t0 >= 0 && t1 >= t0) pct = 100.0 * static_cast<double>(t1 - t0) / 1e9 / wall;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::remove(root + ".out", ec);
    return pct;
}

void BM_idle_lan_vs_off(benchmark::State &state)
{
    double lan = 0, off = 0;
    for (auto _ : state) {
        lan = idle_pct(5);
        off = idle_pct(3);
    }
    if (lan < 0 || off < 0) {
        state.SkipWithError("a panel did not come up");
        return;
    }
    state.counters["lan_cpu_pct"] = lan;
    state.counters["off_cpu_pct"] = off;
    state.counters["ratio"] = off > 0 ? lan / off : 0;
}
BENCHMARK(BM_idle_lan_vs_off)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->Unit(benchmark::kSecond);
}   // namespace

BENCHMARK_MAIN();
