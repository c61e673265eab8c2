// mod_tcp.h: MOD_TCP's internals: the session record, the slot and listener records, the frame
// parsers of the framings, for the module, its framings and the tests.
#pragma once
#include <pthread.h>
#include "transport/transport.h"

struct mod_tcp_ses_t;
// The framing of a session: send_flg 1 sends one message (a socket_res_t); 0 runs the whole
// receive loop on the session's thread and returns when the session ends.
typedef int (*tcp_handler_t)(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg);

inline constexpr u32 TCP_TX_QUEUE_NUM = 256;                // messages queued per session
inline constexpr u32 TCP_TX_QUEUE_BYTES = 8u * 1024 * 1024; // bytes queued per session (one
                                                            // message is always taken)
inline constexpr u32 TCP_RX_CHUNK = 4096;                   // bytes read from the socket at once
inline constexpr u32 TCP_RX_STX_CHUNK = 16384;              // by the STX framings: a whole TLS record
inline constexpr u32 TCP_GAP_TICS = 30;                     // a pause this long drops a partial frame

// A message shared by the send queues of every session it goes to; freed by its last user.
struct tcp_tx_blk_t {
    u32 ref_cnt;                    // atomic
    u32 len;
    u8 *data;                       // counted heap
    u32 raw_flg;                    // sent as it is, outside the framing (a control frame it built)
};

// A session: counted (ref_cnt); its thread holds one reference for its whole life, and any other
// thread that uses it outside the table or local lock takes one. Freed at the last release.
struct mod_tcp_ses_t {
    u8 type;                        // mod_tcp_server_id_t of the accepting slot
    u32 family;                     // mod_tcp_family_msk_t
    u32 id;                         // session number, never 0, not reused
    socket_ses_t sock;
    mod_tcp_ses_t *next, *prev;     // session table, newest first
    tcp_handler_t handler;
    int (*send)(socket_ses_t *ses, const void *data, u32 len);
    int (*sendv)(socket_ses_t *ses, const struct iovec *iov, u32 cnt);     // the pieces in one write
    int (*recv)(socket_ses_t *ses, void *buf, u32 len, u32 *received);
    u32 rx_cap;                     // largest frame received
    u32 handshake_done_flg;         // WebSocket: the upgrade answer was sent (atomic)
    u32 tls_flg;                    // the TLS server handshake runs on the session's thread
    u32 ref_cnt;                    // atomic
    u32 local_flg;                  // the local session (slot 0's first connection)
    u32 bcast_hold_flg;             // a tunnel's or a phone's session: no broadcast until its token or
                                    // its phone (PAIRING, INFO) is checked (atomic)
    // Received frames in MOD_COM's and MOD_TERM's hands (tx_mx, rx_cv): a gated session posts
    // its next frame only once the last is done, or its socket is being closed.
    u32 rx_gate_flg;                // a terminal client other than the local screen
    u32 rx_busy;
    u32 rx_end_flg;
    pthread_cond_t rx_cv;
    u32 hs_done_flg;                // the handshake (upgrade, TLS) is over, or was never due (atomic)
    u32 auth_done_flg;              // a phone's session: its PAIRING or INFO succeeded (the broadcasts
                                    // released), or the session has ended (atomic)
    char peer_adr[SOCKET_ADR_STR_SIZE];     // the client's address, "" for the cloud connection
    // Its place in a full slot (tcp_ses_link): who may be asked to give it to a newcomer.
    u32 login_flg;                  // a user is logged in on it (MOD_TERM): it keeps its place (atomic)
    u32 heard_ms;                   // drv_mono_ms_get of its last frame received, or of its accept (atomic)
    u32 yield_flg;                  // it gave its place to a newcomer: no longer counted (table_mx)
    // Send queue, drained by the session's writer thread.
    pthread_mutex_t tx_mx;
    pthread_cond_t tx_cv;
    tcp_tx_blk_t *tx_q[TCP_TX_QUEUE_NUM];
    u32 tx_head, tx_cnt, tx_bytes;
    u32 tx_stop_flg;                // the writer ends once the queue is empty
    u32 tx_busy_flg;                // a message is being written (by the writer, or tcp_ses_tx_direct)
    u32 tx_run_flg;                 // the writer thread was started
    pthread_t tx_tid;
};

