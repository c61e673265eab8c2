// Radio keypads: a code typed, a tag shown and the keypad's requests (answered on the radio FIFO).
#include "rf_env.h"

// Plays keypad frames into the radio module and checks what leaves it: arm and disarm requests for
// MOD_CEN, device activity, and 0x4999 or 0x4211 answers handed to MOD_RF for sending. SetUp
// starts the radio and adds one keypad serving areas 0x3, the mask that limits the areas expected
// below. Each test follows the same path: build the attribute bytes, pass them to frame(), take
// the queue with sent_take() and pick messages out of it. Taking empties the queue, so several
// checks on one frame must share one taken batch.
class rf_kbd : public rf_env {
protected:
    app_db_dev_rec_t kbd;
    void SetUp() override
    {
        rf_env::SetUp();
        rf_start();
        kbd = rf_dev("ALA006", 0x06000001, [](app_db_dev_rec_t &r) { r.area_msk = 0x3; });
        // Adding the keypad may itself queue messages; they are thrown away here so that a test
        // counts only what its own frames cause.
        sent_take();
    }
    // Copies the request out of the message's raw bytes, which carry no type. The caller must have
    // picked an INS or DIS request, since the size is not checked here.
    static mod_cen_ins_dis_req_t req_of(const cen_sent_t &m)
    {
        mod_cen_ins_dis_req_t q;
        memcpy(&q, m.par.data(), sizeof(q));
        return q;
    }
    // The 0x4999 answer MOD_RF queued for the keypad: its value bytes.
    std::string answer(u32 sn = 0x06000001)
    {
        auto v = of(sent_take(), MOD_RF, MOD_EVE_RF_TX_MSG_REQ);
        // A wrong number of answers becomes text such as "<0 answers>", so the caller's comparison
        // fails and shows the count, and v[0] is not read from an empty list.
        if (v.size() != 1) return "<" + std::to_string(v.size()) + " answers>";
        mod_rf_tx_msg_req_t r;
        memcpy(&r, v[0].par.data(), sizeof(r));
        EXPECT_EQ(r.dev_id, kbd.id);
        EXPECT_EQ(r.sn, sn);
        EXPECT_EQ(r.kind, 5u);
        EXPECT_EQ(r.attr_cnt, 1u);
        EXPECT_EQ(r.data[0], 0x49);
        EXPECT_EQ(r.data[1], 0x99);
        // The attribute is two id bytes, one length byte and the value, so the request length must
        // be 3 more than data[2].
        EXPECT_EQ(r.len, 3u + r.data[2]);
        return hex(std::vector<u8>(r.data + 3, r.data + 3 + r.data[2]));
    }
};

