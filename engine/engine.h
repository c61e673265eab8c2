// engine.h: the door of engine/ (MOD_CEN, the alarm engine: virtual devices, areas, area alerts,
// notification lists and the services other modules call; MOD_LOGIN, the code judge every floor
// above calls).
//
// Threads: only MOD_CEN's thread writes the engine's runtime tables; the queries, the notification
// list and the senders below may be called on any thread (they read through the database service).
#pragma once
#include <cstddef>
#include "runtime/app.h"
#include "runtime/board.h"
#include "store/store.h"

// ---- virtual devices: a device id in the low 12 bits plus one event-kind bit ----
inline constexpr u32 VDEV_DEV_ID_MSK = 0x00000FFF;
enum app_cen_exe_vdev_eve_bit_t : u32 {
    VDEV_TAMPER_C_BIT = 0x00001000,     // key-line tamper of the wired interface (ord 11)
    VDEV_ANOM2_BIT = 0x00002000,        // second anomaly kind
    VDEV_ANOM3_BIT = 0x00004000,        // third anomaly kind
    VDEV_TAMPER_BIT = 0x00008000,       // device tamper
    VDEV_DOOR_BIT = 0x00010000,         // door or window open (a state)
    VDEV_BAT_BIT = 0x00020000,          // low battery
    VDEV_SPV_BIT = 0x00040000,          // supervision (par: last heard, panel clock)
    VDEV_TAMPER_A_BIT = 0x00080000,     // board tamper of the panel and the wired interface
    VDEV_TAMPER_B_BIT = 0x00100000,     // cover reed of the panel and the wired interface
    VDEV_ALARM_BIT = 0x00200000,        // intrusion alarm
    VDEV_CHIME_BIT = 0x00400000,
    VDEV_ANOM_BIT = 0x00800000,         // main anomaly kind
    VDEV_ANTIMASK_BIT = 0x01000000,
    VDEV_SHOCK_BIT = 0x02000000,
    VDEV_PANIC_BIT = 0x04000000,
    VDEV_CFG_BIT = 0x08000000,          // configuration pending
    VDEV_RAPINA_BIT = 0x10000000,       // hold-up
    VDEV_TECNO_BIT = 0x20000000,        // technical alarm
    VDEV_MEDIC_BIT = 0x40000000,        // medical emergency
    VDEV_PREALARM_BIT = 0x80000000,     // pre-alarm notice: notification lists only
};
inline constexpr u32 VDEV_TAMPER_MSK = 0x00189000;
inline constexpr u32 VDEV_ANOM_MSK = 0x00806000;
inline constexpr u32 VDEV_ALARM_TYPE_MSK = 0x74200000;
inline constexpr u32 VDEV_ST_KEEP_MSK = 0x0099F000;     // on states that survive a rebuild
inline constexpr u32 VDEV_EVE_MSK = 0xFFFFF000;
inline constexpr u32 VDEV_INS_CHECK_MSK = 0xF7FEF000;
inline constexpr u32 VDEV_NOTIFY_NOCNT_MSK = 0x00070000; // door, battery, supervision: not counted up
// Device ids at or above this cannot be virtual devices (the device store refuses them).
inline constexpr u32 VDEV_DEV_ID_LIMIT = 4096;

// The alarm-type kind of a detector's zone mode: 3 medical, 4 panic, 5 hold-up, 6 technical, else
// intrusion.
u32 app_cen_exe_alarm_kind_of_mode(u32 mode);

// The device activity (MOD_EVE_CEN_DEV_ACT), built zero-filled by the sender.
struct mod_cen_dev_act_t {
    u32 mode;                   // 0 live; 1 state report listed as a notification; else state only
    app_db_dev_rec_t dev;       // the reporting device (a channel's own record)
    u32 eve_msk;                // one kind bit
    u32 on_flg;                 // 1 on, 0 off
    u32 rf_word;                // radio senders: the frame's radio word
    u8 signal;                  // radio senders: received signal level
    u8 pad[3];
    u32 user_id;                // the user a command raised a 24-hour alarm for (medical, panic,
                                // hold-up: its event-log row names them); 0 a device's own
};
static_assert(sizeof(mod_cen_dev_act_t) == 504);
inline constexpr u32 MOD_CEN_PAR_SIZE = 972;        // MOD_CEN's largest parameter record

struct cen_flush_rec_t {        // MOD_EVE_CEN_FLUSH
    u32 abort_msk;              // areas whose queued notifications are dropped
    u32 email_flg, sms_flg, vox_flg, pstn_flg, gsm_flg;
};
static_assert(sizeof(cen_flush_rec_t) == 24);
struct cen_notify_flush_rec_t { // MOD_EVE_CEN_NOTIFY_FLUSH
    u32 area_msk;
    u32 refresh_flg;
};
struct cen_test_ena_rec_t {     // MOD_EVE_CEN_TEST_ENA
    u32 ena_flg;
    u32 mode;
};
// MOD_EVE_REPEATER_TEST (app_cen_exe_test_ena to MOD_REPEATER): the walk-test signal, the value of
// the test attribute every enrolled repeater is sent.
struct mod_repeater_test_t {
    u8 val[2];                  // {1 test mode on, 0 off; 1 on in certified mode, else 0}
    u8 pad[2];
};
static_assert(sizeof(mod_repeater_test_t) == 4);
// MOD_EVE_CEN_RF_RAW: one radio attribute as MOD_RF received it.
struct mod_cen_rf_raw_t {
    u32 res;                    // not read
    u32 sn;                     // device serial
    u16 attr_id;
    u8 pad[2];
    u32 rf_word;                // low byte: received level
    u8 chan;                    // meter channel 0..3
    u8 val[23];                 // 0x4100: 2 bytes; 0x4203: 3 bytes; else u8 length (<= 20), bytes
};
static_assert(sizeof(mod_cen_rf_raw_t) == 40);
struct mod_cen_bus_rf_dev_t {   // MOD_EVE_CEN_BUS_RF_DEV, MOD_EVE_PNP_BUS_LEARN_ANSW: a bus-radio report
    u8 model, brand;
    u8 cnt[2];                  // the device's 16-bit number, big-endian (its serial's last four digits)
    char sn_str[18];            // "BUSRF_%02X%02X%02X" of model and number
    u8 code;                    // report code; 1 an enrolment announcement
    u8 data_len;                // data bytes, at most 2
    u8 data[2];                 // a keyfob's rolling code, big-endian
    u8 pad[2];
};
static_assert(sizeof(mod_cen_bus_rf_dev_t) == 28);
// The radio frame kind a request for a device behind a repeater is sent with (MOD_RF's own
// requests and the engine's answers alike).
inline u8 cen_rf_repeater_kind(u8 kind)
{
    switch (kind) {
    case 6: case 16: return 2;
    case 8: return 7;
    case 9: case 14: return 1;
    case 11: case 15: return 10;
    default: return kind;
    }
}

