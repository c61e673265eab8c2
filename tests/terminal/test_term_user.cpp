// The USER page (its text forms, SAVE's checks, NEW, DELETE, LOGIN and LOGOUT, the login Event),
// the sessions' logins and how they end, and the rights table in front of every request.
#include "engine/mod_login.h"
#include "terminal/term_page_env.h"

namespace {
// What the last login request looked like and how many were made. Both are globals written by
// login_direct, so they outlive a single test; SetUp resets only the counter, and last_login_req
// holds an earlier request until the next login.
mod_login_req_t last_login_req;
u32 login_calls = 0;
// Takes the place of the terminal's login function: it records the request and runs the login
// module's check within the same call, so the result is there as soon as the LOGIN request
// returns.
int login_direct(mod_login_req_t *req, mod_login_res_t *res)
{
    // Copied before the check runs, so that the record shows what the terminal passed even if the
    // check writes to the request.
    last_login_req = *req;
    login_calls++;
    login_req_proc(req, res);
    return 1;
}
}  // namespace

// The fixture of all USER page tests: four areas, an installer (id 1, code 11111) and an owner (id
// 2, code 22222), with logins routed through login_direct. The tests act mostly through session 5,
// whose source is "TCP_5", and its logged-in user is read back with ses_user.
class user_page : public page_env {
protected:
    void SetUp() override
    {
        // This override replaces the base fixture's set-up, so that one has to be called by hand.
        page_env::SetUp();
        // Four areas give the area texts four places, as in "1-3-" or "----" below.
        areas(4);
        // the factory users with codes and names of their own
        ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET code_str = '11111', name_str = 'Installer' WHERE id = 1; "
                              "UPDATE tbl_user SET code_str = '22222', name_str = 'Owner' WHERE id = 2",
                              nullptr),
                  1u);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        // From here a LOGIN request ends in login_direct.
        term_login_fn = login_direct;
        login_calls = 0;
    }
    // The user logged in on session 5. A session that is gone and one with nobody logged in both
    // give 0, so a test that must tell them apart asks mod_term_ses_get itself.
    static u32 ses_user(void)
    {
        term_ses_t s = {};
        return mod_term_ses_get(5, &s) ? s.user_id : 0;
    }
    static std::string res(const std::string &r) { return el(r, "res"); }
};

// Checks the rights table alone, without sending a request. Each wanted string has one digit per
// role from 0 to 3, so "0110" allows the installer and the power user and refuses both the plain
// user and a session without a login. For STATE and TEST the page column holds the request's type
// element, and nullptr stands for an element that is absent. A request type the table does not
// know asks for a login of any role.
TEST_F(user_page, rights_table_by_request_and_role)
{
    // allowed for: nobody logged in, installer, power user, user
    static const struct { const char *type, *page, *act, *want; } cases[] = {
        {"STATUS", nullptr, nullptr, "1111"},
        {"STATE", "HOME", nullptr, "1111"},
        {"STATE", "BRIGHT", nullptr, "1111"},
        {"STATE", "ANOM_ACK", nullptr, "0111"},
        {"STATE", "VOL_LOCAL", nullptr, "0111"},
        {"MENU", "USER", "LOGIN", "1111"},
        {"MENU", "USER", "LOGOUT", "1111"},
        {"MENU", "USER", "LOAD", "0111"},                  // names, phone numbers, e-mail addresses
        {"MENU", "USER", "NEW", "0110"},
        {"MENU", "USER", "SAVE", "0110"},
        {"MENU", "USER", "DELETE", "0110"},
        {"MENU", "USER", "PAIRING_START", "0100"},
        {"MENU", "USER", "PAIRING_STOP", "0111"},
        {"MENU", "AREA", "LOAD", "1111"},
        {"MENU", "AREA", "SAVE", "0100"},
        {"MENU", "EXPO", "SAVE", "0100"},
        {"MENU", "ROOM", "SAVE", "0100"},
        {"MENU", "TIMESLOT", "SAVE", "0100"},
        {"MENU", "SERVICES", "SAVE", "0100"},
        {"MENU", "SERVICES", "LOAD", "0111"},              // the mail account's addresses
        {"MENU", "SET", "SAVE", "0100"},
        {"MENU", "DEV", "DELETE", "0100"},
        {"MENU", "SSID", "SAVE", "0100"},
        {"MENU", "DASH", "SAVE", "0111"},
        {"MENU", "AUDIO", "SAVE", "0100"},
        {"MENU", "AUDIO", "REC", "0100"},
        {"MENU", "AUDIO", "DELETE", "0100"},
        {"MENU", "AUDIO", "LOAD", "1111"},
        {"MENU", "AUDIO", "PLAY", "1111"},
        {"MENU", "AUDIO", "STOP", "1111"},
        {"MENU", "AUDIO", "ST_GET", "1111"},
        {"MENU", "TEST", "LOAD", "0100"},                  // the installer's page, its device list too
        {"MENU", "TEST", "EXE", "0100"},
        {"MENU", "TEST", "START", "0100"},
        {"PNP", nullptr, nullptr, "0100"},
        {"TEST", nullptr, nullptr, "0100"},
        {"TEST", "SIR", nullptr, "1111"},                  // a voice sample
        {"TEST", "SIR", "START", "1111"},
        {"TEST", "MAC", "LOAD", "1111"},                   // reads the radio identity
        {"TEST", "MAC", "SAVE", "0100"},                   // can cut every radio device off
        {"TEST", "MAC", nullptr, "0100"},
        {"TEST", "RF", "START", "0100"},                   // every received frame
        {"TEST", "RF", "STOP", "0100"},
        {"TEST", "CEN_SN", nullptr, "0100"},
        {"FACT_TEST", nullptr, nullptr, "1111"},           // bound to the factory-test start instead
        {"DEVICE_CMD", nullptr, nullptr, "1111"},          // a code or the login, checked by the handler
        {"MENU", "LOG", "QUERY", "0111"},                  // the event log
        {"SCENE_NEW", nullptr, nullptr, "0110"},
        {"SCENE_LOAD", nullptr, nullptr, "1111"},
        {"LOGS", nullptr, nullptr, "0111"},
        {"PAIRING", nullptr, nullptr, "1111"},
        {"SOMETHING_NEW", nullptr, nullptr, "0111"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.page ? c.page : "") + " " + (c.act ? c.act : ""));
        // The right depends on the request only; the role comes in afterwards, so one lookup
        // serves all four digits.
        const term_right_t need = term_right_need(c.type, c.page, c.act);
        std::string got;
        for (u32 role : {0u, 1u, 2u, 3u}) got += term_right_role_tst(need, role) ? '1' : '0';
        EXPECT_EQ(got, c.want);
    }
}

