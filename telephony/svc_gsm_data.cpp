// svc_gsm_data.cpp: the data-link tables of the 2G modem with its own TCP stack (context set-up,
// context test, socket dial, disconnect) and their callbacks.
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "telephony/svc_gsm.h"

namespace {
// A configuration text between quotes: refused (and logged without the text) when it could end
// the quotes or the command.
gsm_cb_res_t quoted_send(const char *head, const char *a, const char *b, const char *tail, u32 tout)
{
    if (!gsm_at_quote_ok(a) || (b && !gsm_at_quote_ok(b))) {
        my_printf("[SGSM] %s: a configuration text holds a quote or a control character, not sent\n", head);
        return GSM_CB_FAIL;
    }
    char cmd[200];
    // With texts A and B the context row becomes AT+CGDCONT=1,"IP","A","B",0,0 and a carriage
    // return; with b null the second pair of quotes is left out.
    if (b) snprintf(cmd, sizeof(cmd), "%s\"%s\",\"%s\"%s", head, a, b, tail);
    else snprintf(cmd, sizeof(cmd), "%s\"%s\"%s", head, a, tail);
    return gsm_at_cb_send(cmd, tout) ? GSM_CB_SENT : GSM_CB_FAIL;
}

// KO leads to the pause row and back here. scratch, cleared by tbl_enter, marks that this one
// repeat is used, so an unregistered modem cannot keep the table in a loop.
gsm_cb_res_t at_cgreg(gsm_cb_when_t when)
{
    if (when == GSM_CB_BEFORE) return GSM_CB_NONE;
    if (svc_gsm.answ_res != GSM_CMD_RES_OK) return GSM_CB_FAIL;
    // "+CGREG: n,s": the status is the 11th character; the second look takes any
    if ((svc_gsm.answ_len < 11 || svc_gsm.answ_str[10] != '1') && svc_gsm.scratch == 0) {
        svc_gsm.scratch = 1;
        return GSM_CB_KO;
    }
    return GSM_CB_OK;
}

// When the driver already counts the set as IRA, KO jumps to step 4, over both the set command and
// the SMS parameters.
gsm_cb_res_t at_cscs_def(gsm_cb_when_t when)
{
    if (when == GSM_CB_AFTER) return GSM_CB_NONE;
    if (svc_gsm.cs_cur == GSM_CS_IRA) return GSM_CB_KO;
    svc_gsm.cs_cur = GSM_CS_IRA;
    return GSM_CB_NONE;
}

// Nothing is judged after the answer, so the engine asks for OK; at_userid and at_passw work the
// same way.
gsm_cb_res_t at_cgdcont(gsm_cb_when_t when)
{
    if (when == GSM_CB_AFTER) return GSM_CB_NONE;
    return quoted_send("AT+CGDCONT=1,\"IP\",", svc_gsm.gprs_apn, svc_gsm.gprs_adr, ",0,0\r", 50);
}

gsm_cb_res_t at_userid(gsm_cb_when_t when)
{
    if (when == GSM_CB_AFTER) return GSM_CB_NONE;
    return quoted_send("AT#USERID=", svc_gsm.gprs_user, nullptr, "\r", 50);
}

gsm_cb_res_t at_passw(gsm_cb_when_t when)
{
    if (when == GSM_CB_AFTER) return GSM_CB_NONE;
    return quoted_send("AT#PASSW=", svc_gsm.gprs_pwd, nullptr, "\r", 50);
}

// CONNECT is the one success: the engine then enters SVC_GSM_ST_SOCKET_RUN and the table ends with
// 2. A plain OK is a failure here.
gsm_cb_res_t at_sktd(gsm_cb_when_t when)
{
    if (when == GSM_CB_AFTER) {
        const u8 r = svc_gsm.answ_res;
        if (r == GSM_CMD_RES_CONNECT) return GSM_CB_DATA;
        // without a final answer of the command mode the socket may be open: escape before any
        // other command goes into it (the caller's disconnect closes the context)
        if (r != GSM_CMD_RES_OK && r != GSM_CMD_RES_ERROR && r != GSM_CMD_RES_NO_CARRIER) gsm_data_escape(nullptr);
        return GSM_CB_FAIL;
    }
    char head[32];
    snprintf(head, sizeof(head), "AT#SKTD=%u,%u,", svc_gsm.gprs_type, svc_gsm.gprs_port);
    return quoted_send(head, svc_gsm.gprs_host, nullptr, ",0\r", 200);
}

// In "#GPRS: 1" the digit is at 7; V4 has it one place later. KO goes to the end of the table with
// result 0, no context; OK goes on to the address row.
gsm_cb_res_t at_gprs_tst(gsm_cb_when_t when)
{
    if (when == GSM_CB_BEFORE) return GSM_CB_NONE;
    if (svc_gsm.answ_res != GSM_CMD_RES_OK) return GSM_CB_FAIL;
    u32 pos = sys.gsm_hw_type == GSM_HW_V4 ? 8 : 7;
    return svc_gsm.answ_len > pos && svc_gsm.answ_str[pos] == '1' ? GSM_CB_OK : GSM_CB_KO;
}

// The old address is cleared before the query, so numbers missing from the answer stay 0. The
// result is ADR even then.
gsm_cb_res_t at_cgpaddr_get(gsm_cb_when_t when)
{
    if (when == GSM_CB_BEFORE) {
        memset(svc_gsm.pdp_adr, 0, sizeof(svc_gsm.pdp_adr));
        return GSM_CB_NONE;
    }
    if (svc_gsm.answ_res != GSM_CMD_RES_OK) return GSM_CB_FAIL;
    u32 k = 0, v = 0;
    bool in = false;
    // "+CGPADDR: " has 10 characters and the context number is at 10; starting at 11 keeps that
    // number out of the address. A number is stored at the first character that is no digit.
    for (u32 i = 11; i < svc_gsm.answ_len && k < 4; i++) {
        char c = svc_gsm.answ_str[i];
        if (c >= '0' && c <= '9') {
            v = v * 10 + static_cast<u32>(c - '0');
            in = true;
        } else if (in) {
            svc_gsm.pdp_adr[k++] = static_cast<u8>(v);
            v = 0;
            in = false;
        }
    }
    // An answer that ends in a digit, without a closing quote, has its last number still open
    // here.
    if (in && k < 4) svc_gsm.pdp_adr[k] = static_cast<u8>(v);
    return GSM_CB_ADR;
}

// Columns: text index, limit in tics, callback, step after OK, step after KO. Row 0 goes to 2, or
// through pause row 1 back to 0. The last row leads to 14, which must equal the end given to
// gsm_at_cmd_proc.
const gsm_at_row_t gsm_at_tcp_ip_connect_desc_tbl[] = {
    {0, 50, at_cgreg, 2, 1}, {GSM_AT_MSG_PAUSE, 50, nullptr, 0, 0}, {1, 50, at_cscs_def, 3, 4},
    {2, 50, nullptr, 4, 0}, {3, 50, at_cgdcont, 5, 0}, {4, 50, at_userid, 6, 0}, {5, 50, at_passw, 7, 0},
    {6, 50, nullptr, 8, 0}, {7, 50, nullptr, 9, 0}, {8, 50, nullptr, 10, 0}, {9, 50, nullptr, 11, 0},
    {10, 50, nullptr, 12, 0}, {11, 50, nullptr, 13, 0}, {12, 50, nullptr, 14, 0},
};
const gsm_at_row_t gsm_at_tcp_ip_connect_tst_desc_tbl[] = {
    {14, 50, at_gprs_tst, 1, 2}, {15, 50, at_cgpaddr_get, 2, 0},
};
const gsm_at_row_t gsm_at_tcp_ip_socket_connect_desc_tbl[] = {
    {13, 200, at_sktd, 1, 0},
};
// The modem takes "+++" as an escape only with silence around it, hence the pauses on both sides.
// The start at step 2 leaves out the first pause and the escape.
const gsm_at_row_t gsm_at_tcp_ip_disconnect_desc_tbl[] = {
    {GSM_AT_MSG_PAUSE, 60, nullptr, 1, 1}, {16, 0, nullptr, 2, 2}, {GSM_AT_MSG_PAUSE, 60, nullptr, 3, 3},
    {17, 50, nullptr, 4, 4},
};

// First call of a table: enter its state with a clean answer window and input.
void tbl_enter(u8 state, u8 op, u8 step)
{
    // op tells a running table from a new one, so the procs can be called repeatedly. The previous
    // state is not asked, which lets the disconnect start from an open socket.
    if (svc_gsm.op == op) return;
    gsm_tic_restart();
    gsm_answ_clear();
    // Bytes left from earlier traffic could otherwise be read as the answer to the first row.
    gsm_rx_flush();
    svc_gsm.step = step;
    svc_gsm.phase = 0;
    svc_gsm.scratch = 0;
    svc_gsm.tbl_res = 0;
    svc_gsm.op = op;
    svc_gsm.state = state;
}

// Cuts a text that is too long and always terminates it; null becomes an empty text, so an old
// value does not survive.
void str_set(char *dst, u32 size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}
}   // namespace

