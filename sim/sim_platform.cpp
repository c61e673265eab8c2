// sim_platform.cpp: the sim profile's platform table. Every absolute board path lives under the
// root folder; host-affecting commands are recorded in <root>/ramdisk/sim-commands.log, not run.
#include "sim/sim_platform.h"
#include "sim/sim_keep.h"
#include "sim/sim_psc.h"
#include "runtime/log.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex sim_mx;
std::string &sim_root = *new std::string;    // never destroyed: threads may map paths during exit
std::vector<std::string> sim_cmds;
struct timespec sim_t0;

std::atomic<s64> rtc_offset;    // RTC = host UTC + offset
std::atomic<int> rtc_fail;
std::atomic<s64> rtc_stop_host;  // host time the RTC stands still at (0: it runs)
std::atomic<u32> rtc_alarm;
std::atomic<s64> sys_offset;    // the simulated system clock, host UTC + offset
// Where the RTC's offset is kept over a restart, as its battery keeps it (<root>/sim/clock.txt); ""
// nowhere. Written at every change of the offset, read back when the root is taken.
std::string &rtc_keep_path = *new std::string;
std::atomic<int> mono_fake;
std::atomic<u64> mono_fake_ns;
void (*reboot_hook)(void);

bool starts_with(const std::string &s, const char *p) { return s.compare(0, strlen(p), p) == 0; }
bool path_start(const std::string &s, size_t i) { return i == 0 || strchr(" \t'\"=>:", s[i - 1]) != nullptr; }

// The simulated board's CPU identity.
const char *const SIM_CPUINFO_TEXT = "processor\t: 0\nmodel name\t: ARMv7 Processor rev 10 (v7l)\n"
                                     "Hardware\t: Simulated board\nRevision\t: 63012\n"
                                     "Serial\t\t: 1e3a5c7f9b2d4608\n";

// Board folders of the application that commands may touch (rewritten under the root).
const char *const sim_local_dirs[] = {"/home/user/new", "/ramdisk", "/mnt/"};
}

static std::string sim_path_map(const std::string &p)
{
    if (p.empty() || p[0] != '/') return p;
    if (!sim_root.empty() && (p == sim_root || starts_with(p, (sim_root + "/").c_str()))) return p;
    if (p == "/usr/share/zoneinfo" || starts_with(p, "/usr/share/zoneinfo/")) return p;  // read only
    return sim_root + p;
}

static u32 sim_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u32)((t.tv_sec - sim_t0.tv_sec) * 1000 + (t.tv_nsec - sim_t0.tv_nsec) / 1000000);
}

static void sim_record(const std::string &line)
{
    std::lock_guard<std::mutex> g(sim_mx);
    sim_cmds.push_back(line);
    if (sim_root.empty()) return;
    std::string dir = sim_root + "/ramdisk";
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/sim-commands.log").c_str(), "a");
    if (!f) return;
    fprintf(f, "%u %s\n", sim_ms(), line.c_str());
    fclose(f);
}

// Rewrites the board paths of a command line to their place under the root.
static std::string sim_cmd_map(const std::string &cmd)
{
    std::string out;
    for (size_t i = 0; i < cmd.size();) {
        bool done = false;
        if (cmd[i] == '/' && path_start(cmd, i))
            for (const char *l : sim_local_dirs)
                if (cmd.compare(i, strlen(l), l) == 0) {
                    out += sim_root;
                    out += l;
                    i += strlen(l);
                    done = true;
                    break;
                }
        if (!done) out += cmd[i++];
    }
    return out;
}

// Commands that stay inside the application's folders are run; every other one is only recorded.
static bool sim_cmd_local(const std::string &cmd)
{
    static const char *const allowed[] = {"rm", "cp", "mv", "mkdir", "tar", "ls", "cat", "echo", "printf",
                                          "free", "touch", "chmod", "wc", "gzip", "gunzip", "true"};
    std::string prog = cmd.substr(0, cmd.find_first_of(" \t"));
    bool ok = false;
    for (const char *a : allowed) ok |= prog == a;
    if (!ok || cmd.find_first_of("`$;|&") != std::string::npos) return false;
    for (size_t i = 0; i < cmd.size(); i++) {
        if (cmd[i] != '/' || !path_start(cmd, i)) continue;
        bool local = false;
        for (const char *l : sim_local_dirs) local |= cmd.compare(i, strlen(l), l) == 0;
        if (!local) return false;           // /proc, /etc, /lib ...: recorded only
    }
    return true;
}

// The network model's share of the recorded commands (sim/sim_wifi.cpp): 1 when it answered the
// command, with its wait status (or the started program's id).
extern int sim_wifi_shell(const std::string &cmd, int *status) __attribute__((weak));
extern int sim_wifi_exec(const std::vector<std::string> &argv, int *status, std::string *out) __attribute__((weak));
extern int sim_wifi_spawn(const std::vector<std::string> &argv, int *pid) __attribute__((weak));

