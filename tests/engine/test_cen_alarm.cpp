// The intrusion-alarm queue: the alarm fan-out in its order, the entry delay with its pre-alarm,
// the two-device match, the cycle limit, certified mode's trips during the exit time, the
// video-verification hold-back and the end of an alarm whose areas are disarmed.
#include <regex>
#include "cen_env.h"

namespace alarm_test {
// Drives the alarm engine second by second with simulated device activity and checks what it
// sends, logs and stores. A message hook and a log sink both append short names to one shared
// list, so that a test can compare a whole fan-out, messages and channel calls mixed, with a
// single string. The fixture installs both, and its helpers arm areas, trip a detector and read
// the queue rows. A typical test starts the engine, arms, trips, ticks, and then compares the
// list, the log counts and the row state.
inline std::mutex mx;
inline std::vector<std::string> seq;            // messages and log lines, in the order they happened
// Turns a message into its short name, with a number read from the payload where the kind matters:
// a wire message whose word at offset 8 is 19 becomes "wire19". An empty result means the message
// is left out of the sequence.
inline std::string name_of(u32 dest, u32 eve, const u8 *p, u32 len)
{
    auto w = [&](u32 off) {
        u32 v = 0;
        // A null or short payload reads as 0 instead of running past its end; memcpy also avoids
        // an unaligned access.
        if (p && off + 4 <= len) memcpy(&v, p + off, 4);
        return v;
    };
    if (dest == MOD_TERM && eve == MOD_EVE_TERM_IND) return "T" + std::to_string(w(MOD_TERM_IND_KIND_OFS));
    if (dest == MOD_SIR && eve == MOD_EVE_SIR_STATUS) return "sir";
    if (dest == MOD_TAGREADER && eve == MOD_EVE_TAGREADER_STATUS) return "tagreader";
    if (dest == MOD_CONCRF && eve == MOD_EVE_CONCRF_STATUS) return "concrf";
    if (dest == MOD_RELAY && eve == MOD_EVE_RELAY_STATUS) return "relay" + std::to_string(w(0));
    if (dest == MOD_WIRE && eve == MOD_EVE_WIRE_STATUS) return "wire" + std::to_string(w(8));
    if (dest == MOD_SCENE && eve == MOD_EVE_SCENE_TRIG) return "scene" + std::to_string(w(0));
    if (dest == MOD_ZEL && eve == MOD_EVE_ZEL_EVE) return "zel" + std::to_string(w(0));
    return "";
}
// Notes the message and then passes it on to the environment's own hook, whose result is returned,
// so recording does not change what the sender sees. The lock is released before that call.
inline int hook(u32 dest, u32 from, u32 eve, const void *par, u32 len)
{
    std::string n = name_of(dest, eve, static_cast<const u8 *>(par), len);
    if (!n.empty()) {
        std::lock_guard<std::mutex> g(mx);
        seq.push_back(n);
    }
    return cen_test::hook(dest, from, eve, par, len);
}
// Does for log lines what hook() does for messages: the line goes to the normal test log first,
// then a channel call is reduced to its short name. "mod_ssh_push_put: tunnel down, kind 3"
// becomes "sms3"; a monitor line has no "kind" or "event" word, so its text identifier follows
// after a space.
inline void sink(const char *line, void *ctx)
{
    test_log::sink(line, ctx);
    static const std::regex re("(app_monitor_set|mod_ssh_push_put|app_vox_def_send|app_vig_def_send|app_zel_def_send|"
                               "app_cld_def_send|mod_tvcc_alarm|app_email_def_send): (?:not built|called|no voice bearer|tunnel down), (kind |event )?(@?\\w+)?");
    std::cmatch m;
    if (!std::regex_search(line, m, re)) return;
    // The keys must be the same names as the alternatives of the expression above: at() throws for
    // a name that matches there but is absent here.
    static const std::map<std::string, std::string> short_name = {
        {"app_monitor_set", "monitor"}, {"mod_ssh_push_put", "sms"}, {"app_vox_def_send", "vox"},
        {"app_vig_def_send", "vig"},    {"app_zel_def_send", "zel"}, {"app_cld_def_send", "cld"},
        {"mod_tvcc_alarm", "tvcc"},     {"app_email_def_send", "mail"}};
    std::string n = short_name.at(m[1].str());
    if (m[2].matched) n += m[3].str();
    else if (n == "monitor") n += " " + m[3].str();
    std::lock_guard<std::mutex> g(mx);
    seq.push_back(n);
}
}

