// e2e_panel.h: starts the real panel process in the sim profile in a fresh temporary root and
// reads what comes out (console log, files). As root, each process runs in a private network
// namespace with its own loopback up, and a private mount namespace where the root allows one.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// The test process takes a peer that went away as a write error, not as a SIGPIPE that ends it
// before its panels are stopped.
inline const bool sigpipe_ignored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

// In a child the test forked, before its exec: the child is killed when the test process ends in
// any way (a crash, a kill), so that no panel or peer outlives its test; and it gets SIGPIPE back
// as a program expects it. The test's thread that forks must outlive the child (the main thread).
inline void child_dies_with_test(pid_t test_pid)
{
    signal(SIGPIPE, SIG_DFL);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test_pid) _exit(126);
}

// A private network namespace for each panel (root only), so that panels run side by side on
// the same ports.
inline bool unshare_net_ok(void)
{
    static int ok = -1;
    if (ok < 0) ok = geteuid() == 0 && system("unshare -n true >/dev/null 2>&1") == 0;
    return ok == 1;
}

// A private mount namespace as well: not in a chroot, whose root is no mount point.
inline bool unshare_ok(void)
{
    static int ok = -1;
    if (ok < 0) ok = unshare_net_ok() && system("unshare -m -n true >/dev/null 2>&1") == 0;
    return ok == 1;
}

// Standard base64 with padding, for documents the tests send.
inline std::string b64(const std::string &s)
{
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                           static_cast<unsigned char>(s[i + 2]);
        o += t[v >> 18], o += t[(v >> 12) & 63], o += t[(v >> 6) & 63], o += t[v & 63];
    }
    if (i < s.size()) {
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        o += t[v >> 18], o += t[(v >> 12) & 63];
        o += i + 1 < s.size() ? t[(v >> 6) & 63] : '=';
        o += '=';
    }
    return o;
}
// Its inverse, for documents the panel sends; characters outside the alphabet end the text.
inline std::string unb64(const std::string &s)
{
    std::string o;
    unsigned v = 0;
    int bits = 0;
    for (char c : s) {
        const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = c ? strchr(t, c) : nullptr;
        if (!at) break;
        v = (v << 6) | static_cast<unsigned>(at - t);
        if ((bits += 6) >= 8) o += static_cast<char>((v >> (bits -= 8)) & 0xFF);
    }
    return o;
}

inline std::string read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

