// sim_board.h: the simulated board in the panel process: the co-processor model, the GPIO lines,
// the modem's pseudo-terminal and the control socket <root>/ramdisk/sim.sock.
#pragma once

int sim_board_start(const char *root);  // 1 ok; called from the sim platform's board_start
void sim_board_stop(void);
