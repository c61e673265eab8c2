// svc_gsm_cmd.cpp: the table-driven command engine (answer window, rows with callbacks and
// pauses) and the character-set negotiation of the SMS operations.
#include <cstring>
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "telephony/svc_gsm.h"

// The rows of the data-link tables name these texts by index, so an entry must keep its place.
// Texts without a final "\r" are heads whose rows send through a callback, except "+++", which
// goes out as it stands.
const char *const at_msg_ptr_tbl[GSM_AT_MSG_NUM] = {
    "AT+CGREG?\r", "AT+CSCS=\"IRA\"\r", "AT+CSMP=17,168,0,0\r", "AT+CGDCONT=1,\"IP\",", "AT#USERID=\"",
    "AT#PASSW=\"", "AT#FRWL=2,\"0.0.0.0\",\"255.255.255.255\"\r", "AT#FRWL=1,\"1.1.1.1\",\"0.0.0.0\"\r",
    "AT#SKIPESC=1\r", "AT#SKTCT=200\r", "AT#SKTTO=60\r", "AT#DSTO=1\r", "AT#PKTSZ=512\r", "AT#SKTD=",
    "AT#GPRS?\r", "AT+CGPADDR=1\r", "+++", "AT#GPRS=0\r",
};
// Parallel to the texts, without the terminator: "AT+CGREG?\r" is 10. A changed text needs its
// length changed too.
const u8 at_msg_len_tbl[GSM_AT_MSG_NUM] = {10, 14, 19, 18, 11, 10, 38, 30, 13, 13, 12, 10, 13, 8, 9, 13, 3, 10};

namespace {
struct gsm_answ_end_t {
    const char *text;
    u8 len;
    u8 res;
};
const gsm_answ_end_t gsm_answ_end_tbl[] = {
    {"\r\nOK\r\n", 6, GSM_CMD_RES_OK}, {"\r\nERROR\r\n", 9, GSM_CMD_RES_ERROR},
    {"\r\nCONNECT\r\n", 11, GSM_CMD_RES_CONNECT}, {"\r\nNO CARRIER\r\n", 14, GSM_CMD_RES_NO_CARRIER},
    {"OK;", 3, GSM_CMD_RES_OK_SEMI}, {"LINKED;", 7, GSM_CMD_RES_LINKED},
};

// Records a final ending at the end of the window (and removes it); 1 when one was there.
int gsm_answ_end_chk(void)
{
    for (const auto &e : gsm_answ_end_tbl) {
        // A window shorter than the ending would put the comparison before the start of answ_str.
        if (svc_gsm.answ_len < e.len) continue;
        if (memcmp(svc_gsm.answ_str + svc_gsm.answ_len - e.len, e.text, e.len) != 0) continue;
        // "\r\n+CGREG: 0,1\r\n\r\nOK\r\n" becomes "\r\n+CGREG: 0,1\r\n"; gsm_cmd_proc then trims
        // the line ends, leaving 11 characters.
        svc_gsm.answ_len = static_cast<u8>(svc_gsm.answ_len - e.len);
        svc_gsm.answ_res = e.res;
        return 1;
    }
    return 0;
}

struct gsm_cs_cmd_t {
    const char *set;
    const char *smp;
};
// A set that is neither UCS2 nor GSM falls back to IRA. The last CSMP parameter is the data coding
// of the messages, 8 for UCS2.
gsm_cs_cmd_t gsm_cs_cmd_get(u32 cs)
{
    if (cs == GSM_CS_UCS2) return {"AT+CSCS=\"UCS2\"\r", "AT+CSMP=17,168,0,8\r"};
    if (cs == GSM_CS_GSM)
        return {sys.gsm_hw_type == GSM_HW_V4 ? "AT+CSCS=\"GSM\"\r" : "AT+CSCS=\"8859-1\"\r", "AT+CSMP=17,168,0,0\r"};
    return {"AT+CSCS=\"IRA\"\r", "AT+CSMP=17,168,0,0\r"};
}
}   // namespace

