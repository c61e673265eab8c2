// Bus firmware updates: the images are checked whole before anything is sent, the newest keypad
// image is taken and the others removed, and a run ends with its log entry.
#include <filesystem>
#include <fstream>
#include "bus_env.h"
#include "runtime/platform.h"

namespace {
std::vector<u8> image(u32 n, u32 kbd, u8 ver = 0x21)
{
    std::vector<u8> v(n, 0xA5);
    if (n > 16) v[16] = ver;
    static const u8 ifa_tr[4] = {0x00, 'C', '3', 'N'}, kbd_tr[4] = {0x10, 'T', 'H', 'N'};
    if (n >= 4) memcpy(v.data() + n - 4, kbd ? kbd_tr : ifa_tr, 4);
    return v;
}
std::string fw_dir(void) { return path_map("/home/user/new/data/generic/"); }
void put(const std::string &name, const std::vector<u8> &v)
{
    std::filesystem::create_directories(fw_dir());
    std::ofstream(fw_dir() + name, std::ios::binary).write(reinterpret_cast<const char *>(v.data()), std::streamsize(v.size()));
}
u32 log_cnt(u32 res)
{
    u32 n = 0;
    app_db_log_rec_cnt_get(&n, ("eve = 158 AND res = " + std::to_string(res)).c_str(), 0);
    return n;
}
}  // namespace

class bus_fw : public bus_env {
protected:
    void SetUp() override
    {
        bus_env::SetUp();
        std::filesystem::remove_all(fw_dir());
    }
    void TearDown() override
    {
        std::filesystem::remove_all(fw_dir());
        bus_env::TearDown();
    }
    // The keypad update as MOD_BUS runs it; the chunk requests sent.
    std::vector<rf_pdu_t> kbd_run(u32 *ok)
    {
        rf_test::pdus.clear();
        bus_kbd_fw_run();
        *ok = log_cnt(2) > 0;
        return pdus_of(BUS_PDU_KBD_FW);
    }
};

TEST_F(bus_fw, image_checks)
{
    const struct { const char *name; std::vector<u8> img; u32 kbd; u32 ok; } cases[] = {
        {"interface image", image(2000, 0), 0, 1},
        {"keypad image", image(1025, 1), 1, 1},
        {"exact multiple of 128", image(1152, 1), 1, 1},
        {"1024 bytes: too small", image(1024, 1), 1, 0},
        {"keypad trailer on the interface image", image(2000, 1), 0, 0},
        {"interface trailer on a keypad image", image(2000, 0), 1, 0},
        {"larger than the limit", image(256 * 1024 + 1, 1), 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bus_fw_image_check(c.img.data(), u32(c.img.size()), c.kbd), c.ok);
    }
}

TEST_F(bus_fw, keypad_image_of_whole_chunks_succeeds)
{
    rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "0.5"); });
    const std::vector<u8> img = image(1152, 1);      // 9 chunks exactly
    put("vodrel_07.bin", img);
    u32 ok = 0;
    auto v = kbd_run(&ok);
    ASSERT_EQ(v.size(), 10u);                       // 9 chunks and the end
    EXPECT_EQ(v[0].data[0], 1);
    EXPECT_EQ(v[1].data[0], 2);
    EXPECT_EQ(v[9].data, (std::vector<u8>{3, 0}));
    std::vector<u8> got;
    for (size_t i = 0; i < 9; i++) got.insert(got.end(), v[i].data.begin() + 2, v[i].data.end());
    EXPECT_EQ(got, img);
    EXPECT_TRUE(ok);
    EXPECT_EQ(bus_test::sleeps.front(), 10000u);    // the keypads erase after the first chunk
    EXPECT_EQ(bus_var.fw_st, 200u);
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    // the keypads are asked for their version after a successful run
    EXPECT_EQ(of(sent_take(), MOD_BUS, MOD_EVE_BUS_FW_VER_REQ).size(), 1u);
    // the same version installed now: nothing to do
    ASSERT_TRUE(svc_db_exec("UPDATE tbl_dev SET fw_ver_str = '0.7' WHERE subcategory_str = 'ALA055'", nullptr));
    EXPECT_TRUE(kbd_run(&ok).empty());
}

TEST_F(bus_fw, newest_of_three_keypad_images_is_used)
{
    rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "0.1"); });
    put("vodrel_03.bin", image(1100, 1, 3));
    put("vodrel_07.bin", image(1300, 1, 7));
    put("vodrel_05.bin", image(1200, 1, 5));
    u32 ok = 0;
    auto v = kbd_run(&ok);
    ASSERT_EQ(v.size(), 12u);                       // 1300 bytes: 11 chunks and the end
    EXPECT_EQ(v[0].data[2 + 16], 7);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(std::filesystem::exists(fw_dir() + "vodrel_07.bin"));
    EXPECT_FALSE(std::filesystem::exists(fw_dir() + "vodrel_03.bin"));
    EXPECT_FALSE(std::filesystem::exists(fw_dir() + "vodrel_05.bin"));
}

