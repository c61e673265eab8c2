// bench_cen: the alarm engine with 8 areas and up to 200 detectors on an installed database. Each
// benchmark runs once and measures its two sides alternately, five rounds; the counters are the
// ratio's min, median and max over the rounds and the median time of each side (microseconds).
//   BM_cen_tick_idle     one idle engine tick against the same statements replayed raw: the tick's
//                        statements are captured (both connections, in order, with their bound
//                        values) and prepared once on plain SQLite connections to copies of the two
//                        databases, file copy with the panel's pragmas (rollback journal, full
//                        syncs); "stmt" is their number. The tick also writes the bridge state file.
//   BM_cen_catch_up_day  the catch-up of 86,400 s against one tick, with 0, 50 and 200 detectors,
//                        once every detector is already marked lost (the supervision check finds
//                        them lost and queued: nothing new); "first_us" is the one first catch-up
//                        before the rounds
//   BM_cen_catch_up_day_first  the first catch-up after a silent day against one tick, with 0, 50
//                        and 200 detectors each round new (their set-up not timed): every
//                        detector's supervision lost for real, logged and queued

//   BM_cen_rebuild       the virtual-device rebuild from 200 devices
//   BM_cen_alarm_trip    a detector's alarm through the engine core: the device activity, the area
//                        alarm mark, the step with the alert choice and the panel siren, then the
//                        disarm (the alarm queue's fan-out to the channels is not built yet)
//   BM_cen_idle_second   MOD_CEN's idle second in the real process (the panel on the simulated board
//                        with 200 detectors, set up, disarmed): its thread's CPU time over windows
//                        of IDLE_SEC seconds (/proc schedstat), per second, against a raw second
//                        run beside it in the same window, once a second on the benchmark's thread
//                        (its CPU time): the idle tick's statements replayed raw as in
//                        BM_cen_tick_idle, and the panel's state file written as the tick writes
//                        it (a new file renamed over the old, in the panel's /ramdisk folder).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "engine/cen_int.h"
#include "runtime/prog.h"
#include "runtime/mod_int.h"
#include "store/svc_db_int.h"
#include "bench_env.h"
#include "bench_proc.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {
constexpr u32 DEVS = 200, AREAS = 8, ROUNDS = 5;
u32 clock_ts = 1736942400;
u32 bench_clock(void) { return clock_ts; }
int sink(u32, u32, u32, const void *, u32) { return 1; }

