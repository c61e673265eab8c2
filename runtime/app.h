// app.h: MOD_APP (the start sequence, the touch report, the Wi-Fi recovery mode), MOD_PERIODIC
// (the periodic test report) and the settings view they read, in runtime types.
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
const mod_app_wifi_hooks_t &mod_app_wifi_hooks_get(void);     // what was set (tests)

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

// ---- The settings the runtime modules read (filled by the engine, through runtime/cen_hooks.h) ----
struct app_set_view_t {
    u32 stdby_bat_sec, periodic_min, periodic_ini_secofday, imq_ena_flg, cloud_ena_flg, cloud_pow_down_ena_flg;
    u32 zel_automation_ena_flg, zel_iot_ena_flg, wizard_step, vol_local;
};
