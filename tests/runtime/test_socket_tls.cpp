// test_socket_tls.cpp: the TLS client and server against openssl s_server and s_client on
// loopback, with a CA and certificates made by the test.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <openssl/ssl.h>
#include "runtime/socket.h"
#include "test_socket_util.h"

namespace {

// Names are answered from the scripted table in tsock::resolver, so no real DNS server is asked.
// The clock is the resolver's own field, which stands still unless a test sets it.
const svc_dns_ops_t tls_dns_ops = {.lookup = tsock::resolver_lookup, .now = tsock::resolver_now,
                                   .refresh_ms = 3600000};

// Gives each test its own root directory, certificates, DNS table and freshly installed socket
// layer. TearDown also runs after a skipped or failed SetUp, so it has to cope with a half-built
// state.
class socket_tls : public ::testing::Test {
protected:
    // An empty root tells TearDown that SetUp stopped before it built anything, for instance
    // because openssl is missing.
    std::string root, old_cwd;
    // good and expired are signed by ca, while rogue signs itself but carries the same names. Each
    // bad certificate therefore differs from good in a single respect.
    tsock::cert_t ca, good, expired, rogue;

    void SetUp() override
    {
        if (!tsock::tool_tst("openssl")) GTEST_SKIP() << "peer missing: openssl not installed";
        root = tsock::tmp_root_make();
        ASSERT_FALSE(root.empty());
        plat_install(plat_sim_ops_get(root.c_str()));
        mkdir((root + "/etc/ssl").c_str(), 0755);
        mkdir((root + "/etc/ssl/certs").c_str(), 0755);
        tsock::cert_make(&ca, "Test CA", "", nullptr, -3600, 86400, true);
        tsock::cert_make(&good, "panel.test", "DNS:panel.test,IP:127.0.0.1", &ca, -3600, 86400, false);
        // Valid from two hours ago until one hour ago. Issuer and names are right, so the date is
        // the one thing that can get it refused.
        tsock::cert_make(&expired, "panel.test", "DNS:panel.test,IP:127.0.0.1", &ca, -7200, -3600, false);
        tsock::cert_make(&rogue, "panel.test", "DNS:panel.test,IP:127.0.0.1", nullptr, -3600, 86400, false);
        // Of the four certificates, the CA alone goes into the root's certificate store. That is
        // what makes good acceptable and rogue unknown.
        tsock::file_put(root + "/etc/ssl/certs/ca-certificates.crt", ca.cert_pem);
        for (auto [name, c] : {std::pair<const char *, tsock::cert_t *>{"good", &good}, {"expired", &expired},
                               {"rogue", &rogue}}) {
            tsock::file_put(root + "/" + name + ".crt", c->cert_pem);
            tsock::file_put(root + "/" + name + ".key", c->key_pem, 0600);
        }
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
        // SOCKET_CERT_FILE is a relative path, so the working directory must be inside the root
        // before socket_install(1) creates the panel's certificate there.
        ASSERT_EQ(chdir((root + "/home/user/new").c_str()), 0);
        // The resolver is one global object shared by the tests. Resetting it drops names, call
        // counts and clock changes left by an earlier test.
        tsock::resolver = {};
        tsock::resolver.tbl["panel.test"] = {htonl(INADDR_LOOPBACK)};
        // other.test leads to the same loopback server as panel.test. A connection to it gets as
        // far as the handshake and can fail there on the certificate's names.
        tsock::resolver.tbl["other.test"] = {htonl(INADDR_LOOPBACK)};
        svc_dns_ops_set(&tls_dns_ops);
        svc_dns_install(1);
        ASSERT_EQ(socket_install(1), SOCKET_RES_OK);
    }
    void TearDown() override
    {
        if (root.empty()) return;
        socket_install(0);
        svc_dns_install(0);
        svc_dns_ops_set(nullptr);
        // Step out of the root before it is deleted. A failure is ignored, since cleanup goes on
        // either way.
        if (chdir(old_cwd.c_str()) != 0) {}
        tsock::rm_rf(root);
    }
    // Starts s_server with one of the certificates; its port, or 0.
    u16 server_start(tsock::child_t &srv, const char *cert, const std::vector<std::string> &extra)
    {
        // Port 0 lets the kernel pick a free port, so parallel runs do not collide. With -naccept
        // 1 the server ends after one connection, so every connecting test needs a server of its
        // own.
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                         root + "/" + cert + ".crt", "-key", root + "/" + cert + ".key",
                                         "-naccept", "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!srv.start(argv) || !srv.wait_for("ACCEPT 127.0.0.1:", 5000) || !srv.wait_for("\n", 1000)) return 0;
        size_t p = srv.out.find("ACCEPT 127.0.0.1:");
        return (u16)atoi(srv.out.c_str() + p + strlen("ACCEPT 127.0.0.1:"));
    }
};

// Runs one handshake per row against a fresh server. The rows vary either the certificate or the
// host asked for, so a refusal can be traced to one cause.
TEST_F(socket_tls, client_verifies_certificate_and_host_name)
{
    static const struct {
        const char *name, *cert, *host;
        int res;
    } cases[] = {
        {"trusted certificate naming the host", "good", "panel.test", SOCKET_RES_OK},
        {"trusted certificate naming the address", "good", "127.0.0.1", SOCKET_RES_OK},
        {"certificate for another host name", "good", "other.test", SOCKET_RES_CLOSED},
        {"expired certificate", "expired", "panel.test", SOCKET_RES_CLOSED},
        {"certificate of an unknown authority", "rogue", "panel.test", SOCKET_RES_CLOSED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsock::child_t srv;
        // With -rev the server sends each line back reversed, which proves that data went through
        // it and was not merely echoed by a buffer.
        u16 port = server_start(srv, c.cert, {"-rev"});
        ASSERT_NE(port, 0) << srv.out;
        socket_ses_t ses;
        socket_def_set(&ses);
        EXPECT_EQ(socket_tcp_connect(1, &ses, c.host, port, 1, 1), c.res);
        // A refused handshake must leave the session as socket_def_set made it, with no descriptor
        // or TLS object for the caller to release.
        if (c.res != SOCKET_RES_OK) {
            EXPECT_EQ(ses.fd, -1);
            EXPECT_EQ(ses.tls, nullptr);
            continue;
        }
        ASSERT_EQ(socket_tcp_send(&ses, "hello\n", 6), SOCKET_RES_OK);
        // The zero fill and the sizeof(buf) - 1 limit below keep a terminator after the received
        // bytes, which EXPECT_STREQ needs.
        char buf[64] = {};
        u32 n = 0, got = 0;
        while (got < 6 && socket_tcp_recv(&ses, buf + got, sizeof(buf) - 1 - got, &n) == SOCKET_RES_OK) got += n;
        EXPECT_STREQ(buf, "olleh\n");
        EXPECT_EQ(socket_tcp_connect(0, &ses, nullptr, 0, 0, 0), SOCKET_RES_OK);
        // Closing twice is allowed, but the second call finds no open session and says so with
        // SOCKET_RES_CLOSED.
        EXPECT_EQ(socket_tcp_connect(0, &ses, nullptr, 0, 0, 0), SOCKET_RES_CLOSED);
    }
}

TEST_F(socket_tls, peer_close_ends_the_session)
{
    tsock::child_t srv;
    // With -www the server answers one HTTP request with a status page and then closes, so the end
    // of the session comes from the peer.
    u16 port = server_start(srv, "good", {"-www"});
    ASSERT_NE(port, 0) << srv.out;
    socket_ses_t ses;
    socket_def_set(&ses);
    ASSERT_EQ(socket_tcp_connect(1, &ses, "panel.test", port, 1, 1), SOCKET_RES_OK);
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(socket_tcp_send(&ses, req, sizeof(req) - 1), SOCKET_RES_OK);
    std::string page;
    char buf[512];
    u32 n;
    int r;
    while ((r = socket_tcp_recv(&ses, buf, sizeof(buf), &n)) == SOCKET_RES_OK) page.append(buf, n);
    EXPECT_EQ(r, SOCKET_RES_CLOSED);
    EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page;
    // The test has not closed anything itself: the receive that noticed the peer's end must
    // already have released the descriptor and the TLS object.
    EXPECT_EQ(ses.fd, -1);
    EXPECT_EQ(ses.tls, nullptr);
    EXPECT_EQ(socket_tcp_send(&ses, "x", 1), SOCKET_RES_CLOSED);
}

// A non-blocking connect is carried forward by repeating the same call on the same session until
// it no longer returns SOCKET_RES_PENDING.
TEST_F(socket_tls, non_blocking_connect_pending_then_done)
{
    tsock::child_t srv;
    u16 port = server_start(srv, "good", {"-rev"});
    ASSERT_NE(port, 0) << srv.out;
    socket_ses_t ses;
    socket_def_set(&ses);
    int r = socket_tcp_connect(1, &ses, "panel.test", port, 0, 1);
    EXPECT_EQ(r, SOCKET_RES_PENDING);
    // At most 500 rounds of up to 10 ms each, so a stuck handshake fails the test after about 5
    // seconds instead of hanging it. A round is shorter when poll finds the socket ready.
    for (int i = 0; i < 500 && r == SOCKET_RES_PENDING; i++) {
        struct pollfd p = {ses.fd, POLLOUT, 0};
        poll(&p, 1, 10);
        r = socket_tcp_connect(1, &ses, "panel.test", port, 0, 1);
    }
    ASSERT_EQ(r, SOCKET_RES_OK);
    EXPECT_EQ(ses.connected_flg, 1u);
    ASSERT_EQ(socket_tcp_send(&ses, "abc\n", 4), SOCKET_RES_OK);
    // Non-blocking: 2 until the answer is there.
    char buf[16] = {};
    u32 n = 0;
    // The round limit is tested before the receive. If it runs out, r still holds
    // SOCKET_RES_PENDING and the assertion after the loop fails.
    for (int i = 0; i < 500 && (r = socket_tcp_recv(&ses, buf, sizeof(buf) - 1, &n)) == SOCKET_RES_PENDING; i++) {
        struct pollfd p = {ses.fd, POLLIN, 0};
        poll(&p, 1, 10);
    }
    ASSERT_EQ(r, SOCKET_RES_OK);
    EXPECT_STREQ(buf, "cba\n");
    socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
}

// A server that reads the client's first bytes and closes: the handshake fails, nothing is kept.
TEST_F(socket_tls, server_closing_mid_handshake)
{
    socket_ses_t lis;
    socket_def_set(&lis);
    ASSERT_EQ(socket_tcp_listen(1, &lis, "127.0.0.1", 0, 1), SOCKET_RES_OK);
    u16 port = 0;
    // The listener was opened on port 0, so the port the kernel chose has to be asked for before a
    // client can connect.
    ASSERT_EQ(socket_info_get(&lis, nullptr, &port, nullptr, nullptr), SOCKET_RES_OK);
    // Plays the server with plain accept and recv on the listener's descriptor, so no TLS answer
    // is ever sent. It needs a thread because the connect below blocks until this side closes.
    std::thread t([&] {
        int fd = accept(lis.fd, nullptr, nullptr);
        char buf[64];
        if (fd >= 0) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            (void)n;
            close(fd);
        }
    });
    socket_ses_t ses;
    socket_def_set(&ses);
    EXPECT_EQ(socket_tcp_connect(1, &ses, "127.0.0.1", port, 1, 1), SOCKET_RES_CLOSED);
    // The thread uses lis by reference, so it must have ended before the listener is closed.
    t.join();
    EXPECT_EQ(ses.fd, -1);
    EXPECT_EQ(ses.tls, nullptr);
    EXPECT_EQ(ses.connected_flg, 0u);
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

// The panel's own certificate is made at first use (mode 0600) and kept afterwards; the TLS
// server answers openssl s_client, which verifies it.
TEST_F(socket_tls, server_answers_a_real_client)
{
    std::string cert = root + "/home/user/new/" + SOCKET_CERT_FILE;
    struct stat st;
    ASSERT_EQ(stat(cert.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string first = tsock::file_get(cert);
    // SetUp has already created the certificate. Installing a second time must find the file and
    // keep it, so its text has to be identical afterwards.
    socket_install(0);
    ASSERT_EQ(socket_install(1), SOCKET_RES_OK);
    EXPECT_EQ(tsock::file_get(cert), first);

    socket_ses_t lis;
    socket_def_set(&lis);
    ASSERT_EQ(socket_tcp_listen(1, &lis, "127.0.0.1", 0, 1), SOCKET_RES_OK);
    u16 port = 0;
    ASSERT_EQ(socket_info_get(&lis, nullptr, &port, nullptr, nullptr), SOCKET_RES_OK);
    tsock::child_t cli;
    // The panel's certificate is given as its own CA, and -verify_return_error makes s_client
    // break off if that check fails. The client may start before the accept below, because the
    // connection waits in the listener's queue.
    ASSERT_TRUE(cli.start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile", cert,
                           "-verify_return_error", "-ign_eof"}));
    socket_ses_t ses;
    socket_def_set(&ses);
    char peer[SOCKET_ADR_STR_SIZE] = "";
    u16 peer_port = 0;
    ASSERT_EQ(socket_tcp_accept(&lis, &ses, peer, &peer_port, 1, 1), SOCKET_RES_OK);
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_NE(peer_port, 0);
    cli.write_in("ping\n");
    char buf[16] = {};
    u32 n = 0;
    ASSERT_EQ(socket_tcp_recv(&ses, buf, sizeof(buf) - 1, &n), SOCKET_RES_OK);
    EXPECT_STREQ(buf, "ping\n");
    ASSERT_EQ(socket_tcp_send(&ses, "pong\n", 5), SOCKET_RES_OK);
    EXPECT_TRUE(cli.wait_for("pong", 5000)) << cli.out;
    // The child's out keeps everything read so far, so the verification report, printed after the
    // handshake and before pong, can be searched without another wait.
    EXPECT_NE(cli.out.find("Verify return code: 0 (ok)"), std::string::npos) << cli.out;
    EXPECT_EQ(socket_tcp_connect(0, &ses, nullptr, 0, 0, 0), SOCKET_RES_OK);
    EXPECT_TRUE(cli.wait_for("closed", 5000)) << cli.out;
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

// The client sends plain HTTP where a TLS hello is expected. Accept must report SOCKET_RES_CLOSED
// and must not hand out a half-open session.
TEST_F(socket_tls, accept_with_failed_handshake_leaves_nothing)
{
    socket_ses_t lis;
    socket_def_set(&lis);
    ASSERT_EQ(socket_tcp_listen(1, &lis, "127.0.0.1", 0, 1), SOCKET_RES_OK);
    u16 port = 0;
    socket_info_get(&lis, nullptr, &port, nullptr, nullptr);
    std::thread t([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (struct sockaddr *)&a, sizeof(a)) == 0) {
            const char junk[] = "GET / HTTP/1.0\r\n\r\n";
            ssize_t n = send(fd, junk, sizeof(junk) - 1, 0);
            (void)n;
            char buf[64];
            // Waiting here keeps the client's end open until the server reacts, so the handshake
            // fails because of the bytes sent and not because the client left early.
            n = recv(fd, buf, sizeof(buf), 0);
        }
        close(fd);
    });
    socket_ses_t ses;
    socket_def_set(&ses);
    EXPECT_EQ(socket_tcp_accept(&lis, &ses, nullptr, nullptr, 1, 1), SOCKET_RES_CLOSED);
    t.join();
    EXPECT_EQ(ses.fd, -1);
    EXPECT_EQ(ses.tls, nullptr);
    EXPECT_EQ(ses.connected_flg, 0u);
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

// A reader blocked on a TLS session does not hold up the writer, and a close from a third
// thread ends the reader with 1 without freeing anything under it.
TEST_F(socket_tls, reader_writer_and_close_on_one_session)
{
    tsock::child_t srv;
    u16 port = server_start(srv, "good", {"-rev"});
    ASSERT_NE(port, 0) << srv.out;
    socket_ses_t ses;
    socket_def_set(&ses);
    ASSERT_EQ(socket_tcp_connect(1, &ses, "panel.test", port, 1, 1), SOCKET_RES_OK);
    // last starts at -1 so that the final check can tell a result stored by the reader from one
    // that was not stored. Both are atomic because two threads use them.
    std::atomic<int> lines{0}, last{-1};
    std::thread reader([&] {
        char buf[256];
        u32 n;
        int r;
        // Any result other than SOCKET_RES_CLOSED keeps the reader going, so the close further
        // down is what ends this thread.
        while ((r = socket_tcp_recv(&ses, buf, sizeof(buf), &n)) != SOCKET_RES_CLOSED)
            if (r == SOCKET_RES_OK)
                for (u32 i = 0; i < n; i++) lines += buf[i] == '\n';
        last = r;
    });
    for (int i = 0; i < 20; i++) ASSERT_EQ(socket_tcp_send(&ses, "0123456789\n", 11), SOCKET_RES_OK);
    // One large send that fills the socket buffers both ways while the reader drains the answers.
    std::string big;
    // 20000 lines of 27 bytes make 540000 bytes. The server reverses the text but keeps the line
    // ends, so counting them still counts the answers.
    for (int i = 0; i < 20000; i++) big += "abcdefghijklmnopqrstuvwxyz\n";
    ASSERT_EQ(socket_tcp_send(&ses, big.data(), (u32)big.size()), SOCKET_RES_OK);
    // Waits up to about 10 seconds for 20 short and 20000 long lines, 20020 together, before the
    // session is closed under the reader.
    for (int i = 0; i < 1000 && lines < 20020; i++) poll(nullptr, 0, 10);
    EXPECT_EQ(lines.load(), 20020);
    EXPECT_EQ(socket_tcp_connect(0, &ses, nullptr, 0, 0, 0), SOCKET_RES_OK);
    // The session's fields are compared after the join, when no other thread can still be changing
    // them. busy_cnt must then be back at 0.
    reader.join();
    EXPECT_EQ(last.load(), SOCKET_RES_CLOSED);
    EXPECT_EQ(ses.fd, -1);
    EXPECT_EQ(ses.tls, nullptr);
    EXPECT_EQ(ses.busy_cnt, 0u);
}

// TLS application records a test client received (counted by its message callback).
std::atomic<int> tls_rx_records{0};

void tls_record_cb(int write_p, int, int content_type, const void *buf, size_t len, SSL *, void *)
{
    // OpenSSL passes the raw record header under SSL3_RT_HEADER, and its first byte is the record
    // type. Handshake and alert records are left out, as are records this side writes.
    if (!write_p && content_type == SSL3_RT_HEADER && len >= 1 &&
        static_cast<const u8 *>(buf)[0] == SSL3_RT_APPLICATION_DATA)
        tls_rx_records++;
}

// The pieces of one send share TLS records: all of them in one up to 16 KB, a large piece that
// starts a record as it is.
TEST_F(socket_tls, pieces_share_records)
{
    socket_ses_t lis;
    socket_def_set(&lis);
    ASSERT_EQ(socket_tcp_listen(1, &lis, "127.0.0.1", 0, 1), SOCKET_RES_OK);
    u16 port = 0;
    socket_info_get(&lis, nullptr, &port, nullptr, nullptr);
    tls_rx_records = 0;
    // Guards got, which the client thread appends to while the test thread looks at its size.
    std::mutex mx;
    std::string got;
    std::thread cli([&] {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);    // no session tickets among the records
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_msg_callback(ctx, tls_record_cb);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SSL *ssl = SSL_new(ctx);
        if (connect(fd, (struct sockaddr *)&a, sizeof(a)) == 0 && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
            char buf[65536];
            int n;
            while ((n = SSL_read(ssl, buf, sizeof(buf))) > 0) {
                std::lock_guard<std::mutex> g(mx);
                got.append(buf, (size_t)n);
            }
        }
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and a
        // separate close is needed.
        SSL_free(ssl);
        close(fd);
        SSL_CTX_free(ctx);
    });
    socket_ses_t ses;
    socket_def_set(&ses);
    ASSERT_EQ(socket_tcp_accept(&lis, &ses, nullptr, nullptr, 1, 1), SOCKET_RES_OK);
    // A TLS record carries at most 16384 bytes. 10 + 30000 needs two records; 10 + 16374 fills one
    // exactly and 20000 needs two more; 1 + 44000 + 1 is 44002, two full records and one of 11234.
    static const struct {
        const char *name;
        std::vector<size_t> sizes;
        int records;
    } cases[] = {
        {"frame header and a small payload", {2, 100}, 1},
        {"three pieces within one record", {5000, 5000, 5000}, 1},
        {"header and a payload beyond one record", {10, 30000}, 2},
        {"a full first record, then a large piece as it is", {10, 16374, 20000}, 3},
        {"a large piece's tail shares the last record with the end byte", {1, 44000, 1}, 3},
    };
    std::string want;
    char fill = 'a';
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces;
        // Each piece gets a letter of its own, so pieces sent in the wrong order or cut short show
        // up in the final comparison.
        for (size_t n : c.sizes) pieces.emplace_back(n, fill++);
        std::vector<struct iovec> iov;
        // pieces is complete before its addresses are taken. Adding to it later could move the
        // strings and leave the iovec entries dangling.
        for (std::string &p : pieces) {
            iov.push_back({p.data(), p.size()});
            want += p;
        }
        int before = tls_rx_records;
        ASSERT_EQ(socket_tcp_sendv(&ses, iov.data(), (u32)iov.size()), SOCKET_RES_OK);
        // Once every byte has arrived, the headers of the records that carried them have been
        // counted too. The inner block releases the lock before the pause, so the client can go on
        // appending.
        for (int i = 0; i < 1000; i++) {
            {
                std::lock_guard<std::mutex> g(mx);
                if (got.size() >= want.size()) break;
            }
            poll(nullptr, 0, 10);
        }
        EXPECT_EQ(tls_rx_records - before, c.records);
    }
    EXPECT_EQ(socket_tcp_connect(0, &ses, nullptr, 0, 0, 0), SOCKET_RES_OK);
    // The close above ends the client's read loop. After the join, got can be read without the
    // lock.
    cli.join();
    EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes";
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
}

