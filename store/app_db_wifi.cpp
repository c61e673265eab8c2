// app_db_wifi.cpp: the Wi-Fi configuration records in the device table, read for every floor: the
// built-in Wi-Fi device "ALA102" holds the mode in force, its children ord 1, 2 and 3 the
// access-point, station and LAN records; the clone record (mode 4) is built from children 2 and 1
// with the DHCP pool MOD_NETMAN published in sys.link. Any thread.
#include <cstdio>
#include <cstring>
#include "runtime/sys.h"
#include "store/store.h"

int app_db_wifi_dev_get(app_db_dev_rec_t *w) { return app_db_dev_unique_info_get(w, "ALARM", "ALA102") ? 1 : 0; }

int app_db_wifi_child_get(const app_db_dev_rec_t *w, u32 ord, app_db_dev_rec_t *out)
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

void app_db_wifi_clone_merge(mod_netman_wifi_dev_rec_t *ap, const mod_netman_wifi_dev_rec_t *sta, u32 pool_ini,
                             u32 pool_end)
{
    memcpy(ap->ap.ap_ssid, sta->client.client_ssid, sizeof(ap->ap.ap_ssid));
    memcpy(ap->ap.ap_pass, sta->client.client_pass, sizeof(ap->ap.ap_pass));
    ap->ap.ap_auth = sta->client.client_auth;
    ap->ap.ap_ip = sta->client.client_gateway;
    ap->ap.ap_netmask = sta->client.client_netmask;
    ap->ap.ap_dhcp_ini = pool_ini;
    ap->ap.ap_dhcp_end = pool_end;
    ap->ap.ap_dhcp_ena = pool_ini != pool_end ? 1 : 0;
    ap->wifi_mode = APP_DB_WIFI_MODE_AP_CLONE;
}

int mod_netman_wifi_dev_rec_load(mod_netman_wifi_dev_rec_t *rec, u32 mode)
{
    app_db_dev_rec_t w;
    if (!rec || !app_db_wifi_dev_get(&w)) return 0;
    if (mode == APP_DB_WIFI_MODE_CUR) mode = w.par.wifi.wifi_mode;
    static const u32 ord_of[6] = {0, 1, 2, 0, 2, 3};
    const u32 ord = mode <= 5 ? ord_of[mode] : 0;
    if (ord == 0) {
        *rec = w.par.wifi;
        rec->wifi_mode = mode;
        return 1;
    }
    app_db_dev_rec_t c;
    if (!app_db_wifi_child_get(&w, ord, &c)) return 0;
    if (mode != APP_DB_WIFI_MODE_AP_CLONE) {
        *rec = c.par.wifi;
        rec->wifi_mode = mode;
        return 1;
    }
    app_db_dev_rec_t a;
    if (!app_db_wifi_child_get(&w, 1, &a)) return 0;
    *rec = a.par.wifi;
    app_db_wifi_clone_merge(rec, &c.par.wifi, sys_flg_get(sys.link.wifi_clone_dhcp_ini),
                            sys_flg_get(sys.link.wifi_clone_dhcp_end));
    return 1;
}
