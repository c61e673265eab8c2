// app_db_exe_cmd.cpp: the device command queues (tbl_exe_bus, _concrf, _photopir, _relay,
// _repeater, _sir, _tagreader) and the radio transmit FIFO tbl_exe_rf. Each queue has one consumer,
// its owning module's thread, which pops the oldest due row (ts, then id).
#include <cstring>
#include <iterator>
#include <string>
#include "store/app_db_tbl.h"
#include "store/store.h"

// Stores commands for the device modules as rows that wait until their time, and radio frames in a
// plain first-in first-out table. A put inserts a row, and the matching get reads the oldest due
// one and deletes it, so a command is handed over once and then exists only in the caller's
// record. Six queues share one layout and come from a macro; the relay queue has an extra column
// and is written out. The radio table has no time column, goes by id alone and can also be read
// without removal.
#define C_I(R, F) APP_DB_COL(R, F, "INTEGER", APP_DB_COL_INT)
// the payload column: {u32 blob_len; u8 blob_buf[cap]} of the record
#define C_BLOB(R) {"blob_buf", "BLOB", APP_DB_COL_BLOB, offsetof(R, blob_len), sizeof(R::blob_buf)}

#define C_TBL(VAR, NAME, COLS, R) APP_DB_EXE_TBL(VAR, NAME, COLS, R)

#define C_COMMON(T, R, TBL)                                                                         \
    APP_DB_EXE_TBL_BASE(T, R, TBL)                                                                  \
    u32 app_db_exe_##T##_rec_fetch(R *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&TBL, rec, q); } \
    u32 app_db_exe_##T##_rec_insert(R *rec) { return app_db_exe_insert(&TBL, rec); }                \
    u32 app_db_exe_##T##_rec_update(const R *rec) { return app_db_exe_update(&TBL, rec); }          \
    u32 app_db_exe_##T##_put(R *rec) { return app_db_exe_insert(&TBL, rec); }

// C_QUEUE(bus, bus_id) yields bus_r, bus_col, bus_tbl, table tbl_exe_bus and the app_db_exe_bus
// functions. It calls cmd_get and cmd_cnt_get, so both have to be defined above the first use of
// the macro.
#define C_QUEUE(T, TARGET)                                                                          \
    typedef app_db_exe_##T##_rec_t T##_r;                                                           \
    static const app_db_col_t T##_col[] = {APP_DB_COL_ID(T##_r), C_I(T##_r, TARGET), C_I(T##_r, cmd),   \
                                           C_I(T##_r, live_cnt), C_BLOB(T##_r), C_I(T##_r, ts)};    \
    C_TBL(T##_tbl, "tbl_exe_" #T, T##_col, T##_r)                                                   \
    C_COMMON(T, T##_r, T##_tbl)                                                                     \
    u32 app_db_exe_##T##_get(T##_r *rec) { return cmd_get(&T##_tbl, rec); }                         \
    u32 app_db_exe_##T##_rec_cnt_get(u32 *cnt, const char *cond) { return cmd_cnt_get(&T##_tbl, cnt, cond); }

// Pop: the oldest due row is read, then deleted by its id; 1 if it was still there.
static u32 cmd_get(const app_db_tbl_t *t, void *rec)
{
    if (!rec) return 0;
    svc_db_qres_t q = nullptr;
    // With the clock at 101 and rows id 7 and id 4 at ts 100 and id 9 at ts 90, successive calls
    // take 9, 4 and 7. A ts in the future delays a command.
    if (!app_db_tbl_select(t, 0, "ts < strftime('%s', 'now')", "ts ASC, id ASC", 0, 1, &q)) return 0;
    u32 got = app_db_tbl_fetch(t, rec, &q);
    // Freed before the result is tested, so the empty case releases the query too and the delete
    // runs with no read open.
    svc_db_qres_free(&q);
    if (!got) return 0;
    u32 id;
    // rec has no type here, so the id is copied from its first bytes: each record passed in has to
    // begin with its u32 id.
    memcpy(&id, rec, sizeof(id));
    return app_db_exe_delete(t, &id);
}

static u32 cmd_cnt_get(const app_db_tbl_t *t, u32 *cnt, const char *cond)
{
    // cond is passed as SQL text with no bound values, so its values have to be written into the
    // text itself.
    return app_db_tbl_cnt_get(t, cond, nullptr, 0, cnt);
}

C_QUEUE(bus, bus_id)
C_QUEUE(concrf, concrf_id)
C_QUEUE(photopir, photopir_id)
C_QUEUE(repeater, repeater_id)
C_QUEUE(sir, sir_id)
C_QUEUE(tagreader, tagreader_id)

typedef app_db_exe_relay_rec_t relay_r;
// exe_scene_id sits between live_cnt and the payload, which C_QUEUE has no place for; the pop and
// the count are still the shared ones.
static const app_db_col_t relay_col[] = {APP_DB_COL_ID(relay_r), C_I(relay_r, relay_id), C_I(relay_r, cmd),
                                         C_I(relay_r, live_cnt), C_I(relay_r, exe_scene_id), C_BLOB(relay_r),
                                         C_I(relay_r, ts)};
C_TBL(relay_tbl, "tbl_exe_relay", relay_col, relay_r)
C_COMMON(relay, relay_r, relay_tbl)
u32 app_db_exe_relay_get(relay_r *rec) { return cmd_get(&relay_tbl, rec); }
u32 app_db_exe_relay_rec_cnt_get(u32 *cnt, const char *cond) { return cmd_cnt_get(&relay_tbl, cnt, cond); }

// ---- the radio FIFO ----
typedef app_db_exe_rf_rec_t rf_r;
static const app_db_col_t rf_col[] = {APP_DB_COL_ID(rf_r), C_I(rf_r, mod_id), C_I(rf_r, st), C_BLOB(rf_r)};
C_TBL(rf_tbl, "tbl_exe_rf", rf_col, rf_r)
C_COMMON(rf, rf_r, rf_tbl)

u32 app_db_exe_rf_rd(app_db_exe_rf_rec_t *rec)
{
    if (!rec) return 0;
    svc_db_qres_t q = nullptr;
    // Takes the lowest id with no time test. The row stays, so repeated calls return the same
    // frame until it is deleted.
    if (!app_db_tbl_select(&rf_tbl, 0, nullptr, "id ASC", 0, 1, &q)) return 0;
    u32 got = app_db_tbl_fetch(&rf_tbl, rec, &q);
    svc_db_qres_free(&q);
    return got;
}

u32 app_db_exe_rf_get(app_db_exe_rf_rec_t *rec)
{
    // Also covers a null rec, which the read rejects, so rec->id below is reached only with a
    // filled record.
    if (!app_db_exe_rf_rd(rec)) return 0;
    return app_db_exe_delete(&rf_tbl, &rec->id);
}

u32 app_db_exe_rf_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&rf_tbl, nullptr, nullptr, 0, cnt); }