struct bench_cen_env {
    std::string dir, old_cwd;
    u32 det_id = 0;
    bench_cen_env()
    {
        // The board keeps /ramdisk in RAM: a tmpfs root keeps disk flushes of the state file out of the tick.
        dir = bench::sim_root("/dev/shm/panel-bench-cen-XXXXXX", bench_clock);
        mod_send_hook_set(sink);
        std::string app = path_map("/home/user/new");
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data", std::filesystem::copy_options::recursive);
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        if (chdir(app.c_str()) != 0) return;
        prog_db_hooks_install();
        svc_db_install(1, 1);
        app_db_install(1, nullptr);
        // area ids 1..8 (the area mask's bits), as an installation numbers them
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par; DELETE FROM tbl_area; "
                    "DELETE FROM sqlite_sequence WHERE name = 'tbl_area'; "
                    "UPDATE tbl_set SET wizard_step = 16, imq_ena_flg = 0, texit = 30, talarm = 180", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_area", nullptr);
        for (u32 i = 0; i < AREAS; i++) {
            app_db_area_rec_t a;
            app_db_area_rec_getdef(&a);
            a.ena_flg = 1;
            app_db_area_rec_insert(&a);
            app_db_exe_area_rec_t r;
            app_db_exe_area_rec_getdef(&r);
            r.myid = i;
            app_db_exe_area_rec_insert(&r);
        }
        devices_put(DEVS);
        mod_cen(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_cen(MOD_EVE_START, MOD_NUM, nullptr);
    }
    // n detectors (ALA009, one area each, round the 8) in place of those there, the engine
    // restarted on them.
    void devices_set(u32 n)
    {
        svc_db_exec("DELETE FROM tbl_dev WHERE subcategory_str = 'ALA009'", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_spv", nullptr);
        devices_put(n);
        cen_exe_restart();
    }
    void devices_put(u32 n)
    {
        for (u32 i = 0; i < n; i++) {
            app_db_dev_rec_t r;
            app_db_dev_rec_getdef(&r, "ALARM", "ALA009");
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x100000 + i);
            r.area_msk = 1u << (i % AREAS);
            r.ena_flg = 1;
            app_db_dev_rec_insert(&r, 0);
            if (i == 0) det_id = r.id;
        }
    }
    ~bench_cen_env()
    {
        svc_db_install(0, 1);
        mod_send_hook_set(nullptr);
        if (chdir(old_cwd.c_str()) != 0) {}
        std::filesystem::remove_all(dir);
    }
};
bench_cen_env &env(void)
{
    static bench_cen_env e;
    return e;
}

void tick(void)
{
    clock_ts++;
    mod_timer_par_t t = {SVC_HW_TIMER_CEN, 1};
    mod_cen(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
}

double tick_ns(u32 n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < n; i++) tick();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

// The statements run on the panel's connections while fn runs: connection, text with the bound
// values; the statements of triggers are left out (their statement is counted).
struct stmt_t {
    u32 conn;
    std::string sql;
};
std::vector<stmt_t> capture(const std::function<void()> &fn)
{
    static std::vector<stmt_t> *out;
    std::vector<stmt_t> v;
    out = &v;
    auto cb = [](unsigned, void *ctx, void *p, void *x) -> int {
        const char *text = static_cast<const char *>(x);
        if (text && strncmp(text, "--", 2) == 0) return 0;
        char *e = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(p));
        out->push_back({static_cast<u32>(reinterpret_cast<uintptr_t>(ctx)), e ? e : (text ? text : "")});
        sqlite3_free(e);
        return 0;
    };
    for (u32 c = 0; c < SVC_DB_CONN_NUM; c++)
        sqlite3_trace_v2(svc_db_handle(c), SQLITE_TRACE_STMT, cb, reinterpret_cast<void *>(static_cast<uintptr_t>(c)));
    fn();
    for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) sqlite3_trace_v2(svc_db_handle(c), 0, nullptr, nullptr);
    return v;
}

// The captured statements on plain SQLite connections to copies of the panel's two databases.
struct raw_replay {
    sqlite3 *db[SVC_DB_CONN_NUM] = {};
    std::vector<sqlite3_stmt *> st;
    std::string file;
    explicit raw_replay(const std::vector<stmt_t> &stmts)
    {
        file = env().dir + "/raw.db";
        std::filesystem::remove(file);
        svc_db_backup(file.c_str());
        sqlite3_open_v2(file.c_str(), &db[SVC_DB_FILE], SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        sqlite3_exec(db[SVC_DB_FILE], "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        sqlite3_open_v2(":memory:", &db[SVC_DB_RAM], SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        sqlite3_backup *b = sqlite3_backup_init(db[SVC_DB_RAM], "main", svc_db_handle(SVC_DB_RAM), "main");
        if (b) {
            sqlite3_backup_step(b, -1);
            sqlite3_backup_finish(b);
        }
        for (const auto &s : stmts) {
            sqlite3_stmt *p = nullptr;
            if (sqlite3_prepare_v2(db[s.conn], s.sql.c_str(), -1, &p, nullptr) == SQLITE_OK && p) st.push_back(p);
        }
    }
    ~raw_replay()
    {
        for (auto *p : st) sqlite3_finalize(p);
        for (auto *h : db) sqlite3_close(h);
        std::filesystem::remove(file);
    }
    double ns(u32 n)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (u32 r = 0; r < n; r++)
            for (auto *s : st) {
                while (sqlite3_step(s) == SQLITE_ROW)
                    for (int c = 0; c < sqlite3_column_count(s); c++) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
                sqlite3_reset(s);
            }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
    }
};

// ROUNDS of (a, b) measured alternately: the ratio a/b's min, median and max and each side's median.
void side_by_side(benchmark::State &state, const char *a_name, const std::function<double()> &a, const char *b_name,
                  const std::function<double()> &b)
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
    state.counters[std::string(a_name) + "_us"] = med(ta) / 1000;
    state.counters[std::string(b_name) + "_us"] = med(tb) / 1000;
}

