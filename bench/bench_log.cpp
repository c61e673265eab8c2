// bench_log: appending to the event log with app_db_log_save (each append trims the log to 500
// entries and looks for orphaned snapshots first) on a configuration database file, in wall time:
//   BM_log_append_vs_raw   one append on a full log against the raw engine doing the same trim
//                          DELETE and INSERT in one transaction on a copy of the file (same
//                          pragmas), interleaved; the time and items per second are the panel
//                          side's; counters: ratio, microseconds and fdatasync calls per append of
//                          each side
//   BM_log_append_10000    10,000 appends in standard and in certified mode with a budgeted device
#include <benchmark/benchmark.h>
#include <algorithm>
#include "bench_sync.h"
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "store/store.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

namespace {
void discard(const char *, void *) {}

struct bench_log_env {
    std::string dir;
    bench_log_env()
    {
        char tmpl[] = "/tmp/panel-bench-log-XXXXXX";
        dir = mkdtemp(tmpl);
        plat_install(plat_sim_ops_get(dir.c_str()));
        sys_ini();
        my_log_sink_set(discard, nullptr);
        if (chdir(dir.c_str()) != 0) return;
        svc_db_open_path((dir + "/pnl.db").c_str());
        app_db_set_ini();
        app_db_set_rec_t s;
        app_db_set_factory_get(&s);
        app_db_set_rec_insert(&s);
        app_db_log_ini();
        app_db_log_ima_ini();
        app_db_exe_vdev_st_ini();
        for (u32 i = 1; i <= 64; i++) {
            app_db_exe_vdev_st_rec_t r;
            app_db_exe_vdev_st_rec_getdef(&r);
            r.vdev_id = 0x1000 | i;
            r.log_ena_cnt = 0xFFFFFFFFu;
            app_db_exe_vdev_st_rec_insert(&r);
        }
        sys.rtc_valid_flg = 0;
        svc_db_retry_ena_set(1);
        for (u32 i = 0; i < APP_DB_LOG_MAX; i++) app_db_log_save(LOG_EVE_ALARM, 0, 0, LOG_RES_OK, "A1 A2 A3", nullptr);
    }
    ~bench_log_env()
    {
        svc_db_install(0, 1);
        std::filesystem::remove_all(dir);
    }
    void imq_set(u32 on)
    {
        app_db_set_rec_t s;
        app_db_set_load(&s);
        s.imq_ena_flg = on;
        app_db_set_save(&s);
    }
};
bench_log_env &env(void)
{
    static bench_log_env e;
    return e;
}

void BM_log_append_vs_raw(benchmark::State &state)
{
    bench_log_env &e = env();
    e.imq_set(0);
    svc_db_backup((e.dir + "/raw.db").c_str());             // the same rows and schema
    bench_sync::raw_db raw(e.dir + "/raw.db");
    sqlite3_stmt *trim = raw.prep("DELETE FROM tbl_log WHERE id IN (SELECT id FROM tbl_log WHERE (SELECT COUNT(*) FROM tbl_log) >= 500 "
                                  "ORDER BY id ASC LIMIT 0,(SELECT COUNT(*) FROM tbl_log) - 500 + 1)");
    sqlite3_stmt *ins = raw.prep("INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *begin = raw.prep("BEGIN"), *commit = raw.prep("COMMIT");
    u64 pnl_ns = 0, raw_ns = 0, pnl_sync = 0, raw_sync = 0;
    for (auto _ : state) {
        u64 s0 = bench_sync::fdatasync_cnt.load(), t0 = bench_sync::now_ns();
        benchmark::DoNotOptimize(app_db_log_save(LOG_EVE_ALARM, 0, 0, LOG_RES_OK, "A1 A2 A3", nullptr));
        u64 s1 = bench_sync::fdatasync_cnt.load(), t1 = bench_sync::now_ns();
        bench_sync::raw_db::run(begin);
        bench_sync::raw_db::run(trim);
        sqlite3_bind_int64(ins, 1, LOG_EVE_ALARM);
        sqlite3_bind_int64(ins, 2, 0);
        sqlite3_bind_int64(ins, 3, 0);
        sqlite3_bind_int64(ins, 4, LOG_RES_OK);
        sqlite3_bind_text(ins, 5, "A1 A2 A3", -1, SQLITE_STATIC);
        sqlite3_bind_int64(ins, 6, mod_rtc_ts_build_get());
        bench_sync::raw_db::run(ins);
        bench_sync::raw_db::run(commit);
        u64 s2 = bench_sync::fdatasync_cnt.load(), t2 = bench_sync::now_ns();
        pnl_ns += t1 - t0;
        raw_ns += t2 - t1;
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        pnl_sync += s1 - s0;
        raw_sync += s2 - s1;
    }
    for (sqlite3_stmt *st : {trim, ins, begin, commit}) sqlite3_finalize(st);
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
    state.counters["panel_fdatasync"] = static_cast<double>(pnl_sync) / n;
    state.counters["raw_fdatasync"] = static_cast<double>(raw_sync) / n;
    state.SetItemsProcessed(state.iterations());
}
// The reported time (and items per second) is the panel side's alone; five runs, their median, min
// and max (of the time and of every counter, the ratio included).
BENCHMARK(BM_log_append_vs_raw)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

void BM_log_append_10000(benchmark::State &state)
{
    env().imq_set(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        for (u32 i = 0; i < 10000; i++)
            app_db_log_save(LOG_EVE_ALARM, 1 + i % 64, 0, LOG_RES_OK, "A1 A2 A3", nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_log_append_10000)->ArgName("certified")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
