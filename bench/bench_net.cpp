// The idle cost of the network: the CPU time of a panel online on the wired LAN with its servers
// up (the link polled every 5 s), side by side with the same panel with the network off, over the
// same idle window. Aim: at most 1.2 times.
//   BM_idle_lan_vs_off   counters lan_cpu_pct, off_cpu_pct, ratio
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <benchmark/benchmark.h>
#include "bench_proc.h"

namespace {
constexpr int IDLE_SEC = 10;

// utime + stime of a process in clock ticks; -1 when it cannot be read.
long proc_ticks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    const size_t e = s.rfind(')');
    if (e == std::string::npos) return -1;
    std::istringstream in(s.substr(e + 2));
    std::string w;
    long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> w; i++) {
        if (i == 14) ut = std::atol(w.c_str());
        if (i == 15) st = std::atol(w.c_str());
    }
    return ut + st;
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
            const long t0 = proc_ticks(p.pid);
            const auto w0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(IDLE_SEC));
            const long t1 = proc_ticks(p.pid);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            if (t0 >= 0 && t1 >= t0) pct = 100.0 * (t1 - t0) / sysconf(_SC_CLK_TCK) / wall;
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
BENCHMARK(BM_idle_lan_vs_off)->Iterations(1)->Unit(benchmark::kSecond);
}   // namespace

BENCHMARK_MAIN();
