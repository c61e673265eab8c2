// The SET page: the element table's conversions, bounds and "taken only when it differs", the
// LOAD answer, SAVE's rules and writes, the follow-ups and their order, the wizard's maintenance
// session of the local screen, and the factory erase's steps.
#include <filesystem>
#include <fstream>
#include "terminal/term_page_env.h"
#include "terminal/term_set.h"

namespace {
// Only vol_calls is zeroed by SetUp, so vol_kind and vol_value mean something only after vol_calls
// has been seen to be non-zero; until then they may hold an earlier test's values.
u32 vol_calls, vol_kind, vol_value;
// Installed in term_set_vol_fn by SetUp. It keeps just the last call's arguments, which is why the
// follow-up test also requires the count to be exactly 1.
int vol_rec(u32 kind, u32 value)
{
    vol_calls++;
    vol_kind = kind;
    vol_value = value;
    return 1;
}

// Each fake step appends one token ending in ';', so a single string comparison checks which steps
// ran, with what arguments and in what order.
std::string erase_log;
// What erase_inc returns. Setting it to 0 plays a counter that cannot be incremented.
u32 erase_inc_ok = 1;
std::string erase_files_at_reboot;
void erase_start(void) { erase_log += "start;"; }
// Logs before it returns, so a failing increment still leaves "inc;" in the log and the test can
// see that the run stopped right there.
int erase_inc(void)
{
    erase_log += "inc;";
    return erase_inc_ok;
}
// Writes the code in decimal and the payload as two hex digits per byte, so four zero bytes appear
// as "00000000" and a wrong length shows up as clearly as a wrong value.
int erase_psc(u8 code, const u8 *data, u32 n)
{
    char t[8];
    erase_log += "psc " + std::to_string(code) + " ";
    for (u32 i = 0; i < n; i++) {
        snprintf(t, sizeof(t), "%02x", data[i]);
        erase_log += t;
    }
    erase_log += ";";
    return 1;
}
void erase_wait(u32 ms) { erase_log += "wait " + std::to_string(ms) + ";"; }
// Records which files exist at the moment of the reboot, '+' for present and '-' for gone.
// Checking after the run returned would not prove that the deletions came before the reboot. The
// paths are relative to the working directory, and the string is appended to, so it has to be
// cleared before each test.
void erase_reboot(void)
{
    erase_log += "reboot;";
    namespace fs = std::filesystem;
    for (const char *f : {"data/pnl.db", "data/pnl.db-journal", "custom/audio/wav/00005.wav", "custom/audio/wav/10001.wav",
                          "tvcc/a.jpg", "tvcc/b.jpg"})
        erase_files_at_reboot += std::string(fs::exists(f) ? "+" : "-") + f + " ";
}
const term_set_erase_ops_t erase_fake_ops = {
    .start = erase_start, .fact_res_inc = erase_inc, .psc_req = erase_psc, .wait_ms = erase_wait, .reboot = erase_reboot,
};

// An unknown name marks the test as failed but still returns the first element, so the reference
// is valid and the caller can run on. Further failures after that one may concern the wrong
// element.
const term_set_elem_t &elem_of(const char *name)
{
    for (u32 i = 0; i < term_set_elem_cnt; i++)
        if (!strcmp(term_set_elem_tbl[i].name, name)) return term_set_elem_tbl[i];
    ADD_FAILURE() << name;
    return term_set_elem_tbl[0];
}
// Reads the raw stored number, before any conversion for display. The element's rec chooses the
// record, with everything other than SET and DISP taken as the power unit's, and ofs is the byte
// offset inside it. The 4-byte memcpy avoids alignment trouble and makes sense only for elements
// stored as a u32.
u32 stored_u32(const term_set_ctx_t &c, const term_set_elem_t &e)
{
    const u8 *b = e.rec == SET_REC_SET    ? reinterpret_cast<const u8 *>(&c.set)
                  : e.rec == SET_REC_DISP ? reinterpret_cast<const u8 *>(&c.disp)
                                          : reinterpret_cast<const u8 *>(&c.pow);
    u32 v;
    memcpy(&v, b + e.ofs, 4);
    return v;
}
}  // namespace

