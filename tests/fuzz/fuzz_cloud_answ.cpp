// Fuzzes the checks of the cloud service's answers: the input is the first bytes of an answer as
// the cloud request read them (at most 1024). Checks: the body found lies inside the answer and
// follows its first blank line; a good code check has "OK" (or the chunked "2" CR LF "OK") right
// there; a share state is only ever 0 or 1, and only with status 200 and that first body byte.
#include <cstring>
#include <vector>
#include "network/mod_cloud.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > CLOUD_ANSW_MAX) return 0;
    const std::vector<char> buf(data, data + size);         // exactly the bytes read, no terminator
    const char *a = buf.data();
    const u32 n = static_cast<u32>(size);
    const char *b = cloud_answ_body(a, n);
    if (b) {
        if (b < a + 4 || b > a + n || memcmp(b - 4, "\r\n\r\n", 4) != 0) __builtin_trap();
        for (const char *p = a; p + 4 <= b - 4; p++)
            if (memcmp(p, "\r\n\r\n", 4) == 0) __builtin_trap();     // not the first blank line
    }
    const int ok = cloud_answ_ok_tst(a, n);
    if (ok != 0 && ok != 1) __builtin_trap();
    if (ok) {
        const u32 left = static_cast<u32>(a + n - b);
        if (!b || !((left >= 2 && memcmp(b, "OK", 2) == 0) || (left >= 5 && memcmp(b, "2\r\nOK", 5) == 0))) __builtin_trap();
    }
    const int st = cloud_answ_200_tst(a, n), push = cloud_answ_push_ok_tst(a, n);
    if ((st && (n < 13 || memcmp(a + 8, " 200 ", 5) != 0)) || (push && memcmp(a + 9, "200 OK", 6) != 0)) __builtin_trap();
    const int sh = cloud_answ_share_get(a, n);
    if (sh != -1 && (!st || !b || b >= a + n || *b != '0' + sh)) __builtin_trap();
    return 0;
}
