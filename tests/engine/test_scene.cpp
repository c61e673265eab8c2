// MOD_SCENE (the week's schedule in the local calendar, due occurrences, triggers, results) and
// MOD_SCENECMD (the actions of one scene, one at a time).
#include <ctime>
#include "test_cen_eve_env.h"

namespace {
// Pause lengths in ms that the module under test asked for, in call order. SetUp empties the list,
// and sleeps() reads and empties it, so each check sees only pauses made since the last one.
std::vector<u32> slept;
// Records the pause and returns at once, so the seconds between a scene's commands cost the tests
// no real time.
void sleep_fake(u32 ms) { slept.push_back(ms); }
}

// Fixture for MOD_SCENE. Tests set store_test::clock_ts by hand, send the module its events
// directly and read the outcome from tbl_exe_scene, the countdowns and the captured messages.
// Nothing fires on its own: moving the clock has no effect until due() delivers the expiry.
class scene : public cen_env {
protected:
    // TZ as it was before the test; TearDown takes an empty value to mean that the variable was
    // not set.
    std::string old_tz;
    void SetUp() override
    {
        cen_env::SetUp();
        const char *t = getenv("TZ");
        // Copied into a string because a later setenv() in zone() may invalidate the pointer that
        // getenv() returned.
        old_tz = t ? t : "";
        slept.clear();
        // Has to be in place before a scene runs, or the pauses would be real ones:
        // actions_in_order_with_the_gap alone asks for 9 seconds.
        scenecmd_sleep_fn = sleep_fake;
        mod_scene(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_scene(MOD_EVE_START, MOD_NUM, nullptr);
        mod_scenecmd(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_scenecmd(MOD_EVE_START, MOD_NUM, nullptr);
        // rows() prints the whole table, so a test has to begin with no rows in it.
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_scene", nullptr), 1u);
    }
    void TearDown() override
    {
        // These globals outlive a test. They are reset here and not only in the test bodies,
        // because a failed ASSERT leaves a body early and would hand a set flag to the next test.
        cen_var.area_eve_run_msk = 0;
        cen_var.maint_owner_str[0] = 0;
        devcmd_var.busy_flg = 0;
        if (old_tz.empty()) unsetenv("TZ");
        else setenv("TZ", old_tz.c_str(), 1);
        // The C library keeps its own copy of the zone rules; tzset() makes it read the restored
        // TZ.
        tzset();
        cen_env::TearDown();
    }
    // Call this before local() or local_str(), since both convert in whatever zone is set at that
    // moment.
    static void zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Unix time of a local "YYYY-MM-DD HH:MM" in the current zone.
    static u32 local(const char *s)
    {
        // strptime() fills only the fields named in the format, so the zeroing is what makes the
        // seconds 0.
        struct tm tm = {};
        strptime(s, "%Y-%m-%d %H:%M", &tm);
        // -1 lets mktime() work out whether daylight saving applies on that date. A fixed 0 would
        // shift summer times by one hour.
        tm.tm_isdst = -1;
        return static_cast<u32>(mktime(&tm));
    }
    // The reverse of local(). Seconds are dropped, so a row that is off by less than a minute can
    // look right in rows().
    static std::string local_str(u32 ts)
    {
        time_t t = ts;
        struct tm tm;
        localtime_r(&t, &tm);
        char b[32];
        strftime(b, sizeof(b), "%Y-%m-%d %H:%M", &tm);
        return b;
    }
    // In dow_msk bit 0 is Monday and bit 6 is Sunday, so 0x5 is Monday and Wednesday. Scenes that
    // are only triggered or run on request pass 0 for both mask and time. The returned record
    // carries the id and tag that callers use after the insert.
    static app_db_scene_rec_t scene_add(u32 dow_msk, u32 secofday, u32 trig = 0)
    {
        app_db_scene_rec_t s;
        app_db_scene_rec_getdef(&s);
        s.ena_flg = 1;
        s.timer_dayofweek_msk = dow_msk;
        s.timer_secofday = secofday;
        s.trig_eve = trig;
        s.trig_eve_flg = trig != 0;
        // EXPECT and not ASSERT: googletest's fatal checks can be used only in functions that
        // return void.
        EXPECT_EQ(app_db_scene_rec_insert(&s), 1u);
        return s;
    }
    // The actions run by ord, whatever order they are inserted in. A delay of 0 leaves the
    // standard gap before the command.
    static void act_add(u32 scene_id, u32 ord, u32 dev_id, const char *cmd, const char *par = "", u32 delay = 0)
    {
        app_db_scene_par_rec_t a;
        app_db_scene_par_rec_getdef(&a);
        a.scene_id = scene_id;
        a.ord = ord;
        a.dev_id = dev_id;
        a.delay_sec = delay;
        snprintf(a.dev_cmd_str, sizeof(a.dev_cmd_str), "%s", cmd);
        snprintf(a.dev_par_str, sizeof(a.dev_par_str), "%s", par);
        EXPECT_EQ(app_db_scene_par_rec_insert(&a), 1u);
    }
    // The schedule: "st dow local-time [delay local-time]" per row, by ts.
    static std::string rows()
    {
        std::string s;
        svc_db_qres_t q = nullptr;
        EXPECT_EQ(app_db_exe_scene_rec_select(0, nullptr, "ts ASC, id ASC", 0, 0, &q), 1u);
        app_db_exe_scene_rec_t r;
        while (app_db_exe_scene_rec_fetch(&r, &q)) {
            s += (s.empty() ? "" : ", ") + std::to_string(r.st) + " d" + std::to_string(r.dow) + " " + local_str(r.ts);
            if (r.delay_ts) s += " first " + local_str(r.delay_ts);
        }
        svc_db_qres_free(&q);
        return s;
    }
    // The enabling call has to come first. The event alone leaves the rows as they are and only
    // sets sys.scene_flg, which the end of week_schedule_in_the_local_calendar checks.
    static void rebuild()
    {
        mod_scene_init_ena(0);
        mod_scene(MOD_EVE_SCENE_REBUILD, MOD_CEN, nullptr);
    }
    // Plays the expiry of the scene countdown. Set clock_ts before calling it, as lateness is
    // judged against the clock.
    static void due()
    {
        mod_countdown_expired_t e = {MOD_COUNTDOWN_SCENE, 0, 0, 0};
        mod_scene(MOD_EVE_COUNTDOWN_EXPIRED, MOD_COUNTDOWN, &e);
    }
    // The run requests MOD_SCENECMD received: "tag/row/code-check" each.
    static std::string runs(const std::vector<cen_sent_t> &v)
    {
        std::string s;
        for (const auto &m : v) {
            if (m.dest != MOD_SCENECMD || m.eve != MOD_EVE_SCENECMD_RUN) continue;
            mod_scenecmd_run_t r;
            // The payload is a plain byte vector, so it is copied into a properly aligned struct
            // before its fields are read.
            memcpy(&r, m.par.data(), sizeof(r));
            // appended piece by piece: "text" + std::string trips GCC 12's -Wrestrict at -O3
            s.append(s.empty() ? "" : " ").append(r.tag_str).append("/").append(std::to_string(r.row_id));
            s.append("/").append(std::to_string(r.code_check_flg));
        }
        return s;
    }
};

TEST_F(scene, week_schedule_in_the_local_calendar)
{
    // On Monday at 08:00 the 07:00 slot has passed, so Monday's row falls a week later and
    // Wednesday's comes first. Tokyo's Monday 06:00 is Sunday 21:00 UTC and New York's Sunday
    // 21:00 is Monday 02:00 UTC, so a weekday taken from UTC would be wrong. In the last case,
    // adding 24 h and 6 h 30 min in seconds to Saturday's midnight would give 07:30, because the
    // clock skips an hour on 9 March.
    static const struct { const char *name, *tz, *now; u32 dow_msk, secofday; const char *want; } cases[] = {
        {"east: Monday 08:00, Monday and Wednesday 07:00", "Asia/Tokyo", "2025-01-13 08:00", 0x5, 7 * 3600,
         "5 d2 2025-01-15 07:00, 5 d0 2025-01-20 07:00"},
        {"west: the same", "America/New_York", "2025-01-13 08:00", 0x5, 7 * 3600,
         "5 d2 2025-01-15 07:00, 5 d0 2025-01-20 07:00"},
        {"east: Monday 06:00 local is Sunday in UTC", "Asia/Tokyo", "2025-01-13 06:00", 0x1, 7 * 3600,
         "5 d0 2025-01-13 07:00"},
        {"west: Sunday 21:00 local is Monday in UTC", "America/New_York", "2025-01-12 21:00", 0x1, 7 * 3600,
         "5 d0 2025-01-13 07:00"},
        {"west: daylight saving starts between today and the row", "America/New_York", "2025-03-08 12:00", 0x40, 6 * 3600 + 1800,
         "5 d6 2025-03-09 06:30"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zone(c.tz);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_scene WHERE id > 3", nullptr), 1u);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_scene", nullptr), 1u);
        // local() depends on the zone, so the clock can be set only after zone().
        store_test::clock_ts = local(c.now);
        scene_add(c.dow_msk, c.secofday);
        // Cleared so that the check below proves that this rebuild set it, not the previous case.
        sys.scene_flg = 0;
        rebuild();
        EXPECT_EQ(rows(), c.want);
        EXPECT_EQ(sys.scene_flg, 1u);
        // the countdown to the first row
        app_db_exe_scene_rec_t first;
        svc_db_qres_t q = nullptr;
        ASSERT_EQ(app_db_exe_scene_rec_select(0, nullptr, "ts ASC", 0, 1, &q), 1u);
        ASSERT_EQ(app_db_exe_scene_rec_fetch(&first, &q), 1u);
        svc_db_qres_free(&q);
        // The countdown holds the seconds left to the earliest row. In the first case that is
        // Monday 08:00 to Wednesday 07:00, 47 hours or 169200.
        EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_SCENE), first.ts - store_test::clock_ts);
    }
    // without the flag a rebuild only marks the schedule ready
    std::string before = rows();
    sys.scene_flg = 0;
    mod_scene(MOD_EVE_SCENE_REBUILD, MOD_CEN, nullptr);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(sys.scene_flg, 1u);
}

