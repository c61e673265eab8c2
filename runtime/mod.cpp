// mod.cpp: the module framework: registration, pipes and reader threads, message delivery with
// MOD_SELF routing and timer coalescing, the watchdog, and shutdown.
// A post never blocks: the pipe's write end is non-blocking, and what a full pipe cannot take waits
// in the module's overflow queue, which the reader moves into the pipe as it reads. A sender to a
// module far behind waits a bounded time for room (no lock held), then queues anyway; beyond that,
// repeats of the newest report of the same kind are merged, and only display and raw-log events are
// dropped once the queue is very long. Alarms, arming, tamper and supervision are never dropped.
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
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
    pthread_mutex_t rx_mutex;   // run_flg and ena_flg
    u32 pipe_size;
    u32 overload_cnt;           // queued messages above which an overload is logged
    u32 soft_cnt;               // queued messages above which a sender waits for room
    u32 hard_cnt;               // ... above which droppable events are dropped
    mod_handler_t handler;
    mod_msg_buf_t rx;           // the message being handled (read by the watchdog dump)
};
// The delivery state of a module, under its own mutex (not cleared with `mod`: it holds C++
// objects). Every pipe write happens under mtx, so the overflow queue and the pipe keep one order.
struct mod_q_t {
    std::mutex mtx;
    std::condition_variable room_cv;    // senders waiting for the queue to shorten
    std::deque<mod_msg_t> ovf;          // messages the full pipe could not take, oldest first
    u32 open_flg;                       // the pipe is open: posts are taken
    u32 timer_pend_flg;                 // a timer event is queued and not yet read
    u32 msg_cnt;                        // queued (pipe and overflow) and not yet read
    u32 wait_cnt;                       // senders waiting in room_cv
    u32 nowait_flg;                     // a wait timed out: no sender waits until the queue shortens
    // overload report, at most once a minute: what happened since the last report
    u32 report_ms, report_flg;          // time of the last report; 1 once one was made
    u32 over_cnt, merge_cnt, drop_cnt, late_cnt;
    u32 max_cnt;                        // longest queue since the last report
    u32 ovf_big_flg;                    // the overflow queue grew past MOD_Q_TRIM_CNT since it was empty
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
    const void *par;                // the message's parameter, when it had one (its address)
    u8 par_copy[MOD_MSG_SIZE];      // the parameter as the handler got it: the dump's source, since
                                    // the module reuses its buffer once the handler returns
};
struct mod_wdog_t {
    mod_wdog_entry_t e[MOD_NUM];    // under mutex
    pthread_mutex_t mutex;
    std::atomic<u32> run_flg;       // the thread runs (it is never stopped)
};

mod_t mod;
mod_q_t mod_q[MOD_NUM];
mod_wdog_t mod_wdog;
thread_local u32 mod_self_id = MOD_NUM;
const mod_desc_t *mod_tbl_def;         // the start-up's table
const mod_desc_t *mod_tbl_src;         // a test's table in its place, NULL none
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

void mod_tbl_set(const mod_desc_t *tbl) { mod_tbl_def = tbl; }

// Framework test hooks (mod_int.h).
void mod_tbl_src_set(const mod_desc_t *tbl) { mod_tbl_src = tbl; }

void mod_wdog_limit_set(u32 mod_id, u32 never_returned_ms, u32 never_called_ms)
{
    if (mod_id >= MOD_NUM || !mod_wdog.run_flg) return;
    sys_guard g(&mod_wdog.mutex);
    mod_wdog.e[mod_id].never_returned_ms = never_returned_ms;
    mod_wdog.e[mod_id].never_called_ms = never_called_ms;
}

// Events whose repeat may be merged into the newest queued one of the same kind and sender when the
// queue is long: reports and refreshes that a repeat adds nothing to.
static u32 mod_q_merge_tst(u32 eve_id)
{
    switch (eve_id) {
    case MOD_EVE_PSC_HW_IND:        // the line rose: one queued read serves every edge
    case MOD_EVE_PSC_IND_ITEM:      // the same item again (a device repeating its frame)
    case MOD_EVE_CEN_DEV_ACT:
    case MOD_EVE_CEN_RF_RAW:
    case MOD_EVE_TERM_IND:
    case MOD_EVE_PHOTOPIR_REFRESH:
    case MOD_EVE_RELAY_REFRESH:
    case MOD_EVE_SIR_REFRESH:
    case MOD_EVE_REPEATER_REFRESH:
    case MOD_EVE_TAGREADER_REFRESH:
    case MOD_EVE_CONCRF_REFRESH:
    case MOD_EVE_BUS_VODREL_REFRESH:
    case MOD_EVE_BUS_VODREL_REFRESH_SYNC:
        return 1;
    default: return 0;
    }
}

