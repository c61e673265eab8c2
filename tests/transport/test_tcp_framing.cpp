// The WebSocket and TLS framings against real clients (python3-websockets, Python ssl, openssl
// s_client) and hand-built frames; the frame parsers' edge cases directly.
#include "net_env.h"

using namespace tnet;

namespace {
class framing : public net_env {};

std::string ws_url(u16 port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
}

TEST(tcp_frame, websocket_parser_edge_cases)
{
    static const struct {
        const char *name;
        std::string in;
        u32 cap;
        tcp_frame_res_t last;
        u32 opcode;
        std::string payload;
    } cases[] = {
        {"masked text, 200 bytes (two length bytes)", ws_frame(1, std::string(200, 'q')), 4096, TCP_FRAME_DONE, 1,
         std::string(200, 'q')},
        {"unmasked binary", ws_frame(2, "abc", false), 4096, TCP_FRAME_DONE, 2, "abc"},
        {"masked close, empty", ws_frame(8, ""), 4096, TCP_FRAME_DONE, 8, ""},
        {"a fragment is parsed whole, as a continuation", ws_frame(1, "ab", false, false), 4096, TCP_FRAME_DONE, 0, "ab"},
        {"payload of exactly the capacity", ws_frame(2, std::string(300, 'z')), 300, TCP_FRAME_DONE, 2,
         std::string(300, 'z')},
        {"one byte over the capacity", ws_frame(2, std::string(301, 'z')), 300, TCP_FRAME_TOO_BIG, 0, ""},
        {"64-bit length that does not fit", std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x05", 10), 1u << 24,
         TCP_FRAME_TOO_BIG, 0, ""},
        {"64-bit length of 5", std::string("\x82\x7f\x00\x00\x00\x00\x00\x00\x00\x05hello", 15), 4096, TCP_FRAME_DONE,
         2, "hello"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tcp_frame_t f;
        tcp_frame_ini(&f, c.cap, 0);
        tcp_frame_res_t r = TCP_FRAME_MORE;
        for (size_t i = 0; i < c.in.size() && r == TCP_FRAME_MORE; i++) r = tcp_frame_ws_put(&f, (u8)c.in[i]);
        EXPECT_EQ(r, c.last);
        if (r == TCP_FRAME_DONE) {
            EXPECT_EQ(f.opcode, c.opcode);
            u32 len;
            u8 *b = tcp_frame_take(&f, &len);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(b), len), c.payload);
            my_free(b);
        }
        tcp_frame_free(&f);
    }
}

namespace {
// What an STX parser makes of a stream: its frames, and the 1-based position of the byte that
// overflowed the capacity (0: none).
struct stx_out {
    std::vector<std::string> frames;
    size_t big_at = 0;
    bool operator==(const stx_out &o) const { return frames == o.frames && big_at == o.big_at; }
};
void stx_frame_take(tcp_frame_t *f, stx_out *o)
{
    u32 len;
    u8 *b = tcp_frame_take(f, &len);
    o->frames.emplace_back(reinterpret_cast<char *>(b), len);
    my_free(b);
}
// Byte by byte.
stx_out stx_by_byte(const std::string &in, u32 cap, u8 end)
{
    stx_out o;
    tcp_frame_t f;
    tcp_frame_ini(&f, cap, end);
    for (size_t i = 0; i < in.size(); i++) {
        tcp_frame_res_t r = tcp_frame_stx_put(&f, static_cast<u8>(in[i]));
        if (r == TCP_FRAME_DONE) stx_frame_take(&f, &o);
        if (r == TCP_FRAME_TOO_BIG) {
            o.big_at = i + 1;
            break;
        }
    }
    tcp_frame_free(&f);
    return o;
}
// In runs, as the receive loop feeds them: the stream cut into reads at the given offsets.
stx_out stx_by_run(const std::string &in, u32 cap, u8 end, const std::vector<size_t> &cuts)
{
    stx_out o;
    tcp_frame_t f;
    tcp_frame_ini(&f, cap, end);
    const u8 *d = reinterpret_cast<const u8 *>(in.data());
    size_t from = 0;
    for (size_t k = 0; k <= cuts.size() && !o.big_at; k++) {
        const size_t to = k < cuts.size() ? cuts[k] : in.size();
        size_t pos = from;
        while (pos < to) {
            u32 used = 0;
            tcp_frame_res_t r = tcp_frame_stx_feed(&f, d + pos, static_cast<u32>(to - pos), &used);
            EXPECT_GE(used, 1u);
            EXPECT_LE(used, to - pos);
            pos += used;
            if (r == TCP_FRAME_DONE) stx_frame_take(&f, &o);
            else if (r == TCP_FRAME_TOO_BIG) {
                o.big_at = pos;
                break;
            } else {
                EXPECT_EQ(r, TCP_FRAME_MORE);
                EXPECT_EQ(pos, to);                     // MORE only once the read is used up
            }
        }
        from = to;
    }
    tcp_frame_free(&f);
    return o;
}
}  // namespace

