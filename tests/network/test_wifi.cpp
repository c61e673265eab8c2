// MOD_WIFI: the signal level's hysteresis, the tool texts it builds, the confirmation results, the
// routing-table reader, and set-ups and supervision against the simulated Wi-Fi module.
#include <sys/stat.h>
#include <algorithm>
#include "wifi_env.h"

namespace {
using wifi_test::par_as;

// cmds() and reports() return only what is new since the previous call, so a test must keep the
// result if it wants to check it more than once. count() just looks at the recorded posts and
// removes none.
class wifi : public wifi_env {
protected:
    // The commands recorded since the last call, one a line.
    std::string cmds(void)
    {
        std::string s;
        for (const auto &c : sim_commands_get()) s += c + "\n";
        sim_commands_clear();
        return s;
    }
    // The status reports to MOD_NETMAN since the last call.
    std::vector<wifi_status_par_t> reports(void)
    {
        // Posts for other modules that take() hands over are discarded here.
        std::vector<wifi_status_par_t> v;
        for (const auto &p : take())
            if (p.dest == MOD_NETMAN && p.eve == MOD_EVE_WIFI_STATUS) v.push_back(par_as<wifi_status_par_t>(p));
        return v;
    }
    int count(u32 dest, u32 eve)
    {
        // The lock keeps the list of posts from changing while it is being counted.
        std::lock_guard<std::mutex> g(wifi_test::mx);
        return static_cast<int>(std::count_if(wifi_test::posts.begin(), wifi_test::posts.end(),
                                              [&](const wifi_test::post_t &p) { return p.dest == dest && p.eve == eve; }));
    }
    // A failed ASSERT leaves only this helper; the test that called it runs on with the failure
    // recorded.
    void ctl(const std::string &c) { ASSERT_EQ(sim_ctl_exec(c), "ok\n") << c; }
};
}   // namespace

TEST(wifi_level, hysteresis_table)
{
    // Levels rise at 159, 174 and 199 but fall only below 154, 169 and 194, which leaves a gap of
    // five. So 170 gives 1 when coming from 1 and 2 when coming from 2. A large drop passes
    // several levels at once: from 3, a value of 158 goes straight to 1. A previous level above 3
    // is returned unchanged.
    static const struct {
        u32 prev;
        u8 q;
        u32 want;
    } cases[] = {
        {0, 153, 0}, {0, 154, 0}, {0, 158, 0}, {0, 159, 1}, {0, 173, 1}, {0, 174, 2}, {0, 198, 2}, {0, 199, 3},
        {1, 153, 0}, {1, 154, 1}, {1, 173, 1}, {1, 174, 2}, {1, 199, 3},
        {2, 154, 1}, {2, 168, 1}, {2, 169, 2}, {2, 198, 2}, {2, 199, 3},
        {3, 153, 0}, {3, 158, 1}, {3, 169, 2}, {3, 193, 2}, {3, 194, 3}, {3, 255, 3},
        {4, 0, 4},   {7, 255, 7},
    };
    // The cast makes a failure print the signal as a number; a u8 would be printed as a character.
    for (const auto &c : cases) EXPECT_EQ(wifi_level_eva(c.prev, c.q), c.want) << c.prev << " " << (int)c.q;
    // a signal wandering between 170 and 175 settles on 2 without flapping
    u32 lev = 1;
    // The first 175 reaches the rising limit of 174, and the lowest later value, 170, is still
    // above the falling limit of 169.
    for (u8 q : {175, 170, 172, 174, 171, 170, 175}) {
        lev = wifi_level_eva(lev, q);
        EXPECT_EQ(lev, 2u) << (int)q;
    }
}