inline void write_file(const std::string &p, const std::string &data)
{
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Polls cond every 20 ms until it holds or the deadline passes.
inline bool wait_until(const std::function<bool()> &cond, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// What a symbolic link names, "" when it cannot be read.
inline std::string link_text(const std::string &path)
{
    char l[256] = "";
    const ssize_t n = readlink(path.c_str(), l, sizeof(l) - 1);
    return n > 0 ? std::string(l, static_cast<size_t>(n)) : "";
}

// The network namespace of a process ("net:[inode]"), "" when it has ended.
inline std::string net_ns_of(pid_t pid) { return link_text("/proc/" + std::to_string(pid) + "/ns/net"); }

// The processes in a network namespace.
inline std::vector<pid_t> net_ns_procs(const std::string &ns)
{
    std::vector<pid_t> v;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string n = e.path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(atol(n.c_str()));
        if (net_ns_of(pid) == ns) v.push_back(pid);
    }
    return v;
}

class panel_proc {
public:
    std::string root;           // the sim root folder
    std::string out_path;       // console output of the process
    pid_t pid = -1;
    int status = -1;
    bool own_root = true;       // false: another panel's root, left to it
    std::string ns_setup;       // shell commands run in the process's own namespaces before the panel (root only)
    bool pid_ns = false;        // the panel is process 1 of a pid namespace behind its unshare

    panel_proc()
    {
        char tmpl[] = "/tmp/panel-e2e-XXXXXX";
        root = mkdtemp(tmpl);
        out_path = root + ".out";
    }
    ~panel_proc()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ns_end();
        if (!getenv("PANEL_E2E_KEEP")) {
            // a child still ending (a namespaced panel after its wrapper's kill) may write meanwhile:
            // never a throw out of the destructor
            std::error_code ec;
            if (own_root) std::filesystem::remove_all(root, ec);
            unlink(out_path.c_str());
        }
    }
    // Starts on the root of another panel instead of a fresh one.
    void share_root(const panel_proc &other)
    {
        std::filesystem::remove_all(root);
        root = other.root;
        own_root = false;
    }
    std::string app(const std::string &rel) const { return root + "/home/user/new/" + rel; }
    std::string path(const std::string &board_path) const { return root + board_path; }

    // Starts `panel --root ROOT args...`; the panel seeds a new root with its data files itself.
    void start(const std::vector<std::string> &args = {})
    {
        std::vector<std::string> av;
        if (unshare_net_ok()) {
            av = {"/usr/bin/unshare", "-n", "--", "/bin/sh", "-c",
                  "ip link set lo up 2>/dev/null; " + ns_setup + (ns_setup.empty() ? "" : "; ") + "exec \"$0\" \"$@\""};
            if (unshare_ok()) av.insert(av.begin() + 1, "-m");
        }
        av.push_back(PANEL_BIN);
        av.push_back("--root");
        av.push_back(root);
        for (const auto &a : args) av.push_back(a);
        // emptied before the fork: a restarted panel's waits never read the last run's output
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t test_pid = getpid();
        pid = fork();
        if (pid == 0) {
            child_dies_with_test(test_pid);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> c;
            for (auto &a : av) c.push_back(const_cast<char *>(a.c_str()));
            c.push_back(nullptr);
            execv(c[0], c.data());
            _exit(127);
        }
        if (fd >= 0) close(fd);
        if (unshare_net_ok()) ns_hold();
    }
    // Holds the network namespace the running process has made (it is made at once): the peers
    // a test starts in it are known by it, and its number is not given again while it is held.
    // false when the process made none.
    bool ns_hold(void)
    {
        const std::string own = net_ns_of(getpid());
        std::string ns;
        if (!wait_until([&] {
                ns = net_ns_of(pid);
                return ns.empty() || ns != own;
            }, 10000) || ns.empty() || ns == own)
            return false;
        const int fd = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ns_name(fd) == ns) {
            ns_fds.push_back(fd);
            return true;
        }
        if (fd >= 0) close(fd);
        return false;
    }
    // Whether pid is a process in a namespace of one of this panel's runs: a pid a test's peer
    // wrote down may be another program's once that peer has ended.
    bool in_ns(pid_t pid) const
    {
        if (pid <= 1) return false;
        const std::string ns = net_ns_of(pid);
        for (int fd : ns_fds)
            if (!ns.empty() && ns_name(fd) == ns) return true;
        return false;
    }
    // Signals the process of a pid file a peer wrote in the panel's namespace, when it is there.
    void ns_kill(const std::string &pid_file, int sig) const
    {
        const pid_t k = static_cast<pid_t>(atoi(read_file(pid_file).c_str()));
        if (in_ns(k)) kill(k, sig);
    }
    // Ends whatever is left in the namespaces of this panel's runs once it has ended (the peers
    // its test started there); true when none is left.
    bool ns_end(int ms = 10000)
    {
        bool empty = true;
        for (int fd : ns_fds) {
            const std::string ns = ns_name(fd);
            if (ns.empty()) continue;
            for (pid_t k : net_ns_procs(ns)) kill(k, SIGTERM);
            // a moment for an orderly end, then none
            wait_until([&] { return net_ns_procs(ns).empty(); }, 2000);
            empty = wait_until([&] {
                const std::vector<pid_t> left = net_ns_procs(ns);
                for (pid_t k : left) kill(k, SIGKILL);
                return left.empty();
            }, ms) && empty;
            close(fd);
        }
        ns_fds.clear();
        return empty;
    }
    std::string out(void) const { return read_file(out_path); }
    bool has(const std::string &text) const { return out().find(text) != std::string::npos; }
    // The lines holding text; with since, only those after the first line holding since (none without it).
    int count(const std::string &text, const std::string &since = "") const
    {
        std::string o = out();
        size_t from = since.empty() ? 0 : o.find(since);
        if (from == std::string::npos) return 0;
        int n = 0;
        for (size_t p = o.find(text, from); p != std::string::npos; p = o.find(text, p + 1)) n++;
        return n;
    }
    bool wait_log(const std::string &text, int ms = 20000) const
    {
        return wait_until([&] { return has(text); }, ms);
    }
    // Waits for the process to end; true when it did within ms (status then holds its wait status).
    bool wait_exit(int ms)
    {
        bool done = wait_until([&] {
            if (pid <= 0) return true;
            int st;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = st;
                pid = -1;
                return true;
            }
            return false;
        }, ms);
        return done;
    }
    // Signals the panel; in a pid namespace of its own, the panel behind the unshare in front of
    // it (which passes no signal on), or the unshare itself when the panel is not there yet.
    void signal(int sig)
    {
        if (pid <= 0) return;
        const pid_t panel = pid_ns ? static_cast<pid_t>(atoi(read_file("/proc/" + std::to_string(pid) + "/task/" +
                                                                       std::to_string(pid) + "/children").c_str()))
                                   : 0;
        if (pid_ns && panel <= 0) kill(pid, SIGKILL);
        else kill(panel > 0 ? panel : pid, sig);
    }
    // Threads of the running process.
    int thread_cnt(void) const
    {
        int n = 0;
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            (void)e;
            n++;
        }
        return n;
    }
