// The radio transmit FIFO: one transmission in flight, answered to its own requester, the frames
// direct and through a repeater, the guard time, refusals, and the radio start.
#include "rf_env.h"

namespace {
// Builds a request whose fields can be told apart in the frame and in the confirmation. It starts
// from zeros, so repeater_sn is 0 and the frame goes out directly unless a test changes it. The
// data must fit r.data, as its size is not checked here.
mod_rf_tx_msg_req_t req(u32 dev_id, u32 sn, u32 tag, u32 extra, std::vector<u8> data = {0x42, 0x04, 1, 7})
{
    mod_rf_tx_msg_req_t r = {};
    r.dev_id = dev_id;
    r.sn = sn;
    r.tag = tag;
    r.attr_cnt = 1;
    r.kind = 9;
    r.live_cnt = 3;
    r.len = u8(data.size());
    memcpy(r.data, data.data(), data.size());
    r.extra = extra;
    return r;
}
// Copies the confirmation out of the raw message bytes; the caller must have picked a
// MOD_EVE_RF_TX_MSG_CFM.
mod_rf_tx_msg_cfm_t cfm_of(const cen_sent_t &m)
{
    mod_rf_tx_msg_cfm_t c;
    memcpy(&c, m.par.data(), sizeof(c));
    return c;
}
}  // namespace

// Adds nothing to rf_env. The radio is not started here, because two tests drive MOD_EVE_START
// themselves to see registration and start fail; the others call rf_start() first.
class rf_tx : public rf_env {};

TEST_F(rf_tx, requests_go_one_at_a_time_and_each_requester_gets_its_own_answer)
{
    rf_start();
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(5, 0x11223344, 7, 0xA1), MOD_SIR);
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(6, 0x55667788, 8, 0xB2), MOD_RELAY);
    auto tx = pdus_of(RF_PDU_TX);
    ASSERT_EQ(tx.size(), 1u);                           // the second waits for the first's result
    // A direct frame is the serial, high byte first, the attribute count 01, the kind 09 and then
    // the attributes.
    EXPECT_EQ(hex(tx[0].data), "112233440109" "42040107");
    EXPECT_TRUE(sent_take().empty());
    // One result does two things: it answers the first requester and lets the waiting request go
    // out, so both are checked after it.
    tx_result(1);
    tx = pdus_of(RF_PDU_TX);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(hex(tx[1].data), "556677880109" "42040107");
    auto a = of(sent_take(), MOD_SIR, MOD_EVE_RF_TX_MSG_CFM);
    ASSERT_EQ(a.size(), 1u);
    // The requester's own fields come back unchanged, which lets it match the answer to its
    // request; ok alone comes from the result.
    mod_rf_tx_msg_cfm_t c = cfm_of(a[0]);
    EXPECT_EQ(c.dev_id, 5u);
    EXPECT_EQ(c.tag, 7u);
    EXPECT_EQ(c.ok, 1u);
    EXPECT_EQ(c.live_cnt, 3u);
    EXPECT_EQ(c.extra, 0xA1u);
    tx_result(0);
    auto b = of(sent_take(), MOD_RELAY, MOD_EVE_RF_TX_MSG_CFM);
    ASSERT_EQ(b.size(), 1u);
    c = cfm_of(b[0]);
    EXPECT_EQ(c.dev_id, 6u);
    EXPECT_EQ(c.tag, 8u);
    EXPECT_EQ(c.ok, 0u);
    EXPECT_EQ(c.extra, 0xB2u);
    // Answered requests must leave no row in tbl_exe_rf, whether they succeeded or failed.
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_rf"), "0");
    tx_result(1);                                       // nothing in flight: dropped
    EXPECT_TRUE(sent_take().empty());
}