// Shows that a refusal changes nothing, both for a MENU request, which answers in its usual form
// with ERROR and a reason, and for other requests, which answer with an error code.
TEST_F(user_page, refused_requests_answer_the_failure_and_change_nothing)
{
    const std::string save = "<par><item id=\"1\"><id>1</id><name>A0</name><desc>Hall</desc><ena>TRUE</ena></item></par>";
    // the refusal names what is missing: a login, or a role with the right
    static const struct { const char *name; u32 role; const char *res, *desc, *label; } cases[] = {
        {"nobody logged in", 0, "ERROR", "Log in first", ""},
        {"a user", 3, "ERROR", "Not allowed for the role of the logged-in user", ""},
        {"a power user", 2, "ERROR", "Not allowed for the role of the logged-in user", ""},
        {"the installer", 1, "SAVED", "", "Hall"},
    };
    // The installer's row has to stay last: the label is empty until its SAVE writes "Hall", and
    // the rows before it check that it is still empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        as(c.role);
        // The whole answer is compared, since a refused SAVE keeps the act and page of a
        // successful one and differs only in "res" and "desc".
        EXPECT_EQ(menu("AREA", "SAVE", save),
                  std::string("<act>SAVE</act><page>AREA</page><res>") + c.res + "</res><desc>" + c.desc + "</desc>");
        EXPECT_EQ(qf("SELECT label_str FROM tbl_area WHERE id = 1"), c.label);
    }
    // a request that is not MENU: an ERROR with the reason's code, never "code not recognised"
    as(0);
    others.clear();
    const std::string r = ask("STATE", "<type>ANOM_ACK</type><value>1</value>");
    // 005 stands for a missing login and 006, below, for a role without the right: the same two
    // reasons that MENU gives as text in "desc".
    EXPECT_EQ(el(r, "ErrorCode"), "005") << r;
    EXPECT_EQ(el(r, "ErrorMsg"), "Log in first") << r;
    // The refused acknowledgement must not have reached the engine.
    for (const auto &m : others) EXPECT_NE(m.eve, static_cast<u32>(MOD_EVE_CEN_NOTIFY_FLUSH));
    as(3);
    EXPECT_EQ(el(ask("PNP", "<act>START</act>"), "ErrorCode"), "006");
    // the refusal's answer is an ERROR Response
    as(0);
    // Sent as a raw request, to see the complete Response and not just its inner elements.
    rx(req("STATE", "TCP_5", "<type>VOL_LOCAL</type><value>3</value>"), COM_SOURCE_WS_LOCAL, "TCP_5", 5);
    EXPECT_NE(one().find("type=\"ERROR\"><ErrorCode>005</ErrorCode>"), std::string::npos);
}

// Stores a user with known masks, compares the text LOAD makes of them, then hands the same item
// back to SAVE. Bit 0 is the first place of each text: 0x5 sets bits 0 and 2 and reads "1-3-" for
// areas and "A-C" plus dashes for SMS, 0x80000 is bit 19 and shows as T in the twentieth place,
// and 0x201 sets bits 0 and 9 and reads "1000000001".
TEST_F(user_page, load_shows_the_text_forms_with_the_code_masked_and_save_takes_them_back)
{
    // All other time slots go first, because the wanted text closes "par2" right after this single
    // item.
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_timeslot; INSERT INTO tbl_timeslot (id, tag_str, label_str, ena_flg, "
                          "timer_secofday_ini, timer_secofday_end, timer_dayofweek_msk) VALUES (1, 'T1', 'Nights', 1, 0, 1, 1)",
                          nullptr),
              1u);
    app_db_user_rec_t u;
    // Starts from the default record, so the columns not set below hold defined values.
    app_db_user_rec_getdef(&u);
    snprintf(u.code_str, sizeof(u.code_str), "35791");
    snprintf(u.name_str, sizeof(u.name_str), "Ann");
    snprintf(u.telnum_str, sizeof(u.telnum_str), "+39123");
    snprintf(u.email_str, sizeof(u.email_str), "ann@example");
    u.role = 3;
    u.area_ins_msk = 0x5;
    u.area_dis_msk = 0x1;
    u.area_grp_msk = 0x8;
    u.area_grp_flg = 0;
    u.sms_msk = 0x5;
    u.vox_msk = 0x80000;
    u.cld_msk = 0;
    u.app_ena_flg = 1;
    u.timeslot_msk = 0x201;
    // The insert also fills in u.id, which the phone, the wanted text and the later queries depend
    // on.
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    app_db_apk_rec_t a;
    app_db_apk_rec_getdef(&a);
    snprintf(a.sn_str, sizeof(a.sn_str), "PH1");
    snprintf(a.name_str, sizeof(a.name_str), "Pixel");
    // Ties the phone to the user; this is what puts it into the item's "apk_list".
    a.user_id = u.id;
    ASSERT_EQ(app_db_apk_rec_insert(&a), 1u);
    const std::string r = menu("USER", "LOAD");
    // The item's attribute "3" is its position in the list, after the two factory users, while the
    // "id" element inside holds the database id. SAVE and DELETE go by the element.
    const std::string want =
        "<item id=\"3\"><id>" + std::to_string(u.id) + "</id><name minlength=\"1\" maxlength=\"32\">Ann</name>"
        "<code minlength=\"5\" maxlength=\"6\">******</code><ena>1</ena><role>USER</role><area_ins>1-3-</area_ins>"
        "<area_dis>1---</area_dis><area_grp>---4</area_grp><area_grp_flg>0</area_grp_flg>"
        "<tel minlength=\"0\" maxlength=\"32\">+39123</tel><email minlength=\"0\" maxlength=\"48\">ann@example</email>"
        "<direct>0</direct><reset_pwd_flg>1</reset_pwd_flg><sms>A-C-----------------</sms>"
        "<vox>-------------------T</vox><app>--------------------</app><app_ena>1</app_ena><email_ena>0</email_ena>"
        "<timeslot_msk>1000000001</timeslot_msk><apk_list><apk id=\"" + std::to_string(a.id) +
        "\" name=\"Pixel\" deleted=\"0\" /></apk_list></item></par><par2><item id=\"1\"><name>Nights</name></item></par2>"
        "<res>LOADED</res><desc></desc>";
    EXPECT_NE(r.find(want), std::string::npos) << r;
    // No real code may appear anywhere in the answer, those of the two factory users included.
    for (const char *code : {"11111", "22222", "35791"}) EXPECT_EQ(r.find(code), std::string::npos) << code;

    // the item given back as it came: nothing changes, the code stays
    as(2);
    const size_t at = r.find("<item id=\"3\">");
    // The 7 is the length of "</item>", so that the closing tag is part of the copied text.
    const std::string item = r.substr(at, r.find("</item>", at) + 7 - at);
    // Several columns are joined into one string, so a single comparison notices a change in any
    // of them.
    const std::string before = qf("SELECT code_str || name_str || area_ins_msk || sms_msk || vox_msk || timeslot_msk "
                                  "FROM tbl_user WHERE id = " + std::to_string(u.id));
    // The item carries six asterisks as its code. SAVE has to read them as "unchanged"; stored as
    // they are, they would lock the user out.
    EXPECT_EQ(res(menu("USER", "SAVE", "<par>" + item + "</par>")), "SAVED");
    EXPECT_EQ(qf("SELECT code_str || name_str || area_ins_msk || sms_msk || vox_msk || timeslot_msk FROM tbl_user "
                 "WHERE id = " + std::to_string(u.id)), before);
    // The code comes first in the joined string, so its five digits show that the database holds
    // the real code and that only LOAD masks it.
    EXPECT_EQ(before.substr(0, 5), "35791");
}

