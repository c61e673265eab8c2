// out_queue.cpp: the command-queue pattern shared by the output-device modules (out_queue.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "devices/out_queue.h"
#include "runtime/log.h"
#include "runtime/timer.h"

int out_sms_st_answ(const app_db_dev_rec_t *dev, const app_db_user_rec_t *sender, u32 on)
{
    constexpr u32 SMS_REQ_CMD = 1;
    char name[sizeof(dev->name_str)], text[64];
    // The copy gets a forced terminator because the stored field may be filled to its last byte;
    // the number below is treated the same way.
    memcpy(name, dev->name_str, sizeof(name));
    name[sizeof(name) - 1] = 0;
    snprintf(text, sizeof(text), "%s %s", name, on ? "ON OK" : "OFF OK");
    char num[sizeof(sender->telnum_str)];
    memcpy(num, sender->telnum_str, sizeof(num));
    num[sizeof(num) - 1] = 0;
    return cen_channel->sms_req_send(SMS_REQ_CMD, num, text, dev->area_msk);
}

void out_queue_ini(out_queue_t *q) { memset(q, 0, sizeof(*q)); }

u8 out_queue_seq_next(out_queue_t *q)
{
    q->seq = q->seq == 255 ? 1 : static_cast<u8>(q->seq + 1);
    return q->seq;
}

// The guard while busy, else one due row sent; 1 when a row was taken or the queue is busy.
static u32 out_queue_step(out_queue_t *q, const out_queue_ops_t *ops)
{
    if (q->busy_flg) {
        // Ticks 1 to 119 only wait; the 120th gives up on the transmission.
        if (++q->busy_tick < OUT_QUEUE_GUARD_TICKS) return 1;
        my_printf("[%s] out_queue_tick: no result for device %u tag %u, taken as failed\n", ops->name,
                  q->pending.dev_id, q->pending.tag);
        out_cfm_t c = q->pending;
        c.ok = 0;
        // The failure takes the same path as a real confirmation, so the queue is freed and the
        // module's handler can queue its retry.
        out_queue_cfm(q, ops, &c);
        return 1;
    }
    out_row_t row;
    memset(&row, 0, sizeof(row));
    if (!ops->get(&row)) return 0;
    app_db_dev_rec_t dev = {};
    dev.id = row.dev_id;
    // The device is loaded at sending time, so a row queued before its deletion is caught here.
    // Returning 1 keeps the tick running for the rows behind it.
    if (!app_db_dev_load(&dev) || dev.del_flg) {
        my_printf("[%s] out_queue_tick: device %u gone, command %u dropped\n", ops->name, row.dev_id, row.cmd);
        return 1;
    }
    out_cfm_t c;
    memset(&c, 0, sizeof(c));
    // get has already removed the row, so one that send could not transmit is not tried again from
    // here.
    if (!ops->send(&row, &dev, &c) || !ops->wait_flg) return 1;
    // Busy is set only after send returns. A confirmation must therefore reach out_queue_cfm
    // later, on the module's thread; one delivered from inside send would find nothing outstanding
    // and be dropped.
    q->pending = c;
    q->busy_flg = 1;
    q->busy_tick = 0;
    return 1;
}

// ms 0 stops the timer. The run flag is changed together with it, because out_queue_kick relies on
// the flag to decide whether a row may go out at once.
static void out_queue_tick_set(out_queue_t *q, const out_queue_ops_t *ops, u32 ms, u32 first_flg)
{
    svc_hw_timing_start(ops->timer_idx, ms, ms != 0);
    q->tick_run_flg = ms != 0;
    q->tick_first_flg = first_flg;
}

void out_queue_tick(out_queue_t *q, const out_queue_ops_t *ops)
{
    const u32 first_flg = q->tick_first_flg;
    const u32 work = out_queue_step(q, ops);
    // a row taken may have been the last: the next tick finds out, a tick after it
    if (work || q->busy_flg || (ops->more && ops->more())) {
        // The timer is set again only when it was stopped or has just finished its longer first
        // period; otherwise it keeps its 500 ms rhythm.
        if (!q->tick_run_flg || first_flg) out_queue_tick_set(q, ops, OUT_QUEUE_TICK_MS, 0);
    } else if (q->tick_run_flg) {
        out_queue_tick_set(q, ops, 0, 0);
    }
}

