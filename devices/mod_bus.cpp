// mod_bus.cpp: MOD_BUS, the panel's side of the wired field bus. Detects the bus interface (hello
// item 63 with a 10 s watchdog), keeps its device row, uploads the node table, sends bus frames for
// the other modules at once (PDU 70) and runs its own command queue tbl_exe_bus (one command in
// flight, retries), with configurations, keypad blocks and device commands.
//   MOD_EVE_PSC_IND_ITEM         item 63: hello; item 69: a bus report (mod_bus_rep.cpp)
//   MOD_EVE_INSTALL / _START     clear bus_var / bind timers 25, 28, 31, frames on, watchdog on
//   MOD_EVE_SYSTEM_TIMER         25 queue tick, 28 hello time-out, 31 keypad refresh
//   MOD_EVE_BUS_DEV_DEL          {device record} delete a bus device
//   MOD_EVE_BUS_IFA_PRESENT      {present, model, byte 1, firmware, hello flag, serial}
//   MOD_EVE_BUS_CFG              {u8 tries, device record} queue a configuration
//   MOD_EVE_BUS_TX_MSG_REQ/_CFM  send a frame at once and answer it / answers to our own frames
//   MOD_EVE_BUS_SIR_REFRESH      reconfigure the bus sirens
//   MOD_EVE_BUS_IFA_WDOG_START   start the hello watchdog
//   MOD_EVE_BUS_DEV_CMD          {device record, u32 value} queue a device command
//   MOD_EVE_BUS_VODREL_*         the display keypads (mod_bus_kbd.cpp)
#include <cstdio>
#include <cstring>
#include "devices/mod_bus.h"
#include "devices/mod_rf.h"
#include "runtime/log.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/rtc.h"
#include <unistd.h>

// Runs the field bus on one module thread around the state in bus_var. A hello from the interface,
// or its time-out, decides on a firmware update; bus_present then writes the interface row,
// uploads the node table, queues the pending configurations and starts the queue tick. Each tick
// takes at most one command from tbl_exe_bus, posts it to this same module as a transmit request
// and sets busy until the answer comes back. The answer clears busy and, on failure, queues the
// command again with one try fewer. Other modules' requests use the same transmit path but skip
// the queue and busy.
bus_var_t bus_var;
// The exchange with the co-processor goes through this pointer for frames, the node table and
// deletions alike, so a replacement sees all three.
int (*bus_pdu_req_fn)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len) = mod_psc_pdu_req_cfm;
int (*bus_login_fn)(mod_login_req_t *req, mod_login_res_t *res) = mod_login_req_cfm;
static void bus_sleep_ms(u32 ms) { usleep(ms * 1000); }
void (*bus_sleep_fn)(u32 ms) = bus_sleep_ms;

inline constexpr u32 BUS_TERM_IND_PNP = 49;

struct bus_present_t {              // MOD_EVE_BUS_IFA_PRESENT
    u32 present;
    u8 model, b1, fw, pad;
    // 1 when the event was built from a hello. Only then does bus_present use the model, firmware
    // and serial to create or update the interface row.
    u32 hello_flg;
    u32 sn;
};
static_assert(sizeof(bus_present_t) == 16);
struct bus_dev_cmd_t {              // MOD_EVE_BUS_DEV_CMD
    app_db_dev_rec_t dev;
    // Only the low byte goes on the bus.
    u32 value;
};

// Bus devices are looked up and addressed by serial as radio devices are.
u32 bus_dev_first_get(const char *where, app_db_dev_rec_t *rec) { return rf_dev_first_get(where, rec); }
u32 bus_sn_of(const app_db_dev_rec_t *dev, u32 *sn) { return rf_sn_of(dev, sn); }

void bus_dev_act_send(const app_db_dev_rec_t *dev, u32 bit, u32 on)
{
    mod_cen_dev_act_t a = {};
    a.dev = *dev;
    a.eve_msk = bit;
    a.on_flg = on;
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &a))
        my_printf("[BUS ] bus_dev_act_send: activity %08X of device %u not sent\n", bit, dev->id);
}

// Loads the row of the one bus interface; a 0 result is how callers learn that none has been
// stored yet.
static u32 bus_ifa_get(app_db_dev_rec_t *ifa) { return app_db_dev_unique_info_get(ifa, "ALARM", "ALA050"); }
static void bus_ifa_anom(u32 on);

// ---- frames ----

