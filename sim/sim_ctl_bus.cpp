// sim_ctl_bus.cpp: control-socket commands of the simulated field bus (serials are up to eight
// hex digits):
//   bus ifa on [fw <hex>] [model <hex>] [sn <hex>] [silent] | bus ifa off   the interface fitted
//                                      (carrier configuration bit 4), hello on start unless silent
//   bus hello                          a hello now (item 63)
//   bus add <sn> detector|input|input2|siren|relay|tagreader|kbd|node | bus del <sn>
//   bus <sn> alarm|tamper|mask|jam on|off | bus <sn> shock | bus <sn> sub <1..6> alarm|tamper|mask on|off
//   bus <sn> fw <hex>                  the device's version report (0x0103)
//   bus <sn> learn                     its announcement while the bus is in learn mode
//   bus <sn> report <id>=<hex> ...     any report of the device (sn 0: the interface)
//   bus <sn> rx [clear]                what it received (a keypad: also its decoded blocks)
//   bus text <id>                      the interface's keypad text request (0x6888)
//   bus kbd <sn> code <digits> status|arm|arm2|group|disarm|<n> [area]   a code typed (0x688c): five
//                                      characters as they are, six digits packed {6, 3 bytes}
//   bus kbd <sn> tag <10 hex digits> <request>                            a tag shown (0x688b)
//   bus kbd <sn> log count | log item <newest id> <back>                  a log request (0x6889)
//   bus kbd <sn> domo count | domo item <index> | domo switch <id> on|off an automation request
//   bus tagreader <sn> tag <10 hex digits> <request>                      a tag read (0x4212)
//   bus keyfob <id> add via <node sn> [counter <hex>]
//   bus keyfob <id> press|replay|nocode arm|disarm|part   the next counter, the key's last frame again, no code
//   bus nack on|off                    the interface refuses (or confirms) every frame
//   bus state | bus fw                 the model, the flashes received
#include <cstdlib>
#include <string>
#include "sim/sim_bus.h"
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

namespace {
int hexnum(const std::string &s, u32 max, u32 *out)
{
    char *end = nullptr;
    if (s.empty() || s.size() > 8) return 0;
    unsigned long v = strtoul(s.c_str(), &end, 16);
    if (*end || v > max) return 0;
    *out = static_cast<u32>(v);
    return 1;
}
int decnum(const std::string &s, u32 max, u32 *out)
{
    char *end = nullptr;
    unsigned long v = strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || v > max) return 0;
    *out = static_cast<u32>(v);
    return 1;
}
// "<id>=<hex>" words into attribute bytes.
int attrs_parse(const std::vector<std::string> &a, size_t from, std::vector<u8> *out)
{
    for (size_t i = from; i < a.size(); i++) {
        size_t eq = a[i].find('=');
        u32 id = 0;
        std::vector<u8> v;
        if (eq == std::string::npos || !hexnum(a[i].substr(0, eq), 0xFFFF, &id) || !sim_hex_parse(a[i].substr(eq + 1), &v) || v.size() > 255)
            return 0;
        out->push_back(u8(id >> 8));
        out->push_back(u8(id));
        out->push_back(u8(v.size()));
        out->insert(out->end(), v.begin(), v.end());
    }
    return 1;
}
int req_parse(const std::string &s, u32 *req)
{
    static const struct { const char *name; u32 req; } names[] = {
        {"status", 0}, {"arm", 1}, {"arm2", 2}, {"group", 3}, {"disarm", 5}};
    for (const auto &n : names)
        if (s == n.name) {
            *req = n.req;
            return 1;
        }
    return decnum(s, 255, req);
}

