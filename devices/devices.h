// devices.h: the door of devices/ (radio, bus, wired lines, relays, outputs).
#pragma once
#include "runtime/mod.h"
#include "store/store.h"
#include "engine/engine.h"

// ---- MOD_RF, the radio link (mod_rf.cpp, mod_rf_rep.cpp, mod_rf_cfg.cpp) ----
// Attribute ids of radio frames and transmit requests.
enum rf_attr_id_t : u16 {
    ATTR_ALARM_CFG_REED_TAMPER_4010_ID = 0x4010,
    ATTR_ALARM_CFG_ALARM_MODE_4013_ID = 0x4013,
    ATTR_ALARM_CFG_SHOCK_LEV_4014_ID = 0x4014,
    ATTR_ALARM_CFG_PIR_4015_ID = 0x4015,
    ATTR_ALARM_CFG_MW_4016_ID = 0x4016,
    ATTR_ALARM_CFG_SENSIBILITY_4017_ID = 0x4017,
    ATTR_ALARM_CFG_ANTIMASK_4018_ID = 0x4018,
    ATTR_ALARM_CFG_INPUT_4019_ID = 0x4019,
    ATTR_ALARM_TEST_4023_ID = 0x4023,
    ATTR_ALARM_CFG_LED_4027_ID = 0x4027,
    ATTR_ALARM_CFG_AND_4028_ID = 0x4028,
    ATTR_ALARM_CFG_AND_DIR_4029_ID = 0x4029,
    ATTR_ALARM_CFG_SNAPSHOT_4041_ID = 0x4041,
    ATTR_ALARM_CFG_PIR_WIFI_4042_ID = 0x4042,
    ATTR_ALARM_PIR_LOC_IP_4043_ID = 0x4043,
    ATTR_ALARM_BAT_4100_ID = 0x4100,
    ATTR_ALARM_DOOR_4101_ID = 0x4101,
    ATTR_ALARM_REM_KEY_4200_ID = 0x4200,
    ATTR_ALARM_KBD_TAG_4201_ID = 0x4201,
    ATTR_ALARM_KBD_CODE_4202_ID = 0x4202,
    ATTR_ALARM_STATUS_4203_ID = 0x4203,
    ATTR_ALARM_OUT_STATUS_4204_ID = 0x4204,
    ATTR_ALARM_RELAY_CMD_4210_ID = 0x4210,
    ATTR_ALARM_KBD_CODE_4211_ID = 0x4211,
    ATTR_ALARM_TAGELOCK_4212_ID = 0x4212,
    ATTR_ALARM_REPEATER_SRC_4441_ID = 0x4441,
    ATTR_ALARM_REPEATER_DEV_4442_ID = 0x4442,
    ATTR_ALARM_REPEATER_JAM_4445_ID = 0x4445,
    ATTR_ALARM_KPAD_PDU_4999_ID = 0x4999,
};

// Radio frame, the data of indication item 34 (numbers big-endian):
//   [0] kind  [1..4] sn  [5..8] unused  [9..12] radio_word  [13] signal  [14] attr_len
//   [15..] attr_len bytes of attributes, each {u16 id, u8 len, len bytes} (mod_rf_attr_t)
inline constexpr u32 RF_FRAME_HDR_LEN = 15;
inline constexpr u32 RF_DATA_MAX = 224;
struct mod_rf_frame_t {             // a decoded frame header
    u8 kind;                        // 2, 3 device report; 4 keypad; 6 enrolment hello
    u32 sn;
    u32 radio_word;                 // low byte: received level
    u8 signal;                      // receive path 0..3
};
struct mod_rf_attr_t {              // one attribute, pointing into the frame
    u16 id;
    u8 len;
    const u8 *val;
};
// 1 when data (n bytes) is a well-formed radio frame: the header, attr_len not 0 and within the
// data, the attributes filling attr_len exactly; the header into *fr (may be NULL). Bytes after
// attr_len are not read. 0 for anything else: such a frame is refused whole.
u32 mod_rf_frame_check(const u8 *data, u32 n, mod_rf_frame_t *fr);
// Checks the frame, then calls fn for each attribute in order (fn returns 0 to stop the walk);
// 1 when the frame was well formed, 0 (and fn never called) when it was refused.
typedef int (*rf_attr_fn_t)(void *ctx, const mod_rf_frame_t *fr, const mod_rf_attr_t *at);
u32 mod_rf_frame_walk(const u8 *data, u32 n, rf_attr_fn_t fn, void *ctx);

