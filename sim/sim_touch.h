// sim_touch.h: the simulated touch controller (sim_touch.cpp).
#pragma once

// Writes the controller's name file under the board's root folder and makes its event device, a
// FIFO held open by the board, so that the panel finds the controller; 1 ok. Called at the board's
// start, before any module runs.
int sim_touch_start(const char *root);
void sim_touch_stop(void);
