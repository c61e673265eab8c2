// The session framings' hot paths: the WebSocket and STX frame parsers over a typical terminal
// document and a large configuration one, and the WebSocket accept key of an upgrade; and the
// transport alone (a stand-in MOD_TERM answers every request, no request is handled): a small
// WebSocket round trip through the real MOD_TCP and MOD_COM beside the same round trip to a
// python3-websockets echo server, and a round trip of a stand-in answer (a fixed body of a few
// devices' size) on the phones' TLS port beside a Python ssl server that answers the same bytes.
// The real STATUS round trips through the whole process (MOD_TERM's answer from the database, over
// WebSocket and over TLS from a paired phone) are bench_term_status_rt's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include "bench_proc.h"
#include <mxml.h>
#include "transport/mod_com.h"
#include "transport/mod_tcp.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "system/system.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

static std::string bench_ws_frame(size_t n)
{
    std::string f = "\x81";
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; i--) f += static_cast<char>((static_cast<u64>(n) >> (8 * i)) & 0xFF);
    f += "\x12\x34\x56\x78";
    for (size_t i = 0; i < n; i++) f += static_cast<char>('a' + i % 26);
    return f;
}

static void bm_ws_frame_parse(benchmark::State &st)
{
    std::string f = bench_ws_frame(static_cast<size_t>(st.range(0)));
    for (auto _ : st) {
        tcp_frame_t p;
        tcp_frame_ini(&p, 524288, 0);
        for (char c : f) benchmark::DoNotOptimize(tcp_frame_ws_put(&p, static_cast<u8>(c)));
        tcp_frame_free(&p);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(bm_ws_frame_parse)->Arg(300)->Arg(65536);

static void bm_stx_frame_parse(benchmark::State &st)
{
    std::string f(static_cast<size_t>(st.range(0)) + 2, 'x');
    f.front() = '\x02';
    f.back() = '\x03';
    for (auto _ : st) {
        tcp_frame_t p;
        tcp_frame_ini(&p, 524288, TCP_ETX);
        for (char c : f) benchmark::DoNotOptimize(tcp_frame_stx_put(&p, static_cast<u8>(c)));
        tcp_frame_free(&p);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(bm_stx_frame_parse)->Arg(300)->Arg(65536);

static void bm_ws_accept_key(benchmark::State &st)
{
    char out[32];
    for (auto _ : st) benchmark::DoNotOptimize(tcp_ws_accept_get("dGhlIHNhbXBsZSBub25jZQ==", 24, out));
}
BENCHMARK(bm_ws_accept_key);

namespace {

// The body of the stand-in's answers to a phone: about what a STATUS of a few devices holds.
constexpr size_t BENCH_APK_BODY = 1500;

// The stand-in MOD_TERM: every request document is answered with a response to its source (a
// phone's on its session, with a body of BENCH_APK_BODY bytes), handed on as MOD_TERM does.
int bench_term(u32 eve, u32 /*from*/, void *par)
{
    u32 self = mod_get_self_id();
    if (self == MOD_SELF) return mod_self(eve, 0, par);
    if (self != MOD_TERM || eve != MOD_EVE_TERM_PDU_RX || !par) return 1;
    auto *doc = reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(static_cast<mod_com_doc_t *>(par)->doc_hdl));
    mxml_node_t *req = mxmlFindElement(doc, doc, "Request", nullptr, nullptr, MXML_DESCEND);
    const char *src = req ? mxmlElementGetAttr(req, "source") : nullptr;
    const char *id = req ? mxmlElementGetAttr(req, "id") : nullptr;
    const bool apk = static_cast<mod_com_doc_t *>(par)->kind == COM_SOURCE_APK_WIFI;
    mxml_node_t *ans = mxmlNewElement(MXML_NO_PARENT, "Response");
    mxmlElementSetAttr(ans, apk ? "__com_target_family_apk" : "__com_target_family_web", "");
    if (apk) mxmlElementSetAttr(ans, "__com_target_ses", std::to_string(static_cast<mod_com_doc_t *>(par)->ses_id).c_str());
    mxmlElementSetAttr(ans, "id", id ? id : "");
    mxmlElementSetAttr(ans, "target", src ? src : "");
    mxmlElementSetAttr(ans, "type", "STATUS");
    if (apk) mxmlNewOpaque(mxmlNewElement(ans, "Body"), std::string(BENCH_APK_BODY, 'x').c_str());
    mxmlDelete(doc);
    mod_com_doc_t p = {.doc_hdl = static_cast<u64>(reinterpret_cast<uintptr_t>(ans))};
    if (!mod_com_doc_send(ans) && !mod_send_from(MOD_COM, MOD_TERM, MOD_EVE_COM_SEND, &p)) mxmlDelete(ans);  // as term_doc_send does
    const auto *d = static_cast<const mod_com_doc_t *>(par);
    if (d->rx_end_flg) mod_tcp_rx_done(d->ses_id);     // as MOD_TERM does
    return 1;
}

void bench_discard(const char *, void *) {}

u16 bench_port_free(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    close(fd);
    return ntohs(a.sin_port);
}

// The framework with the real MOD_TCP and MOD_COM, the web slot and the phones' TLS slot
// listening on loopback.
struct panel_net {
    std::string root;
    mod_desc_t tbl[MOD_NUM];
    u16 port = 0, tls_port = 0;
    panel_net()
    {
        char t[] = "/tmp/panel-bench-XXXXXX";
        root = mkdtemp(t);
        plat_install(plat_sim_ops_get(root.c_str()));
        sys_ini();
        my_log_sink_set(bench_discard, nullptr);
        std::filesystem::create_directories(path_map("/home/user/new"));
        if (chdir(path_map("/home/user/new").c_str()) != 0) return;
        socket_install(1);
        signal(SIGPIPE, SIG_IGN);
        snprintf(sys.fw_ver_str, sizeof(sys.fw_ver_str), "%s", "1.0.0-bench");
        sys.gui_mode = 1;
        for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, bench_term, 4, MOD_PIPE_SIZE};
        tbl[MOD_TCP].handler = mod_tcp;
        tbl[MOD_COM].handler = mod_com;
        mod_tbl_src_set(tbl);
        mod_install(1);
        for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
        port = bench_port_free();
        mod_tcp_server_start(1, TCP_SERVER_WS_WIFI, "127.0.0.1", port);
        for (int i = 0; i < 500 && !std::atomic_ref<u32>(tcp_var.lsn[TCP_SERVER_WS_WIFI].listening).load(); i++)
            poll(nullptr, 0, 10);
        tls_port = bench_port_free();
        mod_tcp_server_start(1, TCP_SERVER_APK_WIFI, "127.0.0.1", tls_port);
        for (int i = 0; i < 500 && !std::atomic_ref<u32>(tcp_var.lsn[TCP_SERVER_APK_WIFI].listening).load(); i++)
            poll(nullptr, 0, 10);
    }
    ~panel_net()
    {
        mod_install(0);
        mod_tbl_src_set(nullptr);
        socket_install(0);
        std::filesystem::remove_all(root);
    }
};
// The one panel of the process: its modules are installed once, so both round trips share it.
panel_net &bench_net()
{
    static panel_net n;
    return n;
}

// A child process whose standard output is read; standard input stays open until stop().

const char *BENCH_WS_ECHO = R"(
import asyncio, sys, websockets
async def echo(ws, path=None):
    async for m in ws:
        await ws.send(m)
async def main():
    async with websockets.serve(echo, "127.0.0.1", 0, ping_interval=None, max_size=None) as srv:
        print("PORT", srv.sockets[0].getsockname()[1], flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
asyncio.run(main())
)";

// A blocking WebSocket client with TCP_NODELAY, as a browser is.
struct ws_client {
    int fd = -1;
    std::string in;
    bool open(u16 port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) return false;
        std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!put(req)) return false;
        size_t p;
        while ((p = in.find("\r\n\r\n")) == std::string::npos)
            if (!pull()) return false;
        bool ok = in.compare(0, 12, "HTTP/1.1 101") == 0;
        in.erase(0, p + 4);
        return ok;
    }
    bool put(const std::string &s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
    bool pull(void)
    {
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    }
    // One frame's payload (short and two-byte lengths), "" when the connection ends.
    std::string frame(void)
    {
        for (;;) {
            if (in.size() >= 2) {
                size_t len = static_cast<u8>(in[1]) & 0x7F, h = 2;
                if (len == 126 && in.size() >= 4) {
                    len = static_cast<size_t>(static_cast<u8>(in[2])) << 8 | static_cast<u8>(in[3]);
                    h = 4;
                }
                if ((len < 126 || h == 4) && in.size() >= h + len) {
                    std::string m = in.substr(h, len);
                    in.erase(0, h + len);
                    return m;
                }
            }
            if (!pull()) return "";
        }
    }
    ~ws_client()
    {
        if (fd >= 0) close(fd);
    }
};

// A masked text frame as a client sends it.
std::string ws_client_frame(const std::string &payload)
{
    std::string f = "\x81";
    f += static_cast<char>(0x80 | payload.size());
    const u8 key[4] = {0x37, 0xfa, 0x21, 0x3d};
    f.append(reinterpret_cast<const char *>(key), 4);
    for (size_t i = 0; i < payload.size(); i++) f += static_cast<char>(payload[i] ^ key[i % 4]);
    return f;
}

double bench_median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double bench_p90(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() * 9 / 10];
}

// A Python ssl server (the panel's own certificate) that answers every STX...ETX message with the
// bytes of argv[2] (hex) in STX...ETX, as the panel answers a phone.
const char *BENCH_TLS_ECHO = R"(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1])
ans = b"\x02" + bytes.fromhex(sys.argv[2]) + b"\x03"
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
    while b"\x03" in buf:
        buf = buf.split(b"\x03", 1)[1]
        s.sendall(ans)
)";

