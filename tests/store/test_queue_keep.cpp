// test_queue_keep.cpp: the queues' copy in data/queue.db. A restart is the databases closed and
// opened again with empty queues and the copy taken up; a crash is a child process that queues and
// ends without closing anything.
#include <sys/stat.h>
#include <sys/wait.h>
#include <atomic>
#include <csignal>
#include <unistd.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "store/store_env.h"

namespace {
const u32 NOW = 1736942400;

struct fail_t {
    u32 queue, id, user_id;
    std::string text;
};
std::vector<fail_t> fails;
void fail_rec(u32 queue, const void *rec)
{
    switch (queue) {
    case APP_DB_EXE_KEEP_SMS: {
        auto *r = static_cast<const app_db_exe_sms_rec_t *>(rec);
        fails.push_back({queue, r->id, r->user_id, r->message_str});
        break;
    }
    case APP_DB_EXE_KEEP_VOX: {
        auto *r = static_cast<const app_db_exe_vox_rec_t *>(rec);
        fails.push_back({queue, r->id, r->user_id, r->telnum_str});
        break;
    }
    case APP_DB_EXE_KEEP_EMAIL: {
        auto *r = static_cast<const app_db_exe_email_rec_t *>(rec);
        fails.push_back({queue, r->id, r->user_id, r->subject_str});
        break;
    }
    default: {
        auto *r = static_cast<const app_db_exe_vig_rec_t *>(rec);
        fails.push_back({queue, r->id, 0, r->message_str});
        break;
    }
    }
}

class keep_env : public store_env {
protected:
    app_db_exe_keep_res_t res = {};
    void SetUp() override
    {
        store_env::SetUp();
        fails.clear();
        sys.info.vig_seq_num = 0;
        store_test::clock_ts = NOW;
        start();
    }
    void TearDown() override
    {
        app_db_exe_keep_stop();
        store_env::TearDown();
    }
    // The start of a process: both databases opened, the queues made empty, the copy taken up.
    void start(u32 expect_on = 1)
    {
        ASSERT_EQ(svc_db_install(1, 1), 1u);
        for (auto ini : {app_db_exe_sms_ini, app_db_exe_vox_ini, app_db_exe_email_ini, app_db_exe_push_ini,
                         app_db_exe_vig_ini})
            ASSERT_EQ(ini(), 1u);
        ASSERT_EQ(app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, fail_rec, &res), expect_on);
    }
    // start() in a forked child, which may not assert: 1 when all of it succeeded.
    static u32 child_start(void)
    {
        return svc_db_install(1, 1) && app_db_exe_sms_ini() && app_db_exe_vox_ini() && app_db_exe_email_ini() &&
               app_db_exe_vig_ini() && app_db_exe_keep_start(APP_DB_EXE_KEEP_PATH, fail_rec, nullptr);
    }
    void restart(u32 expect_on = 1)
    {
        app_db_exe_keep_stop();
        ASSERT_EQ(svc_db_install(0, 1), 1u);
        start(expect_on);
    }
    static u32 sms_put(u32 ts, u32 tries, const char *text, u32 user_id = 1)
    {
        app_db_exe_sms_rec_t r = {};
        snprintf(r.telnum_str, sizeof(r.telnum_str), "+391234567");
        snprintf(r.message_str, sizeof(r.message_str), "%s", text);
        r.user_id = user_id;
        r.gsm_live_cnt = tries;
        r.ts = ts;
        r.abort_msk = 1;
        r.area_msk = 1;
        EXPECT_EQ(app_db_exe_sms_put(&r), 1u);
        return r.id;
    }
    static u32 vig_put(u32 ts, u32 ord, const char *msg)
    {
        app_db_exe_vig_rec_t r = {};
        r.type = 1;
        r.num = 2;
        r.wifi_live_cnt = 3;
        r.ts = ts;
        r.ord = ord;
        r.dev = APP_DB_EXE_DEV_WIFI;
        snprintf(r.message_str, sizeof(r.message_str), "%s", msg);
        snprintf(r.ip_adr_str, sizeof(r.ip_adr_str), "127.0.0.1");
        snprintf(r.key_str, sizeof(r.key_str), "00112233445566778899AABBCCDDEEFF");
        r.ip_port = 9000;
        r.area_msk = 1;
        EXPECT_EQ(app_db_exe_vig_put(&r), 1u);
        return r.id;
    }
    static u32 vox_put(u32 ts, const char *num)
    {
        app_db_exe_vox_rec_t r = {};
        snprintf(r.telnum_str, sizeof(r.telnum_str), "%s", num);
        r.dev = APP_DB_EXE_DEV_GSM;
        r.gsm_live_cnt = 3;
        r.pstn_live_cnt = 2;
        r.ts = ts;
        r.abort_msk = 1;
        r.area_msk = 1;
        EXPECT_EQ(app_db_exe_vox_put(&r), 1u);
        return r.id;
    }
    static u32 email_put(u32 ts, const char *subject, const std::string &att)
    {
        app_db_exe_email_rec_t r = {};
        snprintf(r.to_str, sizeof(r.to_str), "anna@example.test");
        snprintf(r.subject_str, sizeof(r.subject_str), "%s", subject);
        r.wifi_live_cnt = 3;
        r.ts = ts;
        r.dev = APP_DB_EXE_DEV_WIFI;
        r.abort_msk = 1;
        app_db_exe_email_attach_set(&r, reinterpret_cast<u8 *>(const_cast<char *>(att.data())), static_cast<u32>(att.size()));
        EXPECT_EQ(app_db_exe_email_put(&r), 1u);
        return r.id;
    }
    // The rows of a queue as "id:col=value,..." of the given columns, by id.
    static std::string rows(const std::string &tbl, const std::string &cols)
    {
        svc_db_qres_t q = nullptr;
        std::string out, sql = "SELECT id, " + cols + " FROM " + tbl + " ORDER BY id";
        if (!svc_db_conn_query(SVC_DB_RAM, sql.c_str(), nullptr, 0, &q)) return "<error>";
        while (svc_db_step(q)) {
            out += std::to_string(svc_db_col_u32(q, 0)) + ":";
            for (u32 i = 1; i < svc_db_col_cnt(q); i++) {
                const char *t = svc_db_col_text(q, i, nullptr);
                out += std::string(i > 1 ? "," : "") + (t ? t : "NULL");
            }
            out += ";";
        }
        svc_db_qres_free(&q);
        return out;
    }
};
}  // namespace

