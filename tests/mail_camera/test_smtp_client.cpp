// The SMTP client's dialogue against a scripted server on loopback: HELO fall-back, STARTTLS
// refusals, the mechanism choice and the three exchanges, envelope batches, and addresses that
// are refused before anything is sent. Every case also checks the console's result line.
#include "smtp_test_util.h"

using tsmtp::step_t;

namespace {

// MAIL, RCPT, DATA, the default body (three lines and the dot), QUIT.
std::vector<step_t> mail_steps(void)
{
    // The number in a step is how many client lines the server reads before it sends the text.
    // Change the default body and the 4 has to change with it, or the server answers too early or
    // waits for a line that never comes.
    return {{1, "250 ok\r\n"}, {1, "250 ok\r\n"}, {1, "354 go\r\n"}, {4, "250 queued\r\n"}, {1, "221 bye\r\n"}};
}

// The first list is taken by value, so a shared opening such as helo below can be reused for every
// row without growing.
std::vector<step_t> join(std::vector<step_t> a, const std::vector<step_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct smtp_client : tsmtp::smtp_test {};

}  // namespace

// The server knows only HELO. Its reply carries no capability list, so TLS or authentication that
// the account asks for cannot be had: the client must report that and leave with QUIT rather than
// send the mail without them.
TEST_F(smtp_client, helo_fall_back)
{
    // A count of 0 makes the server speak first, as SMTP wants for the greeting. The 502 then
    // answers EHLO and the 250 answers the HELO that follows.
    const std::vector<step_t> helo = {{0, "220 old\r\n"}, {1, "502 what\r\n"}, {1, "250 hello\r\n"}};
    const std::vector<step_t> quit = {{1, "221 bye\r\n"}};
    const struct {
        const char *name;
        int tls;
        const char *mech;
        std::vector<step_t> rest;
        s32 res;
        const char *text;
        const char *sent_end;
    } cases[] = {
        {"neither TLS nor authentication: sent", 0, nullptr, mail_steps(), SMTP_EX_OK, "OK", "\r\n.\r\nQUIT\r\n"},
        {"TLS asked", 1, nullptr, quit, SMTP_EX_UNAVAILABLE, "the server does not support TLS via the STARTTLS command",
         "HELO localhost\r\nQUIT\r\n"},
        {"PLAIN asked", 0, "PLAIN", quit, SMTP_EX_UNAVAILABLE, "the server does not support authentication",
         "HELO localhost\r\nQUIT\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsmtp::log_capture log;
        tsmtp::script_server_t srv(join(helo, c.rest));
        tsmtp::mail_t m(srv.port);
        m.acc->tls = c.tls;
        // A null mechanism means no authentication at all. An empty name with auth set means
        // something else, that the client picks the mechanism, as the next table uses it.
        m.auth = c.mech != nullptr;
        m.mech = c.mech ? c.mech : "";
        m.user = "u";
        EXPECT_EQ(m.send(), c.res);
        EXPECT_EQ(log.result_text(), c.text);
        std::string sent = srv.received();
        // "EHLO localhost" and its CR LF are 14 + 2 = 16 bytes. EHLO must be tried first even
        // though this server refuses it.
        EXPECT_EQ(sent.compare(0, 16, "EHLO localhost\r\n"), 0) << sent;
        // This has to be fatal: with fewer bytes than sent_end the subtraction below would wrap to
        // a huge offset and substr would throw.
        ASSERT_GE(sent.size(), strlen(c.sent_end));
        EXPECT_EQ(sent.substr(sent.size() - strlen(c.sent_end)), c.sent_end) << sent;
    }
}

// Whatever stands behind the 220 arrived before encryption. If the client kept it buffered, it
// would read it after the handshake as if it had come over TLS, so the exchange must end as a
// protocol error.
TEST_F(smtp_client, starttls_reply_with_data_behind_it_is_refused)
{
    tsmtp::log_capture log;
    // Both lines belong to one step, so the server sends the second without waiting for anything
    // from the client.
    tsmtp::script_server_t srv(join(tsmtp::hello("250-STARTTLS\r\n"), {{1, "220 go ahead\r\n250 injected\r\n"}}));
    tsmtp::mail_t m(srv.port);
    m.acc->tls = 1;
    EXPECT_EQ(m.send(), SMTP_EX_PROTOCOL);
    EXPECT_EQ(log.result_text(), "command STARTTLS failed");
    EXPECT_EQ(srv.received(), "EHLO localhost\r\nSTARTTLS\r\n");     // no handshake, no QUIT
}

// Each row names the capabilities offered, the mechanism wanted and the server's answers after
// EHLO. Left to choose on a plain connection, the client takes CRAM-MD5 and gives up when only
// PLAIN and LOGIN are offered; a mechanism that is named is used even without TLS. A 535 counts as
// refused credentials, while 502 and 504 count as a failed command.
TEST_F(smtp_client, authentication_exchanges)
{
    // The client's answer is a keyed digest of the challenge with the password as key. A fixed
    // challenge is what lets the table hold a fixed answer.
    static const char *CRAM_CHALLENGE = "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n";
    const struct {
        const char *name;
        const char *caps, *mech, *user, *password;
        std::vector<step_t> steps;
        s32 res;
        const char *text;
        const char *sent;       // the dialogue after EHLO up to what follows it
    } cases[] = {
        {"best without TLS: CRAM-MD5 (the example of its RFC)", "250-AUTH PLAIN LOGIN CRAM-MD5\r\n", "", "tim",
         "tanstaaftanstaaf", join({{1, CRAM_CHALLENGE}, {1, "235 ok\r\n"}}, mail_steps()), SMTP_EX_OK, "OK",
         "AUTH CRAM-MD5\r\ndGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\nMAIL FROM:"},
        {"best without TLS, only PLAIN and LOGIN offered", "250-AUTH PLAIN LOGIN\r\n", "", "u", "p", {},
         SMTP_EX_UNAVAILABLE, "cannot use a secure authentication method", ""},
        {"PLAIN named: goes over the plain connection", "250-AUTH PLAIN\r\n", "PLAIN", "u", "p",
         join({{1, "235 ok\r\n"}}, mail_steps()), SMTP_EX_OK, "OK", "AUTH PLAIN AHUAcA==\r\nMAIL FROM:"},
        {"PLAIN refused", "250-AUTH PLAIN\r\n", "PLAIN", "u", "bad", {{1, "535 no\r\n"}}, SMTP_EX_NOPERM,
         "authentication failed (method PLAIN)", "AUTH PLAIN AHUAYmFk\r\n"},
        {"PLAIN answered 504", "250-AUTH PLAIN\r\n", "PLAIN", "u", "p", {{1, "504 unknown\r\n"}}, SMTP_EX_PROTOCOL,
         "command AUTH PLAIN failed", "AUTH PLAIN AHUAcA==\r\n"},
        {"LOGIN", "250-AUTH LOGIN\r\n", "LOGIN", "u", "p",
         join({{1, "334 VXNlcm5hbWU6\r\n"}, {1, "334 UGFzc3dvcmQ6\r\n"}, {1, "235 ok\r\n"}}, mail_steps()),
         SMTP_EX_OK, "OK", "AUTH LOGIN\r\ndQ==\r\ncA==\r\nMAIL FROM:"},
        {"LOGIN with an empty user name and password", "250-AUTH LOGIN\r\n", "LOGIN", "", "",
         join({{1, "334 VXNlcm5hbWU6\r\n"}, {1, "334 UGFzc3dvcmQ6\r\n"}, {1, "235 ok\r\n"}}, mail_steps()),
         SMTP_EX_OK, "OK", "AUTH LOGIN\r\n\r\n\r\nMAIL FROM:"},
        {"LOGIN not started", "250-AUTH LOGIN\r\n", "LOGIN", "u", "p", {{1, "502 no\r\n"}}, SMTP_EX_PROTOCOL,
         "command AUTH LOGIN failed", "AUTH LOGIN\r\n"},
        {"LOGIN password refused", "250-AUTH LOGIN\r\n", "LOGIN", "u", "p",
         {{1, "334 VXNlcm5hbWU6\r\n"}, {1, "334 UGFzc3dvcmQ6\r\n"}, {1, "535 no\r\n"}}, SMTP_EX_NOPERM,
         "authentication failed (method LOGIN)", "AUTH LOGIN\r\ndQ==\r\ncA==\r\n"},
        {"CRAM-MD5 with a challenge that is no base64", "250-AUTH CRAM-MD5\r\n", "CRAM-MD5", "u", "p",
         {{1, "334 ***\r\n"}}, SMTP_EX_PROTOCOL, "authentication method CRAM-MD5: server sent invalid challenge",
         "AUTH CRAM-MD5\r\n"},
        {"CRAM-MD5 refused", "250-AUTH CRAM-MD5\r\n", "CRAM-MD5", "tim", "wrong", {{1, CRAM_CHALLENGE}, {1, "535 no\r\n"}},
         SMTP_EX_NOPERM, "authentication failed (method CRAM-MD5)", "AUTH CRAM-MD5\r\n"},
        {"a named mechanism the server does not offer", "250-AUTH PLAIN\r\n", "LOGIN", "u", "p", {},
         SMTP_EX_UNAVAILABLE, "the server does not support authentication method LOGIN", ""},
        {"offered, but not one the client has", "250-AUTH DIGEST-MD5\r\n", "DIGEST-MD5", "u", "p", {},
         SMTP_EX_SOFTWARE, "authentication method DIGEST-MD5 not supported", ""},
        {"no AUTH offered: QUIT", "", "PLAIN", "u", "p", {{1, "221 bye\r\n"}}, SMTP_EX_UNAVAILABLE,
         "the server does not support authentication", "QUIT\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsmtp::log_capture log;
        tsmtp::script_server_t srv(join(tsmtp::hello(c.caps), c.steps));
        tsmtp::mail_t m(srv.port);
        m.auth = true;
        m.mech = c.mech;
        m.user = c.user;
        m.password = c.password;
        EXPECT_EQ(m.send(), c.res);
        EXPECT_EQ(log.result_text(), c.text);
        // If the client sent fewer than 16 bytes, substr throws and the row fails by that
        // exception.
        std::string sent = srv.received().substr(16);     // after "EHLO localhost\r\n"
        // Only the start is compared. Rows that succeed end in "MAIL FROM:", which shows that the
        // mail began right after the exchange.
        EXPECT_EQ(sent.substr(0, strlen(c.sent)), c.sent) << sent;
        // An empty prefix matches anything, so these rows need their own check: after EHLO the
        // client sent nothing, not even QUIT.
        if (!c.sent[0]) {
            EXPECT_EQ(sent, "");
        }
    }
}

// A 251 is a success code too, for a recipient the server will forward. The name Mailer-Daemon
// must become the empty path <>, the form for senders that no bounce may go back to. Each row
// needs one RCPT answer per recipient, or the later answers shift to the wrong commands.
TEST_F(smtp_client, envelope_commands)
{
    const struct {
        const char *name;
        const char *caps, *from;
        std::vector<std::string> rcpt;
        std::vector<step_t> steps;
        std::string sent;
    } cases[] = {
        {"a 251 for a recipient is accepted", "", "a@x", {"b@x"},
         {{1, "250 ok\r\n"}, {1, "251 forwarded\r\n"}, {1, "354 go\r\n"}, {4, "250 ok\r\n"}, {1, "221 bye\r\n"}},
         "MAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nDATA\r\n"},
        {"the mailer daemon sends with the null sender", "", "Mailer-Daemon", {"b@x", "c@x"},
         {{1, "250 ok\r\n"}, {1, "250 ok\r\n"}, {1, "250 ok\r\n"}, {1, "354 go\r\n"}, {4, "250 ok\r\n"}, {1, "221 bye\r\n"}},
         "MAIL FROM:<>\r\nRCPT TO:<b@x>\r\nRCPT TO:<c@x>\r\nDATA\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsmtp::script_server_t srv(join(tsmtp::hello(c.caps), c.steps));
        tsmtp::mail_t m(srv.port);
        m.from = c.from;
        m.rcpt = c.rcpt;
        EXPECT_EQ(m.send(), SMTP_EX_OK);
        // The comparison begins behind EHLO and runs up to and including DATA, so an extra or
        // reordered command in the envelope fails it.
        EXPECT_EQ(srv.received().substr(16, c.sent.size()), c.sent);
    }
}

// One MAIL, 150 RCPT and one DATA make 152 commands, which must go out as a batch of 100 and one
// of 52. Replies are read between the two, so neither side has to hold an unbounded number of
// them.
TEST_F(smtp_client, pipelining_sends_batches_of_one_hundred)
{
    std::vector<std::string> rcpt;
    for (int i = 0; i < 150; i++) rcpt.push_back('r' + std::to_string(i) + "@x");
    std::string ok100, ok51;
    for (int i = 0; i < 100; i++) ok100 += "250 ok\r\n";
    // MAIL and 99 recipients are answered by the first string; 150 - 99 = 51 recipients remain,
    // and the 354 for DATA is appended separately.
    for (int i = 0; i < 51; i++) ok51 += "250 ok\r\n";
    std::vector<step_t> steps = tsmtp::hello("250-PIPELINING\r\n");
    steps.push_back({100, ok100, false, true});                 // MAIL and 99 RCPT, then a pause
    steps.push_back({52, ok51 + "354 go\r\n", false, true});    // 51 RCPT and DATA
    steps.push_back({4, "250 ok\r\n"});
    steps.push_back({1, "221 bye\r\n"});
    tsmtp::script_server_t srv(steps);
    tsmtp::mail_t m(srv.port);
    m.rcpt = rcpt;
    m.acc->timeout = 3;         // a client that waits for each reply fails here by its time-out
    EXPECT_EQ(m.send(), SMTP_EX_OK);
    // This is the other half of the check: the time-out catches batches that are too small, this
    // flag one that is too large.
    EXPECT_FALSE(srv.extra) << "more than a batch was sent before its replies";
    std::string sent = srv.received();
    // Recipients count from r0, so r149 is the last. Finding DATA directly behind it shows that
    // the second batch is complete and in order.
    EXPECT_NE(sent.find("RCPT TO:<r149@x>\r\nDATA\r\n"), std::string::npos);
}

// An address is placed between angle brackets on a command line. A CR or LF in it would start a
// new command and a closing bracket would let parameters follow, so such input must fail before a
// connection is made.
TEST_F(smtp_client, unsafe_addresses_are_refused_before_connecting)
{
    const struct {
        const char *name;
        // A hex escape in these strings runs on through every following hex digit. The @ ends \x01
        // and \x7f; a letter from a to f in its place would be swallowed into the number.
        std::string from, rcpt;
        const char *text;
    } cases[] = {
        {"sender with CR LF and a command", "a@x\r\nRCPT TO:<evil@x>", "b@x", "invalid envelope from address"},
        {"sender with a closing bracket", "a@x> SIZE=1", "b@x", "invalid envelope from address"},
        {"sender with an opening bracket", "<a@x", "b@x", "invalid envelope from address"},
        {"sender with a control character", std::string("a\x01@x"), "b@x", "invalid envelope from address"},
        {"recipient with a LF", "a@x", "b@x\nDATA", "invalid recipient address"},
        {"recipient with DEL", "a@x", "b\x7f@x", "invalid recipient address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsmtp::log_capture log;
        {
            tsmtp::script_server_t srv(tsmtp::hello(""));
            tsmtp::mail_t m(srv.port);
            m.from = c.from;
            m.rcpt = {c.rcpt};
            EXPECT_EQ(m.send(), SMTP_EX_DATAERR);
            EXPECT_EQ(log.result_text(), c.text);
            // No client is expected, so the server's thread may still be waiting for one. On Linux
            // shutting down the listening socket ends that wait, and the join can return.
            shutdown(srv.lfd, SHUT_RDWR);
            // The flag is read only after the thread has ended, so a late connection cannot slip
            // past the check. Joining a thread that never started would throw, hence the test.
            if (srv.th.joinable()) srv.th.join();
            EXPECT_FALSE(srv.accepted);
        }
    }
}

TEST_F(smtp_client, command_too_long_is_invalid_input)
{
    tsmtp::log_capture log;
    tsmtp::script_server_t srv(tsmtp::hello(""));
    tsmtp::mail_t m(srv.port);
    // The address is 4092 characters and has no forbidden one, so it passes the address check.
    // "MAIL FROM:<" and ">" add 12, and the command's 4104 characters exceed the limit of 4094.
    m.from = std::string(4090, 'a') + "@x";
    EXPECT_EQ(m.send(), SMTP_EX_DATAERR);
    EXPECT_EQ(log.result_text(), "Cannot send command because it is longer than 4094 characters. Increase SMTP_MAXCMDLEN.");
}
