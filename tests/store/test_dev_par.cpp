// test_dev_par.cpp: the stored format of the class parameters: for every device class a record
// with distinct values in every field goes in and comes back byte for byte, and its rows are
// exactly the expected numbers, texts and order; then the read conversions of odd stored rows.
#include <gtest/gtest.h>
#include <functional>
#include "dev_env.h"

namespace {
// Adds nothing to dev_env; the separate type only gives these tests a suite name of their own.
class dev_par_t : public dev_env {};

// Sets the fields every class shares. The table test calls it before the class's own fill, so a
// class can still override a value. None of these fields produces a parameter row: the battery
// case runs through here too and expects an empty row list.
void common_fill(app_db_dev_rec_t &r)
{
    snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "1.2");
    snprintf(r.sn_str, sizeof(r.sn_str), "0A1B2C3D");
    snprintf(r.model_str, sizeof(r.model_str), "MODEL-X");
    // The apostrophe would end an SQL text literal early if it were written unescaped, so this
    // name checks the quoting on the way in and out.
    snprintf(r.name_str, sizeof(r.name_str), "O'Brien door");
    r.room_id = 3;
    r.expo_id = 4;
    // Bit 31 is set on purpose: the mask is 2147483669 unsigned, above the signed 32-bit range, so
    // a conversion that loses the top bit shows up in the comparison.
    r.area_msk = 0x80000015;
    r.pair_seed = 16;
    r.pair_rx_mode = 17;
    r.pair_data_a = 18;
    r.pair_data_b = 19;
    r.cfg_flg = 1;
    r.ena_flg = 1;
    r.zel_bus_node = 22;
    r.send_via_repeater_id = 21;
}

// Fills the four camera link pairs and their delay. Used by the detector classes and by the wired
// input.
void tvccs_fill(app_db_dev_rec_t &r)
{
    // Each value equals the number of the row it must land in, so a swapped or shifted row is
    // visible. For k = 2 the pair is {167, 171}, expected as "167=167 171=171".
    for (u32 k = 0; k < 4; k++) r.tvccs[k] = {165 + k, 169 + k};
    r.tvccs_initial_delay_sec = 173;
}
// The pairs are interleaved, first member then second member for each index, and not four first
// members followed by four second ones. The delay row closes the group.
const char *TVCC_ROWS = "165=165 169=169 166=166 170=170 167=167 171=171 168=168 172=172 173=173";

// First half of the detector parameters, shared by the radio, photo-PIR, transponder, bus input
// and bus-radio cases. It mixes fields of the record itself with fields of par.sen, and both kinds
// end up as parameter rows. Numbers repeat their row number where the field allows it; flags can
// only show 1.
void sen_a_fill(app_db_dev_rec_t &r)
{
    r.mode = 152;
    r.mode_match_id = 30;
    r.par.sen.sen_par35 = 1;
    r.mode_delay_sec = 151;
    r.chime = 1;
    r.mode_match_sec = 34;
    r.par.sen.sen_par114 = 1;
    // Twelve characters is the longest text this field accepts, so this is the upper limit that
    // must survive; the last test stores thirteen.
    snprintf(r.par.sen.tvcc_mac_wifi, sizeof(r.par.sen.tvcc_mac_wifi), "A1B2C3D4E5F6");
    tvccs_fill(r);
    r.sir_mode = 76;
}
// Rows in the order they are written, which is not numeric: 152 and 30 come before 35, and 76
// follows the camera rows. A change in the writing order breaks the comparison even when all
// values are right.
std::string sen_a_rows()
{
    return std::string("152=152 30=30 35=1 151=151 31=1 34=34 114=1 155=A1B2C3D4E5F6 ") + TVCC_ROWS + " 76=76";
}

