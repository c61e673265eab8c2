// sim_radio.cpp: the radio air behind the simulated co-processor: the registry, the radio start,
// learn mode and the accept of a learnt device, the transmit decoder (direct and through a
// repeater) with its result after the air time, and the frames that devices put on the air.
//   PDU 29 {mode}                   radio start; answered {1}
//   PDU 30 {on}                     learn mode on or off; {1}
//   PDU 31 accept frame             {1} for a device in the air while learning, then item 32
//   PDU 33 u32 serial               forget one serial, or all with 0; {1}
//   PDU 35 transmit frame           {1} when taken (radio started, frame well formed), then item 54
//   PDU 38 three u32                radio identity written; {1}
//   PDU 42 4 bytes                  jamming detection set up; {1}
//   PDU 44 serial, pairing (11)     registered; {1}
//   PDU 53 {1|2|3}                  the radio log's mode; {1}
//   PDU 53 {4|5}                    the 868 MHz test's phase; {test_phase_ans}; {0} for another byte
//   PDU 35 test frame of the phase  {test_tx_ans}, then item 54 {test_tx_result} (sim_radio_cfg_t)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "sim/sim_psc.h"
#include "sim/sim_radio_int.h"

namespace sim_radio {
// Models the radio air between the panel and its devices. Panel requests enter through
// radio_psc_model, which checks them against the devices and the registry, answers at once and
// queues later results by due time; air_thread hands those to the co-processor as items. In the
// other direction sim_radio_send and sim_radio_relay build device frames and put them out
// directly. Everything shares this one var_t under mx. The request handler takes mx inside the
// co-processor's lock, so sim_psc_item_put is called with mx released. sim_radio_start installs
// the handler and starts the thread.
var_t &rv(void)
{
    static var_t v;
    return v;
}

u32 ms_get(var_t &v)
{
    return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - v.t0).count());
}

// Appends the high byte first: 0x01020304 becomes 01 02 03 04. get_be32 is the reverse.
void put_be32(std::vector<u8> &o, u32 x)
{
    for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<u8>(x >> s));
}

