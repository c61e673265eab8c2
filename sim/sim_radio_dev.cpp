// sim_radio_dev.cpp: the radio devices of the air model. Each builds the attributes of its reports
// from its state (contact and sub-inputs open, battery) and decodes what the panel sends it:
//   detector, door contact, photo-PIR  0x4203 {status, sub-input alarms, sub-input tampers},
//                                      0x4101 door states, 0x4100 battery, 0x4043 picture ready
//   keyfob                             0x4200 {key bit, battery}; hears 0x4200 {0, 0, code}
//   keypad                             0x4211 code, 0x4201 tag, 0x4999 requests; hears the answers
//   siren, photo-PIR, tag reader       hear the 6-byte status 0x4204
//   relay                              hears 0x4210 {action, seconds (2), 0, sequence}; keeps it
//   repeater                           relays (0x4441), holds configurations (0x4442), 0x4445 jam
//   tag e-lock reader                  0x4212 {request, 10-byte code, battery}; hears 0x4212 answers
#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include "sim/sim_psc.h"
#include "sim/sim_radio_int.h"

namespace sim_radio {
namespace {
// Turns actions on simulated devices into attribute reports, and turns attributes heard from the
// panel into readable text and device state. Reports go through dev_report: a builder lambda
// changes the device and fills the attributes under the lock, report_frames makes the frames, and
// frames_put sends them once the lock is released. In the other direction dev_hear describes each
// attribute with sim_radio_attr_text, updates the relay, status or keypad state, and appends a
// record to the device's rx list. All of this works on the one state returned by rv(), guarded by
// its mutex mx; dev_hear and devs_keep take no lock themselves. Changes to the device list or to a
// repeater link are written to the keep file, from which sim_radio_keep restores them.
const struct {
    const char *name;
    u8 model;                       // model code of its learn announcement (catalogue)
} type_tbl[SIM_RADIO_TYPE_NUM] = {
    {"door", 0x11}, {"detector", 0x10}, {"keyfob", 0x31}, {"keypad", 0x30}, {"siren", 0x20},
    {"relay", 0x23}, {"repeater", 0x22}, {"photopir", 0x17}, {"tagreader", 0x33},
};

// Decides which types have sub-inputs and send the three-byte status; sim_radio_sensor refuses
// open, close, alarm and mask on the others.
bool sensor_type(sim_radio_type_t t)
{
    return t == SIM_RADIO_DOOR || t == SIM_RADIO_DETECTOR || t == SIM_RADIO_PHOTOPIR;
}

// An empty value shows as "-", so a field in the text output is never blank.
std::string hex(const std::vector<u8> &b)
{
    return b.empty() ? "-" : sim_hex_str(b.data(), static_cast<u32>(b.size()));
}

// Declared separately to carry the format attribute, which lets the compiler check the arguments
// against the format string. The result is cut at 255 characters, so values of variable length are
// better appended with + than passed through %s.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    return buf;
}

// The code bytes 0-5 of a code answer: {6, packed digits} or the text with its terminator.
std::string code_text(const u8 *c)
{
    std::string s;
    // A first byte of 5 or 6 is a digit count and cannot be mistaken for printable text. The
    // digits follow two to a byte, high nibble first: {6, 0x12, 0x34, 0x56} gives "123456", and
    // {5, 0x12, 0x34, 0x50} gives "12345".
    if (c[0] == 5 || c[0] == 6) {
        for (u32 i = 0; i < c[0]; i++) s += static_cast<char>('0' + ((c[1 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F));
        return s;
    }
    // The text form ends at the first zero or after six bytes, so a code that fills the field
    // needs no terminator. Unprintable bytes become "?" to keep the line readable.
    for (u32 i = 0; i < 6 && c[i]; i++) s += static_cast<char>(c[i] >= 0x20 && c[i] < 0x7F ? c[i] : '?');
    return s.empty() ? "-" : s;
}

std::string pdu_text(const std::vector<u8> &v)
{
    if (v.size() < 3) return fmt("pdu-answer short %s", hex(v).c_str());
    std::string s = fmt("pdu-answer req %u n %u count %u", v[0], v[1], v[2]);
    // Items start after the three header bytes, and each takes 2 + len bytes. For {4, 1, 1, 35, 2,
    // 7, 9} the only item starts at 3 and has length 2, so i ends at 7, the size of the value, and
    // nothing is trailing.
    u32 i = 3;
    for (u32 k = 0; k < v[2]; k++) {
        // The id and length bytes must be present before v[i + 1] is read, so the order of the two
        // tests matters. What was decoded before the bad item is still returned.
        if (i + 2 > v.size() || i + 2 + v[i + 1] > v.size()) return s + " bad-item";
        s += fmt(" %u=", v[i]) + hex(std::vector<u8>(v.begin() + i + 2, v.begin() + i + 2 + v[i + 1]));
        i += 2 + v[i + 1];
    }
    if (i != v.size()) s += " trailing";
    return s;
}

// Used for an attribute the device type understands but whose length does not fit. The text does
// not contain "answer", so dev_hear does not store it as a device's last answer.
std::string bad_len(const sim_radio_attr_t &a)
{
    return fmt("bad %04X length %zu", a.id, a.val.size());
}
}   // namespace

u8 model_code(sim_radio_type_t t)
{
    return t < SIM_RADIO_TYPE_NUM ? type_tbl[t].model : 0;
}

// Attributes of the accept answer: the device's default configuration (outputs 0) or its output
// attributes (outputs 1).
std::vector<sim_radio_attr_t> accept_defaults(sim_radio_type_t t, u32 outputs)
{
    // Types without outputs return an empty list here. The relay's entry reads as action 2 (off),
    // 0 seconds, sequence 0 in the layout that dev_hear decodes.
    if (outputs) {
        if (t == SIM_RADIO_SIREN || t == SIM_RADIO_PHOTOPIR) return {{SIM_ATTR_OUT_STATUS, {0, 0, 0, 0, 0, 0}}};
        if (t == SIM_RADIO_RELAY) return {{SIM_ATTR_RELAY_CMD, {2, 0, 0, 0, 0}}};
        return {};
    }
    switch (t) {
    case SIM_RADIO_DOOR: return {{0x4010, {1}}, {0x4013, {2, 0}}, {0x4027, {1}}};
    case SIM_RADIO_DETECTOR: return {{0x4013, {2, 0}}, {0x4015, {1, 3, 2, 1, 2, 0}}, {0x4018, {1}}, {0x4019, {1, 0, 1, 1, 0}}};
    case SIM_RADIO_PHOTOPIR: return {{0x4015, {1, 3, 2, 1, 2, 0}}, {0x4041, {3, 1}}, {0x4042, {0}}};
    case SIM_RADIO_SIREN: return {{0x4010, {1}}, {0x4020, {2, 1, 1}}, {0x4026, {1, 1, 1}}};
    case SIM_RADIO_RELAY: return {{0x4033, {0, 0, 0}}};
    case SIM_RADIO_REPEATER: return {{0x4027, {1}}};
    default: return {};
    }
}

void pir_snapshot_heard(var_t &v, u32 sn, const sim_radio_attr_t &a);     // sim_photopir.cpp

// The value of item id in a keypad answer {req, n, count, items {id, len, value}}; false without it.
bool kpad_item(const std::vector<u8> &v, u8 id, std::vector<u8> *out)
{
    // Walks the items as pdu_text does and stops at the count or at the first item that would
    // overrun the value. With {4, 1, 2, 35, 1, 7, 36, 1, 2} and id 36, i goes from 3 to 6 and out
    // becomes {2}. The first match wins, and out is left untouched when there is none.
    for (size_t i = 3, k = 0; v.size() >= 3 && k < v[2] && i + 2 <= v.size() && i + 2 + v[i + 1] <= v.size(); k++, i += 2 + v[i + 1])
        if (v[i] == id) {
            out->assign(v.begin() + static_cast<long>(i) + 2, v.begin() + static_cast<long>(i) + 2 + v[i + 1]);
            return true;
        }
    return false;
}

// A keypad's own steps of taking its configuration, from the panel's answers: the versions
// (answer 4) that differ from those it took ask for the configuration (request 5); its answer (6)
// is taken and said so (request 23). Returns true for an answer of these steps.
bool kpad_cfg_heard(var_t &v, u32 sn, air_dev_t &d, const sim_radio_attr_t &a)
{
    // A value shorter than the three header bytes is not treated as a configuration step. It falls
    // through to dev_hear, which shows it as a short answer.
    if (d.type != SIM_RADIO_KEYPAD || a.id != SIM_ATTR_KPAD_PDU || a.val.size() < 3) return false;
    if (a.val[0] == 4) {
        std::vector<u8> cfg, lang;
        // Both items, 35 and 36, are needed for a comparison. An answer 4 that lacks one still
        // counts as handled, but starts no request.
        if (!kpad_item(a.val, 35, &cfg) || !kpad_item(a.val, 36, &lang)) return true;
        // The two values are compared and stored as one joined byte string, so a change in either
        // one triggers a new read.
        cfg.insert(cfg.end(), lang.begin(), lang.end());
        if (cfg == d.kpad_cfg_ver) return true;                 // nothing new
        // The new versions are only pending here. They move to kpad_cfg_ver when answer 6 arrives,
        // so a configuration read that gets no answer is asked for again at the next version
        // answer.
        d.kpad_taking = cfg;
        kpad_req_later(v, sn, 5, v.cfg.air_ms);
        return true;
    }
    // Answer 6 belongs to these steps only while versions are pending. Without them the function
    // returns false, and dev_hear keeps it as an ordinary answer.
    if (a.val[0] == 6 && !d.kpad_taking.empty()) {
        d.kpad_cfg_ver = d.kpad_taking;
        d.kpad_taking.clear();
        kpad_req_later(v, sn, 23, v.cfg.air_ms);
        return true;
    }
    // Answer 24 also counts as one of the keypad's own steps, though nothing is stored from it.
    // Any other request number is left to the caller.
    return a.val[0] == 24;
}

// Handles the attributes in order and adds one rx record for the whole transmission, its texts
// joined by "; ". An attribute updates state through the first branch that matches, so a 6-byte
// output status is stored as out_status and never reaches the answer branch.
void dev_hear(var_t &v, u32 sn, air_dev_t &d, u8 kind, u32 via_sn, const std::vector<sim_radio_attr_t> &attrs)
{
    sim_radio_rx_t r = {ms_get(v), kind, via_sn, attrs, ""};
    for (const auto &a : attrs) {
        std::string t = sim_radio_attr_text(d.type, a);
        // An attribute the device ignores is still recorded, as its id and raw bytes, so the
        // history shows everything that was received.
        if (t.empty()) t = fmt("%04X=", a.id) + hex(a.val);
        if (!r.text.empty()) r.text += "; ";
        r.text += t;
        // Only a 5-byte command with an action from 1 to 5 changes the relay. Others appear in the
        // record's text but leave the output and the command count as they were.
        if (d.type == SIM_RADIO_RELAY && a.id == SIM_ATTR_RELAY_CMD && a.val.size() == 5 && a.val[0] >= 1 && a.val[0] <= 5) {
            d.relay_act = a.val[0];
            // The seconds are sent high byte first: bytes 0x01, 0x2C give 300.
            d.relay_sec = (u32)a.val[1] << 8 | a.val[2];
            d.relay_seq = a.val[4];
            // Counts each accepted command, including one with the same sequence number as the
            // last, so repeats can be seen in the device state.
            d.relay_cmd_cnt++;
        } else if (a.id == SIM_ATTR_OUT_STATUS && a.val.size() == 6) {
            d.out_status = a.val;
            if (d.type == SIM_RADIO_PHOTOPIR) pir_snapshot_heard(v, sn, a);
        } else if (kpad_cfg_heard(v, sn, d, a) && !d.kpad_hand) {
            // its own configuration steps: not the answer a person waits for
        } else if ((d.type == SIM_RADIO_KEYPAD || d.type == SIM_RADIO_KEYFOB || d.type == SIM_RADIO_TAGREADER) &&
                   t.find("answer") != std::string::npos) {
            // Answers are recognised by the word "answer" in the text from sim_radio_attr_text, so
            // rewording those strings would stop them being stored here. An answer that
            // kpad_cfg_heard handled also gets here when kpad_hand is set, because that function
            // runs before the flag is tested.
            d.answer = t;
            // One keypad PDU answer uses up the flag; after it, the keypad's own configuration
            // steps stay out of the stored answer again.
            if (a.id == SIM_ATTR_KPAD_PDU) d.kpad_hand = false;
        }
    }
    d.rx.push_back(r);
}
}   // namespace sim_radio

using namespace sim_radio;

// The match is exact and case-sensitive, and *type is not written when the name is unknown. The
// names are also those in the keep file, so renaming one makes saved devices of that type be
// skipped on reading.
int sim_radio_type_parse(const std::string &name, sim_radio_type_t *type)
{
    for (u32 i = 0; i < SIM_RADIO_TYPE_NUM; i++)
        if (name == type_tbl[i].name) {
            *type = static_cast<sim_radio_type_t>(i);
            return 1;
        }
    return 0;
}

const char *sim_radio_type_name(sim_radio_type_t type)
{
    return type < SIM_RADIO_TYPE_NUM ? type_tbl[type].name : "?";
}

std::string sim_radio_attr_text(sim_radio_type_t type, const sim_radio_attr_t &a)
{
    const std::vector<u8> &v = a.val;
    static const char *const act[] = {"?", "on", "off", "up", "down", "stop"};
    switch (a.id) {
    case SIM_ATTR_OUT_STATUS:
        // An empty return means this type ignores the attribute, whereas bad_len means it
        // understands it but the size is wrong. dev_hear relies on the difference to choose its
        // raw-byte text.
        if (type != SIM_RADIO_SIREN && type != SIM_RADIO_PHOTOPIR && type != SIM_RADIO_TAGREADER && type != SIM_RADIO_KEYPAD) return "";
        if (v.size() != 6) return bad_len(a);
        return fmt("status state %u level %u sound %u sec %u seq %u", v[0], v[1], v[2], (u32)v[3] << 8 | v[4], v[5]);
    case SIM_ATTR_RELAY_CMD:
        if (type != SIM_RADIO_RELAY) return "";
        if (v.size() != 5) return bad_len(a);
        // The action is checked before it indexes act. Byte 3 is not shown: {1, 0, 5, 0, 9} reads
        // "relay on sec 5 seq 9".
        return fmt("relay %s sec %u seq %u", v[0] <= 5 ? act[v[0]] : "?", (u32)v[1] << 8 | v[2], v[4]);
    case 0x4033:
        if (type != SIM_RADIO_RELAY) return "";
        if (v.size() != 3) return bad_len(a);
        return fmt("relay-cfg mode %u int %u ext %u", v[0], v[1], v[2]);
    case SIM_ATTR_KBD_CODE:
    case SIM_ATTR_KBD_CODE2:
        if (type != SIM_RADIO_KEYPAD) return "";
        if (v.size() != 14) return bad_len(a);
        // Bytes 0-5 hold the code, byte 6 the areas, byte 8 the type and bytes 9-11 the masks.
        // Byte 7 is not shown.
        return fmt("code-answer %04X type %u areas %02X code %s masks %02X %02X %02X b12 %u b13 %u", a.id, v[8], v[6],
                   code_text(v.data()).c_str(), v[9], v[10], v[11], v[12], v[13]);
    case SIM_ATTR_KBD_TAG: {
        if (type != SIM_RADIO_KEYPAD) return "";
        if (v.size() != 18) return bad_len(a);
        std::string tag;
        // Each of the first ten bytes contributes one hex digit, taken from its low nibble, so the
        // tag always prints as ten characters.
        for (u32 i = 0; i < 10; i++) tag += "0123456789ABCDEF"[v[i] & 0x0F];
        return fmt("tag-answer type %u areas %02X tag %s masks %02X %02X %02X texit %u", v[13], v[11], tag.c_str(),
                   v[14], v[15], v[16], v[17]);
    }
    case SIM_ATTR_KPAD_PDU:
        if (type != SIM_RADIO_KEYPAD) return "";
        return pdu_text(v);
    case SIM_ATTR_KEY:
        if (type != SIM_RADIO_KEYFOB) return "";
        if (v.size() != 3) return bad_len(a);
        return fmt("key-answer %u", v[2]);
    case SIM_ATTR_TAGELOCK:
        if (type != SIM_RADIO_TAGREADER) return "";
        if (v.size() != 13) return bad_len(a);
        return fmt("reader-answer %u", v[12]);
    case SIM_ATTR_TEST:
        // The walk test is decoded for any device type; only its length is checked.
        if (v.size() != 2) return bad_len(a);
        return fmt("walk-test %u certified %u", v[0], v[1]);
    default:
        // Configuration attributes in this range are shown raw for any type. 0x4033 has its own
        // case above, so it does not reach this line even for a device that is not a relay.
        if (a.id >= 0x4010 && a.id <= 0x4042) return fmt("cfg %04X=", a.id) + hex(v);
        return "";
    }
}

namespace sim_radio {
// Writes the whole list from v.devs, so the caller must hold the lock; the callers here do.
void devs_keep(var_t &v)
{
    if (v.keep_path.empty()) return;
    const size_t slash = v.keep_path.rfind('/');
    // Creates only the last directory of the path; those above it must exist. The result is not
    // checked, since the directory is usually there already and fopen fails if it is missing.
    if (slash != std::string::npos) mkdir(v.keep_path.substr(0, slash).c_str(), 0755);
    // The list is written to a second file and renamed over the old one only after fclose
    // succeeds. A failure to open or close it therefore leaves the previous list in place.
    const std::string tmp = v.keep_path + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) return;
    for (const auto &d : v.devs) fprintf(f, "%08X %s %08X\n", d.first, sim_radio_type_name(d.second.type), d.second.via_sn);
    if (fclose(f) == 0) rename(tmp.c_str(), v.keep_path.c_str());
    else remove(tmp.c_str());
}
}   // namespace sim_radio

