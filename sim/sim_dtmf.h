// sim_dtmf.h: the co-processor's DTMF detector in calls and its prompt path, as the far end of a
// call sees them. Request 14 {on, function, line} with function 5 switches detection for a line
// (1 the modem, 0 the landline); keys pressed on a line reach the panel as item 15 {code} only
// while detection is on for it, and are lost otherwise (a key pressed during a prompt). Request 18
// (audio switching, the prompt path into the line) is recorded with its bytes.
//   dtmf <line> <keys>     press keys 0-9, * and # on a line, one after the other as the panel
//                          takes them: "heard <n>" of them
//   dtmf state             "line <n> on|off <times switched on>" for both lines
//   dtmf log [clear]       "<ms> detect on|off <line>", "<ms> prompt <hex>", "<ms> key <line> <k> heard|lost"
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

// The detector's codes of the keys, as the panel reads item 15: digits 0..9, '*' 14, '#' 15.
inline constexpr u8 SIM_DTMF_STAR = 14, SIM_DTMF_HASH = 15;
inline constexpr u8 SIM_DTMF_FUNC_DETECT = 5;
inline constexpr u32 SIM_DTMF_LINES = 2;

void sim_dtmf_reset(void);                  // detection off on both lines, counts and log cleared
// Presses the keys on a line one after the other, at the pace the panel takes them: each key after
// the first once detection has come on again since the key before (at most 10 s; then it is
// heard only if detection is on). The number heard, -1 for a bad key or line (nothing pressed).
int sim_dtmf_press(u32 line, const std::string &keys);
void sim_dtmf_stop(void);                   // keys still waiting for detection give up (the board stops)
u32 sim_dtmf_detect_get(u32 line);          // 1 while detection is on
u32 sim_dtmf_on_cnt_get(u32 line);          // times detection was switched on
std::vector<std::string> sim_dtmf_log_get(void);
