// sim_psc.cpp: the simulated co-processor. Each SPI transfer clocks the panel's bytes (MOSI) into
// a request parser and the co-processor's bytes (MISO) out of the answer being sent. A complete
// request is recorded, answered from the table (or with the pending items for PDU 1), faulted as
// asked, and announced by raising the indication line, at once or from the timer thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_psc.h"

namespace {
using clk = std::chrono::steady_clock;

// delay_ms counts only for SIM_PSC_FAULT_DELAY; the other faults ignore it.
struct sim_fault_t {
    sim_psc_fault_t fault;
    u32 delay_ms;
};
struct sim_item_t {
    u8 code;
    std::vector<u8> data;
};
// Answer, glitch and abandon belong to one exchange and lapse when the next begins. Items belong
// to none: sim_act checks the link's state again when that one is due.
enum sim_act_t : u32 { SIM_ACT_ANSWER = 0, SIM_ACT_GLITCH, SIM_ACT_ITEMS, SIM_ACT_ABANDON };
struct sim_timed_t {
    clk::time_point at;
    sim_act_t act;
    u32 seq;                        // exchange the action belongs to
};

// The co-processor's whole state, guarded by mx. The helpers taking a sim_psc_var_t expect the
// caller to hold the lock; they do not take it themselves.
struct sim_psc_var_t {
    std::mutex mx;
    std::condition_variable cv;
    sim_psc_cfg_t cfg;
    clk::time_point t0 = clk::now();
    std::map<u8, std::vector<u8>> answers;
    std::map<u8, sim_fault_t> faults;
    std::vector<sim_item_t> items;
    std::deque<std::string> log;      // the newest cfg.log_max lines
    std::map<u8, u32> req_cnt;
    u32 bad_frame_cnt = 0;
    // request parser
    u32 rx_st = 0;                  // 0 start, 1 zero, 2 'r', 3 L, 4 ~L, 5 payload
    u8 rx_len = 0;
    std::vector<u8> rx_payload;
    // exchange
    u32 seq = 0;
    bool busy = false;              // from a request's first byte until its answer is out
    bool ans_ready = false;         // line raised for the answer
    std::vector<u8> ans;            // bytes of the answer
    u32 ans_pos = 0;
    // These are always the first ans_items entries of items: new ones join at the back, so the
    // front can be erased once the answer is out.
    u32 ans_items = 0;              // items carried by the answer to PDU 1
    // Items carried by a faulted answer stay queued and are offered again.
    bool ans_faulted = false;
    u32 trunc_at = 0;               // truncate: MISO stops after this many bytes (0 none)
    bool stall = false;             // truncated: transfers fail until a new request
    clk::time_point last_xfer;      // end of the last transfer
    // Unsorted; sim_thread searches for the earliest. A new request clears this list but leaves
    // later alone, so a delayed item outlives the exchange it was queued in.
    std::vector<sim_timed_t> timed;
    std::vector<std::pair<clk::time_point, sim_item_t>> later;     // items queued once due
    std::thread thread;
    bool run = false;
    bool hold = false;              // delayed events wait (sim_psc_hold_set)
};
void (*sim_psc_req_hook)(u8 code, const u8 *data, u32 n);
sim_psc_model_fn_t sim_psc_model;
// Atomic because sim_psc_req_watch_add fills the slots without the lock while sim_request may be
// reading them.
std::atomic<void (*)(u8 code, const u8 *data, u32 n)> sim_psc_watch[SIM_PSC_WATCH_MAX];

sim_psc_var_t &pv(void)
{
    static sim_psc_var_t v;
    return v;
}

void sim_table_default(sim_psc_var_t &v)
{
    v.answers.clear();
    // The terminating zero is not sent: the answer carries the 7 characters only.
    const char ver[] = "1.00.00";
    v.answers[SIM_PDU_VER] = std::vector<u8>(ver, ver + sizeof(ver) - 1);
    v.answers[SIM_PDU_PD_ENA] = {1, 1, 3, 100};         // accepted, mains on, battery 3, 100 %
    v.answers[SIM_PDU_CFG_HW] = {0x0B, 0x01};           // landline, the later modem kinds, hardware 1
    v.answers[SIM_PDU_ID] = {0x01, 0x00, 0x1A, 0x2B, 0x3C, 0x00, 0x1A, 0x2B, 0x3D, 0x00, 0x00, 0x30, 0x39};
    v.answers[SIM_PDU_MAINS] = {1};                     // mains on
    v.answers[SIM_PDU_BAT] = {3, 100};                  // battery good, 100 %
}

// Log time in ms since the last reset; as a u32 it wraps after about 49 days.
u32 sim_ms(sim_psc_var_t &v)
{
    return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - v.t0).count());
}