// A recorded command that the simulated board makes fail (exit status 1); empty for none.
static std::string sim_shell_fail_cmd;

void sim_shell_fail_set(const std::string &cmd)
{
    std::lock_guard<std::mutex> g(sim_mx);
    sim_shell_fail_cmd = cmd;
}

static int sim_shell(const char *cmd)
{
    std::string c = cmd;
    sim_record("shell " + c);
    {
        std::lock_guard<std::mutex> g(sim_mx);
        const std::string &f = sim_shell_fail_cmd;
        const bool any = !f.empty() && f.back() == '*';        // a trailing '*': every line it starts
        if (!f.empty() && (any ? c.compare(0, f.size() - 1, f, 0, f.size() - 1) == 0 : c == f)) return 1 << 8;
    }
    if (starts_with(c, "reboot")) plat_get()->reboot();
    int st = 0;
    if (sim_wifi_shell && sim_wifi_shell(c, &st)) return st;
    if (!sim_cmd_local(c)) return 0;
    return system(sim_cmd_map(c).c_str());
}

static plat_exec_res_t sim_exec(const std::vector<std::string> &argv, const char *stdin_text, bool want_out)
{
    std::string line = "exec";
    for (const auto &a : argv) {
        line += ' ';
        if (!a.empty() && a.find_first_of(" \t\"'\\\n") == std::string::npos) {
            line += a;
            continue;
        }
        line += '"';
        for (char ch : a) {
            if (ch == '"' || ch == '\\') line += '\\';
            if (ch == '\n') { line += "\\n"; continue; }
            line += ch;
        }
        line += '"';
    }
    sim_record(line);                       // standard input (passwords) is never recorded
    int net_st = 0;
    std::string net_out;
    if (sim_wifi_exec && sim_wifi_exec(argv, &net_st, &net_out)) return {net_st, want_out ? net_out : std::string()};
    // Tools that only read and write files are run, from the host, on the mapped paths.
    static const char *const runnable[] = {"wpa_passphrase", "tar", "cp", "mv", "rm", "mkdir"};
    std::string base = argv[0].substr(argv[0].rfind('/') + 1);
    bool run = false;
    for (const char *r : runnable) run |= base == r;
    if (!run) return {0, {}};
    std::string host;
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
        if (access((std::string(dir) + base).c_str(), X_OK) == 0) {
            host = std::string(dir) + base;
            break;
        }
    if (host.empty()) return {127 << 8, {}};
    std::vector<std::string> a = argv;
    a[0] = host;
    for (size_t i = 1; i < a.size(); i++)
        if (!a[i].empty() && a[i][0] == '/') a[i] = sim_path_map(a[i]);
    return plat_exec_direct(a, stdin_text, want_out);
}

// The local screen is not started on the simulated board: the start and the kill are recorded.
static int sim_spawn(const std::vector<std::string> &argv)
{
    std::string line = "spawn";
    for (const auto &a : argv) line += " " + a;
    sim_record(line);
    int pid = 0;
    if (sim_wifi_spawn && sim_wifi_spawn(argv, &pid)) return pid;
    return 999999;
}

static int sim_spawn_kill(int pid)
{
    sim_record("kill " + std::to_string(pid));
    return 1;
}

[[noreturn]] static void sim_reboot(void)
{
    if (reboot_hook) reboot_hook();
    // what the co-processor was asked before the board went down, for the tests that read the log
    std::string codes = "reboot codes";
    for (u32 k = 0; k < 256; k++)
        if (u32 n = sim_psc_req_cnt_get(static_cast<u8>(k))) {
            char t[24];
            snprintf(t, sizeof(t), " %u:%u", static_cast<unsigned>(k), static_cast<unsigned>(n));
            codes += t;
        }
    sim_record(codes);
    fflush(stdout);
    _exit(PLAT_EXIT_REBOOT);
}

// The board's monotonic clock does not run while it is suspended, nor while a test holds it: the
// time it stands still is taken off the host's.
static std::mutex mono_mx;
static u64 mono_stopped_ns;       // total time stood still
static u64 mono_stop_since;       // host time the clock stopped, 0 running
static bool mono_asleep, mono_held;     // why it stands still: a suspend, a hold (sim_mono_hold_set)
static std::atomic<u64> mono_skip_ns;   // time skipped forward by hand (sim_mono_skip)

static u64 host_mono_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u64)t.tv_sec * 1000000000ull + (u64)t.tv_nsec;
}

