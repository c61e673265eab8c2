// app_db_dev.cpp: the device store, tbl_dev and tbl_dev_par of the configuration database:
// creation, class defaults, reading, insert and update. An update that changes a device's radio or
// bus configuration marks cfg_flg and tells MOD_CEN and the module that programs the device; those
// messages are sent only once the outermost transaction has committed (also one the caller wraps
// the update in), and dropped when it rolls back. Each write commits once, with its log entry.
// Delete, counts, limits and look-ups are in app_db_dev_del.cpp.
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
static const app_db_alter_t dev_alter[] = {
    {"ALTER TABLE tbl_dev ADD send_via_repeater_id INTEGER DEFAULT 0", nullptr},
    {"ALTER TABLE tbl_dev ADD zel_bus_node INTEGER DEFAULT 0", nullptr},
    {nullptr, nullptr},
};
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
const app_db_tbl_t dev_par_tbl = {
    .name = "tbl_dev_par", .conn = SVC_DB_FILE, .rd = dev_par_col, .rd_cnt = std::size(dev_par_col),
    .wr = dev_par_col + 1, .wr_cnt = std::size(dev_par_col) - 1, .create_cnt = 0, .alter = nullptr,
    .rec_size = sizeof(app_db_dev_par_rec_t), .def = nullptr,
};

u32 app_db_dev_ini(void)
{
    if (!app_db_tbl_ini(&dev_tbl)) return 0;
    if (!app_db_tbl_ini(&dev_par_tbl)) return 0;
    return svc_db_exec("CREATE INDEX IF NOT EXISTS idx_dev ON tbl_dev(category_str, subcategory_str);", nullptr) &&
           svc_db_exec("CREATE INDEX IF NOT EXISTS idx_dev_par ON tbl_dev_par(dev_id);", nullptr);
}

static u32 dev_code_is(const char *field, const char *code) { return strncmp(field, code, 17) == 0; }
static u32 dev_sub_in(const app_db_dev_rec_t *rec, std::initializer_list<const char *> codes)
{
    for (const char *c : codes)
        if (dev_code_is(rec->subcategory_str, c)) return 1;
    return 0;
}
static void dev_str_set(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// The defaults of a new device of that class (the record is cleared and carries its codes).
static void dev_rec_def_by_category(app_db_dev_rec_t *r)
{
    const u32 all = util_pnl_area_msk_get();      // the engine's area capability
    dev_str_set(r->sn_str, sizeof(r->sn_str), "0000");
    r->ena_flg = 1;
    r->room_id = 1;
    r->expo_id = 1;
    r->area_msk = all;
    if (!dev_code_is(r->category_str, "ALARM")) {
        if (app_info_dev_automation_tst(r)) r->par.automation.stateless_flg = 1;
        else if (app_info_dev_iot_def_tst(r) || app_info_dev_iot_therm_tst(r)) r->ena_flg = 0;
        return;
    }
    app_db_dev_par_sen_t &s = r->par.sen;
    if (dev_sub_in(r, {"ALA009", "ALA024", "ALA010", "ALA011", "ALA027", "ALA025", "ALA012", "ALA035", "ALA030",
                       "ALA031", "ALA032", "ALA033", "ALA036", "ALA043", "ALA044"})) {
        r->area_msk = 0;
        r->sir_mode = 0;
        s.walk_test_flg = 0;
        s.sen_par35 = 1;
        r->mode_match_sec = 30;
        s.pulse_n = 6;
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
        r->par.rfid = {all, all, all, 1, 0};
    } else if (app_info_dev_tagelockreader_tst(r)) {
        r->par.rfid = {all, all, all, 1, 0};
    } else if (app_info_dev_sir_tst(r)) {
        r->area_msk = 0;
        r->par.sir.walk_test_flg = 0;
        r->par.sir.talarm_fix_flg = 1;
    } else if (dev_sub_in(r, {"ALA100"})) {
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

u32 app_db_dev_rec_getdef(app_db_dev_rec_t *rec, const char *category, const char *subcategory)
{
    if (!rec) return 0;
    memset(rec, 0, sizeof(*rec));
    if (category) dev_str_set(rec->category_str, sizeof(rec->category_str), category);
    if (subcategory) dev_str_set(rec->subcategory_str, sizeof(rec->subcategory_str), subcategory);
    if (category && subcategory) dev_rec_def_by_category(rec);
    return 1;
}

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
    u64 msk = 0;
    const u32 n = std::min<u32>(svc_db_col_cnt(q), std::min<u32>(dev_tbl.rd_cnt, 64));
    for (u32 i = 0; i < n; i++)
        if (dev_col[i].type == APP_DB_COL_INT && svc_db_col_is_null(q, i)) msk |= u64(1) << i;
    return msk;
}

static void dev_null_row_read(app_db_dev_rec_t *rec, svc_db_qres_t q, u64 msk)
{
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
    std::lock_guard<std::mutex> g(mx);
    if (logged.insert(rec->id).second)
        my_printf("[DB  ] device %lu: NULL in %s, read as 0\n", static_cast<unsigned long>(rec->id), names.c_str());
}

// The row reader: the cleared record from the row, then its parameter rows.
static void dev_rec_fetch_callback(app_db_dev_rec_t *rec, svc_db_qres_t q)
{
    memset(rec, 0, sizeof(*rec));
    const u64 nulls = dev_null_cols(q);
    if (nulls) dev_null_row_read(rec, q, nulls);
    else app_db_tbl_row_read(&dev_tbl, q, rec);
    dev_par_rec_read(rec);                  // a failed parameter query leaves the parameters 0
}

u32 app_db_dev_rec_fetch(app_db_dev_rec_t *rec, svc_db_qres_t *qres)
{
    if (!qres || !svc_db_step(*qres)) return 0;
    if (rec) dev_rec_fetch_callback(rec, *qres);
    return 1;
}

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
    if (!rec || rec->id == 0) return 0;
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(rec->id, nullptr, nullptr, 0, 0, &q)) return 0;
    app_db_dev_rec_t r;
    u32 res = app_db_dev_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    if (res) *rec = r;
    return res;
}

