// The TEST page: the installer numbering, the area text per device kind, LOAD of a test mode and
// the battery list, START and STOP, every single test of EXE with what it sends, the refusals
// before a login, and the result and meter Events.
#include "terminal/term_page_env.h"
#include "terminal/term_walk.h"

namespace {
// Tests the walk-test page from its parts up to whole requests: numbering and area functions are
// called directly, the page through menu requests, and the engine's reports through indications.
// During the page tests the outgoing function table points at recorders that add one line of text
// per call, while messages to other modules are collected separately. An action is therefore
// judged by its answer, the recorded calls and the collected messages. The recorder state is
// global, so the fixture clears it before a test and puts the previous functions back afterwards.
std::vector<std::string> calls;                 // the neighbours' calls, as text
void sms_rec(const char *n, const char *t, u32 a) { calls.push_back("sms " + std::string(n) + " " + t + " " + std::to_string(a)); }
void vox_rec(u32 k, const char *n, u32 a, u32 b)
{
    calls.push_back("vox " + std::to_string(k) + " " + n + " " + std::to_string(a) + " " + std::to_string(b));
}
// A null number is recorded as "-", which keeps a report sent without a number apart from one sent
// with an empty number.
void vig_rec(u32 c, const char *n, u32 b)
{
    calls.push_back("vig " + std::to_string(c) + " " + (n ? n : "-") + " " + std::to_string(b));
}
void email_rec(const char *to, const char *t, u32 b) { calls.push_back("email " + std::string(to) + " " + t + " " + std::to_string(b)); }
// The answer of the camera fake. Setting it to 0 makes a snapshot request fail although the camera
// exists.
u32 tvcc_ok = 1;
u32 tvcc_rec(const app_db_dev_rec_t *d)
{
    calls.push_back("tvcc " + std::to_string(d->id));
    return tvcc_ok;
}
u32 pic_age = 0;                                // the fake camera's picture: seconds old
// The picture text is fixed and its time is the present less pic_age, so a test sets the age and
// not a clock time. Index 0 is the one picture this fake has; another index reports failure.
u32 pic_get(const app_db_dev_rec_t *, u32 idx, char *dst, u32 max, u32 *ts)
{
    snprintf(dst, max, "%s", "QUJD");
    *ts = mod_rtc_ts_get() - pic_age;
    return idx == 0;
}
}  // namespace

