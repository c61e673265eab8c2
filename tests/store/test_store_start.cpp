// The database steps of the start-up: a fresh file, a file that does not open, the restore from
// download/ (sound and broken), the factory reset, the settings migration and factory test.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include "runtime/prog.h"
#include "store_env.h"

namespace fs = std::filesystem;

namespace {
// Each test opens the database through start(), looks at it with qf() or texit(), and closes it
// with svc_db_install(0, 1) before the next start or before the file's bytes are touched. Paths
// starting with "data/" and with app_dir + "/data" are used for the same folder, so the working
// directory has to be app_dir.
class start_t : public store_env {
protected:
    u32 start(u16 flags)
    {
        // The restore marks are cleared first, so a 1 found afterwards was set by this very start.
        // The flags are not put back, because a test also checks what the start leaves in them.
        sys.prog_flags = flags;
        sys.db_restored_flg = sys.db_restored_rf_flg = 0;
        u32 res = prog_db_start();
        return res;
    }
    // A first start, then a setting of our own, then closed: the "previous" file.
    void previous_file(u32 texit)
    {
        // The ASSERT_ macros leave through a plain return, which is why this helper is void and
        // hands nothing back.
        ASSERT_EQ(start(0), 1u);
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.texit = texit;
        ASSERT_EQ(app_db_set_save(&s), 1u);
        ASSERT_EQ(svc_db_install(0, 1), 1u);
    }
    static u32 texit(void)
    {
        app_db_set_rec_t s;
        // A failed load gives 0, which matches none of the exit times the tests expect (60, 77,
        // 88).
        return app_db_set_load(&s) ? s.texit : 0;
    }
    static void write(const std::string &path, const std::string &text)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary, so it is flushed and closed by the end of this statement.
        // Existing content is replaced.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        // A file that is missing reads as an empty string, the same as an empty one.
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void db_files_remove(void)
    {
        // The prefix also takes journals and the "pnl.db.bad-" copies, so a later count of copies
        // starts from zero.
        for (auto &e : fs::directory_iterator("data"))
            if (e.path().filename().string().rfind("pnl.db", 0) == 0) fs::remove(e.path());
    }
    // Returns bare file names; the caller puts the folder in front again.
    std::vector<std::string> aside(const std::string &dir, const std::string &prefix)
    {
        std::vector<std::string> out;
        for (auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
        return out;
    }
};
}

TEST_F(start_t, fresh_folder_gets_a_database)
{
    fs::remove_all("data");
    fs::copy(PANEL_DATA_DIR, app_dir + "/data", fs::copy_options::recursive);   // the catalogue
    ASSERT_EQ(start(0), 1u);
    EXPECT_TRUE(fs::exists("data/pnl.db"));
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_set"), "1");
    EXPECT_EQ(texit(), 60u);
    // The mask covers the set-id and sticky bits too, so the mode must be exactly 0755.
    EXPECT_EQ(fs::status(app_dir).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(sys.db_restored_flg, 0u);
}

TEST_F(start_t, file_that_does_not_open_or_fails_its_check_is_kept_aside)
{
    // The size counts only for the cases that write filler text; the corrupt-pages case starts
    // from a real database and ignores it.
    static const struct { const char *name; bool corrupt_pages; size_t size; const char *said; } cases[] = {
        {"not a database", false, 4096, "configuration database does not open"},
        {"corrupt pages behind a sound header", true, 0, "configuration database fails its check"},
        {"empty file", false, 0, "configuration database data/pnl.db is empty (0 bytes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        db_files_remove();
        std::string before;
        if (c.corrupt_pages) {
            previous_file(77);
            std::fstream f("data/pnl.db", std::ios::in | std::ios::out | std::ios::binary);
            // Opening with in and out together keeps the rest of the file. The junk covers bytes
            // 12288 to 45055, which is pages 4 to 11 when a page has 4096 bytes.
            f.seekp(3 * 4096);                                      // the first pages (the schema) stay sound
            const std::string junk(8 * 4096, '\x5a');
            f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
            f.close();
            // Proves that opening alone does not notice the damage, so the start has to find it by
            // its check and not by a failed open.
            ASSERT_EQ(svc_db_install(1, 1), 1u) << "the damaged file must still open";
            ASSERT_EQ(svc_db_install(0, 1), 1u);
        } else {
            write("data/pnl.db", std::string(c.size, 'x'));
        }
        // Taken after the damage and while the file is closed, so the copy set aside can be
        // compared byte for byte.
        before = read("data/pnl.db");
        // Drops the messages of previous_file() and of earlier cases, as the counts below are for
        // one start.
        log.clear();
        ASSERT_EQ(start(0), 1u);
        auto bad = aside("data", "pnl.db.bad-");
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(read("data/" + bad[0]), before);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_set"), "1");
        EXPECT_EQ(texit(), 60u);                                    // a fresh installation
        EXPECT_EQ(qf("PRAGMA quick_check"), "ok");
        EXPECT_EQ(log.count(c.said), 1);
        EXPECT_EQ(log.count("kept as data/pnl.db.bad-"), 1);
        // The next case deletes the files, so the new database must be closed by then.
        ASSERT_EQ(svc_db_install(0, 1), 1u);
    }
}

TEST_F(start_t, restore_replaces_the_file_only_with_a_sound_one)
{
    previous_file(77);
    // a sound download: made by the sqlite3 shell from a copy with another exit time
    fs::create_directories("download");
    ASSERT_EQ(shell(app_dir + "/data/pnl.db", ".backup '" + app_dir + "/download/pnl.db'"), 0);
    // Three different exit times tell the files apart: 60 is a fresh installation, 77 the previous
    // file and 88 the download.
    ASSERT_EQ(shell(app_dir + "/download/pnl.db", "UPDATE tbl_set SET texit = 88;"), 0);
    // SQLite pairs a journal with its database by name alone, so this one would be taken as
    // belonging to the restored file.
    write("data/pnl.db-journal", std::string(512, 'j'));          // a stale journal of the old file
    // The same flag alone wipes the file in the factory reset test; here a reset would show as 60
    // and as a written counter file.
    ASSERT_EQ(start(0x0010), 1u);                                   // the restore wins over a reset
    EXPECT_EQ(texit(), 88u);
    EXPECT_FALSE(fs::exists("download/pnl.db"));
    EXPECT_EQ(sys.db_restored_flg, 1u);
    EXPECT_EQ(sys.db_restored_rf_flg, 1u);
    EXPECT_FALSE(fs::exists(rpath("/home/user/new/fact_rst_cnt.txt")));   // no reset counted
    EXPECT_EQ(qf("PRAGMA integrity_check"), "ok");
    ASSERT_EQ(svc_db_install(0, 1), 1u);

    // a broken download: the previous file stays, the download is moved aside
    write("download/pnl.db", "not a database at all");
    ASSERT_EQ(start(0), 1u);
    // The previous file is by now the one restored above, hence 88 and not 77.
    EXPECT_EQ(texit(), 88u);
    EXPECT_EQ(sys.db_restored_flg, 0u);
    EXPECT_FALSE(fs::exists("download/pnl.db"));
    EXPECT_EQ(aside("download", "pnl.db.bad-").size(), 1u);
    EXPECT_FALSE(fs::exists("data/pnl.db.new"));
    EXPECT_EQ(log.count("is not a sound database, previous one kept"), 1);
}

TEST_F(start_t, factory_reset_wipes_the_file)
{
    previous_file(77);
    // previous_file() has already run a start, and its commands must not satisfy the search below.
    sim_commands_clear();
    ASSERT_EQ(start(0x0010), 1u);
    EXPECT_EQ(texit(), 60u);
    // The whole file text is compared, so even a trailing newline would fail.
    EXPECT_EQ(read(rpath("/home/user/new/fact_rst_cnt.txt")), "2");
    bool rm = false;
    for (const auto &c : sim_commands_get()) rm |= c.find("rm -f tvcc/*") != std::string::npos;
    EXPECT_TRUE(rm);
}

TEST_F(start_t, start_reason_bits_migrate_the_settings)
{
    static const struct { const char *name; u16 flags; u32 theme; const char *host; } cases[] = {
        {"no reason: untouched", 0x0000, 1, APP_DB_SET_HOST_RM_DEF},
        {"0x8000 alone: untouched", 0x8000, 1, APP_DB_SET_HOST_RM_DEF},
        {"power-on reason", 0x0001, 2, APP_DB_SET_HOST_TUNNEL_DEF},
        {"migration-only bit", 0x0004, 2, APP_DB_SET_HOST_TUNNEL_DEF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(start(0), 1u);
        // Puts the old theme and host back before every case, since the file is carried over from
        // one case to the next and an earlier one may have migrated it.
        ASSERT_EQ(svc_db_exec((std::string("UPDATE tbl_set SET zel_tile_theme_type_id = 1, zel_cloud_tunnel_url_str = '") +
                               APP_DB_SET_HOST_RM_DEF + "'").c_str(), nullptr), 1u);
        ASSERT_EQ(svc_db_install(0, 1), 1u);
        ASSERT_EQ(start(c.flags), 1u);
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        EXPECT_EQ(s.zel_tile_theme_type_id, c.theme);
        EXPECT_STREQ(s.zel_cloud_tunnel_url_str, c.host);
        ASSERT_EQ(svc_db_install(0, 1), 1u);
    }
}

TEST_F(start_t, factory_test_uses_the_scratch_file)
{
    ASSERT_EQ(start(0x0020), 1u);
    EXPECT_TRUE(fs::exists(rpath("/ramdisk/tmp.db")));
    EXPECT_FALSE(fs::exists("data/pnl.db"));
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    // Removed so that its absence at the end shows that the second start did not make it again.
    fs::remove(rpath("/ramdisk/tmp.db"));
    // 0x0030 is 0x0010 and 0x0020 together; only 0x0010 may be left after the start.
    ASSERT_EQ(start(0x0030), 1u);                                   // a reset clears the test bit
    EXPECT_EQ(sys.prog_flags, 0x0010);
    EXPECT_TRUE(fs::exists("data/pnl.db"));
    EXPECT_FALSE(fs::exists(rpath("/ramdisk/tmp.db")));
}

TEST_F(start_t, identity_kept_in_the_central_unit)
{
    ASSERT_EQ(start(0), 1u);
    app_db_dev_rec_t cen;
    ASSERT_EQ(app_db_dev_rec_getdef(&cen, "ALARM", "ALA001"), 1u);
    ASSERT_EQ(app_db_dev_rec_insert(&cen, 0), 1u);
    // The two serials differ in every byte, so an identity worked out afresh from the second would
    // not be hidden by a shared part.
    static const u8 serial_a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, serial_b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    memcpy(sys.cpu_serial, serial_a, 8);
    sys.fact_rst_cnt = 1;
    ASSERT_EQ(prog_identity_update(), 1);
    // A copy is needed, because the next update may write to sys.sn_str again.
    std::string first = sys.sn_str;
    EXPECT_EQ(first.size(), 33u);
    EXPECT_EQ(std::string(sys.short_sn_str), first.substr(0, 13));
    EXPECT_EQ(strlen(sys.udid_str), 33u);
    ASSERT_EQ(app_db_dev_unique_info_get(&cen, "ALARM", "ALA001"), 1u);
    EXPECT_STREQ(cen.par.cen.cen_sn_str, first.c_str());
    // the board's data change: the stored serial stays the panel's serial
    memcpy(sys.cpu_serial, serial_b, 8);
    ASSERT_EQ(prog_identity_update(), 1);
    EXPECT_EQ(std::string(sys.sn_str), first);
    // no central unit: no identity
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET del_flg = 1", nullptr), 1u);
    EXPECT_EQ(prog_identity_update(), 0);
}

TEST_F(start_t, start_reasons_written_to_the_event_log_in_order)
{
    ASSERT_EQ(start(0), 1u);
    app_db_dev_rec_t cen;                                       // made by the installation
    ASSERT_EQ(app_db_dev_unique_info_get(&cen, "ALARM", "ALA001"), 1u);
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
    // Five bits are set but three entries are expected. The bits are set directly, after the
    // start, because start() overwrites them.
    sys.prog_flags = 0x4000 | 0x0200 | 0x0004 | 0x0001 | 0x8000;      // 0x0004, 0x8000: no entry
    prog_db_start_log();
    // The inner query sorts by id so that the joined text shows the order in which the entries
    // were written.
    EXPECT_EQ(qf("SELECT group_concat(eve || ':' || dev_id || ':' || user_id || ':' || res, ',') FROM "
                 "(SELECT * FROM tbl_log ORDER BY id)"),
              "125:" + std::to_string(cen.id) + ":0:2,135:" + std::to_string(cen.id) + ":0:2,136:" +
                  std::to_string(cen.id) + ":0:2");
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
    sys.prog_flags = 0;
    prog_db_start_log();
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log"), "0");
}

// A read-only data folder and a full disk, made for real in a private mount namespace of a child
// process: the panel starts and says so, and the first failed write of each kind is logged once
// with the engine's reason.
TEST_F(start_t, read_only_folder_and_full_disk_are_told)
{
    // Failures recorded by the test framework in a forked child would not reach the parent, so the
    // child collects them as text and sends them through a pipe. Exit code 77 means the mounts are
    // not possible here, 3 that the report could not be sent, and 0 that the checks ran to their
    // end; they passed if the text is empty.
    static const struct { const char *name; bool full; const char *reason; } cases[] = {
        {"read-only data folder", false, "attempt to write a readonly database"},
        {"full disk", true, "database or disk is full"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        db_files_remove();
        previous_file(77);
        const std::string data = app_dir + "/data";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            std::string fail;
            auto check = [&](bool ok, const char *what) {
                if (!ok) fail += std::string(what) + "; ";
            };
            // Without the recursive private setting, mounts made here could spread back to the
            // machine's own namespace.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
            if (c.full) {
                // the data folder on a small file system of its own, filled to the last block
                const std::string stage = root + "/stage";
                // The new mount hides what the folder held, so the content waits in a second place
                // and is copied back.
                fs::copy(data, stage, fs::copy_options::recursive);
                if (mount("tmpfs", data.c_str(), "tmpfs", 0, "size=2m") != 0) _exit(77);
                fs::copy(stage, data, fs::copy_options::recursive);
                std::ofstream filler(data + "/filler", std::ios::binary);
                const std::string block(4096, 'f');
                // Flushing after each block brings the error out at once; 2 MB holds at most 512
                // such blocks, so the loop ends.
                while (filler.write(block.data(), block.size()) && filler.flush()) {
                }
            } else if (mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                       mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                // The folder is bound onto itself first because Linux applies read-only to a bind
                // mount only by a second, remounting call.
                _exit(77);
            }
            log.clear();
            check(start(0) == 1, "the panel did not start");
            check(log.count("cannot be written") == 1, "start-up did not tell the folder cannot be written");
            check(app_db_log_save(LOG_EVE_ALARM, 0, 0, LOG_RES_OK, "a", nullptr) == 0, "an entry was stored");
            check(app_db_log_save(LOG_EVE_ALARM, 0, 0, LOG_RES_OK, "b", nullptr) == 0, "an entry was stored");
            app_db_user_rec_t u;
            app_db_user_rec_getdef(&u);
            check(app_db_user_rec_insert(&u) == 0, "a user was stored");
            // Three writes have failed by now, two log entries and a user, yet the reason may
            // appear only once.
            check(log.count(c.reason) == 1, "the failure was not logged once with its reason");
            check(log.count("later failures of this kind are not logged") == 1, "failures of one kind logged more than once");
            if (!fail.empty()) fail += log.all();
            // The leading colons are needed, as the fixture's own write() hides the system call.
            if (::write(fds[1], fail.data(), fail.size()) < 0) _exit(3);
            _exit(0);
        }
        // While the parent holds this end open, the read loop below would never see the end of the
        // data.
        close(fds[1]);
        std::string out;
        char buf[4096];
        // Reading to the end comes before waitpid(), so a child with a long report cannot block on
        // a full pipe.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        // The skip leaves the whole test, so the remaining case is not tried either.
        if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "machine: no private mounts here";
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(out, "");
    }
}
