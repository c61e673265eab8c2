// The SMS and voice-call builders on an installed store: who is chosen, the texts, the bearers,
// the tries, and the answer, test and credit rows.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>
#include "runtime/prog.h"
#include "runtime/rtc.h"
#include "runtime/util.h"
#include "store/store_env.h"
#include "telephony/app_notify.h"

namespace {
// The value falls on a whole minute, so tests can add seconds to it and know when the displayed
// minute changes.
constexpr u32 T0 = 1736942400;          // 2025-01-15 12:00:00 UTC
// The hook is a plain function pointer without a context argument, so its answer sits in a
// file-level variable that a test can flip between two sends.
u32 ppp_on = 0;
u32 ppp_fn(void) { return ppp_on; }
}   // namespace

// Fixture for the builders: an installed store with three areas, a fixed clock, a modem present
// and a data link reported as down. A test adds its users, calls a builder, then reads back the
// queued SMS or call rows through sms_rows() or vox_rows(). No message leaves; the rows are the
// result under test.
class notify_env : public store_env {
protected:
    // The panel is the stored ALA001 device. The kitchen detector exists in memory alone, so the
    // builders must take its id and name from the record passed to them.
    app_db_dev_rec_t panel{}, kitchen{};
    void SetUp() override
    {
        store_env::SetUp();
        prog_db_hooks_install();
        open_db(true);
        // Clearing the table's entry in sqlite_sequence makes SQLite hand out ids from 1 again, so
        // the three areas added below do not continue the numbering of the deleted ones.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_area; DELETE FROM sqlite_sequence WHERE name = 'tbl_area'", nullptr), 1u);
        // The live area rows are in the RAM database, which has its own exec call; they are
        // emptied too, so that the loop below leaves one live row for each stored area.
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_area", nullptr), 1u);
        for (u32 i = 0; i < 3; i++) {
            app_db_area_rec_t a;
            app_db_area_rec_getdef(&a);
            snprintf(a.tag_str, sizeof(a.tag_str), "A%u", i);
            a.ena_flg = 1;
            ASSERT_EQ(app_db_area_rec_insert(&a), 1u);
            app_db_exe_area_rec_t e;
            app_db_exe_area_rec_getdef(&e);
            // The live row is tied to its area by a zero-based index: 0, 1 and 2 for A0, A1 and
            // A2, the same order as bits 0 to 2 of the area masks.
            e.myid = i;
            ASSERT_EQ(app_db_exe_area_rec_insert(&e), 1u);
        }
        ASSERT_EQ(app_db_dev_unique_info_get(&panel, "ALARM", "ALA001"), 1u);
        // The id must differ from the panel's, since a text about the panel itself names it once,
        // while a text about another device names both.
        kitchen.id = panel.id + 100;
        snprintf(kitchen.name_str, sizeof(kitchen.name_str), "Kitchen PIR");
        // The clock stands still at T0, so due times and printed dates can be compared exactly.
        store_test::clock_ts = T0;
        ppp_on = 0;
        app_notify_ppp_run_fn_set(ppp_fn);
        sys.mod_gsm_present_flg = 1;
    }
    // These pointers and the app_info state outlive the fixture object, so they are cleared here,
    // before the store they were set up with is torn down.
    void TearDown() override
    {
        app_notify_ppp_run_fn_set(nullptr);
        util_pnl_area_cnt_hook_set(nullptr);
        mod_rtc_cfg_hook = nullptr;
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
    // A user; returns its id.
    static u32 user_add(const char *name, const char *telnum, u32 sms_msk, u32 vox_msk, u32 areas, u32 ena = 1)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        snprintf(u.name_str, sizeof(u.name_str), "%s", name);
        snprintf(u.telnum_str, sizeof(u.telnum_str), "%s", telnum);
        u.sms_msk = sms_msk;
        u.vox_msk = vox_msk;
        // The three area masks get the same value, so a test need not care which of them a given
        // kind is matched against.
        u.area_ins_msk = u.area_dis_msk = u.area_grp_msk = areas;
        u.ena_flg = ena;
        u.role = 3;
        // EXPECT and not ASSERT: a fatal GoogleTest assertion returns without a value, which a
        // function returning u32 does not allow.
        EXPECT_EQ(app_db_user_rec_insert(&u), 1u);
        return u.id;
    }
    // The built-in device of a subcategory, created from the catalogue when the installation has none.
    static void builtin(app_db_dev_rec_t *rec, const char *sub, const char *model)
    {
        // A device that already exists is taken as it is. Otherwise one is built from the
        // catalogue by model, checked to have landed in the wanted subcategory, inserted and read
        // again, so that rec ends up holding the stored row with its id.
        if (app_db_dev_unique_info_get(rec, "ALARM", sub)) return;
        ASSERT_EQ(app_info_brand_model_to_dev("ALARM", rec, model, APP_INFO_BRAND_DEF, 0), 1u);
        ASSERT_STREQ(rec->subcategory_str, sub);
        ASSERT_EQ(app_db_dev_rec_insert(rec, 0), 1u);
        ASSERT_EQ(app_db_dev_unique_info_get(rec, "ALARM", sub), 1u);
    }
    static std::vector<app_db_exe_sms_rec_t> sms_rows(void)
    {
        // Rows come back in id order, which is the order they were queued in; tests rely on that
        // when they compare by index. A failed select gives an empty vector, and the result handle
        // is released on that path as well.
        std::vector<app_db_exe_sms_rec_t> v;
        svc_db_qres_t q = nullptr;
        app_db_exe_sms_rec_t r;
        if (app_db_exe_sms_rec_select(0, nullptr, "id ASC", 0, 1000, &q))
            while (app_db_exe_sms_rec_fetch(&r, &q)) v.push_back(r);
        svc_db_qres_free(&q);
        return v;
    }
    static std::vector<app_db_exe_vox_rec_t> vox_rows(void)
    {
        std::vector<app_db_exe_vox_rec_t> v;
        svc_db_qres_t q = nullptr;
        app_db_exe_vox_rec_t r;
        if (app_db_exe_vox_rec_select(0, nullptr, "id ASC", 0, 1000, &q))
            while (app_db_exe_vox_rec_fetch(&r, &q)) v.push_back(r);
        svc_db_qres_free(&q);
        return v;
    }
    static void clear_rows(void)
    {
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_sms; DELETE FROM tbl_exe_vox", nullptr), 1u);
    }
    static std::string tr(const char *key)
    {
        // Expected texts are built from the same translation table the builders use, so the tests
        // hold in whatever language is active. The buffer starts empty, so it is a valid string
        // even if nothing is written to it.
        char b[200] = "";
        app_info_str_lang_translate(key, b, sizeof(b));
        return b;
    }
    // " dd/mm/20yy hh:mm" of a panel time, in local time.
    static std::string date(u32 ts)
    {
        // The result is 17 characters with its leading space, for T0 in UTC " 15/01/2025 12:00".
        // tm_year counts from 1900, so 125 % 100 gives the 25 after the fixed "20", and tm_mon
        // counts from 0, hence the + 1.
        struct tm tm;
        EXPECT_EQ(mod_rtc_ts_to_local_tm(ts, &tm), 1);
        char b[32];
        snprintf(b, sizeof(b), " %02d/%02d/20%02d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour,
                 tm.tm_min);
        return b;
    }
};