void sim_radio_keep(const std::string &path)
{
    var_t &v = rv();
    std::lock_guard<std::mutex> g(v.mx);
    // The path is set before the file is read, so later changes are saved there even when no file
    // exists yet. With an empty path devs_keep does nothing.
    v.keep_path = path;
    if (path.empty()) return;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return;
    char name[32];
    unsigned sn, via;
    std::map<u32, u32> vias;
    // %31s leaves room for the terminator in name[32]. Reading ends at the end of the file or at
    // the first entry that does not parse; the devices read up to then stay.
    while (fscanf(f, "%8X %31s %8X", &sn, name, &via) == 3) {
        sim_radio_type_t t;
        // Serial 0, unknown type names and serials already in the air are skipped, so the file
        // never overrides a device that is present.
        if (!sn || !sim_radio_type_parse(name, &t) || v.devs.count(sn)) continue;
        air_dev_t &d = v.devs[sn];
        d.type = t;
        // Lets sim_radio_dev_add accept this serial once more instead of refusing it as a
        // duplicate.
        d.kept = true;
        // Links wait until all devices are read, because a repeater may stand later in the file
        // than the devices that use it.
        if (via) vias[sn] = via;
    }
    fclose(f);
    // a repeater link only to a repeater that is there
    for (const auto &x : vias) {
        auto r = v.devs.find(x.second);
        // The same rules as in sim_radio_via_set: the target must be a repeater and the device
        // must not be one. A link that fails them is dropped, and the device is reached directly.
        if (r != v.devs.end() && r->second.type == SIM_RADIO_REPEATER && v.devs[x.first].type != SIM_RADIO_REPEATER)
            v.devs[x.first].via_sn = x.second;
    }
}

