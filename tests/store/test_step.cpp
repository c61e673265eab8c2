// test_step.cpp: an engine step's writes made durable together. Its event-log rows and report
// numbers reach the configuration in one commit at its close, with the ids and numbers given while
// it ran; a stop after the queue copy took them and before that commit leaves them in the copy,
// and the next start stores them. The databases are made readable by their owner alone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include "store/store_env.h"

namespace {
class step_env : public store_env {
protected:
    u32 ch = 0;                             // an IP channel
    void SetUp() override
    {
        store_env::SetUp();
        start();
        ASSERT_EQ(svc_db_exec("INSERT INTO tbl_vigilanza (ena_flg, type, code_str, connect_cnt, name_str, prot) VALUES "
                              "(1, 1, '1234', 0, 'centre', 1)", nullptr), 1u);
        ch = static_cast<u32>(std::stoul(qf("SELECT MAX(id) FROM tbl_vigilanza")));
    }
    void TearDown() override
    {
        app_db_exe_keep_stop();
        store_env::TearDown();
    }
    void start(void)
    {
        open_db(true);
        ASSERT_EQ(app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, nullptr, nullptr), 1u);
    }
    static u32 vig_put(u32 ch_id, u32 seq)
    {
        app_db_exe_vig_rec_t r = {};
        r.type = 1;
        r.num = ch_id;
        r.wifi_live_cnt = 3;
        r.ts = store_test::clock_ts;
        r.dev = APP_DB_EXE_DEV_WIFI;
        r.sia_seq = seq;
        snprintf(r.message_str, sizeof(r.message_str), "#1234|NBA5");
        return app_db_exe_vig_put(&r);
    }
    static mode_t mode(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
};
}   // namespace

TEST_F(step_env, log_rows_and_numbers_reach_the_configuration_at_the_close_in_one_commit)
{
    const std::string base = qf("SELECT COUNT(*) FROM tbl_log");
    app_db_step_open();
    u32 id[3] = {}, seq[3] = {};
    for (u32 i = 0; i < 3; i++) {
        ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 5 + i, 0, 0, nullptr, &id[i]), 1u);
        ASSERT_EQ(app_db_vig_seq_next(ch, &seq[i]), 1u);
        ASSERT_EQ(vig_put(ch, seq[i]), 1u);
        if (i) {
            EXPECT_EQ(id[i], id[i - 1] + 1);
        }
        EXPECT_EQ(seq[i], i + 1);
    }
    // nothing of it in the configuration yet
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log"), base);
    EXPECT_EQ(qf("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch)), "0");
    const u64 commits = svc_db_commit_cnt_get(SVC_DB_FILE);
    EXPECT_EQ(app_db_step_close(), 1u);
    EXPECT_EQ(svc_db_commit_cnt_get(SVC_DB_FILE), commits + 1);
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(qf("SELECT dev_id FROM tbl_log WHERE eve = 1 AND id = " + std::to_string(id[i])), std::to_string(5 + i));
    EXPECT_EQ(qf("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch)), "3");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM keep.keep_log"), "0");
    // outside a step: stored at once, after the step's ids; the number goes on
    u32 next = 0, s = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, nullptr, &next), 1u);
    EXPECT_EQ(next, id[2] + 1);
    ASSERT_EQ(app_db_vig_seq_next(ch, &s), 1u);
    EXPECT_EQ(s, 4u);
    EXPECT_EQ(qf("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch)), "4");
}

// The child stops (as SIGKILL) after its step's queue rows and log rows reached the queue copy and
// before the configuration commit: the next start stores the log row and takes the channel's
// counter up from the queued report, so the next report is not given the same number.
TEST_F(step_env, a_stop_before_the_configuration_commit_is_taken_up_at_the_next_start)
{
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        u32 ok = svc_db_install(1, 1) && app_db_install(1, nullptr) && app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, nullptr, nullptr);
        app_db_step_open();
        u32 seq = 0;
        ok = ok && app_db_vig_seq_next(ch, &seq) && app_db_vig_seq_next(ch, &seq) && vig_put(ch, seq);
        app_db_log_rec_t r = {};
        r.id = 9000;
        r.eve = LOG_EVE_ALARM;
        r.dev_id = 77;
        r.ts = store_test::clock_ts;
        ok = ok && app_db_exe_keep_log_put(&r, 1);
        svc_db_thread_ram_lazy_set(0);
        ok = ok && app_db_exe_keep_step_sync();
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(shell(app_dir + "/data/pnl.db", "SELECT COUNT(*) FROM tbl_log WHERE dev_id = 77;"), 0);
    start();
    EXPECT_EQ(qf("SELECT id FROM tbl_log WHERE eve = 1 AND dev_id = 77"), "9000");
    EXPECT_EQ(qf("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch)), "2");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM keep.keep_log"), "0");
    u32 s = 0;
    ASSERT_EQ(app_db_vig_seq_next(ch, &s), 1u);
    EXPECT_EQ(s, 3u);
    // taken up once: a second start stores it no more
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    start();
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE dev_id = 77"), "1");
}

TEST_F(step_env, the_databases_and_a_backup_are_the_owners_alone)
{
    EXPECT_EQ(mode(app_dir + "/data/pnl.db"), 0600u);
    EXPECT_EQ(mode(app_dir + "/" + APP_DB_EXE_KEEP_PATH), 0600u);
    EXPECT_EQ(mode(app_dir + "/" + APP_DB_EXE_KEEP_PATH + "-wal"), 0600u);
    const std::string bk = app_dir + "/bk.db";
    ASSERT_EQ(svc_db_backup(bk.c_str()), 1u);
    EXPECT_EQ(mode(bk), 0600u);
    // a file left readable by all by an older version is tightened at the next open
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    ASSERT_EQ(chmod((app_dir + "/data/pnl.db").c_str(), 0644), 0);
    ASSERT_EQ(chmod((app_dir + "/" + APP_DB_EXE_KEEP_PATH).c_str(), 0644), 0);
    start();
    EXPECT_EQ(mode(app_dir + "/data/pnl.db"), 0600u);
    EXPECT_EQ(mode(app_dir + "/" + APP_DB_EXE_KEEP_PATH), 0600u);
}
