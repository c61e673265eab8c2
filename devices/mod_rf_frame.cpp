// mod_rf_frame.cpp: the radio frame decoder (the data of indication item 34) and the tag texts.
// Pure functions of their input: no database, no messages (the fuzz target builds this file alone).
#include "devices/mod_rf.h"

// Checks a raw radio frame, steps through its attributes and turns tag bytes into text.
// mod_rf_frame_walk has mod_rf_frame_check prove all attribute lengths first, so its callback is
// given no attribute that runs past the frame. Nothing is copied: at.val points into the caller's
// data.
static u32 rf_frame_attrs_ok(const u8 *a, u32 alen)
{
    u32 pos = 0;
    while (pos < alen) {
        if (alen - pos < 3 || a[pos + 2] > alen - pos - 3) return 0;    // runs past attr_len
        pos += 3u + a[pos + 2];
    }
    return 1;
}

// A frame without attributes is refused, while bytes after the last attribute are ignored.
u32 mod_rf_frame_check(const u8 *data, u32 n, mod_rf_frame_t *fr)
{
    if (!data || n < RF_FRAME_HDR_LEN) return 0;
    u32 alen = data[14];
    if (alen == 0 || alen > n - RF_FRAME_HDR_LEN || !rf_frame_attrs_ok(data + RF_FRAME_HDR_LEN, alen)) return 0;
    if (fr) {
        fr->kind = data[0];
        fr->sn = rf_be32(data + 1);
        fr->radio_word = rf_be32(data + 9);
        fr->signal = data[13];
    }
    return 1;
}

u32 mod_rf_frame_walk(const u8 *data, u32 n, rf_attr_fn_t fn, void *ctx)
{
    mod_rf_frame_t fr;
    if (!mod_rf_frame_check(data, n, &fr)) return 0;
    const u8 *a = data + RF_FRAME_HDR_LEN;
    u32 alen = data[14];
    for (u32 pos = 0; pos < alen;) {
        mod_rf_attr_t at = {.id = u16(a[pos] << 8 | a[pos + 1]), .len = a[pos + 2], .val = a + pos + 3};
        pos += 3u + at.len;
        // A callback returning 0 stops the walk, but the frame was valid, so the result is still
        // 1.
        if (fn && !fn(ctx, &fr, &at)) break;
    }
    return 1;
}

// out needs 2 * n + 1 bytes.
void mod_rf_tag_str(const u8 *tag, u32 n, char *out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (u32 i = 0; i < n; i++) {
        out[2 * i] = hex[tag[i] >> 4];
        out[2 * i + 1] = hex[tag[i] & 15];
    }
    out[2 * n] = 0;
}

u32 mod_rf_kbd_tag_str(const u8 *tag, char *out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (u32 i = 0; i < RF_KBD_TAG_LEN; i++) {
        if (tag[i] > 15) {
            out[0] = 0;
            return 0;
        }
        out[i] = hex[tag[i]];
    }
    out[RF_KBD_TAG_LEN] = 0;
    return 1;
}