u32 bus_frame_send(u32 sn, u8 attr_cnt, const u8 *data, u32 len)
{
    u8 fr[PSC_REQ_DATA_MAX];
    // The header takes 5 bytes, the serial in 0..3 and the attribute count in 4, so the data may
    // fill at most the rest of the request. The test must stay ahead of the copy.
    if (len > sizeof(fr) - 5) {
        my_printf("[BUS ] bus_frame_send: frame of %u bytes refused\n", len);
        return 0;
    }
    bus_put32(fr, sn);
    fr[4] = attr_cnt;
    if (len) memcpy(fr + 5, data, len);
    u8 out[8] = {}, got = 0;
    // Sent means that the exchange worked and the answer is exactly one byte of value 1. Any other
    // length or value counts as a failure.
    return bus_pdu_req_fn(BUS_PDU_TX, fr, 5 + len, out, sizeof(out), &got) && got == 1 && out[0] == 1;
}

// Answers every request, sent or not, and returns tag, live_cnt and the data with it. The
// requester can thus build its retry from the answer alone, which is what bus_own_answer does.
static void bus_tx(u32 from_id, const mod_bus_tx_msg_req_t *req)
{
    mod_rf_tx_msg_cfm_t c = {};
    c.dev_id = req->dev_id;
    c.tag = req->tag;
    c.live_cnt = req->live_cnt;
    // len is a byte and can say up to 255 while data holds 224. The copy is cut to what fits, and
    // the same test below keeps such a request off the bus, so it is answered with ok 0.
    c.len = req->len <= RF_DATA_MAX ? req->len : RF_DATA_MAX;
    memcpy(c.data, req->data, c.len);
    c.extra = req->extra;
    c.ok = bus_var.tx_ena && req->len <= RF_DATA_MAX && bus_frame_send(req->sn, req->attr_cnt, req->data, req->len);
    const u32 to = from_id == MOD_SELF ? MOD_BUS : from_id;     // our own request came back through MOD_SELF
    if (!mod_send(to, MOD_EVE_BUS_TX_MSG_CFM, &c))
        my_printf("[BUS ] bus_tx: answer to module %u not sent\n", from_id);
}

// ---- the command queue ----

u32 bus_queue_put(u32 dev_id, u32 cmd, u32 tries, const u8 *blob, u32 len)
{
    app_db_exe_bus_rec_t r = {};
    // A blob that does not fit the record is refused whole, before anything is copied.
    if (len > sizeof(r.blob_buf)) return 0;
    r.bus_id = dev_id;
    r.cmd = cmd;
    r.live_cnt = tries;
    r.blob_len = len;
    if (len) memcpy(r.blob_buf, blob, len);
    // With the clock at 1000 the row is stamped 999. A clock that cannot be read, or reads 0,
    // gives 0 instead of wrapping below zero.
    r.ts = svc_db_get_current_ts(&r.ts) && r.ts ? r.ts - 1 : 0;      // the panel clock: due at once, in order
    u32 ok = app_db_exe_bus_put(&r);
    if (!ok) my_printf("[BUS ] bus_queue_put: command %u of device %u not queued\n", cmd, dev_id);
    return ok;
}

// Appends one attribute at *len and moves *len past it: id high byte, id low byte, length, value.
// Id 0x4014 with the single byte 2 becomes 40 14 01 02 and adds 4. Nothing is checked against the
// size of out, so the caller must have the room.
static void bus_attr_put(u8 *out, u32 *len, u16 id, const u8 *v, u8 n)
{
    out[*len] = u8(id >> 8);
    out[*len + 1] = u8(id);
    out[*len + 2] = n;
    memcpy(out + *len + 3, v, n);
    *len += 3u + n;
}

