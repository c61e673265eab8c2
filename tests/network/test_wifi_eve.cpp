// The IP dispatcher's one-second step: cloud pushes after the registration hold, the SIA report
// before the mail, the outcome rules of a report (modem hand-off, retry, back-up receiver), the
// UDP report's local port, and what the 4G modem's panel does without internet.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <mutex>
#include <thread>
#include "network/network.h"
#include "../mail_camera/email_env.h"
#include "../mail_camera/smtp_test_util.h"
#include "../telephony/vig_link_env.h"
#include "network/mod_ppp.h"
#include "network/mod_wifi_eve.h"
#include "runtime/mod_int.h"
#include "terminal/terminal.h"
#include "sim/sim_vig.h"

namespace {
std::mutex mx;
std::vector<std::vector<u8>> inds;          // terminal indications posted
u32 reg_ts = 0, sleeps = 0;
int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    std::lock_guard<std::mutex> g(mx);
    if (dest == MOD_TERM && eve == MOD_EVE_TERM_IND && par)
        inds.emplace_back(static_cast<const u8 *>(par), static_cast<const u8 *>(par) + len);
    return 1;
}
const wifi_eve_io_t io = {
    .sleep_ms = [](u32) { sleeps++; },
    .registered_ts = [] { return reg_ts; },
};
u32 rd32(const std::vector<u8> &v, u32 ofs)
{
    u32 x = 0;
    memcpy(&x, v.data() + ofs, 4);
    return x;
}
}   // namespace

class wifi_eve : public email_env {
protected:
    void SetUp() override
    {
        email_env::SetUp();
        inds.clear();
        reg_ts = 0;
        sleeps = 0;
        mod_send_hook_set(hook);
        wifi_eve_io_set(&io);
        wifi_eve_var.vig_sec = 0;
        ppp_var = {};
        online(1);
    }
    void TearDown() override
    {
        wifi_eve_io_set(nullptr);
        mod_send_hook_set(nullptr);
        ppp_var = {};
        email_env::TearDown();
    }
    static void online(u32 on) { ppp_var.wifi_ok_flg = on; }
    static u32 push_put(u32 dev_id, u32 ts)
    {
        app_db_exe_push_rec_t p;
        app_db_exe_push_rec_getdef(&p);
        p.dev_id = dev_id;
        p.log_id = dev_id + 100;
        p.msg_eve_id = 3;
        p.area_msk = 5;
        p.dev_tvcc_filter_id = 9;
        p.ts = ts;
        EXPECT_EQ(app_db_exe_push_put(&p), 1u);
        return p.id;
    }
    // An IP report of receiver num (dev 3) to 127.0.0.1:port, back-up 127.0.0.1:alt_port.
    static app_db_exe_vig_rec_t report(u32 num, u16 port, u16 alt_port, u32 gsm, u32 wifi, u32 test = 0, u32 udp = 0)
    {
        app_db_exe_vig_rec_t g;
        app_db_exe_vig_rec_getdef(&g);
        g.type = 1;
        g.dev = 3;
        g.num = num;
        g.test_mode = test;
        g.gsm_live_cnt = gsm;
        g.wifi_live_cnt = wifi;
        g.udp_flg = udp;
        g.ts = NOW - 1;
        g.ord = app_vig_ord_next();
        g.accnt = 0x1234;
        snprintf(g.ip_adr_str, sizeof(g.ip_adr_str), "127.0.0.1");
        g.ip_port = port;
        if (alt_port) snprintf(g.ip_adr_alt_str, sizeof(g.ip_adr_alt_str), "127.0.0.1");
        g.ip_port_alt = alt_port;
        EXPECT_EQ(app_db_exe_vig_put(&g), 1u);
        return g;
    }
    static std::string pushes_left(void) { return qr("SELECT group_concat(dev_id) FROM tbl_exe_push"); }
};

