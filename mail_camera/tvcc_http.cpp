// tvcc_http.cpp: the cameras' HTTP snapshot client (GET, Basic and Digest after a 401).
#include "mail_camera/tvcc_http.h"
#include <poll.h>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "runtime/crypto.h"
#include "runtime/socket.h"
#include "runtime/timer.h"
#include "runtime/util.h"

namespace {
// The states move one way. RX_WAIT_STATUS goes to RX_OK_HDR on a 200 and to RX_CHAL_HDR on a 401.
// From RX_OK_HDR the blank line leads to RX_BODY and a zero length to RX_EMPTY; from RX_CHAL_HDR
// the offered scheme leads to RX_BASIC or RX_DIGEST. Only tvcc_http_rx_ini goes back to the start.
enum : u32 {
    RX_WAIT_STATUS = 0, RX_OK_HDR = 1, RX_CHAL_HDR = 2, RX_EMPTY = 3, RX_BASIC = 4, RX_DIGEST = 5, RX_BODY = 6,
    RX_END = 7
};
constexpr u32 STATUS_MIN_LEN = 12;      // "HTTP/1.x nnn": the code at offset 9 must be there

u32 (*tic_fn)(void) = nullptr;
u32 tic_now(void) { return tic_fn ? tic_fn() : svc_tic_get(); }

// Leaves dst untouched for a null or too long src, so the caller must have cleared dst first, as
// tvcc_acquire_ctx_init does.
void txt_set(char *dst, const char *src)
{
    if (src && strlen(src) < TVCC_HTTP_TXT_SIZE) strcpy(dst, src);
}
// Each snprintf writes two digits and a terminator that the next round overwrites; the last
// terminator lands in out[32], hence the 33 characters.
void md5_hex(const char *text, char out[33])
{
    u8 d[16] = {};
    util_md5(text, static_cast<u32>(strlen(text)), d);
    for (u32 i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
}
// The line is not null-terminated: it lies in the middle of the header buffer. The length test
// comes first so that the comparison stays within the line.
bool prefix_tst(const char *line, u32 len, const char *pre)
{
    const size_t n = strlen(pre);
    return len >= n && strncasecmp(line, pre, n) == 0;
}

// One complete header line (no CR or LF); the next state's result.
u32 rx_line(tvcc_http_rx_t *rx, const char *line, u32 len)
{
    switch (rx->st) {
    case RX_WAIT_STATUS:
        // Lines ahead of the status line are skipped, not refused.
        if (!prefix_tst(line, len, "HTTP/1.")) return TVCC_RX_MORE;
        if (len < STATUS_MIN_LEN) return TVCC_RX_FAIL;
        if (memcmp(line + 9, "200", 3) == 0) rx->st = RX_OK_HDR;
        else if (memcmp(line + 9, "401", 3) == 0) rx->st = RX_CHAL_HDR;
        else return TVCC_RX_FAIL;
        return TVCC_RX_MORE;
    // Header lines of a 200 in any order; lines not recognised here are passed over, and a missing
    // Content-Type is accepted.
    case RX_OK_HDR:
        if (len == 0) {
            rx->st = RX_BODY;
            return TVCC_RX_MORE;
        }
        if (len >= 15 && prefix_tst(line, len, "Content-Length:")) {
            const char *p = line + 15;
            if (*p == ' ') p++;
            u32 v = 0;
            for (; p < line + len && *p >= '0' && *p <= '9'; p++) v = v * 10 + static_cast<u32>(*p - '0');
            if (v == 0) {
                // No body is awaited: the lines left fall to the default case, where the blank
                // line ends the transfer as failed. empty_flg outlives that, so the caller can
                // tell an empty answer from other failures.
                rx->st = RX_EMPTY;
                rx->empty_flg = 1;
            } else {
                rx->clen_flg = 1;
                rx->clen = v;
            }
        } else if (prefix_tst(line, len, "Content-Type:")) {
            // a page (an error or a log-in page served with 200) is not a picture; an image or
            // plain bytes may be
            const char *p = line + 13;
            while (p < line + len && (*p == ' ' || *p == '\t')) p++;
            // What is left of the line behind the blanks, so that the type comparison cannot run
            // into the next header line.
            const u32 n = static_cast<u32>(line + len - p);
            if (!prefix_tst(p, n, "image/") && !prefix_tst(p, n, "application/octet-stream")) return TVCC_RX_FAIL;
        }
        return TVCC_RX_MORE;
    case RX_CHAL_HDR:
        // The first scheme recognised decides, because the state then leaves RX_CHAL_HDR and later
        // challenge lines are only skipped. A 401 whose header ends without either scheme fails.
        if (len > 22 && prefix_tst(line, len, "WWW-Authenticate: Basic")) rx->st = RX_BASIC;
        else if (prefix_tst(line, len, "WWW-Authenticate: Digest")) {
            rx->st = RX_DIGEST;
            const u32 from = static_cast<u32>(strlen("WWW-Authenticate: Digest")) + 1;
            // A line that ends right after "Digest" gives n = 0 and an empty chal. Otherwise n is
            // less than the header buffer, which has the size of chal, so the terminator fits as
            // well.
            const u32 n = len > from ? len - from : 0;
            memcpy(rx->chal, line + (len > from ? from : len), n);
            rx->chal[n] = 0;
        } else if (len == 0) return TVCC_RX_FAIL;
        return TVCC_RX_MORE;
    case RX_BASIC:
    case RX_DIGEST:
        // The retry is reported only at the blank line, when the whole 401 header has been read.
        // With retry_ok 0 a second 401 ends the transfer, which keeps refused credentials from
        // looping.
        if (len != 0) return TVCC_RX_MORE;
        if (!rx->retry_ok) return TVCC_RX_FAIL;
        return rx->st == RX_BASIC ? TVCC_RX_RETRY_BASIC : TVCC_RX_RETRY_DIGEST;
    default: return len == 0 ? TVCC_RX_FAIL : TVCC_RX_MORE;
    }
}

u32 body_done_tst(const tvcc_http_rx_t *rx)
{
    // With a known length only the count matters. Without one, the picture is complete when the
    // bytes so far end in the JPEG end marker FF D9; the test for more than 3 bytes also keeps the
    // indexes below valid.
    if (rx->clen_flg) return rx->body_len >= rx->clen;
    return rx->body_len > 3 && rx->dst[rx->body_len - 2] == 0xFF && rx->dst[rx->body_len - 1] == 0xD9;
}

// Body bytes already in hand (behind the header, or a read that did not go straight to dst).
u32 rx_body(tvcc_http_rx_t *rx, const u8 *data, u32 len)
{
    // Happens when the header's blank line was the last thing received; the picture then starts
    // with the next read.
    if (len == 0) return body_done_tst(rx) ? TVCC_RX_DONE : TVCC_RX_MORE;
    // Compares with the room left instead of adding to body_len, so a large len cannot wrap. It
    // relies on body_len never exceeding dst_max.
    if (len > rx->dst_max - rx->body_len) return TVCC_RX_FAIL;
    memcpy(rx->dst + rx->body_len, data, len);
    rx->body_len += len;
    return body_done_tst(rx) ? TVCC_RX_DONE : TVCC_RX_MORE;
}

// A quoted or plain value from p (end e) into out (cut at 255 characters); returns the position
// behind it.
const char *chal_value(const char *p, const char *e, char out[TVCC_HTTP_TXT_SIZE])
{
    u32 n = 0;
    const bool quoted = p < e && *p == '"';
    if (quoted) p++;
    for (; p < e && *p != '\r' && *p != '\n'; p++) {
        if (quoted && *p == '"') {
            p++;
            break;
        }
        if (!quoted && *p == ',') break;
        // An escaped character is kept together with its backslash, and an escaped quote does not
        // end the value: "a\"b" gives the four characters a\"b. The text can so go back between
        // quotes in the request just as it came.
        if (quoted && *p == '\\' && p + 1 < e && p[1] != '\r' && p[1] != '\n') {
            if (n < TVCC_HTTP_TXT_SIZE - 1) out[n++] = *p;
            p++;
        }
        if (n < TVCC_HTTP_TXT_SIZE - 1) out[n++] = *p;
    }
    out[n] = 0;
    return p;
}
}   // namespace

void tvcc_http_tic_fn_set(u32 (*fn)(void)) { tic_fn = fn; }

int tvcc_acquire_ctx_init(tvcc_acquire_ctx_t *ctx, const char *host, u16 port, const char *url, const char *user,
                          const char *pswd)
{
    if (!ctx) return 0;
    memset(ctx, 0, sizeof(*ctx));
    ctx->auth_mode = TVCC_AUTH_NONE;
    ctx->port = port;
    txt_set(ctx->host, host);
    txt_set(ctx->url, url);
    txt_set(ctx->user, user);
    txt_set(ctx->pswd, pswd);
    return 1;
}

// Every field of an earlier challenge is reset first, so a parameter missing from this one cannot
// survive from the last. Parameters are then read as name=value pairs, names in any case, unknown
// ones skipped.
int tvcc_digest_chal_parse(tvcc_acquire_ctx_t *ctx, const char *chal)
{
    ctx->nc = 0;
    for (u32 i = 0; i < 8; i++) snprintf(ctx->cnonce + 2 * i, 3, "%02x", static_cast<unsigned>(rand() & 0xFF));
    strcpy(ctx->qop, "auth");
    strcpy(ctx->algorithm, "MD5");
    ctx->realm[0] = ctx->nonce[0] = ctx->opaque[0] = 0;
    ctx->qop_flg = ctx->opaque_flg = ctx->algorithm_flg = 0;
    u32 userhash = 0;
    const char *p = chal ? chal : "", *e = p + strlen(p);
    const char *eol = strpbrk(p, "\r\n");
    // Parsing stops at the line's end, so text behind it cannot add parameters.
    if (eol) e = eol;
    while (p < e) {
        while (p < e && (*p == ',' || *p == ' ' || *p == '\t')) p++;
        if (p >= e) break;
        const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(e - p)));
        // Text without a further '=' ends the parsing; what was read until then still counts. The
        // limit of 255 leaves room in name for the terminator.
        if (!eq || eq - p > 255) break;
        char name[TVCC_HTTP_TXT_SIZE];
        memcpy(name, p, static_cast<size_t>(eq - p));
        name[eq - p] = 0;
        char val[TVCC_HTTP_TXT_SIZE];
        // chal_value stops behind a closing quote or on the comma, and the skip at the top of the
        // loop steps over the separators. A comma inside quotes stays part of the value.
        p = chal_value(eq + 1, e, val);
        if (!strcasecmp(name, "nonce")) strcpy(ctx->nonce, val);
        else if (!strcasecmp(name, "realm")) strcpy(ctx->realm, val);
        else if (!strcasecmp(name, "opaque")) {
            strcpy(ctx->opaque, val);
            ctx->opaque_flg = 1;
        } else if (!strcasecmp(name, "qop")) ctx->qop_flg = 1;
        else if (!strcasecmp(name, "algorithm")) ctx->algorithm_flg = 1;
        else if (!strcasecmp(name, "userhash")) userhash = 1;
    }
    return !userhash && ctx->realm[0] && ctx->nonce[0] && ctx->cnonce[0] && ctx->qop[0] && ctx->algorithm[0];
}

