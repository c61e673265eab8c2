// app_db_small.cpp: the small configuration tables: phone apps, areas, rooms, expositions, time
// slots, Wi-Fi networks and the e-mail account.
#include <cstdio>
#include <cstring>
#include <iterator>
#include "runtime/sys.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

// Describes the small configuration tables as data and lets the shared app_db_tbl and app_db_cfg
// calls do the SQL. A column array gives the SQL name, type and record field of each column; a
// descriptor adds the write list, the ALTER list and the defaults, and the macros below turn it
// into the public functions. Reading is a select, a fetch per row, then a free of the result,
// while writes also name the version bump that goes with them. The id has to stay first in a
// column array, because CFG_TBL takes the write list from the second entry on.
#define CFG_TBL(VAR, NAME, COLS, CREATE_CNT, ALTER, R, DEF)                                         \
    static const app_db_tbl_t VAR = {.name = NAME, .conn = SVC_DB_FILE, .rd = COLS,                 \
                                     .rd_cnt = std::size(COLS), .wr = COLS + 1,                     \
                                     .wr_cnt = std::size(COLS) - 1, .create_cnt = CREATE_CNT,       \
                                     .alter = ALTER, .rec_size = sizeof(R), .def = DEF};

// The operations every table shares; insert, update and delete are written per table.
#define CFG_TBL_READ_FUNCS(T, R, TBL)                                                               \
    u32 app_db_##T##_ini(void) { return app_db_tbl_ini(&TBL); }                                     \
    u32 app_db_##T##_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&TBL, nullptr, nullptr, 0, cnt); } \
    u32 app_db_##T##_rec_getdef(R *rec) { return app_db_tbl_getdef(&TBL, rec); }                    \
    u32 app_db_##T##_rec_select(u32 id, const char *where, const char *order, u32 offset,           \
                                u32 count, svc_db_qres_t *q)                                        \
    {                                                                                               \
        return app_db_tbl_select(&TBL, id, where, order, offset, count, q);                         \
    }                                                                                               \
    u32 app_db_##T##_rec_fetch(R *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&TBL, rec, q); }
// Fits tables whose three writes share one bump kind and need no special step. Phone apps (soft
// delete), rooms (generated tag) and time slots (own insert descriptor) spell theirs out instead.
#define CFG_TBL_WRITE_FUNCS(T, R, TBL, BUMP)                                                        \
    u32 app_db_##T##_rec_insert(R *rec) { return app_db_cfg_insert(&TBL, rec, BUMP); }              \
    u32 app_db_##T##_rec_update(R *rec, u32 *changed) { return app_db_cfg_update(&TBL, rec, changed, BUMP); } \
    u32 app_db_##T##_rec_delete(R *rec) { return app_db_cfg_delete(&TBL, rec, BUMP); }

// ---- tbl_apk ----
static const app_db_col_t apk_col[] = {
    APP_DB_COL_ID(app_db_apk_rec_t),
    APP_DB_COL(app_db_apk_rec_t, del_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_apk_rec_t, ena_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_apk_rec_t, sn_str, "VARCHAR(64)", APP_DB_COL_STR),
    APP_DB_COL(app_db_apk_rec_t, name_str, "VARCHAR(32)", APP_DB_COL_STR),
    APP_DB_COL(app_db_apk_rec_t, user_id, "INTEGER", APP_DB_COL_INT),
};
// user_id is also among the six created columns, so this ALTER matters for tables made before it
// existed. Inserts write user_id from the record, so the -1 reaches just the rows present when the
// column is added. The null pair ends the list.
static const app_db_alter_t apk_alter[] = {{"ALTER TABLE tbl_apk ADD user_id INTEGER DEFAULT -1", nullptr}, {nullptr, nullptr}};
static void apk_def(void *rec)
{
    // The descriptor's callback takes void * to serve all record types, so this cast holds only
    // while apk_def is paired with apk_tbl.
    auto *r = static_cast<app_db_apk_rec_t *>(rec);
    r->ena_flg = 1;
    strcpy(r->name_str, "Smartphone");
}
CFG_TBL(apk_tbl, "tbl_apk", apk_col, 6, apk_alter, app_db_apk_rec_t, apk_def)
CFG_TBL_READ_FUNCS(apk, app_db_apk_rec_t, apk_tbl)
u32 app_db_apk_rec_insert(app_db_apk_rec_t *rec) { return app_db_cfg_insert(&apk_tbl, rec, APP_DB_BUMP_CFG); }
u32 app_db_apk_rec_update(app_db_apk_rec_t *rec, u32 *changed) { return app_db_cfg_update(&apk_tbl, rec, changed, APP_DB_BUMP_CFG); }
// Unlike the other tables here, this one goes through the soft delete; it is also the one with a
// del_flg column.
u32 app_db_apk_rec_delete(app_db_apk_rec_t *rec) { return app_db_cfg_soft_delete(&apk_tbl, rec, APP_DB_BUMP_CFG); }
// rec is both input and output: its id picks the row, which then fills it. The null test comes
// first, so rec->id is not read through a null pointer.
u32 app_db_apk_load(app_db_apk_rec_t *rec) { return rec && app_db_tbl_load(&apk_tbl, rec->id, rec); }

