// Fuzzes the modem service's answer readers: the input's first byte picks a reader and the modem
// kind, the second how many bytes arrive between two steps, the rest is what the modem sends.
// Checks: every reader ends (a result, not "running") once its time-outs have passed; the
// receive buffer, the answer window, the number and the text never pass their sizes; an SMS or
// USSD text handed over fits its buffer and is terminated.
#include <cstring>
#include "runtime/sys.h"
#include "stub_gsm.h"
#include "telephony/svc_gsm.h"

namespace {
inline constexpr u32 STEP_MAX = 40000;              // steps of 10 tics: longer than any time-out

void no_sleep(u32 ms)
{
    fuzz_gsm_tics_add(ms / 100 + 1);
}

void bounds_chk(void)
{
    const auto &g = svc_gsm;
    if (g.rx_len > GSM_RX_BUF_SIZE || g.answ_len > GSM_ANSW_SIZE || g.txt_rx_len > SVC_GSM_TXT_MAX ||
        g.num_len > SVC_GSM_NUM_MAX)
        __builtin_trap();
}

// Runs one step function with the input arriving chunk bytes a step; 1 when it ended. A plain
// matcher (no time-out of its own) stops with the input.
template <class F>
u32 drive(F step, const u8 *data, u32 size, u32 chunk, u32 *res, bool plain = false)
{
    u32 pos = 0;
    for (u32 i = 0; i < STEP_MAX; i++) {
        u32 n = size - pos < chunk ? size - pos : chunk;
        fuzz_gsm_feed(data + pos, n);
        pos += n;
        u32 r = step();
        bounds_chk();
        if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT) {
            *res = r;
            return 1;
        }
        if (plain && pos == size) return 0;
        fuzz_gsm_tics_add(pos < size ? 1 : 10);
    }
    return 0;
}

void text_chk(const char *buf, u32 size, u32 n)
{
    if (n >= size || buf[n] != 0) __builtin_trap();
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    fuzz_gsm_reset();
    svc_gsm_sleep_fn_set(no_sleep);
    svc_gsm_install(1);
    const u8 pick = data[0];
    const u32 chunk = 1u + data[1] % 64;
    sys.gsm_hw_type = sys.gsm_break_mode = (pick & 0x10) ? GSM_HW_V4 : GSM_HW_V3;
    svc_gsm.cs_want = svc_gsm.cs_cur = (pick & 0x20) ? GSM_CS_UCS2 : GSM_CS_IRA;
    svc_gsm.state = SVC_GSM_ST_IDLE;
    data += 2;
    size -= 2;
    const u32 n = static_cast<u32>(size);
    u32 res = 0;
    u32 ended = 1;
    switch (pick & 0x0F) {
    // the plain matchers have no time-out of their own: they only must not overrun
    case 0: drive(gsm_str_get_match_modem, data, n, chunk, &res, true); break;
    case 1: drive([] { return gsm_match_all("\r\n+CUSD: "); }, data, n, chunk, &res, true); break;
    case 2: drive([] { return gsm_str_get_match_str("\r\n+CLIP:", 8, 1); }, data, n, chunk, &res, true); break;
    case 3:
        gsm_num_start();
        drive(gsm_str_num_get, data, n, chunk, &res, true);
        break;
    case 4:                                         // the answer window of the table engine
        svc_gsm.answ_tout = 50;
        gsm_answ_clear();
        gsm_tic_restart();
        ended = drive([] { return gsm_cmd_proc() ? 0u : static_cast<u32>(SVC_GSM_RES_RUN); }, data, n, chunk, &res);
        if (ended && svc_gsm.answ_str[svc_gsm.answ_len] != 0) __builtin_trap();      // terminated
        break;
    case 5: {                                       // the line wait (blocking, paced by its pauses)
        fuzz_gsm_feed(data, n);
        svc_gsm_wait_answ("OK", 2, 3, pick & 0x40 ? 1 : 0);
        break;
    }
    case 6: case 7: {                               // the SMS listing
        ended = drive(svc_gsm_sms_in_check, data, n, chunk, &res);
        u32 idx = 0;
        char num[64], txt[(pick & 1) ? 32 : 700];
        u32 len = svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, sizeof(txt));
        if (len) {
            text_chk(txt, sizeof(txt), len);
            if (strnlen(num, sizeof(num)) >= sizeof(num)) __builtin_trap();
        }
        break;
    }
    case 8: case 9: {                               // a USSD request and the network's answer
        if (!svc_gsm_cusd_send_ini("*123#", 5)) __builtin_trap();
        ended = drive(svc_gsm_cusd_send, data, n, chunk, &res);
        char buf[(pick & 1) ? 16 : 700];
        u32 len = 0;
        if (svc_gsm_cusd_get(buf, sizeof(buf), &len)) text_chk(buf, sizeof(buf), len);
        break;
    }
    case 10: {                                      // an SMS send: the prompt and the network's answer
        if (!svc_gsm_sms_send_ini("+39333", 6, "text", 4, 0, 0, 0)) __builtin_trap();
        ended = drive(svc_gsm_sms_send, data, n, chunk, &res);
        break;
    }
    case 11: ended = drive(svc_gsm_status, data, n, chunk, &res); break;
    case 12: {                                      // the bring-up's readers
        svc_gsm.state = SVC_GSM_ST_OFF;
        ended = drive([] {
            u32 r = svc_gsm_connect("4821");
            return r == SVC_GSM_RES_IMEI || r == SVC_GSM_RES_REV ? static_cast<u32>(SVC_GSM_RES_RUN) : r;
        }, data, n, chunk, &res);
        break;
    }
    default: {                                      // the PIN's answer of a bring-up from its SIM row
        svc_gsm.state = SVC_GSM_ST_OFF;
        svc_gsm_connect("4821");
        svc_gsm.sub = 6;
        ended = drive([] {
            u32 r = svc_gsm_connect("4821");
            return r == SVC_GSM_RES_IMEI || r == SVC_GSM_RES_REV ? static_cast<u32>(SVC_GSM_RES_RUN) : r;
        }, data, n, chunk, &res);
        break;
    }
    }
    if (!ended) __builtin_trap();                   // still running after every time-out
    svc_gsm_sleep_fn_set(nullptr);
    return 0;
}
