// bench_tvcc: the camera snapshot client and the camera module's memory. Counters as in the other
// benchmarks: the ratio's min, median and max over the rounds and each side's median.
//   BM_tvcc_fetch_digest    a 1.5 MiB JPEG fetched with Digest from lighttpd on loopback and
//                           turned into its base64 text (as a slot keeps it), against a raw socket
//                           GET of the same file without credentials read to its end; with the
//                           client's transfer and base64 step timed apart (fetch_only_us, base64_us)
//   BM_tvcc_install_rss     the resident memory that MOD_TVCC's install adds (28 picture buffers,
//                           no threads), against a plain program's 28 buffers of the same size
//                           with each first byte written (KiB)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include "bench_env.h"
#include "mail_camera/mod_tvcc.h"
#include "runtime/crypto.h"
#include "runtime/mod.h"
#include "runtime/util.h"

namespace {
// Odd on purpose of the median: with 7 values med picks index 3, which has three values on either
// side.
constexpr u32 ROUNDS = 7;
u32 bench_clock(void) { return 1736942400; }

// Mean time of one call in nanoseconds: the clock is read once before and once after all n calls,
// so a total of 20 ms over 10 calls gives 2,000,000. n must not be 0, since it is the divisor.
double ns_of(const std::function<void()> &fn, u32 n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (u32 i = 0; i < n; i++) fn();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}
// Sorts its own copy, so the caller's values keep their round order. The vector must not be empty;
// an even count would give the upper of the two middle values.
double med(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// Runs a and b back to back in each round, so a slow spell of the machine tends to hit both sides
// of one ratio. The ratio's median is taken over the rounds and need not equal the quotient of the
// two medians: rounds (2,1), (6,4), (4,5) give ratios 2, 1.5 and 0.8, median 1.5, while both sides
// have the median 4. b must not return 0. unit scales just the two side counters, as the ratio has
// no unit.
void ratio_counters(benchmark::State &state, const std::function<double()> &a, const std::function<double()> &b,
                    double unit, const char *a_name, const char *b_name)
{
    std::vector<double> r, ta, tb;
    for (u32 i = 0; i < ROUNDS; i++) {
        ta.push_back(a());
        tb.push_back(b());
        r.push_back(ta.back() / tb.back());
    }
    state.counters["ratio_min"] = *std::min_element(r.begin(), r.end());
    state.counters["ratio_med"] = med(r);
    state.counters["ratio_max"] = *std::max_element(r.begin(), r.end());
    state.counters[a_name] = med(ta) / unit;
    state.counters[b_name] = med(tb) / unit;
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before returning because lighttpd has to bind that port itself. A failure gives
// 0.
u16 free_port(void)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    u16 port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// lighttpd on 127.0.0.1: /cam/ behind Digest (cam / s3cret), /open/ the same file without.
struct http_env {
    std::string dir;
    u16 port = 0;
    pid_t pid = -1;
    bool ok = false;
    http_env()
    {
        char t[] = "/dev/shm/panel-bench-tvcc-XXXXXX";
        // On this early return ok stays false, which the benchmark reports as a skip. dir is still
        // empty and pid still -1, so the destructor has nothing to stop or remove.
        if (!mkdtemp(t) || access("/usr/sbin/lighttpd", X_OK) != 0) return;
        dir = t;
        std::filesystem::create_directories(dir + "/www/cam");
        std::filesystem::create_directories(dir + "/www/open");
        std::string j(1536 * 1024, '\0');
        u32 x = 12345;
        // A linear congruential generator in wrapping 32-bit arithmetic. The fixed seed gives the
        // same bytes in each run, and the shift takes bits 16 to 23 because the lowest bits of
        // such a generator repeat after short periods.
        for (char &c : j) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
        // JPEG start and end markers. The bytes between them are noise, so the file serves for
        // transfer and encoding but cannot be decoded as a picture.
        j[0] = '\xFF', j[1] = '\xD8', j[j.size() - 2] = '\xFF', j[j.size() - 1] = '\xD9';
        for (const char *f : {"/www/cam/a.jpg", "/www/open/a.jpg"}) std::ofstream(dir + f, std::ios::binary) << j;
        // MD5 of "cam:cams:s3cret"
        u8 d[16];
        const char *ha = "cam:cams:s3cret";
        util_md5(ha, static_cast<u32>(strlen(ha)), d);
        // 32 digits and a terminator. Each snprintf writes two digits and a zero that the next one
        // overwrites; the last, at offset 30, puts its zero at index 32.
        char hex[33];
        for (u32 i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
        // The realm is part of the hash, so "cams" has to be the same in the hashed text, in this
        // line and in auth.require below, or the login fails.
        std::ofstream(dir + "/htdigest") << "cam:cams:" << hex << "\n";
        port = free_port();
        std::ofstream(dir + "/lighttpd.conf")
            << "server.document-root = \"" << dir << "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " << port
            << "\nserver.errorlog = \"" << dir << "/err.log\"\nserver.modules = (\"mod_auth\", \"mod_authn_file\")\n"
            << "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" << dir << "/htdigest\"\n"
            << "auth.require = (\"/cam/\" => (\"method\" => \"digest\", \"realm\" => \"cams\", \"require\" => "
               "\"valid-user\", \"algorithm\" => \"MD5\"))\n";
        pid = fork();
        if (pid == 0) {
            // -D keeps lighttpd in the foreground, so pid is the server itself and the
            // destructor's signal and wait reach it. If execl fails, _exit ends the child without
            // running the exit handlers and stream flushes it inherited from the benchmark.
            execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", (dir + "/lighttpd.conf").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Polls until the server accepts a connection, at most 200 times 20 ms, about 4 seconds
        // plus the connects. Each try takes a new socket, and ok ends the loop at the first
        // success.
        for (int i = 0; i < 200 && !ok; i++) {
            usleep(20000);
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
            close(s);
        }
    }
    ~http_env()
    {
        // The check also keeps -1 away from kill, where it would address every process the user
        // may signal. Waiting for the exit comes before the folder is removed, so the server no
        // longer uses its files.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

// A plain GET of path read until the server closes; the bytes received.
size_t raw_get(u16 port, const char *path, std::vector<u8> &buf)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t got = 0;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
        // "Connection: close" makes the server end the connection after the reply; without it the
        // read loop below would wait on a kept-alive connection.
        const std::string rq = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // The count includes the response headers. The loop also ends once buf is full, because
        // recv is then asked for 0 bytes; the caller's 4 MiB leave ample room for the 1.5 MiB
        // file.
        if (send(s, rq.data(), rq.size(), 0) == static_cast<ssize_t>(rq.size()))
            for (ssize_t n; (n = recv(s, buf.data() + got, buf.size() - got, 0)) > 0;) got += static_cast<size_t>(n);
    }
    close(s);
    return got;
}

void BM_tvcc_fetch_digest(benchmark::State &state)
{
    static http_env env;
    if (!env.ok) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    static tvcc_acquire_ctx_t ctx;
    tvcc_acquire_ctx_init(&ctx, "127.0.0.1", env.port, "/cam/a.jpg", "cam", "s3cret");
    std::vector<u8> pic(TVCC_IMA_BUF_SIZE), raw(4 * 1024 * 1024);
    // The picture sits in the upper half and its text is written from the front of the same
    // buffer. After k picture bytes a front-to-back encoder has written 4k/3 characters and reads
    // next at half + k, so the writing stays behind the reading while k is below three times the
    // half.
    u8 *jpeg = pic.data() + TVCC_IMA_BUF_SIZE / 2;
    u32 len = 0;
    // An untimed first fetch. It leaves the authentication mode in ctx, which the timed calls
    // reuse, and the check keeps figures from any mode but Digest out of the result.
    if (!tvcc_acquire_ima_get(&ctx, jpeg, TVCC_JPEG_MAX, &len, nullptr) || ctx.auth_mode != TVCC_AUTH_DIGEST) {
        state.SkipWithError("the Digest picture did not come");
        return;
    }
    for (auto _ : state) {
        ratio_counters(
            state,
            [&] {
                return ns_of([&] {
                    u32 out = 0;
                    if (tvcc_acquire_ima_get(&ctx, jpeg, TVCC_JPEG_MAX, &len, nullptr))
                        util_base64_encode(reinterpret_cast<char *>(pic.data()), TVCC_IMA_BUF_SIZE - 1, &out, jpeg, len);
                    benchmark::DoNotOptimize(out);
                }, 10);
            },
            [&] { return ns_of([&] { benchmark::DoNotOptimize(raw_get(env.port, "/open/a.jpg", raw)); }, 10); }, 1000,
            "client_us", "raw_us");
    }
    // the client's two steps apart: the transfer alone and the base64 text alone
    std::vector<double> fetch_ns, b64_ns;
    // Times each step by itself. The encoding works on the length left by the fetches just before
    // it. These are separate runs, so the two medians need not add up to client_us.
    for (u32 i = 0; i < ROUNDS; i++) {
        fetch_ns.push_back(ns_of([&] { benchmark::DoNotOptimize(tvcc_acquire_ima_get(&ctx, jpeg, TVCC_JPEG_MAX, &len, nullptr)); }, 10));
        b64_ns.push_back(ns_of([&] {
            u32 out = 0;
            util_base64_encode(reinterpret_cast<char *>(pic.data()), TVCC_IMA_BUF_SIZE - 1, &out, jpeg, len);
            benchmark::DoNotOptimize(out);
        }, 10));
    }
    state.counters["fetch_only_us"] = med(fetch_ns) / 1000;
    state.counters["base64_us"] = med(b64_ns) / 1000;
}
BENCHMARK(BM_tvcc_fetch_digest)->Iterations(1)->Unit(benchmark::kMillisecond);

// The second field of statm is the resident page count: 512 pages of 4096 bytes give 2048 KiB. If
// the file cannot be read the result is 0.
double rss_kib(void)
{
    long pages = 0, res = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &res) != 2) res = 0;
        fclose(f);
    }
    return static_cast<double>(res) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_tvcc_install_rss(benchmark::State &state)
{
    bench::sim_root("/dev/shm/panel-bench-tvcc-XXXXXX", bench_clock);
    static const tvcc_ops_t no_threads = {tvcc_ops_def.now, tvcc_ops_def.sleep_ms, tvcc_ops_def.fetch, 0};
    tvcc_ops_set(&no_threads);
    for (auto _ : state) {
        ratio_counters(
            state,
            [] {
                const double before = rss_kib();
                mod_tvcc(MOD_EVE_INSTALL, MOD_NUM, nullptr);
                // Read before MOD_EVE_EXIT, while the module is still installed; the exit then
                // lets the next round install again.
                const double added = rss_kib() - before;
                mod_tvcc(MOD_EVE_EXIT, MOD_NUM, nullptr);
                // Resident memory may not grow at all when the allocator reuses pages it already
                // holds. The floor of 1 KiB keeps the ratio's divisor above 0.
                return std::max(added, 1.0);
            },
            [] {
                const double before = rss_kib();
                std::vector<char *> b;
                for (u32 i = 0; i < 28; i++) {
                    b.push_back(static_cast<char *>(malloc(TVCC_IMA_BUF_SIZE)));
                    // Writing one byte makes just its page resident, not the whole buffer: with 4
                    // KiB pages and fresh memory, 28 buffers add about 112 KiB.
                    if (b.back()) b.back()[0] = 0;
                }
                const double added = rss_kib() - before;
                for (char *p : b) free(p);
                return std::max(added, 1.0);
            },
            1, "module_kib", "plain_kib");
    }
    tvcc_ops_set(nullptr);
}
BENCHMARK(BM_tvcc_install_rss)->Iterations(1)->Unit(benchmark::kMillisecond);
}   // namespace

BENCHMARK_MAIN();
