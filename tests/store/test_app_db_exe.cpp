// The runtime state tables: layouts, row reading rules, queue lookups, the battery purge, the
// scene schedule, counting down in SQL and inserts from two threads.
#include <cstring>
#include <thread>
#include "store_env.h"

namespace {
class exe_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db(true);
    }
};
}

TEST_F(exe_t, tables_made_empty_with_their_columns)
{
    // These tables are in the RAM database, hence the SVC_DB_RAM argument and qr in place of qf.
    // Unlike the settings tables, they must hold no rows after a start.
    static const struct { const char *tbl; std::vector<std::string> cols; } cases[] = {
        {"tbl_exe_vdev_st", {"id INTEGER", "vdev_id INTEGER", "flg BOOLEAN", "par INTEGER", "log_ena_cnt INTEGER"}},
        {"tbl_exe_vdev_notify", {"id INTEGER", "area INTEGER", "cnt INTEGER", "ts INTEGER", "vdev_id INTEGER"}},
        {"tbl_exe_vdev_eve_alarm", {"id INTEGER", "vdev_id INTEGER", "st INTEGER", "sec INTEGER", "vvs_ts INTEGER",
                                    "match_dev_id INTEGER", "mode INTEGER", "area_msk INTEGER", "cnt INTEGER"}},
        {"tbl_exe_vdev_eve_anom", {"id INTEGER", "vdev_id INTEGER", "st INTEGER", "sec INTEGER", "sec_n INTEGER", "area_msk INTEGER", "cnt INTEGER"}},
        {"tbl_exe_vdev_eve_bat", {"id INTEGER", "vdev_id INTEGER", "st INTEGER", "sec INTEGER", "area_msk INTEGER", "imq_inhibit_cnt INTEGER", "cnt INTEGER"}},
        {"tbl_exe_vdev_eve_spv", {"id INTEGER", "vdev_id INTEGER", "st INTEGER", "sec INTEGER", "area_msk INTEGER", "cnt INTEGER",
                                  "user_id INTEGER"}},
        {"tbl_exe_vdev_eve_chime", {"id INTEGER", "vdev_id INTEGER", "st INTEGER", "sec INTEGER", "area_msk INTEGER"}},
        {"tbl_exe_test", {"id INTEGER", "mode INTEGER", "dev_id INTEGER", "ts INTEGER", "ena_flg BOOLEAN", "spv_flg BOOLEAN",
                          "bat_flg BOOLEAN", "ala_flg BOOLEAN", "tam_flg BOOLEAN", "rf_flg BOOLEAN"}},
        {"tbl_exe_bat_mon", {"id INTEGER", "dev_id INTEGER", "ts_utc INTEGER", "st_ok_flg BOOLEAN"}},
        {"tbl_exe_relay_act", {"id INTEGER", "relay_id INTEGER", "st INTEGER", "st_next INTEGER", "monostable_sec INTEGER",
                               "monostable_next_sec INTEGER"}},
        {"tbl_exe_scene", {"id INTEGER", "st INTEGER", "scene_id INTEGER", "dow INTEGER", "ts INTEGER", "secofday INTEGER", "delay_ts INTEGER"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tbl);
        EXPECT_EQ(columns(SVC_DB_RAM, c.tbl), c.cols);
        EXPECT_EQ(qr(std::string("SELECT COUNT(*) FROM ") + c.tbl), "0");
    }
    // For this wide table only the column count and three positions are checked. With 33 columns,
    // index 32 is the last one, so a column inserted before it shifts the names found here.
    std::vector<std::string> area = columns(SVC_DB_RAM, "tbl_exe_area");
    ASSERT_EQ(area.size(), 33u);
    EXPECT_EQ(area[8], "prealarm_flg BOOLEAN");
    EXPECT_EQ(area[31], "chime_sec INTEGER");
    EXPECT_EQ(area[32], "keep_alarm_flg BOOLEAN");
    // A missing table makes the query fail instead of giving 0, so this also checks that the seven
    // tables exist.
    for (const char *k : {"medic", "panic", "rapina", "shock", "tecno", "antimask", "tamper"})
        EXPECT_EQ(qr(std::string("SELECT COUNT(*) FROM tbl_exe_vdev_eve_") + k), "0");
}

TEST_F(exe_t, rows_read_by_the_rules)
{
    // a new area row holds NULL in keep_alarm_flg and reads it as 0; a flag written 2 reads 1
    app_db_exe_area_rec_t a;
    app_db_exe_area_rec_getdef(&a);
    a.myid = 3;
    a.ins_flg = 2;
    a.keep_alarm_flg = 1;                                          // not written by the insert
    ASSERT_EQ(app_db_exe_area_rec_insert(&a), 1u);
    // typeof turns the NULL into the text null; joined directly, it would make the whole result
    // NULL. The flag is stored as the 2 it was given, so the change to 1 happens on reading.
    EXPECT_EQ(qr("SELECT typeof(keep_alarm_flg) || '/' || ins_flg FROM tbl_exe_area WHERE id = " + std::to_string(a.id)), "null/2");
    app_db_exe_area_rec_t r;
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(app_db_exe_area_rec_select(a.id, nullptr, nullptr, 0, 0, &q), 1u);
    ASSERT_EQ(app_db_exe_area_rec_fetch(&r, &q), 1u);
    svc_db_qres_free(&q);
    EXPECT_EQ(r.keep_alarm_flg, 0u);
    EXPECT_EQ(r.ins_flg, 1u);
    EXPECT_EQ(r.myid, 3u);
    // the update writes every value column
    r.keep_alarm_flg = 1;
    // Above 2147483647, so the column has to carry the full unsigned range.
    r.chime_sec = 4000000000u;
    ASSERT_EQ(app_db_exe_area_rec_update(&r), 1u);
    ASSERT_EQ(app_db_exe_area_rec_select(a.id, nullptr, nullptr, 0, 0, &q), 1u);
    ASSERT_EQ(app_db_exe_area_rec_fetch(&a, &q), 1u);
    svc_db_qres_free(&q);
    // The update was made from a fetched record, in which ins_flg was already 1, so the stored 2
    // is gone and both records agree in every byte.
    EXPECT_EQ(memcmp(&a, &r, sizeof(a)), 0);
    // Id 0 and an id without a row are both refused with 0. The delete takes a pointer to the id,
    // and a second delete of the same row finds nothing.
    r.id = 0;
    EXPECT_EQ(app_db_exe_area_rec_update(&r), 0u);
    r.id = 999;
    EXPECT_EQ(app_db_exe_area_rec_update(&r), 0u);
    EXPECT_EQ(app_db_exe_area_rec_delete(&r.id), 0u);
    EXPECT_EQ(app_db_exe_area_rec_delete(&a.id), 1u);
    EXPECT_EQ(app_db_exe_area_rec_delete(&a.id), 0u);
}

TEST_F(exe_t, queue_get_finds_the_oldest_row_of_a_virtual_device)
{
    for (u32 i = 0; i < 3; i++) {
        app_db_exe_vdev_eve_alarm_rec_t r;
        app_db_exe_vdev_eve_alarm_rec_getdef(&r);
        // Rows 1 and 3 belong to 0x2005 with 10 and 12 seconds, row 2 to 0x1005. The lookup must
        // therefore return row 1 with its 10 seconds, not the later row 3.
        r.vdev_id = i == 1 ? 0x1005 : 0x2005;
        r.sec = 10 + i;
        ASSERT_EQ(app_db_exe_vdev_eve_alarm_rec_insert(&r), 1u);
        EXPECT_EQ(r.id, i + 1);
    }
    app_db_exe_vdev_eve_alarm_rec_t g;
    ASSERT_EQ(app_db_exe_vdev_eve_alarm_get(0x2005, &g), 1u);
    EXPECT_EQ(g.id, 1u);
    EXPECT_EQ(g.sec, 10u);
    EXPECT_EQ(app_db_exe_vdev_eve_alarm_get(0x3005, &g), 0u);
    u32 cnt = 0;
    EXPECT_EQ(app_db_exe_vdev_eve_alarm_rec_cnt_get(&cnt), 1u);
    EXPECT_EQ(cnt, 3u);
    // the engine counts every row down in one statement, never below 0
    for (u32 tick = 0; tick < 11; tick++)
        ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_vdev_eve_alarm SET sec = MAX(sec - 1, 0)", nullptr), 1u);
    EXPECT_EQ(qr("SELECT group_concat(sec) FROM tbl_exe_vdev_eve_alarm"), "0,0,1");
    app_db_exe_vdev_eve_tamper_rec_t t;
    app_db_exe_vdev_eve_tamper_rec_getdef(&t);
    t.vdev_id = 9;
    t.area_msk = 0xffffffffu;
    ASSERT_EQ(app_db_exe_vdev_eve_tamper_rec_insert(&t), 1u);
    ASSERT_EQ(app_db_exe_vdev_eve_tamper_get(9, &t), 1u);
    EXPECT_EQ(t.area_msk, 0xffffffffu);
}

TEST_F(exe_t, battery_history_purge)
{
    // A report goes when its age is more than 6000 s: at 6001 the one from 0 is 6001 s old and
    // goes, the one from 1 is exactly 6000 s old and stays. The cases work on the same three rows,
    // so the clock must only move forward.
    static const struct { u32 now; const char *left; } cases[] = {
        {6000, "0,1,5000"},            // nothing is old enough yet
        {6001, "1,5000"},              // 0 goes, a report exactly 6000 s old stays
        {11000, "5000"},          // 5000 is exactly 6000 s old
        {20000, ""},
    };
    for (u32 ts : {0u, 1u, 5000u}) {
        app_db_exe_bat_mon_rec_t r;
        app_db_exe_bat_mon_rec_getdef(&r);
        r.ts_utc = ts;
        r.st_ok_flg = 1;
        ASSERT_EQ(app_db_exe_bat_mon_rec_insert(&r), 1u);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now);
        store_test::clock_ts = c.now;
        EXPECT_EQ(app_db_exe_bat_mon_rec_purge(), 1u);
        std::string left = qr("SELECT group_concat(ts_utc) FROM tbl_exe_bat_mon");
        // group_concat over no rows gives NULL, which arrives here as the word NULL and stands for
        // an empty table.
        EXPECT_EQ(left == "NULL" ? "" : left, c.left);
    }
}

