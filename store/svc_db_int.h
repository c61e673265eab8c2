// svc_db_int.h: internals of the database service shared by its files (not for other folders).
#pragma once
#include <sqlite3.h>
#include <pthread.h>
#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include "store/svc_db.h"

struct svc_db_stmt_t {
    sqlite3_stmt *st;                       // the engine's prepared statement
    u32 conn;                               // SVC_DB_FILE or SVC_DB_RAM
    u32 err_flg;                            // 1: the last step ended on an error
    std::string key;                        // the statement text it was prepared from (cache key)
};

struct svc_db_var_t {
    sqlite3 *db[SVC_DB_CONN_NUM];           // the two connections, NULL until opened
    u32 db_retry_ena_flg;                   // 1 once the table installation finished
    u32 trans_depth[SVC_DB_CONN_NUM];       // nesting depth of the open transaction
    u32 trans_ok_flg[SVC_DB_CONN_NUM];      // 1 while every level ended ok
    u32 trans_begin_ko_flg[SVC_DB_CONN_NUM];// 1 when the outermost BEGIN failed
    // work waiting for the end of the open transaction (guarded by the connection's mutex)
    std::vector<std::pair<u32, std::function<void()>>> end_hook[SVC_DB_CONN_NUM];
    u32 fail_logged_msk[SVC_DB_CONN_NUM];   // primary result codes whose first failure was logged
};
extern svc_db_var_t svc_db_var;

int svc_db_vfs_install(void);               // once, before the first connection is opened
u32 svc_db_vfs_sync_fault_take(void);       // 1: this sync is to fail (a test's svc_db_vfs_sync_fault_set)
void svc_db_vfs_sync_hook_run(const char *path);   // before a sync of path: a test's svc_db_vfs_sync_hook_set
void svc_db_sleep_ms(u32 ms);
sqlite3 *svc_db_handle(u32 conn);
// The statement cache: a prepared statement for the text (a cached one when there is one).
// 1 ok and *rc_out SQLITE_OK; 0 and the engine's code.
u32 svc_db_stmt_get(u32 conn, const char *sql, svc_db_stmt_t **out, int *rc_out, u32 *multi_flg);
void svc_db_stmt_put(svc_db_stmt_t *s);     // back to the cache (reset), or finalized
void svc_db_stmt_drop(svc_db_stmt_t *s);    // finalized
void svc_db_cache_clear(u32 conn);          // every idle statement of the connection finalized
// Shared by the service's files (svc_db.cpp, svc_db_stmt.cpp, svc_db_trans.cpp, svc_db_open.cpp).
extern thread_local int db_last_rc;         // this thread's last result code
extern std::atomic<u32> db_storage_ko_flg;  // the configuration database refuses writes
extern std::atomic<u32 (*)(int)> db_ram_file_fail_fn;      // svc_db_ram_file_fail_fn_set
pthread_mutex_t *db_mutex(u32 conn);        // the connection's mutex
int db_commit_hook(void *arg);              // counts a commit of the connection arg (its number)