// Needed before each new command: gsm_cmd_proc returns at once while a result is recorded, and
// would hand over the old answer.
void gsm_answ_clear(void)
{
    svc_gsm.answ_len = 0;
    svc_gsm.answ_res = GSM_CMD_RES_NONE;
    svc_gsm.answ_str[0] = 0;
}

// Collects the answer into the 64-byte window (a full window keeps its last 32 bytes) until a
// final ending or the row's time-out; then the window holds the answer's text without line ends.
int gsm_cmd_proc(void)
{
    if (svc_gsm.answ_res) return 1;
    u8 c;
    while (gsm_rx_get(&c)) {
        // The longest ending has 14 characters, so the 32 kept ones hold a begun ending whole;
        // what is lost is the start of a long answer.
        if (svc_gsm.answ_len >= GSM_ANSW_SIZE) {
            memmove(svc_gsm.answ_str, svc_gsm.answ_str + GSM_ANSW_SIZE / 2, GSM_ANSW_SIZE / 2);
            svc_gsm.answ_len = GSM_ANSW_SIZE / 2;
        }
        svc_gsm.answ_str[svc_gsm.answ_len++] = static_cast<char>(c);
        if (gsm_answ_end_chk()) break;
    }
    // A limit of 0 means no time-out. A partial text is dropped when the time runs out.
    if (!svc_gsm.answ_res && svc_gsm.answ_tout && gsm_tic_tout(svc_gsm.answ_tout)) {
        svc_gsm.answ_res = GSM_CMD_RES_TOUT;
        svc_gsm.answ_len = 0;
    }
    if (!svc_gsm.answ_res) return 0;
    u32 b = 0, e = svc_gsm.answ_len;
    while (b < e && (svc_gsm.answ_str[b] == '\r' || svc_gsm.answ_str[b] == '\n')) b++;
    while (e > b && (svc_gsm.answ_str[e - 1] == '\r' || svc_gsm.answ_str[e - 1] == '\n')) e--;
    memmove(svc_gsm.answ_str, svc_gsm.answ_str + b, e - b);
    svc_gsm.answ_len = static_cast<u8>(e - b);
    // Stays inside the window: either an ending of at least 3 characters was cut off or the
    // time-out set the length to 0.
    svc_gsm.answ_str[svc_gsm.answ_len] = 0;
    return 1;
}

// For callbacks that build their own command: it prepares window, timer and limit as the engine
// does for a table text, and the callback then returns GSM_CB_SENT so that the engine does not do
// it again.
int gsm_at_cb_send(const char *text, u32 tout)
{
    svc_gsm.answ_tout = tout;
    gsm_answ_clear();
    gsm_tic_restart();
    return gsm_cmd_put(text);
}

