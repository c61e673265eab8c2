// bench_queue_keep: the queues' durable copy (data/queue.db) against the same rows in the runtime
// database alone, in wall time. One alarm's rows: a report to the receiving centre, two SMS, two
// voice calls and an e-mail, queued as the engine queues them, in one engine step (the step's
// close makes them durable with one sync of the copy, and its log rows with one configuration
// commit), then read when due and deleted as delivered by their senders, each delete with its own
// sync as on the senders' threads (with tried: each SMS, call and mail fails one try first and is
// requeued, an unsynced commit). Each run times ALARMS alarms in memory alone, then attaches the
// copy and, after a few alarms that prepare the statements, times ALARMS alarms with it: the panel
// keeps the copy attached and its statements prepared for its whole life. The reported time is
// the side with the copy; counters: ratio (copy / memory alone) of the whole alarm and step_ratio
// of the engine's step alone, microseconds per alarm of each side (keep_us, ram_us) and of the
// step (step_us, ram_step_us), fdatasync calls per alarm of each side (sync, ram_sync), of the step
// with the copy (step_sync), the copy's own (keep_sync = sync - ram_sync) and the median time of
// one synced 1 KiB overwrite in the copy's folder (fdatasync_us, what a commit waits for). Five
// repetitions: median, min and max of each.
//   BM_alarm_rows/storage:0            the copy on the data disk (the benchmark's /tmp folder)
//   BM_alarm_rows/storage:1            the copy on /dev/shm (the engine's own work, syncs free)
//   BM_alarm_rows_logged/storage:0|1   the same with the event-log rows that go with it on the
//                                      configuration database (the alarm's in the step, one per
//                                      delivery)
//   BM_alarm_rows_tried/storage:0|1    the rows of BM_alarm_rows, each but the report tried twice
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>
#include "bench_sync.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "bench_env.h"