TEST_F(bus_fw, bad_images_and_refused_chunks)
{
    rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "0.1"); });
    // a corrupt trailer: nothing is sent, nothing logged
    std::vector<u8> bad = image(2000, 1);
    bad.back() = 'X';
    put("vodrel_07.bin", bad);
    u32 ok = 1;
    EXPECT_TRUE(kbd_run(&ok).empty());
    EXPECT_EQ(log_cnt(1) + log_cnt(2), 0u);
    // a chunk refused: the run ends early with the end request and is logged failed
    put("vodrel_07.bin", image(2000, 1));
    rf_test::answers[BUS_PDU_KBD_FW] = {0};
    auto v = kbd_run(&ok);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].data, (std::vector<u8>{3, 0}));
    EXPECT_EQ(log_cnt(1), 1u);
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    // armed: the update waits
    rf_test::answers.erase(BUS_PDU_KBD_FW);
    ASSERT_TRUE(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 1 WHERE myid = 0", nullptr));
    EXPECT_TRUE(kbd_run(&ok).empty());
    EXPECT_EQ(bus_kbd_fw_pending_tst(), 1u);
}

// One keypad update at a time: the terminal's pairing run holds the update from its start to its
// end, and MOD_BUS's own run started meanwhile is refused without touching it.
TEST_F(bus_fw, keypad_update_started_while_another_runs_is_refused)
{
    rf_dev("ALA055", 0x0000AB20, [](app_db_dev_rec_t &r) { snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "0.5"); });
    const std::vector<u8> img = image(1152, 1);
    put("vodrel_07.bin", img);
    rf_test::pdus.clear();
    u32 ok = 0;
    ASSERT_EQ(mod_bus_vodrel_fw_upgrade(1, &ok), 1u);          // the pairing's start
    EXPECT_EQ(mod_bus_vodrel_fw_upgrade(2, &ok), 0u);          // its first chunk
    bus_kbd_fw_run();                                           // MOD_BUS's check meanwhile
    EXPECT_EQ(mod_bus_vodrel_fw_upgrade(1, &ok), 0u);
    EXPECT_EQ(log.count("keypad firmware update already running"), 2);
    u32 steps = 0;
    while (!mod_bus_vodrel_fw_upgrade(2, &ok) && ++steps < 100) {}
    EXPECT_TRUE(ok);
    auto v = pdus_of(BUS_PDU_KBD_FW);
    ASSERT_EQ(v.size(), 10u);                                   // one run: 9 chunks and the end
    std::vector<u8> got;
    for (size_t i = 0; i < 9; i++) got.insert(got.end(), v[i].data.begin() + 2, v[i].data.end());
    EXPECT_EQ(got, img);
    // the run over, the next start is taken
    EXPECT_EQ(mod_bus_vodrel_fw_upgrade(1, &ok), 1u);
    EXPECT_EQ(mod_bus_vodrel_fw_upgrade(3, &ok), 1u);
}

TEST_F(bus_fw, interface_image_flashed_on_any_version_difference)
{
    rf_dev("ALA050", 0x00B05001);
    put("bus.bin", image(1500, 0, 0x11));
    const struct { const char *name; s32 cur; u32 attempted; } cases[] = {
        {"same version: nothing", 0x11, 0},
        {"running a newer one: flashed back", 0x12, 1},
        {"running an older one", 0x10, 1},
        {"forced without a version", -1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rf_test::pdus.clear();
        u32 ok = 0;
        EXPECT_EQ(bus_fw_upgrade(&ok, c.cur), c.attempted);
        EXPECT_EQ(ok, c.attempted);
        EXPECT_EQ(pdus_of(BUS_PDU_FW).size(), c.attempted ? 13u : 0u);    // 12 chunks and the end
    }
    EXPECT_EQ(log_cnt(2), 3u);
    // a short image is refused before anything is sent
    put("bus.bin", image(1000, 0, 0x11));
    rf_test::pdus.clear();
    u32 ok = 0;
    EXPECT_EQ(bus_fw_upgrade(&ok, -1), 0u);
    EXPECT_TRUE(pdus_of(BUS_PDU_FW).empty());
}

// The interface's hello names its firmware version: a different image is flashed at once while
// every area is disarmed; armed, the bus runs on as it is and the update waits for the disarming.
TEST_F(bus_fw, interface_hello_flashes_only_while_disarmed)
{
    rf_dev("ALA050", 0x00B05001);
    put("bus.bin", image(1500, 0, 0x11));
    const std::vector<u8> hello = {0x01, 0x02, 0x10, 0x00, 0xB0, 0x50, 0x01, 0x00};     // running version 0x10
    // disarmed: flashed on the hello
    rf_test::pdus.clear();
    bus_post(MOD_EVE_PSC_IND_ITEM, item(BUS_ITEM_HELLO, hello), MOD_PSC);
    EXPECT_EQ(pdus_of(BUS_PDU_FW).size(), 13u);
    EXPECT_EQ(log_cnt(2), 1u);
    // armed: nothing sent, the interface announced as present, the update kept for later
    ASSERT_TRUE(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 1 WHERE myid = 0", nullptr));
    rf_test::pdus.clear();
    sent_take();
    bus_post(MOD_EVE_PSC_IND_ITEM, item(BUS_ITEM_HELLO, hello), MOD_PSC);
    EXPECT_TRUE(pdus_of(BUS_PDU_FW).empty());
    EXPECT_EQ(of(sent_take(), MOD_BUS, MOD_EVE_BUS_IFA_PRESENT).size(), 1u);
    queue_tick();
    EXPECT_TRUE(pdus_of(BUS_PDU_FW).empty());
    EXPECT_EQ(log_cnt(2), 1u);
    // disarmed: the next tick flashes the image the hello asked for
    ASSERT_TRUE(svc_db_ram_exec("UPDATE tbl_exe_area SET ins_flg = 0", nullptr));
    queue_tick();
    EXPECT_EQ(pdus_of(BUS_PDU_FW).size(), 13u);
    EXPECT_EQ(log_cnt(2), 2u);
}
