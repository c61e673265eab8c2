// mod_sir.cpp: MOD_SIR, the sirens (radio "ALA015", "ALA016"; bus "ALA034"). The engine's status
// commands become one status row per siren in tbl_exe_sir; the first goes out at once, then the
// 500 ms tick sends one row at a time and waits for its confirmation (out_queue.cpp).
//   MOD_EVE_INSTALL          clear sir_var
//   MOD_EVE_START            bind SVC_HW_TIMER_SIR
//   MOD_EVE_SYSTEM_TIMER     the tick
//   MOD_EVE_SIR_CFG          {mod_dev_cfg_req_t} queue a configuration
//   MOD_EVE_SIR_REFRESH      queue the pending configurations
//   MOD_EVE_SIR_STATUS       {mod_sir_status_t} the engine's status command
//   MOD_EVE_SIR_TEST         {mod_sir_test_t} a direct sound for the alarm time
//   MOD_EVE_RF_TX_MSG_CFM, MOD_EVE_BUS_TX_MSG_CFM   results: tag 3 configuration, 4 and 1 status
#include <cstring>
#include "devices/out_queue.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

// Queues and sends siren messages, one device-store row at a time. sir_status picks the sirens a
// command concerns, derives a 6-byte status for each and queues it; sir_cfg, sir_refresh and
// sir_test queue configurations and direct sounds in the same table. The shared queue code is
// handed sir_ops, through which it reaches sir_send, which builds the radio or bus message, and
// sir_cfm, which takes the confirmation and requeues after a failure. sir_var holds the queue
// state and also supplies the sequence number in byte 5 of each status.
out_queue_t sir_var;

namespace {
// SIR_CMD_* is stored in the row, while SIR_TAG_* goes out with the message and comes back in its
// confirmation. A sound row is sent under a status tag, so sir_cfm handles both alike.
enum : u32 { SIR_CMD_CFG = 1, SIR_CMD_STATUS = 2, SIR_CMD_SOUND = 3 };
enum : u32 { SIR_TAG_BUS_STATUS = 1, SIR_TAG_CFG = 3, SIR_TAG_STATUS = 4 };

OUT_QUEUE_TABLE(sir, sir_id)
u32 sir_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c);
void sir_cfm(const out_cfm_t *c);
// sir_ops names sir_cfm and sir_cfm uses sir_ops, hence the declarations ahead of the table.
const out_queue_ops_t sir_ops = {
    .name = "SIR ", .wait_flg = 1, .get = sir_q_get, .put = sir_q_put, .cnt = sir_q_cnt, .send = sir_send, .cfm = sir_cfm,
    .q = &sir_var, .timer_idx = SVC_HW_TIMER_SIR,
};

u32 sir_radio_tst(const app_db_dev_rec_t *d)
{
    return !strcmp(d->subcategory_str, "ALA015") || !strcmp(d->subcategory_str, "ALA016");
}

// Builds the message for one row. 0 is returned where nothing can be sent: a configuration for a
// bus siren, a row without exactly 6 bytes, or a bus siren while no bus is set.
u32 sir_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c)
{
    u8 a[RF_DATA_MAX];
    u32 len = 0;
    u8 cnt = 0;
    const app_db_dev_par_sir_t &p = dev->par.sir;
    if (row->cmd == SIR_CMD_CFG) {
        if (!sir_radio_tst(dev)) return 0;
        // Each setting goes out only if its own flag is set; cnt collects the number of attributes
        // and len the bytes used, and both must match what is in a.
        if (p.reed_tamper_flg) {
            const u8 v = (u8)p.reed_tamper;
            cnt += out_attr_put(a, &len, sizeof(a), ATTR_ALARM_CFG_REED_TAMPER_4010_ID, &v, 1);
        }
        if (p.shock_lev_flg) {
            // The scale is turned round for the siren: 1 becomes 8, 3 becomes 6 and 8 becomes 1.
            // Values outside 1..8, such as 0, pass unchanged.
            const u8 v = (u8)(p.shock_lev >= 1 && p.shock_lev <= 8 ? 9 - p.shock_lev : p.shock_lev);
            cnt += out_attr_put(a, &len, sizeof(a), ATTR_ALARM_CFG_SHOCK_LEV_4014_ID, &v, 1);
        }
        if (p.vol_flg) {
            const u8 v[3] = {(u8)p.vol_msg, (u8)p.vol_armdis, (u8)p.vol_prealarm};
            cnt += out_attr_put(a, &len, sizeof(a), 0x4020, v, 3);
        }
        if (p.flash_flg) {
            const u8 v[3] = {(u8)p.flash_prealarm, (u8)p.flash_onoff, (u8)p.flash_postalarm};
            cnt += out_attr_put(a, &len, sizeof(a), 0x4026, v, 3);
        }
        // A row with the full try count passes 6, a row with fewer tries left passes 8. A
        // configuration requested with its own smaller number of tries therefore starts with 8.
        return out_rf_send(dev, SIR_TAG_CFG, row->live_cnt == OUT_QUEUE_TRY_NUM ? 6 : 8, row->live_cnt, a, len, cnt,
                           ATTR_ALARM_REPEATER_DEV_4442_ID, 0, c);
    }
    // Status and sound rows share this path, and their 6 bytes become the single attribute of the
    // message.
    if (row->len != 6) return 0;
    out_attr_put(a, &len, sizeof(a), ATTR_ALARM_OUT_STATUS_4204_ID, row->data, 6);
    if (sir_radio_tst(dev))
        return out_rf_send(dev, SIR_TAG_STATUS, row->live_cnt == OUT_QUEUE_TRY_NUM ? 9 : 11, row->live_cnt, a, len, 1,
                           ATTR_ALARM_REPEATER_SRC_4441_ID, 0, c);
    if (!sys.bus_kind_flg) return 0;
    return out_bus_send(dev, SIR_TAG_BUS_STATUS, row->live_cnt, a, len, 1, 0, c);
}