TEST_F(scene, due_occurrence_runs_or_is_cancelled)
{
    // st is the state the due row must end in: 1 for running, 6 for cancelled. run is the tag of
    // the requested scene, empty when no request may go out, and ind tells whether the "34:156"
    // message is expected.
    static const struct { const char *name; u32 late_sec, maint, paused; const char *st, *run; u32 ind; } cases[] = {
        {"on time: run", 0, 0, 0, "1", "S4", 1},
        {"59 s late: still run", 59, 0, 0, "1", "S4", 1},
        {"60 s late: cancelled", 60, 0, 0, "6", "", 1},
        {"paused: cancelled", 0, 0, 1, "6", "", 1},
        {"maintenance: cancelled, no dashboard indication", 0, 1, 0, "6", "", 0},
    };
    zone("Europe/Rome");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping the sqlite_sequence entry restarts the id count, so every case gets the same
        // scene id and the tag S4 that the table spells out.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_scene WHERE id > 3; DELETE FROM sqlite_sequence WHERE name = 'tbl_scene'", nullptr), 1u);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_scene", nullptr), 1u);
        store_test::clock_ts = local("2025-01-13 08:00");
        auto s = scene_add(0x1, 9 * 3600);                  // Mondays 09:00
        ASSERT_EQ(std::string(s.tag_str), "S4");
        rebuild();
        // State 4 is a paused row. The rebuild has just made a single row, so the update needs no
        // WHERE.
        if (c.paused) {
            ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_scene SET st = 4", nullptr), 1u);
        }
        if (c.maint) snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
        store_test::clock_ts = local("2025-01-13 09:00") + c.late_sec;
        // Discards what the setup posted, so that v holds only the messages caused by due().
        sent_take();
        due();
        auto v = sent_take();
        std::string r = runs(v);
        // When nothing was requested r is empty, find() gives npos and substr() returns an empty
        // string, which matches the run column of the cancelled cases.
        EXPECT_EQ(r.substr(0, r.find('/')), c.run);
        if (!r.empty()) {
            EXPECT_EQ(r.substr(r.find('/')), "/" + qr("SELECT id FROM tbl_exe_scene WHERE st = 1") + "/0");     // the row, no code check
        }
        // Next week's row is added whether this one ran or was cancelled; without it a single
        // missed occurrence would end the weekly schedule.
        EXPECT_EQ(rows(), std::string(c.st) + " d0 2025-01-13 09:00, 5 d0 2025-01-20 09:00");
        EXPECT_EQ(trace(v, {MOD_SCENE}), c.ind ? "34:156" : "");
        // Counted from the late clock and not from 09:00: the case that is 60 s late expects
        // 604800 - 60 = 604740.
        EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_SCENE), local("2025-01-20 09:00") - store_test::clock_ts);
        cen_var.maint_owner_str[0] = 0;
    }
    // two rows found late by a clock step: the second one a second later
    ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_scene SET st = 5", nullptr), 1u);
    store_test::clock_ts = local("2025-02-01 09:00");
    due();
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_SCENE), 1u);
}

