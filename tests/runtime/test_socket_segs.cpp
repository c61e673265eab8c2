// test_socket_segs.cpp: the data segments a TCP socket has sent, from the kernel's TCP_INFO (its
// header clashes with <netinet/tcp.h>, so it has a file of its own).
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstddef>

namespace tsock {

long tcp_data_segs_get(int fd)
{
    struct tcp_info ti = {};
    socklen_t len = sizeof(ti);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0 ||
        len < offsetof(struct tcp_info, tcpi_data_segs_out) + sizeof(ti.tcpi_data_segs_out))
        return -1;
    return static_cast<long>(ti.tcpi_data_segs_out);
}

}
