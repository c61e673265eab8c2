// app_db_exe.cpp: the runtime state tables of the in-memory database and their table modules.
#include <cstdio>
#include <iterator>
#include "store/app_db_tbl.h"
#include "store/store.h"

// Ties each runtime record to its table in the RAM database: a column list pairs SQL columns with
// record fields, a descriptor joins the list to a table name, and thin functions hand descriptor
// and record to the shared table layer. Tables of the common shape get these functions from
// macros, while areas add a second descriptor for inserts and device states add an index. The rows
// are the only changing state, so a table's _ini has to run before its other calls. Due scenes are
// read and then deleted, battery history is trimmed by age, and the area filter text depends on
// how many area rows exist.
#define EXE_I(R, F) APP_DB_COL(R, F, "INTEGER", APP_DB_COL_INT)
#define EXE_B(R, F) APP_DB_COL(R, F, "BOOLEAN", APP_DB_COL_BOOL)

// A runtime table: every column but the id written, in create order.
#define EXE_TBL(VAR, NAME, COLS, R) APP_DB_EXE_TBL(VAR, NAME, COLS, R)

// T is pasted into the function names and has to match the name given to APP_DB_EXE_TBL_DECL in
// the header. Fetch, insert and update are spelled out here; the other declared operations, such
// as the delete used by the scene pop, come from the base macro.
#define EXE_TBL_FUNCS(T, R, TBL)                                                                    \
    APP_DB_EXE_TBL_BASE(T, R, TBL)                                                                  \
    u32 app_db_exe_##T##_rec_fetch(R *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&TBL, rec, q); } \
    u32 app_db_exe_##T##_rec_insert(R *rec) { return app_db_exe_insert(&TBL, rec); }                \
    u32 app_db_exe_##T##_rec_update(R *rec) { return app_db_exe_update(&TBL, rec); }
// Counts with no condition, so rows that are not yet due are included. It is separate from
// EXE_TBL_FUNCS because the test and relay_act tables declare no count.
#define EXE_TBL_CNT(T, TBL)                                                                         \
    u32 app_db_exe_##T##_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&TBL, nullptr, nullptr, 0, cnt); }

// ---- tbl_exe_area ----
#define AREA_PAIR(K) EXE_B(app_db_exe_area_rec_t, K##_flg), EXE_I(app_db_exe_area_rec_t, K##_sec)
// Eight columns from id to ins_src_user_id, twelve flag and seconds pairs and the closing
// keep_alarm_flg give 8 + 24 + 1 = 33. The id has to stay first, because the write list starts at
// the second entry.
static const app_db_col_t exe_area_col[] = {
    APP_DB_COL_ID(app_db_exe_area_rec_t),
    EXE_I(app_db_exe_area_rec_t, myid),
    EXE_I(app_db_exe_area_rec_t, and_area_a_msk),
    EXE_I(app_db_exe_area_rec_t, and_area_b_msk),
    EXE_B(app_db_exe_area_rec_t, ins_flg),
    EXE_I(app_db_exe_area_rec_t, ins_sec),
    EXE_I(app_db_exe_area_rec_t, ins_src_dev_id),
    EXE_I(app_db_exe_area_rec_t, ins_src_user_id),
    AREA_PAIR(prealarm), AREA_PAIR(alarm), AREA_PAIR(shock), AREA_PAIR(tamper), AREA_PAIR(antimask),
    AREA_PAIR(medic), AREA_PAIR(panic), AREA_PAIR(rapina), AREA_PAIR(tecno), AREA_PAIR(anom),
    AREA_PAIR(bat), AREA_PAIR(chime),
    EXE_B(app_db_exe_area_rec_t, keep_alarm_flg),
};
// The insert descriptor below drops the last entry by position: 33 - 2 = 31 columns, myid to
// chime_sec. A column appended after keep_alarm_flg would be left out in its place, so new columns
// belong before it.
static_assert(std::size(exe_area_col) == 33);
// the insert leaves keep_alarm_flg out (NULL, read as 0); the update writes all 32 value columns
static const app_db_tbl_t exe_area_ins_tbl = {.name = "tbl_exe_area", .conn = SVC_DB_RAM, .rd = exe_area_col,
    .rd_cnt = std::size(exe_area_col), .wr = exe_area_col + 1, .wr_cnt = std::size(exe_area_col) - 2,
    .create_cnt = 0, .alter = nullptr, .rec_size = sizeof(app_db_exe_area_rec_t), .def = nullptr};
