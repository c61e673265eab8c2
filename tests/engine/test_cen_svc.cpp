// The engine's services: the radio answers to keypads and keyfobs byte for byte, the SMS answer,
// the maintenance gate of the status commands, the power-down veto, the wake-up time and the
// keypads' system state.
#include "cen_env.h"
#include "telephony/telephony.h"

// The fixture sets up a panel, a repeater and a two-area keypad, starts the engine and empties the
// capture, so a test sees only what its own calls send. Each test then calls a service directly
// and checks what comes out: the bytes of the captured radio request, a row in a RAM table or the
// returned value. The engine's state, the system flags, the countdowns and the channel hooks are
// global, so tests that enter maintenance, set countdowns or replace hooks put them back before
// they end.
class cen_svc : public cen_env {
protected:
    app_db_dev_rec_t kbd, rep;
    void SetUp() override
    {
        cen_env::SetUp();
        dev_add("ALA001", 0x7);
        // Serials are stored as hex text and go out as numbers: this one must come back as
        // 0x0F0E0D0C in the repeater route.
        rep = dev_add("ALA018", 0x7, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "0F0E0D0C"); });
        kbd = dev_add("ALA006", 0x3, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "00ABCDEF"); });
        start();
        // Drops what the start-up sent; otherwise it would mix with the messages a test is about
        // to check.
        sent_take();
    }
    // The one radio transmit request sent: its 252 bytes.
    static std::vector<u8> rf_req()
    {
        // Reading the capture empties it, so this works once per request: a second call with
        // nothing sent in between fails the size check. Messages to other modules are dropped on
        // the way.
        std::vector<u8> out;
        for (const auto &m : sent_take())
            if (m.dest == MOD_RF && m.eve == MOD_EVE_RF_TX_MSG_REQ) {
                EXPECT_TRUE(out.empty());
                out = m.par;
            }
        EXPECT_EQ(out.size(), 252u);
        return out;
    }
    static std::vector<u8> bytes(const std::vector<u8> &v, u32 ofs, u32 n)
    {
        // A range past the end gives an empty vector, so the comparison fails instead of reading
        // outside the request.
        return v.size() >= ofs + n ? std::vector<u8>(v.begin() + ofs, v.begin() + ofs + n) : std::vector<u8>{};
    }
    static app_db_user_rec_t user(const char *code)
    {
        app_db_user_rec_t u = {};
        u.id = 3;
        snprintf(u.code_str, sizeof(u.code_str), "%s", code);
        u.area_ins_msk = 0x103;                             // low 8 bits only go out
        u.area_dis_msk = 0x01;
        u.area_grp_msk = 0x02;
        return u;
    }
};

