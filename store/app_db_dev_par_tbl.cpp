// app_db_dev_par_tbl.cpp: the class parameter layouts as data: for every device class the rows of
// tbl_dev_par in their write order, each with its field, read conversion, group and selectors.
#include <cstring>
#include <iterator>
#include "store/app_db_dev_int.h"

// Every class area has named fields only (explicit pads), so records compare byte for byte.
static_assert(std::has_unique_object_representations_v<app_db_dev_par_sen_t>);
// The check fails for a type with padding bytes, whose content is indeterminate. Such bytes could
// make memcmp in dev_par_grp_diff, or on the whole record in dev_rec_update_ctx, report a change
// where no field differs, so a new field that leaves a gap needs an explicit pad.
static_assert(std::has_unique_object_representations_v<app_db_dev_par_rem_t>);
static_assert(std::has_unique_object_representations_v<app_db_dev_par_clk_t>);
static_assert(std::has_unique_object_representations_v<app_db_dev_par_cam_t>);
static_assert(std::has_unique_object_representations_v<app_db_dev_par_pstn_t>);
static_assert(std::has_unique_object_representations_v<app_db_dev_par_gsm_t>);
static_assert(std::has_unique_object_representations_v<app_db_dev_par_wire_t>);
static_assert(std::has_unique_object_representations_v<app_db_dev_par_automation_t>);
static_assert(std::has_unique_object_representations_v<mod_netman_wifi_ap_t>);
static_assert(std::has_unique_object_representations_v<mod_netman_wifi_client_t>);
static_assert(std::has_unique_object_representations_v<mod_netman_wifi_lan_t>);
static_assert(std::has_unique_object_representations_v<app_db_dev_catalog_rec_t>);
// These numbers pin the record layout: a field added, resized or moved ahead of tvccs or mode
// stops the build here instead of silently shifting the data.
static_assert(sizeof(app_db_dev_par_sen_t) == 200 && sizeof(app_db_dev_par_gsm_t) == 208);
static_assert(offsetof(app_db_dev_rec_t, tvccs) == 188 && offsetof(app_db_dev_rec_t, mode) == 444);

// Expands to two initialisers, the field's offset from the start of the whole record and its size,
// so a row can name a field in par as well as one outside it, such as tvccs[0].id. The null
// pointer is never dereferenced because sizeof does not evaluate its operand. Both values are cast
// to 16 bits, so the record has to stay below 65536 bytes.
#define FLD(F) static_cast<u16>(offsetof(app_db_dev_rec_t, F)), static_cast<u16>(sizeof(((app_db_dev_rec_t *)nullptr)->F))
// number, conversion, group, field (every row written and read)
#define P(ID, CONV, GRP, F) {ID, DEV_PAR_##CONV, DEV_PAR_GRP_##GRP, 0xFF, 0xFF, 0, FLD(F)}
// N is the text length, given by hand and separate from the field size that FLD takes from the
// type. It uses the slot that is 0 for the numeric and flag rows and that holds the key index in
// the KEY rows.
#define PT(ID, N, GRP, F) {ID, DEV_PAR_T, DEV_PAR_GRP_##GRP, 0xFF, 0xFF, N, FLD(F)}
// with write and read selector bits
#define PS(ID, CONV, GRP, WR, RD, F) {ID, DEV_PAR_##CONV, DEV_PAR_GRP_##GRP, WR, RD, 0, FLD(F)}
#define PST(ID, N, GRP, WR, RD, F) {ID, DEV_PAR_T, DEV_PAR_GRP_##GRP, WR, RD, N, FLD(F)}

