// Fuzzes the co-processor answer decoder and the routing of indication items. The bytes are
// clocked into the decoder one by one, as the link reads them. Checks: the state and counters
// stay within the frame, the bytes still needed agree with the state, a complete frame holds
// exactly the bytes that followed its header, every routed item lies inside the payload and
// fits its message, and a payload framed as the co-processor frames it decodes back to itself.
#include <cstring>
#include <vector>
#include "runtime/psc.h"

namespace {
const u8 *route_payload;
u32 route_len;
u32 route_pos;                      // where the next item must begin

int route_post(u32 dest_id, u32 eve_id, const void *par, u32 par_len)
{
    const auto *ind = static_cast<const mod_psc_ind_t *>(par);
    u32 n = ind->frame[2];
    if (dest_id >= MOD_NUM || eve_id != MOD_EVE_PSC_IND_ITEM || par_len != sizeof(mod_psc_ind_t)) __builtin_trap();
    if (ind->frame[0] != static_cast<u8>(n + 2) || n + 3 > PSC_FRAME_SIZE || ind->res_handle != 0) __builtin_trap();
    // The item is the one at or after route_pos whose code and data match (items with no
    // module are skipped by the walk).
    while (route_pos + 2 <= route_len) {
        u32 in = route_payload[route_pos + 1];
        if (route_pos + 2 + in > route_len) __builtin_trap();
        bool same = route_payload[route_pos] == ind->frame[1] && in == n &&
                    memcmp(route_payload + route_pos + 2, ind->frame + 3, n) == 0;
        if (same) return 1;             // a second module may get the same item: pos stays
        route_pos += 2 + in;
    }
    __builtin_trap();
}

// Feeds bytes; returns the final state. Checks the decoder's invariants on the way.
u32 decode(psc_rx_t *rx, const u8 *data, size_t size, size_t *used)
{
    psc_rx_init(rx);
    size_t i = 0;
    for (; i < size && rx->st < PSC_RX_DONE; i++) {
        psc_rx_put(rx, data[i]);
        if (rx->st > PSC_RX_FAIL || rx->len > 255 || rx->got > rx->len) __builtin_trap();
        u32 need = psc_rx_need(rx);
        if (rx->st == PSC_RX_PAYLOAD && need != rx->len - rx->got) __builtin_trap();
        if ((rx->st == PSC_RX_DONE || rx->st == PSC_RX_FAIL) && need != 0) __builtin_trap();
        if (rx->st < PSC_RX_DONE && need == 0) __builtin_trap();
    }
    *used = i;
    return rx->st;
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size > 4096) return 0;
    psc_rx_t rx;
    size_t used = 0;
    if (decode(&rx, data, size, &used) == PSC_RX_DONE) {
        if (rx.got != rx.len || used < PSC_FRAME_HDR_LEN + rx.len) __builtin_trap();
        if (memcmp(rx.payload, data + used - rx.len, rx.len) != 0) __builtin_trap();
        route_payload = rx.payload;
        route_len = rx.len;
        route_pos = 0;
        psc_ind_route(rx.payload, rx.len, route_post);
    }

    // The input as a payload, framed as the co-processor frames an answer.
    u32 len = size > 255 ? 255 : static_cast<u32>(size);
    std::vector<u8> frame = {0x82, 0x5A, PSC_FRAME_CFM, static_cast<u8>(len), static_cast<u8>(~len)};
    frame.insert(frame.end(), data, data + len);
    psc_rx_t back;
    if (decode(&back, frame.data(), frame.size(), &used) != PSC_RX_DONE || back.len != len ||
        memcmp(back.payload, data, len) != 0)
        __builtin_trap();

    // A request frame of the input's data (its first byte the code) is well formed.
    if (size >= 1) {
        u32 n = static_cast<u32>(size - 1);
        u8 req[PSC_REQ_DATA_MAX + 7];
        u32 rlen = psc_frame_req_build(req, data[0], data + 1, n);
        if (n > PSC_REQ_DATA_MAX) {
            if (rlen != 0) __builtin_trap();
        } else if (rlen != n + 7 || req[3] != static_cast<u8>(n + 2) || req[4] != static_cast<u8>(~(n + 2)) ||
                   req[5] != data[0] || req[6] != n || memcmp(req + 7, data + 1, n) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
