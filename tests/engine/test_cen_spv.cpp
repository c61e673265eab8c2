// Supervision (lost devices after the 7200 s window) and the status LED.
#include "cen_env.h"
#include "store/svc_db_int.h"

class cen_spv : public cen_env {
protected:
    // The supervision row of a device, last heard `ago` seconds before now.
    static void heard(u32 dev_id, u32 ago)
    {
        u32 v = dev_id | VDEV_SPV_BIT;
        std::string sql = "DELETE FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(v) +
                          "; INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (" + std::to_string(v) +
                          ", 0, " + std::to_string(store_test::clock_ts - ago) + ", 3)";
        ASSERT_EQ(svc_db_ram_exec(sql.c_str(), nullptr), 1u);
    }
    u32 lost(u32 dev_id) { return log.count("spv_lost_put: device " + std::to_string(dev_id) + " not heard"); }
    // The LED commands to MOD_OUT: "colour:on:off" each.
    static std::string led(const std::vector<cen_sent_t> &v)
    {
        std::string s;
        for (const auto &m : v) {
            if (m.dest != MOD_OUT || m.eve != MOD_EVE_OUT_SET || m.par.empty() || m.par[0] < 4 || m.par[0] > 7) continue;
            s += (s.empty() ? "" : " ") + std::to_string(m.par[0]) + ":" + std::to_string(m.u32_at(4)) + ":" +
                 std::to_string(m.u32_at(8));
        }
        return s;
    }
    static void anom(u32 vdev_id, u32 flg)
    {
        std::string sql = "DELETE FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(vdev_id) +
                          "; INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (" +
                          std::to_string(vdev_id) + ", " + std::to_string(flg) + ", 0, 3)";
        ASSERT_EQ(svc_db_ram_exec(sql.c_str(), nullptr), 1u);
    }
};

TEST_F(cen_spv, lost_devices_of_the_existing_areas_after_the_window)
{
    set_sql("spv_ena_flg = 1");
    auto det = dev_add("ALA009", 0x1);
    auto child = dev_add("ALA009", 0x1, det.id, 1);
    auto far = dev_add("ALA010", 0x10);                 // area 5 does not exist (three areas)
    auto quiet = dev_add("ALA010", 0x2);
    start();
    catch_up(7199);
    EXPECT_EQ(lost(det.id), 0);                         // the check runs every 7200 s
    heard(det.id, 7200);                                // silent 7201 s at the check
    heard(child.id, 9000);
    heard(far.id, 9000);
    heard(quiet.id, 7199);                              // exactly the window at the check: not lost
    catch_up(1);
    EXPECT_EQ(lost(det.id), 1) << log.all();
    EXPECT_EQ(lost(child.id), 0);                       // a channel is never reported
    EXPECT_EQ(lost(far.id), 0);
    EXPECT_EQ(lost(quiet.id), 0);
    EXPECT_EQ(cen_var.spv_sec, 7200u);
    // heard again: not lost at the next check, while the quiet one now is
    app_cen_exe_spv_dev_alive(det.id | VDEV_ALARM_BIT);
    log.clear();
    catch_up(7200);
    EXPECT_EQ(lost(det.id), 0);
    EXPECT_EQ(lost(quiet.id), 1);
}

