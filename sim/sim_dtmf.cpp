// sim_dtmf.cpp: the co-processor's DTMF detector and prompt path (see sim_dtmf.h).
#include "sim/sim_dtmf.h"
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

namespace {
using clk = std::chrono::steady_clock;
constexpr u32 SIM_DTMF_LOG_MAX = 1000;

// State shared by the co-processor's request watcher, the control command and the thread that
// presses keys; it is read and changed under mx.
struct dtmf_var_t {
    std::mutex mx;
    std::condition_variable cv;         // detection switched, or the board stopping
    bool stopping = false;
    // The pace of a person at the keys: the panel takes a key, switches detection off for its beep
    // and on again for the next one; each key after the first waits (at most this long) for
    // detection to come on again since the key before it.
    u32 key_wait_ms = 10000;
    clk::time_point t0 = clk::now();
    bool detect[SIM_DTMF_LINES] = {};
    // Counts switch-on requests, also those that find detection already on.
    u32 on_cnt[SIM_DTMF_LINES] = {};
    std::vector<std::string> log;
};
// Built on first use, so it is ready even when called during another file's static initialisation.
dtmf_var_t &dv(void)
{
    static dtmf_var_t v;
    return v;
}

// The caller must hold v.mx. Times are milliseconds since t0, which sim_dtmf_reset restarts;
// beyond SIM_DTMF_LOG_MAX lines the oldest is dropped.
void log_put(dtmf_var_t &v, const std::string &line)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - v.t0).count();
    v.log.push_back(std::to_string(ms) + " " + line);
    if (v.log.size() > SIM_DTMF_LOG_MAX) v.log.erase(v.log.begin());
}

int key_code(char k)
{
    if (k >= '0' && k <= '9') return k - '0';
    if (k == '*') return SIM_DTMF_STAR;
    if (k == '#') return SIM_DTMF_HASH;
    return -1;
}

// Under the co-processor's lock: takes only this model's own.
void dtmf_req(u8 code, const u8 *d, u32 n)
{
    auto &v = dv();
    if (code == SIM_PDU_TONE && n >= 3 && d[1] == SIM_DTMF_FUNC_DETECT) {
        std::lock_guard<std::mutex> g(v.mx);
        if (d[2] >= SIM_DTMF_LINES) {
            log_put(v, "detect bad line " + std::to_string(d[2]));
            return;
        }
        v.detect[d[2]] = d[0] != 0;
        if (d[0]) v.on_cnt[d[2]]++;
        log_put(v, std::string("detect ") + (d[0] ? "on " : "off ") + std::to_string(d[2]));
        v.cv.notify_all();
    } else if (code == SIM_PDU_AUDIO) {
        std::lock_guard<std::mutex> g(v.mx);
        log_put(v, "prompt " + sim_hex_str(d, n));
    }
}

int num(const std::string &s, u32 *out)
{
    if (s.size() != 1 || s[0] < '0' || s[0] > '9') return 0;
    *out = static_cast<u32>(s[0] - '0');
    return 1;
}

std::string ctl_dtmf(const std::vector<std::string> &a, std::string &out)
{
    const char *use = "usage: dtmf <line 0|1> <keys 0-9*#> | state | log [clear]";
    u32 line = 0;
    if (a.size() == 2 && a[1] == "state") {
        for (u32 l = 0; l < SIM_DTMF_LINES; l++)
            out += "line " + std::to_string(l) + (sim_dtmf_detect_get(l) ? " on " : " off ") +
                   std::to_string(sim_dtmf_on_cnt_get(l)) + "\n";
        return "";
    }
    if (a.size() >= 2 && a[1] == "log") {
        if (a.size() == 3 && a[2] == "clear") {
            std::lock_guard<std::mutex> g(dv().mx);
            dv().log.clear();
            return "";
        }
        if (a.size() != 2) return use;
        for (const auto &l : sim_dtmf_log_get()) out += l + "\n";
        return "";
    }
    if (a.size() != 3 || !num(a[1], &line)) return use;
    const int heard = sim_dtmf_press(line, a[2]);
    // Negative means a bad line or key; 0 is a valid answer, with every key lost.
    if (heard < 0) return use;
    out += "heard " + std::to_string(heard) + "\n";
    return "";
}