// ctx holds the three records an element can live in: the settings row, the display device and the
// power unit. Tests either change ctx directly or send page requests and read the database back; a
// request does not go through this ctx.
class set_page : public page_env {
protected:
    term_set_ctx_t ctx{};
    void SetUp() override
    {
        page_env::SetUp();
        // Both devices have to exist before the lookups below, which fill ctx.disp from ALA003 and
        // ctx.pow from ALA101. The ASSERTs end the set-up if a record is not there.
        dev_add("ALA003", 0);
        dev_add("ALA101", 0);
        ASSERT_TRUE(app_db_dev_unique_info_get(&ctx.disp, "ALARM", "ALA003"));
        ASSERT_TRUE(app_db_dev_unique_info_get(&ctx.pow, "ALARM", "ALA101"));
        ASSERT_TRUE(app_db_set_load(&ctx.set));
        vol_calls = 0;
        // The volume function and the erase operations are globals, replaced here for the length
        // of one test and put back in TearDown.
        term_set_vol_fn = vol_rec;
        erase_log.clear();
        erase_files_at_reboot.clear();
        erase_inc_ok = 1;
        term_set_erase_ops = &erase_fake_ops;
    }
    void TearDown() override
    {
        // Global hooks and the wizard flag outlive a test, so they are restored here before the
        // base class takes down its environment. The flag needs it because tests that reach step
        // 16 leave it set.
        term_set_vol_fn = svc_audo_vol_set_keep;
        term_set_erase_ops = &term_set_erase_board_ops;
        sys_flg_set(sys.wizard_done_flg, 0);
        page_env::TearDown();
    }
    // Initialised once at program start, before any SetUp replaces the hook, so it keeps the real
    // volume function for TearDown to put back.
    static inline int (*svc_audo_vol_set_keep)(u32, u32) = term_set_vol_fn;
    // Loads the row afresh from the database, so a check sees what was really stored and not the
    // fixture's ctx.
    static app_db_set_rec_t set_rd(void)
    {
        app_db_set_rec_t s = {};
        EXPECT_TRUE(app_db_set_load(&s));
        return s;
    }
    static std::string cld_msk_of(u32 id)
    {
        app_db_user_rec_t u = {};
        u.id = id;
        EXPECT_TRUE(app_db_user_load(&u));
        return std::to_string(u.cld_msk);
    }
    // Puts the elements under "par", where SAVE looks for them. Tests about elements outside it,
    // or nested deeper, call menu directly.
    static std::string save(const std::string &inner) { return menu("SET", "SAVE", "<par>" + inner + "</par>"); }
};

