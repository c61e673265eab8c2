// svc_gsm_call.cpp: voice calls over the modem (dial and call-list polling, caller id of a ring,
// answer, supervision, hang-up, the speech codec) and the co-processor's line switching around
// a call.
#include <cstring>
#include <initializer_list>
#include "runtime/log.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "telephony/svc_gsm.h"

namespace {
// Co-processor requests of the line and audio paths (their meaning belongs to its firmware).
enum : u8 { PSC_LINE_RELAY = 9, PSC_LINE_TAKE = 11, PSC_AUDIO_PATH = 14, PSC_PROMPT_PATH = 18, PSC_LINE_AUDIO = 19 };
inline constexpr u16 AUDO_LINE_MSK_V1 = 268, AUDO_LINE_MSK = 30;

// DIAL_RES runs once; after the OK to the dial command the other two alternate, a pause and a
// call-list query, until the call is answered, gone or a step fails.
enum : u8 { DIAL_RES = 1, DIAL_POLL_WAIT = 2, DIAL_POLL_ANSW = 3 };

// The copy into buf has no bound of its own, so a request may carry at most 8 data bytes (the
// calls below pass one or three). gsm_off_hook takes a non-zero result as accepted.
int psc_req(u8 code, std::initializer_list<u8> data)
{
    u8 buf[8] = {};
    u32 n = 0;
    for (u8 b : data) buf[n++] = b;
    return mod_psc_pdu_req_cfm(code, buf, n, nullptr, 0, nullptr);
}

// The last "+CLCC: " line of the buffer: the status digit, 0 when there is no line.
u8 clcc_status(void)
{
    static const char key[] = "\r\n+CLCC: ";
    const u32 kn = sizeof(key) - 1;
    if (svc_gsm.rx_len < 10) return 0;
    // Starts at the last place where the 9-character key still fits and goes down, so the last row
    // wins: with rx_len 30 the first i tried is 21.
    for (u32 i = svc_gsm.rx_len - kn + 1; i-- > 0;) {
        if (memcmp(svc_gsm.rx_buf + i, key, kn) != 0) continue;
        // In "\r\n+CLCC: 1,0,3" the call number is at 9, the direction at 11 and the status at 13,
        // which holds for a one-digit call number. A row cut before its status reads like no row.
        return i + 13 < svc_gsm.rx_len ? svc_gsm.rx_buf[i + 13] : 0;
    }
    return 0;
}

// Blocks the caller until the codec change ends; it does end, because the waits for an answer are
// limited to 50 tics. Success is GSM_RES_OK, the modem's code.
u32 codec_run(u32 flag)
{
    u32 r;
    while ((r = svc_gsm_audio_voice_set(flag)) == SVC_GSM_RES_WAIT) svc_gsm_sleep_ms(10);
    return r;
}
}   // namespace

// Needs an idle driver and leaves it READY, the state from which svc_gsm_dial sends the stored
// number.
int svc_gsm_dial_ini(const char *num, u32 len)
{
    if (svc_gsm.state != SVC_GSM_ST_IDLE || !num || len == 0 || len > SVC_GSM_NUM_MAX) return 0;
    // The number goes into the command line as it is: a carriage return in it would end the dial
    // command and start another.
    for (u32 i = 0; i < len; i++) {
        char c = num[i];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#')) {
            my_printf("[SGSM] svc_gsm_dial_ini: number refused\n");
            return 0;
        }
    }
    memcpy(svc_gsm.num_buf, num, len);
    svc_gsm.num_buf[len] = 0;
    svc_gsm.num_len = static_cast<u8>(len);
    svc_gsm.state = SVC_GSM_ST_READY;
    svc_gsm.op = GSM_OP_NONE;
    return 1;
}

