// e2e: the power-down on battery against the simulated board: the co-processor's handshake, the
// suspend and its wake-ups (a touch, the line when mains returns), the catch-up of the countdowns
// and the engine after the time slept; an engine job due within seconds keeps the board awake
// until it has run; the periodic test report at its local time.
#include <sqlite3.h>
#include <regex>
#include "e2e_panel.h"
#include "runtime/mod.h"

using e2e::ctl;
using e2e::panel_proc;

namespace {
// A panel whose database has been made by a first start and then changed by sql.
void installed(panel_proc &p, const std::string &sql_text)
{
    panel_proc first;
    first.start();
    ASSERT_TRUE(first.wait_log("[APP ] start sequence done", 60000)) << first.out();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit(60000));
    std::filesystem::create_directories(p.app("data"));
    std::filesystem::copy_file(first.app("data/pnl.db"), p.app("data/pnl.db"));
    ASSERT_TRUE(e2e::sql_exec(p.app("data/pnl.db"), sql_text));
}
// A board without a modem: a modem's bring-up holds its activity lock for a minute, and the board
// stays awake while it does.
void no_modem(const panel_proc &p) { e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\n"); }
bool traffic_has(const panel_proc &p, const std::string &t, int ms = 20000)
{
    return e2e::wait_until([&] { return ctl(p, "log").find(t) != std::string::npos; }, ms);
}
// Local time zone of the root: Europe/Rome (UTC+1 in December).
void zone_rome(const panel_proc &p)
{
    std::filesystem::create_directories(p.path("/etc"));
    std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Rome", p.path("/etc/localtime"));
}
constexpr long TS_0959_30_ROME = 1797325170;    // 2026-12-15 08:59:30 UTC
}

TEST(e2e_power, battery_power_down_suspends_and_wakes_with_the_catch_up)
{
    panel_proc p;
    // standby of 1 s on battery; the periodic report due 100 s after the clock's start
    installed(p, "UPDATE tbl_set SET stdby_bat_sec = 1, cloud_pow_down_ena_flg = 0, periodic_min = 1440, "
                 "periodic_ini_secofday = 36070;");
    if (HasFatalFailure()) return;
    zone_rome(p);
    no_modem(p);
    p.start({"--sim-rtc", std::to_string(TS_0959_30_ROME)});
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[PERI] next periodic report in", 30000)) << p.out();

    // the touch screen's start-up message is over (played, or its voice file missing): a panel still
    // speaking is busy, and its power-down would skip the first step
    ASSERT_TRUE(e2e::wait_until([&] {
        const std::string a = ctl(p, "audio streams");
        const bool played = a.find("streams 0\n") == std::string::npos && a.find("open 0\n") != std::string::npos;
        return played || p.has("10009.wav STAT failure");
    }, 20000)) << ctl(p, "audio streams") << p.out();
    ctl(p, "suspend warp off");                // the periodic report's wake-up alarm is not warped to
    ctl(p, "mains off");
    // the standby time runs out: the handshake is entered and the board suspended with the link held
    ASSERT_TRUE(p.wait_log("[POWT] pow_pd_thread suspend, wake-up alarm", 30000)) << p.out();
    EXPECT_TRUE(p.has("pow_pd_thread Power Supply OFF Processing"));
    EXPECT_TRUE(traffic_has(p, " req 4 01"));
    ASSERT_TRUE(e2e::wait_until([&] { return ctl(p, "suspend").find("asleep") == 0; }, 10000)) << ctl(p, "suspend") << p.out();

    // a touch after 90 s asleep: the countdowns and the engine catch up, the handshake is left
    ctl(p, "wake touch 90");
    ASSERT_TRUE(p.wait_log("[POWT] pow_pd_thread resumed after", 20000)) << p.out();
    std::smatch m;
    const std::string out = p.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("resumed after ([0-9]+) s")));
    EXPECT_GE(std::stoi(m[1]), 90);
    EXPECT_TRUE(traffic_has(p, " req 4 00")) << ctl(p, "log");
    EXPECT_NE(ctl(p, "suspend").find("wake touch"), std::string::npos) << ctl(p, "suspend");

    // on battery it goes back to sleep; mains back raises the line, which wakes it for good
    ASSERT_TRUE(e2e::wait_until([&] { return p.count("[POWT] pow_pd_thread suspend, wake-up alarm") >= 2; }, 30000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return ctl(p, "suspend").find("asleep") == 0; }, 10000)) << ctl(p, "suspend");
    ctl(p, "mains on");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl(p, "suspend").find("wake line") != std::string::npos; }, 20000))
        << ctl(p, "suspend");
    EXPECT_TRUE(e2e::wait_until([&] { return p.count("[POWT] pow_pd_thread resumed after") >= 2; }, 20000)) << p.out();
    EXPECT_TRUE(traffic_has(p, " item 39 01"));
    // the report that was 100 s away when the clock started comes within seconds: the 90 s slept
    // were caught up by the countdowns
    EXPECT_TRUE(p.wait_log("[PERI] periodic report queued", 40000)) << p.out();
    const int suspends = p.count("[POWT] pow_pd_thread suspend, wake-up alarm");
    // on mains it stays awake
    EXPECT_FALSE(e2e::wait_until([&] { return p.count("[POWT] pow_pd_thread suspend, wake-up alarm") > suspends; }, 3000))
        << p.out();

    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.out();
}

