// mod_zel.h: MOD_ZEL's internals: the two protocol sessions, the frame parser, the transmit
// builder and the request handlers, for the module and its tests.
#pragma once
#include "engine/engine.h"
#include "network/network.h"
#include "transport/transport.h"

inline constexpr u32 ZEL_SES_NUM = 2;               // 0: port 5555 (WebSocket), 1: port 5556
inline constexpr u32 ZEL_PAY_MAX = 645;             // payload bytes of a request frame
inline constexpr u32 ZEL_TX_SIZE = 260;             // a transmit frame with its ETX
inline constexpr u32 ZEL_TX_MAX = 259;              // the frame before its ETX
inline constexpr u32 ZEL_IDLE_SEC = 30;             // silence before a client is dropped
inline constexpr u32 ZEL_LOGIN_SEC = 5;             // a new client that has not logged in by then is dropped
inline constexpr u32 ZEL_WAIT_NUM = 3;              // clients a port lets wait for their login beside its own
inline constexpr u32 ZEL_LEN_UNLIMITED = 0xFFFFFFFF;
inline constexpr u32 ZEL_CODE_MAX = 6;              // characters of a user code
inline constexpr u32 ZEL_FIELD_MAX = 32;            // fields of a request looked at
inline constexpr const char *ZEL_VER_STR = "V5.04.47";
inline constexpr u32 TERM_IND_STATUS_ZEL_AUTOMATION_KIND = 20;     // the terminal indication of the links
inline constexpr u8 ZEL_STX = 0x02, ZEL_ETX = 0x03, ZEL_TAB = 0x09;

// The alarm event of MOD_EVE_ZEL_EVE (app_zel_def_send); absent records are zero-filled.
struct mod_zel_eve_t {
    u32 code;                       // event code (low byte used)
    app_db_dev_rec_t dev;
    app_db_user_rec_t user;
    u32 value;                      // area mask concerned
    u32 extra;                      // code-specific: disarm origin, button value
};
static_assert(sizeof(mod_zel_eve_t) == 680);

enum zel_ses_st_t : u8 { ZEL_ST_CLOSED = 0, ZEL_ST_OPEN = 2, ZEL_ST_TIMED_OUT = 3 };
enum zel_shown_t : u32 { ZEL_SHOWN_OFF = 0, ZEL_SHOWN_ON = 1, ZEL_SHOWN_CLIENT = 2, ZEL_SHOWN_OPEN = 3 };

struct zel_ses_t {
    u8 state;                       // zel_ses_st_t
    u8 sep;                         // field separator, TAB
    u16 ses_rnd;                    // session id shown to the client
    u32 length_sec;                 // granted by the login; ZEL_LEN_UNLIMITED
    u32 left_sec;                   // counts down; 0: no more indications
    u32 client_id;                  // the TCP session, 0 none (written under the status lock)
    u32 shown;                      // zel_shown_t (written under the status lock)
    u32 idle_cnt;                   // seconds before the client is dropped
    u32 login_flg;                  // a login succeeded on this connection: it keeps the port
    u32 seq;                        // order of arrival of the client
    char adr[SOCKET_ADR_STR_SIZE];  // the client's address, "" unknown
    // receive parser
    u8 rx_state, rx_letter;         // rx_letter "R" or "r"
    u32 rx_cnt;                     // frame counter
    u16 rx_err, rx_len;
    char rx_pay[ZEL_PAY_MAX + 1];
    // transmit frame
    u8 tx_ovf;                      // bit 0: a field was left out
    u16 tx_len;
    u32 ind_cnt;                    // indication counter
    char tx[ZEL_TX_SIZE];
};

struct zel_var_t {
    zel_ses_t ses[ZEL_SES_NUM];
    // Clients that came while the port's own had not logged in, one per address: the first of
    // them (or of the port's own) to log in takes the port, and the others are closed.
    zel_ses_t wait[ZEL_SES_NUM][ZEL_WAIT_NUM];
    u32 seq;                        // the last client's order of arrival
    u8 cur;                         // the session being worked on
    u32 ena;                        // enable value of event 165
};
extern zel_var_t zel_var;           // MOD_ZEL's thread

