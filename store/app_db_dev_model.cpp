// app_db_dev_model.cpp: tbl_dev_catalog, one enrolment counter per catalogue model. The table
// pattern without configuration-version bumps.
#include <cstring>
#include <iterator>
#include "runtime/sys.h"
#include "store/app_db_dev_int.h"
#include "store/app_db_tbl.h"

// Maps the catalogue record to its columns and reaches it through the generic table functions; the
// ord column serves as the counter. Both counter functions find their row through cat_rd by
// category and subcategory, and inserts and updates pass APP_DB_BUMP_NONE.
static const app_db_col_t cat_col[] = {
    APP_DB_COL_ID(app_db_dev_catalog_rec_t),
    APP_DB_COL(app_db_dev_catalog_rec_t, category_str, "VARCHAR(16)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_catalog_rec_t, subcategory_str, "VARCHAR(16)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_catalog_rec_t, ord, "INTEGER", APP_DB_COL_INT),
};
APP_DB_TBL_PLAIN(cat_tbl, "tbl_dev_catalog", SVC_DB_FILE, cat_col, app_db_dev_catalog_rec_t)

u32 app_db_dev_catalog_ini(void) { return app_db_tbl_ini(&cat_tbl); }
u32 app_db_dev_catalog_rec_getdef(app_db_dev_catalog_rec_t *rec) { return app_db_tbl_getdef(&cat_tbl, rec); }

u32 app_db_dev_catalog_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                                  svc_db_qres_t *qres)
{
    return app_db_tbl_select(&cat_tbl, id, where, order, offset, count, qres);
}

u32 app_db_dev_catalog_rec_fetch(app_db_dev_catalog_rec_t *rec, svc_db_qres_t *qres)
{
    return app_db_tbl_fetch(&cat_tbl, rec, qres);
}

u32 app_db_dev_catalog_rec_insert(app_db_dev_catalog_rec_t *rec) { return app_db_cfg_insert(&cat_tbl, rec, APP_DB_BUMP_NONE); }

u32 app_db_dev_catalog_rec_update(app_db_dev_catalog_rec_t *rec, u32 *changed)
{
    return app_db_cfg_update(&cat_tbl, rec, changed, APP_DB_BUMP_NONE);
}

static u32 cat_rd(const char *category, const char *subcategory, app_db_dev_catalog_rec_t *r)
{
    // Both codes are required; there is no wildcard as in the device counts.
    if (!category || !subcategory) return 0;
    const svc_db_bind_t b[2] = {svc_db_bind_text(category), svc_db_bind_text(subcategory)};
    return app_db_tbl_first_get(&cat_tbl, "category_str = ? AND subcategory_str = ?", b, 2, nullptr, r);
}

u32 app_db_dev_catalog_cnt_get(const char *category, const char *subcategory, u32 *count)
{
    app_db_dev_catalog_rec_t r;
    // For a model without a row the result is 0 and *count is not written, so a caller can tell it
    // from a stored count of 0.
    if (!cat_rd(category, subcategory, &r)) return 0;
    if (count) *count = r.ord;
    return 1;
}

u32 app_db_dev_catalog_cnt_inc(const char *category, const char *subcategory)
{
    sys_guard g(SYS_MUTEX_DB);                  // read, increment and write as one step
    app_db_dev_catalog_rec_t r;
    // A missing model is not created here: the call returns 0 and its row must be inserted
    // beforehand. An existing count of 7 is written back as 8.
    if (!cat_rd(category, subcategory, &r)) return 0;
    r.ord++;
    return app_db_dev_catalog_rec_update(&r, nullptr);
}
