// svc_gsm_rx.cpp: the receive matchers over the UART ring (none consumes a reply that is only
// partly there), the drain, and the UCS2 hex forms of texts.
#include <cstring>
#include "runtime/util.h"
#include "telephony/svc_gsm.h"

namespace {
// One reply of the modem, with its length excluding the terminating zero.
struct gsm_res_code_desc_t {
    const char *text;
    u32 len;
};
// The row's index is the value gsm_str_get_match_modem returns, so the order of rows is part of
// the interface; the null text ends the search.
const gsm_res_code_desc_t gsm_res_code_desc_tbl[] = {
    {"\r\nOK\r\n", 6}, {"\r\nCONNECT\r\n", 11}, {"\r\nRING\r\n", 8}, {"\r\nNO CARRIER\r\n", 14},
    {"\r\nERROR\r\n", 9}, {"\r\nNO DIALTONE\r\n", 15}, {"\r\nBUSY\r\n", 8}, {"\r\nNO ANSWER\r\n", 13},
    {nullptr, 0},                                   // GSM_RES_OTHER
};
inline constexpr u32 GSM_RES_OTHER_MIN = 256;       // bytes of junk that end a result-code match

// Moves n head bytes of the ring into the receive buffer; 0 when the buffer is full.
int gsm_rx_take(u32 n)
{
    for (u32 i = 0; i < n; i++) {
        u8 c;
        if (!gsm_rx_get(&c) || !gsm_rx_buf_put(c)) return 0;
    }
    return 1;
}

int hex_val(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}   // namespace

// Tries every reply at the head of the ring. A reply only partly there fails its row without being
// consumed, so the next call can match it whole.
u32 gsm_str_get_match_modem(void)
{
    for (u32 r = 0; gsm_res_code_desc_tbl[r].text; r++) {
        const auto &row = gsm_res_code_desc_tbl[r];
        u32 i = 0;
        for (; i < row.len; i++) {
            u8 c;
            if (!gsm_rx_rd(&c, i) || c != static_cast<u8>(row.text[i])) break;
        }
        if (i < row.len) continue;                  // not there, or not this one
        // Room is tested before anything is taken, as gsm_rx_take would otherwise stop with the
        // reply half moved.
        if (svc_gsm.rx_len + row.len > GSM_RX_BUF_SIZE) return GSM_RES_OTHER;
        gsm_rx_take(row.len);
        return r;
    }
    // Offset 255 can be read only when 256 bytes are waiting; they stay in the ring.
    if (gsm_rx_rd(nullptr, GSM_RES_OTHER_MIN - 1)) return GSM_RES_OTHER;
    return SVC_GSM_RES_RUN;
}

// Compares at the head of the ring and consumes only a full match. After an error the caller can
// thus try another text on the same bytes: with "\r\n+C" waiting, "\r\nOK\r\n" fails at the third
// byte while "\r\n+CMGL:" is still running.
u32 gsm_str_get_match_all(const char *text, u32 len)
{
    for (u32 i = 0; i < len; i++) {
        u8 c;
        if (!gsm_rx_rd(&c, i)) {
            // the bytes there so far agree; the rest has not come
            return SVC_GSM_RES_RUN;
        }
        if (c != static_cast<u8>(text[i])) return SVC_GSM_RES_ERR;
    }
    if (svc_gsm.rx_len + len > GSM_RX_BUF_SIZE) return SVC_GSM_RES_ERR;
    gsm_rx_take(len);
    return SVC_GSM_RES_OK;
}

// Finds the text behind any leading bytes by moving input to the receive buffer and comparing the
// buffer's tail. The buffer carries the progress between calls, so it must not be cleared while
// the match runs.
u32 gsm_str_get_match_str(const char *text, u32 len, u32 slide_flg)
{
    u8 c;
    while (gsm_rx_rd(&c, 0)) {
        // Sliding drops the oldest byte, so leading junk cannot fill the buffer; without it all
        // the input is kept and a full buffer is an error.
        if (slide_flg && svc_gsm.rx_len >= len && len > 0) {
            memmove(svc_gsm.rx_buf, svc_gsm.rx_buf + 1, svc_gsm.rx_len - 1);
            svc_gsm.rx_len--;
        }
        if (!gsm_rx_buf_put(c)) return SVC_GSM_RES_ERR;
        gsm_rx_get(nullptr);
        if (svc_gsm.rx_len >= len && memcmp(svc_gsm.rx_buf + svc_gsm.rx_len - len, text, len) == 0)
            return SVC_GSM_RES_OK;
    }
    return SVC_GSM_RES_RUN;
}

u32 gsm_str_get_match_str_at_resp_rx_ok(void)
{
    return gsm_str_get_match_str("\r\n\r\nOK\r\n", 8, 0);
}

void gsm_num_start(void)
{
    svc_gsm.num_digit_cnt = 0;
}

// A number is complete only when a non-digit follows, and that byte stays in the ring: "12,"
// leaves "12" in the buffer and the comma for the next match. Call gsm_num_start first.
u32 gsm_str_num_get(void)
{
    u8 c;
    while (gsm_rx_rd(&c, 0)) {
        if (c == ' ' && svc_gsm.num_digit_cnt == 0) {
            gsm_rx_get(nullptr);
            continue;
        }
        if (c < '0' || c > '9') return svc_gsm.num_digit_cnt ? SVC_GSM_RES_OK : SVC_GSM_RES_ERR;
        if (!gsm_rx_buf_put(c)) return SVC_GSM_RES_ERR;
        gsm_rx_get(nullptr);
        if (svc_gsm.num_digit_cnt < 255) svc_gsm.num_digit_cnt++;
    }
    return SVC_GSM_RES_RUN;
}

void gsm_rx_empty_start(void)
{
    svc_gsm.drain_flg = 0;
}

// Discards input until the line has been silent for quiet tics after the last byte, or for idle
// tics if none came.
int gsm_rx_empty_tst(u32 quiet, u32 idle)
{
    if (!svc_gsm.drain_flg) {
        svc_gsm.drain_flg = 1;
        svc_gsm.byte_seen_flg = 0;
        gsm_tic_restart();
    }
    u32 n = 0;
    while (gsm_rx_get(nullptr)) n++;
    if (n) {
        svc_gsm.byte_seen_flg = 1;
        gsm_tic_restart();
        return 0;
    }
    if (gsm_tic_tout(svc_gsm.byte_seen_flg ? quiet : idle)) {
        svc_gsm.drain_flg = 0;
        return 1;
    }
    return 0;
}

int gsm_ucs2_hex_enc(const char *text, u32 len, char *out, u32 out_size, u32 *out_len)
{
    char tmp[SVC_GSM_TXT_MAX + 1];
    if (len > SVC_GSM_TXT_MAX) return 0;
    memcpy(tmp, text, len);
    tmp[len] = 0;
    u8 ucs2[2 * (SVC_GSM_TXT_MAX + 1)];
    u32 blen = 0;
    if (!util_pnl_str_to_ucs2(ucs2, sizeof(ucs2), &blen, tmp)) return 0;
    u32 units = blen / 2;
    // Four digits a unit plus the terminator: 2 units need 9 bytes.
    if (units * 4 + 1 > out_size) return 0;
    for (u32 i = 0; i < units; i++) {
        u16 u;
        memcpy(&u, ucs2 + 2 * i, 2);                // processor byte order
        util_ui_to_ahexstr(out + 4 * i, u, 4);
    }
    out[units * 4] = 0;
    if (out_len) *out_len = units * 4;
    return 1;
}

int gsm_ucs2_hex_dec(const char *hex, u32 len, char *out, u32 out_size, u32 *out_len)
{
    if (len % 4 || len / 4 > SVC_GSM_TXT_MAX) return 0;
    u8 ucs2[2 * SVC_GSM_TXT_MAX];
    for (u32 i = 0; i < len / 4; i++) {
        u32 u = 0;
        for (u32 k = 0; k < 4; k++) {
            int v = hex_val(hex[4 * i + k]);
            if (v < 0) return 0;
            // The first digit is the highest: "0041" gives 0x41.
            u = u << 4 | static_cast<u32>(v);
        }
        u16 unit = static_cast<u16>(u);
        memcpy(ucs2 + 2 * i, &unit, 2);
    }
    if (!util_pnl_ucs2_to_str(out, out_size, ucs2, len / 2)) return 0;
    if (out_len) *out_len = static_cast<u32>(strlen(out));
    return 1;
}
