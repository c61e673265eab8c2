// MOD_NETMAN: the sequencer's steps, the change requests through OFF, the confirmations, the
// failure counts, the record functions on an installed configuration.
#include <unistd.h>
#include <algorithm>
#include "wifi_env.h"

namespace {
using wifi_test::par_as;
using wifi_test::post_t;

// One post as a word: "tvcc 1 0" (enable, slot), "tcp 0 3" (enable, id), "init 3" (mode),
// "restart", "change 1" (mode), "ind 55", "cen"; other posts by their numbers.
std::string word(const post_t &p)
{
    if (p.dest == MOD_TVCC && p.eve == MOD_EVE_TVCC_ENA) {
        auto t = par_as<tvcc_ena_par_t>(p);
        return "tvcc " + std::to_string(t.ena_flg) + " " + std::to_string(t.slot);
    }
    if (p.dest == MOD_TCP && p.eve == MOD_EVE_TCP_SERVER_ENA_REQ) {
        auto t = par_as<mod_tcp_server_ena_req_t>(p);
        return "tcp " + std::to_string(t.ena_flg) + " " + std::to_string(t.server_id);
    }
    if (p.dest == MOD_WIFI && p.eve == MOD_EVE_WIFI_INIT_REQ)
        return "init " + std::to_string(par_as<wifi_init_req_par_t>(p).rec.wifi_mode);
    if (p.dest == MOD_NETMAN && p.eve == MOD_EVE_NETMAN_WIFI_RESTART) return "restart";
    if (p.dest == MOD_NETMAN && p.eve == MOD_EVE_NETMAN_WIFI_CHANGE)
        return "change " + std::to_string(par_as<netman_wifi_change_par_t>(p).rec.wifi_mode);
    if (p.dest == MOD_TERM && p.eve == MOD_EVE_TERM_IND) return "ind";
    if (p.dest == MOD_CEN) return "cen";
    return std::to_string(p.dest) + "/" + std::to_string(p.eve);
}

class netman : public wifi_env {
protected:
    std::vector<std::string> log_;
    void eve(u32 id, const void *par = nullptr) { mod_netman(id, MOD_APP, const_cast<void *>(par)); }
    // Each post since the last call, and the confirmation that the module waits for, until it
    // waits for none: MOD_TVCC and MOD_TCP confirm the state asked, MOD_WIFI applies with result
    // init_res. The words of the posts in order.
    std::vector<std::string> run(u32 init_res = 0, int max = 60)
    {
        std::vector<std::string> out;
        for (int n = 0; n < max; n++) {
            auto v = take();
            if (v.empty()) break;
            for (const auto &p : v) {
                out.push_back(word(p));
                if (p.dest == MOD_TVCC && p.eve == MOD_EVE_TVCC_ENA) {
                    auto t = par_as<tvcc_ena_par_t>(p);
                    tvcc_client_cfm_par_t c = {t.ena_flg, t.slot, {}};
                    eve(MOD_EVE_TVCC_CLIENT_CFM, &c);
                } else if (p.dest == MOD_TCP && p.eve == MOD_EVE_TCP_SERVER_ENA_REQ) {
                    auto t = par_as<mod_tcp_server_ena_req_t>(p);
                    eve(MOD_EVE_TCP_SERVER_ENA_CFM, &t);
                } else if (p.dest == MOD_WIFI && p.eve == MOD_EVE_WIFI_INIT_REQ) {
                    wifi_init_cfm_par_t c = {};
                    c.result = par_as<wifi_init_req_par_t>(p).rec.wifi_mode == WIFI_MODE_OFF ? 0 : init_res;
                    eve(MOD_EVE_WIFI_INIT_CFM, &c);
                } else if (p.dest == MOD_NETMAN) {
                    eve(p.eve, p.par.data());
                }
            }
        }
        return out;
    }
    static void give(const std::vector<post_t> &v)
    {
        std::lock_guard<std::mutex> g(wifi_test::mx);
        wifi_test::posts.insert(wifi_test::posts.begin(), v.begin(), v.end());
    }
    void change(const mod_netman_wifi_dev_rec_t &r, u32 force = 0)
    {
        netman_wifi_change_par_t m = {};
        m.force = force;
        m.rec = r;
        eve(MOD_EVE_NETMAN_WIFI_CHANGE, &m);
    }
    void status(u32 online, u8 level = 3)
    {
        wifi_status_par_t s = {};
        s.on_flg = 1;
        s.online_flg = online;
        s.level = level;
        snprintf(s.adr, sizeof(s.adr), "127.0.0.3");
        eve(MOD_EVE_WIFI_STATUS, &s);
    }
    void server(u32 id, u32 ena)
    {
        netman_server_ena_par_t p = {id, ena};
        eve(MOD_EVE_NETMAN_TCP_SERVER_ENA, &p);
    }
    // A panel online on the wired LAN with servers 1 and 2 and every camera slot up.
    void lan_online(void)
    {
        server(1, 1);
        server(2, 1);
        change(lan_rec(1));
        run();
        status(1);
        run();
        take();
    }
    static std::vector<std::string> only(const std::vector<std::string> &v, const char *prefix)
    {
        std::vector<std::string> o;
        for (const auto &s : v)
            if (s.rfind(prefix, 0) == 0) o.push_back(s);
        return o;
    }
};
}   // namespace

