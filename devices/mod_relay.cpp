// mod_relay.cpp: MOD_RELAY, the relay outputs (radio "ALA019", bus "ALA037"). The live state of
// every relay is a row of tbl_exe_relay_act; a command changes it only once the relay confirmed
// it (the wanted state waits in st_next). Commands go through tbl_exe_relay, the first at once and
// then one per 500 ms tick, without waiting for the previous result (out_queue.cpp); the tick also
// counts the monostable on-times and runs while any counts or a command waits.
//   MOD_EVE_INSTALL          clear relay_var
//   MOD_EVE_START            bind SVC_HW_TIMER_RELAY
//   MOD_EVE_SYSTEM_TIMER     the tick: monostable expiry, one command sent
//   MOD_EVE_RELAY_CFG        {mod_dev_cfg_req_t} queue a configuration
//   MOD_EVE_RELAY_REFRESH    rebuild the state table keeping known states, the tick for their on-times
//   MOD_EVE_RELAY_SMS_ST     {relay, SMS sender} the relay's state answered by SMS
//   MOD_EVE_RELAY_STATUS     {mod_relay_status_t} switch the relays the event concerns
//   MOD_EVE_RELAY_TEST       {mod_relay_test_t} the test menu's command
//   MOD_EVE_RF_TX_MSG_CFM    tag 9 configuration, tag 10 relay command
//   MOD_EVE_BUS_TX_MSG_CFM   tag 0 configuration, tag 2 relay command
//
// A command that fails is tried again only while it is the newest one issued for its relay, and a
// confirmation moves the state only for the newest command: an older command never overtakes a
// newer one, and the state shown is the newest wanted.
#include <cstring>
#include <map>
#include "devices/out_queue.h"
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

// Decides which relays an event switches and carries each command through to its confirmation. An
// event is turned into a wanted state per relay, which is written to the state table and queued as
// a five-byte command. The queue calls back to send it, and the radio or bus confirmation returns
// through the same queue to the confirm handlers, which update the state, retry or report failure.
// relay_var holds the queue's state and, per relay, the sequence number of its latest command;
// that number links a confirmation to the command that caused it.
relay_var_t relay_var;

namespace {
enum : u32 { RELAY_CMD_CFG = 1, RELAY_CMD_ACT = 2, RELAY_CMD_ACT3 = 3 };
// The four tags differ from each other, so relay_cfm can tell configuration from command by the
// tag alone, whichever carrier confirmed it.
enum : u32 { RELAY_TAG_RF_CFG = 9, RELAY_TAG_RF_ACT = 10, RELAY_TAG_BUS_CFG = 0, RELAY_TAG_BUS_ACT = 2 };
constexpr u32 SMS_DOMO_KO = 15, LOG_DOMO_KO = 48, TERM_IND_DEV_REPEATER_PROG_KO = 15;
constexpr u32 TERM_IND_STATUS_RELAY = 65;

// Declared ahead because relay_ops needs their addresses, while their own code queues through
// relay_ops.
u32 relay_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c);
void relay_cfm(const out_cfm_t *c);
// The relay queue's rows carry the scene run as the pattern's extra word.
u32 relay_q_get(out_row_t *row)
{
    app_db_exe_relay_rec_t r;
    if (!app_db_exe_relay_get(&r)) return 0;
    row->id = r.id;
    row->dev_id = r.relay_id;
    row->cmd = r.cmd;
    row->live_cnt = r.live_cnt;
    row->extra = r.exe_scene_id;
    // The length is limited to the buffer, so a row with an oversized length cannot make the copy
    // read past it.
    row->len = r.blob_len < sizeof(r.blob_buf) ? r.blob_len : sizeof(r.blob_buf);
    memcpy(row->data, r.blob_buf, row->len);
    return 1;
}
u32 relay_q_put(const out_row_t *row)
{
    app_db_exe_relay_rec_t r;
    app_db_exe_relay_rec_getdef(&r);
    // Data that is too long is refused rather than cut, since a shortened command would have
    // another meaning.
    if (row->len > sizeof(r.blob_buf)) return 0;
    r.relay_id = row->dev_id;
    r.cmd = row->cmd;
    r.live_cnt = row->live_cnt;
    r.exe_scene_id = row->extra;
    r.blob_len = row->len;
    memcpy(r.blob_buf, row->data, row->len);
    // The test for a nonzero time keeps the subtraction from going below zero; without a usable
    // clock the stamp is 0.
    r.ts = svc_db_get_current_ts(&r.ts) && r.ts ? r.ts - 1 : 0;      // due at once
    return app_db_exe_relay_put(&r);
}
// A failed count also gives 0, which relay_act_cfm takes to mean that no command is waiting.
u32 relay_q_cnt(u32 relay_id)
{
    char cond[40];
    snprintf(cond, sizeof(cond), "relay_id = %u", relay_id);
    u32 n = 0;
    return app_db_exe_relay_rec_cnt_get(&n, cond) ? n : 0;
}
// 1 while a monostable relay counts its on-time (the tick counts it).
u32 relay_countdown_tst(void)
{
    svc_db_qres_t q = nullptr;
    app_db_exe_relay_act_rec_t r;
    // One row is enough, as only the existence of a running countdown matters.
    const u32 any = app_db_exe_relay_act_rec_select(0, "monostable_sec > 0", nullptr, 0, 1, &q) &&
                    app_db_exe_relay_act_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    return any;
}
// The queue reaches the relay table and the two carriers only through these callbacks. The more
// entry lets the tick go on for a countdown when no command is left to send.
const out_queue_ops_t relay_ops = {
    .name = "RELA", .wait_flg = 0, .get = relay_q_get, .put = relay_q_put, .cnt = relay_q_cnt, .send = relay_send, .cfm = relay_cfm,
    .q = &relay_var.q, .timer_idx = SVC_HW_TIMER_RELAY, .more = relay_countdown_tst,
};

