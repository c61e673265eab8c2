// The other output-device modules on the shared queue: radio concentrators and tag readers on the
// bus, repeaters' programming mode, photo-PIRs' configuration and snapshots, through the recording
// fake of MOD_RF and MOD_BUS.
#include "devices/mod_rf.h"
#include "devices/out_env.h"
#include "runtime/timer.h"

namespace {
// Each test here installs one module with use(), adds its devices with dev() and posts an event.
// It then steps the queue with tick_until_tx() and settles every transmission with answer(), where
// 1 is success and 0 is failure. What the module tells other modules is read back through ind() or
// cfg_reports().
class kinds_env : public out_env {
protected:
    // The serial text comes from the area mask, mask 1 giving 00300001, so devices with the same
    // mask share a serial and the tests tell them apart by id. The caller's fix runs last and can
    // override what was set before it.
    static app_db_dev_rec_t dev(const char *sub, u32 area_msk, void (*fix)(app_db_dev_rec_t &) = nullptr)
    {
        // The lambda below captures nothing, so fix reaches it through this static, which is
        // rewritten on each call, null included.
        static void (*f)(app_db_dev_rec_t &);
        f = fix;
        return dev_add(sub, area_msk, 0, 0, [](app_db_dev_rec_t &r) {
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x300000u + (u32)r.area_msk);
            if (f) f(r);
        });
    }
    // Joins the first payload word, a device id in these tests, of every terminal indication of
    // one kind. It reads all that has gathered in other, so a test clears that list before
    // checking a second step.
    std::string ind(u32 kind)
    {
        std::string s;
        for (auto &m : other)
            if (m.dest == MOD_TERM && m.ind_kind() == kind) s += (s.empty() ? "" : " ") + std::to_string(m.u32_at(MOD_TERM_IND_PAY_OFS));
        return s;
    }
};
}   // namespace

// Both concentrators have their output enabled and share area 1, so only the device id in the
// event can keep the first one silent.
TEST_F(kinds_env, concentrator_status_goes_on_the_bus_with_fixed_alarm_durations)
{
    use(mod_concrf, MOD_CONCRF, SVC_HW_TIMER_CONCRF);
    app_db_dev_rec_t a = dev("ALA040", 1, [](app_db_dev_rec_t &d) { d.par.concrf.output_flg = 1; });
    app_db_dev_rec_t b = dev("ALA040", 1, [](app_db_dev_rec_t &d) { d.par.concrf.output_flg = 1; });
    mod_sel_status_t ev = {};
    ev.dev_id = b.id;                                   // one concentrator only
    ev.area_msk = 1;
    // The duration bytes 0x01 0x2C are 300 s; the value sent ends in 00B4, which is 180 s.
    ev.st = {{0, 0, 7, 0x01, 0x2C, 0}};
    post(MOD_EVE_CONCRF_STATUS, ev);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().bus, 1u);
    EXPECT_EQ(tx.front().dev_id, b.id);
    EXPECT_EQ(tx.front().tag, 4u);
    EXPECT_EQ(tx.front().val().substr(0, 10), "00000700B4");
    answer(0);                                          // failed: again with one try less
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().live_cnt, 2u);
    answer(1);
    // without a bus interface nothing goes out and the module is not left waiting
    sys.bus_kind_flg = 0;
    // The event keeps its area mask and status from above; only the device id is cleared.
    ev.dev_id = 0;
    post(MOD_EVE_CONCRF_STATUS, ev);
    EXPECT_FALSE(tick_until_tx());
    // A busy flag left set would hold back later rows, since the queue sends one at a time and
    // waits for its result.
    EXPECT_EQ(concrf_var.busy_flg, 0u);
    (void)a;
}