// The handler of MOD_CEN.
int mod_cen(u32 eve_id, u32 from_id, void *par);

// ---- areas (cen_area.cpp): queries usable on any thread ----
u32 app_cen_exe_area_get(u32 include_exit_flg);     // armed areas; 0: fully armed only
u32 app_cen_exe_area_capability_get(void);          // every configured area (rows of tbl_exe_area)
u32 app_cen_exe_area_eve_run_tst(u32 area_msk);
u32 app_cen_exe_area_alarm_tst(void);               // 1 when no area row has alarm_flg 0
u32 app_cen_exe_area_tamper_tst(void);              // 1 when no area row has tamper_flg 0
u32 app_cen_exe_area_idle_tst(void);
u32 app_cen_exe_area_keep_alarm_tst(void);
u32 app_cen_exe_area_alarm_msk_get(void);
u32 app_cen_exe_area_prealarm_msk_get(void);
u32 app_cen_exe_area_alarm_notify_msk_get(void);
u32 app_cen_exe_area_door_msk_get(void);
u32 app_cen_exe_area_texit_get(void);
// The terminal's kept-alarm marker: writes that column alone. 1 when the row was written.
u32 app_cen_exe_area_keep_alarm_set(u32 myid, u32 flg);
// Area alerts for the siren, bus and wire modules: the siren mask S and the voice area mask W of
// the current choice (either may be NULL); returns the union of the running area events.
u32 app_cen_exe_area_alert(u32 *sir_msk, u32 *vox_msk, u16 *vox_list, u32 *vox_len);

// ---- areas: MOD_CEN's thread only (the requests and the event queues) ----
u32 app_cen_exe_area_proc(u32 sec);
u32 app_cen_exe_area_change(u32 armed_msk, u32 change_msk, u32 req_msk, u32 dev_id, u32 user_id);
u32 app_cen_exe_area_abort(u32 area_msk);
u32 app_cen_exe_area_restore(void);
u32 app_cen_exe_area_abort_flush_msk_eva(u32 area_msk);
u32 app_cen_exe_area_prealarm(u32 area_msk, u32 link_msk, u32 sec);
u32 app_cen_exe_area_alarm(u32 area_msk, u32 link_msk);
u32 app_cen_exe_area_tamper(u32 area_msk);
u32 app_cen_exe_area_antimask(u32 area_msk);
u32 app_cen_exe_area_shock(u32 area_msk);
u32 app_cen_exe_area_medic(u32 area_msk);
u32 app_cen_exe_area_panic(u32 area_msk);
u32 app_cen_exe_area_rapina(u32 area_msk);
u32 app_cen_exe_area_tecno(u32 area_msk);
u32 app_cen_exe_area_anom(u32 area_msk);
u32 app_cen_exe_area_bat(u32 area_msk);
u32 app_cen_exe_area_chime(u32 area_msk);

// ---- virtual devices (cen_vdev.cpp) ----
u32 app_cen_exe_vdev_st_rebuild(void);              // 1 committed; 0 reported, retried next tick
u32 app_cen_exe_cfg_refresh(void);
u32 app_cen_exe_cfg_check_notify_put(u32 area_msk);
u32 app_cen_exe_cfg_pending_tst(u32 dev_id);        // any thread; dev_id 0: any device
u32 app_cen_exe_cfg_eve_put(u32 vdev_id, u32 on_flg);
u32 app_cen_exe_spv_dev_alive(u32 vdev_id);

// ---- supervision and the status LED (cen_spv.cpp); MOD_CEN's thread ----
// 1 when the virtual device's row was last heard more than window_sec ago.
u32 app_cen_exe_spv_check(u32 window_sec, u32 vdev_id);
// Puts every device of the areas silent for more than window_sec in the supervision queue and runs
// it; 1 when any was put.
u32 app_cen_exe_spv_check_notify_put(u32 window_sec, u32 area_msk, u32 silent_flg);
// A new event starts the LED's green flash (no local screen only); returns x.
u32 app_cen_exe_led_new_eve(u32 x);

// ---- doors (cen_door.cpp) ----
u32 app_cen_exe_door_check(u32 area_msk, u32 all_flg);
u32 app_cen_exe_door_check_notify_put(u32 area_msk, u32 all_flg);
u32 app_cen_exe_door_freeze(void);
u32 app_cen_exe_door_log(u32 area_msk);
u32 app_cen_exe_door_vig_send(u32 area_msk, const app_db_user_rec_t *user);
u32 app_cen_exe_door_eve_put(u32 vdev_id, u32 open_flg);

// ---- notification lists (cen_notify.cpp); any thread ----
u32 app_cen_exe_vdev_notify_put(u32 vdev_id, u32 area_msk);
u32 app_cen_exe_vdev_notify_flush(u32 vdev_id, u32 area_msk);
u32 app_cen_exe_vdev_notify_purge(void);
u32 app_cen_exe_vdev_notify_cnt_get(u32 kind_msk, u32 area_msk);
u32 app_cen_exe_vdev_notify_by_eve_last_get(u32 kind_msk, u32 *vdev_id);
u32 app_cen_exe_vdev_notify_by_dev_last_get(u32 dev_id, u32 *vdev_id);
u32 app_cen_exe_vdev_notify_by_eve_and_dev_last_get(u32 vdev_id, u32 *out_vdev_id);
u32 app_cen_exe_vdev_notify_list_get(u32 area_msk, u32 kind_msk, u32 *len, u8 *buf, u32 buf_len);

