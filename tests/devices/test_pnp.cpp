// Device enrolment: learn mode, announcements to candidates, the accept of a stored radio or bus
// device with its time-out, and the removal of a device whose accept answer came too late.
#include "pnp_env.h"

namespace {
// Builds an accept answer: result, four seed bytes, receive mode, two pairing bytes, then the
// configuration and output blocks, each behind its own length byte. The store test finds the fixed
// part again as pair_seed 0x11223344, pair_rx_mode 1, pair_data_a 0xAA and pair_data_b 0xBB. With
// both blocks empty the answer is 10 bytes, nine of head and an output length of 0.
std::vector<u8> answ(const std::vector<u8> &cfg, const std::vector<u8> &out = {}, u8 result = 1)
{
    // Index 8 is the configuration length, which the overrun case overwrites; the cast keeps it to
    // one byte, so a block must stay below 256 bytes.
    const u8 head[] = {result, 0x11, 0x22, 0x33, 0x44, 1, 0xAA, 0xBB, u8(cfg.size())};
    std::vector<u8> d(sizeof(head) + cfg.size());
    std::copy(std::begin(head), std::end(head), d.begin());
    std::copy(cfg.begin(), cfg.end(), d.begin() + sizeof(head));
    d.push_back(u8(out.size()));
    d.insert(d.end(), out.begin(), out.end());
    return d;
}
}  // namespace

class pnp : public pnp_env {};