// Events that may be dropped when the queue is very long: screen updates and the raw radio log.
static u32 mod_q_drop_tst(u32 eve_id)
{
    return eve_id == MOD_EVE_TERM_IND || eve_id == MOD_EVE_CEN_RF_RAW;
}

// 1 when the newest queued message with this event and sender is the same message.
static u32 mod_q_dup_tst(const mod_q_t &q, const mod_msg_t &msg)
{
    for (auto it = q.ovf.rbegin(); it != q.ovf.rend(); ++it)
        if (it->eve_id == msg.eve_id && it->from_id == msg.from_id)
            return memcmp(&*it, &msg, sizeof(msg)) == 0;
    return 0;
}

// The overload report of a module, under q.mtx: the first overload at once, then once a minute
// with what was counted meanwhile.
static void mod_q_report(u32 dest, mod_q_t &q, u32 from_id, u32 eve_id)
{
    u32 now = drv_mono_ms_get();
    if (q.report_flg && now - q.report_ms < MOD_Q_REPORT_MS) return;
    mod_entry_t &d = mod.e[dest];
    if (!q.report_flg)
        my_printf("Attenzione PIPE overload! MOD_ID=%lu, FROM_ID=%lu, EVE_ID=%lu MSG_CNT=%lu PIPE_SIZE:%lu \n",
                  (unsigned long)dest, (unsigned long)from_id, (unsigned long)eve_id, (unsigned long)q.msg_cnt,
                  (unsigned long)d.pipe_size);
    else
        my_printf("Attenzione PIPE overload! MOD_ID=%lu: %lu overloaded posts, %lu merged repeats, %lu dropped, "
                  "%lu after a wait for room, longest queue %lu, in the last %lu s\n",
                  (unsigned long)dest, (unsigned long)q.over_cnt, (unsigned long)q.merge_cnt,
                  (unsigned long)q.drop_cnt, (unsigned long)q.late_cnt, (unsigned long)q.max_cnt,
                  (unsigned long)((now - q.report_ms) / 1000));
    q.report_flg = 1;
    q.report_ms = now;
    q.over_cnt = q.merge_cnt = q.drop_cnt = q.late_cnt = 0;
    q.max_cnt = q.msg_cnt;
}

// One non-blocking write of a whole message: 1 written, 0 the pipe is full, -1 failed.
static int mod_pipe_put(int fd, const mod_msg_t &msg)
{
    ssize_t n;
    do n = write(fd, &msg, sizeof(msg));
    while (n < 0 && errno == EINTR);
    if (n == (ssize_t)sizeof(msg)) return 1;
    if (n < 0 && errno == EAGAIN) return 0;
    return -1;
}

