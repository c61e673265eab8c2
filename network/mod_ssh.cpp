// mod_ssh.cpp: MOD_SSH, the two reverse tunnels: tunnel 0 to the cloud (checked plant code,
// reopened while the cloud is on) and tunnel 1 for remote management (opened once per request).
// A thread per tunnel runs the SSH client as a child, watches it and reports the status to the
// terminals (indications 18 and 19); the push thread is mod_ssh_push.cpp.
//   MOD_EVE_INSTALL       clear ssh_var, share state 2
//   MOD_EVE_START         bind SVC_HW_TIMER_SSH
//   MOD_EVE_SSH_START     start the two tunnel threads and the push thread
//   MOD_EVE_SSH_CFG       {mod_ssh_cfg_par_t} a tunnel's configuration; install a new key pair
//   MOD_EVE_SSH_RUN       {u32 idx} open the tunnel (held while a client still runs)
//   MOD_EVE_SSH_STOP      {u32 idx} close it (the thread kills the client)
//   MOD_EVE_SYSTEM_TIMER  {mod_timer_par_t} SVC_HW_TIMER_SSH: a held run request
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <openssl/sha.h>
#include "engine/engine.h"
#include "network/mod_cloud.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_eve.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "network/network.h"
#include "runtime/util.h"
#include "transport/transport.h"
#include "runtime/wake.h"

ssh_var_t ssh_var;                          // records written by MOD_SSH, read by its threads
static_assert(SSH_TUNNEL_NUM == sizeof(sys_link_t::ssh_st) / sizeof(u32));   // one published word a tunnel
// Held while a whole configuration is copied in or out, so a tunnel thread can't pick up half of
// an old one and half of a new one.
static pthread_mutex_t ssh_cfg_mx = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;   // the tunnels' cfg

namespace {
constexpr u32 STEP_MS = 100, IDLE_STEP_MS = 1000, PAUSE_MS = 5000, FIRST_CHECK_MS = 5000, CHECK_MS = 1000;

// The tunnel threads' wake-up: a run request ends an idle thread's sleep.
sys_wake_t &ssh_wake = *new sys_wake_t;

// The 32-bit count wraps after about 49.7 days. The users subtract two values and test the sign,
// which stays right across the wrap while the two are less than 24.8 days apart.
u32 mono_ms(void)
{
    struct timespec ts;
    plat_get()->mono_get(&ts);
    return static_cast<u32>(static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u);
}

const ssh_io_t io_real = {
    .ms_get = mono_ms,
    .now = svc_db_clock_get,
    .req = cloud_req,
    .child = nullptr,                       // by profile
};
const ssh_io_t *io_cur = nullptr;

// The known-hosts file travels with the key pair.
const char *const KEY_FILES[][2] = {{"id_rsa", "600"}, {"id_rsa.pub", "644"}, {"known_hosts", "600"}};

// A new private or public key starts the move; a known_hosts file alone stays where it is. Each
// file is handled by itself, so one that fails is logged and the rest still go over.
void ssh_key_install(void)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string src = path_map(SSH_NEW_KEY_DIR), dst = path_map(SSH_KEY_DIR);
    if (!fs::exists(src + "/id_rsa", ec) && !fs::exists(src + "/id_rsa.pub", ec)) return;
    fs::create_directories(dst, ec);
    for (const auto &k : KEY_FILES) {
        const std::string from = src + "/" + k[0], to = dst + "/" + k[0];
        if (!fs::exists(from, ec)) continue;
        // Renaming replaces an older file in one step, but only within one file system; otherwise
        // the copy below does the work and the source goes only after a good copy.
        fs::rename(from, to, ec);
        if (ec) {                           // another file system: copy, then remove
            ec.clear();
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            if (!ec) fs::remove(from, ec);
        }
        if (ec) my_printf("[SSH ] ssh_key_install: %s not moved\n", k[0]);
        // The second digit of the mode text decides: "600" has '0' and gives 0600, "644" has '4'
        // and gives 0644. The SSH client refuses a private key that others can read.
        chmod(to.c_str(), k[1][1] == '0' ? 0600 : 0644);
    }
    sync();
}

