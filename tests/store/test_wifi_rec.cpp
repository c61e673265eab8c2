// The Wi-Fi records of the device table as every floor reads them (app_db_wifi.cpp): by mode, the one
// in force, and the clone record with the DHCP pool MOD_NETMAN published in sys.link.
#include <cstdio>
#include <string>
#include "runtime/sys.h"
#include "store_env.h"

namespace {
// The fixture saves the global sys.link before each test and puts it back afterwards, because the
// clone test overwrites the pool fields there. The tests write records through child_set and read
// them back through mod_netman_wifi_dev_rec_load.
class wifi_rec : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        keep = sys.link;
        open_db(true);
    }
    void TearDown() override
    {
        sys.link = keep;
        app_info_init(0, nullptr, 0, 0);                   // the installation's texts and catalogue freed
        store_env::TearDown();
    }
    // Stores rec as the child ord of the Wi-Fi device, and mode as the one in force.
    static void child_set(u32 ord, const mod_netman_wifi_dev_rec_t &rec, u32 mode)
    {
        app_db_dev_rec_t w, c;
        // A failed ASSERT here leaves only child_set. The calling test goes on and reads whatever
        // the database still holds.
        ASSERT_EQ(app_db_wifi_dev_get(&w), 1);
        ASSERT_EQ(app_db_wifi_child_get(&w, ord, &c), 1);
        c.par.wifi = rec;
        ASSERT_EQ(app_db_dev_rec_update(&c, nullptr), 1u);
        w.par.wifi.wifi_mode = mode;
        ASSERT_EQ(app_db_dev_rec_update(&w, nullptr), 1u);
    }
    sys_link_t keep = {};
};
}  // namespace

TEST_F(wifi_rec, each_mode_reads_its_child_and_the_current_mode_the_one_in_force)
{
    mod_netman_wifi_dev_rec_t sta = {};
    sta.wifi_mode = APP_DB_WIFI_MODE_STA;
    snprintf(sta.client.client_ssid, sizeof(sta.client.client_ssid), "home");
    sta.client.client_gateway = 0xC0A80101;
    // Child 2 is the station's record. The mode in force is set to the station too, so the
    // APP_DB_WIFI_MODE_CUR case must come back as "home" with the station's mode.
    child_set(2, sta, APP_DB_WIFI_MODE_STA);
    static const struct {
        const char *name;
        u32 mode, want_mode;
        const char *ssid;               // the station's, or the access point's prefix
    } cases[] = {
        {"the access point's child", APP_DB_WIFI_MODE_AP, APP_DB_WIFI_MODE_AP, "BQ415_"},
        {"the station's child", APP_DB_WIFI_MODE_STA, APP_DB_WIFI_MODE_STA, "home"},
        {"the one in force: the station", APP_DB_WIFI_MODE_CUR, APP_DB_WIFI_MODE_STA, "home"},
        {"the LAN child", APP_DB_WIFI_MODE_STA_LAN, APP_DB_WIFI_MODE_STA_LAN, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_netman_wifi_dev_rec_t r = {};
        ASSERT_EQ(mod_netman_wifi_dev_rec_load(&r, c.mode), 1);
        EXPECT_EQ(r.wifi_mode, c.want_mode);
        // A null ssid marks a row where only the mode is checked.
        if (!c.ssid) continue;
        const char *ssid = c.want_mode == APP_DB_WIFI_MODE_AP ? r.ap.ap_ssid : r.client.client_ssid;
        // rfind with position 0 matches at the start only, so "BQ415_" passes with any ending
        // after it.
        EXPECT_EQ(std::string(ssid).rfind(c.ssid, 0), 0u) << ssid;
    }
    EXPECT_EQ(mod_netman_wifi_dev_rec_load(nullptr, APP_DB_WIFI_MODE_CUR), 0);
}

TEST_F(wifi_rec, clone_record_takes_the_station_network_and_the_published_pool)
{
    mod_netman_wifi_dev_rec_t sta = {};
    sta.wifi_mode = APP_DB_WIFI_MODE_STA;
    snprintf(sta.client.client_ssid, sizeof(sta.client.client_ssid), "home");
    sta.client.client_gateway = 0xC0A80101;
    sta.client.client_netmask = 0xFFFFFF00;
    // The child holds station data while the mode in force is the clone, so the load has to build
    // an access point record out of a client one.
    child_set(2, sta, APP_DB_WIFI_MODE_AP_CLONE);
    static const struct {
        const char *name;
        u32 ini, end, dhcp_ena;
    } cases[] = {
        {"no pool published: no DHCP server", 0, 0, 0},
        {"a pool: the DHCP server serves it", 0xC0A80164, 0xC0A80170, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sys_flg_set(sys.link.wifi_clone_dhcp_ini, c.ini);
        sys_flg_set(sys.link.wifi_clone_dhcp_end, c.end);
        // Zeroed in each round, so a field the load leaves unset cannot pass with the value of the
        // round before.
        mod_netman_wifi_dev_rec_t r = {};
        ASSERT_EQ(mod_netman_wifi_dev_rec_load(&r, APP_DB_WIFI_MODE_CUR), 1);
        EXPECT_EQ(r.wifi_mode, APP_DB_WIFI_MODE_AP_CLONE);
        EXPECT_STREQ(r.ap.ap_ssid, "home");
        EXPECT_EQ(r.ap.ap_ip, 0xC0A80101u);             // the router's address
        EXPECT_EQ(r.ap.ap_netmask, 0xFFFFFF00u);
        // The bounds come through unchanged, zeros included. Only the enable flag is derived: 0
        // and 0 give 0, a real range gives 1.
        EXPECT_EQ(r.ap.ap_dhcp_ini, c.ini);
        EXPECT_EQ(r.ap.ap_dhcp_end, c.end);
        EXPECT_EQ(r.ap.ap_dhcp_ena, c.dhcp_ena);
    }
}