// The state table rebuild and the event handling share this filter, so they work on the same set
// of relays.
const char *RELAY_WHERE = "category_str = 'ALARM' AND (subcategory_str = 'ALA019' OR subcategory_str = 'ALA037') AND del_flg = 0";

// The state assumed for a relay without known history, used when its row is created and after a
// confirmed configuration. A raw mode of 0 starts at OFF, any other at STOP.
u32 relay_start_st(const app_db_dev_rec_t &d) { return d.par.relay.cfg_rele_mode_raw ? RELAY_ST_STOP : RELAY_ST_OFF; }
u32 relay_bus_tst(const app_db_dev_rec_t &d) { return !strcmp(d.subcategory_str, "ALA037"); }

u32 relay_row_get(u32 relay_id, app_db_exe_relay_act_rec_t *row)
{
    char where[48];
    snprintf(where, sizeof(where), "relay_id = '%u'", relay_id);
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_exe_relay_act_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_relay_act_rec_fetch(row, &q);
    svc_db_qres_free(&q);
    return ok;
}

// An SMS state query: "<name> ON OK" while the relay is on (or raising), else "<name> OFF OK".
struct relay_sms_st_t {
    app_db_dev_rec_t dev;
    app_db_user_rec_t user;
};
// The message arrives as an untyped pointer and is cast to this struct, so its size is pinned: a
// change to either record stops the build instead of shifting the fields unnoticed.
static_assert(sizeof(relay_sms_st_t) == 668);
void relay_sms_st(const relay_sms_st_t *q)
{
    app_db_exe_relay_act_rec_t row = {};
    // A relay without a state row is answered as off.
    const u32 on = relay_row_get(q->dev.id, &row) && (row.st == RELAY_ST_ON || row.st == RELAY_ST_UP);
    if (!out_sms_st_answ(&q->dev, &q->user, on)) my_printf("[RELA] relay_sms_st: answer not queued\n");
}

void relay_ind(u32 relay_id)
{
    app_db_exe_relay_act_rec_t row = {};
    const u32 pay[2] = {relay_id, relay_row_get(relay_id, &row) ? row.st : 0};
    cen_term_ind(TERM_IND_STATUS_RELAY, nullptr, pay, sizeof(pay));
}

