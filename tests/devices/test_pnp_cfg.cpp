// Enrolment details: the accept frame of each kind, the default configuration an accept answer
// carries, the sub-inputs it makes, and the automation scan and bind.
#include <functional>
#include "pnp_env.h"

// Hands out records fresh from the catalogue, so that a test can call the frame and configuration
// functions directly without playing an enrolment first.
class pnp_cfg : public pnp_env {
protected:
    // EXPECT and not ASSERT, because googletest's ASSERT returns without a value and cannot stand
    // in a function that returns a record. A failure is recorded, but the caller goes on with r as
    // it is.
    static app_db_dev_rec_t def(const char *sub, const char *cat = "ALARM")
    {
        app_db_dev_rec_t r;
        EXPECT_EQ(app_db_dev_rec_getdef(&r, cat, sub), 1u);
        return r;
    }
};

// The frame is two leading bytes, a four-byte serial, the report list behind its length and the
// output block behind its length. The first four rows send 0101 and an output block of 0B, 11
// bytes: 40010106 and 40020101 are attributes with one value byte each, 420400 or 421000 is an id
// with length 0. The other kinds send 0100 or 0000 and an output length of 00.
TEST_F(pnp_cfg, the_accept_frame_of_each_kind)
{
    const u8 list[] = {0x41, 0x00, 0, 0x42, 0x03, 0};
    struct row_t {
        const char *sub;
        const char *want;
    } rows[] = {
        {"ALA015", "0101" "12345678" "06" "410000420300" "0B" "40010106" "40020101" "420400"},     // siren
        {"ALA034", "0101" "12345678" "06" "410000420300" "0B" "40010106" "40020101" "420400"},     // bus siren
        {"ALA022", "0101" "12345678" "06" "410000420300" "0B" "40010106" "40020101" "420400"},     // photo-PIR
        {"ALA019", "0101" "12345678" "06" "410000420300" "0B" "40010106" "40020101" "421000"},     // relay
        {"ALA009", "0100" "12345678" "06" "410000420300" "00"},
        {"ALA012", "0100" "12345678" "06" "410000420300" "00"},
        {"ALA018", "0100" "12345678" "06" "410000420300" "00"},    // repeater
        {"ALA039", "0100" "12345678" "06" "410000420300" "00"},    // bus device
        {"ALA007", "0000" "12345678" "06" "410000420300" "00"},    // keyfob
        {"ALA006", "0000" "12345678" "06" "410000420300" "00"},    // keypad
        {"ALA026", "0000" "12345678" "06" "410000420300" "00"},    // tag e-lock reader
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sub);
        app_db_dev_rec_t rec = def(r.sub);
        u8 out[PNP_FRAME_MAX];
        u32 n = pnp_accept_frame_build(&rec, 0x12345678, list, sizeof(list), out);
        EXPECT_EQ(hex(std::vector<u8>(out, out + n)), r.want);
    }
    // a full report list still leaves a frame that fits one request
    u8 big[PNP_REPORT_LIST_MAX] = {};
    app_db_dev_rec_t sir = def("ALA015");
    u8 out[PNP_FRAME_MAX];
    // The 8 are two leading bytes, four of serial and the two length bytes; 96 is the full report
    // list and 11 the siren's output block, 115 in all.
    EXPECT_EQ(pnp_accept_frame_build(&sir, 1, big, sizeof(big), out), 8u + 96 + 11);
}

