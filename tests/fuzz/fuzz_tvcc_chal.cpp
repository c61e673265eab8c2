// Fuzzes the Digest challenge parser and the request built from it: the input is the text of a
// camera's challenge. Checks: every text field stays terminated within its 256 bytes; an accepted
// challenge has a realm, a nonce and a 16-digit client nonce; its request fits 2048 bytes, starts
// with the GET line and ends the header; the nonce count goes 1, 2 on the next picture.
#include <cstring>
#include <string>
#include "mail_camera/tvcc_http.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 4096) return 0;
    const std::string chal(reinterpret_cast<const char *>(data), size);
    tvcc_acquire_ctx_t *c = new tvcc_acquire_ctx_t;
    tvcc_acquire_ctx_init(c, "10.0.0.2", 80, "/snap.jpg", "user", "pass");
    const int ok = tvcc_digest_chal_parse(c, chal.c_str());
    for (const char *f : {c->realm, c->nonce, c->cnonce, c->opaque})
        if (strnlen(f, TVCC_HTTP_TXT_SIZE) >= TVCC_HTTP_TXT_SIZE) __builtin_trap();
    if (ok && (!c->realm[0] || !c->nonce[0] || strlen(c->cnonce) != 16)) __builtin_trap();
    c->auth_mode = TVCC_AUTH_DIGEST;
    char buf[TVCC_HTTP_BUF_SIZE];
    u32 len = 0;
    if (tvcc_http_request_build(c, chal.c_str(), buf, sizeof(buf), &len)) {
        if (!ok || len >= sizeof(buf) || strncmp(buf, "GET /snap.jpg HTTP/1.1\r\n", 24) != 0 ||
            std::string(buf, len).compare(len - 4, 4, "\r\n\r\n") != 0 || c->nc != 1)
            __builtin_trap();
        if (!tvcc_http_request_build(c, nullptr, buf, sizeof(buf), &len) || c->nc != 2) __builtin_trap();
    } else if (ok) {
        __builtin_trap();                   // an accepted challenge always fits the request
    }
    delete c;
    return 0;
}
