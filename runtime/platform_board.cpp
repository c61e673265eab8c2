// platform_board.cpp: the board profile: real paths, real commands, /dev/rtc.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/rtc.h>
#include <mutex>
#include <set>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include "runtime/platform.h"

// Carries out the platform table on the real machine: child processes through fork and exec, the
// clock chip through ioctl calls on one descriptor kept open here, and the system clock through
// the C library. The clock functions fail until board_rtc_open has succeeded. Foreground runs wait
// for their child; background ones are recorded in a set shared under a mutex, so that they can be
// reaped or killed later.
static int board_rtc_fd = -1;

static std::string board_path_map(const std::string &p) { return p; }

void plat_child_bind(pid_t parent)
{
    // The signal is requested before the parent is checked: a parent that ends after this line
    // triggers it, one that ended earlier shows up as a changed parent id. The other order would
    // leave a gap.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);    // the panel ended before the line above
}

// system() without its shell outliving the panel.
static int board_shell(const char *cmd)
{
    // Read before the fork, since the child compares it with its own parent id.
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        plat_child_bind(self);
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return st;
}

// Runs argv without a shell; feeds stdin_text, collects standard output when asked.
plat_exec_res_t plat_exec_direct(const std::vector<std::string> &argv, const char *stdin_text, bool want_out)
{
    plat_exec_res_t res = {-1, {}};
    int in_p[2] = {-1, -1}, out_p[2] = {-1, -1};
    // Close-on-exec keeps these ends out of programs started by other threads, where a stray write
    // end would hold back end-of-file. The dup2 copies in the child do not inherit the flag.
    if (pipe2(in_p, O_CLOEXEC) != 0) return res;
    if (pipe2(out_p, O_CLOEXEC) != 0) {
        close(in_p[0]); close(in_p[1]);
        return res;
    }
    // Built before the fork: in a process with threads the child should not allocate memory before
    // its exec. The pointers borrow argv's strings.
    std::vector<char *> av;
    for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    const pid_t self = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        plat_child_bind(self);
        dup2(in_p[0], 0);
        dup2(out_p[1], 1);
        if (!want_out) {
            int dn = open("/dev/null", O_WRONLY);
            if (dn >= 0) dup2(dn, 1);
        }
        execv(av[0], av.data());
        _exit(127);
    }
    // The parent must drop its copy of the output's write end, or the read loop below would never
    // see end-of-file.
    close(in_p[0]);
    close(out_p[1]);
    if (pid < 0) {
        close(in_p[1]); close(out_p[0]);
        return res;
    }
    // Without this, writing to a program that has already closed its input would kill the panel;
    // now write fails and the loop ends. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    if (stdin_text) {
        size_t left = strlen(stdin_text);
        const char *p = stdin_text;
        while (left > 0) {
            ssize_t n = write(in_p[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= (size_t)n;
        }
    }
    // Gives the program end-of-file on its input; one that reads to the end would otherwise wait
    // forever.
    close(in_p[1]);
    char buf[4096];
    for (;;) {
        ssize_t n = read(out_p[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 1 MiB the output is still read but dropped, so the program does not block on a full
        // pipe. The size is tested before appending, so the text can exceed the limit by less than
        // one buffer.
        if (want_out && res.out.size() < (1u << 20)) res.out.append(buf, (size_t)n);
    }
    close(out_p[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // Raw wait status, not an exit code: a failed execv, which exits with 127, arrives as 127 *
    // 256 = 32512.
    res.status = st;
    return res;
}

// The programs started in the background: each start reaps those that ended since (a daemon's
// restart or a finished client leaves no zombie behind), and a kill reaches only one not reaped.
static std::mutex board_spawn_mx;
static std::set<pid_t> board_spawned;

// Call with board_spawn_mx held. A running child makes waitpid return 0 and stays in the set;
// ECHILD means there is nothing left to wait for, so the entry goes too.
static void board_spawn_reap(void)
{
    for (auto it = board_spawned.begin(); it != board_spawned.end();) {
        const pid_t r = waitpid(*it, nullptr, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD)) it = board_spawned.erase(it);
        else ++it;
    }
}

static int board_spawn(const std::vector<std::string> &argv)
{
    std::vector<char *> av;
    for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    std::lock_guard<std::mutex> g(board_spawn_mx);
    board_spawn_reap();
    const pid_t self = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        plat_child_bind(self);
        // A session of its own keeps the program clear of signals sent to the panel's process
        // group or terminal.
        setsid();
        execv(av[0], av.data());
        _exit(127);
    }
    if (pid > 0) board_spawned.insert(pid);
    return pid > 0 ? (int)pid : 0;
}

static int board_spawn_kill(int pid)
{
    std::lock_guard<std::mutex> g(board_spawn_mx);
    board_spawn_reap();
    if (pid <= 0 || !board_spawned.count((pid_t)pid)) return 0;     // ended and reaped: its pid may be another's
    // The pid cannot have been reused here: a child that ends after the reaping above stays a
    // zombie until it is waited for, and the mutex keeps other callers here from doing that.
    if (kill((pid_t)pid, SIGKILL) != 0) return 0;
    while (waitpid((pid_t)pid, nullptr, 0) < 0 && errno == EINTR) {}
    board_spawned.erase((pid_t)pid);
    return 1;
}

[[noreturn]] static void board_reboot(void)
{
    int r = system("reboot -f");
    (void)r;
    for (;;) usleep(100000);
}

static void board_mono_get(struct timespec *ts) { clock_gettime(CLOCK_MONOTONIC, ts); }

static int board_rtc_open(void)
{
    if (board_rtc_fd < 0) board_rtc_fd = open("/dev/rtc", O_RDWR | O_CLOEXEC);
    return board_rtc_fd >= 0;
}

static int board_rtc_read(struct tm *tm)
{
    if (board_rtc_fd < 0) return 0;
    struct rtc_time rt;
    if (ioctl(board_rtc_fd, RTC_RD_TIME, &rt) != 0) return 0;
    // Weekday, day of the year and the daylight flag stay 0. The copied fields need no conversion,
    // as both structures count years from 1900 and months from 0: 2024 is 124 in each.
    memset(tm, 0, sizeof(*tm));
    tm->tm_sec = rt.tm_sec; tm->tm_min = rt.tm_min; tm->tm_hour = rt.tm_hour;
    tm->tm_mday = rt.tm_mday; tm->tm_mon = rt.tm_mon; tm->tm_year = rt.tm_year;
    return 1;
}

static int board_rtc_set(const struct tm *tm)
{
    if (board_rtc_fd < 0) return 0;
    struct rtc_time rt = {};
    rt.tm_sec = tm->tm_sec; rt.tm_min = tm->tm_min; rt.tm_hour = tm->tm_hour;
    rt.tm_mday = tm->tm_mday; rt.tm_mon = tm->tm_mon; rt.tm_year = tm->tm_year;
    return ioctl(board_rtc_fd, RTC_SET_TIME, &rt) == 0;
}

static int board_rtc_alarm_set(u32 ts)
{
    if (board_rtc_fd < 0) return 0;
    time_t t = (time_t)ts;
    struct tm tm;
    // The chip keeps UTC, so the alarm time is split with gmtime_r and not by local time.
    gmtime_r(&t, &tm);
    struct rtc_wkalrm a = {};
    a.enabled = 1;
    a.time.tm_sec = tm.tm_sec; a.time.tm_min = tm.tm_min; a.time.tm_hour = tm.tm_hour;
    a.time.tm_mday = tm.tm_mday; a.time.tm_mon = tm.tm_mon; a.time.tm_year = tm.tm_year;
    return ioctl(board_rtc_fd, RTC_WKALM_SET, &a) == 0;
}

static int board_sys_time_set(time_t ts)
{
    struct timeval tv = {ts, 0};
    return settimeofday(&tv, nullptr) == 0;
}

static time_t board_sys_time_get(void) { return time(nullptr); }

// localtime_r need not look at the zone again by itself, so a changed /etc/localtime is picked up
// here.
static void board_tz_apply(void) { tzset(); }

const plat_ops_t plat_board_ops = {
    .name = "board",
    .profile = PLAT_PROFILE_BOARD,
    .path_map = board_path_map,
    .shell = board_shell,
    .exec = plat_exec_direct,
    .spawn = board_spawn,
    .spawn_kill = board_spawn_kill,
    .reboot = board_reboot,
    .mono_get = board_mono_get,
    .rtc_open = board_rtc_open,
    .rtc_read = board_rtc_read,
    .rtc_set = board_rtc_set,
    .rtc_alarm_set = board_rtc_alarm_set,
    .sys_time_set = board_sys_time_set,
    .sys_time_get = board_sys_time_get,
    .tz_apply = board_tz_apply,
    .board_start = nullptr,
    .board_stop = nullptr,
    .modem_time_div = nullptr,
};