// The list holds the announced attributes that the kind reports, each as a two-byte id and a 00.
// 0x4100 is announced twice but listed once, and 0x4001 is in none of the lists.
TEST_F(pnp_cfg, report_lists_take_the_announced_attributes_the_kind_reports)
{
    const std::vector<u16> ann = {0x4001, 0x4100, 0x4101, 0x4203, 0x4040, 0x4043, 0x4200, 0x4211, 0x4445, 0x4100};
    struct row_t {
        const char *sub;
        const char *want;
    } rows[] = {
        {"ALA009", "410000420300"},
        {"ALA022", "410000420300404000404300"},
        {"ALA012", "410000410100420300"},
        {"ALA007", "420000"},
        {"ALA006", "421100"},
        {"ALA019", "410000"},
        {"ALA018", "410000420300444500"},
        {"ALA036", "420300"},
        {"ALA008", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sub);
        app_db_dev_rec_t rec = def(r.sub);
        u8 out[PNP_REPORT_LIST_MAX];
        u32 n = pnp_report_list_build(&rec, ann, out, sizeof(out));
        EXPECT_EQ(hex(std::vector<u8>(out, out + n)), r.want);
    }
    std::vector<u16> many(60, 0x4100);
    // Sixty different ids, 0x4000 to 0x403B, would need 180 bytes at three each, more than the
    // list may hold. The returned length must stay within the buffer whichever of them are taken.
    for (u32 i = 0; i < 60; i++) many[i] = u16(0x4000 + i);
    app_db_dev_rec_t rec = def("ALA009");
    u8 out[PNP_REPORT_LIST_MAX];
    EXPECT_LE(pnp_report_list_build(&rec, many, out, sizeof(out)), PNP_REPORT_LIST_MAX);
}

