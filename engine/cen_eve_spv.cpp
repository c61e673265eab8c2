// cen_eve_spv.cpp: the supervision-loss queue, filled by the supervision check. The losses found in
// one check are notified together: one SMS (without a device), one voice call and one cloud push
// over the union of their areas, one relay and one wired-output command; every loss gets its own
// receiving-centre report, automation event, notification entry and log entry. A row stays
// signalled until a flush of its areas.
#include "engine/cen_eve.h"

u32 cen_eve_spv_row_put(u32 vdev_id, u32 area_msk, u32 silent_flg)
{
    app_db_exe_vdev_eve_spv_rec_t r = {};
    r.vdev_id = vdev_id;
    r.st = silent_flg ? VDEV_EVE_ST_SILENT : VDEV_EVE_ST_NEW;
    r.area_msk = area_msk;
    if (app_db_exe_vdev_eve_spv_rec_insert(&r)) return 1;
    cen_eve_db_err("cen_exe_vdev_eve_spv_put", "SPV", "PUT");
    return 0;
}

void app_cen_exe_vdev_eve_spv_put(u32 vdev_id, u32 silent_flg)
{
    app_db_dev_rec_t d;
    if (!cen_eve_dev_load(vdev_id, &d) || !d.ena_flg) return;
    const u32 a = cen_eve_area_get(&d);
    if (!a) return;
    app_db_exe_vdev_eve_spv_rec_t r;
    if (app_db_exe_vdev_eve_spv_get(vdev_id, &r)) return;
    cen_eve_spv_row_put(vdev_id, a, silent_flg);
}

void app_cen_exe_vdev_eve_spv_proc(u32 /*sec*/)
{
    u32 ok = 0;
    auto rows = cen_eve_rows(app_db_exe_vdev_eve_spv_rec_select, app_db_exe_vdev_eve_spv_rec_fetch, "st = 3 OR st = 4", &ok);
    if (rows.empty()) {
        if (!ok) cen_eve_db_err("cen_exe_vdev_eve_spv_proc", "SPV", "PROC");
        return;
    }
    std::vector<app_db_dev_rec_t> devs(rows.size());
    std::vector<u32> loud(rows.size(), 0);
    u32 group_msk = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        loud[i] = cen_eve_dev_load(rows[i].vdev_id, &devs[i]) && rows[i].st == VDEV_EVE_ST_NEW;
        if (loud[i]) group_msk |= rows[i].area_msk;
    }
    u32 grouped = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        auto &r = rows[i];
        const app_db_dev_rec_t *d = &devs[i];
        if (loud[i] && !grouped) {
            grouped = 1;
            cen_eve_out->sms(16, nullptr, group_msk, group_msk, 0, 0, nullptr);
            cen_eve_out->vox(16, d, group_msk, group_msk, 0, 0);
            cen_eve_out->cld(16, 0, group_msk, 0, 0);
            mod_cen_relay_status_send(7, group_msk, d, 0);
            mod_cen_wire_status_send(8, group_msk, d);
        }
        if (loud[i]) {
            cen_eve_out->vig(14, d, r.area_msk, 0, 0, nullptr);
            cen_eve_out->zel(17, d, nullptr, r.area_msk, 0);
        }
        r.st = VDEV_EVE_ST_ACTIVE;
        cen_eve_notify(r.vdev_id, r.area_msk);
        cen_eve_out->log_save(17, d->id, 0, 0, nullptr, nullptr);
        ok = app_db_exe_vdev_eve_spv_rec_update(&r) && ok;
    }
    if (!ok) cen_eve_db_err("cen_exe_vdev_eve_spv_proc", "SPV", "PROC");
}

void app_cen_exe_vdev_eve_spv_flush(u32 area_msk)
{
    cen_eve_flush("spv", area_msk, "cen_exe_vdev_eve_spv_flush", "SPV");
}
