// mail_camera.h: the door of mail_camera/ (the SMTP client; the e-mail queue and the cameras).
#pragma once
#include "runtime/types.h"

// ---- the SMTP client (smtp*.cpp): one synchronous submission, nothing kept between calls ----

// The account of one submission. account_new copies id, conffile and the default domain and
// account_free releases exactly those; host, from, auth_mech, username and password point into
// the caller's storage, which stays alive until smtp_sendmail_buf_len returns.
struct smtp_account_t {
    char *id;                   // account name (no effect)
    char *conffile;             // (no effect)
    const char *host;           // mail server: host name or address
    s32 port;                   // TCP port
    s32 timeout;                // seconds for the connect and for every read and write; 0 = no limit
    s32 protocol;               // SMTP_PROTO_SMTP
    char *domain;               // argument of EHLO and HELO ("localhost")
    const char *from;           // envelope sender
    const char *auth_mech;      // NULL: no authentication; "": the best offered; else its name
    const char *username;
    const char *password;
    s32 tls;                    // 1: secure the connection (STARTTLS)
    s32 tls_nostarttls;         // 0: secure it with STARTTLS after EHLO (the only form built)
    s32 remove_bcc_headers;     // 1: the header pieces lose their "Bcc:" fields
};
inline constexpr s32 SMTP_PROTO_SMTP = 0;

// NULL when the record could not be allocated.
smtp_account_t *account_new(const char *conffile, const char *id);
void account_free(smtp_account_t *acc);

// A singly linked list: a head element (data NULL), the data elements, and a sentinel whose next
// points to itself. The recipients' texts belong to the caller; a reply's lines to its list.
struct smtp_list_t {
    void *data;
    smtp_list_t *next;
};
smtp_list_t *list_new(void);                                // head and sentinel; NULL when out of memory
smtp_list_t *list_insert(smtp_list_t *after, void *data);   // the new element behind after, or NULL
int list_is_empty(const smtp_list_t *list);
void list_free(smtp_list_t *list);                          // the elements only
void list_xfree(smtp_list_t *list, void (*release)(void *));   // and every element's data

// One piece of the message; data needs no terminating zero.
struct smtp_msg_buf_t {
    const char *data;
    u32 len;                    // bytes
    u32 pos;                    // read position while the piece is sent; 0 again afterwards
};

// Results of smtp_sendmail_buf_len (sysexits style); callers test only for 0.
enum smtp_res_t : s32 {
    SMTP_EX_OK = 0,
    SMTP_EX_DATAERR = 65,       // invalid input: an address or the data refused, a command too long
    SMTP_EX_NOHOST = 68,        // host name not resolved
    SMTP_EX_UNAVAILABLE = 69,   // a 4xx refusal, a missing capability, a rejected certificate
    SMTP_EX_SOFTWARE = 70,      // a library failure or a mechanism the client lacks
    SMTP_EX_OSERR = 71,         // no socket
    SMTP_EX_IOERR = 74,         // read, write or TLS failure during the dialogue
    SMTP_EX_TEMPFAIL = 75,      // connection refused, failed or timed out
    SMTP_EX_PROTOCOL = 76,      // unexpected or invalid reply
    SMTP_EX_NOPERM = 77,        // authentication refused
};

// Sends one message to every address of rcpts: the three pieces one after the other (any may be
// NULL). The header pieces lose their "Bcc:" fields when acc->remove_bcc_headers is 1; the body
// piece goes unchanged. Blocks the calling thread for the whole dialogue and writes one line
// "######## EMAIL RESULT: <res> - <OK or the error> ######## " to the console. Addresses holding
// a control character, "<" or ">" are refused (65) before anything is sent. Any thread.
s32 smtp_sendmail_buf_len(smtp_account_t *acc, smtp_list_t *rcpts, smtp_msg_buf_t *hdr1, smtp_msg_buf_t *hdr2,
                          smtp_msg_buf_t *body);

// The trust anchors of the client's certificate check: a PEM file of trusted authorities in
// place of the system's (the board's /etc/ssl/certs, through the path map). NULL restores the
// system's. Set before a submission starts; 1.
int smtp_tls_ca_set(const char *ca_file);

