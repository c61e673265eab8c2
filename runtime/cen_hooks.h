// cen_hooks.h: what the runtime's modules (MOD_IN, MOD_POW, MOD_POW_BAT, MOD_PERIODIC, the factory
// test, the carrier loader) take of the engine, through hooks the start-up sets. Unset, each call
// does nothing and answers as for a missing device or settings row (0).
#pragma once
#include "runtime/types.h"

struct app_set_view_t;
struct board_cen_hooks_t {
    // Device activity of the device "ALARM" subcat (ord 0) to MOD_CEN: mode 0 live, 1 state
    // report; one kind bit and the on flag. 1 sent.
    int (*dev_act_send)(const char *subcat, u32 mode, u32 kind_bit, u32 on_flg);
    int (*dev_tst)(const char *subcat);             // 1 when the device "ALARM" subcat exists
    u32 (*reed_tamper_ena_get)(void);               // the setting cen_reed_tamper_ena_flg
    int (*disp_brightness_get)(u32 perc[4]);        // the display's levels; 0 no display device
    int (*set_view_load)(app_set_view_t *v);        // 1 read, 0 no settings row
    int (*periodic_report_send)(void);              // the periodic test queued: 1
    // The factory test: the engine's record cleared, the virtual-device states rebuilt, a device
    // activity applied to the runtime state rows.
    void (*fact_cen_install)(void);
    int (*fact_vdev_rebuild)(void);
    int (*fact_dev_act)(const void *act, u32 *panel_flg, u32 *kind, u32 *on_flg);
    // The carrier identity of the device record "ALARM" "ALA201"; 1 read.
    int (*carrier_id_get)(u32 *mac, u32 *mac_alt, u32 *seed);
};
void board_cen_hooks_set(const board_cen_hooks_t &hooks);
const board_cen_hooks_t &board_cen_hooks_get(void);       // what was set (tests)

// The calls, through the hooks (the meanings above).
int board_cen_dev_act_send(const char *subcat, u32 mode, u32 kind_bit, u32 on_flg);
int board_cen_dev_tst(const char *subcat);
u32 board_cen_reed_tamper_ena_get(void);
int board_cen_disp_brightness_get(u32 perc[4]);
int board_cen_set_view_load(app_set_view_t *v);     // unset: *v zeroed, 0
int board_cen_periodic_report_send(void);
void board_cen_fact_install(void);
int board_cen_fact_vdev_rebuild(void);
int board_cen_fact_dev_act(const void *act, u32 *panel_flg, u32 *kind, u32 *on_flg);
int board_cen_carrier_id_get(u32 *mac, u32 *mac_alt, u32 *seed);
