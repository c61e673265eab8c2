// The SMTP client against real servers on loopback: aiosmtpd with STARTTLS from a test CA,
// PLAIN, LOGIN and CRAM-MD5 (a handler mechanism) and PIPELINING, the captured message compared
// byte for byte; the certificate checks; a TLS peer that ends the connection with or without its
// close notification. Certificates are made at run time into a temporary folder.
#include "smtp_test_util.h"

namespace {

// Every test gets its own temporary folder with a small CA, five server certificates and a place
// for captured mail. The host names resolve to loopback, so the client can check real names while
// it talks to a local server.
struct smtp_server : tsmtp::smtp_test {
    std::string dir;
    tsock::cert_t ca, good, wild, other, self, expired;

    void SetUp() override
    {
        tsmtp::smtp_test::SetUp();
        // A skip here leaves the function at once and the test body does not run, but TearDown
        // still does, with dir empty.
        if (!tsmtp::aiosmtpd_tst()) GTEST_SKIP() << "peer missing: python3-aiosmtpd not installed";
        dir = tsock::tmp_root_make();
        ASSERT_FALSE(dir.empty());
        // The two numbers are seconds from now for the start and end of validity, here from an
        // hour ago until a day ahead. Without an issuer the certificate signs itself; the last
        // argument marks a CA.
        tsock::cert_make(&ca, "Mail Test CA", "", nullptr, -3600, 86400, true);
        tsock::cert_make(&good, "mail.example.test", "DNS:mail.example.test,IP:127.0.0.1", &ca, -3600, 86400, false);
        tsock::cert_make(&wild, "*.example.test", "DNS:*.example.test", &ca, -3600, 86400, false);
        tsock::cert_make(&other, "other.test", "DNS:other.test", &ca, -3600, 86400, false);
        // It bears the right name and dates, so the only thing wrong is that no CA issued it.
        tsock::cert_make(&self, "mail.example.test", "DNS:mail.example.test", nullptr, -3600, 86400, false);
        // Valid from two hours ago until one hour ago. The CA and name are right, so only the date
        // can make the check fail.
        tsock::cert_make(&expired, "mail.example.test", "DNS:mail.example.test", &ca, -7200, -3600, false);
        // These short names become the file names, and cert_args builds its paths from them. A
        // certificate added to the fixture has to be added here too.
        for (auto [name, c] : {std::pair<const char *, tsock::cert_t *>{"good", &good}, {"wild", &wild},
                               {"other", &other}, {"self", &self}, {"expired", &expired}}) {
            tsock::file_put(dir + "/" + name + ".crt", c->cert_pem);
            tsock::file_put(dir + "/" + name + ".key", c->key_pem, 0600);
        }
        tsock::file_put(dir + "/ca.crt", ca.cert_pem);
        // The client now trusts the test CA. It must be set before a test connects with TLS, or
        // even the good certificate is refused.
        smtp_tls_ca_set((dir + "/ca.crt").c_str());
        for (const char *n : {"mail.example.test", "a.mail.example.test", "other.example.test"})
            tsmtp::names[n] = {"127.0.0.1"};
        mkdir((dir + "/out").c_str(), 0755);
    }
    void TearDown() override
    {
        tsmtp::smtp_test::TearDown();
        // After a skip dir is still empty, and then there is no folder to remove.
        if (!dir.empty()) tsock::rm_rf(dir);
    }
    std::vector<std::string> cert_args(const char *cert)
    {
        return {"--cert", dir + "/" + cert + ".crt", "--key", dir + "/" + cert + ".key"};
    }
    // The n-th captured message and its envelope file, waited for (the server writes them).
    bool captured(int n, std::string *eml, std::string *env)
    {
        std::string base = dir + "/out/" + std::to_string(n);
        // The server writes in its own process, so the files may appear a little after the client
        // has its reply. The wait gives up after 5 seconds and returns false, with both strings
        // unchanged.
        for (u64 end = tsmtp::now_ms() + 5000; tsmtp::now_ms() < end;) {
            if (access((base + ".eml").c_str(), R_OK) == 0) {
                *eml = tsock::file_get(base + ".eml");
                *env = tsock::file_get(base + ".env");
                return true;
            }
            // poll ignores a negative descriptor, so this is just a pause of 20 ms between two
            // looks.
            struct pollfd none = {-1, 0, 0};
            poll(&none, 0, 20);
        }
        return false;
    }
};

std::string message_text(void)
{
    // This gathers the awkward cases: lines that begin with a dot or are only a dot, one CR LF
    // among LFs, a line of 1023 + 1 + 1976 = 3000 characters that is longer than one read of the
    // client, and an end without LF.
    return "From: panel@example.test\nTo: a@example.test\nSubject: dots and lines\n\n"
           ".a line that begins with a dot\n..two dots\n.\nCR LF here\r\n" +
           std::string(1023, 'x') + "." + std::string(1976, 'y') + "\n" + "the last line has no LF";
}

}  // namespace

