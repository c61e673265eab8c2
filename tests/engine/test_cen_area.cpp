// Areas: entry delay, alarm time and the panel siren, disarming during them, linked areas, the
// abort of an exit time with a door open, the kept-alarm marker and the siren keys.
#include "cen_env.h"

class cen_area : public cen_env {
protected:
    app_db_dev_rec_t det;
    void SetUp() override
    {
        cen_env::SetUp();
        det = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &d) { d.mode = 0; d.sir_mode = 0; d.par.sen.alarm_mode = 2; });
        wav(20004);
        start();
    }
    void arm_full(u32 msk)
    {
        app_cen_exe_area_change(msk, msk, msk, 0, 0);
        tick(30);
        ASSERT_EQ(app_cen_exe_area_get(0), msk);
        sent_take();
        log.clear();
    }
    // What the alarm queue does when a detector trips: a pre-alarm notice and the entry delay,
    // then, when the delay is over, the alarm notice and the area alarm.
    void entry(u32 msk, u32 sec)
    {
        app_cen_exe_vdev_notify_put(det.id | VDEV_PREALARM_BIT, msk);
        app_cen_exe_area_prealarm(msk, msk, sec);
    }
    void alarm(u32 msk)
    {
        app_cen_exe_vdev_notify_flush(det.id | VDEV_PREALARM_BIT, msk);
        app_cen_exe_vdev_notify_put(det.id | VDEV_ALARM_BIT, msk);
        app_cen_exe_area_alarm(msk, msk);
    }
};

TEST_F(cen_area, trip_with_entry_delay_then_alarm_time_and_restore)
{
    arm_full(0x1);
    act(det, VDEV_ALARM_BIT, 1);
    // the trip reaches the alarm queue; the steps below play the queue's part by hand
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_eve_alarm WHERE vdev_id = " + std::to_string(det.id | VDEV_ALARM_BIT)), "1");
    ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_alarm", nullptr), 1u);
    entry(0x1, 15);
    tick();
    EXPECT_EQ(app_cen_exe_area_prealarm_msk_get(), 0x1u);
    EXPECT_EQ(log.count("svc_aud_act cmd: 2, st: 0, req: 20004, par_n: 2 failure"), 1) << log.all();
    EXPECT_EQ(buzzer(sent_take()), "");                    // the entry delay speaks, the siren is silent
    tick(14);
    EXPECT_EQ(app_cen_exe_area_prealarm_msk_get(), 0u);
    alarm(0x1);
    tick();
    auto v = sent_take();
    EXPECT_EQ(buzzer(v), "1111");                          // a plain detector sounds the panel siren
    EXPECT_NE(trace(v, {MOD_TERM}).find("T0"), std::string::npos);   // the running events changed
    EXPECT_EQ(area(0).alarm_sec, 179u);
    EXPECT_EQ(cen_var.area_eve_run_msk, 0x1u);
    // the alarm time runs out: the area alarm ends and the siren stops, the area stays armed
    tick(178);
    EXPECT_EQ(buzzer(sent_take()), "");
    tick();
    EXPECT_EQ(buzzer(sent_take()), "0");
    EXPECT_EQ(area(0).alarm_flg, 0u);
    EXPECT_EQ(area(0).and_area_a_msk, 0u);
    EXPECT_EQ(app_cen_exe_area_get(0), 0x1u);
    EXPECT_EQ(cen_var.area_eve_run_msk, 0u);
}