TEST(e2e_power, engine_job_due_within_seconds_skips_the_suspend)
{
    panel_proc p;
    // standby of 1 s on battery; the periodic report at 10:05:00 local, 330 s after the clock's start
    installed(p, "UPDATE tbl_set SET stdby_bat_sec = 1, cloud_pow_down_ena_flg = 0, periodic_min = 1440, "
                 "periodic_ini_secofday = 36300;");
    if (HasFatalFailure()) return;
    zone_rome(p);
    no_modem(p);
    p.start({"--sim-rtc", std::to_string(TS_0959_30_ROME)});
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[PERI] next periodic report in", 30000)) << p.out();

    ctl(p, "suspend warp off");
    ASSERT_EQ(ctl(p, "mains off"), "ok\n");
    // far from the report: suspended until its wake-up alarm
    ASSERT_TRUE(p.wait_log("[POWT] pow_pd_thread suspend, wake-up alarm", 30000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return ctl(p, "suspend").find("asleep") == 0; }, 10000)) << ctl(p, "suspend");
    EXPECT_FALSE(p.has("suspend skipped")) << p.out();

    // the line wakes it without time slept; the report is kept 5 s ahead (moved there again every
    // second) until the pass that reaches the suspend again (after its standby) finds it, however
    // late that pass comes on a loaded machine
    const std::string keep_report_ahead = "mod countdown 6 5 " + std::to_string(MOD_PERIODIC);
    ctl(p, keep_report_ahead);
    ctl(p, "wake line");
    ASSERT_TRUE(p.wait_log("[POWT] pow_pd_thread resumed after", 20000)) << p.out();
    auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(e2e::wait_until([&] {
        if (p.has("[POWT] pow_pd_thread suspend skipped: engine job in")) return true;
        if (std::chrono::steady_clock::now() - moved >= std::chrono::seconds(1)) {
            ctl(p, keep_report_ahead);
            moved = std::chrono::steady_clock::now();
        }
        return false;
    }, 60000)) << p.out();
    std::smatch m;
    std::string out = p.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("suspend skipped: engine job in ([0-9]+) s")));
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_LE(std::stoi(m[1]), 5);
    EXPECT_EQ(p.count("[POWT] pow_pd_thread suspend, wake-up alarm"), 1) << out;
    EXPECT_EQ(ctl(p, "suspend").rfind("awake suspends 1 ", 0), 0u) << ctl(p, "suspend");

    // the report runs awake; after it the board suspends again, until the next report
    ASSERT_TRUE(p.wait_log("[PERI] periodic report queued", 30000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return p.count("[POWT] pow_pd_thread suspend, wake-up alarm") >= 2; }, 30000))
        << p.out();
    out = p.out();
    const size_t skipped = out.find("suspend skipped"), queued = out.find("[PERI] periodic report queued"),
                 again = out.rfind("[POWT] pow_pd_thread suspend, wake-up alarm");
    EXPECT_LT(skipped, queued);
    EXPECT_LT(queued, again);
    ASSERT_TRUE(std::regex_search(out.cbegin() + (long)again, out.cend(), m, std::regex("wake-up alarm ([0-9]+) s")));
    EXPECT_GT(std::stoi(m[1]), 5);
    ASSERT_TRUE(e2e::wait_until([&] { return ctl(p, "suspend").find("asleep suspends 2") == 0; }, 10000))
        << ctl(p, "suspend");

    // a stop while it sleeps ends the suspend and the process
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.out();
}

TEST(e2e_power, periodic_report_at_its_local_time)
{
    panel_proc p;
    // every 24 h from 10:00 local; the clock starts at 09:59:20 in Rome, which leaves the start
    // 40 s to arm the countdown before the hour
    installed(p, "UPDATE tbl_set SET periodic_min = 1440, periodic_ini_secofday = 36000;");
    if (HasFatalFailure()) return;
    zone_rome(p);
    p.start({"--sim-rtc", std::to_string(TS_0959_30_ROME - 10)});
    ASSERT_TRUE(p.wait_log("[PERI] next periodic report in", 60000)) << p.out();
    std::smatch m;
    std::string out = p.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("next periodic report in ([0-9]+) s")));
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_LE(std::stoi(m[1]), 120);
    ASSERT_TRUE(p.wait_log("[PERI] periodic report queued", 150000)) << p.out();
    // at 10:00 local, to the countdown's second: its one-second timer stretches a little with
    // every late timer step, so the report may also come a few seconds after the hour
    ASSERT_TRUE(p.wait_log("[PERI] next periodic report in 86", 10000)) << p.out();
    out = p.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(" (0959|1000)([0-9][0-9])\\[PERI\\] periodic report queued"))) << out;
    const int late = std::stoi(m[2]) - (m[1] == "0959" ? 60 : 0);
    EXPECT_GE(late, -1);
    EXPECT_LE(late, 10);
    // the next one a day after the hour: the time of its line (which may be the second after the
    // report's) and its countdown end at 10:00
    ASSERT_TRUE(std::regex_search(out, m, std::regex(" ([0-9]{2})([0-9]{2})([0-9]{2})\\[PERI\\] next periodic report in (86[0-9]{3}) s")))
        << out;
    const int at = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    EXPECT_NEAR((at + std::stoi(m[4])) % 86400, 36000, 1) << out;
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
}