// The receive loop hands the parser whole reads: frames, and where one outgrows the capacity, come
// out as byte by byte, wherever the reads are cut (a delimiter first or last in a read, a frame
// over several reads, several frames in one).
TEST(tcp_frame, stx_runs_cut_as_byte_by_byte)
{
    static const struct {
        const char *name;
        std::string in;
        u32 cap;
        u8 end;
        std::vector<std::string> frames;
        size_t big_at;
    } cases[] = {
        {"one frame", "\x02" "abc\x03", 16, TCP_ETX, {"\x02" "abc\x03"}, 0},
        {"bytes around frames are skipped", "zz\x02" "a\x03yy\x02" "b\x03" "x", 16, TCP_ETX, {"\x02" "a\x03", "\x02" "b\x03"}, 0},
        {"a second STX is data", "\x02" "a\x02" "b\x03", 16, TCP_ETX, {"\x02" "a\x02" "b\x03"}, 0},
        {"STX ETX is a frame", "\x02\x03\x02\x03", 16, TCP_ETX, {"\x02\x03", "\x02\x03"}, 0},
        {"EOT ends, ETX is data", "\x02" "a\x03" "b\x04", 16, TCP_EOT, {"\x02" "a\x03" "b\x04"}, 0},
        {"no end: no frame", "\x02" "abcdef", 16, TCP_ETX, {}, 0},
        {"exactly the capacity", "\x02" "ab\x03", 4, TCP_ETX, {"\x02" "ab\x03"}, 0},
        {"one byte over: the end byte overflows", "\x02" "abc\x03", 4, TCP_ETX, {}, 5},
        {"overflow after a frame", "\x02" "a\x03\x02" "bcdefgh", 4, TCP_ETX, {"\x02" "a\x03"}, 8},
        {"long frame, long run of data", "\x02" + std::string(1000, 'q') + "\x03", 2048, TCP_ETX,
         {"\x02" + std::string(1000, 'q') + "\x03"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const stx_out want{c.frames, c.big_at};
        ASSERT_EQ(stx_by_byte(c.in, c.cap, c.end), want);
        EXPECT_EQ(stx_by_run(c.in, c.cap, c.end, {}), want);
        // one cut anywhere, two cuts anywhere (short inputs), and reads of one byte
        for (size_t a = 0; a <= c.in.size(); a++) {
            EXPECT_EQ(stx_by_run(c.in, c.cap, c.end, {a}), want) << "cut at " << a;
            if (c.in.size() > 24) continue;
            for (size_t b = a; b <= c.in.size(); b++)
                EXPECT_EQ(stx_by_run(c.in, c.cap, c.end, {a, b}), want) << "cuts at " << a << ", " << b;
        }
        std::vector<size_t> every;
        for (size_t a = 1; a < c.in.size(); a++) every.push_back(a);
        EXPECT_EQ(stx_by_run(c.in, c.cap, c.end, every), want);
    }
}

TEST(tcp_frame, websocket_key_header)
{
    static const struct {
        const char *name, *req, *key;
    } cases[] = {
        {"exact case", "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc==\r\n\r\n", "abc=="},
        {"any case, no blank", "GET / HTTP/1.1\r\nsec-websocket-key:abc==\r\n\r\n", "abc=="},
        {"blanks trimmed", "GET / HTTP/1.1\r\nSEC-WEBSOCKET-KEY:   abc==  \r\n\r\n", "abc=="},
        {"empty value", "GET / HTTP/1.1\r\nSec-WebSocket-Key: \r\n\r\n", nullptr},
        {"absent", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", nullptr},
        {"only in the request line", "GET /Sec-WebSocket-Key:abc HTTP/1.1\r\n\r\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *k;
        u32 kl;
        int ok = tcp_ws_key_get(c.req, (u32)strlen(c.req), &k, &kl);
        EXPECT_EQ(ok, c.key != nullptr);
        if (ok && c.key) {
            EXPECT_EQ(std::string(k, kl), c.key);
        }
    }
    char acc[32];
    ASSERT_EQ(tcp_ws_accept_get("dGhlIHNhbXBsZSBub25jZQ==", 24, acc), 1);      // RFC 6455's example
    EXPECT_STREQ(acc, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(framing, websocket_client_session)
{
    start();
    u16 port = listen(TCP_SERVER_WS_WIFI);
    peer_t p;
    ASSERT_TRUE(p.start_ws(ws_url(port)));
    ASSERT_TRUE(p.opened()) << p.c.out;
    EXPECT_EQ(p.next_recv(), std::string("V") + FW_VER);       // the first frame
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 1));
    u32 id = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED)[0].ses_id;
    p.c.write_in("text \x02<Request/>\x03\n");
    p.send(std::string(70000, 'b'));                            // eight-byte length form
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 2));
    auto got = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV);
    EXPECT_EQ(got[0].data, "\x02<Request/>\x03");
    EXPECT_EQ(got[1].data, std::string(70000, 'b'));
    send_109(id, 0, TCP_FAMILY_WEB, std::string(70000, 'r'));
    send_109(id, 0, TCP_FAMILY_WEB, "short");
    EXPECT_EQ(p.next_recv(), std::string(70000, 'r'));
    EXPECT_EQ(p.next_recv(), "short");
    p.c.write_in("close\n");
    EXPECT_TRUE(p.closed());
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED, 1));
    EXPECT_EQ(rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED)[0].ses_id, id);
}