// Returns the number of attributes written, which goes into the frame header, or 0 when no option
// of the device is set or max is too small. The device kind picks the branch, and whatever matches
// no earlier test is treated as a sensor.
u32 bus_cfg_build(const app_db_dev_rec_t *d, u8 *out, u32 max, u32 *len)
{
    // The largest case is a sensor with every option set: 4 + 5 + 4 + 9 + 5 = 27 bytes. Attributes
    // added below must keep the total within this buffer, as it is compared with max only at the
    // end.
    u8 tmp[64];
    u32 n = 0, cnt = 0;
    // Each value is cut to its low byte. An attribute may list at most 8 values, the size of b;
    // the longest here has 6.
    auto put = [&](u16 id, std::initializer_list<u32> v) {
        u8 b[8];
        u8 k = 0;
        for (u32 x : v) b[k++] = u8(x);
        bus_attr_put(tmp, &n, id, b, k);
        cnt++;
    };
    if (app_info_dev_bus_ifa_tst(d)) {
        app_db_set_rec_t set = {};
        app_db_set_load(&set);
        put(0x6790, {set.scan_sec, d->par.bus_ifa.ombil});
    } else if (!strcmp(d->subcategory_str, "ALA034")) {
        const app_db_dev_par_sir_t &s = d->par.sir;
        if (s.vol_flg) put(0x4020, {s.vol_msg, s.vol_armdis, s.vol_prealarm});
        if (s.flash_flg) put(0x4026, {s.flash_prealarm, s.flash_onoff, s.flash_postalarm});
        if (s.shock_lev_flg) put(0x4014, {s.shock_lev});
        // The alarm time in steps of 30, held to 1..8: a talarm of 180 gives 6, 20 gives 0 and is
        // raised to 1, 600 gives 20 and is lowered to 8. A siren with its own fixed time keeps 0.
        u32 t = 0;
        if (!s.talarm_fix_flg) {
            app_db_set_rec_t set = {};
            app_db_set_load(&set);
            t = set.talarm / 30;
            t = t < 1 ? 1 : t > 8 ? 8 : t;
        }
        // Sent whatever the flags say, so a siren's configuration has at least one attribute.
        put(0x4017, {t});
    } else if (app_info_dev_tagreader_tst(d)) {
        if (d->par.tagreader.led_flg) put(0x4027, {d->par.tagreader.led, 0});
    } else if (app_info_dev_bus_vodrel_tst(d)) {
        const app_db_dev_par_vodrel_t &k = d->par.vodrel;
        put(0x6886, {k.light_sec, k.light_perc, k.volume, k.area_msk_cfg});
    } else {
        const app_db_dev_par_sen_t &s = d->par.sen;
        if (s.reed_tamper_flg) put(0x4010, {s.reed_tamper});
        if (s.led_flg) put(0x4027, {s.led, 0});
        if (s.antimask_flg) put(0x4018, {s.antimask});
        if (s.pir_a_present)
            put(0x4015, {0, s.pir_a_sensibility, s.pir_a_time_integration, s.pir_a_temperature, s.pir_a_count_impulses,
                         s.pir_a_block_tx});
        if (s.mw_flg) put(0x4016, {s.mw_sensibility, s.mw_time});
    }
    *len = n;
    // *len is already set here, so a caller must go by the returned count and not by the length.
    if (n > max) return 0;
    memcpy(out, tmp, n);
    return cnt;
}

// Posts the frame as a request to this module instead of sending it directly, so the result comes
// back as an event and ends in bus_own_answer. The caller sets busy afterwards and must keep len
// within RF_DATA_MAX, since the copy is not checked.
static void bus_self_tx(const app_db_dev_rec_t *dev, u32 tag, u32 live_cnt, u8 attr_cnt, const u8 *data, u32 len)
{
    mod_bus_tx_msg_req_t r = {};
    r.dev_id = dev->id;
    u32 sn = 0;
    bus_sn_of(dev, &sn);
    r.sn = sn;
    r.tag = tag;
    r.attr_cnt = attr_cnt;
    r.live_cnt = u8(live_cnt);
    r.len = u8(len);
    memcpy(r.data, data, len);
    mod_send(MOD_BUS, MOD_EVE_BUS_TX_MSG_REQ, &r);
}

// Updates that waited for the areas' disarming.
static void bus_fw_pending_proc(void)
{
    s32 v = 0;
    // While areas are armed the pending updates stay pending; the next queue tick asks again.
    if (app_cen_exe_area_get(1)) return;
    if (bus_ifa_fw_pending_get(&v)) {
        u32 ok = 0;
        // The return value says whether an update was run and ok how it ended. After a good one
        // the watchdog is started, because the interface has to say hello again.
        if (bus_fw_upgrade(&ok, v)) {
            if (ok) svc_hw_timing_start(SVC_HW_TIMER_BUS_GREETING, BUS_HELLO_TOUT_MS, 0);
            else bus_ifa_anom(1);
        }
    }
    if (bus_kbd_fw_pending_tst()) {
        bus_kbd_fw_run();
        mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
    }
}

