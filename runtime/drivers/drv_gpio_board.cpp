// drv_gpio_board.cpp: the GPIO seam on the board: the kernel's sysfs GPIO lines and the Wi-Fi
// reset device node. Value files stay open; a line is read by seeking to 0 and reading one char.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <string>
#include <unistd.h>
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/platform.h"

namespace {
// Drives the board's GPIO lines and the Wi-Fi reset node behind drv_gpio_board_ops. Install
// exports the lines, sets direction, edge and polarity, then opens the value files that later
// reads, writes and waits use through this shared record; before that, those calls report failure.
// An interrupt wait polls a line's value file together with an event counter, so another thread
// can end it early. The Wi-Fi node has its own open call and is not touched by install.
struct gpio_board_var_t {
    int irq_val_fd[DRV_HW_IRQ_NUM];
    int io_val_fd[DRV_HW_IO_NUM];
    int io_dir_fd[DRV_HW_IO_NUM];
    int wifi_fd;
};
// -1 marks a closed file. The elements are spelled out because one left out would be 0, a valid
// descriptor.
gpio_board_var_t gpio_board_var = {{-1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                   {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, -1};
// In/out lines set up through sysfs, and their direction at set-up (1 out).
constexpr u32 gpio_io_set_tbl[] = {0, 1, 3, 4, 5, 6, 7};
constexpr u32 gpio_io_out_tbl[] = {1, 0, 0, 1, 1, 0, 0, 0};    // by index 0..7

std::string gpio_path(u32 gpio, const char *file)
{
    return path_map("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + file);
}

int gpio_file_wr(const std::string &path, const char *txt)
{
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return 0;
    ssize_t n = write(fd, txt, strlen(txt));
    close(fd);
    return n == static_cast<ssize_t>(strlen(txt));
}

int gpio_fd_wr(int fd, const char *txt)
{
    if (fd < 0) return 0;
    // The file stays open between calls, so each write has to start again at offset 0.
    lseek(fd, 0, SEEK_SET);
    return write(fd, txt, strlen(txt)) == static_cast<ssize_t>(strlen(txt));
}

int gpio_fd_rd(int fd)
{
    char c = 0;
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0 || read(fd, &c, 1) != 1) return -1;
    return c == '1' ? 1 : 0;
}

void gpio_close_all(void)
{
    for (int &fd : gpio_board_var.irq_val_fd) { if (fd >= 0) close(fd); fd = -1; }
    for (int &fd : gpio_board_var.io_val_fd) { if (fd >= 0) close(fd); fd = -1; }
    for (int &fd : gpio_board_var.io_dir_fd) { if (fd >= 0) close(fd); fd = -1; }
}

int gpio_export(const char *file, const char *err)
{
    for (u32 g : drv_hw_irq_gpio_tbl)
        if (!gpio_file_wr(path_map(std::string("/sys/class/gpio/") + file), std::to_string(g).c_str())) {
            my_printf("%s", err);
            return 0;
        }
    for (u32 i : gpio_io_set_tbl)
        if (!gpio_file_wr(path_map(std::string("/sys/class/gpio/") + file), std::to_string(drv_hw_io_gpio_tbl[i]).c_str())) {
            my_printf("%s", err);
            return 0;
        }
    return 1;
}

int gpio_board_install(u32 flag)
{
    if (!flag) {
        gpio_close_all();
        gpio_export("unexport", "Cannot open GPIO to unexport it\n");
        return 1;
    }
    // Closes what an earlier install left open, including one that stopped half-way, since the
    // error returns below close nothing.
    gpio_close_all();
    // Export comes first: a line's direction, edge and value files appear once it is exported.
    if (!gpio_export("export", "Cannot open GPIO to export it\n")) return 0;
    for (u32 i = 0; i < DRV_HW_IRQ_NUM; i++)
        if (!gpio_file_wr(gpio_path(drv_hw_irq_gpio_tbl[i], "direction"), "in")) {
            my_printf("GPIO err A %u\n", i);
            return 0;
        }
    for (u32 i : gpio_io_set_tbl) {
        int fd = open(gpio_path(drv_hw_io_gpio_tbl[i], "direction").c_str(), O_RDWR);
        // Stored before the check so that gpio_close_all finds it; a failed open gives -1, which
        // gpio_fd_wr turns into the same error.
        gpio_board_var.io_dir_fd[i] = fd;
        if (!gpio_fd_wr(fd, gpio_io_out_tbl[i] ? "out" : "in")) {
            my_printf("GPIO err B %u\n", i);
            return 0;
        }
    }
    for (u32 i = 0; i < DRV_HW_IRQ_NUM; i++) {
        if (!gpio_file_wr(gpio_path(drv_hw_irq_gpio_tbl[i], "edge"), "rising")) {
            my_printf("GPIO err C %u\n", i);
            return 0;
        }
        // With active_low set, a low pin reads as 1 and the kernel's rising edge follows that
        // inverted value, so the wait fires when the pin goes low.
        if (!gpio_file_wr(gpio_path(drv_hw_irq_gpio_tbl[i], "active_low"), "1")) {
            my_printf("GPIO err D %u\n", i);
            return 0;
        }
    }
    for (u32 i : gpio_io_set_tbl)
        if (!gpio_file_wr(gpio_path(drv_hw_io_gpio_tbl[i], "active_low"), "0")) {
            my_printf("GPIO err E %u\n", i);
            return 0;
        }
    for (u32 i = 0; i < DRV_HW_IRQ_NUM; i++) {
        gpio_board_var.irq_val_fd[i] = open(gpio_path(drv_hw_irq_gpio_tbl[i], "value").c_str(), O_RDONLY);
        if (gpio_board_var.irq_val_fd[i] < 0) {
            my_printf("Cannot open GPIO %u IRQ value\n", drv_hw_irq_gpio_tbl[i]);
            return 0;
        }
    }
    for (u32 i : gpio_io_set_tbl) {
        gpio_board_var.io_val_fd[i] = open(gpio_path(drv_hw_io_gpio_tbl[i], "value").c_str(), O_RDWR);
        if (gpio_board_var.io_val_fd[i] < 0) {
            my_printf("Cannot open GPIO %u IN_OUT value\n", drv_hw_io_gpio_tbl[i]);
            return 0;
        }
    }
    for (int fd : gpio_board_var.irq_val_fd) gpio_fd_rd(fd);     // clears a pending edge
    for (u32 i : gpio_io_set_tbl) gpio_fd_wr(gpio_board_var.io_val_fd[i], (i == 1 || i == 5) ? "1" : "0");
    return 1;
}

int gpio_board_irq_rd(u32 idx)
{
    return idx < DRV_HW_IRQ_NUM ? gpio_fd_rd(gpio_board_var.irq_val_fd[idx]) : -1;
}

int gpio_board_io_rd(u32 idx)
{
    // Lines outside gpio_io_set_tbl, such as index 2, keep descriptor -1 and so read as -1.
    return idx < DRV_HW_IO_NUM ? gpio_fd_rd(gpio_board_var.io_val_fd[idx]) : -1;
}

int gpio_board_io_wr(u32 idx, u32 val)
{
    return idx < DRV_HW_IO_NUM ? gpio_fd_wr(gpio_board_var.io_val_fd[idx], val ? "1" : "0") : 0;
}

int gpio_board_io_dir(u32 idx, u32 out_flg)
{
    return idx < DRV_HW_IO_NUM ? gpio_fd_wr(gpio_board_var.io_dir_fd[idx], out_flg ? "out" : "in") : 0;
}

// The wake-up of each line's wait (an event counter polled beside the line), made at first use.
int gpio_board_wake_fd(u32 idx)
{
    static std::atomic<int> fd[DRV_HW_IRQ_NUM] = {-1, -1, -1};
    int f = fd[idx].load();
    if (f >= 0) return f;
    int n = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (n < 0) return -1;
    int none = -1;
    // When two threads get here together, one stores its counter; the other closes its own and
    // returns the stored one, which the failed exchange has put into none.
    if (!fd[idx].compare_exchange_strong(none, n)) {
        close(n);
        return none;
    }
    return n;
}

int gpio_board_irq_wait(u32 idx, u32 timeout_ms)
{
    if (idx >= DRV_HW_IRQ_NUM || gpio_board_var.irq_val_fd[idx] < 0) return -1;
    struct pollfd p[2] = {{.fd = gpio_board_var.irq_val_fd[idx], .events = POLLPRI | POLLERR, .revents = 0},
                          {.fd = gpio_board_wake_fd(idx), .events = POLLIN, .revents = 0}};
    // If the counter could not be made, the line is polled alone and irq_wake cannot end the wait.
    // A timeout_ms of 0xFFFFFFFF becomes -1, which poll takes as no limit.
    int r = poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>(timeout_ms));
    if (r < 0) return errno == EINTR ? 0 : -1;
    // A wake goes before an edge seen in the same poll: the value file is left unread, so the edge
    // stays pending for the next wait. Reading the counter resets it to 0, merging several wakes
    // into one.
    if (p[1].revents & POLLIN) {
        eventfd_t v;
        eventfd_read(p[1].fd, &v);
        return 0;
    }
    if (r == 0 || !(p[0].revents & POLLPRI)) return 0;
    char buf[64];
    lseek(p[0].fd, 0, SEEK_SET);
    if (read(p[0].fd, buf, sizeof(buf)) < 0) return -1;           // acknowledges the edge
    return 1;
}

void gpio_board_irq_wake(u32 idx)
{
    if (idx >= DRV_HW_IRQ_NUM) return;
    int f = gpio_board_wake_fd(idx);
    // The counter keeps its value, so a wake sent before the wait begins still ends that wait at
    // once.
    if (f >= 0) eventfd_write(f, 1);
}

int gpio_board_wifi_res_open(u32 flag)
{
    // Closing first keeps a reopen from leaking the old descriptor.
    if (gpio_board_var.wifi_fd >= 0) close(gpio_board_var.wifi_fd);
    gpio_board_var.wifi_fd = -1;
    if (!flag) return 1;
    gpio_board_var.wifi_fd = open(path_map("/dev/pnlGpio60").c_str(), O_RDWR);
    return gpio_board_var.wifi_fd >= 0;
}

int gpio_board_wifi_res_wr(const char *txt, u32 len)
{
    return gpio_board_var.wifi_fd >= 0 && write(gpio_board_var.wifi_fd, txt, len) == static_cast<ssize_t>(len);
}
}   // namespace

// The functions above are local to this file and are reached through this table. Reads and waits
// give -1 on failure, while installs, writes and opens give 0.
const drv_gpio_ops_t drv_gpio_board_ops = {
    .install = gpio_board_install,
    .irq_rd = gpio_board_irq_rd,
    .io_rd = gpio_board_io_rd,
    .io_wr = gpio_board_io_wr,
    .io_dir = gpio_board_io_dir,
    .irq_wait = gpio_board_irq_wait,
    .irq_wake = gpio_board_irq_wake,
    .wifi_res_open = gpio_board_wifi_res_open,
    .wifi_res_wr = gpio_board_wifi_res_wr,
};