TEST_F(scene, postponed_while_disarm_areas_have_pending_reports)
{
    zone("America/New_York");
    store_test::clock_ts = local("2025-01-13 08:00");
    auto cen = dev_add("ALA001", 0x7);
    auto s = scene_add(0x1, 9 * 3600);
    act_add(s.id, 1, cen.id, "C00102", "2");                // disarm area 2
    rebuild();
    // Bit 0 is area 1, so 0x2 is area 2, the one the scene's action would disarm.
    cen_var.area_eve_run_msk = 0x2;                         // area 2 is reporting
    // Expiries at 09:00, 09:01 and 09:02 each move the row on by 60 s, so it ends at 09:03.
    for (u32 m = 0; m < 3; m++) {
        store_test::clock_ts = local("2025-01-13 09:00") + 60 * m;
        sent_take();
        due();
        EXPECT_EQ(runs(sent_take()), "");
        EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_SCENE), 60u);
    }
    // The same row is moved and keeps its first time. It still waits in state 5, and next week's
    // row does not exist until it has run.
    EXPECT_EQ(rows(), "5 d0 2025-01-13 09:03 first 2025-01-13 09:00");
    EXPECT_EQ(mod_scenecmd_executable_tst(s.tag_str), 0u);
    cen_var.area_eve_run_msk = 0x1;                         // another area: executable
    EXPECT_EQ(mod_scenecmd_executable_tst(s.tag_str), 1u);
    store_test::clock_ts = local("2025-01-13 09:03");
    due();
    EXPECT_NE(runs(sent_take()), "");
    // the next week counts from the first time, without a delay
    EXPECT_EQ(rows(), "1 d0 2025-01-13 09:03 first 2025-01-13 09:00, 5 d0 2025-01-20 09:00");
    EXPECT_EQ(mod_scenecmd_executable_tst("S99"), 1u);     // no such scene
}

