// Fuzzes the readers of the WPS tools' answers with any text: the scan results (first byte 0),
// the status output (1) and the supplicant file (2). The table never holds more than its size,
// each entry a lower-case 17-character MAC and a non-empty SSID of the text, no SSID twice; the
// learnt name and key fit their buffers, hold no double quote and come from the text.
#include <cctype>
#include <cstring>
#include <string>
#include "network/mod_wifi_wps.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 8192) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        wifi_wps_entry_t tbl[WIFI_WPS_SCAN_MAX];
        u32 n = 0;
        wifi_wps_scan_eva(text, tbl, &n, WIFI_WPS_SCAN_MAX);
        wifi_wps_scan_eva(text, tbl, &n, WIFI_WPS_SCAN_MAX);         // a second round adds nothing new
        if (n > WIFI_WPS_SCAN_MAX) __builtin_trap();
        for (u32 i = 0; i < n; i++) {
            if (strlen(tbl[i].mac) != 17 || !tbl[i].ssid[0] || strlen(tbl[i].ssid) >= WIFI_WPS_SSID_STR_SIZE) __builtin_trap();
            for (const char *c = tbl[i].mac; *c; c++)
                if (isupper(static_cast<unsigned char>(*c))) __builtin_trap();
            if (text.find(tbl[i].ssid) == std::string::npos) __builtin_trap();
            for (u32 j = 0; j < i; j++)
                if (!strcmp(tbl[i].ssid, tbl[j].ssid)) __builtin_trap();
        }
        break;
    }
    case 1:
        if (wifi_wps_status_done(text) && text.find("wpa_state=COMPLETED") == std::string::npos) __builtin_trap();
        break;
    default: {
        char ssid[33], psk[64];
        const int ok = wifi_wps_conf_read(text, ssid, sizeof(ssid), psk, sizeof(psk));
        if (!ok && (ssid[0] || psk[0])) __builtin_trap();
        if (ok) {
            if (!ssid[0] || strchr(ssid, '"') || strchr(psk, '"')) __builtin_trap();
            if (text.find(std::string("\"") + ssid + "\"") == std::string::npos) __builtin_trap();
            if (text.find(std::string("psk=\"") + psk + "\"") == std::string::npos) __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
