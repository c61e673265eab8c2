// app.h: MOD_APP (the start sequence, the touch report, the Wi-Fi recovery mode), MOD_PERIODIC
// (the periodic test report) and the monitor texts, with what they need of the store, the engine
// and the network, in runtime types (defined in engine/cen_app.cpp unless said otherwise).
#pragma once
#include "runtime/types.h"

// ---- MOD_APP (system/mod_app.cpp) ----
inline constexpr u32 MOD_EVE_APP_INIT = 135;        // MOD_APP: the start sequence
inline constexpr u32 MOD_EVE_APP_TOUCH_ST = 151;    // MOD_APP: {u32 touch state}
inline constexpr u32 APP_WIFI_RECOVER_WIN_SEC = 60;     // the window after a touch report
inline constexpr u32 APP_WIFI_RECOVER_SEC = 600;        // the default access point stays open
// MOD_APP's Wi-Fi recovery mode and network settings, reached through the hooks the start-up sets
// (app_wifi_hooks.cpp); unset, nothing starts, the mode reads off and the update returns 0.
// 1 starts the Wi-Fi recovery mode, 0 ends it. MOD_APP's thread, or a caller that owns it.
void mod_app_wifi_recover_set(u32 flag);
// The recovery active flag; with it set and sec given, the seconds left. Any thread.
u32 mod_app_wifi_recover_tst(u32 *sec);
// Re-applies the network settings; the result of the last post.
int mod_app_wifi_update(u32 force);
struct mod_app_wifi_hooks_t {
    void (*recover_set)(u32 flag);
    u32 (*recover_tst)(u32 *sec);
    int (*update)(u32 force);
};
void mod_app_wifi_hooks_set(const mod_app_wifi_hooks_t &hooks);

// ---- MOD_PERIODIC (mod_periodic.cpp) ----
struct mod_periodic_sched_t {           // MOD_EVE_PERIODIC_SCHED
    u8 anchor_flg;
};
int mod_periodic(u32 eve_id, u32 from_id, void *par);
u32 mod_periodic_next_get(void);        // local time of the next report, 0 none
// The next report time: anchor_flg with the anchor of today (midnight + ini_sec) still ahead or now
// takes that anchor; otherwise interval steps from the anchor (anchor_flg) or from prev, until after
// now. 0 with interval_min 0.
u32 periodic_next_eva(u32 now_local, u32 prev, u32 anchor_flg, u32 interval_min, u32 ini_sec);

// ---- The settings the runtime modules read (engine/cen_app.cpp) ----
struct app_set_view_t {
    u32 stdby_bat_sec, periodic_min, periodic_ini_secofday, imq_ena_flg, cloud_ena_flg, cloud_pow_down_ena_flg;
    u32 zel_automation_ena_flg, zel_iot_ena_flg, wizard_step, vol_local;
};
int app_set_view_load(app_set_view_t *v);       // 1 read, 0 no settings row (*v zeroed)

// ---- The carrier and the start records (engine/cen_app.cpp) ----
// The carrier identity device (ALA201): takes the MAC, and with words 3 the alternate MAC and the
// seed; stores the row when store_flg. 0 when the device is missing or the update failed.
int app_carrier_id_set(u32 mac, u32 alt_mac, u32 seed, u32 words, u32 store_flg);
int app_carrier_ver_set(const char *ver);       // its fw_ver_str, stored; 0 missing or failed
int app_carrier_tst(void);                      // 1 when the carrier device exists
void app_carrier_upgrade_log(u32 ok_flg);       // event-log "carrier upgrade" OK / KO
void app_start_log(void);                       // event-log "application start" of the panel
// The speaker's default volume from the settings and the device-information file.
void app_start_settings_apply(void);
// The touch report's announcement on the panel speaker: a playback is stopped, then voice message
// 10010 (syslog mode on) or 10009 is played.
void app_touch_announce(u32 syslog_on);
// 1 when the device "ALARM" subcat has the event kind kind_bit active in the runtime states.
int app_board_vdev_flg_tst(const char *subcat, u32 kind_bit);
// The display's four brightness levels in percent (stdby, bat, run, maint); 0 no display device.
int app_board_disp_brightness_get(u32 perc[4]);

// ---- The periodic report and the monitor texts (engine/cen_app.cpp) ----
// Queues the periodic test of every area on every channel unless maintenance mode is on; 1 queued.
int app_periodic_report_send(void);
struct app_db_dev_rec_t;
// A toast on the terminals (text or text key, target session or NULL, device or NULL), unless
// certified mode is on; the debug form is persistent and always sent.
void app_monitor_set(const char *text, const char *target, const app_db_dev_rec_t *dev);
void app_monitor_set_debug(const char *text, const char *target);
// The toast's text: the language text of a known key, else the text, plus " " and the device name
// when the whole fits in 160 characters. out has room for 161.
void app_monitor_text_build(char *out, const char *text, const char *dev_name);

// ---- The network manager's services used here (network/) ----
// Posts to MOD_NETMAN event 42 {server, enable} and event 43 {force, Wi-Fi record} (the record
// of mode 6, the current one, or the factory default); the current Wi-Fi mode (2 station).
int app_netman_server_ena(u32 server_id, u32 ena_flg);
int app_netman_wifi_change(u32 force, u32 rec_kind, const char *who);
u32 app_netman_wifi_mode_get(void);
int app_netman_wifi_off(const char *who);       // event 43 with mode 3 (off), force 0
int app_netman_wifi_mode_save(u32 mode);        // a new current Wi-Fi mode; 1 stored

// ---- The engine's power-down services (engine/) ----
// Busy: 1 when the engine vetoes a power-down (*wake: an alarm was queued or a Wi-Fi recovery runs;
// *hold: keep the screen on). Seconds to the engine's next timed job, 0 none.
u32 mod_cen_busy_tst(u32 *wake, u32 *hold);
u32 mod_cen_wakeup_sec_cnt_get(void);
