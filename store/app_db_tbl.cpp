// app_db_tbl.cpp: the generic table-module operations (create and migrate, row reading by
// column position, bound writes, the configuration and runtime write patterns).
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include "runtime/sys.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

static u8 *tbl_field(void *rec, const app_db_col_t &c) { return static_cast<u8 *>(rec) + c.off; }
static const u8 *tbl_field(const void *rec, const app_db_col_t &c) { return static_cast<const u8 *>(rec) + c.off; }
static u32 tbl_u32(const void *rec, const app_db_col_t &c)
{
    u32 v;
    memcpy(&v, tbl_field(rec, c), sizeof(v));
    return v;
}
static void tbl_u32_set(void *rec, const app_db_col_t &c, u32 v) { memcpy(tbl_field(rec, c), &v, sizeof(v)); }

// len excludes the terminator. The minimum of 4 keeps the "@" and the suffix from overlapping:
// "@_ID" is the shortest key accepted, while "_ID" fails.
u32 app_db_text_key_tst(const char *text, u32 len)
{
    return text && len >= 4 && text[0] == '@' && memcmp(text + len - 3, "_ID", 3) == 0;
}

u32 app_db_bump(app_db_bump_t bump)
{
    if (bump == APP_DB_BUMP_NONE) return 1;
    return app_info_cfg_all_upd(bump == APP_DB_BUMP_KBD ? 1 : 0);
}

u32 app_db_tbl_ini(const app_db_tbl_t *t)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql += t->name;
    sql += " (";
    // tbl_user creates 19 of its 20 columns and lets its ALTER add the last, so new and old tables
    // end with the same column order.
    u32 n = t->create_cnt ? t->create_cnt : t->rd_cnt;
    for (u32 i = 0; i < n; i++) {
        if (i) sql += ", ";
        sql += t->rd[i].name;
        sql += ' ';
        sql += t->rd[i].decl;
    }
    sql += ")";
    u32 res = svc_db_conn_exec(t->conn, sql.c_str(), nullptr, 0, nullptr);
    // The steps run at every call. Once a column exists its ALTER fails, which also holds back
    // fix_sql, so a data fix follows only an ALTER that took effect. None of these results reach
    // the caller.
    for (const app_db_alter_t *a = t->alter; a && a->sql; a++)
        if (svc_db_conn_exec(t->conn, a->sql, nullptr, 0, nullptr) && a->fix_sql)
            svc_db_conn_exec(t->conn, a->fix_sql, nullptr, 0, nullptr);
    return res;
}

u32 app_db_tbl_cnt_get(const app_db_tbl_t *t, const char *where, const svc_db_bind_t *bind, u32 bind_cnt, u32 *cnt)
{
    if (!cnt) return 0;
    std::string sql = "SELECT COUNT(*) FROM ";
    sql += t->name;
    if (where) {
        sql += " WHERE ";
        sql += where;
    }
    svc_db_qres_t q = nullptr;
    // Without a WHERE text there is no placeholder to fill, so the binds are dropped. A failure
    // here or in the step leaves *cnt as it was.
    if (!svc_db_conn_query(t->conn, sql.c_str(), where ? bind : nullptr, where ? bind_cnt : 0, &q)) return 0;
    u32 res = svc_db_step(q);
    if (res) *cnt = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    return res;
}

u32 app_db_tbl_getdef(const app_db_tbl_t *t, void *rec)
{
    if (!rec) return 0;
    memset(rec, 0, t->rec_size);
    if (t->def) t->def(rec);
    return 1;
}

u32 app_db_tbl_select(const app_db_tbl_t *t, u32 id, const char *where, const char *order, u32 offset,
                      u32 count, svc_db_qres_t *q)
{
    return svc_db_conn_query_select(t->conn, t->name, id, where, order, offset, count, nullptr, 0, q);
}

u32 app_db_tbl_select_bind(const app_db_tbl_t *t, const char *where, const svc_db_bind_t *bind,
                           u32 bind_cnt, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return svc_db_conn_query_select(t->conn, t->name, 0, where, order, offset, count, bind, bind_cnt, q);
}

