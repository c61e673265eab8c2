// e2e: the panel's data folder stops taking writes while it runs (a read-only bind mount in the
// panel's own mount namespace): a keyfob disarm is acted on, kept and stored once the folder is
// writable again, with the storage trouble raised meanwhile and cleared after; a restart finds the
// panel disarmed. A start on a read-only folder protects on its configuration and says so; one
// whose configuration cannot be read ends with a clear message. On a new root every event-log row
// carries the clock's time.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>
#include "e2e_panel.h"

namespace {
constexpr u_int32_t VDEV_ANOM2 = 0x00002000;        // the central unit's storage trouble
constexpr int READONLY_KO = 97;                     // exit status of a start whose mount failed

// "mount the folder read-only over itself", for the process's own mount namespace.
std::string ro_mount_cmd(const std::string &dir)
{
    return "mount --bind '" + dir + "' '" + dir + "' && mount -o remount,bind,ro '" + dir + "' '" + dir + "'";
}

// Reports go over the Wi-Fi (the LAN's route) to one DC-09 centre, account 1234, on
// 127.0.0.1:port; true when both are stored.
bool centre_over_wifi(const std::string &db, int port)
{
    const std::string wifi = e2e::sql(db, "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    if (wifi.empty()) return false;
    const std::string id = wifi.substr(0, wifi.find('\n'));
    return e2e::sql_exec(db, "DELETE FROM tbl_dev_par WHERE dev_id = " + id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                             "(dev_id, par_id, par_val) VALUES (" + id + ", 5, '2');") &&
           e2e::sql_exec(db, "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
               "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
               "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, 1, 255, 255, 255, "
               "1, '1234', 0, '', '', 0, 2130706433, " + std::to_string(port) + ", '', 0, 255, 'centre', 1, '', 0, 0);");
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

namespace {
// Every sync of the panel made as slow as a cheap SD card's (the LD_PRELOAD shim), and each sync
// written down with its thread and time.
class e2e_storage_slow : public e2e::installed_panel {
protected:
    std::string sync_log;
    void start_slow(int ms)
    {
        sync_log = p.root + "/syncs.txt";
        const char *asan = getenv("ASAN_OPTIONS");
        const std::string asan_old = asan ? asan : "";
        setenv("LD_PRELOAD", PANEL_SYNC_SHIM, 1);
        setenv("PANEL_SYNC_MS", std::to_string(ms).c_str(), 1);
        setenv("PANEL_SYNC_LOG", sync_log.c_str(), 1);
        setenv("PANEL_TICK_NAME", "bridge_lsf.xml", 1);        // the engine's heartbeat file, rewritten every step
        setenv("ASAN_OPTIONS", (asan_old + (asan_old.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        p.start({"--sim-modem-fast", "20"});
        unsetenv("LD_PRELOAD");
        unsetenv("PANEL_SYNC_MS");
        unsetenv("PANEL_SYNC_LOG");
        unsetenv("PANEL_TICK_NAME");
        if (asan) setenv("ASAN_OPTIONS", asan_old.c_str(), 1);
        else unsetenv("ASAN_OPTIONS");
    }
    // The monotonic times (us) of the syncs the engine's thread made from `from` on.
    std::vector<long long> engine_syncs(long long from)
    {
        std::vector<long long> v;
        std::istringstream s(e2e::read_file(sync_log));
        for (std::string name, tid; s >> name >> tid;) {
            long long us = 0;
            s >> us;
            if (name == "MOD_CEN" && us >= from) v.push_back(us);
        }
        return v;
    }
    // The written-down lines from `from` on: {first word, monotonic us}, in time order.
    std::vector<std::pair<std::string, long long>> sync_lines(long long from)
    {
        std::vector<std::pair<std::string, long long>> v;
        std::istringstream s(e2e::read_file(sync_log));
        for (std::string name, tid; s >> name >> tid;) {
            long long us = 0;
            s >> us;
            if (us >= from) v.emplace_back(name, us);
        }
        std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        return v;
    }
    static long long now_us(void)
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }
};
}   // namespace

// 20 detectors alarm within about a second while every sync takes 50 ms: the engine's step goes
// on (its timer's late periods, which it logs as caught up, stay at one at most), and its syncs
// are those of a few steps, not ten for each alarm.
TEST_F(e2e_storage_slow, twenty_alarms_at_once_on_slow_storage_keep_the_engine_step)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, texit = 0, talarm = 30, area_ins_msk = 1, email_ena_flg = 1; "
                                    "UPDATE tbl_user SET telnum_str = '+39333111222', sms_msk = 8, vox_msk = 8, email_str = "
                                    "'a@example.org', email_ena_flg = 1 WHERE id = (SELECT MIN(id) FROM tbl_user WHERE del_flg = 0);"));
    ASSERT_TRUE(centre_over_wifi(db(), 9131));
    const std::vector<std::string> sns = detectors_add(0x5201, 20);
    start_slow(50);
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 120000)) << p.out();
    for (const auto &sn : sns) ctl("radio add " + sn + " detector");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 120000)) << p.out();
    const size_t out_from = p.out().size();
    const long long t0 = now_us();
    {
        // side by side: the 20 alarms reach the panel within about a second
        std::vector<std::thread> th;
        for (size_t i = 0; i < sns.size(); i++)
            th.emplace_back([this, i, &sns] {
                // 40 ms apart: frames sent at the same instant collide on the simulated air
                std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
                e2e::ctl(p, "radio " + sns[i] + " alarm");
            });
        for (auto &t : th) t.join();
    }
    const long long t1 = now_us();
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 1") == "20\n"; }, 60000))
        << e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 1") << p.out();
    // stopped: every late step is in its log by then
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    const std::string out = p.out().substr(out_from);
    int caught_max = 0;
    for (size_t at = out.find("[CEN ] cen_tick: "); at != std::string::npos; at = out.find("[CEN ] cen_tick: ", at + 1))
        caught_max = std::max(caught_max, std::atoi(out.c_str() + at + 17));
    const std::vector<long long> syncs = engine_syncs(t0);
    int steps = 0, per_step_max = 0, run = 0;
    for (size_t i = 0; i < syncs.size(); i++) {
        if (i == 0 || syncs[i] - syncs[i - 1] > 200000) {
            steps++;
            run = 0;
        }
        per_step_max = std::max(per_step_max, ++run);
    }
    std::cout << "[ SYNCS    ] 20 alarms sent in " << (t1 - t0) / 1000 << " ms: the engine's thread synced " << syncs.size()
              << " times in " << steps << " bursts (at most " << per_step_max << " in one); its timer's largest catch-up "
              << caught_max << " s\n";
    // a step late by 2.5 s would be logged as 2 s caught up; ten syncs an alarm would take 10 s
    EXPECT_LE(caught_max, 1) << out;
    EXPECT_LT(syncs.size(), 20u * 3) << out;
}