// Writes one message to one module: 1 queued (or merged into the same queued report), 0 refused
// (ended module, dropped timer tick, dropped under overload), -1 the write failed.
static int mod_post(u32 dest, u32 from_id, u32 eve_id, const mod_msg_t &msg)
{
    mod_entry_t &d = mod.e[dest];
    mod_q_t &q = mod_q[dest];
    std::unique_lock<std::mutex> lk(q.mtx);
    if (!q.open_flg) return 0;
    if (eve_id == MOD_EVE_SYSTEM_TIMER && dest != MOD_SELF) {
        u32 param;
        memcpy(&param, msg.par + 4, sizeof(param));
        if (q.timer_pend_flg && param == 0) return 0;
    }
    if (q.msg_cnt >= d.soft_cnt && eve_id != MOD_EVE_EXIT) {
        if (mod_q_merge_tst(eve_id) && mod_q_dup_tst(q, msg)) {
            q.merge_cnt++;
            mod_q_report(dest, q, from_id, eve_id);
            return 1;
        }
        // A module never waits for itself (it alone drains its queue); others wait a bounded time,
        // and once a wait has timed out (a reader stalled, or posting back to this sender) nobody
        // waits again until the reader has shortened the queue.
        if (dest != mod_self_id && !q.nowait_flg) {
            q.wait_cnt++;
            q.room_cv.wait_for(lk, std::chrono::milliseconds(MOD_Q_WAIT_MS),
                               [&] { return !q.open_flg || q.msg_cnt < d.soft_cnt; });
            q.wait_cnt--;
            if (!q.open_flg) return 0;
            if (q.msg_cnt >= d.soft_cnt) q.nowait_flg = 1;
        }
        if (q.msg_cnt >= d.soft_cnt) q.late_cnt++;
        if (q.msg_cnt >= d.hard_cnt && mod_q_drop_tst(eve_id)) {
            q.drop_cnt++;
            mod_q_report(dest, q, from_id, eve_id);
            return 0;
        }
    }
    if (eve_id == MOD_EVE_SYSTEM_TIMER && dest != MOD_SELF) q.timer_pend_flg = 1;
    q.msg_cnt++;
    if (q.msg_cnt > q.max_cnt) q.max_cnt = q.msg_cnt;
    if (q.msg_cnt > d.overload_cnt) {
        q.over_cnt++;
        mod_q_report(dest, q, from_id, eve_id);
    }
    if (q.ovf.empty()) {
        int r = mod_pipe_put(d.wr_fd, msg);
        if (r > 0) return 1;
        if (r < 0) {
            q.msg_cnt--;
            my_printf("app.mod SEND ERROR!\n");
            return -1;
        }
    }
    q.ovf.push_back(msg);
    if (q.ovf.size() > MOD_Q_TRIM_CNT) q.ovf_big_flg = 1;
    return 1;
}

