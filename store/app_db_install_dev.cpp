// app_db_install_dev.cpp: the factory values of the Wi-Fi record of the built-in Wi-Fi interface.
#include <cstdio>
#include <cstring>
#include "runtime/sys.h"
#include "store/store.h"

static constexpr u32 ip4(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }

int mod_netman_wifi_dev_rec_def_load(mod_netman_wifi_dev_rec_t *rec, u32 mode)
{
    // Modes 0 and 3 pass this test but match no branch below, so for them only wifi_mode is
    // written.
    if (!rec || (mode > 3 && mode != APP_DB_WIFI_MODE_STA_LAN)) return 0;
    rec->wifi_mode = mode;
    if (mode == APP_DB_WIFI_MODE_AP) {
        mod_netman_wifi_ap_t &ap = rec->ap;
        if (sys.prog_flags & PROG_FLG_FACT_TEST) snprintf(ap.ap_ssid, sizeof(ap.ap_ssid), "PNL_FACT");
        else snprintf(ap.ap_ssid, sizeof(ap.ap_ssid), "BQ415_%.5s", sys.sn_str);
        ap.ap_chan = 1;
        ap.ap_auth = 0;
        ap.ap_dhcp_ena = 1;
        ap.ap_ip = ip4(192, 168, 100, 1);
        ap.ap_netmask = ip4(255, 255, 255, 0);
        // The pool runs from .10 to .100, 91 addresses in the access point's own subnet, and
        // leaves out its address .1.
        ap.ap_dhcp_ini = ip4(192, 168, 100, 10);
        ap.ap_dhcp_end = ip4(192, 168, 100, 100);
    } else if (mode == APP_DB_WIFI_MODE_STA) {
        mod_netman_wifi_client_t &c = rec->client;
        c.client_auth = 0;
        c.client_ip = c.client_gateway = c.client_dns_a = c.client_dns_b = 0;
        c.client_netmask = ip4(255, 255, 255, 0);
    } else if (mode == APP_DB_WIFI_MODE_STA_LAN) {
        mod_netman_wifi_lan_t &l = rec->lan;
        l.lan_ip = l.lan_gateway = l.lan_dns_a = l.lan_dns_b = 0;
        l.lan_netmask = ip4(255, 255, 255, 0);
    }
    return 1;
}
