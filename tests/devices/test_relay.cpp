// MOD_RELAY: relays follow engine events and automation commands in their monostable, bistable and
// blind modes; a state moves only on the relay's confirmation (a recording fake of MOD_RF and
// MOD_BUS answers), failures are retried without overtaking newer commands.
#include "devices/out_env.h"
#include "runtime/timer.h"

namespace {
// Drives the relay module through its events and checks which commands it sends and which state it
// stores for each relay. A test adds a relay to the device table, posts a refresh so that the
// relay gets its state row, then posts a status event. Ticks move the resulting command into tx,
// where the test inspects it and answers for the relay with 1 for confirmed or 0 for failed. The
// row changes on that answer, so the state is read after it. Messages to the other modules collect
// in a shared list that a test must empty before it looks for new ones.
class relay_env : public out_env {
protected:
    void SetUp() override
    {
        out_env::SetUp();
        use(mod_relay, MOD_RELAY, SVC_HW_TIMER_RELAY);
    }
    static app_db_dev_rec_t relay(u32 func, u32 mode, u32 area_msk, void (*fix)(app_db_dev_rec_t &) = nullptr,
                                  const char *sub = "ALA019")
    {
        // The lambda below captures nothing, so the arguments reach it through these statics. Each
        // call overwrites them, which is why they are assigned again rather than initialised once.
        static u32 f, m;
        static void (*x)(app_db_dev_rec_t &);
        f = func, m = mode, x = fix;
        return dev_add(sub, area_msk, 0, 0, [](app_db_dev_rec_t &r) {
            // Relays made here share the serial 00200000. The tests therefore tell them apart by
            // database id.
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x200000u);
            r.par.relay.mode = f;
            r.par.relay.cfg_rele_mode = m;
            r.par.relay.cfg_rele_mode_raw = m == RELAY_MODE_BLIND ? 1 : 0;
            // These two times show up in the expected commands: a blind movement is sent as t20
            // and a monostable automation relay as t30.
            r.par.relay.mode_domo_blind_sec = 20;
            r.par.relay.mode_domo_mono_sec = 30;
            r.par.relay.mode_domo_sen_trigger_id = 0;
            if (x) x(r);
        });
    }
    void refresh(void) { post0(MOD_EVE_RELAY_REFRESH); }
    // Posts an event by value. Without a device the record in it stays zeroed, so it names no
    // relay or detector and only the type and the area mask can select a relay. The extra value
    // travels with the command and comes back in its result.
    void status(u32 type, u32 area_msk, const app_db_dev_rec_t *dev = nullptr, u32 extra = 0)
    {
        mod_relay_status_t ev = {};
        ev.type = type;
        ev.area_msk = area_msk;
        if (dev) ev.dev = *dev;
        ev.extra = extra;
        post(MOD_EVE_RELAY_STATUS, ev);
    }
    app_db_exe_relay_act_rec_t row(u32 id)
    {
        // Starts from zeros so that a relay without a row reads as relay_id 0, which is how the
        // deletion check recognises it.
        app_db_exe_relay_act_rec_t r = {};
        svc_db_qres_t q = nullptr;
        std::string w = "relay_id = " + std::to_string(id);
        app_db_exe_relay_act_rec_select(0, w.c_str(), nullptr, 0, 1, &q);
        app_db_exe_relay_act_rec_fetch(&r, &q);
        svc_db_qres_free(&q);
        return r;
    }
    // Marks an area as armed in the run-time table without telling the module; the test posts the
    // matching event itself. Area myid corresponds to bit myid of an event's mask, so areas 0 and
    // 1 go with mask 3. A non-zero exit_sec leaves the area armed but still in its exit time. A
    // failed assertion leaves this helper only, not the test that called it.
    static void arm(u32 myid, u32 exit_sec = 0)
    {
        ASSERT_EQ(svc_db_ram_exec(("UPDATE tbl_exe_area SET ins_flg = 1, ins_sec = " + std::to_string(exit_sec) +
                                   " WHERE myid = " + std::to_string(myid)).c_str(), nullptr), 1u);
    }
    static void disarm(u32 myid)
    {
        ASSERT_EQ(svc_db_ram_exec(("UPDATE tbl_exe_area SET ins_flg = 0, ins_sec = 0 WHERE myid = " + std::to_string(myid)).c_str(),
                                  nullptr), 1u);
    }
    // The action and time of the command sent ("a<action> t<seconds>"), confirmed with ok.
    std::string send_one(u32 ok = 1)
    {
        if (!tick_until_tx()) return "none";
        // A copy, because answer() takes the front entry out of the queue.
        const out_tx_t t = tx.front();
        // The time is two bytes, high byte first: 0x00 0x3C reads as t60, and 0x01 0x2C would read
        // as t300.
        std::string s = "a" + std::to_string(t.data[3]) + " t" + std::to_string(t.data[4] << 8 | t.data[5]);
        answer(ok);
        return s;
    }
    // The indications 65 sent: "<id>:<st>" each.
    std::string ind65(void)
    {
        std::string s;
        for (auto &m : other)
            if (m.dest == MOD_TERM && m.ind_kind() == 65)
                s += (s.empty() ? "" : " ") + std::to_string(m.u32_at(MOD_TERM_IND_PAY_OFS)) + ":" +
                     std::to_string(m.u32_at(MOD_TERM_IND_PAY_OFS + 4));
        // Drops the recorded messages of every kind, not just those listed here, so a test
        // interested in others has to read them before this call. It also lets a test call this
        // just to discard earlier indications.
        other.clear();
        return s;
    }
};
}   // namespace

