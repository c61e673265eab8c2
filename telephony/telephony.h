// telephony.h: the door of telephony/ (the modem service svc_gsm and the GSM module's data link).
// The modem service has no thread: every operation is a step function over one record. Its only
// caller runs one operation at a time, calling the step again (1 ms apart) while it returns
// SVC_GSM_RES_RUN or SVC_GSM_RES_WAIT. Operations that take data are prepared by an _ini call,
// accepted only while the service is idle.
#pragma once
#include <string>
#include "runtime/types.h"
#include "runtime/socket.h"
#include "store/store.h"

// Modem kinds (`sys.gsm_hw_type`); the writer mode `sys.gsm_break_mode` always equals the kind.
enum svc_gsm_hw_type_id_t : u8 { GSM_HW_NONE = 0, GSM_HW_V2 = 1, GSM_HW_V3 = 2, GSM_HW_V4 = 3 };

// Driver states.
enum svc_gsm_st_id_t : u8 {
    SVC_GSM_ST_OFF = 0, SVC_GSM_ST_CONNECT = 4, SVC_GSM_ST_STATUS = 5, SVC_GSM_ST_IDLE = 6,
    SVC_GSM_ST_READY = 7, SVC_GSM_ST_DIAL = 8, SVC_GSM_ST_RUN = 9, SVC_GSM_ST_CALL = 10,
    SVC_GSM_ST_FAIL = 11, SVC_GSM_ST_TCP_CONNECT = 12, SVC_GSM_ST_TCP_TEST = 13,
    SVC_GSM_ST_SOCKET_CONNECT = 14, SVC_GSM_ST_SOCKET_RUN = 15, SVC_GSM_ST_DISCONNECT = 16
};

// The modem's final result codes: a result-code match returns the row index.
enum gsm_res_code_id_t : u32 {
    GSM_RES_OK = 0, GSM_RES_CONNECT = 1, GSM_RES_RING = 2, GSM_RES_NO_CARRIER = 3, GSM_RES_ERROR = 4,
    GSM_RES_NO_DIALTONE = 5, GSM_RES_BUSY = 6, GSM_RES_NO_ANSWER = 7, GSM_RES_OTHER = 8
};

// Step results, beside the result-code indexes above.
enum svc_gsm_res_id_t : u32 {
    SVC_GSM_RES_OK = 0, SVC_GSM_RES_RUN = 10, SVC_GSM_RES_ERR = 11, SVC_GSM_RES_TOUT = 12,
    SVC_GSM_RES_DATA = 13, SVC_GSM_RES_PIN_KO = 14, SVC_GSM_RES_SIM_KO = 15,
    SVC_GSM_RES_SIM_KO_AGAIN = 16, SVC_GSM_RES_BAND_SET = 17, SVC_GSM_RES_DIALLED = 18,
    SVC_GSM_RES_WAIT = 19, SVC_GSM_RES_NO_ANSWER = 20, SVC_GSM_RES_IMEI = 21, SVC_GSM_RES_REV = 22
};

// Character sets: 1 is the GSM alphabet on the 4G modem and ISO 8859-1 on the 2G ones.
enum svc_gsm_cs_id_t : u8 { GSM_CS_IRA = 0, GSM_CS_GSM = 1, GSM_CS_UCS2 = 2 };

inline constexpr u32 SVC_GSM_NUM_MAX = 128;         // dialled or calling number, SMS peer
inline constexpr u32 SVC_GSM_SMS_NUM_MAX = 32;      // SMS recipient
inline constexpr u32 SVC_GSM_SMS_TXT_MAX = 160;     // one outgoing SMS, bytes
inline constexpr u32 SVC_GSM_TXT_MAX = 640;         // received SMS text, USSD code or answer

