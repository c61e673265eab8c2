// sim_swd_ctl.cpp: the control-socket command of the SWD target model: its state, its flash
// contents and the faults to inject.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "sim/sim_ctl.h"
#include "sim/sim_swd.h"

namespace {
// Base 0 lets the prefix pick the radix, so "16", "0x10" and "020" all give 16. *v is written only
// on success.
bool num(const std::string &s, u32 *v)
{
    char *end = nullptr;
    unsigned long long x = strtoull(s.c_str(), &end, 0);
    // An empty string leaves *end at the terminator just as a full parse does, so it needs its own
    // test. "-1" wraps to the largest 64-bit value and fails the range check.
    if (s.empty() || *end || x > 0xFFFFFFFFull) return false;
    *v = static_cast<u32>(x);
    return true;
}

bool on_off(const std::string &s, u32 *v)
{
    if (s != "on" && s != "off") return false;
    *v = s == "on";
    return true;
}

// Returns "" on success or the text of the error, while results are appended to out. a[0] is the
// command word, so the sizes tested include it; a bad number or switch word falls through to the
// usage text.
std::string ctl_swd(const std::vector<std::string> &a, std::string &out)
{
    u32 x = 0, n = 0;
    if (a.size() == 2 && a[1] == "state") {
        sim_swd_st_t st = sim_swd_st_get();
        const struct { const char *name; u32 v; } f[] = {
            {"connected", st.connected_flg}, {"line_resets", st.line_reset_cnt}, {"erase_all", st.erase_all_cnt},
            {"programmed", st.prog_cnt}, {"mass_erase", st.mass_erase_cnt}, {"resets", st.reset_cnt},
            {"halted", st.halted_flg}, {"secured", st.secured_flg}, {"wait", st.ack_wait_cnt},
            {"fault", st.ack_fault_cnt}, {"contention", st.contention_cnt}, {"protocol_errors", st.proto_err_cnt},
            {"write_parity_errors", st.wdata_err_cnt},
        };
        for (const auto &e : f) out += std::string(e.name) + " " + std::to_string(e.v) + "\n";
        return "";
    }
    if (a.size() == 2 && a[1] == "new") {
        sim_swd_reset();
        return "";
    }
    if (a.size() == 4 && a[1] == "flash" && num(a[2], &x) && num(a[3], &n)) {
        std::vector<u8> fl = sim_swd_flash_get();
        // x is checked before the subtraction so that it cannot wrap. With 131072 bytes of flash,
        // x = 131070 and n = 4 is refused, as only 2 bytes remain.
        if (n > 4096 || x > fl.size() || n > fl.size() - x) return "range outside the flash (at most 4096 bytes)";
        for (u32 i = 0; i < n; i++) {
            char b[4];
            snprintf(b, sizeof(b), "%02x", fl[x + i]);
            out += b;
        }
        out += "\n";
        return "";
    }
    if (a.size() == 3) {
        // The setters return nothing, so the comma operator runs one and then yields "" for
        // success.
        if (a[1] == "secure" && on_off(a[2], &x)) return sim_swd_secured_set(x), "";
        if (a[1] == "silent" && on_off(a[2], &x)) return sim_swd_silent_set(x), "";
        if (a[1] == "erase-fail" && on_off(a[2], &x)) return sim_swd_erase_err_set(x), "";
        if (a[1] == "mass-erase-nak" && on_off(a[2], &x)) return sim_swd_mass_erase_nak_set(x), "";
        if (a[1] == "wait" && num(a[2], &x)) return sim_swd_wait_set(x), "";
        if (a[1] == "fault" && num(a[2], &x)) return sim_swd_fault_set(x), "";
        // The same value typed as a number also clears the failing address.
        if (a[1] == "prog-fail" && a[2] == "none") return sim_swd_prog_err_set(0xFFFFFFFF), "";
        if (a[1] == "prog-fail" && num(a[2], &x)) return sim_swd_prog_err_set(x), "";
    }
    return "usage: swd state | new | flash <adr> <n> | secure|silent|erase-fail|mass-erase-nak on|off | "
           "wait <n> | fault <after n> | prog-fail <adr>|none";
}

// The initialiser registers the command during static initialisation; the int exists only to make
// it run.
const int ctl_swd_reg = [] {
    sim_ctl_cmd_add("swd", "swd state | new | flash <adr> <n> | secure|silent|erase-fail|mass-erase-nak on|off | "
                           "wait <n> | fault <after n> | prog-fail <adr>|none: the co-processor's SWD port",
                    ctl_swd);
    return 1;
}();
}   // namespace
