// sim_modem_ctl.cpp: control-socket commands of the simulated modem.
#include <cstdlib>
#include <string>
#include "sim/sim_ctl.h"
#include "sim/sim_modem.h"
#include "sim/sim_psc.h"

namespace {
// Parses a whole word as a decimal number that fits 32 bits. An empty word needs its own test,
// because strtoul then stops on the terminating zero just as it does after a good number. On
// failure *v is left untouched, so a caller's default survives.
int num(const std::string &s, u32 *v)
{
    char *end = nullptr;
    unsigned long x = strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end || x > 0xffffffffUL) return 0;
    *v = static_cast<u32>(x);
    return 1;
}

// The co-processor's hardware-configuration answer names the fitted modem: bit 1 a modem, bit 3
// the later kinds (2 and 3, found by detection) against the old 2G one at its fixed speed.
inline constexpr u8 SIM_PSC_CFG_HW_RD = 28, SIM_CFG_MODEM = 0x02, SIM_CFG_MODEM_REV = 0x08;

// A board without a modem (no bit 1): the panel never brings one up.
void fitted_off(void)
{
    // An answer shorter than two bytes is replaced by {0, 1} before a[0] is touched. Otherwise
    // only the two modem bits change: a first byte of 0x0B becomes 0x01, and the bytes after it
    // stay as they were.
    std::vector<u8> a = sim_psc_answer_get(SIM_PSC_CFG_HW_RD);
    if (a.size() < 2) a = {0, 1};
    a[0] = static_cast<u8>(a[0] & ~(SIM_CFG_MODEM | SIM_CFG_MODEM_REV));
    sim_psc_answer_set(SIM_PSC_CFG_HW_RD, a);
}

void fitted_kind_set(u32 kind)
{
    std::vector<u8> a = sim_psc_answer_get(SIM_PSC_CFG_HW_RD);
    if (a.size() < 2) a = {0, 1};
    a[0] = static_cast<u8>(a[0] | SIM_CFG_MODEM);
    // The answer can't tell kind 2 from kind 3. Starting from 0, kind 1 gives 0x02 and both later
    // kinds give 0x0A.
    a[0] = static_cast<u8>(kind == 1 ? a[0] & ~SIM_CFG_MODEM_REV : a[0] | SIM_CFG_MODEM_REV);
    sim_psc_answer_set(SIM_PSC_CFG_HW_RD, a);
}

// Bytes written as hexadecimal digits, two a byte; 0 when malformed or empty.
int unhex(const std::string &h, std::string *o)
{
    // Gives the digit's value, or -1 for any other character, which the loop tests before it
    // shifts: "41" becomes 4 << 4 | 1 = 0x41.
    auto d = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (h.empty() || h.size() % 2) return 0;
    // A bad digit further on leaves the bytes decoded so far in *o, so its content counts only
    // when the result is 1.
    o->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        if (d(h[i]) < 0 || d(h[i + 1]) < 0) return 0;
        *o += static_cast<char>(d(h[i]) << 4 | d(h[i + 1]));
    }
    return 1;
}