TEST_F(keep_env, undelivered_rows_come_back_after_a_restart_with_their_tries_due_times_and_ord)
{
    const u32 s1 = sms_put(NOW - 5, 3, "alarm one"), s2 = sms_put(NOW + 60, 3, "alarm two"), s3 = sms_put(NOW, 1, "sent");
    const u32 v1 = vig_put(NOW - 1, 7, "#1234|NBA5"), v2 = vig_put(NOW - 1, 8, "#1234|NBH5");
    const u32 c1 = vox_put(NOW - 1, "+39111");
    const std::string att(3000, '\x5a');
    const u32 e1 = email_put(NOW - 1, "mail with picture", att);
    app_db_exe_push_rec_t push = {};
    push.ts = NOW - 1;
    ASSERT_EQ(app_db_exe_push_put(&push), 1u);
    // what the senders do: one sent, one tried and put back, one report delivered, one call given up
    ASSERT_EQ(app_db_exe_sms_rec_delete(&s3), 1u);
    ASSERT_EQ(app_db_exe_sms_rec_requeue_modify(s1, 2, NOW + 60), 1u);
    ASSERT_EQ(app_db_exe_vig_rec_delete(&v1), 1u);
    ASSERT_EQ(app_db_exe_vig_recs_postdate(1, 2, NOW + 30), 1u);
    ASSERT_EQ(app_db_exe_vox_rec_requeue_modify(c1, 2, 2, NOW + 5, APP_DB_EXE_DEV_PSTN), 1u);
    const std::string sms = rows("tbl_exe_sms", "telnum_str, message_str, user_id, gsm_live_cnt, ts, abort_msk");
    const std::string vig = rows("tbl_exe_vig", "message_str, wifi_live_cnt, ts, ord, key_str, dev");
    const std::string vox = rows("tbl_exe_vox", "dev, gsm_live_cnt, pstn_live_cnt, ts");

    restart();
    EXPECT_EQ(res.taken_cnt, 5u);
    EXPECT_EQ(res.failed_cnt, 0u);
    EXPECT_EQ(rows("tbl_exe_sms", "telnum_str, message_str, user_id, gsm_live_cnt, ts, abort_msk"), sms);
    EXPECT_EQ(rows("tbl_exe_sms", "gsm_live_cnt, ts"),
              std::to_string(s1) + ":2," + std::to_string(NOW + 60) + ";" + std::to_string(s2) + ":3," + std::to_string(NOW + 60) + ";");
    EXPECT_EQ(rows("tbl_exe_vig", "message_str, wifi_live_cnt, ts, ord, key_str, dev"), vig);
    EXPECT_EQ(rows("tbl_exe_vig", "ord, ts"), std::to_string(v2) + ":8," + std::to_string(NOW + 30) + ";");
    EXPECT_EQ(rows("tbl_exe_vox", "dev, gsm_live_cnt, pstn_live_cnt, ts"), vox);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_push"), "0");        // pushes are not kept
    app_db_exe_email_rec_t m;
    store_test::clock_ts = NOW + 1;
    ASSERT_EQ(app_db_exe_email_rd(&m, APP_DB_EXE_DEV_WIFI), 1u);
    EXPECT_EQ(m.id, e1);
    EXPECT_STREQ(m.subject_str, "mail with picture");
    ASSERT_EQ(m.attach_len, att.size());
    EXPECT_EQ(memcmp(app_db_exe_email_attach_get(&m), att.data(), att.size()), 0);
    app_db_exe_email_attach_free(&m);
    // the reports queued next go after those taken up, and new rows take new ids
    EXPECT_EQ(sys.info.vig_seq_num, 8u);
    EXPECT_GT(sms_put(NOW, 3, "after"), s2);
    EXPECT_GT(vig_put(NOW, 9, "#1234|NC"), v2);

    // a flush of the area drops them everywhere: nothing comes back the next time
    ASSERT_EQ(app_db_exe_sms_flush(1), 1u);
    ASSERT_EQ(app_db_exe_vig_recs_delete(1, 2), 1u);
    restart();
    EXPECT_EQ(res.taken_cnt, 2u);                   // the call and the mail
    EXPECT_EQ(rows("tbl_exe_sms", "ts"), "");
    EXPECT_EQ(rows("tbl_exe_vig", "ts"), "");
    EXPECT_TRUE(fails.empty());
}