// Who gets a kind: the wired kinds' shared bits, areas, numbers, disabled and deleted users.
TEST_F(notify_env, sms_users_per_kind_and_areas)
{
    const u32 ann = user_add("Ann", "3331000001", 1u << 6, 0, 0x1);                 // tamper bit, area 1
    const u32 bob = user_add("Bob", "3331000002", 1u << 14 | 1u << 3, 0, 0x2);      // trouble, alarm; area 2
    user_add("Nonum", "", 0xFFFFFFFF, 0, 0x7);                                        // no number
    user_add("Off", "3331000004", 0xFFFFFFFF, 0, 0x7, 0);                             // disabled
    // Two bits that none of the kinds below may look at. The full list of recipients is compared
    // in each case, so this user turning up anywhere fails the test.
    const u32 bit22 = user_add("Bit22", "3331000005", 1u << 22 | 1u << 21, 0, 0x7); // literal bits: never used
    app_db_user_rec_t gone;
    gone.id = user_add("Gone", "3331000006", 0xFFFFFFFF, 0, 0x7);
    // Only the id is known at this point; the load fills the rest of the record before it is
    // handed to the delete.
    ASSERT_EQ(app_db_user_load(&gone), 1u);
    ASSERT_EQ(app_db_user_rec_delete(&gone), 1u);
    (void)bit22;
    // The three wired tamper kinds share bit 6 with SMS_TAMPER, so Ann gets them when area 1 is in
    // the mask; with 0x2 she is out. The alarm goes to Bob for 0x6, because 0x6 & 0x2 is not zero,
    // and to nobody for 0x1. SMS_24H_R finds only users who are disabled, deleted or without a
    // number, so its list is empty.
    struct {
        u32 kind, areas;
        std::vector<u32> users;
    } cases[] = {
        {SMS_TAMPER_B_WIRE, 0x1, {ann}}, {SMS_TAMPER_A_WIRE, 0x7, {ann}}, {SMS_TAMPER_C_WIRE, 0x2, {}},
        {SMS_TAMPER, 0x7, {ann}},        {SMS_ANOM_WIRE, 0x3, {bob}},     {SMS_ANOM, 0x7, {bob}},
        {SMS_ALARM, 0x1, {}},            {SMS_ALARM, 0x6, {bob}},         {SMS_24H_R, 0x7, {}},
    };
    for (const auto &c : cases) {
        clear_rows();
        // The same mask is passed as abort mask and as area mask, so the cases do not depend on
        // which of the two selects the users.
        app_sms_def_send(c.kind, nullptr, c.areas, c.areas, 0, 0, nullptr);
        std::vector<u32> got;
        for (const auto &r : sms_rows()) got.push_back(r.user_id);
        EXPECT_EQ(got, c.users) << "kind " << c.kind << " areas " << c.areas;
    }
    // the disabled user still counts for the test; the deleted one and the one without a number never
    EXPECT_EQ(app_sms_def_tst(SMS_24H_R, 0x7), 1);
    // No user has the fourth area, so even a full kind mask does not match.
    EXPECT_EQ(app_sms_def_tst(SMS_24H_R, 0x8), 0);
    EXPECT_EQ(app_sms_def_tst(SMS_TAMPER_B_WIRE, 0x2), 1);      // the disabled user's tamper bit
    // With this user gone nobody is left for SMS_24H_R: Ann, Bob and Bit22 lack its bit, and Nonum
    // has no number to send to.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET del_flg = 1 WHERE name_str = 'Off'", nullptr), 1u);
    EXPECT_EQ(app_sms_def_tst(SMS_24H_R, 0x7), 0);
    // without a modem: no SMS rows, the push is still offered
    clear_rows();
    sys.mod_gsm_present_flg = 0;
    log.clear();
    app_sms_def_send(SMS_ALARM, nullptr, 0x2, 0x2, 0, 1, nullptr);
    EXPECT_TRUE(sms_rows().empty());
    // The tunnel is down in this test, so the line logged for the dropped push is the evidence
    // that it was offered. It also shows that kind, areas and silent flag arrived unchanged.
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3 areas 00000002 dropped (silent 1)"), 1) << log.all();
}

