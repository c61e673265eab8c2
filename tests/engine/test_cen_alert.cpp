// Area alerts: the priority of the kinds and the rule of each for the panel siren and the voice.
#include "cen_env.h"

// Checks the choice between siren and voice for area alerts, first alone and then through the
// running engine. The table test fills the notification table by hand and passes area masks
// straight to the chooser, comparing the siren mask, the voice mask and the message list. The
// second test arms an area, sets the alarm and its notification directly, and follows the panel
// siren through the engine's ticks. In both, an alert depends on two sources together: the area
// state and a matching notification.
class cen_alert : public cen_env {};

TEST_F(cen_alert, choice_by_priority)
{
    // Indexes into ids[] below, so that the static table can name devices whose ids are known only
    // once they are added.
    enum { PLAIN, CLASS_A, CLASS_B, PANEL };
    struct note_t { int dev; u32 kind; };
    static const struct {
        const char *name;
        cen_alert_in_t in;
        std::vector<note_t> notes;
        u32 s, w;
        // A -3 stands for the device of the second note; it is used where the alarm, noted after
        // the tamper, decides.
        std::vector<int> v;             // message numbers; -1 the device of the first note, -2 the panel
    } cases[] = {
        {"plain detector alarm: siren, no voice", {.alarm = 1, .full_msk = 1, .cap_msk = 3}, {{PLAIN, VDEV_ALARM_BIT}}, 1, 0, {}},
        {"class A detector: voice and its name", {.alarm = 1, .full_msk = 1, .cap_msk = 3}, {{CLASS_A, VDEV_ALARM_BIT}}, 0, 1, {20006, -1}},
        {"class B without its message: 10006", {.alarm = 1, .full_msk = 1, .cap_msk = 3}, {{CLASS_B, VDEV_ALARM_BIT}}, 0, 1, {10006}},
        {"alarm without a notification: nothing", {.alarm = 1, .full_msk = 1, .cap_msk = 3}, {}, 0, 0, {}},
        {"panic with nothing armed: siren", {.panic = 2, .cap_msk = 3}, {{PLAIN, VDEV_PANIC_BIT}}, 2, 0, {}},
        {"alarm and tamper: the alarm decides", {.alarm = 1, .tamper = 1, .full_msk = 1, .cap_msk = 3},
         {{PLAIN, VDEV_TAMPER_BIT}, {CLASS_A, VDEV_ALARM_BIT}}, 0, 1, {20006, -3}},
        {"tamper, nothing armed: voice", {.tamper = 2, .cap_msk = 3}, {{PLAIN, VDEV_TAMPER_BIT}}, 0, 2, {20008, -1}},
        {"tamper, nothing armed, certified: silence", {.tamper = 2, .cap_msk = 3, .imq_flg = 1}, {{PLAIN, VDEV_TAMPER_BIT}}, 0, 0, {}},
        {"tamper while an area is armed: siren", {.tamper = 2, .full_msk = 1, .cap_msk = 3}, {{PLAIN, VDEV_TAMPER_BIT}}, 2, 0, {}},
        {"pre-alarm needs a fully armed area", {.prealarm = 1, .cap_msk = 3}, {{PLAIN, VDEV_PREALARM_BIT}}, 0, 0, {}},
        {"shock while armed: siren", {.shock = 1, .full_msk = 1, .cap_msk = 3}, {{PLAIN, VDEV_SHOCK_BIT}}, 1, 0, {}},
        {"shock while armed, certified: nothing", {.shock = 1, .full_msk = 1, .cap_msk = 3, .imq_flg = 1}, {{PLAIN, VDEV_SHOCK_BIT}}, 0, 0, {}},
        {"panel anomaly, all armed: siren, no voice", {.anom = 3, .full_msk = 3, .cap_msk = 3}, {{PANEL, VDEV_ANOM_BIT}}, 3, 0, {20027, -2}},
        {"panel anomaly, one of two armed: voice", {.anom = 3, .full_msk = 1, .cap_msk = 3}, {{PANEL, VDEV_ANOM_BIT}}, 0, 3, {20027, -2}},
        {"chime, nothing armed: 10005", {.chime = 1, .cap_msk = 3}, {{PLAIN, VDEV_CHIME_BIT}}, 0, 1, {10005}},
        {"chime while armed: silent", {.chime = 1, .full_msk = 2, .cap_msk = 3}, {{PLAIN, VDEV_CHIME_BIT}}, 0, 0, {}},
        {"no event: nothing", {.cap_msk = 3}, {{PLAIN, VDEV_ALARM_BIT}}, 0, 0, {}},
    };
    areas(2);
    u32 ids[4];
    ids[PLAIN] = dev_add("ALA009", 0x3, 0, 0, [](app_db_dev_rec_t &d) { d.sir_mode = 0; }).id;
    ids[CLASS_A] = dev_add("ALA009", 0x3, 0, 0, [](app_db_dev_rec_t &d) { d.sir_mode = 1; }).id;
    ids[CLASS_B] = dev_add("ALA009", 0x3, 0, 0, [](app_db_dev_rec_t &d) { d.sir_mode = 2; }).id;
    ids[PANEL] = dev_add("ALA001", 0x3).id;
    // Class B's own message is not among these, which is why its case expects 10006.
    for (u32 m : {20006u, 20008u, 20027u, 10005u}) wav(m);
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        for (const auto &n : c.notes) {
            // The clock moves on before each note, so two notes of a case do not share a time.
            store_test::clock_ts++;
            app_cen_exe_vdev_notify_put(ids[n.dev] | n.kind, 0x3);
        }
        cen_alert_t a;
        // The result is passed in uninitialised, so the masks and the length must be filled even
        // when nothing is to be announced.
        cen_alert_choose(&c.in, &a);
        EXPECT_EQ(a.sir_msk, c.s);
        // A voice mask of 0 does not imply an empty list: with all areas armed, the panel anomaly
        // sounds the siren yet still fills in its message.
        EXPECT_EQ(a.vox_msk, c.w);
        std::vector<int> v;
        for (u32 i = 0; i < a.vox_len; i++) v.push_back(a.vox[i]);
        std::vector<int> want;
        // Placeholders become real ids here. Those pointing at a note are used just in cases that
        // have that note, so the index stays in range.
        for (int m : c.v)
            want.push_back(m == -1 ? int(ids[c.notes[0].dev]) : m == -2 ? int(ids[PANEL]) : m == -3 ? int(ids[c.notes[1].dev]) : m);
        EXPECT_EQ(v, want);
    }
}

