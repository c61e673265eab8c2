// bench_mod: message delivery between modules (throughput and round-trip latency) and the idle
// panel process (its threads' use of a core and wake-ups against a bare process, resident memory).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "system/system.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

namespace {
std::atomic<u64> handled{0};
std::atomic<u32> pong{0};
mod_desc_t tbl[MOD_NUM];

void discard(const char *, void *) {}

// MOD_CLOUD counts; MOD_ZEL answers event 7 with event 8 to MOD_CLOUD, which raises pong.
int bench_handler(u32 eve, u32 from, void *par)
{
    u32 self = mod_get_self_id();
    if (self == MOD_CLOUD) {
        if (eve == 8) pong.store(1, std::memory_order_release);
        else handled.fetch_add(1, std::memory_order_relaxed);
    } else if (self == MOD_ZEL && eve == 7) {
        mod_send(MOD_CLOUD, 8, static_cast<const u32 *>(par));
    }
    return 1;
}

struct framework {
    std::string root;
    framework()
    {
        char t[] = "/tmp/panel-bench-XXXXXX";
        root = mkdtemp(t);
        plat_install(plat_sim_ops_get(root.c_str()));
        sys_ini();
        my_log_sink_set(discard, nullptr);
        for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, bench_handler, 4, MOD_PIPE_SIZE};
        mod_tbl_src_set(tbl);
        mod_install(1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    }
    ~framework()
    {
        mod_install(0);
        mod_tbl_src_set(nullptr);
        std::filesystem::remove_all(root);
    }
};
framework &fw()
{
    static framework f;
    return f;
}
}

// Messages of 64 bytes posted from MOD_IOT's name to MOD_CLOUD; the time includes handling.
static void BM_mod_send_throughput(benchmark::State &state)
{
    fw();
    u8 par[64] = {};
    u64 n = 0;
    for (auto _ : state) {
        u64 base = handled.load();
        for (int i = 0; i < 1000; i++) mod_send_from(MOD_CLOUD, MOD_IOT, 9, &par);
        while (handled.load() < base + 1000) std::this_thread::yield();
        n += 1000;
    }
    state.counters["msg_per_s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_mod_send_throughput)->UseRealTime();

// One request and its answer through two module threads.
static void BM_mod_round_trip(benchmark::State &state)
{
    fw();
    u32 word = 1;
    for (auto _ : state) {
        pong.store(0);
        mod_send_from(MOD_ZEL, MOD_CLOUD, 7, &word);
        while (!pong.load(std::memory_order_acquire)) std::this_thread::yield();
    }
}
BENCHMARK(BM_mod_round_trip)->UseRealTime();

// A thread's time on the processor (ns) and its switches (voluntary and not: its wake-ups).
struct thr_use_t {
    u64 run_ns = 0, switches = 0;
};
static thr_use_t thr_use(const std::string &task)
{
    thr_use_t u;
    std::ifstream st(task + "/schedstat");
    st >> u.run_ns;
    std::ifstream f(task + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            u.switches += std::stoull(line.substr(line.find(':') + 1));
    return u;
}

// The process's threads split in two: the panel's own (the main thread and those it names: after
// their module, or "pnl") and the rest (the simulated board's, which keep the program's name).
struct proc_use_t {
    thr_use_t own, sim;
};
static proc_use_t proc_use(pid_t pid)
{
    proc_use_t u;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    std::string prog;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), prog);
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string task = e.path().string();
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        const thr_use_t t = thr_use(task);
        thr_use_t &to = (e.path().filename() == std::to_string(pid) || name != prog) ? u.own : u.sim;
        to.run_ns += t.run_ns;
        to.switches += t.switches;
    }
    return u;
}

static u64 proc_rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