// ---- engine, writers, power (svc_gsm.cpp) ----
int svc_gsm_install(u32 flag);                      // 1 clears the record; returns 1
int svc_gsm_init(void);                             // power cycle, reopen the UART; 1
int svc_gsm_ena(u32 flag);                          // open (1) or close (0) the UART; 1
int svc_gsm_str_put(const char *text, u32 len);     // 1 every byte written
int svc_gsm_crt_get(u8 *byte);                      // 1 a received byte taken
int svc_gsm_tx_empty_tst(u32 *empty);               // *empty 1 when nothing waits to be sent
// Line wait: exact 1 the first non-empty line must be the pattern; 0 a line holding it. 1 met.
int svc_gsm_wait_answ(const char *pattern, u32 len, u32 seconds, u32 exact);
int svc_gsm_cs_set(u32 cs);                         // wanted character set; 1
int svc_gsm_dig_brk_set(u32 flag);                  // output flow control for long transfers
u8 svc_gsm_state_get(void);
// Every pause of the service goes through one function: real sleeps by default; tests install
// one that moves the simulated clock (NULL restores the default).
typedef void (*svc_gsm_sleep_fn_t)(u32 ms);
void svc_gsm_sleep_fn_set(svc_gsm_sleep_fn_t fn);
void svc_gsm_sleep_ms(u32 ms);
// The pause between two steps of a modem operation: 1 ms, or with the input wait on (the running
// module's), none after a step that moved on and else up to the modem's next input or tic.
void svc_gsm_step_pause(void);
void svc_gsm_input_wait_set(u32 flag);

// ---- detection, bring-up and status (svc_gsm_init.cpp) ----
// Sets the kind, writer mode and speed and leaves the modem power-cycled at that speed; 1 ok,
// 0 for GSM_HW_V2 and when the speed change failed.
int svc_gsm_hw_detect(u32 rev_flg, u32 prev_kind);
// Bring-up from SVC_GSM_ST_OFF. 21 and 22 are informational (IMEI, revision read: call again).
// A PIN refused once (14) is never sent again while the PIN stays the same: later bring-ups with
// it report 14 without sending it. A SIM asking for its PUK reports 15 the first time, 16 after.
u32 svc_gsm_connect(const char *pin);
u32 svc_gsm_status(void);                           // 0 registered with a valid signal
int svc_gsm_registered_tst(void);
u32 svc_gsm_csq_val_get(void);
int svc_gsm_ope_get(u8 *carrier_id, char *name);    // name: 17 bytes; 1
int svc_gsm_cgsn_get(char *buf);                    // 16 bytes; 1 when the IMEI was read
int svc_gsm_cgmr_get(char *buf, u32 size);          // 1 when read and it fits

// ---- SMS and USSD (svc_gsm_sms.cpp). Texts and numbers in the panel character set. ----
// Refused (0): not idle, text over 160 bytes, number empty or over 32 characters, multipart on a
// 2G modem, or a number holding a quote, CR, LF, 0x1A or 0x1B.
int svc_gsm_sms_send_ini(const char *num, u32 num_len, const char *txt, u32 txt_len, u8 seq, u8 tot, u8 ref);
u32 svc_gsm_sms_send(void);                         // 0 sent, 11, 12
u32 svc_gsm_sms_in_check(void);                     // 13 one was read, 0 none, 11, 12
// The SMS read by the last check: bytes of text given (0 none, empty or it does not fit); *idx its
// SIM index whenever one was read, so that an empty or oversized SMS can be deleted too.
u32 svc_gsm_sms_in_get(u32 *idx, char *num, u32 num_size, char *txt, u32 txt_size);
// Entries of the listing the reader passes over (its index, sender and text as decoded; both
// nullptr for an empty text or one that cannot be decoded); nullptr passes none. An entry that
// could not be deleted then no longer hides those after it. When every entry is passed over, the
// first is given, so that its delete is tried again.
void svc_gsm_sms_in_skip_set(int (*skip)(u32 idx, const char *num, const char *txt));
u32 svc_gsm_sms_del(u32 idx);                       // 0 deleted, 11, 12
int svc_gsm_cusd_send_ini(const char *code, u32 len);   // 1 accepted (idle, at most 640 bytes)
u32 svc_gsm_cusd_send(void);                        // 13 an answer arrived, 11, 12
int svc_gsm_cusd_get(char *buf, u32 size, u32 *len);    // 1 given (terminated)

