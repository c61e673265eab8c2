// mod_photopir.cpp: MOD_PHOTOPIR, the radio photo-detectors ("ALA022", "ALA023"): their
// configuration (with the panel's Wi-Fi settings), the engine's status and the snapshot requests,
// one transmission at a time through tbl_exe_photopir (out_queue.cpp).
//   MOD_EVE_INSTALL                      clear photopir_var
//   MOD_EVE_START                        bind SVC_HW_TIMER_PHOTOPIR
//   MOD_EVE_SYSTEM_TIMER                 the tick
//   MOD_EVE_PHOTOPIR_CFG                 {mod_dev_cfg_req_t} queue a configuration
//   MOD_EVE_PHOTOPIR_REFRESH             queue the pending configurations
//   MOD_EVE_PHOTOPIR_STATUS              {mod_msk_status_t} the engine's status command
//   MOD_EVE_PHOTOPIR_SNAPSHOT_TEST, _ALARM, _ONDEMAND   {mod_out_snapshot_t} a snapshot request
//   MOD_EVE_RF_TX_MSG_CFM                results: tag 11 configuration, 12 status, 13..15 snapshots
#include <arpa/inet.h>
#include <cstring>
#include "devices/mod_rf.h"
#include "devices/out_queue.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/oswriter.h"

// Queues radio messages for the photo-detectors and deals with their results. Events arrive in
// mod_photopir, which puts rows of command, tries and up to six bytes into the queue; the timer
// tick drives the queue, which calls back photopir_send to build the message and photopir_cfm when
// the result is in. A configuration row carries no data, since its attributes are built from the
// device record at sending time, whereas status and snapshot rows carry their bytes with them. The
// tag given when sending is what lets photopir_cfm tell the kinds of result apart.
out_queue_t photopir_var;

namespace {
enum : u32 { PIR_CMD_CFG = 1, PIR_CMD_STATUS = 2, PIR_CMD_SNAP_TEST = 3, PIR_CMD_SNAP_ONDEMAND = 4, PIR_CMD_SNAP_ALARM = 5 };
enum : u32 { PIR_TAG_CFG = 11, PIR_TAG_STATUS = 12, PIR_TAG_SNAP_ONDEMAND = 13, PIR_TAG_SNAP_TEST = 14, PIR_TAG_SNAP_ALARM = 15 };
constexpr u32 TERM_IND_PUT_PHOTOPIR_ONDEMAND_RESULT = 46, TERM_IND_TEST_RESULT = 48;
const char *PIR_WHERE = "category_str = 'ALARM' AND (subcategory_str = 'ALA022' OR subcategory_str = 'ALA023') AND del_flg = 0";

// Appends one attribute for each option whose flag is set and returns the sum of what out_attr_put
// reports, which goes out as the attribute count. An option with its flag clear is left out, not
// sent as zero.
u32 photopir_cfg_attrs(const app_db_dev_rec_t &dev, u8 *a, u32 cap, u32 *len)
{
    const app_db_dev_par_sen_t &p = dev.par.sen;
    u8 cnt = 0;
    if (p.reed_tamper_flg) {
        const u8 v = (u8)p.reed_tamper;
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_REED_TAMPER_4010_ID, &v, 1);
    }
    if (p.pir_a_present) {
        // Both PIR channels use the same attribute id, so the first byte tells them apart: 1 for
        // A, 2 for B.
        const u8 v[6] = {1, (u8)p.pir_a_sensibility, (u8)p.pir_a_time_integration, (u8)p.pir_a_temperature,
                         (u8)p.pir_a_count_impulses, (u8)p.pir_a_block_tx};
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_PIR_4015_ID, v, 6);
    }
    if (p.pir_b_present) {
        const u8 v[6] = {2, (u8)p.pir_b_sensibility, (u8)p.pir_b_time_integration, (u8)p.pir_b_temperature,
                         (u8)p.pir_b_count_impulses, (u8)p.pir_b_block_tx};
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_PIR_4015_ID, v, 6);
    }
    if (p.antimask_flg) {
        const u8 v = (u8)p.antimask;
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_ANTIMASK_4018_ID, &v, 1);
    }
    if (p.led_flg) {
        const u8 v[2] = {(u8)p.led, 0};
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_LED_4027_ID, v, 2);
    }
    if (p.and_flg) {
        const u8 v = (u8)p.and_val;
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_AND_4028_ID, &v, 1);
    }
    if (p.snapshot_flg) {
        const u8 v[2] = {(u8)p.snapshot_frame_cnt, (u8)p.snapshot_delay_sec};
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_SNAPSHOT_4041_ID, v, 2);
    }
    if (p.pir_wifi_syn_flg) {
        u8 v[RF_CFG_WIFI_LEN];
        rf_cfg_wifi_build(dev.par.sen.ip, v);
        cnt += out_attr_put(a, len, cap, ATTR_ALARM_CFG_PIR_WIFI_4042_ID, v, RF_CFG_WIFI_LEN);
    }
    return cnt;
}

