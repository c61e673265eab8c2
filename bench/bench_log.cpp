// bench_log: appending 10,000 event-log rows with app_db_log_save (each append trims the log to
// 500 entries and looks for orphaned snapshots first), in standard and in certified mode with a
// budgeted device, on a configuration database file.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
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

void BM_log_append_10000(benchmark::State &state)
{
    env().imq_set(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        for (u32 i = 0; i < 10000; i++)
            app_db_log_save(LOG_EVE_ALARM, 1 + i % 64, 0, LOG_RES_OK, "A1 A2 A3", nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_log_append_10000)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
