// Virtual devices: the rebuild of the state table per device class, the states kept by a restart,
// a failed rebuild, and the device-activity rules per kind.
#include "cen_env.h"

// Checks, by reading the state table directly, which rows each class of device is given, which
// states outlive a restart, and what one activity leaves in the queues, the log and the messages
// sent. A virtual device id is the device id in the low 12 bits with a kind bit above it, so the
// kinds of one device can be ORed into one mask and compared whole. The tests add their devices
// first and then call start(), report activities with act() and read the flags back with st_flg().
class cen_vdev : public cen_env {
protected:
    // OR of the kind bits of the device's rows in the state table.
    static u32 kinds_of(u32 dev_id)
    {
        // Stays 0 for a device without rows, which is what the display and the unused input are
        // expected to give.
        u32 m = 0;
        svc_db_qres_t q = nullptr;
        // 4095 keeps the low 12 bits, the device id. Comparing the whole vdev_id would find
        // nothing, because a row of device 5 for the battery holds 5 | VDEV_BAT_BIT.
        std::string w = "(vdev_id & 4095) = " + std::to_string(dev_id);
        app_db_exe_vdev_st_rec_select(0, w.c_str(), nullptr, 0, 0, &q);
        app_db_exe_vdev_st_rec_t r;
        while (app_db_exe_vdev_st_rec_fetch(&r, &q)) m |= r.vdev_id & VDEV_EVE_MSK;
        svc_db_qres_free(&q);
        return m;
    }
};