// ---- voice calls (svc_gsm_call.cpp) ----
int svc_gsm_dial_ini(const char *num, u32 len);     // idle, 1..128 characters
// 18 dial accepted; 3 the call exists but is not active yet: go on polling (the next call gives
// 11 when it vanished, 0 when answered); 19 waiting for the call list; 1..8 the dial's final result
// code (driver idle); 0 answered (SVC_GSM_ST_CALL); 11 error or call gone; 12 no dial result.
u32 svc_gsm_dial(void);
u32 svc_gsm_ring(void);                             // 0 caller id read (may be empty), 11, 12
int svc_gsm_cli_get(char *buf, u32 size, u32 *len); // 1 copied (not terminated)
u32 svc_gsm_ring_answ(void);                        // 19, 0 answered, 11, 12
u32 svc_gsm_phone(void);                            // 10 while the call lasts, else the end code
u32 svc_gsm_hang_up(void);                          // 0, 11, 12; idle afterwards
u32 svc_gsm_audio_voice_set(u32 flag);              // 19, 0, a result code, 12
// Line and audio route of a GSM call through the co-processor; 1 ok, 0 refused.
int gsm_off_hook(u32 off_hook_flg, u32 line_audio_flg, u32 keep_codec_flg);

// ---- the audio service's route arbiter (requester 0..5, route bits, on): 1 switched ----
inline constexpr u32 AUDO_USER_LINE = 5;
int svc_audo_swi_set(u32 requester, u16 mask, u32 on);

// ---- data link (svc_gsm_data.cpp) ----
int svc_gsm_gprs_par_set(const char *apn, const char *adr, const char *user, const char *pwd,
                         const char *host, u16 port, u8 udp_flg, u8 tls_flg);
// 10 running, 0 done (test: context not active), 1 context active (test), 2 socket connected
// (SVC_GSM_ST_SOCKET_RUN), 11 failure.
u32 svc_gsm_tcp_ip_connect_proc(void);
u32 svc_gsm_tcp_ip_connect_tst_proc(void);
u32 svc_gsm_tcp_ip_socket_connect_proc(void);
u32 svc_gsm_tcp_ip_disconnect_proc(u32 skip_esc_flg);
int svc_gsm_pdp_adr_get(u8 *adr4);                  // the address last read; 1

// ---- the GSM module's data link, sockets and mail (mod_gsm_data.cpp), MOD_GSM's thread ----
int gsm_tcp_ena(u32 udp_flg);                       // 1 the context is active
int gsm_socket_connect(u32 open_flg, const char *host, u16 port, u32 udp_flg);
// The ends of a link that the caller may keep for more work: keep() is asked through the silence
// before the escape of the open socket (gsm_socket_close) and through the pause before the data
// context is switched off (gsm_tcp_dis, the disconnect table without the escape). 2: keep() asked
// to keep it, the socket or context stays as it is; otherwise the result of gsm_socket_connect(0)
// or of the table. keep nullptr: never kept.
int gsm_socket_close(u32 (*keep)(void));
u32 gsm_tcp_dis(u32 (*keep)(void));
// The SIA callbacks; results follow socket_res_t (0 done, 1 closed or failed). recv waits for its
// first byte at most wait_ms (the caller's answer time-out).
socket_res_t gsm_socket_send(void *ses, const u8 *data, u32 len);
socket_res_t gsm_socket_recv(void *ses, u8 *buf, u32 cnt, u32 *got, u32 wait_ms);
int mod_gsm_tcp_ws_send(const char *doc);           // nothing over the modem: 0
struct gsm_email_res_t {
    u32 sent_flg;                                   // the modem's mail client took the mail
    u32 restart_flg;                                // the modem must be brought up again
};
// Sends one row of tbl_exe_email through the modem's own mail client.
gsm_email_res_t gsm_email_send(const app_db_exe_email_rec_t *rec);
// 1 when a text from the configuration may stand between quotes in an AT command: no quote and no
// control character (below 0x20, or 0x7F).
int gsm_at_quote_ok(const char *text);

