// MOD_PPP: the link's states through a start and a stop, the start failures, a daemon that
// ignores the termination, the stop reasons, the pid file, the probes' counts and the probe's
// answer over a real connection; with the tic clock, the scripts and the modem faked.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <atomic>
#include <fstream>
#include <thread>
#include "../mail_camera/email_env.h"
#include "network/mod_ppp.h"
#include "network/network.h"
#include "runtime/mod_int.h"

namespace {
struct fake_t {
    u32 tic = 1000;
    std::vector<std::string> cmds;
    u32 iface = 0, alive = 0, pause_ok = 1, route_ok = 1, drops = 0, restores = 0, script = 1;
    std::vector<u32> pauses;
    u32 probe_res = 0;
    std::vector<std::string> probed;
} f;
int netman_restarts = 0;
int hook(u32 dest, u32 /*from*/, u32 eve, const void *, u32)
{
    if (dest == MOD_NETMAN && eve == 163) netman_restarts++;
    return 1;
}
const ppp_io_t io = {
    .tic_get = [] { return f.tic; },
    .sleep_ms = [](u32) {},
    .shell = [](const char *c) {
        f.cmds.push_back(c);
        return 0;
    },
    .probe = [](const char *iface) {
        f.probed.push_back(iface);
        return f.probe_res;
    },
    .iface_tst = [](const char *) { return f.iface; },
    .script_tst = [] { return f.script; },
    .pid_alive = [](int) { return f.alive; },
    .gsm_pause = [](u32 flag) {
        f.pauses.push_back(flag);
        return f.pause_ok;
    },
    .route_set = [](const char *) { return f.route_ok; },
    .cloud_drop = [] { f.drops++; },
    .wifi_restore = [] { f.restores++; },
};
// 1 when another thread can take the lock now.
bool free_elsewhere(u32 id)
{
    bool ok = false;
    std::thread t([&] {
        if (pthread_mutex_trylock(&sys.mutex[id]) == 0) {
            ok = true;
            pthread_mutex_unlock(&sys.mutex[id]);
        }
    });
    t.join();
    return ok;
}
}   // namespace

class ppp : public email_env {
protected:
    test_log log;
    void SetUp() override
    {
        email_env::SetUp();
        f = fake_t{};
        netman_restarts = 0;
        mod_send_hook_set(hook);
        ppp_var = {};
        ppp_io_set(&io);
        my_log_sink_set(test_log::sink, &log);
        bearers(0, 3, 3);
    }
    void TearDown() override
    {
        my_log_sink_set(nullptr, nullptr);
        ppp_io_set(nullptr);
        mod_send_hook_set(nullptr);
        ppp_var = {};
        email_env::TearDown();
    }
    static void cycles(u32 n, u32 tics = 0)
    {
        for (u32 i = 0; i < n; i++) {
            f.tic += tics;
            ppp_cycle();
        }
    }
    void pid_file(const std::string &text)
    {
        std::filesystem::create_directories(rpath("/var/run"));
        std::ofstream(rpath(PPP_PID_FILE)) << text;
    }
    // From start-up to a routed link: the modem lent, pon.sh running, "ppp0" up.
    void bring_up(void)
    {
        cycles(1);
        ASSERT_EQ(ppp_var.st, PPP_ST_IDLE);
        ppp_var.ena_flg = 1;
        mod_ppp_run_set(PPP_RUN_EMAIL, 1);
        cycles(2);                                  // idle -> starting, the start asked
        ASSERT_EQ(ppp_var.st, PPP_ST_START);
        ASSERT_EQ(ppp_var.on_req_flg, 1u);
        ppp_var.on_req_flg = 0;                     // the start-script thread took it
        ppp_var.pppd_on_flg = 1;
        f.iface = 1;
        cycles(3);
        ASSERT_EQ(ppp_var.st, PPP_ST_UP);
        ASSERT_EQ(mod_ppp_run_tst(), 1u);
    }
};

