// mod_rf.cpp: MOD_RF, the panel's side of the radio link. Registers the enrolled radio devices
// with the co-processor and starts the radio, decodes received frames (raw attributes to MOD_CEN,
// reports of enrolled devices to the class handlers of mod_rf_rep.cpp), and keeps the one radio
// transmit FIFO (tbl_exe_rf): one transmission in flight, answered to its requester.
// The co-processor's result names no request: it belongs to the one in flight. One that has had
// no result within the guard time fails, and the FIFO then stays quiet for RF_TX_QUIET_SEC, so
// that its late result is dropped instead of being taken for the next request.
//   MOD_EVE_PSC_IND_ITEM       item 34: a radio frame; item 54 {result}: the transmit result (also
//                              reported to the factory test)
//   MOD_EVE_COUNTDOWN_EXPIRED  the transmit guard (no result in time), the end of the quiet time
//                              after it, or the next start try
//   MOD_EVE_RF_DEV_DEL         {device record} delete a radio device
//   MOD_EVE_RF_ID_RD/_WR       the radio identity of the test pages
//   MOD_EVE_RF_TX_MSG_CFM      answers to MOD_RF's own requests (tag 1, tag 2)
//   MOD_EVE_RF_TX_MSG_REQ      {mod_rf_tx_msg_req_t} queue one transmission
//   MOD_EVE_INSTALL / _START   clear rf_var / registration and radio start
//   MOD_EVE_RF_SEN_CFG         {device record} configuration of a detector behind a repeater
#include <cstdio>
#include <cstring>
#include "devices/mod_rf.h"
#include "runtime/log.h"
#include "runtime/prog.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/utility.h"

rf_var_t rf_var;
int (*rf_pdu_req_fn)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len) = mod_psc_pdu_req_cfm;
int (*rf_login_fn)(mod_login_req_t *req, mod_login_res_t *res) = mod_login_req_cfm;

inline constexpr u32 RF_TERM_IND_MAC_LOAD = 42, RF_TERM_IND_MAC_SAVE = 43;

u32 rf_dev_first_get(const char *where, app_db_dev_rec_t *rec)
{
    svc_db_qres_t q = nullptr;
    if (!app_db_dev_rec_select(0, where, "id ASC", 0, 1, &q)) return 0;
    u32 res = app_db_dev_rec_fetch(rec, &q);
    svc_db_qres_free(&q);
    return res;
}

u32 rf_sn_of(const app_db_dev_rec_t *dev, u32 *sn)
{
    u32 v = 0, i = 0;
    for (; i < 8 && dev->sn_str[i]; i++) {
        char c = dev->sn_str[i];
        u32 d = c >= '0' && c <= '9' ? u32(c - '0') : c >= 'A' && c <= 'F' ? u32(c - 'A' + 10)
              : c >= 'a' && c <= 'f' ? u32(c - 'a' + 10) : 16;
        if (d == 16) return 0;
        v = v << 4 | d;
    }
    if (i == 0 || dev->sn_str[i]) return 0;
    *sn = v;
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
    req->kind = cen_rf_repeater_kind(req->kind);
    return 1;
}

// ---- co-processor requests ----

// 1 when the request succeeded and its confirmation is one non-zero byte.
static u32 rf_req_one_byte(u8 code, const u8 *data, u32 n)
{
    u8 out[PSC_CFM_PAYLOAD_MAX];
    u8 got = 0;
    if (!rf_pdu_req_fn(code, data, n, out, sizeof(out), &got)) return 0;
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
    if (rf_var.start_try_cnt == 1 || rf_var.start_try_cnt % 30 == 0)      // logged at first, then every minute
        my_printf("[RF  ] rf_start_radio: try %u refused, again every %u s\n", rf_var.start_try_cnt, RF_START_RETRY_SEC);
    mod_countdown_set(RF_COUNTDOWN_SLOT, RF_START_RETRY_SEC, MOD_RF, 0);
}