// The row and its text: names, the panel, the date of the due time, the partial-arming areas.
TEST_F(notify_env, sms_text_and_row)
{
    const u32 ann = user_add("Ann", "3331000001", 0xFFFFFFFF, 0, 0x7);
    // Anna is the user named in the text, not a recipient, and is never stored. Ann stays the one
    // user in the table with these masks, so each send gives one row.
    app_db_user_rec_t anna;
    app_db_user_rec_getdef(&anna);
    anna.id = 9;
    snprintf(anna.name_str, sizeof(anna.name_str), "Anna");
    app_db_user_rec_t nobody = anna;
    nobody.id = 0;
    const std::string p = " " + std::string(panel.name_str);
    struct {
        u32 kind, areas;
        const app_db_dev_rec_t *dev;
        const app_db_user_rec_t *user;
        std::string text;                   // before the date; "???" has no date
    } cases[] = {
        {SMS_ALARM, 1, &kitchen, nullptr, tr("@SMS_ALARM_ID") + " Kitchen PIR" + p},
        {SMS_ALARM, 1, &panel, nullptr, tr("@SMS_ALARM_ID") + p},                   // the panel named once
        {SMS_DIS, 1, &panel, &anna, tr("@SMS_DIS_ID") + " Anna" + p},               // user, no device
        {SMS_INS, 1, &kitchen, &anna, tr("@SMS_INS_ID") + " Anna" + p},
        {SMS_INS, 1, &kitchen, &nobody, tr("@SMS_INS_ID") + " Kitchen PIR" + p},   // user id 0: the device
        {SMS_ALARM, 1, &kitchen, &anna, tr("@SMS_ALARM_ID") + " Kitchen PIR" + p}, // users only for 0..2
        {SMS_POW_KO, 1, &kitchen, nullptr, tr("@SMS_POW_KO_ID") + p},               // kind without device
        {SMS_INSP, 0x5, nullptr, &anna, tr("@SMS_INSP_ID") + " 1-3 Anna" + p},
        {SMS_INSP, 0x2, &kitchen, nullptr, tr("@SMS_INSP_ID") + " -2- Kitchen PIR" + p},
        {20, 1, &kitchen, nullptr, "???"},
        {25, 1, &kitchen, nullptr, "???"},
    };
    for (const auto &c : cases) {
        clear_rows();
        // The abort mask is 0x3, a value none of the cases uses as area mask, so the checks below
        // would notice if the two were swapped in the row.
        app_sms_def_send(c.kind, c.dev, 0x3, c.areas, 0, 1, c.user);
        auto rows = sms_rows();
        ASSERT_EQ(rows.size(), 1u) << "kind " << c.kind;
        const auto &r = rows[0];
        EXPECT_EQ(std::string(r.message_str), c.text == "???" ? c.text : c.text + date(T0)) << "kind " << c.kind;
        EXPECT_STREQ(r.telnum_str, "3331000001");
        EXPECT_EQ(r.user_id, ann);
        EXPECT_EQ(r.type, static_cast<u32>(SMS_TYPE_EVENT));
        EXPECT_EQ(r.num, c.kind);
        EXPECT_EQ(r.gsm_live_cnt, 3u);
        EXPECT_EQ(r.silent_flg, 1u);
        EXPECT_EQ(r.ts, T0);
        EXPECT_EQ(r.abort_msk, 0x3u);
        EXPECT_EQ(r.area_msk, c.areas);
    }
}

