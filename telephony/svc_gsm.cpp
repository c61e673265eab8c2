// svc_gsm.cpp: the modem service's record, its pauses and tic stamp, the input flush, the three
// writers, the line wait, the power cycle and the UART switch.
#include <cstring>
#include <unistd.h>
#include "runtime/drivers/drv_hw.h"
#include "runtime/drivers/drv_rsc.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/svc_gsm.h"

svc_gsm_t svc_gsm;                  // MOD_GSM's thread only

namespace {
svc_gsm_sleep_fn_t gsm_sleep_fn = nullptr;

inline constexpr u32 GSM_FLUSH_CHUNK = 100, GSM_FLUSH_PASS_MAX = 50;
inline constexpr u32 GSM_PUT_TRY_MAX = 900;         // 100 ms apart: 90 s
inline constexpr u32 GSM_HW_STALL_MS = 90000;       // flow-controlled writer without progress
inline constexpr u32 GSM_HW_BLOCK = 512;
inline constexpr u32 GSM_ESC_GUARD_MS = 2000;       // silence before "+++"
inline constexpr u32 GSM_ESC_ANSW_SEC = 3;         // more than the modem's guard time
inline constexpr u32 GSM_ESC_TRY_MAX = 2;

// Software-flow and 4G writer: one byte at a time, 100 ms between failed tries of a byte.
int gsm_dig_ctrl_str_put(const char *text, u32 len)
{
    for (u32 i = 0; i < len; i++) {
        u32 fail = 0;
        while (!drv_rsc_crt_put(static_cast<u8>(text[i]))) {
            if (++fail >= GSM_PUT_TRY_MAX) {
                my_printf("[SGSM] gsm_dig_ctrl_str_put: modem does not take bytes\n");
                return 0;
            }
            svc_gsm_sleep_ms(100);
        }
    }
    return 1;
}

// Hardware-flow writer; with the flow-control flag it writes only while the modem's clear-to-send
// is on and lets the UART empty after every 512 bytes. Any wait gives up after 90 s without
// progress, so a modem that never clears the line cannot hold the module for ever.
int gsm_hw_ctrl_str_put(const char *text, u32 len)
{
    if (!svc_gsm.dig_brk_flg) return gsm_dig_ctrl_str_put(text, len);
    u32 stall_ms = 0;
    for (u32 i = 0; i < len;) {
        if (drv_hw_gsm_cts_off_tst() || !drv_rsc_crt_put(static_cast<u8>(text[i]))) {
            if ((stall_ms += 10) >= GSM_HW_STALL_MS) {
                my_printf("[SGSM] gsm_hw_ctrl_str_put: modem does not take bytes\n");
                return 0;
            }
            svc_gsm_sleep_ms(10);
            continue;
        }
        stall_ms = 0;
        if (++i % GSM_HW_BLOCK == 0) {
            u32 empty = 0;
            while (drv_rsc_tx_empty_tst(&empty) && !empty) {
                if ((stall_ms += 10) >= GSM_HW_STALL_MS) return 0;
                svc_gsm_sleep_ms(10);
            }
            stall_ms = 0;
        }
    }
    return 1;
}

int gsm_cts_ctrl_str_put(const char *text, u32 len)
{
    return gsm_dig_ctrl_str_put(text, len);
}
}   // namespace

void svc_gsm_sleep_fn_set(svc_gsm_sleep_fn_t fn)
{
    gsm_sleep_fn = fn;
}

// The modem's time: the board's tics (100 ms), or against a simulated modem that runs N times
// faster, tics N times shorter, so every pause and time-out keeps its proportion to the modem's.
static u32 gsm_time_div(void)
{
    const auto f = plat_get()->modem_time_div;
    const u32 d = f ? f() : 1;
    return d ? d : 1;
}

// The board's monotonic milliseconds on the modem's time (d times as many).
static u64 gsm_modem_ms(u32 d)
{
    struct timespec ts;
    plat_get()->mono_get(&ts);
    return (static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000) * d;
}

u32 gsm_tic_get(void)
{
    const u32 d = gsm_time_div();
    if (d == 1) return svc_tic_get();
    return static_cast<u32>(gsm_modem_ms(d) / 100);
}

// A pause of the modem's ms in real ms; a poll's pause stays a pause.
static u32 gsm_real_ms(u32 ms)
{
    const u32 d = gsm_time_div();
    return ms && ms / d == 0 ? 1 : ms / d;
}

void svc_gsm_sleep_ms(u32 ms)
{
    ms = gsm_real_ms(ms);
    if (gsm_sleep_fn) gsm_sleep_fn(ms);
    else usleep(ms * 1000);
}

static u32 gsm_tic_stamp;           // MOD_GSM's thread