TEST_F(relay_env, monostable_repeat_relay_switches_on_for_its_time_and_off_by_itself)
{
    app_db_dev_rec_t r = relay(RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 1, [](app_db_dev_rec_t &d) {
        // Links the relay to event type 1, the type posted below. The next field is the on-time
        // sent with the command.
        d.par.relay.mode_repeat_eve = 1;
        d.par.relay.mode_repeat_par = 60;
    });
    refresh();
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);
    status(1, 1);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().attr_id(), 0x4210u);
    EXPECT_EQ(tx.front().kind, 3u);
    EXPECT_EQ(tx.front().tag, 10u);
    // Action 01 (on), then the time 0x003C, which is 60, then a zero byte.
    EXPECT_EQ(tx.front().val().substr(0, 8), "01003C00");
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);        // not before the relay confirmed it
    answer(1);
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_ON);
    // The countdown is loaded with twice the time sent, 60 giving 120, and each tick takes one
    // off. That is why the relay is still on after 119 ticks and off after one more.
    EXPECT_EQ(row(r.id).monostable_sec, 120u);
    // Discards the indication of the switch-on, so that the check further down sees the switch-off
    // alone.
    ind65();
    tick(119);
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_ON);
    EXPECT_EQ(relay_var.q.tick_run_flg, 1u);           // the on-time keeps the tick running
    tick(1);
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);
    EXPECT_EQ(relay_var.q.tick_run_flg, 0u);           // then nothing is left
    // The off state is reported as 3, and just once.
    EXPECT_EQ(ind65(), std::to_string(r.id) + ":3");
    EXPECT_TRUE(tx.empty());                            // the relay ends its time itself
    // the end of the arming while an area is still in exit time: nothing is sent
    arm(0, 20);
    status(9, 1);
    EXPECT_FALSE(tick_until_tx());
}

