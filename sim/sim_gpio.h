// sim_gpio.h: the simulated board's GPIO lines, suspend and backlight (the model behind
// drv_gpio_sim_ops and drv_pow_sim_ops). Edges of an interrupt line wake the thread waiting on it.
#pragma once
#include "runtime/types.h"

void sim_gpio_reset(void);                  // every line low, inputs low, no edge pending
void sim_gpio_irq_set(u32 idx, u32 level);  // level 1 always makes an edge (a pulse when high)
void sim_gpio_irq_glitch(u32 idx);          // an edge while the line stays low
int sim_gpio_irq_get(u32 idx);
int sim_gpio_io_get(u32 idx);               // value last written, or the input level
u32 sim_gpio_io_dir_get(u32 idx);           // 1 out
void sim_gpio_io_in_set(u32 idx, u32 level);
u32 sim_gpio_setup_get(void);               // 1 while the lines are set up
int sim_gpio_wifi_res_get(void);            // last digit written to the Wi-Fi reset, -1 none
u32 sim_bl_level_get(void);
u32 sim_suspend_cnt_get(void);
// Called after every write of an output line's value or direction (under the GPIO lock: the
// watcher takes no lock of its own and only signals its thread); nullptr stops it.
void sim_gpio_io_watch_set(void (*fn)(u32 idx));
