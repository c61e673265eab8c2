// svc_db.h: the database service. Two connections: the configuration database (a file,
// "data/pnl.db", or "/ramdisk/tmp.db" in factory test) and the runtime database (":memory:",
// empty at every start). SQL 'now' is the application clock (mod_rtc_ts_get) on every connection.
//
// Locking: each connection is serialised by its recursive mutex of `sys`, held by execute for the
// call and by a transaction from start to stop. Prepare, step and the date functions take none.
// Lock order, always: SYS_MUTEX_DB (configuration), then SYS_MUTEX_DB_LOG (event log), then
// SYS_MUTEX_DB_EXE (runtime). Never take the configuration mutex while holding the runtime one.
//
// Results: 1 success, 0 failure. Execute and prepare write no log line (callers report), except
// the first failure of each storage kind on a connection (read-only, full, I/O error, cannot
// open, busy...), logged once with the engine's reason until a write reaches the storage again; a fetch that ends on an error logs it and
// marks the handle (svc_db_qres_err_tst).
#pragma once
#include <functional>
#include "runtime/types.h"

struct svc_db_stmt_t;                       // an open query, bound to its connection
typedef svc_db_stmt_t *svc_db_qres_t;       // NULL when there is none

// Row callback of the fetch: the caller's record, the column count and, by column position, the
// names, the texts (engine text form, NULL for SQL NULL; valid during the call) and byte lengths.
typedef int (*svc_db_fetch_cb_t)(void *rec, u32 col_cnt, const char *const *name,
                                 const char *const *text, const u32 *len);

// Calendar date and time.
struct svc_db_date_buf_t {
    u16 year;
    u8 month;                               // 1..12
    u8 day;                                 // 1..31
    u8 hour;
    u8 minute;
    u8 second;
    u8 wday;                                // 0 Sunday .. 6 Saturday (filled by ts_to_date_buf)
};
static_assert(sizeof(svc_db_date_buf_t) == 8);

enum svc_db_conn_id_t : u32 { SVC_DB_FILE = 0, SVC_DB_RAM = 1, SVC_DB_CONN_NUM = 2 };

inline constexpr const char *SVC_DB_FILE_PATH = "data/pnl.db";          // relative to the app folder
inline constexpr const char *SVC_DB_FILE_TEST_PATH = "/ramdisk/tmp.db"; // factory test (board path)
inline constexpr u32 SVC_DB_SELECT_MAX = 512;       // the select builder's statement, with its NUL
inline constexpr u32 SVC_DB_SELECT_PART_MAX = 255;  // its WHERE and ORDER BY texts

// Lifecycle. open 1: opens both connections (main_file 1 the file of the application folder,
// 0 the factory-test scratch file); open 0: closes both (0 when the engine refuses). Main thread,
// before any module thread reads.
u32 svc_db_install(u32 open, u32 main_file);
// The same open with an explicit configuration file path (start-up and tests).
u32 svc_db_open_path(const char *file_path);
// A database file readable by its owner only (it holds user codes and passwords): made with mode
// 0600 when missing, an existing one and its journals tightened to it.
void svc_db_file_mode_tighten(const char *path);
u32 svc_db_is_open(void);
// Opens of the databases so far: what a caller read from them before a new open is stale.
u32 svc_db_open_cnt_get(void);
// Retries of failed statements (set by the table installation as its last step).
void svc_db_retry_ena_set(u32 flag);
u32 svc_db_retry_ena_get(void);

// The storage of the configuration database: 1 from a write that failed on it (read-only,
// full, I/O error, busy... as logged above) until a write commits again. Any thread.
u32 svc_db_storage_ko_get(void);
// 1 when a configuration write of this thread failed on the storage since the last call; clears it.
u32 svc_db_storage_ko_take(void);
// Writes the configuration file's header back unchanged: 1 when the write committed (the storage
// takes writes), 0 when it failed (svc_db_storage_ko_get then 1). A connection opened read-only
// because the file could not be written is first opened again read-write when it can be now (the
// old one stays open until the databases close, for the queries other threads may hold on it).
u32 svc_db_write_probe(void);
// This thread's statements follow the retry policy (1, the default) or get one attempt (0): a
// caller that tries again later itself waits for no pause.
void svc_db_thread_retry_set(u32 flag);

// Finalizes (or gives back to the statement cache) the query and clears the slot; 1 if there was one.
u32 svc_db_qres_free(svc_db_qres_t *qres);
// 1 when the last fetch on this handle ended on an engine error rather than at the end of rows.
u32 svc_db_qres_err_tst(const svc_db_qres_t qres);