// Stores the values and sends nothing; the connect and socket tables use them when their rows run.
int svc_gsm_gprs_par_set(const char *apn, const char *adr, const char *user, const char *pwd, const char *host,
                         u16 port, u8 udp_flg, u8 tls_flg)
{
    str_set(svc_gsm.gprs_apn, sizeof(svc_gsm.gprs_apn), apn);
    str_set(svc_gsm.gprs_adr, sizeof(svc_gsm.gprs_adr), adr);
    str_set(svc_gsm.gprs_user, sizeof(svc_gsm.gprs_user), user);
    str_set(svc_gsm.gprs_pwd, sizeof(svc_gsm.gprs_pwd), pwd);
    str_set(svc_gsm.gprs_host, sizeof(svc_gsm.gprs_host), host);
    svc_gsm.gprs_port = port;
    svc_gsm.gprs_type = udp_flg ? 1 : 0;
    svc_gsm.gprs_tls = tls_flg;
    return 1;
}

u32 svc_gsm_tcp_ip_connect_proc(void)
{
    tbl_enter(SVC_GSM_ST_TCP_CONNECT, GSM_OP_TCP_CONNECT, 0);
    return gsm_at_cmd_proc(gsm_at_tcp_ip_connect_desc_tbl, 14);
}

// Ends with 1 when the context is up and the address was asked for, with 0 when it is down.
u32 svc_gsm_tcp_ip_connect_tst_proc(void)
{
    tbl_enter(SVC_GSM_ST_TCP_TEST, GSM_OP_TCP_TEST, 0);
    return gsm_at_cmd_proc(gsm_at_tcp_ip_connect_tst_desc_tbl, 2);
}

u32 svc_gsm_tcp_ip_socket_connect_proc(void)
{
    tbl_enter(SVC_GSM_ST_SOCKET_CONNECT, GSM_OP_SOCKET_CONNECT, 0);
    return gsm_at_cmd_proc(gsm_at_tcp_ip_socket_connect_desc_tbl, 1);
}

// The flag counts on the first call alone, when tbl_enter sets the starting row. It suits a modem
// already in command mode.
u32 svc_gsm_tcp_ip_disconnect_proc(u32 skip_esc_flg)
{
    tbl_enter(SVC_GSM_ST_DISCONNECT, GSM_OP_DISCONNECT, skip_esc_flg ? 2 : 0);
    return gsm_at_cmd_proc(gsm_at_tcp_ip_disconnect_desc_tbl, 4);
}

// Gives the address of the last context test; adr4 needs 4 bytes.
int svc_gsm_pdp_adr_get(u8 *adr4)
{
    if (adr4) memcpy(adr4, svc_gsm.pdp_adr, 4);
    return 1;
}
