// bench_vig_due: an alarm's DC-09 report over IP, from the detector's report to the frame at the
// receiver, through the real process on the simulated board, area 1 armed, an IP channel to the
// simulated receiving centre on loopback (it records each frame as it takes it and acknowledges
// it). Each alarm is timed from the control command that makes the detector report until the
// centre's log holds its frame (polled every 2 ms over the control socket), then until the panel
// has taken the centre's ACK (the report's row has left the queue). The raw baseline, in the same
// run: the benchmark's own DC-09 exchange with the same centre (a TCP link opened, one report
// frame, its ACK read, the link closed), RAW_N times before the alarms and RAW_N times after them,
// while no link of the panel is open (the centre serves one link at a time).
//   BM_vig_detector_to_frame  the Wi-Fi device in station mode, no modem: N alarms, each detector
//       once, at a random phase of the engine's step. Counters (milliseconds): median, 99th
//       percentile, least and greatest to the frame; median and 99th percentile to the ACK taken;
//       raw_p50_ms and raw_p99_ms of the raw exchange and ratio_p50 (to the frame over raw).
//       What the rules allow: the engine's step (up to 1 s), the rest of the clock second in which
//       the report was queued (a row is due only once its second is over), then the frame: aims
//       p50 within 1200 and p99 within 2050.
//   BM_vig_modem_report  the 2G modem's own socket as the bearer (the board as scripts/run starts
//       it, the modem at its own pace): M alarms of M detectors 1 to 8 s apart (uniformly at
//       random), each sent while the link of the last one may still be up (the link the modem
//       shares between the reports due), then a burst of B detectors alarming within one second,
//       timed to the last frame and to the last ACK. Counters (milliseconds): frame_p50_ms,
//       frame_p99_ms, ack_p50_ms, ack_p99_ms of the single alarms, burst_last_frame_ms and
//       burst_last_ack_ms; raw_p50_ms and raw_p99_ms of the raw exchange, the ratios of the
//       medians over raw_p50_ms; links: the data links (socket dials) of the single alarms, and
//       burst_links those of the burst.
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>

