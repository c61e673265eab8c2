// test_log.cpp: the event log: limits, the per-device budget, time stamps, the snapshot clean-up
// and the export file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "runtime/rtc.h"
#include "test_info_env.h"

namespace fs = std::filesystem;

namespace {
// Fixture for the event-log tests: on the panel data and settings row of info_env it creates the
// log, snapshot and device-status tables and stops the clock, so each test knows the exact stamp
// of what it saves. The helpers reach the tables in two ways: seed writes raw rows that skip the
// rules of app_db_log_save, while the tests call app_db_log_save itself to see those rules at
// work.
class log_env : public info_env {
protected:
    void SetUp() override
    {
        // Must come first: it opens the database, copies the data that app_info_init needs and
        // inserts the settings row, without which app_db_log_save stores nothing.
        info_env::SetUp();
        // English texts are loaded because the export test compares words such as "Armed" and "SMS
        // sent"; the TearDown of info_env unloads them.
        ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
        ASSERT_EQ(app_db_log_ini(), 1u);
        ASSERT_EQ(app_db_log_ima_ini(), 1u);
        ASSERT_EQ(app_db_exe_vdev_st_ini(), 1u);
        // With the flag at 1 an entry takes the clock's reading as it is; entries_and_their_stamps
        // clears it to reach the build-time fallback.
        sys.rtc_valid_flg = 1;
        sim_rtc_stop_set(1);                    // the stamps are compared to the second
        sim_rtc_set(1736942400);
    }
    // n entries straight into the table, in one transaction
    static void seed(u32 n)
    {
        // Raw inserts are not trimmed, so a test can bring the log above 500 rows. A failed ASSERT
        // here leaves just this helper, not the test that called it.
        ASSERT_EQ(svc_db_transaction_start(), 1u);
        for (u32 i = 0; i < n; i++)
            ASSERT_EQ(svc_db_exec("INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (1, 0, 0, 0, 'seed', 1)", nullptr), 1u);
        ASSERT_EQ(svc_db_transaction_stop(1), 1u);
    }
    static u32 cnt(const char *where = nullptr)
    {
        u32 n = 0;
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void; if the call
        // fails, n is most likely still 0 and the caller's comparison fails as well.
        EXPECT_EQ(app_db_log_rec_cnt_get(&n, where, 0), 1u);
        return n;
    }
    static void imq_set(u32 on)
    {
        // The whole row is read and saved back with one field changed, so the other settings stay
        // as they were.
        app_db_set_rec_t s = settings();
        s.imq_ena_flg = on;
        ASSERT_EQ(app_db_set_save(&s), 1u);
    }
    static void vdev_add(u32 vdev_id, u32 budget)
    {
        app_db_exe_vdev_st_rec_t r;
        // Defaults first, so that the fields not set below hold defined values when the row is
        // inserted.
        app_db_exe_vdev_st_rec_getdef(&r);
        r.vdev_id = vdev_id;
        r.log_ena_cnt = budget;
        ASSERT_EQ(app_db_exe_vdev_st_rec_insert(&r), 1u);
    }
    static std::string read_file(const std::string &path)
    {
        // Binary mode keeps "\r\n" as written, which the byte-for-byte comparison of the export
        // relies on.
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};
}  // namespace

TEST_F(log_env, append_keeps_at_most_500_entries)
{
    // One below the limit: the next append makes 500 and removes nothing, the one after it must
    // drop id 1 to stay at 500.
    seed(499);
    u32 id = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_INS, 0, 0, LOG_RES_OK, "A1", &id), 1u);
    EXPECT_EQ(cnt(), 500u);
    EXPECT_EQ(qf("SELECT MIN(id) FROM tbl_log"), "1");
    ASSERT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, LOG_RES_OK, nullptr, &id), 1u);
    EXPECT_EQ(cnt(), 500u);
    EXPECT_EQ(qf("SELECT MIN(id) FROM tbl_log"), "2");          // the oldest one went
    EXPECT_EQ(qf("SELECT MAX(id) FROM tbl_log"), std::to_string(id));
    // A null message is stored as empty text, not as SQL NULL, which qf would return as "NULL".
    EXPECT_EQ(qf("SELECT message_str FROM tbl_log WHERE id = " + std::to_string(id)), "");
    // a log left longer by an older version is cut back to 500 at the next append
    seed(20);
    // 500 + 20 seeded rows + this one make 521, so a single append has to drop 21 rows, not just
    // one.
    ASSERT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, LOG_RES_OK, "x", nullptr), 1u);
    EXPECT_EQ(cnt(), 500u);
    EXPECT_EQ(cnt("message_str = 'x'"), 1u);
    // Called on its own the prune goes down to 499, which leaves room for one more entry within
    // the 500.
    ASSERT_EQ(app_db_log_prune(), 1u);
    EXPECT_EQ(cnt(), 499u);
}