// Each row opens learn mode afresh, feeds one frame and checks either the candidate it gives or
// that learning goes on undisturbed. Attributes are a two-byte id, a length byte and the value, so
// {0x40, 0x01, 1, 6} is attribute 0x4001, the brand, with the value 6.
TEST_F(pnp, announcements_give_a_candidate_only_when_well_formed_and_known)
{
    struct row_t {
        const char *what;
        std::vector<u8> frame;
        const char *want;          // "" ignored, else "<kind> <serial> <firmware> <mac flag>"
    };
    const std::vector<u8> keyfob = ident(0x31);
    // Takes the vector by value, so the shared keyfob attributes stay unchanged for the next row.
    // What is added lands after brand and model; the rows that need another order spell out the
    // whole list.
    auto with = [](std::vector<u8> a, std::initializer_list<u8> more) {
        a.insert(a.end(), more);
        return a;
    };
    // The firmware byte reads as two hex digits, 0x21 giving 2.1. In the length rows f[14] = 40
    // claims more attribute bytes than the frame has, and the cut attribute announces 2 value
    // bytes but ends after one.
    const row_t rows[] = {
        {"detector", ann(0x00A1B2C3, ident(0x10, 0x12)), "ALA009 00A1B2C3 1.2 0"},
        {"photo-PIR with its MAC", ann(0x0000BEEF, with(ident(0x17, 0x21), {0x40, 0x40, 6, 0x02, 0, 0xDE, 0xAD, 0xBE, 0xEF})),
         "ALA022 0000BEEF 2.1 1"},
        {"keyfob with its key attribute", ann(0x77, with(keyfob, {0x42, 0x00, 3, 0, 1, 0})), "ALA007 00000077 1.2 0"},
        {"keyfob key attribute not starting with 0", ann(0x77, with(keyfob, {0x42, 0x00, 3, 1, 1, 0})), ""},
        {"keyfob key attribute of 2 bytes", ann(0x77, with(keyfob, {0x42, 0x00, 2, 0, 1})), ""},
        {"keyfob key attribute before the brand", ann(0x77, {0x42, 0x00, 3, 0, 1, 0, 0x40, 0x01, 1, 6, 0x40, 0x02, 1, 0x31}), ""},
        {"keyfob key attribute of another brand", ann(0x77, {0x40, 0x01, 1, 5, 0x40, 0x02, 1, 0x31, 0x42, 0x00, 3, 0, 1, 0}), ""},
        {"model unknown to the catalogue", ann(0x55, ident(0x7E)), ""},
        {"no model", ann(0x55, {0x40, 0x01, 1, 6}), ""},
        {"another brand", ann(0x55, {0x40, 0x01, 1, 5, 0x40, 0x02, 1, 0x10}), ""},
        {"a report, not an announcement", ann(0x55, ident(0x10), 2), ""},
        {"attributes longer than the frame", [] { auto f = ann(0x55, ident(0x10)); f[14] = 40; return f; }(), ""},
        {"attribute cut short", ann(0x55, {0x40, 0x01, 1, 6, 0x40, 0x02, 2, 0x10}), ""},
        {"header only", std::vector<u8>(14, 6), ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        start();
        take_inds();
        pnp_item(PNP_ITEM_RF_FRAME, r.frame);
        auto v = take_inds();
        if (!r.want[0]) {
            EXPECT_TRUE(v.empty());
            EXPECT_EQ(pnp_var.state, PNP_ST_LEARN);
            continue;
        }
        ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
        char got[80];
        snprintf(got, sizeof(got), "%s %s %s %u", v[0].rec.subcategory_str, v[0].rec.sn_str, v[0].rec.fw_ver_str, v[0].mac_flg);
        EXPECT_STREQ(got, r.want);
        EXPECT_EQ(v[0].rec.ena_flg, 1u);
        EXPECT_STREQ(v[0].rec.category_str, "ALARM");
        EXPECT_EQ(pnp_var.state, PNP_ST_FOUND);
    }
    // A bus announcement has its attribute length at index 5, so these 5 bytes end just before it
    // and the parser must return 0. The temporary vector lives until the call has returned, which
    // keeps its data pointer valid.
    EXPECT_EQ(pnp_ann_parse(PNP_ITEM_BUS_REPORT, std::vector<u8>{6, 0, 0, 1, 2}.data(), 5, &pnp_var.ann), 0u);
}

// The cases build on each other: records stored for one stay for the next, and the final count
// adds them up.
TEST_F(pnp, one_candidate_per_start_existing_serials_and_full_kinds)
{
    start();
    EXPECT_EQ(hex(pdus_of(PNP_PDU_RF_LEARN).at(0).data), "01");
    EXPECT_EQ(ind_text(take_inds()), "START STARTED");
    pnp_item(PNP_ITEM_RF_FRAME, ann(0x1001, ident(0x10)));
    pnp_item(PNP_ITEM_RF_FRAME, ann(0x1002, ident(0x10)));     // ignored until a new start
    auto v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
    EXPECT_STREQ(v[0].rec.sn_str, "00001001");
    // an enrolled serial: its stored record, no second device
    app_db_dev_rec_t old = rf_dev("ALA010", 0x2002);
    start();
    take_inds();
    pnp_item(PNP_ITEM_RF_FRAME, ann(0x2002, ident(0x10)));
    v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION EXISTING");
    EXPECT_EQ(v[0].rec.id, old.id);
    EXPECT_EQ(pnp_var.state, PNP_ST_FOUND);
    // sirens: four at most
    for (u32 i = 0; i < 4; i++) rf_dev("ALA015", 0x3000 + i);
    start();
    take_inds();
    // The serial lies outside 0x3000 to 0x3003, so the answer comes from the limit and not from a
    // known serial.
    pnp_item(PNP_ITEM_RF_FRAME, ann(0x3100, ident(0x20)));
    EXPECT_EQ(ind_text(take_inds()), "DETECTION TOO_MANY");
    // a photo-PIR while the panel's Wi-Fi is off
    app_db_dev_rec_t w;
    ASSERT_EQ(app_db_dev_rec_getdef(&w, "ALARM", "ALA102"), 1u);
    w.par.wifi.wifi_mode = 3;
    ASSERT_EQ(app_db_dev_rec_insert(&w, 0), 1u);
    start();
    take_inds();
    pnp_item(PNP_ITEM_RF_FRAME, ann(0x4100, ident(0x17)));
    EXPECT_EQ(ind_text(take_inds()), "DETECTION NO_WIFI");
    // One detector, four sirens and the Wi-Fi record make 6; none of the announced candidates was
    // added.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE del_flg = 0"), "6");
}

// Follows one detector from its announcement through the accept frame to the database. Nothing is
// stored or reported until the device's own answer arrives.
TEST_F(pnp, a_detected_radio_device_is_accepted_and_stored_with_its_sub_inputs)
{
    start();
    take_inds();
    // the announcement lists the battery and status reports the accept frame names
    auto a = ident(0x10);
    // 0x4023 is announced as well but must not show up in the accept frame, which names 0x4100 and
    // 0x4203 only.
    a.insert(a.end(), {0x41, 0x00, 1, 1, 0x42, 0x03, 1, 0, 0x40, 0x23, 1, 0});
    pnp_item(PNP_ITEM_RF_FRAME, ann(0x00C0FFEE, a));
    auto v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
    app_db_dev_rec_t cand = v[0].rec;
    snprintf(cand.name_str, sizeof(cand.name_str), "%s", "Hall");
    cand.area_msk = 1;
    rf_test::pdus.clear();
    store(cand);
    auto acc = pdus_of(PNP_PDU_RF_ACCEPT);
    ASSERT_EQ(acc.size(), 1u);
    // After the two leading bytes and the serial comes 06, the length of the report list, then two
    // entries of id plus 00, and a last 00 for an empty output block.
    EXPECT_EQ(hex(acc[0].data), "0100" "00C0FFEE" "06" "410000" "420300" "00");
    EXPECT_EQ(pnp_var.state, PNP_ST_ACCEPT_WAIT);
    EXPECT_TRUE(take_inds().empty());
    // only sub-input 2 is described: one sub-input, ord 2
    pnp_item(PNP_ITEM_RF_ACCEPT, answ({0x40, 0x13, 2, 1, 0, 0x40, 0x19, 5, 2, 3, 4, 1, 1, 0x40, 0x27, 1, 1}));
    // Taken once and then filtered several times: indications, restart and stop all come from this
    // one batch.
    auto sent = sent_take();
    v = inds(sent);
    ASSERT_EQ(ind_text(v), "STORE STORED");
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
    EXPECT_EQ(of(sent, MOD_CEN, MOD_EVE_CEN_RESTART).size(), 1u);
    auto stop = of(sent, MOD_PNP, MOD_EVE_PNP_STOP);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].u32_at(20), u32(PNP_LEARN_DEV));
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE del_flg = 0"), "2");
    app_db_dev_rec_t m = {}, s = {};
    ASSERT_EQ(app_db_dev_sn_rd(0x00C0FFEE, &m), 1u);
    EXPECT_EQ(m.id, v[0].rec.id);
    EXPECT_EQ(m.parent_id, m.id);
    EXPECT_STREQ(m.name_str, "Hall");
    EXPECT_EQ(m.pair_seed, 0x11223344u);
    EXPECT_EQ(m.pair_rx_mode, 1u);
    EXPECT_EQ(m.pair_data_a, 0xAAu);
    EXPECT_EQ(m.pair_data_b, 0xBBu);
    EXPECT_EQ(m.par.sen.has_children, 1u);
    EXPECT_EQ(m.par.sen.alarm_mode_flg, 1u);
    EXPECT_EQ(m.par.sen.led_flg, 1u);
    EXPECT_EQ(m.cfg_flg, 0u);
    // The sub-input is stored straight after its main record and so is looked up under the next
    // id.
    s.id = m.id + 1;
    ASSERT_EQ(app_db_dev_load(&s), 1u);
    EXPECT_EQ(s.parent_id, m.id);
    EXPECT_EQ(s.ord, 2u);
    // Attribute 0x4019 carried {2, 3, 4, 1, 1}: sub-input 2, phy_mode 3, pulse_n 4, then a raw
    // mode of 1 that is stored as alarm_mode 2, and block_tx 1.
    EXPECT_EQ(s.par.sen.phy_mode, 3u);
    EXPECT_EQ(s.par.sen.pulse_n, 4u);
    EXPECT_EQ(s.par.sen.alarm_mode, 2u);
    EXPECT_EQ(s.par.sen.block_tx, 1u);
    // 0x4027 follows 0x4019 in the answer, yet the sub-input has to show its flag too.
    EXPECT_EQ(s.par.sen.led_flg, 1u);           // a copy of the main record
    u32 cnt = 0;
    // Two records exist, but the catalogue count has to stay at one device.
    ASSERT_EQ(app_db_dev_catalog_cnt_get("ALARM", "ALA009", &cnt), 1u);
    EXPECT_EQ(cnt, 1u);
}