void sim_log(sim_psc_var_t &v, const char *kind, u8 code, const u8 *data, u32 n)
{
    char head[48];
    snprintf(head, sizeof(head), "%u %s %u", sim_ms(v), kind, code);
    std::string line = head;
    if (n) {
        line += ' ';
        line += sim_hex_str(data, n);
    }
    // A log_max lowered at run time takes effect here, with the next line logged.
    v.log.push_back(line);
    while (v.log.size() > v.cfg.log_max) v.log.pop_front();
}

// Declared ahead because the calls form a ring: sim_act, sim_exchange_end, sim_items_raise,
// sim_sched and sim_act again. The ring ends at SIM_ACT_ITEMS, which only raises the line.
void sim_act(sim_psc_var_t &v, sim_act_t act);
void sim_exchange_end(sim_psc_var_t &v);
int sim_item_queue(sim_psc_var_t &v, u8 code, const u8 *data, u32 n);

// Without a delay, or with the timer thread not running, the action takes place inside this call.
// A test that never calls sim_psc_start therefore sees every delay as zero.
void sim_sched(sim_psc_var_t &v, sim_act_t act, u32 delay_ms)
{
    if (delay_ms == 0 || !v.run) {
        sim_act(v, act);
        return;
    }
    v.timed.push_back({clk::now() + std::chrono::milliseconds(delay_ms), act, v.seq});
    v.cv.notify_all();
}

// Raises the line for pending items when nothing else is under way.
void sim_items_raise(sim_psc_var_t &v)
{
    if (!v.busy && !v.ans_ready && !v.items.empty()) sim_sched(v, SIM_ACT_ITEMS, v.cfg.item_delay_ms);
}

void sim_act(sim_psc_var_t &v, sim_act_t act)
{
    switch (act) {
    case SIM_ACT_ANSWER:
        // From here on spi_sim_xfer clocks out ans; until then the panel reads idle bytes, even
        // though the frame is already built.
        v.ans_ready = true;
        sim_gpio_irq_set(DRV_HW_IRQ_PSC, 1);
        break;
    case SIM_ACT_GLITCH:
        // With the line already high there is no stale edge to show, so nothing happens.
        if (!sim_gpio_irq_get(DRV_HW_IRQ_PSC)) sim_gpio_irq_glitch(DRV_HW_IRQ_PSC);
        break;
    case SIM_ACT_ITEMS:
        // Checked again because a request may have begun, or the items may have been read, during
        // the delay.
        if (!v.busy && !v.ans_ready && !v.items.empty()) sim_gpio_irq_set(DRV_HW_IRQ_PSC, 1);
        break;
    case SIM_ACT_ABANDON:
        // Every partial read arms its own abandon event, and only one that finds the link quiet
        // for the full time acts. With 200 ms and reads at 0 and 150 ms, the event due at 200 sees
        // 50 ms of quiet and does nothing; the one due at 350 ends the exchange.
        if (v.ans_ready && v.ans_pos > 0 && v.ans_pos < v.ans.size() &&
            clk::now() - v.last_xfer >= std::chrono::milliseconds(v.cfg.answer_abandon_ms))
            sim_exchange_end(v);
        break;
    }
}

