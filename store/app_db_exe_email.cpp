// app_db_exe_email.cpp: the e-mail queue tbl_exe_email, whose rows carry the attachment as a blob.
// A row read hands its reader a counted-heap copy of the attachment (attach, attach_len); the
// reader releases it with app_db_exe_email_attach_free, exactly once.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_db_exe_keep.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

typedef app_db_exe_email_rec_t email_r;
#define E_I(F) APP_DB_COL(email_r, F, "INTEGER", APP_DB_COL_INT)

// Physical column order; the attachment is read and bound by hand (its field is a handle).
static const app_db_col_t email_col[] = {
    APP_DB_COL_ID(email_r),
    APP_DB_COL(email_r, to_str, "VARCHAR(64)", APP_DB_COL_STR),
    APP_DB_COL(email_r, subject_str, "VARCHAR(256)", APP_DB_COL_STR),
    APP_DB_COL(email_r, message_str, "VARCHAR(256)", APP_DB_COL_STR),
    APP_DB_COL(email_r, attach_name_str, "VARCHAR(32)", APP_DB_COL_STR),
    APP_DB_COL(email_r, silent_flg, "BOOLEAN", APP_DB_COL_BOOL),
    E_I(user_id), E_I(type), E_I(gsm_live_cnt), E_I(wifi_live_cnt), E_I(ts), E_I(abort_msk), E_I(area_msk),
    E_I(dev), E_I(attach_ts),
    {"attach", "BLOB", APP_DB_COL_SKIP, 0, 0},
};
static constexpr u32 EMAIL_ATTACH_COL = std::size(email_col) - 1;
static const app_db_tbl_t email_tbl = {.name = "tbl_exe_email", .conn = SVC_DB_RAM, .rd = email_col,
    .rd_cnt = std::size(email_col), .wr = email_col + 1, .wr_cnt = std::size(email_col) - 2,
    .create_cnt = 0, .alter = nullptr, .rec_size = sizeof(email_r), .def = nullptr};
static const char *const EMAIL_DUE = "ts < strftime('%s', 'now')";

void app_db_exe_email_attach_free(app_db_exe_email_rec_t *rec)
{
    if (!rec) return;
    if (u8 *p = app_db_exe_email_attach_get(rec)) my_free(p);
    app_db_exe_email_attach_set(rec, nullptr, 0);
}

u32 app_db_exe_email_ini(void) { return app_db_tbl_ini(&email_tbl); }
u32 app_db_exe_email_rec_getdef(app_db_exe_email_rec_t *rec) { return app_db_tbl_getdef(&email_tbl, rec); }
u32 app_db_exe_email_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&email_tbl, id, where, order, offset, count, q);
}

// The next row into rec with a heap copy of its attachment (NULL and 0 when empty or when the
// allocation fails). rec's earlier attachment is not freed here: it is the caller's.
u32 app_db_exe_email_rec_fetch(app_db_exe_email_rec_t *rec, svc_db_qres_t *q)
{
    if (!app_db_tbl_fetch(&email_tbl, rec, q)) return 0;
    if (!rec) return 1;
    app_db_exe_email_attach_set(rec, nullptr, 0);
    u32 len = 0;
    const void *blob = svc_db_col_cnt(*q) > EMAIL_ATTACH_COL ? svc_db_col_blob(*q, EMAIL_ATTACH_COL, &len) : nullptr;
    if (blob && len > 0) {
        u8 *buf = static_cast<u8 *>(my_malloc(len));
        if (buf) {
            memcpy(buf, blob, len);
            app_db_exe_email_attach_set(rec, buf, len);
        }
    }
    return 1;
}

u32 app_db_exe_email_rec_insert(app_db_exe_email_rec_t *rec)
{
    if (!rec) return 0;
    std::string sql = "INSERT INTO tbl_exe_email(", vals;
    std::vector<svc_db_bind_t> b;
    for (u32 i = 1; i < std::size(email_col); i++) {
        const app_db_col_t &c = email_col[i];
        sql += c.name;
        sql += i + 1 < std::size(email_col) ? "," : ")";
        vals += i + 1 < std::size(email_col) ? "?," : "?";
        const u8 *f = reinterpret_cast<const u8 *>(rec) + c.off;
        if (c.type == APP_DB_COL_STR) {
            const char *s = reinterpret_cast<const char *>(f);
            b.push_back(svc_db_bind_t{SVC_DB_BIND_TEXT, static_cast<u32>(strnlen(s, c.cap)), s});
        } else if (c.type == APP_DB_COL_SKIP) {
            const u8 *p = app_db_exe_email_attach_get(rec);
            b.push_back(p && rec->attach_len ? svc_db_bind_blob(p, rec->attach_len) : svc_db_bind_blob("", 0));
        } else {
            u32 v;
            memcpy(&v, f, sizeof(v));
            b.push_back(svc_db_bind_u32(v));
        }
    }
    sql += " VALUES (" + vals + ")";
    svc_db_ram_hold_t g;                    // the queue copy's sync follows its release
    u32 changes = 0;
    if (!svc_db_conn_exec(SVC_DB_RAM, sql.c_str(), b.data(), static_cast<u32>(b.size()), &changes) || changes != 1)
        return 0;
    return svc_db_conn_get_last_id(SVC_DB_RAM, &rec->id);
}

