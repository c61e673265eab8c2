// socket_send.cpp: the TCP send path. Pieces leave in one sendmsg on a plain socket; through TLS
// they are gathered into records of up to SOCKET_TLS_RECORD_MAX bytes, so that a small frame is
// one record in one segment (TCP_NODELAY sends it at once).
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include "runtime/log.h"
#include "runtime/socket.h"
#include "runtime/socket_int.h"

// Writes len bytes through the session's TLS object (SSL_write makes one record of up to
// SOCKET_TLS_RECORD_MAX bytes). 1 ok.
static int socket_tls_write(socket_ses_t *ses, const u8 *p, size_t len)
{
    size_t sent = 0;
    while (sent < len) {
        u32 chunk = len - sent < SOCKET_TLS_CHUNK_MAX ? static_cast<u32>(len - sent) : SOCKET_TLS_CHUNK_MAX;
        u32 n = 0;
        int r = socket_tls_io(ses, SOCKET_TLS_WRITE, const_cast<u8 *>(p + sent), chunk, &n);
        if (r == SOCKET_TLS_DONE) {
            sent += n;
        } else if (r == SOCKET_TLS_FAIL) {
            return 0;
        } else {
            // A blocking session first waits its send time-out, as the plain socket does.
            u32 ms = SOCKET_SEND_STALL_MS + (ses->blocking_flg ? SOCKET_TIMEOUT_SEC * 1000 : 0);
            if (!socket_tls_want_wait(ses, r, socket_deadline_get(ms))) return 0;
        }
    }
    return 1;
}

// The pieces through TLS: gathered into records of up to SOCKET_TLS_RECORD_MAX bytes, so that a
// small frame is one record; a large piece that starts a record goes out as it is in whole records,
// its tail gathered with what follows. 1 ok.
static int socket_tls_writev(socket_ses_t *ses, const struct iovec *iov, u32 cnt, u64 total)
{
    u32 used = 0, last = 0;
    for (u32 i = 0; i < cnt; i++)
        if (iov[i].iov_len) {
            used++;
            last = i;
        }
    if (used == 1) return socket_tls_write(ses, static_cast<const u8 *>(iov[last].iov_base), iov[last].iov_len);
    size_t size = total < SOCKET_TLS_RECORD_MAX ? static_cast<size_t>(total) : SOCKET_TLS_RECORD_MAX;
    u8 *stage = static_cast<u8 *>(my_malloc(size));
    int ok = 1;
    size_t fill = 0;
    for (u32 i = 0; ok && i < cnt; i++) {
        const u8 *p = static_cast<const u8 *>(iov[i].iov_base);
        size_t left = iov[i].iov_len;
        while (ok && left) {
            if (!stage || (fill == 0 && left >= size)) {
                // no room to gather: the piece as it is, in whole records; a tail shorter than a
                // record is gathered with the pieces after it (a frame's end byte shares its record)
                const size_t whole = stage ? left - left % size : left;
                ok = socket_tls_write(ses, p, whole);
                p += whole;
                left -= whole;
                continue;
            }
            size_t n = size - fill < left ? size - fill : left;
            memcpy(stage + fill, p, n);
            fill += n;
            p += n;
            left -= n;
            if (fill == size) {
                ok = socket_tls_write(ses, stage, fill);
                fill = 0;
            }
        }
    }
    if (ok && fill) ok = socket_tls_write(ses, stage, fill);
    my_free(stage);
    return ok;
}

// The pieces on the plain socket, as few sendmsg calls as the socket takes. 1 ok.
static int socket_plain_writev(socket_ses_t *ses, const struct iovec *iov, u32 cnt)
{
    struct iovec rest[SOCKET_SENDV_MAX];
    u32 n_rest = 0;
    for (u32 i = 0; i < cnt; i++)
        if (iov[i].iov_len) rest[n_rest++] = iov[i];
    u32 first = 0;
    while (first < n_rest) {
        // One call takes at most SOCKET_CHUNK_MAX bytes (a 32-bit ssize_t).
        struct iovec part[SOCKET_SENDV_MAX];
        u32 n_part = 0;
        size_t room = SOCKET_CHUNK_MAX;
        for (u32 i = first; i < n_rest && room; i++) {
            part[n_part] = rest[i];
            if (part[n_part].iov_len > room) part[n_part].iov_len = room;
            room -= part[n_part++].iov_len;
        }
        struct msghdr m = {};
        m.msg_iov = part;
        m.msg_iovlen = n_part;
        ssize_t n = sendmsg(ses->fd, &m, MSG_NOSIGNAL);
        if (n > 0) {
            size_t done = static_cast<size_t>(n);
            while (done && done >= rest[first].iov_len) done -= rest[first++].iov_len;
            if (done) {
                rest[first].iov_base = static_cast<u8 *>(rest[first].iov_base) + done;
                rest[first].iov_len -= done;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!socket_fd_wait(ses->fd, POLLOUT, socket_deadline_get(SOCKET_SEND_STALL_MS))) return 0;
        } else {
            return 0;
        }
    }
    return 1;
}

int socket_tcp_sendv(socket_ses_t *ses, const struct iovec *iov, u32 cnt)
{
    if (!iov || cnt > SOCKET_SENDV_MAX) return SOCKET_RES_CLOSED;
    u64 total = 0;
    for (u32 i = 0; i < cnt; i++) {
        if (iov[i].iov_len && !iov[i].iov_base) return SOCKET_RES_CLOSED;
        total += iov[i].iov_len;
    }
    if (total == 0) return SOCKET_RES_CLOSED;
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    if (ses->fd < 0 || !ses->connected_flg) {
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    int ok = socket_tls_tst(ses) ? socket_tls_writev(ses, iov, cnt, total) : socket_plain_writev(ses, iov, cnt);
    if (!ok) socket_ses_close(ses, 1);
    socket_ses_leave(ses);
    return ok ? SOCKET_RES_OK : SOCKET_RES_CLOSED;
}

int socket_tls_send_try(socket_ses_t *ses, const void *data, u32 len, u32 *done)
{
    *done = 0;
    if (!data || len == 0 || len > SOCKET_TLS_RECORD_MAX) return SOCKET_RES_CLOSED;
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    if (ses->fd < 0 || !ses->connected_flg || !socket_tls_tst(ses)) {
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    // the descriptor of a TLS session is non-blocking: SSL_write returns at once
    const int r = socket_tls_io(ses, SOCKET_TLS_WRITE, const_cast<void *>(data), len, done);
    int res = SOCKET_RES_CLOSED;
    if (r == SOCKET_TLS_DONE) res = *done == len ? SOCKET_RES_OK : SOCKET_RES_PENDING;
    else if (r == SOCKET_TLS_WANT_READ || r == SOCKET_TLS_WANT_WRITE) res = SOCKET_RES_PENDING;
    if (res == SOCKET_RES_CLOSED) socket_ses_close(ses, 1);
    socket_ses_leave(ses);
    return res;
}

int socket_tcp_send(socket_ses_t *ses, const void *data, u32 len)
{
    if (len == 0 || !data) return SOCKET_RES_CLOSED;
    struct iovec one = {const_cast<void *>(data), len};
    return socket_tcp_sendv(ses, &one, 1);
}
