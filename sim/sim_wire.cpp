// sim_wire.cpp: the simulated wired-line board behind the co-processor: 22 lines whose changes
// are sent as item 52, the board's own report as item 48, and six outputs switched by PDU 50 with
// their on-times (an output whose time ran out reads off again). PDU 49 (line configuration) is
// kept. The co-processor's answers to 49 and 50 are its table's (status 1 by default). A fitted
// board sets bit 2 of the carrier configuration (PDU 28) and reports itself a moment after the
// panel read that configuration, as at power-on.
//   wire board [<model> <firmware>] | wire board off   fitted: item 48 {1, 0, model, firmware};
//                                                      removed: {0, 0, 0, 0}; sent at once once
//                                                      the panel has read the configuration
//   wire line <0..21> <state>                          item 52 {line, state}
//   wire out                                           "out <n> on|off <on-time ms> <switched at ms>"
//   wire log [clear]                                   "<ms> out <n> on|off <ms>" per PDU 50
//   wire cfg                                           line types of the last PDU 49, or nothing
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"
#include "sim/sim_wire.h"

namespace {
using clk = std::chrono::steady_clock;

// What the panel's side leaves open about the wired board: named here.
constexpr u8 SIM_WIRE_MODEL_DEF = 0xF0;     // model code the board reports
constexpr u8 SIM_WIRE_FW_DEF = 0x10;        // firmware 1.0
constexpr u32 SIM_WIRE_REPORT_MS = 300;     // from the configuration read to the board's report
constexpr u32 SIM_WIRE_LINES = 22, SIM_WIRE_OUTS = 6, SIM_WIRE_LOG_MAX = 1000;
constexpr u32 SIM_WIRE_CFG_LEN = SIM_WIRE_LINES * 7, SIM_WIRE_OUT_LEN = 6;

struct sim_wire_out_t {
    bool on = false;
    u32 ms = 0;                             // on-time, 0 without limit
    clk::time_point at;                     // switched
    bool seen = false;                      // switched at least once
};
struct sim_wire_var_t {
    std::mutex mx;
    clk::time_point t0 = clk::now();
    sim_wire_out_t out[SIM_WIRE_OUTS];
    std::vector<std::string> log;
    std::vector<u8> cfg;                    // last line configuration
    bool fitted = false;
    u8 report[4] = {};                      // the board's item 48
    bool cfg_read = false;                  // the panel read the carrier configuration
};
sim_wire_var_t &wv(void)
{
    static sim_wire_var_t v;
    return v;
}

u32 ms_since(clk::time_point a, clk::time_point b)
{
    return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// Called for every request under the co-processor's lock; takes only its own.
void sim_wire_req(u8 code, const u8 *data, u32 n)
{
    auto &v = wv();
    std::lock_guard<std::mutex> g(v.mx);
    if (code == SIM_PDU_CFG_HW) {
        v.cfg_read = true;
        if (v.fitted) sim_psc_item_put_held(SIM_ITEM_WIRE_BOARD, v.report, sizeof(v.report), SIM_WIRE_REPORT_MS);
        return;
    }
    if (code == SIM_PDU_WIRE_CFG) {
        v.cfg.assign(data, data + (n < SIM_WIRE_CFG_LEN ? n : SIM_WIRE_CFG_LEN));
        return;
    }
    if (code != SIM_PDU_WIRE_OUT || n != SIM_WIRE_OUT_LEN || data[0] >= SIM_WIRE_OUTS) return;
    const u32 ms = (u32)data[2] << 24 | (u32)data[3] << 16 | (u32)data[4] << 8 | data[5];
    auto now = clk::now();
    v.out[data[0]] = {data[1] != 0, ms, now, true};
    char line[80];
    snprintf(line, sizeof(line), "%u out %u %s %u", ms_since(v.t0, now), data[0], data[1] ? "on" : "off", ms);
    v.log.push_back(line);
    if (v.log.size() > SIM_WIRE_LOG_MAX) v.log.erase(v.log.begin());
}

int num(const std::string &s, u32 max, u32 *out)
{
    char *end = nullptr;
    unsigned long x = strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || x > max) return 0;
    *out = static_cast<u32>(x);
    return 1;
}

// The board fitted (model, firmware) or removed: the configuration bit, and its report now when
// the panel is past its configuration read (else that read brings it).
std::string board_set(bool fitted, u8 model, u8 fw)
{
    auto &v = wv();
    const u8 d[4] = {fitted ? u8(1) : u8(0), 0, model, fw};
    bool now;
    {
        std::lock_guard<std::mutex> g(v.mx);
        v.fitted = fitted;
        for (u32 i = 0; i < 4; i++) v.report[i] = d[i];
        now = v.cfg_read;
    }
    sim_psc_cfg_bits_set(SIM_CFG_WIRE, fitted);
    if (!now) return "";
    return sim_psc_item_put(SIM_ITEM_WIRE_BOARD, d, sizeof(d)) ? "" : "item queue full";
}

std::string ctl_wire(const std::vector<std::string> &a, std::string &out)
{
    auto &v = wv();
    u32 x, y;
    if (a.size() >= 2 && a[1] == "board") {
        if (a.size() == 3 && a[2] == "off") return board_set(false, 0, 0);
        if (a.size() == 4 && num(a[2], 255, &x) && num(a[3], 255, &y)) return board_set(true, (u8)x, (u8)y);
        if (a.size() == 2) return board_set(true, SIM_WIRE_MODEL_DEF, SIM_WIRE_FW_DEF);
        return "usage: wire board [<model> <firmware>] | wire board off";
    }
    if (a.size() == 4 && a[1] == "line") {
        if (!num(a[2], SIM_WIRE_LINES - 1, &x) || !num(a[3], 255, &y)) return "usage: wire line <0..21> <state>";
        const u8 d[2] = {(u8)x, (u8)y};
        return sim_psc_item_put(SIM_ITEM_WIRE_LINE, d, 2) ? "" : "item queue full";
    }
    std::lock_guard<std::mutex> g(v.mx);
    if (a.size() == 2 && a[1] == "out") {
        auto now = clk::now();
        for (u32 i = 0; i < SIM_WIRE_OUTS; i++) {
            sim_wire_out_t &o = v.out[i];
            if (o.on && o.ms && ms_since(o.at, now) >= o.ms) o.on = false;      // its time ran out
            out += "out " + std::to_string(i) + (o.on ? " on " : " off ") + std::to_string(o.ms) + " " +
                   std::to_string(o.seen ? ms_since(v.t0, o.at) : 0) + "\n";
        }
        return "";
    }
    if (a.size() >= 2 && a[1] == "log") {
        if (a.size() == 3 && a[2] == "clear") v.log.clear();
        else if (a.size() == 2) for (const auto &l : v.log) out += l + "\n";
        else return "usage: wire log [clear]";
        return "";
    }
    if (a.size() == 2 && a[1] == "cfg") {
        for (size_t l = 0; l + 7 <= v.cfg.size(); l += 7) out += std::to_string(v.cfg[l]) + (l + 14 <= v.cfg.size() ? " " : "\n");
        return "";
    }
    return "usage: wire board [<model> <firmware>|off] | line <0..21> <state> | out | log [clear] | cfg";
}

const int ctl_wire_reg = [] {
    sim_ctl_cmd_add("wire", "wire board [<model> <fw>|off] | line <n> <state> | out | log [clear] | cfg: the wired board",
                    ctl_wire);
    sim_psc_req_watch_add(sim_wire_req);
    return 1;
}();
}   // namespace

void sim_wire_reset(void)
{
    auto &v = wv();
    std::lock_guard<std::mutex> g(v.mx);
    v.t0 = clk::now();
    for (auto &o : v.out) o = {};
    v.log.clear();
    v.cfg.clear();
    v.fitted = v.cfg_read = false;
    for (auto &b : v.report) b = 0;
}
