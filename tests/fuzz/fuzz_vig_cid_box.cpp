// Fuzzes the reader of the Contact ID results (indication mailbox 2) against the messages of a call.
// Checks: a message counts as acknowledged only when an item of its ord with a non-zero result
// lies inside the n items and inside the bytes; n = 0 or items beyond the bytes acknowledge none.
#include <cstring>
#include "telephony/app_vig.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1 || size > 256) return 0;
    // the first byte: how many messages the call sent (ords 1..k, then some large ones)
    const u32 cnt = data[0] % 17;
    u32 sent[16];
    for (u32 k = 0; k < cnt; k++) sent[k] = k < 8 ? k + 1 : 0x01000000u * k + 5;
    const u8 *box = data + 1;
    const u32 len = static_cast<u32>(size - 1);
    u8 acked[16];
    memset(acked, 0xAA, sizeof(acked));
    const u32 ok = app_vig_adem_box_rd(len ? box : nullptr, len, sent, cnt, acked);
    const u32 n = len ? box[0] : 0;
    if (ok != (n != 0 && 1 + 5 * n <= len)) __builtin_trap();
    for (u32 k = 0; k < cnt; k++) {
        u32 want = 0;
        for (u32 i = 0; ok && i < n; i++) {
            const u8 *it = box + 1 + 5 * i;
            const u32 ord = static_cast<u32>(it[0]) << 24 | static_cast<u32>(it[1]) << 16 | static_cast<u32>(it[2]) << 8 | it[3];
            if (ord == sent[k] && it[4]) want = 1;
        }
        if (acked[k] != want) __builtin_trap();
    }
    return 0;
}
