// app_db_exe.h: the runtime state tables of the in-memory database (`tbl_exe_<t>`), made empty at
// every start: areas, virtual-device states, the notification list, the twelve per-kind event
// queues, the walk test, the battery history, the relay states and the scene schedule.
// Records hold one field per column in column order (INTEGER/BOOLEAN u32); the id 0 names no row.
#pragma once
#include "store/svc_db.h"

struct app_db_exe_area_rec_t {
    u32 id;
    u32 myid;                   // 0-based area index (bit myid of every area mask)
    u32 and_area_a_msk;         // AND-linked group A
    u32 and_area_b_msk;         // AND-linked group B
    u32 ins_flg;                // armed
    u32 ins_sec;                // exit time left, s
    u32 ins_src_dev_id;
    u32 ins_src_user_id;
    u32 prealarm_flg, prealarm_sec;
    u32 alarm_flg, alarm_sec;
    u32 shock_flg, shock_sec;
    u32 tamper_flg, tamper_sec;
    u32 antimask_flg, antimask_sec;
    u32 medic_flg, medic_sec;
    u32 panic_flg, panic_sec;
    u32 rapina_flg, rapina_sec;
    u32 tecno_flg, tecno_sec;
    u32 anom_flg, anom_sec;
    u32 bat_flg, bat_sec;
    u32 chime_flg, chime_sec;
    u32 keep_alarm_flg;         // not written by the insert (a new row reads 0)
};
static_assert(sizeof(app_db_exe_area_rec_t) == 132);

struct app_db_exe_vdev_st_rec_t {
    u32 id;
    u32 vdev_id;                // device id plus one event-kind bit
    u32 flg;                    // the kind is active on the device
    u32 par;                    // per-kind value (last heard, frozen flag, activation count)
    u32 log_ena_cnt;            // event-log entries still allowed
};
static_assert(sizeof(app_db_exe_vdev_st_rec_t) == 20);

struct app_db_exe_vdev_notify_rec_t {
    u32 id;
    u32 area;                   // 0-based area index
    u32 cnt;                    // times signalled
    u32 ts;                     // last signal, panel clock
    u32 vdev_id;                // bit 31: a pre-alarm notice
};
static_assert(sizeof(app_db_exe_vdev_notify_rec_t) == 20);

// The per-kind event queues: id, vdev_id, st (app_cen_exe_vdev_eve_st_t), sec, then by kind.
struct app_db_exe_vdev_eve_alarm_rec_t {
    u32 id, vdev_id, st, sec;
    u32 vvs_ts;                 // video-verification time stamp
    u32 match_dev_id;           // partner device of a row waiting in mode 1
    u32 mode;                   // 0 normal, 1 AND with a partner, 2 AND within the areas
    u32 area_msk;
    u32 cnt;                    // alarm cycles still allowed
};
static_assert(sizeof(app_db_exe_vdev_eve_alarm_rec_t) == 36);
struct app_db_exe_vdev_eve_anom_rec_t {
    u32 id, vdev_id, st, sec;
    u32 sec_n;                  // length of the wait last loaded
    u32 area_msk, cnt;
};
static_assert(sizeof(app_db_exe_vdev_eve_anom_rec_t) == 28);
struct app_db_exe_vdev_eve_bat_rec_t {
    u32 id, vdev_id, st, sec;
    u32 area_msk;
    u32 imq_inhibit_cnt;        // seconds left of the inhibit window
    u32 cnt;
};
static_assert(sizeof(app_db_exe_vdev_eve_bat_rec_t) == 28);
struct app_db_exe_vdev_eve_cnt_rec_t {          // medic, panic, rapina, shock, spv, tecno
    u32 id, vdev_id, st, sec;
    u32 area_msk, cnt;
    u32 user_id;                                // medic, panic, rapina: the user who raised it, 0 a device
};
static_assert(sizeof(app_db_exe_vdev_eve_cnt_rec_t) == 28);
struct app_db_exe_vdev_eve_msk_rec_t {          // antimask, chime, tamper
    u32 id, vdev_id, st, sec;
    u32 area_msk;
};
static_assert(sizeof(app_db_exe_vdev_eve_msk_rec_t) == 20);
typedef app_db_exe_vdev_eve_cnt_rec_t app_db_exe_vdev_eve_medic_rec_t;
typedef app_db_exe_vdev_eve_cnt_rec_t app_db_exe_vdev_eve_panic_rec_t;
typedef app_db_exe_vdev_eve_cnt_rec_t app_db_exe_vdev_eve_rapina_rec_t;
typedef app_db_exe_vdev_eve_cnt_rec_t app_db_exe_vdev_eve_shock_rec_t;
typedef app_db_exe_vdev_eve_cnt_rec_t app_db_exe_vdev_eve_spv_rec_t;
typedef app_db_exe_vdev_eve_cnt_rec_t app_db_exe_vdev_eve_tecno_rec_t;
typedef app_db_exe_vdev_eve_msk_rec_t app_db_exe_vdev_eve_antimask_rec_t;
typedef app_db_exe_vdev_eve_msk_rec_t app_db_exe_vdev_eve_chime_rec_t;
typedef app_db_exe_vdev_eve_msk_rec_t app_db_exe_vdev_eve_tamper_rec_t;