void BM_cen_tick_idle(benchmark::State &state)
{
    env().devices_set(DEVS);
    for (u32 i = 0; i < 10; i++) tick();
    const auto stmts = capture(tick);
    if (getenv("BENCH_CEN_STMTS"))
        for (const auto &s : stmts) fprintf(stderr, "%u %s\n", s.conn, s.sql.c_str());
    raw_replay raw(stmts);
    for (auto _ : state) side_by_side(state, "tick", [] { return tick_ns(500); }, "raw", [&] { return raw.ns(500); });
    state.counters["stmt"] = static_cast<double>(stmts.size());
}
BENCHMARK(BM_cen_tick_idle)->Iterations(1)->Unit(benchmark::kMillisecond);

// The event log's last row id (the log is trimmed: counts what was appended).
u64 log_rows(void)
{
    svc_db_qres_t q = nullptr;
    u64 n = 0;
    if (svc_db_conn_query(SVC_DB_FILE, "SELECT IFNULL(MAX(rowid), 0) FROM tbl_log", nullptr, 0, &q) && svc_db_step(q)) n = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    return n;
}

void catch_up(void)
{
    u32 sec = 86400;
    clock_ts += sec;
    mod_cen(MOD_EVE_CEN_TIMER_SYNC, MOD_POW, &sec);
}
double catch_up_ns(u32 n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < n; i++) catch_up();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

void BM_cen_catch_up_day(benchmark::State &state)
{
    env().devices_set(static_cast<u32>(state.range(0)));
    const double first = catch_up_ns(1);
    if (getenv("BENCH_CEN_STMTS")) {
        const auto stmts = capture(catch_up);
        fprintf(stderr, "catch-up with %ld devices: %zu statements\n", state.range(0), stmts.size());
    }
    for (auto _ : state) side_by_side(state, "catch_up", [] { return catch_up_ns(50); }, "tick", [] { return tick_ns(50); });
    state.counters["first_us"] = first / 1000;
}
BENCHMARK(BM_cen_catch_up_day)->ArgName("devices")->Arg(0)->Arg(50)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_cen_catch_up_day_first(benchmark::State &state)
{
    const u32 n = static_cast<u32>(state.range(0));
    u64 logged = 0;
    for (auto _ : state)
        side_by_side(state, "first_catch_up", [n, &logged] {
            env().devices_set(n);
            const u64 log0 = log_rows();
            const double ns = catch_up_ns(1);
            logged = log_rows() - log0;
            return ns;
        }, "tick", [] { return tick_ns(50); });
    state.counters["log_rows"] = static_cast<double>(logged);     // the log rows one first catch-up appends
}
BENCHMARK(BM_cen_catch_up_day_first)->ArgName("devices")->Arg(0)->Arg(50)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_cen_rebuild(benchmark::State &state)
{
    env().devices_set(DEVS);
    for (auto _ : state) app_cen_exe_vdev_st_rebuild();
}
BENCHMARK(BM_cen_rebuild)->Unit(benchmark::kMillisecond);

void BM_cen_alarm_trip(benchmark::State &state)
{
    bench_cen_env &e = env();
    e.devices_set(DEVS);
    app_cen_exe_area_change(0xFF, 0xFF, 0xFF, 0, 0);
    app_db_set_rec_t s;
    app_db_set_load(&s);
    for (u32 i = 0; i < 31; i++) tick();
    app_db_dev_rec_t d = {};
    d.id = e.det_id;
    app_db_dev_load(&d);
    for (auto _ : state) {
        mod_cen_dev_act_t a = {};
        a.dev = d;
        a.eve_msk = VDEV_ALARM_BIT;
        a.on_flg = 1;
        mod_cen(MOD_EVE_CEN_DEV_ACT, MOD_RF, &a);
        app_cen_exe_vdev_notify_put(d.id | VDEV_ALARM_BIT, d.area_msk);
        app_cen_exe_area_alarm(d.area_msk, d.area_msk);
        tick();
        a.on_flg = 0;
        mod_cen(MOD_EVE_CEN_DEV_ACT, MOD_RF, &a);
        state.PauseTiming();
        app_cen_exe_area_change(0xFF & ~d.area_msk, d.area_msk, 0, 0, 0);
        app_cen_exe_area_change(0xFF, d.area_msk, d.area_msk, 0, 0);
        svc_db_ram_exec("UPDATE tbl_exe_area SET ins_sec = 0", nullptr);
        app_cen_exe_vdev_notify_flush(VDEV_EVE_MSK, 0xFF);
        tick();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_cen_alarm_trip);

constexpr u32 IDLE_SEC = 5;

// The CPU time a thread has run, nanoseconds (0 when it is gone).
u64 task_cpu_ns(pid_t pid, const std::string &tid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + tid + "/schedstat");
    u64 ns = 0;
    f >> ns;
    return ns;
}
std::string task_named(pid_t pid, const std::string &name)
{
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream f(e.path() / "comm");
        std::string c;
        std::getline(f, c);
        if (c == name) return e.path().filename().string();
    }
    return "";
}
u64 self_cpu_ns(void)
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<u64>(t.tv_sec) * 1000000000u + static_cast<u64>(t.tv_nsec);
}
// The state file as the tick writes it: a new file of the same bytes renamed over the old.
void file_replace(const std::string &path, const std::string &text)
{
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    benchmark::DoNotOptimize(write(fd, text.data(), text.size()));
    fchmod(fd, 0644);
    close(fd);
    rename(tmp.c_str(), path.c_str());
}

