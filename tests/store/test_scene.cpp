// Scenes and their actions: tags from the id, the migrations and their one-time data fixes.
#include <cstring>
#include "store_env.h"

namespace {
// The tests store, change, delete and load scene, action and schedule records through the database
// calls, then read the tables back with plain SQL to check what was written. The fixture opens the
// database and adds the settings but leaves the scene tables to each test, so the migration test
// can build an older one before the table call sees it. Two tests also compare the configuration
// version before and after a call, to tell a real write from none.
class scene_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db();
        // A fatal failure inside a helper only leaves that helper, so this wrapper is what ends
        // the setup too.
        ASSERT_NO_FATAL_FAILURE(settings_add());
    }
};
}

TEST_F(scene_t, insert_names_the_scene_after_its_id)
{
    ASSERT_EQ(app_db_scene_ini() && app_db_scene_par_ini(), 1u);
    EXPECT_EQ(columns(SVC_DB_FILE, "tbl_scene").size(), 12u);
    u32 v0 = cfg_ver();
    app_db_scene_rec_t s;
    app_db_scene_rec_getdef(&s);
    // A deliberately wrong tag: the insert must replace it with one made from the new id, in the
    // struct and in the row.
    strcpy(s.tag_str, "S9");
    strcpy(s.name_str, "Night");
    ASSERT_EQ(app_db_scene_rec_insert(&s), 1u);
    EXPECT_EQ(s.id, 1u);
    EXPECT_STREQ(s.tag_str, "S1");
    EXPECT_EQ(qf("SELECT tag_str FROM tbl_scene WHERE id = 1"), "S1");
    EXPECT_EQ(cfg_ver(), v0 + 1);

    app_db_scene_par_rec_t p;
    app_db_scene_par_rec_getdef(&p);
    p.scene_id = s.id;
    p.ord = 1;
    strcpy(p.dev_cmd_str, "C00105");
    ASSERT_EQ(app_db_scene_par_rec_insert(&p), 1u);
    // Plain SQL puts in the over-long command, past the record insert. The fetch must then give an
    // empty command, not a cut one, while the 254 characters beside it come back whole.
    std::string long_cmd(255, 'C');
    ASSERT_EQ(svc_db_exec(("INSERT INTO tbl_scene_par (scene_id, ord, dev_cmd_str, dev_par_str) VALUES (1, 2, '" +
                           long_cmd + "', '" + std::string(254, 'p') + "')").c_str(), nullptr), 1u);
    u32 cnt = 0;
    EXPECT_EQ(app_db_scene_par_rec_cnt_get(&cnt, "scene_id = 1"), 1u);
    EXPECT_EQ(cnt, 2u);
    EXPECT_EQ(app_db_scene_par_rec_cnt_get(&cnt, nullptr), 1u);
    EXPECT_EQ(cnt, 2u);
    svc_db_qres_t q = nullptr;
    // The order by ord makes a the row with ord 1 and b the one with ord 2.
    ASSERT_EQ(app_db_scene_par_rec_select(0, "scene_id = 1", "ord ASC", 0, 0, &q), 1u);
    app_db_scene_par_rec_t a, b;
    ASSERT_EQ(app_db_scene_par_rec_fetch(&a, &q), 1u);
    ASSERT_EQ(app_db_scene_par_rec_fetch(&b, &q), 1u);
    svc_db_qres_free(&q);
    EXPECT_STREQ(a.dev_cmd_str, "C00105");
    EXPECT_STREQ(b.dev_cmd_str, "");                    // 255 characters do not fit
    EXPECT_EQ(strlen(b.dev_par_str), 254u);

    v0 = cfg_ver();
    EXPECT_EQ(app_db_scene_rec_delete(&s), 1u);         // the actions stay
    EXPECT_EQ(cfg_ver(), v0 + 1);
    EXPECT_EQ(app_db_scene_par_rec_cnt_get(&cnt, "scene_id = 1"), 1u);
    EXPECT_EQ(cnt, 2u);
    // A zeroed record has id 0, which names no row, so its delete must report failure.
    app_db_scene_rec_t zero{};
    EXPECT_EQ(app_db_scene_rec_delete(&zero), 0u);
    app_db_scene_par_rec_t pzero{};
    EXPECT_EQ(app_db_scene_par_rec_delete(&pzero), 0u);
    ASSERT_EQ(app_db_scene_rec_insert(&s), 1u);
    EXPECT_STREQ(s.tag_str, "S2");                      // ids are not reused
}