u32 app_db_exe_email_put(app_db_exe_email_rec_t *rec) { return app_db_exe_email_rec_insert(rec); }
u32 app_db_exe_email_rec_delete(const u32 *id) { return app_db_exe_delete(&email_tbl, id); }
u32 app_db_exe_email_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&email_tbl, nullptr, nullptr, 0, cnt); }

// The first row of where in order, read with its attachment.
static u32 email_first(const char *where, const svc_db_bind_t *b, u32 n, const char *order, app_db_exe_email_rec_t *rec)
{
    svc_db_qres_t q = nullptr;
    if (!app_db_tbl_select_bind(&email_tbl, where, b, n, order, 0, 1, &q)) return 0;
    u32 ok = app_db_exe_email_rec_fetch(rec, &q);
    svc_db_qres_free(&q);
    return ok;
}

u32 app_db_exe_email_rd(app_db_exe_email_rec_t *rec, u32 dev)
{
    std::string where = std::string(EMAIL_DUE) + " AND dev = ?";
    svc_db_bind_t b = svc_db_bind_u32(dev);
    return email_first(where.c_str(), &b, 1, "ts ASC", rec);
}

u32 app_db_exe_email_ready_to_send_tst(u32 dev, u32 all)
{
    std::string where = all ? "1" : EMAIL_DUE;
    svc_db_bind_t b = svc_db_bind_u32(dev);
    if (dev) where += " AND dev = ?";
    u32 cnt = 0;
    if (!app_db_tbl_cnt_get(&email_tbl, where.c_str(), &b, dev ? 1 : 0, &cnt)) return 0;
    return cnt > 0;
}

u32 app_db_exe_email_rec_requeue_modify(u32 id, u32 gsm_live_cnt, u32 wifi_live_cnt, u32 ts, u32 dev)
{
    if (id == 0) return 0;
    svc_db_bind_t b[] = {svc_db_bind_u32(gsm_live_cnt), svc_db_bind_u32(wifi_live_cnt), svc_db_bind_u32(ts),
                         svc_db_bind_u32(dev), svc_db_bind_u32(id)};
    u32 n = 0;
    // a move of tries, due time and bearer: no sync of its own (the next insert or delete makes it durable)
    if (!app_db_exe_keep_unsynced_exec("UPDATE tbl_exe_email SET gsm_live_cnt = ?, wifi_live_cnt = ?, ts = ?, dev = ? WHERE id=?",
                                       b, std::size(b), &n))
        return 0;
    return n == 1;
}

u32 app_db_exe_email_flush(u32 msk)
{
    svc_db_bind_t b = svc_db_bind_u32(~msk);
    u32 ok = svc_db_conn_exec(SVC_DB_RAM, "UPDATE tbl_exe_email SET abort_msk = (abort_msk & ?)", &b, 1, nullptr);
    return svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_email WHERE abort_msk = 0", nullptr, 0, nullptr) && ok;
}

u32 app_db_exe_email_prune(u32 age_sec)
{
    // the overdue rows first (the query is closed before the deletes)
    std::vector<app_db_exe_email_rec_t> rows;
    svc_db_bind_t b = svc_db_bind_u32(age_sec);
    svc_db_qres_t q = nullptr;
    if (!app_db_tbl_select_bind(&email_tbl, "dev = 3 AND ts < (strftime('%s', 'now') - ?)", &b, 1, nullptr, 0, 0, &q)) return 0;
    app_db_exe_email_rec_t rec;
    while (app_db_exe_email_rec_fetch(&rec, &q)) {
        app_db_exe_email_attach_free(&rec);     // the prune sends nothing: no copy kept
        rows.push_back(rec);
    }
    svc_db_qres_free(&q);
    for (app_db_exe_email_rec_t &r : rows) {
        if (r.type != 1 && r.type != 2) {
            app_db_dev_rec_t dev;
            const char *sub = app_db_ppp_run_tst_hook && app_db_ppp_run_tst_hook() ? "ALA004" : "ALA102";
            u32 found = app_db_dev_unique_info_get(&dev, "ALARM", sub);
            if (app_db_email_out_log_hook) app_db_email_out_log_hook(0, found ? &dev : nullptr, r.user_id, r.message_str);
        }
        app_db_exe_email_rec_delete(&r.id);
        my_printf("[PPP ] EMAIL aborted\n");
    }
    return rows.empty() ? 0 : 1;
}
