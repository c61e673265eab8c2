// What the real start-up sets up, seen from outside the process: a new root seeded with the data
// set, a failed installation ending with a non-zero status, one panel a root, the clock device's
// configuration applied to the clocks, and the number of areas behind "every area".
#include <regex>
#include "e2e_panel.h"
#include "runtime/rtc.h"

using e2e::ctl;
using e2e::panel_proc;

namespace {
void start_ready(panel_proc &p, const std::vector<std::string> &args = {})
{
    p.start(args);
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 5000));
}

void stop(panel_proc &p)
{
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.out();
}

std::string db(const panel_proc &p) { return p.app("data/pnl.db"); }
}

TEST(e2e_wiring, new_root_seeded_and_a_failed_installation_exits_non_zero)
{
    {
        panel_proc p;                               // an empty folder
        start_ready(p);
        EXPECT_EQ(e2e::read_file(p.app("data/catalog/dxyyzz.xml")),
                  e2e::read_file(PANEL_DATA_DIR "/catalog/dxyyzz.xml"));
        EXPECT_EQ(e2e::sql(db(p), "SELECT COUNT(*) FROM tbl_area"), "4\n");
        stop(p);
    }
    {
        panel_proc p;                               // a root whose catalogue is not a catalogue
        e2e::write_file(p.app("data/catalog/dxyyzz.xml"), "not a catalogue");
        p.start();
        ASSERT_TRUE(p.wait_exit(30000)) << p.out();
        EXPECT_TRUE(p.has("APP DB INSTALL KO failure!")) << p.out();
        EXPECT_FALSE(p.has("[PROG] main loop"));
        ASSERT_TRUE(WIFEXITED(p.status));
        EXPECT_NE(WEXITSTATUS(p.status), 0);
        EXPECT_EQ(e2e::read_file(p.app("data/catalog/dxyyzz.xml")), "not a catalogue");   // never overwritten
    }
}

TEST(e2e_wiring, second_panel_on_the_same_root_refuses_to_start)
{
    panel_proc first;
    start_ready(first);
    panel_proc second;
    second.share_root(first);
    second.start();
    ASSERT_TRUE(second.wait_exit(10000)) << second.out();
    ASSERT_TRUE(WIFEXITED(second.status));
    EXPECT_EQ(WEXITSTATUS(second.status), 1);
    EXPECT_TRUE(second.has("another panel is running on this root")) << second.out();
    EXPECT_FALSE(second.has("DATE STRING"));        // refused before anything else ran
    int code = -1;
    ctl(first, "help", &code);                      // the first one's control socket is untouched
    EXPECT_EQ(code, 0);
    stop(first);
    panel_proc third;                               // once the first has ended the root is free
    third.share_root(first);
    start_ready(third);
    stop(third);
}

TEST(e2e_wiring, clock_device_configuration_applied_at_start)
{
    {
        // A good clock: kept, and the start reason row carries its time, not the build time.
        const u32 ts = 1750000000;
        panel_proc p;
        start_ready(p, {"--sim-rtc", std::to_string(ts), "x", "0001"});
        std::string row = e2e::sql(db(p), "SELECT ts FROM tbl_log WHERE eve = 125");
        ASSERT_FALSE(row.empty()) << p.out();
        u32 logged = (u32)std::stoul(row);
        EXPECT_GE(logged, ts);
        EXPECT_LT(logged, ts + 120);
        stop(p);
    }
    {
        // A flat clock battery (2000-01-01): the clocks start again from the earliest time.
        panel_proc p;
        start_ready(p, {"--sim-rtc", "flat"});
        u32 rtc = (u32)std::stoul(ctl(p, "rtc"));
        EXPECT_GE(rtc, MOD_RTC_TS_BUILD);
        EXPECT_LT(rtc, MOD_RTC_TS_BUILD + 120);
        std::string cmds = e2e::read_file(p.path("/ramdisk/sim-commands.log"));
        EXPECT_NE(cmds.find("settimeofday " + std::to_string(MOD_RTC_TS_BUILD)), std::string::npos) << cmds;
        stop(p);
    }
}

TEST(e2e_wiring, every_area_means_the_installation_areas)
{
    panel_proc p;
    start_ready(p);
    // the installation's own devices were made with every area of a fresh install (4)
    EXPECT_EQ(e2e::sql(db(p), "SELECT area_msk FROM tbl_dev WHERE subcategory_str = 'ALA001'"), "15\n");
    int code = -1;
    ctl(p, "export", &code);
    ASSERT_EQ(code, 0);
    std::string doc = e2e::read_file(p.path("/ramdisk/configuration.xml"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<User [^>]*areas=\"([^\"]*)\""))) << doc;
    EXPECT_EQ(m[1].str(), "1234");
    stop(p);
}
