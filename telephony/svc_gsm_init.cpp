// svc_gsm_init.cpp: detection of the modem kind and speed, the bring-up table (reset, IMEI,
// revision, SIM and PIN, caller id, text SMS, audio, operator) and the status poll.
#include <cstring>
#include "runtime/drivers/drv_hw.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "telephony/svc_gsm.h"

namespace {
// Detection goes round this list: index 0 is tried as V3, 1 and 2 as V4. Index 1 is the speed a V4
// modem is left at.
const u32 hw_detect_gsm_rate[3] = {9600, 460800, 115200};

struct gsm_init_row_t {
    u32 delay;                      // tics after the row start
    const char *cmd;
    const char *exp;                // expected answer
    u32 tout;                       // tics after the send
};
// Both tables have the same length because sub indexes either of them and the ROW_ constants hold
// for both.
inline constexpr u32 GSM_INIT_ROW_NUM = 24;
// Rows that parse their answer (IMEI, revision, PIN, operator, band) use the texts and limits in
// their own functions, so changing exp or tout here does not affect them. "AT+COPS=3,0" asks for
// the operator as a name for row 19, "AT+COPS=0,2" as a code for row 21.
const gsm_init_row_t gsm_init_tbl[GSM_INIT_ROW_NUM] = {
    {50, "AT\r", "\r\nOK\r\n", 50}, {10, "ATZ\r", "\r\nOK\r\n", 50}, {10, "ATV1\r", "\r\nOK\r\n", 50},
    {10, "ATE0\r", "\r\nOK\r\n", 50}, {10, "AT+CGSN\r", "\r\n", 200}, {10, "AT+CGMR\r", "\r\n", 50},
    {10, "AT+CPIN?\r", "\r\n+CPIN: ", 200}, {10, "AT+CLIP=1\r", "\r\nOK\r\n", 50},
    {10, "AT+CMGF=1\r", "\r\nOK\r\n", 50}, {10, "AT#CAP=2\r", "\r\nOK\r\n", 50},
    {10, "AT+FCLASS=8\r", "\r\nOK\r\n", 50}, {10, "AT&K0\r", "\r\nOK\r\n", 50},
    {10, "AT#GAUTH=0\r", "\r\nOK\r\n", 50}, {10, "AT#AUTOATT=1\r", "\r\nOK\r\n", 50},
    {10, "AT+CLVL=10\r", "\r\nOK\r\n", 50}, {10, "AT#HSMICG=2\r", "\r\nOK\r\n", 50},
    {10, "AT#HFMICG=0\r", "\r\nOK\r\n", 50}, {10, "AT+CSMP=17,168,0,0\r", "\r\nOK\r\n", 50},
    {10, "AT+COPS=3,0\r", "\r\nOK\r\n", 1800}, {20, "AT+COPS?\r", "\r\n+COPS: ", 1800},
    {10, "AT+COPS=0,2\r", "\r\nOK\r\n", 1800}, {20, "AT+COPS?\r", "\r\n+COPS: ", 1800},
    {10, "AT#AUTOBND?\r", "\r\n#AUTOBND: ", 50}, {10, "AT#CODEC=0\r", "\r\nOK\r\n", 50},
};
// Plain "AT" rows fill the places without a V4 command and keep the parsed rows at the same index
// as in the other table.
const gsm_init_row_t gsm_v4_init_tbl[GSM_INIT_ROW_NUM] = {
    {50, "AT\r", "\r\nOK\r\n", 50}, {10, "ATZ\r", "\r\nOK\r\n", 50}, {10, "ATV1\r", "\r\nOK\r\n", 50},
    {10, "ATE0\r", "\r\nOK\r\n", 50}, {10, "AT+CGSN\r", "\r\n", 200}, {10, "AT+CGMR\r", "\r\n", 50},
    {10, "AT+CPIN?\r", "\r\n+CPIN: ", 200}, {10, "AT+CLIP=1\r", "\r\nOK\r\n", 50},
    {10, "AT+CMGF=1\r", "\r\nOK\r\n", 50}, {10, "AT&D0\r", "\r\nOK\r\n", 50},
    {10, "AT+QDAI=2\r", "\r\nOK\r\n", 50}, {10, "AT+IFC=2,2\r", "\r\nOK\r\n", 50},
    {10, "AT\r", "\r\nOK\r\n", 50}, {10, "AT+QCFG=\"gprsattach\",1\r", "\r\nOK\r\n", 50},
    {0, "AT\r", "\r\nOK\r\n", 50}, {0, "AT\r", "\r\nOK\r\n", 50}, {0, "AT\r", "\r\nOK\r\n", 50},
    {10, "AT+CSMP=17,168,0,0\r", "\r\nOK\r\n", 50}, {10, "AT+COPS=3,0\r", "\r\nOK\r\n", 1800},
    {20, "AT+COPS?\r", "\r\n+COPS: ", 1800}, {10, "AT+COPS=0,2\r", "\r\nOK\r\n", 1800},
    {20, "AT+COPS?\r", "\r\n+COPS: ", 1800}, {0, "AT\r", "\r\n#AUTOBND: ", 50}, {0, "AT\r", "\r\nOK\r\n", 50},
};

struct gsm_carrier_t {
    const char *code;
    u8 id;
};
const gsm_carrier_t gsm_carrier_tbl[] = {{"22201", 1}, {"22288", 2}, {"22210", 3}};

// Positions in the two bring-up tables; moving a row there means changing them here.
enum : u8 { ROW_IMEI = 4, ROW_REV = 5, ROW_CPIN = 6, ROW_COPS_NAME = 19, ROW_COPS_CODE = 21, ROW_AUTOBND = 22 };
enum : u8 { CONN_ROW_START = 0, CONN_SEND = 1, CONN_ANSW = 2 };
// Values of phase within the PIN row. CPIN_SIM_WAIT is handled by the default branch of conn_cpin.
enum : u8 { CPIN_HEAD = 0, CPIN_TEXT = 1, CPIN_PIN_ANSW = 2, CPIN_SIM_WAIT = 5 };

// sub must be below GSM_INIT_ROW_NUM; conn_row_start checks it before a row is sent or answered.
const gsm_init_row_t &conn_row(void)
{
    return (sys.gsm_hw_type == GSM_HW_V4 ? gsm_v4_init_tbl : gsm_init_tbl)[svc_gsm.sub];
}

// With the state OFF, the next svc_gsm_connect begins again at row 0.
u32 conn_end(u32 res)
{
    svc_gsm.state = SVC_GSM_ST_OFF;
    return res;
}

// A time-out in the rows that parse their answer: the next call reports the failure.
u32 conn_fail_later(void)
{
    svc_gsm.state = SVC_GSM_ST_FAIL;
    return SVC_GSM_RES_RUN;
}

// phase is not touched here; conn_send clears it when the row goes out.
u32 conn_next_row(void)
{
    svc_gsm.sub++;
    svc_gsm.step = CONN_ROW_START;
    return SVC_GSM_RES_RUN;
}

// The same row again from its delay (operator not found yet, SIM asked again).
u32 conn_row_again(void)
{
    svc_gsm.step = CONN_ROW_START;
    return SVC_GSM_RES_RUN;
}

// An empty text passes, so the caller checks the length first.
int digits_only(const char *s, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9') return 0;
    return 1;
}

u32 conn_row_start(void)
{
    // V2 leaves out row 9, "AT#CAP=2".
    if (sys.gsm_hw_type == GSM_HW_V2 && svc_gsm.sub == 9) svc_gsm.sub = 10;
    // Past the last row the bring-up is complete. The driver is then in STATUS, not idle, and
    // svc_gsm_status has to run before the operations that need an idle driver.
    if (svc_gsm.sub >= GSM_INIT_ROW_NUM) {
        svc_gsm.state = SVC_GSM_ST_STATUS;
        svc_gsm.step = 0;
        return SVC_GSM_RES_OK;
    }
    gsm_tic_restart();
    svc_gsm.step = CONN_SEND;
    return SVC_GSM_RES_RUN;
}

u32 conn_send(void)
{
    const gsm_init_row_t &row = conn_row();
    // The row's delay counts from conn_row_start; after the send the timer starts anew for the
    // answer.
    if (!gsm_tic_tout(row.delay)) return SVC_GSM_RES_RUN;
    if (!gsm_cmd_put(row.cmd)) return conn_end(SVC_GSM_RES_ERR);
    gsm_tic_restart();
    gsm_rx_buf_clear();
    svc_gsm.phase = 0;
    svc_gsm.step = CONN_ANSW;
    // On V4 this row is a plain "AT" that does not give the answer named in the table, so it is
    // not waited for.
    if (sys.gsm_hw_type == GSM_HW_V4 && svc_gsm.sub == ROW_AUTOBND) return conn_next_row();
    return SVC_GSM_RES_RUN;
}

// "\r\n\r\nOK\r\n" at the head after the IMEI or the revision; silence leaves the driver idle.
u32 conn_ok_after_info(void)
{
    // The text begins with the line end of the information itself, which the readers leave in the
    // input.
    u32 r = gsm_match_all("\r\n\r\nOK\r\n");
    if (r == SVC_GSM_RES_OK) return conn_next_row();
    if (r == SVC_GSM_RES_ERR) return conn_end(SVC_GSM_RES_ERR);
    if (!gsm_tic_tout(200)) return SVC_GSM_RES_RUN;
    svc_gsm.state = SVC_GSM_ST_IDLE;
    return SVC_GSM_RES_TOUT;
}

// The line head before an information answer (IMEI, revision); num_flg: a number follows.
static u32 conn_info_head(int num_flg)
{
    u32 r = gsm_match_all("\r\n");
    if (r == SVC_GSM_RES_ERR) return conn_end(r);
    if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(200) ? conn_fail_later() : r;
    gsm_rx_buf_clear();
    if (num_flg) gsm_num_start();
    svc_gsm.phase = 1;
    return SVC_GSM_RES_RUN;
}

// Three phases: line head, digits, closing OK. SVC_GSM_RES_IMEI comes out before the OK is read;
// it is an interim result and the caller goes on calling.
u32 conn_imei(void)
{
    switch (svc_gsm.phase) {
    case 0: return conn_info_head(1);
    case 1: {
        u32 r = gsm_str_num_get();
        if (r == SVC_GSM_RES_ERR) return conn_end(r);
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(200) ? conn_fail_later() : r;
        // An IMEI has 15 digits; another count means that a different number, or a damaged one,
        // was read.
        if (svc_gsm.rx_len != 15) {
            my_printf("[SGSM] svc_gsm_connect: IMEI of %u digits refused\n", svc_gsm.rx_len);
            return conn_end(SVC_GSM_RES_ERR);
        }
        memcpy(svc_gsm.imei_str, svc_gsm.rx_buf, 15);
        svc_gsm.imei_str[15] = 0;
        svc_gsm.flags |= GSM_FLG_IMEI;
        svc_gsm.phase = 2;
        gsm_tic_restart();
        return SVC_GSM_RES_IMEI;
    }
    default: return conn_ok_after_info();
    }
}

// A result code, an unsolicited or error line ("+..."), or one that is not plain text, is no
// revision.
int conn_rev_line_ok(void)
{
    static const char *const codes[] = {"OK", "ERROR", "RING", "NO CARRIER", "BUSY", "NO ANSWER", "NO DIALTONE", "CONNECT"};
    const u32 n = svc_gsm.rx_len;
    if (n == 0 || svc_gsm.rx_buf[0] == '+') return 0;
    for (u32 i = 0; i < n; i++)
        if (svc_gsm.rx_buf[i] < 0x20 || svc_gsm.rx_buf[i] >= 0x7F) return 0;
    for (const char *c : codes)
        if (n == strlen(c) && memcmp(svc_gsm.rx_buf, c, n) == 0) return 0;
    return 1;
}

u32 conn_rev(void)
{
    switch (svc_gsm.phase) {
    case 0: return conn_info_head(0);
    case 1: {
        u8 c;
        // The carriage return is looked at but not taken, since conn_ok_after_info expects it at
        // the head of the input.
        while (gsm_rx_rd(&c, 0)) {
            if (c == '\r') {
                if (!conn_rev_line_ok()) {
                    my_printf("[SGSM] svc_gsm_connect: no revision in the answer\n");
                    return conn_end(SVC_GSM_RES_ERR);
                }
                // Longer revisions are cut to the 16 characters that are kept.
                u32 n = svc_gsm.rx_len < 16 ? svc_gsm.rx_len : 16;
                memcpy(svc_gsm.rev_str, svc_gsm.rx_buf, n);
                svc_gsm.rev_str[n] = 0;
                svc_gsm.flags |= GSM_FLG_REV;
                svc_gsm.phase = 2;
                gsm_tic_restart();
                return SVC_GSM_RES_REV;
            }
            if (!gsm_rx_buf_put(c)) return conn_end(SVC_GSM_RES_ERR);
            gsm_rx_get(nullptr);
        }
        return gsm_tic_tout(200) ? conn_fail_later() : SVC_GSM_RES_RUN;
    }
    default: return conn_ok_after_info();
    }
}

// A final result code, "+CME ERROR: n" counting as ERROR; 10 while none is complete.
u32 conn_final_get(void)
{
    u32 r = gsm_str_get_match_modem();
    if (r != SVC_GSM_RES_RUN) return r;
    static const char cme[] = "\r\n+CME ERROR:";
    u32 n = sizeof(cme) - 1;
    for (u32 i = 0; i < n; i++) {
        u8 c;
        if (!gsm_rx_rd(&c, i) || c != static_cast<u8>(cme[i])) return SVC_GSM_RES_RUN;
    }
    // A line without its end within 64 bytes is reported as GSM_RES_OTHER and stays in the input.
    for (u32 i = n; i < 64; i++) {
        u8 c;
        if (!gsm_rx_rd(&c, i)) return SVC_GSM_RES_RUN;
        if (c != '\n') continue;
        // Takes the line including its "\n", hence k <= i.
        for (u32 k = 0; k <= i; k++) gsm_rx_get(nullptr);
        return GSM_RES_ERROR;
    }
    return GSM_RES_OTHER;
}

// The answer to "AT+CPIN=": only the SIM's explicit refusal ("ERROR", or "+CME ERROR: 16", wrong
// password) counts against the PIN; junk, a URC or another error leaves it to be tried again.
enum : u32 { PIN_ANSW_OK = 0, PIN_ANSW_WRONG = 1, PIN_ANSW_OTHER = 2 };
// Returns one of the PIN_ANSW_ values or SVC_GSM_RES_RUN, so none of those values may equal RUN.
u32 conn_pin_answ_get(void)
{
    static const char cme[] = "\r\n+CME ERROR:";
    const u32 n = sizeof(cme) - 1;
    u32 i = 0;
    for (; i < n; i++) {
        u8 c;
        if (!gsm_rx_rd(&c, i)) break;
        if (c != static_cast<u8>(cme[i])) {
            i = 0;
            break;
        }
    }
    // Either nothing has arrived or the input does not begin like a CME error; the general result
    // matcher decides both cases.
    if (i == 0) {
        u32 r = gsm_str_get_match_modem();
        if (r == SVC_GSM_RES_RUN) return r;
        if (r == GSM_RES_OK) return PIN_ANSW_OK;
        return r == GSM_RES_ERROR ? PIN_ANSW_WRONG : PIN_ANSW_OTHER;
    }
    if (i < n) return SVC_GSM_RES_RUN;                  // the head so far agrees
    u32 code = 0, digits = 0;
    // For " 16\r\n" the blank is skipped, the digits give 16, "\r" is skipped, and "\n" takes the
    // line and yields WRONG. " 10\r\n" yields OTHER. A sixth digit or another character also
    // yields OTHER.
    for (u32 k = n; k < n + 16; k++) {
        u8 c;
        if (!gsm_rx_rd(&c, k)) return SVC_GSM_RES_RUN;
        if (c == ' ' && digits == 0) continue;
        if (c >= '0' && c <= '9' && digits < 5) {
            code = code * 10 + (c - '0');
            digits++;
            continue;
        }
        if (c == '\r') continue;
        if (c != '\n') return PIN_ANSW_OTHER;
        for (u32 j = 0; j <= k; j++) gsm_rx_get(nullptr);
        return digits && code == 16 ? PIN_ANSW_WRONG : PIN_ANSW_OTHER;
    }
    return PIN_ANSW_OTHER;
}

// Keeps the refused PIN so that conn_cpin_text does not send it again: a SIM locks after a few
// wrong tries. pin must still be the 4-digit text that was sent, so the caller passes the same one
// during the whole bring-up.
u32 conn_pin_refused(const char *pin, u32 res)
{
    memcpy(svc_gsm.pin_ko_str, pin, 4);
    svc_gsm.pin_ko_str[4] = 0;
    svc_gsm.flags |= GSM_FLG_PIN_KO;
    my_printf("[SGSM] svc_gsm_connect: PIN refused by the SIM, not sent again\n");
    return conn_end(res);
}

u32 conn_cpin_text(const char *pin)
{
    u32 r = gsm_str_get_match_str_at_resp_rx_ok();
    if (r == SVC_GSM_RES_ERR) return conn_end(r);
    if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(200) ? conn_end(SVC_GSM_RES_TOUT) : r;
    // The buffer still holds the closing "\r\n\r\nOK\r\n", 8 characters: "READY" arrives with
    // rx_len 13 and leaves n = 5.
    u32 n = svc_gsm.rx_len - 8;
    const char *t = reinterpret_cast<const char *>(svc_gsm.rx_buf);
    // The lengths are compared too, so "SIM PIN2" is not taken for "SIM PIN".
    auto is = [&](const char *w) { return n == strlen(w) && memcmp(t, w, n) == 0; };
    if (is("READY")) return conn_next_row();
    if (is("SIM PIN")) {
        // Looking at up to 5 characters is enough to tell a 4-digit PIN from a longer text; null
        // counts as length 0.
        u32 len = pin ? static_cast<u32>(strnlen(pin, 5)) : 0;
        if (len != 4 || !digits_only(pin, 4)) {
            my_printf("[SGSM] svc_gsm_connect: the configured PIN is not 4 digits, not sent\n");
            svc_gsm.flags |= GSM_FLG_PIN_KO;
            return conn_end(SVC_GSM_RES_PIN_KO);
        }
        // Survives a new connect; a different configured PIN passes this test and is sent.
        if (svc_gsm.pin_ko_str[0] && memcmp(svc_gsm.pin_ko_str, pin, 4) == 0) {
            my_printf("[SGSM] svc_gsm_connect: PIN refused before, not sent again\n");
            svc_gsm.flags |= GSM_FLG_PIN_KO;
            return conn_end(SVC_GSM_RES_PIN_KO);
        }
        char cmd[16] = "AT+CPIN=";
        memcpy(cmd + 8, pin, 4);
        cmd[12] = '\r';
        cmd[13] = 0;
        if (!gsm_cmd_put(cmd)) return conn_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        svc_gsm.phase = CPIN_PIN_ANSW;
        return SVC_GSM_RES_RUN;
    }
    if (is("SIM PUK")) {
        svc_gsm.flags |= GSM_FLG_SIM_KO;
        my_printf("[SGSM] svc_gsm_connect: the SIM asks for its PUK\n");
        // puk_cnt is not cleared by a new connect, so the first bring-up that meets the PUK
        // reports SIM_KO and later ones SIM_KO_AGAIN.
        return conn_end(++svc_gsm.puk_cnt > 1 ? SVC_GSM_RES_SIM_KO_AGAIN : SVC_GSM_RES_SIM_KO);
    }
    return conn_end(SVC_GSM_RES_ERR);
}

u32 conn_cpin(const char *pin)
{
    switch (svc_gsm.phase) {
    case CPIN_HEAD: {
        u32 r = gsm_match_all("\r\n+CPIN: ");
        if (r == SVC_GSM_RES_RUN && !gsm_tic_tout(200)) return r;
        // A different answer, or none in time, leads to the wait phase, which gets a fresh timer
        // to read the final result and ask again.
        if (r != SVC_GSM_RES_OK) {
            gsm_tic_restart();
            svc_gsm.phase = CPIN_SIM_WAIT;
            return SVC_GSM_RES_RUN;
        }
        // The modem reports a SIM state again, so the earlier SIM failure is forgotten and the
        // retries are refilled.
        svc_gsm.flags &= static_cast<u8>(~GSM_FLG_SIM_KO);
        svc_gsm.sim_retry_cnt = 5;
        gsm_rx_buf_clear();
        svc_gsm.phase = CPIN_TEXT;
        return SVC_GSM_RES_RUN;
    }
    case CPIN_TEXT: return conn_cpin_text(pin);
    case CPIN_PIN_ANSW: {
        u32 r = conn_pin_answ_get();
        if (r == PIN_ANSW_OK) return conn_next_row();
        // The one way in which a PIN is marked as refused by the SIM. A time-out or an unclear
        // answer ends the bring-up without marking it.
        if (r == PIN_ANSW_WRONG) return conn_pin_refused(pin, SVC_GSM_RES_PIN_KO);
        if (r == PIN_ANSW_OTHER) {
            my_printf("[SGSM] svc_gsm_connect: the answer to the PIN is no refusal, it is sent again next time\n");
            return conn_end(SVC_GSM_RES_ERR);
        }
        return gsm_tic_tout(200) ? conn_end(SVC_GSM_RES_TOUT) : r;
    }
    default: {
        u32 r = conn_final_get();
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(200) ? conn_end(SVC_GSM_RES_TOUT) : r;
        // With the counter at 5, the query is repeated five times and the sixth failure ends the
        // bring-up. Silence does not use a retry; it ends at once with TOUT.
        if (svc_gsm.sim_retry_cnt > 0) {
            svc_gsm.sim_retry_cnt--;
            return conn_row_again();
        }
        // The flag is still set from an earlier bring-up if no SIM answered since, which makes
        // this the repeated report.
        if (svc_gsm.flags & GSM_FLG_SIM_KO) return conn_end(SVC_GSM_RES_SIM_KO_AGAIN);
        svc_gsm.flags |= GSM_FLG_SIM_KO;
        return conn_end(SVC_GSM_RES_SIM_KO);
    }
    }
}

// Rows 19 and 21 share the 90 retries of one bring-up. Before each repeat the row's delay of 20
// tics passes again.
u32 conn_cops_retry(void)
{
    if (svc_gsm.ope_retry_cnt == 0) return conn_end(SVC_GSM_RES_ERR);
    svc_gsm.ope_retry_cnt--;
    return conn_row_again();
}

void conn_carrier_set(void)
{
    // A code of another length leaves carrier_id as it was; a 5-digit code outside the table sets
    // it to 0.
    if (svc_gsm.rx_len != 5) return;
    svc_gsm.carrier_id = 0;
    for (const auto &c : gsm_carrier_tbl)
        if (memcmp(svc_gsm.rx_buf, c.code, 5) == 0) svc_gsm.carrier_id = c.id;
}

// "+COPS: mode,format,\"name\"" (row 19) or "+COPS: mode,format,code" (row 21), then OK.
u32 conn_cops(void)
{
    bool name_row = svc_gsm.sub == ROW_COPS_NAME;
    u32 r;
    switch (svc_gsm.phase) {
    case 0: r = gsm_match_all("\r\n+COPS: "); break;
    case 1: case 3: r = gsm_str_num_get(); break;
    case 2: r = gsm_match_all(","); break;
    case 4: r = gsm_match_all(",\""); break;
    case 5:
        if (!name_row) {
            r = gsm_str_num_get();
            // Has to run here, because the common end of the function empties the buffer.
            if (r == SVC_GSM_RES_OK) conn_carrier_set();
            break;
        }
        {
            u8 c;
            r = SVC_GSM_RES_RUN;
            while (gsm_rx_rd(&c, 0)) {
                // The closing quote ends the name, and so does a byte outside plain text. It stays
                // in the input for the last phase, which accepts whatever comes before the OK.
                if (c == '"' || c < 0x20 || c >= 0x80) {
                    u32 n = svc_gsm.rx_len < 16 ? svc_gsm.rx_len : 16;
                    memcpy(svc_gsm.ope_str, svc_gsm.rx_buf, n);
                    svc_gsm.ope_str[n] = 0;
                    r = SVC_GSM_RES_OK;
                    break;
                }
                if (!gsm_rx_buf_put(c)) return conn_end(SVC_GSM_RES_ERR);
                gsm_rx_get(nullptr);
            }
        }
        break;
    default:
        r = gsm_str_get_match_str_at_resp_rx_ok();
        if (r == SVC_GSM_RES_OK) return conn_next_row();
        if (r == SVC_GSM_RES_ERR) return conn_end(r);
        return gsm_tic_tout(1800) ? conn_fail_later() : r;
    }
    if (r == SVC_GSM_RES_ERR) return conn_cops_retry();
    if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(1800) ? conn_fail_later() : r;
    // Common step to the next phase. The number reader is restarted even when no number follows,
    // so the phases need no preparation of their own.
    svc_gsm.phase++;
    gsm_rx_buf_clear();
    gsm_num_start();
    return SVC_GSM_RES_RUN;
}

u32 conn_autobnd(void)
{
    switch (svc_gsm.phase) {
    case 0: {
        u32 r = gsm_match_all("\r\n#AUTOBND: ");
        if (r == SVC_GSM_RES_ERR) return conn_next_row();       // another answer is accepted
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(50) ? conn_fail_later() : r;
        gsm_rx_buf_clear();
        gsm_num_start();
        svc_gsm.phase = 1;
        return SVC_GSM_RES_RUN;
    }
    case 1: {
        u32 r = gsm_str_num_get();
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(50) ? conn_fail_later() : r;
        // Kept in scratch because the buffer is emptied before the OK is read. A missing number or
        // one of several digits becomes 0 and is treated as switched off.
        svc_gsm.scratch = r == SVC_GSM_RES_OK && svc_gsm.rx_len == 1 ? svc_gsm.rx_buf[0] : 0;
        gsm_rx_buf_clear();
        svc_gsm.phase = 2;
        return SVC_GSM_RES_RUN;
    }
    case 2: {
        u32 r = gsm_str_get_match_str_at_resp_rx_ok();
        if (r == SVC_GSM_RES_ERR) return conn_end(r);
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(50) ? conn_fail_later() : r;
        // '1' means the automatic selection is already on, and the bring-up goes on.
        if (svc_gsm.scratch == '1') return conn_next_row();
        if (!gsm_cmd_put("AT#AUTOBND=1\r")) return conn_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        svc_gsm.phase = 3;
        return SVC_GSM_RES_RUN;
    }
    default: {
        u32 r = gsm_match_all("\r\nOK\r\n");
        if (r == SVC_GSM_RES_ERR) return conn_end(r);
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(50) ? conn_fail_later() : r;
        my_printf("[SGSM] svc_gsm_connect: automatic band selection switched on\n");
        // Ends the bring-up although the command succeeded: the state is OFF, and the caller has
        // to connect again from row 0.
        return conn_end(SVC_GSM_RES_BAND_SET);
    }
    }
}

u32 conn_answ(const char *pin)
{
    const gsm_init_row_t &row = conn_row();
    u32 sub = svc_gsm.sub;
    // Until "ATE0" in row 3 has worked the modem may echo the command in front of the answer, so
    // these rows compare the end of the input; the later ones compare from the head.
    if (sub <= 3) {
        u32 r = gsm_match_tail(row.exp);
        if (r == SVC_GSM_RES_OK) return conn_next_row();
        if (r == SVC_GSM_RES_ERR) return conn_end(r);
        if (!gsm_tic_tout(row.tout)) return r;
        // Silence on the very first "AT" gets its own code: the modem does not answer at all.
        return conn_end(sub == 0 ? SVC_GSM_RES_NO_ANSWER : SVC_GSM_RES_TOUT);
    }
    if (sub == ROW_IMEI) return conn_imei();
    if (sub == ROW_REV) return conn_rev();
    if (sub == ROW_CPIN) return conn_cpin(pin);
    if (sub == ROW_COPS_NAME || sub == ROW_COPS_CODE) return conn_cops();
    if (sub == ROW_AUTOBND) return conn_autobnd();
    u32 r = gsm_match_all(row.exp);
    if (r == SVC_GSM_RES_OK) return conn_next_row();
    if (r == SVC_GSM_RES_ERR) return conn_end(r);
    return gsm_tic_tout(row.tout) ? conn_end(SVC_GSM_RES_TOUT) : r;
}

// A second "AT" is sent when the first gets no OK; the speed counts as wrong after both fail.
int detect_probe(void)
{
    for (u32 i = 0; i < 2; i++) {
        if (gsm_cmd_put("AT\r") && svc_gsm_wait_answ("OK", 2, 3, 0)) return 1;
    }
    return 0;
}

// The four texts have to arrive in this order; one missing text means another kind of modem.
int detect_ati_4g(void)
{
    if (!gsm_cmd_put("ATI\r")) return 0;
    static const char *const lines[] = {"Quectel", "EG91", "Revision", "OK"};
    for (const char *l : lines)
        if (!svc_gsm_wait_answ(l, static_cast<u32>(strlen(l)), 3, 0)) return 0;
    return 1;
}

// Called before svc_gsm_init, which has to find the new kind and speed in sys.
void detect_kind_set(u32 kind, u32 rate)
{
    __atomic_store_n(&sys.gsm_hw_type, static_cast<u8>(kind), __ATOMIC_RELEASE);   // the audio routes read it
    sys.gsm_break_mode = static_cast<u8>(kind);
    sys.gsm_rate = rate;
}
}   // namespace

