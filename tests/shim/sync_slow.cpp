// sync_slow.cpp: an LD_PRELOAD shim for the e2e tests that makes storage as slow to sync as an SD
// card: every fsync and fdatasync of the process first sleeps PANEL_SYNC_MS milliseconds (default
// 0), and with PANEL_SYNC_LOG set appends one line per sync to that file: "<thread name> <tid>
// <monotonic us at the start of the sync>". With PANEL_TICK_NAME set too, a rename onto a file of
// that name (the engine's heartbeat file, rewritten at every step) is written down the same way as
// "tick@<thread name> <tid> <us>", and so is a utimensat of it (the same text again only moves its time). Built without sanitizers; the panel's sanitizer runtime is told
// not to insist on coming first (verify_asan_link_order=0 in ASAN_OPTIONS).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
using sync_fn_t = int (*)(int);

long sync_ms(void)
{
    static long ms = -1;
    if (ms < 0) {
        const char *v = getenv("PANEL_SYNC_MS");
        ms = v ? atol(v) : 0;
    }
    return ms;
}

void line_note(const char *prefix)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (const char *path = getenv("PANEL_SYNC_LOG")) {
        char name[17] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        char line[96];
        const int n = snprintf(line, sizeof(line), "%s%s %ld %lld\n", prefix, name, static_cast<long>(syscall(SYS_gettid)),
                               static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000);
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {}
            close(fd);
        }
    }
}

void sync_note(void)
{
    line_note("");
    const long ms = sync_ms();
    if (ms > 0) {
        timespec d{ms / 1000, (ms % 1000) * 1000000};
        while (nanosleep(&d, &d) != 0) {}
    }
}

sync_fn_t next_fn(const char *name)
{
    return reinterpret_cast<sync_fn_t>(dlsym(RTLD_NEXT, name));
}
}   // namespace

extern "C" int fsync(int fd)
{
    static sync_fn_t real = next_fn("fsync");
    sync_note();
    return real ? real(fd) : 0;
}

extern "C" int fdatasync(int fd)
{
    static sync_fn_t real = next_fn("fdatasync");
    sync_note();
    return real ? real(fd) : 0;
}

namespace {
void tick_note(const char *to)
{
    const char *tick = getenv("PANEL_TICK_NAME");
    if (!tick || !to) return;
    const char *base = strrchr(to, '/');
    if (strcmp(base ? base + 1 : to, tick) == 0) line_note("tick@");
}
}

extern "C" int rename(const char *from, const char *to)
{
    using rename_fn_t = int (*)(const char *, const char *);
    static rename_fn_t real = reinterpret_cast<rename_fn_t>(dlsym(RTLD_NEXT, "rename"));
    const int rc = real ? real(from, to) : -1;
    if (rc == 0) tick_note(to);
    return rc;
}

// the same heartbeat text again only moves the file's time
extern "C" int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags)
{
    using utimensat_fn_t = int (*)(int, const char *, const struct timespec *, int);
    static utimensat_fn_t real = reinterpret_cast<utimensat_fn_t>(dlsym(RTLD_NEXT, "utimensat"));
    const int rc = real ? real(dirfd, path, times, flags) : -1;
    if (rc == 0) tick_note(path);
    return rc;
}
