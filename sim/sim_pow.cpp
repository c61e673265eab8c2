// sim_pow.cpp: the simulated power supply and battery: the co-processor's answers to PDU 39 and
// 40 follow them, and each change is sent as its item (39 mains, 40 battery).
//   mains on|off              the supply; item 39 {1} or {2}
//   battery <state 0..3> [%]  the battery; item 40 {state, percent} (percent defaults by state)
// and the board's suspend to RAM with its wake-up:
//   suspend                   "awake" or "asleep", the suspends so far, the last wake-up's reason
//   suspend warp on|off       on (default): a suspend with a wake-up alarm ends at once, the clock
//                             moved on to the alarm; off: it lasts until the clock reaches it
//   wake touch|line [sec]     the touch screen's wake-up or the co-processor's line; it ends a
//                             suspend, sec > 0 being the time slept. The touch wakes the board only:
//                             reporting the touch itself is the panel's touch reader's work
// The co-processor's power-down handshake (PDU 4) is answered from the table: {accepted, mains,
// battery state, charge}, kept in step with the supply and the battery.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include "runtime/drivers/drv_hw.h"
#include "runtime/sys.h"
#include "sim/sim_ctl.h"
#include "sim/sim_gpio.h"
#include "sim/sim_platform.h"
#include "sim/sim_pow.h"
#include "sim/sim_psc.h"

namespace {
struct sim_pow_var_t {
    std::mutex mx;
    std::condition_variable cv;
    bool asleep = false;
    bool warp = true;
    u32 cnt = 0;                        // suspends so far
    std::string wake_req;               // "" none, "touch", "line"
    u32 wake_sec = 0;
    std::string last_reason = "none";
    bool board_on = false;              // the simulated board runs (sim_pow_board_set)
};
sim_pow_var_t &sv(void)
{
    static sim_pow_var_t v;
    return v;
}

// The handshake's answer follows the supply and the battery.
void pd_answer_upd(void)
{
    std::vector<u8> mains = sim_psc_answer_get(SIM_PDU_MAINS), bat = sim_psc_answer_get(SIM_PDU_BAT);
    std::vector<u8> pd = sim_psc_answer_get(SIM_PDU_PD_ENA);
    if (pd.size() < 4) pd.resize(4, 0);
    pd[1] = mains.empty() ? 1 : mains[0];
    pd[2] = bat.size() > 0 ? bat[0] : 3;
    pd[3] = bat.size() > 1 ? bat[1] : 100;
    sim_psc_answer_set(SIM_PDU_PD_ENA, pd);
}

// The process is ending: a simulated suspend must not outlive it (a sleeping board gets no stop).
bool proc_stop(void) { return sys_flg_get(sys.exit_flg) || sys_flg_get(sys.stay_alive_flg); }
std::string ctl_mains(const std::vector<std::string> &a, std::string & /*out*/)
{
    if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return "usage: mains on|off";
    const u8 v = a[1] == "on" ? 1 : 2;
    sim_psc_answer_set(SIM_PDU_MAINS, {v});
    pd_answer_upd();
    return sim_psc_item_put(SIM_ITEM_MAINS, &v, 1) ? "" : "item queue full";
}

std::string ctl_battery(const std::vector<std::string> &a, std::string & /*out*/)
{
    static const u8 perc_def[4] = {0, 15, 60, 100};
    if (a.size() < 2 || a.size() > 3 || a[1].size() != 1 || a[1][0] < '0' || a[1][0] > '3')
        return "usage: battery <state 0..3> [percent]";
    const u8 st = (u8)(a[1][0] - '0');
    u8 perc = perc_def[st];
    if (a.size() == 3) {
        char *end = nullptr;
        unsigned long p = strtoul(a[2].c_str(), &end, 10);
        if (a[2].empty() || *end || p > 100) return "percent 0..100";
        perc = (u8)p;
    }
    const u8 d[2] = {st, perc};
    sim_psc_answer_set(SIM_PDU_BAT, {st, perc});
    pd_answer_upd();
    return sim_psc_item_put(SIM_ITEM_BAT, d, 2) ? "" : "item queue full";
}

std::string ctl_suspend(const std::vector<std::string> &a, std::string &out)
{
    if (a.size() == 3 && a[1] == "warp" && (a[2] == "on" || a[2] == "off")) {
        std::lock_guard<std::mutex> g(sv().mx);
        sv().warp = a[2] == "on";
        return "";
    }
    if (a.size() != 1) return "usage: suspend [warp on|off]";
    out += sim_pow_suspend_state() + "\n";
    return "";
}

std::string ctl_wake(const std::vector<std::string> &a, std::string & /*out*/)
{
    if (a.size() < 2 || a.size() > 3 || (a[1] != "touch" && a[1] != "line")) return "usage: wake touch|line [sec]";
    u32 sec = 0;
    if (a.size() == 3) {
        char *end = nullptr;
        unsigned long v = strtoul(a[2].c_str(), &end, 10);
        if (a[2].empty() || *end || v > 86400 * 365) return "seconds";
        sec = (u32)v;
    }
    sim_pow_wake(a[1].c_str(), sec);
    return "";
}

const int ctl_pow_reg = [] {
    sim_ctl_cmd_add("suspend", "suspend [warp on|off]: the board's suspend to RAM", ctl_suspend);
    sim_ctl_cmd_add("wake", "wake touch|line [sec]: a wake-up (sec: the time slept)", ctl_wake);
    sim_ctl_cmd_add("mains", "mains on|off: the mains supply (item 39)", ctl_mains);
    sim_ctl_cmd_add("battery", "battery <state 0..3> [percent]: the battery (item 40)", ctl_battery);
    return 1;
}();
}   // namespace

