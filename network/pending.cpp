// network/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "store/store.h"

int mod_cloud(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_fing(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_netman(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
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
    my_printf("[WIFI] mod_wifi_ip_netmsk_gw_rd: not built, no address\n");
    for (char *out : {adr, netmsk, gw})
        if (out) strcpy(out, "0.0.0.0");
}

// 1 while the modem's data link is up and routed.
u32 mod_ppp_run_tst(void) { return 0; }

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
    my_printf("[ZEL ] app_zel_def_send: not built, event %u dropped\n", eve_id);
}

// The network manager's Wi-Fi record: not loaded until the network manager is built (callers then
// take the panel for not being in a Wi-Fi station mode).
#include "store/store.h"
int mod_netman_wifi_dev_rec_load(mod_netman_wifi_dev_rec_t * /*rec*/, u32 /*mode*/) { return 0; }
