// app_db_install_dev.cpp: small store functions of no single table: camera count, catalogue model
// counters and the Wi-Fi record's factory values.
#include <cstdio>
#include <cstring>
#include "runtime/sys.h"
#include "store/store.h"

u32 app_db_dev_tvcc_cnt_get(void)
{
    static const char *const sub[] = {"ALA017", "ALA022", "ALA023"};
    u32 sum = 0;
    for (const char *s : sub) {
        u32 n = 0;
        if (!app_db_dev_alarm_rec_cnt_get(&n, "ALARM", s, 1)) break;     // the counts read so far
        sum += n;
    }
    return sum;
}

u32 app_db_dev_catalog_cnt_inc(const char *category, const char *subcategory)
{
    if (!category || !subcategory) return 0;
    char where[96];
    // catalogue codes are short fixed texts; anything else names no row
    if (strchr(category, '\'') || strchr(subcategory, '\'') || strlen(category) > 16 || strlen(subcategory) > 16)
        return 0;
    snprintf(where, sizeof(where), "category_str = '%s' AND subcategory_str = '%s'", category, subcategory);
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_catalog_rec_select(0, where, nullptr, 0, 1, &q)) return 0;
    app_db_dev_catalog_rec_t r;
    u32 found = app_db_dev_catalog_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    if (!found) return 0;
    r.ord++;
    return app_db_dev_catalog_rec_update(&r, nullptr);
}

static constexpr u32 ip4(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }

int mod_netman_wifi_dev_rec_def_load(mod_netman_wifi_dev_rec_t *rec, u32 mode)
{
    if (!rec || (mode > 3 && mode != WIFI_MODE_STA_LAN)) return 0;
    rec->wifi_mode = mode;
    if (mode == WIFI_MODE_AP) {
        mod_netman_wifi_ap_t &ap = rec->ap;
        if (sys.prog_flags & PROG_FLG_FACT_TEST) snprintf(ap.ap_ssid, sizeof(ap.ap_ssid), "PNL_FACT");
        else snprintf(ap.ap_ssid, sizeof(ap.ap_ssid), "BQ415_%.5s", sys.sn_str);
        ap.ap_chan = 1;
        ap.ap_auth = 0;
        ap.ap_dhcp_ena = 1;
        ap.ap_ip = ip4(192, 168, 100, 1);
        ap.ap_netmask = ip4(255, 255, 255, 0);
        ap.ap_dhcp_ini = ip4(192, 168, 100, 10);
        ap.ap_dhcp_end = ip4(192, 168, 100, 100);
    } else if (mode == WIFI_MODE_STA) {
        mod_netman_wifi_client_t &c = rec->client;
        c.client_auth = 0;
        c.client_ip = c.client_gateway = c.client_dns_a = c.client_dns_b = 0;
        c.client_netmask = ip4(255, 255, 255, 0);
    } else if (mode == WIFI_MODE_STA_LAN) {
        mod_netman_wifi_lan_t &l = rec->lan;
        l.lan_ip = l.lan_gateway = l.lan_dns_a = l.lan_dns_b = 0;
        l.lan_netmask = ip4(255, 255, 255, 0);
    }
    return 1;
}
