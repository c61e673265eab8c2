// sim_bus.cpp: the simulated field bus (see sim_bus.h). The co-processor's requests are watched
// (PDU 28 carrier configuration read, 64 node table, 65 learn mode, 66 accept, 68 delete, 70
// frames, 73 and 104 flashing);
// the confirmations are the co-processor table's ({1} by default). Items the watch causes (a hello,
// a keypad's version answer) go out from the model's own thread, never under the link's lock.
// The interface (fitted, its hello, model, firmware, serial), the devices with their firmware and
// the keyfobs with their counters are kept in <root>/sim/bus.txt over a restart of the panel.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include "sim/sim_bus.h"
#include "sim/sim_keep.h"
#include "sim/sim_psc.h"

namespace {
using clk = std::chrono::steady_clock;
constexpr u8 SIM_BUS_ITEM_HELLO = SIM_ITEM_BUS_HELLO, SIM_BUS_ITEM_REP = SIM_ITEM_BUS_REPORT;
constexpr u8 SIM_BUS_KIND_REPORT = 2, SIM_BUS_KIND_ANNOUNCE = 6;
// The catalogue model each kind of device announces itself as.
struct sim_bus_model_t {
    const char *kind;
    u8 model;
};
// Restoring the kept list accepts only kinds found in this table, and an announcement takes its
// model from here. A new kind therefore has to be entered both here and in the list in
// sim_bus_dev_add; if it is missing here, its kept line is skipped at the next start.
constexpr sim_bus_model_t sim_bus_models[] = {
    {"detector", 0x4A}, {"input", 0x49}, {"input2", 0x45}, {"siren", 0x46},
    {"relay", 0x47},    {"tagreader", 0x48}, {"kbd", 0x4B}, {"node", 0x24},
};
constexpr u8 SIM_BUS_PDU_NODE = 64, SIM_BUS_PDU_DEL = 68, SIM_BUS_PDU_TX = 70, SIM_BUS_PDU_FW = 73, SIM_BUS_PDU_KBD_FW = 104;
constexpr u32 SIM_BUS_RX_MAX = 200;

// An image is collected between a first chunk and an end. runs and ends count on over successive
// flashes, while img, chunks and bad start afresh with each first chunk, so the last image can
// still be inspected after its end.
struct sim_flash_t {                    // one target's reassembly
    std::vector<u8> img;
    u32 chunks = 0, runs = 0, ends = 0;
    bool open = false, bad = false;     // bad: a further chunk without a first, or an empty chunk
};
// The kept list holds only the serial, kind and firmware of a device. The status bytes, received
// attributes and keypad texts start empty again after a restart.
struct sim_bus_dev_t {
    std::string kind;
    // Byte 0 holds the device's own status bits, byte 1 the sub-input alarms, and byte 2 the other
    // sub-input states. The three bytes go out together as the value of attribute 0x4203.
    u8 st[3] = {};
    u8 fw = 0x10;
    std::vector<std::string> rx;        // "<attr hex> <value hex>" of each attribute received
    // keypad view
    std::string status, refresh, text, log, domo, answer;
    u32 status_cnt = 0, refresh_cnt = 0, answer_cnt = 0;
};
struct sim_keyfob_t {
    u32 node = 0;
    u16 cnt = 0;
    // Filled by press and nocode, read by replay. It is not written to the kept list, so after a
    // restart a key has to be sent once before it can be replayed.
    std::map<u8, std::vector<u8>> last; // the last frame's attribute of each key
};
struct sim_item_t {
    clk::time_point at;
    u8 code;
    std::vector<u8> data;
};
// The whole state of the model, guarded by mx. The request watch, the model's thread and the
// control functions all lock it, and mx is not recursive: a function that holds it must not call
// one that locks it again, such as sim_bus_cfg_get or sim_bus_report.
struct sim_bus_var_t {
    std::mutex mx;
    std::condition_variable cv;
    sim_bus_cfg_t cfg;
    std::map<u32, sim_bus_dev_t> dev;
    std::map<u16, sim_keyfob_t> fob;
    std::vector<u8> nodes;              // last node table
    u32 node_uploads = 0, hellos = 0;
    std::vector<std::string> ifa_rx, dels, accepted;
    u32 learn = 0;                      // PDU 65 {1} or {2} .. {0}, {4}, {5}
    sim_flash_t fw_ifa, fw_kbd;
    // Not sorted: the thread searches for the earliest item each time, so items with different
    // delays can be appended in any order.
    std::vector<sim_item_t> q;
    std::thread th;
    bool run = false;
    std::string keep_path;              // where the bus is kept over a restart; "" nowhere
};
// The state is built on first use, so it exists whenever the first caller needs it, whatever order
// the static objects of the program are initialised in.
sim_bus_var_t &bv(void)
{
    static sim_bus_var_t v;
    return v;
}

std::string hex(const u8 *d, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02X", d[i]);
        s += b;
    }
    return s;
}
// Most significant byte first, the order in which frame_rx and accept_rx read a serial back.
void put32(std::vector<u8> &d, u32 v)
{
    for (int sh = 24; sh >= 0; sh -= 8) d.push_back(u8(v >> sh));
}
// Builds {kind, serial, attribute length, attributes}. The length is one byte, so attrs must stay
// below 256 bytes; sim_bus_report limits it to 200. A version answer with firmware 0x10 has the
// attribute 01 03 01 10, so the report is 02, four serial bytes, 04, then those four bytes: 10 in
// all.
std::vector<u8> report_of(u32 sn, const std::vector<u8> &attrs, u8 kind = SIM_BUS_KIND_REPORT)
{
    std::vector<u8> d = {kind};
    put32(d, sn);
    d.push_back(u8(attrs.size()));
    d.insert(d.end(), attrs.begin(), attrs.end());
    return d;
}
// One attribute as {id high, id low, length, value}, the same layout frame_rx takes apart.
// Attributes can be joined end to end, as sim_bus_learn does with three of them.
std::vector<u8> attr(u16 id, const std::vector<u8> &v)
{
    std::vector<u8> a(3 + v.size());
    a[0] = u8(id >> 8);
    a[1] = u8(id);
    a[2] = u8(v.size());
    std::copy(v.begin(), v.end(), a.begin() + 3);
    return a;
}
// The result is 8 bytes long, a length sim_bus_hello relies on. With the default settings it is 01
// F1 10 00 B0 50 01 00.
std::vector<u8> hello_of(const sim_bus_cfg_t &c)
{
    std::vector<u8> d = {c.ifa_b1, c.ifa_model, c.ifa_fw};
    put32(d, c.ifa_sn);
    d.push_back(0);
    return d;
}
// Queued for the model's thread (the caller holds mx).
void defer(sim_bus_var_t &v, u32 ms, u8 code, std::vector<u8> data)
{
    v.q.push_back({clk::now() + std::chrono::milliseconds(ms), code, std::move(data)});
    // The thread may be asleep until a later item is due, so it is woken to choose again with the
    // new item in the queue.
    v.cv.notify_all();
}