TEST_F(framing, websocket_upgrade_refused_without_key)
{
    start();
    u16 port = listen(TCP_SERVER_ZEL_WS);
    static const struct {
        const char *name, *key_line;
        bool ok;
    } cases[] = {
        {"no key", "", false},
        {"empty key", "Sec-WebSocket-Key: \r\n", false},
        {"lower-case header name", "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        client_t cl;
        ASSERT_TRUE(cl.open(port));
        std::string ans = cl.ws_upgrade(c.key_line);
        if (!c.ok) {
            EXPECT_TRUE(cl.closed());
            EXPECT_EQ(cl.in.empty() ? ans : ans + cl.in, "HTTP/1.1 400 Bad Request\r\n\r\n");
            EXPECT_EQ(rec.get(MOD_COM, 0).size(), 0u);      // posted before the close, if at all
            continue;
        }
        EXPECT_NE(ans.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << ans;
        ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 1));
    }
}

// Hand-built frames on one session: what reaches MOD_COM and what ends the session.
TEST_F(framing, websocket_frames_by_hand)
{
    start();
    u16 port = listen(TCP_SERVER_WS_WIFI, "127.0.0.1");
    client_t cl;
    ASSERT_TRUE(cl.open(port));
    ASSERT_NE(cl.ws_upgrade().find("101"), std::string::npos);
    EXPECT_EQ(cl.ws_msg(), std::string("V") + FW_VER);
    cl.put(ws_frame(9, "ping?"));                                       // a pong, no event
    cl.put(ws_frame(1, std::string(200, 'q')));                         // 0xFE 0x00 0xC8
    cl.put(ws_frame(1, "part", true, false));                           // a fragment: dropped
    cl.put(ws_frame(0, "more\x81\x82", true, true));                    // its continuation too
    cl.put(ws_frame(2, ""));                                            // empty: dropped
    cl.put(ws_frame(2, "last"));
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 2));
    cl.put(ws_frame(8, ""));                                            // close
    EXPECT_TRUE(cl.closed());
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED, 1));
    auto got = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, std::string(200, 'q'));
    EXPECT_EQ(got[1].data, "last");
    EXPECT_EQ(cl.in, std::string("\x8a\x05" "ping?"));                  // the pong, with the ping's payload
    // A 64-bit length beyond the buffer ends the session with one line.
    client_t big;
    ASSERT_TRUE(big.open(port));
    ASSERT_NE(big.ws_upgrade().find("101"), std::string::npos);
    big.put(std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x00", 10));
    EXPECT_TRUE(big.closed());
    EXPECT_EQ(log.count("[TCP ] PROTOCOL WS FATAL ERROR: RX buffer too small!"), 1);
    // A ping longer than a control frame may be ends the session unanswered.
    client_t long_ping;
    ASSERT_TRUE(long_ping.open(port));
    ASSERT_NE(long_ping.ws_upgrade().find("101"), std::string::npos);
    EXPECT_EQ(long_ping.ws_msg(), std::string("V") + FW_VER);
    long_ping.put(ws_frame(9, std::string(126, 'p')));
    EXPECT_TRUE(long_ping.closed());
    EXPECT_TRUE(long_ping.in.empty());
}

