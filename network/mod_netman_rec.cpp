// mod_netman_rec.cpp: the Wi-Fi configuration records in the device table: the built-in Wi-Fi
// device "ALA102" holds the mode in force, its children ord 1, 2 and 3 the access-point, station
// and LAN records; the clone record (mode 4) is built from children 2 and 1. Any thread.
#include <cstdio>
#include <cstring>
#include "mail_camera/mail_camera.h"
#include "network/mod_wifi.h"
#include "runtime/log.h"
#include "runtime/util.h"

static int wifi_dev_get(app_db_dev_rec_t *w) { return app_db_dev_unique_info_get(w, "ALARM", "ALA102") ? 1 : 0; }

static int wifi_child_get(const app_db_dev_rec_t *w, u32 ord, app_db_dev_rec_t *out)
{
    char where[96];
    snprintf(where, sizeof(where), "parent_id = %lu AND ord = %lu AND del_flg = 0", (unsigned long)w->id,
             (unsigned long)ord);
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, nullptr, 0, 1, &q)) return 0;
    const u32 found = app_db_dev_rec_fetch(out, &q);
    svc_db_qres_free(&q);
    return found ? 1 : 0;
}

void netman_clone_merge(mod_netman_wifi_dev_rec_t *ap, const mod_netman_wifi_dev_rec_t *sta, u32 pool_ini, u32 pool_end)
{
    memcpy(ap->ap.ap_ssid, sta->client.client_ssid, sizeof(ap->ap.ap_ssid));
    memcpy(ap->ap.ap_pass, sta->client.client_pass, sizeof(ap->ap.ap_pass));
    ap->ap.ap_auth = sta->client.client_auth;
    ap->ap.ap_ip = sta->client.client_gateway;
    ap->ap.ap_netmask = sta->client.client_netmask;
    ap->ap.ap_dhcp_ini = pool_ini;
    ap->ap.ap_dhcp_end = pool_end;
    ap->ap.ap_dhcp_ena = pool_ini != pool_end ? 1 : 0;
    ap->wifi_mode = WIFI_MODE_AP_CLONE;
}

int mod_netman_wifi_dev_rec_load(mod_netman_wifi_dev_rec_t *rec, u32 mode)
{
    app_db_dev_rec_t w;
    if (!rec || !wifi_dev_get(&w)) return 0;
    if (mode == WIFI_MODE_CUR) mode = w.par.wifi.wifi_mode;
    static const u32 ord_of[6] = {0, 1, 2, 0, 2, 3};
    const u32 ord = mode <= 5 ? ord_of[mode] : 0;
    if (ord == 0) {
        *rec = w.par.wifi;
        rec->wifi_mode = mode;
        return 1;
    }
    app_db_dev_rec_t c;
    if (!wifi_child_get(&w, ord, &c)) return 0;
    if (mode != WIFI_MODE_AP_CLONE) {
        *rec = c.par.wifi;
        rec->wifi_mode = mode;
        return 1;
    }
    app_db_dev_rec_t a;
    if (!wifi_child_get(&w, 1, &a)) return 0;
    *rec = a.par.wifi;
    netman_clone_merge(rec, &c.par.wifi, __atomic_load_n(&netman_var.clone_dhcp_ini, __ATOMIC_RELAXED),
                       __atomic_load_n(&netman_var.clone_dhcp_end, __ATOMIC_RELAXED));
    return 1;
}

int mod_netman_wifi_dev_rec_save(const mod_netman_wifi_dev_rec_t *rec)
{
    app_db_dev_rec_t w;
    if (!rec || rec->wifi_mode < 1 || rec->wifi_mode > 5 || !wifi_dev_get(&w)) return 0;
    const u32 mode = rec->wifi_mode;
    w.par.wifi.wifi_mode = mode;
    if (mode == WIFI_MODE_OFF || mode == WIFI_MODE_AP_CLONE) w.par.wifi = *rec;
    if (!app_db_dev_rec_update(&w, nullptr)) return 0;
    if (mode == WIFI_MODE_OFF || mode == WIFI_MODE_AP_CLONE) return 1;
    app_db_dev_rec_t c;
    if (!wifi_child_get(&w, mode == WIFI_MODE_AP ? 1 : mode == WIFI_MODE_STA ? 2 : 3, &c)) return 0;
    c.par.wifi = *rec;
    return app_db_dev_rec_update(&c, nullptr) ? 1 : 0;
}

int mod_netman_wifi_mode_change_save(u32 mode)
{
    app_db_dev_rec_t w;
    if (!wifi_dev_get(&w)) return 0;
    w.par.wifi.wifi_mode = mode;
    if (!app_db_dev_rec_update(&w, nullptr)) return 0;
    if (mode != WIFI_MODE_AP_CLONE) return 1;
    mod_netman_wifi_dev_rec_t clone;
    if (!mod_netman_wifi_dev_rec_load(&clone, WIFI_MODE_AP_CLONE)) return 0;
    return static_cast<int>(mod_tvcc_ap_sta_clone_ip_upd(clone.ap.ap_ip, &netman_var.clone_dhcp_ini, &netman_var.clone_dhcp_end));
}

u32 mod_netman_wifi_status_rd(u32 *online, u32 *level, u32 *mode)
{
    if (online) *online = __atomic_load_n(&netman_var.wifi_online_flg, __ATOMIC_RELAXED);
    if (level) *level = __atomic_load_n(&netman_var.wifi_rssi_lev, __ATOMIC_RELAXED);
    if (mode) *mode = __atomic_load_n(&netman_var.cur_mode_pub, __ATOMIC_RELAXED);
    return 1;
}