// Under the lock: the interface, the devices and the keyfobs written to the kept list:
// "ifa <fitted> <hello> <model> <fw> <sn>", "dev <sn> <kind> <fw>", "fob <id> <node> <counter>" (hex).
void bus_keep(const sim_bus_var_t &v)
{
    // The path is empty from a reset until sim_bus_keep sets it, so changes made in that time
    // write no file.
    if (v.keep_path.empty()) return;
    char b[96];
    snprintf(b, sizeof(b), "ifa %u %u %02X %02X %08X\n", v.cfg.ifa_present ? 1u : 0u, v.cfg.auto_hello ? 1u : 0u, v.cfg.ifa_model,
             v.cfg.ifa_fw, v.cfg.ifa_sn);
    std::string t = b;
    for (const auto &d : v.dev) {
        snprintf(b, sizeof(b), "dev %08X %s %02X\n", d.first, d.second.kind.c_str(), d.second.fw);
        t += b;
    }
    for (const auto &f : v.fob) {
        snprintf(b, sizeof(b), "fob %04X %08X %04X\n", f.first, f.second.node, f.second.cnt);
        t += b;
    }
    // The whole list is written anew each time, so a caller has to finish its change to the state
    // before calling. The delays, the brand and hello byte 1 are not part of the list and return
    // to their defaults after a restart.
    sim_keep_write(v.keep_path, t);
}

// Stops at the first zero byte or after n bytes, whichever comes first, and shows bytes outside
// 0x20..0x7E as a dot, so that a received text cannot break the line-based state output.
std::string text_of(const u8 *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && p[i]; i++) s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '.';
    return s;
}

