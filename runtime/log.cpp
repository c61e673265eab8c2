// log.cpp: log lines, the bounded formatter, the counted heap, the shell runner and file helpers.
#include "runtime/log.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>
#include "runtime/platform.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

// Formats and writes log lines, and offers counted heap, shell and file helpers that report their
// failures through the same log. Lines end up in my_vprintf, which stamps and writes them under
// the log lock; the limiter decides under its own mutex what may pass, then prints after releasing
// it. The heap count changes under the heap lock. sys.syslog_flg, switched by prog_debug_log_ena,
// adds syslog as a second output and turns the time stamp off.
static my_log_sink_t log_sink;
static void *log_sink_ctx;

// The function and its context change together under the log lock, so a line being printed never
// sees one without the other. A null sink sends the lines back to stdout.
void my_log_sink_set(my_log_sink_t sink, void *ctx)
{
    sys_guard g(SYS_MUTEX_LOG);
    log_sink = sink;
    log_sink_ctx = ctx;
}

int my_vprintf(const char *fmt, va_list ap)
{
    char line[1025];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(line, sizeof(line), fmt, aq);
    va_end(aq);
    // 1024 characters and the NUL just fill the buffer. A longer line is dropped whole and 0 is
    // returned, not printed in part.
    if (n < 0 || n > 1024) return 0;                    // too long: dropped
    // the clock is read before the lock: a clock that fails logs that it does, and the locks are
    // not recursive before the start-up has made them
    const bool stamp = line[0] == '[' && !sys.syslog_flg;
    const time_t t = stamp ? (time_t)mod_rtc_ts_get() : 0;
    sys_guard g(SYS_MUTEX_LOG);
    char out[1100];
    u32 len = 0;
    if (stamp) {
        struct tm tm;
        localtime_r(&t, &tm);
        // The stamp takes 15 characters and is followed directly by the line's own bracket. With
        // at most 1025 bytes of line, 1040 of the 1100 are used.
        len = (u32)strftime(out, sizeof(out), "%Y%m%d %H%M%S", &tm);
    }
    // The extra byte copies the NUL, which a sink needs because it gets no length.
    memcpy(out + len, line, (size_t)n + 1);
    len += (u32)n;
    if (log_sink) {
        log_sink(out, log_sink_ctx);
    } else {
        fwrite(out, 1, len, stdout);
        fflush(stdout);
    }
    // Syslog gets the bare line, since it adds a time of its own.
    if (sys.syslog_flg) syslog(LOG_USER | LOG_NOTICE, "%s", line);
    return n;
}

int my_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = my_vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int my_printf_pri(u32 priority, const char *fmt, ...)
{
    // A larger number means a less important line; those above the configured limit are skipped
    // before formatting and return 0.
    if (priority > sys.debug_console_msg_pri) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = my_vprintf(fmt, ap);
    va_end(ap);
    return n;
}

// The limiter's records in use; the mutex is never held while a line is printed.
static std::mutex log_lim_mx;
static my_log_lim_t *log_lim_list;
static u32 log_lim_on_flg = 1;                  // my_log_lim_set: atomic access only

// Closes lim's minute when it is over at now; its count line goes into out (when there is one).
static void log_lim_close(my_log_lim_t *lim, u32 now, std::vector<std::string> &out)
{
    // Callers hold log_lim_mx. The unsigned difference stays right when the tick counter wraps:
    // from 0xFFFFFFF0 to 0x10 is 32 ticks.
    if (!lim->open_flg || now - lim->start_tic < MY_LOG_LIM_TICS) return;
    if (lim->held_cnt != 0) {
        char line[MY_LOG_LIM_STR_MAX + 48];
        snprintf(line, sizeof(line), "%s (and %u more in the last minute)\n", lim->first_str, lim->held_cnt);
        out.emplace_back(line);
    }
    lim->open_flg = 0;
    lim->held_cnt = 0;
}

