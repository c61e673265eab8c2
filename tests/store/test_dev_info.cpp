// test_dev_info.cpp: the device-kind predicates and record tests, the counts and enrolment
// limits, automation ordinals, the automation-bus node status, the look-ups, the IoT device's
// scene and the device-model counters.
#include <gtest/gtest.h>
#include <string>
#include "dev_env.h"

namespace {
// For the tests that need the database. Those under plain TEST(dev_info, ...) work on records in
// memory and skip its set-up.
class dev_info_t : public dev_env {};

// Builds a bare record: all fields but the codes and ord are 0. Unlike dev_new it applies no
// defaults, so a test sees just what it sets itself.
app_db_dev_rec_t rec_of(const char *cat, const char *sub, u32 ord = 0)
{
    app_db_dev_rec_t r;
    memset(&r, 0, sizeof(r));
    snprintf(r.category_str, sizeof(r.category_str), "%s", cat);
    snprintf(r.subcategory_str, sizeof(r.subcategory_str), "%s", sub);
    r.ord = ord;
    return r;
}
}

TEST(dev_info, predicates_compare_codes_exactly)
{
    // The predicates share one signature, so a single table can drive them all.
    typedef u32 (*pred_t)(const app_db_dev_rec_t *);
    // Besides one match per kind, the table holds near misses: "ALA0200" and "IOTX" would pass a
    // prefix comparison, and IOT002 under ALARM would pass a test that ignored the category.
    // ALA020 is a wired interface at ord 0 and a relay output at ord 10, so that test must look at
    // ord too.
    static const struct {
        const char *name;
        pred_t fn;
        const char *cat, *sub;
        u32 ord, want;
    } cases[] = {
        {"central unit", app_info_dev_cen_tst, "ALARM", "ALA001", 0, 1},
        {"modem", app_info_dev_gsm_tst, "ALARM", "ALA004", 0, 1},
        {"landline", app_info_dev_pstn_tst, "ALARM", "ALA005", 0, 1},
        {"keypad", app_info_dev_kbd_tst, "ALARM", "ALA006", 0, 1},
        {"bus-radio remote", app_info_dev_rem_tst, "ALARM", "ALA042", 0, 1},
        {"RFID tag", app_info_dev_rfid_tst, "ALARM", "ALA008", 0, 1},
        {"photo-PIR is a detector", app_info_dev_sen_tst, "ALARM", "ALA023", 0, 1},
        {"bus transponder is not a radio detector", app_info_dev_sen_tst, "ALARM", "ALA030", 0, 0},
        {"smoke", app_info_dev_sen_smo_tst, "ALARM", "ALA014", 0, 1},
        {"bus siren", app_info_dev_sir_tst, "ALARM", "ALA034", 0, 1},
        {"repeater", app_info_dev_repeater_tst, "ALARM", "ALA018", 0, 1},
        {"bus relay", app_info_dev_relay_tst, "ALARM", "ALA037", 0, 1},
        {"wired interface", app_info_dev_wire_tst, "ALARM", "ALA020", 0, 1},
        {"one more character", app_info_dev_wire_tst, "ALARM", "ALA0200", 0, 0},
        {"wired output 10", app_info_dev_wire_relay_tst, "ALARM", "ALA020", 10, 1},
        {"wired interface itself", app_info_dev_wire_relay_tst, "ALARM", "ALA020", 0, 0},
        {"tag e-lock reader", app_info_dev_tagelockreader_tst, "ALARM", "ALA026", 0, 1},
        {"tag e-lock", app_info_dev_tagelock_tst, "ALARM", "ALA028", 0, 1},
        {"bus transponder 36", app_info_dev_bus_tran_sensors_tst, "ALARM", "ALA036", 0, 1},
        {"bus input is no transponder", app_info_dev_bus_tran_sensors_tst, "ALARM", "ALA039", 0, 0},
        {"bus tag reader", app_info_dev_tagreader_tst, "ALARM", "ALA038", 0, 1},
        {"concentrator", app_info_dev_concrf_tst, "ALARM", "ALA040", 0, 1},
        {"bus-radio remote", app_info_dev_busrf_tst, "ALARM", "ALA042", 0, 1},
        {"bus-radio remote is no bus-radio detector", app_info_dev_busrf_riv_tst, "ALARM", "ALA042", 0, 0},
        {"bus-radio detector", app_info_dev_busrf_riv_tst, "ALARM", "ALA044", 0, 1},
        {"bus keypad is a bus device", app_info_dev_bus_devices_tst, "ALARM", "ALA055", 0, 1},
        {"bus transponder is a bus device", app_info_dev_bus_devices_tst, "ALARM", "ALA033", 0, 1},
        {"radio siren is no bus device", app_info_dev_bus_devices_tst, "ALARM", "ALA015", 0, 0},
        {"bus interface", app_info_dev_bus_ifa_tst, "ALARM", "ALA050", 0, 1},
        {"bus keypad", app_info_dev_bus_vodrel_tst, "ALARM", "ALA055", 0, 1},
        {"Wi-Fi", app_info_dev_wifi_tst, "ALARM", "ALA102", 0, 1},
        {"dimmer", app_info_dev_automation_tst, "DIMMERABLE", "X", 0, 1},
        {"ALARM is no automation", app_info_dev_automation_tst, "ALARM", "ALA001", 0, 0},
        {"generic IoT", app_info_dev_iot_def_tst, "IOT", "IOT001", 0, 1},
        {"category one letter longer", app_info_dev_iot_def_tst, "IOTX", "IOT001", 0, 0},
        {"IoT thermostat", app_info_dev_iot_therm_tst, "IOT", "IOT002", 0, 1},
        {"thermostat in another category", app_info_dev_iot_therm_tst, "ALARM", "IOT002", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t r = rec_of(c.cat, c.sub, c.ord);
        EXPECT_EQ(c.fn(&r), c.want);
        // Each predicate must answer 0 for a null record instead of reading it.
        EXPECT_EQ(c.fn(nullptr), 0u);
    }
}

// Every radio detector code is a detector (the list is long, one code dropped from it loses a
// detector's configuration and camera links); its neighbours are not.
TEST(dev_info, radio_detector_codes)
{
    for (const char *sub : {"ALA009", "ALA010", "ALA011", "ALA012", "ALA013", "ALA014", "ALA021", "ALA022", "ALA023",
                            "ALA024", "ALA025", "ALA027"}) {
        app_db_dev_rec_t r = rec_of("ALARM", sub);
        EXPECT_EQ(app_info_dev_sen_tst(&r), 1u) << sub;
    }
    // Codes just outside the list or in its gaps, such as ALA026 between ALA025 and ALA027; a
    // comparison by range would wrongly accept it.
    for (const char *sub : {"ALA008", "ALA015", "ALA020", "ALA026", "ALA028", "ALA043"}) {
        app_db_dev_rec_t r = rec_of("ALARM", sub);
        EXPECT_EQ(app_info_dev_sen_tst(&r), 0u) << sub;
    }
}

TEST(dev_info, valid_test_by_kind_and_channel)
{
    // set runs on a zeroed record, so an empty lambda means that all modes are 0. The meaning of a
    // field depends on the ordinal: type 6 puts inputs 3 and 19 out of use but has no effect at
    // ord 20, and an output counts with mode 2 but not with mode 1.
    static const struct {
        const char *name, *sub;
        u32 ord;
        void (*set)(app_db_dev_rec_t &);
        u32 want;
    } cases[] = {
        {"wired input in use", "ALA020", 3, [](auto &r) { r.par.wire.cfg_wire_in_mode = 1; }, 1},
        {"wired input out of use", "ALA020", 3, [](auto &r) { r.par.wire.cfg_wire_in_mode = 6; }, 0},
        {"wired input 19 out of use", "ALA020", 19, [](auto &r) { r.par.wire.cfg_wire_in_mode = 6; }, 0},
        {"wired ord 20", "ALA020", 20, [](auto &r) { r.par.wire.cfg_wire_in_mode = 6; }, 1},
        {"wired output remote-controlled", "ALA020", 9, [](auto &r) { r.par.wire.wire_out_mode = 2; }, 1},
        {"wired output following events", "ALA020", 10, [](auto &r) { r.par.wire.wire_out_mode = 1; }, 0},
        {"key line off", "ALA020", 11, [](auto &) {}, 0},
        {"key line on", "ALA020", 11, [](auto &r) { r.par.wire.wire_key_mode = 1; }, 1},
        {"detector main row", "ALA009", 0, [](auto &) {}, 1},
        {"sub-input without line mode", "ALA024", 1, [](auto &) {}, 0},
        {"sub-input with line mode", "ALA021", 2, [](auto &r) { r.par.sen.phy_mode = 1; }, 1},
        {"ALA012 sub-input without alarm mode", "ALA012", 1, [](auto &) {}, 0},
        {"relay for automation", "ALA019", 0, [](auto &r) { r.par.relay.mode = 2; }, 1},
        {"relay following events", "ALA037", 0, [](auto &r) { r.par.relay.mode = 1; }, 0},
        {"ALA036 child unused", "ALA036", 2, [](auto &) {}, 0},
        {"ALA036 ord 3", "ALA036", 3, [](auto &) {}, 1},
        {"ALA039 child used", "ALA039", 6, [](auto &r) { r.par.sen.child_valid = 1; }, 1},
        {"ALA041 child unused", "ALA041", 1, [](auto &) {}, 0},
        {"ALA041 main row", "ALA041", 0, [](auto &) {}, 1},
        {"any other kind", "ALA015", 3, [](auto &) {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The category is ALARM throughout; subcategory and ordinal choose the rule, and set
        // supplies the field it reads.
        app_db_dev_rec_t r = rec_of("ALARM", c.sub, c.ord);
        c.set(r);
        EXPECT_EQ(app_info_dev_valid_tst(&r), c.want);
    }
}

TEST(dev_info, remote_key_areas_and_bus_node)
{
    app_db_dev_rec_t r = rec_of("ALARM", "ALA007");
    // Each key is a pair of type and area mask. Asking for type 10 combines the keys of several
    // types: 0x1 | 0x2 gives 0x3, while the 0x4 of the type 7 key is left out. Asking for 5 gives
    // that key's mask alone, and asking for 7 gives 0.
    r.par.rem.keys[0] = {1, 0x1};
    r.par.rem.keys[1] = {5, 0x2};
    r.par.rem.keys[2] = {7, 0x4};
    EXPECT_EQ(app_info_dev_rem_area_msk_get(10, &r), 0x3u);
    EXPECT_EQ(app_info_dev_rem_area_msk_get(5, &r), 0x2u);
    EXPECT_EQ(app_info_dev_rem_area_msk_get(7, &r), 0u);
    EXPECT_EQ(app_info_dev_rem_area_msk_get(10, nullptr), 0u);
    // Starts at a value that none of the conversions yields, so the first check proves that node
    // was written.
    u8 node = 0xAA;
    EXPECT_EQ(app_info_dev_bus_sn_str_to_node(&node, "0000001F"), 1u);
    EXPECT_EQ(node, 0x1F);
    // Lower-case hex digits are accepted as well.
    EXPECT_EQ(app_info_dev_bus_sn_str_to_node(&node, "000000a0"), 1u);
    EXPECT_EQ(node, 0xA0);
    // A serial of zeros is a successful conversion to node 0, so a result of 1 does not mean that
    // the device has a node.
    EXPECT_EQ(app_info_dev_bus_sn_str_to_node(&node, "0000"), 1u);
    EXPECT_EQ(node, 0);
}

TEST_F(dev_info_t, counts_and_limits_per_kind)
{
    // Sets up five live ALARM rows, three ALA010 and an ALA011 with one channel, plus a deleted
    // ALA011 and a gate.
    for (int i = 0; i < 3; i++) dev_add("ALARM", "ALA010");
    app_db_dev_rec_t main = dev_add("ALARM", "ALA011");
    dev_add("ALARM", "ALA011", main.id, 1);
    app_db_dev_rec_t gone = dev_add("ALARM", "ALA011");
    ASSERT_EQ(app_db_dev_rec_delete(&gone), 1u);
    dev_add("GATE", "GATE01");
    u32 n = 0;
    // The last argument chooses what is counted: 1 takes main rows, 0 takes channels too. That is
    // why ALA011 gives 1 and then 2. The deleted row is in neither.
    EXPECT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "ALARM", "ALA010", 1), 1u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "ALARM", "ALA011", 1), 1u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "ALARM", "ALA011", 0), 1u);
    EXPECT_EQ(n, 2u);
    // "*" stands for any subcategory, 3 + 2 = 5.
    EXPECT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "ALARM", "*", 0), 1u);
    EXPECT_EQ(n, 5u);
    // With a null category the subcategory is ignored too: the count is 6, all live rows with the
    // gate included.
    EXPECT_EQ(app_db_dev_alarm_rec_cnt_get(&n, nullptr, "ALA010", 0), 1u);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "x' OR '1'='1", "*", 0), 1u);  // a value, not SQL
    EXPECT_EQ(n, 0u);
    // The second argument is an SQL condition, not a value as above. The ALARM rows are left out,
    // which leaves the gate.
    EXPECT_EQ(app_db_dev_automation_rec_cnt_get(&n, "del_flg = 0"), 1u);
    EXPECT_EQ(n, 1u);

    // A max of 0 means that the kind has no limit of its own; the call then returns 0 and still
    // writes 0 to m.
    static const struct { const char *cat, *sub; u32 max; } limits[] = {
        {"LIGHTING", "L1", 64}, {"IOT", "IOT001", 0}, {"ALARM", "ALA010", 99}, {"ALARM", "ALA012", 99},
        {"ALARM", "ALA041", 120}, {"ALARM", "ALA037", 16}, {"ALARM", "ALA055", 2}, {"ALARM", "ALA038", 16},
        {"ALARM", "ALA006", 8}, {"ALARM", "ALA042", 64}, {"ALARM", "ALA007", 32}, {"ALARM", "ALA008", 32},
        {"ALARM", "ALA034", 4}, {"ALARM", "ALA019", 32}, {"ALARM", "ALA017", 4}, {"ALARM", "ALA018", 4},
        {"ALARM", "ALA028", 32}, {"ALARM", "ALA040", 2}, {"ALARM", "ALA001", 0},
    };
    for (const auto &l : limits) {
        SCOPED_TRACE(l.sub);
        app_db_dev_rec_t r = rec_of(l.cat, l.sub);
        u32 m = 7;
        EXPECT_EQ(app_db_dev_rec_max_get(&m, &r), l.max ? 1u : 0u);
        EXPECT_EQ(m, l.max);
    }
}

