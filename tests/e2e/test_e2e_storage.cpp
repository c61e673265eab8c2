// e2e: the panel's data folder stops taking writes while it runs (a read-only bind mount in the
// panel's own mount namespace): a keyfob disarm is acted on, kept and stored once the folder is
// writable again, with the storage trouble raised meanwhile and cleared after; a restart finds the
// panel disarmed. A start on a read-only folder protects on its configuration and says so; one
// whose configuration cannot be read ends with a clear message. On a new root every event-log row
// carries the clock's time.
#include <cstdlib>
#include "e2e_panel.h"

namespace {
constexpr u_int32_t VDEV_ANOM2 = 0x00002000;        // the central unit's storage trouble
constexpr int READONLY_KO = 97;                     // exit status of a start whose mount failed

// "mount the folder read-only over itself", for the process's own mount namespace.
std::string ro_mount_cmd(const std::string &dir)
{
    return "mount --bind '" + dir + "' '" + dir + "' && mount -o remount,bind,ro '" + dir + "' '" + dir + "'";
}

class e2e_storage : public e2e::installed_panel {
protected:
    int cen = 0;
    void SetUp() override
    {
        if (!e2e::unshare_ok()) GTEST_SKIP() << "machine: needs root and private mount namespaces (unshare -m) for a read-only folder";
        installed_panel::SetUp();
        // the rest of the data set, so that nothing has to be copied into a folder that cannot take it
        std::filesystem::copy(PANEL_DATA_DIR, p.app("data"),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, texit = 0, area_ins_msk = 1;"));
        cen = std::atoi(e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0").c_str());
        ASSERT_GT(cen, 0);
    }
    // Runs shell commands in the running panel's mount namespace; true when they succeeded.
    bool in_panel_ns(const std::string &cmd)
    {
        const std::string c = "nsenter -t " + std::to_string(p.pid) + " -m -- /bin/sh -c \"" + cmd + "\" >/dev/null 2>&1";
        return std::system(c.c_str()) == 0;
    }
    bool trouble_wait(int flg) { return e2e::wait_until([&] { return vdev(cen, VDEV_ANOM2) == flg; }, 30000); }
    std::string q(const std::string &query) { return e2e::sql(db(), query); }
};
}   // namespace

TEST_F(e2e_storage, disarm_while_the_folder_takes_no_writes_is_stored_when_it_does_again)
{
    // key 2 of the keyfob disarms area 1
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                                    "ord, area_msk) VALUES (0, 1, 'ALARM', 'ALA007', 'fob', '0A0B0C0D', 0, 1);"
                                    "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '0A0B0C0D';"));
    dev_par_add("0A0B0C0D", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    p.start();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ctl("radio add 0A0B0C0D keyfob");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ASSERT_EQ(vdev(cen, VDEV_ANOM2), 0) << e2e::ctl(p, "vdev " + std::to_string(cen));

    const std::string dir = p.app("data");
    if (!in_panel_ns(ro_mount_cmd(dir))) GTEST_SKIP() << "machine: no read-only bind mount in the panel's namespace";
    ctl("keyfob 0A0B0C0D press 2");
    EXPECT_TRUE(armed_wait(false)) << p.out();                              // acted on at once
    EXPECT_TRUE(trouble_wait(1)) << e2e::ctl(p, "vdev " + std::to_string(cen)) << p.out();
    EXPECT_TRUE(p.wait_log("[CEN ] cen_store_proc: storage trouble raised")) << p.out();
    EXPECT_EQ(q("SELECT area_ins_msk FROM tbl_set"), "1\n");              // not stored yet

    ASSERT_TRUE(in_panel_ns("umount '" + dir + "'"));
    EXPECT_TRUE(e2e::wait_until([&] { return q("SELECT area_ins_msk FROM tbl_set") == "0\n"; }, 30000)) << p.out();
    EXPECT_TRUE(trouble_wait(0)) << p.out();
    EXPECT_TRUE(p.wait_log("[CEN ] cen_store_proc: storage trouble cleared")) << p.out();
    // the log entries of the outage are stored too: the disarm and the trouble on the central unit
    EXPECT_TRUE(e2e::wait_until([&] { return q("SELECT COUNT(*) FROM tbl_log WHERE eve = 39 AND dev_id = " +
                                               std::to_string(cen)) == "1\n"; }, 30000)) << p.out();
    EXPECT_EQ(q("SELECT COUNT(*) FROM tbl_log WHERE eve = 8"), "1\n");

    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    std::filesystem::remove(p.path("/ramdisk/bridge_lsf.xml"));
    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    EXPECT_TRUE(armed_wait(false)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml"));
    EXPECT_EQ(vdev(cen, VDEV_ANOM2), 0);
}

TEST_F(e2e_storage, start_on_a_read_only_folder_protects_and_tells)
{
    const std::string dir = p.app("data");
    p.ns_setup = ro_mount_cmd(dir) + " || exit " + std::to_string(READONLY_KO);
    p.start();
    ASSERT_TRUE(e2e::wait_until([&] { return p.has("[PROG] main loop") || p.wait_exit(0); }, 60000)) << p.out();
    if (p.pid < 0 && WIFEXITED(p.status) && WEXITSTATUS(p.status) == READONLY_KO)
        GTEST_SKIP() << "machine: no read-only bind mount in the panel's namespace";
    EXPECT_TRUE(p.has("[PROG] prog_db_start: the data folder data cannot be written")) << p.out();
    EXPECT_TRUE(armed_wait(true)) << p.out();                               // the stored arming state, protecting
    EXPECT_TRUE(trouble_wait(1)) << p.out();
    // the folder writable again (the panel holds its file open through the mount): the connection
    // opened read-only takes writes, the trouble ends
    ASSERT_TRUE(in_panel_ns("mount -o remount,bind,rw '" + dir + "' '" + dir + "'"));
    EXPECT_TRUE(p.wait_log("[DB  ] svc_db_write_probe: configuration database opened again for writing", 30000)) << p.out();
    EXPECT_TRUE(trouble_wait(0)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return q("SELECT COUNT(*) FROM tbl_log WHERE eve = 39 AND dev_id = " +
                                               std::to_string(cen)) == "1\n"; }, 30000)) << p.out();
}

