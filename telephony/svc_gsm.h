// svc_gsm.h: the modem service's record and its engine (matchers, command engine, character-set
// negotiation), shared by the operation files and the tests.
#pragma once
#include "telephony/telephony.h"

inline constexpr u32 GSM_RX_BUF_SIZE = 1024;
inline constexpr u32 GSM_ANSW_SIZE = 64;
inline constexpr u32 GSM_GPRS_STR_SIZE = 33;        // APN, address text, user, password
inline constexpr u32 GSM_HOST_SIZE = 65;

// flags
inline constexpr u8 GSM_FLG_SMS_RDY = 0x01, GSM_FLG_REG = 0x02, GSM_FLG_SIM_KO = 0x08,
                    GSM_FLG_PIN_KO = 0x10, GSM_FLG_REV = 0x20, GSM_FLG_CUSD_RDY = 0x40,
                    GSM_FLG_IMEI = 0x80;

// The running operation (one at a time); tells the step functions apart in SVC_GSM_ST_RUN.
enum gsm_op_id_t : u8 {
    GSM_OP_NONE = 0, GSM_OP_STATUS, GSM_OP_SMS_SEND, GSM_OP_SMS_IN, GSM_OP_SMS_DEL, GSM_OP_CUSD,
    GSM_OP_RING, GSM_OP_ANSW, GSM_OP_HANG_UP, GSM_OP_CODEC, GSM_OP_TCP_CONNECT, GSM_OP_TCP_TEST,
    GSM_OP_SOCKET_CONNECT, GSM_OP_DISCONNECT
};

// The answer results of the command engine.
enum svc_gsm_cmd_res_id_t : u8 {
    GSM_CMD_RES_NONE = 0, GSM_CMD_RES_OK = 1, GSM_CMD_RES_ERROR = 2, GSM_CMD_RES_CONNECT = 3,
    GSM_CMD_RES_NO_CARRIER = 4, GSM_CMD_RES_OK_SEMI = 5, GSM_CMD_RES_LINKED = 6, GSM_CMD_RES_TOUT = 7
};

struct svc_gsm_t {
    u8 state;                       // svc_gsm_st_id_t
    u8 step, sub, phase;            // where the operation is; phase 0 send, 1 answer
    u8 flags;                       // GSM_FLG_...
    u8 cs_want, cs_cur;             // svc_gsm_cs_id_t
    u8 scratch;                     // registration digit, band digit, first-look flag
    u8 op;                          // gsm_op_id_t
    u8 byte_seen_flg;               // the drain saw a byte
    u8 drain_flg;                   // the drain started
    u8 num_digit_cnt;               // digits taken by the number reader
    u8 cs_phase;                    // character-set negotiation: 0 start, 1 set sent, 2 parameters sent
    u32 rx_len;
    u8 rx_buf[GSM_RX_BUF_SIZE];
    u8 csq;                         // first number of the last "+CSQ:"
    u8 carrier_id;                  // 0 other, 1..3
    char ope_str[17];
    char imei_str[16];
    char rev_str[17];
    u8 sim_retry_cnt, ope_retry_cnt;
    // answer window of the command engine
    u32 answ_tout;                  // tics, 0 none
    u8 answ_len;
    u8 answ_res;                    // svc_gsm_cmd_res_id_t
    char answ_str[GSM_ANSW_SIZE + 1];
    u8 tbl_res;                     // result a callback gave the table (1 address, 2 socket)
    // data link
    char gprs_apn[GSM_GPRS_STR_SIZE], gprs_adr[GSM_GPRS_STR_SIZE];
    char gprs_user[GSM_GPRS_STR_SIZE], gprs_pwd[GSM_GPRS_STR_SIZE];
    char gprs_host[GSM_HOST_SIZE];
    u8 gprs_type;                   // 0 TCP, 1 UDP
    u16 gprs_port;
    u8 gprs_tls;
    u8 pdp_adr[4];
    // texts
    char txt_buf[SVC_GSM_TXT_MAX + 1];
    u16 txt_rx_len, txt_tx_len;
    u8 txt_cut_flg;                 // the received text was longer than the buffer
    u16 ucs2_buf[SVC_GSM_TXT_MAX];
    u16 sms_idx;
    char num_buf[SVC_GSM_NUM_MAX + 1];
    u8 num_len;
    // the first entry of a listing the reader passed over, given when no other one is there
    u8 skip_flg, skip_num_len;
    u16 skip_idx, skip_txt_len;
    char skip_num[SVC_GSM_NUM_MAX + 1];
    char skip_txt[SVC_GSM_TXT_MAX + 1];
    // indexes below 256 met in this listing: a second entry at one of them is not an SMS of its own
    u32 seen_idx_msk[8];
    u8 part_seq, part_tot, part_ref;
    u32 dig_brk_flg;
    // kept across power cycles (not across install)
    char pin_ko_str[5];             // the PIN the SIM refused; never sent again
    u32 puk_cnt;                    // PUK requests met
};
extern svc_gsm_t svc_gsm;

