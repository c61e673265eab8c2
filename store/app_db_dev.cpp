// app_db_dev.cpp: the device store, tbl_dev and tbl_dev_par of the configuration database:
// creation, class defaults, reading and insert. Each write commits once, with its log entry.
// The update is in app_db_dev_upd.cpp; delete, counts, limits and look-ups in app_db_dev_del.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"
#include "runtime/util.h"
#include "store/app_db_dev_int.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

// Describes tbl_dev and tbl_dev_par as column tables and builds on them the class defaults, the
// row reading and the insert of devices. A new device starts in app_db_dev_rec_getdef, is
// completed by the caller and goes to app_db_dev_rec_insert, which writes row, parameters, version
// bump and log entry in one transaction. Reading runs the other way: a select opens a result, and
// each fetch turns one row into a record and adds its parameter rows. dev_col ties these together,
// since its order is also the order in which result columns are examined. app_db_dev_ini has to
// succeed before the rest can rely on the tables.
static const app_db_col_t dev_col[] = {
    APP_DB_COL_ID(app_db_dev_rec_t),
    APP_DB_COL(app_db_dev_rec_t, del_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_dev_rec_t, fw_ver_str, "VARCHAR(16)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_rec_t, sn_str, "VARCHAR(17)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_rec_t, tag_str, "VARCHAR(8)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_rec_t, ena_flg, "BOOLEAN", APP_DB_COL_BOOL),
    APP_DB_COL(app_db_dev_rec_t, category_str, "VARCHAR(16)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_rec_t, subcategory_str, "VARCHAR(16)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_rec_t, model_str, "VARCHAR(16)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_rec_t, name_str, "VARCHAR(32)", APP_DB_COL_STR),
    APP_DB_COL(app_db_dev_rec_t, room_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, expo_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, parent_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, ord, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, area_msk, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, pair_seed, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, pair_rx_mode, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, pair_data_a, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, pair_data_b, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, cfg_flg, "BOOLEAN", APP_DB_COL_INT),         // read as a number
    APP_DB_COL(app_db_dev_rec_t, send_via_repeater_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_rec_t, zel_bus_node, "INTEGER DEFAULT 0", APP_DB_COL_INT),   // by migration
};
// Brings older tables up to the current columns; the null pair ends the list. DEFAULT 0 gives the
// rows already stored a value, so they do not read as NULL in the added column.
static const app_db_alter_t dev_alter[] = {
    {"ALTER TABLE tbl_dev ADD send_via_repeater_id INTEGER DEFAULT 0", nullptr},
    {"ALTER TABLE tbl_dev ADD zel_bus_node INTEGER DEFAULT 0", nullptr},
    {nullptr, nullptr},
};
// The write list starts one entry after the read list because the database assigns the id; entry i
// of wr is therefore entry i + 1 of rd. Of the 22 columns in dev_col create_cnt covers 21, and
// zel_bus_node, the last, comes through dev_alter. A column added at the end needs an ALTER entry
// too, or existing tables will lack it.
const app_db_tbl_t dev_tbl = {
    .name = "tbl_dev", .conn = SVC_DB_FILE, .rd = dev_col, .rd_cnt = std::size(dev_col),
    .wr = dev_col + 1, .wr_cnt = std::size(dev_col) - 1, .create_cnt = 21, .alter = dev_alter,
    .rec_size = sizeof(app_db_dev_rec_t), .def = nullptr,
};

static const app_db_col_t dev_par_col[] = {
    APP_DB_COL_ID(app_db_dev_par_rec_t),
    APP_DB_COL(app_db_dev_par_rec_t, dev_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_par_rec_t, par_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(app_db_dev_par_rec_t, par_val, "VARCHAR(255)", APP_DB_COL_STR),
};
// Same layout rule as dev_tbl: id first in the read list and left out of the write list. No
// migration list, so a new column here would need one for tables that already exist.
const app_db_tbl_t dev_par_tbl = {
    .name = "tbl_dev_par", .conn = SVC_DB_FILE, .rd = dev_par_col, .rd_cnt = std::size(dev_par_col),
    .wr = dev_par_col + 1, .wr_cnt = std::size(dev_par_col) - 1, .create_cnt = 0, .alter = nullptr,
    .rec_size = sizeof(app_db_dev_par_rec_t), .def = nullptr,
};

// Tables first, then the indexes that refer to them. The first failure ends the sequence with 0,
// and IF NOT EXISTS lets it run at every start.
u32 app_db_dev_ini(void)
{
    if (!app_db_tbl_ini(&dev_tbl)) return 0;
    if (!app_db_tbl_ini(&dev_par_tbl)) return 0;
    // idx_dev_tag: the terminals name a device by its tag
    return svc_db_exec("CREATE INDEX IF NOT EXISTS idx_dev ON tbl_dev(category_str, subcategory_str);", nullptr) &&
           svc_db_exec("CREATE INDEX IF NOT EXISTS idx_dev_par ON tbl_dev_par(dev_id);", nullptr) &&
           svc_db_exec("CREATE INDEX IF NOT EXISTS idx_dev_tag ON tbl_dev(tag_str);", nullptr);
}

// An exact comparison, not a prefix test: the terminator takes part, so "ALA01" does not match
// "ALA010". At most 17 characters are compared, which covers codes of up to 16 and their
// terminator.
u32 dev_code_is(const char *field, const char *code) { return strncmp(field, code, 17) == 0; }
// Looks at the subcategory alone. Callers that mean an alarm device must test the category "ALARM"
// themselves, as the defaults and the log filter below do.
u32 dev_sub_in(const app_db_dev_rec_t *rec, std::initializer_list<const char *> codes)
{
    for (const char *c : codes)
        if (dev_code_is(rec->subcategory_str, c)) return 1;
    return 0;
}
// Cuts a text that is too long and still terminates it; NULL is stored as an empty text.
static void dev_str_set(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// The defaults of a new device of that class (the record is cleared and carries its codes).
static void dev_rec_def_by_category(app_db_dev_rec_t *r)
{
    // These common values are set for each class first, and the branches below then override them.
    // That is why area_msk = 0 is written out in many branches: without it the device would keep
    // all areas.
    const u32 all = util_pnl_area_msk_get();      // the engine's area capability
    dev_str_set(r->sn_str, sizeof(r->sn_str), "0000");
    r->ena_flg = 1;
    r->room_id = 1;
    r->expo_id = 1;
    r->area_msk = all;
    // Devices outside the category "ALARM" stop here with the common values. Only the stateless
    // flag of automation devices and the cleared enable flag of the tested IoT kinds differ.
    if (!dev_code_is(r->category_str, "ALARM")) {
        if (app_info_dev_automation_tst(r)) r->par.automation.stateless_flg = 1;
        else if (app_info_dev_iot_def_tst(r) || app_info_dev_iot_therm_tst(r)) r->ena_flg = 0;
        return;
    }
    app_db_dev_par_sen_t &s = r->par.sen;
    // The first matching branch wins and the later ones are not tried, so a subcategory added to
    // two lists gets only the earlier defaults.
    if (dev_sub_in(r, {"ALA009", "ALA024", "ALA010", "ALA011", "ALA027", "ALA025", "ALA012", "ALA035", "ALA030",
                       "ALA031", "ALA032", "ALA033", "ALA036", "ALA043", "ALA044"})) {
        r->area_msk = 0;
        r->sir_mode = 0;
        s.walk_test_flg = 0;
        s.sen_par35 = 1;
        r->mode_match_sec = 30;
        s.pulse_n = 6;
        // The nested tests refine the shared sensor defaults. ALA036 gets bus_alarm_mode 2 if it
        // passes the bus test, other bus sensors get 1, and devices failing the test keep the 0 of
        // the cleared record.
        if (app_info_dev_bus_tran_sensors_tst(r)) s.bus_alarm_mode = dev_sub_in(r, {"ALA036"}) ? 2 : 1;
        if (dev_sub_in(r, {"ALA044"})) s.busrf_alarm_mode = 2;
        if (dev_sub_in(r, {"ALA043"})) s.busrf_alarm_mode = 1;
    } else if (dev_sub_in(r, {"ALA022", "ALA023"})) {
        r->area_msk = 0;
        s.sen_par35 = 1;
        r->sir_mode = 0;
        s.walk_test_flg = 0;
        r->mode_match_sec = 30;
        s.pulse_n = 6;
    } else if (dev_sub_in(r, {"ALA014", "ALA013", "ALA021"})) {
        s.sen_par35 = 1;
        r->sir_mode = 0;
        s.walk_test_flg = 0;
        s.pulse_n = 6;
        r->mode = 6;                                        // technical
    } else if (app_info_dev_kbd_tst(r)) {
        app_db_dev_par_kbd_t &k = r->par.kbd;
        k.rfid_ena_flg = 1;
        k.rfid_insp_flg = 1;
        k.info_flg = 0;
        k.m_flg = k.p_flg = k.r_flg = 1;
    } else if (app_info_dev_rem_tst(r)) {
        app_db_dev_par_rem_t &m = r->par.rem;
        m.insp_def_flg = 1;
        m.keys[0] = {1, all};
        m.keys[1] = {2, all};
        m.keys[2] = {0, all};
        m.timeslot_msk = 0;
    } else if (app_info_dev_rfid_tst(r) || app_info_dev_tagelock_tst(r)) {
        // The values go to the fields in their declaration order, so reordering that struct would
        // shift them without a compiler error when the types still fit.
        r->par.rfid = {all, all, all, 1, 0};
    } else if (app_info_dev_tagelockreader_tst(r)) {
        r->par.rfid = {all, all, all, 1, 0};
    } else if (app_info_dev_sir_tst(r)) {
        r->area_msk = 0;
        r->par.sir.walk_test_flg = 0;
        r->par.sir.talarm_fix_flg = 1;
    } else if (dev_sub_in(r, {"ALA100"})) {
        // The time is taken when the defaults are built, not when the device is inserted.
        r->par.clk.ts = mod_rtc_ts_build_get();
        r->par.clk.dst = 1;
    } else if (app_info_dev_wire_tst(r)) {
        r->mode_match_sec = 30;
        r->par.wire.cfg_wire_in_alarm_mode = 2;
        r->area_msk = 0;
        r->sir_mode = 0;
        r->par.wire.cfg_wire_in_pulse_n = 6;
    } else if (app_info_dev_relay_tst(r)) {
        app_db_dev_par_relay_t &l = r->par.relay;
        l.mode = 2;
        l.mode_domo_mono_sec = 180;
        l.mode_domo_blind_sec = 20;
        r->area_msk = 0;
        l.walk_test_flg = 0;
        l.mode_repeat_eve = 1;
        l.output_flg = 0;
    } else if (dev_sub_in(r, {"ALA017"})) {
        // Replaces the common "0000" with an empty serial number.
        r->sn_str[0] = 0;
        r->par.cam.port = 80;
        r->par.cam.snapshot_delay_sec = 2;
        r->par.cam.snapshot_frame_cnt = 2;
    } else if (app_info_dev_gsm_tst(r)) {
        r->par.gsm.gsm_vol_msg = 3;
        dev_str_set(r->par.gsm.gsm_pin, sizeof(r->par.gsm.gsm_pin), APP_DB_DEV_GSM_PIN_DEF);
    } else if (app_info_dev_repeater_tst(r)) {
        r->par.rep.walk_test_flg = 0;
    } else if (dev_sub_in(r, {"ALA039", "ALA041"})) {
        r->area_msk = 0;
        r->mode_match_sec = 30;
        r->sir_mode = 0;
        s.bus_alarm_mode = 0xFFFFFFFF;
    } else if (app_info_dev_tagreader_tst(r)) {
        app_db_dev_par_tagreader_t &t = r->par.tagreader;
        t.walk_test_flg = 0;
        t.area_ins = t.area_dis = t.area_insp = all;
        t.insp_def_flg = 1;
        t.output_flg = 0;
    } else if (app_info_dev_concrf_tst(r)) {
        r->par.concrf = {0, 0};
    } else if (app_info_dev_bus_vodrel_tst(r)) {
        r->par.vodrel.walk_test_flg = 0;
        r->par.vodrel.area_msk_cfg = all;
        r->par.vodrel.output_flg = 0;
    }
}

// Returns 0 only for a NULL record. Both codes are needed for the class defaults: with one of them
// missing the record stays cleared apart from the code given, so even ena_flg is 0.
u32 app_db_dev_rec_getdef(app_db_dev_rec_t *rec, const char *category, const char *subcategory)
{
    if (!rec) return 0;
    memset(rec, 0, sizeof(*rec));
    if (category) dev_str_set(rec->category_str, sizeof(rec->category_str), category);
    if (subcategory) dev_str_set(rec->subcategory_str, sizeof(rec->subcategory_str), subcategory);
    // The codes must already be in the record here, because the class tests read them from it.
    if (category && subcategory) dev_rec_def_by_category(rec);
    return 1;
}

// The result left in qres belongs to the caller, who fetches from it and then frees it with
// svc_db_qres_free.
u32 app_db_dev_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *qres)
{
    dev_stmt_cnt_inc();
    return app_db_tbl_select(&dev_tbl, id, where, order, offset, count, qres);
}

// A row that a tool or an older version wrote with integer columns NULL: those columns read as
// their default, 0, without a line per read; the row is logged once per device (a real NULL text
// elsewhere still has its line).
static u64 dev_null_cols(svc_db_qres_t q)
{
    // Bit i stands for dev_col[i], which holds only while the select returns its columns in that
    // order. A NULL room_id, at index 10, gives the mask 0x400. BOOL and STR columns are not
    // marked, and the 64-bit mask limits the scan to 64 columns.
    u64 msk = 0;
    const u32 n = std::min<u32>(svc_db_col_cnt(q), std::min<u32>(dev_tbl.rd_cnt, 64));
    for (u32 i = 0; i < n; i++)
        if (dev_col[i].type == APP_DB_COL_INT && svc_db_col_is_null(q, i)) msk |= u64(1) << i;
    return msk;
}

static void dev_null_row_read(app_db_dev_rec_t *rec, svc_db_qres_t q, u64 msk)
{
    // Works on a local copy of the column table, as dev_col is shared by all reads. Marked columns
    // become SKIP, so their fields keep the 0 that the caller's memset put there.
    app_db_col_t cols[std::size(dev_col)];
    std::copy(std::begin(dev_col), std::end(dev_col), cols);
    std::string names;
    for (u32 i = 0; i < std::size(cols) && i < 64; i++)
        if (msk & (u64(1) << i)) {
            cols[i].type = APP_DB_COL_SKIP;
            names += names.empty() ? "" : ", ";
            names += cols[i].name;
        }
    app_db_tbl_t t = dev_tbl;
    t.rd = cols;
    app_db_tbl_row_read(&t, q, rec);
    static std::mutex mx;
    static std::set<u32> logged;
    // The row is read before this point because the log line needs its id. The set is shared
    // between threads, hence the lock, and it lasts as long as the process, so a device is logged
    // again only after a restart.
    std::lock_guard<std::mutex> g(mx);
    if (logged.insert(rec->id).second)
        my_printf("[DB  ] device %lu: NULL in %s, read as 0\n", static_cast<unsigned long>(rec->id), names.c_str());
}

// The row reader: the cleared record from the row, then its parameter rows.
static void dev_rec_fetch_callback(app_db_dev_rec_t *rec, svc_db_qres_t q)
{
    // Clearing comes first since skipped NULL columns rely on it, and the parameters come last
    // since they are looked up for the device just read.
    memset(rec, 0, sizeof(*rec));
    const u64 nulls = dev_null_cols(q);
    if (nulls) dev_null_row_read(rec, q, nulls);
    else app_db_tbl_row_read(&dev_tbl, q, rec);
    dev_par_rec_read(rec);                  // a failed parameter query leaves the parameters 0
}

// With a NULL rec the result still advances by one row, which serves to skip a row or to test that
// one exists.
u32 app_db_dev_rec_fetch(app_db_dev_rec_t *rec, svc_db_qres_t *qres)
{
    if (!qres || !svc_db_step(*qres)) return 0;
    if (rec) dev_rec_fetch_callback(rec, *qres);
    return 1;
}

// Values are bound instead of being pasted into the where text. Only one row is requested, so
// order decides which of several matches is returned. rec may be NULL for a mere existence test.
u32 dev_rec_first_get(app_db_dev_rec_t *rec, const char *where, const svc_db_bind_t *bind, u32 bind_cnt,
                      const char *order)
{
    svc_db_qres_t q = nullptr;
    dev_stmt_cnt_inc();
    if (!app_db_tbl_select_bind(&dev_tbl, where, bind, bind_cnt, order, 0, 1, &q)) return 0;
    u32 res = app_db_dev_rec_fetch(rec, &q);
    svc_db_qres_free(&q);
    return res;
}

u32 app_db_dev_load(app_db_dev_rec_t *rec)
{
    // Id 0 is refused because the select takes it as no restriction to one row, and some other
    // device would be loaded.
    if (!rec || rec->id == 0) return 0;
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(rec->id, nullptr, nullptr, 0, 0, &q)) return 0;
    // Read into a local record so that the caller's one, its id included, stays as it was when no
    // row is found.
    app_db_dev_rec_t r;
    u32 res = app_db_dev_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    if (res) *rec = r;
    return res;
}

// The event-log entry of a device change; the built-in devices are not logged.
void dev_pgm_log_tst_act(u32 eve, const app_db_dev_rec_t *rec, u32 ok)
{
    // Both conditions must hold: a device of another category is logged even if its subcategory is
    // in this list.
    if (dev_code_is(rec->category_str, "ALARM") &&
        (dev_sub_in(rec, {"ALA003", "ALA004", "ALA005", "ALA100", "ALA101", "ALA102", "ALA103", "ALA105", "ALA106",
                          "ALA108", "ALA107", "ALA104", "ALA017", "ALA201"})))
        return;
    app_db_log_save(eve, rec->id, 0, ok ? LOG_RES_OK : LOG_RES_KO, nullptr, nullptr);
}

u32 dev_exec(const char *sql, const svc_db_bind_t *b, u32 n, u32 *changes)
{
    dev_stmt_cnt_inc();
    return svc_db_conn_exec(SVC_DB_FILE, sql, b, n, changes);
}
static u32 dev_exec_one(const char *sql, const svc_db_bind_t *b, u32 n)
{
    // An UPDATE that matches no row is no SQL error, so the change count is checked too; 0 or
    // several rows count as failure.
    u32 changes = 0;
    return dev_exec(sql, b, n, &changes) && changes == 1;
}

// Everything that writing a device stores besides its row: parameters and an IoT device's scene.
u32 dev_rows_write(const app_db_dev_rec_t *rec)
{
    // Stops at the first failure and leaves what was already written, so it belongs inside a
    // transaction that the caller rolls back on 0.
    if (!dev_par_rec_insert(rec)) return 0;
    if (app_info_dev_iot_def_tst(rec)) return dev_iot_scene_upd(rec);
    return 1;
}

// The KO entry of a failed device write, written in a transaction of its own once the rollback is
// done (inside the failed transaction it would be rolled back with it).
void dev_ko_after_rollback(u32 eve, const app_db_dev_rec_t *rec)
{
    // The record is copied into the callback because it runs later, when the caller may have
    // changed or restored its own.
    const app_db_dev_rec_t r = *rec;
    svc_db_conn_after_rollback(SVC_DB_FILE, [eve, r] { dev_pgm_log_tst_act(eve, &r, 0); });
}

u32 app_db_dev_rec_insert(app_db_dev_rec_t *rec, u32 parent_id)
{
    if (!rec) return 0;
    // The steps below write id, parent_id and tag_str into the caller's record; this copy undoes
    // that on failure.
    const app_db_dev_rec_t saved = *rec;
    u32 ran = 0;
    // the rows, the version bump and the log entry commit as one
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        ran = 1;
        // Registered before the first write, so each later failure in this transaction is covered.
        // The entry carries the id the record had on entry, not one given by an insert that was
        // rolled back.
        dev_ko_after_rollback(LOG_EVE_ADD, rec);
        if (parent_id) rec->parent_id = parent_id;
        // A provisional tag, such as "AL000" for "ALARM": the final one contains the id, which is
        // known only after the row is inserted.
        snprintf(rec->tag_str, sizeof(rec->tag_str), "%.2s000", rec->category_str);
        dev_stmt_cnt_inc();
        u32 ok = app_db_tbl_insert_row(&dev_tbl, rec);
        // The largest id that fits is 4095. The row already exists at this point, and ok = 0 makes
        // the transaction take it back.
        if (ok && rec->id >= 4096) {                // the engine keys devices by 12 bits
            my_printf("[DEV ] app_db_dev_rec_insert: device id %u past 4095 refused\n", rec->id);
            ok = 0;
        }
        // A device without a parent is its own parent, which needs a second statement because its
        // id did not exist at the insert. A given parent went in with the row.
        if (ok && parent_id == 0) {
            rec->parent_id = rec->id;
            const svc_db_bind_t b[2] = {svc_db_bind_u32(rec->parent_id), svc_db_bind_u32(rec->id)};
            ok = dev_exec_one("UPDATE tbl_dev SET parent_id = ? WHERE id = ?", b, 2);
        }
        if (ok) {
            // The second character is read only if the first is not the terminator. "ALARM" with
            // id 37 gives "AL037"; the 3 digits are a minimum, so id 1234 gives "AL1234".
            char c0 = rec->category_str[0], c1 = c0 ? rec->category_str[1] : 0;
            snprintf(rec->tag_str, sizeof(rec->tag_str), "%c%c%03u", c0, c1, rec->id);
            const svc_db_bind_t b[2] = {svc_db_bind_text(rec->tag_str), svc_db_bind_u32(rec->id)};
            ok = dev_exec_one("UPDATE tbl_dev SET tag_str = ? WHERE id = ?", b, 2);
        }
        // Parameters follow the row because they are stored under its new id.
        ok = ok && dev_rows_write(rec);
        ok = ok && app_info_cfg_all_upd(1);     // in the transaction: a failed bump stores nothing
        // Written inside the transaction, so a commit that fails also removes the success entry.
        if (ok) dev_pgm_log_tst_act(LOG_EVE_ADD, rec, 1);
        return ok;
    });
    // In this case no rollback callback was registered either, so the failure is logged directly;
    // when the body did run, the callback does it and a second entry is avoided.
    if (!ran) dev_pgm_log_tst_act(LOG_EVE_ADD, rec, 0);    // BEGIN failed: nothing ran
    // Without this the caller would hold the id and tag of a row that is not in the database.
    if (!ok) *rec = saved;
    return ok;
}
