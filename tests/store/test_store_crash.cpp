// A power cut in the middle of settings writes: a child process saves the settings in a loop and
// reports each committed value; it is killed with SIGKILL at a random moment, 20 times. The file
// must pass its integrity check and hold the last committed value (or the one being committed).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <random>
#include "store_env.h"

namespace {
class crash_t : public store_env {};

[[noreturn]] void writer_child(int fd)
{
    if (!svc_db_install(1, 1) || !app_db_install(1, nullptr)) _exit(2);
    app_db_set_rec_t s;
    if (!app_db_set_load(&s)) _exit(3);
    for (u32 i = s.texit + 1;; i++) {
        s.texit = i;
        s.area_ins_msk = i * 3;
        if (!app_db_set_save(&s)) _exit(4);
        char line[16];
        int n = snprintf(line, sizeof(line), "%u\n", i);
        if (write(fd, line, (size_t)n) != n) _exit(5);
    }
}
}

TEST_F(crash_t, killed_writer_leaves_a_sound_file_with_its_last_commit)
{
    open_db(true);
    ASSERT_EQ(svc_db_install(0, 1), 1u);
    std::mt19937 rnd(12345);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            writer_child(fds[1]);
        }
        close(fds[1]);
        FILE *in = fdopen(fds[0], "r");
        u32 want = 1 + rnd() % 30, got = 0, last = 0;
        char line[32];
        while (got < want && fgets(line, sizeof(line), in)) {
            last = (u32)strtoul(line, nullptr, 10);
            got++;
        }
        ASSERT_EQ(got, want) << "the writer stopped early";
        usleep(rnd() % 3000);                                        // somewhere inside a commit
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st));
        // whatever the writer had reported after 'last' came after the kill was decided
        while (fgets(line, sizeof(line), in)) last = (u32)strtoul(line, nullptr, 10);
        fclose(in);

        ASSERT_EQ(svc_db_install(1, 1), 1u);
        EXPECT_EQ(qf("PRAGMA integrity_check"), "ok");
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        EXPECT_TRUE(s.texit == last || s.texit == last + 1) << s.texit << " after " << last;
        EXPECT_EQ(s.area_ins_msk, s.texit * 3);
        ASSERT_EQ(svc_db_install(0, 1), 1u);
    }
}