namespace {
using clk = std::chrono::steady_clock;
constexpr int N = 60;
constexpr unsigned SN0 = 0x00007000;

double ms_since(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }
double pct(std::vector<double> v, int p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}
// The alarm frames the centre took ("|NBA" in their data).
int alarm_frames(const std::string &log)
{
    int n = 0;
    for (size_t at = log.find("|NBA"); at != std::string::npos; at = log.find("|NBA", at + 1)) n++;
    return n;
}

struct side_t {
    std::vector<double> frame_ms, ack_ms;       // the single alarms
    std::vector<double> raw_ms;                 // the raw exchanges
    double burst_frame_ms = 0, burst_ack_ms = 0;
    int links = 0, burst_links = 0;
};

constexpr int RAW_N = 20;
constexpr const char *RAW_ACCT = "9999";       // the raw client's account at the centre

uint16_t crc16(const std::string &b)
{
    uint16_t c = 0;
    for (unsigned char x : b) {
        c ^= x;
        for (int i = 0; i < 8; i++) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    }
    return c;
}

// One raw DC-09 exchange with the centre at 127.0.0.1:port: the link opened, a report frame of
// sequence seq sent in one write, the ACK read up to its CR, the link closed; its milliseconds,
// -1 when it failed.
double raw_exchange(int port, int seq)
{
    const auto t0 = clk::now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    struct timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    char ts[24], head[16];
    strftime(ts, sizeof(ts), "%H:%M:%S,%m-%d-%Y", &tm);
    char sq[8];
    snprintf(sq, sizeof(sq), "%04d", seq % 9999 + 1);
    const std::string body = std::string("\"SIA-DCS\"") + sq + "L0#" + RAW_ACCT + "[#" + RAW_ACCT + "|NRR]_" + ts;
    snprintf(head, sizeof(head), "%04X%04X", crc16(body), static_cast<unsigned>(body.size()));
    std::string f(1, '\n');           // appended piece by piece: GCC 12 sees a false overlap in "\n" + string
    f.append(head).append(body).push_back('\r');
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
              send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
    std::string ans;
    char buf[256];
    while (ok && ans.find('\r') == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) ok = false;
        else ans.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok && ans.find("\"ACK\"") != std::string::npos ? ms_since(t0) : -1;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// One panel: modem false, the Wi-Fi device in station mode and no modem; true, the 2G modem's
// socket and the Wi-Fi device as installed. n single alarms, then a burst of burst detectors.
side_t panel_side(benchmark::State &state, bool modem, int n, int burst)
{
    side_t out;
    char tmpl[] = "/tmp/panel-bench-vig-due-XXXXXX";
    const std::string root = mkdtemp(tmpl), db = root + "/home/user/new/data/pnl.db";
    {
        proc_t first(root);
        first.start();
        if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) state.SkipWithError("no first start");
    }
    const int port = 30000 + getpid() % 20000 + (modem ? 1 : 0);
    std::string q = "BEGIN; UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1, texit = 0, talarm = 1;";
    if (!modem)
        q += "UPDATE tbl_dev_par SET par_val = '2' WHERE par_id = 5 AND dev_id = (SELECT id FROM tbl_dev WHERE "
             "subcategory_str = 'ALA102' AND ord = 0);";
    q += "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, eve_dis_area_msk, "
         "type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, periodic_min, "
         "eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, 1, 255, 0, 0, 1, '1234', "
         "0, '', '', 0, 2130706433, " + std::to_string(port) + ", '', 0, 0, 'centre', 1, '', 0, 0);";
    const int devs = n + burst;
    for (int i = 0; i < devs; i++) {
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        q += std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, area_msk, "
                         "cfg_flg, send_via_repeater_id) VALUES (0, 1, 'ALARM', 'ALA009', 'dev ") + s + "', '" + s + "', 0, 1, 0, 0);"
             "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + s + "';"
             "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 58, '1' FROM tbl_dev WHERE sn_str = '" + s + "';"
             "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 59, '2' FROM tbl_dev WHERE sn_str = '" + s + "';";
    }
    q += "COMMIT;";
    if (!exec_sql(db, q)) state.SkipWithError("devices not stored");
    std::ofstream(root + "/ramdisk/sim-init.txt") << (modem ? "modem kind 2\n" : "modem fitted off\n") << "vig start " << port << " "
                                                   << port << "\nvig account 1234\nvig account " << RAW_ACCT << "\n";
    proc_t p(root);
    p.start();
    if (!p.wait_log("[CEN ] cen_tick: engine step running", 120)) state.SkipWithError("engine not running");
    if (modem && !p.wait_log("[GSM ] gsm_init: modem ready", 120)) state.SkipWithError("modem not ready");
    ctl_t c(root + "/ramdisk/sim.sock");
    for (int i = 0; i < devs; i++) {
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        c.cmd(std::string("radio add ") + s + " detector");
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> phase_ms(0, 999), gap_ms(1000, 8000);
    int raw_seq = 0;
    auto raw_block = [&] {
        for (int i = 0; i < RAW_N && !state.error_occurred(); i++) {
            const double ms = raw_exchange(port, raw_seq++);
            if (ms < 0) state.SkipWithError("the raw exchange failed");
            else out.raw_ms.push_back(ms);
        }
    };
    raw_block();
    // the modem's links closed so far (its data link off)
    auto links_closed = [&] { return count_of(c.cmd("modem cmds"), "AT#GPRS=0"); };
    auto wait_frames = [&](int want, clk::time_point t0) {
        std::string got;
        while (alarm_frames(got = c.cmd("vig log")) < want && ms_since(t0) < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ms_since(t0) >= 60000) {
            fprintf(stderr, "centre:\n%squeue:\n%s", got.c_str(), c.cmd("queue vig").c_str());
            state.SkipWithError("no frame at the centre");
        }
    };
    auto wait_ack = [&](clk::time_point t0) {
        while (c.cmd("queue vig") != "ok\n" && ms_since(t0) < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ms_since(t0) >= 60000) {
            fprintf(stderr, "queue:\n%s", c.cmd("queue vig").c_str());
            state.SkipWithError("the report's row stayed in the queue");
        }
    };
    // every link of the modem closed (after the alarms, before the raw exchanges)
    auto links_idle = [&] {
        const auto t0 = clk::now();
        while (modem && links_closed() < count_of(c.cmd("modem cmds"), "AT#SKTD=") && ms_since(t0) < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    int dev = 0;
    const int dials0 = modem ? count_of(c.cmd("modem cmds"), "AT#SKTD=") : 0;
    auto t_last = clk::now() - std::chrono::seconds(10);
    for (int i = 0; i < n && !state.error_occurred(); i++, dev++) {
        // the modem's alarms come 1 to 8 s after the last one (whatever its link is doing); the
        // Wi-Fi path's 1.5 to 2.5 s after the last ACK
        const int gap = modem ? gap_ms(rng) : 1500 + phase_ms(rng);
        const auto due = (modem ? t_last : clk::now()) + std::chrono::milliseconds(gap);
        std::this_thread::sleep_until(due);
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + dev);
        const int before = alarm_frames(c.cmd("vig log"));
        const auto t0 = clk::now();
        t_last = t0;
        c.cmd(std::string("radio ") + s + " alarm");
        wait_frames(before + 1, t0);
        if (state.error_occurred()) break;
        out.frame_ms.push_back(ms_since(t0));
        wait_ack(t0);
        if (state.error_occurred()) break;
        out.ack_ms.push_back(ms_since(t0));
    }
    if (modem) out.links = count_of(c.cmd("modem cmds"), "AT#SKTD=") - dials0;
    if (burst && !state.error_occurred()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + phase_ms(rng)));
        const std::string cmds0 = modem ? c.cmd("modem cmds") : "";
        const int before = alarm_frames(c.cmd("vig log")), burst_dials0 = count_of(cmds0, "AT#SKTD=");
        const auto t0 = clk::now();
        for (int i = 0; i < burst; i++, dev++) {
            char s[16];
            snprintf(s, sizeof(s), "%08X", SN0 + dev);
            c.cmd(std::string("radio ") + s + " alarm");
            std::this_thread::sleep_for(std::chrono::milliseconds(900 / burst));
        }
        wait_frames(before + burst, t0);
        if (!state.error_occurred()) out.burst_frame_ms = ms_since(t0);
        if (!state.error_occurred()) wait_ack(t0);
        if (!state.error_occurred()) out.burst_ack_ms = ms_since(t0);
        if (modem) out.burst_links = count_of(c.cmd("modem cmds"), "AT#SKTD=") - burst_dials0;
    }
    links_idle();
    if (!state.error_occurred()) raw_block();
    p.stop();
    if (state.error_occurred()) fprintf(stderr, "panel output: %s\n", p.out.c_str());
    else std::filesystem::remove(root + ".out");
    std::filesystem::remove_all(root);
    return out;
}