// Covers new users that clash with an existing one, then partial changes of an existing user. An
// exact duplicate answers ERROR and a code too close to another's answers ERROR_A, both with the
// clashing element in "desc".
TEST_F(user_page, save_refuses_exact_and_near_duplicates_and_keeps_what_an_item_omits)
{
    as(2);
    const u32 ann = user_add(3, "12345", "Ann");
    // Saves one item and returns only the result. An id of 0 asks for a new user, any other id for
    // a change of that user.
    const auto save = [](const std::string &id, const std::string &kids) {
        return res(menu("USER", "SAVE", "<par><item id=\"1\"><id>" + id + "</id>" + kids + "</item></par>"));
    };
    // the refusal names the element that clashes
    static const struct { const char *name, *kids, *res, *desc; } cases[] = {
        {"a code equal to another's", "<name>Bob</name><code>12345</code><role>USER</role>", "ERROR", "code"},
        {"a name equal to another's", "<name>Ann</name><code>54321</code><role>USER</role>", "ERROR", "name"},
        {"the last digit differs only", "<name>Bob</name><code>12346</code><role>USER</role>", "ERROR_A", "code"},
        {"the first digit differs", "<name>Bob</name><code>02345</code><role>USER</role>", "SAVED", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string r = menu("USER", "SAVE", std::string("<par><item id=\"1\"><id>0</id>") + c.kids + "</item></par>");
        EXPECT_EQ(res(r), c.res);
        EXPECT_NE(r.find(std::string("<desc>") + c.desc + "</desc>"), std::string::npos) << r;
    }
    // Three rows tried a Bob, but only the last was saved, so the refused ones left no row behind.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_user WHERE name_str = 'Bob'"), "1");
    // 123456 begins with all of Ann's 12345, yet it is no near duplicate because the lengths
    // differ.
    EXPECT_EQ(save("0", "<name>Cy</name><code>123456</code><role>USER</role>"), "SAVED");     // another length
    // an existing user: omitted fields keep their values; its own code is no duplicate
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_user SET telnum_str = '+3912' WHERE id = " + std::to_string(ann)).c_str(), nullptr), 1u);
    EXPECT_EQ(save(std::to_string(ann), "<name>Anna</name><code>12345</code>"), "SAVED");
    // The columns joined are the new name "Anna", the number "+3912" and the role 3, which
    // together read "Anna+39123". The number and the role were not in the item and are still
    // there.
    EXPECT_EQ(qf("SELECT name_str || telnum_str || role FROM tbl_user WHERE id = " + std::to_string(ann)), "Anna+39123");
    // a non-ASCII name travels in UTF-8 and is stored in the panel's characters
    EXPECT_EQ(save(std::to_string(ann), "<name>Zo\xc3\xab</name>"), "SAVED");
    // LOAD turns the stored characters back into UTF-8, so the name comes out with the same bytes
    // it was sent with.
    EXPECT_NE(menu("USER", "LOAD").find(">Zo\xc3\xab</name>"), std::string::npos);
    // an unknown id is not created
    EXPECT_EQ(save("99", "<name>Ghost</name><code>67890</code>"), "ERROR_A");
}

// Sends one new user per row and checks the bounds shown by LOAD: a name of 1 to 32 characters, a
// code of 5 or 6 digits, a telephone number of up to 32 and an e-mail address of up to 48
// characters. Control characters are refused in each of the three texts.
TEST_F(user_page, save_holds_to_the_length_bounds_that_load_advertises)
{
    as(2);
    // Each is one character over its bound: 33 against 32 for the name and the telephone number,
    // 49 against 48 for the e-mail address.
    const std::string s33(33, 's'), s49(49, 'e');
    static const struct { const char *name; std::string kids; const char *res; } cases[] = {
        {"an empty name", "<name></name><code>13579</code>", "ERROR"},
        {"no name, a new user keeps the proposal's", "<code>13579</code>", "SAVED"},
        {"a name of 33 characters", "<name>" + s33 + "</name><code>13570</code>", "ERROR"},
        {"a code of 4 digits", "<name>Dan</name><code>1357</code>", "ERROR"},
        {"a code of 7 digits", "<name>Dan</name><code>1357913</code>", "ERROR"},
        {"no code at all", "<name>Dan</name>", "ERROR"},
        {"a telephone number of 33 characters", "<name>Dan</name><code>24601</code><tel>" + s33 + "</tel>", "ERROR"},
        {"an e-mail address of 49 characters", "<name>Dan</name><code>24601</code><email>" + s49 + "</email>", "ERROR"},
        {"every text at its bound", "<name>" + std::string(32, 'n') + "</name><code>246013</code><tel>" +
                                        std::string(32, '1') + "</tel><email>" + std::string(48, 'e') + "</email>", "SAVED"},
        // control characters would forge lines of the console log, an SMS or a mail header
        {"a name with CR and LF", "<name>Br\r\n[LGN ] FAKE LINE</name><code>97531</code>", "ERROR"},
        {"a name with a delete", "<name>Br\x7fx</name><code>97531</code>", "ERROR"},
        {"a name with a tab", "<name>Br\tx</name><code>97531</code>", "ERROR"},
        {"a telephone number with a line feed", "<name>Dan</name><code>97531</code><tel>+39\n333</tel>", "ERROR"},
        {"an e-mail address with a header behind", "<name>Dan</name><code>97531</code><email>a@b.example\r\nBcc: x@y.example</email>",
         "ERROR"},
        {"a name in UTF-8", "<name>Zo\xc3\xab</name><code>97531</code>", "SAVED"},
    };
    // The rows share one database, so their order counts. Several refused rows use 97531 and the
    // last row can still save it, because a refused item does not take up its code. 13570 differs
    // from the saved 13579 in the last digit only, which alone would give ERROR_A; the wanted
    // ERROR means that the length of the name is judged first.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = qf("SELECT COUNT(*) FROM tbl_user");
        EXPECT_EQ(res(menu("USER", "SAVE", "<par><item id=\"1\"><id>0</id>" + c.kids + "</item></par>")), c.res);
        // The number of users is compared for refused rows only, since a saved one adds a row.
        if (strcmp(c.res, "SAVED") != 0) {
            EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_user"), before);
        }
    }
    // an existing user emptied of its name keeps it
    EXPECT_EQ(res(menu("USER", "SAVE", "<par><item id=\"1\"><id>2</id><name></name></item></par>")), "ERROR");
    EXPECT_EQ(qf("SELECT name_str FROM tbl_user WHERE id = 2"), "Owner");
}

