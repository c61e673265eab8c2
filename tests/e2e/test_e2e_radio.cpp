// e2e: radio devices of the simulated air report to the real panel: a door contact opens and
// closes, two configurations go out one after the other, a repeater's frames count only for the
// devices assigned to it, the co-processor's jamming report toggles the panel's anomaly, a keyfob
// arms its area and hears the answer, a tag at the built-in reader arms and disarms, and a radio
// keypad arms and disarms with a user's code and refuses a wrong one; its answers to the factory
// code standing in for the power user carry the typed code, never the power user's own.
#include <sqlite3.h>
#include <memory>
#include <regex>
#include "e2e_panel.h"

namespace {
constexpr u_int32_t VDEV_DOOR = 0x00010000, VDEV_ALARM = 0x00200000, VDEV_ANOM = 0x00800000, VDEV_CFG = 0x08000000;


class e2e_radio : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0;"));
    }
    // A radio device in area 1 with class parameters {id, value}; its device id.
    int device(const std::string &sub, const std::string &sn, int repeater_id, int cfg_flg,
               const std::vector<std::pair<int, int>> &par)
    {
        std::string q = "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, area_msk, "
                        "cfg_flg, send_via_repeater_id) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn +
                        "', 0, 1, " + std::to_string(cfg_flg) + ", " + std::to_string(repeater_id) + ");"
                        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';";
        EXPECT_TRUE(e2e::sql_exec(db(), q));
        const int id = dev_par_add(sn, par);
        return id;
    }
    void start(int devices)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
        ASSERT_TRUE(p.has("[RF  ] " + std::to_string(devices) + " radio devices registered")) << p.out();
    }
    bool vdev_wait(int dev_id, u_int32_t kind, int flg)
    {
        return e2e::wait_until([&] { return vdev(dev_id, kind) == flg; }, 20000);
    }
};
}   // namespace

TEST_F(e2e_radio, door_contact_opens_and_closes)
{
    // a contact reporting its state (alarm_mode present, 2)
    int door = device("ALA010", "12345678", 0, 0, {{58, 1}, {59, 2}});
    start(1);
    ctl("radio add 12345678 door");
    EXPECT_EQ(vdev(door, VDEV_DOOR), 0);
    ctl("radio 12345678 open");
    EXPECT_TRUE(vdev_wait(door, VDEV_DOOR, 1)) << e2e::ctl(p, "vdev " + std::to_string(door)) << p.out();
    EXPECT_EQ(vdev(door, VDEV_ALARM), 1);
    ctl("radio 12345678 close");
    EXPECT_TRUE(vdev_wait(door, VDEV_DOOR, 0)) << e2e::ctl(p, "vdev " + std::to_string(door));
    EXPECT_TRUE(vdev_wait(door, VDEV_ALARM, 0));
    // a sub-input the contact does not have in the store changes nothing of the contact
    ctl("radio 12345678 sub 1 open");
    ctl("radio 12345678 alive");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("log").find(" item 34 0312345678") != std::string::npos; }, 20000));
    EXPECT_EQ(vdev(door, VDEV_DOOR), 0);
}

TEST_F(e2e_radio, two_configurations_are_sent_one_after_the_other)
{
    // two detectors whose configuration is pending: each report is followed by its configuration
    int d1 = device("ALA009", "00001001", 0, 1, {{58, 1}, {59, 2}});
    int d2 = device("ALA009", "00001002", 0, 1, {{58, 1}, {59, 2}});
    start(2);
    ctl("radio cfg air 3000");                  // the second report comes while the first is on the air
    ctl("radio cfg listen 0");                  // and the detectors hear their configuration however late
    ctl("radio cfg pulse 0");                   // and stay in alarm: their frames are counted below
    ctl("radio add 1001 detector");
    ctl("radio add 1002 detector");
    // the engine marks the pending configurations from its start-up messages, on its own thread
    ASSERT_TRUE(vdev_wait(d1, VDEV_CFG, 1)) << e2e::ctl(p, "vdev " + std::to_string(d1)) << p.out();
    ASSERT_TRUE(vdev_wait(d2, VDEV_CFG, 1)) << e2e::ctl(p, "vdev " + std::to_string(d2));
    ctl("log clear");
    ctl("radio 1001 alarm");
    // the second report once the first configuration is on the air (3 s), not before the panel
    // has sent it: a loaded machine may take longer to answer the first report than the air
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("log").find(" req 35 00001001") != std::string::npos; }, 20000))
        << ctl("log");
    ctl("radio 1002 alarm");
    // each delivery clears the pending configuration (the engine hears of it after the store)
    EXPECT_TRUE(vdev_wait(d1, VDEV_CFG, 0)) << ctl("log") << p.out();
    EXPECT_TRUE(vdev_wait(d2, VDEV_CFG, 0)) << ctl("log") << p.out();
    // the co-processor saw request, result, request, result: the second waited for the first
    std::string seq;
    std::istringstream log(ctl("log"));
    for (std::string l; std::getline(log, l);) {
        if (l.find(" req 35 00001001") != std::string::npos) seq += "T1 ";
        else if (l.find(" req 35 00001002") != std::string::npos) seq += "T2 ";
        else if (l.find(" item 54 ") != std::string::npos) seq += "R ";
        else if (l.find(" item 34 0200001002") != std::string::npos) seq += "F2 ";
    }
    EXPECT_EQ(seq, "T1 F2 R T2 R ");
    EXPECT_NE(ctl("radio 1001 rx").find("cfg 4013=0200"), std::string::npos);
    EXPECT_NE(ctl("radio 1002 rx").find("cfg 4013=0200"), std::string::npos);
    // stored: read once the panel has stopped (a reader would hold the file against its writes)
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    EXPECT_EQ(e2e::sql(db(), "SELECT cfg_flg FROM tbl_dev WHERE id IN (" + std::to_string(d1) + ", " + std::to_string(d2) + ")"),
              "0\n0\n");
}