// The caller makes sure that four bytes are there. The casts keep a high first byte from being
// shifted into the sign bit of an int.
u32 get_be32(const u8 *p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

// True for types that listen just for a while after they send. A type not named here counts as one
// of them.
bool battery_type(sim_radio_type_t t)
{
    return t != SIM_RADIO_SIREN && t != SIM_RADIO_RELAY && t != SIM_RADIO_REPEATER;
}

// Writes kind, serial, counter, level, path and attribute length, 15 bytes in all, and then the
// attributes, each as a two-byte id, a length and its value. Returns "" or the error text; on an
// error out is left as it was.
std::string frame_build(var_t &v, u32 sn, u8 kind, u8 level, const std::vector<sim_radio_attr_t> &attrs,
                        std::vector<u8> *out)
{
    std::vector<u8> a;
    for (const auto &x : attrs) {
        if (x.val.size() > 255) return "attribute too long";
        a.push_back(static_cast<u8>(x.id >> 8));
        a.push_back(static_cast<u8>(x.id));
        a.push_back(static_cast<u8>(x.val.size()));
        a.insert(a.end(), x.val.begin(), x.val.end());
    }
    // The limit of 216 leaves 201 bytes for attributes, which also fits the one-byte length field.
    if (a.size() + 15 > 216) return "frame too long";
    out->clear();
    out->push_back(kind);
    put_be32(*out, sn);
    // The counter moves on after the size checks, so a rejected frame uses up no number. With
    // counting switched off the field stays 0.
    put_be32(*out, v.cfg.frame_cnt_flg ? ++v.frame_cnt : 0);
    put_be32(*out, level ? level : v.cfg.level);
    out->push_back(v.cfg.path);
    out->push_back(static_cast<u8>(a.size()));
    out->insert(out->end(), a.begin(), a.end());
    return "";
}

// Builds what a report from sn puts on the air and appends it to frames; the caller holds mx and
// sends it. One report may give two frames, because a device behind a repeater also fetches what
// the repeater holds for it.
std::string report_frames(var_t &v, u32 sn, u8 kind, const std::vector<sim_radio_attr_t> &attrs,
                          std::vector<std::vector<u8>> *frames)
{
    auto it = v.devs.find(sn);
    if (it == v.devs.end()) return "no such device";
    air_dev_t &d = it->second;
    if (v.cfg.need_start && !v.started) return "radio not started";
    // Behind a repeater the repeater is the sender: its serial goes into the frame and has to be
    // registered, while the device's own serial travels as the first attribute.
    u32 tx_sn = d.via_sn ? d.via_sn : sn;
    if (d.via_sn && !v.devs.count(d.via_sn)) return "its repeater is not in the air";
    if (v.cfg.need_registry && !v.reg.count(tx_sn)) return "not registered";
    std::vector<u8> f;
    std::vector<sim_radio_attr_t> a;
    if (d.via_sn) {
        std::vector<u8> s;
        put_be32(s, sn);
        a.push_back({SIM_ATTR_REP_SRC, s});
    }
    a.insert(a.end(), attrs.begin(), attrs.end());
    // Both possible serials were found in devs above, so this lookup adds no empty device.
    air_dev_t &tx = v.devs[tx_sn];
    std::string err = frame_build(v, tx_sn, kind ? kind : v.cfg.kind_report, d.via_sn ? tx.level : d.level, a, &f);
    if (!err.empty()) return err;
    frames->push_back(f);
    // Sending opens the window in which tx_deliver can reach the device directly.
    if (battery_type(d.type)) d.listen_until = clk::now() + std::chrono::milliseconds(v.cfg.listen_ms);
    if (d.via_sn) {
        auto h = tx.held.find(sn);
        if (h != tx.held.end()) {          // the repeater hands over what it kept, then tells
            dev_hear(v, sn, d, h->second.kind, d.via_sn, h->second.attrs);
            // Erased after dev_hear has used the entry's attributes, and before the second frame
            // is built, so a message is handed over once.
            tx.held.erase(h);
            std::vector<u8> s, g;
            put_be32(s, sn);
            if (frame_build(v, tx_sn, v.cfg.kind_report, tx.level, {{SIM_ATTR_REP_DEV, s}}, &g).empty())
                frames->push_back(g);
        }
    }
    return "";
}

// Call without mx. When a frame is refused, the ones before it have already gone out.
std::string frames_put(const std::vector<std::vector<u8>> &frames)
{
    for (const auto &f : frames)
        if (!sim_psc_item_put(34, f.data(), static_cast<u32>(f.size()))) return "item queue full";
    return "";
}

void out_put(var_t &v, clk::time_point at, u8 code, std::vector<u8> data)
{
    // Searches from the back for the place by due time. Items due at the same moment keep the
    // order in which they were added.
    auto pos = v.out.end();
    while (pos != v.out.begin() && std::prev(pos)->at > at) --pos;
    v.out.insert(pos, {at, code, std::move(data)});
    // The new item may be due before the one air_thread is waiting for, so the thread has to look
    // again.
    v.cv.notify_all();
}

// Builds the frames now and queues them for ms later. The checks and the frame counter therefore
// belong to the moment of the call, and a report that cannot be built is dropped without a
// message.
void dev_frame_later(var_t &v, u32 sn, u8 kind, const std::vector<sim_radio_attr_t> &attrs, u32 ms)
{
    auto d = v.devs.find(sn);
    if (d == v.devs.end()) return;
    // Saved first, because report_frames overwrites the window as if the frame went out now.
    const clk::time_point listen = d->second.listen_until;         // a window already open stays
    std::vector<std::vector<u8>> frames;
    if (!report_frames(v, sn, kind, attrs, &frames).empty()) return;
    const clk::time_point at = clk::now() + std::chrono::milliseconds(ms);
    if (battery_type(d->second.type))                               // it hears the answer after it sent
        d->second.listen_until = std::max(listen, at + std::chrono::milliseconds(v.cfg.listen_ms));
    for (auto &f : frames) out_put(v, at, 34, std::move(f));
}

void kpad_req_later(var_t &v, u32 sn, u8 req, u32 ms)
{
    dev_frame_later(v, sn, v.cfg.kind_keypad, {{SIM_ATTR_KPAD_PDU, {req, 0, 0}}}, ms);
}

namespace {
void later(var_t &v, u8 code, std::vector<u8> data)
{
    out_put(v, clk::now() + std::chrono::milliseconds(v.cfg.air_ms), code, std::move(data));
}

// The result byte of a transmission to sn; records what the target heard.
u8 tx_deliver(var_t &v, u32 sn, u8 kind, const std::vector<sim_radio_attr_t> &attrs)
{
    auto it = v.devs.find(sn);
    if (it == v.devs.end() || it->second.deaf) return v.cfg.fail_result;
    if (v.cfg.need_registry && !v.reg.count(sn)) return v.cfg.fail_result;
    air_dev_t &d = it->second;
    // A repeater is told what to do by its first attribute: SIM_ATTR_REP_SRC passes the message on
    // at once, SIM_ATTR_REP_DEV keeps it until the device named there reports.
    if (d.type == SIM_RADIO_REPEATER && !attrs.empty() && attrs[0].val.size() == 4 &&
        (attrs[0].id == SIM_ATTR_REP_SRC || attrs[0].id == SIM_ATTR_REP_DEV)) {
        u32 t = get_be32(attrs[0].val.data());
        // The target gets the message without the repeater's own attribute, while the repeater's
        // record keeps the full list.
        std::vector<sim_radio_attr_t> rest(attrs.begin() + 1, attrs.end());
        sim_radio_rx_t r = {ms_get(v), kind, 0, attrs, ""};
        char txt[64];
        snprintf(txt, sizeof(txt), "%s %08X", attrs[0].id == SIM_ATTR_REP_SRC ? "relayed for" : "held for", t);
        r.text = txt;
        d.rx.push_back(r);
        if (attrs[0].id == SIM_ATTR_REP_SRC) {
            auto ti = v.devs.find(t);
            if (ti != v.devs.end()) dev_hear(v, t, ti->second, kind, sn, rest);
        } else {
            // One message is held for each target; a newer one replaces it. report_frames takes it
            // out when the target reports through this repeater.
            d.held[t] = {ms_get(v), kind, sn, rest, ""};
        }
        // The result says that the repeater heard the frame, even if the final target is not in
        // the air.
        return 1;
    }
    if (d.via_sn) return v.cfg.fail_result;                     // out of the panel's range
    // A sleeping device is reached just inside its window; listen_ms 0 switches this check off.
    if (battery_type(d.type) && v.cfg.listen_ms && clk::now() > d.listen_until) return v.cfg.fail_result;
    dev_hear(v, sn, d, kind, 0, attrs);
    return 1;
}

// The frame has two bytes, the serial, and two blocks that each start with their length. With
// blocks of 4 and 6 bytes the second length is at p[11] and n must be 18. Returns 1 when the
// device is accepted, otherwise 0 with nothing registered.
u8 accept(var_t &v, const u8 *p, u32 n)
{
    if (!v.learn || n < 8) return 0;
    u32 sn = get_be32(p + 2);
    u32 l = p[6];
    // Checked before p[7 + l] is read, since l comes from the frame itself.
    if (7 + l >= n) return 0;
    u32 m = p[7 + l];
    if (8 + l + m != n) return 0;
    auto it = v.devs.find(sn);
    if (it == v.devs.end()) return 0;
    // The pairing values are derived from the serial, so a device gets the same ones each time.
    // Serial 0x12345678 gives seed 0xB791F3DD and the closing bytes 0x78 and 0x56.
    reg_t r = {sn ^ 0xA5A5A5A5u, static_cast<u8>(battery_type(it->second.type) ? 0 : 1), static_cast<u8>(sn),
               static_cast<u8>(sn >> 8)};
    v.reg[sn] = r;
    std::vector<u8> d = {1};
    put_be32(d, r.seed);
    d.push_back(r.rx_mode);
    d.push_back(r.a);
    d.push_back(r.b);
    // Two blocks of default attributes follow, each after a one-byte length, so accept_defaults
    // has to keep each encoded part within 255 bytes.
    for (u32 part = 0; part < 2; part++) {
        std::vector<u8> blk;
        for (const auto &a : accept_defaults(it->second.type, part)) {
            blk.push_back(static_cast<u8>(a.id >> 8));
            blk.push_back(static_cast<u8>(a.id));
            blk.push_back(static_cast<u8>(a.val.size()));
            blk.insert(blk.end(), a.val.begin(), a.val.end());
        }
        d.push_back(static_cast<u8>(blk.size()));
        d.insert(d.end(), blk.begin(), blk.end());
    }
    later(v, 32, d);
    // This has to come after the registry entry is written, because report_frames may demand
    // registration. A delay of 0 leaves that request out.
    if (it->second.type == SIM_RADIO_KEYPAD)                    // awake: it asks for its configuration
        for (u32 ms : {v.cfg.kpad_ask_ms, v.cfg.kpad_ask2_ms})
            if (ms) kpad_req_later(v, sn, 3, ms);
    return 1;
}

// 1 when the transmit frame is the 868 MHz test's (its phase byte any of the two).
bool test_frame_tst(const u8 *p, u32 n)
{
    static const u8 head[7] = {0x34, 0x00, 0x00, 0x00, 0x01, 0x02, 0x06};
    // The length is compared first, so the fixed positions are read just from a frame that has
    // them.
    return n == 10 && memcmp(p, head, sizeof(head)) == 0 && (p[7] == 0x43 || p[7] == 0x86) && p[8] == 0x01 &&
           p[9] == 0x00;
}

// The test frame under the lock: taken when it belongs to the phase entered.
void test_tx(var_t &v, const u8 *p, std::vector<u8> *ans)
{
    // Phase 4 takes frames with 0x43 and phase 5 those with 0x86. Outside a phase want is 0 and
    // the frame is answered {0}.
    const u8 want = v.test_phase == 4 ? 0x43 : v.test_phase == 5 ? 0x86 : 0;
    if (!want || p[7] != want) {
        *ans = {0};
        return;
    }
    *ans = {v.cfg.test_tx_ans};
    if (v.cfg.test_tx_ans != 1) return;                 // refused: nothing goes on the air
    v.test_tx_cnt++;
    later(v, 54, {v.cfg.test_tx_result});
}

// The co-processor's radio requests; called under its lock.
int radio_psc_model(u8 code, const u8 *p, u32 n, std::vector<u8> *ans)
{
    var_t &v = rv();
    // The co-processor's lock is already held here, which fixes the order of the two locks for the
    // rest of the code. The function returns 1 when it has filled ans and 0 for codes it does not
    // handle.
    std::lock_guard<std::mutex> g(v.mx);
    switch (code) {
    case 29:
        v.started = 1;
        *ans = {1};
        return 1;
    case 30:
        v.learn = n >= 1 && p[0] != 0;
        *ans = {1};
        return 1;
    case 31:
        *ans = {accept(v, p, n)};
        return 1;
    case 33:
        if (n != 4) { *ans = {0}; return 1; }
        // Serial 0 stands for the whole registry. An unknown serial is still answered {1}.
        if (get_be32(p) == 0) v.reg.clear();
        else v.reg.erase(get_be32(p));
        *ans = {1};
        return 1;
    case 35: {
        // Has to come first: the test frame is also well formed as an ordinary one and would
        // otherwise be counted and delivered as such.
        if (test_frame_tst(p, n)) {
            test_tx(v, p, ans);
            return 1;
        }
        std::vector<sim_radio_attr_t> attrs;
        v.tx_cnt++;
        // The frame holds the serial, the attribute count in p[4], the kind in p[5] and then the
        // attributes. The length test comes before the parser so that n - 6 cannot wrap round.
        if ((v.cfg.need_start && !v.started) || n < 6 || !sim_radio_attrs_parse(p + 6, n - 6, p[4], &attrs)) {
            v.tx_bad_cnt++;
            *ans = {0};
            return 1;
        }
        // Delivery is decided now, while item 54 with the result follows after the air time. The
        // answer {1} means taken, not heard.
        u8 res = tx_deliver(v, get_be32(p), p[5], attrs);
        if (res == 1) v.tx_ok_cnt++;
        later(v, 54, {res});
        *ans = {1};
        return 1;
    }
    case 38:
        v.ident.assign(p, p + n);
        *ans = {static_cast<u8>(n == 12 ? 1 : 0)};
        return 1;
    case 42:
        v.jam_cfg.assign(p, p + n);
        *ans = {static_cast<u8>(n == 4 ? 1 : 0)};
        return 1;
    case 53:
        if (n == 1 && p[0] >= 1 && p[0] <= 3) {             // the radio log's mode
            v.log_mode = p[0];
            v.test_phase = 0;
            *ans = {1};
            return 1;
        }
        // A byte other than 4 or 5, or a wrong length, ends a running test phase and is answered
        // {0}.
        v.test_phase = n == 1 && (p[0] == 4 || p[0] == 5) ? p[0] : 0;
        *ans = {v.test_phase ? v.cfg.test_phase_ans : static_cast<u8>(0)};
        return 1;
    case 44:
        if (n != 11) { *ans = {0}; return 1; }
        // Registering a serial again replaces its pairing data.
        v.reg[get_be32(p)] = {get_be32(p + 4), p[8], p[9], p[10]};
        *ans = {1};
        return 1;
    default: return 0;
    }
}

// Takes the due items (all with flush) off the list.
std::vector<item_t> due_take(var_t &v, bool all)
{
    // The caller holds mx. The list is sorted by due time, so the first item that is not yet due
    // ends the search.
    std::vector<item_t> r;
    auto now = clk::now();
    while (!v.out.empty() && (all || v.out.front().at <= now)) {
        r.push_back(std::move(v.out.front()));
        v.out.pop_front();
    }
    return r;
}

// Call without mx, which is taken here just to put refused items back.
void items_put(var_t &v, std::vector<item_t> &items)
{
    for (size_t i = 0; i < items.size(); i++) {
        if (sim_psc_item_put(items[i].code, items[i].data.data(), static_cast<u32>(items[i].data.size()))) continue;
        std::lock_guard<std::mutex> g(v.mx);               // queue full: tried again soon
        // Runs backwards because each item goes to the front: if B of A, B, C is refused, C and
        // then B are pushed and the list starts with B, C again. The 10 ms keep the thread from
        // spinning on a full queue.
        for (size_t k = items.size(); k-- > i;) {
            items[k].at = clk::now() + std::chrono::milliseconds(10);
            v.out.push_front(items[k]);
        }
        break;
    }
}

void air_thread(void)
{
    var_t &v = rv();
    std::unique_lock<std::mutex> g(v.mx);
    while (v.run) {
        if (v.out.empty()) {
            v.cv.wait(g);
            continue;
        }
        // Copied, because the front item may be replaced while the wait has the lock released.
        clk::time_point at = v.out.front().at;
        if (clk::now() < at) {
            v.cv.wait_until(g, at);
            continue;
        }
        auto items = due_take(v, false);
        // Items are put without mx to keep the lock order. Requests may change the list meanwhile,
        // so the loop looks at it afresh.
        g.unlock();
        items_put(v, items);
        g.lock();
    }
}
}   // namespace
}   // namespace sim_radio

