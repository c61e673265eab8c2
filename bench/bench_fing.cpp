// The camera finder's cost: a discovery request to its address found, for a camera in a /24 of a
// veth LAN in network namespaces of the benchmark's own, side by side with a raw fping sweep of the
// same range followed by one ARP read, in one run (the neighbour table emptied before each).
// Aim: at most 1.5 times. Root only (it makes the namespaces); skipped otherwise.
//   BM_fing_found_vs_raw   counters found_ms, raw_ms, ratio
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <benchmark/benchmark.h>
#include "network/mod_fing.h"
#include "runtime/log.h"
#include "runtime/mod_int.h"
#include "runtime/sys.h"

namespace {
constexpr int ROUNDS = 3;
pid_t cam_pid = -1;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// The benchmark in a network namespace of its own with eth1 10.78.0.9/24; the camera (fixed MAC,
// 10.78.0.20) in another, behind a veth pair.
bool lan_make(void)
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
    cam_pid = fork();
    if (cam_pid == 0) {
        execl("/usr/bin/unshare", "unshare", "-n", "--", "/bin/sleep", "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100; i++) {
        char own[64] = "", its[64] = "";
        if (readlink("/proc/self/ns/net", own, sizeof(own) - 1) > 0 &&
            readlink(("/proc/" + std::to_string(cam_pid) + "/ns/net").c_str(), its, sizeof(its) - 1) > 0 &&
            std::string(own) != its)
            break;
        usleep(20000);
    }
    const std::string in_cam = "nsenter -t " + std::to_string(cam_pid) + " -n -- ";
    return sh("ip link set lo up") == 0 && sh("ip link add eth1 type veth peer name cam0") == 0 &&
           sh("ip link set cam0 netns " + std::to_string(cam_pid)) == 0 &&
           sh("ip addr add 10.78.0.9/24 dev eth1 && ip link set eth1 up") == 0 &&
           sh(in_cam + "ip link set cam0 address 00:1a:2b:3c:4d:99") == 0 &&
           sh(in_cam + "ip addr add 10.78.0.20/24 dev cam0") == 0 && sh(in_cam + "ip link set cam0 up") == 0;
}

int real_fping(const std::vector<std::string> &argv) { return plat_exec_direct(argv, nullptr, false).status; }
int real_arp(std::string *out)
{
    plat_exec_res_t r = plat_exec_direct({"/usr/sbin/arp", "-an"}, nullptr, true);
    *out = r.out;
    return r.status == 0;
}
void pass_pause(u32) { fing_var.ena_run = fing_var.ena; }
int swallow(u32, u32, u32, const void *, u32) { return 1; }
}   // namespace
namespace {

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One discovery request until the camera's address is known; ms.
double found_once(void)
{
    sh("ip neigh flush dev eth1");
    mod_fing(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    fing_ena_msg_t m = {};
    m.req.ena_flg = 1;
    snprintf(m.req.adr, sizeof(m.req.adr), "10.78.0.9");
    snprintf(m.req.gw, sizeof(m.req.gw), "10.78.0.1");
    m.req.mask_bits = 24;
    mod_fing(MOD_EVE_FING_ENA, MOD_NETMAN, &m);
    const auto t0 = std::chrono::steady_clock::now();
    fing_discovery_par_t d = {};
    d.ena_flg = 1;
    snprintf(d.mac_str, sizeof(d.mac_str), "001A2B3C4D99");
    mod_fing(MOD_EVE_FING_DISCOVERY, MOD_TVCC, &d);
    for (int i = 0; i < 20 && fing_var.item_tbl[0].st != FING_ST_FOUND; i++) fing_thread_pass();
    return fing_var.item_tbl[0].st == FING_ST_FOUND ? ms_since(t0) : -1;
}

double raw_once(void)
{
    sh("ip neigh flush dev eth1");
    const auto t0 = std::chrono::steady_clock::now();
    real_fping({"/usr/bin/fping", "-c", "1", "-r", "1", "-g", "-q", "10.78.0.0", "10.78.0.255"});
    std::string out;
    real_arp(&out);
    return out.find("00:1a:2b:3c:4d:99") != std::string::npos ? ms_since(t0) : -1;
}

void BM_fing_found_vs_raw(benchmark::State &state)
{
    static const bool ok = lan_make();
    if (!ok || access("/usr/bin/fping", X_OK) != 0 || access("/usr/sbin/arp", X_OK) != 0) {
        state.SkipWithError("needs root for the namespaces, fping and arp");
        return;
    }
    static const fing_ops_t ops = {real_fping, real_arp, pass_pause};
    fing_ops_set(&ops);
    mod_send_hook_set(swallow);
    double found = 0, raw = 0;
    for (auto _ : state) {
        for (int r = 0; r < ROUNDS; r++) {
            const double f = found_once(), w = raw_once();
            if (f < 0 || w < 0) {
                state.SkipWithError("the camera was not found");
                return;
            }
            found += f;
            raw += w;
        }
    }
    found /= ROUNDS * static_cast<double>(state.iterations());
    raw /= ROUNDS * static_cast<double>(state.iterations());
    state.counters["found_ms"] = found;
    state.counters["raw_ms"] = raw;
    state.counters["ratio"] = raw > 0 ? found / raw : 0;
    mod_send_hook_set(nullptr);
    fing_ops_set(nullptr);
}
BENCHMARK(BM_fing_found_vs_raw)->Iterations(1)->Unit(benchmark::kMillisecond);
}   // namespace

void log_discard(const char *, void *) {}

int main(int argc, char **argv)
{
    sys_ini();
    my_log_sink_set(log_discard, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (cam_pid > 0) {
        kill(cam_pid, SIGKILL);
        waitpid(cam_pid, nullptr, 0);
    }
    return 0;
}
