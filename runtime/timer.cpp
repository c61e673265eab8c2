// timer.cpp: the 32 software timers, stepped by the main loop at each tic in which one falls due, and the tic counters.
#include "runtime/timer.h"
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

u32 drv_tic_get(void)
{
    struct timespec ts;
    plat_get()->mono_get(&ts);
    u32 t = (u32)((u64)ts.tv_sec * 10 + (u64)ts.tv_nsec / 100000000);
    __atomic_store_n(&drv.tic_last, t, __ATOMIC_RELAXED);     // every thread reads the tic
    return t;
}

u32 drv_mono_ms_get(void)
{
    struct timespec ts;
    plat_get()->mono_get(&ts);
    return (u32)((u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000);
}

int drv_tic_install(u32 flag)
{
    if (flag) __atomic_store_n(&drv.tic_last, 0u, __ATOMIC_RELAXED);
    return 1;
}

void drv_hw_timing_clear(void)
{
    sys_guard g(SYS_MUTEX_TIMER);
    memset(drv.timer, 0, sizeof(drv.timer));
}

int drv_hw_timing_install(u32 /*flag*/, u32 timer_idx, u32 dest_mod, u32 from_mod, u32 param)
{
    if (timer_idx >= DRV_HW_TIMER_NUM) return 0;
    sys_guard g(SYS_MUTEX_TIMER);
    drv_hw_timer_t &t = drv.timer[timer_idx];
    t = {};
    t.dest_mod = dest_mod;
    t.from_mod = from_mod;
    t.param = param;
    return 1;
}

namespace {
inline constexpr u32 TIMING_STEP_MS = 100;     // one tic

// Written when a timer starts: the main loop's pause ends and is measured again.
std::atomic<int> timing_wake_efd{-1};
int timing_wake_fd(void) { return sys_eventfd_once(&timing_wake_efd); }
void timing_wake(void)
{
    const int fd = timing_wake_fd();    // made here too: a start before the first pause counts
    if (fd < 0) return;
    const u64 one = 1;
    ssize_t r = write(fd, &one, sizeof(one));
    (void)r;
}
}   // namespace

int drv_hw_timing_start(u32 timer_idx, u32 ms, u32 repeat)
{
    if (timer_idx >= DRV_HW_TIMER_NUM) return 0;
    if (ms > 499999) {
        my_printf("[TIM ] drv_hw_timing_start: ms param invalid failure\n");
        return 0;
    }
    sys_guard g(SYS_MUTEX_TIMER);
    drv_hw_timer_t &t = drv.timer[timer_idx];
    if (ms == 0) {
        t.active = 0;
        return 1;
    }
    t.period = ms / 100;
    t.repeat = repeat;
    t.start = drv_tic_get();
    t.active = 1;
    __atomic_store_n(&t.lag, 0u, __ATOMIC_RELAXED);
    timing_wake();
    return 1;
}

// Set while a suspend holds the timers: the main loop's step passes by without waiting on their
// mutex, so it keeps seeing the exit flags.
static u32 timing_paused_flg;

int drv_hw_timing_proc(void)
{
    if (__atomic_load_n(&timing_paused_flg, __ATOMIC_ACQUIRE)) return 1;
    sys_guard g(SYS_MUTEX_TIMER);
    u32 now = drv_tic_get();
    for (u32 i = 0; i < DRV_HW_TIMER_NUM; i++) {
        drv_hw_timer_t &t = drv.timer[i];
        if (!t.active || now - t.start < t.period) continue;
        if (!t.repeat) t.active = 0;
        // One tick however many periods passed: the ones beyond the first are counted for the owner,
        // and the next period keeps its phase (the part of a period already gone is not lost).
        const u32 periods = t.period ? (now - t.start) / t.period : 1;
        if (t.repeat && periods >= 2) {
            __atomic_add_fetch(&t.lag, periods - 1, __ATOMIC_RELAXED);
            t.start += periods * t.period;
        } else {
            t.start = now;
        }
        mod_timer_par_t par = {i, t.param};
        // a tick dropped because the last one still waits in the queue is counted as well
        if (mod_send_from(t.dest_mod, t.from_mod, MOD_EVE_SYSTEM_TIMER, &par) <= 0 && t.repeat)
            __atomic_add_fetch(&t.lag, 1u, __ATOMIC_RELAXED);
    }
    return 1;
}

u32 drv_hw_timing_next_ms(u32 max_ms)
{
    u32 wait = max_ms;
    if (__atomic_load_n(&timing_paused_flg, __ATOMIC_ACQUIRE)) {
        if (wait > TIMING_STEP_MS) wait = TIMING_STEP_MS;
    } else {
        sys_guard g(SYS_MUTEX_TIMER);
        struct timespec ts;
        plat_get()->mono_get(&ts);
        const u64 ms = static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000;
        const u32 now = static_cast<u32>(ms / TIMING_STEP_MS);      // the tic drv_tic_get gives
        const u32 into = static_cast<u32>(ms % TIMING_STEP_MS);     // of the tic already gone
        for (const drv_hw_timer_t &t : drv.timer) {
            if (!t.active) continue;
            u32 left;
            if (t.period == 0) left = TIMING_STEP_MS;               // fires at every step
            else if (now - t.start >= t.period) left = 0;
            else left = (t.period - (now - t.start)) * TIMING_STEP_MS - into + 1;   // into its due tic
            if (left < wait) wait = left;
        }
    }
    return wait;
}

void drv_hw_timing_wait(u32 max_ms)
{
    const int wake_fd = timing_wake_fd();
    const u32 t0 = drv_mono_ms_get();
    for (;;) {
        const u32 gone = drv_mono_ms_get() - t0;
        const u32 wait = drv_hw_timing_next_ms(gone < max_ms ? max_ms - gone : 0);
        if (wait == 0) return;
        struct pollfd p[2] = {{sys_exit_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (p[0].fd < 0 && p[1].fd < 0) {
            usleep(wait * 1000);
            return;
        }
        int r;
        do r = poll(p, 2, static_cast<int>(wait));
        while (r < 0 && errno == EINTR);
        if (r <= 0 || (p[0].revents & POLLIN)) return;      // due, or the exit
        // a timer was started: the pause is measured again (one that fires at every step still
        // waits its step, as a start between two steps did)
        u64 v;
        ssize_t n = read(wake_fd, &v, sizeof(v));
        (void)n;
    }
}

int drv_hw_timing_restart(u32 flag)
{
    if (!flag) {
        __atomic_store_n(&timing_paused_flg, 1u, __ATOMIC_RELEASE);
        sys_lock(SYS_MUTEX_TIMER);              // held until the restart with 1
        return 0;
    }
    u32 now = drv_tic_get();
    for (auto &t : drv.timer) t.start = now;
    sys_unlock(SYS_MUTEX_TIMER);
    __atomic_store_n(&timing_paused_flg, 0u, __ATOMIC_RELEASE);
    return 0;
}

int svc_hw_timing_install(u32 flag, u32 timer_idx, u32 dest_mod, u32 from_mod, u32 param)
{
    return drv_hw_timing_install(flag, timer_idx, dest_mod, from_mod, param);
}
int svc_hw_timing_start(u32 timer_idx, u32 ms, u32 repeat) { return drv_hw_timing_start(timer_idx, ms, repeat); }
int svc_hw_timing_restart(u32 flag) { return drv_hw_timing_restart(flag); }
u32 svc_hw_timing_lag_take(u32 timer_idx)
{
    return timer_idx < DRV_HW_TIMER_NUM ? __atomic_exchange_n(&drv.timer[timer_idx].lag, 0u, __ATOMIC_RELAXED) : 0;
}

int svc_tic_install(u32 flag)
{
    if (flag) memset(svc.tic_stamp, 0, sizeof(svc.tic_stamp));
    return 1;
}

u32 svc_tic_get(void) { return drv_tic_get(); }

int svc_tic_set(u32 idx)
{
    if (idx >= SVC_TIC_NUM) return 0;
    svc.tic_stamp[idx] = drv_tic_get();
    return 1;
}

int svc_tic_tst(u32 idx, u32 tics)
{
    if (idx >= SVC_TIC_NUM) return 0;
    return drv_tic_get() - svc.tic_stamp[idx] >= tics;
}

int svc_tic_tst_set(u32 idx, u32 tics)
{
    if (!svc_tic_tst(idx, tics)) return 0;
    svc.tic_stamp[idx] += tics;
    return 1;
}
