// The real process: start-up to the main loop, clean stop on SIGTERM and SIGINT, the start-flag
// argument, a missing debug.ini and version file, a flat clock battery.
#include "e2e_panel.h"

using e2e::panel_proc;

TEST(e2e_start, reaches_main_loop_and_stops_cleanly_on_sigterm)
{
    panel_proc p;
    p.start();
    // The later checks read log lines written before this one, so they need no waits of their own.
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    EXPECT_TRUE(p.has("[PROG] 46 modules installed"));
    for (const char *step : {"DATE STRING", "prog_main init_flg: 1", "sys.debug_console_msg_pri: 3",
                             "[PROG] start flags: 0000", "[PROG] drivers and services installed"})
        EXPECT_TRUE(p.has(step)) << step;
    EXPECT_GE(p.thread_cnt(), 46 + 2);          // module threads, the main thread, the watchdog
    auto t0 = std::chrono::steady_clock::now();
    p.signal(SIGTERM);
    // The 10000 ms limit is the only bound on the stop time; the measured value is just printed.
    // The wait also comes before any use of p.status.
    ASSERT_TRUE(p.wait_exit(10000)) << p.out();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("stop took %lld ms\n", (long long)ms);
    // WEXITSTATUS means something only after a normal exit, so a process killed by the signal
    // itself has to fail here first.
    ASSERT_TRUE(WIFEXITED(p.status));
    EXPECT_EQ(WEXITSTATUS(p.status), 0);
    std::string o = p.out();
    EXPECT_LT(o.find("[PROG] Application exit"), o.find("[PROG] Process closed!!!"));
    // Host commands were recorded under the root, not run.
    std::string cmds = e2e::read_file(p.path("/ramdisk/sim-commands.log"));
    EXPECT_NE(cmds.find("shell insmod /lib/modules/3.0.35-2666-gbdde708/misc/pnl_gpio_mod.ko"), std::string::npos);
    EXPECT_NE(cmds.find("shell mount -t debugfs none /sys/kernel/debug"), std::string::npos);
}

TEST(e2e_start, sigint_ends_through_the_same_shutdown)
{
    panel_proc p;
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    p.signal(SIGINT);
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0);
    EXPECT_TRUE(p.has("[PROG] Process closed!!!"));
}

TEST(e2e_start, start_flags_and_missing_files)
{
    // 0030 holds both bits 0x10 and 0x20; 0020 alone is the factory test, so the reset bit is the
    // one that survives. zz10 has the full four characters and is refused for its digits, while 12
    // is valid hex and is refused for its length.
    static const struct { const char *name; const char *arg; const char *log; } cases[] = {
        {"factory test", "0020", "[PROG] start flags: 0020"},
        {"reset wins over test", "0030", "[PROG] factory reset: factory test cleared"},
        {"not hex", "zz10", "[PROG] start flags zz10 refused"},
        {"too short", "12", "[PROG] start flags 12 refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh panel for each case: the debug.ini written by one start would otherwise be found
        // by the next.
        panel_proc p;
        // The flags are passed as the second argument, behind a filler word.
        p.start({"x", c.arg});
        // Refused flags must not keep the panel from its main loop either.
        ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
        EXPECT_TRUE(p.has(c.log)) << p.out();
        // A new root has neither debug.ini nor ver.txt.
        EXPECT_EQ(e2e::read_file(p.app("debug.ini")), "3\n");
        EXPECT_TRUE(p.has("/home/user/new/ver.txt not present"));
        EXPECT_TRUE(p.has("[PROG] version W-A-C-D-L-Q-V-T-G-B-K-P-[Unknown]"));
        p.signal(SIGTERM);
        ASSERT_TRUE(p.wait_exit(10000));
    }
}

TEST(e2e_start, log_level_from_debug_ini)
{
    panel_proc p;
    // Written before the start, and different from the 3 a start without the file uses, so the
    // logged 1 can only come from here.
    e2e::write_file(p.app("debug.ini"), "1");
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    EXPECT_TRUE(p.has("prog_main sys.debug_console_msg_pri: 1"));
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000));
}