// One block received by a keypad.
void kbd_block(sim_bus_var_t &v, u32 sn, sim_bus_dev_t &d, u16 id, const u8 *p, u8 n)
{
    char b[160];
    switch (id) {
    case 0x4204:
        // Each block type has a minimum length that covers the highest byte read below it; shorter
        // blocks leave the keypad's view unchanged. The attribute still appears in the device's rx
        // record, because frame_rx stores it first.
        if (n < 6) return;
        // Two-byte values arrive high byte first: p[3] = 0x01 and p[4] = 0x2C give time 300.
        snprintf(b, sizeof(b), "state %u level %u sound %u time %u seq %u", p[0], p[1], p[2], p[3] << 8 | p[4], p[5]);
        d.status = b;
        d.status_cnt++;
        break;
    case 0x6887:
        // The name starts at byte 14 and is cut to 32 characters, so 14 + 32 = 46 bytes are needed
        // even when p[13] claims more.
        if (n < 46) return;
        snprintf(b, sizeof(b), "20%02u-%02u-%02u %02u:%02u:%02u wifi %u cloud %u gsm %u signal %u doors %u alarms %u flag %u name %s",
                 p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12],
                 text_of(p + 14, p[13] < 32 ? p[13] : 32).c_str());
        d.refresh = b;
        d.refresh_cnt++;
        break;
    case 0x6889:
        // The minimum follows from the text line: it starts at byte 9 and is cut to 39 characters,
        // 9 + 39 = 48.
        if (n < 48) return;
        if (p[1] == 'C') snprintf(b, sizeof(b), "count newest %u rows %u", p[2] << 24 | p[3] << 16 | p[4] << 8 | p[5], p[6] << 8 | p[7]);
        else snprintf(b, sizeof(b), "line %u \"%s\"", p[8], text_of(p + 9, p[8] < 39 ? p[8] : 39).c_str());
        d.log = b;
        break;
    case 0x688a:
        // The item form needs the most: a text from byte 9 of at most 35 characters, 9 + 35 = 44.
        // The count and switch forms are held to the same length.
        if (n < 44) return;
        if (p[1] == 'C') snprintf(b, sizeof(b), "count relays %u outputs %u requester %u", p[2], p[3], p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
        else if (p[1] == 'I') snprintf(b, sizeof(b), "item %u index %u id %u \"%s\"", p[2], p[3], p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7],
                                       text_of(p + 9, p[8] < 35 ? p[8] : 35).c_str());
        else snprintf(b, sizeof(b), "switch %u id %u", p[2], p[3] << 24 | p[4] << 16 | p[5] << 8 | p[6]);
        d.domo = b;
        break;
    case 0x688c:
        if (n < 13) return;
        snprintf(b, sizeof(b), "type %u request %u armed %u ins %u dis %u grp %u wait %u tries %u", p[7], p[5], p[6], p[8], p[9], p[10], p[11], p[12]);
        d.answer = b;
        d.answer_cnt++;
        break;
    case 0x0103:                        // firmware version request: answered with the version
        // Queued rather than sent, because this runs inside the request watch with mx held. The
        // answer carries the firmware the keypad has now, even if a flash changes it within the 50
        // ms.
        defer(v, 50, SIM_BUS_ITEM_REP, report_of(sn, attr(0x0103, {d.fw})));
        break;
    default: break;
    }
}

// Records a frame sent to the bus under the device it is addressed to. The frame is a four-byte
// serial, one byte not used here, then attributes of {id, length, value}. Frames for a serial that
// is neither the fitted interface nor a known device leave no trace.
void frame_rx(sim_bus_var_t &v, const u8 *data, u32 n)
{
    if (n < 5) return;
    const u32 sn = u32(data[0]) << 24 | u32(data[1]) << 16 | u32(data[2]) << 8 | data[3];
    std::vector<std::string> *rx = nullptr;
    sim_bus_dev_t *d = nullptr;
    if (v.cfg.ifa_present && sn == v.cfg.ifa_sn) rx = &v.ifa_rx;
    // Looked up after the interface, so a device that has the interface's serial gets the frame
    // instead of it.
    auto it = v.dev.find(sn);
    if (it != v.dev.end()) {
        d = &it->second;
        rx = &d->rx;
    }
    if (!rx) return;
    // A frame with no attributes would otherwise leave nothing in the record; the word shows that
    // it did arrive.
    if (n == 5) rx->push_back("empty");
    for (u32 p = 5; p + 3 <= n;) {
        const u16 id = u16(data[p] << 8 | data[p + 1]);
        const u8 len = data[p + 2];
        // An attribute whose length runs past the frame ends the parsing. Those before it stay
        // recorded; it and whatever follows are dropped.
        if (p + 3 + len > n) break;
        char h[8];
        snprintf(h, sizeof(h), "%04X", id);
        rx->push_back(std::string(h) + " " + hex(data + p + 3, len));
        if (d && d->kind == "kbd") kbd_block(v, sn, *d, id, data + p + 3, len);
        if (!d && id == 0x6888 && len >= 2) v.ifa_rx.back() += " \"" + text_of(data + p + 5, data[p + 4] < 32 ? data[p + 4] : 32) + "\"";
        p += 3u + len;
    }
    if (rx->size() > SIM_BUS_RX_MAX) rx->erase(rx->begin());
}