TEST(wifi_text, wep_key_and_refused_texts)
{
    // Passwords of 5, 13 or 16 characters become upper-case hex of their bytes, so "abcde" gives
    // 6162636465, while ten hex digits are already a key and pass unchanged.
    static const struct {
        const char *pass, *key;
    } keys[] = {{"abcde", "6162636465"}, {"0123456789abc", "30313233343536373839616263"},
                {"A1B2C3D4E5", "A1B2C3D4E5"}, {"abcdefghijklmnop", "6162636465666768696A6B6C6D6E6F70"},
                {"", ""}};
    for (const auto &k : keys) EXPECT_EQ(wifi_wep_key_eva(k.pass), k.key) << k.pass;
    // Quote and comma are refused because the module's own access point command puts the name in
    // quotes within a comma-separated list. Control characters, 0x7F included, are refused too,
    // but bytes above that pass, so UTF-8 names work.
    static const struct {
        const char *text;
        int ok;
    } texts[] = {{"home net", 1}, {"caf\xc3\xa9", 1}, {"a\"b", 0}, {"a,b", 0}, {"a\nb", 0}, {"a\tb", 0}, {"\x7f", 0}};
    for (const auto &t : texts) EXPECT_EQ(wifi_text_ok(t.text), t.ok) << t.text;
}

