// bench_term_status_rt: the STATUS round trip through the real process against a raw baseline in
// the same run, alternately in every iteration; medians and 90th percentiles (microseconds):
// - panel: a WebSocket client on 127.0.0.1:14001 sends the STATUS request of the local screen and
//   reads the Response (the burst's Events that follow a full STATUS are passed over), on a panel
//   with 200 radio detectors (ALA009, each with its class parameters);
// - raw: the same rows read with SQLite on the panel's database file (the device rows' columns and
//   the parameter rows it reads), plus the round trip of the panel's answer (the same bytes) to a
//   python3-websockets echo server.
// Two cases: the full STATUS (ratio aim: 2) and the STATUS of one device (its answer against the
// echo of its bytes alone; aim 1.5).
// The same two cases from a phone on the phones' TLS port (3333 of the LAN address), paired as a
// phone pairs: the installer opens the pairing window on the local screen, the phone's PAIRING on
// its TLS session (its user's name and code, to the panel's short serial) binds it, and its
// STATUS requests follow on that session. Raw: the full STATUS's rows read as above plus the round
// trip of the answer's bytes to a Python ssl echo server (the panel's certificate, the same protocol
// version and cipher as the phone's session, checked; one session each, as the phone keeps its
// own); the one device's answer against that echo of its bytes alone (aim 2). The full STATUS is timed twice:
// settle_ms 30, a pause before each request for the burst of the last one to be over (as a phone
// asks: once, then it listens); settle_ms 0, back to back, each request queued behind the last
// one's burst. The benchmark runs in a network namespace of its own when it can (root): its fixed
// ports meet no other process's.
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {
using clk = std::chrono::steady_clock;
constexpr int DEV_N = 200;
constexpr const char *LAN_ADR = "127.0.0.3";        // the simulated board's LAN address
constexpr const char *PHONE = "PHONE-B", *PHONE_CODE = "59371", *INST_CODE = "24680";

// A Python ssl server on the panel's certificate that sends back every STX...ETX message it takes.
const char *BENCH_TLS_ECHO = R"(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1])
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(1)
print("PORT", ls.getsockname()[1], flush=True)
c, _ = ls.accept()
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
s = ctx.wrap_socket(c, server_side=True)
buf = b""
while True:
    d = s.recv(65536)
    if not d:
        break
    buf += d
    out = b""
    while b"\x03" in buf:
        m, buf = buf.split(b"\x03", 1)
        out += m + b"\x03"
    if out:
        s.sendall(out)
)";

const char *BENCH_WS_ECHO = R"(
import asyncio, sys, websockets
async def echo(ws, path=None):
    async for m in ws:
        await ws.send(m)
async def main():
    async with websockets.serve(echo, "127.0.0.1", 0, ping_interval=None, max_size=None, compression=None) as srv:
        print("PORT", srv.sockets[0].getsockname()[1], flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
asyncio.run(main())
)";

// A blocking WebSocket client with TCP_NODELAY (as a browser is): masked frames out, any frame in.
struct ws_t {
    int fd = -1;
    std::string in;
    bool open(u_int16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) return false;
        const std::string up = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!put_raw(up)) return false;
        size_t p;
        while ((p = in.find("\r\n\r\n")) == std::string::npos)
            if (!pull()) return false;
        const bool ok = in.compare(0, 12, "HTTP/1.1 101") == 0;
        in.erase(0, p + 4);
        return ok;
    }
    bool put_raw(const std::string &s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
    bool put(const std::string &payload, bool text = false)
    {
        std::string f(1, static_cast<char>(text ? 0x81 : 0x82));
        const size_t n = payload.size();
        if (n < 126) {
            f += static_cast<char>(0x80 | n);
        } else if (n < 65536) {
            f += static_cast<char>(0x80 | 126);
            f += static_cast<char>(n >> 8);
            f += static_cast<char>(n & 0xFF);
        } else {
            f += static_cast<char>(0x80 | 127);
            for (int i = 7; i >= 0; i--) f += static_cast<char>((static_cast<u_int64_t>(n) >> (8 * i)) & 0xFF);
        }
        const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
        f.append(reinterpret_cast<const char *>(key), 4);
        const size_t h = f.size();
        f += payload;
        for (size_t i = 0; i < n; i++) f[h + i] = static_cast<char>(f[h + i] ^ key[i % 4]);
        return put_raw(f);
    }
    bool pull(void)
    {
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    }
    // One frame's payload (unmasked, as a server sends); "" when the connection ends.
    std::string frame(void)
    {
        for (;;) {
            if (in.size() >= 2) {
                size_t len = static_cast<unsigned char>(in[1]) & 0x7F, h = 2;
                bool have = true;
                if (len == 126) {
                    have = in.size() >= 4;
                    if (have) len = static_cast<size_t>(static_cast<unsigned char>(in[2])) << 8 | static_cast<unsigned char>(in[3]);
                    h = 4;
                } else if (len == 127) {
                    have = in.size() >= 10;
                    len = 0;
                    for (int i = 0; have && i < 8; i++) len = len << 8 | static_cast<unsigned char>(in[2 + i]);
                    h = 10;
                }
                if (have && in.size() >= h + len) {
                    std::string m = in.substr(h, len);
                    in.erase(0, h + len);
                    return m;
                }
            }
            if (!pull()) return "";
        }
    }
    ~ws_t()
    {
        if (fd >= 0) close(fd);
    }
};