// The values fill the %u places of fmt in the order a, b, c, and surplus ones are ignored. The
// finished statement must fit in 191 characters, because snprintf cuts a longer one.
u32 relay_ram(const char *fmt, u32 a, u32 b = 0, u32 c = 0)
{
    char sql[192];
    snprintf(sql, sizeof(sql), fmt, a, b, c);
    if (svc_db_ram_exec(sql, nullptr)) return 1;
    my_printf("[RELA] relay_ram: statement failed: %s\n", sql);
    return 0;
}

void relay_cfg_put(u32 dev_id, u32 tries)
{
    // The row carries no data, because relay_send takes the settings from the device record. A
    // tries value of 0 selects the default number.
    out_queue_put(&relay_ops, dev_id, RELAY_CMD_CFG, tries ? tries : OUT_QUEUE_TRY_NUM, nullptr, 0);
}

// Saves the state table aside, rebuilds it from the device list and copies the saved values back
// for relays in both. A relay that is gone loses its row, and a new one keeps the starting state.
void relay_refresh(void)
{
    // A copy left over from an interrupted run would make the CREATE below fail.
    relay_ram("DROP TABLE IF EXISTS tbl_exe_relay_act_tmp", 0);
    relay_ram("CREATE TABLE tbl_exe_relay_act_tmp AS SELECT * FROM tbl_exe_relay_act", 0);
    relay_ram("DELETE FROM tbl_exe_relay_act", 0);
    for (const app_db_dev_rec_t &d : out_dev_list(RELAY_WHERE)) {
        app_db_exe_relay_act_rec_t r = {};
        r.relay_id = d.id;
        r.st = relay_start_st(d);
        if (!app_db_exe_relay_act_rec_insert(&r)) my_printf("[RELA] relay_refresh: relay %u has no state row\n", d.id);
        // A device whose configuration is still outstanding gets it queued again here.
        if (d.cfg_flg) relay_cfg_put(d.id, 0);
    }
    // The wanted state and its on-time are restored with the current ones, so a command still
    // awaiting confirmation can complete after the rebuild.
    for (const char *col : {"st", "st_next", "monostable_sec", "monostable_next_sec"}) {
        char sql[256];
        snprintf(sql, sizeof(sql), "UPDATE tbl_exe_relay_act SET %s = (SELECT t.%s FROM tbl_exe_relay_act_tmp t WHERE "
                 "t.relay_id = tbl_exe_relay_act.relay_id) WHERE relay_id IN (SELECT relay_id FROM tbl_exe_relay_act_tmp)",
                 col, col);
        if (!svc_db_ram_exec(sql, nullptr)) my_printf("[RELA] relay_refresh: %s not taken over\n", col);
    }
    relay_ram("DROP TABLE IF EXISTS tbl_exe_relay_act_tmp", 0);
    out_queue_tick_need(&relay_ops);                 // the on-times taken over count on
}

// The trigger condition of an automation relay: no condition device, or it is on.
u32 relay_tc(const app_db_dev_rec_t &r)
{
    const u32 t = r.par.relay.mode_domo_sen_trigger_id;
    if (!t) return 1;
    char where[96];
    // The condition device may be listed under either flag bit, and the first row found decides.
    // With no row the condition counts as not met.
    snprintf(where, sizeof(where), "vdev_id = %u OR vdev_id = %u", t | VDEV_ALARM_BIT, t | VDEV_TECNO_BIT);
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_st_rec_t st = {};
    u32 ok = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(&st, &q);
    svc_db_qres_free(&q);
    return ok && st.flg;
}

u32 relay_cur_st(u32 relay_id)
{
    // Returns 0 when the relay has no row, and relay_blind_toggle then answers with state 1.
    app_db_exe_relay_act_rec_t row;
    return relay_row_get(relay_id, &row) ? row.st : 0;
}

