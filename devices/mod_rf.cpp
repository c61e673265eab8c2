// mod_rf.cpp: MOD_RF, the panel's side of the radio link. Registers the enrolled radio devices
// with the co-processor and starts the radio, decodes received frames (raw attributes to MOD_CEN,
// reports of enrolled devices to the class handlers of mod_rf_rep.cpp), and keeps the one radio
// transmit FIFO (tbl_exe_rf): one transmission in flight, answered to its requester.
//   MOD_EVE_PSC_IND_ITEM       item 34: a radio frame; item 54 {result}: the transmit result
//   MOD_EVE_COUNTDOWN_EXPIRED  the transmit guard (no result in time) or the next start try
//   MOD_EVE_RF_DEV_DEL         {device record} delete a radio device
//   MOD_EVE_RF_ID_RD/_WR       the radio identity of the test pages
//   MOD_EVE_RF_TX_MSG_CFM      answers to MOD_RF's own requests (tag 1, tag 2)
//   MOD_EVE_RF_TX_MSG_REQ      {mod_rf_tx_msg_req_t} queue one transmission
//   MOD_EVE_INSTALL / _START   clear rf_var / registration and radio start
//   MOD_EVE_RF_SEN_CFG         {device record} configuration of a detector behind a repeater
#include <cstring>
#include "devices/mod_rf.h"
#include "runtime/log.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/sys.h"

rf_var_t rf_var;

static u32 rf_be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
static void rf_put32(u8 *p, u32 v)
{
    p[0] = u8(v >> 24); p[1] = u8(v >> 16); p[2] = u8(v >> 8); p[3] = u8(v);
}

u32 mod_rf_frame_walk(const u8 *data, u32 n, rf_attr_fn_t fn, void *ctx)
{
    if (!data || n < RF_FRAME_HDR_LEN) return 0;
    u32 alen = data[14];
    if (alen == 0 || alen > n - RF_FRAME_HDR_LEN) return 0;
    mod_rf_frame_t fr = {.kind = data[0], .sn = rf_be32(data + 1), .radio_word = rf_be32(data + 9),
                         .signal = data[13]};
    const u8 *a = data + RF_FRAME_HDR_LEN;
    u32 pos = 0;
    while (pos < alen) {
        if (alen - pos < 3 || a[pos + 2] > alen - pos - 3) return 0;      // runs past attr_len
        mod_rf_attr_t at = {.id = u16(a[pos] << 8 | a[pos + 1]), .len = a[pos + 2], .val = a + pos + 3};
        pos += 3u + at.len;
        if (fn && !fn(ctx, &fr, &at)) break;
    }
    return 1;
}

u8 rf_repeater_kind_map(u8 kind)
{
    switch (kind) {
    case 6: case 16: return 2;
    case 8: return 7;
    case 9: case 14: return 1;
    case 11: case 15: return 10;
    default: return kind;
    }
}

u32 rf_dev_first_get(const char *where, app_db_dev_rec_t *rec)
{
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, "id ASC", 0, 1, &q)) return 0;
    u32 res = app_db_dev_rec_fetch(rec, &q);
    svc_db_qres_free(&q);
    return res;
}

static u32 rf_sn_of(const app_db_dev_rec_t *dev, u32 *sn)
{
    char *end = nullptr;
    unsigned long v = strtoul(dev->sn_str, &end, 16);
    if (!dev->sn_str[0] || *end || v > 0xFFFFFFFFul) return 0;
    *sn = u32(v);
    return 1;
}

int mod_rf_tx_msg_req_repeater_integrate(const app_db_dev_rec_t *dev, mod_rf_tx_msg_req_t *req, u32 attr_id)
{
    if (dev->send_via_repeater_id == 0) return 1;
    app_db_dev_rec_t rep = {};
    rep.id = dev->send_via_repeater_id;
    u32 sn = 0;
    if (!app_db_dev_load(&rep) || !rf_sn_of(&rep, &sn)) {
        my_printf("[RF  ] mod_rf_tx_msg_req_repeater_integrate: repeater %u of device %u not read\n",
                  dev->send_via_repeater_id, dev->id);
        return 0;
    }
    req->repeater_sn = sn;
    req->repeater_attr = attr_id;
    req->kind = rf_repeater_kind_map(req->kind);
    return 1;
}

// ---- co-processor requests ----

// 1 when the request succeeded and its confirmation is one non-zero byte.
static u32 rf_req_one_byte(u8 code, const u8 *data, u32 n)
{
    u8 out[PSC_CFM_PAYLOAD_MAX];
    u8 got = 0;
    if (!mod_psc_pdu_req_cfm(code, data, n, out, sizeof(out), &got)) return 0;
    return got == 1 && out[0] != 0;
}