TEST_F(relay_env, bistable_relay_follows_arming_until_the_last_area_is_disarmed)
{
    // Mask 3 ties the relay to areas 0 and 1, and both have to be disarmed before it switches off.
    app_db_dev_rec_t r = relay(RELAY_FUNC_REPEAT, RELAY_MODE_BISTABLE, 3, [](app_db_dev_rec_t &d) { d.par.relay.mode_repeat_eve = 8; });
    refresh();
    arm(0);
    arm(1);
    status(8, 3);
    EXPECT_EQ(send_one(), "a1 t0");
    disarm(0);
    status(9, 1);
    // Area 1 is still armed, so the end of arming in area 0 must not release the relay.
    EXPECT_EQ(send_one(), "none");
    disarm(1);
    status(9, 2);
    EXPECT_EQ(send_one(), "a2 t0");
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);
    // a relay without areas hears nothing but the state request
    app_db_dev_rec_t z = relay(RELAY_FUNC_REPEAT, RELAY_MODE_BISTABLE, 0, [](app_db_dev_rec_t &d) { d.par.relay.mode_repeat_eve = 8; });
    refresh();
    // Empties the list so that the state request's answer comes first in the next reading.
    ind65();
    // Both areas are disarmed by now, yet the first relay is expected to switch on: the event
    // decides, not the area table. Mask 0xFF has no bit in common with the empty mask of the
    // second relay.
    status(8, 0xFF);
    status(20, 0, &z);
    EXPECT_EQ(send_one(), "a1 t0");                     // only the first relay
    // Compares the leading entry only. The request is answered at once, while the first relay's
    // own indication follows after its confirmation in send_one().
    EXPECT_EQ(ind65().substr(0, std::to_string(z.id).size() + 2), std::to_string(z.id) + ":3");
}

TEST_F(relay_env, blind_cycles_up_stop_down_stop)
{
    app_db_dev_rec_t r = relay(RELAY_FUNC_DOMO, RELAY_MODE_BLIND, 1);
    refresh();
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_STOP);
    std::string acts, sts;
    for (int i = 0; i < 4; i++) {
        // The same key event is posted four times. The action depends on the stored state, so each
        // command has to be confirmed before the next event, or the cycle would not advance.
        status(10, 1, &r);
        acts += send_one() + " ";
        sts += std::to_string(row(r.id).st);
    }
    EXPECT_EQ(acts, "a3 t20 a5 t0 a4 t20 a5 t0 ");
    // 4 is raising, 5 stopped after raising, 6 lowering and 1 a stop from which the next key press
    // raises again. Raising and lowering carry the 20 seconds of the configuration; a stop carries
    // no time.
    EXPECT_EQ(sts, "4561");
    // stopped after raising: an "on" stops it, the next raises it
    status(10, 1, &r);
    send_one();
    status(10, 1, &r);
    send_one();
    ASSERT_EQ(row(r.id).st, (u32)RELAY_ST_STOP_UP);
    // The first "on" sends a stop although the blind already stands still. It moves the row from
    // RELAY_ST_STOP_UP to RELAY_ST_STOP, and from there the second "on" raises.
    status(18, 1, &r);
    EXPECT_EQ(send_one(), "a5 t0");
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_STOP);
    status(18, 1, &r);
    EXPECT_EQ(send_one(), "a3 t20");
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_UP);
}

TEST_F(relay_env, undeliverable_command_tries_three_times_then_reports_and_tells_the_scene)
{
    app_db_dev_rec_t r = relay(RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 1);
    refresh();
    // 77 stands for the scene's reference. It must survive the retries and return in the result
    // message.
    status(18, 1, &r, 77);
    std::vector<u32> tries;
    while (tick_until_tx()) {
        // live_cnt is the number of tries left, this one included: it goes out as 3, then 2, then
        // 1, and the failure of the last try ends the loop.
        tries.push_back(tx.front().live_cnt);
        EXPECT_EQ(tx.front().extra, 77u);
        answer(0);
    }
    EXPECT_EQ(tries, (std::vector<u32>{3, 2, 1}));
    // No try was confirmed, so the row never left its initial state.
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);
    bool scene = false, ko = false;
    for (auto &m : other) {
        // The result carries 0 for failure and then the reference 77. Both flags are assigned
        // rather than accumulated, so if several messages of a kind were recorded, the last one
        // would decide.
        if (m.dest == MOD_SCENE && m.eve == MOD_EVE_SCENE_RESULT) scene = m.u32_at(0) == 0 && m.u32_at(4) == 77;
        if (m.dest == MOD_TERM && m.ind_kind() == 15) ko = m.u32_at(MOD_TERM_IND_PAY_OFS) == r.id;
    }
    EXPECT_TRUE(scene);
    EXPECT_TRUE(ko);
    // One log entry for the whole command, not one for each failed try.
    EXPECT_EQ(qf("SELECT count(*) FROM tbl_log WHERE eve = 48"), "1");
}

