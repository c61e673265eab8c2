// psc.h: the co-processor link. MOD_PSC (module 18) runs the request/answer protocol over the SPI
// port and the indication line; indication items go to their modules as MOD_EVE_PSC_IND_ITEM.
#pragma once
#include "runtime/types.h"
#include "runtime/mod.h"

// Request codes (`mod_psc_pdu_id_t`); the code space is shared with the indication items.
enum mod_psc_pdu_id_t : u8 {
    PSC_PDU_IND_RD = 1,             // read the pending indication items
    PSC_PDU_VER_RD = 2,             // firmware version text
    PSC_PDU_SOM_PD_ENA = 4,         // power-down handshake on or off
    PSC_PDU_OUT_SET = 23,           // drive a co-processor output (14 data bytes)
    PSC_PDU_CFG_HW_RD = 28,         // carrier configuration byte, hardware version
    PSC_PDU_MAC_RD = 37,            // carrier identity (2 s time-out)
    PSC_PDU_POW_ST_RD = 39,         // mains state (also the item of a mains change)
    PSC_PDU_BAT_ST_RD = 40,         // battery state (also the item of a battery change)
};

// Frame bytes and limits.
inline constexpr u8 PSC_FRAME_START = 0x02;         // low 7 bits of the answer's start byte
inline constexpr u8 PSC_FRAME_REQ = 0x72;           // 'r'
inline constexpr u8 PSC_FRAME_CFM = 0x63;           // 'c'
inline constexpr u32 PSC_FRAME_HDR_LEN = 5;         // start, 0, type, L, ~L
inline constexpr u32 PSC_REQ_DATA_MAX = 216;        // data bytes MOD_PSC sends (L at most 218)
inline constexpr u32 PSC_REQ_TOTAL_MAX = PSC_REQ_DATA_MAX + 2;
inline constexpr u32 PSC_REQ_CFM_DATA_MAX = 222;    // mod_psc_pdu_req_cfm refuses more at once
inline constexpr u32 PSC_FRAME_SIZE = 228;          // total, code, n, data...
inline constexpr u32 PSC_CFM_PAYLOAD_MAX = PSC_FRAME_SIZE - 1;  // room of the result block
inline constexpr u32 PSC_RX_TOUT_SEC = 20;          // confirmation time-out (slot 3)
inline constexpr u32 PSC_RX_TOUT_MAC_SEC = 2;       // ... for PSC_PDU_MAC_RD
inline constexpr u32 PSC_RX_BYTE_TOUT_TIC = 50;     // 5 s without a byte of the answer
inline constexpr u32 PSC_RX_POLL_MS = 10;

// Parameter of MOD_EVE_PSC_PDU_REQ and MOD_EVE_PSC_IND_ST_REQ. Layout:
//   frame[0] total (= n + 2), frame[1] code, frame[2] n, frame[3..] data, zero after the data;
//   res_handle: address of the caller's mod_psc_pdu_res_t (0 for none).
// Packed (alignment 1): a module message's parameter is not 8-byte aligned.
struct __attribute__((packed)) mod_psc_pdu_req_t {
    u8 frame[PSC_FRAME_SIZE];
    u32 res0;                       // zero
    u64 res_handle;
};
static_assert(sizeof(mod_psc_pdu_req_t) == 240 && alignof(mod_psc_pdu_req_t) == 1);

// MOD_EVE_PSC_IND_ITEM: one indication item, laid out like mod_psc_pdu_req_t and zero-filled;
// frame[0] total (= n + 2), frame[1] code, frame[2] n, frame[3..] data; res_handle stays 0.
typedef mod_psc_pdu_req_t mod_psc_ind_t;

// The result block the caller owns and waits on. MOD_PSC writes frame and ok, then done last.
//   frame[0] L of the confirmation, frame[1] code, frame[2] n, frame[3..] data.
struct mod_psc_pdu_res_t {
    u32 done;                       // written last (release store); the caller polls it
    u32 ok;                         // 1 a confirmation arrived
    u8 frame[PSC_FRAME_SIZE];
};
static_assert(sizeof(mod_psc_pdu_res_t) == 236);

// Sends PDU code with n data bytes and waits (10 ms polls) for the confirmation; any thread but
// MOD_PSC's and MOD_COUNTDOWN's. 1: confirmed in time with the same code; with out and out_len the
// n answer bytes are copied and n stored at *out_len (0 and nothing copied when n > out_max).
// 0: time-out, read failure, size refused, other code.
int mod_psc_pdu_req_cfm(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);
// For the calling thread: while its request waits for the link (another thread holds it, as the
// power-down does across its suspend), a predicate that turns true makes the request fail at once.
// NULL (the default) waits as long as it takes.
void mod_psc_wait_abort_set(int (*abort_fn)(void));
// The same, holding the link across calls: keep != 0 leaves the link mutex taken after the call;
// keep 0 first releases the one held from the previous call. Only the power-down thread uses it.
int mod_psc_pdu_req_cfm_lock(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len, u32 keep);

int mod_psc(u32 eve_id, u32 from_id, void *par);    // the handler

// Frame helpers (mod_psc_frame.cpp), also used by tests and the benchmark.
// Writes the request frame of code with n data bytes into out (room for n + 7 bytes); returns its
// length, 0 when n > PSC_REQ_DATA_MAX.
u32 psc_frame_req_build(u8 *out, u8 code, const u8 *data, u32 n);

// The answer decoder: bytes go in one by one.
enum psc_rx_st_t : u32 {
    PSC_RX_START = 0,               // skipping until a byte whose low 7 bits are 0x02
    PSC_RX_SKIP,                    // the ignored byte after the start
    PSC_RX_TYPE,                    // expecting 0x63
    PSC_RX_LEN,
    PSC_RX_NLEN,                    // expecting ~L
    PSC_RX_PAYLOAD,
    PSC_RX_DONE,                    // payload[0 .. len-1] complete
    PSC_RX_FAIL                     // wrong type byte or length complement
};
struct psc_rx_t {
    u32 st;                         // psc_rx_st_t
    u32 len;                        // L
    u32 got;                        // payload bytes taken
    u8 payload[255];
};
void psc_rx_init(psc_rx_t *rx);
// 1 when the byte was taken into the frame, 0 when it was skipped (before the start, or after the
// end). The state tells when the frame is complete or failed.
int psc_rx_put(psc_rx_t *rx, u8 byte);
// Bytes still missing for a complete frame, assuming no more junk.
u32 psc_rx_need(const psc_rx_t *rx);

// Routing of the items of an answer to PDU 1. post is how an item is sent (mod_send_len in the
// module, a recorder in tests). Returns the number of items posted to at least one module; an
// item whose length runs past the payload ends the walk and is logged.
typedef int (*psc_post_fn_t)(u32 dest_id, u32 eve_id, const void *par, u32 par_len);
u32 psc_ind_route(const u8 *payload, u32 len, psc_post_fn_t post);
// The module an item code goes to first (MOD_NUM for none), and the second module that gets a
// copy once the first post succeeded (MOD_NUM for none).
u32 psc_ind_dest_get(u8 code, u32 *second);
