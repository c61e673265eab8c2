// timer.h: the 32 software timers (100 ms resolution, stepped by the main loop) and the tic
// counters (100 ms units of the monotonic clock) with their 17 numbered stamps.
#pragma once
#include "runtime/types.h"

enum svc_hw_timer_id_t : u32 {
    SVC_HW_TIMER_WIFI = 0, SVC_HW_TIMER_CEN = 1, SVC_HW_TIMER_CEN_RF_METER = 2,
    SVC_HW_TIMER_CLOUD = 3, SVC_HW_TIMER_COUNTDOWN = 4, SVC_HW_TIMER_DEVCMD = 5,
    SVC_HW_TIMER_GSM = 6, SVC_HW_TIMER_PHOTOPIR = 7, SVC_HW_TIMER_PNP = 8,
    SVC_HW_TIMER_PNP_STEP = 9, SVC_HW_TIMER_PSTN = 10, SVC_HW_TIMER_RELAY = 11,
    SVC_HW_TIMER_REMOTE = 12, SVC_HW_TIMER_RTC = 13, SVC_HW_TIMER_SCENECMD = 14,
    SVC_HW_TIMER_SIR = 15, SVC_HW_TIMER_TVCC = 16, SVC_HW_TIMER_FACT_TEST = 17,
    SVC_HW_TIMER_REPEATER = 18, SVC_HW_TIMER_APP_WIFI_RECOVER = 19, SVC_HW_TIMER_APP = 20,
    SVC_HW_TIMER_WIFI_EVE = 21, SVC_HW_TIMER_UTILITY = 22, SVC_HW_TIMER_ZEL = 23,
    SVC_HW_TIMER_SSH = 24, SVC_HW_TIMER_BUS = 25, SVC_HW_TIMER_TAGREADER = 26,
    SVC_HW_TIMER_CONCRF = 27, SVC_HW_TIMER_BUS_GREETING = 28, SVC_HW_TIMER_FREE = 29,
    SVC_HW_TIMER_IOT = 30, SVC_HW_TIMER_BUS_KBD_REFRESH = 31,
    SVC_HW_TIMER_NUM = 32
};

// Tic stamps with fixed users.
enum svc_tic_id_t : u32 {
    SVC_TIC_GSM_CALL = 6, SVC_TIC_GSM_AT = 7, SVC_TIC_REMOTE = 9, SVC_TIC_SIA = 11,
    SVC_TIC_SWD = 12, SVC_TIC_TVCC = 13, SVC_TIC_PPP = 16
};

int drv_hw_timing_install(u32 flag, u32 timer_idx, u32 dest_mod, u32 from_mod, u32 param);
int drv_hw_timing_start(u32 timer_idx, u32 ms, u32 repeat);
int drv_hw_timing_proc(void);
int drv_hw_timing_restart(u32 flag);
int svc_hw_timing_install(u32 flag, u32 timer_idx, u32 dest_mod, u32 from_mod, u32 param);
int svc_hw_timing_start(u32 timer_idx, u32 ms, u32 repeat);
int svc_hw_timing_restart(u32 flag);
// The periods of a periodic timer that passed on the monotonic clock without a tick of their own
// (the main loop's step came late, the clock jumped, or a tick was dropped because the last one
// was still queued), since the last take; then 0. Its owner adds them to the tick it handles.
// Any thread.
u32 svc_hw_timing_lag_take(u32 timer_idx);
// The main loop's pause between two timer steps: until the next timer falls due (100 ms while one
// fires at every step, or a suspend holds them), at most max_ms, or sooner when a timer is
// started or the exit's wake-up comes (sys_exit_wake). A step finds nothing to do in between.
void drv_hw_timing_wait(u32 max_ms);
// The pause the next wait takes, ms: up to the first millisecond of the next due timer's tic.
u32 drv_hw_timing_next_ms(u32 max_ms);
// Clears the 32 timers (GPIO and timer driver install).
void drv_hw_timing_clear(void);

u32 drv_tic_get(void);
int drv_tic_install(u32 flag);
int svc_tic_install(u32 flag);
u32 svc_tic_get(void);
int svc_tic_set(u32 idx);
int svc_tic_tst(u32 idx, u32 tics);
int svc_tic_tst_set(u32 idx, u32 tics);
// Monotonic milliseconds in 32 bits (compared by unsigned difference).
u32 drv_mono_ms_get(void);
