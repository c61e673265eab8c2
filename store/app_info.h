// app_info.h: the device catalogue and the language texts (data/catalog/dxyyzz.xml and the
// language files of data/language/), loaded whole into trees held in sys.info.
//
// Threads: every lookup may run on any module thread. The trees are replaced only by
// app_info_init (installation, language change); lookups hold the catalogue's read lock, so they
// never meet a tree being freed. Code that walks app_info_catalog_get() itself holds
// app_info_rd_lock/app_info_rd_unlock around the walk.
//
// Results: 1 success, 0 failure (a missing catalogue, element or attribute, or a text that does not
// fit). Text outputs are copied only when shorter than their size.
#pragma once
#include <mxml.h>
#include "runtime/types.h"

struct app_db_dev_rec_t;

inline constexpr const char *APP_INFO_CATALOG_DIR = "data/catalog/";
inline constexpr const char *APP_INFO_CATALOG_NAME = "dxyyzz.xml";
inline constexpr const char *APP_INFO_LANG_DIR = "data/language/";
inline constexpr const char *APP_INFO_LANG_DEF_STR = "it";
inline constexpr u32 APP_INFO_LANG_NAME_MAX = 32;       // longest language file name considered
inline constexpr u32 APP_INFO_BRAND_DEF = 6;            // the maker's own brand
inline constexpr u32 APP_INFO_AUD_BYTES_PER_SEC = 176400;

// The 39 device-state kinds of the state-code table.
enum app_info_state_id_t : u32 {
    STATE_PREALARM = 0, STATE_ALARM, STATE_MEDIC, STATE_PANIC, STATE_RAPINA, STATE_TECNO,
    STATE_TAMPER, STATE_TAMPER_A, STATE_TAMPER_B, STATE_TAMPER_C, STATE_DOOR, STATE_SPV, STATE_BAT,
    STATE_CFG_OK, STATE_CFG_KO, STATE_MAINT_ON, STATE_MAINT_OFF, STATE_HOME, STATE_INS_DENY,
    STATE_ANTIMASK, STATE_SHOCK, STATE_INS, STATE_DIS, STATE_INSP, STATE_ANOM, STATE_ANOM_PRESENCE,
    STATE_ANOM_B, STATE_ANOM_RESTORE, STATE_OK, STATE_ACT_ON, STATE_ACT_OFF, STATE_TVCC_RESUME,
    STATE_KO, STATE_PGM, STATE_ACT_STOP, STATE_ACT_UP, STATE_ACT_DOWN, STATE_ACT_MIDDLE,
    STATE_KEEP_ALARM, STATE_NUM
};
static_assert(STATE_NUM == 39);

// ---- loading and texts (app_info.cpp) ----
// load 0: frees both trees (1). load 1: loads the language lang (falling back to "it") and the
// catalogue; 1 only if both trees are loaded. Main thread at installation, or the settings page.
u32 app_info_init(u32 load, const char *lang, u32 cfg_ver, u32 kbd_cfg_ver);
mxml_node_t *app_info_catalog_get(void);    // NULL if none; walk it under app_info_rd_lock
void app_info_rd_lock(void);
void app_info_rd_unlock(void);
// The current language's text of key into dst when shorter than size; its length (0 with dst ""
// when the key is NULL, unknown or the text does not fit). dst NULL only measures.
u32 app_info_str_lang_translate(const char *key, char *dst, u32 size);
// Replaces, in node, its following siblings and all their descendants, every element text and
// attribute value that is a known text key by its text. Unknown keys stay.
void app_info_xml_lang_apply(mxml_node_t *node);
// Counts a configuration change (settings cfg_ver + 1, kbd_cfg_ver + 1 when kbd_too) and publishes
// it in sys.info; 0 when the settings row cannot be read or written.
u32 app_info_cfg_all_upd(u32 kbd_too);
// "0.%02d.%02d" of cfg_ver: hundreds modulo 256, remainder modulo 100.
void app_info_cfg_ver_str_build(char *dst, u32 size, u32 cfg_ver);
// Zone text (a catalogue time zone id) to its GMT offset name; the clock's hook.
int app_info_tz_gmt_hook(const char *zone_str, char *gmt_str, u32 size);
// A catalogue time zone id to the zone database name of its rules; the clock's hook.
int app_info_tz_name_hook(const char *zone_str, char *name_str, u32 size);

// ---- catalogue lookups (app_info_cat.cpp) ----
u32 app_info_brand_model_to_dev(const char *category, app_db_dev_rec_t *rec, const char *phy, u32 brand,
                                u32 any_brand);
u32 app_info_brand_model_subcat_to_dev(const char *category, const char *subcategory, app_db_dev_rec_t *rec,
                                       const char *phy, u32 brand);
u32 app_info_brand_model_str_to_phy_str(const app_db_dev_rec_t *rec, char *dst, u32 size);
u32 app_info_brand_model_str_to_description_str(const app_db_dev_rec_t *rec, char *dst, u32 size);
u32 app_info_subcategory_name_get(const char *category, const char *subcategory, char *dst, u32 size);
u32 app_info_dev_excluded_for_app_tst(const char *category, const char *subcategory);
u32 app_info_catalog_subcategory_to_dev_catalog(void);
// The state code of a kind for a device kind, or "" (static text, never NULL).
const char *app_info_state_desc_get(u32 state_id, const char *category, const char *subcategory);
u32 app_info_log_eve_str_to_id(const char *type, u32 *code, u32 for_app);
u32 app_info_log_eve_id_to_type_str(char *dst, u32 size, u32 code, u32 for_app);
u32 app_info_log_eve_id_to_desc_str(char *dst, u32 size, u32 code);
u32 app_info_log_res_id_to_str(char *dst, u32 size, u32 res);
u32 app_info_err_id_to_str(char *dst, u32 size, u32 code);
u32 app_info_kbd_pdu_msg_retrieve(u32 msg_id, char *dst, u32 size);         // the text length
u32 app_info_vodrel_pdu_msg_retrieve(u32 msg_id, char *dst, u8 *len, u32 size);
u32 app_info_bus_vodrel_pdu_msg_retrieve(u32 msg_id, char *dst, u32 size);  // the text length
u32 app_info_lang_to_region_def_eva(const char *lang, char *dst, u32 size);
u32 app_info_region_to_timezone_def_eva(const char *region, char *dst, u32 size);
u32 app_info_region_to_wifi_region_def_eva(const char *region, char *dst, u32 size);
u32 app_info_timezone_to_gmt(const char *timezone, char *dst, u32 size);
u32 app_info_timezone_to_zone(const char *timezone, char *dst, u32 size);   // its "zone"
u32 app_info_pstn_country_id_to_phy_id_eva(const char *country, u32 *phy_id);
u32 app_info_cen_name_def_get(char *dst, u32 size);

// ---- language-dependent services (app_info_file.cpp) ----
u32 app_info_lang_apply(void);
u32 app_info_aud_present_tst(u32 msg_num, u32 *sec);
u32 app_info_audio_kill(void);
u32 app_info_restore_best_dir_retrieve(const char *path, char *name, u32 size = 15);   // 14-digit names