TEST_F(cen_alert, panel_siren_follows_the_decision_and_its_setting)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &d) { d.sir_mode = 0; });
    start();
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(30);
    // The notification and the area alarm are set by hand, without the alarm queue. Both are
    // needed, since an alarm without a notification gives no alert.
    app_cen_exe_vdev_notify_put(det.id | VDEV_ALARM_BIT, 0x1);
    app_cen_exe_area_alarm(0x1, 0x1);
    // Discards what was sent so far, so the three ticks below show the switching-on alone.
    sent_take();
    tick(3);
    EXPECT_EQ(buzzer(sent_take()), "1111");                 // switched on once, not every step
    EXPECT_EQ(cen_var.buzzer_flg, 1u);
    // the setting switched off while the siren sounds turns it off
    set_sql("cen_sir_ena_flg = 0");
    tick(2);
    EXPECT_EQ(buzzer(sent_take()), "0");
    EXPECT_EQ(cen_var.buzzer_flg, 0u);
    // the query of the siren modules sees the same choice
    u32 s = 0, w = 0;
    // The query still returns area 1 for the siren although the panel's own siren is switched off:
    // that setting silences the panel and does not change the choice. The last two outputs are
    // optional and passed as null.
    EXPECT_EQ(app_cen_exe_area_alert(&s, &w, nullptr, nullptr), 0x1u);
    EXPECT_EQ(s, 0x1u);
}
