// e2e_term_client.h: terminal clients of the real panel for the e2e tests: WebSocket clients (the
// local screen on 127.0.0.1, web clients on the LAN address) and phone apps over TLS, each a child
// process in the panel's network namespace; their documents in arrival order.
#pragma once
#include <poll.h>
#include <regex>
#include "e2e_panel.h"

namespace e2e_term {
inline constexpr const char *LAN_ADR = "127.0.0.3";        // the sim profile's LAN address
inline constexpr const char *PY = "/usr/bin/python3";
inline constexpr const char *PEER = PANEL_SOURCE_DIR "/tests/network/net_peer.py";

inline std::string hex(const std::string &s)
{
    static const char *d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}
inline std::string unhex(const std::string &h)
{
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}
inline std::string framed(const std::string &doc) { return "\x02" + doc + "\x03"; }
// A Request document (unframed).
inline std::string request(const std::string &type, const std::string &id, const std::string &source, const std::string &target,
                           const std::string &body = "")
{
    return "<Request id=\"" + id + "\" source=\"" + source + "\" target=\"" + target + "\" protocolVersion=\"1.0\" type=\"" + type +
           "\">" + body + "</Request>";
}
// The body of a DEVICE_CMD: the device's tag, the command, and the PIN and areas when given.
inline std::string dev_cmd(const std::string &tag, const std::string &code, const std::string &pin = "", const std::string &areas = "")
{
    std::string a;
    if (!pin.empty()) a += "<Argument id=\"PIN\">" + pin + "</Argument>";
    if (!areas.empty()) a += "<Argument id=\"AREAS\">" + areas + "</Argument>";
    return "<Device>" + tag + "</Device><Command>" + code + "</Command>" + (a.empty() ? "" : "<Arguments>" + a + "</Arguments>");
}

// A child process with its standard input and output on pipes, run in the panel's network
// namespace when the panel has one.
struct child_t {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buf;
    ~child_t() { stop(); }
    bool start(pid_t panel, std::vector<std::string> av)
    {
        if (e2e::unshare_net_ok())
            av.insert(av.begin(), {"/usr/bin/nsenter", "-t", std::to_string(panel), "-n", "--"});
        int i[2], o[2];
        if (pipe(i) || pipe(o)) return false;
        const pid_t test_pid = getpid();
        pid = fork();
        if (pid == 0) {
            e2e::child_dies_with_test(test_pid);
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            close(i[1]);
            close(o[0]);
            std::vector<char *> c;
            for (auto &a : av) c.push_back(const_cast<char *>(a.c_str()));
            c.push_back(nullptr);
            execv(c[0], c.data());
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
        return pid > 0;
    }
    void write_in(const std::string &s)
    {
        for (size_t o = 0; o < s.size();) {
            ssize_t n = write(in, s.data() + o, s.size() - o);
            if (n <= 0) return;
            o += static_cast<size_t>(n);
        }
    }
    // Reads what is there, waiting up to ms for the first bytes.
    void pump(int ms)
    {
        pollfd p = {out, POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char b[65536];
            ssize_t n = read(out, b, sizeof(b));
            if (n <= 0) break;
            buf.append(b, static_cast<size_t>(n));
            ms = 0;
        }
    }
    bool wait_for(const std::string &text, int ms)
    {
        return e2e::wait_until([&] {
            pump(10);
            return buf.find(text) != std::string::npos;
        }, ms);
    }
    void stop()
    {
        if (in >= 0) close(in);
        if (pid > 0) {
            if (!e2e::wait_until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 3000)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (out >= 0) close(out);
        in = out = -1;
        pid = -1;
    }
};

// A terminal client: its documents in arrival order.
struct client_t {
    child_t c;
    enum { WS, TLS_PY, TLS_RAW } mode = WS;     // messages; a stream in "recv" pieces; the stream
    size_t seen = 0;                // documents already taken
    std::vector<std::string> docs;
    bool ws(pid_t panel, const std::string &adr)
    {
        return c.start(panel, {PY, PEER, "ws", "ws://" + adr + ":14001/"}) && c.wait_for("open\n", 20000);
    }
    // A web client from the loopback address src (a LAN host of its own).
    bool ws_from(pid_t panel, const std::string &adr, const std::string &src)
    {
        return c.start(panel, {PY, PEER, "ws", "ws://" + adr + ":14001/", src}) && c.wait_for("open\n", 20000);
    }
    bool tls_py(pid_t panel)
    {
        mode = TLS_PY;
        return c.start(panel, {PY, PEER, "tls", LAN_ADR, "3333"}) && c.wait_for("open\n", 20000);
    }
    bool tls_openssl(pid_t panel)
    {
        mode = TLS_RAW;
        return c.start(panel, {"/usr/bin/openssl", "s_client", "-connect", std::string(LAN_ADR) + ":3333", "-quiet",
                               "-ign_eof"});
    }
    void send(const std::string &bytes)
    {
        if (mode == TLS_RAW) c.write_in(bytes);
        else c.write_in("send " + hex(bytes) + "\n");
    }
    void close_it() { c.write_in("close\n"); }
    // Splits what arrived into documents: WebSocket messages, or STX...ETX parts of the stream.
    void parse(void)
    {
        c.pump(10);
        std::string stream;
        if (mode == TLS_RAW) {
            stream = c.buf;
        } else {
            for (size_t p = c.buf.find("recv "); p != std::string::npos; p = c.buf.find("recv ", p + 1)) {
                size_t e = c.buf.find('\n', p);
                if (e == std::string::npos) break;
                std::string m = unhex(c.buf.substr(p + 5, e - p - 5));
                stream += mode == WS ? framed(m) : m;
            }
        }
        std::vector<std::string> v;
        for (size_t s = stream.find('\x02'); s != std::string::npos; s = stream.find('\x02', s + 1)) {
            size_t e = stream.find('\x03', s);
            if (e == std::string::npos) break;
            v.push_back(stream.substr(s + 1, e - s - 1));
            s = e;
        }
        docs = v;
    }
    // The next document holding every text of want, skipping the others; "" by the deadline.
    std::string next(std::initializer_list<std::string> want, int ms = 20000)
    {
        std::string found;
        e2e::wait_until([&] {
            parse();
            for (; seen < docs.size(); seen++) {
                bool all = true;
                for (const auto &w : want) all = all && docs[seen].find(w) != std::string::npos;
                if (all) {
                    found = docs[seen++];
                    return true;
                }
            }
            return false;
        }, ms);
        return found;
    }
    // Every document so far.
    std::vector<std::string> all(void)
    {
        parse();
        return docs;
    }
};

inline std::string attr(const std::string &doc, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(doc, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "<none>";
    return m[1].str();
}
inline std::string elem(const std::string &doc, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(doc, m, std::regex("<" + name + ">([^<]*)</" + name + ">"))) return "<none>";
    return m[1].str();
}

}  // namespace e2e_term
