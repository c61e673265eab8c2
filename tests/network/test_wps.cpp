// MOD_WIFI's scan and WPS: the readers of the WPS scan, the status and the supplicant file as
// tables; the scan in LAN mode, the pairing (paired, never completed) and the clone switch against
// the simulated Wi-Fi module, pauses on the fake clock.
#include <fstream>
#include <sstream>
#include "network/mod_wifi_wps.h"
#include "runtime/board.h"
#include "network/network.h"
#include "wifi_env.h"

// Each row is parsed into a table that starts empty, and the result is joined as "mac=ssid;", so
// one string compare checks count, order and content together.
TEST(wps_scan, table_from_scan_results)
{
    const std::string hdr = "bssid / frequency / signal level / flags / ssid\n";
    static const struct {
        const char *name, *text, *want;     // want: "mac=ssid;" per entry
    } cases[] = {
        {"one WPS access point, MAC lower-cased", "02:5E:A1:00:00:0A\t2437\t-40\t[WPA2-PSK-CCMP][WPS][ESS]\thome\n",
         "02:5e:a1:00:00:0a=home;"},
        {"no WPS flag", "02:5e:a1:00:00:0a\t2437\t-40\t[WPA2-PSK-CCMP][ESS]\thome\n", ""},
        {"same SSID twice: the first seen",
         "02:5e:a1:00:00:01\t2437\t-40\t[WPS][ESS]\thome\n02:5e:a1:00:00:02\t2412\t-30\t[WPS][ESS]\thome\n",
         "02:5e:a1:00:00:01=home;"},
        {"empty SSID skipped", "02:5e:a1:00:00:01\t2437\t-40\t[WPS][ESS]\t\n", ""},
        {"no bracket and tab", "02:5e:a1:00:00:01 2437 -40 [WPS][ESS] home\n", ""},
        {"CR LF endings, SSID with blanks", "02:5e:a1:00:00:01\t2437\t-40\t[WPS][ESS]\tmy home\r\n", "02:5e:a1:00:00:01=my home;"},
        {"SSID after the first bracket-tab", "02:5e:a1:00:00:01\t2437\t-40\t[WPS]\tcafe]\tx\n", "02:5e:a1:00:00:01=cafe]\tx;"},
        {"short line", "[WPS]\tx\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Left uninitialised on purpose of the loop below: only entries under n are read back, so
        // n alone says what the scan filled in.
        wifi_wps_entry_t tbl[WIFI_WPS_SCAN_MAX];
        u32 n = 0;
        // The header line goes in front of each case, so the cases that want "" also show that the
        // header yields no entry.
        wifi_wps_scan_eva(hdr + c.text, tbl, &n, WIFI_WPS_SCAN_MAX);
        std::string got;
        for (u32 i = 0; i < n; i++) got += std::string(tbl[i].mac) + "=" + tbl[i].ssid + ";";
        EXPECT_EQ(got, c.want);
    }
    // at most 20 over several rounds; a round adds only SSIDs not yet listed
    std::string many = hdr;
    // 25 distinct names, more than the table holds, so the second round below has to stop at the
    // limit and not write past it.
    for (int i = 0; i < 25; i++) {
        char l[96];
        snprintf(l, sizeof(l), "02:5e:a1:00:00:%02x\t2437\t-40\t[WPS][ESS]\tnet%02d\n", i, i);
        many += l;
    }
    wifi_wps_entry_t tbl[WIFI_WPS_SCAN_MAX];
    // The count is carried from one call to the next and not reset; that is what makes the second
    // call add to the first round's entry instead of starting over.
    u32 n = 0;
    wifi_wps_scan_eva(hdr + "02:5e:a1:00:00:99\t2437\t-40\t[WPS][ESS]\tnet03\n", tbl, &n, WIFI_WPS_SCAN_MAX);
    wifi_wps_scan_eva(many, tbl, &n, WIFI_WPS_SCAN_MAX);
    ASSERT_EQ(n, WIFI_WPS_SCAN_MAX);
    // The row for net03 in the second round has the MAC ending in 03; the entry of the first round
    // keeps its own, ending in 99.
    EXPECT_STREQ(tbl[0].mac, "02:5e:a1:00:00:99");
    // Slot 0 is net03, slots 1 to 3 take net00 to net02, the second net03 is skipped, and from
    // net04 on slot and number agree again, so the last slot, 19, holds net19.
    EXPECT_STREQ(tbl[19].ssid, "net19");         // net03 came first, from the earlier round
}

TEST(wps_read, status_and_supplicant_file)
{
    // The state is found on any line and also without a line end after it, but the whole word has
    // to match: COMPLETEX is not done.
    static const struct {
        const char *text;
        int done;
    } st[] = {{"bssid=02:5e:a1:00:00:01\nssid=home\nwpa_state=COMPLETED\n", 1}, {"wpa_state=SCANNING\n", 0},
              {"wpa_state=COMPLETED", 1}, {"", 0}, {"x wpa_state=COMPLETEX\n", 0}};
    for (const auto &c : st) EXPECT_EQ(wifi_wps_status_done(c.text), c.done) << c.text;

    // Put before every case, so "header only" is still a supplicant file, just one without a
    // network block.
    const std::string head = "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=1\n\n";
    const struct {
        const char *name;
        std::string text;
        const char *ssid, *psk;
    } conf[] = {
        {"saved network", "network={\n\tssid=\"home\"\n\tpsk=\"secret123\"\n\tkey_mgmt=WPA-PSK\n}\n", "home", "secret123"},
        {"psk before ssid", "network={\n\tpsk=\"secret123\"\n\tssid=\"home\"\n}\n", "", ""},
        {"bssid line is not the name", "network={\n\tbssid=\"02:5e\"\n\tssid=\"home\"\n\tpsk=\"k1234567\"\n}\n", "home", "k1234567"},
        {"hashed psk, no quotes", "network={\n\tssid=\"home\"\n\tpsk=0123abcd\n}\n", "", ""},
        {"no closing quote", "network={\n\tssid=\"home\n\tpsk=\"x\"\n}\n", "", ""},
        {"name too long", std::string("network={\n\tssid=\"") + std::string(40, 'a') + "\"\n\tpsk=\"k\"\n}\n", "", ""},
        {"header only", "", "", ""},
        {"empty name", "network={\n\tssid=\"\"\n\tpsk=\"secret123\"\n}\n", "", ""},
    };
    for (const auto &c : conf) {
        SCOPED_TRACE(c.name);
        // Room for 32 and 63 characters plus the terminator, so the name of 40 letters does not
        // fit and is refused, not cut. Both buffers start uninitialised: the reader has to write
        // them on failure too.
        char ssid[33], psk[64];
        // An empty expected name stands for a failed read. Both strings must then be empty, even
        // where the name itself was readable, as in the case with the unquoted psk.
        EXPECT_EQ(wifi_wps_conf_read(head + c.text, ssid, sizeof(ssid), psk, sizeof(psk)), c.ssid[0] ? 1 : 0);
        EXPECT_STREQ(ssid, c.ssid);
        EXPECT_STREQ(psk, c.psk);
    }
    // Either letter case is accepted, but the form is fixed: six pairs of hex digits with colons,
    // 17 characters, nothing after them.
    static const struct {
        const char *mac;
        int ok;
    } macs[] = {{"02:5e:a1:00:00:0a", 1}, {"02:5E:A1:00:00:0A", 1}, {"02-5e-a1-00-00-0a", 0}, {"02:5e:a1:00:00:0", 0},
                {"02:5e:a1:00:00:0ab", 0}, {"02:5e:a1:00:00:0g", 0}, {"025ea100000a", 0}, {"", 0}};
    for (const auto &m : macs) EXPECT_EQ(wifi_wps_mac_ok(m.mac), m.ok) << m.mac;
}

namespace {
using wifi_test::par_as;

class wps : public wifi_env {
protected:
    // Returns the commands run since the last call, one per line, and clears the list. Call it
    // once before a step to drop what the set-up ran, then after the step to see only that step's
    // commands.
    std::string cmds(void)
    {
        std::string s;
        for (const auto &c : sim_commands_get()) s += c + "\n";
        sim_commands_clear();
        return s;
    }
    // A failed ASSERT here returns from this helper only; the test is marked failed but carries
    // on.
    void ctl(const std::string &c) { ASSERT_EQ(sim_ctl_exec(c), "ok\n") << c; }
    // A file that cannot be opened reads as an empty string, so callers look for content in it.
    static std::string rd(const std::string &p)
    {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The WPS answer to MOD_NETMAN (exactly one expected).
    wifi_wps_cfm_par_t wps_cfm(void)
    {
        // Zeroed, and a result of 0 means paired: without the count check below, a missing answer
        // would look like a success.
        wifi_wps_cfm_par_t c = {};
        int n = 0;
        for (const auto &p : take())
            if (p.dest == MOD_NETMAN && p.eve == MOD_EVE_WIFI_WPS_CFM) c = par_as<wifi_wps_cfm_par_t>(p), n++;
        EXPECT_EQ(n, 1);
        return c;
    }
    // The request is handled within the mod_wifi call, so the answer can be read as soon as this
    // returns.
    void pair(const char *mac)
    {
        wifi_wps_req_par_t r = {};
        snprintf(r.mac, sizeof(r.mac), "%s", mac);
        mod_wifi(MOD_EVE_WIFI_WPS_REQ, MOD_TERM, &r);
    }
    u64 now_ms(void) { return drv_mono_ms_get(); }
};

u32 busy_seen;
void busy_pause(u32 ms)
{
    // Sampled in each pause and kept by OR, so one busy moment is enough to set it; the pause
    // itself is passed on, or the fake clock would stand still.
    busy_seen |= mod_wifi_busy_tst();
    wifi_test::pause(ms);
}
}   // namespace

// A scan in LAN mode: the station driver loaded on the side, the WPS table and both files made,
// the driver unloaded and "eth1" in use again; busy while it ran, not after.
TEST_F(wps, scan_in_lan_mode_borrows_the_driver)
{
    // Two access points, only "home" with WPS: the WPS table must list one, while the plain scan
    // file also shows "cafe".
    ctl("wifi ap home wpa2 secret123 190");
    ctl("wifi wps home on");
    ctl("wifi ap cafe open 120");
    mod_netman_wifi_dev_rec_t lan = lan_rec(0);
    lan.lan.lan_ip = 0x0A4D0009;
    lan.lan.lan_gateway = 0x0A4D0001;
    ASSERT_EQ(wifi_ena(1, &lan), 1);
    // Drops the commands of the LAN set-up, so the searches below see the scan's alone.
    cmds();
    busy_seen = 0;
    wifi_pause_fn_set(busy_pause);
    mod_wifi_ap_scan_req_t req = {};
    req.enable = 1;
    mod_wifi(MOD_EVE_WIFI_AP_SCAN_REQ, MOD_UTILITY, &req);
    EXPECT_EQ(busy_seen, 1u);
    EXPECT_EQ(mod_wifi_busy_tst(), 0u);
    EXPECT_STREQ(sys.wifi_iface_str, "eth1");
    const std::string c = cmds();
    // The unload is searched from the end: it is the last one that must come after the scan,
    // whatever was unloaded earlier.
    const size_t ins = c.find("insmod"), cli = c.find("exec /usr/local/bin/wpa_cli_wps scan_results"),
                 iw = c.find("exec /sbin/iwlist wlan0 scanning"), rm = c.rfind("shell rmmod -f sd8xxx");
    // These checks have to precede the order checks: npos is the largest size_t, so a missing
    // command would pass as "later".
    ASSERT_NE(ins, std::string::npos) << c;
    ASSERT_NE(cli, std::string::npos) << c;
    ASSERT_NE(iw, std::string::npos) << c;
    ASSERT_NE(rm, std::string::npos) << c;
    EXPECT_LT(ins, cli);
    EXPECT_LT(iw, rm);
    EXPECT_NE(c.find("sta_name=wlan drv_mode=1"), std::string::npos) << c;
    EXPECT_EQ(c.find("shell rmmod -f asix.ko"), std::string::npos) << c;      // the LAN adapter stays
    EXPECT_NE(sim_ctl_exec("wifi state").find("wlan0 absent"), std::string::npos);
    ASSERT_EQ(wifi_wps_tbl_cnt(), 1u);
    wifi_wps_entry_t e;
    ASSERT_TRUE(wifi_wps_tbl_get(0, &e));
    EXPECT_STREQ(e.ssid, "home");
    EXPECT_EQ(sta_wps_tst(e.mac), 1u);
    EXPECT_EQ(sta_wps_tst("02:5E:A1:00:00:FF"), 0u);
    EXPECT_NE(rd(path_map(WIFI_WPS_SCAN_FILE)).find("[WPS]"), std::string::npos);
    const std::string ap = rd(path_map(WIFI_AP_SCAN_FILE));
    EXPECT_NE(ap.find("ESSID:\"cafe\""), std::string::npos) << ap;
    EXPECT_EQ(mod_wifi_ap_scan(), 1u);
}

// The pairing from the access-point mode: paired with the learnt network (mode 2, WPA2, DHCP);
// an access point that never completes: failure after 60 status reads a second apart; both times
// the access point is set up again afterwards.
TEST_F(wps, pairing_paired_and_never_completed)
{
    ctl("wifi ap home wpa2 secret123 190");
    ctl("wifi wps home on");
    ctl("wifi ap slow wpa2 other4567 150");
    ctl("wifi wps slow hang");
    mod_netman_wifi_dev_rec_t ap = ap_rec();
    snprintf(ap.ap.ap_ssid, sizeof(ap.ap.ap_ssid), "panel");
    ASSERT_EQ(wifi_ena(1, &ap), 1);
    // the BSSIDs as the scan lists them
    mod_wifi_ap_scan_req_t req = {};
    req.enable = 1;
    mod_wifi(MOD_EVE_WIFI_AP_SCAN_REQ, MOD_UTILITY, &req);
    std::string home, slow;
    // Whatever is not "home" is taken as "slow", which holds because these two are the only access
    // points set up here.
    for (u32 i = 0; i < wifi_wps_tbl_cnt(); i++) {
        wifi_wps_entry_t e;
        wifi_wps_tbl_get(i, &e);
        (std::string(e.ssid) == "home" ? home : slow) = e.mac;
    }
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(slow.empty());
    // Empties the messages and commands of the scan, since wps_cfm() counts answers and the
    // searches below are for the pairing alone.
    take();
    cmds();

    pair(home.c_str());
    wifi_wps_cfm_par_t c = wps_cfm();
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.rec.wifi_mode, (u32)WIFI_MODE_STA);
    EXPECT_STREQ(c.rec.client.client_ssid, "home");
    EXPECT_STREQ(c.rec.client.client_pass, "secret123");
    EXPECT_EQ(c.rec.client.client_auth, (u32)WIFI_AUTH_WPA2);
    EXPECT_EQ(c.rec.client.client_dhcp_ena, 1u);
    std::string k = cmds();
    EXPECT_NE(k.find("exec /usr/local/bin/wpa_cli_wps wps_pbc " + home), std::string::npos) << k;
    EXPECT_NE(k.find("exec /usr/local/bin/wpa_cli_wps save_config"), std::string::npos) << k;
    EXPECT_EQ(access(WIFI_WPS_STATUS_FILE, F_OK), -1);
    EXPECT_EQ(mod_wifi_busy_tst(), 0u);
    EXPECT_NE(sim_ctl_exec("wifi state").find("ap panel"), std::string::npos) << sim_ctl_exec("wifi state");

    // Taken after the first pairing, so the 60000 ms below cover the second one only: 60 status
    // reads with a second each.
    const u64 t0 = now_ms();
    pair(slow.c_str());
    c = wps_cfm();
    EXPECT_EQ(c.result, 1u);
    EXPECT_EQ(c.rec.client.client_ssid[0], 0);
    EXPECT_GE(now_ms() - t0, 60000u);
    k = cmds();
    size_t n = 0;
    // Searching on from at + 1 steps past the match just counted; k holds this pairing's commands
    // only, as cmds() cleared the list after the first.
    for (size_t at = k.find("wpa_cli_wps status"); at != std::string::npos; at = k.find("wpa_cli_wps status", at + 1)) n++;
    EXPECT_EQ(n, 60u);
    EXPECT_NE(sim_ctl_exec("wifi state").find("ap panel"), std::string::npos) << sim_ctl_exec("wifi state");

    // The right length, but the last separator is a semicolon. The request still gets its answer,
    // with result 1, so the asker is not left waiting.
    pair("02:5e:a1:00:00;01");                      // refused before any tool runs
    EXPECT_EQ(wps_cfm().result, 1u);
    EXPECT_EQ(cmds().find("wps_pbc"), std::string::npos);
}

// The clone switch: a station offline on mains (or on battery with the setting) goes to mode 4
// and back to 2 with 0; on battery without the setting, or online, nothing changes.
TEST_F(wps, clone_switch_by_power_and_link)
{
    open_db(true);
    static const struct {
        const char *name;
        u32 mains, pow_down, online, want_mode;
    } cases[] = {
        {"offline on mains", 1, 0, 0, WIFI_MODE_AP_CLONE},
        {"offline on battery with the setting", 2, 1, 0, WIFI_MODE_AP_CLONE},
        {"offline on battery", 2, 0, 0, WIFI_MODE_STA},
        {"online on mains", 1, 0, 1, WIFI_MODE_STA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew for each case, so the stored mode is 2 at the start and a switch to 4 can
        // only come from this case.
        mod_netman_wifi_dev_rec_t sta = sta_rec("home", "secret123", WIFI_AUTH_WPA2, 1);
        ASSERT_TRUE(mod_netman_wifi_dev_rec_save(&sta));
        ctl("wifi ap home wpa2 secret123 190");
        ASSERT_EQ(wifi_ena(1, &sta), 1);
        // The station is enabled while its access point is there and loses it afterwards; the next
        // case adds the access point again.
        if (!c.online) ctl("wifi gone home");
        // Loaded, changed and saved as a whole, so the other settings stay as they were.
        app_db_set_rec_t set = {};
        ASSERT_TRUE(app_db_set_load(&set));
        set.cloud_pow_down_ena_flg = c.pow_down;
        ASSERT_TRUE(app_db_set_save(&set));
        pow_var.st = c.mains;
        // Power state, setting and link must all be in place by now: the stored record is read
        // right after this call and has to show the decision.
        mod_wifi_ap_sta_clone_tst_set(1);
        mod_netman_wifi_dev_rec_t cur = {};
        ASSERT_TRUE(mod_netman_wifi_dev_rec_load(&cur, WIFI_MODE_CUR));
        EXPECT_EQ(cur.wifi_mode, c.want_mode);
        // In the cases that never switched, this also checks that 0 leaves a station in mode 2.
        mod_wifi_ap_sta_clone_tst_set(0);
        ASSERT_TRUE(mod_netman_wifi_dev_rec_load(&cur, WIFI_MODE_CUR));
        EXPECT_EQ(cur.wifi_mode, (u32)WIFI_MODE_STA);
    }
    // The power state is a global that outlives the fixture's cases, so it is put back to 0.
    pow_var.st = 0;
}
