// Fuzzes the voice message reader: whatever the bytes, it reads only inside them, and a file it
// accepts has a supported format and a data chunk inside the file.
#include <cstring>
#include <vector>
#include "telephony/svc_aud_wav.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 65536) return 0;
    std::vector<u8> file(data, data + size);        // exact size: a read past it is caught
    aud_wav_t w;
    memset(&w, 0xA5, sizeof(w));
    aud_wav_res_t res = aud_wav_parse(file.data(), static_cast<u32>(file.size()), &w);
    if (res != AUD_WAV_OK) return 0;
    if (w.channels == 0 || w.rate == 0) __builtin_trap();
    if (w.bits != 8 && w.bits != 16 && w.bits != 24 && w.bits != 32) __builtin_trap();
    if (w.data_ofs < 20 || w.data_ofs > size || w.data_len > size - w.data_ofs) __builtin_trap();
    if (aud_wav_frames(&w) < aud_wav_sec(&w)) __builtin_trap();
    return 0;
}
