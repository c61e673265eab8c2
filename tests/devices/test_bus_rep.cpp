// Bus reports: a report's attributes become device activity (states, not pulses) for the stored
// devices, tag and bus-radio records for the engine and enrolment; malformed reports are refused whole.
#include "bus_env.h"

namespace {
void pulse_in(app_db_dev_rec_t &r) { r.par.sen.bus_alarm_mode = 1; }
void state_in(app_db_dev_rec_t &r) { r.par.sen.bus_alarm_mode = 2; }
std::string id(const app_db_dev_rec_t &d) { return std::to_string(d.id); }
}  // namespace

TEST_F(bus_env, detector_status_is_a_state_by_input_mode)
{
    const app_db_dev_rec_t pir = rf_dev("ALA041", 0x0000AB01, pulse_in);
    const app_db_dev_rec_t door = rf_dev("ALA036", 0x0000AB02, state_in);
    const app_db_dev_rec_t off = rf_dev("ALA036", 0x0000AB03, [](app_db_dev_rec_t &r) {
        state_in(r);
        r.ena_flg = 0;
    });
    const std::string p = id(pir), d = id(door);
    const struct { const char *name; u32 sn; u8 s; std::string want; } cases[] = {
        // the main row of a multi-input device reports its tamper as the board tamper ("?")
        {"pulse input clear: no alarm kind, the rest as states", 0x0000AB01, 0x00,
         p + ":door- " + p + ":?- " + p + ":antimask- " + p + ":anom-"},
        {"pulse input set: on and off at once", 0x0000AB01, 0x01,
         p + ":alarm+ " + p + ":alarm- " + p + ":?- " + p + ":antimask- " + p + ":anom-"},
        {"state input set: alarm and door on", 0x0000AB02, 0x01,
         d + ":alarm+ " + d + ":door+ " + d + ":tamper- " + d + ":antimask- " + d + ":anom-"},
        {"state input clear: alarm and door off", 0x0000AB02, 0x00,
         d + ":alarm- " + d + ":door- " + d + ":tamper- " + d + ":antimask- " + d + ":anom-"},
        {"tamper that stays set is reported again", 0x0000AB02, 0x02,
         d + ":alarm- " + d + ":door- " + d + ":tamper+ " + d + ":antimask- " + d + ":anom-"},
        {"shock is a pulse, jamming a state", 0x0000AB02, 0x18,
         d + ":alarm- " + d + ":door- " + d + ":tamper- " + d + ":antimask- " + d + ":shock+ " + d + ":shock- " + d + ":anom+"},
        {"disabled input: only its alarm kind", 0x0000AB03, 0x07, id(off) + ":alarm+"},
        {"unknown serial: nothing", 0x0000ABFF, 0x01, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        report(c.sn, {0x42, 0x03, 3, c.s, 0, 0});
        EXPECT_EQ(acts(sent_take()), c.want);
    }
}

TEST_F(bus_env, sub_inputs_take_their_bits)
{
    const app_db_dev_rec_t in6 = rf_dev("ALA039", 0x0000AC01, state_in);
    std::vector<app_db_dev_rec_t> sub;
    for (u32 k = 1; k <= 6; k++) sub.push_back(rf_dev("ALA039", 0x0000AC01, state_in, in6.id, k));
    // sub-input 2 alarm; sub-input 1 tamper; sub-input 3 anti-masking (bit 6 of byte 2); 5 tamper not read
    report(0x0000AC01, {0x42, 0x03, 3, 0x00, 0x02, 0x41 | 0x10});
    const std::string a = acts(sent_take());
    auto has = [&](const app_db_dev_rec_t &d, const char *what) { return a.find(id(d) + ":" + what) != std::string::npos; };
    EXPECT_TRUE(has(sub[1], "alarm+")) << a;
    EXPECT_TRUE(has(sub[0], "alarm-")) << a;
    EXPECT_TRUE(has(sub[0], "tamper+")) << a;
    EXPECT_TRUE(has(sub[2], "antimask+")) << a;
    EXPECT_FALSE(has(sub[4], "tamper")) << a;           // sub-inputs 5 and 6 have no tamper bit here
    EXPECT_TRUE(has(sub[3], "tamper-")) << a;
}

TEST_F(bus_env, malformed_reports_are_refused_whole)
{
    const app_db_dev_rec_t d = rf_dev("ALA036", 0x0000AB02, state_in);
    (void)d;
    const struct { const char *name; std::vector<u8> data; } cases[] = {
        {"shorter than the header", {2, 0, 0, 0xAB, 0x02}},
        {"attr_len beyond the data", {2, 0, 0, 0xAB, 0x02, 9, 0x42, 0x03, 1, 1}},
        {"attribute running past attr_len", {2, 0, 0, 0xAB, 0x02, 4, 0x42, 0x03, 3, 1}},
        {"a second attribute cut short", {2, 0, 0, 0xAB, 0x02, 6, 0x42, 0x03, 1, 1, 0x42, 0x03}},
        {"a lone attribute header byte", {2, 0, 0, 0xAB, 0x02, 1, 0x42}},
        {"enrolment kind: not ours", {6, 0, 0, 0xAB, 0x02, 4, 0x42, 0x03, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bus_post(MOD_EVE_PSC_IND_ITEM, item(BUS_ITEM_REPORT, c.data), MOD_PSC);
        EXPECT_EQ(acts(sent_take()), "");
    }
    // an empty attribute of the right length is read as what it is (too short: nothing)
    report(0x0000AB02, {0x42, 0x03, 0});
    EXPECT_EQ(acts(sent_take()), "");
}

TEST_F(bus_env, tag_busradio_and_interface_status_reports)
{
    const app_db_dev_rec_t tr = rf_dev("ALA038", 0x0000AD01);
    const app_db_dev_rec_t node = rf_dev("ALA040", 0x0000AD02);
    const app_db_dev_rec_t ifa = rf_dev("ALA050", 0x00B05001);
    const app_db_dev_rec_t det = rf_dev("ALA036", 0x0000AD03, [](app_db_dev_rec_t &r) {
        state_in(r);
        r.cfg_flg = 1;
    });
    (void)ifa;
    // a tag read: request and 10-character code to the engine; other requests ignored
    report(0x0000AD01, {0x42, 0x12, 11, 2, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    report(0x0000AD01, {0x42, 0x12, 11, 7, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    auto v = of(sent_take(), MOD_CEN, MOD_EVE_CEN_BUS_RFID);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].u32_at(0), tr.id);
    EXPECT_EQ(v[0].par[480], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&v[0].par[481]), 10), "0123456789");
    // a keyfob's frame through the node: the record names it by model and number
    report(0x0000AD02, {0x67, 0x89, 8, 0x12, 0x34, 0x35, 6, 5, 2, 0xBE, 0xEF});
    report(0x0000AD02, {0x67, 0x89, 6, 0x12, 0x34, 0x35, 6, 1, 0});      // an enrolment announcement
    report(0x0000AD02, {0x67, 0x89, 7, 0x12, 0x34, 0x35, 6, 5, 2, 0xBE}); // shorter than its data
    auto all = sent_take();
    auto cen = of(all, MOD_CEN, MOD_EVE_CEN_BUS_RF_DEV);
    ASSERT_EQ(cen.size(), 1u);
    mod_cen_bus_rf_dev_t r;
    memcpy(&r, cen[0].par.data(), sizeof(r));
    EXPECT_STREQ(r.sn_str, "BUSRF_351234");
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.data_len, 2);
    EXPECT_EQ(r.data[0], 0xBE);
    EXPECT_EQ(r.cnt[0], 0x12);
    EXPECT_EQ(r.cnt[1], 0x34);
    EXPECT_EQ(of(all, MOD_PNP, MOD_EVE_PNP_BUS_LEARN_ANSW).size(), 1u);
    (void)node;
    // the interface reports a device's configuration stored: cfg_flg cleared, pending kind off
    report(0x00B05001, {0x59, 0x99, 5, 5, 0x00, 0x00, 0xAD, 0x03});
    EXPECT_EQ(acts(sent_take()), id(det) + ":cfg-");
    app_db_dev_rec_t back = det;
    ASSERT_EQ(app_db_dev_load(&back), 1u);
    EXPECT_EQ(back.cfg_flg, 0u);
}
