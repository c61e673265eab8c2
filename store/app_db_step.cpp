// app_db_step.cpp: an engine step's writes made durable together (see app_db_step.h).
#include <mutex>
#include <set>
#include <utility>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_db_pend.h"
#include "store/store.h"

namespace {
struct step_var_t {
    u32 open_flg = 0;
    std::vector<app_db_log_rec_t> log;      // rows with their ids, in the order they were saved
    std::set<u32> vig;                      // channels whose counter moved
    u32 msk_flg = 0;                        // 1: the armed-area mask was set in the step
    u32 msk = 0;
};
thread_local step_var_t step_var;

// Rows other threads handed to the engine's step (app_db_step_hand_put): in the queue copy, and
// stored with the next step's commit.
struct step_hand_t {
    std::mutex mx;                          // a leaf: nothing else is taken while it is held
    u32 ena_flg = 0;
    std::vector<app_db_log_rec_t> log;
};
step_hand_t step_hand;

std::vector<app_db_log_rec_t> step_hand_take(void)
{
    std::vector<app_db_log_rec_t> v;
    std::lock_guard<std::mutex> g(step_hand.mx);
    v.swap(step_hand.log);
    return v;
}
}   // namespace

void app_db_step_hand_ena_set(u32 flag)
{
    {
        std::lock_guard<std::mutex> g(step_hand.mx);
        step_hand.ena_flg = flag ? 1 : 0;
    }
    if (flag) return;
    // no step takes them any more: stored here, and out of the copy once they are
    std::vector<app_db_log_rec_t> log = step_hand_take();
    std::vector<u32> ids;
    for (app_db_log_rec_t &r : log)
        if (app_db_log_kept_store(&r)) ids.push_back(r.id);
    app_db_exe_keep_log_drop(ids.data(), static_cast<u32>(ids.size()));
}

u32 app_db_step_hand_ena_get(void)
{
    std::lock_guard<std::mutex> g(step_hand.mx);
    return step_hand.ena_flg;
}

u32 app_db_step_hand_put(const app_db_log_rec_t *rec)
{
    {
        std::lock_guard<std::mutex> g(step_hand.mx);
        if (!step_hand.ena_flg) return 0;
    }
    if (!app_db_exe_keep_log_hand(rec)) return 0;
    std::lock_guard<std::mutex> g(step_hand.mx);
    // the engine stopped meanwhile: the caller stores it (a start finds it in the log already)
    if (!step_hand.ena_flg) return 0;
    step_hand.log.push_back(*rec);
    return 1;
}

void app_db_step_open(void)
{
    if (step_var.open_flg) return;
    step_var.open_flg = 1;
    svc_db_thread_ram_lazy_set(1);
}

u32 app_db_step_open_tst(void) { return step_var.open_flg; }
void app_db_step_log_put(const app_db_log_rec_t *rec) { step_var.log.push_back(*rec); }
void app_db_step_vig_put(u32 channel_id) { step_var.vig.insert(channel_id); }
void app_db_step_msk_put(u32 mask)
{
    step_var.msk_flg = 1;
    step_var.msk = mask;
}
u32 app_db_step_msk_get(u32 *mask)
{
    if (!step_var.open_flg || !step_var.msk_flg) return 0;
    *mask = step_var.msk;
    return 1;
}

u32 app_db_step_close(void)
{
    if (!step_var.open_flg) return 1;
    step_var.open_flg = 0;
    std::vector<app_db_log_rec_t> log;
    std::set<u32> vig;
    log.swap(step_var.log);
    vig.swap(step_var.vig);
    const u32 msk_flg = step_var.msk_flg, msk = step_var.msk;
    step_var.msk_flg = 0;
    // the mask goes into the copy with the log rows: a start that stores them stores it too
    if (msk_flg && !log.empty()) app_db_exe_keep_msk_put(log.back().id, msk);
    // the step's log rows go into the queue copy after its queue rows: a copy that has them has
    // the rows too. Their commit and the queue rows' are made durable by the one sync.
    if (!log.empty()) app_db_exe_keep_log_put(log.data(), static_cast<u32>(log.size()));
    svc_db_thread_ram_lazy_set(0);
    app_db_exe_keep_step_sync();
    // the rows other threads handed over, already in the copy: stored with the step's own
    for (const app_db_log_rec_t &r : step_hand_take()) log.push_back(r);
    if (log.empty() && vig.empty() && !msk_flg) return 1;
    // a copy that is off (its sync or a write failed) may not have the step's queue rows: its log
    // rows are kept, and stored once the copy is written again (app_db_pend_proc)
    const u32 held = !log.empty() && app_db_exe_keep_off_tst();
    if (held) {
        for (const app_db_log_rec_t &r : log) app_db_pend_log_put(&r);
        log.clear();
        if (vig.empty() && !msk_flg) return 0;
    }
    u32 stored = !held;
    app_db_set_rec_t set = {};
    u32 set_flg = 0;                        // set: the settings row with the step's mask
    std::vector<u32> in_tx;                 // rows the transaction took (a row it refused is kept already)
    std::vector<std::pair<u32, u32>> seqs;  // {channel, number written}; 0: its write failed
    const u32 committed = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        for (app_db_log_rec_t &r : log) {
            const u32 ok = app_db_log_kept_store(&r);
            in_tx.push_back(ok);
            stored = ok && stored;
        }
        // the mask with the log rows in the one commit (it was stored first, on its own, before)
        if (msk_flg && app_db_set_load(&set)) {
            set.area_ins_msk = msk;
            set_flg = 1;
            stored = app_db_set_save(&set) && stored;
        }
        for (u32 id : vig) {
            u32 s = 0;
            const u32 ok = app_db_vig_seq_store(id, &s);
            if (!ok || s) seqs.emplace_back(id, ok ? s : 0);
        }
        return 1u;
    });
    // a number stays taken until its write is in the configuration
    for (const auto &e : seqs) app_db_vig_seq_stored(e.first, e.second, committed && e.second);
    if (!committed) {
        // the commit failed after the rows were taken: each of them not in the log is kept for later
        stored = 0;
        if (set_flg) app_db_pend_set_put(&set);
        for (size_t i = 0; i < log.size(); i++)
            if (in_tx[i] && !app_db_log_id_tst(log[i].id)) app_db_pend_log_put(&log[i]);
    }
    // the configuration has them: out of the copy (a row it refused stays there, and kept)
    std::vector<u32> ids;
    for (size_t i = 0; committed && i < log.size(); i++)
        if (in_tx[i]) ids.push_back(log[i].id);
    app_db_exe_keep_log_drop(ids.data(), static_cast<u32>(ids.size()));
    return committed && stored;
}