// A blocking TLS client with TCP_NODELAY, as a phone is (the server's certificate not checked):
// STX...ETX messages both ways.
struct tls_t {
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    int fd = -1;
    std::string in;
    bool open(const char *adr, u_int16_t port)
    {
        ctx = SSL_CTX_new(TLS_client_method());
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, adr, &a.sin_addr);
        if (!ctx || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    void shut(void)
    {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) close(fd);
        if (ctx) SSL_CTX_free(ctx);
        ssl = nullptr;
        ctx = nullptr;
        fd = -1;
        in.clear();
    }
    bool put(const std::string &s) { return SSL_write(ssl, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size()); }
    // The protocol version and cipher the session speaks.
    std::string suite(void) const { return ssl ? std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl) : ""; }
    // One message without its STX and ETX; "" when the connection ends.
    std::string frame(void)
    {
        for (;;) {
            const size_t e = in.find('\x03');
            if (e != std::string::npos) {
                const size_t b = in.rfind('\x02', e);
                std::string m = in.substr(b == std::string::npos ? 0 : b + 1, e - (b == std::string::npos ? 0 : b + 1));
                in.erase(0, e + 1);
                return m;
            }
            char buf[65536];
            const int n = SSL_read(ssl, buf, sizeof(buf));
            if (n <= 0) return "";
            in.append(buf, static_cast<size_t>(n));
        }
    }
    ~tls_t() { shut(); }
};

// The panel's answer to a request id (the frames before it passed over); "" on an error.
u_int64_t passed_over = 0;          // the documents answer_of passed over (the bursts' Events)
template <typename C> std::string answer_of(C &w, const std::string &id)
{
    const std::string want = "id=\"" + id + "\"";
    for (;;) {
        std::string f = w.frame();
        if (f.empty()) return "";
        if (f.find("<Response") != std::string::npos && f.find(want) != std::string::npos) return f;
        passed_over++;
    }
}

// The raw reads of the full STATUS: the device rows' columns and their parameter rows, stepped to the end.
struct raw_db_t {
    sqlite3 *db = nullptr;
    sqlite3_stmt *devs = nullptr, *pars = nullptr;
    explicit raw_db_t(const std::string &path)
    {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db, "SELECT id, ord, ena_flg, tag_str, category_str, subcategory_str, fw_ver_str, sn_str "
                               "FROM tbl_dev WHERE del_flg = 0 ORDER BY id ASC", -1, &devs, nullptr);
        sqlite3_prepare_v2(db, "SELECT p.dev_id, p.par_id, p.par_val FROM tbl_dev d CROSS JOIN tbl_dev_par p ON p.dev_id = d.id "
                               "WHERE p.par_id IN (67, 59, 194, 150, 175, 13) AND d.del_flg = 0 AND (d.subcategory_str = 'ALA017' "
                               "OR (d.ord != 0 AND d.subcategory_str IN ('ALA020', 'ALA009', 'ALA021', 'ALA024', 'ALA012', "
                               "'ALA036', 'ALA039', 'ALA041'))) ORDER BY d.id, p.id", -1, &pars, nullptr);
    }
    ~raw_db_t()
    {
        for (sqlite3_stmt *st : {devs, pars}) sqlite3_finalize(st);
        sqlite3_close(db);
    }
    size_t once(void)
    {
        size_t n = 0;
        for (sqlite3_stmt *s : {devs, pars}) {
            while (sqlite3_step(s) == SQLITE_ROW) n += static_cast<size_t>(sqlite3_column_bytes(s, sqlite3_column_count(s) - 1));
            sqlite3_reset(s);
        }
        return n;
    }
};

