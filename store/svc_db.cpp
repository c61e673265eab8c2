// svc_db.cpp: the database service: the connections' handles, execute with the retry policy,
// prepare, the select builder, fetch, last row id, column access and the named operations of the
// two connections. The statement cache is in svc_db_stmt.cpp, the nested transactions in
// svc_db_trans.cpp, opening and closing the databases in svc_db_open.cpp.
#include <sqlite3.h>
#include <unistd.h>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "store/svc_db_int.h"

svc_db_var_t svc_db_var;

static constexpr u32 DB_ATTEMPT_NUM = 5;
static constexpr u32 DB_RETRY_IOERR_MS = 500;
static constexpr u32 DB_RETRY_LOCKED_MS = 200;

static std::atomic<void (*)(u32)> db_sleep_fn{nullptr};
static std::atomic<u64> db_commit_cnt[SVC_DB_CONN_NUM];
thread_local int db_last_rc = SQLITE_OK;
static thread_local std::string db_last_msg;        // the engine's text of that failure
static thread_local u32 db_retry_off_flg = 0;       // 1: this thread's statements get one attempt
static thread_local u32 db_storage_ko_seen_flg = 0; // a configuration write of this thread failed on the storage
std::atomic<u32> db_storage_ko_flg{0};              // the configuration database refuses writes
std::atomic<u32 (*)(int)> db_ram_file_fail_fn{nullptr};          // svc_db_ram_file_fail_fn_set
static std::atomic<u32 (*)(const char *)> db_ram_lazy_lower_fn{nullptr};   // svc_db_ram_lazy_fn_set
static std::atomic<void (*)(void)> db_ram_lazy_raise_fn{nullptr};
static std::atomic<u32 (*)(void)> db_ram_lazy_sync_fn{nullptr};
static thread_local u32 db_ram_lazy_flg = 0;        // svc_db_thread_ram_lazy_set
static thread_local u32 db_ram_hold_depth = 0;      // this thread's holds of the runtime mutex (svc_db_ram_hold_t, execute)
static thread_local u32 db_ram_sync_due_flg = 0;    // a statement of this thread left its sync to the release

void svc_db_sleep_fn_set(void (*fn)(u32 ms)) { db_sleep_fn.store(fn); }
void svc_db_sleep_ms(u32 ms)
{
    void (*fn)(u32) = db_sleep_fn.load();
    if (fn) fn(ms);
    else usleep(ms * 1000);
}
int svc_db_last_rc_get(void) { return db_last_rc; }
u64 svc_db_commit_cnt_get(u32 conn) { return conn < SVC_DB_CONN_NUM ? db_commit_cnt[conn].load() : 0; }
int db_commit_hook(void *arg)
{
    db_commit_cnt[reinterpret_cast<uintptr_t>(arg)].fetch_add(1, std::memory_order_relaxed);
    return 0;                               // let the commit go on
}

// read by every thread; replaced only by the reopen of a read-only configuration connection
sqlite3 *svc_db_handle(u32 conn)
{
    return conn < SVC_DB_CONN_NUM ? __atomic_load_n(&svc_db_var.db[conn], __ATOMIC_ACQUIRE) : nullptr;
}
u32 svc_db_conn_mutex_id(u32 conn) { return conn == SVC_DB_RAM ? SYS_MUTEX_DB_EXE : SYS_MUTEX_DB; }
pthread_mutex_t *db_mutex(u32 conn) { return &sys.mutex[svc_db_conn_mutex_id(conn)]; }

// ---- the retry policy ----
// Up to 5 attempts; a disk I/O error waits 500 ms and a locked table 200 ms before the next one,
// only once retries are enabled; every other code (SQLITE_BUSY included) fails at once.
template <class F>
static u32 db_retry(F attempt)
{
    for (u32 i = 0; i < DB_ATTEMPT_NUM; i++) {
        int rc = attempt();
        db_last_rc = rc;
        if (rc == SQLITE_OK) return 1;
        db_last_msg = sqlite3_errstr(rc);
        u32 ms = 0;
        if (svc_db_var.db_retry_ena_flg && !db_retry_off_flg) {
            if ((rc & 0xff) == SQLITE_IOERR) ms = DB_RETRY_IOERR_MS;
            else if ((rc & 0xff) == SQLITE_LOCKED) ms = DB_RETRY_LOCKED_MS;
        }
        if (ms == 0 || i + 1 == DB_ATTEMPT_NUM) return 0;
        svc_db_sleep_ms(ms);
    }
    return 0;
}