TEST_F(scene, triggers_results_and_dashboard)
{
    // Two scenes share trigger 12 and the third has 13, so the first check shows that all matching
    // scenes run and others do not.
    auto a = scene_add(0, 0, 12);
    auto b = scene_add(0, 0, 12);
    scene_add(0, 0, 13);
    sent_take();
    // The first word is the trigger number; the second is 1 when the trigger came from outside the
    // panel.
    u32 trig[2] = {12, 0};
    mod_scene(MOD_EVE_SCENE_TRIG, MOD_CEN, trig);
    // Row id 0 means that the run belongs to no schedule row.
    EXPECT_EQ(runs(sent_take()), std::string(a.tag_str) + "/0/0 " + b.tag_str + "/0/0");
    // a trigger from outside the panel marks its runs
    u32 remote[2] = {13, 1};
    mod_scene(MOD_EVE_SCENE_TRIG, MOD_IOT, remote);
    auto rv = sent_take();
    ASSERT_EQ(rv.size(), 1u);
    // A raw byte offset into the run request: a change to the fields ahead of it in
    // mod_scenecmd_run_t has to be followed here.
    EXPECT_EQ(rv[0].u32_at(84), SCENECMD_REMOTE);
    app_db_exe_scene_rec_t r = {0, SCENE_EXE_ST_RUN, a.id, 0, store_test::clock_ts - 100, 0, 0};
    ASSERT_EQ(app_db_exe_scene_rec_insert(&r), 1u);
    // Each result is a success flag and a row id. Row 999 does not exist, and its failure must
    // pass without any message.
    mod_scene_result_t ok = {1, r.id}, failed = {0, r.id}, none = {0, 999};
    mod_scene(MOD_EVE_SCENE_RESULT, MOD_RELAY, &ok);
    mod_scene(MOD_EVE_SCENE_RESULT, MOD_RELAY, &none);
    EXPECT_EQ(trace(sent_take(), {}), "");
    mod_scene(MOD_EVE_SCENE_ST_IND, MOD_TERM, nullptr);
    auto v = sent_take();
    ASSERT_EQ(trace(v, {}), "T21");
    // The value shown on the dashboard is 0 while no run has failed and 2 after the failed result
    // below.
    EXPECT_EQ(v[0].u32_at(MOD_TERM_IND_PAY_OFS), 0u);
    mod_scene(MOD_EVE_SCENE_RESULT, MOD_RELAY, &failed);
    EXPECT_EQ(qr("SELECT st FROM tbl_exe_scene WHERE id = " + std::to_string(r.id)), "2");
    EXPECT_EQ(trace(sent_take(), {}), "34:156");
    mod_scene(MOD_EVE_SCENE_ST_IND, MOD_TERM, nullptr);
    v = sent_take();
    ASSERT_EQ(trace(v, {}), "T21");
    EXPECT_EQ(v[0].u32_at(MOD_TERM_IND_PAY_OFS), 2u);
    // the failed run survives a rebuild; the purge drops rows older than a week
    rebuild();
    EXPECT_EQ(qr("SELECT st FROM tbl_exe_scene WHERE id = " + std::to_string(r.id)), "2");
    // The row is dated 100 s before the clock, so at 8 days ahead it is older than the week that
    // is kept.
    mod_scene_exe_rec_purge(0, store_test::clock_ts + 8 * 86400);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_scene WHERE id = " + std::to_string(r.id)), "0");
    // 8 * 86400 s: the next purge is due in eight days.
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_SCENE_PURGE), 691200u);
}

