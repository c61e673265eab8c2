// The installation: a fresh database against the golden dump of its tables and factory rows, a
// second start that changes nothing, a factory reset, and the migration of older layouts.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <cstring>
#include "runtime/prog.h"
#include "runtime/rtc.h"
#include "runtime/util.h"
#include "store_env.h"

namespace {
class install_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        prog_db_hooks_install();                    // as the start-up does: the areas count
    }
    void TearDown() override
    {
        app_info_init(0, nullptr, 0, 0);
        util_pnl_area_cnt_hook_set(nullptr);
        mod_rtc_cfg_hook = nullptr;
        store_env::TearDown();
    }
    // `sqlite3 .dump` of the configuration file with the time stamps of the event log masked.
    std::string dump(void)
    {
        std::string out = app_dir + "/dump.txt";
        std::string cmd = "sqlite3 '" + app_dir + "/data/pnl.db' .dump > '" + out + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        std::ifstream f(out);
        std::stringstream ss;
        ss << f.rdbuf();
        return std::regex_replace(ss.str(), std::regex("(INSERT INTO tbl_log VALUES\\([0-9]+,[0-9]+,[0-9]+,[0-9]+,[0-9]+,('[^']*'|NULL),)[0-9]+\\)"),
                                  "$1<ts>)");
    }
    // The lines of a that b lacks and of b that a lacks (readable failures instead of two dumps).
    static std::string diff(const std::string &a, const std::string &b)
    {
        auto lines = [](const std::string &t) {
            std::multiset<std::string> m;
            std::stringstream ss(t);
            for (std::string l; std::getline(ss, l);) m.insert(l);
            return m;
        };
        auto la = lines(a), lb = lines(b);
        std::string out;
        for (const auto &l : la) if (!lb.count(l)) out += "- " + l + "\n";
        for (const auto &l : lb) if (!la.count(l)) out += "+ " + l + "\n";
        return out;
    }
    static std::string golden_path(void) { return std::string(PANEL_SOURCE_DIR) + "/tests/store/golden/install_fresh.dump"; }
    static std::string golden(void)
    {
        std::ifstream f(golden_path());
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};
}

TEST_F(install_t, fresh_database_is_the_golden_dump)
{
    open_db(true);
    svc_db_install(0, 1);
    std::string d = dump();
    if (getenv("PANEL_GOLDEN_WRITE")) std::ofstream(golden_path()) << d;     // after a deliberate change
    EXPECT_EQ(diff(golden(), d), "");
}

TEST_F(install_t, second_start_changes_nothing_and_factory_reset_starts_over)
{
    open_db(true);
    svc_db_install(0, 1);
    std::string fresh = dump();
    open_db(true);                                  // a second start on the same file
    svc_db_install(0, 1);
    EXPECT_EQ(diff(fresh, dump()), "");

    // a user's data and the carrier board's identity, then a factory reset: the fresh install
    // again, the counter one higher, but the carrier record as the board had it
    open_db(true);
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    strcpy(u.name_str, "Anna");
    u.role = 3;
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    app_db_dev_rec_t car;
    ASSERT_EQ(app_db_dev_unique_info_get(&car, "ALARM", "ALA201"), 1u);
    strcpy(car.fw_ver_str, "1.02.03");
    car.par.carrier = {0x1A2B3C, 0x4D5E6F, 77};
    ASSERT_EQ(app_db_dev_rec_update(&car, nullptr), 1u);
    svc_db_install(0, 1);
    u16 before = 0, after = 0;
    prog_som_fact_res_cnt_rd(&before);
    app_info_init(0, nullptr, 0, 0);                // a new process: no texts loaded yet
    sys.prog_flags = PROG_FLG_FACT_RESET;
    ASSERT_EQ(prog_db_start(), 1);
    sys.prog_flags = 0;
    svc_db_install(0, 1);
    prog_som_fact_res_cnt_rd(&after);
    EXPECT_EQ(after, static_cast<u16>(before + 1));
    open_db(false);
    app_db_dev_rec_t kept;
    ASSERT_EQ(app_db_dev_unique_info_get(&kept, "ALARM", "ALA201"), 1u);
    EXPECT_STREQ(kept.fw_ver_str, "1.02.03");
    EXPECT_EQ(kept.par.carrier.rf_id_a, 0x1A2B3Cu);
    EXPECT_EQ(kept.par.carrier.rf_id_b, 0x4D5E6Fu);
    EXPECT_EQ(kept.par.carrier.rf_id_c, 77u);
    svc_db_install(0, 1);
    // nothing else differs from a fresh install: the carrier's row and its three parameter rows
    const std::string id = std::to_string(kept.id);
    std::string others;
    std::stringstream ss(diff(fresh, dump()));
    for (std::string l; std::getline(ss, l);)
        if (l.find("INSERT INTO tbl_dev VALUES(" + id + ",") == std::string::npos &&
            !std::regex_search(l, std::regex("INSERT INTO tbl_dev_par VALUES\\([0-9]+," + id + ",11[567],")))
            others += l + "\n";
    EXPECT_EQ(others, "");
}

