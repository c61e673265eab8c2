// tvcc_http.h: the cameras' HTTP snapshot client: one GET of a fixed path over plain TCP,
// answered with a JPEG, with HTTP Basic or Digest (MD5) after a 401. One context per camera slot;
// the client keeps no global state and runs on the calling thread.
#pragma once
#include "runtime/types.h"

inline constexpr u32 TVCC_HTTP_TXT_SIZE = 256;          // host, url, user, password, Digest texts
inline constexpr u32 TVCC_HTTP_SHORT_SIZE = 128;        // qop and algorithm
inline constexpr u32 TVCC_HTTP_BUF_SIZE = 2048;         // request text, answer header, one body read
inline constexpr u32 TVCC_HTTP_IDLE_TICS = 160;         // connect and idle limit, 100 ms tics (16 s)
inline constexpr u32 TVCC_HTTP_XFER_TICS = 300;         // a whole transfer, from its first request (30 s)
inline constexpr u32 TVCC_HTTP_BODY_READ = 65536;       // most bytes of one body read, straight into the picture

enum tvcc_auth_mode_t : u32 { TVCC_AUTH_NONE = 0, TVCC_AUTH_BASIC = 1, TVCC_AUTH_DIGEST = 2 };

struct tvcc_acquire_ctx_t {
    char host[TVCC_HTTP_TXT_SIZE];      // dotted address, also the Host header
    char url[TVCC_HTTP_TXT_SIZE];       // path of the picture
    char user[TVCC_HTTP_TXT_SIZE];      // empty: no credentials
    char pswd[TVCC_HTTP_TXT_SIZE];      // never logged
    u32 auth_mode;                      // tvcc_auth_mode_t: set by a 401, 0 after a failed transfer
    u32 qop_flg, opaque_flg, algorithm_flg;     // the last Digest challenge named them
    char realm[TVCC_HTTP_TXT_SIZE];
    char nonce[TVCC_HTTP_TXT_SIZE];
    char cnonce[TVCC_HTTP_TXT_SIZE];    // 16 lowercase hex digits
    char opaque[TVCC_HTTP_TXT_SIZE];
    char qop[TVCC_HTTP_SHORT_SIZE];     // "auth"
    char algorithm[TVCC_HTTP_SHORT_SIZE];   // "MD5"
    u32 nc;                             // Digest nonce count
    u16 port;
};

// Clears ctx, auth mode 0, and copies each text given that is shorter than 256 characters (a
// longer one leaves its field empty). 1; 0 without ctx.
int tvcc_acquire_ctx_init(tvcc_acquire_ctx_t *ctx, const char *host, u16 port, const char *url, const char *user,
                          const char *pswd);
// One picture into dst (at most dst_max bytes): 1 with its byte count in *len; 0 on any failure
// (auth mode back to 0). *empty_flg (when given) = 1 when the answer was a 200 with Content-Length
// 0 (a photo-PIR still busy). Only a picture counts: an answer typed as neither an image nor
// plain bytes (application/octet-stream), or whose body does not start as a JPEG (FF D8), fails.
// Blocks up to 16 s per stall and TVCC_HTTP_XFER_TICS in all. Any thread, one transfer per ctx.
int tvcc_acquire_ima_get(tvcc_acquire_ctx_t *ctx, u8 *dst, u32 dst_max, u32 *len, u32 *empty_flg);

// ---- the pieces, for the tests and the fuzz targets ----

// Reads a Digest challenge (the text after "Digest ", up to the end of its line) into ctx: a new
// cnonce, nc 0, qop "auth", algorithm "MD5", realm, nonce, opaque and the flags. 1 when realm,
// nonce, cnonce, qop and algorithm are all set and no "userhash" was named.
int tvcc_digest_chal_parse(tvcc_acquire_ctx_t *ctx, const char *chal);
// The request for ctx's auth mode into buf (size bytes), nc counted up for Digest; challenge is a
// fresh Digest challenge or NULL. 1 and its length in *len; 0 when refused or it does not fit.
int tvcc_http_request_build(tvcc_acquire_ctx_t *ctx, const char *chal, char *buf, u32 size, u32 *len);

// The answer reader: header state machine and body, fed with what the socket delivers.
enum tvcc_rx_res_t : u32 {
    TVCC_RX_MORE = 0,                   // feed more
    TVCC_RX_DONE = 1,                   // the picture is complete (body_len bytes in dst)
    TVCC_RX_FAIL = 2,                   // the transfer failed
    TVCC_RX_RETRY_BASIC = 3,            // a 401 offered Basic: ask again with it
    TVCC_RX_RETRY_DIGEST = 4,           // a 401 offered Digest: ask again with chal
};
struct tvcc_http_rx_t {
    u32 st;                             // header state (tvcc_http.cpp)
    u32 retry_ok;                       // the retry after a 401 is still allowed
    u32 hdr_len;
    char hdr[TVCC_HTTP_BUF_SIZE];       // header bytes received, not yet read as lines
    u32 clen_flg, clen;                 // a Content-Length was given
    u32 empty_flg;                      // a 200 with Content-Length 0
    u8 *dst;
    u32 dst_max, body_len;
    char chal[TVCC_HTTP_BUF_SIZE];      // the Digest challenge offered
};
// A new answer into dst; retry_ok 1 for the first answer of a transfer.
void tvcc_http_rx_ini(tvcc_http_rx_t *rx, u8 *dst, u32 dst_max, u32 retry_ok);
// The next bytes of the answer (len 0: the connection was closed). A tvcc_rx_res_t.
u32 tvcc_http_rx_feed(tvcc_http_rx_t *rx, const u8 *data, u32 len);
// Receiving straight into dst: where the next body bytes go and how many fit (0 outside the body).
u8 *tvcc_http_rx_body_room(tvcc_http_rx_t *rx, u32 *room);
// n bytes were written at tvcc_http_rx_body_room's place. A tvcc_rx_res_t.
u32 tvcc_http_rx_body_put(tvcc_http_rx_t *rx, u32 n);

// Tests: the tic source of the connect and idle limits (NULL: the program's 100 ms tics).
void tvcc_http_tic_fn_set(u32 (*fn)(void));