// Registers the watcher and the command during static initialisation.
const int ctl_dtmf_reg = [] {
    sim_psc_req_watch_add(dtmf_req);
    sim_ctl_cmd_add("dtmf", "dtmf <line> <keys> | state | log [clear]: keys pressed in a call, the detector and the prompt path",
                    ctl_dtmf);
    return 1;
}();
}   // namespace

// Starts the model afresh, with detection off, counts and log empty and time from zero. Clearing
// stopping matters after sim_dtmf_stop, as otherwise later keys would no longer wait for
// detection.
void sim_dtmf_reset(void)
{
    sim_psc_req_watch_add(dtmf_req);
    auto &v = dv();
    std::lock_guard<std::mutex> g(v.mx);
    v.t0 = clk::now();
    for (u32 l = 0; l < SIM_DTMF_LINES; l++) {
        v.detect[l] = false;
        v.on_cnt[l] = 0;
    }
    v.log.clear();
    v.stopping = false;
}

// Wakes a sim_dtmf_press that is waiting. The press is not cancelled: its remaining keys go out
// without a pause.
void sim_dtmf_stop(void)
{
    auto &v = dv();
    std::lock_guard<std::mutex> g(v.mx);
    v.stopping = true;
    v.cv.notify_all();
}

// Checks all keys before sending any, so a bad one sends nothing. Returns how many were heard, or
// -1. It blocks the caller for up to key_wait_ms before each key but the first: four keys can take
// 30 seconds.
int sim_dtmf_press(u32 line, const std::string &keys)
{
    if (line >= SIM_DTMF_LINES || keys.empty()) return -1;
    for (char k : keys)
        if (key_code(k) < 0) return -1;
    auto &v = dv();
    int heard = 0;
    u32 on_before = 0;                  // detection's switch-ons when the key before went out
    for (size_t i = 0; i < keys.size(); i++) {
        const char k = keys[i];
        bool on;
        {
            std::unique_lock<std::mutex> g(v.mx);
            // Detection merely being on is not enough. If the count was 1 at the last key, it must
            // have moved on, say to 2, which shows that the panel has switched on again since.
            // After a timeout the key still goes out and is heard if detection is on.
            if (i)
                v.cv.wait_for(g, std::chrono::milliseconds(v.key_wait_ms),
                              [&] { return v.stopping || (v.detect[line] && v.on_cnt[line] != on_before); });
            on = v.detect[line];
            on_before = v.on_cnt[line];
            log_put(v, "key " + std::to_string(line) + " " + k + (on ? " heard" : " lost"));
        }
        const u8 code = static_cast<u8>(key_code(k));
        // dtmf_req takes mx while the co-processor's lock is held; calling into the co-processor
        // with mx held could take the two in the opposite order and deadlock.
        if (on && sim_psc_item_put(SIM_ITEM_DTMF, &code, 1)) heard++;      // outside this model's lock
    }
    return heard;
}

u32 sim_dtmf_detect_get(u32 line)
{
    std::lock_guard<std::mutex> g(dv().mx);
    return line < SIM_DTMF_LINES && dv().detect[line] ? 1 : 0;
}

u32 sim_dtmf_on_cnt_get(u32 line)
{
    std::lock_guard<std::mutex> g(dv().mx);
    return line < SIM_DTMF_LINES ? dv().on_cnt[line] : 0;
}

// Returns a copy made under the lock, so the caller can walk through it while new lines are
// logged.
std::vector<std::string> sim_dtmf_log_get(void)
{
    std::lock_guard<std::mutex> g(dv().mx);
    return dv().log;
}