static void tbl_str_read(svc_db_qres_t q, u32 col, const app_db_col_t &c, void *rec)
{
    u32 len;
    const char *text = svc_db_col_text(q, col, &len);
    if (!text) return;                          // NULL: the field keeps its default
    char *dst = reinterpret_cast<char *>(tbl_field(rec, c));
    if (c.type == APP_DB_COL_LABEL && app_db_text_key_tst(text, len)) {
        char buf[256];
        // The translation is limited to the smaller of the buffer and the field, so the copy
        // below, terminator included, fits dst: a 33-byte field gives cap 33, a 300-byte one 256.
        u32 cap = c.cap < sizeof(buf) ? c.cap : sizeof(buf);
        if (app_info_str_lang_translate(text, buf, cap) > 0) {
            memcpy(dst, buf, strlen(buf) + 1);
            return;
        }
        // no text in the current language: the key itself is kept
    }
    // The terminator counts too: with cap 33, 32 characters are copied and 33 are not.
    if (len + 1 > c.cap) return;                // too long: read as the default, never cut
    memcpy(dst, text, len);
    dst[len] = 0;
}

void app_db_tbl_row_read(const app_db_tbl_t *t, svc_db_qres_t q, void *rec)
{
    // Result column i is matched to rd[i] by position alone, so the query must return the columns
    // in rd's order. The smaller count bounds the loop: surplus result columns are ignored, and
    // fields of absent ones keep what rec held.
    u32 n = svc_db_col_cnt(q);
    if (n > t->rd_cnt) n = t->rd_cnt;
    for (u32 i = 0; i < n; i++) {
        const app_db_col_t &c = t->rd[i];
        switch (c.type) {
        case APP_DB_COL_INT: tbl_u32_set(rec, c, svc_db_col_u32(q, i)); break;
        case APP_DB_COL_BOOL: tbl_u32_set(rec, c, svc_db_col_flg(q, i)); break;
        case APP_DB_COL_STR:
        case APP_DB_COL_LABEL: tbl_str_read(q, i, c, rec); break;
        case APP_DB_COL_BLOB: {
            u32 len;
            const void *p = svc_db_col_blob(q, i, &len);
            // An oversized or NULL blob leaves both length and bytes as they were, which after
            // app_db_tbl_getdef means the table's defaults. The u32 length sits first and the data
            // follows it.
            if (p && len <= c.cap) {
                memcpy(tbl_field(rec, c), &len, sizeof(len));
                memcpy(tbl_field(rec, c) + sizeof(u32), p, len);
            }
            break;
        }
        // APP_DB_COL_SKIP lands here: the column still uses up its position, so the later ones
        // stay aligned.
        default: break;
        }
    }
}

u32 app_db_tbl_fetch(const app_db_tbl_t *t, void *rec, svc_db_qres_t *q)
{
    if (!q || !svc_db_step(*q)) return 0;
    if (!rec) return 1;
    // Defaults are set again for each row, so a caller looping with one record never sees a value
    // left from the row before. With no row left, rec is not touched.
    app_db_tbl_getdef(t, rec);
    app_db_tbl_row_read(t, *q, rec);
    return 1;
}

u32 app_db_tbl_first_get(const app_db_tbl_t *t, const char *where, const svc_db_bind_t *bind,
                         u32 bind_cnt, const char *order, void *rec)
{
    svc_db_qres_t q = nullptr;
    if (!app_db_tbl_select_bind(t, where, bind, bind_cnt, order, 0, 1, &q)) return 0;
    u32 res = app_db_tbl_fetch(t, rec, &q);
    svc_db_qres_free(&q);
    return res;
}

// id is taken by value before rec is cleared, so passing rec->id of the same record works. When no
// row is found, rec keeps its contents.
u32 app_db_tbl_load(const app_db_tbl_t *t, u32 id, void *rec)
{
    if (!rec || id == 0) return 0;
    svc_db_qres_t q = nullptr;
    if (!app_db_tbl_select(t, id, nullptr, nullptr, 0, 0, &q)) return 0;
    u32 res = app_db_tbl_fetch(t, rec, &q);
    svc_db_qres_free(&q);
    return res;
}

