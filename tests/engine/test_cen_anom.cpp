// The anomaly and low-battery queues: confirmation waits, the mains-failure delay, the classes of
// the reporting devices, the keyfob's hold-off and the wake-up time of the power-down.
#include "test_cen_eve_env.h"

// Follows troubles and low batteries from the device's report, through a confirmation wait where
// there is one, to the notifications and the restore. Each test activates a device, advances the
// clock and compares a compact trace of the sent messages, which is taken after each step so that
// it covers that step alone. Queue rows, notification rows and panel log codes are then checked
// for what should remain. Tables of cases reuse one body and clear the state that would carry over
// between runs.
class cen_anom : public cen_eve_env {
protected:
    // The power unit with a notify delay in minutes, and the panel (the owner of its log lines).
    inline static u32 delay_min = 0;
    // Goes through the static member because the lambda captures nothing and so cannot see the
    // parameter. It also renews cen, whose id the log checks need, so it must run before them.
    app_db_dev_rec_t pow_add(u32 delay)
    {
        delay_min = delay;
        cen = dev_add("ALA001", 0x7);
        return dev_add("ALA101", 0x7, 0, 0, [](app_db_dev_rec_t &r) { r.par.pow.delay = delay_min; });
    }
    app_db_dev_rec_t cen = {};
};

