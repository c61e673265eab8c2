// mod_wifi.h: MOD_WIFI (the network hardware: drivers, interface set-up, link status) and
// MOD_NETMAN (the network mode and its sequencing): messages, module state, the interface seam,
// and the helpers the tests reach.
#pragma once
#include <string>
#include <vector>
#include "network/network.h"
#include "transport/transport.h"
#include "runtime/mod.h"
#include "store/store.h"

// ---- events (senders and receivers all in this folder or its callers) ----
inline constexpr u32 MOD_EVE_FING_ENA = 33, MOD_EVE_NETMAN_WIFI_CHANGE = 43, MOD_EVE_TVCC_ENA = 119,
                     MOD_EVE_TVCC_CLIENT_CFM = 120, MOD_EVE_WIFI_INIT_REQ = 123, MOD_EVE_WIFI_INIT_CFM = 124,
                     MOD_EVE_WIFI_STATUS = 125, MOD_EVE_WIFI_STATUS_REQ = 126, MOD_EVE_WIFI_DHCPD_RESTART = 127,
                     MOD_EVE_NETMAN_WIFI_RESTART = 163, MOD_EVE_WIFI_WPS_REQ = 171, MOD_EVE_WIFI_WPS_CFM = 172;
inline constexpr u32 TERM_IND_STATUS_WIFI_KIND = 55, TERM_IND_WPS_KIND = 66;

// Wi-Fi modes (mod_netman_wifi_dev_rec_t.wifi_mode).
enum mod_wifi_mode_id_t : u32 {
    WIFI_MODE_NONE = 0, WIFI_MODE_AP = 1, WIFI_MODE_STA = 2, WIFI_MODE_OFF = 3, WIFI_MODE_AP_CLONE = 4,
    WIFI_MODE_STA_LAN = 5, WIFI_MODE_CUR = 6
};
static_assert(WIFI_MODE_AP == APP_DB_WIFI_MODE_AP && WIFI_MODE_STA == APP_DB_WIFI_MODE_STA &&
              WIFI_MODE_AP_CLONE == APP_DB_WIFI_MODE_AP_CLONE && WIFI_MODE_STA_LAN == APP_DB_WIFI_MODE_STA_LAN &&
              WIFI_MODE_CUR == APP_DB_WIFI_MODE_CUR);                 // the store's reader takes the same
enum mod_wifi_auth_t : u32 { WIFI_AUTH_NONE = 0, WIFI_AUTH_WPA = 1, WIFI_AUTH_WPA2 = 2, WIFI_AUTH_WEP = 3 };

struct netman_server_ena_par_t {        // MOD_EVE_NETMAN_TCP_SERVER_ENA
    u32 server_id;
    u32 ena_flg;
};
struct netman_wifi_change_par_t {       // MOD_EVE_NETMAN_WIFI_CHANGE
    u32 force;
    mod_netman_wifi_dev_rec_t rec;
};
static_assert(sizeof(netman_wifi_change_par_t) == 160);
struct tvcc_ena_par_t {                 // MOD_EVE_TVCC_ENA
    u32 ena_flg;
    u8 slot;
    u8 pad[3];
};
struct tvcc_client_cfm_par_t {          // MOD_EVE_TVCC_CLIENT_CFM
    u32 st;
    u8 slot;
    u8 pad[3];
};
struct wifi_init_req_par_t {            // MOD_EVE_WIFI_INIT_REQ
    u32 zero;
    mod_netman_wifi_dev_rec_t rec;
};
static_assert(sizeof(wifi_init_req_par_t) == 160);
inline constexpr u32 WIFI_PROT_STR_SIZE = 17;
struct wifi_init_cfm_par_t {            // MOD_EVE_WIFI_INIT_CFM
    u32 zero;
    u32 result;                         // 0 applied, 1 the module did not come up, 2 restart wanted
    u8 mac[6];
    char prot_str[WIFI_PROT_STR_SIZE];
    u8 pad;
};
static_assert(sizeof(wifi_init_cfm_par_t) == 32);
struct wifi_status_par_t {              // MOD_EVE_WIFI_STATUS
    u32 zero;
    u32 on_flg, online_flg;
    u8 level;
    char adr[16], gw[16];
    u8 pad[3];
    u32 netmask;
};
static_assert(sizeof(wifi_status_par_t) == 52);
struct wifi_wps_cfm_par_t {             // MOD_EVE_WIFI_WPS_CFM
    u32 zero;
    u32 result;
    mod_netman_wifi_dev_rec_t rec;
};
struct fing_ena_par_t {                 // MOD_EVE_FING_ENA through mod_fing_req_cfm
    u32 ena_flg;
    char adr[16], gw[16];
    u32 mask_bits;
};

