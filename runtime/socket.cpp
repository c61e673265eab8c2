// socket.cpp: TCP sessions, plain or TLS (the send path is in socket_send.cpp).
// Every call counts itself in busy_cnt for as long as it uses the session; a close sets
// closing_flg (so no new call starts), shuts the socket down (so blocked calls return), waits until
// no other call is in progress, and only then frees the TLS object and closes the descriptor.
// A TLS session keeps its descriptor non-blocking and waits with poll outside tls_lock, so that a
// reader waiting for data never holds up a writer; SSL_read, SSL_write and the close notification
// run one at a time under tls_lock.
#include "runtime/socket.h"
#include "runtime/socket_int.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include "runtime/dns.h"
#include "runtime/log.h"

static constexpr u32 SOCKET_CLOSE_STEP_MS = 10;         // wait for calls in progress while closing

// ---- session bookkeeping ----

int socket_ses_enter(socket_ses_t *ses)
{
    std::atomic_ref<u32> busy(ses->busy_cnt);
    // Count first, test the flag second. A closer sets the flag first and reads the count second,
    // so either this call sees the flag and backs out, or the closer sees the count and waits.
    // With the order reversed, a close could free the session between the test and the count.
    busy.fetch_add(1);
    if (std::atomic_ref<u32>(ses->closing_flg).load() == 0) return 1;
    busy.fetch_sub(1);
    return 0;
}

// Pairs with each socket_ses_enter that returned 1, also after the caller has closed the session
// itself, since socket_ses_close leaves the caller's own count standing.
void socket_ses_leave(socket_ses_t *ses)
{
    std::atomic_ref<u32>(ses->busy_cnt).fetch_sub(1);
}

