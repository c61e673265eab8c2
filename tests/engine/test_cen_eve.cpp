// The kind queues: the fan-out of every kind armed and disarmed, and the life of their rows.
#include "test_cen_eve_env.h"

// Follows alarms through the queues, one RAM table for each kind. A trip made with act, or a
// direct put, leaves a row; the next tick signals it, and eve_trace turns the messages and log
// entries into one line to compare. rows() shows a row as state/seconds/count: 0 is an entry delay
// running, 3 waits for the next pass, 1 is signalled and 2 has ended but is kept. Tests call
// sent_take before the tick, so that the trace holds only what that pass produced.
class cen_eve : public cen_eve_env {};

namespace {
// The case tables store plain function pointers, so each variation of a device record needs a
// named function here.
void mode_of(app_db_dev_rec_t &r, u32 mode) { r.mode = mode; }
void medic(app_db_dev_rec_t &r) { mode_of(r, 3); }
void panic(app_db_dev_rec_t &r) { mode_of(r, 4); }
void rapina(app_db_dev_rec_t &r) { mode_of(r, 5); }
void tecno(app_db_dev_rec_t &r) { mode_of(r, 6); }
void chime(app_db_dev_rec_t &r) { r.chime = 1; }
void delay5(app_db_dev_rec_t &r) { r.mode_delay_sec = 5; }
// Sets the kind and a 5 second delay together, to show that the delay is ignored for this kind.
void medic_delay(app_db_dev_rec_t &r) { medic(r); delay5(r); }
void panic_delay(app_db_dev_rec_t &r) { panic(r); delay5(r); }
void rapina_delay(app_db_dev_rec_t &r) { rapina(r); delay5(r); }
}

