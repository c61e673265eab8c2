// sim_pow.h: the simulated power supply, battery and suspend (sim_pow.cpp).
#pragma once
#include <string>
#include "runtime/types.h"

// The board suspended to RAM: returns when it wakes, by its wake-up alarm (at once with the clock
// moved on to the alarm while warp is on), by the co-processor's line, or by a wake command. 1.
int sim_pow_suspend(void);
// Ends a suspend as a touch or the line would; sec > 0 moves the clock on by the time slept.
void sim_pow_wake(const char *reason, u32 sec);
// 1: the simulated board runs, and a suspend without a wake-up alarm lasts until a wake-up (a
// touch, the line) or the process's end; 0 (a driver test): it resumes at once.
void sim_pow_board_set(u32 on);
// "awake" or "asleep", the suspends so far, the reason of the last wake-up.
std::string sim_pow_suspend_state(void);
