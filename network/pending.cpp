// network/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "store/store.h"

int mod_cloud(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_fing(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_wifi(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_wifi_eve(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_ssh(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_ppp(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

#include <cstring>
#include <initializer_list>
#include "runtime/log.h"
#include "runtime/upcalls.h"

void mod_wifi_ip_netmsk_gw_rd(const char * /*iface*/, char *adr, char *netmsk, char *gw)
{
    MY_PRINTF_LIM("[WIFI] mod_wifi_ip_netmsk_gw_rd: not built, no address\n");
    for (char *out : {adr, netmsk, gw})
        if (out) strcpy(out, "0.0.0.0");
}

// 1 while the modem's data link is up and routed.
u32 mod_ppp_run_tst(void) { return 0; }
// MOD_PPP is not built: it is always idle, a user's request starts nothing, and no internet answers
// over any link.
u32 mod_ppp_idle_tst(void) { return 1; }
void mod_ppp_run_set(u32 /*msk*/, u32 /*on*/) {}
u32 mod_ppp_internet_run_tst(u32 /*ppp_flg*/) { return 0; }

#include "network/network.h"

// The automation and IoT sessions' frames reach these two through MOD_COM; each frame's block is
// theirs to free.
static void pending_frame_free(u32 eve_id, void *par)
{
    if (eve_id == MOD_EVE_TCP_CLIENT_RECV && par)
        my_free(tcp_data_ptr(static_cast<const mod_tcp_client_msg_t *>(par)->data_hdl));
}
int mod_zel(u32 eve_id, u32 /*from_id*/, void *par)
{
    pending_frame_free(eve_id, par);
    return 1;
}
int mod_iot(u32 eve_id, u32 /*from_id*/, void *par)
{
    pending_frame_free(eve_id, par);
    return 1;
}

// The cloud link is not built: never enabled.
u32 mod_cloud_ena_tst(void) { return 0; }
// The app-protocol clients' unsolicited events.
void app_zel_def_send(u32 eve_id, const app_db_dev_rec_t * /*dev*/, const app_db_user_rec_t * /*user*/, u32 /*value*/,
                      u32 /*extra*/)
{
    MY_PRINTF_LIM("[ZEL ] app_zel_def_send: not built, event %u dropped\n", eve_id);
}

// Remote-assistance token and the cloud registration: the cloud link is not built.
void mod_cloud_telegest_token_gen_get(u32 /*new_flg*/, char *out)
{
    if (out) out[0] = 0;                    // no token
}
void mod_cloud_registered_set(u32 /*flg*/) {}
// The home-automation bus frames of the device commands: not sent until MOD_IOT is built.
int app_iot_def_send(u32 address, u32 code, u32 /*word1*/, u32 /*word2*/, u32 /*index*/)
{
    MY_PRINTF_LIM("[IOT ] app_iot_def_send: not built, frame %u to %u dropped\n", code, address);
    return 0;
}
int app_iot_therm_send(u32 address, u16 value, u32 /*index*/)
{
    MY_PRINTF_LIM("[IOT ] app_iot_therm_send: not built, set-point %u to %u dropped\n", value, address);
    return 0;
}
// The automation, IoT and tunnel switches: nothing to switch yet.
int mod_zel_ena(u32 /*flag*/) { return 1; }
int mod_iot_ena(u32 /*flag*/) { return 1; }
int mod_ssh_ena(u32 /*flag*/, u32 inst, u32 /*port_base*/) { return inst <= 1; }
// The network manager is not built: the current Wi-Fi record is the Wi-Fi interface's stored one
// (mode 6) or the factory record of the mode asked for; a new mode is not stored.
int mod_netman_wifi_dev_rec_load(mod_netman_wifi_dev_rec_t *rec, u32 mode)
{
    if (mode != 6) return mod_netman_wifi_dev_rec_def_load(rec, mode);
    app_db_dev_rec_t d;
    if (!app_db_dev_unique_info_get(&d, "ALARM", "ALA102")) return 0;
    *rec = d.par.wifi;
    return 1;
}
int mod_netman_wifi_mode_change_save(u32 /*mode*/) { return 0; }
// MOD_WIFI is not built: no request reaches a Wi-Fi interface, so every one fails.
u32 mod_wifi_req_cfm(u32 eve_id, mod_wifi_ap_scan_req_t * /*req*/)
{
    MY_PRINTF_LIM("[WIFI] mod_wifi_req_cfm: not built, request %u failed\n", static_cast<unsigned>(eve_id));
    return 0;
}

// The network state readers of the bus keypad refresh: offline, no tunnel, until the modules land.
u32 mod_netman_wifi_status_rd(u32 *online, u32 *level, u32 *mode)
{
    if (online) *online = 0;
    if (level) *level = 0;
    if (mode) *mode = 0;
    return 1;
}
u32 mod_ssh_status_rd(u32 *st0, u32 *st1)
{
    if (st0) *st0 = 0;
    if (st1) *st1 = 0;
    return 1;
}

// The Wi-Fi module supports 13 channels.
u32 mod_wifi_dev_13_ch_tst(void) { return 0; }

// The network manager is not built: at start it enables the LAN servers, slots 1 (web clients,
// 14001) and 2 (apps, 3333 over TLS), on the panel's LAN address; in the sim profile that address
// is a loopback address of its own. Its other events are accepted and ignored.
#include "runtime/mod.h"
#include "runtime/platform.h"
void mod_netman_lan_adr_get(char *adr)
{
    if (plat_is_sim()) {
        strcpy(adr, NETMAN_SIM_LAN_ADR);
        return;
    }
    mod_wifi_ip_netmsk_gw_rd("eth1", adr, nullptr, nullptr);
}
int mod_netman(u32 eve_id, u32 /*from_id*/, void * /*par*/)
{
    if (eve_id != MOD_EVE_START) return 1;
    char adr[MOD_WIFI_IP_STR_SIZE] = "";
    mod_netman_lan_adr_get(adr);
    if (!adr[0] || strcmp(adr, "0.0.0.0") == 0) {
        my_printf("[NMAN] mod_netman: no LAN address, servers 1 and 2 not enabled\n");
        return 1;
    }
    mod_tcp_server_start(1, TCP_SERVER_WS_WIFI, adr, 14001);
    mod_tcp_server_start(1, TCP_SERVER_APK_WIFI, adr, 3333);
    return 1;
}

// The app push of a notification: the push sender is not built.
int mod_ssh_push_put(u32 kind, const app_db_dev_rec_t * /*dev*/, u32 /*abort_msk*/, u32 area_msk, u32 /*delay_sec*/,
                     u32 silent_flg, const app_db_user_rec_t * /*user*/)
{
    MY_PRINTF_LIM("[SSH ] mod_ssh_push_put: not built, kind %u areas %08X dropped (silent %u)\n", kind, area_msk,
                  silent_flg);
    return 0;
}

// The cloud link's and the remote-assistance tunnel's state (tunnel_flg 1), the automation
// protocol's and the IoT gateway's: their modules are not built, so no state is announced.
void mod_ssh_status_ind(u32 /*tunnel_flg*/) {}
void mod_zel_status_ind(void) {}
void mod_iot_status_ind(void) {}

// ---- the SSID page's readers of the Wi-Fi module (terminal/term_ssid.cpp) ----
// MOD_WIFI is not built: the scan file counts when it is there and not empty; no WPS scan was made.
#include <sys/stat.h>
u32 mod_wifi_ap_scan(void)
{
    struct stat st;
    return stat(path_map("/ramdisk/ap_scan.txt").c_str(), &st) == 0 && st.st_size > 0;
}
u32 sta_wps_tst(const char * /*mac*/) { return 0; }