// Runs the table's apply and show functions on copies of ctx, without a request or a database
// write, so each row checks one element's conversion alone.
TEST_F(set_page, element_forms_convert_bound_and_take_only_changes)
{
    // Pairs of strings at a length limit and one character past it: 30 is taken and 31 refused for
    // the password, 64 and 65 likewise for the tunnel host.
    const std::string s30(30, 'p'), s31(31, 'p'), s64(64, 'u'), s65(65, 'u');
    static const u32 G = SET_GRP_GENERAL, R = TERM_SET_REFUSED;
    // grp is the expected result of the apply: the groups touched, 0 for no change, or R for a
    // refusal. A stored of 0 means the number is not compared. Some conversions: periodic 30 is
    // kept as 30 * 60 = 1800, while 71582789 * 60 = 4294967340 is past 4294967295; hour 2 becomes
    // 7200; volume 7 becomes 70; a monitor enable of 5 is kept as 60 and shown as 1; the mask
    // "A-C" sets bits 0 and 2, giving 5, and is shown padded to 20 places.
    const struct { const char *name; std::string in; u32 grp; u32 stored; std::string shown; } cases[] = {
        {"periodic", "30", SET_GRP_PERIODIC, 1800, "30"},
        {"periodic", "71582789", R, 0, ""},                       // times 60 does not fit 32 bits
        {"periodic_ini_hour", "2", SET_GRP_PERIODIC, 7200, "2"},
        {"vol_local", "7", G | SET_GRP_VOLUME, 70, "7"},
        {"zel_cloud_monitor_ena", "5", SET_GRP_CLOUD, 60, "1"},
        {"door_lock_ena", "9", G, 1, "1"},
        {"talarm", "95", G | SET_GRP_SIRENS, 95, "95"},
        {"scan", "12", G | SET_GRP_BUS, 12, "12"},
        {"imq_ena", "1", SET_GRP_BAT_QUEUE, 1, "1"},
        {"and_match_ena", "1", SET_GRP_AREA_MATCH, 1, "1"},
        {"zel_iot_ena", "1", SET_GRP_IOT, 1, "1"},
        {"bright_run", "80", G, 80, "80"},                        // the display's row
        {"texit", "-3", R, 0, ""},
        {"texit", "12a", R, 0, ""},
        {"texit", "", R, 0, ""},
        {"texit", "4294967296", R, 0, ""},
        {"cloud_port", "65535", SET_GRP_CLOUD, 65535, "65535"},
        {"cloud_port", "65536", R, 0, ""},
        {"cloud_port", "0", R, 0, ""},
        {"zel_cloud_push_port", "000080", R, 0, ""},              // six digits
        {"telegest_port", "81", 0, 0, ""},                        // shown only
        {"cloud_pwd", s30, SET_GRP_CLOUD, 0, "******"},
        {"cloud_pwd", s31, R, 0, ""},
        {"cloud_pwd", "******", 0, 0, ""},                        // the mask keeps the password
        {"cloud_code", "12345", SET_GRP_CLOUD, 0, "******"},
        {"cloud_code", "123456", R, 0, ""},
        {"zel_cloud_tunnel_url", s64, SET_GRP_CLOUD, 0, s64},
        {"zel_cloud_tunnel_url", s65, R, 0, ""},
        {"zel_cloud_tunnel_user", "u\r\nx", R, 0, ""},
        {"zel_cloud_tunnel_user", "u\tx", R, 0, ""},
        {"cloud_push_msk", "A-C", SET_GRP_CLOUD, 5, "A-C" + std::string(17, '-')},
        {"cloud_push_msk", std::string(21, 'A'), R, 0, ""},
        {"cloud_push_msk", "AXC", R, 0, ""},                      // a letter out of its place
        {"cloud_push_msk", "abc", R, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.in);
        const term_set_elem_t &e = elem_of(c.name);
        // A fresh copy for each row, so no case depends on what an earlier one stored.
        term_set_ctx_t x = ctx;
        // start from a value that differs
        if (e.form == SET_FORM_NUM || e.form == SET_FORM_FLAG || e.form == SET_FORM_MONITOR || e.form == SET_FORM_PORT) {
            // 3 is not the stored result of any numeric row in the table. Without this a row whose
            // value already matched the loaded record would return 0 instead of its group.
            const u32 v = 3;
            u8 *b = e.rec == SET_REC_SET ? reinterpret_cast<u8 *>(&x.set) : e.rec == SET_REC_DISP ? reinterpret_cast<u8 *>(&x.disp)
                                                                                                  : reinterpret_cast<u8 *>(&x.pow);
            memcpy(b + e.ofs, &v, 4);
        }
        const term_set_ctx_t before = x;
        EXPECT_EQ(app_term_set_elem_apply(&x, e, c.in.c_str()), c.grp);
        // Refused and unchanged values end here after the whole of ctx has been compared; stored
        // and shown describe only values that were taken.
        if (!c.grp || c.grp == R) {
            EXPECT_EQ(memcmp(&x, &before, sizeof(x)), 0);       // nothing half taken
            continue;
        }
        if (c.stored) {
            EXPECT_EQ(stored_u32(x, e), c.stored);
        }
        EXPECT_EQ(app_term_set_elem_show(x, e), c.shown);
        // The comparison for "changed" has to be made on the converted value: the monitor's 5
        // becomes 60 and matches the 60 already there, although the text "5" is never stored.
        EXPECT_EQ(app_term_set_elem_apply(&x, e, c.in.c_str()), 0u);        // the same again: no change
    }
    // the secret is really stored, and only shown masked
    term_set_ctx_t x = ctx;
    // Read from the record itself, because the shown form is "******" and could not tell a correct
    // password from a truncated one.
    app_term_set_elem_apply(&x, elem_of("cloud_pwd"), s30.c_str());
    EXPECT_STREQ(x.set.cloud_pwd_str, s30.c_str());
}

