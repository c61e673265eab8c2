// smtp.h: inside the SMTP client (for its files and tests): the transport (TCP with time-outs,
// the receive buffer, the TLS client) and the client's steps. Every step returns 0 or a small
// layer code and, on failure, an error text from the counted heap in *errstr (released with
// my_free by the caller; a step frees a text it replaces).
#pragma once
#include <netdb.h>
#include "mail_camera/mail_camera.h"

struct ssl_st;
struct ssl_ctx_st;

// ---- transport (smtp_net.cpp) ----
inline constexpr u32 SMTP_RXBUF_SIZE = 4096;

// Transport layer codes.
enum smtp_net_res_t : int {
    NET_EOK = 0,
    NET_ENOHOST = 2,            // host name not resolved
    NET_ESOCKET = 3,            // socket not created
    NET_ECONNECT = 4,           // refused, failed, timed out or interrupted
    NET_EIO = 5,                // read or write failed
};

struct smtp_rxbuf_t {
    s32 count;                  // unread bytes
    char *ptr;                  // next unread byte
    char buf[SMTP_RXBUF_SIZE];
};
void readbuf_init(smtp_rxbuf_t *rx);
int readbuf_is_empty(const smtp_rxbuf_t *rx);

// The resolver: the system's getaddrinfo unless a test installs its own (NULL restores it).
struct smtp_net_resolver_t {
    int (*resolve)(const char *host, const char *service, const struct addrinfo *hints, struct addrinfo **res);
    void (*release)(struct addrinfo *res);
};
void smtp_net_resolver_set(const smtp_net_resolver_t *ops);

// Resolves host and connects to the first of its addresses that answers, each within timeout
// seconds (0 = blocking); with a positive timeout the socket's send and receive time-outs are
// set to it as well. *fd is -1 on failure.
int net_open_socket(const char *host, int port, int timeout, int *fd, char **errstr);
// 0 connected, -1 with errno set (ETIMEDOUT when nothing happened within timeout seconds).
int net_connect(int fd, const struct sockaddr *adr, socklen_t adr_len, int timeout);
// One line through rx: up to and with the LF, or size - 1 bytes, or what came before the peer
// closed; terminated, its length in *len. 0 or NET_EIO.
int net_gets(int fd, smtp_rxbuf_t *rx, char *line, size_t size, size_t *len, char **errstr);
int net_puts(int fd, const char *data, size_t len, char **errstr);     // all bytes; 0 or NET_EIO
ssize_t net_recv(int fd, void *buf, size_t len, char **errstr);        // bytes, 0 closed, -1 failed
ssize_t net_send(int fd, const void *data, size_t len, char **errstr); // bytes, -1 failed
void net_close_socket(int fd);

// ---- TLS client (smtp_tls.cpp) ----
enum smtp_tls_res_t : int {
    TLS_EOK = 0,
    TLS_ELIBFAILED = 1,         // method, context, connection object or descriptor
    TLS_ECERT = 3,              // certificate rejected
    TLS_EIO = 4,                // handshake, read or write failure
};

struct smtp_tls_state_t {
    s32 is_active;              // 1 after a successful handshake
    s32 have_trust_file;        // 1 once the trust anchors are loaded
    struct ssl_ctx_st *ctx;
    struct ssl_st *ssl;
};
void tls_clear(smtp_tls_state_t *tls);
// Context (highest common version, SSLv3 refused, the trust anchors) and connection object.
int tls_init(smtp_tls_state_t *tls, char **errstr);
// Handshake on the connected fd (with host as server name unless it is an address literal) and
// the certificate check; on failure the TLS objects are released and the socket is left open.
int tls_start(smtp_tls_state_t *tls, int fd, const char *host, char **errstr);
int tls_check_cert(smtp_tls_state_t *tls, const char *host, char **errstr);
int tls_is_active(const smtp_tls_state_t *tls);
int tls_gets(smtp_tls_state_t *tls, smtp_rxbuf_t *rx, char *line, size_t size, size_t *len, char **errstr);
int tls_puts(smtp_tls_state_t *tls, const char *data, size_t len, char **errstr);
// Sends the close notification once (no wait for the peer's) and releases the TLS objects.
void tls_close(smtp_tls_state_t *tls);

// ---- the client (smtp.cpp, smtp_reply.cpp, smtp_auth.cpp, smtp_data.cpp) ----
inline constexpr u32 SMTP_MAXLINES = 50;                // lines of one reply
inline constexpr u32 SMTP_BUFSIZE = 1024;               // one reply line with its LF
inline constexpr u32 SMTP_MAXCMDLEN = 4094;             // one command without CR LF
inline constexpr u32 SMTP_MAXDATALEN = 1023;            // one data read
inline constexpr u32 SMTP_PIPELINE_MAX = 100;           // envelope commands written before their replies
inline constexpr u32 SMTP_TXBUF_SIZE = 16384;           // bytes gathered for one write (one TLS record)

