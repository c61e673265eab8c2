// sim_ctl_radio.cpp: control-socket commands of the radio air and its devices (serials are up to
// eight hex digits):
//   radio add <sn> <type> [via <repeater>] | radio del <sn> | radio state
//   radio jam on|off [reconf]          the co-processor's jamming report (item 43)
//   radio tag <hex> [arm]              a tag at the panel's built-in reader (item 26)
//   radio <sn> open|close|alarm|tamper|mask|shock|alive | radio <sn> sub 1|2 open|close|alarm|tamper
//   radio <sn> battery low|ok | learn | jam on|off | picture <a.b.c.d>
//   radio <sn> report [kind <k>] <id>=<hex> ...    any frame of the device
//   radio <sn> relay <sn2> <id>=<hex> ...          a repeater's frame for another device
//   radio <sn> via <repeater>|direct | deaf on|off | level <0..255>
//   radio <sn> rx [clear] | radio <sn> state       what it heard, what it keeps
//   keyfob <sn> press <1..8>
//   keypad <sn> code <digits> <request> [area] | tag <hex> <request> [area] | pdu <req> <n> [<id>=<hex> ...]
//   tagreader <sn> tag <hex> arm|part|disarm|learn|<request>
//   radio cfg air|listen|pulse|level|registry|start|test-phase|test-tx|test-result <n>
//                                      the air's settings (sim_radio_cfg_t)
//   vdev <device id>                   the engine's virtual devices of a device: "<vdev> flg <f> par <p>"
#include <cstdio>
#include <cstdlib>
#include <string>
#include "store/store.h"
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"
#include "sim/sim_radio.h"

namespace {
// Reads a serial in hex, so "1A2B" gives 0x1A2B. Zero is refused because the callers use 0 for "no
// repeater". On failure *sn is left as it was.
int sn_parse(const std::string &s, u32 *sn)
{
    char *end = nullptr;
    if (s.empty() || s.size() > 8) return 0;
    unsigned long v = strtoul(s.c_str(), &end, 16);
    if (*end || v == 0) return 0;
    *sn = static_cast<u32>(v);
    return 1;
}

// Reads a number from 0 to max inclusive, writing *out only on success. Base 0 lets the prefix
// choose the radix: "16" and "0x10" are both 16, while "010" is 8.
int num_parse(const std::string &s, u32 max, u32 *out)
{
    char *end = nullptr;
    unsigned long v = strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || v > max) return 0;
    *out = static_cast<u32>(v);
    return 1;
}

// A request by its name or number.
int req_parse(const std::string &s, const std::vector<std::pair<const char *, u8>> &names, u8 *req)
{
    // Names are matched exactly and come first; anything else must be a number up to 255, so a
    // request without a name can still be sent.
    for (const auto &n : names)
        if (s == n.first) {
            *req = n.second;
            return 1;
        }
    u32 v;
    if (!num_parse(s, 255, &v)) return 0;
    *req = static_cast<u8>(v);
    return 1;
}

// Gives one line for each frame the device heard. The longest prefix, with ten digits in both
// numbers and a repeater's serial, is 41 characters, so head has room for it.
std::string rx_lines(u32 sn)
{
    std::string o;
    char head[64];
    for (const auto &r : sim_radio_rx_get(sn)) {
        if (r.via_sn) snprintf(head, sizeof(head), "%u kind %u via %08X: ", r.ms, r.kind, r.via_sn);
        else snprintf(head, sizeof(head), "%u kind %u: ", r.ms, r.kind);
        o += head + r.text + "\n";
    }
    return o;
}

// Returns an error text, or an empty string when the bytes are good, like the command handlers.
// sim_hex_parse accepts empty text, so the check for at least one byte is made here.
std::string hex_arg(const std::string &s, std::vector<u8> *out)
{
    return sim_hex_parse(s, out) && !out->empty() ? "" : "bad hex bytes";
}

