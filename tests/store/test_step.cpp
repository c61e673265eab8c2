// test_step.cpp: an engine step's writes made durable together. Its event-log rows and report
// numbers reach the configuration in one commit at its close, with the ids and numbers given while
// it ran; a stop after the queue copy took them and before that commit leaves them in the copy,
// and the next start stores them; a failed sync of the copy keeps them until the copy is written
// again; a snapshot linked to a row not stored yet is no orphan. The databases are made readable
// by their owner alone.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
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
    // fn run in a child on the files as a start makes them (the counter file taken up first with
    // seq_file), which ends as a SIGKILL would: nothing closed, nothing stored at an exit.
    template <class F>
    void child_run(F fn, bool seq_file = false)
    {
        app_db_exe_keep_stop();
        ASSERT_EQ(svc_db_install(0, 1), 1u);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const u32 ok = svc_db_install(1, 1) && app_db_install(1, nullptr) && (!seq_file || app_db_vig_seq_file_take_up()) &&
                           app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, nullptr, nullptr);
            _exit(ok && fn() ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // An entry appended by another thread, outside any step (its trim and snapshot clean-up run).
    static u32 log_other_thread(u32 eve)
    {
        u32 ok = 0;
        std::thread t([&] { ok = app_db_log_save(eve, 0, 0, 0, nullptr, nullptr); });
        t.join();
        return ok;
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
    ASSERT_NO_FATAL_FAILURE(child_run([this] {
        app_db_step_open();
        u32 seq = 0;
        u32 ok = app_db_vig_seq_next(ch, &seq) && app_db_vig_seq_next(ch, &seq) && vig_put(ch, seq);
        app_db_log_rec_t r = {};
        r.id = 9000;
        r.eve = LOG_EVE_ALARM;
        r.dev_id = 77;
        r.ts = store_test::clock_ts;
        ok = ok && app_db_exe_keep_log_put(&r, 1);
        svc_db_thread_ram_lazy_set(0);
        return ok && app_db_exe_keep_step_sync();
    }));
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

// The queue copy's sync fails at the close: its unsynced commits may never reach the storage, so
// the step's log row stays out of the configuration (the copy off, the report in memory alone),
// and an entry logged meanwhile waits behind it. Once syncs work again the copy is written afresh
// and both are stored in their order; a restart takes the report up with its number.
TEST_F(step_env, a_failed_sync_of_the_queue_copy_keeps_the_steps_log_rows_until_the_copy_is_written_again)
{
    const std::string ch_s = std::to_string(ch);
    app_db_step_open();
    u32 id = 0, seq = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, nullptr, &id), 1u);
    ASSERT_EQ(app_db_vig_seq_next(ch, &seq), 1u);
    ASSERT_EQ(vig_put(ch, seq), 1u);
    svc_db_vfs_sync_fault_set(1);
    EXPECT_EQ(app_db_step_close(), 0u);
    EXPECT_EQ(app_db_exe_keep_on_get(), 0u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE id = " + std::to_string(id)), "0");
    EXPECT_EQ(app_db_pend_log_cnt(), 1u);
    EXPECT_EQ(qf("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + ch_s), "1");   // the number stays taken
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vig"), "1");                            // still queued
    EXPECT_EQ(app_db_log_save(LOG_EVE_DIS, 0, 0, 0, nullptr, nullptr), 0u);           // kept behind it
    EXPECT_EQ(app_db_pend_log_cnt(), 2u);
    EXPECT_EQ(app_db_pend_log_flush(), 0u);
    // the storage still fails its syncs: the copy is not written, nothing stored
    svc_db_vfs_sync_fault_set(1000);
    EXPECT_EQ(app_db_pend_proc(5), 1u);
    EXPECT_EQ(app_db_exe_keep_on_get(), 0u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE id >= " + std::to_string(id)), "0");
    svc_db_vfs_sync_fault_set(0);
    EXPECT_EQ(app_db_pend_proc(5), 0u);
    EXPECT_EQ(app_db_exe_keep_on_get(), 1u);
    EXPECT_EQ(qf("SELECT group_concat(eve) FROM (SELECT eve FROM tbl_log WHERE id >= " + std::to_string(id) + " ORDER BY id)"),
              "1,8");
    EXPECT_EQ(qf("SELECT dev_id FROM tbl_log WHERE id = " + std::to_string(id)), "5");
    EXPECT_EQ(app_db_pend_log_cnt(), 0u);
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    start();
    EXPECT_EQ(qr("SELECT sia_seq FROM tbl_exe_vig"), "1");
    u32 s = 0;
    ASSERT_EQ(app_db_vig_seq_next(ch, &s), 1u);
    EXPECT_EQ(s, 2u);
}

// A camera links its snapshot to the alarm's entry while the step that logged it runs: an entry
// appended meanwhile by another thread cleans up orphan snapshots, and this one is none. A
// snapshot of no entry still goes, file and row.
TEST_F(step_env, a_snapshot_of_an_entry_not_stored_yet_outlives_an_append_meanwhile)
{
    std::filesystem::create_directories(app_dir + "/tvcc");
    for (const char *f : {"tvcc/alarm.jpg", "tvcc/none.jpg"}) {
        FILE *fp = fopen(f, "w");
        ASSERT_NE(fp, nullptr);
        fclose(fp);
    }
    ASSERT_EQ(app_db_log_ima_ini(), 1u);
    app_db_step_open();
    u32 id = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, nullptr, &id), 1u);
    ASSERT_EQ(app_db_log_ima_save(id, 9, "tvcc/alarm.jpg"), 1u);
    ASSERT_EQ(app_db_log_ima_save(0, 9, "tvcc/none.jpg"), 1u);
    ASSERT_EQ(log_other_thread(LOG_EVE_DIS), 1u);
    EXPECT_EQ(qf("SELECT group_concat(filename_str) FROM tbl_log_ima"), "tvcc/alarm.jpg");
    EXPECT_TRUE(std::filesystem::exists(app_dir + "/tvcc/alarm.jpg"));
    EXPECT_FALSE(std::filesystem::exists(app_dir + "/tvcc/none.jpg"));
    EXPECT_EQ(app_db_step_close(), 1u);
    ASSERT_EQ(log_other_thread(LOG_EVE_INS), 1u);
    EXPECT_EQ(qf("SELECT log_id FROM tbl_log_ima"), std::to_string(id));
    EXPECT_TRUE(std::filesystem::exists(app_dir + "/tvcc/alarm.jpg"));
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

// The configuration takes no writes (a full disk): a number given in a step, and one given outside
// any, stay taken though their commits failed, so the next report gets the next number; they are
// stored once the storage takes writes again, with the storage trouble on until then.
TEST_F(step_env, a_number_whose_commit_failed_is_never_given_again)
{
    const std::string cnt = "SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch);
    app_db_step_open();
    u32 seq = 0;
    ASSERT_EQ(app_db_vig_seq_next(ch, &seq), 1u);
    ASSERT_EQ(vig_put(ch, seq), 1u);
    EXPECT_EQ(seq, 1u);
    svc_db_vfs_fault_set(100000);
    EXPECT_EQ(app_db_step_close(), 0u);
    EXPECT_EQ(qf(cnt), "0");
    u32 s2 = 0, s3 = 0;
    ASSERT_EQ(app_db_vig_seq_next(ch, &s2), 1u);            // outside a step: its own commit fails too
    app_db_step_open();
    ASSERT_EQ(app_db_vig_seq_next(ch, &s3), 1u);
    EXPECT_EQ(app_db_step_close(), 0u);
    EXPECT_EQ(s2, 2u);
    EXPECT_EQ(s3, 3u);
    EXPECT_EQ(app_db_vig_seq_ko_cnt(), 1u);
    EXPECT_EQ(app_db_pend_proc(5), 1u);
    EXPECT_EQ(qf(cnt), "0");
    svc_db_vfs_fault_set(0);
    u32 kept = 1;
    for (int i = 0; i < 4 && kept; i++) kept = app_db_pend_proc(5);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(qf(cnt), "3");
    EXPECT_EQ(app_db_vig_seq_ko_cnt(), 0u);
    u32 s4 = 0;
    ASSERT_EQ(app_db_vig_seq_next(ch, &s4), 1u);
    EXPECT_EQ(s4, 4u);
}

// The child gives two numbers while the configuration takes no writes and stops (as SIGKILL)
// before they are stored: the counter file beside the configuration has the last, and the next
// start goes on after it.
TEST_F(step_env, numbers_given_on_a_full_disk_outlive_a_stop)
{
    ASSERT_NO_FATAL_FAILURE(child_run([this] {
        svc_db_vfs_fault_set(100000);
        u32 a = 0, b = 0;
        return app_db_vig_seq_next(ch, &a) && app_db_vig_seq_next(ch, &b) && a == 1 && b == 2;
    }, true));
    open_db(true);
    EXPECT_EQ(qf("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch)), "0");     // not stored
    ASSERT_EQ(app_db_vig_seq_file_take_up(), 1u);
    ASSERT_EQ(app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, nullptr, nullptr), 1u);
    EXPECT_EQ(qf("SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch)), "2");
    u32 s = 0;
    ASSERT_EQ(app_db_vig_seq_next(ch, &s), 1u);
    EXPECT_EQ(s, 3u);
    // a counter only moves on: an older number found again changes nothing
    EXPECT_EQ(app_db_vig_seq_restore(ch, 1), 1u);
    ASSERT_EQ(app_db_vig_seq_next(ch, &s), 1u);
    EXPECT_EQ(s, 4u);
}

// The queue copy cannot be opened at the start: the queues go on in memory, the storage trouble
// is on and a step's log rows wait; once the file can be made the copy is attached again with the
// queued rows, and the log rows are stored after them.
TEST_F(step_env, a_queue_copy_that_cannot_be_written_at_the_start_is_attached_again)
{
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    for (const char *x : {"", "-wal", "-shm"}) std::filesystem::remove(app_dir + "/" + APP_DB_EXE_KEEP_PATH + x);
    std::filesystem::create_directories(app_dir + "/" + APP_DB_EXE_KEEP_PATH);    // no file can be made there
    open_db(true);
    EXPECT_EQ(app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, nullptr, nullptr), 0u);
    EXPECT_EQ(app_db_exe_keep_off_tst(), 1u);
    EXPECT_EQ(app_db_pend_proc(5), 1u);                     // the storage trouble
    app_db_step_open();
    u32 id = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, nullptr, &id), 1u);
    ASSERT_EQ(vig_put(ch, 1), 1u);
    EXPECT_EQ(app_db_step_close(), 0u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE id = " + std::to_string(id)), "0");
    EXPECT_EQ(app_db_pend_proc(5), 1u);
    std::filesystem::remove(app_dir + "/" + APP_DB_EXE_KEEP_PATH);
    u32 kept = 1;
    for (int i = 0; i < 4 && kept; i++) kept = app_db_pend_proc(5);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(app_db_exe_keep_on_get(), 1u);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM keep.keep_vig"), "1");
    EXPECT_EQ(qf("SELECT dev_id FROM tbl_log WHERE id = " + std::to_string(id)), "5");
    // a restart takes the report up from the copy
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    start();
    EXPECT_EQ(qr("SELECT message_str FROM tbl_exe_vig"), "#1234|NBA5");
}

// While the engine runs its steps, another thread's outcome row (of a delivered report, SMS, mail)
// makes no configuration commit of its own: it is in the queue copy when the save returns, and the
// next step's one commit stores it with the step's own rows, then takes it out of the copy. A stop
// before that step leaves it in the copy, and the next start stores it; the hand-over turned off
// stores what is left at once.
TEST_F(step_env, another_threads_log_row_goes_into_the_next_steps_commit)
{
    app_db_step_hand_ena_set(1);
    const u64 commits = svc_db_commit_cnt_get(SVC_DB_FILE);
    ASSERT_EQ(log_other_thread(LOG_EVE_VIG), 1u);
    EXPECT_EQ(svc_db_commit_cnt_get(SVC_DB_FILE), commits);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 27"), "0");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM keep.keep_log WHERE eve = 27"), "1");
    app_db_step_open();
    u32 own = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, nullptr, &own), 1u);
    EXPECT_EQ(app_db_step_close(), 1u);
    EXPECT_EQ(svc_db_commit_cnt_get(SVC_DB_FILE), commits + 1);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 27"), "1");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE id = " + std::to_string(own)), "1");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM keep.keep_log"), "0");
    // any other row of another thread (a person's action) is in the log when the save returns
    ASSERT_EQ(log_other_thread(LOG_EVE_DEV_EXCLUDED), 1u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 41"), "1");

    // handed over, then a stop: the next start stores it
    ASSERT_EQ(log_other_thread(LOG_EVE_SMS_OUT), 1u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 24"), "0");
    app_db_step_hand_ena_set(0);                    // stored at once: nothing is left for a step
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 24"), "1");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM keep.keep_log"), "0");
    app_db_step_hand_ena_set(1);
    ASSERT_EQ(log_other_thread(LOG_EVE_EMAIL_WIFI), 1u);
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    EXPECT_EQ(shell(app_dir + "/data/pnl.db", "SELECT COUNT(*) FROM tbl_log WHERE eve = 49;"), 0);
    app_db_step_hand_ena_set(0);
    start();
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 49"), "1");
    // with the hand-over off, a row of another thread is stored by its own commit
    ASSERT_EQ(log_other_thread(LOG_EVE_VIG), 1u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 27"), "2");
}

