// sim_pow.cpp: the simulated power supply and battery: the co-processor's answers to PDU 39 and
// 40 follow them, and each change is sent as its item (39 mains, 40 battery).
//   mains on|off              the supply; item 39 {1} or {2}
//   battery <state 0..3> [%]  the battery; item 40 {state, percent} (percent defaults by state)
#include <cstdlib>
#include <string>
#include "runtime/psc.h"
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

namespace {
std::string ctl_mains(const std::vector<std::string> &a, std::string & /*out*/)
{
    if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return "usage: mains on|off";
    const u8 v = a[1] == "on" ? 1 : 2;
    sim_psc_answer_set(PSC_PDU_POW_ST_RD, {v});
    return sim_psc_item_put(PSC_PDU_POW_ST_RD, &v, 1) ? "" : "item queue full";
}

std::string ctl_battery(const std::vector<std::string> &a, std::string & /*out*/)
{
    static const u8 perc_def[4] = {0, 15, 60, 100};
    if (a.size() < 2 || a.size() > 3 || a[1].size() != 1 || a[1][0] < '0' || a[1][0] > '3')
        return "usage: battery <state 0..3> [percent]";
    const u8 st = (u8)(a[1][0] - '0');
    u8 perc = perc_def[st];
    if (a.size() == 3) {
        char *end = nullptr;
        unsigned long p = strtoul(a[2].c_str(), &end, 10);
        if (a[2].empty() || *end || p > 100) return "percent 0..100";
        perc = (u8)p;
    }
    const u8 d[2] = {st, perc};
    sim_psc_answer_set(PSC_PDU_BAT_ST_RD, {st, perc});
    return sim_psc_item_put(PSC_PDU_BAT_ST_RD, d, 2) ? "" : "item queue full";
}

const int ctl_pow_reg = [] {
    sim_ctl_cmd_add("mains", "mains on|off: the mains supply (item 39)", ctl_mains);
    sim_ctl_cmd_add("battery", "battery <state 0..3> [percent]: the battery (item 40)", ctl_battery);
    return 1;
}();
}   // namespace
