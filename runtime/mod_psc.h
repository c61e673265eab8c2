// mod_psc.h: MOD_PSC's state record, for the module and its tests.
#pragma once
#include "runtime/psc.h"

inline constexpr u32 PSC_QUEUE_NUM = 8;         // requests waiting while the link is busy
inline constexpr u32 PSC_IND_TRY_MAX = 3;       // indication reads in a row that may fail
inline constexpr u32 PSC_IND_RETRY_SEC = 2;     // then one read per this many seconds
inline constexpr u32 PSC_FAIL_LOG_TIC = 600;    // a failing link is logged again after 60 s
// A synchronous request gives up after its own time-out and one more exchange's (tics of 100 ms).
inline constexpr u32 PSC_REQ_CFM_TOUT_TIC = (2 * PSC_RX_TOUT_SEC + 5) * 10;

struct psc_queue_ent_t {
    mod_psc_pdu_req_t req;
    u32 from_id;
};

struct psc_var_t {
    u32 ind_warn_flg;               // an edge found the line low; cleared by the indication read
    u8 busy_flg;                    // a request or the indication read awaits its answer
    u8 code;                        // code of the exchange in flight
    u32 rx_ts;                      // tic (100 ms) of the last answer byte taken
    u32 requester;                  // sender of the request in flight; MOD_PSC: indication read
    u64 res_handle;                 // the waiting caller's mod_psc_pdu_res_t, 0 for none
    u32 seq;                        // exchange number, the countdown's parameter
    u32 ind_fail_cnt;               // indication reads failed in a row
    u32 ind_retry_flg;              // read the indications again before the next request
    u32 ind_next_ts;                // tic before which no read goes out (reads failing)
    u32 ind_wait_flg;               // slot 3 holds the wait before the next read (link idle)
    u32 fail_cnt;                   // exchanges failed in a row (reads, time-outs, other code)
    u32 fail_log_ts;                // tic of the last "link failing" line
    u32 req_turn_flg;               // an indication read went last: a waiting request goes next
    u32 q_head;                     // oldest waiting request
    u32 q_cnt;
    psc_queue_ent_t q[PSC_QUEUE_NUM];
};
extern psc_var_t psc_var;           // MOD_PSC's thread only
