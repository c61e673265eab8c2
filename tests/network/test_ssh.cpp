// MOD_SSH: the tunnels' configuration from the settings, the SSH client's arguments, the tunnel
// threads' steps (code check, client start and supervision, stop, restart, remote management),
// the pushes, the status log and the plant sharing; with the clock, the cloud requests and the
// client process faked. The cloud request itself against a loopback server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "../telephony/vig_env.h"
#include "network/mod_cloud.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/timer.h"
#include "terminal/terminal.h"

namespace {
// One recorded cloud request. A null credential pointer is stored as an empty auth, so the tests
// cannot tell "no credentials" from empty ones.
struct req_t {
    std::string host;
    u16 port;
    u32 tls;
    std::string path, auth;
};
// State behind the faked clock, cloud and client process. It sits at namespace scope because the
// lambdas in the tables below capture nothing; SetUp assigns a fresh fake_t, so no test inherits
// another's answers or records.
struct fake_t {
    u32 ms = 100000, now = 1736942400;
    std::vector<req_t> reqs;
    std::deque<std::string> answers;    // next answers ("" none, and then: no answer)
    std::string def_answ = "HTTP/1.1 200 OK\r\n\r\nOK";
    // Arguments of each client start asked for, failed ones included, so its size counts attempts
    // rather than running clients.
    std::vector<std::vector<std::string>> starts;
    std::vector<int> kills;
    // One alive flag serves both tunnels: clearing it ends whichever client is looked at next, and
    // any start sets it again.
    bool alive = true, start_ok = true;
} f;
std::vector<std::vector<u32>> inds;     // indications 18/19: kind, payload words 0 and 1

int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    // The indication's words begin 64 bytes into the payload and three are read, hence the minimum
    // of 64 + 3 * 4 = 76 bytes. They are copied out with memcpy, which needs no alignment of the
    // payload.
    if (dest == MOD_TERM && eve == 110 && par && len >= 76) {
        u32 w[3];
        memcpy(w, static_cast<const u8 *>(par) + 64, sizeof(w));
        if (w[0] == TERM_IND_STATUS_CLOUD || w[0] == TERM_IND_STATUS_TELEGEST) inds.push_back({w[0], w[1], w[2]});
    }
    return 1;
}
const ssh_child_ops_t child = {
    .start = [](const std::vector<std::string> &argv) {
        f.starts.push_back(argv);
        f.alive = true;
        return f.start_ok ? 4242 : 0;
    },
    .alive = [](int) { return f.alive ? 1 : 0; },
    .kill = [](int pid) {
        f.kills.push_back(pid);
        f.alive = false;
    },
};
// Clock and cloud requests as the module sees them. Each request is recorded before its answer is
// chosen: queued answers go first, in order, then def_answ for all later ones. An empty answer
// returns 0, which is how a test plays a lost request.
const ssh_io_t io = {
    .ms_get = [] { return f.ms; },
    .now = [] { return f.now; },
    .req = [](const char *host, u16 port, u32 tls, const char *path, const char *auth, std::string *answ) {
        f.reqs.push_back({host, port, tls, path, auth ? auth : ""});
        if (f.answers.empty()) {
            *answ = f.def_answ;
        } else {
            *answ = f.answers.front();
            f.answers.pop_front();
        }
        return answ->empty() ? 0 : 1;
    },
    .child = &child,
};

// Recorded paths that begin with the prefix, in the order sent; rfind with position 0 can match at
// the start alone, so a prefix found later in a path does not count.
std::vector<std::string> paths(const char *prefix)
{
    std::vector<std::string> v;
    for (const auto &r : f.reqs)
        if (r.path.rfind(prefix, 0) == 0) v.push_back(r.path);
    return v;
}
}   // namespace

