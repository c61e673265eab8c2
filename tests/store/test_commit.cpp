// test_commit.cpp: every store write is one durable commit (its log entry and version bump
// included); the device store's events wait for the outermost COMMIT, also of a transaction the
// caller wraps an update in, and a rolled-back write is logged KO afterwards.
#include <gtest/gtest.h>
#include <functional>
#include "dev_env.h"

namespace {
// Counts the commits made on SVC_DB_FILE and reads back what was logged. Tests compare the counter
// before and after a write, because the set-up commits as well.
class commit_t : public dev_env {
protected:
    u64 commits(void) { return svc_db_commit_cnt_get(SVC_DB_FILE); }
    // All n rows go in within one transaction. They carry dev_id 0 and user_id 0, so the later
    // queries for a real device or user do not pick them up. A failing ASSERT leaves only this
    // helper, not the test that called it.
    static void log_fill(u32 n)
    {
        ASSERT_EQ(svc_db_transaction_start(), 1u);
        for (u32 i = 0; i < n; i++)
            ASSERT_EQ(svc_db_exec("INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (1, 0, 0, 0, 'seed', 1)",
                                  nullptr), 1u);
        ASSERT_EQ(svc_db_transaction_stop(1), 1u);
    }
    // Gives "event:result" pairs, oldest first, for example "108:2 127:2". The ordered inner
    // SELECT is what hands the rows to group_concat in id order.
    static std::string log_rows(u32 dev_id)
    {
        return qf("SELECT group_concat(eve || ':' || res, ' ') FROM (SELECT * FROM tbl_log WHERE dev_id = " +
                  std::to_string(dev_id) + " ORDER BY id)");
    }
};
}