std::string ctl_kbd(const std::vector<std::string> &a)
{
    u32 sn = 0, x = 0, y = 0;
    std::string err;
    if (a.size() < 4 || !hexnum(a[2], 0xFFFFFFFF, &sn)) return "usage: bus kbd <sn> code|tag|log|domo ...";
    std::vector<u8> v;
    u16 id = 0;
    if (a[3] == "code" && (a.size() == 6 || a.size() == 7)) {
        u32 req = 0, area = 0xFF;
        if (a[4].size() < 5 || a[4].size() > 6 || !req_parse(a[5], &req) || (a.size() == 7 && !decnum(a[6], 255, &area)))
            return "usage: bus kbd <sn> code <digits> <request> [area]";
        v.assign(13, 0);
        if (a[4].size() == 6) {         // six digits: {6, three bytes of packed digits, high nibble first}
            if (a[4].find_first_not_of("0123456789") != std::string::npos) return "a six-character code is six digits";
            v[0] = 6;
            for (size_t i = 0; i < 6; i++) v[1 + i / 2] |= u8((a[4][i] - '0') << (i % 2 ? 0 : 4));
        } else {                        // five characters as they are
            for (size_t i = 0; i < 5; i++) v[i] = u8(a[4][i]);
        }
        v[5] = u8(req);
        v[6] = u8(area);
        id = 0x688c;
    } else if (a[3] == "tag" && a.size() == 6) {
        u32 req = 0;
        if (a[4].size() != 10 || !req_parse(a[5], &req)) return "usage: bus kbd <sn> tag <10 hex digits> <request>";
        v.push_back(u8(req));
        v.insert(v.end(), a[4].begin(), a[4].end());
        id = 0x688b;
    } else if (a[3] == "log") {
        v.assign(48, 0);
        if (a.size() == 5 && a[4] == "count") v[1] = 'C';
        else if (a.size() == 7 && a[4] == "item" && decnum(a[5], 0xFFFFFFFF, &x) && decnum(a[6], 0xFFFF, &y)) {
            v[1] = 'I';
            for (int i = 0; i < 4; i++) v[2 + i] = u8(x >> (24 - 8 * i));
            v[6] = u8(y >> 8);
            v[7] = u8(y);
        } else {
            return "usage: bus kbd <sn> log count | log item <newest id> <back>";
        }
        id = 0x6889;
    } else if (a[3] == "domo") {
        v.assign(44, 0);
        if (a.size() == 5 && a[4] == "count") {
            v[1] = 'C';
        } else if (a.size() == 6 && a[4] == "item" && decnum(a[5], 255, &x)) {
            v[1] = 'I';
            v[2] = u8(x);
        } else if (a.size() == 7 && a[4] == "switch" && decnum(a[5], 0xFFFFFFFF, &x) && (a[6] == "on" || a[6] == "off")) {
            v[1] = 'A';
            for (int i = 0; i < 4; i++) v[2 + i] = u8(x >> (24 - 8 * i));
            v[6] = a[6] == "on";
        } else {
            return "usage: bus kbd <sn> domo count | item <index> | switch <id> on|off";
        }
        id = 0x688a;
    } else {
        return "usage: bus kbd <sn> code|tag|log|domo ...";
    }
    return sim_bus_kbd_req(sn, id, v, &err) ? "" : err;
}

std::string ctl_keyfob(const std::vector<std::string> &a)
{
    u32 id = 0, node = 0, cnt = 0;
    std::string err;
    if (a.size() < 4 || !hexnum(a[2], 0xFFFF, &id)) return "usage: bus keyfob <id> add|press|replay|nocode ...";
    if (a[3] == "add") {
        if ((a.size() != 6 && a.size() != 8) || a[4] != "via" || !hexnum(a[5], 0xFFFFFFFF, &node) ||
            (a.size() == 8 && (a[6] != "counter" || !hexnum(a[7], 0xFFFF, &cnt))))
            return "usage: bus keyfob <id> add via <node sn> [counter <hex>]";
        return sim_bus_keyfob_add(u16(id), node, u16(cnt), &err) ? "" : err;
    }
    u32 code = 0;
    if ((a[3] == "press" || a[3] == "nocode" || a[3] == "replay") && a.size() == 5) {
        code = a[4] == "arm" ? 4 : a[4] == "disarm" ? 5 : a[4] == "part" ? 6 : 0;
        if (!code) return "keys: arm, disarm, part";
        return sim_bus_keyfob_send(u16(id), a[3], u8(code), &err) ? "" : err;
    }
    return "usage: bus keyfob <id> press|replay|nocode arm|disarm|part";
}

