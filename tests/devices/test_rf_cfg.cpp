// Radio sensor configuration: the pending settings of a detector and its sub-inputs in one message
// on the radio FIFO, and what is refused.
#include "rf_env.h"

// Checks how pending detector settings become a radio message and what happens to them after
// sending. rf_sen_cfg_build turns the flagged settings into attributes, each a two-byte id, a
// length byte and the value. mod_rf_sen_cfg adds the pending sub-inputs and posts the request to
// the radio module itself, and draining that queue passes it on for transmission. The reported
// result then either clears the device's pending flag or leads to another try. Messages recorded
// during setup have to be taken out before a test looks for its own.
class rf_cfg : public rf_env {
protected:
    void SetUp() override
    {
        rf_env::SetUp();
        rf_start();
    }
    // The configuration request MOD_RF posted to itself, or none.
    static std::vector<mod_rf_tx_msg_req_t> posted()
    {
        std::vector<mod_rf_tx_msg_req_t> r;
        // Taking the messages empties the record, so a second call returns only what was posted
        // since.
        for (const auto &m : of(sent_take(), MOD_RF, MOD_EVE_RF_TX_MSG_REQ)) {
            mod_rf_tx_msg_req_t q;
            // Copied out because the parameter is held as plain bytes, with no promise of the
            // struct's alignment.
            memcpy(&q, m.par.data(), sizeof(q));
            r.push_back(q);
        }
        return r;
    }
};

namespace {
// Flags thirteen settings, which make thirteen attributes and 154 bytes. The size checks below
// rest on that sum, so a setting added here changes them too.
void every_setting(app_db_dev_par_sen_t &s)
{
    s.reed_tamper_flg = 1, s.reed_tamper = 1;
    s.alarm_mode_flg = 1, s.alarm_mode = 2, s.block_tx = 1;
    s.shock_lev_flg = 1, s.shock_lev = 2;
    s.pir_a_present = 1, s.pir_a_sensibility = 3;
    s.pir_b_present = 1, s.pir_b_sensibility = 4;
    s.mw_flg = 1, s.sensibility_flg = 1, s.antimask_flg = 1, s.led_flg = 1, s.and_flg = 1;
    s.and_direzionale_flg = 1, s.snapshot_flg = 1;
    s.pir_wifi_syn_flg = 1;
}
}  // namespace

TEST_F(rf_cfg, message_of_the_pending_settings_in_their_order)
{
    app_db_dev_rec_t d;
    app_db_dev_rec_getdef(&d, "ALARM", "ALA009");
    d.id = 999;                                         // no sub-inputs
    d.cfg_flg = 1;
    d.par.sen.shock_lev_flg = 1;
    d.par.sen.shock_lev = 2;                            // sent as 5
    d.par.sen.pir_a_present = 1;
    d.par.sen.pir_a_sensibility = 9;
    d.par.sen.pir_b_present = 1;
    d.par.sen.pir_b_block_tx = 1;
    d.par.sen.led_flg = 1;
    d.par.sen.led = 3;
    u8 out[RF_DATA_MAX];
    u32 len = 0;
    // The result is the number of attributes. In the text below, 4015 appears twice, with 01 for
    // the first PIR and 02 for the second. 09 is the sensitivity, and the closing 01 is the second
    // one's block_tx.
    EXPECT_EQ(rf_sen_cfg_build(&d, out, sizeof(out), &len), 4u);
    EXPECT_EQ(hex(std::vector<u8>(out, out + len)), "40140105" "401506010900000000" "401506020000000001" "4027020300");
    d.par.sen.shock_lev = 0;                            // outside 1..6: as it is
    d.par.sen.pir_a_present = d.par.sen.pir_b_present = d.par.sen.led_flg = 0;
    EXPECT_EQ(rf_sen_cfg_build(&d, out, sizeof(out), &len), 1u);
    EXPECT_EQ(hex(std::vector<u8>(out, out + len)), "40140100");
    // nothing pending, or a pending model without settings: nothing is sent
    d.cfg_flg = 0;
    EXPECT_EQ(mod_rf_sen_cfg(1, 1, &d), 0);
    app_db_dev_rec_t bare;
    app_db_dev_rec_getdef(&bare, "ALARM", "ALA009");
    // An id without sub-inputs, as above, so nothing else can contribute a setting.
    bare.id = 998;
    bare.cfg_flg = 1;
    EXPECT_EQ(mod_rf_sen_cfg(1, 1, &bare), 0);
    EXPECT_TRUE(posted().empty());
}