TEST(wifi_text, hostapd_conf_forms)
{
    mod_netman_wifi_dev_rec_t r = {};
    mod_netman_wifi_dev_rec_def_load(&r, WIFI_MODE_AP);
    snprintf(r.ap.ap_ssid, sizeof(r.ap.ap_ssid), "panel");
    r.ap.ap_chan = 6;
    EXPECT_EQ(wifi_hostapd_conf_build(&r), "interface=wlan0\ndriver=nl80211\nssid=panel\nhw_mode=g\nchannel=6\n"
                                           "macaddr_acl=0\nignore_broadcast_ssid=0\n\n");
    // The same record with authentication switched on must keep the lines above and gain the WPA2
    // block.
    r.ap.ap_auth = 1;
    snprintf(r.ap.ap_pass, sizeof(r.ap.ap_pass), "secret123");
    EXPECT_EQ(wifi_hostapd_conf_build(&r), "interface=wlan0\ndriver=nl80211\nssid=panel\nhw_mode=g\nchannel=6\n"
                                           "macaddr_acl=0\nignore_broadcast_ssid=0\nauth_algs=1\nwpa=2\n"
                                           "wpa_passphrase=secret123\nwpa_key_mgmt=WPA-PSK\nwpa_pairwise=TKIP\n"
                                           "rsn_pairwise=CCMP\n\n");
    // A refused record gives an empty text rather than a partial file. A line feed in the name
    // would start a new setting in the file, and a WPA passphrase needs at least 8 characters,
    // where "short" has 5. Authentication is still on from the step above, so the passphrase
    // counts.
    static const struct {
        const char *name, *ssid, *pass;
    } refused[] = {{"line feed in the name", "pan\nel", "secret123"}, {"control in the passphrase", "panel", "secret\r123"},
                   {"short passphrase", "panel", "short"}, {"empty name", "", "secret123"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        snprintf(r.ap.ap_ssid, sizeof(r.ap.ap_ssid), "%s", c.ssid);
        snprintf(r.ap.ap_pass, sizeof(r.ap.ap_pass), "%s", c.pass);
        EXPECT_EQ(wifi_hostapd_conf_build(&r), "");
    }
}

TEST(wifi_cfm, failure_result_by_mode)
{
    // For a station the result depends on both fields: authentication 2 gives 2 with DHCP and 1
    // without it, while authentication 0 without DHCP gives 2 again.
    static const struct {
        u32 mode, auth, dhcp, want;
    } cases[] = {{WIFI_MODE_AP, 0, 0, 1},      {WIFI_MODE_AP_CLONE, 0, 0, 1}, {WIFI_MODE_STA_LAN, 0, 0, 2},
                 {WIFI_MODE_STA, 0, 0, 2},     {WIFI_MODE_STA, 2, 1, 2},      {WIFI_MODE_STA, 2, 0, 1},
                 {WIFI_MODE_STA, 3, 0, 1},     {WIFI_MODE_OFF, 0, 0, 1}};
    for (const auto &c : cases) {
        mod_netman_wifi_dev_rec_t r = {};
        r.wifi_mode = c.mode;
        // The comma joins both assignments under the one if, so the other modes keep a zeroed
        // record.
        if (c.mode == WIFI_MODE_STA) r.client.client_auth = c.auth, r.client.client_dhcp_ena = c.dhcp;
        EXPECT_EQ(wifi_init_fail_res(&r), c.want) << c.mode << " " << c.auth << " " << c.dhcp;
    }
}

TEST(wifi_route, default_gateway_of_the_interface)
{
    const std::string hdr = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // The table prints addresses as hex words with the bytes reversed: 0101A8C0 reads from the end
    // as C0 A8 01 01, which is 192.168.1.1. Flags 0003 mean up plus gateway, and 0001 lacks the
    // gateway bit. A line counts only if the interface matches, the destination is zero and the
    // gateway bit is set; an empty interface name matches nothing.
    static const struct {
        const char *name, *text, *iface, *gw;
    } cases[] = {
        {"default via 192.168.1.1", "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "eth1", "192.168.1.1"},
        {"other interface", "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "eth1", ""},
        {"no gateway flag", "eth1\t00000000\t0101A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "eth1", ""},
        {"a network route only", "eth1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "eth1", ""},
        {"second line", "eth1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                        "eth1\t00000000\t0A00000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "eth1", "10.0.0.10"},
        {"junk words", "eth1\t0000000Z\tXYZ\t0003\n", "eth1", ""},
        {"no name", "eth1\t00000000\t0101A8C0\t0003\n", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty, so a row without a gateway also shows that the parser left no partial
        // address behind. Sixteen bytes hold the longest dotted address and its terminator.
        char gw[16] = "";
        EXPECT_EQ(wifi_route_gw_parse(hdr + c.text, c.iface, gw), c.gw[0] ? 1 : 0);
        EXPECT_STREQ(gw, c.gw);
    }
}

// A station with WPA2 and DHCP: the kind is found, the supplicant's file holds the network, the
// link is offline until the lease is read, then online with the level of its signal; the level
// 0 of a weak signal is reported as 2; its access point gone: offline, the anomaly raised.
TEST_F(wifi, station_online_levels_and_loss)
{
    open_db(true);
    ctl("wifi ap home wpa2 secret123 190");
    const mod_netman_wifi_dev_rec_t r = sta_rec("home", "secret123", WIFI_AUTH_WPA2, 1);
    ASSERT_EQ(wifi_ena(1, &r), 1);
    EXPECT_EQ(wifi_var.dev_id, 2u);
    // Fetched once and kept, because cmds() clears the record and a second call would find none of
    // these commands.
    const std::string c = cmds();
    EXPECT_NE(c.find("shell modprobe unifi_sdio"), std::string::npos) << c;
    EXPECT_NE(c.find("sta_name=wlan drv_mode=1"), std::string::npos) << c;
    EXPECT_NE(c.find("shell /usr/local/bin/wpa_supplicant_wps -Dwext -iwlan0 -cwpa_supplicant.conf -B"), std::string::npos);
    EXPECT_NE(c.find("spawn /sbin/udhcpc -q -i wlan0"), std::string::npos) << c;
    EXPECT_EQ(c.find("secret123"), std::string::npos) << c;          // never on a command line
    char adr[16];
    mod_wifi_ip_netmsk_gw_rd("wlan0", adr, nullptr, nullptr);
    EXPECT_STREQ(adr, "127.0.0.3");                                  // read back from the interface
    // Drops what the set-up posted, so that the next reports() holds only the result of the status
    // update.
    take();
    ASSERT_EQ(wifi_status_upd(1), 1);
    auto v = reports();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].online_flg, 1u);
    EXPECT_EQ(v[0].level, 2u);                                       // 190 from level 0
    EXPECT_STREQ(v[0].gw, "127.0.0.1");
    ctl("wifi ap home wpa2 secret123 199");
    wifi_status_upd(0);
    v = reports();
    ASSERT_EQ(v.size(), 1u);
    // 199 is just enough to rise from 2 to 3.
    EXPECT_EQ(v[0].level, 3u);
    // 120 is below every falling limit, so the level drops from 3 to 0 in a single step.
    ctl("wifi ap home wpa2 secret123 120");
    wifi_status_upd(0);
    v = reports();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].level, 2u);                                       // 0 is reported as 2
    ctl("wifi gone home");
    wifi_status_upd(0);
    EXPECT_EQ(count(MOD_CEN, MOD_EVE_CEN_DEV_ACT), 1);
    v = reports();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].online_flg, 0u);
    ctl("wifi ap home wpa2 secret123 190");
    wifi_status_upd(0);
    EXPECT_EQ(count(MOD_CEN, MOD_EVE_CEN_DEV_ACT), 1);
    v = reports();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].online_flg, 1u);
    struct stat st;
    ASSERT_EQ(stat("wpa_supplicant.conf", &st), 0);
}

