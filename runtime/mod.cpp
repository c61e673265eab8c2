// mod.cpp: the module framework: registration, pipes and reader threads, message delivery with
// MOD_SELF routing and timer coalescing, the watchdog, and shutdown.
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

namespace {
// The message being handled, placed so that its parameter area is 8-byte aligned: handlers cast
// it to records that hold 64-bit fields.
struct alignas(8) mod_msg_buf_t {
    u32 pad;
    mod_msg_t msg;
};
static_assert(offsetof(mod_msg_buf_t, msg) + offsetof(mod_msg_t, par) == 16);

struct mod_entry_t {
    u32 run_flg;                // 1 from registration until the thread ends
    u32 ena_flg;                // the thread reads only once it is 1
    pthread_t tid;
    int rd_fd, wr_fd;
    pthread_mutex_t rx_mutex;   // flags and counters
    pthread_mutex_t tx_mutex;   // serialises the senders
    u32 pipe_size;
    u32 overload_cnt;           // queued messages above which an overload is logged
    mod_handler_t handler;
    u32 timer_pend_flg;         // a timer event is queued and not yet read
    u32 msg_cnt;                // written and not yet read
    mod_msg_buf_t rx;           // the message being handled (read by the watchdog dump)
};
struct mod_t {
    mod_desc_t tbl[MOD_NUM];
    mod_entry_t e[MOD_NUM];
    pthread_mutex_t mutex;      // registration and thread count
    u32 thread_cnt;
    // Read by every thread without a lock: through flg_get and flg_set only.
    u32 install_flg;
    u32 shutdown_flg;           // shutdown: threads never enabled end without reading
    u32 created_flg;
};
inline u32 flg_get(const u32 &f) { return __atomic_load_n(&f, __ATOMIC_ACQUIRE); }
inline void flg_set(u32 &f, u32 v) { __atomic_store_n(&f, v, __ATOMIC_RELEASE); }
struct mod_wdog_entry_t {
    u32 ini_ms, end_ms, never_returned_ms, never_called_ms, from_id, eve_id;
    const void *par;
};
struct mod_wdog_t {
    mod_wdog_entry_t e[MOD_NUM];    // under mutex
    pthread_mutex_t mutex;
    std::atomic<u32> run_flg;       // the thread runs (it is never stopped)
};

mod_t mod;
mod_wdog_t mod_wdog;
thread_local u32 mod_self_id = MOD_NUM;
const mod_desc_t *mod_tbl_src = mod_desc_tbl_def;
mod_send_hook_t mod_send_hook;
mod_stat_t mod_stat[MOD_NUM];
}

void mod_send_hook_set(mod_send_hook_t hook) { mod_send_hook = hook; }

int mod_stat_get(u32 mod_id, mod_stat_t *st)
{
    if (mod_id >= MOD_NUM || !st) return 0;
    st->msg_cnt = __atomic_load_n(&mod_stat[mod_id].msg_cnt, __ATOMIC_RELAXED);
    st->timer_cnt = __atomic_load_n(&mod_stat[mod_id].timer_cnt, __ATOMIC_RELAXED);
    st->countdown_cnt = __atomic_load_n(&mod_stat[mod_id].countdown_cnt, __ATOMIC_RELAXED);
    return 1;
}

// Framework test hooks (mod_int.h).
void mod_tbl_src_set(const mod_desc_t *tbl) { mod_tbl_src = tbl ? tbl : mod_desc_tbl_def; }

void mod_wdog_limit_set(u32 mod_id, u32 never_returned_ms, u32 never_called_ms)
{
    if (mod_id >= MOD_NUM || !mod_wdog.run_flg) return;
    sys_guard g(&mod_wdog.mutex);
    mod_wdog.e[mod_id].never_returned_ms = never_returned_ms;
    mod_wdog.e[mod_id].never_called_ms = never_called_ms;
}