namespace {
// The last run was stopped (as SIGKILL) after its step reached the queue copy and before the
// configuration commit (a report numbered 2, one numbered 3 delivered, the log row, the armed
// areas 5), and the copy cannot be written at this start: a read-only bind mount over it, or
// /dev/full over it and its write-ahead log (a disk I/O error), in a private mount namespace of
// the test. Read-only, its report, log row, armed areas and counter are taken up at the start;
// unreadable, nothing is. Either way the copy stays off with the storage trouble and a new step's
// log row waits; once the file takes writes the copy is written again with the queues as they
// are, the rows the start could not read are taken up, their log row and counter stored but not
// the armed areas (the panel has run on its own since), and a restart takes each report up once
// and stores the log row no second time.
enum copy_ko_t { COPY_READ_ONLY, COPY_UNREADABLE };
class step_copy_env : public step_env {
protected:
    void run(copy_ko_t ko)
    {
        const std::string copy = app_dir + "/" + APP_DB_EXE_KEEP_PATH, cnt = "SELECT connect_cnt FROM tbl_vigilanza WHERE id = " +
                                                                              std::to_string(ch);
        const bool ro = ko == COPY_READ_ONLY;
        ASSERT_NO_FATAL_FAILURE(child_run([this] {
            app_db_step_open();
            u32 seq = 0;
            u32 ok = app_db_vig_seq_next(ch, &seq) && app_db_vig_seq_next(ch, &seq) && vig_put(ch, seq);
            // and one delivered: its number 3 in the copy's counter alone
            ok = ok && app_db_vig_seq_next(ch, &seq) && vig_put(ch, seq) &&
                 svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig WHERE sia_seq = 3", nullptr, 0, nullptr);
            app_db_log_rec_t r = {};
            r.id = 9000;
            r.eve = LOG_EVE_ALARM;
            r.dev_id = 77;
            r.ts = store_test::clock_ts;
            ok = ok && app_db_exe_keep_log_put(&r, 1) && app_db_exe_keep_msk_put(9000, 5);
            svc_db_thread_ram_lazy_set(0);
            return ok && app_db_exe_keep_step_sync();
        }));
        // in a mount namespace of this test's own, given back at the end
        const int own_ns = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(own_ns, 0);
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            close(own_ns);
            GTEST_SKIP() << "machine: no private mount namespace for a file that cannot be written";
        }
        struct ns_back_t {
            int fd;
            std::string dir;
            ~ns_back_t()
            {
                EXPECT_EQ(setns(fd, CLONE_NEWNS), 0);
                EXPECT_EQ(chdir(dir.c_str()), 0);
                close(fd);
            }
        } ns_back{own_ns, app_dir};
        // (/dev/full over its write-ahead log too, which holds the last run's commits: an empty
        // database would drop it)
        const std::vector<std::string> over = ro ? std::vector<std::string>{copy} : std::vector<std::string>{copy, copy + "-wal"};
        for (const auto &f : over) {
            ASSERT_TRUE(std::filesystem::exists(f)) << f;
            ASSERT_EQ(mount(ro ? f.c_str() : "/dev/full", f.c_str(), nullptr, MS_BIND, nullptr), 0) << f;
            if (ro) {
                ASSERT_EQ(mount(nullptr, f.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
            }
        }

        open_db(true);
        EXPECT_EQ(app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, nullptr, nullptr), 0u);
        EXPECT_EQ(app_db_exe_keep_off_tst(), 1u);
        EXPECT_EQ(qr("SELECT sia_seq || ' ' || message_str FROM tbl_exe_vig"), ro ? "2 #1234|NBA5" : "");
        EXPECT_EQ(qf("SELECT id FROM tbl_log WHERE eve = 1 AND dev_id = 77"), ro ? "9000" : "");
        EXPECT_EQ(qf("SELECT area_ins_msk FROM tbl_set"), ro ? "5" : "0");
        EXPECT_EQ(qf(cnt), ro ? "3" : "0");
        EXPECT_EQ(app_db_pend_proc(5), 1u);                     // the storage trouble
        app_db_step_open();
        u32 id = 0, seq = 0;
        ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, nullptr, &id), 1u);
        ASSERT_EQ(app_db_vig_seq_next(ch, &seq), 1u);
        EXPECT_EQ(seq, ro ? 4u : 1u);
        ASSERT_EQ(vig_put(ch, seq), 1u);
        EXPECT_EQ(app_db_step_close(), 0u);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE id = " + std::to_string(id)), "0");
        EXPECT_EQ(app_db_pend_proc(5), 1u);
        EXPECT_EQ(app_db_exe_keep_on_get(), 0u);