void ssh_status_set(ssh_tunnel_t &t, u32 st) { __atomic_store_n(&t.status, st, __ATOMIC_RELEASE); }

// The thread's status becomes the indicated one and goes to the terminals.
void ssh_ind_note(u32 idx, ssh_tunnel_t &t)
{
    // Stored before the call below, because mod_ssh_status_ind reads ind_status back to fill the
    // message.
    __atomic_store_n(&t.ind_status, t.status, __ATOMIC_RELEASE);
    sys_flg_set(sys.link.ssh_st[idx], t.ind_status);       // what the keypads and the terminal read
    mod_ssh_status_ind(idx);
}

// Sets a deadline and doesn't sleep: ssh_tunnel_step returns early until it has passed, so the
// thread can still see the exit flag.
void ssh_pause(ssh_tunnel_t &t, u32 ms) { t.wait_ms = ssh_io_get()->ms_get() + ms; }

// 1 while a pause runs (the thread sleeps).
bool ssh_paused(ssh_tunnel_t &t)
{
    if (!t.wait_ms) return false;
    // A pause of 5000 set at 10000 ends at 15000: at 14999 the difference is -1 and the pause goes
    // on, at 15000 it is 0 and wait_ms is cleared. Zero in wait_ms means no pause.
    if (static_cast<s32>(ssh_io_get()->ms_get() - t.wait_ms) < 0) return true;
    t.wait_ms = 0;
    return false;
}

std::string ip_str(u32 v)
{
    char b[16];
    util_pnl_ip_adr_bin_to_str(v, b);
    return b;
}

// Tunnel 0's address registration, once per client start; the answer is only logged.
void ssh_adr_register(const ssh_tunnel_t &t)
{
    app_db_dev_rec_t w;
    std::string adr = "0.0.0.0";
    const char *mac = "";
    if (app_db_dev_unique_info_get(&w, "ALARM", "ALA102")) {
        mac = w.sn_str;
        char cur[MOD_WIFI_IP_STR_SIZE] = "0.0.0.0";
        if (w.par.wifi.wifi_mode == 2) {
            adr = ip_str(w.par.wifi.client.client_ip);
            if (w.par.wifi.client.client_dhcp_ena) {
                mod_wifi_ip_netmsk_gw_rd("wlan0", cur, nullptr, nullptr);
                adr = cur;
            }
        } else if (w.par.wifi.wifi_mode == 5) {
            adr = ip_str(w.par.wifi.lan.lan_ip);
            if (w.par.wifi.lan.lan_dhcp_ena) {
                mod_wifi_ip_netmsk_gw_rd("eth1", cur, nullptr, nullptr);
                adr = cur;
            }
        }
    }
    const std::string path = ssh_reg_path(&t.cfg_run, adr.c_str(), mac);
    std::string answ;
    const int ok = ssh_io_get()->req(t.cfg_run.api_host_str, t.cfg_run.api_port, t.cfg_run.api_tls_flg, path.c_str(), nullptr, &answ);
    my_printf("[SSH ] address registration %s: %s\n", adr.c_str(),
              ok ? (cloud_answ_200_tst(answ.data(), static_cast<u32>(answ.size())) ? "200" : "refused") : "no answer");
}

void ssh_login_step(u32 idx, ssh_tunnel_t &t)
{
    ssh_status_set(t, 1);
    // The attempt works on its own copy, so a configuration that arrives while the client runs
    // takes effect at the next opening and doesn't disturb this one.
    ssh_cfg_get(idx, &t.cfg_run);           // this attempt's configuration
    // Tunnel 1 has no plant code to check and goes straight to the client's start.
    if (idx == 1) {
        __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_RUN), __ATOMIC_RELEASE);
        return;
    }
    char path[160];
    snprintf(path, sizeof(path), "/velstra2.0/API/checkCode.php?code=%s&password=%s", t.cfg_run.code_str, t.cfg_run.pwd_str);
    std::string answ;
    // Both are needed: an answer from the server and a content that accepts the code.
    if (ssh_io_get()->req(t.cfg_run.api_host_str, t.cfg_run.api_port, t.cfg_run.api_tls_flg, path, nullptr, &answ) &&
        cloud_answ_ok_tst(answ.data(), static_cast<u32>(answ.size()))) {
        __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_RUN), __ATOMIC_RELEASE);
        return;
    }
    MY_PRINTF_LIM("[SSH ] tunnel 0: plant code %s not accepted, asked again in 5 s\n", t.cfg_run.code_str);
    memset(path, 0, sizeof(path));
    // run_bit stays set, so after the pause the idle state goes back to the login by itself. A
    // stop in the meantime clears the bit and ends the repetition.
    ssh_pause(t, PAUSE_MS);
    __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_IDLE), __ATOMIC_RELEASE);
}