// Adds one device per entry, lets a single start build the rows and compares the whole kind mask,
// so a surplus row fails the case just as a missing one does.
TEST_F(cen_vdev, rebuild_rows_by_device_class)
{
    using F = void (*)(app_db_dev_rec_t &);
    // parent is the index of an earlier entry in this same table, or -1 for a device of its own:
    // the hold-up input names 10, the wired interface. Inserting an entry higher up shifts these
    // numbers, and also the index 1 that the supervision check below uses.
    static const struct { const char *name, *sub; int parent; u32 ord; F fix; u32 kinds; } cases[] = {
        {"panel: its storage trouble too", "ALA001", -1, 0, nullptr,
         VDEV_TAMPER_A_BIT | VDEV_TAMPER_B_BIT | VDEV_ANOM_BIT | VDEV_BAT_BIT | VDEV_MEDIC_BIT | VDEV_PANIC_BIT | VDEV_RAPINA_BIT |
             VDEV_ANOM2_BIT},
        {"door contact with chime", "ALA009", -1, 0, [](app_db_dev_rec_t &d) { d.mode = 0; d.par.sen.alarm_mode = 2; d.chime = 1; },
         VDEV_SPV_BIT | VDEV_CFG_BIT | VDEV_TAMPER_BIT | VDEV_ANTIMASK_BIT | VDEV_SHOCK_BIT | VDEV_DOOR_BIT | VDEV_ALARM_BIT |
             VDEV_CHIME_BIT | VDEV_BAT_BIT},
        {"its channel: no battery", "ALA009", 1, 1, [](app_db_dev_rec_t &d) { d.mode = 0; d.par.sen.alarm_mode = 1; d.chime = 0; },
         VDEV_SPV_BIT | VDEV_CFG_BIT | VDEV_TAMPER_BIT | VDEV_ANTIMASK_BIT | VDEV_SHOCK_BIT | VDEV_ALARM_BIT},
        {"24-hour panic detector: no door", "ALA009", -1, 0, [](app_db_dev_rec_t &d) { d.mode = 4; d.par.sen.alarm_mode = 2; d.chime = 0; },
         VDEV_SPV_BIT | VDEV_CFG_BIT | VDEV_TAMPER_BIT | VDEV_ANTIMASK_BIT | VDEV_SHOCK_BIT | VDEV_PANIC_BIT | VDEV_BAT_BIT},
        {"bus-radio door detector", "ALA044", -1, 0, [](app_db_dev_rec_t &d) { d.mode = 0; d.par.sen.busrf_alarm_mode = 2; d.chime = 0; },
         VDEV_TAMPER_BIT | VDEV_DOOR_BIT | VDEV_ALARM_BIT | VDEV_BAT_BIT},
        {"remote control", "ALA007", -1, 0, nullptr, VDEV_BAT_BIT | VDEV_MEDIC_BIT | VDEV_PANIC_BIT | VDEV_RAPINA_BIT},
        {"tag", "ALA008", -1, 0, nullptr, VDEV_RAPINA_BIT},
        {"outdoor siren", "ALA015", -1, 0, nullptr, VDEV_BAT_BIT | VDEV_SPV_BIT | VDEV_CFG_BIT | VDEV_TAMPER_BIT | VDEV_SHOCK_BIT},
        {"indoor siren", "ALA016", -1, 0, nullptr, VDEV_BAT_BIT | VDEV_SPV_BIT | VDEV_CFG_BIT | VDEV_TAMPER_BIT},
        {"keypad", "ALA006", -1, 0, nullptr,
         VDEV_BAT_BIT | VDEV_CFG_BIT | VDEV_MEDIC_BIT | VDEV_PANIC_BIT | VDEV_RAPINA_BIT | VDEV_TECNO_BIT},
        {"wired interface", "ALA020", -1, 0, [](app_db_dev_rec_t &d) { d.par.wire.wire_type = 0; },
         VDEV_CFG_BIT | VDEV_ANOM_BIT | VDEV_ANOM2_BIT | VDEV_TAMPER_BIT | VDEV_TAMPER_A_BIT | VDEV_TAMPER_B_BIT},
        {"its hold-up door input: no 24-hour test", "ALA020", 10, 3,
         [](app_db_dev_rec_t &d) { d.par.wire.wire_type = 1; d.mode = 5; d.par.wire.cfg_wire_in_alarm_mode = 2; d.chime = 0; },
         VDEV_CFG_BIT | VDEV_TAMPER_BIT | VDEV_RAPINA_BIT | VDEV_DOOR_BIT},
        {"its key line", "ALA020", 10, 11, [](app_db_dev_rec_t &d) { d.par.wire.wire_type = 3; }, VDEV_CFG_BIT | VDEV_TAMPER_C_BIT},
        {"modem", "ALA004", -1, 0, nullptr, VDEV_ANOM_BIT | VDEV_ANOM2_BIT | VDEV_ANOM3_BIT},
        {"landline", "ALA005", -1, 0, nullptr, VDEV_ANOM_BIT | VDEV_ANOM2_BIT},
        {"power supply", "ALA101", -1, 0, nullptr, VDEV_ANOM_BIT | VDEV_ANOM2_BIT | VDEV_ANOM3_BIT},
        {"repeater", "ALA018", -1, 0, nullptr, VDEV_BAT_BIT | VDEV_SPV_BIT | VDEV_CFG_BIT | VDEV_TAMPER_BIT | VDEV_ANOM_BIT},
        {"tag e-lock reader", "ALA026", -1, 0, nullptr, VDEV_BAT_BIT | VDEV_TAMPER_BIT},
        {"bus multi-input, main row", "ALA039", -1, 0, nullptr, VDEV_ANOM2_BIT | VDEV_CFG_BIT | VDEV_TAMPER_A_BIT},
        {"its unused input: nothing", "ALA039", 18, 2, [](app_db_dev_rec_t &d) { d.par.sen.child_valid = 0; }, 0},
        {"radio concentrator", "ALA040", -1, 0, nullptr, VDEV_ANOM2_BIT | VDEV_ANOM_BIT | VDEV_TAMPER_BIT},
        {"bus transponder", "ALA030", -1, 0, [](app_db_dev_rec_t &d) { d.mode = 0; d.chime = 0; },
         VDEV_ANOM2_BIT | VDEV_CFG_BIT | VDEV_TAMPER_BIT | VDEV_ANTIMASK_BIT | VDEV_SHOCK_BIT | VDEV_DOOR_BIT | VDEV_ALARM_BIT},
        {"bus interface", "ALA050", -1, 0, nullptr, VDEV_CFG_BIT | VDEV_ANOM2_BIT},
        {"relay", "ALA019", -1, 0, nullptr, VDEV_SPV_BIT | VDEV_CFG_BIT},
        {"display: none", "ALA003", -1, 0, nullptr, 0},
    };
    std::vector<u32> ids;
    // ids grows in step with cases, so ids[i] belongs to cases[i]. A parent has to stand before
    // its children, since at() throws for an index not yet added.
    for (const auto &c : cases) {
        u32 parent = c.parent >= 0 ? ids.at(static_cast<size_t>(c.parent)) : 0;
        ids.push_back(dev_add(c.sub, 0x1, parent, c.ord, c.fix).id);
    }
    // Comes after the last dev_add, so that one start covers parents and children together.
    start();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(kinds_of(ids[i]), cases[i].kinds) << std::hex << kinds_of(ids[i]);
    }
    // supervision rows start 10 s in the past; every row with its full event-log budget
    EXPECT_EQ(qr("SELECT par FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(ids[1] | VDEV_SPV_BIT)),
              std::to_string(T0 - 10));
    EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_st WHERE log_ena_cnt <> 3"), "0");
}

