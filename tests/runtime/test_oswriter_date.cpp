// test_oswriter_date.cpp: the local date text of the terminal protocol, both ways.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "runtime/oswriter.h"

namespace {

// Checks the conversion between a UTC timestamp and its local text of seven dash-separated fields,
// year to second with the weekday fourth, in both directions. The fixture pins the process to Rome
// time, since the expected texts depend on it, and puts the old zone back afterwards. One test
// covers writing, one covers reading with its refusals, and the last feeds written texts back to
// the reader.
class prog_date : public ::testing::Test {
protected:
    std::string old_tz;
    void zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        // tzset() makes the C library take up the new TZ at once; localtime_r() need not reread
        // it.
        tzset();
    }
    void SetUp() override
    {
        const char *t = getenv("TZ");
        // Copied, because zone() changes TZ and the text returned by getenv() may not survive
        // that.
        old_tz = t ? t : "";
        zone("Europe/Rome");
    }
    void TearDown() override
    {
        if (old_tz.empty()) unsetenv("TZ");
        else setenv("TZ", old_tz.c_str(), 1);
        tzset();
    }
};

TEST_F(prog_date, ts_to_text_and_its_size)
{
    char buf[32];
    // 2024-02-29 10:00:00 in Rome (UTC+1), a Thursday.
    ASSERT_EQ(prog_date_time_ts_to_local_dt(buf, sizeof(buf), 1709197200), 1);
    EXPECT_STREQ(buf, "2024-02-29-4-10-00-00");
    // 21 characters and the terminator must fit in fewer than buf_len bytes.
    EXPECT_EQ(prog_date_time_ts_to_local_dt(buf, 22, 1709197200), 0);
    EXPECT_EQ(prog_date_time_ts_to_local_dt(buf, 23, 1709197200), 1);
    EXPECT_EQ(prog_date_time_ts_to_local_dt(nullptr, 23, 1709197200), 1);
    // Summer time: 2024-07-01 12:00:00 UTC is 14:00 in Rome, a Monday.
    ASSERT_EQ(prog_date_time_ts_to_local_dt(buf, sizeof(buf), 1719835200), 1);
    EXPECT_STREQ(buf, "2024-07-01-1-14-00-00");
}

TEST_F(prog_date, text_to_ts)
{
    // On 31 March 2024 Rome clocks jump from 02:00 to 03:00, so 02:30 does not exist and is
    // refused, not moved to a neighbouring hour. In "1x4" the x is dropped and the hour reads 14.
    static const struct {
        const char *name, *text;
        int res;
        u32 ts;
    } cases[] = {
        {"29 February of a leap year", "2024-02-29-4-10-00-00", 1, 1709197200},
        {"summer time", "2024-07-01-1-14-00-00", 1, 1719835200},
        {"weekday is ignored", "2024-07-01-6-14-00-00", 1, 1719835200},
        {"other characters skipped", "2024-07-01-1-1x4-00-00", 1, 1719835200},
        {"30 February", "2024-02-30-5-10-00-00", 0, 0},
        {"29 February of 2023", "2023-02-29-3-10-00-00", 0, 0},
        {"31 April", "2024-04-31-3-10-00-00", 0, 0},
        {"month 13", "2024-13-01-1-10-00-00", 0, 0},
        {"month 0", "2024-00-01-1-10-00-00", 0, 0},
        {"hour 24", "2024-07-01-1-24-00-00", 0, 0},
        {"minute 60", "2024-07-01-1-10-60-00", 0, 0},
        {"second 60", "2024-07-01-1-10-00-60", 0, 0},
        {"hour lost to summer time", "2024-03-31-0-02-30-00", 0, 0},
        {"six fields", "2024-07-01-1-14-00", 0, 0},
        {"eight fields", "2024-07-01-1-14-00-00-00", 0, 0},
        {"huge number", "2024-07-99999999999999999999-1-14-00-00", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 77 is a marker: a refused text must leave the output as it was.
        u32 ts = 77;
        EXPECT_EQ(prog_date_time_local_dt_to_ts(&ts, c.text, (u32)strlen(c.text)), c.res);
        EXPECT_EQ(ts, c.res ? c.ts : 77u);
    }
    // 21 characters plus 108 spaces make 129, one over the accepted length; at 128 the trailing
    // spaces are skipped.
    std::string long_text = "2024-07-01-1-14-00-00" + std::string(108, ' ');
    u32 ts = 0;
    EXPECT_EQ(prog_date_time_local_dt_to_ts(&ts, long_text.c_str(), 129), 0);
    EXPECT_EQ(prog_date_time_local_dt_to_ts(&ts, long_text.c_str(), 128), 1);
    EXPECT_EQ(prog_date_time_local_dt_to_ts(nullptr, "2024-07-01-1-14-00-00", 21), 0);
}

TEST_F(prog_date, round_trip_over_a_year)
{
    char buf[32];
    // The step is 28807 seconds, 8 hours and 7 seconds, so minutes and seconds drift instead of
    // repeating.
    for (u32 ts = 1704067200; ts < 1735689600; ts += 86400 / 3 + 7) {
        ASSERT_EQ(prog_date_time_ts_to_local_dt(buf, sizeof(buf), ts), 1);
        u32 back = 0;
        // The hour repeated at the end of summer time maps to one of its two instants.
        ASSERT_EQ(prog_date_time_local_dt_to_ts(&back, buf, (u32)strlen(buf)), 1) << buf;
        EXPECT_TRUE(back == ts || back == ts - 3600 || back == ts + 3600) << buf;
    }
}

}