TEST_F(ppp, start_run_and_stop_with_the_modem_lent_and_given_back)
{
    ASSERT_NO_FATAL_FAILURE(bring_up());
    EXPECT_EQ(f.cmds.front(), "/etc/ppp/ins.sh");
    EXPECT_EQ(f.pauses, std::vector<u32>{1});
    EXPECT_TRUE(free_elsewhere(SYS_MUTEX_PPP));     // released once routed
    EXPECT_TRUE(free_elsewhere(SYS_MUTEX_WIFI));
    cycles(1);
    EXPECT_EQ(f.drops, 1u);                         // the cloud reconnects over ppp0
    // a mail queued for IP keeps the link up though nobody asks any more
    app_db_exe_email_rec_t m = mail_row("anna@example.test", 0, 3, 3, 3);
    mod_ppp_run_set(PPP_RUN_EMAIL, 0);
    cycles(3);
    EXPECT_EQ(ppp_var.st, PPP_ST_UP);
    EXPECT_GE(log.count("[PPP ] PPP_ACT PEND"), 3);
    app_db_exe_email_rec_delete(&m.id);
    pid_file("4242\n");
    f.alive = 1;
    cycles(1);                                      // stop reason run_msk
    EXPECT_EQ(ppp_var.st, PPP_ST_STOP);
    EXPECT_EQ(log.count("[PPP ] STOP REQ: run_msk"), 1);
    EXPECT_EQ(f.drops, 2u);
    EXPECT_FALSE(free_elsewhere(SYS_MUTEX_PPP));    // held through the stop
    cycles(1);
    EXPECT_EQ(f.cmds.back(), "kill -15 4242");
    ppp_var.pppd_on_flg = 0;                        // pon.sh returned
    f.iface = 0;
    cycles(2);
    EXPECT_EQ(ppp_var.st, PPP_ST_STOP);             // the daemon's process is still there
    f.alive = 0;
    cycles(2);
    EXPECT_EQ(ppp_var.st, PPP_ST_IDLE);
    EXPECT_EQ(f.pauses, (std::vector<u32>{1, 0}));
    EXPECT_EQ(f.restores, 1u);
    EXPECT_TRUE(free_elsewhere(SYS_MUTEX_PPP));
    EXPECT_TRUE(free_elsewhere(SYS_MUTEX_WIFI));
    EXPECT_EQ(mod_ppp_idle_tst(), 1u);
    // without the start script the modem is not taken
    f.script = 0;
    mod_ppp_run_set(PPP_RUN_VIG, 1);
    cycles(3);
    EXPECT_EQ(ppp_var.st, PPP_ST_IDLE);
    EXPECT_EQ(f.pauses, (std::vector<u32>{1, 0}));
}

