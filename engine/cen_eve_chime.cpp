// cen_eve_chime.cpp: the chime queue: a door of a disarmed area opening plays the chime for tchime
// seconds on the sirens of all the door's areas; the row and its notification entry then go.
#include "engine/cen_eve.h"

void app_cen_exe_vdev_eve_chime_put(u32 vdev_id)
{
    app_db_dev_rec_t d;
    if (!cen_eve_dev_load(vdev_id, &d) || !d.ena_flg) return;
    const u32 a = cen_eve_area_get(&d);
    if (!(a & ~app_cen_exe_area_get(1))) return;       // every area of the door armed or arming
    app_db_exe_vdev_eve_chime_rec_t r;
    if (app_db_exe_vdev_eve_chime_get(vdev_id, &r)) return;
    r = {};
    r.vdev_id = vdev_id;
    r.st = VDEV_EVE_ST_NEW;
    r.area_msk = a;
    if (!app_db_exe_vdev_eve_chime_rec_insert(&r)) cen_eve_db_err("cen_exe_vdev_eve_chime_put", "CHIME", "PUT");
}

void app_cen_exe_vdev_eve_chime_proc(u32 sec)
{
    u32 ok = cen_eve_sec_count("chime", sec), sel = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_chime_rec_select, app_db_exe_vdev_eve_chime_rec_fetch, "st = 3", &sel);
    ok = ok && sel;
    const u32 tchime = cen_set_get().tchime;
    for (auto r : rows) {
        r.st = VDEV_EVE_ST_ACTIVE;
        r.sec = tchime;
        ok = app_db_exe_vdev_eve_chime_rec_update(&r) && ok;
        app_db_dev_rec_t d;
        if (!cen_eve_dev_load(r.vdev_id, &d)) continue;
        cen_eve_notify(r.vdev_id, r.area_msk);
        app_cen_exe_area_chime(r.area_msk);
        cen_eve_out->monitor_set("@ALERT_CHIME_ID", nullptr, &d);
        cen_eve_sir_send(7, 11, 0, r.area_msk);
    }
    auto ended = cen_eve_rows(app_db_exe_vdev_eve_chime_rec_select, app_db_exe_vdev_eve_chime_rec_fetch,
                              "st = 1 AND sec = 0", &sel);
    ok = ok && sel;
    for (const auto &r : ended) {
        ok = app_db_exe_vdev_eve_chime_rec_delete(&r.id) && ok;
        app_cen_exe_vdev_notify_flush(r.vdev_id, r.area_msk);
        mod_cen_notify_refresh();
    }
    if (!ok) cen_eve_db_err("cen_exe_vdev_eve_chime_proc", "CHIME", "PROC");
}

void app_cen_exe_vdev_eve_chime_flush(u32 area_msk)
{
    char sql[80];
    snprintf(sql, sizeof(sql), "DELETE FROM tbl_exe_vdev_eve_chime WHERE (area_msk & %u) > 0", area_msk);
    if (!svc_db_ram_exec(sql, nullptr)) cen_eve_db_err("cen_exe_vdev_eve_chime_flush", "CHIME", "FLUSH");
}
