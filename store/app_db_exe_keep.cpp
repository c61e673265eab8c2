// app_db_exe_keep.cpp: the durable copy of the SMS, voice-call, e-mail and receiving-centre queues
// (see app_db_exe_keep.h): the file attached to the runtime connection as "keep", one table
// keep_<q> per queue with the queue's columns, the temporary triggers that mirror every change,
// the take-up at the start and the way back after a write of the file failed.
#include <sqlite3.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <sys/stat.h>
#include <atomic>
#include <string>
#include <utility>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_db_exe_keep.h"
#include "store/store.h"
#include "store/svc_db_int.h"

namespace {
struct keep_q_t {
    const char *tbl;                    // the queue in the runtime database
    const char *keep;                   // its copy in the attached file
};
const keep_q_t KEEP_Q[APP_DB_EXE_KEEP_Q_NUM] = {
    {"tbl_exe_sms", "keep_sms"},
    {"tbl_exe_vox", "keep_vox"},
    {"tbl_exe_email", "keep_email"},
    {"tbl_exe_vig", "keep_vig"},
};

struct keep_var_t {
    std::atomic<u32> attached_flg{0};   // the file is attached as "keep"
    std::atomic<u32> on_flg{0};         // the triggers write into it
    std::atomic<u32> want_flg{0};       // started: the copy is to be on (off_tst while it is not)
    u32 taken_flg = 0;                  // the file's rows were taken up at the start
    std::string path;
    std::vector<std::string> cols[APP_DB_EXE_KEEP_Q_NUM];  // the queue's column names, id first
};
keep_var_t keep_var;                    // written under the runtime-database mutex

sqlite3 *keep_db(void) { return svc_db_handle(SVC_DB_RAM); }

// One or more statements straight on the runtime connection (the caller holds its mutex): no
// retry, and no turn of the copy off from inside the service. 1 when they ran.
u32 keep_sql(const std::string &sql, const char *what)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(keep_db(), sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK && what)
        my_printf("[DB  ] app_db_exe_keep: %s: %s (%d)\n", what, err ? err : sqlite3_errstr(rc), rc);
    sqlite3_free(err);
    return rc == SQLITE_OK;
}