// Four ways for a store to fail, each ending in STORE ERROR. A removal request is due only in the
// last, where the device had accepted and its answer then proved unusable.
TEST_F(pnp, refused_accepts_and_answers_end_in_error)
{
    app_db_dev_rec_t cand;
    ASSERT_EQ(app_db_dev_rec_getdef(&cand, "ALARM", "ALA010"), 1u);
    snprintf(cand.sn_str, sizeof(cand.sn_str), "%s", "00005555");
    // STORE without a found candidate and without store_flg
    store(cand);
    EXPECT_EQ(ind_text(take_inds()), "STORE ERROR");
    EXPECT_TRUE(pdus_of(PNP_PDU_RF_ACCEPT).empty());
    // the co-processor refuses the accept
    rf_test::answers[PNP_PDU_RF_ACCEPT] = {0};
    // The second argument sets store_flg, which lets a store go ahead without a candidate found
    // first.
    store(cand, 1);
    EXPECT_EQ(ind_text(take_inds()), "STORE ERROR");
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
    rf_test::answers.clear();
    // the device refuses: nothing stored, nothing to remove
    store(cand, 1);
    pnp_item(PNP_ITEM_RF_ACCEPT, answ({}, {}, 0));
    EXPECT_EQ(ind_text(take_inds()), "STORE ERROR");
    EXPECT_TRUE(pdus_of(PNP_PDU_RF_DEL).empty());
    // an answer whose blocks overrun it: the co-processor's copy is removed again
    store(cand, 1);
    auto bad = answ({0x40, 0x10, 1, 1});
    // Claims 30 configuration bytes where only 5 bytes follow: 4 of the attribute and the output
    // length.
    bad[8] = 30;
    pnp_item(PNP_ITEM_RF_ACCEPT, bad);
    EXPECT_EQ(ind_text(take_inds()), "STORE ERROR");
    // The list is not cleared in this test, so one entry means the earlier cases sent no removal.
    ASSERT_EQ(pdus_of(PNP_PDU_RF_DEL).size(), 1u);
    EXPECT_EQ(hex(pdus_of(PNP_PDU_RF_DEL)[0].data), "00005555");
    // Has no del_flg filter, so a record that was stored and then marked deleted would be counted
    // as well.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev"), "0");
}