// Writes the wanted state w, builds the relay command and queues it; on_sec for a monostable on.
void relay_cmd(const app_db_dev_rec_t &r, u32 w, u32 on_sec, u32 extra)
{
    // The action byte is 1 for on, 2 for off, 3 for up, 4 for down and 5 for any other wanted
    // state. A duration goes along only with a monostable on and the two blind movements.
    const u32 mono = r.par.relay.cfg_rele_mode == RELAY_MODE_MONOSTABLE;
    u8 act = 5;
    u32 sec = 0;
    if (w == RELAY_ST_ON) {
        act = 1;
        sec = mono ? on_sec : 0;
        // The on-time is stored doubled because the tick runs twice a second: 30 seconds become 60
        // ticks. The current state is not touched until the relay confirms.
        relay_ram("UPDATE tbl_exe_relay_act SET st_next = %u, monostable_next_sec = %u WHERE relay_id = %u", w,
                  mono ? 2 * on_sec : 0, r.id);
    } else {
        if (w == RELAY_ST_OFF) act = 2;
        else if (w == RELAY_ST_UP) act = 3, sec = r.par.relay.mode_domo_blind_sec;
        else if (w == RELAY_ST_DOWN) act = 4, sec = r.par.relay.mode_domo_blind_sec;
        relay_ram("UPDATE tbl_exe_relay_act SET st_next = %u WHERE relay_id = %u", w, r.id);
    }
    const u8 seq = out_queue_seq_next(&relay_var.q);
    // The duration is sent high byte first, so 300 seconds become 01 2C. The sequence number in
    // the last byte is what relay_act_cfm reads back.
    const u8 b[5] = {act, (u8)(sec >> 8), (u8)sec, 0, seq};
    // Recorded before queueing, as the command may go out at once. From here a confirmation of an
    // earlier command for this relay no longer counts as the newest.
    relay_var.newest[r.id] = seq;
    out_queue_put(&relay_ops, r.id, RELAY_CMD_ACT, OUT_QUEUE_TRY_NUM, b, sizeof(b), extra);
}

// The blind's next state for a toggle, an "on" and an "off".
u32 relay_blind_toggle(u32 st) { return st == 1 ? 4 : st == 4 ? 5 : st == 5 ? 6 : 1; }
// Repeated "on" events alternate: from 1 the blind goes to 4, and from 4 back to 1.
// relay_blind_off does the same between 1 and 6.
u32 relay_blind_on(u32 st) { return st == 1 || st == 6 ? 4 : 1; }
u32 relay_blind_off(u32 st) { return st == 1 || st == 4 ? 6 : 1; }

