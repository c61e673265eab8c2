// sim_ssh.cpp: the simulated board's SSH client for the reverse tunnels. Its start and its kill
// are recorded (as "spawn ..." and "kill <pid>"); the recorded client runs until it is killed, or
// until "ssh end" ends every running one (a dropped connection). In the network harness ("ssh host
// on", accepted only in a process alone in its pid namespace or in a network namespace that holds
// nothing but the loopback interface) the client is the host's ssh, with
// the root's key pair and its own arguments (which name the root's known-hosts file), and no user
// configuration.
// Commands: ssh host on|off | ssh end | ssh state.
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <map>
#include <mutex>
#include "network/mod_cloud.h"
#include "runtime/platform.h"
#include "sim/sim_ctl.h"

namespace {
struct sim_ssh_t {
    std::mutex mx;
    bool host = false;
    int next_pid = 900001;
    std::map<int, bool> fake;               // recorded clients: pid -> running
} sm;

int sim_ssh_start(const std::vector<std::string> &argv)
{
    plat_get()->spawn(argv);                // the record
    std::lock_guard<std::mutex> g(sm.mx);
    if (!sm.host) {
        const int pid = sm.next_pid++;
        sm.fake[pid] = true;
        return pid;
    }
    const std::string dir = plat_root_get() + "/root/.ssh";
    std::vector<std::string> a = {"/usr/bin/ssh", "-F", "/dev/null", "-i", dir + "/id_rsa", "-o", "BatchMode=yes",
                                  "-o", "IdentitiesOnly=yes"};
    a.insert(a.end(), argv.begin() + 1, argv.end());
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        plat_child_bind(self);
        setsid();
        std::vector<char *> av;
        for (const auto &x : a) av.push_back(const_cast<char *>(x.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    return pid > 0 ? static_cast<int>(pid) : 0;
}

int sim_ssh_alive(int pid)
{
    {
        std::lock_guard<std::mutex> g(sm.mx);
        auto it = sm.fake.find(pid);
        if (it != sm.fake.end()) {
            const bool run = it->second;
            if (!run) sm.fake.erase(it);
            return run;
        }
    }
    int st = 0;
    return waitpid(static_cast<pid_t>(pid), &st, WNOHANG) == 0;
}

void sim_ssh_kill(int pid)
{
    plat_get()->spawn_kill(pid);            // the record
    std::lock_guard<std::mutex> g(sm.mx);
    auto it = sm.fake.find(pid);
    if (it != sm.fake.end()) {
        it->second = false;
        return;
    }
    kill(static_cast<pid_t>(pid), SIGKILL);
}

// The harness: the process is alone in its pid namespace, or its network namespace holds nothing
// but the loopback interface (nothing outside can be reached from it).
bool own_net_ns(void)
{
    if (getpid() == 1) return true;
    struct if_nameindex *ifs = if_nameindex();
    if (!ifs) return false;
    bool lo_only = true;
    for (struct if_nameindex *i = ifs; i->if_index != 0; i++) lo_only = lo_only && strcmp(i->if_name, "lo") == 0;
    if_freenameindex(ifs);
    return lo_only;
}

std::string ctl_ssh(const std::vector<std::string> &a, std::string &out)
{
    std::lock_guard<std::mutex> g(sm.mx);
    if (a.size() == 3 && a[1] == "host" && (a[2] == "on" || a[2] == "off")) {
        if (a[2] == "on" && !own_net_ns()) return "not in the network harness";
        sm.host = a[2] == "on";
        return "";
    }
    if (a.size() == 2 && a[1] == "end") {
        for (auto &f : sm.fake) f.second = false;
        return "";
    }
    if (a.size() == 2 && a[1] == "state") {
        u32 n = 0;
        for (auto &f : sm.fake) n += f.second;
        out += std::string("host ") + (sm.host ? "on" : "off") + " running " + std::to_string(n) + "\n";
        return "";
    }
    return "usage: ssh host on|off | end | state";
}

const int ctl_ssh_reg = [] {
    sim_ctl_cmd_add("ssh", "ssh host on|off | end | state: the tunnels' SSH client", ctl_ssh);
    return 1;
}();
}   // namespace

const ssh_child_ops_t ssh_child_sim_ops = {
    .start = sim_ssh_start,
    .alive = sim_ssh_alive,
    .kill = sim_ssh_kill,
};