// Each row applies one attribute and reads back the fields it should have set. An expected 0 can
// mean that the attribute is not for this kind, as 0x4013 on ALA010, or that its value is too
// short, as 0x4020 with two bytes.
TEST_F(pnp_cfg, default_configuration_attributes)
{
    using get_t = std::function<u32(const app_db_dev_rec_t &)>;
    struct row_t {
        const char *sub;
        u16 id;
        std::vector<u8> val;
        get_t get;                  // flag * 1000 + value, or the fields packed as stated
        u32 want;
    };
    // Builds a reader from two member pointers, so a row only names its flag and value. They are
    // captured by value, since the reader is called after this lambda has returned. Flag 1 with
    // value 2 reads as 1002, and 0 means neither was set.
    auto sen = [](u32 app_db_dev_par_sen_t::*f, u32 app_db_dev_par_sen_t::*v) {
        return get_t([f, v](const app_db_dev_rec_t &r) { return r.par.sen.*f * 1000 + r.par.sen.*v; });
    };
    auto sir = [](u32 app_db_dev_par_sir_t::*f, u32 app_db_dev_par_sir_t::*v) {
        return get_t([f, v](const app_db_dev_rec_t &r) { return r.par.sir.*f * 1000 + r.par.sir.*v; });
    };
    using S = app_db_dev_par_sen_t;
    using R = app_db_dev_par_sir_t;
    // Some values are converted on the way in: 0x4014 stores 7 - 2 = 5 for ALA009 and 9 - 3 = 6
    // for ALA015, while ALA034 keeps its 3 and a 0 on ALA021 stays 0.
    const row_t rows[] = {
        {"ALA010", 0x4010, {1}, sen(&S::reed_tamper_flg, &S::reed_tamper), 1001},
        {"ALA030", 0x4010, {2}, sen(&S::reed_tamper_flg, &S::reed_tamper), 1002},
        {"ALA015", 0x4010, {1}, sir(&R::reed_tamper_flg, &R::reed_tamper), 1001},
        {"ALA018", 0x4010, {1}, [](const app_db_dev_rec_t &r) { return r.par.rep.reed_tamper_flg * 1000 + r.par.rep.reed_tamper; }, 1001},
        {"ALA009", 0x4013, {1, 1}, [](const app_db_dev_rec_t &r) { return r.par.sen.alarm_mode_flg * 1000 + r.par.sen.alarm_mode * 10 + r.par.sen.block_tx; }, 1011},
        {"ALA024", 0x4013, {7, 0}, sen(&S::alarm_mode_flg, &S::alarm_mode), 1002},     // not 1 or 2: 2
        {"ALA010", 0x4013, {1, 0}, sen(&S::alarm_mode_flg, &S::alarm_mode), 0},        // not its kind
        {"ALA009", 0x4014, {2}, sen(&S::shock_lev_flg, &S::shock_lev), 1005},          // 7 - v
        {"ALA021", 0x4014, {0}, sen(&S::shock_lev_flg, &S::shock_lev), 1000},
        {"ALA015", 0x4014, {3}, sir(&R::shock_lev_flg, &R::shock_lev), 1006},          // 9 - v
        {"ALA034", 0x4014, {3}, sir(&R::shock_lev_flg, &R::shock_lev), 1003},          // the bus siren as it is
        {"ALA010", 0x4015, {1, 9, 8, 7, 6, 5}, [](const app_db_dev_rec_t &r) {
             // The first value byte picks the detector, 1 for pir_a, and the other five follow in
             // digit order, so {1, 9, 8, 7, 6, 5} reads as 198765. The millions digit would show
             // up if pir_b had been set as well.
             const S &s = r.par.sen;
             return s.pir_a_present * 100000 + s.pir_a_sensibility * 10000 + s.pir_a_time_integration * 1000 +
                    s.pir_a_temperature * 100 + s.pir_a_count_impulses * 10 + s.pir_a_block_tx + s.pir_b_present * 1000000;
         }, 198765},
        {"ALA022", 0x4015, {2, 1, 2, 3, 4, 5}, [](const app_db_dev_rec_t &r) {
             // The mirror case: a first byte of 2 fills pir_b, and pir_a must stay clear. {2, 1,
             // 2, 3, 4, 5} reads as 112345, the leading 1 being the present flag.
             const S &s = r.par.sen;
             return s.pir_b_present * 100000 + s.pir_b_sensibility * 10000 + s.pir_b_time_integration * 1000 +
                    s.pir_b_temperature * 100 + s.pir_b_count_impulses * 10 + s.pir_b_block_tx + s.pir_a_present * 1000000;
         }, 112345},
        {"ALA009", 0x4015, {1, 9, 8, 7, 6, 5}, sen(&S::pir_a_present, &S::pir_a_sensibility), 0},
        {"ALA011", 0x4016, {4, 5}, [](const app_db_dev_rec_t &r) { return r.par.sen.mw_flg * 100 + r.par.sen.mw_sensibility * 10 + r.par.sen.mw_time; }, 145},
        {"ALA012", 0x4017, {3}, sen(&S::sensibility_flg, &S::sensibility), 1003},
        {"ALA016", 0x4017, {0}, [](const app_db_dev_rec_t &r) { return r.par.sir.talarm_fix_flg; }, 1},
        {"ALA016", 0x4017, {2}, [](const app_db_dev_rec_t &r) { return r.par.sir.talarm_fix_flg; }, 0},
        {"ALA023", 0x4018, {1}, sen(&S::antimask_flg, &S::antimask), 1001},
        {"ALA015", 0x4020, {1, 2, 3}, [](const app_db_dev_rec_t &r) { const R &s = r.par.sir; return s.vol_flg * 1000 + s.vol_msg * 100 + s.vol_armdis * 10 + s.vol_prealarm; }, 1123},
        {"ALA013", 0x4023, {1}, [](const app_db_dev_rec_t &r) { return r.par.sen.walk_test_flg; }, 1},
        {"ALA013", 0x4023, {2}, [](const app_db_dev_rec_t &r) { return r.par.sen.walk_test_flg; }, 0},
        {"ALA034", 0x4023, {1}, [](const app_db_dev_rec_t &r) { return r.par.sir.walk_test_flg; }, 1},
        {"ALA018", 0x4023, {1}, [](const app_db_dev_rec_t &r) { return r.par.rep.walk_test_flg; }, 1},
        {"ALA015", 0x4026, {1, 0, 1}, [](const app_db_dev_rec_t &r) { const R &s = r.par.sir; return s.flash_flg * 1000 + s.flash_prealarm * 100 + s.flash_onoff * 10 + s.flash_postalarm; }, 1101},
        {"ALA013", 0x4027, {1}, sen(&S::led_flg, &S::led), 1001},
        {"ALA038", 0x4027, {1}, [](const app_db_dev_rec_t &r) { return r.par.tagreader.led_flg * 1000 + r.par.tagreader.led; }, 1001},
        {"ALA025", 0x4028, {2}, sen(&S::and_flg, &S::and_val), 1002},
        {"ALA010", 0x4029, {1}, sen(&S::and_direzionale_flg, &S::and_direzionale), 1001},
        {"ALA011", 0x4029, {1}, sen(&S::and_direzionale_flg, &S::and_direzionale), 0},
        {"ALA019", 0x4033, {1, 4, 5}, [](const app_db_dev_rec_t &r) {
             // The raw mode is kept beside the converted one: {1, 4, 5} gives flag 1, raw 1, mode
             // 3, then 4 and 5, hence 11345. The next two rows convert raw 0 to mode 2 and raw 9
             // to mode 0.
             const app_db_dev_par_relay_t &s = r.par.relay;
             return s.cfg_rele_mode_flg * 10000 + s.cfg_rele_mode_raw * 1000 + s.cfg_rele_mode * 100 + s.cfg_rele_cfm_exe_int * 10 + s.cfg_rele_cfm_exe_ext;
         }, 11345},
        {"ALA019", 0x4033, {0, 0, 0}, [](const app_db_dev_rec_t &r) { return r.par.relay.cfg_rele_mode; }, 2},
        {"ALA019", 0x4033, {9, 0, 0}, [](const app_db_dev_rec_t &r) { return r.par.relay.cfg_rele_mode; }, 0},
        {"ALA022", 0x4041, {3, 2}, [](const app_db_dev_rec_t &r) { const S &s = r.par.sen; return s.snapshot_flg * 100 + s.snapshot_frame_cnt * 10 + s.snapshot_delay_sec; }, 132},
        {"ALA023", 0x4042, {5}, sen(&S::pir_wifi_syn_flg, &S::pir_wifi_syn), 1000},
        {"ALA055", 0x6886, {30, 50, 7}, [](const app_db_dev_rec_t &r) { const auto &s = r.par.vodrel; return s.light_sec * 10000 + s.light_perc * 100 + s.volume; }, 305007},
        {"ALA015", 0x4020, {1, 2}, [](const app_db_dev_rec_t &r) { return r.par.sir.vol_flg; }, 0},          // too short
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.sub) + " " + std::to_string(r.id));
        // A new record for every row, so a flag set by one attribute cannot satisfy the check of
        // another.
        app_db_dev_rec_t rec = def(r.sub);
        std::vector<app_db_dev_rec_t> subs;
        pnp_cfg_attr_apply(&rec, &subs, r.id, r.val.data(), u32(r.val.size()));
        EXPECT_EQ(r.get(rec), r.want);
        EXPECT_TRUE(subs.empty());
    }
}

