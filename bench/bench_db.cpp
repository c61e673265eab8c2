// bench_db: the database service on a runtime table of 200 rows: a typical select by virtual
// device, the engine's per-second count-down MAX(sec - 1, 0) over the whole table and a due-row
// select on 'now', each with and without the statement cache; and how many clock reads a
// statement with 'now' costs (counter "clock_reads_per_stmt").
// BM_db_vs_raw: the same three statements against the raw engine on a copy of the runtime table
// in its own in-memory database (the same prepared statement kept for the run), interleaved, in
// wall time; counter "ratio" (panel time over raw time) and the microseconds of each side.
#include <benchmark/benchmark.h>
#include "bench_sync.h"
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "bench_env.h"

namespace {
constexpr u32 ROWS = 200;
u32 bench_clock(void) { return 1736942400; }

struct bench_db_env {
    std::string dir;
    bench_db_env()
    {
        dir = bench::sim_root("/tmp/panel-bench-db-XXXXXX", bench_clock);
        svc_db_open_path((dir + "/pnl.db").c_str());
        app_db_exe_vdev_eve_alarm_ini();
        for (u32 i = 0; i < ROWS; i++) {
            app_db_exe_vdev_eve_alarm_rec_t r;
            app_db_exe_vdev_eve_alarm_rec_getdef(&r);
            r.vdev_id = 0x1000 + i;
            r.sec = 1000000;
            r.vvs_ts = bench_clock() - 100 + i;
            app_db_exe_vdev_eve_alarm_rec_insert(&r);
        }
        svc_db_retry_ena_set(1);
    }
    ~bench_db_env()
    {
        svc_db_install(0, 1);
        std::filesystem::remove_all(dir);
    }
};
bench_db_env &env(void)
{
    static bench_db_env e;
    return e;
}

void BM_select_by_vdev(benchmark::State &state)
{
    env();
    svc_db_cache_ena_set(static_cast<u32>(state.range(0)));
    u32 i = 0;
    for (auto _ : state) {
        app_db_exe_vdev_eve_alarm_rec_t r;
        benchmark::DoNotOptimize(app_db_exe_vdev_eve_alarm_get(0x1000 + (i++ % ROWS), &r));
    }
    state.SetItemsProcessed(state.iterations());
    svc_db_cache_ena_set(1);
}
BENCHMARK(BM_select_by_vdev)->ArgName("cache")->Arg(0)->Arg(1);

void BM_countdown_update(benchmark::State &state)
{
    env();
    svc_db_cache_ena_set(static_cast<u32>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(svc_db_ram_exec("UPDATE tbl_exe_vdev_eve_alarm SET sec = MAX(sec - 1, 0)", nullptr));
    state.SetItemsProcessed(state.iterations());
    svc_db_cache_ena_set(1);
}
BENCHMARK(BM_countdown_update)->ArgName("cache")->Arg(0)->Arg(1);

void BM_due_select_now(benchmark::State &state)
{
    env();
    svc_db_cache_ena_set(static_cast<u32>(state.range(0)));
    u64 reads0 = svc_db_clock_read_cnt_get();
    for (auto _ : state) {
        svc_db_qres_t q = nullptr;
        svc_db_ram_query("SELECT COUNT(*) FROM tbl_exe_vdev_eve_alarm WHERE vvs_ts < strftime('%s', 'now')", &q);
        benchmark::DoNotOptimize(svc_db_step(q));
        svc_db_qres_free(&q);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["clock_reads_per_stmt"] =
        static_cast<double>(svc_db_clock_read_cnt_get() - reads0) / static_cast<double>(state.iterations());
    svc_db_cache_ena_set(1);
}
BENCHMARK(BM_due_select_now)->ArgName("cache")->Arg(0)->Arg(1);

void BM_db_vs_raw(benchmark::State &state)
{
    bench_db_env &e = env();
    const std::string copy = e.dir + "/ram.db";
    svc_db_ram_backup(copy.c_str());
    sqlite3 *db = nullptr, *src = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, "unix");
    sqlite3_open_v2(copy.c_str(), &src, SQLITE_OPEN_READONLY, "unix");
    sqlite3_backup *bk = sqlite3_backup_init(db, "main", src, "main");
    sqlite3_backup_step(bk, -1);
    sqlite3_backup_finish(bk);
    sqlite3_close(src);
    static const char *const raw_sql[] = {
        "SELECT * FROM tbl_exe_vdev_eve_alarm WHERE vdev_id=? LIMIT 0, 1",
        "UPDATE tbl_exe_vdev_eve_alarm SET sec = MAX(sec - 1, 0)",
        "SELECT COUNT(*) FROM tbl_exe_vdev_eve_alarm WHERE vvs_ts < strftime('%s', 'now')",
    };
    const int which = static_cast<int>(state.range(0));
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v3(db, raw_sql[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    u64 pnl_ns = 0, raw_ns = 0;
    u32 i = 0;
    for (auto _ : state) {
        const u32 vdev = 0x1000 + (i++ % ROWS);
        u64 t0 = bench_sync::now_ns();
        if (which == 0) {
            app_db_exe_vdev_eve_alarm_rec_t r;
            benchmark::DoNotOptimize(app_db_exe_vdev_eve_alarm_get(vdev, &r));
        } else if (which == 1) {
            benchmark::DoNotOptimize(svc_db_ram_exec(raw_sql[1], nullptr));
        } else {
            svc_db_qres_t q = nullptr;
            svc_db_ram_query(raw_sql[2], &q);
            benchmark::DoNotOptimize(svc_db_step(q));
            svc_db_qres_free(&q);
        }
        u64 t1 = bench_sync::now_ns();
        if (which == 0) sqlite3_bind_int64(st, 1, vdev);
        if (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(st); c++) benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
        sqlite3_reset(st);
        u64 t2 = bench_sync::now_ns();
        pnl_ns += t1 - t0;
        raw_ns += t2 - t1;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
}
// 0 select by virtual device, 1 the count-down over the table, 2 the due-row count on 'now'
BENCHMARK(BM_db_vs_raw)->ArgName("stmt")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
}

BENCHMARK_MAIN();