static const dev_par_desc_t cen_par[] = {
    PT(177, 33, NONE, par.cen.cen_sn_str),
};
// The only row is in group CFG, so any change of ombil makes dev_cfg_check set cfg_flg, and the
// update then queues the reprogramming messages.
static const dev_par_desc_t bus_ifa_par[] = {
    P(197, F, CFG, par.bus_ifa.ombil),
};
// The group decides what a change sets off. A new vol_msg (107, CFG) sets cfg_flg and has the
// siren reprogrammed, while a new chime (31, NONE) is only stored. Moving a row to another group
// therefore changes the behaviour of the update, not just the layout.
static const dev_par_desc_t sir_par[] = {
    P(40, F, NONE, par.sir.output_flg),       P(60, F, CFG, par.sir.reed_tamper_flg),
    P(61, U, CFG, par.sir.reed_tamper),       P(78, F, NONE, par.sir.walk_test_flg),
    P(64, F, CFG, par.sir.shock_lev_flg),     P(65, U, CFG, par.sir.shock_lev),
    P(106, F, CFG, par.sir.vol_flg),          P(107, U, CFG, par.sir.vol_msg),
    P(108, U, CFG, par.sir.vol_armdis),       P(109, U, CFG, par.sir.vol_prealarm),
    P(110, F, CFG, par.sir.flash_flg),        P(111, F, CFG, par.sir.flash_prealarm),
    P(112, F, CFG, par.sir.flash_onoff),      P(113, F, CFG, par.sir.flash_postalarm),
    P(118, F, NONE, par.sir.talarm_fix_flg),  P(31, F, NONE, par.sir.chime),
    P(196, U, CFG, par.sir.sir_cfg_cnt),
};
// Three related fields behave differently: cfg_rele_mode_raw (133) is CFG and marks the relay for
// reprogramming, mode (136) is HEAD and makes the update call app_info_cfg_all_upd, and
// cfg_rele_mode (145) is in neither group and is just stored.
static const dev_par_desc_t relay_par[] = {
    P(78, F, NONE, par.relay.walk_test_flg),          P(40, F, NONE, par.relay.output_flg),
    P(132, F, CFG, par.relay.cfg_rele_mode_flg),      P(133, U, CFG, par.relay.cfg_rele_mode_raw),
    P(134, U, CFG, par.relay.cfg_rele_cfm_exe_int),   P(135, U, CFG, par.relay.cfg_rele_cfm_exe_ext),
    P(145, U, NONE, par.relay.cfg_rele_mode),         P(136, U, HEAD, par.relay.mode),
    P(144, U, NONE, par.relay.mode_domo_sen_trigger_id), P(137, U, NONE, par.relay.mode_domo_sen_a_id),
    P(138, U, NONE, par.relay.mode_domo_sen_b_id),    P(139, U, NONE, par.relay.mode_domo_sen_c_id),
    P(140, U, NONE, par.relay.mode_repeat_eve),       P(141, U, NONE, par.relay.mode_repeat_par),
    P(142, U, NONE, par.relay.mode_domo_mono_sec),    P(143, U, NONE, par.relay.mode_domo_blind_sec),
};
// Row numbers have a meaning only within a class: 62 and 63 are the LED rows here and for
// detectors and repeaters, but other numbers change their field from class to class. Only the two
// LED rows are CFG, so new area masks do not cause reprogramming.
static const dev_par_desc_t tagreader_par[] = {
    P(40, F, NONE, par.tagreader.output_flg), P(78, F, NONE, par.tagreader.walk_test_flg),
    P(62, F, CFG, par.tagreader.led_flg),     P(63, F, CFG, par.tagreader.led),
    P(2, S, NONE, par.tagreader.area_ins),    P(3, S, NONE, par.tagreader.area_dis),
    P(4, S, NONE, par.tagreader.area_insp),   P(131, F, NONE, par.tagreader.insp_def_flg),
};
static const dev_par_desc_t concrf_par[] = {
    P(40, F, NONE, par.concrf.output_flg), P(78, F, NONE, par.concrf.walk_test_flg),
};
// area_msk_cfg (208) is a copy of the record's area_msk, which dev_cfg_check refreshes just before
// it compares group CFG. That is how a change of areas counts as a configuration change: with 0x3
// stored in the copy and a new area_msk of 0x7, the copy becomes 0x7, differs from the stored one
// and sets cfg_flg.
static const dev_par_desc_t vodrel_par[] = {
    P(40, F, NONE, par.vodrel.output_flg), P(78, F, NONE, par.vodrel.walk_test_flg),
    P(205, U, CFG, par.vodrel.light_sec),  P(206, U, CFG, par.vodrel.light_perc),
    P(207, U, CFG, par.vodrel.volume),     P(208, S, CFG, par.vodrel.area_msk_cfg),
};

