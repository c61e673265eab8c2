// mod_psc_frame.cpp: the co-processor frames: the request encoder, the answer decoder and the
// routing of indication items to their modules.
//   request  02 00 72 L ~L code n data[n]        (L = n + 2)
//   answer   S  x  63 L ~L payload[L]            (S & 0x7f == 0x02; bytes before S are skipped)
#include <cstring>
#include "runtime/psc.h"
#include "runtime/log.h"

// Turns requests into frame bytes, takes answers apart one byte at a time, and hands the items of
// an indication answer to their modules. The decoder keeps its whole state in the caller's
// psc_rx_t: psc_rx_init starts it, psc_rx_need says how many bytes to read next, and psc_rx_put
// takes them until the state is done or failed. psc_ind_route then walks a payload of code, length
// and data items and finds each destination in the route table.
u32 psc_frame_req_build(u8 *out, u8 code, const u8 *data, u32 n)
{
    if (n > PSC_REQ_DATA_MAX) return 0;
    u8 len = static_cast<u8>(n + 2);
    out[0] = PSC_FRAME_START;
    out[1] = 0x00;
    out[2] = PSC_FRAME_REQ;
    out[3] = len;
    out[4] = static_cast<u8>(~len);
    out[5] = code;
    out[6] = static_cast<u8>(n);
    // The header is already written, so data may overlap out only from out + 7 on. With n = 0 data
    // is not touched and may be NULL.
    if (n) std::memmove(out + 7, data, n);
    return n + 7;
}

void psc_rx_init(psc_rx_t *rx)
{
    rx->st = PSC_RX_START;
    rx->len = 0;
    rx->got = 0;
}

// Returns 1 when the byte was taken into the frame, 0 when it was skipped: noise before the start
// byte, or anything after the frame is done or failed. Only psc_rx_init leaves those two end
// states.
int psc_rx_put(psc_rx_t *rx, u8 b)
{
    switch (rx->st) {
    case PSC_RX_START:
        if ((b & 0x7f) != PSC_FRAME_START) return 0;
        rx->st = PSC_RX_SKIP;
        return 1;
    case PSC_RX_SKIP:
        rx->st = PSC_RX_TYPE;
        return 1;
    case PSC_RX_TYPE:
        rx->st = b == PSC_FRAME_CFM ? PSC_RX_LEN : PSC_RX_FAIL;
        return 1;
    case PSC_RX_LEN:
        rx->len = b;
        rx->st = PSC_RX_NLEN;
        return 1;
    case PSC_RX_NLEN:
        // ~b is computed as an int, so the cast is needed: for b = 0xFA it brings -251 back to 5,
        // which matches a length of 5. A length of 0 completes the frame here, with no payload
        // state.
        if (static_cast<u8>(~b) != rx->len) rx->st = PSC_RX_FAIL;
        else rx->st = rx->len ? PSC_RX_PAYLOAD : PSC_RX_DONE;
        return 1;
    case PSC_RX_PAYLOAD:
        rx->payload[rx->got++] = b;
        if (rx->got >= rx->len) rx->st = PSC_RX_DONE;
        return 1;
    default:
        return 0;
    }
}

// The count never reaches past the current frame: the payload's length is unknown until the header
// is checked, so only header bytes are asked for first. With a length of 5 and two payload bytes
// taken, the answer is 3.
u32 psc_rx_need(const psc_rx_t *rx)
{
    switch (rx->st) {
    case PSC_RX_START: return PSC_FRAME_HDR_LEN;
    case PSC_RX_SKIP: return 4;
    case PSC_RX_TYPE: return 3;
    case PSC_RX_LEN: return 2;
    case PSC_RX_NLEN: return 1;
    case PSC_RX_PAYLOAD: return rx->len - rx->got;
    default: return 0;
    }
}

