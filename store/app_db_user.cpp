// app_db_user.cpp: tbl_user, the users, and the matching of a caller's number against them.
#include <cstdio>
#include <cstring>
#include <iterator>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

// event-log codes and results written by this table
static constexpr u32 USER_LOG_EVE_ADD = 108, USER_LOG_EVE_DEL = 109, USER_LOG_EVE_MOD = 127;
static constexpr u32 USER_LOG_RES_KO = 1, USER_LOG_RES_OK = 2;
static constexpr u32 USER_ROLE_INSTALLER = 1, USER_ROLE_POWER = 2, USER_ROLE_USER = 3;

#define USER_I(F) APP_DB_COL(app_db_user_rec_t, F, "INTEGER", APP_DB_COL_INT)
#define USER_B(F) APP_DB_COL(app_db_user_rec_t, F, "BOOLEAN", APP_DB_COL_BOOL)
#define USER_S(F, DECL) APP_DB_COL(app_db_user_rec_t, F, DECL, APP_DB_COL_STR)
// Rows are read by position, so a new column goes at the end, with a further step in user_alter;
// one put in the middle would shift every field after it.
static const app_db_col_t user_col[] = {
    APP_DB_COL_ID(app_db_user_rec_t),
    USER_B(del_flg), USER_B(ena_flg),
    USER_S(code_str, "VARCHAR(6)"), USER_S(name_str, "VARCHAR(32)"), USER_S(telnum_str, "VARCHAR(32)"),
    USER_S(email_str, "VARCHAR(48)"),
    USER_I(sms_msk), USER_I(vox_msk), USER_I(cld_msk),
    USER_B(direct_flg), USER_B(reset_pwd_flg), USER_I(role),
    USER_I(area_ins_msk), USER_I(area_dis_msk), USER_I(area_grp_msk), USER_B(area_grp_flg),
    USER_B(app_ena_flg), USER_B(email_ena_flg),
    APP_DB_COL(app_db_user_rec_t, timeslot_msk, "INTEGER DEFAULT 0", APP_DB_COL_INT),
};
// The 20 are the 19 of create_cnt plus the one user_alter adds; all three change together.
static_assert(std::size(user_col) == 20);
static const app_db_alter_t user_alter[] = {
    {"ALTER TABLE tbl_user ADD timeslot_msk INTEGER DEFAULT 0", nullptr},
    {nullptr, nullptr},
};

// Runs for every row fetched as well, after the record is cleared, so the area count is queried
// each time. What the row supplies then overwrites these values.
static void user_def(void *p)
{
    auto *r = static_cast<app_db_user_rec_t *>(p);
    r->ena_flg = 1;
    strcpy(r->name_str, "User");
    r->reset_pwd_flg = 1;
    u32 area_cnt = 0;
    if (app_db_exe_area_rec_cnt_get(&area_cnt) && area_cnt > 0) {
        // One bit per area: 3 areas give (1 << 3) - 1 = 7. From 32 on the full mask is written
        // out, as shifting a 32-bit value by 32 is undefined.
        u32 msk = area_cnt >= 32 ? 0xFFFFFFFFu : (1u << area_cnt) - 1;
        r->area_ins_msk = r->area_dis_msk = r->area_grp_msk = msk;
        r->area_grp_flg = 1;
    }
}

static const app_db_tbl_t user_tbl = {.name = "tbl_user", .conn = SVC_DB_FILE, .rd = user_col,
    .rd_cnt = std::size(user_col), .wr = user_col + 1, .wr_cnt = std::size(user_col) - 1,
    .create_cnt = 19, .alter = user_alter, .rec_size = sizeof(app_db_user_rec_t), .def = user_def};

u32 app_db_user_ini(void) { return app_db_tbl_ini(&user_tbl); }
u32 app_db_user_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&user_tbl, nullptr, nullptr, 0, cnt); }
u32 app_db_user_rec_getdef(app_db_user_rec_t *rec) { return app_db_tbl_getdef(&user_tbl, rec); }
u32 app_db_user_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&user_tbl, id, where, order, offset, count, q);
}
u32 app_db_user_rec_fetch(app_db_user_rec_t *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&user_tbl, rec, q); }
u32 app_db_user_load(app_db_user_rec_t *rec) { return rec && app_db_tbl_load(&user_tbl, rec->id, rec); }
u32 app_db_user_rec_max_get(u32 *max)
{
    if (!max) return 0;
    *max = APP_DB_USER_MAX;
    return 1;
}

// A user write, its event-log entry and the version bump commit as one; a failed insert or delete
// is logged KO in an entry of its own once the rollback is done.
static void user_ko_after_rollback(u32 eve, u32 user_id)
{
    // The values are captured by copy, since the function runs after this one has returned. An
    // entry written inside the transaction would vanish in the rollback with the rest.
    svc_db_conn_after_rollback(SVC_DB_FILE, [eve, user_id] {
        app_db_log_save(eve, 0, user_id, USER_LOG_RES_KO, nullptr, nullptr);
    });
}

u32 app_db_user_rec_insert(app_db_user_rec_t *rec)
{
    if (!rec) return 0;
    // Kept because app_db_tbl_insert_row overwrites rec->id before the transaction is known to
    // commit; a later failure puts it back.
    const u32 caller_id = rec->id;
    u32 ran = 0;
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        ran = 1;
        // Registered before the first statement that can fail, so a failure in any of them leads
        // to the KO entry.
        user_ko_after_rollback(USER_LOG_EVE_ADD, caller_id);
        if (!app_db_tbl_insert_row(&user_tbl, rec)) return 0u;
        app_db_log_save(USER_LOG_EVE_ADD, 0, rec->id, USER_LOG_RES_OK, nullptr, nullptr);
        return app_db_bump(APP_DB_BUMP_CFG);
    });
    if (!ok) rec->id = caller_id;
    // With ran still 0 the body never started and nothing was registered, so the KO entry is
    // written directly; without that test a rollback would be logged twice.
    if (!ran) app_db_log_save(USER_LOG_EVE_ADD, 0, caller_id, USER_LOG_RES_KO, nullptr, nullptr);   // no BEGIN
    return ok;
}

