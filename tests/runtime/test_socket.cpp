// test_socket.cpp: plain TCP and UDP sessions on loopback.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include "runtime/socket.h"
#include "test_socket_util.h"

namespace {

// Runs plain TCP and UDP sessions over real kernel sockets on loopback, with both ends in one
// process. The fixture installs the DNS service on a test resolver through these ops, so host
// names get fixed answers without a network. A typical TCP test opens a listener with listen_make,
// connects, accepts, exchanges data and then closes the sessions by calling the connect and listen
// functions with 0 as first argument. Results are OK, PENDING when a non-blocking call has to be
// repeated, and CLOSED, which also reports refused arguments that leave the session open.
const svc_dns_ops_t sock_dns_ops = {.lookup = tsock::resolver_lookup, .now = tsock::resolver_now,
                                    .refresh_ms = 3600000};

class socket_plain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Empties the resolver's table and its call counts, so a count read in a test covers that
        // test alone.
        tsock::resolver = {};
        tsock::resolver.tbl["loop.test"] = {htonl(INADDR_LOOPBACK)};
        // The ops are set before the service is installed and taken away only after it is removed;
        // the other way round the service would be installed without its lookup and clock.
        svc_dns_ops_set(&sock_dns_ops);
        svc_dns_install(1);
    }
    void TearDown() override
    {
        svc_dns_install(0);
        svc_dns_ops_set(nullptr);
    }
    // A listening session on loopback and its port.
    u16 listen_make(socket_ses_t *lis, u32 blocking = 1)
    {
        socket_def_set(lis);
        // Port 0 lets the kernel pick a free port, which is then read back from the session. A
        // return of 0 therefore means that listening failed, and the tests assert on it before
        // going on.
        if (socket_tcp_listen(1, lis, "127.0.0.1", 0, blocking) != SOCKET_RES_OK) return 0;
        u16 port = 0;
        socket_info_get(lis, nullptr, &port, nullptr, nullptr);
        return port;
    }
};