// The delay, and 3 s more while the data link runs: the date is that of the due time.
TEST_F(notify_env, sms_and_call_delay_grows_while_the_link_runs)
{
    user_add("Ann", "3331000001", 1u << 3, 1u << 3, 0x7);
    // A call needs both the usable flag and the line state; with either missing here, the modem
    // alone would carry it.
    sys.pstn_usable_flg = sys.pstn_line_st = 1;
    store_test::clock_ts = T0 + 27;         // 12:00:27: +30 s is 12:00:57, +33 s is 12:01:00
    for (u32 ppp : {0u, 1u}) {
        clear_rows();
        ppp_on = ppp;
        app_sms_def_send(SMS_ALARM, &kitchen, 1, 1, 30, 0, nullptr);
        app_vox_def_send(SMS_ALARM, &kitchen, 1, 1, 30, 0);
        const u32 due = T0 + 27 + 30 + (ppp ? 3 : 0);
        auto s = sms_rows();
        auto v = vox_rows();
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(s[0].ts, due);
        EXPECT_EQ(v[0].ts, due);
        const std::string text = s[0].message_str;
        // The last 17 characters are the date part, so the comparison leaves out the names and the
        // translation before it.
        EXPECT_EQ(text.substr(text.size() - 17), date(due)) << text;
    }
    // Guards the test itself: 57 s and 60 s after T0 must print different minutes, 12:00 and 12:01
    // in UTC, or a date taken without the extra 3 s would pass unnoticed.
    EXPECT_NE(date(T0 + 57), date(T0 + 60));
}

// Texts at the limits: a long translation with a device name is "???"; the date only when it fits.
TEST_F(notify_env, sms_text_limits)
{
    user_add("Ann", "3331000001", 0xFFFFFFFF, 0, 0x7);
    const std::string t150(150, 'x');
    lang_text_set("@SMS_ALARM_ID", t150);
    lang_text_set("@SMS_POW_KO_ID", t150);
    // 150 characters of translation, a space and 20 of name make 171, over the 160 of an SMS, so
    // the whole text is replaced and not cut.
    app_db_dev_rec_t d20 = kitchen;
    snprintf(d20.name_str, sizeof(d20.name_str), "%s", std::string(20, 'd').c_str());
    app_sms_def_send(SMS_ALARM, &d20, 1, 1, 0, 0, nullptr);
    app_sms_def_send(SMS_POW_KO, &d20, 1, 1, 0, 0, nullptr);     // no device: the panel, no date
    auto rows = sms_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0].message_str, "???");
    const std::string want = t150 + " " + panel.name_str;
    // The panel's name fits up to 9 characters: 150 + 1 + 9 = 160. The 17 of the date can never
    // fit after it, and leaving the date out is not a failure.
    EXPECT_EQ(std::string(rows[1].message_str), want.size() <= 160 ? want : "???");

    // the other caller's size bounds every part
    char out[200];
    const std::string alarm = t150 + " Kitchen PIR";
    EXPECT_EQ(app_sms_msg_eve_build(SMS_ALARM, &kitchen, 1, out, 151, nullptr, T0), 0);
    EXPECT_STREQ(out, "???");
    EXPECT_EQ(app_sms_msg_eve_build(SMS_ALARM, &kitchen, 1, out, static_cast<u32>(alarm.size() + 1), nullptr, T0), 0);
    EXPECT_STREQ(out, "???");                                   // the panel's name does not fit
    const std::string full = alarm + " " + panel.name_str;
    // Exactly enough for the names and the terminator. This text is longer than 160 characters and
    // still accepted, so the limit is the size passed in, not a constant of the builder.
    EXPECT_EQ(app_sms_msg_eve_build(SMS_ALARM, &kitchen, 1, out, static_cast<u32>(full.size() + 1), nullptr, T0), 1);
    EXPECT_EQ(std::string(out), full);                          // no room for the date
    // With 200 bytes the date fits as well, for a panel name of up to 19 characters: 162 + 1 + 19
    // + 17 + 1 = 200.
    EXPECT_EQ(app_sms_msg_eve_build(SMS_ALARM, &kitchen, 1, out, sizeof(out), nullptr, T0), 1);
    EXPECT_EQ(std::string(out), full + date(T0));
    // The essential text is the translation alone, without names or date.
    EXPECT_EQ(app_sms_msg_eve_essential_build(SMS_ALARM, out, sizeof(out)), 1);
    EXPECT_EQ(std::string(out), t150);
    EXPECT_EQ(app_sms_msg_eve_essential_build(20, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "???");
}