TEST_F(cen_svc, keypad_code_answer_bytes)
{
    // val is the 14-byte value. Byte 0 is the digit count for a packed code, while a 5-digit code
    // puts its text there. Byte 6 is msk limited to the keypad's own areas (0x3): 0x7 gives 0x03,
    // and 0x4 in the last case gives 0. Byte 8 repeats the type, bytes 9 to 11 are the user's
    // masks, and byte 12 is the exit time except for type 3, which puts its value there.
    static const struct { const char *name; const char *code; u8 type; u32 msk, chg, arm; u8 value; std::vector<u8> val; } cases[] = {
        {"6-digit code, armed: packed digits and the exit time", "123456", 0, 0x7, 0x1, 1, 0,
         {6, 0x12, 0x34, 0x56, 0, 0, 0x03, 0, 0, 0x03, 0x01, 0x02, 30, 0}},
        {"5-digit code: its text, no exit time when nothing changed", "73519", 4, 0x1, 0, 1, 0,
         {'7', '3', '5', '1', '9', 0, 0x01, 0, 4, 0x03, 0x01, 0x02, 0, 0}},
        {"no user, type 2: the value in byte 13", nullptr, 2, 0x2, 0x2, 1, 7,
         {0, 0, 0, 0, 0, 0, 0x02, 0, 2, 0, 0, 0, 0, 7}},
        {"no user, type 3: the value in byte 12", nullptr, 3, 0x4, 0, 0, 9,
         {0, 0, 0, 0, 0, 0, 0x00, 0, 3, 0, 0, 0, 9, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_user_rec_t u = c.code ? user(c.code) : app_db_user_rec_t{};
        ASSERT_EQ(mod_cen_kbd_code_rf_answ(c.type, c.msk, c.chg, &kbd, c.code ? &u : nullptr, 0x4211, c.arm, c.value), 1);
        auto r = rf_req();
        // {id, serial, tag 0, one attribute, kind 5, tries 0, block 17}, then {0x4211, 14, value}
        u32 id = 0, sn = 0;
        memcpy(&id, r.data(), 4);
        memcpy(&sn, r.data() + 4, 4);
        EXPECT_EQ(id, kbd.id);
        EXPECT_EQ(sn, 0x00ABCDEFu);
        // The block length counts the two attribute bytes, the length byte and the value: 2 + 1 +
        // 14 = 17.
        EXPECT_EQ(bytes(r, 8, 8), (std::vector<u8>{0, 0, 0, 0, 1, 5, 0, 17}));
        // The attribute goes out high byte first, unlike the id and the serial, which are copied
        // in the machine's own byte order.
        EXPECT_EQ(bytes(r, 16, 3), (std::vector<u8>{0x42, 0x11, 14}));
        EXPECT_EQ(bytes(r, 19, 14), c.val);
        EXPECT_EQ(bytes(r, 240, 8), std::vector<u8>(8, 0));  // direct: no repeater
    }
}

TEST_F(cen_svc, keypad_tag_answer_bytes_and_the_repeater_route)
{
    app_db_dev_rec_t tag;
    app_db_dev_rec_getdef(&tag, "ALARM", "ALA008");
    snprintf(tag.sn_str, sizeof(tag.sn_str), "12AB34CD56");
    tag.par.rfid.area_ins = 0x101;
    tag.par.rfid.area_dis = 0x02;
    tag.par.rfid.area_insp = 0x04;
    app_db_dev_rec_t k = kbd;
    // The route is set on a copy, so the fixture's keypad stays direct for the second half of the
    // test.
    k.send_via_repeater_id = rep.id;
    ASSERT_EQ(mod_cen_kbd_rfid_rf_answ(0, 0x7, 0x1, &k, &tag, 1), 1);
    auto r = rf_req();
    // Same layout as the code answer, with a longer value: 2 + 1 + 18 = 21.
    EXPECT_EQ(bytes(r, 12, 4), (std::vector<u8>{1, 5, 0, 21}));
    EXPECT_EQ(bytes(r, 16, 3), (std::vector<u8>{0x42, 0x01, 18}));
    // The tag serial takes one byte per hex digit, not two digits per byte as in the code answer:
    // "12AB" becomes 1, 2, 10, 11. Then come a zero, the areas (0x7 limited to the keypad's 0x3),
    // a zero, the type, the low bytes of the three tag masks (0x101 gives 0x01) and the exit time.
    EXPECT_EQ(bytes(r, 19, 18), (std::vector<u8>{1, 2, 10, 11, 3, 4, 12, 13, 5, 6, 0, 0x03, 0, 0, 0x01, 0x02, 0x04, 30}));
    u32 rsn = 0, rattr = 0;
    memcpy(&rsn, r.data() + 240, 4);
    memcpy(&rattr, r.data() + 244, 4);
    EXPECT_EQ(rsn, 0x0F0E0D0Cu);
    EXPECT_EQ(rattr, 0x4441u);
    // without a tag record the serial and the tag's masks are zeros; type 2 disarmed: no exit time
    ASSERT_EQ(mod_cen_kbd_rfid_rf_answ(2, 0x1, 0x1, &kbd, nullptr, 0), 1);
    EXPECT_EQ(bytes(rf_req(), 19, 18), (std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 2, 0, 0, 0, 0}));
}

TEST_F(cen_svc, keyfob_and_tag_elock_answer_codes)
{
    // Code 0 asks the service to work out the answer from the overlap of the two masks: 0x3 with
    // 0x4 is empty and gives 1, 0x3 with 0x7 covers the whole mask and gives 2, 0x3 with 0x1 is
    // partial and gives 3. The last case would give 2 by that rule, but its own code 5 wins.
    static const struct { const char *name; u8 code; u32 answ_msk, armed; u8 want; } cases[] = {
        {"none of its areas armed", 0, 0x3, 0x4, 1},
        {"all of them", 0, 0x3, 0x7, 2},
        {"some", 0, 0x3, 0x1, 3},
        {"a code given is sent as it is", 5, 0x3, 0x7, 5},
    };
    app_db_dev_rec_t rem = dev_add("ALA007", 0x1, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "00000010"); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t d = rem;
        d.answ_area_msk = c.answ_msk;
        ASSERT_EQ(rem_rf_answ(c.code, c.armed, &d), 1);
        auto r = rf_req();
        EXPECT_EQ(bytes(r, 15, 7), (std::vector<u8>{6, 0x42, 0x00, 3, 0, 0, c.want}));
        d.par.rfid.area_ins = c.answ_msk;                   // a tag e-lock reader compares its area_ins
        ASSERT_EQ(tagelockreader_rf_answ(c.code, c.armed, &d), 1);
        r = rf_req();
        // 12 zeros precede the code, so the value is 13 bytes and the block 2 + 1 + 13 = 16.
        std::vector<u8> want = {16, 0x42, 0x12, 13};
        want.resize(4 + 12, 0);
        want.push_back(c.want);
        EXPECT_EQ(bytes(r, 15, 17), want);
    }
}

