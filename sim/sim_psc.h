// sim_psc.h: the simulated co-processor, at the level of SPI transfers (drv_spi_sim_ops) and the
// indication line (interrupt line 0 of the GPIO model). It parses the panel's request frames,
// answers each code from a table, queues indication items, injects faults per request code and
// records every request and item with a time stamp.
#pragma once
#include <string>
#include <vector>
#include "runtime/types.h"

// The link as the co-processor speaks it, the simulator's own table (the panel keeps its own: a
// byte or a code that differs on either side shows in the traffic and in the tests).
//   request  {0x02, 0x00, 'r', L, ~L, code, n, data[n]}      L = n + 2
//   answer   {start, any, 'c', L, ~L, payload[L]}            start: low 7 bits 0x02
//   payload  {code, n, data[n]}, or for the item read the items {code, n, data[n]} back to back
inline constexpr u8 SIM_PSC_START = 0x02;
inline constexpr u8 SIM_PSC_TYPE_REQ = 0x72;        // 'r'
inline constexpr u8 SIM_PSC_TYPE_CFM = 0x63;        // 'c'
inline constexpr u32 SIM_PSC_HDR_LEN = 5;           // start, 0, type, L, ~L
// Requests the co-processor serves.
enum sim_psc_req_code_t : u8 {
    SIM_PDU_IND_RD = 1,             // the pending items
    SIM_PDU_VER = 2,                // firmware version text
    SIM_PDU_NOTICE = 3,             // the panel's start-up notice
    SIM_PDU_PD_ENA = 4,             // power-down handshake {1 on / 0 off}: {accepted, mains, battery, %}
    SIM_PDU_GSM_SW = 5,
    SIM_PDU_LINE_GSM = 9, SIM_PDU_LINE_PSTN = 10, SIM_PDU_LINE_OFF = 11,
    SIM_PDU_PSTN_ST = 13, SIM_PDU_TONE = 14, SIM_PDU_DIAL = 16, SIM_PDU_AUDIO = 18, SIM_PDU_LINE_TEST = 19,
    SIM_PDU_OUT = 23,               // drive an output {output, mode, 3 x u32 BE}
    SIM_PDU_START_SET = 25, SIM_PDU_PSTN_CFG = 27,
    SIM_PDU_CFG_HW = 28,            // {configuration bits, hardware version}
    SIM_PDU_RF_START = 29, SIM_PDU_RF_LEARN = 30, SIM_PDU_RF_ACCEPT = 31, SIM_PDU_RF_DEL = 33,
    SIM_PDU_RF_TX = 35, SIM_PDU_DOMO = 36,
    SIM_PDU_ID = 37,                // carrier identity {1, u32 MAC [, u32 alternate MAC, u32 seed]}
    SIM_PDU_RF_ID = 38,
    SIM_PDU_MAINS = 39,             // {1 on / 2 off}; also the item of a change
    SIM_PDU_BAT = 40,               // {state 0..3, %}; also the item of a change
    SIM_PDU_START_SET2 = 41, SIM_PDU_RF_JAM_CFG = 42, SIM_PDU_RF_PAIR = 44, SIM_PDU_CEN = 45,
    SIM_PDU_WIRE_CFG = 49,          // 22 x 7 line configuration bytes
    SIM_PDU_WIRE_OUT = 50,          // {output, on, u32 BE ms}
    SIM_PDU_RF_LOG = 53, SIM_PDU_RF_METER = 56, SIM_PDU_RF_METER_RD = 57, SIM_PDU_DOMO_BIND = 58,
    SIM_PDU_DOMO_SCAN = 61,
    SIM_PDU_BUS_NODES = 64,         // 129-byte node table
    SIM_PDU_BUS_LEARN = 65,         // {learn mode}: 0 off, 5 off after an abort, 4 automation list
    SIM_PDU_BUS_ACCEPT = 66,        // accept frame {watch, out, u32 BE serial, L, L bytes, M, M bytes}
    SIM_PDU_BUS_DEL = 68, SIM_PDU_BUS_TX = 70, SIM_PDU_BUS_FW = 73, SIM_PDU_BUS_KBD_FW = 104,
};
// Items the co-processor sends unasked.
enum sim_psc_item_code_t : u8 {
    SIM_ITEM_GSM_RING = 6, SIM_ITEM_PSTN_RING = 12, SIM_ITEM_DTMF = 15, SIM_ITEM_DIALLED = 17,
    SIM_ITEM_LINE_TEST = 20, SIM_ITEM_INPUTS = 21, SIM_ITEM_TAG = 26,
    SIM_ITEM_RF_ACCEPT = 32,        // accept answer of a radio device
    SIM_ITEM_RF_FRAME = 34, SIM_ITEM_MAINS = 39, SIM_ITEM_BAT = 40, SIM_ITEM_JAM = 43, SIM_ITEM_CEN = 46,
    SIM_ITEM_WIRE_BOARD = 48,       // {present, 0, model, firmware}
    SIM_ITEM_WIRE_LINE = 52,        // {line 0..21, state}
    SIM_ITEM_RF_TX_CFM = 54, SIM_ITEM_DOMO_SCAN = 59, SIM_ITEM_DOMO_BIND = 62,
    SIM_ITEM_BUS_HELLO = 63,
    SIM_ITEM_BUS_ACCEPT = 67,       // accept answer of a bus device, as item 32
    SIM_ITEM_BUS_REPORT = 69,       // {kind, u32 BE serial, attr_len, attributes}
    SIM_ITEM_GSM_RING2 = 72,
};
// The name of a request code the co-processor serves; NULL for one it does not know.
const char *sim_psc_req_name(u8 code);
// Carrier configuration bits (answer byte 0 of SIM_PDU_CFG_HW): what the carrier has fitted.
inline constexpr u8 SIM_CFG_PSTN = 0x01, SIM_CFG_GSM = 0x02, SIM_CFG_WIRE = 0x04, SIM_CFG_GSM_REV = 0x08,
                    SIM_CFG_BUS = 0x10;
// Sets or clears bits of the configuration answer, keeping the others and the hardware byte.
void sim_psc_cfg_bits_set(u8 msk, bool on);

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
    std::vector<u8> default_answer = {1};   // data of the answer to a code with no table entry
    u32 log_max = 10000;            // traffic lines kept (the oldest go first)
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
// The same from a watch or a model function, which run under the co-processor's lock: the item
// joins the queue delay_ms later (0: at once), and goes out once the exchange under way is over.
int sim_psc_item_put_held(u8 code, const u8 *data, u32 n, u32 delay_ms);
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