private:
    std::vector<int> ns_fds;    // the network namespaces of its runs, held
    static std::string ns_name(int fd) { return link_text("/proc/self/fd/" + std::to_string(fd)); }
};


// The output (standard output, and standard error where cmd sends it there) of a shell command the
// test composed itself, and in *code its exit status (-1 when it did not exit).
inline std::string cmd_out(const std::string &cmd, int *code = nullptr)
{
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) {
        if (code) *code = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    const int st = pclose(f);
    if (code) *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// panel-sim with fixed test arguments (no outside text reaches the shell): its answer, and in
// *code its exit status (0 "ok", 1 "error"). The simulated co-processor's item queue is bounded as
// the board's is: a command it answers "item queue full" is given again until the queue has room
// (up to 10 s), so a loaded machine never turns a test's input into a lost one.
inline std::string ctl(const panel_proc &p, const std::string &args, int *code = nullptr)
{
    std::string cmd = std::string(PANEL_SIM_BIN) + " --root " + p.root + " " + args + " 2>&1";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::string out = cmd_out(cmd, code);
        if (out.find("item queue full") == std::string::npos || std::chrono::steady_clock::now() >= end) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The simulated board's control socket held open: a test can poll it every millisecond, or give
// several commands within a millisecond without a process start for each.
class sim_sock {
    int fd = -1;
    std::string buf;            // read, not yet taken as an answer
    bool put(const std::string &text)
    {
        return fd >= 0 && send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next answer, up to and with its "ok" or "error:" line ("" when the socket failed); in
    // *error whether it ended with the latter.
    std::string answer(bool *error = nullptr)
    {
        std::string out;
        for (;;) {
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
                const std::string l = buf.substr(0, nl + 1);
                buf.erase(0, nl + 1);
                out += l;
                const bool err = l.compare(0, 6, "error:") == 0;
                if (err || l.compare(0, 2, "ok") == 0) {
                    if (error) *error = err;
                    return out;
                }
            }
            char b[4096];
            const ssize_t n = recv(fd, b, sizeof(b), 0);
            if (n <= 0) return "";
            buf.append(b, static_cast<size_t>(n));
        }
    }
public:
    explicit sim_sock(const std::string &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~sim_sock()
    {
        if (fd >= 0) close(fd);
    }
    sim_sock(const sim_sock &) = delete;
    sim_sock &operator=(const sim_sock &) = delete;
    bool ok(void) const { return fd >= 0; }
    // The answer to one command ("" when the socket failed).
    std::string cmd(const std::string &line) { return put(line + "\n") ? answer() : ""; }
    // n copies of a command sent at once, then their n answers read: how many of them were errors
    // (-1 when the socket failed).
    int burst(const std::string &line, int n)
    {
        std::string out;
        for (int i = 0; i < n; i++) out += line + "\n";
        if (!put(out)) return -1;
        int errors = 0;
        for (int i = 0; i < n; i++) {
            bool err = false;
            if (answer(&err).empty()) return -1;
            errors += err;
        }
        return errors;
    }
};

// The co-processor's key detection on the modem line (line 1): {on, times switched on}.
inline std::pair<bool, int> dtmf_detect(const panel_proc &p)
{
    const std::string a = ctl(p, "dtmf state");
    const size_t at = a.find("line 1 ");
    if (at == std::string::npos) return {false, -1};
    const bool on = a.compare(at + 7, 3, "on ") == 0;
    return {on, std::atoi(a.c_str() + at + (on ? 10 : 11))};
}

// Presses the keys on line 1 one by one, each once detection is switched on again after the
// previous key (`used`: the detection count when the last key was pressed). false when detection
// did not come back or the simulated line did not take a key.
inline bool dtmf_press(const panel_proc &p, int &used, const std::string &keys)
{
    for (char k : keys) {
        int cnt = -1;
        if (!wait_until([&] {
                auto d = dtmf_detect(p);
                cnt = d.second;
                return d.first && d.second > used;
            }, 20000))
            return false;
        used = cnt;
        if (ctl(p, std::string("dtmf 1 '") + k + "'").find("heard 1") == std::string::npos) return false;   // '*', '#' quoted
    }
    return true;
}

// The simulated Contact ID receiver's log once it has stayed the same over one poll, "" while it
// changes: a kiss-off sent while the panel still hands over a call's next message would leave that
// one unanswered. `last` is the caller's previous log; clear it after a kiss-off.
inline std::string cid_log_settled(const panel_proc &p, std::string &last)
{
    const std::string log = ctl(p, "cid log");
    if (log == last) return log;
    last = log;
    return "";
}

// The rows of a query on a database file of the panel, read only: columns joined by "|", rows
// ended by "\n"; "<error>" when it cannot be read.
// Runs SQL statements on a database file (waiting up to 5 s for the panel's lock); false and a test
// failure with SQLite's message when they fail.
inline bool sql_exec(const std::string &db_path, const std::string &text)
{
    sqlite3 *h = nullptr;
    if (sqlite3_open(db_path.c_str(), &h) != SQLITE_OK) {
        sqlite3_close(h);
        return false;
    }
    sqlite3_busy_timeout(h, 5000);
    char *err = nullptr;
    bool ok = sqlite3_exec(h, text.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (err) ADD_FAILURE() << err << " in " << text;
    sqlite3_free(err);
    sqlite3_close(h);
    return ok;
}
inline std::string sql(const std::string &db_path, const std::string &query)
{
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "<error>";
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) out = "<error>";
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); i++) {
            const unsigned char *t = sqlite3_column_text(st, i);
            if (i) out += '|';
            out += t ? reinterpret_cast<const char *>(t) : "NULL";
        }
        out += "\n";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The configuration database of an installed panel, made by a first start that runs up to the
// set-up wizard: once per build of the panel and its data files, kept beside the panel binary and
// shared by the test processes (each test runs in a process of its own), under a lock so that
// parallel processes make it once.
inline std::string installed_db_make(void)
{
    panel_proc first;
    first.start();
    // a slow first start under load: the database is taken only once the panel has ended cleanly
    const bool up = first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 180000);
    EXPECT_TRUE(up) << first.out();
    first.signal(SIGTERM);
    const bool down = first.wait_exit(60000);
    EXPECT_TRUE(down) << first.out();
    if (!up || !down || !std::filesystem::exists(first.app("data/pnl.db"))) return "";
    return read_file(first.app("data/pnl.db"));
}
inline const std::string &installed_db(void)
{
    static std::string db;
    if (!db.empty()) return db;
    namespace fs = std::filesystem;
    std::error_code ec;
    // the key: the panel binary and the newest of its data files
    auto stamp = [&](const fs::path &f) {
        return static_cast<long long>(fs::last_write_time(f, ec).time_since_epoch().count());
    };
    long long key = stamp(PANEL_BIN) ^ static_cast<long long>(fs::file_size(PANEL_BIN, ec));
    for (auto it = fs::recursive_directory_iterator(PANEL_DATA_DIR, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        key = std::max(key, stamp(it->path())) + 1;
    const fs::path dir = fs::path(PANEL_BIN).parent_path() / "e2e-installed";
    fs::create_directories(dir, ec);
    const fs::path kept = dir / ("pnl-" + std::to_string(static_cast<unsigned long long>(key)) + ".db");
    const int lock = open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (!fs::exists(kept)) {
        const std::string bytes = installed_db_make();
        if (!bytes.empty()) {
            for (const auto &e : fs::directory_iterator(dir, ec))
                if (e.path().extension() == ".db") fs::remove(e.path(), ec);     // older builds'
            const fs::path tmp = kept.string() + ".tmp";
            std::ofstream(tmp, std::ios::binary) << bytes;
            fs::rename(tmp, kept, ec);
        }
    }
    if (lock >= 0) close(lock);                 // the lock goes with it
    if (fs::exists(kept)) db = kept.string();
    return db;
}

// A test whose panel p starts on a copy of installed_db(); a panel still running is stopped at the end.
class installed_panel : public ::testing::Test {
protected:
    panel_proc p;
    std::string db(void) const { return p.app("data/pnl.db"); }
    void SetUp() override
    {
        std::filesystem::create_directories(p.app("data"));
        ASSERT_FALSE(installed_db().empty()) << "the first start made no database";
        std::filesystem::copy_file(installed_db(), db());
    }
    void TearDown() override
    {
        if (p.pid > 0) {
            p.signal(SIGTERM);
            EXPECT_TRUE(p.wait_exit(60000));
        }
        EXPECT_TRUE(p.ns_end()) << "processes left in the panel's network namespace";
    }
    // The class parameters {id, value} of the device with serial sn, stored; its device id.
    int dev_par_add(const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        const int id = std::stoi("0" + sql(db(), "SELECT id FROM tbl_dev WHERE sn_str = '" + sn + "'"));
        for (const auto &x : par)
            EXPECT_TRUE(sql_exec(db(), "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) VALUES (" + std::to_string(id) + ", " +
                                       std::to_string(x.first) + ", '" + std::to_string(x.second) + "');"));
        return id;
    }
    // n detectors of area 1, radio serials from first on (each its own parent, supervised), stored
    // before the start; their serials.
    std::vector<std::string> detectors_add(unsigned first, int n)
    {
        std::vector<std::string> sns;
        for (int i = 0; i < n; i++) {
            char sn[9];
            snprintf(sn, sizeof(sn), "%08X", first + static_cast<unsigned>(i));
            sns.push_back(sn);
            EXPECT_TRUE(sql_exec(db(), std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, "
                                                   "sn_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', 'det") + sn +
                                           "', '" + sn + "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
            dev_par_add(sn, {{58, 1}, {59, 2}});
        }
        return sns;
    }
    // A control command that must succeed; its answer.
    std::string ctl(const std::string &cmd)
    {
        int code = -1;
        std::string a = e2e::ctl(p, cmd, &code);
        EXPECT_EQ(code, 0) << cmd << ": " << a;
        return a;
    }
    // The engine's flag of one virtual device; -1 when it has none.
    int vdev(int dev_id, u_int32_t kind)
    {
        char head[16];
        snprintf(head, sizeof(head), "%08X", static_cast<unsigned>(dev_id) | kind);
        std::string a = e2e::ctl(p, "vdev " + std::to_string(dev_id));
        size_t at = a.find(std::string(head) + " flg ");
        return at == std::string::npos ? -1 : a[at + 13] - '0';
    }
    // The panel state of the bridge file: 2 fully armed (exit time over), 3 nothing armed.
    bool armed_wait(bool armed, int ms = 20000)
    {
        const std::string want = armed ? "<dato0>2</dato0>" : "<dato0>3</dato0>";
        return wait_until([&] { return read_file(p.path("/ramdisk/bridge_lsf.xml")).find(want) != std::string::npos; }, ms);
    }
    // The stored detector 00005001 and keyfob 0A0B0C0E (sn_str as given) on the simulated air; the
    // keyfob's key 1 arms the panel. Call with ASSERT_NO_FATAL_FAILURE.
    void enrol_and_arm(void)
    {
        ctl("radio add 5001 detector");
        ctl("radio add 0A0B0C0E keyfob");
        ASSERT_TRUE(armed_wait(false));
        ctl("keyfob 0A0B0C0E press 1");
        ASSERT_TRUE(armed_wait(true)) << p.out();
    }
    std::string stop_and_read(const std::string &query)
    {
        p.signal(SIGTERM);
        EXPECT_TRUE(p.wait_exit(60000));
        return sql(db(), query);
    }
};

}  // namespace e2e
