// app_db_dev.h: the device store (tbl_dev with its class parameters in tbl_dev_par), the
// device-model counters (tbl_dev_catalog) and the device-kind predicates. Included by store.h.
//
// Every device is one app_db_dev_rec_t (480 bytes, no implicit padding, so two records compare
// byte for byte): the common columns, then the class parameter area `par` whose member is chosen
// by the device class (rec.par.sen.pulse_n, rec.par.rem.keys[k].type, rec.par.wifi.ap.ap_ssid ...).
// Build records from app_db_dev_rec_getdef or from a fetched record and copy texts with their NUL,
// so that unchanged values compare equal.
#pragma once
#include <type_traits>
#include "runtime/types.h"
#include "store/svc_db.h"

// ---- the class parameter areas (stored as tbl_dev_par rows, one per field) ----

struct app_db_dev_par_cen_t {           // central unit "ALA001"
    char cen_sn_str[34];                // the panel's 33-symbol device serial
};
struct app_db_dev_par_bus_ifa_t {       // bus interface "ALA050"
    u32 ombil;
};
struct app_db_dev_par_sir_t {           // sirens "ALA015", "ALA016", bus siren "ALA034"
    u32 output_flg, walk_test_flg, chime, talarm_fix_flg;
    u32 reed_tamper_flg, reed_tamper;   // configuration block: reed_tamper_flg .. sir_cfg_cnt
    u32 shock_lev_flg, shock_lev;
    u32 vol_flg, vol_msg, vol_armdis, vol_prealarm;
    u32 flash_flg, flash_prealarm, flash_onoff, flash_postalarm;
    u32 sir_cfg_cnt;
};
struct app_db_dev_par_relay_t {         // relays "ALA019", bus relay "ALA037"
    u32 mode;                           // 1 follows engine events, 2 automation
    u32 output_flg, walk_test_flg;
    u32 cfg_rele_mode_flg, cfg_rele_mode_raw, cfg_rele_cfm_exe_int, cfg_rele_cfm_exe_ext;
    u32 cfg_rele_mode;                  // 1 monostable, 2 bistable, 3 blind
    u32 mode_repeat_eve, mode_repeat_par;
    u32 mode_domo_sen_trigger_id, mode_domo_sen_a_id, mode_domo_sen_b_id, mode_domo_sen_c_id;
    u32 mode_domo_mono_sec, mode_domo_blind_sec;
};
struct app_db_dev_par_tagreader_t {     // bus tag readers "ALA038"
    u32 output_flg, walk_test_flg;
    u32 area_ins, area_dis, area_insp;  // area masks
    u32 insp_def_flg;
    u32 led_flg, led;
};
struct app_db_dev_par_concrf_t {        // radio concentrators "ALA040"
    u32 output_flg, walk_test_flg;
};
struct app_db_dev_par_vodrel_t {        // bus keypads "ALA055"
    u32 output_flg, walk_test_flg;
    u32 light_sec;                      // 0..180 s
    u32 light_perc;                     // 0..100 %
    u32 volume;                         // 0..10
    u32 area_msk_cfg;                   // area_msk as last programmed (refreshed by every update)
};
struct app_db_dev_par_sen_t {           // the detector class (radio, bus transponders, bus inputs, bus-radio)
    u32 has_children;
    union {
        u32 child_valid;                // bus devices (194): sub-input in use
        u32 busrf_alarm_mode;           // bus-radio detectors (200): 1 pulse, 2 state
    };
    u32 bus_alarm_mode;                 // bus devices: 1 pulse, 2 state
    u32 sen_par35, walk_test_flg, sen_par114;
    char tvcc_mac_wifi[16];             // photo-PIR: MAC text of its Wi-Fi side
    u32 alarm_mode_flg, alarm_mode;     // configuration block: alarm_mode_flg .. pir_b_block_tx
    u32 reed_tamper_flg, reed_tamper;
    u32 led_flg, led;
    u32 shock_lev_flg, shock_lev;
    u32 phy_mode, pulse_n, block_tx;
    u32 antimask_flg, antimask;
    u32 and_flg, and_val;               // the AND setting ("and" is a C++ keyword)
    u32 and_direzionale_flg, and_direzionale;
    u32 mw_flg, mw_sensibility, mw_time;
    u32 sensibility_flg, sensibility;
    u32 snapshot_flg, snapshot_frame_cnt, snapshot_delay_sec;
    u32 pir_wifi_syn_flg, pir_wifi_syn;
    u32 ip;                             // photo-PIR camera IPv4 address
    u32 pir_a_present, pir_a_sensibility, pir_a_time_integration, pir_a_temperature;
    u32 pir_a_count_impulses, pir_a_block_tx;
    u32 pir_b_present, pir_b_sensibility, pir_b_time_integration, pir_b_temperature;
    u32 pir_b_count_impulses, pir_b_block_tx;
};
struct app_db_dev_rem_key_t {
    u32 type;                           // 0 VOID, 1 INS, 2 DIS, 3 INSP, 4 M, 5 P, 6 R, 7 DOMO, 8 SCENE, 9 AUTOM
    u32 par;                            // area mask (1-6), device id (7), scene id (8), command value (9)
};
struct app_db_dev_par_rem_t {           // remote controls "ALA007", "ALA042"
    app_db_dev_rem_key_t keys[8];
    u32 insp_def_flg;
    u16 busrf_rn;                       // rolling-code counter of a bus-radio remote
    u16 busrf_rn_pad;                   // always 0
    u32 busrf_rn_flg, timeslot_msk;
};
struct app_db_dev_par_kbd_t {           // radio keypads "ALA006"
    u32 info_flg;
    u32 rfid_ena_flg, rfid_insp_flg, m_flg, p_flg, r_flg;      // configuration block
};
struct app_db_dev_par_rfid_t {          // RFID tags "ALA008", tag e-locks "ALA028", readers "ALA026"
    u32 area_ins, area_dis, area_insp;  // area masks
    u32 insp_def_flg;
    u32 timeslot_msk;                   // not stored for tag e-lock readers
};
struct app_db_dev_par_disp_t {          // display "ALA003", percent
    u32 brightness_stdby_perc, brightness_bat_perc, brightness_run_perc, brightness_maint_perc;
};
struct app_db_dev_par_clk_t {           // clock "ALA100"
    u32 h12_flg;
    u32 dst;                            // 1 tzone is a zone name, 0 a text turned into a GMT offset
    char tzone[49];
    u8 tzone_pad[3];                    // always 0
    u32 ts;                             // earliest accepted time, Unix seconds
};
struct app_db_dev_par_cam_t {           // IP camera "ALA017"
    char user[33], pwd[33], url[65];
    u8 url_pad[1];                      // always 0
    u32 port, snapshot_frame_cnt, snapshot_delay_sec;
    u32 ip;                             // IPv4 address
    u32 ip_address_mode_flg;            // 1 fixed address
};
struct app_db_dev_par_pstn_t {          // landline communicator "ALA005"
    char country[3];
    u8 country_pad[1];                  // always 0
    u32 force_flg, pabx_ena_flg, pabx_val, ring_answ_cnt;
};
struct app_db_dev_par_gsm_t {           // modem communicator "ALA004" (hardware type in pair_data_a)
    union {
        u32 gsm_par73;                  // kept for the modem module:
        u32 gsm_carrier_id;             // the carrier index last stored
    };
    u32 sim_expire;                     // units of 30 days, 0 none
    u32 sim_expire_ts;                  // panel time of the next expiry notice
    char gprs_apn[33];
    u8 gprs_apn_pad[3];                 // always 0
    u32 gprs_ip_adr;
    char gprs_user[33], gprs_pwd[33], gsm_cre_sms[21], gsm_cre_telnum[33], gsm_ope[17], gsm_pin[5];
    u8 gsm_pin_pad[2];                  // always 0
    u32 gsm_vol_msg;                    // 1..4
    u32 data_ena_flg, data_sms_only_flg;
};

