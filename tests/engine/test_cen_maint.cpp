// Maintenance sessions (owner, time-out, firmware-update pre-emption) and the walk test.
#include "cen_env.h"

// Maintenance is driven here by direct calls to app_cen_exe_maint_set with a session name, and
// each result is read back from three places: the captured messages, the state in cen_var and the
// rows of tbl_log. sent_take hands over the messages sent since the last take, so a take before a
// step limits the next check to that step. Time is simulated by calling app_cen_exe_maint_proc
// directly or by stepping the engine with tick and catch_up. The walk-test cases follow the same
// pattern, with tbl_exe_test in the RAM database as the state they check.
class cen_maint : public cen_env {
protected:
    // Empties cen_test::self while holding the mutex that guards it. Tests use it where the
    // engine's own follow-up steps must be discarded and not run.
    static void self_drop()
    {
        std::lock_guard<std::mutex> g(cen_test::mx);
        cen_test::self.clear();
    }
    static std::string owner() { return cen_var.maint_owner_str; }
    // The inner SELECT sorts by id, so the events come out in the order they were logged: 117 for
    // an opened session, 118 for a closed one. With no such row group_concat yields NULL, which
    // the tests see as "NULL".
    static std::string maint_log() { return qf("SELECT group_concat(eve, ',') FROM (SELECT eve FROM tbl_log WHERE eve IN (117, 118) ORDER BY id)"); }
    // The maintenance indications: "open:session" each.
    static std::string maint_ind(const std::vector<cen_sent_t> &v)
    {
        std::string s;
        for (const auto &m : v) {
            // Other terminal indications share the same destination and event, so the kind inside
            // the payload must match as well.
            if (m.dest != MOD_TERM || m.eve != MOD_EVE_TERM_IND || m.ind_kind() != TERM_IND_STATUS_MAINT) continue;
            // The name follows the 4-byte open flag and is read as a C string, so it relies on a
            // terminating zero inside par.
            std::string ses(reinterpret_cast<const char *>(m.par.data() + MOD_TERM_IND_PAY_OFS + 4));
            // Entries are joined by a space in sending order: an update closing over a user
            // session gives "0:FW_UPD 1:ses1".
            s += (s.empty() ? "" : " ") + std::to_string(m.u32_at(MOD_TERM_IND_PAY_OFS)) + ":" + ses;
        }
        return s;
    }
};

TEST_F(cen_maint, sessions_have_one_owner)
{
    start();
    set_sql("maint_tout_ena_flg = 1, maint_tout_sec = 300");
    EXPECT_EQ(app_cen_exe_maint_set(1, "", "WEB", 1), 0u);
    EXPECT_EQ(app_cen_exe_maint_set(1, nullptr, "WEB", 1), 0u);
    // One entry for the empty name and one for the null pointer; both are refused before anyone
    // owns maintenance.
    EXPECT_EQ(log.count("[MNT ] app_cen_exe_maint_set Wrong Param failure"), 2);
    sent_take();
    EXPECT_EQ(app_cen_exe_maint_set(1, "ses1", "WS_LOCAL", 1), 1u);
    auto v = sent_take();
    EXPECT_EQ(maint_ind(v), "1:ses1");
    EXPECT_EQ(trace(v, {MOD_CEN, MOD_POW}), "1:154 16:62");     // engine told, backlight profile 3
    EXPECT_EQ(app_cen_exe_maint_tst(), 1u);
    EXPECT_EQ(app_cen_exe_maint_set(1, "ses2", "WEB", 2), 0u);  // another session is refused
    EXPECT_EQ(app_cen_exe_maint_set(0, "ses2", "WEB", 2), 0u);  // and cannot close it
    EXPECT_EQ(maint_ind(sent_take()), "");
    // Lowered by hand so that the reload to 300 becomes visible.
    cen_var.maint_sec = 5;
    EXPECT_EQ(app_cen_exe_maint_set(1, "ses1", "WEB", 1), 1u);  // the owner again: time-out reloaded, logged again
    EXPECT_EQ(cen_var.maint_sec, 300u);
    // Reopening by the owner adds a second 117 with no 118 between, so the two events need not
    // pair up.
    EXPECT_EQ(maint_log(), "117,117");
    sent_take();
    // Both flags are raised first so that the close has something to clear; it must also request a
    // keypad refresh.
    sys.scene_flg = 1;
    sys.kbd_change_flg = 1;
    EXPECT_EQ(app_cen_exe_maint_set(0, "ses1", "WS_LOCAL", 1), 1u);
    v = sent_take();
    EXPECT_EQ(maint_ind(v), "0:ses1");
    EXPECT_EQ(trace(v, {MOD_BUS, MOD_POW}), "40:211 16:62");
    // par is only read if the last message went to MOD_POW; otherwise the 0 makes the check fail.
    EXPECT_EQ(v.back().dest == MOD_POW ? v.back().par[0] : 0, 1);   // backlight profile 1
    EXPECT_EQ(sys.kbd_refresh_flg, 1u);
    EXPECT_EQ(sys.kbd_change_flg, 0u);
    EXPECT_EQ(sys.scene_flg, 0u);
    EXPECT_EQ(maint_log(), "117,117,118");
    // The row carries the user number passed as the last argument.
    EXPECT_EQ(qf("SELECT user_id FROM tbl_log WHERE eve = 118"), "1");
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    EXPECT_EQ(owner(), "");
}