std::string sim_radio_dev_add(u32 sn, sim_radio_type_t type)
{
    if (sn == 0) return "serial 0 is not a device";
    if (type >= SIM_RADIO_TYPE_NUM) return "unknown type";
    std::lock_guard<std::mutex> g(rv().mx);
    auto it = rv().devs.find(sn);
    if (it != rv().devs.end()) {
        // the device kept over the restart is the one added again
        if (!it->second.kept || it->second.type != type) return "serial already in the air";
        // Clearing the mark makes a second add of the same serial fail. The list itself has not
        // changed, so there is nothing to save.
        it->second.kept = false;
        return "";
    }
    rv().devs[sn].type = type;
    devs_keep(rv());
    return "";
}

std::string sim_radio_dev_del(u32 sn)
{
    std::lock_guard<std::mutex> g(rv().mx);
    if (!rv().devs.erase(sn)) return "no such device";
    // Devices that went through the removed one become direct, so no link points at a serial that
    // is gone.
    for (auto &d : rv().devs)
        if (d.second.via_sn == sn) d.second.via_sn = 0;
    devs_keep(rv());
    return "";
}

std::string sim_radio_via_set(u32 sn, u32 repeater_sn)
{
    std::lock_guard<std::mutex> g(rv().mx);
    auto it = rv().devs.find(sn);
    if (it == rv().devs.end()) return "no such device";
    if (repeater_sn) {
        auto r = rv().devs.find(repeater_sn);
        if (r == rv().devs.end() || r->second.type != SIM_RADIO_REPEATER) return "no such repeater";
        // This keeps a path to at most one repeater, with no chains or loops. Setting 0 skips
        // these checks and is accepted for any device.
        if (it->second.type == SIM_RADIO_REPEATER) return "a repeater talks to the panel directly";
    }
    it->second.via_sn = repeater_sn;
    devs_keep(rv());
    return "";
}