TEST_F(e2e_storage, start_without_a_readable_configuration_ends_with_a_clear_message)
{
    // an empty configuration file in a folder that cannot take it aside or a new one
    std::filesystem::resize_file(db(), 0);
    p.ns_setup = ro_mount_cmd(p.app("data")) + " || exit " + std::to_string(READONLY_KO);
    p.start();
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    ASSERT_TRUE(WIFEXITED(p.status)) << p.out();
    if (WEXITSTATUS(p.status) == READONLY_KO) GTEST_SKIP() << "machine: no read-only bind mount in the panel's namespace";
    EXPECT_EQ(WEXITSTATUS(p.status), 1) << p.out();
    EXPECT_TRUE(p.has("[PROG] prog_db_start: configuration database data/pnl.db is empty (0 bytes)")) << p.out();
    EXPECT_TRUE(p.has("[PROG] prog_db_start: no configuration can be read from data/pnl.db and the data folder takes no "
                      "new one: the panel cannot start")) << p.out();
    EXPECT_EQ(std::filesystem::file_size(db()), 0u);
}

TEST(e2e_storage_new_root, every_event_log_row_carries_the_clock_time)
{
    e2e::panel_proc p;
    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 180000)) << p.out();
    int code = -1;
    const long clock = std::atol(e2e::ctl(p, "rtc", &code).c_str());
    ASSERT_EQ(code, 0);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    const std::string db = p.app("data/pnl.db");
    const int rows = std::atoi(e2e::sql(db, "SELECT COUNT(*) FROM tbl_log").c_str());
    EXPECT_GT(rows, 0);
    const std::string c = std::to_string(clock);
    EXPECT_EQ(e2e::sql(db, "SELECT COUNT(*) FROM tbl_log WHERE ts BETWEEN " + c + " - 60 AND " + c + " + 60"),
              std::to_string(rows) + "\n")
        << e2e::sql(db, "SELECT id, eve, ts FROM tbl_log WHERE ts NOT BETWEEN " + c + " - 60 AND " + c + " + 60 LIMIT 5");
}

TEST(e2e_storage_new_root, empty_configuration_file_is_kept_aside_not_taken_for_a_new_installation)
{
    e2e::panel_proc p;
    e2e::write_file(p.app("data/pnl.db"), "");
    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 180000)) << p.out();
    EXPECT_TRUE(p.has("[PROG] prog_db_start: configuration database data/pnl.db is empty (0 bytes)")) << p.out();
    EXPECT_TRUE(p.has("[PROG] prog_db_start: data/pnl.db kept as data/pnl.db.bad-")) << p.out();
    bool aside = false;
    for (auto &e : std::filesystem::directory_iterator(p.app("data")))
        aside = aside || e.path().filename().string().rfind("pnl.db.bad-", 0) == 0;
    EXPECT_TRUE(aside);
    p.signal(SIGTERM);
    EXPECT_TRUE(p.wait_exit(60000));
}
