// The periodic report's next time and the backlight choice of the power module.
#include <gtest/gtest.h>
#include "runtime/app.h"
#include "runtime/board.h"

TEST(periodic, next_report_time)
{
    const u32 day = 1797292800;             // a local midnight
    // min is an interval in minutes, ini a second of the day (36000 is 10:00). With anchor set, a
    // slot equal to now is accepted; counting on from prev, the result must lie after now. Stored
    // far behind: 100000 / 3600 is 27.7, so the 28th hourly step, 100800, is wanted rather than
    // prev + 3600.
    static const struct { const char *name; u32 now, prev, anchor, min, ini, want; } cases[] = {
        {"anchor ahead today",            day + 9 * 3600,  0, 1, 1440, 36000, day + 36000},
        {"anchor passed: tomorrow",       day + 11 * 3600, 0, 1, 1440, 36000, day + 86400 + 36000},
        {"anchor now is taken",           day + 36000,     0, 1, 1440, 36000, day + 36000},
        {"anchor passed, hourly",         day + 11 * 3600 + 5, 0, 1, 60, 36000, day + 12 * 3600},
        {"next interval from the stored", day + 36000,     day + 36000, 0, 1440, 36000, day + 86400 + 36000},
        {"stored far behind: after now",  day + 100000,    day, 0, 60, 0, day + 100800},
        {"no interval",                   day,             0, 1, 0, 36000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(periodic_next_eva(c.now, c.prev, c.anchor, c.min, c.ini), c.want);
    }
}

TEST(pow, backlight_choice_by_mains_and_profile)
{
    // Four different levels, so a wrong pick shows in the result.
    const u32 lv[4] = {30, 10, 80, 100};    // standby, battery, home page, maintenance
    // Off mains, the battery level overrides the home and maintenance profiles; an explicit
    // profile returns perc in either state. Profile 0 on mains falls back to standby, 30.
    static const struct { u32 st, profile, perc, want; } cases[] = {
        {POW_ST_ON, POW_BL_HOME, 0, 80},  {POW_ST_ON, POW_BL_MAINT, 0, 100}, {POW_ST_ON, POW_BL_STDBY, 0, 30},
        {POW_ST_ON, 0, 0, 30},            {POW_ST_OFF, POW_BL_HOME, 0, 10},  {POW_ST_OFF, POW_BL_MAINT, 0, 10},
        {POW_ST_OFF, POW_BL_EXPLICIT, 55, 55}, {POW_ST_ON, POW_BL_EXPLICIT, 5, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "st " << c.st << " profile " << c.profile);
        EXPECT_EQ(pow_bl_eva(c.st, c.profile, c.perc, lv), c.want);
    }
}
