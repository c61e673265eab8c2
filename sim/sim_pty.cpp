// sim_pty.cpp: the modem's serial port on the simulated board. A terminal-side descriptor is kept
// open here so that the modem's end never sees a hang-up while the panel has the port closed.
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include "runtime/drivers/drv_rsc.h"
#include "runtime/log.h"
#include "sim/sim_pty.h"

namespace {
std::mutex pty_mx;
int pty_master = -1;
int pty_keep = -1;
std::string pty_name;

int uart_sim_open(void)
{
    if (!sim_pty_open()) return -1;
    std::lock_guard<std::mutex> g(pty_mx);
    return open(pty_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}
}   // namespace

const drv_uart_ops_t drv_uart_sim_ops = {
    .open = uart_sim_open,
};

int sim_pty_open(void)
{
    std::lock_guard<std::mutex> g(pty_mx);
    if (pty_master >= 0) return 1;
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof(name)) != 0) {
        if (m >= 0) close(m);
        my_printf("[SIM ] sim_pty_open: no pseudo-terminal\n");
        return 0;
    }
    pty_master = m;
    pty_name = name;
    pty_keep = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    return 1;
}

void sim_pty_close(void)
{
    std::lock_guard<std::mutex> g(pty_mx);
    if (pty_keep >= 0) close(pty_keep);
    if (pty_master >= 0) close(pty_master);
    pty_keep = pty_master = -1;
    pty_name.clear();
}

int sim_pty_master_fd(void)
{
    std::lock_guard<std::mutex> g(pty_mx);
    return pty_master;
}

std::string sim_pty_slave_name(void)
{
    std::lock_guard<std::mutex> g(pty_mx);
    return pty_name;
}