// Runs the commands addressed to one device. The caller must have checked that there are at least
// three words, since a[2] is read at once. Most branches test the word count together with the
// word, so a known word with the wrong number of arguments ends in the last line's "unknown radio
// command". An empty return means success; data for the user goes into out.
std::string ctl_radio_dev(u32 sn, const std::vector<std::string> &a, std::string &out)
{
    const std::string &w = a[2];
    if (a.size() == 3 && (w == "open" || w == "close" || w == "alarm" || w == "tamper" || w == "mask" || w == "shock" || w == "alive"))
        return sim_radio_sensor(sn, w, 0);
    // The digit becomes the sub-sensor number ('2' - '0' = 2); the other sensor events pass 0. The
    // event word a[4] is not checked here but left to sim_radio_sensor.
    if (w == "sub" && a.size() == 5 && (a[3] == "1" || a[3] == "2"))
        return sim_radio_sensor(sn, a[4], static_cast<u32>(a[3][0] - '0'));
    if (w == "battery" && a.size() == 4 && (a[3] == "low" || a[3] == "ok")) return sim_radio_sensor(sn, "battery-" + a[3], 0);
    if (w == "learn" && a.size() == 3) return sim_radio_learn(sn);
    if (w == "jam" && a.size() == 4 && (a[3] == "on" || a[3] == "off")) return sim_radio_repeater_jam(sn, a[3] == "on");
    if (w == "picture" && a.size() == 4) {
        unsigned b[4];
        char tail;
        if (sscanf(a[3].c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4 || b[0] > 255 || b[1] > 255 ||
            b[2] > 255 || b[3] > 255)
            return "usage: radio <sn> picture <a.b.c.d>";
        return sim_radio_picture(sn, b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
    }
    if (w == "report" && a.size() >= 4) {
        u32 kind = 0;
        // Index of the first attribute word: 3 as a rule, or 5 after "kind <k>". That form needs
        // at least six words, so that one attribute follows it.
        size_t from = 3;
        if (a[3] == "kind") {
            if (a.size() < 6 || !num_parse(a[4], 255, &kind)) return "usage: radio <sn> report [kind <k>] <id>=<hex> ...";
            from = 5;
        }
        std::vector<sim_radio_attr_t> attrs;
        if (!sim_radio_attrs_parse_text(a, from, &attrs)) return "attributes: <hex id>=<hex bytes>";
        return sim_radio_send(sn, static_cast<u8>(kind), attrs);
    }
    if (w == "relay" && a.size() >= 5) {
        u32 sn2;
        std::vector<sim_radio_attr_t> attrs;
        if (!sn_parse(a[3], &sn2) || !sim_radio_attrs_parse_text(a, 4, &attrs)) return "usage: radio <sn> relay <sn2> <id>=<hex> ...";
        return sim_radio_relay(sn, sn2, attrs);
    }
    if (w == "via" && a.size() == 4) {
        // Stays 0 for "direct", which no parsed serial can be.
        u32 rep = 0;
        if (a[3] != "direct" && !sn_parse(a[3], &rep)) return "usage: radio <sn> via <repeater>|direct";
        return sim_radio_via_set(sn, rep);
    }
    if (w == "deaf" && a.size() == 4 && (a[3] == "on" || a[3] == "off")) return sim_radio_deaf_set(sn, a[3] == "on");
    if (w == "level" && a.size() == 4) {
        u32 l;
        if (!num_parse(a[3], 255, &l)) return "level 0..255";
        return sim_radio_level_set(sn, static_cast<u8>(l));
    }
    if (w == "rx" && a.size() == 4 && a[3] == "clear") {
        sim_radio_rx_clear(sn);
        return "";
    }
    if ((w == "rx" || w == "state") && a.size() == 3) {
        // The state is fetched for "rx" as well, because its being empty is the only sign of an
        // unknown device; a known device that has heard nothing gives an empty list and no error.
        std::string st = sim_radio_dev_state(sn);
        if (st.empty()) return "no such device";
        out += w == "rx" ? rx_lines(sn) : st;
        return "";
    }
    return "unknown radio command: " + w;
}

// Takes a copy of all the settings, changes one field and sets the whole copy again. A refused
// name or value returns before sim_radio_cfg_set, so the settings stay as they were.
std::string ctl_radio_cfg(const std::vector<std::string> &a)
{
    static const char *const usage = "usage: radio cfg air|listen|pulse|level|registry|start|test-phase|test-tx|test-result <n>";
    u32 x;
    sim_radio_cfg_t c = sim_radio_cfg_get();
    // This limit suits the millisecond fields. The byte-sized ones check for 255 again below, so
    // "level 256" matches no branch and gets the usage text instead of being cut to 0.
    if (a.size() != 4 || !num_parse(a[3], 600000, &x)) return usage;
    if (a[2] == "air") c.air_ms = x;
    else if (a[2] == "listen") c.listen_ms = x;
    else if (a[2] == "pulse") c.pir_pulse_ms = x;
    else if (a[2] == "level" && x <= 255) c.level = static_cast<u8>(x);
    else if (a[2] == "registry") c.need_registry = x ? 1 : 0;
    else if (a[2] == "start") c.need_start = x ? 1 : 0;
    else if (a[2] == "test-phase" && x <= 255) c.test_phase_ans = static_cast<u8>(x);
    else if (a[2] == "test-tx" && x <= 255) c.test_tx_ans = static_cast<u8>(x);
    else if (a[2] == "test-result" && x <= 255) c.test_tx_result = static_cast<u8>(x);
    else return usage;
    sim_radio_cfg_set(c);
    return "";
}

// Sorts out the commands for the air as a whole, then hands a word that reads as a serial to
// ctl_radio_dev. The fixed words must be tested first, because some of them could be serials too.
std::string ctl_radio(const std::vector<std::string> &a, std::string &out)
{
    u32 sn;
    if (a.size() == 2 && a[1] == "state") {
        out += sim_radio_air_state();
        return "";
    }
    if (a.size() >= 2 && a[1] == "cfg") return ctl_radio_cfg(a);
    // "add" is itself valid hex, so a device with the serial ADD has to be addressed as 0ADD here.
    if (a.size() >= 4 && a[1] == "add") {
        sim_radio_type_t t;
        if (!sn_parse(a[2], &sn) || !sim_radio_type_parse(a[3], &t))
            return "usage: radio add <sn> door|detector|keyfob|keypad|siren|relay|repeater|photopir|tagreader [via <repeater>]";
        u32 rep = 0;
        // Four words mean no repeater and leave rep at 0; the only other form is six words with
        // "via" and a valid serial.
        if (a.size() != 4 && (a.size() != 6 || a[4] != "via" || !sn_parse(a[5], &rep))) return "usage: radio add <sn> <type> [via <repeater>]";
        std::string err = sim_radio_dev_add(sn, t);
        // The device must exist before it can be put behind a repeater. If that second step fails,
        // the new device is deleted again, so a failed command does not leave it on the air
        // without its repeater; the error returned is the one from sim_radio_via_set.
        if (err.empty() && rep) {
            err = sim_radio_via_set(sn, rep);
            if (!err.empty()) sim_radio_dev_del(sn);
        }
        return err;
    }
    if (a.size() == 3 && a[1] == "del") return sn_parse(a[2], &sn) ? sim_radio_dev_del(sn) : "usage: radio del <sn>";
    if (a.size() >= 3 && a[1] == "jam" && (a[2] == "on" || a[2] == "off")) {
        if (a.size() > 4 || (a.size() == 4 && a[3] != "reconf")) return "usage: radio jam on|off [reconf]";
        // With the words checked above, a fourth one can only be "reconf", so the count serves as
        // the flag. The tag command below treats "arm" the same way.
        return sim_radio_jam(a[2] == "on", a.size() == 4);
    }
    if (a.size() >= 3 && a[1] == "tag") {
        std::vector<u8> tag;
        if (a.size() > 4 || (a.size() == 4 && a[3] != "arm") || !hex_arg(a[2], &tag).empty()) return "usage: radio tag <hex> [arm]";
        return sim_radio_builtin_tag(tag, a.size() == 4);
    }
    if (a.size() >= 3 && sn_parse(a[1], &sn)) return ctl_radio_dev(sn, a, out);
    return "usage: radio add|del|state|jam|tag ... | radio <sn> <what> ...";
}

std::string ctl_keyfob(const std::vector<std::string> &a, std::string &)
{
    u32 sn, key;
    if (a.size() != 4 || !sn_parse(a[1], &sn) || a[2] != "press" || !num_parse(a[3], 8, &key)) return "usage: keyfob <sn> press <1..8>";
    return sim_radio_keyfob_press(sn, key);
}

// "code" and "tag" share one word layout with an optional area at the end, while "pdu" sends a
// request with freely chosen items. Each path parses all its words before it calls the simulated
// keypad.
std::string ctl_keypad(const std::vector<std::string> &a, std::string &)
{
    static const std::vector<std::pair<const char *, u8>> code_req = {
        {"status", 0}, {"arm", 2}, {"force", 3}, {"group", 4}, {"disarm", 6}, {"medic", 7}, {"panic", 8},
        {"holdup", 9}, {"tecno", 10}, {"locate", 11}, {"unlocate", 13}};
    // Separate from code_req because the same name has another number here: "disarm" is 6 with a
    // code but 4 with a tag.
    static const std::vector<std::pair<const char *, u8>> tag_req = {{"status", 0}, {"arm", 2}, {"part", 3}, {"disarm", 4}};
    // 0xFF is what the keypad sends when the command names no area.
    u32 sn, area = 0xFF;
    u8 req;
    if (a.size() < 3 || !sn_parse(a[1], &sn)) return "usage: keypad <sn> code|tag|pdu ...";
    if ((a[2] == "code" || a[2] == "tag") && (a.size() == 5 || a.size() == 6)) {
        if (!req_parse(a[4], a[2] == "code" ? code_req : tag_req, &req) || (a.size() == 6 && !num_parse(a[5], 255, &area)))
            return "usage: keypad <sn> code <digits> <request> [area] | tag <hex> <request> [area]";
        if (a[2] == "code") return sim_radio_keypad_code(sn, a[3], req, static_cast<u8>(area));
        std::vector<u8> tag;
        std::string err = hex_arg(a[3], &tag);
        return err.empty() ? sim_radio_keypad_tag(sn, tag, req, static_cast<u8>(area)) : err;
    }
    if (a[2] == "pdu" && a.size() >= 5) {
        u32 r, n;
        std::vector<sim_radio_attr_t> items;
        // The items may be missing, as parsing from word 5 of a five-word command gives an empty
        // list. n is taken as typed and not counted from the items, so a test can make the two
        // differ.
        if (!num_parse(a[3], 255, &r) || !num_parse(a[4], 255, &n) || !sim_radio_attrs_parse_text(a, 5, &items))
            return "usage: keypad <sn> pdu <req> <n> [<id>=<hex> ...]";
        return sim_radio_keypad_pdu(sn, static_cast<u8>(r), static_cast<u8>(n), items);
    }
    return "usage: keypad <sn> code|tag|pdu ...";
}

std::string ctl_tagreader(const std::vector<std::string> &a, std::string &)
{
    // The first three match the keypad's tag requests; "learn" exists only here. Other requests
    // can be given by number.
    static const std::vector<std::pair<const char *, u8>> names = {{"arm", 2}, {"part", 3}, {"disarm", 4}, {"learn", 240}};
    u32 sn;
    u8 req;
    std::vector<u8> code;
    if (a.size() != 5 || !sn_parse(a[1], &sn) || a[2] != "tag" || !hex_arg(a[3], &code).empty() || !req_parse(a[4], names, &req))
        return "usage: tagreader <sn> tag <hex> arm|part|disarm|learn|<request>";
    return sim_radio_tagreader_tag(sn, code, req);
}

// Lists the stored state of a device's virtual devices, in order of vdev_id. A device without any
// gives no lines and no error.
std::string ctl_vdev(const std::vector<std::string> &a, std::string &out)
{
    u32 id;
    if (a.size() != 2 || !num_parse(a[1], 4095, &id)) return "usage: vdev <device id>";
    char where[48], line[80];
    // The low 12 bits of vdev_id hold the device id, hence the limit of 4095 above: 0x2005 & 4095
    // is 5. Only the parsed number goes into the condition, never the user's text.
    snprintf(where, sizeof(where), "(vdev_id & 4095) = %u", id);
    svc_db_qres_t q = nullptr;
    if (!app_db_exe_vdev_st_rec_select(0, where, "vdev_id ASC", 0, 0, &q)) return "virtual devices not read";
    app_db_exe_vdev_st_rec_t r;
    while (app_db_exe_vdev_st_rec_fetch(&r, &q)) {
        snprintf(line, sizeof(line), "%08X flg %u par %u\n", r.vdev_id, r.flg, r.par);
        out += line;
    }
    // The result set belongs to this function once the select has succeeded, so any return added
    // after that point must free it too.
    svc_db_qres_free(&q);
    return "";
}

// The value is not used; initialising it registers the commands during static initialisation.
// sim_ctl_cmd_add must therefore work before main and in whatever order the files are initialised.
const int ctl_radio_reg = [] {
    sim_ctl_cmd_add("radio", "radio add|del|state|jam|tag ... | radio <sn> open|close|alarm|tamper|sub|battery|alive|report|relay|learn|jam|picture|via|deaf|level|rx|state ...", ctl_radio);
    sim_ctl_cmd_add("keyfob", "keyfob <sn> press <1..8>", ctl_keyfob);
    sim_ctl_cmd_add("keypad", "keypad <sn> code <digits> <request> [area] | tag <hex> <request> [area] | pdu <req> <n> [<id>=<hex> ...]", ctl_keypad);
    sim_ctl_cmd_add("vdev", "vdev <device id>: the engine's virtual devices of a device", ctl_vdev);
    sim_ctl_cmd_add("tagreader", "tagreader <sn> tag <hex> arm|part|disarm|learn|<request>", ctl_tagreader);
    return 1;
}();
}   // namespace

// Parses the words from index from onwards as <hex id>=<hex bytes>: "1F=0A0B" gives id 0x1F with
// the bytes 0A 0B. With no words left it succeeds with an empty list, so callers that need an
// attribute check the word count themselves. On failure out may hold the attributes before the bad
// word.
int sim_radio_attrs_parse_text(const std::vector<std::string> &words, size_t from, std::vector<sim_radio_attr_t> *out)
{
    out->clear();
    for (size_t i = from; i < words.size(); i++) {
        size_t eq = words[i].find('=');
        // The id needs one to four characters before the "=".
        if (eq == std::string::npos || eq == 0 || eq > 4) return 0;
        char *end = nullptr;
        std::string id = words[i].substr(0, eq);
        unsigned long v = strtoul(id.c_str(), &end, 16);
        if (*end) return 0;
        sim_radio_attr_t at = {static_cast<u16>(v), {}};
        // "1F=" is allowed and gives an attribute without bytes.
        if (eq + 1 < words[i].size() && !sim_hex_parse(words[i].substr(eq + 1), &at.val)) return 0;
        out->push_back(at);
    }
    return 1;
}