// Reassembles one firmware image from {op, length, bytes}: op 1 is the first chunk, 2 a further
// one, 3 the end. Only a complete image changes a firmware version; otherwise the counters and
// flags remain for sim_bus_fw_state to show.
void flash_rx(sim_bus_var_t &v, sim_flash_t &f, const u8 *data, u32 n, bool ifa)
{
    // The test for two bytes has to come first: n is unsigned, and n - 2 would wrap round for a
    // shorter request. A request with a false length spoils the running image until a new first
    // chunk clears bad.
    if (n < 2 || data[1] > n - 2) {
        f.bad = true;
        return;
    }
    const u8 op = data[0], len = data[1];
    if (op == 1) {
        f.img.clear();
        f.chunks = 0;
        f.open = true;
        f.bad = false;
        f.runs++;
    }
    if (op == 1 || op == 2) {
        if (!f.open || len == 0) f.bad = true;
        f.img.insert(f.img.end(), data + 2, data + 2 + len);
        f.chunks++;
        return;
    }
    if (op != 3) return;
    f.ends++;
    // More than 16 bytes are required because byte 16 of the image is taken as the new firmware
    // version.
    const bool whole = f.open && !f.bad && f.img.size() > 16;
    // Closed whatever the outcome, so a repeated end without a new first chunk does not apply the
    // image again.
    f.open = false;
    if (!whole) return;
    if (ifa) {                          // the interface restarts with the new firmware and says hello
        // Set before hello_of is called, since the queued hello is built at once and has to carry
        // the new version.
        v.cfg.ifa_fw = f.img[16];
        defer(v, v.cfg.hello_ms, SIM_BUS_ITEM_HELLO, hello_of(v.cfg));
    } else {
        // The request names no serial, so every keypad on the bus takes the new version.
        for (auto &d : v.dev)
            if (d.second.kind == "kbd") d.second.fw = f.img[16];
    }
    bus_keep(v);
}

// The accept of a learnt device {watch, out, u32 serial, L, L bytes, M, M bytes}: the device answers
// with its pairing (result 1) when it is on the bus and learn mode is on, else with result 0.
void accept_rx(sim_bus_var_t &v, const u8 *p, u32 n)
{
    u32 sn = 0;
    // Eight bytes are the shortest valid request: two leading bytes, the serial, and both lengths
    // zero.
    bool ok = v.learn && n >= 8;
    if (ok) {
        sn = u32(p[2]) << 24 | u32(p[3]) << 16 | u32(p[4]) << 8 | p[5];
        const u32 l = p[6];
        // The first test makes sure the second length byte lies inside the request before it is
        // read; the second demands that the two fields fill the request exactly. With L = 2 and M
        // = 3, n has to be 8 + 2 + 3 = 13.
        ok = 7 + l < n && 8 + l + p[7 + l] == n && v.dev.count(sn);
    }
    if (!ok) {
        defer(v, v.cfg.accept_ms, SIM_ITEM_BUS_ACCEPT, {0});
        return;
    }
    std::vector<u8> d = {1};
    // The seed is derived from the serial, so a device gets the same one at each pairing: 00B05001
    // gives 5AEA0A5B.
    put32(d, sn ^ 0x5A5A5A5Au);
    d.insert(d.end(), {1, u8(sn), u8(sn >> 8), 0, 0});
    v.accepted.push_back(hex(p + 2, 4));
    defer(v, v.cfg.accept_ms, SIM_ITEM_BUS_ACCEPT, d);
}