// Detector class. Write selector: 1 every kind, 2 radio detectors and bus transponder sensors,
// 4 bus transponder sensors and bus inputs, 8 bus-radio detectors. Read: every field, every kind.
enum : u8 { SEN_ALL = 1, SEN_RADIO = 2, SEN_BUS = 4, SEN_BUSRF = 8 };
// Fixes the read selector at 0xFF, so only the write selector varies between detector kinds.
#define PSEN(ID, CONV, GRP, WR, F) PS(ID, CONV, GRP, WR, 0xFF, F)
// The rows stand in blocks by write selector: common, radio, bus, bus-radio. A row's place in the
// table is its place in the write order, so a new row belongs in the block of its selector.
// Several common rows, such as mode, chime and tvccs, point to fields outside par.sen that wired
// inputs use too.
static const dev_par_desc_t sen_par[] = {
    PSEN(152, U, NONE, SEN_ALL, mode),                    PSEN(30, U, NONE, SEN_ALL, mode_match_id),
    PSEN(35, F, NONE, SEN_ALL, par.sen.sen_par35),        PSEN(151, U, NONE, SEN_ALL, mode_delay_sec),
    PSEN(31, F, NONE, SEN_ALL, chime),                    PSEN(34, U, NONE, SEN_ALL, mode_match_sec),
    PSEN(114, F, NONE, SEN_ALL, par.sen.sen_par114),      PST(155, 12, NONE, SEN_ALL, 0xFF, par.sen.tvcc_mac_wifi),
    PSEN(165, U, HEAD, SEN_ALL, tvccs[0].id),             PSEN(169, U, HEAD, SEN_ALL, tvccs[0].ena),
    PSEN(166, U, HEAD, SEN_ALL, tvccs[1].id),             PSEN(170, U, HEAD, SEN_ALL, tvccs[1].ena),
    PSEN(167, U, HEAD, SEN_ALL, tvccs[2].id),             PSEN(171, U, HEAD, SEN_ALL, tvccs[2].ena),
    PSEN(168, U, HEAD, SEN_ALL, tvccs[3].id),             PSEN(172, U, HEAD, SEN_ALL, tvccs[3].ena),
    PSEN(173, U, HEAD, SEN_ALL, tvccs_initial_delay_sec), PSEN(76, U, NONE, SEN_ALL, sir_mode),
    PSEN(60, F, CFG, SEN_RADIO, par.sen.reed_tamper_flg), PSEN(61, U, CFG, SEN_RADIO, par.sen.reed_tamper),
    PSEN(62, F, CFG, SEN_RADIO, par.sen.led_flg),         PSEN(63, F, CFG, SEN_RADIO, par.sen.led),
    PSEN(71, F, CFG, SEN_RADIO, par.sen.antimask_flg),    PSEN(72, F, CFG, SEN_RADIO, par.sen.antimask),
    PSEN(78, F, NONE, SEN_RADIO, par.sen.walk_test_flg),  PSEN(58, F, CFG, SEN_RADIO, par.sen.alarm_mode_flg),
    PSEN(59, U, CFG, SEN_RADIO, par.sen.alarm_mode),      PSEN(64, F, CFG, SEN_RADIO, par.sen.shock_lev_flg),
    PSEN(65, U, CFG, SEN_RADIO, par.sen.shock_lev),       PSEN(67, U, CFG, SEN_RADIO, par.sen.phy_mode),
    PSEN(68, U, CFG, SEN_RADIO, par.sen.pulse_n),         PSEN(69, U, CFG, SEN_RADIO, par.sen.block_tx),
    PSEN(74, F, CFG, SEN_RADIO, par.sen.and_flg),         PSEN(70, F, CFG, SEN_RADIO, par.sen.and_val),
    PSEN(79, F, CFG, SEN_RADIO, par.sen.pir_a_present),   PSEN(80, U, CFG, SEN_RADIO, par.sen.pir_a_sensibility),
    PSEN(81, U, CFG, SEN_RADIO, par.sen.pir_a_time_integration),
    PSEN(82, U, CFG, SEN_RADIO, par.sen.pir_a_temperature),
    PSEN(83, U, CFG, SEN_RADIO, par.sen.pir_a_count_impulses),
    PSEN(84, U, CFG, SEN_RADIO, par.sen.pir_a_block_tx),  PSEN(85, F, CFG, SEN_RADIO, par.sen.pir_b_present),
    PSEN(86, U, CFG, SEN_RADIO, par.sen.pir_b_sensibility),
    PSEN(87, U, CFG, SEN_RADIO, par.sen.pir_b_time_integration),
    PSEN(88, U, CFG, SEN_RADIO, par.sen.pir_b_temperature),
    PSEN(89, U, CFG, SEN_RADIO, par.sen.pir_b_count_impulses),
    PSEN(90, U, CFG, SEN_RADIO, par.sen.pir_b_block_tx),
    PSEN(91, F, CFG, SEN_RADIO, par.sen.and_direzionale_flg),
    PSEN(92, U, CFG, SEN_RADIO, par.sen.and_direzionale), PSEN(93, F, CFG, SEN_RADIO, par.sen.mw_flg),
    PSEN(94, U, CFG, SEN_RADIO, par.sen.mw_sensibility),  PSEN(95, U, CFG, SEN_RADIO, par.sen.mw_time),
    PSEN(96, F, CFG, SEN_RADIO, par.sen.sensibility_flg), PSEN(97, U, CFG, SEN_RADIO, par.sen.sensibility),
    PSEN(156, F, CFG, SEN_RADIO, par.sen.snapshot_flg),   PSEN(157, U, CFG, SEN_RADIO, par.sen.snapshot_frame_cnt),
    PSEN(158, U, CFG, SEN_RADIO, par.sen.snapshot_delay_sec),
    PSEN(159, F, CFG, SEN_RADIO, par.sen.pir_wifi_syn_flg),
    PSEN(160, U, CFG, SEN_RADIO, par.sen.pir_wifi_syn),   PSEN(13, U, CFG, SEN_RADIO, par.sen.ip),
    PSEN(77, F, HEAD, SEN_RADIO, par.sen.has_children),
    PSEN(194, F, HEAD, SEN_BUS, par.sen.child_valid),     PSEN(195, U, HEAD, SEN_BUS, par.sen.bus_alarm_mode),
    PSEN(200, U, HEAD, SEN_BUSRF, par.sen.busrf_alarm_mode),
};
// Builds the bits that are matched against the write selectors of sen_par: 7 for bus transponder
// sensors, 3 for radio detectors, 9 for bus-radio detectors and 5 for bus inputs. With 5, rows
// such as child_valid (selector 4) are included and the radio rows (selector 2) are left out.
static u32 sen_wr_sel(const app_db_dev_rec_t *rec)
{
    // Tested before the general detector test, so a record that passes both still gets the SEN_BUS
    // rows.
    if (app_info_dev_bus_tran_sensors_tst(rec)) return SEN_ALL | SEN_RADIO | SEN_BUS;
    if (app_info_dev_sen_tst(rec)) return SEN_ALL | SEN_RADIO;
    if (app_info_dev_busrf_riv_tst(rec)) return SEN_ALL | SEN_BUSRF;
    // Reached by elimination: dev_cls_get admits only five kinds to this class and the tests above
    // take three of them. A new kind added there would land here unless it gets its own test.
    return SEN_ALL | SEN_BUS;                               // bus inputs ALA039, ALA041
}