TEST_F(set_page, load_answers_every_element_in_order)
{
    // Known values for the answer below: an empty language and region, a password that must not
    // leak, and seconds that have to come back as minutes, 1800 / 60 = 30.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET lang_str = '', region_str = '', cloud_pwd_str = 'Pw9', cloud_port = 443, "
                          "zel_cloud_monitor_sec = 60, periodic_min = 1800",
                          nullptr),
              1u);
    const std::string r = menu("SET", "LOAD");
    // With no language stored the page offers "it" and marks it as new. The region stays empty
    // here, as its default is derived from a stored language only, which the second half of the
    // test checks.
    EXPECT_NE(r.find("<par><new_lang>1</new_lang><lang>it</lang><new_region>1</new_region><region></region>"),
              std::string::npos) << r;
    EXPECT_NE(r.find("<periodic>30</periodic>"), std::string::npos) << r;
    EXPECT_NE(r.find("<cloud_port minlength=\"1\" maxlength=\"5\" lbound=\"1\" rbound=\"65535\">443</cloud_port>"),
              std::string::npos) << r;
    EXPECT_NE(r.find("<cloud_pwd minlength=\"0\" maxlength=\"30\">******</cloud_pwd>"), std::string::npos) << r;
    EXPECT_NE(r.find("<zel_cloud_monitor_ena>1</zel_cloud_monitor_ena>"), std::string::npos) << r;
    EXPECT_NE(r.find("<gsm_priority>-1</gsm_priority>"), std::string::npos) << r;
    // Searches the whole answer, not just the password's element, so the plain text may not turn
    // up anywhere else either.
    EXPECT_EQ(r.find("Pw9"), std::string::npos);
    EXPECT_NE(r.find("</par><res>LOADED</res><desc></desc>"), std::string::npos) << r;
    // every element of the table, in its order
    std::vector<std::string> names;
    // Cuts out what lies between the "par" tags; 5 is the length of "<par>", taken off both the
    // start and the length.
    const std::string p = r.substr(r.find("<par>") + 5, r.find("</par>") - r.find("<par>") - 5);
    // Matches opening tags only, since the '/' of a closing tag is not in the character class. The
    // final space or '>' lets elements with length and bound attributes match too.
    static const std::regex open("<([a-z_]+)[ >]");
    for (auto it = std::sregex_iterator(p.begin(), p.end(), open); it != std::sregex_iterator(); ++it) names.push_back((*it)[1]);
    // An ASSERT, because the loop below indexes names by the table's count and would read past the
    // end if fewer elements were answered.
    ASSERT_EQ(names.size(), term_set_elem_cnt) << p;
    for (u32 i = 0; i < term_set_elem_cnt; i++) EXPECT_EQ(names[i], term_set_elem_tbl[i].name);

    // a language without a region: the language's default region is shown, not stored
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET lang_str = 'en'", nullptr), 1u);
    char def[16] = "";
    // The expected region comes from the same lookup by language, so the test does not depend on
    // which region is the default for "en".
    ASSERT_TRUE(app_info_lang_to_region_def_eva("en", def, sizeof(def)));
    const std::string en = menu("SET", "LOAD");
    EXPECT_NE(en.find(std::string("<new_lang>0</new_lang><lang>en</lang><new_region>1</new_region><region>") + def + "</region>"),
              std::string::npos) << en;
    // LOAD only reads: the default shown to the user must not find its way into the row.
    EXPECT_STREQ(set_rd().region_str, "");
    // both communicators: the priority is shown
    dev_add("ALA004", 0);
    // Until now one of the two was absent and the priority was answered as -1. With ALA004 and
    // ALA005 both present the test requires only that it is no longer -1.
    dev_add("ALA005", 0);
    EXPECT_EQ(menu("SET", "LOAD").find("<gsm_priority>-1</gsm_priority>"), std::string::npos);
    // a row that cannot be read
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET del_flg = 1 WHERE subcategory_str = 'ALA003'", nullptr), 1u);
    // Without the display's record the whole page fails; the answer carries no "par" block with
    // the elements that could still be read.
    EXPECT_EQ(menu("SET", "LOAD"), "<act>LOAD</act><page>SET</page><res>ERROR</res><desc></desc>");
}

// The steps build on each other: the texit of 7 saved in the middle is the value the last check
// expects to survive.
TEST_F(set_page, save_takes_what_changed_under_par_and_writes_only_then)
{
    // nobody logged in: refused
    EXPECT_EQ(el(save("<periodic>30</periodic>"), "res"), "ERROR");
    // 1500 is the value the row had before the refused request, so the refusal left it untouched.
    EXPECT_EQ(set_rd().periodic_min, 1500u);
    as(1);
    EXPECT_EQ(save("<periodic>30</periodic>"), "<act>SAVE</act><page>SET</page><res>SAVED</res><desc></desc>");
    EXPECT_EQ(set_rd().periodic_min, 1800u);
    // The settings' generation is the witness for "nothing written": if it is the same after a
    // SAVE, the row was not stored again.
    const u32 gen = app_db_set_gen_get();
    static const struct { const char *name, *body; } unchanged[] = {
        {"the same value", "<par><periodic>30</periodic></par>"},
        {"not under par", "<periodic>40</periodic><x><texit>7</texit></x>"},
        {"shown only", "<par><new_lang>0</new_lang><cen_sn>X</cen_sn><telegest_port>99</telegest_port></par>"},
        {"unknown names", "<par><foo>1</foo></par>"},
        {"the password's mask", "<par><cloud_pwd>******</cloud_pwd></par>"},
    };
    for (const auto &c : unchanged) {
        SCOPED_TRACE(c.name);
        // A request without any effective change is still answered SAVED, not as an error.
        EXPECT_EQ(menu("SET", "SAVE", c.body), "<act>SAVE</act><page>SET</page><res>SAVED</res><desc></desc>");
        EXPECT_EQ(app_db_set_gen_get(), gen);
    }
    // at any depth under a "par"; the power unit's report delay with its enable
    EXPECT_EQ(el(menu("SET", "SAVE", "<x><par><texit>7</texit><pow>5</pow></par></x>"), "res"), "SAVED");
    app_db_dev_rec_t pw = {};
    ASSERT_TRUE(app_db_dev_unique_info_get(&pw, "ALARM", "ALA101"));
    EXPECT_EQ(set_rd().texit, 7u);
    // One element feeds two fields: 5 sets the delay to 5 and the enable to 1, and 0 further down
    // clears the enable.
    EXPECT_EQ(pw.par.pow.delay, 5u);
    EXPECT_EQ(pw.par.pow.ena_flg, 1u);
    save("<pow>0</pow>");
    ASSERT_TRUE(app_db_dev_unique_info_get(&pw, "ALARM", "ALA101"));
    EXPECT_EQ(pw.par.pow.ena_flg, 0u);
    // the step: during the wizard as its low 8 bits, once it is over never
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET wizard_step = 3", nullptr), 1u);
    // 260 is 0x104, whose low 8 bits are 4.
    save("<step>260</step>");
    EXPECT_EQ(set_rd().wizard_step, 4u);
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET wizard_step = 16", nullptr), 1u);
    save("<step>3</step>");
    // With 16 stored the wizard counts as over, so the request's 3 leaves the row as it was.
    EXPECT_EQ(set_rd().wizard_step, 16u);
    // a new language: its texts, the keypads told
    sys.kbd_refresh_flg = 0;
    EXPECT_EQ(save("<lang>en</lang>"), "<act>SAVE</act><page>SET</page><res>SAVED</res><desc>LANG</desc>");
    EXPECT_STREQ(set_rd().lang_str, "en");
    // The language has to change in two places, the stored row and the running copy in sys.info.
    EXPECT_STREQ(sys.info.lang_str, "en");
    EXPECT_EQ(sys.kbd_refresh_flg, 1u);
    // a row that cannot be written
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET del_flg = 1 WHERE subcategory_str = 'ALA101'", nullptr), 1u);
    EXPECT_EQ(el(save("<texit>9</texit>"), "res"), "ERROR");
    // The record that fails is the power unit's, yet texit belongs to the settings row: a failure
    // in one record must keep the others from being stored as well.
    EXPECT_EQ(set_rd().texit, 7u);
}