TEST_F(install_t, older_layout_keeps_the_users_data)
{
    ASSERT_EQ(svc_db_install(1, 1), 1u);
    ASSERT_EQ(svc_db_exec(
        "CREATE TABLE tbl_user (id INTEGER PRIMARY KEY AUTOINCREMENT, del_flg BOOLEAN, ena_flg BOOLEAN, "
        "code_str VARCHAR(6), name_str VARCHAR(32), telnum_str VARCHAR(32), email_str VARCHAR(48), sms_msk INTEGER, "
        "vox_msk INTEGER, cld_msk INTEGER, direct_flg BOOLEAN, reset_pwd_flg BOOLEAN, role INTEGER, area_ins_msk INTEGER, "
        "area_dis_msk INTEGER, area_grp_msk INTEGER, area_grp_flg BOOLEAN, app_ena_flg BOOLEAN, email_ena_flg BOOLEAN);"
        "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, role, area_ins_msk) VALUES "
        "(0, 1, '111111', 'Installer', '', 1, 1), (0, 1, '222222', 'Bruno', '+393331234567', 3, 1);"
        "CREATE TABLE tbl_scene (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_str VARCHAR(8), ena_flg BOOLEAN, "
        "lock_flg BOOLEAN, home_flg BOOLEAN, name_str VARCHAR(64), timer_secofday INTEGER, timer_dayofweek_msk INTEGER, "
        "trig_eve INTEGER, trig_par INTEGER);"
        "INSERT INTO tbl_scene (tag_str, ena_flg, home_flg, name_str, timer_dayofweek_msk, trig_eve) VALUES "
        "('S1', 1, 1, 'Renamed', 0, 0), ('S2', 1, 0, 'Night', 127, 5);"
        "CREATE TABLE tbl_vig (id INTEGER);", nullptr), 1u);
    ASSERT_EQ(app_db_install(1, nullptr), 1u);
    EXPECT_EQ(qf("SELECT group_concat(name_str || ':' || code_str || ':' || timeslot_msk, ' ') FROM tbl_user"),
              "Installer:111111:0 Bruno:222222:0");           // no factory users on top
    app_db_user_rec_t out;
    ASSERT_EQ(app_db_cli_to_user_id_eva("00393331234567", &out), 1u);
    EXPECT_STREQ(out.name_str, "Bruno");
    // S1 gets its key back, S2 is a user's scene kept under its tag; S3 is added with its action
    EXPECT_EQ(qf("SELECT group_concat(tag_str || ':' || name_str || ':' || ena_flg || trig_eve_flg, ' ') FROM tbl_scene"),
              "S1:@SCENE_S1_MEDIC_ID:00 S2:@SCENE_S2_PANIC_ID:11 S3:@SCENE_S3_RAPINA_ID:00");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM sqlite_master WHERE name = 'tbl_vig'"), "0");
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_vigilanza"), "4");
    EXPECT_EQ(qf("SELECT dev_cmd_str FROM tbl_scene_par WHERE scene_id = 3"), "C00106");
}

TEST_F(install_t, wifi_defaults_and_recovery)
{
    open_db(true);
    app_db_dev_rec_t w;
    ASSERT_EQ(app_db_dev_unique_info_get(&w, "ALARM", "ALA102"), 1u);
    w.par.wifi.wifi_mode = APP_DB_WIFI_MODE_AP_CLONE;
    ASSERT_EQ(app_db_dev_rec_update(&w, nullptr), 1u);
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET del_flg = 1 WHERE parent_id = " + std::to_string(w.id) + " AND ord = 3").c_str(),
                          nullptr), 1u);
    svc_db_install(0, 1);
    open_db(true);
    ASSERT_EQ(app_db_dev_unique_info_get(&w, "ALARM", "ALA102"), 1u);
    EXPECT_EQ(w.par.wifi.wifi_mode, (u32)APP_DB_WIFI_MODE_STA);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE ord = 3 AND del_flg = 0 AND parent_id = " + std::to_string(w.id)), "1");

    mod_netman_wifi_dev_rec_t r{};
    strcpy(r.client.client_ssid, "home");
    r.client.client_dhcp_ena = 1;
    EXPECT_EQ(mod_netman_wifi_dev_rec_def_load(&r, APP_DB_WIFI_MODE_STA), 1);
    EXPECT_STREQ(r.client.client_ssid, "home");                    // left as the caller had it
    EXPECT_EQ(r.client.client_dhcp_ena, 1u);
    EXPECT_EQ(r.client.client_netmask, 0xFFFFFF00u);
    EXPECT_EQ(mod_netman_wifi_dev_rec_def_load(&r, APP_DB_WIFI_MODE_AP), 1);
    EXPECT_EQ(r.ap.ap_ip, 0xC0A86401u);
    EXPECT_EQ(r.ap.ap_dhcp_end, 0xC0A86464u);
    EXPECT_EQ(mod_netman_wifi_dev_rec_def_load(&r, 4), 0);
    EXPECT_EQ(r.wifi_mode, (u32)APP_DB_WIFI_MODE_AP);
}