static int db_bind(sqlite3_stmt *st, const svc_db_bind_t *bind, u32 bind_cnt)
{
    for (u32 i = 0; i < bind_cnt; i++) {
        const svc_db_bind_t &b = bind[i];
        int rc;
        int idx = static_cast<int>(i) + 1;
        switch (b.type) {
        case SVC_DB_BIND_U32: rc = sqlite3_bind_int64(st, idx, b.num); break;
        case SVC_DB_BIND_TEXT:
            rc = b.ptr ? sqlite3_bind_text(st, idx, static_cast<const char *>(b.ptr),
                                           b.num ? static_cast<int>(b.num) : -1, SQLITE_TRANSIENT)
                       : sqlite3_bind_null(st, idx);
            break;
        case SVC_DB_BIND_BLOB:
            rc = sqlite3_bind_blob(st, idx, b.ptr ? b.ptr : "", static_cast<int>(b.num), SQLITE_TRANSIENT);
            break;
        default: rc = sqlite3_bind_null(st, idx); break;
        }
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// One attempt of an execute. done_only: a returned row is a failure (execute with blob).
static int db_exec_once(u32 conn, const char *sql, const svc_db_bind_t *bind, u32 bind_cnt,
                        u32 done_only, u32 *changes)
{
    sqlite3 *db = svc_db_handle(conn);
    svc_db_stmt_t *s;
    int rc;
    u32 multi = 0;
    if (!svc_db_stmt_get(conn, sql, &s, &rc, &multi)) return rc;
    if (multi) {                            // several statements: the engine's one-shot execute
        svc_db_stmt_drop(s);
        if (bind_cnt) return SQLITE_MISUSE;
        char *err = nullptr;
        rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc == SQLITE_OK && changes) *changes = static_cast<u32>(sqlite3_changes(db));
        return rc;
    }
    rc = db_bind(s->st, bind, bind_cnt);
    if (rc != SQLITE_OK) {
        svc_db_stmt_drop(s);
        return rc;
    }
    while ((rc = sqlite3_step(s->st)) == SQLITE_ROW)
        if (done_only) break;
    if (rc != SQLITE_DONE) {
        svc_db_stmt_drop(s);
        return rc == SQLITE_ROW ? SQLITE_MISMATCH : rc;
    }
    if (changes) *changes = static_cast<u32>(sqlite3_changes(db));
    svc_db_stmt_put(s);
    return SQLITE_OK;
}

// The first failure of each kind that tells the storage cannot take a write (a read-only folder
// or file, a full disk, a failing medium, a lock held elsewhere) is logged once per connection
// and outage (again after a write has reached the storage): without it every configuration write
// and log entry would fail without a word. It also marks the storage as failing.
static void db_fail_note(u32 conn, const char *fn, const char *sql)
{
    static constexpr u32 storage_msk = 1u << SQLITE_PERM | 1u << SQLITE_BUSY | 1u << SQLITE_NOMEM |
                                       1u << SQLITE_READONLY | 1u << SQLITE_IOERR | 1u << SQLITE_CORRUPT |
                                       1u << SQLITE_FULL | 1u << SQLITE_CANTOPEN | 1u << SQLITE_NOTADB;
    const u32 kind = static_cast<u32>(db_last_rc) & 0xff;
    if (kind >= 32 || !(storage_msk & (1u << kind))) return;
    if (conn == SVC_DB_FILE) {
        db_storage_ko_seen_flg = 1;
        db_storage_ko_flg.store(1);
    }
    if (svc_db_var.fail_logged_msk[conn] & (1u << kind)) return;
    svc_db_var.fail_logged_msk[conn] |= 1u << kind;
    my_printf("[DB  ] %s: %s (%d) on the %s database in \"%.60s\"; later failures of this kind are not logged\n",
              fn, db_last_msg.c_str(), db_last_rc, conn == SVC_DB_RAM ? "runtime" : "configuration", sql);
}

// What tells that a write reached the storage: pages written to the file (a statement that
// changes nothing commits without a write, even on a full disk); the runtime database has no
// file, its commits count.
static u64 db_written_get(u32 conn)
{
    if (conn != SVC_DB_FILE) return db_commit_cnt[conn].load();
    int cur = 0, hi = 0;
    sqlite3 *db = svc_db_handle(conn);
    if (!db || sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &cur, &hi, 0) != SQLITE_OK) return 0;
    return static_cast<u64>(cur);
}