// Ten bursts of 20 alarms while every sync takes 50 ms and a DC-09 centre acknowledges the reports
// as they come (the Wi-Fi report thread removes each delivered row and logs its outcome, the modem
// sends the SMS, meanwhile): the engine's steps go on in every burst, the largest gap between two
// of them under 2.5 s, since no lock a step takes is held across another thread's sync; the copy's
// log is copied back into its file by the engine's thread.
TEST_F(e2e_storage_slow, ten_bursts_with_reports_acknowledged_keep_the_engine_steps_going)
{
    if (!e2e::unshare_net_ok()) GTEST_SKIP() << "machine: needs root and private network namespaces for the centre beside the panel";
    constexpr int BURSTS = 10, ALARMS = 20, PORT = 9135;
    // standard mode, so that every alarm is logged (certified mode's per-device budget drops some)
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, texit = 0, talarm = 30, area_ins_msk = 1, email_ena_flg = 1, "
                                    "imq_ena_flg = 0; UPDATE tbl_user SET telnum_str = '+39333111222', sms_msk = 8, vox_msk = 0, "
                                    "email_str = 'a@example.org', email_ena_flg = 1 WHERE id = (SELECT MIN(id) FROM tbl_user WHERE "
                                    "del_flg = 0);"));
    ASSERT_TRUE(centre_over_wifi(db(), PORT));
    // twenty detectors of their own for each burst
    const std::vector<std::string> sns = detectors_add(0x5401, BURSTS * ALARMS);
    // the centre beside the panel in its namespace, listening before the panel starts
    const std::string peer_log = p.root + "/centre.log", peer_pid = p.root + "/centre.pid", peer_up = p.root + "/centre.up";
    p.ns_setup = "rm -f '" + peer_up + "'; (/usr/bin/python3 " PANEL_SOURCE_DIR "/tests/peers/dc09_log.py " + std::to_string(PORT) +
                 " '" + peer_log + "' > '" + peer_up + "' 2>&1 & echo $! > '" + peer_pid + "'); i=0; while [ $i -lt 200 ] && "
                 "! grep -q listening '" + peer_up + "' 2>/dev/null; do sleep 0.05; i=$((i+1)); done";
    // a 2G modem: the reports go over the Wi-Fi, the SMS over the modem
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem kind 1\n");
    start_slow(50);
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 120000)) << p.out();
    for (const auto &sn : sns) ctl("radio add " + sn + " detector");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 120000)) << p.out();
    auto count = [&](const std::string &query) { return std::atoi(e2e::sql(db(), query).c_str()); };
    auto acked = [&] {
        std::istringstream r(e2e::read_file(peer_log));
        int n = 0;
        for (std::string l; std::getline(r, l);) n += l.find("|NBA") != std::string::npos;
        return n;
    };
    const auto copy_size = [&] {
        std::error_code ec;
        const auto n = std::filesystem::file_size(p.app("data/queue.db"), ec);
        return ec ? 0 : n;
    };
    const auto copy_before = copy_size();
    std::vector<long long> start(BURSTS + 1);
    std::vector<int> acked_at(BURSTS + 1);
    for (int b = 0; b < BURSTS; b++) {
        // the log keeps its newest 500 rows: the burst's alarms are counted above the last id before it
        const std::string id_before = std::to_string(count("SELECT IFNULL(MAX(id), 0) FROM tbl_log"));
        acked_at[b] = acked();
        start[b] = now_us();
        {
            // side by side: the 20 alarms reach the panel within about a second
            std::vector<std::thread> th;
            for (int i = 0; i < ALARMS; i++)
                th.emplace_back([this, i, &sn = sns[b * ALARMS + i]] {
                    // 40 ms apart: frames sent at the same instant collide on the simulated air
                    std::this_thread::sleep_for(std::chrono::milliseconds(40 * i));
                    e2e::ctl(p, "radio " + sn + " alarm");
                });
            for (auto &t : th) t.join();
        }
        // every alarm of the burst logged, and the centre taking reports, before the next burst
        const std::string alarms = "SELECT COUNT(*) FROM tbl_log WHERE eve = 1 AND id > " + id_before;
        ASSERT_TRUE(e2e::wait_until([&] { return count(alarms) >= ALARMS; }, 60000)) << "burst " << b << ": " << count(alarms) << p.out();
        ASSERT_TRUE(e2e::wait_until([&] { return acked() > acked_at[b]; }, 60000)) << "burst " << b << p.out();
    }
    start[BURSTS] = now_us();
    acked_at[BURSTS] = acked();
    // the reports of the last bursts delivered too, each with its outcome row in the log
    EXPECT_TRUE(e2e::wait_until([&] { return count("SELECT COUNT(*) FROM tbl_exe_vig") == 0 || acked() >= BURSTS * ALARMS; }, 120000));
    EXPECT_TRUE(e2e::wait_until([&] { return acked() >= BURSTS * ALARMS; }, 120000)) << acked();
    EXPECT_TRUE(e2e::wait_until([&] { return count("SELECT COUNT(*) FROM tbl_log WHERE eve = 27 AND res = 2") > 0; }, 30000));
    // the bursts' commits passed a thousand pages of the copy's log, which the engine's thread
    // copied back into the file while the panel ran (no commit does it any more)
    EXPECT_GT(copy_size(), copy_before);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    p.ns_kill(peer_pid, SIGKILL);
    const auto lines = sync_lines(start[0] - 3000000);     // with the steps just before the first burst