static void socket_ms_sleep(u32 ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so a signal does not shorten or restart
    // the wait.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// A spin lock that yields the processor. It is not recursive: a thread that holds it and calls
// socket_tls_tst, socket_tls_io or socket_ses_close would spin forever. The acquire here pairs
// with the release in socket_tls_unlock, so the next holder sees the tls pointer as the last one
// left it.
void socket_tls_lock(socket_ses_t *ses)
{
    std::atomic_ref<u32> lock(ses->tls_lock);
    while (lock.exchange(1, std::memory_order_acquire) != 0) sched_yield();
}

void socket_tls_unlock(socket_ses_t *ses)
{
    std::atomic_ref<u32>(ses->tls_lock).store(0, std::memory_order_release);
}

// Closes the session: own is 1 when the calling thread is itself counted in busy_cnt. Returns 1
// when this call closed it, 0 when another thread is already doing so.
int socket_ses_close(socket_ses_t *ses, u32 own)
{
    u32 expected = 0;
    // The exchange lets exactly one thread through. The loser returns without waiting and must
    // soon call socket_ses_leave if it is counted, because the winner waits for that count to
    // drop.
    if (!std::atomic_ref<u32>(ses->closing_flg).compare_exchange_strong(expected, 1)) return 0;
    socket_tls_lock(ses);
    SSL *tls = ses->tls;
    // Taken out of the session under the lock: from here on socket_tls_io finds no object and
    // reports a failure, while this thread alone still holds the pointer.
    ses->tls = nullptr;
    // OpenSSL refuses a shutdown while the handshake is still running, so the notification is sent
    // only on an established session.
    if (tls && !SSL_in_init(tls)) {
        ERR_clear_error();
        SSL_shutdown(tls);      // the close notification; no wait for the peer's
        ERR_clear_error();
    }
    socket_tls_unlock(ses);
    // Only shut down here, not closed. Threads still in poll, recv or accept hold the descriptor
    // number, and closing it now would let the system give the same number to another socket under
    // them.
    if (ses->fd >= 0) shutdown(ses->fd, SHUT_RDWR);
    while (std::atomic_ref<u32>(ses->busy_cnt).load() > own) socket_ms_sleep(SOCKET_CLOSE_STEP_MS);
    // A plain session has no object here; SSL_free ignores NULL.
    SSL_free(tls);
    if (ses->fd >= 0) close(ses->fd);
    my_free(ses->udp_buf);
    // Every field but the atomic words, then closing_flg last: busy_cnt still counts the callers
    // that are leaving.
    ses->connected_flg = 0;
    ses->listening_flg = 0;
    ses->blocking_flg = 0;
    ses->fd = -1;
    memset(&ses->adr, 0, sizeof(ses->adr));
    ses->udp_buf = nullptr;
    ses->udp_len = 0;
    ses->udp_pos = 0;
    memset(ses->udp_adr_str, 0, sizeof(ses->udp_adr_str));
    ses->udp_port = 0;
    // Lets new calls in again and releases the waiters in socket_ses_close_req, so it has to
    // follow the reset of the other fields.
    std::atomic_ref<u32>(ses->closing_flg).store(0);
    return 1;
}

// The explicit close (open 0): 0 when the session was open, 1 when it had no socket.
int socket_ses_close_req(socket_ses_t *ses)
{
    if (!socket_ses_enter(ses)) {
        // Another thread is closing it: done once it has finished.
        while (std::atomic_ref<u32>(ses->closing_flg).load() != 0) socket_ms_sleep(SOCKET_CLOSE_STEP_MS);
        return SOCKET_RES_OK;
    }
    if (ses->fd < 0) {
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    // If another thread wins the close at this moment, this returns 0 at once, and the leave below
    // lets that thread finish.
    socket_ses_close(ses, 1);
    socket_ses_leave(ses);
    return SOCKET_RES_OK;
}

// Prepares a session that is not in use. It also wipes the counters and the lock word and forgets
// any descriptor, so it must not run on a session that is open or that another thread is using.
// The descriptor becomes -1 because 0 is a valid one.
int socket_def_set(socket_ses_t *ses)
{
    memset(ses, 0, sizeof(*ses));
    ses->fd = -1;
    return SOCKET_RES_OK;
}

// ---- helpers ----

int socket_adr_get(const char *host, u32 *adr_n)
{
    // On success the address is in network byte order. On failure *adr_n is left untouched.
    if (!host || !host[0]) return 0;
    struct in_addr a;
    // A dotted address is taken directly, so the resolver is asked only for names.
    if (inet_pton(AF_INET, host, &a) == 1) {
        *adr_n = a.s_addr;
        return 1;
    }
    u32 adr = svc_dns_ip_resolve(host);
    if (adr == SVC_DNS_ADR_NONE) return 0;
    *adr_n = adr;
    return 1;
}

int socket_fd_block_set(int fd, u32 blocking)
{
    // The flags are read first so that only O_NONBLOCK changes and the others survive.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return 0;
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0;
}

// Send and receive time-outs, the TCP user time-out and TCP_NODELAY (a reply must not wait for
// the peer's delayed ACK). 1 ok.
static int socket_tcp_timeouts_set(int fd)
{
    // On a blocking plain socket this limit makes recv fail with EAGAIN, which socket_tcp_recv
    // reports as pending. The send limit also bounds a blocking connect on Linux.
    struct timeval tv = {SOCKET_TIMEOUT_SEC, 0};
    unsigned int uto = SOCKET_USER_TIMEOUT_MS;
    int one = 1;
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &uto, sizeof(uto)) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

static u64 socket_now_ms(void)
{
    struct timespec ts;
    // The monotonic clock does not jump when the system time is set, so deadlines stay correct
    // across a clock change.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u;
}

// Waits for events on fd until the monotonic deadline (ms). 1 ready, 0 time-out or failure.
int socket_fd_wait(int fd, short events, u64 deadline_ms)
{
    for (;;) {
        // The remaining time is worked out anew on every turn, so repeated signals cannot stretch
        // the wait past the deadline.
        u64 now = socket_now_ms();
        if (now >= deadline_ms) return 0;
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(deadline_ms - now > INT_MAX ? INT_MAX : deadline_ms - now));
        // An error or a hang-up on the socket also counts as ready. The caller learns of it from
        // its next read, write or handshake call.
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return 0;
    }
}

u64 socket_deadline_get(u32 ms)
{
    return socket_now_ms() + ms;
}

u32 socket_tls_tst(socket_ses_t *ses)
{
    // The lock is needed even for this test, because socket_ses_close clears the pointer under it.
    // The answer can be out of date on return, which is why socket_tls_io checks the pointer
    // again.
    socket_tls_lock(ses);
    u32 r = ses->tls != nullptr;
    socket_tls_unlock(ses);
    return r;
}

u32 socket_tls_pending_tst(socket_ses_t *ses)
{
    socket_tls_lock(ses);
    // Bytes that OpenSSL has already taken from the socket are invisible to poll. Without this
    // question a reader could wait for the socket while its data lies in the TLS object.
    u32 r = ses->tls && SSL_has_pending(ses->tls);
    socket_tls_unlock(ses);
    return r;
}

// One call into the session's TLS object under tls_lock.
int socket_tls_io(socket_ses_t *ses, socket_tls_op_t op, void *buf, u32 len, u32 *done)
{
    socket_tls_lock(ses);
    SSL *tls = ses->tls;
    if (!tls) {
        socket_tls_unlock(ses);
        return SOCKET_TLS_FAIL;
    }
    // SSL_get_error also looks at the calling thread's error queue, so an old entry left there
    // could turn a plain "want read" into a failure.
    ERR_clear_error();
    // The cap can make one call move fewer bytes than asked; the caller goes on from *done.
    int r, cnt = static_cast<int>(len > SOCKET_CHUNK_MAX ? SOCKET_CHUNK_MAX : len);
    switch (op) {
    case SOCKET_TLS_READ: r = SSL_read(tls, buf, cnt); break;
    case SOCKET_TLS_WRITE: r = SSL_write(tls, buf, cnt); break;
    default: r = SSL_do_handshake(tls); break;
    }
    // Has to follow the SSL call directly, in the same thread and still under the lock, since it
    // reads the state that call left behind.
    int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(tls, r);
    ERR_clear_error();
    socket_tls_unlock(ses);
    if (done) *done = r > 0 ? static_cast<u32>(r) : 0;
    switch (err) {
    case SSL_ERROR_NONE: return SOCKET_TLS_DONE;
    case SSL_ERROR_WANT_READ: return SOCKET_TLS_WANT_READ;
    case SSL_ERROR_WANT_WRITE: return SOCKET_TLS_WANT_WRITE;
    // The peer's orderly close ends up here together with real errors, so callers see one kind of
    // failure and close the session.
    default: return SOCKET_TLS_FAIL;
    }
}

// Attaches a TLS object on ctx to the session and runs the handshake (at most the receive
// time-out). host: the name or address the certificate must show (client), NULL (server). 1 ok.
int socket_tls_start(socket_ses_t *ses, SSL_CTX *ctx, const char *host)
{
    // The descriptor turns non-blocking even for a session the caller wants blocking. blocking_flg
    // keeps the caller's wish, and socket_tcp_recv provides the blocking by waiting with poll.
    if (!ctx || !socket_fd_block_set(ses->fd, 0)) return 0;
    SSL *tls = SSL_new(ctx);
    if (!tls) return 0;
    int ok = SSL_set_fd(tls, ses->fd);
    if (ok && host) {
        struct in_addr a;
        // An address is checked against the addresses in the certificate and sends no server name.
        // A name is sent to the server during the handshake and checked against the names in the
        // certificate.
        if (inet_pton(AF_INET, host, &a) == 1) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host);
        } else {
            ok = SSL_set_tlsext_host_name(tls, host) && SSL_set1_host(tls, host);
        }
        SSL_set_connect_state(tls);
    } else if (ok) {
        SSL_set_accept_state(tls);
    }
    ERR_clear_error();
    if (!ok) {
        SSL_free(tls);
        return 0;
    }
    socket_tls_lock(ses);
    // Published only once it is fully set up. From here the session owns the object: a failed
    // handshake does not free it, and the caller has to call socket_ses_close. Before this point a
    // failure frees it locally.
    ses->tls = tls;
    socket_tls_unlock(ses);
    // One deadline for the whole handshake, so a peer that answers in small pieces does not get
    // the full time for each piece.
    u64 deadline = socket_deadline_get(SOCKET_TIMEOUT_SEC * 1000);
    for (;;) {
        int r = socket_tls_io(ses, SOCKET_TLS_HANDSHAKE, nullptr, 0, nullptr);
        if (r == SOCKET_TLS_DONE) return 1;
        if (r == SOCKET_TLS_FAIL) return 0;
        if (!socket_fd_wait(ses->fd, r == SOCKET_TLS_WANT_READ ? POLLIN : POLLOUT, deadline)) return 0;
    }
}

