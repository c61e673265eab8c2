// The scene requests: the scene's XML form both ways, the edit-or-insert choice, the steps and the
// rollback of a failed one, the list filter, the deletion of what is not built in, the run request
// and who may ask for it.
#include "engine/cen_int.h"
#include "engine/mod_login.h"
#include "terminal/term_page_env.h"
#include "terminal/term_scene.h"

// Requests go in through ask(); what they did is read back from the tables by row(), steps() and
// scenes(), as XML by loaded(), and from the rebuild flag by rebuild_take(). A write answers with
// an empty string, also when it was refused by the database or had nothing to do, so the tests
// have to look at the stored state and not just at the answer.
class scene_req : public page_env {
protected:
    // Two devices for the steps, added anew for each test; their ids and tags are known just at
    // run time, so the expected strings are built from them.
    app_db_dev_rec_t relay{}, siren{};
    void SetUp() override
    {
        page_env::SetUp();
        relay = dev_add("ALA019", 1);
        siren = dev_add("ALA016", 1);
        // Cleared after the devices are added, so that a flag found later comes from the requests
        // of the test.
        scene_var.rebuild_flg = 0;
        // Roles 0 and 3 may not write scenes, so the tests run as one that may; the last test
        // changes the role itself.
        as(UTIL_PNL_USER_ROLE_POWERUSER);
    }
    // Reads and clears in one atomic step, so a flag set between a separate read and write could
    // not be lost. Each call tells whether a rebuild was asked for since the last one; it is a
    // flag and not a count, so two writes in a row still give 1.
    static u32 rebuild_take(void) { return __atomic_exchange_n(&scene_var.rebuild_flg, 0, __ATOMIC_ACQ_REL); }
    // The stored fields of a scene: "name|ena|lock|home|secofday|days|trig_eve|trig_flg".
    static std::string row(const std::string &tag)
    {
        // A NULL in one column makes the whole concatenation NULL in SQLite, so an unset field
        // spoils the string instead of passing unseen. The time is in seconds, 7:30 being 7 * 3600
        // + 30 * 60 = 27000. The days are bits from Monday = 1 to Sunday = 64, so Mo, We and Su
        // give 1 + 4 + 64 = 69.
        return qf("SELECT name_str || '|' || ena_flg || '|' || lock_flg || '|' || home_flg || '|' || timer_secofday || '|' || "
                  "timer_dayofweek_msk || '|' || trig_eve || '|' || trig_eve_flg FROM tbl_scene WHERE tag_str = '" + tag + "'");
    }
    // The steps of a scene: "ord:device id:command:value:delay" joined by " ".
    static std::string steps(const std::string &tag)
    {
        // group_concat promises no order of its own, hence the inner select sorted by ord. It
        // gives NULL for no rows, which ifnull turns into ''; a scene without steps and a tag
        // without a scene therefore read the same.
        return qf("SELECT ifnull(group_concat(p.ord || ':' || p.dev_id || ':' || p.dev_cmd_str || ':' || p.dev_par_str || "
                  "':' || p.delay_sec, ' '), '') FROM (SELECT * FROM tbl_scene_par ORDER BY ord) p JOIN tbl_scene s ON s.id = "
                  "p.scene_id WHERE s.tag_str = '" + tag + "'");
    }
    static std::string scenes(void) { return qf("SELECT group_concat(tag_str, ' ') FROM (SELECT tag_str FROM tbl_scene ORDER BY id)"); }
    // The text in more follows the commandId directly and so has to begin with a space, as in "
    // delay=\"3\"".
    static std::string step(const app_db_dev_rec_t &d, const char *cmd, const char *more = "")
    {
        return std::string("<Step deviceId=\"") + d.tag_str + "\" commandId=\"" + cmd + "\"" + more + "/>";
    }
    // The answer's "Scene" element of tag in a SCENE_LOAD of every scene.
    static std::string loaded(const std::string &tag)
    {
        const std::string all = ask("SCENE_LOAD", "");
        // The closing quote is part of the search, so S1 does not find S10.
        const size_t at = all.find("<Scene id=\"" + tag + "\"");
        if (at == std::string::npos) return "<none>";
        // The 8 is the length of "</Scene>", which keeps the closing tag in the result.
        return all.substr(at, all.find("</Scene>", at) + 8 - at);
    }
};