// A mask, area or role text of other characters than LOAD shows refuses the item: ERROR naming
// the element, nothing of the user changed (the masks are not emptied).
TEST_F(user_page, save_of_a_mask_area_or_role_it_cannot_read_answers_its_element)
{
    as(1);
    // Every mask starts with a value other than 0, so that one emptied by a text that could not be
    // read would show in the comparison.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET sms_msk = 5, vox_msk = 5, cld_msk = 5, area_ins_msk = 1, timeslot_msk = 1 "
                          "WHERE id = 2", nullptr),
              1u);
    // The name is part of the string because each row also sends the valid name "Own2". If SAVE
    // applied the good elements before it met the bad one, the name would give it away.
    const std::string q = "SELECT name_str || role || sms_msk || vox_msk || cld_msk || area_ins_msk || timeslot_msk FROM tbl_user "
                          "WHERE id = 2";
    const std::string before = qf(q);
    static const struct { const char *name, *kids, *desc; } cases[] = {
        {"a letter outside A..T", "<name>Own2</name><sms>A-C-----------------Z</sms>", "sms"},
        {"a letter out of its place", "<name>Own2</name><vox>B</vox>", "vox"},
        {"lower case", "<name>Own2</name><app>a-c</app>", "app"},
        {"an area the panel lacks", "<name>Own2</name><area_ins>19</area_ins>", "area_ins"},
        {"an area text of letters", "<name>Own2</name><area_dis>ab</area_dis>", "area_dis"},
        {"an unknown role", "<name>Own2</name><role>BOSS</role>", "role"},
        {"a time-slot text of other digits", "<name>Own2</name><timeslot_msk>0120000000</timeslot_msk>", "timeslot_msk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string r = menu("USER", "SAVE", std::string("<par><item id=\"1\"><id>2</id>") + c.kids + "</item></par>");
        EXPECT_EQ(res(r), "ERROR") << r;
        EXPECT_NE(r.find(std::string("<desc>") + c.desc + "</desc>"), std::string::npos) << r;
        EXPECT_EQ(qf(q), before);
    }
    // the letters in their places are taken
    EXPECT_EQ(res(menu("USER", "SAVE", "<par><item id=\"1\"><id>2</id><sms>A-C-E</sms><area_ins>1-</area_ins></item></par>")),
              "SAVED");
    // "A-C-E" sets bits 0, 2 and 4, which is 1 + 4 + 16 = 21, and "1-" sets bit 0. Both texts are
    // shorter than the ones LOAD shows and are accepted, with the places left out counting as not
    // set.
    EXPECT_EQ(qf("SELECT sms_msk || '/' || area_ins_msk FROM tbl_user WHERE id = 2"), "21/1");
}