// Back to idle, and the line rises again if items are waiting. stall is left as it is, so a
// truncated answer keeps failing transfers after its exchange is over.
void sim_exchange_end(sim_psc_var_t &v)
{
    v.busy = false;
    v.ans_ready = false;
    v.ans.clear();
    v.ans_pos = 0;
    v.trunc_at = 0;
    sim_items_raise(v);
}

// Builds the answer frame of a complete request and schedules the line.
void sim_request(sim_psc_var_t &v, u8 code, const u8 *data, u32 n)
{
    // The hook and the watches run before the items are collected, so an item they queue without
    // delay while PDU 1 is being served can still travel in this very answer.
    if (sim_psc_req_hook) sim_psc_req_hook(code, data, n);
    for (auto &w : sim_psc_watch)
        if (auto fn = w.load()) fn(code, data, n);
    sim_log(v, "req", code, data, n);
    v.req_cnt[code]++;
    // A fault stays in force for each request of its code until it is set to SIM_PSC_FAULT_NONE or
    // the simulator is reset.
    sim_fault_t f = {SIM_PSC_FAULT_NONE, 0};
    if (auto it = v.faults.find(code); it != v.faults.end()) f = it->second;
    std::vector<u8> payload;
    v.ans_items = 0;
    if (code == SIM_PDU_IND_RD) {
        // Items are copied here, not removed; spi_sim_xfer removes them once the answer has been
        // read. Collection stops at the first that does not fit, which keeps their order. With the
        // limit of 218 and items of 100 data bytes (102 each), two go out as 204 bytes and the
        // third waits.
        for (const auto &it : v.items) {
            if (payload.size() + 2 + it.data.size() > v.cfg.ind_payload_max) break;
            payload.push_back(it.code);
            payload.push_back(static_cast<u8>(it.data.size()));
            payload.insert(payload.end(), it.data.begin(), it.data.end());
            v.ans_items++;
        }
    } else {
        std::vector<u8> model_ans;
        // The model is asked even when the table has an entry, so it sees the request either way.
        // The data comes from the table first, then the model, then default_answer.
        int by_model = sim_psc_model && sim_psc_model(code, data, n, &model_ans);
        auto it = v.answers.find(code);
        const std::vector<u8> &d = it != v.answers.end() ? it->second : by_model ? model_ans : v.cfg.default_answer;
        payload.push_back(f.fault == SIM_PSC_FAULT_BADCODE ? static_cast<u8>(code ^ 0x80) : code);
        payload.push_back(static_cast<u8>(d.size()));
        payload.insert(payload.end(), d.begin(), d.end());
    }
    // The frame's length field is one byte, so a payload cannot exceed 255.
    if (payload.size() > 255) payload.resize(255);
    u8 len = static_cast<u8>(payload.size());
    v.ans.clear();
    v.ans_pos = 0;
    v.trunc_at = 0;
    // Junk, delay and glitch still deliver a correct frame, so they do not count as faulted and
    // the items they carry are used up.
    v.ans_faulted = f.fault != SIM_PSC_FAULT_NONE && f.fault != SIM_PSC_FAULT_JUNK &&
                    f.fault != SIM_PSC_FAULT_DELAY && f.fault != SIM_PSC_FAULT_GLITCH;
    if (f.fault == SIM_PSC_FAULT_SILENT) return;                // busy until the next request
    if (f.fault == SIM_PSC_FAULT_JUNK) v.ans.assign(v.cfg.junk_len, v.cfg.junk_byte);
    v.ans.push_back(v.cfg.start_byte);
    v.ans.push_back(v.cfg.byte1);
    // An answer to PDU 1 has no code of its own in the payload, so the wrong-code fault changes
    // the type byte there instead.
    v.ans.push_back(f.fault == SIM_PSC_FAULT_BADCODE && code == SIM_PDU_IND_RD ? 0x43 : SIM_PSC_TYPE_CFM);
    v.ans.push_back(len);
    // The wrong complement differs in its lowest bit: for a length of 4, 0xFA is sent in place of
    // 0xFB.
    v.ans.push_back(static_cast<u8>(f.fault == SIM_PSC_FAULT_BADLEN ? ~len ^ 0x01 : ~len));
    v.ans.insert(v.ans.end(), payload.begin(), payload.end());
    // The header and half the payload get through. The version answer has 9 payload bytes, so it
    // stops after 5 + 4 = 9 of its 14 bytes.
    if (f.fault == SIM_PSC_FAULT_TRUNCATE) v.trunc_at = SIM_PSC_HDR_LEN + len / 2;
    u32 delay = v.cfg.answer_delay_ms + (f.fault == SIM_PSC_FAULT_DELAY ? f.delay_ms : 0);
    if (f.fault == SIM_PSC_FAULT_GLITCH) {
        // The stale edge comes at the normal answer time, and the answer itself glitch_gap_ms
        // later.
        sim_sched(v, SIM_ACT_GLITCH, delay);
        delay += v.cfg.glitch_gap_ms;
    }
    sim_sched(v, SIM_ACT_ANSWER, delay);
}

