// The real process driven through the control socket: the 100 ms timer step counted over a few
// seconds, a countdown reaching its owner, a hanging handler reported by the watchdog with its
// dump, and the board's reboot ending the process with its own status.
#include <cstdio>
#include <sys/wait.h>
#include "e2e_panel.h"
#include "runtime/types.h"

using e2e::panel_proc;

namespace {
using e2e::ctl;

// "msg N timer N countdown N" of one module.
unsigned stat_field(const std::string &out, const char *field)
{
    size_t p = out.find(std::string(field) + " ");
    return p == std::string::npos ? 0 : (unsigned)std::stoul(out.substr(p + strlen(field) + 1));
}

void start_ready(panel_proc &p)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 5000));
}
}

// The timer repeats, and never more than once a step: the main loop sleeps 100 ms between steps,
// so from the timer's start to the last read there are at most window / 100 ms + 1 ticks (one
// of rounding added). A loaded machine only makes fewer, so nothing here depends on its speed.
TEST(e2e_runtime, timer_events_every_100_ms)
{
    panel_proc p;
    start_ready(p);
    int code = -1;
    // MOD_LOGIN (10) owns no timer: every timer event it counts is the probe's
    unsigned a = stat_field(ctl(p, "mod stat 10"), "timer");
    auto t0 = std::chrono::steady_clock::now();
    ctl(p, "mod timer 29 10 100", &code);
    ASSERT_EQ(code, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));          // a window of about 30 steps
    unsigned b = a;
    EXPECT_TRUE(e2e::wait_until([&] {
        b = stat_field(ctl(p, "mod stat 10"), "timer");
        return b - a >= 10;
    }, 60000));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%u timer events in %.0f ms\n", b - a, ms);
    EXPECT_LE(b - a, (unsigned)(ms / 100.0) + 2);
    EXPECT_NE(ctl(p, "mod timer 5 44 100", &code).find("error"), std::string::npos);   // owned timers refused
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000));
}

TEST(e2e_runtime, countdown_expires_at_its_owner)
{
    panel_proc p;
    start_ready(p);
    int code = -1;
    ctl(p, "mod countdown 2 2 44", &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(e2e::wait_until([&] { return stat_field(ctl(p, "mod stat 44"), "countdown") == 1; }, 6000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(stat_field(ctl(p, "mod stat 44"), "countdown"), 1u);                      // once
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000));
}

// MOD_COUNTDOWN may not run one call longer than 10 s: a stall of 12 s is reported with the dump.
TEST(e2e_runtime, hanging_handler_reported_with_dump)
{
    panel_proc p;
    start_ready(p);
    int code = -1;
    ctl(p, "mod stall 4 12000", &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(p.wait_log("DUMP \"/ramdisk/mod_dump.bin\"", 20000)) << p.out();
    EXPECT_TRUE(p.has("MOD \"MOD_COUNTDOWN\" Never Returned!"));
    EXPECT_TRUE(p.has("MOD ID: 4, EVE ID: 255, FROM ID: 46,"));
    EXPECT_TRUE(p.has("DUMP \"/ramdisk/mod_dump.bin\" OK!"));
    std::string dump = e2e::read_file(p.path("/ramdisk/mod_dump.bin"));
    ASSERT_EQ(dump.size(), 1268u);
    u32 ms;
    memcpy(&ms, dump.data(), 4);
    EXPECT_EQ(ms, 12000u);
    EXPECT_EQ(std::filesystem::status(p.path("/ramdisk/mod_dump.bin")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(20000));
}

TEST(e2e_runtime, reboot_ends_with_its_own_status)
{
    panel_proc p;
    start_ready(p);
    ctl(p, "reboot");
    ASSERT_TRUE(p.wait_exit(10000));
    ASSERT_TRUE(WIFEXITED(p.status));
    EXPECT_EQ(WEXITSTATUS(p.status), 42);
    EXPECT_NE(e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("shell reboot -f"), std::string::npos);
}