std::string ctl_bus(const std::vector<std::string> &a, std::string &out)
{
    const std::string use = "usage: bus ifa|hello|add|del|text|kbd|tagreader|keyfob|nack|state|fw ... | bus <sn> ...";
    std::string err;
    u32 sn = 0, x = 0;
    if (a.size() < 2) return use;
    if (a[1] == "ifa" && a.size() >= 3) {
        sim_bus_cfg_t c = sim_bus_cfg_get();
        if (a[2] == "off" && a.size() == 3) {
            c.ifa_present = false;
            sim_bus_cfg_set(c);
            return "";
        }
        if (a[2] != "on") return "usage: bus ifa on [fw <hex>] [model <hex>] [sn <hex>] [silent] | off";
        c.ifa_present = true;
        c.auto_hello = true;
        for (size_t i = 3; i < a.size(); i++) {
            if (a[i] == "silent") {
                c.auto_hello = false;
            } else if (i + 1 < a.size() && (a[i] == "fw" || a[i] == "model") && hexnum(a[i + 1], 0xFF, &x)) {
                (a[i] == "fw" ? c.ifa_fw : c.ifa_model) = u8(x);
                i++;
            } else if (i + 1 < a.size() && a[i] == "sn" && hexnum(a[i + 1], 0xFFFFFFFF, &x)) {
                c.ifa_sn = x;
                i++;
            } else {
                return "usage: bus ifa on [fw <hex>] [model <hex>] [sn <hex>] [silent] | off";
            }
        }
        sim_bus_cfg_set(c);
        return "";
    }
    if (a[1] == "hello" && a.size() == 2) return sim_bus_hello() ? "" : "item queue full";
    if (a[1] == "add" && a.size() == 4) {
        if (!hexnum(a[2], 0xFFFFFFFF, &sn)) return "serial in hex";
        return sim_bus_dev_add(sn, a[3], &err) ? "" : err;
    }
    if (a[1] == "del" && a.size() == 3) return hexnum(a[2], 0xFFFFFFFF, &sn) && sim_bus_dev_del(sn) ? "" : "no such device";
    if (a[1] == "text" && a.size() == 3) {
        if (!decnum(a[2], 255, &x)) return "usage: bus text <id>";
        std::vector<u8> at(3 + 34, 0);          // attribute 6888 of 34 bytes: the text number, then zeros
        at[0] = 0x68;
        at[1] = 0x88;
        at[2] = 34;
        at[3] = u8(x);
        return sim_bus_report(0, at) ? "" : "item queue full";
    }
    if (a[1] == "kbd") return ctl_kbd(a);
    if (a[1] == "keyfob") return ctl_keyfob(a);
    if (a[1] == "tagreader" && a.size() == 6 && a[3] == "tag") {
        u32 req = 0;
        if (!hexnum(a[2], 0xFFFFFFFF, &sn) || a[4].size() != 10 || !req_parse(a[5], &req))
            return "usage: bus tagreader <sn> tag <10 hex digits> <request>";
        std::vector<u8> v = {u8(req)};
        v.insert(v.end(), a[4].begin(), a[4].end());
        return sim_bus_kbd_req(sn, 0x4212, v, &err) ? "" : err;
    }
    if (a[1] == "nack" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
        sim_psc_answer_set(70, {u8(a[2] == "on" ? 0 : 1)});
        return "";
    }
    if (a[1] == "state" && a.size() == 2) {
        out += sim_bus_state();
        return "";
    }
    if (a[1] == "fw" && a.size() == 2) {
        out += sim_bus_fw_state();
        return "";
    }
    if (!hexnum(a[1], 0xFFFFFFFF, &sn) || a.size() < 3) return use;
    if (a[2] == "rx") {
        if (a.size() > 4 || (a.size() == 4 && a[3] != "clear")) return "usage: bus <sn> rx [clear]";
        out += sim_bus_dev_rx(sn, a.size() == 4, &err);
        return err;
    }
    if (a[2] == "report") {
        std::vector<u8> at;
        if (!attrs_parse(a, 3, &at) || at.empty()) return "usage: bus <sn> report <id>=<hex> ...";
        return sim_bus_report(sn, at) ? "" : "item queue full";
    }
    if (a[2] == "fw" && a.size() == 4) {
        if (!hexnum(a[3], 0xFF, &x)) return "usage: bus <sn> fw <hex>";
        return sim_bus_report(sn, {0x01, 0x03, 1, u8(x)}) ? "" : "item queue full";
    }
    if (a[2] == "learn" && a.size() == 3) return sim_bus_learn(sn, &err) ? "" : err;
    if (a[2] == "shock" && a.size() == 3) return sim_bus_dev_status(sn, 0, "shock", true, &err) ? "" : err;
    if (a.size() == 4 && (a[3] == "on" || a[3] == "off")) return sim_bus_dev_status(sn, 0, a[2], a[3] == "on", &err) ? "" : err;
    if (a.size() == 6 && a[2] == "sub" && decnum(a[3], 6, &x) && (a[5] == "on" || a[5] == "off"))
        return sim_bus_dev_status(sn, int(x), a[4], a[5] == "on", &err) ? "" : err;
    return use;
}

const int ctl_bus_reg = [] {
    sim_ctl_cmd_add("bus", "bus ifa on|off | hello | add <sn> <kind> | <sn> alarm on ... | kbd <sn> code ... | keyfob <id> press ... | state | fw: the field bus",
                    ctl_bus);
    return 1;
}();
}   // namespace