// Fixture for MOD_SCENECMD with a panel in areas 1 to 3 (mask 0x7), a relay and a siren. The usual
// cycle is run(), pump() to see the command go out, then devcmd_done() to let the scene go on; the
// last one leads to the "done" answer.
class scenecmd : public scene {
protected:
    app_db_dev_rec_t cen, relay, sir;
    void SetUp() override
    {
        scene::SetUp();
        cen = dev_add("ALA001", 0x7);
        relay = dev_add("ALA019", 0x1);
        sir = dev_add("ALA015", 0x1);
    }
    // from is the module that gets the final answer: "done>34" for MOD_SCENE, "done>29" for
    // MOD_TERM. row comes back as the scene_run_id of the device commands.
    static void run(u32 from, const char *tag, u32 row = 0, const char *code = "", u32 code_check = 0)
    {
        mod_scenecmd_run_t r = {};
        snprintf(r.ses_id_str, sizeof(r.ses_id_str), "ses1");
        snprintf(r.code_str, sizeof(r.code_str), "%s", code);
        snprintf(r.tag_str, sizeof(r.tag_str), "%s", tag);
        r.row_id = row;
        r.code_check_flg = code_check;
        // The request is passed in a zeroed buffer of full message size, so a handler that copies
        // a whole message stays within valid memory.
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &r, sizeof(r));
        mod_scenecmd(MOD_EVE_SCENECMD_RUN, from, buf.data());
    }
    // A device command as "cmd@tag/areas/scene-run[/code]", an answer as "done>module".
    static std::string say(const cen_sent_t &m)
    {
        std::string t;
        if (m.dest == MOD_DEVCMD && m.eve == MOD_EVE_DEVCMD_REQ) {
            mod_devcmd_req_t q;
            memcpy(&q, m.par.data(), sizeof(q));
            t = std::string(q.cmd_str) + "@" + q.tag_str + "/" + std::to_string(q.area_msk) + "/" +
                std::to_string(q.scene_run_id);
            // The code is printed only when its flag is set, so an expected string without the
            // last part also proves that no code was sent.
            if (q.code_flg) t += "/" + std::string(q.code_str);
        } else if (m.eve == MOD_EVE_SCENECMD_DONE) {
            t = "done>" + std::to_string(m.dest);
        } else {
            t = std::to_string(m.dest) + ":" + std::to_string(m.eve);
        }
        return t;
    }
    // Delivers MOD_SCENECMD's own posts; the device commands and answers that went out.
    std::string pump() { return pump_self(MOD_SCENECMD, mod_scenecmd, say); }
    // Plays MOD_DEVCMD's answer to the command in progress; the next action waits for it.
    static void devcmd_done() { mod_scenecmd(MOD_EVE_DEVCMD_DONE, MOD_DEVCMD, nullptr); }
    static std::string sleeps()
    {
        std::string s;
        for (u32 ms : slept) {
            if (!s.empty()) s += ' ';
            s += std::to_string(ms);
        }
        slept.clear();
        return s;
    }
};

TEST_F(scenecmd, actions_in_order_with_the_gap)
{
    auto s = scene_add(0, 0);
    // Inserted as 2, 1, 3 on purpose, to show that ord decides the sequence.
    act_add(s.id, 2, relay.id, "C01901", "", 0);
    act_add(s.id, 1, cen.id, "C00101", "13", 0);
    act_add(s.id, 3, sir.id, "C01501", "", 5);
    sent_take();
    run(MOD_SCENE, s.tag_str, 42);
    EXPECT_EQ(mod_scenecmd_run_tst(), 1u);
    std::string tag_cen = cen.tag_str, tag_relay = relay.tag_str, tag_sir = sir.tag_str;
    // The parameter "13" lists areas 1 and 3, which make the mask 0x1 + 0x4 = 5.
    EXPECT_EQ(pump(), "C00191@" + tag_cen + "/5/42");       // arm becomes the scene's forced arm
    devcmd_done();
    EXPECT_EQ(pump(), "C01901@" + tag_relay + "/0/42");
    devcmd_done();
    EXPECT_EQ(pump(), "C01501@" + tag_sir + "/0/42");
    // Three commands, three pauses: one comes before each command, the first included. The siren's
    // 5 s replaces the 2 s and is not added to it.
    EXPECT_EQ(sleeps(), "2000 2000 5000");                  // 2 s between commands, or the action's delay
    devcmd_done();
    EXPECT_EQ(pump(), "done>34");
    EXPECT_EQ(mod_scenecmd_run_tst(), 0u);
}