int mod_zel(u32 eve_id, u32 from_id, void *par);
void mod_zel_status_ind(void);      // terminal indication 20 from the current state

// Seams for the tests: the user-code check, the clock of the date fields, the session id draw, the
// connection closer and the client's address.
extern int (*zel_login_fn)(mod_login_req_t *req, mod_login_res_t *res);
extern u32 (*zel_clock_fn)(void);
extern u16 (*zel_rand_fn)(void);
extern int (*zel_close_fn)(u32 ses_id);
extern int (*zel_info_fn)(u32 ses_id, char *adr, u16 *port);      // the client's address

// The session of a TCP session type: 0 for type 3, 1 for any other.
inline u32 zel_ses_idx(u32 ses_type) { return ses_type == TCP_SERVER_ZEL_WS ? 0 : 1; }

// Parser: one byte; 1 when a frame is complete (rx_letter, rx_cnt, rx_pay/rx_len) for dispatch.
u32 zel_rx_byte(zel_ses_t *s, u8 b);
// Dispatch of the completed frame: 1 when the transmit buffer is to be sent.
u32 zel_dispatch(zel_ses_t *s);

// Field extraction: field i of the payload (fields split at TAB). 1 and its bounds when it exists.
u32 zel_field(const char *pay, u32 len, u32 i, const char **f, u32 *flen);
// The decimal digits of a field (other characters skipped), saturated at 0xFFFFFFFFFFFF.
u64 zel_field_num(const char *f, u32 flen);

// Transmit builder: start a frame (STX, head letter); each field is TAB and text, left out with
// every later one once the frame would exceed ZEL_TX_MAX; end appends ETX.
void zel_tx_start(zel_ses_t *s, char head);
void zel_tx_add(zel_ses_t *s, const char *text);
void zel_tx_add_u32(zel_ses_t *s, u32 v);
void zel_tx_end(zel_ses_t *s);
// Answer head: STX "c" counter letter "C" result.
void zel_tx_answer(zel_ses_t *s, char letter, char result);
void zel_tx_now(zel_ses_t *s);                      // local date and time, 14 digits
void zel_tx_areas(zel_ses_t *s, u32 msk);           // area list, "-" when empty
void zel_now_str(char *out);                        // 15 bytes
void zel_ts_str(u32 ts, char *out);                 // a Unix time as local 14 digits; 15 bytes

// The requests of an open session; each builds its answer. 1 when it succeeded (the dispatcher
// restarts the session time after "I", "D", "W", "R").
u32 zel_req_connect(zel_ses_t *s, const char *pay, u32 len);
u32 zel_req_status_a(zel_ses_t *s);
u32 zel_req_status_b(zel_ses_t *s);
u32 zel_req_areas(zel_ses_t *s);
u32 zel_req_device(zel_ses_t *s, const char *pay, u32 len);
u32 zel_req_relay_list(zel_ses_t *s, const char *pay, u32 len);
u32 zel_req_relay_set(zel_ses_t *s, const char *pay, u32 len);
u32 zel_req_log(zel_ses_t *s, const char *pay, u32 len);
u32 zel_req_ins_dis(zel_ses_t *s, const char *pay, u32 len, u32 dis_flg);
u32 zel_req_rtc(zel_ses_t *s, const char *pay, u32 len);

// Node tables and output states ("S", "s").
void zel_node_tbl_str(const u32 *flags, u32 n, u32 bit, char *out);    // 33 bytes
char zel_out_st_chr(u32 st);
u32 zel_out_wire_cnt(void);

// Indications: builds the frame of an event on a session; 0 when the code has no indication.
u32 zel_ind_build(zel_ses_t *s, const mod_zel_eve_t *e);
void zel_dev_field(const mod_zel_eve_t *e, u32 dev_code, char *out);   // 24 bytes
void zel_status_report(void);                       // terminal indication 20
void zel_st_set(zel_ses_t *s, u32 client_id, u32 shown);   // under the status lock
void zel_send(zel_ses_t *s, u32 idx);               // the transmit buffer to the session's client