// Writes one message to one module: 1 written, 0 refused (ended module, dropped timer tick),
// -1 the write failed.
static int mod_post(u32 dest, u32 from_id, u32 eve_id, const mod_msg_t &msg)
{
    mod_entry_t &d = mod.e[dest];
    sys_guard tx(&d.tx_mutex);
    sys_mutex_enter(&d.rx_mutex);
    if (!d.run_flg) {
        sys_mutex_leave(&d.rx_mutex);
        return 0;
    }
    if (eve_id == MOD_EVE_SYSTEM_TIMER && dest != MOD_SELF) {
        u32 param;
        memcpy(&param, msg.par + 4, sizeof(param));
        if (d.timer_pend_flg && param == 0) {
            sys_mutex_leave(&d.rx_mutex);
            return 0;
        }
        d.timer_pend_flg = 1;
    }
    d.msg_cnt++;
    if (d.msg_cnt > d.overload_cnt)
        my_printf("Attenzione PIPE overload! MOD_ID=%lu, FROM_ID=%lu, EVE_ID=%lu MSG_CNT=%lu PIPE_SIZE:%lu \n",
                  (unsigned long)dest, (unsigned long)from_id, (unsigned long)eve_id, (unsigned long)d.msg_cnt,
                  (unsigned long)d.pipe_size);
    int fd = d.wr_fd;
    sys_mutex_leave(&d.rx_mutex);
    ssize_t n;
    do n = write(fd, &msg, sizeof(msg));
    while (n < 0 && errno == EINTR);
    if (n != (ssize_t)sizeof(msg)) {
        sys_guard rx(&d.rx_mutex);
        if (d.msg_cnt) d.msg_cnt--;
        my_printf("app.mod SEND ERROR!\n");
        return -1;
    }
    return 1;
}

int mod_send_from_len(u32 dest_id, u32 from_id, u32 eve_id, const void *par, u32 par_len)
{
    if (mod_send_hook) return mod_send_hook(dest_id, from_id, eve_id, par, par_len > MOD_MSG_SIZE ? MOD_MSG_SIZE : par_len);
    if (!flg_get(mod.created_flg)) return 0;
    mod_msg_t msg;
    msg.eve_id = eve_id;
    msg.from_id = from_id;
    msg.has_par = par != nullptr;
    if (par_len > MOD_MSG_SIZE) par_len = MOD_MSG_SIZE;
    if (par) memcpy(msg.par, par, par_len);
    else par_len = 0;
    memset(msg.par + par_len, 0, MOD_MSG_SIZE - par_len);
    if (dest_id < MOD_NUM) {
        if (dest_id == from_id) {
            sys_guard g(&mod.e[MOD_SELF].rx_mutex);
            if (mod.e[MOD_SELF].ena_flg) dest_id = MOD_SELF;
        }
        return mod_post(dest_id, from_id, eve_id, msg) == 1;
    }
    int sent = 0;
    for (u32 i = 0; i < MOD_NUM; i++) {
        // MOD_SELF would post a module's broadcast back to its sender: it gets only the
        // framework's own broadcasts (sender 46), so that it ends on the exit event.
        if (i == from_id || (i == MOD_SELF && from_id < MOD_NUM)) continue;
        int r = mod_post(i, from_id, eve_id, msg);
        if (r < 0) return 0;
        sent |= r;
    }
    return sent;
}

int mod_send_len(u32 dest_id, u32 eve_id, const void *par, u32 par_len)
{
    return mod_send_from_len(dest_id, mod_get_self_id(), eve_id, par, par_len);
}

u32 mod_get_self_id(void) { return mod_self_id; }

static void mod_thread_end(u32 id)
{
    mod_entry_t &m = mod.e[id];
    {
        sys_guard rx(&m.rx_mutex);
        m.run_flg = 0;
    }
    // A sender may be blocked writing into a full pipe while holding tx_mutex: drain until the
    // tx_mutex is ours, then no write is in progress and the pipe can be closed.
    fcntl(m.rd_fd, F_SETFL, fcntl(m.rd_fd, F_GETFL) | O_NONBLOCK);
    mod_msg_t junk;
    while (pthread_mutex_trylock(&m.tx_mutex) != 0) {
        while (read(m.rd_fd, &junk, sizeof(junk)) > 0) {}
        usleep(1000);
    }
    {
        sys_guard rx(&m.rx_mutex);
        close(m.rd_fd);
        close(m.wr_fd);
        m.rd_fd = m.wr_fd = -1;
        m.msg_cnt = 0;
    }
    sys_mutex_leave(&m.tx_mutex);
    sys_guard g(&mod.mutex);
    mod.thread_cnt--;
}