// The wanted state of relay r for event type t (0: leave it), on_sec its monostable on-time.
u32 relay_want(const app_db_dev_rec_t &r, const mod_relay_status_t *ev, u32 *on_sec)
{
    const app_db_dev_par_relay_t &p = r.par.relay;
    const u32 t = ev->type, f = p.mode, m = p.cfg_rele_mode;
    const app_db_dev_rec_t &e = ev->dev;
    *on_sec = f == RELAY_FUNC_REPEAT ? p.mode_repeat_par : p.mode_domo_mono_sec;
    if (f == RELAY_FUNC_REPEAT) {
        // A relay may cover several areas, so an end event releases it only when none of them is
        // left in the current area mask.
        const u32 none_armed = !(app_cen_exe_area_get(1) & r.area_msk);
        if (t >= 1 && t <= 7 && p.mode_repeat_eve == t && m == RELAY_MODE_MONOSTABLE) return RELAY_ST_ON;
        if (t == 8 && p.mode_repeat_eve == 8 && m == RELAY_MODE_BISTABLE) return RELAY_ST_ON;
        if (t == 9 && p.mode_repeat_eve == 8 && m == RELAY_MODE_BISTABLE && none_armed) return RELAY_ST_OFF;
        // A monostable relay set to repeat one of the events 1 to 7 is switched off early by event
        // 9, without waiting for its on-time to run out.
        if (t == 9 && p.mode_repeat_eve >= 1 && p.mode_repeat_eve <= 7 && m == RELAY_MODE_MONOSTABLE && none_armed)
            return RELAY_ST_OFF;
        return 0;
    }
    if (f != RELAY_FUNC_DOMO) return 0;
    const u32 own = e.id == r.id;
    // The test for a nonzero e.id matters: unused sensor slots holding 0 would otherwise match an
    // event that has no device.
    const u32 sensor = e.id && (e.id == p.mode_domo_sen_a_id || e.id == p.mode_domo_sen_b_id || e.id == p.mode_domo_sen_c_id);
    const u32 state_in = app_info_dev_wire_tst(&e) || e.par.sen.alarm_mode == 2;      // 2: state input, not pulse
    switch (t) {
    case 10:
        if (!own || !relay_tc(r)) return 0;
        if (m == RELAY_MODE_MONOSTABLE) return RELAY_ST_ON;
        if (m == RELAY_MODE_BISTABLE) {
            const u32 st = relay_cur_st(r.id);
            // STOP counts as off here because relay_start_st can give it as the starting state;
            // the first toggle then switches the relay on.
            return st == RELAY_ST_STOP || st == RELAY_ST_OFF ? RELAY_ST_ON : RELAY_ST_OFF;
        }
        if (m == RELAY_MODE_BLIND) return relay_blind_toggle(relay_cur_st(r.id));
        return 0;
    case 11:
        if (!sensor || !relay_tc(r)) return 0;
        if (m == RELAY_MODE_MONOSTABLE) return RELAY_ST_ON;
        // A bistable relay follows only inputs that report a lasting state. A pulse input has no
        // matching end, so the relay would stay on.
        if (m == RELAY_MODE_BISTABLE && state_in) return RELAY_ST_ON;
        return 0;
    case 12:
        if (!sensor || !relay_tc(r)) return 0;
        // Monostable relays ignore the sensor's end event and go off when their own on-time runs
        // out.
        return m == RELAY_MODE_BISTABLE && state_in ? (u32)RELAY_ST_OFF : 0u;
    // These are direct "on" requests for this one relay, and the next group holds the matching
    // "off" requests; mod_relay_zel_st_wr uses 23 and 24 of them. Only a blind needs its current
    // state to choose the next one.
    case 13: case 18: case 21: case 23: case 25:
        if (!own || !relay_tc(r)) return 0;
        if (m == RELAY_MODE_BLIND) return relay_blind_on(relay_cur_st(r.id));
        return m == RELAY_MODE_MONOSTABLE || m == RELAY_MODE_BISTABLE ? (u32)RELAY_ST_ON : 0u;
    case 14: case 19: case 22: case 24: case 26:
        if (!own || !relay_tc(r)) return 0;
        if (m == RELAY_MODE_BLIND) return relay_blind_off(relay_cur_st(r.id));
        return m == RELAY_MODE_MONOSTABLE || m == RELAY_MODE_BISTABLE ? (u32)RELAY_ST_OFF : 0u;
    default: return 0;
    }
}

void relay_status(const mod_relay_status_t *ev)
{
    for (const app_db_dev_rec_t &r : out_dev_list(RELAY_WHERE)) {
        // Type 20 only asks for the state to be shown. It is handled before the area and pending
        // checks and never leads to a command.
        if (ev->type == 20) {
            if (ev->dev.id && ev->dev.id == r.id) relay_ind(r.id);
            continue;
        }
        // A relay is passed over while the configuration check on its parent_id reports pending,
        // or when it shares no area with the event.
        if (app_cen_exe_cfg_pending_tst(r.parent_id) || !(ev->area_msk & r.area_msk)) continue;
        u32 on_sec = 0;
        const u32 w = relay_want(r, ev, &on_sec);
        if (w) relay_cmd(r, w, on_sec, ev->extra);
    }
}