// ---- event queues (cen_anom.cpp); any thread ----
// Non-zero while the device has a signalled anomaly (the channels avoid a faulty bearer).
u32 app_cen_exe_vdev_eve_anom_check(u32 dev_id);

// ---- cloud notifications (cen_cld.cpp); the caller's thread ----
// One push for the subscribed app users when an IP bearer can carry it (tbl_exe_push).
void app_cld_def_send(u32 kind, u32 dev_id, u32 area_msk, u32 log_id, u32 tvcc_filter_id);
int app_cld_users_connected(u32 local_cnt, u32 remote_cnt);     // TERM_IND_CLOUD_USERS_CONNECTED
void app_cld_error_refresh(void);                               // TERM_IND_CLOUD_ERRORS
void app_cld_telegest_retrig(void);                             // the remote-assistance window again
void app_cld_telegest(u32 start_flg, u32 permanent_flg);        // remote assistance on or off
void app_cld_cloud(u32 on_flg);                                 // the cloud link on or off

// ---- maintenance (cen_maint.cpp) ----
u32 app_cen_exe_maint_tst(void);                    // 1 while maintenance has an owner
// ---- maintenance and the walk test (cen_maint.cpp) ----
u32 app_cen_exe_maint_tst(void);                    // 1 while maintenance has an owner; any thread
// 1 when owner (not empty) owns maintenance; its time-out starts again. Any thread.
u32 app_cen_exe_maint_access_tst(const char *owner);
// The owner of maintenance into out ("" when none); 1 when there is one. Any thread.
u32 app_cen_exe_maint_owner_get(char *out, u32 size);
// Enter (on_flg 1) or leave maintenance for owner, a terminal session or an update owner
// ("FW_UPD", "VODREL_FW_UPD", the keypads' text download "VODREL_MSG_UPD", which pre-empt a user
// session and log no session); via "WS_LOCAL" for the local screen.
// 1 done, 0 refused (another owner holds it, or a bad parameter). Any thread.
u32 app_cen_exe_maint_set(u32 on_flg, const char *owner, const char *via, u32 user_id);
// Rebuilds the walk-test table from the devices; 0 when they cannot be read. MOD_CEN's thread.
u32 app_cen_exe_test_init(void);
// ---- the channels: what the engine and devices/ ask of the folders above (cen_channel.cpp) ----
// One record, filled by system_hooks_install() before any module runs: the engine and devices/
// reach telephony/, network/, mail_camera/, transport/ and MOD_BUS's keyfob check only through it.
// cen_channel_set() logs every NULL field and makes it do nothing and answer 0 (an output argument
// is then left as the caller set it), so no call through cen_channel can meet a NULL pointer; the
// same holds before the first set (tests that install no channels).
struct cen_channel_ops_t {
    // SMS (telephony/app_sms). One row per subscribed, enabled user with a number in the areas
    // (and the app push); 1 when such a user has the kind's bit; one answer or service SMS to
    // telnum, 1 queued (0 without a modem). Any thread.
    void (*sms_def_send)(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                         u32 silent_flg, const app_db_user_rec_t *user);
    int (*sms_def_tst)(u32 kind, u32 area_msk);
    int (*sms_req_send)(u32 kind, const char *telnum, const char *text, u32 area_msk);
    // Voice calls (telephony/app_vox): one call per subscribed user on the usable bearers; 1 when
    // such a user has the kind's bit.
    void (*vox_def_send)(u32 kind, const app_db_dev_rec_t *dev, u32 abort_msk, u32 area_msk, u32 delay_sec,
                         u32 silent_flg);
    int (*vox_def_tst)(u32 kind, u32 area_msk);
    // Receiving centres (telephony/app_vig): one report row per enabled channel taking the kind.
    void (*vig_def_send)(u32 kind, const app_db_dev_rec_t *dev, u32 area_msk, u32 delay_sec, u32 silent_flg,
                         const app_db_user_rec_t *user);
    // The panel speaker and the audio service (telephony/svc_aud): on 1 plays the cnt messages of
    // list (route 1: into the call too), 0 stops, blocking until done, 1 ok; 1 while a local
    // playback runs; the state (st 1 idle) and seconds, list and count while busy (outputs may be
    // NULL), 1; a level (kind 2 the loudspeaker's default), 1 set.
    int (*vox_local_play)(u32 on, const u16 *list, u32 cnt, u32 route);
    int (*vox_local_play_tst)(void);
    int (*aud_st_get)(u32 *st, u32 *sec, u16 *list, u32 *cnt);
    int (*audo_vol_set)(u32 kind, u32 value);
    int (*remote_busy_tst)(void);   // telephony/mod_remote: 1 while a voice menu runs or its result waits
    // The modem (telephony/mod_gsm): the areas ORed into the abort mask of that kind of work; 1
    // while the job in progress concerns one of the areas. Any thread.
    void (*gsm_sms_out_async_abort)(u32 area_msk);
    void (*gsm_email_out_async_abort)(u32 area_msk);
    void (*gsm_vox_out_async_abort)(u32 area_msk);
    void (*gsm_vox_in_async_abort)(u32 area_msk);
    void (*gsm_vig_out_async_abort)(u32 area_msk);
    u32 (*gsm_vox_out_run_tst)(u32 area_msk);
    u32 (*gsm_vox_in_run_tst)(u32 area_msk);
    u32 (*gsm_vig_out_run_tst)(u32 area_msk);
    // The landline (telephony/mod_pstn): the same for its outgoing, incoming and Contact ID calls.
    void (*pstn_vox_out_async_abort)(u32 area_msk);
    void (*pstn_vox_in_async_abort)(u32 area_msk);
    void (*pstn_vig_out_async_abort)(u32 area_msk);
    u32 (*pstn_vox_out_run_tst)(u32 area_msk);
    u32 (*pstn_vox_in_run_tst)(u32 area_msk);
    u32 (*pstn_vig_out_run_tst)(u32 area_msk);
    // Automation (network/mod_zel): the event to every open automation session.
    void (*zel_def_send)(u32 eve_id, const app_db_dev_rec_t *dev, const app_db_user_rec_t *user, u32 value,
                         u32 extra);
    // IoT (network/mod_iot): a home-automation bus frame queued to MOD_IOT, no answer waited for;
    // 1 queued.
    int (*iot_def_send)(u32 address, u32 code, u32 word1, u32 word2, u32 index);
    int (*iot_therm_send)(u32 address, u16 value, u32 index);
    // Wi-Fi (network/mod_netman): a new current mode, 1 stored.
    int (*netman_wifi_mode_change_save)(u32 mode);
    // The cloud (network/mod_cloud): the remote-assistance token (28 characters into out[29], a new
    // one with new_flg); registered or not; the update offer: start 0 stops it (1), 1 begins it.
    void (*cloud_telegest_token_gen_get)(u32 new_flg, char *out);
    void (*cloud_registered_set)(u32 flg);
    u32 (*cloud_update_start)(u32 start);
    // Mail (mail_camera/app_email): the alarm subject into out (1 built and fits); one alarm mail
    // per entitled user (the two leading parameters are not read).
    u32 (*email_msg_eve_build)(const app_db_dev_rec_t *dev_a, const app_db_dev_rec_t *dev_b, u32 area_msk,
                               char *out, u32 out_size, u32 idx, u32 cnt, u32 tecno_flg);
    void (*email_def_send)(const app_db_dev_rec_t *dev, const void *unused, const char *subject,
                           const char *att_name, const char *att_b64, u32 ts, u32 abort_msk, u32 area_msk);
    // Cameras (mail_camera/mod_tvcc): the alarm snapshots of dev's cameras filed under log_id; the
    // running series of the areas stopped; a camera's set-up to MOD_TVCC (mode 0 added or changed,
    // 1 removed, 2 new address; MOD_PNP).
    void (*tvcc_alarm)(const app_db_dev_rec_t *dev, u32 log_id, u32 kind, u32 area_msk);
    void (*tvcc_alarm_async_abort)(u32 area_msk);
    void (*tvcc_setup_refresh)(const app_db_dev_rec_t *dev, u32 mode);
    // Terminal sessions (transport/mod_com): the newest client of that name is closed; 0 none.
    int (*com_client_disconnect)(const char *name);
    // devices/: the bus-radio keyfob's rolling-code check (MOD_CEN's thread), 1 accepted; the app
    // pairing window, flag 0 closes it (leaving maintenance), 1.
    int (*bus_dev_rem_roll_algo)(const app_db_dev_rec_t *dev, const mod_cen_bus_rf_dev_t *rep);
    u32 (*pnp_apk_pairing_ena)(u32 flag);
};
extern const cen_channel_ops_t *const cen_channel;     // never NULL, no NULL field
// Takes ops as the channels (copied; main thread, before any module runs, or a test between runs).
void cen_channel_set(const cen_channel_ops_t &ops);
const cen_channel_ops_t &cen_channel_get(void);         // as last set, NULL fields included