// LOGOUT answers OK if there was a login or maintenance to end, and ERROR if there was neither.
// The "par" element makes no difference.
TEST_F(user_page, logout_answers_ok_when_it_ended_a_login_or_maintenance)
{
    static const struct { const char *name; u32 login; u8 kind; u32 maint; const char *body, *res; } cases[] = {
        {"a code login, with par", 2, MOD_LOGIN_KIND_CODE, 0, "<par/>", "OK"},
        {"a code login, without par", 2, MOD_LOGIN_KIND_CODE, 0, "", "OK"},
        {"a settings login with its maintenance", 1, MOD_LOGIN_KIND_SETTINGS_INST, 1, "<par/>", "OK"},
        {"maintenance without a login", 0, MOD_LOGIN_KIND_CODE, 1, "<par/>", "OK"},
        {"nothing to end", 0, MOD_LOGIN_KIND_CODE, 0, "<par/>", "ERROR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Begins each row with nobody logged in, so that the login of the row before cannot count.
        as_user(0);
        if (c.maint) {
            // Maintenance is opened for the same source that logs out, "TCP_5".
            ASSERT_EQ(app_cen_exe_maint_set(1, "TCP_5", "WS_LOCAL", 1), 1u);
        }
        if (c.login) as_user(c.login, c.kind);
        EXPECT_EQ(menu("USER", "LOGOUT", c.body), std::string("<act>LOGOUT</act><page>USER</page><res>") + c.res +
                                                      "</res><desc></desc>");
        // Checked for every row: after LOGOUT neither a login nor maintenance is left, whichever
        // of the two there was.
        EXPECT_EQ(ses_user(), 0u);
        EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    }
}

// Who may do what, by source: the local screen, a web client on the network address, the tunnel
// with and without its token, a paired phone; nobody logged in or each role. The automation ports
// never reach the terminal (their e2e shows it).
TEST_F(user_page, rights_by_request_source_and_role)
{
    // Declarations within the function, for two functions defined elsewhere. Their parameter lists
    // have to match the definitions, or the test will not link.
    int mod_cloud(u32 eve_id, u32 from_id, void *par);
    void mod_cloud_telegest_token_gen_get(u32 new_flg, char *out);
    mod_cloud(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    char tok[32] = {};
    // Asks for a new token. It is 28 characters long, so it fits the buffer of 32 with its
    // terminator.
    mod_cloud_telegest_token_gen_get(1, tok);
    ASSERT_EQ(strlen(tok), 28u);
    // a phone of the power user, paired on session 7
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET app_ena_flg = 1 WHERE id = 2; INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, "
                          "name_str, user_id) VALUES (0, 1, 'PHONE-2', 'P', 2)", nullptr), 1u);
    // The database chose the phone's id, so it is looked up by the serial number; the phone's
    // session is tied to it further down.
    const std::string pho = qf("SELECT id FROM tbl_apk WHERE sn_str = 'PHONE-2'");
    struct src_t { const char *name; u32 kind, ses; std::string source; };
    // Each source has a session number of its own, which later picks the column of wanted results.
    // The two tunnel rows are of the same kind and differ only in what they give as their source:
    // the token or a guess.
    const src_t srcs[] = {
        {"screen", COM_SOURCE_WS_LOCAL, 5, "TCP_5"},   {"lan", COM_SOURCE_WS_WIFI, 6, "TCP_6"},
        {"tunnel", COM_SOURCE_WS_CLOUD, 8, tok},       {"tunnel without token", COM_SOURCE_WS_CLOUD, 9, "GUESS"},
        {"phone", COM_SOURCE_APK_WIFI, 7, "PHONE-2"},
    };
    // All five sessions are opened first and stay open for the whole table; the documents this
    // produces are then taken away.
    for (const src_t &x : srcs) client(MOD_EVE_TERM_CLIENT_CONNECTED, x.kind, x.ses);
    docs();
    // what reached the handler, or the refusal's code
    const auto outcome = [](const std::string &r) {
        // Refusals come in two forms: an error code for most requests, and a text in "desc" for
        // MENU. Both are mapped to the same code. Everything else counts as "ok", including an
        // ERROR from the handler itself, since the question here is only whether the request got
        // past the rights.
        if (r.find("<ErrorCode>") != std::string::npos) return el(r, "ErrorCode");
        const std::string d = el(r, "desc");
        if (d == "Log in first") return std::string("005");
        if (d == "Not allowed for the role of the logged-in user") return std::string("006");
        return std::string("ok");
    };
    // per source: nobody, installer, power user, user (a phone speaks as its user: the power user)
    static const struct { const char *what, *type, *body, *screen, *lan, *tunnel, *guess, *phone; } cases[] = {
        {"users and their addresses", "MENU", "<act>LOAD</act><page>USER</page>",
         "ok ok ok ok", "005 ok ok ok", "005 ok ok ok", "007", "ok"},
        {"the event log", "LOGS", "", "ok ok ok ok", "005 ok ok ok", "005 ok ok ok", "007", "ok"},
        {"the log page", "MENU", "<act>QUERY</act><page>LOG</page>", "ok ok ok ok", "005 ok ok ok", "005 ok ok ok", "007", "ok"},
        {"the mail account", "MENU", "<act>LOAD</act><page>SERVICES</page>", "ok ok ok ok", "005 ok ok ok", "005 ok ok ok",
         "007", "ok"},
        {"the state", "STATUS", "", "ok ok ok ok", "ok ok ok ok", "ok ok ok ok", "007", "ok"},
        {"the pairing window", "MENU", "<act>PAIRING_START</act><page>USER</page>",
         "005 ok 006 006", "005 ok 006 006", "005 ok 006 006", "007", "006"},
        {"closing it", "MENU", "<act>PAIRING_STOP</act><page>USER</page>", "005 ok ok ok", "005 ok ok ok", "005 ok ok ok",
         "007", "ok"},
        {"a user changed", "MENU", "<act>NEW</act><page>USER</page>", "005 ok ok 006", "005 ok ok 006", "005 ok ok 006",
         "007", "ok"},
        {"an installer's page", "MENU", "<act>SAVE</act><page>AREA</page><par/>", "005 ok 006 006", "005 ok 006 006",
         "005 ok 006 006", "007", "006"},
        {"acknowledging", "STATE", "<type>ANOM_ACK</type><value>1</value>", "005 ok ok ok", "005 ok ok ok", "005 ok ok ok",
         "007", "ok"},
    };
    // Indexed by role, with 0 for nobody logged in, so the loop below uses its counter both as the
    // role and as the place in the wanted string.
    const u32 user_of[] = {0, user_add(1, "41111", "Inst2"), user_add(2, "42222", "Power2"), user_add(3, "43333", "Plain2")};
    for (const auto &c : cases) {
        for (const src_t &x : srcs) {
            SCOPED_TRACE(std::string(c.what) + " from " + x.name);
            // Session 5 is the screen, 6 the network, 8 the tunnel with its token and 9 the one
            // without; what remains is the phone on session 7.
            const char *want = x.ses == 5 ? c.screen : x.ses == 6 ? c.lan : x.ses == 8 ? c.tunnel : x.ses == 9 ? c.guess : c.phone;
            std::string got;
            // The phone always speaks as its own user and the tunnel without a token is refused
            // before any role matters, so both have one result. The other sources are tried with
            // all four roles.
            const u32 n = x.kind == COM_SOURCE_APK_WIFI || x.ses == 9 ? 1 : 4;
            for (u32 i = 0; i < n; i++) {
                // term_ses_cur looks the session up by this number, so it is set just for the call
                // and put back to 0.
                term_var.cur_ses_id = x.ses;
                term_ses_t *s = term_ses_cur();
                term_var.cur_ses_id = 0;
                ASSERT_NE(s, nullptr);
                // Ends the login of the round before, otherwise round 0 of the next request would
                // still run as the plain user.
                term_ses_logout(s);
                if (x.kind == COM_SOURCE_APK_WIFI) {
                    // A phone has no login by code; its session gets the id of the paired phone,
                    // and its rights follow from the user that phone belongs to.
                    s->apk_id = static_cast<u32>(std::stoul(pho));       // INFO authenticated it
                } else if (user_of[i]) {
                    app_db_user_rec_t u = {};
                    u.id = user_of[i];
                    ASSERT_EQ(app_db_user_load(&u), 1u);
                    term_ses_login(s, x.source.c_str(), &u, MOD_LOGIN_KIND_CODE, 0);
                }
                // The screen's requests arrive at the local server and those of all other sources
                // at the other one.
                rx(req(c.type, x.source, c.body), x.kind, x.source.c_str(), x.ses, x.kind == COM_SOURCE_WS_LOCAL ? TCP_SERVER_WS_LOCAL : TCP_SERVER_WS_WIFI);
                std::string r;
                // Keeps the Response and passes over other documents, such as Events, that the
                // request may have caused.
                for (const auto &d : docs())
                    if (d.rfind("<Response", 0) == 0) r = d;
                if (!got.empty()) got += ' ';
                got += outcome(r);
                // A round may have opened maintenance or the pairing window. Both are closed
                // again, so that every role starts from the same state.
                app_cen_exe_maint_set(0, x.source.c_str(), "", 0);
                term_pairing_window_set(0);
            }
            // The results are joined in role order: "005 ok 006 006" means a login is missing, the
            // installer passes, and the power user and the user lack the right.
            EXPECT_EQ(got, want);
        }
    }
    memset(tok, 0, sizeof(tok));
}