static void rf_start(void)
{
    if (sys.new_install_flg) {
        u8 zero[4] = {0, 0, 0, 0};
        if (!rf_pdu_req_fn(RF_PDU_DEL, zero, 4, nullptr, 0, nullptr)) {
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
        if (!rf_pdu_req_fn(RF_PDU_ID_WR, id, 12, nullptr, 0, nullptr)) {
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

// Sends the FIFO head: 1 when it is in flight (its result comes as item 54), 0 when the co-processor
// refused it or it does not fit one request.
static u32 rf_tx_head_send(const mod_rf_tx_msg_req_t *req)
{
    u8 fr[RF_TX_FRAME_MAX];
    u32 n = rf_tx_frame_build(req, fr);
    if (n == 0) {
        my_printf("[RF  ] rf_tx_head_send: request of device %u too long for one frame, failed\n", req->dev_id);
        return 0;
    }
    u8 out[PSC_CFM_PAYLOAD_MAX];
    u8 got = 0;
    if (rf_pdu_req_fn(RF_PDU_TX, fr, n, out, sizeof(out), &got) && got == 1 && out[0] == 1) return 1;
    my_printf("[RF  ] rf_tx_head_send: transmission to %08X refused\n", req->sn);
    return 0;
}

static u32 rf_rec_req(const app_db_exe_rf_rec_t *rec, mod_rf_tx_msg_req_t *req)
{
    *req = {};
    memcpy(req, rec->blob_buf, rec->blob_len < sizeof(*req) ? rec->blob_len : sizeof(*req));
    return rec->blob_len == sizeof(*req);
}

// Pops the head and answers its requester with result.
static u32 rf_tx_head_done(u8 result)
{
    app_db_exe_rf_rec_t rec;
    if (!app_db_exe_rf_get(&rec)) {
        my_printf("[RF  ] rf_tx_head_done: the FIFO head was not taken off\n");
        return 0;
    }
    mod_rf_tx_msg_req_t req;
    rf_rec_req(&rec, &req);
    rf_tx_answer(rec.mod_id, &req, result);
    return 1;
}

// Starts the next transmission: heads that cannot be sent are answered as failed one after the
// other, until one is in flight or the FIFO is empty.
static void rf_tx_next(void)
{
    app_db_exe_rf_rec_t rec;
    while (!rf_var.tx_flg && !rf_var.quiet_flg && app_db_exe_rf_rd(&rec)) {
        mod_rf_tx_msg_req_t req;
        if (rf_rec_req(&rec, &req) && rf_tx_head_send(&req)) {
            rf_var.tx_flg = 1;
            if (++rf_var.tx_seq == 0) rf_var.tx_seq = 1;
            mod_countdown_set(RF_COUNTDOWN_SLOT, RF_TX_GUARD_SEC, MOD_RF, rf_var.tx_seq);
            return;
        }
        if (!rf_tx_head_done(0)) return;
    }
}

// The result of the transmission in flight (item 54): pop the head, answer its requester, send
// the next.
static void rf_tx_result(u8 result)
{
    mod_fact_test_ind_send(RF_FACT_TEST_TX_ITEM, result, nullptr);     // the factory test's transmit step
    if (rf_var.quiet_flg) {
        my_printf("[RF  ] rf_tx_result: late result %u of a transmission already failed, dropped\n", result);
        return;
    }
    if (!rf_var.tx_flg) {
        my_printf("[RF  ] rf_tx_result: result %u with nothing in flight, dropped\n", result);
        return;
    }
    rf_var.tx_flg = 0;
    mod_countdown_set(RF_COUNTDOWN_SLOT, 0, MOD_RF, 0);
    rf_tx_head_done(result);
    rf_tx_next();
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
    rf_tx_next();
}

// The countdown of transmission seq: the guard time of the one in flight (it fails, and the quiet
// time starts), or the end of the quiet time (the next is sent). An older one is stale.
static void rf_tx_guard(u32 seq)
{
    if (seq != rf_var.tx_seq) return;
    if (rf_var.tx_flg) {
        my_printf("[RF  ] rf_tx_guard: no transmit result in %u s, failed; the next waits %u s\n", RF_TX_GUARD_SEC,
                  RF_TX_QUIET_SEC);
        rf_var.tx_flg = 0;
        rf_var.quiet_flg = 1;
        mod_countdown_set(RF_COUNTDOWN_SLOT, RF_TX_QUIET_SEC, MOD_RF, seq);
        rf_tx_head_done(0);
    } else if (rf_var.quiet_flg) {
        rf_var.quiet_flg = 0;
        rf_tx_next();
    }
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

// One attribute of a device report (frame kinds 2 and 3) for the current serial.
static void rf_report_proc(rf_rx_t *rx, const mod_rf_attr_t *at)
{
    app_db_dev_rec_t dev;
    if (!rf_dev_by_sn(rx->cur_sn, &dev)) return;
    if (rx->relayed_flg) {
        if (dev.send_via_repeater_id != rx->repeater_id) {
            MY_PRINTF_LIM("[RF  ] rf_report_proc: attribute %04X relayed for %08X by repeater %u, which does not serve it: dropped\n",
                          at->id, rx->cur_sn, rx->repeater_id);
            return;
        }
        dev.via_repeater_flg = 1;
    }
    if (app_info_dev_rem_tst(&dev)) rf_rem_act(&dev, at, rx);
    else if (app_info_dev_kbd_tst(&dev)) {
        if (dev.ena_flg) rf_kbd_act(&dev, at, rx);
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
}

static int rf_attr_proc(void *ctx, const mod_rf_frame_t *fr, const mod_rf_attr_t *at)
{
    rf_rx_t *rx = static_cast<rf_rx_t *>(ctx);
    if (fr->kind == 6) return 1;                        // enrolment hello: MOD_PNP's
    rf_raw_send(fr, rx->cur_sn, at);
    if (fr->kind == 2 || fr->kind == 3) {
        rf_report_proc(rx, at);
    } else if (fr->kind == 4) {
        app_db_dev_rec_t dev;
        if (rf_dev_by_sn(rx->cur_sn, &dev) && app_info_dev_kbd_tst(&dev)) rf_kbd_act(&dev, at, rx);
    }
    return 1;
}

// 1 when this frame repeats the last one of its device within RF_REPEAT_MS: dropped. The signal
// level (low byte of the link word) and the receive path differ between copies of one frame.
static u32 rf_repeat_tst(const u8 *d, u32 n, u32 sn)
{
    u64 h = 1469598103934665603ull;
    for (u32 i = 0; i < n; i++) {
        if (i == 12 || i == 13) continue;
        h = (h ^ d[i]) * 1099511628211ull;
    }
    u32 now = drv_mono_ms_get();
    rf_repeat_t *e = nullptr, *old = &rf_var.rep[0];
    for (auto &r : rf_var.rep) {
        if (r.len && r.sn == sn) {
            e = &r;
            break;
        }
        if (!r.len || (old->len && static_cast<s32>(r.ts - old->ts) < 0)) old = &r;
    }
    if (e && e->len == n && e->sum == h && now - e->ts < RF_REPEAT_MS) {
        e->ts = now;                // a device sending without pause stays one report
        e->rep_cnt++;
        if (!rf_var.rep_log_flg || now - rf_var.rep_log_ts >= 60000) {   // at most once a minute
            my_printf("[RF  ] rf_frame_proc: %08X repeats its frame: %u repeats dropped\n", sn, e->rep_cnt);
            rf_var.rep_log_flg = 1;
            rf_var.rep_log_ts = now;
            e->rep_cnt = 0;
        }
        return 1;
    }
    if (!e) e = old;
    *e = {.sn = sn, .len = n, .sum = h, .ts = now, .rep_cnt = 0};
    return 0;
}

static void rf_frame_proc(const mod_psc_ind_t *ind)
{
    const u8 *d = ind->frame + 3;
    u32 n = ind->frame[2];
    rf_rx_t rx = {};
    if (n > PSC_FRAME_SIZE - 3 || !mod_rf_frame_check(d, n, &rx.fr)) {
        if (n >= RF_FRAME_HDR_LEN && n <= PSC_FRAME_SIZE - 3 && d[14] == 0) return;    // no attributes
        MY_PRINTF_LIM("[RF  ] rf_frame_proc: malformed frame of %u bytes refused\n", n);
        return;
    }
    if (rf_repeat_tst(d, n, rx.fr.sn)) return;
    rx.cur_sn = rx.fr.sn;
    mod_rf_frame_walk(d, n, rf_attr_proc, &rx);
}

// ---- deletion and the radio identity ----

static void rf_menu_answ(u32 ok)
{
    char pay[17 + 17 + 16] = {};
    snprintf(pay, 17, "%s", "DELETE");
    snprintf(pay + 17, 17, "%s", "DEV");
    snprintf(pay + 34, 16, "%s", ok ? "DELETED" : "ERROR");
    cen_term_ind(TERM_IND_MENU_ACT_ANSW, nullptr, pay, sizeof(pay));
}

struct rf_tvcc_setup_t {            // MOD_EVE_TVCC_SETUP_ENTRY
    u32 ip;
    app_db_dev_rec_t dev;
    u8 mode;                        // 0 added or changed, 1 removed, 2 new IP address
    u8 pad[3];
};
static_assert(sizeof(rf_tvcc_setup_t) == 488);

static void rf_dev_del(const app_db_dev_rec_t *par)
{
    app_db_dev_rec_t dev = *par;
    if (!rf_var.start_flg) {
        my_printf("[RF  ] rf_dev_del: radio not started, device %u not deleted\n", dev.id);
        rf_menu_answ(0);
        return;
    }
    if (strcmp(dev.subcategory_str, "ALA017") != 0) {
        u32 sn = 0;
        u8 b[4];
        rf_sn_of(&dev, &sn);
        rf_put32(b, sn);
        if (!rf_pdu_req_fn(RF_PDU_DEL, b, 4, nullptr, 0, nullptr)) {
            my_printf("[RF  ] rf_dev_del: device %08X not removed from the radio\n", sn);
            rf_menu_answ(0);
            return;
        }
    }
    u32 ok = app_db_dev_rec_delete(&dev);
    if (!ok) my_printf("[RF  ] rf_dev_del: device %u not deleted\n", dev.id);
    if (!strcmp(dev.subcategory_str, "ALA022") || !strcmp(dev.subcategory_str, "ALA023") ||
        !strcmp(dev.subcategory_str, "ALA017")) {
        rf_tvcc_setup_t t = {};
        t.dev = dev;
        t.mode = 1;
        mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_ENTRY, &t);
        mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE, nullptr);
    }
    rf_menu_answ(ok);
    mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
}

static void rf_id_rd(void)
{
    u8 out[PSC_CFM_PAYLOAD_MAX] = {};
    u8 got = 0;
    u32 pay[4] = {};
    if (rf_var.start_flg && rf_pdu_req_fn(RF_PDU_ID_RD, nullptr, 0, out, sizeof(out), &got) && got >= 13) {
        pay[0] = out[0];
        pay[1] = rf_be32(out + 1);
        pay[2] = rf_be32(out + 5);
        pay[3] = rf_be32(out + 9);
    } else {
        my_printf("[RF  ] rf_id_rd: radio identity not read\n");
    }
    cen_term_ind(RF_TERM_IND_MAC_LOAD, nullptr, pay, sizeof(pay));
}

static void rf_id_wr(const u8 *par)
{
    u32 w[3];
    memcpy(w, par + sizeof(app_db_dev_rec_t), sizeof(w));
    u8 id[12];
    for (u32 i = 0; i < 3; i++) rf_put32(id + 4 * i, w[i]);
    u8 out[PSC_CFM_PAYLOAD_MAX] = {};
    u8 got = 0;
    u32 ok = 0;
    if (rf_var.start_flg && rf_pdu_req_fn(RF_PDU_ID_WR, id, 12, out, sizeof(out), &got) && got >= 1) ok = out[0];
    else my_printf("[RF  ] rf_id_wr: radio identity not written\n");
    cen_term_ind(RF_TERM_IND_MAC_SAVE, nullptr, &ok, sizeof(ok));
}

int mod_rf(u32 eve_id, u32 from_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_COUNTDOWN_EXPIRED: {
        mod_countdown_expired_t e;
        memcpy(&e, par, sizeof(e));
        if (e.slot != RF_COUNTDOWN_SLOT) break;
        if (e.param == 0 && !rf_var.start_flg) rf_start_radio();
        else if (e.param != 0) rf_tx_guard(e.param);
        break;
    }
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *ind = static_cast<const mod_psc_ind_t *>(par);
        if (ind->frame[1] == RF_ITEM_FRAME) rf_frame_proc(ind);
        else if (ind->frame[1] == RF_ITEM_TX_RES && ind->frame[2] == 1) rf_tx_result(ind->frame[3]);
        break;
    }
    case MOD_EVE_RF_DEV_DEL: rf_dev_del(static_cast<const app_db_dev_rec_t *>(par)); break;
    case MOD_EVE_RF_ID_RD: rf_id_rd(); break;
    case MOD_EVE_RF_ID_WR: rf_id_wr(static_cast<const u8 *>(par)); break;
    case MOD_EVE_RF_TX_MSG_CFM:
        if (rf_var.start_flg) rf_own_answer(static_cast<const mod_rf_tx_msg_cfm_t *>(par));
        break;
    case MOD_EVE_RF_TX_MSG_REQ: {
        mod_rf_tx_msg_req_t req;
        memcpy(&req, par, sizeof(req));
        if (rf_var.start_flg) {
            rf_tx_put(from_id, &req);
        } else {            // answered as failed, so the requester's own retry or give-up runs
            my_printf("[RF  ] radio not started, request of module %u failed\n", from_id);
            rf_tx_answer(from_id, &req, 0);
        }
        break;
    }
    case MOD_EVE_INSTALL: rf_var = {}; break;
    case MOD_EVE_START: rf_start(); break;
    case MOD_EVE_RF_SEN_CFG: {
        app_db_dev_rec_t dev;
        memcpy(&dev, par, sizeof(dev));
        mod_rf_sen_cfg(2, 3, &dev);
        break;
    }
    default: break;
    }
    return 1;
}