// SMTP layer codes.
enum smtp_res_layer_t : int {
    SMTP_EOK = 0,
    SMTP_EIO = 1,               // transport read or write failed
    SMTP_EPROTO = 2,            // unexpected reply, invalid reply, command refused
    SMTP_EINVAL = 3,            // command too long, address or data refused (not 4xx)
    SMTP_EUNAVAIL = 4,          // 4xx refusal, no usable mechanism, mail not accepted
    SMTP_EAUTHFAIL = 5,         // authentication refused
    SMTP_ENOMECH = 6,           // mechanism not implemented here
};

// Capabilities from the EHLO reply.
enum smtp_cap_t : u32 {
    SMTP_CAP_STARTTLS = 0x0001,
    SMTP_CAP_DSN = 0x0002,
    SMTP_CAP_PIPELINING = 0x0004,
    SMTP_CAP_SIZE = 0x0008,
    SMTP_CAP_AUTH = 0x0010,
    SMTP_CAP_AUTH_PLAIN = 0x0020,
    SMTP_CAP_AUTH_LOGIN = 0x0040,
    SMTP_CAP_AUTH_CRAM_MD5 = 0x0080,
    SMTP_CAP_AUTH_DIGEST_MD5 = 0x0100,
    SMTP_CAP_AUTH_SCRAM_SHA1 = 0x0200,
    SMTP_CAP_AUTH_GSSAPI = 0x0400,
    SMTP_CAP_AUTH_EXTERNAL = 0x0800,
    SMTP_CAP_AUTH_NTLM = 0x1000,
    SMTP_CAP_ETRN = 0x2000,
};

struct smtp_conn_t {
    s32 fd;                     // -1 when closed
    smtp_tls_state_t tls;
    smtp_rxbuf_t rx;
    s32 protocol;
    u32 cap_msk;                // smtp_cap_t bits
    s32 max_msg_size;           // from SIZE (no effect)
    u32 tx_len;                 // bytes waiting in tx
    char tx[SMTP_TXBUF_SIZE];   // what goes to the server next, written in one piece
};

// A text from the counted heap (printf-style; NULL when out of memory).
char *smtp_err_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Replaces *errstr by the formatted text.
void smtp_err_set(char **errstr, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void smtp_reply_free(smtp_list_t **reply);              // the lines and the list; *reply = NULL

smtp_conn_t *smtp_new(s32 protocol);                    // NULL when out of memory
int smtp_connect(smtp_conn_t *conn, const char *host, int port, int timeout, char **errstr);   // NET_ code
int smtp_get_greeting(smtp_conn_t *conn, smtp_list_t **reply, char **errstr);
int smtp_init(smtp_conn_t *conn, const char *domain, smtp_list_t **reply, char **errstr);
int smtp_tls_starttls(smtp_conn_t *conn, smtp_list_t **reply, char **errstr);
int smtp_tls(smtp_conn_t *conn, const char *host, char **errstr);                                // TLS_ code
int smtp_auth(smtp_conn_t *conn, const char *user, const char *password, const char *mech, smtp_list_t **reply,
              char **errstr);
int smtp_send_envelope(smtp_conn_t *conn, const char *from, const smtp_list_t *rcpts, smtp_list_t **reply,
                       char **errstr);
int smtp_send_mail(smtp_conn_t *conn, smtp_msg_buf_t *piece, int keep_bcc, u64 *size, char **errstr);
int smtp_end_mail(smtp_conn_t *conn, smtp_list_t **reply, char **errstr);
int smtp_quit(smtp_conn_t *conn);                       // QUIT and its reply, errors ignored
void smtp_close(smtp_conn_t *conn);                     // TLS and socket closed, the record freed
void smtp_end_connection(smtp_conn_t *conn, int quit);

// Below the steps (smtp_reply.cpp). What goes to the server is gathered in the connection's send
// buffer: smtp_put adds to it (written whenever it is full), a command is added and the buffer
// written at once, so that the message data and the "." after it leave in one write; the buffer
// is written before a reply is read, and wiped once written.
int smtp_send_cmd(smtp_conn_t *conn, char **errstr, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int smtp_put(smtp_conn_t *conn, const char *data, size_t len, char **errstr);
int smtp_flush(smtp_conn_t *conn, char **errstr);       // the send buffer in one write
int smtp_get_msg(smtp_conn_t *conn, smtp_list_t **reply, char **errstr);
int smtp_msg_status(const smtp_list_t *reply);          // the code of the first line
// Sets conn->cap_msk (cleared first) and max_msg_size from an EHLO reply.
void smtp_caps_parse(smtp_conn_t *conn, const smtp_list_t *reply);
// 1 when an envelope address may go into a command: no control character, "<" or ">".
int smtp_adr_tst(const char *adr);
