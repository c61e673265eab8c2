// smtp_net.cpp: the SMTP client's byte transport on plain socket descriptors: the system's
// resolver, a connect bounded by a time-out to each address in turn, line reading through the
// connection's receive buffer, and complete writes (TCP_NODELAY: a write leaves at once). Caller's
// thread only.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "mail_camera/smtp.h"
#include "runtime/log.h"

static void smtp_net_gai_free(struct addrinfo *res) { freeaddrinfo(res); }
static const smtp_net_resolver_t smtp_net_system_resolver = {.resolve = getaddrinfo, .release = smtp_net_gai_free};
// Shared by all connections of the process and read without a lock.
static const smtp_net_resolver_t *smtp_net_resolver = &smtp_net_system_resolver;

// Keeps the pointer, not a copy, so ops must stay valid until another resolver is installed.
void smtp_net_resolver_set(const smtp_net_resolver_t *ops)
{
    smtp_net_resolver = ops ? ops : &smtp_net_system_resolver;
}

void readbuf_init(smtp_rxbuf_t *rx)
{
    rx->count = 0;
    rx->ptr = rx->buf;
}

int readbuf_is_empty(const smtp_rxbuf_t *rx)
{
    return rx->count == 0;
}

// Changes O_NONBLOCK alone and keeps the descriptor's other status flags.
static int net_block_set(int fd, int blocking)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return -1;
    return fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

// With a positive timeout the socket is made non-blocking for the connect, poll waits for the
// outcome, and blocking mode is put back before returning.
int net_connect(int fd, const struct sockaddr *adr, socklen_t adr_len, int timeout)
{
    if (timeout <= 0) return connect(fd, adr, adr_len) == 0 ? 0 : -1;
    if (net_block_set(fd, 0) < 0) return -1;
    int res = connect(fd, adr, adr_len);
    int err = res == 0 ? 0 : errno;
    if (res != 0 && err == EINPROGRESS) {
        struct pollfd p = {fd, POLLIN | POLLOUT, 0};
        // poll counts in milliseconds, so 30 seconds become 30000. A signal ends the wait with
        // EINTR, which is reported as a failure and not retried.
        int n = poll(&p, 1, timeout * 1000);
        if (n < 0) err = errno;
        else if (n == 0) err = ETIMEDOUT;
        else {
            socklen_t len = sizeof(err);
            // Being ready does not mean connected. SO_ERROR replaces the EINPROGRESS in err with
            // the real outcome, 0 for success or a code such as ECONNREFUSED.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        }
    }
    // Done after failures too. The later reads and writes count on a blocking socket, and an
    // earlier connect error takes precedence over one from here.
    if (net_block_set(fd, 1) < 0 && err == 0) err = errno;
    if (err == 0) return 0;
    // Set last, since the fcntl calls in between may have changed errno.
    errno = err;
    return -1;
}

int net_open_socket(const char *host, int port, int timeout, int *fd, char **errstr)
{
    *fd = -1;
    if (!host || !host[0]) {
        smtp_err_set(errstr, "cannot locate host %s: %s", host ? host : "", "no host name given");
        return NET_ENOHOST;
    }
    char service[16];
    snprintf(service, sizeof(service), "%d", port);
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    int gai = smtp_net_resolver->resolve(host, service, &hints, &res);
    if (gai != 0) {
        // Only EAI_SYSTEM puts the cause in errno; the other resolver codes have their own texts
        // from gai_strerror.
        if (gai == EAI_SYSTEM && errno == EINTR) smtp_err_set(errstr, "operation aborted");
        else smtp_err_set(errstr, "cannot locate host %s: %s", host, gai == EAI_SYSTEM ? strerror(errno) : gai_strerror(gai));
        return NET_ENOHOST;
    }
    // socket_failed describes the latest address tried, and decides between NET_ESOCKET and
    // NET_ECONNECT when none worked.
    int s = -1, err = 0, socket_failed = 0;
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            err = errno;
            socket_failed = 1;
            continue;
        }
        socket_failed = 0;
        // A command must not wait for the server's delayed ACK of the one before.
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (net_connect(s, ai->ai_addr, ai->ai_addrlen, timeout) == 0) break;
        // Saved before close, which may change errno.
        int e = errno;
        close(s);
        s = -1;
        // An unreachable network does not hide a more telling error: if one address refuses and
        // the next is unreachable, the refusal is reported. If all are unreachable err stays 0,
        // and the message below falls back to ENETUNREACH.
        if (e != ENETUNREACH) err = e;
    }
    // The list is needed until the loop ends, because ai_addr points into it.
    smtp_net_resolver->release(res);
    if (s < 0) {
        if (socket_failed) {
            smtp_err_set(errstr, "cannot create socket: %s", strerror(err));
            return NET_ESOCKET;
        }
        if (err == EINTR) smtp_err_set(errstr, "operation aborted");
        else smtp_err_set(errstr, "cannot connect to %s, port %d: %s", host, port, strerror(err ? err : ENETUNREACH));
        return NET_ECONNECT;
    }
    // These limits apply to each single recv or send, not to a whole reply or message.
    if (timeout > 0) {
        struct timeval tv = {timeout, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    *fd = s;
    return NET_EOK;
}

// The socket is blocking, so EAGAIN here means that SO_RCVTIMEO ran out.
ssize_t net_recv(int fd, void *buf, size_t len, char **errstr)
{
    ssize_t n = recv(fd, buf, len, 0);
    if (n >= 0) return n;
    if (errno == EINTR) smtp_err_set(errstr, "operation aborted");
    else if (errno == EAGAIN || errno == EWOULDBLOCK) smtp_err_set(errstr, "network read error: %s", "the operation timed out");
    else smtp_err_set(errstr, "network read error: %s", strerror(errno));
    return -1;
}

ssize_t net_send(int fd, const void *data, size_t len, char **errstr)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) smtp_err_set(errstr, "operation aborted");
    else if (errno == EAGAIN || errno == EWOULDBLOCK) smtp_err_set(errstr, "network write error: %s", "the operation timed out");
    else smtp_err_set(errstr, "network write error: %s", strerror(errno));
    return -1;
}

// Bytes read past the LF stay in rx for the next call, so a connection must keep using the same
// rx. size must be at least 1 for the terminator; with 1024 a line yields at most 1023 bytes.
// After NET_EIO neither line nor *len is set.
int net_gets(int fd, smtp_rxbuf_t *rx, char *line, size_t size, size_t *len, char **errstr)
{
    size_t i = 0;
    while (i + 1 < size) {
        if (rx->count == 0) {
            ssize_t n = net_recv(fd, rx->buf, sizeof(rx->buf), errstr);
            if (n < 0) return NET_EIO;
            // Still NET_EOK: the caller sees the close as a *len of 0 or as a line without its LF.
            if (n == 0) break;                              // the peer closed
            rx->count = static_cast<s32>(n);
            rx->ptr = rx->buf;
        }
        char c = *rx->ptr++;
        rx->count--;
        line[i++] = c;
        if (c == '\n') break;
    }
    line[i] = '\0';
    *len = i;
    return NET_EOK;
}

int net_puts(int fd, const char *data, size_t len, char **errstr)
{
    // A send cut short by the time-out or a signal has still moved bytes: the rest follows.
    while (len) {
        ssize_t n = net_send(fd, data, len, errstr);
        if (n <= 0) {
            if (n == 0) smtp_err_set(errstr, "network write error");
            return NET_EIO;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return NET_EOK;
}

void net_close_socket(int fd)
{
    // A negative descriptor means no socket was opened, so a record that never connected can be
    // closed too.
    if (fd >= 0) close(fd);
}