std::string sim_radio_deaf_set(u32 sn, u32 flag)
{
    std::lock_guard<std::mutex> g(rv().mx);
    auto it = rv().devs.find(sn);
    if (it == rv().devs.end()) return "no such device";
    it->second.deaf = flag;
    return "";
}

std::string sim_radio_level_set(u32 sn, u8 level)
{
    std::lock_guard<std::mutex> g(rv().mx);
    auto it = rv().devs.find(sn);
    if (it == rv().devs.end()) return "no such device";
    it->second.level = level;
    return "";
}

namespace {
// Builds a report of sn from its state under the lock and puts its frames.
template <typename F> std::string dev_report(u32 sn, F build)
{
    std::vector<std::vector<u8>> frames;
    {
        var_t &v = rv();
        std::lock_guard<std::mutex> g(v.mx);
        auto it = v.devs.find(sn);
        if (it == v.devs.end()) return "no such device";
        // Stays 0 unless build chooses a kind, as the alive and keypad reports do.
        u8 kind = 0;
        std::vector<sim_radio_attr_t> attrs;
        std::string err = build(v, it->second, &kind, &attrs);
        if (!err.empty()) return err;
        err = report_frames(v, sn, kind, attrs, &frames);
        if (!err.empty()) return err;
    }
    // The lock ended with the block above; only the finished frames are used from here on.
    return frames_put(frames);
}

// The battery byte is 1 for good and 0 for low.
u8 bat_byte(const air_dev_t &d) { return d.bat_low ? 0 : 1; }
}   // namespace