double pct(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q))];
}

struct panel_t {
    std::string root, db;
    proc_t *p = nullptr;
    bool ok = false;
    panel_t()
    {
        char tmpl[] = "/tmp/panel-bench-status-rt-XXXXXX";
        root = mkdtemp(tmpl);
        db = root + "/home/user/new/data/pnl.db";
        {
            proc_t first(root);
            first.start();
            if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) return;
        }
        // the installer (user 1) and the owner (user 2), whose phone pairs with the owner's code
        std::string sql = std::string("BEGIN; UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0;"
                                      "UPDATE tbl_user SET code_str = '") + INST_CODE + "', name_str = 'Inst' WHERE id = 1;"
                          "UPDATE tbl_user SET code_str = '" + PHONE_CODE + "', name_str = 'Owner', app_ena_flg = 1 WHERE id = 2;";
        for (int i = 0; i < DEV_N; i++) {
            char sn[16];
            snprintf(sn, sizeof(sn), "%08X", 0x00500000 + i);
            sql += std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                               "fw_ver_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', 'Room ") + sn + "', '" + sn +
                   "', '1.0." + std::to_string(i) + "', 0, 1, 0);"
                   "UPDATE tbl_dev SET parent_id = id, tag_str = printf('AL%03d', id) WHERE sn_str = '" + sn + "';"
                   "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 58, '1' FROM tbl_dev WHERE sn_str = '" + sn + "';"
                   "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 59, '2' FROM tbl_dev WHERE sn_str = '" + sn + "';"
                   "INSERT INTO tbl_dev_par (dev_id, par_id, par_val) SELECT id, 67, '1' FROM tbl_dev WHERE sn_str = '" + sn + "';";
        }
        sql += "COMMIT;";
        if (!exec_sql(db, sql)) return;
        p = new proc_t(root);
        p->start();
        ok = p->wait_log("[APP ] start sequence done", 120);
    }
    ~panel_t()
    {
        delete p;
        std::filesystem::remove_all(root);
        std::filesystem::remove(root + ".out");
    }
};
panel_t &panel(void)
{
    static panel_t p;
    return p;
}