// The app port: the handshake runs on the session's thread, so a client that breaks it off costs
// only its own connection.
TEST_F(framing, tls_abort_leaves_app_sessions_open)
{
    start();
    u16 port = listen(TCP_SERVER_APK_WIFI);
    peer_t a, b;
    ASSERT_TRUE(a.start_tls(port));
    ASSERT_TRUE(b.start_tls(port));
    ASSERT_TRUE(a.opened()) << a.c.out;
    ASSERT_TRUE(b.opened()) << b.c.out;
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 2));
    // One breaks off in the middle of its hello, one says nothing and goes, one sends junk.
    for (const std::string &junk : {std::string("\x16\x03\x01\x02\x00\x01", 6), std::string(), std::string("GET /")}) {
        client_t x;
        ASSERT_TRUE(x.open(port));
        if (!junk.empty()) x.put(junk);
        x.shut();
    }
    ASSERT_TRUE(test_wait_until([&] { return log.count("TLS handshake failed") == 3; }));
    a.send("xx\x02<Request id=\"a\"/>\x03");
    b.send("\x02<Request id=\"b\"/>\x03");
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 2));
    EXPECT_EQ(rec.cnt(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED), 0u);
    // Answers go out framed STX ... ETX; a new client is still taken, here openssl s_client.
    for (auto &r : rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV)) send_109(r.ses_id, 0, TCP_FAMILY_APK, r.data.substr(1, 3));
    EXPECT_EQ(a.recv_all(5), "\x02<Re\x03");
    EXPECT_EQ(b.recv_all(5), "\x02<Re\x03");
    tsock::child_t s;
    ASSERT_TRUE(s.start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet"}));
    s.write_in("\x02<Request id=\"s\"/>\x03");
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 3));
    auto got = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV);
    EXPECT_EQ(got[2].data, "\x02<Request id=\"s\"/>\x03");
    EXPECT_EQ(got[2].ses_type, (u32)TCP_SERVER_APK_WIFI);
    send_109(got[2].ses_id, 0, TCP_FAMILY_APK, "ok");
    EXPECT_TRUE(s.wait_for("\x02ok\x03", 10000));
}

