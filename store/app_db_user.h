// app_db_user.h: the users (`tbl_user`, soft delete, an event-log entry for every add, change and
// delete) and the matching of a caller's number against the users' numbers.
#pragma once
#include "store/svc_db.h"

struct app_db_user_rec_t {
    u32 id;                     // user number; 0 names no row
    u32 del_flg;                // 1 = deleted (the row stays)
    u32 ena_flg;                // only enabled users log in
    char code_str[7];           // the user's code (digits)
    char name_str[33];
    char telnum_str[33];        // SMS and calls; matched against callers
    char email_str[49];
    u32 sms_msk;                // notification kinds sent by SMS
    u32 vox_msk;                // ... by voice call
    u32 cld_msk;                // ... pushed to the user's phone apps
    u32 direct_flg;
    u32 reset_pwd_flg;          // the code is still to be changed
    u32 role;                   // util_pnl_user_role_id_t: 1 installer, 2 power user, 3 user
    u32 area_ins_msk;           // areas the user may arm (bit n - 1 = area n)
    u32 area_dis_msk;           // areas the user may disarm
    u32 area_grp_msk;
    u32 area_grp_flg;
    u32 app_ena_flg;            // uses the phone app (gets pushes)
    u32 email_ena_flg;          // receives alarm e-mails
    u32 timeslot_msk;           // bit id - 1 per tbl_timeslot row; 0 = no restriction
};
static_assert(sizeof(app_db_user_rec_t) == 188);

inline constexpr u32 APP_DB_USER_MAX = 64;          // applied by the callers that create users
inline constexpr const char *APP_DB_USER_CODE_DEF = "73519";   // default of the factory code setting
// The factory code setting: the code of the two factory users and the one the login module admits
// in its first minutes. Read from APP_DB_USER_CODE_FILE (its first line, five digits); anything else
// gives APP_DB_USER_CODE_DEF. out: at least 7 bytes. Any thread.
inline constexpr const char *APP_DB_USER_CODE_FILE = "/home/user/new/data/generic/factory_code.txt";
void app_db_user_code_def_get(char *out);
// A stored number needs this many digits from its first significant digit on to be matched.
inline constexpr u32 APP_DB_USER_CLI_DIGITS_MIN = 6;

// Defaults: ena_flg 1, name "User", reset_pwd_flg 1; with areas in tbl_exe_area, the three area
// masks cover every area and area_grp_flg is 1. Applied before every row is read too.
u32 app_db_user_ini(void);
u32 app_db_user_rec_cnt_get(u32 *cnt);              // every row, deleted ones included
u32 app_db_user_rec_getdef(app_db_user_rec_t *rec);
u32 app_db_user_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                           svc_db_qres_t *q);
u32 app_db_user_rec_fetch(app_db_user_rec_t *rec, svc_db_qres_t *q);
// Insert, change and delete write the event log (108 add, 127 change, 109 delete) and bump the
// configuration version. The delete marks the row; a user already deleted is not deleted again (0).
u32 app_db_user_rec_insert(app_db_user_rec_t *rec);
u32 app_db_user_rec_update(app_db_user_rec_t *rec, u32 *changed);
u32 app_db_user_rec_delete(app_db_user_rec_t *rec);
u32 app_db_user_rec_max_get(u32 *max);              // *max = 64
u32 app_db_user_load(app_db_user_rec_t *rec);       // by rec->id; 0 for id 0 or no such row
// The factory users: 1 installer (reset_pwd_flg 0), 2 power user, both with the factory code.
void app_db_user_factory_get(app_db_user_rec_t *rec, u32 role);
// The first live, enabled user of role 2 or 3 (table order) whose number, from its first digit 1
// to 9 on (at least APP_DB_USER_CLI_DIGITS_MIN digits), equals the end of cli: 1 and the record
// in *out; else 0 and *out untouched. The installer is never matched.
u32 app_db_cli_to_user_id_eva(const char *cli, app_db_user_rec_t *out);