void BM_cen_idle_second(benchmark::State &state)
{
    env().devices_set(DEVS);
    for (u32 i = 0; i < 10; i++) tick();
    raw_replay raw(capture(tick));
    char tmpl[] = "/tmp/panel-bench-cen-idle-XXXXXX";
    const std::string root = mkdtemp(tmpl), db = root + "/home/user/new/data/pnl.db";
    {
        proc_t first(root);
        first.start();
        if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) {
            state.SkipWithError("no first start");
            return;
        }
    }
    std::string q = "BEGIN; UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0;";
    for (u32 i = 0; i < DEVS; i++) {
        char sn[16];
        snprintf(sn, sizeof(sn), "%08X", 0x00600000 + i);
        q += std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, area_msk, "
                         "cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', 'dev ") + sn + "', '" + sn + "', 0, 1, 0);"
             "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"
             "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 58, '1' FROM tbl_dev WHERE sn_str = '" + sn + "';";
    }
    q += "COMMIT;";
    proc_t p(root);
    std::string tid;
    if (exec_sql(db, q)) {
        p.start();
        if (p.wait_log("[CEN ] cen_tick: engine step running", 120)) tid = task_named(p.pid, "MOD_CEN");
    }
    if (tid.empty()) {
        state.SkipWithError("the panel's engine does not run");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));     // the start's work over
    std::ifstream bf(root + "/ramdisk/bridge_lsf.xml");
    const std::string bridge((std::istreambuf_iterator<char>(bf)), {});
    const std::string raw_file = root + "/ramdisk/bench_raw_state.xml";
    std::vector<double> r, tp, tr;
    for (auto _ : state) {
        for (u32 round = 0; round < ROUNDS; round++) {
            const auto t0 = std::chrono::steady_clock::now();
            const u64 c0 = task_cpu_ns(p.pid, tid);
            u64 raw_ns = 0;
            for (u32 s = 0; s < IDLE_SEC; s++) {
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1000 * s + 500));
                const u64 a = self_cpu_ns();
                raw.ns(1);
                file_replace(raw_file, bridge);
                raw_ns += self_cpu_ns() - a;
            }
            std::this_thread::sleep_until(t0 + std::chrono::seconds(IDLE_SEC));
            const u64 c1 = task_cpu_ns(p.pid, tid);
            tp.push_back(static_cast<double>(c1 - c0) / IDLE_SEC);
            tr.push_back(static_cast<double>(raw_ns) / IDLE_SEC);
            r.push_back(tp.back() / tr.back());
        }
    }
    auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["ratio_min"] = *std::min_element(r.begin(), r.end());
    state.counters["ratio_med"] = med(r);
    state.counters["ratio_max"] = *std::max_element(r.begin(), r.end());
    state.counters["cen_cpu_us_per_s"] = med(tp) / 1000;
    state.counters["raw_cpu_us_per_s"] = med(tr) / 1000;
    state.counters["stmt"] = static_cast<double>(raw.st.size());
    p.stop();
    std::filesystem::remove_all(root);
    std::filesystem::remove(root + ".out");
}
BENCHMARK(BM_cen_idle_second)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_MAIN();
