// The DASH page (the planned scene runs in the local calendar, the purge of old runs, the
// schedule-ready flag, the user's changes of runs) and the AUTOMATION page (the catalogue's
// automation kinds and the models of one).
#include <ctime>
#include "terminal/term_page_env.h"
#include "terminal/term_scene.h"

// Each test starts from an empty run table and the user role, puts its runs straight into the RAM
// table with run_add, sends a request through menu, and compares the whole answer text and then
// the rows left behind. The time zone and sys.scene_flg outlive a test, so TearDown puts both
// back.
class dash_page : public page_env {
protected:
    // Zone text found at SetUp; when it is empty, TearDown removes TZ instead of setting it.
    std::string old_tz;
    void SetUp() override
    {
        page_env::SetUp();
        const char *t = getenv("TZ");
        old_tz = t ? t : "";
        // old_tz is filled before this assertion because googletest still runs TearDown after a
        // fatal failure in SetUp. The empty table matters too: the user event test writes the run
        // ids 1 and 2 as literals.
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_scene", nullptr), 1u);
        as(UTIL_PNL_USER_ROLE_USER);
    }
    void TearDown() override
    {
        if (old_tz.empty()) unsetenv("TZ");
        else setenv("TZ", old_tz.c_str(), 1);
        // Changing the environment is not enough: localtime_r need not read TZ again by itself, so
        // the C library is told to.
        tzset();
        // A LOAD answers LOADED or WAIT by this flag, so a value left at 1 would change the result
        // in a later test.
        sys.scene_flg = 0;
        page_env::TearDown();
    }
    static void zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    // The record goes in with id 0 and the insert gets it by pointer; the id is read back from it,
    // so callers can name the run in requests and expected texts.
    static u32 run_add(u32 st, u32 scene_id, u32 dow, u32 ts)
    {
        app_db_exe_scene_rec_t r = {0, st, scene_id, dow, ts, 0, 0};
        EXPECT_EQ(app_db_exe_scene_rec_insert(&r), 1u);
        return r.id;
    }
    // The rows are sorted in the inner query and then joined, which gives one text for the whole
    // table, such as "1:5 2:4" for run 1 in state 5 and run 2 in state 4.
    static std::string states(void) { return qr("SELECT group_concat(id || ':' || st, ' ') FROM (SELECT * FROM tbl_exe_scene ORDER BY id)"); }
    static u32 st_ind_cnt(void)
    {
        // Each matching message adds 1. The list is emptied afterwards, so a second call counts
        // only what was sent in between.
        u32 n = 0;
        for (const auto &m : others) n += m.dest == MOD_SCENE && m.eve == MOD_EVE_SCENE_ST_IND;
        others.clear();
        return n;
    }
};

