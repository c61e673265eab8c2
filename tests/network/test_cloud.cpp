// MOD_CLOUD: the Requests it asks of MOD_TERM on enabling and every 300 s, a package update run
// step by step, the remote-management window, the sign and the token; the handler is called
// directly with the panel clock injected and every post caught.
#include <mxml.h>
#include <cstring>
#include <string>
#include <vector>
#include "../telephony/vig_env.h"
#include "network/mod_cloud.h"
#include "runtime/mod.h"
#include "runtime/mod_eve.h"
#include "runtime/mod_int.h"
#include "runtime/timer.h"
#include "sim/sim_platform.h"
#include "terminal/terminal.h"

namespace {
struct post_t {
    u32 dest, eve;
    std::vector<u8> par;
    u32 word(u32 ofs) const
    {
        u32 w = 0;
        if (ofs + 4 <= par.size()) memcpy(&w, par.data() + ofs, 4);
        return w;
    }
};
std::vector<post_t> posts;
bool timer_busy_flg = false;         // the module's last tick still queued: a new one is refused
int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    if (timer_busy_flg && eve == MOD_EVE_SYSTEM_TIMER) return 0;
    post_t p{dest, eve, {}};
    if (par) p.par.assign(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + len);
    posts.push_back(p);
    return 1;
}
constexpr u32 KIND_OFS = 64, PAY_OFS = 68;

// What MOD_CLOUD asked, in order: "REG", "INFO", "DEL", "FILE<n>", "ERR" (error list), "IND<k>"
// (indications 18, 19), "PROG<status>:<cur>/<total>", "TCP<server>,<on>" (to MOD_NETMAN).
std::string trace(void)
{
    static const char *const kinds[] = {"INFO", "REG", "FILE", "DEL"};
    std::string s;
    for (const post_t &p : posts) {
        std::string w;
        if (p.dest == MOD_TERM && p.eve == MOD_EVE_TERM_CLOUD_REQ) {
            const u32 k = p.word(KIND_OFS);
            w = k < 4 ? kinds[k] : "?";
            if (k == CLOUD_REQ_FILE) w += std::to_string(p.word(PAY_OFS));
        } else if (p.dest == MOD_TERM && p.eve == 110) {
            const u32 k = p.word(KIND_OFS);
            if (k == TERM_IND_UTILITY_PROGRESS_KIND)
                w = "PROG" + std::to_string(p.word(PAY_OFS)) + ":" + std::to_string(p.word(PAY_OFS + 4)) + "/" +
                    std::to_string(p.word(PAY_OFS + 8));
            else if (k == TERM_IND_STATUS_CLOUD || k == TERM_IND_STATUS_TELEGEST) w = "IND" + std::to_string(k);
            else w = "ERR";
        } else if (p.dest == MOD_NETMAN && p.eve == MOD_EVE_NETMAN_TCP_SERVER_ENA) {
            w = "TCP" + std::to_string(p.word(0)) + "," + std::to_string(p.word(4));
        } else {
            continue;
        }
        s += (s.empty() ? "" : " ") + w;
    }
    return s;
}
}   // namespace

class cloud : public vig_env {
protected:
    void SetUp() override
    {
        vig_env::SetUp();
        posts.clear();
        mod_send_hook_set(hook);
        mod_cloud(MOD_EVE_INSTALL, MOD_APP, nullptr);
        mod_cloud(MOD_EVE_START, MOD_APP, nullptr);
    }
    void TearDown() override
    {
        mod_send_hook_set(nullptr);
        vig_env::TearDown();
    }
    static void setting(u32 on)
    {
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.cloud_ena_flg = on;
        ASSERT_EQ(app_db_set_save(&s), 1u);
    }
    static void ena(u32 flg)
    {
        mod_cloud(MOD_EVE_CLOUD_ENA, MOD_CEN, &flg);
    }
    static void secs(u32 n)
    {
        const mod_timer_par_t t = {SVC_HW_TIMER_CLOUD, 0};
        for (u32 i = 0; i < n; i++) mod_cloud(MOD_EVE_SYSTEM_TIMER, MOD_CLOUD, const_cast<mod_timer_par_t *>(&t));
    }
    // Offered versions: every component 1.00.00, those of newer one step above the installed.
    static void offer(std::initializer_list<u32> newer, u32 missing = SYS_VER_NUM)
    {
        for (u32 i = 0; i < SYS_VER_NUM; i++) {
            snprintf(sys.local_ver.str[i], sizeof(sys.local_ver.str[i]), "1.00.00");
            sys.local_ver.num[i] = 10000;
            snprintf(sys.cloud_ver.str[i], sizeof(sys.cloud_ver.str[i]), i == missing ? "" : "1.00.00");
            sys.cloud_ver.num[i] = 10000;
        }
        for (u32 i : newer) sys.cloud_ver.num[i] = 10001;
    }
};