std::string sim_radio_sensor(u32 sn, const std::string &what, u32 input)
{
    return dev_report(sn, [&](var_t &v, air_dev_t &d, u8 *kind, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (input > 2) return "input 0, 1 or 2";
        bool sensor = sensor_type(d.type);
        if (input && !sensor) return "only detectors have sub-inputs";
        // Bit 0 of open_msk is the device itself and bits 1 and 2 are its sub-inputs, so input 2
        // gives 0x04.
        u8 bit = static_cast<u8>(1u << input);
        // Adds what is open now to each status, so an alarm or tamper report does not look like a
        // close. With open_msk 0x05 (the device and sub-input 2) byte 0 gains 1 and byte 1 gains
        // 2. Types that are not sensors send byte 0 alone.
        auto status = [&](u8 s0, u8 s1, u8 s2) {
            s0 |= d.open_msk & 1;
            s1 |= static_cast<u8>(d.open_msk >> 1);
            if (sensor) a->push_back({SIM_ATTR_STATUS, {s0, s1, s2}});
            else a->push_back({SIM_ATTR_STATUS, {s0}});
        };
        // In the status bytes the sub-inputs start at bit 0, one lower than in open_msk: input 1
        // gives 0x01 and input 2 gives 0x02.
        u8 in_alarm0 = input == 0 ? 1 : 0, in_alarm1 = input ? static_cast<u8>(1u << (input - 1)) : 0;
        if (what == "open" || what == "close") {
            if (!sensor) return "only detectors open and close";
            if (what == "open") d.open_msk |= bit;
            else d.open_msk &= static_cast<u8>(~bit);
            // The mask is already updated, and status adds it, so zeros are enough to report the
            // new state.
            status(0, 0, 0);
        } else if (what == "alarm") {
            if (!sensor) return "only detectors raise alarms";
            status(in_alarm0, in_alarm1, 0);
            // a motion detector's alarm is a pulse: it reports its rest again by itself
            if ((d.type == SIM_RADIO_DETECTOR || d.type == SIM_RADIO_PHOTOPIR) && v.cfg.pir_pulse_ms) {
                // The rest is the same status without the alarm, built from what is open at this
                // moment. An alarm on a closed detector is thus followed by {0, 0, 0} after the
                // pulse time.
                const u8 rest[3] = {static_cast<u8>(d.open_msk & 1), static_cast<u8>(d.open_msk >> 1), 0};
                dev_frame_later(v, sn, *kind, {{SIM_ATTR_STATUS, {rest[0], rest[1], rest[2]}}}, v.cfg.pir_pulse_ms);
            }
        } else if (what == "tamper") {
            // A sub-input's tamper goes into byte 2 as a bit, the device's own into byte 0 as the
            // value 2.
            if (input) status(0, 0, in_alarm1);
            else status(2, 0, 0);
        } else if (what == "mask" || what == "shock") {
            if (input || (!sensor && what == "mask")) return "not on this device";
            // Byte 0 carries 4 for mask and 8 for shock, added to the open bit. Shock is accepted
            // from any type, mask only from sensors, and neither from a sub-input.
            status(what == "mask" ? 4 : 8, 0, 0);
        } else if (what == "battery-low" || what == "battery-ok") {
            // The battery state is kept in the device, so later alive, keyfob, tag reader and
            // learn messages carry it too.
            d.bat_low = what == "battery-low";
            a->push_back({SIM_ATTR_BAT, {bat_byte(d)}});
        } else if (what == "alive") {
            *kind = v.cfg.kind_alive;
            a->push_back({SIM_ATTR_BAT, {bat_byte(d)}});
            // The first byte is the device's own contact, the second the sub-inputs with input 1
            // in bit 0.
            if (sensor) a->push_back({SIM_ATTR_DOOR, {static_cast<u8>(d.open_msk & 1), static_cast<u8>(d.open_msk >> 1)}});
        } else {
            return "unknown report: " + what;
        }
        return "";
    });
}

