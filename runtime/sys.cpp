// sys.cpp: the shared process record and the mutex convention (retry and log until it succeeds).
#include "runtime/sys.h"
#include <cerrno>
#include <cstdio>
#include <new>
#include <cstring>
#include <atomic>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include "runtime/log.h"

sys_t sys;
svc_t svc;
drv_t drv;

// A mutex failure while logging must not recurse into the log mutex: write it raw.
static void sys_mutex_err(const char *text)
{
    ssize_t r = write(STDOUT_FILENO, text, strlen(text));
    (void)r;
}

void sys_mutex_create(pthread_mutex_t *m)
{
    for (;;) {
        pthread_mutexattr_t a;
        if (pthread_mutexattr_init(&a) == 0) {
            int ok = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(m, &a) == 0;
            pthread_mutexattr_destroy(&a);
            if (ok) return;
        }
        sys_mutex_err("MUTEX_CREATE ERROR\n");
        usleep(10000);
    }
}

void sys_mutex_enter(pthread_mutex_t *m)
{
    while (pthread_mutex_lock(m) != 0) {
        sys_mutex_err("MUTEX_ENTER ERROR\n");
        usleep(10000);
    }
}

void sys_mutex_leave(pthread_mutex_t *m)
{
    for (int i = 0; pthread_mutex_unlock(m) != 0; i++) {
        sys_mutex_err("MUTEX_LEAVE ERROR\n");
        if (i > 100) return;            // not ours: retrying cannot help
        usleep(10000);
    }
}

void sys_mutex_delete(pthread_mutex_t *m)
{
    for (int i = 0; pthread_mutex_destroy(m) != 0; i++) {
        sys_mutex_err("MUTEX_DELETE ERROR\n");
        if (i > 100) return;
        usleep(10000);
    }
}

namespace {
std::atomic<int> sys_exit_efd{-1};      // made once, kept for the process's life

int sys_exit_fd_make(void) { return sys_eventfd_once(&sys_exit_efd); }
}   // namespace

int sys_eventfd_once(std::atomic<int> *slot)
{
    int fd = slot->load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    const int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (made < 0) return -1;
    int none = -1;
    if (slot->compare_exchange_strong(none, made, std::memory_order_acq_rel)) return made;
    close(made);
    return none;
}

void sys_exit_wake(void)
{
    const int fd = sys_exit_efd.load(std::memory_order_acquire);
    if (fd < 0) return;
    const u64 one = 1;
    ssize_t r = write(fd, &one, sizeof(one));
    (void)r;
}

int sys_exit_fd(void) { return sys_exit_fd_make(); }

u32 sys_exit_wait_ms(u32 ms)
{
    const int fd = sys_exit_fd_make();
    if (fd < 0) {
        usleep(ms * 1000);
        return 0;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, static_cast<int>(ms));
    while (r < 0 && errno == EINTR);
    return r > 0 ? 1 : 0;
}

void sys_ini(void)
{
    static bool created = false;
    if (created)
        for (auto &m : sys.mutex) sys_mutex_delete(&m);
    memset(&sys, 0, sizeof(sys));
    // the flags are clear again: so is their wake-up (a test's second start)
    const int efd = sys_exit_fd_make();
    if (efd >= 0) {
        u64 v;
        ssize_t r = read(efd, &v, sizeof(v));
        (void)r;
    }
    for (auto &m : sys.mutex) sys_mutex_create(&m);
    created = true;
    sys.debug_console_msg_pri = 3;
    sys.upgrade_fd = -1;
    strcpy(sys.package_str, "Unknown");
}

namespace {
struct sys_thread_arg_t {
    void *(*fn)(void *);
    void *arg;
    char name[16];
};

// The thread names itself: a detached thread may have ended before its creator looks at it again.
void *sys_thread_entry(void *p)
{
    const sys_thread_arg_t a = *static_cast<sys_thread_arg_t *>(p);
    delete static_cast<sys_thread_arg_t *>(p);
    sys_thread_name_set(a.name);
    return a.fn(a.arg);
}
}   // namespace

void sys_thread_name_set(const char *name)
{
    char n[16];
    snprintf(n, sizeof(n), "%s", name && name[0] ? name : SYS_THREAD_NAME);
    pthread_setname_np(pthread_self(), n);
}

// *tid may be written after the thread has started: never into memory the thread may free.
int sys_thread_start(void *(*fn)(void *), void *arg, pthread_t *tid, const char *name)
{
    auto *a = new (std::nothrow) sys_thread_arg_t{fn, arg, {}};
    if (!a) return ENOMEM;
    snprintf(a->name, sizeof(a->name), "%s", name ? name : "");
    pthread_t t;
    pthread_attr_t at;
    pthread_attr_init(&at);
    pthread_attr_setstacksize(&at, SYS_THREAD_STACK_SIZE);
    pthread_attr_setdetachstate(&at, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(tid ? tid : &t, &at, sys_thread_entry, a);
    pthread_attr_destroy(&at);
    if (r != 0) delete a;
    return r;
}
