// network/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "store/store.h"

int mod_cloud(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_fing(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_ssh(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

#include <cstring>
#include <initializer_list>
#include "runtime/log.h"
#include "runtime/upcalls.h"
#include "network/mod_wifi.h"

// The access-point scan of MOD_WIFI (ena 1 on, 0 off): not built, every scan fails.
int wifi_ap_scan(u32 ena_flg)
{
    if (ena_flg) MY_PRINTF_LIM("[WIFI] wifi_ap_scan: not built, no scan\n");
    return 0;
}
// The camera finder is not built: a request to it is done at once.
u32 mod_fing_req_cfm(u32 /*eve_id*/, fing_ena_par_t * /*req*/) { return 1; }


#include "network/network.h"

// The cloud link is not built: never enabled.
u32 mod_cloud_ena_tst(void) { return 0; }

// Remote-assistance token and the cloud registration: the cloud link is not built.
void mod_cloud_telegest_token_gen_get(u32 /*new_flg*/, char *out)
{
    if (out) out[0] = 0;                    // no token
}
void mod_cloud_registered_set(u32 /*flg*/) {}
u32 mod_cloud_registered_ts_get(void) { return 0; }      // never registered: no pushes leave
// The tunnel switch: nothing to switch yet.
int mod_ssh_ena(u32 /*flag*/, u32 inst, u32 /*port_base*/) { return inst <= 1; }

// The tunnels' state for the bus keypad refresh: no tunnel until MOD_SSH lands.
u32 mod_ssh_status_rd(u32 *st0, u32 *st1)
{
    if (st0) *st0 = 0;
    if (st1) *st1 = 0;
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

// The cloud link's and the remote-assistance tunnel's state (tunnel_flg 1): their modules are not
// built, so no state is announced.
void mod_ssh_status_ind(u32 /*tunnel_flg*/) {}

// ---- the SSID page's readers of the Wi-Fi module (terminal/term_ssid.cpp) ----
// MOD_WIFI's scan and WPS are not built: the scan file counts when it is there and not empty; no
// WPS scan was made.
#include <sys/stat.h>
u32 mod_wifi_ap_scan(void)
{
    struct stat st;
    return stat(path_map("/ramdisk/ap_scan.txt").c_str(), &st) == 0 && st.st_size > 0;
}
u32 sta_wps_tst(const char * /*mac*/) { return 0; }

// The access point beside the station for the photo-PIR cameras (flg 1 up, 0 down): the clone
// switch is not built, nothing is switched.
int mod_wifi_ap_sta_clone_tst_set(u32 flg)
{
    MY_PRINTF_LIM("[WIFI] mod_wifi_ap_sta_clone_tst_set: not built, %u not switched\n", flg);
    return 0;
}