std::string sim_radio_keyfob_press(u32 sn, u32 key)
{
    return dev_report(sn, [&](var_t &, air_dev_t &d, u8 *, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (d.type != SIM_RADIO_KEYFOB) return "not a keyfob";
        if (key < 1 || key > 8) return "key 1..8";
        // The key is sent as one bit: key 1 gives 0x01, key 3 gives 0x04 and key 8 gives 0x80.
        a->push_back({SIM_ATTR_KEY, {static_cast<u8>(1u << (key - 1)), bat_byte(d)}});
        return "";
    });
}

std::string sim_radio_keypad_code(u32 sn, const std::string &code, u8 req, u8 area)
{
    return dev_report(sn, [&](var_t &v, air_dev_t &d, u8 *kind, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (d.type != SIM_RADIO_KEYPAD) return "not a keypad";
        std::vector<u8> c(5, 0);
        bool digits = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
        // Only 5 or 6 digits are packed: "123456" becomes {6, 0x12, 0x34, 0x56, 0}. A shorter code
        // such as "1234" goes out as its characters, padded with zeros to five bytes. Either way
        // the request and area follow as bytes 5 and 6.
        if (digits && (code.size() == 5 || code.size() == 6)) {      // count and packed digits
            c[0] = static_cast<u8>(code.size());
            for (size_t i = 0; i < code.size(); i++)
                c[1 + i / 2] |= static_cast<u8>((code[i] - '0') << (i % 2 ? 0 : 4));
        } else if (code.size() <= 5) {
            for (size_t i = 0; i < code.size(); i++) c[i] = static_cast<u8>(code[i]);
        } else {
            return "a code has at most 6 digits";
        }
        c.push_back(req);
        c.push_back(area);
        *kind = v.cfg.kind_keypad;
        a->push_back({SIM_ATTR_KBD_CODE2, c});
        return "";
    });
}

