// sim_cid.h: the co-processor's Contact ID sender as the receiving centre's side sees it: every
// message request (code 45: first/next byte, the report's number, 16 digit values) is checked
// (length, first byte, the values, the check sum) and decoded to the standard text; requests are
// confirmed (1) or, while refusing, refused (0); the centre's kiss-offs go back as item 46 {n, n x {number, result}}.
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

struct sim_cid_msg_t {
    u32 first;                  // byte 0 was 0
    u32 ord;                    // the report's number
    std::string text;           // "AAAA 18 QEEE GG CCC", "" when it could not be decoded
    std::string fault;          // "" when the request passed every check
};

void sim_cid_reset(void);                           // watches the requests (once), forgets everything
void sim_cid_refuse_set(u32 flag);                  // 1: the next requests are refused (confirmation 0)
std::vector<sim_cid_msg_t> sim_cid_msgs(void);
// Sends the call's results: acked results for the first `acked` accepted messages, 0 for the rest
// of them (mode "all", "some <k>"), or "zero" (n = 0); 1 when the item was queued.
int sim_cid_result_send(u32 acked, u32 zero);