// A new request frame begins: whatever was under way is dropped.
void sim_request_begin(sim_psc_var_t &v)
{
    // The new number makes events of the previous exchange stale. Clearing timed may also drop an
    // announcement of items; sim_exchange_end makes up for it.
    v.seq++;
    v.timed.clear();
    v.busy = true;
    v.ans_ready = false;
    v.ans.clear();
    v.ans_pos = 0;
    v.stall = false;
    // The line must be low here, or raising it for the answer would give no new edge.
    sim_gpio_irq_set(DRV_HW_IRQ_PSC, 0);
}

// Takes one byte at a time and keeps its state between calls, so a frame may be spread over
// several transfers. A version request is 02 00 72 02 FD 02 00: start, any byte, 'r', L = 2, its
// complement, code 2, no data. In state 0 everything but the start byte is skipped, such as the
// zeros clocked while reading an answer.
void sim_mosi(sim_psc_var_t &v, u8 b)
{
    switch (v.rx_st) {
    case 0:
        if (b == SIM_PSC_START) {
            sim_request_begin(v);
            v.rx_st = 1;
        }
        return;
    case 1: v.rx_st = 2; return;
    case 2:
        if (b == SIM_PSC_TYPE_REQ) v.rx_st = 3;
        else { v.bad_frame_cnt++; v.rx_st = 0; sim_exchange_end(v); }
        return;
    case 3: v.rx_len = b; v.rx_st = 4; return;
    case 4:
        // L covers at least the code and the data count; the reads of rx_payload[0] and [1] below
        // rely on this.
        if (static_cast<u8>(~b) != v.rx_len || v.rx_len < 2) {
            v.bad_frame_cnt++;
            v.rx_st = 0;
            sim_exchange_end(v);
            return;
        }
        v.rx_payload.clear();
        v.rx_st = 5;
        return;
    case 5:
        v.rx_payload.push_back(b);
        if (v.rx_payload.size() < v.rx_len) return;
        v.rx_st = 0;
        // The inner count must agree with the frame length: L = 5 requires n = 3. A malformed
        // frame gets no answer.
        if (v.rx_payload[1] != v.rx_len - 2) {
            v.bad_frame_cnt++;
            sim_exchange_end(v);
            return;
        }
        sim_request(v, v.rx_payload[0], v.rx_payload.data() + 2, v.rx_payload[1]);
        return;
    }
}

// There is no device to open, and closing does not touch the co-processor: an exchange under way
// and the queued items survive a close and reopen.
int spi_sim_open(void) { return 1; }
void spi_sim_close(void) {}