// A write reached the connection's storage: it takes writes again, and the next failure of every
// kind is logged again.
static void db_write_ok(u32 conn)
{
    svc_db_var.fail_logged_msk[conn] = 0;
    if (conn == SVC_DB_FILE) db_storage_ko_flg.store(0);
}

void svc_db_ram_file_fail_fn_set(u32 (*fn)(int rc)) { db_ram_file_fail_fn.store(fn); }
void svc_db_ram_lazy_fn_set(u32 (*lower)(const char *sql), void (*raise)(void), u32 (*sync)(void))
{
    db_ram_lazy_raise_fn.store(raise);
    db_ram_lazy_sync_fn.store(sync);
    db_ram_lazy_lower_fn.store(lower);
}
void svc_db_thread_ram_lazy_set(u32 flag) { db_ram_lazy_flg = flag ? 1 : 0; }

// The statement's commit into the attached file waits for a sync of it: the owner of the file
// lowers the level for the one statement (1) and raises it after. An engine step syncs at its
// close; any other thread when it lets the mutex go (db_ram_release). The caller holds the
// connection's mutex; inside a transaction its commit syncs.
static u32 db_ram_lazy_lower(u32 conn, const char *sql)
{
    if (conn != SVC_DB_RAM || svc_db_var.trans_depth[conn]) return 0;
    u32 (*fn)(const char *) = db_ram_lazy_lower_fn.load();
    if (!fn || !fn(sql)) return 0;
    if (!db_ram_lazy_flg) db_ram_sync_due_flg = 1;
    return 1;
}
static void db_ram_lazy_raise(void)
{
    if (void (*fn)(void) = db_ram_lazy_raise_fn.load()) fn();
}

// The runtime mutex taken and let go by this thread; the outermost release runs the sync a
// statement left to do, with the mutex free.
static void db_ram_take(u32 conn)
{
    sys_mutex_enter(db_mutex(conn));
    if (conn == SVC_DB_RAM) db_ram_hold_depth++;
}
static void db_ram_release(u32 conn)
{
    if (conn == SVC_DB_RAM) db_ram_hold_depth--;
    sys_mutex_leave(db_mutex(conn));
    if (conn != SVC_DB_RAM || db_ram_hold_depth || !db_ram_sync_due_flg) return;
    db_ram_sync_due_flg = 0;
    if (u32 (*fn)(void) = db_ram_lazy_sync_fn.load()) fn();
}
svc_db_ram_hold_t::svc_db_ram_hold_t() { db_ram_take(SVC_DB_RAM); }
svc_db_ram_hold_t::~svc_db_ram_hold_t() { db_ram_release(SVC_DB_RAM); }
namespace {
struct db_conn_hold_t {                 // execute's hold of the connection's mutex
    explicit db_conn_hold_t(u32 c) : conn(c) { db_ram_take(conn); }
    ~db_conn_hold_t() { db_ram_release(conn); }
    db_conn_hold_t(const db_conn_hold_t &) = delete;
    db_conn_hold_t &operator=(const db_conn_hold_t &) = delete;
    u32 conn;
};
}   // namespace

// A runtime statement that failed on a file attached to the connection: when the owner of the file
// takes it out of the statements (fn 1), the statement is tried once more, unless the engine ended
// the open transaction it was part of. The caller holds the connection's mutex.
template <class F>
static u32 db_ram_file_fail_retry(u32 conn, F attempt)
{
    static constexpr u32 file_msk = 1u << SQLITE_BUSY | 1u << SQLITE_READONLY | 1u << SQLITE_IOERR | 1u << SQLITE_CORRUPT |
                                    1u << SQLITE_FULL | 1u << SQLITE_CANTOPEN | 1u << SQLITE_PROTOCOL | 1u << SQLITE_NOTADB;
    u32 (*fn)(int) = db_ram_file_fail_fn.load();
    const u32 kind = static_cast<u32>(db_last_rc) & 0xff;
    if (conn != SVC_DB_RAM || !fn || kind >= 32 || !(file_msk & (1u << kind))) return 0;
    sqlite3 *db = svc_db_handle(conn);
    if (svc_db_var.trans_depth[conn] && sqlite3_get_autocommit(db)) return 0;
    if (!fn(db_last_rc)) return 0;
    const int rc = attempt();
    db_last_rc = rc;
    return rc == SQLITE_OK;
}

