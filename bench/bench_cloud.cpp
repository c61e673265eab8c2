// The cloud connection's receive path: one 10 MiB document sent by a TLS server (a test CA made
// with openssl) over MOD_TCP's cloud connection (slot 6) until MOD_COM hands it, parsed, to the
// stand-in MOD_TERM; against the same bytes read raw from a TLS socket by a plain client. One run:
// panel_ms, raw_ms, their ratio, and the growth of the process's peak resident memory over the
// document's size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <benchmark/benchmark.h>
#include <mxml.h>
#include "network/mod_cloud.h"
#include "transport/mod_com.h"
#include "transport/mod_tcp.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/socket.h"
#include "runtime/sys.h"
#include "system/system.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

namespace {
using clk = std::chrono::steady_clock;
constexpr size_t DOC_SIZE = 10u << 20;

std::atomic<u64> term_doc_ns{0};            // when MOD_TERM got the document
// Raised after term_doc_ns is stored, so a reader that sees a nonzero count can use the time.
std::atomic<u32> term_doc_cnt{0};

// Serves as the handler of each module except MOD_TCP and MOD_COM. Only the document event
// addressed to MOD_TERM is acted on; other events are acknowledged with 1.
int bench_term(u32 eve, u32 /*from*/, void *par)
{
    if (mod_get_self_id() == MOD_SELF) return mod_self(eve, 0, par);
    if (mod_get_self_id() != MOD_TERM || eve != MOD_EVE_TERM_PDU_RX || !par) return 1;
    term_doc_ns = static_cast<u64>(clk::now().time_since_epoch().count());
    term_doc_cnt++;
    // The receiver of the event owns the parsed tree, so it is freed here, after the time has been
    // taken.
    mxmlDelete(reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(static_cast<mod_com_doc_t *>(par)->doc_hdl)));
    return 1;
}
void bench_discard(const char *, void *) {}

