// Fuzzes the radio frame decoder. Checks: a frame is taken only when its attributes fill attr_len
// exactly and lie inside the data; every attribute handed on lies inside attr_len, in order and
// without gaps; a refused frame hands on nothing; the header fields are the frame's bytes; a
// stopped walk hands on no more attributes; the tag texts stay within their room.
#include <cstring>
#include "devices/devices.h"

namespace {
struct walk_t {
    const u8 *data;
    u32 n;
    u32 pos;                        // where the next attribute must begin (offset in data)
    u32 cnt, stop_at;
};

int on_attr(void *ctx, const mod_rf_frame_t *fr, const mod_rf_attr_t *at)
{
    auto *w = static_cast<walk_t *>(ctx);
    const u8 *d = w->data;
    u32 end = RF_FRAME_HDR_LEN + d[14];
    if (fr->kind != d[0] || fr->sn != (u32(d[1]) << 24 | u32(d[2]) << 16 | u32(d[3]) << 8 | d[4])) __builtin_trap();
    if (at->val != d + w->pos + 3 || at->id != (d[w->pos] << 8 | d[w->pos + 1]) || at->len != d[w->pos + 2]) __builtin_trap();
    if (w->pos + 3u + at->len > end || end > w->n) __builtin_trap();
    w->pos += 3u + at->len;
    if (++w->cnt == w->stop_at) return 0;
    return 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 4096) return 0;
    u32 n = static_cast<u32>(size);
    walk_t w = {data, n, RF_FRAME_HDR_LEN, 0, 0};
    mod_rf_frame_t fr;
    u32 ok = mod_rf_frame_check(data, n, &fr);
    u32 walked = mod_rf_frame_walk(data, n, on_attr, &w);
    if (ok != walked) __builtin_trap();
    if (!ok && w.cnt != 0) __builtin_trap();
    if (ok && w.pos != RF_FRAME_HDR_LEN + data[14]) __builtin_trap();     // the attributes fill attr_len
    if (ok && (fr.radio_word != (u32(data[9]) << 24 | u32(data[10]) << 16 | u32(data[11]) << 8 | data[12]) ||
               fr.signal != data[13]))
        __builtin_trap();
    if (ok && w.cnt > 1) {                      // a walk told to stop after the first attribute stops
        walk_t s = {data, n, RF_FRAME_HDR_LEN, 0, 1};
        mod_rf_frame_walk(data, n, on_attr, &s);
        if (s.cnt != 1) __builtin_trap();
    }
    char text[2 * 16 + 1 + 1];
    text[sizeof(text) - 1] = 0x7F;
    u32 tn = n > 16 ? 16 : n;
    mod_rf_tag_str(data, tn, text);
    if (strlen(text) != 2 * tn || text[sizeof(text) - 1] != 0x7F) __builtin_trap();
    if (n >= RF_KBD_TAG_LEN) {
        char k[RF_KBD_TAG_LEN + 1];
        u32 kok = mod_rf_kbd_tag_str(data, k);
        if (strlen(k) != (kok ? RF_KBD_TAG_LEN : 0)) __builtin_trap();
    }
    return 0;
}