void out_queue_kick(const out_queue_ops_t *ops)
{
    out_queue_t *q = ops->q;
    if (!q || q->tick_run_flg) return;
    // With no row due and nothing outstanding, the tick stays stopped.
    if (out_queue_step(q, ops) || q->busy_flg) out_queue_tick_set(q, ops, OUT_QUEUE_TICK_FIRST_MS, 1);
}

void out_queue_tick_need(const out_queue_ops_t *ops)
{
    if (ops->q && !ops->q->tick_run_flg) out_queue_tick_set(ops->q, ops, OUT_QUEUE_TICK_MS, 0);
}

void out_queue_cfm(out_queue_t *q, const out_queue_ops_t *ops, const out_cfm_t *c)
{
    if (ops->wait_flg) {
        if (!q->busy_flg) {
            my_printf("[%s] out_queue_cfm: result for device %u tag %u with nothing outstanding, dropped\n",
                      ops->name, c->dev_id, c->tag);
            return;
        }
        // Freed before the handler runs: a retry queued from there with the tick stopped is sent
        // at once, whereas with busy still set the kick would only count a guard tick.
        q->busy_flg = 0;
        q->busy_tick = 0;
    }
    ops->cfm(c);
}

// A return of 1 means the row is stored, not that it was sent or that the device got it.
u32 out_queue_put(const out_queue_ops_t *ops, u32 dev_id, u32 cmd, u32 live_cnt, const void *data, u32 len, u32 extra)
{
    out_row_t row;
    memset(&row, 0, sizeof(row));
    row.dev_id = dev_id;
    row.cmd = cmd;
    row.live_cnt = live_cnt;
    row.extra = extra;
    // Longer data is cut, not refused: 600 bytes become 512.
    row.len = len > OUT_QUEUE_DATA_MAX ? OUT_QUEUE_DATA_MAX : len;
    if (data && row.len) memcpy(row.data, data, row.len);
    if (ops->put(&row)) {
        out_queue_kick(ops);
        return 1;
    }
    my_printf("[%s] out_queue_put: command %u for device %u not queued\n", ops->name, cmd, dev_id);
    return 0;
}

u32 out_queue_retry(const out_queue_ops_t *ops, const out_cfm_t *c, u32 cmd)
{
    // A waiting row for the device is a newer command, and repeating the old one after it would
    // undo it. A command starting with 3 tries is requeued with 2, then with 1, and the failure of
    // that one ends it: three transmissions.
    if (c->ok || c->live_cnt <= 1 || ops->cnt(c->dev_id) != 0) return 0;
    return out_queue_put(ops, c->dev_id, cmd, c->live_cnt - 1, c->data, c->len, c->extra);
}

u32 out_attr_put(u8 *buf, u32 *len, u32 cap, u16 id, const void *val, u8 n)
{
    // The 3 is the header of id and length. With 10 bytes used and a 2-byte value the new length
    // is 15, which fits a cap of 16; when it does not fit, buf and *len stay as they were.
    if (*len + 3u + n > cap) return 0;
    u8 *p = buf + *len;
    p[0] = static_cast<u8>(id >> 8);
    p[1] = static_cast<u8>(id);
    p[2] = n;
    if (n) memcpy(p + 3, val, n);
    *len += 3u + n;
    return 1;
}

u32 out_attr_first_val(const u8 *data, u32 len, u8 *out, u32 cap)
{
    // The length test comes first because data[2] is read after it. A value of 4 bytes needs len
    // of at least 7. An attribute with an empty value also returns 0, so callers cannot tell it
    // from a malformed one.
    if (len < 3 || 3u + data[2] > len || data[2] > cap) return 0;
    memcpy(out, data + 3, data[2]);
    return data[2];
}

