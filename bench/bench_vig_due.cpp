// bench_vig_due: an alarm's DC-09 report over IP, from the detector's report to the frame at the
// receiver, through the real process on the simulated board, area 1 armed, an IP channel to the
// simulated receiving centre on loopback (it records each frame as it takes it and acknowledges
// it). Each alarm is timed from the control command that makes the detector report until the
// centre's log holds its frame (polled every 2 ms over the control socket), then until the panel
// has taken the centre's ACK (the report's row has left the queue).
//   BM_vig_detector_to_frame  the Wi-Fi device in station mode, no modem: N alarms, each detector
//       once, at a random phase of the engine's step. Counters (milliseconds): median, 99th
//       percentile, least and greatest to the frame; median and 99th percentile to the ACK taken.
//       What the rules allow: the engine's step (up to 1 s), the rest of the clock second in which
//       the report was queued (a row is due only once its second is over), then the frame: aims
//       p50 within 1200 and p99 within 2050.
//   BM_vig_modem_report  the 2G modem's own socket as the bearer (the board as scripts/run starts
//       it, the modem at its own pace), against the Wi-Fi path of the same panel set-up as the raw
//       baseline, in one run: M single alarms (each once the modem's link of the last one is
//       closed, at a random phase), then a burst of B detectors alarming within one second, timed
//       to the last frame and to the last ACK. Counters: modem_* and wifi_* (milliseconds), the
//       ratios modem over Wi-Fi, and burst_links: the data links (socket dials) the burst used.
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include <algorithm>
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
    double burst_frame_ms = 0, burst_ack_ms = 0;
    int burst_links = 0;
};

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
                                                   << port << "\nvig account 1234\n";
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
    std::uniform_int_distribution<int> phase_ms(0, 999);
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
    // the last link closed before the next alarm: each single report builds its own
    auto link_idle = [&](int closed_before) {
        const auto t0 = clk::now();
        while (modem && links_closed() <= closed_before && ms_since(t0) < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    int dev = 0;
    for (int i = 0; i < n && !state.error_occurred(); i++, dev++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + phase_ms(rng)));
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + dev);
        const int before = alarm_frames(c.cmd("vig log")), closed = modem ? links_closed() : 0;
        const auto t0 = clk::now();
        c.cmd(std::string("radio ") + s + " alarm");
        wait_frames(before + 1, t0);
        if (state.error_occurred()) break;
        out.frame_ms.push_back(ms_since(t0));
        wait_ack(t0);
        if (state.error_occurred()) break;
        out.ack_ms.push_back(ms_since(t0));
        link_idle(closed);
    }
    if (burst && !state.error_occurred()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + phase_ms(rng)));
        const std::string cmds0 = modem ? c.cmd("modem cmds") : "";
        const int before = alarm_frames(c.cmd("vig log")), dials0 = count_of(cmds0, "AT#SKTD=");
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
        if (modem) out.burst_links = count_of(c.cmd("modem cmds"), "AT#SKTD=") - dials0;
    }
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
        state.counters["alarms"] = static_cast<double>(ms.size());
    }
}
BENCHMARK(BM_vig_detector_to_frame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

constexpr int MODEM_N = 12;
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
        const side_t w = panel_side(state, false, MODEM_N, burst_n());
        if (state.error_occurred()) return;
        const side_t m = panel_side(state, true, MODEM_N, burst_n());
        if (state.error_occurred()) return;
        auto put = [&](const char *name, double modem_v, double wifi_v) {
            state.counters[std::string("modem_") + name] = modem_v;
            state.counters[std::string("wifi_") + name] = wifi_v;
            state.counters[std::string("ratio_") + name] = wifi_v > 0 ? modem_v / wifi_v : 0;
        };
        put("frame_p50_ms", pct(m.frame_ms, 50), pct(w.frame_ms, 50));
        put("frame_p99_ms", pct(m.frame_ms, 99), pct(w.frame_ms, 99));
        put("ack_p50_ms", pct(m.ack_ms, 50), pct(w.ack_ms, 50));
        put("ack_p99_ms", pct(m.ack_ms, 99), pct(w.ack_ms, 99));
        put("burst_last_frame_ms", m.burst_frame_ms, w.burst_frame_ms);
        put("burst_last_ack_ms", m.burst_ack_ms, w.burst_ack_ms);
        state.counters["burst_links"] = m.burst_links;
        state.counters["alarms"] = static_cast<double>(m.frame_ms.size());
    }
}
BENCHMARK(BM_vig_modem_report)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