// Turns several kinds on, restarts and reads the same rows again: door, tamper and the modem's
// anomaly stay at 1, while alarm and battery fall back to 0.
TEST_F(cen_vdev, restart_keeps_doors_tampers_and_anomalies_on)
{
    // Both values are needed for a door row. In the class table above, mode 4 or alarm_mode 1
    // gives the same detector none, and the door activity would have no row to set.
    app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &d) { d.mode = 0; d.par.sen.alarm_mode = 2; });
    app_db_dev_rec_t gsm = dev_add("ALA004", 0x1);
    start();
    for (u32 k : {VDEV_DOOR_BIT, VDEV_TAMPER_BIT, VDEV_ALARM_BIT, VDEV_BAT_BIT}) act(det, k, 1);
    act(gsm, VDEV_ANOM2_BIT, 1);
    act(gsm, VDEV_ANOM2_BIT, 1);                            // a repeat is no new activation
    // Two reports of the same state leave par at 1, so the second, which finds the flag already
    // set, must not add to it.
    EXPECT_EQ(qr("SELECT par FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(gsm.id | VDEV_ANOM2_BIT)), "1");
    // Shows that the alarm was on before the restart; without this the 0 expected afterwards would
    // prove nothing.
    EXPECT_EQ(st_flg(det.id | VDEV_ALARM_BIT), 1u);
    mod_cen(MOD_EVE_CEN_RESTART, MOD_NUM, nullptr);
    drain();
    EXPECT_EQ(st_flg(det.id | VDEV_DOOR_BIT), 1u);
    EXPECT_EQ(st_flg(det.id | VDEV_TAMPER_BIT), 1u);
    EXPECT_EQ(st_flg(gsm.id | VDEV_ANOM2_BIT), 1u);
    EXPECT_EQ(st_flg(det.id | VDEV_ALARM_BIT), 0u);
    EXPECT_EQ(st_flg(det.id | VDEV_BAT_BIT), 0u);
}

// Makes the rebuild fail by dropping its table, then gives the table back and expects the next
// tick to do the work without being asked again.
TEST_F(cen_vdev, failed_rebuild_is_reported_and_retried_at_the_next_tick)
{
    app_db_dev_rec_t det = dev_add("ALA009", 0x1);
    start();
    // An assertion, because with the table still there the rebuild would succeed and the rest of
    // the test would have no failure to look at.
    ASSERT_EQ(svc_db_ram_exec("DROP TABLE tbl_exe_vdev_st", nullptr), 1u);
    log.clear();
    EXPECT_EQ(app_cen_exe_vdev_st_rebuild(), 0u);
    EXPECT_EQ(log.count("app_cen_exe_vdev_st_rebuild: not committed, retried at the next tick"), 1) << log.all();
    // The table has to exist again before the tick, or the retry would meet the same error.
    ASSERT_EQ(app_db_exe_vdev_st_ini(), 1u);
    tick();
    // The old rows went with the dropped table, so the alarm row found here was written after the
    // failure.
    EXPECT_NE(kinds_of(det.id) & VDEV_ALARM_BIT, 0u);
    // Back to 0 once the retry has succeeded, so the following ticks have no rebuild outstanding.
    EXPECT_EQ(cen_var.rebuild_due_flg, 0u);
}

TEST_F(cen_vdev, device_ids_past_4095_are_refused_by_the_store)
{
    // SQLite takes the next AUTOINCREMENT id from this row: with seq at 4094 the next device gets
    // 4095, which saves inserting thousands of devices.
    ASSERT_EQ(svc_db_exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('tbl_dev', 4094)", nullptr), 1u);
    app_db_dev_rec_t r;
    app_db_dev_rec_getdef(&r, "ALARM", "ALA009");
    EXPECT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
    // 4095 is 0xFFF, the largest id that fits in the 12 bits below the kind bits.
    EXPECT_EQ(r.id, 4095u);
    // Filled afresh, because the insert above wrote its id into r.
    app_db_dev_rec_getdef(&r, "ALARM", "ALA009");
    log.clear();
    // 4096 is 0x1000: masked with 4095 it would read as device 0, and its set bit would land above
    // the id part of a virtual device id.
    EXPECT_EQ(app_db_dev_rec_insert(&r, 0), 0u);
    EXPECT_EQ(log.count("device id 4096 past 4095 refused"), 1);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE id >= 4096"), "0");
}

TEST_F(cen_vdev, device_activity_rules_per_kind)
{
    // Bits of opts. ENA | MAINT is an enabled device during maintenance; leaving ENA out disables
    // the device, while AREA_OFF disables the areas instead.
    enum { ENA = 1, MAINT = 2, AREA_OFF = 4 };
    // ons is played one character at a time, '1' for on and anything else for off. "110" is a
    // rise, a repeat and a fall, and the first case expects relay "11 12" for it: one message for
    // the rise, one for the fall, none for the repeat.
    static const struct { const char *name; u32 kind, opts, mode; const char *ons; u32 flg; const char *put; const char *relay; u32 listed; } cases[] = {
        {"alarm: queued on the rising edge, relay", VDEV_ALARM_BIT, ENA, 0, "110", 0, "alarm_row", "11 12", 0},
        {"alarm of a disabled device: put decides (logged only)", VDEV_ALARM_BIT, 0, 0, "10", 0, "alarm_log", "", 0},
        {"alarm during maintenance: state only", VDEV_ALARM_BIT, ENA | MAINT, 0, "1", 1, "", "", 0},
        {"tamper", VDEV_TAMPER_BIT, ENA, 0, "11", 1, "tamper_put", "", 0},
        {"tamper of a disabled device: nothing", VDEV_TAMPER_BIT, 0, 0, "1", 0, "", "", 0},
        {"tamper during maintenance: state only", VDEV_TAMPER_BIT, ENA | MAINT, 0, "1", 1, "", "", 0},
        {"battery: queued again when repeated (signalled: relay 7, listed)", VDEV_BAT_BIT, ENA, 0, "11", 1, "bat_put bat_put", "7", 1},
        {"door: listed, no queue", VDEV_DOOR_BIT, ENA, 0, "1", 1, "", "", 1},
        {"state report mode 1: listed", VDEV_TAMPER_BIT, ENA, 1, "1", 1, "", "", 1},
        {"state report mode 2: state only", VDEV_TAMPER_BIT, ENA, 2, "1", 1, "", "", 0},
        {"all areas disabled: nothing", VDEV_ALARM_BIT, ENA | AREA_OFF, 0, "1", 0, "", "", 0},
        {"a kind the device lacks: dropped", VDEV_MEDIC_BIT, ENA, 0, "1", 0, "", "", 0},
    };
    app_db_dev_rec_t det = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &d) { d.mode = 0; d.par.sen.alarm_mode = 2; });
    set_sql("area_ins_msk = 1");                           // area 0 armed: the alarm queue takes trips
    start();
    // Ends the exit time at once, so that area 0 counts as armed instead of still counting down.
    ASSERT_EQ(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_sec = 0", nullptr), 1u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_cen(MOD_EVE_CEN_RESTART, MOD_NUM, nullptr);
        drain();
        // Rows left by the previous case would be taken for puts of this one, since the checks
        // below look at what the tables hold.
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_alarm", nullptr);
        svc_db_exec("DELETE FROM tbl_log WHERE eve = 1", nullptr);
        // The restart keeps doors and tampers on, so their flags are cleared by hand; otherwise
        // the first '1' of a case would not be a rising edge.
        svc_db_ram_exec("UPDATE tbl_exe_vdev_st SET flg = 0", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_tamper; DELETE FROM tbl_exe_vdev_eve_bat", nullptr);
        svc_db_exec("DELETE FROM tbl_log WHERE eve = 14", nullptr);
        set_sql(c.kind == VDEV_BAT_BIT ? "imq_ena_flg = 1" : "imq_ena_flg = 0");   // every battery put then logs
        // Written in both directions for each case, so that disabled areas do not carry over into
        // the next one.
        svc_db_exec(c.opts & AREA_OFF ? "UPDATE tbl_area SET ena_flg = 0" : "UPDATE tbl_area SET ena_flg = 1", nullptr);
        if (c.opts & MAINT) snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
        // A copy, so that det keeps its own flag. The stored row gets the same value below, and
        // the record passed to act() and the database agree.
        app_db_dev_rec_t d = det;
        d.ena_flg = c.opts & ENA ? 1 : 0;
        svc_db_exec(("UPDATE tbl_dev SET ena_flg = " + std::to_string(d.ena_flg) + " WHERE id = " + std::to_string(d.id)).c_str(), nullptr);
        // Moves the clock on, so the supervision check at the end cannot pass with the time stamp
        // of an earlier case.
        store_test::clock_ts += 5;
        log.clear();
        // Throws away what the restart sent; the relay messages read later then come from the
        // activity alone.
        sent_take();
        for (const char *o = c.ons; *o; o++) act(d, c.kind, *o == '1', c.mode);
        EXPECT_EQ(st_flg(det.id | c.kind), c.flg);
        std::string puts;                // "<kind>_put", the alarm's with its on flag
        auto put_add = [&puts](const std::string &w) {
            if (!puts.empty()) puts += ' ';
            puts += w;
        };
        {
            std::lock_guard<std::mutex> g(log.mx);
            for (const auto &l : log.lines) {
                auto p = l.find("app_cen_exe_vdev_eve_"), e = l.find(": not built"), d = l.find(" dropped");
                if (p == std::string::npos || e == std::string::npos || d == std::string::npos) continue;
                // 21 is the length of "app_cen_exe_vdev_eve_", so the part kept runs from the end
                // of that prefix up to ": not built".
                std::string k = l.substr(p + 21, e - p - 21);
                if (k == "alarm_put") k += " " + l.substr(d - 1, 1);
                put_add(k);
            }
        }
        if (qr("SELECT COUNT(*) FROM tbl_exe_vdev_eve_alarm") != "0") put_add("alarm_row");
        if (qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 1") != "0") put_add("alarm_log");
        // the kind queues' puts seen by what they leave: a tamper row, a logged battery report
        if (qr("SELECT COUNT(*) FROM tbl_exe_vdev_eve_tamper") != "0") put_add("tamper_put");
        // Adds one word per log row, so a battery reported twice gives "bat_put bat_put". The
        // alarm and tamper checks above merely ask whether there is a row.
        for (u32 n = std::stoul(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 14")); n; n--)
            put_add("bat_put");
        EXPECT_EQ(puts, c.put);
        std::string relay;
        for (const auto &m : sent_take())
            if (m.dest == MOD_RELAY && m.eve == MOD_EVE_RELAY_STATUS) relay += (relay.empty() ? "" : " ") + std::to_string(m.u32_at(0));
        EXPECT_EQ(relay, c.relay);
        EXPECT_EQ(qr("SELECT COUNT(*) FROM tbl_exe_vdev_notify"), c.listed ? "1" : "0");
        // every report of a known virtual device but the configuration's is a sign of life
        if (c.kind != VDEV_MEDIC_BIT) {
            // Holds even where nothing else changes: a disabled device or disabled areas still
            // refresh the supervision time. The medical kind is left out because this detector has
            // no such row.
            EXPECT_EQ(qr("SELECT par FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(det.id | VDEV_SPV_BIT)),
                  std::to_string(store_test::clock_ts.load()));
        }
        // Ends the maintenance, or the following cases would run as if it were still on.
        cen_var.maint_owner_str[0] = 0;
    }
}