// Makes two rows for key K, its type at 42 + K and its parameter at 50 + K, so key 0 uses 42 and
// 50 and key 7 uses 49 and 57. K also goes into the row itself as the key index for the KEY
// conversion. K must stay within 0 to 7, since a ninth key would get type number 50, already the
// parameter of key 0.
#define KEY(K) {static_cast<u16>(42 + K), DEV_PAR_U, DEV_PAR_GRP_NONE, 0xFF, 0xFF, 0, FLD(par.rem.keys[K].type)}, \
               {static_cast<u16>(50 + K), DEV_PAR_KEY, DEV_PAR_GRP_NONE, 0xFF, 0xFF, K, FLD(par.rem.keys[K].par)}
static const dev_par_desc_t rem_par[] = {
    P(202, F, NONE, par.rem.busrf_rn_flg), P(201, S16, NONE, par.rem.busrf_rn), P(131, F, NONE, par.rem.insp_def_flg),
    KEY(0), KEY(1), KEY(2), KEY(3), KEY(4), KEY(5), KEY(6), KEY(7),
    P(203, U, NONE, par.rem.timeslot_msk),
};
// For keypads the CFG rows are not the only trigger: dev_cfg_check also sets cfg_flg when a head
// field such as the name, room or area mask changes. A change of info_flg alone does not.
static const dev_par_desc_t kbd_par[] = {
    P(119, F, CFG, par.kbd.rfid_ena_flg), P(120, F, CFG, par.kbd.rfid_insp_flg), P(121, F, NONE, par.kbd.info_flg),
    P(122, F, CFG, par.kbd.m_flg),        P(123, F, CFG, par.kbd.p_flg),         P(124, F, CFG, par.kbd.r_flg),
};
// Two entries of dev_cls_tbl point to this table, so a row added or removed here changes the
// stored layout of both classes.
static const dev_par_desc_t rfid_par[] = {         // RFID tags and tag e-locks
    P(2, S, NONE, par.rfid.area_ins),      P(3, S, NONE, par.rfid.area_dis), P(4, S, NONE, par.rfid.area_insp),
    P(131, F, NONE, par.rfid.insp_def_flg), P(203, U, NONE, par.rfid.timeslot_msk),
};
// Uses the same par.rfid area as the tags but has no row for timeslot_msk, so a value set there is
// not described by this class's layout.
static const dev_par_desc_t tagelockreader_par[] = {
    P(2, S, NONE, par.rfid.area_ins), P(3, S, NONE, par.rfid.area_dis), P(4, S, NONE, par.rfid.area_insp),
    P(131, F, NONE, par.rfid.insp_def_flg),
};
static const dev_par_desc_t disp_par[] = {
    P(6, U, NONE, par.disp.brightness_stdby_perc), P(98, U, NONE, par.disp.brightness_bat_perc),
    P(99, U, NONE, par.disp.brightness_run_perc),  P(100, U, NONE, par.disp.brightness_maint_perc),
};
// dev_rec_update_ctx writes a clock, subcategory ALA100, even when the record equals the stored
// one, so these rows are deleted and written again on every successful update.
static const dev_par_desc_t clk_par[] = {
    P(29, F, NONE, par.clk.dst), PT(32, 48, NONE, par.clk.tzone), P(41, F, NONE, par.clk.h12_flg),
    P(37, U, NONE, par.clk.ts),
};
// Numbers 157, 158 and 13 name the same kind of fields as in sen_par, but there they are CFG and
// here NONE: a new snapshot_frame_cnt marks a detector for reprogramming and is only stored for a
// camera.
static const dev_par_desc_t cam_par[] = {
    PT(14, 32, NONE, par.cam.user), PT(15, 32, NONE, par.cam.pwd), PT(16, 64, NONE, par.cam.url),
    P(18, U, NONE, par.cam.port),   P(157, U, NONE, par.cam.snapshot_frame_cnt),
    P(158, U, NONE, par.cam.snapshot_delay_sec), P(13, U, NONE, par.cam.ip),
    P(181, F, NONE, par.cam.ip_address_mode_flg),
};
static const dev_par_desc_t pstn_par[] = {
    PT(101, 2, NONE, par.pstn.country), P(102, F, NONE, par.pstn.force_flg), P(103, F, NONE, par.pstn.pabx_ena_flg),
    P(104, U, NONE, par.pstn.pabx_val), P(126, U, NONE, par.pstn.ring_answ_cnt),
};
static const dev_par_desc_t gsm_par[] = {
    P(73, U, NONE, par.gsm.gsm_par73),          P(11, U, NONE, par.gsm.sim_expire),
    P(75, U, NONE, par.gsm.sim_expire_ts),      PT(12, 32, NONE, par.gsm.gprs_apn),
    P(13, U, NONE, par.gsm.gprs_ip_adr),        PT(14, 32, NONE, par.gsm.gprs_user),
    PT(15, 32, NONE, par.gsm.gprs_pwd),         PT(161, 20, NONE, par.gsm.gsm_cre_sms),
    PT(162, 32, NONE, par.gsm.gsm_cre_telnum),  PT(163, 16, NONE, par.gsm.gsm_ope),
    PT(164, 4, NONE, par.gsm.gsm_pin),          P(179, U, NONE, par.gsm.gsm_vol_msg),
    P(198, F, NONE, par.gsm.data_ena_flg),      P(199, F, NONE, par.gsm.data_sms_only_flg),
};