// Fixture that drives the module by hand: events go straight to mod_ssh, the tunnel thread's work
// is done by calling ssh_tunnel_step, and time moves when steps advances the fake clock. Timeouts
// of several seconds are thus tested without waiting.
class ssh : public vig_env {
protected:
    void SetUp() override
    {
        vig_env::SetUp();
        f = fake_t{};
        inds.clear();
        // The hook and the fakes go in before the install event, so nothing the module does from
        // there on reaches a real client or server.
        mod_send_hook_set(hook);
        ssh_io_set(&io);
        mod_ssh(MOD_EVE_INSTALL, MOD_APP, nullptr);
        settings("12345");
    }
    void TearDown() override
    {
        ssh_io_set(nullptr);
        mod_send_hook_set(nullptr);
        // The module's state is global; clearing it keeps a status, a run bit or a share state
        // from leaking into the next test.
        ssh_var = {};
        vig_env::TearDown();
    }
    // Stores a complete set of cloud settings in the database. Tests that need another value load
    // the record and change their copy, saving it only where the code under test reads the stored
    // one.
    static void settings(const char *code, const char *tunnel_host = APP_DB_SET_HOST_TUNNEL_DEF)
    {
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        snprintf(s.cloud_code_str, sizeof(s.cloud_code_str), "%s", code);
        snprintf(s.cloud_pwd_str, sizeof(s.cloud_pwd_str), "%s", "secret");
        snprintf(s.zel_cloud_tunnel_url_str, sizeof(s.zel_cloud_tunnel_url_str), "%s", tunnel_host);
        snprintf(s.zel_cloud_tunnel_user_str, sizeof(s.zel_cloud_tunnel_user_str), "%s", "tun");
        snprintf(s.zel_cloud_api_url_str, sizeof(s.zel_cloud_api_url_str), "%s", "api.test");
        s.zel_cloud_api_port = 8443;
        s.zel_cloud_api_ssl_flg = 1;
        snprintf(s.zel_cloud_push_url_str, sizeof(s.zel_cloud_push_url_str), "%s", "push.test");
        s.zel_cloud_push_port = 8080;
        s.zel_cloud_push_ssl_flg = 0;
        snprintf(s.zel_cloud_push_user_str, sizeof(s.zel_cloud_push_user_str), "%s", "pu");
        snprintf(s.zel_cloud_push_pwd_str, sizeof(s.zel_cloud_push_pwd_str), "%s", "pp");
        // All push kinds enabled and the status log off (period 0), so a test that counts requests
        // gets no periodic ones mixed in.
        s.cloud_push_msk = 0xffffffffu;
        s.zel_cloud_monitor_sec = 0;
        ASSERT_EQ(app_db_set_save(&s), 1u);
    }
    // The events mod_ssh_ena posts, delivered to the handler (the hook only records).
    static void cfg_run(u32 idx, u32 port_base = 0)
    {
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        mod_ssh_cfg_par_t p = {};
        p.idx = idx;
        ASSERT_EQ(ssh_cfg_build(&s, idx, port_base, &p.cfg), 1);
        // The order matters: the stop comes first so a running client is closed, then the new
        // configuration is handed over, then the run is requested. With no client running the run
        // takes effect directly; otherwise it stays pending until timer24 finds the client gone.
        mod_ssh(MOD_EVE_SSH_STOP, MOD_NETMAN, &idx);
        mod_ssh(MOD_EVE_SSH_CFG, MOD_NETMAN, &p);
        mod_ssh(MOD_EVE_SSH_RUN, MOD_NETMAN, &idx);
    }
    // Delivers one tick of the module's timer, which turns a pending run request into a run once
    // the old client has ended.
    static void timer24(void)
    {
        const mod_timer_par_t t = {SVC_HW_TIMER_SSH, 0};
        mod_ssh(MOD_EVE_SYSTEM_TIMER, MOD_SSH, const_cast<mod_timer_par_t *>(&t));
    }
    // n steps of 100 ms of a tunnel's thread.
    static void steps(u32 idx, u32 n)
    {
        // The step comes before the clock moves, so the first one runs at the current time and the
        // n-th at (n - 1) * 100 ms after it. The step counts in the tests rely on this.
        for (u32 i = 0; i < n; i++) {
            ssh_tunnel_step(idx);
            f.ms += 100;
        }
    }
    static u32 status(u32 idx) { return ssh_var.tun[idx].status; }
    // Statuses sent in the indications of one kind, joined by blanks in the order sent, such as "0
    // 3 2 0". Comparing the whole text also catches a repeated or an extra indication.
    static std::string ind_trace(u32 kind)
    {
        std::string s;
        for (const auto &i : inds)
            if (i[0] == kind) s += (s.empty() ? "" : " ") + std::to_string(i[1]);
        return s;
    }
};

TEST_F(ssh, configuration_from_plant_codes_and_port_bases)
{
    // For tunnel 0 the web port is the code's last four digits read as hexadecimal: "12345" gives
    // 0x2345 = 9029, and the websocket port lies 10000 above, 19029. "FFFFF" fails because 65535 +
    // 10000 is no port. Tunnel 1 takes its base as the web port, with 10000 and 20000 added for
    // the other two: 50000 fails on the third, 70000, although 60000 would still fit.
    static const struct {
        const char *name, *code, *host;
        u32 idx, base, ok, web, ws, sshp;
        const char *want_host;
    } cases[] = {
        {"12345, default host: digit in the name", "12345", APP_DB_SET_HOST_TUNNEL_DEF, 0, 0, 1, 9029, 19029, 0,
         "tunnel1.pnl-cloud.example"},
        {"12345, own host: kept", "12345", "my.tunnel.test", 0, 0, 1, 9029, 19029, 0, "my.tunnel.test"},
        {"3 digits: no digit inserted", "123", APP_DB_SET_HOST_TUNNEL_DEF, 0, 0, 1, 0x123, 0x123 + 10000, 0,
         APP_DB_SET_HOST_TUNNEL_DEF},
        {"leading 0: no digit inserted", "0abcd", APP_DB_SET_HOST_TUNNEL_DEF, 0, 0, 1, 0xabcd, 0xabcd + 10000, 0,
         APP_DB_SET_HOST_TUNNEL_DEF},
        {"ports past 65535", "FFFFF", APP_DB_SET_HOST_TUNNEL_DEF, 0, 0, 0, 0, 0, 0, ""},
        {"not hexadecimal", "12G45", APP_DB_SET_HOST_TUNNEL_DEF, 0, 0, 0, 0, 0, 0, ""},
        {"empty code", "", APP_DB_SET_HOST_TUNNEL_DEF, 0, 0, 0, 0, 0, 0, ""},
        {"remote management 5012", "12345", APP_DB_SET_HOST_TUNNEL_DEF, 1, 5012, 1, 5012, 15012, 25012,
         APP_DB_SET_HOST_TELEGEST_DEF},
        {"remote management past 65535", "12345", APP_DB_SET_HOST_TUNNEL_DEF, 1, 50000, 0, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.code, c.host);
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        // The remote management host is set in the loaded copy and not saved, which is enough
        // because ssh_cfg_build works on the record it is given.
        snprintf(s.zel_cloud_telegest_tunnel_url_str, sizeof(s.zel_cloud_telegest_tunnel_url_str), "%s",
                 APP_DB_SET_HOST_TELEGEST_DEF);
        mod_ssh_cfg_t cfg;
        ASSERT_EQ(ssh_cfg_build(&s, c.idx, c.base, &cfg), static_cast<int>(c.ok));
        // A refused row ends here; the contents of cfg are not checked after a failure.
        if (!c.ok) continue;
        EXPECT_EQ(cfg.webserver_port, c.web);
        EXPECT_EQ(cfg.websocket_port, c.ws);
        EXPECT_EQ(cfg.ssh_port, c.sshp);
        EXPECT_STREQ(cfg.host_str, c.want_host);
        // The plant code goes into tunnel 0's configuration alone; remote management leaves it
        // empty.
        EXPECT_STREQ(cfg.code_str, c.idx == 0 ? c.code : "");
    }
}

