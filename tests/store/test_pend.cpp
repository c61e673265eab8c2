// Writes the storage refuses: the settings row (with the arming state) and the event-log entries
// are kept, read back as the panel's own and written again until stored; the storage state and its
// once-per-outage failure line; the bridge state file replaced whole at every call.
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "runtime/rtc.h"
#include "test_info_env.h"

namespace fs = std::filesystem;

namespace {
constexpr u32 STORAGE_DOWN = 1000000;   // file writes that fail: the storage takes none

std::string read_file_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class pend_env : public info_env {
protected:
    void SetUp() override
    {
        info_env::SetUp();
        ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
        ASSERT_EQ(app_db_log_ini(), 1u);
        ASSERT_EQ(app_db_log_ima_ini(), 1u);
        ASSERT_EQ(app_db_exe_vdev_st_ini(), 1u);
        ASSERT_EQ(app_db_exe_area_ini(), 1u);
        svc_db_retry_ena_set(1);                // as after the installation: I/O errors retried
        sys.rtc_valid_flg = 1;
        sim_rtc_stop_set(1);
        sim_rtc_set(1736942400);
    }
    void TearDown() override
    {
        svc_db_vfs_fault_set(0);
        info_env::TearDown();
    }
    static void storage(bool up) { svc_db_vfs_fault_set(up ? 0 : STORAGE_DOWN); }
    // the stored row, not what the panel reads
    std::string stored_mask(void) { return qf("SELECT area_ins_msk FROM tbl_set"); }
    std::string rows(void) { return qf("SELECT group_concat(message_str || '@' || ts, ' ') FROM (SELECT * FROM tbl_log ORDER BY id)"); }
};
}  // namespace

TEST_F(pend_env, arming_state_and_settings_kept_until_stored)
{
    static const struct { const char *name; std::vector<u32> masks; bool revert; const char *stored; } cases[] = {
        {"one disarm", {0}, false, "0"},
        {"the last of several writes wins", {3, 0, 5}, false, "5"},
        {"written back to what is stored: nothing left to write", {0}, true, "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_pend_clear();
        ASSERT_EQ(app_db_set_area_ins_msk_put(1), 1u);
        storage(false);
        for (u32 m : c.masks) EXPECT_EQ(app_db_set_area_ins_msk_put(m), 0u);      // not stored...
        EXPECT_EQ(settings().area_ins_msk, c.masks.back());                      // ...but the panel's state
        EXPECT_EQ(stored_mask(), "1");
        EXPECT_EQ(svc_db_storage_ko_get(), 1u);
        EXPECT_EQ(app_db_pend_proc(1), 1u);                                      // the trouble
        EXPECT_EQ(app_db_pend_proc(5), 1u);                                      // an attempt, failed
        EXPECT_EQ(stored_mask(), "1");
        storage(true);
        if (c.revert) {
            EXPECT_EQ(app_db_set_area_ins_msk_put(1), 1u);
        }
        EXPECT_EQ(app_db_pend_proc(4), 1u);                                      // not yet due
        EXPECT_EQ(app_db_pend_proc(1), 0u);                                      // stored, trouble over
        EXPECT_EQ(stored_mask(), c.stored);
        EXPECT_EQ(settings().area_ins_msk, std::stoul(c.stored));
        EXPECT_EQ(svc_db_storage_ko_get(), 0u);
        EXPECT_EQ(app_db_pend_proc(5), 0u);
    }
}

TEST_F(pend_env, other_settings_failures_are_not_kept)
{
    // a row that is not there: the caller's failure, not the storage's
    app_db_set_rec_t s = settings();
    s.id += 7;
    s.texit = 5;
    EXPECT_EQ(app_db_set_save(&s), 0u);
    EXPECT_EQ(settings().texit, 60u);
    EXPECT_EQ(svc_db_storage_ko_get(), 0u);
    EXPECT_EQ(app_db_pend_proc(5), 0u);
}

TEST_F(pend_env, log_entries_kept_in_order_with_the_time_they_happened)
{
    storage(false);
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, "a", nullptr), 0u);
    sim_rtc_set(1736942410);
    EXPECT_EQ(app_db_log_save(LOG_EVE_INS, 0, 0, 0, "b", nullptr), 0u);
    EXPECT_EQ(rows(), "NULL");
    EXPECT_EQ(app_db_pend_log_cnt(), 2u);
    // the storage back: the next entry is written behind the kept ones
    storage(true);
    sim_rtc_set(1736942420);
    u32 id = 0;
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, "c", &id), 1u);
    EXPECT_EQ(rows(), "a@1736942400 b@1736942410 c@1736942420");
    EXPECT_EQ(qf("SELECT message_str FROM tbl_log WHERE id = " + std::to_string(id)), "c");
    EXPECT_EQ(app_db_pend_log_cnt(), 0u);
    // kept, then stored by the retry alone
    storage(false);
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, "d", nullptr), 0u);
    storage(true);
    EXPECT_EQ(app_db_pend_proc(5), 0u);
    EXPECT_EQ(rows(), "a@1736942400 b@1736942410 c@1736942420 d@1736942420");
}