TEST_F(keep_env, a_row_past_its_life_is_logged_failed_once_and_not_taken_up)
{
    static const struct { const char *name; u32 ts; u32 taken; } cases[] = {
        {"due a second short of a day ago: sent", NOW - APP_DB_EXE_KEEP_LIFE_SEC, 1},
        {"due a day and a second ago: given up", NOW - APP_DB_EXE_KEEP_LIFE_SEC - 1, 0},
        {"due in a minute: sent", NOW + 60, 1},
    };
    u32 ids[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); i++) ids[i] = sms_put(cases[i].ts, 3, cases[i].name, static_cast<u32>(10 + i));
    const u32 vig = vig_put(NOW - 2 * APP_DB_EXE_KEEP_LIFE_SEC, 4, "#1234|NBA5");
    restart();
    EXPECT_EQ(res.taken_cnt, 2u);
    EXPECT_EQ(res.failed_cnt, 2u);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_sms WHERE id = " + std::to_string(ids[i])), std::to_string(cases[i].taken));
        u32 logged = 0;
        for (const fail_t &f : fails) logged += f.queue == APP_DB_EXE_KEEP_SMS && f.id == ids[i] && f.user_id == 10 + i && f.text == cases[i].name;
        EXPECT_EQ(logged, 1 - cases[i].taken);
    }
    ASSERT_EQ(fails.size(), 2u);
    EXPECT_EQ(fails[1].queue, static_cast<u32>(APP_DB_EXE_KEEP_VIG));
    EXPECT_EQ(fails[1].id, vig);
    EXPECT_EQ(fails[1].text, "#1234|NBA5");
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vig"), "0");
    // logged once: the copy no longer holds them
    fails.clear();
    restart();
    EXPECT_EQ(res.taken_cnt, 2u);
    EXPECT_EQ(res.failed_cnt, 0u);
    EXPECT_TRUE(fails.empty());
}

