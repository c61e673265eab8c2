// svc_db_trans.cpp: the database service's nested transactions: BEGIN at the outermost start,
// COMMIT or ROLLBACK at its stop, and the work queued for the end of the outermost one.
#include <sqlite3.h>
#include <functional>
#include <utility>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/svc_db_int.h"

enum : u32 { DB_END_COMMIT = 1, DB_END_ROLLBACK = 2 };

u32 svc_db_conn_transaction_start(u32 conn)
{
    if (conn >= SVC_DB_CONN_NUM) return 0;
    sys_mutex_enter(db_mutex(conn));
    if (++svc_db_var.trans_depth[conn] == 1) {
        svc_db_var.trans_ok_flg[conn] = 1;
        svc_db_var.trans_begin_ko_flg[conn] = 0;
        if (!svc_db_conn_exec(conn, "BEGIN TRANSACTION", nullptr, 0, nullptr)) {
            svc_db_var.trans_begin_ko_flg[conn] = 1;
            my_printf("[DB  ] svc_db_transaction_start: BEGIN failed on connection %u (%d)\n", conn, db_last_rc);
        }
    }
    return svc_db_var.trans_begin_ko_flg[conn] ? 0 : 1;
}

// Queues fn for the end of this thread's transaction, or runs it at once outside one.
static void db_end_hook_put(u32 conn, u32 when, std::function<void()> fn)
{
    if (conn >= SVC_DB_CONN_NUM || !fn) return;
    {
        // waits for another thread's transaction to end: then there is none of ours
        sys_guard g(db_mutex(conn));
        if (svc_db_var.trans_depth[conn] > 0) {
            svc_db_var.end_hook[conn].emplace_back(when, std::move(fn));
            return;
        }
    }
    fn();
}
void svc_db_conn_after_commit(u32 conn, std::function<void()> fn) { db_end_hook_put(conn, DB_END_COMMIT, std::move(fn)); }
void svc_db_conn_after_rollback(u32 conn, std::function<void()> fn)
{
    db_end_hook_put(conn, DB_END_ROLLBACK, std::move(fn));
}

u32 svc_db_conn_transaction_stop(u32 conn, u32 ok)
{
    if (conn >= SVC_DB_CONN_NUM) return 0;
    std::vector<std::pair<u32, std::function<void()>>> hooks;
    u32 res, end = 0;
    {
        sys_guard g(db_mutex(conn));        // the caller holds it since the start: no wait here
        if (svc_db_var.trans_depth[conn] == 0) {
            my_printf("[DB  ] svc_db_transaction_stop: no transaction on connection %u\n", conn);
            return 0;
        }
        svc_db_var.trans_ok_flg[conn] &= ok ? 1 : 0;
        res = ok && !svc_db_var.trans_begin_ko_flg[conn];
        if (--svc_db_var.trans_depth[conn] == 0) {
            end = DB_END_ROLLBACK;
            if (!svc_db_var.trans_begin_ko_flg[conn]) {
                sqlite3 *db = svc_db_handle(conn);
                if (db && sqlite3_get_autocommit(db)) {
                    // the engine rolled the transaction back at a failed statement (a full disk,
                    // an I/O error), which was logged where it failed: nothing to commit
                    res = 0;
                } else if (svc_db_var.trans_ok_flg[conn]) {
                    if (svc_db_conn_exec(conn, "COMMIT", nullptr, 0, nullptr)) {
                        end = DB_END_COMMIT;
                    } else {
                        my_printf("[DB  ] svc_db_transaction_stop: COMMIT failed on connection %u (%d)\n", conn, db_last_rc);
                        res = 0;
                    }
                } else
                    res = 0;
                // a rollback asked for, or a COMMIT that failed and left the transaction open
                if (db && !sqlite3_get_autocommit(db) && !svc_db_conn_exec(conn, "ROLLBACK", nullptr, 0, nullptr))
                    my_printf("[DB  ] svc_db_transaction_stop: ROLLBACK failed on connection %u (%d)\n", conn, db_last_rc);
            }
            hooks.swap(svc_db_var.end_hook[conn]);
        }
        sys_mutex_leave(db_mutex(conn));    // the level taken by the matching start
    }
    for (auto &h : hooks)
        if (h.first & end) h.second();
    return res;
}