// One listening socket: slots 0..5 and the tunnel listener (sessions of type 7 at the tunnel
// address and slot 0's port).
inline constexpr u32 TCP_LSN_NUM = 7;
inline constexpr u32 TCP_LSN_TUNNEL = 6;
struct tcp_lsn_t {
    u32 slot_id;                    // the slot whose enable flag, port (and address) it follows
    u32 ses_type;                   // type of its sessions
    u32 listening;                  // 1 while it holds an open listening socket
    u32 cycle_end_flg;              // set before the socket is closed from outside: end the cycle
    socket_ses_t sock;
};

struct tcp_slot_t {
    u32 ena_flg;                    // 1 while the slot is requested to listen
    u8 server_id;
    char host[TCP_HOST_SIZE];       // bind address or host (slot_mx)
    u16 port;
    pthread_mutex_t slot_mx;
};

struct tcp_var_t {
    tcp_slot_t slot[TCP_SERVER_NUM];
    tcp_lsn_t lsn[TCP_LSN_NUM];
    pthread_mutex_t table_mx;       // the session table and the counters
    mod_tcp_ses_t *table;           // newest first; the local session is never in it
    pthread_mutex_t local_mx;       // the local session
    mod_tcp_ses_t *local;
    u32 local_taken_flg;
    u32 ses_cnt[TCP_SERVER_NUM];    // live sessions per type (table_mx)
    u32 ses_cnt_all;
    u32 ses_id_last;                // atomic
    char tunnel_adr[SOCKET_ADR_STR_SIZE];   // slot_mx of slot 0
    u32 installed_flg;
};
extern tcp_var_t tcp_var;

// Room kept for the local screen, the tunnel and the cloud connection: sessions of other types
// (the LAN's) are refused while taking one would leave less than that for any of them.
inline constexpr u32 TCP_ROOM_LOCAL = 4, TCP_ROOM_TUNNEL = 4, TCP_ROOM_CLOUD = 1;
inline constexpr u32 TCP_HANDSHAKE_MS = 5000;       // an accepted client's upgrade or TLS handshake
inline constexpr u32 TCP_AUTH_MS = 5000;            // a phone's successful PAIRING or INFO after its handshake
inline constexpr u32 TCP_AUTH_BUSY_MS = 1000;       // more while a frame of it is with the terminal
// A newcomer from a host holding as many sessions of the full slot as any other takes only the
// place of a session silent this long: hosts that reconnect at once do not take turns for ever.
inline constexpr u32 TCP_YIELD_SILENT_MS = 5000;

// Slot properties.
tcp_handler_t tcp_slot_handler_get(u32 type);
u32 tcp_slot_family_get(u32 type);
u32 tcp_slot_rx_cap_get(u32 type);

// Sessions.
mod_tcp_ses_t *tcp_session_alloc(u32 type);         // one reference, the caller's
void tcp_session_release(mod_tcp_ses_t *ses);
// Closes the socket of every session of a type; 1 when the last close closed an open socket.
int tcp_ses_type_close(u32 type);
// Closes the session's socket from any thread (a reader waiting for room wakes); 1 when it was open.
int tcp_ses_sock_close(mod_tcp_ses_t *ses);
// The session's handshake is over: the watch on it ends.
void tcp_hs_done(mod_tcp_ses_t *ses);
// A phone's session has proved itself (or ended): the watch on its PAIRING or INFO ends.
void tcp_auth_done(mod_tcp_ses_t *ses);
// A received frame of the session is done: its reader may post the next one.
void tcp_ses_rx_done(mod_tcp_ses_t *ses);
// The session's client has just sent a frame (of any kind): it is not silent.
void tcp_ses_heard(mod_tcp_ses_t *ses);
void tcp_lsn_wake(void);                            // idle listeners look at their slot again
// Posts a session event to MOD_COM as MOD_TCP; for 108 the data block passes on (freed here when
// the post fails). 1 posted.
int tcp_ses_post(mod_tcp_ses_t *ses, u32 eve_id, u8 *data, u32 len);
// Queues a shared message on a session (one reference taken). 1 queued, 0 the queue is full.
int tcp_ses_tx_put(mod_tcp_ses_t *ses, tcp_tx_blk_t *blk);
// A message for this session alone: on a phone's TLS session with nothing queued or being
// written, it is written on the caller's thread by one write that never waits (no hand-over to
// the writer thread, which costs the answer a thread wake-up); what that write cannot take is
// handed to the writer ahead of anything queued meanwhile. Anything else is queued as by
// tcp_ses_tx_put. 1 sent or queued (or the session is ending), 0 the queue is full.
int tcp_ses_tx_direct(mod_tcp_ses_t *ses, tcp_tx_blk_t *blk);
tcp_tx_blk_t *tcp_tx_blk_new(u8 *data, u32 len);    // takes the block; NULL (block freed) on failure
void tcp_tx_blk_release(tcp_tx_blk_t *blk);
// Queues blk (a reference of its own) on the local session when the message qualifies; a local
// session that does not read is closed. 1 when the message names the local session by id.
int tcp_local_tx_put(const mod_tcp_client_msg_t *msg, tcp_tx_blk_t *blk);