// Sets up every kind of session: web session 6 logged in, web session 8 not logged in, phone
// session 7 logged in, and the screen on session 5 logged out. The news of a pairing holds a
// user's name and a phone's id, so it goes to logged-in web sessions one by one.
TEST_F(user_page, a_pairing_is_told_to_the_logged_in_web_sessions_only)
{
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 6);
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 8);
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 7);
    for (u32 ses : {6u, 7u}) {
        term_var.cur_ses_id = ses;
        app_db_user_rec_t u = {};
        u.id = 2;
        ASSERT_EQ(app_db_user_load(&u), 1u);
        // The session's source string is what appears later as the Event's target, hence "TCP_6"
        // in the wanted list.
        term_ses_login(term_ses_cur(), ses == 6 ? "TCP_6" : "PHONE-3", &u, MOD_LOGIN_KIND_CODE, 0);
        term_var.cur_ses_id = 0;
    }
    as_user(0);
    // Takes away what the connections and logins produced, so that only the pairing's documents
    // are counted below.
    docs();
    others.clear();
    // Two fixed fields without a separator: the user's name in the first 33 bytes, the phone's id
    // in the 20 bytes after it.
    char pay[33 + 20] = {};
    snprintf(pay, 33, "Ann");
    snprintf(pay + 33, 20, "PHONE-9");
    ind(TERM_IND_PAIRING_DONE, pay, sizeof(pay));
    std::vector<std::string> to;
    for (const auto &d : docs()) {
        ASSERT_NE(d.find("<act>PAIRING_DONE</act>"), std::string::npos) << d;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(d, m, std::regex("__com_target=\"([^\"]*)\""))) << "never a broadcast: " << d;
        to.push_back(m[1].str());
    }
    EXPECT_EQ(to, std::vector<std::string>{"TCP_6"});          // not the screen logged out, not a phone
    // One spoken notice for the pairing, however many sessions are told.
    EXPECT_EQ(log.count("par=10011"), 1) << log.all();
    // the screen logged in too: it hears of it as well; the notice still plays once
    as_user(1);
    ind(TERM_IND_PAIRING_DONE, pay, sizeof(pay));
    // One document for "TCP_6" and one for the screen.
    EXPECT_EQ(docs().size(), 2u);
    // The log was not cleared in between, so the count is the first notice plus exactly one more.
    EXPECT_EQ(log.count("par=10011"), 2) << log.all();
}

// A power user may change plain users, but may not change, create or delete an installer, nor make
// one out of a plain user. An installer may change another installer.
TEST_F(user_page, a_power_user_cannot_touch_installers)
{
    const u32 inst2 = user_add(1, "33333", "Inst2");
    const u32 plain = user_add(3, "44444", "Plain");
    static const struct { const char *name; u32 role; std::string id; const char *kids, *res; } cases[] = {
        {"power user changes an installer", 2, std::to_string(inst2), "<name>X</name>", "ERROR"},
        {"power user makes an installer", 2, "0", "<name>New</name><code>55555</code><role>INST</role>", "ERROR"},
        {"power user promotes a user", 2, std::to_string(plain), "<role>INST</role>", "ERROR"},
        {"power user changes a user", 2, std::to_string(plain), "<name>Plain2</name>", "SAVED"},
        {"installer changes an installer", 1, std::to_string(inst2), "<name>Inst3</name>", "SAVED"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        as(c.role);
        EXPECT_EQ(res(menu("USER", "SAVE", "<par><item id=\"1\"><id>" + c.id + "</id>" + c.kids + "</item></par>")), c.res);
    }
    // The refused promotion left the role at 3, and so did the later change of the name, which
    // sent no role.
    EXPECT_EQ(qf("SELECT role FROM tbl_user WHERE id = " + std::to_string(plain)), "3");
    as(2);
    others.clear();
    EXPECT_EQ(res(menu("USER", "DELETE", "<par><item id=\"1\"><id>" + std::to_string(inst2) + "</id></item></par>")), "ERROR");
    // The refusal comes before the engine is asked, so no delete message may be there.
    for (const auto &m : others) EXPECT_NE(m.eve, static_cast<u32>(MOD_EVE_CEN_USER_DEL));
}

// NEW only proposes a user and stores nothing; the row appears with a later SAVE. DELETE checks
// the id and passes it to the engine, and does not remove the row itself.
TEST_F(user_page, new_proposes_a_code_and_delete_goes_to_the_engine)
{
    as(1);                                                  // a third user, logged in
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET del_flg = 1 WHERE id = 2", nullptr), 1u);     // deleted ones count
    const std::string n = menu("USER", "NEW");
    // The proposed code is the number of rows plus one, padded to five digits. There are three
    // rows with the deleted one, hence 00004; without it the proposal would be 00003.
    EXPECT_NE(n.find("<code minlength=\"5\" maxlength=\"6\">00004</code><new>1</new>"), std::string::npos) << n;
    // The proposal is a plain user with all four areas.
    EXPECT_NE(n.find("<role>USER</role><area_ins>1234</area_ins>"), std::string::npos) << n;
    EXPECT_EQ(res(n), "CREATED");
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET del_flg = 0 WHERE id = 2", nullptr), 1u);
    // Three users and these 60 make 63 rows, the last number at which NEW still proposes one. The
    // user added after that makes 64 and brings TOO_MANY.
    for (int i = 0; i < 60; i++) user_add(3, "", std::string("u").append(std::to_string(i)).c_str());
    EXPECT_EQ(res(menu("USER", "NEW")), "CREATED");        // 63 rows
    user_add(3, "", "last");
    EXPECT_EQ(res(menu("USER", "NEW")), "TOO_MANY");       // 64

    others.clear();
    EXPECT_EQ(res(menu("USER", "DELETE", "<par><item id=\"1\"><id>999</id></item></par>")), "ERROR");
    EXPECT_EQ(res(menu("USER", "DELETE", "<par><item><id>2</id></item></par>")), "ERROR");      // no "id" attribute
    for (const auto &m : others) EXPECT_NE(m.eve, static_cast<u32>(MOD_EVE_CEN_USER_DEL));
    // DELETING, not deleted: the answer says that the engine has been asked.
    EXPECT_EQ(res(menu("USER", "DELETE", "<par><item id=\"1\"><id>2</id></item></par>")), "DELETING");
    u32 del = 0;
    // The message's first word is the id of the user to delete.
    for (const auto &m : others)
        if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_USER_DEL) del = m.u32_at(0);
    EXPECT_EQ(del, 2u);
}

