// upcalls.h: functions of later subsystems that runtime modules call, declared here so that the
// runtime does not include their doors; each is defined in its subsystem's folder.
#pragma once
#include "runtime/types.h"

struct mod_term_ind_t;                          // terminal/: the 568-byte terminal indication
inline constexpr u32 MOD_TERM_IND_SIZE = 568;
inline constexpr u32 MOD_TERM_IND_KIND_OFS = 64;    // after char target[64]
int mod_term_ind_send(const mod_term_ind_t *ind);
u32 mod_term_local_ses_cnt_get(void);
u32 mod_term_remote_ses_cnt_get(void);
int app_cld_users_connected(u32 local_cnt, u32 remote_cnt);     // engine/

// telephony/: the audio service and the modem service, installed by the start-up.
int svc_aud_install(u32 flag);
int svc_gsm_install(u32 flag);

// network/: the current address, netmask and gateway texts of "wlan0" or "eth1" (each output given
// receives a text of at most MOD_WIFI_IP_STR_SIZE bytes, "0.0.0.0" when none); the route writer.
inline constexpr u32 MOD_WIFI_IP_STR_SIZE = 16;
void mod_wifi_ip_netmsk_gw_rd(const char *iface, char *adr, char *netmsk, char *gw);