TEST_F(cen_maint, firmware_update_preempts_and_restores_the_session)
{
    start();
    set_sql("maint_tout_ena_flg = 1, maint_tout_sec = 300");
    ASSERT_EQ(app_cen_exe_maint_set(1, "ses1", "WEB", 1), 1u);
    // Any value other than 300 will do: it tells a fresh time-out after the update from a resumed
    // remainder of 12 s.
    cen_var.maint_sec = 12;
    sent_take();
    EXPECT_EQ(app_cen_exe_maint_set(1, "FW_UPD", "SYS", 0), 1u);
    EXPECT_EQ(owner(), "FW_UPD");
    EXPECT_EQ(cen_var.maint_sec, 0u);                           // no time-out during an update
    EXPECT_EQ(app_cen_exe_maint_set(1, "FW_UPD", "SYS", 0), 0u); // twice: refused
    EXPECT_EQ(app_cen_exe_maint_set(1, "ses1", "WEB", 1), 0u);  // the user waits for the update
    auto v = sent_take();
    EXPECT_EQ(maint_ind(v), "1:FW_UPD");
    EXPECT_EQ(trace(v, {MOD_CEN}), "");                         // the engine sees no change
    EXPECT_EQ(app_cen_exe_maint_set(0, "FW_UPD", "SYS", 0), 1u);
    EXPECT_EQ(owner(), "ses1");
    EXPECT_EQ(cen_var.maint_sec, 300u);
    // The order matters: the update's close goes out first, so the last thing the terminal hears
    // is that maintenance is open for ses1.
    EXPECT_EQ(maint_ind(sent_take()), "0:FW_UPD 1:ses1");
    // ses1 was only suspended, so no end of session may be logged for it yet.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 118"), "0");
    // an update without a session underneath ends maintenance without a log entry
    ASSERT_EQ(app_cen_exe_maint_set(0, "ses1", "WEB", 1), 1u);
    ASSERT_EQ(app_cen_exe_maint_set(1, "VODREL_FW_UPD", "SYS", 0), 1u);
    ASSERT_EQ(app_cen_exe_maint_set(0, "VODREL_FW_UPD", "SYS", 0), 1u);
    EXPECT_EQ(owner(), "");
    // Both rows belong to ses1; neither update name left one.
    EXPECT_EQ(maint_log(), "117,118");
}

