// Fuzzes the GSM module's reader of the serving-cell answer. Checks: it reads only the bytes given
// (a copy of exactly that size), and a technology it reports is one of the three it knows and was
// quoted in the input.
#include <cstring>
#include <vector>
#include "telephony/mod_gsm.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    std::vector<char> copy(data, data + size);           // ASan sees any read past the end
    u32 tech = 99;
    u32 ok = gsm_serving_cell_parse(copy.data(), static_cast<u32>(copy.size()), &tech);
    if (ok) {
        static const char *const names[] = {"\"GSM\"", "\"WCDMA\"", "\"LTE\""};
        if (tech > 2) __builtin_trap();
        std::string s(copy.begin(), copy.end());
        if (s.find(names[tech]) == std::string::npos) __builtin_trap();
    } else if (tech != 99) {
        __builtin_trap();                               // a refused answer leaves the output alone
    }
    return 0;
}
