// drv_hw.cpp: the board lines above the GPIO seam (modem power and reset, Wi-Fi reset, the
// co-processor's external reset, direction changes with the output mask), suspend, backlight, and
// the svc_hw_ services. The modem reset goes through the co-processor on modem kinds 2 and 3.
#include <cstring>
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/psc.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

namespace {
// Reaches the board's lines and its suspend and backlight commands through two tables of function
// pointers, and keeps one piece of state, the mask of lines set as outputs. A table that has not
// been installed is picked on first use, from the simulator or the board. drv_hw_install comes
// before the line calls, since it resets the mask and sets the lines up. The svc_hw_ functions
// pass straight through, except the backlight one, which can convert a percentage first.
struct drv_hw_var_t {
    u16 out_msk;                    // in/out lines set as outputs, bit = index
};
drv_hw_var_t drv_hw_var = {DRV_HW_OUT_MSK_INI};
const drv_gpio_ops_t *drv_gpio_ops = nullptr;
const drv_pow_ops_t *drv_pow_ops = nullptr;

const drv_gpio_ops_t *gpio(void)
{
    if (!drv_gpio_ops) drv_gpio_install(nullptr);
    return drv_gpio_ops;
}

const drv_pow_ops_t *pow_ops(void)
{
    if (!drv_pow_ops) drv_pow_install(nullptr);
    return drv_pow_ops;
}
}   // namespace

// A null ops picks the table by platform, so a test can put in its own table and later go back to
// the default with null.
int drv_gpio_install(const drv_gpio_ops_t *ops)
{
    drv_gpio_ops = ops ? ops : (plat_is_sim() ? &drv_gpio_sim_ops : &drv_gpio_board_ops);
    return 1;
}

const drv_gpio_ops_t *drv_gpio_ops_get(void)
{
    return gpio();
}

int drv_pow_install(const drv_pow_ops_t *ops)
{
    drv_pow_ops = ops ? ops : (plat_is_sim() ? &drv_pow_sim_ops : &drv_pow_board_ops);
    return 1;
}

int hw_io_install(u32 flag)
{
    return gpio()->install(flag);
}

int drv_hw_install(u32 flag)
{
    if (flag) {
        // This also zeroes the mask, so the start value has to be assigned after it.
        drv_hw_var = {};
        drv_hw_timing_clear();
        drv_hw_var.out_msk = DRV_HW_OUT_MSK_INI;
        hw_io_install(1);
        // A Wi-Fi reset that fails to open or write is only logged; the install still returns 1.
        if (!gpio()->wifi_res_open(1))
            my_printf("[DHW ] %s gpio_wifi_res_fd open failure\n", __func__);
        else if (!gpio()->wifi_res_wr("1", 2))
            my_printf("[DHW ] %s gpio_wifi_res_fd write failure\n", __func__);
    } else {
        gpio()->wifi_res_open(0);
        hw_io_install(0);
    }
    return 1;
}

void drv_hw_gsm_pow_on(u32 flag)
{
    gpio()->io_wr(DRV_HW_IO_GSM_POW, flag ? 1 : 0);
}

void drv_hw_gsm_res_on(u32 flag)
{
    // On these two kinds the reset is an output of the co-processor, so the request goes over its
    // link: 2 bytes plus three 4-byte words make the 14 sent.
    if (sys.gsm_hw_type == 2 || sys.gsm_hw_type == 3) {
        u8 buf[224] = {8, static_cast<u8>(flag)};   // output 8, mode, three u32 words 0
        u8 len = 0;
        mod_psc_pdu_req_cfm(PSC_PDU_OUT_SET, buf, 14, buf, 224, &len);
        return;
    }
    gpio()->io_wr(DRV_HW_IO_GSM_RES, flag ? 1 : 0);
}