// Called by the co-processor model for its requests. It only updates the state and queues items;
// sending from here would call back into the link that is delivering the request.
void sim_bus_req(u8 code, const u8 *data, u32 n)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    switch (code) {
    case SIM_PDU_CFG_HW:
        // Each read of the configuration queues another hello, so a panel that reads it twice is
        // greeted twice.
        if (v.cfg.ifa_present && v.cfg.auto_hello) defer(v, v.cfg.hello_ms, SIM_BUS_ITEM_HELLO, hello_of(v.cfg));
        break;
    case SIM_BUS_PDU_NODE:
        v.nodes.assign(data, data + n);
        v.node_uploads++;
        break;
    case SIM_PDU_BUS_LEARN:
        // Any other value, and an empty request, turns learn mode off.
        v.learn = n >= 1 && (data[0] == 1 || data[0] == 2);
        break;
    case SIM_PDU_BUS_ACCEPT: accept_rx(v, data, n); break;
    case SIM_BUS_PDU_DEL:
        v.dels.push_back(hex(data, n));
        break;
    case SIM_BUS_PDU_TX: frame_rx(v, data, n); break;
    case SIM_BUS_PDU_FW: flash_rx(v, v.fw_ifa, data, n, true); break;
    case SIM_BUS_PDU_KBD_FW: flash_rx(v, v.fw_kbd, data, n, false); break;
    default: break;
    }
}

// Sends the queued items when they fall due. After each wait it starts over, because the queue or
// the run flag may have changed while mx was released.
void sim_bus_thread(void)
{
    auto &v = bv();
    std::unique_lock<std::mutex> l(v.mx);
    while (v.run) {
        if (v.q.empty()) {
            v.cv.wait(l);
            continue;
        }
        auto first = v.q.begin();
        for (auto it = v.q.begin(); it != v.q.end(); ++it)
            if (it->at < first->at) first = it;
        if (first->at > clk::now()) {
            v.cv.wait_until(l, first->at);
            continue;
        }
        // Copied out before the erase, as the item is still needed once the lock is gone.
        sim_item_t it = *first;
        v.q.erase(first);
        if (it.code == SIM_BUS_ITEM_HELLO) v.hellos++;
        // Released for the call into the link. The link calls sim_bus_req, which locks mx, so
        // holding mx here could leave the two threads waiting for each other.
        l.unlock();
        sim_psc_item_put(it.code, it.data.data(), u32(it.data.size()));
        l.lock();
    }
}

// The carrier configuration answer with bit 4 as the interface's presence.
void carrier_bit_set(bool on) { sim_psc_cfg_bits_set(SIM_CFG_BUS, on); }

// Registers the watch during static initialisation, once per process. A reset or restart of the
// bus therefore does not register it again.
const int sim_bus_reg = [] {
    sim_psc_req_watch_add(sim_bus_req);
    return 1;
}();
}   // namespace

// Returns the model to defaults without writing the kept file, and does not touch the thread. It
// also empties the path, so sim_bus_keep has to come after it.
void sim_bus_reset(void)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    v.cfg = {};
    v.dev.clear();
    v.fob.clear();
    v.nodes.clear();
    v.node_uploads = v.hellos = 0;
    v.ifa_rx.clear();
    v.dels.clear();
    v.accepted.clear();
    v.learn = 0;
    v.fw_ifa = {};
    v.fw_kbd = {};
    v.q.clear();
    v.keep_path.clear();
}

void sim_bus_keep(const std::string &path)
{
    auto &v = bv();
    bool fitted;
    {
        std::lock_guard<std::mutex> g(v.mx);
        v.keep_path = path;
        // Accepts a word only if all of it is hexadecimal and within max, and writes *out only
        // then: "10" gives 16, while "1FF" with max 0xFF is refused.
        auto hex = [](const std::string &w, u32 max, u32 *out) {
            char *end = nullptr;
            const unsigned long x = strtoul(w.c_str(), &end, 16);
            if (w.empty() || *end || x > max) return false;
            *out = u32(x);
            return true;
        };
        u32 a = 0, b = 0, c = 0, d = 0, e = 0;
        // Lines with a wrong word count, a bad number or an unknown kind are skipped and the rest
        // still load. If a serial or keyfob number occurs twice, the later line wins.
        for (const auto &w : sim_keep_read(path)) {
            if (w[0] == "ifa" && w.size() == 6 && hex(w[1], 1, &a) && hex(w[2], 1, &b) && hex(w[3], 0xFF, &c) && hex(w[4], 0xFF, &d) &&
                hex(w[5], 0xFFFFFFFF, &e)) {
                v.cfg.ifa_present = a, v.cfg.auto_hello = b, v.cfg.ifa_model = u8(c), v.cfg.ifa_fw = u8(d), v.cfg.ifa_sn = e;
            } else if (w[0] == "dev" && w.size() == 4 && hex(w[1], 0xFFFFFFFF, &a) && hex(w[3], 0xFF, &b)) {
                bool known = false;
                for (const auto &m : sim_bus_models) known |= w[2] == m.kind;
                if (!known) continue;
                v.dev[a] = {};
                v.dev[a].kind = w[2];
                v.dev[a].fw = u8(b);
            } else if (w[0] == "fob" && w.size() == 4 && hex(w[1], 0xFFFF, &a) && hex(w[2], 0xFFFFFFFF, &b) && hex(w[3], 0xFFFF, &c)) {
                v.fob[u16(a)] = {b, u16(c), {}};
            }
        }
        fitted = v.cfg.ifa_present;
    }
    // Done after mx is released, since this goes into the co-processor model. It makes the
    // configuration answer agree with the restored interface before the panel reads it.
    carrier_bit_set(fitted);
}

