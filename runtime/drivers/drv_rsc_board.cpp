// drv_rsc_board.cpp: the UART seam on the board: the modem's tty.
#include <fcntl.h>
#include "runtime/drivers/drv_rsc.h"
#include "runtime/platform.h"

namespace {
int uart_board_open(void)
{
    return open(path_map("/dev/ttymxc2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}
}   // namespace

const drv_uart_ops_t drv_uart_board_ops = {
    .open = uart_board_open,
};