// The transmit request (MOD_EVE_RF_TX_MSG_REQ); the requester zero-fills it. The 252 bytes
// from dev_id to extra are what the radio FIFO stores.
struct __attribute__((packed)) mod_rf_tx_msg_req_t {
    u32 dev_id;                     // target device; returned in the answer
    u32 sn;                         // target serial
    u32 tag;                        // requester's purpose code; returned (MOD_RF's own: 1, 2)
    u8 attr_cnt;                    // attributes in data
    u8 kind;                        // radio message kind (2 configuration, 5 keypad answer, ...)
    u8 live_cnt;                    // tries the requester still allows; returned
    u8 len;                         // bytes used in data
    u8 data[RF_DATA_MAX];
    u32 repeater_sn;                // 0 direct; else the repeater that relays
    u32 repeater_attr;              // 0x4441 or 0x4442: the attribute carrying sn to the repeater
    u32 extra;                      // requester's word; returned
};
static_assert(sizeof(mod_rf_tx_msg_req_t) == 252);
// The answer (MOD_EVE_RF_TX_MSG_CFM) to the requesting module.
struct __attribute__((packed)) mod_rf_tx_msg_cfm_t {
    u32 dev_id;
    u32 tag;
    u32 ok;                         // 1 sent; 0 failed, refused or no result in time
    u8 live_cnt;
    u8 len;
    u8 data[RF_DATA_MAX];
    u32 extra;
};
static_assert(sizeof(mod_rf_tx_msg_cfm_t) == 242);

int mod_rf(u32 eve_id, u32 from_id, void *par);         // the handler (MOD_RF's thread)
// Routes a request for dev through its repeater: 1 unchanged when dev is served directly, 1 with
// repeater_sn, repeater_attr and the mapped kind set; 0 when the repeater's record cannot be read.
int mod_rf_tx_msg_req_repeater_integrate(const app_db_dev_rec_t *dev, mod_rf_tx_msg_req_t *req, u32 attr_id);
// Queues the pending sensor configuration of dev (and its sub-inputs) on the radio FIFO; 1 when a
// request was posted, 0 when nothing was pending, too long or not posted.
int mod_rf_sen_cfg(u32 tag, u32 tries, const app_db_dev_rec_t *dev);

// ---- MOD_RF_SCAN (jamming detection) and MOD_RFIA (built-in tag reader): mod_rf_scan.cpp ----
int mod_rf_scan(u32 eve_id, u32 from_id, void *par);
int mod_rfia(u32 eve_id, u32 from_id, void *par);
// The tag text of n tag bytes (the built-in reader): two upper-case hex digits a byte; out holds
// 2 * n + 1.
void mod_rf_tag_str(const u8 *tag, u32 n, char *out);

// ---- MOD_WIRE, the board's wired lines and outputs (mod_wire.cpp, mod_wire_out.cpp) ----
inline constexpr u32 WIRE_LINE_NUM = 22;            // lines in the co-processor's order
inline constexpr u32 WIRE_OUT_NUM = 6;              // 0, 1 relay outputs (ord 9, 10); 2..5 siren outputs
inline constexpr u8 WIRE_LINE_ST_UNKNOWN = 4;       // line state before the first report
inline constexpr u8 PSC_ITEM_WIRE_BOARD = 48;       // {present, unused, model code, firmware byte}
inline constexpr u8 PSC_ITEM_WIRE_LINE = 52;        // {line 0..21, state 0 rest, 1 active, >= 2 fault}
inline constexpr u8 PSC_PDU_WIRE_LINE_CFG = 49;     // 22 x {type, v1..v5, 0}: 154 bytes; answer {1}
inline constexpr u8 PSC_PDU_WIRE_OUT_SET = 50;      // {output, on, u32 BE on-time ms, 0 none}; answer {1}
inline constexpr u32 WIRE_LINE_CFG_LEN = WIRE_LINE_NUM * 7;