TEST_F(cen_eve, fan_out_of_every_kind_armed_and_disarmed)
{
    static const struct {
        const char *name, *sub;
        // Null leaves the record as dev_add builds it, for kinds that need no special detector
        // mode.
        void (*fix)(app_db_dev_rec_t &);
        u32 kind, armed_msk;
        // The order of the words counts as well: output 19 follows the scene for a shock but
        // precedes output 4 for a tamper. An empty string means that the trip is refused and
        // nothing at all goes out.
        const char *trace;
    } cases[] = {
        {"medical, disarmed", "ALA009", medic, VDEV_MEDIC_BIT, 0,
         "log45 mon:@ALERT_MEDIC_ID sms7 vox7 vig5 zel45 cld7 T3 T25 sir8/180 tag8/180 conc8/180 relay4 wire5 scene4"},
        {"medical, armed", "ALA009", medic, VDEV_MEDIC_BIT, 1,
         "log45 mon:@ALERT_MEDIC_ID sms7 vox7 vig5 zel45 cld7 T3 T25 sir8/180 tag8/180 conc8/180 relay4 wire5 scene4"},
        {"panic, disarmed: silent, no relay, no scene", "ALA009", panic, VDEV_PANIC_BIT, 0,
         "log46 mon:@ALERT_PANIC_ID sms8s vox8s vig6s zel46 cld8 tvcc8 T4 T26 sir5/180 tag5/180 conc5/180 wire1 wire19 wire21"},
        {"panic, armed", "ALA009", panic, VDEV_PANIC_BIT, 1,
         "log46 mon:@ALERT_PANIC_ID sms8s vox8s vig6s zel46 cld8 tvcc8 T4 T26 sir5/180 tag5/180 conc5/180 wire1 wire19 wire21"},
        {"hold-up, disarmed: no monitor line, no list entry", "ALA009", rapina, VDEV_RAPINA_BIT, 0,
         "log47 sms9s vox9s vig7s zel47 cld9 tvcc9 T5 T27 sir6/180 tag6/180 conc6/180 relay5 wire6 scene5"},
        {"technical, disarmed", "ALA009", tecno, VDEV_TECNO_BIT, 0,
         "log3 mon:@ALERT_TECNO_ID sms10 vox10 vig8 zel3 cld10 tvcc10 mail:tecno T6 T28 sir7/180 tag7/180 conc7/180 relay6 "
         "wire7 scene6"},
        {"technical from a keypad: no outputs", "ALA006", nullptr, VDEV_TECNO_BIT, 1,
         "log3 mon:@ALERT_TECNO_ID sms10 vox10 vig8 zel3 cld10 tvcc10 mail:tecno T6 T28"},
        {"shock, disarmed: refused", "ALA009", nullptr, VDEV_SHOCK_BIT, 0, ""},
        {"shock of a siren, disarmed: shown only", "ALA015", nullptr, VDEV_SHOCK_BIT, 0, "log30 mon:@ALERT_SHOCK_ID T12 T34"},
        {"shock, armed: output 19 after the scene", "ALA009", nullptr, VDEV_SHOCK_BIT, 1,
         "log30 mon:@ALERT_SHOCK_ID sms6 vox6 vig4 zel19 cld6 T12 T34 sir3/180 tag3/180 conc3/180 relay3 wire4 scene3 wire19"},
        {"anti-masking, disarmed: no siren", "ALA009", nullptr, VDEV_ANTIMASK_BIT, 0,
         "log16 mon:@ALERT_ANTIMASK_ID sms14 vox14 vig14 zel14 cld14 T7 T29 relay3 wire4 scene3"},
        {"anti-masking, armed", "ALA009", nullptr, VDEV_ANTIMASK_BIT, 1,
         "log16 mon:@ALERT_ANTIMASK_ID sms14 vox14 vig14 zel14 cld14 T7 T29 sir4/180 tag4/180 conc4/180 relay3 wire19 wire4 "
         "scene3"},
        {"tamper, disarmed: no siren", "ALA009", nullptr, VDEV_TAMPER_BIT, 0,
         "log19 mon:@ALERT_TAMPER_ID sms6 vox6 vig4 zel19 cld6 T8 T30 relay3 wire4 scene3"},
        {"tamper, armed", "ALA009", nullptr, VDEV_TAMPER_BIT, 1,
         "log19 mon:@ALERT_TAMPER_ID sms6 vox6 vig4 zel19 cld6 T8 T30 sir4/180 tag4/180 conc4/180 relay3 wire19 wire4 scene3"},
        {"chime, disarmed", "ALA009", chime, VDEV_CHIME_BIT, 0, "mon:@ALERT_CHIME_ID sir11/0 tag11/0 conc11/0"},
        {"chime, armed: refused", "ALA009", chime, VDEV_CHIME_BIT, 1, ""},
        {"supervision, disarmed", "ALA009", nullptr, VDEV_SPV_BIT, 0, "sms16- vox16 cld16 relay7 wire8 vig14 zel17 log17"},
        {"supervision, armed", "ALA009", nullptr, VDEV_SPV_BIT, 1, "sms16- vox16 cld16 relay7 wire8 vig14 zel17 log17"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        app_db_dev_rec_t d = dev_add(c.sub, 0x1, 0, 0, c.fix);
        start();
        arm(c.armed_msk);
        // Supervision loss is put straight into its queue, not raised through act. The second
        // argument 0 asks for the full signalling; 1 would make the loss silent.
        if (c.kind == VDEV_SPV_BIT) app_cen_exe_vdev_eve_spv_put(d.id | VDEV_SPV_BIT, 0);
        else act(d, c.kind, 1);
        sent_take();
        tick();
        EXPECT_EQ(eve_trace(sent_take(), false), c.trace);
        // A signalled row can run for 180 seconds, far beyond the single tick of a case, so the
        // rows are removed here before they can reach into the next one.
        for (const char *t : {"tamper", "antimask", "chime", "shock", "medic", "panic", "rapina", "tecno", "spv"})
            svc_db_ram_exec(("DELETE FROM tbl_exe_vdev_eve_" + std::string(t)).c_str(), nullptr);
    }
}

TEST_F(cen_eve, keyfob_panic_while_disarmed_sounds_the_buttons_areas_and_the_panel)
{
    app_db_dev_rec_t fob = dev_add("ALA007", 0x7, 0, 0, [](app_db_dev_rec_t &r) {
        r.par.rem.keys[0] = {1, 0x7};               // arming key of every area
        // The fob belongs to areas 0x7, but the alarm must take its areas from this button: mask
        // 0x2, which appears below as M2 in the trace and as index 1 in the notice and area rows.
        r.par.rem.keys[1] = {5, 0x2};               // the panic button of area 2
    });
    start();
    act(fob, VDEV_PANIC_BIT, 1);
    // Releasing the button before the tick does not withdraw the alarm; the row already waits in
    // the queue.
    act(fob, VDEV_PANIC_BIT, 0);
    EXPECT_EQ(sys.alarm_wakeup_flg, 1u);            // the power-down stays awake for it
    sent_take();
    tick();
    auto v = sent_take();
    EXPECT_EQ(eve_trace(v, false, true),
              "log46 mon:@ALERT_PANIC_ID sms8s/M2 vox8s/M2 vig6s/M2 zel46/M2 cld8/M2 tvcc8 T4 T26 sir5/180/M2 tag5/180 "
              "conc5/180 wire1/M2 wire19/M2 wire21/M2");
    // Reads as area index, then the number of times the notice was put.
    EXPECT_EQ(notify_rows(fob.id | VDEV_PANIC_BIT), "1:1");
    EXPECT_EQ(area(1).panic_flg, 1u);
    tick();                                         // the area step: the panel's own siren too
    EXPECT_EQ(buzzer(sent_take()), "1111");
    // The first tick signalled the row with 180 seconds and the second took one off, so 179 more
    // ticks end it. A panic row is then deleted, where a tamper row would stay in state 2.
    EXPECT_EQ(rows("panic"), "1/179/0");
    tick(179);
    EXPECT_EQ(rows("panic"), "");
    // a second press is a new alarm
    act(fob, VDEV_PANIC_BIT, 1);
    EXPECT_EQ(rows("panic"), "3/0/0");
}

TEST_F(cen_eve, tamper_disarmed_then_armed_and_flushed)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    act(det, VDEV_TAMPER_BIT, 1);
    sent_take();
    tick();
    std::string t = eve_trace(sent_take(), false);
    EXPECT_EQ(t.find("sir"), std::string::npos) << t;
    EXPECT_NE(t.find("relay3 wire4 scene3"), std::string::npos) << t;
    // With false the count is left out, so this is state 1 with 180 seconds to go.
    EXPECT_EQ(rows("tamper", false), "1/180");
    act(det, VDEV_TAMPER_BIT, 0);
    act(det, VDEV_TAMPER_BIT, 1);                   // while signalled: discarded
    EXPECT_EQ(rows("tamper", false), "1/180");
    tick(180);
    EXPECT_EQ(rows("tamper", false), "2/0");        // ended, kept for the next time
    // The ended row in state 2 must not block a new trip. The same detector is tripped again with
    // its area armed, and now the sirens join in.
    arm(0x1);
    act(det, VDEV_TAMPER_BIT, 0);
    act(det, VDEV_TAMPER_BIT, 1);
    sent_take();
    tick();
    t = eve_trace(sent_take(), false);
    EXPECT_NE(t.find("sir4/180 tag4/180 conc4/180 relay3 wire19 wire4 scene3"), std::string::npos) << t;
    // Three trips were made, but the one during the signalling was discarded, so both the notice
    // count and the log show two.
    EXPECT_EQ(notify_rows(det.id | VDEV_TAMPER_BIT), "0:2");
    EXPECT_EQ(log_codes(det.id), "19 19");
    // A flush removes only rows whose device shares an area with the mask: 0x2 misses the detector
    // in 0x1.
    app_cen_exe_vdev_eve_tamper_flush(0x2);         // another area: kept
    EXPECT_EQ(rows("tamper", false), "1/180");
    app_cen_exe_vdev_eve_tamper_flush(0x1);
    EXPECT_EQ(rows("tamper", false), "");
}

