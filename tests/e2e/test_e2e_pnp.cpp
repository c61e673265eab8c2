// e2e: enrolment of a simulated radio device through the control socket's enrolment commands (the
// same events the terminal's page posts): learn mode, the announcement, the stored device with its
// sub-input reporting as any other; an enrolled serial answered as existing; an accept answer that
// comes after the time-out leaves nothing behind, in the store or in the radio's registry; a bus
// device enrolled over the simulated bus (its learn mode, announcement and accept answer).
#include "e2e_panel.h"

namespace {
constexpr u_int32_t VDEV_ALARM = 0x00200000;

class e2e_pnp : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0;"));
    }
    void start()
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    }
    // Waits until "pnp state" shows the state and a last indication starting with last.
    bool pnp_wait(int state, const std::string &last, int ms = 30000)
    {
        const std::string st = "state " + std::to_string(state) + "\n", l = "\nlast " + last;
        return e2e::wait_until([&] {
            std::string a = e2e::ctl(p, "pnp state");
            return a.find(st) == 0 && a.find(l) != std::string::npos;
        }, ms);
    }
    // The device id the last indication carried.
    int last_id()
    {
        std::string a = e2e::ctl(p, "pnp state");
        size_t at = a.find("\nlast ");
        size_t end = a.find('\n', at + 1);
        size_t sp = a.rfind(' ', end);
        return std::stoi("0" + a.substr(sp + 1, end - sp - 1));
    }
    bool registered(const std::string &sn) { return ctl("radio " + sn + " state").find("registered 1") != std::string::npos; }
    // The learn announcement of a simulated device, once the panel is in learn mode.
    void learn(const std::string &sn)
    {
        ctl("pnp start radio");
        ASSERT_TRUE(pnp_wait(3, "0 0 ")) << ctl("pnp state") << p.out();
        EXPECT_NE(ctl("radio state").find("learn 1"), std::string::npos);
        ctl("radio " + sn + " learn");
    }
};
}   // namespace

TEST_F(e2e_pnp, a_radio_detector_is_enrolled_and_then_reports)
{
    start();
    ctl("radio add 00C0FFEE detector");
    EXPECT_FALSE(registered("00C0FFEE"));
    learn("00C0FFEE");
    ASSERT_TRUE(pnp_wait(4, "3 5 ALA009 00C0FFEE 0")) << ctl("pnp state") << p.out();
    ctl("pnp store area 1");
    ASSERT_TRUE(pnp_wait(2, "2 3 ALA009 00C0FFEE ")) << ctl("pnp state") << p.out();
    int id = last_id();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(registered("00C0FFEE"));
    // learn mode off again, the engine restarted with the new device
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio state").find("learn 0") != std::string::npos; }, 20000));
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(id, VDEV_ALARM) == 0; }, 20000)) << ctl("vdev " + std::to_string(id));
    ctl("radio 00C0FFEE open");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(id, VDEV_ALARM) == 1; }, 20000)) << ctl("vdev " + std::to_string(id)) << p.out();
    ctl("radio 00C0FFEE close");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(id, VDEV_ALARM) == 0; }, 20000));
    // the main row and the sub-input the accept answer described, with the pairing and defaults
    EXPECT_EQ(stop_and_read("SELECT id = " + std::to_string(id) + ", parent_id = " + std::to_string(id) +
                            ", ord, area_msk, pair_seed <> '0' FROM tbl_dev WHERE sn_str = '00C0FFEE' AND del_flg = 0 ORDER BY ord"),
              "1|1|0|1|1\n0|1|1|1|1\n");
    EXPECT_EQ(e2e::sql(db(), "SELECT par_val FROM tbl_dev_par WHERE dev_id = " + std::to_string(id) + " AND par_id = 77"), "1\n");
}

TEST_F(e2e_pnp, an_enrolled_serial_is_existing)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk) VALUES (0, 1, 'ALARM', 'ALA010', 'door', '0000E001', 0, 1);"
                                    "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '0000E001';"));
    int id = std::stoi("0" + e2e::sql(db(), "SELECT id FROM tbl_dev WHERE sn_str = '0000E001'"));
    start();
    ctl("radio add 0000E001 door");
    learn("0000E001");
    ASSERT_TRUE(pnp_wait(4, "3 4 ALA010 0000E001 " + std::to_string(id) + "\n")) << ctl("pnp state") << p.out();
    int code = -1;
    EXPECT_NE(e2e::ctl(p, "pnp store", &code).find("no detected candidate"), std::string::npos);
    EXPECT_EQ(code, 1);
    ctl("pnp stop");
    EXPECT_TRUE(pnp_wait(2, "3 4 "));
    EXPECT_EQ(stop_and_read("SELECT COUNT(*) FROM tbl_dev WHERE sn_str = '0000E001'"), "1\n");
}