// ---- services to field modules and clients (cen_svc.cpp); any thread ----
// The six-byte output status {state, level, sound, duration high, duration low, sequence}.
struct mod_queue_status_t {
    u8 b[6];
};
int mod_cen_sir_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk);
int mod_cen_tagreader_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk);
int mod_cen_concrf_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk);
int mod_cen_bus_vodrel_cmd_send(const mod_queue_status_t *st, u32 area_msk);
int mod_cen_photopir_status_rf_send(const mod_queue_status_t *st, u32 area_msk);
int mod_cen_relay_status_send(u32 type, u32 area_msk, const app_db_dev_rec_t *dev, u32 extra);
int mod_cen_wire_status_send(u32 type, u32 area_msk, const app_db_dev_rec_t *dev);
int mod_cen_scene_trig(u32 trig);
// The same for a trigger that comes from outside the panel without a login (the IoT gateway): its
// scenes run every action but the central unit's disarming, which is refused and logged.
int mod_cen_scene_trig_remote(u32 trig);
int mod_cen_busifa_area_notify(void);
int mod_cen_notify_refresh(void);
int mod_cen_notify_flush_refresh(const char *session, u32 area_msk);
u32 mod_cen_eve_pending_tst(u32 area_msk);
// 1 while a receiving-centre report is queued for one of the areas or a GSM or landline
// receiving-centre call runs for them.
u32 mod_cen_vig_pending_tst(u32 area_msk);
// 1 while a voice call, SMS or maker push is queued for one of the areas or a GSM or landline voice
// call (in or out) runs for them.
u32 mod_cen_sms_vox_pending_tst(u32 area_msk);
u32 mod_cen_photopir_test_tst(void);

int mod_cen_bus_vodrel_refresh_send(const u8 *blk46);
int mod_cen_bus_vodrel_msg_send(const u8 *blk34);
// The device record followed by 12, 11, 4 or 2 u32 words; MOD_BUS gets the device id and the words.
int mod_cen_bus_vodrel_log_send(const void *dev_and_words);
int mod_cen_bus_vodrel_domo_send(const void *dev_and_words);
int mod_cen_bus_vodrel_alarm_send(const void *dev_and_words);
int mod_cen_bus_fw_ver_req_send(const void *dev_and_words);
int mod_cen_notify_imq_view_refresh(const char *session, u32 area_msk, const char *text);
int mod_cen_notify_force_refresh(const char *session, u32 area_msk, const char *user_code, const char *cmd,
                                 u32 cmd_area_msk);
// Radio answers to a keypad after a code or a tag (radio transmit requests to MOD_RF).
int mod_cen_kbd_code_rf_answ(u8 type, u32 area_msk, u32 chg_msk, const app_db_dev_rec_t *kbd,
                             const app_db_user_rec_t *user, u16 attr_id, u32 arm_flg, u8 value);