// Wi-Fi interface: selector by ord, for writing and reading: 1 every row, 2 ord 1, 4 ord 2, 8 ord 3.
enum : u8 { WIFI_ALL = 1, WIFI_AP = 2, WIFI_CLI = 4, WIFI_LAN = 8 };
// Row numbers repeat within this table, so the selector is what tells them apart. Number 13 is
// ap_ip, client_ip or lan_ip: for ord 2 the selector is 5, which matches the client row (4) but
// neither the ap row (2) nor the lan row (8). Two rows with the same number must never share a
// selector bit.
static const dev_par_desc_t wifi_par[] = {
    PS(5, U, NONE, WIFI_ALL, WIFI_ALL, par.wifi.wifi_mode),
    PST(19, 32, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_ssid),  PST(21, 63, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_pass),
    PS(23, U, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_chan),    PS(127, U, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_region),
    PS(28, U, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_auth),    PST(20, 16, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_phy_prot),
    PS(22, F, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_dhcp_ena), PS(13, U, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_ip),
    PS(26, U, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_netmask), PS(24, U, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_dhcp_ini),
    PS(66, U, NONE, WIFI_AP, WIFI_AP, par.wifi.ap.ap_dhcp_end),
    PST(19, 32, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_ssid),
    PST(21, 63, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_pass),
    PS(13, U, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_ip),
    PS(26, U, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_netmask),
    PS(27, U, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_gateway),
    PS(28, U, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_auth),
    PS(127, U, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_region),
    PST(20, 16, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_phy_prot),
    PS(128, U, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_dns_a),
    PS(129, U, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_dns_b),
    PS(22, F, NONE, WIFI_CLI, WIFI_CLI, par.wifi.client.client_dhcp_ena),
    PS(13, U, NONE, WIFI_LAN, WIFI_LAN, par.wifi.lan.lan_ip),     PS(26, U, NONE, WIFI_LAN, WIFI_LAN, par.wifi.lan.lan_netmask),
    PS(27, U, NONE, WIFI_LAN, WIFI_LAN, par.wifi.lan.lan_gateway),
    PST(20, 16, NONE, WIFI_LAN, WIFI_LAN, par.wifi.lan.lan_phy_prot),
    PS(128, U, NONE, WIFI_LAN, WIFI_LAN, par.wifi.lan.lan_dns_a), PS(129, U, NONE, WIFI_LAN, WIFI_LAN, par.wifi.lan.lan_dns_b),
    PS(22, F, NONE, WIFI_LAN, WIFI_LAN, par.wifi.lan.lan_dhcp_ena),
};
// Serves for both writing and reading, so the same rows are chosen in both directions as long as
// ord is unchanged. Any ord outside 1 to 3 gets selector 1, which leaves only wifi_mode.
static u32 wifi_sel(const app_db_dev_rec_t *rec)
{
    switch (rec->ord) {
    case 1: return WIFI_ALL | WIFI_AP;
    case 2: return WIFI_ALL | WIFI_CLI;
    case 3: return WIFI_ALL | WIFI_LAN;
    default: return WIFI_ALL;
    }
}