TEST_F(commit_t, every_store_write_commits_once)
{
    log_fill(500);                                          // a full log: each append trims too
    app_db_dev_rec_t det = dev_add("ALARM", "ALA010", 0, 0, "hall");
    app_db_dev_rec_t sir = dev_add("ALARM", "ALA015", 0, 0, "siren");
    app_db_user_rec_t user;
    app_db_user_rec_getdef(&user);
    strcpy(user.name_str, "Anna");
    // Static storage lets the area lambdas below use the record without a capture, so insert and
    // update work on the same record.
    static app_db_area_rec_t area;
    app_db_area_rec_getdef(&area);
    strcpy(area.tag_str, "A9");
    // Read after the two devices are added, so their own bumps do not count towards the check at
    // the end.
    const u32 v0 = cfg_ver();
    // The rows run in order and build on each other: "unchanged device write" relies on det having
    // just been stored with its new name, and the user is inserted, updated and then deleted
    // through one record.
    const struct { const char *name; u64 commits; std::function<u32()> write; } cases[] = {
        {"event-log append on a full log", 1, [] { return app_db_log_save(LOG_EVE_ALARM, 0, 0, LOG_RES_OK, "A1", nullptr); }},
        {"device insert", 1, [] {
             app_db_dev_rec_t r = dev_new("ALARM", "ALA011", "kitchen");
             return app_db_dev_rec_insert(&r, 0);
         }},
        {"changed device write", 1, [&] {
             snprintf(det.name_str, sizeof(det.name_str), "hall 2");
             return app_db_dev_rec_update(&det, nullptr);
         }},
        {"device configuration change", 1, [&] {
             sir.par.sir.vol_msg = 5;
             return app_db_dev_rec_update(&sir, nullptr);
         }},
        {"unchanged device write", 0, [&] { return app_db_dev_rec_update(&det, nullptr); }},
        {"device delete", 1, [&] { return app_db_dev_rec_delete(&sir); }},
        {"user insert", 1, [&] { return app_db_user_rec_insert(&user); }},
        {"user update", 1, [&] {
             strcpy(user.name_str, "Anna B");
             return app_db_user_rec_update(&user, nullptr);
         }},
        {"user delete", 1, [&] { return app_db_user_rec_delete(&user); }},
        {"area insert", 1, [] { return app_db_area_rec_insert(&area); }},
        {"area update", 1, [] {
             strcpy(area.label_str, "Garage");
             return app_db_area_rec_update(&area, nullptr);
         }},
        {"scene insert", 1, [] {
             app_db_scene_rec_t s;
             app_db_scene_rec_getdef(&s);
             strcpy(s.name_str, "night");
             return app_db_scene_rec_insert(&s);
         }},
        {"room insert", 1, [] {
             app_db_room_rec_t r;
             app_db_room_rec_getdef(&r);
             return app_db_room_rec_insert(&r);
         }},
        {"settings save with a new language", 1, [] {
             app_db_set_rec_t s;
             // A failed load returns 0 and so fails the EXPECT on the result, instead of saving a
             // record that was not filled.
             if (!app_db_set_load(&s)) return 0u;
             strcpy(s.lang_str, "en");
             return app_db_set_save(&s);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const u64 before = commits();
        // The unchanged write must also report 1: having nothing to store is a success with 0
        // commits, not a failure.
        EXPECT_EQ(c.write(), 1u);
        EXPECT_EQ(commits() - before, c.commits);
    }
    // Still 500 after all the logged writes, so each new entry was paid for by trimming an old
    // one.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log"), "500");
    // This is a lower bound of nine bumps, not one per case: a siren volume change, for one, marks
    // the configuration without raising the version.
    EXPECT_GT(cfg_ver(), v0 + 8);                           // the bumps were committed with the writes
    // The exact string also shows that the unchanged write of det added no third entry.
    EXPECT_EQ(log_rows(det.id), "108:2 127:2");             // add and change, each with its write
    EXPECT_EQ(qf("SELECT group_concat(eve || ':' || res, ' ') FROM tbl_log WHERE user_id = " + std::to_string(user.id)),
              "108:2 127:2 109:2");
}

TEST_F(commit_t, device_events_wait_for_the_outermost_commit)
{
    // none: the update's own transaction; commit / rollback: the caller wraps it in its own
    static const struct { const char *name; int wrap; u32 caller_ok; bool sent, stored; const char *log; } cases[] = {
        {"own transaction", 0, 1, true, true, "127:2"},
        {"caller commits", 1, 1, true, true, "127:2"},
        {"caller rolls back", 1, 0, false, false, "127:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_dev_rec_t sir = dev_add("ALARM", "ALA015");
        // Removes the entry of the device's own insert, so log_rows shows the update alone.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
        sent_take();
        if (c.wrap) {
            ASSERT_EQ(svc_db_transaction_start(), 1u);
        }
        sir.par.sir.vol_msg = 4;                                // a configuration change
        ASSERT_EQ(app_db_dev_rec_update(&sir, nullptr), 1u);
        if (c.wrap) {
            // The update has already returned 1 here, yet its messages must still be held back,
            // since the caller may roll back.
            EXPECT_TRUE(sent_take().empty()) << "sent before the caller's COMMIT";
            EXPECT_EQ(svc_db_transaction_stop(c.caller_ok), c.caller_ok);
        }
        const auto sent = sent_take();
        EXPECT_EQ(!sent.empty(), c.sent);
        if (c.sent) {
            EXPECT_EQ(sent[0].dest, (u32)MOD_CEN);
        }
        EXPECT_EQ(dev_rd(sir.id).par.sir.vol_msg, c.stored ? 4u : 0u);
        EXPECT_EQ(log_rows(sir.id), c.log);
    }
}

TEST_F(commit_t, end_hooks_follow_the_outermost_end)
{
    // stops lists the arguments of the successive stops, innermost first, and its size is the
    // nesting depth. With {0, 1} the inner failure decides: the outer stop(1) still ends in a
    // rollback and "R".
    static const struct { const char *name; std::vector<u32> stops; const char *ran; } cases[] = {
        {"commit", {1}, "C"},
        {"rollback", {0}, "R"},
        {"inner failure rolls back", {0, 1}, "R"},
        {"inner ok, outer ok", {1, 1}, "C"},
        {"outer failure", {1, 0}, "R"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string ran;
        for (size_t i = 0; i < c.stops.size(); i++) ASSERT_EQ(svc_db_transaction_start(), 1u);
        // Both hooks are registered at the deepest level, and the expected string has one letter,
        // so the hook for the other outcome must be dropped, not run later.
        svc_db_conn_after_commit(SVC_DB_FILE, [&] { ran += "C"; });
        svc_db_conn_after_rollback(SVC_DB_FILE, [&] { ran += "R"; });
        for (size_t i = 0; i < c.stops.size(); i++) {
            // Checked before each stop, so at depth two a hook that ran at the inner stop is
            // caught.
            EXPECT_EQ(ran, "") << "ran before the outermost end";
            svc_db_transaction_stop(c.stops[i]);
        }
        EXPECT_EQ(ran, c.ran);
    }
    // outside a transaction: at once
    std::string ran;
    // With no transaction open there is no end to wait for: both hooks run during their own call,
    // hence "CR" in call order.
    svc_db_conn_after_commit(SVC_DB_FILE, [&] { ran += "C"; });
    svc_db_conn_after_rollback(SVC_DB_FILE, [&] { ran += "R"; });
    EXPECT_EQ(ran, "CR");
}