TEST_F(scenecmd, run_from_outside_skips_the_disarming)
{
    auto s = scene_add(0, 0);
    act_add(s.id, 1, cen.id, "C00102", "1", 0);
    act_add(s.id, 2, relay.id, "C01901", "", 0);
    act_add(s.id, 3, cen.id, "C00101", "1", 0);
    std::string tag_cen = cen.tag_str, tag_relay = relay.tag_str;
    static const struct { u32 flg; bool disarm; } cases[] = {{SCENECMD_REMOTE, false}, {0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flg);
        sent_take();
        // The refusal is counted per case, so the lines of the case before have to go.
        log.clear();
        run(MOD_SCENE, s.tag_str, 0, "", c.flg);
        // A refused disarming sends no command and needs no answer: in the remote case the first
        // pump() already gives the relay's command.
        if (c.disarm) {
            EXPECT_EQ(pump(), "C00192@" + tag_cen + "/1/0");
            devcmd_done();
        }
        EXPECT_EQ(pump(), "C01901@" + tag_relay + "/0/0");
        devcmd_done();
        EXPECT_EQ(pump(), "C00191@" + tag_cen + "/1/0") << "arming is not refused";
        devcmd_done();
        EXPECT_EQ(pump(), "done>34");
        EXPECT_EQ(log.count("disarming of a scene started from outside refused"), c.disarm ? 0 : 1);
    }
}

