// app_db_tbl.h: the table-module pattern of store/ (internal to the folder). A table is described
// once by its columns; these generic operations then create and migrate it, read rows into its
// fixed record by column position and write records with bound parameters (one cached statement
// per operation and table, whatever the values).
//
// How a table module uses it (see app_db_small.cpp and app_db_exe.cpp):
//   static const app_db_col_t x_col[] = { APP_DB_COL_ID(app_db_x_rec_t),
//       APP_DB_COL(app_db_x_rec_t, tag_str, "VARCHAR(8)", APP_DB_COL_STR), ... };
//   static const app_db_tbl_t x_tbl = { .name = "tbl_x", .conn = SVC_DB_FILE, .rd = x_col,
//       .rd_cnt = std::size(x_col), .wr = x_col + 1, .wr_cnt = std::size(x_col) - 1, ... };
//   u32 app_db_x_rec_insert(app_db_x_rec_t *rec) { return app_db_cfg_insert(&x_tbl, rec, APP_DB_BUMP_CFG); }
#pragma once
#include <cstddef>
#include "store/svc_db.h"

enum app_db_col_type_t : u8 {
    APP_DB_COL_INT = 0,     // u32: unsigned decimal; NULL reads 0
    APP_DB_COL_BOOL,        // u32: 1 when the decimal value is nonzero; NULL reads 0
    APP_DB_COL_STR,         // char[cap]: copied when it fits (at most cap - 1), else left at default
    APP_DB_COL_LABEL,       // as STR, a text key ("@..._ID") read as the current language's text
    APP_DB_COL_BLOB,        // {u32 len; u8 buf[cap]}: copied when it fits, else left empty
    APP_DB_COL_SKIP,        // a column with no record field: not read
};

struct app_db_col_t {
    const char *name;       // column name
    const char *decl;       // SQL type (and default) in the create statement
    u8 type;                // app_db_col_type_t
    u16 off;                // offset of the field in the record
    u16 cap;                // STR/LABEL: array size; BLOB: buffer size
};

#define APP_DB_COL_ID(REC) {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", APP_DB_COL_INT, offsetof(REC, id), 4}
#define APP_DB_COL(REC, F, DECL, TYPE) {#F, DECL, TYPE, offsetof(REC, F), sizeof(REC::F)}
// a column whose name differs from its record field (or that feeds another field)
#define APP_DB_COL_AS(NAME, REC, F, DECL, TYPE) {NAME, DECL, TYPE, offsetof(REC, F), sizeof(REC::F)}

struct app_db_alter_t {
    const char *sql;        // "ALTER TABLE ... ADD ..." (its failure is ignored)
    const char *fix_sql;    // data fix run only when the ALTER succeeded, or NULL
};

struct app_db_tbl_t {
    const char *name;               // "tbl_x"
    u32 conn;                       // SVC_DB_FILE or SVC_DB_RAM
    const app_db_col_t *rd;         // every column in physical order, rd[0] the id
    u32 rd_cnt;
    const app_db_col_t *wr;         // the columns an insert and an update write, in their order
    u32 wr_cnt;
    u32 create_cnt;                 // the create statement lists rd[0 .. create_cnt-1]; 0 = all
    const app_db_alter_t *alter;    // migrations in order, ended by {NULL}; NULL for none
    u32 rec_size;
    void (*def)(void *rec);         // read defaults after clearing (NULL: all zero)
};

// Configuration version bump after a successful write.
enum app_db_bump_t : u32 { APP_DB_BUMP_NONE = 0, APP_DB_BUMP_CFG, APP_DB_BUMP_KBD };
u32 app_db_bump(app_db_bump_t bump);        // app_info_cfg_all_upd; 1 for APP_DB_BUMP_NONE

// Create (with the columns' SQL) and migrate; the create's result.
u32 app_db_tbl_ini(const app_db_tbl_t *t);
// "SELECT COUNT(*) FROM <t>" with an optional WHERE text (bound parameters allowed).
u32 app_db_tbl_cnt_get(const app_db_tbl_t *t, const char *where, const svc_db_bind_t *bind, u32 bind_cnt, u32 *cnt);
u32 app_db_tbl_getdef(const app_db_tbl_t *t, void *rec);
u32 app_db_tbl_select(const app_db_tbl_t *t, u32 id, const char *where, const char *order, u32 offset,
                      u32 count, svc_db_qres_t *q);