EXE_TBL(exe_area_tbl, "tbl_exe_area", exe_area_col, app_db_exe_area_rec_t)
u32 app_db_exe_area_ini(void) { return app_db_tbl_ini(&exe_area_tbl); }
u32 app_db_exe_area_rec_getdef(app_db_exe_area_rec_t *rec) { return app_db_tbl_getdef(&exe_area_tbl, rec); }
u32 app_db_exe_area_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&exe_area_tbl, id, where, order, offset, count, q);
}
u32 app_db_exe_area_rec_fetch(app_db_exe_area_rec_t *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&exe_area_tbl, rec, q); }
// A keep_alarm_flg set in rec is not stored by this call; it takes a following update to reach the
// row.
u32 app_db_exe_area_rec_insert(app_db_exe_area_rec_t *rec) { return app_db_exe_insert(&exe_area_ins_tbl, rec); }
// Every value column is overwritten, so rec should come from a recent read of the row: a field
// changed in the table since then goes back to its old value.
u32 app_db_exe_area_rec_update(app_db_exe_area_rec_t *rec) { return app_db_exe_update(&exe_area_tbl, rec); }
u32 app_db_exe_area_rec_delete(const u32 *id) { return app_db_exe_delete(&exe_area_tbl, id); }
EXE_TBL_CNT(area, exe_area_tbl)

// ---- tbl_exe_vdev_st, tbl_exe_vdev_notify ----
static const app_db_col_t exe_vdev_st_col[] = {
    APP_DB_COL_ID(app_db_exe_vdev_st_rec_t),
    EXE_I(app_db_exe_vdev_st_rec_t, vdev_id),
    EXE_B(app_db_exe_vdev_st_rec_t, flg),
    EXE_I(app_db_exe_vdev_st_rec_t, par),
    EXE_I(app_db_exe_vdev_st_rec_t, log_ena_cnt),
};
EXE_TBL(exe_vdev_st_tbl, "tbl_exe_vdev_st", exe_vdev_st_col, app_db_exe_vdev_st_rec_t)
// the status rows of one device are read by its id, the low 12 bits of vdev_id (VDEV_DEV_ID_MSK)
u32 app_db_exe_vdev_st_ini(void)
{
    // The index is built only if the table creation succeeded, since it needs the table. It is an
    // index on an expression, which SQLite considers only for queries that use the same
    // expression, so a lookup by device has to keep the form vdev_id & 4095. For example, vdev_id
    // 8197 (8192 + 5) is filed under device 5.
    return app_db_tbl_ini(&exe_vdev_st_tbl) &&
           svc_db_ram_exec("CREATE INDEX IF NOT EXISTS idx_exe_vdev_st_dev ON tbl_exe_vdev_st((vdev_id & 4095))", nullptr);
}
u32 app_db_exe_vdev_st_rec_getdef(app_db_exe_vdev_st_rec_t *rec) { return app_db_tbl_getdef(&exe_vdev_st_tbl, rec); }
u32 app_db_exe_vdev_st_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&exe_vdev_st_tbl, id, where, order, offset, count, q);
}
u32 app_db_exe_vdev_st_rec_delete(const u32 *id) { return app_db_exe_delete(&exe_vdev_st_tbl, id); }
u32 app_db_exe_vdev_st_rec_fetch(app_db_exe_vdev_st_rec_t *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&exe_vdev_st_tbl, rec, q); }
u32 app_db_exe_vdev_st_rec_insert(app_db_exe_vdev_st_rec_t *rec) { return app_db_exe_insert(&exe_vdev_st_tbl, rec); }
u32 app_db_exe_vdev_st_rec_update(app_db_exe_vdev_st_rec_t *rec) { return app_db_exe_update(&exe_vdev_st_tbl, rec); }
EXE_TBL_CNT(vdev_st, exe_vdev_st_tbl)