// ---- TCP ----

static int socket_tcp_open(socket_ses_t *ses, const char *host, u16 port, u32 blocking, const char *iface)
{
    u32 adr;
    if (iface && strnlen(iface, SOCKET_IFACE_MAX + 1) > SOCKET_IFACE_MAX) return 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Stored before the steps that can fail, so the caller's socket_ses_close finds the descriptor
    // and closes it whichever step returns 0.
    ses->fd = fd;
    if (!socket_adr_get(host, &adr)) return 0;
    memset(&ses->adr, 0, sizeof(ses->adr));
    ses->adr.sin_family = AF_INET;
    ses->adr.sin_port = htons(port);
    ses->adr.sin_addr.s_addr = adr;
    if (!socket_fd_block_set(fd, blocking) || !socket_tcp_timeouts_set(fd)) return 0;
    if (iface && iface[0]) {
        char dev[32] = {};
        memcpy(dev, iface, strlen(iface));
        if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, sizeof(dev)) != 0) return 0;
    }
    return 1;
}

// Opens and connects, or continues a connect that is still pending. While one is pending, the
// address stored at the first call is used and the new host, port and iface do not change it. Any
// result but OK or PENDING from a connect attempt leaves the session closed and reset, ready for
// another attempt.
int socket_tcp_iface_connect(u32 open, socket_ses_t *ses, const char *host, u16 port, u32 blocking, u32 tls,
                             const char *iface)
{
    if (!open) return socket_ses_close_req(ses);
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    // A session with a socket but no connection yet continues a non-blocking connect.
    if (ses->fd < 0 && !socket_tcp_open(ses, host, port, blocking, iface)) {
        socket_ses_close(ses, 1);       // 1 always leaves the session reset
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    // A connected session is left as it is, so a repeated call starts neither a second connection
    // nor a second handshake.
    if (ses->connected_flg) {
        socket_ses_leave(ses);
        return SOCKET_RES_OK;
    }
    int r;
    do r = connect(ses->fd, reinterpret_cast<const struct sockaddr *>(&ses->adr), sizeof(ses->adr));
    while (r != 0 && errno == EINTR && blocking);
    // A repeated connect on an established socket reports EISCONN. That is the success case when a
    // pending or interrupted connect has completed meanwhile.
    if (r != 0 && errno == EISCONN) r = 0;
    if (r != 0) {
        int err = errno;
        // The connect is still under way and the session keeps its socket. A non-blocking caller
        // typically gets EINPROGRESS first, then EALREADY on repeats, then success. For a blocking
        // caller EINPROGRESS means that the send time-out ran out, so it falls through to the
        // close.
        if (!blocking && (err == EALREADY || err == EINPROGRESS || err == EAGAIN || err == EINTR)) {
            socket_ses_leave(ses);
            return SOCKET_RES_PENDING;
        }
        socket_ses_close(ses, 1);
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    ses->blocking_flg = blocking;
    ses->connected_flg = 1;
    // The handshake is waited for here, up to SOCKET_TIMEOUT_SEC, even when blocking is 0.
    if (tls && !socket_tls_start(ses, socket_tls_ctx_get(0), host)) {
        socket_ses_close(ses, 1);
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    socket_ses_leave(ses);
    return SOCKET_RES_OK;
}

int socket_tcp_connect(u32 open, socket_ses_t *ses, const char *host, u16 port, u32 blocking, u32 tls)
{
    return socket_tcp_iface_connect(open, ses, host, port, blocking, tls, nullptr);
}

int socket_ses_bind_adr_set(socket_ses_t *ses, int type, const char *bind_adr, u16 port)
{
    u32 adr = htonl(INADDR_ANY);
    ses->fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // No address or an empty one binds to all interfaces. On failure the new descriptor stays in
    // the session for the caller to close.
    if (ses->fd < 0 || (bind_adr && bind_adr[0] && !socket_adr_get(bind_adr, &adr))) return 0;
    memset(&ses->adr, 0, sizeof(ses->adr));
    ses->adr.sin_family = AF_INET;
    ses->adr.sin_port = htons(port);
    ses->adr.sin_addr.s_addr = adr;
    return 1;
}

int socket_tcp_listen(u32 open, socket_ses_t *ses, const char *bind_adr, u16 port, u32 blocking)
{
    // Opening a session that already has a socket does not listen again: it closes the old socket
    // and returns CLOSED. The caller has to call once more to start listening.
    if (!open || ses->fd >= 0) {
        int r = socket_ses_close_req(ses);
        return open ? SOCKET_RES_CLOSED : r;
    }
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    int one = 1;
    int ok = socket_ses_bind_adr_set(ses, SOCK_STREAM, bind_adr, port);
    const int fd = ses->fd;
    if (ok) {
        // SO_REUSEADDR lets the port be bound again while connections of an earlier listener are
        // still in TIME_WAIT.
        ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0 &&
             setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) == 0 && socket_fd_block_set(fd, blocking) &&
             bind(fd, reinterpret_cast<const struct sockaddr *>(&ses->adr), sizeof(ses->adr)) == 0 &&
             listen(fd, SOCKET_BACKLOG) == 0;
    }
    if (!ok) {
        socket_ses_close(ses, 1);
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    ses->blocking_flg = blocking;
    ses->listening_flg = 1;
    socket_ses_leave(ses);
    return SOCKET_RES_OK;
}

static void socket_adr_str_get(const struct sockaddr_in *sa, char *out, u16 *port)
{
    if (out) {
        // out needs room for SOCKET_ADR_STR_SIZE bytes. An address that is not IPv4 or cannot be
        // converted is shown as 0.0.0.0.
        if (sa->sin_family != AF_INET || !inet_ntop(AF_INET, &sa->sin_addr, out, SOCKET_ADR_STR_SIZE))
            strcpy(out, "0.0.0.0");
    }
    if (port) *port = sa->sin_family == AF_INET ? ntohs(sa->sin_port) : 0;
}

int socket_tcp_accept(socket_ses_t *ses, socket_ses_t *new_ses, char *peer_adr, u16 *peer_port, u32 blocking,
                      u32 tls)
{
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    if (ses->fd < 0 || !ses->listening_flg) {
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    struct sockaddr_in pa = {};
    socklen_t pl = sizeof(pa);
    int fd;
    do fd = accept4(ses->fd, reinterpret_cast<struct sockaddr *>(&pa), &pl, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // Saved before socket_ses_leave and the later calls can change errno.
    int err = errno;
    // The listening session is left before the new one is set up, so a slow handshake with one
    // peer does not hold up a close of the listener.
    socket_ses_leave(ses);
    if (fd < 0) return (err == EAGAIN || err == EWOULDBLOCK) ? SOCKET_RES_PENDING : SOCKET_RES_CLOSED;
    // Wipes new_ses without closing anything, so the caller must pass one that holds no open
    // socket.
    socket_def_set(new_ses);
    new_ses->fd = fd;
    // Cannot be refused: the closing flag has just been cleared. The count is needed because the
    // failure paths close with own set to 1.
    socket_ses_enter(new_ses);
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the mode
    // is set explicitly.
    if (!socket_fd_block_set(fd, blocking) || !socket_tcp_timeouts_set(fd)) {
        socket_ses_close(new_ses, 1);
        socket_ses_leave(new_ses);
        return SOCKET_RES_CLOSED;
    }
    new_ses->blocking_flg = blocking;
    new_ses->connected_flg = 1;
    new_ses->adr = pa;
    socket_adr_str_get(&pa, peer_adr, peer_port);
    if (tls && !socket_tls_start(new_ses, socket_tls_ctx_get(1), nullptr)) {
        socket_ses_close(new_ses, 1);
        socket_ses_leave(new_ses);
        return SOCKET_RES_CLOSED;
    }
    socket_ses_leave(new_ses);
    return SOCKET_RES_OK;
}

// Runs the server side of the handshake on a connection accepted without TLS. Any failure, also
// that of a session that is not connected, closes and resets the session.
int socket_tcp_tls_accept(socket_ses_t *ses)
{
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    if (ses->fd < 0 || !ses->connected_flg || !socket_tls_start(ses, socket_tls_ctx_get(1), nullptr)) {
        socket_ses_close(ses, 1);
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    socket_ses_leave(ses);
    return SOCKET_RES_OK;
}

int socket_tls_want_wait(socket_ses_t *ses, int want, u64 deadline)
{
    // The direction comes from OpenSSL and not from the operation: a read can have to wait until
    // the socket is writable, and a write until it is readable.
    return socket_fd_wait(ses->fd, want == SOCKET_TLS_WANT_READ ? POLLIN : POLLOUT, deadline);
}

// A blocking call returns with the first bytes that arrive; a non-blocking one collects until len
// is reached or nothing more is there. With len 100 and 60 bytes waiting in one piece, both return
// OK with 60. PENDING means that no byte came, and the session stays open.
int socket_tcp_recv(socket_ses_t *ses, void *buf, u32 len, u32 *received)
{
    if (received) *received = 0;
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    // A zero length or a missing buffer is answered with CLOSED as well, but the session itself
    // stays open.
    if (ses->fd < 0 || !ses->connected_flg || len == 0 || !buf) {
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    u8 *p = static_cast<u8 *>(buf);
    u32 cnt = 0;
    int res = SOCKET_RES_OK;
    u32 blocking = ses->blocking_flg;
    u32 tls = socket_tls_tst(ses);
    // Used by the TLS path only; a plain blocking recv is limited by the receive time-out set on
    // the socket.
    u64 deadline = socket_deadline_get(SOCKET_TIMEOUT_SEC * 1000);
    while (cnt < len) {
        if (tls) {
            // a blocking read with nothing held in the TLS object waits for the socket first: no
            // read that finds nothing before each wait
            if (blocking && !socket_tls_pending_tst(ses) && !socket_tls_want_wait(ses, SOCKET_TLS_WANT_READ, deadline)) {
                // The wait also ends without data when the session is being closed, so the flag
                // decides between closed and a mere time-out.
                res = std::atomic_ref<u32>(ses->closing_flg).load() ? SOCKET_RES_CLOSED : SOCKET_RES_PENDING;
                break;
            }
            u32 n = 0;
            int r = socket_tls_io(ses, SOCKET_TLS_READ, p + cnt, len - cnt, &n);
            if (r == SOCKET_TLS_DONE) {
                cnt += n;
                if (blocking) break;
                continue;
            }
            if (r == SOCKET_TLS_FAIL) {
                res = SOCKET_RES_CLOSED;
                break;
            }
            if (!blocking) {
                res = SOCKET_RES_PENDING;
                break;
            }
            if (!socket_tls_want_wait(ses, r, deadline)) {
                // Nothing within the receive time-out; a shut-down socket fails on the next read.
                res = std::atomic_ref<u32>(ses->closing_flg).load() ? SOCKET_RES_CLOSED : SOCKET_RES_PENDING;
                break;
            }
            continue;
        }
        // A result of 0 means that the peer has finished sending. It matches none of the tests
        // below and ends as CLOSED.
        ssize_t n = recv(ses->fd, p + cnt, len - cnt > SOCKET_CHUNK_MAX ? SOCKET_CHUNK_MAX : len - cnt, 0);
        if (n > 0) {
            cnt += static_cast<u32>(n);
            if (blocking) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            res = SOCKET_RES_PENDING;
            break;
        }
        res = SOCKET_RES_CLOSED;
        break;
    }
    // This call is still counted, hence own 1. If another thread is already closing, this returns
    // at once and the leave below lets that thread go on.
    if (res == SOCKET_RES_CLOSED) socket_ses_close(ses, 1);
    socket_ses_leave(ses);
    // Bytes already received win over the result of the last read. If 60 bytes came in and then
    // the peer closed, this call returns OK with 60, and the next one returns CLOSED because the
    // session has no socket any more.
    if (cnt) {
        if (received) *received = cnt;
        return SOCKET_RES_OK;
    }
    return res;
}

int socket_info_get(socket_ses_t *ses, char *local_adr, u16 *local_port, char *peer_adr, u16 *peer_port)
{
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    if (ses->fd < 0) {
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    if (local_adr) strcpy(local_adr, "0.0.0.0");
    if (peer_adr) strcpy(peer_adr, "0.0.0.0");
    if (local_port) *local_port = 0;
    if (peer_port) *peer_port = 0;
    struct sockaddr_in sa = {};
    socklen_t sl = sizeof(sa);
    if (getsockname(ses->fd, reinterpret_cast<struct sockaddr *>(&sa), &sl) == 0) socket_adr_str_get(&sa, local_adr, local_port);
    sa = {};
    sl = sizeof(sa);
    if (getpeername(ses->fd, reinterpret_cast<struct sockaddr *>(&sa), &sl) == 0) socket_adr_str_get(&sa, peer_adr, peer_port);
    socket_ses_leave(ses);
    return SOCKET_RES_OK;
}