static void rf_start_radio(void)
{
    static const u8 start[1] = {3};
    rf_var.start_try_cnt++;
    if (rf_req_one_byte(RF_PDU_START, start, 1)) {
        my_printf("[RF  ] radio started\n");
        rf_var.start_flg = 1;
        return;
    }
    my_printf("[RF  ] rf_start_radio: try %u refused, again in %u s\n", rf_var.start_try_cnt, RF_START_RETRY_SEC);
    mod_countdown_set(RF_COUNTDOWN_SLOT, RF_START_RETRY_SEC, MOD_RF, 0);
}

static void rf_start(void)
{
    if (sys.new_install_flg) {
        u8 zero[4] = {0, 0, 0, 0};
        if (!mod_psc_pdu_req_cfm(RF_PDU_DEL, zero, 4, nullptr, 0, nullptr)) {
            my_printf("[RF  ] rf_start: the radio's device list was not cleared, radio not started\n");
            rf_var.start_flg = 1;
            return;
        }
    }
    if (sys.db_restored_rf_flg) {
        app_db_dev_rec_t car;
        u8 id[12];
        if (!app_db_dev_unique_info_get(&car, "ALARM", "ALA201")) {
            my_printf("[RF  ] rf_start: no carrier identity, radio not started\n");
            rf_var.start_flg = 1;
            return;
        }
        rf_put32(id, car.par.carrier.rf_id_a);
        rf_put32(id + 4, car.par.carrier.rf_id_b);
        rf_put32(id + 8, car.par.carrier.rf_id_c);
        if (!mod_psc_pdu_req_cfm(RF_PDU_ID_WR, id, 12, nullptr, 0, nullptr)) {
            my_printf("[RF  ] rf_start: the radio identity was not written, radio not started\n");
            rf_var.start_flg = 1;
            return;
        }
        my_printf("[RF  ] radio identity restored, reboot\n");
        prog_reboot();
    }
    svc_db_qres_t q = nullptr;
    char where[96];
    my_sprintf(where, "category_str = '%q' AND ord = 0 AND del_flg = 0", "ALARM");
    u32 last_ok = 1, cnt = 0;
    if (app_db_dev_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t r;
        while (app_db_dev_rec_fetch(&r, &q)) {
            if (!app_info_dev_kbd_tst(&r) && !app_info_dev_rem_tst(&r) && !app_info_dev_sen_tst(&r) &&
                !(app_info_dev_sir_tst(&r) && strcmp(r.subcategory_str, "ALA034") != 0) &&
                !app_info_dev_repeater_tst(&r) && !app_info_dev_tagelockreader_tst(&r) &&
                !app_info_dev_relay_tst(&r))
                continue;
            u32 sn = 0;
            if (!rf_sn_of(&r, &sn)) continue;
            u8 reg[11];
            rf_put32(reg, sn);
            rf_put32(reg + 4, r.pair_seed);
            reg[8] = u8(r.pair_rx_mode);
            reg[9] = u8(r.pair_data_a);
            reg[10] = u8(r.pair_data_b);
            last_ok = rf_req_one_byte(RF_PDU_REG, reg, sizeof(reg));
            if (!last_ok) my_printf("[RF  ] rf_start: device %08X not registered\n", sn);
            cnt++;
        }
        svc_db_qres_free(&q);
    }
    if (!last_ok) {
        my_printf("[RF  ] rf_start: the last registration failed, radio not started\n");
        rf_var.start_flg = 1;
        return;
    }
    my_printf("[RF  ] %u radio devices registered\n", cnt);
    rf_start_radio();
}

// ---- the transmit FIFO ----

static void rf_tx_answer(u32 mod_id, const mod_rf_tx_msg_req_t *req, u32 ok)
{
    mod_rf_tx_msg_cfm_t c = {};
    c.dev_id = req->dev_id;
    c.tag = req->tag;
    c.ok = ok;
    c.live_cnt = req->live_cnt;
    c.len = req->len;
    memcpy(c.data, req->data, sizeof(c.data));
    c.extra = req->extra;
    if (mod_id >= MOD_NUM) return;
    if (!mod_send(mod_id, MOD_EVE_RF_TX_MSG_CFM, &c))
        my_printf("[RF  ] rf_tx_answer: answer to module %u not sent\n", mod_id);
}

