// mod_wifi_status.cpp: MOD_WIFI's link supervision (every 5 s and after each configuration):
// online or not, the signal level with hysteresis, the DHCP lease, route and name servers when
// the link comes up, the Wi-Fi anomaly, and the status report to MOD_NETMAN. The address readers
// for other threads.
#include <errno.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "network/mod_wifi.h"
#include "engine/engine.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "runtime/sys.h"
#include "network/network.h"
#include "runtime/util.h"

// Decides whether the panel's link is up and how strong it is, and tells MOD_NETMAN when that
// changes or when a report is forced. One function measures the state against a configuration
// record, and the update function compares the result with wifi_var, fetches a lease, sets routes,
// raises the anomaly and counts down to recovery. The address texts in wifi_var are shared with
// other threads, so they are read under wifi_adr_mx.
extern std::mutex wifi_adr_mx;
int wifi_sta_essid_set(void);
u32 mod_ppp_run_tst(void);

// p is the previous level and q the raw reading. Between the plain bands lie three narrow ones
// (154 to 158, 169 to 173, 194 to 198) where the previous level decides, so a reading that wavers
// at a border does not flip the level. With q 171, level 2 stays 2 and level 1 stays 1; level 1
// rises only from 174 and level 2 falls only from 168. A p above 3 is returned unchanged.
u32 wifi_level_eva(u32 p, u8 q)
{
    if (p > 3) return p;
    if (q <= 153) return 0;
    if (q <= 158) return p == 0 ? 0 : 1;
    if (q <= 168) return 1;
    if (q <= 173) return p >= 2 ? 2 : 1;
    if (q <= 193) return 2;
    if (q <= 198) return p == 3 ? 3 : 2;
    return 3;
}

// Returns 1 when the state is known, which includes offline, and 0 when the link is up but its
// level could not be read. level is also an input: in station mode it must hold the previous level
// for the hysteresis.
int wifi_status_get(u32 *online, u32 *level, int *err, const mod_netman_wifi_dev_rec_t *rec)
{
    const u32 mode = rec ? rec->wifi_mode : wifi_var.dev_rec_run.wifi_mode;
    if (err) *err = 0;
    // The wired mode asks the wireless driver nothing and counts as online at full level.
    if (mode == WIFI_MODE_STA_LAN) {
        if (online) *online = 1;
        if (level) *level = 3;
        return 1;
    }
    char essid[33] = "";
    int e = 0;
    // A failed name query is an answer, not an error: offline, with errno passed on so that the
    // caller can recognise a vanished interface.
    if (!wifi_if_ops()->essid_get(sys.wifi_iface_str, essid, &e)) {
        if (online) *online = 0;
        if (level) *level = 0;
        if (err) *err = e;
        return 1;
    }
    essid[32] = 0;
    const char *want = mode == WIFI_MODE_STA ? rec->client.client_ssid : rec->ap.ap_ssid;
    const size_t want_max = mode == WIFI_MODE_STA ? sizeof(rec->client.client_ssid) : sizeof(rec->ap.ap_ssid);
    // The comparison is bounded by the record's field size, so a name that fills its field needs
    // no terminator. An empty name means not associated, even if the wanted name is empty too.
    if (strncmp(essid, want, want_max) != 0 || !essid[0]) {
        if (online) *online = 0;
        if (level) *level = 0;
        return 1;
    }
    // An access point has no router whose signal could be measured, so the full level is given.
    if (mode != WIFI_MODE_STA) {
        if (online) *online = 1;
        if (level) *level = 3;
        return 1;
    }
    u8 q = 0;
    // level keeps its old value here, and the 0 makes wifi_status_upd leave its stored state alone
    // for this pass.
    if (!wifi_if_ops()->level_get(sys.wifi_iface_str, &q)) {
        if (online) *online = 1;
        return 0;
    }
    if (level) *level = wifi_level_eva(*level, q);
    if (online) *online = 1;
    return 1;
}