// The vectored send of the sessions (socket_tcp_sendv).
int tcp_socket_sendv(socket_ses_t *ses, const struct iovec *iov, u32 cnt);

// Framings (tcp_framing.cpp).
int protocol_handler_ws(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg);
int protocol_handler_apk(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg);
int protocol_handler_zel_autom_alt(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg);
int protocol_handler_zel_iot(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg);
int protocol_handler_void(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg);

// Frame parsers (tcp_frame.cpp), fed one byte at a time (STX framings also a run at once). The
// frame buffer grows on demand up to the capacity; a completed frame's buffer passes to the
// caller (tcp_frame_take).
enum tcp_frame_res_t : u32 {
    TCP_FRAME_MORE = 0,             // byte taken, no frame yet
    TCP_FRAME_DONE,                 // a frame is complete
    TCP_FRAME_TOO_BIG,              // the frame does not fit the capacity: end the session
    TCP_FRAME_NOMEM,                // the buffer could not grow
};
struct tcp_frame_t {
    u32 cap;                        // largest frame
    u8 *buf;                        // counted heap, NULL until needed
    u32 size;                       // bytes allocated
    u32 len;                        // bytes stored
    u32 state;                      // parser state (0 idle)
    // WebSocket
    u32 opcode, mask_flg, need, ext_cnt;
    u64 ext_len;
    u8 key[4];
    // STX framings
    u8 end_byte;                    // ETX or EOT
};
inline constexpr u8 TCP_STX = 0x02, TCP_ETX = 0x03, TCP_EOT = 0x04;
inline constexpr u32 TCP_WS_OP_TEXT = 1, TCP_WS_OP_BIN = 2, TCP_WS_OP_CLOSE = 8, TCP_WS_OP_PING = 9, TCP_WS_OP_PONG = 10;
inline constexpr u32 TCP_WS_CONTROL_MAX = 125;      // payload of a control frame

void tcp_frame_ini(tcp_frame_t *f, u32 cap, u8 end_byte);
void tcp_frame_reset(tcp_frame_t *f);               // back to idle (the buffer is kept)
void tcp_frame_free(tcp_frame_t *f);
u8 *tcp_frame_take(tcp_frame_t *f, u32 *len);       // the frame's block; the parser is idle again
tcp_frame_res_t tcp_frame_stx_put(tcp_frame_t *f, u8 byte);
// As tcp_frame_stx_put over data[0..len), stopping after the byte that completes a frame or
// fails (TOO_BIG, NOMEM); *used is the bytes taken, that one included.
tcp_frame_res_t tcp_frame_stx_feed(tcp_frame_t *f, const u8 *data, u32 len, u32 *used);
// A complete WebSocket frame has its opcode in f->opcode (0 for every fragment of a fragmented
// message) and its payload in the buffer.
tcp_frame_res_t tcp_frame_ws_put(tcp_frame_t *f, u8 byte);
// The WebSocket accept key of a client key (28 characters and the terminator).
int tcp_ws_accept_get(const char *key, u32 key_len, char *out);
// Finds the "Sec-WebSocket-Key" header (any case) in an upgrade request of len bytes; 1 and its
// trimmed value (at most 512 bytes), 0 when absent or empty.
int tcp_ws_key_get(const char *req, u32 len, const char **key, u32 *key_len);