// A high-water mark, in KiB on Linux, that does not fall when memory is freed. A difference of two
// readings shows only growth beyond the earlier peak.
long peak_rss_kib(void)
{
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

// A one-connection TLS server on loopback that sends doc to whoever connects.
struct tls_server {
    SSL_CTX *ctx = nullptr;
    // -1 marks a socket that was not opened; the destructor tests it, so a failed open() needs no
    // cleanup of its own.
    int ls = -1;
    u16 port = 0;
    bool open(const std::string &dir)
    {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, (dir + "/srv.crt").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (dir + "/srv.key").c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof(a);
        if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(ls, 4) != 0) return false;
        // The bind used port 0, which lets the kernel choose a free port; reading the address back
        // tells the client where to connect.
        getsockname(ls, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        return true;
    }
    // Accepts one connection and sends doc; the time the first byte went, in ns since the clock's epoch.
    u64 serve(const std::string &doc)
    {
        // Blocks until a client connects, which is why serve runs on its own thread.
        const int fd = accept(ls, nullptr, nullptr);
        SSL *s = SSL_new(ctx);
        SSL_set_fd(s, fd);
        // Stays 0 when the handshake fails, and the callers read 0 as no measurement. It is set
        // after SSL_accept, so the handshake is not timed.
        u64 t0 = 0;
        if (SSL_accept(s) == 1) {
            t0 = static_cast<u64>(clk::now().time_since_epoch().count());
            for (size_t at = 0; at < doc.size();) {
                // 16384 bytes is the largest plaintext a TLS record holds, so each full write
                // fills one record, about 640 for the document.
                const int n = SSL_write(s, doc.data() + at, static_cast<int>(std::min<size_t>(doc.size() - at, 16384)));
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        }
        poll(nullptr, 0, 200);              // the reader closes first
        SSL_free(s);
        close(fd);
        return t0;
    }
    ~tls_server()
    {
        if (ls >= 0) close(ls);
        if (ctx) SSL_CTX_free(ctx);
    }
};
}   // namespace

static void bm_cloud_doc_10mib_vs_raw(benchmark::State &st)
{
    char t[] = "/tmp/panel-bench-XXXXXX";
    const std::string root = mkdtemp(t), dir = root + "/peer";
    std::filesystem::create_directories(dir);
    const std::string cmd =
        "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=Bench CA' "
        "-addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout srv.key "
        "-out srv.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 2 -extfile ext.cnf "
        ">/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        st.SkipWithError("openssl could not make the certificates");
        return;
    }
    // Comes before the path_map calls, so that the CA lands under the temporary root and not in
    // the machine's own certificate folder.
    plat_install(plat_sim_ops_get(root.c_str()));
    sys_ini();
    my_log_sink_set(bench_discard, nullptr);
    std::filesystem::create_directories(path_map("/etc/ssl/certs"));
    std::filesystem::copy_file(dir + "/ca.crt", path_map("/etc/ssl/certs/ca-certificates.crt"));
    std::filesystem::create_directories(path_map("/home/user/new"));
    if (chdir(path_map("/home/user/new").c_str()) != 0 || socket_install(1) != SOCKET_RES_OK) {
        st.SkipWithError("no TLS");
        return;
    }
    // Without this, writing to a connection the peer has closed would kill the process instead of
    // returning an error.
    signal(SIGPIPE, SIG_IGN);
    mod_desc_t tbl[MOD_NUM];
    for (u32 i = 0; i < MOD_NUM; i++) tbl[i] = {mod_desc_tbl_def[i].name, bench_term, 4, MOD_PIPE_SIZE};
    tbl[MOD_TCP].handler = mod_tcp;
    tbl[MOD_COM].handler = mod_com;
    // The table is a local array, so it has to be set before mod_install(1) and withdrawn before
    // this function returns.
    mod_tbl_src_set(tbl);
    mod_install(1);
    for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    // The reset comes before the mutex is created; the other way round it would overwrite the new
    // mutex.
    cloud_var = {};
    sys_mutex_create(&cloud_var.mutex);
    cloud_var.ena_flg = 1;

    // the document: one Request whose text fills 10 MiB, framed STX...ETX
    std::string doc = "\x02<Request type=\"FILE\" source=\"CLOUD\"><data>";
    while (doc.size() < DOC_SIZE - 32) doc += "0123456789abcdefghijklmnopqrstuv";
    doc += "</data></Request>\x03";

    double panel_ms = 0, raw_ms = 0;
    long rss_growth_kib = 0;
    for (auto _ : st) {
        // through the panel
        tls_server srv;
        if (!srv.open(dir)) {
            st.SkipWithError("no TLS server");
            break;
        }
        // Read after doc is built, so the server's copy of the document is already part of the
        // baseline.
        const long rss0 = peak_rss_kib();
        std::atomic<u64> t0{0};
        std::thread th([&] { t0 = srv.serve(doc); });
        mod_tcp_server_start(1, TCP_SERVER_APK_CLOUD, "127.0.0.1", srv.port);
        // Waits up to 3000 * 10 ms = 30 s for the document.
        for (int i = 0; i < 3000 && !term_doc_cnt.load(); i++) poll(nullptr, 0, 10);
        // Closes the panel's end before the join, so a server still sending gets an error and its
        // thread can finish.
        mod_tcp_server_start(0, TCP_SERVER_APK_CLOUD, nullptr, 0);
        th.join();
        if (!term_doc_cnt.load() || !t0.load()) {
            st.SkipWithError("the document did not reach MOD_TERM");
            break;
        }
        panel_ms = static_cast<double>(term_doc_ns.load() - t0.load()) / 1e6;
        rss_growth_kib = peak_rss_kib() - rss0;

        // the same bytes read raw by a TLS client
        tls_server raw;
        if (!raw.open(dir)) break;
        std::atomic<u64> r0{0};
        std::thread rt([&] { r0 = raw.serve(doc); });
        socket_ses_t ses;
        socket_def_set(&ses);
        u64 r1 = 0;
        if (socket_tcp_connect(1, &ses, "127.0.0.1", raw.port, 1, 1) == SOCKET_RES_OK) {
            std::string got;
            // Reserving the full size keeps reallocation and copying out of the raw time.
            got.reserve(doc.size());
            char buf[65536];
            while (got.size() < doc.size()) {
                u32 n = 0;
                if (socket_tcp_recv(&ses, buf, sizeof(buf), &n) == SOCKET_RES_CLOSED) break;
                got.append(buf, n);
                // The ETX occurs only as the document's last byte, so it marks the end without
                // waiting for the server to close.
                if (n && got.back() == '\x03') break;
            }
            r1 = static_cast<u64>(clk::now().time_since_epoch().count());
        }
        socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
        rt.join();
        // Either time is 0 when the connection or handshake failed; raw_ms and the ratio are then
        // reported as 0.
        raw_ms = r1 && r0.load() ? static_cast<double>(r1 - r0.load()) / 1e6 : 0;
    }
    st.counters["panel_ms"] = panel_ms;
    st.counters["raw_ms"] = raw_ms;
    st.counters["ratio"] = raw_ms > 0 ? panel_ms / raw_ms : 0;
    // KiB are turned into bytes first: a growth of 30,720 KiB is 31,457,280 bytes, about 3.0
    // documents.
    st.counters["peak_rss_growth_per_doc"] = static_cast<double>(rss_growth_kib) * 1024.0 / static_cast<double>(doc.size());
    mod_install(0);
    mod_tbl_src_set(nullptr);
    socket_install(0);
    std::filesystem::remove_all(root);
}
BENCHMARK(bm_cloud_doc_10mib_vs_raw)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
