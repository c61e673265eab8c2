// sim_gpio.cpp: the GPIO line model and the suspend/backlight records of the simulated board.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include "runtime/drivers/drv_hw.h"
#include "sim/sim_gpio.h"
#include "sim/sim_pow.h"
#include "sim/sim_swd.h"

namespace {
// The model behind the two driver tables and the sim_gpio_* calls of the tests: both sides work on
// one sim_gpio_var_t under one mutex. A test raises an interrupt line, which counts an edge and
// signals cv; gpio_sim_irq_wait returns once edges made and edges taken differ. Output writes and
// direction changes go through swd_upd to the SWD target model and then to the watcher. Suspend
// and backlight calls are recorded here for the tests to read back.
struct sim_gpio_var_t {
    std::mutex mx;
    std::condition_variable cv;
    u32 setup_flg;
    u32 irq_level[DRV_HW_IRQ_NUM];
    u64 irq_edge_cnt[DRV_HW_IRQ_NUM];       // edges made
    u64 irq_ack_cnt[DRV_HW_IRQ_NUM];        // edges taken by irq_wait
    u32 irq_wake_flg[DRV_HW_IRQ_NUM];       // irq_wake asked: the wait returns 0
    u32 io_val[DRV_HW_IO_NUM];
    u32 io_dir[DRV_HW_IO_NUM];
    u32 wifi_open_flg;
    int wifi_res;
    u32 bl_level;
    u32 suspend_cnt;
};
// Atomic so that it can be read without the lock; the callers here do hold the lock, which is what
// lets sim_gpio_io_watch_set wait out a running call.
std::atomic<void (*)(u32 idx)> io_watch{nullptr};

void io_watch_call(u32 idx)
{
    if (auto fn = io_watch.load()) fn(idx);
}

sim_gpio_var_t &gv(void)
{
    static sim_gpio_var_t v;
    return v;
}

// The programming lines (3 to 6) drive the SWD target model, which answers on the input line 7.
void swd_upd(sim_gpio_var_t &v, u32 idx)
{
    // A change of another line cannot move the SWD target, so its model is not run for it.
    if (idx < DRV_HW_IO_SWD_3 || idx > DRV_HW_IO_SWD_DIO) return;
    u32 level = sim_swd_lines_upd(v.io_val, v.io_dir);
    // The answer is put on the input line unless that line has been turned into an output, whose
    // value belongs to the writer.
    if (!v.io_dir[DRV_HW_IO_SWD_IN]) v.io_val[DRV_HW_IO_SWD_IN] = level;
}

int gpio_sim_install(u32 flag)
{
    std::lock_guard<std::mutex> g(gv().mx);
    auto &v = gv();
    v.setup_flg = flag;
    if (flag) {
        static const u32 dir_ini[DRV_HW_IO_NUM] = {1, 0, 0, 1, 1, 0, 0, 0};
        static const u32 val_ini[DRV_HW_IO_NUM] = {0, 1, 0, 0, 0, 1, 0, 0};
        for (u32 i = 0; i < DRV_HW_IO_NUM; i++) {
            v.io_dir[i] = dir_ini[i];
            // Inputs keep the level the tests gave them; the start value is for outputs.
            if (v.io_dir[i]) v.io_val[i] = val_ini[i];
        }
        // Edges made before the set-up are dropped, so the first wait does not return for an old
        // one.
        for (u32 i = 0; i < DRV_HW_IRQ_NUM; i++) v.irq_ack_cnt[i] = v.irq_edge_cnt[i];
        // Several lines may have changed, so the watcher gets DRV_HW_IO_NUM, which is no line's
        // index.
        io_watch_call(DRV_HW_IO_NUM);
    }
    return 1;
}

int gpio_sim_irq_rd(u32 idx)
{
    std::lock_guard<std::mutex> g(gv().mx);
    return idx < DRV_HW_IRQ_NUM ? static_cast<int>(gv().irq_level[idx]) : -1;
}

int gpio_sim_io_rd(u32 idx)
{
    std::lock_guard<std::mutex> g(gv().mx);
    return idx < DRV_HW_IO_NUM ? static_cast<int>(gv().io_val[idx]) : -1;
}

int gpio_sim_io_wr(u32 idx, u32 val)
{
    std::lock_guard<std::mutex> g(gv().mx);
    if (idx >= DRV_HW_IO_NUM) return 0;
    if (gv().io_dir[idx]) gv().io_val[idx] = val ? 1 : 0;     // no effect on an input
    swd_upd(gv(), idx);
    io_watch_call(idx);
    return 1;
}

int gpio_sim_io_dir(u32 idx, u32 out_flg)
{
    std::lock_guard<std::mutex> g(gv().mx);
    if (idx >= DRV_HW_IO_NUM) return 0;
    gv().io_dir[idx] = out_flg ? 1 : 0;
    swd_upd(gv(), idx);
    io_watch_call(idx);
    return 1;
}

int gpio_sim_irq_wait(u32 idx, u32 timeout_ms)
{
    if (idx >= DRV_HW_IRQ_NUM) return -1;
    std::unique_lock<std::mutex> g(gv().mx);
    auto &v = gv();
    // The condition is looked at before sleeping too, so an edge made before the call returns 1 at
    // once instead of being missed.
    if (!v.cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                       [&] { return v.irq_wake_flg[idx] || v.irq_edge_cnt[idx] != v.irq_ack_cnt[idx]; }))
        return 0;
    // A wake goes before an edge: the edge stays counted and the next wait takes it.
    if (v.irq_wake_flg[idx]) {
        v.irq_wake_flg[idx] = 0;
        return 0;
    }
    v.irq_ack_cnt[idx] = v.irq_edge_cnt[idx];           // edges not yet taken merge into one
    return 1;
}