struct mod_wire_board_t {           // MOD_EVE_WIRE_BOARD; all zero: no board fitted
    u8 model;                       // the board's model code (catalogue Phy "0x%02X")
    u8 res;
    u8 fw;                          // firmware: high nibble major, low nibble minor
    u8 pad;
    u32 from_psc_flg;               // 1: the co-processor's own report (item 48)
    u32 present_flg;
};
static_assert(sizeof(mod_wire_board_t) == 12);
struct mod_wire_line_force_t {      // MOD_EVE_WIRE_LINE_FORCE
    u32 res0, res1;
    u32 line;                       // 0..21
    u32 type_new, type_old;         // cfg_wire_in_mode
};
static_assert(sizeof(mod_wire_line_force_t) == 20);
struct mod_wire_status_t {          // MOD_EVE_WIRE_STATUS (mod_cen_wire_status_send)
    u32 res0, res1;
    u32 type;                       // the engine's or the command source's event type (1..26)
    u32 area_msk;
    app_db_dev_rec_t dev;           // the commanded output, or the reporting device
};
static_assert(sizeof(mod_wire_status_t) == 496);

int mod_wire(u32 eve_id, u32 from_id, void *par);   // the handler (MOD_WIRE's thread)
// The stored state (0 off, 1 on) and on-time (s) of output 0..5; 0 for a higher index. Any thread.
u32 mod_wire_out_st_get(u32 out, u32 *st, u32 *sec);
// The app protocol's view of the remote-controlled relay outputs (ord 9, 10 with function 2), n from
// 0 in ord order; 1 when the n-th exists. st_rd: 2 on, 3 off. st_wr: 2 on, anything else off, sent
// to MOD_WIRE through the engine. Any thread.
u32 mod_wire_zel_st_rd(u32 n, u32 *st);
u32 mod_wire_zel_st_wr(u32 n, u32 st);
u32 mod_wire_zel_info_rd(u32 n, app_db_dev_rec_t *rec);

// ---- the output-device modules (out_queue.cpp and one file each) ----

// The configuration events of the field modules (MOD_EVE_SIR_CFG, _RELAY_CFG, _REPEATER_CFG,
// _PHOTOPIR_CFG, _BUS_CFG), as the device store sends them.
struct mod_dev_cfg_req_t {
    u8 tries;                       // 0: the receiver's default (3)
    u8 pad[3];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(mod_dev_cfg_req_t) == 484);

// MOD_BUS's transmit request (MOD_EVE_BUS_TX_MSG_REQ); answered with MOD_EVE_BUS_TX_MSG_CFM in the
// layout of mod_rf_tx_msg_cfm_t. The requester zero-fills it.
struct __attribute__((packed)) mod_bus_tx_msg_req_t {
    u32 dev_id;
    u32 sn;                         // node serial
    u32 tag;                        // requester's purpose code; returned
    u8 attr_cnt;
    u8 live_cnt;                    // returned
    u8 len;                         // bytes used in data
    u8 data[RF_DATA_MAX];
    u32 extra;                      // returned
};
static_assert(sizeof(mod_bus_tx_msg_req_t) == 243);

