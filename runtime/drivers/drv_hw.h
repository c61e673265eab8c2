// drv_hw.h: the board's GPIO lines, power and reset lines of the modem, the Wi-Fi reset, suspend,
// the backlight, and the svc_hw_ services over them. The lines sit behind the GPIO seam: sysfs on
// the board (drv_gpio_board.cpp), the line model of the simulated board in sim/.
#pragma once
#include "runtime/types.h"

// Interrupt lines (input, edge rising, active_low 1): index 0 is the co-processor's indication line.
inline constexpr u32 DRV_HW_IRQ_NUM = 3;
inline constexpr u32 DRV_HW_IRQ_PSC = 0;
inline constexpr u32 drv_hw_irq_gpio_tbl[DRV_HW_IRQ_NUM] = {167, 73, 79};
// In/out lines (active_low 0). Index 2 is the Wi-Fi reset, reached through /dev/pnlGpio60.
inline constexpr u32 DRV_HW_IO_NUM = 13;
enum drv_hw_io_id_t : u32 {
    DRV_HW_IO_GSM_POW = 0,          // modem supply
    DRV_HW_IO_GSM_RES = 1,          // modem CTS sense / reset
    DRV_HW_IO_WIFI_RES = 2,         // not through sysfs
    DRV_HW_IO_SWD_3 = 3,            // co-processor programming interface
    DRV_HW_IO_SWD_4 = 4,
    DRV_HW_IO_PSC_RES = 5,          // external reset of the co-processor
    DRV_HW_IO_SWD_DIO = 6,          // direction switched by the flasher
    DRV_HW_IO_SWD_IN = 7,           // data in
};
inline constexpr u32 drv_hw_io_gpio_tbl[DRV_HW_IO_NUM] = {63, 64, 60, 7, 204, 101, 9, 8, 111, 110, 82, 4, 5};
inline constexpr u16 DRV_HW_OUT_MSK_INI = 29;       // bits 0, 2, 3, 4

// The GPIO seam. Levels are logical (after active_low): 1 high, 0 low.
struct drv_gpio_ops_t {
    int (*install)(u32 flag);                       // hw_io_install: 1 set up every line, 0 release
    int (*irq_rd)(u32 idx);                         // 1 high, 0 low, -1 read failed
    int (*io_rd)(u32 idx);                          // 1 high, 0 low, -1 read failed
    int (*io_wr)(u32 idx, u32 val);                 // 1 written
    int (*io_dir)(u32 idx, u32 out_flg);            // 1 written ("out" / "in")
    // Waits for a rising edge of interrupt line idx and acknowledges it: 1 edge, 0 time-out,
    // -1 the wait failed. The time-out only lets the waiting thread see its run flag.
    int (*irq_wait)(u32 idx, u32 timeout_ms);
    // Ends a wait of line idx now (it returns 0), or the next one when none runs: the waiting
    // thread's stop. NULL: waits end only by an edge or their time-out.
    void (*irq_wake)(u32 idx);
    int (*wifi_res_open)(u32 flag);                 // 1 opens /dev/pnlGpio60, 0 closes it
    int (*wifi_res_wr)(const char *txt, u32 len);   // 1 written
};
extern const drv_gpio_ops_t drv_gpio_board_ops;     // drv_gpio_board.cpp
extern const drv_gpio_ops_t drv_gpio_sim_ops;       // sim/sim_gpio.cpp
int drv_gpio_install(const drv_gpio_ops_t *ops);    // before drv_hw_install; NULL: by profile
const drv_gpio_ops_t *drv_gpio_ops_get(void);

// Suspend and backlight seam: the board runs the fixed commands, the simulated board records.
struct drv_pow_ops_t {
    int (*suspend)(void);                           // returns when resumed; 1 ok
    int (*bl_set)(u32 level);                       // 1 ok
};
extern const drv_pow_ops_t drv_pow_board_ops;       // drv_pow_board.cpp
extern const drv_pow_ops_t drv_pow_sim_ops;         // sim/sim_gpio.cpp
int drv_pow_install(const drv_pow_ops_t *ops);      // NULL: by profile

// 1 clears the driver state and the 32 timers, output mask 29, sets up the lines, releases the
// Wi-Fi reset. 0 closes the Wi-Fi reset device and releases the lines. Returns 1.
int drv_hw_install(u32 flag);
int hw_io_install(u32 flag);
void drv_hw_gsm_pow_on(u32 flag);
void drv_hw_gsm_res_on(u32 flag);
int drv_hw_gsm_res_ins(u32 flag);
int drv_hw_gsm_cts_off_tst(void);
void drv_hw_wifi_res_on(u32 flag);
int drv_hw_sleep_awake(u32 sec);
int drv_hw_lcd_bl_set(u32 level);
void drv_hw_gpio_out_upd(u32 idx, u32 val);
int drv_hw_gpio_in_tst(u32 idx);
int drv_hw_gpio_irq_tst(u32 idx);
void drv_hw_gpio_in_out_dir(u32 idx, u32 out_flg);
void drv_hw_res_ext_ena(u32 flag);
u16 drv_hw_out_msk_get(void);                       // lines currently set as outputs

// Services over the drivers (same arguments and results).
int svc_hw_install(u32 flag);                       // clears `svc`; 1
void svc_hw_gsm_pow_on(u32 flag);
void svc_hw_gsm_res_on(u32 flag);
void svc_hw_wifi_res_on(u32 flag);
int svc_hw_sleep_awake(u32 sec);
// mode 0: level = value; otherwise value is a percentage: value * 248 / 100 (mod 256), at least 20.
int svc_hw_lcd_bl_perc_set(u32 mode, u32 value);
