// mod_rf_scan.cpp: MOD_RF_SCAN, the radio jamming detection (configuration PDU 42, reports as item
// 43 turned into the panel's anomaly), and MOD_RFIA, the tag reader built into the panel (item 26:
// each tag to MOD_CEN and to enrolment).
//   MOD_RF_SCAN: MOD_EVE_INSTALL, MOD_EVE_RF_SCAN_REFRESH (configure), MOD_EVE_PSC_IND_ITEM (43)
//   MOD_RFIA:    MOD_EVE_INSTALL, MOD_EVE_PSC_IND_ITEM (26)
#include <cstring>
#include "devices/mod_rf.h"
#include "runtime/log.h"
#include "runtime/psc.h"

u32 rf_scan_var;                    // 1 while jamming detection is enabled (MOD_RF_SCAN's thread)
u32 rfia_var;                       // kind byte of the last tag item (MOD_RFIA's thread)

inline constexpr u8 RF_PDU_SCAN_CFG = 42, RF_ITEM_JAM = 43, RF_ITEM_TAG = 26;

static void rf_scan_cfg(void)
{
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) {
        my_printf("[RF  ] rf_scan_cfg: settings not read, jamming detection off\n");
        rf_scan_var = 0;
        return;
    }
    u32 s = set.scan_sec;
    rf_scan_var = s != 0;
    u8 cfg[4] = {u8(s != 0), 128, 80, u8(s >= 2 ? s - 1 : s)};
    if (!rf_pdu_req_fn(RF_PDU_SCAN_CFG, cfg, 4, nullptr, 0, nullptr))
        my_printf("[RF  ] rf_scan_cfg: jamming configuration not taken\n");
}

static void rf_scan_jam(const mod_psc_ind_t *ind)
{
    const u8 *d = ind->frame + 3;
    app_db_dev_rec_t cen;
    if (d[0] != 1 || rf_scan_var) {
        if (app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) rf_dev_act_send(&cen, VDEV_ANOM_BIT, d[0] == 1, nullptr);
        else MY_PRINTF_LIM("[RF  ] rf_scan_jam: no panel device, jamming report dropped\n");
    }
    if (d[1] == 1) mod_send(MOD_RF_SCAN, MOD_EVE_RF_SCAN_REFRESH, nullptr);
}

int mod_rf_scan(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *ind = static_cast<const mod_psc_ind_t *>(par);
        if (ind->frame[1] == RF_ITEM_JAM && ind->frame[2] == 2) rf_scan_jam(ind);
        break;
    }
    case MOD_EVE_RF_SCAN_REFRESH: rf_scan_cfg(); break;
    case MOD_EVE_INSTALL: rf_scan_var = 0; break;
    default: break;
    }
    return 1;
}

static void rfia_tag(const mod_psc_ind_t *ind)
{
    const u8 *d = ind->frame + 3;
    u32 n = d[1];
    // two hex digits a byte: a longer tag would not fit a device serial and could only be cut short
    constexpr u32 tag_max = (sizeof(app_db_dev_rec_t::sn_str) - 1) / 2;
    if (n > tag_max || n + 2 > ind->frame[2]) {
        MY_PRINTF_LIM("[RFIA] rfia_tag: tag of %u bytes refused\n", n);
        return;
    }
    rfia_var = d[0];
    if (n == 0) return;
    rf_cen_tag_t t = {};
    mod_rf_tag_str(d + 2, n, t.tag_str);
    if (d[0] == 'A') {
        mod_send(MOD_CEN, MOD_EVE_CEN_RFID_TAG, &t);
        mod_send(MOD_PNP, MOD_EVE_PNP_TAG, &t);
    } else if (d[0] == 'a') {
        mod_send(MOD_CEN, MOD_EVE_CEN_RFID_ARM, &t);
    }
}

int mod_rfia(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_PSC_IND_ITEM: {
        const mod_psc_ind_t *ind = static_cast<const mod_psc_ind_t *>(par);
        if (ind->frame[1] == RF_ITEM_TAG && ind->frame[2] > 1) rfia_tag(ind);
        break;
    }
    case MOD_EVE_INSTALL: rfia_var = 0; break;
    default: break;
    }
    return 1;
}