TEST_F(cen_eve, tamper_sub_kinds_by_device)
{
    static const struct {
        const char *name, *sub;
        // A non-zero ord asks for a sub-device at that position; 0 trips the device itself.
        u32 ord, kind;
        const char *trace;
    } cases[] = {
        {"panel board tamper", "ALA001", 0, VDEV_TAMPER_A_BIT,
         "log2 mon:@ALERT_TAMPER_A_ID sms6 vox6 vig4 zel2 cld6 T9 T31 relay3 wire4 scene3"},
        {"panel cover", "ALA001", 0, VDEV_TAMPER_B_BIT,
         "log18 mon:@ALERT_TAMPER_B_ID sms6 vox6 vig4 zel18 cld6 T10 T32 relay3 wire4 scene3"},
        {"wired interface board tamper: its output even disarmed", "ALA020", 0, VDEV_TAMPER_A_BIT,
         "log23 mon:@ALERT_TAMPER_A_ID sms21 vox6 vig19 zel23 cld6 T9 T31 relay3 wire19 wire4 scene3"},
        {"wired interface cover", "ALA020", 0, VDEV_TAMPER_B_BIT,
         "log18 mon:@ALERT_TAMPER_B_ID sms22 vox6 vig4 zel18 cld6 T10 T32 relay3 wire4 scene3"},
        {"wired interface line tamper", "ALA020", 0, VDEV_TAMPER_BIT,
         "log19 mon:@ALERT_TAMPER_ID sms6 vox6 vig19 zel19 cld6 T8 T30 relay3 wire4 scene3"},
        {"wired interface key line", "ALA020", 11, VDEV_TAMPER_C_BIT,
         "log22 mon:@ALERT_TAMPER_C_ID sms23 vox6 vig19 zel22 cld6 T11 T33 relay3 wire4 scene3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        app_db_dev_rec_t d = dev_add(c.sub, 0x1);
        // The parent is added first because the sub-device needs its id; from here on d is the
        // sub-device, so the trip comes from it.
        if (c.ord) d = dev_add(c.sub, 0x1, d.id, c.ord);
        start();
        act(d, c.kind, 1);
        sent_take();
        tick();
        EXPECT_EQ(eve_trace(sent_take(), false), c.trace);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_tamper", nullptr);
    }
}

TEST_F(cen_eve, two_supervision_losses_in_one_check)
{
    app_db_dev_rec_t a = dev_add("ALA009", 0x1), b = dev_add("ALA009", 0x2), c = dev_add("ALA009", 0x4);
    start();
    app_cen_exe_vdev_eve_spv_put(a.id | VDEV_SPV_BIT, 0);
    app_cen_exe_vdev_eve_spv_put(b.id | VDEV_SPV_BIT, 0);
    app_cen_exe_vdev_eve_spv_put(c.id | VDEV_SPV_BIT, 1);      // silent: listed and logged only
    app_cen_exe_vdev_eve_spv_put(a.id | VDEV_SPV_BIT, 0);      // already lost: discarded
    sent_take();
    // The grouped part carries 0x1 | 0x2 = M3. Then each loud loss has its own entries with its
    // own area, and the silent one adds just the last log17.
    tick();
    // one grouped SMS (no device), voice call, cloud push, relay and output over both areas
    EXPECT_EQ(eve_trace(sent_take(), false, true),
              "sms16-/M3 vox16/M3 cld16/M3 relay7/M3 wire8/M3 vig14/M1 zel17/M1 log17 vig14/M2 zel17/M2 log17 log17");
    // Three rows for four puts, as the repeated one was discarded. They are signalled with no time
    // to run, so only a flush takes them away, and the mask 0x3 below leaves the one in area 0x4.
    EXPECT_EQ(rows("spv"), "1/0/0 1/0/0 1/0/0");
    EXPECT_EQ(notify_rows(c.id | VDEV_SPV_BIT), "2:1");
    tick(5);                                        // signalled rows stay, without a second notice
    EXPECT_EQ(eve_trace(sent_take(), false), "");
    app_cen_exe_vdev_eve_spv_flush(0x3);
    EXPECT_EQ(rows("spv"), "1/0/0");
}

TEST_F(cen_eve, shock_gives_three_cycles_per_arming)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    arm(0x1);
    for (u32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        act(det, VDEV_SHOCK_BIT, 1);
        act(det, VDEV_SHOCK_BIT, 0);
        sent_take();
        tick();
        std::string t = eve_trace(sent_take(), false);
        // The count in the row falls 3, 2, 1, 0 with the cycles, so the trips with i = 0, 1 and 2
        // are logged and the fourth is not.
        EXPECT_EQ(t.find("log30") != std::string::npos, i < 3) << t;
        // Each cycle has to run out first, since a trip during the signalling would be dropped and
        // would prove nothing about the count.
        tick(180);
    }
    EXPECT_EQ(rows("shock"), "2/0/0");
    app_cen_exe_vdev_eve_shock_flush(0x1);          // the disarm clears the count
    act(det, VDEV_SHOCK_BIT, 1);
    // The new row waits in state 3 with all three cycles available again.
    EXPECT_EQ(rows("shock"), "3/0/3");
}

