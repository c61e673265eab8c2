// The SMTP client's reply reader, capability parser and command writer, over a socket pair whose
// other end plays the server.
#include <sys/ioctl.h>
#include "smtp_test_util.h"

namespace {

// A connection record on one end of a socket pair; srv is the server's end.
struct pair_conn {
    smtp_conn_t *conn = smtp_new(SMTP_PROTO_SMTP);
    int srv = -1;
    // A stream socket suits the reader tests, where borders between writes must not matter. The
    // tests that count writes pass SOCK_SEQPACKET, which keeps each write a packet of its own. If
    // the pair cannot be made, srv stays -1 and the first put reports it.
    explicit pair_conn(int type = SOCK_STREAM)
    {
        int sv[2];
        if (socketpair(AF_UNIX, type, 0, sv) == 0) {
            conn->fd = sv[0];
            srv = sv[1];
        }
    }
    ~pair_conn()
    {
        // The client's end was handed to the record, so only the server's end is closed directly
        // here.
        smtp_close(conn);
        if (srv >= 0) close(srv);
    }
    // In most tests this runs before the reader and in the same thread, so the text must fit in
    // the socket's buffer. A failed assertion leaves only this helper; the test itself goes on.
    void put(const std::string &s) { ASSERT_EQ(write(srv, s.data(), s.size()), (ssize_t)s.size()); }
    // Only the sending direction is closed: the client reads what is queued and then sees the end,
    // while the server's end can still receive.
    void end(void) { shutdown(srv, SHUT_WR); }
    // Returns what the client has already written and does not wait for more, so an empty string
    // means that nothing was sent.
    std::string take(void)
    {
        std::string out;
        char buf[8192];
        ssize_t n;
        while ((n = recv(srv, buf, sizeof(buf), MSG_DONTWAIT)) > 0) out.append(buf, (size_t)n);
        return out;
    }
};

// The list has a head without data and a last node that points to itself, so the walk starts at
// head->next and stops where next is the node itself. The bar after each line makes a trailing
// blank visible: "250 " gives "250 |".
std::string lines_of(const smtp_list_t *reply)
{
    std::string out;
    if (!reply) return out;
    for (const smtp_list_t *e = reply->next; e->next != e; e = e->next) out += std::string((const char *)e->data) + "|";
    return out;
}

// Builds a reply of n lines in all: n - 1 continuation lines and then last. many(50, ...) is 49 +
// 1 and just passes the limit, many(51, ...) is one too many.
std::string many(int n, const char *last)
{
    std::string s;
    for (int i = 1; i < n; i++) s += "250-line " + std::to_string(i) + "\r\n";
    return s + last;
}

}  // namespace

