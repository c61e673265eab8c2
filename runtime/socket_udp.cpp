// socket_udp.cpp: UDP sessions. A received datagram is kept in a 64 KiB buffer of the counted
// heap and handed out in pieces as long as the caller's buffer is smaller.
#include "runtime/socket_int.h"
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "runtime/log.h"

// Binds a session to a UDP port, receives through it in pieces and sends single datagrams from it.
// A session must be bound before either transfer call works, since both need an open descriptor.
// Reading goes through the session: one datagram is stored there with its sender, and later calls
// drain it before the socket is read again. Each transfer runs between socket_ses_enter and
// socket_ses_leave, so a close from another thread waits for it.
int socket_udp_listen(u32 open, socket_ses_t *ses, const char *bind_adr, u16 port, u32 blocking)
{
    if (!open) return socket_ses_close_req(ses);
    if (ses->fd >= 0 || port == 0) return SOCKET_RES_CLOSED;
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    struct timeval tv = {SOCKET_TIMEOUT_SEC, 0};
    int ok = socket_ses_bind_adr_set(ses, SOCK_DGRAM, bind_adr, port);
    const int fd = ses->fd;
    if (ok) {
        ok = bind(fd, reinterpret_cast<const struct sockaddr *>(&ses->adr), sizeof(ses->adr)) == 0 &&
             socket_fd_block_set(fd, blocking) && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
    }
    if (!ok) {
        // The 1 tells the closer that this call is itself counted in busy_cnt; the leave below is
        // still needed to drop that count.
        socket_ses_close(ses, 1);       // 1 always leaves the session reset
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    ses->blocking_flg = blocking;
    socket_ses_leave(ses);
    return SOCKET_RES_OK;
}

// udp_len is the state: zero means nothing is buffered and the socket is read, otherwise the next
// piece comes from udp_pos. With a 1500-byte datagram and len 1000, the first call copies 1000 and
// sets new_flg to 1; the second copies 500, sets it to 0 and frees the buffer.
int socket_udp_recv(socket_ses_t *ses, void *buf, u32 len, u32 *copied, u32 *new_flg, char *from_adr,
                    u16 *from_port)
{
    if (!buf || len == 0) return SOCKET_RES_CLOSED;
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    if (ses->fd < 0) {
        socket_ses_leave(ses);
        return SOCKET_RES_CLOSED;
    }
    u32 fresh = 0;
    if (ses->udp_len == 0) {
        if (!ses->udp_buf) ses->udp_buf = static_cast<u8 *>(my_malloc(SOCKET_UDP_BUF_SIZE));
        if (!ses->udp_buf) {
            socket_ses_leave(ses);
            return SOCKET_RES_CLOSED;
        }
        struct sockaddr_in sa = {};
        socklen_t sl = sizeof(sa);
        ssize_t n;
        // An IPv4 UDP payload is at most 65507 bytes, so the 65536-byte buffer never truncates
        // one.
        do n = recvfrom(ses->fd, ses->udp_buf, SOCKET_UDP_BUF_SIZE, 0, reinterpret_cast<struct sockaddr *>(&sa), &sl);
        while (n < 0 && errno == EINTR);
        // Saved before my_free, which could change errno.
        int err = errno;
        if (n <= 0) {
            my_free(ses->udp_buf);
            ses->udp_buf = nullptr;
            int res = !ses->blocking_flg && n < 0 && (err == EAGAIN || err == EWOULDBLOCK) ? SOCKET_RES_PENDING
                                                                                           : SOCKET_RES_CLOSED;
            socket_ses_leave(ses);
            return res;
        }
        ses->udp_len = static_cast<u32>(n);
        ses->udp_pos = 0;
        // Kept in the session so that later pieces report the same sender.
        if (!inet_ntop(AF_INET, &sa.sin_addr, ses->udp_adr_str, sizeof(ses->udp_adr_str)))
            strcpy(ses->udp_adr_str, "0.0.0.0");
        ses->udp_port = ntohs(sa.sin_port);
        fresh = 1;
    }
    u32 c = ses->udp_len < len ? ses->udp_len : len;
    memcpy(buf, ses->udp_buf + ses->udp_pos, c);
    ses->udp_pos += c;
    ses->udp_len -= c;
    if (ses->udp_len == 0) {
        my_free(ses->udp_buf);
        ses->udp_buf = nullptr;
    }
    if (copied) *copied = c;
    if (new_flg) *new_flg = fresh;
    // Copies the full 16 bytes whatever the text length, so from_adr needs that much room.
    if (from_adr) memcpy(from_adr, ses->udp_adr_str, SOCKET_ADR_STR_SIZE);
    if (from_port) *from_port = ses->udp_port;
    socket_ses_leave(ses);
    return SOCKET_RES_OK;
}

int socket_udp_send(socket_ses_t *ses, const void *data, u32 len, const char *to_adr, u16 to_port)
{
    if (!socket_ses_enter(ses)) return SOCKET_RES_CLOSED;
    u32 adr;
    // Null data is accepted only with len 0, which sends an empty datagram.
    int ok = ses->fd >= 0 && (data || len == 0) && socket_adr_get(to_adr, &adr);
    if (ok) {
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(to_port);
        sa.sin_addr.s_addr = adr;
        ssize_t n;
        do n = sendto(ses->fd, data, len, MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr *>(&sa), sizeof(sa));
        while (n < 0 && errno == EINTR);
        ok = n >= 0 && static_cast<u32>(n) == len;
    }
    socket_ses_leave(ses);
    return ok ? SOCKET_RES_OK : SOCKET_RES_CLOSED;
}