TEST_F(cen_svc, sms_answer_names_the_armed_areas)
{
    // Bit n stands for area n + 1: 0x5 has bits 0 and 2 and reads "13". 0x8 would be a fourth
    // area.
    static const struct { u32 armed; const char *text; } cases[] = {
        {0x5, "ON 13 OK"},
        {0x0, "OFF OK"},
        {0x8, "OFF OK"},                                    // not a configured area
    };
    sys.mod_gsm_present_flg = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_sms", nullptr), 1u);
        mod_cen_remote_sms_req_answ(c.armed, "+39123");
        // Counts without a filter, so a second row of another type or number would also fail.
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_sms"), "1");
        EXPECT_EQ(qr("SELECT message_str FROM tbl_exe_sms WHERE type = 2 AND num = 2 AND telnum_str = '+39123'"), c.text);
    }
}

TEST_F(cen_svc, maintenance_gate_of_the_status_commands)
{
    snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
    // The two states differ in the first field only. Maintenance blocks the siren, tag reader and
    // bus commands for the first, but the photopir status even for the second.
    mod_queue_status_t left = {{1, 0, 0, 0, 0, 0}}, entered = {{16, 0, 0, 0, 0, 0}};
    EXPECT_EQ(mod_cen_sir_cmd_send(7, &left, 0x1), 0);
    EXPECT_EQ(mod_cen_tagreader_cmd_send(4, &left, 0x1), 0);
    EXPECT_EQ(mod_cen_bus_vodrel_cmd_send(&left, 0x1), 0);
    EXPECT_EQ(mod_cen_photopir_status_rf_send(&entered, 0x1), 0);
    // A refused command must leave no message behind, not just return 0.
    EXPECT_EQ(trace(sent_take(), {}), "");
    EXPECT_EQ(mod_cen_sir_cmd_send(7, &entered, 0x1), 1);
    EXPECT_EQ(mod_cen_concrf_cmd_send(4, &entered, 0x1), 1);
    EXPECT_EQ(trace(sent_take(), {}), "27:98 42:189");
    cen_var.maint_owner_str[0] = 0;
}

