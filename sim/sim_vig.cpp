// sim_vig.cpp: the simulated receiving centre (see sim_vig.h). Frames as SIA DC-09 describes them:
// LF, CRC-16 (reflected 0xA001, initial 0) as 4 hex digits, 0 and the body length as 3 hex digits,
// the body, CR. Encrypted bodies carry "*" before the token and hex of AES-128-CBC (zero IV) after
// "[": pad, "|", data, "]", "_", time stamp, a whole number of blocks. Between the sequence number
// and "#": the optional receiver field "R" with 1 to 6 hex digits, then the line field "L" with 1 to
// 6 hex digits ("L0" for none). A strict centre also refuses a receiver field of value 0 (a sender
// without a receiver number leaves the field out), a pad of no byte or of more than 16 (16 when
// the rest of the block is already whole), the data of an event that does not begin with "#",
// the frame's account and "|" (SIA and Contact ID data alike), and a sequence number it acknowledged
// for other data of the account (one of its last 64). Answers carry the frame's receiver and line.
#include "sim/sim_vig.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include "runtime/log.h"
#include "sim/sim_ctl.h"
#include "sim/sim_keep.h"

namespace {
// What the centre allows (the panel's side leaves it open).
constexpr s32 VIG_TS_TOLERANCE_S = 20;      // a report's time stamp against the centre's clock
constexpr size_t VIG_BODY_MAX = 512;
constexpr size_t VIG_USED_MAX = 64;         // numbers remembered per account

struct vig_state_t {
    std::mutex mx;
    std::map<std::string, std::string> keys;        // account -> key text
    std::deque<std::pair<u32, s32>> script;
    std::vector<sim_vig_frame_t> frames;
    // per account, the numbers of the last reports acknowledged with their data (a strict centre
    // refuses a number given again to other data)
    std::map<std::string, std::deque<std::pair<u32, std::string>>> used;
    std::atomic<u32> clock{0};
    std::atomic<u32> strict{0};                     // refuse what a strict receiver refuses
    std::atomic<void (*)(const sim_vig_frame_t &)> hook{nullptr};
    std::atomic<s32> offset{0};                     // the centre's clock against the host's (NAK shifts)
    int tcp_fd = -1, udp_fd = -1;
    u16 tcp_port = 0, udp_port = 0;
    std::atomic<bool> run{false};
    std::thread th;
    ~vig_state_t() { stop(); }
    // The thread asked to end and joined; the sockets closed.
    void stop(void)
    {
        if (!run.exchange(false)) return;
        if (th.joinable()) th.join();
        close(tcp_fd);
        close(udp_fd);
        tcp_fd = udp_fd = -1;
    }
};
vig_state_t vs;         // at the exit its destructor ends a centre still running

u16 crc16(const std::string &b)
{
    u16 c = 0;
    for (unsigned char x : b) {
        c ^= x;
        for (int i = 0; i < 8; i++) c = (c & 1) ? static_cast<u16>((c >> 1) ^ 0xA001) : static_cast<u16>(c >> 1);
    }
    return c;
}
u32 now_ts(void)
{
    u32 c = vs.clock.load();
    return (c ? c : static_cast<u32>(time(nullptr))) + static_cast<u32>(vs.offset.load());
}
std::string ts_text(u32 ts)
{
    time_t t = ts;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char b[80];
    snprintf(b, sizeof(b), "%02d:%02d:%02d,%02d-%02d-%04d", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_year + 1900);
    return b;
}
bool ts_value(const std::string &s, u32 *out)
{
    int h, mi, se, mo, d, y, n = 0;
    if (s.size() != 19 || sscanf(s.c_str(), "%2d:%2d:%2d,%2d-%2d-%4d%n", &h, &mi, &se, &mo, &d, &y, &n) != 6 || n != 19)
        return false;
    struct tm tm {};
    tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = se, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_year = y - 1900;
    *out = static_cast<u32>(timegm(&tm));
    return true;
}
bool unhex(const std::string &t, std::string *out)
{
    if (t.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < t.size(); i += 2) {
        char *e = nullptr;
        std::string h = t.substr(i, 2);
        long v = strtol(h.c_str(), &e, 16);
        if (!e || *e) return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}
std::string hex(const std::string &b)
{
    std::string o;
    char h[3];
    for (unsigned char c : b) {
        snprintf(h, sizeof(h), "%02X", c);
        o += h;
    }
    return o;
}
bool aes(bool enc, const std::string &key_hex, const std::string &in, std::string *out)
{
    std::string key;
    if (!unhex(key_hex, &key) || key.size() != 16 || in.size() % 16 || in.empty()) return false;
    unsigned char iv[16] = {};
    EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
    std::string o(in.size() + 16, '\0');
    int n = 0, m = 0;
    bool ok = EVP_CipherInit_ex(x, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.data()), iv,
                                enc ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(x, 0) == 1 &&
              EVP_CipherUpdate(x, reinterpret_cast<unsigned char *>(o.data()), &n,
                               reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(x, reinterpret_cast<unsigned char *>(o.data()) + n, &m) == 1;
    EVP_CIPHER_CTX_free(x);
    o.resize(static_cast<size_t>(n + m));
    *out = o;
    return ok;
}
std::string frame(const std::string &body, bool bad_crc = false)
{
    char h[16];
    snprintf(h, sizeof(h), "%04X%04X", static_cast<unsigned>(crc16(body) ^ (bad_crc ? 0x5A5A : 0)),
             static_cast<unsigned>(body.size()));
    std::string f = "\n";
    f += h;
    f += body;
    f += '\r';
    return f;
}

// The receiver and line fields of a frame (between the sequence number and "#"): "" when they
// pass, else what is wrong with them.
std::string rl_fault(const std::string &t, bool strict)
{
    auto hex_run = [&](size_t at, size_t *end) {
        size_t e = at;
        while (e < t.size() && e - at < 7 && isxdigit(static_cast<unsigned char>(t[e])) && !islower(static_cast<unsigned char>(t[e])))
            e++;
        *end = e;
        return e - at;
    };
    size_t i = 0, e = 0;
    if (i < t.size() && t[i] == 'R') {
        const size_t n = hex_run(i + 1, &e);
        if (n < 1 || n > 6) return "receiver";
        if (strict && t.find_first_not_of('0', i + 1) >= e) return "receiver 0";
        i = e;
    }
    if (i >= t.size() || t[i] != 'L') return "line";
    const size_t n = hex_run(i + 1, &e);
    if (n < 1 || n > 6 || e != t.size()) return "line";
    return "";
}

// The meaning of Contact ID data ("#AAAA|QEEE GG CCC"): the event qualifier read as a receiver
// reads it, with the openings and closings (codes 400 to 409) named; "" when it is not such data.
std::string cid_meaning(const std::string &data)
{
    const size_t bar = data.find('|');
    if (bar == std::string::npos || data.size() < bar + 5) return "";
    const char q = data[bar + 1];
    const std::string code = data.substr(bar + 2, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos) return "";
    const bool oc = code[0] == '4' && code[1] == '0';
    switch (q) {
    case '1': return (oc ? "opening " : "event ") + code;
    case '3': return (oc ? "closing " : "restore ") + code;
    case '6': return "status " + code;
    default: return "";
    }
}

// Checks one frame; fills f and returns the answer bytes ("" for silence).
std::string vig_handle(const std::string &raw, u32 udp)
{
    sim_vig_frame_t f{};
    f.udp = udp;
    const bool strict = vs.strict.load() != 0;
    auto fail = [&](const char *why) {
        if (f.fault.empty()) f.fault = why;
    };
    std::string body, key;
    if (raw.size() < 11 || raw[0] != '\n' || raw.back() != '\r') fail("framing");
    else {
        body = raw.substr(9, raw.size() - 10);
        unsigned crc = 0, len = 0;
        if (sscanf(raw.substr(1, 8).c_str(), "%4X%4X", &crc, &len) != 2) fail("header");
        if (raw[5] != '0') fail("length field");
        if (len != body.size() || len > VIG_BODY_MAX) fail("length");
        if (crc != crc16(body)) fail("crc");
    }
    size_t q1 = body.find('"'), q2 = body.find('"', 1);
    if (q1 != 0 || q2 == std::string::npos) fail("token");
    else {
        f.enc = body[1] == '*';
        f.token = body.substr(f.enc ? 2 : 1, q2 - (f.enc ? 2 : 1));
        if (f.token != "SIA-DCS" && f.token != "ADM-CID" && f.token != "NULL") fail("token");
        std::string rest = body.substr(q2 + 1);
        size_t hash = rest.find('#'), lb = rest.find('[');
        if (rest.size() < 4 || hash == std::string::npos || lb == std::string::npos || lb < hash) fail("fields");
        else {
            f.seq = static_cast<u32>(atoi(rest.substr(0, 4).c_str()));
            f.rl = rest.substr(4, hash - 4);
            const std::string rlf = rl_fault(f.rl, strict);
            if (!rlf.empty()) fail(rlf == "receiver 0" ? "receiver 0" : "receiver and line");
            f.accnt = rest.substr(hash + 1, lb - hash - 1);
            std::string tail = rest.substr(lb + 1), plain;
            {
                std::lock_guard<std::mutex> g(vs.mx);
                auto k = vs.keys.find(f.accnt);
                if (k == vs.keys.end()) fail("unknown account");
                else key = k->second;
            }
            if (f.enc != !key.empty()) fail("encryption");
            if (f.enc) {
                std::string bin;
                if (!unhex(tail, &bin) || bin.size() % 16 || !aes(false, key, bin, &plain)) fail("block");
                size_t bar = plain.find('|');
                if (bar == std::string::npos) fail("pad");
                else {
                    std::string pad = plain.substr(0, bar);
                    if (pad.find_first_of("[]") != std::string::npos) fail("pad");
                    if (strict && (pad.empty() || pad.size() > 16)) fail("pad length");
                    plain = plain.substr(bar + 1);
                }
            } else {
                plain = tail;
            }
            size_t rb = plain.find(']');
            if (rb == std::string::npos) fail("data");
            else {
                f.data = plain.substr(0, rb);
                std::string after = plain.substr(rb + 1);
                if (!after.empty()) {
                    if (after[0] != '_' || after.size() != 20) fail("time stamp");
                    else f.ts = after.substr(1);
                }
            }
            if (f.token == "ADM-CID") f.cid = cid_meaning(f.data);
            bool link = f.token == "NULL";
            if (link && (f.seq != 0 || !f.data.empty())) fail("link test");
            if (!link && strict && f.data.compare(0, f.accnt.size() + 2, "#" + f.accnt + "|") != 0) fail("data account");
            if (!link) {
                u32 t = 0;
                if (f.ts.empty() || !ts_value(f.ts, &t)) fail("time stamp");
                else if (static_cast<s32>(t - now_ts()) > VIG_TS_TOLERANCE_S ||
                         static_cast<s32>(now_ts() - t) > VIG_TS_TOLERANCE_S)
                    fail("time");
                if (f.seq < 1 || f.seq > 9999) fail("sequence");
            }
            if (f.enc && link && f.ts.empty()) fail("time stamp");
            if (!link && strict) {
                // a repeat carries its number and its data; other data under a number taken is another message
                std::lock_guard<std::mutex> g(vs.mx);
                for (const auto &u : vs.used[f.accnt])
                    if (u.first == f.seq && u.second != f.data) fail("sequence used");
            }
        }
    }
    u32 answ = SIM_VIG_ACK;
    s32 shift = 0;
    {
        std::lock_guard<std::mutex> g(vs.mx);
        if (!vs.script.empty()) {
            answ = vs.script.front().first;
            shift = vs.script.front().second;
            vs.script.pop_front();
            if (answ == SIM_VIG_NAK) vs.offset += shift;        // from now on the centre's clock
        }
    }
    if (!f.fault.empty() && answ == SIM_VIG_ACK) answ = f.fault == "time" ? SIM_VIG_NAK : SIM_VIG_DUH;
    f.answ = answ;
    char seq[8];
    snprintf(seq, sizeof(seq), "%04u", answ == SIM_VIG_OLDACK ? (f.seq ? f.seq - 1 : 9999) : f.seq);
    std::string ts = ts_text(now_ts());
    std::string out;
    // the answer's receiver and line: the frame's own when they passed, else the line field alone
    const std::string rl = !f.rl.empty() && rl_fault(f.rl, strict).empty() ? f.rl : "L0";
    auto ack_body = [&](const std::string &tok, bool enc) {
        std::string head = "\"";
        if (enc) head += '*';
        head += tok;
        head += '"';
        head += seq;
        head += rl + "#";
        head += f.accnt;
        head += '[';
        if (!enc) return head + "]_" + ts;
        std::string plain = std::string(10, 'z') + "|]_" + ts, c;
        aes(true, key, plain, &c);
        return head + hex(c);
    };
    switch (answ) {
    case SIM_VIG_ACK: out = frame(ack_body("ACK", !key.empty())); break;
    case SIM_VIG_NAK: out = frame("\"NAK\"0000R0L0A0[]_" + ts); break;
    case SIM_VIG_DUH: out = frame("\"DUH\"" + std::string(seq) + rl + "#" + f.accnt + "[]"); break;
    case SIM_VIG_BADCRC: out = frame(ack_body("ACK", !key.empty()), true); break;
    case SIM_VIG_OLDACK: out = frame(ack_body("ACK", !key.empty())); break;
    case SIM_VIG_PLAINACK: out = frame(ack_body("ACK", false)); break;
    case SIM_VIG_TOKEN: out = frame("\"NULL\"0000" + rl + "#" + f.accnt + "[]"); break;
    default: break;
    }
    if (auto h = vs.hook.load()) h(f);
    std::lock_guard<std::mutex> g(vs.mx);
    if (f.fault.empty() && f.token != "NULL" && answ == SIM_VIG_ACK) {
        auto &u = vs.used[f.accnt];
        u.emplace_back(f.seq, f.data);
        if (u.size() > VIG_USED_MAX) u.pop_front();
    }
    vs.frames.push_back(f);
    return out;
}

void vig_serve_tcp(int fd)
{
    std::string buf;
    while (vs.run) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char b[256];
        ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n <= 0) break;
        buf.append(b, static_cast<size_t>(n));
        for (;;) {
            size_t lf = buf.find('\n'), cr = buf.find('\r', lf == std::string::npos ? 0 : lf);
            if (lf == std::string::npos) {
                buf.clear();
                break;
            }
            if (cr == std::string::npos) {
                if (buf.size() - lf > VIG_BODY_MAX + 16) buf.clear();
                break;
            }
            std::string a = vig_handle(buf.substr(lf, cr - lf + 1), 0);
            buf.erase(0, cr + 1);
            if (!a.empty() && send(fd, a.data(), a.size(), MSG_NOSIGNAL) < 0) return;
        }
    }
}

void vig_loop(void)
{
    while (vs.run) {
        pollfd p[2] = {{vs.tcp_fd, POLLIN, 0}, {vs.udp_fd, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        if (p[0].revents & POLLIN) {
            int c = accept(vs.tcp_fd, nullptr, nullptr);
            if (c >= 0) {
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                vig_serve_tcp(c);                   // one link at a time, as a receiver line does
                close(c);
            }
        }
        if (p[1].revents & POLLIN) {
            char b[1024];
            sockaddr_in from{};
            socklen_t fl = sizeof(from);
            ssize_t n = recvfrom(vs.udp_fd, b, sizeof(b), 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n > 0) {
                std::string a = vig_handle(std::string(b, static_cast<size_t>(n)), 1);
                if (!a.empty()) sendto(vs.udp_fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
            }
        }
    }
}

int bind_lo(int type, u16 port, u16 *got)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || (type == SOCK_STREAM && listen(fd, 4) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l) != 0) {
        close(fd);
        return -1;
    }
    *got = ntohs(a.sin_port);
    return fd;
}

// The centre started from the control socket and its accounts, kept over a restart of the panel
// in <root>/sim/vig.txt: "start <tcp> <udp>" while it runs, "account <acct hex> <key hex>".
std::string vig_keep_path;
void vig_keep(void)
{
    if (vig_keep_path.empty()) return;
    std::string t = vs.run ? "start " + std::to_string(vs.tcp_port) + " " + std::to_string(vs.udp_port) + "\n" : "";
    std::lock_guard<std::mutex> g(vs.mx);
    for (const auto &k : vs.keys) t += "account " + sim_keep_hex(k.first) + " " + sim_keep_hex(k.second) + "\n";
    sim_keep_write(vig_keep_path, t);
}

const char *const ANSW_NAMES[] = {"ack", "nak", "duh", "silent", "badcrc", "oldack", "plainack", "token"};

std::string ctl_vig(const std::vector<std::string> &a, std::string &out)
{
    const char *use = "use: vig start [tcp udp] | stop | account <acct> [key] | answer <kind> [shift s] | strict on|off | clear | log";
    if (a.size() < 2) return use;
    if (a[1] == "start") {
        u16 t = a.size() > 2 ? static_cast<u16>(atoi(a[2].c_str())) : 0, u = a.size() > 3 ? static_cast<u16>(atoi(a[3].c_str())) : 0;
        if (!sim_vig_start(t, u)) return "cannot listen";
        vig_keep();
        out += "tcp " + std::to_string(sim_vig_tcp_port()) + " udp " + std::to_string(sim_vig_udp_port()) + "\n";
        return "";
    }
    if (a[1] == "stop") {
        sim_vig_stop();
        vig_keep();
        return "";
    }
    if (a[1] == "account" && a.size() >= 3) {
        sim_vig_account_set(a[2], a.size() > 3 ? a[3] : "");
        vig_keep();
        return "";
    }
    if (a[1] == "answer" && a.size() >= 3) {
        for (u32 i = 0; i < 8; i++)
            if (a[2] == ANSW_NAMES[i]) {
                sim_vig_script_push(i, a.size() > 3 ? atoi(a[3].c_str()) : 0);
                return "";
            }
        return "unknown answer";
    }
    if (a[1] == "strict" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
        sim_vig_strict_set(a[2] == "on");
        return "";
    }
    if (a[1] == "clear") {
        sim_vig_script_clear();
        sim_vig_frames_clear();
        return "";
    }
    if (a[1] == "log") {
        for (const auto &f : sim_vig_frames())
            out += std::string(f.udp ? "udp " : "tcp ") + f.token + " " + std::to_string(f.seq) + " #" + f.accnt +
                   (f.enc ? " enc" : " plain") + " [" + f.data + "] " + (f.ts.empty() ? "-" : f.ts) + " " +
                   ANSW_NAMES[f.answ] + (f.cid.empty() ? "" : " cid " + f.cid) + (f.fault.empty() ? "" : " fault " + f.fault) + "\n";
        return "";
    }
    return use;
}
const int ctl_vig_reg = [] {
    sim_ctl_cmd_add("vig", "vig start [tcp udp] | stop | account <acct> [key] | answer ack|nak|duh|silent|badcrc|oldack|plainack|token [shift s] | strict on|off | clear | log: the receiving centre",
                    ctl_vig);
    return 1;
}();
}   // namespace

int sim_vig_start(u16 tcp_port, u16 udp_port)
{
    if (vs.run) return 1;
    vs.tcp_fd = bind_lo(SOCK_STREAM, tcp_port, &vs.tcp_port);
    vs.udp_fd = bind_lo(SOCK_DGRAM, udp_port, &vs.udp_port);
    if (vs.tcp_fd < 0 || vs.udp_fd < 0) {
        if (vs.tcp_fd >= 0) close(vs.tcp_fd);
        if (vs.udp_fd >= 0) close(vs.udp_fd);
        vs.tcp_fd = vs.udp_fd = -1;
        return 0;
    }
    vs.run = true;
    vs.th = std::thread(vig_loop);
    return 1;
}
void sim_vig_stop(void) { vs.stop(); }
u16 sim_vig_tcp_port(void) { return vs.tcp_port; }
u16 sim_vig_udp_port(void) { return vs.udp_port; }
void sim_vig_account_set(const std::string &accnt, const std::string &key)
{
    std::lock_guard<std::mutex> g(vs.mx);
    vs.keys[accnt] = key;
}
void sim_vig_script_push(u32 answ, s32 shift_s)
{
    std::lock_guard<std::mutex> g(vs.mx);
    vs.script.emplace_back(answ, shift_s);
}
void sim_vig_script_clear(void)
{
    std::lock_guard<std::mutex> g(vs.mx);
    vs.script.clear();
}
std::vector<sim_vig_frame_t> sim_vig_frames(void)
{
    std::lock_guard<std::mutex> g(vs.mx);
    return vs.frames;
}
void sim_vig_frames_clear(void)
{
    std::lock_guard<std::mutex> g(vs.mx);
    vs.frames.clear();
    vs.used.clear();
    vs.offset = 0;
}
void sim_vig_strict_set(u32 flag) { vs.strict = flag ? 1 : 0; }
void sim_vig_frame_hook_set(void (*fn)(const sim_vig_frame_t &)) { vs.hook = fn; }
void sim_vig_clock_set(u32 ts)
{
    std::lock_guard<std::mutex> g(vs.mx);
    vs.clock = ts;
}

void sim_vig_keep(const std::string &path)
{
    vig_keep_path = path;
    for (const auto &w : sim_keep_read(path)) {
        if (w[0] == "account" && w.size() == 3 && !sim_keep_unhex(w[1]).empty()) {
            sim_vig_account_set(sim_keep_unhex(w[1]), sim_keep_unhex(w[2]));
        } else if (w[0] == "start" && w.size() == 3) {
            const int t = atoi(w[1].c_str()), u = atoi(w[2].c_str());
            if (t <= 0 || t > 65535 || u <= 0 || u > 65535 || !sim_vig_start(static_cast<u16>(t), static_cast<u16>(u)))
                my_printf("[SIM ] sim_vig_keep: the kept centre cannot listen on %d and %d\n", t, u);
        }
    }
}
