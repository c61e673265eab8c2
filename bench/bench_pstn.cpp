// bench_pstn: an alarm's Contact ID report over the landline, from the alarm to the receiver's
// kiss-off, in one run:
// - panel: the real process on the simulated board (the landline plugged in, no modem), area 1
//   armed, a telephone channel; N alarms, each detector once at a random phase of the engine's step;
//   the receiver (the co-processor's Contact ID sender, read over the control socket) kisses each
//   message off as soon as it is there;
// - raw: the same co-processor requests and mailbox waits on the same simulated line, over the real
//   co-processor link in this process (MOD_PSC, MOD_IND): line status, take the line, the dial-tone
//   wait, the dialling and its confirmation, the message, then the kiss-off by the same receiver
//   (its commands run in-process), and the line released.
// Counters: each side's median, 99th percentile, least and greatest (milliseconds), their ratios,
// and the median ratio once the panel's two one-second ticks (the engine's step and MOD_PSTN's
// queue tick, 500 ms each on average) are taken off (aim: at most 1.2).
// The call itself, from the line-status request to the message on the line, is read on both sides
// from the simulated line's log (one clock): call_median_ms and ratio_call_median. What is left of
// the panel's time (before_call_median_ms) is the wait for the call to start: the engine's step
// (up to 1 s) and its work until the report is queued, the rest of the clock second (a row is due
// only once its second is over), then MOD_PSTN's next step. The two steps run in the same timer
// pass, so the module's step always comes a full period after the report was queued, not 500 ms
// on average; a second period when the clock second turns during the engine's work.
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include "bench_env.h"
#include "runtime/board.h"
#include "runtime/countdown.h"
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/mod_psc.h"
#include "runtime/psc.h"
#include "runtime/timer.h"
#include "sim/sim_cid.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"
#include "sim/sim_pstn.h"
#include "system/system.h"

namespace {
using clk = std::chrono::steady_clock;
constexpr int N = 20;
constexpr unsigned SN0 = 0x00006000;
const char *const TELNUM = "0123456";

double ms_since(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }
double pct(std::vector<double> v, int p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}
// From the line-status request to the message on the line in the simulated line's log lines
// ("<ms> <what>"); -1 when either is missing.
double call_span_ms(const std::vector<std::string> &log)
{
    long long st = -1;
    for (const auto &l : log) {
        const size_t sp = l.find(' ');
        if (sp == std::string::npos) continue;
        const long long t = atoll(l.c_str());
        if (st < 0 && l.compare(sp, 8, " status ") == 0) st = t;
        else if (st >= 0 && l.compare(sp, 5, " cid ") == 0) return static_cast<double>(t - st);
    }
    return -1;
}
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t b = 0;
    for (size_t e = text.find('\n'); e != std::string::npos; b = e + 1, e = text.find('\n', b)) v.push_back(text.substr(b, e - b));
    return v;
}

// The receiver's messages that passed its checks ("cid log" lines without a fault).
int good_msgs(const std::string &log)
{
    int n = 0;
    size_t b = 0;
    for (size_t e = log.find('\n'); e != std::string::npos; b = e + 1, e = log.find('\n', b)) {
        const std::string l = log.substr(b, e - b);
        n += l != "ok" && l.find("fault") == std::string::npos && !l.empty();
    }
    return n;
}

struct side_t {
    std::vector<double> ms, call_ms;
};