u32 app_db_tbl_equal(const app_db_tbl_t *t, const void *a, const void *b)
{
    for (u32 i = 0; i < t->rd_cnt; i++) {
        const app_db_col_t &c = t->rd[i];
        switch (c.type) {
        case APP_DB_COL_INT:
        case APP_DB_COL_BOOL:
            if (tbl_u32(a, c) != tbl_u32(b, c)) return 0;
            break;
        case APP_DB_COL_STR:
        case APP_DB_COL_LABEL:
            if (strncmp(reinterpret_cast<const char *>(tbl_field(a, c)),
                        reinterpret_cast<const char *>(tbl_field(b, c)), c.cap) != 0)
                return 0;
            break;
        case APP_DB_COL_BLOB: {
            u32 la = tbl_u32(a, c), lb = tbl_u32(b, c);
            // Bytes are compared only when the common length fits the buffer; a larger length
            // would read past the field.
            if (la != lb || (la <= c.cap && memcmp(tbl_field(a, c) + 4, tbl_field(b, c) + 4, la) != 0)) return 0;
            break;
        }
        default: break;
        }
    }
    return 1;
}

// The bound values of the written columns, in order.
static void tbl_binds(const app_db_tbl_t *t, const void *rec, std::vector<svc_db_bind_t> &b)
{
    // The binds point into rec instead of copying its text and blobs, so rec must stay alive and
    // unchanged until the statement has run.
    b.clear();
    b.reserve(t->wr_cnt + 1);
    for (u32 i = 0; i < t->wr_cnt; i++) {
        const app_db_col_t &c = t->wr[i];
        const u8 *f = tbl_field(rec, c);
        switch (c.type) {
        case APP_DB_COL_STR:
        case APP_DB_COL_LABEL: {
            const char *s = reinterpret_cast<const char *>(f);
            u32 len = static_cast<u32>(strnlen(s, c.cap));
            b.push_back(len ? svc_db_bind_t{SVC_DB_BIND_TEXT, len, s} : svc_db_bind_text(""));
            break;
        }
        case APP_DB_COL_BLOB: {
            u32 len = tbl_u32(rec, c);
            b.push_back(svc_db_bind_blob(f + sizeof(u32), len <= c.cap ? len : c.cap));
            break;
        }
        // Every other type is written as the u32 at its offset, so wr must not list an
        // APP_DB_COL_SKIP column, which has no field.
        default: b.push_back(svc_db_bind_u32(tbl_u32(rec, c))); break;
        }
    }
}

u32 app_db_tbl_insert_row(const app_db_tbl_t *t, void *rec)
{
    if (!rec) return 0;
    std::string sql = "INSERT INTO ";
    sql += t->name;
    sql += '(';
    std::string vals;
    for (u32 i = 0; i < t->wr_cnt; i++) {
        if (i) {
            sql += ',';
            vals += ',';
        }
        sql += t->wr[i].name;
        vals += '?';
    }
    sql += ") VALUES (" + vals + ")";
    std::vector<svc_db_bind_t> b;
    tbl_binds(t, rec, b);
    // the statement and the id of its row as one step on this connection (on the runtime one, a
    // sync of the queue copy follows once the hold is let go)
    std::optional<svc_db_ram_hold_t> ram;
    // Only one of the two is engaged, and it is kept until return. Without it, another thread's
    // insert on the same connection could come between the statement and the read of the last id.
    std::optional<sys_guard> cfg;
    if (t->conn == SVC_DB_RAM) ram.emplace();
    else cfg.emplace(static_cast<sys_mutex_id_t>(svc_db_conn_mutex_id(t->conn)));
    u32 changes = 0;
    if (!svc_db_conn_exec(t->conn, sql.c_str(), b.data(), static_cast<u32>(b.size()), &changes) || changes != 1)
        return 0;
    u32 id = 0;
    if (!svc_db_conn_get_last_id(t->conn, &id)) return 0;
    // The id goes to the start of the record, so every record type must have its u32 id as first
    // member.
    memcpy(rec, &id, sizeof(id));
    return 1;
}