// ---- the interface seam: wireless and interface requests ----
struct wifi_if_ops_t {
    // 1 when iface is in the system's interface list; its wireless protocol name into prot
    // (WIFI_PROT_STR_SIZE bytes, "" when it answers none).
    int (*present)(const char *iface, char *prot);
    // The associated network's name (at most 32 bytes and a terminator): 1; 0 and *err = errno.
    int (*essid_get)(const char *iface, char *essid, int *err);
    // The signal level byte of the wireless statistics: 1; 0 failed.
    int (*level_get)(const char *iface, u8 *level);
    // Address and netmask, dotted (16 bytes each; either may be NULL): 1; 0 failed.
    int (*adr_get)(const char *iface, char *adr, char *netmask);
    int (*mac_get)(const char *iface, u8 mac[6]);
    // The default route's gateway of iface, dotted: 1; 0 none.
    int (*gw_get)(const char *iface, char *gw);
};
extern const wifi_if_ops_t wifi_if_board_ops;       // mod_wifi_if_board.cpp
extern const wifi_if_ops_t wifi_if_sim_ops;         // sim/sim_wifi.cpp
void wifi_if_install(const wifi_if_ops_t *ops);     // NULL: by profile
const wifi_if_ops_t *wifi_if_ops(void);

// The routing table as /proc/net/route writes it: the gateway of iface's default route into gw
// (16 bytes); 1 found.
int wifi_route_gw_parse(const std::string &text, const char *iface, char *gw);

// ---- MOD_WIFI ----
inline constexpr u32 WIFI_WPS_SCAN_MAX = 20;
struct wifi_var_t {
    u32 first_ini_flg;                  // set at install, cleared by the first configuration
    u32 iface_up_flg;
    u32 scan_ena_flg, wps_busy_flg;
    u32 ch13_flg;
    u8 dev_id;                          // module kind: 0 unknown, 1, 2
    u32 on_flg, online_flg;
    u8 level;                           // 0..3
    s16 online_wait_sec_cnt;            // status periods (5 s) to the next association retry
    char adr_str[16], gw_str[16], netmask_str[16];  // "wlan0" (adr_mx)
    u32 adr_pub;                        // the last published Wi-Fi address
    u8 mac[6];
    char prot_str[WIFI_PROT_STR_SIZE];
    mod_netman_wifi_dev_rec_t dev_rec, dev_rec_run;
    u32 wpa_run_flg, wps_run_flg, wep_run_flg, dhcpc_run_flg, dhcpd_run_flg, ap_run_flg;
    char psk_str[65];                   // hashed passphrase
    char lan_adr_str[16], lan_gw_str[16], lan_netmask_str[16];  // "eth1" (adr_mx)
    u32 lan_adr_pub;
    int last_err;                       // errno of the last failed ESSID request
};
extern wifi_var_t wifi_var;             // MOD_WIFI's thread; the texts under wifi_adr_mx

// The board image's driver files.
inline constexpr const char *WIFI_MOD_DIR = "/lib/modules/3.0.35-2666-gbdde708/extra/nxp/";
inline constexpr const char *WIFI_HOSTAPD_CONF = "hostapd.conf";
inline constexpr u32 WIFI_STATUS_MS = 5000;