int drv_hw_gsm_res_ins(u32 flag)
{
    if (flag) {
        // The start mask 29 leaves bit 1 clear, so the line is turned into an output here before
        // it is driven; the mask becomes 31. A zero flag changes nothing.
        gpio()->io_dir(DRV_HW_IO_GSM_RES, 1);
        drv_hw_var.out_msk |= 1u << DRV_HW_IO_GSM_RES;
        gpio()->io_wr(DRV_HW_IO_GSM_RES, 1);
    }
    return 1;
}

int drv_hw_gsm_cts_off_tst(void)
{
    // A failed read gives -1 and so counts as not high.
    return gpio()->io_rd(DRV_HW_IO_GSM_RES) == 1;
}

void drv_hw_wifi_res_on(u32 flag)
{
    // The line is active low: "0" holds the module in reset and "1" releases it. The length 2
    // includes the terminating NUL.
    const char *val_str = flag ? "0" : "1";
    my_printf("[DHW ] %s flg: %ld, val_str: %s\n", __func__, static_cast<long>(flag), val_str);
    if (!gpio()->wifi_res_wr(val_str, 2))
        my_printf("[DHW ] %s gpio_wifi_res_fd write failure\n", __func__);
}

int drv_hw_sleep_awake(u32 sec)
{
    // The alarm must be set first, because suspend returns only after the board has resumed. With
    // 0 or 1 second no alarm is set here.
    if (sec > 1) mod_rtc_hw_clock_alarm_set(sec);
    pow_ops()->suspend();
    return 1;
}

int drv_hw_lcd_bl_set(u32 level)
{
    pow_ops()->bl_set(level);
    return 1;
}

void drv_hw_gpio_out_upd(u32 idx, u32 val)
{
    gpio()->io_wr(idx, val ? 1 : 0);
}

int drv_hw_gpio_in_tst(u32 idx)
{
    return gpio()->io_rd(idx) == 1;
}

int drv_hw_gpio_irq_tst(u32 idx)
{
    return gpio()->irq_rd(idx) == 1;
}

void drv_hw_gpio_in_out_dir(u32 idx, u32 out_flg)
{
    // The mask has 16 bits, so a higher index has no place in it.
    if (idx >= 16) return;
    u16 bit = static_cast<u16>(1u << idx);
    // A line that is already an input is left alone, while a request for output is written each
    // time. Index 5 has bit 32: the mask goes from 29 to 61 and back to 29.
    if (!out_flg && !(drv_hw_var.out_msk & bit)) return;
    gpio()->io_dir(idx, out_flg);
    if (out_flg) drv_hw_var.out_msk |= bit;
    else drv_hw_var.out_msk &= static_cast<u16>(~bit);
}

void drv_hw_res_ext_ena(u32 flag)
{
    if (flag) {
        drv_hw_gpio_in_out_dir(DRV_HW_IO_PSC_RES, 1);
        gpio()->io_wr(DRV_HW_IO_PSC_RES, 0);
        return;
    }
    // The reset is active low. The line is driven high while it is still an output, and only then
    // given back as an input.
    gpio()->io_wr(DRV_HW_IO_PSC_RES, 1);
    drv_hw_gpio_in_out_dir(DRV_HW_IO_PSC_RES, 0);
}

u16 drv_hw_out_msk_get(void)
{
    return drv_hw_var.out_msk;
}

int svc_hw_install(u32 /*flag*/)
{
    svc = {};
    return 1;
}

void svc_hw_gsm_pow_on(u32 flag) { drv_hw_gsm_pow_on(flag); }
void svc_hw_gsm_res_on(u32 flag) { drv_hw_gsm_res_on(flag); }
void svc_hw_wifi_res_on(u32 flag) { drv_hw_wifi_res_on(flag); }
int svc_hw_sleep_awake(u32 sec) { return drv_hw_sleep_awake(sec); }

int svc_hw_lcd_bl_perc_set(u32 mode, u32 value)
{
    if (mode == 0) return drv_hw_lcd_bl_set(value);
    // 50 percent gives 124 and 100 gives 248; 5 percent gives 12, which the next line raises to
    // 20.
    u32 level = (value * 248u / 100u) % 256u;
    if (level < 20) level = 20;
    return drv_hw_lcd_bl_set(level);
}
