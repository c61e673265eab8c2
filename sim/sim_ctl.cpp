// sim_ctl.cpp: the control socket and its core commands (help, item, answer, fault, log).
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"
#include "system/system.h"

namespace {
// One row of the command table: name is matched against the first word of a line, help is the line
// that "help" prints, and fn runs with ctl_mx held.
struct sim_cmd_t {
    std::string name;
    std::string help;
    sim_ctl_fn_t fn;
};
// Measured on what is left after the complete lines have been cut out, so it bounds a line whose
// newline has not come yet.
inline constexpr u32 SIM_CTL_LINE_MAX = 4096;
// The poll timeout of the listener and the clients, so an idle thread sees ctl_run go false within
// about this time.
inline constexpr int SIM_CTL_WAIT_MS = 100;
inline constexpr int SIM_CTL_BACKOFF_MS = 200;      // after a failed accept (no descriptor left)

// A client's thread is detached: it sets done as its last step, and the record goes once done is
// seen. So no finished thread waits to be joined when the board ends at once (a reboot's _exit).
struct ctl_client_t {
    int fd;
    std::atomic<bool> done{false};  // the thread has closed fd and touches the record no more
};

std::mutex ctl_mx;                      // the command table; one command runs at a time
// Declared ahead because ctl_help walks the table while the table's initialiser names ctl_help.
std::vector<sim_cmd_t> &ctl_tbl(void);
std::atomic<bool> ctl_run{false};
std::thread ctl_thread;                 // the listening thread; it waits for every client it started
int ctl_fd = -1;
std::string ctl_path;

// Base 0 lets a code be written as 45, 0x2D or 055, which are the same value. Empty text, trailing
// characters and values above 255 give 0 and leave *code untouched.
int ctl_code_parse(const std::string &s, u8 *code)
{
    char *end = nullptr;
    unsigned long v = strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || v > 255) return 0;
    *code = static_cast<u8>(v);
    return 1;
}

std::string ctl_help(const std::vector<std::string> &, std::string &out)
{
    // Takes no lock: sim_ctl_exec already holds ctl_mx around the command, and a std::mutex must
    // not be locked twice by one thread.
    for (const auto &c : ctl_tbl()) out += c.help + "\n";
    return "";
}

std::string ctl_item(const std::vector<std::string> &a, std::string &)
{
    u8 code;
    std::vector<u8> data;
    if (a.size() < 2 || !ctl_code_parse(a[1], &code)) return "usage: item <code> <hex bytes>";
    std::string hex;
    // The words are joined again with spaces, so the bytes may be spread over several words: "item
    // 46 01 2A" parses "01 2A ".
    for (size_t i = 2; i < a.size(); i++) hex += a[i] + " ";
    if (!sim_hex_parse(hex, &data)) return "bad hex bytes";
    if (!sim_psc_item_put(code, data.data(), static_cast<u32>(data.size()))) return "item refused (too long or queue full)";
    return "";
}

std::string ctl_answer(const std::vector<std::string> &a, std::string &)
{
    u8 code;
    std::vector<u8> data;
    if (a.size() < 2 || !ctl_code_parse(a[1], &code)) return "usage: answer <code> <hex bytes>";
    std::string hex;
    for (size_t i = 2; i < a.size(); i++) hex += a[i] + " ";
    if (!sim_hex_parse(hex, &data)) return "bad hex bytes";
    if (data.size() > 253) return "answer too long";
    sim_psc_answer_set(code, data);
    return "";
}

std::string ctl_fault(const std::vector<std::string> &a, std::string &)
{
    static const struct { const char *name; sim_psc_fault_t fault; } tbl[] = {
        {"none", SIM_PSC_FAULT_NONE}, {"silent", SIM_PSC_FAULT_SILENT}, {"badcode", SIM_PSC_FAULT_BADCODE},
        {"badlen", SIM_PSC_FAULT_BADLEN}, {"junk", SIM_PSC_FAULT_JUNK}, {"truncate", SIM_PSC_FAULT_TRUNCATE},
        {"glitch", SIM_PSC_FAULT_GLITCH}, {"delay", SIM_PSC_FAULT_DELAY},
    };
    u8 code;
    if (a.size() < 3 || !ctl_code_parse(a[1], &code)) return "usage: fault <code> none|silent|badcode|badlen|junk|truncate|glitch|delay <ms>";
    for (const auto &e : tbl) {
        if (a[2] != e.name) continue;
        u32 ms = 0;
        // Delay is the one fault with a fourth word. The others insist on exactly three, so a
        // stray number is reported instead of being dropped.
        if (e.fault == SIM_PSC_FAULT_DELAY) {
            char *end = nullptr;
            if (a.size() != 4) return "usage: fault <code> delay <ms>";
            // Decimal here, unlike the code: "0x10" stops at the x and is a bad delay. The upper
            // limit of 600000 ms is ten minutes.
            unsigned long v = strtoul(a[3].c_str(), &end, 10);
            if (a[3].empty() || *end || v > 600000) return "bad delay";
            ms = static_cast<u32>(v);
        } else if (a.size() != 3) {
            return "too many words";
        }
        sim_psc_fault_set(code, e.fault, ms);
        return "";
    }
    return "unknown fault: " + a[2];
}