class cen_alarm : public cen_env {
protected:
    app_db_dev_rec_t det;
    // The hook and the sink go in after the base set-up and the devices, and the list, which is
    // global and outlives a test, is emptied last. Each test therefore begins with a clean
    // sequence, a device in areas 1 to 3 and a detector in area 1.
    void SetUp() override
    {
        cen_env::SetUp();
        record_channels();
        dev_add("ALA001", 0x7);
        det = dev_add("ALA009", 0x1);
        mod_send_hook_set(alarm_test::hook);
        my_log_sink_set(alarm_test::sink, &log);
        seq_take();
    }
    // Returns the names joined by spaces and empties the list, so the next call shows just what
    // happened since this one.
    static std::string seq_take()
    {
        std::lock_guard<std::mutex> g(alarm_test::mx);
        std::string s;
        for (const auto &e : alarm_test::seq) s += (s.empty() ? "" : " ") + e;
        alarm_test::seq.clear();
        return s;
    }
    // Stores the entry delay and the two-device match settings of a detector. It works on a copy,
    // so callers that go on using the record keep the returned one. The match window is 30 s in
    // each use, and leaving out the mode and partner switches the match off.
    static app_db_dev_rec_t det_set(app_db_dev_rec_t d, u32 delay, u32 mode = 0, u32 match_id = 0)
    {
        d.mode_delay_sec = delay;
        d.mode = mode;
        d.mode_match_id = match_id;
        d.mode_match_sec = 30;
        u32 changed = 0;
        EXPECT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
        return d;
    }
    // Arms the areas and lets the 30 s exit time pass, then drops what the arming itself sent and
    // logged, so that later checks see the trip alone. ASSERT_EQ needs a void function, hence no
    // result.
    void arm_full(u32 msk)
    {
        app_cen_exe_area_change(msk, msk, msk, 0, 0);
        tick(30);
        ASSERT_EQ(app_cen_exe_area_get(0), msk);
        sent_take();
        seq_take();
        log.clear();
    }
    // Activates and restores the detector at once. Tests built on it also show that a running
    // delay or a confirmed alarm outlives the restore.
    void trip(const app_db_dev_rec_t &d)
    {
        act(d, VDEV_ALARM_BIT, 1);
        act(d, VDEV_ALARM_BIT, 0);
    }
    // Lists the queue rows in order of id, separated by commas, as an empty string when there are
    // none. The argument is an SQL expression, so several columns can be joined with colons.
    static std::string rows(const std::string &what = "st")
    {
        return qr("SELECT COALESCE(GROUP_CONCAT(" + what + ", ','), '') FROM (SELECT * FROM tbl_exe_vdev_eve_alarm ORDER BY id)");
    }
};

TEST_F(cen_alarm, confirmed_alarm_fans_out_in_order)
{
    // The alarm time is 300 s, which is seen again in the siren message and in the row's countdown
    // below.
    set_sql("talarm = 300");
    start();
    arm_full(0x1);
    trip(det);
    EXPECT_EQ(seq_take(), "relay11 relay12");               // the device activity's own relay events
    EXPECT_EQ(rows(), "3");                                 // no delay: confirmed at once
    tick();
    // (the alarm mail is queued by the real producer, which logs no call: it is seen end to end)
    EXPECT_EQ(seq_take(), "T35 monitor @ALERT_ALARM_ID sms3 vox3 vig0 zel1 cld3 tvcc3 T35 T2 T24 sir tagreader concrf "
                          "relay1 wire1 wire19 scene1");
    auto v = sent_take();
    for (const auto &m : v)
        if (m.dest == MOD_SIR) {
            // From offset 5 on: byte 7 is the sound, 3, and bytes 8 and 9 are the duration with
            // the high byte first, 0x01 * 256 + 0x2C = 300 s.
            EXPECT_EQ(std::vector<u8>(m.par.begin() + 5, m.par.end()), (std::vector<u8>{0, 0, 3, 0x01, 0x2C, 0}));
        }
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 1"), "1");
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_ALARM_BIT, 0x1), 1u);
    EXPECT_EQ(area(0).alarm_flg, 1u);
    // The tick took the row from state 3, confirmed, to state 1, sounding, with the full time
    // ahead. The cycle is not deducted yet: the count falls from 3 to 2 when the time runs out.
    EXPECT_EQ(rows("st || ':' || sec || ':' || cnt"), "1:300:3");
    // the alarm time runs out: the restore, and the row waits for the next of its three cycles
    tick(299);
    // The space after the 1 keeps kinds such as 10 or 12 out of the count.
    EXPECT_EQ(log.count("app_vig_def_send: called, kind 1 "), 0);
    tick();
    EXPECT_EQ(log.count("app_vig_def_send: called, kind 1 areas 00000001"), 1);
    EXPECT_EQ(rows("st || ':' || cnt"), "2:2");
}