// Second half of the detector parameters, for the classes that store the full set. It touches no
// field that sen_a_fill sets, so the two can run in either order on the same record.
void sen_b_fill(app_db_dev_rec_t &r)
{
    app_db_dev_par_sen_t &s = r.par.sen;
    s.reed_tamper_flg = 1, s.reed_tamper = 61, s.led_flg = 1, s.led = 1, s.antimask_flg = 1, s.antimask = 1;
    s.walk_test_flg = 1, s.alarm_mode_flg = 1, s.alarm_mode = 59, s.shock_lev_flg = 1, s.shock_lev = 65;
    s.phy_mode = 67, s.pulse_n = 68, s.block_tx = 69, s.and_flg = 1, s.and_val = 1;
    s.pir_a_present = 1, s.pir_a_sensibility = 80, s.pir_a_time_integration = 81, s.pir_a_temperature = 82;
    s.pir_a_count_impulses = 83, s.pir_a_block_tx = 84;
    s.pir_b_present = 1, s.pir_b_sensibility = 86, s.pir_b_time_integration = 87, s.pir_b_temperature = 88;
    s.pir_b_count_impulses = 89, s.pir_b_block_tx = 90;
    s.and_direzionale_flg = 1, s.and_direzionale = 92, s.mw_flg = 1, s.mw_sensibility = 94, s.mw_time = 95;
    s.sensibility_flg = 1, s.sensibility = 97, s.snapshot_flg = 1, s.snapshot_frame_cnt = 157;
    // has_children ends the list as row 77, after the address in row 13, although its number is
    // lower than many before it.
    s.snapshot_delay_sec = 158, s.pir_wifi_syn_flg = 1, s.pir_wifi_syn = 160, s.ip = 13, s.has_children = 1;
}
const char *SEN_B_ROWS =
    "60=1 61=61 62=1 63=1 71=1 72=1 78=1 58=1 59=59 64=1 65=65 67=67 68=68 69=69 74=1 70=1 79=1 80=80 81=81 82=82 "
    "83=83 84=84 85=1 86=86 87=87 88=88 89=89 90=90 91=1 92=92 93=1 94=94 95=95 96=1 97=97 156=1 157=157 158=158 "
    "159=1 160=160 13=13 77=1";

// One device to store: the category and sub code choose the class, fill sets its parameters, and
// rows is the exact text expected from par_rows, as "number=value" items separated by single
// spaces.
struct par_case_t {
    const char *name, *cat, *sub;
    // Part of the device's meaning, not just a sort position. For ALA102 it selects main row,
    // access point, station or wired LAN (0 to 3); for ALA020 the cases use 3 for an input, 9 for
    // an output and 11 for the key line.
    u32 ord;
    std::function<void(app_db_dev_rec_t &)> fill;
    // A std::string because several cases join the shared detector and camera lists at run time.
    std::string rows;
};
}