// Without rev_flg the kind is V2 and nothing is probed. Otherwise the speeds are tried in turn,
// starting with that of the previous kind. The result is 0 for V2 and for a refused speed change,
// else 1, even when no modem answered.
int svc_gsm_hw_detect(u32 rev_flg, u32 prev_kind)
{
    int res = 1;
    if (!rev_flg) {
        my_printf("GSM HW V2 detected\n");
        detect_kind_set(GSM_HW_V2, 9600);
        drv_hw_gsm_res_ins(1);
        svc_gsm_init();
        res = 0;
    } else {
        u32 idx = prev_kind == GSM_HW_V4 ? 1 : 0;
        u32 kind = prev_kind == GSM_HW_V4 ? GSM_HW_V4 : GSM_HW_V3;
        u32 changes = 0;
        bool v4 = false;
        for (;;) {
            detect_kind_set(kind, hw_detect_gsm_rate[idx]);
            svc_gsm_init();
            if (!detect_probe()) {
                // From index 0 the silent course is 9600, 460800, 115200, then stop at the third
                // change. The counter is never reset, so the loop ends.
                idx = (idx + 1) % 3;
                kind = idx == 0 ? GSM_HW_V3 : GSM_HW_V4;
                if (++changes >= 3) break;
                continue;
            }
            if (!detect_ati_4g()) break;
            if (idx == 1) {
                v4 = true;
                break;
            }
            // Reached when the V4 modem answers at a speed other than 460800: it is told to change
            // and to store the setting, and the loop then probes it again at index 1 before it is
            // accepted.
            if (!gsm_cmd_put("AT+IPR=460800;&W\r") || !svc_gsm_wait_answ("OK", 2, 3, 0)) {
                res = 0;
                break;
            }
            kind = GSM_HW_V4;
            idx = 1;
        }
        // The port is opened again only if the last speed tried is not the final one: after three
        // silent tries it stands at 115200 while the result is V3 at 9600.
        u32 cycled = sys.gsm_rate;
        if (v4) detect_kind_set(GSM_HW_V4, 460800);
        else detect_kind_set(GSM_HW_V3, 9600);
        if (cycled != sys.gsm_rate) svc_gsm_init();
    }
    my_printf_pri(3, "[SGSM] %s Result res: %d, sys.gsm_hw_type: %d, sys.gsm_rate: %d, sys.gsm_break_mode: %d\n",
                  "svc_gsm_hw_detect", res, sys.gsm_hw_type, static_cast<int>(sys.gsm_rate), sys.gsm_break_mode);
    return res;
}