static void *mod_thread(void *arg)
{
    u32 id = (u32)(uintptr_t)arg;
    mod_self_id = id;
    mod_entry_t &m = mod.e[id];
    while (!flg_get(mod.install_flg) && !flg_get(mod.shutdown_flg)) usleep(100000);
    for (;;) {
        u32 ena;
        {
            sys_guard rx(&m.rx_mutex);
            ena = m.ena_flg;
        }
        if (ena) break;
        if (flg_get(mod.shutdown_flg)) {             // never enabled: ends without reading
            mod_thread_end(id);
            return nullptr;
        }
        usleep(100000);
    }
    for (;;) {
        u32 got = 0;
        u8 *p = reinterpret_cast<u8 *>(&m.rx.msg);
        while (got < sizeof(mod_msg_t)) {
            ssize_t n = read(m.rd_fd, p + got, sizeof(mod_msg_t) - got);
            if (n > 0) {
                got += (u32)n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            my_printf("app.mod RECV ERROR!\n");
            usleep(10000);
        }
        {
            sys_guard rx(&m.rx_mutex);
            if (m.rx.msg.eve_id == MOD_EVE_SYSTEM_TIMER) m.timer_pend_flg = 0;
            if (m.msg_cnt) m.msg_cnt--;
        }
        void *par = m.rx.msg.has_par ? m.rx.msg.par : nullptr;
        if (mod_wdog.run_flg) {
            sys_guard g(&mod_wdog.mutex);
            mod_wdog_entry_t &w = mod_wdog.e[id];
            w.ini_ms = drv_mono_ms_get();
            if (w.ini_ms == 0) w.ini_ms = 1;
            w.end_ms = 0;
            w.from_id = m.rx.msg.from_id;
            w.eve_id = m.rx.msg.eve_id;
            w.par = par;
        }
        u32 eve = m.rx.msg.eve_id;
        m.handler(eve, m.rx.msg.from_id, par);
        __atomic_add_fetch(&mod_stat[id].msg_cnt, 1, __ATOMIC_RELAXED);
        if (eve == MOD_EVE_SYSTEM_TIMER) __atomic_add_fetch(&mod_stat[id].timer_cnt, 1, __ATOMIC_RELAXED);
        if (eve == MOD_EVE_COUNTDOWN_EXPIRED) __atomic_add_fetch(&mod_stat[id].countdown_cnt, 1, __ATOMIC_RELAXED);
        if (mod_wdog.run_flg) {
            sys_guard g(&mod_wdog.mutex);
            u32 now = drv_mono_ms_get();
            mod_wdog.e[id].end_ms = now ? now : 1;
        }
        if (eve == MOD_EVE_EXIT) {
            mod_thread_end(id);
            return nullptr;
        }
    }
}

int mod_register(u32 mod_id, mod_handler_t handler, u32 pipe_size)
{
    if (mod_id >= MOD_NUM || !flg_get(mod.created_flg)) return 0;
    sys_guard g(&mod.mutex);
    mod_entry_t &m = mod.e[mod_id];
    {
        sys_guard rx(&m.rx_mutex);
        if (m.run_flg) return 0;
    }
    m.handler = handler;
    m.pipe_size = pipe_size;
    m.overload_cnt = pipe_size / 2560;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    if (fcntl(fds[0], F_SETPIPE_SZ, (int)pipe_size) != (int)pipe_size ||
        fcntl(fds[1], F_GETPIPE_SZ) != (int)pipe_size) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    m.rd_fd = fds[0];
    m.wr_fd = fds[1];
    m.msg_cnt = 0;
    m.timer_pend_flg = 0;
    int r = sys_thread_start(mod_thread, (void *)(uintptr_t)mod_id, &m.tid);
    if (r != 0) {
        my_printf("THREAD START ERROR %lu ON mod_register \n", (unsigned long)r);
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    {
        sys_guard rx(&m.rx_mutex);
        m.run_flg = 1;
    }
    mod.thread_cnt++;
    return 1;
}

int mod_ena(u32 mod_id, u32 flag)
{
    if (mod_id >= MOD_NUM || !flg_get(mod.created_flg)) return 0;
    sys_guard rx(&mod.e[mod_id].rx_mutex);
    mod.e[mod_id].ena_flg = flag;
    return 1;
}

static void mod_wdog_report(u32 id, const char *what, u32 now)
{
    mod_wdog_entry_t &w = mod_wdog.e[id];
    my_printf("********************* MOD_DEBUG: FATAL ERROR ********************* \n");
    my_printf("MOD \"%s\" %s! (delta=%lu, ini=%lu, end=%lu, monotonic=%lu) \n", mod.tbl[id].name, what,
              (unsigned long)(now - w.ini_ms), (unsigned long)w.ini_ms, (unsigned long)w.end_ms, (unsigned long)now);
    my_printf("MOD ID: %lu, EVE ID: %lu, FROM ID: %lu, PAR PTR: %lu \n", (unsigned long)id, (unsigned long)w.eve_id,
              (unsigned long)w.from_id, (unsigned long)(uintptr_t)w.par);
    // The dump may hold user codes: readable by its owner only.
    std::string path = path_map("/ramdisk/mod_dump.bin");
    int ok = 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        if (w.par) ok = write(fd, w.par, MOD_MSG_SIZE) == (ssize_t)MOD_MSG_SIZE;
        close(fd);
    }
    my_printf(ok ? "DUMP \"/ramdisk/mod_dump.bin\" OK! \n" : "DUMP \"/ramdisk/mod_dump.bin\" KO! \n");
    my_printf("****************************************************************** \n");
    w.ini_ms = 0;
    w.end_ms = 0;
}

static void *mod_wdog_thread(void *)
{
    while (mod_wdog.run_flg) {
        sleep(1);
        sys_guard g(&mod_wdog.mutex);
        u32 now = drv_mono_ms_get();
        for (u32 i = 0; i < MOD_NUM; i++) {
            mod_wdog_entry_t &w = mod_wdog.e[i];
            if (w.never_returned_ms && w.end_ms == 0 && w.ini_ms && now - w.ini_ms > w.never_returned_ms)
                mod_wdog_report(i, "Never Returned", now);
            else if (w.never_called_ms && w.end_ms && w.ini_ms && now - w.ini_ms > w.never_called_ms)
                mod_wdog_report(i, "Never Called", now);
        }
    }
    return nullptr;
}

void mod_wdog_eve_all_resync(void)
{
    if (!mod_wdog.run_flg) return;
    sys_guard g(&mod_wdog.mutex);
    u32 now = drv_mono_ms_get();
    for (auto &w : mod_wdog.e)
        if (w.ini_ms && w.end_ms == 0) w.ini_ms = now;
}

static int mod_install_start(void)
{
    if (flg_get(mod.created_flg)) return 0;
    // The watchdog thread outlives an install: its entries change under its mutex only, and
    // cleared entries keep it from reading the module table while that is rebuilt.
    static bool wdog_mutex_created;
    if (!wdog_mutex_created) sys_mutex_create(&mod_wdog.mutex);
    wdog_mutex_created = true;
    {
        sys_guard g(&mod_wdog.mutex);
        memset(mod_wdog.e, 0, sizeof(mod_wdog.e));
    }
    memset(&mod, 0, sizeof(mod));
    for (auto &st : mod_stat) {
        __atomic_store_n(&st.msg_cnt, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&st.timer_cnt, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&st.countdown_cnt, 0u, __ATOMIC_RELAXED);
    }
    memcpy(mod.tbl, mod_tbl_src, sizeof(mod.tbl));
    if (sys.prog_flags & PROG_FLG_FACT_TEST) mod.tbl[MOD_CEN].handler = mod_fact_test;
    sys_mutex_create(&mod.mutex);
    for (auto &e : mod.e) {
        sys_mutex_create(&e.rx_mutex);
        sys_mutex_create(&e.tx_mutex);
        e.rd_fd = e.wr_fd = -1;
    }
    flg_set(mod.created_flg, 1);
    for (const auto &t : mod.tbl)
        if (t.par_size > MOD_MSG_SIZE) {
            my_printf("Errore MOD! Ridimensionare MOD_MSG_SIZE!");
            return 0;
        }
    for (u32 i = 0; i < MOD_NUM; i++)
        if (!mod_register(i, mod.tbl[i].handler, mod.tbl[i].pipe_size)) return 0;
    if (!(sys.prog_flags & PROG_FLG_FACT_TEST)) {
        {
            sys_guard g(&mod_wdog.mutex);
            u32 now = drv_mono_ms_get();
            for (u32 i = 0; i < MOD_NUM; i++) {
                mod_wdog.e[i].ini_ms = mod_wdog.e[i].end_ms = now ? now : 1;
                mod_wdog.e[i].never_returned_ms = i == MOD_COUNTDOWN ? 10000 : 300000;
                mod_wdog.e[i].never_called_ms = i == MOD_COUNTDOWN ? 10000 : 0;
            }
        }
        if (!mod_wdog.run_flg) {
            mod_wdog.run_flg = 1;
            int r = sys_thread_start(mod_wdog_thread, nullptr);
            if (r != 0) {
                mod_wdog.run_flg = 0;
                my_printf("THREAD START ERROR %lu ON mod_wdog_init \n", (unsigned long)r);
            }
        }
    }
    for (u32 i = 0; i < MOD_NUM; i++) {
        mod_ena(i, 0);
        mod.tbl[i].handler(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    mod_send_from(MOD_NUM, MOD_NUM, MOD_EVE_START, nullptr);
    flg_set(mod.install_flg, 1);
    return 1;
}

static int mod_install_stop(void)
{
    if (!flg_get(mod.created_flg)) return 0;
    int was = flg_get(mod.install_flg);
    if (flg_get(mod.install_flg)) {
        flg_set(mod.install_flg, 0);
        mod_send_from(MOD_NUM, MOD_NUM, MOD_EVE_EXIT, nullptr);
    }
    flg_set(mod.shutdown_flg, 1);
    for (;;) {
        u32 n;
        {
            sys_guard g(&mod.mutex);
            n = mod.thread_cnt;
        }
        if (n == 0) break;
        usleep(MOD_SHUTDOWN_STEP_US);
    }
    flg_set(mod.created_flg, 0);
    for (auto &e : mod.e) {
        sys_mutex_delete(&e.rx_mutex);
        sys_mutex_delete(&e.tx_mutex);
    }
    sys_mutex_delete(&mod.mutex);
    return was;
}

int mod_install(u32 flag)
{
    return flag ? mod_install_start() : mod_install_stop();
}

u32 mod_msg_cnt_get(u32 mod_id)
{
    if (mod_id >= MOD_NUM || !flg_get(mod.created_flg)) return 0;
    sys_guard rx(&mod.e[mod_id].rx_mutex);
    return mod.e[mod_id].msg_cnt;
}

u32 mod_run_tst(u32 mod_id)
{
    if (mod_id >= MOD_NUM || !flg_get(mod.created_flg)) return 0;
    sys_guard rx(&mod.e[mod_id].rx_mutex);
    return mod.e[mod_id].run_flg;
}

u32 mod_thread_cnt_get(void)
{
    if (!flg_get(mod.created_flg)) return 0;
    sys_guard g(&mod.mutex);
    return mod.thread_cnt;
}

// MOD_SELF: returns to a module the messages it posted to itself, from sender 45.
int mod_self(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
    case MOD_EVE_START:
        break;
    default:
        mod_send_len(from_id, eve_id, par, par ? MOD_MSG_SIZE : 0);
        break;
    }
    return 1;
}