// A tunnel host or user starting with '-' would be an option of the SSH client: the SAVE that
// carries one is refused whole; a '-' inside a name is a name.
TEST_F(set_page, save_of_a_tunnel_host_or_user_starting_with_a_dash_is_refused_whole)
{
    as(1);
    const u32 gen = app_db_set_gen_get();
    for (const char *name : {"zel_cloud_tunnel_url", "zel_cloud_tunnel_user", "zel_cloud_telegest_tunnel_url"}) {
        SCOPED_TRACE(name);
        const std::string e = std::string("<") + name + ">-oProxyCommand=x</" + name + ">";
        // A valid texit goes first, so a SAVE that wrote values as it met them would be caught by
        // the generation check.
        EXPECT_EQ(el(save("<texit>9</texit>" + e), "res"), "ERROR");
        EXPECT_EQ(app_db_set_gen_get(), gen) << "nothing written";
    }
    EXPECT_EQ(el(save("<zel_cloud_telegest_tunnel_url>rm-1.test</zel_cloud_telegest_tunnel_url>"), "res"), "SAVED");
    EXPECT_STREQ(set_rd().zel_cloud_telegest_tunnel_url_str, "rm-1.test");
}

// A value the element does not take refuses the whole SAVE: ERROR naming the element, nothing
// of the request written (the values before it neither), the stored one kept.
TEST_F(set_page, save_with_a_value_refused_answers_its_element_and_writes_nothing)
{
    as(1);
    // A recognisable old user name shows later that it was kept, and step 16 puts the wizard in
    // its finished state for the last case of the table.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET zel_cloud_tunnel_user_str = 'old', wizard_step = 16", nullptr), 1u);
    const u32 gen = app_db_set_gen_get();
    // desc is the name of the element at fault, which the answer must carry. The valid texit
    // stands before the bad value in some rows and after it in another, so neither order may store
    // it. The line breaks and the tab are sent as character references, so they reach the element
    // only once the request has been parsed.
    const struct { const char *name; std::string body; const char *desc; } cases[] = {
        {"a line break", "<texit>9</texit><zel_cloud_tunnel_user>u&#13;&#10;x</zel_cloud_tunnel_user>", "zel_cloud_tunnel_user"},
        {"a tab", "<zel_cloud_tunnel_user>u&#9;x</zel_cloud_tunnel_user><texit>9</texit>", "zel_cloud_tunnel_user"},
        {"too long", "<texit>9</texit><zel_cloud_tunnel_user>" + std::string(65, 'u') + "</zel_cloud_tunnel_user>",
         "zel_cloud_tunnel_user"},
        {"a language too long", "<lang>eng</lang>", "lang"},
        {"a number that is none", "<texit>9</texit><periodic>x</periodic>", "periodic"},
        {"a mask letter out of its place", "<cloud_push_msk>AXC</cloud_push_msk>", "cloud_push_msk"},
        {"a step once the wizard is over", "<step>3</step>", "step"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.body), std::string("<act>SAVE</act><page>SET</page><res>ERROR</res><desc>") + c.desc + "</desc>");
        EXPECT_EQ(app_db_set_gen_get(), gen) << "nothing written";
    }
    EXPECT_STREQ(set_rd().zel_cloud_tunnel_user_str, "old");
    EXPECT_NE(set_rd().texit, 9u);
    // the wizard's step given back as LOAD shows it changes nothing and is no refusal
    EXPECT_EQ(el(save("<step>16</step>"), "res"), "SAVED");
}