int tvcc_http_request_build(tvcc_acquire_ctx_t *ctx, const char *chal, char *buf, u32 size, u32 *len)
{
    // Credentials need a user name, but an empty password is allowed.
    if (!ctx || !buf || ctx->auth_mode > TVCC_AUTH_DIGEST || ctx->port == 0 || !ctx->url[0] ||
        (ctx->auth_mode != TVCC_AUTH_NONE && !ctx->user[0]))
        return 0;
    int n = -1;
    if (ctx->auth_mode == TVCC_AUTH_NONE) {
        n = snprintf(buf, size, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", ctx->url, ctx->host);
    } else if (ctx->auth_mode == TVCC_AUTH_BASIC) {
        char up[2 * TVCC_HTTP_TXT_SIZE + 2], b64[1024];
        snprintf(up, sizeof(up), "%s:%s", ctx->user, ctx->pswd);
        u32 bl = 0;
        // The encoder gets one byte less than the buffer, which keeps a place for the terminator
        // set below.
        if (!util_base64_encode(b64, sizeof(b64) - 1, &bl, up, static_cast<u32>(strlen(up)))) return 0;
        b64[bl] = 0;
        n = snprintf(buf, size, "GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Basic %s\r\nConnection: close\r\n\r\n",
                     ctx->url, ctx->host, b64);
        memset(up, 0, sizeof(up));
        memset(b64, 0, sizeof(b64));
    } else {
        // Without a new challenge the realm and nonce of the last one are used again, so a later
        // picture can be asked for without another 401. The count then goes on: 00000001 in the
        // first request after a challenge, 00000002 in the next.
        if (chal && !tvcc_digest_chal_parse(ctx, chal)) return 0;
        if (!ctx->realm[0] || !ctx->nonce[0] || !ctx->cnonce[0]) return 0;
        ctx->nc++;
        char t[4 * TVCC_HTTP_TXT_SIZE], ha1[33], ha2[33], resp[33];
        // HA1 is the hash of user:realm:password and HA2 that of method:path; the response hash
        // joins both with the nonce. The path hashed here must equal the uri sent below, or the
        // server computes another response.
        snprintf(t, sizeof(t), "%s:%s:%s", ctx->user, ctx->realm, ctx->pswd);
        md5_hex(t, ha1);
        memset(t, 0, sizeof(t));
        snprintf(t, sizeof(t), "GET:%s", ctx->url);
        md5_hex(t, ha2);
        if (ctx->qop_flg)
            snprintf(t, sizeof(t), "%s:%s:%08x:%s:%s:%s", ha1, ctx->nonce, ctx->nc, ctx->cnonce, ctx->qop, ha2);
        else
            snprintf(t, sizeof(t), "%s:%s:%s", ha1, ctx->nonce, ha2);   // RFC 2069: a challenge without qop
        md5_hex(t, resp);
        char auth[TVCC_HTTP_BUF_SIZE];
        int a = snprintf(auth, sizeof(auth), "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\"",
                         ctx->user, ctx->realm, ctx->nonce, ctx->url);
        // snprintf returns the length it would have needed, so a may pass the buffer's size. The
        // guard then stops further additions, before sizeof(auth) - a could wrap, and the test
        // behind the last addition refuses the request.
        auto add = [&](const char *fmt, const char *v) {
            if (a >= 0 && static_cast<u32>(a) < sizeof(auth)) a += snprintf(auth + a, sizeof(auth) - a, fmt, v);
        };
        if (ctx->algorithm_flg) add(", algorithm=%s", ctx->algorithm);
        add(", response=\"%s\"", resp);
        if (ctx->opaque_flg) add(", opaque=\"%s\"", ctx->opaque);
        if (ctx->qop_flg) {
            add(", qop=%s", ctx->qop);
            char ncs[16];
            // The same eight hex digits that went into the response hash; another format here
            // would not match it.
            snprintf(ncs, sizeof(ncs), "%08x", ctx->nc);
            add(", nc=%s", ncs);
            add(", cnonce=\"%s\"", ctx->cnonce);
        }
        if (a < 0 || static_cast<u32>(a) >= sizeof(auth)) return 0;
        n = snprintf(buf, size, "GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: %s\r\nConnection: close\r\n\r\n",
                     ctx->url, ctx->host, auth);
    }
    // A return equal to size already means that the last character was cut off, so a truncated
    // request is never sent.
    if (n < 0 || static_cast<u32>(n) >= size) return 0;
    if (len) *len = static_cast<u32>(n);
    return 1;
}

void tvcc_http_rx_ini(tvcc_http_rx_t *rx, u8 *dst, u32 dst_max, u32 retry_ok)
{
    rx->st = RX_WAIT_STATUS;
    rx->retry_ok = retry_ok;
    rx->hdr_len = 0;
    rx->clen_flg = rx->clen = rx->empty_flg = 0;
    rx->dst = dst;
    rx->dst_max = dst_max;
    rx->body_len = 0;
    rx->chal[0] = 0;
}

u32 tvcc_http_rx_feed(tvcc_http_rx_t *rx, const u8 *data, u32 len)
{
    if (rx->st == RX_BODY) {
        // Closed by the peer: without a length the picture must already end in FF D9, with one all
        // its bytes must be there.
        if (len == 0) return body_done_tst(rx) ? TVCC_RX_DONE : TVCC_RX_FAIL;
        return rx_body(rx, data, len);
    }
    if (len == 0) return TVCC_RX_FAIL;                  // closed within the header
    u32 used = 0;
    while (used < len) {
        // Lines already read leave the buffer below, so the limit applies to a single unfinished
        // line, not to the header as a whole.
        const u32 room = TVCC_HTTP_BUF_SIZE - rx->hdr_len;
        if (room == 0) return TVCC_RX_FAIL;             // header longer than the buffer
        const u32 n = len - used < room ? len - used : room;
        memcpy(rx->hdr + rx->hdr_len, data + used, n);
        rx->hdr_len += n;
        used += n;
        // Every complete line; what follows the blank line of a 200 is the start of the picture.
        u32 ls = 0;
        for (;;) {
            char *lf = static_cast<char *>(memchr(rx->hdr + ls, '\n', rx->hdr_len - ls));
            if (!lf) break;
            u32 le = static_cast<u32>(lf - rx->hdr);
            const u32 next = le + 1;
            // A bare LF ends a line as well as CR LF does. The test against ls keeps an empty line
            // from looking at the byte before it.
            if (le > ls && rx->hdr[le - 1] == '\r') le--;
            const u32 r = rx_line(rx, rx->hdr + ls, le - ls);
            ls = next;
            if (r != TVCC_RX_MORE) return r;
            if (rx->st == RX_BODY) {
                const u32 rest_hdr = rx->hdr_len - ls;
                // The picture's start may lie in two places: behind the blank line in hdr, and in
                // the part of data that did not fit into hdr. They must be appended in this order.
                u32 b = rx_body(rx, reinterpret_cast<const u8 *>(rx->hdr + ls), rest_hdr);
                if (b == TVCC_RX_MORE && used < len) b = rx_body(rx, data + used, len - used);
                rx->hdr_len = 0;
                return b;
            }
        }
        // Keeps the unfinished line for the next bytes: "HTTP/1.1 2" stays at the front of hdr
        // until "00 OK" and its line end arrive.
        memmove(rx->hdr, rx->hdr + ls, rx->hdr_len - ls);
        rx->hdr_len -= ls;
    }
    return TVCC_RX_MORE;
}

u8 *tvcc_http_rx_body_room(tvcc_http_rx_t *rx, u32 *room)
{
    *room = 0;
    if (rx->st != RX_BODY) return nullptr;
    *room = rx->dst_max - rx->body_len;
    return rx->dst + rx->body_len;
}

u32 tvcc_http_rx_body_put(tvcc_http_rx_t *rx, u32 n)
{
    // n must not exceed the room that tvcc_http_rx_body_room gave; it is not checked here.
    rx->body_len += n;
    return body_done_tst(rx) ? TVCC_RX_DONE : TVCC_RX_MORE;
}

namespace {
// Builds the request and connects (non-blocking, again every 10 ms up to the idle limit from
// *stamp) and sends it. 1 sent.
int http_request(tvcc_acquire_ctx_t *ctx, socket_ses_t *ses, const char *chal, u32 *stamp)
{
    char req[TVCC_HTTP_BUF_SIZE];
    u32 len = 0;
    const int built = tvcc_http_request_build(ctx, chal, req, sizeof(req), &len);
    if (!built) return 0;
    *stamp = tic_now();
    int r;
    while ((r = socket_tcp_connect(1, ses, ctx->host, ctx->port, 0, 0)) == SOCKET_RES_PENDING) {
        // Unsigned subtraction gives the right elapsed time even when the tic counter wraps: from
        // 0xFFFFFFFB to 5 are 10 tics.
        if (tic_now() - *stamp >= TVCC_HTTP_IDLE_TICS) {
            socket_tcp_connect(0, ses, nullptr, 0, 0, 0);
            memset(req, 0, sizeof(req));
            return 0;
        }
        // again at the latest 10 ms later, at once when the connection is made
        pollfd pf = {ses->fd, POLLOUT, 0};
        // Without a descriptor, or when poll fails, the sleep keeps the loop from spinning.
        if (ses->fd < 0 || poll(&pf, 1, 10) < 0) usleep(10000);
    }
    const int ok = r == SOCKET_RES_OK && socket_tcp_send(ses, req, len) == SOCKET_RES_OK;
    memset(req, 0, sizeof(req));                // may hold the Basic credentials
    return ok;
}

// Waits up to 100 ms for data on the session (1 readable or closed, 0 nothing yet).
int rx_wait(const socket_ses_t *ses)
{
    pollfd pf = {ses->fd, POLLIN, 0};
    return poll(&pf, 1, 100) != 0;
}
}   // namespace

int tvcc_acquire_ima_get(tvcc_acquire_ctx_t *ctx, u8 *dst, u32 dst_max, u32 *len, u32 *empty_flg)
{
    if (empty_flg) *empty_flg = 0;
    if (!ctx || !dst || !dst_max) return 0;
    socket_ses_t ses;
    socket_def_set(&ses);
    tvcc_http_rx_t rx_buf;
    tvcc_http_rx_t *rx = &rx_buf;
    tvcc_http_rx_ini(rx, dst, dst_max, 1);
    u32 stamp = 0, res = TVCC_RX_FAIL;
    const u32 start = tic_now();
    // Uses the auth mode that the last successful transfer left in ctx, so Basic or Digest goes
    // out at once. If the camera answers 401 all the same, the one retry is still free.
    if (http_request(ctx, &ses, nullptr, &stamp)) {
        stamp = tic_now();
        u8 chunk[TVCC_HTTP_BUF_SIZE];
        for (;;) {
            u32 room = 0;
            u8 *at = tvcc_http_rx_body_room(rx, &room);
            // Header bytes go through chunk and the feed; body bytes go straight into dst without
            // a copy. Once dst is full, reads return to chunk, where any further byte makes the
            // transfer fail.
            u8 *into = room ? at : chunk;
            const u32 want = !room ? TVCC_HTTP_BUF_SIZE : room < TVCC_HTTP_BODY_READ ? room : TVCC_HTTP_BODY_READ;
            u32 got = 0;
            const int r = socket_tcp_recv(&ses, into, want, &got);
            u32 st = TVCC_RX_MORE;
            if (r == SOCKET_RES_OK && got > 0) {
                stamp = tic_now();
                st = into == at ? tvcc_http_rx_body_put(rx, got) : tvcc_http_rx_feed(rx, chunk, got);
            } else if (r == SOCKET_RES_PENDING || (r == SOCKET_RES_OK && got == 0)) {
                // Only received bytes renew stamp, so this measures the silence since the last
                // data, while start below limits the transfer as a whole.
                if (tic_now() - stamp >= TVCC_HTTP_IDLE_TICS) st = TVCC_RX_FAIL;
                else rx_wait(&ses);
            } else {
                st = tvcc_http_rx_feed(rx, nullptr, 0);     // closed: complete or not
            }
            if (st == TVCC_RX_MORE && tic_now() - start >= TVCC_HTTP_XFER_TICS) st = TVCC_RX_FAIL;   // a trickle
            if (st == TVCC_RX_MORE) continue;
            if (st == TVCC_RX_RETRY_BASIC || st == TVCC_RX_RETRY_DIGEST) {
                socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
                ctx->auth_mode = st == TVCC_RX_RETRY_BASIC ? TVCC_AUTH_BASIC : TVCC_AUTH_DIGEST;
                char chal[TVCC_HTTP_BUF_SIZE];
                memcpy(chal, rx->chal, sizeof(chal));
                // Basic needs nothing from the challenge. When the request fails, res still holds
                // TVCC_RX_FAIL from the start.
                if (!http_request(ctx, &ses, st == TVCC_RX_RETRY_DIGEST ? chal : nullptr, &stamp)) break;
                // The reader starts afresh for the second answer, now with no further retry. start
                // stays as it was, so both requests share one time limit.
                tvcc_http_rx_ini(rx, dst, dst_max, 0);
                stamp = tic_now();
                continue;
            }
            res = st;
            break;
        }
    }
    socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    const u32 empty = rx->empty_flg;
    // A direct read is limited by the room in dst, not by Content-Length, and can take in extra
    // bytes: with clen 1000 and 1003 received, the picture is 1000 bytes.
    u32 n = rx->clen_flg && rx->body_len > rx->clen ? rx->clen : rx->body_len;
    if (res == TVCC_RX_DONE && (n < 2 || dst[0] != 0xFF || dst[1] != 0xD8)) res = TVCC_RX_FAIL;   // not a JPEG
    if (res != TVCC_RX_DONE) {
        // The next transfer then starts without credentials and takes a new challenge instead of
        // repeating a nonce that may have expired.
        ctx->auth_mode = TVCC_AUTH_NONE;
        if (empty_flg) *empty_flg = empty;
        return 0;
    }
    if (len) *len = n;
    return 1;
}
