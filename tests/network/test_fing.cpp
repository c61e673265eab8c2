// MOD_FING: the block arithmetic, the retry budgets and the ARP reader as tables; the handler and
// the finder thread's passes against a fake LAN (fping and the ARP list answered from a table of
// hosts, pauses counted, no thread): found by MAC, the /22 and /16 sweeps, the retry budgets,
// a request during a sweep, a disable in the middle, the keep-alive of a moved camera and the
// gateway restart; the finder's own pauses on the fake board clock after a jump of it.
#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include "network/mod_fing.h"
#include "sim/sim_platform.h"
#include "wifi_env.h"

TEST(fing_range, blocks_host_part_and_base)
{
    static const struct {
        u32 n;
        const char *adr;
        u32 blocks, h;
        const char *base, *first_last_of_last;
    } cases[] = {
        {24, "192.168.1.77", 1, 255, "192.168.1.0", "192.168.1.0-192.168.1.255"},
        {22, "10.77.6.9", 4, 255, "10.77.4.0", "10.77.7.0-10.77.7.255"},
        {16, "172.16.200.3", 256, 255, "172.16.0.0", "172.16.255.0-172.16.255.255"},
        {0, "10.1.2.3", 16777216, 255, "0.0.0.0", "255.255.255.0-255.255.255.255"},
        {26, "192.168.1.77", 1, 63, "192.168.1.64", "192.168.1.64-192.168.1.127"},
        {32, "192.168.1.77", 1, 0, "192.168.1.77", "192.168.1.77-192.168.1.77"},
    };
    auto dot = [](u32 a) {
        char b[16];
        snprintf(b, sizeof(b), "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
        return std::string(b);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        in_addr a;
        inet_pton(AF_INET, c.adr, &a);
        const fing_range_t r = fing_range_eva(c.n, ntohl(a.s_addr));
        EXPECT_EQ(r.blocks, c.blocks);
        EXPECT_EQ(r.h, c.h);
        EXPECT_EQ(dot(r.base), c.base);
        u32 f, l;
        fing_block_eva(r, r.blocks - 1, &f, &l);
        EXPECT_EQ(dot(f) + "-" + dot(l), c.first_last_of_last);
    }
}

TEST(fing_range, retry_budget_by_netmask)
{
    static const struct {
        u32 n, want;
    } cases[] = {{32, 10}, {24, 10}, {23, 3}, {22, 3}, {16, 3}, {15, 2}, {8, 2}, {0, 2}};
    for (const auto &c : cases) EXPECT_EQ(fing_retry_eva(c.n), c.want) << c.n;
}

TEST(fing_arp, lookup_of_a_mac_in_the_list)
{
    const char *mac = "00:1a:2b:3c:4d:99";
    const struct {
        const char *name;
        std::string list;
        const char *ip;
    } cases[] = {
        {"the camera's line", "? (10.77.0.20) at 00:1a:2b:3c:4d:99 [ether] on eth1\n", "10.77.0.20"},
        {"second line", "? (10.77.0.1) at 02:00:00:00:00:01 [ether] on eth1\n? (10.77.0.21) at 00:1a:2b:3c:4d:99 [ether] on eth1\n",
         "10.77.0.21"},
        {"not listed", "? (10.77.0.1) at 02:00:00:00:00:01 [ether] on eth1\n", ""},
        {"empty list", "", ""},
        {"part of a longer word", "? (10.77.0.5) at 00:1a:2b:3c:4d:990 [ether] on eth1\n", ""},
        {"no parentheses", "? 10.77.0.20 at 00:1a:2b:3c:4d:99 [ether] on eth1\n", ""},
        {"empty address", "? () at 00:1a:2b:3c:4d:99 [ether] on eth1\n", ""},
        {"address too long", "? (1000.1000.1000.100) at 00:1a:2b:3c:4d:99 [ether] on eth1\n", ""},
        {"not an address", "? (10.77.0.2$(x)) at 00:1a:2b:3c:4d:99 [ether] on eth1\n", ""},
        {"the MAC past 256 bytes", std::string("? (10.77.0.20) at ") + std::string(250, ' ') + "00:1a:2b:3c:4d:99\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char ip[16] = "";
        EXPECT_EQ(fing_arp_find(c.list, mac, ip, sizeof(ip)), c.ip[0] ? 1 : 0);
        EXPECT_STREQ(ip, c.ip);
    }
    char out[18];
    fing_mac_colon("001A2B3C4D99", out);
    EXPECT_STREQ(out, "00:1a:2b:3c:4d:99");
    static const struct {
        const char *text;
        int ok;
    } macs[] = {{"001A2B3C4D99", 1}, {"001a2b3c4d99", 1}, {"001A2B3C4D9", 0}, {"001A2B3C4D99A", 0}, {"001A2B3C4DZ9", 0},
                {"00:1A:2B:3C", 0}, {"", 0}};
    for (const auto &m : macs) EXPECT_EQ(fing_mac_ok(m.text), m.ok) << m.text;
}

namespace {
using wifi_test::par_as;

// The fake LAN: hosts by address; a ping of a range puts the hosts in it into the ARP list.
struct lan_t {
    std::map<std::string, std::string> hosts;           // address -> colon MAC
    std::map<std::string, std::string> arp;             // the ARP list
    bool gw_alive = true;
    std::vector<std::vector<std::string>> runs;
    std::function<void(size_t)> on_fping;               // called after each run with its number
    u32 pauses = 0;
};
lan_t lan;

u32 bin(const std::string &s)
{
    in_addr a;
    return inet_pton(AF_INET, s.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

int fake_fping(const std::vector<std::string> &argv)
{
    lan.runs.push_back(argv);
    int st = 1 << 8;
    if (std::find(argv.begin(), argv.end(), "-g") != argv.end()) {
        const u32 f = bin(argv[argv.size() - 2]), l = bin(argv.back());
        for (const auto &h : lan.hosts)
            if (bin(h.first) >= f && bin(h.first) <= l) {
                lan.arp[h.first] = h.second;
                if (f == l) st = 0;
            }
    } else {
        st = lan.gw_alive ? 0 : 1 << 8;
    }
    if (lan.on_fping) lan.on_fping(lan.runs.size());
    return st;
}

int fake_arp(std::string *out)
{
    out->clear();
    for (const auto &e : lan.arp) *out += "? (" + e.first + ") at " + e.second + " [ether] on eth1\n";
    return 1;
}

void fake_pause(u32 /*ms*/)
{
    lan.pauses++;
    fing_var.ena_run = fing_var.ena;            // the finder thread applies the request
}

const fing_ops_t fake_ops = {fake_fping, fake_arp, fake_pause};

class fing : public wifi_env {
protected:
    void SetUp() override
    {
        wifi_env::SetUp();
        lan = {};
        fing_ops_set(&fake_ops);
        mod_fing(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        fing_ops_set(nullptr);
        wifi_env::TearDown();
    }
    void ena(u32 on, const char *adr = "10.77.0.9", u32 bits = 24, const char *gw = "10.77.0.1")
    {
        fing_ena_msg_t m = {};
        m.req.ena_flg = on;
        snprintf(m.req.adr, sizeof(m.req.adr), "%s", adr);
        snprintf(m.req.gw, sizeof(m.req.gw), "%s", gw);
        m.req.mask_bits = bits;
        mod_fing(MOD_EVE_FING_ENA, MOD_NETMAN, &m);
    }
    void ask(u32 slot, const char *mac, u32 on = 1, u32 dev_id = 40)
    {
        fing_discovery_par_t d = {};
        d.ena_flg = static_cast<u8>(on);
        d.slot = static_cast<u8>(slot);
        d.dev_id = dev_id;
        snprintf(d.mac_str, sizeof(d.mac_str), "%.*s", static_cast<int>(sizeof(d.mac_str) - 1), mac);   // cut to the field
        mod_fing(MOD_EVE_FING_DISCOVERY, MOD_TVCC, &d);
    }
    // The addresses found, as "slot dev ip" to MOD_TVCC, since the last call.
    std::vector<std::string> found(void)
    {
        std::vector<std::string> v;
        for (const auto &p : take())
            if (p.eve == MOD_EVE_TVCC_IP_FOUND) {
                const auto f = par_as<fing_ip_found_par_t>(p);
                v.push_back(std::to_string(p.dest == MOD_TVCC) + " " + std::to_string(f.slot) + " " +
                            std::to_string(f.dev_id) + " " + f.ip_str);
            }
        return v;
    }
    // The first addresses of the sweep's fping runs so far.
    std::vector<std::string> blocks(void)
    {
        std::vector<std::string> v;
        for (const auto &r : lan.runs)
            if (r.size() == 9 && r[4] == "1") v.push_back(r[7]);
        return v;
    }
    void passes(u32 n)
    {
        for (u32 i = 0; i < n; i++) fing_thread_pass();
    }
};
}   // namespace

// A DHCP camera in a /24: one block pinged with the Part's arguments, found by its MAC, the
// requester told; asked again with the same MAC: answered at once, no ping.
TEST_F(fing, camera_in_a_24_found_by_mac_then_answered_at_once)
{
    lan.hosts = {{"10.77.0.1", "02:00:00:00:00:01"}, {"10.77.0.20", "00:1a:2b:3c:4d:99"}};
    ena(1);
    ask(1, "001A2B3C4D99");
    passes(2);
    ASSERT_EQ(lan.runs.size(), 1u);
    EXPECT_EQ(lan.runs[0], (std::vector<std::string>{"/usr/bin/fping", "-c", "1", "-r", "1", "-g", "-q", "10.77.0.0",
                                                     "10.77.0.255"}));
    EXPECT_EQ(found(), (std::vector<std::string>{"1 1 40 10.77.0.20"}));
    EXPECT_EQ(fing_var.item_tbl[1].st, FING_ST_FOUND);
    ask(1, "001a2b3c4d99");
    EXPECT_EQ(found(), (std::vector<std::string>{"1 1 40 10.77.0.20"}));
    passes(3);
    EXPECT_EQ(lan.runs.size(), 1u);
    // requests the finder must refuse: bad MAC, slot out of range, finder disabled
    ask(2, "00:1a:2b:3c:4d");
    ask(4, "001A2B3C4D98");
    EXPECT_EQ(fing_var.item_tbl[2].st, FING_ST_IDLE);
    ena(0);
    ask(3, "001A2B3C4D98");
    EXPECT_EQ(fing_var.item_tbl[3].st, FING_ST_IDLE);
}

// Retry budgets: a camera absent from the LAN is given up after 10 full sweeps of a /24, 3 of a
// /22 (4 blocks each) and 2 of a /15; a /16 starts at the block the last sweep stopped in.
TEST_F(fing, absent_camera_given_up_after_the_budget)
{
    static const struct {
        u32 bits;
        u32 sweeps, blocks;
    } cases[] = {{24, 10, 1}, {22, 3, 4}, {15, 2, 512}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        mod_fing(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        lan = {};
        ena(1, "10.77.0.9", c.bits);
        ask(0, "001A2B3C4D99");
        passes(c.sweeps * 2 + 5);
        EXPECT_EQ(blocks().size(), c.sweeps * c.blocks);
        EXPECT_EQ(fing_var.item_tbl[0].st, FING_ST_IDLE);
        EXPECT_TRUE(found().empty());
    }
}

// The /22 of 4 blocks: the camera in the third is found after three runs; a request during the
// second run abandons the sweep, the next one starts again at block 0; a disable in the middle
// keeps the block it stopped in for the next sweep.
TEST_F(fing, sweep_of_a_22_restart_and_resume)
{
    lan.hosts = {{"10.77.6.33", "00:1a:2b:3c:4d:99"}};
    ena(1, "10.77.5.9", 22);
    ask(0, "001A2B3C4D99");
    passes(1);
    EXPECT_EQ(blocks(), (std::vector<std::string>{"10.77.4.0", "10.77.5.0", "10.77.6.0"}));
    EXPECT_EQ(found(), (std::vector<std::string>{"1 0 40 10.77.6.33"}));
    EXPECT_EQ(fing_var.subnet_ind, 0u);

    // a new request during the second block
    lan.runs.clear();
    lan.on_fping = [&](size_t n) {
        if (n == 2) ask(2, "001A2B3C4D77");
    };
    ask(1, "001A2B3C4D88");
    passes(1);
    EXPECT_EQ(blocks(), (std::vector<std::string>{"10.77.4.0", "10.77.5.0"}));
    lan.on_fping = nullptr;
    lan.runs.clear();
    passes(1);
    EXPECT_EQ(blocks(), (std::vector<std::string>{"10.77.4.0", "10.77.5.0", "10.77.6.0", "10.77.7.0"}));

    // disabled while block 10.77.5.0 is pinged: the next sweep goes on from that block
    lan.runs.clear();
    lan.on_fping = [&](size_t n) {
        if (n == 2) __atomic_store_n(&fing_var.ena, 0u, __ATOMIC_RELEASE);
    };
    passes(1);
    EXPECT_EQ(fing_var.subnet_ind, 1u);
    lan.on_fping = nullptr;
    lan.runs.clear();
    ena(1, "10.77.5.9", 22);
    ask(1, "001A2B3C4D88");
    passes(1);
    ASSERT_FALSE(blocks().empty());
    EXPECT_EQ(blocks().front(), "10.77.5.0");
}

// The keep-alive after 600 passes: a camera that answers at its address with its MAC stays; the
// host moved: searched again (no retry limit) and found at its new address; the gateway gone
// with the reboot setting: one Wi-Fi restart asked, none without it or while MOD_WIFI is busy.
TEST_F(fing, keep_alive_moved_camera_and_gateway)
{
    open_db(true);
    lan.hosts = {{"10.77.0.20", "00:1a:2b:3c:4d:99"}};
    ena(1);
    ask(0, "001A2B3C4D99");
    passes(1);
    ASSERT_EQ(found().size(), 1u);
    lan.runs.clear();
    passes(FING_KEEP_ALIVE_PASSES - 1);
    EXPECT_TRUE(lan.runs.empty());
    passes(1);
    ASSERT_EQ(lan.runs.size(), 2u);
    EXPECT_EQ(lan.runs[0], (std::vector<std::string>{"/usr/bin/fping", "-c", "1", "-r", "20", "-g", "-q", "10.77.0.20",
                                                     "10.77.0.20"}));
    EXPECT_EQ(lan.runs[1], (std::vector<std::string>{"/usr/bin/fping", "-r", "5", "-q", "10.77.0.1"}));
    EXPECT_EQ(fing_var.item_tbl[0].st, FING_ST_FOUND);

    // moved: the old entry aged out of the ARP list, the host at .44
    lan.hosts = {{"10.77.0.44", "00:1a:2b:3c:4d:99"}};
    lan.arp.clear();
    mod_fing_keep_alive_retrig();
    passes(FING_KEEP_ALIVE_PASSES);
    EXPECT_EQ(fing_var.item_tbl[0].st, FING_ST_SEARCH);
    EXPECT_EQ(fing_var.item_tbl[0].retry_cnt, 0u);
    lan.hosts.clear();                                  // away for longer than any budget
    passes(15);
    EXPECT_EQ(fing_var.item_tbl[0].st, FING_ST_SEARCH);
    lan.hosts = {{"10.77.0.44", "00:1a:2b:3c:4d:99"}};
    passes(1);
    EXPECT_EQ(found(), (std::vector<std::string>{"1 0 40 10.77.0.44"}));

    static const struct {
        const char *name;
        u32 reboot_flg, busy;
        int restarts, gw_runs;
    } cases[] = {{"reboot setting on", 1, 0, 1, 1}, {"setting off", 0, 0, 0, 1}, {"Wi-Fi busy", 1, 1, 0, 0}};
    lan.gw_alive = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_set_rec_t set = {};
        ASSERT_TRUE(app_db_set_load(&set));
        set.wifi_gateway_reboot_ena_flg = c.reboot_flg;
        ASSERT_TRUE(app_db_set_save(&set));
        wifi_var.scan_ena_flg = c.busy;
        take();
        lan.runs.clear();
        passes(FING_KEEP_ALIVE_PASSES);
        int restarts = 0, gw = 0;
        for (const auto &p : take()) restarts += p.dest == MOD_NETMAN && p.eve == MOD_EVE_NETMAN_WIFI_RESTART;
        for (const auto &r : lan.runs) gw += r.size() == 5;
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_EQ(gw, c.gw_runs);
    }
    wifi_var.scan_ena_flg = 0;
}

// The finder's own pauses on the board's clock (the fake one, standing still but for the test's
// moves): the clock jumps a keep-alive period after the sweep's tools, as the camera is told of
// its address and before the finder thread restarts its schedule. The keep-alive's passes then
// need no more of the clock (a jump lost there keeps the camera's loss unseen for a period).
TEST_F(fing, clock_jump_after_the_sweeps_tools_brings_the_next_keep_alive)
{
    lan.hosts = {{"10.77.0.20", "00:1a:2b:3c:4d:99"}};
    ena(1);
    ask(0, "001A2B3C4D99");
    static const fing_ops_t own_pauses = {fake_fping, fake_arp, nullptr};
    fing_ops_set(&own_pauses);
    mod_send_hook_set([](u32 dest, u32 from, u32 eve, const void *par, u32 len) {
        if (eve == MOD_EVE_TVCC_IP_FOUND) sim_mono_fake_add(FING_KEEP_ALIVE_PASSES * 500ull * 1000000ull);
        return wifi_test::hook(dest, from, eve, par, len);
    });
    passes(1);
    mod_send_hook_set(wifi_test::hook);
    ASSERT_EQ(found().size(), 1u);
    lan.runs.clear();
    // on another thread: a pause that waits for the still clock would never end (the bound only
    // keeps a failure from hanging the test; the exit ends such a pause)
    auto run = std::async(std::launch::async, [] {
        for (u32 i = 0; i < FING_KEEP_ALIVE_PASSES; i++) fing_thread_pass();
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a keep-alive pass waits for the board's clock: the jump was lost";
        mod_fing(MOD_EVE_EXIT, MOD_NUM, nullptr);
    }
    run.get();
    ASSERT_FALSE(lan.runs.empty());
    EXPECT_EQ(lan.runs[0], (std::vector<std::string>{"/usr/bin/fping", "-c", "1", "-r", "20", "-g", "-q", "10.77.0.20",
                                                     "10.77.0.20"}));
}

// A disable: fping killed, searching items idle, found ones kept, MOD_TVCC told to re-request.
TEST_F(fing, disable_keeps_found_items_and_tells_the_cameras)
{
    lan.hosts = {{"10.77.0.20", "00:1a:2b:3c:4d:99"}};
    ena(1);
    ask(0, "001A2B3C4D99");
    passes(1);
    ask(1, "001A2B3C4D11");
    take();
    sim_commands_clear();
    ena(0);
    EXPECT_EQ(fing_var.item_tbl[0].st, FING_ST_FOUND);
    EXPECT_EQ(fing_var.item_tbl[1].st, FING_ST_IDLE);
    int restart = 0;
    for (const auto &p : take()) restart += p.dest == MOD_TVCC && p.eve == MOD_EVE_TVCC_FING_RESTART;
    EXPECT_EQ(restart, 1);
    std::string cmds;
    for (const auto &c : sim_commands_get()) cmds += c + "\n";
    EXPECT_NE(cmds.find("shell killall -TERM fping"), std::string::npos) << cmds;
}