static pid_t panel_spawn(const std::string &root)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open((root + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(PANEL_BIN, PANEL_BIN, "--root", root.c_str(), (char *)nullptr);
        _exit(127);
    }
    return pid;
}
static bool out_has(const std::string &root, const char *text, int sec)
{
    for (int i = 0; i < sec * 10; i++) {
        std::ifstream f(root + ".out");
        std::string s((std::istreambuf_iterator<char>(f)), {});
        if (s.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}
static void panel_stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 600 && waitpid(pid, nullptr, WNOHANG) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A bare process waking `rate` times a second for `sec` seconds: its time on the processor (ns).
static double bare_run_ns(double rate, double sec)
{
    int pfd[2];
    if (pipe(pfd) != 0) return 0;
    pid_t pid = fork();
    if (pid == 0) {
        close(pfd[0]);
        const auto period = std::chrono::nanoseconds(static_cast<long long>(1e9 / (rate > 0.1 ? rate : 0.1)));
        const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<long long>(sec * 1e9));
        for (auto t = std::chrono::steady_clock::now(); t < end; t += period) std::this_thread::sleep_until(t);
        const thr_use_t u = thr_use("/proc/self/task/" + std::to_string(getpid()));
        if (write(pfd[1], &u.run_ns, sizeof(u.run_ns)) != sizeof(u.run_ns)) {}
        _exit(0);
    }
    close(pfd[1]);
    u64 ns = 0;
    if (read(pfd[0], &ns, sizeof(ns)) != sizeof(ns)) ns = 0;
    close(pfd[0]);
    waitpid(pid, nullptr, 0);
    return static_cast<double>(ns);
}

// The real process idle in the sim profile on an installed root with 200 detectors, measured once
// its start has settled (its use over 2 s stays under 2 % of a core, at most 60 s after the
// engine step runs): five windows of 5 s, each followed by a bare process waking as often as the
// panel's own threads did for as long. Counters, the median (and min/max) over the windows: the
// panel's own threads' use of a core (%) and wake-ups a second, the simulator's threads' the same,
// the bare process's use and the ratio of the panel's own to it; resident memory at the end.
static void BM_panel_idle(benchmark::State &state)
{
    constexpr int DEVS = 200, WINDOWS = 5;
    constexpr double WIN_SEC = 5;
    char t[] = "/tmp/panel-bench-idle-XXXXXX";
    std::string root = mkdtemp(t);
    const std::string db = root + "/home/user/new/data/pnl.db";
    {
        pid_t first = panel_spawn(root);
        if (!out_has(root, "[CEN ] cen_tick: waiting for the set-up wizard", 120)) state.SkipWithError("no first start");
        panel_stop(first);
    }
    std::string q = "BEGIN; UPDATE tbl_set SET wizard_step = 16;";
    for (int i = 0; i < DEVS; i++) {
        char sn[16];
        snprintf(sn, sizeof(sn), "%08X", 0x7000 + i);
        q += std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, area_msk, "
                         "cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', 'det', '") + sn + "', 0, 1, 0);";
    }
    q += "UPDATE tbl_dev SET parent_id = id; COMMIT;";
    sqlite3 *h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK || sqlite3_exec(h, q.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        state.SkipWithError("devices not stored");
    sqlite3_close(h);
    pid_t pid = panel_spawn(root);
    if (!out_has(root, "[CEN ] cen_tick: engine step running", 120)) state.SkipWithError("engine not running");
    for (int i = 0; i < 30; i++) {                  // settled: under 2 % of a core over 2 s
        const proc_use_t a = proc_use(pid);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const proc_use_t b = proc_use(pid);
        if ((b.own.run_ns + b.sim.run_ns) - (a.own.run_ns + a.sim.run_ns) < 40000000ull) break;
    }
    std::vector<double> own_pct, own_wk, sim_pct, sim_wk, bare_pct, ratio;
    for (auto _ : state) {
        for (int w = 0; w < WINDOWS; w++) {
            const proc_use_t a = proc_use(pid);
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(WIN_SEC));
            const proc_use_t b = proc_use(pid);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            own_pct.push_back(static_cast<double>(b.own.run_ns - a.own.run_ns) / secs / 1e7);
            own_wk.push_back(static_cast<double>(b.own.switches - a.own.switches) / secs);
            sim_pct.push_back(static_cast<double>(b.sim.run_ns - a.sim.run_ns) / secs / 1e7);
            sim_wk.push_back(static_cast<double>(b.sim.switches - a.sim.switches) / secs);
            bare_pct.push_back(bare_run_ns(own_wk.back(), WIN_SEC) / WIN_SEC / 1e7);
            ratio.push_back(bare_pct.back() > 0 ? own_pct.back() / bare_pct.back() : 0);
        }
    }
    state.counters["rss_kb"] = static_cast<double>(proc_rss_kb(pid));
    panel_stop(pid);
    std::filesystem::remove_all(root);
    std::filesystem::remove(root + ".out");
    auto put = [&](const char *name, std::vector<double> v) {
        if (v.empty()) return;
        std::sort(v.begin(), v.end());
        state.counters[std::string(name)] = v[v.size() / 2];
        state.counters[std::string(name) + "_min"] = v.front();
        state.counters[std::string(name) + "_max"] = v.back();
    };
    put("own_cpu_pct", own_pct);
    put("own_wakeups_s", own_wk);
    put("sim_cpu_pct", sim_pct);
    put("sim_wakeups_s", sim_wk);
    put("bare_cpu_pct", bare_pct);
    put("own_vs_bare", ratio);
}
BENCHMARK(BM_panel_idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
