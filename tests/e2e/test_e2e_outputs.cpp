// e2e: the wired-line board in the real process: its report creates the wired interface and its
// lines are configured; a line opened at the simulated board reaches the engine's virtual devices;
// an output switched by the engine's event goes to the board with its on-time, and the panel's own
// countdown ends it without a further request.
#include <regex>
#include "e2e_panel.h"

using e2e::ctl;
using e2e::panel_proc;

namespace {
bool sql_wr(const std::string &db, const std::string &text)
{
    sqlite3 *h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) return false;
    sqlite3_busy_timeout(h, 5000);
    char *err = nullptr;
    bool ok = sqlite3_exec(h, text.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (err) ADD_FAILURE() << err;
    sqlite3_free(err);
    sqlite3_close(h);
    return ok;
}
}   // namespace

TEST(e2e_outputs, wired_board_lines_reach_the_engine_and_outputs_switch_with_their_on_times)
{
    // a first start makes the databases; the alarm time is then cut to 3 s while no panel runs
    panel_proc first;
    first.start();
    ASSERT_TRUE(first.wait_log("[PROG] main loop", 60000)) << first.out();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit(60000));
    ASSERT_TRUE(sql_wr(first.app("data/pnl.db"), "UPDATE tbl_set SET talarm = 3"));
    panel_proc p;
    p.share_root(first);
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 10000));
    // the board reports itself: the interface and its 19 lines appear and the lines are configured
    int code = -1;
    ctl(p, "wire board", &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(e2e::wait_until([&] { return ctl(p, "wire cfg").find("6 6 6 6 6 6 6 6 3 4 3 0 0 0 6") != std::string::npos; }, 20000))
        << ctl(p, "wire cfg") << p.out();
    const std::string group = ctl(p, "wire dev");
    std::istringstream in(group);
    unsigned ord = 0, id = 0, ifa_id = 0, n = 0;
    while (in >> ord >> id) {
        if (ord == 0) ifa_id = id;
        n++;
    }
    EXPECT_EQ(n, 20u) << group;
    ASSERT_NE(ifa_id, 0u) << group;
    // the board's tamper line opens: the engine's tamper of the interface goes on, then off again
    char vd[16];
    snprintf(vd, sizeof(vd), "%08X", ifa_id | 0x00080000u);
    auto tamper = [&](const char *flg) {
        const std::regex re(std::string(vd) + " (flg )?" + flg + "\\b");      // "<vdev> [flg ]<flg> ..."
        return e2e::wait_until([&] { return std::regex_search(ctl(p, "vdev " + std::to_string(ifa_id)), re); }, 20000);
    };
    ASSERT_TRUE(tamper("0")) << ctl(p, "vdev " + std::to_string(ifa_id)) << p.out();
    ctl(p, "wire line 10 0", &code);
    ASSERT_EQ(code, 0);
    ctl(p, "wire line 10 1");
    EXPECT_TRUE(tamper("1")) << ctl(p, "vdev " + std::to_string(ifa_id));
    ctl(p, "wire line 10 0");
    EXPECT_TRUE(tamper("0")) << ctl(p, "vdev " + std::to_string(ifa_id));

    // a siren request switches siren output 3 for the alarm time
    ctl(p, "wire log clear");
    ctl(p, "wire cmd 19 1", &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(e2e::wait_until([&] { return ctl(p, "wire out").find("out 3 on 3000 ") != std::string::npos; }, 10000))
        << ctl(p, "wire out");
    // its time runs out on the board, and the panel's countdown clears its own copy: a board report
    // (which re-applies the outputs still on) soon switches nothing on again
    EXPECT_TRUE(e2e::wait_until([&] { return ctl(p, "wire out").find("out 3 off 3000 ") != std::string::npos; }, 10000))
        << ctl(p, "wire out");
    auto count = [](const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    bool quiet = e2e::wait_until([&] {
        const int cfg0 = count(ctl(p, "log"), " req 49 "), on0 = count(ctl(p, "wire log"), " out 3 on ");
        ctl(p, "wire board");
        if (!e2e::wait_until([&] { return count(ctl(p, "log"), " req 49 ") > cfg0; }, 10000)) return false;
        return count(ctl(p, "wire log"), " out 3 on ") == on0;
    }, 20000);
    EXPECT_TRUE(quiet) << ctl(p, "wire log");
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
}