TEST_F(log_env, entries_and_their_stamps)
{
    const std::string long_msg(200, 'm');
    u32 id = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_SMS_OUT, 3, 4, LOG_RES_KO, long_msg.c_str(), &id), 1u);
    app_db_log_rec_t r;
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(app_db_log_rec_select(id, nullptr, nullptr, 0, 0, &q), 1u);
    ASSERT_EQ(app_db_log_rec_fetch(&r, &q), 1u);
    svc_db_qres_free(&q);
    // Event and result are compared to plain numbers: they are what the table holds, so
    // renumbering the constants would change the meaning of logs already stored and fails here.
    EXPECT_EQ(r.eve, 24u);
    EXPECT_EQ(r.dev_id, 3u);
    EXPECT_EQ(r.user_id, 4u);
    EXPECT_EQ(r.res, 1u);
    EXPECT_EQ(std::string(r.message_str), long_msg.substr(0, 160));    // cut, not lost
    EXPECT_EQ(r.ts, 1736942400u);
    // the clock not yet set up (the installation's own entries): its reading when it has one no
    // earlier than the build time, else the build time
    static const struct { const char *name; u32 clock; bool fail; u32 ts; } stamps[] = {
        {"clock reads a later time", 1736942500, false, 1736942500},
        {"clock reads before the build", MOD_RTC_TS_BUILD - 100, false, MOD_RTC_TS_BUILD},
        {"clock does not read", 1736942500, true, MOD_RTC_TS_BUILD},
    };
    sys.rtc_valid_flg = 0;
    for (const auto &c : stamps) {
        SCOPED_TRACE(c.name);
        sim_rtc_set(c.clock);
        sim_rtc_fail_set(c.fail ? 1 : 0);
        ASSERT_EQ(app_db_log_save(LOG_EVE_APP_START, 0, 0, 0, "", &id), 1u);
        // The last case leaves the clock failing; it is cleared so that the refusal expected
        // further down comes from the missing settings row alone.
        sim_rtc_fail_set(0);
        EXPECT_EQ(qf("SELECT ts FROM tbl_log WHERE id = " + std::to_string(id)), std::to_string(c.ts));
    }
    // no settings row: nothing stored
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_set", nullptr), 1u);
    EXPECT_EQ(app_db_log_save(LOG_EVE_APP_START, 0, 0, 0, "", nullptr), 0u);
    // The SMS entry and one entry for each of the three clock cases; the refused save added none.
    EXPECT_EQ(cnt(), 4u);
    // The record fetched at the start serves as the key. The second delete finds no such row and
    // returns 0, so a caller can tell that nothing was removed.
    app_db_log_rec_t del = r;
    EXPECT_EQ(app_db_log_rec_delete(&del), 1u);
    EXPECT_EQ(app_db_log_rec_delete(&del), 0u);
    // the terminal's filtered copy is counted on request
    ASSERT_EQ(svc_db_exec("CREATE TEMP TABLE tbl_log_tmp AS SELECT * FROM tbl_log", nullptr), 1u);
    // Starts at a value that cannot be right, so a call that returns 1 without setting the count
    // is noticed. The copy was made after the delete: 4 - 1 = 3 rows.
    u32 n = 9;
    ASSERT_EQ(app_db_log_rec_cnt_get(&n, "eve = 123", 1), 1u);
    EXPECT_EQ(n, 3u);
}

TEST_F(log_env, device_budget_in_certified_mode)
{
    // The low part of vdev_id is the device number, so the first two rows both belong to device 5
    // and the third to device 6. An entry for device 5 must lower both of its rows and leave the
    // other alone.
    vdev_add(5 | 0x1000, 3);
    vdev_add(5 | 0x2000, 3);
    vdev_add(6 | 0x1000, 3);
    // standard mode: neither tested nor decremented
    imq_set(0);
    // Four saves against a budget of 3: were the budget tested in this mode, the last one would be
    // refused.
    for (int i = 0; i < 4; i++) EXPECT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, "", nullptr), 1u);
    EXPECT_EQ(qr("SELECT group_concat(log_ena_cnt) FROM tbl_exe_vdev_st"), "3,3,3");
    imq_set(1);
    // These take both rows of device 5 from 3 to 0. The fourth save then returns 0 and leaves no
    // row in the log.
    for (int i = 0; i < 3; i++) EXPECT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, "", nullptr), 1u);
    EXPECT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, "fourth", nullptr), 0u);
    EXPECT_EQ(cnt("message_str = 'fourth'"), 0u);
    EXPECT_EQ(qr("SELECT group_concat(log_ena_cnt) FROM tbl_exe_vdev_st"), "0,0,3");
    for (int i = 0; i < 5; i++) EXPECT_EQ(app_db_log_save(LOG_EVE_INS, 0, 0, 0, "", nullptr), 1u);  // no device
    EXPECT_EQ(app_db_log_save(LOG_EVE_ALARM, 77, 0, 0, "", nullptr), 1u);                          // no status rows
    // The reset brings the budgets back to 3, so the save after it is accepted and leaves 2,2 for
    // device 5.
    ASSERT_EQ(app_db_log_ena_cnt_reset(), 1u);
    EXPECT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, "", nullptr), 1u);
    EXPECT_EQ(qr("SELECT group_concat(log_ena_cnt) FROM tbl_exe_vdev_st"), "2,2,3");
}