TEST(smtp_reply, reader_rules)
{
    // The code and blank take 4 bytes and CR LF takes 2, so 1017 gives 4 + 1017 + 2 = 1023, the
    // longest line accepted. One more x makes 1024 and the reply is refused.
    const std::string x1017(1017, 'x'), x1018(1018, 'x');
    static const char *INVALID = "the server sent an invalid reply";
    const struct {
        const char *name;
        std::string in;
        int res;
        std::string lines;      // on success
        const char *err;        // on failure
    } cases[] = {
        {"one line", "220 ready\r\n", SMTP_EOK, "220 ready|", nullptr},
        {"three lines", "250-a\r\n250-b b\r\n250 c\r\n", SMTP_EOK, "250-a|250-b b|250 c|", nullptr},
        {"LF alone ends lines", "250-a\n250 b\n", SMTP_EOK, "250-a|250 b|", nullptr},
        {"a code without text", "250\r\n", SMTP_EOK, "250|", nullptr},
        {"a code and a blank", "250 \r\n", SMTP_EOK, "250 |", nullptr},
        {"longest line: 1023 bytes with CR LF", "250 " + x1017 + "\r\n", SMTP_EOK, "250 " + x1017 + "|", nullptr},
        {"50 lines", many(50, "250 end\r\n"), SMTP_EOK, "", nullptr},
        {"51 lines", many(51, "250 end\r\n"), SMTP_EPROTO, "",
         "Rejecting server reply that is longer than 50 lines. Increase SMTP_MAXLINES."},
        {"nothing before the close", "", SMTP_EPROTO, "", "the server sent an empty reply"},
        {"closed inside a reply", "250-a\r\n", SMTP_EPROTO, "", INVALID},
        {"last line without LF", "250 ok", SMTP_EPROTO, "", INVALID},
        {"1024 bytes: no LF within a line", "250 " + x1018 + "\r\n", SMTP_EPROTO, "", INVALID},
        {"letters for digits", "2x0 ok\r\n", SMTP_EPROTO, "", INVALID},
        {"too short", "25\r\n", SMTP_EPROTO, "", INVALID},
        {"wrong separator", "250:ok\r\n", SMTP_EPROTO, "", INVALID},
        {"bad continuation line", "250-a\r\nxyz\r\n", SMTP_EPROTO, "", INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pair_conn p;
        p.put(c.in);
        // Without the close, the rows with a cut reply would leave the reader waiting for more
        // bytes instead of reaching the end it has to report.
        p.end();
        smtp_list_t *reply = nullptr;
        char *err = nullptr;
        EXPECT_EQ(smtp_get_msg(p.conn, &reply, &err), c.res);
        if (c.res == SMTP_EOK) {
            // A successful row with empty lines skips the text comparison. The 50-line row uses
            // this: what matters there is that the reply is accepted and its code is right.
            if (!c.lines.empty()) {
                EXPECT_EQ(lines_of(reply), c.lines);
            }
            // atoi stops at the first character that is no digit, so the expected code comes from
            // the start of the input itself: "250-a..." gives 250.
            EXPECT_EQ(smtp_msg_status(reply), atoi(c.in.c_str()));
            EXPECT_EQ(err, nullptr);
        } else {
            ASSERT_NE(err, nullptr);
            EXPECT_STREQ(err, c.err);
        }
        smtp_reply_free(&reply);
        my_free(err);
    }
}

// The reader may take more from the socket than one reply needs. It must keep the surplus for the
// next call and complete a line whose rest comes in a later segment, neither losing nor repeating
// bytes.
TEST(smtp_reply, replies_back_to_back_and_split_segments)
{
    pair_conn p;
    p.put("250 first\r\n354 sec");              // two replies in one segment, the second cut
    smtp_list_t *reply = nullptr;
    char *err = nullptr;
    ASSERT_EQ(smtp_get_msg(p.conn, &reply, &err), SMTP_EOK);
    EXPECT_EQ(lines_of(reply), "250 first|");
    smtp_reply_free(&reply);
    // The second call blocks until its line is complete, so it needs a thread of its own. It
    // writes reply and err by reference; this thread must leave both alone until the join.
    std::thread t([&] { EXPECT_EQ(smtp_get_msg(p.conn, &reply, &err), SMTP_EOK); });
    // the rest of the line only once the reader has taken the first part and waits for more
    int left = 1;
    // FIONREAD tells how many bytes still lie unread on the client's end. If the first call
    // already took them all, the loop ends on its first pass. The limit of 5 seconds keeps a
    // broken reader from hanging the loop.
    for (u64 end = tsmtp::now_ms() + 5000; tsmtp::now_ms() < end && left > 0;) {
        ioctl(p.conn->fd, FIONREAD, &left);
        if (left > 0) std::this_thread::yield();
    }
    p.put("ond\r\n");
    t.join();
    EXPECT_EQ(lines_of(reply), "354 second|");
    smtp_reply_free(&reply);
    my_free(err);
}

// The parser gets lines as the reader leaves them, without CR LF, and turns keywords into bits. A
// keyword must match as a whole word in any case, AUTH may be followed by a blank or an equals
// sign, and unknown keywords are passed over.
TEST(smtp_reply, capabilities_from_ehlo_lines)
{
    static const struct {
        const char *name;
        std::vector<const char *> lines;
        u32 msk;
        // The size counts only as a positive number that fits in 32 signed bits, at most
        // 2147483647. For 99999999999, -5, 12ab or no number, both the size and the SIZE bit stay
        // unset, so a bad value looks the same as no offer.
        s32 size;
    } cases[] = {
        {"nothing offered", {"250-mail.test", "250 HELP"}, 0, 0},
        {"the plain keywords",
         {"250-mail.test", "250-STARTTLS", "250-PIPELINING", "250-DSN", "250-ETRN", "250 8BITMIME"},
         SMTP_CAP_STARTTLS | SMTP_CAP_PIPELINING | SMTP_CAP_DSN | SMTP_CAP_ETRN, 0},
        {"lower case, on the first line too", {"250 starttls"}, SMTP_CAP_STARTTLS, 0},
        {"AUTH with an equals sign",
         {"250-mail.test", "250-AUTH=LOGIN PLAIN", "250 HELP"},
         SMTP_CAP_AUTH | SMTP_CAP_AUTH_LOGIN | SMTP_CAP_AUTH_PLAIN, 0},
        {"every mechanism name",
         {"250-x", "250 AUTH GSSAPI NTLM CRAM-MD5 DIGEST-MD5 SCRAM-SHA-1 EXTERNAL"},
         SMTP_CAP_AUTH | SMTP_CAP_AUTH_GSSAPI | SMTP_CAP_AUTH_NTLM | SMTP_CAP_AUTH_CRAM_MD5 |
             SMTP_CAP_AUTH_DIGEST_MD5 | SMTP_CAP_AUTH_SCRAM_SHA1 | SMTP_CAP_AUTH_EXTERNAL,
         0},
        {"AUTHX is no AUTH", {"250-x", "250 AUTHX PLAIN"}, 0, 0},
        {"SIZE with a number", {"250-x", "250 SIZE 10240000"}, SMTP_CAP_SIZE, 10240000},
        {"SIZE without a number", {"250-x", "250 SIZE"}, 0, 0},
        {"SIZE negative", {"250-x", "250 SIZE -5"}, 0, 0},
        {"SIZE too large", {"250-x", "250 SIZE 99999999999"}, 0, 0},
        {"SIZE with junk", {"250-x", "250 SIZE 12ab"}, 0, 0},
        {"short lines are skipped", {"250", "250-", "250 DSN"}, SMTP_CAP_DSN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        smtp_list_t *reply = list_new(), *tail = reply;
        // Each insertion point is the node just added, which keeps the lines in the server's
        // order.
        for (const char *l : c.lines) tail = list_insert(tail, my_strdup(l));
        smtp_conn_t *conn = smtp_new(SMTP_PROTO_SMTP);
        conn->cap_msk = 0xFFFF;                 // every parse starts from nothing
        smtp_caps_parse(conn, reply);
        EXPECT_EQ(conn->cap_msk, c.msk);
        EXPECT_EQ(conn->max_msg_size, c.size);
        smtp_close(conn);
        smtp_reply_free(&reply);
    }
}

TEST(smtp_reply, command_length_limit)
{
    for (size_t len : {size_t(4094), size_t(4095)}) {
        SCOPED_TRACE(len);
        pair_conn p;
        // "MAIL " takes 5 characters, so the command is exactly len long. The limit leaves out CR
        // LF: 4094 passes and goes out as 4096 bytes, 4095 is refused.
        std::string arg(len - 5, 'a');
        char *err = nullptr;
        int res = smtp_send_cmd(p.conn, &err, "MAIL %s", arg.c_str());
        if (len <= SMTP_MAXCMDLEN) {
            EXPECT_EQ(res, SMTP_EOK);
            EXPECT_EQ(p.take(), "MAIL " + arg + "\r\n");
        } else {
            EXPECT_EQ(res, SMTP_EINVAL);
            ASSERT_NE(err, nullptr);
            EXPECT_STREQ(err, "Cannot send command because it is longer than 4094 characters. Increase SMTP_MAXCMDLEN.");
            // A command that is too long must not be sent in part, since the server would take the
            // cut piece for a command.
            EXPECT_EQ(p.take(), "");
        }
        my_free(err);
    }
}

TEST(smtp_reply, message_data_lines)
{
    const std::string x1022(1022, 'x'), x1023(1023, 'x');
    // The text is handled in reads of at most 1023 characters: 1023 + 1023 + 954 = 3000. The dot
    // is put first in the second read, where a client that looked only at the read and not at the
    // line would double it.
    std::string long3000 = x1023 + "." + std::string(1976, 'y');
    std::string dot_y1022(1023, 'y');
    dot_y1022[0] = '.';
    const struct {
        const char *name;
        std::string in;
        // With 0, a Bcc field and its continuation lines are left out until the blank line that
        // ends the header; with 1 the header goes out unchanged.
        int keep_bcc;
        std::vector<std::string> writes;        // what goes out, in order
    } cases[] = {
        {"LF and CR LF become CR LF, the last line is ended", "a\nb\r\nc", 1, {"a\r\n", "b\r\n", "c\r\n"}},
        {"a trailing CR ends the last line", "a\r", 1, {"a\r\n"}},
        {"lines that begin with a dot get one more", ".x\n..\n.\nx.\n", 1, {"..x\r\n", "...\r\n", "..\r\n", "x.\r\n"}},
        {"3000 characters: three reads, CR LF after the last, no dot in the middle", long3000 + "\n", 1,
         {x1023, dot_y1022, std::string(954, 'y') + "\r\n"}},
        {"CR LF split between two reads", x1022 + "\r\nz\n", 1, {x1022, "\r\n", "z\r\n"}},
        {"a lone CR at the end of a read is dropped", x1022 + "\ryy\n", 1, {x1022, "yy\r\n"}},
        {"Bcc and its continuation leave the header, not the body",
         "To: a@x\nBcc: b@x,\n c@x\nSubject: s\n\nBcc: stays\n", 0,
         {"To: a@x\r\n", "Subject: s\r\n", "\r\n", "Bcc: stays\r\n"}},
        {"any case, tab continuation, at the start", "bcc: b@x\n\tc@x\nFrom: f@x\n", 0, {"From: f@x\r\n"}},
        {"a continuation of another field stays", "To: a@x\n b@x\nBCC: c@x\n", 0, {"To: a@x\r\n", " b@x\r\n"}},
        {"kept when asked", "To: a@x\nBcc: b@x\n\nbody\n", 1, {"To: a@x\r\n", "Bcc: b@x\r\n", "\r\n", "body\r\n"}},
        {"an empty piece sends nothing", "", 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pair_conn p(SOCK_SEQPACKET);            // one packet per write
        smtp_msg_buf_t piece = {c.in.data(), (u32)c.in.size(), 0};
        u64 size = 0;
        char *err = nullptr;
        ASSERT_EQ(smtp_send_mail(p.conn, &piece, c.keep_bcc, &size, &err), SMTP_EOK);
        // The position is back at the start, so the same piece can be sent again.
        EXPECT_EQ(piece.pos, 0u);
        char buf[65536];
        // The lines wait in the send buffer for the end of the data, then leave in one write.
        EXPECT_EQ(recv(p.srv, buf, sizeof(buf), MSG_DONTWAIT), -1);
        ASSERT_EQ(smtp_flush(p.conn, &err), SMTP_EOK);
        std::vector<std::string> got;
        ssize_t n;
        u64 total = 0;
        while ((n = recv(p.srv, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
            got.emplace_back(buf, (size_t)n);
            total += (u64)n;
        }
        // The rows list the output in pieces to be readable, but one packet with all of them is
        // expected. For the empty row the result must be no packet at all, not an empty one.
        std::string joined;
        for (const std::string &w : c.writes) joined += w;
        EXPECT_EQ(got, joined.empty() ? std::vector<std::string>{} : std::vector<std::string>{joined});
        // The size counts what goes over the wire, with added dots and CRs: the first row takes in
        // 6 bytes and reports 9.
        EXPECT_EQ(size, total);
        my_free(err);
    }
}

// The data and the "." after it leave together, in writes of the send buffer's size; a command
// leaves at once, and no copy of it stays in the buffer.
TEST(smtp_reply, end_of_data_leaves_with_the_data)
{
    const u32 B = SMTP_TXBUF_SIZE;
    const struct {
        const char *name;
        size_t lines;                           // data lines of 78 bytes with CR LF
        // Full buffers leave first, wherever the cut falls within a line, and the rest goes with
        // the final dot line of 3 bytes. For 300 lines that is 300 * 78 + 3 = 23403 bytes in two
        // writes.
        std::vector<size_t> writes;
    } cases[] = {
        {"no data", 0, {3}},
        {"a short message", 3, {3 * 78 + 3}},
        {"the data fills the buffer once", 300, {B, 300 * 78 + 3 - B}},
        {"the data fills it more than twice", 500, {B, B, 500 * 78 + 3 - 2 * B}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pair_conn p(SOCK_SEQPACKET);
        std::string body;
        // No line begins with a dot, so none grows and 78 bytes a line holds. The letter changes
        // from line to line, so a lost or swapped line shows in the comparison.
        for (size_t i = 0; i < c.lines; i++) body += std::string(76, (char)('A' + i % 26)) + "\n";
        smtp_msg_buf_t piece = {body.data(), (u32)body.size(), 0};
        char *err = nullptr;
        smtp_list_t *reply = nullptr;
        ASSERT_EQ(smtp_send_mail(p.conn, &piece, 1, nullptr, &err), SMTP_EOK);
        // The answer is queued first because the next call sends the final dot and then waits for
        // the reply in this same thread.
        p.put("250 queued\r\n");
        EXPECT_EQ(smtp_end_mail(p.conn, &reply, &err), SMTP_EOK);
        std::vector<size_t> sizes;
        std::string all;
        // A packet longer than the buffer would be cut by recv. Twice B leaves room to see a write
        // that is larger than allowed.
        std::vector<char> buf(2 * B);
        ssize_t n;
        while ((n = recv(p.srv, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
            sizes.push_back((size_t)n);
            all.append(buf.data(), (size_t)n);
        }
        EXPECT_EQ(sizes, c.writes);
        EXPECT_EQ(all, tsmtp::crlf(body) + ".\r\n");
        smtp_reply_free(&reply);
        my_free(err);
    }
    pair_conn p(SOCK_SEQPACKET);
    char *err = nullptr;
    ASSERT_EQ(smtp_send_cmd(p.conn, &err, "AUTH PLAIN %s", "AHVzZXIAc2VjcmV0"), SMTP_EOK);
    EXPECT_EQ(p.take(), "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n");
    EXPECT_EQ(p.conn->tx_len, 0u);
    // The whole array is searched, not just the part up to tx_len: resetting the length alone
    // would leave the credentials readable in memory.
    EXPECT_EQ(std::string(p.conn->tx, sizeof(p.conn->tx)).find("AHVzZXIAc2VjcmV0"), std::string::npos);
    my_free(err);
}