// A region whose default zone cannot be applied: the region is stored, the clock keeps no zone,
// and the answer says so; once the zone can be applied the same step stores it.
TEST_F(set_page, region_zone_that_cannot_be_applied_answers_its_error)
{
    // The clock starts without a zone, so an empty zone after the failed SAVE and a filled one
    // after the second are both conclusive.
    const app_db_dev_rec_t clk = dev_add("ALA100", 0, 0, 0, [](app_db_dev_rec_t &r) { r.par.clk.tzone[0] = 0; });
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET region_str = ''", nullptr), 1u);
    as(1);
    auto *const hook = mod_rtc_tz_name_hook;
    // Reports success but yields a zone name that does not exist, so the failure arises when the
    // zone is applied and not when its name is looked up.
    mod_rtc_tz_name_hook = [](const char *, char *out, u32 size) {
        snprintf(out, size, "Nowhere/Atlantis");
        return 1;
    };
    EXPECT_EQ(save("<region>GB</region>"), "<act>SAVE</act><page>SET</page><res>ERROR</res><desc>TZONE</desc>");
    // Put back straight after the request, before the ASSERTs below can leave the test and hand
    // the altered hook to the next one.
    mod_rtc_tz_name_hook = hook;
    EXPECT_STREQ(set_rd().region_str, "GB");
    app_db_dev_rec_t c = {};
    c.id = clk.id;
    ASSERT_TRUE(app_db_dev_load(&c));
    EXPECT_STREQ(c.par.clk.tzone, "");
    // The failed SAVE did store GB, so sending it again would be no change and would not set the
    // zone. Emptying the region makes the second request a real change.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET region_str = ''", nullptr), 1u);
    EXPECT_EQ(save("<region>GB</region>"), "<act>SAVE</act><page>SET</page><res>SAVED</res><desc></desc>");
    ASSERT_TRUE(app_db_dev_load(&c));
    EXPECT_STREQ(c.par.clk.tzone, "TZ_LONDON");
}

