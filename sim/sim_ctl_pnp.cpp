// sim_ctl_pnp.cpp: the installer's enrolment steps without a terminal client: these commands post
// the enrolment page's requests to MOD_PNP and read back what the page would show (the panel serves
// the page itself over the terminal protocol too).
// They stand for a person, never for the hardware: the devices' side of enrolment (announcements,
// accept answers) reaches the panel only over the simulated air ("radio <sn> learn") and bus
// ("bus <sn> learn").
//   pnp start radio|bus|all [mode <n>]   learn devices (the bus learn mode byte, default 1 as the
//                                        page sends it)
//   pnp store [area <mask>]              store the candidate of the last DETECTED indication (in those
//                                        areas, as the installer would choose them)
//   pnp stop [abort]                     learn modes off
//   pnp state                            "state <n>", "indications <count>",
//                                        "last <step> <result> <kind> <serial> <device id>"
#include <cstdio>
#include <cstdlib>
#include <string>
#include "devices/devices.h"
#include "sim/sim_ctl.h"

namespace {
std::string ctl_pnp(const std::vector<std::string> &a, std::string &out)
{
    static const char *const usage = "usage: pnp start radio|bus|all [mode <n>] | store [area <mask>] | stop [abort] | state";
    mod_pnp_req_t r = {};
    if (a.size() >= 3 && a[1] == "start") {
        r.bus_learn_mode = 1;
        if (a[2] == "all") r.medium = 0;
        else if (a[2] == "bus") r.medium = 1;
        else if (a[2] == "radio") r.medium = 2;
        else return usage;
        if (a.size() == 5 && a[3] == "mode") {
            char *end = nullptr;
            unsigned long m = strtoul(a[4].c_str(), &end, 0);
            if (a[4].empty() || *end || m > 255) return usage;
            r.bus_learn_mode = static_cast<u8>(m);
        } else if (a.size() != 3) {
            return usage;
        }
        r.learn_kind = PNP_LEARN_DEV;
        return mod_send(MOD_PNP, MOD_EVE_PNP_START, &r) ? "" : "not sent";
    }
    if (a.size() >= 2 && a[1] == "store") {
        u32 area = 0;
        if (a.size() == 4 && a[2] == "area") {
            char *end = nullptr;
            unsigned long m = strtoul(a[3].c_str(), &end, 0);
            if (a[3].empty() || *end || m > 0xFFFFFFFFUL) return usage;
            area = static_cast<u32>(m);
        } else if (a.size() != 2) {
            return usage;
        }
        mod_pnp_ind_t last;
        mod_pnp_view_get(nullptr, &last, nullptr);
        if (last.step != PNP_STEP_DETECTION || last.result != PNP_RES_DETECTED) return "no detected candidate";
        r.rec = last.rec;
        if (area) r.rec.area_msk = area;
        return mod_send(MOD_PNP, MOD_EVE_PNP_STORE, &r) ? "" : "not sent";
    }
    if (a.size() >= 2 && a[1] == "stop" && (a.size() == 2 || (a.size() == 3 && a[2] == "abort"))) {
        r.abort_flg = a.size() == 3;
        return mod_send(MOD_PNP, MOD_EVE_PNP_STOP, &r) ? "" : "not sent";
    }
    if (a.size() == 2 && a[1] == "state") {
        u8 st = 0;
        u32 cnt = 0;
        mod_pnp_ind_t last;
        mod_pnp_view_get(&st, &last, &cnt);
        char line[160];
        snprintf(line, sizeof(line), "state %u\nindications %u\nlast %u %u %s %s %u\n", st, cnt, last.step, last.result,
                 last.rec.subcategory_str[0] ? last.rec.subcategory_str : "-", last.rec.sn_str[0] ? last.rec.sn_str : "-",
                 last.rec.id);
        out += line;
        return "";
    }
    return usage;
}

const int ctl_pnp_reg = [] {
    sim_ctl_cmd_add("pnp", "pnp start radio|bus|all [mode <n>] | store [area <mask>] | stop [abort] | state: device enrolment", ctl_pnp);
    return 1;
}();
}   // namespace
