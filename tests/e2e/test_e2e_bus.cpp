// e2e: the simulated field bus behind the real panel: the interface's hello creates its device row
// and the node table goes up; a bus detector's alarm reaches the engine and, armed, a bus siren and
// a bus relay get their commands; a display keypad is kept informed and a code typed on it
// disarms; a keyfob's replayed frame is refused; a keypad firmware image is flashed whole, and a
// corrupt one is never started; a keypad's text download cut short ends by its time-out.
#include <memory>
#include <regex>
#include "e2e_panel.h"

namespace {
constexpr u_int32_t VDEV_ALARM = 0x00200000;

// A keypad image of n bytes with version byte ver (and its trailer unless corrupt).
std::string kbd_image(size_t n, unsigned char ver, bool corrupt)
{
    std::string s(n, '\xA5');
    s[16] = char(ver);
    s.replace(n - 4, 4, corrupt ? std::string("\x10THX", 4) : std::string("\x10THN", 4));
    return s;
}
unsigned fnv(const std::string &s)
{
    unsigned h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

class e2e_bus : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0;"));
    }
    // A bus device in area 1 with its catalogue model and class parameters {id, value}; its id.
    int device(const std::string &sub, const std::string &model, const std::string &sn, const std::vector<std::pair<int, int>> &par,
               const std::string &fw = "")
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, "
                                 "sn_str, fw_ver_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', '" + model +
                                 "', 'dev " + sn + "', '" + sn + "', '" + fw + "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id "
                                 "WHERE sn_str = '" + sn + "';"));
        const int id = dev_par_add(sn, par);
        return id;
    }
    // Starts with the interface fitted and the bus devices of the model; returns once the bus is up.
    void start(const std::string &init)
    {
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), "bus ifa on fw 12\n" + init);
        p.start();
        ASSERT_TRUE(p.wait_log("[BUS ] node table uploaded", 90000)) << p.out();
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 90000)) << p.out();
    }
    bool rx_wait(const std::string &sn, const std::string &re_text)
    {
        const std::regex re(re_text);
        return e2e::wait_until([&] { return std::regex_search(ctl("bus " + sn + " rx"), re); }, 30000);
    }
};
}   // namespace

TEST_F(e2e_bus, interface_hello_creates_its_row_and_the_node_table_goes_up)
{
    device("ALA041", "BS-IN1", "0000AB12", {{195, 1}});
    device("ALA055", "BS-KP1", "0000AB20", {{40, 1}});
    start("bus add 0000AB12 detector\n");
    EXPECT_TRUE(p.has("TIMING_MOD_BUS_RES_IND_CHECK_ID Start")) << p.out();        // the carrier said it is fitted
    const std::string st = ctl("bus state");
    EXPECT_NE(st.find("node 18 4A"), std::string::npos) << st;                      // node 0x12: a one-input device
    EXPECT_NE(st.find("node 32 4B"), std::string::npos) << st;                      // node 0x20: a keypad
    EXPECT_NE(st.find("node_uploads 1"), std::string::npos) << st;
    EXPECT_EQ(stop_and_read("SELECT sn_str, fw_ver_str, ena_flg FROM tbl_dev WHERE subcategory_str = 'ALA050' AND del_flg = 0"),
              "00B05001|1.2|1\n");
}

TEST_F(e2e_bus, detector_alarm_reaches_the_engine_and_armed_drives_the_bus_siren_and_relay)
{
    const int det = device("ALA036", "BS-IN2", "0000AB12", {{195, 2}});
    device("ALA034", "BS-SIR1", "0000AB30", {{40, 1}});
    // repeat function (1), monostable (1), alarms (event 1), 2 s
    device("ALA037", "BS-REL1", "0000AB31", {{40, 1}, {136, 1}, {145, 1}, {140, 1}, {141, 2}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET area_ins_msk = 1, talarm = 90"));
    start("bus add 0000AB12 input2\nbus add 0000AB30 siren\nbus add 0000AB31 relay\n");
    EXPECT_TRUE(armed_wait(true, 30000)) << p.out();
    ctl("bus 0000AB12 alarm on");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(det, VDEV_ALARM) == 1; }, 30000)) << ctl("vdev " + std::to_string(det)) << p.out();
    // the siren's status block with the alarm's sound (3); the relay switched on for 2 s
    EXPECT_TRUE(rx_wait("0000AB30", "rx 4204 [0-9A-F]{4}03")) << ctl("bus 0000AB30 rx") << p.out();
    EXPECT_TRUE(rx_wait("0000AB31", "rx 4210 010002")) << ctl("bus 0000AB31 rx") << p.out();
    // the input returns to rest: the engine hears it (a state, not a pulse)
    ctl("bus 0000AB12 alarm off");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(det, VDEV_ALARM) == 0; }, 30000)) << ctl("vdev " + std::to_string(det));
}

