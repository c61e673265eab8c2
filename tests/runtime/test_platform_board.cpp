// test_platform_board.cpp: the board's background programs: those that ended are reaped at the next
// start, and a kill reaches only a program still ours.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include "runtime/platform.h"

namespace {
// 'Z' for a zombie, 0 when the pid is gone.
char proc_state(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return 0;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}
bool wait_state(int pid, char want)
{
    for (int i = 0; i < 500; i++) {
        if (proc_state(pid) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
}   // namespace

TEST(platform_board, ended_programs_are_reaped_and_never_killed_after)
{
    const int done = plat_board_ops.spawn({"/bin/true"});
    ASSERT_GT(done, 0);
    ASSERT_TRUE(wait_state(done, 'Z'));                     // ended, not reaped yet
    const int sleeper = plat_board_ops.spawn({"/bin/sleep", "30"});
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(proc_state(done), 0) << "the next start reaps it";
    EXPECT_EQ(plat_board_ops.spawn_kill(done), 0) << "a reaped program's pid is not ours any more";
    EXPECT_EQ(plat_board_ops.spawn_kill(sleeper), 1);
    EXPECT_EQ(proc_state(sleeper), 0) << "killed and reaped";
    EXPECT_EQ(plat_board_ops.spawn_kill(sleeper), 0);
}