// The partial arming text takes at most 153 characters before its area list.
TEST_F(notify_env, partial_arming_text_limit)
{
    char out[200];
    for (u32 len : {153u, 154u}) {
        SCOPED_TRACE(len);
        lang_text_set("@SMS_INSP_ID", std::string(len, 'p'));
        // The 200-byte buffer is not what stops the longer text: 154 characters and the list need
        // 158. The limit belongs to this kind.
        const int ok = app_sms_msg_eve_build(SMS_INSP, nullptr, 0x1, out, sizeof(out), nullptr, T0);
        EXPECT_EQ(ok, len == 153 ? 1 : 0);
        // For 153 the first 156 characters are compared, the translation and " 1-", the start of
        // the list for mask 0x1. What follows, such as the panel's name, is left out of the check.
        EXPECT_EQ(std::string(out).substr(0, len == 153 ? 156 : 3), len == 153 ? std::string(153, 'p') + " 1-" : "???");
    }
}

// Test and answer SMS: tries, type, the requester's user, nothing without a modem.
TEST_F(notify_env, sms_test_and_answer_rows)
{
    const u32 ann = user_add("Ann", "3331000001", 0, 0, 0x7);
    app_sms_test_send("+39 555 0100", "hello", 0x5);
    // The answer is tied to Ann although her stored number lacks the +39 prefix, and although her
    // event masks are 0. The second number matches no user, so its row gets user id 0.
    EXPECT_EQ(app_sms_req_send(SMS_REQ_CMD, "+393331000001", "Relay on", 0x7), 1);
    EXPECT_EQ(app_sms_req_send(SMS_REQ_STATUS, "5550199", "Armed", 0x1), 1);
    auto rows = sms_rows();
    ASSERT_EQ(rows.size(), 3u);
    // A test message has one try and an answer three. The single area mask passed in ends up in
    // both the abort mask and the area mask, and the number is stored as typed, spaces included.
    struct {
        const char *num, *text;
        u32 type, kind, tries, user, areas;
    } want[] = {
        {"+39 555 0100", "hello", SMS_TYPE_TEST, 0, 1, 0, 0x5},
        {"+393331000001", "Relay on", SMS_TYPE_REQ, SMS_REQ_CMD, 3, ann, 0x7},
        {"5550199", "Armed", SMS_TYPE_REQ, SMS_REQ_STATUS, 3, 0, 0x1},
    };
    for (u32 i = 0; i < 3; i++) {
        EXPECT_STREQ(rows[i].telnum_str, want[i].num);
        EXPECT_STREQ(rows[i].message_str, want[i].text);
        EXPECT_EQ(rows[i].type, want[i].type);
        EXPECT_EQ(rows[i].num, want[i].kind);
        EXPECT_EQ(rows[i].gsm_live_cnt, want[i].tries);
        EXPECT_EQ(rows[i].user_id, want[i].user);
        EXPECT_EQ(rows[i].abort_msk, want[i].areas);
        EXPECT_EQ(rows[i].area_msk, want[i].areas);
        EXPECT_EQ(rows[i].ts, T0);
    }
    clear_rows();
    sys.mod_gsm_present_flg = 0;
    app_sms_test_send("5550100", "hello", 1);
    EXPECT_EQ(app_sms_req_send(SMS_REQ_CMD, "5550100", "x", 1), 0);
    EXPECT_TRUE(sms_rows().empty());
}

