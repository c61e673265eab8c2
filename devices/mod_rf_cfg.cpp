// mod_rf_cfg.cpp: the radio configuration of a detector: every pending setting of the detector
// and of its sub-inputs in one radio message, queued on MOD_RF's transmit FIFO.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include "devices/mod_rf.h"
#include "runtime/log.h"
#include "runtime/oswriter.h"

namespace {

// Packs a detector's pending settings into one run of radio attributes and posts it to MOD_RF as a
// single transmit request. mod_rf_sen_cfg works out how much room a frame leaves and calls
// rf_sen_cfg_build, which puts the parent's own settings first and those of its sub-inputs after
// them into one shared buffer. The buffer goes on counting bytes that no longer fit, so the total
// decides at the end whether anything is sent. The pending flags are read here but not cleared.
struct rf_cfg_buf_t {
    u8 *out;
    u32 max, len, cnt;
    // An attribute is a 16-bit id, high byte first, a length byte and the value, so n must stay
    // below 256. One that does not fit is left out whole but still counted, and since len is then
    // past max, nothing after it is written either.
    void add_raw(u16 id, const u8 *v, u32 n)
    {
        if (len + 3 + n <= max) {
            out[len] = u8(id >> 8);
            out[len + 1] = u8(id);
            out[len + 2] = u8(n);
            memcpy(out + len + 3, v, n);
        }
        len += 3 + n;
        cnt++;
    }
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

void put_be32(u8 *p, u32 v) { rf_put32(p, v); }

// The address comes back in host order, as rf_put32 expects it; text that is no dotted IPv4
// address gives 0.
u32 ip_of_text(const char *t)
{
    in_addr a = {};
    return inet_pton(AF_INET, t, &a) == 1 ? ntohl(a.s_addr) : 0;
}

// The panel's Wi-Fi MAC: the Wi-Fi interface's serial text "xx:xx:xx:xx:xx:xx" (or 12 hex digits).
void wifi_mac_get(u8 *mac)
{
    app_db_dev_rec_t w;
    memset(mac, 0, 6);
    if (!app_db_dev_unique_info_get(&w, "ALARM", "ALA102")) return;
    unsigned v[6];
    // The form without colons is tried when the first does not yield all six fields. mac is
    // written only after a full match, so a malformed serial leaves it all zero.
    if (sscanf(w.sn_str, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6 ||
        sscanf(w.sn_str, "%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
        for (u32 i = 0; i < 6; i++) mac[i] = u8(v[i]);
}

// No terminator is written, so dst must be zeroed beforehand, as the memset in rf_cfg_wifi_build
// does.
void copy_short(u8 *dst, const char *src, u32 room)
{
    size_t n = strnlen(src, room);
    if (n < room) memcpy(dst, src, n);      // copied only when shorter than its field
}


void rf_cfg_own(const app_db_dev_par_sen_t &s, rf_cfg_buf_t &b)
{
    if (s.reed_tamper_flg) b.add(ATTR_ALARM_CFG_REED_TAMPER_4010_ID, {s.reed_tamper});
    if (s.alarm_mode_flg)
        b.add(ATTR_ALARM_CFG_ALARM_MODE_4013_ID, {s.alarm_mode == 1 || s.alarm_mode == 2 ? s.alarm_mode : 0, s.block_tx});
    // The radio scale runs opposite to the stored one: 1 goes out as 6 and 6 as 1. A value outside
    // 1 to 6 is sent unchanged.
    if (s.shock_lev_flg)
        b.add(ATTR_ALARM_CFG_SHOCK_LEV_4014_ID, {s.shock_lev >= 1 && s.shock_lev <= 6 ? 7 - s.shock_lev : s.shock_lev});
    // Both PIR channels use the same attribute id and are told apart by the first value byte, 1 or
    // 2.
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
    // This attribute alone takes 92 bytes of the message, the 89-byte block and its 3-byte head.
    if (s.pir_wifi_syn_flg) {
        u8 blk[RF_CFG_WIFI_LEN];
        rf_cfg_wifi_build(s.ip, blk);
        b.add_raw(ATTR_ALARM_CFG_PIR_WIFI_4042_ID, blk, sizeof(blk));
    }
}

void rf_cfg_sub(const app_db_dev_rec_t &r, rf_cfg_buf_t &b)
{
    const app_db_dev_par_sen_t &s = r.par.sen;
    if (!strcmp(r.subcategory_str, "ALA009") || !strcmp(r.subcategory_str, "ALA024") || !strcmp(r.subcategory_str, "ALA021")) {
        // r.ord tells the detector which input is meant. Mode 1 goes out as 0 and any other mode
        // as 1, unlike attribute 4013, where 1 and 2 keep their values.
        if (s.alarm_mode_flg)
            b.add(ATTR_ALARM_CFG_INPUT_4019_ID, {r.ord, s.phy_mode, s.pulse_n, s.alarm_mode == 1 ? 0u : 1u, s.block_tx});
    } else if (!strcmp(r.subcategory_str, "ALA012")) {
        if (s.alarm_mode_flg)
            b.add(ATTR_ALARM_CFG_ALARM_MODE_4013_ID, {s.alarm_mode == 1 || s.alarm_mode == 2 ? s.alarm_mode : 0, s.block_tx});
        if (s.antimask_flg) b.add(ATTR_ALARM_CFG_ANTIMASK_4018_ID, {s.antimask});
    }
}
}  // namespace

// The MAC and the two last bytes are set before the settings are read, so an early return still
// leaves a complete block, with zeros for the network data.
void rf_cfg_wifi_build(u32 pir_ip, u8 *blk)
{
    my_printf("[PHOT] [Photopir] ATTR_ALARM_CFG_PIR_WIFI_4042_ID \n");
    memset(blk, 0, RF_CFG_WIFI_LEN);
    wifi_mac_get(blk);
    blk[87] = 7;
    blk[88] = 209;
    mod_netman_wifi_dev_rec_t w = {};
    if (!mod_netman_wifi_dev_rec_load(&w, 6)) return;
    u32 ip = 0, msk = 0, gw = 0;
    if (w.wifi_mode == 2 || w.wifi_mode == 5) {
        mod_netman_wifi_dev_rec_t st = w;
        // Mode 5 takes its client settings from record 2, while mode 2 uses record 6 itself.
        if (w.wifi_mode == 5 && !mod_netman_wifi_dev_rec_load(&st, 2)) return;
        copy_short(blk + 6, st.client.client_ssid, 32);
        blk[38] = u8(st.client.client_auth);
        copy_short(blk + 39, st.client.client_pass, 32);
        ip = st.client.client_ip;
        // Under DHCP the address is asked of the interface instead of the record; without a hook
        // it stays 0.0.0.0.
        if (w.wifi_mode == 2 && st.client.client_dhcp_ena) {
            char adr[PROG_IFACE_ADR_SIZE] = "0.0.0.0";
            if (prog_iface_adr_hook) prog_iface_adr_hook("wlan0", adr);
            ip = ip_of_text(adr);
        }
        msk = st.client.client_netmask;
        gw = st.client.client_gateway;
    } else if (w.wifi_mode == 1) {
        copy_short(blk + 6, w.ap.ap_ssid, 32);
        blk[38] = u8(w.ap.ap_auth);
        copy_short(blk + 39, w.ap.ap_pass, 32);
        ip = w.ap.ap_ip;
        msk = w.ap.ap_netmask;
    } else {
        return;
    }
    put_be32(blk + 71, ip);
    put_be32(blk + 75, pir_ip);
    put_be32(blk + 79, msk);
    put_be32(blk + 83, gw);
}

// Parent and sub-inputs are each judged by their own cfg_flg. A result of 0 means either nothing
// pending or too much for max, and *len tells the two apart.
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
    req.dev_id = dev->id;
    u32 sn = 0;
    rf_sn_of(dev, &sn);
    req.sn = sn;
    req.tag = tag;
    req.kind = !strcmp(dev->subcategory_str, "ALA026") || !strcmp(dev->model_str, "4386") ? 16 : 2;
    req.live_cnt = u8(tries);
    // repeater_sn must be settled before max is computed: with a repeater 216 - 13 = 203 bytes
    // remain, without one 216 - 6 = 210.
    if (dev->send_via_repeater_id && !mod_rf_tx_msg_req_repeater_integrate(dev, &req, ATTR_ALARM_REPEATER_DEV_4442_ID))
        req.repeater_sn = 0;        // the repeater's record is missing: sent directly
    // What one co-processor request carries: the frame head, and the repeater's attribute.
    u32 max = RF_TX_FRAME_MAX - (req.repeater_sn ? 13 : 6);
    u32 len = 0;
    u32 cnt = rf_sen_cfg_build(dev, req.data, max, &len);
    if (cnt == 0) {
        if (len > max)
            my_printf("[RF  ] mod_rf_sen_cfg: configuration of device %u is %u bytes, more than one frame carries (%u); "
                      "kept pending\n", dev->id, len, max);
        return 0;
    }
    // Both counts fit a byte, as len is at most 210 here.
    req.attr_cnt = u8(cnt);
    req.len = u8(len);
    if (!mod_send(MOD_RF, MOD_EVE_RF_TX_MSG_REQ, &req)) {
        my_printf("[RF  ] mod_rf_sen_cfg: request of device %u not posted\n", dev->id);
        return 0;
    }
    return 1;
}