namespace {
// What a session wrote, through fakes in place of its socket calls, and what its reads return.
struct fake_sock_t {
    std::vector<std::string> writes;
    std::string in;
    size_t in_pos = 0;
};
fake_sock_t fake;

int fake_send(socket_ses_t *, const void *data, u32 len)
{
    fake.writes.emplace_back(static_cast<const char *>(data), len);
    return SOCKET_RES_OK;
}

int fake_sendv(socket_ses_t *, const struct iovec *iov, u32 cnt)
{
    std::string w;
    for (u32 i = 0; i < cnt; i++) w.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
    fake.writes.push_back(w);
    return SOCKET_RES_OK;
}

int fake_recv(socket_ses_t *, void *buf, u32 len, u32 *received)
{
    *received = 0;
    if (fake.in_pos == fake.in.size()) return SOCKET_RES_CLOSED;
    size_t n = std::min<size_t>(len, fake.in.size() - fake.in_pos);
    memcpy(buf, fake.in.data() + fake.in_pos, n);
    fake.in_pos += n;
    *received = (u32)n;
    return SOCKET_RES_OK;
}

mod_tcp_ses_t *fake_ses(u32 type)
{
    mod_tcp_ses_t *s = tcp_session_alloc(type);
    s->send = fake_send;
    s->sendv = fake_sendv;
    s->recv = fake_recv;
    return s;
}
}

// Every framing hands a message to the socket in one write, so that it leaves in one segment
// (or TLS record) instead of waiting behind its first piece.
TEST_F(framing, each_message_leaves_in_one_write)
{
    start();
    const std::string mid(200, 'm'), big(70000, 'r');
    const struct {
        const char *name;
        u32 type;
        std::string msg, out;
    } cases[] = {
        {"WebSocket, short", TCP_SERVER_WS_WIFI, "hello", std::string("\x82\x05", 2) + "hello"},
        {"WebSocket, two length bytes", TCP_SERVER_WS_LOCAL, mid, std::string("\x82\x7e\x00\xc8", 4) + mid},
        {"WebSocket, eight length bytes", TCP_SERVER_ZEL_WS, big,
         std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10) + big},
        {"app framing", TCP_SERVER_APK_WIFI, "<Response/>", "\x02<Response/>\x03"},
        {"app framing, empty message", TCP_SERVER_APK_WIFI, "", "\x02\x03"},
        {"automation", TCP_SERVER_ZEL_AUTOM, "\x02" "A=1\x03", "\x02" "A=1\x03"},
        {"IoT", TCP_SERVER_ZEL_IOT, "\x02" "B=2\x04", "\x02" "B=2\x04"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake = {};
        mod_tcp_ses_t *s = fake_ses(c.type);
        s->handshake_done_flg = 1;
        EXPECT_EQ(s->handler(s, reinterpret_cast<const u8 *>(c.msg.data()), (u32)c.msg.size(), 1), SOCKET_RES_OK);
        EXPECT_EQ(fake.writes, std::vector<std::string>{c.out});
        tcp_session_release(s);
    }
    // The upgrade answer and the version frame behind it: one write as well.
    fake = {};
    fake.in = "GET / HTTP/1.1\r\nHost: panel\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    mod_tcp_ses_t *s = fake_ses(TCP_SERVER_WS_WIFI);
    EXPECT_EQ(s->handler(s, nullptr, 0, 0), SOCKET_RES_OK);
    const std::string ver = std::string("V") + FW_VER;
    EXPECT_EQ(fake.writes, std::vector<std::string>{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                    "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                                                    "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n\x82" +
                                                    std::string(1, (char)ver.size()) + ver});
    EXPECT_EQ(s->handshake_done_flg, 1u);
    tcp_session_release(s);
}