u32 app_db_user_rec_update(app_db_user_rec_t *rec, u32 *changed)
{
    u32 ch = 0;
    u32 res = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        // This call has its own atomic block inside the outer one, which adds the log entry to the
        // same commit. An unchanged record leaves ch 0: no entry, no bump, result 1. A NULL rec
        // stops here, before rec->id is read.
        if (!app_db_cfg_update(&user_tbl, rec, &ch, APP_DB_BUMP_CFG)) return 0u;
        if (ch) app_db_log_save(USER_LOG_EVE_MOD, 0, rec->id, USER_LOG_RES_OK, nullptr, nullptr);
        return 1u;
    });
    if (changed && res) *changed = ch;
    return res;
}

// A row already marked deleted changes nothing: the second delete of a user fails.
u32 app_db_user_rec_delete(app_db_user_rec_t *rec)
{
    if (!rec) return 0;
    u32 ran = 0;
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        ran = 1;
        user_ko_after_rollback(USER_LOG_EVE_DEL, rec->id);
        svc_db_bind_t b = svc_db_bind_u32(rec->id);
        u32 changes = 0;
        // The test on del_flg makes changes 0 for an unknown or already deleted user, and
        // returning 0 rolls back and logs KO.
        if (!svc_db_conn_exec(SVC_DB_FILE, "UPDATE tbl_user SET del_flg = 1 WHERE id = ? AND del_flg = 0", &b, 1,
                              &changes) ||
            changes != 1)
            return 0u;
        app_db_log_save(USER_LOG_EVE_DEL, 0, rec->id, USER_LOG_RES_OK, nullptr, nullptr);
        return app_db_bump(APP_DB_BUMP_CFG);
    });
    if (!ran) app_db_log_save(USER_LOG_EVE_DEL, 0, rec->id, USER_LOG_RES_KO, nullptr, nullptr);
    return ok;
}

void app_db_user_code_def_get(char *out)
{
    char line[16] = {};
    FILE *f = fopen(path_map(APP_DB_USER_CODE_FILE).c_str(), "r");
    if (f) {
        if (!fgets(line, sizeof(line), f)) line[0] = 0;
        fclose(f);
        // Cut at the line end so that it does not count in the length test. A trailing space
        // stays: five digits and a space have length 6 and select the default.
        line[strcspn(line, "\r\n")] = 0;
    }
    u32 ok = strlen(line) == 5;
    for (u32 i = 0; ok && i < 5; i++) ok = line[i] >= '0' && line[i] <= '9';
    if (!ok && f) my_printf("[DB  ] app_db_user_code_def_get: factory code setting not five digits, default used\n");
    strcpy(out, ok ? line : APP_DB_USER_CODE_DEF);
}

void app_db_user_factory_get(app_db_user_rec_t *rec, u32 role)
{
    // Defaults come first, for the area masks; the lines below then replace the code, the name,
    // the role and the reset flag.
    app_db_user_rec_getdef(rec);
    app_db_user_code_def_get(rec->code_str);
    rec->ena_flg = 1;
    rec->name_str[0] = 0;
    rec->role = role;
    rec->reset_pwd_flg = role == USER_ROLE_INSTALLER ? 0 : 1;
}

// The significant part of a stored number (from its first digit 1..9) when it has enough digits.
static const char *user_cli_significant(const char *num, size_t *len)
{
    // A leading "+", zeros and other signs are skipped, as the caller's number may carry another
    // prefix: "0012345678" becomes "12345678".
    const char *p = num;
    while (*p && !(*p >= '1' && *p <= '9')) p++;
    if (!*p) return nullptr;
    u32 digits = 0;
    for (const char *q = p; *q; q++)
        if (*q >= '0' && *q <= '9') digits++;
    // Only the end of cli is compared, so a number with very few digits could fit unrelated
    // callers.
    if (digits < APP_DB_USER_CLI_DIGITS_MIN) return nullptr;
    *len = strlen(p);
    return p;
}

u32 app_db_cli_to_user_id_eva(const char *cli, app_db_user_rec_t *out)
{
    if (!cli || !out || !*cli) return 0;
    size_t cli_len = strlen(cli);
    svc_db_bind_t b[2] = {svc_db_bind_u32(USER_ROLE_POWER), svc_db_bind_u32(USER_ROLE_USER)};
    svc_db_qres_t q = nullptr;
    if (!app_db_tbl_select_bind(&user_tbl, "(role = ? OR role = ?) AND del_flg = 0", b, 2, nullptr, 0, 0, &q))
        return 0;
    u32 res = 0;
    app_db_user_rec_t r;
    while (!res && app_db_user_rec_fetch(&r, &q)) {
        if (!r.ena_flg || !r.telnum_str[0]) continue;
        size_t len = 0;
        const char *sig = user_cli_significant(r.telnum_str, &len);
        if (!sig || cli_len < len) continue;
        // With sig "12345678" and cli "+3912345678", len is 8 and cli_len 11, so the comparison
        // starts at offset 3 and matches. The length test above keeps that offset from going below
        // zero.
        if (memcmp(sig, cli + cli_len - len, len) == 0) {
            *out = r;
            res = 1;
        }
    }
    svc_db_qres_free(&q);
    return res;
}
