// The cameras' HTTP snapshot client: the request texts (Basic, Digest with and without qop), the
// challenge parser and the answer reader as tables; whole transfers against the camera stand-in
// (cam_peer.py) on loopback.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "mail_camera/tvcc_http.h"
#include "runtime/test_env.h"
#include "runtime/test_socket_util.h"

namespace {
const char *PY = "/usr/bin/python3";

// A loopback port nobody listens on (bound, read and closed again).
u16 tsock_free_port_for_tvcc(void)
{
    // Stream sockets on both sides: the port read here is later handed to the HTTP client, which
    // must find it closed.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    u16 port = 0;
    // sin_port is still 0 from the zero-initialisation, so bind lets the kernel choose a free port
    // and getsockname writes the chosen one back into a. If either call fails, the function
    // returns 0.
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // The socket never listened and is gone after this, so a connect to the port is refused rather
    // than left hanging. Another process could take the port later, so callers use it at once.
    close(s);
    return port;
}

// Returns the request as a string, or a marker that cannot be mistaken for a request when the
// builder returns 0. The call changes the context: a Digest challenge in chal is taken into c, and
// each Digest build counts nc up. With a null chal the builder works from what c already holds.
std::string request(tvcc_acquire_ctx_t *c, const char *chal)
{
    char buf[TVCC_HTTP_BUF_SIZE];
    u32 len = 0;
    if (!tvcc_http_request_build(c, chal, buf, sizeof(buf), &len)) return "<refused>";
    return std::string(buf, len);
}
// Finds the first "name=" in the request and returns its value without quotes: opaque="op-42"
// gives op-42, and qop=auth followed by a comma gives auth. The search is a plain substring match,
// so a name that is the tail of an earlier field's name would hit that one.
std::string field(const std::string &req, const std::string &name)
{
    size_t p = req.find(name + "=");
    if (p == std::string::npos) return "<none>";
    p += name.size() + 1;
    if (req[p] == '"') return req.substr(p + 1, req.find('"', p + 1) - p - 1);
    // A plain value ends at the comma or at the header line's CR; with neither, substr runs to the
    // end of the text.
    return req.substr(p, req.find_first_of(",\r", p) - p);
}

TEST(tvcc_http, request_texts_by_auth_mode)
{
    tvcc_acquire_ctx_t c;
    // A fresh context has no authentication mode, which is why the first text below carries no
    // Authorization line although user and password are set.
    ASSERT_EQ(tvcc_acquire_ctx_init(&c, "10.0.0.7", 80, "/snap.jpg", "cam", "pw"), 1);
    EXPECT_EQ(request(&c, nullptr), "GET /snap.jpg HTTP/1.1\r\nHost: 10.0.0.7\r\nConnection: close\r\n\r\n");
    c.auth_mode = TVCC_AUTH_BASIC;
    // The Basic token is the base64 of "cam:pw".
    EXPECT_EQ(request(&c, nullptr), "GET /snap.jpg HTTP/1.1\r\nHost: 10.0.0.7\r\nAuthorization: Basic Y2FtOnB3\r\n"
                                    "Connection: close\r\n\r\n");
    static const struct { const char *name; u32 mode; u16 port; const char *url, *user; } refused[] = {
        {"auth mode above 2", 3, 80, "/a", "u"},
        {"port 0", 0, 0, "/a", "u"},
        {"no url", 0, 80, "", "u"},
        {"Basic without user", 1, 80, "/a", ""},
        {"Digest without user", 2, 80, "/a", ""},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        tvcc_acquire_ctx_t x;
        // The result of the init is not looked at: each row is judged by the builder alone, which
        // has to refuse whatever state the init left.
        tvcc_acquire_ctx_init(&x, "1.2.3.4", r.port, r.url, r.user, "p");
        // Set after the init, since the init fills the context and would overwrite the mode.
        x.auth_mode = r.mode;
        EXPECT_EQ(request(&x, nullptr), "<refused>");
    }
    // A text of 256 characters or more leaves its field empty.
    std::string longer(256, 'a');
    // Here the url has 256 characters and the user 255, one on each side of the limit. The init
    // still returns 1 with the url left empty, and it accepts a null password.
    ASSERT_EQ(tvcc_acquire_ctx_init(&c, "h", 1, longer.c_str(), longer.substr(1).c_str(), nullptr), 1);
    EXPECT_EQ(std::string(c.url), "");
    EXPECT_EQ(std::string(c.user), longer.substr(1));
    EXPECT_EQ(tvcc_acquire_ctx_init(nullptr, "h", 1, "/", "", ""), 0);
}

// The response against the published examples of RFC 2617 (qop auth) and RFC 2069 (none), and
// the pieces a challenge selects.
TEST(tvcc_http, digest_response_and_pieces)
{
    // The three flags say which optional pieces the Authorization line must carry. Rows one and
    // three expect the same response: naming MD5 or sending opaque does not enter the hash, and
    // from the offer "auth,auth-int" the client picks auth.
    static const struct {
        const char *name, *pwd, *chal, *response;
        bool qop, opaque, algorithm;
    } cases[] = {
        {"RFC 2617, qop auth, opaque", "Circle Of Life",
         "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "6629fae49393a05397450978507c4ef1", true, true, false},
        {"RFC 2069, no qop", "CircleOfLife",
         "realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "1949323746fe6a43ef61f9606e7febea", false, true, false},
        {"algorithm named, no opaque", "Circle Of Life",
         "realm=\"testrealm@host.com\", qop=auth, algorithm=MD5, nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
         "6629fae49393a05397450978507c4ef1", true, false, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        tvcc_acquire_ctx_t c;
        tvcc_acquire_ctx_init(&c, "h", 80, "/dir/index.html", "Mufasa", k.pwd);
        c.auth_mode = TVCC_AUTH_DIGEST;
        // The first build takes in the challenge, makes a client nonce of 16 hex digits and counts
        // nc from 0 to 1. Its response cannot be compared with a published one, because the client
        // nonce is not the published one.
        std::string first = request(&c, k.chal);
        ASSERT_NE(first, "<refused>");
        EXPECT_EQ(c.nc, 1u);
        EXPECT_EQ(strlen(c.cnonce), 16u);
        EXPECT_EQ(std::string(c.cnonce).find_first_not_of("0123456789abcdef"), std::string::npos);
        strcpy(c.cnonce, "0a4f113b");           // the examples' client nonce
        // The next build counts up before it writes, so 0 here gives the 00000001 that the
        // expected response was computed with.
        c.nc = 0;
        // No challenge is passed: realm, nonce and opaque have to come from the context, as they
        // do for later pictures from the same camera.
        std::string r = request(&c, nullptr);
        EXPECT_EQ(field(r, "response"), k.response);
        // Comparing the two positions demands that the long text starts exactly where the header
        // starts, which fixes the order of its first fields.
        EXPECT_EQ(r.find("Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\""),
                  r.find("Authorization: "));
        EXPECT_EQ(r.find(", algorithm=MD5, response=") != std::string::npos, k.algorithm);
        EXPECT_EQ(field(r, "opaque"), k.opaque ? "5ccc069c403ebaf9f0171e9517f40e41" : "<none>");
        // Without qop the response is hashed without count and client nonce, so neither of them is
        // sent, and the three fields appear or vanish together.
        EXPECT_EQ(field(r, "qop"), k.qop ? "auth" : "<none>");
        EXPECT_EQ(field(r, "nc"), k.qop ? "00000001" : "<none>");
        EXPECT_EQ(field(r, "cnonce"), k.qop ? "0a4f113b" : "<none>");
        // A third build on the same nonce: nc goes on from 1 to 2.
        EXPECT_EQ(field(request(&c, nullptr), "nc"), k.qop ? "00000002" : "<none>");
    }
}

TEST(tvcc_http, challenge_parser)
{
    const std::string v300(300, 'v');
    // The name is one character over the limit. The reading ends there, so the realm behind it is
    // never seen and the row fails for want of a realm, while the nonce read before it stays in
    // the context.
    static const std::string long_name = std::string(256, 'x') + "=1, realm=\"late\"";
    // The expected fields hold for failing rows too: the parser leaves in the context what it had
    // read. ok needs both a realm and a nonce; qop, opq and alg are the flags for those names
    // having been present.
    const struct {
        const char *name;
        std::string chal;
        int ok;
        const char *realm, *nonce, *opaque;
        u32 qop, opq, alg;
    } cases[] = {
        {"quoted values", "realm=\"r\", nonce=\"n\", opaque=\"o\", qop=\"auth\"", 1, "r", "n", "o", 1, 1, 0},
        {"plain values, names in any case", "REALM=r,Nonce=n,Algorithm=MD5-sess", 1, "r", "n", "", 0, 0, 1},
        {"escaped quote kept with its backslash", "realm=\"a\\\"b\", nonce=x", 1, "a\\\"b", "x", "", 0, 0, 0},
        {"comma inside quotes", "realm=\"a,b\", nonce=\"n\"", 1, "a,b", "n", "", 0, 0, 0},
        {"stops at the line end", "realm=\"r\", nonce=\"n\"\r\nopaque=\"o\"", 1, "r", "n", "", 0, 0, 0},
        {"no nonce", "realm=\"r\", qop=auth", 0, "r", "", "", 1, 0, 0},
        {"no realm", "nonce=\"n\"", 0, "", "n", "", 0, 0, 0},
        {"userhash fails", "realm=\"r\", nonce=\"n\", userhash=true", 0, "r", "n", "", 0, 0, 0},
        {"stale ignored", "realm=r, nonce=n, stale=true", 1, "r", "n", "", 0, 0, 0},
        {"a name over 255 characters ends the reading", "nonce=n, " + long_name, 0, "", "n", "", 0, 0, 0},
        {"a value cut at 255 characters", "realm=\"" + v300 + "\", nonce=n", 1, "", "n", "", 0, 0, 0},
        {"empty", "", 0, "", "", "", 0, 0, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        tvcc_acquire_ctx_t c;
        tvcc_acquire_ctx_init(&c, "h", 80, "/", "u", "p");
        EXPECT_EQ(tvcc_digest_chal_parse(&c, k.chal.c_str()), k.ok);
        // The row with the overlong value is recognised by the word "cut" in its name, because its
        // expected realm, 255 times v, is built here and not in the table. Keep that word in this
        // row and out of the others. Unlike an overlong name, an overlong value does not end the
        // reading: the nonce after it is still found.
        const bool cut = std::string(k.name).find("cut") != std::string::npos;
        EXPECT_EQ(std::string(c.realm), cut ? v300.substr(0, 255) : std::string(k.realm));
        EXPECT_EQ(std::string(c.nonce), k.nonce);
        EXPECT_EQ(std::string(c.opaque), k.opaque);
        EXPECT_EQ(c.qop_flg, k.qop);
        EXPECT_EQ(c.opaque_flg, k.opq);
        EXPECT_EQ(c.algorithm_flg, k.alg);
        // Both texts are the same after every row, even for an empty challenge; whether the
        // challenge named them shows only in the flags.
        EXPECT_EQ(std::string(c.qop), "auth");
        EXPECT_EQ(std::string(c.algorithm), "MD5");
    }
}

// The answer reader, fed whole and byte by byte: its result, the picture and the challenge.
TEST(tvcc_http, answer_reader)
{
    // The picture is just a JPEG start marker and end marker, four bytes. The 3000 byte filler
    // takes a header past its 2048 byte limit.
    const std::string pic4 = "\xFF\xD8\xFF\xD9", big(3000, 'x');
    // len is compared only for rows that end in TVCC_RX_DONE. chal is the text kept for the Digest
    // retry, without the word Digest, and stays empty for Basic.
    const struct {
        const char *name;
        std::string ans;
        u32 dst_max, res, len, empty;
        const char *chal;
    } cases[] = {
        {"200 with length, picture with the header", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + pic4, 16,
         TVCC_RX_DONE, 4, 0, ""},
        {"LF only lines, status case ignored", "http/1.0 200 OK\nContent-length:4\n\n" + pic4, 16, TVCC_RX_DONE, 4, 0, ""},
        {"no length: ends at FF D9", "HTTP/1.1 200 OK\r\n\r\n" + pic4 + "junk", 16, TVCC_RX_MORE, 8, 0, ""},
        {"no length, FF D9 last", "HTTP/1.1 200 OK\r\n\r\nab" + pic4, 16, TVCC_RX_DONE, 6, 0, ""},
        {"Content-Length 0: empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 16, TVCC_RX_FAIL, 0, 1, ""},
        {"picture of exactly dst_max", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + pic4, 4, TVCC_RX_DONE, 4, 0, ""},
        {"one byte over dst_max", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + pic4 + "x", 4, TVCC_RX_FAIL, 0, 0, ""},
        {"status 404", "HTTP/1.1 404 Not Found\r\n\r\n", 16, TVCC_RX_FAIL, 0, 0, ""},
        {"status line of 11 characters", "HTTP/1.1 20\r\n\r\n", 16, TVCC_RX_FAIL, 0, 0, ""},
        {"lines before the status skipped", "junk\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + pic4, 16,
         TVCC_RX_DONE, 4, 0, ""},
        {"401 Basic", "HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n", 16, TVCC_RX_RETRY_BASIC, 0, 0, ""},
        {"401 Digest, first challenge counts",
         "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nWWW-Authenticate: Basic\r\n\r\n", 16,
         TVCC_RX_RETRY_DIGEST, 0, 0, "realm=\"r\", nonce=\"n\""},
        {"401 without a challenge", "HTTP/1.1 401 X\r\nContent-Length: 0\r\n\r\n", 16, TVCC_RX_FAIL, 0, 0, ""},
        {"header over 2048 bytes", "HTTP/1.1 200 OK\r\nX-Pad: " + big + "\r\n\r\n", 16, TVCC_RX_FAIL, 0, 0, ""},
        {"200 with a page, not a picture", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>", 16, TVCC_RX_FAIL, 0,
         0, ""},
        {"plain bytes", "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 4\r\n\r\n" + pic4,
         16, TVCC_RX_DONE, 4, 0, ""},
        {"image type, case ignored", "HTTP/1.1 200 OK\r\ncontent-type:  Image/JPEG\r\nContent-Length: 4\r\n\r\n" + pic4, 16,
         TVCC_RX_DONE, 4, 0, ""},
    };
    // Each answer is fed in two ways, since TCP may split it anywhere: a line end, the header's
    // end or the FF D9 marker can fall between two reads. Both ways must give the same outcome,
    // except in the one row handled apart below.
    for (const auto &k : cases)
        for (u32 step : {0u, 1u}) {
            SCOPED_TRACE(std::string(k.name) + (step ? ", byte by byte" : ", whole"));
            std::vector<u8> dst(k.dst_max);
            tvcc_http_rx_t rx;
            // The last argument allows a retry with credentials. With 1 a 401 gives one of the
            // RETRY results; with 0 it fails, as shown after the loop.
            tvcc_http_rx_ini(&rx, dst.data(), k.dst_max, 1);
            const u8 *p = reinterpret_cast<const u8 *>(k.ans.data());
            u32 res = TVCC_RX_MORE;
            if (!step) res = tvcc_http_rx_feed(&rx, p, static_cast<u32>(k.ans.size()));
            else
                for (size_t i = 0; i < k.ans.size() && res == TVCC_RX_MORE; i++) res = tvcc_http_rx_feed(&rx, p + i, 1);
            // The one row whose result depends on how the bytes arrive, picked out by its name
            // because the table has room for one result only. Its res and len in the table are
            // therefore not used.
            if (std::string(k.name).find("ends at FF D9") != std::string::npos) {
                // whole: the junk behind the marker keeps it open; byte by byte it ends at the marker
                EXPECT_EQ(res, step ? TVCC_RX_DONE : TVCC_RX_MORE);
                EXPECT_EQ(rx.body_len, step ? 4u : 8u);
                continue;
            }
            EXPECT_EQ(res, k.res);
            if (k.res == TVCC_RX_DONE) {
                EXPECT_EQ(rx.body_len, k.len);
                // The end of the body is compared, not its start, because one row has two bytes in
                // front of the markers. The rows that end in DONE have bodies of at least four
                // bytes, which the subtraction needs.
                EXPECT_EQ(std::string(reinterpret_cast<char *>(dst.data()), rx.body_len).substr(rx.body_len - 4), pic4);
            }
            // Set only for a 200 that announces a body of 0 bytes. The 401 with Content-Length 0
            // leaves it clear, so an empty answer can be told from a refusal.
            EXPECT_EQ(rx.empty_flg, k.empty);
            EXPECT_EQ(std::string(rx.chal), k.chal);
        }
    // The retry is allowed once: a 401 on the second answer fails.
    tvcc_http_rx_t rx;
    u8 d[8];
    tvcc_http_rx_ini(&rx, d, sizeof(d), 0);
    const std::string again = "HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
    EXPECT_EQ(tvcc_http_rx_feed(&rx, reinterpret_cast<const u8 *>(again.data()), static_cast<u32>(again.size())),
              TVCC_RX_FAIL);
    // A connection closed in the body fails; closed after a complete picture without length: done.
    tvcc_http_rx_ini(&rx, d, sizeof(d), 1);
    const std::string part = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc";
    EXPECT_EQ(tvcc_http_rx_feed(&rx, reinterpret_cast<const u8 *>(part.data()), static_cast<u32>(part.size())), TVCC_RX_MORE);
    // A feed of no bytes tells the reader that the connection was closed. Three of the six
    // announced bytes had come, so the picture is incomplete.
    EXPECT_EQ(tvcc_http_rx_feed(&rx, nullptr, 0), TVCC_RX_FAIL);
}

// ---- whole transfers against the stand-in ----
std::atomic<u32> fake_tic{0};
// A tic is a tenth of a second, so the 160 tics of the limit are used up after about eight looks.
// The counter is not reset between uses; only differences matter.
u32 fast_tic(void) { return fake_tic += 20; }          // 2 s per look: the 16 s limit comes soon
u32 tenfold_tic(void)                                   // the clock ten times faster: 30 s in 3 s
{
    // Dividing milliseconds by 100 would give true tics; dividing by 10 makes one real second
    // count as 100 tics, which is 10 s.
    return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch()).count() / 10);
}

class tvcc_http_peer : public ::testing::Test {
protected:
    static inline tsock::child_t *peer = nullptr;
    static inline u16 port = 0;
    static inline std::string log_path;
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/panel-test-cam-XXXXXX";
        log_path = std::string(mkdtemp(tmpl)) + "/req.log";
        peer = new tsock::child_t;
        const std::string script = std::string(PANEL_SOURCE_DIR) + "/tests/mail_camera/cam_peer.py";
        // The -u switch keeps Python from buffering its output, so the port line arrives at once.
        // The second wait, for the line end, makes sure the number is complete before it is
        // parsed.
        if (!peer->start({PY, "-u", script, "--log", log_path}) || !peer->wait_for("PORT ", 15000) ||
            !peer->wait_for("\n", 2000))
            return;
        // The 5 steps over "PORT "; atoi then stops at the line end.
        port = static_cast<u16>(atoi(peer->out.c_str() + peer->out.find("PORT ") + 5));
    }
    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override
    {
        if (!port) GTEST_SKIP() << "peer missing: cam_peer.py did not start";
        // Null selects the client's own clock.
        tvcc_http_tic_fn_set(nullptr);
    }
    // Runs also when an ASSERT ended the test early, so a substituted clock does not reach the
    // next test.
    void TearDown() override { tvcc_http_tic_fn_set(nullptr); }
    // The requests the stand-in has seen so far (header blocks).
    static std::vector<std::string> requests(void)
    {
        std::ifstream f(log_path);
        std::stringstream ss;
        ss << f.rdbuf();
        std::vector<std::string> v;
        std::string all = ss.str();
        // Blocks end with a separator of six characters, hence e + 6. Text behind the last
        // separator, a block still being written, is not counted, and a log that does not exist
        // yet gives no requests.
        for (size_t p = 0, e; (e = all.find("\n----\n", p)) != std::string::npos; p = e + 6) v.push_back(all.substr(p, e - p));
        return v;
    }
    struct got_t {
        int res;
        u32 len, empty;
        std::vector<std::string> reqs;      // this transfer's requests
    };
    // Runs one transfer and returns its result with the requests it caused, cut out of the log by
    // the count taken before. The context belongs to the caller and keeps what it learned, so a
    // second fetch with it shows whether credentials go out at once.
    static got_t fetch(tvcc_acquire_ctx_t *c, u32 dst_max)
    {
        const size_t before = requests().size();
        std::vector<u8> dst(dst_max);
        got_t g{};
        // A length no picture here can have, so that one the client never wrote is not mistaken
        // for a real one.
        g.len = 0xFFFFFFFFu;
        g.res = tvcc_acquire_ima_get(c, dst.data(), dst_max, &g.len, &g.empty);
        std::vector<std::string> all = requests();
        g.reqs.assign(all.begin() + static_cast<long>(before), all.end());
        // A picture that was accepted must begin with the JPEG's first byte and end with its last,
        // at exactly the reported length.
        if (g.res) {
            EXPECT_EQ(dst[0], 0xFF);
            EXPECT_EQ(dst[g.len - 1], 0xD9);
        }
        return g;
    }
    static tvcc_acquire_ctx_t ctx(const std::string &url, const char *pwd = "s3cret")
    {
        tvcc_acquire_ctx_t c;
        tvcc_acquire_ctx_init(&c, "127.0.0.1", port, url.c_str(), "cam", pwd);
        return c;
    }
};

TEST_F(tvcc_http_peer, answers_without_credentials)
{
    // reqs counts the requests a row may cause. Only the row with two 401 answers reaches 2; the
    // userhash challenge is refused by the parser, so no second request goes out.
    static const struct { const char *name, *url; u32 dst_max; int res; u32 len, empty, reqs; } cases[] = {
        {"200 at once", "/ok/5000", 8192, 1, 5000, 0, 1},
        {"no Content-Length: FF D9 ends it, the connection still open", "/nolen/3000", 8192, 1, 3000, 0, 1},
        {"Content-Length 0", "/empty", 8192, 0, 0, 1, 1},
        {"picture of exactly dst_max", "/ok/4096", 4096, 1, 4096, 0, 1},
        {"one byte more", "/ok/4097", 4096, 0, 0, 0, 1},
        {"small picture in the header's read", "/ok/10", 64, 1, 10, 0, 1},
        {"header over 2048 bytes", "/bighdr", 8192, 0, 0, 0, 1},
        {"status line of 11 characters", "/short", 8192, 0, 0, 0, 1},
        {"closed in the body", "/cut/4000", 8192, 0, 0, 0, 1},
        {"404", "/nothing", 8192, 0, 0, 0, 1},
        {"a second 401 after the retry", "/twice401", 8192, 0, 0, 0, 2},
        {"userhash challenge", "/userhash", 8192, 0, 0, 0, 1},
        {"an HTML page with 200", "/html/3000", 8192, 0, 0, 0, 1},
        {"an image type whose bytes are not a JPEG", "/notjpeg/3000", 8192, 0, 0, 0, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        tvcc_acquire_ctx_t c = ctx(k.url);
        got_t g = fetch(&c, k.dst_max);
        EXPECT_EQ(g.res, k.res);
        if (k.res) {
            EXPECT_EQ(g.len, k.len);
        }
        EXPECT_EQ(g.empty, k.empty);
        EXPECT_EQ(g.reqs.size(), k.reqs);
        // Each row has a fresh context, so its first request must not carry credentials.
        if (!g.reqs.empty()) {
            EXPECT_EQ(g.reqs[0].find("Authorization"), std::string::npos);
        }
        // This matters in the row with the second 401: the mode chosen for the retry is gone again
        // after the failure.
        EXPECT_EQ(c.auth_mode, 0u);
    }
}

TEST_F(tvcc_http_peer, basic_then_at_once)
{
    // The same context is used for both pictures: the first costs a 401 and a retry, the second
    // sends Basic straight away because the mode was kept.
    tvcc_acquire_ctx_t c = ctx("/basic/2000");
    got_t g = fetch(&c, 8192);
    ASSERT_EQ(g.res, 1);
    ASSERT_EQ(g.reqs.size(), 2u);
    EXPECT_NE(g.reqs[1].find("Authorization: Basic Y2FtOnMzY3JldA=="), std::string::npos);     // cam:s3cret
    g = fetch(&c, 8192);
    EXPECT_EQ(g.res, 1);
    ASSERT_EQ(g.reqs.size(), 1u);
    EXPECT_NE(g.reqs[0].find("Authorization: Basic "), std::string::npos);
    // A wrong password: the retry's 401 fails, and the next picture starts without credentials.
    tvcc_acquire_ctx_t w = ctx("/basic/2000", "wrong");
    g = fetch(&w, 8192);
    EXPECT_EQ(g.res, 0);
    EXPECT_EQ(g.reqs.size(), 2u);
    g = fetch(&w, 8192);
    // An ASSERT, because the next line reads the first element.
    ASSERT_FALSE(g.reqs.empty());
    EXPECT_EQ(g.reqs[0].find("Authorization"), std::string::npos);
}

TEST_F(tvcc_http_peer, digest_counts_up)
{
    for (const char *url : {"/digest/3000", "/digest-noqop/3000"}) {
        SCOPED_TRACE(url);
        // Derived from the url; it decides whether nc and algorithm are expected in the requests.
        const bool qop = strstr(url, "noqop") == nullptr;
        tvcc_acquire_ctx_t c = ctx(url);
        got_t g = fetch(&c, 8192);
        ASSERT_EQ(g.res, 1);
        ASSERT_EQ(g.reqs.size(), 2u);
        EXPECT_EQ(field(g.reqs[1], "nc"), qop ? "00000001" : "<none>");
        EXPECT_EQ(field(g.reqs[1], "opaque"), "op-42");
        EXPECT_EQ(field(g.reqs[1], "algorithm"), qop ? "MD5" : "<none>");
        const std::string cnonce = field(g.reqs[1], "cnonce");
        for (u32 n = 2; n <= 3; n++) {
            g = fetch(&c, 8192);
            ASSERT_EQ(g.res, 1);
            ASSERT_EQ(g.reqs.size(), 1u);           // credentials at once
            char want[16];
            // nc is eight hex digits, so the second and third pictures send 00000002 and 00000003.
            snprintf(want, sizeof(want), "%08x", n);
            EXPECT_EQ(field(g.reqs[0], "nc"), qop ? want : "<none>");
            EXPECT_EQ(field(g.reqs[0], "cnonce"), cnonce);
        }
    }
}

TEST_F(tvcc_http_peer, silent_camera_times_out)
{
    tvcc_http_tic_fn_set(fast_tic);
    tvcc_acquire_ctx_t c = ctx("/silent");
    got_t g = fetch(&c, 8192);
    EXPECT_EQ(g.res, 0);
    // A timeout is not retried: the one request stays the only one.
    EXPECT_EQ(g.reqs.size(), 1u);
    // Nobody listening: refused at once.
    tvcc_acquire_ctx_t n;
    tvcc_acquire_ctx_init(&n, "127.0.0.1", tsock_free_port_for_tvcc(), "/ok/1", "", "");
    u8 d[16];
    // Both result pointers may be null. The two calls below show that a missing buffer or context
    // gives 0 as well.
    EXPECT_EQ(tvcc_acquire_ima_get(&n, d, sizeof(d), nullptr, nullptr), 0);
    EXPECT_EQ(tvcc_acquire_ima_get(&n, nullptr, 16, nullptr, nullptr), 0);
    EXPECT_EQ(tvcc_acquire_ima_get(nullptr, d, 16, nullptr, nullptr), 0);
}
// A silent camera is given up after 16 s without a byte, on a clock that stands still between
// the test's steps.
std::atomic<u32> held_tic{0}, held_looks{0};
// Called from the transfer's thread while the test's thread sets the time, hence the atomics.
// Counting the looks lets the test know that the reader has seen a new time, without sleeping.
u32 held_tic_get(void)
{
    held_looks++;
    return held_tic.load();
}
TEST_F(tvcc_http_peer, silent_camera_given_up_after_16_s_without_a_byte)
{
    // Set before the thread starts, so that the reader's wait begins at 1000 exactly.
    held_tic = 1000;
    tvcc_http_tic_fn_set(held_tic_get);
    const size_t before = requests().size();
    std::atomic<int> res{-1};
    // The transfer runs beside the test, and res stays -1 until it returns. Up to the join only
    // EXPECT is used: an ASSERT would leave the function with the thread still joinable, which
    // ends the program.
    std::thread t([&] {
        tvcc_acquire_ctx_t c = ctx("/silent");
        u8 d[64];
        res = tvcc_acquire_ima_get(&c, d, sizeof(d), nullptr, nullptr);
    });
    // Waits until the clock has been read n more times from now on. Each of these looks sees the
    // time set before the call.
    auto looks = [](u32 n) {
        const u32 from = held_looks.load();
        return test_wait_until([&] { return held_looks.load() >= from + n; });
    };
    EXPECT_TRUE(test_wait_until([&] { return requests().size() > before; }));
    EXPECT_TRUE(looks(2));                              // the reader waits for the answer
    held_tic = 1000 + 159;
    // By the third look the reader has finished judging 159 tics at least once, so a result still
    // at -1 means that it chose to go on waiting.
    EXPECT_TRUE(looks(3));
    EXPECT_EQ(res.load(), -1);                          // 15.9 s: still waiting
    // One tic more makes 160, the full 16 s.
    held_tic = 1000 + 160;
    EXPECT_TRUE(test_wait_until([&] { return res.load() != -1; }));
    // Without this jump a reader still waiting would never see time pass, and the join would hang.
    if (res.load() == -1) held_tic = 1000 + 100000;     // let a reader that missed its limit end
    t.join();
    EXPECT_EQ(res.load(), 0);
}
// A camera that trickles (200 bytes a second, never idle for 16 s): the whole transfer has its
// deadline, and the picture is not taken.
TEST_F(tvcc_http_peer, trickling_camera_ends_at_the_transfer_deadline)
{
    tvcc_http_tic_fn_set(tenfold_tic);
    tvcc_acquire_ctx_t c = ctx("/slow/2000");           // 10 s at its pace: 100 s on the fast clock
    // The 30 s deadline passes after about 3 real seconds, when some 600 of the 2000 bytes have
    // come.
    got_t g = fetch(&c, 8192);
    EXPECT_EQ(g.res, 0);
    EXPECT_EQ(g.reqs.size(), 1u);
    // Back to the real clock with a fresh context, to show that the slow pace alone is no reason
    // to fail.
    tvcc_http_tic_fn_set(nullptr);
    c = ctx("/slow/100");                               // half a second: within it
    g = fetch(&c, 8192);
    EXPECT_EQ(g.res, 1);
    EXPECT_EQ(g.len, 100u);
}
}   // namespace