// Each accept has a sequence number, and a time-out takes effect only for the one being waited
// for. The serial has to be kept beyond the time-out, since a late answer bears none and the
// removal request needs it.
TEST_F(pnp, no_answer_in_7_s_is_an_error_and_a_late_answer_leaves_no_device_behind)
{
    app_db_dev_rec_t cand;
    ASSERT_EQ(app_db_dev_rec_getdef(&cand, "ALARM", "ALA010"), 1u);
    snprintf(cand.sn_str, sizeof(cand.sn_str), "%s", "0000ABCD");
    store(cand, 1);
    ASSERT_EQ(pnp_var.state, PNP_ST_ACCEPT_WAIT);
    u32 seq = pnp_var.accept_seq;
    EXPECT_NE(seq, 0u);
    accept_tout(seq + 1);                       // an older binding's expiry: nothing
    EXPECT_TRUE(take_inds().empty());
    accept_tout(seq);
    auto v = take_inds();
    ASSERT_EQ(ind_text(v), "STORE ERROR");
    EXPECT_STREQ(v[0].rec.sn_str, "0000ABCD");
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
    accept_tout(seq);                           // once only
    EXPECT_TRUE(take_inds().empty());
    // the answer comes after all: nothing is stored and the radio forgets the device
    pnp_item(PNP_ITEM_RF_ACCEPT, answ({}));
    EXPECT_TRUE(take_inds().empty());
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev"), "0");
    auto del = pdus_of(PNP_PDU_RF_DEL);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(hex(del[0].data), "0000ABCD");
    pnp_item(PNP_ITEM_RF_ACCEPT, answ({}));     // a repeat does nothing more
    EXPECT_EQ(pdus_of(PNP_PDU_RF_DEL).size(), 1u);
    // a STOP while waiting: the answer that follows is removed too
    store(cand, 1);
    mod_pnp_req_t stop = {};
    pnp_post(MOD_EVE_PNP_STOP, stop);
    pnp_item(PNP_ITEM_RF_ACCEPT, answ({}));
    // Counts on from the first removal, as the list is not cleared in between.
    EXPECT_EQ(pdus_of(PNP_PDU_RF_DEL).size(), 2u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev"), "0");
}

// The store path again over the bus, with its own request codes, answer item and announcement
// layout. An answer from the radio must not be taken for one from the bus.
TEST_F(pnp, bus_devices_are_learnt_accepted_and_removed_over_the_bus)
{
    sys.bus_kind_flg = 1;
    start(0, 2);
    EXPECT_EQ(hex(pdus_of(PNP_PDU_RF_LEARN).at(0).data), "01");
    EXPECT_EQ(hex(pdus_of(PNP_PDU_BUS_LEARN).at(0).data), "02");
    take_inds();
    // a bus announcement: kind, serial, attribute length, attributes
    std::vector<u8> rep = {6, 0x00, 0x0B, 0x05, 0x01, 0};
    auto id = ident(0x45);
    id.insert(id.end(), {0x42, 0x03, 1, 0});
    // The length at index 5 is a placeholder of 0 until the attributes are complete, the added
    // 0x4203 included.
    rep[5] = u8(id.size());
    rep.insert(rep.end(), id.begin(), id.end());
    pnp_item(PNP_ITEM_BUS_REPORT, rep);
    auto v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
    EXPECT_STREQ(v[0].rec.subcategory_str, "ALA036");
    rf_test::pdus.clear();
    store(v[0].rec);
    ASSERT_TRUE(pdus_of(PNP_PDU_RF_ACCEPT).empty());
    ASSERT_EQ(pdus_of(PNP_PDU_BUS_ACCEPT).size(), 1u);
    // Laid out like the radio's accept frame: 03 is the length of a list with the single entry
    // 0x4203.
    EXPECT_EQ(hex(pdus_of(PNP_PDU_BUS_ACCEPT)[0].data), "0100" "000B0501" "03" "420300" "00");
    pnp_item(PNP_ITEM_RF_ACCEPT, answ({}));     // the radio's answer is not the bus device's
    EXPECT_TRUE(take_inds().empty());
    pnp_item(PNP_ITEM_BUS_ACCEPT, answ({0x40, 0x23, 1, 1}));
    EXPECT_EQ(ind_text(take_inds()), "STORE STORED");
    // The answer names no sub-input; ordinals 1 and 2 come from the device kind, and all three
    // rows share the serial.
    EXPECT_EQ(qf("SELECT group_concat(ord) FROM tbl_dev WHERE sn_str = '000B0501' ORDER BY ord"), "0,1,2");
    app_db_dev_rec_t m;
    ASSERT_EQ(app_db_dev_sn_rd(0x000B0501, &m), 1u);
    EXPECT_EQ(m.par.sen.has_children, 1u);
    EXPECT_EQ(m.par.sen.walk_test_flg, 1u);
    // a late bus answer: PDU 68 {serial, 0}
    app_db_dev_rec_t c2 = v[0].rec;
    snprintf(c2.sn_str, sizeof(c2.sn_str), "%s", "000B0502");
    store(c2, 1);
    accept_tout(pnp_var.accept_seq);
    pnp_item(PNP_ITEM_BUS_ACCEPT, answ({}));
    ASSERT_EQ(pdus_of(PNP_PDU_BUS_DEL).size(), 1u);
    EXPECT_EQ(hex(pdus_of(PNP_PDU_BUS_DEL)[0].data), "000B050200");
}

// A failed start leaves the module idle. A stop has to switch everything off in a fixed order and
// end idle even when the co-processor refuses or stays silent.
TEST_F(pnp, start_errors_and_the_stop_sequence)
{
    // the radio refuses learn mode
    rf_test::answers[PNP_PDU_RF_LEARN] = {0};
    start();
    EXPECT_EQ(ind_text(take_inds()), "START ERROR");
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
    rf_test::answers.clear();
    // bus learning in the automatic mode without a bus interface
    start(1, 2);
    EXPECT_EQ(ind_text(take_inds()), "START ERROR");
    EXPECT_TRUE(pdus_of(PNP_PDU_BUS_LEARN).empty());
    start(1, 0);                                // any other mode is ignored
    EXPECT_EQ(ind_text(take_inds()), "START STARTED");
    // stop: every switch-off tried 5 times when refused; the bus one with 5 after an abort
    sys.bus_kind_flg = 1;
    rf_test::pdus.clear();
    rf_test::answers[PNP_PDU_AUT_SCAN] = {0};
    mod_pnp_req_t r = {};
    r.abort_flg = 1;
    pnp_post(MOD_EVE_PNP_STOP, r);
    std::string codes;
    for (const auto &p : rf_test::pdus) codes += std::to_string(p.code) + "{" + hex(p.data) + "} ";
    // Only the refused scan switch-off, 61, is repeated; after its fifth refusal the stop still
    // goes on to 58.
    EXPECT_EQ(codes, "30{00} 65{05} 61{00} 61{00} 61{00} 61{00} 61{00} 58{00} ");
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
    EXPECT_EQ(pnp_var.learn_kind, 0u);
    EXPECT_TRUE(take_inds().empty());
    // a co-processor that does not answer at all: one request, then the stop gives up
    rf_test::pdus.clear();
    // A failed request differs from a refused one, which is tried again: here the very first
    // request ends the sequence.
    rf_test::fails[PNP_PDU_RF_LEARN] = 1;
    pnp_post(MOD_EVE_PNP_STOP, r);
    EXPECT_EQ(rf_test::pdus.size(), 1u);
    EXPECT_EQ(pnp_var.state, PNP_ST_IDLE);
}

// Serials are texts here and arrive as events of their own, not as announcement frames. A tag
// needs no accept exchange, so its store answers STORED at once.
TEST_F(pnp, tags_codes_and_bus_radio_devices_are_stored_from_their_texts)
{
    start();
    take_inds();
    rf_cen_tag_t t = {};
    snprintf(t.tag_str, sizeof(t.tag_str), "%s", "0A1B2C3D4E");
    mod_pnp(MOD_EVE_PNP_TAG, MOD_RFIA, &t);
    auto v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
    EXPECT_STREQ(v[0].rec.subcategory_str, "ALA008");
    EXPECT_STREQ(v[0].rec.sn_str, "0A1B2C3D4E");
    store(v[0].rec);
    auto sent = sent_take();
    EXPECT_EQ(ind_text(inds(sent)), "STORE STORED");
    EXPECT_TRUE(pdus_of(PNP_PDU_RF_ACCEPT).empty());
    auto stop = of(sent, MOD_PNP, MOD_EVE_PNP_STOP);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].par[33], 1u);             // with the abort flag
    // the same tag again: EXISTING; a text with a quote is only a text
    start();
    take_inds();
    mod_pnp(MOD_EVE_PNP_TAG, MOD_RFIA, &t);
    EXPECT_EQ(ind_text(take_inds()), "DETECTION EXISTING");
    // a tag an earlier installation stored without the leading zeros is not enrolled twice
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET sn_str = 'A1B2C3D4E' WHERE sn_str = '0A1B2C3D4E'", nullptr), 1u);
    start();
    take_inds();
    mod_pnp(MOD_EVE_PNP_TAG, MOD_RFIA, &t);
    EXPECT_EQ(ind_text(take_inds()), "DETECTION EXISTING");
    start();
    take_inds();
    // The text starts at index 1 and ends at the first 0, so the serial must be these nine
    // characters with quote and blanks intact.
    u8 code[12] = {2, 'A', '\'', ' ', 'O', 'R', ' ', '1', '=', '1', 0, 0};
    mod_pnp(MOD_EVE_PNP_TAGELOCK, MOD_RF, code);
    v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
    EXPECT_STREQ(v[0].rec.subcategory_str, "ALA028");
    EXPECT_STREQ(v[0].rec.sn_str, "A' OR 1=1");
    // a bus-radio keyfob in learn mode takes its rolling counter
    start();
    take_inds();
    // Bytes 2 and 3 hold the rolling counter, high byte first: 0x12, 0x34 becomes busrf_rn 0x1234.
    u8 br[32] = {0x35, 6, 0x12, 0x34};
    // The bound of 18 keeps text and terminator in bytes 4 to 21, short of the byte set next.
    snprintf(reinterpret_cast<char *>(br + 4), 18, "%s", "BUSRF_351234");
    br[22] = 1;
    mod_pnp(MOD_EVE_PNP_BUS_LEARN_ANSW, MOD_BUS, br);
    v = take_inds();
    ASSERT_EQ(ind_text(v), "DETECTION DETECTED");
    EXPECT_STREQ(v[0].rec.subcategory_str, "ALA042");
    EXPECT_EQ(v[0].rec.par.rem.busrf_rn, 0x1234u);
    // not in learn mode: nothing
    mod_pnp_req_t r = {};
    pnp_post(MOD_EVE_PNP_STOP, r);
    mod_pnp(MOD_EVE_PNP_TAG, MOD_RFIA, &t);
    EXPECT_TRUE(take_inds().empty());
}

