// sim_photopir.cpp: the photo-PIR's camera side as the radio sees it: a snapshot command that the
// detector hears (the 6-byte output status 0x4204 with 13, alarm, or 14, test and on demand, in
// its third byte) is answered, after the detector's delay, with its picture-ready report 0x4043
// carrying its Wi-Fi address. The picture itself is served by whatever listens at that address.
//   photopir <sn> ip <a.b.c.d>       the address the report carries (0.0.0.0 by default)
//   photopir <sn> delay <ms>         command to report (default 1000)
//   photopir <sn> silent on|off      hears commands but never reports
//   photopir <sn> state              "ip", "delay", "silent", "commands <heard>", "reports <sent>"
#include <cstdio>
#include <map>
#include "sim/sim_ctl.h"
#include "sim/sim_radio_int.h"

namespace sim_radio {
namespace {
constexpr u8 SNAP_ARG_ALARM = 13, SNAP_ARG_OTHER = 14;
struct pir_cam_t {
    u32 ip = 0;                     // host order
    u32 delay_ms = 1000;
    u32 silent = 0;
    u32 cmd_cnt = 0, report_cnt = 0;
};
std::map<u32, pir_cam_t> &cams(void)     // under rv().mx
{
    static std::map<u32, pir_cam_t> m;
    return m;
}
}   // namespace

void pir_cams_clear(void) { cams().clear(); }

// Under the lock: the detector sn heard attribute a.
void pir_snapshot_heard(var_t &v, u32 sn, const sim_radio_attr_t &a)
{
    if (a.id != SIM_ATTR_OUT_STATUS || a.val.size() != 6) return;
    if (a.val[2] != SNAP_ARG_ALARM && a.val[2] != SNAP_ARG_OTHER) return;
    pir_cam_t &c = cams()[sn];
    c.cmd_cnt++;
    if (c.silent) return;
    std::vector<u8> ip;
    put_be32(ip, c.ip);
    std::vector<std::vector<u8>> frames;
    if (!report_frames(v, sn, 0, {{SIM_ATTR_PIR_IP, ip}}, &frames).empty()) return;
    const auto at = clk::now() + std::chrono::milliseconds(c.delay_ms);
    for (auto &f : frames) out_put(v, at, 34, std::move(f));
    c.report_cnt++;
    v.cv.notify_all();
}
}   // namespace sim_radio

namespace {
using namespace sim_radio;

std::string ctl_photopir(const std::vector<std::string> &a, std::string &out)
{
    unsigned long sn = 0;
    char tail;
    if (a.size() < 3 || sscanf(a[1].c_str(), "%lx%c", &sn, &tail) != 1)
        return "usage: photopir <sn> ip <a.b.c.d> | delay <ms> | silent on|off | state";
    var_t &v = rv();
    std::lock_guard<std::mutex> g(v.mx);
    auto d = v.devs.find(static_cast<u32>(sn));
    if (d == v.devs.end() || d->second.type != SIM_RADIO_PHOTOPIR) return "no such photo-PIR";
    pir_cam_t &c = cams()[static_cast<u32>(sn)];
    const std::string &w = a[2];
    if (w == "ip" && a.size() == 4) {
        unsigned b[4];
        if (sscanf(a[3].c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4 || b[0] > 255 || b[1] > 255 ||
            b[2] > 255 || b[3] > 255)
            return "usage: photopir <sn> ip <a.b.c.d>";
        c.ip = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
        return "";
    }
    if (w == "delay" && a.size() == 4) {
        unsigned long ms = 0;
        if (sscanf(a[3].c_str(), "%lu%c", &ms, &tail) != 1 || ms > 600000) return "usage: photopir <sn> delay <ms>";
        c.delay_ms = static_cast<u32>(ms);
        return "";
    }
    if (w == "silent" && a.size() == 4 && (a[3] == "on" || a[3] == "off")) {
        c.silent = a[3] == "on";
        return "";
    }
    if (w == "state" && a.size() == 3) {
        char line[160];
        snprintf(line, sizeof(line), "ip %u.%u.%u.%u\ndelay %u\nsilent %u\ncommands %u\nreports %u\n", c.ip >> 24,
                 c.ip >> 16 & 0xFF, c.ip >> 8 & 0xFF, c.ip & 0xFF, c.delay_ms, c.silent, c.cmd_cnt, c.report_cnt);
        out += line;
        return "";
    }
    return "usage: photopir <sn> ip <a.b.c.d> | delay <ms> | silent on|off | state";
}

const int ctl_photopir_reg = [] {
    sim_ctl_cmd_add("photopir", "photopir <sn> ip <a.b.c.d> | delay <ms> | silent on|off | state", ctl_photopir);
    return 1;
}();
}   // namespace
