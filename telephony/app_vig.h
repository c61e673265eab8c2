// app_vig.h: reports to alarm receiving centres: the report queue (app_vig.cpp), the Contact ID
// codec and call procedure (app_vig_cid.cpp) and the SIA DC-09 frames and exchange over IP
// (app_vig_sia.cpp).
#pragma once
#include "runtime/types.h"
#include "store/store.h"

// Report kinds: bit n of a channel's eve_msk, but 18 uses bit 10 and 19 bit 4.
enum app_vig_eve_id_t : u32 {
    VIG_ALARM = 0, VIG_ALARM_END = 1, VIG_INS = 2, VIG_DIS = 3, VIG_TAMPER = 4, VIG_MEDIC = 5,
    VIG_PANIC = 6, VIG_RAPINA = 7, VIG_TECNO = 8, VIG_BAT = 9, VIG_ANOM = 10, VIG_PERIODIC = 11,
    VIG_POW_KO = 12, VIG_POW_OK = 13, VIG_SPV = 14, VIG_JAM = 15, VIG_DOOR = 16, VIG_EXP_KO = 18,
    VIG_EXP_TAMPER = 19
};
// The row's par: the SIA message kind.
inline constexpr u32 VIG_PAR_REPORT = 0, VIG_PAR_LINK_TEST = 1, VIG_PAR_LINK_PERIODIC = 3;

u32 app_vig_eve_bit(u32 kind);                      // the eve_msk bit of a kind, 0 for none

// ---- the queue (app_vig.cpp) ----
// One row per enabled channel that takes the kind for the areas, on the bearer chosen by the
// availability at the call. A failed insert is tried once more, then logged and written to the
// event log as a failed report.
void app_vig_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, u32 delay_s, u32 silent_flg,
                      const app_db_user_rec_t *user);
// One test report to one channel over bearer 1, 2 or 3; telnum replaces the first number.
void app_vig_test_send(u32 channel_id, const char *telnum, u32 bearer);
// Event-log line 27 of a finished report: OK for result 1, else KO.
void app_vig_log_write(u32 result, u32 channel_id, u32 bearer);
// The next ord of the process-wide report counter (sys.info.vig_seq_num, under its lock).
u32 app_vig_ord_next(void);

// ---- Contact ID (app_vig_cid.cpp) ----
inline constexpr u32 VIG_CID_LEN = 16;
inline constexpr u8 VIG_PDU_CID_PUT = 45;           // co-processor request: one message to send
inline constexpr u32 VIG_CID_PDU_LEN = 21;
inline constexpr u32 VIG_CID_WAIT_SEC = 30;         // results from the co-processor
// Fields of a kind (BCD code, group and zone); 1, or 0 (outputs untouched) when it has no code.
u32 app_vig_adem_par_build(u32 inv_flg, u32 kind, const app_db_dev_rec_t *dev, u32 area_msk,
                           const app_db_user_rec_t *user, u8 *qual, u16 *code, u8 *group, u16 *zone);
// The 16 characters and a NUL (out: 17 bytes at least); 1.
u32 app_vig_adem_pack(char *out, u16 accnt, u8 qual, u16 code, u8 group, u16 zone);
// One character of the text form to its digit value (the PDU byte); 0xFF for any other.
u8 app_vig_adem_chr_val(char c);
// The call's procedure, every 10 ms once the line answered: 0 going on, 1 ended with *result
// 1 delivered, 2 failed (rec becomes the lowest-ord report still queued), 3 no results in 30 s.
u32 app_vig_adem_proc(u32 reset, app_db_exe_vig_rec_t *rec, u8 *result);
// Reads the results of mailbox 2 (len bytes) for the call's sent_cnt messages: acked[k] 1 when the
// message of sent_ord[k] was acknowledged. Items of ords not sent in the call are ignored. 1 read;
// 0 for n = 0 or items beyond len (every acked[k] then 0).
u32 app_vig_adem_box_rd(const u8 *box, u32 len, const u32 *sent_ord, u32 sent_cnt, u8 *acked);
// The co-processor calls of the procedure (tests replace them; NULL restores each).
struct app_vig_adem_io_t {
    int (*pdu_req_cfm)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);
    int (*ind_get_wait)(u32 box, u8 *data, u32 timeout);
    void (*ind_clear)(u32 box);
};
void app_vig_adem_io_set(const app_vig_adem_io_t *io);

