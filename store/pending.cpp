// store/pending.cpp: stand-ins until the real functions land; delete each as it does.
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "store/store.h"

// Installation: only the tables built so far (settings, small tables, runtime state tables).
u32 app_db_install(u32 /*mode*/, const app_db_dev_rec_t * /*carrier*/)
{
    my_printf("[APDB] app_db_install: not built, only the settings, small, device and runtime tables\n");
    u32 ok = app_db_set_ini() && app_db_service_ini() && app_db_area_ini() && app_db_room_ini() &&
             app_db_expo_ini() && app_db_apk_ini() && app_db_ssid_ini() && app_db_timeslot_ini() &&
             app_db_dev_ini() && app_db_dev_catalog_ini() && app_db_log_ini() && app_db_log_ima_ini();
    u32 cnt = 0;
    app_db_set_rec_t set;
    if (ok && app_db_set_rec_cnt_get(&cnt) && cnt == 0) {
        app_db_set_factory_get(&set);
        ok = app_db_set_rec_insert(&set);
    }
    ok = ok && app_db_set_load(&set) && app_db_log_ini() && app_db_log_ima_ini();
    // the stand-in goes on without the data files (the real installation fails then)
    if (ok && !app_info_init(1, set.lang_str, set.cfg_ver, set.kbd_cfg_ver))
        my_printf("[APDB] app_db_install: catalogue or language texts missing\n");
    else if (ok && !app_info_catalog_subcategory_to_dev_catalog())
        my_printf("[APDB] app_db_install: catalogue kinds not counted\n");
    u32 area_cnt = 0;
    ok = ok && app_db_area_rec_cnt_get(&area_cnt) && app_db_exe_area_ini();
    for (u32 i = 0; ok && i < area_cnt; i++) {
        app_db_exe_area_rec_t a;
        app_db_exe_area_rec_getdef(&a);
        a.myid = i;
        ok = app_db_exe_area_rec_insert(&a);
    }
    if (ok && app_db_service_rec_cnt_get(&cnt) && cnt == 0) {
        app_db_service_rec_t s;
        app_db_service_rec_getdef(&s);
        s.email_port = 25;
        ok = app_db_service_rec_insert(&s);
    }
    if (ok && !prog_identity_update()) my_printf("[PROG] PNL Serial Number failure\n");
    ok = ok && app_db_exe_vig_ini() && app_db_exe_sms_ini() && app_db_exe_zel_push_ini() && app_db_exe_email_ini() &&
         app_db_exe_push_ini() && app_db_exe_vox_ini();
    ok = ok && app_db_exe_vdev_st_ini() && app_db_exe_vdev_eve_alarm_ini() && app_db_exe_vdev_eve_bat_ini() &&
         app_db_exe_vdev_eve_tamper_ini() && app_db_exe_vdev_eve_antimask_ini() &&
         app_db_exe_vdev_eve_chime_ini() && app_db_exe_vdev_eve_medic_ini() && app_db_exe_vdev_eve_panic_ini() &&
         app_db_exe_vdev_eve_rapina_ini() && app_db_exe_vdev_eve_tecno_ini() && app_db_exe_vdev_eve_spv_ini() &&
         app_db_exe_vdev_eve_anom_ini() && app_db_exe_vdev_notify_ini() && app_db_exe_vdev_eve_shock_ini() &&
         app_db_exe_relay_ini() && app_db_exe_relay_act_ini() && app_db_exe_rf_ini() && app_db_exe_sir_ini() &&
         app_db_exe_tagreader_ini() && app_db_exe_concrf_ini() && app_db_exe_bus_ini() && app_db_exe_repeater_ini() &&
         app_db_exe_photopir_ini() && app_db_exe_test_ini() && app_db_exe_scene_ini() && app_db_exe_bat_mon_ini();
    if (!ok) {
        my_printf("APP DB INSTALL KO failure!");
        return 0;
    }
    svc_db_retry_ena_set(1);
    return 1;
}