// Sub-inputs come from attributes in the answer or from the kind itself: ALA036 and ALA039 have
// theirs even with an empty configuration. They come out in ordinal order: the ALA021 answer names
// 2 before 1 and still gives 1 first.
TEST_F(pnp_cfg, sub_inputs_of_an_accept_answer)
{
    struct row_t {
        const char *sub;
        std::vector<u8> cfg;
        const char *want;           // "<ord>:<alarm_mode>/<bus_alarm_mode>" per sub-input; main has_children
    } rows[] = {
        {"ALA009", {0x40, 0x19, 5, 2, 0, 1, 0, 0}, "2:1/0 children 1"},
        {"ALA021", {0x40, 0x19, 5, 2, 0, 1, 1, 0, 0x40, 0x19, 5, 1, 0, 1, 7, 0}, "1:0/0 2:2/0 children 1"},
        {"ALA009", {0x40, 0x19, 5, 3, 0, 1, 0, 0}, "children 0"},             // no such sub-input
        {"ALA009", {0x40, 0x18, 1, 1}, "children 0"},
        {"ALA012", {0x40, 0x18, 1, 1, 0x40, 0x13, 2, 1, 0}, "1:1/0 children 1"},
        {"ALA012", {0x40, 0x18, 1, 1}, "children 0"},                         // only 0x4013 makes it
        {"ALA036", {}, "1:0/1 2:0/1 children 1"},
        {"ALA039", {}, "1:0/2 2:0/2 3:0/2 4:0/2 5:0/2 6:0/2 children 1"},
        {"ALA041", {0x40, 0x23, 1, 1}, "1:0/2 2:0/2 3:0/2 4:0/2 5:0/2 6:0/2 children 1"},
        {"ALA010", {0x40, 0x19, 5, 1, 0, 1, 0, 0}, "children 0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sub);
        app_db_dev_rec_t rec = def(r.sub);
        std::vector<app_db_dev_rec_t> subs;
        ASSERT_EQ(pnp_accept_apply(&rec, &subs, r.cfg.data(), u32(r.cfg.size()), nullptr, 0), 1u);
        std::string s;
        for (const auto &x : subs) {
            // The fourth value byte of 0x4019 is converted for alarm_mode: 0 gives 1, 1 gives 2
            // and 7 gives 0.
            s += std::to_string(x.ord) + ":" + std::to_string(x.par.sen.alarm_mode) + "/" + std::to_string(x.par.sen.bus_alarm_mode) + " ";
            EXPECT_EQ(x.id, 0u);
        }
        s += "children " + std::to_string(rec.par.sen.has_children);
        EXPECT_EQ(s, r.want);
    }
    // the ALA012 sub-input gets its antimask even when 0x4018 came first
    app_db_dev_rec_t shock = def("ALA012");
    std::vector<app_db_dev_rec_t> subs;
    // 0x4018 arrives before the sub-input it belongs to exists, so attributes cannot simply be
    // applied one by one in their order.
    const u8 cfg[] = {0x40, 0x18, 1, 1, 0x40, 0x13, 2, 2, 1};
    ASSERT_EQ(pnp_accept_apply(&shock, &subs, cfg, sizeof(cfg), nullptr, 0), 1u);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].par.sen.antimask_flg, 1u);
    EXPECT_EQ(subs[0].par.sen.block_tx, 1u);
    // The antimask belongs to the sub-input alone; the main record must not get it.
    EXPECT_EQ(shock.par.sen.antimask_flg, 0u);
    // blocks that do not hold whole attributes are refused
    const u8 cut[] = {0x40, 0x10, 2, 1};
    EXPECT_EQ(pnp_accept_apply(&shock, &subs, cut, sizeof(cut), nullptr, 0), 0u);
}

