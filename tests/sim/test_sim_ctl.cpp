// The control socket under load: the client limit, a failed accept when no descriptor is left,
// and a stop that returns only once every client has ended.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "sim/sim_board.h"
#include "sim/sim_ctl.h"

namespace {
std::atomic<int> slow_state{0};             // 1 running, 2 done
std::mutex log_mx;
std::vector<std::string> log_lines;

void log_sink(const char *line, void *)
{
    std::lock_guard<std::mutex> g(log_mx);
    log_lines.emplace_back(line);
}

std::string slow_cmd(const std::vector<std::string> &, std::string &)
{
    slow_state = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));   // longer than any grace time
    slow_state = 2;
    return "";
}

class sim_ctl_load : public ::testing::Test {
protected:
    std::string root, path;
    std::vector<int> fds;
    void SetUp() override
    {
        sys_ini();
        char tmpl[] = "/tmp/panel-ctl-test-XXXXXX";
        root = mkdtemp(tmpl);
        path = root + "/ramdisk/sim.sock";
        ASSERT_EQ(sim_board_start(root.c_str()), 1);
    }
    void TearDown() override
    {
        for (int fd : fds) close(fd);
        sim_board_stop();
        std::filesystem::remove_all(root);
    }
    static int connect_to(const std::string &sock)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, sock.c_str());
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    int client(void)
    {
        int fd = connect_to(path);
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }
    // Sends a line and reads the answer up to its last line ("ok" or "error: ..."), 10 s at most.
    static std::string ask(int fd, const std::string &line)
    {
        // a refused client may be closed already: no SIGPIPE
        if (!line.empty() && send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "";
        std::string got;
        char buf[512];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            if (got.size() >= 3 && (got.compare(got.size() - 3, 3, "ok\n") == 0 || got.rfind("error: ") != std::string::npos) &&
                got.back() == '\n')
                break;
        }
        return got;
    }
};

TEST_F(sim_ctl_load, clients_beyond_the_limit_refused_until_one_leaves)
{
    std::vector<int> served;
    for (u32 i = 0; i < SIM_CTL_CLIENT_MAX; i++) {
        int fd = client();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ask(fd, "help\n").find("error"), std::string::npos) << i;
        served.push_back(fd);
    }
    int extra = client();
    ASSERT_GE(extra, 0);
    EXPECT_EQ(ask(extra, ""), "error: too many clients\n");
    // One leaves: a new client is served again.
    close(served[0]);
    fds.erase(std::find(fds.begin(), fds.end(), served[0]));
    bool ok = false;
    for (int i = 0; i < 100 && !ok; i++) {
        int fd = client();
        ASSERT_GE(fd, 0);
        ok = ask(fd, "log clear\n") == "ok\n";
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));   // not reaped yet
    }
    EXPECT_TRUE(ok);
}

// With no descriptor left, the pending client waits in the queue: the listening thread backs off
// instead of spinning on accept, says so once, and serves the client once descriptors are free.
TEST_F(sim_ctl_load, failed_accept_backs_off_and_recovers)
{
    my_log_sink_set(log_sink, nullptr);
    struct rlimit old_lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_lim), 0);
    struct rlimit lim = old_lim;
    lim.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    // No member call while no descriptor is free: the sanitizers' checks of one need a pipe.
    const std::string sock = path;
    std::vector<int> fill;
    fill.reserve(512);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fill.push_back(fd);
    close(fill.back());                                 // room for the client's end only
    fill.pop_back();
    int fd = connect_to(sock);
    struct rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    getrusage(RUSAGE_SELF, &r1);
    double cpu = (r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) + (r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                 ((r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) + (r1.ru_stime.tv_usec - r0.ru_stime.tv_usec)) / 1e6;
    EXPECT_LT(cpu, 0.5);                                // a spinning accept loop takes a whole core
    for (int f : fill) close(f);
    setrlimit(RLIMIT_NOFILE, &old_lim);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    EXPECT_EQ(ask(fd, "log clear\n"), "ok\n");
    my_log_sink_set(nullptr, nullptr);
    std::lock_guard<std::mutex> g(log_mx);
    int failed = 0;
    for (const auto &l : log_lines) failed += l.find("[SIM ] ctl_listen: accept failed") != std::string::npos;
    EXPECT_EQ(failed, 1);
}

TEST_F(sim_ctl_load, stop_returns_once_every_client_has_ended)
{
    sim_ctl_cmd_add("slow", "slow: takes 3 s", slow_cmd);
    int busy = client();
    ASSERT_GE(busy, 0);
    ASSERT_EQ(write(busy, "slow\n", 5), 5);
    std::vector<int> idle;
    for (int i = 0; i < 4; i++) idle.push_back(client());
    auto t0 = std::chrono::steady_clock::now();
    while (slow_state.load() != 1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slow_state.load(), 1);
    sim_board_stop();
    EXPECT_EQ(slow_state.load(), 2);                    // the command ran to its end first
    for (int fd : idle) {
        struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
        ASSERT_EQ(poll(&p, 1, 0), 1);                   // closed by the server already
        char c;
        ssize_t r = read(fd, &c, 1);                    // end of file, or a reset when the server
        EXPECT_TRUE(r == 0 || (r < 0 && errno == ECONNRESET)) << r << " " << strerror(errno);   // shut it
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}
}   // namespace