// The Wi-Fi configuration record of the network manager: the parameter area of the Wi-Fi
// interface "ALA102" (ord 0) and its children (ord 1 access point, 2 station, 3 wired LAN).
struct mod_netman_wifi_ap_t {
    char ap_ssid[33], ap_pass[64];
    u8 ap_pad[3];                       // always 0
    u32 ap_chan, ap_region, ap_auth;    // ap_auth 0 open, else WPA2
    char ap_phy_prot[20];
    u32 ap_dhcp_ena, ap_ip, ap_netmask, ap_dhcp_ini, ap_dhcp_end;
};
struct mod_netman_wifi_client_t {
    char client_ssid[33], client_pass[64];
    u8 client_pad[3];                   // always 0
    u32 client_dhcp_ena, client_ip, client_netmask, client_gateway, client_auth, client_region;
    char client_phy_prot[20];
    u32 client_dns_a, client_dns_b;
};
struct mod_netman_wifi_lan_t {
    u32 lan_dhcp_ena, lan_ip, lan_netmask, lan_gateway;
    char lan_phy_prot[20];
    u32 lan_dns_a, lan_dns_b;
};
struct mod_netman_wifi_dev_rec_t {
    u32 wifi_mode;                      // 1 AP, 2 station, 3 off, 4 AP beside station, 5 station over LAN
    union {                             // by the row's ord
        mod_netman_wifi_ap_t ap;        // ord 1
        mod_netman_wifi_client_t client;    // ord 2
        mod_netman_wifi_lan_t lan;      // ord 3
    };
};
static_assert(sizeof(mod_netman_wifi_dev_rec_t) == 156);