TEST_F(cen_svc, power_down_veto_and_wake_up_time)
{
    u32 wake = 9, hold = 9;
    EXPECT_EQ(mod_cen_busy_tst(nullptr, nullptr), 1u);     // the audio service not ready yet
    // The destructor stops the audio service even when a failed ASSERT leaves the test early.
    struct aud_run {
        aud_run() { svc_aud_install(1); }
        ~aud_run() { svc_aud_install(0); }
    } aud;
    // The service becomes idle some time after the install, and until then the veto would still
    // hold.
    ASSERT_TRUE(test_wait_until([] {
        u32 st = 0;
        svc_aud_st_get(&st, nullptr, nullptr, nullptr);
        return st == 1;                                     // idle
    }));
    EXPECT_EQ(mod_cen_busy_tst(&wake, &hold), 0u);
    EXPECT_EQ(wake, 0u);
    EXPECT_EQ(hold, 1u);
    sys.alarm_wakeup_flg = 1;                               // an alarm was queued
    // The call consumes the alarm flag: it vetoes once, reports the wake-up and clears the flag,
    // so the next call is free again.
    EXPECT_EQ(mod_cen_busy_tst(&wake, nullptr), 1u);
    EXPECT_EQ(wake, 1u);
    EXPECT_EQ(sys.alarm_wakeup_flg, 0u);
    EXPECT_EQ(mod_cen_busy_tst(nullptr, nullptr), 0u);
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);           // an exit time runs
    EXPECT_EQ(mod_cen_busy_tst(&wake, &hold), 1u);
    EXPECT_EQ(hold, 1u);
    // the wake-up time: the nearest timed job
    cen_var.spv_run_flg = 0;
    // With supervision off and no countdown running there is no timed job, which is answered as 0.
    EXPECT_EQ(mod_cen_wakeup_sec_cnt_get(), 0u);
    mod_countdown_set(MOD_COUNTDOWN_SCENE, 50, MOD_SCENE, 0);
    mod_countdown_set(MOD_COUNTDOWN_CEN_TAG, 3, MOD_CEN, 0);
    EXPECT_EQ(mod_cen_wakeup_sec_cnt_get(), 3u);
    mod_countdown_set(MOD_COUNTDOWN_CEN_TAG, 0, MOD_CEN, 0);
    cen_var.spv_run_flg = 1;
    cen_var.spv_sec = 40;
    // The stopped tag countdown no longer counts, so the supervision's 40 s beats the scene's 50
    // s.
    EXPECT_EQ(mod_cen_wakeup_sec_cnt_get(), 40u);
    mod_countdown_set(MOD_COUNTDOWN_SCENE, 0, MOD_SCENE, 0);
}

