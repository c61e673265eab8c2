// app_db_cfg.h: the small configuration tables (phone apps, areas, rooms, expositions, time slots,
// Wi-Fi networks, the e-mail account) and the settings row, in the configuration database.
//
// Every table module app_db_<t> offers:
//   _ini()                     create and migrate (the create's result)
//   _rec_cnt_get(&n)           rows, soft-deleted ones included
//   _rec_getdef(rec)           the table's defaults; 0 for a NULL record
//   _rec_select(id, where, order, offset, count, &q)   id nonzero: that row only
//   _rec_fetch(rec, &q)        1 the next row read, 0 at the end or on an error
//                              (svc_db_qres_err_tst tells them apart)
//   _rec_insert(rec)           1 inserted, the new id written into rec
//   _rec_update(rec, &changed) 1 the row equals rec afterwards; changed 1 if it was rewritten
//   _rec_delete(rec)           1 exactly one row deleted (or marked deleted)
// Successful writes bump the configuration version (app_info_cfg_all_upd) as each table says.
// A walk: _rec_select, _rec_fetch until 0, then svc_db_qres_free(&q) on every path.
// Strings are read only when they fit their field (at most size - 1 characters), else empty.
#pragma once
#include "store/svc_db.h"

// tbl_apk: paired phone apps (soft delete). Defaults: ena_flg 1, name_str "Smartphone".
struct app_db_apk_rec_t {
    u32 id;
    u32 del_flg;
    u32 ena_flg;
    char sn_str[65];            // the app's identifier sent at pairing
    char name_str[33];
    u32 user_id;                // owner; old rows hold the column default -1
};
static_assert(sizeof(app_db_apk_rec_t) == 116);
// tbl_area: area n (the row id) is bit n - 1 of every area mask. Bumps with the keypad flag.
struct app_db_area_rec_t {
    u32 id;
    char tag_str[9];            // the catalogue's Area id
    char label_str[161];        // a text key reads as the language's text
    u32 ena_flg;                // default 1
};
static_assert(sizeof(app_db_area_rec_t) == 180);
// tbl_room: 32 rooms "R0".."R31"; an insert names the room "R<id - 1>".
struct app_db_room_rec_t {
    u32 id;
    char tag_str[9];
    u32 ena_flg;
    u32 factory_flg;            // 1 for the factory room "R0"
    char label_str[161];
};
static_assert(sizeof(app_db_room_rec_t) == 188);
// tbl_expo: expositions (mounting positions).
struct app_db_expo_rec_t {
    u32 id;
    char tag_str[9];
    u32 factory_flg;
    char label_str[161];
};
static_assert(sizeof(app_db_expo_rec_t) == 184);
// tbl_timeslot: weekly windows; the id is the caller's (INTEGER PRIMARY KEY). Keypad flag.
struct app_db_timeslot_rec_t {
    u32 id;
    char tag_str[9];
    char label_str[161];
    u32 ena_flg;
    u32 timer_secofday_ini;     // start, s after midnight
    u32 timer_secofday_end;     // end, s after midnight (included)
    u32 timer_dayofweek_msk;    // bit 0 Monday .. bit 6 Sunday
};
static_assert(sizeof(app_db_timeslot_rec_t) == 192);
// tbl_ssid: remembered Wi-Fi networks.
struct app_db_ssid_rec_t {
    u32 id;
    char name_str[33];
    u32 auth;                   // authentication kind (network subsystem's values)
};
static_assert(sizeof(app_db_ssid_rec_t) == 44);
// tbl_service: the outgoing e-mail account, one row; writes bump nothing.
struct app_db_service_rec_t {
    u32 id;
    char email_smtp_str[49];
    u32 email_port;
    u32 email_ssl_ena_flg;
    char email_user_str[49];
    char email_pwd_str[33];
    char email_from_str[49];
};
static_assert(sizeof(app_db_service_rec_t) == 196);

#define APP_DB_CFG_TBL_DECL(T, R)                                                                   \
    u32 app_db_##T##_ini(void);                                                                     \
    u32 app_db_##T##_rec_cnt_get(u32 *cnt);                                                         \
    u32 app_db_##T##_rec_getdef(R *rec);                                                            \
    u32 app_db_##T##_rec_select(u32 id, const char *where, const char *order, u32 offset,           \
                                u32 count, svc_db_qres_t *q);                                       \
    u32 app_db_##T##_rec_fetch(R *rec, svc_db_qres_t *q);                                           \
    u32 app_db_##T##_rec_insert(R *rec);                                                            \
    u32 app_db_##T##_rec_update(R *rec, u32 *changed);                                              \
    u32 app_db_##T##_rec_delete(R *rec);

APP_DB_CFG_TBL_DECL(apk, app_db_apk_rec_t)
APP_DB_CFG_TBL_DECL(area, app_db_area_rec_t)
APP_DB_CFG_TBL_DECL(room, app_db_room_rec_t)
APP_DB_CFG_TBL_DECL(expo, app_db_expo_rec_t)
APP_DB_CFG_TBL_DECL(timeslot, app_db_timeslot_rec_t)
APP_DB_CFG_TBL_DECL(ssid, app_db_ssid_rec_t)
APP_DB_CFG_TBL_DECL(service, app_db_service_rec_t)

