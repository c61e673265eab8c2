// e2e: the engine runs from the start-up of an installed panel, with no terminal client: the gate
// opened by the settings, the virtual devices rebuilt from the device store, the armed areas
// restored from the saved mask and shown in the bridge state file.
#include <sqlite3.h>
#include <regex>
#include "e2e_panel.h"

namespace {
// "N virtual devices of M devices" of the rebuild's line (the first, or the last); {-1, -1} when
// there is none.
std::pair<int, int> rebuild_counts(const std::string &out, bool last = false)
{
    static const std::regex re("app_cen_exe_vdev_st_rebuild: ([0-9]+) virtual devices of ([0-9]+) devices");
    std::pair<int, int> r = {-1, -1};
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
        r = {std::stoi((*it)[1]), std::stoi((*it)[2])};
        if (!last) break;
    }
    return r;
}
}

TEST(e2e_engine, runs_from_start_up_on_an_installed_panel)
{
    e2e::panel_proc first;
    first.start();
    ASSERT_TRUE(first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 60000)) << first.out();
    // the start creates the modem's and the landline's devices, each restarting the engine: counted
    // from the rebuild that holds both
    const std::string db = first.app("data/pnl.db");
    const auto stored = [&] {
        return e2e::sql(db, "SELECT COUNT(*) FROM tbl_dev WHERE category_str = 'ALARM' AND del_flg = 0 AND "
                            "(SELECT COUNT(*) FROM tbl_dev WHERE subcategory_str IN ('ALA004', 'ALA005') AND del_flg = 0) = 2");
    };
    ASSERT_TRUE(e2e::wait_until([&] { return stored() == std::to_string(rebuild_counts(first.out(), true).second) + "\n"; }, 20000))
        << stored() << first.out();
    auto before = rebuild_counts(first.out(), true);
    ASSERT_GE(before.first, 0) << first.out();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit(60000));

    // the installer's work: two detectors in area 1, the wizard done, area 1 armed when it stopped
    e2e::panel_proc p;
    std::filesystem::create_directories(p.app("data"));
    std::filesystem::copy_file(first.app("data/pnl.db"), p.app("data/pnl.db"));
    ASSERT_TRUE(e2e::sql_exec(p.app("data/pnl.db"),
                    "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1;"
                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, ord, area_msk, cfg_flg) "
                    "VALUES (0, 1, 'ALARM', 'ALA009', 'hall', 0, 1, 0), (0, 1, 'ALARM', 'ALA009', 'door', 0, 1, 0);"
                    "UPDATE tbl_dev SET parent_id = id WHERE name_str IN ('hall', 'door');"));
    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    EXPECT_FALSE(p.has("waiting for the set-up wizard"));
    auto after = rebuild_counts(p.out());
    EXPECT_EQ(after.second, before.second + 2);
    EXPECT_GE(after.first, before.first + 2 * 7);           // a detector has at least seven kinds
    // the restored area is fully armed: the bridge state says armed
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")).find("<dato0>2</dato0>") != std::string::npos; }, 20000))
        << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml"));
    p.signal(SIGTERM);
    EXPECT_TRUE(p.wait_exit(60000));
}
