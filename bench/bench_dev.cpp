// bench_dev: the device store on the configuration database file: insert, update (changed and
// unchanged) and read of a detector record with its parameter rows, and a walk over 200
// devices. Counter "stmts_per_op": SQL statements the store ran per operation (BEGIN/COMMIT and
// the configuration-version bump's own statements not included).
// BM_dev_update_changed_vs_raw: a changed write (a new name: row, parameter rows, version bump and
// log entry) against the raw engine doing the same work in one transaction on a copy of the file
// (same pragmas): re-read the row and its parameters, rewrite the row, delete and insert the
// parameter rows, raise the version in the settings row, trim the log and insert the entry;
// interleaved, in wall time; the time reported is the panel side's; counters: ratio,
// microseconds and fdatasync calls of each side.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <vector>
#include "bench_sync.h"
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
// The walk's SQL condition repeats this number as a literal 200, so change both together.
// BM_dev_insert also starts its numbering here.
constexpr u32 WALK_DEVS = 200;
// A constant time, given to the store as its clock and bound as the ts of the raw log entry, so
// both sides work with the same timestamp.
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
    // Eight hex digits from an offset base: i = 0 gives "00100000" and i = 200 gives "001000C8",
    // so different i give different serials.
    snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x100000 + i);
    snprintf(r.name_str, sizeof(r.name_str), "detector %u", i);
    // A reference into r, so the settings below land in the record that is returned.
    app_db_dev_par_sen_t &s = r.par.sen;
    s.reed_tamper_flg = s.led_flg = s.antimask_flg = s.pir_a_present = s.pir_b_present = 1;
    s.alarm_mode = 2, s.shock_lev = 3, s.mw_sensibility = 4, s.pir_a_sensibility = 5, s.pir_b_sensibility = 6;
    r.mode_delay_sec = 30;
    r.tvccs[0] = {7, 1};
    return r;
}

// One instance serves all benchmarks of the program, so what one of them writes to the database is
// what the next one finds.
struct bench_dev_env {
    std::string dir;
    u32 first_id = 0;
    bench_dev_env()
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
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
            // Read after the insert and kept as the key of the one device that the read and update
            // benchmarks work on.
            if (i == 0) first_id = r.id;
        }
    }
    // Runs at program exit, because the instance is static. The folder goes last, after the final
    // call into the store whose file lies in it.
    ~bench_dev_env()
    {
        svc_db_install(0, 1);
        mod_send_hook_set(nullptr);
        std::filesystem::remove_all(dir);
    }
};
// Built on the first call, which each benchmark makes ahead of its loop, so opening the database
// and seeding the devices is never timed.
bench_dev_env &env(void)
{
    static bench_dev_env e;
    return e;
}

// Call it after the loop, with a count taken after env(), or the seeding would be included.
// kAvgIterations divides by the iterations: 3000 statements over 1000 iterations show as 3.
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
        // Only the id is set beforehand; it is the key for the load.
        r.id = e.first_id;
        benchmark::DoNotOptimize(app_db_dev_load(&r));
    }
    stmts_set(state, s0);
}
BENCHMARK(BM_dev_read);

// The record is loaded once and written back as it is, so the loop times an update that finds
// nothing different.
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
// Wall time, so that waiting for the disk counts; CPU time would leave it out.
BENCHMARK(BM_dev_update_changed)->UseRealTime();

