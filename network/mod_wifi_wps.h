// mod_wifi_wps.h: MOD_WIFI's borrowed uses of the interface: the access-point scan, the WPS scan
// table, the WPS push-button pairing with its read-back, and the clone switch; the pure readers
// the tests and fuzzers reach.
#pragma once
#include <string>
#include "network/mod_wifi.h"

inline constexpr u32 WIFI_WPS_MAC_STR_SIZE = 18, WIFI_WPS_SSID_STR_SIZE = 33;

// MOD_EVE_WIFI_WPS_REQ {u32 0, access-point MAC text "xx:xx:xx:xx:xx:xx"} (the SSID page).
struct wifi_wps_req_par_t {
    u32 zero;
    char mac[WIFI_WPS_MAC_STR_SIZE];
    u8 pad[2];
};
static_assert(sizeof(wifi_wps_req_par_t) == 24);

struct wifi_wps_entry_t {
    char mac[WIFI_WPS_MAC_STR_SIZE];        // lower-case, colons
    char ssid[WIFI_WPS_SSID_STR_SIZE];
};

// The scan files (board paths; the status file is in the application folder).
inline constexpr const char *WIFI_WPS_SCAN_FILE = "/ramdisk/sta_wps_scan.txt", *WIFI_AP_SCAN_FILE = "/ramdisk/ap_scan.txt",
                            *WIFI_WPS_STATUS_FILE = "wpa_cli_status.txt",
                            *WIFI_WPS_CONF_FILE = "/home/user/new/wpa_supplicant.conf";

// The access-point scan (ena 1); ena 0 does nothing. 1 done (see the scan's steps), 0 failed.
int wifi_ap_scan(u32 ena_flg);
// The WPS pairing of event 171, on MOD_WIFI's thread; answers MOD_NETMAN with event 172.
void sta_wps_proc(const wifi_wps_req_par_t *req);
int wifi_sta_init_wpa_supplicant_wps(u32 flag);
u32 mod_wifi_ap_scan(void);
u32 sta_wps_tst(const char *mac);
void mod_wifi_ap_sta_clone_tst_set(u32 flag);
// The WPS scan table (tests): its count, and entry i copied out (1 when i < count).
u32 wifi_wps_tbl_cnt(void);
int wifi_wps_tbl_get(u32 i, wifi_wps_entry_t *out);

// ---- pure readers (mod_wifi_wps_parse.cpp) ----
// Adds the WPS access points of one "scan_results" listing to tbl (count *cnt, at most max): the
// SSID is the text after the first "]" that a tab follows, the MAC the line's first 17
// characters lower-cased; only lines with "[WPS", one entry per SSID (the first seen).
void wifi_wps_scan_eva(const std::string &text, wifi_wps_entry_t *tbl, u32 *cnt, u32 max);
// 1 when a line of the "status" output holds "wpa_state=COMPLETED".
int wifi_wps_status_done(const std::string &text);
// The learnt network of the supplicant file: the first ssid="..." and the first psk="..." after
// it; 1 when both were read (each within its buffer, without NUL bytes, the name not empty).
int wifi_wps_conf_read(const std::string &text, char *ssid, u32 ssid_size, char *psk, u32 psk_size);
// 1 when text is exactly 17 characters of hexadecimal pairs separated by colons.
int wifi_wps_mac_ok(const char *text);