TEST_F(ssh, client_arguments)
{
    app_db_set_rec_t s;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    mod_ssh_cfg_t c0, c1;
    ASSERT_EQ(ssh_cfg_build(&s, 0, 0, &c0), 1);
    ASSERT_EQ(ssh_cfg_build(&s, 1, 5012, &c1), 1);
    const std::string kh = "UserKnownHostsFile=" + rpath("/root/.ssh/known_hosts");
    // The options both tunnels share, compared in exact order. ExitOnForwardFailure makes the
    // client end when the server cannot open a port, so the supervision sees a dead process
    // instead of a useless connection. The keepalive gives up on a silent server after about 3 *
    // 60 = 180 s.
    const std::vector<std::string> head = {"ssh_44p1", "-N", "-o", "StrictHostKeyChecking=yes", "-o", kh,
                                           "-o", "ExitOnForwardFailure=yes", "-o", "ConnectTimeout=10",
                                           "-o", "ConnectionAttempts=3", "-o", "ServerAliveInterval=60",
                                           "-o", "ServerAliveCountMax=3"};
    std::vector<std::string> w0 = head, w1 = head;
    // The address passed to ssh_argv_build is the target of the websocket forward alone; the web
    // forward goes to localhost.
    w0.insert(w0.end(), {"-R", "0.0.0.0:9029:localhost:80", "-R", "0.0.0.0:19029:127.0.0.2:14001", "--",
                         "tun@tunnel1.pnl-cloud.example"});
    // Remote management adds a third forward, to the panel's own SSH port. It names no bind
    // address, so by default the server listens for it on its loopback, unlike the two on 0.0.0.0.
    w1.insert(w1.end(), {"-R", "0.0.0.0:5012:localhost:80", "-R", "0.0.0.0:15012:127.0.0.2:14001", "-R",
                         "25012:localhost:22", "--", std::string("tun@") + s.zel_cloud_telegest_tunnel_url_str});
    EXPECT_EQ(ssh_argv_build(&c0, "127.0.0.2"), w0);
    EXPECT_EQ(ssh_argv_build(&c1, "127.0.0.2"), w1);
    c0.user_str[0] = 0;
    EXPECT_EQ(ssh_argv_build(&c0, "127.0.0.2").back(), "tunnel1.pnl-cloud.example") << "no user: the host alone";
}

