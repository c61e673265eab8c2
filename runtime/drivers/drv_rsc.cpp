// drv_rsc.cpp: the modem's serial port above the UART seam, with its receive ring. A top-up reads
// only what the ring has room for: the rest waits in the kernel's tty buffer for the next one, so
// a reader that keeps up loses nothing. The head index is stored atomically (the close path and
// the readers may race).
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include "runtime/drivers/drv_rsc.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

namespace {
struct drv_rsc_var_t {
    int fd;                         // -1 while closed
    u8 ring[DRV_RSC_RING_SIZE];
    std::atomic<u32> head;          // next byte written, modulo DRV_RSC_RING_SIZE
    u32 tail;                       // oldest unread byte
    u32 io_cnt;                     // bytes read, taken, flushed and written: the port's progress
};
drv_rsc_var_t drv_rsc_var = {.fd = -1};
const drv_uart_ops_t *drv_uart_ops = nullptr;
void (*drv_rsc_sleep_fn)(u32 ms) = nullptr;

// The port's pauses around a close keep their proportion to the modem's time, as the modem
// service's do: against a simulated modem running N times faster, N times shorter.
void rsc_sleep_ms(u32 ms)
{
    const auto f = plat_get()->modem_time_div;
    const u32 d = f ? f() : 1;
    if (d > 1) ms = ms / d ? ms / d : 1;
    if (drv_rsc_sleep_fn) drv_rsc_sleep_fn(ms);
    else usleep(ms * 1000);
}

const drv_uart_ops_t *uart(void)
{
    if (!drv_uart_ops) drv_uart_install(nullptr);
    return drv_uart_ops;
}

u32 rsc_cnt(void)
{
    return (drv_rsc_var.head.load() + DRV_RSC_RING_SIZE - drv_rsc_var.tail) % DRV_RSC_RING_SIZE;
}

void rsc_ring_clear(void)
{
    drv_rsc_var.head = 0;
    drv_rsc_var.tail = 0;
}

void rsc_top_up(void)
{
    if (drv_rsc_var.fd < 0) return;
    const u32 room = DRV_RSC_RING_SIZE - 1 - rsc_cnt();
    if (room == 0) return;
    u8 buf[DRV_RSC_RD_CHUNK];
    const ssize_t n = read(drv_rsc_var.fd, buf, room < sizeof(buf) ? room : sizeof(buf));
    if (n <= 0) return;
    drv_rsc_var.io_cnt += static_cast<u32>(n);
    u32 h = drv_rsc_var.head.load();
    for (ssize_t i = 0; i < n; i++) {
        drv_rsc_var.ring[h] = buf[i];
        h = (h + 1) % DRV_RSC_RING_SIZE;
    }
    drv_rsc_var.head.store(h);
}

speed_t rsc_speed(u32 baud)
{
    static const struct { u32 baud; speed_t speed; } tbl[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {921600, B921600},
    };
    for (const auto &e : tbl)
        if (e.baud == baud) return e.speed;
    return B9600;
}

int rsc_open(u32 baud)
{
    int fd = uart()->open();
    if (fd < 0) return 0;
    fcntl(fd, F_SETOWN, getpid());
    struct termios t = {};
    if (tcgetattr(fd, &t) < 0) {
        close(fd);
        return 0;
    }
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cc[VSTART] = 17;
    t.c_cc[VSTOP] = 19;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (sys.gsm_break_mode == 3) {
        t.c_cflag |= CRTSCTS;
        my_printf("[DGSM] CTS FLOW CTRL ACTIVATE\n");
    }
    speed_t sp = rsc_speed(baud);
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) < 0) {
        close(fd);
        return 0;
    }
    drv_rsc_var.fd = fd;
    rsc_ring_clear();
    return 1;
}
}   // namespace

int drv_uart_install(const drv_uart_ops_t *ops)
{
    drv_uart_ops = ops ? ops : (plat_is_sim() ? &drv_uart_sim_ops : &drv_uart_board_ops);
    return 1;
}

