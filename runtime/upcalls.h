// upcalls.h: functions of later subsystems that runtime modules call, declared here so that the
// runtime does not include their doors; each is defined in its subsystem's folder.
#pragma once
#include <string>
#include "runtime/types.h"

struct mod_term_ind_t;                          // terminal/: the 568-byte terminal indication
inline constexpr u32 MOD_TERM_IND_SIZE = 568;
inline constexpr u32 MOD_TERM_IND_KIND_OFS = 64;    // after char target[64]
int mod_term_ind_send(const mod_term_ind_t *ind);
u32 mod_term_local_ses_cnt_get(void);
u32 mod_term_remote_ses_cnt_get(void);
int app_cld_users_connected(u32 local_cnt, u32 remote_cnt);     // engine/

// telephony/: the rows of a runtime notification queue as text (plat_queue_rows_fn_t, platform.h).
int app_vig_queue_rows(const char *queue, std::string *out);
// telephony/: the failed event-log row of a queued notification given up at the start (queue one
// of app_db_exe_keep_q_t, rec its queue's record; store/app_db_exe_keep.h).
void app_notify_keep_fail_log(u32 queue, const void *rec);
// telephony/: the audio service and the modem service, installed by the start-up.
int svc_aud_install(u32 flag);
int svc_gsm_install(u32 flag);

// network/: the current address, netmask and gateway texts of "wlan0" or "eth1" (each output given
// receives a text of at most MOD_WIFI_IP_STR_SIZE bytes, "0.0.0.0" when none); the route writer.
inline constexpr u32 MOD_WIFI_IP_STR_SIZE = 16;
void mod_wifi_ip_netmsk_gw_rd(const char *iface, char *adr, char *netmsk, char *gw);

// terminal/: the factory-test page's presence flags (eve NULL: type 1 landline, 2 modem, 3 mains,
// 4 battery; value 1 present); 1.
int app_term_fact_test_ind(void *eve, u32 type, u32 value, const char *text);

// network/: the local servers, the automation and IoT links, the remote tunnels.
void mod_tcp_server_start(u32 ena_flg, u32 server_id, const char *adr, u16 port);
int mod_tcp_server_disconnect(u32 server_id);
int mod_zel_ena(u32 flag);
int mod_iot_ena(u32 flag);
// Stops tunnel inst (0 cloud, 1 remote management) and with flag starts it again; 0 for inst > 1.
int mod_ssh_ena(u32 flag, u32 inst, u32 port_base);

// telephony/: 1 switches the modem off for a power-down (holding its activity lock), 0 back on.
void mod_gsm_pow_down_ena(u32 flag);
// terminal/: synchronous request to MOD_TOUCH (115 wake-up mode on, 114 off); its result.
u32 mod_touch_req_cfm(u32 eve_id, void *par);
// telephony/: the local player (on 1 plays the count messages of list, 0 stops; 1 ok) and the
// audio service's state (0 not ready, 1 idle, 2 playing, 3 recording) with the seconds elapsed;
// the list and its count only while busy (each output may be NULL). Returns 1.
int app_vox_local_play(u32 on, const u16 *list, u32 cnt, u32 route);
int svc_aud_st_get(u32 *st, u32 *sec, u16 *list, u32 *cnt);

// network/: MOD_WIFI's synchronous requests. mod_wifi_req_cfm sets the record's reply handle (its
// last field) to a zeroed {done, result} pair, posts the event to MOD_WIFI, polls done every 10 ms
// and returns result. MOD_EVE_WIFI_AP_SCAN_REQ: enable 1 runs a scan for access points and
// returns its result (0 failed), enable 0 returns 1.
struct mod_wifi_ap_scan_req_t {
    u32 enable;
    u32 pad;
    u64 reply_hdl;                  // mod_reply_t *, set by mod_wifi_req_cfm
};
static_assert(sizeof(mod_wifi_ap_scan_req_t) == 16);
u32 mod_wifi_req_cfm(u32 eve_id, mod_wifi_ap_scan_req_t *req);