// The bearer and the tries of an event call.
TEST_F(notify_env, call_bearer_and_tries)
{
    // Bit 3 lets the alarm through, bit 6 the tamper kinds and bit 17 the periodic call. The bit
    // for trouble is missing on purpose: the last case expects no row.
    const u32 ann = user_add("Ann", "3331000001", 0, 1u << 3 | 1u << 17 | 1u << 6, 0x7);
    app_db_dev_rec_t gsm, pstn;
    builtin(&gsm, "ALA004", "GSM4G");
    builtin(&pstn, "ALA005", "PSTN");
    // The first line of fields is the state set up, the second the row expected. dev is the bearer
    // tried first, 1 for the landline and 2 for the modem, and the counts are the tries on each.
    // In case {1, 1, 1, 0, ...} both bearers exist and the landline is in trouble: the modem goes
    // first, but the landline keeps its 3 tries. Trouble and priority change the order, not the
    // tries.
    struct {
        u32 pstn, pstn_ko, gsm, gsm_ko, hw, sms_only, prio, kind;
        u32 rows, dev, gsm_cnt, pstn_cnt;
    } cases[] = {
        {1, 0, 0, 0, 1, 0, 0, SMS_ALARM, 1, 1, 0, 3},
        {0, 0, 1, 0, 1, 0, 0, SMS_ALARM, 1, 2, 3, 0},
        {1, 0, 1, 0, 1, 0, 0, SMS_ALARM, 1, 1, 3, 3},
        {1, 1, 1, 0, 1, 0, 0, SMS_ALARM, 1, 2, 3, 3},          // landline in trouble: the modem first
        {1, 0, 1, 0, 1, 0, 1, SMS_ALARM, 1, 2, 3, 3},          // modem priority
        {1, 0, 1, 1, 1, 0, 1, SMS_ALARM, 1, 1, 3, 3},          // ... unless the modem is in trouble
        {1, 1, 1, 1, 1, 0, 0, SMS_ALARM, 1, 2, 3, 3},          // both in trouble: away from the landline
        {0, 0, 1, 0, 3, 1, 0, SMS_ALARM, 0, 0, 0, 0},          // 4G for data and SMS only, no landline
        {1, 0, 1, 0, 3, 1, 1, SMS_ALARM, 1, 1, 0, 3},
        {0, 0, 1, 0, 2, 1, 0, SMS_ALARM, 1, 2, 3, 0},          // the flag concerns the 4G modem only
        {0, 0, 0, 0, 1, 0, 0, SMS_ALARM, 0, 0, 0, 0},
        {0, 0, 1, 0, 1, 0, 0, SMS_PERIODIC, 0, 0, 0, 0},       // the periodic call: landline only
        {1, 0, 1, 0, 1, 0, 1, SMS_PERIODIC, 1, 1, 0, 1},
        {1, 0, 0, 0, 1, 0, 0, SMS_TAMPER_B_WIRE, 1, 1, 0, 3},  // the tamper bit of vox_msk
        {1, 0, 0, 0, 1, 0, 0, SMS_ANOM_WIRE, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        clear_rows();
        // Trouble rows would otherwise carry over from one case to the next and change its bearer
        // order.
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_anom", nullptr), 1u);
        sys.pstn_usable_flg = sys.pstn_line_st = c.pstn;
        sys.mod_gsm_present_flg = c.gsm;
        sys.gsm_hw_type = static_cast<u8>(c.hw);
        for (auto [d, ko] : {std::pair{gsm.id, c.gsm_ko}, std::pair{pstn.id, c.pstn_ko}})
            if (ko) {
                // A bearer counts as in trouble through a row with st = 1 for its device in the
                // RAM database.
                app_db_exe_vdev_eve_anom_rec_t a;
                app_db_exe_vdev_eve_anom_rec_getdef(&a);
                a.vdev_id = d;
                a.st = 1;
                ASSERT_EQ(app_db_exe_vdev_eve_anom_rec_insert(&a), 1u);
            }
        // A fresh copy of the stored modem is written in each case, also when the flag is 0, so a
        // flag set by an earlier case is undone. The priority below is rewritten for the same
        // reason.
        app_db_dev_rec_t g = gsm;
        g.par.gsm.data_sms_only_flg = c.sms_only;
        ASSERT_EQ(app_db_dev_rec_update(&g, nullptr), 1u);
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_set SET gsm_priority_flg = " + std::to_string(c.prio)).c_str(), nullptr), 1u);
        app_vox_def_send(c.kind, &kitchen, 0x1, 0x3, 5, 1);
        auto rows = vox_rows();
        const std::string at = "case pstn " + std::to_string(c.pstn) + " gsm " + std::to_string(c.gsm) + " hw " +
                               std::to_string(c.hw) + " prio " + std::to_string(c.prio) + " kind " + std::to_string(c.kind);
        ASSERT_EQ(rows.size(), c.rows) << at;
        // Without a row there is nothing to index; the size was already checked just above.
        if (!c.rows) continue;
        const auto &r = rows[0];
        EXPECT_EQ(r.dev, c.dev) << at;
        EXPECT_EQ(r.gsm_live_cnt, c.gsm_cnt) << at;
        EXPECT_EQ(r.pstn_live_cnt, c.pstn_cnt) << at;
        EXPECT_STREQ(r.telnum_str, "3331000001");
        EXPECT_EQ(r.dev_id, kitchen.id);
        EXPECT_EQ(r.user_id, ann);
        EXPECT_EQ(r.type, static_cast<u32>(SMS_TYPE_EVENT));
        EXPECT_EQ(r.num, c.kind);
        EXPECT_EQ(r.silent_flg, 1u);
        // The link is reported as down, so the due time is the bare 5 s delay without the 3 s
        // extra.
        EXPECT_EQ(r.ts, T0 + 5);
        EXPECT_EQ(r.abort_msk, 0x1u);
        EXPECT_EQ(r.area_msk, 0x3u);
    }
}

// Who is called, and the voice-bearer test.
TEST_F(notify_env, call_users_and_test)
{
    // The landline is the sole bearer at first, so the checks turn on the choice of users and not
    // on the bearer.
    sys.pstn_usable_flg = sys.pstn_line_st = 1;
    sys.mod_gsm_present_flg = 0;
    const u32 a = user_add("A", "3331000001", 0, 1u << 3, 0x1);
    const u32 b = user_add("B", "3331000002", 0, 1u << 3 | 1u << 9, 0x3);
    user_add("Nonum", "", 0, 0xFFFFFFFF, 0x7);
    user_add("Off", "3331000004", 0, 1u << 9, 0x7, 0);
    app_vox_def_send(SMS_ALARM, nullptr, 0x1, 0x1, 0, 0);
    std::vector<u32> got;
    for (const auto &r : vox_rows()) got.push_back(r.user_id);
    // B is included because its areas 0x3 overlap 0x1. Nonum has the bit but no number, and Off
    // has only bit 9 and is disabled.
    EXPECT_EQ(got, (std::vector<u32>{a, b}));
    EXPECT_EQ(vox_rows()[0].dev_id, 0u);
    // Off is the one user that can match: B has bit 9 too, but not the third area, and Nonum has
    // no number.
    EXPECT_EQ(app_vox_def_tst(SMS_24H_R, 0x4), 1);          // the disabled user counts
    EXPECT_EQ(app_vox_def_tst(SMS_24H_R, 0x8), 0);
    // The line state alone is cleared while the usable flag stays set, and that is enough to lose
    // the landline.
    sys.pstn_line_st = 0;                                   // no bearer
    EXPECT_EQ(app_vox_def_tst(SMS_ALARM, 0x1), 0);
    sys.mod_gsm_present_flg = 1;
    EXPECT_EQ(app_vox_def_tst(SMS_ALARM, 0x1), 1);
}

// Test and credit calls.
TEST_F(notify_env, test_and_credit_calls)
{
    svc_db_qres_t q = nullptr;
    app_db_user_rec_t inst;
    // Test calls are booked on the first user with role 1 that is not deleted, so its id is read
    // here for the comparison. The && keeps the fetch from running when the select failed.
    ASSERT_EQ(app_db_user_rec_select(0, "role = 1 AND del_flg = 0", "id ASC", 0, 1, &q) &&
                  app_db_user_rec_fetch(&inst, &q), 1u);
    svc_db_qres_free(&q);
    app_vox_test_send(SMS_ALARM, "5550100", 0x7, APP_DB_EXE_DEV_PSTN);
    app_vox_test_send(SMS_24H_P, "5550101", 0x1, APP_DB_EXE_DEV_GSM);
    EXPECT_EQ(app_vox_cre_send("4242", 0x3), 1u);
    auto rows = vox_rows();
    ASSERT_EQ(rows.size(), 3u);
    // The caller names the bearer of a test call, which gets a single try there and none on the
    // other. The credit call uses the modem, and has no user and kind 0.
    struct {
        const char *num;
        u32 dev, type, kind, g, p, user, areas;
    } want[] = {
        {"5550100", 1, SMS_TYPE_TEST, SMS_ALARM, 0, 1, inst.id, 0x7},
        {"5550101", 2, SMS_TYPE_TEST, SMS_24H_P, 1, 0, inst.id, 0x1},
        {"4242", 2, SMS_TYPE_REQ, 0, 1, 0, 0, 0x3},
    };
    for (u32 i = 0; i < 3; i++) {
        EXPECT_STREQ(rows[i].telnum_str, want[i].num);
        EXPECT_EQ(rows[i].dev, want[i].dev);
        EXPECT_EQ(rows[i].type, want[i].type);
        EXPECT_EQ(rows[i].num, want[i].kind);
        EXPECT_EQ(rows[i].gsm_live_cnt, want[i].g);
        EXPECT_EQ(rows[i].pstn_live_cnt, want[i].p);
        EXPECT_EQ(rows[i].user_id, want[i].user);
        EXPECT_EQ(rows[i].dev_id, 0u);
        EXPECT_EQ(rows[i].abort_msk, want[i].areas);
        EXPECT_EQ(rows[i].area_msk, want[i].areas);
        EXPECT_EQ(rows[i].ts, T0);
    }
    clear_rows();
    // The modem test call and the credit call are dropped without a modem, not moved to the
    // landline. The credit call reports this with 0.
    sys.mod_gsm_present_flg = 0;
    app_vox_test_send(SMS_ALARM, "5550101", 0x1, APP_DB_EXE_DEV_GSM);
    EXPECT_EQ(app_vox_cre_send("4242", 0x3), 0u);
    EXPECT_TRUE(vox_rows().empty());
}

// The event-log lines of SMS and calls.
TEST_F(notify_env, sms_and_call_log_lines)
{
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
    app_sms_out_log_write(1, 4, "sent");
    app_sms_out_log_write(0, 4, "not sent");
    app_sms_in_log_write(1, 0, "in ok");
    app_sms_in_log_write(0, 5, "in ko");
    struct {
        u32 outcome, modem;
    } calls[] = {{1, 1}, {2, 0}, {3, 1}, {6, 0}, {7, 1}, {0, 1}, {8, 0}};
    // The second argument picks the event, 1 for the modem and 0 for the landline. Outcomes 1, 2,
    // 3, 6 and 7 give results 5, 4, 1, 1 and 3 for outgoing calls; 0 and 8 write no line.
    for (auto c : calls) app_vox_out_log_write(c.outcome, c.modem, 2, "out");
    // Incoming calls map the same outcomes differently: 1 gives 0 and 2 gives 2, while 3, 6 and 7
    // give 1, 1 and 3 as above.
    for (auto c : calls) app_vox_in_log_write(c.outcome, c.modem, 3, "in");
    struct {
        u32 eve, user, res;
        const char *text;
    } want[] = {
        {LOG_EVE_SMS_OUT, 4, LOG_RES_OK, "sent"}, {LOG_EVE_SMS_OUT, 4, LOG_RES_KO, "not sent"},
        {LOG_EVE_SMS_IN, 0, LOG_RES_OK, "in ok"}, {LOG_EVE_SMS_IN, 5, LOG_RES_KO, "in ko"},
        {LOG_EVE_VOX_OUT_GSM, 2, 5, "out"},       {LOG_EVE_VOX_OUT_PSTN, 2, 4, "out"},
        {LOG_EVE_VOX_OUT_GSM, 2, 1, "out"},       {LOG_EVE_VOX_OUT_PSTN, 2, 1, "out"},
        {LOG_EVE_VOX_OUT_GSM, 2, 3, "out"},       {LOG_EVE_VOX_IN_GSM, 3, 0, "in"},
        {LOG_EVE_VOX_IN_PSTN, 3, 2, "in"},        {LOG_EVE_VOX_IN_GSM, 3, 1, "in"},
        {LOG_EVE_VOX_IN_PSTN, 3, 1, "in"},        {LOG_EVE_VOX_IN_GSM, 3, 3, "in"},
    };
    std::vector<app_db_log_rec_t> got;
    svc_db_qres_t q = nullptr;
    app_db_log_rec_t r;
    ASSERT_EQ(app_db_log_rec_select(0, nullptr, "id ASC", 0, 100, &q), 1u);
    while (app_db_log_rec_fetch(&r, &q)) got.push_back(r);
    svc_db_qres_free(&q);
    // 18 writes leave 14 lines: 4 for SMS and 5 for each call direction. The count must be right
    // before the loop uses the index on both lists.
    ASSERT_EQ(got.size(), sizeof(want) / sizeof(want[0]));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].eve, want[i].eve) << i;
        EXPECT_EQ(got[i].dev_id, 0u) << i;
        EXPECT_EQ(got[i].user_id, want[i].user) << i;
        EXPECT_EQ(got[i].res, want[i].res) << i;
        EXPECT_STREQ(got[i].message_str, want[i].text) << i;
    }
}