// Called again and again: RUN until the modem takes the command, DIALLED once, then WAIT between
// polls and GSM_RES_NO_CARRIER after a poll that finds the call unanswered. That last code is no
// end while the state stays DIAL; SVC_GSM_RES_OK means answered.
u32 svc_gsm_dial(void)
{
    auto &g = svc_gsm;
    if (g.state == SVC_GSM_ST_READY && g.op == GSM_OP_NONE) {
        char cmd[SVC_GSM_NUM_MAX + 8] = "ATD";
        memcpy(cmd + 3, g.num_buf, g.num_len);
        // The semicolon asks for a voice call. The three bytes include the terminator, so the
        // longest number needs SVC_GSM_NUM_MAX + 6 of the buffer's + 8.
        memcpy(cmd + 3 + g.num_len, ";\r", 3);
        g.state = SVC_GSM_ST_DIAL;
        if (!gsm_cmd_put(cmd)) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        g.step = DIAL_RES;
        return SVC_GSM_RES_RUN;
    }
    if (g.state != SVC_GSM_ST_DIAL) return SVC_GSM_RES_ERR;
    switch (g.step) {
    case DIAL_RES: {
        u32 r = gsm_str_get_match_modem();
        if (r == SVC_GSM_RES_RUN && !gsm_tic_tout(500)) return r;
        // no answer, junk or CONNECT: the line may be in data mode; escaped and hung up first
        if (r == SVC_GSM_RES_RUN || r == GSM_RES_CONNECT || r == GSM_RES_OTHER) gsm_data_escape("ATH\r");
        if (r == SVC_GSM_RES_RUN) return gsm_op_end(SVC_GSM_RES_TOUT);
        if (r != GSM_RES_OK) return gsm_op_end(r);
        g.step = DIAL_POLL_WAIT;
        gsm_tic_restart();
        return SVC_GSM_RES_DIALLED;
    }
    case DIAL_POLL_WAIT:
        if (!gsm_tic_tout(10)) return SVC_GSM_RES_WAIT;
        if (!gsm_cmd_put("AT+CLCC\r")) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        // Emptied so that clcc_status finds the rows of this query and none of the previous one.
        gsm_rx_buf_clear();
        g.step = DIAL_POLL_ANSW;
        return SVC_GSM_RES_WAIT;
    default: {
        u32 r = gsm_match_tail("\r\nOK\r\n");
        if (r == SVC_GSM_RES_ERR) return gsm_op_end(r);
        if (r == SVC_GSM_RES_RUN) {
            if (!gsm_tic_tout(50)) return SVC_GSM_RES_WAIT;
            g.step = DIAL_POLL_WAIT;                        // silence: poll again
            gsm_tic_restart();
            return SVC_GSM_RES_WAIT;
        }
        // A row "1,0,3,..." gives '3', still ringing, and polling goes on; "1,0,0,..." gives '0',
        // an active call.
        u8 st = clcc_status();
        if (st == 0) return gsm_op_end(SVC_GSM_RES_ERR);    // the call is gone
        if (st == '0') {
            g.state = SVC_GSM_ST_CALL;
            g.op = GSM_OP_NONE;
            return SVC_GSM_RES_OK;
        }
        g.step = DIAL_POLL_WAIT;
        gsm_tic_restart();
        return GSM_RES_NO_CARRIER;                          // set up, not answered yet
    }
    }
}