TEST_F(log_env, orphan_snapshots_removed_only_inside_tvcc)
{
    fs::create_directories(app + "/tvcc/cam1");
    fs::create_directories(root + "/outside");
    write(app + "/tvcc/cam1/a.jpg", "a");
    write(app + "/tvcc/live.jpg", "l");
    write(app + "/secret.txt", "s");
    write(root + "/outside/b.jpg", "b");
    // A path through this link starts with tvcc/ but ends in a folder outside it, so comparing the
    // start of the text is not enough to decide whether a file may be removed.
    fs::create_directory_symlink(root + "/outside", app + "/tvcc/out");
    // With the live entry the log is exactly full, so the next append trims entry 1 and turns its
    // four snapshots into orphans.
    seed(499);
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 0, 0, 0, "live", nullptr), 1u);
    u32 live_id = std::stoul(qf("SELECT MAX(id) FROM tbl_log"));
    // One path truly inside tvcc, then three that lead out of it: by "..", by the link and by an
    // absolute path. Just the first file may be deleted.
    for (const char *f : {"tvcc/cam1/a.jpg", "tvcc/../secret.txt", "tvcc/out/b.jpg", "/tmp/x.jpg"})
        ASSERT_EQ(app_db_log_ima_save(1, 9, f), 1u);            // entry 1 is trimmed by the next append
    ASSERT_EQ(app_db_log_ima_save(live_id, 9, "tvcc/live.jpg"), 1u);
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 0, 0, 0, "", nullptr), 1u);
    EXPECT_FALSE(fs::exists(app + "/tvcc/cam1/a.jpg"));
    EXPECT_TRUE(fs::exists(app + "/secret.txt"));
    EXPECT_TRUE(fs::exists(root + "/outside/b.jpg"));
    EXPECT_TRUE(fs::exists(app + "/tvcc/live.jpg"));
    // One line for each of the three refused paths, /tmp/x.jpg included, though the test never
    // creates that file.
    EXPECT_EQ(log.count("file kept"), 3);
    u32 n = 0;
    ASSERT_EQ(app_db_log_ima_rec_cnt_get(&n, nullptr), 1u);
    // The rows of the trimmed entry go even where the file was kept.
    EXPECT_EQ(n, 1u);                                          // only the live entry's snapshot row
    EXPECT_EQ(qf("SELECT filename_str FROM tbl_log_ima"), "tvcc/live.jpg");
}

