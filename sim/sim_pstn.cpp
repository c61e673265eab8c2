// sim_pstn.cpp: the co-processor's landline (see sim_pstn.h), written from what the panel expects
// of it: its own request codes and item layouts.
#include "sim/sim_pstn.h"
#include <chrono>
#include <cstdlib>
#include <mutex>
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

namespace {
using clk = std::chrono::steady_clock;
// Plays the telephone network for the panel: it watches the requests sent to the co-processor,
// tracks the hook, the dialler and the tone detector, and answers with delayed items. Requests
// come in through pstn_req; the console command ctl_pstn and the sim_pstn_ functions let an
// operator or a test change the line. Both sides share one pstn_sim_var_t guarded by its mutex mx.
// pstn_req takes mx while the co-processor's lock is already held, so code entered from the other
// side releases mx before calling sim_psc_item_put. sim_pstn_reset registers the watcher, so
// requests have no effect here before it has run.
constexpr u8 REQ_LINE = 10, REQ_LINE_OFF = 11, REQ_ST = 13, REQ_DTMF = 14, REQ_DIAL = 16, REQ_PROMPT = 18,
             REQ_TONE = 19, REQ_CFG = 27, REQ_CID = 45;
constexpr u8 ITEM_RING = 12, ITEM_DIALLED = 17, ITEM_TONE = 20, ITEM_INPUTS = 21;
constexpr u8 FUNC_DIAL = 6;
constexpr u8 TONE_NONE = 0, TONE_DIAL = 1, TONE_BUSY = 2, TONE_RELEASE = 3, TONE_RINGBACK = 4;
constexpr u8 INPUT_LINE = 0x20;
constexpr u32 LOG_MAX = 1000;

// All fields are read and written under mx. dialled and far_played belong to one call and are
// cleared when the line is taken; releasing the line clears incoming, detect and dialler instead.
struct pstn_sim_var_t {
    std::mutex mx;
    clk::time_point t0 = clk::now();
    sim_pstn_cfg_t cfg;
    bool line = false;              // a line plugged in
    bool word_sent = false;         // an input word went out since the reset
    bool hook = false;              // off hook (10 {1})
    bool dialler = false;           // 14 {1, 6, 0}
    bool detect = false;            // 19 {1}
    bool prompt = false;            // 18 {1}
    bool dialled = false;           // digits went out since the line was taken
    bool far_played = false;        // the far end's tones of this call went out
    bool incoming = false;          // rings came before the line was taken
    bool dial_tone = true;
    sim_pstn_far_t far = SIM_PSTN_FAR_ANSWER;
    // 1 or 0 becomes the data byte of item 17 as it stands; a negative value suppresses the item,
    // so the panel is left waiting for it.
    int dial_res = 1;               // -1 mute
    u32 country = 0xFFFFFFFFu;
    std::vector<std::string> calls;
    std::vector<std::string> log;
};
pstn_sim_var_t &sv(void)
{
    static pstn_sim_var_t v;
    return v;
}

// The caller holds mx. Times count from the last reset, and entry 1001 pushes out the oldest one,
// so a long run keeps its latest 1000 events.
void log_put(pstn_sim_var_t &v, const std::string &what)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - v.t0).count();
    v.log.push_back(std::to_string(ms) + " " + what);
    if (v.log.size() > LOG_MAX) v.log.erase(v.log.begin());
}

// Codes 0 to 9 are the digits themselves, so the request bytes 1, 2, 14 are recorded as "12*". A
// code without a mapping shows as "?" and still takes its place in the number.
char dtmf_chr(u8 c)
{
    if (c <= 9) return static_cast<char>('0' + c);
    if (c == 14) return '*';
    if (c == 15) return '#';
    return '?';
}

// Under the co-processor's lock: items go out with sim_psc_item_put_held.
void tone_later(u8 tone, u32 ms)
{
    sim_psc_item_put_held(ITEM_TONE, &tone, 1, ms);
}

