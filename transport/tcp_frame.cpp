// tcp_frame.cpp: the frame parsers of the session framings: STX...ETX (or EOT), one byte at a
// time or a run at once, and WebSocket (RFC 6455) data frames; and the key header of a WebSocket
// upgrade request.
// No socket here: the framings feed them, and so do the fuzz targets.
#include "transport/mod_tcp.h"
#include <strings.h>
#include <cstring>

static constexpr u32 TCP_FRAME_SIZE_MIN = 256;      // first allocation of a growing frame
static constexpr u32 TCP_WS_KEY_MAX = 512;

enum : u32 { WS_IDLE = 0, WS_LEN, WS_EXT, WS_KEY, WS_DATA };
enum : u32 { STX_IDLE = 0, STX_IN };

void tcp_frame_ini(tcp_frame_t *f, u32 cap, u8 end_byte)
{
    *f = {};
    f->cap = cap;
    f->end_byte = end_byte;
}

void tcp_frame_reset(tcp_frame_t *f)
{
    f->len = 0;
    f->state = 0;
    f->need = 0;
    f->ext_cnt = 0;
    f->ext_len = 0;
}

void tcp_frame_free(tcp_frame_t *f)
{
    my_free(f->buf);
    f->buf = nullptr;
    f->size = 0;
    tcp_frame_reset(f);
}

u8 *tcp_frame_take(tcp_frame_t *f, u32 *len)
{
    u8 *b = f->buf;
    *len = f->len;
    f->buf = nullptr;
    f->size = 0;
    tcp_frame_reset(f);
    return b;
}

// Makes room for `want` bytes (at most cap). 1 ok. A frame with bytes grows in place where the
// heap allows: a large frame is neither copied at each step nor leaves its smaller blocks behind.
static int tcp_frame_room(tcp_frame_t *f, u32 want)
{
    if (want <= f->size) return 1;
    u32 n = f->size ? f->size : TCP_FRAME_SIZE_MIN;
    while (n < want) n = n > f->cap / 2 ? f->cap : n * 2;
    if (n > f->cap) n = f->cap;
    u8 *b;
    if (f->len) {
        b = static_cast<u8 *>(my_realloc(f->buf, n));
    } else {
        my_free(f->buf);                                // nothing to keep
        f->buf = nullptr;
        f->size = 0;
        b = static_cast<u8 *>(my_malloc(n));
    }
    if (!b) return 0;
    f->buf = b;
    f->size = n;
    return 1;
}

tcp_frame_res_t tcp_frame_stx_put(tcp_frame_t *f, u8 byte)
{
    if (f->state == STX_IDLE) {
        if (byte != TCP_STX) return TCP_FRAME_MORE;
        f->len = 0;
        f->state = STX_IN;
    } else if (f->len >= f->cap) {
        return TCP_FRAME_TOO_BIG;
    }
    if (!tcp_frame_room(f, f->len + 1)) return TCP_FRAME_NOMEM;
    f->buf[f->len++] = byte;
    if (f->state == STX_IN && f->len > 1 && byte == f->end_byte) {
        f->state = STX_IDLE;
        return TCP_FRAME_DONE;
    }
    return TCP_FRAME_MORE;
}

tcp_frame_res_t tcp_frame_stx_feed(tcp_frame_t *f, const u8 *data, u32 len, u32 *used)
{
    u32 i = 0;
    tcp_frame_res_t r = TCP_FRAME_MORE;
    while (i < len && r == TCP_FRAME_MORE) {
        if (f->state == STX_IDLE) {
            const void *stx = memchr(data + i, TCP_STX, len - i);
            if (!stx) {
                i = len;
                break;
            }
            i = static_cast<u32>(static_cast<const u8 *>(stx) - data);
            r = tcp_frame_stx_put(f, data[i++]);
            continue;
        }
        if (f->len >= f->cap) {
            i++;                                        // the byte that does not fit
            r = TCP_FRAME_TOO_BIG;
            break;
        }
        // up to the end byte, as much as the capacity leaves
        const u32 run = len - i < f->cap - f->len ? len - i : f->cap - f->len;
        const void *end = memchr(data + i, f->end_byte, run);
        const u32 n = end ? static_cast<u32>(static_cast<const u8 *>(end) - (data + i)) + 1 : run;
        if (!tcp_frame_room(f, f->len + n)) {
            i++;
            r = TCP_FRAME_NOMEM;
            break;
        }
        memcpy(f->buf + f->len, data + i, n);
        f->len += n;
        i += n;
        if (end) {                                      // the STX is stored: the frame has two bytes or more
            f->state = STX_IDLE;
            r = TCP_FRAME_DONE;
        }
    }
    *used = i;
    return r;
}

