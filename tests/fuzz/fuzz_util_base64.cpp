// Fuzzes the base64 and URL decoders. The first byte chooses the output size. Checks: nothing is
// written beyond it, counting agrees with decoding, and decoded bytes encode and decode back.
#include <cstring>
#include <vector>
#include "runtime/util.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 8192) return 0;
    u32 dst_max = data[0] == 0xFF ? static_cast<u32>(size) : data[0];
    const char *in = reinterpret_cast<const char *>(data + 1);
    u32 len = static_cast<u32>(size - 1);

    u32 cnt = 0, n = 0;
    int counted = util_base64_decode(nullptr, 0, &cnt, in, len);
    std::vector<u8> out(dst_max + 16, 0x5A);
    int res = util_base64_decode(out.data(), dst_max, &n, in, len);
    for (u32 i = dst_max; i < out.size(); i++)
        if (out[i] != 0x5A) __builtin_trap();
    if (res && (!counted || n != cnt || n > dst_max)) __builtin_trap();
    if (counted && !res && cnt <= dst_max) __builtin_trap();    // fits, yet refused
    if (res) {
        u32 elen = 0;
        std::vector<char> enc(4 * (n / 3 + 1));
        if (!util_base64_encode(enc.data(), static_cast<u32>(enc.size()), &elen, out.data(), n)) __builtin_trap();
        std::vector<u8> back(n + 1);
        u32 blen = 0;
        if (!util_base64_decode(back.data(), n, &blen, enc.data(), elen) || blen != n ||
            memcmp(back.data(), out.data(), n) != 0)
            __builtin_trap();
    }

    std::vector<u8> url(dst_max + 16, 0x5A);
    util_url_decode(url.data(), dst_max, &n, in, len);
    for (u32 i = dst_max; i < url.size(); i++)
        if (url[i] != 0x5A) __builtin_trap();
    return 0;
}
