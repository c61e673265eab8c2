// mod_repeater.cpp: MOD_REPEATER, the radio repeaters ("ALA018"): their configuration, programming
// mode and test, one transmission at a time through tbl_exe_repeater (out_queue.cpp).
//   MOD_EVE_INSTALL            clear repeater_var
//   MOD_EVE_START              bind SVC_HW_TIMER_REPEATER
//   MOD_EVE_SYSTEM_TIMER       the tick
//   MOD_EVE_REPEATER_CFG       {mod_dev_cfg_req_t} queue a configuration
//   MOD_EVE_REPEATER_REFRESH   queue the pending configurations
//   MOD_EVE_REPEATER_MODE      {mod_repeater_mode_t} programming mode on or off
//   MOD_EVE_REPEATER_TEST      {mod_repeater_test_t} the walk-test signal, queued for every repeater
//   MOD_EVE_RF_TX_MSG_CFM      results: tag 5 configuration, 6 test, 7 and 8 programming mode
#include <cstring>
#include "devices/out_queue.h"
#include "runtime/log.h"
#include "runtime/timer.h"

// Turns requests for the repeaters into queue rows, sends each row as a radio message and acts on
// its result. Requests reach mod_repeater, which puts a command, a number of tries and up to two
// data bytes in the queue. repeater_send encodes a row as radio attributes under a tag, and
// repeater_cfm uses that tag to tell what a result belongs to. A failed configuration or mode
// change is queued again with one try less until the tries run out. The queue calls both through
// repeater_ops, and repeater_var holds its state.
out_queue_t repeater_var;

namespace {
enum : u32 { REP_CMD_CFG = 1, REP_CMD_MODE = 2, REP_CMD_TEST = 3 };
// MOD_RF copies the tag unchanged into its answer. On and off have separate tags because
// repeater_cfm takes the direction from the tag alone.
enum : u32 { REP_TAG_CFG = 5, REP_TAG_TEST = 6, REP_TAG_MODE_ON = 7, REP_TAG_MODE_OFF = 8 };
constexpr u32 TERM_IND_DEV_REPEATER_PROG_KO = 15, TERM_IND_DEV_REPEATER_PROG_EXIT = 16,
              TERM_IND_DEV_REPEATER_PROG_ENTRY = 17;
constexpr u16 ATTR_REPEATER_MODE_4444 = 0x4444;
const char *const REP_WHERE = "category_str = 'ALARM' AND (subcategory_str = 'ALA018') AND del_flg = 0";

OUT_QUEUE_TABLE(repeater, repeater_id)
u32 repeater_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c)
{
    u8 a[32];
    u32 len = 0, tag = 0;
    u8 cnt = 0;
    const app_db_dev_par_rep_t &p = dev->par.rep;
    if (row->cmd == REP_CMD_CFG) {
        // Only settings whose flag is set are sent. With neither set, the message still goes out
        // with cnt 0 and len 0.
        if (p.reed_tamper_flg) {
            const u8 v = (u8)p.reed_tamper;
            cnt += out_attr_put(a, &len, sizeof(a), ATTR_ALARM_CFG_REED_TAMPER_4010_ID, &v, 1);
        }
        if (p.led_flg) {
            const u8 v[2] = {(u8)p.led, 0};
            cnt += out_attr_put(a, &len, sizeof(a), ATTR_ALARM_CFG_LED_4027_ID, v, 2);
        }
        tag = REP_TAG_CFG;
    } else if (row->cmd == REP_CMD_MODE && row->len == 1) {
        // Any byte other than 1 means off, so the attribute value and the tag always agree.
        const u8 on = row->data[0] == 1 ? 1 : 0;
        cnt += out_attr_put(a, &len, sizeof(a), ATTR_REPEATER_MODE_4444, &on, 1);
        tag = on ? REP_TAG_MODE_ON : REP_TAG_MODE_OFF;
    } else if (row->cmd == REP_CMD_TEST && row->len == 2) {
        cnt += out_attr_put(a, &len, sizeof(a), ATTR_ALARM_TEST_4023_ID, row->data, 2);
        tag = REP_TAG_TEST;
    } else {
        // An unknown command or a wrong data length ends here, before anything is handed to the
        // radio.
        return 0;
    }
    // live_cnt counts down, so a row still holding OUT_QUEUE_TRY_NUM goes out as kind 2 and any
    // other count as kind 7.
    return out_rf_send(dev, tag, row->live_cnt == OUT_QUEUE_TRY_NUM ? 2 : 7, row->live_cnt, a, len, cnt, 0, 0, c);
}
// Declared early because repeater_ops points to it while its body queues through repeater_ops.
void repeater_cfm(const out_cfm_t *c);
const out_queue_ops_t repeater_ops = {
    .name = "REP ", .wait_flg = 1, .get = repeater_q_get, .put = repeater_q_put, .cnt = repeater_q_cnt,
    .send = repeater_send, .cfm = repeater_cfm,
    .q = &repeater_var, .timer_idx = SVC_HW_TIMER_REPEATER,
};

