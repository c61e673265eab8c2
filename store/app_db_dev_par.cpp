// app_db_dev_par.cpp: the parameter rows of a device (tbl_dev_par): writing a record's class
// parameters as rows and applying stored rows back to a record, driven by the class tables.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "runtime/util.h"
#include "store/app_db_dev_int.h"
#include "store/svc_db.h"

static thread_local u64 dev_stmt_cnt;        // statements run by the store on this thread
u64 app_db_dev_stmt_cnt_get(void) { return dev_stmt_cnt; }
void dev_stmt_cnt_inc(void) { dev_stmt_cnt++; }

u32 dev_conv_u32(const char *text, u32 len) { return util_adecstr_to_ui_deprecated(text, len & 0xFF); }

// Signed decimal, strtol rules. A value in -2^31 .. 2^32-1 keeps its 32 bits whatever the width
// of long, so an area mask written unsigned reads back the same areas; anything wider reads 0.
u32 dev_conv_s32(const char *text)
{
    if (!text) return 0;
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return 0;
    return static_cast<u32>(v);
}

u32 dev_conv_flg(const char *text) { return util_atol(text) != 0; }

static u32 dev_fld_u32(const app_db_dev_rec_t *rec, const dev_par_desc_t &d)
{
    const u8 *p = reinterpret_cast<const u8 *>(rec) + d.off;
    if (d.size == 2) {
        u16 v;
        memcpy(&v, p, 2);
        return v;
    }
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

static void dev_fld_u32_set(app_db_dev_rec_t *rec, const dev_par_desc_t &d, u32 v)
{
    u8 *p = reinterpret_cast<u8 *>(rec) + d.off;
    if (d.size == 2) {
        u16 w = static_cast<u16>(v);
        memcpy(p, &w, 2);
    } else {
        memcpy(p, &v, 4);
    }
}

static u32 dev_par_row_insert(u32 dev_id, u32 par_id, const char *val)
{
    static const char sql[] = "INSERT INTO tbl_dev_par(dev_id, par_id, par_val) VALUES (?, ?, ?)";
    const svc_db_bind_t b[3] = {svc_db_bind_u32(dev_id), svc_db_bind_u32(par_id), svc_db_bind_text(val)};
    u32 changes = 0;
    dev_stmt_cnt_inc();
    return svc_db_conn_exec(SVC_DB_FILE, sql, b, 3, &changes) && changes == 1;
}

u32 dev_par_rec_insert(const app_db_dev_rec_t *rec)
{
    if (!rec) return 0;
    const dev_cls_t *cls = dev_cls_get(rec);
    if (!cls) {
        // a device without parameters: every "ALARM" kind, and the generic IoT device
        if (strncmp(rec->category_str, "ALARM", sizeof(rec->category_str)) == 0) return 1;
        return app_info_dev_iot_def_tst(rec);
    }
    const u32 sel = cls->wr_sel ? cls->wr_sel(rec) : 1;
    for (u32 i = 0; i < cls->cnt; i++) {
        const dev_par_desc_t &d = cls->desc[i];
        if (!(d.wr_msk & sel)) continue;
        char val[256];
        const u8 *p = reinterpret_cast<const u8 *>(rec) + d.off;
        if (d.conv == DEV_PAR_T) {
            size_t n = strnlen(reinterpret_cast<const char *>(p), d.size);
            memcpy(val, p, n);
            val[n] = 0;
        } else if (d.conv == DEV_PAR_KEY) {
            const u32 type = rec->par.rem.keys[d.aux].type;
            snprintf(val, sizeof(val), "%u", (type >= 1 && type <= 9) ? dev_fld_u32(rec, d) : d.aux);
        } else {
            snprintf(val, sizeof(val), "%u", dev_fld_u32(rec, d));
        }
        if (!dev_par_row_insert(rec->id, d.par_id, val)) return 0;
    }
    return 1;
}

// The class and its read selector depend on the common fields alone (codes, ord), which no parameter
// row sets: a reader of many rows takes them once.
static void dev_par_apply_cls(app_db_dev_rec_t *rec, const dev_cls_t *cls, u32 sel, u32 par_id, const char *val, u32 len)
{
    if (!cls || !val || len > 254) return;
    for (u32 i = 0; i < cls->cnt; i++) {
        const dev_par_desc_t &d = cls->desc[i];
        if (d.par_id != par_id || !(d.rd_msk & sel)) continue;
        switch (d.conv) {
        case DEV_PAR_U: dev_fld_u32_set(rec, d, dev_conv_u32(val, len)); break;
        case DEV_PAR_S: dev_fld_u32_set(rec, d, dev_conv_s32(val)); break;
        case DEV_PAR_F: dev_fld_u32_set(rec, d, dev_conv_flg(val)); break;
        case DEV_PAR_S16: dev_fld_u32_set(rec, d, static_cast<u32>(strtol(val, nullptr, 10))); break;
        case DEV_PAR_KEY: {
            const u32 type = rec->par.rem.keys[d.aux].type;        // its row came first
            if (type >= 1 && type <= 6) dev_fld_u32_set(rec, d, dev_conv_s32(val));
            else if (type >= 7 && type <= 9) dev_fld_u32_set(rec, d, dev_conv_u32(val, len));
            break;
        }
        case DEV_PAR_T: {
            char *f = reinterpret_cast<char *>(rec) + d.off;
            memset(f, 0, d.size);
            if (len <= d.aux && len < d.size) memcpy(f, val, len);
            break;
        }
        default: break;
        }
        return;
    }
}

u32 app_db_dev_par_walk_open(app_db_dev_par_walk_t *w, const u32 *par_id, u32 n, const char *dev_where,
                             const svc_db_bind_t *bind, u32 bind_cnt)
{
    *w = {};
    if (n == 0 || n > 32) return 0;
    // the devices first (CROSS JOIN keeps that order): the parameter rows of those selected only,
    // through the device index, already in device and row order
    std::string sql = "SELECT p.dev_id, p.par_id, p.par_val FROM tbl_dev d CROSS JOIN tbl_dev_par p ON p.dev_id = d.id "
                      "WHERE p.par_id IN (";
    for (u32 i = 0; i < n; i++) sql += (i ? ", " : "") + std::to_string(par_id[i]);   // numbers only
    sql += ")";
    if (dev_where) sql.append(" AND (").append(dev_where).append(")");
    sql += " ORDER BY d.id, p.id";
    dev_stmt_cnt_inc();
    if (!svc_db_conn_query(SVC_DB_FILE, sql.c_str(), dev_where ? bind : nullptr, dev_where ? bind_cnt : 0, &w->q)) return 0;
    w->row_flg = svc_db_step(w->q);
    return 1;
}

void app_db_dev_par_walk_apply(app_db_dev_par_walk_t *w, app_db_dev_rec_t *rec)
{
    if (!w->q) return;
    const dev_cls_t *cls = dev_cls_get(rec);
    const u32 sel = cls && cls->rd_sel ? cls->rd_sel(rec) : 1;
    for (; w->row_flg; w->row_flg = svc_db_step(w->q)) {
        const u32 dev = svc_db_col_u32(w->q, 0);
        if (dev > rec->id) return;
        if (dev < rec->id) continue;
        u32 len = 0;
        const char *val = svc_db_col_text(w->q, 2, &len);
        if (val) dev_par_apply_cls(rec, cls, sel, svc_db_col_u32(w->q, 1), val, len);
    }
}

void app_db_dev_par_walk_close(app_db_dev_par_walk_t *w)
{
    svc_db_qres_free(&w->q);
    w->row_flg = 0;
}

void dev_par_apply(app_db_dev_rec_t *rec, u32 par_id, const char *val, u32 len)
{
    if (!rec || !val || len > 254) return;
    const dev_cls_t *cls = dev_cls_get(rec);
    if (!cls) return;
    dev_par_apply_cls(rec, cls, cls->rd_sel ? cls->rd_sel(rec) : 1, par_id, val, len);
}

u32 dev_par_rec_read(app_db_dev_rec_t *rec)
{
    static const char sql[] = "SELECT par_id, par_val FROM tbl_dev_par WHERE dev_id = ? ORDER BY id";
    const svc_db_bind_t b[1] = {svc_db_bind_u32(rec->id)};
    svc_db_qres_t q = nullptr;
    dev_stmt_cnt_inc();
    if (!svc_db_conn_query(SVC_DB_FILE, sql, b, 1, &q)) return 0;
    const dev_cls_t *cls = dev_cls_get(rec);
    const u32 sel = cls && cls->rd_sel ? cls->rd_sel(rec) : 1;
    while (svc_db_step(q)) {
        u32 len = 0;
        const char *val = svc_db_col_text(q, 1, &len);
        if (val) dev_par_apply_cls(rec, cls, sel, svc_db_col_u32(q, 0), val, len);
    }
    svc_db_qres_free(&q);
    return 1;
}