void bus_queue_tick(void)
{
    bus_fw_pending_proc();
    // One command in flight at a time: busy is set below once a frame is posted and cleared by
    // bus_own_answer.
    if (bus_var.busy) return;
    app_db_exe_bus_rec_t r = {};
    if (!app_db_exe_bus_get(&r)) return;
    app_db_dev_rec_t dev = {};
    dev.id = r.bus_id;
    if (!r.bus_id || !app_db_dev_load(&dev) || dev.del_flg) return;         // dropped
    // Maps a queued command to its attribute id, fixed value length and answer tag. bus_own_answer
    // gets the command back from tags 6 to 12 as tag - 4, so the tags and the command numbers must
    // keep that distance. Tag 5 is handled there on its own, and 0 stands for a configuration.
    static const struct { u32 cmd; u16 attr; u8 len; u8 tag; } blocks[] = {
        {BUS_CMD_KBD_STATUS, 0x4204, 6, 6},   {BUS_CMD_KBD_REFRESH, 0x6887, 46, 7}, {BUS_CMD_KBD_MSG, 0x6888, 34, 8},
        {BUS_CMD_KBD_LOG, 0x6889, 48, 9},     {BUS_CMD_KBD_DOMO, 0x688a, 44, 10},   {BUS_CMD_KBD_ALARM, 0x688c, 13, 11},
        {BUS_CMD_KBD_FW_VER, 0x0103, 8, 12},  {BUS_CMD_DEV, 0x6788, 1, 5},
    };
    u8 data[RF_DATA_MAX];
    u32 len = 0;
    // The configuration is built from the device record as it is now, not as it was when queued,
    // so a retry also carries the latest settings.
    if (r.cmd == BUS_CMD_CFG) {
        u32 cnt = bus_cfg_build(&dev, data, sizeof(data), &len);
        if (!cnt) return;
        bus_self_tx(&dev, 0, r.live_cnt, u8(cnt), data, len);
        bus_var.busy = 1;
        return;
    }
    for (const auto &b : blocks) {
        if (b.cmd != r.cmd) continue;
        // A blob shorter than the block is dropped; of a longer one only the first b.len bytes are
        // sent.
        if (r.blob_len < b.len) return;
        if (b.cmd == BUS_CMD_KBD_STATUS && (!app_info_dev_bus_vodrel_tst(&dev) || !sys.bus_kind_flg)) return;
        if (b.cmd == BUS_CMD_DEV && !sys.bus_kind_flg) return;
        // Only a message queued under the interface's own id carries its text. For another device
        // the frame has no attributes, and as its answer then has length 0, bus_own_answer does
        // not retry it.
        if (b.cmd == BUS_CMD_KBD_MSG && !app_info_dev_bus_ifa_tst(&dev)) {
            bus_self_tx(&dev, b.tag, r.live_cnt, 0, nullptr, 0);            // an empty frame
            bus_var.busy = 1;
            return;
        }
        if (b.cmd == BUS_CMD_KBD_FW_VER) my_printf("[BUS] %s VODREL_FW_REQ\n", "bus_queue_tick");
        // The longest block takes 3 + 48 = 51 bytes, well inside data.
        bus_attr_put(data, &len, b.attr, r.blob_buf, b.len);
        bus_self_tx(&dev, b.tag, r.live_cnt, 1, data, len);
        bus_var.busy = 1;
        return;
    }
}

// Ends the command in flight. Each failure uses up one try: a command queued with 3 goes out with
// live_cnt 3, 2 and 1, and the failure of the last is final.
void bus_own_answer(const mod_rf_tx_msg_cfm_t *c)
{
    // Cleared before any of the returns below, so that a failed command or a device that cannot be
    // loaded does not hold up the queue.
    bus_var.busy = 0;
    if (c->ok == 1) return;
    app_db_dev_rec_t dev = {};
    dev.id = c->dev_id;
    if (!app_db_dev_load(&dev)) return;
    if (c->tag == 0) {
        // The last try of a configuration failed, so MOD_CEN is told through the device's activity
        // bit. The other commands end without a report.
        if (c->live_cnt < 2) {
            bus_dev_act_send(&dev, VDEV_CFG_BIT, 1);
            return;
        }
        mod_dev_cfg_req_t q = {};
        // At least 1 here, as live_cnt is 2 or more.
        q.tries = u8(c->live_cnt - 1);
        q.dev = dev;
        mod_send(MOD_BUS, MOD_EVE_BUS_CFG, &q);
        return;
    }
    if (c->live_cnt < 2 || c->len < 3) return;
    // The answer returns the frame as it was sent, one attribute with a 2-byte id and a length
    // byte, so the queued blob starts at byte 3.
    const u8 *blob = c->data + 3;
    const u32 blen = c->data[2];
    // The length byte must agree with the returned data, or the new blob would include bytes that
    // were not part of the frame.
    if (3 + blen > c->len) return;
    if (c->tag == 5) {
        bus_queue_put(dev.id, BUS_CMD_DEV, c->live_cnt - 1u, blob, 1);
        return;
    }
    if (c->tag < 6 || c->tag > 12) return;
    char cond[40];
    snprintf(cond, sizeof(cond), "bus_id = %u", dev.id);
    // A block is retried only when nothing else is queued for the device, whatever its command, so
    // an old block does not follow newer ones. Starting at 1 means that a count left unwritten
    // also stops the retry.
    u32 cnt = 1;
    if (!app_db_exe_bus_rec_cnt_get(&cnt, cond) || cnt != 0) return;
    bus_queue_put(dev.id, c->tag - 4, c->live_cnt - 1u, blob, blen);
}