// Builds the radio transmit frame of req into out (room RF_TX_FRAME_MAX); its length, 0 when
// it does not fit one request.
static u32 rf_tx_frame_build(const mod_rf_tx_msg_req_t *req, u8 *out)
{
    u32 len = req->len > RF_DATA_MAX ? RF_DATA_MAX : req->len;
    if (req->repeater_sn == 0) {
        if (len + 6 > RF_TX_FRAME_MAX) return 0;
        rf_put32(out, req->sn);
        out[4] = req->attr_cnt;
        out[5] = req->kind;
        memcpy(out + 6, req->data, len);
        return len + 6;
    }
    if (len + 13 > RF_TX_FRAME_MAX) return 0;
    rf_put32(out, req->repeater_sn);
    out[4] = u8(req->attr_cnt + 1);
    out[5] = req->kind;
    out[6] = u8(req->repeater_attr >> 8);
    out[7] = u8(req->repeater_attr);
    out[8] = 4;
    rf_put32(out + 9, req->sn);
    memcpy(out + 13, req->data, len);
    return len + 13;
}

static void rf_tx_result(u8 result);

// Sends the FIFO head; a refused send becomes a failed result on the normal path.
static void rf_tx_send_proc(void)
{
    app_db_exe_rf_rec_t rec;
    if (!app_db_exe_rf_rd(&rec)) return;
    mod_rf_tx_msg_req_t req = {};
    memcpy(&req, rec.blob_buf, rec.blob_len < sizeof(req) ? rec.blob_len : sizeof(req));
    rf_var.tx_flg = 1;
    rf_var.tx_seq++;
    if (rf_var.tx_seq == 0) rf_var.tx_seq = 1;
    mod_countdown_set(RF_COUNTDOWN_SLOT, RF_TX_GUARD_SEC, MOD_RF, rf_var.tx_seq);
    u8 fr[RF_TX_FRAME_MAX];
    u32 n = rf_tx_frame_build(&req, fr);
    u8 out[PSC_CFM_PAYLOAD_MAX];
    u8 got = 0;
    if (n == 0) {
        my_printf("[RF  ] rf_tx_send_proc: request of device %u too long for one frame\n", req.dev_id);
    } else if (mod_psc_pdu_req_cfm(RF_PDU_TX, fr, n, out, sizeof(out), &got) && got == 1 && out[0] == 1) {
        return;                     // the result comes as item 54
    } else {
        my_printf("[RF  ] rf_tx_send_proc: transmission to %08X refused\n", req.sn);
    }
    rf_tx_result(0);
}

// The result of the transmission in flight: pop the head, answer its requester, send the next.
static void rf_tx_result(u8 result)
{
    if (!rf_var.tx_flg) {
        my_printf("[RF  ] rf_tx_result: result %u with nothing in flight, dropped\n", result);
        return;
    }
    rf_var.tx_flg = 0;
    mod_countdown_set(RF_COUNTDOWN_SLOT, 0, MOD_RF, 0);
    app_db_exe_rf_rec_t rec;
    if (app_db_exe_rf_get(&rec)) {
        mod_rf_tx_msg_req_t req = {};
        memcpy(&req, rec.blob_buf, rec.blob_len < sizeof(req) ? rec.blob_len : sizeof(req));
        rf_tx_answer(rec.mod_id, &req, result);
    }
    u32 cnt = 0;
    if (app_db_exe_rf_rec_cnt_get(&cnt) && cnt > 0) rf_tx_send_proc();
}

static void rf_tx_put(u32 from_id, const mod_rf_tx_msg_req_t *req)
{
    app_db_exe_rf_rec_t rec;
    app_db_exe_rf_rec_getdef(&rec);
    rec.mod_id = from_id;
    rec.st = 0;
    rec.blob_len = sizeof(*req);
    memcpy(rec.blob_buf, req, sizeof(*req));
    if (!app_db_exe_rf_put(&rec)) {
        my_printf("[RF  ] rf_tx_put: request of module %u not queued\n", from_id);
        rf_tx_answer(from_id, req, 0);
        return;
    }
    if (!rf_var.tx_flg) rf_tx_send_proc();
}

static void rf_tx_guard(u32 seq)
{
    if (!rf_var.tx_flg || seq != rf_var.tx_seq) return;
    my_printf("[RF  ] rf_tx_guard: no transmit result in %u s, failed\n", RF_TX_GUARD_SEC);
    rf_tx_result(0);
}

// ---- MOD_RF's own answers ----

