// svc_aud_wav.cpp: the voice message file reader.
#include "telephony/svc_aud_wav.h"
#include <cstring>

namespace {
// The top byte is cast first because a byte of 0x80 or more shifted by 24 would not fit the int it
// promotes to.
u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u32 le16(const u8 *p) { return p[0] | p[1] << 8; }
}   // namespace

aud_wav_res_t aud_wav_parse(const u8 *file, u32 len, aud_wav_t *out)
{
    if (!file || len < 12 || memcmp(file, "RIFF", 4) != 0 || memcmp(file + 8, "WAVE", 4) != 0) return AUD_WAV_ID;
    aud_wav_t w = {AUD_CHANNELS_DEF, AUD_RATE_DEF, AUD_BITS_DEF, 0, 0};
    u32 pos = 12;
    // pos never passes len, so this unsigned difference cannot wrap.
    while (len - pos >= 8) {
        const u8 *hdr = file + pos;
        const u32 size = le32(hdr + 4);
        pos += 8;
        // Compared with the bytes left rather than as pos + size, which could wrap for a huge size
        // field.
        if (size > len - pos) return AUD_WAV_TRUNC;
        if (memcmp(hdr, "fmt ", 4) == 0) {
            if (size < 16) return AUD_WAV_FORMAT;
            const u8 *f = file + pos;
            if (le16(f) != 1) return AUD_WAV_FORMAT_TYPE;
            w.channels = le16(f + 2);
            w.rate = le32(f + 4);
            w.bits = le16(f + 14);
            if (w.channels == 0 || w.rate == 0) return AUD_WAV_FORMAT;
            if (w.bits != 8 && w.bits != 16 && w.bits != 24 && w.bits != 32) return AUD_WAV_BIT_DEPTH;
        } else if (memcmp(hdr, "data", 4) == 0) {
            // The walk ends here, so a "fmt " chunk placed after the data is not read.
            w.data_ofs = pos;
            w.data_len = size;
            *out = w;
            return AUD_WAV_OK;
        }
        // A chunk of 5 bytes takes 6 in the file.
        const u32 step = size + (size & 1);     // odd sizes are padded
        if (step > len - pos) break;            // a padded last chunk: nothing follows
        pos += step;
    }
    return AUD_WAV_NO_DATA;
}

const char *aud_wav_res_str(aud_wav_res_t res)
{
    switch (res) {
    case AUD_WAV_OK: return "ok";
    case AUD_WAV_ID: return "aud_compareID";
    case AUD_WAV_FORMAT_TYPE: return "format_type";
    case AUD_WAV_BIT_DEPTH: return "bit_depth";
    case AUD_WAV_FORMAT: return "format";
    case AUD_WAV_TRUNC: return "chunk_size";
    case AUD_WAV_NO_DATA: return "data";
    }
    return "?";
}

u32 aud_wav_frames(const aud_wav_t *w)
{
    // Zero only for a record that aud_wav_parse did not fill. At the defaults, 441000 bytes make
    // 110250 frames of 4 bytes, and 44100 of silence bring the result to 154350.
    const u32 frame = w->channels * (w->bits / 8);
    return frame ? w->data_len / frame + w->rate : 0;
}

u32 aud_wav_sec(const aud_wav_t *w)
{
    const u32 frame = w->channels * (w->bits / 8);
    // Rounds down: those 110250 frames at 44100 give 2 seconds.
    return frame && w->rate ? w->data_len / frame / w->rate : 0;
}