static void sim_mono_get(struct timespec *ts)
{
    u64 ns;
    if (mono_fake) {
        ns = mono_fake_ns;
    } else {
        const u64 host = host_mono_ns();
        std::lock_guard<std::mutex> g(mono_mx);
        ns = (mono_stop_since ? mono_stop_since : host) - mono_stopped_ns + mono_skip_ns.load();
    }
    ts->tv_sec = (time_t)(ns / 1000000000ull);
    ts->tv_nsec = (long)(ns % 1000000000ull);
}

static s64 host_now(void) { return (s64)time(nullptr); }
static s64 rtc_host_now(void)
{
    s64 t = rtc_stop_host.load();
    return t ? t : host_now();
}

static int sim_rtc_open(void) { return !rtc_fail; }

static int sim_rtc_read(struct tm *tm)
{
    if (rtc_fail) return 0;
    time_t t = (time_t)(rtc_host_now() + rtc_offset);
    gmtime_r(&t, tm);
    return 1;
}

static int sim_rtc_write(const struct tm *tm)
{
    if (rtc_fail) return 0;
    struct tm c = *tm;
    time_t t = timegm(&c);
    if (t < 0) return 0;
    sim_rtc_set((u32)t);
    char b[64];
    snprintf(b, sizeof(b), "rtc-set %lld", (long long)t);
    sim_record(b);
    return 1;
}

static int sim_rtc_alarm_set(u32 ts)
{
    if (rtc_fail) return 0;
    rtc_alarm = ts;
    return 1;
}

static int sim_sys_time_set(time_t ts)
{
    sys_offset = (s64)ts - host_now();
    char b[64];
    snprintf(b, sizeof(b), "settimeofday %lld", (long long)ts);
    sim_record(b);
    return 1;
}

static time_t sim_systime_get(void) { return (time_t)(host_now() + sys_offset); }

// The zone is the target of <root>/etc/localtime; the process follows it through TZ.
static void sim_tz_apply(void)
{
    char target[512];
    ssize_t n = readlink((sim_root + "/etc/localtime").c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        target[n] = 0;
        setenv("TZ", (std::string(":") + target).c_str(), 1);
    } else {
        setenv("TZ", "UTC", 1);
    }
    tzset();
}

extern int sim_board_start(const char *root) __attribute__((weak));
extern void sim_board_stop(void) __attribute__((weak));

// The panel's data set (catalogue, language texts), as the board's packages install it: the files
// that a root lacks are copied in, so that a new root starts like a new board.
static void sim_data_seed(void)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path src = PANEL_DATA_DIR, dst = sim_path_map("/home/user/new/data");
    if (!fs::is_directory(src, ec)) {
        my_printf("[SIM ] sim_data_seed: no data set at %s\n", src.c_str());
        return;
    }
    u32 n = 0;
    for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::path to = dst / fs::relative(it->path(), src, ec);
        if (it->is_directory(ec)) {
            fs::create_directories(to, ec);
        } else if (!fs::exists(to, ec)) {
            fs::create_directories(to.parent_path(), ec);
            if (fs::copy_file(it->path(), to, ec)) n++;
        }
    }
    if (ec) my_printf("[SIM ] sim_data_seed: %s\n", ec.message().c_str());
    if (n) my_printf("[SIM ] sim_data_seed: %u data files installed\n", (unsigned)n);
}

// The simulated board's own threads start with the process (co-processor model, control socket).
static int sim_board_start_hook(void)
{
    sim_data_seed();
    return sim_board_start ? sim_board_start(sim_root.c_str()) : 1;
}

static void sim_board_stop_hook(void)
{
    if (sim_board_stop) sim_board_stop();
}

// The simulated modem's pace: --sim-modem-fast N (1 real time).
static std::atomic<u32> modem_time_div{1};
static u32 sim_modem_time_div_get(void) { return modem_time_div.load(std::memory_order_relaxed); }

static const plat_ops_t sim_ops = {
    .name = "sim",
    .profile = PLAT_PROFILE_SIM,
    .path_map = sim_path_map,
    .shell = sim_shell,
    .exec = sim_exec,
    .spawn = sim_spawn,
    .spawn_kill = sim_spawn_kill,
    .reboot = sim_reboot,
    .mono_get = sim_mono_get,
    .rtc_open = sim_rtc_open,
    .rtc_read = sim_rtc_read,
    .rtc_set = sim_rtc_write,
    .rtc_alarm_set = sim_rtc_alarm_set,
    .sys_time_set = sim_sys_time_set,
    .sys_time_get = sim_systime_get,
    .tz_apply = sim_tz_apply,
    .board_start = sim_board_start_hook,
    .board_stop = sim_board_stop_hook,
    .modem_time_div = sim_modem_time_div_get,
};