// The test command bypasses relay_status and relay_want, so areas, trigger condition and pending
// configuration are not consulted. Combinations of function and mode not listed leave w at 0, and
// nothing is sent.
void relay_test(const mod_relay_test_t *t)
{
    app_db_dev_rec_t r = {};
    r.id = t->dev_id;
    if (!app_db_dev_load(&r)) return;
    const app_db_dev_par_relay_t &p = r.par.relay;
    const u32 f = p.mode, m = p.cfg_rele_mode;
    const u32 on_sec = f == RELAY_FUNC_REPEAT ? p.mode_repeat_par : p.mode_domo_mono_sec;
    u32 w = 0;
    if (t->cmd == 15) {
        if ((f == RELAY_FUNC_REPEAT && (m == 1 || m == 2)) || (f == RELAY_FUNC_DOMO && (m == 1 || m == 2))) w = RELAY_ST_ON;
        else if (f == RELAY_FUNC_DOMO && m == 3) w = RELAY_ST_UP;
    } else if (t->cmd == 16) {
        if ((f == RELAY_FUNC_REPEAT && (m == 1 || m == 2)) || (f == RELAY_FUNC_DOMO && (m == 1 || m == 2))) w = RELAY_ST_OFF;
        else if (f == RELAY_FUNC_DOMO && m == 3) w = RELAY_ST_DOWN;
    } else if (t->cmd == 17 && f == RELAY_FUNC_DOMO && m == 3) {
        w = RELAY_ST_STOP;
    }
    if (w) relay_cmd(r, w, on_sec, 0);
}

void relay_tick(void)
{
    svc_db_qres_t q = nullptr;
    std::vector<u32> ended;
    // With both conditions only rows at exactly 1 match, those whose last tick this is. They must
    // be read before the decrement below turns them into 0.
    if (app_db_exe_relay_act_rec_select(0, "monostable_sec > 0 AND MAX(monostable_sec - 1, 0) = 0", nullptr, 0, 0, &q)) {
        app_db_exe_relay_act_rec_t r;
        while (app_db_exe_relay_act_rec_fetch(&r, &q)) ended.push_back(r.relay_id);
    }
    svc_db_qres_free(&q);
    // The ids are collected first, so the table is updated only after the query result has been
    // released.
    for (u32 id : ended) {
        // No off command is sent: the on command carried the duration, so the relay ends it by
        // itself and only the state shown is brought up to date.
        relay_ram("UPDATE tbl_exe_relay_act SET st = %u WHERE relay_id = %u", RELAY_ST_OFF, id);
        relay_ind(id);
    }
    // An on-time of 3 seconds starts at 6: five ticks bring it to 1, and the sixth switches the
    // state to off and leaves 0.
    relay_ram("UPDATE tbl_exe_relay_act SET monostable_sec = (monostable_sec - 1) WHERE monostable_sec > %u", 0);
    out_queue_tick(&relay_var.q, &relay_ops);
}

u32 relay_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c)
{
    u8 a[RF_DATA_MAX];
    u32 len = 0;
    if (row->cmd == RELAY_CMD_CFG) {
        const app_db_dev_par_relay_t &p = dev->par.relay;
        u8 cnt = 0;
        if (p.cfg_rele_mode_flg) {
            const u8 v[3] = {(u8)p.cfg_rele_mode_raw, (u8)p.cfg_rele_cfm_exe_int, (u8)p.cfg_rele_cfm_exe_ext};
            cnt += out_attr_put(a, &len, sizeof(a), 0x4033, v, 3);
        }
        if (relay_bus_tst(*dev)) {                      // bus relays are not programmed over the air
            // A bus relay has nothing to transmit, so a successful confirmation is posted to this
            // module instead. The configuration then finishes along the same path as a radio one.
            mod_rf_tx_msg_cfm_t m = {};
            m.dev_id = dev->id;
            m.tag = RELAY_TAG_BUS_CFG;
            m.ok = 1;
            m.live_cnt = (u8)row->live_cnt;
            return mod_send(MOD_RELAY, MOD_EVE_BUS_TX_MSG_CFM, &m);
        }
        return out_rf_send(dev, RELAY_TAG_RF_CFG, 2, row->live_cnt, a, len, cnt, ATTR_ALARM_REPEATER_DEV_4442_ID, 0, c);
    }
    // relay_cmd writes exactly five bytes; a row of another length is not sent.
    if (row->len != 5) return 0;
    out_attr_put(a, &len, sizeof(a), ATTR_ALARM_RELAY_CMD_4210_ID, row->data, 5);
    if (!relay_bus_tst(*dev))
        return out_rf_send(dev, RELAY_TAG_RF_ACT, 3, row->live_cnt, a, len, 1, ATTR_ALARM_REPEATER_SRC_4441_ID, row->extra, c);
    if (!sys.bus_kind_flg) {
        my_printf("[RELA] relay_send: no bus interface, command for relay %u dropped\n", dev->id);
        return 0;
    }
    return out_bus_send(dev, RELAY_TAG_BUS_ACT, row->live_cnt, a, len, 1, row->extra, c);
}