// The payload length is known: 0 completes the frame at once.
static tcp_frame_res_t tcp_frame_ws_len_set(tcp_frame_t *f, u64 len)
{
    if (len > f->cap) return TCP_FRAME_TOO_BIG;
    f->need = static_cast<u32>(len);
    f->len = 0;
    f->ext_cnt = 0;
    if (f->mask_flg) {
        f->state = WS_KEY;
        return TCP_FRAME_MORE;
    }
    if (f->need == 0) {
        f->state = WS_IDLE;
        return TCP_FRAME_DONE;
    }
    if (!tcp_frame_room(f, f->need)) return TCP_FRAME_NOMEM;
    f->state = WS_DATA;
    return TCP_FRAME_MORE;
}

tcp_frame_res_t tcp_frame_ws_put(tcp_frame_t *f, u8 byte)
{
    switch (f->state) {
    case WS_IDLE:
        // A fragment is parsed like any frame, so that the stream stays in step, and reported as
        // a continuation (0), which the caller drops: fragmented messages are not reassembled.
        f->opcode = (byte & 0x80) ? byte & 0x0F : 0;
        f->len = 0;
        f->state = WS_LEN;
        return TCP_FRAME_MORE;
    case WS_LEN: {
        f->mask_flg = byte >> 7;
        u32 l = byte & 0x7F;
        if (l < 126) return tcp_frame_ws_len_set(f, l);
        f->ext_cnt = l == 126 ? 2 : 8;
        f->ext_len = 0;
        f->state = WS_EXT;
        return TCP_FRAME_MORE;
    }
    case WS_EXT:
        f->ext_len = (f->ext_len << 8) | byte;
        if (--f->ext_cnt) return TCP_FRAME_MORE;
        return tcp_frame_ws_len_set(f, f->ext_len);    // a 64-bit length above cap does not fit
    case WS_KEY:
        f->key[f->ext_cnt++] = byte;
        if (f->ext_cnt < 4) return TCP_FRAME_MORE;
        if (f->need == 0) {
            f->state = WS_IDLE;
            return TCP_FRAME_DONE;
        }
        if (!tcp_frame_room(f, f->need)) return TCP_FRAME_NOMEM;
        f->state = WS_DATA;
        return TCP_FRAME_MORE;
    default:
        f->buf[f->len] = f->mask_flg ? static_cast<u8>(byte ^ f->key[f->len % 4]) : byte;
        if (++f->len < f->need) return TCP_FRAME_MORE;
        f->state = WS_IDLE;
        return TCP_FRAME_DONE;
    }
}

int tcp_ws_key_get(const char *req, u32 len, const char **key, u32 *key_len)
{
    static const char name[] = "Sec-WebSocket-Key:";
    const u32 nl = sizeof(name) - 1;
    // Header lines start after a CR LF; the request line is not a header.
    for (u32 i = 0; i + 2 + nl <= len; i++) {
        if (req[i] != '\r' || req[i + 1] != '\n' || strncasecmp(req + i + 2, name, nl) != 0) continue;
        u32 p = i + 2 + nl, e = p;
        while (e + 1 < len && !(req[e] == '\r' && req[e + 1] == '\n')) e++;
        if (e + 1 >= len) return 0;                     // no line end
        while (p < e && (req[p] == ' ' || req[p] == '\t')) p++;
        while (e > p && (req[e - 1] == ' ' || req[e - 1] == '\t')) e--;
        if (e == p || e - p > TCP_WS_KEY_MAX) return 0;
        *key = req + p;
        *key_len = e - p;
        return 1;
    }
    return 0;
}
