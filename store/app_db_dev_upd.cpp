// app_db_dev_upd.cpp: the device store's update. An update that changes a device's radio or bus
// configuration marks cfg_flg and tells MOD_CEN and the module that programs the device; those
// messages are sent only once the outermost transaction has committed (also one the caller wraps
// the update in), and dropped when it rolls back. The write commits once, with its log entry.
#include <cstring>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "store/app_db_dev_int.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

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