TEST_F(kinds_env, tag_reader_shows_the_arming_of_its_own_areas)
{
    // Bit i of armed arms area i. The reader has areas 0 and 1 (mask 3) but arms only area 0, so
    // armed = 2 is one of its areas outside its arming mask and gives 03, while armed = 4 is not
    // its area at all and counts as nothing armed.
    static const struct { const char *name; u32 armed; std::vector<u8> st; const char *want; } cases[] = {
        {"recompute, its arming areas armed: 2", 1, {102, 0, 0, 0, 0, 0}, "021E"},
        {"recompute, another of its areas: 3",   2, {102, 0, 0, 0, 0, 0}, "031E"},
        {"recompute, none: 1",                   0, {102, 0, 0, 0, 0, 0}, "0100"},
        {"partly armed, its arming areas: 2",    1, {3, 0, 0, 0, 0, 0},   "0200"},
        {"partly armed, none of its areas: 1",   4, {3, 0, 0, 0, 0, 0},   "0100"},
    };
    use(mod_tagreader, MOD_TAGREADER, SVC_HW_TIMER_TAGREADER);
    dev("ALA038", 3, [](app_db_dev_rec_t &d) {
        d.par.tagreader.output_flg = 1;
        d.par.tagreader.area_ins = 1;
        d.par.tagreader.area_dis = 3;
        d.par.tagreader.area_insp = 2;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Areas armed by the previous case would change the derived status, so each case starts
        // with all of them disarmed.
        ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 0, ins_sec = 0", nullptr), 1u);
        for (u32 i = 0; i < 3; i++) {
            if (!(c.armed & (1u << i))) continue;
            ASSERT_EQ(svc_db_ram_exec(("UPDATE tbl_exe_area SET ins_flg = 1 WHERE myid = " + std::to_string(i)).c_str(), nullptr), 1u);
        }
        mod_sel_status_t ev = {};
        // The event covers all three areas in each case, so the results differ only through the
        // armed areas and the status bytes.
        ev.area_msk = 7;
        memcpy(ev.st.b, c.st.data(), 6);
        post(MOD_EVE_TAGREADER_STATUS, ev);
        ASSERT_TRUE(tick_until_tx());
        EXPECT_EQ(tx.front().tag, 3u);
        EXPECT_EQ(tx.front().val().substr(0, 4), c.want);
        answer(1);
    }
}

TEST_F(kinds_env, repeater_programming_mode_reports_entry_or_failure)
{
    use(mod_repeater, MOD_REPEATER, SVC_HW_TIMER_REPEATER);
    app_db_dev_rec_t r = dev("ALA018", 1);
    mod_repeater_mode_t m = {};
    m.on = 1;
    m.dev = r;
    post(MOD_EVE_REPEATER_MODE, m);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().attr_id(), 0x4444u);
    EXPECT_EQ(tx.front().val(), "01");
    EXPECT_EQ(tx.front().tag, 7u);
    EXPECT_EQ(tx.front().kind, 2u);
    answer(1);
    EXPECT_EQ(ind(17), std::to_string(r.id));
    // ind() would otherwise still find the indications of the successful entry.
    other.clear();
    m.on = 0;
    post(MOD_EVE_REPEATER_MODE, m);
    std::vector<u32> kinds;
    while (tick_until_tx()) {
        kinds.push_back(tx.front().kind);
        EXPECT_EQ(tx.front().tag, 8u);
        answer(0);
    }
    // The first try has kind 2 and both retries kind 7; after the third failure the loop ends
    // because nothing is queued any more.
    EXPECT_EQ(kinds, (std::vector<u32>{2, 7, 7}));
    EXPECT_EQ(ind(15), std::to_string(r.id));
    EXPECT_EQ(ind(16), "");
}

// The engine's test mode reaches every enrolled repeater as the test attribute: on, off, certified.
TEST_F(kinds_env, walk_test_signal_from_the_engine_reaches_every_repeater)
{
    use(mod_repeater, MOD_REPEATER, SVC_HW_TIMER_REPEATER);
    const app_db_dev_rec_t a = dev("ALA018", 1), b = dev("ALA018", 2);
    // The deleted repeater must not show up in any of the expected strings below.
    dev("ALA018", 4, [](app_db_dev_rec_t &d) { d.del_flg = 1; });
    // The flag is stored before the engine call because the value sent depends on it: the first
    // byte is ena and the second is 1 only in the case with imq set, so signal(1, 1) gives 0101.
    auto signal = [&](u32 ena, u32 imq) {
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_set SET imq_ena_flg = " + std::to_string(imq)).c_str(), nullptr), 1u);
        app_cen_exe_test_ena(ena, 1);
        collect();                                      // MOD_REPEATER gets what the engine posted
    };
    // what each repeater is sent: "<dev id>:<value>", the failed first try sent again
    auto sent = [&](void) {
        std::string s;
        while (tick_until_tx()) {
            const out_tx_t t = tx.front();
            EXPECT_EQ(t.attr_id(), 0x4023u);
            EXPECT_EQ(t.tag, 6u);
            s += (s.empty() ? "" : " ") + std::to_string(t.dev_id) + ":" + t.val() + (t.live_cnt == 3 ? "" : "r");
            // Only the first repeater's first try fails. Its retry is expected after the second
            // repeater's row, so a failed row does not hold up one already waiting for another
            // device.
            answer(t.live_cnt == 3 && t.dev_id == a.id ? 0 : 1);
        }
        return s;
    };
    const std::string ia = std::to_string(a.id), ib = std::to_string(b.id);
    signal(1, 0);
    EXPECT_EQ(sent(), ia + ":0100 " + ib + ":0100 " + ia + ":0100r");
    signal(0, 0);
    EXPECT_EQ(sent(), ia + ":0000 " + ib + ":0000 " + ia + ":0000r");
    signal(1, 1);
    EXPECT_EQ(sent(), ia + ":0101 " + ib + ":0101 " + ia + ":0101r");
    app_cen_exe_test_ena(1, 3);                         // another test mode on: nothing for them
    collect();
    EXPECT_FALSE(tick_until_tx());
}