TEST_F(cen_spv, check_skipped_in_maintenance_and_off_by_setting)
{
    static const struct { const char *name; u32 ena, maint, reported; } cases[] = {
        {"enabled: reported", 1, 0, 1},
        {"maintenance: nothing, countdown restarts", 1, 1, 0},
        {"setting off: nothing", 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_dev", nullptr), 1u);
        set_sql("spv_ena_flg = " + std::to_string(c.ena));
        auto det = dev_add("ALA009", 0x1);
        start();
        heard(det.id, 8000);
        log.clear();
        if (c.maint) snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
        cen_var.spv_sec = 1;
        app_cen_exe_spv_proc(1);
        EXPECT_EQ(lost(det.id), static_cast<int>(c.reported));
        EXPECT_EQ(cen_var.spv_sec, c.ena ? 7200u : 1u);     // off: untouched until a restart reloads it
        cen_var.maint_owner_str[0] = 0;
    }
    // the arm logic's check: its own window and area mask
    auto d2 = dev_add("ALA010", 0x4);
    heard(d2.id, 1300);
    EXPECT_EQ(app_cen_exe_spv_check(1200, d2.id | VDEV_SPV_BIT), 1u);
    EXPECT_EQ(app_cen_exe_spv_check(1300, d2.id | VDEV_SPV_BIT), 0u);
    EXPECT_EQ(app_cen_exe_spv_check_notify_put(1200, 0x2, 1), 0u);
    EXPECT_EQ(app_cen_exe_spv_check_notify_put(1200, 0x4, 1), 1u);
}

// A loss is told on the console when it enters the supervision queue: not again at the next
// checks while the device stays silent and reported, again once a flush of its areas dropped it.
TEST_F(cen_spv, a_loss_is_logged_once_while_it_stays_reported)
{
    set_sql("spv_ena_flg = 1");
    auto det = dev_add("ALA009", 0x1);
    start();
    heard(det.id, 100);
    catch_up(7200);
    EXPECT_EQ(lost(det.id), 1) << log.all();
    catch_up(7200);
    catch_up(7200);
    EXPECT_EQ(lost(det.id), 1) << log.all();
    app_cen_exe_vdev_eve_spv_flush(0x1);
    catch_up(7200);
    EXPECT_EQ(lost(det.id), 2) << log.all();
}

// The statements of a supervision check that finds every device lost and already reported do not
// grow with the number of devices (the areas, the devices and the queue are read once a check).
TEST_F(cen_spv, a_check_costs_the_same_for_few_and_many_devices)
{
    static u32 n;
    auto cb = [](unsigned, void *, void *, void *x) -> int {
        if (!x || strncmp(static_cast<const char *>(x), "--", 2) != 0) n++;
        return 0;
    };
    auto check_stmts = [&](u32 devs) {
        EXPECT_EQ(svc_db_exec("DELETE FROM tbl_dev", nullptr), 1u);
        EXPECT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_spv", nullptr), 1u);
        set_sql("spv_ena_flg = 1");
        std::vector<u32> ids;
        for (u32 i = 0; i < devs; i++) ids.push_back(dev_add("ALA009", 1u << (i % 3)).id);
        start();
        for (u32 id : ids) heard(id, 100);
        catch_up(7200);                                 // all lost and reported
        n = 0;
        for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) sqlite3_trace_v2(svc_db_handle(c), SQLITE_TRACE_STMT, cb, nullptr);
        cen_var.spv_sec = 1;
        app_cen_exe_spv_proc(1);
        for (u32 c = 0; c < SVC_DB_CONN_NUM; c++) sqlite3_trace_v2(svc_db_handle(c), 0, nullptr, nullptr);
        for (u32 id : ids) EXPECT_EQ(lost(id), 1) << id;
        return n;
    };
    const u32 few = check_stmts(2), many = check_stmts(30);
    EXPECT_GT(few, 0u);
    EXPECT_EQ(many, few);
}

TEST_F(cen_spv, led_colour_and_blink)
{
    static const struct { const char *name; u32 armed, exit_done, maint, mains_fail; const char *led; } cases[] = {
        {"all disarmed: green", 0, 0, 0, 0, "5:500:0"},
        {"disarmed, mains failed: green blinking", 0, 0, 0, 1, "5:500:500"},
        {"armed, one area in exit time: red blinking", 0x3, 0, 0, 0, "4:500:500"},
        {"armed, exit time over: red", 0x1, 1, 0, 0, "4:500:0"},
        {"maintenance: orange", 0x1, 0, 1, 0, "6:500:0"},
        {"maintenance, mains failed: orange blinking", 0, 0, 1, 1, "6:500:500"},
    };
    sys.gui_mode = 2;
    auto pow = dev_add("ALA101", 0x1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        app_cen_exe_area_change(0, 0x7, 0, 0, 0);
        if (c.armed) app_cen_exe_area_change(c.armed, c.armed, c.armed, 0, 0);
        if (c.exit_done) tick(30);
        anom(pow.id | VDEV_ANOM_BIT, c.mains_fail);
        if (c.maint) snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
        cen_var.led_st = CEN_LED_ST_OFF;                    // as at the process start
        sent_take();
        tick();
        auto v = sent_take();
        EXPECT_EQ(led(v), c.led);
        // the first run announces the start-up status to the output devices
        EXPECT_EQ(trace(v, {MOD_SIR}), c.maint ? "" : "27:98");
        tick();
        EXPECT_EQ(led(sent_take()), "");                    // unchanged: nothing sent again
        cen_var.maint_owner_str[0] = 0;
    }
}