int sim_bus_start(void)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    if (v.run) return 1;
    // Set before the thread exists, as the thread leaves its loop as soon as it finds run false.
    v.run = true;
    v.th = std::thread(sim_bus_thread);
    return 1;
}

void sim_bus_stop(void)
{
    auto &v = bv();
    {
        std::lock_guard<std::mutex> g(v.mx);
        if (!v.run) return;
        v.run = false;
        v.cv.notify_all();
    }
    // Joined without the lock, because the thread has to take mx again to see that run is false.
    // Items not yet due are not sent; they stay queued until a reset clears them.
    v.th.join();
}

sim_bus_cfg_t sim_bus_cfg_get(void)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    return v.cfg;
}

// Replaces the whole configuration, so to change one setting, start from the copy sim_bus_cfg_get
// returns.
void sim_bus_cfg_set(const sim_bus_cfg_t &cfg)
{
    auto &v = bv();
    {
        std::lock_guard<std::mutex> g(v.mx);
        v.cfg = cfg;
        bus_keep(v);
    }
    carrier_bit_set(cfg.ifa_present);
}

int sim_bus_dev_add(u32 sn, const std::string &kind, std::string *err)
{
    static const char *const kinds[] = {"detector", "input", "input2", "siren", "relay", "tagreader", "kbd", "node"};
    bool ok = false;
    for (const char *k : kinds) ok |= kind == k;
    if (!ok) {
        *err = "kinds: detector input input2 siren relay tagreader kbd node";
        return 0;
    }
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    // A serial already on the bus is replaced: its status, record and keypad view are lost and its
    // firmware returns to 0x10.
    v.dev[sn] = {};
    v.dev[sn].kind = kind;
    bus_keep(v);
    return 1;
}

int sim_bus_dev_del(u32 sn)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    if (!v.dev.erase(sn)) return 0;
    bus_keep(v);
    return 1;
}

// Sends at once, past the queue, and must be called without mx held. The serial is not checked
// against the devices; the callers that need a known device check it themselves.
int sim_bus_report(u32 sn, const std::vector<u8> &attrs)
{
    if (attrs.size() > 200) return 0;
    u32 from = sn;
    if (!sn) from = sim_bus_cfg_get().ifa_sn;
    std::vector<u8> d = report_of(from, attrs);
    return sim_psc_item_put(SIM_BUS_ITEM_REP, d.data(), u32(d.size()));
}

int sim_bus_hello(void)
{
    std::vector<u8> d;
    {
        auto &v = bv();
        std::lock_guard<std::mutex> g(v.mx);
        d = hello_of(v.cfg);
        // Counted before the item is handed over, so a hello the link refuses is included.
        v.hellos++;
    }
    return sim_psc_item_put(SIM_BUS_ITEM_HELLO, d.data(), 8);
}

int sim_bus_learn(u32 sn, std::string *err)
{
    std::vector<u8> d;
    {
        auto &v = bv();
        std::lock_guard<std::mutex> g(v.mx);
        auto it = v.dev.find(sn);
        if (it == v.dev.end()) {
            *err = "no such device";
            return 0;
        }
        if (!v.learn) {
            *err = "learn mode is off";
            return 0;
        }
        u8 model = 0;
        for (const auto &m : sim_bus_models)
            if (it->second.kind == m.kind) model = m.model;
        std::vector<u8> a = attr(0x4001, {v.cfg.brand}), b = attr(0x4002, {model}), c = attr(0x0103, {it->second.fw});
        // Brand, model and firmware take 4 bytes each, 12 together, which makes the announcement
        // 18 bytes with its header.
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        d = report_of(sn, a, SIM_BUS_KIND_ANNOUNCE);
    }
    if (sim_psc_item_put(SIM_BUS_ITEM_REP, d.data(), u32(d.size()))) return 1;
    *err = "item queue full";
    return 0;
}