TEST(term_walk, idx_numbers_main_rows_and_children_by_their_main_row)
{
    // A row is device id, main device id and ord, and a main row carries its own id twice. Main
    // rows count up from 1, and a child adds the letter of its ord: ord 2 under main row 1 gives
    // 1b. In the third case the child comes first and still gets 2a, so the main rows must be
    // numbered before the children. Ord 27 is one past z and starts again at a.
    static const struct { const char *name; std::vector<term_walk_idx_t> rows; std::string want; } cases[] = {
        {"a siren and its child at ord 2", {{4, 4, 0}, {5, 4, 2}}, "1 1b"},
        {"two groups", {{1, 1, 0}, {2, 2, 0}, {3, 2, 1}, {7, 2, 3}, {9, 9, 0}}, "1 2 2a 2c 3"},
        {"a child before its main row keeps its number", {{3, 2, 1}, {1, 1, 0}, {2, 2, 0}}, "2a 1 2"},
        {"a child without its main row: the number before it", {{1, 1, 0}, {8, 6, 1}}, "1 1a"},
        {"ord 27 wraps to a", {{1, 1, 0}, {2, 1, 27}}, "1 1a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> out(c.rows.size());
        // One string is filled per row, in row order, so out needs the length of rows.
        term_walk_idx_number(c.rows.data(), static_cast<u32>(c.rows.size()), out.data());
        std::string got;
        for (const auto &s : out) got += (got.empty() ? "" : " ") + s;
        EXPECT_EQ(got, c.want);
    }
}

TEST(term_walk, area_mask_by_device_kind)
{
    auto rec = [](const char *sub) {
        app_db_dev_rec_t d = {};
        snprintf(d.category_str, sizeof(d.category_str), "ALARM");
        snprintf(d.subcategory_str, sizeof(d.subcategory_str), "%s", sub);
        // Every device also gets area bit 0. A result without that bit shows that the key or tag
        // parameters were used and not the device's mask.
        d.area_msk = 0x1;
        return d;
    };
    app_db_dev_rec_t rem = rec("ALA007"), rfid = rec("ALA008"), lock = rec("ALA026"), rd = rec("ALA038"), det = rec("ALA009");
    // Key types 1 and 6 contribute their par, 0x2 and 0x4, which gives 0x6; the 0x8 of type 7 must
    // stay out.
    rem.par.rem.keys[0] = {.type = 1, .par = 0x2};
    rem.par.rem.keys[1] = {.type = 6, .par = 0x4};
    rem.par.rem.keys[2] = {.type = 7, .par = 0x8};         // not an area key
    // The tag's parameters are joined by OR: 0x2 and 0x8 give 0xA. In the same way the bus
    // reader's 0x10 and 0x2 give 0x12.
    rfid.par.rfid.area_ins = 0x2;
    rfid.par.rfid.area_insp = 0x8;
    lock.par.rfid.area_dis = 0x4;
    rd.par.tagreader.area_ins = 0x10;
    rd.par.tagreader.area_dis = 0x2;
    // The table holds references to the devices above, so these must outlive the loop.
    const struct { const char *name; const app_db_dev_rec_t &d; u32 want; } cases[] = {
        {"remote: its area keys", rem, 0x6}, {"tag: its three parameters", rfid, 0xA}, {"tag e-lock reader", lock, 0x4},
        {"bus tag reader", rd, 0x12},        {"detector: its mask", det, 0x1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(term_walk_area_msk(c.d), c.want);
    }
}

// Fixture that swaps the page's outgoing functions for the recorders. Both tables are global,
// hence the two saved copies: without restoring them, tests run later in the same program would
// still call the fakes.
class walk_page : public page_env {
protected:
    term_walk_fn_t keep{};
    u32 (*pic_keep)(const app_db_dev_rec_t *, u32, char *, u32, u32 *) = nullptr;
    void SetUp() override
    {
        page_env::SetUp();
        keep = term_walk_fn;
        pic_keep = term_tvcc_fn.alarm_ima_get;
        // The order must follow the fields of the table. The SMS and mail recorders have the same
        // signature, so exchanging them would still compile.
        term_walk_fn = {sms_rec, vox_rec, vig_rec, email_rec, tvcc_rec};
        term_tvcc_fn.alarm_ima_get = pic_get;
        calls.clear();
        tvcc_ok = 1;
        pic_age = 0;
    }
    void TearDown() override
    {
        term_walk_fn = keep;
        term_tvcc_fn.alarm_ima_get = pic_keep;
        page_env::TearDown();
    }
    // Inserts one result row for a device in a test mode. The flags not offered as parameters stay
    // 0, which is why LOAD is expected to show tam and rf as 0.
    static void test_row(u32 mode, u32 dev_id, u32 ts, u32 spv = 0, u32 ala = 0, u32 bat = 0)
    {
        app_db_exe_test_rec_t r = {};
        r.mode = mode;
        r.dev_id = dev_id;
        r.ts = ts;
        r.spv_flg = spv;
        r.ala_flg = ala;
        r.bat_flg = bat;
        ASSERT_EQ(app_db_exe_test_rec_insert(&r), 1u);
    }
    static void bat(u32 dev_id, u32 ts, u32 ok)
    {
        // Filled by position, so the order of device, time and value matters; three of the four
        // are plain numbers the compiler cannot tell apart.
        app_db_exe_bat_mon_rec_t r = {0, dev_id, ts, ok};
        ASSERT_EQ(app_db_exe_bat_mon_rec_insert(&r), 1u);
    }
    // The messages to modules other than MOD_COM since the last ask, as "dest eve bytes".
    static std::vector<cen_sent_t> sent(void)
    {
        std::vector<cen_sent_t> v;
        // Three destinations are kept, the central unit, the device commands and the relays; a
        // message to another module is dropped without a failure.
        for (const auto &m : others)
            if (m.dest == MOD_CEN || m.dest == MOD_DEVCMD || m.dest == MOD_RELAY) v.push_back(m);
        // Empties the whole collection, including what the filter passed over, so the next call
        // returns later messages alone.
        others.clear();
        return v;
    }
    static std::string local_dt(u32 ts)
    {
        char dt[32];
        // Expected times go through a conversion to local time, so no time zone is written into
        // the tests.
        prog_date_time_ts_to_local_dt(dt, sizeof(dt), ts);
        return dt;
    }
};

TEST_F(walk_page, load_lists_a_mode_newest_first_with_numbers_areas_and_relay_modes)
{
    // Mask 0x3 must read 12-, the child's 0x2 -2- and the relay's 0x4 --3. The central unit takes
    // number 1, so the siren becomes 2, its child with ord 2 becomes 2b and the relay 3.
    const app_db_dev_rec_t sir = dev_add("ALA016", 0x3);
    const app_db_dev_rec_t child = dev_add("ALA034", 0x2, sir.id, 2);
    // The two relay settings get different values so that an exchange of the elements would show.
    const app_db_dev_rec_t rel = dev_add("ALA019", 0x4, 0, 0, [](app_db_dev_rec_t &r) {
        r.par.relay.mode = 2;
        r.par.relay.cfg_rele_mode = 3;
    });
    const app_db_dev_rec_t other = dev_add("ALA009", 0x1);
    // The oldest rows are inserted first, so the expected order cannot come from the insertion
    // order: the siren at 200 leads, then the child and the relay, both at 100. The row of device
    // 999 is the newest, yet the listed items still count from 1.
    test_row(3, child.id, 100, 1, 1);
    test_row(3, sir.id, 200, 1);
    test_row(3, rel.id, 100);
    test_row(3, 999, 300);                      // no such device: not listed
    test_row(1, other.id, 500);                 // another mode
    as(1);
    const std::string r = menu("TEST", "LOAD", "<par>3</par>");
    // the central unit is number 1 on the device page
    const std::string want =
        "<act>LOAD</act><page>TEST</page><par>"
        "<item id=\"1\" idx=\"2\" spv=\"1\" bat=\"0\" ala=\"0\" tam=\"0\" rf=\"0\"><id>" + std::to_string(sir.id) + "</id><tag>" +
        sir.tag_str + "</tag><parent_id>" + std::to_string(sir.id) + "</parent_id><ord>0</ord><category>ALARM</category>"
        "<subcategory>ALA016</subcategory><room>" + std::to_string(sir.room_id) + "</room><name>ALA016</name><areas>12-</areas></item>"
        "<item id=\"2\" idx=\"2b\" spv=\"1\" bat=\"0\" ala=\"1\" tam=\"0\" rf=\"0\"><id>" + std::to_string(child.id) + "</id><tag>" +
        child.tag_str + "</tag><parent_id>" + std::to_string(sir.id) + "</parent_id><ord>2</ord><category>ALARM</category>"
        "<subcategory>ALA034</subcategory><room>" + std::to_string(child.room_id) + "</room><name>ALA034</name><areas>-2-</areas></item>"
        "<item id=\"3\" idx=\"3\" spv=\"0\" bat=\"0\" ala=\"0\" tam=\"0\" rf=\"0\"><id>" + std::to_string(rel.id) + "</id><tag>" +
        rel.tag_str + "</tag><parent_id>" + std::to_string(rel.id) + "</parent_id><ord>0</ord><category>ALARM</category>"
        "<subcategory>ALA019</subcategory><room>" + std::to_string(rel.room_id) + "</room><name>ALA019</name><areas>--3</areas>"
        "<mode>2</mode><cfg_rele_mode>3</cfg_rele_mode></item>"
        "</par><par2 /><res>LOADED</res><desc></desc>";
    EXPECT_EQ(r, want);
}

TEST_F(walk_page, battery_list_holds_the_five_newest_reports_of_each_device_and_load_without_mode_fails)
{
    const app_db_dev_rec_t a = dev_add("ALA009", 0x1), b = dev_add("ALA010", 0x1);
    const u32 t = T0;
    // Six reports with alternating values at t to t + 5; the one at t is the sixth newest and must
    // be missing from the list.
    for (u32 i = 0; i < 6; i++) bat(b.id, t + i, i % 2);
    bat(a.id, t + 50, 1);
    as(1);
    // Without a mode the device list is empty and the result is ERROR, but the battery list is
    // still filled in.
    const std::string r = menu("TEST", "LOAD");
    std::string items = "<item id=\"1\" name=\"ALA009\"><meas id=\"1\" value=\"1\" localdt=\"" + local_dt(t + 50) + "\" /></item>"
                        "<item id=\"2\" name=\"ALA010\">";
    // Walks back from the newest: k = 0 is the report at t + 5 with value 1, k = 1 the one at t +
    // 4 with value 0, and k = 4 ends at t + 1 with value 1.
    for (u32 k = 0; k < 5; k++)
        items += "<meas id=\"" + std::to_string(k + 1) + "\" value=\"" + std::to_string((5 - k) % 2) + "\" localdt=\"" +
                 local_dt(t + 5 - k) + "\" />";
    items += "</item>";
    EXPECT_EQ(r, "<act>LOAD</act><page>TEST</page><par /><par2>" + items + "</par2><res>ERROR</res><desc></desc>");
}

TEST_F(walk_page, init_start_and_stop_reach_the_engine)
{
    as(1);
    const app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    sent_take();
    EXPECT_EQ(menu("TEST", "INIT"), "<act>INIT</act><page>TEST</page>");
    char where[32];
    // INIT must have left a row for the detector in mode 1; the query below looks for exactly that
    // row.
    snprintf(where, sizeof(where), "mode = 1 AND dev_id = %u", det.id);
    svc_db_qres_t q = nullptr;
    app_db_exe_test_rec_t t;
    EXPECT_TRUE(app_db_exe_test_rec_select(0, where, nullptr, 0, 0, &q) && app_db_exe_test_rec_fetch(&t, &q));
    svc_db_qres_free(&q);
    // Drops what INIT sent, so the first case counts its own message alone.
    others.clear();
    // A START or STOP without a mode gives the same answer as a good one. The number of messages
    // sent is what tells them apart.
    static const struct { const char *act, *body; u32 sends, on, mode; } cases[] = {
        {"START", "<par>1</par>", 1, 1, 1}, {"STOP", "<par>7</par>", 1, 0, 7},
        {"START", "", 0, 0, 0},             {"STOP", "<par></par>", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.act) + c.body);
        EXPECT_EQ(menu("TEST", c.act, c.body), std::string("<act>") + c.act + "</act><page>TEST</page>");
        auto v = sent();
        ASSERT_EQ(v.size(), c.sends);
        // v is empty for such a case, so v[0] below must not be reached.
        if (!c.sends) continue;
        EXPECT_EQ(v[0].eve, static_cast<u32>(MOD_EVE_CEN_TEST_ENA));
        // The first word of the payload is 1 for START and 0 for STOP, the second is the mode.
        EXPECT_EQ(v[0].par.size(), 972u);
        EXPECT_EQ(v[0].u32_at(0), c.on);
        EXPECT_EQ(v[0].u32_at(4), c.mode);
    }
}

TEST_F(walk_page, exe_runs_each_test_with_what_it_needs)
{
    as(1);
    // The detector serves as the device of tests that need no special kind, such as SMS or mail,
    // and as the wrong kind for the siren test.
    const app_db_dev_rec_t sir = dev_add("ALA016", 0x1), bus_sir = dev_add("ALA034", 0x1), det = dev_add("ALA009", 0x1);
    const app_db_dev_rec_t rel = dev_add("ALA019", 0x1), cam = dev_add("ALA022", 0x1);
    // The panel's whole area mask as a decimal number, expected in the SMS, call and abort cases.
    const std::string all = std::to_string(app_cen_exe_area_capability_get());
    // Most refused tests answer just like accepted ones, so res is empty and the proof lies in
    // call and sent; the snapshot is the exception with its own result. The last number of a call,
    // report or mail names the line: 1 landline, 2 GSM, 3 IP. For GSM reports channel 2 needs a
    // number, channel 4 is called without the one given, and channel 5 is refused.
    auto id = [](const app_db_dev_rec_t &d) { return "<id>" + std::to_string(d.id) + "</id>"; };
    // want: the answer's words after "page", then the module sent to and what it got
    const struct { const char *name; std::string par, res, call; u32 dest; std::string sent; } cases[] = {
        {"siren start", id(sir) + "<act>SIR_START</act>", "", "", MOD_DEVCMD, std::string(sir.tag_str) + " C01605"},
        {"message B on the bus siren", id(bus_sir) + "<act>SIR_MSG_B_START</act>", "", "", MOD_DEVCMD,
         std::string(bus_sir.tag_str) + " C03403"},
        {"siren stop", id(bus_sir) + "<act>SIR_MSG_A_STOP</act>", "", "", MOD_DEVCMD, std::string(bus_sir.tag_str) + " C03406"},
        {"siren start on a detector", id(det) + "<act>SIR_START</act>", "", "", 0, ""},
        {"siren start on no device", "<id>999</id><act>SIR_START</act>", "", "", 0, ""},
        {"relay on", id(rel) + "<act>RELE_ACT_A</act>", "", "", MOD_RELAY, "15 " + std::to_string(rel.id)},
        {"relay stop", id(rel) + "<act>RELE_ACT_B</act>", "", "", MOD_RELAY, "17 " + std::to_string(rel.id)},
        {"relay off", id(rel) + "<act>RELE_ACT_C</act>", "", "", MOD_RELAY, "16 " + std::to_string(rel.id)},
        {"abort", id(det) + "<act>ABORT</act>", "", "", MOD_CEN, "flush " + all + " 11111"},
        {"SMS", id(det) + "<act>GSM_SMS_SEND</act><telnum>+39333</telnum><content>Hello</content>", "", "sms +39333 Hello " + all, 0, ""},
        {"SMS without a text", id(det) + "<act>GSM_SMS_SEND</act><telnum>+39333</telnum><content></content>", "", "", 0, ""},
        {"GSM call", id(det) + "<act>GSM_VOX_SEND</act><telnum>0612</telnum>", "", "vox 3 0612 " + all + " 2", 0, ""},
        {"landline call", id(det) + "<act>PSTN_VOX_SEND</act><telnum>0612</telnum>", "", "vox 3 0612 " + all + " 1", 0, ""},
        {"call without a number", id(det) + "<act>PSTN_VOX_SEND</act>", "", "", 0, ""},
        {"IP report", id(det) + "<act>WIFI_VIG_SEND</act><vig_id>3</vig_id>", "", "vig 3 - 3", 0, ""},
        {"GSM report, channel 2 without a number", id(det) + "<act>GSM_VIG_SEND</act><vig_id>2</vig_id>", "", "", 0, ""},
        {"GSM report, channel 2 with a number", id(det) + "<act>GSM_VIG_SEND</act><vig_id>2</vig_id><telnum>0655</telnum>", "",
         "vig 2 0655 2", 0, ""},
        {"GSM report, channel 4 takes no number", id(det) + "<act>GSM_VIG_SEND</act><vig_id>4</vig_id><telnum>0655</telnum>", "",
         "vig 4 - 2", 0, ""},
        {"GSM report, channel 5", id(det) + "<act>GSM_VIG_SEND</act><vig_id>5</vig_id><telnum>0655</telnum>", "", "", 0, ""},
        {"landline report", id(det) + "<act>PSTN_VIG_SEND</act><vig_id>1</vig_id><telnum>0655</telnum>", "", "vig 1 0655 1", 0, ""},
        {"GSM mail", id(det) + "<act>GSM_EMAIL_SEND</act><email_adr>a@b.c</email_adr><content>Hi</content>", "", "email a@b.c Hi 2", 0, ""},
        {"IP mail", id(det) + "<act>WIFI_EMAIL_SEND</act><email_adr>a@b.c</email_adr><content>Hi</content>", "", "email a@b.c Hi 3", 0, ""},
        {"mail without an address", id(det) + "<act>WIFI_EMAIL_SEND</act><content>Hi</content>", "", "", 0, ""},
        {"snapshot", id(cam) + "<act>SNAPSHOT</act>", "<res>ACQUIRING</res><desc></desc>", "tvcc " + std::to_string(cam.id), 0, ""},
        {"snapshot of no device", "<id>999</id><act>SNAPSHOT</act>", "<res>ERROR</res><desc></desc>", "", 0, ""},
        {"no id", "<act>ABORT</act>", "", "", 0, ""},
        {"an id that is no number", "<id>1x</id><act>ABORT</act>", "", "", 0, ""},
        {"no test", id(det) + "<act></act>", "", "", 0, ""},
        {"an unknown test", id(det) + "<act>FOO</act>", "", "", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        EXPECT_EQ(menu("TEST", "EXE", "<par>" + c.par + "</par>"), "<act>EXE</act><page>TEST</page>" + c.res);
        EXPECT_EQ(calls.empty() ? "" : calls[0], c.call);
        // The line above compares the first call alone, so a second one has to be ruled out here.
        EXPECT_LE(calls.size(), 1u);
        auto v = sent();
        // A case without a destination must send nothing to the three modules.
        ASSERT_EQ(v.size(), c.dest ? 1u : 0u);
        if (!c.dest) continue;
        EXPECT_EQ(v[0].dest, c.dest);
        std::string got;
        if (c.dest == MOD_DEVCMD) {
            mod_devcmd_req_t r;
            // The size is checked first because the copy below reads a whole request from the
            // payload.
            ASSERT_EQ(v[0].par.size(), sizeof(r));
            memcpy(&r, v[0].par.data(), sizeof(r));
            got = std::string(r.tag_str) + " " + r.cmd_str;
            // One OR covers three fields: it is 0 when each of them is 0.
            EXPECT_EQ(r.area_msk | r.code_flg | r.answ_flg, 0u);
        } else if (c.dest == MOD_RELAY) {
            ASSERT_EQ(v[0].par.size(), 668u);
            app_db_dev_rec_t d;
            // The device record starts at byte 4, after the action in byte 0. Its tag is compared
            // as well, so the record must be the relay's and not just carry its id.
            memcpy(&d, v[0].par.data() + 4, sizeof(d));
            EXPECT_STREQ(d.tag_str, rel.tag_str);
            got = std::to_string(v[0].par[0]) + " " + std::to_string(v[0].u32_at(4));
        } else {
            EXPECT_EQ(v[0].eve, static_cast<u32>(MOD_EVE_CEN_FLUSH));
            got = "flush " + std::to_string(v[0].u32_at(0)) + " ";
            // The first word is the area mask; the five words after it, at bytes 4 to 20, must
            // each be 1 and read "11111".
            for (u32 k = 1; k <= 5; k++) got += std::to_string(v[0].u32_at(4 * k));
        }
        EXPECT_EQ(got, c.sent);
    }
    calls.clear();
    tvcc_ok = 0;
    // The camera is a valid one, so ERROR here comes from the failing request and not from a
    // missing device.
    EXPECT_EQ(el(menu("TEST", "EXE", "<par>" + id(cam) + "<act>SNAPSHOT</act></par>"), "res"), "ERROR");
}

// The installer's page: its device list (LOAD) as well as every test.
TEST_F(walk_page, every_action_needs_the_installer)
{
    const app_db_dev_rec_t sir = dev_add("ALA016", 0x1);
    // A siren start that would send a command if it were let through, so an empty message list
    // means that the role stopped it.
    const std::string par = "<par><id>" + std::to_string(sir.id) + "</id><act>SIR_START</act><telnum>1</telnum><content>x</content></par>";
    // Role 0 stands for no login and gets its own text; 2 and 3 are logged in and refused for
    // their role.
    for (u32 role : {0u, 2u, 3u}) {
        SCOPED_TRACE(role);
        as(role);
        for (const char *act : {"INIT", "START", "STOP", "EXE", "LOAD"}) {
            others.clear();
            calls.clear();
            EXPECT_EQ(menu("TEST", act, std::string(act) == "EXE" ? par : "<par>1</par>"),
                      std::string("<act>") + act + "</act><page>TEST</page><res>ERROR</res><desc>" +
                          (role ? "Not allowed for the role of the logged-in user" : "Log in first") + "</desc>");
            EXPECT_TRUE(sent().empty()) << act;
            EXPECT_TRUE(calls.empty()) << act;
        }
    }
    // Counter-check: the same device list is answered for role 1, so the refusals above do not
    // come from the request.
    as(1);
    EXPECT_EQ(el(menu("TEST", "LOAD", "<par>1</par>"), "res"), "LOADED");
}

TEST_F(walk_page, result_events_by_kind)
{
    const app_db_dev_rec_t cam = dev_add("ALA022", 0x1);
    const std::string id = std::to_string(cam.id), head = "type=\"MENU\"><page>TEST</page>";
    // Kinds 0 to 4 give OK, KO, CHECKED, a finished picture and a failed one; 5 gives an empty act
    // and no par. The event number appears for CHECKED alone, which also shows the device's tag,
    // or an empty one for an unknown device. A picture 60 seconds old is still sent, at 61 seconds
    // the event is ERROR with an empty image.
    const struct { const char *name; u32 dev, kind, eve, age; std::string body; } cases[] = {
        {"OK", cam.id, 0, 100, 0, "<act>OK</act><par><id>" + id + "</id></par>"},
        {"KO", cam.id, 1, 100, 0, "<act>KO</act><par><id>" + id + "</id></par>"},
        {"CHECKED", cam.id, 2, 19, 0, "<act>CHECKED</act><par><id>" + id + "</id><eve_id>19</eve_id><dev_id>" + cam.tag_str + "</dev_id></par>"},
        {"CHECKED of no device", 999, 2, 1, 0, "<act>CHECKED</act><par><id>999</id><eve_id>1</eve_id><dev_id></dev_id></par>"},
        {"picture ready", cam.id, 3, 100, 60, "<act>ACQUIRED</act><par><id>" + id + "</id><image>QUJD</image></par>"},
        {"picture older than 60 s", cam.id, 3, 100, 61, "<act>ERROR</act><par><id>" + id + "</id><image></image></par>"},
        {"picture of no device", 999, 3, 100, 0, "<act>ERROR</act><par><id>999</id><image></image></par>"},
        {"picture failed", cam.id, 4, 100, 0, "<act>ERROR</act><par><id>" + id + "</id><image></image></par>"},
        {"unknown kind", cam.id, 5, 100, 0, "<act></act>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The age must be set before the indication, since the camera fake uses it when the page
        // asks for the picture.
        pic_age = c.age;
        const u32 pay[3] = {c.dev, c.kind, c.eve};
        ind(TERM_IND_TEST_RESULT, pay, sizeof(pay));
        const std::string e = one();
        // With the Timestamp directly after the body, an extra element behind par would fail the
        // test.
        EXPECT_NE(e.find(head + c.body + "<Timestamp/>"), std::string::npos) << e;
    }
}

TEST_F(walk_page, meter_event_shows_signed_levels)
{
    const struct { const char *name; std::vector<s16> lev; u32 cnt; std::string par; } cases[] = {
        {"three channels", {-70, -65, 0}, 3,
         "<par><item id=\"1\"><chan>1</chan><value>-70</value></item><item id=\"2\"><chan>2</chan><value>-65</value></item>"
         "<item id=\"3\"><chan>3</chan><value>0</value></item></par>"},
        {"no channel", {}, 0, "<par /><Timestamp/>"},
        {"the engine's no-level word", {100, -1}, 2,
         "<par><item id=\"1\"><chan>1</chan><value>100</value></item><item id=\"2\"><chan>2</chan><value>-1</value></item></par>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The payload is one count byte followed by two bytes per level, 7 bytes for three
        // channels.
        std::vector<u8> pay(1 + 2 * c.lev.size());
        pay[0] = static_cast<u8>(c.cnt);
        // The levels start at the odd offset 1, so they are copied as bytes. An empty list is
        // skipped because its data pointer may be null, which memcpy does not allow even for
        // length 0.
        if (!c.lev.empty()) memcpy(pay.data() + 1, c.lev.data(), 2 * c.lev.size());
        ind(TERM_IND_TEST_METER, pay.data(), static_cast<u32>(pay.size()));
        const std::string e = one();
        EXPECT_NE(e.find("type=\"MENU\"><page>TEST</page><act>METER</act>" + c.par), std::string::npos) << e;
    }
    // a count past the payload lists what the payload holds
    const u8 big[1] = {255};
    // The count says 255 but the list must end at channel 249: 1 + 2 * 249 makes 499 bytes. The
    // levels that were not sent read as 0.
    ind(TERM_IND_TEST_METER, big, 1);
    const std::string e = one();
    EXPECT_NE(e.find("<item id=\"249\"><chan>249</chan><value>0</value></item></par>"), std::string::npos) << e;
}