void ssh_run_step(u32 idx, ssh_tunnel_t &t)
{
    const ssh_io_t *io = ssh_io_get();
    // One call does one piece of work. Without a pid it starts the client and returns; with one it
    // watches that client. The pid is dropped only when the client has ended, so a tunnel never
    // has two clients from here.
    if (!t.pid) {
        ssh_status_set(t, 2);
        if (!__atomic_load_n(&t.run_bit, __ATOMIC_ACQUIRE)) {      // stopped during the check
            __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_IDLE), __ATOMIC_RELEASE);
            return;
        }
        char tadr[16];
        mod_tcp_tunnel_adr_get(tadr);
        if (!tadr[0]) snprintf(tadr, sizeof(tadr), "%s", TCP_TUNNEL_ADR_DEF);     // MOD_TCP not installed yet
        t.pid = io->child->start(ssh_argv_build(&t.cfg_run, tadr));
        if (!t.pid) {
            my_printf("%s Fork error\n", "ssh_tunnel");
            ssh_pause(t, PAUSE_MS);
            __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_IDLE), __ATOMIC_RELEASE);
            return;
        }
        t.kill_flg = t.run_flg = 0;
        t.start_ms = io->ms_get();
        // The first check waits 5 s, so a client that gives up at once, for instance over a
        // refused key, isn't reported as open. Status 3 means the process was alive at a check.
        t.check_ms = t.start_ms + FIRST_CHECK_MS;
        return;
    }
    // run_bit is how ssh_stop speaks to this thread, which alone starts and kills the client.
    // kill_flg keeps the signal to one per client.
    if (!__atomic_load_n(&t.run_bit, __ATOMIC_ACQUIRE) && !t.kill_flg) {
        io->child->kill(t.pid);
        t.kill_flg = 1;
    }
    const u32 now = io->ms_get();
    // A running client is checked once a second, a killed one at every step, so that its end is
    // noticed soon.
    if (!t.kill_flg && static_cast<s32>(now - t.check_ms) < 0) return;
    t.check_ms = now + CHECK_MS;
    if (io->child->alive(t.pid)) {
        // Status 3 and the address registration happen once per client start; later checks that
        // find it alive end here.
        if (t.run_flg) return;
        t.run_flg = 1;
        ssh_status_set(t, 3);
        if (t.ind_status != 3) ssh_ind_note(idx, t);
        if (idx == 0) ssh_adr_register(t);
        return;
    }
    my_printf("[SSH ] tunnel %u: client ended\n", idx);
    t.pid = 0;
    // Trace for tunnel 1: status 2 is set here, the next idle step indicates 2 and, with run_bit
    // clear, sets 0, and the step after that indicates 0.
    ssh_status_set(t, 2);
    __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_IDLE), __ATOMIC_RELEASE);
    // Tunnel 1 needs a new request for each opening. Tunnel 0 keeps its bit, so the idle state
    // takes it through the login and opens it again.
    if (idx == 1) __atomic_store_n(&t.run_bit, 0u, __ATOMIC_RELEASE);
}