u32 svc_db_conn_exec(u32 conn, const char *sql, const svc_db_bind_t *bind, u32 bind_cnt, u32 *changes)
{
    if (!svc_db_handle(conn) || !sql) return 0;
    db_conn_hold_t g(conn);
    // writes happen only under the connection's mutex: one counted during the call is this one's
    const u64 written = db_written_get(conn);
    const u32 lazy = db_ram_lazy_lower(conn, sql);
    auto attempt = [&] { return db_exec_once(conn, sql, bind, bind_cnt, 0, changes); };
    const u32 ok = db_retry(attempt) || db_ram_file_fail_retry(conn, attempt);
    if (lazy) db_ram_lazy_raise();
    if (ok) {
        if (db_written_get(conn) != written) db_write_ok(conn);
        return 1;
    }
    db_fail_note(conn, "svc_db_exec", sql);
    return 0;
}

static u32 db_exec_blob(u32 conn, const char *sql, const void *blob, u32 blob_len, u32 *changes)
{
    if (!svc_db_handle(conn) || !sql) return 0;
    svc_db_bind_t b = svc_db_bind_blob(blob, blob_len);
    db_conn_hold_t g(conn);
    const u64 written = db_written_get(conn);
    const u32 lazy = db_ram_lazy_lower(conn, sql);
    auto attempt = [&] { return db_exec_once(conn, sql, &b, 1, 1, changes); };
    const u32 ok = db_retry(attempt) || db_ram_file_fail_retry(conn, attempt);
    if (lazy) db_ram_lazy_raise();
    if (ok) {
        if (db_written_get(conn) != written) db_write_ok(conn);
        return 1;
    }
    db_fail_note(conn, "svc_db_exec_blob", sql);
    return 0;
}

u32 svc_db_conn_query(u32 conn, const char *sql, const svc_db_bind_t *bind, u32 bind_cnt, svc_db_qres_t *out)
{
    if (!out) return 0;
    *out = nullptr;
    if (!svc_db_handle(conn) || !sql) return 0;
    return db_retry([&] {
        svc_db_stmt_t *s;
        int rc;
        if (!svc_db_stmt_get(conn, sql, &s, &rc, nullptr)) return rc;
        rc = db_bind(s->st, bind, bind_cnt);
        if (rc != SQLITE_OK) {
            svc_db_stmt_drop(s);
            return rc;
        }
        *out = s;
        return SQLITE_OK;
    });
}

static int db_append(char *buf, u32 &len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static int db_append(char *buf, u32 &len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, SVC_DB_SELECT_MAX - len, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<u32>(n) >= SVC_DB_SELECT_MAX - len) return 0;
    len += static_cast<u32>(n);
    return 1;
}

u32 svc_db_conn_query_select(u32 conn, const char *tbl, u32 id, const char *where, const char *order,
                             u32 offset, u32 count, const svc_db_bind_t *bind, u32 bind_cnt,
                             svc_db_qres_t *out)
{
    if (!out) return 0;
    *out = nullptr;
    if (!tbl) return 0;
    char sql[SVC_DB_SELECT_MAX];
    u32 len = 0;
    if (!db_append(sql, len, "SELECT * FROM %s", tbl)) return 0;
    if (id) {
        // the id is bound, so a select by id is one cached statement for every id
        if (!db_append(sql, len, " WHERE id = ?")) return 0;
        svc_db_bind_t b = svc_db_bind_u32(id);
        return svc_db_conn_query(conn, sql, &b, 1, out);
    }
    if (where) {
        if (strlen(where) > SVC_DB_SELECT_PART_MAX) return 0;
        if (!db_append(sql, len, " WHERE %s", where)) return 0;
    }
    if (order) {
        if (strlen(order) > SVC_DB_SELECT_PART_MAX) return 0;
        if (!db_append(sql, len, " ORDER BY %s", order)) return 0;
    }
    if (count && !db_append(sql, len, " LIMIT %u, %u", offset, count)) return 0;
    return svc_db_conn_query(conn, sql, where ? bind : nullptr, where ? bind_cnt : 0, out);
}