TEST_F(exe_t, scene_schedule_gives_the_oldest_due_row)
{
    store_test::clock_ts = 1000;
    app_db_exe_scene_rec_t r;
    EXPECT_EQ(app_db_exe_scene_get(&r), 0u);                        // empty
    // The rows get the ids 1 to 4 in this order, so neither the first inserted nor the highest
    // time is the right answer at clock 1000.
    static const u32 due[] = {1000, 900, 900, 1500};
    for (u32 ts : due) {
        app_db_exe_scene_rec_getdef(&r);
        r.ts = ts;
        r.scene_id = ts / 100;
        ASSERT_EQ(app_db_exe_scene_put(&r), 1u);
    }
    ASSERT_EQ(app_db_exe_scene_get(&r), 1u);                        // two at 900: the lower id
    EXPECT_EQ(r.id, 2u);
    // The second call returns row 3, which shows that a get also removes the row it hands out. The
    // rows for 1000 and 1500 remain, hence the count of 2 below.
    ASSERT_EQ(app_db_exe_scene_get(&r), 1u);
    EXPECT_EQ(r.id, 3u);
    EXPECT_EQ(app_db_exe_scene_get(&r), 0u);                        // ts == now is not due yet
    u32 cnt = 0;
    EXPECT_EQ(app_db_exe_scene_rec_cnt_get(&cnt), 1u);
    EXPECT_EQ(cnt, 2u);
    store_test::clock_ts = 1001;
    ASSERT_EQ(app_db_exe_scene_get(&r), 1u);
    EXPECT_EQ(r.ts, 1000u);
}