void BM_dev_update_changed_vs_raw(benchmark::State &state)
{
    bench_dev_env &e = env();
    app_db_dev_rec_t r;
    r.id = e.first_id;
    app_db_dev_load(&r);
    // Copied after the seeding and the load, so the raw side finds the same device under the same
    // id. From here on the two sides write to separate files.
    svc_db_backup((e.dir + "/raw.db").c_str());
    bench_sync::raw_db raw(e.dir + "/raw.db");
    sqlite3_stmt *sel = raw.prep("SELECT * FROM tbl_dev WHERE id = ?");
    sqlite3_stmt *par_sel = raw.prep("SELECT par_id, par_val FROM tbl_dev_par WHERE dev_id = ?");
    // 22 parameters: 1 to 21 are the columns in the table's order after id, 9 being the name, and
    // 22 is the id. The loop that binds them by position depends on this order.
    sqlite3_stmt *upd = raw.prep("UPDATE tbl_dev SET del_flg=?,fw_ver_str=?,sn_str=?,tag_str=?,ena_flg=?,category_str=?,"
                                 "subcategory_str=?,model_str=?,name_str=?,room_id=?,expo_id=?,parent_id=?,ord=?,area_msk=?,"
                                 "pair_seed=?,pair_rx_mode=?,pair_data_a=?,pair_data_b=?,cfg_flg=?,send_via_repeater_id=?,"
                                 "zel_bus_node=? WHERE id=?");
    sqlite3_stmt *par_del = raw.prep("DELETE FROM tbl_dev_par WHERE dev_id = ?");
    sqlite3_stmt *par_ins = raw.prep("INSERT INTO tbl_dev_par(dev_id,par_id,par_val) VALUES (?,?,?)");
    sqlite3_stmt *bump = raw.prep("UPDATE tbl_set SET cfg_ver = cfg_ver + 1, kbd_cfg_ver = kbd_cfg_ver + 1");
    sqlite3_stmt *set_sel = raw.prep("SELECT * FROM tbl_set");
    // Makes room for one entry before the insert: with 503 rows the limit is 503 - 500 + 1 = 4,
    // leaving 499. The >= 500 test is essential, since with 10 rows the limit would be -489, which
    // SQLite takes as no limit.
    sqlite3_stmt *trim = raw.prep("DELETE FROM tbl_log WHERE id IN (SELECT id FROM tbl_log WHERE (SELECT COUNT(*) FROM tbl_log) >= 500 "
                                  "ORDER BY id ASC LIMIT 0,(SELECT COUNT(*) FROM tbl_log) - 500 + 1)");
    sqlite3_stmt *log_ins = raw.prep("INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (127, ?, 0, 2, '', ?)");
    sqlite3_stmt *begin = raw.prep("BEGIN"), *commit = raw.prep("COMMIT");
    u64 pnl_ns = 0, raw_ns = 0, pnl_sync = 0, raw_sync = 0;
    u32 i = 0;
    std::vector<std::pair<sqlite3_int64, std::string>> pars;
    for (auto _ : state) {
        // The name is formatted before the first clock reading, so neither side pays for it, and
        // both write the same one.
        char name[33];
        snprintf(name, sizeof(name), "hall %u", i++);
        snprintf(r.name_str, sizeof(r.name_str), "%s", name);
        u64 s0 = bench_sync::fdatasync_cnt.load(), t0 = bench_sync::now_ns();
        benchmark::DoNotOptimize(app_db_dev_rec_update(&r, nullptr));
        u64 s1 = bench_sync::fdatasync_cnt.load(), t1 = bench_sync::now_ns();
        // One transaction around all the raw work, so the file is synced for the commit and not
        // for each statement.
        bench_sync::raw_db::run(begin);
        sqlite3_bind_int64(sel, 1, r.id);
        if (sqlite3_step(sel) == SQLITE_ROW) {
            // Column c goes to parameter c, skipping the id in column 0. The bind copies the
            // value, so it outlives the reset of sel.
            for (int c = 1; c < sqlite3_column_count(sel); c++) sqlite3_bind_value(upd, c, sqlite3_column_value(sel, c));
            // Must follow the loop, which has just bound the old name to parameter 9.
            sqlite3_bind_text(upd, 9, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(upd, 22, r.id);
        }
        // A stepped statement must be reset before it can be bound again in the next iteration.
        sqlite3_reset(sel);
        pars.clear();
        sqlite3_bind_int64(par_sel, 1, r.id);
        // The text is copied into a string because SQLite's pointer is only good until the next
        // step. The rows must also be held here before they are deleted.
        while (sqlite3_step(par_sel) == SQLITE_ROW)
            pars.emplace_back(sqlite3_column_int64(par_sel, 0), reinterpret_cast<const char *>(sqlite3_column_text(par_sel, 1)));
        sqlite3_reset(par_sel);
        bench_sync::raw_db::run(upd);
        sqlite3_bind_int64(par_del, 1, r.id);
        bench_sync::raw_db::run(par_del);
        for (const auto &p : pars) {
            sqlite3_bind_int64(par_ins, 1, r.id);
            sqlite3_bind_int64(par_ins, 2, p.first);
            // SQLITE_STATIC makes no copy; the string stays in pars, untouched, until the next
            // iteration clears it.
            sqlite3_bind_text(par_ins, 3, p.second.c_str(), -1, SQLITE_STATIC);
            bench_sync::raw_db::run(par_ins);
        }
        bench_sync::raw_db::run(bump);
        // Runs after the bump in the same transaction, so it sees the raised versions.
        bench_sync::raw_db::run(set_sel);
        bench_sync::raw_db::run(trim);
        sqlite3_bind_int64(log_ins, 1, r.id);
        sqlite3_bind_int64(log_ins, 2, bench_clock());
        bench_sync::raw_db::run(log_ins);
        bench_sync::raw_db::run(commit);
        u64 s2 = bench_sync::fdatasync_cnt.load(), t2 = bench_sync::now_ns();
        pnl_ns += t1 - t0;
        raw_ns += t2 - t1;
        // Takes seconds: 250000 ns becomes 0.00025. The raw side's time is left out.
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        pnl_sync += s1 - s0;
        raw_sync += s2 - s1;
    }
    for (sqlite3_stmt *st : {sel, par_sel, upd, par_del, par_ins, bump, set_sel, trim, log_ins, begin, commit})
        sqlite3_finalize(st);
    const double n = static_cast<double>(state.iterations());
    // Above 1 the panel is slower: 600 us against 400 us gives 1.5. A raw time of zero gives 0
    // instead of a division by zero.
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
    state.counters["panel_fdatasync"] = static_cast<double>(pnl_sync) / n;
    state.counters["raw_fdatasync"] = static_cast<double>(raw_sync) / n;
    // The rows of the last iteration, showing how many parameters were deleted and inserted again
    // per write.
    state.counters["raw_par_rows"] = static_cast<double>(pars.size());
}
// The reported time (and items per second) is the panel side's alone; five runs, their median, min
// and max (of the time and of every counter, the ratio included).
BENCHMARK(BM_dev_update_changed_vs_raw)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

void BM_dev_walk_200(benchmark::State &state)
{
    env();
    const u64 s0 = app_db_dev_stmt_cnt_get();
    for (auto _ : state) {
        svc_db_qres_t q = nullptr;
        // The id bound keeps devices with higher ids, such as later inserts, from lengthening the
        // walk.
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
        // Building the record is inside the timed loop, so its cost is part of the result.
        app_db_dev_rec_t r = detector(i++);
        benchmark::DoNotOptimize(app_db_dev_rec_insert(&r, 0));
    }
    stmts_set(state, s0);
}
BENCHMARK(BM_dev_insert)->UseRealTime();
}

BENCHMARK_MAIN();