TEST_F(dev_info_t, the_device_one_past_a_limit_is_refused)
{
    // the enrolment check: live main rows of the kind against the kind's limit
    auto room_for = [](const char *sub) {
        // The limit depends on the codes alone, so a record that is not stored will do.
        app_db_dev_rec_t r = rec_of("ALARM", sub);
        u32 max = 0, n = 0;
        EXPECT_EQ(app_db_dev_rec_max_get(&max, &r), 1u);
        EXPECT_EQ(app_db_dev_alarm_rec_cnt_get(&n, "ALARM", sub, 1), 1u);
        // Strictly less, because n counts the devices already there: with a limit of 4, a count of
        // 3 leaves room for one more and a count of 4 leaves none.
        return n < max;
    };
    for (int i = 0; i < 4; i++) {
        // Asked before each insert, so the fourth device is still accepted; the fifth is refused
        // after the loop.
        ASSERT_TRUE(room_for("ALA015"));
        dev_add("ALARM", "ALA015");
    }
    EXPECT_FALSE(room_for("ALA015"));
    EXPECT_TRUE(room_for("ALA016"));                        // each limit is per subcategory
}

TEST_F(dev_info_t, lookups_by_serial_and_kind)
{
    app_db_dev_rec_t a = dev_new("ALARM", "ALA010");
    snprintf(a.sn_str, sizeof(a.sn_str), "00ABCDEF");
    ASSERT_EQ(app_db_dev_rec_insert(&a, 0), 1u);
    app_db_dev_rec_t ch = dev_new("ALARM", "ALA010");
    snprintf(ch.sn_str, sizeof(ch.sn_str), "0012ABCD");
    ch.ord = 1;
    ASSERT_EQ(app_db_dev_rec_insert(&ch, a.id), 1u);
    app_db_dev_rec_t r;
    // The number has no leading zeros, while the stored text is "00ABCDEF".
    EXPECT_EQ(app_db_dev_sn_rd(0xABCDEF, &r), 1u);
    EXPECT_EQ(r.id, a.id);
    EXPECT_EQ(app_db_dev_sn_rd(0x12ABCD, &r), 0u);         // channels are not found by serial
    ASSERT_EQ(app_db_dev_rec_delete(&a), 1u);
    // A deleted device is no longer found, although its row is still in the table.
    EXPECT_EQ(app_db_dev_sn_rd(0xABCDEF, &r), 0u);
    dev_add("ALARM", "ALA001");
    EXPECT_EQ(app_db_dev_unique_info_get(&r, "ALARM", "ALA001"), 1u);
    EXPECT_STREQ(r.subcategory_str, "ALA001");
    // The record is optional here: with null the call just tells whether such a device exists.
    EXPECT_EQ(app_db_dev_unique_info_get(nullptr, "ALARM", "ALA001"), 1u);
    EXPECT_EQ(app_db_dev_unique_info_get(&r, "ALARM", "ALA004"), 0u);
    EXPECT_EQ(app_db_dev_unique_info_get(&r, nullptr, "ALA001"), 0u);
    r.id = 0;
    EXPECT_EQ(app_db_dev_load(&r), 0u);
    EXPECT_EQ(app_db_dev_tvcc_cnt_get(), 0u);
    dev_add("ALARM", "ALA017");
    app_db_dev_rec_t pir = dev_add("ALARM", "ALA022");
    dev_add("ALARM", "ALA022", pir.id, 1);                  // a channel is no camera of its own
    // The camera and the main row of the ALA022 count, which makes 2; its channel does not.
    EXPECT_EQ(app_db_dev_tvcc_cnt_get(), 2u);
    EXPECT_EQ(app_db_dev_alarm_mode_24h_tst(3), 1u);
    EXPECT_EQ(app_db_dev_alarm_mode_24h_tst(7), 0u);
}