TEST_F(cloud, enable_registers_at_once_and_refreshes_every_300_s)
{
    setting(1);
    ena(1);
    EXPECT_EQ(mod_cloud_ena_tst(), 1u);
    EXPECT_EQ(trace(), "IND18 REG TCP6,1") << "registered over the cloud connection it opens";
    posts.clear();
    secs(299);
    EXPECT_EQ(trace(), "");
    secs(1);
    EXPECT_EQ(trace(), "REG") << "still unregistered after 300 s: REGISTER again";
    mod_cloud_registered_set(1);
    EXPECT_EQ(mod_cloud_registered_ts_get(), NOW);
    posts.clear();
    secs(300);
    EXPECT_EQ(trace(), "DEL INFO ERR");
    posts.clear();
    secs(300);
    EXPECT_EQ(trace(), "DEL INFO ERR");

    // off: the timer's steps ask nothing more of a disabled link, the registration stays
    posts.clear();
    ena(0);
    EXPECT_EQ(mod_cloud_ena_tst(), 0u);
    EXPECT_EQ(trace(), "TCP6,0");
    EXPECT_EQ(mod_cloud_registered_ts_get(), NOW);
}

// The enabling's REGISTER goes before the connection it opens is up: a new cloud connection of
// an enabled, unregistered link asks again; nothing once registered or with the link off.
TEST_F(cloud, a_new_cloud_connection_registers_while_unregistered)
{
    setting(1);
    ena(1);
    posts.clear();
    mod_cloud_conn_up();
    EXPECT_EQ(trace(), "REG");
    mod_cloud_registered_set(1);
    posts.clear();
    mod_cloud_conn_up();
    EXPECT_EQ(trace(), "");
    mod_cloud_registered_set(0);
    ena(0);
    posts.clear();
    mod_cloud_conn_up();
    EXPECT_EQ(trace(), "");
}