// modem fault <line> error|silent|junk|urc [times] | cme <n> [times] | split|delay <ms> [times] |
// answer <hex> [times] | none; modem fault clear. <line> is a command line ("AT+CSQ"), a prefix
// ending in '*' ("AT+CPIN=*"), sms-answer or ussd-answer; times 0: until cleared.
std::string ctl_fault(const std::vector<std::string> &a)
{
    const char *usage = "usage: modem fault <line|prefix*|sms-answer|ussd-answer> error|silent|junk|urc [times] | "
                        "cme <n> [times] | split <ms> [times] | delay <ms> [times] | answer <hex bytes> [times] | none; "
                        "modem fault clear";
    // Matches only at exactly three words, so "modem fault clear error" still sets a fault on a
    // line called "clear".
    if (a.size() == 3 && a[2] == "clear") {
        sim_modem_fault_clear("");
        return "";
    }
    if (a.size() < 4) return usage;
    sim_modem_fault_t f;
    f.cmd = a[2];
    const std::string &k = a[3];
    // arg is 1 for the kinds that need a number of their own before the optional times.
    static const struct { const char *name; u32 kind, arg; } kinds[] = {
        {"error", SIM_MODEM_FAULT_ERROR, 0}, {"silent", SIM_MODEM_FAULT_SILENT, 0}, {"junk", SIM_MODEM_FAULT_JUNK, 0},
        {"urc", SIM_MODEM_FAULT_URC, 0},     {"cme", SIM_MODEM_FAULT_CME, 1},       {"split", SIM_MODEM_FAULT_SPLIT, 1},
        {"delay", SIM_MODEM_FAULT_DELAY, 1},
    };
    // Kept out of the table because its argument is hexadecimal text, not a number. If times is
    // malformed, f has already been partly filled, but it is local and simply dropped.
    if (k == "answer") {
        if (a.size() < 5 || a.size() > 6 || !unhex(a[4], &f.text) || (a.size() == 6 && !num(a[5], &f.cnt))) return usage;
        f.kind = SIM_MODEM_FAULT_ANSWER;
        sim_modem_fault_add(f);
        return "";
    }
    if (k == "none" && a.size() == 4) {
        sim_modem_fault_clear(f.cmd);
        return "";
    }
    for (const auto &e : kinds) {
        if (k != e.name) continue;
        size_t at = 4;
        // at moves past the kind's own number only when there is one. For "cme 10 3" the 10 is
        // a[4], at becomes 5 and a[5] gives 3 times; for "error 3" at stays 4. The size test comes
        // first so that a[at] exists.
        if (e.arg && (a.size() <= at || !num(a[at++], &f.arg))) return usage;
        // At most one word may follow, and without it f.cnt keeps its initial value.
        if (a.size() > at + 1 || (a.size() == at + 1 && !num(a[at], &f.cnt))) return usage;
        f.kind = e.kind;
        sim_modem_fault_add(f);
        return "";
    }
    return usage;
}

// Serves both "sms ..." and "modem sms ...": the latter drops its first word before the call, so
// the number is a[1] either way. An omitted index is passed as 0.
std::string ctl_sms(const std::vector<std::string> &a, std::string &)
{
    u32 idx = 0;
    if (a.size() < 3 || a.size() > 4 || (a.size() == 4 && !num(a[3], &idx))) return "usage: sms <number> <text> [index]";
    return sim_modem_sms_in(a[1], a[2], idx) ? "" : "index in use";
}

