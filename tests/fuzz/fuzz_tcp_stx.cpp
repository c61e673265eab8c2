// Fuzzes the STX...ETX / STX...EOT splitter, fed byte by byte and in runs, against a plain
// reference: the same frames, in the same order, and the same point where a frame grows past the
// capacity. The first byte picks the capacity and the end byte.
#include <string>
#include <vector>
#include "transport/mod_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    u32 cap = 2 + (data[0] & 0x7F) * 8u;
    u8 end = data[0] & 0x80 ? TCP_EOT : TCP_ETX;

    std::vector<std::string> want;
    size_t want_big = 0;                // position of the byte that overflows, 0 none
    std::string cur;
    bool in = false;
    for (size_t i = 1; i < size && !want_big; i++) {
        u8 b = data[i];
        if (!in) {
            if (b == TCP_STX) {
                cur.assign(1, static_cast<char>(b));
                in = true;
            }
            continue;
        }
        if (cur.size() >= cap) {
            want_big = i;
            break;
        }
        cur += static_cast<char>(b);
        if (b == end) {
            want.push_back(cur);
            in = false;
        }
    }

    tcp_frame_t f;
    tcp_frame_ini(&f, cap, end);
    std::vector<std::string> got;
    size_t got_big = 0;
    for (size_t i = 1; i < size; i++) {
        tcp_frame_res_t r = tcp_frame_stx_put(&f, data[i]);
        if (r == TCP_FRAME_DONE) {
            u32 len;
            u8 *b = tcp_frame_take(&f, &len);
            if (len > cap) __builtin_trap();
            got.emplace_back(reinterpret_cast<char *>(b), len);
            my_free(b);
        } else if (r == TCP_FRAME_TOO_BIG) {
            got_big = i;
            break;
        } else if (r != TCP_FRAME_MORE) {
            __builtin_trap();
        }
    }
    tcp_frame_free(&f);
    if (got != want || got_big != want_big) __builtin_trap();

    // the same stream fed in runs, as the receive loop does, cut into reads of 1 to 64 bytes
    // whose lengths come from the stream itself
    tcp_frame_ini(&f, cap, end);
    got.clear();
    got_big = 0;
    for (size_t at = 1; at < size && !got_big;) {
        size_t to = at + 1 + data[at] % 64;
        if (to > size) to = size;
        while (at < to) {
            u32 used = 0;
            tcp_frame_res_t r = tcp_frame_stx_feed(&f, data + at, static_cast<u32>(to - at), &used);
            if (used == 0 || used > to - at) __builtin_trap();
            at += used;
            if (r == TCP_FRAME_DONE) {
                u32 len;
                u8 *b = tcp_frame_take(&f, &len);
                if (len > cap) __builtin_trap();
                got.emplace_back(reinterpret_cast<char *>(b), len);
                my_free(b);
            } else if (r == TCP_FRAME_TOO_BIG) {
                got_big = at - 1;
                break;
            } else if (r != TCP_FRAME_MORE || at != to) {
                __builtin_trap();
            }
        }
    }
    tcp_frame_free(&f);
    if (got != want || got_big != want_big) __builtin_trap();
    return 0;
}