// Does its own setup instead of using the fixture, because the bad certificate must be in place
// before socket_install(1) runs for the first time.
TEST(socket_tls_install, unusable_certificate_means_no_tls)
{
    std::string root = tsock::tmp_root_make();
    plat_install(plat_sim_ops_get(root.c_str()));
    char cwd[4096];
    std::string old = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    ASSERT_EQ(chdir((root + "/home/user/new").c_str()), 0);
    mkdir("data", 0755);
    // file_put does not create directories and says nothing when it cannot open the file, so the
    // folders are made first.
    mkdir("data/generic", 0755);
    tsock::file_put(SOCKET_CERT_FILE, "not a certificate\n");
    EXPECT_EQ(socket_install(1), SOCKET_RES_CLOSED);
    EXPECT_EQ(socket_tls_client_tst(), 0);
    EXPECT_EQ(socket_tls_server_tst(), 0);
    EXPECT_EQ(tsock::file_get(SOCKET_CERT_FILE), "not a certificate\n");    // never replaced
    socket_ses_t ses;
    socket_def_set(&ses);
    socket_ses_t lis;
    socket_def_set(&lis);
    // A listener still opens although socket_install failed. With a live port to connect to, the
    // refusal below comes from the lack of TLS and not from a closed port.
    ASSERT_EQ(socket_tcp_listen(1, &lis, "127.0.0.1", 0, 1), SOCKET_RES_OK);
    u16 port = 0;
    socket_info_get(&lis, nullptr, &port, nullptr, nullptr);
    EXPECT_EQ(socket_tcp_connect(1, &ses, "127.0.0.1", port, 1, 1), SOCKET_RES_CLOSED);
    EXPECT_EQ(ses.fd, -1);
    socket_tcp_listen(0, &lis, nullptr, 0, 0);
    socket_install(0);
    if (chdir(old.c_str()) != 0) {}
    tsock::rm_rf(root);
}

}