#if defined(__SANITIZE_THREAD__)
    // the thread checker makes the engine's own handling of a burst take up to a second of a step
    // on a loaded machine (a few milliseconds without it): the gaps are shown, and held to the
    // bound in the other builds, where they are made of waits on storage
    constexpr bool gap_held = false;
#else
    constexpr bool gap_held = true;
#endif
    int fails = 0;
    for (int b = 0; b < BURSTS; b++) {
        // a step of the burst's time counts its gap from the step before, which may lie before it
        long long last = 0, gap_max = 0, seen = 0;
        std::map<std::string, int> per_thread;
        for (const auto &l : lines) {
            if (l.second >= start[b + 1]) break;
            const bool in = l.second >= start[b];
            if (l.first == "tick@MOD_CEN") {
                if (in && last) gap_max = std::max(gap_max, l.second - last);
                seen += in;
                last = l.second;
            } else if (in && l.first.rfind("tick@", 0) != 0) {
                per_thread[l.first]++;
            }
        }
        std::cout << "[ BURST " << b << "  ] largest gap between engine steps " << gap_max / 1000 << " ms; syncs:";
        for (const auto &t : per_thread) std::cout << " " << t.first << " " << t.second;
        std::cout << "; reports taken " << acked_at[b + 1] - acked_at[b] << "\n";
        EXPECT_GT(seen, 0) << "burst " << b << ": no engine step seen";
        if (gap_held) {
            EXPECT_LT(gap_max, 2500000) << "burst " << b;
        }
        fails += gap_held && gap_max >= 2500000;
    }
    EXPECT_EQ(fails, 0);
    // no number given to two reports
    std::istringstream r(e2e::read_file(peer_log));
    std::map<std::string, std::string> by_seq;
    for (std::string l; std::getline(r, l);) {
        std::istringstream f(l);
        std::string tok, seq, data;
        f >> tok >> seq >> data;
        const auto put = by_seq.emplace(seq, data);
        EXPECT_EQ(put.first->second, data) << "number " << seq << " given to two reports";
    }
}