// Calls the follow-ups directly with a hand-made before and after, so many groups run in one call
// and their relative order can be checked.
TEST_F(set_page, followups_run_in_their_order_after_the_write)
{
    const app_db_dev_rec_t bus = dev_add("ALA050", 0);
    const app_db_dev_rec_t clk = dev_add("ALA100", 0, 0, 0, [](app_db_dev_rec_t &r) { r.par.clk.tzone[0] = 0; });
    // 6144 | 1 is 6145. Switching the mains report off has to clear the 6144 bits and leave the
    // user's other bit, so the expected mask is 1.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET cld_msk = 6144 | 1 WHERE id = 2", nullptr), 1u);
    // Non-zero masks, so that the zeros read back later prove that the area matching was reset.
    ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_area SET and_area_a_msk = 3, and_area_b_msk = 5", nullptr), 1u);
    sys.pstn_present_flg = 1;
    const app_db_set_rec_t before = ctx.set;
    ctx.set.cen_reed_tamper_ena_flg = 0;
    ctx.set.zel_iot_ena_flg = 1;
    ctx.set.vol_local = 70;
    ctx.set.wizard_step = 16;
    snprintf(ctx.set.region_str, sizeof(ctx.set.region_str), "IT");
    ctx.set.cloud_pow_down_ena_flg = 0;
    app_db_set_rec_t was = before;
    // The old record has the mains report on and ctx has it off: it is this transition, not the
    // group alone, that makes the users' bits go.
    was.cloud_pow_down_ena_flg = 1;
    docs();
    // Messages queued by the set-up are collected and dropped, so that seq holds only what the
    // follow-ups sent.
    others.clear();
    // (the cloud group re-applies the network settings, whose server switches would mix in)
    app_term_set_followups(~0u & ~(SET_GRP_LANG | SET_GRP_CLOUD), ctx, was, {"TCP_5", "WS_LOCAL"});
    docs();
    std::vector<std::string> seq;
    // Turns the messages of interest into short texts, in sending order. Messages that match no
    // branch are left out, so an extra one of another kind would not fail the comparison.
    for (const auto &m : others) {
        if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_DEV_ACT) {
            // The parameters are raw bytes, so they are copied into the struct and not read
            // through a cast pointer.
            mod_cen_dev_act_t a;
            memcpy(&a, m.par.data(), sizeof(a));
            seq.push_back(std::string("cen ") + a.dev.subcategory_str + (a.eve_msk == VDEV_TAMPER_B_BIT ? " tamper_b" : " ?") +
                          (a.on_flg ? " on" : " off"));
        } else if (m.dest == MOD_NETMAN && m.eve == MOD_EVE_NETMAN_TCP_SERVER_ENA && m.u32_at(0) == TCP_SERVER_ZEL_IOT) {
            seq.push_back("iot server " + std::to_string(m.u32_at(4)));
        } else if (m.dest == MOD_PSTN) {
            seq.push_back("pstn " + std::to_string(m.eve) + " " + std::to_string(m.u32_at(0)));
        } else if (m.dest == MOD_PERIODIC) {
            seq.push_back("periodic " + std::to_string(m.eve) + " " + std::to_string(m.par.at(0)));
        } else if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND) {
            seq.push_back("term " + std::to_string(m.ind_kind()));
        } else if (m.dest == MOD_BUS) {
            seq.push_back("bus " + std::to_string(m.eve) + (m.eve == MOD_EVE_BUS_CFG ? " " + std::to_string(m.u32_at(4)) : ""));
        }
    }
    const std::vector<std::string> want = {
        "cen ALA001 tamper_b off", "iot server 1", "pstn 72 1", "periodic 58 1", "term 50", "bus 181",
        "bus 177 " + std::to_string(bus.id),
    };
    EXPECT_EQ(seq, want);
    // The volume goes through the hook and not through a message, so it is checked apart from seq.
    // It gets the stored 70, not the 7 shown on the page.
    EXPECT_EQ(vol_calls, 1u);
    EXPECT_EQ(vol_kind, 2u);
    EXPECT_EQ(vol_value, 70u);
    // Follows from the wizard_step of 16 placed in ctx above.
    EXPECT_EQ(sys_flg_get(sys.wizard_done_flg), 1u);
    // the stores: the users' mains bits, the area matching, the clock's zone
    EXPECT_EQ(cld_msk_of(2), "1");
    svc_db_qres_t q = nullptr;
    app_db_exe_area_rec_t a = {};
    // The fetch runs only if the select succeeded, and the result is freed once the record has
    // been copied out.
    ASSERT_TRUE(app_db_exe_area_rec_select(0, nullptr, "myid ASC", 0, 1, &q) && app_db_exe_area_rec_fetch(&a, &q));
    svc_db_qres_free(&q);
    EXPECT_EQ(a.and_area_a_msk, 0u);
    EXPECT_EQ(a.and_area_b_msk, 0u);
    app_db_dev_rec_t c = {};
    c.id = clk.id;
    ASSERT_TRUE(app_db_dev_load(&c));
    char zone[64] = "";
    ASSERT_TRUE(app_info_region_to_timezone_def_eva("IT", zone, sizeof(zone)));
    EXPECT_STREQ(c.par.clk.tzone, zone);
    sys.pstn_present_flg = 0;

    // the mains bits only when the setting is switched off, not at every save
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET cld_msk = 6144 WHERE id = 2", nullptr), 1u);
    // Old and new record are the same here, both with the mains report off. The group is set but
    // nothing was switched, so the 6144 bits stay.
    app_term_set_followups(SET_GRP_POW_DOWN | SET_GRP_GENERAL, ctx, ctx.set, {"TCP_5", "WS_LOCAL"});
    EXPECT_EQ(cld_msk_of(2), "6144");
    // the reed switched on: no device activity
    docs();
    others.clear();
    ctx.set.cen_reed_tamper_ena_flg = 1;
    // In the first run the reed was off and the central's tamper_b was sent as off; with the reed
    // on, no such message may be sent at all.
    app_term_set_followups(SET_GRP_REED, ctx, before, {"TCP_5", "WS_LOCAL"});
    docs();
    for (const auto &m : others) EXPECT_FALSE(m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_DEV_ACT);
}

