// The SMTP client's data path and reply reader: a message with a base64 picture (76-character
// lines) sent line by line into a socket pair that a thread drains, and an EHLO reply of ten
// lines read and parsed.
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include <thread>
#include <benchmark/benchmark.h>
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
BENCHMARK_MAIN();
