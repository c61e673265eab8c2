// Radio report latency through the real process: a door contact of the simulated air reports
// (open, then close, alternately) and the time until the engine's virtual device shows the new
// state is taken from the control socket, which is polled every millisecond. 200 reports; the
// median and the 99th percentile are the counters (milliseconds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using clk = std::chrono::steady_clock;

struct proc_t {
    std::string root, out;
    pid_t pid = -1;
    explicit proc_t(const std::string &r) : root(r), out(r + ".out") {}
    ~proc_t() { stop(); }
    void start()
    {
        pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(PANEL_BIN, PANEL_BIN, "--root", root.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    void stop()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 600 && waitpid(pid, nullptr, WNOHANG) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool wait_log(const std::string &text, int sec)
    {
        for (int i = 0; i < sec * 10; i++) {
            std::ifstream f(out);
            std::string s((std::istreambuf_iterator<char>(f)), {});
            if (s.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

// One connection to the control socket; a command's answer up to its "ok" or "error" line.
struct ctl_t {
    int fd = -1;
    explicit ctl_t(const std::string &path)
    {
        for (int i = 0; i < 100 && fd < 0; i++) {
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
                close(fd);
                fd = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    ~ctl_t() { if (fd >= 0) close(fd); }
    std::string cmd(const std::string &line)
    {
        std::string l = line + "\n", ans;
        if (fd < 0 || send(fd, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return "error";
        char buf[4096];
        while (ans.find("ok\n") == std::string::npos && ans.find("error") == std::string::npos) {
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) return "error";
            ans.append(buf, static_cast<size_t>(n));
        }
        return ans;
    }
};

bool exec_sql(const std::string &db, const std::string &text)
{
    sqlite3 *h = nullptr;
    bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK && sqlite3_exec(h, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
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
}   // namespace

BENCHMARK_MAIN();