// The event-log entry of a device change; the built-in devices are not logged.
void dev_pgm_log_tst_act(u32 eve, const app_db_dev_rec_t *rec, u32 ok)
{
    if (dev_code_is(rec->category_str, "ALARM") &&
        (dev_sub_in(rec, {"ALA003", "ALA004", "ALA005", "ALA100", "ALA101", "ALA102", "ALA103", "ALA105", "ALA106",
                          "ALA108", "ALA107", "ALA104", "ALA017", "ALA201"})))
        return;
    app_db_log_save(eve, rec->id, 0, ok ? LOG_RES_OK : LOG_RES_KO, nullptr, nullptr);
}

static u32 dev_exec(const char *sql, const svc_db_bind_t *b, u32 n, u32 *changes)
{
    dev_stmt_cnt_inc();
    return svc_db_conn_exec(SVC_DB_FILE, sql, b, n, changes);
}
static u32 dev_exec_one(const char *sql, const svc_db_bind_t *b, u32 n)
{
    u32 changes = 0;
    return dev_exec(sql, b, n, &changes) && changes == 1;
}

// Everything that writing a device stores besides its row: parameters and an IoT device's scene.
static u32 dev_rows_write(const app_db_dev_rec_t *rec)
{
    if (!dev_par_rec_insert(rec)) return 0;
    if (app_info_dev_iot_def_tst(rec)) return dev_iot_scene_upd(rec);
    return 1;
}

// The KO entry of a failed device write, written in a transaction of its own once the rollback is
// done (inside the failed transaction it would be rolled back with it).
static void dev_ko_after_rollback(u32 eve, const app_db_dev_rec_t *rec)
{
    const app_db_dev_rec_t r = *rec;
    svc_db_conn_after_rollback(SVC_DB_FILE, [eve, r] { dev_pgm_log_tst_act(eve, &r, 0); });
}

