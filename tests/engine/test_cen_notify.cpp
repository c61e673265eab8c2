// Notification lists: counting, per-area rows, flushes by device and by kind, the count and the
// keypad list, and the engine's flush of the lists (event 5).
#include "cen_env.h"

class cen_notify : public cen_env {
protected:
    static std::string rows()
    {
        std::string s;
        svc_db_qres_t q = nullptr;
        svc_db_ram_query("SELECT area, cnt, ts - 1736942400, vdev_id FROM tbl_exe_vdev_notify ORDER BY area, vdev_id", &q);
        while (svc_db_step(q)) {
            char b[64];
            snprintf(b, sizeof(b), "%s%u:%u@%u:%X", s.empty() ? "" : " ", svc_db_col_u32(q, 0), svc_db_col_u32(q, 1),
                     svc_db_col_u32(q, 2), svc_db_col_u32(q, 3));
            s += b;
        }
        svc_db_qres_free(&q);
        return s;
    }
};

TEST_F(cen_notify, put_counts_per_area_and_kind)
{
    start();
    cen_var.news_flg = 0;
    app_cen_exe_vdev_notify_put(5 | VDEV_SPV_BIT, 0x1);
    app_cen_exe_vdev_notify_put(5 | VDEV_ALARM_BIT, 0x4);
    store_test::clock_ts += 7;
    app_cen_exe_vdev_notify_put(5 | VDEV_SPV_BIT, 0x1);     // supervision: not counted up, first time kept
    app_cen_exe_vdev_notify_put(5 | VDEV_ALARM_BIT, 0x5);   // area 0 new, area 2 counted up
    app_cen_exe_vdev_notify_put(5 | VDEV_ALARM_BIT, 0x18);  // areas past the third: ignored
    EXPECT_EQ(rows(), "0:1@0:40005 0:1@7:200005 2:2@7:200005");
    EXPECT_EQ(cen_var.news_flg, 1u);
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_INS_CHECK_MSK, 0x7), 2u);     // an alarm in two areas counts once
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_ALARM_BIT, 0x2), 0u);
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_ALARM_BIT, 0x8), 0u);        // no such area
    u32 v = 0;
    EXPECT_EQ(app_cen_exe_vdev_notify_by_eve_last_get(VDEV_ALARM_BIT | VDEV_SPV_BIT, &v), 1u);
    EXPECT_EQ(v, 5u | VDEV_ALARM_BIT);
    EXPECT_EQ(app_cen_exe_vdev_notify_by_eve_last_get(VDEV_TAMPER_MSK, &v), 0u);
}

TEST_F(cen_notify, flush_by_device_or_by_kind)
{
    static const struct { const char *name; u32 vdev, msk; const char *left; } cases[] = {
        {"every pre-alarm notice of all areas", VDEV_PREALARM_BIT, 0x7, "0:1@0:200005"},
        {"one device's entry in area 0", 6 | VDEV_PREALARM_BIT, 0x1, "0:1@0:200005 0:1@0:80000005 1:1@0:80000005 1:1@0:80000006"},
        {"the alarm kind in area 1 only", VDEV_ALARM_BIT, 0x2,
         "0:1@0:200005 0:1@0:80000005 0:1@0:80000006 1:1@0:80000005 1:1@0:80000006"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        app_cen_exe_vdev_notify_put(5 | VDEV_ALARM_BIT, 0x1);
        app_cen_exe_vdev_notify_put(5 | VDEV_PREALARM_BIT, 0x3);
        app_cen_exe_vdev_notify_put(6 | VDEV_PREALARM_BIT, 0x3);
        app_cen_exe_vdev_notify_flush(c.vdev, c.msk);
        EXPECT_EQ(rows(), c.left);
    }
}

TEST_F(cen_notify, keypad_list_fits_its_buffer)
{
    app_db_dev_rec_t a = dev_add("ALA009", 0x1), b = dev_add("ALA009", 0x1);
    start();
    app_cen_exe_vdev_notify_put(a.id | VDEV_DOOR_BIT, 0x1);
    app_cen_exe_vdev_notify_put(b.id | VDEV_TAMPER_BIT, 0x1);
    app_cen_exe_vdev_notify_put(b.id | VDEV_BAT_BIT, 0x1);          // no code: adds nothing
    static const struct { u32 buf_len, len; } cases[] = {{10, 5}, {11, 10}, {5, 0}};
    for (const auto &c : cases) {
        u8 buf[16] = {};
        u32 len = 99;
        EXPECT_EQ(app_cen_exe_vdev_notify_list_get(0x1, VDEV_EVE_MSK, &len, buf, c.buf_len), 1u);
        EXPECT_EQ(len, c.len) << c.buf_len;
        if (len == 10) {
            EXPECT_EQ(buf[4] + buf[9], 28 + 29);                // the door and the tamper codes
        }
    }
    u32 len = 99;
    u8 buf[16];
    app_cen_exe_vdev_notify_list_get(0x8, VDEV_EVE_MSK, &len, buf, sizeof(buf));   // no such area
    EXPECT_EQ(len, 0u);
}

TEST_F(cen_notify, engine_flush_of_the_lists)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &d) { d.par.sen.alarm_mode = 2; d.mode = 0; });
    app_db_dev_rec_t cen = dev_add("ALA001", 0x1);
    start();
    act(det, VDEV_DOOR_BIT, 1);
    act(cen, VDEV_TAMPER_A_BIT, 1);
    app_cen_exe_vdev_notify_put(det.id | VDEV_ALARM_BIT, 0x1);
    app_cen_exe_vdev_notify_put(det.id | VDEV_TAMPER_BIT, 0x1);
    app_cen_exe_vdev_notify_put(cen.id | VDEV_TAMPER_A_BIT, 0x1);
    std::string before = rows();
    cen_notify_flush_rec_t f = {0x1, 1};
    sent_take();
    post(MOD_EVE_CEN_NOTIFY_FLUSH, f);                   // nothing asked for a flush: nothing at all
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(trace(sent_take(), {MOD_TERM}), "");
    mod_cen_notify_flush_refresh(nullptr, 0x1);
    sent_take();
    post(MOD_EVE_CEN_NOTIFY_FLUSH, f);
    // the alarm goes, a detector's tamper goes, the panel's tamper that is still on and the door stay
    char want[64];
    snprintf(want, sizeof(want), "0:1@0:%X 0:1@0:%X", det.id | VDEV_DOOR_BIT, cen.id | VDEV_TAMPER_A_BIT);
    EXPECT_EQ(rows(), want);
    EXPECT_EQ(trace(sent_take(), {MOD_TERM}), "T35");
    EXPECT_EQ(cen_var.notify_flush_msk, 0u);
}
