// app_db_scene.h: the scenes (`tbl_scene`) and their actions (`tbl_scene_par`, one device command
// per row, run in ascending `ord`). S1 to S3 are the built-in emergency scenes.
#pragma once
#include "store/app_db_exe.h"

struct app_db_scene_rec_t {
    u32 id;
    char tag_str[9];                    // "S<id>", written by the insert
    u32 ena_flg;                        // the schedule is active
    u32 lock_flg;
    u32 home_flg;                       // offered on the home page
    char name_str[65];                  // a text key for the built-in scenes
    u32 timer_secofday;                 // scheduled time, s after midnight
    u32 timer_dayofweek_msk;            // bit 0 Monday .. bit 6 Sunday
    u32 trig_eve;                       // triggering event, 0 none
    u32 trig_par;
    u32 trig_eve_flg;                   // the event trigger is active
    u32 iot_dev_id;                     // the IoT device the scene belongs to, 0 none
};
static_assert(sizeof(app_db_scene_rec_t) == 120);

struct app_db_scene_par_rec_t {
    u32 id;
    u32 scene_id;
    u32 ord;                            // position in the scene
    u32 dev_id;                         // target device
    u32 delay_sec;                      // delay before the command, s
    char dev_cmd_str[255];              // catalogue command code "C" + five digits
    char dev_par_str[255];
};
static_assert(sizeof(app_db_scene_par_rec_t) == 532);

// The built-in scenes: tags and text-key names, and their single command on the central unit.
inline constexpr u32 APP_DB_SCENE_BUILTIN_NUM = 3;
inline constexpr const char *APP_DB_SCENE_BUILTIN_TAG[APP_DB_SCENE_BUILTIN_NUM] = {"S1", "S2", "S3"};
inline constexpr const char *APP_DB_SCENE_BUILTIN_NAME[APP_DB_SCENE_BUILTIN_NUM] = {
    "@SCENE_S1_MEDIC_ID", "@SCENE_S2_PANIC_ID", "@SCENE_S3_RAPINA_ID"};
inline constexpr const char *APP_DB_SCENE_BUILTIN_CMD[APP_DB_SCENE_BUILTIN_NUM] = {"C00105", "C00107", "C00106"};

u32 app_db_scene_ini(void);             // create plus the migrations and their data fixes
u32 app_db_scene_rec_cnt_get(u32 *cnt);
u32 app_db_scene_rec_getdef(app_db_scene_rec_t *rec);
u32 app_db_scene_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                            svc_db_qres_t *q);
u32 app_db_scene_rec_fetch(app_db_scene_rec_t *rec, svc_db_qres_t *q);
// The tag becomes "S<new id>" in the record and the row; 0 when that write fails (the row stays).
u32 app_db_scene_rec_insert(app_db_scene_rec_t *rec);
u32 app_db_scene_rec_update(app_db_scene_rec_t *rec, u32 *changed);
// Hard delete; the scene's actions stay (callers delete them by scene_id).
u32 app_db_scene_rec_delete(app_db_scene_rec_t *rec);
u32 app_db_scene_load(app_db_scene_rec_t *rec);     // by rec->id
u32 app_db_exe_scene_load(app_db_exe_scene_rec_t *rec);     // a row of tbl_exe_scene by rec->id

u32 app_db_scene_par_ini(void);
// "SELECT COUNT(*) FROM tbl_scene_par" with " WHERE " and where when given.
u32 app_db_scene_par_rec_cnt_get(u32 *cnt, const char *where);
u32 app_db_scene_par_rec_getdef(app_db_scene_par_rec_t *rec);
u32 app_db_scene_par_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                                svc_db_qres_t *q);
u32 app_db_scene_par_rec_fetch(app_db_scene_par_rec_t *rec, svc_db_qres_t *q);
u32 app_db_scene_par_rec_insert(app_db_scene_par_rec_t *rec);
u32 app_db_scene_par_rec_update(app_db_scene_par_rec_t *rec, u32 *changed);
u32 app_db_scene_par_rec_delete(app_db_scene_par_rec_t *rec);