TEST_F(dev_info_t, automation_ordinals_in_use)
{
    // Both start at 9 so that the 0 expected from an empty store must have been written by the
    // call.
    u32 m = 9, used = 9;
    EXPECT_EQ(app_db_dev_automation_max_ord_get(&m), 1u);
    EXPECT_EQ(m, 0u);
    app_db_dev_rec_t a = dev_new("SCREEN", "S1");
    a.ord = 5;
    ASSERT_EQ(app_db_dev_rec_insert(&a, 0), 1u);
    app_db_dev_rec_t b = dev_new("LIGHTING", "L1");
    b.ord = 40;                                         // with a channel list its ord does not count
    // With revision 2 and a channel list the ordinals come from the list. They are stored from 0,
    // so the 8 in the first channel takes ordinal 9.
    b.par.automation.automation_algo_rev = 2;
    b.par.automation.automation_list[0] = {3, 8, 0};
    // The first member is 0, so this channel is skipped and its 30 does not take ordinal 31.
    b.par.automation.automation_list[1] = {0, 30, 0};   // unused channel
    ASSERT_EQ(app_db_dev_rec_insert(&b, 0), 1u);
    app_db_dev_rec_t alarm = dev_new("ALARM", "ALA009");
    alarm.ord = 60;
    ASSERT_EQ(app_db_dev_rec_insert(&alarm, 0), 1u);
    EXPECT_EQ(app_db_dev_automation_max_ord_get(&m), 1u);
    // The larger of 5, from the screen, and 8 + 1 from the channel list. The 40 and the alarm
    // device's 60 do not take part.
    EXPECT_EQ(m, 9u);
    // 31, 40 and 60 are the values that would show up as used if the unused channel, the ord of a
    // device with a list or an alarm device were counted by mistake.
    static const struct { u32 ord, used; } cases[] = {{5, 1}, {9, 1}, {31, 0}, {40, 0}, {60, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ord);
        EXPECT_EQ(app_db_dev_automation_ord_get(&used, c.ord), 1u);
        EXPECT_EQ(used, c.used);
    }
}