TEST_F(cen_alarm, alarm_kind_follows_the_siren_class)
{
    static const struct { u32 sir_mode; const char *kind, *sound, *tail; } cases[] = {
        {1, "4", "9", "relay2 wire2 scene2"},
        {2, "5", "10", "relay2 wire3 scene2"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sir_mode);
        app_db_dev_rec_t d = det;
        d.sir_mode = c.sir_mode;
        u32 changed = 0;
        ASSERT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
        // Disarming removes the row of the previous case, so the second case starts with a fresh
        // alarm and not with a further cycle of the first.
        app_cen_exe_area_change(0, 0x7, 0x7, 0, 0);
        arm_full(0x1);
        trip(d);
        // Drops the relay events of the trip itself, leaving the fan-out of the next tick.
        seq_take();
        tick();
        std::string s = seq_take();
        EXPECT_NE(s.find(std::string("sms") + c.kind + " vox" + c.kind), std::string::npos) << s;
        // The tail is looked for as one unbroken run, so an extra output such as the wire19 of a
        // plain alarm would make it fail.
        EXPECT_NE(s.find(c.tail), std::string::npos) << s;
        for (const auto &m : sent_take())
            if (m.dest == MOD_SIR) {
                EXPECT_EQ(std::to_string(m.par[7]), c.sound);
            }
    }
}

// With a 10 s delay the pre-alarm goes out within the trip itself, before the relay events of the
// device activity, while the SMS waits for the delay to run out. The detector is already restored
// by then, which does not cancel the alarm.
TEST_F(cen_alarm, entry_delay_gives_a_prealarm_then_the_alarm)
{
    start();
    det = det_set(det, 10);
    arm_full(0x1);
    trip(det);
    EXPECT_EQ(seq_take(), "monitor @ALERT_PREALARM_ID sir tagreader concrf T35 T1 T23 zel114 relay11 relay12");
    for (const auto &m : sent_take())
        if (m.dest == MOD_SIR) {
            // Sound 2 for 10 s: the pre-alarm lasts as long as the entry delay.
            EXPECT_EQ(std::vector<u8>(m.par.begin() + 5, m.par.end()), (std::vector<u8>{0, 0, 2, 0, 10, 0}));
        }
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_PREALARM_BIT, 0x1), 1u);
    EXPECT_EQ(area(0).prealarm_sec, 10u);
    tick(9);
    EXPECT_EQ(log.count("mod_ssh_push_put"), 0);
    tick();
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3"), 1);
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_PREALARM_BIT, 0x1), 0u);     // the notice went
}

TEST_F(cen_alarm, second_device_confirms_the_first)
{
    start();
    app_db_dev_rec_t b = dev_add("ALA009", 0x1);
    // The partner was added after start(), so the engine is restarted and its messages are drained
    // before the pair is used.
    mod_cen(MOD_EVE_CEN_RESTART, MOD_NUM, nullptr);
    drain();
    // Each detector names the other as its partner, so both records must exist before either is
    // set.
    det = det_set(det, 0, 1, b.id);
    b = det_set(b, 0, 1, det.id);
    arm_full(0x1);
    // alone the first never alarms; its window closes after 30 s
    trip(det);
    tick(31);
    EXPECT_EQ(log.count("mod_ssh_push_put"), 0);
    // The window closed without a match: the row is idle, but no cycle was used up.
    EXPECT_EQ(rows("st || ':' || cnt"), "2:3");
    // tripped again and the partner within the window: the first is confirmed
    trip(det);
    tick(5);
    trip(b);
    // The partner's trip confirms the row that was waiting, while the partner's own row opens a
    // window of its own in state 0. One pair of trips thus gives one alarm.
    EXPECT_EQ(rows("vdev_id || ':' || st"), std::to_string(det.id | VDEV_ALARM_BIT) + ":3," + std::to_string(b.id | VDEV_ALARM_BIT) + ":0");
    tick();
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3"), 1);
    EXPECT_EQ(rows("st"), "1,0");
}

TEST_F(cen_alarm, three_cycles_per_arming_then_a_flush_clears_them)
{
    set_sql("talarm = 5");
    start();
    arm_full(0x1);
    for (int i = 0; i < 4; i++) {
        trip(det);
        // One second starts the alarm and five more run out its time, so each trip finds the row
        // idle again. The fourth finds a count of 0 and raises nothing.
        tick(6);
    }
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3"), 3);
    EXPECT_EQ(rows("st || ':' || cnt"), "2:0");
    app_cen_exe_area_change(0, 0x1, 0x1, 0, 0);
    EXPECT_EQ(rows(), "");
}

