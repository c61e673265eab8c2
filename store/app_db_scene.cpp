// app_db_scene.cpp: tbl_scene (scenes) and tbl_scene_par (their actions).
#include <cstdio>
#include <iterator>
#include <string>
#include "store/app_db_tbl.h"
#include "store/store.h"

// ---- tbl_scene ----
#define SC_I(F, DECL) APP_DB_COL(app_db_scene_rec_t, F, DECL, APP_DB_COL_INT)
#define SC_B(F, DECL) APP_DB_COL(app_db_scene_rec_t, F, DECL, APP_DB_COL_BOOL)
// The id must stay first: scene_tbl takes its written columns from scene_col + 1, so another
// column in that place would never be written.
static const app_db_col_t scene_col[] = {
    APP_DB_COL_ID(app_db_scene_rec_t),
    APP_DB_COL(app_db_scene_rec_t, tag_str, "VARCHAR(8)", APP_DB_COL_STR),
    SC_B(ena_flg, "BOOLEAN"), SC_B(lock_flg, "BOOLEAN"), SC_B(home_flg, "BOOLEAN"),
    APP_DB_COL(app_db_scene_rec_t, name_str, "VARCHAR(64)", APP_DB_COL_STR),
    SC_I(timer_secofday, "INTEGER"), SC_I(timer_dayofweek_msk, "INTEGER"),
    SC_I(trig_eve, "INTEGER"), SC_I(trig_par, "INTEGER"),
    SC_B(trig_eve_flg, "BOOLEAN DEFAULT 0"), SC_I(iot_dev_id, "INTEGER DEFAULT 0"),
};
// One column for each of the 12 fields of app_db_scene_rec_t; a field added to the record needs
// its column here and a new count.
static_assert(std::size(scene_col) == 12);
// Reading covers all 12 columns, writing the 11 after id.
static const app_db_tbl_t scene_tbl = {.name = "tbl_scene", .conn = SVC_DB_FILE, .rd = scene_col,
    .rd_cnt = std::size(scene_col), .wr = scene_col + 1, .wr_cnt = std::size(scene_col) - 1,
    .create_cnt = 0, .alter = nullptr, .rec_size = sizeof(app_db_scene_rec_t), .def = nullptr};

// For fixed statements without bound values; the count of changed rows is not asked for.
static u32 scene_exec(const char *sql) { return svc_db_conn_exec(SVC_DB_FILE, sql, nullptr, 0, nullptr); }

// Brings the table up to date at start-up. Each ALTER doubles as the test for an older table: it
// succeeds only while its column is missing, so the data fixes under it run once.
u32 app_db_scene_ini(void)
{
    u32 res = app_db_tbl_ini(&scene_tbl);
    // Once the column exists this fails and the block is skipped; otherwise each start would undo
    // later changes to ena_flg and trig_eve_flg.
    if (scene_exec("ALTER TABLE tbl_scene ADD trig_eve_flg BOOLEAN DEFAULT 0")) {
        // an older table: a schedule without days is off, a scene with a trigger has it active
        scene_exec("UPDATE tbl_scene SET ena_flg = 0 WHERE timer_dayofweek_msk = 0");
        // A row whose trig_eve is NULL does not match, since NOT (NULL = 0) is NULL, and keeps the
        // default 0.
        scene_exec("UPDATE tbl_scene SET trig_eve_flg = 1 WHERE NOT (trig_eve = 0)");
    }
    // The link reads tbl_dev, which therefore has to exist by now: the column is there at the next
    // start and the step is not repeated. EXISTS leaves scenes without a matching device at 0;
    // without it the subquery would set them to NULL.
    if (scene_exec("ALTER TABLE tbl_scene ADD iot_dev_id INTEGER DEFAULT 0")) {
        // existing IoT scenes are linked by name to the first live device of that name
        scene_exec("UPDATE tbl_scene SET iot_dev_id = (SELECT d.id FROM tbl_dev d WHERE d.name_str = "
                   "tbl_scene.name_str AND d.del_flg = 0 ORDER BY d.id LIMIT 1) WHERE EXISTS (SELECT 1 FROM "
                   "tbl_dev d WHERE d.name_str = tbl_scene.name_str AND d.del_flg = 0)");
    }
    // A refused ALTER is the normal case on a current table, so it does not count in the result.
    return res;
}

u32 app_db_scene_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&scene_tbl, nullptr, nullptr, 0, cnt); }
u32 app_db_scene_rec_getdef(app_db_scene_rec_t *rec) { return app_db_tbl_getdef(&scene_tbl, rec); }
u32 app_db_scene_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&scene_tbl, id, where, order, offset, count, q);
}
u32 app_db_scene_rec_fetch(app_db_scene_rec_t *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&scene_tbl, rec, q); }
// rec is both key and target: its id is read first, then the row is loaded over it.
u32 app_db_scene_load(app_db_scene_rec_t *rec) { return rec && app_db_tbl_load(&scene_tbl, rec->id, rec); }