int mod_wifi(u32 eve_id, u32 from_id, void *par);
// Pauses the MOD_WIFI or MOD_NETMAN thread for ms on the tic source.
void wifi_pause_ms(u32 ms);
// Tests: the pause instead (NULL: the tic source).
void wifi_pause_fn_set(void (*fn)(u32 ms));
// Tool conventions: a wait status of 0, or exit code 1 or 7, is success. cmd_once runs once,
// cmd_retry up to 5 times with 1 s pauses. 1 success.
int wifi_res_ok(int status);
int wifi_cmd_once(const char *cmd);
int wifi_cmd_retry(const char *cmd);
int wifi_exec_retry(const std::vector<std::string> &argv);
int wifi_iface_check(void);             // 1 when sys.wifi_iface_str is listed
int wifi_iface_wait(u32 present);       // up to 21 checks 500 ms apart; 1 when it came (or went)
int wifi_module_install(u32 ins_flg, u32 sta_flg);
void wifi_dis(void);
int wifi_ena(u32 store_flg, const mod_netman_wifi_dev_rec_t *rec);
int wifi_ip_mac_rd(u32 upd_flg);
int wifi_sta_dhcp_proc(void);
int wifi_status_get(u32 *online, u32 *level, int *err, const mod_netman_wifi_dev_rec_t *rec);
int wifi_status_upd(u32 forced);
// The level from the previous one and the signal byte (hysteresis).
u32 wifi_level_eva(u32 prev, u8 q);
// The WEP key as iwconfig takes it: 5, 13, 16 or 29 characters as text in hexadecimal, else as is.
std::string wifi_wep_key_eva(const char *pass);
// The hostapd configuration of an access-point record; "" when a text is refused (control
// character in the name or passphrase, or a passphrase out of 8..63 characters).
std::string wifi_hostapd_conf_build(const mod_netman_wifi_dev_rec_t *rec);
// 1 when a name or key may reach a tool: no double quote, comma or control character.
int wifi_text_ok(const char *text);
// The INIT_CFM result for a failed set-up of that record.
u32 wifi_init_fail_res(const mod_netman_wifi_dev_rec_t *run);
u32 mod_wifi_busy_tst(void);
u32 mod_wifi_dev_13_ch_tst(void);
int mod_wifi_ifconfig_rd(u8 *buf, u32 len);
void mod_wifi_ip_netmsk_gw_rd(const char *iface, char *adr, char *netmsk, char *gw);

// ---- MOD_NETMAN ----
struct netman_var_t {
    u32 wifi_on_flg, wifi_online_flg;
    u8 online_fail_cnt;
    u8 wifi_rssi_lev;
    char wifi_ip_addr_str[16], wifi_gw_ip_addr_str[16];
    char phy_prot_str[WIFI_PROT_STR_SIZE];
    u8 mac_addr_buf[6];
    mod_netman_wifi_dev_rec_t wifi_dev_rec_cur, wifi_dev_rec_req, wifi_dev_rec_sent;
    netman_wifi_change_par_t pending;   // rec.wifi_mode 0: none
    u32 tcp_run[6], tcp_req[6];
    u32 tcp_last_id;
    u32 svc_shutdown_flg, fing_startup_flg, tcp_server_shutdown_init_flg;
    u32 tvcc_st[4];
    u32 busy_flg;
    u32 tvcc_last_slot;
    u32 st;                             // 0 idle, 1 wait 124, 2 wait 105, 3 wait 120
    u32 wifi_netmask;
    u8 init_fail_cnt;
    u32 init_retry_sec;                 // after the one reboot: the last retry's pause (0 none)
    u32 retry_wait_flg;                 // a set-up waits for the retry clock
};
extern netman_var_t netman_var;         // MOD_NETMAN's thread

// The file that marks a board reboot for a Wi-Fi module that did not come up (application folder).
inline constexpr const char *NETMAN_REBOOT_MARK = "wifi_reboot.flg";
inline constexpr u32 NETMAN_RETRY_MAX_SEC = 600, NETMAN_RETRY_FIRST_SEC = 10;

int mod_netman(u32 eve_id, u32 from_id, void *par);
void netman_proc(void);
// The record writes of the device table (mod_netman_rec.cpp; the reader, mod_netman_wifi_dev_rec_load,
// is store's). MOD_NETMAN publishes its link status, mode in force and clone pool in sys.link.
int mod_netman_wifi_dev_rec_save(const mod_netman_wifi_dev_rec_t *rec);
int mod_netman_wifi_mode_change_save(u32 mode);
// Tests: the reboot of a module that never came up (NULL: prog_reboot).
void netman_reboot_fn_set(void (*fn)(void));

// MOD_FING's synchronous enable (mod_fing.cpp): waits at most 30 s for the finder; 1.
u32 mod_fing_req_cfm(u32 eve_id, fing_ena_par_t *req);