TEST_F(wifi_eve, cloud_push_after_the_registration_hold_one_a_second)
{
    bearers(0, 0, 2);
    push_put(21, NOW - 2);
    push_put(22, NOW - 1);
    push_put(23, NOW + 50);                 // not due
    reg_ts = 0;                             // not registered
    wifi_eve_step_run();
    reg_ts = NOW - 5;                       // registered 5 s ago: held
    wifi_eve_step_run();
    reg_ts = NOW + 3;                       // a time after now counts as none
    wifi_eve_step_run();
    EXPECT_TRUE(inds.empty());
    reg_ts = NOW - 11;
    wifi_eve_step_run();
    EXPECT_EQ(pushes_left(), "22,23");
    wifi_eve_step_run();
    EXPECT_EQ(pushes_left(), "23");
    ASSERT_EQ(inds.size(), 2u);
    for (u32 i = 0; i < 2; i++) {
        const auto &v = inds[i];
        ASSERT_EQ(v.size(), MOD_TERM_IND_SIZE);
        EXPECT_STREQ(reinterpret_cast<const char *>(v.data()), "CLOUD");
        EXPECT_EQ(rd32(v, MOD_TERM_IND_KIND_OFS), 56u);
        const u32 o = MOD_TERM_IND_KIND_OFS + 4;
        EXPECT_EQ(rd32(v, o), 21 + i);                  // dev_id, log_id, msg_eve_id, area_msk, camera
        EXPECT_EQ(rd32(v, o + 4), 121 + i);
        EXPECT_EQ(rd32(v, o + 8), 3u);
        EXPECT_EQ(rd32(v, o + 12), 5u);
        EXPECT_EQ(rd32(v, o + 16), 9u);
    }
    // offline: nothing pushed, overdue rows pruned
    online(0);
    push_put(24, NOW - 301);
    wifi_eve_step_run();
    EXPECT_EQ(pushes_left(), "23");
    EXPECT_EQ(inds.size(), 2u);
}

TEST_F(wifi_eve, report_outcome_rules)
{
    static const struct {
        const char *name;
        u32 gsm_kind, gsm, wifi, test, bkup, alt;
        s32 dev;                            // -1 deleted
        u32 gsm_after, wifi_after, bkup_after, delay;
    } cases[] = {
        {"2G modem: moves to the modem in 5 s", 1, 3, 3, 0, 0, 1, 2, 3, 2, 0, 5},
        {"4G modem: stays on IP, modem count down", 3, 3, 3, 0, 0, 1, 3, 2, 2, 0, 5},
        {"a test is not moved: retried in 60 s", 1, 3, 3, 1, 0, 1, 3, 3, 2, 0, 60},
        {"no modem tries: retried in 60 s", 0, 0, 2, 0, 0, 1, 3, 0, 1, 0, 60},
        {"IP tries spent: the back-up with fresh counts", 1, 0, 1, 0, 0, 1, 2, 3, 3, 1, 60},
        {"IP tries spent, 4G: the back-up on IP", 3, 0, 1, 0, 0, 1, 3, 3, 3, 1, 60},
        {"IP tries spent, no modem: the back-up over IP only", 0, 0, 1, 0, 0, 1, 3, 0, 3, 1, 60},
        {"spent on the back-up: deleted", 1, 0, 1, 0, 1, 1, -1, 0, 0, 0, 0},
        {"spent, no back-up configured: deleted", 1, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0},
    };
    const u16 p = tsmtp::free_port(), q = tsmtp::free_port();      // nothing listens on them
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        bearers(0, c.gsm_kind, 2);
        sleeps = 0;
        app_db_exe_vig_rec_t r = report(4, p, c.alt ? q : 0, c.gsm, c.wifi, c.test);
        if (c.bkup) {
            r.bkup_flg = 1;
            ASSERT_EQ(app_db_exe_vig_rec_update(&r), 1u);
        }
        app_db_exe_vig_rec_t other = report(4, p, 0, 3, 3);         // the same receiver, later ord
        app_db_exe_vig_rec_t stranger = report(5, p, 0, 3, 3);      // another receiver
        EXPECT_EQ(wifi_vig_sia(), 1u);
        EXPECT_EQ(sleeps, 3u);                                      // three tries, a gap after each
        auto v = rows();
        const app_db_exe_vig_rec_t *got = nullptr;
        for (const auto &x : v)
            if (x.id == r.id) got = &x;
        if (c.dev < 0) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->dev, static_cast<u32>(c.dev));
            EXPECT_EQ(got->gsm_live_cnt, c.gsm_after);
            EXPECT_EQ(got->wifi_live_cnt, c.wifi_after);
            EXPECT_EQ(got->bkup_flg, c.bkup_after);
            EXPECT_EQ(got->ts, NOW + c.delay);
            for (const auto &x : v) {
                if (x.id == other.id) {
                    EXPECT_EQ(x.ts, NOW + c.delay);             // the receiver's others wait too
                }
                if (x.id == stranger.id) {
                    EXPECT_EQ(x.ts, NOW - 1);
                }
            }
        }
    }
}