TEST_F(rf_tx, refused_and_unanswered_transmissions_fail_into_the_next)
{
    rf_start();
    // the co-processor refuses the first: it fails at once and the second goes out
    rf_test::answers[RF_PDU_TX] = {0};
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(5, 0x01, 1, 0), MOD_SIR);
    EXPECT_EQ(cfm_of(of(sent_take(), MOD_SIR, MOD_EVE_RF_TX_MSG_CFM).at(0)).ok, 0u);
    rf_test::answers.clear();
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(6, 0x02, 2, 0), MOD_SIR);
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(7, 0x03, 3, 0), MOD_RELAY);
    // Two in all: the refused request of device 5 and the one of device 6 now in flight. Device 7
    // waits behind it.
    EXPECT_EQ(pdus_of(RF_PDU_TX).size(), 2u);
    EXPECT_EQ(mod_countdown_get(RF_COUNTDOWN_SLOT), RF_TX_GUARD_SEC);
    // no result within the guard time: the head fails, and the next is sent after the quiet time
    mod_countdown_expired_t stale = {RF_COUNTDOWN_SLOT, rf_var.tx_seq - 1, 0, 0};
    rf_post(MOD_EVE_COUNTDOWN_EXPIRED, stale, MOD_COUNTDOWN);         // an older guard: ignored
    EXPECT_EQ(pdus_of(RF_PDU_TX).size(), 2u);
    mod_countdown_expired_t e = {RF_COUNTDOWN_SLOT, rf_var.tx_seq, 0, 0};
    rf_post(MOD_EVE_COUNTDOWN_EXPIRED, e, MOD_COUNTDOWN);
    auto v = sent_take();
    auto a = of(v, MOD_SIR, MOD_EVE_RF_TX_MSG_CFM);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(cfm_of(a[0]).dev_id, 6u);
    EXPECT_EQ(cfm_of(a[0]).ok, 0u);
    EXPECT_EQ(pdus_of(RF_PDU_TX).size(), 2u);
    EXPECT_EQ(mod_countdown_get(RF_COUNTDOWN_SLOT), RF_TX_QUIET_SEC);
    // The same number is valid a second time: the quiet time runs under the sequence of the failed
    // transmission, and its end sends the next request.
    rf_post(MOD_EVE_COUNTDOWN_EXPIRED, e, MOD_COUNTDOWN);
    EXPECT_EQ(pdus_of(RF_PDU_TX).size(), 3u);
    tx_result(1);
    EXPECT_EQ(cfm_of(of(sent_take(), MOD_RELAY, MOD_EVE_RF_TX_MSG_CFM).at(0)).ok, 1u);
    // With nothing in flight and nothing waiting, no countdown may be left running.
    EXPECT_EQ(mod_countdown_get(RF_COUNTDOWN_SLOT), 0u);
}

TEST_F(rf_tx, a_result_after_the_guard_time_is_not_taken_for_the_next_request)
{
    rf_start();
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(5, 0x01, 1, 0xA1), MOD_SIR);
    mod_countdown_expired_t guard = {RF_COUNTDOWN_SLOT, rf_var.tx_seq, 0, 0};
    rf_post(MOD_EVE_COUNTDOWN_EXPIRED, guard, MOD_COUNTDOWN);
    EXPECT_EQ(cfm_of(of(sent_take(), MOD_SIR, MOD_EVE_RF_TX_MSG_CFM).at(0)).ok, 0u);
    // a request of the quiet time waits; the late result of the first is dropped, not taken for it
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(6, 0x02, 2, 0xB2), MOD_RELAY);
    // One frame so far: the new request is held back, since a result arriving now could only
    // belong to the failed one.
    EXPECT_EQ(pdus_of(RF_PDU_TX).size(), 1u);
    // Results carry no reference to their request, so the quiet time is what keeps this success
    // from being credited to device 6.
    tx_result(1);
    EXPECT_TRUE(sent_take().empty());
    EXPECT_EQ(log.count("late result 1 of a transmission already failed, dropped"), 1);
    EXPECT_EQ(pdus_of(RF_PDU_TX).size(), 1u);
    // the quiet time is over: the request goes out, and the next result is its own
    rf_post(MOD_EVE_COUNTDOWN_EXPIRED, guard, MOD_COUNTDOWN);
    auto tx = pdus_of(RF_PDU_TX);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(hex(tx[1].data).substr(0, 8), "00000002");
    EXPECT_EQ(mod_countdown_get(RF_COUNTDOWN_SLOT), RF_TX_GUARD_SEC);
    // Sending the second request moved the sequence on, so this old number no longer ends
    // anything; if it did, the request in flight would be failed at once.
    rf_post(MOD_EVE_COUNTDOWN_EXPIRED, guard, MOD_COUNTDOWN);         // the quiet time's, again: stale
    EXPECT_EQ(pdus_of(RF_PDU_TX).size(), 2u);
    tx_result(1);
    auto a = of(sent_take(), MOD_RELAY, MOD_EVE_RF_TX_MSG_CFM);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(cfm_of(a[0]).dev_id, 6u);
    EXPECT_EQ(cfm_of(a[0]).ok, 1u);
    EXPECT_EQ(cfm_of(a[0]).extra, 0xB2u);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_rf"), "0");
}