void relay_cfg_cfm(const app_db_dev_rec_t &d, const out_cfm_t *c)
{
    if (c->ok) {
        out_cfg_result(&d, 1);
        // After a new configuration the old state no longer applies, so the relay returns to its
        // starting state with no countdown and, below, no wanted state.
        relay_ram("UPDATE tbl_exe_relay_act SET st = %u, monostable_sec = 0 WHERE relay_id = %u", relay_start_st(d), d.id);
        relay_ram("UPDATE tbl_exe_relay_act SET st_next = 0, monostable_next_sec = 0 WHERE relay_id = %u", d.id);
    } else if (c->live_cnt > 1) {
        // With 3 tries left the next row gets 2. The count passed on is at least 1, so
        // relay_cfg_put does not take it for the 0 that means the default.
        relay_cfg_put(d.id, c->live_cnt - 1);
    } else {
        out_cfg_result(&d, 0, 0);
    }
}

void relay_act_cfm(const app_db_dev_rec_t &d, const out_cfm_t *c)
{
    u8 v[8] = {};
    // The confirmation brings back the attribute that was sent, so v holds the original five
    // command bytes with the sequence number in v[4].
    const u32 n = out_attr_first_val(c->data, c->len, v, sizeof(v));
    auto it = relay_var.newest.find(d.id);
    // A relay with no recorded number, as after MOD_EVE_INSTALL has cleared the map, accepts any
    // complete command as its newest.
    const u32 newest = n == 5 && (it == relay_var.newest.end() || it->second == v[4]);
    if (c->ok) {
        if (newest) {
            // A wanted state of 0 means nothing is pending, so a repeated confirmation leaves the
            // state alone. The pending values are cleared only after this copy has used them.
            relay_ram("UPDATE tbl_exe_relay_act SET st = st_next, monostable_sec = monostable_next_sec WHERE relay_id = %u "
                      "AND (NOT (st_next = %u))", d.id, 0);
            relay_ram("UPDATE tbl_exe_relay_act SET st_next = %u, monostable_next_sec = %u WHERE relay_id = %u", 0, 0, d.id);
            out_queue_tick_need(&relay_ops);         // a monostable's on-time counts from here
        }
    } else if (c->live_cnt < 2) {
        // The last try has failed. This is reported on all channels even when a newer command has
        // since been issued for the relay.
        cen_channel->sms_def_send(SMS_DOMO_KO, &d, d.area_msk, d.area_msk, 0, 0, nullptr);
        cen_channel->vox_def_send(SMS_DOMO_KO, &d, d.area_msk, d.area_msk, 0, 0);
        app_cld_def_send(SMS_DOMO_KO, d.id, d.area_msk, 0, 0);
        app_db_log_save(LOG_DOMO_KO, d.id, 0, 0, nullptr, nullptr);
        cen_term_ind(TERM_IND_DEV_REPEATER_PROG_KO, nullptr, &d.id, sizeof(d.id));
        // Only a command that came from a scene run has a nonzero extra; the scene module is then
        // told that this step failed.
        if (c->extra) {
            const u32 res[2] = {0, c->extra};
            mod_send(MOD_SCENE, MOD_EVE_SCENE_RESULT, &res);
        }
    } else if (newest && relay_q_cnt(d.id) == 0) {
        // The same bytes are queued again, old sequence number included, so the retry still
        // matches the newest entry. It is left out when another command for the relay already
        // waits.
        out_queue_put(&relay_ops, d.id, RELAY_CMD_ACT, c->live_cnt - 1, v, 5, c->extra);
    }
    // The state is shown after a failure as well, so a terminal expecting the change sees the
    // state that still holds.
    relay_ind(d.id);
}

