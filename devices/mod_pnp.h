// mod_pnp.h: MOD_PNP's state record and its internal parts, for the module files and their tests.
#pragma once
#include <vector>
#include "devices/devices.h"

inline constexpr u8 PNP_PDU_RF_LEARN = 30, PNP_PDU_RF_ACCEPT = 31, PNP_PDU_RF_DEL = 33, PNP_PDU_AUT_BIND = 58,
                    PNP_PDU_AUT_SCAN = 61, PNP_PDU_BUS_LEARN = 65, PNP_PDU_BUS_ACCEPT = 66, PNP_PDU_BUS_DEL = 68;
inline constexpr u8 PNP_ITEM_RF_ACCEPT = 32, PNP_ITEM_RF_FRAME = 34, PNP_ITEM_AUT_BIND = 59, PNP_ITEM_AUT_SCAN = 62,
                    PNP_ITEM_BUS_ACCEPT = 67, PNP_ITEM_BUS_REPORT = 69;
inline constexpr u32 PNP_ACCEPT_TOUT_MS = 7000;     // the device's accept answer
inline constexpr u32 PNP_STOP_TRIES = 5;            // each learn-mode switch-off request
inline constexpr u32 PNP_STOP_PAUSE_MS = 200;
inline constexpr u32 PNP_REPORT_LIST_MAX = 96;      // bytes of {u16 id, u8 0} entries
inline constexpr u32 PNP_FRAME_MAX = 216;           // data bytes of one co-processor request
inline constexpr u32 PNP_AUT_MAX = 64;              // automation devices
inline constexpr u32 PNP_APK_PAIRING_SEC = 20;

struct pnp_ann_t {                  // what an announcement said of the device
    u32 brand_flg, model_flg, fw_flg, mac_flg;
    u8 brand, model, fw, pad;
    u32 sn;
    char mac[13];                   // 12 upper-case hex digits
    u8 mac_pad[3];
    u32 key_ok;                     // 0: a keyfob key attribute that disqualifies it
    std::vector<u16> attrs;         // every attribute id, in order
};

struct pnp_var_t {
    u8 state;                       // mod_pnp_st_id_t
    u8 learn_kind;                  // mod_pnp_learn_id_t
    u8 pad[2];
    u32 busy;                       // 1 once an announcement or answer produced a candidate
    pnp_ann_t ann;                  // the announced identity (device learning)
    u8 report_list[PNP_REPORT_LIST_MAX];
    u32 report_len;                 // bytes used in report_list
    app_db_dev_rec_t cand;          // automation scan and bind: the candidate
    app_db_dev_rec_t store_rec;     // the record waiting for its accept answer
    u32 store_bus_flg;              // store_rec was accepted over the bus
    u32 late_sn;                    // serial whose accept answer timed out (0 none)
    u32 late_bus_flg;
    u32 accept_seq;                 // parameter of the accept time-out's binding
};
extern pnp_var_t pnp_var;           // MOD_PNP's thread only

// The co-processor request MOD_PNP makes (mod_psc_pdu_req_cfm); tests replace it.
extern int (*pnp_pdu_req_fn)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);
// The pause between switch-off tries (tests make it instant).
extern void (*pnp_sleep_ms_fn)(u32 ms);

// ---- mod_pnp_dev.cpp: the device side (announcements, accept frame, accept answer) ----
// The announcement of item 34 (radio frame) or item 69 (bus report) with n data bytes: 1 with *a
// filled when it is well formed and its kind is 6; 0 otherwise.
u32 pnp_ann_parse(u8 item, const u8 *d, u32 n, pnp_ann_t *a);
// The {id, 0} entries of the announced attributes that the device kind reports; the bytes used.
u32 pnp_report_list_build(const app_db_dev_rec_t *rec, const std::vector<u16> &attrs, u8 *out, u32 max);
// The accept frame of rec with the report list into out (room PNP_FRAME_MAX); its length.
u32 pnp_accept_frame_build(const app_db_dev_rec_t *rec, u32 sn, const u8 *list, u32 list_len, u8 *out);
// The accept answer's attributes applied: the default configuration to rec and to the sub-inputs
// it describes (appended to subs), then the output attributes. 0 when a block is malformed.
u32 pnp_accept_apply(app_db_dev_rec_t *rec, std::vector<app_db_dev_rec_t> *subs, const u8 *cfg, u32 cfg_len,
                     const u8 *out, u32 out_len);
// One default-configuration attribute applied to a record and its sub-inputs (indexed by ord).
void pnp_cfg_attr_apply(app_db_dev_rec_t *rec, std::vector<app_db_dev_rec_t> *subs, u16 id, const u8 *v, u32 len);