TEST_F(scene_req, xml_form_both_ways)
{
    const std::string id = std::to_string(relay.id), rt = relay.tag_str;
    // load_tail is what follows the id in the loaded element. It is not the input again: days come
    // back in week order (Su,We,Mo as Mo,We,Su), all seven as Wk (mask 127), and left-out
    // attributes with their defaults. The time is kept even when the schedule is off: 23:59 is
    // stored as 86340. "@R" stands for the relay's tag.
    static const struct { const char *name, *scene, *row, *load_tail; } cases[] = {
        {"days in any order, flags, time",
         "<Scene id=\"\" desc=\"Evening\" home=\"TRUE\" lock=\"TRUE\" triggeredByEna=\"TRUE\" triggeredBy=\"12\">"
         "<Scheduling><Ena>TRUE</Ena><Days>Su,We,Mo</Days><Hour>7</Hour><Minutes>30</Minutes></Scheduling></Scene>",
         "Evening|1|1|1|27000|69|12|1",
         "desc=\"Evening\" home=\"TRUE\" lock=\"TRUE\" permanent=\"FALSE\" triggeredByEna=\"TRUE\" triggeredBy=\"12\">"
         "<Scheduling><Ena>TRUE</Ena><Days>Mo,We,Su</Days><Hour>7</Hour><Minutes>30</Minutes></Scheduling><Steps /></Scene>"},
        {"every day as Wk",
         "<Scene id=\"\" desc=\"Daily\"><Scheduling><Ena>FALSE</Ena><Days>Wk</Days><Hour>23</Hour><Minutes>59</Minutes>"
         "</Scheduling></Scene>",
         "Daily|0|0|0|86340|127|0|0",
         "desc=\"Daily\" home=\"FALSE\" lock=\"FALSE\" permanent=\"FALSE\" triggeredByEna=\"FALSE\" triggeredBy=\"0\">"
         "<Scheduling><Ena>FALSE</Ena><Days>Wk</Days><Hour>23</Hour><Minutes>59</Minutes></Scheduling><Steps /></Scene>"},
        {"no schedule, flags other than TRUE are off",
         "<Scene id=\"\" desc=\"Plain\" home=\"true\" lock=\"1\"/>",
         "Plain|0|0|0|0|0|0|0",
         "desc=\"Plain\" home=\"FALSE\" lock=\"FALSE\" permanent=\"FALSE\" triggeredByEna=\"FALSE\" triggeredBy=\"0\">"
         "<Scheduling><Ena>FALSE</Ena><Days></Days><Hour>0</Hour><Minutes>0</Minutes></Scheduling><Steps /></Scene>"},
        {"steps with value and delay",
         "<Scene id=\"\" desc=\"Lights\"><Steps><Step deviceId=\"@R\" commandId=\"C01901\" value=\"12\" delay=\"5\"/>"
         "<Step deviceId=\"@R\" commandId=\"C01902\"/></Steps></Scene>",
         "Lights|0|0|0|0|0|0|0",
         "desc=\"Lights\" home=\"FALSE\" lock=\"FALSE\" permanent=\"FALSE\" triggeredByEna=\"FALSE\" triggeredBy=\"0\">"
         "<Scheduling><Ena>FALSE</Ena><Days></Days><Hour>0</Hour><Minutes>0</Minutes></Scheduling><Steps>"
         "<Step deviceId=\"@R\" commandId=\"C01901\" value=\"12\" delay=\"5\" />"
         "<Step deviceId=\"@R\" commandId=\"C01902\" value=\"\" delay=\"0\" /></Steps></Scene>"},
    };
    // The database starts with the scenes S1 to S3, so the first new one is S4 and each case takes
    // the next tag. The fourth case ends up as S7, which the check after the loop relies on.
    u32 n = 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "S" + std::to_string(++n);
        std::string body = c.scene;
        // Runs until no mark is left. This ends because the device tag put in does not contain
        // "@R" itself.
        for (size_t at; (at = body.find("@R")) != std::string::npos;) body.replace(at, 2, rt);
        EXPECT_EQ(ask("SCENE_NEW", body), "");
        EXPECT_EQ(rebuild_take(), 1u);
        EXPECT_EQ(row(tag), c.row);
        std::string tail = c.load_tail;
        for (size_t at; (at = tail.find("@R")) != std::string::npos;) tail.replace(at, 2, rt);
        EXPECT_EQ(loaded(tag), "<Scene id=\"" + tag + "\" " + tail);
    }
    // Seen in the table, a step without value and delay holds an empty string and 0, and the
    // numbering starts at 1.
    EXPECT_EQ(steps("S7"), "1:" + id + ":C01901:12:5 2:" + id + ":C01902::0");
}