TEST_F(kinds_env, photopir_configuration_carries_the_wifi_block_and_snapshot_failures_report_at_once)
{
    use(mod_photopir, MOD_PHOTOPIR, SVC_HW_TIMER_PHOTOPIR);
    // the Wi-Fi interface, whose serial the network manager sets to the panel's Wi-Fi MAC
    dev_add("ALA102", 1, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "0011223344AB"); });
    app_db_dev_rec_t p = dev("ALA022", 1, [](app_db_dev_rec_t &d) {
        // Any other parameter left set could add attributes and shift the offsets checked below.
        memset(&d.par.sen, 0, sizeof(d.par.sen));
        d.par.sen.led_flg = 1, d.par.sen.led = 1;
        d.par.sen.pir_wifi_syn_flg = 1;
        d.par.sen.ip = 0xC0A80A05;
    });
    mod_dev_cfg_req_t c = {};
    c.dev = p;
    post(MOD_EVE_PHOTOPIR_CFG, c);
    ASSERT_TRUE(tick_until_tx());
    const out_tx_t t = tx.front();
    EXPECT_EQ(t.tag, 11u);
    EXPECT_EQ(t.kind, 12u);
    // The LED attribute takes 5 bytes (id, length, two value bytes); the Wi-Fi block takes 92: a
    // two-byte id, a length byte and 89 bytes of value, which therefore start at offset 8.
    ASSERT_EQ(t.data.size(), 5u + 92u);
    EXPECT_EQ(std::vector<u8>(t.data.begin(), t.data.begin() + 5), (std::vector<u8>{0x40, 0x27, 2, 1, 0}));
    EXPECT_EQ(t.data[5] << 8 | t.data[6], 0x4042);
    EXPECT_EQ(t.data[7], 89u);
    EXPECT_EQ(std::vector<u8>(t.data.begin() + 8, t.data.begin() + 14), (std::vector<u8>{0x00, 0x11, 0x22, 0x33, 0x44, 0xAB}));
    // The last two bytes of the block are one big-endian number, 7 * 256 + 209 = 2001.
    EXPECT_EQ(t.data[8 + 87], 7u);
    EXPECT_EQ(t.data[8 + 88], 209u);
    u8 blk[RF_CFG_WIFI_LEN];                            // the radio configuration's block, byte for byte
    // Both modules must produce the same block for the same address, so a change to one layout has
    // to be made in the other too.
    rf_cfg_wifi_build(0xC0A80A05, blk);
    EXPECT_EQ(std::vector<u8>(t.data.begin() + 8, t.data.begin() + 8 + 89), std::vector<u8>(blk, blk + 89));
    answer(1);
    EXPECT_EQ(cfg_reports(), std::to_string(p.id) + " 0");
    // a snapshot has one try: its failure is reported at once and not sent again
    mod_out_snapshot_t s = {};
    s.cmd = 3;
    s.arg = 9;
    s.dev = p;
    post(MOD_EVE_PHOTOPIR_SNAPSHOT_TEST, s);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().tag, 14u);
    // The snapshot's argument 9 travels in the third byte.
    EXPECT_EQ(tx.front().val().substr(0, 10), "0000090000");
    answer(0);
    EXPECT_FALSE(tick_until_tx());
    EXPECT_EQ(ind(48), std::to_string(p.id));
}
