// The WebSocket and TLS framings against real clients (python3-websockets, Python ssl, openssl
// s_client) and hand-built frames; the frame parsers' edge cases directly.
#include "net_env.h"

using namespace tnet;

namespace {
class framing : public net_env {};

std::string ws_url(u16 port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
}

// Each row's bytes go through one frame parser singly, as if every byte came in its own read, so
// no row depends on a header arriving whole.
TEST(tcp_frame, websocket_parser_edge_cases)
{
    // Lengths above 125 need extended length bytes: 200 travels as 0x00 0xC8. The oversized 64-bit
    // row holds 2^32 + 5, whose low half alone would fit, so a parser that kept just 32 bits would
    // take it for 5 bytes. That row also stops before any masking key, so the refusal has to come
    // from the length alone. Strings with zero bytes are built with an explicit size, since they
    // would otherwise end at the first zero.
    static const struct {
        const char *name;
        std::string in;
        u32 cap;
        tcp_frame_res_t last;
        // Not always the opcode that was sent: an unfinished text frame, sent with opcode 1, is
        // expected back as 0, the continuation code. In rows that are refused, this and the
        // payload are fillers that nothing checks.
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
        // Stops at the first result other than TCP_FRAME_MORE. Input that runs out too early
        // leaves TCP_FRAME_MORE in r, which matches no row and fails the check below.
        for (size_t i = 0; i < c.in.size() && r == TCP_FRAME_MORE; i++) r = tcp_frame_ws_put(&f, (u8)c.in[i]);
        EXPECT_EQ(r, c.last);
        if (r == TCP_FRAME_DONE) {
            EXPECT_EQ(f.opcode, c.opcode);
            u32 len;
            // The buffer belongs to the caller from here on and is released with my_free, apart
            // from the tcp_frame_free that ends the frame itself.
            u8 *b = tcp_frame_take(&f, &len);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(b), len), c.payload);
            my_free(b);
        }
        tcp_frame_free(&f);
    }
}

TEST(tcp_frame, websocket_key_header)
{
    // A null key means the request must be refused. An empty value counts the same as a missing
    // header, and the name has to start a header line, so finding it inside the request path is
    // not enough.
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
        // The key comes back as a pointer and a length, so it is compared by that length and not
        // as terminated text.
        int ok = tcp_ws_key_get(c.req, (u32)strlen(c.req), &k, &kl);
        EXPECT_EQ(ok, c.key != nullptr);
        if (ok && c.key) {
            EXPECT_EQ(std::string(k, kl), c.key);
        }
    }
    // A SHA-1 digest of 20 bytes gives 28 base64 characters; with the terminator that is 29, which
    // fits.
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
    // The id from the connect event addresses the answers below, and the disconnect event must
    // carry the same one.
    u32 id = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED)[0].ses_id;
    // STX and ETX stay part of the data here: over WebSocket the frame marks the message, so the
    // event must show both bytes.
    p.c.write_in("text \x02<Request/>\x03\n");
    p.send(std::string(70000, 'b'));                            // eight-byte length form
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 2));
    auto got = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV);
    EXPECT_EQ(got[0].data, "\x02<Request/>\x03");
    EXPECT_EQ(got[1].data, std::string(70000, 'b'));
    // The two answers go out back to back, the first also beyond the 65535 that two length bytes
    // can hold. A wrong length would spoil the short one behind it.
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
        // Events of earlier rows must go, as the refused rows expect none at all and the accepted
        // row waits for a count of one.
        rec.clear();
        client_t cl;
        ASSERT_TRUE(cl.open(port));
        std::string ans = cl.ws_upgrade(c.key_line);
        if (!c.ok) {
            EXPECT_TRUE(cl.closed());
            // Bytes that arrived after ws_upgrade returned are in cl.in, so both parts are joined;
            // the refusal must be exactly this text with nothing after it.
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
    // The greeting has to be read first, otherwise it would still be in cl.in at the end and look
    // like an answer to the ping.
    EXPECT_EQ(cl.ws_msg(), std::string("V") + FW_VER);
    cl.put(ws_frame(9, "ping?"));                                       // no pong, no event
    cl.put(ws_frame(1, std::string(200, 'q')));                         // 0xFE 0x00 0xC8
    cl.put(ws_frame(1, "part", true, false));                           // a fragment: dropped
    // The payload ends in bytes that look like frame headers. If dropping the frame lost the
    // position in the stream, they would be parsed as new frames and "last" would not arrive
    // intact.
    cl.put(ws_frame(0, "more\x81\x82", true, true));                    // its continuation too
    cl.put(ws_frame(2, ""));                                            // empty: dropped
    cl.put(ws_frame(2, "last"));
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 2));
    cl.put(ws_frame(8, ""));                                            // close
    EXPECT_TRUE(cl.closed());
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED, 1));
    // Read only after the disconnect, when no more data can follow, so a size of two also proves
    // that the dropped frames posted nothing.
    auto got = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, std::string(200, 'q'));
    EXPECT_EQ(got[1].data, "last");
    EXPECT_TRUE(cl.in.empty());                                         // nothing answered the ping
    // A 64-bit length beyond the buffer ends the session with one line.
    client_t big;
    ASSERT_TRUE(big.open(port));
    ASSERT_NE(big.ws_upgrade().find("101"), std::string::npos);
    // The length is exactly 2^32, so its low 32 bits are zero and a shortened value would pass for
    // an empty frame.
    big.put(std::string("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x00", 10));
    EXPECT_TRUE(big.closed());
    EXPECT_EQ(log.count("[TCP ] PROTOCOL WS FATAL ERROR: RX buffer too small!"), 1);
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
        // The first junk is a TLS handshake record header announcing 0x0200 = 512 bytes, followed
        // by just one of them. The empty string sends nothing, so that client only connects and
        // leaves.
        if (!junk.empty()) x.put(junk);
        x.shut();
    }
    // All three handshakes must have ended before a and b are tried, or the test could pass before
    // the failures had any effect.
    ASSERT_TRUE(test_wait_until([&] { return log.count("TLS handshake failed") == 3; }));
    // The "xx" ahead of STX must be discarded: the answer below is cut from position 1 of the
    // received data, which gives "<Re" only if the data starts at STX.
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
    // Index 2 because a and b supplied the first two events and the recorder has not been cleared
    // since.
    EXPECT_EQ(got[2].data, "\x02<Request id=\"s\"/>\x03");
    EXPECT_EQ(got[2].ses_type, (u32)TCP_SERVER_APK_WIFI);
    send_109(got[2].ses_id, 0, TCP_FAMILY_APK, "ok");
    EXPECT_TRUE(s.wait_for("\x02ok\x03", 10000));
}
