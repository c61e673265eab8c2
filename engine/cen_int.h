// cen_int.h: engine/ internals: cen_var and the steps of the engine's parts. The folders above are
// reached through cen_channel (engine.h) only.
#pragma once
#include <pthread.h>
#include <deque>
#include <vector>
#include "engine/engine.h"
#include "runtime/board.h"
#include "runtime/runtime.h"

struct cen_var_t {
    u32 news_flg;                   // a notification was listed since the last exit-time end
    u32 area_eve_run_msk;           // areas with a running area event (area step)
    u32 area_eve_run_prev_msk;      // the value last announced with TERM_IND_STATUS_CEN
    u32 notify_flush_msk;           // areas whose lists wait for a flush
    u32 test_flg;                   // test mode on
    u32 test_mode;
    u32 rf_log_flg;                 // radio log on
    u32 meter_flg;                  // radio level meter running
    u32 buzzer_flg;                 // panel siren commanded on by the area step
    u32 spv_run_flg;                // supervision enabled
    u32 spv_sec;                    // seconds to the next supervision check
    u32 coerc_flg;                  // coercion window running
    u32 ins_defer_flg;              // an arming by the built-in tag reader waits
    app_db_dev_rec_t ins_defer_dev_rec;
    char maint_owner_str[64];       // maintenance owner, "" when off (maint_mutex)
    char maint_prev_owner_str[64];  // owner stacked under a firmware-update maintenance
    u32 maint_sec;                  // maintenance time-out left, s (0 none)
    pthread_mutex_t maint_mutex;    // recursive; created at install
    u32 maint_user_id;
    char maint_via_str[32];         // how the owner came in ("WS_LOCAL": the local screen)
    char maint_prev_via_str[32];    // the same for the stacked owner
    u8 led_colour;                  // CEN_LED_RED .. CEN_LED_NONE
    u32 led_blink_flg;
    u32 led_st;                     // 0 not started, 1 normal, 2 flash
    u32 led_flash_sec;
    u32 timer_run_flg;              // the engine tick was started (MOD_EVE_CEN_TIMER_START)
    u32 rebuild_due_flg;            // the virtual-device rebuild failed: retried at the next tick
    u32 gate_log_st;                // the engine gate last logged: 0 not yet, 1 waiting, 2 running
};
extern cen_var_t cen_var;           // MOD_CEN's thread; the maintenance fields under maint_mutex

// The LED colours are the co-processor outputs of the same numbers; the LED states.
inline constexpr u8 CEN_LED_RED = 4, CEN_LED_GREEN = 5, CEN_LED_ORANGE = 6, CEN_LED_NONE = 7;
inline constexpr u32 CEN_LED_ST_OFF = 0, CEN_LED_ST_NORMAL = 1, CEN_LED_ST_FLASH = 2;

// Settings as the engine reads them (the settings row; zeros when it cannot be read).
app_db_set_rec_t cen_set_get(void);
u32 cen_imq_tst(void);              // certified mode
u32 cen_now(void);                  // the panel clock (the clock SQL 'now' reads)

// ---- mod_cen.cpp ----
void cen_exe_restart(void);
void app_cen_exe_proc(u32 sec);
void eve_cen_flush(const cen_flush_rec_t *rec);
// Meter level of a raw radio level: floor 90 (channels 0, 1) or 64 (channels 2, 3).
u16 cen_meter_level(u8 raw, u32 floor);
void cen_notify_status_send(void);  // TERM_IND_STATUS_NOTIFY to every session
void cen_status_cen_send(void);     // TERM_IND_STATUS_CEN to every session

// ---- cen_vdev.cpp ----
void app_cen_exe_dev_act_eve(const mod_cen_dev_act_t *act);     // event 2
void cen_store_proc(void);          // the storage trouble, once a second (cen_store.cpp)
u32 app_cen_exe_dev_act(const mod_cen_dev_act_t *act, app_db_exe_vdev_st_rec_t *st, u32 maint_flg,
                        u32 imq_flg, u32 test_flg);
u32 app_cen_exe_vdev_log_budget_reset(void);
// The virtual-device ids of the state rows matching where, in id order (none when unreadable).
std::vector<u32> cen_vdev_st_ids(const char *where);

// ---- cen_spv.cpp ----
void cen_exe_led_set(u8 colour, u32 blink_flg);    // sends nothing when both are unchanged