// An attribute in the output block sets output_flg in the part of the record that belongs to the
// kind. The configuration block stays empty, so it has no share in the result.
TEST_F(pnp_cfg, output_attributes_mark_the_outputs)
{
    const u8 st[] = {0x42, 0x04, 6, 0, 0, 0, 0, 0, 0}, rel[] = {0x42, 0x10, 5, 2, 0, 0, 0, 0};
    struct row_t {
        const char *sub;
        const u8 *out;
        u32 n;
        std::function<u32(const app_db_dev_rec_t &)> get;
    } rows[] = {
        {"ALA015", st, sizeof(st), [](const app_db_dev_rec_t &r) { return r.par.sir.output_flg; }},
        {"ALA038", st, sizeof(st), [](const app_db_dev_rec_t &r) { return r.par.tagreader.output_flg; }},
        {"ALA040", st, sizeof(st), [](const app_db_dev_rec_t &r) { return r.par.concrf.output_flg; }},
        {"ALA019", rel, sizeof(rel), [](const app_db_dev_rec_t &r) { return r.par.relay.output_flg; }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sub);
        app_db_dev_rec_t rec = def(r.sub);
        std::vector<app_db_dev_rec_t> subs;
        ASSERT_EQ(pnp_accept_apply(&rec, &subs, nullptr, 0, r.out, r.n), 1u);
        EXPECT_EQ(r.get(rec), 1u);
    }
    // Checked before the keypad is applied: the four kinds above must not set the flag, so the
    // later 1 is due to the keypad.
    EXPECT_EQ(sys.kbd_change_flg, 0u);
    app_db_dev_rec_t kp = def("ALA055");
    std::vector<app_db_dev_rec_t> subs;
    ASSERT_EQ(pnp_accept_apply(&kp, &subs, nullptr, 0, st, sizeof(st)), 1u);
    EXPECT_EQ(kp.par.vodrel.output_flg, 1u);
    EXPECT_EQ(sys.kbd_change_flg, 1u);          // the bus keypads are refreshed after maintenance
}

