// mod_rf_cfg.cpp: the radio configuration of a detector: every pending setting of the detector
// and of its sub-inputs in one radio message, queued on MOD_RF's transmit FIFO.
#include <cstring>
#include "devices/mod_rf.h"
#include "runtime/log.h"

namespace {
struct rf_cfg_buf_t {
    u8 *out;
    u32 max, len, cnt;
    void add(u16 id, std::initializer_list<u32> vals)
    {
        u32 n = u32(vals.size());
        if (len + 3 + n <= max) {
            out[len] = u8(id >> 8);
            out[len + 1] = u8(id);
            out[len + 2] = u8(n);
            u32 i = 0;
            for (u32 v : vals) out[len + 3 + i++] = u8(v);
        }
        len += 3 + n;               // counted even past max, so an over-long message is seen
        cnt++;
    }
};

void rf_cfg_own(const app_db_dev_par_sen_t &s, rf_cfg_buf_t &b)
{
    if (s.reed_tamper_flg) b.add(ATTR_ALARM_CFG_REED_TAMPER_4010_ID, {s.reed_tamper});
    if (s.alarm_mode_flg)
        b.add(ATTR_ALARM_CFG_ALARM_MODE_4013_ID, {s.alarm_mode == 1 || s.alarm_mode == 2 ? s.alarm_mode : 0, s.block_tx});
    if (s.shock_lev_flg)
        b.add(ATTR_ALARM_CFG_SHOCK_LEV_4014_ID, {s.shock_lev >= 1 && s.shock_lev <= 6 ? 7 - s.shock_lev : s.shock_lev});
    if (s.pir_a_present)
        b.add(ATTR_ALARM_CFG_PIR_4015_ID, {1, s.pir_a_sensibility, s.pir_a_time_integration, s.pir_a_temperature,
                                           s.pir_a_count_impulses, s.pir_a_block_tx});
    if (s.pir_b_present)
        b.add(ATTR_ALARM_CFG_PIR_4015_ID, {2, s.pir_b_sensibility, s.pir_b_time_integration, s.pir_b_temperature,
                                           s.pir_b_count_impulses, s.pir_b_block_tx});
    if (s.mw_flg) b.add(ATTR_ALARM_CFG_MW_4016_ID, {s.mw_sensibility, s.mw_time});
    if (s.sensibility_flg) b.add(ATTR_ALARM_CFG_SENSIBILITY_4017_ID, {s.sensibility});
    if (s.antimask_flg) b.add(ATTR_ALARM_CFG_ANTIMASK_4018_ID, {s.antimask});
    if (s.led_flg) b.add(ATTR_ALARM_CFG_LED_4027_ID, {s.led, 0});
    if (s.and_flg) b.add(ATTR_ALARM_CFG_AND_4028_ID, {s.and_val});
    if (s.and_direzionale_flg) b.add(ATTR_ALARM_CFG_AND_DIR_4029_ID, {s.and_direzionale});
    if (s.snapshot_flg) b.add(ATTR_ALARM_CFG_SNAPSHOT_4041_ID, {s.snapshot_frame_cnt, s.snapshot_delay_sec});
    if (s.pir_wifi_syn_flg)
        my_printf("[PHOT] [Photopir] ATTR_ALARM_CFG_PIR_WIFI_4042_ID \n"
                  "[RF  ] the photo-PIR's Wi-Fi block is not built yet, left out\n");
}

void rf_cfg_sub(const app_db_dev_rec_t &r, rf_cfg_buf_t &b)
{
    const app_db_dev_par_sen_t &s = r.par.sen;
    if (!strcmp(r.subcategory_str, "ALA009") || !strcmp(r.subcategory_str, "ALA024") || !strcmp(r.subcategory_str, "ALA021")) {
        if (s.alarm_mode_flg)
            b.add(ATTR_ALARM_CFG_INPUT_4019_ID, {r.ord, s.phy_mode, s.pulse_n, s.alarm_mode == 1 ? 0u : 1u, s.block_tx});
    } else if (!strcmp(r.subcategory_str, "ALA012")) {
        if (s.alarm_mode_flg)
            b.add(ATTR_ALARM_CFG_ALARM_MODE_4013_ID, {s.alarm_mode == 1 || s.alarm_mode == 2 ? s.alarm_mode : 0, s.block_tx});
        if (s.antimask_flg) b.add(ATTR_ALARM_CFG_ANTIMASK_4018_ID, {s.antimask});
    }
}
}  // namespace

u32 rf_sen_cfg_build(const app_db_dev_rec_t *dev, u8 *out, u32 max, u32 *len)
{
    rf_cfg_buf_t b = {out, max, 0, 0};
    if (dev->cfg_flg) rf_cfg_own(dev->par.sen, b);
    char where[80];
    my_sprintf(where, "parent_id = %lu AND ord > 0 AND del_flg = 0", (unsigned long)dev->id);
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t r;
        while (app_db_dev_rec_fetch(&r, &q))
            if (r.cfg_flg) rf_cfg_sub(r, b);
        svc_db_qres_free(&q);
    }
    *len = b.len;
    return b.len > max ? 0 : b.cnt;
}

int mod_rf_sen_cfg(u32 tag, u32 tries, const app_db_dev_rec_t *dev)
{
    mod_rf_tx_msg_req_t req = {};
    u32 len = 0;
    u32 cnt = rf_sen_cfg_build(dev, req.data, RF_DATA_MAX, &len);
    if (cnt == 0) {
        if (len > RF_DATA_MAX)
            my_printf("[RF  ] mod_rf_sen_cfg: configuration of device %u is %u bytes, too long for one frame; kept pending\n",
                      dev->id, len);
        return 0;
    }
    req.dev_id = dev->id;
    char *end = nullptr;
    req.sn = u32(strtoul(dev->sn_str, &end, 16));
    req.tag = tag;
    req.attr_cnt = u8(cnt);
    req.kind = !strcmp(dev->subcategory_str, "ALA026") || !strcmp(dev->model_str, "4386") ? 16 : 2;
    req.live_cnt = u8(tries);
    req.len = u8(len);
    if (dev->send_via_repeater_id && !mod_rf_tx_msg_req_repeater_integrate(dev, &req, ATTR_ALARM_REPEATER_DEV_4442_ID))
        req.repeater_sn = 0;        // the repeater's record is missing: sent directly
    if (!mod_send(MOD_RF, MOD_EVE_RF_TX_MSG_REQ, &req)) {
        my_printf("[RF  ] mod_rf_sen_cfg: request of device %u not posted\n", dev->id);
        return 0;
    }
    return 1;
}
