// mod_concrf.cpp: MOD_CONCRF, the bus radio concentrators ("ALA040"). The engine's status commands
// become one row per concentrator in tbl_exe_concrf, sent one at a time on the bus while the bus
// interface is fitted (out_queue.cpp); their configuration is the bus module's.
//   MOD_EVE_INSTALL          clear concrf_var
//   MOD_EVE_START            bind SVC_HW_TIMER_CONCRF
//   MOD_EVE_SYSTEM_TIMER     the tick
//   MOD_EVE_CONCRF_REFRESH   pending configurations to MOD_BUS
//   MOD_EVE_CONCRF_STATUS    {mod_sel_status_t} the engine's status command
//   MOD_EVE_BUS_TX_MSG_CFM   the result: tag 4 status
#include <cstring>
#include "devices/out_queue.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

out_queue_t concrf_var;

namespace {
enum : u32 { CONCRF_CMD_STATUS = 1, CONCRF_TAG_STATUS = 4 };
const char *CONCRF_WHERE = "category_str = 'ALARM' AND (subcategory_str = 'ALA040') AND del_flg = 0";

OUT_QUEUE_TABLE(concrf, concrf_id)
u32 concrf_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c)
{
    if (row->len != 6 || !sys.bus_kind_flg) return 0;
    u8 a[16];
    u32 len = 0;
    out_attr_put(a, &len, sizeof(a), ATTR_ALARM_OUT_STATUS_4204_ID, row->data, 6);
    return out_bus_send(dev, CONCRF_TAG_STATUS, row->live_cnt, a, len, 1, 0, c);
}
void concrf_cfm(const out_cfm_t *c);
const out_queue_ops_t concrf_ops = {
    .name = "CORF", .wait_flg = 1, .get = concrf_q_get, .put = concrf_q_put, .cnt = concrf_q_cnt, .send = concrf_send,
    .cfm = concrf_cfm,
    .q = &concrf_var, .timer_idx = SVC_HW_TIMER_CONCRF,
};
void concrf_cfm(const out_cfm_t *c)
{
    if (c->tag != CONCRF_TAG_STATUS) return;
    out_cfm_t v = *c;
    v.len = out_attr_first_val(c->data, c->len, v.data, sizeof(v.data));
    if (v.len == 6) out_queue_retry(&concrf_ops, &v, CONCRF_CMD_STATUS);
}

void concrf_status(const mod_sel_status_t *ev)
{
    app_db_set_rec_t s;
    if (!app_db_set_load(&s)) memset(&s, 0, sizeof(s));
    const u32 cap = app_cen_exe_area_capability_get();
    const u8 st0 = ev->st.b[0];
    const u32 m = st0 >= 101 && st0 <= 103 ? app_cen_exe_area_get(1) : ev->area_msk;
    for (const app_db_dev_rec_t &r : out_dev_list(CONCRF_WHERE)) {
        if (ev->dev_id && ev->dev_id != r.id) continue;
        if (app_cen_exe_cfg_pending_tst(r.id) || !r.ena_flg || !r.par.concrf.output_flg) continue;
        mod_queue_status_t st;
        if (!out_status_derive(&ev->st, r.area_msk, m, cap, s.texit, 1, &st)) continue;
        st.b[5] = out_queue_seq_next(&concrf_var);
        out_queue_put(&concrf_ops, r.id, CONCRF_CMD_STATUS, OUT_QUEUE_TRY_NUM, st.b, 6);
    }
}

void concrf_refresh(void) { out_bus_cfg_refresh(&concrf_ops, CONCRF_WHERE, "concrf_refresh"); }
}   // namespace

int mod_concrf(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: out_queue_ini(&concrf_var); break;
    case MOD_EVE_START: svc_hw_timing_install(1, SVC_HW_TIMER_CONCRF, MOD_CONCRF, MOD_CONCRF, 0); break;
    case MOD_EVE_SYSTEM_TIMER:
        if (static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_CONCRF) out_queue_tick(&concrf_var, &concrf_ops);
        break;
    case MOD_EVE_CONCRF_REFRESH: concrf_refresh(); break;
    case MOD_EVE_CONCRF_STATUS: concrf_status(static_cast<const mod_sel_status_t *>(par)); break;
    case MOD_EVE_BUS_TX_MSG_CFM: {
        out_cfm_t c;
        out_cfm_from_rf(static_cast<const mod_rf_tx_msg_cfm_t *>(par), &c);
        out_queue_cfm(&concrf_var, &concrf_ops, &c);
        break;
    }
    default: break;
    }
    return 1;
}