// The status events of the engine (engine/cen_svc.cpp builds them the same way).
struct __attribute__((packed)) mod_sir_status_t {      // MOD_EVE_SIR_STATUS
    u8 target;                      // 3 radio sirens, 4 bus sirens, else all
    u32 area_msk;
    mod_queue_status_t st;
};
static_assert(sizeof(mod_sir_status_t) == 11);
struct __attribute__((packed)) mod_sel_status_t {      // MOD_EVE_CONCRF_STATUS, MOD_EVE_TAGREADER_STATUS
    u32 dev_id;                     // 0: every device of the kind
    u8 target;
    u32 area_msk;
    mod_queue_status_t st;
};
static_assert(sizeof(mod_sel_status_t) == 15);
struct __attribute__((packed)) mod_msk_status_t {      // MOD_EVE_PHOTOPIR_STATUS
    u32 area_msk;
    mod_queue_status_t st;
};
static_assert(sizeof(mod_msk_status_t) == 10);
struct mod_sir_test_t {             // MOD_EVE_SIR_TEST: a direct sound for the alarm time
    u8 sound;
    u8 pad[3];
    u32 sir_id;
};
struct mod_repeater_mode_t {        // MOD_EVE_REPEATER_MODE
    u8 tries;                       // 0: 3
    u8 on;                          // 1 programming mode on, 0 off
    u8 pad[2];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(mod_repeater_mode_t) == 484);
struct mod_out_snapshot_t {         // MOD_EVE_PHOTOPIR_SNAPSHOT_TEST, _ALARM, _ONDEMAND
    u8 cmd;                         // 3 test, 4 on demand, 5 alarm
    u8 arg;
    u8 pad[2];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(mod_out_snapshot_t) == 484);

int mod_sir(u32 eve_id, u32 from_id, void *par);
int mod_concrf(u32 eve_id, u32 from_id, void *par);
int mod_tagreader(u32 eve_id, u32 from_id, void *par);
int mod_repeater(u32 eve_id, u32 from_id, void *par);
int mod_photopir(u32 eve_id, u32 from_id, void *par);

// MOD_RELAY, the relay outputs (mod_relay.cpp)
enum mod_relay_st_id_t : u32 {      // st and st_next of tbl_exe_relay_act (st_next 0: nothing pending)
    RELAY_ST_STOP = 1,              // blind stopped; the next toggle raises it
    RELAY_ST_ON = 2,
    RELAY_ST_OFF = 3,
    RELAY_ST_UP = 4,
    RELAY_ST_STOP_UP = 5,           // blind stopped after raising; the next toggle lowers it
    RELAY_ST_DOWN = 6,
};
enum : u32 { RELAY_FUNC_REPEAT = 1, RELAY_FUNC_DOMO = 2 };
enum : u32 { RELAY_MODE_MONOSTABLE = 1, RELAY_MODE_BISTABLE = 2, RELAY_MODE_BLIND = 3 };
struct mod_relay_status_t {         // MOD_EVE_RELAY_STATUS (mod_cen_relay_status_send)
    u32 type;                       // mod_relay_status_type_t, 1..26
    u32 area_msk;
    app_db_dev_rec_t dev;           // the device the event names
    u32 extra;                      // the scene run, 0 none
};
static_assert(sizeof(mod_relay_status_t) == 492);
struct mod_relay_test_t {           // MOD_EVE_RELAY_TEST
    u8 cmd;                         // 15 on, 16 off, 17 stop
    u8 pad[3];
    u32 dev_id;
};
int mod_relay(u32 eve_id, u32 from_id, void *par);
// The home-automation protocol's view: the index-th relay in device-id order; non-zero when it
// exists. st_rd gives its state; st_wr takes 2 on or 3 off and sends the command through the
// engine; info_rd copies its device record. Any thread.
u32 mod_relay_zel_st_rd(u32 index, u32 *st);
u32 mod_relay_zel_st_wr(u32 index, u32 st);
u32 mod_relay_zel_info_rd(u32 index, app_db_dev_rec_t *out);
// The tag text of a radio keypad's 10 tag digits (one value 0..15 a byte): one upper-case hex digit
// each, so a keypad read and the built-in reader give one text for one tag; out holds 11. 0 (and
// out empty) when a byte is above 15.
inline constexpr u32 RF_KBD_TAG_LEN = 10;
u32 mod_rf_kbd_tag_str(const u8 *tag, char *out);