TEST_F(pend_env, at_most_a_full_log_is_kept_the_newest)
{
    storage(false);
    for (u32 i = 0; i < APP_DB_LOG_MAX + 3; i++)
        EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, std::to_string(i).c_str(), nullptr), 0u);
    EXPECT_EQ(app_db_pend_log_cnt(), APP_DB_LOG_MAX);
    storage(true);
    log.clear();
    EXPECT_EQ(app_db_pend_proc(5), 0u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log"), std::to_string(APP_DB_LOG_MAX));
    EXPECT_EQ(qf("SELECT MIN(CAST(message_str AS INTEGER)) || '-' || MAX(CAST(message_str AS INTEGER)) FROM tbl_log"),
              "3-502");
    EXPECT_EQ(log.count("500 log entries, 3 older ones dropped for room"), 1) << log.all();
}

TEST_F(pend_env, retries_wait_for_no_pause)
{
    storage(false);
    EXPECT_EQ(app_db_set_area_ins_msk_put(2), 0u);
    const u32 paused = store_test::sleep_cnt;               // the failing write itself: the retry policy
    EXPECT_GT(paused, 0u);
    EXPECT_EQ(app_db_pend_proc(5), 1u);
    EXPECT_EQ(store_test::sleep_cnt.load(), paused);        // the engine's thread is not held up
}

TEST_F(pend_env, failure_line_once_per_outage)
{
    const char *once = "later failures of this kind are not logged";
    log.clear();
    storage(false);
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, "a", nullptr), 0u);
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, "b", nullptr), 0u);
    EXPECT_EQ(app_db_pend_proc(5), 1u);
    EXPECT_EQ(log.count(once), 1);
    storage(true);
    EXPECT_EQ(app_db_pend_proc(5), 0u);
    storage(false);                                         // the next outage is told too
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, "c", nullptr), 0u);
    EXPECT_EQ(log.count(once), 2) << log.all();
    // a read succeeding is no write: the line stays once
    EXPECT_EQ(settings().id, 1u);
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, "d", nullptr), 0u);
    EXPECT_EQ(log.count(once), 2);
}

TEST_F(pend_env, storage_back_with_nothing_kept_is_found_by_a_probe)
{
    ASSERT_EQ(app_db_user_ini(), 1u);
    storage(false);
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    EXPECT_EQ(app_db_user_rec_insert(&u), 0u);              // a write that is not kept
    EXPECT_EQ(app_db_pend_proc(5), 1u);                     // still the trouble
    storage(true);
    EXPECT_EQ(app_db_pend_proc(4), 1u);
    EXPECT_EQ(app_db_pend_proc(1), 0u);
}

TEST_F(pend_env, bridge_file_renewed_at_every_call)
{
    const std::string path = rpath("/ramdisk/bridge_lsf.xml");
    auto inode = [&] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_EQ(app_info_bridge_lsf_update(), 1u);
    const auto first = inode();
    ASSERT_NE(first, 0u);
    EXPECT_NE(read_file_text(path).find("<dato0>3</dato0>"), std::string::npos);
    // the same content: the same file, its time moved (the reader's heartbeat)
    auto mtime = [&] {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_mtim;
    };
    const struct timespec old_ts = {1, 0};
    const struct timespec back[2] = {old_ts, old_ts};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), back, 0), 0);
    EXPECT_EQ(app_info_bridge_lsf_update(), 1u);
    EXPECT_EQ(inode(), first);
    EXPECT_GT(mtime().tv_sec, 1);
    EXPECT_NE(read_file_text(path).find("<dato0>3</dato0>"), std::string::npos);
    // a file someone else put there with other content is replaced, not only touched
    {
        const std::string other = path + ".other";
        std::ofstream(other) << "junk";
        fs::rename(other, path);
    }
    const auto foreign = inode();
    EXPECT_EQ(app_info_bridge_lsf_update(), 1u);
    EXPECT_NE(read_file_text(path).find("<dato0>3</dato0>"), std::string::npos);
    EXPECT_NE(inode(), foreign);
    // a new content: a new file renamed over the old one while a reader still holds the old
    const auto second = inode();
    std::ifstream held(path);
    app_db_exe_area_rec_t a;
    app_db_exe_area_rec_getdef(&a);
    a.ins_flg = 1;
    ASSERT_EQ(app_db_exe_area_rec_insert(&a), 1u);
    EXPECT_EQ(app_info_bridge_lsf_update(), 1u);
    EXPECT_NE(inode(), second);
    EXPECT_NE(read_file_text(path).find("<dato0>2</dato0>"), std::string::npos);
    std::string old_text((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_NE(old_text.find("<dato0>3</dato0>"), std::string::npos);
    fs::remove(path);
    EXPECT_EQ(app_info_bridge_lsf_update(), 1u);            // gone: written again
    EXPECT_TRUE(fs::exists(path));
    u32 files = 0;
    for (auto &e : fs::directory_iterator(rpath("/ramdisk")))
        files += e.path().filename().string().rfind("bridge_lsf", 0) == 0;
    EXPECT_EQ(files, 1u);                                   // no temporary file left
}