// Configuration database.
u32 svc_db_exec(const char *sql, u32 *changes);
u32 svc_db_exec_blob(const char *sql, const void *blob, u32 blob_len, u32 *changes);
u32 svc_db_query(const char *sql, svc_db_qres_t *out);
u32 svc_db_query_select(const char *tbl, u32 id, const char *where, const char *order, u32 offset,
                        u32 count, svc_db_qres_t *out);
// 1 a row was stepped (and given to cb when not NULL), 0 at the end or on an error.
u32 svc_db_fetch(svc_db_fetch_cb_t cb, void *rec, svc_db_qres_t *qres);
// The connection's last inserted row id into the record's first u32; 0 if it is 0 or rec is NULL.
u32 svc_db_get_last_id(void *rec);
// Nested transactions: start takes the connection's mutex and keeps it (1 unless BEGIN failed);
// stop(ok) ends a level and releases it once. Stop returns 1 only when the level ended well: an
// inner level 1 unless BEGIN had failed; the outermost 1 when COMMIT succeeded, 0 after a
// rollback (asked for, or because a level failed) or a failed BEGIN/COMMIT/ROLLBACK.
// Every start is matched by exactly one stop on the same thread.
u32 svc_db_transaction_start(void);
u32 svc_db_transaction_stop(u32 ok);
u32 svc_db_backup(const char *dst_path);
// Work that follows the outcome of this thread's open transaction on the connection, run in the
// order given once its outermost level has ended, with the connection's mutex released:
// after_commit runs fn when the transaction committed and drops it on a rollback (messages about
// a change); after_rollback runs fn when it rolled back or its BEGIN or COMMIT failed (the record
// of a failed change). Outside a transaction of this thread fn runs at once.
void svc_db_conn_after_commit(u32 conn, std::function<void()> fn);
void svc_db_conn_after_rollback(u32 conn, std::function<void()> fn);
// fn() inside one transaction level of the connection (its statements and the writes of the
// functions it calls commit once, at the outermost level): 1 when fn returned 1 and the level
// ended well (the outermost: COMMIT succeeded), 0 after a rollback or a failed BEGIN.
template <class F> u32 svc_db_conn_atomic(u32 conn, F &&fn);

// Runtime database: the same operations.
u32 svc_db_ram_exec(const char *sql, u32 *changes);
u32 svc_db_ram_exec_blob(const char *sql, const void *blob, u32 blob_len, u32 *changes);
u32 svc_db_ram_query(const char *sql, svc_db_qres_t *out);
u32 svc_db_ram_query_select(const char *tbl, u32 id, const char *where, const char *order,
                            u32 offset, u32 count, svc_db_qres_t *out);
u32 svc_db_ram_fetch(svc_db_fetch_cb_t cb, void *rec, svc_db_qres_t *qres);
u32 svc_db_ram_get_last_id(void *rec);
u32 svc_db_ram_transaction_start(void);
u32 svc_db_ram_transaction_stop(u32 ok);
u32 svc_db_ram_backup(const char *dst_path);

// Date functions (configuration connection, panel clock for 'now').
u32 svc_db_ts_to_date_buf(u32 ts, svc_db_date_buf_t *out, u32 local);
u32 svc_db_date_buf_to_ts(const svc_db_date_buf_t *in, u32 *ts);
u32 svc_db_get_dayofweek(u32 *dow);
u32 svc_db_get_current_ts(u32 *ts);

// Bound parameters: the same statement text for every value, so the statement cache serves it.
enum svc_db_bind_type_t : u32 { SVC_DB_BIND_NULL = 0, SVC_DB_BIND_U32, SVC_DB_BIND_TEXT, SVC_DB_BIND_BLOB };
struct svc_db_bind_t {
    svc_db_bind_type_t type;
    u32 num;                                // U32: the value; TEXT/BLOB: the byte length
    const void *ptr;                        // TEXT (NUL-terminated when num is 0) or BLOB bytes
};
inline svc_db_bind_t svc_db_bind_u32(u32 v) { return {SVC_DB_BIND_U32, v, nullptr}; }
inline svc_db_bind_t svc_db_bind_text(const char *s) { return {SVC_DB_BIND_TEXT, 0, s}; }
inline svc_db_bind_t svc_db_bind_blob(const void *p, u32 len) { return {SVC_DB_BIND_BLOB, len, p}; }

// Any connection, with parameters "?" bound in order (one statement). The retry policy applies.
// exec holds the connection's mutex for the call; *changes = the rows it changed.
u32 svc_db_conn_exec(u32 conn, const char *sql, const svc_db_bind_t *bind, u32 bind_cnt, u32 *changes);
u32 svc_db_conn_query(u32 conn, const char *sql, const svc_db_bind_t *bind, u32 bind_cnt, svc_db_qres_t *out);
// The select builder; the WHERE text may hold "?" parameters, bound from bind.
u32 svc_db_conn_query_select(u32 conn, const char *tbl, u32 id, const char *where, const char *order,
                             u32 offset, u32 count, const svc_db_bind_t *bind, u32 bind_cnt,
                             svc_db_qres_t *out);
