// mod_tagreader.cpp: MOD_TAGREADER, the bus tag readers ("ALA038"). Like the concentrators, with
// the reader's own three area masks and its view of the partial arming (out_queue.cpp).
//   MOD_EVE_INSTALL            clear tagreader_var
//   MOD_EVE_START              bind SVC_HW_TIMER_TAGREADER
//   MOD_EVE_SYSTEM_TIMER       the tick
//   MOD_EVE_TAGREADER_REFRESH  pending configurations to MOD_BUS
//   MOD_EVE_TAGREADER_STATUS   {mod_sel_status_t} the engine's status command
//   MOD_EVE_BUS_TX_MSG_CFM     the result: tag 3 status
#include <cstring>
#include "devices/out_queue.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

// Sends the engine's status to the bus tag readers, translated into what each reader's own areas
// show. tagreader_status computes a 6-byte status per reader and queues it; the timer tick hands
// rows to tagreader_send, and tagreader_cfm puts a status up for retry from its confirmation.
// Configurations do not pass through tagreader_send but leave by out_bus_cfg_refresh.
// tagreader_var holds the queue state and the sequence counter, and must be initialised by the
// install event before the tick uses it.
out_queue_t tagreader_var;

namespace {
enum : u32 { TAGREADER_CMD_STATUS = 1, TAGREADER_TAG_STATUS = 3 };
const char *TAGREADER_WHERE = "category_str = 'ALARM' AND (subcategory_str = 'ALA038') AND del_flg = 0";

OUT_QUEUE_TABLE(tagreader, tagreader_id)
u32 tagreader_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c)
{
    // A row is refused with 0 if it is not a 6-byte status or no bus is set.
    if (row->len != 6 || !sys.bus_kind_flg) return 0;
    u8 a[16];
    u32 len = 0;
    out_attr_put(a, &len, sizeof(a), ATTR_ALARM_OUT_STATUS_4204_ID, row->data, 6);
    return out_bus_send(dev, TAGREADER_TAG_STATUS, row->live_cnt, a, len, 1, 0, c);
}
void tagreader_cfm(const out_cfm_t *c);
const out_queue_ops_t tagreader_ops = {
    .name = "TAGR", .wait_flg = 1, .get = tagreader_q_get, .put = tagreader_q_put, .cnt = tagreader_q_cnt,
    .send = tagreader_send, .cfm = tagreader_cfm,
    .q = &tagreader_var, .timer_idx = SVC_HW_TIMER_TAGREADER,
};
void tagreader_cfm(const out_cfm_t *c)
{
    // Confirmations with another tag are not for a status row and are ignored here.
    if (c->tag != TAGREADER_TAG_STATUS) return;
    out_cfm_t v = *c;
    // Reduces the encoded attribute to its 6-byte value, the form in which tagreader_send expects
    // it in a row.
    v.len = out_attr_first_val(c->data, c->len, v.data, sizeof(v.data));
    if (v.len == 6) out_queue_retry(&tagreader_ops, &v, TAGREADER_CMD_STATUS);
}

void tagreader_status(const mod_sel_status_t *ev)
{
    app_db_set_rec_t s;
    if (!app_db_set_load(&s)) memset(&s, 0, sizeof(s));
    const u32 cap = app_cen_exe_area_capability_get();
    const u32 armed = app_cen_exe_area_get(1);
    const u8 st0 = ev->st.b[0];
    // For 101..103 the event's mask is not used; the armed areas are read from the engine.
    const u32 m = st0 >= 101 && st0 <= 103 ? armed : ev->area_msk;
    for (const app_db_dev_rec_t &r : out_dev_list(TAGREADER_WHERE)) {
        // A device id of 0 in the event addresses all readers.
        if (ev->dev_id && ev->dev_id != r.id) continue;
        if (app_cen_exe_cfg_pending_tst(r.id) || !r.ena_flg || !r.par.tagreader.output_flg) continue;
        const app_db_dev_par_tagreader_t &p = r.par.tagreader;
        // The reader is concerned by an area found in at least one of its three masks.
        const u32 areas = p.area_ins | p.area_dis | p.area_insp;
        mod_queue_status_t cmd = ev->st;
        if (st0 >= 101 && st0 <= 103) {                 // fully armed means its arming areas (parameter 2)
            const u32 x = cap & areas & m;
            // With area_ins 3, areas 7 and full capability: armed areas 3 give state 2, armed
            // areas 1 give 3, and armed areas 8 give 1. Armed areas 7 also give 3, because the
            // match with area_ins must be exact.
            cmd.b[0] = x && x == p.area_ins ? 2 : x ? 3 : 1;
            cmd.b[1] = x ? static_cast<u8>(s.texit) : 0;
            cmd.b[3] = cmd.b[4] = 0;
            // Command 101 is not shown on a reader with none of its areas armed.
            if (st0 == 101 && cmd.b[0] == 1) continue;
        } else if (st0 == 3) {                          // partly armed, as the reader sees it
            // Compares only the reader's share of the armed areas. An exact match with area_ins
            // becomes state 2, no armed area state 1, and a share equal to the event's areas state
            // 0 with sound 0. Otherwise state 3 stays.
            const u32 mine = armed & areas;
            if (mine && mine == p.area_ins) cmd.b[0] = 2;
            else if (!mine) cmd.b[0] = 1;
            else if (mine == (ev->area_msk & areas)) cmd.b[0] = 0, cmd.b[2] = 0;
        } else if (st0 == 6 && !(areas & cap & ev->area_msk)) {
            // State 6 in areas foreign to this reader is turned into 0.
            cmd.b[0] = 0;
        }
        mod_queue_status_t st;
        if (!out_status_derive(&cmd, areas, m, cap, s.texit, 1, &st)) continue;
        // Taken after the last skip, so a number is used only for a row that is queued.
        st.b[5] = out_queue_seq_next(&tagreader_var);
        out_queue_put(&tagreader_ops, r.id, TAGREADER_CMD_STATUS, OUT_QUEUE_TRY_NUM, st.b, 6);
    }
}

void tagreader_refresh(void)
{
    out_bus_cfg_refresh(&tagreader_ops, TAGREADER_WHERE, "tagreader_refresh");
}
}   // namespace

int mod_tagreader(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: out_queue_ini(&tagreader_var); break;
    case MOD_EVE_START: svc_hw_timing_install(1, SVC_HW_TIMER_TAGREADER, MOD_TAGREADER, MOD_TAGREADER, 0); break;
    case MOD_EVE_SYSTEM_TIMER:
        if (static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_TAGREADER)
            out_queue_tick(&tagreader_var, &tagreader_ops);
        break;
    case MOD_EVE_TAGREADER_REFRESH: tagreader_refresh(); break;
    case MOD_EVE_TAGREADER_STATUS: tagreader_status(static_cast<const mod_sel_status_t *>(par)); break;
    case MOD_EVE_BUS_TX_MSG_CFM: {
        out_cfm_t c;
        out_cfm_from_rf(static_cast<const mod_rf_tx_msg_cfm_t *>(par), &c);
        out_queue_cfm(&tagreader_var, &tagreader_ops, &c);
        break;
    }
    default: break;
    }
    return 1;
}