TEST_F(rf_tx, frames_direct_through_a_repeater_and_too_long)
{
    rf_start();
    app_db_dev_rec_t rep = rf_dev("ALA018", 0xABCD0001);
    app_db_dev_rec_t sir = rf_dev("ALA015", 0x00000042, [&](app_db_dev_rec_t &r) { r.send_via_repeater_id = rep.id; });
    // Through a repeater the header grows from 6 to 13 bytes: the repeater's serial, a count
    // raised from 1 to 2, the kind, and attribute 0x4441 with the device's serial. The limit
    // applies to the whole frame: 210 + 6 = 216 bytes fit, 204 + 13 = 217 do not. Kinds 9 and 16
    // are changed for the repeater, 5 is kept.
    static const struct { const char *name; u8 kind; u32 via; u32 len; const char *head; } cases[] = {
        {"direct",                         9,  0, 4,   "000000420109"},
        {"repeater: kind 9 becomes 1",     9,  1, 4,   "ABCD0001020144410400000042"},
        {"repeater: kind 16 becomes 2",    16, 1, 4,   "ABCD0001020244410400000042"},
        {"repeater: kind 5 unchanged",     5,  1, 4,   "ABCD0001020544410400000042"},
        {"direct, 210 bytes fit",          9,  0, 210, "000000420109"},
        {"repeater, 204 bytes too long",   9,  1, 204, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rf_test::pdus.clear();
        std::vector<u8> data(c.len, 0x5A);
        mod_rf_tx_msg_req_t r = req(sir.id, 0x42, 1, 0, data);
        r.kind = c.kind;
        if (c.via) {
            ASSERT_EQ(mod_rf_tx_msg_req_repeater_integrate(&sir, &r, ATTR_ALARM_REPEATER_SRC_4441_ID), 1);
        }
        rf_post(MOD_EVE_RF_TX_MSG_REQ, r, MOD_SIR);
        auto tx = pdus_of(RF_PDU_TX);
        if (!c.head[0]) {
            EXPECT_TRUE(tx.empty());
            // A frame that is too long fails at once without being sent, so there is no result to
            // play for it.
            EXPECT_EQ(cfm_of(of(sent_take(), MOD_SIR, MOD_EVE_RF_TX_MSG_CFM).at(0)).ok, 0u);
            continue;
        }
        ASSERT_EQ(tx.size(), 1u);
        std::string h = hex(tx[0].data);
        EXPECT_EQ(h.substr(0, strlen(c.head)), c.head);
        EXPECT_EQ(tx[0].data.size(), c.len + (c.via ? 13 : 6));
        // Ends the transmission, as the next case's frame would otherwise wait behind it.
        tx_result(1);
        sent_take();
    }
    // a device served directly is left as it is
    mod_rf_tx_msg_req_t r = req(rep.id, 0xABCD0001, 1, 0);
    // The call also returns 1 when there is nothing to change, so the return value does not tell
    // whether a repeater is used; repeater_sn does.
    EXPECT_EQ(mod_rf_tx_msg_req_repeater_integrate(&rep, &r, ATTR_ALARM_REPEATER_SRC_4441_ID), 1);
    EXPECT_EQ(r.repeater_sn, 0u);
    EXPECT_EQ(r.kind, 9u);
}

TEST_F(rf_tx, radio_start_registers_the_radio_devices_and_retries_the_start_with_a_pause)
{
    rf_dev("ALA009", 0x10000001, [](app_db_dev_rec_t &r) { r.pair_seed = 0x01020304; r.pair_rx_mode = 5; });
    rf_dev("ALA034", 0x10000002);                       // the bus siren is not a radio device
    rf_dev("ALA007", 0x10000003);
    sent_take();
    rf_test::answers[RF_PDU_START] = {0};               // the radio refuses to start at first
    mod_rf(MOD_EVE_START, MOD_NUM, nullptr);
    auto reg = pdus_of(RF_PDU_REG);
    ASSERT_EQ(reg.size(), 2u);
    // The serial, the pairing seed and the receive mode come from the device row in this order,
    // each high byte first.
    EXPECT_EQ(hex(reg[0].data), "10000001" "01020304" "05" "0000");
    EXPECT_EQ(hex(reg[1].data).substr(0, 8), "10000003");
    EXPECT_EQ(pdus_of(RF_PDU_START).size(), 1u);
    // A refused start leaves the flag at 0 and sets the retry countdown on the same slot that
    // later guards transmissions.
    EXPECT_EQ(rf_var.start_flg, 0u);
    EXPECT_EQ(mod_countdown_get(RF_COUNTDOWN_SLOT), RF_START_RETRY_SEC);
    // requests before the start are answered as failed, not kept waiting
    rf_post(MOD_EVE_RF_TX_MSG_REQ, req(1, 2, 3, 4), MOD_SIR);
    EXPECT_EQ(cfm_of(of(sent_take(), MOD_SIR, MOD_EVE_RF_TX_MSG_CFM).at(0)).ok, 0u);
    rf_test::answers.clear();
    mod_countdown_expired_t e = {RF_COUNTDOWN_SLOT, 0, 0, 0};
    // While the radio is not started, an expiry of this slot means trying the start again, not a
    // lost transmission.
    rf_post(MOD_EVE_COUNTDOWN_EXPIRED, e, MOD_COUNTDOWN);
    EXPECT_EQ(pdus_of(RF_PDU_START).size(), 2u);
    EXPECT_EQ(hex(pdus_of(RF_PDU_START)[1].data), "03");
    EXPECT_EQ(rf_var.start_flg, 1u);
}

TEST_F(rf_tx, a_failed_last_registration_leaves_the_radio_off_and_deletion_answers_the_terminals)
{
    rf_dev("ALA009", 0x10000001);
    rf_test::fails[RF_PDU_REG] = 1;
    mod_rf(MOD_EVE_START, MOD_NUM, nullptr);
    // The flag is 1 although no start was sent, unlike after a refused start, where it stays 0. So
    // start_flg does not prove that the radio was switched on.
    EXPECT_EQ(rf_var.start_flg, 1u);
    EXPECT_TRUE(pdus_of(RF_PDU_START).empty());
    rf_test::fails.clear();
    rf_test::pdus.clear();
    app_db_dev_rec_t d = rf_dev("ALA015", 0x0000ABCD);
    sent_take();
    rf_post(MOD_EVE_RF_DEV_DEL, d, MOD_CEN);
    EXPECT_EQ(hex(pdus_of(RF_PDU_DEL).at(0).data), "0000ABCD");
    // The row is kept and only marked as deleted, so it can still be read here.
    EXPECT_EQ(qf("SELECT del_flg FROM tbl_dev WHERE id = " + std::to_string(d.id)), "1");
    auto v = sent_take();
    // Position 0 means that the terminals' answer comes first in the trace, ahead of the restart
    // request to MOD_CEN.
    EXPECT_EQ(trace(v, {MOD_CEN, MOD_TERM}).find("T44"), 0u);
    EXPECT_EQ(of(v, MOD_CEN, MOD_EVE_CEN_RESTART).size(), 1u);
    // a camera sends no radio request
    app_db_dev_rec_t cam = rf_dev("ALA017", 0);
    rf_test::pdus.clear();
    sent_take();
    rf_post(MOD_EVE_RF_DEV_DEL, cam, MOD_CEN);
    // Just the radio request is left out for the camera; the restart is still asked for, as for a
    // radio device.
    EXPECT_TRUE(pdus_of(RF_PDU_DEL).empty());
    EXPECT_EQ(of(sent_take(), MOD_CEN, MOD_EVE_CEN_RESTART).size(), 1u);
}
