// devices.h: the door of devices/ (radio, bus, wired lines, relays, outputs).
#pragma once
#include "runtime/mod.h"
#include "store/store.h"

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
// The tag text of a radio keypad's 10 tag digits (one value 0..15 a byte): one upper-case hex digit
// each, so a keypad read and the built-in reader give one text for one tag; out holds 11. 0 (and
// out empty) when a byte is above 15.
inline constexpr u32 RF_KBD_TAG_LEN = 10;
u32 mod_rf_kbd_tag_str(const u8 *tag, char *out);
