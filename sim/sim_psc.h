// sim_psc.h: the simulated co-processor, at the level of SPI transfers (drv_spi_sim_ops) and the
// indication line (interrupt line 0 of the GPIO model). It parses the panel's request frames,
// answers each code from a table, queues indication items, injects faults per request code and
// records every request and item with a time stamp.
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

// What the panel's side leaves open about the co-processor: named here, configurable.
struct sim_psc_cfg_t {
    u8 idle_byte = 0x00;            // what the co-processor clocks out when it has nothing to send
    u8 start_byte = 0x02;           // start of an answer (the panel ignores bit 7)
    u8 byte1 = 0x00;                // the byte after the start, ignored by the panel
    u32 answer_delay_ms = 0;        // end of a request to the line rising with the answer
    u32 item_delay_ms = 0;          // item queued (link idle) to the line rising
    u32 ind_payload_max = 218;      // most item bytes put into one answer to PDU 1
    u32 item_queue_max = 256;       // items kept pending; more are refused
    u32 answer_abandon_ms = 200;    // an answer read part-way and then left alone this long is dropped
    u32 glitch_gap_ms = 30;         // the stale edge of "glitch" comes this long before the answer
    u32 junk_len = 3;               // bytes of "junk" before the start byte
    u8 junk_byte = 0xA5;            // low 7 bits are not 0x02
    std::vector<u8> default_answer = {1};
    u32 log_max = 10000;            // traffic lines kept (the oldest go first)   // data of the answer to a code with no table entry
    // The line falls when the panel clocks the first byte of an answer, and rises again (a new
    // edge) when items are still pending once the exchange is over. Items leave the queue only
    // when the answer carrying them was clocked out whole and unfaulted. A request that gets no
    // answer ("silent") keeps the co-processor busy until the panel's next request frame; one
    // whose reading stopped half-way (the panel refused it) is dropped after answer_abandon_ms.
};

enum sim_psc_fault_t : u32 {
    SIM_PSC_FAULT_NONE = 0,
    SIM_PSC_FAULT_SILENT,           // no answer
    SIM_PSC_FAULT_BADCODE,          // the confirmation names another code (PDU 1: wrong type byte)
    SIM_PSC_FAULT_BADLEN,           // wrong length complement
    SIM_PSC_FAULT_JUNK,             // junk_len bytes before the start byte
    SIM_PSC_FAULT_TRUNCATE,         // the answer stops half-way; transfers fail until a new request
    SIM_PSC_FAULT_GLITCH,           // an edge with the line low before the answer
    SIM_PSC_FAULT_DELAY,            // extra latency
};

void sim_psc_reset(void);                   // default table and settings, no items, no faults, log cleared
sim_psc_cfg_t sim_psc_cfg_get(void);
void sim_psc_cfg_set(const sim_psc_cfg_t &cfg);
int sim_psc_start(void);                    // the timer thread of delayed events
void sim_psc_stop(void);
// 1: the timer thread's delayed events (answers, glitches, abandons) wait; 0: those due go out.
// Lets a test take its steps before a delayed event, whatever the load.
void sim_psc_hold_set(u32 flag);
// Queues an item {code, n, data} and raises the line when the link is idle; 0 when refused.
int sim_psc_item_put(u8 code, const u8 *data, u32 n);
u32 sim_psc_item_cnt_get(void);             // items pending
void sim_psc_answer_set(u8 code, const std::vector<u8> &data);
std::vector<u8> sim_psc_answer_get(u8 code);
void sim_psc_fault_set(u8 code, sim_psc_fault_t fault, u32 delay_ms);
// Traffic: "<ms since start> req <code> <hex data>" and "<ms> item <code> <hex data>".
std::vector<std::string> sim_psc_log_get(void);
void sim_psc_log_clear(void);
u32 sim_psc_req_cnt_get(u8 code);           // requests of a code received since the reset
u32 sim_psc_bad_frame_cnt_get(void);        // malformed request frames
// Called with every complete request, under the co-processor's lock (the hook takes no lock of
// its own that the other side holds while queueing items). NULL: none.
void sim_psc_req_hook_set(void (*hook)(u8 code, const u8 *data, u32 n));
// A model that serves request codes itself (the radio air): called under the co-processor's lock
// with every complete request but PDU 1, after the hook; it returns 1 with its answer data for a
// code it serves, 0 for the others. An answer set for the code ("answer") still wins. It must not
// call back into sim_psc. NULL: none.
typedef int (*sim_psc_model_fn_t)(u8 code, const u8 *data, u32 n, std::vector<u8> *answer);
void sim_psc_model_set(sim_psc_model_fn_t fn);
// Device models that watch the requests besides the hook: called the same way, after it, in the
// order added (at most SIM_PSC_WATCH_MAX; the same function once). 1 added or already there.
inline constexpr u32 SIM_PSC_WATCH_MAX = 8;
int sim_psc_req_watch_add(void (*fn)(u8 code, const u8 *data, u32 n));
std::string sim_hex_str(const u8 *data, u32 n);
int sim_hex_parse(const std::string &txt, std::vector<u8> *out);   // 1 ok; blanks, ',' and ':' allowed