u32 app_db_tbl_select_bind(const app_db_tbl_t *t, const char *where, const svc_db_bind_t *bind,
                           u32 bind_cnt, const char *order, u32 offset, u32 count, svc_db_qres_t *q);
// The next row into rec (cleared, defaults, then the columns); NULL rec only tells that a row exists.
u32 app_db_tbl_fetch(const app_db_tbl_t *t, void *rec, svc_db_qres_t *q);
void app_db_tbl_row_read(const app_db_tbl_t *t, svc_db_qres_t q, void *rec);
// The row of that id into rec; 0 when id is 0, the query fails or there is no such row.
u32 app_db_tbl_load(const app_db_tbl_t *t, u32 id, void *rec);
// The first row matching where (bound parameters) in order; 1 when read.
u32 app_db_tbl_first_get(const app_db_tbl_t *t, const char *where, const svc_db_bind_t *bind,
                         u32 bind_cnt, const char *order, void *rec);
// Field-by-field equality of two records over the table's columns.
u32 app_db_tbl_equal(const app_db_tbl_t *t, const void *a, const void *b);

// Plain row writes (no version bump). Insert: under the connection's mutex, the statement and the
// new row id (written to the record's id) as one step; 1 when one row went in.
u32 app_db_tbl_insert_row(const app_db_tbl_t *t, void *rec);
u32 app_db_tbl_update_row(const app_db_tbl_t *t, const void *rec, u32 *changes);
u32 app_db_tbl_delete_row(const app_db_tbl_t *t, u32 id, u32 *changes);

// The configuration pattern: insert, update (re-read, compare, write) and hard or soft delete,
// each bumping the configuration version on success.
u32 app_db_cfg_insert(const app_db_tbl_t *t, void *rec, app_db_bump_t bump);
u32 app_db_cfg_update(const app_db_tbl_t *t, const void *rec, u32 *changed, app_db_bump_t bump);
u32 app_db_cfg_delete(const app_db_tbl_t *t, const void *rec, app_db_bump_t bump);
u32 app_db_cfg_soft_delete(const app_db_tbl_t *t, const void *rec, app_db_bump_t bump);

// The runtime pattern: insert, update (id 0 fails; exactly one row) and delete by id.
u32 app_db_exe_insert(const app_db_tbl_t *t, void *rec);
u32 app_db_exe_update(const app_db_tbl_t *t, const void *rec);
u32 app_db_exe_delete(const app_db_tbl_t *t, const u32 *id);

// A text key: "@" ... "_ID".
u32 app_db_text_key_tst(const char *text, u32 len);

// A table whose every column but the id is written, in create order, with no migration.
#define APP_DB_TBL_PLAIN(VAR, NAME, CONN, COLS, R)                                                  \
    static const app_db_tbl_t VAR = {.name = NAME, .conn = CONN, .rd = COLS,                        \
                                     .rd_cnt = std::size(COLS), .wr = COLS + 1,                     \
                                     .wr_cnt = std::size(COLS) - 1, .create_cnt = 0,                \
                                     .alter = nullptr, .rec_size = sizeof(R), .def = nullptr};
// The same for a runtime table (in-memory database).
#define APP_DB_EXE_TBL(VAR, NAME, COLS, R) APP_DB_TBL_PLAIN(VAR, NAME, SVC_DB_RAM, COLS, R)

// The functions every runtime table module has: _ini, _rec_getdef, _rec_select, _rec_delete.
#define APP_DB_EXE_TBL_BASE(T, R, TBL)                                                              \
    u32 app_db_exe_##T##_ini(void) { return app_db_tbl_ini(&TBL); }                                 \
    u32 app_db_exe_##T##_rec_getdef(R *rec) { return app_db_tbl_getdef(&TBL, rec); }                \
    u32 app_db_exe_##T##_rec_select(u32 id, const char *where, const char *order, u32 offset,       \
                                    u32 count, svc_db_qres_t *q)                                    \
    {                                                                                               \
        return app_db_tbl_select(&TBL, id, where, order, offset, count, q);                         \
    }                                                                                               \
    u32 app_db_exe_##T##_rec_delete(const u32 *id) { return app_db_exe_delete(&TBL, id); }