int mod_cen_kbd_rfid_rf_answ(u8 type, u32 area_msk, u32 chg_msk, const app_db_dev_rec_t *kbd,
                             const app_db_dev_rec_t *tag, u32 arm_flg);
int mod_cen_dev_test(const app_db_dev_rec_t *dev);
// Power-down veto: non-zero when busy; *wake 1 to wake at once, *hold 1 to keep the link (either NULL).
u32 mod_cen_busy_tst(u32 *wake, u32 *hold);
u32 mod_cen_wakeup_sec_cnt_get(void);           // seconds to the next timed engine job, 0 none
// The system-state code a radio or bus keypad shows (0 nothing, 1 memory, 2 notices, 3, 4 maintenance).
u32 mod_cen_kbd_cust_sys_st_get(u32 armed_flg, const app_db_dev_rec_t *kbd);
u32 mod_cen_vodrel_cust_sys_st_get(u32 armed_flg, const app_db_dev_rec_t *kbd);
// "ON 13 OK" / "OFF OK" to the number of an SMS arm or disarm; 1 queued.
int mod_cen_remote_sms_req_answ(u32 armed_msk, const char *telnum);

// ---- arm and disarm requests (cen_ins.cpp) ----
// The origin of a request: it chooses the checks and how the answer goes back.
enum mod_cen_req_src_id_t : u8 {
    CEN_SRC_TAG = 0,            // tag at the built-in reader; tag disarms at bus readers and keypads
    CEN_SRC_KBD_TAG = 1,        // tag at a radio keypad
    CEN_SRC_KBD_CODE = 2,       // code at a radio keypad
    CEN_SRC_REM = 3,            // radio keyfob
    CEN_SRC_GSM_VOX = 4,        // voice menu in a modem call
    CEN_SRC_PSTN_VOX = 5,       // voice menu in a landline call
    CEN_SRC_TERM = 6,           // terminal session (screen, web, app, cloud)
    CEN_SRC_WIRE = 7,           // wired key input
    CEN_SRC_SMS = 8,
    CEN_SRC_SCENE = 9,
    CEN_SRC_ZEL = 10,           // automation / app protocol
    CEN_SRC_TAGELOCK_ST = 11,   // tag e-lock reader state query (events 4 and 18 only)
    CEN_SRC_TAGELOCK = 12,
    CEN_SRC_BUS_TAG = 14,       // bus tag reader, arm requests
    CEN_SRC_BUSRF_REM = 15,     // bus-radio keyfob
    CEN_SRC_VODREL_TAG = 16,    // bus keypad tag, arm requests
    CEN_SRC_VODREL_CODE = 17,   // bus keypad code
};
// The arm (MOD_EVE_CEN_INS_REQ) and disarm (MOD_EVE_CEN_DIS_REQ) request, zero-filled by the sender.
struct mod_cen_ins_dis_req_t {
    u32 flag;                   // arm: forced arming; disarm: duress (silent notifications)
    u32 area_msk;               // requested areas
    u8 src;                     // mod_cen_req_src_id_t
    u8 pad[3];
    app_db_dev_rec_t dev;       // the requesting device (the panel for terminal, app and SMS)
    union {
        app_db_user_rec_t user; // origins 2, 4, 5, 8, 10, 17 (SMS: telnum_str is the number to answer)
        app_db_dev_rec_t tag;   // origins 1, 14, 16
        u8 term[289];           // origin 6: mod_cen_ins_dis_term_t, byte for byte
    } u;
    u8 res[MOD_CEN_PAR_SIZE - 12 - 480 - 480];
};
static_assert(sizeof(mod_cen_ins_dis_req_t) == MOD_CEN_PAR_SIZE);
static_assert(offsetof(mod_cen_ins_dis_req_t, u) == 492);
// The terminal part of a request (origin 6): u32 answer wanted @0, char[33] request id @4,
// char[64] session @37, user record @101 (copied in and out with memcpy).
struct mod_cen_ins_dis_term_t {
    u32 answ_flg;                   // CEN_TERM_ANSW_...: who waits for the late answer; 0 nobody
    char req_id[33];
    char ses_id[64];
    app_db_user_rec_t user;
};
// Who waits for the late answer of a terminal's arm or disarm request (MOD_TERM event 136): a
// phone app, or a web client (the local screen, a LAN browser, the tunnel).
inline constexpr u32 CEN_TERM_ANSW_APK = 1, CEN_TERM_ANSW_WEB = 2;
// The result word of that answer: 0 done, 1 refused or nothing to do, 2 refused with forced arming
// offered; CEN_TERM_RES_WEB added when a web client waits for it, CEN_TERM_RES_MEMORY to a
// refusal in certified mode while the alarm memory holds alarms or troubles of the areas.
inline constexpr u32 CEN_TERM_RES_WEB = 0x100, CEN_TERM_RES_MEMORY = 0x200;
inline u32 cen_term_answ_res(u32 answ_flg, u32 res) { return answ_flg == CEN_TERM_ANSW_WEB ? res | CEN_TERM_RES_WEB : res; }
// That late answer, MOD_EVE_TERM_APK_INS_DIS_RSP (136) to MOD_TERM, from MOD_CEN and MOD_DEVCMD.
struct mod_term_apk_ins_dis_rsp_t {
    char ses_id[64];
    char req_id[36];
    u32 result;                     // 0 done, 1 refused or nothing to do, 2 forced arming offered;
                                    // CEN_TERM_RES_WEB added: a web client's request;
                                    // CEN_TERM_RES_MEMORY: refused by the alarm memory
};
static_assert(sizeof(mod_term_apk_ins_dis_rsp_t) == 104);
void mod_cen_ins_dis_term_get(const mod_cen_ins_dis_req_t *req, mod_cen_ins_dis_term_t *out);
void mod_cen_ins_dis_term_set(mod_cen_ins_dis_req_t *req, const mod_cen_ins_dis_term_t *in);
// ---- MOD_DEVCMD, one device command at a time (mod_devcmd.cpp) ----
struct mod_devcmd_req_t {           // MOD_EVE_DEVCMD_REQ, zero-filled by the sender
    u32 answ_flg;                   // CEN_TERM_ANSW_...: who waits for an arm or disarm's answer
    char req_id_str[33];            // request id of the terminal request
    char ses_id_str[64];            // requesting session
    char code_str[7];               // user code typed with the request, else ""; with DEVCMD_CODE_USER
                                    // the decimal id of the user the requester vouched for
    u32 area_msk;                   // 0: no restriction
    u32 code_flg;                   // DEVCMD_CODE_... ; 0: no code
    char tag_str[9];                // target device
    char cmd_str[17];               // catalogue command code
    char par_str[18];               // IoT thermostat: the set-point in tenths, decimal
    u32 scene_run_id;               // row of tbl_exe_scene of a timed scene, else 0
};
static_assert(sizeof(mod_devcmd_req_t) == 164 && offsetof(mod_devcmd_req_t, par_str) == 142);
// code_flg: DEVCMD_CODE_CHECK, MOD_DEVCMD judges code_str itself before commands to the central unit;
// DEVCMD_CODE_USER, the requester judged the code or the login where the request came in (counted
// against that source) and code_str names the user by id: MOD_DEVCMD acts for that user, judging
// nothing again; DEVCMD_CODE_DURESS with it, the user gave the duress code.
inline constexpr u32 DEVCMD_CODE_CHECK = 1, DEVCMD_CODE_USER = 2, DEVCMD_CODE_DURESS = 4;
// A vouched user's id as the decimal text of a 7-byte code field; 0 (field empty) for an id that
// does not fit, which then names nobody.
inline u32 devcmd_user_id_put(char (&dst)[7], u32 id)
{
    memset(dst, 0, sizeof(dst));
    if (id == 0 || id > 999999) return 0;
    for (int n = 0, d = 100000; d; d /= 10)
        if (id / d || n) dst[n++] = static_cast<char>('0' + id / d % 10);
    return 1;
}
int mod_devcmd(u32 eve_id, u32 from_id, void *par);
u32 mod_devcmd_run_tst(void);       // 1 while a command runs; any thread
// Sends the automation command number index + 1 to an automation device through the co-processor
// and takes a new rolling word from the answer into *d (the caller stores it). 1 when confirmed.
// Blocks the calling thread until the co-processor answers.
u32 mod_devcmd_automation_act(u32 index, app_db_dev_rec_t *d);

