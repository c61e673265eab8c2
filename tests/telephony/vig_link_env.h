// vig_link_env.h: the SIA exchange of the lowest-ord due report over a new link of the real TCP or
// UDP socket adapters, to a receiving centre on loopback.
#pragma once
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include "transport/transport.h"
#include "vig_env.h"

namespace vig_link {
inline int tcp_send(void *ctx, const void *d, u32 n) { return tcp_socket_send(static_cast<socket_ses_t *>(ctx), d, n); }
inline int tcp_recv(void *ctx, void *b, u32 n, u32 *got)
{
    return tcp_socket_recv(static_cast<socket_ses_t *>(ctx), b, n, got);
}
inline int udp_send(void *ctx, const void *d, u32 n) { return udp_socket_send(static_cast<udp_socket_peer_t *>(ctx), d, n); }
inline int udp_recv(void *ctx, void *b, u32 n, u32 *got)
{
    return udp_socket_recv(static_cast<udp_socket_peer_t *>(ctx), b, n, got);
}

inline u16 free_udp_port(void)                      // the panel's side binds a port of its own
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    u16 port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// The receive time-out of an opened link, shorter than the adapters' own for tests of silence.
inline void recv_timeout_set(const socket_ses_t &ses, u32 sec)
{
    struct timeval tv = {static_cast<time_t>(sec), 0};
    if (sec) {
        EXPECT_EQ(setsockopt(ses.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)), 0);
    }
}

// The exchange for the lowest-ord due SIA row over a new link to 127.0.0.1:port (a receive time-out
// of recv_sec when not 0); its result.
inline u8 exchange(u32 udp, u16 port, u32 recv_sec = 0)
{
    app_db_exe_vig_rec_t r;
    EXPECT_EQ(app_db_exe_vig_rd(0, 1, 0, 0, &r), 1u);
    u8 res = 0;
    socket_ses_t ses;
    socket_def_set(&ses);
    if (!udp) {
        EXPECT_EQ(socket_tcp_connect(1, &ses, "127.0.0.1", port, 1, 0), 0);
        recv_timeout_set(ses, recv_sec);
        EXPECT_EQ(app_vig_sia(&r, tcp_send, tcp_recv, &ses, &res), 1u);
        socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    } else {
        EXPECT_EQ(socket_udp_listen(1, &ses, "127.0.0.1", free_udp_port(), 1), 0);
        recv_timeout_set(ses, recv_sec);
        udp_socket_peer_t peer{&ses, "127.0.0.1", port};
        EXPECT_EQ(app_vig_sia(&r, udp_send, udp_recv, &peer, &res), 1u);
        socket_udp_listen(0, &ses, nullptr, 0, 0);
    }
    return res;
}
}   // namespace vig_link