void *ssh_tunnel_thread(void *arg)
{
    const u32 idx = static_cast<u32>(reinterpret_cast<uintptr_t>(arg));
    ssh_tunnel_t &t = ssh_var.tun[idx];
    while (!sys_flg_get(sys.exit_flg)) {
        // Read before the step, so a wake-up that comes while the step runs still ends the wait
        // below.
        const u64 seen = ssh_wake.seen();
        ssh_tunnel_step(idx);
        // closed and not asked to open: nothing to do until a run request wakes the thread
        const bool idle = __atomic_load_n(&t.st, __ATOMIC_ACQUIRE) == SSH_ST_IDLE && !t.wait_ms &&
                          !__atomic_load_n(&t.run_bit, __ATOMIC_ACQUIRE) &&
                          __atomic_load_n(&t.status, __ATOMIC_ACQUIRE) == __atomic_load_n(&t.ind_status, __ATOMIC_ACQUIRE);
        // A status not yet indicated, a pause or a set run_bit keeps the 100 ms pace; only a
        // closed tunnel with nothing to report slows down to 1 s.
        ssh_wake.wait(seen, idle ? IDLE_STEP_MS : STEP_MS);
    }
    // The step function no longer runs after the loop, so the client is ended here.
    if (t.pid) ssh_io_get()->child->kill(t.pid);
    return nullptr;
}

void *ssh_push_thread(void *)
{
    while (!sys_flg_get(sys.exit_flg)) {
        ssh_push_second();
        usleep(1000 * 1000);
    }
    return nullptr;
}

void ssh_start(void)
{
    static const char *const names[] = {"persistent", "ondemand", "push"};
    for (u32 i = 0; i < 3; i++) {
        static const char *const thr[] = {"MOD_SSH persist", "MOD_SSH ondem", "MOD_SSH push"};
        // The argument is the tunnel's index for the first two threads; the push thread ignores
        // it. A failed start is logged and the others are still tried.
        const int r = sys_thread_start(i < 2 ? ssh_tunnel_thread : ssh_push_thread,
                                       reinterpret_cast<void *>(static_cast<uintptr_t>(i)), &ssh_var.tid[i], thr[i]);
        if (r) my_printf("THREAD %s START ERROR %lu ON mod_ssh \n", names[i], static_cast<unsigned long>(r));
    }
}

void ssh_cfg(const mod_ssh_cfg_par_t *p)
{
    if (p->idx >= SSH_TUNNEL_NUM) return;
    {
        sys_guard g(&ssh_cfg_mx);
        ssh_var.tun[p->idx].cfg = p->cfg;
    }
    // Each accepted configuration also looks for a new key pair, so fresh keys are in place before
    // the run request that follows it in mod_ssh_ena.
    ssh_key_install();
}

void ssh_run(u32 idx)
{
    if (idx >= SSH_TUNNEL_NUM) return;
    ssh_tunnel_t &t = ssh_var.tun[idx];
    // In state RUN the old client may still be waiting for its kill. Setting run_bit now could
    // hide a stop from the thread, and the old client would go on with the old configuration. The
    // request is therefore held in run_req_bit until ssh_timer finds the state left.
    if (__atomic_load_n(&t.st, __ATOMIC_ACQUIRE) == SSH_ST_RUN) __atomic_store_n(&t.run_req_bit, 1u, __ATOMIC_RELEASE);
    else __atomic_store_n(&t.run_bit, 1u, __ATOMIC_RELEASE);
    ssh_wake.wake();
    svc_hw_timing_start(SVC_HW_TIMER_SSH, 100, 0);
}

void ssh_stop(u32 idx)
{
    if (idx >= SSH_TUNNEL_NUM) return;
    // Both bits go, so a held request can't reopen the tunnel after the stop. The kill itself
    // follows in ssh_run_step.
    __atomic_store_n(&ssh_var.tun[idx].run_bit, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&ssh_var.tun[idx].run_req_bit, 0u, __ATOMIC_RELEASE);
}

void ssh_timer(void)
{
    u32 pending = 0;
    for (ssh_tunnel_t &t : ssh_var.tun) {
        if (!__atomic_load_n(&t.run_req_bit, __ATOMIC_ACQUIRE)) continue;
        if (__atomic_load_n(&t.st, __ATOMIC_ACQUIRE) == SSH_ST_RUN) {
            pending = 1;                    // still running: asked again later
            continue;
        }
        __atomic_store_n(&t.run_req_bit, 0u, __ATOMIC_RELEASE);
        __atomic_store_n(&t.run_bit, 1u, __ATOMIC_RELEASE);
        ssh_wake.wake();
    }
    // The timer is started again only while some tunnel still has a held request, and otherwise
    // stays off until the next ssh_run.
    if (pending) svc_hw_timing_start(SVC_HW_TIMER_SSH, 100, 0);
}