using namespace sim_radio;

namespace sim_radio {
void pir_cams_clear(void);          // sim_photopir.cpp, under the lock
}

// Puts the configuration back to its defaults as well, and drops results that are still queued.
// run and the thread are left alone, so a started air keeps working.
void sim_radio_reset(void)
{
    var_t &v = rv();
    std::lock_guard<std::mutex> g(v.mx);
    v.cfg = sim_radio_cfg_t{};
    v.t0 = clk::now();
    v.devs.clear();
    v.reg.clear();
    v.started = v.learn = 0;
    v.jam_cfg.clear();
    v.ident.clear();
    v.log_mode = 0;
    v.test_phase = 0;
    v.test_tx_cnt = 0;
    v.tx_cnt = v.tx_ok_cnt = v.tx_bad_cnt = 0;
    v.frame_cnt = 0;
    v.out.clear();
    v.keep_path.clear();
    pir_cams_clear();
}

sim_radio_cfg_t sim_radio_cfg_get(void)
{
    std::lock_guard<std::mutex> g(rv().mx);
    return rv().cfg;
}

// Replaces the whole configuration; to change one value, start from sim_radio_cfg_get.
void sim_radio_cfg_set(const sim_radio_cfg_t &cfg)
{
    std::lock_guard<std::mutex> g(rv().mx);
    rv().cfg = cfg;
}