// Runs when the detector is switched on and picks the tone by the stage of the call. Before
// dialling that is the dial tone, left out for a call that rang in; after dialling it is the far
// end's script. With the line on hook or unplugged nothing is sent.
void tone_on(pstn_sim_var_t &v)
{
    if (!v.hook || !v.line) return;
    if (!v.dialled) {
        if (!v.incoming && v.dial_tone) tone_later(TONE_DIAL, v.cfg.tone_ms);
        return;
    }
    // The panel may switch the detector off and on during a call. The flag keeps the far end's
    // script to one run for each time the line is taken.
    if (v.far_played) return;
    v.far_played = true;
    switch (v.far) {
    case SIM_PSTN_FAR_ANSWER:
        // Both items are scheduled at once, with delays counted from now. With the default 200 and
        // 600 ms, ring-back comes after 200 ms and the answer after 800 ms.
        tone_later(TONE_RINGBACK, v.cfg.tone_ms);
        tone_later(TONE_NONE, v.cfg.tone_ms + v.cfg.ringback_ms);
        break;
    case SIM_PSTN_FAR_NOANSWER: tone_later(TONE_RINGBACK, v.cfg.tone_ms); break;
    case SIM_PSTN_FAR_BUSY: tone_later(TONE_BUSY, v.cfg.tone_ms); break;
    case SIM_PSTN_FAR_RELEASE: tone_later(TONE_RELEASE, v.cfg.tone_ms); break;
    case SIM_PSTN_FAR_SILENCE: break;
    }
}

void pstn_req(u8 code, const u8 *d, u32 n)
{
    auto &v = sv();
    std::lock_guard<std::mutex> g(v.mx);
    // A request without data reads as 0 here; the length checks in the cases decide whether that
    // value is used.
    const u8 b0 = n ? d[0] : 0;
    switch (code) {
    case REQ_LINE:
        if (n != 1) break;
        v.hook = b0 != 0;
        if (v.hook) {
            v.dialled = v.far_played = false;
            // An outgoing call gets its empty entry when the line is taken, so a call that dials
            // nothing still shows, as "-" in the console list.
            if (!v.incoming) v.calls.push_back("");
        } else {
            v.incoming = false;
            v.detect = v.dialler = false;
        }
        log_put(v, v.hook ? "take" : "release");
        break;
    case REQ_LINE_OFF: log_put(v, "line-off " + sim_hex_str(d, n)); break;
    case REQ_ST: log_put(v, std::string("status ") + (v.line ? "1" : "0")); break;
    case REQ_DTMF:
        if (n == 3 && d[1] == FUNC_DIAL) {
            v.dialler = b0 != 0;
            log_put(v, std::string("dialler ") + (b0 ? "on" : "off"));
        }
        break;
    case REQ_DIAL: {
        std::string digits;
        for (u32 i = 0; i < n; i++) digits += dtmf_chr(d[i]);
        // Digits count only with the line taken, the dialler switched on and at least one digit. A
        // refused request is logged, but it gets no item 17 and leaves the call's state alone.
        const bool ok = v.hook && v.dialler && n > 0;
        log_put(v, "dial " + digits + (ok ? "" : " refused"));
        if (!ok) break;
        // The list can be empty in the middle of a call, after "calls clear" for example, and
        // back() needs an element.
        if (v.calls.empty()) v.calls.push_back("");
        // Each further dial request of a call is set apart by a space: "0" followed by "123" is
        // recorded as "0 123".
        if (!v.calls.back().empty()) v.calls.back() += ' ';
        v.calls.back() += digits;
        v.dialled = true;
        v.incoming = false;
        if (v.dial_res >= 0) {
            const u8 r = static_cast<u8>(v.dial_res);
            sim_psc_item_put_held(ITEM_DIALLED, &r, 1, v.cfg.dial_ms);
        }
        break;
    }
    case REQ_PROMPT:
        if (n >= 1) v.prompt = b0 != 0;
        break;
    case REQ_TONE:
        if (n != 1) break;
        v.detect = b0 != 0;
        log_put(v, std::string("detect ") + (v.detect ? "on" : "off"));
        if (v.detect) tone_on(v);
        break;
    case REQ_CFG:
        // The country code is the last of exactly four bytes. Another length leaves the stored
        // code alone, though the request is still logged.
        if (n == 4) v.country = d[3];
        log_put(v, "country " + sim_hex_str(d, n));
        break;
    case REQ_CID:                   // a Contact ID message onto the line (sim_cid checks it)
        // Bytes 1 to 4 hold the message's number, high byte first, so 0, 0, 1, 2 is logged as "cid
        // 258". Fewer than five bytes give "cid ?".
        log_put(v, "cid " + (n >= 5 ? std::to_string(static_cast<u32>(d[1]) << 24 | d[2] << 16 | d[3] << 8 | d[4]) : "?"));
        break;
    default: break;
    }
}