// Prints the first line of a minute and counts the rest. With three calls in one minute, the first
// is printed and two are held; the next call or flush after the minute prints the first text again
// with "and 2 more". Returns 1 when the line itself was printed.
static int my_vprintf_lim(my_log_lim_t *lim, const char *fmt, va_list ap)
{
    std::vector<std::string> out;
    char line[1025];
    int print_flg = 0;
    if (!__atomic_load_n(&log_lim_on_flg, __ATOMIC_RELAXED)) {
        my_vprintf(fmt, ap);
        return 1;
    }
    {
        std::lock_guard<std::mutex> g(log_lim_mx);
        u32 now = drv_tic_get();
        log_lim_close(lim, now, out);
        // A record is linked once and never unlinked here, so it must stay in memory for the rest
        // of the program, as a static one does.
        if (!lim->listed_flg) {
            lim->listed_flg = 1;
            lim->next = log_lim_list;
            log_lim_list = lim;
        }
        if (lim->open_flg) {
            // The count stops at its maximum instead of wrapping to 0, which would read as nothing
            // held.
            if (lim->held_cnt != UINT32_MAX) lim->held_cnt++;
        } else {
            // A line over 1024 characters is cut here to fit, so my_printf then accepts it, where
            // a direct call would drop it.
            int n = vsnprintf(line, sizeof(line), fmt, ap);
            if (n >= 0) {
                print_flg = 1;
                lim->open_flg = 1;
                lim->start_tic = now;
                size_t k = strnlen(line, sizeof(lim->first_str) - 1);
                memcpy(lim->first_str, line, k);
                lim->first_str[k] = 0;
                // The newline is removed so that the count can follow the text on the same line.
                if (k > 0 && lim->first_str[k - 1] == '\n') lim->first_str[k - 1] = 0;
            }
        }
    }
    for (const auto &s : out) my_printf("%s", s.c_str());
    if (print_flg) my_printf("%s", line);
    return print_flg;
}

int my_printf_lim(my_log_lim_t *lim, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int res = my_vprintf_lim(lim, fmt, ap);
    va_end(ap);
    return res;
}

int my_printf_pri_lim(u32 priority, my_log_lim_t *lim, const char *fmt, ...)
{
    if (priority > sys.debug_console_msg_pri) return 0;
    va_list ap;
    va_start(ap, fmt);
    int res = my_vprintf_lim(lim, fmt, ap);
    va_end(ap);
    return res;
}

// Reports the minutes that are over even if their callers have gone quiet; a minute still running
// keeps counting. It has to be called from time to time for that.
void my_log_lim_flush(void)
{
    std::vector<std::string> out;
    {
        std::lock_guard<std::mutex> g(log_lim_mx);
        u32 now = drv_tic_get();
        for (my_log_lim_t *l = log_lim_list; l; l = l->next) log_lim_close(l, now, out);
    }
    for (const auto &s : out) my_printf("%s", s.c_str());
}

void my_log_lim_set(u32 on_flg)
{
    std::lock_guard<std::mutex> g(log_lim_mx);
    __atomic_store_n(&log_lim_on_flg, on_flg != 0 ? 1u : 0u, __ATOMIC_RELAXED);
    // Either switch starts every listed record afresh, and counts held so far are discarded
    // without a line.
    for (my_log_lim_t *l = log_lim_list; l; l = l->next) {
        l->open_flg = 0;
        l->held_cnt = 0;
    }
}

char *my_vsprintf_n(char *buf, u32 size, const char *fmt, va_list ap)
{
    if (!buf || size == 0) return buf;
    if (size > MY_SPRINTF_MAX) size = MY_SPRINTF_MAX;
    // SQLite's formatter takes the size before the buffer, always terminates the text, and knows
    // %q and %Q for quoting SQL strings.
    sqlite3_vsnprintf((int)size, buf, fmt, ap);
    return buf;
}

char *my_sprintf_n(char *buf, u32 size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    my_vsprintf_n(buf, size, fmt, ap);
    va_end(ap);
    return buf;
}