// ---- MOD_GSM, the modem's owner (mod_gsm*.cpp): doors for other modules, any thread ----
int mod_gsm(u32 eve_id, u32 from_id, void *par);
// OR the areas into the abort mask of that kind of work (the alarm engine on disarm).
void mod_gsm_sms_out_async_abort(u32 area_msk);
void mod_gsm_email_out_async_abort(u32 area_msk);
void mod_gsm_vox_out_async_abort(u32 area_msk);
void mod_gsm_vig_out_async_abort(u32 area_msk);
void mod_gsm_vox_in_async_abort(u32 area_msk);
// 1 while the item in progress concerns one of the areas.
u32 mod_gsm_vig_out_run_tst(u32 area_msk);
u32 mod_gsm_vox_out_run_tst(u32 area_msk);
u32 mod_gsm_vox_in_run_tst(u32 area_msk);
// The 35-byte status block (mod_gsm_status_t); 1. Its state and bars are published in sys.link
// (runtime/sys.h), where the other floors read them.
u32 mod_gsm_status_rd(u8 *blk);
u32 mod_gsm_access_tech_get(void);                  // 0 GSM, 1 WCDMA (before any reading), 2 LTE
u32 mod_gsm_cre_run_tst(void);                      // 1 while a credit check waits for its answer
// 1 when a credit check can start; else 0 and *reason 100 nothing to ask with, 101 no modem,
// 102 a check already runs.
u32 mod_gsm_cre_preactions(u32 *reason);
void mod_gsm_pow_down_ena(u32 flag);                // 1 supply off and the lock kept, 0 wake up
u32 mod_gsm_pause_req_cfm(u32 flag);                // MOD_PPP: lend (1) or take back (0); the result

// ---- MOD_PSTN, the landline communicator (mod_pstn*.cpp): doors for other modules, any thread ----
int mod_pstn(u32 eve_id, u32 from_id, void *par);
// OR the areas into the abort mask of the outgoing call, the incoming call or the Contact ID call.
void mod_pstn_vox_out_async_abort(u32 area_msk);
void mod_pstn_vox_in_async_abort(u32 area_msk);
void mod_pstn_vig_out_async_abort(u32 area_msk);
// 1 while that call runs for one of the areas.
u32 mod_pstn_vox_out_run_tst(u32 area_msk);
u32 mod_pstn_vox_in_run_tst(u32 area_msk);
u32 mod_pstn_vig_out_run_tst(u32 area_msk);

// ---- the start-up's services and the audio service (app_vig_rows.cpp, app_notify_keep.cpp, svc_aud.cpp) ----
// The rows of a runtime notification queue as text (plat_queue_rows_fn_t, runtime/platform.h).
int app_vig_queue_rows(const char *queue, std::string *out);
// The failed event-log row of a queued notification given up at the start (queue one of
// app_db_exe_keep_q_t, rec its queue's record; store/app_db_exe_keep.h).
void app_notify_keep_fail_log(u32 queue, const void *rec);
// The audio service, installed by the start-up.
int svc_aud_install(u32 flag);
// The local player (on 1 plays the count messages of list, 0 stops; 1 ok) and the audio service's
// state (0 not ready, 1 idle, 2 playing, 3 recording) with the seconds elapsed; the list and its
// count only while busy (each output may be NULL). Returns 1.
int app_vox_local_play(u32 on, const u16 *list, u32 cnt, u32 route);
int svc_aud_st_get(u32 *st, u32 *sec, u16 *list, u32 *cnt);

