// bench_mod: message delivery between modules (throughput and round-trip latency) and the idle
// panel process (CPU time per second with every module idle, resident memory after start).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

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

static u64 proc_cpu_ticks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    size_t p = s.rfind(')');
    if (p == std::string::npos) return 0;
    std::istringstream in(s.substr(p + 2));
    std::string tok;
    u64 ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> tok; i++) {
        if (i == 14) ut = std::stoull(tok);
        if (i == 15) st = std::stoull(tok);
    }
    return ut + st;
}

static u64 proc_rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

// The real process, idle in the sim profile: CPU time per second and resident memory.
static void BM_panel_idle(benchmark::State &state)
{
    char t[] = "/tmp/panel-bench-idle-XXXXXX";
    std::string root = mkdtemp(t);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(PANEL_BIN, PANEL_BIN, "--root", root.c_str(), (char *)nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu_ms_per_s = 0, rss = 0;
    for (auto _ : state) {
        u64 c0 = proc_cpu_ticks(pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        u64 c1 = proc_cpu_ticks(pid);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu_ms_per_s = (double)(c1 - c0) * 1000.0 / (double)sysconf(_SC_CLK_TCK) / secs;
        rss = (double)proc_rss_kb(pid);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(root);
    state.counters["cpu_ms_per_s"] = cpu_ms_per_s;
    state.counters["rss_kb"] = rss;
}
BENCHMARK(BM_panel_idle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