// ---- MOD_PNP, device enrolment (mod_pnp.cpp, mod_pnp_dev.cpp) ----
enum mod_pnp_st_id_t : u8 {
    PNP_ST_IDLE = 2, PNP_ST_LEARN = 3, PNP_ST_FOUND = 4, PNP_ST_ACCEPT_WAIT = 6, PNP_ST_AUTOMATION = 7
};
enum mod_pnp_learn_id_t : u32 {
    PNP_LEARN_NONE = 0, PNP_LEARN_DEV = 1, PNP_LEARN_CAMERA = 2, PNP_LEARN_AUT_SCAN = 3, PNP_LEARN_AUT_BIND = 4
};
enum mod_pnp_step_id_t : u8 { PNP_STEP_START = 0, PNP_STEP_ABORT, PNP_STEP_STORE, PNP_STEP_DETECTION, PNP_STEP_VERIFY };
enum mod_pnp_res_id_t : u8 {
    PNP_RES_STARTED = 0, PNP_RES_ERROR, PNP_RES_ABORTED, PNP_RES_STORED, PNP_RES_EXISTING, PNP_RES_DETECTED,
    PNP_RES_TOO_MANY, PNP_RES_DETECTION, PNP_RES_NO_WIFI, PNP_RES_VERIFIED, PNP_RES_KEY_PRESSED, PNP_RES_COMPLETED,
    PNP_RES_EMPTY, PNP_RES_BIND_ENTRY_FULL, PNP_RES_BIND_STORE_FULL
};
inline constexpr u32 TERM_IND_PNP = 49;
// The request of events 51 to 54, 150 and 180 (the terminal's enrolment page fills it).
struct mod_pnp_req_t {
    char cmd[20];                   // verify command "C" and a digit
    u32 learn_kind;                 // mod_pnp_learn_id_t
    u32 medium;                     // 0 radio and bus, 1 bus only, 2 radio only
    u32 store_flg;                  // store rec without a detection
    u8 bus_learn_mode;              // sent to the co-processor; 2 automatic
    u8 abort_flg;
    u8 pad[2];
    app_db_dev_rec_t rec;
};
static_assert(sizeof(mod_pnp_req_t) == 516);
// The payload of TERM_IND_PNP.
struct mod_pnp_ind_t {
    u8 step;                        // mod_pnp_step_id_t
    u8 result;                      // mod_pnp_res_id_t
    u8 mac_flg;                     // DETECTED: the announcement carried a MAC
    char mac[13];                   // its text
    u8 pad[4];
    app_db_dev_rec_t rec;
};
static_assert(sizeof(mod_pnp_ind_t) == 500);
int mod_pnp(u32 eve_id, u32 from_id, void *par);
int mod_bus(u32 eve_id, u32 from_id, void *par);    // MOD_BUS, the wired bus (mod_bus*.cpp)
// The bus-radio keyfob's rolling-code check of one frame (MOD_CEN's thread, through cen_channel):
// 1 accepted (the counter is stored), 0 refused (no code, replayed, behind, or too far ahead
// without its successor).
int mod_bus_dev_rem_roll_algo(const app_db_dev_rec_t *dev, const mod_cen_bus_rf_dev_t *rep);
// The app pairing window: flag non-zero opens it for 20 s, 0 closes it at the next tick; 1. Any thread.
u32 mod_pnp_apk_pairing_ena(u32 flag);
u32 mod_pnp_apk_pairing_ena_tst(void);          // 1 while the window is open
// The state, the last indication MOD_PNP sent and the count of indications sent (for the simulated
// board's control); each output may be NULL. Any thread.
u32 mod_pnp_view_get(u8 *state, mod_pnp_ind_t *last, u32 *ind_cnt);