TEST_F(dev_info_t, automation_bus_node_status)
{
    app_db_dev_rec_t d = dev_new("ALARM", "ALA010");
    d.zel_bus_node = 1;
    ASSERT_EQ(app_db_dev_rec_insert(&d, 0), 1u);
    app_db_dev_rec_t off = dev_new("ALARM", "ALA020");            // a wired input out of use
    off.ord = 2;
    off.zel_bus_node = 2;
    off.par.wire.wire_type = 1;
    off.par.wire.cfg_wire_in_mode = 6;
    ASSERT_EQ(app_db_dev_rec_insert(&off, 0), 1u);
    app_db_dev_rec_t in = dev_new("ALARM", "ALA041");
    in.zel_bus_node = 4;
    ASSERT_EQ(app_db_dev_rec_insert(&in, 0), 1u);
    const std::string id = std::to_string(d.id);
    // The status is kept in RAM tables under ids built from the device id and one high bit that
    // selects the kind of status. For device 1 the id with 0x8000 is 0x8001. The last row has flg
    // 0, so it exists but is not set.
    ASSERT_EQ(svc_db_ram_exec(("INSERT INTO tbl_exe_vdev_notify(vdev_id) VALUES (" + std::to_string(d.id | 0x80000000u) +
                               "), (" + std::to_string(d.id | 0x00008000u) + "), (" + std::to_string(d.id | 0x00020000u) +
                               ");INSERT INTO tbl_exe_vdev_st(vdev_id, flg) VALUES (" + std::to_string(d.id | 0x00200000u) +
                               ", 1), (" + std::to_string(d.id | 0x00010000u) + ", 0)").c_str(), nullptr), 1u);
    u32 flags[8], cnt = 0;
    // Fills all eight entries with ones, so that the zeros below must have been written and entry
    // 5 shows whether the call kept to its limit.
    memset(flags, 0xFF, sizeof(flags));
    app_db_dev_rec_t r;
    // With -1 the call fills flags for the first n nodes: entry i belongs to node i + 1. cnt is
    // then the number of entries, 5, also for nodes without a device.
    EXPECT_EQ(app_db_dev_zel_info_rd(-1, &r, flags, 5, &cnt), 1u);
    EXPECT_EQ(cnt, 5u);
    // The pending bits of node 1 combined, 0xA3.
    EXPECT_EQ(flags[0], 0x02u | 0x80u | 0x20u | 0x01u);
    EXPECT_EQ(flags[1], 0u);                                       // line type 6
    EXPECT_EQ(flags[2], 0u);                                       // no device on node 3
    EXPECT_EQ(flags[3], 0u);                                       // eligible, nothing pending
    EXPECT_EQ(flags[5], 0xFFFFFFFFu);                              // never written past n
    // A value of 0 or more asks for a single node, counted from 0, so 3 means node 4. The record
    // is filled, and cnt comes back as 3, not as the 5 passed in.
    EXPECT_EQ(app_db_dev_zel_info_rd(3, &r, flags, 5, &cnt), 1u);  // node 4 counts
    EXPECT_EQ(r.id, in.id);
    EXPECT_EQ(cnt, 3u);
    EXPECT_EQ(app_db_dev_zel_info_rd(2, &r, flags, 5, &cnt), 0u);  // nobody on node 3
    // Node 2 has a device, but its input is out of use, so the answer is the same as for an empty
    // node.
    EXPECT_EQ(app_db_dev_zel_info_rd(1, &r, flags, 5, &cnt), 0u);  // not eligible
    u32 all[128];
    // The request for 500 is cut to 128, the size of the array here. A larger cap would overrun
    // it.
    EXPECT_EQ(app_db_dev_zel_info_rd(-1, &r, all, 500, &cnt), 1u);
    EXPECT_EQ(cnt, 128u);
    EXPECT_EQ(app_db_dev_zel_info_rd(-1, nullptr, flags, 5, &cnt), 0u);
}

