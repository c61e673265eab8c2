// Radio report latency through the real process, 200 reports each; the median and the 99th
// percentile are the counters (milliseconds):
// - a door contact of the simulated air reports (open, then close, alternately): the time until
//   the engine's virtual device shows the new state, read from the control socket, which is
//   polled every millisecond;
// - with area 1 armed, each of 200 detectors reports one alarm, each at a random phase of the
//   engine's one-second step (a random pause of 0 to 1 s after the last was heard): the time until
//   its event-log row (tbl_log, read through a read-only connection each time the database file's
//   change counter moves, so that the reader does not hold the panel's writes back), which is the
//   step's wait, the raw baseline; the time until the radio siren's status command reaches the
//   simulated radio, the first message that leaves the panel for an alarm while the telephone,
//   mail and cloud channels are not built; and the siren's time after the row ("after_log").
//   Each as median, 99th percentile and maximum.
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <random>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using clk = std::chrono::steady_clock;

// The first column of a query's first row on a database file, read only; -1 when there is none.
long long sql_int(const std::string &db, const std::string &query)
{
    sqlite3 *h = nullptr;
    sqlite3_stmt *st = nullptr;
    long long v = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 2000);
        if (sqlite3_prepare_v2(h, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return v;
}

void percentiles(benchmark::State &state, const char *name, std::vector<double> ms)
{
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[std::string(name) + "_median_ms"] = ms[ms.size() / 2];
    state.counters[std::string(name) + "_p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters[std::string(name) + "_max_ms"] = ms.back();
}

void BM_radio_report_to_vdev(benchmark::State &state)
{
    char tmpl[] = "/tmp/panel-bench-radio-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string db = root + "/home/user/new/data/pnl.db";
    std::vector<double> ms;
    {
        proc_t first(root);                     // installs the panel's databases
        first.start();
        if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) state.SkipWithError("no first start");
    }
    const char *q = "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0;"
                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, area_msk, cfg_flg, "
                    "send_via_repeater_id) VALUES (0, 1, 'ALARM', 'ALA010', 'door', '12345678', 0, 1, 0, 0);"
                    "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '12345678';"
                    "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 58, '1' FROM tbl_dev WHERE sn_str = '12345678';"
                    "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 59, '2' FROM tbl_dev WHERE sn_str = '12345678';";
    if (!exec_sql(db, q)) state.SkipWithError("device not stored");
    int id = 0;
    {
        sqlite3 *h = nullptr;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
            sqlite3_prepare_v2(h, "SELECT id FROM tbl_dev WHERE sn_str = '12345678'", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            id = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
    proc_t p(root);
    p.start();
    if (!p.wait_log("[RF  ] radio started", 120)) state.SkipWithError("radio not started");
    ctl_t c(root + "/ramdisk/sim.sock");
    c.cmd("radio add 12345678 door");
    char head[32];
    snprintf(head, sizeof(head), "%08X flg ", static_cast<unsigned>(id) | 0x00010000u);
    for (auto _ : state) {
        for (int i = 0; i < 200; i++) {
            bool open = i % 2 == 0;
            std::string want = std::string(head) + (open ? "1" : "0");
            auto t0 = clk::now();
            if (c.cmd(open ? "radio 12345678 open" : "radio 12345678 close").find("ok\n") == std::string::npos) {
                state.SkipWithError("report refused");
                break;
            }
            bool seen = false;
            while (!seen && clk::now() - t0 < std::chrono::seconds(10)) {
                seen = c.cmd("vdev " + std::to_string(id)).find(want) != std::string::npos;
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!seen) {
                state.SkipWithError("virtual device did not change");
                break;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        }
    }
    p.stop();
    std::filesystem::remove_all(root);
    std::filesystem::remove(root + ".out");
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["reports"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_radio_report_to_vdev)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_radio_alarm_to_log_and_siren(benchmark::State &state)
{
    constexpr int N = 200;
    constexpr unsigned SN0 = 0x00005000, SIREN = 0x00006000;
    char tmpl[] = "/tmp/panel-bench-alarm-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string db = root + "/home/user/new/data/pnl.db";
    std::vector<double> log_ms, msg_ms;
    {
        proc_t first(root);
        first.start();
        if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) state.SkipWithError("no first start");
    }
    // area 1 armed when the panel stopped (the start restores it), a radio siren, N detectors
    auto dev = [](const char *sub, unsigned sn, const std::vector<std::pair<int, int>> &par) {
        char s[16];
        snprintf(s, sizeof(s), "%08X", sn);
        std::string q = std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg, send_via_repeater_id) VALUES (0, 1, 'ALARM', '") + sub + "', 'dev " + s +
                        "', '" + s + "', 0, 1, 0, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + s + "';";
        for (const auto &x : par)
            q += "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, " + std::to_string(x.first) + ", '" +
                 std::to_string(x.second) + "' FROM tbl_dev WHERE sn_str = '" + s + "';";
        return q;
    };
    std::string q = "BEGIN; UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1;" + dev("ALA016", SIREN, {{40, 1}});
    for (int i = 0; i < N; i++) q += dev("ALA009", SN0 + i, {{58, 1}, {59, 2}});
    q += "COMMIT;";
    if (!exec_sql(db, q)) state.SkipWithError("devices not stored");
    std::vector<long long> ids;
    for (int i = 0; i < N; i++) {
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        ids.push_back(sql_int(db, std::string("SELECT id FROM tbl_dev WHERE sn_str = '") + s + "'"));
    }
    proc_t p(root);
    p.start();
    if (!p.wait_log("[RF  ] radio started", 120) || !p.wait_log("[CEN ] cen_tick: engine step running", 120))
        state.SkipWithError("radio or engine not started");
    ctl_t c(root + "/ramdisk/sim.sock");
    char siren[16];
    snprintf(siren, sizeof(siren), "%08X", SIREN);
    c.cmd(std::string("radio add ") + siren + " siren");
    for (int i = 0; i < N; i++) {
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        c.cmd(std::string("radio add ") + s + " detector");
    }
    // what the siren has heard so far
    auto heard = [&]() {
        std::string a = c.cmd(std::string("radio ") + siren + " state");
        size_t at = a.find("heard ");
        return at == std::string::npos ? -1L : std::atol(a.c_str() + at + 6);
    };
    // the database file's change counter (bytes 24 to 27 of its header), read without a lock
    int fd = open(db.c_str(), O_RDONLY);
    auto change_cnt = [&]() {
        unsigned char b[4] = {};
        if (pread(fd, b, 4, 24) != 4) return 0u;
        return unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3];
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));       // the start's own traffic is over
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> phase_ms(0, 999);
    std::vector<double> after_ms;
    for (auto _ : state) {
        for (int i = 0; i < N && fd >= 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(rng)));
            char s[16];
            snprintf(s, sizeof(s), "%08X", SN0 + i);
            const std::string row = "SELECT COUNT(*) FROM tbl_log WHERE eve = 1 AND dev_id = " + std::to_string(ids[i]);
            const long h0 = heard();
            unsigned cnt = change_cnt();
            double t_log = -1, t_msg = -1;
            auto t0 = clk::now();
            if (c.cmd(std::string("radio ") + s + " alarm").find("ok\n") == std::string::npos) {
                state.SkipWithError("report refused");
                break;
            }
            while ((t_log < 0 || t_msg < 0) && clk::now() - t0 < std::chrono::seconds(10)) {
                const unsigned now_cnt = change_cnt();
                if (t_log < 0 && now_cnt != cnt) {
                    cnt = now_cnt;
                    if (sql_int(db, row) > 0) t_log = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
                }
                if (t_msg < 0 && heard() > h0) t_msg = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (t_log < 0 || t_msg < 0) {
                state.SkipWithError(t_log < 0 ? "no event-log row" : "the siren heard nothing");
                break;
            }
            log_ms.push_back(t_log);
            msg_ms.push_back(t_msg);
            after_ms.push_back(t_msg - t_log);
        }
    }
    if (fd >= 0) close(fd);
    else state.SkipWithError("database not opened");
    p.stop();
    std::filesystem::remove_all(root);
    std::filesystem::remove(root + ".out");
    percentiles(state, "log", log_ms);
    percentiles(state, "msg", msg_ms);
    percentiles(state, "after_log", after_ms);
    state.counters["reports"] = static_cast<double>(log_ms.size());
}
BENCHMARK(BM_radio_alarm_to_log_and_siren)->Unit(benchmark::kMillisecond)->Iterations(1);
}   // namespace

BENCHMARK_MAIN();