static void rf_own_answer(const mod_rf_tx_msg_cfm_t *c)
{
    if (c->tag == 1 && c->ok) {
        char where[64];
        my_sprintf(where, "parent_id = %lu AND del_flg = 0", (unsigned long)c->dev_id);
        svc_db_qres_t q = nullptr;
        if (!app_db_dev_rec_select(0, where, "id ASC", 0, 0, &q)) return;
        app_db_dev_rec_t r;
        while (app_db_dev_rec_fetch(&r, &q)) {
            char sql[64];
            my_sprintf(sql, "UPDATE tbl_dev SET cfg_flg = 0 WHERE id = %lu", (unsigned long)r.id);
            if (!svc_db_exec(sql, nullptr)) {
                my_printf("[RF  ] rf_own_answer: configuration of device %u not cleared\n", r.id);
                continue;
            }
            r.cfg_flg = 0;
            rf_dev_act_send(&r, VDEV_CFG_BIT, 0, nullptr);
        }
        svc_db_qres_free(&q);
    } else if (c->tag == 2 && !c->ok && c->live_cnt >= 2) {
        app_db_dev_rec_t r = {};
        r.id = c->dev_id;
        if (app_db_dev_load(&r)) mod_rf_sen_cfg(2, c->live_cnt - 1u, &r);
    }
}

// ---- frame decoding ----

static void rf_raw_send(const mod_rf_frame_t *fr, u32 sn, const mod_rf_attr_t *at)
{
    mod_cen_rf_raw_t raw = {};
    raw.sn = sn;
    raw.attr_id = at->id;
    raw.rf_word = fr->radio_word;
    raw.chan = fr->signal;
    if (at->id == ATTR_ALARM_BAT_4100_ID || at->id == ATTR_ALARM_STATUS_4203_ID) {
        u32 k = at->id == ATTR_ALARM_BAT_4100_ID ? 2 : 3;
        memcpy(raw.val, at->val, at->len < k ? at->len : k);
    } else {
        u32 k = at->len < 20 ? at->len : 20;
        raw.val[0] = u8(k);
        memcpy(raw.val + 1, at->val, k);
    }
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_RF_RAW, &raw))
        my_printf("[RF  ] rf_raw_send: attribute %04X of %08X not sent\n", at->id, sn);
}

static u32 rf_dev_by_sn(u32 sn, app_db_dev_rec_t *dev)
{
    return app_db_dev_sn_rd(sn, dev) && strcmp(dev->category_str, "ALARM") == 0;
}

static int rf_attr_proc(void *ctx, const mod_rf_frame_t *fr, const mod_rf_attr_t *at)
{
    rf_rx_t *rx = static_cast<rf_rx_t *>(ctx);
    if (fr->kind == 6) return 1;                        // enrolment hello: MOD_PNP's
    rf_raw_send(fr, rx->cur_sn, at);
    app_db_dev_rec_t dev;
    if (fr->kind == 2 || fr->kind == 3) {
        if (!rf_dev_by_sn(rx->cur_sn, &dev)) return 1;
        if (rx->relayed_flg) {
            if (dev.send_via_repeater_id != rx->repeater_id) {
                my_printf("[RF  ] frame relayed for %08X by a repeater it is not assigned to, dropped\n", rx->cur_sn);
                return 1;
            }
            dev.via_repeater_flg = 1;
        }
        if (app_info_dev_rem_tst(&dev)) rf_rem_act(&dev, at, rx);
        else if (app_info_dev_kbd_tst(&dev)) {
            if (dev.ena_flg) my_printf("[RF  ] keypad %08X attribute %04X: keypad reports not handled yet\n", rx->cur_sn, at->id);
        } else if (app_info_dev_sen_tst(&dev)) {
            rf_sen_act(&dev, at, rx);
            if (dev.ena_flg && dev.send_via_repeater_id == 0 && !rx->cfg_sent_flg) {
                rx->cfg_sent_flg = 1;
                mod_rf_sen_cfg(1, 1, &dev);
            }
        } else if (app_info_dev_sir_tst(&dev) && strcmp(dev.subcategory_str, "ALA034") != 0) rf_sir_act(&dev, at, rx);
        else if (app_info_dev_relay_tst(&dev)) rf_relay_act(&dev, at, rx);
        else if (app_info_dev_repeater_tst(&dev)) rf_repeater_act(&dev, at, rx);
        else if (app_info_dev_tagelockreader_tst(&dev)) rf_tagelock_act(&dev, at, rx);
    } else if (fr->kind == 4) {
        if (rf_dev_by_sn(rx->cur_sn, &dev) && app_info_dev_kbd_tst(&dev))
            my_printf("[RF  ] keypad %08X attribute %04X: keypad reports not handled yet\n", rx->cur_sn, at->id);
    }
    return 1;
}