TEST_F(wifi_eve, acknowledged_report_goes_and_the_mail_waits_a_second)
{
    ASSERT_EQ(sim_vig_start(0, 0), 1);
    struct stop_t {
        ~stop_t() { sim_vig_stop(); }
    } stop;
    sim_vig_account_set("1234", "");
    sim_vig_clock_set(NOW + 1);
    bearers(0, 1, 2);
    const u32 ch = channel_ip("1234", APP_VIG_PROT_SIA, "", sim_vig_tcp_port());
    app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
    auto v = rows();
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].dev, 3u);
    ASSERT_EQ(v[0].num, ch);
    store_test::clock_ts = NOW + 1;
    account("127.0.0.1", tsmtp::free_port());
    mail_row("anna@example.test", 0, 3, 0, 1);
    wifi_eve_step_run();                                    // the report
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(sim_vig_frames().size(), 1u);
    EXPECT_EQ(mails().size(), 1u);
    wifi_eve_step_run();                                    // then the mail (refused: deleted)
    EXPECT_TRUE(mails().empty());
}

TEST_F(wifi_eve, udp_report_leaves_from_the_primary_port_also_to_the_back_up)
{
    // a receiver on the back-up's port that answers from another port: the exchange ends at once
    int rx = socket(AF_INET, SOCK_DGRAM, 0), other = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr *>(&a), &l), 0);
    const u16 alt = ntohs(a.sin_port), primary = vig_link::free_udp_port();
    struct timeval tv = {10, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    u16 from_port = 0;
    std::thread t([&] {
        char b[1024];
        sockaddr_in s{};
        socklen_t sl = sizeof(s);
        if (recvfrom(rx, b, sizeof(b), 0, reinterpret_cast<sockaddr *>(&s), &sl) > 0) {
            from_port = ntohs(s.sin_port);
            sendto(other, "x", 1, 0, reinterpret_cast<sockaddr *>(&s), sl);
        }
    });
    bearers(0, 0, 2);
    const u32 ch = channel_ip("1234", APP_VIG_PROT_SIA, "", primary, 1);
    app_db_exe_vig_rec_t r = report(ch, primary, alt, 0, 3, 0, 1);
    r.bkup_flg = 1;
    ASSERT_EQ(app_db_exe_vig_rec_update(&r), 1u);
    EXPECT_EQ(wifi_vig_sia(), 1u);
    t.join();
    close(rx);
    close(other);
    EXPECT_EQ(from_port, primary);
    auto v = rows();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].wifi_live_cnt, 2u);                      // linked, not acknowledged
    EXPECT_EQ(v[0].ts, NOW + 60);
    EXPECT_EQ(sleeps, 0u);
}