// The first call needs an idle driver; the 300 tics count from there and cover the whole line. The
// steps are tests in sequence, not a switch, so one call can go through all of them when the input
// is already there.
u32 svc_gsm_ring(void)
{
    auto &g = svc_gsm;
    if (g.state == SVC_GSM_ST_IDLE) {
        g.state = SVC_GSM_ST_RUN;
        g.op = GSM_OP_RING;
        g.step = 0;
        g.num_len = 0;
        gsm_tic_restart();
        gsm_rx_buf_clear();
    } else if (g.state != SVC_GSM_ST_RUN || g.op != GSM_OP_RING) {
        return SVC_GSM_RES_ERR;
    }
    u32 r = SVC_GSM_RES_RUN;
    if (g.step == 0) {
        r = gsm_str_get_match_str("\r\n+CLIP:", 8, 1);
        if (r == SVC_GSM_RES_OK) g.step = 1;
    }
    if (g.step == 1) {
        u8 c;
        // The byte is looked at first and taken at the end of the loop. Blank and quote are
        // skipped while no digit is stored, so an empty number ("\"\",") ends at the comma with
        // num_len 0 and still gives OK.
        while (gsm_rx_rd(&c, 0)) {
            bool digit = (c >= '0' && c <= '9') || c == '+';
            if (digit) {
                // Digits beyond the buffer are dropped but still taken from the input.
                if (g.num_len < SVC_GSM_NUM_MAX) g.num_buf[g.num_len++] = static_cast<char>(c);
            } else if (g.num_len > 0 || (c != ' ' && c != '"')) {
                g.step = 2;
                gsm_rx_buf_clear();
                break;
            }
            gsm_rx_get(nullptr);
        }
    }
    if (g.step == 2) {
        r = gsm_str_get_match_str("\r\n", 2, 1);
        if (r == SVC_GSM_RES_OK) return gsm_op_end(SVC_GSM_RES_OK);
    }
    if (r == SVC_GSM_RES_ERR) return gsm_op_end(r);
    return gsm_tic_tout(300) ? gsm_op_end(SVC_GSM_RES_TOUT) : SVC_GSM_RES_RUN;
}

// The copy has no terminator, so the caller needs len. A withheld number gives 1 with length 0.
int svc_gsm_cli_get(char *buf, u32 size, u32 *len)
{
    if (!buf || svc_gsm.num_len > size) return 0;
    memcpy(buf, svc_gsm.num_buf, svc_gsm.num_len);
    if (len) *len = svc_gsm.num_len;
    return 1;
}

// The first call sends and returns WAIT, the later ones look for the answer for up to 10 tics.
u32 svc_gsm_ring_answ(void)
{
    auto &g = svc_gsm;
    if (g.state == SVC_GSM_ST_IDLE) {
        g.state = SVC_GSM_ST_RUN;
        g.op = GSM_OP_ANSW;
        if (!gsm_cmd_put("ATA\r")) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        return SVC_GSM_RES_WAIT;
    }
    if (g.state != SVC_GSM_ST_RUN || g.op != GSM_OP_ANSW) return SVC_GSM_RES_ERR;
    u32 r = gsm_match_all("\r\nOK\r\n");
    if (r == SVC_GSM_RES_OK) {
        // gsm_op_end leaves the driver idle, so the call state has to be set after it.
        gsm_op_end(0);
        g.state = SVC_GSM_ST_CALL;
        return SVC_GSM_RES_OK;
    }
    if (r == SVC_GSM_RES_ERR) return gsm_op_end(r);
    return gsm_tic_tout(10) ? gsm_op_end(SVC_GSM_RES_TOUT) : SVC_GSM_RES_WAIT;
}

// In a call, a complete modem result ends the operation and is passed on. During a codec change
// the state is RUN, so the input is left alone and the answer to that command is not taken here.
u32 svc_gsm_phone(void)
{
    switch (svc_gsm.state) {
    case SVC_GSM_ST_CALL: {
        u32 r = gsm_str_get_match_modem();
        if (r == SVC_GSM_RES_RUN) return r;
        return gsm_op_end(r);
    }
    case SVC_GSM_ST_IDLE: case SVC_GSM_ST_READY: case SVC_GSM_ST_RUN: return SVC_GSM_RES_RUN;
    default: return SVC_GSM_RES_ERR;
    }
}