static const dev_par_desc_t pow_par[] = {
    P(39, F, NONE, par.pow.ena_flg), P(33, U, NONE, par.pow.delay),
};
static const dev_par_desc_t carrier_par[] = {
    P(115, U, NONE, par.carrier.rf_id_a), P(116, U, NONE, par.carrier.rf_id_b), P(117, U, NONE, par.carrier.rf_id_c),
};

// Wired interface: written by wire_type (1 every row, 2 key, 4 output, 8 input), read by ord
// (1 every row, 2 ord 11, 4 ord 9 and 10, 8 the inputs 1..8 and 12..19).
enum : u8 { WIRE_ALL = 1, WIRE_KEY = 2, WIRE_OUT = 4, WIRE_IN = 8 };
// The tvccs rows are written for inputs only but read for every ord. The CFG group does not mark a
// wired input by itself, because dev_cfg_check compares cfg_wire_in_mode and cfg_wire_in_pulse_n
// by name. A further CFG row that should trigger reprogramming has to be added to that comparison
// as well.
static const dev_par_desc_t wire_par[] = {
    PS(130, U, NONE, WIRE_ALL, WIRE_ALL, par.wire.wire_type),
    PS(174, F, NONE, WIRE_KEY, WIRE_KEY, par.wire.pulse_flg),
    PS(175, F, HEAD, WIRE_KEY, WIRE_KEY, par.wire.wire_key_mode),
    PS(146, U, HEAD, WIRE_OUT, WIRE_OUT, par.wire.wire_out_mode),
    PS(147, U, NONE, WIRE_OUT, WIRE_OUT, par.wire.wire_out_mode_repeat_eve),
    PS(148, U, NONE, WIRE_OUT, WIRE_OUT, par.wire.wire_out_mode_repeat_par),
    PS(149, U, NONE, WIRE_OUT, WIRE_OUT, par.wire.wire_out_mode_domo_par),
    PS(150, U, CFG, WIRE_IN, WIRE_IN, par.wire.cfg_wire_in_mode),
    PS(153, U, CFG, WIRE_IN, WIRE_IN, par.wire.cfg_wire_in_pulse_n),
    PS(154, U, NONE, WIRE_IN, WIRE_IN, par.wire.cfg_wire_in_alarm_mode),
    PS(152, U, NONE, WIRE_IN, WIRE_IN, mode),       PS(30, U, NONE, WIRE_IN, WIRE_IN, mode_match_id),
    PS(151, U, NONE, WIRE_IN, WIRE_IN, mode_delay_sec), PS(31, F, NONE, WIRE_IN, WIRE_IN, chime),
    PS(34, U, NONE, WIRE_IN, WIRE_IN, mode_match_sec),
    PS(165, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[0].id), PS(169, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[0].ena),
    PS(166, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[1].id), PS(170, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[1].ena),
    PS(167, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[2].id), PS(171, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[2].ena),
    PS(168, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[3].id), PS(172, U, HEAD, WIRE_IN, WIRE_ALL, tvccs[3].ena),
    PS(173, U, HEAD, WIRE_IN, WIRE_ALL, tvccs_initial_delay_sec),
    PS(76, U, NONE, WIRE_IN, WIRE_IN, sir_mode),
};
// Chooses by the type held in the record: 3 gives selector 3 for the key rows, 5 gives selector 5
// for the output rows, and every other value, 0 included, gives 9 for the input rows.
static u32 wire_wr_sel(const app_db_dev_rec_t *rec)
{
    if (rec->par.wire.wire_type == 3) return WIRE_ALL | WIRE_KEY;
    if (rec->par.wire.wire_type == 5) return WIRE_ALL | WIRE_OUT;
    return WIRE_ALL | WIRE_IN;
}
// Chooses by ord, because wire_type is itself row 130 and cannot select rows before it has been
// read. ord must therefore be filled in first. To read back what was written, ord and type have to
// fit: 11 with type 3, 9 and 10 with type 5, the inputs with any other type.
static u32 wire_rd_sel(const app_db_dev_rec_t *rec)
{
    const u32 ord = rec->ord;
    if (ord == 11) return WIRE_ALL | WIRE_KEY;
    if (ord == 9 || ord == 10) return WIRE_ALL | WIRE_OUT;
    // The same ranges as dev_wire_in_tst in the update, which decides whether a wired record is
    // checked as an input, so both have to change together.
    if ((ord >= 1 && ord <= 8) || (ord >= 12 && ord <= 19)) return WIRE_ALL | WIRE_IN;
    // An ord outside 1 to 19 still reads the rows common to all, which are wire_type and the tvccs
    // rows.
    return WIRE_ALL;
}

static const dev_par_desc_t rep_par[] = {
    P(78, F, NONE, par.rep.walk_test_flg), P(60, F, CFG, par.rep.reed_tamper_flg), P(61, U, CFG, par.rep.reed_tamper),
    P(62, F, CFG, par.rep.led_flg),        P(63, F, CFG, par.rep.led),
};

