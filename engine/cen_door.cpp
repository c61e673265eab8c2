// cen_door.cpp: doors and windows (the DOOR virtual devices: flg 1 open, par 1 frozen at arming):
// the checks and notifications at arming, the freeze, the log and receiving-centre reports, and a
// door's change of state. MOD_CEN's thread.
#include <cstring>
#include <vector>
#include "engine/cen_int.h"

namespace {
struct door_t {
    u32 vdev_id;
    app_db_dev_rec_t dev;
};
// The open doors (only those not frozen unless all_flg) whose device loads and shares an area.
std::vector<door_t> door_open_get(u32 area_msk, u32 all_flg)
{
    char where[96];
    if (all_flg) snprintf(where, sizeof(where), "NOT ((vdev_id & %u) = 0) AND flg = 1", VDEV_DOOR_BIT);
    else snprintf(where, sizeof(where), "NOT ((vdev_id & %u) = 0) AND flg = 1 AND par = 0", VDEV_DOOR_BIT);
    const std::vector<u32> ids = cen_vdev_st_ids(where);
    std::vector<door_t> out;
    for (u32 v : ids) {
        door_t d = {v, {}};
        d.dev.id = v & VDEV_DEV_ID_MSK;
        if (!app_db_dev_load(&d.dev) || !(d.dev.area_msk & area_msk)) continue;
        out.push_back(d);
    }
    return out;
}
}

u32 app_cen_exe_door_check(u32 area_msk, u32 all_flg) { return door_open_get(area_msk, all_flg).empty() ? 0 : 1; }

u32 app_cen_exe_door_check_notify_put(u32 area_msk, u32 all_flg)
{
    auto doors = door_open_get(area_msk, all_flg);
    for (const auto &d : doors) app_cen_exe_vdev_notify_put(d.vdev_id, d.dev.area_msk & area_msk);
    return doors.empty() ? 0 : 1;
}

u32 app_cen_exe_door_freeze(void)
{
    char sql[96];
    snprintf(sql, sizeof(sql), "UPDATE tbl_exe_vdev_st SET par = 1 WHERE (vdev_id & %u) > 0 AND flg = 1", VDEV_DOOR_BIT);
    return svc_db_ram_exec(sql, nullptr);
}

u32 app_cen_exe_door_log(u32 area_msk)
{
    auto doors = door_open_get(area_msk, 1);
    for (const auto &d : doors) app_db_log_save(31, d.dev.id, 0, 0, nullptr, nullptr);
    return doors.empty() ? 0 : 1;
}

u32 app_cen_exe_door_vig_send(u32 area_msk, const app_db_user_rec_t *user)
{
    auto doors = door_open_get(area_msk, 1);
    for (const auto &d : doors) cen_channel->vig_def_send(16, &d.dev, d.dev.area_msk & area_msk, 0, 0, user);
    return doors.empty() ? 0 : 1;
}

u32 app_cen_exe_door_eve_put(u32 vdev_id, u32 open_flg)
{
    app_db_dev_rec_t d = {};
    d.id = vdev_id & VDEV_DEV_ID_MSK;
    if (!app_db_dev_load(&d)) return 0;
    if (d.ena_flg) {
        u32 a = app_cen_exe_area_capability_get() & app_db_area_ena_get() & d.area_msk;
        if (open_flg) {
            app_cen_exe_vdev_notify_put(vdev_id, a);
            cen_channel->zel_def_send(170, &d, nullptr, 0, 0);
        } else {
            app_cen_exe_vdev_notify_flush(vdev_id, a);
            cen_channel->zel_def_send(176, &d, nullptr, 0, 0);
        }
    }
    mod_cen_notify_refresh();
    return 1;
}
