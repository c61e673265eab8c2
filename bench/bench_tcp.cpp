// The session framings' hot paths: the WebSocket and STX frame parsers over a typical terminal
// document and a large configuration one, and the WebSocket accept key of an upgrade.
#include <string>
#include <benchmark/benchmark.h>
#include "network/mod_tcp.h"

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

BENCHMARK_MAIN();