// A wrong passphrase never associates; an open network lost is asked for again every second
// status period; a vanished module (ENODEV) asks MOD_NETMAN for a restart.
TEST_F(wifi, open_network_retry_and_vanished_module)
{
    ctl("wifi ap cafe open 180");
    mod_netman_wifi_dev_rec_t r = sta_rec("cafe", "", WIFI_AUTH_NONE, 0);
    ASSERT_EQ(wifi_ena(1, &r), 1);
    EXPECT_NE(cmds().find("exec /sbin/iwconfig wlan0 essid cafe"), std::string::npos);
    wifi_status_upd(1);
    EXPECT_EQ(reports().at(0).online_flg, 1u);
    ctl("wifi gone cafe");
    wifi_status_upd(0);                                 // offline
    // The network is on the air again, but the module stays offline until it is asked to join by
    // name.
    ctl("wifi ap cafe open 180");
    int essid = 0;
    for (int i = 0; i < 4; i++) {
        wifi_status_upd(0);
        const std::string c = cmds();
        // cmds() empties the record in each round, so a command is counted in just the period that
        // ran it.
        essid += c.find("iwconfig wlan0 essid cafe") != std::string::npos;
    }
    // Only one request in four periods: the retry succeeds, and once the network is joined there
    // is nothing more to ask for.
    EXPECT_EQ(essid, 1);
    wifi_status_upd(0);
    // The reports have been piling up since before the loss, the offline one among them, so only
    // the last tells the present state.
    EXPECT_EQ(reports().back().online_flg, 1u);
    ctl("wifi vanish");
    take();
    for (int i = 0; i < 2; i++) wifi_status_upd(0);       // offline, then the second period
    EXPECT_EQ(count(MOD_NETMAN, MOD_EVE_NETMAN_WIFI_RESTART), 1);
    EXPECT_EQ(log.count("Force WIFI module reboot (ENODEV)"), 1);

    r = sta_rec("home", "wrongpass", WIFI_AUTH_WPA2, 1);
    ctl("wifi ap home wpa2 secret123 190");
    // Set-up succeeds even with the wrong passphrase; whether the station really joined shows only
    // in the status report that follows.
    ASSERT_EQ(wifi_ena(1, &r), 1);
    take();
    wifi_status_upd(1);
    EXPECT_EQ(reports().at(0).online_flg, 0u);
}