static const app_db_col_t exe_vdev_notify_col[] = {
    APP_DB_COL_ID(app_db_exe_vdev_notify_rec_t),
    EXE_I(app_db_exe_vdev_notify_rec_t, area),
    EXE_I(app_db_exe_vdev_notify_rec_t, cnt),
    EXE_I(app_db_exe_vdev_notify_rec_t, ts),
    EXE_I(app_db_exe_vdev_notify_rec_t, vdev_id),
};
EXE_TBL(exe_vdev_notify_tbl, "tbl_exe_vdev_notify", exe_vdev_notify_col, app_db_exe_vdev_notify_rec_t)
EXE_TBL_FUNCS(vdev_notify, app_db_exe_vdev_notify_rec_t, exe_vdev_notify_tbl)
EXE_TBL_CNT(vdev_notify, exe_vdev_notify_tbl)

// ---- the twelve per-kind event queues ----
#define EVE_HEAD(R) APP_DB_COL_ID(R), EXE_I(R, vdev_id), EXE_I(R, st), EXE_I(R, sec)
static const app_db_col_t eve_alarm_col[] = {
    EVE_HEAD(app_db_exe_vdev_eve_alarm_rec_t),
    EXE_I(app_db_exe_vdev_eve_alarm_rec_t, vvs_ts),
    EXE_I(app_db_exe_vdev_eve_alarm_rec_t, match_dev_id),
    EXE_I(app_db_exe_vdev_eve_alarm_rec_t, mode),
    EXE_I(app_db_exe_vdev_eve_alarm_rec_t, area_msk),
    EXE_I(app_db_exe_vdev_eve_alarm_rec_t, cnt),
};
static const app_db_col_t eve_anom_col[] = {
    EVE_HEAD(app_db_exe_vdev_eve_anom_rec_t),
    EXE_I(app_db_exe_vdev_eve_anom_rec_t, sec_n),
    EXE_I(app_db_exe_vdev_eve_anom_rec_t, area_msk),
    EXE_I(app_db_exe_vdev_eve_anom_rec_t, cnt),
};
static const app_db_col_t eve_bat_col[] = {
    EVE_HEAD(app_db_exe_vdev_eve_bat_rec_t),
    EXE_I(app_db_exe_vdev_eve_bat_rec_t, area_msk),
    EXE_I(app_db_exe_vdev_eve_bat_rec_t, imq_inhibit_cnt),
    EXE_I(app_db_exe_vdev_eve_bat_rec_t, cnt),
};
// Shared by the six queues whose record names are typedefs of this one struct. Giving one of them
// a struct of its own requires a separate column list too, because the offsets here are taken from
// the shared record.
static const app_db_col_t eve_cnt_col[] = {
    EVE_HEAD(app_db_exe_vdev_eve_cnt_rec_t),
    EXE_I(app_db_exe_vdev_eve_cnt_rec_t, area_msk),
    EXE_I(app_db_exe_vdev_eve_cnt_rec_t, cnt),
    EXE_I(app_db_exe_vdev_eve_cnt_rec_t, user_id),
};
// Likewise shared, by the antimask, chime and tamper queues.
static const app_db_col_t eve_msk_col[] = {
    EVE_HEAD(app_db_exe_vdev_eve_msk_rec_t),
    EXE_I(app_db_exe_vdev_eve_msk_rec_t, area_msk),
};

