// app_db_pend.cpp: the writes the storage refused (settings, arming state, event log), kept in
// memory and written again by app_db_pend_proc until they are stored.
#include <deque>
#include <mutex>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_db_pend.h"

namespace {
constexpr u32 PEND_RETRY_SEC = 5;           // between two attempts while the storage fails

struct pend_var_t {
    std::mutex mx;                          // a leaf: no database call while it is held
    u32 set_flg = 0;                        // 1: set holds a settings record not yet stored
    app_db_set_rec_t set = {};
    std::deque<app_db_log_rec_t> log;       // entries not yet stored, oldest first
    u32 log_drop_cnt = 0;                   // entries dropped for room since the last report
    u32 sec = 0;                            // seconds since the last attempt
};
pend_var_t pend_var;

void pend_kept_note(const char *what)
{
    my_printf("[APDB] %s: not stored, kept and written again when the storage takes writes\n", what);
}
}  // namespace

void app_db_pend_set_put(const app_db_set_rec_t *rec)
{
    u32 first;
    {
        std::lock_guard<std::mutex> g(pend_var.mx);
        first = !pend_var.set_flg;
        pend_var.set = *rec;
        pend_var.set_flg = 1;
    }
    if (first) pend_kept_note("app_db_set_save");
}

void app_db_pend_set_drop(void)
{
    std::lock_guard<std::mutex> g(pend_var.mx);
    pend_var.set_flg = 0;
}

u32 app_db_pend_set_get(app_db_set_rec_t *rec)
{
    std::lock_guard<std::mutex> g(pend_var.mx);
    if (!pend_var.set_flg) return 0;
    *rec = pend_var.set;
    return 1;
}

void app_db_pend_log_put(const app_db_log_rec_t *rec)
{
    u32 first, dropped_id = 0;
    app_db_log_id_hold(rec->id);            // its snapshots wait for it
    {
        std::lock_guard<std::mutex> g(pend_var.mx);
        first = pend_var.log.empty();
        if (pend_var.log.size() >= APP_DB_LOG_MAX) {
            dropped_id = pend_var.log.front().id;
            pend_var.log.pop_front();       // the log keeps its newest entries
            pend_var.log_drop_cnt++;
        }
        pend_var.log.push_back(*rec);
    }
    if (dropped_id) app_db_log_id_release(dropped_id);
    if (first) pend_kept_note("app_db_log_save");
}

void app_db_pend_clear(void)
{
    std::lock_guard<std::mutex> g(pend_var.mx);
    pend_var.set_flg = 0;
    pend_var.log.clear();
    pend_var.log_drop_cnt = 0;
    pend_var.sec = 0;
}

u32 app_db_pend_log_cnt(void)
{
    std::lock_guard<std::mutex> g(pend_var.mx);
    return static_cast<u32>(pend_var.log.size());
}

u32 app_db_pend_log_flush(void)
{
    sys_guard g(SYS_MUTEX_DB);
    // an engine step's entries among them announce queue rows held in memory alone while the queue
    // copy is off: none is stored before the copy has them
    if (app_db_pend_log_cnt() && app_db_exe_keep_off_tst()) return 0;
    for (;;) {
        app_db_log_rec_t rec;
        {
            std::lock_guard<std::mutex> l(pend_var.mx);
            if (pend_var.log.empty()) return 1;
            rec = pend_var.log.front();
        }
        if (!app_db_log_rec_store(&rec)) return 0;
        std::lock_guard<std::mutex> l(pend_var.mx);
        pend_var.log.pop_front();
    }
}

// One attempt at everything kept; 1 when nothing is left.
static u32 pend_write(void)
{
    // first a write that stores nothing tells whether the storage is back (and opens a connection
    // that was opened read-only again for writing)
    if (svc_db_storage_ko_get() && !svc_db_write_probe()) return 0;
    app_db_set_rec_t set;
    u32 ok = 1;
    if (app_db_pend_set_get(&set)) ok = app_db_set_save(&set);     // dropped by the save once stored
    if (ok && app_db_vig_seq_ko_cnt()) ok = app_db_vig_seq_pend_proc();
    if (ok && app_db_pend_log_cnt()) ok = app_db_pend_log_flush();
    return ok && !app_db_exe_keep_off_tst();
}

u32 app_db_pend_proc(u32 sec)
{
    static u32 keep_sec = 0;                // the engine's thread only
    app_db_vig_seq_hand_proc();             // report numbers other threads gave, into this step
    app_db_exe_keep_ckpt_proc();            // the queue copy's log, copied back once it is long
    if (!app_db_exe_keep_on_get() && (keep_sec += sec) >= PEND_RETRY_SEC) {
        keep_sec = 0;
        app_db_exe_keep_resync();           // the queue copy, off since a write of it failed
    }
    // report numbers not stored, a queue copy not written: kept too (no database call under the leaf)
    const u32 other = app_db_vig_seq_ko_cnt() || app_db_exe_keep_off_tst();
    {
        std::lock_guard<std::mutex> g(pend_var.mx);
        const u32 kept = pend_var.set_flg || !pend_var.log.empty() || other;
        if (!kept && !svc_db_storage_ko_get()) {
            pend_var.sec = 0;
            return 0;
        }
        pend_var.sec += sec;
        if (pend_var.sec < PEND_RETRY_SEC) return 1;
        pend_var.sec = 0;
    }
    const u32 log_cnt = app_db_pend_log_cnt();
    svc_db_thread_retry_set(0);             // the attempt comes back in 5 s: no pauses now
    const u32 done = pend_write();
    svc_db_thread_retry_set(1);
    u32 dropped;
    {
        std::lock_guard<std::mutex> g(pend_var.mx);
        dropped = pend_var.log_drop_cnt;
        if (done) pend_var.log_drop_cnt = 0;
    }
    if (done)
        my_printf("[APDB] app_db_pend_proc: the storage takes writes again; kept writes stored (%u log entries, "
                  "%u older ones dropped for room)\n", log_cnt, dropped);
    return done ? 0 : 1;
}