OUT_QUEUE_TABLE(photopir, photopir_id)
u32 photopir_send(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c)
{
    u8 a[RF_DATA_MAX];
    u32 len = 0;
    // Judged by the count alone: a row holding the full number of tries is a first transmission. A
    // configuration queued with a different number of tries is therefore sent as a repeat from the
    // start.
    const u32 first = row->live_cnt == OUT_QUEUE_TRY_NUM;
    if (row->cmd == PIR_CMD_CFG) {
        const u32 cnt = photopir_cfg_attrs(*dev, a, sizeof(a), &len);
        return out_rf_send(dev, PIR_TAG_CFG, first ? 12 : 13, row->live_cnt, a, len, (u8)cnt, ATTR_ALARM_REPEATER_DEV_4442_ID,
                           0, c);
    }
    // Past this point the row's bytes are the message itself, so a row of another length is
    // refused.
    if (row->len != 6) return 0;
    out_attr_put(a, &len, sizeof(a), ATTR_ALARM_OUT_STATUS_4204_ID, row->data, 6);
    // Indexed by command. The table is needed because commands and tags are ordered differently:
    // test is command 3 with tag 14, on demand is command 4 with tag 13. The size check below
    // keeps larger commands out of the table, and a 0 entry means nothing is sent.
    static const u32 snap_tag[6] = {0, 0, 0, PIR_TAG_SNAP_TEST, PIR_TAG_SNAP_ONDEMAND, PIR_TAG_SNAP_ALARM};
    const u32 tag = row->cmd == PIR_CMD_STATUS ? PIR_TAG_STATUS : row->cmd <= PIR_CMD_SNAP_ALARM ? snap_tag[row->cmd] : 0;
    if (!tag) return 0;
    return out_rf_send(dev, tag, first ? 14 : 15, row->live_cnt, a, len, 1, ATTR_ALARM_REPEATER_SRC_4441_ID, 0, c);
}
void photopir_cfm(const out_cfm_t *c);
const out_queue_ops_t photopir_ops = {
    .name = "PIR ", .wait_flg = 1, .get = photopir_q_get, .put = photopir_q_put, .cnt = photopir_q_cnt,
    .send = photopir_send, .cfm = photopir_cfm,
    .q = &photopir_var, .timer_idx = SVC_HW_TIMER_PHOTOPIR,
};

void photopir_cfm(const out_cfm_t *c)
{
    if (c->tag == PIR_TAG_CFG) {
        app_db_dev_rec_t d = {};
        d.id = c->dev_id;
        // The device may have been removed while the message was on its way; there is then nothing
        // to record a result for.
        if (!app_db_dev_load(&d)) return;
        if (c->ok) out_cfg_result(&d, 1);
        else if (c->live_cnt <= 1) out_cfg_result(&d, 0);
        else out_queue_put(&photopir_ops, d.id, PIR_CMD_CFG, c->live_cnt - 1, nullptr, 0);
    } else if (c->tag == PIR_TAG_STATUS) {
        out_cfm_t v = *c;
        // The status bytes for a retry are recovered from the confirmed message rather than kept
        // elsewhere. Anything but six bytes is not a status and is dropped.
        v.len = out_attr_first_val(c->data, c->len, v.data, sizeof(v.data));
        if (v.len == 6) out_queue_retry(&photopir_ops, &v, PIR_CMD_STATUS);
    } else if (!c->ok && c->tag == PIR_TAG_SNAP_TEST) {
        // Snapshots are not sent again from here. A failed test or on-demand snapshot is reported
        // to the terminal; a failed alarm snapshot has no branch and ends without an indication.
        const u32 pay[3] = {c->dev_id, 4, 100};
        cen_term_ind(TERM_IND_TEST_RESULT, nullptr, pay, sizeof(pay));
    } else if (!c->ok && c->tag == PIR_TAG_SNAP_ONDEMAND) {
        cen_term_ind(TERM_IND_PUT_PHOTOPIR_ONDEMAND_RESULT, nullptr, &c->dev_id, sizeof(c->dev_id));
    }
}