// The board's SSH client: found on the search path, in its own session.
int child_start_board(const std::vector<std::string> &argv)
{
    // Built before the fork, as the child of a process with several threads should not allocate
    // memory. The pointers borrow argv's strings, and execvp needs the closing null.
    std::vector<char *> av;
    for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    // Taken before the fork, since getpid in the child would give the child's own id.
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        plat_child_bind(self);
        setsid();
        execvp(av[0], av.data());
        // Reached only when the program can't be run. _exit skips the exit handlers and buffered
        // output copied from the parent. The parent has its pid already, so this shows up as a
        // client that ended, not as a failed start.
        _exit(127);
    }
    return pid > 0 ? static_cast<int>(pid) : 0;
}
int child_alive_board(int pid)
{
    int st = 0;
    // 0 means still running. The child's pid means it ended and is now reaped, and an error such
    // as an unknown child counts as ended too.
    const pid_t r = waitpid(static_cast<pid_t>(pid), &st, WNOHANG);
    return r == 0;
}
void child_kill_board(int pid) { kill(static_cast<pid_t>(pid), SIGKILL); }
}   // namespace

const ssh_child_ops_t ssh_child_board_ops = {
    .start = child_start_board,
    .alive = child_alive_board,
    .kill = child_kill_board,
};

void ssh_io_set(const ssh_io_t *io) { io_cur = io; }

const ssh_io_t *ssh_io_get(void)
{
    static ssh_io_t real = io_real;
    // A table set by ssh_io_set is used as it stands, so it must bring its own child operations;
    // only the built-in one gets them by profile.
    if (io_cur) return io_cur;
    if (!real.child) real.child = plat_is_sim() ? &ssh_child_sim_ops : &ssh_child_board_ops;
    return &real;
}