// ---- start of the bus ----

static void bus_ifa_anom(u32 on)
{
    app_db_dev_rec_t ifa;
    // Without a stored interface there is no device to attach the anomaly to, and nothing is sent.
    if (bus_ifa_get(&ifa)) bus_dev_act_send(&ifa, VDEV_ANOM2_BIT, on);
}

// Fills one byte per node with its model code, 0 where there is no device. Node n goes to index n
// + 1 and index 0 stays 0: node 5 with the model text "0x1A" puts 0x1A at tbl[6]. Returns 0 only
// when the query fails; a bus without devices gives a table of zeros and 1.
u32 bus_node_tbl_build(u8 *tbl)
{
    memset(tbl, 0, BUS_NODE_TBL_LEN);
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, "category_str = 'ALARM' AND ord = 0 AND del_flg = 0", "id ASC", 0, 0, &q)) return 0;
    app_db_dev_rec_t d;
    while (app_db_dev_rec_fetch(&d, &q)) {
        if (!app_info_dev_bus_devices_tst(&d)) continue;
        char phy[16] = {};
        // The text must be "0x" and two digits, because the code is read from its third character
        // on.
        if (!app_info_brand_model_str_to_phy_str(&d, phy, sizeof(phy)) || strlen(phy) != 4) continue;
        u8 node = 0;
        app_info_dev_bus_sn_str_to_node(&node, d.sn_str);
        // Nodes 0 to 127 fill indexes 1 to 128; a higher one is left out.
        if (node > 127) continue;
        tbl[node + 1] = u8(strtoul(phy + 2, nullptr, 16));
    }
    svc_db_qres_free(&q);
    return 1;
}

// Returns 1 only when the co-processor answers with the single byte 1. bus_present makes the
// keypad update and the restart depend on it.
static u32 bus_node_tbl_upload(void)
{
    u8 tbl[BUS_NODE_TBL_LEN];
    if (!bus_node_tbl_build(tbl)) return 0;
    u8 out[8] = {}, got = 0;
    u32 ok = bus_pdu_req_fn(BUS_PDU_NODE_TBL, tbl, sizeof(tbl), out, sizeof(out), &got) && got == 1 && out[0] == 1;
    my_printf("[BUS ] node table %s\n", ok ? "uploaded" : "refused");
    return ok;
}

// Posts the event instead of writing the queue, so the handler's check of sys.bus_kind_flg and its
// default for 0 tries apply here too.
static void bus_cfg_queue(const app_db_dev_rec_t *dev, u32 tries)
{
    mod_dev_cfg_req_t q = {};
    q.tries = u8(tries);
    q.dev = *dev;
    mod_send(MOD_BUS, MOD_EVE_BUS_CFG, &q);
}