int sim_pow_suspend(void)
{
    auto &v = sv();
    std::unique_lock<std::mutex> g(v.mx);
    v.cnt++;
    v.asleep = true;
    v.wake_req.clear();
    const u32 alarm = sim_rtc_alarm_get();
    const bool has_alarm = alarm > sim_rtc_get();
    std::string reason;
    sim_mono_suspend_set(1);
    if (has_alarm && v.warp) {
        sim_rtc_set(alarm);
        reason = "alarm";
    } else if (!has_alarm && !v.board_on) {
        reason = "none";                    // no board around to wake it (a driver test): resumes at once
    }
    while (reason.empty()) {
        if (!v.wake_req.empty()) {
            if (v.wake_sec) sim_rtc_set(sim_rtc_get() + v.wake_sec);
            reason = v.wake_req;
        } else if (has_alarm && sim_rtc_get() >= alarm) {
            reason = "alarm";
        } else if (sim_gpio_irq_get(DRV_HW_IRQ_PSC)) {
            reason = "line";
        } else if (proc_stop()) {
            reason = "exit";
        } else {
            v.cv.wait_for(g, std::chrono::milliseconds(50));
        }
    }
    sim_mono_suspend_set(0);
    v.last_reason = reason;
    v.asleep = false;
    v.wake_req.clear();
    v.cv.notify_all();
    return 1;
}

void sim_pow_wake(const char *reason, u32 sec)
{
    auto &v = sv();
    std::lock_guard<std::mutex> g(v.mx);
    if (!v.asleep) return;
    v.wake_req = reason;
    v.wake_sec = sec;
    v.cv.notify_all();
}

std::string sim_pow_suspend_state(void)
{
    auto &v = sv();
    std::lock_guard<std::mutex> g(v.mx);
    return std::string(v.asleep ? "asleep" : "awake") + " suspends " + std::to_string(v.cnt) + " wake " + v.last_reason;
}

void sim_pow_board_set(u32 on)
{
    auto &v = sv();
    std::lock_guard<std::mutex> g(v.mx);
    v.board_on = on != 0;
    v.cv.notify_all();
}