int ssh_cfg_build(const app_db_set_rec_t *set, u32 idx, u32 port_base, mod_ssh_cfg_t *cfg)
{
    *cfg = {};
    if (idx == 0) {
        const char *code = set->cloud_code_str;
        const size_t n = strnlen(code, sizeof(set->cloud_code_str));
        bool hex = n >= 1 && n <= 5;
        for (size_t i = 0; hex && i < n; i++) hex = isxdigit(static_cast<unsigned char>(code[i])) != 0;
        if (!hex) {
            MY_PRINTF_LIM("[SSH ] ssh_cfg_build: plant code \"%.5s\" makes no tunnel\n", code);
            return 0;
        }
        // "1A2B" gives 6699 for the web port and 16699 for the websocket. A fifth digit in front
        // falls to the mask: "11A2B" gives the same ports and differs by the host chosen below.
        const u32 web = static_cast<u32>(strtoul(code, nullptr, 16)) & 0xffffu;
        // The highest code value that passes is D8EF, 55535, whose second port is 65535.
        if (web + 10000 > 65535) {
            MY_PRINTF_LIM("[SSH ] ssh_cfg_build: plant code %s gives port %u, out of range\n", code, web + 10000);
            return 0;
        }
        cfg->webserver_port = static_cast<u16>(web);
        cfg->websocket_port = static_cast<u16>(web + 10000);
        snprintf(cfg->code_str, sizeof(cfg->code_str), "%s", code);
        snprintf(cfg->pwd_str, sizeof(cfg->pwd_str), "%s", set->cloud_pwd_str);
        cfg->push_msk = set->cloud_push_msk;
        snprintf(cfg->host_str, sizeof(cfg->host_str), "%s", set->zel_cloud_tunnel_url_str);
        // Only the default host is changed, and only for a five-digit code that starts with 1 to
        // 9: that digit is inserted into the name. If the insertion fails, the host is written
        // again as set.
        if (n == 5 && code[0] >= '1' && code[0] <= '9' && strcmp(set->zel_cloud_tunnel_url_str, APP_DB_SET_HOST_TUNNEL_DEF) == 0 &&
            !util_str_crt_ins(cfg->host_str, sizeof(cfg->host_str), set->zel_cloud_tunnel_url_str,
                              static_cast<u32>(strlen(set->zel_cloud_tunnel_url_str)), '.', code[0], 1, 1))
            snprintf(cfg->host_str, sizeof(cfg->host_str), "%s", set->zel_cloud_tunnel_url_str);
    } else {
        // The base carries three ports: 30000 gives 30000, 40000 and 50000. The last one sets the
        // limit, so 45535 is the highest base.
        if (port_base + 20000 > 65535) {
            MY_PRINTF_LIM("[SSH ] ssh_cfg_build: port base %u out of range\n", port_base);
            return 0;
        }
        cfg->webserver_port = static_cast<u16>(port_base);
        cfg->websocket_port = static_cast<u16>(port_base + 10000);
        cfg->ssh_port = static_cast<u16>(port_base + 20000);
        snprintf(cfg->host_str, sizeof(cfg->host_str), "%s", set->zel_cloud_telegest_tunnel_url_str);
    }
    snprintf(cfg->user_str, sizeof(cfg->user_str), "%s", set->zel_cloud_tunnel_user_str);
    if (!mod_ssh_arg_ok_tst(cfg->host_str) || !mod_ssh_arg_ok_tst(cfg->user_str)) {
        MY_PRINTF_LIM("[SSH ] ssh_cfg_build: tunnel %u: host or user starting with '-' makes no tunnel\n", idx);
        *cfg = {};
        return 0;
    }
    snprintf(cfg->api_host_str, sizeof(cfg->api_host_str), "%s", set->zel_cloud_api_url_str);
    cfg->api_port = static_cast<u16>(set->zel_cloud_api_port);
    cfg->api_tls_flg = set->zel_cloud_api_ssl_flg;
    snprintf(cfg->push_url_str, sizeof(cfg->push_url_str), "%s", set->zel_cloud_push_url_str);
    cfg->push_port = static_cast<u16>(set->zel_cloud_push_port);
    cfg->push_tls_flg = set->zel_cloud_push_ssl_flg;
    snprintf(cfg->push_user_str, sizeof(cfg->push_user_str), "%s", set->zel_cloud_push_user_str);
    snprintf(cfg->push_pwd_str, sizeof(cfg->push_pwd_str), "%s", set->zel_cloud_push_pwd_str);
    cfg->monitor_sec = set->zel_cloud_monitor_sec;
    return 1;
}

// Ends tunnel clients that outlived an earlier run, which could still hold the remote ports this
// run asks for. A process must have both a "-R" argument and exactly this application's
// known-hosts argument, so other SSH clients are left alone. Returns how many were killed.
u32 ssh_stale_end(void)
{
    const std::string kh = "UserKnownHostsFile=" + path_map(std::string(SSH_KEY_DIR) + "/known_hosts");
    const pid_t self = getpid();
    u32 n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(atol(name.c_str()));
        if (pid == self) continue;
        // The "e" closes the file on exec, so a client forked by another thread doesn't inherit
        // it.
        FILE *f = fopen((e.path().string() + "/cmdline").c_str(), "re");
        if (!f) continue;
        char buf[4096];
        const size_t len = fread(buf, 1, sizeof(buf) - 1, f);
        fclose(f);
        buf[len] = 0;
        bool fwd = false, ours = false;
        // The arguments lie one after another, each ended by a zero byte; the step is the length
        // plus one. The zero set behind the data ends an argument cut off by the buffer.
        for (size_t at = 0; at < len; at += strlen(buf + at) + 1) {
            fwd = fwd || strcmp(buf + at, "-R") == 0;
            ours = ours || kh == buf + at;
        }
        if (!fwd || !ours) continue;
        FILE *s = fopen((e.path().string() + "/stat").c_str(), "re");      // "pid (comm) state ppid ..."
        long ppid = -1;
        if (s) {
            char st[512];
            const size_t sl = fread(st, 1, sizeof(st) - 1, s);
            fclose(s);
            st[sl] = 0;
            // The name in parentheses may itself hold spaces or ')', so the fields are read from
            // behind the last one.
            const char *close_par = strrchr(st, ')');
            if (close_par) sscanf(close_par + 1, " %*c %ld", &ppid);
        }
        // An unreadable stat file leaves ppid at -1, and the process then counts as a foreign one.
        if (ppid == self) continue;                 // one of this run's own
        if (kill(pid, SIGKILL) == 0) {
            my_printf("[SSH ] ssh_stale_end: tunnel client %ld of a previous run ended\n", static_cast<long>(pid));
            n++;
        }
    }
    return n;
}

