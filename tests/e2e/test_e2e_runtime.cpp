// The real process driven through the control socket: the 100 ms timer step counted over a few
// seconds, a countdown reaching its owner, a hanging handler reported by the watchdog with its
// dump, and the board's reboot ending the process with its own status; and no panel outliving
// the test process that started it.
#include <cstdio>
#include <sys/wait.h>
#include "e2e_panel.h"
#include "runtime/types.h"

using e2e::panel_proc;

namespace {
using e2e::ctl;

// "msg N timer N countdown N" of one module.
unsigned stat_field(const std::string &out, const char *field)
{
    size_t p = out.find(std::string(field) + " ");
    return p == std::string::npos ? 0 : (unsigned)std::stoul(out.substr(p + strlen(field) + 1));
}

void start_ready(panel_proc &p)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 5000));
}
}

// The timer repeats, and never more than once a step: the main loop sleeps 100 ms between steps,
// so from the timer's start to the last read there are at most window / 100 ms + 1 ticks (one
// of rounding added). A loaded machine only makes fewer, so nothing here depends on its speed.
TEST(e2e_runtime, timer_events_every_100_ms)
{
    panel_proc p;
    start_ready(p);
    int code = -1;
    // MOD_LOGIN (10) owns no timer: every timer event it counts is the probe's
    unsigned a = stat_field(ctl(p, "mod stat 10"), "timer");
    auto t0 = std::chrono::steady_clock::now();
    ctl(p, "mod timer 29 10 100", &code);
    ASSERT_EQ(code, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));          // a window of about 30 steps
    unsigned b = a;
    EXPECT_TRUE(e2e::wait_until([&] {
        b = stat_field(ctl(p, "mod stat 10"), "timer");
        return b - a >= 10;
    }, 60000));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%u timer events in %.0f ms\n", b - a, ms);
    EXPECT_LE(b - a, (unsigned)(ms / 100.0) + 2);
    EXPECT_NE(ctl(p, "mod timer 5 44 100", &code).find("error"), std::string::npos);   // owned timers refused
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000));
}

TEST(e2e_runtime, countdown_expires_at_its_owner)
{
    panel_proc p;
    start_ready(p);
    int code = -1;
    ctl(p, "mod countdown 2 2 44", &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(e2e::wait_until([&] { return stat_field(ctl(p, "mod stat 44"), "countdown") == 1; }, 6000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(stat_field(ctl(p, "mod stat 44"), "countdown"), 1u);                      // once
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(10000));
}

// MOD_COUNTDOWN may not run one call longer than 10 s: a stall of 12 s is reported with the dump.
TEST(e2e_runtime, hanging_handler_reported_with_dump)
{
    panel_proc p;
    start_ready(p);
    int code = -1;
    ctl(p, "mod stall 4 12000", &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(p.wait_log("DUMP \"/ramdisk/mod_dump.bin\"", 20000)) << p.out();
    EXPECT_TRUE(p.has("MOD \"MOD_COUNTDOWN\" Never Returned!"));
    EXPECT_TRUE(p.has("MOD ID: 4, EVE ID: 255, FROM ID: 46,"));
    EXPECT_TRUE(p.has("DUMP \"/ramdisk/mod_dump.bin\" OK!"));
    std::string dump = e2e::read_file(p.path("/ramdisk/mod_dump.bin"));
    ASSERT_EQ(dump.size(), 1268u);
    u32 ms;
    memcpy(&ms, dump.data(), 4);
    EXPECT_EQ(ms, 12000u);
    EXPECT_EQ(std::filesystem::status(p.path("/ramdisk/mod_dump.bin")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(20000));
}

TEST(e2e_runtime, reboot_ends_with_its_own_status)
{
    panel_proc p;
    start_ready(p);
    ctl(p, "reboot");
    ASSERT_TRUE(p.wait_exit(10000));
    ASSERT_TRUE(WIFEXITED(p.status));
    EXPECT_EQ(WEXITSTATUS(p.status), 42);
    EXPECT_NE(e2e::read_file(p.path("/ramdisk/sim-commands.log")).find("shell reboot -f"), std::string::npos);
}

// A panel never outlives its test: a test process that ends without its destructors (killed
// here, as a crash would end it) takes its panel with it. And a write to a peer that went away is
// an error to the test process, not a SIGPIPE that ends it.
TEST(e2e_runtime, panel_ends_with_its_test_process)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);

    int info[2];
    ASSERT_EQ(pipe(info), 0);
    const pid_t test = fork();
    if (test == 0) {
        close(info[0]);
        auto *p = new panel_proc;               // never destroyed: this process is killed
        p->start();
        const std::string s = std::to_string(p->pid) + " " + p->root + "\n";
        if (write(info[1], s.data(), s.size()) < 0) _exit(1);
        for (;;) pause();
    }
    close(info[1]);
    std::string line;
    char b[256];
    for (ssize_t n; line.find('\n') == std::string::npos && (n = read(info[0], b, sizeof(b))) > 0;)
        line.append(b, static_cast<size_t>(n));
    close(info[0]);
    const pid_t panel = static_cast<pid_t>(atol(line.c_str()));
    const std::string root = line.find(' ') != std::string::npos ? line.substr(line.find(' ') + 1, line.find('\n') - line.find(' ') - 1) : "";
    const std::string proc = "/proc/" + std::to_string(panel);
    // the panel itself runs (past the namespace's wrapper) before its test process goes
    const std::string bin = std::filesystem::weakly_canonical(PANEL_BIN).string();
    const bool running = panel > 0 && e2e::wait_until([&] { return e2e::link_text(proc + "/exe") == bin; }, 30000);
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    EXPECT_TRUE(running) << e2e::link_text(proc + "/exe");
    // gone, or a zombie its new parent has not reaped yet
    auto ended = [&] {
        const std::string st = e2e::read_file(proc + "/stat");
        const size_t r = st.rfind(')');
        return st.empty() || (r != std::string::npos && r + 2 < st.size() && st[r + 2] == 'Z');
    };
    EXPECT_TRUE(e2e::wait_until(ended, 20000)) << e2e::read_file(proc + "/stat");
    if (panel > 0 && !ended()) kill(panel, SIGKILL);
    if (!root.empty() && root.rfind("/tmp/panel-e2e-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        unlink((root + ".out").c_str());
    }
}
