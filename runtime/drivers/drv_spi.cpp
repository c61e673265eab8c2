// drv_spi.cpp: the co-processor SPI port above the SPI seam, and the interrupt thread: each
// rising edge of the indication line becomes MOD_EVE_PSC_HW_IND to MOD_PSC (to MOD_POW while the
// power-down thread holds the link). Users: MOD_PSC and the power-down thread, serialised by the
// link mutex; the thread only posts.
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <pthread.h>
#include <unistd.h>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_spi.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/platform.h"
#include "runtime/sys.h"

namespace {
inline constexpr u32 SPIA_WAIT_MS = 1000;   // an idle line wakes the thread once a second at most

struct drv_spia_var_t {
    u32 open_flg;
    u8 rx[DRV_SPIA_BUF_SIZE];
    u16 rx_len;                     // bytes received by the last transfer
    u16 rx_idx;                     // next byte to take
    std::atomic<u32> run_flg;
    std::atomic<u32> redirect_flg;  // 1: edges to MOD_POW
    std::atomic<u32> alive_flg;     // 1 while the thread runs (it is detached)
    std::thread::id thread_id;
};
drv_spia_var_t drv_spia_var;
const drv_spi_ops_t *drv_spi_ops = nullptr;

const drv_spi_ops_t *spi(void)
{
    if (!drv_spi_ops) drv_spi_install(nullptr);
    return drv_spi_ops;
}

void spia_post(void)
{
    u32 dest = drv_spia_var.redirect_flg.load() ? MOD_POW : MOD_PSC;
    mod_send_from(dest, dest, MOD_EVE_PSC_HW_IND, nullptr);
}

void spia_thread(void)
{
    sys_thread_name_set("drv_spia");
    u32 fail_flg = 0;
    while (drv_spia_var.run_flg.load()) {
        int r = drv_gpio_ops_get()->irq_wait(DRV_HW_IRQ_PSC, SPIA_WAIT_MS);
        if (r < 0) {
            if (!fail_flg) my_printf("[SPIA] %s, poll() failed!\n", "spia_thread");
            fail_flg = 1;
            usleep(SPIA_WAIT_MS * 1000);
            continue;
        }
        fail_flg = 0;
        if (r == 0 || !drv_spia_var.run_flg.load()) continue;
        spia_post();
        usleep(1000);
    }
    drv_spia_var.alive_flg = 0;
}
}   // namespace

int drv_spi_install(const drv_spi_ops_t *ops)
{
    drv_spi_ops = ops ? ops : (plat_is_sim() ? &drv_spi_sim_ops : &drv_spi_board_ops);
    return 1;
}

int drv_spia_install(u32 flag)
{
    if (!flag) {
        drv_spia_ena(0);
        if (drv_spia_var.open_flg) spi()->close();
        drv_spia_var.open_flg = 0;
        return 1;
    }
    if (drv_spia_var.open_flg) spi()->close();
    drv_spia_var.open_flg = 0;
    drv_spia_var.rx_len = drv_spia_var.rx_idx = 0;
    if (!spi()->open()) {
        my_printf("[SPIA] Open error\n");
        return 0;
    }
    drv_spia_var.open_flg = 1;
    return 1;
}

int drv_spia_ena(u32 flag)
{
    if (flag) {
        if (drv_spia_var.alive_flg.load()) {
            drv_spia_var.run_flg = 1;
            return 1;
        }
        drv_spia_var.run_flg = 1;
        drv_spia_var.alive_flg = 1;
        try {
            std::thread t(spia_thread);
            drv_spia_var.thread_id = t.get_id();
            t.detach();
        } catch (const std::system_error &e) {
            my_printf("THREAD START ERROR %lu ON drv_spia_ena \n", static_cast<unsigned long>(e.code().value()));
            drv_spia_var.run_flg = 0;
            drv_spia_var.alive_flg = 0;
            return 0;
        }
        return 1;
    }
    drv_spia_var.run_flg = 0;
    if (drv_gpio_ops_get()->irq_wake) drv_gpio_ops_get()->irq_wake(DRV_HW_IRQ_PSC);
    // The thread ends after its wake-up (at once, or at most SPIA_WAIT_MS without irq_wake); wait
    // for it so that a new start or the closing of the port never overlaps it.
    if (drv_spia_var.thread_id != std::this_thread::get_id())
        for (u32 i = 0; i < 200 && drv_spia_var.alive_flg.load(); i++) usleep(10000);
    return 1;
}

int drv_spia_str_put(const u8 *data, u32 n)
{
    if (!drv_spia_var.open_flg) return 0;
    if (n == 0) return 1;
    if (n > DRV_SPIA_BUF_SIZE) n = DRV_SPIA_BUF_SIZE;
    u8 tx[DRV_SPIA_BUF_SIZE] = {};
    u8 rx[DRV_SPIA_BUF_SIZE];
    if (data) std::memcpy(tx, data, n);
    if (!spi()->xfer(tx, rx, n)) return 1;          // the previous buffer stays
    std::memcpy(drv_spia_var.rx, rx, n);
    drv_spia_var.rx_len = static_cast<u16>(n);
    drv_spia_var.rx_idx = 0;
    return 1;
}

int drv_spia_crt_get(u8 *byte)
{
    if (!drv_spia_var.open_flg || drv_spia_var.rx_idx >= drv_spia_var.rx_len) return 0;
    u8 b = drv_spia_var.rx[drv_spia_var.rx_idx++];
    if (byte) *byte = b;
    return 1;
}

int drv_spia_ind_pend_tst_set(u32 post)
{
    int level = drv_hw_gpio_irq_tst(DRV_HW_IRQ_PSC);
    if (level && post) spia_post();
    return level;
}

void drv_spia_int_hw_ind_pow_redirect(u32 flag)
{
    drv_spia_var.redirect_flg = flag ? 1 : 0;
}

int drv_spia_open_tst(void)
{
    return drv_spia_var.open_flg ? 1 : 0;
}