TEST_F(e2e_bus, keypad_shows_the_panel_state_and_a_replayed_keyfob_frame_is_refused)
{
    device("ALA055", "BS-KP1", "0000AB20", {{40, 1}});
    device("ALA040", "RF-CON1", "0000AB40", {});
    // the keyfob: key 1 arms area 1, key 2 disarms it; its counter as enrolled
    device("ALA042", "BR-RC1", "BUSRF_351234", {{42, 1}, {50, 1}, {43, 2}, {51, 1}, {201, 4660}, {202, 0}});
    start("bus add 0000AB20 kbd\nbus add 0000AB40 node\nbus keyfob 1234 add via 0000AB40 counter 1234\n");
    // the keypad's refresh names the panel
    EXPECT_TRUE(rx_wait("0000AB20", "refresh [1-9][0-9]* 20[0-9-]+ [0-9:]+ .* name ")) << ctl("bus 0000AB20 rx") << p.out();
    ctl("bus keyfob 1234 press arm");
    ASSERT_TRUE(armed_wait(true, 30000)) << p.out();
    EXPECT_TRUE(rx_wait("0000AB20", "status [1-9][0-9]* state 2 ")) << ctl("bus 0000AB20 rx") << p.out();
    ctl("bus keyfob 1234 press disarm");
    ASSERT_TRUE(armed_wait(false, 30000)) << p.out();
    EXPECT_TRUE(rx_wait("0000AB20", "status [1-9][0-9]* state 1 ")) << ctl("bus 0000AB20 rx") << p.out();
    // armed again, the disarm frame heard before is replayed: refused, the area stays armed
    ctl("bus keyfob 1234 press arm");
    ASSERT_TRUE(armed_wait(true, 30000)) << p.out();
    ctl("bus keyfob 1234 replay disarm");
    EXPECT_TRUE(p.wait_log("rolling code", 30000)) << p.out();
    ctl("bus keyfob 1234 nocode disarm");
    EXPECT_TRUE(e2e::wait_until([&] { return p.count("rolling code") >= 1 && p.has("frame without a rolling code refused"); }, 30000))
        << p.out();
    EXPECT_TRUE(armed_wait(true, 30000));
    // the next genuine press still disarms
    ctl("bus keyfob 1234 press disarm");
    EXPECT_TRUE(armed_wait(false, 30000)) << p.out();
}