// The databases are their owner's alone: a configuration left readable by all is tightened at the
// start, the queue copy and the journals are made so.
TEST_F(e2e_storage_slow, the_databases_are_readable_by_their_owner_only)
{
    ASSERT_EQ(chmod(db().c_str(), 0644), 0);
    p.start();
    ASSERT_TRUE(p.wait_log("[DB  ] app_db_exe_keep_start: queue copy", 120000)) << p.out();
    auto mode = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(mode(db()), 0600);
    EXPECT_EQ(mode(p.app("data/queue.db")), 0600);
    EXPECT_TRUE(e2e::wait_until([&] { return mode(p.app("data/queue.db-wal")) == 0600; }, 20000)) << mode(p.app("data/queue.db-wal"));
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    EXPECT_EQ(mode(db()), 0600);
}

// The queue copy cannot be written at the start (its file read-only): the storage trouble is
// raised, the alarm's log row waits while its report and e-mail live in memory alone; once the
// file takes writes the copy is attached again, the log row stored, and a SIGKILL then loses
// neither of them.
TEST_F(e2e_storage, a_queue_copy_that_cannot_be_written_at_the_start_is_attached_again_and_loses_nothing)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET email_ena_flg = 1, imq_ena_flg = 0; UPDATE tbl_user SET telnum_str = "
                                    "'+39333111222', sms_msk = 8, vox_msk = 8, email_str = 'a@example.org', email_ena_flg = 1 "
                                    "WHERE id = (SELECT MIN(id) FROM tbl_user WHERE del_flg = 0);"));
    // a centre nobody answers for: the report waits
    ASSERT_TRUE(centre_over_wifi(db(), 9133));
    const std::string sn = "00005301";
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', 'det1', '" + sn + "', 0, 1, 0); "
                                    "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
    dev_par_add(sn, {{58, 1}, {59, 2}});
    const std::string dev = q("SELECT id FROM tbl_dev WHERE sn_str = '" + sn + "'").substr(0, q("SELECT id FROM tbl_dev WHERE sn_str = '" + sn + "'").find('\n'));
    const std::string qdb = p.app("data/queue.db");
    e2e::write_file(qdb, "");
    // a 2G modem takes the SMS and the call; the network never answers them, so they wait
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem kind 1\nmodem fault AT+CMGS* error 1000\nmodem busy on\n");
    p.ns_setup = ro_mount_cmd(qdb) + " || exit " + std::to_string(READONLY_KO);
    p.start({"--sim-modem-fast", "20"});
    ASSERT_TRUE(e2e::wait_until([&] { return p.has("[CEN ] cen_tick: engine step running") || p.wait_exit(0); }, 60000)) << p.out();
    if (p.pid < 0 && WIFEXITED(p.status) && WEXITSTATUS(p.status) == READONLY_KO)
        GTEST_SKIP() << "machine: no read-only bind mount in the panel's namespace";
    EXPECT_TRUE(p.has("[DB  ] app_db_exe_keep_start: the queue copy data/queue.db is off")) << p.out();
    EXPECT_TRUE(trouble_wait(1)) << p.out();
    // the SMS and calls of an alarm are queued only with the modem there
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    ctl("radio add " + sn + " detector");
    ctl("radio " + sn + " alarm");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::ctl(p, "queue vig").find("#1234|NBA" + dev) != std::string::npos; }, 30000))
        << e2e::ctl(p, "queue vig") << p.out();
    EXPECT_EQ(q("SELECT COUNT(*) FROM tbl_log WHERE eve = 1"), "0\n");        // held until the copy has its rows

    ASSERT_TRUE(in_panel_ns("umount '" + qdb + "'"));
    EXPECT_TRUE(p.wait_log("[DB  ] app_db_exe_keep_resync: the queue copy data/queue.db is written again", 30000)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return q("SELECT COUNT(*) FROM tbl_log WHERE eve = 1") == "1\n"; }, 30000)) << p.out();
    EXPECT_TRUE(trouble_wait(0)) << p.out();
    p.signal(SIGKILL);
    ASSERT_TRUE(p.wait_exit(60000));
    EXPECT_EQ(e2e::sql(qdb, "SELECT COUNT(*) FROM keep_vig WHERE message_str = '#1234|NBA" + dev + "'"), "1\n");
    EXPECT_EQ(e2e::sql(qdb, "SELECT COUNT(*) FROM keep_email WHERE subject_str LIKE '%det1%'"), "1\n");
    EXPECT_EQ(e2e::sql(qdb, "SELECT COUNT(*) FROM keep_sms WHERE message_str LIKE '%det1%'"), "1\n");
    EXPECT_EQ(e2e::sql(qdb, "SELECT COUNT(*) FROM keep_vox WHERE dev_id = " + dev), "1\n");
    p.ns_setup.clear();
    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    EXPECT_NE(e2e::ctl(p, "queue vig").find("#1234|NBA" + dev), std::string::npos) << p.out();
}

