// bench_zel: two automation-protocol requests of an open session, each against a raw baseline in
// the same run, interleaved, on an installed database:
// - "S" with 128 bus nodes (a detector at each node, 16 of them with a pending notification and 8
//   with their alarm active): the panel parses the frame and answers it (zel_rx_byte,
//   zel_dispatch); the raw side runs the same reads with SQLite directly, prepared once (per node
//   its device row, its parameters, its notifications and its two state rows; the area masks and
//   per-area notification and door reads) and builds the same answer with snprintf. Aim: at most 2.
// - "L" 0 on a full event log (500 rows): the panel freezes its snapshot of the log (its count and
//   newest id) and reads the newest row of it; the raw side SELECTs the newest row and builds the
//   same answer. Aim: at most 5.
// Counters: "ratio" (the panel's total time over the raw total, throughput), "ratio_median" and
// "ratio_p99" (latency of one request) and each side's median and 99th percentile in microseconds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "bench_env.h"
#include "network/mod_zel.h"
#include "runtime/prog.h"
#include "store/store.h"

namespace {
using clk = std::chrono::steady_clock;
// The answer's layout leans on NODE_N being 128: status() packs one bit per node into 16 bytes and
// prints them as 32 hex digits, so a larger count would overrun b and tbl there.
constexpr u32 NODE_N = 128, NOTIFY_N = 16, ACTIVE_N = 8, AREA_N = 3, LOG_N = 500;
// Kind bits sit above the low 12 bits, which carry the device id, so id | kind names one virtual
// device: id 5 with the alarm kind is 0x00200005.
constexpr u32 VDEV_ALARM = 0x00200000u, VDEV_DOOR = 0x00010000u;

// A constant clock makes both sides print the same time stamp in their answers, on every
// iteration.
u32 bench_clock(void) { return 1800000000u; }

// The database both sides read: three areas, 128 detectors on bus nodes, pending notifications,
// active alarms and the event log. It has to be complete before a raw_t is built, because that one
// copies the runtime tables as they stand at that moment.
struct zel_env {
    std::string root, app;
    zel_env()
    {
        root = bench::sim_root("/tmp/panel-bench-zel-XXXXXX", bench_clock);
        app = path_map(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data", std::filesystem::copy_options::recursive);
        if (chdir(app.c_str()) != 0) return;
        if (!svc_db_install(1, 1) || !app_db_install(1, nullptr)) return;
        prog_db_hooks_install();
        // The areas and log rows already in the installed data go first, so that the inserts below
        // alone decide how many there are.
        svc_db_exec("DELETE FROM tbl_area; DELETE FROM tbl_log", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_area", nullptr);
        for (u32 i = 0; i < AREA_N; i++) {
            app_db_area_rec_t a;
            app_db_area_rec_getdef(&a);
            snprintf(a.tag_str, sizeof(a.tag_str), "A%u", i);
            a.ena_flg = 1;
            app_db_area_rec_insert(&a);
            app_db_exe_area_rec_t x;
            app_db_exe_area_rec_getdef(&x);
            // myid counts from 0 while the answer prints areas from 1; only the first area gets
            // ins_flg.
            x.myid = i;
            x.ins_flg = i == 0;
            app_db_exe_area_rec_insert(&x);
        }
        // One transaction holds the device and log inserts; otherwise each of the hundreds of rows
        // in the configuration file would be committed on its own.
        svc_db_transaction_start();
        for (u32 k = 0; k < NODE_N; k++) {
            app_db_dev_rec_t r;
            app_db_dev_rec_getdef(&r, "ALARM", "ALA009");
            snprintf(r.name_str, sizeof(r.name_str), "pir %u", k);
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x00A00000u + k);
            // Detectors are dealt to the areas in turn: k = 4 gives 4 % 3 = 1, hence mask 2.
            r.area_msk = 1u << (k % AREA_N);
            r.ena_flg = 1;
            // Bus nodes count from 1, so index k is node k + 1; status() binds the same value.
            r.zel_bus_node = k + 1;
            app_db_dev_rec_insert(&r, 0);
            if (k < NOTIFY_N) {
                app_db_exe_vdev_notify_rec_t n = {};
                // r.id is used here and for the state row below, so the device has to be inserted
                // first. The mask keeps the id clear of the kind bits, and the raw side finds the
                // row again by the same & 4095.
                n.vdev_id = (r.id & 4095) | VDEV_ALARM;
                n.area = k % AREA_N;
                n.cnt = 1;
                n.ts = bench_clock();
                app_db_exe_vdev_notify_rec_insert(&n);
            }
            if (k < ACTIVE_N) {
                app_db_exe_vdev_st_rec_t s = {};
                s.vdev_id = r.id | VDEV_ALARM;
                s.flg = 1;
                app_db_exe_vdev_st_rec_insert(&s);
            }
        }
        for (u32 i = 0; i < LOG_N; i++) {
            char sql[200];
            // The last row, i = 499, is the one the log benchmark reads: eve 5, dev_id 116,
            // user_id 1, res 2, message A1, ts 1700000499.
            snprintf(sql, sizeof(sql), "INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (%u, %u, %u, %u, "
                                       "'A%u', %u)", 1 + i % 5, 1 + i % NODE_N, i % 3, i % 2 ? 2u : 0u, i % 3, 1700000000 + i);
            svc_db_exec(sql, nullptr);
        }
        svc_db_transaction_stop(1);
        // The panel's protocol code takes its time from the same fixed clock as the raw side.
        zel_clock_fn = bench_clock;
    }
    // The database is shut down before its directory is deleted.
    ~zel_env()
    {
        svc_db_install(0, 1);
        std::filesystem::remove_all(root);
    }
};
// Built on the first call and shared by both benchmarks, so the installation is done once and
// stays outside the timed loops.
zel_env &env(void)
{
    static zel_env e;
    return e;
}

// An open session on port 5556; the request frame goes through the parser byte by byte.
struct panel_t {
    zel_ses_t s = {};
    panel_t()
    {
        // The session is put straight into the open state, so no opening exchange is part of the
        // measurement, and its unlimited length lets one session serve all iterations.
        s.state = ZEL_ST_OPEN;
        s.sep = ZEL_TAB;
        s.length_sec = s.left_sec = ZEL_LEN_UNLIMITED;
    }
    u32 once(const std::string &frame)
    {
        // Only the result for the last byte counts, so the frame must end with the byte that
        // completes it. An incomplete or refused frame gives 0, which run() reports as an error if
        // it happens in the last iteration.
        u32 done = 0;
        for (char c : frame) done = zel_rx_byte(&s, static_cast<u8>(c));
        return done && zel_dispatch(&s) ? s.tx_len : 0;
    }
};

sqlite3_stmt *prep(sqlite3 *db, const char *sql)
{
    // The persistent flag tells SQLite that the statement will be kept and reused. If preparing
    // fails, st stays null; stepping a null statement never yields a row, so the reads using it
    // come back empty.
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        fprintf(stderr, "bench_zel: %s: %s\n", sql, sqlite3_errmsg(db));
    return st;
}
// Fetches each column of the current row as text, so that SELECT * pays for its conversions;
// DoNotOptimize keeps the compiler from dropping the unused results.
void all_cols(sqlite3_stmt *st)
{
    for (int c = 0; c < sqlite3_column_count(st); c++) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
}

// The raw side: its own connection on the configuration file, the runtime tables copied into an
// in-memory database of its own, the statements prepared once.
struct raw_t {
    sqlite3 *db = nullptr, *ram = nullptr;
    sqlite3_stmt *dev = nullptr, *par = nullptr, *notify = nullptr, *st = nullptr, *log = nullptr, *area_cnt = nullptr;
    sqlite3_stmt *area[4] = {}, *area_notify[AREA_N] = {}, *doors = nullptr;
    raw_t()
    {
        sqlite3_open_v2((env().app + "/data/pnl.db").c_str(), &db, SQLITE_OPEN_READONLY, "unix");
        const std::string copy = env().root + "/ram.db";
        // The runtime tables travel through a file: the panel writes a backup, which is then
        // loaded into the private in-memory database. It is a snapshot, so later changes on the
        // panel's side do not show up here.
        svc_db_ram_backup(copy.c_str());
        sqlite3 *src = nullptr;
        sqlite3_open_v2(":memory:", &ram, SQLITE_OPEN_READWRITE, "unix");
        sqlite3_open_v2(copy.c_str(), &src, SQLITE_OPEN_READONLY, "unix");
        sqlite3_backup *bk = sqlite3_backup_init(ram, "main", src, "main");
        // -1 copies all pages in a single step; the backup has to be finished before its source
        // connection is closed.
        sqlite3_backup_step(bk, -1);
        sqlite3_backup_finish(bk);
        sqlite3_close(src);
        dev = prep(db, "SELECT * FROM tbl_dev WHERE zel_bus_node = ? AND del_flg = 0 ORDER BY id ASC LIMIT 0, 1");
        par = prep(db, "SELECT par_id, par_val FROM tbl_dev_par WHERE dev_id = ? ORDER BY id");
        // Matches on the device id alone, whatever the kind, so the caller has to test the kind
        // bits of each row.
        notify = prep(ram, "SELECT vdev_id FROM tbl_exe_vdev_notify WHERE (vdev_id & 4095) = ?");
        // Matches the whole value, so the caller binds id | kind and runs it once per kind.
        st = prep(ram, "SELECT vdev_id FROM tbl_exe_vdev_st WHERE vdev_id = ? AND flg = 1");
        static const char *const area_sql[4] = {
            "SELECT * FROM tbl_exe_area WHERE ins_flg = 1 AND ins_sec = 0 ORDER BY myid ASC",
            "SELECT * FROM tbl_exe_area WHERE ins_flg = 1 AND ins_sec = 0 AND alarm_flg = 1 AND alarm_sec > 0 ORDER BY myid ASC",
            "SELECT * FROM tbl_exe_area WHERE ins_flg = 1 AND ins_sec = 0 AND prealarm_flg = 1 AND prealarm_sec > 0 ORDER BY myid ASC",
            "SELECT * FROM tbl_exe_area WHERE ins_flg = 1 ORDER BY myid ASC",
        };
        for (u32 i = 0; i < 4; i++) area[i] = prep(ram, area_sql[i]);
        area_cnt = prep(ram, "SELECT COUNT(*) FROM tbl_exe_area");
        for (u32 i = 0; i < AREA_N; i++) {
            char sql[160];
            // The area number is written into the text, giving one statement per area. The mask
            // covers the bits above the 12-bit device id, so a row with no kind bit is not
            // counted, and DISTINCT counts a device with several equal rows once.
            snprintf(sql, sizeof(sql), "SELECT COUNT(DISTINCT vdev_id) FROM tbl_exe_vdev_notify WHERE (area = %u) AND NOT ((vdev_id & %u) = 0)",
                     i, 0xFFFFF000u);              // the engine's event kinds
            area_notify[i] = prep(ram, sql);
        }
        char sql[120];
        snprintf(sql, sizeof(sql), "SELECT vdev_id FROM tbl_exe_vdev_st WHERE NOT ((vdev_id & %u) = 0) AND flg = 1", VDEV_DOOR);
        doors = prep(ram, sql);
        log = prep(db, "SELECT * FROM tbl_log ORDER BY id DESC LIMIT 1");
    }
    ~raw_t()
    {
        // Statements go before their connections: sqlite3_close refuses to close a connection that
        // still has unfinalized ones. Finalizing a null statement does nothing.
        for (sqlite3_stmt *s : {dev, par, notify, st, log, area_cnt, doors}) sqlite3_finalize(s);
        for (sqlite3_stmt *s : area) sqlite3_finalize(s);
        for (sqlite3_stmt *s : area_notify) sqlite3_finalize(s);
        sqlite3_close(db);
        sqlite3_close(ram);
    }
    // Runs a single-value query; no row counts as 0. The value is taken before the reset, which
    // makes the statement ready for its next run.
    static u32 one_u32(sqlite3_stmt *q)
    {
        u32 v = sqlite3_step(q) == SQLITE_ROW ? static_cast<u32>(sqlite3_column_int64(q, 0)) : 0;
        sqlite3_reset(q);
        return v;
    }
    // Folds the rows into a bit mask by area number: myid 0 and 2 give 5. Numbers from 32 up are
    // skipped, as a shift that wide is undefined for a u32.
    static u32 msk(sqlite3_stmt *q, int myid_col)
    {
        u32 m = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            all_cols(q);
            const u32 id = static_cast<u32>(sqlite3_column_int64(q, myid_col));
            if (id < 32) m |= 1u << id;
        }
        sqlite3_reset(q);
        return m;
    }
    static void areas_put(char *out, u32 m)
    {
        // Prints the mask as a list counted from 1: 5 becomes "1,3" and an empty mask "-". o still
        // equal to out means nothing has been written yet, so no comma is due. All 32 areas take
        // 86 characters and the terminator, within the callers' 100.
        char *o = out;
        for (u32 i = 0; i < 32; i++)
            if (m & (1u << i)) o += sprintf(o, "%s%u", o == out ? "" : ",", i + 1);
        if (o == out) strcpy(out, "-");
    }
    u32 status(char *tx)
    {
        // One set of flag bits per node is collected first and then turned into four bitmaps, one
        // per bit position: bit 0 alarm active, bit 2 notification pending, bit 3 door. Bit 1 is
        // never set here, so the second table is all zeros.
        u32 flags[NODE_N];
        for (u32 k = 0; k < NODE_N; k++) {
            flags[k] = 0;
            sqlite3_bind_int64(dev, 1, k + 1);
            if (sqlite3_step(dev) != SQLITE_ROW) {
                // The reset is needed on this path too: SQLite rejects a bind on a statement that
                // was stepped and not reset, which would spoil the lookup of the next node.
                sqlite3_reset(dev);
                continue;
            }
            all_cols(dev);
            // Column values are valid only while the row is current, so the id is taken before the
            // reset.
            const u32 id = static_cast<u32>(sqlite3_column_int64(dev, 0));
            sqlite3_reset(dev);
            sqlite3_bind_int64(par, 1, id);
            while (sqlite3_step(par) == SQLITE_ROW) all_cols(par);
            sqlite3_reset(par);
            u32 f = 0;
            sqlite3_bind_int64(notify, 1, id);
            while (sqlite3_step(notify) == SQLITE_ROW)
                if (static_cast<u32>(sqlite3_column_int64(notify, 0)) & VDEV_ALARM) f |= 0x04;
            sqlite3_reset(notify);
            sqlite3_bind_int64(st, 1, id | VDEV_ALARM);
            if (sqlite3_step(st) == SQLITE_ROW) f |= 0x01;
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, id | VDEV_DOOR);
            if (sqlite3_step(st) == SQLITE_ROW) f |= 0x08;
            sqlite3_reset(st);
            flags[k] = f;
        }
        const int myid = 1;                     // tbl_exe_area: id, myid, ...
        const u32 armed = msk(area[0], myid), alarm = msk(area[1], myid), pre = msk(area[2], myid);
        const u32 n_area = one_u32(area_cnt);
        u32 notified = 0, door = 0;
        for (u32 i = 0; i < AREA_N && i < n_area; i++) {
            // The area count is queried again for each area although n_area holds it, so that this
            // read is part of the timed work.
            if (one_u32(area_cnt) && one_u32(area_notify[i])) notified |= 1u << i;
            while (sqlite3_step(doors) == SQLITE_ROW) door |= 1u << i;
            sqlite3_reset(doors);
        }
        char a[5][100], tbl[4][33], now[16];
        areas_put(a[0], armed);
        areas_put(a[1], alarm);
        areas_put(a[2], pre);
        areas_put(a[3], notified);
        areas_put(a[4], door);
        for (u32 bit = 0; bit < 4; bit++) {
            u8 b[16] = {};
            // Node index k goes to byte k / 8, bit k % 8, lowest bit first: k = 9 sets bit 1 of
            // b[1], printed as "02".
            for (u32 k = 0; k < NODE_N; k++)
                if (flags[k] >> bit & 1) b[k / 8] |= static_cast<u8>(1u << (k % 8));
            // Each call writes two digits and a terminator, which the next call overwrites; the
            // last one lands at index 32, the end of the 33-byte row.
            for (u32 i = 0; i < 16; i++) snprintf(tbl[bit] + 2 * i, 3, "%02X", b[i]);
        }
        zel_ts_str(bench_clock(), now);
        // The literal is split after \x02 because a hex escape takes in every hex digit that
        // follows, and the "c" would become part of it. The door areas, a[4], come last, after the
        // four node tables.
        return static_cast<u32>(snprintf(tx, ZEL_TX_SIZE, "\x02" "c\t1\tS\t1\t4242\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\x03", now,
                                         a[0], a[1], a[2], a[3], tbl[0], tbl[1], tbl[2], tbl[3], a[4]));
    }
    u32 newest(char *tx)
    {
        // An empty log gives length 0, which run() turns into an error.
        if (sqlite3_step(log) != SQLITE_ROW) {
            sqlite3_reset(log);
            return 0;
        }
        all_cols(log);
        const u32 eve = static_cast<u32>(sqlite3_column_int64(log, 1)), dev_id = static_cast<u32>(sqlite3_column_int64(log, 2));
        const u32 user_id = static_cast<u32>(sqlite3_column_int64(log, 3)), res = static_cast<u32>(sqlite3_column_int64(log, 4));
        const u32 ts = static_cast<u32>(sqlite3_column_int64(log, 6));
        // This pointer belongs to the statement and dies with its reset, so the reset waits until
        // the answer is formatted.
        const char *m = reinterpret_cast<const char *>(sqlite3_column_text(log, 5));
        char t[16];
        zel_ts_str(ts, t);
        const u32 n = static_cast<u32>(snprintf(tx, ZEL_TX_SIZE, "\x02" "c\t1\tL\tC\t1\t%s\t%u\t%u\t1\t%u\t%s\t%u\t%s\x03", t, eve, dev_id,
                                                res, m ? m : "", user_id, m ? m : ""));
        sqlite3_reset(log);
        return n;
    }
};