struct app_db_exe_test_rec_t {
    u32 id;
    u32 mode;                   // test mode 1..6
    u32 dev_id;
    u32 ts;                     // last result
    u32 ena_flg, spv_flg, bat_flg, ala_flg, tam_flg, rf_flg;
};
static_assert(sizeof(app_db_exe_test_rec_t) == 40);

struct app_db_exe_bat_mon_rec_t {
    u32 id;
    u32 dev_id;
    u32 ts_utc;                 // time of the report, panel clock
    u32 st_ok_flg;
};
static_assert(sizeof(app_db_exe_bat_mon_rec_t) == 16);

struct app_db_exe_relay_act_rec_t {
    u32 id;
    u32 relay_id;
    u32 st, st_next;
    u32 monostable_sec, monostable_next_sec;
};
static_assert(sizeof(app_db_exe_relay_act_rec_t) == 24);

struct app_db_exe_scene_rec_t {
    u32 id;
    u32 st;                     // execution state of the scene module
    u32 scene_id;               // row of tbl_scene
    u32 dow;                    // day-of-week selection
    u32 ts;                     // due time, panel clock
    u32 secofday;
    u32 delay_ts;
};
static_assert(sizeof(app_db_exe_scene_rec_t) == 28);

// The operations of a runtime table module (T the short name, R its record):
//   _ini() create; _rec_getdef(rec) zero-fill; _rec_select(id, where, order, offset, count, q);
//   _rec_fetch(rec, q) 1 row read, 0 end or error (svc_db_qres_err_tst tells them apart);
//   _rec_cnt_get(&n); _rec_insert(rec) new id into rec; _rec_update(rec) exactly one row, id 0
//   fails; _rec_delete(&id) exactly one row.
#define APP_DB_EXE_TBL_DECL(T, R)                                                                   \
    u32 app_db_exe_##T##_ini(void);                                                                 \
    u32 app_db_exe_##T##_rec_getdef(R *rec);                                                        \
    u32 app_db_exe_##T##_rec_select(u32 id, const char *where, const char *order, u32 offset,       \
                                    u32 count, svc_db_qres_t *q);                                   \
    u32 app_db_exe_##T##_rec_fetch(R *rec, svc_db_qres_t *q);                                       \
    u32 app_db_exe_##T##_rec_insert(R *rec);                                                        \
    u32 app_db_exe_##T##_rec_update(R *rec);                                                        \
    u32 app_db_exe_##T##_rec_delete(const u32 *id);
