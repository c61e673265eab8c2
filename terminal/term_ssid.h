// term_ssid.h: the SSID page of the MENU request (term_ssid.cpp): the known Wi-Fi networks, the
// networks of the last scan, the panel's access point and the WPS pairing, with its Event, and
// the reader of the scan file, for the page table, the Event table and the tests.
#pragma once
#include <string>
#include <vector>
#include "terminal/mod_term.h"

inline constexpr u32 TERM_IND_WPS = 66;             // {u32 ok, mod_netman_wifi_dev_rec_t}
inline constexpr const char *TERM_SSID_SCAN_FILE = "/ramdisk/ap_scan.txt";
inline constexpr u32 TERM_SSID_SCAN_FILE_MAX = 256 * 1024;     // read at most this much of it
inline constexpr u32 TERM_SSID_CELL_MAX = 999;      // "Cell %02d" numbers looked for

int app_term_menu_ssid_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// The WPS Event: ok 0 failed; rec the Wi-Fi configuration obtained. 1.
int app_term_menu_ssid_wps_ind(mxml_node_t *eve, u32 ok, const mod_netman_wifi_dev_rec_t *rec);

// One network of the scan file.
struct term_ssid_cell_t {
    char essid[33];                 // the name, at most 32 characters
    char mac[18];                   // "xx:xx:xx:xx:xx:xx", lower case
    u32 auth;                       // 0 open, 1 WPA, 2 WPA2, 3 WEP
};
// The networks of the wireless tool's scan text, cell 1, 2, 3 ... up to the first number without a
// header. A cell is skipped when its ESSID is not enclosed in double quotes, is longer than 32
// characters or holds a control character, or when its address is not a MAC. Never reads or
// writes outside text and the cells.
std::vector<term_ssid_cell_t> app_term_ssid_scan_parse(const char *text, size_t len);
// 1 when text is six hexadecimal pairs separated by colons.
u32 app_term_ssid_mac_tst(const char *text, size_t len);