void drv_rsc_sleep_fn_set(void (*fn)(u32 ms))
{
    drv_rsc_sleep_fn = fn;
}

int drv_rsc_install(u32 flag)
{
    if (flag) {
        if (drv_rsc_var.fd >= 0) close(drv_rsc_var.fd);
        drv_rsc_var.fd = -1;
        rsc_ring_clear();
    }
    return 1;
}

int drv_rsc_init(u32 flag, u32 baud)
{
    if (flag) {
        if (drv_rsc_var.fd >= 0 || !rsc_open(baud)) {
            my_printf("[DGSM] Open_port RSC failure\n");
            return 0;
        }
        return 1;
    }
    if (drv_rsc_var.fd < 0) return 0;
    rsc_sleep_ms(500);
    rsc_sleep_ms(500);
    u8 buf[DRV_RSC_RD_CHUNK];
    while (read(drv_rsc_var.fd, buf, sizeof(buf)) > 0) {}
    close(drv_rsc_var.fd);
    drv_rsc_var.fd = -1;
    rsc_sleep_ms(1000);
    rsc_ring_clear();
    return 1;
}

int drv_rsc_ena(void)
{
    return 1;
}

int drv_rsc_crt_put(u8 byte)
{
    if (drv_rsc_var.fd < 0 || write(drv_rsc_var.fd, &byte, 1) != 1) return 0;
    drv_rsc_var.io_cnt++;
    return 1;
}

int drv_rsc_crt_get(u8 *byte)
{
    rsc_top_up();
    if (rsc_cnt() == 0) return 0;
    if (byte) *byte = drv_rsc_var.ring[drv_rsc_var.tail];
    drv_rsc_var.tail = (drv_rsc_var.tail + 1) % DRV_RSC_RING_SIZE;
    drv_rsc_var.io_cnt++;
    return 1;
}

int drv_rsc_crt_rd(u8 *byte, u32 n)
{
    rsc_top_up();
    if (rsc_cnt() <= n) return 0;
    if (byte) *byte = drv_rsc_var.ring[(drv_rsc_var.tail + n) % DRV_RSC_RING_SIZE];
    return 1;
}

void drv_rsc_rx_flush(void)
{
    drv_rsc_var.io_cnt += rsc_cnt();
    drv_rsc_var.tail = drv_rsc_var.head.load();
}

u32 drv_rsc_io_cnt_get(void)
{
    return drv_rsc_var.io_cnt;
}

int drv_rsc_rx_wait(u32 ms)
{
    if (drv_rsc_var.fd >= 0) {
        struct pollfd p = {drv_rsc_var.fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(ms));
        if (n > 0 && (p.revents & POLLIN)) return 1;
        if (n != 0 && !(p.revents & POLLIN)) usleep(ms * 1000);      // hung up or failed: a plain pause
        return 0;
    }
    usleep(ms * 1000);
    return 0;
}

int drv_rsc_tx_empty_tst(u32 *empty)
{
    int pending = 0;
    if (drv_rsc_var.fd < 0 || ioctl(drv_rsc_var.fd, TIOCOUTQ, &pending) < 0) return 0;
    if (empty) *empty = pending == 0;
    return 1;
}

int drv_rsc_dig_brk_set(u32 flag)
{
    if (drv_rsc_var.fd < 0) return 0;
    struct termios t = {};
    if (!flag) tcflush(drv_rsc_var.fd, TCIOFLUSH);
    if (tcgetattr(drv_rsc_var.fd, &t) == 0) {
        if (flag) t.c_iflag |= IXON;
        else t.c_iflag &= ~static_cast<tcflag_t>(IXON);
        tcsetattr(drv_rsc_var.fd, TCSANOW, &t);
    }
    return 1;
}

int drv_rsc_fd_get(void)
{
    return drv_rsc_var.fd;
}
