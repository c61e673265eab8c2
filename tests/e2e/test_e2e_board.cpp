// The board modules in the real process: the start-up sends the power supply and battery their
// start requests (their first readings reach the co-processor), and the simulated supply's
// changes are read as their items (an item is logged when the panel read it).
#include <filesystem>
#include "e2e_panel.h"

using e2e::ctl;
using e2e::panel_proc;

TEST(e2e_board, start_reads_mains_and_battery_and_follows_their_changes)
{
    panel_proc p;
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 5000));
    auto traffic_has = [&](const std::string &t) {
        return e2e::wait_until([&] { return ctl(p, "log").find(t) != std::string::npos; }, 10000);
    };
    EXPECT_TRUE(traffic_has(" req 39\n")) << ctl(p, "log");
    EXPECT_TRUE(traffic_has(" req 40\n")) << ctl(p, "log");
    int code = -1;
    ctl(p, "mains off", &code);
    EXPECT_EQ(code, 0);
    ctl(p, "battery 1 12", &code);
    EXPECT_EQ(code, 0);
    ctl(p, "battery 7", &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(traffic_has(" item 39 02")) << ctl(p, "log");
    EXPECT_TRUE(traffic_has(" item 40 010C")) << ctl(p, "log");
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.out();
}
