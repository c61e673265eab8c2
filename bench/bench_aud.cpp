// bench_aud: notifications and voice. Each benchmark runs once and measures its two sides
// alternately; the counters are the ratio's min, median and max over the rounds and the median of
// each side.
//   BM_notify_alarm   app_sms_def_send and app_vox_def_send for an alarm with 32 subscribed users
//                     on an installed database, against the same statements (the user SELECT and
//                     the 64 INSERTs, captured with their bound values) prepared once and replayed
//                     on plain SQLite connections to copies of the two databases (microseconds)
//   BM_play_10s       the process CPU time of playing a 10 s message (44100 Hz, 16 bits, stereo)
//                     through the audio service, against a raw ALSA loop writing the same frames
//                     (and the second of silence) to the same PCM of the simulated card (ms)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "store/svc_db_int.h"
#include "telephony/app_notify.h"
#include "telephony/svc_aud.h"
#include "telephony/svc_aud_dev.h"
#include "bench_env.h"

namespace {
// Each user subscribes to both SMS and voice, so one alarm should queue 2 * 32 = 64 rows; the
// "inserts" counter moves with this number.
constexpr u32 USERS = 32;
// Returns the same second on each call, so code reading this clock sees no time pass between
// rounds.
u32 bench_clock(void) { return 1736942400; }
u32 ppp_off(void) { return 0; }

// Owns the simulated root, the installed database with its users, and the saved working directory.
// det stays filled after its insert because notify_once sends it as the source of the alarm.
struct bench_env {
    std::string dir, old_cwd, app;
    app_db_dev_rec_t det{};
    bench_env()
    {
        // /dev/shm is held in memory, so disk latency stays out of the timings. The raw copy is
        // created in this same folder and gets the same treatment.
        dir = bench::sim_root("/dev/shm/panel-bench-aud-XXXXXX", bench_clock);
        app = path_map("/home/user/new");
        std::filesystem::create_directories(app + "/data");
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_SOURCE_DIR "/data/language", app + "/data/language",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy(PANEL_SOURCE_DIR "/data/catalog", app + "/data/catalog",
                              std::filesystem::copy_options::recursive);
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        if (chdir(app.c_str()) != 0) return;
        prog_db_hooks_install();
        svc_db_install(1, 1);
        app_db_install(1, nullptr);
        app_notify_ppp_run_fn_set(ppp_off);
        sys.mod_gsm_present_flg = 1;
        sys.pstn_usable_flg = 1;
        sys.pstn_line_st = 1;
        for (u32 i = 0; i < USERS; i++) {
            app_db_user_rec_t u;
            app_db_user_rec_getdef(&u);
            snprintf(u.name_str, sizeof(u.name_str), "user %u", i);
            // The padding to seven digits gives each user a distinct number of equal length: user
            // 5 gets +393330000005.
            snprintf(u.telnum_str, sizeof(u.telnum_str), "+39333%07u", i);
            // Must be the kind that notify_once sends, set in both masks, for the user to be
            // subscribed on both channels.
            u.sms_msk = u.vox_msk = app_sms_kind_bit(SMS_ALARM);
            // Bit 0 in all three masks is the area that the detector gets in area_msk below.
            u.area_ins_msk = u.area_dis_msk = u.area_grp_msk = 1;
            u.ena_flg = 1;
            u.role = 3;
            app_db_user_rec_insert(&u);
        }
        app_db_dev_rec_getdef(&det, "ALARM", "ALA009");
        snprintf(det.sn_str, sizeof(det.sn_str), "00C0FFEE");
        snprintf(det.name_str, sizeof(det.name_str), "Hall PIR");
        det.area_msk = 1;
        det.ena_flg = 1;
        app_db_dev_rec_insert(&det, 0);
    }
    ~bench_env()
    {
        // Services go down while their files still exist; then the process leaves the folder, and
        // the tree is deleted last.
        svc_aud_install(0);
        app_notify_ppp_run_fn_set(nullptr);
        svc_db_install(0, 1);
        if (chdir(old_cwd.c_str()) != 0) {}
        std::filesystem::remove_all(dir);
    }
};
bench_env &env(void)
{
    // Built on the first call and shared by both benchmarks, then destroyed at process exit.
    static bench_env e;
    return e;
}

// Takes a copy, so the caller's order by round survives the sort. v must not be empty. With an
// even count it returns the upper middle value: {3, 5} gives 5, so two rounds report the larger
// one.
double med(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// rounds of (a, b) measured alternately.
void side_by_side(benchmark::State &state, u32 rounds, const char *unit, const std::function<double()> &a,
                  const char *a_name, const std::function<double()> &b, const char *b_name)
{
    std::vector<double> r, ta, tb;
    for (u32 i = 0; i < rounds; i++) {
        ta.push_back(a());
        tb.push_back(b());
        // A side that failed reports 0; the ratio then becomes 0 instead of a division by zero.
        r.push_back(tb.back() > 0 ? ta.back() / tb.back() : 0);
    }
    state.counters["ratio_min"] = *std::min_element(r.begin(), r.end());
    // The median of the per-round ratios, which can differ from the ratio of the two medians. For
    // a = 1, 2, 9 and b = 1, 4, 3 the ratios are 1, 0.5 and 3, so this is 1, while the medians
    // give 2 / 3.
    state.counters["ratio_med"] = med(r);
    state.counters["ratio_max"] = *std::max_element(r.begin(), r.end());
    state.counters[std::string(a_name) + "_" + unit] = med(ta);
    state.counters[std::string(b_name) + "_" + unit] = med(tb);
}

// Empties both queues between runs, so that each run inserts into tables of the same size.
void queues_clear(void) { svc_db_ram_exec("DELETE FROM tbl_exe_sms; DELETE FROM tbl_exe_vox", nullptr); }

void notify_once(void)
{
    const bench_env &e = env();
    app_sms_def_send(SMS_ALARM, &e.det, 1, 1, 0, 0, nullptr);
    app_vox_def_send(SMS_ALARM, &e.det, 1, 1, 0, 0);
}

// conn is the index of the panel connection that ran the statement; raw_replay uses it to pick the
// matching copy.
struct stmt_t {
    u32 conn;
    std::string sql;
};

// The statements of fn on both connections, in order, with their bound values.
std::vector<stmt_t> capture(const std::function<void()> &fn)
{
    // The callback must be a lambda without captures to convert to SQLite's C function pointer,
    // and its context already carries the connection index. The result is therefore reached
    // through this static, which rules out nested or concurrent captures.
    static std::vector<stmt_t> *out;
    std::vector<stmt_t> v;
    out = &v;
    auto cb = [](unsigned, void *ctx, void *p, void *) -> int {
        // The expanded text has the bound values written in as literals, so a replay has nothing
        // to bind. SQLite allocates it, hence sqlite3_free, which accepts null.
        char *s = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(p));
        if (s) out->push_back({static_cast<u32>(reinterpret_cast<uintptr_t>(ctx)), s});
        sqlite3_free(s);
        return 0;
    };
    for (u32 c = 0; c < SVC_DB_CONN_NUM; c++)
        sqlite3_trace_v2(svc_db_handle(c), SQLITE_TRACE_STMT, cb, reinterpret_cast<void *>(static_cast<uintptr_t>(c)));
    fn();
    // Tracing has to stop before returning, because out points at this call's local vector.
    for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) sqlite3_trace_v2(svc_db_handle(c), 0, nullptr, nullptr);
    return v;
}

