// svc_db_stmt.cpp: the database service's statement cache: idle prepared statements by their
// text, least recently used dropped.
#include <sqlite3.h>
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include "store/svc_db_int.h"

static constexpr u32 DB_CACHE_MAX = 64;     // idle statements kept per connection
static std::atomic<u32> db_cache_ena_flg{1};

// The flag drops before the caches are emptied, so a statement given back afterwards is finalized
// instead of refilling them. Statements in use are not touched.
void svc_db_cache_ena_set(u32 flag)
{
    db_cache_ena_flg.store(flag ? 1 : 0);
    if (!flag)
        for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) svc_db_cache_clear(c);
}

// Under mx, the list and the map hold the same idle statements; one handed out is in neither. The
// map's keys are views into each statement's own key string, so an entry must leave the map before
// its statement is deleted. It is a multimap because two queries open at once on the same text can
// both come back.
struct db_cache_t {
    std::mutex mx;
    std::list<svc_db_stmt_t *> lru;         // front: most recently given back
    std::unordered_multimap<std::string_view, std::list<svc_db_stmt_t *>::iterator> map;
};
// never destroyed: the connections stay open until the process ends
static db_cache_t *const db_cache = new db_cache_t[SVC_DB_CONN_NUM];

// Tells whether the text after the first statement holds more: " ;" is blank, " SELECT 2" is not,
// and a trailing comment counts as more.
static int db_blank_tst(const char *s)
{
    for (; s && *s; s++)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r' && *s != ';') return 0;
    return 1;
}

u32 svc_db_stmt_get(u32 conn, const char *sql, svc_db_stmt_t **out, int *rc_out, u32 *multi_flg)
{
    sqlite3 *db = svc_db_handle(conn);
    *out = nullptr;
    if (multi_flg) *multi_flg = 0;
    if (!db || !sql) {
        *rc_out = SQLITE_MISUSE;
        return 0;
    }
    if (db_cache_ena_flg.load()) {
        db_cache_t &c = db_cache[conn];
        std::lock_guard<std::mutex> g(c.mx);
        auto it = c.map.find(std::string_view(sql));
        if (it != c.map.end()) {
            svc_db_stmt_t *s = *it->second;
            // Taking the statement out of the cache gives it a single user until it is put back.
            c.lru.erase(it->second);
            c.map.erase(it);
            s->err_flg = 0;
            *out = s;
            *rc_out = SQLITE_OK;
            return 1;
        }
    }
    // The cache lock is already released, so other threads do not wait while the engine compiles.
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        *rc_out = rc;
        return 0;
    }
    if (!st) {                              // empty text or only a comment
        *rc_out = SQLITE_MISUSE;
        return 0;
    }
    // The engine compiled only the first statement, and tail points at the rest.
    if (multi_flg && !db_blank_tst(tail)) *multi_flg = 1;
    *out = new svc_db_stmt_t{st, conn, 0, std::string(sql)};
    *rc_out = SQLITE_OK;
    return 1;
}

void svc_db_stmt_drop(svc_db_stmt_t *s)
{
    if (!s) return;
    sqlite3_finalize(s->st);
    delete s;
}

void svc_db_stmt_put(svc_db_stmt_t *s)
{
    if (!s) return;
    // a statement of a connection replaced since it was prepared is not kept
    if (!db_cache_ena_flg.load() || s->conn >= SVC_DB_CONN_NUM || sqlite3_db_handle(s->st) != svc_db_handle(s->conn)) {
        svc_db_stmt_drop(s);
        return;
    }
    // Reset returns the error of the last step, if it had one. Clearing the bindings keeps old
    // parameter values from reaching the next user.
    if (sqlite3_reset(s->st) != SQLITE_OK || sqlite3_clear_bindings(s->st) != SQLITE_OK) {
        // the last step failed: keep no statement of uncertain state
        svc_db_stmt_drop(s);
        return;
    }
    svc_db_stmt_t *victim = nullptr;
    {
        db_cache_t &c = db_cache[s->conn];
        std::lock_guard<std::mutex> g(c.mx);
        c.lru.push_front(s);
        c.map.emplace(std::string_view(s->key), c.lru.begin());
        // The 65th idle statement pushes out the one at the back, never the one just added at the
        // front.
        if (c.lru.size() > DB_CACHE_MAX) {
            victim = c.lru.back();
            // Several entries may share this text, so the victim's is found by its address.
            auto range = c.map.equal_range(std::string_view(victim->key));
            for (auto it = range.first; it != range.second; ++it)
                if (*it->second == victim) {
                    c.map.erase(it);
                    break;
                }
            c.lru.pop_back();
        }
    }
    // Finalized outside the lock; NULL when nothing was pushed out.
    svc_db_stmt_drop(victim);
}

// Must run before a connection is closed, since sqlite3_close refuses while prepared statements
// remain. The list is swapped out under the lock and finalized after it.
void svc_db_cache_clear(u32 conn)
{
    if (conn >= SVC_DB_CONN_NUM) return;
    std::list<svc_db_stmt_t *> idle;
    {
        db_cache_t &c = db_cache[conn];
        std::lock_guard<std::mutex> g(c.mx);
        c.map.clear();
        idle.swap(c.lru);
    }
    for (svc_db_stmt_t *s : idle) svc_db_stmt_drop(s);
}