std::string sim_radio_keypad_tag(u32 sn, const std::vector<u8> &tag, u8 req, u8 area)
{
    return dev_report(sn, [&](var_t &v, air_dev_t &d, u8 *kind, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (d.type != SIM_RADIO_KEYPAD) return "not a keypad";
        if (tag.empty() || tag.size() > 10) return "a tag has 1 to 10 bytes";
        std::vector<u8> t = tag;
        // The tag is padded to ten bytes before the request and area are added, which fixes them
        // at bytes 10 and 11 whatever the tag's length.
        t.resize(10, 0);
        t.push_back(req);
        t.push_back(area);
        *kind = v.cfg.kind_keypad;
        a->push_back({SIM_ATTR_KBD_TAG, t});
        return "";
    });
}

std::string sim_radio_keypad_pdu(u32 sn, u8 req, u8 n, const std::vector<sim_radio_attr_t> &items)
{
    return dev_report(sn, [&](var_t &v, air_dev_t &d, u8 *kind, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (d.type != SIM_RADIO_KEYPAD) return "not a keypad";
        std::vector<u8> p = {req, n, static_cast<u8>(items.size())};
        for (const auto &it : items) {
            // The attribute struct is reused here for items, whose id and length take one byte
            // each. Larger values are refused rather than cut, as a cut length would shift the
            // items after it.
            if (it.id > 255 || it.val.size() > 255) return "item id and length are one byte";
            p.push_back(static_cast<u8>(it.id));
            p.push_back(static_cast<u8>(it.val.size()));
            p.insert(p.end(), it.val.begin(), it.val.end());
        }
        *kind = v.cfg.kind_keypad;
        a->push_back({SIM_ATTR_KPAD_PDU, p});
        // Makes dev_hear store the next PDU answer even when it is one that kpad_cfg_heard handles
        // as the keypad's own step.
        d.kpad_hand = true;                 // its answer is shown
        return "";
    });
}

std::string sim_radio_repeater_jam(u32 sn, u32 jammed)
{
    return dev_report(sn, [&](var_t &, air_dev_t &d, u8 *, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (d.type != SIM_RADIO_REPEATER) return "not a repeater";
        // The byte is 0 when jammed and 1 when clear, the opposite sense to the first byte of item
        // 43 in sim_radio_jam.
        a->push_back({SIM_ATTR_REP_JAM, {static_cast<u8>(jammed ? 0 : 1)}});
        return "";
    });
}

std::string sim_radio_picture(u32 sn, u32 ip)
{
    return dev_report(sn, [&](var_t &, air_dev_t &d, u8 *, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (d.type != SIM_RADIO_PHOTOPIR) return "not a photo-PIR";
        std::vector<u8> b;
        // The address goes out high byte first: 0x01020304 becomes 01 02 03 04.
        put_be32(b, ip);
        a->push_back({SIM_ATTR_PIR_IP, b});
        return "";
    });
}

