// The real process started for a factory test (start flag 0020): module 1 runs the factory-test
// handler, whose 500 ms timer reports the audio state to the page through MOD_TERM.
#include "e2e_panel.h"

using e2e::panel_proc;

namespace {
// "msg N timer N countdown N" of `mod stat <id>`: the field after word.
unsigned stat_of(const panel_proc &p, unsigned mod, const char *word)
{
    std::istringstream in(e2e::ctl(p, "mod stat " + std::to_string(mod)));
    std::string w;
    unsigned v = 0;
    while (in >> w)
        if (w == word && (in >> v)) return v;
    return 0;
}
}

TEST(e2e_fact_test, factory_test_handler_reports_to_the_page)
{
    panel_proc p;
    p.start({"x", "0020"});
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    EXPECT_TRUE(p.has("[PROG] start flags: 0020"));
    const unsigned term0 = stat_of(p, 29, "msg");
    // the page's audio item every 500 ms, each one a message to MOD_TERM from module 1's timer 17
    EXPECT_TRUE(e2e::wait_until([&] { return stat_of(p, 29, "msg") >= term0 + 4; }, 20000)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return stat_of(p, 1, "timer") >= 4; }, 20000)) << p.out();
    EXPECT_TRUE(e2e::read_file(p.path("/ramdisk/tmp.db")).size() > 0);    // the scratch database
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0);
}