// ---- SIA DC-09 (app_vig_sia.cpp) ----
inline constexpr u32 VIG_SIA_BODY_MAX = 512;        // longest answer body parsed
inline constexpr u32 VIG_SIA_FRAME_MAX = 600;       // longest frame built
inline constexpr u32 VIG_SIA_TRIES = 3;             // sends of one report
inline constexpr u32 VIG_SIA_ENC_WAIT_SEC = 5;      // gap between bytes of an encrypted answer
enum vig_sia_tok_id_t : u32 { SIA_TOK_ADM_CID = 0, SIA_TOK_DCS, SIA_TOK_NULL, SIA_TOK_ACK, SIA_TOK_NAK,
                              SIA_TOK_DUH, SIA_TOK_NUM };
u32 app_vig_sia_dcs_par_build(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, const app_db_user_rec_t *user,
                              char *prefix, char *text, u32 size);
u32 app_vig_sia_dcs_pack(char *out, u32 size, u32 accnt, const char *prefix, const char *text);
u32 app_vig_sia_adem_pack(char *out, u32 size, u32 accnt, u8 qual, u16 code, u8 group, u16 zone);
u16 app_vig_sia_crc(const void *data, u32 len);     // CRC-16/ARC
// The row's key: 16 bytes from the first 32 characters; 0 when they are not hexadecimal.
u32 app_vig_sia_key_get(const char *key_str, u8 *key);
// "HH:MM:SS,MM-DD-YYYY" (20 bytes) in UTC of ts.
void app_vig_sia_ts_str(char *out, u32 ts);
// "HH:MM:SS,MM-DD-YYYY" to Unix seconds; 0 when it is not one.
u32 app_vig_sia_ts_parse(const char *s);
// One frame of a report (par 0) or a link test (par 1, 3), seq its sequence number, ts its time
// stamp; the 1 to 16 pad characters come from pad (for tests, 16 bytes) or the RNG (NULL). A
// Contact ID row's data gets its "#" before the account. Bytes written, 0 when it does not fit or
// the key is not 32 hexadecimal digits.
u32 app_vig_sia_frame_build(u8 *out, u32 size, const app_db_exe_vig_rec_t *rec, u32 prot, u32 seq, u32 ts,
                            const u8 *pad);
// A parsed answer.
struct vig_sia_answ_t {
    u32 tok;                    // vig_sia_tok_id_t, SIA_TOK_NUM for an unknown one
    u32 seq;                    // sequence number, 0xFFFFFFFF when missing
    u32 accnt;                  // account after "#", 0xFFFFFFFF when missing
    u32 enc_flg;                // the answer was encrypted
    u32 ts;                     // the receiver's time, 0 without a time stamp
    u32 crc_ok;                 // the CRC matched
};
// Parses one complete frame (from LF to CR). key: 16 bytes or NULL for a plain channel.
// 1 parsed (crc_ok tells the CRC); 0 not a frame (short, bad length, bad token, bad block).
u32 app_vig_sia_answ_parse(const u8 *frame, u32 len, const u8 *key, vig_sia_answ_t *answ);
// The exchange over an opened link. send: 0 sent. recv: one byte, 0 when one came.
typedef int (*app_vig_sia_send_fn_t)(void *ctx, const void *data, u32 len);
typedef int (*app_vig_sia_recv_fn_t)(void *ctx, void *buf, u32 len, u32 *got);
u32 app_vig_sia(const app_db_exe_vig_rec_t *rec, app_vig_sia_send_fn_t send, app_vig_sia_recv_fn_t recv, void *ctx,
                u8 *result);
