// tcp_framing.cpp: the session framings. On the session's thread a handler runs the receive loop:
// it cuts the byte stream into frames and hands them to MOD_COM (106 open, 108 a frame, 107 the
// end, as MOD_TCP; MOD_COM's work done on this thread while it runs, else posted); on the
// session's writer thread it sends one message in its framing.
//   protocol_handler_ws              WebSocket: upgrade, then data frames (pings answered); sends
//                                    binary frames
//   protocol_handler_apk             STX...ETX in, STX message ETX out
//   protocol_handler_zel_autom_alt   STX...ETX in, the message as it is out
//   protocol_handler_zel_iot         STX...EOT in, the message as it is out
//   protocol_handler_void            what one receive returns, the message as it is out
#include <atomic>
#include <cstring>
#include "transport/mod_tcp.h"

static constexpr const char *TCP_WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
static constexpr const char TCP_WS_REFUSAL[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
static constexpr u32 TCP_WS_SEND_MAX = 2147483646u;
static constexpr u32 TCP_WS_RETRY_MS = 10;

int tcp_ws_accept_get(const char *key, u32 key_len, char *out)
{
    u32 gl = static_cast<u32>(strlen(TCP_WS_GUID));
    u8 *text = static_cast<u8 *>(my_malloc(key_len + gl));
    if (!text) return 0;
    memcpy(text, key, key_len);
    memcpy(text + key_len, TCP_WS_GUID, gl);
    u8 digest[SHA_DIGEST_LENGTH];
    SHA1(text, key_len + gl, digest);
    my_free(text);
    u32 n = 0;
    if (!util_base64_encode(out, 29, &n, digest, sizeof(digest))) return 0;
    out[n] = 0;
    return 1;
}

// The bytes the receive loop reads ahead (size of them at once, in the same block), and the gap
// rule's last tic.
struct tcp_rx_t {
    u8 *buf;
    u32 size;
    u32 len, pos;
    u32 tic;
};

static tcp_rx_t *tcp_rx_new(u32 size)
{
    auto *rx = static_cast<tcp_rx_t *>(my_malloc(sizeof(tcp_rx_t) + size));
    if (!rx) return nullptr;
    rx->buf = reinterpret_cast<u8 *>(rx + 1);
    rx->size = size;
    rx->len = rx->pos = 0;
    return rx;
}

// Refills rx. 0 data, 2 nothing within the time-out, 1 the session ended. A pause of
// TCP_GAP_TICS or more since the previous return drops the partial frame.
static int tcp_rx_fill(mod_tcp_ses_t *ses, tcp_rx_t *rx, tcp_frame_t *f)
{
    u32 n = 0;
    int r = ses->recv(&ses->sock, rx->buf, rx->size, &n);
    u32 now = svc_tic_get();
    if (now - rx->tic >= TCP_GAP_TICS) tcp_frame_reset(f);
    rx->tic = now;
    rx->len = r == SOCKET_RES_OK ? n : 0;
    rx->pos = 0;
    return r;
}

// Posts a completed frame as event 108.
static void tcp_frame_post(mod_tcp_ses_t *ses, tcp_frame_t *f)
{
    tcp_ses_heard(ses);
    u32 len;
    u8 *b = tcp_frame_take(f, &len);
    tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_RECV, b, len);
}

static void tcp_fatal(const char *what)
{
    my_printf("[TCP ] PROTOCOL %s FATAL ERROR: RX buffer too small! \r\n", what);
}

// The framed receive loop of the STX framings.
static int tcp_stx_loop(mod_tcp_ses_t *ses, u8 end_byte, const char *what)
{
    tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_CONNECTED, nullptr, 0);
    tcp_frame_t f;
    tcp_frame_ini(&f, ses->rx_cap, end_byte);
    tcp_rx_t *rx = tcp_rx_new(TCP_RX_STX_CHUNK);
    if (rx) {
        rx->tic = svc_tic_get();
        for (;;) {
            if (rx->pos == rx->len && tcp_rx_fill(ses, rx, &f) == SOCKET_RES_CLOSED) break;
            tcp_frame_res_t r = TCP_FRAME_MORE;
            while (rx->pos < rx->len) {
                u32 used = 0;
                r = tcp_frame_stx_feed(&f, rx->buf + rx->pos, rx->len - rx->pos, &used);
                rx->pos += used;
                if (r == TCP_FRAME_DONE) tcp_frame_post(ses, &f);
                else if (r != TCP_FRAME_MORE) break;
            }
            if (r == TCP_FRAME_TOO_BIG) tcp_fatal(what);
            if (r == TCP_FRAME_TOO_BIG || r == TCP_FRAME_NOMEM) break;
        }
    }
    my_free(rx);
    tcp_frame_free(&f);
    tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_DISCONNECTED, nullptr, 0);
    return SOCKET_RES_OK;
}