#define APP_DB_EXE_TBL_CNT_DECL(T) u32 app_db_exe_##T##_rec_cnt_get(u32 *cnt);
// The queues also read the first (oldest) row of a virtual device: "vdev_id=%lu", count 1.
#define APP_DB_EXE_EVE_DECL(T, R)                                                                   \
    APP_DB_EXE_TBL_DECL(vdev_eve_##T, R)                                                            \
    APP_DB_EXE_TBL_CNT_DECL(vdev_eve_##T)                                                           \
    u32 app_db_exe_vdev_eve_##T##_get(u32 vdev_id, R *rec);

APP_DB_EXE_TBL_DECL(area, app_db_exe_area_rec_t)
APP_DB_EXE_TBL_CNT_DECL(area)
APP_DB_EXE_TBL_DECL(vdev_st, app_db_exe_vdev_st_rec_t)
APP_DB_EXE_TBL_CNT_DECL(vdev_st)
APP_DB_EXE_TBL_DECL(vdev_notify, app_db_exe_vdev_notify_rec_t)
APP_DB_EXE_TBL_CNT_DECL(vdev_notify)
APP_DB_EXE_EVE_DECL(alarm, app_db_exe_vdev_eve_alarm_rec_t)
APP_DB_EXE_EVE_DECL(anom, app_db_exe_vdev_eve_anom_rec_t)
APP_DB_EXE_EVE_DECL(bat, app_db_exe_vdev_eve_bat_rec_t)
APP_DB_EXE_EVE_DECL(medic, app_db_exe_vdev_eve_medic_rec_t)
APP_DB_EXE_EVE_DECL(panic, app_db_exe_vdev_eve_panic_rec_t)
APP_DB_EXE_EVE_DECL(rapina, app_db_exe_vdev_eve_rapina_rec_t)
APP_DB_EXE_EVE_DECL(shock, app_db_exe_vdev_eve_shock_rec_t)
APP_DB_EXE_EVE_DECL(spv, app_db_exe_vdev_eve_spv_rec_t)
APP_DB_EXE_EVE_DECL(tecno, app_db_exe_vdev_eve_tecno_rec_t)
APP_DB_EXE_EVE_DECL(antimask, app_db_exe_vdev_eve_antimask_rec_t)
APP_DB_EXE_EVE_DECL(chime, app_db_exe_vdev_eve_chime_rec_t)
APP_DB_EXE_EVE_DECL(tamper, app_db_exe_vdev_eve_tamper_rec_t)
APP_DB_EXE_TBL_DECL(test, app_db_exe_test_rec_t)
APP_DB_EXE_TBL_DECL(bat_mon, app_db_exe_bat_mon_rec_t)
APP_DB_EXE_TBL_CNT_DECL(bat_mon)
APP_DB_EXE_TBL_DECL(relay_act, app_db_exe_relay_act_rec_t)
APP_DB_EXE_TBL_DECL(scene, app_db_exe_scene_rec_t)
APP_DB_EXE_TBL_CNT_DECL(scene)

u32 app_db_exe_test_flush(void);                // "DELETE FROM tbl_exe_test"; 1 if it ran
// Removes the battery reports older than 6000 s of the panel clock (one exactly 6000 s old stays).
u32 app_db_exe_bat_mon_rec_purge(void);
u32 app_db_exe_scene_put(app_db_exe_scene_rec_t *rec);     // the same as the insert
// Takes the oldest due row (ts < 'now', then the lower id) off the schedule: 1 when one was taken.
u32 app_db_exe_scene_get(app_db_exe_scene_rec_t *rec);

// The WHERE text over the 0-based area column of the notification list: "(area = 0 OR area = 2)"
// for the bits of area_msk below the number of areas (rows of tbl_exe_area). 1 when at least one
// area was written; 0 with out "" when none qualifies, the count cannot be read or the text would
// not fit out_size (it is never cut).
u32 app_db_where_area_build(char *out, u32 out_size, u32 area_msk);