TEST_F(rf_kbd, code_entries_become_arm_and_disarm_requests_of_the_user)
{
    app_db_user_rec_t u = {};
    u.id = 4;
    // The masks differ so that the expected areas show which one was used. Cut to the keypad's
    // 0x3, arming gives 0x5 & 0x3 = 0x1 and disarming gives 0x6 & 0x3 = 0x2.
    u.area_ins_msk = 0x5;
    u.area_dis_msk = 0x6;
    u.area_grp_msk = 0x1;
    // The five code bytes are either ASCII digits or a digit count followed by packed digits: {5,
    // 0x98, 0x76, 0x50, 0} is 98765, its sixth half-byte being left out. The area byte narrows an
    // arm request further: 0x5 & 0x3 & 0x02 is 0, and the forced request is still sent, with an
    // empty mask. An eve of 0 means that no request may reach the engine, and acts names an
    // activity expected as an on and off pair.
    static const struct { const char *name; std::vector<u8> code; u8 req, area; u8 result; u32 duress;
                          u32 eve; u32 areas, flag; const char *typed; const char *acts; } cases[] = {
        {"six packed digits, arm",      {6, 0x12, 0x34, 0x56, 0}, 2, 0xFF, 1, 0, MOD_EVE_CEN_INS_REQ, 0x1, 0, "123456", ""},
        {"forced arm, area byte",       {5, 0x98, 0x76, 0x50, 0}, 3, 0x02, 1, 0, MOD_EVE_CEN_INS_REQ, 0x0, 1, "98765", ""},
        {"group arm",                   {'1', '2', '3', '4', '5'}, 4, 0xFF, 5, 0, MOD_EVE_CEN_INS_REQ, 0x1, 0, "12345", ""},
        {"disarm",                      {'1', '2', '3', '4', '5'}, 6, 0x00, 1, 0, MOD_EVE_CEN_DIS_REQ, 0x2, 0, "12345", ""},
        {"duress disarm: and hold-up",  {'1', '2', '3', '4', '5'}, 6, 0x00, 1, 1, MOD_EVE_CEN_DIS_REQ, 0x2, 1, "12345", "holdup"},
        {"duress arm: nothing armed",   {'1', '2', '3', '4', '5'}, 2, 0xFF, 1, 1, 0, 0, 0, "12345", ""},
        {"refused code",                {'9', '9', '9', '9', '9'}, 2, 0xFF, 2, 0, 0, 0, 0, "99999", ""},
        {"panic key: no code check",    {0, 0, 0, 0, 0}, 8, 0, 1, 0, 0, 0, 0, "", "panic"},
        {"unknown request: ignored",    {'1', '2', '3', '4', '5'}, 12, 0, 1, 0, 0, 0, 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rf_test::login_res = {};
        rf_test::login_res.result = c.result;
        rf_test::login_res.user = u;
        rf_test::login_res.duress_flg = c.duress;
        // Cleared for each case, so an empty typed text proves that this frame caused no code
        // check, as the panic key and the unknown request expect.
        rf_test::login_code.clear();
        // The attribute length 7 covers five code bytes, the request byte and the area byte.
        std::vector<u8> a = {0x42, 0x11, 7};
        a.insert(a.end(), c.code.begin(), c.code.end());
        a.push_back(c.req);
        a.push_back(c.area);
        frame(2, 0x06000001, a);
        auto v = sent_take();
        EXPECT_EQ(rf_test::login_code, c.typed);
        auto ins = of(v, MOD_CEN, MOD_EVE_CEN_INS_REQ), dis = of(v, MOD_CEN, MOD_EVE_CEN_DIS_REQ);
        // Both kinds are added up, so a request of the wrong kind fails the case just as a missing
        // or second one does.
        EXPECT_EQ(ins.size() + dis.size(), c.eve ? 1u : 0u);
        if (c.eve) {
            mod_cen_ins_dis_req_t q = req_of((c.eve == MOD_EVE_CEN_INS_REQ ? ins : dis).at(0));
            EXPECT_EQ(q.area_msk, c.areas);
            EXPECT_EQ(q.flag, c.flag);
            EXPECT_EQ(q.src, CEN_SRC_KBD_CODE);
            EXPECT_EQ(q.dev.id, kbd.id);
            EXPECT_EQ(q.u.user.id, 4u);
        }
        // An activity is expected as a pulse, on and then off for the keypad itself: with id 7,
        // "7:panic+ 7:panic-".
        std::string want = c.acts[0] ? std::to_string(kbd.id) + ":" + c.acts + "+ " + std::to_string(kbd.id) + ":" + c.acts + "-"
                                     : "";
        EXPECT_EQ(acts(v), want);
    }
    // a disabled keypad's device report is ignored, its keypad frame (kind 4) is not
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET ena_flg = 0 WHERE id = " + std::to_string(kbd.id)).c_str(), nullptr), 1u);
    rf_test::login_res.result = 1;
    rf_test::login_res.duress_flg = 0;
    // The same bytes go out twice, so the frame kind is the one difference between the ignored
    // report and the accepted one.
    const std::vector<u8> arm = {0x42, 0x11, 7, '1', '2', '3', '4', '5', 2, 0xFF};
    frame(2, 0x06000001, arm);
    EXPECT_TRUE(of(sent_take(), MOD_CEN, MOD_EVE_CEN_INS_REQ).empty());
    frame(4, 0x06000001, arm);
    EXPECT_EQ(of(sent_take(), MOD_CEN, MOD_EVE_CEN_INS_REQ).size(), 1u);
}

// The factory code standing in for the power user, or a duress code, is accepted as that user; the
// keypad's answer (and the request the engine answers it from) carries what was typed, never the
// user's stored code.
TEST_F(rf_kbd, answers_carry_the_typed_code_never_the_users_stored_one)
{
    // The answer repeats the five code bytes as they were received, filled up with zeros to eight:
    // '7' '3' '5' '1' '9' gives 3733353139 and three zero bytes, and a packed code stays packed
    // with its leading count. A refused code gives eight zero bytes. An empty answer_code marks
    // the arm and disarm cases, where the engine's request is checked in place of the answer.
    static const struct { const char *name; std::vector<u8> code; u8 req; u8 result; u32 duress;
                          const char *typed, *answer_code; } cases[] = {
        {"factory code, status",        {'7', '3', '5', '1', '9'}, 0, 1, 0, "73519", "3733353139000000"},
        {"six packed digits, status",   {6, 0x12, 0x34, 0x56, 0}, 0, 5, 0, "123456", "0612345600000000"},
        {"duress code, status",         {'9', '7', '5', '3', '0'}, 0, 1, 1, "97530", "3937353330000000"},
        {"factory code, arm",           {'7', '3', '5', '1', '9'}, 2, 1, 0, "73519", ""},
        {"factory code, disarm",        {'7', '3', '5', '1', '9'}, 6, 1, 0, "73519", ""},
        {"refused: no code at all",     {'7', '3', '5', '1', '9'}, 0, 2, 0, "", "0000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rf_test::login_res = {};
        rf_test::login_res.result = c.result;
        rf_test::login_res.duress_flg = c.duress;
        rf_test::login_res.user.id = 2;
        rf_test::login_res.user.role = 2;
        rf_test::login_res.user.area_ins_msk = rf_test::login_res.user.area_dis_msk = 0x3;
        // The stored code differs from each typed one, even from the duress code 97530, so a
        // mix-up of the two shows in the comparison.
        snprintf(rf_test::login_res.user.code_str, sizeof(rf_test::login_res.user.code_str), "%s", "975310");
        std::vector<u8> a = {0x42, 0x11, 7};
        a.insert(a.end(), c.code.begin(), c.code.end());
        a.push_back(c.req);
        a.push_back(0xFF);
        frame(2, 0x06000001, a);
        auto v = sent_take();
        std::string sent;                               // every code byte that left for the air or the engine
        for (const auto &m : of(v, MOD_RF, MOD_EVE_RF_TX_MSG_REQ)) {
            mod_rf_tx_msg_req_t r;
            memcpy(&r, m.par.data(), sizeof(r));
            // Other attributes sent to the keypad are passed over; just the 0x4211 answer carries
            // the code, in the eight bytes after its three header bytes.
            if (r.data[0] != 0x42 || r.data[1] != 0x11) continue;
            sent = hex(std::vector<u8>(r.data + 3, r.data + 3 + 8));
        }
        if (c.answer_code[0]) {
            EXPECT_EQ(sent, c.answer_code);
        }
        // This comparison runs once per request found and would pass with none, which is why the
        // arm and disarm cases also demand exactly one request below.
        for (u32 eve : {u32(MOD_EVE_CEN_INS_REQ), u32(MOD_EVE_CEN_DIS_REQ)})
            for (const auto &m : of(v, MOD_CEN, eve)) EXPECT_STREQ(req_of(m).u.user.code_str, c.typed);
        if (!c.answer_code[0]) {
            EXPECT_EQ(of(v, MOD_CEN, c.req == 6 ? MOD_EVE_CEN_DIS_REQ : MOD_EVE_CEN_INS_REQ).size(), 1u);
        }
    }
}

TEST_F(rf_kbd, tag_shown_at_the_keypad)
{
    // The tag is known by its text serial, the numeric one being 0. The keypad sends one hex digit
    // per byte, so {0, 0xA, 1, 0xB, ...} has to be joined into "0A1B2C3D4E" to find it.
    const app_db_dev_rec_t tag = rf_dev("ALA008", 0, [](app_db_dev_rec_t &r) {
        snprintf(r.sn_str, sizeof(r.sn_str), "%s", "0A1B2C3D4E");
        r.par.rfid.area_ins = 0x1;
        r.par.rfid.area_dis = 0x3;
        r.par.rfid.area_insp = 0x2;
    });
    sent_take();
    auto shown = [&](u8 req, u8 area, std::vector<u8> digits = {0, 0xA, 1, 0xB, 2, 0xC, 3, 0xD, 4, 0xE}) {
        // Length 12 is ten digits, the request byte and the area byte.
        std::vector<u8> a = {0x42, 0x01, 12};
        a.insert(a.end(), digits.begin(), digits.end());
        a.push_back(req);
        a.push_back(area);
        frame(2, 0x06000001, a);
        return sent_take();
    };
    auto v = shown(2, 0xFF);                            // arm: nothing pending
    auto ins = of(v, MOD_CEN, MOD_EVE_CEN_INS_REQ);
    ASSERT_EQ(ins.size(), 1u);
    EXPECT_EQ(req_of(ins[0]).area_msk, 0x1u);
    EXPECT_EQ(req_of(ins[0]).src, CEN_SRC_KBD_TAG);
    EXPECT_EQ(req_of(ins[0]).u.tag.id, tag.id);
    // The partial arm uses area_insp: 0x2 cut to the area byte 0x2 and the keypad's 0x3 stays 0x2,
    // while area_ins would have left nothing.
    v = shown(3, 0x2);                                  // partial arm within the area byte
    EXPECT_EQ(req_of(of(v, MOD_CEN, MOD_EVE_CEN_INS_REQ).at(0)).area_msk, 0x2u);
    // Request numbers for a tag are not those for a code: 4 disarms here, but is the group arm in
    // the code table, where 6 disarms. The area byte 0 does not narrow the disarm, so 0x3 & 0x3 =
    // 0x3 remains.
    v = shown(4, 0);                                    // disarm: the tag's and the keypad's areas
    EXPECT_EQ(req_of(of(v, MOD_CEN, MOD_EVE_CEN_DIS_REQ).at(0)).area_msk, 0x3u);
    v = shown(2, 0xFF, {0, 0xA, 1, 0xB, 2, 0xC, 3, 0xD, 4, 0xF});   // another tag: unknown
    EXPECT_TRUE(of(v, MOD_CEN, MOD_EVE_CEN_INS_REQ).empty());
    // Cut to its low half, 0x1E would be 0xE and the known tag would be found, so the digit has to
    // be refused and not masked.
    v = shown(2, 0xFF, {0, 0xA, 1, 0xB, 2, 0xC, 3, 0xD, 4, 0x1E});  // not a digit: refused
    EXPECT_TRUE(of(v, MOD_CEN, MOD_EVE_CEN_INS_REQ).empty());
    EXPECT_EQ(log.count("with a digit above 15 refused"), 1);
}

TEST_F(rf_kbd, keypad_requests_are_answered_on_the_radio_fifo)
{
    // Of the three relays one qualifies, with mode 2 and area 0x2 inside the keypad's 0x3. The
    // others each miss one condition, so counting either of them would change the answers to
    // requests 9 and 5.
    rf_dev("ALA019", 0x19000001, [](app_db_dev_rec_t &r) {
        r.par.relay.mode = 2;
        r.area_msk = 0x2;
        snprintf(r.name_str, sizeof(r.name_str), "%s", "Gate");
    });
    rf_dev("ALA019", 0x19000002, [](app_db_dev_rec_t &r) { r.par.relay.mode = 1; });    // follows events
    rf_dev("ALA019", 0x19000003, [](app_db_dev_rec_t &r) {
        r.par.relay.mode = 2;
        r.area_msk = 0x4;                               // not the keypad's areas
    });
    sent_take();
    // The versions have distinct bytes, so the answer also shows their order: 0x010203 is sent
    // high byte first as 23 03 010203, which is item, length and value.
    sys.info.kbd_cfg_ver = 0x010203;
    sys.info.lang_ver = 0x000007;
    auto ask = [&](std::vector<u8> value) {
        std::vector<u8> a = {0x49, 0x99, u8(value.size())};
        a.insert(a.end(), value.begin(), value.end());
        frame(4, 0x06000001, a);
    };
    ask({3, 0, 0});
    // An answer starts with the request number plus one, the request's second byte and the number
    // of items that follow: 3 gives 04 00 02 and then two items.
    EXPECT_EQ(answer(), "040002" "2303010203" "2403000007");
    // The third byte announces one item in the request, laid out like those of an answer: id 55,
    // length 1, value 0.
    ask({3, 0, 1, 55, 1, 0});                           // with the keypad's battery: low
    // Read from the queue without taking it, because answer() on the next line empties it.
    EXPECT_EQ(acts(cen_test::sent), std::to_string(kbd.id) + ":bat+");
    EXPECT_EQ(answer(), "040002" "2303010203" "2403000007");
    ask({9, 0, 0});                                     // the first automation relay of its areas
    std::string a9 = answer();
    // The first twelve characters are six bytes: the three-byte head, item 0x2E with its length 4,
    // and the first byte of its value. The last six bytes are item 0x2F with "Gate" in ASCII; the
    // rest of the 0x2E value is not compared.
    EXPECT_EQ(a9.substr(0, 12), "0A0002" "2E04" "00");
    EXPECT_EQ(a9.substr(a9.size() - 12), "2F04" "47617465");
    ask({9, 1, 0});                                     // there is no second
    // The second byte of the request is the index of the relay, repeated in the answer; past the
    // last relay the answer still goes out, with zero items.
    EXPECT_EQ(answer(), "0A0100");
    ask({5, 0, 0});
    std::string a5 = answer();
    EXPECT_EQ(a5.substr(0, 6), "060006");
    EXPECT_NE(a5.find("260103"), std::string::npos);    // 38: the keypad's areas
    EXPECT_NE(a5.find("270101"), std::string::npos);    // 39: one automation relay
    ask({42, 0, 0});                                    // unknown request: no value bytes
    // An empty text still means that one answer was sent, with length 0; with none, answer() would
    // return "<0 answers>".
    EXPECT_EQ(answer(), "");
    // The flag is set first so that its clearing by request 23 can be seen in the table and as the
    // cfg- activity.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET cfg_flg = 1 WHERE id = " + std::to_string(kbd.id)).c_str(), nullptr), 1u);
    ask({23, 0, 0});                                    // the keypad took its configuration
    auto v = sent_take();
    EXPECT_EQ(qf("SELECT cfg_flg FROM tbl_dev WHERE id = " + std::to_string(kbd.id)), "0");
    EXPECT_EQ(acts(v), std::to_string(kbd.id) + ":cfg-");
    EXPECT_EQ(of(v, MOD_RF, MOD_EVE_RF_TX_MSG_REQ).size(), 1u);
}

// Request 5, the keypad's configuration: area count, its areas, the automation relays and board
// outputs of its areas, its option bits and the number of devices, one byte each.
TEST_F(rf_kbd, configuration_request_items)
{
    rf_dev("ALA019", 0x19000001, [](app_db_dev_rec_t &r) { r.par.relay.mode = 2; r.area_msk = 0x2; });
    // Each option is tried alone to pin its bit, then all together: 0x01 + 0x02 + 0x08 + 0x10 +
    // 0x20 = 0x3B. Bit 0x04 stays clear in each case.
    static const struct { const char *name; u32 rfid, insp, m, p, r; const char *bits; } cases[] = {
        {"no options", 0, 0, 0, 0, 0, "00"},     {"tag reader", 1, 0, 0, 0, 0, "01"},
        {"tag part arming", 0, 1, 0, 0, 0, "02"}, {"m", 0, 0, 1, 0, 0, "08"},
        {"p", 0, 0, 0, 1, 0, "10"},              {"r", 0, 0, 0, 0, 1, "20"},
        {"all", 1, 1, 1, 1, 1, "3B"},
    };
    u32 sn = 0x06000010;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a keypad under the next serial and earlier ones stay in the table. The
        // member kbd is replaced since answer() compares the device id with it.
        kbd = rf_dev("ALA006", ++sn, [&](app_db_dev_rec_t &r) {
            r.area_msk = 0x3;
            r.par.kbd.rfid_ena_flg = c.rfid, r.par.kbd.rfid_insp_flg = c.insp;
            r.par.kbd.m_flg = c.m, r.par.kbd.p_flg = c.p, r.par.kbd.r_flg = c.r;
        });
        sent_take();
        // Counted anew after the keypad was added, as the device total grows with each case.
        const u32 devs = std::stoul(qf("SELECT COUNT(*) FROM tbl_dev WHERE category_str = 'ALARM' AND del_flg = 0"));
        char want[64];
        // Six items of id, length 1 and value follow the three-byte head, 21 bytes or 42
        // characters, which fits the buffer. The mask to 0xFF keeps each number at two characters,
        // as the answer has one byte for it.
        snprintf(want, sizeof(want), "060006" "2501%02X" "260103" "270101" "280100" "2901%s" "2A01%02X",
                 util_pnl_area_cnt_get() & 0xFF, c.bits, devs & 0xFF);
        std::vector<u8> a = {0x49, 0x99, 3, 5, 0, 0};
        frame(4, sn, a);
        EXPECT_EQ(answer(sn), want);
    }
}