TEST_F(rf_cfg, sub_inputs_join_and_a_message_too_long_for_one_frame_is_refused)
{
    const app_db_dev_rec_t main = rf_dev("ALA009", 0x0E000001);
    for (u32 k = 1; k <= 8; k++)
        rf_dev("ALA009", 0x0E000001, [k](app_db_dev_rec_t &r) {
            r.par.sen.alarm_mode_flg = 1;
            // Sub-input 1 is a pulse input and the others are state inputs; the last check tells
            // them apart by this.
            r.par.sen.alarm_mode = k == 1 ? 1 : 2;
            r.par.sen.phy_mode = 4;
            r.par.sen.pulse_n = 2;
            r.cfg_flg = 1;
        }, main.id, k);
    app_db_dev_rec_t d = main;
    d.cfg_flg = 1;
    every_setting(d.par.sen);
    sent_take();
    EXPECT_EQ(mod_rf_sen_cfg(1, 1, &d), 0);             // 154 + 8 x 8 bytes: more than a frame carries
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(log.count("more than one frame carries"), 1);
    // with two sub-inputs it fits; the first sub-input's pulse mode is byte 3 = 0
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET cfg_flg = 0 WHERE parent_id = " + std::to_string(main.id) +
                           " AND ord > 2").c_str(), nullptr), 1u);
    // Clearing the flag from the third sub-input on leaves two of 8 bytes each: 13 + 2 attributes
    // and 154 + 16 = 170 bytes.
    EXPECT_EQ(mod_rf_sen_cfg(1, 1, &d), 1);
    auto p = posted();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].attr_cnt, 15u);
    EXPECT_EQ(p[0].len, 154u + 16u);
    EXPECT_EQ(p[0].kind, 2u);
    EXPECT_EQ(p[0].tag, 1u);
    EXPECT_EQ(p[0].sn, 0x0E000001u);
    std::string h = hex(std::vector<u8>(p[0].data, p[0].data + p[0].len));
    // Each entry holds the sub-input's number, phy_mode 04, pulse_n 02 and the mode byte: 00 for
    // alarm mode 1, 01 for alarm mode 2. The last 32 hex digits are exactly these two entries.
    EXPECT_EQ(h.substr(h.size() - 32), "4019050104020000" "4019050204020100");
}

TEST_F(rf_cfg, after_a_report_the_detector_gets_its_configuration_and_the_answer_clears_it)
{
    const app_db_dev_rec_t d = rf_dev("ALA009", 0x0E000002, [](app_db_dev_rec_t &r) {
        r.par.sen.led_flg = 1;
        r.par.sen.led = 1;
        r.cfg_flg = 1;
    });
    sent_take();
    frame(2, 0x0E000002, {0x41, 0x00, 1, 1, 0x41, 0x00, 1, 1});   // two attributes, one configuration
    rf_self_drain();
    auto tx = pdus_of(RF_PDU_TX);
    ASSERT_EQ(tx.size(), 1u);
    // The detector's serial leads, and the message ends with the LED attribute: id 4027, length 2,
    // value 1.
    EXPECT_EQ(hex(tx[0].data), "0E000002" "0102" "4027020100");
    tx_result(1);
    rf_self_drain();
    EXPECT_EQ(qf("SELECT cfg_flg FROM tbl_dev WHERE id = " + std::to_string(d.id)), "0");
    EXPECT_NE(acts(sent_take()).find(std::to_string(d.id) + ":cfg-"), std::string::npos);
}

TEST_F(rf_cfg, behind_a_repeater_three_tries_then_given_up)
{
    const app_db_dev_rec_t rep = rf_dev("ALA018", 0x0F000001);
    const app_db_dev_rec_t d = rf_dev("ALA009", 0x0F000002, [&](app_db_dev_rec_t &r) {
        r.par.sen.led_flg = 1;
        r.cfg_flg = 1;
        r.send_via_repeater_id = rep.id;
    });
    app_db_dev_rec_t loaded = d;
    ASSERT_EQ(app_db_dev_load(&loaded), 1u);
    sent_take();
    rf_post(MOD_EVE_RF_SEN_CFG, loaded, MOD_CEN);
    for (u32 i = 0; i < 3; i++) {
        rf_self_drain();
        tx_result(0);
    }
    // One more drain after the third failure, so that a fourth try would be caught by the count.
    rf_self_drain();
    auto tx = pdus_of(RF_PDU_TX);
    ASSERT_EQ(tx.size(), 3u);
    // The frame is addressed to the repeater's serial. The detector's own serial follows as the
    // 4-byte value of attribute 4442.
    EXPECT_EQ(hex(tx[0].data).substr(0, 26), "0F000001" "0202" "4442040F000002");
    // Giving up leaves the settings pending.
    EXPECT_EQ(qf("SELECT cfg_flg FROM tbl_dev WHERE id = " + std::to_string(d.id)), "1");
}
