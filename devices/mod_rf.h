// mod_rf.h: MOD_RF's state record and its internal parts, for the module files and their tests.
#pragma once
#include "devices/devices.h"
#include "engine/engine.h"
#include "runtime/countdown.h"

inline constexpr u32 RF_TX_GUARD_SEC = 10;          // a transmission without a result fails then
inline constexpr u32 RF_START_RETRY_SEC = 2;        // pause between radio start tries
inline constexpr u32 RF_COUNTDOWN_SLOT = MOD_COUNTDOWN_FREE_4;   // guard and start retry
inline constexpr u32 RF_TX_FRAME_MAX = 216;         // most data bytes of one co-processor request
inline constexpr u8 RF_PDU_START = 29, RF_PDU_DEL = 33, RF_PDU_TX = 35, RF_PDU_ID_RD = 37,
                    RF_PDU_ID_WR = 38, RF_PDU_REG = 44;
inline constexpr u8 RF_ITEM_FRAME = 34, RF_ITEM_TX_RES = 54;

struct rf_var_t {
    u32 start_flg;                  // 1 once the start sequence has run (whatever its outcome)
    u32 tx_flg;                     // 1 while the FIFO head waits for its transmit result
    u32 tx_seq;                     // number of the transmission in flight (the guard's parameter)
    u32 start_try_cnt;              // radio start tries so far
};
extern rf_var_t rf_var;             // MOD_RF's thread only

// Frame state passed to the report decoders (one frame, one attribute at a time).
struct rf_rx_t {
    mod_rf_frame_t fr;
    u32 cur_sn;                     // the device the following attributes are reported for
    u32 relayed_flg;                // cur_sn was switched by an assigned repeater
    u32 repeater_id;                // the repeater that switched it
    u32 cfg_sent_flg;               // a sensor configuration went out for this frame
};

// mod_rf_rep.cpp: the class handlers of one attribute of an enrolled, matched device.
void rf_dev_act_send(const app_db_dev_rec_t *dev, u32 bit, u32 on, const rf_rx_t *rx);
void rf_sen_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_rem_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_sir_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_relay_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
void rf_repeater_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, rf_rx_t *rx);
void rf_tagelock_act(const app_db_dev_rec_t *dev, const mod_rf_attr_t *at, const rf_rx_t *rx);
// mod_rf.cpp: the kind a request for a device behind a repeater is sent with.
u8 rf_repeater_kind_map(u8 kind);
// The row of a query's first match into rec; 1 found.
u32 rf_dev_first_get(const char *where, app_db_dev_rec_t *rec);
// mod_rf_cfg.cpp: the attributes of dev's pending configuration into out (room max bytes); the
// number of attributes, *len the bytes; 0 with *len > max when they do not fit.
u32 rf_sen_cfg_build(const app_db_dev_rec_t *dev, u8 *out, u32 max, u32 *len);