u32 app_db_dev_rec_insert(app_db_dev_rec_t *rec, u32 parent_id)
{
    if (!rec) return 0;
    const app_db_dev_rec_t saved = *rec;
    u32 ran = 0;
    // the rows, the version bump and the log entry commit as one
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        ran = 1;
        dev_ko_after_rollback(LOG_EVE_ADD, rec);
        if (parent_id) rec->parent_id = parent_id;
        snprintf(rec->tag_str, sizeof(rec->tag_str), "%.2s000", rec->category_str);
        dev_stmt_cnt_inc();
        u32 ok = app_db_tbl_insert_row(&dev_tbl, rec);
        if (ok && rec->id >= 4096) {                // the engine keys devices by 12 bits
            my_printf("[DEV ] app_db_dev_rec_insert: device id %u past 4095 refused\n", rec->id);
            ok = 0;
        }
        if (ok && parent_id == 0) {
            rec->parent_id = rec->id;
            const svc_db_bind_t b[2] = {svc_db_bind_u32(rec->parent_id), svc_db_bind_u32(rec->id)};
            ok = dev_exec_one("UPDATE tbl_dev SET parent_id = ? WHERE id = ?", b, 2);
        }
        if (ok) {
            char c0 = rec->category_str[0], c1 = c0 ? rec->category_str[1] : 0;
            snprintf(rec->tag_str, sizeof(rec->tag_str), "%c%c%03u", c0, c1, rec->id);
            const svc_db_bind_t b[2] = {svc_db_bind_text(rec->tag_str), svc_db_bind_u32(rec->id)};
            ok = dev_exec_one("UPDATE tbl_dev SET tag_str = ? WHERE id = ?", b, 2);
        }
        ok = ok && dev_rows_write(rec);
        ok = ok && app_info_cfg_all_upd(1);     // in the transaction: a failed bump stores nothing
        if (ok) dev_pgm_log_tst_act(LOG_EVE_ADD, rec, 1);
        return ok;
    });
    if (!ran) dev_pgm_log_tst_act(LOG_EVE_ADD, rec, 0);    // BEGIN failed: nothing ran
    if (!ok) *rec = saved;
    return ok;
}

// ---- update ----

struct dev_msg_t {
    u32 dest, eve, len;
    u8 par[sizeof(dev_cen_act_msg_t)];
};
struct dev_upd_ctx_t {
    std::vector<dev_msg_t> msgs;            // sent in order once the outermost level has committed
};

static void dev_msg_put(dev_upd_ctx_t *ctx, u32 dest, u32 eve, const void *par, u32 len)
{
    dev_msg_t m;
    m.dest = dest;
    m.eve = eve;
    m.len = len;
    memcpy(m.par, par, len);
    ctx->msgs.push_back(m);
}
static void dev_cen_cfg_put(dev_upd_ctx_t *ctx, const app_db_dev_rec_t *rec)
{
    dev_cen_act_msg_t a;
    memset(&a, 0, sizeof(a));
    a.mode = 0;
    a.dev = *rec;
    a.eve_msk = DEV_VDEV_CFG_BIT;
    a.on_flg = 1;
    dev_msg_put(ctx, MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a, sizeof(a));
}
static void dev_cfg_put(dev_upd_ctx_t *ctx, u32 dest, u32 eve, const app_db_dev_rec_t *rec)
{
    dev_cfg_msg_t c;
    memset(&c, 0, sizeof(c));
    c.dev = *rec;
    dev_msg_put(ctx, dest, eve, &c, sizeof(c));
}
static void dev_msgs_send(const std::vector<dev_msg_t> &msgs)
{
    for (const dev_msg_t &m : msgs)
        if (!mod_send_len(m.dest, m.eve, m.par, m.len))
            my_printf("[DEV ] dev_msgs_send: event %u to module %u not sent\n", m.eve, m.dest);
}