TEST_F(cen_eve, hold_up_signalled_every_time_logged_three_times)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, rapina);
    start();
    for (u32 i = 0; i < 4; i++) {
        act(det, VDEV_RAPINA_BIT, 1);
        act(det, VDEV_RAPINA_BIT, 0);
        // The check answers for the areas asked about, and already sees the alarm before the tick
        // has signalled it.
        EXPECT_EQ(app_cen_exe_vdev_eve_rapina_check(0x1), 1u);
        EXPECT_EQ(app_cen_exe_vdev_eve_rapina_check(0x2), 0u);
        sent_take();
        tick();
        std::string t = eve_trace(sent_take(), false);
        EXPECT_NE(t.find("sms9s"), std::string::npos) << i;
        // The message still goes out the fourth time, but with a dash where it has no log entry to
        // refer to.
        EXPECT_EQ(t.find("tvcc9-") != std::string::npos, i == 3) << t;     // no new log id the fourth time
        tick(180);
    }
    EXPECT_EQ(log_codes(det.id), "47 47 47");
    EXPECT_EQ(notify_rows(det.id | VDEV_RAPINA_BIT), "");      // listed only in certified mode
    app_cen_exe_vdev_eve_rapina_cnt_flush(0x2);
    // The counter goes on past the logging limit: four alarms give 4 although three were logged.
    // Flushing area 0x2 leaves it alone, and flushing the detector's own area sets it back to 0.
    EXPECT_EQ(qr("SELECT par FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(det.id | VDEV_RAPINA_BIT)), "4");
    app_cen_exe_vdev_eve_rapina_cnt_flush(0x1);
    EXPECT_EQ(qr("SELECT par FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(det.id | VDEV_RAPINA_BIT)), "0");
}

TEST_F(cen_eve, technical_alarm_with_entry_delay)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &r) {
        r.mode = 6;
        r.mode_delay_sec = 5;
    });
    start();
    sent_take();
    act(det, VDEV_TECNO_BIT, 1);
    // The pre-alarm goes out during act itself, without waiting for a tick, and the sirens are
    // given the 5 seconds of the delay.
    EXPECT_EQ(eve_trace(sent_take(), false, true),
              "mon:@ALERT_PREALARM_ID sir2/5/M1 tag2/5 conc2/5 T1 T23 zel114/M1 relay11/M1");
    EXPECT_EQ(notify_rows(det.id | VDEV_PREALARM_BIT), "0:1");
    EXPECT_EQ(area(0).prealarm_flg, 1u);
    EXPECT_EQ(rows("tecno"), "0/5/0");
    // Four ticks bring the delay from 5 to 1, so the alarm must still be absent; the next tick
    // reaches 0 and fires it.
    tick(4);
    EXPECT_EQ(eve_trace(sent_take(), false).find("log3"), std::string::npos);
    tick();
    EXPECT_NE(eve_trace(sent_take(), false).find("log3 mon:@ALERT_TECNO_ID"), std::string::npos);
    EXPECT_EQ(notify_rows(det.id | VDEV_PREALARM_BIT), "");     // the pre-alarm notice went
    EXPECT_EQ(notify_rows(det.id | VDEV_TECNO_BIT), "0:1");
}

