// svc_db_date.cpp: the date functions of the configuration connection (SQL 'now' is the panel
// clock) and the online backup of either connection.
#include <sqlite3.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "store/svc_db_int.h"

// Runs a one-row query and hands its first row to fn; 1 when a row came and fn accepted it.
template <class F>
static u32 date_query(const char *sql, const svc_db_bind_t *bind, u32 bind_cnt, F fn)
{
    svc_db_qres_t q = nullptr;
    if (!svc_db_conn_query(SVC_DB_FILE, sql, bind, bind_cnt, &q)) return 0;
    // A step that gives no row returns 0 at the end of rows and on an engine error alike, so fn
    // runs only with a row to read.
    u32 res = svc_db_step(q) ? fn(q) : 0;
    // The texts fn reads belong to the statement, so fn must take its values before this gives the
    // statement back.
    svc_db_qres_free(&q);
    return res;
}

// Two ASCII digits as a number, "07" giving 0 * 10 + 7 = 7. Nothing is checked here: the caller
// makes sure the text is long enough.
static u32 date_2dig(const char *t, u32 pos) { return static_cast<u32>((t[pos] - '0') * 10 + (t[pos + 1] - '0')); }

u32 svc_db_ts_to_date_buf(u32 ts, svc_db_date_buf_t *out, u32 local)
{
    if (!out) return 0;
    // The same value twice, because the statement has two "?" and they are bound in order.
    svc_db_bind_t b[2] = {svc_db_bind_u32(ts), svc_db_bind_u32(ts)};
    const char *sql = local
        ? "SELECT datetime(?, 'unixepoch', 'localtime'), strftime('%w', ?, 'unixepoch', 'localtime');"
        : "SELECT datetime(?, 'unixepoch'), strftime('%w', ?, 'unixepoch');";
    return date_query(sql, b, 2, [&](svc_db_qres_t q) -> u32 {
        u32 len;
        const char *t = svc_db_col_text(q, 0, &len);
        // The full form has 19 characters. A NULL or shorter text leaves the caller's buffer
        // untouched.
        if (!t || len < 19) return 0;
        // "YYYY-MM-DD HH:MM:SS" read by position
        out->year = static_cast<u16>(date_2dig(t, 0) * 100 + date_2dig(t, 2));
        out->month = static_cast<u8>(date_2dig(t, 5));
        out->day = static_cast<u8>(date_2dig(t, 8));
        out->hour = static_cast<u8>(date_2dig(t, 11));
        out->minute = static_cast<u8>(date_2dig(t, 14));
        out->second = static_cast<u8>(date_2dig(t, 17));
        const char *w = svc_db_col_text(q, 1, nullptr);
        out->wday = static_cast<u8>(w ? w[0] - '0' : 0);
        return 1;
    });
}

// The text carries no zone, so the engine reads the fields as UTC: 1970-01-02 00:00:00 gives
// 86400. A buffer filled with local 1 therefore does not convert back to the same timestamp unless
// local time is UTC. wday is ignored.
u32 svc_db_date_buf_to_ts(const svc_db_date_buf_t *in, u32 *ts)
{
    if (!in || !ts) return 0;
    char date[32];
    snprintf(date, sizeof(date), "%04d-%02d-%02d %02d:%02d:%02d", in->year, in->month, in->day,
             in->hour, in->minute, in->second);
    svc_db_bind_t b = svc_db_bind_text(date);
    return date_query("SELECT strftime('%s', ?)", &b, 1, [&](svc_db_qres_t q) -> u32 {
        const char *t = svc_db_col_text(q, 0, nullptr);
        if (!t) return 0;                   // not a date the engine knows
        long long v = strtoll(t, nullptr, 10);
        // Dates before 1970 give a negative count, and dates past the u32 range, in 2106, a larger
        // one. Both are refused with *ts unchanged.
        if (v < 0 || v > 0xffffffffLL) return 0;
        *ts = static_cast<u32>(v);
        return 1;
    });
}

// Without 'localtime' the weekday is that of the UTC date, which can differ from the local one
// around midnight.
u32 svc_db_get_dayofweek(u32 *dow)
{
    if (!dow) return 0;
    return date_query("SELECT strftime('%w', 'now');", nullptr, 0, [&](svc_db_qres_t q) -> u32 {
        const char *t = svc_db_col_text(q, 0, nullptr);
        if (!t) return 0;
        *dow = static_cast<u32>(t[0] - '0');
        return 1;
    });
}

u32 svc_db_get_current_ts(u32 *ts)
{
    if (!ts) return 0;
    return date_query("SELECT strftime('%s', 'now');", nullptr, 0, [&](svc_db_qres_t q) -> u32 {
        const char *t = svc_db_col_text(q, 0, nullptr);
        if (!t) return 0;
        *ts = static_cast<u32>(strtoll(t, nullptr, 10));
        return 1;
    });
}

// Online backup: 10 pages a step, 1 ms between steps; 1 when the copy finished.
u32 svc_db_conn_backup(u32 conn, const char *dst_path)
{
    sqlite3 *src = svc_db_handle(conn);
    if (!src || !dst_path) return 0;
    svc_db_file_mode_tighten(dst_path);      // the copy holds the codes too
    sqlite3 *dst = nullptr;
    if (sqlite3_open_v2(dst_path, &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // The engine usually hands out a handle even when the open fails, so it is closed here
        // too.
        sqlite3_close(dst);
        return 0;
    }
    u32 res = 0;
    sqlite3_backup *bk = sqlite3_backup_init(dst, "main", src, "main");
    if (bk) {
        int rc;
        // SQLITE_OK means pages remain, busy and locked are tried again, and SQLITE_DONE or
        // another error ends the loop. With no lock conflict, a 25-page database takes three steps
        // and two pauses.
        while ((rc = sqlite3_backup_step(bk, 10)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            svc_db_sleep_ms(1);
        // Finish reports an error that ended the steps and frees the backup object, which must
        // happen before the destination can be closed.
        res = sqlite3_backup_finish(bk) == SQLITE_OK;
    }
    if (sqlite3_close(dst) != SQLITE_OK) res = 0;
    return res;
}