// A blocking TLS client with TCP_NODELAY, as a phone is; the server's certificate is not checked.
struct tls_client {
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    int fd = -1;
    std::string in;
    bool open(u16 port)
    {
        ctx = SSL_CTX_new(TLS_client_method());
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!ctx || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    bool put(const std::string &s) { return SSL_write(ssl, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size()); }
    // One STX...ETX message, "" when the connection ends.
    std::string msg(void)
    {
        for (;;) {
            size_t e = in.find('\x03');
            if (e != std::string::npos) {
                std::string m = in.substr(0, e + 1);
                in.erase(0, e + 1);
                return m;
            }
            char buf[65536];
            int n = SSL_read(ssl, buf, sizeof(buf));
            if (n <= 0) return "";
            in.append(buf, static_cast<size_t>(n));
        }
    }
    ~tls_client()
    {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) close(fd);
        if (ctx) SSL_CTX_free(ctx);
    }
};

std::string bench_hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

}  // namespace

// The transport alone: one request frame and the stand-in's empty answer, panel_us through MOD_TCP,
// MOD_COM and back, echo_us to the python3-websockets echo server, alternately in every iteration;
// ratio is panel over echo (medians).
static void bm_ws_transport_round_trip_vs_echo(benchmark::State &st)
{
    panel_net &net = bench_net();
    bench_child echo;
    if (!echo.start({"/usr/bin/python3", "-c", BENCH_WS_ECHO})) {
        st.SkipWithError("python3 does not start");
        return;
    }
    u16 echo_port = static_cast<u16>(atoi(echo.line("PORT ").c_str()));
    ws_client panel, py;
    if (!net.port || !panel.open(net.port) || panel.frame().empty() || !echo_port || !py.open(echo_port)) {
        st.SkipWithError("no WebSocket server");
        return;
    }
    const std::string req = ws_client_frame("\x02<Request id=\"1\" source=\"bench\" type=\"STATUS\"/>\x03");
    std::vector<double> t_panel, t_echo;
    using clk = std::chrono::steady_clock;
    for (auto _ : st) {
        auto t0 = clk::now();
        if (!panel.put(req) || panel.frame().find("<Response") == std::string::npos) {
            st.SkipWithError("no answer from the panel");
            break;
        }
        auto t1 = clk::now();
        if (!py.put(req) || py.frame().empty()) {
            st.SkipWithError("no answer from the echo server");
            break;
        }
        auto t2 = clk::now();
        t_panel.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        t_echo.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    double p = bench_median(t_panel), e = bench_median(t_echo);
    st.counters["panel_us"] = p;
    st.counters["echo_us"] = e;
    st.counters["ratio"] = e > 0 ? p / e : 0;
}
BENCHMARK(bm_ws_transport_round_trip_vs_echo)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The transport alone on the TLS port: a request and the stand-in's fixed answer, panel_* through
// MOD_TCP, MOD_COM and back, echo_* to a Python ssl server answering the very bytes the panel
// answered, alternately, 200 of each per repetition; median and p90 in microseconds, ratios panel
// over echo.
static void bm_tls_transport_round_trip_vs_echo(benchmark::State &st)
{
    panel_net &net = bench_net();
    tls_client panel;
    const std::string req = "\x02<Request id=\"1\" source=\"bench\" target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\"/>\x03";
    std::string ans;
    if (!net.tls_port || !panel.open(net.tls_port)) {
        st.SkipWithError("no TLS session with the panel");
        return;
    }
    if (!panel.put(req) || (ans = panel.msg()).size() < 2) {
        st.SkipWithError("no answer on the TLS port");
        return;
    }
    bench_child echo;
    if (!echo.start({"/usr/bin/python3", "-c", BENCH_TLS_ECHO, path_map("/home/user/new/") + SOCKET_CERT_FILE,
                     bench_hex(ans.substr(1, ans.size() - 2))})) {
        st.SkipWithError("python3 does not start");
        return;
    }
    u16 echo_port = static_cast<u16>(atoi(echo.line("PORT ").c_str()));
    tls_client py;
    if (!echo_port || !py.open(echo_port)) {
        st.SkipWithError("no Python ssl server");
        return;
    }
    std::vector<double> t_panel, t_echo;
    using clk = std::chrono::steady_clock;
    for (auto _ : st) {
        for (int i = 0; i < 200; i++) {
            auto t0 = clk::now();
            if (!panel.put(req) || panel.msg().size() != ans.size()) {
                st.SkipWithError("no answer from the panel");
                return;
            }
            auto t1 = clk::now();
            if (!py.put(req) || py.msg().size() != ans.size()) {
                st.SkipWithError("no answer from the Python server");
                return;
            }
            auto t2 = clk::now();
            t_panel.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            t_echo.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
    }
    const double pm = bench_median(t_panel), em = bench_median(t_echo), p9 = bench_p90(t_panel), e9 = bench_p90(t_echo);
    st.counters["panel_med_us"] = pm;
    st.counters["echo_med_us"] = em;
    st.counters["panel_p90_us"] = p9;
    st.counters["echo_p90_us"] = e9;
    st.counters["ratio_med"] = em > 0 ? pm / em : 0;
    st.counters["ratio_p90"] = e9 > 0 ? p9 / e9 : 0;
    st.counters["answer_bytes"] = static_cast<double>(ans.size());
}
BENCHMARK(bm_tls_transport_round_trip_vs_echo)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