// Makes three rows for channel K, at 182 + K, 186 + K and 190 + K, so channel 0 uses 182, 186 and
// 190 and channel 3 uses 185, 189 and 193. The steps of four leave room for exactly four channels:
// K = 4 would give cmd the number 186, which is mac_ind of channel 0.
#define AUTO_CH(K) P(182 + K, U, NONE, par.automation.automation_list[K].cmd), \
                   P(186 + K, U, NONE, par.automation.automation_list[K].mac_ind), \
                   P(190 + K, U, NONE, par.automation.automation_list[K].key)
// dev_cfg_check runs for category ALARM only, so it does not look at these devices. The HEAD rows
// still count, since the update compares that group for every category.
static const dev_par_desc_t automation_par[] = {
    P(7, F, HEAD, par.automation.stateless_flg), P(176, U, HEAD, par.automation.automation_msg),
    P(178, U, NONE, par.automation.automation_rnd), P(180, U, NONE, par.automation.automation_algo_rev),
    AUTO_CH(0), AUTO_CH(1), AUTO_CH(2), AUTO_CH(3),
};
static const dev_par_desc_t iot_therm_par[] = {
    P(204, U, NONE, par.iot_therm.address),
};

// std::size takes the row count from the array itself, so adding a row needs no second edit. A
// null selector goes with tables whose rows carry 0xFF for that direction; a table with narrower
// selector bits needs a function here.
#define CLS(NAME, TBL, WR, RD) {NAME, TBL, static_cast<u32>(std::size(TBL)), WR, RD}
// These values index dev_cls_tbl, so both lists must keep the same order. Surplus table entries
// fail to compile, but a swapped pair would give devices the wrong layout, and a missing entry
// would shift those after it and leave the last one with no rows.
enum dev_cls_id_t : u32 {
    CLS_CEN = 0, CLS_BUS_IFA, CLS_SIR, CLS_RELAY, CLS_TAGREADER, CLS_CONCRF, CLS_VODREL, CLS_SEN, CLS_REM,
    CLS_KBD, CLS_RFID, CLS_TAGELOCK, CLS_TAGELOCKREADER, CLS_DISP, CLS_CLK, CLS_CAM, CLS_PSTN, CLS_GSM,
    CLS_WIFI, CLS_POW, CLS_CARRIER, CLS_WIRE, CLS_REP, CLS_AUTOMATION, CLS_IOT_THERM, CLS_NUM
};
static const dev_cls_t dev_cls_tbl[CLS_NUM] = {
    CLS("central unit", cen_par, nullptr, nullptr),
    CLS("bus interface", bus_ifa_par, nullptr, nullptr),
    CLS("sirens", sir_par, nullptr, nullptr),
    CLS("relays", relay_par, nullptr, nullptr),
    CLS("bus tag readers", tagreader_par, nullptr, nullptr),
    CLS("radio concentrators", concrf_par, nullptr, nullptr),
    CLS("vodrel keypads", vodrel_par, nullptr, nullptr),
    CLS("detector class", sen_par, sen_wr_sel, nullptr),
    CLS("remote controls", rem_par, nullptr, nullptr),
    CLS("keypads", kbd_par, nullptr, nullptr),
    CLS("RFID tags", rfid_par, nullptr, nullptr),
    CLS("tag e-locks", rfid_par, nullptr, nullptr),
    CLS("tag e-lock readers", tagelockreader_par, nullptr, nullptr),
    CLS("display", disp_par, nullptr, nullptr),
    CLS("clock", clk_par, nullptr, nullptr),
    CLS("IP camera", cam_par, nullptr, nullptr),
    CLS("landline communicator", pstn_par, nullptr, nullptr),
    CLS("modem communicator", gsm_par, nullptr, nullptr),
    CLS("Wi-Fi interface", wifi_par, wifi_sel, wifi_sel),
    CLS("power unit", pow_par, nullptr, nullptr),
    CLS("carrier identity", carrier_par, nullptr, nullptr),
    CLS("wired interface", wire_par, wire_wr_sel, wire_rd_sel),
    CLS("repeaters", rep_par, nullptr, nullptr),
    CLS("automation devices", automation_par, nullptr, nullptr),
    CLS("IoT thermostat", iot_therm_par, nullptr, nullptr),
};

// Hands out the static table itself, so the caller does not free it. cnt may be null when the
// number of classes is not wanted.
const dev_cls_t *dev_cls_tbl_get(u32 *cnt)
{
    if (cnt) *cnt = CLS_NUM;
    return dev_cls_tbl;
}

static u32 dev_sub_is(const app_db_dev_rec_t *rec, const char *code)
{
    // The bound is the field size, so a code that fills the field without a terminator is not read
    // past its end. The comparison is still of the whole code and not of a prefix: "ALA10" does
    // not match "ALA100".
    return strncmp(rec->subcategory_str, code, sizeof(rec->subcategory_str)) == 0;
}