// Leaves ok at 0, so the result stands as a failure until a caller sets it. len is not checked
// here; the callers limit it to RF_DATA_MAX beforehand.
static void out_cfm_fill(out_cfm_t *c, u32 dev_id, u32 tag, u32 live_cnt, const u8 *attrs, u32 len, u32 extra)
{
    memset(c, 0, sizeof(*c));
    c->dev_id = dev_id;
    c->tag = tag;
    c->live_cnt = live_cnt;
    c->extra = extra;
    c->len = len;
    memcpy(c->data, attrs, len);
}

// The fields the radio and the bus transmit requests share, the rest zero.
template <class R>
static void out_req_fill(R *r, const app_db_dev_rec_t *dev, u32 tag, u32 live_cnt, const u8 *attrs, u32 len, u8 attr_cnt,
                         u32 extra)
{
    memset(r, 0, sizeof(*r));
    r->dev_id = dev->id;
    // The serial is stored as hexadecimal text: "1A2B" becomes 6699.
    r->sn = static_cast<u32>(strtoul(dev->sn_str, nullptr, 16));
    r->tag = tag;
    r->attr_cnt = attr_cnt;
    r->live_cnt = static_cast<u8>(live_cnt);
    r->len = static_cast<u8>(len);
    memcpy(r->data, attrs, len);
    r->extra = extra;
}

// Posts a transmit request to its link; *c then holds the guard's answer. fn names the caller in
// the line of a request that was not posted.
template <class R>
static u32 out_req_post(u32 mod, u32 eve, const R *r, const char *fn, const app_db_dev_rec_t *dev, u32 tag,
                        u32 live_cnt, const u8 *attrs, u32 len, u32 extra, out_cfm_t *c)
{
    // When posting fails *c is left untouched, and the 0 passed back through send keeps the queue
    // from waiting for a confirmation.
    if (!mod_send(mod, eve, r)) {
        my_printf("[OUTQ] %s: request for device %u not posted\n", fn, dev->id);
        return 0;
    }
    out_cfm_fill(c, dev->id, tag, live_cnt, attrs, len, extra);
    return 1;
}

u32 out_rf_send(const app_db_dev_rec_t *dev, u32 tag, u8 kind, u32 live_cnt, const u8 *attrs, u32 len, u8 attr_cnt,
                u32 rep_attr, u32 extra, out_cfm_t *c)
{
    // Refused before the copy into the request, whose length field is a single byte.
    if (len > RF_DATA_MAX) return 0;
    mod_rf_tx_msg_req_t r;
    out_req_fill(&r, dev, tag, live_cnt, attrs, len, attr_cnt, extra);
    r.kind = kind;
    if (rep_attr && !mod_rf_tx_msg_req_repeater_integrate(dev, &r, rep_attr))
        my_printf("[OUTQ] out_rf_send: repeater of device %u not read, sent directly\n", dev->id);
    // The guard's answer gets attrs as passed in rather than r.data, which the repeater step may
    // have altered, so a retry starts from the original attributes.
    return out_req_post(MOD_RF, MOD_EVE_RF_TX_MSG_REQ, &r, "out_rf_send", dev, tag, live_cnt, attrs, len, extra, c);
}

u32 out_bus_send(const app_db_dev_rec_t *dev, u32 tag, u32 live_cnt, const u8 *attrs, u32 len, u8 attr_cnt, u32 extra,
                 out_cfm_t *c)
{
    if (len > RF_DATA_MAX) return 0;
    mod_bus_tx_msg_req_t r;
    out_req_fill(&r, dev, tag, live_cnt, attrs, len, attr_cnt, extra);
    return out_req_post(MOD_BUS, MOD_EVE_BUS_TX_MSG_REQ, &r, "out_bus_send", dev, tag, live_cnt, attrs, len, extra, c);
}

void out_cfm_from_rf(const mod_rf_tx_msg_cfm_t *m, out_cfm_t *c)
{
    out_cfm_fill(c, m->dev_id, m->tag, m->live_cnt, m->data, m->len > RF_DATA_MAX ? RF_DATA_MAX : m->len, m->extra);
    c->ok = m->ok ? 1 : 0;
}