TEST_F(socket_plain, connect_by_address_and_by_name)
{
    socket_ses_t lis;
    u16 port = listen_make(&lis);
    ASSERT_NE(port, 0);
    static const struct {
        const char *host;
        int res;
    } cases[] = {{"127.0.0.1", SOCKET_RES_OK}, {"loop.test", SOCKET_RES_OK}, {"unknown.test", SOCKET_RES_CLOSED},
                 {"", SOCKET_RES_CLOSED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        socket_ses_t ses, acc;
        socket_def_set(&ses);
        socket_def_set(&acc);
        EXPECT_EQ(socket_tcp_connect(1, &ses, c.host, port, 1, 0), c.res);
        if (c.res != SOCKET_RES_OK) {
            EXPECT_EQ(ses.fd, -1);      // a refused host leaves the session reset, ready again
            continue;
        }
        char la[SOCKET_ADR_STR_SIZE], pa[SOCKET_ADR_STR_SIZE];
        u16 lp = 0, pp = 0;
        ASSERT_EQ(socket_info_get(&ses, la, &lp, pa, &pp), SOCKET_RES_OK);
        EXPECT_STREQ(pa, "127.0.0.1");
        EXPECT_EQ(pp, port);
        char peer[SOCKET_ADR_STR_SIZE];
        u16 peer_port = 0;
        ASSERT_EQ(socket_tcp_accept(&lis, &acc, peer, &peer_port, 1, 0), SOCKET_RES_OK);
        EXPECT_STREQ(peer, "127.0.0.1");
        // The two ends are checked against each other: the peer port reported by accept must be
        // the local port the connecting session reported for itself.
        EXPECT_EQ(peer_port, lp);
        socket_tcp_connect(0, &acc, nullptr, 0, 0, 0);
        socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    }
    EXPECT_EQ(tsock::resolver.calls["127.0.0.1"], 0u);     // an address is never looked up
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

TEST_F(socket_plain, connect_bound_to_an_interface)
{
    socket_ses_t lis;
    u16 port = listen_make(&lis);
    ASSERT_NE(port, 0);
    // The last name has 18 characters, more than the 15 Linux allows for an interface name, so it
    // has to be refused as a whole and not cut to something that might exist.
    static const struct {
        const char *iface;
        int res;
    } cases[] = {{"lo", SOCKET_RES_OK}, {"nosuch0", SOCKET_RES_CLOSED}, {"lo_is_far_too_long", SOCKET_RES_CLOSED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.iface);
        socket_ses_t ses, acc;
        socket_def_set(&ses);
        int r = socket_tcp_iface_connect(1, &ses, "127.0.0.1", port, 1, 0, c.iface);
        // Binding to an interface may need privileges. Only the case that should succeed is
        // skipped for an ordinary user; the two bad names must fail whoever runs the test.
        if (c.res == SOCKET_RES_OK && r != SOCKET_RES_OK && geteuid() != 0) GTEST_SKIP() << "machine: binding needs root";
        EXPECT_EQ(r, c.res);
        if (r != SOCKET_RES_OK) {
            EXPECT_EQ(ses.fd, -1);
            continue;
        }
        ASSERT_EQ(socket_tcp_accept(&lis, &acc, nullptr, nullptr, 1, 0), SOCKET_RES_OK);
        socket_tcp_connect(0, &acc, nullptr, 0, 0, 0);
        socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    }
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

TEST_F(socket_plain, send_recv_edges)
{
    socket_ses_t lis, cli, srv;
    u16 port = listen_make(&lis);
    ASSERT_NE(port, 0);
    socket_def_set(&cli);
    socket_def_set(&srv);
    ASSERT_EQ(socket_tcp_connect(1, &cli, "127.0.0.1", port, 1, 0), SOCKET_RES_OK);
    ASSERT_EQ(socket_tcp_accept(&lis, &srv, nullptr, nullptr, 0, 0), SOCKET_RES_OK);
    // Length 0 fails and leaves the session as it is.
    s32 fd = cli.fd;
    EXPECT_EQ(socket_tcp_send(&cli, "x", 0), SOCKET_RES_CLOSED);
    EXPECT_EQ(cli.fd, fd);
    EXPECT_EQ(cli.connected_flg, 1u);
    // Non-blocking receive: nothing yet, then everything that is there in one call.
    char buf[64] = {};
    // Starts at 99 so that the check below shows the receive writing 0 itself when nothing is
    // there.
    u32 n = 99;
    EXPECT_EQ(socket_tcp_recv(&srv, buf, sizeof(buf), &n), SOCKET_RES_PENDING);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(socket_tcp_send(&cli, "abc", 3), SOCKET_RES_OK);
    ASSERT_EQ(socket_tcp_send(&cli, "def", 3), SOCKET_RES_OK);
    // TCP keeps no message borders, so the six bytes may come in one read or in several. Reads are
    // appended at strlen(buf), which works because buf starts zeroed and the data holds no zero
    // byte. With polls of 10 ms the loop gives up after about two seconds.
    for (int i = 0; i < 200; i++) {
        struct pollfd p = {srv.fd, POLLIN, 0};
        poll(&p, 1, 10);
        int r;
        u32 got = 0;
        if ((r = socket_tcp_recv(&srv, buf + strlen(buf), 8, &got)) == SOCKET_RES_OK && strlen(buf) == 6) break;
    }
    EXPECT_STREQ(buf, "abcdef");
    // The peer closes: 1 and the session reset.
    socket_tcp_connect(0, &cli, nullptr, 0, 0, 0);
    int r = SOCKET_RES_PENDING;
    // The close may take a moment to reach this end, so PENDING is retried; another result ends
    // the loop.
    for (int i = 0; i < 200 && r == SOCKET_RES_PENDING; i++) {
        struct pollfd p = {srv.fd, POLLIN, 0};
        poll(&p, 1, 10);
        r = socket_tcp_recv(&srv, buf, sizeof(buf), &n);
    }
    EXPECT_EQ(r, SOCKET_RES_CLOSED);
    EXPECT_EQ(srv.fd, -1);
    // The reset session refuses further use with CLOSED, where an open one without data would say
    // PENDING.
    EXPECT_EQ(socket_tcp_recv(&srv, buf, sizeof(buf), &n), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_info_get(&srv, nullptr, nullptr, nullptr, nullptr), SOCKET_RES_CLOSED);
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

// 1 when the session's socket has TCP_NODELAY set.
int nodelay_tst(const socket_ses_t &s)
{
    // Stays 0 if getsockopt fails, so an unreadable option counts as not set.
    int v = 0;
    socklen_t l = sizeof(v);
    return getsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &v, &l) == 0 && v != 0;
}

TEST_F(socket_plain, every_tcp_session_sends_without_delay)
{
    socket_ses_t lis;
    u16 port = listen_make(&lis);
    ASSERT_NE(port, 0);
    // Both modes are run because a non-blocking connect may finish in a later call than the one
    // that opened the socket, and the option has to be set on that path too.
    for (u32 blocking : {1u, 0u}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        socket_ses_t cli, acc;
        socket_def_set(&cli);
        socket_def_set(&acc);
        int r = socket_tcp_connect(1, &cli, "127.0.0.1", port, blocking, 0);
        // A pending connect is carried on by calling again with the same arguments. POLLOUT
        // reports that the attempt has ended, well or badly, and the next call tells which.
        for (int i = 0; i < 200 && r == SOCKET_RES_PENDING; i++) {
            struct pollfd p = {cli.fd, POLLOUT, 0};
            poll(&p, 1, 10);
            r = socket_tcp_connect(1, &cli, "127.0.0.1", port, blocking, 0);
        }
        ASSERT_EQ(r, SOCKET_RES_OK);
        ASSERT_EQ(socket_tcp_accept(&lis, &acc, nullptr, nullptr, blocking, 0), SOCKET_RES_OK);
        EXPECT_EQ(nodelay_tst(cli), 1) << "connected";
        EXPECT_EQ(nodelay_tst(acc), 1) << "accepted";
        socket_tcp_connect(0, &acc, nullptr, 0, 0, 0);
        socket_tcp_connect(0, &cli, nullptr, 0, 0, 0);
    }
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

TEST_F(socket_plain, pieces_leave_in_one_segment)
{
    socket_ses_t lis, cli, srv;
    u16 port = listen_make(&lis);
    ASSERT_NE(port, 0);
    socket_def_set(&cli);
    socket_def_set(&srv);
    ASSERT_EQ(socket_tcp_connect(1, &cli, "127.0.0.1", port, 1, 0), SOCKET_RES_OK);
    ASSERT_EQ(socket_tcp_accept(&lis, &srv, nullptr, nullptr, 1, 0), SOCKET_RES_OK);
    static const struct {
        const char *name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"frame header and payload", {std::string("\x82\x05", 2), "hello"}},
        {"STX, message, ETX", {"\x02", "<Response id=\"1\"/>", "\x03"}},
        {"empty pieces among them", {"", "a", "", "bc", ""}},
        {"as many pieces as allowed", {"1", "2", "3", "4", "5", "6", "7", "8"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<struct iovec> iov;
        std::string joined;
        for (const std::string &p : c.pieces) {
            // The entries point into the strings of the case table, which outlive the send. The
            // cast is there only because iovec has no const pointer.
            iov.push_back({const_cast<char *>(p.data()), p.size()});
            joined += p;
        }
        // A negative count means that the figure could not be had; the segment check is then left
        // out and only the bytes are compared.
        long before = tsock::tcp_data_segs_get(cli.fd);
        ASSERT_EQ(socket_tcp_sendv(&cli, iov.data(), (u32)iov.size()), SOCKET_RES_OK);
        std::string got;
        char buf[256];
        u32 n = 0;
        // The accepted session is blocking, so this waits for data and stops at the expected size;
        // a closed connection ends it early and shows up in the comparison.
        while (got.size() < joined.size() && socket_tcp_recv(&srv, buf, sizeof(buf), &n) == SOCKET_RES_OK)
            got.append(buf, n);
        EXPECT_EQ(got, joined);
        if (before >= 0) {
            // Without the Nagle delay, pieces sent by separate calls would tend to leave as
            // separate segments. A difference of exactly 1 shows that they were handed over
            // together.
            EXPECT_EQ(tsock::tcp_data_segs_get(cli.fd) - before, 1);
        }
    }
    // Refused, the session left as it is: no byte at all, more pieces than allowed, a piece
    // without its bytes.
    char x = 'x';
    struct iovec none[2] = {{nullptr, 0}, {&x, 0}}, nine[9], lost = {nullptr, 3};
    // Nine is one more than the eight pieces that went through in the table above, so the limit is
    // held from both sides.
    for (auto &v : nine) v = {&x, 1};
    s32 fd = cli.fd;
    EXPECT_EQ(socket_tcp_sendv(&cli, none, 2), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_tcp_sendv(&cli, nine, 9), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_tcp_sendv(&cli, &lost, 1), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_tcp_sendv(&cli, nullptr, 0), SOCKET_RES_CLOSED);
    EXPECT_EQ(cli.fd, fd);
    EXPECT_EQ(cli.connected_flg, 1u);
    socket_tcp_connect(0, &srv, nullptr, 0, 0, 0);
    socket_tcp_connect(0, &cli, nullptr, 0, 0, 0);
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

// Pieces larger than the socket takes at once, on a non-blocking session: every byte in order.
TEST_F(socket_plain, large_pieces_complete_in_order)
{
    socket_ses_t lis, cli, srv;
    u16 port = listen_make(&lis);
    ASSERT_NE(port, 0);
    socket_def_set(&cli);
    socket_def_set(&srv);
    ASSERT_EQ(socket_tcp_connect(1, &cli, "127.0.0.1", port, 1, 0), SOCKET_RES_OK);
    // The sending end is non-blocking: when the socket is full, the send itself has to wait for
    // room and go on where it stopped, as the test calls it just once.
    ASSERT_EQ(socket_tcp_accept(&lis, &srv, nullptr, nullptr, 0, 0), SOCKET_RES_OK);
    // 1 + 1048576 + 0 + 2097155 + 5 = 3145737 bytes, with an empty piece between the two large
    // ones, so a partial write can end inside a piece and the continuation has to cross the
    // borders.
    std::vector<std::string> pieces = {"a", std::string(1 << 20, 0), "", std::string((2 << 20) + 3, 0), "tail!"};
    // Fills the inner pieces with a pattern. Steps of 7 run through all 256 byte values before
    // repeating, and the start differs by piece (1 and 3), so lost, doubled or swapped parts show
    // in the comparison.
    for (size_t i = 1; i < pieces.size() - 1; i++)
        for (size_t j = 0; j < pieces[i].size(); j++) pieces[i][j] = (char)(j * 7 + i);
    std::vector<struct iovec> iov;
    std::string joined;
    // Taken by reference because the entries keep p.data(); a pointer into a copy would dangle
    // after its round.
    for (std::string &p : pieces) {
        iov.push_back({p.data(), p.size()});
        joined += p;
    }
    std::string got;
    // The reader has to run beside the send: with nobody emptying the socket, a send of this size
    // could not finish. Only this thread touches got until the join.
    std::thread reader([&] {
        std::vector<char> buf(65536);
        u32 n = 0;
        int r;
        while (got.size() < joined.size() &&
               (r = socket_tcp_recv(&cli, buf.data(), (u32)buf.size(), &n)) != SOCKET_RES_CLOSED)
            if (r == SOCKET_RES_OK) got.append(buf.data(), n);
    });
    EXPECT_EQ(socket_tcp_sendv(&srv, iov.data(), (u32)iov.size()), SOCKET_RES_OK);
    reader.join();
    EXPECT_EQ(got.size(), joined.size());
    // A plain truth check keeps a mismatch from printing megabytes; the size check before it gives
    // the useful number.
    EXPECT_TRUE(got == joined);
    socket_tcp_connect(0, &srv, nullptr, 0, 0, 0);
    socket_tcp_connect(0, &cli, nullptr, 0, 0, 0);
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

TEST_F(socket_plain, listen_on_open_session_closes_it)
{
    socket_ses_t lis;
    ASSERT_NE(listen_make(&lis), 0);
    // The second listen is refused and also closes the listener that was open, so a caller cannot
    // go on using the old one after this result.
    EXPECT_EQ(socket_tcp_listen(1, &lis, "127.0.0.1", 0, 1), SOCKET_RES_CLOSED);
    EXPECT_EQ(lis.fd, -1);
    EXPECT_EQ(lis.listening_flg, 0u);
    EXPECT_EQ(socket_tcp_listen(0, &lis, nullptr, 0, 0), SOCKET_RES_CLOSED);   // nothing left to close
    socket_ses_t idle;
    socket_def_set(&idle);
    socket_ses_t acc;
    // Accept on a session that is not listening returns at once, even though blocking is asked
    // for.
    EXPECT_EQ(socket_tcp_accept(&idle, &acc, nullptr, nullptr, 1, 0), SOCKET_RES_CLOSED);
}

TEST_F(socket_plain, non_blocking_accept_and_refused_connect)
{
    socket_ses_t lis;
    u16 port = listen_make(&lis, 0);
    ASSERT_NE(port, 0);
    socket_ses_t acc;
    // No client has connected, so a non-blocking accept has nothing to hand out.
    EXPECT_EQ(socket_tcp_accept(&lis, &acc, nullptr, nullptr, 0, 0), SOCKET_RES_PENDING);
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
    // Nobody listens any more: a non-blocking connect ends with 1, the session reset.
    socket_ses_t ses;
    socket_def_set(&ses);
    int r = socket_tcp_connect(1, &ses, "127.0.0.1", port, 0, 0);
    // The refusal may come from the first call or only after the poll; in the first case the loop
    // is not entered.
    for (int i = 0; i < 200 && r == SOCKET_RES_PENDING; i++) {
        struct pollfd p = {ses.fd, POLLOUT, 0};
        poll(&p, 1, 10);
        r = socket_tcp_connect(1, &ses, "127.0.0.1", port, 0, 0);
    }
    EXPECT_EQ(r, SOCKET_RES_CLOSED);
    EXPECT_EQ(ses.fd, -1);
}

// A thread blocked in accept returns 1 when another thread closes the listener.
TEST_F(socket_plain, close_wakes_blocked_accept)
{
    socket_ses_t lis;
    ASSERT_NE(listen_make(&lis), 0);
    int res = -1;
    // The thread's accept is the only call on lis until the close, so a busy_cnt above 0 can come
    // only from it. res is read after the join, which makes the plain int sufficient.
    std::thread t([&] {
        socket_ses_t acc;
        res = socket_tcp_accept(&lis, &acc, nullptr, nullptr, 1, 0);
    });
    while (std::atomic_ref<u32>(lis.busy_cnt).load() == 0) sched_yield();
    // The wait above holds the close back until the accept has entered the session; an earlier
    // close would only test accept on a closed listener.
    EXPECT_EQ(socket_tcp_listen(0, &lis, nullptr, 0, 0), SOCKET_RES_OK);
    t.join();
    EXPECT_EQ(res, SOCKET_RES_CLOSED);
    EXPECT_EQ(lis.fd, -1);
}

// A UDP port that was free a moment ago (bound to port 0 and let go).
u16 udp_port_free(void)
{
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof(a);
    if (bind(probe, (struct sockaddr *)&a, sizeof(a)) != 0) return 0;
    // Reads back the port the kernel chose at bind. It is in network byte order, hence the ntohs
    // on return.
    getsockname(probe, (struct sockaddr *)&a, &al);
    close(probe);
    return ntohs(a.sin_port);
}

TEST_F(socket_plain, udp_datagram_in_pieces)
{
    socket_ses_t rx, tx;
    socket_def_set(&rx);
    socket_def_set(&tx);
    EXPECT_EQ(socket_udp_listen(1, &rx, "127.0.0.1", 0, 1), SOCKET_RES_CLOSED);     // port 0 refused
    // Both ends need a port number beforehand, since socket_udp_listen refuses the port 0 that the
    // TCP tests use.
    u16 port = udp_port_free(), tx_port = udp_port_free();
    ASSERT_EQ(socket_udp_listen(1, &rx, "127.0.0.1", port, 1), SOCKET_RES_OK);
    // The sender is opened with the listen call too, which ties it to tx_port; the receiver must
    // report that as from_port.
    ASSERT_EQ(socket_udp_listen(1, &tx, "", tx_port, 0), SOCKET_RES_OK);
    u8 d1[100], d2[7];
    for (u32 i = 0; i < sizeof(d1); i++) d1[i] = (u8)i;
    memcpy(d2, "second!", 7);
    ASSERT_EQ(socket_udp_send(&tx, d1, sizeof(d1), "127.0.0.1", port), SOCKET_RES_OK);
    // Queued before the first datagram is read, so the reads below also show that the rest of one
    // datagram is not filled up with the next.
    ASSERT_EQ(socket_udp_send(&tx, d2, sizeof(d2), "loop.test", port), SOCKET_RES_OK);
    // 100 bytes through a 40-byte buffer come as 40, 40 and 20. The flag is 1 only for the piece
    // that starts a datagram, and as d1[i] is i, the first byte of a piece is its offset: 0, 40,
    // 80.
    static const struct {
        u32 len, flag;
        u8 first;
    } pieces[] = {{40, 1, 0}, {40, 0, 40}, {20, 0, 80}};
    for (const auto &p : pieces) {
        u8 buf[40];
        u32 n = 0, fresh = 9;
        char from[SOCKET_ADR_STR_SIZE] = "";
        u16 from_port = 0;
        ASSERT_EQ(socket_udp_recv(&rx, buf, sizeof(buf), &n, &fresh, from, &from_port), SOCKET_RES_OK);
        EXPECT_EQ(n, p.len);
        EXPECT_EQ(fresh, p.flag);
        EXPECT_EQ(buf[0], p.first);
        EXPECT_STREQ(from, "127.0.0.1");
        EXPECT_EQ(from_port, tx_port);
    }
    EXPECT_EQ(rx.udp_buf, nullptr);     // released once used up
    u8 buf[40];
    u32 n = 0, fresh = 0;
    // The address pointers may be null when the sender is of no interest. Seven bytes fit in one
    // piece, so the start flag is set and nothing is left over.
    ASSERT_EQ(socket_udp_recv(&rx, buf, sizeof(buf), &n, &fresh, nullptr, nullptr), SOCKET_RES_OK);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(fresh, 1u);
    EXPECT_EQ(memcmp(buf, "second!", 7), 0);
    // Non-blocking with nothing queued: 2; no buffer or length 0: 1.
    EXPECT_EQ(socket_udp_recv(&tx, buf, sizeof(buf), &n, &fresh, nullptr, nullptr), SOCKET_RES_PENDING);
    EXPECT_EQ(socket_udp_recv(&rx, nullptr, 10, &n, &fresh, nullptr, nullptr), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_udp_recv(&rx, buf, 0, &n, &fresh, nullptr, nullptr), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_udp_send(&tx, d2, sizeof(d2), "unknown.test", port), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_udp_listen(0, &rx, nullptr, 0, 0), SOCKET_RES_OK);
    // The first close resets the session, so a second one finds nothing to close, and the send
    // below is refused as well.
    EXPECT_EQ(socket_udp_listen(0, &rx, nullptr, 0, 0), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_udp_send(&rx, d2, sizeof(d2), "127.0.0.1", port), SOCKET_RES_CLOSED);
    socket_udp_listen(0, &tx, nullptr, 0, 0);
}

}