// Full duplex, byte by byte: the outgoing byte is picked before the incoming one is parsed. With
// no answer delay, a transfer longer than the request already receives the start of the answer in
// its tail. Returns 0 only while a truncated answer stalls the link.
int spi_sim_xfer(const u8 *tx, u8 *rx, u32 len)
{
    auto &v = pv();
    std::lock_guard<std::mutex> g(v.mx);
    // A read that would cross the cut fails as a whole. With the version answer cut at 9, reading
    // the 5 header bytes works, and the following read of 9 would reach 14 and fails.
    if (v.ans_ready && v.trunc_at && v.ans_pos + len > v.trunc_at) {
        v.stall = true;                                 // the rest of the answer never comes
        sim_exchange_end(v);
    }
    if (v.stall) {
        bool data = false;
        // A non-zero byte to send is taken as a new request and ends the stall; a pure read sends
        // zeros and keeps failing.
        for (u32 i = 0; i < len; i++) data |= tx[i] != 0;
        if (!data) return 0;
        v.stall = false;
    }
    for (u32 i = 0; i < len; i++) {
        if (v.ans_ready && v.ans_pos < v.ans.size()) {
            if (v.ans_pos == 0) sim_gpio_irq_set(DRV_HW_IRQ_PSC, 0);      // the read has begun
            rx[i] = v.ans[v.ans_pos++];
        } else {
            rx[i] = v.cfg.idle_byte;
        }
        // A start byte sent in the middle of reading an answer drops that answer, and the rest of
        // the transfer returns idle bytes.
        sim_mosi(v, tx[i]);
    }
    if (v.ans_ready && v.ans_pos >= v.ans.size()) {
        // Only now are the items delivered: they are logged with the time of reading, not of
        // queueing, and leave the queue.
        if (v.ans_items && !v.ans_faulted) {
            for (u32 k = 0; k < v.ans_items; k++) sim_log(v, "item", v.items[k].code, v.items[k].data.data(), v.items[k].data.size());
            v.items.erase(v.items.begin(), v.items.begin() + v.ans_items);
        }
        v.ans_items = 0;
        sim_exchange_end(v);
    }
    v.last_xfer = clk::now();
    // The answer was read in part, so its abandon time starts anew. Without the timer thread it
    // stays until a new request or sim_psc_fault_set ends it.
    if (v.run && v.ans_ready && v.ans_pos > 0 && v.ans_pos < v.ans.size()) {
        v.timed.push_back({v.last_xfer + std::chrono::milliseconds(v.cfg.answer_abandon_ms), SIM_ACT_ABANDON, v.seq});
        v.cv.notify_all();
    }
    return 1;
}

// Runs the earliest due event from timed or later, holding the lock except while waiting. After
// each wait it chooses again from scratch, because events may have been added or cleared
// meanwhile. On a tie the timed action goes before the item.
void sim_thread(void)
{
    auto &v = pv();
    std::unique_lock<std::mutex> g(v.mx);
    while (v.run) {
        // While held, events keep their due times; on release the overdue ones run in time order.
        if ((v.timed.empty() && v.later.empty()) || v.hold) {
            v.cv.wait(g);
            continue;
        }
        auto first = v.timed.begin();
        for (auto it = v.timed.begin(); it != v.timed.end(); ++it)
            if (it->at < first->at) first = it;
        auto item = v.later.begin();
        for (auto it = v.later.begin(); it != v.later.end(); ++it)
            if (it->first < item->first) item = it;
        const bool by_item = item != v.later.end() && (first == v.timed.end() || item->first < first->at);
        const clk::time_point at = by_item ? item->first : first->at;   // the vectors may change while waiting
        if (clk::now() < at) {
            v.cv.wait_until(g, at);
            continue;
        }
        if (by_item) {
            const sim_item_t it = item->second;
            v.later.erase(item);
            // If the queue is full by the time the item is due, the item is dropped.
            if (sim_item_queue(v, it.code, it.data.data(), static_cast<u32>(it.data.size()))) sim_items_raise(v);
            continue;
        }
        // Copied and erased first, since sim_act may itself add to timed and invalidate the
        // iterator.
        sim_timed_t t = *first;
        v.timed.erase(first);
        if (t.act == SIM_ACT_ITEMS || t.seq == v.seq) sim_act(v, t.act);
    }
}
}   // namespace