// ---- cen_alert.cpp ----
struct cen_alert_t {
    u32 sir_msk;                    // S
    u32 vox_msk;                    // W
    u16 vox[2];                     // V
    u32 vox_len;
    u32 no_voice_flg;               // the anomaly rule: the area step plays no voice
};
struct cen_alert_in_t {
    u32 panic, alarm, tamper, antimask, prealarm, tecno, shock, anom, chime;    // running masks
    u32 full_msk, cap_msk, imq_flg;
};
void cen_alert_choose(const cen_alert_in_t *in, cen_alert_t *out);
void cen_alert_outputs(const cen_alert_t *a);

// ---- supervision and the status LED (cen_spv.cpp) ----
void app_cen_exe_spv_init(void);                    // engine restart: the setting, 7200 s
void app_cen_exe_spv_proc(u32 sec);                 // the supervision step of the engine tick
void app_cen_exe_led_proc(u32 sec);                 // the LED step of the one-second timer
// ---- maintenance step and the walk test (cen_maint.cpp) ----
// Each engine step, with the seconds it covers (a late tick's lag, a sleep): the owner's time-out;
// when it runs out maintenance is left, whatever the owner's kind, and a terminal session's
// client is closed.
void app_cen_exe_maint_proc(u32 sec);
void app_cen_exe_test_ena(u32 ena_flg, u32 mode);
// A device's report during the tests; signal_flg: the result is also shown on the terminal.
void app_cen_exe_test_act(const mod_cen_dev_act_t *act, u32 signal_flg);
u32 app_cen_exe_test_meter(u32 n, const u16 *levels);   // the test-on word (0: nothing sent)

// ---- MOD_DEVCMD (mod_devcmd.cpp) ----
struct devcmd_var_t {
    u32 answ_flg;                   // of the running request
    char req_id_str[33];
    char ses_id_str[64];
    u32 busy_flg;                   // 1 while a command runs (read by other threads)
    u32 requester;                  // module that sent the running request
    u32 scene_run_id;
    u32 job;                        // number of the running command
    struct wait_t {
        u32 from_id;
        mod_devcmd_req_t req;
    };
    std::deque<wait_t> wait;        // requests that arrived while busy, in order
};
extern devcmd_var_t devcmd_var;     // MOD_DEVCMD's thread; busy_flg also read by mod_devcmd_run_tst
extern int (*devcmd_login_fn)(mod_login_req_t *req, mod_login_res_t *res);   // mod_login_req_cfm; tests replace it
// The 7-byte automation command for command number index + 1 (0: the device cannot take it).
u32 mod_devcmd_automation_frame(u32 index, const app_db_dev_rec_t *d, u8 out[7]);
// The co-processor's answer: 1 confirmed; a 3-byte answer carries the new rolling word.
u32 mod_devcmd_automation_answ(app_db_dev_rec_t *d, const u8 *ans, u32 n);

// ---- MOD_SCENE and MOD_SCENECMD (mod_scene.cpp, mod_scenecmd.cpp) ----
struct scene_var_t {
    u32 rebuild_flg;                // the schedule is rebuilt at the next MOD_EVE_SCENE_REBUILD
};
extern scene_var_t scene_var;       // MOD_SCENE's thread; rebuild_flg set from any thread
struct scenecmd_var_t {
    char ses_id_str[64];
    u32 run_flg;                    // a scene runs (read by other threads)
    u32 requester;                  // module that asked for the running scene
    char code_str[8];
    u32 code_flg;                   // the code goes with the commands
    u32 remote_flg;                 // started from outside the panel: no disarming
    std::vector<app_db_scene_par_rec_t> acts;   // the running scene's actions in order
    u32 act_idx;                    // the next one
    u32 row_id;                     // tbl_exe_scene row of a timed run
    struct wait_t {
        u32 from_id;
        mod_scenecmd_run_t run;
    };
    std::deque<wait_t> wait;        // runs that arrived while busy, in order
};
extern scenecmd_var_t scenecmd_var; // MOD_SCENECMD's thread
extern void (*scenecmd_sleep_fn)(u32 ms);   // the pause before an action (tests replace it)

