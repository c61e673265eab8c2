// sim_ctl_term.cpp: the control-socket command that queues a terminal indication, for the kinds
// whose raisers a test cannot reach otherwise: "term ind <kind> [target] <hex>". The record is laid out as the terminal
// subsystem takes it: a 64-byte target session (empty: every session), a u32 kind, then the payload
// bytes (at most 500, the rest zero). "-" stands for an empty payload.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/mod.h"
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

namespace {
constexpr u32 TERM_IND_TARGET_SIZE = 64, TERM_IND_PAY_SIZE = 500, TERM_IND_REC_SIZE = 568;
constexpr u32 TERM_IND_KIND_MAX = 67;

std::string ctl_term(const std::vector<std::string> &a, std::string &)
{
    const char *usage = "usage: term ind <kind 0..67> [target] <hex bytes | ->";
    if ((a.size() != 4 && a.size() != 5) || a[1] != "ind") return usage;
    char *end = nullptr;
    unsigned long kind = strtoul(a[2].c_str(), &end, 10);
    if (a[2].empty() || *end || kind > TERM_IND_KIND_MAX) return usage;
    const std::string target = a.size() == 5 ? a[3] : "";
    if (target.size() >= TERM_IND_TARGET_SIZE) return "target too long";
    std::vector<u8> pay;
    const std::string &hex = a.back();
    if (hex != "-" && !sim_hex_parse(hex, &pay)) return "bad hex bytes";
    if (pay.size() > TERM_IND_PAY_SIZE) return "payload too long";
    alignas(8) u8 rec[TERM_IND_REC_SIZE] = {};
    memcpy(rec, target.data(), target.size());
    u32 k = static_cast<u32>(kind);
    memcpy(rec + TERM_IND_TARGET_SIZE, &k, sizeof(k));
    if (!pay.empty()) memcpy(rec + TERM_IND_TARGET_SIZE + 4, pay.data(), pay.size());
    if (!mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, rec, sizeof(rec))) return "not sent";
    return "";
}

const int ctl_term_reg = [] {
    sim_ctl_cmd_add("term", "term ind <kind> [target] <hex|->: queue a terminal indication", ctl_term);
    return 1;
}();
}  // namespace