        for (const auto &f : over) ASSERT_EQ(umount2(f.c_str(), 0), 0) << f;
        u32 kept = 1;
        for (int i = 0; i < 4 && kept; i++) kept = app_db_pend_proc(5);
        EXPECT_EQ(kept, 0u);
        EXPECT_EQ(app_db_exe_keep_on_get(), 1u);
        const std::string both = ro ? "2,4" : "1,2";
        EXPECT_EQ(qr("SELECT group_concat(sia_seq) FROM (SELECT sia_seq FROM keep.keep_vig ORDER BY sia_seq)"), both);
        EXPECT_EQ(qf("SELECT dev_id FROM tbl_log WHERE id = " + std::to_string(id)), "5");
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE dev_id = 77"), "1");
        EXPECT_EQ(qf("SELECT area_ins_msk FROM tbl_set"), ro ? "5" : "0");
        u32 next = 0;
        ASSERT_EQ(app_db_vig_seq_next(ch, &next), 1u);
        EXPECT_EQ(next, ro ? 5u : 4u);
        app_db_exe_keep_stop();
        ASSERT_EQ(svc_db_install(0, 1), 1u);
        start();
        EXPECT_EQ(qr("SELECT group_concat(sia_seq) FROM (SELECT sia_seq FROM tbl_exe_vig ORDER BY sia_seq)"), both);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE dev_id = 77"), "1");
        EXPECT_EQ(qf("SELECT area_ins_msk FROM tbl_set"), ro ? "5" : "0");
        EXPECT_EQ(qr("SELECT COUNT(*) FROM keep.keep_log"), "0");
    }
};
}   // namespace