TEST_F(cen_area, disarming_during_entry_delay_or_alarm)
{
    static const struct { const char *name; u32 in_alarm; } cases[] = {
        {"during the entry delay: no alarm ever", 0},
        {"during the alarm: cleared at once, chime and low battery run on", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        arm_full(0x1);
        entry(0x1, 15);
        tick(c.in_alarm ? 15 : 5);
        if (c.in_alarm) {
            alarm(0x1);
            app_cen_exe_area_chime(0x1);
            app_cen_exe_area_bat(0x1);
            tick();
        }
        sent_take();
        log.clear();
        ASSERT_EQ(svc_db_ram_exec("INSERT INTO tbl_exe_vdev_eve_alarm (vdev_id, st, sec, vvs_ts, match_dev_id, mode, area_msk, cnt) "
                                  "VALUES (1, 2, 0, 0, 0, 0, 1, 3)", nullptr), 1u);
        app_cen_exe_area_change(0, 0x1, 0x1, 0, 0);
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_eve_alarm"), "0");     // the area's alarm rows go
        app_db_exe_area_rec_t a = area(0);
        EXPECT_EQ(a.ins_flg + a.prealarm_flg + a.prealarm_sec + a.alarm_flg + a.alarm_sec + a.and_area_a_msk, 0u);
        EXPECT_EQ(a.chime_flg, c.in_alarm);
        EXPECT_EQ(a.bat_flg, c.in_alarm);       // the battery stays low whoever disarms
        tick(200);
        EXPECT_EQ(buzzer(sent_take()), c.in_alarm ? "0" : "");
        EXPECT_EQ(app_cen_exe_area_alarm_msk_get(), 0u);
        app_cen_exe_vdev_notify_flush(VDEV_EVE_MSK, 0x7);
    }
}

TEST_F(cen_area, marks_linked_areas_and_queries)
{
    set_sql("and_match_ena_flg = 1");
    arm_full(0x7);
    app_cen_exe_area_alarm(0x2, 0x3);
    app_cen_exe_area_alarm(0x1, 0x3);
    // the alarm mark of a running alarm changes neither its time nor its links; the pre-alarm
    // mark always restarts its time and adds its links
    tick(10);
    app_cen_exe_area_alarm(0x2, 0x4);
    app_cen_exe_area_prealarm(0x1, 0x4, 20);
    EXPECT_EQ(area(1).alarm_sec, 170u);
    EXPECT_EQ(area(1).and_area_a_msk, 0x3u);
    EXPECT_EQ(area(0).prealarm_sec, 20u);
    EXPECT_EQ(area(0).and_area_a_msk, 0x7u);
    // an area without an alarm loses its links at the next step
    app_cen_exe_area_prealarm(0x4, 0x1, 20);
    EXPECT_EQ(area(2).and_area_a_msk, 0x1u);
    tick();
    EXPECT_EQ(area(2).and_area_a_msk, 0u);
    EXPECT_EQ(app_cen_exe_area_alarm_tst(), 0u);            // area 2 has no alarm
    EXPECT_EQ(app_cen_exe_area_idle_tst(), 0u);
    EXPECT_EQ(app_cen_exe_area_abort_flush_msk_eva(0x1), 0x7u);
    EXPECT_EQ(area(0).and_area_b_msk, 0u);
    // disarming area 0, whose links name area 1, clears area 1's alarm too
    log.clear();
    for (u32 m : {0x2u, 0x4u, 0x8u})
        ASSERT_EQ(svc_db_ram_exec(("INSERT INTO tbl_exe_vdev_eve_alarm (vdev_id, st, sec, vvs_ts, match_dev_id, mode, area_msk, cnt) "
                                   "VALUES (1, 2, 0, 0, 0, 0, " + std::to_string(m) + ", 3)").c_str(), nullptr), 1u);
    app_cen_exe_area_change(0x6, 0x1, 0x1, 0, 0);
    EXPECT_EQ(area(1).alarm_flg, 0u);
    EXPECT_EQ(area(1).ins_flg, 1u);
    // the alarm rows of the disarmed and the linked areas go (0x7), the others stay
    EXPECT_EQ(qr("SELECT GROUP_CONCAT(area_msk) FROM tbl_exe_vdev_eve_alarm"), "8") << log.all();
    EXPECT_EQ(qf("SELECT area_ins_msk FROM tbl_set"), "6");
}

TEST_F(cen_area, keep_alarm_marker_is_the_terminals)
{
    arm_full(0x1);
    EXPECT_EQ(app_cen_exe_area_keep_alarm_set(0, 1), 1u);
    app_cen_exe_area_change(0, 0x1, 0x1, 0, 0);             // the engine's row write leaves it
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    EXPECT_EQ(app_cen_exe_area_keep_alarm_tst(), 1u);
    EXPECT_EQ(area(0).ins_flg, 1u);
}

TEST_F(cen_area, certified_mode_aborts_an_arming_with_a_door_open)
{
    set_sql("imq_ena_flg = 1");
    dev_add("ALA001", 0x7);
    // a Wi-Fi station and an app user subscribed to disarmings: the cloud can be told
    dev_add("ALA102", 0x7, 0, 0, [](app_db_dev_rec_t &d) { d.par.wifi.wifi_mode = 2; });
    app_db_user_rec_t u;
    app_db_user_factory_get(&u, 3);
    u.cld_msk = 1u << 1;
    u.area_ins_msk = 0x7;
    u.app_ena_flg = 1;
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    wav(20025);                                             // the abort's own voice message
    arm_full(0x2);                                          // area 1 stays armed
    act(det, VDEV_DOOR_BIT, 1);
    app_cen_exe_area_change(0x3, 0x1, 0x1, 0, 0);
    sent_take();
    log.clear();
    tick(30);
    EXPECT_EQ(app_cen_exe_area_get(1), 0x2u);
    EXPECT_EQ(qf("SELECT area_ins_msk FROM tbl_set"), "2");  // a restart keeps area 1 armed
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 38"), "1");
    EXPECT_EQ(log.count("svc_aud_act cmd: 2, st: 0, req: 20025, par_n: 1 failure"), 1) << log.all();
    EXPECT_EQ(log.count("mod_ssh_push_put"), 0);
    EXPECT_EQ(qr("SELECT GROUP_CONCAT(msg_eve_id || '/' || area_msk) FROM tbl_exe_push"), "1/1");
    u32 sir_state = 0;
    std::string kinds;
    for (const auto &m : sent_take()) {
        if (m.dest == MOD_SIR && m.eve == MOD_EVE_SIR_STATUS) sir_state = m.par.at(5);
        if (m.dest == MOD_TERM) kinds += "T" + std::to_string(m.ind_kind()) + " ";
    }
    EXPECT_EQ(sir_state, 3u);                               // another area is still armed
    EXPECT_NE(kinds.find("T54"), std::string::npos);        // the door toast
}

// Without its own voice message the abort plays the default one.
TEST_F(cen_area, abort_without_its_voice_message_plays_the_default)
{
    set_sql("imq_ena_flg = 1");
    act(det, VDEV_DOOR_BIT, 1);
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    sent_take();
    log.clear();
    tick(30);
    EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 38"), "1");
    EXPECT_EQ(log.count("svc_aud_act cmd: 2, st: 0, req: 10010, par_n: 1 failure"), 1) << log.all();
    EXPECT_EQ(log.count("req: 20025"), 0);
}

TEST_F(cen_area, siren_keys_only_while_nothing_is_fully_armed)
{
    static const struct { const char *name; u32 full, exit; u32 key; const char *buzz; } cases[] = {
        {"nothing armed: key 1 sounds for talarm", 0, 0, 1, "180"},
        {"an exit time runs: works", 0, 1, 0, "0"},
        {"an area fully armed: ignored", 1, 0, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_cen_exe_area_change(0, 0x7, 0, 0, 0);
        if (c.full) arm_full(0x1);
        if (c.exit) app_cen_exe_area_change(0x2, 0x2, 0x2, 0, 0);
        sent_take();
        post(MOD_EVE_CEN_LOCATE, c.key);
        auto v = sent_take();
        EXPECT_EQ(buzzer(v), c.buzz);
        EXPECT_EQ(trace(v, {MOD_SIR}).empty(), c.full == 1);
    }
}