TEST_F(relay_env, a_failed_command_never_overtakes_a_newer_one)
{
    app_db_dev_rec_t r = relay(RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 1);
    refresh();
    // both queued before the first fails: the first is not retried
    status(18, 1, &r);
    status(19, 1, &r);
    ASSERT_TRUE(tick_until_tx());
    // The failed command is the "on". A retry would show up as another a1, before or after the
    // "off"; the two checks below exclude both.
    answer(0);
    EXPECT_EQ(send_one(), "a2 t0");
    EXPECT_EQ(send_one(), "none");
    // the second already sent when the first fails: still not retried, and the state is the newest
    status(18, 1, &r);
    // Lets the "on" leave before the "off" is posted, so that both are in flight at once. Without
    // this tick the case would repeat the one above.
    tick();
    status(19, 1, &r);
    tick(2);
    // The answers go to the oldest command first, so the steps below make sense only if both
    // commands are waiting here.
    ASSERT_EQ(tx.size(), 2u);
    answer(0);                                          // the "on" fails
    answer(1);                                          // the "off" is confirmed
    EXPECT_EQ(send_one(), "none");
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);
    // an older command confirmed after a newer one was issued moves nothing
    status(18, 1, &r);
    tick();
    status(19, 1, &r);
    tick(2);
    ASSERT_EQ(tx.size(), 2u);
    answer(1);                                          // the "on"
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);
    // st_next holds the target of the newest unconfirmed command. Confirming the older "on" must
    // leave it in place, since the "off" is still open.
    EXPECT_EQ(row(r.id).st_next, (u32)RELAY_ST_OFF);
    answer(1);
    EXPECT_EQ(row(r.id).st, (u32)RELAY_ST_OFF);
    // Zero means that no command is awaiting confirmation.
    EXPECT_EQ(row(r.id).st_next, 0u);
}

TEST_F(relay_env, refresh_keeps_known_states_and_bus_relays_are_configured_without_traffic)
{
    app_db_dev_rec_t a = relay(RELAY_FUNC_DOMO, RELAY_MODE_MONOSTABLE, 1);
    app_db_dev_rec_t b = relay(RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 1, nullptr, "ALA037");
    refresh();
    status(18, 1, &a);
    send_one();
    ASSERT_EQ(row(a.id).st, (u32)RELAY_ST_ON);
    // Twice the 30 seconds configured for an automation relay.
    ASSERT_EQ(row(a.id).monostable_sec, 60u);
    tick(2);
    // Marks the bus relay as having a pending configuration, which the next refresh has to pick
    // up.
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET cfg_flg = 1 WHERE id = " + std::to_string(b.id)).c_str(), nullptr), 1u);
    refresh();
    EXPECT_EQ(row(a.id).st, (u32)RELAY_ST_ON);
    // A lower bound, because ticks have run since the countdown stood at 60; up to four are
    // allowed for. A refresh that started the row afresh would lose both the state and the
    // remaining time.
    EXPECT_GE(row(a.id).monostable_sec, 56u);
    // the bus relay's configuration is confirmed by the module itself
    tick(4);
    EXPECT_TRUE(tx.empty());
    EXPECT_EQ(cfg_flg(b.id), 0u);
    // The report gives the device id and its cleared configuration flag.
    EXPECT_EQ(cfg_reports(), std::to_string(b.id) + " 0");
    // its command goes to the bus, and is lost while no bus interface is fitted
    status(18, 1, &b);
    ASSERT_TRUE(tick_until_tx());
    EXPECT_EQ(tx.front().bus, 1u);
    EXPECT_EQ(tx.front().tag, 2u);
    answer(1);
    // Removes the bus interface. The "off" that follows is never sent, so the relay's stored state
    // stays on.
    sys.bus_kind_flg = 0;
    status(19, 1, &b);
    EXPECT_FALSE(tick_until_tx());
    // a deleted relay loses its row
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET del_flg = 1 WHERE id = " + std::to_string(a.id)).c_str(), nullptr), 1u);
    refresh();
    EXPECT_EQ(row(a.id).relay_id, 0u);
    // the automation protocol counts relays in device-id order
    u32 st = 0;
    // With the monostable relay deleted, the bus relay moves up to index 0. It reads as on because
    // its "off" was lost. Index 1 no longer exists, and the call returns 0.
    EXPECT_EQ(mod_relay_zel_st_rd(0, &st), 1u);
    EXPECT_EQ(st, (u32)RELAY_ST_ON);
    EXPECT_EQ(mod_relay_zel_st_rd(1, &st), 0u);
}