u32 app_db_tbl_update_row(const app_db_tbl_t *t, const void *rec, u32 *changes)
{
    if (!rec) return 0;
    std::string sql = "UPDATE ";
    sql += t->name;
    sql += " SET ";
    for (u32 i = 0; i < t->wr_cnt; i++) {
        if (i) sql += ',';
        sql += t->wr[i].name;
        sql += "=?";
    }
    sql += " WHERE id=?";
    std::vector<svc_db_bind_t> b;
    tbl_binds(t, rec, b);
    u32 id;
    memcpy(&id, rec, sizeof(id));
    // The id is bound last because its mark in WHERE comes after those of SET. An id with no row
    // is no error here: callers tell it from changes.
    b.push_back(svc_db_bind_u32(id));
    return svc_db_conn_exec(t->conn, sql.c_str(), b.data(), static_cast<u32>(b.size()), changes);
}

u32 app_db_tbl_delete_row(const app_db_tbl_t *t, u32 id, u32 *changes)
{
    std::string sql = "DELETE FROM ";
    sql += t->name;
    sql += " WHERE id=?";
    svc_db_bind_t b = svc_db_bind_u32(id);
    return svc_db_conn_exec(t->conn, sql.c_str(), &b, 1, changes);
}

static u32 tbl_id(const void *rec)
{
    u32 id;
    memcpy(&id, rec, sizeof(id));
    return id;
}

// Each configuration write and its version bump are one transaction: one durable commit, and a
// failed bump stores nothing.
u32 app_db_cfg_insert(const app_db_tbl_t *t, void *rec, app_db_bump_t bump)
{
    // The && order matters: no bump is tried after a failed insert. rec may already hold the new
    // id when the bump fails and the row is rolled back.
    return svc_db_conn_atomic(t->conn, [&] { return app_db_tbl_insert_row(t, rec) && app_db_bump(bump); });
}

u32 app_db_cfg_update(const app_db_tbl_t *t, const void *rec, u32 *changed, app_db_bump_t bump)
{
    if (!rec || tbl_id(rec) == 0) return 0;
    u32 written = 0;
    const u32 ok = svc_db_conn_atomic(t->conn, [&] {
        std::vector<u8> stored(t->rec_size);
        // Loading inside the transaction makes the comparison and the write work on the same
        // stored row.
        if (!app_db_tbl_load(t, tbl_id(rec), stored.data())) return 0u;
        // An identical record succeeds with written still 0, so neither the row nor the version is
        // touched.
        if (app_db_tbl_equal(t, rec, stored.data())) return 1u;
        u32 changes = 0;
        if (!app_db_tbl_update_row(t, rec, &changes) || changes != 1) return 0u;
        written = 1;
        return app_db_bump(bump);
    });
    if (ok && changed) *changed = written;
    return ok;
}

u32 app_db_cfg_delete(const app_db_tbl_t *t, const void *rec, app_db_bump_t bump)
{
    if (!rec) return 0;
    return svc_db_conn_atomic(t->conn, [&] {
        u32 changes = 0;
        // Deleting an id that is not there gives changes 0, which fails the whole call instead of
        // bumping the version for nothing.
        return app_db_tbl_delete_row(t, tbl_id(rec), &changes) && changes == 1 && app_db_bump(bump);
    });
}

u32 app_db_cfg_soft_delete(const app_db_tbl_t *t, const void *rec, app_db_bump_t bump)
{
    if (!rec) return 0;
    std::string sql = "UPDATE ";
    sql += t->name;
    // The table must have a del_flg column. The flag's old value is not tested, so a row already
    // marked still matches and bumps again.
    sql += " SET del_flg = 1 WHERE id = ?";
    svc_db_bind_t b = svc_db_bind_u32(tbl_id(rec));
    return svc_db_conn_atomic(t->conn, [&] {
        u32 changes = 0;
        return svc_db_conn_exec(t->conn, sql.c_str(), &b, 1, &changes) && changes == 1 && app_db_bump(bump);
    });
}

u32 app_db_exe_insert(const app_db_tbl_t *t, void *rec) { return app_db_tbl_insert_row(t, rec); }

u32 app_db_exe_update(const app_db_tbl_t *t, const void *rec)
{
    if (!rec || tbl_id(rec) == 0) return 0;
    u32 changes = 0;
    return app_db_tbl_update_row(t, rec, &changes) && changes == 1;
}

u32 app_db_exe_delete(const app_db_tbl_t *t, const u32 *id)
{
    if (!id) return 0;
    u32 changes = 0;
    return app_db_tbl_delete_row(t, *id, &changes) && changes == 1;
}
