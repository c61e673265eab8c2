// smtp_test_util.h: what the SMTP client tests share: the mail servers on loopback (the Python
// peer with aiosmtpd, postfix's smtp-sink), a scripted server thread for exact dialogues, a
// resolver table for test host names, the account and message helpers, and the result line.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include "mail_camera/smtp.h"
#include "runtime/log.h"
#include "runtime/test_socket_util.h"

namespace tsmtp {

inline const char *PY = "/usr/bin/python3";
inline std::string peer_script(void) { return std::string(PANEL_SOURCE_DIR) + "/tests/mail_camera/smtp_peer.py"; }

inline u64 now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u64)t.tv_sec * 1000 + (u64)t.tv_nsec / 1000000;
}

// ---- the resolver: test names to lists of numeric addresses, others not found ----
inline std::map<std::string, std::vector<std::string>> names;

inline int resolve(const char *host, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    auto it = names.find(host);
    if (it == names.end()) {
        // numeric addresses resolve as they stand
        struct addrinfo h = *hints;
        h.ai_flags |= AI_NUMERICHOST;
        struct addrinfo *r = nullptr;
        if (getaddrinfo(host, service, &h, &r) != 0) return EAI_NONAME;
        freeaddrinfo(r);
        it = names.emplace(host, std::vector<std::string>{host}).first;
    }
    struct addrinfo *head = nullptr, **tail = &head;
    for (const std::string &a : it->second) {
        auto *ai = new addrinfo{};
        auto *ss = new sockaddr_storage{};
        u16 port = htons((u16)atoi(service));
        if (a.find(':') != std::string::npos) {
            auto *s6 = reinterpret_cast<sockaddr_in6 *>(ss);
            s6->sin6_family = AF_INET6;
            s6->sin6_port = port;
            inet_pton(AF_INET6, a.c_str(), &s6->sin6_addr);
            ai->ai_addrlen = sizeof(sockaddr_in6);
        } else {
            auto *s4 = reinterpret_cast<sockaddr_in *>(ss);
            s4->sin_family = AF_INET;
            s4->sin_port = port;
            inet_pton(AF_INET, a.c_str(), &s4->sin_addr);
            ai->ai_addrlen = sizeof(sockaddr_in);
        }
        ai->ai_family = ss->ss_family;
        ai->ai_socktype = SOCK_STREAM;
        ai->ai_addr = reinterpret_cast<sockaddr *>(ss);
        *tail = ai;
        tail = &ai->ai_next;
    }
    *res = head;
    return 0;
}

inline void release(struct addrinfo *res)
{
    while (res) {
        struct addrinfo *next = res->ai_next;
        delete reinterpret_cast<sockaddr_storage *>(res->ai_addr);
        delete res;
        res = next;
    }
}
inline const smtp_net_resolver_t test_resolver = {.resolve = resolve, .release = release};

// ---- console capture: the result lines ----
struct log_capture {
    std::mutex mx;
    std::vector<std::string> lines;
    static void sink(const char *line, void *ctx)
    {
        auto *self = static_cast<log_capture *>(ctx);
        std::lock_guard<std::mutex> g(self->mx);
        self->lines.push_back(line);
    }
    log_capture() { my_log_sink_set(sink, this); }
    ~log_capture() { my_log_sink_set(nullptr, nullptr); }
    // The text of the last result line ("OK" or the error), "" when none.
    std::string result_text(void)
    {
        std::lock_guard<std::mutex> g(mx);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            size_t p = it->find("######## EMAIL RESULT: ");
            if (p == std::string::npos) continue;
            size_t a = it->find(" - ", p), b = it->rfind(" ######## ");
            if (a != std::string::npos && b != std::string::npos && b > a) return it->substr(a + 3, b - a - 3);
        }
        return "";
    }
};

// ---- an account and one message ----
struct mail_t {
    smtp_account_t *acc = account_new(nullptr, nullptr);
    std::string host = "127.0.0.1", from = "panel@example.test", user, password, mech;
    bool auth = false;
    std::vector<std::string> rcpt = {"user@example.test"};
    std::string hdr1, hdr2, body = "Subject: test\n\nhello\n";
    mail_t(u16 port)
    {
        acc->port = port;
        acc->timeout = 5;
    }
    ~mail_t() { account_free(acc); }
    mail_t(const mail_t &) = delete;
    mail_t &operator=(const mail_t &) = delete;
    s32 send(void)
    {
        acc->host = host.c_str();
        acc->from = from.c_str();
        acc->auth_mech = auth ? mech.c_str() : nullptr;
        acc->username = user.c_str();
        acc->password = password.c_str();
        smtp_list_t *list = list_new();
        smtp_list_t *tail = list;
        for (const std::string &r : rcpt) tail = list_insert(tail, const_cast<char *>(r.c_str()));
        smtp_msg_buf_t h1 = {hdr1.data(), (u32)hdr1.size(), 0}, h2 = {hdr2.data(), (u32)hdr2.size(), 0},
                       b = {body.data(), (u32)body.size(), 0};
        s32 res = smtp_sendmail_buf_len(acc, list, &h1, &h2, &b);
        list_free(list);
        return res;
    }
};

// The data as the server must see it: LF (or CR LF) line ends as CR LF, a last line ended.
inline std::string crlf(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n') {
            if (out.empty() || out.back() != '\r') out += '\r';
            out += '\n';
        } else out += text[i];
    }
    if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)) out += "\r\n";
    return out;
}