// Each row starts a fresh server and sends the same message to three recipients. The server's own
// record tells which mechanism and which protection were really used, so the client's result alone
// does not decide.
TEST_F(smtp_server, starttls_authentication_and_data_byte_for_byte)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        int tls;
        const char *mech, *password;
        s32 res;
        const char *auth_line, *tls_line;
    } cases[] = {
        {"best of CRAM-MD5, LOGIN and PLAIN over TLS: CRAM-MD5", {"--cram", "panel:s3cret", "--user", "panel:s3cret"}, 1,
         "", "s3cret", SMTP_EX_OK, "auth CRAM-MD5 panel", "tls 1"},
        {"best of LOGIN and PLAIN over TLS: PLAIN", {"--user", "panel:s3cret"}, 1, "", "s3cret", SMTP_EX_OK,
         "auth PLAIN panel", "tls 1"},
        {"only LOGIN over TLS: LOGIN", {"--user", "panel:s3cret", "--exclude", "PLAIN"}, 1, "", "s3cret", SMTP_EX_OK,
         "auth LOGIN panel", "tls 1"},
        {"LOGIN named", {"--user", "panel:s3cret"}, 1, "LOGIN", "s3cret", SMTP_EX_OK, "auth LOGIN panel", "tls 1"},
        {"wrong password", {"--user", "panel:s3cret"}, 1, "PLAIN", "guess", SMTP_EX_NOPERM, nullptr, nullptr},
        {"TLS off: PLAIN named goes plain", {"--user", "panel:s3cret", "--plain-ok"}, 0, "PLAIN", "s3cret", SMTP_EX_OK,
         "auth PLAIN panel", "tls 0"},
        {"TLS without authentication", {}, 1, nullptr, "", SMTP_EX_OK, "auth - -", "tls 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row looks for message number 1. With the old files left in place, the wait would be
        // satisfied by the mail of the row before.
        tsock::rm_rf(dir + "/out");
        mkdir((dir + "/out").c_str(), 0755);
        std::vector<std::string> args = {"aiosmtpd", "--out", dir + "/out", "--pipelining"};
        if (c.tls) {
            // This ca is a list of arguments and hides the fixture's certificate of the same name
            // within the block.
            auto ca = cert_args("good");
            args.insert(args.end(), ca.begin(), ca.end());
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        tsmtp::peer_t peer;
        ASSERT_TRUE(peer.start(args)) << peer.child.out;
        tsmtp::log_capture log;
        tsmtp::mail_t m(peer.port);
        m.host = "mail.example.test";
        m.acc->tls = c.tls;
        m.auth = c.mech != nullptr;
        m.mech = c.mech ? c.mech : "";
        m.user = "panel";
        m.password = c.password;
        m.rcpt = {"one@example.test", "two@example.test", "three@example.test"};
        m.body = message_text();
        EXPECT_EQ(m.send(), c.res) << log.result_text() << "\n" << peer.child.out;
        if (c.res != SMTP_EX_OK) {
            // The text is the same for every failing row, so a further one would have to be a
            // refused PLAIN login or bring its own text.
            EXPECT_EQ(log.result_text(), "authentication failed (method PLAIN)");
            // Failing rows have null in auth_line and tls_line, so they must leave the loop before
            // these are added to a string.
            continue;
        }
        EXPECT_EQ(log.result_text(), "OK");
        std::string eml, env;
        ASSERT_TRUE(captured(1, &eml, &env));
        // The text carries its header in the same piece. Dots the client doubled are taken off
        // again by the server, so the comparison is with the plain text, only with CR LF at each
        // line's end.
        EXPECT_EQ(eml, tsmtp::crlf(m.body));
        EXPECT_EQ(env, std::string("from panel@example.test\nrcpt one@example.test\nrcpt two@example.test\n"
                                   "rcpt three@example.test\n") +
                           c.auth_line + "\n" + c.tls_line + "\n");
    }
}

// Header and body reach the client as three pieces. Bcc has to go from both header pieces, in any
// case and with its continuation line, while the body keeps a line that merely looks like the
// field.
TEST_F(smtp_server, header_pieces_lose_bcc_the_body_keeps_it)
{
    tsmtp::peer_t peer;
    ASSERT_TRUE(peer.start({"aiosmtpd", "--out", dir + "/out"}));
    tsmtp::mail_t m(peer.port);
    m.hdr1 = "From: panel@example.test\nTo: a@example.test\nBcc: hidden@example.test,\n  also@example.test\n";
    // The blank line at the end closes the header; the Bcc line of the body comes after it and so
    // is plain text.
    m.hdr2 = "BCC: second@example.test\nSubject: s\n\n";
    m.body = "Bcc: this line is body text\n";
    EXPECT_EQ(m.send(), SMTP_EX_OK);
    std::string eml, env;
    ASSERT_TRUE(captured(1, &eml, &env));
    EXPECT_EQ(eml, "From: panel@example.test\r\nTo: a@example.test\r\nSubject: s\r\n\r\nBcc: this line is body text\r\n");
    // The same mail goes to the same server a second time and is captured as number 2. With
    // removal off, it must arrive with every Bcc line in place.
    m.acc->remove_bcc_headers = 0;
    EXPECT_EQ(m.send(), SMTP_EX_OK);
    ASSERT_TRUE(captured(2, &eml, &env));
    EXPECT_EQ(eml, tsmtp::crlf(m.hdr1 + m.hdr2 + m.body));
}

// The name must match an entry of the certificate, and a wildcard stands for exactly one label:
// *.example.test covers other.example.test but not a.mail.example.test. An address needs an
// address entry, which only the good certificate has. The chain and the dates are checked as well.
TEST_F(smtp_server, certificate_checks)
{
    static const char *PREFIX = "TLS certificate verification failed: ";
    const struct {
        const char *name, *cert, *host;
        s32 res;
        // A string rather than a pointer, because some texts are put together at run time from the
        // TLS library's own wording and so follow the installed library.
        std::string text;
    } cases[] = {
        {"issued for the host", "good", "mail.example.test", SMTP_EX_OK, "OK"},
        {"issued for the address", "good", "127.0.0.1", SMTP_EX_OK, "OK"},
        {"wildcard of the parent domain", "wild", "other.example.test", SMTP_EX_OK, "OK"},
        {"wildcard two labels up", "wild", "a.mail.example.test", SMTP_EX_UNAVAILABLE,
         std::string(PREFIX) + "the certificate owner does not match hostname a.mail.example.test"},
        {"another host's certificate", "other", "mail.example.test", SMTP_EX_UNAVAILABLE,
         std::string(PREFIX) + "the certificate owner does not match hostname mail.example.test"},
        {"an address the certificate does not name", "wild", "127.0.0.1", SMTP_EX_UNAVAILABLE,
         std::string(PREFIX) + "the certificate owner does not match hostname 127.0.0.1"},
        {"self-signed", "self", "mail.example.test", SMTP_EX_UNAVAILABLE,
         std::string(PREFIX) + X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)},
        {"expired", "expired", "mail.example.test", SMTP_EX_UNAVAILABLE,
         std::string(PREFIX) + X509_verify_cert_error_string(X509_V_ERR_CERT_HAS_EXPIRED)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"aiosmtpd", "--out", dir + "/out", "--sni-log"};
        auto ca = cert_args(c.cert);
        args.insert(args.end(), ca.begin(), ca.end());
        tsmtp::peer_t peer;
        ASSERT_TRUE(peer.start(args)) << peer.child.out;
        tsmtp::log_capture log;
        tsmtp::mail_t m(peer.port);
        m.host = c.host;
        m.acc->tls = 1;
        EXPECT_EQ(m.send(), c.res);
        EXPECT_EQ(log.result_text(), c.text);
        // the server name goes with the handshake unless the host is an address
        if (isalpha((unsigned char)c.host[0])) {
            // The server's output comes from another process and may be late, hence the wait. The
            // name is expected even where the certificate is then refused, since it goes out at
            // the start of the handshake.
            EXPECT_TRUE(peer.child.wait_for(std::string("SNI ") + c.host + "\n", 5000)) << peer.child.out;
        } else {
            // That something is missing cannot be waited for, so late output gets 200 ms to arrive
            // before the search. The result is ignored because no output is fine here.
            peer.child.wait_for("\n", 200);
            EXPECT_EQ(peer.child.out.find("SNI "), std::string::npos) << peer.child.out;
        }
    }
}