int sim_bus_dev_status(u32 sn, int sub, const std::string &what, bool on, std::string *err)
{
    std::vector<u8> st;
    {
        auto &v = bv();
        std::lock_guard<std::mutex> g(v.mx);
        auto it = v.dev.find(sn);
        if (it == v.dev.end()) {
            *err = "no such device";
            return 0;
        }
        sim_bus_dev_t &d = it->second;
        static const char *const bits[] = {"alarm", "tamper", "mask", "shock", "jam"};
        int bit = -1;
        // The position in the list is the bit number in status byte 0, so the order of the names
        // matters.
        for (int i = 0; i < 5; i++)
            if (what == bits[i]) bit = i;
        if (sub) {
            if (sub < 1 || sub > 6 || (bit != 0 && bit != 1 && bit != 2)) {
                *err = "sub-inputs 1..6: alarm, tamper, mask";
                return 0;
            }
            const u32 byte = bit == 0 ? 1 : 2, sh = bit == 2 ? u32(sub) + 3 : u32(sub) - 1;
            d.st[byte] = on ? u8(d.st[byte] | 1u << sh) : u8(d.st[byte] & ~(1u << sh));
        } else if (bit < 0) {
            *err = "alarm, tamper, mask, shock, jam";
            return 0;
        } else if (bit == 3) {
            // A shock goes into this report only and is not stored, so the next report of the
            // device has the bit clear again. The on argument has no effect here.
            st = {u8(d.st[0] | 0x08), d.st[1], d.st[2]};
        } else {
            d.st[0] = on ? u8(d.st[0] | 1u << bit) : u8(d.st[0] & ~(1u << bit));
        }
        // Still empty unless a shock filled it, so the other cases send the stored bytes,
        // including bits set by earlier calls.
        if (st.empty()) st.assign(d.st, d.st + 3);
    }
    return sim_bus_report(sn, attr(0x4203, st));
}

int sim_bus_kbd_req(u32 sn, u16 id, const std::vector<u8> &val, std::string *err)
{
    {
        auto &v = bv();
        std::lock_guard<std::mutex> g(v.mx);
        auto it = v.dev.find(sn);
        if (it == v.dev.end() || (it->second.kind != "kbd" && it->second.kind != "tagreader")) {
            *err = "no such keypad";
            return 0;
        }
    }
    // A value over 197 bytes is refused: with the 3 header bytes the attribute would pass the 200
    // that sim_bus_report allows.
    return sim_bus_report(sn, attr(id, val));
}

int sim_bus_keyfob_add(u16 id, u32 node_sn, u16 counter, std::string *err)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    auto it = v.dev.find(node_sn);
    if (it == v.dev.end() || it->second.kind != "node") {
        *err = "the relaying node is not on the bus";
        return 0;
    }
    // Adding a number again replaces its node and counter and forgets the frames it could replay.
    v.fob[id] = {node_sn, counter, {}};
    bus_keep(v);
    return 1;
}

int sim_bus_keyfob_send(u16 id, const std::string &how, u8 code, std::string *err)
{
    u32 node = 0;
    std::vector<u8> a;
    {
        auto &v = bv();
        std::lock_guard<std::mutex> g(v.mx);
        auto it = v.fob.find(id);
        if (it == v.fob.end()) {
            *err = "no such keyfob";
            return 0;
        }
        sim_keyfob_t &f = it->second;
        node = f.node;
        if (how == "replay") {
            if (!f.last.count(code)) {
                *err = "nothing sent with that key yet";
                return 0;
            }
            a = f.last[code];
        } else {
            // Byte 5 tells how many counter bytes follow: 0 as built here, 2 once press has
            // appended them.
            std::vector<u8> val = {u8(id >> 8), u8(id), 0x35, 6, code, 0};
            if (how == "press") {
                // The step is taken and kept before the frame goes out, so a restart does not
                // repeat a counter value. From 0 the next counter is 13849, sent as 36 19.
                f.cnt = sim_bus_roll_step(f.cnt);
                bus_keep(v);
                val[5] = 2;
                val.push_back(u8(f.cnt >> 8));
                val.push_back(u8(f.cnt));
            } else if (how != "nocode") {
                *err = "press, replay, nocode";
                return 0;
            }
            a = attr(0x6789, val);
            // A nocode frame is stored as well, so a replay after it repeats the frame without a
            // counter. A replay itself leaves both the counter and this entry as they are.
            f.last[code] = a;
        }
    }
    return sim_bus_report(node, a);
}

