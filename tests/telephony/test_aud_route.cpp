// The mixer-route arbiter and the levels, on the mixer commands the simulated board records.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "runtime/test_env.h"
#include "telephony/svc_aud_route.h"

namespace {
// The recorded mixer lines since the last call, without "shell amixer -q cset numid=".
std::vector<std::string> mixer_take(void)
{
    // Clears the whole command log after reading it, including lines that are not mixer commands,
    // so a check sees just what came after the previous one.
    std::vector<std::string> out;
    for (const auto &c : sim_commands_get()) {
        const std::string pre = "shell amixer -q cset numid=";
        if (c.compare(0, pre.size(), pre) == 0) out.push_back(c.substr(pre.size()));
    }
    sim_commands_clear();
    return out;
}
using lines = std::vector<std::string>;
// The on and off lines of each route bit, as the codec's controls are numbered.
const lines bit_on[] = {
    {"87 on", "81 on", "6 5", "1 off,on"}, {"79 on", "5 5", "1 off,on"}, {"47 on", "46 100", "49 on"},
    {"58 on", "55 1"}, {"60 on", "53 1"}, {"23 on,off", "26 on,off"}, {"72 on"}, {"74 on", "30 1"},
    {"62 on", "51 7"}, {"87 on", "81 on", "6 7", "1 off,on"},
};
// Each row undoes the matching on row in reverse order, so the control switched on first goes off
// last.
const lines bit_off[] = {
    {"1 off,off", "6 0", "81 off", "87 off"}, {"1 off,off", "5 0", "79 off"}, {"49 off", "46 0", "47 off"},
    {"55 0", "58 off"}, {"53 0", "60 off"}, {"26 off,off", "23 off,off"}, {"72 off"}, {"30 0", "74 off"},
    {"51 0", "62 off"}, {"1 off,off", "6 0", "81 off", "87 off"},
};
// Rows are joined in ascending bit order: 12 is 4 and 8, so rows 2 and 3 give "47 on", "46 100",
// "49 on", "58 on", "55 1". Row 2 has the speaker level 100 built in.
lines bits(u32 mask, bool on)
{
    lines out;
    for (u32 i = 0; i < 10; i++)
        if (mask >> i & 1) out.insert(out.end(), (on ? bit_on : bit_off)[i].begin(), (on ? bit_on : bit_off)[i].end());
    return out;
}
}   // namespace

class aud_route_env : public sim_env {};

TEST_F(aud_route_env, requesters_share_bits)
{
    aud_route_t r = {};
    // 60 maps to level 100, which the "46 100" in the on table relies on.
    ASSERT_EQ(aud_route_vol_set(&r, AUDO_VOL_SPK_DEF, 60), 1);
    // The steps share one arbiter, so their order counts. LOCAL already holds 12 when it asks for
    // 4 again: nothing is sent, and its later off still switches both 4 and 8, so a mask is added
    // to the requester's own bits and does not replace them.
    struct {
        u32 user;
        u16 mask;
        u32 on;
        u8 gsm;
        lines want;
    } steps[] = {
        {AUDO_USER_LOCAL, 12, 1, 1, bits(12, true)},
        {AUDO_USER_REMOTE_VV, 932, 1, 1, bits(32 | 128 | 256 | 512, true)},    // 4 is held by the local route
        {AUDO_USER_REMOTE_VV, 932, 1, 1, {}},                                   // repeated: nothing
        {AUDO_USER_REMOTE_VV, 932, 0, 1, bits(32 | 128 | 256 | 512, false)},
        {AUDO_USER_LOCAL, 4, 1, 1, {}},
        {AUDO_USER_LOCAL, 12, 0, 1, bits(12, false)},
        {AUDO_USER_LINE, 256, 1, 3, {"62 on", "51 5"}},                        // the 4G and 3G modems' level
        {AUDO_USER_LINE, 256, 0, 3, bits(256, false)},
        {AUDO_USER_REC, 1, 1, 0, bits(1, true)},
        {AUDO_USER_TEL_PLAY, 1, 1, 0, {}},
        {AUDO_USER_REC, 1, 0, 0, {}},                                           // still held by the prompts
        {AUDO_USER_TEL_PLAY, 1024, 1, 0, {}},                                   // bits above 512: no commands
    };
    sim_commands_clear();
    for (const auto &s : steps) {
        EXPECT_EQ(aud_route_swi(&r, s.user, s.mask, s.on, s.gsm), 1);
        EXPECT_EQ(mixer_take(), s.want) << "requester " << s.user << " mask " << s.mask << " on " << s.on;
    }
    // 1 + 1024: a bit without mixer lines is still remembered for its requester.
    EXPECT_EQ(r.msk[AUDO_USER_TEL_PLAY], 1025);
    EXPECT_EQ(aud_route_swi(&r, AUDO_USER_NUM, 1, 1, 0), 0);
}

TEST_F(aud_route_env, a_failing_control_stops_the_walk)
{
    aud_route_t r = {};
    sim_shell_fail_set("amixer -q cset numid=74 on");
    // The failing line itself is recorded, then the walk ends: 128 does not get to its "30 1" and
    // 512 sends nothing.
    EXPECT_EQ(aud_route_swi(&r, AUDO_USER_REMOTE_AMB, 672, 1, 1), 0);      // bits 32, 128, 512
    EXPECT_EQ(mixer_take(), (lines{"23 on,off", "26 on,off", "74 on"}));
    sim_shell_fail_set("amixer -q cset numid=64 1");
    EXPECT_EQ(aud_route_mixer_init(), 0);
    EXPECT_EQ(mixer_take(), (lines{"25 7,0", "64 1"}));
    sim_shell_fail_set("");
    EXPECT_EQ(aud_route_mixer_init(), 1);
    EXPECT_EQ(mixer_take(), (lines{"25 7,0", "64 1", "19 on", "56 1"}));
}

TEST_F(aud_route_env, levels)
{
    // The curve is far from linear: 0 and 1 both give 0, while 2 already gives 71.
    struct {
        u32 value;
        u8 level;
    } cases[] = {{60, 100}, {1, 0}, {0, 0}, {2, 71}, {100, 120}};
    for (auto c : cases) EXPECT_EQ(aud_route_spk_level(c.value), c.level) << c.value;
    aud_route_t r = {};
    ASSERT_EQ(aud_route_vol_set(&r, AUDO_VOL_SPK_DEF, 60), 1);
    ASSERT_EQ(aud_route_vol_set(&r, AUDO_VOL_SPK, 2), 1);
    EXPECT_EQ(r.spk_level, 71);
    EXPECT_EQ(r.spk_def, 100);                  // kept for the end of the playback
    sim_commands_clear();
    // Switching the route on sends the current spk_level, 71, and not spk_def.
    EXPECT_EQ(aud_route_swi(&r, AUDO_USER_LOCAL, 4, 1, 0), 1);
    EXPECT_EQ(mixer_take(), (lines{"47 on", "46 71", "49 on"}));
    // The line level goes out at once, without a route switch.
    EXPECT_EQ(aud_route_vol_set(&r, AUDO_VOL_LINE, 9), 1);
    EXPECT_EQ(mixer_take(), (lines{"22 9,0"}));
    EXPECT_EQ(aud_route_vol_set(&r, 3, 9), 0);
}