void repeater_cfm(const out_cfm_t *c)
{
    app_db_dev_rec_t d = {};
    d.id = c->dev_id;
    // If the device can't be loaded, the result is dropped: no report and no further try.
    if (!app_db_dev_load(&d)) return;
    if (c->tag == REP_TAG_CFG) {
        if (c->ok) out_cfg_result(&d, 1);
        else if (c->live_cnt <= 1) out_cfg_result(&d, 0);
        else out_queue_put(&repeater_ops, d.id, REP_CMD_CFG, c->live_cnt - 1, nullptr, 0);
    } else if (c->tag == REP_TAG_MODE_ON || c->tag == REP_TAG_MODE_OFF) {
        const u32 id = d.id;
        if (c->ok) {
            cen_term_ind(c->tag == REP_TAG_MODE_ON ? TERM_IND_DEV_REPEATER_PROG_ENTRY : TERM_IND_DEV_REPEATER_PROG_EXIT, nullptr,
                         &id, sizeof(id));
        } else if (c->live_cnt < 2) {
            cen_term_ind(TERM_IND_DEV_REPEATER_PROG_KO, nullptr, &id, sizeof(id));
        } else {
            // The retry rebuilds its data byte from the tag: 7 gives 1, 8 gives 0.
            const u8 on = c->tag == REP_TAG_MODE_ON;
            out_queue_put(&repeater_ops, d.id, REP_CMD_MODE, c->live_cnt - 1, &on, 1);
        }
    } else if (c->tag == REP_TAG_TEST) {
        out_cfm_t v = *c;
        // The answer carries the encoded attribute, but repeater_send accepts only the bare
        // two-byte value, so it is unwrapped before the retry.
        v.len = out_attr_first_val(c->data, c->len, v.data, sizeof(v.data));
        if (v.len == 2) out_queue_retry(&repeater_ops, &v, REP_CMD_TEST);
    }
}

void repeater_refresh(void)
{
    out_queue_cfg_refresh(&repeater_ops, REP_WHERE, REP_CMD_CFG);
}
}   // namespace

int mod_repeater(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: out_queue_ini(&repeater_var); break;
    case MOD_EVE_START: svc_hw_timing_install(1, SVC_HW_TIMER_REPEATER, MOD_REPEATER, MOD_REPEATER, 0); break;
    case MOD_EVE_SYSTEM_TIMER:
        if (static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_REPEATER)
            out_queue_tick(&repeater_var, &repeater_ops);
        break;
    case MOD_EVE_REPEATER_CFG: {
        const auto *r = static_cast<const mod_dev_cfg_req_t *>(par);
        // A request with tries 0 gets the default OUT_QUEUE_TRY_NUM.
        out_queue_put(&repeater_ops, r->dev.id, REP_CMD_CFG, r->tries ? r->tries : OUT_QUEUE_TRY_NUM, nullptr, 0);
        break;
    }
    case MOD_EVE_REPEATER_REFRESH: repeater_refresh(); break;
    case MOD_EVE_REPEATER_MODE: {
        const auto *r = static_cast<const mod_repeater_mode_t *>(par);
        const u8 on = r->on ? 1 : 0;
        out_queue_put(&repeater_ops, r->dev.id, REP_CMD_MODE, r->tries ? r->tries : OUT_QUEUE_TRY_NUM, &on, 1);
        break;
    }
    case MOD_EVE_REPEATER_TEST: {
        const auto *r = static_cast<const mod_repeater_test_t *>(par);
        for (const app_db_dev_rec_t &d : out_dev_list(REP_WHERE))
            out_queue_put(&repeater_ops, d.id, REP_CMD_TEST, OUT_QUEUE_TRY_NUM, r->val, 2);
        break;
    }
    case MOD_EVE_RF_TX_MSG_CFM: {
        out_cfm_t c;
        out_cfm_from_rf(static_cast<const mod_rf_tx_msg_cfm_t *>(par), &c);
        out_queue_cfm(&repeater_var, &repeater_ops, &c);
        break;
    }
    default: break;
    }
    return 1;
}