static u32 dev_head_diff(const app_db_dev_rec_t *a, const app_db_dev_rec_t *b)
{
    return a->del_flg != b->del_flg || a->ena_flg != b->ena_flg || strncmp(a->name_str, b->name_str, sizeof(a->name_str)) ||
           a->room_id != b->room_id || a->expo_id != b->expo_id || a->area_msk != b->area_msk ||
           a->zel_bus_node != b->zel_bus_node;
}
static u32 dev_wire_in_tst(u32 ord) { return (ord >= 1 && ord <= 8) || (ord >= 12 && ord <= 19); }

static u32 dev_rec_update_ctx(app_db_dev_rec_t *rec, u32 *changed, dev_upd_ctx_t *ctx, u32 top);

// Marks the stored main row of a sub-input and re-saves it; *main gets the re-saved record.
static u32 dev_main_resave(const app_db_dev_rec_t *stored, dev_upd_ctx_t *ctx, app_db_dev_rec_t *main)
{
    main->id = stored->parent_id;
    if (main->id == 0 || main->id == stored->id) return 1;
    if (!app_db_dev_load(main)) return 0;
    main->cfg_flg = 1;
    return dev_rec_update_ctx(main, nullptr, ctx, 0);
}

// The configuration check of an "ALARM" device: marks rec->cfg_flg; re-saves a main row.
static u32 dev_cfg_check(app_db_dev_rec_t *rec, const app_db_dev_rec_t *st, dev_upd_ctx_t *ctx,
                         app_db_dev_rec_t *main, u32 *main_flg)
{
    const u32 cfg = dev_par_grp_diff(rec, st, DEV_PAR_GRP_CFG);
    if (app_info_dev_sen_tst(rec) || app_info_dev_bus_tran_sensors_tst(rec)) {
        if (!cfg) return 1;
        rec->cfg_flg = 1;
        if (dev_sub_in(rec, {"ALA009", "ALA024", "ALA021", "ALA012"}) && st->ord != 0) {
            *main_flg = 1;
            return dev_main_resave(st, ctx, main);
        }
    } else if (app_info_dev_sir_tst(rec)) {
        if (cfg) rec->cfg_flg = 1;
    } else if (app_info_dev_kbd_tst(rec)) {
        if (cfg || dev_head_diff(rec, st)) rec->cfg_flg = 1;
    } else if (app_info_dev_wire_tst(rec)) {
        if (!dev_wire_in_tst(rec->ord)) return 1;
        const app_db_dev_par_wire_t &n = rec->par.wire, &o = st->par.wire;
        if (n.cfg_wire_in_mode == o.cfg_wire_in_mode && n.cfg_wire_in_pulse_n == o.cfg_wire_in_pulse_n) return 1;
        dev_wire_line_force_t f = {0, 0, rec->ord <= 8 ? rec->ord - 1 : rec->ord + 2, n.cfg_wire_in_mode, o.cfg_wire_in_mode};
        dev_msg_put(ctx, MOD_WIRE, MOD_EVE_WIRE_LINE_FORCE, &f, sizeof(f));
        rec->cfg_flg = 1;
        *main_flg = 1;
        return dev_main_resave(st, ctx, main);
    } else if (app_info_dev_relay_tst(rec) || app_info_dev_tagreader_tst(rec) || app_info_dev_repeater_tst(rec) ||
               app_info_dev_bus_ifa_tst(rec)) {
        if (cfg) rec->cfg_flg = 1;
    } else if (app_info_dev_bus_vodrel_tst(rec)) {
        rec->par.vodrel.area_msk_cfg = rec->area_msk;
        if (dev_par_grp_diff(rec, st, DEV_PAR_GRP_CFG)) rec->cfg_flg = 1;
    }
    return 1;
}

