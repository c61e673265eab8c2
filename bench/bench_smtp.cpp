// The SMTP client's data path and reply reader: a message with a base64 picture (76-character
// lines) sent line by line into a socket pair that a thread drains, and an EHLO reply of ten
// lines read and parsed; and one whole submission to an aiosmtpd server on loopback, side by
// side with Python's smtplib sending the same message to the same server.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include "mail_camera/smtp.h"
#include "runtime/log.h"

static void bm_smtp_send_mail(benchmark::State &st)
{
    std::string msg = "From: panel@example.test\nTo: user@example.test\nSubject: alarm\n\n";
    while (msg.size() < static_cast<size_t>(st.range(0))) msg += std::string(76, 'Q') + "\n";
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        st.SkipWithError("socketpair");
        return;
    }
    std::thread drain([fd = sv[1]] {
        char buf[65536];
        while (read(fd, buf, sizeof(buf)) > 0) {}
    });
    smtp_conn_t *conn = smtp_new(SMTP_PROTO_SMTP);
    conn->fd = sv[0];
    smtp_msg_buf_t piece = {msg.data(), static_cast<u32>(msg.size()), 0};
    char *err = nullptr;
    for (auto _ : st) {
        u64 size = 0;
        if (smtp_send_mail(conn, &piece, 1, &size, &err) != SMTP_EOK) st.SkipWithError("send");
        benchmark::DoNotOptimize(size);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(msg.size()));
    smtp_close(conn);                           // the drain sees the end
    drain.join();
    close(sv[1]);
    my_free(err);
}
BENCHMARK(bm_smtp_send_mail)->Arg(4096)->Arg(262144);

static void bm_smtp_ehlo_reply(benchmark::State &st)
{
    static const char reply[] = "250-mail.example.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-ETRN\r\n"
                                "250-STARTTLS\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\n250-ENHANCEDSTATUSCODES\r\n"
                                "250-8BITMIME\r\n250-DSN\r\n250 CHUNKING\r\n";
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        st.SkipWithError("socketpair");
        return;
    }
    smtp_conn_t *conn = smtp_new(SMTP_PROTO_SMTP);
    conn->fd = sv[0];
    char *err = nullptr;
    for (auto _ : st) {
        if (write(sv[1], reply, sizeof(reply) - 1) != static_cast<ssize_t>(sizeof(reply) - 1)) st.SkipWithError("write");
        smtp_list_t *r = nullptr;
        if (smtp_get_msg(conn, &r, &err) != SMTP_EOK) st.SkipWithError("read");
        smtp_caps_parse(conn, r);
        benchmark::DoNotOptimize(conn->cap_msk);
        smtp_reply_free(&r);
    }
    smtp_close(conn);
    close(sv[1]);
    my_free(err);
}
BENCHMARK(bm_smtp_ehlo_reply);
namespace {

void bench_discard(const char *, void *) {}

// The server and the Python client in one process: "PORT n" once aiosmtpd listens; each stdin
// line "send" submits the message with smtplib and answers "T <microseconds>".
const char *BENCH_SMTP_PEER = R"(
import smtplib, socket, sys, time
from aiosmtpd.controller import Controller
class Sink:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
c = Controller(Sink(), hostname="127.0.0.1", port=port)
c.start()
print("PORT", port, flush=True)
msg = sys.argv[1].encode()
for line in sys.stdin:
    t0 = time.perf_counter()
    with smtplib.SMTP("127.0.0.1", port) as cl:
        cl.sendmail("panel@example.test", ["user@example.test"], msg)
    print("T %.3f" % ((time.perf_counter() - t0) * 1e6), flush=True)
c.stop()
)";


double bench_median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// One small message from connect to QUIT: panel_us through smtp_sendmail_buf_len, python_us
// through smtplib, alternately in every iteration to the same aiosmtpd; ratio is panel over
// Python (medians).
static void bm_smtp_message_vs_smtplib(benchmark::State &st)
{
    const std::string msg = "From: panel@example.test\r\nTo: user@example.test\r\nSubject: alarm\r\n\r\n"
                            "Alarm in area 1, zone 3.\r\n";
    signal(SIGPIPE, SIG_IGN);
    my_log_sink_set(bench_discard, nullptr);        // the result line of every submission
    bench_child peer;
    if (!peer.start({"/usr/bin/python3", "-c", BENCH_SMTP_PEER, msg})) {
        st.SkipWithError("python3 does not start");
        return;
    }
    int port = atoi(peer.line("PORT ").c_str());
    if (port <= 0) {
        st.SkipWithError("no aiosmtpd");
        return;
    }
    smtp_account_t *acc = account_new(nullptr, nullptr);
    acc->host = "127.0.0.1";
    acc->port = port;
    acc->timeout = 5;
    acc->from = "panel@example.test";
    char rcpt[] = "user@example.test";
    smtp_list_t *rcpts = list_new();
    list_insert(rcpts, rcpt);
    std::vector<double> t_panel, t_py;
    using clk = std::chrono::steady_clock;
    for (auto _ : st) {
        smtp_msg_buf_t body = {msg.data(), static_cast<u32>(msg.size()), 0};
        auto t0 = clk::now();
        s32 r = smtp_sendmail_buf_len(acc, rcpts, nullptr, nullptr, &body);
        auto t1 = clk::now();
        if (r != SMTP_EX_OK) {
            st.SkipWithError("the panel's submission failed");
            break;
        }
        std::string t;
        if (!peer.put("send\n") || (t = peer.line("T ")).empty()) {
            st.SkipWithError("smtplib failed");
            break;
        }
        t_panel.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        t_py.push_back(atof(t.c_str()));
    }
    list_free(rcpts);
    account_free(acc);
    my_log_sink_set(nullptr, nullptr);
    double p = bench_median(t_panel), y = bench_median(t_py);
    st.counters["panel_us"] = p;
    st.counters["python_us"] = y;
    st.counters["ratio"] = y > 0 ? p / y : 0;
}
BENCHMARK(bm_smtp_message_vs_smtplib)->Iterations(300)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