TEST_F(dev_par_t, every_class_round_trips_with_its_rows_in_order)
{
    // Braced fills such as those for relay or tag reader are positional: they follow the member
    // order of the struct, while the rows follow the writing order. The relay's first value, 136,
    // therefore appears only as the eighth row. The central unit text has 33 characters, which
    // with its terminator uses exactly the 34 bytes given to snprintf.
    const par_case_t cases[] = {
        {"central unit", "ALARM", "ALA001", 0,
         [](auto &r) { snprintf(r.par.cen.cen_sn_str, 34, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"); },
         "177=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"},
        {"bus interface", "ALARM", "ALA050", 0, [](auto &r) { r.par.bus_ifa.ombil = 1; }, "197=1"},
        {"siren", "ALARM", "ALA015", 0,
         [](auto &r) {
             app_db_dev_par_sir_t &s = r.par.sir;
             // Seventeen values for seventeen rows, in member order: five flags stand before 61
             // here, while only rows 40 and 60 precede row 61. Adding or moving a member of the
             // struct silently shifts every value after it.
             s = {1, 1, 1, 1, 1, 61, 1, 65, 1, 107, 108, 109, 1, 1, 1, 1, 196};
         },
         "40=1 60=1 61=61 78=1 64=1 65=65 106=1 107=107 108=108 109=109 110=1 111=1 112=1 113=1 118=1 31=1 196=196"},
        {"relay", "ALARM", "ALA019", 0,
         [](auto &r) { r.par.relay = {136, 1, 1, 1, 133, 134, 135, 145, 140, 141, 144, 137, 138, 139, 142, 143}; },
         "78=1 40=1 132=1 133=133 134=134 135=135 145=145 136=136 144=144 137=137 138=138 139=139 140=140 141=141 "
         "142=142 143=143"},
        {"bus tag reader, area 32 only", "ALARM", "ALA038", 0,
         [](auto &r) { r.par.tagreader = {1, 1, 0x80000000u, 0x80000003u, 3, 1, 1, 1}; },
         "40=1 78=1 62=1 63=1 2=2147483648 3=2147483651 4=3 131=1"},
        {"radio concentrator", "ALARM", "ALA040", 0, [](auto &r) { r.par.concrf = {1, 1}; }, "40=1 78=1"},
        {"vodrel keypad", "ALARM", "ALA055", 0, [](auto &r) { r.par.vodrel = {1, 1, 205, 206, 207, 0x80000010u}; },
         "40=1 78=1 205=205 206=206 207=207 208=2147483664"},
        {"radio detector", "ALARM", "ALA010", 0, [](auto &r) { sen_a_fill(r), sen_b_fill(r); },
         sen_a_rows() + " " + SEN_B_ROWS},
        {"photo-PIR", "ALARM", "ALA022", 0, [](auto &r) { sen_a_fill(r), sen_b_fill(r); },
         sen_a_rows() + " " + SEN_B_ROWS},
        {"bus transponder", "ALARM", "ALA030", 0,
         [](auto &r) { sen_a_fill(r), sen_b_fill(r), r.par.sen.child_valid = 1, r.par.sen.bus_alarm_mode = 195; },
         sen_a_rows() + " " + SEN_B_ROWS + " 194=1 195=195"},
        {"bus input, mode -1", "ALARM", "ALA039", 0,
         [](auto &r) { sen_a_fill(r), r.par.sen.child_valid = 1, r.par.sen.bus_alarm_mode = 0xFFFFFFFFu; },
         sen_a_rows() + " 194=1 195=4294967295"},
        {"bus-radio detector", "ALARM", "ALA043", 0, [](auto &r) { sen_a_fill(r), r.par.sen.busrf_alarm_mode = 200, r.par.sen.pulse_n = 0; },
         sen_a_rows() + " 200=200"},
        {"remote control", "ALARM", "ALA007", 0,
         [](auto &r) {
             app_db_dev_par_rem_t &m = r.par.rem;
             // Key k uses row 42 + k for its type and row 50 + k for its value, written as a pair.
             // Key 4 is {7, 777} and gives "46=7 54=777".
             const app_db_dev_rem_key_t keys[8] = {{1, 0x80000001u}, {2, 3}, {3, 4}, {4, 5}, {7, 777}, {8, 888},
                                                   {9, 0xFFFFFFFFu}, {0, 0}};
             // The last key has type 0, and its value row holds the key's index instead of a
             // value: "49=0 57=7". That number is not applied on reading, so par must be 0 here
             // for the record to come back equal.
             memcpy(m.keys, keys, sizeof(keys));
             // 65535 is the largest value that fits the 16 bits kept for busrf_rn. Its flag is
             // written first, as row 202 before row 201.
             m.insp_def_flg = 1, m.busrf_rn = 65535, m.busrf_rn_flg = 1, m.timeslot_msk = 203;
         },
         "202=1 201=65535 131=1 42=1 50=2147483649 43=2 51=3 44=3 52=4 45=4 53=5 46=7 54=777 47=8 55=888 48=9 "
         "56=4294967295 49=0 57=7 203=203"},
        {"keypad", "ALARM", "ALA006", 0, [](auto &r) { r.par.kbd = {1, 1, 1, 1, 1, 1}; },
         "119=1 120=1 121=1 122=1 123=1 124=1"},
        {"RFID tag", "ALARM", "ALA008", 0, [](auto &r) { r.par.rfid = {0x80000000u, 1, 2, 1, 203}; },
         "2=2147483648 3=1 4=2 131=1 203=203"},
        {"tag e-lock", "ALARM", "ALA028", 0, [](auto &r) { r.par.rfid = {0x80000000u, 1, 2, 1, 203}; },
         "2=2147483648 3=1 4=2 131=1 203=203"},
        {"tag e-lock reader", "ALARM", "ALA026", 0, [](auto &r) { r.par.rfid = {0x80000000u, 1, 2, 1, 0}; },
         "2=2147483648 3=1 4=2 131=1"},
        {"display", "ALARM", "ALA003", 0, [](auto &r) { r.par.disp = {6, 98, 99, 100}; }, "6=6 98=98 99=99 100=100"},
        {"clock", "ALARM", "ALA100", 0,
         [](auto &r) {
             // The text row for the zone sits between the two flags, and the time stamp comes
             // last: 29, 32, 41, 37.
             r.par.clk.h12_flg = 1, r.par.clk.dst = 1, r.par.clk.ts = 1721992120;
             snprintf(r.par.clk.tzone, sizeof(r.par.clk.tzone), "Europe/Rome");
         },
         "29=1 32=Europe/Rome 41=1 37=1721992120"},
        {"IP camera", "ALARM", "ALA017", 0,
         [](auto &r) {
             app_db_dev_par_cam_t &c = r.par.cam;
             snprintf(c.user, sizeof(c.user), "admin");
             // Checks quoting of a parameter value, as the device name does for the main table.
             snprintf(c.pwd, sizeof(c.pwd), "pa'ss");
             snprintf(c.url, sizeof(c.url), "/snap.jpg");
             c.port = 8080, c.snapshot_frame_cnt = 157, c.snapshot_delay_sec = 158, c.ip = 13, c.ip_address_mode_flg = 1;
         },
         "14=admin 15=pa'ss 16=/snap.jpg 18=8080 157=157 158=158 13=13 181=1"},
        {"landline", "ALARM", "ALA005", 0,
         [](auto &r) {
             snprintf(r.par.pstn.country, sizeof(r.par.pstn.country), "IT");
             r.par.pstn.force_flg = 1, r.par.pstn.pabx_ena_flg = 1, r.par.pstn.pabx_val = 104, r.par.pstn.ring_answ_cnt = 126;
         },
         "101=IT 102=1 103=1 104=104 126=126"},
        {"modem", "ALARM", "ALA004", 0,
         [](auto &r) {
             // The fill sets no PIN, yet row 164=4821 is expected: that value is already in the
             // record when the fill runs or is added by the insert, so changing it there means
             // changing the row list here.
             app_db_dev_par_gsm_t &g = r.par.gsm;
             g.gsm_par73 = 73, g.sim_expire = 11, g.sim_expire_ts = 75, g.gprs_ip_adr = 13, g.gsm_vol_msg = 179;
             g.data_ena_flg = 1, g.data_sms_only_flg = 1;
             snprintf(g.gprs_apn, sizeof(g.gprs_apn), "internet.apn");
             snprintf(g.gprs_user, sizeof(g.gprs_user), "user");
             snprintf(g.gprs_pwd, sizeof(g.gprs_pwd), "pwd");
             // The text contains spaces, the same character that separates rows, so the row list
             // can be compared only as a whole and not split at spaces.
             snprintf(g.gsm_cre_sms, sizeof(g.gsm_cre_sms), "PRE CRE SIN");
             snprintf(g.gsm_cre_telnum, sizeof(g.gsm_cre_telnum), "40916");
             snprintf(g.gsm_ope, sizeof(g.gsm_ope), "OPERATOR");
         },
         "73=73 11=11 75=75 12=internet.apn 13=13 14=user 15=pwd 161=PRE CRE SIN 162=40916 163=OPERATOR 164=4821 "
         "179=179 198=1 199=1"},
        {"Wi-Fi main row", "ALARM", "ALA102", 0, [](auto &r) { r.par.wifi.wifi_mode = 2; }, "5=2"},
        {"Wi-Fi access point", "ALARM", "ALA102", 1,
         [](auto &r) {
             // Access point and station reuse the same row numbers for different members: row 19
             // is ap_ssid here and client_ssid for the station. Only the device's ord tells the
             // reader which one to fill.
             mod_netman_wifi_ap_t &a = r.par.wifi.ap;
             r.par.wifi.wifi_mode = 1;
             snprintf(a.ap_ssid, sizeof(a.ap_ssid), "PanelAP");
             snprintf(a.ap_pass, sizeof(a.ap_pass), "secret pass");
             snprintf(a.ap_phy_prot, sizeof(a.ap_phy_prot), "bgn");
             a.ap_chan = 23, a.ap_region = 127, a.ap_auth = 28, a.ap_dhcp_ena = 1, a.ap_ip = 13, a.ap_netmask = 26;
             a.ap_dhcp_ini = 24, a.ap_dhcp_end = 66;
         },
         "5=1 19=PanelAP 21=secret pass 23=23 127=127 28=28 20=bgn 22=1 13=13 26=26 24=24 66=66"},
        {"Wi-Fi station", "ALARM", "ALA102", 2,
         [](auto &r) {
             mod_netman_wifi_client_t &c = r.par.wifi.client;
             // The mode is set in each Wi-Fi case because row 5 is written for every ord, ahead of
             // the rows of the selected part.
             r.par.wifi.wifi_mode = 2;
             snprintf(c.client_ssid, sizeof(c.client_ssid), "HomeNet");
             snprintf(c.client_pass, sizeof(c.client_pass), "homepass");
             snprintf(c.client_phy_prot, sizeof(c.client_phy_prot), "bgn");
             c.client_dhcp_ena = 1, c.client_ip = 13, c.client_netmask = 26, c.client_gateway = 27, c.client_auth = 28;
             c.client_region = 127, c.client_dns_a = 128, c.client_dns_b = 129;
         },
         "5=2 19=HomeNet 21=homepass 13=13 26=26 27=27 28=28 127=127 20=bgn 128=128 129=129 22=1"},
        {"Wi-Fi wired LAN", "ALARM", "ALA102", 3,
         [](auto &r) {
             // The wired LAN stores neither row 19 nor 21, and its protocol text goes to row 20,
             // as for the other two parts.
             mod_netman_wifi_lan_t &l = r.par.wifi.lan;
             r.par.wifi.wifi_mode = 5;
             snprintf(l.lan_phy_prot, sizeof(l.lan_phy_prot), "100baseT");
             l.lan_dhcp_ena = 1, l.lan_ip = 13, l.lan_netmask = 26, l.lan_gateway = 27, l.lan_dns_a = 128, l.lan_dns_b = 129;
         },
         "5=5 13=13 26=26 27=27 20=100baseT 128=128 129=129 22=1"},
        {"power unit", "ALARM", "ALA101", 0, [](auto &r) { r.par.pow = {1, 33}; }, "39=1 33=33"},
        {"carrier identity", "ALARM", "ALA201", 0, [](auto &r) { r.par.carrier = {115, 116, 117}; },
         "115=115 116=116 117=117"},
        {"wired input", "ALARM", "ALA020", 3,
         [](auto &r) {
             app_db_dev_par_wire_t &w = r.par.wire;
             w.wire_type = 1, w.cfg_wire_in_mode = 150, w.cfg_wire_in_pulse_n = 153, w.cfg_wire_in_alarm_mode = 154;
             // These members belong to the record, not to par.wire, but a wired input still stores
             // them as rows, after its own four.
             r.mode = 152, r.mode_match_id = 30, r.mode_delay_sec = 151, r.chime = 1, r.mode_match_sec = 34;
             r.sir_mode = 76;
             tvccs_fill(r);
         },
         std::string("130=1 150=150 153=153 154=154 152=152 30=30 151=151 31=1 34=34 ") + TVCC_ROWS + " 76=76"},
        {"wired output", "ALARM", "ALA020", 9,
         [](auto &r) {
             app_db_dev_par_wire_t &w = r.par.wire;
             w.wire_type = 5, w.wire_out_mode = 146, w.wire_out_mode_repeat_eve = 147, w.wire_out_mode_repeat_par = 148;
             // An output is expected to have no row 154, so a nonzero value here would be lost on
             // reading and the byte comparison would fail.
             w.wire_out_mode_domo_par = 149, w.cfg_wire_in_alarm_mode = 0;
             // Same reason: no rows 152, 34 or 76 are expected for an output, so the record must
             // hold zero in these fields before it is stored.
             r.mode = r.mode_match_sec = r.sir_mode = 0;
         },
         "130=5 146=146 147=147 148=148 149=149"},
        {"wired key line", "ALARM", "ALA020", 11,
         [](auto &r) {
             app_db_dev_par_wire_t &w = r.par.wire;
             // Clears whatever the default record put in the wired part, because only rows 130,
             // 174 and 175 are expected for a key line and nothing else could be read back.
             w = {};
             w.wire_type = 3, w.pulse_flg = 1, w.wire_key_mode = 1;
             r.mode = r.mode_match_sec = r.sir_mode = 0;
         },
         "130=3 174=1 175=1"},
        {"repeater", "ALARM", "ALA018", 0, [](auto &r) { r.par.rep = {1, 1, 61, 1, 1}; }, "78=1 60=1 61=61 62=1 63=1"},
        {"automation device", "GATE", "GATE01", 0,
         [](auto &r) {
             app_db_dev_par_automation_t &a = r.par.automation;
             a.stateless_flg = 1, a.automation_msg = 176, a.automation_rnd = 178, a.automation_algo_rev = 180;
             // Each of the four entries is written as a complete triple before the next one: entry
             // 1 is {183, 187, 191} and follows 182, 186, 190.
             for (u32 k = 0; k < 4; k++) a.automation_list[k] = {182 + k, 186 + k, 190 + k};
         },
         "7=1 176=176 178=178 180=180 182=182 186=186 190=190 183=183 187=187 191=191 184=184 188=188 192=192 "
         "185=185 189=189 193=193"},
        {"IoT thermostat", "IOT", "IOT002", 0, [](auto &r) { r.par.iot_therm.address = 204; }, "204=204"},
        {"battery: no parameters", "ALARM", "ALA104", 0, [](auto &) {}, ""},
        {"generic IoT device: no parameters", "IOT", "IOT001", 0, [](auto &) {}, ""},
    };
    // All cases store into the same database one after another, so each is looked up by its own
    // id. The trace adds the case name to a failure message.
    for (const par_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t r;
        // Must come first: it prepares the whole record for the class, and the later steps only
        // overwrite single fields.
        app_db_dev_rec_getdef(&r, c.cat, c.sub);
        common_fill(r);
        r.ord = c.ord;
        c.fill(r);
        // An ASSERT leaves the whole test, so the cases after a failed insert are not run; the
        // EXPECT checks below let the loop go on.
        ASSERT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
        EXPECT_EQ(par_rows(r.id), c.rows);
        app_db_dev_rec_t back = dev_rd(r.id);
        // Compares every byte, including padding and the bytes behind the end of each text. A
        // field that is set but has no row for its class therefore fails here, even if its row
        // list is right.
        EXPECT_EQ(memcmp(&back, &r, sizeof(r)), 0);
        // Covered by the byte comparison already, but a failure here prints the text instead of
        // only saying that the records differ.
        EXPECT_EQ(std::string(back.name_str), "O'Brien door");
        EXPECT_EQ(back.par.wire.wire_type, r.par.wire.wire_type);
    }
}

// Replaces a device's rows with a single handwritten one and looks at one field after reading.
// This reaches values the writer would not produce, such as a flag of 2, a signed mask or a row of
// another class.
TEST_F(dev_par_t, stored_rows_read_back_by_their_conversion)
{
    static const struct {
        const char *name, *sub;
        u32 ord, par_id;
        const char *val;
        // Byte offset, so that one loop can check members of different structs and types.
        u32 off;                // field in the record
        // Text is compared as little-endian bytes: "1234" is 31 32 33 34 in memory and so
        // 0x34333231. Number conversions differ by field: 4294967296 wraps to 0 in a plain
        // unsigned, whereas 99999999999 would wrap to 1215752191 but is expected as 0, since an
        // area mask out of range is dropped.
        u32 want;               // the field's 32 bits afterwards
    } cases[] = {
        {"flag stored as 2 reads 1", "ALA010", 0, 63, "2", offsetof(app_db_dev_rec_t, par.sen.led), 1},
        {"detector entry delay", "ALA010", 0, 151, "30", offsetof(app_db_dev_rec_t, mode_delay_sec), 30},
        {"bus mode -1", "ALA039", 0, 195, "4294967295", offsetof(app_db_dev_rec_t, par.sen.bus_alarm_mode), 0xFFFFFFFFu},
        {"area 32 only stays area 32", "ALA038", 0, 2, "2147483648", offsetof(app_db_dev_rec_t, par.tagreader.area_ins), 0x80000000u},
        {"area mask written signed", "ALA008", 0, 3, "-2147483648", offsetof(app_db_dev_rec_t, par.rfid.area_dis), 0x80000000u},
        {"area text beyond 32 bits gives no area", "ALA008", 0, 2, "99999999999", offsetof(app_db_dev_rec_t, par.rfid.area_ins), 0},
        {"unsigned wraps without digit check", "ALA003", 0, 6, "4294967296", offsetof(app_db_dev_rec_t, par.disp.brightness_stdby_perc), 0},
        {"a child_valid row fills the bus-radio field", "ALA043", 0, 194, "7", offsetof(app_db_dev_rec_t, par.sen.busrf_alarm_mode), 1},
        {"parameter of another class ignored", "ALA010", 0, 205, "9", offsetof(app_db_dev_rec_t, par.sen.has_children), 0},
        {"wired output rows under the key line's ord", "ALA020", 11, 146, "2", offsetof(app_db_dev_rec_t, par.wire.wire_out_mode), 0},
        {"wired output rows under an output's ord", "ALA020", 10, 146, "2", offsetof(app_db_dev_rec_t, par.wire.wire_out_mode), 2},
        {"camera link on the wired interface itself", "ALA020", 0, 173, "5", offsetof(app_db_dev_rec_t, tvccs_initial_delay_sec), 5},
        {"Wi-Fi name under the station's ord", "ALA102", 2, 20, "n", offsetof(app_db_dev_rec_t, par.wifi.client.client_phy_prot), 'n'},
        {"Wi-Fi address on the main row ignored", "ALA102", 0, 13, "9", offsetof(app_db_dev_rec_t, par.wifi.ap.ap_ip), 0},
        {"PIN of five characters not restored", "ALA004", 0, 164, "12345", offsetof(app_db_dev_rec_t, par.gsm.gsm_pin), 0},
        {"PIN of four restored", "ALA004", 0, 164, "1234", offsetof(app_db_dev_rec_t, par.gsm.gsm_pin), 0x34333231},
        {"unknown number ignored", "ALA003", 0, 999, "x", offsetof(app_db_dev_rec_t, par.disp.brightness_run_perc), 0},
        {"busrf_rn keeps 16 bits", "ALA042", 0, 201, "-1", offsetof(app_db_dev_rec_t, par.rem.busrf_rn), 0xFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t r = dev_new("ALARM", c.sub);
        // Set before the insert because the stored ord decides how the row is read: row 146 is
        // ignored under 11 and applied under 10.
        r.ord = c.ord;
        // Only the wired output case uses ord 10; 5 is the wire type of the output in the table
        // above.
        if (c.ord == 10) r.par.wire.wire_type = 5;
        ASSERT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
        const std::string id = std::to_string(r.id);
        // Removes the rows the insert wrote, so that the one added next is the only source of
        // parameters. A rejected row then leaves zero in its field, not a default.
        ASSERT_EQ(svc_db_exec(("DELETE FROM tbl_dev_par WHERE dev_id = " + id).c_str(), nullptr), 1u);
        // The value is placed between quotes as it stands, so a new case whose text contains an
        // apostrophe must double it.
        ASSERT_EQ(svc_db_exec(("INSERT INTO tbl_dev_par(dev_id, par_id, par_val) VALUES (" + id + ", " +
                               std::to_string(c.par_id) + ", '" + c.val + "')").c_str(), nullptr), 1u);
        app_db_dev_rec_t back = dev_rd(r.id);
        u32 v = 0;
        // Copies four bytes whatever the field's type, which avoids alignment and aliasing
        // trouble. For a shorter field the neighbouring bytes are included and must be zero for
        // the match.
        memcpy(&v, reinterpret_cast<const u8 *>(&back) + c.off, 4);
        EXPECT_EQ(v, c.want);
    }
}

// The value row of a key has no fixed meaning: the type read just before it decides the
// conversion, so the type row has to come first.
TEST_F(dev_par_t, remote_keys_read_their_value_by_the_type_read_before)
{
    app_db_dev_rec_t r = dev_new("ALARM", "ALA007");
    r.par.rem.keys[0] = {5, 0x80000002u};       // panic: an area mask, signed
    r.par.rem.keys[1] = {8, 0xFFFFFFF0u};       // scene id, unsigned
    r.par.rem.keys[2] = {12, 77};               // unknown type: the row holds the index, never applied
    ASSERT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
    // Index 2 is written in place of the 77, which is lost at this point. For that reason the keys
    // are compared one by one here and not by the whole record.
    EXPECT_NE(par_rows(r.id).find("44=12 52=2"), std::string::npos);
    app_db_dev_rec_t back = dev_rd(r.id);
    EXPECT_EQ(back.par.rem.keys[0].par, 0x80000002u);
    EXPECT_EQ(back.par.rem.keys[1].par, 0xFFFFFFF0u);
    EXPECT_EQ(back.par.rem.keys[2].type, 12u);
    // Neither the original 77 nor the index 2 from the row may appear.
    EXPECT_EQ(back.par.rem.keys[2].par, 0u);
}

// Overlong stored values must be dropped whole, neither cut to size nor partly converted, and must
// not stop the rest of the record from loading.
TEST_F(dev_par_t, long_texts_and_long_values_are_left_empty)
{
    app_db_dev_rec_t r = dev_new("ALARM", "ALA010");
    ASSERT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
    const std::string id = std::to_string(r.id);
    // a MAC text of 13 characters (12 at most), and a value of 255 characters
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev_par SET par_val = 'A1B2C3D4E5F6A' WHERE par_id = 155 AND dev_id = " + id).c_str(), nullptr), 1u);
    // 254 zeros and a 7 still mean 7 as a number, so the 0 expected below shows that the value was
    // refused for its length and not for its content.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev_par SET par_val = '" + std::string(254, '0') + "7' WHERE par_id = 68 AND dev_id = " + id).c_str(), nullptr), 1u);
    // The same rule for a column of the main table: seventeen characters are too many for
    // model_str, and it must come back empty, not as a shortened name.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET model_str = '" + std::string(17, 'M') + "' WHERE id = " + id).c_str(), nullptr), 1u);
    app_db_dev_rec_t back = dev_rd(r.id);
    EXPECT_STREQ(back.par.sen.tvcc_mac_wifi, "");
    EXPECT_EQ(back.par.sen.pulse_n, 0u);
    EXPECT_STREQ(back.model_str, "");
    EXPECT_EQ(back.par.sen.sen_par35, 1u);      // the other rows still apply
}