// Brings the stored interface and the queue into line with the reported presence. Absence raises
// the anomaly; a hello first creates or updates the row; presence of either kind then clears the
// anomaly and queues the configurations.
static void bus_present(const bus_present_t *p)
{
    bus_var.present = p->present;
    app_db_dev_rec_t ifa = {};
    u32 have = bus_ifa_get(&ifa);
    if (!p->present) {
        if (have) bus_dev_act_send(&ifa, VDEV_ANOM2_BIT, 1);
    } else if (p->hello_flg) {
        char fw[17];
        // High nibble major, low nibble minor: 0x23 becomes "2.3".
        snprintf(fw, sizeof(fw), "%d.%d", p->fw >> 4, p->fw & 15);
        u32 done = 0;
        if (!have) {
            char phy[8];
            snprintf(phy, sizeof(phy), "0x%02X", p->model);
            // The model must be in the catalogue and also be a bus interface, otherwise a code
            // belonging to another kind of device would be stored as one.
            if (!app_info_brand_model_to_dev("ALARM", &ifa, phy, APP_INFO_BRAND_DEF, 0) || !app_info_dev_bus_ifa_tst(&ifa)) {
                my_printf("[BUS ] bus_present: no catalogue model %s, nothing created\n", phy);
            } else {
                ifa.area_msk = app_cen_exe_area_capability_get();
                snprintf(ifa.fw_ver_str, sizeof(ifa.fw_ver_str), "%s", fw);
                snprintf(ifa.sn_str, sizeof(ifa.sn_str), "%08X", p->sn);
                ifa.ena_flg = 1;
                ifa.ord = 0;
                // Both flags follow the insert: have lets the new row receive its activity and
                // configuration below, done allows the table upload.
                have = done = app_db_dev_rec_insert(&ifa, 0);
                if (!done) my_printf("[BUS ] bus_present: interface not inserted\n");
            }
        } else {
            char sql[160];
            // Selects by parent_id, so all rows under the interface's parent get the new firmware
            // and serial.
            my_sprintf(sql, "UPDATE tbl_dev SET fw_ver_str = '%q', sn_str = '%08X' WHERE parent_id = %lu", fw, p->sn,
                       (unsigned long)ifa.parent_id);
            done = svc_db_exec(sql, nullptr);
            // Reads the row again, since the whole record is copied into the activity and
            // configuration events below.
            if (done) bus_ifa_get(&ifa);
        }
        // The keypad update and the restart follow only when the row was written and the
        // co-processor took the node table.
        if (done && bus_node_tbl_upload()) {
            bus_kbd_fw_run();
            mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
        }
    }
    if (p->present) {
        if (have) {
            bus_dev_act_send(&ifa, VDEV_ANOM2_BIT, 0);
            bus_cfg_queue(&ifa, 0);
        }
        svc_db_qres_t q = nullptr;
        if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND cfg_flg = 1 AND del_flg = 0", "id ASC", 0, 0, &q)) {
            app_db_dev_rec_t d;
            while (app_db_dev_rec_fetch(&d, &q))
                if (app_info_dev_bus_devices_tst(&d)) bus_cfg_queue(&d, 0);
        }
        svc_db_qres_free(&q);
        // The periodic tick is started once and runs on through later hellos and absences; only
        // MOD_EVE_INSTALL clears the flag.
        if (!bus_var.tick_on) {
            svc_hw_timing_start(SVC_HW_TIMER_BUS, BUS_TICK_MS, 1);
            bus_var.tick_on = 1;
        }
    }
    // The configuration events posted above are handled after this function returns, and their
    // handler drops them unless this flag is set.
    sys.bus_kind_flg = bus_var.present;
    bus_var.refresh_cnt = 0;
    svc_hw_timing_start(SVC_HW_TIMER_BUS_KBD_REFRESH, 1000, 0);
}

static void bus_hello(const mod_psc_ind_t *ind)
{
    // The hello data is exactly 8 bytes, with the model in byte 1, the firmware in 2 and the
    // serial big-endian in 3 to 6. Other lengths are ignored and leave the watchdog running.
    if (ind->frame[2] != 8) return;
    const u8 *d = ind->frame + 3;
    // From now on a MOD_EVE_BUS_IFA_WDOG_START is skipped, until MOD_EVE_START allows it again.
    bus_var.wdog_ena = 0;
    // A time of 0 stops the timer.
    svc_hw_timing_start(SVC_HW_TIMER_BUS_GREETING, 0, 0);
    my_printf("[BUS] %s TIMING_MOD_BUS_RES_IND_CHECK_ID Stop\n", "mod_bus");
    bus_present_t p = {1, d[1], d[0], d[2], 0, 1, bus_be32(d + 3)};
    if (app_cen_exe_area_get(1)) {              // no update while armed: the bus runs as it is
        bus_ifa_fw_defer(d[2]);
        mod_send(MOD_BUS, MOD_EVE_BUS_IFA_PRESENT, &p);
        return;
    }
    // No update needed: the presence is posted and the bus comes up. Update done: the presence is
    // held back and the watchdog waits for the next hello. After the last failed try nothing is
    // posted, and the anomaly stays raised.
    for (u32 i = 1; i <= BUS_HELLO_FW_TRIES; i++) {
        u32 ok = 0;
        if (!bus_fw_upgrade(&ok, d[2])) {
            mod_send(MOD_BUS, MOD_EVE_BUS_IFA_PRESENT, &p);
            return;
        }
        if (ok) {
            svc_hw_timing_start(SVC_HW_TIMER_BUS_GREETING, BUS_HELLO_TOUT_MS, 0);
            my_printf("[BUS] %s TIMING_MOD_BUS_RES_IND_CHECK_ID Retrig\n", "mod_bus");
            return;
        }
        my_printf("[BUS] %s BUS Update failure cnt: %d\n", "mod_bus", (int)i);
        bus_ifa_anom(1);
    }
}