TEST_F(cen_maint, idle_session_times_out)
{
    // An access_at of 0 means no request, since the seconds below start at 1. A closed_at of -1
    // means still open after 600 s.
    static const struct { const char *name; u32 ena, sec; u32 access_at; int closed_at; } cases[] = {
        {"300 s without a request: closed", 1, 300, 0, 300},
        {"a request at 200 s: 300 s more", 1, 300, 200, 500},
        {"time-out off: never", 0, 300, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        set_sql("maint_tout_ena_flg = " + std::to_string(c.ena) + ", maint_tout_sec = " + std::to_string(c.sec));
        ASSERT_EQ(app_cen_exe_maint_set(1, "ses1", "WEB", 1), 1u);
        log.clear();
        int closed = -1;
        // Each pass is one second, and 600 lies beyond the latest expected close at 500.
        for (u32 s = 1; s <= 600 && closed < 0; s++) {
            app_cen_exe_maint_proc(1);
            if (log.count("session ses1 timed out")) closed = static_cast<int>(s);
            // The request comes after second 200 has been counted, so the full 300 s start from
            // there: 200 + 300 = 500.
            if (s == c.access_at) {
                EXPECT_EQ(app_cen_exe_maint_access_tst("ses1"), 1u);
            }
        }
        EXPECT_EQ(closed, c.closed_at);
        EXPECT_EQ(app_cen_exe_maint_access_tst("ses2"), 0u);
        // In the first two cases the session has timed out and the owner is empty by now; an empty
        // name must still not count as that owner.
        EXPECT_EQ(app_cen_exe_maint_access_tst(""), 0u);
        // Needed for the case that never times out. In the others there is nothing left to close,
        // so the result is not checked.
        app_cen_exe_maint_set(0, "ses1", "WEB", 1);
        self_drop();                                            // the engine's own steps of a leave
    }
}

// The time-out counts the seconds the engine's steps cover: a step that caught up a late tick or
// a sleep counts them all, so a suspended board does not keep a session open longer.
TEST_F(cen_maint, time_out_counts_the_seconds_a_step_covers)
{
    // closed_at is the 1-based number of the step that closes the session. For 100, 199, 1 the
    // remainder goes 300, 200, 1, 0, so step 3 closes it.
    static const struct { const char *name; std::vector<u32> steps; int closed_at; } cases[] = {
        {"one catch-up past the time-out: closed by it",     {400}, 1},
        {"a sleep of 299 s, then one second",                {299, 1, 1}, 2},
        {"a sleep of 100 s leaves 200 s of the 300",         {100, 199, 1}, 3},
        {"ticks of one second only",                         {1, 1, 1}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        set_sql("maint_tout_ena_flg = 1, maint_tout_sec = 300");
        ASSERT_EQ(app_cen_exe_maint_set(1, "ses1", "WEB", 1), 1u);
        self_drop();
        log.clear();
        int closed = -1;
        for (size_t i = 0; i < c.steps.size() && closed < 0; i++) {
            // Single seconds take the normal tick and longer ones the catch-up path, so both must
            // count down the same time-out.
            if (c.steps[i] == 1) tick();
            else catch_up(c.steps[i]);
            if (log.count("session ses1 timed out")) closed = static_cast<int>(i + 1);
        }
        EXPECT_EQ(closed, c.closed_at);
        EXPECT_EQ(app_cen_exe_maint_tst(), closed < 0 ? 1u : 0u);
        app_cen_exe_maint_set(0, "ses1", "WEB", 1);
        self_drop();
        sent_take();
    }
}

TEST_F(cen_maint, keypad_text_download_is_an_update_owner)
{
    start();
    set_sql("maint_tout_ena_flg = 1, maint_tout_sec = 300");
    sent_take();
    ASSERT_EQ(app_cen_exe_maint_set(1, "VODREL_MSG_UPD", "BUS", 0), 1u);
    auto v = sent_take();
    EXPECT_EQ(maint_ind(v), "1:VODREL_MSG_UPD");
    EXPECT_EQ(trace(v, {MOD_CEN}), "");                         // the engine sees no user session
    EXPECT_EQ(cen_var.maint_sec, 300u);                         // but the download has its time-out
    EXPECT_EQ(app_cen_exe_maint_set(1, "VODREL_MSG_UPD", "BUS", 0), 0u);
    EXPECT_EQ(app_cen_exe_maint_set(1, "ses1", "WEB", 1), 0u);  // a user waits for the download
    // Run down by hand to show that the access test does more than compare names: for the owner it
    // also reloads the time-out.
    cen_var.maint_sec = 7;
    EXPECT_EQ(app_cen_exe_maint_access_tst("VODREL_MSG_UPD"), 1u);
    EXPECT_EQ(cen_var.maint_sec, 300u);                         // each text reloads it
    ASSERT_EQ(app_cen_exe_maint_set(0, "VODREL_MSG_UPD", "BUS", 0), 1u);
    EXPECT_EQ(maint_ind(sent_take()), "0:VODREL_MSG_UPD");
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    // during a user session: pre-empts it and gives it back with a fresh time-out
    ASSERT_EQ(app_cen_exe_maint_set(1, "ses1", "WEB", 1), 1u);
    ASSERT_EQ(app_cen_exe_maint_set(1, "VODREL_MSG_UPD", "BUS", 0), 1u);
    // The 3 s left belong to the download. They must not pass to ses1, which gets the full 300 s
    // back.
    cen_var.maint_sec = 3;
    ASSERT_EQ(app_cen_exe_maint_set(0, "VODREL_MSG_UPD", "BUS", 0), 1u);
    EXPECT_EQ(owner(), "ses1");
    EXPECT_EQ(cen_var.maint_sec, 300u);
    ASSERT_EQ(app_cen_exe_maint_set(0, "ses1", "WEB", 1), 1u);
    EXPECT_EQ(maint_log(), "117,118");                          // the user's session alone
    // The download was opened with user 0, so a row with that user would mean it had been logged.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve IN (117, 118) AND user_id = 0"), "0");
}

TEST_F(cen_maint, time_out_ends_a_session_of_every_kind)
{
    // under: a user session the owner pre-empted; left_at: second the owner lost maintenance (-1 never)
    static const struct {
        // When under is not empty, that session is opened first and the owner then takes
        // maintenance from it.
        const char *name, *owner, *under;
        // Written to the settings for each case. The text download keeps a time-out even with ena
        // at 0, then 300 s in place of sec.
        u32 ena, sec;
        int left_at;
        const char *after, *log;        // the owner after it left, the 117/118 rows ("NULL": none)
    } cases[] = {
        {"user session, 300 s",                 "ses1",           "",     1, 300, 300, "",     "117,118"},
        {"text download, the settings' 20 s",   "VODREL_MSG_UPD", "",     1, 20,  20,  "",     "NULL"},
        {"text download, time-out off: 300 s",  "VODREL_MSG_UPD", "",     0, 20,  300, "",     "NULL"},
        {"text download over a user session",   "VODREL_MSG_UPD", "ses1", 1, 20,  20,  "ses1", "117"},
        {"firmware update: never",              "FW_UPD",         "",     1, 20,  -1,  "",     "NULL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Rows of the previous case would otherwise show up in maint_log.
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        set_sql("maint_tout_ena_flg = " + std::to_string(c.ena) + ", maint_tout_sec = " + std::to_string(c.sec));
        if (c.under[0]) {
            ASSERT_EQ(app_cen_exe_maint_set(1, c.under, "WEB", 1), 1u);
        }
        // The first letter picks the source: "ses1" comes from WEB, the upper-case update names
        // from BUS.
        ASSERT_EQ(app_cen_exe_maint_set(1, c.owner, c.owner[0] == 's' ? "WEB" : "BUS", 1), 1u);
        sent_take();
        self_drop();
        int left = -1;
        // 400 s leaves room beyond the longest expected time-out of 300 s, so a firmware update
        // still in place afterwards counts as never.
        for (u32 s = 1; s <= 400 && left < 0; s++) {
            tick();
            // A change of owner marks the end, which also covers the case where ses1 takes over
            // and maintenance itself goes on.
            if (owner() != c.owner) left = static_cast<int>(s);
        }
        EXPECT_EQ(left, c.left_at);
        EXPECT_EQ(owner(), c.left_at < 0 ? c.owner : c.after);
        EXPECT_EQ(maint_log(), c.log);
        if (c.left_at < 0) {
            // Nothing else ends a firmware update, and the arming check below needs maintenance to
            // be over.
            ASSERT_EQ(app_cen_exe_maint_set(0, c.owner, "BUS", 0), 1u);
        } else {
            EXPECT_EQ(log.count(std::string("session ") + c.owner + " timed out"), 1);
            auto v = sent_take();
            // The close must be the first indication; a reopening of the session underneath may
            // follow it, as in "0:VODREL_MSG_UPD 1:ses1".
            EXPECT_EQ(maint_ind(v).find(std::string("0:") + c.owner), 0u) << maint_ind(v);
        }
        if (c.after[0]) {
            EXPECT_EQ(cen_var.maint_sec, c.sec);                // the session is back with a fresh time-out
            ASSERT_EQ(app_cen_exe_maint_set(0, c.after, "WEB", 1), 1u);
        }
        drain();
        // maintenance over, the engine steps again: an arming's exit time runs out
        app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
        tick(31);
        EXPECT_EQ(app_cen_exe_area_get(0), 0x1u);
        // Takes the area out of arming again so that the next case does not start with it armed.
        app_cen_exe_area_change(0, 0x1, 0x1, 0, 0);
        drain();
        sent_take();
        log.clear();
    }
}

TEST_F(cen_maint, time_out_of_the_local_screen_restores_its_backlight)
{
    start();
    set_sql("maint_tout_ena_flg = 1, maint_tout_sec = 5");
    ASSERT_EQ(app_cen_exe_maint_set(1, "ses1", "WS_LOCAL", 1), 1u);
    sent_take();
    self_drop();
    // Exactly the 5 s of the setting; the fifth call must already close the session.
    for (int i = 0; i < 5; i++) app_cen_exe_maint_proc(1);
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    auto v = sent_take();
    EXPECT_EQ(trace(v, {MOD_CEN, MOD_POW}), "1:154 16:62");     // the engine told, the backlight back
    EXPECT_EQ(v.back().dest == MOD_POW ? v.back().par[0] : 0, 1);
    // A time-out has no caller to name, so the row must carry the user who opened the session.
    EXPECT_EQ(qf("SELECT user_id FROM tbl_log WHERE eve = 118"), "1");
}

TEST_F(cen_maint, walk_test_table_and_reports)
{
    start();
    auto cen = dev_add("ALA001", 0x1);
    auto det = dev_add("ALA009", 0x1);
    // The two channels differ only in phy_mode and their number under the detector, so the missing
    // row for ch_off comes from phy_mode 0.
    auto ch_on = dev_add("ALA009", 0x1, det.id, 1, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 1; });
    auto ch_off = dev_add("ALA009", 0x1, det.id, 2, [](app_db_dev_rec_t &r) { r.par.sen.phy_mode = 0; });
    auto sir = dev_add("ALA015", 0x1);
    auto relay = dev_add("ALA019", 0x1);
    auto gsm = dev_add("ALA004", 0x1);
    auto rem = dev_add("ALA007", 0x1);                          // keyfobs are not walk-tested
    // The table is built from the devices present at this moment, so they are all added before it.
    ASSERT_EQ(app_cen_exe_test_init(), 1u);
    drain();
    // Lists the modes of a device's rows in insertion order; a device without rows gives "NULL".
    auto rows = [](u32 id) {
        return qr("SELECT group_concat(mode, ',') FROM (SELECT mode FROM tbl_exe_test WHERE dev_id = " + std::to_string(id) +
                  " ORDER BY id)");
    };
    EXPECT_EQ(rows(cen.id), "1");
    EXPECT_EQ(rows(det.id), "1");
    EXPECT_EQ(rows(ch_on.id), "1");
    EXPECT_EQ(rows(ch_off.id), "NULL");
    EXPECT_EQ(rows(sir.id), "1,3");                             // in the order mode 1, 3, 5, 6, 2, 4
    EXPECT_EQ(rows(relay.id), "5");
    EXPECT_EQ(rows(gsm.id), "2");
    EXPECT_EQ(rows(rem.id), "NULL");

    sent_take();
    app_cen_exe_test_ena(1, 1);
    cen_var.test_flg = cen_var.test_mode = 1;
    self_drop();                                                // the radio log needs the co-processor
    // The mode 1 rows of cen, det, ch_on and sir; the siren's mode 3 row stays off.
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_test WHERE ena_flg = 1"), "4");
    auto v = sent_take();
    EXPECT_EQ(trace(v, {MOD_CEN, MOD_REPEATER}), "1:10 35:148");
    EXPECT_EQ(v.back().par, (std::vector<u8>{1, 0, 0, 0}));
    // flags lists spv, bat, ala, tam and rf in that order. spv is set by every report here, while
    // rf depends on the radio values: signal 3 with word 10 sets it, signal 4 does not.
    static const struct { const char *name; u32 kind, rf_word; u8 signal; const char *flags; u32 ind_eve; } cases[] = {
        {"alarm with radio word 64: no radio mark", VDEV_ALARM_BIT, 64, 0, "1,0,1,0,0", 1},
        {"tamper, good radio", VDEV_TAMPER_BIT, 10, 3, "1,0,0,1,1", 19},
        {"low battery, weak signal", VDEV_BAT_BIT, 10, 4, "1,1,0,0,0", 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Marks stay in the table between reports, so they are cleared to show what this one sets.
        ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_test SET spv_flg = 0, bat_flg = 0, ala_flg = 0, tam_flg = 0, rf_flg = 0", nullptr), 1u);
        mod_cen_dev_act_t a = {};
        a.dev = det;
        a.eve_msk = c.kind;
        a.on_flg = 1;
        a.rf_word = c.rf_word;
        a.signal = c.signal;
        log.clear();
        app_cen_exe_test_act(&a, 1);
        EXPECT_EQ(qr("SELECT spv_flg || ',' || bat_flg || ',' || ala_flg || ',' || tam_flg || ',' || rf_flg FROM tbl_exe_test "
                     "WHERE dev_id = " + std::to_string(det.id)), c.flags);
        v = sent_take();
        ASSERT_EQ(trace(v, {MOD_TERM}), "T48");
        EXPECT_EQ(v[0].u32_at(MOD_TERM_IND_PAY_OFS), det.id);
        // The second word is 2 for the detector's reports and 1 for the communicator's result
        // further down; the third holds the event.
        EXPECT_EQ(v[0].u32_at(MOD_TERM_IND_PAY_OFS + 4), 2u);
        EXPECT_EQ(v[0].u32_at(MOD_TERM_IND_PAY_OFS + 8), c.ind_eve);
        // The refused audio request in the log proves that the beep was asked for, once per report
        // because the log was cleared just before.
        EXPECT_EQ(log.count("svc_aud_act cmd: 2, st: 0, req: 10011, par_n: 1 failure"), 1);  // walk test: a beep
    }
    // a communicator's result; a report off counts nothing
    mod_cen_dev_act_t a = {};
    a.dev = gsm;
    a.on_flg = 0;
    app_cen_exe_test_act(&a, 0);
    v = sent_take();
    ASSERT_EQ(trace(v, {MOD_TERM}), "T48");
    EXPECT_EQ(v[0].u32_at(MOD_TERM_IND_PAY_OFS + 4), 1u);
    EXPECT_EQ(v[0].u32_at(MOD_TERM_IND_PAY_OFS + 8), 100u);
    // test mode 7 (the meter) does not touch the table
    app_cen_exe_test_ena(0, 7);
    // Switching off mode 7 must leave the four mode 1 rows enabled; only switching off mode 1
    // clears them.
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_test WHERE ena_flg = 1"), "4");
    EXPECT_EQ(trace(sent_take(), {}), "");
    app_cen_exe_test_ena(0, 1);
    self_drop();
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_test WHERE ena_flg = 1"), "0");
}

TEST_F(cen_maint, level_meter_only_in_test_mode)
{
    start();
    const u16 lev[4] = {10, 0xFFFF, 64, 100};
    sent_take();
    cen_var.test_flg = 0;
    // Outside test mode the call reports 0 and sends nothing, even with valid levels.
    EXPECT_EQ(app_cen_exe_test_meter(4, lev), 0u);
    EXPECT_EQ(trace(sent_take(), {}), "");
    cen_var.test_flg = 1;
    EXPECT_EQ(app_cen_exe_test_meter(4, lev), 1u);
    auto v = sent_take();
    ASSERT_EQ(trace(v, {}), "T47");
    const u8 *p = v[0].par.data() + MOD_TERM_IND_PAY_OFS;
    // The payload is one count byte followed by the 16-bit levels.
    EXPECT_EQ(p[0], 4);
    u16 got[4];
    // The levels start right after a single byte and may be misaligned for u16, so they are copied
    // out and not read through a cast pointer.
    memcpy(got, p + 1, sizeof(got));
    EXPECT_EQ(std::vector<u16>(got, got + 4), std::vector<u16>(lev, lev + 4));
    // more levels than the indication holds: cut to whole levels, never past the record
    std::vector<u16> many(300, 7);
    EXPECT_EQ(app_cen_exe_test_meter(300, many.data()), 1u);
    v = sent_take();
    ASSERT_EQ(v.size(), 1u);
    // One byte goes to the count and each level takes two; the division rounds down, so an odd
    // byte left over never carries half a level.
    EXPECT_EQ(v[0].par[MOD_TERM_IND_PAY_OFS], (MOD_TERM_IND_PAY_SIZE - 1) / 2);
    // cen_var is global and outlives this test, so test mode is switched off again.
    cen_var.test_flg = 0;
}
