// bench_touch: a touch on the local screen to the power module's wake-up request. Runs once and
// measures its two sides alternately, ROUNDS touches each: the time from a touch down's input
// records written into the simulated controller's event device to MOD_TOUCH's reader calling
// MOD_POW (event 66), against a bare reader thread that waits on its own FIFO in a blocking poll,
// reads the same records and makes the same call. The counters are the ratio's min, median and
// max over the rounds, and each side's minimum, median and maximum latency (microseconds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "runtime/board.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "terminal/terminal.h"
#include "sim/sim_touch.h"
#include "terminal/mod_touch.h"
#include "bench_env.h"

namespace {
using clk = std::chrono::steady_clock;
constexpr int ROUNDS = 200;
u32 bench_clock(void) { return 1736942400; }

std::mutex mx;
std::condition_variable cv;
u32 down_cnt = 0, up_cnt = 0;           // MOD_POW's touch requests (mx)
clk::time_point down_at;                // the last touch down's request

// MOD_POW as its handler answers the touch requests; everything else is dropped.
int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 /*len*/)
{
    if (dest != MOD_POW || (eve != MOD_EVE_POW_TOUCH_DOWN && eve != MOD_EVE_POW_TOUCH_UP) || !par) return 1;
    const auto now = clk::now();
    mod_pow_req_t r;
    memcpy(&r, par, sizeof(r));
    auto *reply = reinterpret_cast<mod_reply_t *>(static_cast<uintptr_t>(r.reply));
    {
        std::lock_guard<std::mutex> g(mx);
        if (eve == MOD_EVE_POW_TOUCH_DOWN) {
            down_cnt++;
            down_at = now;
        } else {
            up_cnt++;
        }
    }
    cv.notify_all();
    if (reply) {
        reply->result = 1;
        __atomic_store_n(&reply->done, 1u, __ATOMIC_RELEASE);
    }
    return 1;
}

// The bare reader: a blocking poll, whole records read, the same call per touch key.
std::atomic<bool> bare_run{true};
void bare_reader(int fd)
{
    alignas(touch_ev_t) u8 buf[16 * sizeof(touch_ev_t)];
    size_t fill = 0;
    while (bare_run.load()) {
        struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&p, 1, -1) <= 0 || !(p.revents & POLLIN)) continue;
        const ssize_t n = read(fd, buf + fill, sizeof(buf) - fill);
        if (n <= 0) continue;
        fill += static_cast<size_t>(n);
        size_t used = 0;
        for (; fill - used >= sizeof(touch_ev_t); used += sizeof(touch_ev_t)) {
            touch_ev_t ev;
            memcpy(&ev, buf + used, sizeof(ev));
            if (ev.type != TOUCH_EV_KEY || ev.code != TOUCH_BTN_TOUCH || ev.value > 1) continue;
            mod_pow_req_t r = {};
            mod_pow_req_cfm(ev.value ? MOD_EVE_POW_TOUCH_DOWN : MOD_EVE_POW_TOUCH_UP, &r);
        }
        memmove(buf, buf + used, fill - used);
        fill -= used;
    }
}

// The records of a touch down or up, as the controller sends them.
void bare_put(int fd, bool down)
{
    std::vector<touch_ev_t> v;
    if (down) {
        v.push_back({0, 0, TOUCH_EV_ABS, TOUCH_ABS_X, 120});
        v.push_back({0, 0, TOUCH_EV_ABS, TOUCH_ABS_Y, 80});
    }
    v.push_back({0, 0, TOUCH_EV_KEY, TOUCH_BTN_TOUCH, down ? 1 : 0});
    v.push_back({0, 0, 0, 0, 0});
    if (write(fd, v.data(), v.size() * sizeof(touch_ev_t)) < 0) perror("bare_put");
}

// Waits for the next down (and, with up, the up after it); false after a second.
bool wait_cnt(u32 down0, u32 up0)
{
    std::unique_lock<std::mutex> g(mx);
    return cv.wait_for(g, std::chrono::seconds(1), [&] { return down_cnt > down0 && up_cnt > up0; });
}

double med(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void side_counters(benchmark::State &state, const char *name, const std::vector<double> &us)
{
    if (us.empty()) return;
    state.counters[std::string(name) + "_min_us"] = *std::min_element(us.begin(), us.end());
    state.counters[std::string(name) + "_med_us"] = med(us);
    state.counters[std::string(name) + "_max_us"] = *std::max_element(us.begin(), us.end());
}

void BM_touch_down_to_pow(benchmark::State &state)
{
    const std::string root = bench::sim_root("/dev/shm/panel-bench-touch-XXXXXX", bench_clock);
    mod_send_hook_set(hook);
    if (!sim_touch_start(root.c_str())) state.SkipWithError("no simulated controller");
    mod_touch(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    mod_touch(MOD_EVE_TOUCH_START, MOD_TOUCH, nullptr);
    if (!touch_var.run_flg.load()) state.SkipWithError("the reader did not start");
    const std::string fifo = root + "/bare-event";
    int bare_wr = -1, bare_rd = -1;
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        bare_wr = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        bare_rd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (bare_wr < 0 || bare_rd < 0) state.SkipWithError("no FIFO for the bare reader");
    std::thread bare(bare_reader, bare_rd);
    std::vector<double> mod_us, bare_us, ratio;
    auto one = [&](bool module) -> double {
        u32 d0, u0;
        {
            std::lock_guard<std::mutex> g(mx);
            d0 = down_cnt;
            u0 = up_cnt;
        }
        const auto t0 = clk::now();
        if (module) sim_touch_put("down", 1, 120, 80);
        else bare_put(bare_wr, true);
        {
            std::unique_lock<std::mutex> g(mx);
            if (!cv.wait_for(g, std::chrono::seconds(1), [&] { return down_cnt > d0; })) return -1;
        }
        double us;
        {
            std::lock_guard<std::mutex> g(mx);
            us = std::chrono::duration<double, std::micro>(down_at - t0).count();
        }
        if (module) sim_touch_put("up", 0, 0, 0);
        else bare_put(bare_wr, false);
        return wait_cnt(d0, u0) ? us : -1;
    };
    for (auto _ : state) {
        for (int i = 0; i < ROUNDS && bare_rd >= 0 && touch_var.run_flg.load(); i++) {
            const double a = one(true), b = one(false);
            if (a < 0 || b < 0) {
                state.SkipWithError("a touch was not reported");
                break;
            }
            mod_us.push_back(a);
            bare_us.push_back(b);
            ratio.push_back(b > 0 ? a / b : 0);
        }
    }
    mod_touch(MOD_EVE_TOUCH_STOP, MOD_NUM, nullptr);
    for (int i = 0; i < 200 && touch_var.alive_cnt.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bare_run = false;
    if (bare_wr >= 0) bare_put(bare_wr, false);        // wakes the bare reader's poll
    bare.join();
    if (bare_wr >= 0) close(bare_wr);
    if (bare_rd >= 0) close(bare_rd);
    sim_touch_stop();
    mod_send_hook_set(nullptr);
    std::filesystem::remove_all(root);
    if (ratio.empty()) return;
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_med"] = med(ratio);
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    side_counters(state, "touch", mod_us);
    side_counters(state, "bare", bare_us);
    state.counters["touches"] = static_cast<double>(mod_us.size());
}
BENCHMARK(BM_touch_down_to_pow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