struct app_db_dev_par_pow_t {           // power unit "ALA101"
    u32 ena_flg;                        // the unit's own enable (not the row's ena_flg)
    u32 delay;                          // minutes from a mains failure to its notifications, 0 none
};
struct app_db_dev_par_carrier_t {       // carrier identity "ALA201"
    u32 rf_id_a, rf_id_b, rf_id_c;
};
struct app_db_dev_par_wire_t {          // wired interface "ALA020" and its lines
    union { u32 wire_key_mode; u32 wire_out_mode; };                    // key ord 11 / outputs 9, 10
    u32 wire_type;                      // 1 input, 3 key, 5 output
    union { u32 cfg_wire_in_mode; u32 pulse_flg; u32 wire_out_mode_repeat_eve; };
    union { u32 cfg_wire_in_pulse_n; u32 wire_out_mode_repeat_par; };
    u32 wire_out_mode_domo_par;
    u32 cfg_wire_in_alarm_mode;
};
struct app_db_dev_par_rep_t {           // repeaters "ALA018"
    u32 walk_test_flg;
    u32 reed_tamper_flg, reed_tamper, led_flg, led;     // configuration block
};
struct app_db_dev_automation_ch_t {
    u32 cmd;                            // command number, 0 = channel unused
    u32 mac_ind;                        // channel index on the automation link (ordinal - 1)
    u32 key;
};
struct app_db_dev_par_automation_t {    // categories "GATE", "SCREEN", "LIGHTING", "DOMOTIC", "DIMMERABLE"
    u32 stateless_flg, automation_msg, automation_rnd, automation_algo_rev;
    app_db_dev_automation_ch_t automation_list[4];
};
struct app_db_dev_par_iot_therm_t {     // IoT thermostat "IOT002"
    u32 address;                        // bus address 1..239
};

inline constexpr u32 APP_DB_DEV_PAR_SIZE = 220;
union app_db_dev_par_t {
    u8 raw[APP_DB_DEV_PAR_SIZE];
    app_db_dev_par_cen_t cen;
    app_db_dev_par_bus_ifa_t bus_ifa;
    app_db_dev_par_sir_t sir;
    app_db_dev_par_relay_t relay;
    app_db_dev_par_tagreader_t tagreader;
    app_db_dev_par_concrf_t concrf;
    app_db_dev_par_vodrel_t vodrel;
    app_db_dev_par_sen_t sen;
    app_db_dev_par_rem_t rem;
    app_db_dev_par_kbd_t kbd;
    app_db_dev_par_rfid_t rfid;         // also tag e-locks and tag e-lock readers
    app_db_dev_par_disp_t disp;
    app_db_dev_par_clk_t clk;
    app_db_dev_par_cam_t cam;
    app_db_dev_par_pstn_t pstn;
    app_db_dev_par_gsm_t gsm;
    mod_netman_wifi_dev_rec_t wifi;
    app_db_dev_par_pow_t pow;
    app_db_dev_par_carrier_t carrier;
    app_db_dev_par_wire_t wire;
    app_db_dev_par_rep_t rep;
    app_db_dev_par_automation_t automation;
    app_db_dev_par_iot_therm_t iot_therm;
};
static_assert(sizeof(app_db_dev_par_t) == APP_DB_DEV_PAR_SIZE);

struct app_db_dev_tvcc_t {
    u32 id;                             // camera device id
    u32 ena;                            // link enabled
};