TEST_F(cen_spv, led_with_a_local_screen_stays_off)
{
    sys.gui_mode = 1;
    start();
    tick(3);
    EXPECT_EQ(led(sent_take()), "");
    EXPECT_EQ(cen_var.led_st, CEN_LED_ST_OFF);
    app_cen_exe_led_new_eve(0);
    EXPECT_EQ(cen_var.led_st, CEN_LED_ST_OFF);
}

TEST_F(cen_spv, new_event_flashes_green_for_ten_seconds)
{
    sys.gui_mode = 2;
    start();
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(30);                                           // red steady
    sent_take();
    EXPECT_EQ(app_cen_exe_led_new_eve(42), 42u);
    tick();
    EXPECT_EQ(led(sent_take()), "4:0:1 5:500:500");     // the red off, the green blink on
    tick(5);
    app_cen_exe_led_new_eve(0);                         // restarts the flash
    tick(10);
    EXPECT_EQ(led(sent_take()), "");
    tick();
    EXPECT_EQ(led(sent_take()), "5:0:1 4:500:0");
    EXPECT_EQ(cen_var.led_st, CEN_LED_ST_NORMAL);
}

TEST_F(cen_spv, open_doors_at_arming)
{
    auto a = dev_add("ALA009", 0x1);                    // open
    auto b = dev_add("ALA009", 0x2);                    // open, accepted at an earlier arming
    auto c = dev_add("ALA009", 0x1);                    // closed
    auto d = dev_add("ALA009", 0x10);                   // open, in no area of the masks
    auto e = dev_add("ALA009", 0x1);                    // open, device gone
    start();
    auto door = [](u32 id, u32 open, u32 frozen) {
        std::string v = std::to_string(id | VDEV_DOOR_BIT);
        std::string sql = "DELETE FROM tbl_exe_vdev_st WHERE vdev_id = " + v +
                          "; INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (" + v + ", " +
                          std::to_string(open) + ", " + std::to_string(frozen) + ", 3)";
        ASSERT_EQ(svc_db_ram_exec(sql.c_str(), nullptr), 1u);
    };
    door(a.id, 1, 0);
    door(b.id, 1, 1);
    door(c.id, 0, 0);
    door(d.id, 1, 0);
    door(e.id, 1, 0);
    ASSERT_EQ(svc_db_exec(("DELETE FROM tbl_dev WHERE id = " + std::to_string(e.id)).c_str(), nullptr), 1u);
    static const struct { const char *name; u32 area, all, open; } cases[] = {
        {"both areas, every open door", 0x3, 1, 1},
        {"area 2: its door was accepted", 0x2, 0, 0},
        {"area 2, all doors", 0x2, 1, 1},
        {"area 3: none", 0x4, 1, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(app_cen_exe_door_check(k.area, k.all), k.open);
    }
    EXPECT_EQ(app_cen_exe_door_log(0x7), 1u);
    EXPECT_EQ(qf("SELECT group_concat(dev_id, ',') FROM (SELECT dev_id FROM tbl_log WHERE eve = 31 ORDER BY id)"),
              std::to_string(a.id) + "," + std::to_string(b.id));
    EXPECT_EQ(app_cen_exe_door_vig_send(0x4, nullptr), 0u);
    EXPECT_EQ(app_cen_exe_door_check_notify_put(0x3, 0), 1u);
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_DOOR_BIT, 0x3), 1u);     // only the door not accepted
    ASSERT_EQ(app_cen_exe_door_freeze(), 1u);
    EXPECT_EQ(app_cen_exe_door_check(0x1, 0), 0u);      // now accepted too
    EXPECT_EQ(st_flg(c.id | VDEV_DOOR_BIT), 0u);
    EXPECT_EQ(qr("SELECT par FROM tbl_exe_vdev_st WHERE vdev_id = " + std::to_string(c.id | VDEV_DOOR_BIT)), "0");
    // a door's change of state: listed while open, off the list when closed; unknown device: 0
    EXPECT_EQ(app_cen_exe_door_eve_put(c.id | VDEV_DOOR_BIT, 1), 1u);
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_DOOR_BIT, 0x1), 2u);
    EXPECT_EQ(app_cen_exe_door_eve_put(c.id | VDEV_DOOR_BIT, 0), 1u);
    EXPECT_EQ(app_cen_exe_vdev_notify_cnt_get(VDEV_DOOR_BIT, 0x1), 1u);
    EXPECT_EQ(app_cen_exe_door_eve_put(e.id | VDEV_DOOR_BIT, 1), 0u);
}
