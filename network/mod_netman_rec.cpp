// mod_netman_rec.cpp: MOD_NETMAN's writes of the Wi-Fi configuration records in the device table
// (the records and their reader are store/app_db_wifi.cpp's): a record saved, the mode in force
// changed, and with the clone mode the camera set-up's DHCP pool published in sys.link. Any thread.
#include "mail_camera/mail_camera.h"
#include "network/mod_wifi.h"
#include "runtime/sys.h"

int mod_netman_wifi_dev_rec_save(const mod_netman_wifi_dev_rec_t *rec)
{
    app_db_dev_rec_t w;
    if (!rec || rec->wifi_mode < 1 || rec->wifi_mode > 5 || !app_db_wifi_dev_get(&w)) return 0;
    const u32 mode = rec->wifi_mode;
    w.par.wifi.wifi_mode = mode;
    if (mode == WIFI_MODE_OFF || mode == WIFI_MODE_AP_CLONE) w.par.wifi = *rec;
    if (!app_db_dev_rec_update(&w, nullptr)) return 0;
    if (mode == WIFI_MODE_OFF || mode == WIFI_MODE_AP_CLONE) return 1;
    app_db_dev_rec_t c;
    if (!app_db_wifi_child_get(&w, mode == WIFI_MODE_AP ? 1 : mode == WIFI_MODE_STA ? 2 : 3, &c)) return 0;
    c.par.wifi = *rec;
    return app_db_dev_rec_update(&c, nullptr) ? 1 : 0;
}

int mod_netman_wifi_mode_change_save(u32 mode)
{
    app_db_dev_rec_t w;
    if (!app_db_wifi_dev_get(&w)) return 0;
    w.par.wifi.wifi_mode = mode;
    if (!app_db_dev_rec_update(&w, nullptr)) return 0;
    if (mode != WIFI_MODE_AP_CLONE) return 1;
    mod_netman_wifi_dev_rec_t clone;
    if (!mod_netman_wifi_dev_rec_load(&clone, WIFI_MODE_AP_CLONE)) return 0;
    return static_cast<int>(mod_tvcc_ap_sta_clone_ip_upd(clone.ap.ap_ip, &sys.link.wifi_clone_dhcp_ini,
                                                         &sys.link.wifi_clone_dhcp_end));
}