// Takes its own copy to sort, leaving the caller's samples in order. The index is size * p / 100,
// capped at the last element: 200 samples at p = 99 give index 198.
double pct(std::vector<double> v, u32 p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * p / 100)];
}

template <typename P, typename R>
void run(benchmark::State &state, P panel_fn, R raw_fn)
{
    std::vector<double> pnl_us, raw_us;
    u32 pnl_len = 0, raw_len = 0;
    for (auto _ : state) {
        // Both sides run back to back in each iteration, so a drift in machine speed falls on both
        // alike; t1 ends one span and starts the other.
        const auto t0 = clk::now();
        pnl_len = panel_fn();
        const auto t1 = clk::now();
        raw_len = raw_fn();
        const auto t2 = clk::now();
        pnl_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        raw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    // The lengths are those of the last iteration, and 0 means that side built no answer.
    if (!pnl_len || !raw_len) state.SkipWithError("no answer built");
    double pnl_sum = 0, raw_sum = 0;
    for (double v : pnl_us) pnl_sum += v;
    for (double v : raw_us) raw_sum += v;
    // Ratio of the summed times, so slow outliers weigh in fully; ratio_median and ratio_p99
    // compare single requests instead.
    state.counters["ratio"] = raw_sum > 0 ? pnl_sum / raw_sum : 0;
    state.counters["panel_median_us"] = pct(pnl_us, 50);
    state.counters["panel_p99_us"] = pct(pnl_us, 99);
    state.counters["raw_median_us"] = pct(raw_us, 50);
    state.counters["raw_p99_us"] = pct(raw_us, 99);
    state.counters["ratio_median"] = pct(raw_us, 50) > 0 ? pct(pnl_us, 50) / pct(raw_us, 50) : 0;
    state.counters["ratio_p99"] = pct(raw_us, 99) > 0 ? pct(pnl_us, 99) / pct(raw_us, 99) : 0;
    // The two answer sizes let a reader check that both sides built comparable answers.
    state.counters["panel_bytes"] = pnl_len;
    state.counters["raw_bytes"] = raw_len;
}

void BM_zel_status_128_nodes_vs_raw(benchmark::State &state)
{
    // The environment comes first, since raw_t opens and copies its databases; both objects are
    // ready before the timed loop starts.
    env();
    panel_t p;
    raw_t raw;
    char tx[ZEL_TX_SIZE + 8];
    run(state, [&] { return p.once("\x02R\t1\tS\tH0\x03"); }, [&] { return raw.status(tx); });
}
// Wall-clock time, not CPU time, decides how many iterations are run.
BENCHMARK(BM_zel_status_128_nodes_vs_raw)->UseRealTime();

void BM_zel_log_newest_of_500_vs_raw(benchmark::State &state)
{
    env();
    panel_t p;
    raw_t raw;
    char tx[ZEL_TX_SIZE + 8];
    // The session object outlives the iterations, so each request starts from the state the
    // previous one left in it.
    run(state, [&] { return p.once("\x02R\t1\tL\tH0\t0\x03"); }, [&] { return raw.newest(tx); });
}
BENCHMARK(BM_zel_log_newest_of_500_vs_raw)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