// Returns 1 only when the logging state really changed; asking for the state already in force
// gives 0.
int prog_debug_log_ena(u32 flag)
{
    int res = 0;
    if (flag) {
        if (!sys.syslog_flg) {
            long r = my_system("klogd");
            my_printf_pri(1, "%s klogd fres: %ld\n", "prog_debug_log_ena", r);
            struct stat st;
            // syslogd is started only when the log directory exists; otherwise the flag stays 0
            // and lines keep going to the console with their stamp.
            if (stat(path_map(std::string(PLAT_APP_DIR) + "/log").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                char cmd[256];
                // The current time in the name gives each start its own file.
                snprintf(cmd, sizeof(cmd), "syslogd -s 1000 -b 10 -S -O /home/user/new/log/log_%lu.txt",
                         (unsigned long)mod_rtc_ts_get());
                r = my_system(cmd);
                my_printf_pri(1, "%s syslogd fres: %ld\n", "prog_debug_log_ena", r);
                openlog("panel", 0, LOG_USER);
                sys.syslog_flg = 1;
                res = 1;
            }
        }
    } else if (sys.syslog_flg) {
        long r = my_system("killall -TERM syslogd");
        my_printf_pri(1, "%s syslogd fres: %ld\n", "prog_debug_log_ena", r);
        r = my_system("killall -TERM klogd");
        my_printf_pri(1, "%s klogd fres: %ld\n", "prog_debug_log_ena", r);
        sys.syslog_flg = 0;
        closelog();
        res = 1;
    }
    my_printf_pri(1, "%s res: %ld\n", "prog_debug_log_ena", (long)res);
    return res;
}

void *my_malloc(size_t size)
{
    // A zero size asks for one byte, so a null result always means failure. The failure line is
    // printed with the heap lock held, which makes the lock order heap first, then log.
    sys_guard g(SYS_MUTEX_HEAP);
    void *p = malloc(size ? size : 1);
    if (p) sys.heap_cnt++;
    else {
        // After a failure the count is overwritten with this mark and no longer tells how many
        // blocks are live.
        sys.heap_cnt = 0x5555;
        my_printf("MALLOC failed! size=%lu \n", (unsigned long)size);
    }
    return p;
}

void *my_calloc(size_t count, size_t size)
{
    sys_guard g(SYS_MUTEX_HEAP);
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (p) sys.heap_cnt++;
    else {
        sys.heap_cnt = 0x5555;
        my_printf("CALLOC failed! size=%lu \n", (unsigned long)size);
    }
    return p;
}

char *my_strdup(const char *text)
{
    sys_guard g(SYS_MUTEX_HEAP);
    // A null text takes the same path as a failed allocation: null is returned and the count is
    // marked.
    char *p = text ? strdup(text) : nullptr;
    if (p) sys.heap_cnt++;
    else {
        sys.heap_cnt = 0x5555;
        my_printf("MALLOC strdup failed! \n");
    }
    return p;
}

void *my_realloc(void *ptr, size_t size)
{
    // A null pointer is a new block and must be counted, so my_malloc handles it. Otherwise one
    // block replaces another and the count stays as it is.
    if (!ptr) return my_malloc(size);
    sys_guard g(SYS_MUTEX_HEAP);
    void *p = realloc(ptr, size ? size : 1);
    // The old block is still valid after a failure and still belongs to the caller.
    if (!p) {
        sys.heap_cnt = 0x5555;
        my_printf("REALLOC failed! size=%lu \n", (unsigned long)size);
    }
    return p;
}

void my_free(void *ptr)
{
    // Null returns early so that the count drops only for a real block.
    if (!ptr) return;
    {
        sys_guard g(SYS_MUTEX_HEAP);
        sys.heap_cnt--;
    }
    free(ptr);
}

u32 my_strlen(const char *text)
{
    if (!text) {
        my_printf("ATTENZIONE: STRLEN con NULL_PTR\n");
        return 0;
    }
    return (u32)strlen(text);
}

int my_system(const char *cmd)
{
    if (!cmd) return -1;
    int res = plat_get()->shell(cmd);
    if (res != 0) {
        // Saved first, because printing the next line can change errno. It is logged only for a
        // negative result; a positive one is just reported.
        int e = errno;
        my_printf("[PROG] %s %s res: %d\n", "my_system", cmd, res);
        if (res < 0) my_printf("[PROG] %s %s errno: %d\n", "my_system", cmd, e);
    }
    return res;
}

int file_copy(const char *src, const char *dst, u32 exclusive)
{
    std::string s = path_map(src), d = path_map(dst);
    int ok = 0, in = open(s.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in >= 0 && fstat(in, &st) == 0) {
        // With exclusive set, an existing destination makes the copy fail; without it the file is
        // emptied first. Permission bits come from the source, less the umask.
        int out = open(d.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), st.st_mode & 07777);
        if (out >= 0) {
            off_t off = 0, left = st.st_size;
            while (left > 0) {
                // sendfile may copy less than asked and moves off itself, so only left is
                // adjusted. If the source shrinks meanwhile, it returns 0, left stays above 0 and
                // the copy counts as failed.
                ssize_t n = sendfile(out, in, &off, (size_t)left);
                if (n <= 0) break;
                left -= n;
            }
            // Success also needs the data flushed to storage and a clean close, as a write error
            // may show up only there. An empty source succeeds with no pass through the loop.
            ok = left == 0 && fsync(out) == 0;
            if (close(out) != 0) ok = 0;
        }
    }
    if (in >= 0) close(in);
    if (!ok) my_printf("%s FAILURE!!!", "file_copy");
    return ok;
}