// LOGIN answers ACCEPTING in every row, even for a wrong code, because the answer only says that
// the check was started. The outcome travels in a message to the engine, and whether the session
// got a user is read from the session. The settings login has to be the last row, since the checks
// after the loop use the login and the maintenance it opens.
TEST_F(user_page, login_logs_the_session_in_by_kind_and_result)
{
    static const struct { const char *name, *par; u32 user; const char *src; } cases[] = {
        {"a wrong code", "<type>CODE</type><code>99999</code>", 0, "KIND WS_LOCAL"},
        {"the power user's code", "<code>22222</code>", 2, "KIND WS_LOCAL"},
        {"a forced code check logs nobody in", "<type>TERM_CODE_FORCE</type><code>11111</code>", 0, "KIND WS_LOCAL"},
        {"the installer's settings", "<type>SETTINGS_INST</type><code>11111</code>", 1, "KIND WS_LOCAL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        as(0);
        others.clear();
        // A missing type is taken as a plain code login, as the power user's row shows.
        EXPECT_EQ(menu("USER", "LOGIN", std::string("<par>") + c.par + "</par>"),
                  "<act>LOGIN</act><page>USER</page><res>ACCEPTING</res><desc></desc>");
        EXPECT_EQ(ses_user(), c.user);
        EXPECT_STREQ(last_login_req.src_str, c.src);
        EXPECT_STREQ(last_login_req.ses_id_str, "TCP_5");
        // the result goes to the engine for this session, without the code
        std::vector<u8> msg;
        // If there are several such messages, the last one is kept.
        for (const auto &m : others)
            if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_TERM_MSG) msg = m.par;
        ASSERT_EQ(msg.size(), MOD_CEN_PAR_SIZE);
        // The payload starts with the session's name as a string, and the login result follows at
        // byte 64.
        EXPECT_STREQ(reinterpret_cast<const char *>(msg.data()), "TCP_5");
        mod_login_res_t r;
        // Copied out, because a structure must not be read in place from a byte buffer that may
        // not be aligned for it.
        memcpy(&r, msg.data() + 64, sizeof(r));
        EXPECT_TRUE(r.user.code_str[0] == 0 || std::string(r.user.code_str) == "******") << r.user.code_str;
    }
    // Opened by the settings login of the last row and bound to its source.
    EXPECT_EQ(app_cen_exe_maint_access_tst("TCP_5"), 1u);
    // the installer may now change the areas; LOGOUT ends it and leaves maintenance
    EXPECT_EQ(res(menu("AREA", "SAVE", "<par/>")), "SAVED");
    EXPECT_EQ(res(menu("USER", "LOGOUT", "<par/>")), "OK");
    EXPECT_EQ(ses_user(), 0u);
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    EXPECT_EQ(res(menu("AREA", "SAVE", "<par/>")), "ERROR");
    // a code too long for the check, or no "par": ERROR without asking
    const u32 calls = login_calls;
    EXPECT_EQ(res(menu("USER", "LOGIN", "<par><code>1234567</code></par>")), "ERROR");
    // The code is correct but stands outside "par", where LOGIN does not look for it.
    EXPECT_EQ(res(menu("USER", "LOGIN", "<code>11111</code>")), "ERROR");
    EXPECT_EQ(login_calls, calls);
    EXPECT_EQ(log.count("22222") + log.count("11111"), 0);                  // codes never logged
}

// Each row logs the installer in, then lets time pass or changes the user's row, and sends a
// request that only an installer may make. The login lasts 599 seconds without a request and is
// over at 600. Disabling, deleting or changing the role ends it at once, while a new telephone
// number does not.
TEST_F(user_page, a_login_ends_after_idle_time_a_change_of_its_user_or_the_session)
{
    const u32 id = user_add(1, "66666", "Fitter");
    static const struct { const char *name; u32 later; const char *sql; u32 still; } cases[] = {
        {"599 s later: still in", 599, nullptr, 1},
        {"600 s without a request", 600, nullptr, 0},
        {"disabled", 0, "ena_flg = 0", 0},
        {"deleted", 0, "del_flg = 1", 0},
        {"given another role", 0, "role = 2", 0},
        {"another field changed: still in", 0, "telnum_str = '+1'", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the change of the row before, so that each one starts with an enabled installer.
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_user SET ena_flg = 1, del_flg = 0, role = 1 WHERE id = " + std::to_string(id)).c_str(),
                              nullptr),
                  1u);
        as_user(id);
        // Moves the test's clock forward after the login, so the difference is the idle time.
        now_sec += c.later;
        if (c.sql) {
            ASSERT_EQ(svc_db_exec(("UPDATE tbl_user SET " + std::string(c.sql) + " WHERE id = " + std::to_string(id)).c_str(),
                                  nullptr),
                      1u);
        }
        EXPECT_EQ(res(menu("AREA", "SAVE", "<par/>")), c.still ? "SAVED" : "ERROR");
        // Needed beside the refusal: a power user could not save areas either, so only the missing
        // user shows that the change of role ended the login and did not just lower its rights.
        EXPECT_EQ(ses_user(), c.still ? id : 0u);
    }
    // the session's end ends its login and the maintenance it opened
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_user SET ena_flg = 1, del_flg = 0, role = 1 WHERE id = " + std::to_string(id)).c_str(),
                          nullptr),
              1u);
    // Opens maintenance in this user's name for the session that is about to be disconnected.
    ASSERT_EQ(app_cen_exe_maint_set(1, "TCP_5", "WS_LOCAL", id), 1u);
    as_user(id, MOD_LOGIN_KIND_SETTINGS_INST);
    client(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_WS_LOCAL, 5);
    // Asked directly and not through ses_user, because the session itself has to be gone and not
    // merely logged out.
    EXPECT_EQ(mod_term_ses_get(5, nullptr), 0);
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
}

