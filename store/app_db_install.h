// app_db_install.h: the installation of every table with its factory contents, the small store
// functions that belong to no single table, the Wi-Fi record's factory values and the
// configuration export files written to /ramdisk (app_db_export.cpp).
#pragma once
#include "store/app_db_dev.h"

// Device lookups and counters (app_db_install_dev.cpp).
// Cameras: the live devices with ord 0 of "ALA017", "ALA022" and "ALA023" added up.
u32 app_db_dev_tvcc_cnt_get(void);
// The enrolment counter of a catalogue model + 1; the update's result, 0 when there is no row.
u32 app_db_dev_catalog_cnt_inc(const char *category, const char *subcategory);

// The factory values of one Wi-Fi mode into rec (its other fields stay); rec->wifi_mode = mode.
// 1 for modes 0, 1, 2, 3 and 5; 0 (nothing written) for any other.
int mod_netman_wifi_dev_rec_def_load(mod_netman_wifi_dev_rec_t *rec, u32 mode);

// ---- configuration export files (app_db_export.cpp) ----
// The configuration document (for_app 0 full, else the phone app's form) as one counted-heap text
// (*out, freed with my_free); 1 when built, 0 and *out NULL when serialisation failed.
u32 app_info_cfg_create(char **out, u32 for_app);
// /ramdisk/configuration.xml (for_app 0) or configuration_apk.xml: created or truncated (0644),
// then the whole text written; 1 on success. len 0 only truncates.
u32 app_info_save_configuration_ramdisk(const char *text, u32 len, u32 for_app);
// /ramdisk/bridge_lsf.xml: the panel state as one number (4 maintenance, 3 not armed, 1 armed
// with an alarm running, 2 armed); 1 when the whole text was written.
u32 app_info_bridge_lsf_update(void);
// /ramdisk/revealcode.xml: the panel's identity card for discovery; 1 when every piece was written.
u32 app_info_revealcode_update(void);