TEST_F(scene_t, update_writes_only_changes)
{
    ASSERT_EQ(app_db_scene_ini(), 1u);
    app_db_scene_rec_t s;
    app_db_scene_rec_getdef(&s);
    ASSERT_EQ(app_db_scene_rec_insert(&s), 1u);
    // Starting changed at 9 shows that the update itself sets it to 0.
    u32 v0 = cfg_ver(), changed = 9;
    app_db_scene_rec_t r{};
    r.id = s.id;
    ASSERT_EQ(app_db_scene_load(&r), 1u);
    EXPECT_EQ(app_db_scene_rec_update(&r, &changed), 1u);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(cfg_ver(), v0);
    r.home_flg = 1;
    EXPECT_EQ(app_db_scene_rec_update(&r, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(cfg_ver(), v0 + 1);
    app_db_scene_rec_t none{};
    EXPECT_EQ(app_db_scene_load(&none), 0u);
}

TEST_F(scene_t, older_tables_are_migrated_once)
{
    // This table has ten columns, without trig_eve_flg and iot_dev_id. The devices get ids 1
    // (deleted), 2 and 3.
    ASSERT_EQ(svc_db_exec("CREATE TABLE tbl_dev (id INTEGER PRIMARY KEY AUTOINCREMENT, name_str VARCHAR(32), del_flg BOOLEAN);"
                          "INSERT INTO tbl_dev (name_str, del_flg) VALUES ('Gone', 1), ('Lamp', 0), ('Lamp', 0);"
                          "CREATE TABLE tbl_scene (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_str VARCHAR(8), ena_flg BOOLEAN, "
                          "lock_flg BOOLEAN, home_flg BOOLEAN, name_str VARCHAR(64), timer_secofday INTEGER, "
                          "timer_dayofweek_msk INTEGER, trig_eve INTEGER, trig_par INTEGER);"
                          "INSERT INTO tbl_scene (tag_str, ena_flg, name_str, timer_dayofweek_msk, trig_eve) VALUES "
                          "('S1', 1, 'Lamp', 0, 5), ('S2', 1, 'Gone', 3, 0), ('S3', 1, 'x', 1, 0);", nullptr), 1u);
    ASSERT_EQ(app_db_scene_ini(), 1u);
    // Row 1 has an event and no weekdays: it loses ena_flg, gains trig_eve_flg, and its name links
    // it to device 2, the first of two Lamps. Gone matches only a deleted device and x none, so
    // both get 0. A NULL in any of these columns would drop its row from the text.
    EXPECT_EQ(qf("SELECT group_concat(ena_flg || trig_eve_flg || '-' || iot_dev_id, ' ') FROM tbl_scene"),
              "01-2 10-0 10-0");
    // the same database opened again: nothing more changes
    ASSERT_EQ(svc_db_exec("UPDATE tbl_scene SET ena_flg = 1 WHERE id = 1; UPDATE tbl_scene SET iot_dev_id = 0 WHERE id = 1", nullptr), 1u);
    // Row 1 again holds values the data fixes would change, so 11-0 shows they did not run twice.
    ASSERT_EQ(app_db_scene_ini(), 1u);
    EXPECT_EQ(qf("SELECT group_concat(ena_flg || trig_eve_flg || '-' || iot_dev_id, ' ') FROM tbl_scene"),
              "11-0 10-0 10-0");
    auto cols = columns(SVC_DB_FILE, "tbl_scene");
    ASSERT_EQ(cols.size(), 12u);
    EXPECT_EQ(cols[11], "iot_dev_id INTEGER");
}

TEST_F(scene_t, runtime_schedule_row_by_id)
{
    ASSERT_EQ(app_db_exe_scene_ini(), 1u);
    app_db_exe_scene_rec_t e;
    app_db_exe_scene_rec_getdef(&e);
    e.scene_id = 4;
    e.ts = 1000;
    ASSERT_EQ(app_db_exe_scene_rec_insert(&e), 1u);
    app_db_exe_scene_rec_t r{};
    r.id = e.id;
    ASSERT_EQ(app_db_exe_scene_load(&r), 1u);
    EXPECT_EQ(r.scene_id, 4u);
    EXPECT_EQ(r.ts, 1000u);
    // Only the result counts here, as r still holds the values loaded before.
    r.id = 77;
    EXPECT_EQ(app_db_exe_scene_load(&r), 0u);
    r.id = 0;
    EXPECT_EQ(app_db_exe_scene_load(&r), 0u);
}