namespace {
bool gsm_input_wait_flg = false;    // MOD_GSM's thread

// What a step can change: the port's traffic, where the operation is, the answer window.
struct gsm_step_mark_t {
    u32 io, rx_len, tic_stamp;
    u8 state, step, sub, phase, op, cs_phase, answ_len, answ_res;
    bool operator==(const gsm_step_mark_t &) const = default;
};

gsm_step_mark_t gsm_step_mark(void)
{
    return {drv_rsc_io_cnt_get(), svc_gsm.rx_len, gsm_tic_stamp, svc_gsm.state, svc_gsm.step, svc_gsm.sub,
            svc_gsm.phase, svc_gsm.op, svc_gsm.cs_phase, svc_gsm.answ_len, svc_gsm.answ_res};
}
}   // namespace

void svc_gsm_input_wait_set(u32 flag)
{
    gsm_input_wait_flg = flag != 0;
}

// A step that moved on is followed at once (a 1 ms pause after 50 in a row, so that a port that
// never stops cannot hold the thread); one that changed nothing waits for the modem's next input
// or the start of the modem's next tic, whatever comes first, as no time-out can end before it.
void svc_gsm_step_pause(void)
{
    if (!gsm_input_wait_flg) {
        svc_gsm_sleep_ms(1);
        return;
    }
    static gsm_step_mark_t last;
    static u32 run_cnt;
    const gsm_step_mark_t now = gsm_step_mark();
    if (!(now == last)) {
        last = now;
        if (++run_cnt >= 50) {
            run_cnt = 0;
            svc_gsm_sleep_ms(1);
        } else {
            svc_gsm_sleep_ms(0);
        }
        return;
    }
    run_cnt = 0;
    const u32 d = gsm_time_div();
    const u64 ms = gsm_modem_ms(d);
    const u64 next = (ms / 100 + 1) * 100;            // the next tic, in the modem's milliseconds
    const u32 wait = static_cast<u32>((next - ms + d - 1) / d);
    drv_rsc_rx_wait(wait ? wait : 1);
    svc_gsm_sleep_ms(0);
}

void gsm_tic_restart(void)
{
    gsm_tic_stamp = gsm_tic_get();
}

int gsm_tic_tout(u32 tics)
{
    return gsm_tic_get() - gsm_tic_stamp >= tics;
}

int gsm_tic_tout_next(u32 tics)
{
    if (!gsm_tic_tout(tics)) return 0;
    gsm_tic_stamp += tics;
    return 1;
}

int svc_gsm_install(u32 flag)
{
    if (flag) svc_gsm = {};
    return 1;
}

u8 svc_gsm_state_get(void)
{
    return svc_gsm.state;
}

u32 gsm_op_end(u32 res)
{
    svc_gsm.state = SVC_GSM_ST_IDLE;
    svc_gsm.op = GSM_OP_NONE;
    svc_gsm.step = svc_gsm.sub = svc_gsm.phase = 0;
    return res;
}

// Drops pending input, 100 bytes a pass and 100 ms between passes; input that never stops power
// cycles the modem (twice at most) and the command goes out anyway.
void gsm_rx_flush(void)
{
    u32 pass = 0, cycles = 0;
    for (;;) {
        u32 n = 0;
        while (n < GSM_FLUSH_CHUNK && drv_rsc_crt_get(nullptr)) n++;
        if (n == 0) return;
        if (++pass >= GSM_FLUSH_PASS_MAX) {
            my_printf("%s BBB Failure: Reinit UART!!!\n", "gsm_rx_flush");
            svc_gsm_init();
            pass = 0;
            if (++cycles >= 2) {
                my_printf("%s AAA Failure!!!\n", "gsm_rx_flush");
                return;
            }
            continue;
        }
        svc_gsm_sleep_ms(100);
    }
}

int gsm_data_escape(const char *close_cmd)
{
    my_printf("[SGSM] gsm_data_escape: the line may be in data mode, escape\n");
    for (u32 i = 0; i < GSM_ESC_TRY_MAX; i++) {
        svc_gsm_sleep_ms(GSM_ESC_GUARD_MS);
        if (!svc_gsm_str_put("+++", 3)) continue;
        // the modem's line after its own guard time ("OK", "NO CARRIER"), or silence for longer
        svc_gsm_wait_answ("OK", 2, GSM_ESC_ANSW_SEC, 1);
        // the close's answer does not decide: the AT after it does
        if (close_cmd && gsm_cmd_put(close_cmd)) svc_gsm_wait_answ("OK", 2, 3, 1);
        if (gsm_cmd_put("AT\r") && svc_gsm_wait_answ("OK", 2, 3, 1)) return 1;
    }
    my_printf("[SGSM] gsm_data_escape: no answer to AT after the escape\n");
    return 0;
}

