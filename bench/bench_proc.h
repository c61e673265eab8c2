// bench_proc.h: what the benchmarks that run other processes share: the real panel on a root with
// its control socket and database file, and a child program fed on its standard input whose output
// lines are read back.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// Helpers that fork a process, tie its life to an object and talk to it through a file, a socket
// or pipes. A caller starts a proc_t and waits for a marker in its output file, then sends
// commands through a ctl_t. exec_sql changes the database between two such runs. bench_child
// serves other programs: put writes to the input, and line takes answers out of the text gathered
// in out. The destructors stop the processes and close the descriptors.
struct proc_t {
    std::string root, out;
    pid_t pid = -1;
    explicit proc_t(const std::string &r) : root(r), out(r + ".out") {}
    ~proc_t() { stop(); }
    void start()
    {
        pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(PANEL_BIN, PANEL_BIN, "--root", root.c_str(), static_cast<char *>(nullptr));
            // _exit skips the exit handlers and stdio buffers copied from the parent, which exit
            // would run and flush a second time.
            _exit(127);
        }
    }
    void stop()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // Up to 600 polls of 100 ms give the process about 60 s to end by itself before SIGKILL.
        for (int i = 0; i < 600 && waitpid(pid, nullptr, WNOHANG) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool wait_log(const std::string &text, int sec)
    {
        for (int i = 0; i < sec * 10; i++) {
            // The whole file is read again at each poll, so a text written in two pieces is still
            // found; sec = 120 gives 1200 polls.
            std::ifstream f(out);
            std::string s((std::istreambuf_iterator<char>(f)), {});
            if (s.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

// One connection to the control socket; a command's answer up to its "ok" or "error" line.
struct ctl_t {
    int fd = -1;
    explicit ctl_t(const std::string &path)
    {
        for (int i = 0; i < 100 && fd < 0; i++) {
            // Each try takes a fresh socket, as one whose connect failed cannot portably be used
            // again; 100 tries 100 ms apart wait about 10 s for the listener.
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
            if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
                close(fd);
                fd = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    ~ctl_t() { if (fd >= 0) close(fd); }
    std::string cmd(const std::string &line)
    {
        std::string l = line + "\n", ans;
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, which would
        // end the benchmark.
        if (fd < 0 || send(fd, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return "error";
        char buf[4096];
        while (ans.find("ok\n") == std::string::npos && ans.find("error") == std::string::npos) {
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) return "error";
            ans.append(buf, static_cast<size_t>(n));
        }
        return ans;
    }
};

[[maybe_unused]] bool exec_sql(const std::string &db, const std::string &text)
{
    sqlite3 *h = nullptr;
    bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK && sqlite3_exec(h, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

struct bench_child {
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1;
    std::string out;
    bool start(const std::vector<std::string> &argv)
    {
        int in[2], o[2];
        if (pipe(in) != 0 || pipe(o) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(o[1], 1);
            // The child must not keep the write end of its own input, or it would not see end of
            // file once the parent closes its end.
            close(in[1]);
            close(o[0]);
            std::vector<char *> a;
            for (const auto &x : argv) a.push_back(const_cast<char *>(x.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        close(in[0]);
        close(o[1]);
        in_fd = in[1];
        out_fd = o[0];
        return pid > 0;
    }
    // Reads until the output holds a line starting with what (10 s at most); the rest of it.
    std::string line(const std::string &what)
    {
        for (int i = 0; i < 1000; i++) {
            size_t p = out.find(what);
            size_t e = p == std::string::npos ? p : out.find('\n', p);
            if (e != std::string::npos) {
                // With the lines "a 1" and "b 2" held, asking for "b " returns "2" and drops both
                // lines, so answers must be asked for in the order they come.
                std::string r = out.substr(p + what.size(), e - p - what.size());
                out.erase(0, e + 1);
                return r;
            }
            struct pollfd q = {out_fd, POLLIN, 0};
            if (poll(&q, 1, 10) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_fd, buf, sizeof(buf));
            if (n <= 0) return "";
            out.append(buf, static_cast<size_t>(n));
        }
        return "";
    }
    bool put(const std::string &s) { return write(in_fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }
    void stop(void)
    {
        // Closing the input first lets a child that reads to end of file finish; the wait after
        // SIGTERM has no time limit.
        if (in_fd >= 0) close(in_fd);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
        if (out_fd >= 0) close(out_fd);
        pid = in_fd = out_fd = -1;
    }
    ~bench_child() { stop(); }
};
}   // namespace