// No hello came in time, so there is no version to compare and -1 is passed in its place. A good
// update starts the wait again; otherwise the anomaly is raised and the timer is left stopped.
static void bus_hello_tout(void)
{
    my_printf("[BUS] %s TIMING_MOD_BUS_RES_IND_CHECK_ID Timeout\n", "mod_bus");
    if (app_cen_exe_area_get(1)) {              // the forced update waits for the areas' disarming
        bus_ifa_fw_defer(-1);
        bus_ifa_anom(1);
        // Started again while armed, so the check repeats until a hello arrives or the areas are
        // disarmed.
        svc_hw_timing_start(SVC_HW_TIMER_BUS_GREETING, BUS_HELLO_TOUT_MS, 0);
        return;
    }
    u32 ok = 0;
    if (bus_fw_upgrade(&ok, -1) && ok) svc_hw_timing_start(SVC_HW_TIMER_BUS_GREETING, BUS_HELLO_TOUT_MS, 0);
    else bus_ifa_anom(1);
}

// ---- deletion, sirens, device commands ----

static void bus_dev_del(const app_db_dev_rec_t *par)
{
    app_db_dev_rec_t dev = *par;
    // The interface is told before the row goes. Its answer is not looked at, so the row is
    // deleted even when the bus does not respond.
    if (sys.bus_kind_flg) {
        u8 b[5] = {};
        u32 sn = 0;
        bus_sn_of(&dev, &sn);
        bus_put32(b, sn);
        bus_pdu_req_fn(BUS_PDU_DEL, b, sizeof(b), nullptr, 0, nullptr);
    }
    u32 ok = app_db_dev_rec_delete(&dev);
    if (!ok) my_printf("[BUS ] bus_dev_del: device %u not deleted\n", dev.id);
    // Three fixed text fields at offsets 0, 17 and 34, 50 bytes in all, each NUL-terminated by
    // snprintf.
    char pay[17 + 17 + 16] = {};
    snprintf(pay, 17, "%s", "DELETE");
    snprintf(pay + 17, 17, "%s", "DEV");
    snprintf(pay + 34, 16, "%s", ok ? "DELETED" : "ERROR");
    cen_term_ind(TERM_IND_MENU_ACT_ANSW, nullptr, pay, sizeof(pay));
    mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
}

// Sends no configuration itself: raising the counter makes each stored record differ, and the
// device store is the sender of configuration events.
static void bus_sir_refresh(void)
{
    if (!sys.bus_kind_flg) return;
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, "category_str = 'ALARM' AND subcategory_str = 'ALA034' AND del_flg = 0", "id ASC", 0, 0, &q))
        return;
    app_db_dev_rec_t d;
    while (app_db_dev_rec_fetch(&d, &q)) {
        // The configuration of a siren with a fixed time does not contain the general alarm time,
        // so it has nothing to refresh.
        if (d.par.sir.talarm_fix_flg) continue;
        d.par.sir.sir_cfg_cnt++;
        u32 changed = 0;
        if (!app_db_dev_rec_update(&d, &changed)) my_printf("[BUS ] bus_sir_refresh: siren %u not saved\n", d.id);
    }
    svc_db_qres_free(&q);
}

