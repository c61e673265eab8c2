// drv_spi.h: the co-processor SPI port (/dev/spidev0.0, mode 1, 8 bits, 1 MHz) and the interrupt
// thread that turns rising edges of the indication line into MOD_EVE_PSC_HW_IND.
#pragma once
#include "runtime/types.h"

inline constexpr u32 DRV_SPIA_BUF_SIZE = 255;

struct drv_spi_ops_t {                              // a seam
    int (*open)(void);                              // open and configure the port; 1 ok
    void (*close)(void);
    int (*xfer)(const u8 *tx, u8 *rx, u32 len);     // full duplex; 1 ok, 0 failed
};
extern const drv_spi_ops_t drv_spi_board_ops;       // drv_spi_board.cpp
extern const drv_spi_ops_t drv_spi_sim_ops;         // sim/sim_psc.cpp
int drv_spi_install(const drv_spi_ops_t *ops);      // before drv_spia_install; NULL: by profile

// 1 opens the port ("[SPIA] Open error\n" and 0 on failure); 0 stops the thread, closes the port.
int drv_spia_install(u32 flag);
// 1 starts the interrupt thread; 0 stops it (returns once it has ended).
int drv_spia_ena(u32 flag);
// One transfer of n bytes (at most 255): sends data (zeros for NULL) and keeps what came back as
// the receive buffer. 1 when the port is open (a failed transfer keeps the previous buffer).
int drv_spia_str_put(const u8 *data, u32 n);
int drv_spia_crt_get(u8 *byte);                     // next received byte; 0 when none is left
// The indication line's level (1 high); with post and the line high, posts the event as the
// interrupt thread does.
int drv_spia_ind_pend_tst_set(u32 post);
// 1: edges go to MOD_POW (the power-down thread holds the link); 0: to MOD_PSC.
void drv_spia_int_hw_ind_pow_redirect(u32 flag);
int drv_spia_open_tst(void);                        // 1 while the port is open