// The input word with the line bit; the word before the change first when none went out yet (a
// panel takes its first word as the reference and reports only changes after it).
void inputs_send(bool line)
{
    u8 other;
    bool first;
    {
        std::lock_guard<std::mutex> g(sv().mx);
        // The line's bit is masked out of the configured value, so inputs_other cannot contradict
        // the real state of the line.
        other = sv().cfg.inputs_other & static_cast<u8>(~INPUT_LINE);
        first = !sv().word_sent;
        // Set in the same locked section that reads it, so two callers at once cannot both send
        // the reference word.
        sv().word_sent = true;
    }
    if (first) {
        // The reference word carries the opposite line state, which makes the real word after it a
        // change. Plugging in first with inputs_other 0 sends {1, 0, 0x00} and then {1, 0, 0x20}.
        const u8 w[3] = {1, 0, static_cast<u8>(other | (line ? 0 : INPUT_LINE))};
        sim_psc_item_put(ITEM_INPUTS, w, 3);
    }
    const u8 w[3] = {1, 0, static_cast<u8>(other | (line ? INPUT_LINE : 0))};
    sim_psc_item_put(ITEM_INPUTS, w, 3);
}

int tone_put(u8 tone)
{
    {
        std::lock_guard<std::mutex> g(sv().mx);
        log_put(sv(), "tone " + std::to_string(tone));
    }
    return sim_psc_item_put(ITEM_TONE, &tone, 1);
}

// Returns "" on success and otherwise the text of the error; what a command prints goes to out.
// a[1] is the subcommand.
std::string ctl_pstn(const std::vector<std::string> &a, std::string &out)
{
    const char *use = "usage: pstn line on|off | dialtone on|off | far answer|noanswer|busy|release|silence | "
                      "dialres ok|fail|mute | ring <n> | hangup | tone <v> | calls [clear] | state | log [clear]";
    if (a.size() < 2) return use;
    auto &v = sv();
    const std::string &c = a[1];
    const bool onoff = a.size() == 3 && (a[2] == "on" || a[2] == "off");
    if (c == "line" && onoff) {
        sim_pstn_line_set(a[2] == "on");
        return "";
    }
    if (c == "dialtone" && onoff) {
        sim_pstn_dial_tone_set(a[2] == "on");
        return "";
    }
    if (c == "far" && a.size() == 3) {
        // The order has to match sim_pstn_far_t, because the index is cast straight to the enum.
        static const char *const names[] = {"answer", "noanswer", "busy", "release", "silence"};
        for (u32 i = 0; i < 5; i++)
            if (a[2] == names[i]) {
                sim_pstn_far_set(static_cast<sim_pstn_far_t>(i));
                return "";
            }
        return use;
    }
    if (c == "dialres" && a.size() == 3 && (a[2] == "ok" || a[2] == "fail" || a[2] == "mute")) {
        std::lock_guard<std::mutex> g(v.mx);
        v.dial_res = a[2] == "ok" ? 1 : a[2] == "fail" ? 0 : -1;
        return "";
    }
    if (c == "ring" && a.size() == 3) {
        const int n = atoi(a[2].c_str());
        if (n < 1 || n > 50) return "ring count 1..50";
        u8 b0;
        {
            std::lock_guard<std::mutex> g(v.mx);
            if (v.hook) return "the line is taken";
            // Set before the first ring goes out, so a panel that takes the line at once gets no
            // dial tone and opens no outgoing entry.
            v.incoming = true;
            b0 = v.cfg.ring_byte0;
            log_put(v, "ring " + a[2]);
        }
        // mx is free here. The second byte counts up, so "ring 3" sends counts 1, 2 and 3 one
        // after another without a delay; if one is refused, the earlier ones have already gone
        // out.
        for (int k = 1; k <= n; k++) {
            const u8 it[2] = {b0, static_cast<u8>(k)};
            if (!sim_psc_item_put(ITEM_RING, it, 2)) return "item refused";
        }
        return "";
    }
    if (c == "hangup" && a.size() == 2) {
        {
            std::lock_guard<std::mutex> g(v.mx);
            if (!v.hook) return "no call";
        }
        return tone_put(TONE_RELEASE) ? "" : "item refused";
    }
    if (c == "tone" && a.size() == 3) {
        const int t = atoi(a[2].c_str());
        // atoi turns plain words into 0, so the first character must be a digit; this also rejects
        // negative numbers.
        if (a[2].empty() || a[2][0] < '0' || a[2][0] > '9' || t > 255) return use;
        return tone_put(static_cast<u8>(t)) ? "" : "item refused";
    }
    if (c == "calls" && a.size() <= 3) {
        if (a.size() == 3) {
            if (a[2] != "clear") return use;
            std::lock_guard<std::mutex> g(v.mx);
            v.calls.clear();
            return "";
        }
        // sim_pstn_calls locks mx itself and the mutex is not recursive, so this branch must not
        // hold it.
        for (const auto &l : sim_pstn_calls()) out += (l.empty() ? "-" : l) + "\n";
        return "";
    }
    if (c == "state" && a.size() == 2) {
        std::lock_guard<std::mutex> g(v.mx);
        out += std::string("hook ") + (v.hook ? "off" : "on") + " line " + (v.line ? "on" : "off") + " country " +
               (v.country == 0xFFFFFFFFu ? std::string("-") : std::to_string(v.country)) + " detect " +
               (v.detect ? "on" : "off") + " dialler " + (v.dialler ? "on" : "off") + " prompt " +
               (v.prompt ? "on" : "off") + "\n";
        return "";
    }
    if (c == "log" && a.size() <= 3) {
        if (a.size() == 3) {
            if (a[2] != "clear") return use;
            std::lock_guard<std::mutex> g(v.mx);
            v.log.clear();
            return "";
        }
        for (const auto &l : sim_pstn_log()) out += l + "\n";
        return "";
    }
    return use;
}

