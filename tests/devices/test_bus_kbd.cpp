// The display keypads: status blocks per keypad, the sequence byte, the log and code requests,
// and the requests that are carried out for the user logged in at the keypad.
#include "bus_env.h"

namespace {
struct status_par_t {
    u32 id, msk;
    u8 st[6];
};
void out_on(app_db_dev_rec_t &r)
{
    r.par.vodrel.output_flg = 1;
}
// The status blocks queued for a keypad: "<state> <level> <sound> <seq>" each.
std::vector<std::string> status_rows(u32 kbd)
{
    std::vector<std::string> v;
    svc_db_qres_t q = nullptr;
    std::string where = "bus_id = " + std::to_string(kbd) + " AND cmd = 2";
    if (app_db_exe_bus_rec_select(0, where.c_str(), "id ASC", 0, 0, &q)) {
        app_db_exe_bus_rec_t r;
        while (app_db_exe_bus_rec_fetch(&r, &q))
            v.push_back(std::to_string(r.blob_buf[0]) + " " + std::to_string(r.blob_buf[1]) + " " + std::to_string(r.blob_buf[2]) +
                        " " + std::to_string(r.blob_buf[5]));
    }
    svc_db_qres_free(&q);
    return v;
}
void arm(u32 msk)
{
    ASSERT_TRUE(svc_db_ram_exec(("UPDATE tbl_exe_area SET ins_flg = ((" + std::to_string(msk) + " >> myid) & 1)").c_str(), nullptr));
}
}  // namespace

TEST_F(bus_env, keypad_status_rules)
{
    ASSERT_TRUE(svc_db_exec("UPDATE tbl_set SET texit = 45", nullptr));
    const app_db_dev_rec_t k1 = rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { out_on(r), r.area_msk = 1; });
    const app_db_dev_rec_t k12 = rf_dev("ALA055", 0x0000AB21, [](app_db_dev_rec_t &r) { out_on(r), r.area_msk = 3; });
    const app_db_dev_rec_t k3 = rf_dev("ALA055", 0x0000AB22, [](app_db_dev_rec_t &r) { out_on(r), r.area_msk = 4; });
    const app_db_dev_rec_t mute = rf_dev("ALA055", 0x0000AB23, [](app_db_dev_rec_t &r) { r.area_msk = 1; });   // output off
    const struct { const char *name; u32 armed, msk; u8 st[6]; std::string w1, w12, w3; } cases[] = {
        {"101 with area 1 armed: disarmed keypads skipped", 1, 0, {101, 0, 7, 1, 2, 0}, "2 45 7", "3 45 7", ""},
        {"102: each keypad its own state", 1, 0, {102, 0, 7, 1, 2, 0}, "2 45 7", "3 45 7", "1 0 7"},
        {"102 all armed: total everywhere", 7, 0, {102, 0, 7, 1, 2, 0}, "2 45 7", "2 45 7", "2 45 7"},
        {"a given state outside the keypad's areas is skipped", 0, 4, {4, 9, 7, 0, 5, 0}, "", "", "4 9 7"},
        {"sound 255: no keypad", 7, 0, {102, 0, 255, 0, 0, 0}, "", "", ""},
        {"sound 11 (chime): no keypad", 7, 7, {2, 0, 11, 0, 0, 0}, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(svc_db_ram_exec("DELETE FROM tbl_exe_bus", nullptr));
        arm(c.armed);
        status_par_t p = {0, c.msk, {}};
        memcpy(p.st, c.st, 6);
        bus_post(MOD_EVE_BUS_VODREL_STATUS, p);
        auto strip = [](const std::vector<std::string> &v) {
            if (v.empty()) return std::string();
            return v[0].substr(0, v[0].rfind(' '));         // without the sequence
        };
        EXPECT_EQ(strip(status_rows(k1.id)), c.w1);
        EXPECT_EQ(strip(status_rows(k12.id)), c.w12);
        EXPECT_EQ(strip(status_rows(k3.id)), c.w3);
        EXPECT_TRUE(status_rows(mute.id).empty());
    }
}

TEST_F(bus_env, status_sequence_runs_one_to_255_never_zero)
{
    const app_db_dev_rec_t k = rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { out_on(r), r.area_msk = 1; });
    bus_var.status_seq = 253;
    status_par_t p = {k.id, 1, {2, 0, 0, 0, 0, 0}};
    for (int i = 0; i < 4; i++) bus_post(MOD_EVE_BUS_VODREL_STATUS, p);
    const auto v = status_rows(k.id);
    ASSERT_EQ(v.size(), 4u);
    std::string seq;
    for (const auto &s : v) seq += s.substr(s.rfind(' ') + 1) + ",";
    EXPECT_EQ(seq, "254,255,1,2,");
}