std::vector<std::string> ssh_argv_build(const mod_ssh_cfg_t *c, const char *tunnel_adr)
{
    const std::string kh = path_map(std::string(SSH_KEY_DIR) + "/known_hosts");
    // The host must already stand in known_hosts, or the client refuses it without asking. A
    // failed forward ends the client, and so does a server silent for about 3 x 60 s; the tunnel
    // thread then sees the end.
    std::vector<std::string> a = {SSH_PROG, "-N", "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + kh,
                                  "-o", "ExitOnForwardFailure=yes", "-o", "ConnectTimeout=10", "-o",
                                  "ConnectionAttempts=3", "-o", "ServerAliveInterval=60", "-o", "ServerAliveCountMax=3"};
    char f[96];
    // A port of 0 leaves its forward out. ssh_cfg_build sets no ssh_port for tunnel 0, so that
    // tunnel never offers the SSH port.
    if (c->webserver_port) {
        snprintf(f, sizeof(f), "0.0.0.0:%d:localhost:%d", c->webserver_port, 80);
        a.insert(a.end(), {"-R", f});
    }
    if (c->websocket_port) {
        snprintf(f, sizeof(f), "0.0.0.0:%d:%s:%d", c->websocket_port, tunnel_adr, 14001);
        a.insert(a.end(), {"-R", f});
    }
    if (c->ssh_port) {
        // Without a bind address the server by default listens on its loopback only, while the two
        // forwards above ask for all its interfaces.
        snprintf(f, sizeof(f), "%d:localhost:%d", c->ssh_port, 22);
        a.insert(a.end(), {"-R", f});
    }
    a.push_back("--");                      // the destination is never read as an option
    // With no user set, the client picks the name by its own configuration.
    a.push_back(c->user_str[0] ? std::string(c->user_str) + "@" + c->host_str : std::string(c->host_str));
    return a;
}

// A text that starts with '-' could be taken for an option by the client. Null is refused too; an
// empty text passes.
u32 mod_ssh_arg_ok_tst(const char *text) { return text && text[0] != '-' ? 1 : 0; }

// out needs 18 bytes: 17 characters and the terminator. Null, a length other than 12 or a failed
// conversion gives the all-zero address.
void ssh_mac_fmt(const char *mac12, char *out)
{
    if (!mac12 || strlen(mac12) != 12 || !util_pnl_mac_adr_str_to_mac_dot_str(out, mac12)) {
        snprintf(out, 18, "00:00:00:00:00:00");
        return;
    }
    for (char *p = out; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

std::string ssh_reg_path(const mod_ssh_cfg_t *c, const char *local_adr, const char *mac12)
{
    char mac[18], hash[2 * SHA_DIGEST_LENGTH + 1], path[400];
    ssh_mac_fmt(mac12, mac);
    // The hash covers the password, which is not itself in the path. The address goes in just as
    // it is sent, lower case included, so that the receiver can form the same hash.
    const std::string txt = std::string(c->code_str) + "|" + c->pwd_str + "|" + mac;
    u8 d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const u8 *>(txt.data()), txt.size(), d);
    cloud_hex(d, sizeof(d), hash);
    snprintf(path, sizeof(path), "/velstra2.0/API/addMACAddress.php?IDImpianto=%s&LocalIP=%s&MAC=%s&hash=%s", c->code_str,
             local_adr, mac, hash);
    return path;
}

void ssh_tunnel_step(u32 idx)
{
    ssh_tunnel_t &t = ssh_var.tun[idx];
    // A pause holds back every state, so a status change or a stop made during it is handled when
    // it ends.
    if (ssh_paused(t)) return;
    switch (__atomic_load_n(&t.st, __ATOMIC_ACQUIRE)) {
    case SSH_ST_START:
        ssh_status_set(t, 0);
        // 4 is a value ssh_status_set is never given here, so the first idle step finds a
        // difference and indicates the status even though it is 0.
        __atomic_store_n(&t.ind_status, 4u, __ATOMIC_RELEASE);
        sys_flg_set(sys.link.ssh_st[idx], 4u);
        __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_IDLE), __ATOMIC_RELEASE);
        break;
    case SSH_ST_IDLE:
        // Indicated before the status is changed below, otherwise the last state of an ended
        // client would be lost.
        if (t.status != t.ind_status) ssh_ind_note(idx, t);
        if (!__atomic_load_n(&t.run_bit, __ATOMIC_ACQUIRE)) ssh_status_set(t, 0);
        else __atomic_store_n(&t.st, static_cast<u32>(SSH_ST_LOGIN), __ATOMIC_RELEASE);
        break;
    case SSH_ST_LOGIN: ssh_login_step(idx, t); break;
    case SSH_ST_RUN: ssh_run_step(idx, t); break;
    default: break;
    }
}