TEST_F(e2e_pnp, an_accept_answer_after_the_time_out_leaves_no_device)
{
    start();
    ctl("radio add 0000D001 door");
    learn("0000D001");
    ASSERT_TRUE(pnp_wait(4, "3 5 ALA010 0000D001 0")) << ctl("pnp state") << p.out();
    ctl("radio cfg air 12000");                 // the device answers 12 s after the accept
    ctl("pnp store");
    ASSERT_TRUE(pnp_wait(6, "3 5 "));
    ASSERT_TRUE(pnp_wait(2, "2 1 ALA010 0000D001 ", 40000)) << ctl("pnp state") << p.out();
    EXPECT_TRUE(registered("0000D001"));        // the co-processor took it at the accept
    EXPECT_TRUE(p.wait_log("[PNP ] accept answer of 0000D001 after the time-out", 40000)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return !registered("0000D001"); }, 20000)) << ctl("radio 0000D001 state");
    EXPECT_EQ(stop_and_read("SELECT COUNT(*) FROM tbl_dev WHERE sn_str = '0000D001'"), "0\n");
}

TEST_F(e2e_pnp, a_bus_input_is_enrolled_over_the_bus_and_then_reports)
{
    constexpr u_int32_t VDEV_TAMPER = 0x00008000;
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "bus ifa on\nbus add 0000AB12 input2\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[BUS ] node table uploaded", 90000)) << p.out();
    int code = -1;
    EXPECT_NE(e2e::ctl(p, "bus 0000AB12 learn", &code).find("learn mode is off"), std::string::npos);
    EXPECT_EQ(code, 1);
    ctl("pnp start bus");
    ASSERT_TRUE(pnp_wait(3, "0 0 ")) << ctl("pnp state") << p.out();
    EXPECT_NE(ctl("bus state").find("\nlearn 1\n"), std::string::npos) << ctl("bus state");
    ctl("bus 0000AB12 learn");
    ASSERT_TRUE(pnp_wait(4, "3 5 ALA036 0000AB12 0")) << ctl("pnp state") << p.out();
    ctl("pnp store area 1");
    ASSERT_TRUE(pnp_wait(2, "2 3 ALA036 0000AB12 ")) << ctl("pnp state") << p.out();
    const int id = last_id();
    ASSERT_GT(id, 0);
    const std::string st = ctl("bus state");
    EXPECT_NE(st.find("accepted 0000AB12\n"), std::string::npos) << st;
    // learn mode off again; the engine restarted with the new device, whose tamper it hears
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("bus state").find("\nlearn 0\n") != std::string::npos; }, 20000));
    EXPECT_TRUE(e2e::wait_until([&] {
        ctl("bus 0000AB12 tamper on");
        return e2e::wait_until([&] { return vdev(id, VDEV_TAMPER) == 1; }, 3000);
    }, 30000)) << ctl("vdev " + std::to_string(id)) << p.out();
    // the main row and its two sub-inputs, with the pairing the device answered
    EXPECT_EQ(stop_and_read("SELECT parent_id = " + std::to_string(id) + ", ord, area_msk, pair_seed FROM tbl_dev "
                            "WHERE sn_str = '0000AB12' AND del_flg = 0 ORDER BY ord"),
              "1|0|1|" + std::to_string(0x0000AB12u ^ 0x5A5A5A5Au) + "\n1|1|1|" + std::to_string(0x0000AB12u ^ 0x5A5A5A5Au) +
                  "\n1|2|1|" + std::to_string(0x0000AB12u ^ 0x5A5A5A5Au) + "\n");
}

// A radio keypad takes its configuration by itself after its enrolment, as the board's do: it asks
// the versions, reads its configuration and says it took it; its pending configuration clears and,
// in certified mode, its code arms.
TEST_F(e2e_pnp, a_radio_keypad_takes_its_configuration_after_its_enrolment)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET texit = 0, imq_ena_flg = 1;"));
    start();
    ctl("radio add 00ABCD01 keypad");
    learn("00ABCD01");
    ASSERT_TRUE(pnp_wait(4, "3 5 ")) << ctl("pnp state") << p.out();
    ctl("pnp store area 1");
    ASSERT_TRUE(pnp_wait(2, "2 3 ")) << ctl("pnp state") << p.out();
    const std::string db_path = db();
    const auto cfg = [&] { return e2e::sql(db_path, "SELECT cfg_flg FROM tbl_dev WHERE sn_str = '00ABCD01' AND del_flg = 0"); };
    EXPECT_TRUE(e2e::wait_until([&] { return cfg() == "0\n"; }, 30000)) << cfg() << ctl("radio 00ABCD01 rx") << p.out();
    const std::string rx = ctl("radio 00ABCD01 rx");
    EXPECT_NE(rx.find("pdu-answer req 4 "), std::string::npos) << rx;      // the versions
    EXPECT_NE(rx.find("pdu-answer req 24 "), std::string::npos) << rx;     // its configuration taken
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("radio state").find("learn 0") != std::string::npos; }, 20000));
    ctl("keypad 00ABCD01 code 73519 arm");
    EXPECT_TRUE(armed_wait(true, 30000)) << ctl("radio 00ABCD01 state") << p.out();
}