// The reader took one message: count it and move waiting messages into the pipe's room.
static void mod_q_read(u32 id, u32 eve_id)
{
    mod_q_t &q = mod_q[id];
    u32 trim = 0;
    {
        std::lock_guard<std::mutex> lk(q.mtx);
        if (eve_id == MOD_EVE_SYSTEM_TIMER) q.timer_pend_flg = 0;
        if (q.msg_cnt) q.msg_cnt--;
        while (!q.ovf.empty() && mod_pipe_put(mod.e[id].wr_fd, q.ovf.front()) > 0) q.ovf.pop_front();
        if (q.ovf.empty() && q.ovf_big_flg) {       // a burst is over: its memory goes back
            q.ovf.shrink_to_fit();
            q.ovf_big_flg = 0;
            trim = 1;
        }
        if (q.msg_cnt < mod.e[id].soft_cnt) {
            q.nowait_flg = 0;
            if (q.wait_cnt) q.room_cv.notify_all();
        }
        // the last counts of an overload that has ended
        if (q.report_flg && q.msg_cnt <= mod.e[id].overload_cnt && (q.over_cnt || q.merge_cnt || q.drop_cnt) &&
            drv_mono_ms_get() - q.report_ms >= MOD_Q_REPORT_MS)
            mod_q_report(id, q, MOD_NUM, eve_id);
    }
    if (trim) malloc_trim(0);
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
u32 mod_self_id_swap(u32 mod_id)
{
    const u32 was = mod_self_id;
    mod_self_id = mod_id;
    return was;
}

static void mod_thread_end(u32 id)
{
    mod_entry_t &m = mod.e[id];
    {
        sys_guard rx(&m.rx_mutex);
        m.run_flg = 0;
    }
    {
        // no write is in progress under the lock, and later posts see the pipe closed
        mod_q_t &q = mod_q[id];
        std::lock_guard<std::mutex> lk(q.mtx);
        q.open_flg = 0;
        q.ovf.clear();
        q.ovf.shrink_to_fit();
        q.msg_cnt = 0;
        close(m.rd_fd);
        close(m.wr_fd);
        m.rd_fd = m.wr_fd = -1;
        q.room_cv.notify_all();
    }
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
        mod_q_read(id, m.rx.msg.eve_id);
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
            if (par) memcpy(w.par_copy, par, MOD_MSG_SIZE);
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
    u32 cap = pipe_size / sizeof(mod_msg_t);            // messages the pipe holds
    m.soft_cnt = cap * MOD_Q_SOFT_PIPES;
    m.hard_cnt = cap * MOD_Q_HARD_PIPES;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    if (fcntl(fds[0], F_SETPIPE_SZ, (int)pipe_size) != (int)pipe_size ||
        fcntl(fds[1], F_GETPIPE_SZ) != (int)pipe_size ||
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    m.rd_fd = fds[0];
    m.wr_fd = fds[1];
    {
        mod_q_t &q = mod_q[mod_id];
        std::lock_guard<std::mutex> lk(q.mtx);
        q.ovf.clear();
        q.open_flg = 1;
        q.timer_pend_flg = q.msg_cnt = q.wait_cnt = q.nowait_flg = q.ovf_big_flg = 0;
        q.report_ms = q.report_flg = 0;
        q.over_cnt = q.merge_cnt = q.drop_cnt = q.late_cnt = q.max_cnt = 0;
    }
    // named after its module: top -H and /proc tell one subsystem's cost from another's
    int r = sys_thread_start(mod_thread, (void *)(uintptr_t)mod_id, &m.tid, mod.tbl[mod_id].name);
    if (r != 0) {
        my_printf("THREAD START ERROR %lu ON mod_register \n", (unsigned long)r);
        {
            mod_q_t &q = mod_q[mod_id];
            std::lock_guard<std::mutex> lk(q.mtx);
            q.open_flg = 0;
        }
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
        if (w.par) ok = write(fd, w.par_copy, MOD_MSG_SIZE) == (ssize_t)MOD_MSG_SIZE;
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
    const mod_desc_t *tbl = mod_tbl_src ? mod_tbl_src : mod_tbl_def;
    if (!tbl) {
        my_printf("[MOD ] mod_install: no module table\n");
        return 0;
    }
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
    memcpy(mod.tbl, tbl, sizeof(mod.tbl));
    if (sys.prog_flags & PROG_FLG_FACT_TEST) mod.tbl[MOD_CEN].handler = mod_fact_test;
    sys_mutex_create(&mod.mutex);
    for (auto &e : mod.e) {
        sys_mutex_create(&e.rx_mutex);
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
            int r = sys_thread_start(mod_wdog_thread, nullptr, nullptr, "mod_wdog");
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
    for (auto &e : mod.e) sys_mutex_delete(&e.rx_mutex);
    sys_mutex_delete(&mod.mutex);
    return was;
}

int mod_install(u32 flag)
{
    return flag ? mod_install_start() : mod_install_stop();
}

namespace {
struct alignas(8) mod_reply_slot_t {
    u8 buf[MOD_REPLY_SIZE];
    u32 state;                  // 0 free, 1 waited on, 2 left by its caller, not yet answered
};
mod_reply_slot_t mod_reply_pool[MOD_REPLY_NUM];
std::mutex mod_reply_mtx;

u32 mod_reply_done_tst(const void *blk)
{
    return __atomic_load_n(static_cast<const u32 *>(blk), __ATOMIC_ACQUIRE) != 0;
}
}

void *mod_reply_alloc(u32 size)
{
    if (size > MOD_REPLY_SIZE || size < sizeof(u32)) return nullptr;
    std::lock_guard<std::mutex> lk(mod_reply_mtx);
    for (auto &sl : mod_reply_pool) {
        if (sl.state == 2 && mod_reply_done_tst(sl.buf)) sl.state = 0;     // its late answer came
        if (sl.state != 0) continue;
        sl.state = 1;
        memset(sl.buf, 0, sizeof(sl.buf));
        return sl.buf;
    }
    my_printf("app.mod mod_reply_alloc: all %u reply blocks wait for an answer\n", MOD_REPLY_NUM);
    return nullptr;
}

int mod_reply_wait(void *blk, u32 dest_id, u32 timeout_ms)
{
    if (!blk) return 0;
    u32 start = drv_mono_ms_get();
    for (;;) {
        if (mod_reply_done_tst(blk)) return 1;
        // a module that has ended answers nothing more
        if (!mod_run_tst(dest_id) || drv_mono_ms_get() - start >= timeout_ms) return mod_reply_done_tst(blk);
        usleep(10000);
    }
}

void mod_reply_free(void *blk)
{
    if (!blk) return;
    std::lock_guard<std::mutex> lk(mod_reply_mtx);
    for (auto &sl : mod_reply_pool)
        if (sl.buf == blk) sl.state = mod_reply_done_tst(blk) ? 0 : 2;
}

u32 mod_msg_cnt_get(u32 mod_id)
{
    if (mod_id >= MOD_NUM || !flg_get(mod.created_flg)) return 0;
    std::lock_guard<std::mutex> lk(mod_q[mod_id].mtx);
    return mod_q[mod_id].msg_cnt;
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