// One step per call, without blocking. RUN, IMEI and REV mean call again; OK means complete. A
// call in a state other than OFF or CONNECT forces OFF and returns ERR, so the one after it starts
// anew.
u32 svc_gsm_connect(const char *pin)
{
    switch (svc_gsm.state) {
    case SVC_GSM_ST_OFF:
        // From here the driver counts the modem's set as IRA, and gsm_cs_set sends nothing while
        // IRA is wanted.
        svc_gsm.cs_cur = GSM_CS_IRA;
        svc_gsm.step = CONN_ROW_START;
        svc_gsm.sub = 0;
        svc_gsm.phase = 0;
        svc_gsm.sim_retry_cnt = 5;
        svc_gsm.ope_retry_cnt = 90;
        svc_gsm.state = SVC_GSM_ST_CONNECT;
        return SVC_GSM_RES_RUN;
    case SVC_GSM_ST_CONNECT: break;
    default:
        svc_gsm.state = SVC_GSM_ST_OFF;
        return SVC_GSM_RES_ERR;
    }
    switch (svc_gsm.step) {
    case CONN_ROW_START: return conn_row_start();
    case CONN_SEND: return conn_send();
    default: return conn_answ(pin);
    }
}

// Status poll: "+CREG: n,stat" then "+CSQ: q,...".
u32 svc_gsm_status(void)
{
    auto &g = svc_gsm;
    if (g.state == SVC_GSM_ST_IDLE || g.state == SVC_GSM_ST_STATUS) {
        g.state = SVC_GSM_ST_RUN;
        g.op = GSM_OP_STATUS;
        g.step = 0;
    } else if (g.state != SVC_GSM_ST_RUN || g.op != GSM_OP_STATUS) {
        return SVC_GSM_RES_ERR;
    }
    u32 r = SVC_GSM_RES_OK;
    switch (g.step) {
    case 0: case 6:
        if (!gsm_cmd_put(g.step == 0 ? "AT+CREG?\r" : "AT+CSQ\r")) return gsm_op_end(SVC_GSM_RES_ERR);
        gsm_tic_restart();
        gsm_rx_buf_clear();
        g.step++;
        return SVC_GSM_RES_RUN;
    case 1: r = gsm_match_all("\r\n+CREG: "); break;
    case 2: case 4: case 8: r = gsm_str_num_get(); break;
    case 3: r = gsm_match_all(","); break;
    case 5: case 9: r = gsm_str_get_match_str_at_resp_rx_ok(); break;
    case 7: r = gsm_match_all("\r\n+CSQ:"); break;
    default: return gsm_op_end(SVC_GSM_RES_ERR);
    }
    if (r == SVC_GSM_RES_ERR) return gsm_op_end(r);
    if (r == SVC_GSM_RES_RUN) {
        if (!gsm_tic_tout(50)) return r;
        gsm_op_end(SVC_GSM_RES_TOUT);
        // After a time-out the driver is not idle but in STATUS: the poll can be repeated, while
        // dialling and the other operations that need an idle driver stay refused.
        g.state = SVC_GSM_ST_STATUS;
        return SVC_GSM_RES_TOUT;
    }
    switch (g.step) {
    case 2:
        if (g.rx_buf[0] != '0' && g.rx_buf[0] != '1') return gsm_op_end(SVC_GSM_RES_ERR);
        break;
    case 4:
        // 1 is registered at home, 5 is roaming; any other status, or one of two digits, clears
        // the flag.
        if (g.rx_len == 1 && (g.rx_buf[0] == '1' || g.rx_buf[0] == '5')) g.flags |= GSM_FLG_REG;
        else g.flags &= static_cast<u8>(~GSM_FLG_REG);
        break;
    case 8: {
        u32 q = 0;
        // Stops once q reaches 1000, so a long number cannot overflow: "1234" ends at 1234 and is
        // stored as 255, "18" as 18.
        for (u32 i = 0; i < g.rx_len && q < 1000; i++) q = q * 10 + (g.rx_buf[i] - '0');
        g.csq = static_cast<u8>(q > 255 ? 255 : q);
        break;
    }
    case 9: {
        gsm_op_end(0);
        // 1 to 31 is the usable range; 0 is the weakest value and 99 means unknown. Outside it the
        // registration just read is withdrawn.
        if (g.csq < 1 || g.csq > 31) g.flags &= static_cast<u8>(~GSM_FLG_REG);
        return (g.flags & GSM_FLG_REG) ? SVC_GSM_RES_OK : SVC_GSM_RES_ERR;
    }
    default: break;
    }
    g.step++;
    gsm_rx_buf_clear();
    gsm_num_start();
    return SVC_GSM_RES_RUN;
}