TEST_F(dash_page, load_lists_the_runs_in_the_local_calendar)
{
    app_db_scene_rec_t s;
    app_db_scene_rec_getdef(&s);
    snprintf(s.name_str, sizeof(s.name_str), "Morning");
    ASSERT_EQ(app_db_scene_rec_insert(&s), 1u);
    // zones far from the panel clock's: the local day and hour differ from the UTC ones
    for (const char *tz : {"<+13>-13", "<-11>11", "UTC0"}) {
        SCOPED_TRACE(tz);
        // POSIX zone texts carry the reversed sign: "<+13>-13" is 13 hours ahead of UTC and
        // "<-11>11" is 11 hours behind.
        zone(tz);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_scene", nullptr), 1u);
        const u32 now = mod_rtc_ts_get();
        // One day ahead at 23400 seconds after local midnight. The answer must show hour 6 and
        // minutes 30 in all three zones, whatever the UTC hour is.
        const u32 tomorrow = ts_utc_sum_day_set_time(now, 1, 6 * 3600 + 30 * 60);    // 06:30 local
        run_add(SCENE_EXE_ST_RUN, s.id, 1, now - 8 * 86400);                        // a week old: purged
        // Inserted before the run it follows in time, so the expected order proves sorting by time
        // and not by id. The weekday 9 is out of range and must come out as an empty dow element.
        const u32 later = run_add(SCENE_EXE_ST_PAUSED, s.id, 9, tomorrow + 86400);
        // One minute earlier than the first listed run: if it were listed it would be item 1, so
        // the expected text also shows that skipped runs leave no gap in the numbering.
        run_add(SCENE_EXE_ST_PLANNED, 999, 2, tomorrow - 60);                        // its scene is gone
        // Weekday 2 is printed as "We" whatever day tomorrow really is: the page shows the stored
        // weekday, while day and month come from the time stamp.
        const u32 first = run_add(SCENE_EXE_ST_PLANNED, s.id, 2, tomorrow);
        time_t t = now;
        struct tm lt;
        localtime_r(&t, &lt);
        // timegm reads the local fields as if they were UTC, so the difference is the zone offset:
        // 46800 for +13, -39600 for -11. It is signed because it can be negative.
        const s64 ofs = static_cast<s64>(timegm(&lt)) - now;
        // Number of the local day since 1970. With now = 1700000000 the UTC day is 19675 with
        // 80000 seconds gone; adding 46800 passes midnight and gives 19676, adding -39600 stays in
        // 19675.
        const u32 cur = static_cast<u32>((now + ofs) / 86400);
        t = tomorrow;
        localtime_r(&t, &lt);
        const std::string head = "<scene id=\"", attrs = "\" tag=\"" + std::string(s.tag_str) + "\" desc=\"Morning\" state=\"",
                          cur_s = "\" daystamp_local_cur=\"" + std::to_string(cur) + "\"><scheduling><daystamp_local>";
        const std::string date = "</dow><hour>6</hour><minutes>30</minutes><day>" + std::to_string(lt.tm_mday) +
                                 "</day><month>" + std::to_string(lt.tm_mon + 1) + "</month></scheduling></scene></item>";
        // The zones used have no summer time, so 24 hours later is again 06:30 and only the date
        // has to be worked out anew.
        t = tomorrow + 86400;
        localtime_r(&t, &lt);
        const std::string date2 = "</dow><hour>6</hour><minutes>30</minutes><day>" + std::to_string(lt.tm_mday) +
                                  "</day><month>" + std::to_string(lt.tm_mon + 1) + "</month></scheduling></scene></item>";
        // State 5 is the planned run and 4 the paused one. The day stamps count from the local
        // today, hence cur + 1 and cur + 2.
        const std::string want = "<act>LOAD</act><page>DASH</page><par><item id=\"1\">" + head + std::to_string(first) +
                                 attrs + "5" + cur_s + std::to_string(cur + 1) + "</daystamp_local><dow>We" + date +
                                 "<item id=\"2\">" + head + std::to_string(later) + attrs + "4" + cur_s +
                                 std::to_string(cur + 2) + "</daystamp_local><dow>" + date2 + "</par>";
        // The flag changes only the closing result; the same list is expected with 1 and with 0.
        sys.scene_flg = 1;
        EXPECT_EQ(menu("DASH", "LOAD"), want + "<res>LOADED</res><desc></desc>");
        // Four rows went in and the LOAD deleted the eight-day-old one. The run without a scene is
        // left out of the list but stays in the table.
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_scene"), "3");
        // right after maintenance, before the schedule is built again: the rows there are, WAIT
        sys.scene_flg = 0;
        EXPECT_EQ(menu("DASH", "LOAD"), want + "<res>WAIT</res><desc></desc>");
    }
}

// The cases share two runs and build on each other: each expected text includes the changes of the
// rows above, so moving or removing a row breaks those after it.
TEST_F(dash_page, user_event_sets_run_states_item_by_item)
{
    // st_ind is the number of MOD_EVE_SCENE_ST_IND messages. Only an existing run set to state 3
    // gives one; run 77 asks for state 3 as well, but does not exist and gives none.
    static const struct { const char *name, *par, *res, *states; u32 st_ind; } cases[] = {
        {"no par", "", "KO", "1:5 2:5", 0},
        {"par without items", "<par/>", "OK", "1:5 2:5", 0},
        {"skip one run", "<par><item id=\"1\"><scene id=\"2\" state=\"4\"/></item></par>", "OK", "1:5 2:4", 0},
        {"seen: the dashboard state again", "<par><item id=\"1\"><scene id=\"1\" state=\"3\"/></item></par>", "OK",
         "1:3 2:4", 1},
        {"id and state on two elements",
         "<par><item id=\"1\"><scene id=\"2\"/><scene state=\"6\"/></item></par>", "OK", "1:3 2:6", 0},
        {"a scene without state ends the walk, the items before it stay",
         "<par><item id=\"1\"><scene id=\"1\" state=\"5\"/></item><item id=\"2\"><scene id=\"2\"/></item>"
         "<item id=\"3\"><scene id=\"2\" state=\"3\"/></item></par>",
         "KO", "1:5 2:6", 0},
        {"an item without id is passed over", "<par><item><scene id=\"1\"/></item><item id=\"2\"><scene id=\"1\" state=\"4\"/></item></par>",
         "OK", "1:4 2:6", 0},
        {"an unknown run changes nothing", "<par><item id=\"1\"><scene id=\"77\" state=\"3\"/></item></par>", "OK",
         "1:4 2:6", 0},
    };
    const u32 now = mod_rtc_ts_get();
    run_add(SCENE_EXE_ST_PLANNED, 1, 0, now + 100);
    run_add(SCENE_EXE_ST_PLANNED, 1, 1, now + 200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        others.clear();
        EXPECT_EQ(menu("DASH", "USER_EVENT", c.par),
                  std::string("<act>USER_EVENT</act><page>DASH</page><res>") + c.res + "</res><desc></desc>");
        EXPECT_EQ(states(), c.states);
        EXPECT_EQ(st_ind_cnt(), c.st_ind);
    }
    // nobody logged in: refused with the page's word
    as(0);
    // With a user logged in this request would give 1:6, so the unchanged table shows that the
    // refusal comes before any write.
    EXPECT_EQ(menu("DASH", "USER_EVENT", "<par><item id=\"1\"><scene id=\"1\" state=\"6\"/></item></par>"),
              "<act>USER_EVENT</act><page>DASH</page><res>KO</res><desc>Log in first</desc>");
    EXPECT_EQ(states(), "1:4 2:6");
}