struct psc_route_t {
    u8 code;
    u8 first;                       // mod_id_t
    u8 second;                      // copy once the first post succeeded; MOD_NUM for none
};
static const psc_route_t psc_route_tbl[] = {
    {.code = 6, .first = MOD_GSM, .second = MOD_NUM},
    {.code = 12, .first = MOD_PSTN, .second = MOD_NUM},
    {.code = 15, .first = MOD_REMOTE, .second = MOD_NUM},
    {.code = 17, .first = MOD_IND, .second = MOD_NUM},
    {.code = 20, .first = MOD_IND, .second = MOD_NUM},
    {.code = 21, .first = MOD_IN, .second = MOD_NUM},
    {.code = 26, .first = MOD_RFIA, .second = MOD_NUM},
    {.code = 32, .first = MOD_PNP, .second = MOD_NUM},
    {.code = 34, .first = MOD_RF, .second = MOD_PNP},
    {.code = 39, .first = MOD_POW, .second = MOD_NUM},
    {.code = 40, .first = MOD_POW_BAT, .second = MOD_NUM},
    {.code = 43, .first = MOD_RF_SCAN, .second = MOD_NUM},
    {.code = 46, .first = MOD_IND, .second = MOD_NUM},
    {.code = 48, .first = MOD_WIRE, .second = MOD_NUM},
    {.code = 52, .first = MOD_WIRE, .second = MOD_NUM},
    {.code = 54, .first = MOD_RF, .second = MOD_NUM},
    {.code = 59, .first = MOD_PNP, .second = MOD_NUM},
    {.code = 62, .first = MOD_PNP, .second = MOD_NUM},
    {.code = 63, .first = MOD_BUS, .second = MOD_NUM},
    {.code = 67, .first = MOD_PNP, .second = MOD_NUM},
    {.code = 69, .first = MOD_BUS, .second = MOD_PNP},
    {.code = 71, .first = MOD_BUS, .second = MOD_NUM},
    {.code = 72, .first = MOD_GSM, .second = MOD_NUM},
    {.code = 105, .first = MOD_BUS, .second = MOD_NUM},
};

// MOD_NUM stands for "no module", both as the result for an unknown code and in *second. Code 34
// gives MOD_RF with MOD_PNP as second.
u32 psc_ind_dest_get(u8 code, u32 *second)
{
    for (const auto &r : psc_route_tbl)
        if (r.code == code) {
            if (second) *second = r.second;
            return r.first;
        }
    if (second) *second = MOD_NUM;
    return MOD_NUM;
}

// Returns how many items their first module accepted; second copies are not counted.
u32 psc_ind_route(const u8 *payload, u32 len, psc_post_fn_t post)
{
    u32 cnt = 0, pos = 0;
    while (pos < len) {
        // The test for two remaining bytes must come first: it keeps the length byte inside the
        // payload and len - pos - 2 from wrapping. With len 6, pos 3 and an item length of 2, 2 >
        // 1 stops the walk; items before it stay posted.
        if (len - pos < 2 || payload[pos + 1] > len - pos - 2) {
            my_printf("[PSC ] psc_ind_route: item at %u runs past the answer (%u bytes)\n", pos, len);
            break;
        }
        u8 code = payload[pos], n = payload[pos + 1];
        u32 second = MOD_NUM;
        u32 first = psc_ind_dest_get(code, &second);
        if (n > PSC_FRAME_SIZE - 3) {
            MY_PRINTF_LIM("[PSC ] psc_ind_route: item %u of %u bytes refused\n", code, n);
            first = MOD_NUM;
        }
        if (first != MOD_NUM) {
            // Three bytes go ahead of the data: code 34 with two data bytes starts 4, 34, 2. The
            // rest of the frame stays zero.
            mod_psc_ind_t ind = {};
            ind.frame[0] = static_cast<u8>(n + 2);
            ind.frame[1] = code;
            ind.frame[2] = n;
            std::memcpy(ind.frame + 3, payload + pos + 2, n);
            if (post(first, MOD_EVE_PSC_IND_ITEM, &ind, sizeof(ind))) {
                cnt++;
                if (second != MOD_NUM) post(second, MOD_EVE_PSC_IND_ITEM, &ind, sizeof(ind));
            }
        }
        // Refused and unknown items are stepped over too, so the ones behind them are still
        // routed.
        pos += 2u + n;
    }
    return cnt;
}