void sir_cfm(const out_cfm_t *c)
{
    // A failed configuration is queued again with one try less, and the failure is reported only
    // when the last try is used up: 3 left gives 2, then 1, then the result 0. A device that can
    // no longer be loaded ends the sequence silently.
    if (c->tag == SIR_TAG_CFG) {
        app_db_dev_rec_t d = {};
        d.id = c->dev_id;
        if (!app_db_dev_load(&d)) return;
        if (c->ok) out_cfg_result(&d, 1);
        else if (c->live_cnt <= 1) out_cfg_result(&d, 0);
        else out_queue_put(&sir_ops, d.id, SIR_CMD_CFG, c->live_cnt - 1, nullptr, 0);
    } else if (c->tag == SIR_TAG_STATUS || c->tag == SIR_TAG_BUS_STATUS) {
        // The confirmation carries the encoded attribute, but a row holds only the bare value. The
        // copy is cut down to those 6 bytes, since sir_send refuses a row of another length.
        out_cfm_t v = *c;
        v.len = out_attr_first_val(c->data, c->len, v.data, sizeof(v.data));
        if (v.len == 6) out_queue_retry(&sir_ops, &v, SIR_CMD_STATUS);
    }
}

void sir_cfg(const mod_dev_cfg_req_t *r)
{
    // A request with 0 tries gets the default number.
    out_queue_put(&sir_ops, r->dev.id, SIR_CMD_CFG, r->tries ? r->tries : OUT_QUEUE_TRY_NUM, nullptr, 0);
}

void sir_refresh(void)
{
    // Bus sirens are left out because sir_send has no configuration message for them.
    out_queue_cfg_refresh(&sir_ops, "category_str = 'ALARM' AND (subcategory_str = 'ALA015' OR subcategory_str = 'ALA016') "
                          "AND del_flg = 0", SIR_CMD_CFG);
}

// Position of a sound in the siren-sound filter of the settings, -1 for the sounds it leaves.
int sir_filter_pos(u8 sound)
{
    // The index in this table is the character position in the settings string: sound 7 is at
    // position 4. Sound 12 is not listed, gives -1 and so passes unfiltered.
    static const u8 tbl[8] = {2, 3, 4, 5, 7, 9, 10, 11};
    for (int i = 0; i < 8; i++)
        if (tbl[i] == sound) return i;
    return -1;
}