TEST_F(e2e_radio, repeater_frames_count_only_for_its_own_devices)
{
    int rep = device("ALA018", "00AB0001", 0, 0, {});
    int mine = device("ALA010", "00002001", rep, 0, {{58, 1}, {59, 2}});
    int other = device("ALA010", "00002002", 0, 0, {{58, 1}, {59, 2}});
    start(3);
    ctl("radio add AB0001 repeater");
    ctl("radio add 2001 door via AB0001");
    ctl("radio add 2002 door via AB0001");     // in the repeater's reach, not assigned to it
    ctl("radio 2002 open");
    EXPECT_TRUE(p.wait_log("relayed for 00002002 by repeater")) << p.out();
    ctl("radio 2001 open");
    EXPECT_TRUE(vdev_wait(mine, VDEV_ALARM, 1)) << p.out();
    EXPECT_EQ(vdev(other, VDEV_ALARM), 0);
    EXPECT_EQ(vdev(rep, VDEV_ALARM), -1);
    // the repeater's own report stays its own
    ctl("radio AB0001 jam on");
    EXPECT_TRUE(vdev_wait(rep, VDEV_ANOM, 1)) << e2e::ctl(p, "vdev " + std::to_string(rep));
}

TEST_F(e2e_radio, jamming_toggles_the_panel_anomaly)
{
    int cen = std::stoi("0" + e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0"));
    ASSERT_GT(cen, 0);
    start(0);
    // detection configured from the settings (30 s)
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio state").find("jam-cfg 0180501D") != std::string::npos; }, 20000))
        << ctl("radio state");
    ctl("radio jam on");
    EXPECT_TRUE(vdev_wait(cen, VDEV_ANOM, 1)) << e2e::ctl(p, "vdev " + std::to_string(cen)) << p.out();
    ctl("radio jam off");
    EXPECT_TRUE(vdev_wait(cen, VDEV_ANOM, 0));
}

TEST_F(e2e_radio, keyfob_arms_and_disarms_its_area_and_hears_the_answers)
{
    // key 1 arms area 1, key 2 disarms it (key type, then its areas)
    device("ALA007", "0A0B0C0D", 0, 0, {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET texit = 0;"));     // the shortest exit time
    start(1);
    ctl("radio add 0A0B0C0D keyfob");
    EXPECT_TRUE(armed_wait(false)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml"));
    auto answer = [&](const std::string &want) {
        return e2e::wait_until([&] { return ctl("radio 0A0B0C0D rx").find(want) != std::string::npos; }, 20000);
    };
    ctl("keyfob 0A0B0C0D press 1");
    EXPECT_TRUE(armed_wait(true)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")) << p.out();
    EXPECT_TRUE(answer("key-answer 2")) << ctl("radio 0A0B0C0D rx") << p.out();       // all its areas armed
    ctl("radio 0A0B0C0D rx clear");
    ctl("keyfob 0A0B0C0D press 2");
    EXPECT_TRUE(armed_wait(false)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")) << p.out();
    EXPECT_TRUE(answer("key-answer 1")) << ctl("radio 0A0B0C0D rx") << p.out();       // none armed
    ctl("radio 0A0B0C0D rx clear");
    ctl("keyfob 0A0B0C0D press 1");
    EXPECT_TRUE(answer("key-answer 2")) << ctl("radio 0A0B0C0D rx") << p.out();
    EXPECT_EQ(stop_and_read("SELECT area_ins_msk FROM tbl_set"), "1\n");
}

TEST_F(e2e_radio, built_in_reader_tag_arms_and_disarms)
{
    // a tag that arms and disarms area 1: the second read within the window arms
    device("ALA008", "0A0B0C0D", 0, 0, {{2, 1}, {3, 1}, {4, 0}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET texit = 0;"));
    start(0);
    EXPECT_TRUE(armed_wait(false));
    ctl("radio tag 0A0B0C0D");
    ctl("radio tag 0A0B0C0D arm");
    EXPECT_TRUE(armed_wait(true)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")) << p.out();
    ctl("radio tag 0A0B0C0D");                  // read again while armed: disarmed
    EXPECT_TRUE(armed_wait(false)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")) << p.out();
    EXPECT_EQ(stop_and_read("SELECT area_ins_msk FROM tbl_set"), "0\n");
}

TEST_F(e2e_radio, keypad_code_of_the_factory_power_user_arms_and_disarms_a_wrong_code_is_refused)
{
    // the installation's two users share the factory code; the keypad admits users and power users only
    ASSERT_EQ(e2e::sql(db(), "SELECT role || ':' || code_str FROM tbl_user WHERE del_flg = 0 ORDER BY id"),
              "1:73519\n2:73519\n");
    device("ALA006", "06000001", 0, 0, {});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET texit = 0;"));
    start(1);
    ctl("radio cfg listen 0");                  // the keypad hears its answer however late it comes
    ctl("radio add 06000001 keypad");
    EXPECT_TRUE(armed_wait(false)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml"));
    // "code-answer <attribute> type <t> areas <mask> code <user's code or -> masks ..."
    auto answer = [&](const std::string &want) {
        return e2e::wait_until([&] { return ctl("radio 06000001 rx").find(want) != std::string::npos; }, 20000);
    };
    ctl("keypad 06000001 code 73519 2 1");     // arm area 1
    EXPECT_TRUE(armed_wait(true)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")) << p.out();
    EXPECT_TRUE(answer("code-answer 4211 type 0 areas 01 code 73519 ")) << ctl("radio 06000001 rx") << p.out();

    ctl("radio 06000001 rx clear");
    ctl("keypad 06000001 code 73510 6");        // a wrong code to disarm: refused, nothing changes
    EXPECT_TRUE(answer("code-answer 4211 type 0 areas 01 code - masks 00 00 00 b12 0 b13 0")) << ctl("radio 06000001 rx");
    ctl("radio 06000001 rx clear");
    ctl("keypad 06000001 code 11111 0");        // a wrong code asking the state: refused, one try left
    EXPECT_TRUE(answer("code-answer 4211 type 2 areas 01 code - masks 00 00 00 b12 0 b13 1")) << ctl("radio 06000001 rx");
    EXPECT_TRUE(armed_wait(true));

    ctl("radio 06000001 rx clear");
    ctl("keypad 06000001 code 73519 6");        // the right code disarms: nothing stays armed
    EXPECT_TRUE(armed_wait(false)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")) << p.out();
    EXPECT_TRUE(answer("code-answer 4211 type 0 areas 00 code 73519 ")) << ctl("radio 06000001 rx") << p.out();
    EXPECT_FALSE(p.has("73519")) << "a code in the console log";
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    // both changes logged for the power user at the keypad (7 armed, 8 disarmed)
    EXPECT_EQ(e2e::sql(db(), "SELECT eve || ':' || user_id FROM tbl_log WHERE eve IN (7, 8) ORDER BY id"), "7:2\n8:2\n");
}

// In the window after a start the factory code typed at a keypad stands in for the power user, who
// has a code of their own: every answer to the keypad carries the code that was typed, and the
// power user's code goes over the air only when it was typed.
TEST_F(e2e_radio, keypad_answers_carry_the_typed_code_never_the_stand_in_users_own)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET texit = 0; UPDATE tbl_user SET code_str = '48260' WHERE id = 1; "
                                    "UPDATE tbl_user SET code_str = '975310' WHERE id = 2;"));
    device("ALA006", "06000001", 0, 0, {});
    start(1);
    ctl("radio cfg listen 0");                  // the keypad hears its answer however late it comes
    ctl("radio add 06000001 keypad");
    static const struct { const char *name, *cmd, *want; bool armed, own_code; } cases[] = {
        {"factory code, the state", "keypad 06000001 code 73519 0", "code-answer 4211 type [0-9]+ areas 00 code 73519 ", false, false},
        {"factory code, arm", "keypad 06000001 code 73519 2 1", "code-answer 4211 type 0 areas 01 code 73519 ", true, false},
        {"factory code, disarm", "keypad 06000001 code 73519 6", "code-answer 4211 type 0 areas 00 code 73519 ", false, false},
        {"the power user's own code", "keypad 06000001 code 975310 0", "code-answer 4211 type [0-9]+ areas 00 code 975310 ", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ctl("radio 06000001 rx clear");
        ctl(c.cmd);
        const std::regex want(c.want);
        EXPECT_TRUE(e2e::wait_until([&] { return std::regex_search(ctl("radio 06000001 rx"), want); }, 20000))
            << ctl("radio 06000001 rx") << p.out();
        EXPECT_TRUE(armed_wait(c.armed)) << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml"));
        if (!c.own_code) {
            EXPECT_EQ(ctl("radio 06000001 rx").find("975310"), std::string::npos) << ctl("radio 06000001 rx");
        }
    }
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    EXPECT_EQ(e2e::sql(db(), "SELECT eve || ':' || user_id FROM tbl_log WHERE eve IN (7, 8) ORDER BY id"), "7:2\n8:2\n")
        << "the changes are the power user's";
}