// The board's folders under the root, and what the simulated board shows in /proc.
static void sim_root_prepare(void)
{
    if (sim_root.empty()) return;
    for (const char *d : {"", "/home", "/home/user", "/home/user/new", "/ramdisk", "/etc", "/mnt", "/dev", "/proc", "/tmp"})
        mkdir((sim_root + d).c_str(), 0755);
    std::string cpu = sim_root + "/proc/cpuinfo";
    if (access(cpu.c_str(), F_OK) != 0)
        if (FILE *f = fopen(cpu.c_str(), "w")) {
            fputs(SIM_CPUINFO_TEXT, f);
            fclose(f);
        }
}

const plat_ops_t *plat_sim_ops_get(const char *root)
{
    std::lock_guard<std::mutex> g(sim_mx);
    sim_root = root ? root : "";
    while (sim_root.size() > 1 && sim_root.back() == '/') sim_root.pop_back();
    clock_gettime(CLOCK_MONOTONIC, &sim_t0);
    plat_root_set(sim_root);
    sim_root_prepare();
    rtc_keep_path = sim_root.empty() ? "" : sim_root + "/sim/clock.txt";
    for (const auto &w : sim_keep_read(rtc_keep_path))     // the clock as the installer set it
        if (w.size() == 2 && w[0] == "rtc-offset") rtc_offset = strtoll(w[1].c_str(), nullptr, 10);
    return &sim_ops;
}

static void rtc_keep(void)
{
    std::string path;
    {
        std::lock_guard<std::mutex> g(sim_mx);
        path = rtc_keep_path;
    }
    sim_keep_write(path, "rtc-offset " + std::to_string(rtc_offset.load()) + "\n");
}
void sim_rtc_set(u32 ts)
{
    rtc_offset = (s64)ts - rtc_host_now();
    rtc_keep();
}
u32 sim_rtc_get(void) { return (u32)(rtc_host_now() + rtc_offset); }
void sim_rtc_stop_set(int stop)
{
    s64 t = rtc_stop_host.load();
    if (stop && !t) rtc_stop_host = host_now();
    if (!stop && t) {
        rtc_offset += t - host_now();                       // runs on from where it stood
        rtc_stop_host = 0;
        rtc_keep();
    }
}
void sim_rtc_flat_set(int flat)
{
    if (flat) rtc_offset = (s64)946684800 - rtc_host_now();     // 2000-01-01 00:00:00 UTC
    else rtc_offset = 0;
    rtc_keep();
}
void sim_rtc_fail_set(int fail) { rtc_fail = fail; }
u32 sim_rtc_alarm_get(void) { return rtc_alarm; }
u32 sim_sys_time_get(void) { return (u32)(host_now() + sys_offset); }
void sim_mono_fake_set(int on, u64 ns)
{
    mono_fake_ns = ns;
    mono_fake = on;
}
void sim_mono_fake_add(u64 ns) { mono_fake_ns += ns; }
void sim_mono_skip(u64 ns) { mono_skip_ns += ns; }
// Under mono_mx: the clock stops or runs on as its reasons say.
static void mono_stop_update(void)
{
    const u64 host = host_mono_ns();
    const bool stop = mono_asleep || mono_held;
    if (stop && !mono_stop_since) mono_stop_since = host;
    if (!stop && mono_stop_since) {
        mono_stopped_ns += host - mono_stop_since;
        mono_stop_since = 0;
    }
}
void sim_mono_suspend_set(int asleep)
{
    std::lock_guard<std::mutex> g(mono_mx);
    mono_asleep = asleep != 0;
    mono_stop_update();
}
void sim_mono_hold_set(int held)
{
    std::lock_guard<std::mutex> g(mono_mx);
    mono_held = held != 0;
    mono_stop_update();
}
void sim_reboot_hook_set(void (*hook)(void)) { reboot_hook = hook; }

std::vector<std::string> sim_commands_get(void)
{
    std::lock_guard<std::mutex> g(sim_mx);
    return sim_cmds;
}

void sim_commands_clear(void)
{
    std::lock_guard<std::mutex> g(sim_mx);
    sim_cmds.clear();
}

int sim_modem_fast_option(const char *v)
{
    char *end = nullptr;
    unsigned long n = strtoul(v, &end, 10);
    if (!*v || *end || n < 1 || n > 100) return 0;
    modem_time_div = static_cast<u32>(n);
    return 1;
}

int sim_rtc_option(const char *v)
{
    if (!strcmp(v, "flat")) {
        sim_rtc_flat_set(1);
        return 1;
    }
    if (!strcmp(v, "fail")) {
        sim_rtc_fail_set(1);
        return 1;
    }
    char *end = nullptr;
    unsigned long long t = strtoull(v, &end, 10);
    if (!*v || *end || t > 0xffffffffull) return 0;
    sim_rtc_set((u32)t);
    return 1;
}