int svc_gsm_str_put(const char *text, u32 len)
{
    if (!text) return 0;
    gsm_rx_flush();
    switch (sys.gsm_break_mode) {
    case 3: return gsm_cts_ctrl_str_put(text, len);
    case 1: return gsm_dig_ctrl_str_put(text, len);
    default: return gsm_hw_ctrl_str_put(text, len);
    }
}

int gsm_cmd_put(const char *text)
{
    return svc_gsm_str_put(text, static_cast<u32>(strlen(text)));
}

int svc_gsm_crt_get(u8 *byte)
{
    if (!byte) return 0;
    return drv_rsc_crt_get(byte);
}

int gsm_rx_rd(u8 *byte, u32 n)
{
    return drv_rsc_crt_rd(byte, n);
}

int gsm_rx_get(u8 *byte)
{
    return drv_rsc_crt_get(byte);
}

void gsm_rx_buf_clear(void)
{
    svc_gsm.rx_len = 0;
}

int gsm_rx_buf_put(u8 byte)
{
    if (svc_gsm.rx_len >= GSM_RX_BUF_SIZE) return 0;
    svc_gsm.rx_buf[svc_gsm.rx_len++] = byte;
    return 1;
}

int svc_gsm_tx_empty_tst(u32 *empty)
{
    return drv_rsc_tx_empty_tst(empty);
}

// Reads lines (CR ignored, LF ends one). Exact: the first non-empty line decides. Search: a line
// holding the pattern gives 1, others are skipped. ">" alone is met by a prompt without line end.
// The silence is counted on the tic source (a clock being set cannot stretch or cut the wait).
int svc_gsm_wait_answ(const char *pattern, u32 len, u32 seconds, u32 exact)
{
    char line[256];
    u32 n = 0;
    u32 start = gsm_tic_get();
    for (;;) {
        u8 c;
        if (!drv_rsc_crt_get(&c)) {
            if (gsm_tic_get() - start >= seconds * 10) return 0;
            if (gsm_input_wait_flg) {
                drv_rsc_rx_wait(gsm_real_ms(100));
                svc_gsm_sleep_ms(0);
            } else {
                svc_gsm_sleep_ms(100);
            }
            continue;
        }
        start = gsm_tic_get();
        if (c == '\r') continue;
        if (c == '>' && n == 0 && len == 1 && pattern[0] == '>') return 1;
        if (c != '\n') {
            if (n >= sizeof(line) - 1) return 0;
            line[n++] = static_cast<char>(c);
            continue;
        }
        line[n] = 0;
        if (n == 0) continue;
        if (exact) return n == len && memcmp(line, pattern, len) == 0;
        if (n >= len && memmem(line, n, pattern, len)) return 1;
        n = 0;
    }
}

int svc_gsm_cs_set(u32 cs)
{
    svc_gsm.cs_want = static_cast<u8>(cs);
    return 1;
}

int svc_gsm_dig_brk_set(u32 flag)
{
    if (sys.gsm_break_mode == 1 && !drv_rsc_dig_brk_set(flag)) return 0;
    svc_gsm.dig_brk_flg = flag;
    return 1;
}

// Power cycle: supply off and on, a reset pulse, the modem's start time, the UART reopened.
int svc_gsm_init(void)
{
    my_printf("[FD] %s\n", "svc_gsm_init");
    u8 cs = svc_gsm.cs_want;
    char pin_ko[sizeof(svc_gsm.pin_ko_str)];
    memcpy(pin_ko, svc_gsm.pin_ko_str, sizeof(pin_ko));
    u32 puk = svc_gsm.puk_cnt;
    svc_gsm = {};
    svc_gsm.cs_want = cs;
    memcpy(svc_gsm.pin_ko_str, pin_ko, sizeof(pin_ko));
    svc_gsm.puk_cnt = puk;
    bool v4 = sys.gsm_hw_type == GSM_HW_V4;
    drv_rsc_init(0, sys.gsm_rate);
    svc_gsm_sleep_ms(v4 ? 2000 : 1000);
    svc_hw_gsm_res_on(0);
    svc_gsm_sleep_ms(500);
    svc_hw_gsm_pow_on(0);
    svc_gsm_sleep_ms(2000);
    svc_hw_gsm_pow_on(1);
    svc_gsm_sleep_ms(500);
    svc_hw_gsm_res_on(1);
    svc_gsm_sleep_ms(v4 ? 800 : 2000);
    svc_hw_gsm_res_on(0);
    svc_gsm_sleep_ms(v4 ? 12000 : 6000);
    drv_rsc_init(1, sys.gsm_rate);
    return 1;
}

int svc_gsm_ena(u32 flag)
{
    my_printf("[FD] %s flg: %d\n", "svc_gsm_ena", static_cast<int>(flag));
    drv_rsc_init(flag, sys.gsm_rate);
    svc_gsm_sleep_ms(1000);
    return 1;
}