TEST_F(wifi_eve, four_g_modem_without_internet_sends_nothing_and_prunes)
{
    bearers(0, 3, 2);
    online(0);
    // the data link may start (the modem registered, its script there): the rows wait for it
    ppp_io_t pio = *ppp_io();
    pio.script_tst = [] { return 1u; };
    ppp_io_set(&pio);
    ppp_var.ena_flg = 1;
    ppp_var.run_msk = PPP_RUN_EMAIL | PPP_RUN_VIG;
    const u16 p = tsmtp::free_port();
    report(4, p, 0, 3, 3);                                  // due, IP
    app_db_exe_email_rec_t m = mail_row("anna@example.test", 0, 3, 3, 3);
    mail_row("modem@example.test", 0, 2, 3, 0);             // on the modem: never pruned here
    wifi_eve_step_run();
    EXPECT_EQ(rows().size(), 1u);                           // not tried
    EXPECT_EQ(sleeps, 0u);
    EXPECT_EQ(mails().size(), 2u);
    EXPECT_EQ(ppp_var.run_msk, PPP_RUN_EMAIL | PPP_RUN_VIG);    // rows of bearer 3 are queued
    store_test::clock_ts = NOW + 300;                       // overdue by 301 s
    wifi_eve_step_run();
    EXPECT_TRUE(rows().empty());
    auto v = mails();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].to_str, "modem@example.test");
    EXPECT_EQ(ppp_var.run_msk, 0u);                         // nothing of bearer 3 left
    const app_db_dev_rec_t wifi = builtin("ALA102");
    EXPECT_EQ(log_rows(LOG_EVE_EMAIL_WIFI), std::to_string(wifi.id) + ":5:1");     // the event mail, failed
    (void)m;
}

namespace {
// The communicator test results posted (kind 48): "dev:result" each, 1 failed.
std::vector<std::string> test_results(void)
{
    std::lock_guard<std::mutex> g(mx);
    std::vector<std::string> v;
    for (const auto &x : inds)
        if (x.size() == MOD_TERM_IND_SIZE && rd32(x, MOD_TERM_IND_KIND_OFS) == 48)
            v.push_back(std::to_string(rd32(x, MOD_TERM_IND_KIND_OFS + 4)) + ":" + std::to_string(rd32(x, MOD_TERM_IND_KIND_OFS + 8)));
    return v;
}
}   // namespace

// With the 4G modem, no internet and a data link that cannot start (no start script, or the modem
// not registered), a due report is not left waiting: each step counts it as a try its receiver did
// not answer (no link tried, again in 60 s), logged failed, until its tries are spent; the
// communicator's test says failed. A report whose key cannot be used is never sent and fails at
// its first step.
TEST_F(wifi_eve, a_report_without_path_or_usable_key_fails_instead_of_waiting)
{
    const app_db_dev_rec_t wifi = builtin("ALA102");
    const std::string ko = std::to_string(wifi.id) + ":0:1";
    static const struct { const char *name; u32 gsm_kind, online, ena, script; const char *key; u32 steps; } cases[] = {
        {"4G, no start script", 3, 0, 1, 0, "", 3},
        {"4G, modem not registered", 3, 0, 0, 1, "", 3},
        {"a key of 31 digits", 0, 1, 0, 0, "00112233445566778899AABBCCDDEEF", 1},
        {"an unusable stored key", 0, 1, 0, 0, APP_DB_VIG_KEY_UNUSABLE, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_vig", nullptr, 0, nullptr), 1u);
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log; DELETE FROM tbl_vigilanza", nullptr), 1u);
        wifi_eve_var.vig_sec = 0;                   // no report yet this second
        {
            std::lock_guard<std::mutex> g(mx);
            inds.clear();
        }
        store_test::clock_ts = NOW;
        bearers(0, c.gsm_kind, 2);
        online(c.online);
        static u32 script;
        script = c.script;
        ppp_io_t pio = *ppp_io();
        pio.script_tst = [] { return script; };
        ppp_io_set(&pio);
        ppp_var.ena_flg = c.ena;
        sleeps = 0;
        const u32 ch = channel_ip("1234", APP_VIG_PROT_SIA);       // the log names it
        app_db_exe_vig_rec_t r = report(ch, tsmtp::free_port(), 0, 3, 3);
        snprintf(r.key_str, sizeof(r.key_str), "%s", c.key);
        ASSERT_EQ(app_db_exe_vig_rec_update(&r), 1u);
        for (u32 n = 1; n <= c.steps; n++) {
            SCOPED_TRACE(n);
            wifi_eve_step_run();
            auto v = rows();
            std::string want_log = ko;
            for (u32 k = 1; k < n; k++) want_log += "," + ko;
            EXPECT_EQ(log_rows(LOG_EVE_VIG), want_log);                 // each try logged failed
            if (n < c.steps) {
                ASSERT_EQ(v.size(), 1u);
                EXPECT_EQ(v[0].wifi_live_cnt, 3 - n);
                EXPECT_EQ(v[0].gsm_live_cnt, 3u);
                EXPECT_EQ(v[0].dev, 3u);
                EXPECT_EQ(v[0].ts, store_test::clock_ts + 60);
                store_test::clock_ts += 61;                             // due again
            } else {
                EXPECT_TRUE(v.empty());                                 // spent: gone
            }
        }
        EXPECT_EQ(sleeps, 0u);                                          // no link was tried
        const auto t = test_results();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back(), std::to_string(wifi.id) + ":1");
        ppp_io_set(nullptr);
    }
}