// The access point: kind 2 runs hostapd with its file (0600), kind 1 the module's own access
// point with the name as one argument; a module of neither kind fails the set-up; OFF unloads.
TEST_F(wifi, access_point_by_kind_and_off)
{
    mod_netman_wifi_dev_rec_t r = ap_rec();
    // The blank in the name is deliberate input: it must survive as part of one argument in the
    // kind 1 command further down.
    snprintf(r.ap.ap_ssid, sizeof(r.ap.ap_ssid), "panel net");
    r.ap.ap_auth = 1;
    snprintf(r.ap.ap_pass, sizeof(r.ap.ap_pass), "secret123");
    ASSERT_EQ(wifi_ena(1, &r), 1);
    std::string c = cmds();
    EXPECT_NE(c.find("spawn /usr/local/bin/hostapd hostapd.conf"), std::string::npos) << c;
    EXPECT_NE(c.find("spawn /usr/sbin/dhcpd wlan0"), std::string::npos) << c;
    // The driver is loaded with mode 2 for an access point, where the station set-up uses mode 1.
    EXPECT_NE(c.find("uap_name=wlan drv_mode=2"), std::string::npos) << c;
    struct stat st;
    ASSERT_EQ(stat("hostapd.conf", &st), 0);
    // The mask removes the file type bits. The file holds the passphrase, so only its owner may
    // read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    wifi_status_upd(1);
    auto v = reports();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].online_flg, 1u);
    // An access point is reported at the full level, although no signal was set up in the
    // simulation.
    EXPECT_EQ(v[0].level, 3u);

    mod_netman_wifi_dev_rec_t off = {};
    off.wifi_mode = WIFI_MODE_OFF;
    ASSERT_EQ(wifi_ena(1, &off), 1);
    c = cmds();
    EXPECT_NE(c.find("shell killall -TERM hostapd"), std::string::npos) << c;
    EXPECT_NE(c.find("shell rmmod -f mlan"), std::string::npos) << c;
    // Switching off twice must succeed, so a caller need not know whether anything was loaded.
    EXPECT_EQ(wifi_ena(1, &off), 1);                    // nothing left to unload

    ctl("wifi kind 1");
    // Back to zero, so that the set-up has to find the kind again instead of going by the 2 from
    // the first part.
    wifi_var.dev_id = 0;
    ASSERT_EQ(wifi_ena(1, &r), 1);
    EXPECT_EQ(wifi_var.dev_id, 1u);
    c = cmds();
    // The inner quotes hold the name together inside the AP_CFG list, and the outer ones show that
    // the whole list is a single argument.
    EXPECT_NE(c.find("exec /sbin/iwpriv wlan0 AP_SET_CFG \"ASCII_CMD=AP_CFG,SSID=\\\"panel net\\\",SEC=\\\"wpa2-psk\\\""),
              std::string::npos) << c;
    EXPECT_EQ(wifi_var.ch13_flg, 1u);
    wifi_status_upd(1);
    EXPECT_EQ(reports().at(0).online_flg, 1u);
    // A comma would end the SSID field early in that list, so the set-up must fail as a whole.
    snprintf(r.ap.ap_ssid, sizeof(r.ap.ap_ssid), "bad,name");
    EXPECT_EQ(wifi_ena(1, &r), 0);

    ASSERT_EQ(wifi_ena(1, &off), 1);
    ctl("wifi kind 0");
    wifi_var.dev_id = 0;
    EXPECT_EQ(wifi_ena(1, &r), 0);
    // A failed search must leave the kind at zero, not at a value from an earlier module.
    EXPECT_EQ(wifi_var.dev_id, 0u);
}

// The wired LAN: the adapter's driver, DHCP with the lease read back, online at level 3; a static
// address is set with ifconfig and its texts are the record's.
TEST_F(wifi, wired_lan)
{
    mod_netman_wifi_dev_rec_t r = lan_rec(1);
    ASSERT_EQ(wifi_ena(1, &r), 1);
    std::string c = cmds();
    EXPECT_NE(c.find("shell modprobe asix.ko"), std::string::npos) << c;
    EXPECT_NE(c.find("spawn /sbin/udhcpc -q -i eth1"), std::string::npos) << c;
    wifi_status_upd(1);
    auto v = reports();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].online_flg, 1u);
    // A cable has no signal to measure, so being online means the full level.
    EXPECT_EQ(v[0].level, 3u);
    EXPECT_STREQ(v[0].gw, "127.0.0.1");
    c = cmds();
    // The commands of the set-up were already taken above, so a route command found now comes from
    // the status update.
    EXPECT_NE(c.find("route"), std::string::npos) << c;

    r = lan_rec(0);
    r.lan.lan_ip = 0x0A000005;
    r.lan.lan_gateway = 0x0A000001;
    ASSERT_EQ(wifi_ena(1, &r), 1);
    EXPECT_NE(cmds().find("shell ifconfig eth1 10.0.0.5 netmask 255.255.255.0"), std::string::npos);
    char gw[16], mask[16];
    // A null pointer skips a value the caller does not want.
    mod_wifi_ip_netmsk_gw_rd("eth1", nullptr, mask, gw);
    EXPECT_STREQ(gw, "10.0.0.1");
    EXPECT_STREQ(mask, "255.255.255.0");
    mod_wifi_ip_netmsk_gw_rd("", nullptr, mask, gw);
    EXPECT_STREQ(gw, "0.0.0.0");
}