std::string sim_bus_state(void)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    char b[200];
    snprintf(b, sizeof(b), "ifa %s fw %02X model %02X sn %08X hellos %u node_uploads %u\n", v.cfg.ifa_present ? "present" : "absent",
             v.cfg.ifa_fw, v.cfg.ifa_model, v.cfg.ifa_sn, v.hellos, v.node_uploads);
    std::string out = b;
    out += "learn " + std::to_string(v.learn) + "\n";
    // Byte 0 of the table is not listed and the numbering starts after it: a table of 3 bytes
    // whose last is 02 and whose middle is 00 prints only "node 1 02".
    for (size_t n = 1; n < v.nodes.size(); n++)
        if (v.nodes[n]) {
            snprintf(b, sizeof(b), "node %zu %02X\n", n - 1, v.nodes[n]);
            out += b;
        }
    for (const auto &d : v.dev) {
        snprintf(b, sizeof(b), "dev %08X %s st %02X%02X%02X fw %02X rx %zu\n", d.first, d.second.kind.c_str(), d.second.st[0],
                 d.second.st[1], d.second.st[2], d.second.fw, d.second.rx.size());
        out += b;
    }
    for (const auto &f : v.fob) {
        snprintf(b, sizeof(b), "keyfob %04X via %08X counter %04X\n", f.first, f.second.node, f.second.cnt);
        out += b;
    }
    for (const auto &x : v.dels) out += "deleted " + x + "\n";
    for (const auto &x : v.accepted) out += "accepted " + x + "\n";
    return out;
}

std::string sim_bus_dev_rx(u32 sn, bool clear, std::string *err)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    std::vector<std::string> *rx = nullptr;
    sim_bus_dev_t *d = nullptr;
    // Serial 0 reads the interface's record even when no interface is fitted; its own serial works
    // only while it is fitted.
    if (sn == 0 || (v.cfg.ifa_present && sn == v.cfg.ifa_sn)) rx = &v.ifa_rx;
    auto it = v.dev.find(sn);
    if (it != v.dev.end()) {
        d = &it->second;
        rx = &d->rx;
    }
    if (!rx) {
        *err = "no such device";
        return "";
    }
    std::string out;
    // Clears the received attributes only; a keypad's counters and last texts remain. The result
    // is empty here as it is on failure, so *err is what tells the two apart.
    if (clear) {
        rx->clear();
        return out;
    }
    for (const auto &l : *rx) out += "rx " + l + "\n";
    if (d && d->kind == "kbd") {
        char b[32];
        snprintf(b, sizeof(b), "%u", d->status_cnt);
        out += "status " + std::string(b) + " " + d->status + "\n";
        snprintf(b, sizeof(b), "%u", d->refresh_cnt);
        out += "refresh " + std::string(b) + " " + d->refresh + "\n";
        snprintf(b, sizeof(b), "%u", d->answer_cnt);
        out += "answer " + std::string(b) + " " + d->answer + "\n";
        out += "log " + d->log + "\n";
        out += "domo " + d->domo + "\n";
    }
    return out;
}

std::string sim_bus_fw_state(void)
{
    auto &v = bv();
    std::lock_guard<std::mutex> g(v.mx);
    std::string out;
    const sim_flash_t *fl[2] = {&v.fw_ifa, &v.fw_kbd};
    const char *nm[2] = {"ifa", "kbd"};
    for (int i = 0; i < 2; i++) {
        const sim_flash_t &f = *fl[i];
        u32 h = 2166136261u;                    // FNV-1a of the reassembled image
        // Covers whatever has been collected so far, even an unfinished image. With no bytes the
        // value stays at the start value, 811C9DC5.
        for (u8 x : f.img) h = (h ^ x) * 16777619u;
        char b[160];
        snprintf(b, sizeof(b), "%s runs %u chunks %u bytes %zu ends %u open %d bad %d fnv %08X\n", nm[i], f.runs, f.chunks, f.img.size(),
                 f.ends, f.open ? 1 : 0, f.bad ? 1 : 0, h);
        out += b;
    }
    return out;
}