// One row of tbl_dev with its class parameters.
struct app_db_dev_rec_t {
    u32 id;                             // row id, 0 no device
    char fw_ver_str[17];
    char sn_str[18];                    // radio/bus serial "%08X", MAC text for Wi-Fi, "0000" when new
    char tag_str[9];                    // "%c%c%03lu" of the category and the id
    char category_str[17];              // "ALARM", "IOT", "GATE", ...
    char subcategory_str[17];           // the device kind "ALA001" ...
    char model_str[17];
    u8 str_pad[1];                      // always 0
    u32 parent_id;                      // the group's main row (a main row is its own parent)
    u32 ord;                            // 0 main row, 1.. channels; automation serial for automation devices
    u32 pair_seed, pair_rx_mode, pair_data_a, pair_data_b;     // pair_data_a: modem hardware type for ALA004
    u32 cfg_flg;                        // 1 configuration pending
    u32 del_flg;                        // 1 deleted
    u32 ena_flg;                        // 1 enabled, 0 excluded
    char name_str[33];
    u8 name_pad[3];                     // always 0
    u32 room_id, expo_id;
    u32 area_msk;                       // bit n = area n + 1
    u32 tvccs_initial_delay_sec;        // detector class and wired interface, else 0
    app_db_dev_tvcc_t tvccs[4];
    u32 zel_bus_node;                   // 1..128 on the automation bus, 0 none
    app_db_dev_par_t par;               // class parameters
    u32 mode, mode_match_id, mode_delay_sec, mode_match_sec, sir_mode, chime;  // zone block
    u32 send_via_repeater_id;           // 0 direct
    u32 via_repeater_flg;               // never stored: set in a copy whose report came through a repeater
    u32 answ_area_msk;                  // never stored: areas an arm/disarm answer is compared with
};
static_assert(sizeof(app_db_dev_rec_t) == 480);
static_assert(offsetof(app_db_dev_rec_t, par) == 224);
static_assert(std::is_trivially_copyable_v<app_db_dev_rec_t>);

struct app_db_dev_par_rec_t {           // one row of tbl_dev_par
    u32 id, dev_id, par_id;
    char par_val[255];                  // at most 254 characters taken from a row
    u8 par_val_pad[1];                  // always 0
};
static_assert(sizeof(app_db_dev_par_rec_t) == 268);

struct app_db_dev_catalog_rec_t {       // one row of tbl_dev_catalog
    u32 id;
    char category_str[17];
    char subcategory_str[17];
    u8 str_pad[2];                      // always 0
    u32 ord;                            // the enrolment counter
};
static_assert(sizeof(app_db_dev_catalog_rec_t) == 44);

// ---- device store (configuration database; 1 success, 0 failure; any thread) ----

u32 app_db_dev_ini(void);
// Clears the record, copies the codes given; with both, fills the class defaults. 0 for NULL rec.
u32 app_db_dev_rec_getdef(app_db_dev_rec_t *rec, const char *category, const char *subcategory);
u32 app_db_dev_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                          svc_db_qres_t *qres);
// The next row with all its parameters; 1 when a row was read.
u32 app_db_dev_rec_fetch(app_db_dev_rec_t *rec, svc_db_qres_t *qres);
// Row and parameters in one transaction; parent_id 0 makes the device its own parent. The new
// id, parent_id and tag are written back into rec. Bumps the configuration version.
u32 app_db_dev_rec_insert(app_db_dev_rec_t *rec, u32 parent_id);
// Rewrites row and parameters in one transaction when anything differs; marks cfg_flg when the
// radio or bus configuration changed and then sends the reprogramming events once its transaction
// has committed (a caller's own enclosing transaction should not be open around it).
// *changed = 1 written, 0 nothing differed (untouched on failure). rec gets the cfg_flg mark; on
// failure rec is left as it was.
u32 app_db_dev_rec_update(app_db_dev_rec_t *rec, u32 *changed);
// Soft-deletes the whole group of rec's parent_id and cleans up what points to it.
u32 app_db_dev_rec_delete(app_db_dev_rec_t *rec);
// Live devices of a category and subcategory ("*" any), main rows only with ord0_only; either
// code NULL: every live device.
u32 app_db_dev_alarm_rec_cnt_get(u32 *count, const char *category, const char *subcategory, u32 ord0_only);
// Rows whose category is not "ALARM", with a fixed extra condition text (not outside input).
u32 app_db_dev_automation_rec_cnt_get(u32 *count, const char *extra);
// The enrolment limit of the record's device kind; 0 when the kind has none.
u32 app_db_dev_rec_max_get(u32 *max, const app_db_dev_rec_t *rec);
u32 app_db_dev_automation_max_ord_get(u32 *max_ord);
u32 app_db_dev_automation_ord_get(u32 *used, u32 ordinal);
// Status words of the automation-bus nodes 1..128 (index -1: every entry below n).
u32 app_db_dev_zel_info_rd(s32 index, app_db_dev_rec_t *rec, u32 *flags, u32 n, u32 *count);
u32 app_db_dev_par_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                              svc_db_qres_t *qres);
u32 app_db_dev_par_rec_fetch(app_db_dev_par_rec_t *par_rec, svc_db_qres_t *qres);
// The device whose id rec holds (row and parameters); 0 for id 0 or no such row.
u32 app_db_dev_load(app_db_dev_rec_t *rec);
// Some parameters of many devices in one query, for a reader of device rows in ascending id: the
// rows of the parameter ids par_id[0..n) of the devices that dev_where (a fixed condition on tbl_dev
// as "d", never outside input, its "?" bound to bind[0..bind_cnt); NULL: every device) selects, in
// device and row order. Each apply
// gives rec (its id, codes and ord read: they choose its class's rows) the values of its rows, as a
// load would, and passes over those of lower ids. 1 when the query runs; close it in any case.
struct app_db_dev_par_walk_t {
    svc_db_qres_t q = nullptr;
    u32 row_flg = 0;            // q holds a row not applied yet
};
u32 app_db_dev_par_walk_open(app_db_dev_par_walk_t *w, const u32 *par_id, u32 n, const char *dev_where,
                             const svc_db_bind_t *bind = nullptr, u32 bind_cnt = 0);