void relay_cfm(const out_cfm_t *c)
{
    app_db_dev_rec_t d = {};
    d.id = c->dev_id;
    const u32 loaded = c->dev_id && app_db_dev_load(&d);
    // A confirmation for a device that can no longer be loaded is dropped without a retry or a
    // report.
    if (!loaded) return;
    if (c->tag == RELAY_TAG_RF_CFG || c->tag == RELAY_TAG_BUS_CFG) relay_cfg_cfm(d, c);
    else if (c->tag == RELAY_TAG_RF_ACT || c->tag == RELAY_TAG_BUS_ACT) relay_act_cfm(d, c);
}

// The index-th row of the state table, in device-id order.
u32 relay_zel_row(u32 index, app_db_exe_relay_act_rec_t *row)
{
    svc_db_qres_t q = nullptr;
    // The index is a position and not an id: it shifts when a relay with a lower id is added or
    // removed.
    u32 ok = app_db_exe_relay_act_rec_select(0, nullptr, "relay_id ASC", index, 1, &q) && app_db_exe_relay_act_rec_fetch(row, &q);
    svc_db_qres_free(&q);
    return ok;
}
}   // namespace

u32 mod_relay_zel_st_rd(u32 index, u32 *st)
{
    app_db_exe_relay_act_rec_t row;
    if (!relay_zel_row(index, &row)) return 0;
    if (st) *st = row.st;
    return 1;
}

u32 mod_relay_zel_st_wr(u32 index, u32 st)
{
    // Only plain on and off can be written; up, down and stop are refused.
    if (st != RELAY_ST_ON && st != RELAY_ST_OFF) return 0;
    app_db_exe_relay_act_rec_t row;
    app_db_dev_rec_t d = {};
    if (!relay_zel_row(index, &row)) return 0;
    d.id = row.relay_id;
    if (!app_db_dev_load(&d)) return 0;
    // The request travels as an ordinary event with the relay's own areas, so the checks in
    // relay_status and relay_want still apply. A result of 1 means the event was sent, not that
    // the relay has switched.
    return mod_cen_relay_status_send(st == RELAY_ST_ON ? 23 : 24, d.area_msk, &d, 0) ? 1 : 0;
}

u32 mod_relay_zel_info_rd(u32 index, app_db_dev_rec_t *out)
{
    app_db_exe_relay_act_rec_t row;
    app_db_dev_rec_t d = {};
    if (!relay_zel_row(index, &row)) return 0;
    d.id = row.relay_id;
    if (!app_db_dev_load(&d)) return 0;
    // The caller may pass a null pointer just to learn whether the index exists.
    if (out) *out = d;
    return 1;
}

// The event id alone determines what par points to, so each case casts it to the type its sender
// must supply. Unknown events are ignored, and the result is 1 in either case.
int mod_relay(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        out_queue_ini(&relay_var.q);
        relay_var.newest.clear();
        break;
    case MOD_EVE_START: svc_hw_timing_install(1, SVC_HW_TIMER_RELAY, MOD_RELAY, MOD_RELAY, 0); break;
    case MOD_EVE_SYSTEM_TIMER:
        if (static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_RELAY) relay_tick();
        break;
    case MOD_EVE_RELAY_CFG: {
        const auto *r = static_cast<const mod_dev_cfg_req_t *>(par);
        relay_cfg_put(r->dev.id, r->tries);
        break;
    }
    case MOD_EVE_RELAY_REFRESH: relay_refresh(); break;
    case MOD_EVE_RELAY_SMS_ST: relay_sms_st(static_cast<const relay_sms_st_t *>(par)); break;
    case MOD_EVE_RELAY_STATUS: relay_status(static_cast<const mod_relay_status_t *>(par)); break;
    case MOD_EVE_RELAY_TEST: relay_test(static_cast<const mod_relay_test_t *>(par)); break;
    case MOD_EVE_RF_TX_MSG_CFM:
    case MOD_EVE_BUS_TX_MSG_CFM: {
        out_cfm_t c;
        // Both carriers report with the same structure. It is converted once and passed to the
        // queue, which is given relay_cfm as its callback in relay_ops.
        out_cfm_from_rf(static_cast<const mod_rf_tx_msg_cfm_t *>(par), &c);
        out_queue_cfm(&relay_var.q, &relay_ops, &c);
        break;
    }
    default: break;
    }
    return 1;
}