// Fills all channels but one, scans and stores the last, then checks that a further scan is turned
// away. The same request is posted both times, so the stored records make the difference.
TEST_F(pnp_cfg, the_automation_scan_starts_up_to_63_devices)
{
    for (u32 i = 0; i < 63; i++) {
        app_db_dev_rec_t g = def("GAT001", "GATE");
        // These ordinals are kept apart from the channel numbers: the free address found below
        // follows from the automation list, not from ord.
        g.ord = 100 + i;
        g.par.automation.automation_algo_rev = 2;
        g.par.automation.automation_list[0] = {1, i, 0};    // channel ordinals 1 .. 63
        ASSERT_EQ(app_db_dev_rec_insert(&g, 0), 1u);
    }
    mod_pnp_req_t r = {};
    r.learn_kind = PNP_LEARN_AUT_SCAN;
    r.rec = def("GAT001", "GATE");
    pnp_post(MOD_EVE_PNP_START, r);
    auto v = take_inds();
    ASSERT_EQ(ind_text(v), "START STARTED");
    EXPECT_EQ(v[0].rec.ord, 63u);               // channel address 64, one less
    EXPECT_EQ(hex(pdus_of(PNP_PDU_AUT_SCAN).at(0).data), "01");
    EXPECT_EQ(pnp_var.state, PNP_ST_AUTOMATION);
    // the remote's keypress: a candidate
    pnp_item(PNP_ITEM_AUT_SCAN, {1, 7, 0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56});
    v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION KEY_PRESSED");
    // After the leading 1 come the message 7, four bytes for pair_data_b, two for automation_rnd
    // and a last one, 0x56, which goes into both pair_seed and pair_data_a.
    EXPECT_EQ(v[0].rec.par.automation.automation_msg, 7u);
    EXPECT_EQ(v[0].rec.pair_data_b, 0xDEADBEEFu);
    EXPECT_EQ(v[0].rec.par.automation.automation_rnd, 0x1234u);
    EXPECT_EQ(v[0].rec.pair_seed, 0x56u);
    EXPECT_EQ(v[0].rec.pair_data_a, 0x56u);
    EXPECT_EQ(v[0].rec.par.automation.automation_algo_rev, 2u);
    store(v[0].rec);
    EXPECT_EQ(ind_text(take_inds()), "STORE STORED");
    // the 64th is stored: no more scans
    rf_test::pdus.clear();
    pnp_post(MOD_EVE_PNP_START, r);
    EXPECT_EQ(ind_text(take_inds()), "DETECTION TOO_MANY");
    EXPECT_TRUE(pdus_of(PNP_PDU_AUT_SCAN).empty());
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
}

// Each field gets a value of its own, so a swapped or shortened one shows in the frame. An
// accepted bind reports nothing when it starts; its first indication is the DETECTION that follows
// the answer.
TEST_F(pnp_cfg, the_automation_bind_sends_the_pairing_data)
{
    mod_pnp_req_t r = {};
    r.learn_kind = PNP_LEARN_AUT_BIND;
    r.rec = def("GAT001", "GATE");
    r.rec.ord = 0x0A0B;
    r.rec.pair_data_a = 0x11;
    r.rec.pair_data_b = 0x22334455;
    r.rec.pair_seed = 0x66;
    r.rec.par.automation.automation_msg = 0x77;
    r.rec.par.automation.automation_rnd = 0x8899;
    pnp_post(MOD_EVE_PNP_START, r);
    // The ordinal 0x0A0B is split around pair_data_a: after the leading 01 come its low byte 0B,
    // 11, its high byte 0A and the message 77. pair_data_b, automation_rnd and pair_seed follow,
    // high byte first.
    EXPECT_EQ(hex(pdus_of(PNP_PDU_AUT_BIND).at(0).data), "010B110A77" "22334455" "8899" "66");
    EXPECT_TRUE(take_inds().empty());
    EXPECT_EQ(pnp_var.state, PNP_ST_AUTOMATION);
    pnp_item(PNP_ITEM_AUT_BIND, {1, 0, 0, 0, 0});
    auto v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
    // The ordinal sent for the bind does not come back: the candidate has 0 in place of 0x0A0B.
    EXPECT_EQ(v[0].rec.ord, 0u);
    EXPECT_EQ(pnp_var.state, PNP_ST_FOUND);
    // refused by the co-processor
    rf_test::answers[PNP_PDU_AUT_BIND] = {0};
    pnp_post(MOD_EVE_PNP_START, r);
    // A refused bind counts as a failed detection, not as a START ERROR, and leaves the module
    // idle.
    EXPECT_EQ(ind_text(take_inds()), "DETECTION ERROR");
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
}