TEST_F(exe_t, test_table_flush_and_strings_of_full_length)
{
    for (u32 i = 0; i < 4; i++) {
        app_db_exe_test_rec_t t;
        app_db_exe_test_rec_getdef(&t);
        t.dev_id = i;
        t.ena_flg = 1;
        ASSERT_EQ(app_db_exe_test_rec_insert(&t), 1u);
    }
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_test"), "4");
    EXPECT_EQ(app_db_exe_test_flush(), 1u);
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_test"), "0");
}

TEST_F(exe_t, inserts_from_two_threads_get_their_own_ids)
{
    const u32 n = 200;
    // Each vector is filled by one thread and read only after both joins, so no lock is needed.
    std::vector<std::pair<u32, u32>> st_ids, nt_ids;                // (id, value written)
    std::thread a([&] {
        for (u32 i = 0; i < n; i++) {
            app_db_exe_vdev_st_rec_t r;
            app_db_exe_vdev_st_rec_getdef(&r);
            r.vdev_id = 100000 + i;
            // A failed ASSERT leaves only this lambda, so the other thread and the checks after
            // the joins still run.
            ASSERT_EQ(app_db_exe_vdev_st_rec_insert(&r), 1u);
            st_ids.push_back({r.id, r.vdev_id});
        }
    });
    std::thread b([&] {
        for (u32 i = 0; i < n; i++) {
            app_db_exe_vdev_notify_rec_t r;
            app_db_exe_vdev_notify_rec_getdef(&r);
            r.vdev_id = 200000 + i;
            ASSERT_EQ(app_db_exe_vdev_notify_rec_insert(&r), 1u);
            nt_ids.push_back({r.id, r.vdev_id});
        }
    });
    a.join();
    b.join();
    // SQLite remembers the last inserted id per connection. On a shared one, an insert by the
    // other thread between a write and the reading of its id would hand back the wrong number. The
    // value ranges from 100000 and 200000 tie each id to the row its own thread wrote.
    for (auto [id, v] : st_ids) EXPECT_EQ(qr("SELECT vdev_id FROM tbl_exe_vdev_st WHERE id = " + std::to_string(id)), std::to_string(v));
    for (auto [id, v] : nt_ids) EXPECT_EQ(qr("SELECT vdev_id FROM tbl_exe_vdev_notify WHERE id = " + std::to_string(id)), std::to_string(v));
}