void ssh_cfg_get(u32 idx, mod_ssh_cfg_t *cfg)
{
    sys_guard g(&ssh_cfg_mx);
    *cfg = ssh_var.tun[idx < SSH_TUNNEL_NUM ? idx : 0].cfg;
}

int mod_ssh_ena(u32 flag, u32 inst, u32 port_base)
{
    if (inst >= SSH_TUNNEL_NUM) return 0;
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) return 0;
    // The stop goes first even when the tunnel is to be opened: the old client has to end before
    // the new configuration can be used. The order stop, configuration, run matters, and a run
    // that comes too early is held by ssh_run.
    mod_send(MOD_SSH, MOD_EVE_SSH_STOP, &inst);
    if (!flag) return 1;
    mod_ssh_cfg_par_t p = {};
    p.idx = inst;
    if (!ssh_cfg_build(&set, inst, port_base, &p.cfg)) return 0;   // logged: stopped, no tunnel
    mod_send(MOD_SSH, MOD_EVE_SSH_CFG, &p);
    mod_send(MOD_SSH, MOD_EVE_SSH_RUN, &inst);
    return 1;
}

int mod_ssh_status_ind(u32 idx)
{
    if (idx >= SSH_TUNNEL_NUM) return 0;
    ssh_tunnel_t &t = ssh_var.tun[idx];
    mod_term_ind_t ind = {};
    ind.kind = idx == 0 ? TERM_IND_STATUS_CLOUD : TERM_IND_STATUS_TELEGEST;
    const u32 w[2] = {__atomic_load_n(&t.ind_status, __ATOMIC_ACQUIRE), __atomic_load_n(&ssh_var.share_st, __ATOMIC_ACQUIRE)};
    // Tunnel 0 sends one word, its status; tunnel 1 sends two, the status and share_st.
    memcpy(ind.pay, w, idx == 0 ? sizeof(u32) : sizeof(w));
    term_ind_send(&ind);
    return 1;
}

int mod_ssh(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        // Clears pids and request bits as well, so it has to come before MOD_EVE_SSH_START, whose
        // threads work on this record.
        ssh_var = {};
        ssh_var.share_st = 2;
        for (u32 &st : sys.link.ssh_st) sys_flg_set(st, 0);
        break;
    case MOD_EVE_START:
        ssh_stale_end();                    // before this run starts its own
        svc_hw_timing_install(1, SVC_HW_TIMER_SSH, MOD_SSH, MOD_SSH, 0);
        break;
    case MOD_EVE_SSH_START:
        ssh_start();
        break;
    case MOD_EVE_SSH_CFG:
        if (par) ssh_cfg(static_cast<const mod_ssh_cfg_par_t *>(par));
        break;
    case MOD_EVE_SSH_RUN:
        if (par) ssh_run(*static_cast<const u32 *>(par));
        break;
    case MOD_EVE_SSH_STOP:
        if (par) ssh_stop(*static_cast<const u32 *>(par));
        break;
    case MOD_EVE_SYSTEM_TIMER:
        if (par && static_cast<const mod_timer_par_t *>(par)->timer_idx == SVC_HW_TIMER_SSH) ssh_timer();
        break;
    default: break;
    }
    return 1;
}