TEST_F(scenecmd, scene_ends_early)
{
    // second_dev is 999 for a device that does not exist; 1 just selects the siren. With guard
    // set, the first command is never answered and the timer event comes instead.
    static const struct { const char *name; u32 second_dev; u32 guard; const char *after_first; } cases[] = {
        {"a missing device ends the scene", 999, 0, "done>29"},
        {"no answer within 3000 ms ends the scene", 1, 1, "done>29"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = scene_add(0, 0);
        act_add(s.id, 1, relay.id, "C01901");
        act_add(s.id, 2, c.second_dev == 999 ? 999 : sir.id, "C01501");
        act_add(s.id, 3, relay.id, "C01902");
        sent_take();
        run(MOD_TERM, s.tag_str);
        ASSERT_NE(pump(), "");
        if (c.guard) {
            mod_timer_par_t t = {SVC_HW_TIMER_SCENECMD, 0};
            mod_scenecmd(MOD_EVE_SYSTEM_TIMER, MOD_SCENECMD, &t);
        } else {
            devcmd_done();
        }
        // The answer stands alone, which shows that the third action was not sent after the scene
        // ended.
        EXPECT_EQ(pump(), c.after_first);
        EXPECT_EQ(mod_scenecmd_run_tst(), 0u);
    }
    // an unknown scene is answered at once
    run(MOD_TERM, "S77");
    EXPECT_EQ(pump(), "done>29");
}

TEST_F(scenecmd, runs_wait_their_turn)
{
    auto a = scene_add(0, 0), b = scene_add(0, 0);
    act_add(a.id, 1, relay.id, "C01901");
    act_add(b.id, 1, relay.id, "C01902");
    std::string tag = relay.tag_str;
    sent_take();
    run(MOD_SCENE, a.tag_str);
    run(MOD_TERM, b.tag_str);                               // while a runs
    EXPECT_EQ(pump(), "C01901@" + tag + "/0/0");
    devcmd_done();
    // One pump() gives both: the end of a answers its own requester, MOD_SCENE, and starts the
    // waiting run without a further event.
    EXPECT_EQ(pump(), "done>34 C01902@" + tag + "/0/0");     // b starts as a ends
    devcmd_done();
    EXPECT_EQ(pump(), "done>29");
    // while MOD_DEVCMD runs another requester's command the run waits for the retry timer
    devcmd_var.busy_flg = 1;
    run(MOD_TERM, a.tag_str);
    EXPECT_EQ(pump(), "");
    EXPECT_EQ(mod_scenecmd_run_tst(), 0u);
    devcmd_var.busy_flg = 0;
    mod_timer_par_t t = {SVC_HW_TIMER_SCENECMD, 0};
    // The same timer event that ends a running scene in scene_ends_early; with no scene running it
    // starts the one that waits.
    mod_scenecmd(MOD_EVE_SYSTEM_TIMER, MOD_SCENECMD, &t);
    EXPECT_EQ(pump(), "C01901@" + tag + "/0/0");
    // an abort answers its sender and ends the scene
    mod_scenecmd(MOD_EVE_SCENECMD_ABORT, MOD_TERM, nullptr);
    EXPECT_EQ(pump(), "done>29");
    EXPECT_EQ(mod_scenecmd_run_tst(), 0u);
}

TEST_F(scenecmd, locked_scene_sends_the_code_with_its_commands)
{
    auto s = scene_add(0, 0);
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_scene SET lock_flg = 1 WHERE id = " + std::to_string(s.id)).c_str(), nullptr), 1u);
    act_add(s.id, 1, cen.id, "C00102", "2");
    std::string tag = cen.tag_str;
    sent_take();
    run(MOD_TERM, s.tag_str, 0, "12345", 1);
    // The code goes along only when the scene is locked and the request asks for the check; the
    // second run below drops the request and the code disappears.
    EXPECT_EQ(pump(), "C00192@" + tag + "/2/0/12345");
    devcmd_done();
    pump();
    run(MOD_TERM, s.tag_str, 0, "12345", 0);                // no code check asked: none sent
    EXPECT_EQ(pump(), "C00192@" + tag + "/2/0");
}

// A run for a user the terminal vouched for: every step, locked scene or not, acts for that user
// (the id travels, no code), with the duress mark when the user gave that code.
TEST_F(scenecmd, vouched_user_travels_with_every_step)
{
    auto s = scene_add(0, 0);
    act_add(s.id, 1, cen.id, "C00102", "2");
    act_add(s.id, 2, relay.id, "C01901", "");
    const std::string tag = cen.tag_str, rtag = relay.tag_str;
    // check is what the terminal asks of MOD_SCENECMD, flg the code_flg that each device command
    // must then carry.
    static const struct { const char *name; u32 check; u32 flg; } cases[] = {
        {"the user", SCENECMD_CODE_CHECK | SCENECMD_USER, DEVCMD_CODE_USER},
        {"the user with the duress code", SCENECMD_CODE_CHECK | SCENECMD_USER | SCENECMD_DURESS,
         DEVCMD_CODE_USER | DEVCMD_CODE_DURESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sent_take();
        // The "4" in the code field is the user's id, not a code.
        run(MOD_TERM, s.tag_str, 0, "4", c.check);
        std::vector<u32> flags;
        std::string out;
        // Delivered by hand and not with pump(), because say() does not show the value of
        // code_flg. In each step the first loop feeds the module its own posts and the second
        // collects the command that results.
        for (int step = 0; step < 2; step++) {
            for (const auto &m : sent_take()) {
                if (m.dest == MOD_SCENECMD) {
                    std::vector<u8> b(MOD_MSG_SIZE, 0);
                    if (!m.par.empty()) memcpy(b.data(), m.par.data(), m.par.size());
                    mod_scenecmd(m.eve, MOD_SCENECMD, m.par.empty() ? nullptr : b.data());
                }
            }
            for (const auto &m : sent_take())
                if (m.dest == MOD_DEVCMD && m.eve == MOD_EVE_DEVCMD_REQ) {
                    mod_devcmd_req_t q;
                    memcpy(&q, m.par.data(), sizeof(q));
                    flags.push_back(q.code_flg);
                    if (!out.empty()) out += ' ';
                    out.append(q.cmd_str).append("@").append(q.tag_str).append("/").append(q.code_str);
                }
            devcmd_done();
        }
        // Takes the closing answer out of the queue before the next case starts.
        pump();
        EXPECT_EQ(out, "C00192@" + tag + "/4 C01901@" + rtag + "/4");
        EXPECT_EQ(flags, std::vector<u32>({c.flg, c.flg}));
    }
}

// A scene's medical, panic or hold-up step run for a user the terminal vouched for: the alarm's
// event-log row names that user (as the arming rows do); the same scene run by the schedule names
// nobody. Everything else the alarm sends (channels, sirens, outputs, indications) is the same.
// Through MOD_SCENECMD, MOD_DEVCMD and MOD_CEN, each fed what the others posted.
TEST_F(scenecmd, alarm_step_is_logged_for_the_user_who_ran_the_scene)
{
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    snprintf(u.code_str, sizeof(u.code_str), "13579");
    snprintf(u.name_str, sizeof(u.name_str), "Anna");
    u.ena_flg = 1;
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    ASSERT_NE(u.id, 0u);
    // The fixture starts only the two scene modules; here MOD_DEVCMD is real, so it has to be
    // brought up as well.
    mod_devcmd(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    mod_devcmd(MOD_EVE_START, MOD_NUM, nullptr);
    start();
    // Sends the channel calls into the same captured list, where run_all finds them under
    // cen_eve_test::CALL.
    cen_eve_out = &cen_eve_test::out;
    // Feeds MOD_SCENECMD and MOD_DEVCMD what was posted to them and MOD_CEN its own queue, until
    // nothing more comes; the channel calls and the outputs' messages ("dest:eve"), in order (the
    // screen's indications and the buzzer follow the panel's state of the moment, left out).
    auto run_all = [] {
        std::string out;
        // The limit of 40 rounds keeps modules that go on answering each other from hanging the
        // test.
        for (int guard = 0; guard < 40; guard++) {
            drain();
            auto v = sent_take();
            if (v.empty()) break;
            for (const auto &m : v) {
                std::vector<u8> b(MOD_MSG_SIZE, 0);
                if (!m.par.empty()) memcpy(b.data(), m.par.data(), m.par.size());
                void *par = m.par.empty() ? nullptr : b.data();
                // The handler needs a sender, so it is worked out from the event: a DONE comes
                // from MOD_DEVCMD, the rest are the module's own posts.
                if (m.dest == MOD_SCENECMD) mod_scenecmd(m.eve, m.eve == MOD_EVE_DEVCMD_DONE ? MOD_DEVCMD : MOD_SCENECMD, par);
                else if (m.dest == MOD_DEVCMD) mod_devcmd(m.eve, m.eve == MOD_EVE_DEVCMD_REQ ? MOD_SCENECMD : MOD_DEVCMD, par);
                // appended piece by piece: GCC 12 at -O3 takes a string sum here for an overlapping copy
                else if (m.dest == cen_eve_test::CALL) out.append(" ").append(m.par.begin(), m.par.end());
                else if (m.dest != MOD_CEN && m.dest != MOD_TERM && m.dest != MOD_OUT)
                    out.append(" ").append(std::to_string(m.dest)).append(":").append(std::to_string(m.eve));
            }
        }
        return out;
    };
    static const struct { const char *name, *cmd, *tbl; u32 eve; } kinds[] = {
        {"medical", "C00105", "medic", LOG_EVE_MEDIC},
        {"panic", "C00107", "panic", LOG_EVE_PANIC},
        {"hold-up", "C00106", "rapina", LOG_EVE_RAPINA},
    };
    for (const auto &k : kinds) {
        auto s = scene_add(0, 0);
        act_add(s.id, 1, cen.id, k.cmd);
        // Indexed by by_user: 0 for the schedule's run, 1 for the user's.
        std::string signalled[2];
        for (u32 by_user : {1u, 0u}) {
            SCOPED_TRACE(std::string(k.name) + (by_user ? ", run for the user" : ", run by the schedule"));
            const std::string eve = std::to_string(k.eve), tbl = std::string("tbl_exe_vdev_eve_") + k.tbl;
            ASSERT_EQ(svc_db_exec(("DELETE FROM tbl_log WHERE eve = " + eve).c_str(), nullptr), 1u);
            sent_take();
            // the terminal's run: the user's id, no code (see term_scene.cpp)
            if (by_user) run(MOD_TERM, s.tag_str, 0, std::to_string(u.id).c_str(), SCENECMD_CODE_CHECK | SCENECMD_USER);
            else run(MOD_SCENE, s.tag_str);
            run_all();
            // The alarm's own row must already name the user here, before tick() lets the alarm be
            // signalled and logged.
            EXPECT_EQ(qr("SELECT user_id FROM " + tbl), by_user ? std::to_string(u.id) : "0");
            tick();
            signalled[by_user] = run_all();
            // group_concat() joins rows with a comma, so the match also proves that there is
            // exactly one log row, with result 0 and an empty message.
            EXPECT_EQ(qf("SELECT group_concat(dev_id || '/' || user_id || '/' || res || '/' || message_str) FROM tbl_log WHERE eve = " + eve),
                      std::to_string(cen.id) + "/" + (by_user ? std::to_string(u.id) : "0") + "/0/");
            EXPECT_EQ(mod_scenecmd_run_tst(), 0u);
            // The alarm's row is removed so that the second run raises it anew and the two signal
            // lists can be compared.
            ASSERT_EQ(svc_db_ram_exec(("DELETE FROM " + tbl).c_str(), nullptr), 1u);
        }
        // Without this the comparison below would also pass if neither run had signalled anything.
        EXPECT_NE(signalled[0].find(" log" + std::to_string(k.eve)), std::string::npos) << signalled[0];
        EXPECT_EQ(signalled[1], signalled[0]);
    }
}