TEST_F(step_copy_env, a_queue_copy_read_only_at_the_start_is_taken_up_and_written_again_once_it_can_be)
{
    run(COPY_READ_ONLY);
}

TEST_F(step_copy_env, a_queue_copy_unreadable_at_the_start_is_taken_up_once_it_can_be_read)
{
    run(COPY_UNREADABLE);
}

namespace {
// The sync seam holding every sync of one thread until it is let go.
struct sync_gate_t {
    std::mutex mx;
    std::condition_variable cv;
    std::thread::id who;                    // the thread whose syncs wait; none: no sync waits
    u32 waiting = 0;                        // its syncs waiting now
    u32 open_flg = 0;
    void hold(std::thread::id t)
    {
        std::lock_guard<std::mutex> g(mx);
        who = t;
    }
    void open(void)
    {
        std::lock_guard<std::mutex> g(mx);
        open_flg = 1;
        cv.notify_all();
    }
    u32 waiting_get(void)
    {
        std::lock_guard<std::mutex> g(mx);
        return waiting;
    }
};
sync_gate_t *sync_gate = nullptr;
void sync_gate_hook(const char *)
{
    sync_gate_t *s = sync_gate;
    if (!s) return;
    std::unique_lock<std::mutex> g(s->mx);
    if (s->open_flg || std::this_thread::get_id() != s->who) return;
    s->waiting++;
    s->cv.wait(g, [s] { return s->open_flg != 0; });
    s->waiting--;
}

class step_seq_env : public step_env {
protected:
    std::string cnt_sql;
    void SetUp() override
    {
        step_env::SetUp();
        cnt_sql = "SELECT connect_cnt FROM tbl_vigilanza WHERE id = " + std::to_string(ch);
        ASSERT_EQ(app_db_vig_seq_file_take_up(), 1u);
    }
    void TearDown() override
    {
        svc_db_vfs_sync_hook_set(nullptr);
        sync_gate = nullptr;
        app_db_vig_seq_hand_proc();         // no number left for the next test's channel
        app_db_step_hand_ena_set(0);
        step_env::TearDown();
    }
    // The channel's slot in the counter file beside the configuration.
    u32 slot(void) const
    {
        u8 b[4] = {};
        const int fd = open((app_dir + "/data/pnl.db-seq").c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? -1 : pread(fd, b, sizeof(b), static_cast<off_t>(ch) * 4);
        if (fd >= 0) close(fd);
        return n == 4 ? b[0] | b[1] << 8 | b[2] << 16 | static_cast<u32>(b[3]) << 24 : 0xFFFFFFFFu;
    }
    // A report numbered on another thread, outside any step (as the report thread numbers a row
    // queued without one).
    u32 seq_other_thread(void) const
    {
        u32 s = 0;
        std::thread t([&] { EXPECT_EQ(app_db_vig_seq_next(ch, &s), 1u); });
        t.join();
        return s;
    }
};
}   // namespace

// While the engine runs its steps, a number given on another thread is kept in the counter file,
// synced with none of the locks a step takes held: with that thread's syncs held up, the engine's
// step still numbers its own report (after the wrap at 9999) and stores it. Once the other thread
// goes on, the slot is cleared (the engine's step left that to it), and a later number given on
// another thread is in the slot when the call returns and reaches connect_cnt with the engine's
// next step, in its one commit.
TEST_F(step_seq_env, a_number_given_on_another_thread_holds_up_no_engine_step_while_it_syncs)
{
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_vigilanza SET connect_cnt = 9998 WHERE id = " + std::to_string(ch)).c_str(), nullptr), 1u);
    app_db_step_hand_ena_set(1);
    sync_gate_t gate;
    sync_gate = &gate;
    svc_db_vfs_sync_hook_set(sync_gate_hook);
    u32 other = 0, own = 0, step_ok = 0;
    std::atomic<u32> step_done{0};
    std::thread report([&] {
        gate.hold(std::this_thread::get_id());
        EXPECT_EQ(app_db_vig_seq_next(ch, &other), 1u);
    });
    const bool held = test_wait_until([&] { return gate.waiting_get() > 0; }, 30000);
    std::thread engine([&] {
        app_db_step_open();
        u32 ok = app_db_vig_seq_next(ch, &own) && vig_put(ch, own) && app_db_log_save(LOG_EVE_ALARM, 5, 0, 0, nullptr, nullptr);
        step_ok = app_db_step_close() && ok;
        step_done = 1;
    });
    const bool went_on = test_wait_until([&] { return step_done.load() != 0; }, 30000);
    const u32 waiting = gate.waiting_get();
    gate.open();
    report.join();
    engine.join();
    ASSERT_TRUE(held) << "the other thread made no sync";
    EXPECT_TRUE(went_on) << "the engine's step waited for the other thread's sync";
    EXPECT_EQ(waiting, 1u);                 // still held when the step ended
    EXPECT_EQ(step_ok, 1u);
    EXPECT_EQ(other, 9999u);
    EXPECT_EQ(own, 1u);
    EXPECT_EQ(qf(cnt_sql), "1");
    EXPECT_EQ(slot(), 0u);

    // a number given on another thread: no configuration commit there, in the slot at once
    const u64 commits = svc_db_commit_cnt_get(SVC_DB_FILE);
    EXPECT_EQ(seq_other_thread(), 2u);
    EXPECT_EQ(svc_db_commit_cnt_get(SVC_DB_FILE), commits);
    EXPECT_EQ(slot(), 2u);
    EXPECT_EQ(qf(cnt_sql), "1");
    // the engine's next step stores it with its own rows, and clears the slot
    app_db_step_open();
    ASSERT_EQ(app_db_log_save(LOG_EVE_ALARM, 6, 0, 0, nullptr, nullptr), 1u);
    EXPECT_EQ(app_db_pend_proc(1), 0u);
    EXPECT_EQ(app_db_step_close(), 1u);
    EXPECT_EQ(svc_db_commit_cnt_get(SVC_DB_FILE), commits + 1);
    EXPECT_EQ(qf(cnt_sql), "2");
    EXPECT_EQ(slot(), 0u);
    u32 s = 0;
    ASSERT_EQ(app_db_vig_seq_next(ch, &s), 1u);
    EXPECT_EQ(s, 3u);
}

// The child gives two numbers on another thread while the engine runs its steps, and stops (as
// SIGKILL) before its engine thread stored them; the configuration takes writes, or none (a full
// disk). The counter file has the last, and the next start goes on after it.
TEST_F(step_seq_env, numbers_given_on_another_thread_outlive_a_stop_before_the_engine_stored_them)
{
    u32 base = 0;
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full disk" : "writes taken");
        ASSERT_NO_FATAL_FAILURE(child_run([&] {
            app_db_step_hand_ena_set(1);
            if (full) svc_db_vfs_fault_set(100000);
            u32 ok = 0;
            std::thread t([&] {
                u32 a = 0, b = 0;
                ok = app_db_vig_seq_next(ch, &a) && app_db_vig_seq_next(ch, &b) && a == base + 1 && b == base + 2;
            });
            t.join();
            return ok;
        }, true));
        open_db(true);
        EXPECT_EQ(qf(cnt_sql), std::to_string(base));        // not stored
        EXPECT_EQ(slot(), base + 2);
        ASSERT_EQ(app_db_vig_seq_file_take_up(), 1u);
        ASSERT_EQ(app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, nullptr, nullptr), 1u);
        EXPECT_EQ(qf(cnt_sql), std::to_string(base + 2));
        EXPECT_EQ(slot(), 0u);
        u32 s = 0;
        ASSERT_EQ(app_db_vig_seq_next(ch, &s), 1u);
        EXPECT_EQ(s, base + 3);
        base += 3;
    }
}
