// mod_touch.h: MOD_TOUCH's state and input record, for the module and its tests.
#pragma once
#include <atomic>
#include "runtime/types.h"

inline constexpr u32 MOD_EVE_TOUCH_START = 112, MOD_EVE_TOUCH_STOP = 113, MOD_EVE_TOUCH_WAKEUP_DIS = 114,
                     MOD_EVE_TOUCH_WAKEUP_ENA = 115;
inline constexpr u32 TOUCH_ST_PRESENT = 1, TOUCH_ST_MISSING = 2;        // MOD_EVE_APP_TOUCH_ST
inline constexpr const char *TOUCH_NAME_FILE = "/sys/class/input/event0/device/name";
inline constexpr const char *TOUCH_DEV_FILE = "/dev/input/event0";
inline constexpr const char *TOUCH_NAME_STR = "SX8650 Touchscreen";    // the name's first 18 bytes

// The platform's input-event record, as the event device hands it out: the time in two longs,
// then u16 type | u16 code | s32 value (16 bytes on the board's 32-bit ARM, 24 on x86-64).
struct touch_ev_t {
    unsigned long sec;
    unsigned long usec;
    u16 type;
    u16 code;
    s32 value;
};
static_assert(sizeof(touch_ev_t) == 2 * sizeof(unsigned long) + 8);
inline constexpr u16 TOUCH_EV_KEY = 1, TOUCH_EV_ABS = 3;
inline constexpr u16 TOUCH_BTN_TOUCH = 330, TOUCH_ABS_X = 0, TOUCH_ABS_Y = 1, TOUCH_ABS_PRESSURE = 24;

struct touch_var_t {
    std::atomic<u32> run_flg;       // the reader runs; cleared to end it
    std::atomic<u32> run_gen;       // the current reader's number: an older one ends
    std::atomic<u32> alive_cnt;     // readers whose thread has not ended yet
    std::atomic<u32> wakeup_flg;    // wake-up mode (stored and acknowledged only)
    std::atomic<u32> x, y, pressure;    // the last positions reported
};
extern touch_var_t touch_var;

int mod_touch(u32 eve_id, u32 from_id, void *par);