// K forms both the SQL table name and the function names: alarm gives tbl_exe_vdev_eve_alarm and
// app_db_exe_vdev_eve_alarm_get. That get issues no delete, unlike the scene one, so the row stays
// queued until it is deleted by its id.
#define EVE_TBL(K, COLS, R)                                                                         \
    EXE_TBL(eve_##K##_tbl, "tbl_exe_vdev_eve_" #K, COLS, R)                                         \
    EXE_TBL_FUNCS(vdev_eve_##K, R, eve_##K##_tbl)                                                   \
    EXE_TBL_CNT(vdev_eve_##K, eve_##K##_tbl)                                                        \
    u32 app_db_exe_vdev_eve_##K##_get(u32 vdev_id, R *rec)                                          \
    {                                                                                               \
        svc_db_bind_t b = svc_db_bind_u32(vdev_id);                                                 \
        return app_db_tbl_first_get(&eve_##K##_tbl, "vdev_id=?", &b, 1, nullptr, rec);             \
    }
EVE_TBL(alarm, eve_alarm_col, app_db_exe_vdev_eve_alarm_rec_t)
EVE_TBL(anom, eve_anom_col, app_db_exe_vdev_eve_anom_rec_t)
EVE_TBL(bat, eve_bat_col, app_db_exe_vdev_eve_bat_rec_t)
EVE_TBL(medic, eve_cnt_col, app_db_exe_vdev_eve_medic_rec_t)
EVE_TBL(panic, eve_cnt_col, app_db_exe_vdev_eve_panic_rec_t)
EVE_TBL(rapina, eve_cnt_col, app_db_exe_vdev_eve_rapina_rec_t)
EVE_TBL(shock, eve_cnt_col, app_db_exe_vdev_eve_shock_rec_t)
EVE_TBL(spv, eve_cnt_col, app_db_exe_vdev_eve_spv_rec_t)
EVE_TBL(tecno, eve_cnt_col, app_db_exe_vdev_eve_tecno_rec_t)
EVE_TBL(antimask, eve_msk_col, app_db_exe_vdev_eve_antimask_rec_t)
EVE_TBL(chime, eve_msk_col, app_db_exe_vdev_eve_chime_rec_t)
EVE_TBL(tamper, eve_msk_col, app_db_exe_vdev_eve_tamper_rec_t)

// ---- tbl_exe_test, tbl_exe_bat_mon, tbl_exe_relay_act, tbl_exe_scene ----
static const app_db_col_t exe_test_col[] = {
    APP_DB_COL_ID(app_db_exe_test_rec_t),
    EXE_I(app_db_exe_test_rec_t, mode),
    EXE_I(app_db_exe_test_rec_t, dev_id),
    EXE_I(app_db_exe_test_rec_t, ts),
    EXE_B(app_db_exe_test_rec_t, ena_flg),
    EXE_B(app_db_exe_test_rec_t, spv_flg),
    EXE_B(app_db_exe_test_rec_t, bat_flg),
    EXE_B(app_db_exe_test_rec_t, ala_flg),
    EXE_B(app_db_exe_test_rec_t, tam_flg),
    EXE_B(app_db_exe_test_rec_t, rf_flg),
};
EXE_TBL(exe_test_tbl, "tbl_exe_test", exe_test_col, app_db_exe_test_rec_t)
EXE_TBL_FUNCS(test, app_db_exe_test_rec_t, exe_test_tbl)
u32 app_db_exe_test_flush(void) { return svc_db_ram_exec("DELETE FROM tbl_exe_test", nullptr); }

static const app_db_col_t exe_bat_mon_col[] = {
    APP_DB_COL_ID(app_db_exe_bat_mon_rec_t),
    EXE_I(app_db_exe_bat_mon_rec_t, dev_id),
    EXE_I(app_db_exe_bat_mon_rec_t, ts_utc),
    EXE_B(app_db_exe_bat_mon_rec_t, st_ok_flg),
};
EXE_TBL(exe_bat_mon_tbl, "tbl_exe_bat_mon", exe_bat_mon_col, app_db_exe_bat_mon_rec_t)
EXE_TBL_FUNCS(bat_mon, app_db_exe_bat_mon_rec_t, exe_bat_mon_tbl)
EXE_TBL_CNT(bat_mon, exe_bat_mon_tbl)

static constexpr u32 EXE_BAT_MON_KEEP_SEC = 6000;
u32 app_db_exe_bat_mon_rec_purge(void)
{
    u32 now = svc_db_clock_get();          // the application clock, as SQL 'now'
    // Avoids unsigned wrap: with the clock at 5000, 5000 - 6000 would become 4294966296 and nearly
    // every report would count as old. An early clock therefore counts as success with nothing
    // removed.
    if (now <= EXE_BAT_MON_KEEP_SEC) return 1;
    svc_db_bind_t b = svc_db_bind_u32(now - EXE_BAT_MON_KEEP_SEC);
    // With the clock at 10000 the limit is 4000: a report stamped 3999 goes and one stamped 4000
    // stays. The number of deleted rows is not reported, so 1 does not mean that something was
    // removed.
    return svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_bat_mon WHERE ts_utc < ?", &b, 1, nullptr);
}

static const app_db_col_t exe_relay_act_col[] = {
    APP_DB_COL_ID(app_db_exe_relay_act_rec_t),
    EXE_I(app_db_exe_relay_act_rec_t, relay_id),
    EXE_I(app_db_exe_relay_act_rec_t, st),
    EXE_I(app_db_exe_relay_act_rec_t, st_next),
    EXE_I(app_db_exe_relay_act_rec_t, monostable_sec),
    EXE_I(app_db_exe_relay_act_rec_t, monostable_next_sec),
};
EXE_TBL(exe_relay_act_tbl, "tbl_exe_relay_act", exe_relay_act_col, app_db_exe_relay_act_rec_t)
EXE_TBL_FUNCS(relay_act, app_db_exe_relay_act_rec_t, exe_relay_act_tbl)

static const app_db_col_t exe_scene_col[] = {
    APP_DB_COL_ID(app_db_exe_scene_rec_t),
    EXE_I(app_db_exe_scene_rec_t, st),
    EXE_I(app_db_exe_scene_rec_t, scene_id),
    EXE_I(app_db_exe_scene_rec_t, dow),
    EXE_I(app_db_exe_scene_rec_t, ts),
    EXE_I(app_db_exe_scene_rec_t, secofday),
    EXE_I(app_db_exe_scene_rec_t, delay_ts),
};
EXE_TBL(exe_scene_tbl, "tbl_exe_scene", exe_scene_col, app_db_exe_scene_rec_t)
EXE_TBL_FUNCS(scene, app_db_exe_scene_rec_t, exe_scene_tbl)
EXE_TBL_CNT(scene, exe_scene_tbl)

u32 app_db_exe_scene_put(app_db_exe_scene_rec_t *rec) { return app_db_exe_scene_rec_insert(rec); }

u32 app_db_exe_scene_get(app_db_exe_scene_rec_t *rec)
{
    // Checked first because the delete below takes the address of rec->id.
    if (!rec) return 0;
    // The comparison is strict, so a scene due at 100 is first taken when the clock reads 101.
    // strftime returns text, but the INTEGER type of ts makes SQLite compare the two as numbers.
    if (!app_db_tbl_first_get(&exe_scene_tbl, "ts < strftime('%s', 'now')", nullptr, 0, "ts ASC, id ASC", rec))
        return 0;
    // The row leaves the schedule before the caller acts on it, so a scene to be run again has to
    // be put again. If the delete fails the result is 0 although rec is already filled, so rec
    // counts only on 1.
    return app_db_exe_scene_rec_delete(&rec->id);
}

u32 app_db_where_area_build(char *out, u32 out_size, u32 area_msk)
{
    if (!out || out_size == 0) return 0;
    // Set before the count is read, so the failure exits that follow leave an empty string even
    // when nothing has been written yet.
    out[0] = 0;
    u32 area_cnt = 0;
    if (!app_db_exe_area_rec_cnt_get(&area_cnt)) return 0;
    u32 len = 0, n = 0;
    // The row count serves as the upper limit of the area index, which presumes indexes running
    // from 0 without gaps: mask 9 with three rows yields only area 0. The limit of 32 keeps the
    // shift within the width of the mask.
    for (u32 i = 0; i < 32 && i < area_cnt; i++) {
        if (!(area_msk & (1u << i))) continue;
        // The first match opens the parenthesis and later ones add OR. For mask 5 and three areas,
        // len goes from 0 to 9 with "(area = 0" and to 21 with " OR area = 2".
        int w = snprintf(out + len, out_size - len, "%sarea = %u", n ? " OR " : "(", i);
        // snprintf returns the length it needed, so a value that reaches the space left means the
        // text was cut. The negative case is tested before the cast, which would turn it into a
        // huge number.
        if (w < 0 || static_cast<u32>(w) >= out_size - len) {
            out[0] = 0;
            return 0;
        }
        len += static_cast<u32>(w);
        n++;
    }
    if (n == 0) return 0;
    // In the example above len is 21, so out_size has to be at least 23.
    if (len + 2 > out_size) {               // room for ")" and the terminator
        out[0] = 0;
        return 0;
    }
    // The closed parentheses keep the OR list together when a caller joins it to another condition
    // with AND, which binds tighter.
    out[len] = ')';
    out[len + 1] = 0;
    return 1;
}
