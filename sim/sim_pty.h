// sim_pty.h: the pseudo-terminal that stands for the modem's serial port. The panel's UART driver
// opens the terminal side (drv_uart_sim_ops); the other end belongs to the simulated modem, or to
// a test peer.
#pragma once
#include <string>

int sim_pty_open(void);                 // 1 ok (again: already open)
void sim_pty_close(void);
int sim_pty_master_fd(void);            // the modem's end, -1 when closed
std::string sim_pty_slave_name(void);   // the panel's end, "" when closed
