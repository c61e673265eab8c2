// network.h: the door of network/ (the network manager and Wi-Fi, the PPP link, the IP dispatcher,
// the cloud link and its tunnels, the finder, the automation and IoT links; the TCP servers they
// serve on are transport/'s).
#pragma once
#include "runtime/runtime.h"

// The panel's LAN address in the sim profile without the network harness: the simulated Wi-Fi
// module's interface carries this loopback address of its own (sim/sim_wifi.cpp).
inline constexpr const char *NETMAN_SIM_LAN_ADR = "127.0.0.3";
void mod_netman_lan_adr_get(char *adr);             // 16 bytes: the address of the interface in use

// The PPP link's users (mod_ppp_run_set) and its internet test.
enum mod_ppp_run_msk_t : u32 { PPP_RUN_CLOUD = 1, PPP_RUN_EMAIL = 2, PPP_RUN_VIG = 4 };
void mod_ppp_run_set(u32 msk, u32 on);
u32 mod_ppp_internet_run_tst(u32 ppp_flg);          // 1 when the internet answers over that link
// The IP dispatcher told that an IP report was queued: it takes it in the second it becomes due.
void mod_wifi_eve_vig_wake(void);
u32 mod_ppp_start_tst(void);                        // 1 when the link can start: the modem registered, its start script there
u32 mod_ppp_idle_tst(void);                           // 1 while the PPP link is idle

// The clone switch of MOD_WIFI (mod_wifi_wps.cpp), on the caller's thread (MOD_TVCC around a
// photo-PIR's pictures): 1 moves a station that is offline (on mains, or with the setting
// cloud_pow_down_ena_flg) to the clone access point, 0 moves it back to the station.
void mod_wifi_ap_sta_clone_tst_set(u32 flag);

// ---- MOD_WIFI_EVE, the IP dispatcher (mod_wifi_eve.cpp), its thread ----
int mod_wifi_eve(u32 eve_id, u32 from_id, void *par);
// One due cloud push to the "CLOUD" session, one SIA report over IP: 1 handled, 0 none (or the
// report waits for the PPP link).
u32 wifi_push_out(void);
u32 wifi_vig_sia(void);
int mod_wifi_eve_tcp_ws_send(const char *doc);      // nothing is sent: 0
// 1 while the cloud link is enabled.
u32 mod_cloud_ena_tst(void);
// The cloud link's registration time (panel clock), 0 while it is not registered.
u32 mod_cloud_registered_ts_get(void);

// ---- the cloud link's update sequence, event signature and plant sharing (MOD_CLOUD, MOD_SSH) ----
// 1 when the cloud offers newer software (every offered version present, one above the installed).
void mod_cloud_registered_set(u32 flg);          // the REGISTER answer: registered now (flg 1)
void mod_cloud_conn_up(void);                     // the cloud's connection came up: REGISTER while unregistered
u32 mod_cloud_update_check(void);
// start 1: begins the package download (0 refused: not registered, nothing offered or one runs);
// start 0: stops it (1).
u32 mod_cloud_update_start(u32 start);
// A FILE answer stored component index (0..11) or the running update failed (12 or more).
void mod_cloud_update_file_signal(u32 index);
// Appends the "Authentication" element signing ts to el (the panel's cloud Requests and Events).
int mod_cloud_event_auth_append(struct _mxml_node_s *el, u32 ts);
// Shares (add 1) or unshares (0) the plant with the installer's mail; 1 when the cloud confirmed.
u32 mod_ssh_share_by_mail_set(u32 add);
void mod_ssh_share_by_mail_refresh(void);       // the share state is asked again

// ---- the Wi-Fi module, the automation and IoT links, the tunnels ----
// The current address, netmask and gateway texts of "wlan0" or "eth1" (each output given receives
// a text of at most MOD_WIFI_IP_STR_SIZE bytes, "0.0.0.0" when none).
inline constexpr u32 MOD_WIFI_IP_STR_SIZE = 16;
void mod_wifi_ip_netmsk_gw_rd(const char *iface, char *adr, char *netmsk, char *gw);
int mod_zel_ena(u32 flag);
int mod_iot_ena(u32 flag);
// Stops tunnel inst (0 cloud, 1 remote management) and with flag starts it again; 0 for inst > 1,
// unread settings, or (with flag) settings that make no tunnel (it stays stopped).
int mod_ssh_ena(u32 flag, u32 inst, u32 port_base);
// 1 when text may stand as the tunnel client's host or user: it does not start with '-', which the
// client would take for an option. Any thread.
u32 mod_ssh_arg_ok_tst(const char *text);
// MOD_WIFI's synchronous requests. mod_wifi_req_cfm sets the record's reply handle (its last
// field) to a zeroed {done, result} pair, posts the event to MOD_WIFI, polls done every 10 ms and
// returns result. MOD_EVE_WIFI_AP_SCAN_REQ: enable 1 runs a scan for access points and returns its
// result (0 failed), enable 0 returns 1.
struct mod_wifi_ap_scan_req_t {
    u32 enable;
    u32 pad;
    u64 reply_hdl;                  // mod_reply_t *, set by mod_wifi_req_cfm
};
static_assert(sizeof(mod_wifi_ap_scan_req_t) == 16);
u32 mod_wifi_req_cfm(u32 eve_id, mod_wifi_ap_scan_req_t *req);