void sir_status(const mod_sir_status_t *ev)
{
    app_db_set_rec_t s;
    const u32 set_ok = app_db_set_load(&s);
    // Without settings the exit time counts as 0. ALA015 sirens are then skipped below because
    // their filter is unknown, while the other types still get their status.
    if (!set_ok) memset(&s, 0, sizeof(s));
    const u32 cap = app_cen_exe_area_capability_get();
    const u8 st0 = ev->st.b[0];
    // Commands 101..103 work on the areas read from the engine, the others on the mask in the
    // event.
    const u32 m = st0 >= 101 && st0 <= 103 ? app_cen_exe_area_get(1) : ev->area_msk;
    // Target 4 selects the bus sirens, 3 the radio sirens, and other values both.
    const char *where = ev->target == 4 ? "category_str = 'ALARM' AND (subcategory_str = 'ALA034') AND del_flg = 0"
                        : ev->target == 3 ? "category_str = 'ALARM' AND (subcategory_str = 'ALA015' OR subcategory_str = 'ALA016') AND del_flg = 0"
                                          : "category_str = 'ALARM' AND (subcategory_str = 'ALA015' OR subcategory_str = "
                                            "'ALA016' OR subcategory_str = 'ALA034') AND del_flg = 0";
    u32 sir_msk = 0, vox_msk = 0;
    app_cen_exe_area_alert(&sir_msk, &vox_msk, nullptr, nullptr);
    const u32 alert = sir_msk | vox_msk;
    for (const app_db_dev_rec_t &r : out_dev_list(where)) {
        if (app_cen_exe_cfg_pending_tst(r.id) || !r.ena_flg || !r.par.sir.output_flg) continue;
        // Sound 11 goes only to sirens with their chime setting on.
        if (ev->st.b[2] == 11 && !r.par.sir.chime) continue;
        mod_queue_status_t cmd = ev->st;
        // In state 3 the sound depends on the siren's own areas. With alert 2, siren areas 3 and
        // capability 15 the result is 2, so the sound is 0; with alert 4 it is 0 and the sound
        // becomes 12.
        if (st0 == 3) cmd.b[2] = (alert & r.area_msk & cap) ? 0 : 12;
        mod_queue_status_t st;
        if (!out_status_derive(&cmd, r.area_msk, m, cap, s.texit, r.par.sir.talarm_fix_flg, &st)) continue;
        u8 *b = st.b;
        if (!strcmp(r.subcategory_str, "ALA015")) {
            if (!set_ok) continue;
            const int pos = sir_filter_pos(b[2]);
            // The filter digit drops the row ('0') or marks the sound byte: sound 5 is at position
            // 3, and with '1' there it goes out as 0x15, with '2' as 0x25. Other digits leave it
            // as it is.
            const char f = pos >= 0 ? s.zel_sir_ala_eve_msk_str[pos] : 0;
            if (f == '0') continue;
            if (f == '1') b[2] |= 0x10;
            else if (f == '2') b[2] |= 0x20;
        }
        // Numbered last, so that sirens skipped above use up no sequence number.
        b[5] = out_queue_seq_next(&sir_var);
        out_queue_put(&sir_ops, r.id, SIR_CMD_STATUS, OUT_QUEUE_TRY_NUM, b, 6);
    }
}

void sir_test(const mod_sir_test_t *t)
{
    app_db_set_rec_t s;
    if (!app_db_set_load(&s)) memset(&s, 0, sizeof(s));
    // The alarm time goes high byte first: 300 becomes 1 and 44. It is 0 if the settings cannot be
    // read.
    const u8 b[6] = {0, 0, t->sound, (u8)(s.talarm >> 8), (u8)s.talarm, out_queue_seq_next(&sir_var)};
    out_queue_put(&sir_ops, t->sir_id, SIR_CMD_SOUND, 0, b, 6);
}
}   // namespace

int mod_sir(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: out_queue_ini(&sir_var); break;
    case MOD_EVE_START: svc_hw_timing_install(1, SVC_HW_TIMER_SIR, MOD_SIR, MOD_SIR, 0); break;
    case MOD_EVE_SYSTEM_TIMER:
        if (static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_SIR) out_queue_tick(&sir_var, &sir_ops);
        break;
    case MOD_EVE_SIR_CFG: sir_cfg(static_cast<const mod_dev_cfg_req_t *>(par)); break;
    case MOD_EVE_SIR_REFRESH: sir_refresh(); break;
    case MOD_EVE_SIR_STATUS: sir_status(static_cast<const mod_sir_status_t *>(par)); break;
    case MOD_EVE_SIR_TEST: sir_test(static_cast<const mod_sir_test_t *>(par)); break;
    case MOD_EVE_RF_TX_MSG_CFM:
    case MOD_EVE_BUS_TX_MSG_CFM: {
        out_cfm_t c;
        // Radio and bus confirmations are both read as the radio type; the tag tells them apart
        // later.
        out_cfm_from_rf(static_cast<const mod_rf_tx_msg_cfm_t *>(par), &c);
        out_queue_cfm(&sir_var, &sir_ops, &c);
        break;
    }
    default: break;
    }
    return 1;
}
