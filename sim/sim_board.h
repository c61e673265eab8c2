// sim_board.h: the simulated board in the panel process: the co-processor model, the GPIO lines,
// the modem's pseudo-terminal and the control socket <root>/ramdisk/sim.sock.
#pragma once
#include "runtime/types.h"

int sim_board_start(const char *root);  // 1 ok; called from the sim platform's board_start
void sim_board_stop(void);
// 1: the framework's next install takes the module table with every handler wrapped, so that
// "mod stall" can hold a module inside a handler call (sim_mod.cpp); 0: the plain table.
void sim_mod_stall_install(u32 flag);