const drv_spi_ops_t drv_spi_sim_ops = {
    .open = spi_sim_open,
    .close = spi_sim_close,
    .xfer = spi_sim_xfer,
};

void sim_psc_req_hook_set(void (*hook)(u8 code, const u8 *data, u32 n))
{
    sim_psc_req_hook = hook;
}

// The model runs under this same lock, so once this returns no call of the previous one is still
// running.
void sim_psc_model_set(sim_psc_model_fn_t fn)
{
    std::lock_guard<std::mutex> g(pv().mx);
    sim_psc_model = fn;
}

// Takes the first free slot, or finds the function already there; the atomic exchange keeps two
// threads from claiming the same slot. Watches cannot be removed, and sim_psc_reset keeps them.
int sim_psc_req_watch_add(void (*fn)(u8 code, const u8 *data, u32 n))
{
    for (auto &w : sim_psc_watch) {
        decltype(fn) cur = nullptr;
        if (w.compare_exchange_strong(cur, fn) || cur == fn) return 1;
    }
    return 0;
}

// The hook, the model, the watches and the timer thread carry on across a reset. Log times start
// again from zero.
void sim_psc_reset(void)
{
    auto &v = pv();
    std::lock_guard<std::mutex> g(v.mx);
    v.cfg = sim_psc_cfg_t{};
    sim_table_default(v);
    v.faults.clear();
    v.items.clear();
    v.log.clear();
    v.req_cnt.clear();
    v.bad_frame_cnt = 0;
    v.rx_st = 0;
    v.seq++;
    v.timed.clear();
    v.later.clear();
    v.busy = v.ans_ready = v.stall = v.hold = false;
    v.ans.clear();
    v.ans_pos = v.ans_items = v.trunc_at = 0;
    v.t0 = clk::now();
    sim_gpio_irq_set(DRV_HW_IRQ_PSC, 0);
}

sim_psc_cfg_t sim_psc_cfg_get(void)
{
    std::lock_guard<std::mutex> g(pv().mx);
    return pv().cfg;
}

// An answer already built keeps its bytes, and an event already scheduled keeps its due time.
void sim_psc_cfg_set(const sim_psc_cfg_t &cfg)
{
    std::lock_guard<std::mutex> g(pv().mx);
    pv().cfg = cfg;
}

int sim_psc_start(void)
{
    auto &v = pv();
    std::lock_guard<std::mutex> g(v.mx);
    // A table that already holds an entry is left as it is, so answers set before the start are
    // kept.
    if (v.answers.empty()) sim_table_default(v);
    if (v.run) return 1;
    v.run = true;
    v.thread = std::thread(sim_thread);
    return 1;
}

void sim_psc_hold_set(u32 flag)
{
    {
        std::lock_guard<std::mutex> g(pv().mx);
        pv().hold = flag != 0;
    }
    pv().cv.notify_all();
}

// The thread needs the lock to see run go false, so the join must come after it is released.
// Events still waiting are kept and run after the next start unless a reset clears them; new ones
// run at once meanwhile.
void sim_psc_stop(void)
{
    auto &v = pv();
    {
        std::lock_guard<std::mutex> g(v.mx);
        if (!v.run) return;
        v.run = false;
    }
    v.cv.notify_all();
    if (v.thread.joinable()) v.thread.join();
}

namespace {
// Under the lock: the item joins the queue (raised by the caller, or when the exchange ends).
int sim_item_queue(sim_psc_var_t &v, u8 code, const u8 *data, u32 n)
{
    // 253 data bytes plus code and count fill the one-byte frame length. An item larger than
    // ind_payload_max would never fit an answer and would block those behind it, so it is refused
    // here.
    if (n > 253 || n + 2 > v.cfg.ind_payload_max || v.items.size() >= v.cfg.item_queue_max) return 0;
    v.items.push_back({code, std::vector<u8>(data, data + n)});
    return 1;
}
}   // namespace

