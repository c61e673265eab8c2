// bench_email: the mail composer and the IP dispatcher's idle second. Each benchmark runs once
// and measures its two sides alternately over several rounds; the counters are the ratio's min,
// median and max and the median time of each side (microseconds).
//   BM_email_compose_picture   a mail with a 1.5 MiB picture composed into a buffer sized for it
//                              (the buffer's allocation included), against OpenSSL's base64 of
//                              the same bytes into a buffer (EVP_EncodeBlock, one line)
//   BM_wifi_eve_idle_step      the dispatcher's one-second step with nothing queued (online, no
//                              cloud registration), against its two queue reads run raw on the
//                              runtime database (statement, step, finalise)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "mail_camera/app_email.h"
#include "network/mod_ppp.h"
#include "network/mod_wifi_eve.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "bench_env.h"

namespace {
constexpr u32 ROUNDS = 7;
u32 bench_clock(void) { return 1736942400; }

double ns_of(const std::function<void()> &fn, u32 n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < n; i++) fn();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

void ratio_counters(benchmark::State &state, const std::function<double()> &a, const std::function<double()> &b)
{
    std::vector<double> r, ta, tb;
    for (u32 i = 0; i < ROUNDS; i++) {
        ta.push_back(a());
        tb.push_back(b());
        r.push_back(ta.back() / tb.back());
    }
    auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["ratio_min"] = *std::min_element(r.begin(), r.end());
    state.counters["ratio_med"] = med(r);
    state.counters["ratio_max"] = *std::max_element(r.begin(), r.end());
    state.counters["system_us"] = med(ta) / 1000;
    state.counters["raw_us"] = med(tb) / 1000;
}

void BM_email_compose_picture(benchmark::State &state)
{
    std::vector<u8> pic(1536 * 1024);
    u32 x = 12345;
    for (u8 &c : pic) c = static_cast<u8>((x = x * 1103515245u + 12345u) >> 16);
    const app_email_msg_t m = {"panel@example.test", "anna@example.test", "Alarm Hall", "Alarm Hall", "Casa",
                               "cam1.jpg", pic.data(), static_cast<u32>(pic.size()), 1736942400};
    std::vector<u8> raw_out(4 * (pic.size() / 3 + 1) + 1);
    for (auto _ : state) {
        ratio_counters(state,
                       [&] {
                           return ns_of([&] {
                               const u32 size = app_email_msg_size(&m);
                               char *buf = static_cast<char *>(my_malloc(size));
                               benchmark::DoNotOptimize(app_email_msg_compose(buf, size, &m));
                               my_free(buf);
                           }, 20);
                       },
                       [&] {
                           return ns_of([&] {
                               benchmark::DoNotOptimize(EVP_EncodeBlock(raw_out.data(), pic.data(), static_cast<int>(pic.size())));
                           }, 20);
                       });
    }
}
BENCHMARK(BM_email_compose_picture)->Iterations(1)->Unit(benchmark::kMillisecond);

struct idle_env {
    bool ok = false;
    idle_env()
    {
        bench::sim_root("/dev/shm/panel-bench-email-XXXXXX", bench_clock);
        std::string app = path_map("/home/user/new");
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data", std::filesystem::copy_options::recursive);
        if (chdir(app.c_str()) != 0) return;
        prog_db_hooks_install();
        svc_db_install(1, 1);
        ok = app_db_install(1, nullptr) != 0;
        ppp_var.wifi_ok_flg = 1;                // online, the cloud not registered: no push read
    }
};

void BM_wifi_eve_idle_step(benchmark::State &state)
{
    static idle_env env;
    if (!env.ok) {
        state.SkipWithError("no database");
        return;
    }
    static const char *const raw[] = {
        "SELECT * FROM tbl_exe_vig WHERE ts < strftime('%s', 'now') AND dev = 3 AND type = 1 ORDER BY ord ASC LIMIT 1",
        "SELECT * FROM tbl_exe_email WHERE ts < strftime('%s', 'now') AND dev = 3 ORDER BY ts ASC LIMIT 1",
    };
    for (auto _ : state) {
        ratio_counters(state, [] { return ns_of(wifi_eve_step_run, 2000); },
                       [] {
                           return ns_of([] {
                               for (const char *sql : raw) {
                                   svc_db_qres_t q = nullptr;
                                   if (svc_db_conn_query(SVC_DB_RAM, sql, nullptr, 0, &q)) {
                                       benchmark::DoNotOptimize(svc_db_step(q));
                                       svc_db_qres_free(&q);
                                   }
                               }
                           }, 2000);
                       });
    }
}
BENCHMARK(BM_wifi_eve_idle_step)->Iterations(1)->Unit(benchmark::kMillisecond);
}   // namespace

BENCHMARK_MAIN();
