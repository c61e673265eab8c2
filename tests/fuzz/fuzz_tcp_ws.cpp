// Fuzzes the WebSocket frame parser and the upgrade request's key search. The first byte picks
// the capacity. Checks: a complete frame never exceeds it and its payload is whole; a frame the
// fuzzer builds from the rest of the input parses back to the same opcode and payload, masked or
// not, in every length form.
#include <cstring>
#include <string>
#include "transport/mod_tcp.h"

static std::string frame_build(u32 op, const u8 *p, size_t n, bool mask, u32 form)
{
    std::string f;
    f += static_cast<char>(0x80 | op);
    u8 m = mask ? 0x80 : 0;
    if (form == 0 && n < 126) {
        f += static_cast<char>(m | n);
    } else if (form <= 1 && n < 65536) {
        f += static_cast<char>(m | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(m | 127);
        for (int i = 7; i >= 0; i--) f += static_cast<char>((static_cast<u64>(n) >> (8 * i)) & 0xFF);
    }
    const u8 key[4] = {0x11, 0x9c, 0x00, 0xe7};
    if (mask) f.append(reinterpret_cast<const char *>(key), 4);
    for (size_t i = 0; i < n; i++) f += static_cast<char>(mask ? p[i] ^ key[i % 4] : p[i]);
    return f;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 2 || size > 65536) return 0;
    u32 cap = 1 + data[0] * 64u;
    const u8 *in = data + 2;
    size_t n = size - 2;

    tcp_frame_t f;
    tcp_frame_ini(&f, cap, 0);
    for (size_t i = 0; i < n; i++) {
        tcp_frame_res_t r = tcp_frame_ws_put(&f, in[i]);
        if (r == TCP_FRAME_DONE) {
            if (f.len > cap || (f.len && !f.buf) || f.opcode > 15) __builtin_trap();
            u32 len;
            my_free(tcp_frame_take(&f, &len));
        } else if (r == TCP_FRAME_TOO_BIG) {
            tcp_frame_reset(&f);
        } else if (r != TCP_FRAME_MORE) {
            __builtin_trap();
        }
    }
    tcp_frame_free(&f);

    // Round trip of one frame built from the input.
    u32 op = data[1] & 0x0F;
    bool mask = data[1] & 0x10;
    u32 form = (data[1] >> 5) % 3;
    std::string fr = frame_build(op, in, n, mask, form);
    tcp_frame_ini(&f, cap, 0);
    tcp_frame_res_t r = TCP_FRAME_MORE;
    size_t i = 0;
    for (; i < fr.size() && r == TCP_FRAME_MORE; i++) r = tcp_frame_ws_put(&f, static_cast<u8>(fr[i]));
    if (n > cap) {
        if (r != TCP_FRAME_TOO_BIG) __builtin_trap();
    } else if (r != TCP_FRAME_DONE || i != fr.size() || f.opcode != op || f.len != n ||
               (n && memcmp(f.buf, in, n) != 0)) {
        __builtin_trap();
    }
    tcp_frame_free(&f);

    const char *key;
    u32 key_len;
    if (tcp_ws_key_get(reinterpret_cast<const char *>(in), static_cast<u32>(n), &key, &key_len)) {
        const char *b = reinterpret_cast<const char *>(in);
        if (key < b || key + key_len > b + n || key_len == 0 || key_len > 512) __builtin_trap();
    }
    return 0;
}
