// socket.h: IPv4 TCP and UDP sessions, plain or TLS, blocking or not, behind one record.
// Every socket call returns a socket_res_t; a call that fails on an open session closes and
// resets it, so 1 always means "the connection is gone, the record can be reused". The layer
// never logs.
#pragma once
#include <netinet/in.h>
#include <sys/uio.h>
#include "runtime/types.h"

struct ssl_st;
struct ssl_ctx_st;

enum socket_res_t : int {
    SOCKET_RES_OK = 0,          // done
    SOCKET_RES_CLOSED = 1,      // failed: the session was closed and reset (or was not open)
    SOCKET_RES_PENDING = 2,     // would block, or the connection is still under way: call again
};

inline constexpr u32 SOCKET_TIMEOUT_SEC = 20;           // send and receive time-outs
inline constexpr u32 SOCKET_USER_TIMEOUT_MS = 20000;    // TCP user time-out
inline constexpr u32 SOCKET_BACKLOG = 128;
inline constexpr u32 SOCKET_SEND_STALL_MS = 2000;       // wait for a stalled send
inline constexpr u32 SOCKET_SENDV_MAX = 8;             // pieces of one vectored send
inline constexpr u32 SOCKET_TLS_RECORD_MAX = 16384;     // plaintext of one TLS record
inline constexpr u32 SOCKET_UDP_BUF_SIZE = 65536;       // datagram buffer (counted heap)
inline constexpr u32 SOCKET_ADR_STR_SIZE = 16;          // "255.255.255.255" + terminator
inline constexpr u32 SOCKET_IFACE_MAX = 15;             // longest interface name
inline constexpr const char *SOCKET_CERT_FILE = "data/generic/mycert.pem";  // server certificate and key

// One session, owned by the caller. A session may be read by one thread while another sends on
// it or closes it: closing_flg, busy_cnt and tls_lock are atomic words (std::atomic_ref), and the
// closer waits until no call is in progress before it frees the TLS object or closes the socket.
struct socket_ses_t {
    u32 connected_flg;          // the session can send and receive
    u32 listening_flg;
    u32 blocking_flg;           // the caller asked for blocking mode
    s32 fd;                     // -1 when closed
    struct sockaddr_in adr;     // connect or bind address
    u8 *udp_buf;                // buffered datagram (SOCKET_UDP_BUF_SIZE) or NULL
    u32 udp_len;                // bytes of the buffered datagram not yet handed out
    u32 udp_pos;                // read position in it
    char udp_adr_str[SOCKET_ADR_STR_SIZE];  // sender of the buffered datagram
    u16 udp_port;               // its port
    u32 closing_flg;            // set once the close of the session has begun
    u32 busy_cnt;               // socket calls in progress on the session
    u32 tls_lock;               // held around every call into the TLS object
    struct ssl_st *tls;         // TLS connection, NULL for a plain socket
};

// 1: clears the state, ignores SIGPIPE, creates the TLS client context (trusting the CA file
// /etc/ssl/certs/ca-certificates.crt and the folder /etc/ssl/certs, both through path_map) and the
// server context from SOCKET_CERT_FILE; when that file is missing a key pair and a self-signed
// certificate for this panel are made and stored there with mode 0600. Returns 0 when both
// contexts exist, else 1 (nothing kept: no TLS at all). 0: frees both contexts, returns 0.
int socket_install(u32 flag);
// 1 when the TLS client context, or the server context, is ready.
int socket_tls_client_tst(void);
int socket_tls_server_tst(void);

int socket_def_set(socket_ses_t *ses);
// 1 when the session has no socket (outputs untouched); else 0, each output given starting as
// "0.0.0.0" / 0 and then filled. Address texts take SOCKET_ADR_STR_SIZE bytes.
int socket_info_get(socket_ses_t *ses, char *local_adr, u16 *local_port, char *peer_adr, u16 *peer_port);

// open 1: connect (a dotted address or a name through the DNS cache); 0 connected, 2 still under
// way (non-blocking: call again with the same session), 1 failed. open 0: close; 0 when it was
// open, 1 when it had no socket. With tls the server's certificate and host name are verified.
int socket_tcp_connect(u32 open, socket_ses_t *ses, const char *host, u16 port, u32 blocking, u32 tls);
int socket_tcp_iface_connect(u32 open, socket_ses_t *ses, const char *host, u16 port, u32 blocking, u32 tls,
                             const char *iface);
// open 1: bind (NULL or "" = every address) and listen; 0 done, 1 failed (also on a session that
// already has a socket: it is closed). open 0: close.
int socket_tcp_listen(u32 open, socket_ses_t *ses, const char *bind_adr, u16 port, u32 blocking);
// 0 accepted into new_ses (peer address and port filled when given), 2 nothing pending, 1 failed
// (new_ses stays closed: also a failed TLS handshake, or the listener closed by another thread).
int socket_tcp_accept(socket_ses_t *ses, socket_ses_t *new_ses, char *peer_adr, u16 *peer_port, u32 blocking,
                      u32 tls);
// The TLS server handshake on a session accepted without TLS, so that it runs on the caller's
// thread (at most the receive time-out). 0 done, 1 failed (the session is closed).
int socket_tcp_tls_accept(socket_ses_t *ses);
// 0 data (count in *received), 2 nothing yet (or nothing within the receive time-out), 1 closed.
int socket_tcp_recv(socket_ses_t *ses, void *buf, u32 len, u32 *received);
// 0 every byte sent, 1 failed (session closed; also for len 0 or a closed session, left as it is).
// Every TCP session has TCP_NODELAY set: what one call hands over leaves at once.
int socket_tcp_send(socket_ses_t *ses, const void *data, u32 len);
// The pieces (at most SOCKET_SENDV_MAX, empty ones allowed) sent as one write, so that a frame
// built in pieces leaves in one segment; on a TLS session the pieces share records (all of them
// in one record up to SOCKET_TLS_RECORD_MAX bytes). Results as socket_tcp_send; more pieces than
// SOCKET_SENDV_MAX or none with a byte fail and leave the session as it is.
int socket_tcp_sendv(socket_ses_t *ses, const struct iovec *iov, u32 cnt);
// One write on a TLS session that never waits (len at most SOCKET_TLS_RECORD_MAX: one record).
// 0 every byte sent; 2 the socket cannot take it now: *done bytes were sent, and the rest, from
// data + *done on, must be written next (a record begun stays pending in the session until the
// same bytes are written again, e.g. by socket_tcp_send); 1 failed (session closed; also for a
// plain session or a bad length, left as it is).
int socket_tls_send_try(socket_ses_t *ses, const void *data, u32 len, u32 *done);

int socket_udp_listen(u32 open, socket_ses_t *ses, const char *bind_adr, u16 port, u32 blocking);
// 0: up to len bytes of the buffered datagram (a new one is received when none is buffered);
// *new_flg 1 when this call received it. 2 nothing (non-blocking), 1 failed.
int socket_udp_recv(socket_ses_t *ses, void *buf, u32 len, u32 *copied, u32 *new_flg, char *from_adr,
                    u16 *from_port);
int socket_udp_send(socket_ses_t *ses, const void *data, u32 len, const char *to_adr, u16 to_port);

// Internal to the socket files.
int socket_adr_get(const char *host, u32 *adr_n);       // 1 and the address in network order
struct ssl_ctx_st *socket_tls_ctx_get(u32 server);