u32 svc_db_qres_free(svc_db_qres_t *qres)
{
    if (!qres || !*qres) return 0;
    svc_db_stmt_put(*qres);
    *qres = nullptr;
    return 1;
}

u32 svc_db_qres_err_tst(const svc_db_qres_t qres) { return qres && qres->err_flg ? 1 : 0; }

u32 svc_db_step(svc_db_qres_t qres)
{
    if (!qres) return 0;
    int rc = sqlite3_step(qres->st);
    if (rc == SQLITE_ROW) return 1;
    if (rc != SQLITE_DONE) {
        qres->err_flg = 1;
        my_printf("[DB  ] svc_db_step: %s (%d) in \"%.80s\"\n", sqlite3_errstr(rc), rc, qres->key.c_str());
    }
    return 0;
}

u32 svc_db_conn_fetch(svc_db_fetch_cb_t cb, void *rec, svc_db_qres_t *qres)
{
    if (!qres || !*qres) return 0;
    svc_db_stmt_t *s = *qres;
    if (!svc_db_step(s)) return 0;
    if (!cb) return 1;
    u32 n = static_cast<u32>(sqlite3_column_count(s->st));
    // per-thread arrays, grown once: no allocation per row
    thread_local std::vector<const char *> name, text;
    thread_local std::vector<u32> len;
    if (name.size() < n) {
        name.resize(n);
        text.resize(n);
        len.resize(n);
    }
    for (u32 i = 0; i < n; i++) {
        int c = static_cast<int>(i);
        name[i] = sqlite3_column_name(s->st, c);
        int type = sqlite3_column_type(s->st, c);
        text[i] = reinterpret_cast<const char *>(sqlite3_column_text(s->st, c));
        len[i] = static_cast<u32>(sqlite3_column_bytes(s->st, c));
        if (!text[i] && type != SQLITE_NULL) return 1;      // out of memory: the row is passed over
    }
    cb(rec, n, name.data(), text.data(), len.data());
    return 1;
}

u32 svc_db_conn_get_last_id(u32 conn, void *rec)
{
    sqlite3 *db = svc_db_handle(conn);
    if (!db || !rec) return 0;
    u32 id = static_cast<u32>(sqlite3_last_insert_rowid(db));
    if (id == 0) return 0;
    memcpy(rec, &id, sizeof(id));
    return 1;
}

u32 svc_db_storage_ko_get(void) { return db_storage_ko_flg.load(); }
u32 svc_db_storage_ko_take(void)
{
    const u32 seen = db_storage_ko_seen_flg;
    db_storage_ko_seen_flg = 0;
    return seen;
}
void svc_db_thread_retry_set(u32 flag) { db_retry_off_flg = flag ? 0 : 1; }
u32 svc_db_is_open(void) { return svc_db_handle(SVC_DB_FILE) && svc_db_handle(SVC_DB_RAM); }
void svc_db_retry_ena_set(u32 flag) { svc_db_var.db_retry_ena_flg = flag ? 1 : 0; }
u32 svc_db_retry_ena_get(void) { return svc_db_var.db_retry_ena_flg; }