std::string ctl_log(const std::vector<std::string> &a, std::string &out)
{
    if (a.size() == 2 && a[1] == "clear") {
        sim_psc_log_clear();
        return "";
    }
    if (a.size() != 1) return "usage: log | log clear";
    for (const auto &l : sim_psc_log_get()) out += l + "\n";
    return "";
}

// Messages each module has handled (to see where items went).
std::string ctl_stat(const std::vector<std::string> &a, std::string &out)
{
    if (a.size() != 1) return "usage: stat";
    for (u32 i = 0; i < MOD_NUM; i++) {
        mod_stat_t st = {};
        // Lines gathered before a failure still reach the client, as sim_ctl_exec puts out ahead
        // of the error line.
        if (!mod_stat_get(i, &st)) return "the module framework is not running";
        out += std::string(mod_desc_tbl_def[i].name) + " " + std::to_string(st.msg_cnt) + "\n";
    }
    return "";
}

// The table is a local static, built on the first call. Device models register from initialisers
// of their own globals, whose order across source files is not fixed, and this way they find the
// table ready.
std::vector<sim_cmd_t> &ctl_tbl(void)
{
    static std::vector<sim_cmd_t> tbl = {
        {.name = "help", .help = "help", .fn = ctl_help},
        {.name = "item", .help = "item <code> <hex bytes>", .fn = ctl_item},
        {.name = "answer", .help = "answer <code> <hex bytes>", .fn = ctl_answer},
        {.name = "fault", .help = "fault <code> none|silent|badcode|badlen|junk|truncate|glitch|delay <ms>", .fn = ctl_fault},
        {.name = "log", .help = "log | log clear", .fn = ctl_log},
        {.name = "stat", .help = "stat: messages handled per module", .fn = ctl_stat},
    };
    return tbl;
}

// Serves one connection and owns its fd. Bytes collect in buf and are cut at newlines, so a
// command may arrive in pieces or several in one read: "help\nlog\nfa" runs two commands and keeps
// "fa" for the next read.
void ctl_client(ctl_client_t *c)
{
    int fd = c->fd;
    std::string buf;
    char chunk[512];
    bool alive = true;
    while (alive && ctl_run.load()) {
        struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
        int r = poll(&p, 1, SIM_CTL_WAIT_MS);
        // A timeout or an interrupted poll just leads back to the check of ctl_run.
        if (r <= 0) continue;
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            std::string ans = sim_ctl_exec(line);
            // A short send, possible once the send timeout expires, ends the connection, because
            // the client could no longer tell where an answer stops. MSG_NOSIGNAL turns a vanished
            // peer into an error instead of a SIGPIPE that would kill the process.
            if (send(fd, ans.data(), ans.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ans.size())) {
                alive = false;
                break;
            }
        }
        if (buf.size() > SIM_CTL_LINE_MAX) {
            std::string ans = "error: line too long\n";
            send(fd, ans.data(), ans.size(), MSG_NOSIGNAL);
            break;
        }
    }
    close(fd);
    c->done = true;
}

// Forgets the clients that have ended (all of them when all is set, waiting for each to see
// ctl_run false and end).
void ctl_reap(std::list<ctl_client_t> &clients, bool all)
{
    for (auto it = clients.begin(); it != clients.end();) {
        if (!it->done.load()) {
            if (!all) {
                ++it;
                continue;
            }
            while (!it->done.load()) usleep(10000);
        }
        it = clients.erase(it);
    }
}