int file_remove(const char *path)
{
    // A failed removal is only logged; the result is 1 either way.
    if (unlink(path_map(path).c_str()) != 0) my_printf("%s FAILURE!!!", (std::string("rm ") + path).c_str());
    return 1;
}

void prog_dir_clean(const char *dir)
{
    std::string d = path_map(dir);
    DIR *dp = opendir(d.c_str());
    if (!dp) return;
    while (struct dirent *e = readdir(dp)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string p = d + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a link to a directory is itself removed while real
        // subdirectories are kept with their contents.
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        file_remove(p.c_str());
    }
    closedir(dp);
}

// Each output may be null. A 0 result can come after the disk values were already stored, when
// only the second query failed.
int prog_stat_info_get(u64 *disk_total, u64 *disk_avail, u64 *ram_total, u64 *ram_free, u32 *uptime)
{
    struct statvfs v;
    if (statvfs(path_map("/").c_str(), &v) != 0) return 0;
    my_printf("### SYS VFS ### => %lu, %lu, %lu, %lu \n", (unsigned long)v.f_bsize, (unsigned long)v.f_frsize,
              (unsigned long)v.f_blocks, (unsigned long)v.f_bavail);
    if (disk_total) *disk_total = (u64)v.f_frsize * v.f_blocks;
    if (disk_avail) *disk_avail = (u64)v.f_bsize * v.f_bavail;
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    my_printf("### SYS INFO ### => %lu, %lu, %lu, %lu \n", (unsigned long)si.totalram, (unsigned long)si.freeram,
              (unsigned long)si.mem_unit, (unsigned long)si.uptime);
    // Memory is counted in units of mem_unit bytes; widening before the multiplication keeps
    // totals of 4 GiB and more from overflowing where long has 32 bits.
    if (ram_total) *ram_total = (u64)si.mem_unit * si.totalram;
    if (ram_free) *ram_free = (u64)si.mem_unit * si.freeram;
    if (uptime) *uptime = (u32)si.uptime;
    return 1;
}

// Logs only those of the three standard descriptors whose flags cannot be read, as when one is
// closed; it prints nothing about blocking mode.
void prog_show_nonblock_status(void)
{
    static const char *names[] = {"stdin", "stdout", "stderr"};
    for (int fd = 0; fd < 3; fd++)
        if (fcntl(fd, F_GETFL) < 0) my_printf("[PROG] %s getting flags failure errno: %lu\n", names[fd], (unsigned long)errno);
}
