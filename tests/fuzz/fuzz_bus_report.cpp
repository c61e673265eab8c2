// Fuzzes the bus report decoder (item 69 of the co-processor): the input is one report as the
// interface sends it, {kind, u32 serial, attr_len, attributes}. Checks: no read outside the
// report (the input sits in a buffer of its exact size) and no crash whatever the lengths say.
#include <vector>
#include "devices/mod_bus.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 512) return 0;
    std::vector<u8> rep(data, data + size);
    bus_report_proc(rep.data(), static_cast<u32>(rep.size()));
    return 0;
}