TEST_F(dev_info_t, generic_iot_device_keeps_its_scene)
{
    app_db_dev_rec_t iot = dev_add("IOT", "IOT001", 0, 0, "lamp");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_scene"), "0");          // created disabled
    // The scene depends on the enable flag: this update creates it, not the insert.
    iot.ena_flg = 1;
    ASSERT_EQ(app_db_dev_rec_update(&iot, nullptr), 1u);
    EXPECT_EQ(qf("SELECT tag_str || ' ' || name_str || ' ' || iot_dev_id || ' ' || timer_dayofweek_msk || ' ' || trig_eve "
                 "FROM tbl_scene"), "S1 lamp " + std::to_string(iot.id) + " 1 1");
    // The new scene has one action, and it targets the device itself.
    EXPECT_EQ(qf("SELECT scene_id || ' ' || ord || ' ' || dev_id || ' ' || dev_cmd_str FROM tbl_scene_par"),
              "1 1 " + std::to_string(iot.id) + " C1");
    snprintf(iot.name_str, sizeof(iot.name_str), "lamp 2");
    ASSERT_EQ(app_db_dev_rec_update(&iot, nullptr), 1u);
    // The rename finds the existing scene and changes its name; a count of 2 would mean that a
    // second one had been made.
    EXPECT_EQ(qf("SELECT COUNT(*) || ' ' || name_str FROM tbl_scene"), "1 lamp 2");
    // another scene with an action on it and one on something else, and a scene it triggers
    const std::string i = std::to_string(iot.id);
    // Scene 5 acts on this device alone, scene 6 also on device 99, and scene 7 has the device as
    // its trigger. Each one needs a different clean-up.
    ASSERT_EQ(svc_db_exec(("INSERT INTO tbl_scene(id, name_str, trig_eve, trig_eve_flg) VALUES (5, 'x', 0, 0), "
                           "(6, 'y', 0, 0), (7, 'z', " + i + ", 1);"
                           "INSERT INTO tbl_scene_par(scene_id, ord, dev_id, dev_cmd_str) VALUES "
                           "(5, 1, " + i + ", 'C2'), (6, 1, " + i + ", 'C2'), (6, 2, 99, 'C2')").c_str(), nullptr), 1u);
    iot.ena_flg = 0;
    ASSERT_EQ(app_db_dev_rec_update(&iot, nullptr), 1u);
    // Disabling removes the device's own scene 1 and also scene 5, which has no action left. Scene
    // 6 keeps its action on 99.
    EXPECT_EQ(qf("SELECT group_concat(id) FROM tbl_scene"), "6,7");
    EXPECT_EQ(qf("SELECT group_concat(dev_id) FROM tbl_scene_par"), "99");
    // Scene 7 is kept but no longer refers to the device: its trigger goes back to 1 with the flag
    // at 0.
    EXPECT_EQ(qf("SELECT trig_eve || ' ' || trig_eve_flg FROM tbl_scene WHERE id = 7"), "1 0");
}

