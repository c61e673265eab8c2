// The voice message reader: formats, chunk walking, and files that lie about their chunks.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "telephony/svc_aud_wav.h"

namespace {
using bytes = std::vector<u8>;
void put32(bytes &b, u32 v)
{
    for (int i = 0; i < 4; i++) b.push_back(static_cast<u8>(v >> (8 * i)));
}
void put16(bytes &b, u32 v)
{
    b.push_back(static_cast<u8>(v));
    b.push_back(static_cast<u8>(v >> 8));
}
// The override lets a header lie about its size while the body stays as it is. 0xFFFFFFFF stands
// for the true size and so cannot itself be used as a lie. An odd body gets its pad byte in either
// case.
bytes chunk(const char *id, const bytes &body, u32 size_override = 0xFFFFFFFF)
{
    bytes b(id, id + 4);
    put32(b, size_override != 0xFFFFFFFF ? size_override : static_cast<u32>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
    return b;
}
// The 16 bytes of a PCM format body, with zero bytes appended when extra is set: 2 gives the
// 18-byte form that some writers produce.
bytes fmt(u32 type, u32 ch, u32 rate, u32 bits, u32 extra = 0)
{
    bytes b;
    put16(b, type);
    put16(b, ch);
    put32(b, rate);
    put32(b, rate * ch * bits / 8);
    put16(b, ch * bits / 8);
    put16(b, bits);
    b.resize(b.size() + extra, 0);
    return b;
}
// Another four letters in place of "WAVE" give a RIFF file of a different kind, which the reader
// has to refuse.
bytes riff(const std::vector<bytes> &chunks, const char *wave = "WAVE")
{
    bytes body(wave, wave + 4);
    for (const auto &c : chunks) body.insert(body.end(), c.begin(), c.end());
    bytes b = {'R', 'I', 'F', 'F'};
    put32(b, static_cast<u32>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
}   // namespace

TEST(aud_wav, formats_chunks_and_refusals)
{
    // Different fill bytes let the check on the first data byte tell which chunk the reader
    // stopped at.
    const bytes pcm(1000, 0x11), odd(7, 0x22);
    // The walk ends at "data": with "fmt " behind it, the result is 2 channels, 44100 Hz, 16 bits
    // and not the file's 8000 Hz. An announced 1001 bytes with 1000 present is one too many. The
    // size 0xFFFFFFF0 would wrap a 32-bit sum: 20 + 0xFFFFFFF0 gives 4, which looks like a place
    // inside the file. A 7-byte data chunk reports 7, without its pad byte.
    struct {
        const char *name;
        bytes file;
        aud_wav_res_t res;
        u32 ch, rate, bits, data_len;
    } cases[] = {
        {"16-bit stereo", riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", pcm)}), AUD_WAV_OK, 2, 44100, 16, 1000},
        {"8-bit mono", riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", pcm)}), AUD_WAV_OK, 1, 8000, 8, 1000},
        {"24-bit mono", riff({chunk("fmt ", fmt(1, 1, 22050, 24)), chunk("data", pcm)}), AUD_WAV_OK, 1, 22050, 24, 1000},
        {"32-bit, long fmt", riff({chunk("fmt ", fmt(1, 2, 48000, 32, 2)), chunk("data", pcm)}), AUD_WAV_OK, 2, 48000, 32, 1000},
        {"odd chunk before fmt", riff({chunk("LIST", odd), chunk("fmt ", fmt(1, 1, 16000, 16)), chunk("data", pcm)}),
         AUD_WAV_OK, 1, 16000, 16, 1000},
        {"odd data", riff({chunk("fmt ", fmt(1, 1, 16000, 16)), chunk("data", odd)}), AUD_WAV_OK, 1, 16000, 16, 7},
        {"data before fmt: defaults", riff({chunk("data", pcm), chunk("fmt ", fmt(1, 1, 8000, 8))}), AUD_WAV_OK, 2,
         44100, 16, 1000},
        {"not RIFF", [&] { bytes b = riff({chunk("data", pcm)}); b[0] = 'X'; return b; }(), AUD_WAV_ID, 0, 0, 0, 0},
        {"not WAVE", riff({chunk("data", pcm)}, "AVI "), AUD_WAV_ID, 0, 0, 0, 0},
        {"too short", bytes{'R', 'I', 'F', 'F'}, AUD_WAV_ID, 0, 0, 0, 0},
        {"not PCM", riff({chunk("fmt ", fmt(3, 2, 44100, 32)), chunk("data", pcm)}), AUD_WAV_FORMAT_TYPE, 0, 0, 0, 0},
        {"0 channels", riff({chunk("fmt ", fmt(1, 0, 44100, 16)), chunk("data", pcm)}), AUD_WAV_FORMAT, 0, 0, 0, 0},
        {"0 rate", riff({chunk("fmt ", fmt(1, 2, 0, 16)), chunk("data", pcm)}), AUD_WAV_FORMAT, 0, 0, 0, 0},
        {"short fmt", riff({chunk("fmt ", bytes(14, 1)), chunk("data", pcm)}), AUD_WAV_FORMAT, 0, 0, 0, 0},
        {"12 bits", riff({chunk("fmt ", fmt(1, 1, 8000, 12)), chunk("data", pcm)}), AUD_WAV_BIT_DEPTH, 0, 0, 0, 0},
        {"data past the end", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", pcm, 1001)}), AUD_WAV_TRUNC, 0,
         0, 0, 0},
        {"huge chunk", riff({chunk("LIST", odd, 0xFFFFFFF0), chunk("data", pcm)}), AUD_WAV_TRUNC, 0, 0, 0, 0},
        {"fmt past the end", riff({chunk("fmt ", fmt(1, 1, 8000, 16), 40)}), AUD_WAV_TRUNC, 0, 0, 0, 0},
        {"no data", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("LIST", odd)}), AUD_WAV_NO_DATA, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Starts from zero for each case, so the defaults in the "data before fmt" case come from
        // the parser and nothing is carried over from the previous file.
        aud_wav_t w = {};
        // the file alone, in a buffer of its exact size: a read past it is caught by the sanitizer
        std::vector<u8> exact(c.file);
        ASSERT_EQ(aud_wav_parse(exact.data(), static_cast<u32>(exact.size()), &w), c.res) << c.name;
        // After a refusal the fields are not compared; the zeros in those rows are fillers.
        if (c.res != AUD_WAV_OK) continue;
        EXPECT_EQ(w.channels, c.ch) << c.name;
        EXPECT_EQ(w.rate, c.rate) << c.name;
        EXPECT_EQ(w.bits, c.bits) << c.name;
        EXPECT_EQ(w.data_len, c.data_len) << c.name;
        // Must hold before the next line reads at that offset.
        ASSERT_LE(w.data_ofs + w.data_len, exact.size());
        // The offset has to point at the first sample, past the 8-byte chunk header.
        EXPECT_EQ(exact[w.data_ofs], c.data_len == 7 ? 0x22 : 0x11) << c.name;
    }
}

TEST(aud_wav, lengths_with_the_second_of_silence)
{
    // 2 s at 44100 Hz, 16 bits, stereo: 3 s of frames, 2 s of sound
    aud_wav_t w = {2, 44100, 16, 44, 2 * AUD_SEC_BYTES};
    // 2 s are 88200 frames of 4 bytes; the second of silence adds 44100, which makes 132300.
    EXPECT_EQ(aud_wav_frames(&w), 3u * 44100);
    EXPECT_EQ(aud_wav_sec(&w), 2u);
    // 8-bit mono at 8000 Hz: every byte a frame, the second of silence at the file's own rate
    w = {1, 8000, 8, 44, 16000};
    // The added second follows the rate of the file: 16000 + 8000 = 24000 frames, not 16000 +
    // 44100.
    EXPECT_EQ(aud_wav_frames(&w), 16000u + 8000);
    EXPECT_EQ(aud_wav_sec(&w), 2u);
    // Unsigned samples rest at the middle of their range.
    EXPECT_EQ(aud_wav_silence_byte(&w), 0x80);
    // 24-bit stereo at 22050 Hz with a trailing partial frame: whole frames only
    w = {2, 22050, 24, 44, 6 * 22050 + 5};
    // A frame has 6 bytes, so 132305 / 6 gives 22050 whole frames and the 5 bytes left over are
    // ignored; with the silence that is 44100.
    EXPECT_EQ(aud_wav_frames(&w), 2u * 22050);
    // The length in seconds leaves out the silence and rounds down.
    EXPECT_EQ(aud_wav_sec(&w), 1u);
    EXPECT_EQ(aud_wav_silence_byte(&w), 0);
}
