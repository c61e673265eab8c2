// app_db_dev_iot.cpp: the scene that a generic IoT device ("IOT001") is operated through. Writing
// the device creates or renames its scene while it is enabled, and removes it, the device's
// actions in other scenes and the triggers naming it while it is disabled.
#include <cstdio>
#include <cstring>
#include <vector>
#include "store/app_db_dev_int.h"
#include "store/store.h"
#include "store/svc_db.h"

// Keeps tbl_scene and tbl_scene_par in step with one IoT device, starting from dev_iot_scene_upd.
// The device's own scene is found through iot_dev_id; ena_flg then selects between creating or
// renaming it and the removal path. The statements depend on each other and open no transaction
// themselves, so they rely on the caller's.
static u32 iot_exec(const char *sql, const svc_db_bind_t *b, u32 n, u32 *changes = nullptr)
{
    dev_stmt_cnt_inc();
    return svc_db_conn_exec(SVC_DB_FILE, sql, b, n, changes);
}

// The first u32 column of the first row of sql; 1 when a row was read.
static u32 iot_first_u32(const char *sql, const svc_db_bind_t *b, u32 n, u32 *out)
{
    svc_db_qres_t q = nullptr;
    dev_stmt_cnt_inc();
    if (!svc_db_conn_query(SVC_DB_FILE, sql, b, n, &q)) return 0;
    // Without a row *out is left as it was, so callers test the result before using the value.
    u32 res = svc_db_step(q);
    if (res) *out = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    return res;
}

static void iot_scene_delete(u32 scene_id)
{
    const svc_db_bind_t b[1] = {svc_db_bind_u32(scene_id)};
    iot_exec("DELETE FROM tbl_scene WHERE id = ?", b, 1);
    if (app_db_scene_init_ena_hook) app_db_scene_init_ena_hook(1);
    iot_exec("DELETE FROM tbl_scene_par WHERE scene_id = ?", b, 1);
}

static u32 iot_scene_create(const app_db_dev_rec_t *rec)
{
    const svc_db_bind_t s[2] = {svc_db_bind_text(rec->name_str), svc_db_bind_u32(rec->id)};
    u32 changes = 0;
    // The tag is to contain the row's own id, which exists only after the insert, so 'S0' holds
    // its place until the update below; id 12 then gets "S12".
    if (!iot_exec("INSERT INTO tbl_scene(tag_str, ena_flg, lock_flg, home_flg, name_str, timer_secofday, "
                  "timer_dayofweek_msk, trig_eve, trig_par, trig_eve_flg, iot_dev_id) "
                  "VALUES ('S0', 0, 0, 0, ?, 0, 1, 1, 0, 0, ?)", s, 2, &changes) || changes != 1)
        return 0;
    u32 scene_id = 0;                       // the transaction holds the connection's mutex
    if (!svc_db_conn_get_last_id(SVC_DB_FILE, &scene_id)) return 0;
    char tag[16];
    snprintf(tag, sizeof(tag), "S%u", scene_id);
    const svc_db_bind_t t[2] = {svc_db_bind_text(tag), svc_db_bind_u32(scene_id)};
    if (!iot_exec("UPDATE tbl_scene SET tag_str = ? WHERE id = ?", t, 2, &changes) || changes != 1) return 0;
    const svc_db_bind_t a[2] = {svc_db_bind_u32(scene_id), svc_db_bind_u32(rec->id)};
    // The new scene's single action addresses the device itself with command C1 and no delay.
    return iot_exec("INSERT INTO tbl_scene_par(scene_id, ord, dev_id, delay_sec, dev_cmd_str, dev_par_str) "
                    "VALUES (?, 1, ?, 0, 'C1', '')", a, 2, &changes) && changes == 1;
}

u32 dev_iot_scene_upd(const app_db_dev_rec_t *rec)
{
    const svc_db_bind_t dev[1] = {svc_db_bind_u32(rec->id)};
    u32 scene_id = 0;
    const u32 found = iot_first_u32("SELECT id FROM tbl_scene WHERE iot_dev_id = ? ORDER BY id LIMIT 1", dev, 1, &scene_id);
    // Any value other than 1 takes the removal path.
    if (rec->ena_flg == 1) {
        if (!found) return iot_scene_create(rec);
        const svc_db_bind_t b[2] = {svc_db_bind_text(rec->name_str), svc_db_bind_u32(scene_id)};
        iot_exec("UPDATE tbl_scene SET name_str = ? WHERE id = ?", b, 2);
        return 1;
    }
    if (found) {
        iot_scene_delete(scene_id);
    } else if (iot_first_u32("SELECT scene_id FROM tbl_scene_par WHERE dev_id = ? ORDER BY id LIMIT 1", dev, 1,
                             &scene_id)) {
        // No scene is linked by iot_dev_id, so the first action naming the device leads to its
        // scene. That id may refer to a scene that no longer exists, hence the look-up before the
        // delete.
        const svc_db_bind_t b[1] = {svc_db_bind_u32(scene_id)};
        u32 id = 0;
        if (iot_first_u32("SELECT id FROM tbl_scene WHERE id = ?", b, 1, &id)) iot_scene_delete(scene_id);
    }
    // the device's actions left in other scenes, and the scenes they leave empty
    std::vector<u32> scenes;
    // The ids are gathered and the query freed before the loop deletes from the same table.
    svc_db_qres_t q = nullptr;
    dev_stmt_cnt_inc();
    if (svc_db_conn_query(SVC_DB_FILE, "SELECT DISTINCT scene_id FROM tbl_scene_par WHERE dev_id = ?", dev, 1, &q)) {
        while (svc_db_step(q)) scenes.push_back(svc_db_col_u32(q, 0));
        svc_db_qres_free(&q);
    }
    for (u32 id : scenes) {
        // The delete uses both binds; the two statements after it pass a count of 1 and so use the
        // scene id alone.
        const svc_db_bind_t b[2] = {svc_db_bind_u32(id), svc_db_bind_u32(rec->id)};
        iot_exec("DELETE FROM tbl_scene_par WHERE scene_id = ? AND dev_id = ?", b, 2);
        u32 cnt = 0;
        if (iot_first_u32("SELECT COUNT(*) FROM tbl_scene_par WHERE scene_id = ?", b, 1, &cnt) && cnt == 0)
            iot_exec("DELETE FROM tbl_scene WHERE id = ?", b, 1);
    }
    if (app_db_scene_init_ena_hook) app_db_scene_init_ena_hook(1);
    // trig_eve can hold a device id. Triggers naming this device return to 1 and flag 0, the
    // values a newly created scene starts with.
    iot_exec("UPDATE tbl_scene SET trig_eve = 1, trig_eve_flg = 0 WHERE trig_eve = ?", dev, 1);
    return 1;
}