// A keyfob's arming while every sync takes 50 ms: the engine's thread syncs as for an alarm (the
// armed-area mask goes into the step's one commit), and the mask is stored with its log row.
TEST_F(e2e_storage_slow, an_arming_costs_the_engine_one_steps_syncs)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, texit = 0, area_ins_msk = 0, imq_ena_flg = 0; "
                                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA007', 'keyfob', '0A0B0C0F', 0, 1, 0); "
                                    "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '0A0B0C0F';"));
    dev_par_add("0A0B0C0F", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    start_slow(50);
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 120000)) << p.out();
    ctl("radio add 0A0B0C0F keyfob");
    ASSERT_TRUE(armed_wait(false));
    // the start's own writes settle first
    ASSERT_TRUE(e2e::wait_until([&] { return engine_syncs(now_us() - 3000000).empty(); }, 60000));
    const long long t0 = now_us();
    ctl("keyfob 0A0B0C0F press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT area_ins_msk FROM tbl_set") == "1\n"; }, 30000));
    // the arming's step and the seconds after it
    ASSERT_TRUE(e2e::wait_until([&] { return now_us() - t0 > 3000000; }, 10000));
    const std::vector<long long> syncs = engine_syncs(t0);
    std::cout << "[ SYNCS    ] an arming: the engine's thread synced " << syncs.size() << " times\n";
    EXPECT_LE(syncs.size(), 6u);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
}