// ---- MOD_SCENE, the scene schedule (mod_scene.cpp), and MOD_SCENECMD, the scene runner ----
enum mod_scene_exe_st_t : u32 {     // st of tbl_exe_scene
    SCENE_EXE_ST_RUN = 1, SCENE_EXE_ST_FAILED = 2, SCENE_EXE_ST_SEEN = 3, SCENE_EXE_ST_PAUSED = 4,
    SCENE_EXE_ST_PLANNED = 5, SCENE_EXE_ST_CANCELLED = 6,
};
struct mod_scenecmd_run_t {         // MOD_EVE_SCENECMD_RUN, zero-filled by the sender
    char ses_id_str[64];            // requesting terminal session, else ""
    char code_str[7];               // user code given with the request, else ""
    char tag_str[9];                // "S" and the scene id
    u32 row_id;                     // tbl_exe_scene row of a timed run, else 0
    u32 code_check_flg;             // SCENECMD_CODE_CHECK: a locked scene needs the code (terminal
                                    // requests); SCENECMD_REMOTE: started from outside the panel;
                                    // SCENECMD_USER: code_str names the user the requester vouched
                                    // for by id (its code or login judged where the request came
                                    // in), every step acts for that user; SCENECMD_DURESS with it:
                                    // the user gave the duress code
};
inline constexpr u32 SCENECMD_CODE_CHECK = 1, SCENECMD_REMOTE = 2, SCENECMD_USER = 4, SCENECMD_DURESS = 8;
static_assert(sizeof(mod_scenecmd_run_t) == 88);
struct mod_scene_result_t {         // MOD_EVE_SCENE_RESULT
    u32 result;                     // 0: a command of the run failed
    u32 row_id;
};
int mod_scene(u32 eve_id, u32 from_id, void *par);
int mod_scenecmd(u32 eve_id, u32 from_id, void *par);
u32 mod_scene_init_ena(u32 x);      // the schedule is rebuilt at the next MOD_EVE_SCENE_REBUILD; x
// Mode 0: rows older than a week go; mode 1: past waiting rows are cancelled and future rows
// deleted. Both arm the purge countdown again (its result).
u32 mod_scene_exe_rec_purge(u32 mode, u32 ts);
// ts in the local calendar moved by days, at secofday (the zone's rules for that date).
u32 ts_utc_sum_day_set_time(u32 ts, s32 days, u32 secofday);
u32 mod_scenecmd_run_tst(void);     // 1 while a scene runs; any thread
// 0 when the scene's first disarm action names areas with pending reports; 1 otherwise.
u32 mod_scenecmd_executable_tst(const char *tag);

// ---- MOD_LOGIN, the one judge of typed user codes (mod_login.cpp): the engine's device commands,
// the radio and bus keypads, the terminal, the voice menu and the automation link call it ----
inline constexpr u8 MOD_LOGIN_KIND_CODE = 0, MOD_LOGIN_KIND_REMOTE = 1, MOD_LOGIN_KIND_RF_KBD = 2,
                   MOD_LOGIN_KIND_SETTINGS = 3, MOD_LOGIN_KIND_TERM_CODE_FORCE = 4, MOD_LOGIN_KIND_SETTINGS_INST = 5,
                   MOD_LOGIN_KIND_ZEL = 6, MOD_LOGIN_KIND_BUS_KBD = 7;