TEST_F(bus_env, log_request_count_and_lines)
{
    u32 id1 = 0, id2 = 0;
    ASSERT_EQ(app_db_log_save(LOG_EVE_BUS_FW_UPD, 0, 0, 2, "first", &id1), 1u);
    ASSERT_EQ(app_db_log_save(LOG_EVE_BUS_FW_UPD, 0, 0, 1, "second", &id2), 1u);
    u8 b[48] = {};
    b[1] = 'C';
    ASSERT_EQ(bus_kbd_log_answ(b), 1u);
    EXPECT_EQ(bus_be32(b + 2), id2);
    u32 cnt = 0;
    app_db_log_rec_cnt_get(&cnt, nullptr, 0);
    EXPECT_EQ(u32(b[6] << 8 | b[7]), cnt);
    // one back from the newest: the first row's line, at most 39 characters
    u8 i[48] = {};
    i[0] = 0x55;
    i[1] = 'I';
    bus_put32(i + 2, id2);
    i[7] = 1;
    ASSERT_EQ(bus_kbd_log_answ(i), 1u);
    ASSERT_GT(i[8], 0);
    EXPECT_LE(i[8], 39);
    EXPECT_EQ(i[0], 0x55);                          // the request's bytes stay
    // a deleted row: length 0, the rest of the request unchanged
    app_db_log_rec_t r = {};
    r.id = id1;
    ASSERT_EQ(app_db_log_rec_delete(&r), 1u);
    u8 d[48];
    for (u32 k = 0; k < 48; k++) d[k] = u8(k);
    d[1] = 'I';
    bus_put32(d + 2, id2);
    d[6] = 0, d[7] = 1;
    u8 before[48];
    memcpy(before, d, 48);
    ASSERT_EQ(bus_kbd_log_answ(d), 1u);
    EXPECT_EQ(d[8], 0);
    before[8] = 0;
    EXPECT_EQ(memcmp(d, before, 48), 0);
}

TEST_F(bus_env, code_at_a_keypad_acts_for_the_logged_in_user)
{
    const app_db_dev_rec_t k = rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { out_on(r), r.area_msk = 3; });
    rf_test::login_res.result = 1;
    rf_test::login_res.user.id = 4;
    rf_test::login_res.user.area_dis_msk = 1;
    rf_test::login_res.user.area_ins_msk = 7;
    // disarm: the user's disarm areas within the keypad's, no answer block
    report(0x0000AB20, {0x68, 0x8c, 13, '7', '3', '5', '1', '9', 5, 0xFF, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rf_test::login_code, "73519");
    auto v = of(sent_take(), MOD_CEN, MOD_EVE_CEN_DIS_REQ);
    ASSERT_EQ(v.size(), 1u);
    mod_cen_ins_dis_req_t r;
    memcpy(&r, v[0].par.data(), sizeof(r));
    EXPECT_EQ(r.area_msk, 1u);
    EXPECT_EQ(r.src, CEN_SRC_VODREL_CODE);
    EXPECT_EQ(r.u.user.id, 4u);
    EXPECT_EQ(r.dev.id, k.id);
    EXPECT_EQ(rows(), 0u);
    // a refused code asking for the status: type 2 with the attempts left
    rf_test::login_res = {};
    rf_test::login_res.result = 2;
    rf_test::login_res.tries_left = 3;
    report(0x0000AB20, {0x68, 0x8c, 13, '1', '1', '1', '1', '1', 0, 0xFF, 0, 0, 0, 0, 0, 0});
    app_db_exe_bus_rec_t q = {};
    store_test::clock_ts++;
    ASSERT_EQ(app_db_exe_bus_get(&q), 1u);
    EXPECT_EQ(q.cmd, u32(BUS_CMD_KBD_ALARM));
    EXPECT_EQ(q.blob_buf[7], 2);
    EXPECT_EQ(q.blob_buf[12], 3);
    // the user logged in lately may switch an automation output; nobody else
    EXPECT_EQ(bus_kbd_login_get(k.id, nullptr), 1u);
    EXPECT_EQ(bus_kbd_login_get(k.id + 1, nullptr), 0u);
}

