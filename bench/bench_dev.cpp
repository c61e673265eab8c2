// bench_dev: the device store on the configuration database file: insert, update (changed and
// unchanged) and read of a detector record with its parameter rows, and a walk over 200
// devices. Counter "stmts_per_op": SQL statements the store ran per operation (BEGIN/COMMIT and
// the configuration-version bump's own statements not included).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include "runtime/log.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "store/app_db_dev_int.h"
#include "store/store.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

namespace {
constexpr u32 WALK_DEVS = 200;
u32 bench_clock(void) { return 1736942400; }
void discard(const char *, void *) {}
int sink(u32, u32, u32, const void *, u32) { return 1; }
u32 areas(u32 *n)
{
    *n = 8;
    return 1;
}

app_db_dev_rec_t detector(u32 i)
{
    app_db_dev_rec_t r;
    app_db_dev_rec_getdef(&r, "ALARM", "ALA010");
    snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x100000 + i);
    snprintf(r.name_str, sizeof(r.name_str), "detector %u", i);
    app_db_dev_par_sen_t &s = r.par.sen;
    s.reed_tamper_flg = s.led_flg = s.antimask_flg = s.pir_a_present = s.pir_b_present = 1;
    s.alarm_mode = 2, s.shock_lev = 3, s.mw_sensibility = 4, s.pir_a_sensibility = 5, s.pir_b_sensibility = 6;
    r.mode_delay_sec = 30;
    r.tvccs[0] = {7, 1};
    return r;
}

struct bench_dev_env {
    std::string dir;
    u32 first_id = 0;
    bench_dev_env()
    {
        char tmpl[] = "/tmp/panel-bench-dev-XXXXXX";
        dir = mkdtemp(tmpl);
        plat_install(plat_sim_ops_get(dir.c_str()));
        sys_ini();
        my_log_sink_set(discard, nullptr);
        mod_send_hook_set(sink);
        util_pnl_area_cnt_hook_set(areas);
        svc_db_clock_fn_set(bench_clock);
        svc_db_open_path((dir + "/pnl.db").c_str());
        app_db_install(1, nullptr);
        for (u32 i = 0; i < WALK_DEVS; i++) {
            app_db_dev_rec_t r = detector(i);
            app_db_dev_rec_insert(&r, 0);
            if (i == 0) first_id = r.id;
        }
    }
    ~bench_dev_env()
    {
        svc_db_install(0, 1);
        mod_send_hook_set(nullptr);
        std::filesystem::remove_all(dir);
    }
};
bench_dev_env &env(void)
{
    static bench_dev_env e;
    return e;
}

void stmts_set(benchmark::State &state, u64 before)
{
    state.counters["stmts_per_op"] =
        benchmark::Counter(static_cast<double>(app_db_dev_stmt_cnt_get() - before), benchmark::Counter::kAvgIterations);
}

void BM_dev_read(benchmark::State &state)
{
    bench_dev_env &e = env();
    const u64 s0 = app_db_dev_stmt_cnt_get();
    for (auto _ : state) {
        app_db_dev_rec_t r;
        r.id = e.first_id;
        benchmark::DoNotOptimize(app_db_dev_load(&r));
    }
    stmts_set(state, s0);
}
BENCHMARK(BM_dev_read);

void BM_dev_update_unchanged(benchmark::State &state)
{
    bench_dev_env &e = env();
    app_db_dev_rec_t r;
    r.id = e.first_id;
    app_db_dev_load(&r);
    const u64 s0 = app_db_dev_stmt_cnt_get();
    for (auto _ : state) benchmark::DoNotOptimize(app_db_dev_rec_update(&r, nullptr));
    stmts_set(state, s0);
}
BENCHMARK(BM_dev_update_unchanged);

void BM_dev_update_changed(benchmark::State &state)
{
    bench_dev_env &e = env();
    app_db_dev_rec_t r;
    r.id = e.first_id;
    app_db_dev_load(&r);
    const u64 s0 = app_db_dev_stmt_cnt_get();
    u32 i = 0;
    for (auto _ : state) {
        snprintf(r.name_str, sizeof(r.name_str), "hall %u", i++);     // a version change: full rewrite
        benchmark::DoNotOptimize(app_db_dev_rec_update(&r, nullptr));
    }
    stmts_set(state, s0);
}
BENCHMARK(BM_dev_update_changed);

void BM_dev_walk_200(benchmark::State &state)
{
    env();
    const u64 s0 = app_db_dev_stmt_cnt_get();
    for (auto _ : state) {
        svc_db_qres_t q = nullptr;
        app_db_dev_rec_select(0, "del_flg = 0 AND id <= 200", nullptr, 0, 0, &q);
        app_db_dev_rec_t r;
        u32 n = 0;
        while (app_db_dev_rec_fetch(&r, &q)) n++;
        svc_db_qres_free(&q);
        benchmark::DoNotOptimize(n);
    }
    stmts_set(state, s0);
}
BENCHMARK(BM_dev_walk_200);

void BM_dev_insert(benchmark::State &state)
{
    env();
    const u64 s0 = app_db_dev_stmt_cnt_get();
    u32 i = WALK_DEVS;
    for (auto _ : state) {
        app_db_dev_rec_t r = detector(i++);
        benchmark::DoNotOptimize(app_db_dev_rec_insert(&r, 0));
    }
    stmts_set(state, s0);
}
BENCHMARK(BM_dev_insert);
}

BENCHMARK_MAIN();
