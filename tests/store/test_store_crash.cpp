// A power cut in the middle of the store's writes: a child process appends to the event log and
// rewrites a detector (its row, a parameter row and the change's own log entry) in a loop and
// reports each committed step; it is killed with SIGKILL at a random moment, 20 times. The file
// must pass its integrity check, hold every step that was reported (or the one being committed)
// and no half of a change: the detector's name and parameter agree, and each rewrite that stands
// has its log entry.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <random>
#include "store_env.h"

namespace {
class crash_t : public store_env {
protected:
    static std::string num(const std::string &sql) { return qf(sql); }
};

[[noreturn]] void writer_child(int fd, u32 dev_id)
{
    if (!svc_db_install(1, 1) || !app_db_install(1, nullptr)) _exit(2);
    app_db_dev_rec_t d;
    d.id = dev_id;
    if (!app_db_dev_load(&d)) _exit(3);
    for (u32 i = d.mode_delay_sec + 1;; i++) {
        char msg[16];
        snprintf(msg, sizeof(msg), "n%u", i);
        if (!app_db_log_save(LOG_EVE_ALARM, 0, 0, LOG_RES_OK, msg, nullptr)) _exit(4);
        char line[32];
        int n = snprintf(line, sizeof(line), "L %u\n", i);
        if (write(fd, line, (size_t)n) != n) _exit(5);
        snprintf(d.name_str, sizeof(d.name_str), "d%u", i);
        d.mode_delay_sec = i;
        if (!app_db_dev_rec_update(&d, nullptr)) _exit(6);
        n = snprintf(line, sizeof(line), "D %u\n", i);
        if (write(fd, line, (size_t)n) != n) _exit(5);
    }
}
}

TEST_F(crash_t, killed_writer_leaves_a_sound_file_with_its_last_commit)
{
    open_db(true);
    app_db_dev_rec_t d;
    ASSERT_EQ(app_db_dev_rec_getdef(&d, "ALARM", "ALA010"), 1u);
    strcpy(d.name_str, "d0");
    ASSERT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    std::mt19937 rnd(12345);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(svc_db_install(1, 1), 1u);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);    // this round's entries only
        const u32 start = static_cast<u32>(std::stoul(num("SELECT par_val FROM tbl_dev_par WHERE par_id = 151 AND dev_id = " +
                                                          std::to_string(d.id))));
        ASSERT_EQ(svc_db_install(0, 1), 1u);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            writer_child(fds[1], d.id);
        }
        close(fds[1]);
        FILE *in = fdopen(fds[0], "r");
        u32 want = 1 + rnd() % 40, got = 0, last_l = start, last_d = start;
        char line[32];
        auto take = [&] {
            char kind = 0;
            u32 v = 0;
            if (sscanf(line, "%c %u", &kind, &v) == 2) (kind == 'L' ? last_l : last_d) = v;
        };
        while (got < want && fgets(line, sizeof(line), in)) {
            take();
            got++;
        }
        ASSERT_EQ(got, want) << "the writer stopped early";
        usleep(rnd() % 3000);                                        // somewhere inside a commit
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st));
        // whatever the writer had reported after that came after the kill was decided
        while (fgets(line, sizeof(line), in)) take();
        fclose(in);

        ASSERT_EQ(svc_db_install(1, 1), 1u);
        EXPECT_EQ(qf("PRAGMA integrity_check"), "ok");
        // every reported append is there, in order, and at most the one being committed beyond
        const u32 appends = last_l - start;
        const u32 stored = static_cast<u32>(std::stoul(num("SELECT COUNT(*) FROM tbl_log WHERE eve = 1")));
        EXPECT_TRUE(stored == appends || stored == appends + 1) << stored << " entries after " << appends;
        if (appends) {
            EXPECT_EQ(num("SELECT COUNT(*) FROM tbl_log WHERE message_str = 'n" + std::to_string(last_l) + "'"), "1");
        }
        // the detector: the last reported rewrite or the next, row and parameter alike
        app_db_dev_rec_t r;
        r.id = d.id;
        ASSERT_EQ(app_db_dev_load(&r), 1u);
        EXPECT_TRUE(r.mode_delay_sec == last_d || r.mode_delay_sec == last_d + 1) << r.mode_delay_sec << " after " << last_d;
        EXPECT_EQ(std::string(r.name_str), std::string("d").append(std::to_string(r.mode_delay_sec)));
        // each rewrite that stands committed with its own log entry
        EXPECT_EQ(num("SELECT COUNT(*) FROM tbl_log WHERE eve = 127 AND dev_id = " + std::to_string(d.id)),
                  std::to_string(r.mode_delay_sec - start));
        ASSERT_EQ(svc_db_install(0, 1), 1u);
    }
}