// The entry delay of a detector is the technical alarm's only: a medical, panic or hold-up alarm of
// a detector that has one fires on the next pass, with no pre-alarm.
TEST_F(cen_eve, person_alarms_take_no_entry_delay)
{
    static const struct { const char *name; void (*fix)(app_db_dev_rec_t &); u32 kind; const char *table, *log; } cases[] = {
        {"medical", medic_delay, VDEV_MEDIC_BIT, "medic", "log45 "},
        {"panic", panic_delay, VDEV_PANIC_BIT, "panic", "log46 "},
        {"hold-up", rapina_delay, VDEV_RAPINA_BIT, "rapina", "log47 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, c.fix);
        start();
        sent_take();
        act(det, c.kind, 1);
        EXPECT_EQ(eve_trace(sent_take(), false).find("PREALARM"), std::string::npos);
        EXPECT_EQ(area(0).prealarm_flg, 0u);
        tick();
        // rfind with position 0 matches only at the start, so the log entry must be the first
        // thing the pass produces.
        EXPECT_EQ(eve_trace(sent_take(), false).rfind(c.log, 0), 0u);
        svc_db_ram_exec(("DELETE FROM tbl_exe_vdev_eve_" + std::string(c.table)).c_str(), nullptr);
    }
}

TEST_F(cen_eve, disabled_or_missing_devices)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, medic);
    start();
    // a disabled device only logs, and only while its areas are armed
    svc_db_exec(("UPDATE tbl_dev SET ena_flg = 0 WHERE id = " + std::to_string(det.id)).c_str(), nullptr);
    app_cen_exe_vdev_eve_medic_put(det.id | VDEV_MEDIC_BIT, 0);
    arm(0x1);
    app_cen_exe_vdev_eve_medic_put(det.id | VDEV_MEDIC_BIT, 0);
    // The put made while armed leaves a log entry but no row, so no later tick can signal it.
    EXPECT_EQ(eve_trace(sent_take(), false), "log45");
    EXPECT_EQ(rows("medic"), "");
    // a medical alarm whose device cannot be read is tried again, not lost
    svc_db_exec(("UPDATE tbl_dev SET ena_flg = 1 WHERE id = " + std::to_string(det.id)).c_str(), nullptr);
    app_cen_exe_vdev_eve_medic_put(det.id | VDEV_MEDIC_BIT, 0);
    // Renaming the table makes the read itself fail, which the queue must tell apart from a device
    // that is gone. The row stays in state 3 through three passes and fires on the first one after
    // the table is back.
    svc_db_exec("ALTER TABLE tbl_dev RENAME TO tbl_dev_away", nullptr);
    sent_take();
    tick(3);
    EXPECT_EQ(eve_trace(sent_take(), false), "");
    EXPECT_EQ(rows("medic"), "3/0/0");
    svc_db_exec("ALTER TABLE tbl_dev_away RENAME TO tbl_dev", nullptr);
    tick();
    EXPECT_NE(eve_trace(sent_take(), false).find("log45 mon:@ALERT_MEDIC_ID"), std::string::npos);
    EXPECT_EQ(rows("medic"), "1/180/0");
    // the row of a device deleted meanwhile is dropped, not tried for ever
    svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_medic", nullptr);
    act(det, VDEV_MEDIC_BIT, 0);
    app_cen_exe_vdev_eve_medic_put(det.id | VDEV_MEDIC_BIT, 0);
    // Here the table can be read and the device is marked as deleted, so trying again could never
    // succeed and the row has to go.
    svc_db_exec(("UPDATE tbl_dev SET del_flg = 1 WHERE id = " + std::to_string(det.id)).c_str(), nullptr);
    sent_take();
    tick();
    EXPECT_EQ(eve_trace(sent_take(), false), "");
    EXPECT_EQ(rows("medic"), "");
}

TEST_F(cen_eve, chime_of_a_door_half_armed_sounds_both_areas_and_leaves)
{
    app_db_dev_rec_t door = dev_add("ALA009", 0x3, 0, 0, chime);
    start();
    arm(0x1);
    act(door, VDEV_CHIME_BIT, 1);
    sent_take();
    tick();
    // Only area 0x1 of the door's 0x3 is armed. That is not enough to refuse the chime, and it
    // sounds for both areas (M3), the armed one included.
    EXPECT_EQ(eve_trace(sent_take(), false, true), "mon:@ALERT_CHIME_ID sir11/0/M3 tag11/0 conc11/0");
    EXPECT_EQ(notify_rows(door.id | VDEV_CHIME_BIT), "0:1 1:1");
    // When the chime time is over, the row and the notices of both areas disappear together; no
    // ended row is kept as for a tamper.
    tick(10);                                       // tchime
    EXPECT_EQ(rows("chime", false), "");
    EXPECT_EQ(notify_rows(door.id | VDEV_CHIME_BIT), "");
}
