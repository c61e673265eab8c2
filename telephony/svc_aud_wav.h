// svc_aud_wav.h: the reader of voice message files (RIFF/WAVE, PCM). Message files come from
// outside (installer uploads), so every chunk is checked against the end of the file.
#pragma once
#include "runtime/types.h"

inline constexpr u32 AUD_RATE_DEF = 44100;              // defaults until a "fmt " chunk comes
inline constexpr u32 AUD_BITS_DEF = 16;
inline constexpr u32 AUD_CHANNELS_DEF = 2;
inline constexpr u32 AUD_SEC_BYTES = 176400;            // one second at the default format

enum aud_wav_res_t : u32 {
    AUD_WAV_OK = 0,
    AUD_WAV_ID,                 // not "RIFF" <size> "WAVE"
    AUD_WAV_FORMAT_TYPE,        // not PCM
    AUD_WAV_FORMAT,             // a "fmt " chunk too short, 0 channels or 0 rate
    AUD_WAV_BIT_DEPTH,          // not 8, 16, 24 or 32 bits
    AUD_WAV_TRUNC,              // a chunk runs past the end of the file
    AUD_WAV_NO_DATA,            // no "data" chunk
};

struct aud_wav_t {
    u32 channels, rate, bits;
    u32 data_ofs, data_len;     // the "data" chunk's bytes within the file
};

// Reads the header and chunks of a file of len bytes up to its "data" chunk; AUD_WAV_OK and *out.
aud_wav_res_t aud_wav_parse(const u8 *file, u32 len, aud_wav_t *out);
// The log word of a result ("aud_compareID", "format_type", "bit_depth", ...).
const char *aud_wav_res_str(aud_wav_res_t res);
// Frames to play: the data's whole frames and one second of silence at the file's own rate, so that
// the end of the message is not cut. Seconds of sound: the data alone at the file's rate.
u32 aud_wav_frames(const aud_wav_t *w);
u32 aud_wav_sec(const aud_wav_t *w);
// The byte of silence: 0x80 for 8-bit (unsigned) samples, else 0.
inline u8 aud_wav_silence_byte(const aud_wav_t *w) { return w->bits == 8 ? 0x80 : 0; }