TEST_F(e2e_bus, a_code_entered_on_a_display_keypad_disarms)
{
    // the installation gives the default users the code 73519
    device("ALA055", "BS-KP1", "0000AB20", {{40, 1}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET area_ins_msk = 1"));
    start("bus add 0000AB20 kbd\n");
    ASSERT_TRUE(armed_wait(true, 30000)) << p.out();
    ctl("bus kbd 0000AB20 code 73519 disarm");
    EXPECT_TRUE(armed_wait(false, 30000)) << p.out();
    EXPECT_TRUE(rx_wait("0000AB20", "status [1-9][0-9]* state 1 ")) << ctl("bus 0000AB20 rx");
}

TEST_F(e2e_bus, keypad_firmware_update_runs_whole_and_a_corrupt_image_is_never_started)
{
    device("ALA055", "BS-KP1", "0000AB20", {{40, 1}}, "0.5");
    const std::string img = kbd_image(1300, 0x07, false);
    e2e::write_file(p.app("data/generic/vodrel_07.bin"), img);
    start("bus add 0000AB20 kbd\n");
    char want[96];
    snprintf(want, sizeof(want), "kbd runs 1 chunks 11 bytes 1300 ends 1 open 0 bad 0 fnv %08X", fnv(img));
    // the keypads erase for 10 s after the first chunk
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("bus fw").find(want) != std::string::npos; }, 60000)) << ctl("bus fw") << p.out();
    // the keypad is asked for its version and reports the new one
    EXPECT_TRUE(rx_wait("0000AB20", "rx 0103 ")) << ctl("bus 0000AB20 rx") << p.out();
    EXPECT_TRUE(p.wait_log("keypad firmware update done", 30000)) << p.out();
    // its answer is stored once the panel has taken the keypad's report
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db(), "SELECT fw_ver_str FROM tbl_dev WHERE sn_str = '0000AB20'") == "0.7\n"; },
                                30000))
        << e2e::sql(db(), "SELECT fw_ver_str FROM tbl_dev WHERE sn_str = '0000AB20'") << p.out();
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    EXPECT_EQ(e2e::sql(db(), "SELECT res FROM tbl_log WHERE eve = 158"), "2\n");

    // a corrupt image in its place: no chunk is sent and nothing is logged
    e2e::panel_proc q;
    q.share_root(p);
    e2e::write_file(q.app("data/generic/vodrel_09.bin"), kbd_image(1300, 0x09, true));
    e2e::write_file(q.path("/ramdisk/sim-init.txt"), "bus ifa on fw 12\nbus add 0000AB20 kbd\n");
    q.start();
    ASSERT_TRUE(q.wait_log("[BUS ] node table uploaded", 90000)) << q.out();
    EXPECT_TRUE(q.wait_log("is not a valid keypad image, not flashed", 30000)) << q.out();
    int code = -1;
    EXPECT_NE(e2e::ctl(q, "bus fw", &code).find("kbd runs 0 chunks 0"), std::string::npos) << e2e::ctl(q, "bus fw");
    q.signal(SIGTERM);
    ASSERT_TRUE(q.wait_exit(60000));
    EXPECT_EQ(e2e::sql(db(), "SELECT res FROM tbl_log WHERE eve = 158"), "2\n");
}

TEST_F(e2e_bus, interrupted_keypad_text_download_ends_by_its_time_out)
{
    device("ALA055", "BS-KP1", "0000AB20", {{40, 1}});
    // the settings' maintenance time-out, 3 s here (300 s as installed), bounds the download too;
    // an exit time that only the engine's step ends
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET maint_tout_ena_flg = 1, maint_tout_sec = 3, texit = 2"));
    start("bus add 0000AB20 kbd\n");
    ctl("bus text 0");
    const std::string lsf = p.path("/ramdisk/bridge_lsf.xml");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(lsf).find("<dato0>4</dato0>") != std::string::npos; }, 30000))
        << p.out();                                                     // in maintenance
    ctl("bus text 1");                                                  // and then the keypad is gone
    EXPECT_TRUE(p.wait_log("[MNT ] app_cen_exe_maint_proc: session VODREL_MSG_UPD timed out", 30000)) << p.out();
    EXPECT_TRUE(armed_wait(false, 30000)) << e2e::read_file(lsf);
    // the engine steps again: an arming from the keypad reaches the end of its exit time
    ctl("bus kbd 0000AB20 code 73519 arm");
    EXPECT_TRUE(armed_wait(true, 30000)) << p.out();
    EXPECT_EQ(stop_and_read("SELECT COUNT(*) FROM tbl_log WHERE eve IN (117, 118)"), "0\n");
}

// A six-digit code typed on a display keypad goes packed ({6, three bytes of digits}) and logs the
// owner in: it arms and disarms; five digits still go as characters; a wrong six-digit code arms nothing.
TEST_F(e2e_bus, six_digit_keypad_code_logs_in)
{
    device("ALA055", "BS-KP1", "0000AB20", {{40, 1}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_user SET code_str = '135790' WHERE id = 2;"));
    start("bus add 0000AB20 kbd\n");
    ctl("bus kbd 0000AB20 code 135791 arm");
    ctl("bus kbd 0000AB20 code 135790 arm");
    ASSERT_TRUE(armed_wait(true, 30000)) << p.out();
    ctl("bus kbd 0000AB20 code 135790 disarm");
    ASSERT_TRUE(armed_wait(false, 30000)) << p.out();
    EXPECT_EQ(stop_and_read("SELECT group_concat(eve || ':' || user_id, ' ') FROM (SELECT eve, user_id FROM tbl_log WHERE eve IN (7, 8) "
                            "ORDER BY id)"),
              "7:2 8:2\n");
}
