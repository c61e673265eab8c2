// Fuzzes the UTF-8 and UCS-2 decoders into the panel character set. The first byte chooses the
// output size. Checks: nothing is written beyond the output, a success is terminated within it,
// and a decoded text encodes and decodes back to itself.
#include <cstring>
#include <vector>
#include "runtime/util.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    u32 buf_max = data[0] == 0xFF ? static_cast<u32>(size) : data[0];
    const char *in = reinterpret_cast<const char *>(data + 1);
    u32 len = static_cast<u32>(size - 1);

    std::vector<char> out(buf_max + 16, '\x5A');
    if (util_pnl_utf8_to_str(out.data(), buf_max, in, len)) {
        if (memchr(out.data(), 0, buf_max) == nullptr) __builtin_trap();       // not terminated
        std::vector<char> utf8(3 * buf_max + 3);
        u32 ulen = 0;
        if (!util_pnl_str_to_utf8(utf8.data(), static_cast<u32>(utf8.size()), &ulen, out.data()))
            __builtin_trap();
        std::vector<char> back(buf_max + 1);
        if (!util_pnl_utf8_to_str(back.data(), static_cast<u32>(back.size()), utf8.data(), ulen) ||
            strcmp(back.data(), out.data()) != 0)
            __builtin_trap();
    }
    for (u32 i = buf_max; i < out.size(); i++)
        if (out[i] != '\x5A') __builtin_trap();                                 // beyond buf_max

    // in place, as the XML loader does
    std::vector<char> inplace(in, in + len);
    inplace.push_back(0);
    util_pnl_utf8_to_str(inplace.data(), len + 1, inplace.data(), len);

    std::vector<char> ucs(buf_max + 16, '\x5A');
    if (util_pnl_ucs2_to_str(ucs.data(), buf_max, in, len) && memchr(ucs.data(), 0, buf_max) == nullptr)
        __builtin_trap();
    for (u32 i = buf_max; i < ucs.size(); i++)
        if (ucs[i] != '\x5A') __builtin_trap();
    return 0;
}
