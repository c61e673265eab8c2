// sim_touch.h: the simulated touch controller (sim_touch.cpp).
#pragma once
#include <string>
#include "runtime/types.h"

// What the board has fitted where the panel looks for its touch controller.
enum sim_touch_ctl_t : u32 {
    SIM_TOUCH_OK = 0,               // the controller, named as the panel expects, and its event device
    SIM_TOUCH_MISSING,              // no name file, no event device
    SIM_TOUCH_OTHER,                // another controller's name
    SIM_TOUCH_TRAILING,             // the expected name followed by more text
    SIM_TOUCH_NO_DEV,               // the expected name, but no event device to open
};

// Writes the controller's name file under the board's root folder and makes its event device, a
// FIFO held open by the board, so that the panel finds the controller; 1 ok. Called at the board's
// start, before any module runs.
int sim_touch_start(const char *root);
void sim_touch_stop(void);
// Makes the controller as asked (what the panel finds at its next detection, i.e. its start:
// `touch controller ...` in sim-init.txt); 1 ok.
int sim_touch_controller_set(sim_touch_ctl_t ctl);
// Writes input records into the event device: a touch down (position, key down) or up (key up),
// or a movement (position only), each ended by a sync; "" or the reason it was not written.
std::string sim_touch_put(const char *what, u32 pos_flg, s32 x, s32 y);
// "controller <kind>", "records <written>", "backlight <level>", one a line.
std::string sim_touch_state(void);
