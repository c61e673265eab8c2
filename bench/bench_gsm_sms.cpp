// bench_gsm_sms: an alarm's SMS, detector report to the simulated modem's outbox, through the
// real process, 50 alarms (each detector once, at a random phase of the engine's step), against a
// raw AT client that sends what the panel sent to the modem for each of them (every command line
// the simulated modem took from the alarm to the SMS: the network status polls among them, the
// coding commands and, after the prompt, the text in the coding chosen: UCS-2 hex when the panel
// chose UCS2) and waits on the same simulated modem (kind 1, real pace), in one run. Counters: each side's median and 99th percentile
// (milliseconds), their ratio, and the ratio once the panel's two one-second ticks (the engine's
// step and MOD_GSM's queue tick, 500 ms each on average) are taken off.
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include <termios.h>
#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_rsc.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "sim/sim_gpio.h"
#include "sim/sim_modem.h"
#include "sim/sim_pty.h"
#include "telephony/svc_gsm.h"

namespace {
using clk = std::chrono::steady_clock;
constexpr int N = 50;
constexpr unsigned SN0 = 0x00005000;
const char *const NUM = "+39333111222";

double ms_since(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }
double pct(std::vector<double> v, int p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}
int count_of(const std::string &s, const std::string &w)
{
    int n = 0;
    for (size_t at = s.find(w); at != std::string::npos; at = s.find(w, at + 1)) n++;
    return n;
}

// The text of a control answer's field (the sim's escapes "\xNN" undone).
std::string unescape(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            o += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            o += s[i];
        }
    }
    return o;
}
std::vector<std::string> lines_of(const std::string &ans)
{
    std::vector<std::string> v;
    std::istringstream in(ans);
    for (std::string l; std::getline(in, l);)
        if (l != "ok") v.push_back(unescape(l));
    return v;
}
// UTF-8 as UCS-2 hex, four digits a character (outside the basic plane: a surrogate pair).
std::string ucs2_hex(const std::string &t)
{
    std::string o;
    char b[8];
    for (size_t i = 0; i < t.size();) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        unsigned cp = c, n = 1;
        if (c >= 0xF0) cp = c & 0x07, n = 4;
        else if (c >= 0xE0) cp = c & 0x0F, n = 3;
        else if (c >= 0xC0) cp = c & 0x1F, n = 2;
        for (unsigned k = 1; k < n && i + k < t.size(); k++) cp = cp << 6 | (static_cast<unsigned char>(t[i + k]) & 0x3F);
        i += n;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            snprintf(b, sizeof(b), "%04X", 0xD800 + (cp >> 10));
            o += b;
            cp = 0xDC00 + (cp & 0x3FF);
        }
        snprintf(b, sizeof(b), "%04X", cp);
        o += b;
    }
    return o;
}

// What the panel sent for one SMS: its command lines (without the CR) and the text.
struct sms_sent_t {
    std::vector<std::string> cmds;
    std::string text;
};

// The panel: area 1 armed, a user subscribed to every SMS, N detectors; each alarm's SMS.
std::vector<double> panel_side(benchmark::State &state, std::vector<sms_sent_t> *sent)
{
    std::vector<double> ms;
    char tmpl[] = "/tmp/panel-bench-gsm-sms-XXXXXX";
    const std::string root = mkdtemp(tmpl), db = root + "/home/user/new/data/pnl.db";
    {
        proc_t first(root);
        first.start();
        if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) state.SkipWithError("no first start");
    }
    std::string q = std::string("BEGIN; UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1, talarm = 1;"
                                "UPDATE tbl_user SET telnum_str = '") + NUM + "', sms_msk = -1, vox_msk = 0 WHERE id = "
                                "(SELECT MIN(id) FROM tbl_user WHERE del_flg = 0);";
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
    std::ofstream(root + "/ramdisk/sim-init.txt") << "modem kind 1\n";
    proc_t p(root);
    p.start();
    if (!p.wait_log("[GSM ] gsm_init: modem ready", 240)) state.SkipWithError("modem not up");
    ctl_t c(root + "/ramdisk/sim.sock");
    for (int i = 0; i < N; i++) {
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        c.cmd(std::string("radio add ") + s + " detector");
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> phase_ms(0, 999);
    for (int i = 0; i < N && !state.error_occurred(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(rng)));
        char s[16];
        snprintf(s, sizeof(s), "%08X", SN0 + i);
        const std::string want = std::string("dev ") + s;
        const size_t cmd0 = lines_of(c.cmd("modem cmds")).size();
        const auto t0 = clk::now();
        c.cmd(std::string("radio ") + s + " alarm");
        std::string box;
        while (count_of(box = c.cmd("modem outbox"), want) == 0 && ms_since(t0) < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (count_of(box, want) == 0) {
            state.SkipWithError("no SMS for the alarm");
            break;
        }
        ms.push_back(ms_since(t0));
        // the outbox line: number, coding, reference/part/parts, then the text
        const size_t at = box.find(want);
        const size_t b = box.rfind('\n', at) == std::string::npos ? 0 : box.rfind('\n', at) + 1;
        std::string text = box.substr(b, box.find('\n', at) - b);
        for (int f = 0; f < 3 && text.find(' ') != std::string::npos; f++) text = text.substr(text.find(' ') + 1);
        std::vector<std::string> cmds = lines_of(c.cmd("modem cmds"));
        cmds.erase(cmds.begin(), cmds.begin() + static_cast<long>(std::min(cmd0, cmds.size())));
        sent->push_back({cmds, unescape(text)});
    }
    p.stop();
    std::filesystem::remove_all(root);
    std::filesystem::remove(root + ".out");
    return ms;
}