// ---- column access of a stepped row ----
u32 svc_db_col_cnt(svc_db_qres_t q) { return q ? static_cast<u32>(sqlite3_column_count(q->st)) : 0; }
u32 svc_db_col_is_null(svc_db_qres_t q, u32 col)
{
    return sqlite3_column_type(q->st, static_cast<int>(col)) == SQLITE_NULL;
}
const char *svc_db_col_text(svc_db_qres_t q, u32 col, u32 *len)
{
    const char *t = reinterpret_cast<const char *>(sqlite3_column_text(q->st, static_cast<int>(col)));
    if (len) *len = t ? static_cast<u32>(sqlite3_column_bytes(q->st, static_cast<int>(col))) : 0;
    return t;
}
u32 svc_db_col_u32(svc_db_qres_t q, u32 col)
{
    int c = static_cast<int>(col);
    int type = sqlite3_column_type(q->st, c);
    if (type == SQLITE_INTEGER) {
        sqlite3_int64 v = sqlite3_column_int64(q->st, c);
        if (v >= 0) return static_cast<u32>(v);             // the same as the digits of its text
    }
    const char *t = svc_db_col_text(q, col, nullptr);
    // the digits of the text over its length modulo 256; NULL is measured (and logged) as 0
    return util_adecstr_to_ui_deprecated(t, my_strlen(t) % 256);
}
u32 svc_db_col_flg(svc_db_qres_t q, u32 col)
{
    int c = static_cast<int>(col);
    int type = sqlite3_column_type(q->st, c);
    if (type == SQLITE_NULL) return 0;
    if (type == SQLITE_INTEGER) return sqlite3_column_int64(q->st, c) != 0;
    return util_atol(reinterpret_cast<const char *>(sqlite3_column_text(q->st, c))) != 0;
}
const void *svc_db_col_blob(svc_db_qres_t q, u32 col, u32 *len)
{
    const void *p = sqlite3_column_blob(q->st, static_cast<int>(col));
    if (len) *len = static_cast<u32>(sqlite3_column_bytes(q->st, static_cast<int>(col)));
    return p;
}

// ---- the named operations of the two connections ----
u32 svc_db_exec(const char *sql, u32 *changes) { return svc_db_conn_exec(SVC_DB_FILE, sql, nullptr, 0, changes); }
u32 svc_db_exec_blob(const char *sql, const void *blob, u32 blob_len, u32 *changes)
{
    return db_exec_blob(SVC_DB_FILE, sql, blob, blob_len, changes);
}
u32 svc_db_query(const char *sql, svc_db_qres_t *out) { return svc_db_conn_query(SVC_DB_FILE, sql, nullptr, 0, out); }
u32 svc_db_query_select(const char *tbl, u32 id, const char *where, const char *order, u32 offset,
                        u32 count, svc_db_qres_t *out)
{
    return svc_db_conn_query_select(SVC_DB_FILE, tbl, id, where, order, offset, count, nullptr, 0, out);
}
u32 svc_db_fetch(svc_db_fetch_cb_t cb, void *rec, svc_db_qres_t *qres) { return svc_db_conn_fetch(cb, rec, qres); }
u32 svc_db_get_last_id(void *rec) { return svc_db_conn_get_last_id(SVC_DB_FILE, rec); }
u32 svc_db_transaction_start(void) { return svc_db_conn_transaction_start(SVC_DB_FILE); }
u32 svc_db_transaction_stop(u32 ok) { return svc_db_conn_transaction_stop(SVC_DB_FILE, ok); }
u32 svc_db_backup(const char *dst_path) { return svc_db_conn_backup(SVC_DB_FILE, dst_path); }

u32 svc_db_ram_exec(const char *sql, u32 *changes) { return svc_db_conn_exec(SVC_DB_RAM, sql, nullptr, 0, changes); }
u32 svc_db_ram_exec_blob(const char *sql, const void *blob, u32 blob_len, u32 *changes)
{
    return db_exec_blob(SVC_DB_RAM, sql, blob, blob_len, changes);
}
u32 svc_db_ram_query(const char *sql, svc_db_qres_t *out) { return svc_db_conn_query(SVC_DB_RAM, sql, nullptr, 0, out); }
u32 svc_db_ram_query_select(const char *tbl, u32 id, const char *where, const char *order,
                            u32 offset, u32 count, svc_db_qres_t *out)
{
    return svc_db_conn_query_select(SVC_DB_RAM, tbl, id, where, order, offset, count, nullptr, 0, out);
}
u32 svc_db_ram_fetch(svc_db_fetch_cb_t cb, void *rec, svc_db_qres_t *qres) { return svc_db_conn_fetch(cb, rec, qres); }
u32 svc_db_ram_get_last_id(void *rec) { return svc_db_conn_get_last_id(SVC_DB_RAM, rec); }
u32 svc_db_ram_transaction_start(void) { return svc_db_conn_transaction_start(SVC_DB_RAM); }
u32 svc_db_ram_transaction_stop(u32 ok) { return svc_db_conn_transaction_stop(SVC_DB_RAM, ok); }
u32 svc_db_ram_backup(const char *dst_path) { return svc_db_conn_backup(SVC_DB_RAM, dst_path); }