TEST_F(cen_svc, keypad_system_state)
{
    enum { DOOR = 1, OTHER = 2, MEMORY = 4 };
    // Other notices outrank doors on a standard panel (1 becomes 2). On a certified one with
    // info_flg 0, the same door gives 3 while disarmed and 2 while armed.
    static const struct { const char *name; u32 imq, info, armed, what; u32 want; } cases[] = {
        {"standard, nothing",                  0, 0, 0, 0,            0},
        {"standard, doors only",               0, 0, 0, DOOR,         1},
        {"standard, doors and others",         0, 0, 0, DOOR | OTHER, 2},
        {"standard, alarm memory",             0, 0, 0, MEMORY,       1},
        {"certified plain display, others",    1, 1, 0, OTHER,        2},
        {"certified, disarmed, doors",         1, 0, 0, DOOR,         3},
        {"certified, armed, doors",            1, 0, 1, DOOR,         2},
        {"certified, armed, memory",           1, 0, 1, MEMORY,       3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_sql("imq_ena_flg = " + std::to_string(c.imq));
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        svc_db_ram_exec(c.what & MEMORY ? "UPDATE tbl_exe_area SET alarm_flg = 1" : "UPDATE tbl_exe_area SET alarm_flg = 0", nullptr);
        // The door is listed in area 1 and the tamper in area 2, both areas of the keypad.
        if (c.what & DOOR) app_cen_exe_vdev_notify_put(kbd.id | VDEV_DOOR_BIT, 0x1);
        if (c.what & OTHER) app_cen_exe_vdev_notify_put(kbd.id | VDEV_TAMPER_BIT, 0x2);
        app_db_dev_rec_t k = kbd;
        k.par.kbd.info_flg = c.info;
        EXPECT_EQ(mod_cen_kbd_cust_sys_st_get(c.armed, &k), c.want);
    }
    snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
    // Maintenance overrides the certified setting and the alarm memory left by the last case.
    EXPECT_EQ(mod_cen_kbd_cust_sys_st_get(0, &kbd), 4u);
    EXPECT_EQ(mod_cen_vodrel_cust_sys_st_get(0, &kbd), 4u);
    cen_var.maint_owner_str[0] = 0;
}

namespace {
u32 run_msk[6];             // the areas each channel's call runs for, in the order of run_hooks
// A hook receives only the area mask and can't tell which channel is asked, so each channel needs
// its own function.
u32 run0(u32 m) { return run_msk[0] & m ? 1 : 0; }
u32 run1(u32 m) { return run_msk[1] & m ? 1 : 0; }
u32 run2(u32 m) { return run_msk[2] & m ? 1 : 0; }
u32 run3(u32 m) { return run_msk[3] & m ? 1 : 0; }
u32 run4(u32 m) { return run_msk[4] & m ? 1 : 0; }
u32 run5(u32 m) { return run_msk[5] & m ? 1 : 0; }
}   // namespace

// What is pending for an area: queued rows and the calls that run on the GSM and landline
// channels, each for the areas it concerns.
TEST_F(cen_svc, pending_tests_see_queued_reports_and_running_calls)
{
    // Kept so that the last line can put the real hooks back; the test hooks would otherwise stay
    // installed for later tests.
    const cen_channel_ops_t channels = cen_channel_get();
    cen_channel_ops_t ops = channels;
    ops.gsm_vox_out_run_tst = run0, ops.gsm_vox_in_run_tst = run1, ops.gsm_vig_out_run_tst = run2;
    ops.pstn_vox_out_run_tst = run3, ops.pstn_vox_in_run_tst = run4, ops.pstn_vig_out_run_tst = run5;
    cen_channel_set(ops);
    // run is the index into run_msk, -1 for no call. The three digits are the answers of the
    // event, centre and SMS/voice tests: any call makes the event test true, and its kind decides
    // which of the other two follows.
    static const struct { const char *name; int run; const char *eve_vig_voice; } cases[] = {
        {"nothing runs",                 -1, "000"},
        {"a GSM voice call out",          0, "101"},
        {"a GSM voice call in",           1, "101"},
        {"a GSM centre call",             2, "110"},
        {"a landline voice call out",     3, "101"},
        {"a landline voice call in",      4, "101"},
        {"a landline centre call",        5, "110"},
    };
    auto pending = [](u32 m) {
        return std::to_string(mod_cen_eve_pending_tst(m)) + std::to_string(mod_cen_vig_pending_tst(m)) +
               std::to_string(mod_cen_sms_vox_pending_tst(m));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        memset(run_msk, 0, sizeof(run_msk));
        if (c.run >= 0) run_msk[c.run] = 0x2;
        EXPECT_EQ(pending(0x2), c.eve_vig_voice);
        EXPECT_EQ(pending(0x1), "000");                 // a call of other areas
    }
    memset(run_msk, 0, sizeof(run_msk));
    app_db_exe_vig_rec_t v = {};
    // No call runs any more, so the row queued for area 3 alone must give the same answer as a
    // centre call.
    v.area_msk = 0x4;
    ASSERT_NE(app_db_exe_vig_put(&v), 0u);
    EXPECT_EQ(pending(0x4), "110");                     // a queued report
    EXPECT_EQ(pending(0x2), "000");
    cen_channel_set(channels);
}
