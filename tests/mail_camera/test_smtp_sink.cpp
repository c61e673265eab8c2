// The SMTP client against postfix's smtp-sink set to fail: no ESMTP, no PIPELINING, no AUTH, 4xx
// and 5xx refusals at each command, a disconnect, an abort after DATA. Each case ends with the
// result the caller sees and the text of the result line.
#include "smtp_test_util.h"

namespace {
struct smtp_sink : tsmtp::smtp_test {};
}  // namespace

TEST_F(smtp_sink, faults_and_their_results)
{
    if (access(tsmtp::SINK, X_OK) != 0) GTEST_SKIP() << "peer missing: smtp-sink (postfix) not installed";
    const struct {
        const char *name;
        std::vector<std::string> opts;
        int tls;
        const char *mech;
        s32 res;
        const char *text;
    } cases[] = {
        {"accepted", {}, 0, nullptr, SMTP_EX_OK, "OK"},
        {"no ESMTP: HELO, then sent", {"-e"}, 0, nullptr, SMTP_EX_OK, "OK"},
        {"no ESMTP, TLS asked", {"-e"}, 1, nullptr, SMTP_EX_UNAVAILABLE,
         "the server does not support TLS via the STARTTLS command"},
        {"no ESMTP, PLAIN asked", {"-e"}, 0, "PLAIN", SMTP_EX_UNAVAILABLE, "the server does not support authentication"},
        {"no PIPELINING: one command at a time", {"-p"}, 0, nullptr, SMTP_EX_OK, "OK"},
        {"no STARTTLS offered", {}, 1, nullptr, SMTP_EX_UNAVAILABLE,
         "the server does not support TLS via the STARTTLS command"},
        {"no AUTH offered", {"-a"}, 0, "PLAIN", SMTP_EX_UNAVAILABLE, "the server does not support authentication"},
        {"AUTH refused with 500", {"-f", "AUTH"}, 0, "PLAIN", SMTP_EX_NOPERM, "authentication failed (method PLAIN)"},
        {"greeting 450", {"-r", "CONNECT"}, 0, nullptr, SMTP_EX_PROTOCOL, "cannot get initial OK message from server"},
        {"greeting 500", {"-f", "CONNECT"}, 0, nullptr, SMTP_EX_PROTOCOL, "cannot get initial OK message from server"},
        {"EHLO and HELO refused", {"-f", "EHLO,HELO"}, 0, nullptr, SMTP_EX_PROTOCOL,
         "SMTP server does not accept EHLO or HELO commands"},
        {"MAIL 450", {"-r", "MAIL"}, 0, nullptr, SMTP_EX_UNAVAILABLE,
         "envelope from address panel@example.test not accepted by the server"},
        {"MAIL 500", {"-f", "MAIL"}, 0, nullptr, SMTP_EX_DATAERR,
         "envelope from address panel@example.test not accepted by the server"},
        {"RCPT 450", {"-r", "RCPT"}, 0, nullptr, SMTP_EX_UNAVAILABLE,
         "recipient address user@example.test not accepted by the server"},
        {"RCPT 500", {"-f", "RCPT"}, 0, nullptr, SMTP_EX_DATAERR,
         "recipient address user@example.test not accepted by the server"},
        {"RCPT 421 and disconnect", {"-Q", "RCPT"}, 0, nullptr, SMTP_EX_UNAVAILABLE,
         "recipient address user@example.test not accepted by the server"},
        {"DATA 450", {"-r", "DATA"}, 0, nullptr, SMTP_EX_UNAVAILABLE, "the server does not accept mail data"},
        {"DATA 500", {"-f", "DATA"}, 0, nullptr, SMTP_EX_DATAERR, "the server does not accept mail data"},
        {"end of data 450", {"-r", "."}, 0, nullptr, SMTP_EX_UNAVAILABLE, "the server did not accept the mail"},
        {"end of data 500", {"-f", "."}, 0, nullptr, SMTP_EX_UNAVAILABLE, "the server did not accept the mail"},
        // the abort comes a second after the 354, once the client has sent its data and the dot
        {"abort after DATA", {"-A", "1"}, 0, nullptr, SMTP_EX_UNAVAILABLE, "the server did not accept the mail"},
        // without PIPELINING, so that the client waits for MAIL's reply and writes nothing more
        {"disconnect after MAIL", {"-p", "-q", "MAIL"}, 0, nullptr, SMTP_EX_PROTOCOL, "the server sent an empty reply"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tsmtp::sink_t sink;
        ASSERT_TRUE(sink.start(c.opts)) << sink.child.out;
        tsmtp::log_capture log;
        tsmtp::mail_t m(sink.port);
        m.acc->tls = c.tls;
        m.auth = c.mech != nullptr;
        m.mech = c.mech ? c.mech : "";
        m.user = "panel";
        m.password = "secret";
        EXPECT_EQ(m.send(), c.res) << log.result_text();
        EXPECT_EQ(log.result_text(), c.text);
    }
}
