// svc_gsm_sms.cpp: text-mode SMS (single, and the 4G modem's concatenated parts), reading and
// deleting received SMS one at a time, and USSD requests with the network's answer.
#include <cstdio>
#include <cstring>
#include <iterator>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "telephony/svc_gsm.h"

namespace {
inline constexpr u32 GSM_SMS_TOUT = 1800;           // tics of every SMS and USSD wait
enum : u8 { SMS_DRAIN = 20, SMS_DRAIN_SKIP };
int (*sms_in_skip)(u32 idx, const char *num, const char *txt);
u32 sms_in_decode(char *num, u32 num_size, char *txt, u32 txt_size);
bool sms_in_skip_tst(void);
bool sms_in_seen_tst(void);

// Wrong answers drain the input (quiet 1 s, or 2 s with nothing) before the failure.
u32 sms_drain_start(void)
{
    gsm_rx_empty_start();
    svc_gsm.step = SMS_DRAIN;
    return SVC_GSM_RES_RUN;
}

u32 sms_drain(void)
{
    if (!gsm_rx_empty_tst(10, 20)) return SVC_GSM_RES_RUN;
    return gsm_op_end(SVC_GSM_RES_ERR);
}

// The first passed-over entry of the listing, given as the one read (so that its delete is tried).
u32 sms_in_skip_give(void)
{
    auto &g = svc_gsm;
    g.sms_idx = g.skip_idx;
    g.num_len = g.skip_num_len;
    g.txt_rx_len = g.skip_txt_len;
    memcpy(g.num_buf, g.skip_num, sizeof(g.skip_num));
    memcpy(g.txt_buf, g.skip_txt, sizeof(g.skip_txt));
    g.flags |= GSM_FLG_SMS_RDY;
    return gsm_op_end(SVC_GSM_RES_DATA);
}

// The listing cannot be read on after a passed-over entry: that one is given (after the drain), so
// an entry that spoils the rest of every listing is still deleted and holds up none for good.
u32 sms_in_rest_ko(void)
{
    u32 r = sms_drain_start();
    if (svc_gsm.skip_flg) svc_gsm.step = SMS_DRAIN_SKIP;
    return r;
}

u32 sms_in_rest_tout(void)
{
    return svc_gsm.skip_flg ? sms_in_skip_give() : gsm_op_end(SVC_GSM_RES_TOUT);
}

// Anything but the prompt after the send command: the modem may still be taking text, so its
// text entry is cancelled (ESC) before the failure; a wrong answer is drained first.
u32 sms_prompt_fail(u32 res)
{
    static const char esc[] = "\x1B";
    if (!svc_gsm_str_put(esc, 1)) my_printf("[SGSM] svc_gsm_sms_send: text entry not cancelled\n");
    if (res == SVC_GSM_RES_ERR) return sms_drain_start();
    return gsm_op_end(res);
}

// The character-set step shared by the operations: 0 when done and the next step may run.
u32 sms_cs_step(u8 next)
{
    u32 r = gsm_cs_set(0);
    if (r == SVC_GSM_RES_RUN) return r;
    if (r == SVC_GSM_RES_ERR) return sms_drain_start();
    if (r == SVC_GSM_RES_TOUT) return gsm_op_end(SVC_GSM_RES_ERR);
    svc_gsm.step = next;
    gsm_tic_restart();
    return SVC_GSM_RES_OK;
}

int ucs2_set(void)
{
    return svc_gsm.cs_want == GSM_CS_UCS2;
}

u32 sms_send_cmd(void)
{
    char cmd[SVC_GSM_SMS_NUM_MAX * 4 + 48];
    char num[SVC_GSM_SMS_NUM_MAX * 4 + 1];
    if (ucs2_set()) {
        if (!gsm_ucs2_hex_enc(svc_gsm.num_buf, svc_gsm.num_len, num, sizeof(num), nullptr))
            return gsm_op_end(SVC_GSM_RES_ERR);
    } else {
        memcpy(num, svc_gsm.num_buf, svc_gsm.num_len);
        num[svc_gsm.num_len] = 0;
    }
    if (svc_gsm.part_tot)
        snprintf(cmd, sizeof(cmd), "AT+QCMGS=\"%s\",%u,%u,%u\r", num, svc_gsm.part_ref, svc_gsm.part_seq, svc_gsm.part_tot);
    else
        snprintf(cmd, sizeof(cmd), "AT+CMGS=\"%s\"\r", num);
    if (!gsm_cmd_put(cmd)) return gsm_op_end(SVC_GSM_RES_ERR);
    gsm_tic_restart();
    gsm_rx_buf_clear();
    svc_gsm.step = 3;
    return SVC_GSM_RES_RUN;
}

u32 sms_send_txt(void)
{
    char out[SVC_GSM_SMS_TXT_MAX * 4 + 2];
    u32 n = 0;
    if (ucs2_set()) {
        if (!gsm_ucs2_hex_enc(svc_gsm.txt_buf, svc_gsm.txt_tx_len, out, sizeof(out), &n))
            return gsm_op_end(SVC_GSM_RES_ERR);
    } else {
        for (u32 i = 0; i < svc_gsm.txt_tx_len; i++) {
            u8 c = static_cast<u8>(svc_gsm.txt_buf[i]);
            out[n++] = c < 32 ? ' ' : static_cast<char>(c);
        }
    }
    out[n++] = 0x1A;
    if (!svc_gsm_str_put(out, n)) return gsm_op_end(SVC_GSM_RES_ERR);
    gsm_tic_restart();
    gsm_rx_buf_clear();
    svc_gsm.step = 4;
    return SVC_GSM_RES_RUN;
}

// The entry's text line has ended; a text cut at the buffer is not the one sent: given as none
// (not run, deleted).
u32 sms_in_entry_end(void)
{
    auto &g = svc_gsm;
    if (g.txt_cut_flg) g.txt_rx_len = 0;
    g.num_buf[g.num_len] = 0;
    g.txt_buf[g.txt_rx_len] = 0;
    gsm_rx_empty_start();
    g.step = 6;
    return SVC_GSM_RES_RUN;
}

// Reads the rest of a "+CMGL:" line after the index: status, "sender", other fields, text line.
u32 sms_in_scan(void)
{
    auto &g = svc_gsm;
    u8 c;
    while (gsm_rx_get(&c)) {
        gsm_tic_restart();
        switch (g.sub) {
        case 0: if (c == ',') g.sub = 1; break;             // end of the index
        case 1: if (c == '"') g.sub = 2; break;             // the status opens
        case 2: if (c == '"') g.sub = 3; break;             // ... and closes
        case 3: if (c == '"') g.sub = 4; break;             // the sender opens
        case 4:
            if (c == '"') g.sub = 5;
            else if (g.num_len < SVC_GSM_NUM_MAX) g.num_buf[g.num_len++] = static_cast<char>(c);
            break;
        case 5: if (c == '\n') g.sub = 6; break;            // the other fields
        default:
            if (c == '\r') return sms_in_entry_end();
            if (g.txt_rx_len < SVC_GSM_TXT_MAX) g.txt_buf[g.txt_rx_len++] = static_cast<char>(c);
            else g.txt_cut_flg = 1;
            break;
        }
    }
    if (!gsm_tic_tout(100)) return SVC_GSM_RES_RUN;
    if (g.sub == 6) {
        // a text line that never ends (bytes lost on the line): its index is known, so the entry
        // is given without a text and can be deleted
        g.txt_cut_flg = 1;
        return sms_in_entry_end();
    }
    return sms_in_rest_tout();
}

u32 num_value(void)
{
    u32 v = 0;
    for (u32 i = 0; i < svc_gsm.rx_len && v < 100000; i++) v = v * 10 + (svc_gsm.rx_buf[i] - '0');
    return v;
}

int hex_digit(u8 c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The USSD text by its data coding (outside the UCS2 set): 72 four hex digits a character (above
// 255 a blank), 68 two hex digits a byte, anything else as received.
void cusd_decode(u32 dcs)
{
    auto &g = svc_gsm;
    u32 per = dcs == 72 ? 4 : dcs == 68 ? 2 : 0;
    if (ucs2_set() || per == 0) return;
    u32 o = 0;
    for (u32 i = 0; i + per <= g.txt_rx_len; i += per) {
        u32 v = 0;
        bool ok = true;
        for (u32 k = 0; k < per; k++) {
            int d = hex_digit(static_cast<u8>(g.txt_buf[i + k]));
            if (d < 0) ok = false;
            v = v << 4 | static_cast<u32>(d < 0 ? 0 : d);
        }
        if (!ok) break;
        g.txt_buf[o++] = v > 255 ? ' ' : static_cast<char>(v);
    }
    g.txt_rx_len = static_cast<u16>(o);
    g.txt_buf[o] = 0;
}
}   // namespace

int gsm_at_quote_ok(const char *text)
{
    if (!text) return 0;
    // a control character could edit or end the command line (backspace, CR, ESC, ...)
    for (const char *p = text; *p; p++) {
        u8 c = static_cast<u8>(*p);
        if (c == '"' || c < 0x20 || c == 0x7F) return 0;
    }
    return 1;
}

int svc_gsm_sms_send_ini(const char *num, u32 num_len, const char *txt, u32 txt_len, u8 seq, u8 tot, u8 ref)
{
    if (svc_gsm.state != SVC_GSM_ST_IDLE || !num || !txt) return 0;
    if (num_len == 0 || num_len > SVC_GSM_SMS_NUM_MAX || txt_len > SVC_GSM_SMS_TXT_MAX) return 0;
    if (sys.gsm_hw_type != GSM_HW_V4 && (seq || tot || ref)) return 0;
    char n[SVC_GSM_SMS_NUM_MAX + 1];
    memcpy(n, num, num_len);
    n[num_len] = 0;
    if (strlen(n) != num_len || !gsm_at_quote_ok(n)) {
        my_printf("[SGSM] svc_gsm_sms_send_ini: number refused\n");
        return 0;
    }
    memcpy(svc_gsm.num_buf, num, num_len);
    svc_gsm.num_buf[num_len] = 0;
    svc_gsm.num_len = static_cast<u8>(num_len);
    memcpy(svc_gsm.txt_buf, txt, txt_len);
    svc_gsm.txt_buf[txt_len] = 0;
    svc_gsm.txt_tx_len = static_cast<u16>(txt_len);
    svc_gsm.part_seq = seq;
    svc_gsm.part_tot = tot;
    svc_gsm.part_ref = ref;
    svc_gsm.state = SVC_GSM_ST_READY;
    svc_gsm.op = GSM_OP_SMS_SEND;
    svc_gsm.step = 0;
    return 1;
}

// The first call of a prepared text operation starts it in the text character set; 0 when the
// service holds another operation (a prepared one is then ended).
static int sms_op_run(u32 op)
{
    auto &g = svc_gsm;
    if (g.op != op || (g.state != SVC_GSM_ST_READY && g.state != SVC_GSM_ST_RUN)) {
        if (g.state == SVC_GSM_ST_READY) gsm_op_end(0);
        return 0;
    }
    if (g.state == SVC_GSM_ST_READY) {
        g.state = SVC_GSM_ST_RUN;
        gsm_cs_set(1);
        g.step = 1;
    }
    return 1;
}

u32 svc_gsm_sms_send(void)
{
    auto &g = svc_gsm;
    if (!sms_op_run(GSM_OP_SMS_SEND)) return SVC_GSM_RES_ERR;
    u32 r;
    switch (g.step) {
    case 1:
        r = sms_cs_step(2);
        return r == SVC_GSM_RES_OK ? SVC_GSM_RES_RUN : r;
    case 2:
        if (!gsm_tic_tout(20)) return SVC_GSM_RES_RUN;
        return sms_send_cmd();
    case 3:
        r = gsm_match_all("\r\n> ");
        if (r == SVC_GSM_RES_OK) return sms_send_txt();
        if (r == SVC_GSM_RES_ERR) return sms_prompt_fail(SVC_GSM_RES_ERR);
        return gsm_tic_tout(GSM_SMS_TOUT) ? sms_prompt_fail(SVC_GSM_RES_TOUT) : SVC_GSM_RES_RUN;
    case 4:
        r = gsm_match_all("\r\n+CMS ERROR:");
        if (r == SVC_GSM_RES_OK) return sms_drain_start();
        if (r == SVC_GSM_RES_ERR) g.step = 5;
        r = SVC_GSM_RES_RUN;
        break;
    case 5:
        r = gsm_match_tail(g.part_tot ? "\r\n+QCMGS: " : "\r\n+CMGS: ");
        if (r == SVC_GSM_RES_OK) {
            gsm_num_start();
            g.step = 6;
            r = SVC_GSM_RES_RUN;
        }
        break;
    case 6:
        r = gsm_str_num_get();
        if (r == SVC_GSM_RES_OK) {
            g.step = 7;
            r = SVC_GSM_RES_RUN;
        }
        break;
    case 7:
        r = gsm_match_all("\r\n\r\nOK\r\n");
        if (r == SVC_GSM_RES_OK) return gsm_op_end(SVC_GSM_RES_OK);
        break;
    case SMS_DRAIN: return sms_drain();
    default: return gsm_op_end(SVC_GSM_RES_ERR);
    }
    if (r == SVC_GSM_RES_ERR) return sms_drain_start();
    return gsm_tic_tout(GSM_SMS_TOUT) ? gsm_op_end(SVC_GSM_RES_TOUT) : SVC_GSM_RES_RUN;
}

u32 svc_gsm_sms_in_check(void)
{
    auto &g = svc_gsm;
    if (g.state == SVC_GSM_ST_IDLE) {
        g.state = SVC_GSM_ST_RUN;
        g.op = GSM_OP_SMS_IN;
        gsm_cs_set(1);
        g.step = 1;
        g.skip_flg = 0;
        memset(g.seen_idx_msk, 0, sizeof(g.seen_idx_msk));
    } else if (g.state != SVC_GSM_ST_RUN || g.op != GSM_OP_SMS_IN) {
        return SVC_GSM_RES_ERR;
    }
    switch (g.step) {
    case 1: {
        u32 r = sms_cs_step(2);
        if (r != SVC_GSM_RES_OK) return r;
        if (!gsm_cmd_put("AT+CMGL=\"REC UNREAD\"\r")) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_rx_empty_start();
        return SVC_GSM_RES_RUN;
    }
    case 2:
        if (!gsm_rx_empty_tst(10, 100)) return SVC_GSM_RES_RUN;
        if (!gsm_cmd_put("AT+CMGL=\"REC READ\"\r")) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        g.step = 3;
        return SVC_GSM_RES_RUN;
    case 3: {
        u32 r = gsm_match_all("\r\nOK\r\n");
        if (r == SVC_GSM_RES_OK) return gsm_op_end(SVC_GSM_RES_OK);
        if (r == SVC_GSM_RES_ERR) {
            r = gsm_match_all("\r\n+CMGL:");
            if (r == SVC_GSM_RES_ERR) return sms_drain_start();
            if (r == SVC_GSM_RES_OK) {
                gsm_rx_buf_clear();
                gsm_num_start();
                g.step = 4;
                return SVC_GSM_RES_RUN;
            }
        }
        return gsm_tic_tout(100) ? gsm_op_end(SVC_GSM_RES_TOUT) : SVC_GSM_RES_RUN;
    }
    case 4: {
        u32 r = gsm_str_num_get();
        if (r == SVC_GSM_RES_ERR) return sms_in_rest_ko();
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(100) ? sms_in_rest_tout() : r;
        g.sms_idx = static_cast<u16>(num_value() > 65535 ? 65535 : num_value());
        g.num_len = 0;
        g.txt_rx_len = 0;
        g.txt_cut_flg = 0;
        g.sub = 0;
        g.step = 5;
        return SVC_GSM_RES_RUN;
    }
    case 5: {
        u32 r = sms_in_scan();
        if (g.step == 6 && sms_in_seen_tst()) {
            // one index holds one SMS: a listing that shows it again is not believed
            my_printf("[SGSM] svc_gsm_sms_in_check: index %u listed twice, the second passed over\n", g.sms_idx);
            gsm_rx_buf_clear();
            g.step = 7;
        } else if (g.step == 6 && sms_in_skip_tst()) {
            if (!g.skip_flg) {
                g.skip_flg = 1;
                g.skip_idx = g.sms_idx;
                g.skip_num_len = g.num_len;
                g.skip_txt_len = g.txt_rx_len;
                memcpy(g.skip_num, g.num_buf, sizeof(g.skip_num));
                memcpy(g.skip_txt, g.txt_buf, sizeof(g.skip_txt));
            }
            gsm_rx_buf_clear();
            g.step = 7;
        }
        return r;
    }
    case 7: {
        // after a passed-over entry: the next one, or the listing's end
        u32 r = gsm_match_all("\n+CMGL:");
        if (r == SVC_GSM_RES_OK) {
            gsm_rx_buf_clear();
            gsm_num_start();
            g.step = 4;
            return SVC_GSM_RES_RUN;
        }
        if (r == SVC_GSM_RES_ERR) {
            r = gsm_match_all("\n\r\nOK\r\n");
            // only passed-over entries: the first is given again, so its delete is retried
            if (r == SVC_GSM_RES_OK) return sms_in_skip_give();
            if (r == SVC_GSM_RES_ERR) return sms_in_rest_ko();
        }
        return gsm_tic_tout(100) ? sms_in_rest_tout() : SVC_GSM_RES_RUN;
    }
    case 6:
        if (!gsm_rx_empty_tst(2, 2)) return SVC_GSM_RES_RUN;
        g.flags |= GSM_FLG_SMS_RDY;
        return gsm_op_end(SVC_GSM_RES_DATA);
    case SMS_DRAIN_SKIP:
        if (!gsm_rx_empty_tst(10, 20)) return SVC_GSM_RES_RUN;
        return sms_in_skip_give();
    case SMS_DRAIN: return sms_drain();
    default: return gsm_op_end(SVC_GSM_RES_ERR);
    }
}

void svc_gsm_sms_in_skip_set(int (*skip)(u32 idx, const char *num, const char *txt))
{
    sms_in_skip = skip;
}

u32 svc_gsm_sms_in_get(u32 *idx, char *num, u32 num_size, char *txt, u32 txt_size)
{
    auto &g = svc_gsm;
    if (!(g.flags & GSM_FLG_SMS_RDY)) return 0;
    g.flags &= static_cast<u8>(~GSM_FLG_SMS_RDY);
    if (idx) *idx = g.sms_idx;                          // also for a text not given: it can be deleted
    return sms_in_decode(num, num_size, txt, txt_size);
}

namespace {
u32 sms_in_decode(char *num, u32 num_size, char *txt, u32 txt_size)
{
    auto &g = svc_gsm;
    if (!num || !txt || g.txt_rx_len == 0) return 0;
    u32 tlen = 0;
    if (ucs2_set()) {
        u32 nlen = 0;
        if (!gsm_ucs2_hex_dec(g.num_buf, g.num_len, num, num_size, &nlen)) return 0;
        if (!gsm_ucs2_hex_dec(g.txt_buf, g.txt_rx_len, txt, txt_size, &tlen)) return 0;
        return tlen;
    }
    if (g.num_len + 1u > num_size || g.txt_rx_len + 1u > txt_size) return 0;
    memcpy(num, g.num_buf, g.num_len);
    num[g.num_len] = 0;
    memcpy(txt, g.txt_buf, g.txt_rx_len);
    txt[g.txt_rx_len] = 0;
    return g.txt_rx_len;
}

// The entry just read has an index an earlier entry of this listing had; the index is marked.
bool sms_in_seen_tst(void)
{
    auto &g = svc_gsm;
    if (g.sms_idx >= 32 * std::size(g.seen_idx_msk)) return false;
    const u32 bit = 1u << (g.sms_idx % 32);
    u32 &w = g.seen_idx_msk[g.sms_idx / 32];
    if (w & bit) return true;
    w |= bit;
    return false;
}

// The entry just read is one the caller passes over.
bool sms_in_skip_tst(void)
{
    if (!sms_in_skip) return false;
    char num[SVC_GSM_NUM_MAX + 1], txt[SVC_GSM_TXT_MAX + 1];
    if (!sms_in_decode(num, sizeof(num), txt, sizeof(txt))) return sms_in_skip(svc_gsm.sms_idx, nullptr, nullptr) != 0;
    return sms_in_skip(svc_gsm.sms_idx, num, txt) != 0;
}
}   // namespace

u32 svc_gsm_sms_del(u32 idx)
{
    auto &g = svc_gsm;
    if (g.state == SVC_GSM_ST_IDLE) {
        g.state = SVC_GSM_ST_RUN;
        g.op = GSM_OP_SMS_DEL;
        g.step = 0;
        gsm_rx_empty_start();
    } else if (g.state != SVC_GSM_ST_RUN || g.op != GSM_OP_SMS_DEL) {
        return SVC_GSM_RES_ERR;
    }
    if (g.step == 0) {
        if (!gsm_rx_empty_tst(10, 10)) return SVC_GSM_RES_RUN;
        char cmd[24];
        // Two characters below 100 (a blank for the leading zero); the whole index above.
        if (idx < 100) snprintf(cmd, sizeof(cmd), "AT+CMGD=%2u\r", idx);
        else snprintf(cmd, sizeof(cmd), "AT+CMGD=%u\r", idx);
        if (!gsm_cmd_put(cmd)) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        g.step = 1;
        return SVC_GSM_RES_RUN;
    }
    u32 r = gsm_match_all("\r\nOK\r\n");
    if (r != SVC_GSM_RES_RUN) return gsm_op_end(r);
    return gsm_tic_tout(50) ? gsm_op_end(SVC_GSM_RES_TOUT) : r;
}

int svc_gsm_cusd_send_ini(const char *code, u32 len)
{
    if (svc_gsm.state != SVC_GSM_ST_IDLE || !code || len == 0 || len > SVC_GSM_TXT_MAX) return 0;
    char tmp[SVC_GSM_TXT_MAX + 1];
    memcpy(tmp, code, len);
    tmp[len] = 0;
    if (strlen(tmp) != len || !gsm_at_quote_ok(tmp)) {
        my_printf("[SGSM] svc_gsm_cusd_send_ini: code refused\n");
        return 0;
    }
    memcpy(svc_gsm.txt_buf, tmp, len + 1);
    svc_gsm.txt_tx_len = static_cast<u16>(len);
    svc_gsm.state = SVC_GSM_ST_READY;
    svc_gsm.op = GSM_OP_CUSD;
    svc_gsm.step = 0;
    return 1;
}

u32 svc_gsm_cusd_send(void)
{
    auto &g = svc_gsm;
    if (!sms_op_run(GSM_OP_CUSD)) return SVC_GSM_RES_ERR;
    u32 r = SVC_GSM_RES_RUN;
    switch (g.step) {
    case 1: {
        r = sms_cs_step(2);
        if (r != SVC_GSM_RES_OK) return r;
        char code[SVC_GSM_TXT_MAX * 4 + 1];
        if (sys.gsm_hw_type == GSM_HW_V4 && ucs2_set()) {
            if (!gsm_ucs2_hex_enc(g.txt_buf, g.txt_tx_len, code, sizeof(code), nullptr))
                return gsm_op_end(SVC_GSM_RES_ERR);
        } else {
            memcpy(code, g.txt_buf, g.txt_tx_len + 1u);
        }
        char cmd[SVC_GSM_TXT_MAX * 4 + 20];
        snprintf(cmd, sizeof(cmd), "AT+CUSD=1,\"%s\"\r", code);
        if (!gsm_cmd_put(cmd)) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        return SVC_GSM_RES_RUN;
    }
    case 2: r = gsm_match_all("\r\nOK\r\n\r\n+CUSD: "); break;
    case 3: case 7: r = gsm_str_num_get(); break;
    case 4: r = gsm_match_all(",\""); break;
    case 5: {
        u8 c;
        while (gsm_rx_rd(&c, 0)) {
            if (c == '"') {
                r = SVC_GSM_RES_OK;
                break;
            }
            if (g.txt_rx_len >= SVC_GSM_TXT_MAX) {
                my_printf("[SGSM] svc_gsm_cusd_send: answer longer than %u bytes\n", SVC_GSM_TXT_MAX);
                return sms_drain_start();
            }
            g.txt_buf[g.txt_rx_len++] = static_cast<char>(c);
            gsm_rx_get(nullptr);
        }
        if (r == SVC_GSM_RES_OK) {
            gsm_rx_get(nullptr);
            g.txt_buf[g.txt_rx_len] = 0;
        }
        break;
    }
    case 6: r = gsm_match_all(","); break;
    case 8:
        if (!gsm_rx_empty_tst(10, 10)) return SVC_GSM_RES_RUN;
        g.flags |= GSM_FLG_CUSD_RDY;
        return gsm_op_end(SVC_GSM_RES_DATA);
    case SMS_DRAIN: return sms_drain();
    default: return gsm_op_end(SVC_GSM_RES_ERR);
    }
    if (r == SVC_GSM_RES_ERR) return sms_drain_start();
    if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(GSM_SMS_TOUT) ? gsm_op_end(SVC_GSM_RES_TOUT) : r;
    if (g.step == 4) g.txt_rx_len = 0;
    if (g.step == 7) {
        cusd_decode(num_value());
        gsm_rx_empty_start();
    }
    g.step++;
    gsm_rx_buf_clear();
    gsm_num_start();
    return SVC_GSM_RES_RUN;
}

int svc_gsm_cusd_get(char *buf, u32 size, u32 *len)
{
    auto &g = svc_gsm;
    if (!(g.flags & GSM_FLG_CUSD_RDY) || !buf) return 0;
    g.flags &= static_cast<u8>(~GSM_FLG_CUSD_RDY);
    u32 n = 0;
    if (ucs2_set()) {
        if (!gsm_ucs2_hex_dec(g.txt_buf, g.txt_rx_len, buf, size, &n)) return 0;
    } else {
        if (g.txt_rx_len + 1u > size) return 0;
        memcpy(buf, g.txt_buf, g.txt_rx_len);
        buf[g.txt_rx_len] = 0;
        n = g.txt_rx_len;
    }
    if (len) *len = n;
    return 1;
}
