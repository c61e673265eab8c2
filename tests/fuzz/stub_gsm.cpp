// stub_gsm.cpp: the UART, tic source, lines and log calls of the modem service, for its fuzz
// target only. The received bytes come from a queue the target fills; the tic source and every
// pause of the service move one counter, so that every time-out can be reached.
#include <cstdarg>
#include <deque>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_rsc.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "stub_gsm.h"

sys_t sys;

// The platform as the modem service asks it: the board's pace (no simulated modem).
const plat_ops_t *plat_get(void)
{
    static const plat_ops_t ops = {};
    return &ops;
}

namespace {
std::deque<u8> rx;
u32 tic_now = 0;
u32 tic_stamp[SVC_TIC_NUM];
}   // namespace

void fuzz_gsm_reset(void)
{
    rx.clear();
    tic_now = 1000;
    for (u32 &t : tic_stamp) t = 0;
}
void fuzz_gsm_feed(const u8 *data, u32 n) { rx.insert(rx.end(), data, data + n); }
void fuzz_gsm_tics_add(u32 tics) { tic_now += tics; }
u32 fuzz_gsm_rx_left(void) { return static_cast<u32>(rx.size()); }

int drv_rsc_init(u32, u32) { return 1; }
int drv_rsc_crt_put(u8) { return 1; }
int drv_rsc_crt_get(u8 *byte)
{
    if (rx.empty()) return 0;
    if (byte) *byte = rx.front();
    rx.pop_front();
    return 1;
}
int drv_rsc_crt_rd(u8 *byte, u32 n)
{
    if (n >= rx.size()) return 0;
    if (byte) *byte = rx[n];
    return 1;
}
int drv_rsc_tx_empty_tst(u32 *empty)
{
    if (empty) *empty = 1;
    return 1;
}
int drv_rsc_dig_brk_set(u32) { return 1; }
u32 drv_rsc_io_cnt_get(void) { return static_cast<u32>(rx.size()); }
int drv_rsc_rx_wait(u32) { return !rx.empty(); }
int drv_hw_gsm_cts_off_tst(void) { return 0; }
int drv_hw_gsm_res_ins(u32) { return 1; }
void svc_hw_gsm_pow_on(u32) {}
void svc_hw_gsm_res_on(u32) {}

u32 svc_tic_get(void) { return tic_now; }
int svc_tic_set(u32 idx)
{
    if (idx >= SVC_TIC_NUM) return 0;
    tic_stamp[idx] = tic_now;
    return 1;
}
int svc_tic_tst(u32 idx, u32 tics) { return idx < SVC_TIC_NUM && tic_now - tic_stamp[idx] >= tics; }
int svc_tic_tst_set(u32 idx, u32 tics)
{
    if (!svc_tic_tst(idx, tics)) return 0;
    tic_stamp[idx] += tics;
    return 1;
}

int my_printf_pri(u32, const char *, ...) { return 0; }