TEST_F(ppp, start_failures_end_in_the_stop_sequence)
{
    static const struct {
        const char *name;
        u32 pppd, iface, route, tics;
        const char *line;
    } cases[] = {
        {"pon.sh never runs", 0, 0, 1, 50, "PPP ON FAILURE A"},
        {"pon.sh ends before ppp0", 2, 0, 1, 0, "PPP ON FAILURE B"},
        {"ppp0 never comes", 1, 0, 1, 300, "PPP ON TIMEOUT A"},
        {"no route, ppp0 gone", 1, 2, 0, 0, "PPP ON FAILURE X"},
        {"no route, pon.sh ended", 1, 3, 0, 0, "PPP ON FAILURE Y"},
        {"no route for 30 s", 1, 1, 0, 300, "PPP ON TIMEOUT Z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        f = fake_t{};
        ppp_var = {};
        ppp_io_set(&io);
        log.clear();
        cycles(1);
        ppp_var.ena_flg = 1;
        mod_ppp_run_set(PPP_RUN_VIG, 1);
        f.route_ok = c.route;
        cycles(2);
        ASSERT_EQ(ppp_var.st, PPP_ST_START);
        if (c.pppd) ppp_var.pppd_on_flg = 1;
        if (c.iface) f.iface = 1;
        cycles(1);                                  // sub 1 -> 2 once pon.sh runs
        if (c.pppd == 2) ppp_var.pppd_on_flg = 0;
        if (c.iface) cycles(1);                     // sub 2 -> 3
        if (c.iface == 2) f.iface = 0;
        if (c.iface == 3) ppp_var.pppd_on_flg = 0;
        cycles(1, c.tics);
        EXPECT_EQ(log.count(std::string("[PPP ] ################################## ") + c.line), 1);
        EXPECT_EQ(ppp_var.st, PPP_ST_STOP);
        ppp_var.pppd_on_flg = 0;
        f.iface = 0;
        cycles(5);
        EXPECT_EQ(ppp_var.st, PPP_ST_IDLE);
        EXPECT_EQ(log.count("kill pppd skipped!!!"), 1);    // no pid file
        EXPECT_TRUE(free_elsewhere(SYS_MUTEX_PPP));
    }
}

TEST_F(ppp, a_daemon_that_ignores_the_termination_is_ended_again_30_s_later)
{
    ASSERT_NO_FATAL_FAILURE(bring_up());
    pid_file("777");
    f.alive = 1;
    ppp_var.ena_flg = 0;                            // the modem left the network
    cycles(2);
    ASSERT_EQ(ppp_var.st, PPP_ST_STOP);
    EXPECT_EQ(log.count("[PPP ] STOP REQ: ena_flg"), 1);
    cycles(1);
    EXPECT_EQ(std::count(f.cmds.begin(), f.cmds.end(), "kill -15 777"), 1);
    cycles(1, 299);
    EXPECT_EQ(std::count(f.cmds.begin(), f.cmds.end(), "kill -15 777"), 1);
    cycles(1, 1);                                   // 30 s: again
    EXPECT_EQ(log.count("PPP ON FAILURE C"), 1);
    cycles(1);
    EXPECT_EQ(std::count(f.cmds.begin(), f.cmds.end(), "kill -15 777"), 2);
    // the modem refusing to resume keeps the last step
    ppp_var.pppd_on_flg = 0;
    f.iface = 0;
    f.alive = 0;
    f.pause_ok = 0;
    cycles(6);
    EXPECT_EQ(ppp_var.st, PPP_ST_STOP);
    f.pause_ok = 1;
    cycles(1);
    EXPECT_EQ(ppp_var.st, PPP_ST_IDLE);
}

TEST_F(ppp, the_pid_file_names_a_live_process_or_nothing)
{
    static const struct {
        const char *text;
        u32 alive;
        int want;
    } cases[] = {
        {"4242\n", 1, 4242}, {"4242", 0, 0}, {"abc\n", 1, 0}, {"0\n", 1, 0}, {"-5\n", 1, 0},
        {"1\n", 1, 0}, {"12 34\n", 1, 0}, {"", 1, 0}, {nullptr, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        std::filesystem::remove(rpath(PPP_PID_FILE));
        if (c.text) pid_file(c.text);
        f.alive = c.alive;
        EXPECT_EQ(ppp_pid_rd(), c.want);
    }
}

TEST_F(ppp, probe_counts_and_the_cloud_bit)
{
    snprintf(sys.wifi_iface_str, sizeof(sys.wifi_iface_str), "eth1");
    // three failures in a row clear the flag, one success sets it
    f.probe_res = 1;
    ppp_wifi_tst_step();
    EXPECT_EQ(mod_ppp_internet_run_tst(1), 1u);
    f.probe_res = 0;
    ppp_wifi_tst_step();
    ppp_wifi_tst_step();
    EXPECT_EQ(mod_ppp_internet_run_tst(1), 1u);
    EXPECT_EQ(ppp_wifi_tst_step(), 5000u);
    EXPECT_EQ(mod_ppp_internet_run_tst(1), 0u);
    f.probe_res = 1;
    EXPECT_EQ(ppp_wifi_tst_step(), 30000u);
    EXPECT_EQ(mod_ppp_internet_run_tst(1), 1u);
    EXPECT_EQ(f.probed.back(), "eth1");
    // no interface: a failure without a probe
    sys.wifi_iface_str[0] = '\0';
    const size_t n = f.probed.size();
    for (int i = 0; i < 3; i++) ppp_wifi_tst_step();
    EXPECT_EQ(f.probed.size(), n);
    EXPECT_EQ(mod_ppp_internet_run_tst(1), 0u);
    // the link's probe runs only with the 4G modem
    bearers(0, 1, 2);
    EXPECT_EQ(ppp_ppp_tst_step(), 2000u);
    EXPECT_EQ(mod_ppp_internet_run_tst(0), 0u);
    bearers(0, 3, 2);
    EXPECT_EQ(ppp_ppp_tst_step(), 10000u);
    EXPECT_EQ(f.probed.back(), "ppp0");
    EXPECT_EQ(mod_ppp_internet_run_tst(0), 1u);
    // the cloud wants the link while the LAN has no internet (cloud and modem data on)
    app_db_set_rec_t s;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    s.cloud_ena_flg = 1;
    s.wifi_internet_reboot_ena_flg = 1;
    ASSERT_EQ(app_db_set_save(&s), 1u);
    bearers(0, 3, 2, 1);
    ppp_var.st = PPP_ST_IDLE;
    ppp_var.last_wifi_ok = 1;
    ppp_var.wifi_ok_flg = 0;
    ppp_cycle();
    EXPECT_EQ(ppp_var.run_msk & PPP_RUN_CLOUD, PPP_RUN_CLOUD);
    EXPECT_EQ(netman_restarts, 1);                  // the LAN's internet was lost: the module restarts
    ppp_var.wifi_ok_flg = 1;
    ppp_cycle();
    EXPECT_EQ(ppp_var.run_msk & PPP_RUN_CLOUD, 0u);
    // after a Wi-Fi reconfiguration a loss restarts nothing
    sys.wifi_init_flg = 1;
    ppp_cycle();                                    // the flag must be proven again: cleared
    EXPECT_EQ(ppp_var.wifi_ok_flg, 0u);
    EXPECT_EQ(log.count("WIFI reinit. Reboot disabled"), 1);
    EXPECT_EQ(netman_restarts, 1);
    EXPECT_EQ(sys.wifi_init_flg, 0u);
}

TEST_F(ppp, probe_answer_over_a_real_connection)
{
    // a server on port 80 of loopback (root only), answering each connection with one text
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(lfd, 4) != 0) {
        close(lfd);
        GTEST_SKIP() << "machine: port 80 of loopback cannot be bound here";
    }
    ppp_io_set(nullptr);                            // the real probe, sleeps and all
    ppp_probe_host_load();
    ASSERT_STREQ(ppp_probe_host_get(), "127.0.0.1");
    static const struct {
        const char *answer;
        u32 ok;
    } cases[] = {
        {"HTTP/1.1 204 No Content\r\n\r\n", 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
        {"HTTP/1.1 2", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        std::string req;
        std::thread t([&] {
            int s = accept(lfd, nullptr, nullptr);
            if (s < 0) return;
            char b[512];
            ssize_t n = recv(s, b, sizeof(b), 0);
            if (n > 0) req.assign(b, static_cast<size_t>(n));
            if (c.answer[0]) send(s, c.answer, strlen(c.answer), MSG_NOSIGNAL);
            close(s);
        });
        EXPECT_EQ(internet_connection_tst("lo"), c.ok);
        t.join();
        EXPECT_EQ(req, "GET /generate_204 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    close(lfd);
}