void photopir_status(const mod_msk_status_t *ev)
{
    app_db_set_rec_t s;
    // If the settings cannot be loaded, the loop goes on with zeros, so texit counts as 0.
    if (!app_db_set_load(&s)) memset(&s, 0, sizeof(s));
    const u32 cap = app_cen_exe_area_capability_get();
    const u8 st0 = ev->st.b[0];
    const u32 m = st0 >= 101 && st0 <= 103 ? app_cen_exe_area_get(1) : ev->area_msk;
    u32 sir_msk = 0, vox_msk = 0;
    app_cen_exe_area_alert(&sir_msk, &vox_msk, nullptr, nullptr);
    for (const app_db_dev_rec_t &r : out_dev_list(PIR_WHERE)) {
        if (app_cen_exe_cfg_pending_tst(r.id) || !r.ena_flg) continue;
        // Worked on as a copy because b[2] depends on the detector's areas. For code 3 with an
        // alert in area 0b0001, a detector in that area gets 0 and one in 0b0010 gets 12; areas
        // outside cap do not count.
        mod_queue_status_t cmd = ev->st;
        if (st0 == 3) cmd.b[2] = ((sir_msk | vox_msk) & r.area_msk & cap) ? 0 : 12;
        mod_queue_status_t st;
        if (!out_status_derive(&cmd, r.area_msk, m, cap, s.texit, 0, &st)) continue;
        // The number is taken after the checks, so a detector that is skipped does not use one up.
        st.b[5] = out_queue_seq_next(&photopir_var);
        out_queue_put(&photopir_ops, r.id, PIR_CMD_STATUS, OUT_QUEUE_TRY_NUM, st.b, 6);
    }
}

void photopir_snapshot(const mod_out_snapshot_t *r)
{
    // The command comes from the request and not from the event id, which is why the three
    // snapshot events can share this function. Values outside the snapshot commands are dropped,
    // or they could be queued as a configuration or a status.
    if (r->cmd < PIR_CMD_SNAP_TEST || r->cmd > PIR_CMD_SNAP_ALARM) return;
    // Same six-byte shape as a status: the request's argument in byte 2 and the sequence number in
    // byte 5, shared with the status messages.
    const u8 b[6] = {0, 0, r->arg, 0, 0, out_queue_seq_next(&photopir_var)};
    out_queue_put(&photopir_ops, r->dev.id, r->cmd, 0, b, 6);
}

void photopir_refresh(void) { out_queue_cfg_refresh(&photopir_ops, PIR_WHERE, PIR_CMD_CFG); }
}   // namespace

int mod_photopir(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL: out_queue_ini(&photopir_var); break;
    case MOD_EVE_START: svc_hw_timing_install(1, SVC_HW_TIMER_PHOTOPIR, MOD_PHOTOPIR, MOD_PHOTOPIR, 0); break;
    case MOD_EVE_SYSTEM_TIMER:
        if (static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_PHOTOPIR)
            out_queue_tick(&photopir_var, &photopir_ops);
        break;
    case MOD_EVE_PHOTOPIR_CFG: {
        const auto *r = static_cast<const mod_dev_cfg_req_t *>(par);
        // A request with 0 tries gets the default number.
        out_queue_put(&photopir_ops, r->dev.id, PIR_CMD_CFG, r->tries ? r->tries : OUT_QUEUE_TRY_NUM, nullptr, 0);
        break;
    }
    case MOD_EVE_PHOTOPIR_REFRESH: photopir_refresh(); break;
    case MOD_EVE_PHOTOPIR_STATUS: photopir_status(static_cast<const mod_msk_status_t *>(par)); break;
    case MOD_EVE_PHOTOPIR_SNAPSHOT_TEST:
    case MOD_EVE_PHOTOPIR_SNAPSHOT_ALARM:
    case MOD_EVE_PHOTOPIR_SNAPSHOT_ONDEMAND:
        photopir_snapshot(static_cast<const mod_out_snapshot_t *>(par));
        break;
    case MOD_EVE_RF_TX_MSG_CFM: {
        // The radio result is first converted to the form the shared queue code uses; the queue
        // then passes it on to photopir_cfm through the ops table.
        out_cfm_t c;
        out_cfm_from_rf(static_cast<const mod_rf_tx_msg_cfm_t *>(par), &c);
        out_queue_cfm(&photopir_var, &photopir_ops, &c);
        break;
    }
    default: break;
    }
    return 1;
}