// The raw AT client on the slave end of the simulated modem's terminal.
struct raw_at {
    int fd = -1;
    std::string rx;
    bool wait_for(const std::string &w, int ms)
    {
        const auto t0 = clk::now();
        for (;;) {
            if (rx.find(w) != std::string::npos) return true;
            if (ms_since(t0) > ms) return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char b[256];
                ssize_t n = read(fd, b, sizeof(b));
                if (n > 0) rx.append(b, static_cast<size_t>(n));
            }
        }
    }
    bool cmd(const std::string &c, const std::string &answ, int ms = 3000)
    {
        rx.clear();
        return write(fd, c.data(), c.size()) == static_cast<ssize_t>(c.size()) && wait_for(answ, ms);
    }
    // A command line answered with its final result, OK or an error (as the panel takes either).
    bool line(const std::string &c, int ms = 3000)
    {
        rx.clear();
        if (write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size())) return false;
        const auto t0 = clk::now();
        while (rx.find("\r\nOK\r\n") == std::string::npos && rx.find("ERROR") == std::string::npos) {
            if (ms_since(t0) > ms) return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char b[256];
                const ssize_t n = read(fd, b, sizeof(b));
                if (n > 0) rx.append(b, static_cast<size_t>(n));
            }
        }
        return true;
    }
};

std::vector<double> raw_side(benchmark::State &state, const std::vector<sms_sent_t> &sent)
{
    std::vector<double> ms;
    char tmpl[] = "/tmp/panel-bench-gsm-raw-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    plat_install(plat_sim_ops_get(root.c_str()));
    sys_ini();
    my_log_sink_set([](const char *, void *) {}, nullptr);
    drv_gpio_install(&drv_gpio_sim_ops);
    drv_uart_install(&drv_uart_sim_ops);
    sim_gpio_reset();
    drv_hw_install(1);
    sim_pty_open();
    sim_modem_reset();
    sim_modem_cfg_t cfg = sim_modem_cfg_get();
    cfg.kind = 1;
    sim_modem_cfg_set(cfg);
    sim_modem_start();
    // the power-up as the panel does it (not measured), then the terminal is the raw client's
    sys.gsm_hw_type = sys.gsm_break_mode = GSM_HW_V2;
    sys.gsm_rate = 9600;
    drv_rsc_install(1);
    svc_gsm_install(1);
    svc_gsm_init();
    drv_rsc_init(0, 0);
    raw_at a;
    a.fd = open(sim_pty_slave_name().c_str(), O_RDWR | O_NOCTTY);
    termios t = {};
    tcgetattr(a.fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(a.fd, TCSANOW, &t);
    bool up = false;
    for (int i = 0; i < 20 && !up; i++) up = a.cmd("AT\r", "\r\nOK\r\n", 500);
    up = up && a.cmd("ATE0\r", "OK\r\n") && a.cmd("AT+CPIN=4821\r", "OK\r\n") && a.cmd("AT+CMGF=1\r", "OK\r\n");
    if (!up) state.SkipWithError("raw client: modem not up");
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> phase_ms(0, 999);
    for (size_t i = 0; i < sent.size() && up; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(rng) / 10));
        const auto t0 = clk::now();
        // the panel's lines in its order; after a send command's prompt the text, in UCS-2 hex when
        // the coding chosen last is UCS2, and the network's answer
        bool ok = true, ucs2 = false;
        for (const std::string &l : sent[i].cmds) {
            if (!ok) break;
            if (l.rfind("AT+CSCS=", 0) == 0) ucs2 = l.find("UCS2") != std::string::npos;
            if (l.rfind("AT+CMGS=", 0) == 0 || l.rfind("AT+QCMGS=", 0) == 0)
                ok = a.cmd(l + "\r", "\r\n> ") &&
                     a.cmd((ucs2 ? ucs2_hex(sent[i].text) : sent[i].text) + "\x1A", "\r\nOK\r\n", 10000);
            else
                ok = a.line(l + "\r");
        }
        if (!ok) {
            state.SkipWithError("raw client: SMS not sent");
            break;
        }
        ms.push_back(ms_since(t0));
    }
    close(a.fd);
    sim_modem_stop();
    sim_pty_close();
    drv_hw_install(0);
    my_log_sink_set(nullptr, nullptr);
    std::filesystem::remove_all(root);
    return ms;
}

void BM_gsm_alarm_to_sms_vs_raw(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<sms_sent_t> sent;
        const auto panel = panel_side(state, &sent);
        if (state.error_occurred() || sent.empty()) return;
        const auto raw = raw_side(state, sent);
        if (state.error_occurred()) return;
        const double pm = pct(panel, 50), rm = pct(raw, 50);
        state.counters["panel_median_ms"] = pm;
        state.counters["panel_p99_ms"] = pct(panel, 99);
        state.counters["raw_median_ms"] = rm;
        state.counters["raw_p99_ms"] = pct(raw, 99);
        state.counters["ratio_median"] = pm / rm;
        state.counters["ratio_p99"] = pct(panel, 99) / pct(raw, 99);
        state.counters["ratio_median_less_ticks"] = (pm - 1000) / rm;
    }
}
BENCHMARK(BM_gsm_alarm_to_sms_vs_raw)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}   // namespace

BENCHMARK_MAIN();