// Finds the layout by trying the kind tests in order, and the first match wins, so where a device
// could pass two tests their order decides its class. The result points into the static table. It
// is null for a null record and for a device without a layout, and callers have to check for that,
// as dev_par_grp_diff does.
const dev_cls_t *dev_cls_get(const app_db_dev_rec_t *rec)
{
    if (!rec) return nullptr;
    if (strncmp(rec->category_str, "ALARM", sizeof(rec->category_str)) == 0) {
        if (app_info_dev_cen_tst(rec)) return &dev_cls_tbl[CLS_CEN];
        if (app_info_dev_bus_ifa_tst(rec)) return &dev_cls_tbl[CLS_BUS_IFA];
        if (app_info_dev_sir_tst(rec)) return &dev_cls_tbl[CLS_SIR];
        if (app_info_dev_relay_tst(rec)) return &dev_cls_tbl[CLS_RELAY];
        if (app_info_dev_tagreader_tst(rec)) return &dev_cls_tbl[CLS_TAGREADER];
        if (app_info_dev_concrf_tst(rec)) return &dev_cls_tbl[CLS_CONCRF];
        if (app_info_dev_bus_vodrel_tst(rec)) return &dev_cls_tbl[CLS_VODREL];
        // Five kinds share one class, and sen_wr_sel later separates them again. A kind added to
        // this condition needs a matching branch there.
        if (app_info_dev_sen_tst(rec) || app_info_dev_bus_tran_sensors_tst(rec) || dev_sub_is(rec, "ALA039") ||
            dev_sub_is(rec, "ALA041") || app_info_dev_busrf_riv_tst(rec))
            return &dev_cls_tbl[CLS_SEN];
        if (app_info_dev_rem_tst(rec)) return &dev_cls_tbl[CLS_REM];
        if (app_info_dev_kbd_tst(rec)) return &dev_cls_tbl[CLS_KBD];
        if (app_info_dev_rfid_tst(rec)) return &dev_cls_tbl[CLS_RFID];
        if (app_info_dev_tagelock_tst(rec)) return &dev_cls_tbl[CLS_TAGELOCK];
        if (app_info_dev_tagelockreader_tst(rec)) return &dev_cls_tbl[CLS_TAGELOCKREADER];
        if (dev_sub_is(rec, "ALA003")) return &dev_cls_tbl[CLS_DISP];
        if (dev_sub_is(rec, "ALA100")) return &dev_cls_tbl[CLS_CLK];
        if (dev_sub_is(rec, "ALA017")) return &dev_cls_tbl[CLS_CAM];
        if (app_info_dev_pstn_tst(rec)) return &dev_cls_tbl[CLS_PSTN];
        if (app_info_dev_gsm_tst(rec)) return &dev_cls_tbl[CLS_GSM];
        if (app_info_dev_wifi_tst(rec)) return &dev_cls_tbl[CLS_WIFI];
        if (dev_sub_is(rec, "ALA101")) return &dev_cls_tbl[CLS_POW];
        if (dev_sub_is(rec, "ALA201")) return &dev_cls_tbl[CLS_CARRIER];
        if (app_info_dev_wire_tst(rec)) return &dev_cls_tbl[CLS_WIRE];
        if (app_info_dev_repeater_tst(rec)) return &dev_cls_tbl[CLS_REP];
        // Stops here so that an ALARM device is never tried as an automation device or thermostat.
        return nullptr;
    }
    if (app_info_dev_automation_tst(rec)) return &dev_cls_tbl[CLS_AUTOMATION];
    if (app_info_dev_iot_therm_tst(rec)) return &dev_cls_tbl[CLS_IOT_THERM];
    return nullptr;
}

// Returns 1 as soon as one field of the given group differs. The layout comes from a alone, so b
// must be a record of the same class. A result of 0 can also mean that a has no class. The update
// uses it with CFG to decide on reprogramming and with HEAD to decide whether to call
// app_info_cfg_all_upd.
u32 dev_par_grp_diff(const app_db_dev_rec_t *a, const app_db_dev_rec_t *b, u32 grp)
{
    const dev_cls_t *cls = dev_cls_get(a);
    if (!cls) return 0;
    const u8 *pa = reinterpret_cast<const u8 *>(a), *pb = reinterpret_cast<const u8 *>(b);
    for (u32 i = 0; i < cls->cnt; i++) {
        const dev_par_desc_t &d = cls->desc[i];
        // grp is tested as a bit mask, before any bytes are compared. Selectors are not consulted:
        // a changed tvccs[0].id on wired output ord 9 counts as a HEAD difference, although row
        // 165 has write selector 8 and an output's selector is 5.
        if ((d.grp & grp) && memcmp(pa + d.off, pb + d.off, d.size) != 0) return 1;
    }
    return 0;
}