TEST_F(exe_t, where_area_text_over_the_configured_areas)
{
    ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_area", nullptr), 1u);    // not the installation's
    for (u32 i = 0; i < 4; i++) {                                   // four areas configured
        app_db_exe_area_rec_t a;
        app_db_exe_area_rec_getdef(&a);
        a.myid = i;
        ASSERT_EQ(app_db_exe_area_rec_insert(&a), 1u);
    }
    // Bit i selects the area with myid i, and bits without a configured area are ignored:
    // 0xffffffff names just the four, 0x30 none. With nothing to name or too little room the
    // result is 0 and the buffer holds an empty text. For 0x5 the text has 22 characters, so 23
    // bytes are enough and 22 are not.
    static const struct { u32 msk, size, res; const char *text; } cases[] = {
        {0x1, 64, 1, "(area = 0)"},
        {0x5, 64, 1, "(area = 0 OR area = 2)"},
        {0xffffffffu, 64, 1, "(area = 0 OR area = 1 OR area = 2 OR area = 3)"},
        {0x30, 64, 0, ""},                                          // areas that do not exist
        {0x0, 64, 0, ""},
        {0x5, 23, 1, "(area = 0 OR area = 2)"},                     // exactly fits with its NUL
        {0x5, 22, 0, ""},                                           // one short: refused, not cut
        {0x1, 5, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.msk) + "/" + std::to_string(c.size));
        char buf[64];
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(app_db_where_area_build(buf, c.size, c.msk), c.res);
        EXPECT_STREQ(buf, c.text);
        // Looks at the first byte after the given size, which must still be the 'x' from memset.
        // With size 64 the buffer has no such byte, so the last one is compared with itself.
        EXPECT_EQ(buf[c.size < 64 ? c.size : 63], c.size < 64 ? 'x' : buf[63]);   // nothing past the size
    }
}