// The initialiser runs during static initialisation and registers the command as a side effect;
// the value 1 has no meaning.
const int ctl_pstn_reg = [] {
    sim_ctl_cmd_add("pstn", "pstn line|dialtone|far|dialres|ring|hangup|tone|calls|state|log: the landline", ctl_pstn);
    return 1;
}();
}   // namespace

void sim_pstn_reset(void)
{
    sim_psc_req_watch_add(pstn_req);
    {
        auto &v = sv();
        std::lock_guard<std::mutex> g(v.mx);
        // The configuration outlives a reset: timings set by a test stay, while the call state,
        // the script and the log start afresh.
        const sim_pstn_cfg_t cfg = v.cfg;
        v.t0 = clk::now();
        v.line = v.word_sent = v.hook = v.dialler = v.detect = v.prompt = false;
        v.dialled = v.far_played = v.incoming = false;
        v.dial_tone = true;
        v.far = SIM_PSTN_FAR_ANSWER;
        v.dial_res = 1;
        v.country = 0xFFFFFFFFu;
        v.calls.clear();
        v.log.clear();
        v.cfg = cfg;
    }
    sim_psc_answer_set(REQ_ST, {0});
}

sim_pstn_cfg_t sim_pstn_cfg_get(void)
{
    std::lock_guard<std::mutex> g(sv().mx);
    return sv().cfg;
}

void sim_pstn_cfg_set(const sim_pstn_cfg_t &cfg)
{
    std::lock_guard<std::mutex> g(sv().mx);
    sv().cfg = cfg;
}

void sim_pstn_line_set(u32 on)
{
    {
        std::lock_guard<std::mutex> g(sv().mx);
        sv().line = on != 0;
        log_put(sv(), std::string("line ") + (on ? "on" : "off"));
    }
    // The status answer is changed before the input word goes out, so a panel that reacts to the
    // word by asking for the status gets the new state.
    sim_psc_answer_set(REQ_ST, {static_cast<u8>(on ? 1 : 0)});
    inputs_send(on != 0);
}

void sim_pstn_dial_tone_set(u32 on)
{
    std::lock_guard<std::mutex> g(sv().mx);
    sv().dial_tone = on != 0;
}

// Read when the detector is switched on after dialling. Once the tones of a call are scheduled, a
// new value counts for the next call.
void sim_pstn_far_set(sim_pstn_far_t far)
{
    std::lock_guard<std::mutex> g(sv().mx);
    sv().far = far;
}

std::vector<std::string> sim_pstn_calls(void)
{
    std::lock_guard<std::mutex> g(sv().mx);
    return sv().calls;
}

std::vector<std::string> sim_pstn_log(void)
{
    std::lock_guard<std::mutex> g(sv().mx);
    return sv().log;
}

u32 sim_pstn_off_hook_get(void)
{
    std::lock_guard<std::mutex> g(sv().mx);
    return sv().hook ? 1 : 0;
}

u32 sim_pstn_country_get(void)
{
    std::lock_guard<std::mutex> g(sv().mx);
    return sv().country;
}