// The default route and name servers of the link that just came up.
static void wifi_route_set(void)
{
    const mod_netman_wifi_dev_rec_t &r = wifi_var.dev_rec_run;
    // While the PPP link runs, the default route and name servers stay on ppp0, although Wi-Fi or
    // the wired link has just come up.
    if (mod_ppp_run_tst()) {
        prog_route_update("ppp0", nullptr, 1, 0);
        prog_resolv_update("ppp0", 0, 0, 0, 0);
        return;
    }
    char gw[16];
    if (r.wifi_mode == WIFI_MODE_STA_LAN) {
        {
            // The lock covers only the copy; the route and resolver updates work on the local
            // text.
            std::lock_guard<std::mutex> g(wifi_adr_mx);
            memcpy(gw, wifi_var.lan_gw_str, sizeof(gw));
        }
        prog_route_update("eth1", gw, 1, 0);
        prog_resolv_update("eth1", r.lan.lan_dns_a, r.lan.lan_dns_b, r.lan.lan_dhcp_ena, 0);
    } else {
        {
            std::lock_guard<std::mutex> g(wifi_adr_mx);
            memcpy(gw, wifi_var.gw_str, sizeof(gw));
        }
        prog_route_update("wlan0", gw, 1, 0);
        prog_resolv_update("wlan0", r.client.client_dns_a, r.client.client_dns_b, r.client.client_dhcp_ena, 0);
    }
}

