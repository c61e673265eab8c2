// cen_store.cpp: the panel's storage trouble. While the configuration database refuses writes, or
// a write it refused is still kept (store/app_db_pend.cpp), the central unit's second anomaly kind
// is on: confirmed, shown, logged and notified like every trouble (cen_anom.cpp); it goes off once
// everything kept is stored. MOD_CEN's thread, once a second.
#include "engine/cen_int.h"

static u32 cen_store_ko_flg;                // the trouble as last reported (MOD_CEN's thread)

void cen_store_proc(void)
{
    const u32 ko = app_db_pend_proc(1);
    if (ko == cen_store_ko_flg) return;
    mod_cen_dev_act_t a = {};
    if (!app_db_dev_unique_info_get(&a.dev, "ALARM", "ALA001")) return;     // tried again next second
    // before the engine's rebuild has made the row the report would go nowhere: next second
    char where[32];
    snprintf(where, sizeof(where), "vdev_id = %u", (a.dev.id & VDEV_DEV_ID_MSK) | VDEV_ANOM2_BIT);
    svc_db_qres_t q = nullptr;
    const u32 row = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(nullptr, &q);
    svc_db_qres_free(&q);
    if (!row) return;
    a.eve_msk = VDEV_ANOM2_BIT;
    a.on_flg = ko;
    app_cen_exe_dev_act_eve(&a);
    cen_store_ko_flg = ko;
    my_printf("[CEN ] cen_store_proc: storage trouble %s\n", ko ? "raised" : "cleared");
}