// One step of an operation table; the step functions of the data link call it while it runs.
u32 gsm_at_cmd_proc(const gsm_at_row_t *tbl, u32 end)
{
    if (svc_gsm.step == end) {
        u32 res = svc_gsm.tbl_res;
        // An open socket keeps its state; gsm_op_end would make the driver idle.
        if (svc_gsm.state != SVC_GSM_ST_SOCKET_RUN) gsm_op_end(0);
        else svc_gsm.step = svc_gsm.phase = svc_gsm.op = 0;
        return res;
    }
    if (svc_gsm.step > end) return gsm_op_end(SVC_GSM_RES_ERR);
    const gsm_at_row_t &row = tbl[svc_gsm.step];
    if (svc_gsm.phase == 0) {
        gsm_cb_res_t r = row.cb ? row.cb(GSM_CB_BEFORE) : GSM_CB_NONE;
        if (r == GSM_CB_FAIL) return gsm_op_end(SVC_GSM_RES_ERR);
        // Before the send, KO skips the row: nothing goes out and ko_step is next.
        if (r == GSM_CB_KO) {
            svc_gsm.step = static_cast<u8>(row.ko_step);
            return SVC_GSM_RES_RUN;
        }
        if (r != GSM_CB_SENT) {
            svc_gsm.answ_tout = row.tout;
            gsm_answ_clear();
            gsm_tic_restart();
            // An index outside the text table marks a pause: the input is emptied and nothing is
            // sent.
            if (row.msg < GSM_AT_MSG_NUM) {
                if (!svc_gsm_str_put(at_msg_ptr_tbl[row.msg], at_msg_len_tbl[row.msg]))
                    return gsm_op_end(SVC_GSM_RES_ERR);
            } else {
                gsm_rx_flush();
            }
        }
        // No answer is awaited, as after "+++"; the pause row that follows gives it its time.
        if (row.tout == 0) {
            svc_gsm.step = static_cast<u8>(row.ok_step);
            return SVC_GSM_RES_RUN;
        }
        svc_gsm.phase = 1;
        return SVC_GSM_RES_RUN;
    }
    if (row.msg >= GSM_AT_MSG_NUM) {
        if (!gsm_tic_tout_next(row.tout)) return SVC_GSM_RES_RUN;
        svc_gsm.phase = 0;
        svc_gsm.step = static_cast<u8>(row.ok_step);
        return SVC_GSM_RES_RUN;
    }
    if (!gsm_cmd_proc()) return SVC_GSM_RES_RUN;
    gsm_cb_res_t r = row.cb ? row.cb(GSM_CB_AFTER) : GSM_CB_NONE;
    svc_gsm.phase = 0;
    switch (r) {
    case GSM_CB_OK: svc_gsm.step = static_cast<u8>(row.ok_step); break;
    case GSM_CB_KO: svc_gsm.step = static_cast<u8>(row.ko_step); break;
    case GSM_CB_ADR:
        svc_gsm.tbl_res = 1;
        svc_gsm.step = static_cast<u8>(row.ok_step);
        break;
    case GSM_CB_DATA:
        svc_gsm.tbl_res = 2;
        svc_gsm.state = SVC_GSM_ST_SOCKET_RUN;
        svc_gsm.step = static_cast<u8>(row.ok_step);
        break;
    case GSM_CB_FAIL: return gsm_op_end(SVC_GSM_RES_ERR);
    // Without a verdict from the callback, an OK is required; ERROR, CONNECT or a time-out ends
    // the table, and ko_step is not used.
    default:
        if (svc_gsm.answ_res != GSM_CMD_RES_OK) return gsm_op_end(SVC_GSM_RES_ERR);
        svc_gsm.step = static_cast<u8>(row.ok_step);
        break;
    }
    return SVC_GSM_RES_RUN;
}

// The wanted set against the current one: the set command (10 tics) and the SMS parameters
// (50 tics), each answered with OK at the head of the input.
u32 gsm_cs_set(u32 start_flg)
{
    if (start_flg) svc_gsm.cs_phase = 0;
    gsm_cs_cmd_t cmd = gsm_cs_cmd_get(svc_gsm.cs_want);
    switch (svc_gsm.cs_phase) {
    case 0:
        if (svc_gsm.cs_want == svc_gsm.cs_cur) return SVC_GSM_RES_OK;
        if (!gsm_cmd_put(cmd.set)) return SVC_GSM_RES_ERR;
        gsm_tic_restart();
        svc_gsm.cs_phase = 1;
        return SVC_GSM_RES_RUN;
    case 1: {
        u32 r = gsm_match_all("\r\nOK\r\n");
        if (r == SVC_GSM_RES_ERR) return r;
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(10) ? SVC_GSM_RES_TOUT : SVC_GSM_RES_RUN;
        if (!gsm_cmd_put(cmd.smp)) return SVC_GSM_RES_ERR;
        gsm_tic_restart();
        svc_gsm.cs_phase = 2;
        return SVC_GSM_RES_RUN;
    }
    default: {
        u32 r = gsm_match_all("\r\nOK\r\n");
        if (r == SVC_GSM_RES_ERR) return r;
        if (r == SVC_GSM_RES_RUN) return gsm_tic_tout(50) ? SVC_GSM_RES_TOUT : SVC_GSM_RES_RUN;
        // Recorded after both commands are accepted, so that a half-done change is not skipped
        // next time by the comparison in phase 0.
        svc_gsm.cs_cur = svc_gsm.cs_want;
        svc_gsm.cs_phase = 0;
        return SVC_GSM_RES_OK;
    }
    }
}