int sim_radio_start(void)
{
    var_t &v = rv();
    // Installed before mx is taken, and also when the thread is already running, so a repeated
    // start puts the handler back.
    sim_psc_model_set(radio_psc_model);
    std::lock_guard<std::mutex> g(v.mx);
    if (v.run) return 1;
    v.run = true;
    try {
        v.thread = std::thread(air_thread);
    } catch (const std::system_error &) {
        v.run = false;
        my_printf("[SIM ] sim_radio_start: no air thread\n");
        return 0;
    }
    return 1;
}

void sim_radio_stop(void)
{
    var_t &v = rv();
    // The handler goes first, then the thread. Items still queued stay in the list for a later
    // start or flush.
    sim_psc_model_set(nullptr);
    {
        std::lock_guard<std::mutex> g(v.mx);
        if (!v.run) return;
        // Changed under mx, so the thread cannot miss the wake-up between testing run and starting
        // to wait.
        v.run = false;
    }
    v.cv.notify_all();
    // Joined with mx released, because the thread needs the lock to leave its wait.
    if (v.thread.joinable()) v.thread.join();
}

// Puts out everything queued in due order without waiting for its time. What the co-processor
// refuses goes back to the list.
void sim_radio_flush(void)
{
    var_t &v = rv();
    std::vector<item_t> items;
    {
        std::lock_guard<std::mutex> g(v.mx);
        items = due_take(v, true);
    }
    items_put(v, items);
}