// ---- tbl_area: the create lists no ena_flg, every table gets it from the ALTER ----
static const app_db_col_t area_col[] = {
    APP_DB_COL_ID(app_db_area_rec_t),
    APP_DB_COL(app_db_area_rec_t, tag_str, "VARCHAR(8)", APP_DB_COL_STR),
    APP_DB_COL(app_db_area_rec_t, label_str, "VARCHAR(160)", APP_DB_COL_LABEL),
    APP_DB_COL(app_db_area_rec_t, ena_flg, "BOOLEAN DEFAULT 1", APP_DB_COL_BOOL),
};
// ALTER appends its column at the end of the table, so ena_flg has to stay last in area_col for
// both orders to agree.
static const app_db_alter_t area_alter[] = {{"ALTER TABLE tbl_area ADD ena_flg BOOLEAN DEFAULT 1", nullptr}, {nullptr, nullptr}};
static void area_def(void *rec) { static_cast<app_db_area_rec_t *>(rec)->ena_flg = 1; }
// The 3 covers id, tag_str and label_str. A further column added by ALTER goes after ena_flg and
// leaves this count alone.
CFG_TBL(area_tbl, "tbl_area", area_col, 3, area_alter, app_db_area_rec_t, area_def)
CFG_TBL_READ_FUNCS(area, app_db_area_rec_t, area_tbl)
CFG_TBL_WRITE_FUNCS(area, app_db_area_rec_t, area_tbl, APP_DB_BUMP_KBD)

u32 app_db_area_ena_get(void)
{
    // Builds a mask with bit id - 1 set for each enabled area: areas 1 and 3 give 0b101, which is
    // 5. A result of 0 means either that no area is enabled or that the read failed.
    svc_db_qres_t q = nullptr;
    if (!app_db_area_rec_select(0, nullptr, nullptr, 0, 0, &q)) return 0;
    u32 msk = 0;
    app_db_area_rec_t r;
    // Ids outside 1..32 are skipped because they have no bit in a u32: id 0 would wrap the shift
    // count and id 33 would shift by 32, both undefined in C++.
    while (app_db_area_rec_fetch(&r, &q))
        if (r.ena_flg && r.id >= 1 && r.id <= 32) msk |= 1u << (r.id - 1);
    // The loop ends the same way after the last row and after a read error, so the error is tested
    // here, while the result still exists.
    if (svc_db_qres_err_tst(q)) msk = 0;    // half a table is no answer
    svc_db_qres_free(&q);
    return msk;
}

// ---- tbl_room ----
static const app_db_col_t room_col[] = {
    APP_DB_COL_ID(app_db_room_rec_t),
    APP_DB_COL(app_db_room_rec_t, tag_str, "VARCHAR(8)", APP_DB_COL_STR),
    APP_DB_COL(app_db_room_rec_t, ena_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_room_rec_t, factory_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_room_rec_t, label_str, "VARCHAR(160)", APP_DB_COL_LABEL),
};
// With no ALTER list, all the columns come from the create.
CFG_TBL(room_tbl, "tbl_room", room_col, 0, nullptr, app_db_room_rec_t, nullptr)
CFG_TBL_READ_FUNCS(room, app_db_room_rec_t, room_tbl)