// From the wired LAN to the access point: cameras off, servers 1 to 5 off (each confirmed), the
// finder off, OFF applied, then the access point; services only after the online report.
TEST_F(netman, lan_to_access_point_in_order)
{
    lan_online();
    EXPECT_EQ(netman_var.wifi_dev_rec_cur.wifi_mode, (u32)WIFI_MODE_STA_LAN);
    EXPECT_EQ(netman_var.tcp_run[1] + netman_var.tcp_run[2], 2u);
    change(ap_rec());
    // 6/33: the finder disabled (MOD_FING, MOD_EVE_FING_ENA) before each set-up
    const std::vector<std::string> want = {"tvcc 0 0", "tvcc 0 1", "tvcc 0 2", "tvcc 0 3", "tcp 0 1", "tcp 0 2",
                                           "tcp 0 3", "tcp 0 4", "tcp 0 5", "6/33", "init 3", "tcp 0 1", "tcp 0 2",
                                           "tcp 0 3", "tcp 0 4", "tcp 0 5", "6/33", "init 1"};
    EXPECT_EQ(run(), want);
    EXPECT_EQ(netman_var.wifi_dev_rec_cur.wifi_mode, (u32)WIFI_MODE_AP);
    status(1);
    const std::vector<std::string> back = {"ind", "tvcc 1 0", "tvcc 1 1", "tvcc 1 2", "tvcc 1 3", "tcp 1 1", "tcp 1 2"};
    EXPECT_EQ(run(), back);
}