TEST_F(log_env, export_file_byte_for_byte)
{
    ASSERT_EQ(svc_db_exec("CREATE TABLE IF NOT EXISTS tbl_user (id INTEGER PRIMARY KEY AUTOINCREMENT, name_str VARCHAR(32))", nullptr), 1u);
    ASSERT_EQ(svc_db_exec("INSERT INTO tbl_user (id, name_str) VALUES (4, 'Anna')", nullptr), 1u);
    ASSERT_EQ(app_db_dev_ini(), 1u);
    app_db_dev_rec_t dev;
    ASSERT_EQ(app_info_brand_model_to_dev("ALARM", &dev, "0x11", APP_INFO_BRAND_DEF, 0), 1u);
    // Set before the insert, because the export prints the stored name followed by the id in
    // brackets.
    snprintf(dev.name_str, sizeof(dev.name_str), "Front door");
    ASSERT_EQ(app_db_dev_rec_insert(&dev, 0), 1u);
    // The export is compared as a whole, so entries already in the log would break the match.
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
    const std::string long_msg(160, 'z');
    const u32 ts[] = {1736942400, 1736942461, 1736942522, 1736942583};
    sim_rtc_set(ts[0]);
    ASSERT_EQ(app_db_log_save(LOG_EVE_INS, 0, 0, 0, "A1 A2", nullptr), 1u);
    sim_rtc_set(ts[1]);
    ASSERT_EQ(app_db_log_save(LOG_EVE_SMS_OUT, dev.id, 4, LOG_RES_KO, "text; with a separator", nullptr), 1u);
    sim_rtc_set(ts[2]);
    // An event without a type in the catalogue gets no line: ts[2] does not appear in the expected
    // text.
    ASSERT_EQ(app_db_log_save(99, 0, 0, 0, "no type in the catalogue", nullptr), 1u);
    sim_rtc_set(ts[3]);
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, dev.id, 4, LOG_RES_OK, long_msg.c_str(), nullptr), 1u);

    auto date = [](u32 t) {
        svc_db_date_buf_t d{};
        // The conversion is left to the library's own function, so the test holds the layout of
        // the date and not the conversion.
        svc_db_ts_to_date_buf(t, &d, 1);
        char b[32];
        snprintf(b, sizeof(b), "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
        return std::string(b);
    };
    const std::string dev_txt = "Front door [" + std::to_string(dev.id) + "]";
    std::string first = date(ts[3]) + ";Alarm;" + long_msg + ";Anna;" + dev_txt + ";OK";
    first = first.substr(0, 256);                               // the line holds at most 256 characters
    // Newest first, with the fields date, type, message, user, device and result. A separator
    // inside a message is written as it is, and the entry without user and device ends in three
    // empty fields.
    const std::string expected = first + "\r\n" +
                                 date(ts[1]) + ";SMS sent;text; with a separator;Anna;" + dev_txt + ";KO\r\n" +
                                 date(ts[0]) + ";Armed;A1 A2;;;\r\n";
    const std::string path = app + "/log_export.txt";
    write(path, "old contents that must go");
    ASSERT_EQ(app_db_log_export(path.c_str()), 1u);
    EXPECT_EQ(read_file(path), expected);

    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
    // An empty log is a success: the file stays but is cut to zero length. A missing folder,
    // below, is a failure and is not created.
    ASSERT_EQ(app_db_log_export(path.c_str()), 1u);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(app_db_log_export((app + "/no/such/dir/x.txt").c_str()), 0u);
}

// The snapshot a reader pages through by place (the automation clients' log): what it counted
// stays, newest first; rows added later are not part of it; a row pruned since (the oldest go
// first) is not read and the others keep their place. Rows "z0".."z<n-1>", then the changes.
TEST_F(log_env, snapshot_by_place)
{
    static const struct {
        const char *name;
        u32 rows, added, pruned;
        // Its size is also the count the snapshot must report. In the last case 5 rows are
        // counted, 2 are added and z0 and z1 pruned: places 0 to 2 still read z4, z3, z2, and
        // places 3 and 4 read nothing.
        std::vector<std::string> got;       // by place up to the count; "" not read
    } cases[] = {
        {"empty log", 0, 0, 0, {}},
        {"empty log, a row added after", 0, 1, 0, {}},
        {"one row", 1, 0, 0, {"z0"}},
        {"one row, pruned after", 1, 0, 1, {""}},
        {"rows added after", 3, 2, 0, {"z2", "z1", "z0"}},
        {"the oldest pruned after", 3, 0, 1, {"z2", "z1", ""}},
        {"new rows trimming the oldest", 5, 2, 2, {"z4", "z3", "z2", "", ""}},
    };
    // Raw inserts, so nothing is trimmed on the way and the pruning is exactly what the case asks
    // for.
    auto add = [](const std::string &msg) {
        const std::string sql = "INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (7, 0, 0, 0, '" + msg + "', 1000)";
        ASSERT_EQ(svc_db_exec(sql.c_str(), nullptr), 1u);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
        for (u32 i = 0; i < c.rows; i++) add(std::string("z").append(std::to_string(i)));
        // Both start at 99 so that an empty log has to set them to 0 itself.
        u32 top = 99, n = 99;
        ASSERT_EQ(app_db_log_snap_get(&top, &n), 1u);
        EXPECT_EQ(n, c.got.size());
        EXPECT_EQ(top == 0, c.rows == 0);
        for (u32 i = 0; i < c.added; i++) add(std::string("new").append(std::to_string(i)));
        for (u32 i = 0; i < c.pruned; i++)
            ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log WHERE id = (SELECT MIN(id) FROM tbl_log)", nullptr), 1u);
        for (u32 i = 0; i < c.got.size(); i++) {
            app_db_log_rec_t r = {};
            EXPECT_EQ(app_db_log_snap_rd(top, i, &r), c.got[i].empty() ? 0u : 1u) << i;
            if (!c.got[i].empty()) {
                EXPECT_STREQ(r.message_str, c.got[i].c_str()) << i;
            }
        }
        app_db_log_rec_t r = {};
        // Places start at 0, so with 3 rows and 2 added this asks for place 5, beyond the added
        // rows too.
        EXPECT_EQ(app_db_log_snap_rd(top, static_cast<u32>(c.got.size()) + c.added, &r), 0u);   // past the count
    }
}
