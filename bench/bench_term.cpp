// An Event through the real process against a raw baseline in the same run, 1,000 each; the
// median and the 99th percentile are the counters (microseconds), with their ratios:
// - panel: the simulated board queues a mains indication ("term ind 39 01" on the control
//   socket); the time until a WebSocket client on 127.0.0.1:14001 has read the Event's frame;
// - raw: the same SQL reads (the central unit's and the power supply's device rows, on the
//   panel's database file), the same document built and saved with Mini-XML, and the same
//   WebSocket frame written to a loopback socket and read at its other end.
#include <benchmark/benchmark.h>
#include "bench_proc.h"
#include <fcntl.h>
#include <mxml.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using clk = std::chrono::steady_clock;

// Returns a connected loopback descriptor that the caller must close, or -1 with the socket
// already closed, so a refused attempt can be repeated without leaking descriptors. The port is
// given in host byte order.
int tcp_connect(u_int16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // Without TCP_NODELAY, Nagle's algorithm could hold back a small frame until earlier data is
    // acknowledged, and that wait would be counted in the raw time.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads one unmasked WebSocket frame's payload; "" on an error.
std::string ws_frame_read(int fd)
{
    // TCP is a byte stream, so one read may return less than asked; the loop goes on until n bytes
    // are in. End of stream and a read error both give false.
    auto rd = [&](void *p, size_t n) {
        for (size_t o = 0; o < n;) {
            ssize_t r = read(fd, static_cast<char *>(p) + o, n - o);
            if (r <= 0) return false;
            o += static_cast<size_t>(r);
        }
        return true;
    };
    unsigned char h[2];
    if (!rd(h, 2)) return "";
    // The top bit of the second byte is the mask flag and is dropped. The other seven bits are the
    // length itself up to 125, or 126 or 127 as a sign that a longer length field follows.
    u_int64_t len = h[1] & 0x7F;
    if (len == 126) {
        unsigned char e[2];
        if (!rd(e, 2)) return "";
        // The extended length is big endian: the bytes 01 2C give 1 << 8 | 0x2C = 300.
        len = static_cast<u_int64_t>(e[0]) << 8 | e[1];
    } else if (len == 127) {
        unsigned char e[8];
        if (!rd(e, 8)) return "";
        len = 0;
        for (unsigned char b : e) len = len << 8 | b;
    }
    std::string s(len, 0);
    // A frame with a zero length payload also gives "", so callers cannot tell it from a failed
    // read.
    return rd(s.data(), len) ? s : "";
}

// Builds one final binary frame without a mask, the form a server sends. A text of 100 bytes has
// its length in the second byte; one of 300 bytes gets 126, 1, 44. There is no eight-byte length
// form, so the text must stay below 65536 bytes.
std::string ws_frame_build(const std::string &text)
{
    std::string f = "\x82";
    if (text.size() < 126) {
        f += static_cast<char>(text.size());
    } else {
        f += static_cast<char>(126);
        f += static_cast<char>(text.size() >> 8);
        f += static_cast<char>(text.size() & 0xFF);
    }
    return f + text;
}

struct dev_row_t {
    std::string tag;
    int id = 0;
};
// The device row of a built-in device, through a statement prepared once (as the panel's cache).
dev_row_t dev_row(sqlite3_stmt *st, const char *sub)
{
    // A missing row leaves id 0 and an empty tag, and the caller tests the id for that.
    dev_row_t r;
    // The statement is stepped once per call and left on its row, so it has to be reset before the
    // next bind; SQLite refuses to bind to a statement that is still being stepped.
    sqlite3_reset(st);
    // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so sub must stay valid while
    // the statement may use it; the callers pass literals.
    sqlite3_bind_text(st, 1, sub, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) {
        r.id = sqlite3_column_int(st, 0);
        const unsigned char *t = sqlite3_column_text(st, 1);
        r.tag = t ? reinterpret_cast<const char *>(t) : "";
    }
    return r;
}

void BM_term_event_to_ws_client(benchmark::State &state)
{
    char tmpl[] = "/tmp/panel-bench-term-XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array
    // and not a literal.
    std::string root = mkdtemp(tmpl);
    std::string db = root + "/home/user/new/data/pnl.db";
    std::vector<double> panel_us, raw_us;
    {
        // The first process lives in its own block: it makes the database and gets as far as the
        // wizard, and its object is destroyed before the settings are changed below.
        proc_t first(root);
        first.start();
        if (!first.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120)) state.SkipWithError("no first start");
    }
    // The change is made between the two processes, so the second one finds the new settings in
    // the file when it starts.
    if (!exec_sql(db, "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0;")) state.SkipWithError("settings not stored");
    proc_t p(root);
    p.start();
    if (!p.wait_log("[APP ] start sequence done", 120)) state.SkipWithError("no start");
    int ws = -1;
    // The port may not accept connections yet, so the connect is tried up to 200 times, 50 ms
    // apart, which is about ten seconds of waiting.
    for (int i = 0; i < 200 && ws < 0; i++) {
        ws = tcp_connect(14001);
        if (ws < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string up = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string hs;
    if (ws >= 0 && write(ws, up.data(), up.size()) == static_cast<ssize_t>(up.size())) {
        // The reply is read one byte at a time to stop exactly after the blank line. A larger read
        // could take the start of the first frame with it, and ws_frame_read would then begin in
        // the middle of a frame.
        char c;
        while (hs.find("\r\n\r\n") == std::string::npos && read(ws, &c, 1) == 1) hs += c;
    }
    if (hs.find(" 101 ") == std::string::npos) state.SkipWithError("no WebSocket session");
    ws_frame_read(ws);                                  // the version frame
    ctl_t c(root + "/ramdisk/sim.sock");

    // the raw side: a loopback pair and the database file read only
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so the kernel picks a free port at bind; getsockname then reads it back
    // for the connect.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof(a);
    bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &al);
    // The kernel completes the connection in the listen backlog, so the connect returns before
    // accept is called and one thread can hold both ends.
    int tx = tcp_connect(ntohs(a.sin_port));
    int rx = accept(lfd, nullptr, nullptr);
    sqlite3 *h = nullptr;
    // The second process has the same file in use, so this connection is opened read only and
    // cannot change its data.
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *dev_st = nullptr;
    sqlite3_prepare_v2(h, "SELECT id, tag_str FROM tbl_dev WHERE category_str = 'ALARM' AND subcategory_str = ? AND ord = 0 "
                          "AND del_flg = 0 LIMIT 1", -1, &dev_st, nullptr);
    // A margin of 0 stops Mini-XML from breaking long lines when it saves.
    mxmlSetWrapMargin(0);
    u_int32_t seq = 0;

    for (auto _ : state) {
        // The benchmark itself runs one iteration; the thousand samples are taken here because
        // percentiles need the single times and not a mean. Panel and raw samples alternate, so a
        // slow phase of the machine touches both.
        for (int i = 0; i < 1000 && ws >= 0; i++) {
            // The clock starts before the control command, so the cost of the command is part of
            // the panel's time.
            auto t0 = clk::now();
            if (c.cmd("term ind 39 01") == "error") {
                state.SkipWithError("control command failed");
                break;
            }
            std::string f;
            // Other frames may arrive before the one wanted, so they are read and dropped. An
            // empty result ends the loop, otherwise a closed socket would keep it spinning.
            while ((f = ws_frame_read(ws)).find("type=\"STATE\"") == std::string::npos && !f.empty()) {}
            auto t1 = clk::now();
            panel_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());

            t0 = clk::now();
            dev_row_t cen = dev_row(dev_st, "ALA001"), pow = dev_row(dev_st, "ALA101");
            mxml_node_t *e = mxmlNewElement(MXML_NO_PARENT, "Event");
            mxmlElementSetAttr(e, "id", std::to_string(++seq).c_str());
            mxmlElementSetAttr(e, "source", "UDID0123456789ABCDEFGHJKMNPQRSTVW");
            mxmlElementSetAttr(e, "protocolVersion", "1.0");
            mxmlElementSetAttr(e, "type", "STATE");
            mxmlNewOpaque(mxmlNewElement(e, "Device"), pow.tag.c_str());
            mxmlNewOpaque(mxmlNewElement(e, "State"), cen.id ? "S10102" : "");
            time_t now = time(nullptr);
            struct tm lt;
            localtime_r(&now, &lt);
            char ts[64];
            snprintf(ts, sizeof(ts), "%lu", static_cast<unsigned long>(now));
            mxmlNewOpaque(mxmlNewElement(e, "Timestamp"), ts);
            strftime(ts, sizeof(ts), "%Y-%m-%d-%w-%H-%M-%S", &lt);
            mxmlNewOpaque(mxmlNewElement(e, "localdt"), ts);
            char *s = mxmlSaveAllocString(e, MXML_NO_CALLBACK);
            mxmlDelete(e);
            std::string frame = ws_frame_build(s ? s : "");
            free(s);
            // The same thread writes and then reads. This works because a small frame fits in the
            // kernel's socket buffers, so the write returns before anyone reads; a frame larger
            // than the buffers would block here.
            if (write(tx, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) break;
            benchmark::DoNotOptimize(ws_frame_read(rx));
            t1 = clk::now();
            raw_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    sqlite3_finalize(dev_st);
    sqlite3_close(h);
    close(tx);
    close(rx);
    close(lfd);
    if (ws >= 0) close(ws);
    // Takes the samples by value, so sorting leaves the caller's order alone. The index is size *
    // q rounded down and capped at the last element: with 1000 samples the median is element 500
    // and the 99th percentile element 990. An empty set gives 0.
    auto pct = [](std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(v.size() * q))];
    };
    // The ratios divide by the raw percentiles, so the counters are set when both sides have
    // samples.
    if (!panel_us.empty() && !raw_us.empty()) {
        state.counters["panel_median_us"] = pct(panel_us, 0.5);
        state.counters["panel_p99_us"] = pct(panel_us, 0.99);
        state.counters["raw_median_us"] = pct(raw_us, 0.5);
        state.counters["raw_p99_us"] = pct(raw_us, 0.99);
        state.counters["ratio_median"] = pct(panel_us, 0.5) / pct(raw_us, 0.5);
        state.counters["ratio_p99"] = pct(panel_us, 0.99) / pct(raw_us, 0.99);
    }
    // The process is stopped before its directory is removed, so it no longer works on files that
    // are being deleted.
    p.stop();
    std::filesystem::remove_all(root);
    // This path lies beside the root directory and not in it, so remove_all does not cover it.
    std::filesystem::remove(root + ".out");
}
// One iteration, since the body starts processes and takes its own samples. The time the library
// prints is that of the whole sample loop, both sides together; the counters hold the results.
BENCHMARK(BM_term_event_to_ws_client)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
