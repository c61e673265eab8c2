// bench_gsm_tick: the queue reads of MOD_GSM's idle tick (reports over IP and by call, SMS, mail and
// voice calls of the modem bearer, each finding only rows not yet due) against the same SELECTs
// on the raw engine, prepared once, on a copy of the runtime tables in an in-memory database.
// Interleaved, wall time; counter "ratio" (panel over raw, aim at most 1.5) and the microseconds
// of each side.
#include <benchmark/benchmark.h>
#include "bench_sync.h"
#include <unistd.h>
#include <filesystem>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "bench_env.h"

namespace {
constexpr u32 ROWS = 20;                        // rows of each queue, all due later
// A fixed time, so the rows' due times come out the same on every run.
u32 bench_clock(void) { return 1736942400; }

struct tick_env {
    std::string dir;
    tick_env()
    {
        dir = bench::sim_root("/tmp/panel-bench-gsm-XXXXXX", bench_clock);
        svc_db_open_path((dir + "/pnl.db").c_str());
        app_db_exe_sms_ini();
        app_db_exe_vox_ini();
        app_db_exe_email_ini();
        app_db_exe_vig_ini();
        for (u32 i = 0; i < ROWS; i++) {
            // Due times run from 1736946000 to 1736946019, one second apart, so no two rows of a
            // queue tie when ordered by ts.
            const u32 later = bench_clock() + 3600 + i;
            app_db_exe_sms_rec_t s = {};
            snprintf(s.telnum_str, sizeof(s.telnum_str), "+3933300%02u", i);
            snprintf(s.message_str, sizeof(s.message_str), "Allarme zona %u", i);
            s.ts = later;
            app_db_exe_sms_put(&s);
            app_db_exe_vox_rec_t v = {};
            snprintf(v.telnum_str, sizeof(v.telnum_str), "+3933300%02u", i);
            v.dev = 2;
            v.ts = later;
            app_db_exe_vox_put(&v);
            app_db_exe_email_rec_t m = {};
            snprintf(m.to_str, sizeof(m.to_str), "u%u@example.net", i);
            m.dev = 2;
            m.ts = later;
            app_db_exe_email_put(&m);
            app_db_exe_vig_rec_t g = {};
            // Alternating types give ten rows of type 0 and ten of type 1, so both vig reads of
            // the benchmark have rows to consider. The dev value 2 is the one that the reads ask
            // for.
            g.type = i & 1;
            g.dev = 2;
            g.ts = later;
            g.ord = i;
            app_db_exe_vig_put(&g);
        }
        svc_db_retry_ena_set(1);
    }
    ~tick_env()
    {
        // The store is shut before its directory is removed.
        svc_db_install(0, 1);
        std::filesystem::remove_all(dir);
    }
};
tick_env &env(void)
{
    // Built on the first call and kept until the process exits. The library may call the benchmark
    // function several times while it settles the iteration count, and the queues are filled just
    // once.
    static tick_env e;
    return e;
}

void BM_gsm_idle_tick_vs_raw(benchmark::State &state)
{
    tick_env &e = env();
    const std::string copy = e.dir + "/ram.db";
    // The runtime tables reach the raw engine in two steps: the store writes them to a file, then
    // SQLite's backup interface copies that file into the in-memory database. Naming the "unix"
    // VFS keeps both raw connections on SQLite's own file layer, whatever the default is.
    svc_db_ram_backup(copy.c_str());
    sqlite3 *db = nullptr, *src = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, "unix");
    sqlite3_open_v2(copy.c_str(), &src, SQLITE_OPEN_READONLY, "unix");
    sqlite3_backup *bk = sqlite3_backup_init(db, "main", src, "main");
    // A page count of -1 copies the whole database in a single step, so no loop is needed.
    sqlite3_backup_step(bk, -1);
    sqlite3_backup_finish(bk);
    sqlite3_close(src);
    // The order matches the panel's reads in the loop: vig type 1, vig type 0, sms, email, vox. A
    // query changed on one side needs the same change on the other, or the ratio compares
    // different work.
    static const char *const raw_sql[] = {
        "SELECT * FROM tbl_exe_vig WHERE ts < strftime('%s', 'now') AND type = 1 AND ord >= 0 AND dev = 2 ORDER BY ord ASC LIMIT 0, 1",
        "SELECT * FROM tbl_exe_vig WHERE ts < strftime('%s', 'now') AND type = 0 AND ord >= 0 AND dev = 2 ORDER BY ord ASC LIMIT 0, 1",
        "SELECT * FROM tbl_exe_sms WHERE ts < strftime('%s', 'now') ORDER BY ts ASC LIMIT 0, 1",
        "SELECT * FROM tbl_exe_email WHERE ts < strftime('%s', 'now') AND dev = 2 ORDER BY ts ASC LIMIT 0, 1",
        "SELECT * FROM tbl_exe_vox WHERE ts < strftime('%s', 'now') AND dev = 2 ORDER BY ts ASC LIMIT 0, 1",
    };
    sqlite3_stmt *st[5] = {};
    // The persistent flag tells SQLite that the statement will be kept and reused for long, so it
    // avoids taking scarce lookaside memory for it.
    for (u32 i = 0; i < 5; i++) sqlite3_prepare_v3(db, raw_sql[i], -1, SQLITE_PREPARE_PERSISTENT, &st[i], nullptr);
    u64 pnl_ns = 0, raw_ns = 0;
    for (auto _ : state) {
        u64 t0 = bench_sync::now_ns();
        app_db_exe_vig_rec_t g;
        app_db_exe_sms_rec_t s;
        app_db_exe_email_rec_t m;
        app_db_exe_vox_rec_t v;
        benchmark::DoNotOptimize(app_db_exe_vig_rd(2, 1, 0, 0, &g));
        benchmark::DoNotOptimize(app_db_exe_vig_rd(2, 0, 0, 0, &g));
        benchmark::DoNotOptimize(app_db_exe_sms_rd(&s));
        benchmark::DoNotOptimize(app_db_exe_email_rd(&m, 2));
        benchmark::DoNotOptimize(app_db_exe_vox_rd(&v, 2));
        // One reading ends the panel's side and starts the raw side. Running both in every
        // iteration lets slow changes in machine speed fall on both alike.
        u64 t1 = bench_sync::now_ns();
        for (auto *q : st) {
            // When a row comes back, all its columns are read, so that fetching the values is part
            // of the raw cost too.
            if (sqlite3_step(q) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(q); c++) benchmark::DoNotOptimize(sqlite3_column_int64(q, c));
            // Without the reset the next iteration would not start the query afresh, and a
            // statement stopped on a row would keep its read open.
            sqlite3_reset(q);
        }
        u64 t2 = bench_sync::now_ns();
        pnl_ns += t1 - t0;
        raw_ns += t2 - t1;
    }
    for (auto *q : st) sqlite3_finalize(q);
    sqlite3_close(db);
    const double n = static_cast<double>(state.iterations());
    // Totals are divided, not per-iteration ratios averaged: 60 microseconds against 40 gives 1.5.
    // The other two counters are per pass of five reads, so 3,000,000 ns over 100 iterations shows
    // as 30.
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
}
// The time reported by the library covers both sides together; only the counters tell them apart.
BENCHMARK(BM_gsm_idle_tick_vs_raw)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