// The certificate has the right name and dates, so only the missing trust in its CA can fail it.
// This shows that the other tests pass because of the CA they set.
TEST_F(smtp_server, system_trust_anchors_do_not_know_the_test_ca)
{
    // This has to come after SetUp, which set the test CA; null takes the client back to the
    // system's anchors.
    smtp_tls_ca_set(nullptr);
    tsmtp::peer_t peer;
    std::vector<std::string> args = {"aiosmtpd", "--out", dir + "/out"};
    auto ca = cert_args("good");
    args.insert(args.end(), ca.begin(), ca.end());
    ASSERT_TRUE(peer.start(args));
    tsmtp::log_capture log;
    tsmtp::mail_t m(peer.port);
    m.host = "mail.example.test";
    m.acc->tls = 1;
    EXPECT_EQ(m.send(), SMTP_EX_UNAVAILABLE);
    // Only the start of the text is compared, as rfind with position 0 can match nowhere else; the
    // reason behind it depends on the TLS library.
    EXPECT_EQ(log.result_text().rfind("TLS certificate verification failed: ", 0), 0u) << log.result_text();
}

// A close notification tells a deliberate end of a TLS connection from one that was cut off.
// Either way the client gets no reply and must report a read error, but the two reasons must stay
// distinct.
TEST_F(smtp_server, tls_peer_that_ends_the_connection)
{
    const struct {
        const char *mode, *reason;
    } cases[] = {
        {"eof", "a protocol violating EOF occured"},
        {"notify", "the connection was closed unexpectedly"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> args = {"tls-close", "--mode", c.mode};
        auto ca = cert_args("good");
        args.insert(args.end(), ca.begin(), ca.end());
        tsmtp::peer_t peer;
        ASSERT_TRUE(peer.start(args)) << peer.child.out;
        tsmtp::log_capture log;
        tsmtp::mail_t m(peer.port);
        m.host = "mail.example.test";
        m.acc->tls = 1;
        EXPECT_EQ(m.send(), SMTP_EX_IOERR);
        EXPECT_EQ(log.result_text(), std::string("cannot read from TLS connection: ") + c.reason);
        // The peer prints this once EHLO has reached it over TLS. It proves that the handshake
        // worked and that the error came from reading the reply, not from an earlier step.
        EXPECT_TRUE(peer.child.wait_for("EHLO-TLS", 5000));
    }
}