// Each relay event type with the relay it switches, and a case beside it that must leave it alone.
TEST_F(relay_env, each_event_type_switches_its_relays_and_no_other)
{
    enum { SEN_NONE, SEN_STATE, SEN_PULSE_AND_AREA, SEN_OTHER };
    static const struct {
        const char *name;
        u32 func, mode, repeat_eve;
        u32 type;
        // Takes precedence over sen: when it is 1, the detector column is not looked at.
        u32 by_own;                 // 1: the event names the relay itself
        u32 sen;                    // the detector the event names
        const char *sent;           // "a<action> t<seconds>" or "none"
    } cases[] = {
        {"1 intrusion: repeat monostable on it",      RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 1, 1, 0, SEN_NONE, "a1 t60"},
        {"2 class A/B: not a relay of intrusion",     RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 1, 2, 0, SEN_NONE, "none"},
        {"2 class A/B: repeat monostable on it",      RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 2, 2, 0, SEN_NONE, "a1 t60"},
        {"3 tamper",                                  RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 3, 3, 0, SEN_NONE, "a1 t60"},
        {"4 medical",                                 RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 4, 4, 0, SEN_NONE, "a1 t60"},
        {"5 hold-up",                                 RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 5, 5, 0, SEN_NONE, "a1 t60"},
        {"6 technical",                               RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 6, 6, 0, SEN_NONE, "a1 t60"},
        {"7 trouble",                                 RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 7, 7, 0, SEN_NONE, "a1 t60"},
        {"7 trouble: a bistable repeat relay stays",  RELAY_FUNC_REPEAT, RELAY_MODE_BISTABLE, 7, 7, 0, SEN_NONE, "none"},
        {"8 armed: bistable repeat on",               RELAY_FUNC_REPEAT, RELAY_MODE_BISTABLE, 8, 8, 0, SEN_NONE, "a1 t0"},
        {"8 armed: monostable repeat stays",          RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 8, 8, 0, SEN_NONE, "none"},
        {"9 disarmed: bistable repeat off",           RELAY_FUNC_REPEAT, RELAY_MODE_BISTABLE, 8, 9, 0, SEN_NONE, "a2 t0"},
        {"9 disarmed: monostable alarm relay off",    RELAY_FUNC_REPEAT, RELAY_MODE_MONOSTABLE, 1, 9, 0, SEN_NONE, "a2 t0"},
        {"9 disarmed: automation relay stays",        RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 9, 0, SEN_NONE, "none"},
        {"10 key: its own relay toggles on",          RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 10, 1, SEN_NONE, "a1 t0"},
        {"10 key of another relay",                   RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 10, 0, SEN_OTHER, "none"},
        {"11 state detector active: bistable on",     RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 11, 0, SEN_STATE, "a1 t0"},
        {"11 pulse detector in AND-area mode",        RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 11, 0, SEN_PULSE_AND_AREA, "none"},
        {"11 pulse detector: monostable on",          RELAY_FUNC_DOMO, RELAY_MODE_MONOSTABLE, 0, 11, 0, SEN_PULSE_AND_AREA, "a1 t30"},
        {"11 a detector not linked to it",            RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 11, 0, SEN_OTHER, "none"},
        {"11 blind: nothing",                         RELAY_FUNC_DOMO, RELAY_MODE_BLIND, 0, 11, 0, SEN_STATE, "none"},
        {"12 state detector at rest: bistable off",   RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 12, 0, SEN_STATE, "a2 t0"},
        {"12 pulse detector in AND-area mode",        RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 12, 0, SEN_PULSE_AND_AREA, "none"},
        {"12 monostable: ends by itself",             RELAY_FUNC_DOMO, RELAY_MODE_MONOSTABLE, 0, 12, 0, SEN_STATE, "none"},
        {"13 keypad on",                              RELAY_FUNC_DOMO, RELAY_MODE_MONOSTABLE, 0, 13, 1, SEN_NONE, "a1 t30"},
        {"14 keypad off",                             RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 14, 1, SEN_NONE, "a2 t0"},
        {"18 command on",                             RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 18, 1, SEN_NONE, "a1 t0"},
        {"18 command on: a repeat relay stays",       RELAY_FUNC_REPEAT, RELAY_MODE_BISTABLE, 8, 18, 1, SEN_NONE, "none"},
        {"19 command off",                            RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 19, 1, SEN_NONE, "a2 t0"},
        {"21 SMS on",                                 RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 21, 1, SEN_NONE, "a1 t0"},
        {"22 SMS off",                                RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 22, 1, SEN_NONE, "a2 t0"},
        {"23 automation protocol on",                 RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 23, 1, SEN_NONE, "a1 t0"},
        {"24 automation protocol off",                RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 24, 1, SEN_NONE, "a2 t0"},
        {"25 bus keypad on",                          RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 25, 1, SEN_NONE, "a1 t0"},
        {"25 bus keypad on for another relay",        RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 25, 0, SEN_OTHER, "none"},
        {"26 bus keypad off",                         RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 26, 1, SEN_NONE, "a2 t0"},
        {"15 is a test command, never an event",      RELAY_FUNC_DOMO, RELAY_MODE_BISTABLE, 0, 15, 1, SEN_NONE, "none"},
    };
    // a door contact in state mode, a pulse detector whose zone mode is "AND within the area"
    // (the number a state input has as its alarm mode), and a detector linked to nothing
    const app_db_dev_rec_t state_sen = dev_add("ALA009", 1, 0, 0, [](app_db_dev_rec_t &d) {
        d.par.sen.alarm_mode = 2;
        // Kind and zone mode are crossed between the two detectors: alarm_mode 2 with mode 1 here,
        // alarm_mode 1 with mode 2 below. Code that read the wrong field would treat the pulse
        // detector as a state input and fail the AND-area cases.
        d.mode = 1;
    });
    const app_db_dev_rec_t pulse_sen = dev_add("ALA009", 1, 0, 0, [](app_db_dev_rec_t &d) {
        d.par.sen.alarm_mode = 1;
        d.mode = 2;
    });
    const app_db_dev_rec_t other_sen = dev_add("ALA009", 1, 0, 0, [](app_db_dev_rec_t &d) { d.par.sen.alarm_mode = 2; });
    // Statics again, since the relay's lambda has no captures.
    static u32 sen_a, sen_b;
    sen_a = state_sen.id, sen_b = pulse_sen.id;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Retires the relay of the previous case, which would otherwise react to the event too.
        // The detectors have another subcategory and stay for the whole table.
        ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET del_flg = 1 WHERE subcategory_str = 'ALA019'", nullptr), 1u);
        static u32 eve;
        eve = c.repeat_eve;
        const app_db_dev_rec_t r = relay(c.func, c.mode, 1, [](app_db_dev_rec_t &d) {
            d.par.relay.mode_repeat_eve = eve;
            d.par.relay.mode_repeat_par = 60;
            // Each relay is linked to both detectors, so a case chooses between them, or neither,
            // by the device its event names alone.
            d.par.relay.mode_domo_sen_a_id = sen_a;
            d.par.relay.mode_domo_sen_b_id = sen_b;
        });
        // Drops the row of the retired relay and creates the new one, in the off or stopped state.
        refresh();
        const app_db_dev_rec_t *e = c.by_own ? &r : c.sen == SEN_STATE ? &state_sen : c.sen == SEN_PULSE_AND_AREA ? &pulse_sen
                                  : c.sen == SEN_OTHER ? &other_sen : nullptr;
        status(c.type, 1, e);
        // The cases expecting a2 start from a relay that is already off: an off command is sent
        // even when the stored state would not change.
        EXPECT_EQ(send_one(), c.sent);
        EXPECT_EQ(send_one(), "none");                  // one command, no more
    }
}
