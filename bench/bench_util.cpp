// The conversions on the paths of every message: panel text to and from UTF-8 and UCS-2,
// base64 both ways and AES-128-CBC of a report-sized block.
#include <string>
#include <vector>
#include <benchmark/benchmark.h>
#include "runtime/crypto.h"
#include "runtime/util.h"

// Repeats the sample and cuts it to exactly n bytes, wherever that falls. It mixes ASCII with
// bytes above 0x7F, so the conversions cannot pass everything through unchanged, and it holds no
// zero byte, which would end the text early when it is passed as a C string.
static std::string bench_text(size_t n)
{
    static const char mix[] = "Allarme zona 3 \x88wiat\xE9\x80\x92 ingresso 12:34 ";
    std::string s;
    while (s.size() < n) s += mix;
    s.resize(n);
    return s;
}

static void bm_pnl_to_utf8_and_back(benchmark::State &st)
{
    std::string text = bench_text(static_cast<size_t>(st.range(0)));
    // Room for three UTF-8 bytes per panel character and a terminator: 160 characters give 481
    // bytes, and 161 for the way back.
    std::vector<char> utf8(3 * text.size() + 1), back(text.size() + 1);
    for (auto _ : st) {
        u32 len = 0;
        util_pnl_str_to_utf8(utf8.data(), static_cast<u32>(utf8.size()), &len, text.c_str());
        util_pnl_utf8_to_str(back.data(), static_cast<u32>(back.size()), utf8.data(), len);
        benchmark::DoNotOptimize(back.data());
    }
    // Counts the panel text once per iteration, although it is converted in both directions.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(bm_pnl_to_utf8_and_back)->Arg(160)->Arg(4096);

static void bm_pnl_to_ucs2_and_back(benchmark::State &st)
{
    std::string text = bench_text(static_cast<size_t>(st.range(0)));
    // Two bytes per character and no terminator, 140 for 70 characters; len carries the length to
    // the way back.
    std::vector<u8> ucs2(2 * text.size());
    std::vector<char> back(text.size() + 1);
    for (auto _ : st) {
        u32 len = 0;
        util_pnl_str_to_ucs2(ucs2.data(), static_cast<u32>(ucs2.size()), &len, text.c_str());
        util_pnl_ucs2_to_str(back.data(), static_cast<u32>(back.size()), ucs2.data(), len);
        benchmark::DoNotOptimize(back.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(bm_pnl_to_ucs2_and_back)->Arg(70);

static void bm_base64_both_ways(benchmark::State &st)
{
    std::vector<u8> raw(static_cast<size_t>(st.range(0)));
    // 131 is odd, so the low byte of i * 131 takes all 256 values before it repeats.
    for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<u8>(i * 131);
    // Rounds up to whole groups of four: 48 bytes get 68 characters where 64 are needed, 65536 get
    // exactly the 87384 they need.
    std::vector<char> enc(4 * (raw.size() / 3 + 1));
    std::vector<u8> back(raw.size());
    for (auto _ : st) {
        u32 elen = 0, dlen = 0;
        util_base64_encode(enc.data(), static_cast<u32>(enc.size()), &elen, raw.data(), static_cast<u32>(raw.size()));
        util_base64_decode(back.data(), static_cast<u32>(back.size()), &dlen, enc.data(), elen);
        benchmark::DoNotOptimize(back.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(bm_base64_both_ways)->Arg(48)->Arg(65536);

static void bm_aes_cbc_report(benchmark::State &st)
{
    const u8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The key is set once outside the loop, so its setup is not timed.
    svc_aes_pswd_set(key, 16);
    std::vector<u8> buf(static_cast<size_t>(st.range(0)), 0x41);
    for (auto _ : st) {
        // Source and destination are the same buffer, so later passes work on what the previous
        // one left, not on the 0x41 fill. The 96 bytes are six whole AES blocks.
        u32 n = svc_aes_cbc_encrypt(buf.data(), static_cast<u32>(buf.size()), buf.data(),
                                    static_cast<u32>(buf.size()), nullptr);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(bm_aes_cbc_report)->Arg(96);

BENCHMARK_MAIN();
