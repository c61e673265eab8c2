// Fuzzes the cameras' answer reader (status line, header state machine, body with and without
// Content-Length): the input is what a camera sends, fed in pieces whose sizes the input's first
// bytes choose, some of them received straight into the picture buffer. Checks: the picture
// never grows past its room; a complete picture has its Content-Length or ends in FF D9; a retry
// is asked only on a first answer; the challenge text stays terminated within its buffer.
#include <cstring>
#include <vector>
#include "mail_camera/tvcc_http.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 3) return 0;
    const u32 dst_max = 1 + (data[0] | static_cast<u32>(data[1]) << 8) % 8192, piece = 1 + data[2] % 97;
    const u32 retry = data[2] >> 7;
    data += 3;
    size -= 3;
    std::vector<u8> dst(dst_max);
    tvcc_http_rx_t *rx = new tvcc_http_rx_t;
    tvcc_http_rx_ini(rx, dst.data(), dst_max, retry);
    u32 res = TVCC_RX_MORE;
    size_t at = 0;
    for (u32 turn = 0; res == TVCC_RX_MORE; turn++) {
        if (at >= size) {
            res = tvcc_http_rx_feed(rx, nullptr, 0);         // the camera closes
            break;
        }
        u32 n = static_cast<u32>(size - at < piece ? size - at : piece);
        u32 room = 0;
        u8 *into = tvcc_http_rx_body_room(rx, &room);
        if (into && room && (turn & 1)) {
            if (n > room) n = room;
            memcpy(into, data + at, n);
            res = tvcc_http_rx_body_put(rx, n);
        } else {
            res = tvcc_http_rx_feed(rx, data + at, n);
        }
        at += n;
        if (rx->body_len > dst_max) __builtin_trap();
    }
    if (res == TVCC_RX_DONE) {
        if (rx->clen_flg ? rx->body_len < rx->clen
                         : rx->body_len < 4 || dst[rx->body_len - 2] != 0xFF || dst[rx->body_len - 1] != 0xD9)
            __builtin_trap();
    }
    if ((res == TVCC_RX_RETRY_BASIC || res == TVCC_RX_RETRY_DIGEST) && !retry) __builtin_trap();
    if (memchr(rx->chal, 0, sizeof(rx->chal)) == nullptr) __builtin_trap();
    delete rx;
    return 0;
}