// The tag follows the new id: "R0" first, then "R<id - 1>"; the caller's tag is ignored.
u32 app_db_room_rec_insert(app_db_room_rec_t *rec)
{
    if (!rec) return 0;
    // the row, its tag and the version bump commit as one
    return svc_db_conn_atomic(SVC_DB_FILE, [&] {
        // The id is not known until the row is inserted, so a placeholder tag goes in first.
        snprintf(rec->tag_str, sizeof(rec->tag_str), "R%u", 0u);
        if (!app_db_tbl_insert_row(&room_tbl, rec)) return 0u;
        // The insert has filled rec->id: id 1 gives "R0", id 12 gives "R11". The caller's tag_str
        // is overwritten even if a later step fails.
        snprintf(rec->tag_str, sizeof(rec->tag_str), "R%u", rec->id - 1);
        svc_db_bind_t b[2] = {svc_db_bind_text(rec->tag_str), svc_db_bind_u32(rec->id)};
        u32 changes = 0;
        // The binds follow the order of the question marks, tag then id. Anything but exactly one
        // changed row fails the whole insert, so no room is left with the placeholder of another.
        if (!svc_db_conn_exec(SVC_DB_FILE, "UPDATE tbl_room SET tag_str = ? WHERE id = ?", b, 2, &changes) || changes != 1)
            return 0u;
        // The bump's result decides the transaction too: if it fails, the row is not kept.
        return app_db_bump(APP_DB_BUMP_CFG);
    });
}
// Only the insert generates the tag; an update writes tag_str as it stands in the record, so start
// from a fetched one.
u32 app_db_room_rec_update(app_db_room_rec_t *rec, u32 *changed) { return app_db_cfg_update(&room_tbl, rec, changed, APP_DB_BUMP_CFG); }
u32 app_db_room_rec_delete(app_db_room_rec_t *rec) { return app_db_cfg_delete(&room_tbl, rec, APP_DB_BUMP_CFG); }

// ---- tbl_expo ----
static const app_db_col_t expo_col[] = {
    APP_DB_COL_ID(app_db_expo_rec_t),
    APP_DB_COL(app_db_expo_rec_t, tag_str, "VARCHAR(8)", APP_DB_COL_STR),
    APP_DB_COL(app_db_expo_rec_t, factory_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_expo_rec_t, label_str, "VARCHAR(160)", APP_DB_COL_LABEL),
};
CFG_TBL(expo_tbl, "tbl_expo", expo_col, 0, nullptr, app_db_expo_rec_t, nullptr)
CFG_TBL_READ_FUNCS(expo, app_db_expo_rec_t, expo_tbl)
CFG_TBL_WRITE_FUNCS(expo, app_db_expo_rec_t, expo_tbl, APP_DB_BUMP_CFG)

// ---- tbl_timeslot: the id is written by the caller ----
static const app_db_col_t timeslot_col[] = {
    {"id", "INTEGER PRIMARY KEY", APP_DB_COL_INT, offsetof(app_db_timeslot_rec_t, id), 4},
    APP_DB_COL(app_db_timeslot_rec_t, tag_str, "VARCHAR(8)", APP_DB_COL_STR),
    APP_DB_COL(app_db_timeslot_rec_t, label_str, "VARCHAR(160)", APP_DB_COL_LABEL),
    APP_DB_COL(app_db_timeslot_rec_t, ena_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_timeslot_rec_t, timer_secofday_ini, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_timeslot_rec_t, timer_secofday_end, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_timeslot_rec_t, timer_dayofweek_msk, "INTEGER", APP_DB_COL_INT),
};
// Serves reads, updates and deletes. Its write list skips the id, which an update uses only to
// find the row.
static const app_db_tbl_t timeslot_tbl = {.name = "tbl_timeslot", .conn = SVC_DB_FILE, .rd = timeslot_col,
    .rd_cnt = std::size(timeslot_col), .wr = timeslot_col + 1, .wr_cnt = std::size(timeslot_col) - 1,
    .create_cnt = 0, .alter = nullptr, .rec_size = sizeof(app_db_timeslot_rec_t), .def = nullptr};