// Returns 1 when a report was sent, 0 when Wi-Fi is off or nothing changed. The online state is
// settled first, lease included, because the anomaly, the routes and the countdown depend on it.
int wifi_status_upd(u32 forced)
{
    u32 upd = forced;
    if (!wifi_var.on_flg) return 0;
    const mod_netman_wifi_dev_rec_t &r = wifi_var.dev_rec_run;
    const u32 mode = r.wifi_mode;
    u32 online = wifi_var.online_flg, level = wifi_var.level;
    int err = 0;
    if (wifi_status_get(&online, &level, &err, &r)) {
        wifi_var.last_err = err;
        const bool dhcp = (mode == WIFI_MODE_STA && r.client.client_dhcp_ena) ||
                          (mode == WIFI_MODE_STA_LAN && r.lan.lan_dhcp_ena);
        // With DHCP a link that has just come up counts as online only once the lease and the
        // address read have both succeeded. Otherwise online_flg stays 0, so the next pass sees
        // the same transition and tries again.
        if (dhcp && !wifi_var.online_flg && online) {
            const int lease = wifi_sta_dhcp_proc();
            if (!(lease && wifi_ip_mac_rd(1))) online = 0;
        }
        if (online != wifi_var.online_flg) {
            wifi_var.online_flg = online;
            if (app_board_dev_tst("ALA102")) {
                my_printf("[WIFI] ANOM C *********************************************************\n");
                app_board_dev_act_send("ALA102", 0, BOARD_KIND_ANOM2, online ? 0 : 1);
            }
            my_printf("[WIFI] %s Status %s\n", mode == WIFI_MODE_STA || mode == WIFI_MODE_STA_LAN ? "STA/LAN" : "AP",
                      online ? "Online" : "Offline");
            if ((mode == WIFI_MODE_STA || mode == WIFI_MODE_STA_LAN) && online) {
                wifi_route_set();
                if (mode == WIFI_MODE_STA) {
                    // Arms the countdown below for the next loss of the router.
                    wifi_var.online_wait_sec_cnt = 2;
                    my_printf("[WIFI] %s ONLINE TRIG online_wait_sec_cnt: %d\n", "wifi_status_upd", 2);
                }
            } else if (mode == WIFI_MODE_AP && !online) {
                my_printf("[WIFI] Force WIFI module reboot (!online_flg WIFI_MODE_AP)\n");
                // Sits inside the transition block, so one loss of the access point asks for one
                // restart, not one on each pass.
                mod_send(MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
            }
            upd = 1;
        }
        // Level 0, which an offline link also yields, is stored and reported as 2. The next
        // hysteresis then starts from 2.
        if (level == 0) level = 2;
        if (level != wifi_var.level) {
            wifi_var.level = static_cast<u8>(level);
            my_printf("[WIFI] Rssi level is %d\n", (int)level);
            upd = 1;
        }
        // The pass that notices the loss already counts 2 down to 1, and the next offline pass
        // reaches 0 and acts. A station that was never online has nothing armed here.
        if (mode == WIFI_MODE_STA && !wifi_var.online_flg && wifi_var.online_wait_sec_cnt != 0) {
            wifi_var.online_wait_sec_cnt--;
            my_printf("[WIFI] online_wait_sec_cnt: %d\n", (int)wifi_var.online_wait_sec_cnt);
            if (wifi_var.online_wait_sec_cnt == 0) {
                if (mod_pow_st_rd() == POW_ST_OFF) {
                    // The counter stays at 0 on this path, so the power module is told once per
                    // loss. The other branch arms it again and therefore repeats on every second
                    // offline pass.
                    mod_send(MOD_POW, MOD_EVE_POW_WIFI_EVE, nullptr);
                } else {
                    wifi_var.online_wait_sec_cnt = 2;
                    my_printf("[WIFI] %s OFFLINE TRIG online_wait_sec_cnt: %d\n", "wifi_status_upd", 2);
                    if (r.client.client_auth == WIFI_AUTH_NONE) wifi_sta_essid_set();
                    // The name query reported that the interface no longer exists, so setting the
                    // network name again cannot help and a restart is requested.
                    if (wifi_var.last_err == ENODEV) {
                        my_printf("[WIFI] Force WIFI module reboot (ENODEV)\n");
                        mod_send(MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART, nullptr);
                    }
                }
            }
        }
    }
    if (!upd) return 0;
    my_printf("[WIFI] upd_flg: %d %s%s RSSI LEV: %d\n", (int)upd, wifi_var.on_flg ? " On" : " Off",
              wifi_var.online_flg ? " Online" : " Offline", (int)wifi_var.level);
    wifi_status_par_t st = {};
    st.on_flg = wifi_var.on_flg ? 1 : 0;
    st.online_flg = wifi_var.online_flg ? 1 : 0;
    st.level = wifi_var.level;
    {
        // Address, gateway and netmask are taken under one lock, so the report cannot mix an old
        // address with a new gateway.
        std::lock_guard<std::mutex> g(wifi_adr_mx);
        if (mode == WIFI_MODE_STA_LAN) {
            memcpy(st.adr, wifi_var.lan_adr_str, 16);
            memcpy(st.gw, wifi_var.lan_gw_str, 16);
            st.netmask = util_pnl_ip_adr_str_to_bin(wifi_var.lan_netmask_str);
        } else {
            memcpy(st.adr, wifi_var.adr_str, 16);
            memcpy(st.gw, wifi_var.gw_str, 16);
            // The access point's netmask is already binary in the record; the station's is kept as
            // text and must be converted.
            st.netmask = mode == WIFI_MODE_STA ? util_pnl_ip_adr_str_to_bin(wifi_var.netmask_str) : r.ap.ap_netmask;
        }
    }
    mod_send(MOD_NETMAN, MOD_EVE_WIFI_STATUS, &st);
    return 1;
}

void mod_wifi_ip_netmsk_gw_rd(const char *iface, char *adr, char *netmsk, char *gw)
{
    const bool any = iface && iface[0];
    const bool lan = any && strcmp(iface, "eth1") == 0;
    // Held to the end, because src points into the shared record and is not a copy.
    std::lock_guard<std::mutex> g(wifi_adr_mx);
    const char *src[3] = {lan ? wifi_var.lan_adr_str : wifi_var.adr_str, lan ? wifi_var.lan_netmask_str : wifi_var.netmask_str,
                          lan ? wifi_var.lan_gw_str : wifi_var.gw_str};
    char *dst[3] = {adr, netmsk, gw};
    for (int i = 0; i < 3; i++) {
        if (!dst[i]) continue;
        if (!any || !src[i][0]) strcpy(dst[i], "0.0.0.0");
        else snprintf(dst[i], MOD_WIFI_IP_STR_SIZE, "%s", src[i]);
    }
}

// Writes just the 6 bytes of the hardware address, however large len is; a shorter buffer is
// refused untouched.
int mod_wifi_ifconfig_rd(u8 *buf, u32 len)
{
    if (!buf || len < 6) return 0;
    std::lock_guard<std::mutex> g(wifi_adr_mx);
    memcpy(buf, wifi_var.mac, 6);
    return 1;
}

// The panel's address on the network in use (the Wi-Fi or the wired texts by the interface).
void mod_netman_lan_adr_get(char *adr) { mod_wifi_ip_netmsk_gw_rd(sys.wifi_iface_str[0] ? sys.wifi_iface_str : "wlan0", adr, nullptr, nullptr); }
