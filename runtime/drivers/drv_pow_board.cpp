// drv_pow_board.cpp: suspend to RAM and the PWM backlight on the board, by their fixed commands.
#include <cstdio>
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"

namespace {
int pow_board_suspend(void)
{
    my_system("echo mem > /sys/power/state");           // returns once the board has resumed
    return 1;
}

int pow_board_bl_set(u32 level)
{
    char cmd[96];
    snprintf(cmd, sizeof(cmd), "echo +%lu > /sys/class/backlight/pwm-backlight.0/brightness",
             static_cast<unsigned long>(level));
    my_system(cmd);
    return 1;
}
}   // namespace

const drv_pow_ops_t drv_pow_board_ops = {
    .suspend = pow_board_suspend,
    .bl_set = pow_board_bl_set,
};