std::string sim_radio_tagreader_tag(u32 sn, const std::vector<u8> &code10, u8 req)
{
    return dev_report(sn, [&](var_t &, air_dev_t &d, u8 *, std::vector<sim_radio_attr_t> *a) -> std::string {
        if (d.type != SIM_RADIO_TAGREADER) return "not a tag reader";
        if (code10.empty() || code10.size() > 10) return "a code has 1 to 10 bytes";
        std::vector<u8> p = {req};
        p.insert(p.end(), code10.begin(), code10.end());
        // Padding to 11 bytes (the request and ten code bytes) has to come before the battery is
        // added, so that the battery is always byte 11.
        p.resize(11, 0);
        p.push_back(bat_byte(d));
        a->push_back({SIM_ATTR_TAGELOCK, p});
        return "";
    });
}

std::string sim_radio_learn(u32 sn)
{
    var_t &v = rv();
    std::vector<u8> f;
    {
        std::lock_guard<std::mutex> g(v.mx);
        auto it = v.devs.find(sn);
        if (it == v.devs.end()) return "no such device";
        // An announcement is possible only while the panel has learn mode on. The frame is built
        // for the device itself, without looking at its repeater link.
        if (!v.learn) return "learn mode is off";
        const air_dev_t &d = it->second;
        std::vector<sim_radio_attr_t> a = {{SIM_ATTR_BRAND, {v.cfg.brand}}, {SIM_ATTR_MODEL, {model_code(d.type)}},
                                           {SIM_ATTR_FW, {0x10}}};
        // The MAC is made from the serial, so it is stable and differs between devices: serial
        // 0x12345678 gives 02 00 12 34 56 78. The leading 0x02 marks a locally administered
        // address.
        if (d.type == SIM_RADIO_PHOTOPIR)
            a.push_back({SIM_ATTR_MAC, {0x02, 0x00, static_cast<u8>(sn >> 24), static_cast<u8>(sn >> 16),
                                        static_cast<u8>(sn >> 8), static_cast<u8>(sn)}});
        // The key byte is 0, so the keyfob's announcement carries its battery without reporting a
        // press.
        if (d.type == SIM_RADIO_KEYFOB) a.push_back({SIM_ATTR_KEY, {0, bat_byte(d), 0}});
        std::string err = frame_build(v, sn, 6, d.level, a, &f);
        if (!err.empty()) return err;
    }
    return frames_put({f});
}

// Goes straight into the item queue without a radio frame or any device, and any nonzero argument
// is sent as 1.
std::string sim_radio_jam(u32 jammed, u32 reconf)
{
    const u8 d[2] = {static_cast<u8>(jammed ? 1 : 0), static_cast<u8>(reconf ? 1 : 0)};
    return sim_psc_item_put(43, d, 2) ? "" : "item queue full";
}

std::string sim_radio_builtin_tag(const std::vector<u8> &tag, u32 arm)
{
    if (tag.size() > 16) return "a tag has at most 16 bytes";
    // The item holds a letter, the tag length and the tag itself, at most 18 bytes. The letter is
    // 'a' with arm set and 'A' without.
    std::vector<u8> d = {static_cast<u8>(arm ? 'a' : 'A'), static_cast<u8>(tag.size())};
    d.insert(d.end(), tag.begin(), tag.end());
    return sim_psc_item_put(26, d.data(), static_cast<u32>(d.size())) ? "" : "item queue full";
}

std::string sim_radio_dev_state(u32 sn)
{
    var_t &v = rv();
    std::lock_guard<std::mutex> g(v.mx);
    auto it = v.devs.find(sn);
    // An unknown serial gives an empty string, whereas a known device always has at least the
    // common lines.
    if (it == v.devs.end()) return "";
    const air_dev_t &d = it->second;
    static const char *const act[] = {"?", "on", "off", "up", "down", "stop"};
    std::string o = fmt("type %s\nregistered %u\nvia %08X\nbattery %s\nheard %zu\n", sim_radio_type_name(d.type),
                        v.reg.count(sn) ? 1u : 0u, d.via_sn, d.bat_low ? "low" : "ok", d.rx.size());
    if (sensor_type(d.type)) o += fmt("open %u sub1 %u sub2 %u\n", d.open_msk & 1, (d.open_msk >> 1) & 1, (d.open_msk >> 2) & 1);
    if (d.type == SIM_RADIO_RELAY)
        o += fmt("output %s sec %u seq %u commands %u\n", d.relay_act <= 5 ? act[d.relay_act] : "?", d.relay_sec,
                 d.relay_seq, d.relay_cmd_cnt);
    // The status and answer lines appear only once something has been heard, so a missing line
    // means nothing has arrived yet.
    if (!d.out_status.empty()) o += "status " + hex(d.out_status) + "\n";
    if (!d.answer.empty()) o += "answer " + d.answer + "\n";
    for (const auto &h : d.held) o += fmt("held %08X kind %u attrs %zu\n", h.first, h.second.kind, h.second.attrs.size());
    return o;
}