TEST_F(cen_anom, mains_failure_waits_its_notify_delay)
{
    static const struct {
        const char *name;
        u32 delay_min, restore_sec;
        const char *later, *restore;
    } cases[] = {
        {"no delay: sirens and log only, also at the end", 0, 600, "", "sir17/0 tag17/0 conc17/0 bus17 log21"},
        {"delay 5, back after 2 min: no notification", 5, 120, "", "sir17/0 tag17/0 conc17/0 bus17 log21"},
        {"delay 5, lasting 10 min: notified 5 min 10 s after the report", 5, 600,
         "@310 sms11 vox11 vig12 zel13 cld11 relay7 wire8 scene7",
         "sir17/0 tag17/0 conc17/0 bus17 log21 sms12 vox12 vig13 zel21 cld12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds its own panel and power unit, so the previous pair is removed before the
        // engine starts again.
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        set_sql("cloud_pow_down_ena_flg = 1");
        app_db_dev_rec_t pow = pow_add(c.delay_min);
        start();
        sent_take();
        act(pow, VDEV_ANOM_BIT, 1);
        tick(9);
        EXPECT_EQ(eve_trace(sent_take(), false), "");
        tick();                                     // confirmed after 10 s: the screen notice, sirens, log
        std::string t = eve_trace(sent_take(), false);
        EXPECT_EQ(t, "mon:@ALERT_ANOM_ID sir16/0 tag16/0 conc16/0 bus16 log13");
        EXPECT_EQ(notify_rows(pow.id | VDEV_ANOM_BIT), "0:1 1:1 2:1");
        EXPECT_EQ(log_codes(cen.id), "13");
        // the second wait: the notifications when it runs out
        std::string later;
        // Ten seconds have passed already, so s + 1 is the time since the report. A delay of 5 min
        // gives 10 + 300 = 310, the "@310" of the third case. Anything sent at another second is
        // added with its time and fails the comparison.
        for (u32 s = 10; s < c.restore_sec; s++) {
            tick();
            std::string x = eve_trace(sent_take(), false);
            if (!x.empty()) later += (later.empty() ? "@" : " @") + std::to_string(s + 1) + " " + x;
        }
        EXPECT_EQ(later, c.later);
        act(pow, VDEV_ANOM_BIT, 0);
        // The end of the failure is notified by SMS, voice and the centres just in the case where
        // its start was; the others get the siren messages and the log line.
        EXPECT_EQ(eve_trace(sent_take(), false), c.restore);
        EXPECT_EQ(rows("anom"), "");
    }
}

// Three failures are logged with their ends, codes 13 and 21. The fourth still reaches the sirens
// but adds neither code, until the count is reset.
TEST_F(cen_anom, fourth_mains_failure_handled_but_not_logged)
{
    app_db_dev_rec_t pow = pow_add(0);
    start();
    for (u32 i = 0; i < 4; i++) {
        act(pow, VDEV_ANOM_BIT, 1);
        sent_take();
        tick(10);
        EXPECT_NE(eve_trace(sent_take(), false).find("sir16/0"), std::string::npos) << i;
        act(pow, VDEV_ANOM_BIT, 0);
    }
    EXPECT_EQ(log_codes(cen.id), "13 21 13 21 13 21");
    app_cen_exe_vdev_eve_anom_cnt_flush(0x1);       // an arming resets the count
    act(pow, VDEV_ANOM_BIT, 1);
    tick(10);
    EXPECT_EQ(log_codes(cen.id), "13 21 13 21 13 21 13");
}

TEST_F(cen_anom, troubles_by_device_class)
{
    static const struct {
        const char *name, *sub;
        u32 kind;
        const char *trace;
    } cases[] = {
        {"modem, main trouble", "ALA004", VDEV_ANOM_BIT,
         "mon:@ALERT_ANOM_ID log35 sms14 vox14 vig10 cld14 relay7 wire8 scene7"},
        {"modem, third trouble: result 1", "ALA004", VDEV_ANOM3_BIT,
         "mon:@ALERT_ANOM_ID log33r1 sms14 vox14 vig10 cld14 relay7 wire8 scene7"},
        {"landline", "ALA005", VDEV_ANOM_BIT, "mon:@ALERT_ANOM_ID log36 sms14 vox14 vig10 cld14 relay7 wire8 scene7"},
        {"wired interface: its own SMS and centre kinds", "ALA020", VDEV_ANOM_BIT,
         "mon:@ALERT_ANOM_ID log44 sms24 vox14 vig18 cld14 relay7 wire8 scene7"},
        {"wired interface, second trouble", "ALA020", VDEV_ANOM2_BIT,
         "mon:@ALERT_ANOM_ID log39 sms14 vox14 vig10 cld14 relay7 wire8 scene7"},
        {"repeater", "ALA018", VDEV_ANOM_BIT, "mon:@ALERT_ANOM_ID log13 sms14 vox14 vig10 cld14 relay7 wire8 scene7"},
        {"radio concentrator: jamming", "ALA040", VDEV_ANOM_BIT,
         "mon:@ALERT_ANOM_ID log15 sms19 vox19 vig15 cld19 relay7 wire8 scene7"},
        {"panel, storage trouble: a trouble, not jamming", "ALA001", VDEV_ANOM2_BIT,
         "mon:@ALERT_ANOM_ID log39 sms14 vox14 vig10 cld14 relay7 wire8 scene7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        app_db_dev_rec_t d = dev_add(c.sub, 0x1);
        start();
        act(d, c.kind, 1);
        // Drops what the activity itself sent, so the trace below holds the messages of the
        // confirmation.
        sent_take();
        tick(10);
        EXPECT_EQ(eve_trace(sent_take(), false), c.trace);
        // The device counts as in trouble once the wait has confirmed it, and no longer after the
        // restore, which also removes the row.
        EXPECT_EQ(app_cen_exe_vdev_eve_anom_check(d.id), 1u);
        act(d, c.kind, 0);
        EXPECT_EQ(app_cen_exe_vdev_eve_anom_check(d.id), 0u);
        EXPECT_EQ(rows("anom"), "");
    }
}

TEST_F(cen_anom, wifi_loss_and_radio_jamming)
{
    app_db_dev_rec_t panel = dev_add("ALA001", 0x3), wifi = dev_add("ALA102", 0x3);
    set_sql("wifi_min = 0, scan_sec = 30");
    start();
    // Wi-Fi lost with wifi_min 0: only the screen notice and the log, after 300 s
    act(wifi, VDEV_ANOM2_BIT, 1);
    sent_take();
    tick(299);
    EXPECT_EQ(eve_trace(sent_take(), false), "");
    // The notice falls due in the first of these 400 s; the rest shows that no notification
    // follows it.
    tick(400);
    EXPECT_EQ(eve_trace(sent_take(), false), "mon:@ALERT_ANOM_ID log39");
    // jamming with every area armed: sound 3 for talarm; with one area disarmed no siren
    static const struct { u32 armed; const char *sirens; } cases[] = {{0x7, "sir3/180 tag3/180 conc3/180"}, {0x3, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.armed);
        arm(c.armed);
        act(panel, VDEV_ANOM_BIT, 1);
        sent_take();
        // Jamming is reported on the second tick, without the 10 s wait of the other troubles, and
        // its trace has the reports before the log line and the screen notice.
        tick();
        EXPECT_EQ(eve_trace(sent_take(), false), "");               // one second more
        tick();
        std::string want = "sms19 vox19 vig15 cld19 log15 mon:@ALERT_ANOM_ID relay7 wire8 scene7";
        if (*c.sirens) want += std::string(" ") + c.sirens;
        EXPECT_EQ(eve_trace(sent_take(), false), want);
        EXPECT_EQ(area(0).anom_flg, 1u);
        act(panel, VDEV_ANOM_BIT, 0);
    }
}

// Tells how long a power-down may last before a waiting trouble must be confirmed: the shortest
// time left, at least 4 s, or 0 when nothing waits.
TEST_F(cen_anom, wake_up_time_of_the_confirmation_waits)
{
    app_db_dev_rec_t det = dev_add("ALA018", 0x1), gsm = dev_add("ALA004", 0x1);
    start();
    EXPECT_EQ(app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get(), 0u);  // none: nothing to wake up for
    act(det, VDEV_ANOM_BIT, 1);
    tick(8);
    EXPECT_EQ(app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get(), 4u);  // 2 s left count as 4
    act(gsm, VDEV_ANOM_BIT, 1);
    // The modem has its full 10 s to go, but the earlier wait decides.
    EXPECT_EQ(app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get(), 4u);
    tick(2);
    // The first device is confirmed now and drops out, leaving the modem with 10 - 2 = 8 s.
    EXPECT_EQ(app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get(), 8u);
    catch_up(8);                                    // a power-down's catch-up confirms it
    EXPECT_EQ(app_cen_exe_vdev_eve_anom_wakeup_sec_cnt_get(), 0u);
    EXPECT_EQ(app_cen_exe_vdev_eve_anom_check(gsm.id), 1u);
}

TEST_F(cen_anom, keyfob_low_battery_reported_26_times)
{
    app_db_dev_rec_t fob = dev_add("ALA007", 0x1, 0, 0, [](app_db_dev_rec_t &r) { r.par.rem.keys[0] = {1, 0x1}; });
    start();
    std::string t;
    u32 toasts = 0;
    for (u32 i = 1; i <= 26; i++) {
        act(fob, VDEV_BAT_BIT, 1);
        std::string x = eve_trace(sent_take(), false);
        // Any trace other than a lone toast is added with its number, so the one string checked
        // below also proves that the first 25 reports gave nothing else.
        if (x == "toast") toasts++;
        else t += std::to_string(i) + ": " + x;
    }
    EXPECT_EQ(toasts, 25u);
    // the 26th: listed, relay 7, output 8, scene 7, no SMS, call, centre, automation or cloud
    EXPECT_EQ(t, "26: log14 relay7 wire8 scene7");
    EXPECT_EQ(notify_rows(fob.id | VDEV_BAT_BIT), "0:1");
    // The row is in state 1 after the full report; a further report is then silent until the
    // battery is good again.
    EXPECT_EQ(rows("bat"), "1/0/0");
    EXPECT_EQ(app_cen_exe_vdev_eve_bat_check(fob.id | VDEV_BAT_BIT), 1u);
    act(fob, VDEV_BAT_BIT, 1);                      // no further toast
    EXPECT_EQ(eve_trace(sent_take(), false), "");
    act(fob, VDEV_BAT_BIT, 0);                      // good again: the row goes
    EXPECT_EQ(rows("bat"), "");
}

// A detector's low battery is reported on the first message, with no wait. In standard mode its
// row goes idle and a repeat is silent; in certified mode the row stays active and a repeat is
// logged again.
TEST_F(cen_anom, detector_low_battery_at_once_then_idle)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    // The certified case must come last: its row survives the flush, and the hold-back checks
    // after the loop work on it.
    static const struct { u32 imq; const char *first, *second, *rows; } cases[] = {
        {0, "log14 sms13 vox13 vig9 zel14 cld13 relay7 wire8 scene7", "", "2/0/0"},
        {1, "log14 sms13 vox13 vig9 zel14 cld13 relay7 wire8 scene7", "log14", "1/0/0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.imq);
        set_sql("imq_ena_flg = " + std::to_string(c.imq));
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_bat", nullptr);
        sent_take();
        act(det, VDEV_BAT_BIT, 1);
        EXPECT_EQ(eve_trace(sent_take(), false), c.first);
        act(det, VDEV_BAT_BIT, 1);
        EXPECT_EQ(eve_trace(sent_take(), false), c.second);
        EXPECT_EQ(rows("bat"), c.rows);
        app_cen_exe_vdev_eve_bat_flush(0x1);        // a disarm removes idle rows only
        EXPECT_EQ(rows("bat"), c.imq ? c.rows : "");
    }
    // the certified arming hold-back: 60 s after a refusal
    EXPECT_EQ(app_cen_exe_vdev_eve_bat_imq_inhibit_tst(det.id | VDEV_BAT_BIT), 1u);
    // Setting the flag to 0 suspends the hold-back at once, and the 60 ticks below bring it back.
    EXPECT_EQ(app_cen_exe_vdev_eve_bat_imq_inhibit_set(det.id | VDEV_BAT_BIT, 0), 1u);
    EXPECT_EQ(app_cen_exe_vdev_eve_bat_imq_inhibit_tst(det.id | VDEV_BAT_BIT), 0u);
    tick(60);
    EXPECT_EQ(app_cen_exe_vdev_eve_bat_imq_inhibit_tst(det.id | VDEV_BAT_BIT), 1u);
    svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
    // The notices were just deleted while the battery row remained, so this call puts the notice
    // back from the row.
    EXPECT_EQ(app_cen_exe_vdev_eve_bat_check_notify_put(det.id | VDEV_BAT_BIT), 1u);
    EXPECT_EQ(notify_rows(det.id | VDEV_BAT_BIT), "0:1");
}
