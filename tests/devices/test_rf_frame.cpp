// Radio frame decoding: the attribute walk over well-formed and malformed frames.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "devices/devices.h"

namespace {
// Builds radio frames by hand and checks that the attribute walk reports the attributes of a sound
// frame and nothing of a malformed one. Each case passes a frame to mod_rf_frame_walk, which hands
// every attribute to rec, and rec appends it to a text that is compared with the expected one. The
// attribute length in the header is given apart from the attribute bytes, so the two can disagree.
std::vector<u8> frame(u8 kind, u8 attr_len, const std::vector<u8> &attrs)
{
    std::vector<u8> f(RF_FRAME_HDR_LEN + attrs.size());
    // The serial 12345678 opens each expected entry, and attr_len is the last byte.
    const u8 head[RF_FRAME_HDR_LEN] = {kind, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0x40, 2, attr_len};
    memcpy(f.data(), head, sizeof(head));
    for (size_t i = 0; i < attrs.size(); i++) f[RF_FRAME_HDR_LEN + i] = attrs[i];
    return f;
}
int rec(void *ctx, const mod_rf_frame_t *fr, const mod_rf_attr_t *at)
{
    auto *s = static_cast<std::string *>(ctx);
    char b[32];
    snprintf(b, sizeof(b), "%08X:%04X/%u;", fr->sn, at->id, at->len);
    *s += b;
    // Returning 1 reports the attribute as accepted.
    return 1;
}
}  // namespace

TEST(rf_frame, walk_takes_whole_attributes_and_refuses_malformed_frames_whole)
{
    // Two attributes of 3 + 1 bytes each, so the matching attr_len is 8.
    const std::vector<u8> two = {0x42, 0x03, 1, 0x01, 0x41, 0x00, 1, 0x01};
    static const struct {
        const char *name;
        std::vector<u8> f;
        u32 ok;
        const char *seen;
    } cases[] = {
        {"two attributes", frame(2, 8, two), 1, "12345678:4203/1;12345678:4100/1;"},
        {"attr_len 0", frame(2, 0, {}), 0, ""},
        {"header only, short", std::vector<u8>(14, 0), 0, ""},
        {"attr_len past the data", frame(2, 9, two), 0, ""},
        {"attribute length past attr_len", frame(2, 4, {0x42, 0x03, 5, 1}), 0, ""},
        // the frame goes on after attr_len: the attribute's last byte would be one of those
        {"attribute one byte past attr_len", frame(2, 4, {0x42, 0x03, 2, 1, 0xEE}), 0, ""},
        {"second attribute one byte past attr_len", frame(2, 8, {0x42, 0x03, 1, 1, 0x41, 0x00, 2, 1, 0xEE}), 0, ""},
        {"second attribute cut: nothing of it used", frame(2, 6, {0x42, 0x03, 1, 1, 0x41, 0x00}), 0, ""},
        {"bytes after attr_len ignored", frame(2, 4, {0x42, 0x03, 1, 1, 0xFF, 0xFF}), 1, "12345678:4203/1;"},
        {"attribute length 255 in a short frame", frame(2, 5, {0x42, 0x03, 255, 1, 2}), 0, ""},
        {"zero-length attribute", frame(3, 3, {0x44, 0x41, 0}), 1, "12345678:4441/0;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        EXPECT_EQ(mod_rf_frame_walk(c.f.data(), u32(c.f.size()), rec, &seen), c.ok);
        // An empty text for a refused frame proves that lengths are checked before the first
        // callback. With attr_len 6, the first attribute is whole, yet it must not be reported.
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(rf_frame, tag_text_is_two_hex_digits_a_byte)
{
    // Both tags hold nibbles of zero: without padding, 0A 01 would come out as A1.
    const u8 a[] = {0x0A, 0x01}, b[] = {0xA0, 0x10};
    char ta[8], tb[8];
    mod_rf_tag_str(a, 2, ta);
    mod_rf_tag_str(b, 2, tb);
    EXPECT_STREQ(ta, "0A01");
    EXPECT_STREQ(tb, "A010");
}