// Works in two steps because the tag contains the id, which is known only after the row is
// inserted. rec is written to along the way, so its tag_str has changed even when 0 is returned.
u32 app_db_scene_rec_insert(app_db_scene_rec_t *rec)
{
    if (!rec) return 0;
    // the row, its tag and the version bump commit as one
    return svc_db_conn_atomic(SVC_DB_FILE, [&] {
        // Placeholder "S0" for the first write.
        snprintf(rec->tag_str, sizeof(rec->tag_str), "S%u", 0u);
        if (!app_db_tbl_insert_row(&scene_tbl, rec)) return 0u;
        // With a new id of 12 the tag becomes "S12". tag_str holds 8 characters, so S and up to
        // seven digits fit.
        snprintf(rec->tag_str, sizeof(rec->tag_str), "S%u", rec->id);
        svc_db_bind_t b[2] = {svc_db_bind_text(rec->tag_str), svc_db_bind_u32(rec->id)};
        u32 changes = 0;
        // A statement that runs but matches no row also counts as a failure, hence the test for
        // exactly one change.
        if (!svc_db_conn_exec(SVC_DB_FILE, "UPDATE tbl_scene SET tag_str = ? WHERE id = ?", b, 2, &changes) || changes != 1)
            return 0u;
        return app_db_bump(APP_DB_BUMP_CFG);
    });
}
u32 app_db_scene_rec_update(app_db_scene_rec_t *rec, u32 *changed)
{
    return app_db_cfg_update(&scene_tbl, rec, changed, APP_DB_BUMP_CFG);
}
u32 app_db_scene_rec_delete(app_db_scene_rec_t *rec)
{
    // A null record or id 0 returns 0 before the database is touched.
    return rec && rec->id && app_db_cfg_delete(&scene_tbl, rec, APP_DB_BUMP_CFG);
}

// The row is fetched into tmp and copied only on success, so a caller's record stays as it was
// when the row is not found.
u32 app_db_exe_scene_load(app_db_exe_scene_rec_t *rec)
{
    if (!rec || !rec->id) return 0;
    svc_db_qres_t q = nullptr;
    if (!app_db_exe_scene_rec_select(rec->id, nullptr, nullptr, 0, 0, &q)) return 0;
    app_db_exe_scene_rec_t tmp;
    u32 res = app_db_exe_scene_rec_fetch(&tmp, &q);
    // Freed before the fetch result is looked at, so both outcomes release the query.
    svc_db_qres_free(&q);
    if (res) *rec = tmp;
    return res;
}

// ---- tbl_scene_par ----
#define SP_I(F) APP_DB_COL(app_db_scene_par_rec_t, F, "INTEGER", APP_DB_COL_INT)
static const app_db_col_t scene_par_col[] = {
    APP_DB_COL_ID(app_db_scene_par_rec_t),
    SP_I(scene_id), SP_I(ord), SP_I(dev_id), SP_I(delay_sec),
    APP_DB_COL(app_db_scene_par_rec_t, dev_cmd_str, "VARCHAR(255)", APP_DB_COL_STR),
    APP_DB_COL(app_db_scene_par_rec_t, dev_par_str, "VARCHAR(255)", APP_DB_COL_STR),
};
static_assert(std::size(scene_par_col) == 7);
// Same split as scene_tbl: 7 columns read, 6 written, the id left out.
static const app_db_tbl_t scene_par_tbl = {.name = "tbl_scene_par", .conn = SVC_DB_FILE, .rd = scene_par_col,
    .rd_cnt = std::size(scene_par_col), .wr = scene_par_col + 1, .wr_cnt = std::size(scene_par_col) - 1,
    .create_cnt = 0, .alter = nullptr, .rec_size = sizeof(app_db_scene_par_rec_t), .def = nullptr};

u32 app_db_scene_par_ini(void) { return app_db_tbl_ini(&scene_par_tbl); }
u32 app_db_scene_par_rec_cnt_get(u32 *cnt, const char *where)
{
    return app_db_tbl_cnt_get(&scene_par_tbl, where, nullptr, 0, cnt);
}
u32 app_db_scene_par_rec_getdef(app_db_scene_par_rec_t *rec) { return app_db_tbl_getdef(&scene_par_tbl, rec); }
u32 app_db_scene_par_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&scene_par_tbl, id, where, order, offset, count, q);
}
u32 app_db_scene_par_rec_fetch(app_db_scene_par_rec_t *rec, svc_db_qres_t *q)
{
    return app_db_tbl_fetch(&scene_par_tbl, rec, q);
}
// No column here depends on the new id, so the shared insert is enough, without the second write a
// scene needs.
u32 app_db_scene_par_rec_insert(app_db_scene_par_rec_t *rec) { return app_db_cfg_insert(&scene_par_tbl, rec, APP_DB_BUMP_CFG); }
u32 app_db_scene_par_rec_update(app_db_scene_par_rec_t *rec, u32 *changed)
{
    return app_db_cfg_update(&scene_par_tbl, rec, changed, APP_DB_BUMP_CFG);
}
u32 app_db_scene_par_rec_delete(app_db_scene_par_rec_t *rec)
{
    return rec && rec->id && app_db_cfg_delete(&scene_par_tbl, rec, APP_DB_BUMP_CFG);
}