// The sequencer's one step per state: nothing while a confirmation is awaited.
TEST_F(netman, one_step_per_state)
{
    lan_online();
    static const struct {
        const char *name;
        u32 st;
        size_t posts;
    } cases[] = {{"waiting for MOD_WIFI", 1, 0}, {"waiting for MOD_TCP", 2, 0}, {"waiting for MOD_TVCC", 3, 0},
                 {"idle: the first camera off", 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        netman_var.st = c.st;
        netman_var.svc_shutdown_flg = 1;
        netman_proc();
        auto v = take();
        EXPECT_EQ(v.size(), c.posts);
        if (c.posts) {
            EXPECT_EQ(word(v[0]), "tvcc 0 0");
        }
        netman_var.svc_shutdown_flg = 0;
    }
}

// Two changes during one: only the last is applied; an identical record unforced does nothing,
// forced it runs the whole sequence again.
TEST_F(netman, changes_while_busy_and_repeats)
{
    lan_online();
    change(sta_rec("home", "secret123", WIFI_AUTH_WPA2, 1));
    auto first = take();                                // the first step of the shutdown
    ASSERT_EQ(first.size(), 1u);
    change(ap_rec());
    change(lan_rec(0));
    // answer the first step by hand, then run to the end
    auto t = par_as<tvcc_ena_par_t>(first[0]);
    tvcc_client_cfm_par_t c = {t.ena_flg, t.slot, {}};
    eve(MOD_EVE_TVCC_CLIENT_CFM, &c);
    auto inits = only(run(), "init");
    EXPECT_EQ(inits, (std::vector<std::string>{"init 3", "init 5"}));
    EXPECT_EQ(netman_var.wifi_dev_rec_cur.lan.lan_dhcp_ena, 0u);
    status(1);
    run();
    change(lan_rec(0));
    EXPECT_TRUE(run().empty());
    change(lan_rec(0), 1);
    auto again = run();
    EXPECT_EQ(only(again, "init"), (std::vector<std::string>{"init 3", "init 5"}));
    EXPECT_EQ(only(again, "tcp 0").size(), 10u);         // stopped before OFF and before the LAN
}

// A module that does not come up: five restarts with a hardware reset asked, the sixth failure
// reboots once; after that reboot no reboot again, a retry with a growing pause and the anomaly.
TEST_F(netman, module_failures_restart_then_reboot_once)
{
    const mod_netman_wifi_dev_rec_t ap_rec_v = ap_rec();
    open_db(true);
    ASSERT_EQ(mod_netman_wifi_dev_rec_save(&ap_rec_v), 1);
    unlink(NETMAN_REBOOT_MARK);
    server(1, 1);
    change(ap_rec());
    auto w = run(1, 200);
    EXPECT_EQ(std::count(w.begin(), w.end(), "restart"), 5);
    EXPECT_EQ(wifi_test::reboots, 1);
    EXPECT_EQ(access(NETMAN_REBOOT_MARK, F_OK), 0);
    EXPECT_EQ(sys.wifi_hw_reset_ena_flg, 1u);

    // the start after that reboot
    mod_netman(MOD_EVE_EXIT, MOD_NUM, nullptr);
    mod_netman(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    take();
    server(1, 1);
    change(ap_rec());
    w = run(1, 200);
    EXPECT_EQ(std::count(w.begin(), w.end(), "restart"), 5);
    EXPECT_EQ(wifi_test::reboots, 1);
    EXPECT_EQ(netman_var.init_retry_sec, NETMAN_RETRY_FIRST_SEC);
    EXPECT_EQ(std::count(w.begin(), w.end(), "cen"), 1);      // the anomaly
    EXPECT_EQ(only(w, "init 1").size(), 6u);            // then nothing until the retry clock
    eve(MOD_EVE_NETMAN_WIFI_RESTART);                   // what the clock posts
    w = run(1, 20);
    EXPECT_EQ(only(w, "init 1").size(), 1u);
    EXPECT_EQ(netman_var.init_retry_sec, 2 * NETMAN_RETRY_FIRST_SEC);
    EXPECT_EQ(std::count(w.begin(), w.end(), "cen"), 0);
    // the pause doubles up to its cap and stays there
    for (u32 want : {40u, 80u, 160u, 320u, NETMAN_RETRY_MAX_SEC, NETMAN_RETRY_MAX_SEC}) {
        eve(MOD_EVE_NETMAN_WIFI_RESTART);
        w = run(1, 20);
        EXPECT_EQ(only(w, "init 1").size(), 1u);
        EXPECT_EQ(netman_var.init_retry_sec, want);
    }
    // a set-up that succeeds clears the mark
    netman_var.busy_flg = 1;
    wifi_init_cfm_par_t ok = {};
    netman_var.wifi_dev_rec_sent = ap_rec();
    eve(MOD_EVE_WIFI_INIT_CFM, &ok);
    EXPECT_NE(access(NETMAN_REBOOT_MARK, F_OK), 0);
    EXPECT_EQ(wifi_test::reboots, 1);
}

// Confirmation result 2 (a station to restart): a restart, the failure count cleared.
TEST_F(netman, station_restart_result)
{
    change(sta_rec("cafe", "", WIFI_AUTH_NONE, 1));
    auto w = run(2);
    EXPECT_GE(std::count(w.begin(), w.end(), "restart"), 1);
    EXPECT_EQ(netman_var.init_fail_cnt, 0u);
    EXPECT_EQ(wifi_test::reboots, 0);
}

// Losses of the link in station mode take the servers down without a new set-up; the sixth loss
// since the last change asks one restart, the seventh none.
TEST_F(netman, link_losses_and_the_sixth)
{
    server(1, 1);
    change(sta_rec("home", "secret123", WIFI_AUTH_WPA2, 1));
    run();
    status(1);
    run();
    for (int i = 1; i <= 7; i++) {
        SCOPED_TRACE(i);
        status(0);
        auto w = run();
        EXPECT_TRUE(only(w, "init").empty());
        EXPECT_EQ(std::count(w.begin(), w.end(), "restart"), i == 6 ? 1 : 0);
        if (i < 6) {
            EXPECT_EQ(only(w, "tcp 0 1").size(), 1u);
        }
        status(1);
        w = run();
        if (i < 6) {
            EXPECT_EQ(only(w, "tcp 1 1").size(), 1u);
        }
    }
}

// Servers 6 and 7: a stop always goes out (closing their sessions); a start only with a host.
// Without a host override the cloud connection (6) goes to the cloud's default host; the
// remote-management slot (7) has no default and stays off.
TEST_F(netman, cloud_servers_without_override)
{
    server(6, 0);
    server(7, 0);
    server(6, 1);
    server(7, 1);
    server(9, 1);
    auto w = run();
    EXPECT_EQ(w, (std::vector<std::string>{"tcp 0 6", "tcp 0 7", "tcp 1 6"}));
}

// Status reports: dropped while a change runs, indication 55 on each change of online or level.
TEST_F(netman, status_busy_and_indications)
{
    change(ap_rec());
    auto first = take();                                // the first stop, not confirmed yet
    status(1);
    EXPECT_EQ(netman_var.wifi_online_flg, 0u);
    give(first);
    run();
    status(1, 3);
    EXPECT_EQ(only(run(), "ind").size(), 1u);
    status(1, 2);
    EXPECT_EQ(only(run(), "ind").size(), 1u);
    status(1, 2);
    EXPECT_TRUE(only(run(), "ind").empty());
    // published for the keypads and the terminal
    EXPECT_EQ(sys_flg_get(sys.link.wifi_online_flg), 1u);
    EXPECT_EQ(sys_flg_get(sys.link.wifi_level), 2u);
    EXPECT_EQ(sys_flg_get(sys.link.wifi_mode), (u32)WIFI_MODE_AP);
}

// The record functions on an installed configuration: defaults, load by mode, save, clone merge.
TEST_F(netman, records_load_save_clone)
{
    open_db(true);
    mod_netman_wifi_dev_rec_t r = {};
    ASSERT_EQ(mod_netman_wifi_dev_rec_load(&r, WIFI_MODE_AP), 1);
    EXPECT_EQ(r.wifi_mode, (u32)WIFI_MODE_AP);
    EXPECT_EQ(r.ap.ap_ip, 0xC0A86401u);
    EXPECT_EQ(r.ap.ap_dhcp_ini, 0xC0A8640Au);
    EXPECT_EQ(std::string(r.ap.ap_ssid).rfind("BQ415_", 0), 0u);

    mod_netman_wifi_dev_rec_t sta = sta_rec("home", "secret123", WIFI_AUTH_WPA2, 0);
    ASSERT_EQ(mod_netman_wifi_dev_rec_save(&sta), 1);
    ASSERT_EQ(mod_netman_wifi_dev_rec_load(&r, WIFI_MODE_CUR), 1);
    EXPECT_EQ(r.wifi_mode, (u32)WIFI_MODE_STA);
    EXPECT_STREQ(r.client.client_ssid, "home");
    EXPECT_STREQ(r.client.client_pass, "secret123");

    static const struct {
        const char *name;
        u32 mode, want;
    } loads[] = {{"LAN child", WIFI_MODE_STA_LAN, WIFI_MODE_STA_LAN}, {"off: the device's own", WIFI_MODE_OFF, WIFI_MODE_OFF},
                 {"clone", WIFI_MODE_AP_CLONE, WIFI_MODE_AP_CLONE}};
    for (const auto &c : loads) {
        SCOPED_TRACE(c.name);
        mod_netman_wifi_dev_rec_t x = {};
        ASSERT_EQ(mod_netman_wifi_dev_rec_load(&x, c.mode), 1);
        EXPECT_EQ(x.wifi_mode, c.want);
    }
    mod_netman_wifi_dev_rec_t clone = {};
    ASSERT_EQ(mod_netman_wifi_dev_rec_load(&clone, WIFI_MODE_AP_CLONE), 1);
    EXPECT_STREQ(clone.ap.ap_ssid, "home");
    EXPECT_EQ(clone.ap.ap_auth, (u32)WIFI_AUTH_WPA2);
    EXPECT_EQ(clone.ap.ap_ip, 0xC0A80101u);             // the router's address
    EXPECT_EQ(clone.ap.ap_chan, 1u);                    // the access point's own channel
    EXPECT_EQ(clone.ap.ap_dhcp_ena, 0u);                // no pool

    // the merge itself: a pool turns the DHCP server on
    mod_netman_wifi_dev_rec_t ap = ap_rec();
    app_db_wifi_clone_merge(&ap, &sta, 0xC0A80164, 0xC0A80170);
    EXPECT_EQ(ap.ap.ap_dhcp_ena, 1u);
    EXPECT_EQ(ap.ap.ap_netmask, sta.client.client_netmask);

    ASSERT_EQ(mod_netman_wifi_mode_change_save(WIFI_MODE_STA_LAN), 1);
    ASSERT_EQ(mod_netman_wifi_dev_rec_load(&r, WIFI_MODE_CUR), 1);
    EXPECT_EQ(r.wifi_mode, (u32)WIFI_MODE_STA_LAN);
    mod_netman_wifi_dev_rec_t bad = {};
    bad.wifi_mode = 7;
    EXPECT_EQ(mod_netman_wifi_dev_rec_save(&bad), 0);
    EXPECT_EQ(mod_netman_wifi_dev_rec_def_load(&bad, 4), 0);
}

// A settings save re-applies the record in force through OFF; a second request whose record did
// not load (mode 0) while the first runs leaves the waiting record alone: the wired LAN comes back
// and its servers with it.
TEST_F(netman, change_without_record_while_busy_keeps_the_waiting_one)
{
    lan_online();
    change(lan_rec(1), 1);
    auto first = take();                                // the first step of the shutdown
    ASSERT_EQ(first.size(), 1u);
    change(mod_netman_wifi_dev_rec_t{});
    auto t = par_as<tvcc_ena_par_t>(first[0]);
    tvcc_client_cfm_par_t c = {t.ena_flg, t.slot, {}};
    eve(MOD_EVE_TVCC_CLIENT_CFM, &c);
    EXPECT_EQ(only(run(), "init"), (std::vector<std::string>{"init 3", "init 5"}));
    EXPECT_EQ(netman_var.wifi_dev_rec_cur.wifi_mode, (u32)WIFI_MODE_STA_LAN);
    status(1);
    EXPECT_EQ(only(run(), "tcp 1"), (std::vector<std::string>{"tcp 1 1", "tcp 1 2"}));
}