TEST_F(keep_env, a_clock_set_back_makes_rows_dated_ahead_due_at_once)
{
    const u32 id = sms_put(NOW + 10, 3, "alarm");
    store_test::clock_ts = 100;                     // the clock unreadable at the next start
    restart();
    EXPECT_EQ(rows("tbl_exe_sms", "ts"), std::to_string(id) + ":100;");
    EXPECT_TRUE(fails.empty());
    store_test::clock_ts = 101;
    app_db_exe_sms_rec_t r;
    EXPECT_EQ(app_db_exe_sms_rd(&r), 1u);
}

TEST_F(keep_env, rows_queued_by_a_process_that_dies_are_taken_up)
{
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // the child queues, sends one and dies without closing anything (as SIGKILL)
        u32 ok = child_start();
        app_db_exe_sms_rec_t r = {};
        r.gsm_live_cnt = 3;
        r.ts = NOW;
        snprintf(r.message_str, sizeof(r.message_str), "kept");
        ok = ok && app_db_exe_sms_put(&r);
        snprintf(r.message_str, sizeof(r.message_str), "sent");
        ok = ok && app_db_exe_sms_put(&r) && app_db_exe_sms_rec_delete(&r.id);
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    start();
    EXPECT_EQ(res.taken_cnt, 1u);
    EXPECT_EQ(qr("SELECT message_str FROM tbl_exe_sms"), "kept");
}