// ---- the Python peer and smtp-sink ----
struct peer_t {
    tsock::child_t child;
    u16 port = 0;
    // Starts smtp_peer.py with args; true once it listens.
    bool start(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {PY, "-u", peer_script()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!child.start(argv) || !child.wait_for("PORT ", 15000) || !child.wait_for("\n", 2000)) return false;
        port = (u16)atoi(child.out.c_str() + child.out.find("PORT ") + 5);
        return port != 0;
    }
};

inline bool aiosmtpd_tst(void)
{
    return access(PY, X_OK) == 0 && system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
}

inline const char *SINK = "/usr/sbin/smtp-sink";

// A free TCP port on 127.0.0.1 (closed again: the server binds it next).
inline u16 free_port(void)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    u16 port = 0;
    if (bind(s, (sockaddr *)&a, sizeof(a)) == 0 && getsockname(s, (sockaddr *)&a, &len) == 0) port = ntohs(a.sin_port);
    close(s);
    return port;
}

// True once a server on port sends its first line within ms.
inline bool greets(u16 port, int ms)
{
    for (u64 end = now_ms() + ms; now_ms() < end;) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        struct timeval tv = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        bool ok = false;
        if (connect(s, (sockaddr *)&a, sizeof(a)) == 0) {
            char buf[256];
            ok = recv(s, buf, sizeof(buf), 0) > 0;
            const char quit[] = "QUIT\r\n";
            if (ok) send(s, quit, sizeof(quit) - 1, MSG_NOSIGNAL);
        }
        close(s);
        if (ok) return true;
        struct pollfd none = {-1, 0, 0};
        poll(&none, 0, 20);
    }
    return false;
}

// smtp-sink with its options; true once it greets.
struct sink_t {
    tsock::child_t child;
    u16 port = 0;
    bool start(const std::vector<std::string> &opts)
    {
        for (int attempt = 0; attempt < 3; attempt++) {
            port = free_port();
            std::vector<std::string> argv = {SINK};
            if (geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
            argv.insert(argv.end(), opts.begin(), opts.end());
            argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(port), "16"});
            if (child.start(argv) && greets(port, 5000)) return true;
            child.stop();
        }
        return false;
    }
};

// ---- a scripted server: one connection, each step reads lines and answers ----
struct step_t {
    int lines;                  // lines to read before answering (0: answer at once)
    std::string reply;          // sent as it stands; "" sends nothing
    bool close_after = false;   // end the connection after the reply
    bool quiet_check = false;   // after the lines, watch 200 ms for more input (a client that
                                // should wait for the reply must not send on)
};

struct script_server_t {
    int lfd = -1;
    u16 port = 0;
    std::thread th;
    std::string got;            // everything the client sent, in order
    std::mutex mx;
    std::atomic<bool> accepted{false};
    std::atomic<bool> extra{false};     // a quiet_check step saw more input
    std::vector<step_t> steps;
    explicit script_server_t(std::vector<step_t> s) : steps(std::move(s))
    {
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(lfd, (sockaddr *)&a, sizeof(a)) != 0 || listen(lfd, 4) != 0 ||
            getsockname(lfd, (sockaddr *)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
        th = std::thread([this] { run(); });
    }
    ~script_server_t()
    {
        shutdown(lfd, SHUT_RDWR);
        if (th.joinable()) th.join();
        close(lfd);
    }
    std::string received(void)
    {
        std::lock_guard<std::mutex> g(mx);
        return got;
    }
    void run(void)
    {
        struct pollfd p = {lfd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0) return;
        accepted = true;
        struct timeval tv = {5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        std::string pending;
        for (const step_t &s : steps) {
            for (int n = 0; n < s.lines;) {
                size_t lf = pending.find('\n');
                if (lf != std::string::npos) {
                    pending.erase(0, lf + 1);
                    n++;
                    continue;
                }
                char buf[4096];
                ssize_t k = recv(c, buf, sizeof(buf), 0);
                if (k <= 0) {
                    close(c);
                    return;
                }
                pending.append(buf, (size_t)k);
                std::lock_guard<std::mutex> g(mx);
                got.append(buf, (size_t)k);
            }
            if (s.quiet_check) {
                struct pollfd q = {c, POLLIN, 0};
                if (!pending.empty() || poll(&q, 1, 200) > 0) extra = true;
            }
            if (!s.reply.empty()) send(c, s.reply.data(), s.reply.size(), MSG_NOSIGNAL);
            if (s.close_after) break;
        }
        // keep reading until the client closes, so that everything it sent is recorded
        char buf[4096];
        ssize_t k;
        while ((k = recv(c, buf, sizeof(buf), 0)) > 0) {
            std::lock_guard<std::mutex> g(mx);
            got.append(buf, (size_t)k);
        }
        close(c);
    }
};

// The start of every scripted dialogue: greeting and EHLO with these capability lines.
inline std::vector<step_t> hello(const std::string &caps)
{
    return {{0, "220 script ESMTP\r\n"}, {1, "250-script\r\n" + caps + "250 HELP\r\n"}};
}

// What every SMTP test installs: SIGPIPE ignored (as the panel's start-up does), the resolver.
struct smtp_test : ::testing::Test {
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        names.clear();
        smtp_net_resolver_set(&test_resolver);
    }
    void TearDown() override
    {
        smtp_net_resolver_set(nullptr);
        smtp_tls_ca_set(nullptr);
    }
};

}  // namespace tsmtp