// Runs a disarm against a sounding alarm and compares the areas named in the restore report with
// what is left of the row. An area still armed or in its exit time keeps the alarm with its
// cycles; when none is left, the restore names both areas of the device, even if just one was
// armed.
TEST_F(cen_alarm, disarming_some_areas_ends_the_alarm_there_only)
{
    // the detector is in areas 1 and 2; "restore" holds the masks of the restore reports of the disarm
    static const struct {
        const char *name;
        u32 armed, arming, disarm;      // arming: areas whose arming starts after the trip (exit time)
        const char *restore, *row;      // row: st:area_msk:cnt after the disarm
    } cases[] = {
        {"both armed, area 1 disarmed: goes on in area 2", 0x3, 0, 0x1, "00000001", "1:2:3"},
        {"both armed, both disarmed: ended",                0x3, 0, 0x3, "00000003", ""},
        {"only area 1 armed, disarmed: ended everywhere",   0x1, 0, 0x1, "00000003", ""},
        {"area 2 in its exit time: goes on there",          0x1, 0x2, 0x1, "00000001", "1:2:3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_sql("talarm = 5");
        start();
        app_db_dev_rec_t d = det;
        d.area_msk = 0x3;
        u32 changed = 0;
        ASSERT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
        arm_full(c.armed);
        trip(d);
        tick();
        // The row holds both areas of the device even where area 1 alone is armed.
        ASSERT_EQ(rows("st || ':' || area_msk || ':' || cnt"), "1:3:3");
        if (c.arming) {
            // The first mask is the wanted state of the areas and the second the ones to change,
            // so area 2 starts arming while area 1 stays as it is.
            app_cen_exe_area_change(c.armed | c.arming, c.arming, c.arming, 0, 0);
            // Set 1 includes areas still in their exit time and set 0 the fully armed ones; the
            // difference proves that area 2 is between the two.
            ASSERT_EQ(app_cen_exe_area_get(1) & ~app_cen_exe_area_get(0), c.arming);
        }
        log.clear();
        app_cen_exe_area_change((c.armed | c.arming) & ~c.disarm, c.disarm, c.disarm, 0, 0);
        drain();
        std::string restore;
        // The masks found are joined, so a second restore report with another mask would lengthen
        // the string and fail the comparison.
        for (const char *m : {"00000001", "00000002", "00000003"})
            if (log.count(std::string("app_vig_def_send: called, kind 1 areas ") + m)) restore += m;
        EXPECT_EQ(restore, c.restore) << log.all();
        EXPECT_EQ(rows("st || ':' || area_msk || ':' || cnt"), c.row);
        app_cen_exe_area_change(0, 0x3, 0x3, 0, 0);
        drain();
        EXPECT_EQ(rows(), "");
    }
}

TEST_F(cen_alarm, alarm_left_to_an_armed_area_keeps_its_cycles)
{
    set_sql("talarm = 5");
    start();
    app_db_dev_rec_t d = det;
    d.area_msk = 0x3;
    u32 changed = 0;
    ASSERT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
    arm_full(0x3);
    trip(d);
    tick();
    app_cen_exe_area_change(0x2, 0x1, 0x1, 0, 0);           // area 2 stays armed
    drain();
    // The first alarm's SMS is dropped here, so the count further down covers the later cycles
    // alone.
    log.clear();
    // the alarm time runs out in area 2: its restore names area 2 alone
    tick(5);
    EXPECT_EQ(log.count("app_vig_def_send: called, kind 1 areas 00000002"), 1) << log.all();
    EXPECT_EQ(rows("st || ':' || area_msk || ':' || cnt"), "2:2:2");
    // the next trips are the second and third cycles, not a new alarm of three; a fourth is dropped
    for (int i = 0; i < 3; i++) {
        trip(d);
        tick(6);
    }
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3"), 2);
    EXPECT_EQ(rows("st || ':' || area_msk || ':' || cnt"), "2:2:0");
    // area 1 armed again is a new arming period: the device alarms there with three cycles
    app_cen_exe_area_change(0x3, 0x1, 0x1, 0, 0);
    tick(30);
    ASSERT_EQ(app_cen_exe_area_get(0), 0x3u);
    log.clear();
    trip(d);
    tick();
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3"), 1);
    EXPECT_EQ(rows("st || ':' || area_msk || ':' || cnt"), "1:3:3");
}

TEST_F(cen_alarm, certified_trip_during_the_exit_time_aborts_the_arming)
{
    set_sql("imq_ena_flg = 1");
    start();
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(5);
    seq_take();
    log.clear();
    act(det, VDEV_ALARM_BIT, 1);                            // no delay: out of rule, confirmed at once
    // A count of 0 marks a trip out of rule: it is confirmed like an alarm but has no alarm
    // cycles.
    EXPECT_EQ(rows("st || ':' || cnt"), "3:0");
    tick();
    EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    EXPECT_EQ(log.count("mod_ssh_push_put"), 0);
    // The cloud report names all three areas, although area 1 alone was being armed.
    EXPECT_EQ(log.count("app_cld_def_send: called, kind 1 areas 00000007"), 1) << log.all();
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 38"), "1");
    EXPECT_EQ(rows(), "");
    // tripped and restored during the exit time: no row is left
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(2);
    // With a delay the trip waits instead of being confirmed at once, which gives the restore a
    // row to remove.
    det = det_set(det, 10);
    trip(det);
    EXPECT_EQ(rows(), "");
}

TEST_F(cen_alarm, certified_out_of_rule_wait_is_never_an_alarm_nor_a_hold_back)
{
    set_sql("imq_ena_flg = 1");
    start();
    det = det_set(det, 10);
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(5);
    act(det, VDEV_ALARM_BIT, 1);                            // stays on past the exit time
    // The wait is 32000 s with no cycles, in place of the detector's 10 s delay, so it outlasts
    // the exit time.
    EXPECT_EQ(rows("st || ':' || sec || ':' || cnt"), "0:32000:0");
    tick(30);
    ASSERT_EQ(app_cen_exe_area_get(0), 0x1u);
    EXPECT_EQ(vvs_ts_eva(5), cen_now() + 5);                // the out-of-rule row holds nothing back
    // Runs the whole wait out: the row disappears without an alarm, although the area has been
    // armed meanwhile.
    catch_up(32000);
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3"), 0);
    EXPECT_EQ(rows(), "");
    // a real entry delay does hold the reports back: at least 30 s
    act(det, VDEV_ALARM_BIT, 0);
    act(det, VDEV_ALARM_BIT, 1);
    EXPECT_EQ(rows("st || ':' || cnt"), "0:3");
    tick(8);
    // Two seconds of the delay are left and 5 s were asked for; the 30 s minimum exceeds both.
    EXPECT_EQ(vvs_ts_eva(5), cen_now() + 30);
}

// A detector left active through the exit time still has its out-of-rule row when the area is
// armed. The next activation must turn that into a real entry delay, 10 s with three cycles, or
// the intrusion would be lost in the long wait.
TEST_F(cen_alarm, armed_trip_is_not_swallowed_by_an_out_of_rule_row)
{
    set_sql("imq_ena_flg = 1");
    start();
    det = det_set(det, 10);
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(5);
    act(det, VDEV_ALARM_BIT, 1);
    tick(30);
    act(det, VDEV_ALARM_BIT, 0);                            // restored once armed: the row stays
    EXPECT_EQ(rows("cnt"), "0");
    act(det, VDEV_ALARM_BIT, 1);                            // a trip of the armed area
    EXPECT_EQ(rows("st || ':' || sec || ':' || cnt"), "0:10:3");
    tick(10);
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 3"), 1);
}

TEST_F(cen_alarm, disabled_or_half_armed_devices)
{
    static const struct { const char *name; u32 imq, and_match, ena, dev_msk, armed; const char *rows; const char *log1; } cases[] = {
        {"disabled, standard: logged only",             0, 0, 0, 0x1, 0x1, "", "1"},
        {"disabled, certified: nothing",                1, 0, 0, 0x1, 0x1, "", "0"},
        {"two areas, one armed: alarms",                0, 0, 1, 0x3, 0x1, "3", "0"},
        {"two areas, one armed, AND match: not armed",  0, 1, 1, 0x3, 0x1, "", "0"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_sql("imq_ena_flg = " + std::to_string(c.imq) + ", and_match_ena_flg = " + std::to_string(c.and_match));
        app_cen_exe_area_change(0, 0x7, 0x7, 0, 0);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        app_db_dev_rec_t d = det;
        d.ena_flg = c.ena;
        d.area_msk = c.dev_msk;
        u32 changed = 0;
        ASSERT_EQ(app_db_dev_rec_update(&d, &changed), 1u);
        arm_full(c.armed);
        trip(d);
        EXPECT_EQ(rows(), c.rows);
        // Counted before any tick. The confirmed row of the third case is therefore not logged
        // yet, while a disabled device in standard mode is logged within the trip.
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 1"), c.log1);
    }
}
