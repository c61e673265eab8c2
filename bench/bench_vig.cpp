// bench_vig: SIA DC-09 delivery over one TCP link to the simulated receiving centre on loopback.
// The benchmark runs once and measures its two sides alternately, five rounds; the counters are
// the ratio's min, median and max over the rounds and the median time of each side (microseconds).
//   BM_vig_sia_chain_20   20 due AES-128 reports of one receiver (numbered as the queue numbers
//                         them), sent by app_vig_sia through the real TCP socket adapter (row
//                         reads, frames, ACK parsing, deletes) until the last ACK, against a raw
//                         client that builds the same frames with OpenSSL (CRC, pad, AES-128-CBC, hex) and
//                         reads each answer to its CR, on a link of its own to the same centre
//                         (the rows are queued before the timed part)
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "network/network.h"
#include "transport/transport.h"
#include "runtime/crypto.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "sim/sim_vig.h"
#include "store/store.h"
#include "telephony/app_vig.h"
#include "bench_env.h"

namespace {
constexpr u32 ROUNDS = 5, CHAIN = 20;
const char *const KEY_HEX = "2B7E151628AED2A6ABF7158809CF4F3C";
u32 bench_clock(void) { return static_cast<u32>(time(nullptr)); }   // the centre checks time stamps

struct bench_vig_env {
    std::string dir, old_cwd;
    u32 ch = 0;
    bool ok = false;
    bench_vig_env()
    {
        dir = bench::sim_root("/dev/shm/panel-bench-vig-XXXXXX", bench_clock);
        std::string app = path_map("/home/user/new");
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data", std::filesystem::copy_options::recursive);
        char b[4096];
        old_cwd = getcwd(b, sizeof(b)) ? b : "/";
        if (chdir(app.c_str()) != 0) return;
        prog_db_hooks_install();
        socket_install(1);
        svc_aes_install(1);
        svc_db_install(1, 1);
        app_db_install(1, nullptr);
        if (!sim_vig_start(0, 0)) return;
        sim_vig_account_set("4321", KEY_HEX);
        app_db_vig_rec_t r;
        app_db_vig_rec_getdef(&r);
        snprintf(r.name_str, sizeof(r.name_str), "bench");
        r.ena_flg = 1;
        r.eve_msk = 0xFFFFFFFFu;
        r.type = APP_VIG_TYPE_IP;
        r.prot = APP_VIG_PROT_SIA;
        snprintf(r.code_str, sizeof(r.code_str), "4321");
        snprintf(r.ip.key_str, sizeof(r.ip.key_str), "%s", KEY_HEX);
        r.ip.ip_adr = 0x7F000001;
        r.ip.ip_port = sim_vig_tcp_port();
        ok = app_db_vig_rec_insert(&r) == 1;
        ch = r.id;
    }
    ~bench_vig_env()
    {
        sim_vig_stop();
        svc_db_install(0, 1);
        socket_install(0);
        if (chdir(old_cwd.c_str()) != 0) {}
        std::filesystem::remove_all(dir);
    }
    // CHAIN due reports of the channel, rising ord.
    void queue(void)
    {
        svc_db_ram_exec("DELETE FROM tbl_exe_vig", nullptr);
        static u32 seq = 0;
        for (u32 i = 0; i < CHAIN; i++) {
            app_db_exe_vig_rec_t r = {};
            r.type = 1;
            r.num = ch;
            r.wifi_live_cnt = 3;
            r.dev = 3;
            r.ts = bench_clock() - 1;
            r.ord = app_vig_ord_next();
            r.sia_seq = seq = seq >= 9999 ? 1 : seq + 1;    // numbered as the queue numbers a report
            r.accnt = 0x4321;
            r.area_msk = 1;
            snprintf(r.ip_adr_str, sizeof(r.ip_adr_str), "127.0.0.1");
            r.ip_port = sim_vig_tcp_port();
            snprintf(r.key_str, sizeof(r.key_str), "%s", KEY_HEX);
            snprintf(r.message_str, sizeof(r.message_str), "#4321|NBA%u", 10 + i);
            app_db_exe_vig_put(&r);
        }
    }
};
bench_vig_env &env(void)
{
    static bench_vig_env e;
    return e;
}

int tcp_send(void *ctx, const void *d, u32 n) { return tcp_socket_send(static_cast<socket_ses_t *>(ctx), d, n); }
int tcp_recv(void *ctx, void *b, u32 n, u32 *got) { return tcp_socket_recv(static_cast<socket_ses_t *>(ctx), b, n, got); }

// The system's side: one link, the chain until the last ACK; ns, 0 when it did not deliver all.
double system_ns(void)
{
    env().queue();
    app_db_exe_vig_rec_t r;
    if (!app_db_exe_vig_rd(0, 1, 0, 0, &r)) return 0;
    auto t0 = std::chrono::steady_clock::now();
    socket_ses_t ses;
    socket_def_set(&ses);
    u8 res = 0;
    if (socket_tcp_connect(1, &ses, "127.0.0.1", sim_vig_tcp_port(), 1, 0) == 0) app_vig_sia(&r, tcp_send, tcp_recv, &ses, &res);
    socket_tcp_connect(0, &ses, nullptr, 0, 0, 0);
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return res == 1 ? ns : 0;
}

u16 crc16(const std::string &b)
{
    u16 c = 0;
    for (unsigned char x : b) {
        c ^= x;
        for (int i = 0; i < 8; i++) c = (c & 1) ? static_cast<u16>((c >> 1) ^ 0xA001) : static_cast<u16>(c >> 1);
    }
    return c;
}

// The raw client's frame of report i, as the panel builds it (random pad, AES-128-CBC, zero IV).
std::string raw_frame(EVP_CIPHER_CTX *x, const u8 *key, u32 seq, u32 i)
{
    char data[32], ts[24];
    snprintf(data, sizeof(data), "#4321|NBA%u", 10 + i);
    time_t t = bench_clock();
    struct tm tm {};
    gmtime_r(&t, &tm);
    strftime(ts, sizeof(ts), "%H:%M:%S,%m-%d-%Y", &tm);
    const size_t dl = strlen(data), pad = 15 - (dl + 21) % 16;
    std::string plain(pad, 'x');
    RAND_bytes(reinterpret_cast<unsigned char *>(plain.data()), static_cast<int>(pad));
    for (char &c : plain)
        if (c == '|' || c == '[' || c == ']') c++;
    plain += '|';
    plain += data;
    plain += "]_";
    plain += ts;
    unsigned char iv[16] = {}, out[128];
    int n = 0, m = 0;
    EVP_EncryptInit_ex(x, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(x, 0);
    EVP_EncryptUpdate(x, out, &n, reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(x, out + n, &m);
    char head[32];
    snprintf(head, sizeof(head), "\"*SIA-DCS\"%04uR0L0#4321[", seq);
    std::string body = head;
    static const char HEX[] = "0123456789ABCDEF";
    for (int k = 0; k < n + m; k++) {
        body += HEX[out[k] >> 4];
        body += HEX[out[k] & 15];
    }
    char pre[16];
    snprintf(pre, sizeof(pre), "\n%04X%04X", crc16(body), static_cast<unsigned>(body.size()));
    return pre + body + "\r";
}

// The raw side: a plain socket to the same centre, CHAIN frames, each answer read to its CR.
double raw_ns(void)
{
    static u32 seq = 5000;
    u8 key[16];
    for (int k = 0; k < 16; k++) sscanf(KEY_HEX + 2 * k, "%2hhx", &key[k]);
    EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new();
    auto t0 = std::chrono::steady_clock::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sim_vig_tcp_port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u32 acked = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0)
        for (u32 i = 0; i < CHAIN; i++) {
            seq = seq >= 9999 ? 1 : seq + 1;
            std::string f = raw_frame(x, key, seq, i);
            if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) break;
            char c = 0;
            std::string ans;
            while (recv(fd, &c, 1, 0) == 1 && c != '\r') ans += c;
            if (ans.find("ACK\"") == std::string::npos) break;
            acked++;
        }
    close(fd);
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    EVP_CIPHER_CTX_free(x);
    return acked == CHAIN ? ns : 0;
}

void BM_vig_sia_chain_20(benchmark::State &state)
{
    if (!env().ok) {
        state.SkipWithError("no database or no simulated centre");
        return;
    }
    for (auto _ : state) {
        std::vector<double> r, ta, tb;
        for (u32 i = 0; i < ROUNDS; i++) {
            ta.push_back(system_ns());
            tb.push_back(raw_ns());
            if (ta.back() == 0 || tb.back() == 0) {
                state.SkipWithError("a report was not acknowledged");
                return;
            }
            r.push_back(ta.back() / tb.back());
        }
        auto med = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        state.counters["ratio_min"] = *std::min_element(r.begin(), r.end());
        state.counters["ratio_med"] = med(r);
        state.counters["ratio_max"] = *std::max_element(r.begin(), r.end());
        state.counters["system_us"] = med(ta) / 1000;
        state.counters["raw_us"] = med(tb) / 1000;
    }
}
BENCHMARK(BM_vig_sia_chain_20)->Iterations(1)->Unit(benchmark::kMillisecond);
}   // namespace

BENCHMARK_MAIN();