// ---- the per-kind event queues (cen_alarm.cpp, cen_eve_*.cpp, cen_anom.cpp) ----
void app_cen_exe_vdev_eve_alarm_put(u32 vdev_id, u32 on_flg);
void app_cen_exe_vdev_eve_alarm_proc(u32 sec);
void app_cen_exe_vdev_eve_alarm_flush(u32 area_msk);
#define CEN_QUEUE_DECL(K)                                                                           \
    void app_cen_exe_vdev_eve_##K##_put(u32 vdev_id);                                               \
    void app_cen_exe_vdev_eve_##K##_proc(u32 sec);                                                  \
    void app_cen_exe_vdev_eve_##K##_flush(u32 area_msk);
CEN_QUEUE_DECL(tamper)
CEN_QUEUE_DECL(antimask)
CEN_QUEUE_DECL(chime)
CEN_QUEUE_DECL(bat)
CEN_QUEUE_DECL(shock)
CEN_QUEUE_DECL(tecno)
// The 24-hour alarms a command can raise for a user (mod_cen_dev_act_t's user_id): the row keeps
// the user and its event-log entry names them; 0 for a device's own alarm.
#define CEN_QUEUE_USER_DECL(K)                                                                      \
    void app_cen_exe_vdev_eve_##K##_put(u32 vdev_id, u32 user_id);                                  \
    void app_cen_exe_vdev_eve_##K##_proc(u32 sec);                                                  \
    void app_cen_exe_vdev_eve_##K##_flush(u32 area_msk);
CEN_QUEUE_USER_DECL(medic)
CEN_QUEUE_USER_DECL(panic)
CEN_QUEUE_USER_DECL(rapina)
CEN_QUEUE_DECL(anom)
void app_cen_exe_vdev_eve_spv_put(u32 vdev_id, u32 silent_flg);
void app_cen_exe_vdev_eve_spv_proc(u32 sec);
void app_cen_exe_vdev_eve_spv_flush(u32 area_msk);
// Hold-up: the activation counts of the devices of area_msk back to 0; 1 when a row of those areas exists.
u32 app_cen_exe_vdev_eve_rapina_cnt_flush(u32 area_msk);
u32 app_cen_exe_vdev_eve_rapina_check(u32 area_msk);
// Anomalies: the activation counts of the devices of area_msk back to 0; the seconds to the next
// anomaly confirmation (0 none, or the rows could not be read).
u32 app_cen_exe_vdev_eve_anom_cnt_flush(u32 area_msk);
u32 app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get(void);
// Low battery: the row removed (battery good again); 1 while it is signalled (ACTIVE); the same
// test listing the row in its areas when found; the arming hold-back window of certified mode.
u32 app_cen_exe_vdev_eve_bat_remove(u32 vdev_id);
u32 app_cen_exe_vdev_eve_bat_check(u32 vdev_id);
u32 app_cen_exe_vdev_eve_bat_check_notify_put(u32 vdev_id);
u32 app_cen_exe_vdev_eve_bat_imq_inhibit_tst(u32 vdev_id);
u32 app_cen_exe_vdev_eve_bat_imq_inhibit_set(u32 vdev_id, u32 flg);

// ---- arm and disarm requests (cen_ins.cpp) ----
// Events 3, 4, 9, 12, 13, 18, 19, 174, 182, 208 and the countdown expiries of slots 8 and 9.
void mod_cen_ins_dis_eve(u32 eve_id, u32 from_id, const void *par);
// The event-log entry of an arming (kind 7) or disarming (kind 8) of the areas of area_msk.
void eve_cen_ins_dis_log(u32 kind, const mod_cen_ins_dis_req_t *req, u32 area_msk, u32 door_flg);
// The spoken state: kind 0 armed, 1 disarmed, 2 refused (attention message only); req may be NULL.
void vox_area_ins_msk_play(u32 area_msk, u32 kind, const mod_cen_ins_dis_req_t *req, u32 attention_flg, u32 src);
int rem_rf_answ(u8 code, u32 armed_msk, const app_db_dev_rec_t *dev);
int tagelockreader_rf_answ(u8 code, u32 armed_msk, const app_db_dev_rec_t *dev);
// The radio transmit request (MOD_RF event 89) of one attribute to dev, routed through its
// repeater when it has one; 1 posted.
int cen_rf_attr_send(const app_db_dev_rec_t *dev, u8 kind, u16 attr_id, const u8 *val, u8 val_len);

// ---- the alarm queue (cen_alarm.cpp) ----
u32 vvs_ts_eva(u32 sec);                // video-verification time stamp, panel clock