// ---- the e-mail queue (app_email*.cpp) ----
struct app_db_dev_rec_t;
// One alarm mail per user entitled to the areas of area_msk (mail enabled, an address, one of the
// areas): subject and body the subject text, the picture from its base64 text (empty: none), ts
// the event time. The two leading parameters are not read. Engine and camera threads.
void app_email_def_send(const app_db_dev_rec_t *dev, const void *unused, const char *subject, const char *att_name,
                        const char *att_b64, u32 ts, u32 abort_msk, u32 area_msk);
// One test mail to `to` over bearer 2 (modem) or 3 (IP); nothing when that bearer is not there.
void app_email_test_send(const char *to, const char *text, u32 bearer);
// The alarm subject into out (out_size bytes): the text, device B's and device A's names and,
// with cnt, " <idx + 1> / <cnt>". 1 when it fits, else 0 with the text built so far.
u32 app_email_msg_eve_build(const app_db_dev_rec_t *dev_a, const app_db_dev_rec_t *dev_b, u32 area_msk, char *out,
                            u32 out_size, u32 idx, u32 cnt, u32 tecno_flg);
// One mail's outcome in the event log (the Wi-Fi or the GSM device; nothing for others or NULL).
void app_email_out_log_write(u32 ok, const app_db_dev_rec_t *dev, u32 user_id, const char *text);
// The IP bearer's next due mail composed and sent: 1 when a row was handled, 0 when none could
// be taken. MOD_WIFI_EVE's thread only (it blocks for the SMTP dialogue).
u32 wifi_email_out(void);

// ---- the camera module MOD_TVCC (mod_tvcc*.cpp) ----
// Alarm snapshots of the cameras linked to dev (a photo-PIR photographs itself), after dev's
// pre-alarm delay: files under tvcc/, the log row's links, one mail per picture, one push per
// camera. The engine's thread.
void mod_tvcc_alarm(const app_db_dev_rec_t *dev, u32 log_id, u32 kind, u32 area_msk);
// The engine flushed the alarms of area_msk: running series stop, waiting requests are dropped.
void mod_tvcc_alarm_async_abort(u32 area_msk);
// One test picture of a camera ("ALA017", "ALA022", "ALA023"); 1 asked, 0 not a camera or busy.
u32 mod_tvcc_test(const app_db_dev_rec_t *dev);
// One on-demand picture of a photo-PIR; 1 asked, 0 otherwise.
u32 mod_tvcc_ondemand(const app_db_dev_rec_t *dev);
// The latest live picture (base64 text) of camera *dev_id into dst when it is at most 60 s old
// and shorter than dst_max; asks the live thread for a new one. 1 copied. Any thread.
u32 mod_tvcc_rt_ima_get(const u32 *dev_id, char *dst, u32 dst_max, u32 *ts);
// Picture idx (0..4) of the camera's latest series or test, as above. 1 copied. Any thread.
u32 mod_tvcc_alarm_ima_get(const app_db_dev_rec_t *dev, u32 idx, char *dst, u32 dst_max, u32 *ts);
// Posts the camera's set-up to MOD_TVCC: mode 0 added or changed, 1 removed, 2 new address.
void mod_tvcc_setup_refresh(const app_db_dev_rec_t *dev, u32 mode);
// The reservations of the cameras in the clone access point's /24 network of ap_ip, and the
// panel's own pool (at most 4 free addresses; 0 and 0 when none). 1 written. Network manager.
u32 mod_tvcc_ap_sta_clone_ip_upd(u32 ap_ip, u32 *pool_ini, u32 *pool_end);

// ---- the module handlers, for the start-up's module table (system/mod_desc_tbl.cpp) ----
int mod_tvcc(u32 eve_id, u32 from_id, void *par);

// ---- called directly by the peer folders (terminal/, telephony/, network/): these and nothing
// else of mail_camera/, all declared in the sections above; each with its callers ----
//   app_email_out_log_write: telephony/app_notify_keep, telephony/mod_gsm_out
//   app_email_test_send: terminal/term_walk
//   mod_tvcc_alarm_ima_get: terminal/term_devcmd
//   mod_tvcc_ap_sta_clone_ip_upd: network/mod_netman_rec
//   mod_tvcc_ondemand: terminal/term_devcmd
//   mod_tvcc_rt_ima_get: terminal/term_devcmd
//   mod_tvcc_setup_refresh: network/mod_netman, terminal/term_dev
//   mod_tvcc_test: terminal/term_walk
//   wifi_email_out: network/mod_wifi_eve
