// Fuzzes the control socket's line splitter and its hex-byte reader. Checks: the words of a line,
// each quoted and escaped again, split back to the same words; hex bytes written out again read
// back to the same bytes.
#include <string>
#include <vector>
#include "sim/sim_ctl.h"
#include "sim/sim_psc.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 8192) return 0;
    std::string line(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words;
    if (sim_ctl_split(line, &words)) {
        std::string again;
        for (const auto &w : words) {
            if (!again.empty()) again += ' ';
            again += '"';
            for (char c : w) {
                if (c == '\\' || c == '"') again += '\\';
                again += c;
            }
            again += '"';
        }
        std::vector<std::string> back;
        if (!sim_ctl_split(again, &back) || back != words) __builtin_trap();
    }
    std::vector<u8> bytes;
    if (sim_hex_parse(line, &bytes)) {
        std::vector<u8> back;
        std::string hex = sim_hex_str(bytes.data(), static_cast<u32>(bytes.size()));
        if (hex.size() != 2 * bytes.size() || !sim_hex_parse(hex, &back) || back != bytes) __builtin_trap();
    }
    return 0;
}