// The window lasts 20 timer ticks: after 19 it is still open, and the 20th closes it.
TEST_F(pnp, the_app_pairing_window_counts_down)
{
    mod_pnp(MOD_EVE_START, MOD_NUM, nullptr);
    EXPECT_EQ(mod_pnp_apk_pairing_ena_tst(), 0u);
    mod_pnp_apk_pairing_ena(1);
    mod_timer_par_t t = {SVC_HW_TIMER_PNP, 0};
    for (u32 i = 0; i < 19; i++) mod_pnp(MOD_EVE_SYSTEM_TIMER, MOD_PNP, &t);
    EXPECT_EQ(mod_pnp_apk_pairing_ena_tst(), 1u);
    mod_pnp(MOD_EVE_SYSTEM_TIMER, MOD_PNP, &t);
    EXPECT_EQ(mod_pnp_apk_pairing_ena_tst(), 0u);
    mod_pnp_apk_pairing_ena(1);
    mod_pnp_apk_pairing_ena(0);                 // closes at the next tick
    // Switching off only shortens the window, so it still tests open until a tick arrives.
    EXPECT_EQ(mod_pnp_apk_pairing_ena_tst(), 1u);
    mod_pnp(MOD_EVE_SYSTEM_TIMER, MOD_PNP, &t);
    EXPECT_EQ(mod_pnp_apk_pairing_ena_tst(), 0u);
}
