// e2e_net_harness.h: the network harness: the panel alone in private network, mount and pid
// namespaces (it is the namespace's process 1, the sim profile's condition for running the host's
// network tools), joined to peers in namespaces of their own by veth pairs. Root only: tests
// skip when the namespaces cannot be made.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include "e2e_panel.h"

namespace net_harness {

inline bool harness_ns_ok(void)
{
    static int ok = -1;
    if (ok < 0) ok = e2e::unshare_ok() && system("unshare -n -m -p --fork --mount-proc true >/dev/null 2>&1") == 0;
    return ok == 1;
}
inline bool harness_tools_ok(void)
{
    static int ok = -1;
    if (ok < 0)
        ok = system("command -v ip >/dev/null && command -v udhcpc >/dev/null && command -v dhcpd >/dev/null && "
                    "command -v route >/dev/null") == 0;
    return ok == 1;
}
inline bool harness_ok(void) { return harness_ns_ok() && harness_tools_ok(); }
// Why harness_ok() is false, with the marker scripts/test reads: the machine's or a missing tool.
inline const char *skip_reason(void)
{
    if (!harness_ns_ok()) return "machine: no private network, mount and pid namespaces";
    return "peer missing: ip, udhcpc, dhcpd or route not installed";
}

// A peer: a namespace kept by a sleeping process, where commands run with nsenter.
struct peer_t {
    pid_t pid = -1;
    std::vector<pid_t> kids;
    bool start(void)
    {
        const pid_t test_pid = getpid();
        pid = fork();
        if (pid == 0) {
            e2e::child_dies_with_test(test_pid);
            execl("/usr/bin/unshare", "unshare", "-n", "--", "/bin/sleep", "300", static_cast<char *>(nullptr));
            _exit(127);
        }
        return e2e::wait_until([&] {
            return e2e::read_file("/proc/" + std::to_string(pid) + "/cmdline").rfind("/bin/sleep", 0) == 0;
        }, 5000);
    }
    // A fixed command line (test text only) in the peer's network namespace; its exit status.
    int run(const std::string &cmd) const
    {
        return system(("nsenter -t " + std::to_string(pid) + " -n -- /bin/sh -c '" + cmd + "' >/dev/null 2>&1").c_str());
    }
    // A program kept running in the peer until the end of the test.
    void bg(const std::vector<std::string> &argv)
    {
        const pid_t test_pid = getpid();
        const pid_t k = fork();
        if (k == 0) {
            e2e::child_dies_with_test(test_pid);
            int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(126);
            int nul = open("/dev/null", O_WRONLY);
            dup2(nul, 1);
            dup2(nul, 2);
            std::vector<char *> a;
            for (const auto &x : argv) a.push_back(const_cast<char *>(x.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        kids.push_back(k);
    }
    ~peer_t()
    {
        for (pid_t k : kids) {
            kill(k, SIGTERM);
            waitpid(k, nullptr, 0);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the panel of p in the harness: a veth pair is made in the peer's namespace (peer_if
// there) and its other end, named iface, moved into the panel's network namespace as soon as that
// exists; the panel is the process 1 of its pid namespace, args its run options after the root.
// false when the pair could not be made.
inline bool start(e2e::panel_proc &p, const peer_t &peer, const std::string &iface, const std::string &peer_if,
                  const std::vector<std::string> &args = {})
{
    if (peer.run("ip link add " + iface + " type veth peer name " + peer_if) != 0) return false;
    std::vector<std::string> av = {"/usr/bin/unshare", "-n", "-m", "-p", "--fork", "--mount-proc", "--kill-child=SIGTERM",
                                   "--", "/bin/sh", "-c", "ip link set lo up; exec \"$0\" \"$@\"", PANEL_BIN, "--root",
                                   p.root};
    av.insert(av.end(), args.begin(), args.end());
    const pid_t test_pid = getpid();
    p.pid = fork();
    if (p.pid == 0) {
        e2e::child_dies_with_test(test_pid);        // the unshare's end ends the panel (--kill-child)
        int fd = open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> c;
        for (auto &a : av) c.push_back(const_cast<char *>(a.c_str()));
        c.push_back(nullptr);
        execv(c[0], c.data());
        _exit(127);
    }
    p.pid_ns = true;
    if (!p.ns_hold()) return false;
    return peer.run("ip link set " + iface + " netns " + std::to_string(p.pid)) == 0;
}

// Ends the panel the way a SIGTERM does (the unshare in front of it does not pass signals on)
// and waits for it; true when it ended within ms.
inline bool stop(e2e::panel_proc &p, int ms = 60000)
{
    if (p.pid <= 0) return true;
    p.signal(SIGTERM);
    return p.wait_exit(ms);
}

// A command line (test text only) in the panel's network namespace; its output.
inline std::string in_panel(const e2e::panel_proc &p, const std::string &cmd)
{
    return e2e::cmd_out("nsenter -t " + std::to_string(p.pid) + " -n -- /bin/sh -c '" + cmd + "' 2>&1");
}
}   // namespace net_harness