// ---- time (tic stamp 7) ----
void gsm_tic_restart(void);
int gsm_tic_tout(u32 tics);                         // 1 when tics have passed since the restart
int gsm_tic_tout_next(u32 tics);                    // gsm_tic_tout, and then the stamp moves on by tics
u32 gsm_tic_get(void);                              // the modem's tics (100 ms; shorter against a faster sim)

// ---- writers and input ----
void gsm_rx_flush(void);
int gsm_cmd_put(const char *text);                  // flush and write a terminated text; 1 ok
int gsm_rx_rd(u8 *byte, u32 n);                     // peek
int gsm_rx_get(u8 *byte);
void gsm_rx_buf_clear(void);
int gsm_rx_buf_put(u8 byte);                        // 0 when the buffer is full

// ---- receive matchers: 0 matched, 10 waiting, 11 mismatch unless said ----
u32 gsm_str_get_match_modem(void);                  // result-code index, 10 none
u32 gsm_str_get_match_all(const char *text, u32 len);
u32 gsm_str_get_match_str(const char *text, u32 len, u32 slide_flg);
u32 gsm_str_get_match_str_at_resp_rx_ok(void);
u32 gsm_str_num_get(void);                          // call gsm_num_start first
void gsm_num_start(void);
// Drops the input; 1 once quiet for quiet tics after a byte, or idle tics with none.
int gsm_rx_empty_tst(u32 quiet, u32 idle);
void gsm_rx_empty_start(void);
// gsm_str_get_match_all and the tail match of a literal
inline u32 gsm_match_all(const char *t) { u32 n = 0; while (t[n]) n++; return gsm_str_get_match_all(t, n); }
inline u32 gsm_match_tail(const char *t) { u32 n = 0; while (t[n]) n++; return gsm_str_get_match_str(t, n, 0); }

// ---- command engine ----
enum gsm_cb_when_t : u32 { GSM_CB_BEFORE = 0, GSM_CB_AFTER = 1 };
enum gsm_cb_res_t : u32 {
    GSM_CB_NONE = 0,                // before: send the row's message; after: by the answer result
    GSM_CB_SENT,                    // before: the callback sent its own command
    GSM_CB_OK,                      // success step
    GSM_CB_KO,                      // failure step
    GSM_CB_ADR,                     // after: address read, the table's result is 1 (success step)
    GSM_CB_DATA,                    // after: connected in data mode, result 2 (success step)
    GSM_CB_FAIL                     // the operation ends with 11
};
typedef gsm_cb_res_t (*gsm_at_cb_t)(gsm_cb_when_t when);
struct gsm_at_row_t {
    u8 msg;                         // index in at_msg_ptr_tbl, GSM_AT_MSG_PAUSE for none
    u32 tout;                       // tics; 0 sent without awaiting an answer
    gsm_at_cb_t cb;
    s8 ok_step, ko_step;
};
inline constexpr u8 GSM_AT_MSG_NUM = 18, GSM_AT_MSG_PAUSE = 18;
extern const char *const at_msg_ptr_tbl[GSM_AT_MSG_NUM];
extern const u8 at_msg_len_tbl[GSM_AT_MSG_NUM];
void gsm_answ_clear(void);
int gsm_cmd_proc(void);                             // 1 when the answer is complete
u32 gsm_at_cmd_proc(const gsm_at_row_t *tbl, u32 end);
// Sends an engine command built by a callback (answer time-out in tics).
int gsm_at_cb_send(const char *text, u32 tout);

// ---- character sets ----
// Runs the negotiation; 10 running, 0 done, 11 wrong answer, 12 time-out. start resets it.
u32 gsm_cs_set(u32 start_flg);
// UCS2 hex (4 upper-case digits a unit) of a panel text into out; 0 when it does not fit.
int gsm_ucs2_hex_enc(const char *text, u32 len, char *out, u32 out_size, u32 *out_len);
// Hex UCS2 back to the panel set; 0 when malformed or it does not fit.
int gsm_ucs2_hex_dec(const char *hex, u32 len, char *out, u32 out_size, u32 *out_len);

// A command that can put the line into data mode got no answer or one it cannot take: the escape
// (guard time, "+++", guard time), the close command (nullptr: none), then "AT" must be answered
// "OK" before anything else is sent. Twice at most; 1 when the modem answered.
int gsm_data_escape(const char *close_cmd);

// Ends an operation: idle, no operation; returns res.
u32 gsm_op_end(u32 res);
