// cen_eve_chime.cpp: the chime queue: a door of a disarmed area opening plays the chime for tchime
// seconds on the sirens of all the door's areas; the row and its notification entry then go.
#include "engine/cen_eve.h"

namespace {
using rec_t = app_db_exe_vdev_eve_chime_rec_t;

u32 chime_admit(const app_db_dev_rec_t &, u32 a)
{
    return a & ~app_cen_exe_area_get(1);            // not every area of the door armed or arming
}

void chime_signal(const rec_t &r)
{
    app_db_dev_rec_t d;
    if (!cen_eve_dev_load(r.vdev_id, &d)) return;
    cen_eve_notify(r.vdev_id, r.area_msk);
    app_cen_exe_area_chime(r.area_msk);
    cen_eve_out->monitor_set("@ALERT_CHIME_ID", nullptr, &d);
    cen_eve_sir_send(7, 11, 0, r.area_msk);
}

u32 chime_end(const cen_eve_queue_t<rec_t> &k, rec_t &r)
{
    const u32 ok = k.db.remove(&r.id);
    app_cen_exe_vdev_notify_flush(r.vdev_id, r.area_msk);
    mod_cen_notify_refresh();
    return ok;
}

const cen_eve_queue_t<rec_t> q_chime = {CEN_EVE_NAMES(chime, "CHIME"), "st = 3", &app_db_set_rec_t::tchime,
                                        chime_admit, nullptr, nullptr, chime_signal, chime_end, CEN_EVE_STORE(chime)};
}

void app_cen_exe_vdev_eve_chime_put(u32 vdev_id) { cen_eve_queue_put(q_chime, vdev_id); }
void app_cen_exe_vdev_eve_chime_proc(u32 sec) { cen_eve_queue_proc(q_chime, sec); }
void app_cen_exe_vdev_eve_chime_flush(u32 area_msk) { cen_eve_queue_flush(q_chime, area_msk); }