// Succeeds when exactly cnt attributes fill exactly len bytes: 06 43 01 00 with cnt 1 is id 0x0643
// with the value 00. On failure out may hold the attributes read so far.
int sim_radio_attrs_parse(const u8 *p, u32 len, u32 cnt, std::vector<sim_radio_attr_t> *out)
{
    out->clear();
    u32 i = 0;
    for (u32 k = 0; k < cnt; k++) {
        // Makes sure the id and the length byte are there before they are read; the next check
        // does the same for the value.
        if (i + 3 > len) return 0;
        u32 l = p[i + 2];
        if (i + 3 + l > len) return 0;
        out->push_back({static_cast<u16>(p[i] << 8 | p[i + 1]), std::vector<u8>(p + i + 3, p + i + 3 + l)});
        i += 3 + l;
    }
    return i == len;
}

// Puts the report out at once, past the timed list. The frames are built under mx and sent after
// it is released.
std::string sim_radio_send(u32 sn, u8 kind, const std::vector<sim_radio_attr_t> &attrs)
{
    std::vector<std::vector<u8>> frames;
    {
        std::lock_guard<std::mutex> g(rv().mx);
        std::string err = report_frames(rv(), sn, kind, attrs, &frames);
        if (!err.empty()) return err;
    }
    return frames_put(frames);
}

