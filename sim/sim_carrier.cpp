// sim_carrier.cpp: the co-processor's identity, firmware version and carrier configuration, as the
// start sequence reads them (answers to PDU 37, 2 and 28 of the co-processor model).
//   carrier ver <text>                      the firmware version text (at most 16 bytes are sent as given)
//   carrier cfg <byte> [hw]                 configuration bits (hex) and carrier hardware version
//   carrier mac <mac> [<alt mac> <seed>]    identity words (hex): a 5-byte or a 13-byte answer
//   carrier absent                          the co-processor does not answer its identity or version
#include <cstdlib>
#include <string>
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

namespace {
bool hex_word(const std::string &s, u32 *v)
{
    char *end = nullptr;
    unsigned long long x = strtoull(s.c_str(), &end, 16);
    if (s.empty() || *end || x > 0xFFFFFFFFull) return false;
    *v = (u32)x;
    return true;
}

void put_be32(std::vector<u8> &d, u32 v)
{
    for (int sh = 24; sh >= 0; sh -= 8) d.push_back((u8)(v >> sh));
}

std::string ctl_carrier(const std::vector<std::string> &a, std::string & /*out*/)
{
    const std::string use = "usage: carrier ver <text> | cfg <byte> [hw] | mac <mac> [<alt> <seed>] | absent";
    if (a.size() < 2) return use;
    if (a[1] == "ver" && a.size() == 3) {
        sim_psc_answer_set(SIM_PDU_VER, std::vector<u8>(a[2].begin(), a[2].end()));
        return "";
    }
    if (a[1] == "cfg" && (a.size() == 3 || a.size() == 4)) {
        u32 cfg = 0, hw = 1;
        if (!hex_word(a[2], &cfg) || cfg > 0xFF || (a.size() == 4 && (!hex_word(a[3], &hw) || hw > 0xFF)))
            return "bytes in hex";
        sim_psc_answer_set(SIM_PDU_CFG_HW, {(u8)cfg, (u8)hw});
        return "";
    }
    if (a[1] == "mac" && (a.size() == 3 || a.size() == 5)) {
        std::vector<u8> d = {0x01};
        for (size_t i = 2; i < a.size(); i++) {
            u32 w = 0;
            if (!hex_word(a[i], &w)) return "words in hex";
            put_be32(d, w);
        }
        sim_psc_answer_set(SIM_PDU_ID, d);
        sim_psc_fault_set(SIM_PDU_ID, SIM_PSC_FAULT_NONE, 0);
        return "";
    }
    if (a[1] == "absent" && a.size() == 2) {
        sim_psc_fault_set(SIM_PDU_ID, SIM_PSC_FAULT_SILENT, 0);
        sim_psc_fault_set(SIM_PDU_VER, SIM_PSC_FAULT_SILENT, 0);
        return "";
    }
    return use;
}

const int ctl_carrier_reg = [] {
    sim_ctl_cmd_add("carrier", "carrier ver <text> | cfg <byte> [hw] | mac <mac> [<alt> <seed>] | absent: the co-processor's identity",
                    ctl_carrier);
    return 1;
}();
}   // namespace