u32 app_db_apk_load(app_db_apk_rec_t *rec);         // by rec->id; 0 for id 0 or no such row
u32 app_db_ssid_load(app_db_ssid_rec_t *rec);
u32 app_db_service_load(app_db_service_rec_t *rec); // the first row
u32 app_db_service_save(app_db_service_rec_t *rec); // update when rec->id is set, else insert
// Mask of the enabled areas (bit id - 1 for ids 1..32); 0 when the table cannot be read.
u32 app_db_area_ena_get(void);

// tbl_set: the settings, one row. The record's field order differs from the column order; its
// cloud_code_str is read from the old column cloud_code_str and then from cloud_code_rev_str
// (which wins when it fits) and is written to cloud_code_rev_str only.
struct app_db_set_rec_t {
    u32 id;
    u32 cfg_ver;                // configuration version, +1 at every configuration write
    u32 kbd_cfg_ver;            // keypad configuration version
    u32 kbd_lang_ver;           // keypad language version
    char lang_filename_str[33];
    u32 area_ins_msk;           // armed areas (bit n - 1 = area n), restored at start
    u32 wizard_step;
    u32 stdby_pow_sec;
    u32 stdby_bat_sec;
    u32 bat_status_sec;
    u32 texit;                  // exit time, s
    u32 tchime;                 // chime time, s
    u32 talarm;                 // alarm time, s
    u32 door_lock_ena_flg;
    u32 periodic_min;           // periodic test report, min
    u32 spv_ena_flg;
    u32 scan_sec;               // jamming detection, s; 0 off
    char region_str[3];
    u32 coerc_ena_flg;
    u32 coerc_tag_ena_flg;
    u32 wifi_min;
    u32 gsm_priority_flg;
    u32 vol_local;              // 0..100
    u32 email_ena_flg;
    u32 imq_ena_flg;            // certified mode
    u32 periodic_ini_secofday;
    u32 cloud_ena_flg;
    u32 cloud_port;
    char cloud_pwd_str[31];
    char cloud_code_str[6];
    u32 cloud_push_msk;
    char zel_cloud_tunnel_url_str[65];
    char zel_cloud_tunnel_user_str[65];
    char zel_cloud_api_url_str[65];
    u32 zel_cloud_api_port;
    char zel_cloud_push_url_str[65];
    u32 zel_cloud_push_port;
    char zel_cloud_push_user_str[65];
    char zel_cloud_push_pwd_str[65];
    u32 zel_cloud_api_ssl_flg;
    u32 zel_cloud_push_ssl_flg;
    u32 zel_cloud_monitor_sec;
    u32 maint_tout_sec;
    u32 maint_tout_ena_flg;
    char zel_cloud_telegest_tunnel_url_str[65];
    char zel_sir_ala_eve_msk_str[33];
    u32 zel_automation_ena_flg;
    u32 zel_automation_st_ena_flg;
    u32 zel_iot_ena_flg;
    u32 zel_iot_therm_mode;
    u32 zel_tile_theme_type_id;
    u32 wifi_internet_reboot_ena_flg;
    u32 wifi_gateway_reboot_ena_flg;
    u32 telegest_port;
    u32 and_match_ena_flg;
    u32 cen_sir_ena_flg;
    u32 cen_reed_tamper_ena_flg;
    u32 cloud_pow_down_ena_flg;
    char lang_str[3];
};
static_assert(sizeof(app_db_set_rec_t) == 764);

// Default host names of the maker's cloud (settings; any value is valid).
inline constexpr const char *APP_DB_SET_HOST_RM_DEF = "rm.pnl-cloud.example";          // columns 36, 38
inline constexpr const char *APP_DB_SET_HOST_TUNNEL_DEF = "tunnel.pnl-cloud.example";  // factory of 36
inline constexpr const char *APP_DB_SET_HOST_PUSH_DEF = "push.pnl-cloud.example";
inline constexpr const char *APP_DB_SET_HOST_TELEGEST_DEF = "assist.pnl-cloud.example";
inline constexpr const char *APP_DB_SET_PUSH_USER_DEF = "pnl-push";

APP_DB_CFG_TBL_DECL(set, app_db_set_rec_t)
u32 app_db_set_load(app_db_set_rec_t *rec);         // the first row; 1 if read
u32 app_db_set_save(app_db_set_rec_t *rec);         // update when rec->id is set, else insert
// A count that changes after every write of the row by the calls above (any thread): a copy read
// after the count was taken is current while the count stays the same.
u32 app_db_set_gen_get(void);
// The factory row of the settings (what the installation inserts into an empty table).
void app_db_set_factory_get(app_db_set_rec_t *rec);
// Reads the row, sets area_ins_msk and saves it, holding the configuration mutex throughout.
u32 app_db_set_area_ins_msk_put(u32 mask);
// region when nonzero; else the catalogue's Wi-Fi region of the settings' region_str ("IT" as the
// fall-back), cut to 8 bits; 0 when neither is known.
u32 app_db_wifi_region_eva(u32 region);