static int tcp_ws_frame_send(mod_tcp_ses_t *ses, const char *pre, u32 pre_len, const u8 *data, u32 len);

// The upgrade request: received until its empty line; answered, or refused. 1 upgraded (bytes
// after the request are left in rx), 0 refused.
static int tcp_ws_handshake(mod_tcp_ses_t *ses, tcp_rx_t *rx)
{
    u32 cap = ses->rx_cap, size = TCP_RX_CHUNK, len = 0;
    char *req = static_cast<char *>(my_malloc(size));
    int ok = 0, end = -1;
    while (req && end < 0) {
        if (len == cap) break;                          // full without the empty line
        if (len == size) {
            u32 n = size * 2 > cap ? cap : size * 2;
            char *b = static_cast<char *>(my_malloc(n));
            if (b) memcpy(b, req, len);
            my_free(req);
            req = b;
            size = n;
            if (!req) break;
        }
        u32 n = 0;
        int r = ses->recv(&ses->sock, req + len, size - len, &n);
        if (r == SOCKET_RES_CLOSED) break;
        if (r == SOCKET_RES_PENDING) {
            // A blocking session waited its whole receive time-out: a client that says nothing
            // must not hold a connection for ever.
            if (ses->sock.blocking_flg) break;
            struct timespec ts = {0, TCP_WS_RETRY_MS * 1000000L};
            nanosleep(&ts, nullptr);
            continue;
        }
        u32 from = len >= 3 ? len - 3 : 0;
        len += n;
        for (u32 i = from; i + 4 <= len; i++)
            if (memcmp(req + i, "\r\n\r\n", 4) == 0) {
                end = static_cast<int>(i + 4);
                break;
            }
    }
    const char *key;
    u32 key_len;
    char accept[32];
    if (end > 8 && memcmp(req, "GET ", 4) == 0 && tcp_ws_key_get(req, static_cast<u32>(end), &key, &key_len) &&
        tcp_ws_accept_get(key, key_len, accept)) {
        char answer[160];
        snprintf(answer, sizeof(answer),
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: %s\r\n\r\n",
                 accept);
        // Frame bytes that came with the request stay for the frame loop.
        u32 rest = len - static_cast<u32>(end);
        if (rest > rx->size) rest = rx->size;
        memcpy(rx->buf, req + end, rest);
        rx->len = rest;
        rx->pos = 0;
        // The answer and the version frame leave in one write, before the flag lets the writer
        // send: two frames must never interleave on the socket.
        char ver[1 + sizeof(sys.fw_ver_str)];
        snprintf(ver, sizeof(ver), "V%s", sys.fw_ver_str);
        ok = tcp_ws_frame_send(ses, answer, static_cast<u32>(strlen(answer)), reinterpret_cast<const u8 *>(ver),
                               static_cast<u32>(strlen(ver))) == SOCKET_RES_OK;
        if (ok) std::atomic_ref<u32>(ses->handshake_done_flg).store(1);
        tcp_hs_done(ses);
    } else {
        ses->send(&ses->sock, TCP_WS_REFUSAL, sizeof(TCP_WS_REFUSAL) - 1);
    }
    my_free(req);
    return ok;
}

// Writes one unmasked binary frame, header and payload in one send; pre (pre_len bytes, may be
// NULL) goes ahead of it in the same write.
static int tcp_ws_frame_send(mod_tcp_ses_t *ses, const char *pre, u32 pre_len, const u8 *data, u32 len)
{
    u8 hdr[10];
    u32 hl = 2;
    hdr[0] = 0x82;
    if (len < 126) {
        hdr[1] = static_cast<u8>(len);
    } else if (len < 65536) {
        hdr[1] = 126;
        hdr[2] = static_cast<u8>(len >> 8);
        hdr[3] = static_cast<u8>(len);
        hl = 4;
    } else {
        hdr[1] = 127;
        memset(hdr + 2, 0, 4);
        util_ui_to_bstr(hdr + 6, len, 4);
        hl = 10;
    }
    struct iovec iov[3] = {{const_cast<char *>(pre), pre ? pre_len : 0}, {hdr, hl}, {const_cast<u8 *>(data), len}};
    return ses->sendv(&ses->sock, iov, 3);
}

