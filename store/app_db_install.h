// app_db_install.h: the Wi-Fi record's factory values (used by the installation), the Wi-Fi records'
// reader (app_db_wifi.cpp) and the configuration export files written to /ramdisk (app_db_export.cpp).
#pragma once
#include "store/app_db_dev.h"

// Wi-Fi modes of mod_netman_wifi_dev_rec_t (wifi_mode); APP_DB_WIFI_MODE_CUR asks a load for the
// mode in force.
inline constexpr u32 APP_DB_WIFI_MODE_AP = 1, APP_DB_WIFI_MODE_STA = 2, APP_DB_WIFI_MODE_AP_CLONE = 4,
                     APP_DB_WIFI_MODE_STA_LAN = 5, APP_DB_WIFI_MODE_CUR = 6;
// The factory values of one Wi-Fi mode into rec (its other fields stay); rec->wifi_mode = mode.
// 1 for modes 0, 1, 2, 3 and 5; 0 (nothing written) for any other.
int mod_netman_wifi_dev_rec_def_load(mod_netman_wifi_dev_rec_t *rec, u32 mode);

// ---- the Wi-Fi records of the device table (app_db_wifi.cpp); any thread ----
// The Wi-Fi configuration record of a mode (1, 2, 3, 4, 5, or APP_DB_WIFI_MODE_CUR for the one in
// force) as stored; the clone record (4) is the access point's child with the station's network
// and the DHCP pool MOD_NETMAN published in sys.link. 1 when found (rec->wifi_mode the mode asked,
// or the one in force), 0 when the device or its child is missing. Every floor reads it here.
int mod_netman_wifi_dev_rec_load(mod_netman_wifi_dev_rec_t *rec, u32 mode);
// The built-in Wi-Fi device "ALA102" into *w; 1 when found.
int app_db_wifi_dev_get(app_db_dev_rec_t *w);
// The live child of the Wi-Fi device with that ord (1 access point, 2 station, 3 LAN); 1 when found.
int app_db_wifi_child_get(const app_db_dev_rec_t *w, u32 ord, app_db_dev_rec_t *out);
// The clone merge: the access-point record ap gets the station's network, the router's address as
// its own and the pool [pool_ini, pool_end] (a DHCP server only when they differ); mode 4.
void app_db_wifi_clone_merge(mod_netman_wifi_dev_rec_t *ap, const mod_netman_wifi_dev_rec_t *sta, u32 pool_ini,
                             u32 pool_end);

// ---- configuration export files (app_db_export.cpp) ----
// The configuration document (for_app 0 full, else the phone app's form) as one counted-heap text
// (*out, freed with my_free); 1 when built, 0 and *out NULL when serialisation failed. users_flg 0
// leaves "Users" empty (the users' names are personal data).
u32 app_info_cfg_create(char **out, u32 for_app, u32 users_flg = 1);
// /ramdisk/configuration.xml (for_app 0) or configuration_apk.xml: created or truncated (0644),
// then the whole text written; 1 on success. len 0 only truncates.
u32 app_info_save_configuration_ramdisk(const char *text, u32 len, u32 for_app);
// /ramdisk/bridge_lsf.xml: the panel state as one number (4 maintenance, 3 not armed, 1 armed
// with an alarm running, 2 armed), written to a file beside it and renamed over it, and only when
// the content changed; 1 when the file holds the current text.
u32 app_info_bridge_lsf_update(void);
// The engine's maintenance test for bridge_lsf.xml (the engine installs it; none: never on).
void app_info_maint_tst_hook_set(u32 (*fn)(void));
// /ramdisk/revealcode.xml: the panel's identity card for discovery; 1 when every piece was written.
u32 app_info_revealcode_update(void);