TEST_F(scene_req, edit_finds_its_scene_by_tag_and_an_unknown_tag_is_new)
{
    // The tags expected below count on exactly these three scenes being there at the start.
    ASSERT_EQ(scenes(), "S1 S2 S3");
    // The cases form a chain, each starting from what the one before it stored, so their order
    // matters. A flag left out of an edit goes off, while a name left out stays. A time out of
    // range is dropped as a whole: 8:60 does not become 8:00 (28800) but leaves the 25200 of 7:00,
    // although the days change from 1 to 2. S99 is not taken as the tag of the new scene, which
    // gets the next one, S4.
    static const struct { const char *name, *type, *scene, *scenes, *tag, *row; } cases[] = {
        {"edit of S2 with desc", "SCENE_EDIT", "<Scene id=\"S2\" desc=\"Panic\" home=\"TRUE\"/>", "S1 S2 S3", "S2",
         "Panic|0|0|1|0|0|0|0"},
        {"edit of S2 without desc keeps its name", "SCENE_EDIT", "<Scene id=\"S2\" lock=\"TRUE\"/>", "S1 S2 S3", "S2",
         "Panic|0|1|0|0|0|0|0"},
        {"a schedule time", "SCENE_EDIT",
         "<Scene id=\"S2\"><Scheduling><Ena>TRUE</Ena><Days>Mo</Days><Hour>7</Hour><Minutes>0</Minutes></Scheduling></Scene>",
         "S1 S2 S3", "S2", "Panic|1|0|0|25200|1|0|0"},
        {"hour 24 keeps the stored time", "SCENE_EDIT",
         "<Scene id=\"S2\"><Scheduling><Ena>TRUE</Ena><Days>Tu</Days><Hour>24</Hour><Minutes>0</Minutes></Scheduling></Scene>",
         "S1 S2 S3", "S2", "Panic|1|0|0|25200|2|0|0"},
        {"minutes 60 keep the stored time", "SCENE_EDIT",
         "<Scene id=\"S2\"><Scheduling><Ena>TRUE</Ena><Days>Tu</Days><Hour>8</Hour><Minutes>60</Minutes></Scheduling></Scene>",
         "S1 S2 S3", "S2", "Panic|1|0|0|25200|2|0|0"},
        {"edit of a tag that names no scene", "SCENE_EDIT", "<Scene id=\"S99\" desc=\"Night\"/>", "S1 S2 S3 S4", "S4",
         "Night|0|0|0|0|0|0|0"},
        {"new from a stored scene: a copy with its own tag", "SCENE_NEW", "<Scene id=\"S4\" desc=\"Night 2\"/>",
         "S1 S2 S3 S4 S5", "S5", "Night 2|0|0|0|0|0|0|0"},
        {"a name of 65 characters is not taken", "SCENE_EDIT",
         "<Scene id=\"S5\" desc=\"12345678901234567890123456789012345678901234567890123456789012345\"/>",
         "S1 S2 S3 S4 S5", "S5", "Night 2|0|0|0|0|0|0|0"},
        {"no Scene element: nothing", "SCENE_EDIT", "<Scenes/>", "S1 S2 S3 S4 S5", "S5", "Night 2|0|0|0|0|0|0|0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask(c.type, c.scene), "");
        // The full list is compared in each case, so an edit that inserts a scene by mistake
        // shows, as does a new one that overwrites its source.
        EXPECT_EQ(scenes(), c.scenes);
        EXPECT_EQ(row(c.tag), c.row);
    }
}

TEST_F(scene_req, steps_replace_the_old_ones_skipping_unknown_and_deleted_devices)
{
    // This device keeps its row and is just marked deleted, unlike AL999, which has none; both
    // have to be skipped.
    app_db_dev_rec_t gone = dev_add("ALA019", 1);
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET del_flg = 1 WHERE id = " + std::to_string(gone.id)).c_str(), nullptr), 1u);
    const std::string r = std::to_string(relay.id), s = std::to_string(siren.id);
    // Gives S2 a step to lose, so that the first case proves a replacement and not just an
    // insertion.
    ask("SCENE_EDIT", "<Scene id=\"S2\"><Steps>" + step(siren, "C01601") + "</Steps></Scene>");
    ASSERT_EQ(steps("S2"), "1:" + s + ":C01601::0");
    // The numbers stay without gaps when a step is skipped: of three steps with an unknown one in
    // the middle, the last is stored as 2 and not 3. The device is looked up before the command. A
    // step that lacks its commandId ends the walk if its device is known, but is merely passed
    // over if the device is unknown.
    static const struct { const char *name; std::string steps, want; } cases[] = {
        {"three steps, the middle one unknown",
         step(relay, "C01901") + "<Step deviceId=\"AL999\" commandId=\"C01901\"/>" + step(siren, "C01602", " delay=\"3\""),
         "1:" + r + ":C01901::0 2:" + s + ":C01602::3"},
        {"a deleted device is skipped", step(gone, "C01901") + step(relay, "C01902"), "1:" + r + ":C01902::0"},
        {"a step without commandId ends the walk, the steps before it stay",
         step(relay, "C01901") + "<Step deviceId=\"" + std::string(siren.tag_str) + "\"/>" + step(siren, "C01601"),
         "1:" + r + ":C01901::0"},
        {"an unknown device without commandId is only skipped",
         "<Step deviceId=\"AL999\"/>" + step(siren, "C01601"), "1:" + s + ":C01601::0"},
        {"no Steps: the old steps go", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last case sends no Steps element at all, and that clears the stored steps just as a
        // new list would replace them. An edit that means to keep its steps has to send them
        // again.
        const std::string body = c.steps.empty() ? "<Scene id=\"S2\"/>" : "<Scene id=\"S2\"><Steps>" + c.steps + "</Steps></Scene>";
        EXPECT_EQ(ask("SCENE_EDIT", body), "");
        EXPECT_EQ(steps("S2"), c.want);
        EXPECT_EQ(rebuild_take(), 1u);
    }
    // the loaded steps leave out a step whose device row is gone
    ask("SCENE_EDIT", "<Scene id=\"S2\"><Steps>" + step(relay, "C01901") + step(siren, "C01601") + "</Steps></Scene>");
    // Here the row itself goes, not just its flag set, and after the step was stored. The load has
    // to cope with a step that has no device, and still list the siren's step after it.
    ASSERT_EQ(svc_db_exec(("DELETE FROM tbl_dev WHERE id = " + r).c_str(), nullptr), 1u);
    EXPECT_EQ(loaded("S2").find("C01901"), std::string::npos) << loaded("S2");
    EXPECT_NE(loaded("S2").find("<Step deviceId=\"" + std::string(siren.tag_str) + "\" commandId=\"C01601\""), std::string::npos);
}

TEST_F(scene_req, a_failed_step_insertion_keeps_the_old_scene_and_steps)
{
    // The trigger refuses one particular command, so a failure can be placed at a chosen step.
    // RAISE(ABORT) undoes just the failing statement; the rows written before it in the same
    // transaction stay until the code under test rolls back. A temporary trigger is seen only by
    // the connection that made it, so the requests have to use that one.
    ASSERT_EQ(svc_db_exec("CREATE TEMP TRIGGER step_fail BEFORE INSERT ON tbl_scene_par WHEN NEW.dev_cmd_str = 'FAIL' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                          nullptr),
              1u);
    const std::string s = std::to_string(siren.id);
    ask("SCENE_EDIT", "<Scene id=\"S2\" desc=\"Panic\"><Steps>" + step(siren, "C01601") + "</Steps></Scene>");
    // Also clears the flag, without which the check for 0 after each failed request would mean
    // nothing.
    ASSERT_EQ(rebuild_take(), 1u);
    // Counts the steps of all scenes, so that steps left behind by a new scene that was itself
    // removed are found too.
    const std::string all_steps = qf("SELECT COUNT(*) FROM tbl_scene_par");
    static const struct { const char *name, *type, *head; } cases[] = {
        {"edit", "SCENE_EDIT", "<Scene id=\"S2\" desc=\"Changed\" home=\"TRUE\">"},
        {"new", "SCENE_NEW", "<Scene id=\"\" desc=\"Fresh\">"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The relay's step goes in first and succeeds, so there is something to undo when the
        // second one fails. The answer is empty as after a success; just the checks below show
        // that nothing was kept.
        EXPECT_EQ(ask(c.type, std::string(c.head) + "<Steps>" + step(relay, "C01901") + step(siren, "FAIL") +
                                  "</Steps></Scene>"),
                  "");
        EXPECT_EQ(row("S2"), "Panic|0|0|0|0|0|0|0");
        EXPECT_EQ(steps("S2"), "1:" + s + ":C01601::0");
        EXPECT_EQ(scenes(), "S1 S2 S3");
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_scene_par"), all_steps);
        // A rolled-back request changed nothing, so it must not ask for a rebuild either.
        EXPECT_EQ(rebuild_take(), 0u);
    }
    // A temporary trigger lasts as long as its connection, so it is dropped rather than left for
    // whatever uses that connection next.
    ASSERT_EQ(svc_db_exec("DROP TRIGGER step_fail", nullptr), 1u);
}

TEST_F(scene_req, load_filter_and_built_in_scenes)
{
    // Becomes S4, the one scene here that is not built in and so loads with permanent FALSE.
    ask("SCENE_NEW", "<Scene id=\"\" desc=\"Mine\"/>");
    // A filter that matches nothing gives no scene, never the full list: that holds for the quoted
    // tags and for an id without its attribute. The full list comes just when there is no id
    // element, be par absent or empty.
    static const struct { const char *name, *body; const char *tags; } cases[] = {
        {"every scene in id order", "", "S1:TRUE S2:TRUE S3:TRUE S4:FALSE"},
        {"one by its tag", "<par><id id=\"S4\"/></par>", "S4:FALSE"},
        {"a quote in the tag stays inside the literal", "<par><id id=\"S1' OR '1'='1\"/></par>", ""},
        {"a short quoted tag", "<par><id id=\"x'--\"/></par>", ""},
        {"an id element without the attribute", "<par><id/></par>", ""},
        {"par without id: every scene", "<par/>", "S1:TRUE S2:TRUE S3:TRUE S4:FALSE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = ask("SCENE_LOAD", c.body);
        // The root element is there even when no scene matches.
        ASSERT_EQ(a.rfind("<Scenes", 0), 0u) << a;
        std::string got;
        // [^>]* cannot leave the tag, so the permanent flag found belongs to the same scene as the
        // id.
        static const std::regex re("<Scene id=\"([^\"]*)\"[^>]* permanent=\"([A-Z]+)\"");
        for (std::sregex_iterator it(a.begin(), a.end(), re), end; it != end; ++it)
            got += (got.empty() ? "" : " ") + (*it)[1].str() + ":" + (*it)[2].str();
        EXPECT_EQ(got, c.tags);
    }
    // The quoted tags must not have changed the table either.
    EXPECT_EQ(scenes(), "S1 S2 S3 S4");
}

TEST_F(scene_req, delete_removes_a_scene_and_its_steps_but_never_a_built_in_one)
{
    // S1 gets a step of its own so that the loop can show that a refused deletion leaves the steps
    // alone, not just the scene row.
    ask("SCENE_EDIT", "<Scene id=\"S1\"><Steps>" + step(relay, "C01901") + "</Steps></Scene>");
    ask("SCENE_NEW", "<Scene id=\"\" desc=\"Mine\"><Steps>" + step(relay, "C01901") + step(siren, "C01601") + "</Steps></Scene>");
    // the built-in scenes' own steps besides
    const u32 base = static_cast<u32>(std::stoul(qf("SELECT COUNT(*) FROM tbl_scene_par WHERE scene_id > 3")));
    ASSERT_EQ(base, 2u);
    ASSERT_EQ(steps("S1"), "1:" + std::to_string(relay.id) + ":C01901::0");
    // Drops the flag set by the two requests above; otherwise the first refused deletion would
    // seem to ask for a rebuild.
    rebuild_take();
    // The quoted tag would match all scenes if it were pasted into the SQL as it is. The real
    // deletion comes last because the cases before it need S4 in place: it takes the scene and its
    // two steps and is the one case that sets the rebuild flag.
    static const struct { const char *name, *tag, *scenes, *steps; u32 rebuild; } cases[] = {
        {"built in", "S1", "S1 S2 S3 S4", "2", 0},
        {"unknown", "S9", "S1 S2 S3 S4", "2", 0},
        {"quoted", "S4' OR '1'='1", "S1 S2 S3 S4", "2", 0},
        {"empty", "", "S1 S2 S3 S4", "2", 0},
        {"a scene of the user", "S4", "S1 S2 S3", "0", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask("SCENE_DELETE", std::string("<Scene>") + c.tag + "</Scene>"), "");
        EXPECT_EQ(scenes(), c.scenes);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_scene_par WHERE scene_id > 3"), c.steps);
        EXPECT_EQ(steps("S1"), "1:" + std::to_string(relay.id) + ":C01901::0");
        EXPECT_EQ(rebuild_take(), c.rebuild);
    }
}

// A scene runs for a known user only: a PIN that is a user's code (judged here, once, for this
// source) or the session's login. The run names that user by id; a made-up PIN runs nothing.
TEST_F(scene_req, run_request_carries_the_code_or_the_logged_in_users)
{
    // Answers the PIN checks on the spot with the login module's own routine, so the codes are
    // judged against tbl_user as set up below and not by a stub with fixed answers.
    term_login_fn = [](mod_login_req_t *req, mod_login_res_t *res) {
        login_req_proc(req, res);
        return 1;
    };
    mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    // Gives the two users already in the table known codes, which the installer case needs: 11111
    // is a valid code there and is still refused for a command.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET code_str = '11111' WHERE id = 1; UPDATE tbl_user SET code_str = '22222' WHERE id = 2",
                          nullptr), 1u);
    const u32 owner = user_add(UTIL_PNL_USER_ROLE_POWERUSER, "24680", "Owner");
    const u32 plain = user_add(UTIL_PNL_USER_ROLE_USER, "13579", "Plain");
    const u32 six = user_add(UTIL_PNL_USER_ROLE_USER, "654321", "Six");
    const std::string o = std::to_string(owner), p = std::to_string(plain), x = std::to_string(six);
    // the run record sent: "source|user|tag|row|check"; "" when none
    const auto run = [] {
        // Looks at run requests alone and then empties the list, so each case sees its own. The
        // second field of the result is code_str, which in these cases carries the user's id and
        // not the PIN that was typed.
        std::string out;
        for (const auto &m : others) {
            if (m.dest != MOD_SCENECMD || m.eve != MOD_EVE_SCENECMD_RUN) continue;
            mod_scenecmd_run_t r;
            EXPECT_EQ(m.par.size(), sizeof(r));
            memcpy(&r, m.par.data(), sizeof(r));
            out += std::string(r.ses_id_str) + "|" + r.code_str + "|" + r.tag_str + "|" + std::to_string(r.row_id) + "|" +
                   std::to_string(r.code_check_flg);
        }
        others.clear();
        return out;
    };
    const std::string vouched = std::to_string(SCENECMD_CODE_CHECK | SCENECMD_USER);
    // login is 0 for nobody, 1 for the owner and 2 for the owner with the duress mark. A PIN among
    // the Arguments comes first, and a wrong one is not rescued by the login. The password counts
    // if there is no Arguments element; even an empty one shuts it out. The login comes last. A
    // tag of eight characters is passed on without asking whether the scene exists, while one of
    // nine is dropped. The dropped requests answer as emptily as a run, so just sent tells them
    // apart.
    const struct { const char *name; u32 login; std::string body; const char *answer; std::string sent; } cases[] = {
        {"START with a user's PIN, nobody logged in", 0,
         "<Command>START</Command><Scene>S4</Scene><Arguments><Argument id=\"AREAS\">1</Argument>"
         "<Argument id=\"PIN\">13579</Argument></Arguments>",
         "", "TCP_5|" + p + "|S4|0|" + vouched},
        {"a made-up PIN runs nothing", 0,
         "<Command>START</Command><Scene>S1</Scene><Arguments><Argument id=\"PIN\">00000</Argument></Arguments>", "ERROR 001",
         ""},
        {"the installer's PIN is not a command's", 0,
         "<Command>START</Command><Scene>S1</Scene><Arguments><Argument id=\"PIN\">11111</Argument></Arguments>", "ERROR 001",
         ""},
        {"PLAY with the password", 0, "<Command>PLAY</Command><Scene>S1234567</Scene><Authentication password=\"654321\"/>",
         "", "TCP_5|" + x + "|S1234567|0|" + vouched},
        {"the password does not count beside Arguments", 0,
         "<Command>START</Command><Scene>S4</Scene><Arguments/><Authentication password=\"654321\"/>", "ERROR 001", ""},
        {"a PIN of four digits is none", 0,
         "<Command>START</Command><Scene>S4</Scene><Arguments><Argument id=\"PIN\">1234</Argument></Arguments>",
         "ERROR 001", ""},
        {"no code, nobody logged in", 0, "<Command>START</Command><Scene>S4</Scene>", "ERROR 001", ""},
        {"no code, logged in: the user's", 1, "<Command>START</Command><Scene>S4</Scene>", "", "TCP_5|" + o + "|S4|0|" + vouched},
        {"logged in with the duress code: marked", 2, "<Command>START</Command><Scene>S4</Scene>", "",
         "TCP_5|" + o + "|S4|0|" + std::to_string(SCENECMD_CODE_CHECK | SCENECMD_USER | SCENECMD_DURESS)},
        {"a given PIN wins over the login", 1,
         "<Command>START</Command><Scene>S4</Scene><Arguments><Argument id=\"PIN\">13579</Argument></Arguments>", "",
         "TCP_5|" + p + "|S4|0|" + vouched},
        {"a wrong PIN is refused although logged in", 1,
         "<Command>START</Command><Scene>S4</Scene><Arguments><Argument id=\"PIN\">97531</Argument></Arguments>", "ERROR 001",
         ""},
        {"STOP does nothing", 1, "<Command>STOP</Command><Scene>S4</Scene>", "", ""},
        {"a tag of nine characters", 1, "<Command>START</Command><Scene>S12345678</Scene>", "", ""},
        {"no tag", 1, "<Command>START</Command>", "", ""},
        {"no command", 1, "<Scene>S4</Scene>", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);       // every case with all its tries
        as_user(c.login ? owner : 0);
        // The mark sits in the session, and term_ses_cur() goes by cur_ses_id, so session 5, the
        // one the requests come from as TCP_5, is made current for a moment and 0 is put back
        // before the request. This has to follow as_user, which sets up the login being marked.
        if (c.login == 2) {
            term_var.cur_ses_id = 5;
            term_ses_cur()->duress_flg = 1;
            term_var.cur_ses_id = 0;
        }
        others.clear();
        const std::string a = ask("SCENE_CMD", c.body);
        // No answer may repeat a user's code, whether the request ran or was refused.
        for (const char *code : {"24680", "13579", "654321"}) EXPECT_EQ(a.find(code), std::string::npos);
        EXPECT_EQ(a.empty() ? "" : "ERROR " + el(a, "ErrorCode"), c.answer) << a;
        EXPECT_EQ(run(), c.sent);
    }
}

TEST_F(scene_req, writes_need_a_power_user_and_refusals_change_nothing)
{
    // The four characters of want are the roles 0 to 3 in that order, 1 meaning allowed. So "0110"
    // lets roles 1 and 2 write scenes but not role 3, while "0111" shuts out role 0 alone.
    static const struct { const char *type, *page, *act, *want; } rights[] = {
        {"SCENE_NEW", nullptr, nullptr, "0110"},    {"SCENE_EDIT", nullptr, nullptr, "0110"},
        {"SCENE_DELETE", nullptr, nullptr, "0110"}, {"SCENE_LOAD", nullptr, nullptr, "1111"},
        {"SCENE_CMD", nullptr, nullptr, "1111"},    {"MENU", "DASH", "LOAD", "1111"},
        {"MENU", "DASH", "USER_EVENT", "0111"},     {"MENU", "AUTOMATION", "CATALOG_LOAD", "1111"},
    };
    for (const auto &c : rights) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.act ? c.act : ""));
        const term_right_t need = term_right_need(c.type, c.page, c.act);
        std::string got;
        for (u32 role : {0u, 1u, 2u, 3u}) got += term_right_role_tst(need, role) ? '1' : '0';
        EXPECT_EQ(got, c.want);
    }
    // The two roles that "0110" refuses, now tried with real requests: the table above tests the
    // rule, this loop that the requests obey it.
    for (u32 role : {0u, 3u}) {
        SCOPED_TRACE(role);
        as(role);
        for (const char *type : {"SCENE_NEW", "SCENE_EDIT", "SCENE_DELETE"}) {
            const std::string body = strcmp(type, "SCENE_DELETE") == 0 ? "<Scene>S4</Scene>" : "<Scene id=\"S2\" desc=\"X\"/>";
            // The code tells the two refusals apart: 005 for role 0, 006 for role 3.
            EXPECT_EQ(el(ask(type, body), "ErrorCode"), role ? "006" : "005") << type;
        }
        EXPECT_EQ(scenes(), "S1 S2 S3");
        // The row starts with the name, and rfind from position 0 looks just there, so this fails
        // if the refused edit had renamed S2 to X.
        EXPECT_EQ(row("S2").rfind("X|", 0), std::string::npos);
    }
}