void app_db_dev_par_walk_apply(app_db_dev_par_walk_t *w, app_db_dev_rec_t *rec);
void app_db_dev_par_walk_close(app_db_dev_par_walk_t *w);
// The live main row of a category and subcategory into rec (rec may be NULL: existence only).
u32 app_db_dev_unique_info_get(app_db_dev_rec_t *rec, const char *category, const char *subcategory);
// The live main row with this radio or bus serial ("%08X"): 1 when found.
u32 app_db_dev_sn_rd(u32 sn, app_db_dev_rec_t *rec);
// Cameras: the live main rows of "ALA017", "ALA022" and "ALA023" (the counts read before a failure).
u32 app_db_dev_tvcc_cnt_get(void);
// 1 for the 24-hour alarm modes 3..6.
u32 app_db_dev_alarm_mode_24h_tst(u32 alarm_mode);

// ---- device-model counters (tbl_dev_catalog; no configuration-version bump) ----

u32 app_db_dev_catalog_ini(void);
u32 app_db_dev_catalog_rec_getdef(app_db_dev_catalog_rec_t *rec);
u32 app_db_dev_catalog_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count,
                                  svc_db_qres_t *qres);
u32 app_db_dev_catalog_rec_fetch(app_db_dev_catalog_rec_t *rec, svc_db_qres_t *qres);
u32 app_db_dev_catalog_rec_insert(app_db_dev_catalog_rec_t *rec);
u32 app_db_dev_catalog_rec_update(app_db_dev_catalog_rec_t *rec, u32 *changed);
// The counter of a catalogue model; 1 when its row exists.
u32 app_db_dev_catalog_cnt_get(const char *category, const char *subcategory, u32 *count);
// One more enrolled device of that model; the update's result, 0 when the model has no row.
u32 app_db_dev_catalog_cnt_inc(const char *category, const char *subcategory);

// ---- device-kind predicates (1 or 0; NULL record 0; exact code comparisons) ----

u32 app_info_dev_cen_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_gsm_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_pstn_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_kbd_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_rem_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_rfid_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_sen_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_sen_smo_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_sir_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_repeater_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_relay_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_wire_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_wire_relay_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_tagelockreader_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_tagelock_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_bus_tran_sensors_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_tagreader_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_concrf_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_busrf_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_busrf_riv_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_bus_devices_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_bus_ifa_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_bus_vodrel_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_wifi_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_automation_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_iot_def_tst(const app_db_dev_rec_t *rec);
u32 app_info_dev_iot_therm_tst(const app_db_dev_rec_t *rec);
// 1 when the device is in use as configured, 0 for a channel that is switched off.
u32 app_info_dev_valid_tst(const app_db_dev_rec_t *rec);
// Union of the area masks of the remote's keys of that type (10: any type); only types 1..6 count.
u32 app_info_dev_rem_area_msk_get(u32 key_type, const app_db_dev_rec_t *rec);
// Bus node number: the hex value of sn_str's characters 7 and 8 (1-based); always 1.
u32 app_info_dev_bus_sn_str_to_node(u8 *node, const char *sn_str);