void ctl_listen(int lfd)
{
    // Used by this thread alone, so it needs no lock. It is a list because the client threads keep
    // pointers to their records, which must not move when others are added or erased.
    std::list<ctl_client_t> clients;
    bool fail_logged = false;
    while (ctl_run.load()) {
        ctl_reap(clients, false);
        struct pollfd p = {.fd = lfd, .events = POLLIN, .revents = 0};
        if (poll(&p, 1, SIM_CTL_WAIT_MS) <= 0) continue;
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern a signal or one lost connection, so the loop retries at once without
            // logging.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            if (!fail_logged) my_printf("[SIM ] ctl_listen: accept failed: %s\n", strerror(errno));
            fail_logged = true;
            usleep(SIM_CTL_BACKOFF_MS * 1000);      // the pending client stays queued: no spinning
            continue;
        }
        fail_logged = false;
        if (clients.size() >= SIM_CTL_CLIENT_MAX) {
            static const char busy[] = "error: too many clients\n";
            // MSG_DONTWAIT keeps the listener from blocking on a client that is about to be turned
            // away.
            send(fd, busy, sizeof(busy) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        struct timeval tv = {.tv_sec = 2, .tv_usec = 0};       // a client that never reads
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));   // cannot hold a stop
        ctl_client_t &c = clients.emplace_back();
        c.fd = fd;
        try {
            std::thread(ctl_client, &c).detach();
        } catch (const std::system_error &) {
            // No thread took over the descriptor, so it is closed here and its record dropped;
            // otherwise the final reap would wait forever for done.
            close(fd);
            clients.pop_back();
            usleep(SIM_CTL_BACKOFF_MS * 1000);
        }
    }
    // The records must outlive the client threads, which still write done into them.
    ctl_reap(clients, true);
}
}   // namespace

int sim_ctl_cmd_add(const char *name, const char *help_str, sim_ctl_fn_t fn)
{
    // Also the lock a running command holds, so a command must not register another one.
    std::lock_guard<std::mutex> g(ctl_mx);
    for (const auto &c : ctl_tbl())
        if (c.name == name) return 0;
    ctl_tbl().push_back({.name = name, .help = help_str, .fn = fn});
    return 1;
}

// The line is split before the lock is taken; the lock then covers the whole command. Output comes
// first, then the verdict: "fault 45 delay" yields "error: usage: fault <code> delay <ms>".
std::string sim_ctl_exec(const std::string &line)
{
    std::vector<std::string> args;
    if (!sim_ctl_split(line, &args)) return "error: unbalanced quotes\n";
    if (args.empty()) return "error: empty command\n";
    std::lock_guard<std::mutex> g(ctl_mx);
    for (const auto &c : ctl_tbl()) {
        if (c.name != args[0]) continue;
        std::string out;
        std::string err;
        // An exception leaving a client thread would terminate the process, so it becomes an error
        // answer.
        try {
            err = c.fn(args, out);
        } catch (const std::exception &e) {
            err = std::string("internal: ") + e.what();
        }
        return out + (err.empty() ? "ok\n" : "error: " + err + "\n");
    }
    return "error: unknown command: " + args[0] + "\n";
}

int sim_ctl_start(const std::string &sock_path)
{
    // Already running counts as success, and the new path is then ignored.
    if (ctl_run.load()) return 1;
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // Equality is refused too, since the copy below includes the terminating zero.
    if (sock_path.size() >= sizeof(a.sun_path)) {
        my_printf("[SIM ] sim_ctl_start: socket path too long: %s\n", sock_path.c_str());
        return 0;
    }
    std::memcpy(a.sun_path, sock_path.c_str(), sock_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file left by an earlier run would make bind fail.
    unlink(sock_path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) < 0 || listen(fd, 16) < 0) {
        my_printf("[SIM ] sim_ctl_start: cannot listen on %s\n", sock_path.c_str());
        if (fd >= 0) close(fd);
        return 0;
    }
    ctl_fd = fd;
    ctl_path = sock_path;
    // Set before the thread starts, or ctl_listen could find it false and end at once.
    ctl_run = true;
    try {
        ctl_thread = std::thread(ctl_listen, fd);
    } catch (const std::system_error &) {
        ctl_run = false;
        close(fd);
        ctl_fd = -1;
        unlink(sock_path.c_str());
        my_printf("[SIM ] sim_ctl_start: no listening thread\n");
        return 0;
    }
    return 1;
}

// Returns once the listening thread and every client have ended: nothing of the simulated board
// is used after it.
void sim_ctl_stop(void)
{
    if (!ctl_run.load()) return;
    ctl_run = false;
    // The listener reaps its clients before ending, so this also waits for a command in progress.
    // A command must not call this function: its own client would have to end first.
    if (ctl_thread.joinable()) ctl_thread.join();
    // Closed after the join, because the listener polls this descriptor until it ends.
    close(ctl_fd);
    ctl_fd = -1;
    unlink(ctl_path.c_str());
}
