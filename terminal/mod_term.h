// mod_term.h: MOD_TERM's state (term_var) and the core's internals, for the module and its tests.
#pragma once
#include <atomic>
#include "terminal/terminal.h"

inline constexpr u32 TERM_WORK_SIZE = 228;          // a request handler's scratch record
inline constexpr u32 TERM_SES_MAX = TCP_SES_ALL_MAX + 8;

struct term_var_t {
    u32 seq;                        // message ids of Events and the panel's Requests
    std::atomic<u32> total_cnt;     // connected terminal sessions
    std::atomic<u32> local_cnt;     // of them web and app clients on the LAN (WS_WIFI, APK_WIFI)
    std::atomic<u32> remote_cnt;    // never counted: 0
    term_ses_t ses[TERM_SES_MAX];   // the connected sessions, in no order
    u32 ses_cnt;
};
extern term_var_t term_var;         // MOD_TERM's thread; the counters any thread

// The request table (scanned in order; a row without a handler gets no answer) and the table of
// the cloud's answers to the panel's own Requests. Rows are filled as their Parts' handlers land.
typedef int (*term_req_proc_t)(void *work, mxml_node_t *req, mxml_node_t *rsp);
typedef int (*term_rsp_proc_t)(mxml_node_t *rsp);
struct term_req_desc_t {
    const char *type;
    term_req_proc_t proc;           // (work area, Request, Response): non-zero sends the Response
};
struct term_rsp_desc_t {
    const char *type;
    term_rsp_proc_t proc;           // result not used
};
inline constexpr u32 TERM_REQ_NUM = 18, TERM_RSP_NUM = 5;
extern term_req_desc_t pdu_req_cfm_desc_tbl[TERM_REQ_NUM];
extern term_rsp_desc_t pdu_rsp_desc_tbl[TERM_RSP_NUM];

// Builds one Event from an indication and sends it (nothing when the gate or a builder says no).
void term_ind_build(const mod_term_ind_t *ind);
// Hands a document to MOD_COM (event 25); freed here when it cannot be posted.
void term_doc_send(mxml_node_t *doc);
