// e2e: a keyfob stuck sending the same frame 1,000 times a second for a minute. The engine keeps
// stepping, a door contact's alarm and a disarm from the keyfob's other key in the middle of the
// flood are acted on at once, the console stays readable, and the panel stops on SIGTERM.
#include <atomic>
#include <regex>
#include "e2e_panel.h"

namespace {
constexpr int FLOOD_SEC = 60, FLOOD_PER_SEC = 1000;

class e2e_flood : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1, talarm = 600;"));
    }
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                 "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn +
                                 "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
        return dev_par_add(sn, par);
    }
    unsigned cen_timer_cnt(void)
    {
        std::smatch m;
        std::string a = e2e::ctl(p, "mod stat 1");
        static const std::regex re("timer ([0-9]+)");
        return std::regex_search(a, m, re) ? static_cast<unsigned>(std::stoul(m[1])) : 0;
    }
    std::string state(void) { return e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")); }
};
}   // namespace

TEST_F(e2e_flood, a_keyfob_flood_freezes_nothing)
{
    device("ALA009", "00005001", {{58, 1}, {59, 2}});                   // a detector, instant
    device("ALA007", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});  // key 1 arms, key 2 disarms area 1
    p.start();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ctl("radio add 5001 detector");
    ctl("radio add 0A0B0C0E keyfob");
    ASSERT_TRUE(armed_wait(true)) << state();

    // the frame of key 3 (no function), as the simulated air sends it
    ctl("log clear");
    ctl("keyfob 0A0B0C0E press 3");
    std::smatch m;
    std::string log;
    ASSERT_TRUE(e2e::wait_until([&] {
        log = ctl("log");
        return std::regex_search(log, m, std::regex(" item 34 (020A0B0C0E[0-9A-F]+)"));
    }, 20000)) << log;
    const std::string frame_hex = m[1];
    std::string item;                           // the control command wants the bytes spaced
    for (size_t i = 0; i + 1 < frame_hex.size(); i += 2) item += (i ? " " : "") + frame_hex.substr(i, 2);
    const std::string out_before = p.out();
    const size_t lines_before = std::count(out_before.begin(), out_before.end(), '\n');

    std::atomic<bool> flood_ok{true};
    std::atomic<int> refused{0};
    std::thread flood([&] {
        e2e::sim_sock c(p.path("/ramdisk/sim.sock"));
        if (!c.ok()) {
            flood_ok = false;
            return;
        }
        auto t0 = std::chrono::steady_clock::now();
        for (int tick = 0; tick < FLOOD_SEC * 100; tick++) {         // 10 frames every 10 ms
            // an item the simulated co-processor's full queue refuses is counted
            const int errors = c.burst("item 34 " + item, FLOOD_PER_SEC / 100);
            if (errors < 0) {
                flood_ok = false;
                return;
            }
            refused += errors;
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (tick + 1)));
        }
    });

    // in the middle: the alarm, then the disarm, each acted on within 3 s
    std::this_thread::sleep_for(std::chrono::seconds(FLOOD_SEC / 3));
    const unsigned steps_before = cen_timer_cnt();
    // a device whose frame meets the co-processor's full queue sends it again
    auto send_again = [&](const std::string &cmd) {
        int code = -1;
        e2e::wait_until([&] { e2e::ctl(p, cmd, &code); return code == 0; }, 3000);
        EXPECT_EQ(code, 0) << cmd;
    };
    send_again("radio 5001 alarm");
    EXPECT_TRUE(e2e::wait_until([&] { return state().find("<dato0>1</dato0>") != std::string::npos; }, 3000))
        << state() << p.out().substr(0, 20000);
    std::this_thread::sleep_for(std::chrono::seconds(FLOOD_SEC / 6));
    send_again("keyfob 0A0B0C0E press 2");
    EXPECT_TRUE(e2e::wait_until([&] { return state().find("<dato0>3</dato0>") != std::string::npos; }, 3000)) << state();
    std::this_thread::sleep_for(std::chrono::seconds(FLOOD_SEC / 6));
    const unsigned steps_after = cen_timer_cnt();
    // the engine's one-second step ran throughout (some 20 steps; at least half of them)
    EXPECT_GE(steps_after - steps_before, static_cast<unsigned>(FLOOD_SEC / 3 / 2)) << steps_before << " " << steps_after;
    flood.join();
    EXPECT_TRUE(flood_ok.load());
    // the panel keeps up with the flood: few items meet a full queue
    EXPECT_LT(refused.load(), FLOOD_SEC * FLOOD_PER_SEC / 10) << refused.load();

    const std::string out = p.out();
    const size_t lines = std::count(out.begin(), out.end(), '\n') - lines_before;
    EXPECT_LT(lines, 1000u) << out.substr(out.size() > 20000 ? out.size() - 20000 : 0);

    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000)) << p.out().substr(p.out().size() > 5000 ? p.out().size() - 5000 : 0);
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.status;
}