// Not for use inside a hook, watch or model: they run with the lock held, and taking it again
// would deadlock.
int sim_psc_item_put(u8 code, const u8 *data, u32 n)
{
    auto &v = pv();
    std::lock_guard<std::mutex> g(v.mx);
    if (!sim_item_queue(v, code, data, n)) return 0;
    sim_items_raise(v);
    return 1;
}

int sim_psc_item_put_held(u8 code, const u8 *data, u32 n, u32 delay_ms)
{
    auto &v = pv();
    // No lock is taken here, because the caller already runs under it.
    if (delay_ms == 0 || !v.run) return sim_item_queue(v, code, data, n);     // raised when the exchange ends
    // For a delayed item, 1 means only that its size is acceptable; whether the queue has room is
    // decided when it is due.
    if (n > 253 || n + 2 > v.cfg.ind_payload_max) return 0;
    v.later.push_back({clk::now() + std::chrono::milliseconds(delay_ms), {code, std::vector<u8>(data, data + n)}});
    v.cv.notify_all();
    return 1;
}

u32 sim_psc_item_cnt_get(void)
{
    std::lock_guard<std::mutex> g(pv().mx);
    return static_cast<u32>(pv().items.size());
}

void sim_psc_answer_set(u8 code, const std::vector<u8> &data)
{
    std::lock_guard<std::mutex> g(pv().mx);
    pv().answers[code] = data;
}

// A code without an entry gives default_answer; the model is not asked.
std::vector<u8> sim_psc_answer_get(u8 code)
{
    std::lock_guard<std::mutex> g(pv().mx);
    auto it = pv().answers.find(code);
    return it != pv().answers.end() ? it->second : pv().cfg.default_answer;
}

// Changing any fault also frees a stuck link. An empty timed list tells a request left silent from
// one whose answer is still on its way, which is not disturbed.
void sim_psc_fault_set(u8 code, sim_psc_fault_t fault, u32 delay_ms)
{
    auto &v = pv();
    std::lock_guard<std::mutex> g(v.mx);
    if (fault == SIM_PSC_FAULT_NONE) v.faults.erase(code);
    else v.faults[code] = {fault, delay_ms};
    // An answer the panel stopped reading, or a request left unanswered, is over now; items held
    // back by it go out.
    if ((v.ans_ready && v.ans_pos > 0) || (v.busy && !v.ans_ready && v.timed.empty() && v.rx_st == 0))
        sim_exchange_end(v);
    sim_items_raise(v);
}

std::vector<std::string> sim_psc_log_get(void)
{
    std::lock_guard<std::mutex> g(pv().mx);
    return std::vector<std::string>(pv().log.begin(), pv().log.end());
}

void sim_psc_log_clear(void)
{
    std::lock_guard<std::mutex> g(pv().mx);
    pv().log.clear();
}

// Only well-formed requests are counted; clearing the log does not change the count.
u32 sim_psc_req_cnt_get(u8 code)
{
    std::lock_guard<std::mutex> g(pv().mx);
    auto it = pv().req_cnt.find(code);
    return it != pv().req_cnt.end() ? it->second : 0;
}

u32 sim_psc_bad_frame_cnt_get(void)
{
    std::lock_guard<std::mutex> g(pv().mx);
    return pv().bad_frame_cnt;
}

void sim_psc_cfg_bits_set(u8 msk, bool on)
{
    auto &v = pv();
    std::lock_guard<std::mutex> g(v.mx);
    std::vector<u8> &a = v.answers[SIM_PDU_CFG_HW];
    // The entry may have just been created empty, so it first gets the answer the panel would have
    // seen, and then at least one byte to hold the bits.
    if (a.empty()) a = v.cfg.default_answer;
    if (a.empty()) a.push_back(0);
    // From the default 0x0B, setting 0x04 gives 0x0F and clearing 0x02 gives 0x09.
    a[0] = on ? static_cast<u8>(a[0] | msk) : static_cast<u8>(a[0] & ~msk);
}