// Hands finished login results to the terminal and compares the whole Event. The meaning of "desc"
// depends on the result: the tries left for ACCEPTED, REFUSED and NOTIFY, the seconds still to
// wait for INHIBITED, and nothing for PENDING.
TEST_F(user_page, login_event_by_result_with_the_code_masked)
{
    // Zeroed, so fields not set below have known values; "ena", for one, appears as 0 in the
    // wanted text.
    mod_login_res_t r = {};
    r.done = 1;
    r.user.id = 7;
    snprintf(r.user.name_str, sizeof(r.user.name_str), "Ann");
    snprintf(r.user.code_str, sizeof(r.user.code_str), "35791");
    r.user.role = 2;
    r.user.area_ins_msk = 1;
    r.imq_flg = 1;
    // The part shared by all rows ends inside "coerc", so that each row's tail begins with its
    // duress flag. The code shows as asterisks although the result carries 35791.
    const std::string head = "<par><item id=\"1\"><id>7</id><name minlength=\"1\" maxlength=\"32\">Ann</name><code "
                             "minlength=\"5\" maxlength=\"6\">******</code><ena>0</ena><role>POWERUSER</role><area_ins>1---"
                             "</area_ins><area_dis>----</area_dis><area_grp>----</area_grp><area_grp_flg>0</area_grp_flg>"
                             "<imq>1</imq><coerc>";
    // The last two rows are shorter: REFUSED_TSLOT comes without a "desc", and a result the
    // terminal does not know gives neither "res" nor "desc".
    static const struct { const char *name; u8 result; u32 sec, tries, duress; const char *tail; } cases[] = {
        {"accepted", MOD_LOGIN_RES_ACCEPTED, 0, 3, 0, "0</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par><res>ACCEPTED</res><desc>3</desc>"},
        {"accepted under duress", MOD_LOGIN_RES_ACCEPTED, 0, 3, 1, "1</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par><res>ACCEPTED</res><desc>3</desc>"},
        {"refused", MOD_LOGIN_RES_REFUSED, 0, 1, 0, "0</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par><res>REFUSED</res><desc>1</desc>"},
        {"locked out for 95 s more", MOD_LOGIN_RES_INHIBITED, 95, 0, 0, "0</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par><res>INHIBITED</res><desc>95</desc>"},
        {"notify", MOD_LOGIN_RES_NOTIFY, 0, 3, 0, "0</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par><res>NOTIFY</res><desc>3</desc>"},
        {"pending", MOD_LOGIN_RES_PENDING, 0, 3, 0, "0</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par><res>PENDING</res><desc></desc>"},
        {"outside the time slots", MOD_LOGIN_RES_REFUSED_TSLOT, 0, 3, 0, "0</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par><res>REFUSED_TSLOT</res>"},
        {"an unknown result", 9, 0, 3, 0, "0</coerc><reset_pwd_flg>0</reset_pwd_flg></item></par>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        r.result = c.result;
        r.wait_sec = c.sec;
        r.tries_left = c.tries;
        r.duress_flg = c.duress;
        ind(TERM_IND_LOGIN, &r, sizeof(r), "TCP_5");
        EXPECT_EQ(eve_tail(one()), "__com_target_family_web=\"\" __com_target=\"TCP_5\" protocolVersion=\"1.0\" type=\"MENU\">"
                                   "<act>LOGIN</act><page>USER</page>" + head + c.tail + "<Timestamp/><localdt/></Event>");
    }
    r.result = MOD_LOGIN_RES_FLUSHED;
    // Sent without a session, so the Event has no target. It also leaves out the user's item,
    // although r still holds Ann's data.
    ind(TERM_IND_LOGIN, &r, sizeof(r));
    EXPECT_EQ(eve_tail(one()), "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"MENU\"><act>LOGIN</act><page>USER</page>"
                               "<res>FLUSHED</res><desc></desc><Timestamp/><localdt/></Event>");
    // the end of a pairing, for one session (who hears of it: below)
    char pay[33 + 20] = {};
    snprintf(pay, 33, "Ann");
    snprintf(pay + 33, 20, "PHONE-9");
    // With a session named, the Event is made for that one session.
    ind(TERM_IND_PAIRING_DONE, pay, sizeof(pay), "TCP_5");
    EXPECT_NE(one().find("type=\"MENU\"><act>PAIRING_DONE</act><page>USER</page><par><user_name>Ann</user_name>"
                         "<udid>PHONE-9</udid></par>"), std::string::npos);
}

// Tests the filter function on its own first, then through LOAD, with one user of each role in the
// database.
TEST_F(user_page, role_filter_of_load)
{
    user_add(3, "77777", "Plain");
    // The names form a single string with a zero byte between them, and cnt says how many there
    // are: "INST\0POWERUSER" holds 2. With include set and no names at all, no role passes.
    static const struct { const char *name; u32 include; const char *names; u32 cnt; u32 role, pass; } tst[] = {
        {"listed, include", 1, "INST\0POWERUSER", 2, 2, 1},
        {"not listed, include", 1, "INST\0POWERUSER", 2, 3, 0},
        {"listed, exclude", 0, "USER", 1, 3, 0},
        {"not listed, exclude", 0, "USER", 1, 1, 1},
        {"no names, include", 1, "", 0, 1, 0},
    };
    for (const auto &c : tst) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app_term_menu_user_filter_tst(c.include, c.names, c.cnt, c.role), static_cast<int>(c.pass));
    }
    // Collects the roles of a LOAD answer in the order of its items, each followed by a space. The
    // 6 is the length of "<role>".
    const auto roles = [](const std::string &r) {
        std::string out;
        for (size_t p = r.find("<role>"); p != std::string::npos; p = r.find("<role>", p + 1))
            out += r.substr(p + 6, r.find("</role>", p) - p - 6) + " ";
        return out;
    };
    // In the request the names are separated by a bar.
    EXPECT_EQ(roles(menu("USER", "LOAD", "<filter>INST|POWERUSER</filter>")), "INST POWERUSER ");
    EXPECT_EQ(roles(menu("USER", "LOAD", "<filter_not>USER</filter_not>")), "INST POWERUSER ");
    // With both elements present "filter_not" decides; had "filter" won, the result would be "USER
    // ".
    EXPECT_EQ(roles(menu("USER", "LOAD", "<filter>USER</filter><filter_not>USER</filter_not>")), "INST POWERUSER ");
    EXPECT_EQ(roles(menu("USER", "LOAD")), "INST POWERUSER USER ");
}