// An empty return means success, other text is the error, and listings go to out. Setting branches
// change the copy c and fall through to the write at the end; actions and queries return early and
// leave the configuration alone.
std::string ctl_modem(const std::vector<std::string> &a, std::string &out)
{
    const char *usage =
        "usage: modem kind 1|2|3 | sms <number> <text> [index] | ring <number>|withheld | hangup | signal <0..31|99> | "
        "reg <status> | pin <SIM pin> | pinerr cme|plain | busy off|on|after | boot <text>|none | fault ... | "
        "unplug on|off | inbox | outbox | mails | calls | cmds | sent | state | fitted on|off";
    if (a.size() < 2) return usage;
    sim_modem_cfg_t c = sim_modem_cfg_get();
    u32 v = 0;
    const std::string &w = a[1];
    // The word and count are tested before num(), so a[2] exists. A value out of range falls down
    // the chain to the usage text.
    if (w == "kind" && a.size() == 3 && num(a[2], &v) && v >= 1 && v <= 3) {
        c.kind = v;
        fitted_kind_set(v);                             // the board says what is fitted
    } else if (w == "fitted" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
        // "fitted off" leaves the configured kind alone, so a later "fitted on" brings the same
        // kind back.
        if (a[2] == "on") fitted_kind_set(c.kind);
        else fitted_off();                              // read by the panel at its start
        return "";
    } else if (w == "fault") return ctl_fault(a);
    else if (w == "pinerr" && a.size() == 3 && (a[2] == "cme" || a[2] == "plain")) c.pin_err_plain = a[2] == "plain";
    else if (w == "busy" && a.size() == 3 && (a[2] == "off" || a[2] == "on" || a[2] == "after"))
        c.call_busy = a[2] == "off" ? 0 : a[2] == "on" ? 1 : 2;
    else if (w == "boot" && a.size() == 3) c.boot_text = a[2] == "none" ? "" : "\r\n" + a[2] + "\r\n";
    else if (w == "sms") return ctl_sms(std::vector<std::string>(a.begin() + 1, a.end()), out);
    else if (w == "ring" && a.size() == 3) {
        // A withheld caller is an empty number, which "calls" turns back into the word.
        sim_modem_ring(a[2] == "withheld" ? "" : a[2]);
        return "";
    } else if (w == "hangup" && a.size() == 2) {
        sim_modem_remote_hang_up();
        return "";
    } else if (w == "signal" && a.size() == 3 && num(a[2], &v) && (v <= 31 || v == 99)) c.csq = v;
    else if (w == "reg" && a.size() == 3 && num(a[2], &v) && v <= 5) c.creg = v;
    else if (w == "pin" && a.size() == 3) c.pin = a[2];
    else if (w == "unplug" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
        sim_modem_unplug(a[2] == "on");
        return "";
    } else if (w == "outbox" && a.size() == 2) {
        for (const auto &o : sim_modem_outbox_get())
            out += o.number + " " + o.cs + " " + std::to_string(o.ref) + "/" + std::to_string(o.seq) + "/" +
                   std::to_string(o.tot) + " " + sim_modem_text_esc(o.text) + "\n";
        return "";
    } else if (w == "inbox" && a.size() == 2) {
        for (const auto &m : sim_modem_store_get())
            out += std::to_string(m.idx) + " " + (m.read_flg ? "read" : "unread") + " " + m.sender + " " +
                   sim_modem_text_esc(m.text) + "\n";
        return "";
    } else if (w == "mails" && a.size() == 2) {
        for (const auto &m : sim_modem_mails_get())
            out += m.to + " " + m.subject + " " + m.body + " " + (m.att_name.empty() ? "-" : m.att_name) + " " +
                   std::to_string(m.att.size()) + "\n";
        return "";
    } else if (w == "calls" && a.size() == 2) {
        // A call with no end recorded is listed as "on".
        for (const auto &k : sim_modem_calls_get()) out += (k.number.empty() ? "withheld" : k.number) + " " + (k.end.empty() ? "on" : k.end) + "\n";
        return "";
    } else if (w == "sent" && a.size() == 2) {
        out += sim_modem_text_esc(sim_modem_sock_sent_get()) + "\n";
        return "";
    } else if (w == "cmds" && a.size() == 2) {
        for (const auto &l : sim_modem_cmds_get()) out += sim_modem_text_esc(l) + "\n";
        return "";
    } else if (w == "state" && a.size() == 2) {
        out += std::string("powered ") + (sim_modem_powered_get() ? "1" : "0") + " cs " + sim_modem_cs_get() + " pin_tries " +
               std::to_string(sim_modem_pin_tries_get()) + "\n";
        return "";
    } else return usage;
    // Reached only by the branches that changed c.
    sim_modem_cfg_set(c);
    return "";
}

// The initialiser exists for its side effect: it registers both commands during static
// initialisation, without a call from elsewhere. The value 1 carries no meaning.
const int ctl_modem_reg = [] {
    sim_ctl_cmd_add("sms", "sms <number> <text> [index]: the modem receives an SMS", ctl_sms);
    sim_ctl_cmd_add("modem", "modem kind|sms|ring|hangup|signal|reg|pin|pinerr|busy|boot|fault|unplug|inbox|outbox|mails|calls|cmds|sent|state|fitted",
                    ctl_modem);
    return 1;
}();
}   // namespace