inline constexpr u8 MOD_LOGIN_RES_ACCEPTED = 1, MOD_LOGIN_RES_REFUSED = 2, MOD_LOGIN_RES_INHIBITED = 3,
                   MOD_LOGIN_RES_FLUSHED = 4, MOD_LOGIN_RES_NOTIFY = 5, MOD_LOGIN_RES_PENDING = 6,
                   MOD_LOGIN_RES_REFUSED_TSLOT = 7;
struct mod_login_req_t {
    u8 kind;                        // MOD_LOGIN_KIND_...
    char code_str[7];               // typed code, 5 or 6 digits
    u32 role_filter_flg;
    u32 list_kind;                  // 1: the names are the allowed roles
    u32 filter_not_flg;
    char role_names[130];           // NUL-separated
    u16 name_cnt;
    char ses_id_str[64];
    char src_type_str[19];
    u8 pad[1];
    u32 apk_id;                     // the paired phone the code comes from (tbl_apk id), else 0
    u64 res_hdl;                    // the result record's address (set by mod_login_req_cfm)
    // Where the code was typed, for the wrong-code count: "ADR <address>" (LAN and app clients),
    // "KIND <client kind>" (local screen, tunnel), "DEV <device id>" (keypads). "" counts as
    // "KIND <entry kind>".
    char src_str[40];
};
static_assert(sizeof(mod_login_req_t) == 288);
struct mod_login_res_t {
    u32 done;
    u8 result;                      // MOD_LOGIN_RES_...
    u8 pad[3];
    app_db_user_rec_t user;         // the user of an accepted code
    u32 wait_sec, tries_left, imq_flg, duress_flg;
};
static_assert(sizeof(mod_login_res_t) == 212);
// Synchronous code check: waits for MOD_LOGIN (30 s at most); res may be NULL. 1 when MOD_LOGIN
// answered; 0 (and res REFUSED, done) for a NULL request, a call on MOD_LOGIN's own thread, or when
// MOD_LOGIN is not running, stops or does not answer in time. Never on MOD_LOGIN's thread.
int mod_login_req_cfm(mod_login_req_t *req, mod_login_res_t *res);
// The user of the last accepted code (a zeroed record before the first); kept until the next
// acceptance. Any thread.
const app_db_user_rec_t *mod_login_last_user_get(void);
int mod_login(u32 eve_id, u32 from_id, void *par);     // the handler (MOD_LOGIN's thread)

// ---- terminal indications built by the engine ----
enum mod_term_ind_id_t : u32 {
    TERM_IND_STATUS_CEN = 0,
    TERM_IND_DEV_PREALARM = 1,
    TERM_IND_DEV_ALARM = 2,         // 3 medical .. 12 shock: the other device kinds in order
    TERM_IND_AREA_REFRESH = 22,
    TERM_IND_ALARM_PREALARM = 23,
    TERM_IND_ALARM_INTRUSION = 24,  // 25 medical .. 34 shock: the other area kinds in order
    TERM_IND_STATUS_DASH = 21,
    TERM_IND_STATUS_NOTIFY = 35,
    TERM_IND_STATUS_MAINT = 37,
    TERM_IND_HOME = 38,
    TERM_IND_LOGIN = 41,
    TERM_IND_MENU_ACT_ANSW = 44,
    TERM_IND_DEV_ALIGN = 45,
    TERM_IND_TEST_METER = 47,
    TERM_IND_TEST_RESULT = 48,
    TERM_IND_RF_TEST = 53,
    TERM_IND_TOAST = 54,
    TERM_IND_CONFIGURATION = 58,
    TERM_IND_CLOUD_TELEGEST = 59,
    TERM_IND_CLOUD_USERS_CONNECTED = 61,
    TERM_IND_CLOUD_ERRORS = 62,
};
inline constexpr u32 MOD_TERM_IND_PAY_OFS = 68;     // payload after target[64] and the kind
inline constexpr u32 MOD_TERM_IND_PAY_SIZE = 500;
// The terminal indication (event 110): copied whole.
inline constexpr u32 TERM_TARGET_SIZE = 64;
struct mod_term_ind_t {
    char target[TERM_TARGET_SIZE];  // session id; "" every session; "CLOUD" the cloud link
    u32 kind;                       // mod_term_ind_id_t, 0..67
    u8 pay[MOD_TERM_IND_PAY_SIZE];  // laid out by kind, the rest zero
};
static_assert(sizeof(mod_term_ind_t) == MOD_TERM_IND_SIZE);
static_assert(offsetof(mod_term_ind_t, kind) == MOD_TERM_IND_KIND_OFS);
static_assert(offsetof(mod_term_ind_t, pay) == MOD_TERM_IND_PAY_OFS);

// The kinds the engine does not send (the channels' and the terminal's own).
inline constexpr u32 TERM_IND_DEV_MEDIC = 3, TERM_IND_DEV_TECNO = 6, TERM_IND_DEV_ANTIMASK = 7,
                     TERM_IND_DEV_TAMPER = 8, TERM_IND_DEV_SHOCK = 12, TERM_IND_DEV_WIRE_OUT_ON = 13,
                     TERM_IND_DEV_WIRE_OUT_OFF = 14, TERM_IND_DEV_REPEATER_PROG_KO = 15,
                     TERM_IND_DEV_REPEATER_PROG_EXIT = 16, TERM_IND_DEV_REPEATER_PROG_ENTRY = 17,
                     TERM_IND_STATUS_CLOUD = 18, TERM_IND_STATUS_TELEGEST = 19,
                     TERM_IND_STATUS_ZEL_AUTOMATION = 20, TERM_IND_ALARM_SHOCK = 34,
                     TERM_IND_STATUS_GSM = 36, TERM_IND_STATUS_POW = 39, TERM_IND_STATUS_POW_BAT = 40,
                     TERM_IND_MAC_LOAD = 42, TERM_IND_MAC_SAVE = 43, TERM_IND_PUT_PHOTOPIR_ONDEMAND_RESULT = 46, TERM_IND_STATUS_RTC = 50,
                     TERM_IND_STATUS_SESSION = 51, TERM_IND_ALERT = 52, TERM_IND_STATUS_WIFI = 55,
                     TERM_IND_CLOUD_PUSH = 56, TERM_IND_TVCC_RESUME = 60, TERM_IND_PAIRING_DONE = 63, TERM_IND_STATUS_RELAY = 65,
                     TERM_IND_STATUS_IOT = 67, TERM_IND_KIND_NUM = 68;