const char *sim_psc_req_name(u8 code)
{
    static const struct { u8 code; const char *name; } tbl[] = {
        {SIM_PDU_IND_RD, "items"}, {SIM_PDU_VER, "version"}, {SIM_PDU_NOTICE, "start-notice"},
        {SIM_PDU_PD_ENA, "power-down"}, {SIM_PDU_GSM_SW, "gsm-switch"}, {SIM_PDU_LINE_GSM, "line-gsm"},
        {SIM_PDU_LINE_PSTN, "line-pstn"}, {SIM_PDU_LINE_OFF, "line-off"}, {SIM_PDU_PSTN_ST, "pstn-state"},
        {SIM_PDU_TONE, "tone"}, {SIM_PDU_DIAL, "dial"}, {SIM_PDU_AUDIO, "audio"}, {SIM_PDU_LINE_TEST, "line-test"},
        {SIM_PDU_OUT, "output"}, {SIM_PDU_START_SET, "start-set"}, {SIM_PDU_PSTN_CFG, "pstn-cfg"},
        {SIM_PDU_CFG_HW, "carrier-cfg"}, {SIM_PDU_RF_START, "radio-start"}, {SIM_PDU_RF_LEARN, "radio-learn"},
        {SIM_PDU_RF_ACCEPT, "radio-accept"}, {SIM_PDU_RF_DEL, "radio-del"}, {SIM_PDU_RF_TX, "radio-tx"},
        {SIM_PDU_DOMO, "automation"}, {SIM_PDU_ID, "identity"}, {SIM_PDU_RF_ID, "radio-id"},
        {SIM_PDU_MAINS, "mains"}, {SIM_PDU_BAT, "battery"}, {SIM_PDU_START_SET2, "start-set2"},
        {SIM_PDU_RF_JAM_CFG, "jam-cfg"}, {SIM_PDU_RF_PAIR, "radio-pair"}, {SIM_PDU_CEN, "centre"},
        {SIM_PDU_WIRE_CFG, "wire-cfg"}, {SIM_PDU_WIRE_OUT, "wire-out"}, {SIM_PDU_RF_LOG, "radio-log"},
        {SIM_PDU_RF_METER, "radio-meter"}, {SIM_PDU_RF_METER_RD, "radio-meter-read"},
        {SIM_PDU_DOMO_BIND, "automation-bind"}, {SIM_PDU_DOMO_SCAN, "automation-scan"},
        {SIM_PDU_BUS_NODES, "bus-nodes"}, {SIM_PDU_BUS_LEARN, "bus-learn"}, {SIM_PDU_BUS_ACCEPT, "bus-accept"},
        {SIM_PDU_BUS_DEL, "bus-del"}, {SIM_PDU_BUS_TX, "bus-tx"}, {SIM_PDU_BUS_FW, "bus-fw"},
        {SIM_PDU_BUS_KBD_FW, "bus-kbd-fw"},
    };
    for (const auto &e : tbl)
        if (e.code == code) return e.name;
    return nullptr;
}

namespace {
// codes: every request code received since the reset, "<code> <name> <count>" ("?" for a code
// the co-processor does not know).
std::string ctl_codes(const std::vector<std::string> &a, std::string &out)
{
    if (a.size() != 1) return "usage: codes";
    std::map<u8, u32> cnt;
    {
        // The counters are copied so that the text is built without holding up transfers; the map
        // lists them in ascending code order.
        std::lock_guard<std::mutex> g(pv().mx);
        cnt = pv().req_cnt;
    }
    for (const auto &c : cnt) {
        const char *name = sim_psc_req_name(c.first);
        out += std::to_string(c.first) + " " + (name ? name : "?") + " " + std::to_string(c.second) + "\n";
    }
    return "";
}

// The initialiser registers the command during static initialisation; the value itself has no use.
const int ctl_codes_reg = [] {
    sim_ctl_cmd_add("codes", "codes: the request codes received, by the co-processor's names (? unknown)", ctl_codes);
    return 1;
}();
}   // namespace