// ---- what the engine and devices/ reach through cen_channel_ops_t (engine/engine.h) and store/
// through its hooks, set by system/system_hooks.cpp; the contracts are there ----
void app_sms_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                      u32 silent_flg, const app_db_user_rec_t *user);
int app_sms_def_tst(u32 kind, u32 area_msk);
int app_sms_req_send(u32 kind, const char *telnum, const char *text, u32 area_msk);
void app_vox_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                      u32 silent_flg);
int app_vox_def_tst(u32 kind, u32 area_msk);
void app_vig_def_send(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, u32 delay_s, u32 silent_flg,
                      const app_db_user_rec_t *user);
int app_vox_local_play_tst(void);
int mod_remote_busy_tst(void);
// (and, declared elsewhere in this header: the modem's and landline's aborts and run tests, the local
// player and the audio state, app_vig_log_write and svc_audo_vol_set)

// ---- the module handlers, for the start-up's module table (system/mod_desc_tbl.cpp) ----
int mod_remote(u32 eve_id, u32 from_id, void *par);

// ---- called directly by the peer folders (terminal/, network/, mail_camera/): these and nothing
// else of telephony/; each with its callers ----
// Declared in the sections above:
//   app_vox_local_play: terminal/term_audio, terminal/term_ind, terminal/term_pnp,
//       terminal/term_status, terminal/term_test
//   mod_gsm_access_tech_get: terminal/term_ind
//   mod_gsm_cre_preactions: terminal/term_devcmd
//   mod_gsm_cre_run_tst: network/mod_ppp_probe
//   mod_gsm_pause_req_cfm: network/mod_ppp
//   mod_gsm_vox_out_async_abort: terminal/term_fact_test
//   mod_pstn_vox_out_async_abort: terminal/term_fact_test
//   svc_aud_st_get: terminal/term_audio
// The app push's filter and text (network/mod_ssh_push): the bit of a kind in a user's sms_msk and
// vox_msk (wired tampers share the tamper bit, the wired trouble has its own; 0 for kinds without
// one); the event text into out (at most size - 1 characters: 1 built, 0 replaced by "???"),
// local_ts the local time (seconds as if UTC) whose date ends the text when it fits.
u32 app_sms_kind_bit(u32 kind);
int app_sms_msg_eve_build(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, char *out, u32 size,
                          const app_db_user_rec_t *user, u32 local_ts);
// The test notifications: one SMS to telnum (terminal/term_walk); one report to a channel over
// bearer 1, 2 or 3, telnum replacing its first number (terminal/term_walk); one call of kind to
// telnum over bearer (terminal/term_fact_test, terminal/term_walk).
void app_sms_test_send(const char *telnum, const char *text, u32 area_msk);
void app_vig_test_send(u32 channel_id, const char *telnum, u32 bearer);
void app_vox_test_send(u32 kind, const char *telnum, u32 area_msk, u32 bearer);
// The reports over IP of the IP dispatcher (network/mod_wifi_eve): event-log line 27 of a finished
// report (OK for result 1, else KO); the SIA DC-09 exchange of a row over a link the caller opened
// (send: 0 sent; recv: one byte, 0 when one came), its outcome in *result (1 acknowledged, 2 failed).
void app_vig_log_write(u32 result, u32 channel_id, u32 bearer);
u32 app_vig_sia(const app_db_exe_vig_rec_t *rec, int (*send)(void *ctx, const void *data, u32 len),
                int (*recv)(void *ctx, void *buf, u32 len, u32 *got), void *ctx, u8 *result);
// The audio service: commands 1..4 are taken only while idle, with 1..AUD_LIST_MAX entries (2 for a
// recording), the stop while ready or busy; 1 accepted, 0 refused (terminal/term_audio,
// terminal/term_fact_test). Levels of kind: line, speaker, speaker and default; 1 ok, 0 failed or
// unknown kind (terminal/term_set, terminal/term_status).
int svc_aud_act(u32 cmd, const u16 *list, u32 cnt);
int svc_audo_vol_set(u32 kind, u32 value);