// A queued report wakes the dispatcher (the queue's event): it is taken as soon as its second is
// over (the wait polls the clock), not at the next step; one report a clock second, the step's
// included, so the second report waits for the next second.
TEST_F(wifi_eve, a_queued_report_is_taken_when_its_second_is_over)
{
    ASSERT_EQ(sim_vig_start(0, 0), 1);
    struct stop_t {
        ~stop_t() { sim_vig_stop(); }
    } stop;
    sim_vig_frames_clear();
    sim_vig_account_set("1234", "");
    sim_vig_clock_set(NOW + 1);
    bearers(0, 0, 2);
    channel_ip("1234", APP_VIG_PROT_SIA, "", sim_vig_tcp_port());
    static u32 polls;
    polls = 0;
    static const wifi_eve_io_t turn = {
        .sleep_ms = [](u32) {
            if (++polls == 3) store_test::clock_ts++;       // the clock turns during the third wait
        },
        .registered_ts = [] { return 0u; },
    };
    wifi_eve_io_set(&turn);
    store_test::clock_ts = NOW;
    inds.clear();
    app_vig_def_send(VIG_ALARM, nullptr, 1, 0, 0, nullptr);
    app_vig_def_send(VIG_TAMPER, nullptr, 1, 0, 0, nullptr);
    ASSERT_EQ(rows().size(), 2u);
    ASSERT_EQ(rows()[0].ts, NOW);                          // due once NOW is over
    EXPECT_EQ(mod_wifi_eve(MOD_EVE_WIFI_EVE_VIG, 0, nullptr), 1);
    EXPECT_EQ(polls, 3u);                                   // it waited for the turn, no longer
    EXPECT_EQ(store_test::clock_ts, NOW + 1);
    // both went over the one link (the receiver's next due report follows on it)
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(sim_vig_frames().size(), 2u);
    // nothing queued and due: the event waits for nothing
    EXPECT_EQ(mod_wifi_eve(MOD_EVE_WIFI_EVE_VIG, 0, nullptr), 1);
    EXPECT_EQ(polls, 3u);
    // one report a clock second: a report due in this second waits for the next one
    app_vig_def_send(VIG_PANIC, nullptr, 1, 0, 0, nullptr);
    store_test::clock_ts = NOW + 1;
    auto v = rows();
    ASSERT_EQ(v.size(), 1u);
    v[0].ts = NOW;                                          // due now
    ASSERT_EQ(app_db_exe_vig_rec_update(&v[0]), 1u);
    wifi_eve_step_run();
    EXPECT_EQ(rows().size(), 1u);
    store_test::clock_ts = NOW + 2;
    wifi_eve_step_run();
    EXPECT_TRUE(rows().empty());
    // woken in a second that had its report already: it waits for the next one
    app_vig_def_send(VIG_MEDIC, nullptr, 1, 0, 0, nullptr);
    store_test::clock_ts = NOW + 3;
    wifi_eve_var.vig_sec = NOW + 3;
    polls = 0;
    EXPECT_EQ(mod_wifi_eve(MOD_EVE_WIFI_EVE_VIG, 0, nullptr), 1);
    EXPECT_EQ(polls, 3u);
    EXPECT_EQ(store_test::clock_ts, NOW + 4);
    EXPECT_TRUE(rows().empty());
    wifi_eve_io_set(&io);
}
