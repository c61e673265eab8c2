// cen_utility.cpp: what the flasher, the backup module and the factory-test module (runtime/)
// need of the store and the engine, with runtime types only.
#include <cstdio>
#include <cstring>
#include "engine/cen_int.h"
#include "runtime/swd.h"
#include "runtime/utility.h"

// Thin entry points over the store and the engine that answer with plain 1 or 0 and need no engine
// types from the caller. They share no state except cen_var, which the install function resets.
// The device-activity function writes the flag of one state row directly and bypasses the event
// queues.
int svc_ldr_carrier_id_get(u32 *mac, u32 *mac_alt, u32 *seed)
{
    app_db_dev_rec_t rec;
    if (!app_db_dev_unique_info_get(&rec, "ALARM", "ALA201")) return 0;
    if (mac) *mac = rec.par.carrier.rf_id_a;
    if (mac_alt) *mac_alt = rec.par.carrier.rf_id_b;
    if (seed) *seed = rec.par.carrier.rf_id_c;
    return 1;
}

int app_utility_log_save(u32 eve, u32 res)
{
    app_db_dev_rec_t cen;
    // Without a panel record the entry is still saved, under device id 0.
    u32 dev_id = app_db_dev_unique_info_get(&cen, "ALARM", "ALA001") ? cen.id : 0;
    return app_db_log_save(eve, dev_id, 0, res, nullptr, nullptr) ? 1 : 0;
}

int app_utility_log_export(const char *path) { return app_db_log_export(path) ? 1 : 0; }
int app_utility_db_backup(const char *path) { return svc_db_backup(path) ? 1 : 0; }

// Has to run before anything uses cen_var, since the clear also wipes the mutex that is then
// created.
void app_fact_cen_install(void)
{
    memset(&cen_var, 0, sizeof(cen_var));
    sys_mutex_create(&cen_var.maint_mutex);
}

int app_fact_vdev_rebuild(void) { return app_cen_exe_vdev_st_rebuild() ? 1 : 0; }

int app_fact_dev_act(const void *par, u32 *panel_flg, u32 *kind, u32 *on_flg)
{
    mod_cen_dev_act_t act;
    // Copied out, so par needs no particular alignment but must hold a whole mod_cen_dev_act_t.
    memcpy(&act, par, sizeof(act));
    app_db_dev_rec_t cen;
    *panel_flg = app_db_dev_unique_info_get(&cen, "ALARM", "ALA001") && cen.id == act.dev.id ? 1 : 0;
    *kind = act.eve_msk;
    *on_flg = act.on_flg ? 1 : 0;
    char where[48];
    // The kind bit and the low 12 id bits form the key: kind 0x8000 of device 5 looks up 32773.
    snprintf(where, sizeof(where), "vdev_id = %u", static_cast<unsigned>((act.eve_msk & VDEV_EVE_MSK) | (act.dev.id & VDEV_DEV_ID_MSK)));
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_st_rec_t st;
    u32 found = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(&st, &q);
    svc_db_qres_free(&q);
    if (found) {
        st.flg = *on_flg;
        app_db_exe_vdev_st_rec_update(&st);
    }
    return 1;
}