u32 svc_db_conn_fetch(svc_db_fetch_cb_t cb, void *rec, svc_db_qres_t *qres);
u32 svc_db_conn_get_last_id(u32 conn, void *rec);
u32 svc_db_conn_transaction_start(u32 conn);
u32 svc_db_conn_transaction_stop(u32 conn, u32 ok);
u32 svc_db_conn_backup(u32 conn, const char *dst_path);
// Steps an open query one row without a callback: 1 row, 0 end or error (logged, handle marked).
// The row's columns are then read with the svc_db_col_ helpers.
u32 svc_db_step(svc_db_qres_t qres);
u32 svc_db_col_cnt(svc_db_qres_t qres);
u32 svc_db_col_is_null(svc_db_qres_t qres, u32 col);
const char *svc_db_col_text(svc_db_qres_t qres, u32 col, u32 *len);   // NULL for SQL NULL
// Integer columns read as the store reads them: unsigned decimal of the text, NULL 0.
u32 svc_db_col_u32(svc_db_qres_t qres, u32 col);
// Flag columns: 1 when the decimal value is nonzero, NULL 0.
u32 svc_db_col_flg(svc_db_qres_t qres, u32 col);
const void *svc_db_col_blob(svc_db_qres_t qres, u32 col, u32 *len);

// The engine's result code of this thread's last execute or prepare attempt (diagnostics, tests).
int svc_db_last_rc_get(void);
// The connection mutex of `sys` for conn (SYS_MUTEX_DB or SYS_MUTEX_DB_EXE).
u32 svc_db_conn_mutex_id(u32 conn);

// The runtime connection's owner of an attached file (the queue copy): a statement that failed on
// a storage error (busy, read-only, I/O, corrupt, full, cannot open) is offered to fn, and tried
// once more when fn returns 1 (it took the file out of the statements). NULL: none.
void svc_db_ram_file_fail_fn_set(u32 (*fn)(int rc));
// Each runtime statement outside a transaction is first offered to lower(sql): 1 when the owner
// of the attached file lowered the level at which the statement commits into it, and raise() is
// called after the statement. While this thread's flag is set (svc_db_thread_ram_lazy_set, an
// engine step) the owner syncs the file itself later; on every other thread sync() is called once
// the thread no longer holds the runtime mutex, before the execute returns: the statement's commit
// is as durable as a synced one, and no thread waits on the mutex across the sync. Set once by the
// owner; NULLs: none.
void svc_db_ram_lazy_fn_set(u32 (*lower)(const char *sql), void (*raise)(void), u32 (*sync)(void));
void svc_db_thread_ram_lazy_set(u32 flag);
// The runtime mutex held across several calls (an insert and the id of its row): a sync that a
// statement inside left to do runs once the outermost hold of this thread is released.
struct svc_db_ram_hold_t {
    svc_db_ram_hold_t();
    ~svc_db_ram_hold_t();
    svc_db_ram_hold_t(const svc_db_ram_hold_t &) = delete;
    svc_db_ram_hold_t &operator=(const svc_db_ram_hold_t &) = delete;
};

// Test and benchmark seams.
void svc_db_sleep_fn_set(void (*fn)(u32 ms));         // NULL: the real sleep
void svc_db_clock_fn_set(u32 (*fn)(void));            // NULL: mod_rtc_ts_get
u32 svc_db_clock_get(void);                           // the clock SQL 'now' reads
u64 svc_db_clock_read_cnt_get(void);                  // clock reads made by SQL since start
void svc_db_vfs_fault_set(u32 write_fail_cnt);        // the next n file writes fail (disk I/O error)
void svc_db_vfs_sync_fault_set(u32 sync_fail_cnt);   // the next n syncs fail (the engine's and the store's own)
// fn(path) runs on the syncing thread before every sync of the engine's files and the store's own
// (the queue copy's log, the report counter file); path may be NULL. NULL: none.
void svc_db_vfs_sync_hook_set(void (*fn)(const char *path));
void svc_db_cache_ena_set(u32 flag);                  // statement cache on (default) or off
u64 svc_db_commit_cnt_get(u32 conn);                  // write transactions committed since start

template <class F> u32 svc_db_conn_atomic(u32 conn, F &&fn)
{
    if (!svc_db_conn_transaction_start(conn)) {
        svc_db_conn_transaction_stop(conn, 0);
        return 0;
    }
    const u32 ok = fn() ? 1 : 0;
    return svc_db_conn_transaction_stop(conn, ok) && ok;
}