// On success the stored flag is cleared before the report goes out; if the update fails, that is
// only logged and the report still says configured. On failure the stored flag is left alone, so a
// later refresh can pick the device up again.
void out_cfg_result(const app_db_dev_rec_t *dev, u32 ok, u32 fail_mode)
{
    if (ok) {
        char sql[64];
        snprintf(sql, sizeof(sql), "UPDATE tbl_dev SET cfg_flg = 0 WHERE id = %u", dev->id);
        if (!svc_db_exec(sql, nullptr)) my_printf("[OUTQ] out_cfg_result: device %u still pending\n", dev->id);
    }
    mod_cen_dev_act_t a = {};
    a.mode = ok ? 0 : fail_mode;
    a.dev = *dev;
    // dev was read before the update, so the copy's flag is set by hand to match the result.
    a.dev.cfg_flg = ok ? 0 : dev->cfg_flg;
    a.eve_msk = VDEV_CFG_BIT;
    a.on_flg = ok ? 0 : 1;
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a)) my_printf("[OUTQ] out_cfg_result: report of device %u not sent\n", dev->id);
}

// Collects the records first, so the query is closed before a caller queues rows or posts messages
// for them. A failed select gives an empty list, the same as no match.
std::vector<app_db_dev_rec_t> out_dev_list(const char *where)
{
    std::vector<app_db_dev_rec_t> v;
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) v.push_back(d);
    }
    svc_db_qres_free(&q);
    return v;
}

void out_queue_cfg_refresh(const out_queue_ops_t *ops, const char *where, u32 cmd)
{
    // Each put also kicks: with the tick stopped the first row goes out at once, and the others
    // follow one per tick.
    for (const app_db_dev_rec_t &d : out_dev_list(where))
        if (d.cfg_flg) out_queue_put(ops, d.id, cmd, OUT_QUEUE_TRY_NUM, nullptr, 0);
}

// Posts all requests in one go without the module's queue; one that cannot be sent is logged and
// the rest still go. The pending flag is not touched here.
void out_bus_cfg_refresh(const out_queue_ops_t *ops, const char *where, const char *fn)
{
    for (const app_db_dev_rec_t &d : out_dev_list(where)) {
        if (!d.cfg_flg) continue;
        mod_dev_cfg_req_t r = {};
        r.dev = d;
        if (!mod_send(MOD_BUS, MOD_EVE_BUS_CFG, &r)) my_printf("[%s] %s: configuration of %u not sent\n", ops->name, fn, d.id);
    }
}

u32 out_status_derive(const mod_queue_status_t *cmd, u32 dev_msk, u32 m, u32 cap, u32 texit, u32 fixed_flg,
                      mod_queue_status_t *out)
{
    // Kept apart because b[0] is rewritten below, while the later tests still need the state the
    // command came with.
    const u8 st0 = cmd->b[0];
    mod_queue_status_t st = *cmd;
    u8 *b = st.b;
    if (st0 == 5) {
        st = {{5, static_cast<u8>(texit), cmd->b[2], 0, 0, 0}};
    } else if (st0 >= 101 && st0 <= 103) {
        // x is the part of the device's areas that exist and are in m. For dev_msk 0110 and cap
        // 1111, m 1000 gives state 1, m 0110 gives state 2 and m 0010, only a part, gives state 3.
        const u32 x = cap & dev_msk & m;
        if (!x) b[0] = 1, b[1] = 0;
        else if (x == dev_msk) b[0] = 2, b[1] = static_cast<u8>(texit);
        else b[0] = 3, b[1] = static_cast<u8>(texit);
        b[3] = b[4] = 0;
    }
    // Must follow the recompute above, which zeroes b[3] and b[4] and would wipe these durations.
    if (b[2] >= 3 && b[2] <= 10 && fixed_flg) b[3] = 0, b[4] = 180;
    if (b[2] == 11) b[3] = 0, b[4] = 10;
    // Only 101 is suppressed when it works out to state 1; 102 and 103 with the same result are
    // still delivered.
    if (st0 == 101 && b[0] == 1) return 0;
    // States 1, 2, 3 and 6 go to the device whatever its areas; any other, such as 5, needs an
    // existing area in common with m. *out is written only when 1 is returned.
    if (b[0] != 1 && b[0] != 2 && b[0] != 3 && b[0] != 6 && !(cap & dev_msk & m)) return 0;
    *out = st;
    return 1;
}