void BM_vig_detector_to_frame(benchmark::State &state)
{
    for (auto _ : state) {
        const side_t w = panel_side(state, false, N, 0);
        if (state.error_occurred()) return;
        const auto &ms = w.frame_ms, &ack = w.ack_ms;
        state.counters["median_ms"] = pct(ms, 50);
        state.counters["p99_ms"] = pct(ms, 99);
        state.counters["min_ms"] = pct(ms, 0);
        state.counters["max_ms"] = pct(ms, 100);
        state.counters["ack_median_ms"] = pct(ack, 50);
        state.counters["ack_p99_ms"] = pct(ack, 99);
        state.counters["raw_p50_ms"] = pct(w.raw_ms, 50);
        state.counters["raw_p99_ms"] = pct(w.raw_ms, 99);
        state.counters["ratio_p50"] = pct(w.raw_ms, 50) > 0 ? pct(ms, 50) / pct(w.raw_ms, 50) : 0;
        state.counters["alarms"] = static_cast<double>(ms.size());
    }
}
BENCHMARK(BM_vig_detector_to_frame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

constexpr int MODEM_N = 24;
// the burst's detectors (BENCH_VIG_BURST, default 10)
int burst_n(void)
{
    const char *v = getenv("BENCH_VIG_BURST");
    const int n = v ? atoi(v) : 0;
    return n > 0 && n <= 40 ? n : 10;
}

void BM_vig_modem_report(benchmark::State &state)
{
    for (auto _ : state) {
        const side_t m = panel_side(state, true, MODEM_N, burst_n());
        if (state.error_occurred()) return;
        const double raw = pct(m.raw_ms, 50);
        auto put = [&](const char *name, double v) {
            state.counters[name] = v;
            state.counters[std::string("ratio_") + name] = raw > 0 ? v / raw : 0;
        };
        put("frame_p50_ms", pct(m.frame_ms, 50));
        state.counters["frame_p99_ms"] = pct(m.frame_ms, 99);
        put("ack_p50_ms", pct(m.ack_ms, 50));
        state.counters["ack_p99_ms"] = pct(m.ack_ms, 99);
        put("burst_last_frame_ms", m.burst_frame_ms);
        put("burst_last_ack_ms", m.burst_ack_ms);
        state.counters["raw_p50_ms"] = raw;
        state.counters["raw_p99_ms"] = pct(m.raw_ms, 99);
        state.counters["links"] = m.links;
        state.counters["burst_links"] = m.burst_links;
        state.counters["alarms"] = static_cast<double>(m.frame_ms.size());
    }
}
BENCHMARK(BM_vig_modem_report)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
