// bench_cen: the alarm engine with 8 areas and 200 detectors on an installed database.
//   BM_cen_tick_idle     one idle engine tick; counter "raw_ratio": its time over the same SQL
//                        statements run raw on SQLite (an idle tick runs 4: the exit-time select,
//                        the one counter update, the area read, the bridge state's area read;
//                        the bridge state file is written besides)
//   BM_cen_catch_up_day  the catch-up of 86,400 s; counter "tick_ratio": its time over one tick
//   BM_cen_rebuild       the virtual-device rebuild from 200 devices
//   BM_cen_alarm_trip    a detector's alarm through the engine core: the device activity, the area
//                        alarm mark, the step with the alert choice and the panel siren, then the
//                        disarm (the alarm queue's fan-out to the channels is not built yet)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include "engine/cen_int.h"
#include "runtime/prog.h"
#include "runtime/mod_int.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

namespace {
constexpr u32 DEVS = 200, AREAS = 8;
u32 clock_ts = 1736942400;
u32 bench_clock(void) { return clock_ts; }
void discard(const char *, void *) {}
int sink(u32, u32, u32, const void *, u32) { return 1; }

struct bench_cen_env {
    std::string dir, old_cwd;
    u32 det_id = 0;
    bench_cen_env()
    {
        // The board keeps /ramdisk in RAM: a tmpfs root keeps disk flushes of the state file out of the tick.
        char tmpl[] = "/dev/shm/panel-bench-cen-XXXXXX";
        dir = mkdtemp(tmpl);
        plat_install(plat_sim_ops_get(dir.c_str()));
        sys_ini();
        my_log_sink_set(discard, nullptr);
        mod_send_hook_set(sink);
        svc_db_clock_fn_set(bench_clock);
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
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par; DELETE FROM tbl_area; "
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
        for (u32 i = 0; i < DEVS; i++) {
            app_db_dev_rec_t r;
            app_db_dev_rec_getdef(&r, "ALARM", "ALA009");
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x100000 + i);
            r.area_msk = 1u << (i % AREAS);
            r.ena_flg = 1;
            app_db_dev_rec_insert(&r, 0);
            if (i == 0) det_id = r.id;
        }
        mod_cen(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_cen(MOD_EVE_START, MOD_NUM, nullptr);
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

// The idle tick's statements on a plain SQLite connection with the same area table.
double raw_ns(u32 n)
{
    sqlite3 *h = nullptr;
    sqlite3_open(":memory:", &h);
    std::string cols = "id INTEGER PRIMARY KEY AUTOINCREMENT, myid INTEGER, and_area_a_msk INTEGER, and_area_b_msk INTEGER, "
                       "ins_flg BOOLEAN, ins_sec INTEGER, ins_src_dev_id INTEGER, ins_src_user_id INTEGER";
    const char *k[] = {"prealarm", "alarm", "shock", "tamper", "antimask", "medic", "panic", "rapina", "tecno", "anom", "bat", "chime"};
    for (const char *x : k) cols += std::string(", ") + x + "_flg BOOLEAN, " + x + "_sec INTEGER";
    cols += ", keep_alarm_flg BOOLEAN";
    sqlite3_exec(h, ("CREATE TABLE tbl_exe_area (" + cols + ")").c_str(), nullptr, nullptr, nullptr);
    for (u32 i = 0; i < AREAS; i++)
        sqlite3_exec(h, ("INSERT INTO tbl_exe_area (myid) VALUES (" + std::to_string(i) + ")").c_str(), nullptr, nullptr, nullptr);
    std::string upd = "UPDATE tbl_exe_area SET ins_sec = MAX(ins_sec - 1, 0)";
    const char *order[] = {"shock", "prealarm", "alarm", "tamper", "antimask", "medic", "panic", "rapina", "tecno", "anom", "bat", "chime"};
    for (const char *x : order) {
        std::string n = x, left = "MAX(" + n + "_sec - 1, 0)";
        upd += ", " + n + "_sec = " + left + ", " + n + "_flg = CASE WHEN " + left + " = 0 THEN 0 ELSE " + n + "_flg END";
    }
    const std::string stmts[] = {
        "SELECT * FROM tbl_exe_area WHERE ins_flg = 1 AND ins_sec > 0 AND MAX(ins_sec - 1, 0) = 0 ORDER BY myid ASC",
        upd,
        "SELECT * FROM tbl_exe_area",
        "SELECT * FROM tbl_exe_area WHERE ins_flg = 1 AND ins_sec = 0",
    };
    sqlite3_stmt *st[4];
    for (u32 i = 0; i < 4; i++) sqlite3_prepare_v2(h, stmts[i].c_str(), -1, &st[i], nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (u32 r = 0; r < n; r++)
        for (auto *s : st) {
            while (sqlite3_step(s) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(s); c++) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
            sqlite3_reset(s);
        }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
    for (auto *s : st) sqlite3_finalize(s);
    sqlite3_close(h);
    return ns;
}

void BM_cen_tick_idle(benchmark::State &state)
{
    env();
    for (auto _ : state) tick();
    state.counters["raw_ratio"] = tick_ns(2000) / raw_ns(2000);
}
BENCHMARK(BM_cen_tick_idle);

void BM_cen_catch_up_day(benchmark::State &state)
{
    env();
    u32 sec = 86400;
    for (auto _ : state) {
        clock_ts += sec;
        mod_cen(MOD_EVE_CEN_TIMER_SYNC, MOD_POW, &sec);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < 500; i++) {
        clock_ts += sec;
        mod_cen(MOD_EVE_CEN_TIMER_SYNC, MOD_POW, &sec);
    }
    double catch_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 500;
    state.counters["tick_ratio"] = catch_ns / tick_ns(500);
}
BENCHMARK(BM_cen_catch_up_day);

void BM_cen_rebuild(benchmark::State &state)
{
    env();
    for (auto _ : state) app_cen_exe_vdev_st_rebuild();
}
BENCHMARK(BM_cen_rebuild)->Unit(benchmark::kMillisecond);

void BM_cen_alarm_trip(benchmark::State &state)
{
    bench_cen_env &e = env();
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
}

BENCHMARK_MAIN();
