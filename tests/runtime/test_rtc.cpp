// The application clock on the simulated real-time clock: UTC and local views, the zone link and
// its refusals, the start-up setting with a flat battery, the date setter and the read fault.
#include <cstring>
#include <thread>
#include <unistd.h>
#include "runtime/rtc.h"
#include "test_env.h"

namespace {
class clock_t_ : public sim_env {};
const u32 WINTER = 1736942400;      // 2025-01-15 12:00:00 UTC
const u32 SUMMER = 1752580800;      // 2025-07-15 12:00:00 UTC
std::string link_target(const std::string &p)
{
    char b[512];
    ssize_t n = readlink(p.c_str(), b, sizeof(b) - 1);
    return n > 0 ? std::string(b, (size_t)n) : "";
}
}

TEST_F(clock_t_, local_and_utc_views_follow_the_zone)
{
    static const struct { const char *zone; u32 ts; s32 ofs; } cases[] = {
        {"Europe/Rome", WINTER, 3600},
        {"Europe/Rome", SUMMER, 7200},
        {"America/New_York", WINTER, -18000},
        {"UTC", SUMMER, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_EQ(mod_rtc_tz_set(c.zone, 1), 1);
        EXPECT_EQ(link_target(rpath("/etc/localtime")), std::string("/usr/share/zoneinfo/") + c.zone);
        sim_rtc_set(c.ts);
        u32 utc = mod_rtc_ts_get();
        EXPECT_NEAR((double)utc, (double)c.ts, 2);
        EXPECT_NEAR((double)mod_rtc_ts_local_get(), (double)utc + c.ofs, 2);
    }
}

TEST_F(clock_t_, zone_outside_the_zone_database_refused)
{
    ASSERT_EQ(mod_rtc_tz_set("Europe/Rome", 1), 1);
    for (const char *bad : {"../../../etc/passwd", "/etc/passwd", "Europe/../../etc/shadow", "Nowhere/Atlantis",
                            "Europe", "Europe/Rome\nx", "zone.tab", "tzdata.zi", "leapseconds", "iso3166.tab"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(mod_rtc_tz_set(bad, 1), 0);
        EXPECT_EQ(mod_rtc_date_time_put(nullptr, "", bad, 1), 0);
    }
    EXPECT_EQ(link_target(rpath("/etc/localtime")), "/usr/share/zoneinfo/Europe/Rome");   // left alone
    EXPECT_EQ(mod_rtc_tz_set("+01:00", 0), 0);          // no GMT conversion available: refused
}

TEST_F(clock_t_, start_up_replaces_a_flat_clock_by_the_earliest_time)
{
    sim_rtc_flat_set(1);                                // reads 2000
    EXPECT_EQ(mod_rtc_ts_init(MOD_RTC_TS_BUILD, "", 1), 1);
    EXPECT_NEAR((double)sim_rtc_get(), (double)MOD_RTC_TS_BUILD, 2);
    EXPECT_NEAR((double)sim_sys_time_get(), (double)MOD_RTC_TS_BUILD, 2);
    // A clock reading exactly the earliest time is kept (only the system clock is set).
    sim_rtc_set(MOD_RTC_TS_BUILD + 100);
    sim_commands_clear();
    EXPECT_EQ(mod_rtc_ts_init(MOD_RTC_TS_BUILD + 100, "", 1), 1);
    for (const auto &c : sim_commands_get()) EXPECT_EQ(c.find("rtc-set"), std::string::npos);
}

// The catalogue's zone ids as the store's hooks resolve them: kind 1 the zone's rules, summer time
// included; kind 0 the fixed GMT offset. A zone that resolves to nothing, or to no zone file, is refused.
TEST_F(clock_t_, catalogue_zone_ids_resolved_by_their_kind)
{
    mod_rtc_tz_name_hook = [](const char *z, char *out, u32 size) {
        const char *n = !strcmp(z, "TZ_LONDON") ? "Europe/London" : !strcmp(z, "TZ_NEW_YORK") ? "America/New_York"
                      : !strcmp(z, "TZ_GONE") ? "Nowhere/Atlantis" : !strcmp(z, "TZ_OUT") ? "../../etc/passwd" : nullptr;
        if (!n) return 0;
        snprintf(out, size, "%s", n);
        return 1;
    };
    mod_rtc_tz_gmt_hook = [](const char *z, char *out, u32 size) {
        if (strcmp(z, "TZ_LONDON") && strcmp(z, "TZ_NEW_YORK")) return 0;
        snprintf(out, size, "%s", !strcmp(z, "TZ_LONDON") ? "GMT" : "GMT+5");
        return 1;
    };
    static const struct { const char *zone; u32 kind; int res; const char *link; u32 ts; s32 ofs; } cases[] = {
        {"TZ_LONDON", 1, 1, "Europe/London", SUMMER, 3600},     // summer time applies
        {"TZ_LONDON", 0, 1, "Etc/GMT", SUMMER, 0},              // a fixed offset
        {"TZ_NEW_YORK", 1, 1, "America/New_York", WINTER, -18000},
        {"TZ_NEW_YORK", 0, 1, "Etc/GMT+5", SUMMER, -18000},
        {"Europe/Rome", 1, 1, "Europe/Rome", SUMMER, 7200},     // a zone name stays one
        {"TZ_GONE", 1, 0, "Europe/Rome", 0, 0},
        {"TZ_OUT", 1, 0, "Europe/Rome", 0, 0},
        {"TZ_NOWHERE", 1, 0, "Europe/Rome", 0, 0},
        {"TZ_NOWHERE", 0, 0, "Europe/Rome", 0, 0},
        {"Europe/Rome", 0, 0, "Europe/Rome", 0, 0},             // a name is no offset text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " kind " + std::to_string(c.kind));
        if (!c.res) {
            ASSERT_EQ(mod_rtc_tz_set("Europe/Rome", 1), 1);
        }
        EXPECT_EQ(mod_rtc_tz_set(c.zone, c.kind), c.res);
        EXPECT_EQ(mod_rtc_date_time_put(nullptr, "", c.zone, c.kind), c.res);
        EXPECT_EQ(link_target(rpath("/etc/localtime")), std::string("/usr/share/zoneinfo/") + c.link);
        if (!c.res) continue;
        sim_rtc_set(c.ts);
        EXPECT_NEAR((double)mod_rtc_ts_local_get(), (double)mod_rtc_ts_get() + c.ofs, 2);
    }
    mod_rtc_tz_name_hook = nullptr;
    mod_rtc_tz_gmt_hook = nullptr;
}

// A stored zone that cannot be applied never keeps the clocks from being set at start-up: the
// trouble is logged and the local time runs on UTC.
TEST_F(clock_t_, start_up_with_a_zone_that_cannot_be_applied_sets_the_clock_on_utc)
{
    ASSERT_EQ(mod_rtc_tz_set("Europe/Rome", 1), 1);
    sim_rtc_set(SUMMER);
    EXPECT_EQ(mod_rtc_ts_init(MOD_RTC_TS_BUILD, "TZ_UNKNOWN", 1), 1);
    EXPECT_EQ(log.count("stored zone not applied, local time on UTC"), 1);
    EXPECT_EQ(link_target(rpath("/etc/localtime")), "/usr/share/zoneinfo/UTC");
    EXPECT_NEAR((double)sim_sys_time_get(), (double)SUMMER, 2);
    EXPECT_NEAR((double)mod_rtc_ts_local_get(), (double)SUMMER, 2);
    // a flat clock is still replaced by the earliest time
    sim_rtc_flat_set(1);
    EXPECT_EQ(mod_rtc_ts_init(MOD_RTC_TS_BUILD, "Nowhere/Atlantis", 1), 1);
    EXPECT_NEAR((double)sim_rtc_get(), (double)MOD_RTC_TS_BUILD, 2);
}

TEST_F(clock_t_, date_text_sets_both_clocks_in_local_time)
{
    sim_rtc_set(WINTER);
    u32 ts = 1;
    EXPECT_EQ(mod_rtc_date_time_put(&ts, "", "Europe/Rome", 1), 1);   // only the zone
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(mod_rtc_date_time_put(&ts, "2025-07-15 14:00:00", "", 1), 1);
    EXPECT_EQ(ts, SUMMER);                              // 14:00 summer time in Rome is 12:00 UTC
    EXPECT_NEAR((double)sim_rtc_get(), (double)SUMMER, 2);
    EXPECT_EQ(mod_rtc_date_time_put(&ts, "2025-0x-15 14:00:00", "", 1), 0);
}

TEST_F(clock_t_, date_fields_out_of_range_refused_and_the_clock_left_alone)
{
    ASSERT_EQ(mod_rtc_tz_set("UTC", 1), 1);
    static const struct { const char *text; int res; u32 ts; } cases[] = {
        {"2025-13-40 25:61:00", 0, 0},
        {"2025-00-10 10:00:00", 0, 0},
        {"2025-02-29 10:00:00", 0, 0},          // not a leap year
        {"2024-02-29 10:00:00", 1, 1709200800},
        {"2025-04-31 10:00:00", 0, 0},
        {"2025-04-00 10:00:00", 0, 0},
        {"2025-04-30 24:00:00", 0, 0},
        {"2025-04-30 23:60:00", 0, 0},
        {"2025-04-30 23:59:60", 0, 0},
        {"1969-12-31 23:59:59", 0, 0},
        {"1970-01-01 00:00:00", 1, 0},
        {"2069-12-31 23:59:59", 1, 3155759999u},   // the last second of the chip's century
        {"2070-01-01 00:00:00", 0, 0},
        {"9999-12-31 23:59:59", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        sim_rtc_set(WINTER);
        u32 ts = 7;
        EXPECT_EQ(mod_rtc_date_time_put(&ts, c.text, "", 1), c.res);
        EXPECT_EQ(ts, c.ts);
        EXPECT_NEAR((double)sim_rtc_get(), c.res ? (double)c.ts : (double)WINTER, 2);
    }
}

// The console's time stamp is where a failing clock is often seen first: its own line is written
// outside the stamped line's lock (code that logs before the start-up made the locks recursive).
TEST_F(clock_t_, clock_failing_first_under_a_stamped_line_logs_both)
{
    mod_rtc_ts_get();                           // a good read clears the logged fault
    sim_rtc_fail_set(1);
    std::thread t([] { my_printf("[TEST] a stamped line\n"); });
    t.join();
    EXPECT_EQ(log.count("clock read failure"), 1);
    EXPECT_EQ(log.count("[TEST] a stamped line"), 1);
    sim_rtc_fail_set(0);
    mod_rtc_ts_get();
}

TEST_F(clock_t_, unreadable_clock_falls_back_to_the_system_clock_logged_once)
{
    sim_rtc_fail_set(1);
    u32 a = mod_rtc_ts_get(), b = mod_rtc_ts_get();
    EXPECT_NEAR((double)a, (double)sim_sys_time_get(), 2);
    EXPECT_NE(b, 0u);
    EXPECT_EQ(log.count("clock read failure"), 1);
    u32 t = 5;
    EXPECT_EQ(mod_rtc_get_current_ts(&t), 0);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(mod_rtc_hw_clock_alarm_set(60), 0);
    sim_rtc_fail_set(0);
    EXPECT_EQ(mod_rtc_hw_clock_alarm_set(1), 0);        // 0 or 1 second arms nothing
    EXPECT_EQ(mod_rtc_hw_clock_alarm_set(60), 1);
    EXPECT_NEAR((double)sim_rtc_alarm_get(), (double)sim_rtc_get() + 60, 2);
}