// Same table and columns, but the write list starts at the id, so the insert stores the number the
// caller chose. A change to one descriptor usually belongs in the other as well.
static const app_db_tbl_t timeslot_ins_tbl = {.name = "tbl_timeslot", .conn = SVC_DB_FILE, .rd = timeslot_col,
    .rd_cnt = std::size(timeslot_col), .wr = timeslot_col, .wr_cnt = std::size(timeslot_col),
    .create_cnt = 0, .alter = nullptr, .rec_size = sizeof(app_db_timeslot_rec_t), .def = nullptr};
CFG_TBL_READ_FUNCS(timeslot, app_db_timeslot_rec_t, timeslot_tbl)
u32 app_db_timeslot_rec_insert(app_db_timeslot_rec_t *rec) { return app_db_cfg_insert(&timeslot_ins_tbl, rec, APP_DB_BUMP_KBD); }
u32 app_db_timeslot_rec_update(app_db_timeslot_rec_t *rec, u32 *changed) { return app_db_cfg_update(&timeslot_tbl, rec, changed, APP_DB_BUMP_KBD); }
u32 app_db_timeslot_rec_delete(app_db_timeslot_rec_t *rec) { return app_db_cfg_delete(&timeslot_tbl, rec, APP_DB_BUMP_KBD); }

// ---- tbl_ssid ----
static const app_db_col_t ssid_col[] = {
    APP_DB_COL_ID(app_db_ssid_rec_t),
    APP_DB_COL(app_db_ssid_rec_t, name_str, "VARCHAR(32)", APP_DB_COL_STR),
    APP_DB_COL(app_db_ssid_rec_t, auth, "INTEGER", APP_DB_COL_INT),
};
CFG_TBL(ssid_tbl, "tbl_ssid", ssid_col, 0, nullptr, app_db_ssid_rec_t, nullptr)
CFG_TBL_READ_FUNCS(ssid, app_db_ssid_rec_t, ssid_tbl)
CFG_TBL_WRITE_FUNCS(ssid, app_db_ssid_rec_t, ssid_tbl, APP_DB_BUMP_CFG)
u32 app_db_ssid_load(app_db_ssid_rec_t *rec) { return rec && app_db_tbl_load(&ssid_tbl, rec->id, rec); }

// ---- tbl_service: no version bump ----
static const app_db_col_t service_col[] = {
    APP_DB_COL_ID(app_db_service_rec_t),
    APP_DB_COL(app_db_service_rec_t, email_smtp_str, "VARCHAR(48)", APP_DB_COL_STR),
    APP_DB_COL(app_db_service_rec_t, email_port, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_service_rec_t, email_ssl_ena_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_service_rec_t, email_user_str, "VARCHAR(48)", APP_DB_COL_STR),
    APP_DB_COL(app_db_service_rec_t, email_pwd_str, "VARCHAR(32)", APP_DB_COL_STR),
    APP_DB_COL(app_db_service_rec_t, email_from_str, "VARCHAR(48)", APP_DB_COL_STR),
};
CFG_TBL(service_tbl, "tbl_service", service_col, 0, nullptr, app_db_service_rec_t, nullptr)
CFG_TBL_READ_FUNCS(service, app_db_service_rec_t, service_tbl)
CFG_TBL_WRITE_FUNCS(service, app_db_service_rec_t, service_tbl, APP_DB_BUMP_NONE)

u32 app_db_service_load(app_db_service_rec_t *rec)
{
    if (!rec) return 0;
    // Takes the first row whatever its id, so the caller need not set rec->id as app_db_apk_load
    // requires.
    return app_db_tbl_first_get(&service_tbl, nullptr, nullptr, 0, nullptr, rec);
}
u32 app_db_service_save(app_db_service_rec_t *rec)
{
    if (!rec) return 0;
    // Id 0 means not stored yet. Load before saving: a record with id 0 is inserted even if an
    // account row exists, and the table then holds two.
    return rec->id ? app_db_service_rec_update(rec, nullptr) : app_db_service_rec_insert(rec);
}