TEST_F(dev_info_t, model_counters_never_touch_the_configuration_version)
{
    const u32 v0 = cfg_ver();
    app_db_dev_catalog_rec_t c;
    ASSERT_EQ(app_db_dev_catalog_rec_getdef(&c), 1u);
    snprintf(c.category_str, sizeof(c.category_str), "ALARM");
    snprintf(c.subcategory_str, sizeof(c.subcategory_str), "ALA010");
    ASSERT_EQ(app_db_dev_catalog_rec_insert(&c), 1u);
    EXPECT_EQ(c.id, 1u);
    u32 changed = 7, n = 9;
    EXPECT_EQ(app_db_dev_catalog_rec_update(&c, &changed), 1u);
    EXPECT_EQ(changed, 0u);
    // ord holds the counter of the model, which is what the count look-up below returns.
    c.ord = 4;
    EXPECT_EQ(app_db_dev_catalog_rec_update(&c, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(app_db_dev_catalog_cnt_get("ALARM", "ALA010", &n), 1u);
    EXPECT_EQ(n, 4u);
    // A model without a row gives 0 as the result, so the caller can tell "unknown" from a counter
    // that was read.
    EXPECT_EQ(app_db_dev_catalog_cnt_get("ALARM", "ALA011", &n), 0u);
    EXPECT_EQ(app_db_dev_catalog_cnt_inc("ALARM", "ALA010"), 1u);
    EXPECT_EQ(app_db_dev_catalog_cnt_get("ALARM", "ALA010", &n), 1u);
    EXPECT_EQ(n, 5u);
    // The increment needs an existing row; it does not create one for an unknown model.
    EXPECT_EQ(app_db_dev_catalog_cnt_inc("ALARM", "ALA011"), 0u);
    EXPECT_EQ(cfg_ver(), v0);
    // SQLite does not enforce the length in VARCHAR(16), so a value of 17 characters can really be
    // in the table.
    ASSERT_EQ(svc_db_exec("INSERT INTO tbl_dev_catalog(category_str, subcategory_str, ord) VALUES "
                          "('ALARMALARMALARMAL', 'ALA012', 1)", nullptr), 1u);
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(app_db_dev_catalog_rec_select(2, nullptr, nullptr, 0, 0, &q), 1u);
    ASSERT_EQ(app_db_dev_catalog_rec_fetch(&c, &q), 1u);
    // The result is released by the caller here too, since one fetch does not read it to its end.
    svc_db_qres_free(&q);
    EXPECT_STREQ(c.category_str, "");                               // 17 characters read empty
    // The value that is too long empties its own field and does not disturb the next one.
    EXPECT_STREQ(c.subcategory_str, "ALA012");
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_dev_catalog"),
              (std::vector<std::string>{"id INTEGER", "category_str VARCHAR(16)", "subcategory_str VARCHAR(16)", "ord INTEGER"}));
}
