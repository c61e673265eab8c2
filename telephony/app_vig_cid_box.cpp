// app_vig_cid_box.cpp: the reader of indication mailbox 2, the co-processor's results of a Contact
// ID call: byte 0 the item count n, then n items {u32 ord, big-endian; u8 result, non-zero = the
// receiver acknowledged}. Kept apart from the procedure so that it can be fuzzed on its own.
#include "runtime/log.h"
#include "telephony/app_vig.h"

u32 app_vig_adem_box_rd(const u8 *box, u32 len, const u32 *sent_ord, u32 sent_cnt, u8 *acked)
{
    for (u32 k = 0; k < sent_cnt; k++) acked[k] = 0;
    if (!box || len < 1) return 0;
    const u32 n = box[0];
    if (n == 0) return 0;
    if (1 + 5 * n > len) {
        my_printf("[VIG ] app_vig_adem_box_rd: %u items do not fit in %u bytes\n", n, len);
        return 0;
    }
    for (u32 i = 0; i < n; i++) {
        const u8 *it = box + 1 + 5 * i;
        const u32 ord = static_cast<u32>(it[0]) << 24 | static_cast<u32>(it[1]) << 16 | static_cast<u32>(it[2]) << 8 | it[3];
        u32 k = 0;
        while (k < sent_cnt && sent_ord[k] != ord) k++;
        if (k == sent_cnt) {                    // not a message of this call: no row of it is touched
            my_printf("[VIG ] app_vig_adem_box_rd: result for ord %u, not sent in this call\n", ord);
            continue;
        }
        if (it[4]) acked[k] = 1;
    }
    return 1;
}