// Tells what the last status poll found; nothing is sent.
int svc_gsm_registered_tst(void)
{
    return (svc_gsm.flags & GSM_FLG_REG) != 0;
}

u32 svc_gsm_csq_val_get(void)
{
    return svc_gsm.csq;
}

// name must have room for the whole of ope_str and at least 17 bytes. The values are those of the
// last bring-up that read them.
int svc_gsm_ope_get(u8 *carrier_id, char *name)
{
    if (carrier_id) *carrier_id = svc_gsm.carrier_id;
    if (name) {
        memcpy(name, svc_gsm.ope_str, sizeof(svc_gsm.ope_str));
        name[16] = 0;
    }
    return 1;
}

// buf needs 16 bytes, 15 digits and the terminator. 0 until an IMEI has been read.
int svc_gsm_cgsn_get(char *buf)
{
    if (!buf || !(svc_gsm.flags & GSM_FLG_IMEI)) return 0;
    memcpy(buf, svc_gsm.imei_str, 16);
    return 1;
}

int svc_gsm_cgmr_get(char *buf, u32 size)
{
    u32 n = static_cast<u32>(strlen(svc_gsm.rev_str));
    // size has to include the terminator: a 16-character revision needs 17.
    if (!buf || !(svc_gsm.flags & GSM_FLG_REV) || n + 1 > size) return 0;
    memcpy(buf, svc_gsm.rev_str, n + 1);
    return 1;
}