// The panel's own Request to the cloud: a record laid out as mod_term_ind_t, its kind 0 INFO,
// 1 REGISTER, 2 FILE (the file kind in the first payload word), 3 DELETE.
inline constexpr u32 MOD_EVE_TERM_CLOUD_REQ = 111;
// Queues a whole indication for the sessions (through board_term_ind_hook, which the start-up sets);
// 1 queued, 0 not (unset: nothing is sent). Any thread.
inline int term_ind_send(const mod_term_ind_t *ind) { return board_term_ind_hook ? board_term_ind_hook(ind) : 0; }
// Queues one indication of kind to target (NULL or "": every session) with the payload copied.
int cen_term_ind(u32 kind, const char *target, const void *pay, u32 pay_len);

// ==== Records and services the radio module sends to MOD_CEN.
// The arm and disarm request is mod_cen_ins_dis_req_t above.
// MOD_EVE_CEN_RF_ANSW: the answer to a keyfob or a tag e-lock reader.
struct mod_cen_rf_answ_t {
    u32 area_msk;
    u8 answ;                    // answer code
    u8 src;                     // origin
    u8 pad[2];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(mod_cen_rf_answ_t) == 488);
// MOD_EVE_CEN_VOX_ST_PLAY and the like: {u8 origin, device record}.
struct mod_cen_src_dev_t {
    u8 src;
    u8 pad[3];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(mod_cen_src_dev_t) == 484);
// MOD_EVE_CEN_TAGELOCK: a tag at a tag e-lock reader.
struct mod_cen_tagelock_t {
    u8 code;                    // 2, 3 arm, 4 disarm
    char tag[10];               // the reader's 10-byte tag code
    u8 pad[9];
    u32 area_ins, area_dis, area_insp;  // the reader's masks (words 6, 7, 8)
};
static_assert(sizeof(mod_cen_tagelock_t) == 32);
// MOD_EVE_CEN_RFID_TAG, MOD_EVE_CEN_RFID_ARM: the tag text of the built-in reader.
struct mod_cen_rfid_tag_t {
    char tag_str[33];
};
// The built-in reader's tag text (two hex digits a byte) in the form earlier installations stored
// it: each byte in hex without its leading zero ("0A01" gives "A1"). 1 done; 0 (out "") when tag
// is not two upper-case hex digits a byte or out_len is too small. Any thread.
u32 mod_cen_tag_old_str(const char *tag, char *out, u32 out_len);
// In walk-test mode asks the detector to show its test signal; any thread.
int mod_cen_dev_test(const app_db_dev_rec_t *dev);

// ---- what the start-up, MOD_APP, the power-down and the runtime's modules (through the hooks
// of runtime/cen_hooks.h) take of the engine (cen_app.cpp, cen_board.cpp, cen_utility.cpp) ----
int app_set_view_load(app_set_view_t *v);       // 1 read, 0 no settings row (*v zeroed)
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
// Device activity of the device "ALARM" subcat (ord 0) to MOD_CEN: mode 0 live, 1 state report;
// one kind bit and the on flag. 1 sent; 0 when the device is missing or the post failed.
int app_board_dev_act_send(const char *subcat, u32 mode, u32 kind_bit, u32 on_flg);
int app_board_dev_tst(const char *subcat);          // 1 when the device "ALARM" subcat exists
u32 app_board_reed_tamper_ena_get(void);           // the setting cen_reed_tamper_ena_flg (0 unread)
// Queues the periodic test of every area on every channel unless maintenance mode is on; 1 queued.
int app_periodic_report_send(void);
// A toast on the terminals (text or text key, target session or NULL, device or NULL), unless
// certified mode is on; the debug form is persistent and always sent.
void app_monitor_set(const char *text, const char *target, const app_db_dev_rec_t *dev);
void app_monitor_set_debug(const char *text, const char *target);
// The toast's text: the language text of a known key, else the text, plus " " and the device name
// when the whole fits in 160 characters. out has room for 161.
void app_monitor_text_build(char *out, const char *text, const char *dev_name);
// Posts to MOD_NETMAN event 42 {server, enable} and event 43 {force, Wi-Fi record} (the record
// of mode 6, the current one, or the factory default); the current Wi-Fi mode (2 station).
int app_netman_server_ena(u32 server_id, u32 ena_flg);
int app_netman_wifi_change(u32 force, u32 rec_kind, const char *who);
u32 app_netman_wifi_mode_get(void);
int app_netman_wifi_off(const char *who);       // event 43 with mode 3 (off), force 0
int app_netman_wifi_mode_save(u32 mode);        // a new current Wi-Fi mode; 1 stored
// The event-log entry of the panel device ("ALARM" "ALA001"); res UTILITY_LOG_RES_OK / _KO.
int app_utility_log_save(u32 eve, u32 res);
// The event log exported as text into path; 1 written.
int app_utility_log_export(const char *path);
// An online copy of the configuration database into path; 1 copied.
int app_utility_db_backup(const char *path);
// Clears the engine's record and creates its mutex, as the engine's install does.
void app_fact_cen_install(void);
// Rebuilds the runtime virtual-device states; 1 done.
int app_fact_vdev_rebuild(void);
// Device activity {mod_cen_dev_act_t}: the runtime state row of the activity's kind bit with the
// device id gets the on flag (no row: nothing changes). *panel_flg 1 when the device is the
// panel ("ALA001"); *kind and *on_flg the activity's. 1 when act was read.
int app_fact_dev_act(const void *act, u32 *panel_flg, u32 *kind, u32 *on_flg);
// The carrier identity of the device record "ALARM" "ALA201": MAC, alternate MAC and seed words;
// 1 read, 0 no such record.
int svc_ldr_carrier_id_get(u32 *mac, u32 *mac_alt, u32 *seed);
