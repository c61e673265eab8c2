// log.h: the log line writer, the bounded formatter, the counted heap, the shell runner and the
// small file helpers.
#pragma once
#include <cstdarg>
#include "runtime/types.h"

enum my_printf_pri_id_t : u32 { MY_PRINTF_PRI_0 = 0, MY_PRINTF_PRI_1 = 1, MY_PRINTF_PRI_3 = 3 };

// One log line on standard output (a line starting with "[" gets "%Y%m%d %H%M%S" in front).
int my_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int my_vprintf(const char *fmt, va_list ap);
// my_printf when priority <= sys.debug_console_msg_pri.
int my_printf_pri(u32 priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline void my_void_printf(const char *, ...) {}

// Lines of a kind that outside input can repeat at will (refused frames, refused connections, a
// call repeated at every report): the first line opens a minute and is printed as my_printf
// prints it; the repeats within that minute are only counted. Once the minute is over the count is
// printed, as "<first line> (and N more in the last minute)", and the next line opens a new minute.
// One record per call site, zero-initialised and of static storage duration: the records in use
// stay on the flush list for good.
inline constexpr u32 MY_LOG_LIM_TICS = 600;         // the minute, in tics of 100 ms
inline constexpr u32 MY_LOG_LIM_STR_MAX = 160;      // kept text of the first line, with its NUL
struct my_log_lim_t {                               // touched only under the limiter's mutex
    u32 start_tic;                                  // tic of the line that opened the minute
    u32 held_cnt;                                   // lines of this kind held back since then
    u32 open_flg;                                   // a minute is running
    u32 listed_flg;                                 // on the flush list
    my_log_lim_t *next;                             // the flush list
    char first_str[MY_LOG_LIM_STR_MAX];             // the line that opened the minute, no newline
};
// Any thread; the clock is drv_tic_get. 1 when this line was printed, 0 when it was only counted.
int my_printf_lim(my_log_lim_t *lim, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints the counts of the minutes that are over and closes them; the main loop calls it at every
// step, so a count comes out even when its kind has gone quiet.
void my_log_lim_flush(void);
// The limiter on (1, as the panel runs) or off (0: every line printed as my_printf prints it,
// for tests that count the lines of their calls); either way every minute ends without its count.
void my_log_lim_set(u32 on_flg);
// my_printf_lim with a record of its own at this call site.
#define MY_PRINTF_LIM(...)                                  \
    do {                                                    \
        static my_log_lim_t my_log_lim_site_;               \
        my_printf_lim(&my_log_lim_site_, __VA_ARGS__);      \
    } while (0)
// The same when priority <= sys.debug_console_msg_pri (as my_printf_pri); a line above the level
// is neither printed nor counted.
int my_printf_pri_lim(u32 priority, my_log_lim_t *lim, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
#define MY_PRINTF_PRI_LIM(priority, ...)                                \
    do {                                                                \
        static my_log_lim_t my_log_lim_site_;                           \
        my_printf_pri_lim((priority), &my_log_lim_site_, __VA_ARGS__);  \
    } while (0)

// Console sink: tests may capture the lines (NULL restores standard output).
typedef void (*my_log_sink_t)(const char *line, void *ctx);
void my_log_sink_set(my_log_sink_t sink, void *ctx);

// SQLite's formatter (%q %Q %w and the printf conversions); the output is cut at the buffer's
// capacity (at most 65536) and always terminated.
inline constexpr u32 MY_SPRINTF_MAX = 65536;
char *my_sprintf_n(char *buf, u32 size, const char *fmt, ...);
char *my_vsprintf_n(char *buf, u32 size, const char *fmt, va_list ap);
template <u32 N>
inline char *my_sprintf(char (&buf)[N], const char *fmt, auto... args)
{
    return my_sprintf_n(buf, N, fmt, args...);
}

// Syslog mode: 1 when the mode changed.
int prog_debug_log_ena(u32 flag);

// The counted heap.
void *my_malloc(size_t size);
void *my_calloc(size_t count, size_t size);
char *my_strdup(const char *text);
// Grows or shrinks a counted block (NULL: as my_malloc); on failure NULL and ptr stays allocated.
void *my_realloc(void *ptr, size_t size);
void my_free(void *ptr);
u32 my_strlen(const char *text);

// Runs a fixed shell command line (through the platform's shell runner); raw wait status.
int my_system(const char *cmd);

int file_copy(const char *src, const char *dst, u32 exclusive);
int file_remove(const char *path);
void prog_dir_clean(const char *dir);
int prog_stat_info_get(u64 *disk_total, u64 *disk_avail, u64 *ram_total, u64 *ram_free, u32 *uptime);
void prog_show_nonblock_status(void);