// Relays for a serial that need not be in the air or registered; just the repeater is checked.
// Unlike report_frames it opens no listening window and hands over no held message.
std::string sim_radio_relay(u32 repeater_sn, u32 sn, const std::vector<sim_radio_attr_t> &attrs)
{
    var_t &v = rv();
    std::vector<u8> f;
    {
        std::lock_guard<std::mutex> g(v.mx);
        auto it = v.devs.find(repeater_sn);
        if (it == v.devs.end() || it->second.type != SIM_RADIO_REPEATER) return "no such repeater";
        if (v.cfg.need_start && !v.started) return "radio not started";
        if (v.cfg.need_registry && !v.reg.count(repeater_sn)) return "not registered";
        std::vector<u8> s;
        put_be32(s, sn);
        std::vector<sim_radio_attr_t> a = {{SIM_ATTR_REP_SRC, s}};
        a.insert(a.end(), attrs.begin(), attrs.end());
        std::string err = frame_build(v, repeater_sn, v.cfg.kind_report, it->second.level, a, &f);
        if (!err.empty()) return err;
    }
    return frames_put({f});
}

std::vector<sim_radio_rx_t> sim_radio_rx_get(u32 sn)
{
    std::lock_guard<std::mutex> g(rv().mx);
    auto it = rv().devs.find(sn);
    return it != rv().devs.end() ? it->second.rx : std::vector<sim_radio_rx_t>{};
}

