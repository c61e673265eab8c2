// sim_modem_ctl.cpp: control-socket commands of the simulated modem.
#include <cstdlib>
#include <string>
#include "sim/sim_ctl.h"
#include "sim/sim_modem.h"

namespace {
int num(const std::string &s, u32 *v)
{
    char *end = nullptr;
    unsigned long x = strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end || x > 0xffffffffUL) return 0;
    *v = static_cast<u32>(x);
    return 1;
}

std::string hex_text(const std::string &s)
{
    static const char d[] = "0123456789ABCDEF";
    std::string o;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') o += static_cast<char>(c);
        else {
            o += "\\x";
            o += d[c >> 4];
            o += d[c & 15];
        }
    }
    return o;
}

std::string ctl_sms(const std::vector<std::string> &a, std::string &)
{
    u32 idx = 0;
    if (a.size() < 3 || a.size() > 4 || (a.size() == 4 && !num(a[3], &idx))) return "usage: sms <number> <text> [index]";
    return sim_modem_sms_in(a[1], a[2], idx) ? "" : "index in use";
}

std::string ctl_modem(const std::vector<std::string> &a, std::string &out)
{
    const char *usage =
        "usage: modem kind 1|2|3 | sms <number> <text> [index] | ring <number>|withheld | hangup | signal <0..31|99> | "
        "reg <status> | pin <SIM pin> | unplug on|off | inbox | outbox | mails | calls | cmds | state";
    if (a.size() < 2) return usage;
    sim_modem_cfg_t c = sim_modem_cfg_get();
    u32 v = 0;
    const std::string &w = a[1];
    if (w == "kind" && a.size() == 3 && num(a[2], &v) && v >= 1 && v <= 3) c.kind = v;
    else if (w == "sms") return ctl_sms(std::vector<std::string>(a.begin() + 1, a.end()), out);
    else if (w == "ring" && a.size() == 3) {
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
                   std::to_string(o.tot) + " " + hex_text(o.text) + "\n";
        return "";
    } else if (w == "inbox" && a.size() == 2) {
        for (const auto &m : sim_modem_store_get())
            out += std::to_string(m.idx) + " " + (m.read_flg ? "read" : "unread") + " " + m.sender + " " + hex_text(m.text) + "\n";
        return "";
    } else if (w == "mails" && a.size() == 2) {
        for (const auto &m : sim_modem_mails_get())
            out += m.to + " " + m.subject + " " + m.body + " " + (m.att_name.empty() ? "-" : m.att_name) + " " +
                   std::to_string(m.att.size()) + "\n";
        return "";
    } else if (w == "calls" && a.size() == 2) {
        for (const auto &k : sim_modem_calls_get()) out += (k.number.empty() ? "withheld" : k.number) + " " + (k.end.empty() ? "on" : k.end) + "\n";
        return "";
    } else if (w == "cmds" && a.size() == 2) {
        for (const auto &l : sim_modem_cmds_get()) out += hex_text(l) + "\n";
        return "";
    } else if (w == "state" && a.size() == 2) {
        out += std::string("powered ") + (sim_modem_powered_get() ? "1" : "0") + " cs " + sim_modem_cs_get() + " pin_tries " +
               std::to_string(sim_modem_pin_tries_get()) + "\n";
        return "";
    } else return usage;
    sim_modem_cfg_set(c);
    return "";
}

const int ctl_modem_reg = [] {
    sim_ctl_cmd_add("sms", "sms <number> <text> [index]: the modem receives an SMS", ctl_sms);
    sim_ctl_cmd_add("modem", "modem kind|sms|ring|hangup|signal|reg|pin|unplug|inbox|outbox|mails|calls|cmds|state", ctl_modem);
    return 1;
}();
}   // namespace