namespace {
u32 bench_clock(void) { return 1736942400; }

struct bench_keep_env {
    std::string dir, shm;
    bench_keep_env()
    {
        dir = bench::sim_root("/tmp/panel-bench-keep-XXXXXX", bench_clock);
        char tmpl[] = "/dev/shm/panel-bench-keep-XXXXXX";
        shm = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::filesystem::create_directories(dir + "/data");
        if (chdir(dir.c_str()) != 0) return;
        svc_db_open_path("data/pnl.db");
        app_db_set_ini();
        app_db_set_rec_t s;
        app_db_set_factory_get(&s);
        app_db_set_rec_insert(&s);
        app_db_log_ini();
        app_db_log_ima_ini();
        for (auto ini : {app_db_exe_sms_ini, app_db_exe_vox_ini, app_db_exe_email_ini, app_db_exe_vig_ini, app_db_exe_vdev_st_ini})
            ini();
        sys.rtc_valid_flg = 0;
        svc_db_retry_ena_set(1);
    }
    ~bench_keep_env()
    {
        app_db_exe_keep_stop();
        svc_db_install(0, 1);
        std::filesystem::remove_all(dir);
        if (shm != "/tmp") std::filesystem::remove_all(shm);
    }
    std::string keep_path(int storage) const { return storage ? shm + "/queue.db" : "data/queue.db"; }
};
bench_keep_env &env(void)
{
    static bench_keep_env e;
    return e;
}

const u32 NOW = bench_clock();

const u32 ALARMS = 100;                 // alarms timed on each side per run
const u32 WARM = 5;                     // alarms run first on each side (statements prepared)

// The alarm's rows, queued and delivered in the senders' order; with log, each delivery writes
// its event-log row as its sender does, after the alarm's own row; with tried, each SMS, call and
// mail is requeued once (its failed try) before it is delivered.
struct alarm_cost_t {
    u64 ns = 0, syncs = 0;              // the whole alarm
    u64 step_ns = 0, step_syncs = 0;    // its engine step (the rows queued, the step closed)
};

void alarm_run(bool log, bool tried, alarm_cost_t *cost)
{
    const u64 s0 = bench_sync::fdatasync_cnt.load(), t0 = bench_sync::now_ns();
    app_db_step_open();
    if (log) app_db_log_save(LOG_EVE_ALARM, 0, 0, LOG_RES_OK, "Allarme Ingresso", nullptr);
    app_db_exe_vig_rec_t v = {};
    v.type = 1;
    v.num = 1;
    v.wifi_live_cnt = 3;
    v.dev = APP_DB_EXE_DEV_WIFI;
    v.ts = NOW - 1;
    v.ord = ++sys.info.vig_seq_num;
    v.area_msk = 1;
    snprintf(v.message_str, sizeof(v.message_str), "#1234|NBA12");
    snprintf(v.ip_adr_str, sizeof(v.ip_adr_str), "192.168.1.20");
    v.ip_port = 9000;
    app_db_exe_vig_put(&v);
    u32 sms_id[2] = {}, vox_id[2] = {};
    for (u32 u = 1; u <= 2; u++) {
        app_db_exe_sms_rec_t s = {};
        snprintf(s.telnum_str, sizeof(s.telnum_str), "+3933311122%u", u);
        snprintf(s.message_str, sizeof(s.message_str), "Allarme Ingresso Casa 15/01/2025 12:00");
        s.user_id = u;
        s.num = 3;
        s.gsm_live_cnt = 3;
        s.ts = NOW - 1;
        s.abort_msk = s.area_msk = 1;
        app_db_exe_sms_put(&s);
        sms_id[u - 1] = s.id;
        app_db_exe_vox_rec_t c = {};
        snprintf(c.telnum_str, sizeof(c.telnum_str), "+3933311122%u", u);
        c.dev = APP_DB_EXE_DEV_GSM;
        c.user_id = u;
        c.num = 3;
        c.gsm_live_cnt = c.pstn_live_cnt = 3;
        c.ts = NOW - 1;
        c.abort_msk = c.area_msk = 1;
        app_db_exe_vox_put(&c);
        vox_id[u - 1] = c.id;
    }
    app_db_exe_email_rec_t m = {};
    snprintf(m.to_str, sizeof(m.to_str), "anna@example.test");
    snprintf(m.subject_str, sizeof(m.subject_str), "Allarme Ingresso Casa");
    snprintf(m.message_str, sizeof(m.message_str), "Allarme Ingresso Casa 15/01/2025 12:00");
    m.wifi_live_cnt = 3;
    m.dev = APP_DB_EXE_DEV_WIFI;
    m.ts = NOW - 1;
    m.abort_msk = m.area_msk = 1;
    app_db_exe_email_put(&m);
    app_db_step_close();
    cost->step_ns += bench_sync::now_ns() - t0;
    cost->step_syncs += bench_sync::fdatasync_cnt.load() - s0;

    if (tried) {
        for (u32 u = 0; u < 2; u++) {
            app_db_exe_sms_rec_requeue_modify(sms_id[u], 2, NOW - 1);
            app_db_exe_vox_rec_requeue_modify(vox_id[u], 2, 3, NOW - 1, APP_DB_EXE_DEV_GSM);
        }
        app_db_exe_email_rec_requeue_modify(m.id, 0, 2, NOW - 1, APP_DB_EXE_DEV_WIFI);
    }
    if (app_db_exe_vig_rd(APP_DB_EXE_DEV_WIFI, 1, 0, 0, &v)) {
        app_db_exe_vig_rec_delete(&v.id);
        if (log) app_db_log_save(LOG_EVE_VIG, 0, 0, LOG_RES_OK, "centre", nullptr);
    }
    app_db_exe_sms_rec_t s;
    while (app_db_exe_sms_rd(&s)) {
        if (log) app_db_log_save(LOG_EVE_SMS_OUT, 0, s.user_id, LOG_RES_OK, "Allarme", nullptr);
        app_db_exe_sms_rec_delete(&s.id);
    }
    app_db_exe_email_rec_t e;
    while (app_db_exe_email_rd(&e, APP_DB_EXE_DEV_WIFI)) {
        if (log) app_db_log_save(LOG_EVE_EMAIL_WIFI, 0, e.user_id, LOG_RES_OK, e.message_str, nullptr);
        app_db_exe_email_rec_delete(&e.id);
        app_db_exe_email_attach_free(&e);
    }
    app_db_exe_vox_rec_t c;
    while (app_db_exe_vox_rd(&c, APP_DB_EXE_DEV_GSM)) {
        app_db_exe_vox_rec_delete(&c.id);
        if (log) app_db_log_save(LOG_EVE_VOX_OUT_GSM, 0, c.user_id, 5, "Allarme", nullptr);
    }
    cost->ns += bench_sync::now_ns() - t0;
    cost->syncs += bench_sync::fdatasync_cnt.load() - s0;
}

// Runs n alarms, their costs added to cost.
void alarms_run(u32 n, bool log, bool tried, alarm_cost_t *cost)
{
    for (u32 i = 0; i < n; i++) alarm_run(log, tried, cost);
}

// The median wall time of one synced overwrite of a journal-sized block in dir (what a commit of
// the copy waits for), in microseconds.
double sync_probe_us(const std::string &dir)
{
    const std::string path = dir + "/sync-probe";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    std::vector<double> us;
    const std::vector<char> block(1048, 'x');
    for (u32 i = 0; i < 21; i++) {
        const u64 t0 = bench_sync::now_ns();
        if (pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) || fdatasync(fd) != 0) break;
        us.push_back(static_cast<double>(bench_sync::now_ns() - t0) / 1000.0);
    }
    close(fd);
    unlink(path.c_str());
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

void bench_alarm(benchmark::State &state, bool log, bool tried)
{
    bench_keep_env &e = env();
    const std::string path = e.keep_path(static_cast<int>(state.range(0)));
    alarm_cost_t ram, keep, warm;
    app_db_exe_keep_stop();
    alarms_run(WARM, log, tried, &warm);
    alarms_run(ALARMS, log, tried, &ram);
    if (!app_db_exe_keep_start(path.c_str(), nullptr, nullptr)) {
        state.SkipWithError("the copy does not start");
        return;
    }
    alarms_run(WARM, log, tried, &warm);
    for (auto _ : state) {
        const u64 t0 = keep.ns;
        alarms_run(1, log, tried, &keep);
        state.SetIterationTime(static_cast<double>(keep.ns - t0) / 1e9);
    }
    app_db_exe_keep_stop();
    const size_t slash = path.rfind('/');
    state.counters["fdatasync_us"] = sync_probe_us(slash == std::string::npos ? "." : path.substr(0, slash));
    const double n = static_cast<double>(state.iterations()), rn = ALARMS;
    const auto per = [](u64 v, double cnt) { return static_cast<double>(v) / cnt; };
    state.counters["ratio"] = ram.ns ? per(keep.ns, n) / per(ram.ns, rn) : 0;
    state.counters["step_ratio"] = ram.step_ns ? per(keep.step_ns, n) / per(ram.step_ns, rn) : 0;
    state.counters["ram_us"] = per(ram.ns, rn) / 1000.0;
    state.counters["keep_us"] = per(keep.ns, n) / 1000.0;
    state.counters["ram_step_us"] = per(ram.step_ns, rn) / 1000.0;
    state.counters["step_us"] = per(keep.step_ns, n) / 1000.0;
    state.counters["sync"] = per(keep.syncs, n);
    state.counters["ram_sync"] = per(ram.syncs, rn);
    state.counters["step_sync"] = per(keep.step_syncs, n);
    state.counters["keep_sync"] = per(keep.syncs, n) - per(ram.syncs, rn);
    state.SetItemsProcessed(state.iterations());
}
void BM_alarm_rows(benchmark::State &state) { bench_alarm(state, false, false); }
void BM_alarm_rows_logged(benchmark::State &state) { bench_alarm(state, true, false); }
void BM_alarm_rows_tried(benchmark::State &state) { bench_alarm(state, false, true); }

double stat_min(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double stat_max(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }
#define BENCH_ALARM(F)                                                                                          \
    BENCHMARK(F)->ArgName("storage")->Arg(0)->Arg(1)->UseManualTime()->Iterations(ALARMS)->Unit(benchmark::kMicrosecond) \
        ->Repetitions(5)->ComputeStatistics("min", stat_min)->ComputeStatistics("max", stat_max)->ReportAggregatesOnly(true)
BENCH_ALARM(BM_alarm_rows);
BENCH_ALARM(BM_alarm_rows_logged);
BENCH_ALARM(BM_alarm_rows_tried);
}  // namespace

BENCHMARK_MAIN();
