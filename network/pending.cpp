// network/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "store/store.h"

int mod_cloud(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_ssh(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

#include <cstring>
#include <initializer_list>
#include "runtime/log.h"
#include "runtime/upcalls.h"
#include "network/mod_wifi.h"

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