TEST_F(cloud, enabling_follows_the_setting)
{
    static const struct { const char *name; u32 setting, flg, on; const char *trace; } cases[] = {
        {"flag and setting", 1, 1, 1, "IND18 REG TCP6,1"},
        {"setting off", 0, 1, 0, "TCP6,0"},
        {"flag off", 1, 0, 0, "TCP6,0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_cloud(MOD_EVE_INSTALL, MOD_APP, nullptr);
        posts.clear();
        setting(c.setting);
        ena(c.flg);
        EXPECT_EQ(mod_cloud_ena_tst(), c.on);
        EXPECT_EQ(trace(), c.trace);
    }
}

TEST_F(cloud, update_fetches_the_newer_components_in_order)
{
    setting(1);
    ena(1);
    mod_cloud_registered_set(1);
    offer({0, 5});
    EXPECT_EQ(mod_cloud_update_check(), 1u);
    ASSERT_EQ(mod_cloud_update_start(1), 1u);
    EXPECT_EQ(mod_cloud_update_start(1), 0u) << "one update at a time";
    posts.clear();
    secs(1);
    EXPECT_EQ(trace(), "FILE0 PROG0:1/12");
    mod_cloud_update_file_signal(0);
    posts.clear();
    secs(1);
    EXPECT_EQ(trace(), "FILE5 PROG0:6/12");
    mod_cloud_update_file_signal(5);
    posts.clear();
    secs(1);
    EXPECT_EQ(trace(), "PROG1:0/0");
    EXPECT_EQ(cloud_var.upd_st, CLOUD_UPD_IDLE);
}

TEST_F(cloud, update_refusals_and_failures)
{
    setting(1);
    ena(1);
    // nothing newer, one offer missing, not registered: no update
    offer({});
    EXPECT_EQ(mod_cloud_update_check(), 0u);
    offer({3}, 7);
    EXPECT_EQ(mod_cloud_update_check(), 0u) << "every offered version must be known";
    offer({3});
    EXPECT_EQ(mod_cloud_update_start(1), 0u) << "not registered";

    // a package that never comes: KO after 300 s
    mod_cloud_registered_set(1);
    ASSERT_EQ(mod_cloud_update_start(1), 1u);
    secs(1);
    posts.clear();
    secs(300);                          // the wait runs out; the next step reports
    EXPECT_EQ(trace().find("PROG"), std::string::npos) << trace();
    secs(1);
    EXPECT_NE(trace().find("PROG2:0/0"), std::string::npos) << trace();
    EXPECT_EQ(cloud_var.upd_st, CLOUD_UPD_IDLE);

    // an ERROR answer (index 12) and the registration lost during a run: KO at the next step
    for (u32 lose : {0u, 1u}) {
        SCOPED_TRACE(lose ? "registration lost" : "error answer");
        ASSERT_EQ(mod_cloud_update_start(1), 1u);
        secs(1);
        if (lose) mod_cloud_registered_set(0);
        else mod_cloud_update_file_signal(12);
        posts.clear();
        secs(1);
        EXPECT_NE(trace().find("PROG2:0/0"), std::string::npos) << trace();
        mod_cloud_registered_set(1);
    }
    // a signal with no update running is ignored
    mod_cloud_update_file_signal(2);
    EXPECT_EQ(cloud_var.upd_st, CLOUD_UPD_IDLE);
}

TEST_F(cloud, remote_management_slot_closed_300_s_after_the_last_retrigger)
{
    setting(1);
    ena(1);
    for (u32 i = 0; i < 250; i++) {
        mod_cloud(MOD_EVE_CLOUD_TELEGEST_RETRIG, MOD_CEN, nullptr);
        secs(1);
    }
    mod_cloud(MOD_EVE_CLOUD_TELEGEST_RETRIG, MOD_CEN, nullptr);
    posts.clear();
    secs(299);
    EXPECT_EQ(trace().find("TCP7"), std::string::npos);
    secs(1);
    EXPECT_NE(trace().find("TCP7,0"), std::string::npos) << trace();
    posts.clear();
    secs(600);
    EXPECT_EQ(trace().find("TCP7"), std::string::npos) << "closed once";

    mod_cloud(MOD_EVE_CLOUD_TELEGEST_ON, MOD_CEN, nullptr);
    EXPECT_EQ(cloud_var.telegest_flg, 1u);
    mod_cloud(MOD_EVE_CLOUD_TELEGEST_OFF, MOD_CEN, nullptr);
    EXPECT_EQ(cloud_var.telegest_flg, 0u);
    EXPECT_NE(trace().find("IND19 IND19"), std::string::npos);
}

// The board's timer fires a late step once (a busy main loop, the clock moved on): the step then
// stands for every second that passed, so the refresh and the window keep their 300 s.
// The seconds of a timer step are those of the board's clock its timer counted: a late main-loop
// step (the part of a second already gone kept for the next) and ticks refused while the last one
// was still queued count as well, at most one refresh period in one step.
TEST_F(cloud, a_late_step_counts_the_seconds_that_passed)
{
    constexpr u64 S = 1000000000ull;
    sim_mono_fake_set(1, 1000 * S);
    struct real_clock_t {
        ~real_clock_t()
        {
            timer_busy_flg = false;
            sim_mono_fake_set(0, 0);
        }
    } real_clock;
    // one main-loop step after ns on the board's clock; the ticks it gave handled by MOD_CLOUD
    auto loop_step = [](u64 ns) {
        sim_mono_fake_add(ns);
        const size_t n = posts.size();
        drv_hw_timing_proc();
        std::vector<post_t> ticks;
        for (size_t i = n; i < posts.size();)
            if (posts[i].dest == MOD_CLOUD && posts[i].eve == MOD_EVE_SYSTEM_TIMER) {
                ticks.push_back(posts[i]);
                posts.erase(posts.begin() + static_cast<long>(i));
            } else {
                i++;
            }
        for (auto &t : ticks) mod_cloud(MOD_EVE_SYSTEM_TIMER, MOD_CLOUD, t.par.data());
    };
    setting(1);
    ena(1);
    mod_cloud_registered_set(1);
    posts.clear();
    loop_step(299 * S + S / 2);
    EXPECT_EQ(trace(), "") << "299.5 s: not yet";
    loop_step(S / 2);
    EXPECT_EQ(trace(), "DEL INFO ERR") << "300 s in two steps";

    // the remote-management window: 300 s after the last retrigger, whatever the number of steps
    mod_cloud(MOD_EVE_CLOUD_TELEGEST_RETRIG, MOD_CEN, nullptr);
    posts.clear();
    loop_step(299 * S);
    EXPECT_EQ(trace().find("TCP7"), std::string::npos) << trace();
    loop_step(S);
    EXPECT_NE(trace().find("TCP7,0"), std::string::npos) << trace();

    // an hour at once: one refresh, not twelve; ticks handled on time count one second each
    posts.clear();
    loop_step(3600 * S);
    EXPECT_EQ(trace(), "DEL INFO ERR");
    posts.clear();
    for (u32 i = 0; i < 300; i++) loop_step(S);
    EXPECT_EQ(trace(), "DEL INFO ERR");

    // 299 ticks refused behind a busy module, then one handled: 300 s
    posts.clear();
    timer_busy_flg = true;
    for (u32 i = 0; i < 299; i++) loop_step(S);
    timer_busy_flg = false;
    EXPECT_EQ(trace(), "");
    loop_step(S);
    EXPECT_EQ(trace(), "DEL INFO ERR");
}

TEST_F(cloud, sign_and_token_vectors)
{
    // reference values from an independent SHA-1 and Base64
    char out[CLOUD_TOKEN_LEN + 1];
    ASSERT_EQ(cloud_sign_make(1736942400, std::string(50, 'S').c_str(), out), 1);
    EXPECT_STREQ(out, "DDW0elSAlX7fYf0zNgTBw70s0eI=");
    u8 rnd[16];
    for (u32 i = 0; i < 16; i++) rnd[i] = static_cast<u8>(i);
    ASSERT_EQ(cloud_token_make("PNLTESTSERIAL", 1736942400, rnd, out), 1);
    EXPECT_STREQ(out, "MiIpkvzYoc8OIuTYKayI8u8puhg=");

    // a new token differs from the last one even within the same second (random part)
    char a[CLOUD_TOKEN_LEN + 1], b[CLOUD_TOKEN_LEN + 1], c[CLOUD_TOKEN_LEN + 1];
    mod_cloud_telegest_token_gen_get(1, a);
    mod_cloud_telegest_token_gen_get(0, b);
    mod_cloud_telegest_token_gen_get(1, c);
    EXPECT_EQ(strlen(a), CLOUD_TOKEN_LEN);
    EXPECT_STREQ(a, b);
    EXPECT_STRNE(a, c);

    // the Event's element gets an Authentication child signed with the salt of data/generic
    char salt[CLOUD_SALT_LEN + 1], want[CLOUD_TOKEN_LEN + 1];
    ASSERT_EQ(cloud_secret_rd(CLOUD_SALT_FILE, CLOUD_SALT_LEN, salt), 1);
    ASSERT_EQ(cloud_sign_make(1700000000, salt, want), 1);
    mxml_node_t *ev = mxmlNewElement(MXML_NO_PARENT, "Event");
    ASSERT_EQ(mod_cloud_event_auth_append(ev, 1700000000), 1);
    mxml_node_t *auth = mxmlFindElement(ev, ev, "Authentication", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_NE(auth, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(auth, "sign"), want);
    mxmlDelete(ev);
}