// ---- what the engine and devices/ reach through cen_channel_ops_t (engine/engine.h) and store/
// through its hooks, set by system/system_hooks.cpp; the contracts are there ----
struct app_db_dev_rec_t;
struct app_db_user_rec_t;
void app_zel_def_send(u32 eve_id, const app_db_dev_rec_t *dev, const app_db_user_rec_t *user, u32 value,
                      u32 extra);
int app_iot_def_send(u32 address, u32 code, u32 word1, u32 word2, u32 index);
int app_iot_therm_send(u32 address, u16 value, u32 index);
int mod_netman_wifi_mode_change_save(u32 mode);
// (and, declared elsewhere in this header: mod_cloud_registered_set, mod_cloud_update_start,
// mod_cloud_telegest_token_gen_get, mod_ppp_run_tst)

// ---- the module handlers, for the start-up's module table (system/mod_desc_tbl.cpp) ----
int mod_cloud(u32 eve_id, u32 from_id, void *par);
int mod_fing(u32 eve_id, u32 from_id, void *par);
int mod_iot(u32 eve_id, u32 from_id, void *par);
int mod_netman(u32 eve_id, u32 from_id, void *par);
int mod_ppp(u32 eve_id, u32 from_id, void *par);
int mod_ssh(u32 eve_id, u32 from_id, void *par);
int mod_wifi(u32 eve_id, u32 from_id, void *par);
int mod_zel(u32 eve_id, u32 from_id, void *par);

// ---- called directly by the peer folders (terminal/, telephony/, mail_camera/): these and nothing
// else of network/; each with its callers ----
// Declared in the sections above:
//   mod_cloud_conn_up: terminal/mod_term
//   mod_cloud_event_auth_append: terminal/mod_term, terminal/term_cloud
//   mod_cloud_registered_set: terminal/term_cloud
//   mod_cloud_update_check: terminal/term_utility
//   mod_cloud_update_file_signal: terminal/term_cloud
//   mod_cloud_update_start: terminal/term_utility
//   mod_iot_ena: terminal/term_set
//   mod_ppp_idle_tst: telephony/mod_gsm
//   mod_ppp_internet_run_tst: mail_camera/app_email, telephony/app_vig, telephony/mod_gsm,
//       terminal/term_dev, terminal/term_ind, terminal/term_set
//   mod_ppp_run_set: mail_camera/app_email, telephony/app_vig, telephony/mod_gsm, terminal/term_dev,
//       terminal/term_set
//   mod_ssh_arg_ok_tst: terminal/term_set
//   mod_ssh_ena: terminal/term_set, terminal/term_utility
//   mod_ssh_share_by_mail_refresh: terminal/term_utility
//   mod_ssh_share_by_mail_set: terminal/term_utility
//   mod_wifi_ap_sta_clone_tst_set: mail_camera/mod_tvcc, mail_camera/mod_tvcc_thr
//   mod_wifi_eve_vig_wake: telephony/app_vig
//   mod_wifi_ip_netmsk_gw_rd: terminal/term_dev_form_com
struct app_db_dev_rec_t;
struct app_db_user_rec_t;
// 1 while the PPP link is up (mail_camera/app_email, telephony/app_sms).
u32 mod_ppp_run_tst(void);
// The app push of a notification; 1 when a row was queued (telephony/app_sms).
int mod_ssh_push_put(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                     u32 silent_flg, const app_db_user_rec_t *user);
// The remote-management token into out (28 characters and the terminator); new_flg 1 makes a new
// one first (terminal/term_pair).
void mod_cloud_telegest_token_gen_get(u32 new_flg, char *out);
// The status indications to the terminals (terminal/term_pair, terminal/term_status): tunnel idx's
// (0 the cloud's, 1 remote management's; 0 for another idx, else 1), the automation link's, the
// IoT link's.
int mod_ssh_status_ind(u32 idx);
void mod_zel_status_ind(void);
void mod_iot_status_ind(void);
// The Wi-Fi pages: 1 when the last access-point scan left a result, 1 when mac (any case) is in the
// WPS scan table (terminal/term_ssid); 1 when the module passed its 13-channel test
// (terminal/term_ind).
u32 mod_wifi_ap_scan(void);
u32 sta_wps_tst(const char *mac);
u32 mod_wifi_dev_13_ch_tst(void);