side_t panel_side(benchmark::State &state)
{
    side_t out;
    std::vector<double> &ms = out.ms;
    char tmpl[] = "/tmp/panel-bench-pstn-XXXXXX";
    const std::string root = mkdtemp(tmpl), db = root + "/home/user/new/data/pnl.db";
    {
        proc_t first(root);
        first.start();
        if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) state.SkipWithError("no first start");
    }
    std::string q = std::string("BEGIN; UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1, texit = 0, talarm = 1;"
                                "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
                                "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, "
                                "ip_port, sms_telnum_str, periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, "
                                "ip_adr_alt, ip_port_alt) VALUES (1, 0, 1, 255, 0, 0, 0, '5678', 0, '") + TELNUM +
                    "', '', 0, 0, 0, '', 0, 0, 'centre tel', 1, '', 0, 0);";
    for (int i = 0; i < N; i++) {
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
    std::ofstream(root + "/ramdisk/sim-init.txt") << "pstn line on\ncarrier cfg 01 01\nmodem fitted off\n";
    proc_t p(root);
    p.start();
    if (!p.wait_log("[PSTN] pstn_init: line set up", 120)) state.SkipWithError("landline not set up");
    ctl_t c(root + "/ramdisk/sim.sock");
    c.cmd("cid reset");
    for (int i = 0; i < N; i++) {
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        c.cmd(std::string("radio add ") + s + " detector");
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> phase_ms(0, 999);
    for (int i = 0; i < N && !state.error_occurred(); i++) {
        // the last call's line released and its pause over
        std::this_thread::sleep_for(std::chrono::milliseconds(3500 + phase_ms(rng)));
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        c.cmd("pstn log clear");
        const auto t0 = clk::now();
        c.cmd(std::string("radio ") + s + " alarm");
        std::string got;
        while (good_msgs(got = c.cmd("cid log")) == 0 && ms_since(t0) < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (ms_since(t0) >= 30000 || c.cmd("cid result all").find("ok") == std::string::npos) {
            fprintf(stderr, "receiver:\n%squeue:\n%sline:\n%s", got.c_str(), c.cmd("queue vig").c_str(), c.cmd("pstn log").c_str());
            state.SkipWithError("no report at the receiver");
            break;
        }
        ms.push_back(ms_since(t0));
        out.call_ms.push_back(call_span_ms(lines(c.cmd("pstn log"))));
    }
    p.stop();
    if (state.error_occurred()) fprintf(stderr, "panel output: %s\n", p.out.c_str());
    else std::filesystem::remove(root + ".out");
    std::filesystem::remove_all(root);
    return out;
}

// ---- the raw side: the co-processor link in this process, every other module a stub ----
mod_desc_t tbl[MOD_NUM];
int stub(u32 eve, u32 from, void *par)
{
    if (mod_get_self_id() == MOD_SELF) return mod_self(eve, from, par);
    return 1;
}
int req(u8 code, const std::vector<u8> &d, u8 *out = nullptr)
{
    u8 o[8] = {}, n = 0;
    const int ok = mod_psc_pdu_req_cfm(code, d.data(), static_cast<u32>(d.size()), o, sizeof(o), &n);
    if (out) *out = n ? o[0] : 0;
    return ok;
}

// The message of report ord as the co-processor takes it: first flag, number, 16 digit values.
std::vector<u8> cid_pdu(u32 ord, u32 zone)
{
    u8 v[16] = {5, 6, 7, 8, 1, 8, 1, 1, 3, 0, 0, 1, static_cast<u8>(zone / 100 % 10), static_cast<u8>(zone / 10 % 10),
                static_cast<u8>(zone % 10), 0};
    u32 sum = 0;
    for (u32 i = 0; i < 15; i++) sum += v[i] ? v[i] : 10;
    v[15] = static_cast<u8>(sum % 15 == 0 ? 15 : 15 - sum % 15);
    std::vector<u8> p = {0, static_cast<u8>(ord >> 24), static_cast<u8>(ord >> 16), static_cast<u8>(ord >> 8), static_cast<u8>(ord)};
    for (u8 x : v) p.push_back(x);
    return p;
}

// One report; ms the time to the kiss-off, call_ms the call on the line's log. 0 when a step failed.
int raw_report(u32 ord, double *ms, double *call_ms)
{
    constexpr u8 LINE = 10, LINE_OFF = 11, ST = 13, DTMF = 14, DIAL = 16, PROMPT = 18, TONE = 19, CID = 45;
    sim_ctl_exec("pstn log clear");
    const auto t0 = clk::now();
    u8 st = 0, box[MOD_IND_DATA_SIZE] = {};
    if (!req(ST, {}, &st) || !st || !req(LINE_OFF, {0}) || !req(LINE, {1})) return 0;
    req(PROMPT, {0});
    mod_ind_clear(MOD_IND_BOX_PSTN_LINE);
    req(TONE, {1});
    bool tone = false;
    while (!tone && mod_ind_get_wait(MOD_IND_BOX_PSTN_LINE, box, 150)) tone = box[0] == 1;
    req(TONE, {0});
    if (!tone) return 0;
    req(DTMF, {1, 6, 0});
    mod_ind_clear(MOD_IND_BOX_PSTN_DIAL);
    std::vector<u8> digits;
    for (const char *d = TELNUM; *d; d++) digits.push_back(static_cast<u8>(*d - '0'));
    if (!req(DIAL, digits) || !mod_ind_get_wait(MOD_IND_BOX_PSTN_DIAL, box, 30) || box[0] != 1) return 0;
    req(DTMF, {0, 6, 0});
    u8 ok = 0;
    if (!req(CID, cid_pdu(ord, 1 + ord % 100), &ok) || ok != 1) return 0;
    mod_ind_clear(MOD_IND_BOX_VIG);
    // the receiver, as on the panel side
    while (good_msgs(sim_ctl_exec("cid log")) == 0 && ms_since(t0) < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (sim_ctl_exec("cid result all").find("ok") == std::string::npos) return 0;
    *ms = ms_since(t0);
    *call_ms = call_span_ms(sim_pstn_log());
    const int got = mod_ind_get_wait(MOD_IND_BOX_VIG, box, 100);
    req(DTMF, {0, 5, 0});
    req(TONE, {0});
    req(PROMPT, {0});
    req(LINE, {0});
    req(LINE_OFF, {1});
    return got;
}

u32 bench_clock(void) { return 1800000000u; }

side_t raw_side(benchmark::State &state)
{
    side_t out;
    std::vector<double> &ms = out.ms;
    const std::string root = bench::sim_root("/tmp/panel-bench-pstn-raw-XXXXXX", bench_clock);
    for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, stub, 240, MOD_PIPE_SIZE};
    tbl[MOD_PSC].handler = mod_psc;
    tbl[MOD_COUNTDOWN].handler = mod_countdown;
    tbl[MOD_IND].handler = mod_ind;
    mod_tbl_src_set(tbl);
    drv_gpio_install(&drv_gpio_sim_ops);
    drv_spi_install(&drv_spi_sim_ops);
    sim_gpio_reset();
    sim_psc_reset();
    sim_pstn_reset();
    sim_psc_start();
    drv_hw_install(1);
    sys.prog_flags = PROG_FLG_FACT_TEST;            // the framework alone, as the link tests run it
    std::atomic<bool> tick_run{true};
    std::thread ticker;
    if (!drv_spia_install(1) || !mod_install(1)) {
        state.SkipWithError("raw: co-processor link not installed");
    } else {
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
        ticker = std::thread([&] {
            while (tick_run) {
                drv_hw_timing_proc();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        sim_pstn_line_set(1);
        sim_cid_reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::mt19937 rng(20261216);
        std::uniform_int_distribution<int> phase_ms(0, 999);
        for (int i = 0; i < N; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(rng) / 10));
            double t = 0, call = 0;
            if (!raw_report(static_cast<u32>(i + 1), &t, &call)) {
                state.SkipWithError("raw: report not kissed off");
                break;
            }
            ms.push_back(t);
            out.call_ms.push_back(call);
        }
    }
    tick_run = false;
    if (ticker.joinable()) ticker.join();
    mod_install(0);
    mod_tbl_src_set(nullptr);
    drv_spia_install(0);
    drv_hw_install(0);
    sim_psc_stop();
    sim_psc_reset();
    my_log_sink_set(nullptr, nullptr);
    std::filesystem::remove_all(root);
    return out;
}

void BM_pstn_alarm_to_kiss_off_vs_raw(benchmark::State &state)
{
    for (auto _ : state) {
        const auto ps = panel_side(state);
        if (state.error_occurred()) return;
        const auto rs = raw_side(state);
        if (state.error_occurred()) return;
        const auto &panel = ps.ms, &raw = rs.ms;
        const double pm = pct(panel, 50), rm = pct(raw, 50);
        state.counters["panel_median_ms"] = pm;
        state.counters["panel_p99_ms"] = pct(panel, 99);
        state.counters["panel_min_ms"] = pct(panel, 0);
        state.counters["panel_max_ms"] = pct(panel, 100);
        state.counters["raw_median_ms"] = rm;
        state.counters["raw_p99_ms"] = pct(raw, 99);
        state.counters["raw_min_ms"] = pct(raw, 0);
        state.counters["raw_max_ms"] = pct(raw, 100);
        state.counters["ratio_median"] = pm / rm;
        state.counters["ratio_p99"] = pct(panel, 99) / pct(raw, 99);
        state.counters["ratio_median_less_ticks"] = (pm - 1000) / rm;
        std::vector<double> before;
        for (size_t i = 0; i < panel.size(); i++) before.push_back(panel[i] - ps.call_ms[i]);
        state.counters["panel_call_median_ms"] = pct(ps.call_ms, 50);
        state.counters["raw_call_median_ms"] = pct(rs.call_ms, 50);
        state.counters["ratio_call_median"] = pct(ps.call_ms, 50) / pct(rs.call_ms, 50);
        state.counters["panel_before_call_median_ms"] = pct(before, 50);
    }
}
BENCHMARK(BM_pstn_alarm_to_kiss_off_vs_raw)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
