// mod_rf.h: MOD_RF's state record and its internal parts, for the module files and their tests.
#pragma once
#include "devices/devices.h"
#include "engine/engine.h"
#include "runtime/countdown.h"

inline constexpr u32 RF_TX_GUARD_SEC = 10;          // a transmission without a result fails then
inline constexpr u32 RF_TX_QUIET_SEC = 3;           // after that, the FIFO holds back this long and
                                                    // drops a result that comes in it as late
inline constexpr u32 RF_START_RETRY_SEC = 2;        // pause between radio start tries
inline constexpr u32 RF_COUNTDOWN_SLOT = MOD_COUNTDOWN_FREE_4;   // guard, quiet time, start retry
inline constexpr u32 RF_TX_FRAME_MAX = 216;         // most data bytes of one co-processor request
inline constexpr u8 RF_PDU_START = 29, RF_PDU_DEL = 33, RF_PDU_TX = 35, RF_PDU_ID_RD = 37,
                    RF_PDU_ID_WR = 38, RF_PDU_REG = 44;
inline constexpr u8 RF_ITEM_FRAME = 34, RF_ITEM_TX_RES = 54;
inline constexpr u32 RF_FACT_TEST_TX_ITEM = 5;        // a transmit result to the factory test

inline u32 rf_be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
inline void rf_put32(u8 *p, u32 v)
{
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

// A device that sends the same frame again within RF_REPEAT_MS of the last copy is heard once: its
// repeats (the radio's own retransmissions, or a device stuck sending) cost no lookup and reach no
// module. A person pressing the same key again takes longer than that.
inline constexpr u32 RF_REPEAT_MS = 250;
inline constexpr u32 RF_REPEAT_NUM = 32;         // devices remembered, the least recent replaced
struct rf_repeat_t {
    u32 sn;
    u32 len;                        // frame length, 0 for an empty entry
    u64 sum;                        // hash of the frame without its signal level and receive path
    u32 ts;                         // monotonic ms it was last heard
    u32 rep_cnt;                    // repeats dropped since the last report
};
struct rf_var_t {
    rf_repeat_t rep[RF_REPEAT_NUM];  // the last frame of the devices heard most recently
    u32 rep_log_flg, rep_log_ts;    // a "repeats dropped" line was printed, at this monotonic ms
    u32 start_flg;                  // 1 once the start sequence has run (whatever its outcome)
    u32 tx_flg;                     // 1 while the FIFO head waits for its transmit result
    u32 tx_seq;                     // number of the transmission in flight (the guard's parameter)
    u32 quiet_flg;                  // 1 while the FIFO waits out a late result after a guard time-out
    u32 start_try_cnt;              // radio start tries so far
};
extern rf_var_t rf_var;             // MOD_RF's thread only

// The co-processor request and the user-code check MOD_RF makes (mod_psc_pdu_req_cfm and
// mod_login_req_cfm); tests replace them.
extern int (*rf_pdu_req_fn)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);
extern int (*rf_login_fn)(mod_login_req_t *req, mod_login_res_t *res);

// The walk-test bookkeeping of a device report in maintenance (engine).
void app_cen_exe_test_act(const mod_cen_dev_act_t *act, u32 changed_flg);

// Records MOD_RF sends to MOD_CEN (zero-filled).
struct rf_cen_answ_t {              // MOD_EVE_CEN_RF_ANSW: the answer to a keyfob or tag e-lock reader
    u32 area_msk;
    u8 answ;                        // answer code
    u8 src;                         // mod_cen_req_src_id_t
    u8 pad[2];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(rf_cen_answ_t) == 488);
struct rf_cen_src_dev_t {           // MOD_EVE_CEN_VOX_ST_PLAY: {u8 origin, device record}
    u8 src;
    u8 pad[3];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(rf_cen_src_dev_t) == 484);
struct rf_cen_tagelock_t {          // MOD_EVE_CEN_TAGELOCK: a tag at a tag e-lock reader
    u8 code;                        // 2, 3 arm, 4 disarm
    char tag[10];                   // the reader's 10-character tag code
    u8 pad[9];
    u32 area_ins, area_dis, area_insp;  // the reader's masks
};
static_assert(sizeof(rf_cen_tagelock_t) == 32);
struct rf_cen_tag_t {               // MOD_EVE_CEN_RFID_TAG, _RFID_ARM and MOD_EVE_PNP_TAG: a tag text
    char tag_str[33];
};
struct rf_pnp_tagelock_t {          // MOD_EVE_PNP_TAGELOCK: {request byte, the code text}
    u8 req;
    char code_str[11];
};

// Frame state passed to the report decoders (one frame, one attribute at a time).
struct rf_rx_t {
    mod_rf_frame_t fr;
    u32 cur_sn;                     // the device the following attributes are reported for
    u32 relayed_flg;                // cur_sn was switched by a repeater
    u32 repeater_id;                // the repeater that switched it
    u32 cfg_sent_flg;               // a sensor configuration went out for this frame
};

// mod_rf_rep.cpp: the class handlers of one attribute of an enrolled, matched device.
void rf_dev_act_send(const app_db_dev_rec_t *dev, u32 bit, u32 on, const rf_rx_t *rx);
void rf_pulse(const app_db_dev_rec_t *dev, u32 bit, const rf_rx_t *rx);
u32 rf_bat_on(u8 v);                // the battery rule: 0 low (on), 1 good (off), else off
void rf_sen_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_rem_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_sir_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_relay_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_repeater_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, rf_rx_t *rx);
void rf_tagelock_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
// mod_rf_kbd.cpp: one attribute of a radio keypad.
void rf_kbd_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
// The row of a query's first match into rec; 1 found.
u32 rf_dev_first_get(const char *where, app_db_dev_rec_t *rec);
// The serial of a device record (its sn_str as 8 hex digits); 0 when sn_str is not one.
u32 rf_sn_of(const app_db_dev_rec_t *dev, u32 *sn);
// mod_rf_cfg.cpp: the attributes of dev's pending configuration into out (room max bytes); the
// number of attributes, *len the bytes; 0 with *len > max when they do not fit.
u32 rf_sen_cfg_build(const app_db_dev_rec_t *dev, u8 *out, u32 max, u32 *len);
// The 89-byte Wi-Fi block of attribute 0x4042 (the panel's Wi-Fi settings and MAC for a photo-PIR
// whose own address is pir_ip) into blk; also MOD_PHOTOPIR's configuration.
inline constexpr u32 RF_CFG_WIFI_LEN = 89;
void rf_cfg_wifi_build(u32 pir_ip, u8 *blk);
