// app_db_dev.h: the device record `app_db_dev_rec_t`, one row of `tbl_dev` with its class
// parameters (480 bytes). The class-parameter union belongs to the device store, which fills in
// its members; until then it is raw bytes of the final size.
#pragma once
#include "runtime/types.h"

struct app_db_dev_tvcc_t {
    u32 id;                     // linked camera device
    u32 ena;
};

struct app_db_dev_rec_t {
    u32 id;                     // row id; 0 means no device
    char fw_ver_str[17];
    char sn_str[18];            // radio/bus serial in hex, MAC text, ...
    char tag_str[9];
    char category_str[17];      // "ALARM", "IOT", ...
    char subcategory_str[17];   // "ALA001" ...
    char model_str[17];
    u32 parent_id;              // the group's main row
    u32 ord;                    // 0 for the main row
    u32 pair_seed;
    u32 pair_rx_mode;
    u32 pair_data_a;
    u32 pair_data_b;
    u32 cfg_flg;                // configuration pending
    u32 del_flg;
    u32 ena_flg;
    char name_str[33];
    u32 room_id;
    u32 expo_id;
    u32 area_msk;
    u32 tvccs_initial_delay_sec;
    app_db_dev_tvcc_t tvccs[4];
    u32 zel_bus_node;           // 1..128, 0 for none
    union {
        u8 raw[220];            // the class parameters (device store)
    } par;
    u32 mode, mode_match_id, mode_delay_sec, mode_match_sec, sir_mode, chime;
    u32 send_via_repeater_id;
    u32 via_repeater_flg;       // never stored
    u32 answ_area_msk;          // never stored
};
static_assert(sizeof(app_db_dev_rec_t) == 480);