// Blocking: "ATH", once more without OK; the driver ends idle.
u32 svc_gsm_hang_up(void)
{
    u32 r = SVC_GSM_RES_TOUT;
    for (u32 i = 0; i < 2; i++) {
        // A refused send uses up one of the two tries; if both are refused the result stays TOUT.
        if (!gsm_cmd_put("ATH\r")) continue;
        gsm_tic_restart();
        gsm_rx_buf_clear();
        for (;;) {
            r = gsm_match_all("\r\nOK\r\n");
            if (r != SVC_GSM_RES_RUN) break;
            if (gsm_tic_tout(10)) {
                r = SVC_GSM_RES_TOUT;
                break;
            }
            svc_gsm_sleep_ms(10);
        }
        if (r == SVC_GSM_RES_OK) break;
    }
    return gsm_op_end(r);
}

// Two commands in four steps: 0 and 2 send, 1 and 3 wait. It may start idle or in a call and goes
// back to that state at the end. The flag is read at step 0 alone, and has no effect on V4, which
// gets a plain "AT" both times.
u32 svc_gsm_audio_voice_set(u32 flag)
{
    auto &g = svc_gsm;
    bool v4 = sys.gsm_hw_type == GSM_HW_V4;
    if (g.op != GSM_OP_CODEC) {
        if (g.state != SVC_GSM_ST_IDLE && g.state != SVC_GSM_ST_CALL) return SVC_GSM_RES_ERR;
        g.scratch = g.state;                                // the state to return to
        g.state = SVC_GSM_ST_RUN;
        g.op = GSM_OP_CODEC;
        g.step = 0;
    }
    // gsm_op_end makes the driver idle; without putting the saved state back, a codec change
    // during a call would end its supervision by svc_gsm_phone.
    auto end = [&](u32 res) {
        u8 back = g.scratch;
        gsm_op_end(res);
        g.state = back;
        return res;
    };
    if (g.step == 0 || g.step == 2) {
        const char *cmd = v4 ? "AT\r" : g.step == 2 ? "AT#HFMICG=0\r" : flag ? "AT#CODEC=0\r" : "AT#CODEC=1\r";
        if (!gsm_cmd_put(cmd)) return end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        g.step++;
        return SVC_GSM_RES_WAIT;
    }
    u32 r = gsm_str_get_match_modem();
    if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(50) ? end(SVC_GSM_RES_TOUT) : SVC_GSM_RES_WAIT;
    // The second answer is final whatever it is; the first must be OK for the second command to be
    // sent.
    if (g.step == 3 || r != GSM_RES_OK) return end(r);
    g.step = 2;
    return SVC_GSM_RES_WAIT;
}

// Blocks while the codec is switched, unless keep_codec_flg is set. The codec needs the driver
// idle or in a call, otherwise the result is 0.
int gsm_off_hook(u32 off_hook_flg, u32 line_audio_flg, u32 keep_codec_flg)
{
    u16 msk = sys.aud_variant == 1 ? AUDO_LINE_MSK_V1 : AUDO_LINE_MSK;
    if (off_hook_flg) {
        // The relay is asked for only after the line has been granted; either refusal ends here,
        // before prompt path, audio switch and codec are touched.
        if (!psc_req(PSC_LINE_TAKE, {0}) || !psc_req(PSC_LINE_RELAY, {1})) {
            my_printf("[GSM ] gsm_off_hook: line refused by the co-processor\n");
            return 0;
        }
        psc_req(PSC_PROMPT_PATH, {0});
        if (line_audio_flg) svc_audo_swi_set(AUDO_USER_LINE, msk, 1);
        if (!keep_codec_flg) return codec_run(0) == GSM_RES_OK;
        return 1;
    }
    int res = 1;
    // A codec failure is kept for the result but does not stop the release, so the line is given
    // back in any case.
    if (!keep_codec_flg) res = codec_run(1) == GSM_RES_OK;
    psc_req(PSC_AUDIO_PATH, {0, 5, 1});
    psc_req(PSC_LINE_AUDIO, {0});
    psc_req(PSC_PROMPT_PATH, {0});
    psc_req(PSC_LINE_RELAY, {0});
    psc_req(PSC_LINE_TAKE, {1});
    if (line_audio_flg) svc_audo_swi_set(AUDO_USER_LINE, msk, 0);
    return res;
}