// Holds one plain connection per panel connection and the captured statements in their original
// order. Preparing happens in the constructor, so run() measures execution without parsing.
struct raw_replay {
    sqlite3 *db[SVC_DB_CONN_NUM] = {};
    std::vector<sqlite3_stmt *> st;
    sqlite3_stmt *clear = nullptr;
    std::string file;
    explicit raw_replay(const std::vector<stmt_t> &stmts)
    {
        file = env().dir + "/raw.db";
        std::filesystem::remove(file);
        svc_db_backup(file.c_str());
        sqlite3_open_v2(file.c_str(), &db[SVC_DB_FILE], SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        sqlite3_open_v2(":memory:", &db[SVC_DB_RAM], SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        // An in-memory database has no file to copy, so its pages go over through the backup API;
        // -1 copies them all in one step. This must precede the prepares, which need the tables to
        // exist.
        if (sqlite3_backup *b = sqlite3_backup_init(db[SVC_DB_RAM], "main", svc_db_handle(SVC_DB_RAM), "main")) {
            sqlite3_backup_step(b, -1);
            sqlite3_backup_finish(b);
        }
        for (const auto &s : stmts) {
            sqlite3_stmt *p = nullptr;
            // A statement that does not prepare, or that compiles to nothing, is left out of the
            // replay.
            if (sqlite3_prepare_v2(db[s.conn], s.sql.c_str(), -1, &p, nullptr) == SQLITE_OK && p) st.push_back(p);
        }
    }
    ~raw_replay()
    {
        // Statements are finalized first, since sqlite3_close refuses a connection that still has
        // some.
        for (auto *p : st) sqlite3_finalize(p);
        for (auto *h : db) sqlite3_close(h);
        std::filesystem::remove(file);
    }
    void run(void)
    {
        for (auto *s : st) {
            // Each row is stepped and each column read as text, so fetching results is part of the
            // cost; DoNotOptimize keeps the unused reads alive. The reset makes the statement
            // runnable again.
            while (sqlite3_step(s) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(s); c++) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
            sqlite3_reset(s);
        }
    }
    // Does for the copy what queues_clear does for the panel, so both sides insert into empty
    // queues.
    void rows_clear(void)
    {
        sqlite3_exec(db[SVC_DB_RAM], "DELETE FROM tbl_exe_sms; DELETE FROM tbl_exe_vox", nullptr, nullptr, nullptr);
    }
};

// n runs of fn, the rows cleared after each (not timed); mean microseconds.
double us_of(u32 n, const std::function<void()> &fn, const std::function<void()> &clear)
{
    // Sums only the time inside fn. Fifty runs totalling 5,000,000 ns give 5,000,000 / 50 / 1000 =
    // 100 microseconds. n must not be 0.
    double ns = 0;
    for (u32 i = 0; i < n; i++) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        clear();
    }
    return ns / n / 1000;
}

void BM_notify_alarm(benchmark::State &state)
{
    // Builds the environment before tracing starts, so its set-up statements are not captured.
    env();
    queues_clear();
    const auto stmts = capture(notify_once);
    u32 inserts = 0;
    // rfind with position 0 tests for the prefix only, and the comparison adds 1 or 0.
    for (const auto &s : stmts) inserts += s.sql.rfind("INSERT", 0) == 0;
    // The captured run left its rows behind; they go before raw_replay copies the RAM database, so
    // the copy starts with empty queues.
    queues_clear();
    raw_replay raw(stmts);
    for (auto _ : state)
        side_by_side(state, 5, "us", [] { return us_of(50, notify_once, queues_clear); }, "panel",
                     [&] { return us_of(50, [&] { raw.run(); }, [&] { raw.rows_clear(); }); }, "raw");
    state.counters["stmt"] = static_cast<double>(stmts.size());
    state.counters["inserts"] = inserts;
}
BENCHMARK(BM_notify_alarm)->Iterations(1)->Unit(benchmark::kMillisecond);

// Counts the CPU time of all threads in the process, so work done on other threads is included
// while sleeping costs nothing.
double cpu_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A 10 s message: 44100 Hz, 16 bits, stereo.
std::string msg_10s(void)
{
    std::string data(44100 * 4 * 10, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    std::string h = "RIFF";
    // WAV numbers are little-endian: the lowest byte is appended first, whatever the host's order.
    auto put32 = [&](u32 v) { for (int i = 0; i < 4; i++) h += static_cast<char>(v >> (8 * i)); };
    auto put16 = [&](u32 v) { h += static_cast<char>(v); h += static_cast<char>(v >> 8); };
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes + 1,764,000 of data - 8 =
    // 1,764,036.
    put32(36 + static_cast<u32>(data.size()));
    h += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    h += "data";
    put32(static_cast<u32>(data.size()));
    return h + data;
}

double service_play_ms(void)
{
    // The message number matches the 20005.wav that BM_play_10s writes.
    const u16 num = 20005;
    const double t0 = cpu_ms();
    if (!svc_aud_act(AUD_CMD_LOCAL_PLAY, &num, 1)) return 0;
    // Playback runs on after the command returns, so the state is polled until idle. The sleep
    // keeps the polling itself from adding much CPU time.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        u32 st = 0;
        svc_aud_st_get(&st, nullptr, nullptr, nullptr);
        if (st == AUD_ST_IDLE) break;
    }
    std::filesystem::remove_all(path_map("/ramdisk/sim-audio"));
    return cpu_ms() - t0;
}

double raw_play_ms(const std::string &wav)
{
    const double t0 = cpu_ms();
    const drv_aud_ops_t *ops = &drv_aud_sim_ops;
    snd_pcm_t *pcm = nullptr;
    if (ops->pcm_open(&pcm, SND_PCM_STREAM_PLAYBACK) < 0) return 0;
    snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100, 1, 500000);
    // Skips the 44-byte header that msg_10s builds, then adds one second of silence: 44100 * 4 =
    // 176,400 zero bytes.
    std::vector<u8> frames(wav.begin() + 44, wav.end());
    frames.resize(frames.size() + 44100 * 4, 0);
    const u8 *p = frames.data();
    // left counts frames of 4 bytes: 1,940,400 / 4 = 485,100, or 110 writes of 4410 (0.1 s) when
    // each is taken whole. A short write advances by the frames actually accepted.
    for (snd_pcm_uframes_t left = frames.size() / 4; left;) {
        const snd_pcm_sframes_t n = ops->pcm_writei(pcm, p, left < 4410 ? left : 4410);
        if (n < 0) break;
        p += n * 4;
        left -= static_cast<snd_pcm_uframes_t>(n);
    }
    // Waits for the buffered frames to play out; closing at once could drop them.
    snd_pcm_drain(pcm);
    ops->pcm_close(pcm);
    const double ms = cpu_ms() - t0;
    std::filesystem::remove_all(path_map("/ramdisk/sim-audio"));
    return ms;
}

void BM_play_10s(benchmark::State &state)
{
    bench_env &e = env();
    const std::string wav = msg_10s();
    std::filesystem::create_directories(e.app + "/custom/audio/wav");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // service starts.
    std::ofstream(e.app + "/custom/audio/wav/20005.wav", std::ios::binary) << wav;
    svc_aud_install(1);
    // Gives the service up to 100 * 20 ms = 2 s to become idle, keeping its start-up out of the
    // first round.
    for (u32 i = 0; i < 100; i++) {
        u32 st = 0;
        svc_aud_st_get(&st, nullptr, nullptr, nullptr);
        if (st == AUD_ST_IDLE) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto _ : state)
        side_by_side(state, 2, "cpu_ms", service_play_ms, "service", [&] { return raw_play_ms(wav); }, "raw");
    svc_aud_install(0);
}
// Real time is used because the benchmark's thread mostly sleeps, and its own CPU time would say
// little.
BENCHMARK(BM_play_10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