int mod_bus(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *ind = static_cast<const mod_psc_ind_t *>(par);
        // frame[1] is the item, frame[2] the data length and the data starts at 3. The length test
        // for a report keeps the decoder inside the frame.
        if (ind->frame[1] == BUS_ITEM_HELLO) bus_hello(ind);
        else if (ind->frame[1] == BUS_ITEM_REPORT && ind->frame[2] <= PSC_FRAME_SIZE - 3)
            bus_report_proc(ind->frame + 3, ind->frame[2]);
        break;
    }
    case MOD_EVE_INSTALL: bus_var = {}; break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_BUS, MOD_BUS, MOD_BUS, 0);
        // the one-shot timers carry a parameter, so a pending queue tick never swallows them
        svc_hw_timing_install(1, SVC_HW_TIMER_BUS_GREETING, MOD_BUS, MOD_BUS, 1);
        svc_hw_timing_install(1, SVC_HW_TIMER_BUS_KBD_REFRESH, MOD_BUS, MOD_BUS, 1);
        bus_var.tx_ena = 1;
        bus_var.wdog_ena = 1;
        sys.kbd_refresh_flg = 1;
        break;
    case MOD_EVE_SYSTEM_TIMER: {
        mod_timer_par_t t;
        memcpy(&t, par, sizeof(t));
        if (t.timer_idx == SVC_HW_TIMER_BUS) bus_queue_tick();
        else if (t.timer_idx == SVC_HW_TIMER_BUS_GREETING) bus_hello_tout();
        else if (t.timer_idx == SVC_HW_TIMER_BUS_KBD_REFRESH) bus_kbd_refresh_now();
        break;
    }
    case MOD_EVE_BUS_DEV_DEL: bus_dev_del(static_cast<const app_db_dev_rec_t *>(par)); break;
    case MOD_EVE_BUS_IFA_PRESENT: {
        bus_present_t p;
        memcpy(&p, par, sizeof(p));
        bus_present(&p);
        break;
    }
    case MOD_EVE_BUS_CFG: {
        mod_dev_cfg_req_t q;
        memcpy(&q, par, sizeof(q));
        // 0 tries becomes one try here. Without a bus the request is dropped.
        if (sys.bus_kind_flg) bus_queue_put(q.dev.id, BUS_CMD_CFG, q.tries ? q.tries : 1, nullptr, 0);
        break;
    }
    case MOD_EVE_BUS_TX_MSG_REQ: {
        mod_bus_tx_msg_req_t r;
        memcpy(&r, par, sizeof(r));
        bus_tx(from_id, &r);
        break;
    }
    case MOD_EVE_BUS_TX_MSG_CFM: {
        mod_rf_tx_msg_cfm_t c;
        memcpy(&c, par, sizeof(c));
        bus_own_answer(&c);
        break;
    }
    case MOD_EVE_BUS_SIR_REFRESH: bus_sir_refresh(); break;
    case MOD_EVE_BUS_IFA_WDOG_START:
        if (bus_var.wdog_ena) {
            svc_hw_timing_start(SVC_HW_TIMER_BUS_GREETING, BUS_HELLO_TOUT_MS, 0);
            my_printf("[BUS] %s TIMING_MOD_BUS_RES_IND_CHECK_ID Start\n", "mod_bus");
        } else {
            my_printf("[BUS] %s TIMING_MOD_BUS_RES_IND_CHECK_ID Start skipped\n", "mod_bus");
        }
        break;
    case MOD_EVE_BUS_DEV_CMD: {
        bus_dev_cmd_t c;
        memcpy(&c, par, sizeof(c));
        u8 v = u8(c.value);
        if (sys.bus_kind_flg) bus_queue_put(c.dev.id, BUS_CMD_DEV, BUS_TRIES, &v, 1);
        break;
    }
    case MOD_EVE_BUS_VODREL_STATUS: bus_kbd_status(static_cast<const u8 *>(par)); break;
    case MOD_EVE_BUS_VODREL_REFRESH: bus_kbd_refresh_dist(static_cast<const u8 *>(par)); break;
    case MOD_EVE_BUS_VODREL_MSG: {
        app_db_dev_rec_t ifa;
        // Queued under the interface's id, which is what makes bus_queue_tick send the text and
        // not an empty frame.
        if (bus_ifa_get(&ifa)) bus_vodrel_msg_send(static_cast<const u8 *>(par), ifa.id, BUS_TRIES);
        break;
    }
    case MOD_EVE_BUS_VODREL_LOG: case MOD_EVE_BUS_VODREL_DOMO: case MOD_EVE_BUS_VODREL_ALARM: case MOD_EVE_BUS_FW_VER_REQ: {
        const u8 *p = static_cast<const u8 *>(par);
        u32 id;
        memcpy(&id, p, 4);
        const u32 cmd = eve_id == MOD_EVE_BUS_VODREL_LOG ? BUS_CMD_KBD_LOG : eve_id == MOD_EVE_BUS_VODREL_DOMO ? BUS_CMD_KBD_DOMO
                      : eve_id == MOD_EVE_BUS_VODREL_ALARM ? BUS_CMD_KBD_ALARM : BUS_CMD_KBD_FW_VER;
        // The payload is a u32 device id followed by the block, so the sender must supply 4 + len
        // bytes, 52 for a log. The lengths must match the table in bus_queue_tick, which drops a
        // shorter blob.
        const u32 len = cmd == BUS_CMD_KBD_LOG ? 48 : cmd == BUS_CMD_KBD_DOMO ? 44 : cmd == BUS_CMD_KBD_ALARM ? 13 : 8;
        bus_queue_put(id, cmd, BUS_TRIES, p + 4, len);
        break;
    }
    case MOD_EVE_BUS_VODREL_REFRESH_SYNC:
        if (bus_var.present) {
            my_printf("[BUS] %s MOD_EVE_BUS_VODREL_REFRESH_SYNC\n", "mod_bus");
            bus_var.refresh_cnt = 2;
            bus_kbd_refresh_now();
        }
        break;
    default: break;
    }
    return 1;
}