TEST_F(set_page, wizard_session_belongs_to_the_local_screen_until_step_16)
{
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET wizard_step = 3", nullptr), 1u);
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 6);
    docs();
    // a LAN client: no step, no session
    rx(req("MENU", "TCP_6", "<act>LOAD</act><page>SET</page>"), COM_SOURCE_WS_WIFI, "TCP_6", 6);
    std::string lan;
    // Keeps the last document that starts as a response, as other documents may be among those
    // collected.
    for (const auto &d : docs())
        if (d.rfind("<Response", 0) == 0) lan = d;
    EXPECT_EQ(el(lan, "step"), "-1") << lan;
    char owner[64] = "";
    // Answering the LAN client must not have opened a maintenance session as a side effect.
    EXPECT_FALSE(app_cen_exe_maint_owner_get(owner, sizeof(owner)));
    // another owner holds maintenance: the local screen sees no step either
    ASSERT_TRUE(app_cen_exe_maint_set(1, "TCP_9", "WS_WIFI", 0));
    EXPECT_EQ(el(menu("SET", "LOAD"), "step"), "-1");
    ASSERT_TRUE(app_cen_exe_maint_set(0, "TCP_9", "WS_WIFI", 0));
    // the local screen owns the wizard's session and the installer's rights with it
    EXPECT_EQ(el(menu("SET", "LOAD"), "step"), "3");
    ASSERT_TRUE(app_cen_exe_maint_owner_get(owner, sizeof(owner)));
    EXPECT_STREQ(owner, "TCP_5");
    term_ses_t s = {};
    ASSERT_TRUE(mod_term_ses_get(5, &s));
    EXPECT_EQ(s.role, static_cast<u32>(UTIL_PNL_USER_ROLE_INST));
    // No login took place in this test; the SAVE passes on the installer's role that came with the
    // session.
    EXPECT_EQ(el(save("<texit>11</texit>"), "res"), "SAVED");
    EXPECT_EQ(set_rd().texit, 11u);
    // the last step: the session and its rights end, the engine runs, the clock's state is sent
    docs();
    others.clear();
    // This request is still accepted on the session's rights and ends them, so the very next SAVE
    // below is refused.
    EXPECT_EQ(el(save("<step>16</step>"), "res"), "SAVED");
    EXPECT_FALSE(app_cen_exe_maint_owner_get(owner, sizeof(owner)));
    ASSERT_TRUE(mod_term_ses_get(5, &s));
    EXPECT_EQ(s.user_id, 0u);
    EXPECT_EQ(sys_flg_get(sys.wizard_done_flg), 1u);
    // Counts the clock indications, so that a doubled one fails the test just as a missing one
    // does.
    u32 rtc = 0;
    for (const auto &m : others) rtc += m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND && m.ind_kind() == TERM_IND_STATUS_RTC;
    EXPECT_EQ(rtc, 1u);
    EXPECT_EQ(el(save("<texit>12</texit>"), "res"), "ERROR");
    // after the wizard a LOAD opens nothing
    EXPECT_EQ(el(menu("SET", "LOAD"), "step"), "16");
    EXPECT_FALSE(app_cen_exe_maint_owner_get(owner, sizeof(owner)));
}

TEST_F(set_page, erase_answers_first_then_runs_its_steps_in_order)
{
    namespace fs = std::filesystem;
    // Files for the erase to find. All of them must be gone at the reboot except 10001.wav, which
    // has to survive although it lies in the same folder as 00005.wav.
    for (const char *f : {"data/pnl.db-journal", "custom/audio/wav/00005.wav", "custom/audio/wav/10001.wav", "tvcc/a.jpg", "tvcc/b.jpg"}) {
        fs::create_directories(fs::path(f).parent_path());
        std::ofstream(f) << "x";
    }
    EXPECT_EQ(el(menu("SET", "ERASE"), "res"), "ERROR");            // an installer only
    EXPECT_EQ(erase_log, "");
    as(1);
    EXPECT_EQ(menu("SET", "ERASE"), "<act>ERASE</act><page>SET</page><res>ERASING</res><desc></desc>");
    // The repeated request gets the same answer, but the log below holds a single "start;", so it
    // did not start a second erase.
    EXPECT_EQ(menu("SET", "ERASE"), "<act>ERASE</act><page>SET</page><res>ERASING</res><desc></desc>");
    EXPECT_EQ(erase_log, "start;");                                 // one erase
    // the counter failing: nothing else
    erase_log.clear();
    erase_inc_ok = 0;
    // Called directly, because the fake start only writes to the log and runs nothing. A 0 from
    // the counter ends the run before any file is deleted or any request sent.
    EXPECT_EQ(app_term_set_erase_run(), 0);
    EXPECT_EQ(erase_log, "inc;");
    EXPECT_TRUE(fs::exists("data/pnl.db"));
    erase_log.clear();
    erase_inc_ok = 1;
    EXPECT_EQ(app_term_set_erase_run(), 1);
    // Both requests go out before the wait, and the reboot comes last.
    EXPECT_EQ(erase_log, "inc;psc 33 00000000;psc 68 0000000001;wait 1000;reboot;");
    EXPECT_EQ(erase_files_at_reboot, "-data/pnl.db -data/pnl.db-journal -custom/audio/wav/00005.wav +custom/audio/wav/10001.wav "
                                     "-tvcc/a.jpg -tvcc/b.jpg ");
    // a new erase may start again (only a test's reboot returns)
    erase_log.clear();
    // The completed run has to release the mark that made the second request above start nothing.
    menu("SET", "ERASE");
    EXPECT_EQ(erase_log, "start;");
}