static void rf_frame_proc(const mod_psc_ind_t *ind)
{
    u32 n = ind->frame[2];
    if (n < RF_FRAME_HDR_LEN) {
        my_printf("[RF  ] rf_frame_proc: frame of %u bytes refused\n", n);
        return;
    }
    rf_rx_t rx = {};
    rx.cur_sn = rf_be32(ind->frame + 3 + 1);
    if (!mod_rf_frame_walk(ind->frame + 3, n, rf_attr_proc, &rx) && ind->frame[3 + 14] != 0)
        my_printf("[RF  ] rf_frame_proc: malformed frame from %08X (%u bytes), walk ended\n", rx.fr.sn ? rx.fr.sn : rf_be32(ind->frame + 4), n);
}

// ---- deletion and the radio identity ----

static void rf_dev_del(const app_db_dev_rec_t *par)
{
    app_db_dev_rec_t dev = *par;
    if (!rf_var.start_flg) {
        my_printf("[RF  ] rf_dev_del: radio not started, device %u not deleted\n", dev.id);
        return;
    }
    if (strcmp(dev.subcategory_str, "ALA017") != 0) {
        u32 sn = 0;
        u8 b[4];
        rf_sn_of(&dev, &sn);
        rf_put32(b, sn);
        if (!mod_psc_pdu_req_cfm(RF_PDU_DEL, b, 4, nullptr, 0, nullptr)) {
            my_printf("[RF  ] rf_dev_del: device %08X not removed from the radio\n", sn);
            return;
        }
    }
    if (!app_db_dev_rec_delete(&dev)) my_printf("[RF  ] rf_dev_del: device %u not deleted\n", dev.id);
    mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
}

static void rf_id_rd(void)
{
    u8 out[PSC_CFM_PAYLOAD_MAX] = {};
    u8 got = 0;
    if (rf_var.start_flg && mod_psc_pdu_req_cfm(RF_PDU_ID_RD, nullptr, 0, out, sizeof(out), &got) && got >= 13)
        my_printf("[RF  ] radio identity %u %08X %08X %08X\n", out[0], rf_be32(out + 1), rf_be32(out + 5), rf_be32(out + 9));
    else
        my_printf("[RF  ] rf_id_rd: radio identity not read\n");
}

static void rf_id_wr(const u8 *par)
{
    u8 id[12];
    memcpy(id, par + sizeof(app_db_dev_rec_t), 12);
    u8 out[PSC_CFM_PAYLOAD_MAX] = {};
    u8 got = 0;
    u32 ok = rf_var.start_flg && mod_psc_pdu_req_cfm(RF_PDU_ID_WR, id, 12, out, sizeof(out), &got) && got >= 1 ? out[0] : 0;
    my_printf("[RF  ] radio identity write: %u\n", ok);
}

int mod_rf(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *ind = static_cast<const mod_psc_ind_t *>(par);
        if (ind->frame[1] == RF_ITEM_FRAME) rf_frame_proc(ind);
        else if (ind->frame[1] == RF_ITEM_TX_RES && ind->frame[2] == 1) rf_tx_result(ind->frame[3]);
        break;
    }
    case MOD_EVE_COUNTDOWN_EXPIRED: {
        const u32 *w = static_cast<const u32 *>(par);
        if (w[0] != RF_COUNTDOWN_SLOT) break;
        if (w[1] == 0 && !rf_var.start_flg) rf_start_radio();
        else if (w[1] != 0) rf_tx_guard(w[1]);
        break;
    }
    case MOD_EVE_RF_DEV_DEL: rf_dev_del(static_cast<const app_db_dev_rec_t *>(par)); break;
    case MOD_EVE_RF_ID_RD: rf_id_rd(); break;
    case MOD_EVE_RF_ID_WR: rf_id_wr(static_cast<const u8 *>(par)); break;
    case MOD_EVE_RF_TX_MSG_CFM: rf_own_answer(static_cast<const mod_rf_tx_msg_cfm_t *>(par)); break;
    case MOD_EVE_RF_TX_MSG_REQ:
        if (rf_var.start_flg) rf_tx_put(from_id, static_cast<const mod_rf_tx_msg_req_t *>(par));
        else my_printf("[RF  ] radio not started, request of module %u dropped\n", from_id);
        break;
    case MOD_EVE_INSTALL: rf_var = {}; break;
    case MOD_EVE_START: rf_start(); break;
    case MOD_EVE_RF_SEN_CFG: mod_rf_sen_cfg(2, 3, static_cast<const app_db_dev_rec_t *>(par)); break;
    default: break;
    }
    return 1;
}