// The reprogramming events of a device whose configuration is pending.
static void dev_cfg_events_put(const app_db_dev_rec_t *rec, dev_upd_ctx_t *ctx, const app_db_dev_rec_t *main,
                               u32 main_flg)
{
    dev_cen_cfg_put(ctx, rec);
    if (main_flg && main->id && main->id != rec->id) dev_cen_cfg_put(ctx, main);
    if (app_info_dev_relay_tst(rec)) {
        dev_cfg_put(ctx, MOD_RELAY, MOD_EVE_RELAY_CFG, rec);
    } else if (app_info_dev_sir_tst(rec) && !app_info_dev_bus_devices_tst(rec)) {
        dev_cfg_put(ctx, MOD_SIR, MOD_EVE_SIR_CFG, rec);
    } else if (dev_sub_in(rec, {"ALA022", "ALA023"})) {
        dev_cfg_put(ctx, MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_CFG, rec);
    } else if (app_info_dev_repeater_tst(rec)) {
        dev_cfg_put(ctx, MOD_REPEATER, MOD_EVE_REPEATER_CFG, rec);
    } else if (app_info_dev_sen_tst(rec)) {
        app_db_dev_rec_t m;
        m.id = rec->parent_id;
        if (app_db_dev_load(&m) && m.send_via_repeater_id != 0)
            dev_msg_put(ctx, MOD_RF, MOD_EVE_RF_SEN_CFG, &m, sizeof(m));
    } else if (app_info_dev_bus_ifa_tst(rec) || app_info_dev_bus_devices_tst(rec)) {
        dev_cfg_put(ctx, MOD_BUS, MOD_EVE_BUS_CFG, rec);
    }
}

// top: the caller's own update (not a re-save of a main row inside it), whose messages wait for the
// outermost COMMIT, be it this update's or that of a transaction the caller wraps it in.
static u32 dev_rec_update_ctx(app_db_dev_rec_t *rec, u32 *changed, dev_upd_ctx_t *ctx, u32 top)
{
    if (!rec || rec->id == 0) return 0;
    const app_db_dev_rec_t saved = *rec;
    if (!svc_db_transaction_start()) {
        svc_db_transaction_stop(0);
        return 0;
    }
    app_db_dev_rec_t st, main;
    memset(&main, 0, sizeof(main));
    st.id = rec->id;
    if (!app_db_dev_load(&st)) {
        svc_db_transaction_stop(0);
        return 0;
    }
    u32 main_flg = 0, ok = 1, written = 0;
    if (dev_code_is(rec->category_str, "ALARM")) ok = dev_cfg_check(rec, &st, ctx, &main, &main_flg);
    const u32 ver = dev_head_diff(rec, &st) || dev_par_grp_diff(rec, &st, DEV_PAR_GRP_HEAD);
    if (ok && (ver || memcmp(rec, &st, sizeof(st)) != 0 ||
               (dev_code_is(rec->category_str, "ALARM") && dev_code_is(rec->subcategory_str, "ALA100")))) {
        written = 1;
        u32 changes = 0;
        dev_stmt_cnt_inc();
        ok = app_db_tbl_update_row(&dev_tbl, rec, &changes) && changes == 1;
        const svc_db_bind_t b[1] = {svc_db_bind_u32(rec->id)};
        ok = ok && dev_exec("DELETE FROM tbl_dev_par WHERE dev_id = ?", b, 1, nullptr);
        ok = ok && dev_rows_write(rec);
        if (ok && (ver || (app_info_dev_kbd_tst(rec) && rec->cfg_flg == 1))) ok = app_info_cfg_all_upd(1);
        // the success entry commits with the change; a failure is logged after the rollback
        if (ok) dev_pgm_log_tst_act(LOG_EVE_MOD, rec, 1);
        dev_ko_after_rollback(LOG_EVE_MOD, rec);
    }
    if (ok && rec->cfg_flg == 1) dev_cfg_events_put(rec, ctx, &main, main_flg);
    if (ok && top && !ctx->msgs.empty())
        svc_db_conn_after_commit(SVC_DB_FILE, [m = std::move(ctx->msgs)] { dev_msgs_send(m); });
    ok = svc_db_transaction_stop(ok) && ok;
    if (!ok) {
        *rec = saved;
        return 0;
    }
    if (changed) *changed = written;
    return 1;
}

u32 app_db_dev_rec_update(app_db_dev_rec_t *rec, u32 *changed)
{
    dev_upd_ctx_t ctx;
    return dev_rec_update_ctx(rec, changed, &ctx, 1);
}
