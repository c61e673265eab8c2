// The SMTP transport: every address of a host tried in order, names that do not resolve, a
// connect that nobody answers and a server that never greets, each within the account's time-out.
#include <netinet/tcp.h>
#include "smtp_test_util.h"

using tsmtp::step_t;

namespace {

struct smtp_net : tsmtp::smtp_test {};

// A listener whose accept queue is full: a further connect is never answered.
struct deaf_listener {
    int lfd = -1;
    u16 port = 0;
    std::vector<int> fillers;
    deaf_listener()
    {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(lfd, (sockaddr *)&a, sizeof(a)) != 0 || listen(lfd, 0) != 0 ||
            getsockname(lfd, (sockaddr *)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
        for (int i = 0; i < 8; i++) {       // fill the queue until a connect stays unanswered
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(s);
            connect(s, (sockaddr *)&a, sizeof(a));
            struct pollfd p = {s, POLLOUT, 0};
            if (poll(&p, 1, 300) == 0) return;
        }
        port = 0;                           // never got full
    }
    ~deaf_listener()
    {
        for (int s : fillers) close(s);
        close(lfd);
    }
};

}  // namespace

TEST_F(smtp_net, addresses_tried_in_order_and_names_not_found)
{
    const std::vector<step_t> ok = {{0, "220 ok\r\n"}, {1, "250 hi\r\n"}, {1, "250 ok\r\n"}, {1, "250 ok\r\n"},
                                    {1, "354 go\r\n"}, {4, "250 ok\r\n"}, {1, "221 bye\r\n"}};
    const struct {
        const char *name, *host;
        std::vector<std::string> adr;
        s32 res;
        const char *text;       // %d: the port
    } cases[] = {
        {"first address refuses, the second answers", "two.example.test", {"127.0.0.2", "127.0.0.1"}, SMTP_EX_OK, "OK"},
        {"every address refuses", "none.example.test", {"127.0.0.2"}, SMTP_EX_TEMPFAIL,
         "cannot connect to none.example.test, port %d: Connection refused"},
        {"an address literal", "127.0.0.1", {}, SMTP_EX_OK, "OK"},
        {"a name that does not resolve", "nowhere.example.test", {}, SMTP_EX_NOHOST, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsmtp::names.clear();
        if (!c.adr.empty()) tsmtp::names[c.host] = c.adr;
        tsmtp::script_server_t srv(ok);
        tsmtp::log_capture log;
        tsmtp::mail_t m(srv.port);
        m.host = c.host;
        EXPECT_EQ(m.send(), c.res);
        if (c.text) {
            char text[256];
            snprintf(text, sizeof(text), c.text, srv.port);
            EXPECT_EQ(log.result_text(), text);
        } else {
            EXPECT_EQ(log.result_text().rfind("cannot locate host nowhere.example.test: ", 0), 0u) << log.result_text();
        }
    }
}

TEST_F(smtp_net, silent_peers_cost_one_time_out)
{
    deaf_listener deaf;
    if (deaf.port == 0) GTEST_SKIP() << "machine: the accept queue of this machine never fills";
    tsmtp::script_server_t mute({{1, ""}});        // accepts, then waits for a line that never comes
    const struct {
        const char *name;
        u16 port;
        s32 res;
        std::string text;
    } cases[] = {
        {"connect never answered", deaf.port, SMTP_EX_TEMPFAIL,
         "cannot connect to 127.0.0.1, port " + std::to_string(deaf.port) + ": Connection timed out"},
        {"no greeting", mute.port, SMTP_EX_IOERR, "network read error: the operation timed out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsmtp::log_capture log;
        tsmtp::mail_t m(c.port);
        m.acc->timeout = 1;
        EXPECT_EQ(m.send(), c.res);
        EXPECT_EQ(log.result_text(), c.text);
    }
}

// A command must not wait for the server's delayed ACK: the socket has TCP_NODELAY, with and
// without a time-out (the two ways to connect).
TEST_F(smtp_net, socket_sends_without_delay)
{
    tsmtp::script_server_t srv({{0, "220 ok\r\n"}, {1, "221 bye\r\n"}});
    ASSERT_NE(srv.port, 0);
    for (int timeout : {5, 0}) {
        SCOPED_TRACE(timeout);
        int fd = -1;
        char *err = nullptr;
        ASSERT_EQ(net_open_socket("127.0.0.1", srv.port, timeout, &fd, &err), NET_EOK) << (err ? err : "");
        int v = 0;
        socklen_t l = sizeof(v);
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &l), 0);
        EXPECT_NE(v, 0);
        net_close_socket(fd);
        my_free(err);
    }
}