TEST_F(dash_page, catalogue_kinds_and_models)
{
    as(0);                                          // open to anyone
    const std::string head = "<act>CATALOG_LOAD</act><page>AUTOMATION</page>";
    // want is what follows the common head. The type is echoed when the request has one, also with
    // ERROR, and a failed request has no par element.
    static const struct { const char *name, *body, *want; } cases[] = {
        {"no type", "", "<res>ERROR</res><desc></desc>"},
        {"another type", "<type>ALL</type>", "<type>ALL</type><res>ERROR</res><desc></desc>"},
        {"models of a kind, the % kept",
         "<type>MODEL</type><par><category_id>DIMMERABLE</category_id><subcategory_id>DIM001</subcategory_id></par>",
         "<type>MODEL</type><par><item id=\"1\"><model commercial=\"AU-DIM1\" name=\"Dimmer\" description=\"Dimmer "
         "(AU-DIM1)\" image=\"au-dim1.png\" /></item><item id=\"2\"><model commercial=\"AU-DIM2\" name=\"Dimmer 1-100%\" "
         "description=\"Dimmer 1-100% (AU-DIM2)\" image=\"au-dim2.png\" /></item></par><res>LOADED</res><desc></desc>"},
        {"a kind without a models group",
         "<type>MODEL</type><par><category_id>DIMMERABLE</category_id><subcategory_id>DIM002</subcategory_id></par>",
         "<type>MODEL</type><res>ERROR</res><desc></desc>"},
        {"a kind of another category",
         "<type>MODEL</type><par><category_id>DOMOTIC</category_id><subcategory_id>DIM001</subcategory_id></par>",
         "<type>MODEL</type><res>ERROR</res><desc></desc>"},
        {"an unknown category",
         "<type>MODEL</type><par><category_id>NONE</category_id><subcategory_id>DIM001</subcategory_id></par>",
         "<type>MODEL</type><res>ERROR</res><desc></desc>"},
        {"no subcategory", "<type>MODEL</type><par><category_id>DIMMERABLE</category_id></par>",
         "<type>MODEL</type><res>ERROR</res><desc></desc>"},
        {"no par", "<type>MODEL</type>", "<type>MODEL</type><res>ERROR</res><desc></desc>"},
    };
    // The MODEL and MODELS requests need a loaded catalogue; after the second app_info_init at the
    // end of the test, MODELS gives ERROR.
    ASSERT_EQ(app_info_init(1, "en", 0, 0), 1u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menu("AUTOMATION", "CATALOG_LOAD", c.body), head + c.want);
    }
    // the kinds of every category but the alarm one, numbered across the categories
    const std::string m = menu("AUTOMATION", "CATALOG_LOAD", "<type>MODELS</type>");
    EXPECT_EQ(m.find("ALARM"), std::string::npos) << m;
    EXPECT_EQ(m.find("ALA0"), std::string::npos) << m;
    std::string got;
    // The pattern asks for an empty category name, so an item in another form is not collected and
    // the comparison of the whole sequence fails.
    static const std::regex re("<item id=\"([0-9]+)\"><category id=\"([A-Z]+)\" name=\"\" /><subcategory id=\"([A-Z0-9]+)\"");
    for (std::sregex_iterator it(m.begin(), m.end(), re), end; it != end; ++it)
        got += (got.empty() ? "" : " ") + (*it)[1].str() + ":" + (*it)[2].str() + "/" + (*it)[3].str();
    // The item ids run on from 1 to 8 instead of starting again in each category. DIM002 is listed
    // here although asking for its models gives ERROR.
    EXPECT_EQ(got, "1:IOT/IOT001 2:IOT/IOT002 3:GATE/GAT001 4:SCREEN/SCR001 5:LIGHTING/LIG001 6:DOMOTIC/DOM001 "
                   "7:DIMMERABLE/DIM001 8:DIMMERABLE/DIM002");
    EXPECT_NE(m.find("<subcategory id=\"DIM002\" name=\"Wall dimmer\" />"), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with("</par><res>LOADED</res><desc></desc>")) << m;
    // without a catalogue
    app_info_init(0, nullptr, 0, 0);
    EXPECT_EQ(menu("AUTOMATION", "CATALOG_LOAD", "<type>MODELS</type>"), head + "<type>MODELS</type><res>ERROR</res><desc></desc>");
}
