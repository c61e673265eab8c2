// utility.h: MOD_UTILITY's requests and indications (the module is system/mod_utility.cpp), the
// factory-test module that takes MOD_CEN's row in factory-test mode (mod_fact_test.cpp).
#pragma once
#include "runtime/types.h"

// ---- MOD_UTILITY ----
struct mod_utility_backup_req_t {   // MOD_EVE_UTILITY_BACKUP
    u32 run;                        // 1 start, 0 stop
    u32 mode;                       // utility_mode_t
};
static_assert(sizeof(mod_utility_backup_req_t) == 8);
struct mod_utility_ap_req_t {       // MOD_EVE_UTILITY_AP
    u32 action;                     // 0 start, 1 stop the access-point scan
    u32 wifi_flg;                   // the panel has a Wi-Fi interface
};
static_assert(sizeof(mod_utility_ap_req_t) == 8);

enum utility_mode_t : u32 { UTILITY_MODE_USB = 1, UTILITY_MODE_ZIP = 2 };
inline constexpr u32 UTILITY_STEP_DONE = 99;
inline constexpr u32 UTILITY_TICK_MS = 250;
inline constexpr u32 UTILITY_SUB_USB_NUM = 8, UTILITY_SUB_ZIP_NUM = 11;
inline constexpr u32 UTILITY_NAME_SIZE = 131;
// Board paths and the application folder's own ones.
inline constexpr const char *UTILITY_USB_BACKUP_DIR = "/mnt/PNL/backup";
inline constexpr const char *UTILITY_LOG_DIR = "/home/user/new/log";
inline constexpr const char *UTILITY_ZIP_DIR = "backup_zip";
inline constexpr const char *UTILITY_TMP_DIR = "backup";
// Terminal indications of MOD_UTILITY.
inline constexpr u32 UTILITY_TERM_IND_SCAN_ANSW = 44, UTILITY_TERM_IND_PROGRESS = 64;
enum utility_ind_st_t : u32 { UTILITY_IND_PROGRESS = 0, UTILITY_IND_DONE = 1, UTILITY_IND_FAILED = 2 };

// 1 when name is a backup folder name: 14 digits, ".tar.gz" allowed after them when tgz_ok.
int utility_name_tst(const char *name, u32 tgz_ok);

// ---- the factory test ----
inline constexpr u32 FACT_TEST_TERM_IND = 57;
inline constexpr u32 FACT_TEST_TEXT_MAX = 63;
enum fact_test_item_t : u32 {
    FACT_TEST_ITEM_TAMPER_B = 2, FACT_TEST_ITEM_TAMPER_A = 3, FACT_TEST_ITEM_TAG = 4, FACT_TEST_ITEM_AUDIO = 9,
};
inline constexpr u32 FACT_TEST_TICK_MS = 500;
// In factory-test mode queues indication 57 {item, value, text cut to 63 characters ("" when
// NULL)} for every session and returns 1; otherwise queues nothing and returns 0. Any thread.
int mod_fact_test_ind_send(u32 item, u32 value, const char *text);
int mod_fact_test(u32 eve_id, u32 from_id, void *par);
// The audio service's state (0 not ready, 1 idle, 2 playing, 3 recording) and the seconds elapsed,
// for the factory-test page: the telephony's, set by the start-up; unset, 0 and 0.
extern int (*fact_test_aud_st_hook)(u32 *st, u32 *sec);

// ---- the event-log entry of a backup (engine/engine.h: app_utility_log_save) ----
inline constexpr u32 UTILITY_LOG_EVE_BACKUP = 151, UTILITY_LOG_RES_KO = 1, UTILITY_LOG_RES_OK = 2;