// A requeue and a report's new due time commit into the copy without a sync of their own; the
// process killed right after (SIGKILL) leaves their pages with the system, so the next start takes
// the rows up moved. A power cut would take them up as queued: never lost either way.
TEST_F(keep_env, rows_moved_without_a_sync_and_the_process_killed_are_taken_up_moved)
{
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        u32 ok = child_start();
        const u32 s = sms_put(NOW, 3, "tried once"), c = vox_put(NOW, "+39111");
        vig_put(NOW, 5, "#1234|NBA5");
        ok = ok && app_db_exe_sms_rec_requeue_modify(s, 2, NOW + 60) &&
             app_db_exe_vox_rec_requeue_modify(c, 2, 1, NOW + 30, APP_DB_EXE_DEV_PSTN) &&
             app_db_exe_vig_recs_postdate(1, 2, NOW + 45);
        if (!ok) _exit(1);
        raise(SIGKILL);
        _exit(2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "child status " << st;
    start();
    EXPECT_EQ(res.taken_cnt, 3u);
    EXPECT_EQ(rows("tbl_exe_sms", "message_str, gsm_live_cnt, ts"), "1:tried once,2," + std::to_string(NOW + 60) + ";");
    EXPECT_EQ(rows("tbl_exe_vox", "dev, gsm_live_cnt, pstn_live_cnt, ts"),
              "1:" + std::to_string(APP_DB_EXE_DEV_PSTN) + ",2,1," + std::to_string(NOW + 30) + ";");
    EXPECT_EQ(rows("tbl_exe_vig", "ord, ts"), "1:5," + std::to_string(NOW + 45) + ";");
}

// Only the move itself goes unsynced: the copy is back at full syncs after it, and a move inside
// an open transaction commits with the transaction at full syncs.
TEST_F(keep_env, the_copy_is_back_at_full_syncs_after_a_row_is_moved)
{
    const u32 id = sms_put(NOW, 3, "alarm");
    ASSERT_EQ(qr("PRAGMA keep.synchronous"), "2");
    ASSERT_EQ(app_db_exe_sms_rec_requeue_modify(id, 2, NOW + 60), 1u);
    EXPECT_EQ(qr("PRAGMA keep.synchronous"), "2");
    std::string inside;
    ASSERT_EQ(svc_db_conn_atomic(SVC_DB_RAM, [&] {
        const u32 ok = app_db_exe_sms_rec_requeue_modify(id, 1, NOW + 120);
        inside = qr("PRAGMA keep.synchronous");
        return ok;
    }), 1u);
    EXPECT_EQ(inside, "2");
    EXPECT_EQ(qr("PRAGMA keep.synchronous"), "2");
    restart();
    EXPECT_EQ(rows("tbl_exe_sms", "gsm_live_cnt, ts"), std::to_string(id) + ":1," + std::to_string(NOW + 120) + ";");
}

TEST_F(keep_env, a_copy_that_cannot_be_written_leaves_the_queues_working_until_it_can)
{
    const u32 a = sms_put(NOW, 3, "before");
    svc_db_vfs_fault_set(1000);                     // every file write fails from now on
    const u32 b = sms_put(NOW, 3, "while off");     // queued all the same, in memory
    EXPECT_NE(b, 0u);
    EXPECT_EQ(app_db_exe_keep_on_get(), 0u);
    EXPECT_EQ(app_db_exe_sms_rec_delete(&a), 1u);
    EXPECT_EQ(app_db_exe_keep_resync(), 0u);        // still failing
    EXPECT_EQ(rows("tbl_exe_sms", "message_str"), std::to_string(b) + ":while off;");
    svc_db_vfs_fault_set(0);
    ASSERT_EQ(app_db_exe_keep_resync(), 1u);        // written afresh: the copy is the queue again
    EXPECT_EQ(app_db_exe_keep_on_get(), 1u);
    const u32 c = sms_put(NOW, 3, "after");
    restart();
    EXPECT_EQ(rows("tbl_exe_sms", "message_str"), std::to_string(b) + ":while off;" + std::to_string(c) + ":after;");
}

TEST_F(keep_env, a_copy_that_is_no_database_is_kept_aside_and_a_new_one_taken)
{
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    {
        std::ofstream f(APP_DB_EXE_KEEP_PATH, std::ios::binary | std::ios::trunc);
        f << std::string(8192, 'x');
    }
    start();
    EXPECT_EQ(res.taken_cnt, 0u);
    EXPECT_TRUE(std::filesystem::exists(std::string(APP_DB_EXE_KEEP_PATH) + ".bad-1"));
    const u32 id = sms_put(NOW, 3, "new");
    restart();
    EXPECT_EQ(rows("tbl_exe_sms", "message_str"), std::to_string(id) + ":new;");
}

namespace {
// Syncs of the copy's file itself (not of its log), by the test's thread and by others: only a
// checkpoint syncs it.
std::thread::id ckpt_main;
std::atomic<u32> ckpt_sync_main{0}, ckpt_sync_other{0};
std::atomic<u32> ckpt_exit_flg{0};          // a child: the process ends at that sync, as a kill
void ckpt_hook(const char *path)
{
    const size_t n = path ? strlen(path) : 0;
    if (n < 8 || strcmp(path + n - 8, "queue.db") != 0) return;
    if (ckpt_exit_flg.load()) _exit(0);
    (std::this_thread::get_id() == ckpt_main ? ckpt_sync_main : ckpt_sync_other)++;
}

class keep_ckpt_env : public keep_env {
protected:
    std::string wal;
    void SetUp() override
    {
        keep_env::SetUp();
        wal = app_dir + "/" + APP_DB_EXE_KEEP_PATH + "-wal";
        ckpt_main = std::this_thread::get_id();
        ckpt_sync_main = 0;
        ckpt_sync_other = 0;
        ckpt_exit_flg = 0;
        svc_db_vfs_sync_hook_set(ckpt_hook);
        app_db_step_hand_ena_set(1);        // the engine runs its steps
    }
    void TearDown() override
    {
        app_db_step_hand_ena_set(0);
        svc_db_vfs_sync_hook_set(nullptr);
        keep_env::TearDown();
    }
    static struct stat wal_stat(const std::string &f)
    {
        struct stat st = {};
        stat(f.c_str(), &st);
        return st;
    }
    // Frames of 1 KiB pages in the log (its header 32 bytes, each frame's 24).
    static long frames(const std::string &f) { return (static_cast<long>(wal_stat(f).st_size) - 32) / (24 + 1024); }
};
}   // namespace

// While the engine runs its steps, another thread's commits into the copy never copy its log back
// (that syncs the log and the file with the runtime mutex held): past 1000 pages the log goes on
// growing until the engine's thread copies it back, between its statements. The next commits
// write the log from its start again: it keeps its size, and the room beyond its end.
TEST_F(keep_ckpt_env, the_copys_log_is_copied_back_by_the_engines_thread_not_inside_another_threads_commit)
{
    u32 n = 0;
    std::thread t([&] {
        while (frames(wal) < 1100 && !ckpt_sync_other.load() && n < 5000) {
            const u32 id = sms_put(NOW, 3, "alarm");
            EXPECT_EQ(app_db_exe_sms_rec_delete(&id), 1u);
            n++;
        }
    });
    t.join();
    EXPECT_EQ(ckpt_sync_other.load(), 0u) << "copied back inside a commit after " << n << " rows";
    EXPECT_GE(frames(wal), 1100);
    EXPECT_EQ(ckpt_sync_main.load(), 0u);
    EXPECT_EQ(app_db_pend_proc(1), 0u);
    EXPECT_GE(ckpt_sync_main.load(), 1u);
    const struct stat before = wal_stat(wal);
    std::thread again([&] {
        for (u32 i = 0; i < n; i++) {
            const u32 id = sms_put(NOW, 3, "alarm");
            EXPECT_EQ(app_db_exe_sms_rec_delete(&id), 1u);
        }
    });
    again.join();
    const struct stat after = wal_stat(wal);
    EXPECT_EQ(ckpt_sync_other.load(), 0u);
    EXPECT_LE(after.st_size, before.st_size + before.st_size / 8);
    EXPECT_GE(static_cast<off_t>(after.st_blocks) * 512, after.st_size + 64 * 1024);
    EXPECT_EQ(qr("PRAGMA keep.integrity_check"), "ok");
    const u32 kept = sms_put(NOW, 3, "kept");
    restart();
    EXPECT_EQ(rows("tbl_exe_sms", "message_str"), std::to_string(kept) + ":kept;");
}

// The child fills the log past 1000 pages and is stopped (as SIGKILL) while the engine's thread
// copies it back, once the pages are in the file and before the file is synced: the log still has
// every commit, and the next start takes every row up from a sound copy.
TEST_F(keep_ckpt_env, a_stop_while_the_log_is_copied_back_loses_no_row)
{
    app_db_exe_keep_stop();
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    constexpr u32 ROWS = 1200;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        u32 ok = child_start();
        for (u32 i = 0; ok && i < ROWS; i++) ok = sms_put(NOW, 3, ("row " + std::to_string(i)).c_str()) != 0;
        if (!ok || frames(wal) < 1000) _exit(1);
        ckpt_exit_flg = 1;
        app_db_pend_proc(1);
        _exit(2);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
    start();
    EXPECT_EQ(res.taken_cnt, ROWS);
    EXPECT_EQ(qr("SELECT COUNT(DISTINCT message_str) FROM tbl_exe_sms"), std::to_string(ROWS));
    EXPECT_EQ(qr("PRAGMA keep.integrity_check"), "ok");
}