void sim_radio_rx_clear(u32 sn)
{
    std::lock_guard<std::mutex> g(rv().mx);
    auto it = rv().devs.find(sn);
    if (it != rv().devs.end()) it->second.rx.clear();
}

u32 sim_radio_registered_tst(u32 sn)
{
    std::lock_guard<std::mutex> g(rv().mx);
    return rv().reg.count(sn) ? 1 : 0;
}

u32 sim_radio_started_get(void)
{
    std::lock_guard<std::mutex> g(rv().mx);
    return rv().started;
}

std::string sim_radio_air_state(void)
{
    var_t &v = rv();
    std::lock_guard<std::mutex> g(v.mx);
    std::string o = "started " + std::to_string(v.started) + "\nlearn " + std::to_string(v.learn) + "\n";
    o += "jam-cfg " + (v.jam_cfg.empty() ? std::string("none") : sim_hex_str(v.jam_cfg.data(), (u32)v.jam_cfg.size())) + "\n";
    // Refused frames count in tx too. With tx 5, ok 3 and refused 1, one frame was taken but not
    // heard.
    o += "tx " + std::to_string(v.tx_cnt) + " ok " + std::to_string(v.tx_ok_cnt) + " refused " + std::to_string(v.tx_bad_cnt) + "\n";
    o += "log " + std::to_string(v.log_mode) + "\ntest " + std::to_string(v.test_phase) + " tx " +
         std::to_string(v.test_tx_cnt) + "\n";
    char line[96];
    for (const auto &r : v.reg) {
        snprintf(line, sizeof(line), "reg %08X %08X %02X %02X %02X\n", r.first, r.second.seed, r.second.rx_mode,
                 r.second.a, r.second.b);
        o += line;
    }
    for (const auto &d : v.devs) {
        snprintf(line, sizeof(line), "dev %08X %s\n", d.first, sim_radio_type_name(d.second.type));
        o += line;
    }
    return o;
}