// The WebSocket session of the local screen, opened once the panel listens.
bool ws_up(ws_t &pw)
{
    for (int i = 0; i < 200; i++) {
        if (pw.open(14001)) return !pw.frame().empty();
        close(pw.fd);
        pw.fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string status_req(const std::string &id, const std::string &source, const std::string &target, bool full)
{
    return "\x02<Request id=\"" + id + "\" source=\"" + source + "\" target=\"" + target +
           "\" protocolVersion=\"1.0\" type=\"STATUS\">" + (full ? "" : "<Device>AL100</Device>") + "</Request>\x03";
}

void counters_put(benchmark::State &state, const std::vector<double> &t_panel, const std::vector<double> &t_raw, size_t bytes)
{
    state.counters["panel_median_us"] = pct(t_panel, 0.5);
    state.counters["panel_p90_us"] = pct(t_panel, 0.9);
    state.counters["raw_median_us"] = pct(t_raw, 0.5);
    state.counters["raw_p90_us"] = pct(t_raw, 0.9);
    state.counters["ratio_median"] = pct(t_raw, 0.5) > 0 ? pct(t_panel, 0.5) / pct(t_raw, 0.5) : 0;
    state.counters["ratio_p90"] = pct(t_raw, 0.9) > 0 ? pct(t_panel, 0.9) / pct(t_raw, 0.9) : 0;
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// full: every device; else the one device AL100.
void status_rt(benchmark::State &state, bool full)
{
    panel_t &pn = panel();
    if (!pn.ok) {
        state.SkipWithError("the panel did not start");
        return;
    }
    bench_child echo;
    if (!echo.start({"/usr/bin/python3", "-c", BENCH_WS_ECHO})) {
        state.SkipWithError("python3 does not start");
        return;
    }
    const u_int16_t echo_port = static_cast<u_int16_t>(atoi(echo.line("PORT ").c_str()));
    ws_t pw, ew;
    if (!ws_up(pw) || !echo_port || !ew.open(echo_port)) {
        state.SkipWithError("no WebSocket session");
        return;
    }
    raw_db_t raw(pn.db);
    std::vector<double> t_panel, t_raw;
    size_t bytes = 0;
    u_int32_t seq = 0;
    for (auto _ : state) {
        const std::string id = "b" + std::to_string(++seq);
        const std::string req = status_req(id, "s", "P", full);
        auto t0 = clk::now();
        std::string ans;
        if (!pw.put(req) || (ans = answer_of(pw, id)).empty()) {
            state.SkipWithError("no answer from the panel");
            break;
        }
        auto t1 = clk::now();
        if (full) benchmark::DoNotOptimize(raw.once());
        if (!ew.put(ans) || ew.frame().size() != ans.size()) {
            state.SkipWithError("no answer from the echo server");
            break;
        }
        auto t2 = clk::now();
        bytes = ans.size();
        t_panel.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        t_raw.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    counters_put(state, t_panel, t_raw, bytes);
}

// The paired phone's STATUS over TLS; full as above.
void status_tls_rt(benchmark::State &state, bool full)
{
    panel_t &pn = panel();
    if (!pn.ok) {
        state.SkipWithError("the panel did not start");
        return;
    }
    // the panel's UDID, the target of the phone's requests, from the local screen's STATUS (the
    // screen then closed: a client that reads nothing is not fed the phone's Events)
    std::string udid;
    {
        ws_t screen;
        if (ws_up(screen) && screen.put(status_req("u1", "s", "P", false))) {
            const std::string a = answer_of(screen, "u1");
            const size_t at = a.find(" source=\"");
            if (at != std::string::npos) udid = a.substr(at + 9, a.find('"', at + 9) - at - 9);
        }
    }
    // the pairing: the installer opens the window on the screen, the owner logs in there, the
    // phone pairs on its TLS session to the panel's short serial; the screen then closes
    std::string serial, got;
    {
        ctl_t c(pn.root + "/ramdisk/sim.sock");
        c.cmd("export");
        std::ifstream f(pn.root + "/ramdisk/configuration.xml");
        const std::string cfg((std::istreambuf_iterator<char>(f)), {});
        const size_t a = cfg.find("<SerialNumber>"), b = a == std::string::npos ? a : cfg.find("</SerialNumber>", a);
        if (b != std::string::npos) serial = cfg.substr(a + 14, b - a - 14);
    }
    // a phone of its own for each benchmark (each pairs once, on a window opened for it)
    static int phones = 0;
    const std::string phone_id = std::string(PHONE) + "-" + std::to_string(++phones);
    tls_t phone;
    bool up = false;
    {
        ws_t screen;
        const auto menu = [&](const std::string &id, const std::string &body) {
            return screen.put("\x02<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\">" +
                              body + "</Request>\x03") && !answer_of(screen, id).empty();
        };
        // the login's Event that says it was taken
        const auto accepted = [&] {
            for (std::string f; !(f = screen.frame()).empty();)
                if (f.find("<act>LOGIN</act>") != std::string::npos && f.find("<res>ACCEPTED</res>") != std::string::npos) return true;
            return false;
        };
        const auto login = [&](const std::string &id, const char *code) {
            return menu(id, std::string("<act>LOGIN</act><page>USER</page><par><code>") + code + "</code></par>") && accepted();
        };
        if (serial.empty() || !ws_up(screen) || !login("l0", INST_CODE) || !menu("l1", "<act>PAIRING_START</act><page>USER</page>") ||
            !login("l2", PHONE_CODE)) {
            state.SkipWithError("the pairing window did not open");
            return;
        }
        for (int i = 0; i < 200 && !up; i++) {
            up = phone.open(LAN_ADR, 3333);
            if (!up) {
                phone.shut();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        const std::string pairing = "\x02<Request id=\"p1\" source=\"" + phone_id + "\" target=\"" + serial +
                                    "\" protocolVersion=\"1.0\" type=\"PAIRING\"><Authentication username=\"Owner\" password=\"" +
                                    PHONE_CODE + "\"/><Brand>6</Brand></Request>\x03";
        if (udid.empty() || !up || !phone.put(pairing) || (got = answer_of(phone, "p1")).empty() ||
            got.find("<ErrorCode>") != std::string::npos) {
            state.SkipWithError(("the phone did not pair: " + got.substr(0, 200)).c_str());
            return;
        }
    }
    bench_child echo;
    if (!echo.start({"/usr/bin/python3", "-c", BENCH_TLS_ECHO, pn.root + "/home/user/new/data/generic/mycert.pem"})) {
        state.SkipWithError("python3 does not start");
        return;
    }
    const u_int16_t echo_port = static_cast<u_int16_t>(atoi(echo.line("PORT ").c_str()));
    tls_t ec;
    if (!echo_port || !ec.open("127.0.0.1", echo_port)) {
        state.SkipWithError("no Python ssl server");
        return;
    }
    // a fair baseline: the same protocol version and cipher on both sessions, one session each
    if (phone.suite() != ec.suite()) {
        state.SkipWithError(("the echo speaks " + ec.suite() + ", the panel " + phone.suite()).c_str());
        return;
    }
    state.SetLabel(phone.suite());
    raw_db_t raw(pn.db);
    std::vector<double> t_panel, t_raw;
    size_t bytes = 0;
    u_int32_t seq = 0;
    const u_int64_t passed0 = passed_over;
    for (auto _ : state) {
        // a pause before each request (not timed), for the burst that follows a full STATUS to be
        // over, as a phone asks; 0: back to back, each request queued behind the last one's burst
        if (state.range(0)) std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const std::string id = "t" + std::to_string(++seq);
        const std::string req = status_req(id, phone_id, udid, full);
        auto t0 = clk::now();
        std::string ans;
        if (!phone.put(req) || (ans = answer_of(phone, id)).empty() || ans.find("<ErrorCode>") != std::string::npos) {
            state.SkipWithError(("no answer from the panel: " + ans.substr(0, 200)).c_str());
            break;
        }
        auto t1 = clk::now();
        if (full) benchmark::DoNotOptimize(raw.once());
        if (!ec.put("\x02" + ans + "\x03") || ec.frame().size() != ans.size()) {
            state.SkipWithError("no answer from the echo server");
            break;
        }
        auto t2 = clk::now();
        bytes = ans.size() + 2;
        t_panel.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        t_raw.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    counters_put(state, t_panel, t_raw, bytes);
    state.counters["events_per_req"] = seq ? static_cast<double>(passed_over - passed0) / seq : 0;
}

void BM_term_status_200_round_trip(benchmark::State &state) { status_rt(state, true); }
void BM_term_status_one_round_trip(benchmark::State &state) { status_rt(state, false); }
BENCHMARK(BM_term_status_200_round_trip)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_term_status_one_round_trip)->Iterations(500)->Unit(benchmark::kMillisecond);
void BM_term_status_200_tls_round_trip(benchmark::State &state) { status_tls_rt(state, true); }
void BM_term_status_one_tls_round_trip(benchmark::State &state) { status_tls_rt(state, false); }
BENCHMARK(BM_term_status_200_tls_round_trip)->ArgName("settle_ms")->Arg(30)->Arg(0)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_term_status_one_tls_round_trip)->ArgName("settle_ms")->Arg(0)->Iterations(500)->Unit(benchmark::kMillisecond);

// A network of the process's own (root), loopback up: the panel and the echo servers it starts
// share it; elsewhere the host's.
void net_own(void)
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return;
    if (system("ip link set lo up >/dev/null 2>&1") != 0) fprintf(stderr, "bench: loopback not up in the own network\n");
}
}  // namespace

int main(int argc, char **argv)
{
    net_own();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