// The first column of the first row of a query ("" when none).
std::string keep_val(const std::string &sql)
{
    sqlite3_stmt *st = nullptr;
    std::string v;
    if (sqlite3_prepare_v2(keep_db(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(st, 0);
        v = t ? reinterpret_cast<const char *>(t) : "";
    }
    sqlite3_finalize(st);
    return v;
}

// {name, declared type} of the columns of schema.tbl, in order.
std::vector<std::pair<std::string, std::string>> keep_cols_get(const char *schema, const char *tbl)
{
    std::vector<std::pair<std::string, std::string>> v;
    sqlite3_stmt *st = nullptr;
    const std::string sql = std::string("PRAGMA ") + schema + ".table_info(" + tbl + ")";
    if (sqlite3_prepare_v2(keep_db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return v;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *n = sqlite3_column_text(st, 1), *t = sqlite3_column_text(st, 2);
        v.emplace_back(n ? reinterpret_cast<const char *>(n) : "", t ? reinterpret_cast<const char *>(t) : "");
    }
    sqlite3_finalize(st);
    return v;
}

std::string keep_join(const std::vector<std::string> &cols, const char *prefix)
{
    std::string s;
    for (const std::string &c : cols) s += (s.empty() ? "" : ", ") + std::string(prefix) + c;
    return s;
}

// The triggers of queue q: every insert, update and delete of the queue is written into its copy
// by the same statement. Inside a trigger the copy's table is named bare (only the file has it).
std::string keep_triggers_sql(u32 q)
{
    const keep_q_t &k = KEEP_Q[q];
    const std::string cols = keep_join(keep_var.cols[q], ""), vals = keep_join(keep_var.cols[q], "NEW.");
    const std::string put = std::string("INSERT OR REPLACE INTO ") + k.keep + " (" + cols + ") VALUES (" + vals + "); END;";
    std::string sql = std::string("CREATE TEMP TRIGGER ") + k.keep + "_ins AFTER INSERT ON main." + k.tbl + " BEGIN " + put +
                      "CREATE TEMP TRIGGER " + k.keep + "_upd AFTER UPDATE ON main." + k.tbl + " BEGIN " + put +
                      "CREATE TEMP TRIGGER " + k.keep + "_del AFTER DELETE ON main." + k.tbl + " BEGIN DELETE FROM " + k.keep +
                      " WHERE id = OLD.id; END;";
    // a report's number is in the copy from the moment its row is: the channel's counter is taken
    // up from there after a stop that did not store it
    // (a row numbered at its first try counts when it is; a later update of an older row does not)
    if (q == APP_DB_EXE_KEEP_VIG)
        for (const char *w : {"INSERT ON main.tbl_exe_vig WHEN NEW.sia_seq > 0",
                              "UPDATE OF sia_seq ON main.tbl_exe_vig WHEN NEW.sia_seq > 0 AND OLD.sia_seq = 0"})
            sql += std::string("CREATE TEMP TRIGGER keep_seq_") + (w[0] == 'I' ? "ins" : "upd") + " AFTER " + w +
                   " BEGIN INSERT OR REPLACE INTO keep_seq (num, seq) VALUES (NEW.num, NEW.sia_seq); END;";
    return sql;
}

std::string keep_triggers_drop_sql(void)
{
    std::string s;
    for (const keep_q_t &k : KEEP_Q)
        for (const char *w : {"_ins", "_upd", "_del"}) s += std::string("DROP TRIGGER IF EXISTS temp.") + k.keep + w + ";";
    return s + "DROP TRIGGER IF EXISTS temp.keep_seq_ins; DROP TRIGGER IF EXISTS temp.keep_seq_upd;";
}

// The copy's own tables: the report counters (keep_seq) and the event-log rows of an engine step
// whose configuration commit may not have happened (keep_log, app_db_step_close).
const char *const KEEP_OWN_SQL =
    "CREATE TABLE IF NOT EXISTS keep.keep_seq (num INTEGER PRIMARY KEY, seq INTEGER);"
    "CREATE TABLE IF NOT EXISTS keep.keep_log (id INTEGER PRIMARY KEY, eve INTEGER, dev_id INTEGER, user_id INTEGER, "
    "res INTEGER, message_str VARCHAR(160), ts INTEGER);"
    "CREATE TABLE IF NOT EXISTS keep.keep_msk (id INTEGER PRIMARY KEY, log_id INTEGER, msk INTEGER);";

// The statements of one thread whose commits into the copy wait for its sync (its engine step's,
// or the one when the thread lets the runtime mutex go).
thread_local u32 keep_lazy_dirty_flg = 0;
// Set while this thread runs statements whose commits need no sync (the caller holds the mutex
// and set the level itself): the service leaves their level alone.
thread_local u32 keep_unsynced_flg = 0;
thread_local u32 keep_sync_ko_flg = 0;      // this thread's last sync of the copy failed
constexpr off_t KEEP_WAL_ROOM = 64 * 1024;  // bytes kept allocated beyond the write-ahead log's end
// The write-ahead log's frames (1 KiB pages) past which app_db_exe_keep_ckpt_proc copies them back.
constexpr int KEEP_CKPT_FRAMES = 1000;
std::atomic<int> keep_wal_frames{0};        // the log's frames after the last commit into it
std::atomic<int> keep_ckpt_ko_at{0};        // the frames at the last failed checkpoint (0: none failed)

// The runtime connection's commit hook of write-ahead logs (only the copy has one): the engine's
// own checkpoint would run inside the commit, syncing the log and the file while the committing
// thread holds the runtime mutex. While the engine runs its steps its thread checkpoints instead
// (app_db_exe_keep_ckpt_proc, the mutex taken by no other thread's sync); with no engine running,
// the committing thread does, as the engine would.
int keep_wal_hook(void *, sqlite3 *db, const char *name, int frames)
{
    keep_wal_frames.store(frames);
    if (frames >= KEEP_CKPT_FRAMES && !app_db_step_hand_ena_get()) sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

u32 keep_lazy_tst(const char *sql)
{
    if (!sql) return 0;
    for (const char *t : {"tbl_exe_sms", "tbl_exe_vox", "tbl_exe_email", "tbl_exe_vig", "keep."})
        if (strstr(sql, t)) return 1;
    return 0;
}

// svc_db's lowering hook (the runtime mutex is held): a statement that may change the copy,
// outside a transaction, commits into it without a sync; the sync follows with the mutex free
// (app_db_exe_keep_step_sync).
u32 keep_lazy_lower(const char *sql)
{
    if (keep_unsynced_flg || !keep_var.on_flg.load() || !keep_lazy_tst(sql) || !sqlite3_get_autocommit(keep_db())) return 0;
    if (!keep_sql("PRAGMA keep.synchronous = NORMAL", nullptr)) return 0;
    keep_lazy_dirty_flg = 1;
    return 1;
}
void keep_lazy_raise(void) { keep_sql("PRAGMA keep.synchronous = FULL", "commit level not raised"); }

// Tightens a file that holds secrets or queue rows to its owner (and its journals).
void keep_mode_tighten(const std::string &path)
{
    for (const char *x : {"", "-wal", "-shm", "-journal"}) chmod((path + x).c_str(), 0600);
}

// The runtime connection's answer to a statement that failed on a file: while the copy is on, it
// is turned off and the statement is run again on the queues alone (the service's retry).
u32 keep_fail(int rc)
{
    if (!keep_var.on_flg.load()) return 0;
    keep_sql(keep_triggers_drop_sql(), "triggers not dropped");
    keep_var.on_flg = 0;
    my_printf("[DB  ] app_db_exe_keep: the queue copy %s cannot be written (%s): the queues go on in memory only until "
              "it can\n", keep_var.path.c_str(), sqlite3_errstr(rc));
    return 1;
}

// Attaches path as "keep" with its journal and lock: KEEP_ATT_OK attached and sound; KEEP_ATT_RO
// attached and sound but read-only (its rows can be read); otherwise detached again, KEEP_ATT_BAD
// when the file is no sound database, KEEP_ATT_KO when it cannot be opened or written (its rows
// stay for later). quiet: the failures are not logged (the tries after the start's).
enum keep_att_t : u32 { KEEP_ATT_KO = 0, KEEP_ATT_OK = 1, KEEP_ATT_BAD = 2, KEEP_ATT_RO = 3 };
keep_att_t keep_attach(const std::string &path, u32 quiet = 0)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(keep_db(), "ATTACH DATABASE ? AS keep", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(keep_db());
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        if (!quiet) my_printf("[DB  ] app_db_exe_keep: %s does not open (%s)\n", path.c_str(), sqlite3_errstr(rc));
        return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT ? KEEP_ATT_BAD : KEEP_ATT_KO;
    }
    // the panel alone uses the file: an exclusive lock, taken before the first read, so the
    // write-ahead log needs no shared memory
    keep_sql("PRAGMA keep.locking_mode = EXCLUSIVE", nullptr);
    // a new file takes small pages: a queue row is a few hundred bytes and each commit writes
    // whole pages into the journal (a file made with larger pages keeps them)
    keep_sql("PRAGMA keep.page_size = 1024", nullptr);
    if (keep_val("PRAGMA keep.quick_check") != "ok") {
        if (!quiet) my_printf("[DB  ] app_db_exe_keep: %s is not a sound database\n", path.c_str());
        keep_sql("DETACH DATABASE keep", nullptr);
        return KEEP_ATT_BAD;
    }
    // full syncs: a commit is on the storage when it returns (the journal's frames of the commits
    // before it with it)
    if (!keep_sql("PRAGMA keep.locking_mode = EXCLUSIVE; PRAGMA keep.journal_mode = WAL; PRAGMA keep.synchronous = FULL;",
                  nullptr) ||
        keep_val("PRAGMA keep.journal_mode") != "wal" || sqlite3_db_readonly(keep_db(), "keep") != 0) {
        if (!quiet) my_printf("[DB  ] app_db_exe_keep: %s cannot be written\n", path.c_str());
        if (sqlite3_db_readonly(keep_db(), "keep") == 1) return KEEP_ATT_RO;
        keep_sql("DETACH DATABASE keep", nullptr);
        return KEEP_ATT_KO;
    }
    // no checkpoint inside a commit (keep_wal_hook)
    sqlite3_wal_hook(keep_db(), keep_wal_hook, nullptr);
    keep_wal_frames = 0;
    keep_ckpt_ko_at = 0;
    return KEEP_ATT_OK;
}

// The folder of path synced: a copy made at this start is found after a power cut (the engine
// syncs the folder itself when it makes the write-ahead log).
void keep_dir_sync(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// "<path>.bad-<n>", the first name not taken.
std::string keep_bad_name(const std::string &path)
{
    for (u32 n = 1;; n++) {
        std::string name = path + ".bad-" + std::to_string(n);
        if (access(name.c_str(), F_OK) != 0 || n >= 1000) return name;
    }
}

// The copy of queue q made or brought to the queue's columns; its column list kept. 1 when ready.
u32 keep_tbl_ready(u32 q)
{
    const keep_q_t &k = KEEP_Q[q];
    keep_var.cols[q].clear();
    const auto main_cols = keep_cols_get("main", k.tbl);
    if (main_cols.empty() || main_cols[0].first != "id") {
        my_printf("[DB  ] app_db_exe_keep: no queue %s\n", k.tbl);
        return 0;
    }
    std::string create = std::string("CREATE TABLE IF NOT EXISTS keep.") + k.keep + " (id INTEGER PRIMARY KEY";
    for (size_t i = 1; i < main_cols.size(); i++) create += ", " + main_cols[i].first + " " + main_cols[i].second;
    if (!keep_sql(create + ")", "copy not made")) return 0;
    // a copy written by an older layout of the queue: the columns it lacks are added
    const auto have = keep_cols_get("keep", k.keep);
    for (const auto &c : main_cols) {
        u32 found = 0;
        for (const auto &h : have) found |= h.first == c.first;
        if (!found && !keep_sql(std::string("ALTER TABLE keep.") + k.keep + " ADD COLUMN " + c.first + " " + c.second,
                                "column not added"))
            return 0;
        keep_var.cols[q].push_back(c.first);
    }
    return 1;
}

// The rows of the copy of queue q into the queue, by the columns both have; fresh_ids: with new
// ids (the queue has rows of its own by now). 1 when taken (a copy without the table has none).
u32 keep_rows_take_up(u32 q, u32 fresh_ids)
{
    const keep_q_t &k = KEEP_Q[q];
    const auto have = keep_cols_get("keep", k.keep);
    if (have.empty()) return 1;
    std::vector<std::string> cols;
    for (const auto &c : keep_cols_get("main", k.tbl)) {
        if (fresh_ids && c.first == "id") continue;
        for (const auto &h : have)
            if (h.first == c.first) cols.push_back(c.first);
    }
    const std::string list = keep_join(cols, "");
    return keep_sql(std::string("INSERT INTO main.") + k.tbl + " (" + list + ") SELECT " + list + " FROM keep." + k.keep +
                    " ORDER BY id", "rows not taken up");
}

template <class R, class S, class F, class X>
void keep_row_give_up(u32 q, u32 id, S select, F fetch, X done, app_db_exe_keep_fail_fn_t fn)
{
    R rec;
    svc_db_qres_t h = nullptr;
    if (select(id, nullptr, nullptr, 0, 0, &h) && fetch(&rec, &h)) {
        fn(q, &rec);
        done(&rec);
    }
    svc_db_qres_free(&h);
}

// The failed event-log row of a queue row given up, when the start-up gave no writer of its own.
void keep_fail_log_def(u32 q, const void *rec)
{
    switch (q) {
    case APP_DB_EXE_KEEP_SMS: {
        auto *r = static_cast<const app_db_exe_sms_rec_t *>(rec);
        if (r->type != 1) app_db_log_save(LOG_EVE_SMS_OUT, 0, r->user_id, LOG_RES_KO, nullptr, nullptr);
        break;
    }
    case APP_DB_EXE_KEEP_VOX: {
        auto *r = static_cast<const app_db_exe_vox_rec_t *>(rec);
        if (r->type == 0)
            app_db_log_save(r->dev == APP_DB_EXE_DEV_PSTN ? LOG_EVE_VOX_OUT_PSTN : LOG_EVE_VOX_OUT_GSM, 0, r->user_id, LOG_RES_KO,
                            nullptr, nullptr);
        break;
    }
    case APP_DB_EXE_KEEP_EMAIL: {
        auto *r = static_cast<const app_db_exe_email_rec_t *>(rec);
        if (r->type == 0)
            app_db_log_save(r->dev == APP_DB_EXE_DEV_GSM ? LOG_EVE_EMAIL_GSM : LOG_EVE_EMAIL_WIFI, 0, r->user_id, LOG_RES_KO,
                            r->message_str, nullptr);
        break;
    }
    case APP_DB_EXE_KEEP_VIG:
        if (static_cast<const app_db_exe_vig_rec_t *>(rec)->test_mode == 0)
            app_db_log_save(LOG_EVE_VIG, 0, 0, LOG_RES_KO, nullptr, nullptr);
        break;
    default: break;
    }
}

// The rows of queue q due longer ago than the life: each logged failed, then out of the queue
// (not yet of the copy); their count.
u32 keep_overdue_give_up(u32 q, u32 now, app_db_exe_keep_fail_fn_t fn)
{
    if (now <= APP_DB_EXE_KEEP_LIFE_SEC) return 0;          // a clock this early dates nothing
    std::vector<u32> ids;
    {
        sqlite3_stmt *st = nullptr;
        const std::string sql = std::string("SELECT id FROM main.") + KEEP_Q[q].tbl + " WHERE ts < ? ORDER BY id";
        if (sqlite3_prepare_v2(keep_db(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(now - APP_DB_EXE_KEEP_LIFE_SEC));
            while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(static_cast<u32>(sqlite3_column_int64(st, 0)));
        }
        sqlite3_finalize(st);
    }
    auto none = [](void *) {};
    for (u32 id : ids) {
        switch (q) {
        case APP_DB_EXE_KEEP_SMS:
            keep_row_give_up<app_db_exe_sms_rec_t>(q, id, app_db_exe_sms_rec_select, app_db_exe_sms_rec_fetch, none, fn);
            break;
        case APP_DB_EXE_KEEP_VOX:
            keep_row_give_up<app_db_exe_vox_rec_t>(q, id, app_db_exe_vox_rec_select, app_db_exe_vox_rec_fetch, none, fn);
            break;
        case APP_DB_EXE_KEEP_EMAIL:
            keep_row_give_up<app_db_exe_email_rec_t>(q, id, app_db_exe_email_rec_select, app_db_exe_email_rec_fetch,
                                                     app_db_exe_email_attach_free, fn);
            break;
        default:
            keep_row_give_up<app_db_exe_vig_rec_t>(q, id, app_db_exe_vig_rec_select, app_db_exe_vig_rec_fetch, none, fn);
            break;
        }
        const std::string del = std::string("DELETE FROM main.") + KEEP_Q[q].tbl + " WHERE id = ?";
        const svc_db_bind_t b = svc_db_bind_u32(id);
        if (!svc_db_conn_exec(SVC_DB_RAM, del.c_str(), &b, 1, nullptr))
            my_printf("[DB  ] app_db_exe_keep: row %u of %s not removed\n", id, KEEP_Q[q].tbl);
    }
    return static_cast<u32>(ids.size());
}

// The event-log rows of the copy's last engine step, in their order (the runtime mutex held).
void keep_log_read(std::vector<app_db_log_rec_t> &logs)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(keep_db(), "SELECT id, eve, dev_id, user_id, res, message_str, ts FROM keep.keep_log ORDER BY id", -1,
                           &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            app_db_log_rec_t r{};
            u32 *f[] = {&r.id, &r.eve, &r.dev_id, &r.user_id, &r.res};
            for (int i = 0; i < 5; i++) *f[i] = static_cast<u32>(sqlite3_column_int64(st, i));
            const unsigned char *t = sqlite3_column_text(st, 5);
            snprintf(r.message_str, sizeof(r.message_str), "%s", t ? reinterpret_cast<const char *>(t) : "");
            r.ts = static_cast<u32>(sqlite3_column_int64(st, 6));
            logs.push_back(r);
        }
    sqlite3_finalize(st);
}

// keep_log rows not in the event log are stored there, then the table is emptied; each channel's
// counter is set to the last number a queued report took.
void keep_cfg_take_up(void)
{
    std::vector<app_db_log_rec_t> logs;
    std::vector<std::pair<u32, u32>> seqs;
    u32 msk_log_id = 0, msk = 0;            // the mask of the last step and its last log row
    {
        sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
        const std::string m = keep_val("SELECT log_id || ' ' || msk FROM keep.keep_msk WHERE id = 1");
        if (!m.empty() && sscanf(m.c_str(), "%u %u", &msk_log_id, &msk) != 2) msk_log_id = 0;
        keep_log_read(logs);
        sqlite3_stmt *st = nullptr;
        // the channels' counters: the copy's, then the numbers of the reports taken up (a counter
        // only moves on)
        for (const char *sql : {"SELECT num, seq FROM keep.keep_seq",
                                "SELECT num, sia_seq FROM main.tbl_exe_vig WHERE sia_seq > 0 ORDER BY ord"}) {
            st = nullptr;
            if (sqlite3_prepare_v2(keep_db(), sql, -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    seqs.emplace_back(static_cast<u32>(sqlite3_column_int64(st, 0)), static_cast<u32>(sqlite3_column_int64(st, 1)));
            sqlite3_finalize(st);
        }
    }
    u32 restored = 0, all = 1;
    for (app_db_log_rec_t &r : logs) {
        const u32 id = r.id;
        const u32 res = app_db_log_rec_restore(&r);
        // the step's commit was lost: its mask goes in with its log row
        if (res == 2 && msk_log_id && id == msk_log_id && !app_db_set_area_ins_msk_put(msk))
            my_printf("[DB  ] app_db_exe_keep_start: armed areas %08X of the last engine step not stored\n", msk);
        restored += res == 2;
        all = all && res;
    }
    for (const auto &q : seqs) app_db_vig_seq_restore(q.first, q.second);
    if (restored) my_printf("[DB  ] app_db_exe_keep_start: %u event-log rows of the last engine step stored\n", restored);
    sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
    if (all && !logs.empty() && sqlite3_db_readonly(keep_db(), "keep") == 0)
        keep_sql("DELETE FROM keep.keep_log; DELETE FROM keep.keep_msk;", "log rows not removed");
}
}   // namespace

u32 app_db_exe_keep_on_get(void) { return keep_var.on_flg.load(); }
u32 app_db_exe_keep_off_tst(void) { return keep_var.want_flg.load() && !keep_var.on_flg.load(); }

u32 app_db_exe_keep_unsynced_exec(const char *sql, const svc_db_bind_t *bind, u32 bind_cnt, u32 *changes)
{
    sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
    // the level is read when the transaction commits: inside an open one it stays full, and so
    // it does when it cannot be lowered
    const u32 lazy = keep_var.on_flg.load() && keep_db() && sqlite3_get_autocommit(keep_db()) &&
                     keep_sql("PRAGMA keep.synchronous = NORMAL", nullptr);
    keep_unsynced_flg = 1;
    const u32 ok = svc_db_conn_exec(SVC_DB_RAM, sql, bind, bind_cnt, changes);
    keep_unsynced_flg = 0;
    // every later commit syncs again; a copy turned off meanwhile is still attached
    if (lazy) keep_sql("PRAGMA keep.synchronous = FULL", "commit level not raised");
    return ok;
}

void app_db_exe_keep_stop(void)
{
    if (!keep_db()) return;
    sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
    svc_db_ram_file_fail_fn_set(nullptr);
    keep_var.want_flg = 0;
    // the databases were closed and opened again since the start: nothing is attached any more
    if (keep_val("SELECT COUNT(*) FROM pragma_database_list WHERE name = 'keep'") != "1") {
        keep_var.attached_flg = 0;
        keep_var.on_flg = 0;
    }
    if (!keep_var.attached_flg.load()) return;
    keep_sql(keep_triggers_drop_sql(), "triggers not dropped");
    keep_var.on_flg = 0;
    svc_db_cache_clear(SVC_DB_RAM);         // no idle statement keeps the file in use
    if (keep_sql("DETACH DATABASE keep", "copy not detached")) keep_var.attached_flg = 0;
}

// The copy that cannot be written at the start: the queues go on in memory alone, the storage
// trouble is raised (app_db_exe_keep_off_tst) and app_db_exe_keep_resync tries it again.
static u32 keep_later(const char *path)
{
    keep_var.want_flg = 1;
    my_printf("[DB  ] app_db_exe_keep_start: the queue copy %s is off: the queues go on in memory only until it can be "
              "written\n", path);
    return 0;
}

u32 app_db_exe_keep_start(const char *path, app_db_exe_keep_fail_fn_t fail_fn, app_db_exe_keep_res_t *res)
{
    app_db_exe_keep_res_t r = {};
    if (res) *res = r;
    app_db_exe_keep_stop();
    if (!path || !keep_db()) return 0;
    pthread_mutex_t *mx = &sys.mutex[svc_db_conn_mutex_id(SVC_DB_RAM)];
    u32 ok = 1, ro = 0, taken[APP_DB_EXE_KEEP_Q_NUM] = {};
    {
        sys_guard g(mx);
        keep_var.path = path;
        keep_var.taken_flg = 0;
        // made by its owner alone (the engine would make it readable by all)
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
        keep_att_t att = keep_attach(path);
        if (att == KEEP_ATT_KO) return keep_later(path);
        if (att == KEEP_ATT_BAD) {
            // rows that cannot be read are gone: the file is kept for a look, a new one takes over
            const std::string bad = keep_bad_name(path);
            if (rename(path, bad.c_str()) != 0 && errno != ENOENT) return keep_later(path);
            for (const char *x : {"-wal", "-shm"}) rename((std::string(path) + x).c_str(), (bad + x).c_str());
            my_printf("[DB  ] app_db_exe_keep: %s kept as %s; its rows are not taken up\n", path, bad.c_str());
            att = keep_attach(path);
            if (att != KEEP_ATT_OK && att != KEEP_ATT_RO) return keep_later(path);
        }
        // a copy that can be read but not written: its rows are taken up, the copy stays off
        ro = att == KEEP_ATT_RO;
        keep_var.attached_flg = 1;
        if (!ro) {
            keep_mode_tighten(path);
            keep_dir_sync(path);
            ok = keep_sql(KEEP_OWN_SQL, "tables not made");
        }
        for (u32 q = 0; q < APP_DB_EXE_KEEP_Q_NUM && ok; q++) {
            if (ro) {
                ok = keep_rows_take_up(q, 0);
            } else {
                ok = keep_tbl_ready(q);
                const keep_q_t &k = KEEP_Q[q];
                const std::string cols = keep_join(keep_var.cols[q], "");
                ok = ok && keep_sql(std::string("INSERT INTO main.") + k.tbl + " (" + cols + ") SELECT " + cols + " FROM keep." +
                                    k.keep + " ORDER BY id", "rows not taken up");
            }
            taken[q] = ok ? static_cast<u32>(sqlite3_changes(keep_db())) : 0;
        }
    }
    // the event-log rows and report counters of a step whose configuration commit was lost, into
    // the configuration (its lock comes first: taken without the runtime one)
    if (ok) keep_cfg_take_up();
    // the rows past their life, without the runtime lock: their log rows take the configuration's
    // and the log's locks, which come first
    const u32 now = svc_db_clock_get();
    for (u32 q = 0; q < APP_DB_EXE_KEEP_Q_NUM && ok; q++) {
        const u32 failed = keep_overdue_give_up(q, now, fail_fn ? fail_fn : keep_fail_log_def);
        r.taken_cnt += taken[q] - failed;
        r.failed_cnt += failed;
    }
    sys_guard g(mx);
    // logged first: a power cut before this delete logs them once more, never not at all
    for (u32 q = 0; q < APP_DB_EXE_KEEP_Q_NUM && ok && !ro; q++)
        ok = keep_sql(std::string("DELETE FROM keep.") + KEEP_Q[q].keep + " WHERE id NOT IN (SELECT id FROM main." + KEEP_Q[q].tbl +
                      ")", "rows given up not removed");
    for (u32 q = 0; q < APP_DB_EXE_KEEP_Q_NUM && ok && !ro; q++) ok = keep_sql(keep_triggers_sql(q), "triggers not made");
    if (!ok || ro) {
        keep_sql(keep_triggers_drop_sql(), nullptr);
        if (keep_sql("DETACH DATABASE keep", nullptr)) keep_var.attached_flg = 0;
        keep_var.taken_flg = ok;
        if (res) *res = r;
        if (!ok) my_printf("[DB  ] app_db_exe_keep_start: the queue copy %s is off\n", path);
        if (!ro || !ok) return keep_later(path);
    }
    // a clock set back since the rows were queued (an unreadable clock reads 1970): a due time
    // further ahead than the life is now
    if (now > 0)
        for (const keep_q_t &k : KEEP_Q)
            keep_sql(std::string("UPDATE main.") + k.tbl + " SET ts = " + std::to_string(now) + " WHERE ts > " +
                     std::to_string(static_cast<u64>(now) + APP_DB_EXE_KEEP_LIFE_SEC), "due times not set");
    // the report counter goes on above the reports taken up, so ord keeps their order
    const std::string ord = keep_val("SELECT MAX(ord) FROM main.tbl_exe_vig");
    const u32 ord_max = ord.empty() ? 0 : static_cast<u32>(strtoul(ord.c_str(), nullptr, 10));
    if (ord_max > sys.info.vig_seq_num) sys.info.vig_seq_num = ord_max;
    my_printf("[DB  ] app_db_exe_keep_start: queue copy %s: %u rows taken up again, %u past their life logged failed\n", path,
              r.taken_cnt, r.failed_cnt);
    if (res) *res = r;
    if (ro) return keep_later(path);
    keep_var.want_flg = 1;
    keep_var.taken_flg = 1;
    keep_var.on_flg = 1;
    svc_db_ram_file_fail_fn_set(keep_fail);
    svc_db_ram_lazy_fn_set(keep_lazy_lower, keep_lazy_raise, app_db_exe_keep_step_sync);
    return 1;
}

// The copy attached again after the start could not write it (the runtime mutex held): its tables
// made ready; the rows of a file the start could not read taken up with new ids, and its report
// counters and numbers into nums, the event-log rows of its last engine step into logs. 1 when
// attached.
static u32 keep_late_attach(std::vector<std::pair<u32, u32>> &nums, std::vector<app_db_log_rec_t> &logs)
{
    const keep_att_t att = keep_attach(keep_var.path, 1);
    if (att != KEEP_ATT_OK) {
        if (att == KEEP_ATT_RO) keep_sql("DETACH DATABASE keep", nullptr);
        return 0;
    }
    keep_var.attached_flg = 1;
    keep_mode_tighten(keep_var.path);
    keep_dir_sync(keep_var.path);
    u32 ok = keep_sql(KEEP_OWN_SQL, "tables not made");
    for (u32 q = 0; q < APP_DB_EXE_KEEP_Q_NUM && ok; q++) ok = keep_tbl_ready(q);
    if (ok && !keep_var.taken_flg) {
        // the counters as at the start: the copy's, then the numbers of its reports
        for (const char *sql : {"SELECT num, seq FROM keep.keep_seq",
                                "SELECT num, sia_seq FROM keep.keep_vig WHERE sia_seq > 0 ORDER BY ord"}) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(keep_db(), sql, -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    nums.emplace_back(static_cast<u32>(sqlite3_column_int64(st, 0)), static_cast<u32>(sqlite3_column_int64(st, 1)));
            sqlite3_finalize(st);
        }
        keep_log_read(logs);
        for (u32 q = 0; q < APP_DB_EXE_KEEP_Q_NUM && ok; q++) ok = keep_rows_take_up(q, 1);
        if (ok) my_printf("[DB  ] app_db_exe_keep_resync: the rows of %s taken up\n", keep_var.path.c_str());
    }
    if (!ok) {
        nums.clear();
        logs.clear();
        if (keep_sql("DETACH DATABASE keep", nullptr)) keep_var.attached_flg = 0;
        return 0;
    }
    keep_var.taken_flg = 1;
    return 1;
}

u32 app_db_exe_keep_resync(void)
{
    if (keep_var.on_flg.load()) return 1;
    if (!keep_var.attached_flg.load() && !keep_var.want_flg.load()) return 0;
    std::vector<std::pair<u32, u32>> nums;      // report numbers of rows taken up late
    std::vector<app_db_log_rec_t> logs;         // and the event-log rows of the copy's last step
    u32 on = 0;
    {
        sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
        if (keep_var.on_flg.load()) return 1;
        if (!sqlite3_get_autocommit(keep_db())) return 0;      // this thread's transaction is open
        const u32 late = !keep_var.attached_flg.load();
        if (late && !keep_late_attach(nums, logs)) return 0;
        // one commit: the copy is the queues as they are now, and every later change goes with them.
        // The armed areas of its last step are older than the state the panel has run on since; its
        // event-log rows stay until the next start, which finds them stored (at this start or below)
        std::string sql = late ? "BEGIN; DELETE FROM keep.keep_msk;" : "BEGIN;";
        for (u32 q = 0; q < APP_DB_EXE_KEEP_Q_NUM; q++) {
            const keep_q_t &k = KEEP_Q[q];
            const std::string cols = keep_join(keep_var.cols[q], "");
            sql += std::string("DELETE FROM keep.") + k.keep + "; INSERT INTO keep." + k.keep + " (" + cols + ") SELECT " + cols +
                   " FROM main." + k.tbl + ";" + keep_triggers_sql(q);
        }
        if (keep_sql(sql + "COMMIT;", nullptr)) {
            on = 1;
            keep_var.on_flg = 1;
            keep_var.want_flg = 1;
            if (late) {
                svc_db_ram_file_fail_fn_set(keep_fail);
                svc_db_ram_lazy_fn_set(keep_lazy_lower, keep_lazy_raise, app_db_exe_keep_step_sync);
            }
            my_printf("[DB  ] app_db_exe_keep_resync: the queue copy %s is written again\n", keep_var.path.c_str());
        } else {
            if (!sqlite3_get_autocommit(keep_db())) keep_sql("ROLLBACK", nullptr);
            if (late && keep_sql(keep_triggers_drop_sql() + "DETACH DATABASE keep", nullptr)) keep_var.attached_flg = 0;
        }
    }
    // the counters and log rows after the runtime lock (the configuration's comes first)
    for (const auto &n : nums) app_db_vig_seq_restore(n.first, n.second);
    for (app_db_log_rec_t &r : logs) app_db_log_rec_restore(&r);
    return on;
}

u32 app_db_exe_keep_step_sync(void)
{
    if (!keep_lazy_dirty_flg) return 1;
    keep_lazy_dirty_flg = 0;
    keep_sync_ko_flg = 1;
    std::string wal;
    {
        sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
        if (!keep_var.attached_flg.load()) return 0;
        wal = keep_var.path + "-wal";
    }
    // the write-ahead log holds every commit of the step: one sync makes them all durable
    const int fd = open(wal.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) svc_db_vfs_sync_hook_run(wal.c_str());
    const int rc = fd < 0 ? -1 : svc_db_vfs_sync_fault_take() ? (errno = EIO, -1) : fdatasync(fd);
    const int err = errno;
    // room kept beyond the log's end (its size unchanged): on a disk that fills up, the next
    // commits (the delete of a delivered row among them) still reach the copy, which a start would
    // otherwise take up with that row in it
    struct stat st = {};
    if (rc == 0 && fstat(fd, &st) == 0) fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, KEEP_WAL_ROOM);
    if (fd >= 0) close(fd);
    if (rc == 0) {
        keep_sync_ko_flg = 0;
        return 1;
    }
    // what the failed sync held may never reach the storage, and a later sync would not tell: the
    // copy is off until app_db_exe_keep_resync has written it afresh with a synced commit
    sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
    if (keep_var.on_flg.load()) {
        keep_sql(keep_triggers_drop_sql(), "triggers not dropped");
        keep_var.on_flg = 0;
    }
    my_printf("[DB  ] app_db_exe_keep_step_sync: %s not synced (%s): the queue copy is off until it is written again\n",
              wal.c_str(), strerror(err));
    return 0;
}

u32 app_db_exe_keep_ckpt_proc(void)
{
    const int frames = keep_wal_frames.load();
    if (frames < KEEP_CKPT_FRAMES || (keep_ckpt_ko_at.load() && frames <= keep_ckpt_ko_at.load())) return 1;
    sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
    if (!keep_var.attached_flg.load() || !sqlite3_get_autocommit(keep_db())) return 0;
    // the log synced, its pages copied into the file and the file synced: the next commit writes the
    // log from its start again, over its allocated room. A stop in between finds every commit in
    // the log still, as at any start.
    int log = 0, done = 0;
    const int rc = sqlite3_wal_checkpoint_v2(keep_db(), "keep", SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    if (rc == SQLITE_OK && log == done) {
        keep_wal_frames = 0;
        keep_ckpt_ko_at = 0;
        return 1;
    }
    // tried again once the log has grown (a full disk: the file cannot grow)
    if (!keep_ckpt_ko_at.load())
        my_printf("[DB  ] app_db_exe_keep_ckpt_proc: %s: %d of %d pages copied back (%s)\n", keep_var.path.c_str(), done, log,
                  sqlite3_errstr(rc));
    keep_ckpt_ko_at = frames;
    return 0;
}

u32 app_db_exe_keep_log_put(const app_db_log_rec_t *rec, u32 cnt)
{
    if (!keep_var.on_flg.load()) return 0;
    u32 ok = 1;
    for (u32 i = 0; i < cnt; i++) {
        const app_db_log_rec_t &r = rec[i];
        const svc_db_bind_t b[] = {svc_db_bind_u32(r.id), svc_db_bind_u32(r.eve), svc_db_bind_u32(r.dev_id),
                                   svc_db_bind_u32(r.user_id), svc_db_bind_u32(r.res), svc_db_bind_text(r.message_str),
                                   svc_db_bind_u32(r.ts)};
        ok = svc_db_conn_exec(SVC_DB_RAM, "INSERT OR REPLACE INTO keep.keep_log (id, eve, dev_id, user_id, res, message_str, ts) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?)", b, 7, nullptr) && ok;
    }
    return ok;
}

u32 app_db_exe_keep_msk_put(u32 log_id, u32 mask)
{
    if (!keep_var.on_flg.load()) return 0;
    const svc_db_bind_t b[] = {svc_db_bind_u32(log_id), svc_db_bind_u32(mask)};
    return svc_db_conn_exec(SVC_DB_RAM, "INSERT OR REPLACE INTO keep.keep_msk (id, log_id, msk) VALUES (1, ?, ?)", b, 2, nullptr);
}

u32 app_db_exe_keep_log_drop(const u32 *ids, u32 cnt)
{
    if (!cnt) return 1;
    // by their ids: a row of another thread, given an id between them, may not be stored yet
    std::string in;
    for (u32 i = 0; i < cnt; i++) {
        if (i) in += ',';
        in += std::to_string(ids[i]);
    }
    sys_guard g(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(SVC_DB_RAM)));
    if (!keep_var.on_flg.load()) return 0;
    // needs no sync: a row found again at a start is in the event log already
    const u32 lazy = sqlite3_get_autocommit(keep_db()) && keep_sql("PRAGMA keep.synchronous = NORMAL", nullptr);
    keep_unsynced_flg = 1;
    const u32 ok = svc_db_ram_exec(("DELETE FROM keep.keep_log WHERE id IN (" + in + ")").c_str(), nullptr) &&
                   svc_db_ram_exec(("DELETE FROM keep.keep_msk WHERE log_id IN (" + in + ")").c_str(), nullptr);
    keep_unsynced_flg = 0;
    if (lazy) keep_lazy_raise();
    return ok;
}

u32 app_db_exe_keep_log_hand(const app_db_log_rec_t *rec)
{
    if (!keep_var.on_flg.load()) return 0;
    // synced when the statement returns, with the runtime mutex free
    keep_sync_ko_flg = 0;
    return app_db_exe_keep_log_put(rec, 1) && !keep_sync_ko_flg;
}