// A host or user that starts with '-' would be an option of the client: it makes no tunnel; the
// options always end before the destination.
TEST_F(ssh, host_or_user_starting_with_a_dash_makes_no_tunnel)
{
    // Each tunnel is judged by its own destination: the user counts for tunnel 1 as well, while a
    // bad cloud host does not stop it. A dash further inside a name is fine, as only a leading one
    // makes an option.
    static const struct { const char *name; u32 idx; const char *tunnel, *user, *telegest; int ok; } cases[] = {
        {"cloud tunnel host",            0, "-oProxyCommand=touch pwned", "tun", "rm.test", 0},
        {"tunnel user",                  1, APP_DB_SET_HOST_TUNNEL_DEF, "-oProxyCommand=x", "rm.test", 0},
        {"remote management host",       1, APP_DB_SET_HOST_TUNNEL_DEF, "tun", "-oProxyCommand=touch pwned", 0},
        {"remote management, the cloud's host bad: not its concern", 1, "-x", "tun", "rm.test", 1},
        {"a dash inside the name",       1, APP_DB_SET_HOST_TUNNEL_DEF, "t-un", "rm-1.test", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings("12345", c.tunnel);
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        snprintf(s.zel_cloud_tunnel_user_str, sizeof(s.zel_cloud_tunnel_user_str), "%s", c.user);
        snprintf(s.zel_cloud_telegest_tunnel_url_str, sizeof(s.zel_cloud_telegest_tunnel_url_str), "%s", c.telegest);
        mod_ssh_cfg_t cfg;
        ASSERT_EQ(ssh_cfg_build(&s, c.idx, 5012, &cfg), c.ok);
        // mod_ssh_ena is given no record and works from the stored settings, so the row must be
        // saved before the call. Its result has to agree with that of ssh_cfg_build.
        ASSERT_EQ(app_db_set_save(&s), 1u);
        EXPECT_EQ(mod_ssh_ena(1, c.idx, 5012), c.ok) << "a start that makes no tunnel is not a success";
        if (!c.ok) continue;
        const auto a = ssh_argv_build(&cfg, "127.0.0.2");
        ASSERT_GE(a.size(), 2u);
        // The mark that ends the options must stand directly before the destination, with nothing
        // in between.
        EXPECT_EQ(a[a.size() - 2], "--");
        EXPECT_EQ(a.back(), std::string(c.user) + "@" + c.telegest);
    }
    EXPECT_EQ(mod_ssh_arg_ok_tst("-"), 0u);
    EXPECT_EQ(mod_ssh_arg_ok_tst(""), 1u) << "empty: no option (the host's own check)";
}

// A tunnel client of an earlier run (no longer this process's child) is ended at the start; one of
// another root (another panel's known-hosts file), one without a remote forward and this process's
// own child are left alone.
TEST_F(ssh, start_ends_the_tunnel_clients_a_previous_run_left)
{
    const std::string kh = "UserKnownHostsFile=" + rpath("/root/.ssh/known_hosts");
    // one process (no child of its own) with the client's arguments on its command line
    auto fake = [](const std::vector<std::string> &args) {
        // Python takes what follows the -c program as plain arguments: they show on the process's
        // command line and do nothing. The sleep of 30 s also limits how long a process can
        // outlive an aborted test.
        std::vector<std::string> a = {"/usr/bin/python3", "-c", "import time; time.sleep(30)"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    };
    // Replaces a forked child by the given command. execv needs the closing null pointer, and
    // _exit ends the child when it fails, so the copy of the test program neither runs on nor
    // executes the parent's exit handlers.
    auto exec = [](const std::vector<std::string> &a) {
        std::vector<char *> av;
        for (const auto &x : a) av.push_back(const_cast<char *>(x.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    };
    // orphans, as a crashed panel leaves them: the middle child reports each grandchild's pid and ends
    auto orphan = [&](const std::vector<std::string> &a) {
        // Two forks make the orphan: the middle process ends at once, so its child gets another
        // parent and no longer belongs to the test. Its pid is known to the middle process alone,
        // hence the pipe.
        int fd[2];
        EXPECT_EQ(pipe(fd), 0);
        const pid_t mid = fork();
        if (mid == 0) {
            const pid_t g = fork();
            if (g == 0) exec(a);
            (void)!write(fd[1], &g, sizeof(g));
            _exit(0);
        }
        pid_t g = -1;
        EXPECT_EQ(read(fd[0], &g, sizeof(g)), static_cast<ssize_t>(sizeof(g)));
        close(fd[0]);
        close(fd[1]);
        // Collects the middle process. By now it has written the pid and is ending, so the wait is
        // short, and no zombie is left behind.
        waitpid(mid, nullptr, 0);
        return g;
    };
    // This root's known-hosts file together with a remote forward is what marks a tunnel client.
    // The other cases below each change one of these, or the parentage.
    const std::vector<std::string> tun = {"-N", "-o", kh, "-R", "0.0.0.0:9029:localhost:80", "tun@h"};
    const pid_t stale = orphan(fake(tun));
    const pid_t other_root = orphan(fake({"-N", "-o", "UserKnownHostsFile=/elsewhere/known_hosts", "-R", "1:l:2", "h"}));
    const pid_t no_fwd = orphan(fake({"-N", "-o", kh, "h"}));
    // Same arguments as the stale client, but a direct child of the test: the parent is all that
    // tells the two apart.
    const pid_t own = fork();
    if (own == 0) exec(fake(tun));
    // The arguments in /proc are separated by null bytes, which the string keeps, so a search
    // works within one argument. An ended process has no file or an empty one and gives false.
    auto cmdline_has = [](pid_t pid, const std::string &what) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string c((std::istreambuf_iterator<char>(in)), {});
        return c.find(what) != std::string::npos;
    };
    // Polls every 10 ms and checks the condition once more at the end, so a change during the last
    // sleep still counts.
    auto wait_for = [](const std::function<bool()> &cond, int ms) {
        for (; ms > 0 && !cond(); ms -= 10) usleep(10000);
        return cond();
    };
    // each has exec'd (its command line names the forward or the host)
    for (pid_t p : {stale, other_root, no_fwd, own})
        ASSERT_TRUE(wait_for([&] { return cmdline_has(p, "time.sleep"); }, 5000)) << p;
    // Called after every process shows its new command line; until exec a forked child still
    // carries the test program's, and the stale client could be missed. The result counts the
    // clients ended.
    EXPECT_EQ(ssh_stale_end(), 1u);
    EXPECT_TRUE(wait_for([&] { return !cmdline_has(stale, "time.sleep"); }, 5000)) << "the stale client still runs";
    for (pid_t p : {other_root, no_fwd, own}) {
        EXPECT_TRUE(cmdline_has(p, "time.sleep")) << p;
        kill(p, SIGKILL);
    }
    // Of the three killed here only this one is the test's child and can be waited for; the
    // orphans are left to their new parent.
    waitpid(own, nullptr, 0);
}

TEST_F(ssh, tunnel0_checks_the_code_runs_registers_and_stops)
{
    cfg_run(0);
    // The steps run at 0, 100 and 200 ms. The login step sends the code check, and the client is
    // started in the step after it.
    steps(0, 3);                        // start, idle (indication 0), login
    ASSERT_EQ(paths("/velstra2.0/API/checkCode.php").size(), 1u);
    EXPECT_EQ(f.reqs[0].path, "/velstra2.0/API/checkCode.php?code=12345&password=secret");
    EXPECT_EQ(f.reqs[0].host, "api.test");
    EXPECT_EQ(f.reqs[0].port, 8443);
    EXPECT_EQ(f.reqs[0].tls, 1u);
    steps(0, 1);                        // the client starts
    ASSERT_EQ(f.starts.size(), 1u);
    EXPECT_EQ(status(0), 2u);
    // The client started at 300 ms. These steps run from 400 to 5200 ms, at most 4.9 s after it;
    // the next one, at 5300 ms, completes the 5 s and moves the status to 3.
    steps(0, 49);                       // nothing checked in the first 5 s
    EXPECT_EQ(status(0), 2u);
    steps(0, 1);
    EXPECT_EQ(status(0), 3u);
    EXPECT_EQ(sys_flg_get(sys.link.ssh_st[0]), 3u);        // published for the keypads and the terminal
    // The address is registered when the client is taken as running, not when it is started, and
    // another 10 s of running must not send it again.
    const auto reg = paths("/velstra2.0/API/addMACAddress.php");
    ASSERT_EQ(reg.size(), 1u);
    steps(0, 100);
    EXPECT_EQ(paths("/velstra2.0/API/addMACAddress.php").size(), 1u) << "once per client start";

    // stop: killed at the next step, then status 2 and, once idle, 0
    u32 idx = 0;
    mod_ssh(MOD_EVE_SSH_STOP, MOD_NETMAN, &idx);
    steps(0, 1);
    EXPECT_EQ(f.kills.size(), 1u);
    EXPECT_EQ(status(0), 2u);
    steps(0, 2);
    EXPECT_EQ(status(0), 0u);
    // The 2 of the starting client is missing from the trace: that status is set but not
    // indicated, so the terminal goes from 0 to 3. The 2 seen here comes from the stop.
    EXPECT_EQ(ind_trace(TERM_IND_STATUS_CLOUD), "0 3 2 0");
    EXPECT_EQ(sys_flg_get(sys.link.ssh_st[0]), 0u);
    steps(0, 100);
    EXPECT_EQ(f.starts.size(), 1u) << "not reopened after a stop";
}

TEST_F(ssh, registration_path_and_hash)
{
    app_db_set_rec_t s;
    ASSERT_EQ(app_db_set_load(&s), 1u);
    mod_ssh_cfg_t c;
    ASSERT_EQ(ssh_cfg_build(&s, 0, 0, &c), 1);
    // reference digest from an independent SHA-1 of "12345|secret|00:1a:2b:3c:4d:5e"
    EXPECT_EQ(ssh_reg_path(&c, "192.168.1.20", "001A2B3C4D5E"),
              "/velstra2.0/API/addMACAddress.php?IDImpianto=12345&LocalIP=192.168.1.20&MAC=00:1a:2b:3c:4d:5e"
              "&hash=5ba3ab4de6297f57f11d5adba6a4240e97d2dce4");
    // Six pairs of digits, five colons and the closing null: 12 + 5 + 1 = 18 bytes.
    char mac[18];
    // None, 10 and 14 digits: anything but 12 gives the all-zero address instead of a partly
    // filled one.
    for (const char *bad : {"", "001A2B3C4D", "001A2B3C4D5E77"}) {
        ssh_mac_fmt(bad, mac);
        EXPECT_STREQ(mac, "00:00:00:00:00:00") << bad;
    }
}

TEST_F(ssh, refused_code_asked_again_every_5_s)
{
    f.def_answ = "HTTP/1.1 200 OK\r\n\r\nKO";
    cfg_run(0);
    // The first check runs at 200 ms and the repeats follow about 5 s apart, near 5.2 and 10.2 s,
    // so three fit into 12 s. Status 1 stands for the refused code, and no client is started
    // meanwhile.
    steps(0, 120);                      // 12 s
    EXPECT_EQ(paths("/velstra2.0/API/checkCode.php").size(), 3u);
    EXPECT_TRUE(f.starts.empty());
    EXPECT_EQ(status(0), 1u);
    // chunked OK is good
    f.def_answ = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nOK\r\n0\r\n\r\n";
    // These 6 s include the next check, due at about 15.2 s, which gets the good answer and starts
    // the client.
    steps(0, 60);
    EXPECT_EQ(f.starts.size(), 1u);
}

TEST_F(ssh, ended_client_reopens_tunnel0_after_a_new_check_but_not_tunnel1)
{
    cfg_run(0);
    steps(0, 60);
    ASSERT_EQ(status(0), 3u);
    f.alive = false;                    // the connection dropped
    // The end of the client is noticed within these 11 steps, about one second, and shows as
    // status 2.
    steps(0, 11);
    EXPECT_EQ(status(0), 2u);
    // Five more steps are enough for a new check and a new client: the 5 s wait of a refused code
    // or a failed start does not apply after a dropped connection.
    steps(0, 5);
    EXPECT_EQ(paths("/velstra2.0/API/checkCode.php").size(), 2u);
    EXPECT_EQ(f.starts.size(), 2u);

    cfg_run(1, 5012);
    steps(1, 4);                        // start, idle, login (no check), the client
    ASSERT_EQ(f.starts.size(), 3u);
    EXPECT_EQ(paths("/velstra2.0/API/checkCode.php").size(), 2u) << "no code check for remote management";
    // Counted from the end: destination, "--", the SSH forward, its -R, then the websocket forward
    // in fifth place.
    EXPECT_EQ(f.starts.back()[f.starts.back().size() - 5], "0.0.0.0:15012:127.0.0.2:14001");
    steps(1, 60);
    EXPECT_EQ(status(1), 3u);
    EXPECT_EQ(sys_flg_get(sys.link.ssh_st[1]), 3u);
    // For remote management a dropped connection is final: the run bit is cleared, and 10 s later
    // there is still no new client. It takes a new run request to open it again.
    f.alive = false;
    steps(1, 100);
    EXPECT_EQ(f.starts.size(), 3u);
    EXPECT_EQ(ssh_var.tun[1].run_bit, 0u);
    EXPECT_EQ(status(1), 0u);
    EXPECT_EQ(ind_trace(TERM_IND_STATUS_TELEGEST), "0 3 2 0");
    EXPECT_EQ(inds.back()[2], 2u) << "the share state rides with indication 19";
}

TEST_F(ssh, second_run_waits_for_the_running_client)
{
    cfg_run(0);
    steps(0, 60);
    ASSERT_EQ(status(0), 3u);
    // a network change: stop, configuration and run in a row; the client is killed and reopened
    cfg_run(0);
    // The stop is not carried out yet, as the client is killed by the tunnel's step, so the run
    // can only be noted as a request.
    EXPECT_EQ(ssh_var.tun[0].run_req_bit, 1u);
    timer24();
    EXPECT_EQ(ssh_var.tun[0].run_bit, 0u) << "held while the client runs";
    steps(0, 1);
    EXPECT_EQ(f.kills.size(), 1u);
    EXPECT_EQ(f.starts.size(), 1u);
    // One step kills the client and this one completes the stop. Only then does the timer grant
    // the run; granting it earlier would leave two clients competing for the same remote ports.
    steps(0, 1);
    timer24();
    EXPECT_EQ(ssh_var.tun[0].run_bit, 1u);
    steps(0, 60);
    EXPECT_EQ(f.starts.size(), 2u);
    EXPECT_EQ(status(0), 3u);

    // a run request alone while running does not start a second client
    u32 idx = 0;
    mod_ssh(MOD_EVE_SSH_RUN, MOD_NETMAN, &idx);
    timer24();
    steps(0, 30);
    EXPECT_EQ(f.starts.size(), 2u);
    EXPECT_TRUE(f.kills.size() == 1u);
}

TEST_F(ssh, client_that_cannot_start_is_retried_after_5_s)
{
    // The start returns pid 0 although the fake's alive flag goes up, so the module has to go by
    // the pid.
    f.start_ok = false;
    cfg_run(0);
    steps(0, 4);
    EXPECT_EQ(f.starts.size(), 1u);
    // The failed start was at 300 ms and these steps reach 4800 ms, 4.5 s after it, so no retry is
    // due. The next ten run up to 5800 ms and include it.
    steps(0, 45);
    EXPECT_EQ(f.starts.size(), 1u);
    steps(0, 10);
    EXPECT_EQ(f.starts.size(), 2u);
}

TEST_F(ssh, answers)
{
    // Body and status are judged separately: the 404 answer still has a good body, and the "KO"
    // has a good status. Whoever needs both has to ask both functions.
    static const struct { const char *name, *answ; int ok, st200; } cases[] = {
        {"OK", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", 1, 1},
        {"chunked OK", "HTTP/1.1 200 OK\r\n\r\n2\r\nOK\r\n0\r\n\r\n", 1, 1},
        {"KO", "HTTP/1.1 200 OK\r\n\r\nKO", 0, 1},
        {"no header end", "HTTP/1.1 200 OK\r\nOK", 0, 1},
        {"empty body", "HTTP/1.1 200 OK\r\n\r\n", 0, 1},
        {"status 404", "HTTP/1.1 404 Not Found\r\n\r\nOK", 1, 0},
        {"short", "HTTP/1.1 20", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const u32 n = static_cast<u32>(strlen(c.answ));
        EXPECT_EQ(cloud_answ_ok_tst(c.answ, n), c.ok);
        EXPECT_EQ(cloud_answ_200_tst(c.answ, n), c.st200);
    }
    // The query is cut from the logged path because it carries the plant's password.
    EXPECT_EQ(cloud_path_log("/a.php?code=1&password=x"), "/a.php?...");
}

TEST_F(ssh, pushes_wait_for_the_running_tunnel)
{
    app_db_exe_zel_push_rec_t r = {};
    snprintf(r.message_str, sizeof(r.message_str), "%s", "ALARM Room 1");
    r.abort_msk = r.area_msk = 1;
    ASSERT_EQ(app_db_exe_zel_push_put(&r), 1u);

    // tunnel starting (status 2): nothing queued, the queue flushed
    ssh_var.tun[0].status = 2;
    // The return value 0 means nothing was queued. The call also empties the queue, so the row put
    // above is gone and no old message is sent once the tunnel runs.
    EXPECT_EQ(mod_ssh_push_put(1, nullptr, 1, 1, 0, 0, nullptr), 0);
    // Starts at a value the queue cannot have here, so a count that was not written shows up as a
    // failure.
    u32 cnt = 9;
    ASSERT_EQ(app_db_exe_zel_push_rec_cnt_get(&cnt), 1u);
    EXPECT_EQ(cnt, 0u);
    ssh_push_second();
    EXPECT_TRUE(f.reqs.empty());

    // running, with and without the kind's bit in the push mask
    cfg_run(0);
    ssh_var.tun[0].status = 3;
    // The kind is the bit's number in the mask: 1 << 2 lets kind 2 through, while kind 1 is
    // refused even though the tunnel runs.
    ssh_var.tun[0].cfg.push_msk = 1u << 2;
    EXPECT_EQ(mod_ssh_push_put(1, nullptr, 1, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(mod_ssh_push_put(2, nullptr, 1, 1, 0, 0, nullptr), 1);
    ASSERT_EQ(app_db_exe_zel_push_rec_cnt_get(&cnt), 1u);
    EXPECT_EQ(cnt, 1u);
}

TEST_F(ssh, push_requests_paths_and_credentials)
{
    // One queued row makes two requests. A host alone gets the two default paths; a path in the
    // setting replaces both. The question mark is added where the path has none, and a path that
    // has one is kept as it stands.
    static const struct { const char *name, *url, *host, *p1, *p2; } cases[] = {
        {"host alone: the two default paths", "push.test", "push.test", "/pushbq.php?", "/pushbq415.php?"},
        {"host and path: that path twice", "push.test/custom.php", "push.test", "/custom.php?", "/custom.php?"},
        {"path with its query mark", "push.test/p.php?x=1&", "push.test", "/p.php?x=1&", "/p.php?x=1&"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        f.reqs.clear();
        // With the share state at 2 and the tunnel running, ssh_push_second would also send the
        // sharing query and spoil the count of two requests.
        ssh_var.share_st = 0;
        mod_ssh_cfg_par_t p = {};
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        snprintf(s.zel_cloud_push_url_str, sizeof(s.zel_cloud_push_url_str), "%s", c.url);
        ASSERT_EQ(ssh_cfg_build(&s, 0, 0, &p.cfg), 1);
        mod_ssh(MOD_EVE_SSH_CFG, MOD_NETMAN, &p);
        ssh_var.tun[0].status = 3;
        app_db_exe_zel_push_rec_t r = {};
        snprintf(r.message_str, sizeof(r.message_str), "%s", "ALARM Room 1 & co");
        r.abort_msk = r.area_msk = 1;
        ASSERT_EQ(app_db_exe_zel_push_put(&r), 1u);
        f.answers = {"", "HTTP/1.1 500 Oops\r\n\r\n"};     // both lost: the row goes anyway
        ssh_push_second();
        ASSERT_EQ(f.reqs.size(), 2u);
        // In the message blanks become underscores and the ampersand is percent-encoded, so it
        // cannot end the parameter early.
        const std::string q = "code=12345&password=secret&m=ALARM_Room_1_%26_co";
        EXPECT_EQ(f.reqs[0].path, std::string(c.p1) + q);
        EXPECT_EQ(f.reqs[1].path, std::string(c.p2) + q);
        EXPECT_EQ(f.reqs[0].host, c.host);
        EXPECT_EQ(f.reqs[0].port, 8080);
        EXPECT_EQ(f.reqs[0].auth, "cHU6cHA=");            // Base64 of "pu:pp"
        u32 cnt = 9;
        ASSERT_EQ(app_db_exe_zel_push_rec_cnt_get(&cnt), 1u);
        EXPECT_EQ(cnt, 0u);
    }
}

TEST_F(ssh, status_log_at_its_period_whatever_the_tunnel)
{
    for (u32 period : {0u, 3u}) {
        SCOPED_TRACE(period);
        f.reqs.clear();
        mod_ssh_cfg_par_t p = {};
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.zel_cloud_monitor_sec = period;
        ASSERT_EQ(ssh_cfg_build(&s, 0, 0, &p.cfg), 1);
        mod_ssh(MOD_EVE_SSH_CFG, MOD_NETMAN, &p);
        // The period is counted in calls of ssh_push_second. From zero, seven calls at a period of
        // 3 give two logs, and a period of 0 gives none.
        ssh_var.monitor_cnt = 0;
        // Tunnel down: unlike the pushes and the sharing query, the log does not wait for status
        // 3.
        ssh_var.tun[0].status = 0;
        for (u32 i = 0; i < 7; i++) ssh_push_second();
        const auto logs = paths("/hxburglar/log.php?");
        EXPECT_EQ(logs.size(), period ? 2u : 0u);
        if (logs.empty()) continue;
        EXPECT_EQ(logs[0].rfind("/hxburglar/log.php?name=BQ415_PLANTCODE:12345_MAC:", 0), 0u) << logs[0];
        // Here the blank is encoded as %20, while the push message turns it into an underscore;
        // the two encodings are not interchangeable.
        EXPECT_NE(logs[0].find("&info=MMC_SIZE%3A%20"), std::string::npos) << logs[0];
        EXPECT_EQ(f.reqs[0].auth, "cHU6cHA=");
    }
}

TEST_F(ssh, sharing_set_then_queried)
{
    // The plant is shared with the address of the user with role 1, so that row needs one before
    // the sharing is set.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET email_str = 'inst@example.test' WHERE role = 1", nullptr), 1u);
    cfg_run(0);

    // reference digests from an independent SHA-256
    EXPECT_EQ(ssh_share_path("12345", "Secret", "a@b.c", 1736942400000ull, "abcdefghijklmnopqrstuvwxyza", 1),
              "/velstra2.0/API/getinfoAPP.php?command=share-with-user-by-plantcode&plantcode=12345&ts=1736942400000"
              "&share-with-user-email=a%40b.c&hash=bb65b297d62185a903eb62dba8f464bc7bce3e56738a2ab14f50d54058ea1e41");
    EXPECT_EQ(ssh_share_path("1", "p", "e", 5, "s", 0).rfind("/velstra2.0/API/getinfoAPP.php?command=remove-share-", 0),
              0u);

    ssh_var.share_st = 0;
    f.answers = {"HTTP/1.1 200 OK\r\n\r\nOK"};
    // The time stamp in the path is in milliseconds, the fake clock's 1736942400 s times 1000.
    // Success does not set the state to "shared" but to 2, which makes ssh_push_second ask the
    // cloud what really holds.
    EXPECT_EQ(mod_ssh_share_by_mail_set(1), 1u);
    EXPECT_NE(f.reqs.back().path.find("&share-with-user-email=inst%40example.test&hash="), std::string::npos);
    EXPECT_NE(f.reqs.back().path.find("&ts=1736942400000&"), std::string::npos);
    EXPECT_EQ(ssh_var.share_st, 2u);
    // A body of OK under status 403 is a refusal: the sharing needs both the status and the body
    // to be good.
    f.answers = {"HTTP/1.1 403 No\r\n\r\nOK"};
    EXPECT_EQ(mod_ssh_share_by_mail_set(0), 0u);

    // the query waits for the running tunnel, retries a bad answer, and reports a change once
    ssh_push_second();
    EXPECT_TRUE(paths("/velstra2.0/API/isPlantSharedWithEmail.php").empty());
    ssh_var.tun[0].status = 3;
    // "maybe" is neither yes nor no, so the state stays 2 and the next second asks again; "1"
    // means shared and ends the asking.
    f.answers = {"HTTP/1.1 200 OK\r\n\r\nmaybe", "HTTP/1.1 200 OK\r\n\r\n1"};
    ssh_push_second();
    EXPECT_EQ(ssh_var.share_st, 2u);
    ssh_push_second();
    EXPECT_EQ(ssh_var.share_st, 1u);
    const auto q = paths("/velstra2.0/API/isPlantSharedWithEmail.php");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], "/velstra2.0/API/isPlantSharedWithEmail.php?plantcode=12345&email=inst%40example.test");
    ASSERT_FALSE(inds.empty());
    EXPECT_EQ(inds.back()[0], TERM_IND_STATUS_TELEGEST);
    EXPECT_EQ(inds.back()[2], 1u);
    ssh_push_second();
    EXPECT_EQ(paths("/velstra2.0/API/isPlantSharedWithEmail.php").size(), 2u) << "asked until answered";
}

// The cloud request over loopback: the answer is gathered until the server closes, cut at 1024
// bytes; a refused port gives 0.
TEST(cloud_req, answer_read_until_close)
{
    // The second row is cut inside the status line and inside the empty line, so a reader that
    // stops at the first piece or at a piece's end fails. 15 characters of status line, 4 of line
    // ends and 2 of body make 21; the 1400 bytes of the last row are cut to 1024.
    static const struct { const char *name; std::vector<std::string> pieces; size_t want; } cases[] = {
        {"one piece", {"HTTP/1.1 200 OK\r\n\r\nOK"}, 21},
        {"split in three", {"HTTP/1.1 2", "00 OK\r\n\r", "\nOK"}, 21},
        {"longer than 1024", {std::string(700, 'a'), std::string(700, 'b')}, 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        socklen_t al = sizeof(a);
        // The bind left the port at 0, so the system picked a free one; this reads it back for the
        // client.
        getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al);
        listen(ls, 1);
        std::string got_req;
        std::thread srv([&] {
            const int s = accept(ls, nullptr, nullptr);
            char b[512];
            // The whole request is read before answering, however it arrives in pieces.
            while (got_req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = read(s, b, sizeof(b));
                if (n <= 0) break;
                got_req.append(b, static_cast<size_t>(n));
            }
            for (const auto &p : c.pieces) {
                if (write(s, p.data(), p.size()) < 0) break;
                // The pause makes the pieces arrive as separate reads instead of being joined on
                // the way.
                usleep(30000);
            }
            close(s);
        });
        std::string answ;
        EXPECT_EQ(cloud_req("127.0.0.1", ntohs(a.sin_port), 0, "/x.php?code=1", "dTpw", &answ), 1);
        // The thread writes got_req, so it must have ended before the text is compared.
        srv.join();
        close(ls);
        EXPECT_EQ(answ.size(), c.want);
        EXPECT_EQ(got_req, "GET /x.php?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic dTpw\r\n"
                           "Connection: close\r\n\r\n");
    }
    // a port nobody listens on
    const int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t al = sizeof(a);
    getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al);
    // The port was bound a moment ago and never listened on; closed again, it is a number at which
    // a connection is refused.
    close(ls);
    std::string answ;
    EXPECT_EQ(cloud_req("127.0.0.1", ntohs(a.sin_port), 0, "/", nullptr, &answ), 0);
}
