// MOD_IND's answer boxes and MOD_OUT's PDU 23 layout.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/board.h"
#include "runtime/mod.h"
#include "runtime/psc.h"

namespace {
// Checks three small conversions at the edge of the board code: indication items into answer
// boxes, an output setting into its 14 bytes, and an area mask into digits. item() builds the
// frame the box tests feed to mod_ind: byte 0 counts the code, the length byte and the data, so 63
// data bytes give 65 there and 63 in byte 2. A box is then read with mod_ind_get_wait, which also
// empties it. The digit test replaces the area count by a hook and removes it at the end.
mod_psc_ind_t item(u8 code, const std::vector<u8> &data)
{
    mod_psc_ind_t it = {};
    it.frame[0] = (u8)(data.size() + 2);
    it.frame[1] = code;
    it.frame[2] = (u8)data.size();
    if (!data.empty()) memcpy(it.frame + 3, data.data(), data.size());
    return it;
}
}

TEST(mod_ind, items_fill_their_box_only_with_the_right_length)
{
    // Items 17 and 20 need exactly one byte and item 46 exactly 63; one byte more or less leaves
    // the box empty. Item 21 fills no box, and box 0 is the one looked at.
    static const struct { const char *name; u8 code; u32 len; u32 box; int filled; } cases[] = {
        {"item 17, one byte: box 0",          17, 1,  0, 1},
        {"item 20, one byte: box 1",          20, 1,  1, 1},
        {"item 20, two bytes: box 1 left",    20, 2,  1, 0},
        {"item 17, no byte: box 0 left",      17, 0,  0, 0},
        {"item 46, 63 bytes: box 2",          46, 63, 2, 1},
        {"item 46, 64 bytes: box 2 left",     46, 64, 2, 0},
        {"item 21: no box",                   21, 1,  0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_ind(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        std::vector<u8> d(c.len);
        // Starting at 3 keeps the data apart from the zeroed out buffer, so a read that copied
        // nothing would fail the comparison.
        for (u32 i = 0; i < c.len; i++) d[i] = (u8)(i + 3);
        mod_psc_ind_t it = item(c.code, d);
        mod_ind(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &it);
        u8 out[MOD_IND_DATA_SIZE] = {};
        ASSERT_EQ(mod_ind_get_wait(c.box, out, 0), c.filled);
        if (c.filled) {
            EXPECT_EQ(memcmp(out, d.data(), c.len), 0);
            EXPECT_EQ(mod_ind_get_wait(c.box, out, 0), 0);      // the read emptied it
        }
    }
}

TEST(mod_ind, new_answer_overwrites_clear_empties_and_bad_boxes_refused)
{
    mod_ind(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    mod_psc_ind_t a = item(20, {1}), b = item(20, {3});
    mod_ind(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &a);
    mod_ind(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &b);
    u8 out[MOD_IND_DATA_SIZE] = {};
    ASSERT_EQ(mod_ind_get_wait(1, out, 0), 1);
    EXPECT_EQ(out[0], 3);
    // The read above emptied box 1, so it is filled again to give mod_ind_clear something to
    // remove.
    mod_ind(MOD_EVE_PSC_IND_ITEM, MOD_PSC, &a);
    mod_ind_clear(1);
    EXPECT_EQ(mod_ind_get_wait(1, out, 0), 0);
    mod_ind_clear(7);                                       // does nothing
    EXPECT_EQ(mod_ind_get_wait(3, out, 0), 0);
    EXPECT_EQ(mod_ind_get_wait(2, out, 1), 0);              // waits one tic, then empty
}

TEST(mod_out, pdu_carries_id_mode_and_big_endian_words)
{
    mod_out_set_t o = {MOD_OUT_LED_ORANGE, 0, {}, 500, 0x01020304, 1111000};
    u8 d[14] = {};
    ASSERT_EQ(mod_out_pdu_build(&o, d), 14u);
    // Two single bytes are followed by three 32-bit words, high byte first: 500 is 00 00 01 F4 and
    // 1111000 is 00 10 F3 D8. That makes 2 + 3 * 4 = 14 bytes.
    const u8 want[14] = {6, 0, 0, 0, 0x01, 0xF4, 1, 2, 3, 4, 0x00, 0x10, 0xF3, 0xD8};
    EXPECT_EQ(memcmp(d, want, 14), 0);
}

#include "runtime/util.h"
namespace {
u32 area_cnt;
u32 area_cnt_fake(u32 *count)
{
    *count = area_cnt;
    return 1;
}
}

TEST(mod_app, area_mask_to_digits)
{
    // Bit 0 stands for area 1, so 0x5 (bits 0 and 2) gives "13". With 3 areas just bits 0 to 2
    // count, and 0xF8 has none of them. The buffer needs one place per area, not per set bit: 3
    // places for 4 areas are refused even for mask 0x1.
    static const struct { const char *name; u32 areas, msk, buf_len; int res; const char *txt; } cases[] = {
        {"3 areas, mask 0x5: 1 and 3",          3, 0x5,  8, 1, "13"},
        {"bits above the areas are left",       3, 0xF8, 8, 1, ""},
        {"4 areas, all",                        4, 0xF,  4, 1, "1234"},
        {"buffer below the number of areas",    4, 0x1,  3, 0, ""},
    };
    util_pnl_area_cnt_hook_set(area_cnt_fake);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        area_cnt = c.areas;
        char buf[8] = {};
        // A start value no case expects, so a length that was not written shows up in the
        // comparison.
        u32 len = 99;
        ASSERT_EQ(app_area_msk_to_buf_eva(buf, c.buf_len, &len, c.msk), c.res);
        if (c.res) { EXPECT_EQ(std::string(buf, len), c.txt); }
    }
    // The hook is global and would otherwise still answer in later tests.
    util_pnl_area_cnt_hook_set(nullptr);
}