// The factory code accepted as the power user: the answer block, the disarm request and the
// keypad's login carry the typed code, never the user's stored one.
TEST_F(bus_env, code_answer_and_login_carry_the_typed_code)
{
    const app_db_dev_rec_t k = rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { out_on(r), r.area_msk = 3; });
    rf_test::login_res.result = 1;
    rf_test::login_res.user.id = 2;
    rf_test::login_res.user.area_dis_msk = rf_test::login_res.user.area_ins_msk = 1;
    snprintf(rf_test::login_res.user.code_str, sizeof(rf_test::login_res.user.code_str), "%s", "97531");
    report(0x0000AB20, {0x68, 0x8c, 13, '7', '3', '5', '1', '9', 0, 0xFF, 0, 0, 0, 0, 0, 0});      // status
    app_db_exe_bus_rec_t q = {};
    store_test::clock_ts++;
    ASSERT_EQ(app_db_exe_bus_get(&q), 1u);
    EXPECT_EQ(q.cmd, u32(BUS_CMD_KBD_ALARM));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(q.blob_buf), 5), "73519");
    app_db_user_rec_t u = {};
    ASSERT_EQ(bus_kbd_login_get(k.id, &u), 1u);
    EXPECT_STREQ(u.code_str, "73519");
    sent_take();
    report(0x0000AB20, {0x68, 0x8c, 13, '7', '3', '5', '1', '9', 5, 0xFF, 0, 0, 0, 0, 0, 0});      // disarm
    auto v = of(sent_take(), MOD_CEN, MOD_EVE_CEN_DIS_REQ);
    ASSERT_EQ(v.size(), 1u);
    mod_cen_ins_dis_req_t r;
    memcpy(&r, v[0].par.data(), sizeof(r));
    EXPECT_EQ(r.u.user.id, 2u);
    EXPECT_STREQ(r.u.user.code_str, "73519");
}

TEST_F(bus_env, text_request_zero_enters_maintenance_only_when_disarmed)
{
    rf_dev("ALA050", 0x00B05001);
    arm(1);
    report(0x00B05001, {0x68, 0x88, 2, 0, 0});
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    arm(0);
    report(0x00B05001, {0x68, 0x88, 2, 0, 0});
    EXPECT_EQ(app_cen_exe_maint_tst(), 1u);
    report(0x00B05001, {0x68, 0x88, 2, 28, 0});
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    // each text request is answered with a text block to the interface
    EXPECT_EQ(of(sent_take(), MOD_BUS, MOD_EVE_BUS_VODREL_MSG).size(), 3u);
    // a whole download: the texts in between keep it, and it logs no user session
    for (u8 id : {0, 1, 6, 0, 27}) {
        report(0x00B05001, {0x68, 0x88, 2, id, 0});
        EXPECT_EQ(app_cen_exe_maint_tst(), 1u) << int(id);
    }
    report(0x00B05001, {0x68, 0x88, 2, 28, 0});
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve IN (117, 118)"), "0");
}

// The refresh block shows the links as their owners publish them in sys.link (the network manager,
// the tunnels, the modem): byte 6 Wi-Fi online, 7 the cloud tunnel running, 8 the modem usable, 9
// its bars (out of range: 0).
TEST_F(bus_env, refresh_block_shows_the_published_link_status)
{
    static const struct {
        const char *name;
        sys_link_t link;
        const char *want;                   // bytes 6 to 9, hex
    } cases[] = {
        {"nothing published yet", {}, "00000000"},
        {"online, tunnel running, modem ready with 4 bars",
         {.gsm_st = 2, .gsm_bars = 4, .wifi_online_flg = 1, .ssh_st = {3, 0}}, "01010104"},
        {"tunnel starting, modem coming up", {.gsm_st = 1, .gsm_bars = 0, .ssh_st = {2, 3}}, "00000100"},
        {"SIM refused; bars out of range", {.gsm_st = 3, .gsm_bars = 6}, "00000000"},
        {"modem off, on-demand tunnel alone runs", {.gsm_st = 5, .gsm_bars = 5, .ssh_st = {0, 3}}, "00000005"},
    };
    const sys_link_t keep = sys.link;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sys.link = c.link;
        sent_take();
        ASSERT_EQ(cen_bus_vodrel_refresh_send(), 1);
        const auto v = of(sent_take(), MOD_BUS, MOD_EVE_BUS_VODREL_REFRESH);
        ASSERT_EQ(v.size(), 1u);
        ASSERT_GE(v[0].par.size(), 10u);
        EXPECT_EQ(hex(std::vector<u8>(v[0].par.begin() + 6, v[0].par.begin() + 10)), c.want);
    }
    sys.link = keep;
}