void gpio_sim_irq_wake(u32 idx)
{
    if (idx >= DRV_HW_IRQ_NUM) return;
    {
        std::lock_guard<std::mutex> g(gv().mx);
        gv().irq_wake_flg[idx] = 1;
    }
    // Signalled after the lock is dropped. One cv serves all lines, so every waiter wakes and
    // checks its own index.
    gv().cv.notify_all();
}

int gpio_sim_wifi_res_open(u32 flag)
{
    std::lock_guard<std::mutex> g(gv().mx);
    gv().wifi_open_flg = flag;
    return 1;
}

int gpio_sim_wifi_res_wr(const char *txt, u32 len)
{
    std::lock_guard<std::mutex> g(gv().mx);
    if (!gv().wifi_open_flg || len == 0) return 0;
    // Just the first character counts: "1" and "10" give 1, anything else gives 0.
    gv().wifi_res = txt[0] == '1' ? 1 : 0;
    return 1;
}

int pow_sim_suspend(void)
{
    {
        // The lock ends before the power model runs, so other threads can work the lines during
        // the suspend.
        std::lock_guard<std::mutex> g(gv().mx);
        gv().suspend_cnt++;
    }
    return sim_pow_suspend();                           // the power model wakes it
}

int pow_sim_bl_set(u32 level)
{
    std::lock_guard<std::mutex> g(gv().mx);
    gv().bl_level = level;
    return 1;
}
}   // namespace

const drv_gpio_ops_t drv_gpio_sim_ops = {
    .install = gpio_sim_install,
    .irq_rd = gpio_sim_irq_rd,
    .io_rd = gpio_sim_io_rd,
    .io_wr = gpio_sim_io_wr,
    .io_dir = gpio_sim_io_dir,
    .irq_wait = gpio_sim_irq_wait,
    .irq_wake = gpio_sim_irq_wake,
    .wifi_res_open = gpio_sim_wifi_res_open,
    .wifi_res_wr = gpio_sim_wifi_res_wr,
};

const drv_pow_ops_t drv_pow_sim_ops = {
    .suspend = pow_sim_suspend,
    .bl_set = pow_sim_bl_set,
};

void sim_gpio_reset(void)
{
    std::lock_guard<std::mutex> g(gv().mx);
    auto &v = gv();
    for (u32 i = 0; i < DRV_HW_IRQ_NUM; i++) {
        v.irq_level[i] = 0;
        // Pending edges are dropped by levelling the two counters; the count of edges made goes on
        // from where it was.
        v.irq_ack_cnt[i] = v.irq_edge_cnt[i];
    }
    for (u32 i = 0; i < DRV_HW_IO_NUM; i++) v.io_val[i] = v.io_dir[i] = 0;
    v.wifi_res = -1;
    v.bl_level = 0;
    v.suspend_cnt = 0;
}

void sim_gpio_irq_set(u32 idx, u32 level)
{
    if (idx >= DRV_HW_IRQ_NUM) return;
    {
        std::lock_guard<std::mutex> g(gv().mx);
        gv().irq_level[idx] = level ? 1 : 0;
        // Level 0 makes no edge and wakes nobody.
        if (level) gv().irq_edge_cnt[idx]++;
    }
    if (level) gv().cv.notify_all();
}

void sim_gpio_irq_glitch(u32 idx)
{
    if (idx >= DRV_HW_IRQ_NUM) return;
    {
        std::lock_guard<std::mutex> g(gv().mx);
        gv().irq_level[idx] = 0;
        gv().irq_edge_cnt[idx]++;
    }
    gv().cv.notify_all();
}

int sim_gpio_irq_get(u32 idx)
{
    return gpio_sim_irq_rd(idx);
}

int sim_gpio_io_get(u32 idx)
{
    return gpio_sim_io_rd(idx);
}

u32 sim_gpio_io_dir_get(u32 idx)
{
    std::lock_guard<std::mutex> g(gv().mx);
    return idx < DRV_HW_IO_NUM ? gv().io_dir[idx] : 0;
}

void sim_gpio_io_in_set(u32 idx, u32 level)
{
    std::lock_guard<std::mutex> g(gv().mx);
    // A line set as output is left alone, so a test cannot overwrite what the panel drives.
    if (idx < DRV_HW_IO_NUM && !gv().io_dir[idx]) gv().io_val[idx] = level ? 1 : 0;
}

u32 sim_gpio_setup_get(void)
{
    std::lock_guard<std::mutex> g(gv().mx);
    return gv().setup_flg;
}

int sim_gpio_wifi_res_get(void)
{
    std::lock_guard<std::mutex> g(gv().mx);
    return gv().wifi_res;
}

u32 sim_bl_level_get(void)
{
    std::lock_guard<std::mutex> g(gv().mx);
    return gv().bl_level;
}

u32 sim_suspend_cnt_get(void)
{
    std::lock_guard<std::mutex> g(gv().mx);
    return gv().suspend_cnt;
}

void sim_gpio_io_watch_set(void (*fn)(u32 idx))
{
    // Calls to the watcher run under this lock, so taking it waits for a running one to end.
    std::lock_guard<std::mutex> g(gv().mx);             // no call is in flight once it returns
    io_watch.store(fn);
}
