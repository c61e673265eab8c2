// drv_rsc.h: the cellular modem's serial port (/dev/ttymxc2 on the board, a pseudo-terminal on
// the simulated board) with its 768-byte receive ring. Only the modem service's thread uses it.
#pragma once
#include "runtime/types.h"

inline constexpr u32 DRV_RSC_RING_SIZE = 768;
inline constexpr u32 DRV_RSC_RD_CHUNK = 32;

struct drv_uart_ops_t {                             // a seam
    // Opens the port read-write, no controlling terminal, non-blocking; the descriptor or -1.
    int (*open)(void);
};
extern const drv_uart_ops_t drv_uart_board_ops;     // drv_rsc_board.cpp
extern const drv_uart_ops_t drv_uart_sim_ops;       // sim/sim_pty.cpp
int drv_uart_install(const drv_uart_ops_t *ops);    // before drv_rsc_init; NULL: by profile

int drv_rsc_install(u32 flag);                      // 1 clears the port state; returns 1
// 1 opens at baud (9600 for a rate outside the list), raw 8N1; 0 drains and closes (1 when open).
int drv_rsc_init(u32 flag, u32 baud);
int drv_rsc_ena(void);
int drv_rsc_crt_put(u8 byte);                       // 1 written
int drv_rsc_crt_get(u8 *byte);                      // 1 a byte taken (NULL drops it)
int drv_rsc_crt_rd(u8 *byte, u32 n);                // 1 the byte n after the oldest is there
void drv_rsc_rx_flush(void);
int drv_rsc_tx_empty_tst(u32 *empty);               // 1 when asked; *empty 1 when nothing waits
int drv_rsc_dig_brk_set(u32 flag);                  // XON/XOFF output flow control; 1 when open
// A running count of the bytes read from the port, taken from the ring, flushed and written: a
// caller that sees it unchanged knows the port did nothing in between.
u32 drv_rsc_io_cnt_get(void);
// Waits at most ms for input on the port; 1 when some is there to read (a closed port just pauses).
int drv_rsc_rx_wait(u32 ms);
int drv_rsc_fd_get(void);                           // the port descriptor, -1 when closed
// The pauses of the close (real sleeps by default); tests move a simulated clock instead.
void drv_rsc_sleep_fn_set(void (*fn)(u32 ms));
