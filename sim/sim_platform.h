// sim_platform.h: the simulated board's platform table: paths under a root folder, recorded
// commands, a simulated real-time clock and system clock. C++ API for tests and the control socket.
#pragma once
#include <string>
#include <vector>
#include "runtime/platform.h"

// The simulated real-time clock: host time plus an offset; a flat battery makes it run from
// 2000-01-01; a failed clock cannot be read or set.
void sim_rtc_set(u32 ts);                   // the clock reads ts now and runs on
u32 sim_rtc_get(void);
// 1: the clock stands still at its reading (sim_rtc_set still moves it), for tests; 0: it runs on.
void sim_rtc_stop_set(int stop);
void sim_rtc_flat_set(int flat);            // 1: battery flat (the clock restarts at 2000-01-01)
void sim_rtc_fail_set(int fail);            // 1: /dev/rtc cannot be opened or read
u32 sim_rtc_alarm_get(void);                // last wake-up alarm armed (0 none)
u32 sim_sys_time_get(void);                 // the simulated system clock
// Monotonic clock: tests may freeze it and move it by hand.
void sim_mono_fake_set(int on, u64 ns);
void sim_mono_fake_add(u64 ns);
// The running monotonic clock jumps forward by ns (the timers due in that time fire once).
void sim_mono_skip(u64 ns);
// 1: the board is suspended, its monotonic clock stands still; 0: it runs on from there.
void sim_mono_suspend_set(int asleep);
// 1: the running monotonic clock stands still but for skips (a test's hold); 0: it runs on.
void sim_mono_hold_set(int held);

// Recorded commands, "shell <cmd>", "exec <argv...>", "settimeofday <ts>", in order.
std::vector<std::string> sim_commands_get(void);
void sim_commands_clear(void);
// A shell command line that fails from now on (exit status 1); ending in '*', every line that
// starts with what precedes it (e.g. one mixer control); "" none.
void sim_shell_fail_set(const std::string &cmd);

// Parses the sim clock option "flat", "fail" or a Unix time; 1 ok.
int sim_rtc_option(const char *value);

// Test hook: what reboot does before the process ends with PLAT_EXIT_REBOOT.
void sim_reboot_hook_set(void (*hook)(void));