// Answers a ping with a pong of the same payload (RFC 6455 5.5.2), through the writer so that it
// never cuts into another frame. 0: the ping is not a valid control frame, or the client does
// not read its messages: the session ends.
static int tcp_ws_pong(mod_tcp_ses_t *ses, const tcp_frame_t *f)
{
    if (f->len > TCP_WS_CONTROL_MAX) return 0;
    u8 *b = static_cast<u8 *>(my_malloc(2 + f->len));
    if (!b) return 0;
    b[0] = static_cast<u8>(0x80 | TCP_WS_OP_PONG);
    b[1] = static_cast<u8>(f->len);
    if (f->len) memcpy(b + 2, f->buf, f->len);
    tcp_tx_blk_t *blk = tcp_tx_blk_new(b, 2 + f->len);
    if (!blk) return 0;
    blk->raw_flg = 1;
    const int ok = tcp_ses_tx_put(ses, blk);
    tcp_tx_blk_release(blk);
    if (!ok) my_printf("[TCP ] protocol_handler_ws: session %lu does not read, closed\n", (unsigned long)ses->id);
    return ok;
}

int protocol_handler_ws(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg)
{
    if (send_flg) {
        if (!std::atomic_ref<u32>(ses->handshake_done_flg).load() || len > TCP_WS_SEND_MAX) return SOCKET_RES_CLOSED;
        return tcp_ws_frame_send(ses, nullptr, 0, data, len);
    }
    tcp_rx_t *rx = tcp_rx_new(TCP_RX_CHUNK);
    if (!rx) return SOCKET_RES_CLOSED;
    if (!tcp_ws_handshake(ses, rx)) {
        my_free(rx);
        return SOCKET_RES_CLOSED;
    }
    tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_CONNECTED, nullptr, 0);
    tcp_frame_t f;
    tcp_frame_ini(&f, ses->rx_cap, 0);
    rx->tic = svc_tic_get();
    for (;;) {
        if (rx->pos == rx->len && tcp_rx_fill(ses, rx, &f) == SOCKET_RES_CLOSED) break;
        tcp_frame_res_t r = TCP_FRAME_MORE;
        u32 closed = 0;
        while (rx->pos < rx->len) {
            r = tcp_frame_ws_put(&f, rx->buf[rx->pos++]);
            if (r != TCP_FRAME_DONE) {
                if (r == TCP_FRAME_MORE) continue;
                break;
            }
            if (f.opcode == TCP_WS_OP_CLOSE || (f.opcode == TCP_WS_OP_PING && !tcp_ws_pong(ses, &f))) {
                closed = 1;
                break;
            }
            if ((f.opcode == TCP_WS_OP_TEXT || f.opcode == TCP_WS_OP_BIN) && f.len) {
                tcp_frame_post(ses, &f);
            } else {
                tcp_ses_heard(ses);
                tcp_frame_reset(&f);        // control frames, continuations, empty frames
            }
        }
        if (r == TCP_FRAME_TOO_BIG) tcp_fatal("WS");
        if (closed || r == TCP_FRAME_TOO_BIG || r == TCP_FRAME_NOMEM) break;
    }
    tcp_frame_free(&f);
    my_free(rx);
    tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_DISCONNECTED, nullptr, 0);
    return SOCKET_RES_OK;
}

int protocol_handler_apk(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg)
{
    if (!send_flg) return tcp_stx_loop(ses, TCP_ETX, "APK");
    // STX, the message and ETX in one write.
    u8 stx = TCP_STX, etx = TCP_ETX;
    struct iovec iov[3] = {{&stx, 1}, {const_cast<u8 *>(data), len}, {&etx, 1}};
    return ses->sendv(&ses->sock, iov, 3);
}

int protocol_handler_zel_autom_alt(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg)
{
    if (!send_flg) return tcp_stx_loop(ses, TCP_ETX, "ZEL AUTOM ALT");
    return ses->send(&ses->sock, data, len);
}

int protocol_handler_zel_iot(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg)
{
    if (!send_flg) return tcp_stx_loop(ses, TCP_EOT, "ZEL IOT");
    return ses->send(&ses->sock, data, len);
}

int protocol_handler_void(mod_tcp_ses_t *ses, const u8 *data, u32 len, u32 send_flg)
{
    if (send_flg) return ses->send(&ses->sock, data, len);
    tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_CONNECTED, nullptr, 0);
    u32 chunk = ses->rx_cap < TCP_RX_CHUNK ? ses->rx_cap : TCP_RX_CHUNK;
    u8 *buf = static_cast<u8 *>(my_malloc(chunk));
    while (buf) {
        u32 n = 0;
        int r = ses->recv(&ses->sock, buf, chunk, &n);
        if (r == SOCKET_RES_CLOSED) break;
        if (r != SOCKET_RES_OK || n == 0) continue;
        u8 *b = static_cast<u8 *>(my_malloc(n));
        if (!b) break;
        memcpy(b, buf, n);
        tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_RECV, b, n);
    }
    my_free(buf);
    tcp_ses_post(ses, MOD_EVE_TCP_CLIENT_DISCONNECTED, nullptr, 0);
    return SOCKET_RES_OK;
}
