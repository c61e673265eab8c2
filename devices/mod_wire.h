// mod_wire.h: MOD_WIRE's state record and its co-processor seam, for the module and its tests.
#pragma once
#include <mutex>
#include "devices/devices.h"

struct wire_out_t {
    u32 st;                         // 0 off, 1 on
    u32 sec;                        // on-time of the last switch, s (0 no limit)
};
struct wire_var_t {
    std::mutex mx;                  // out[]: read by other threads (mod_wire_out_st_get)
    u32 present_flg;                // the board reported itself present
    u8 line_st[WIRE_LINE_NUM];      // last state of each line; WIRE_LINE_ST_UNKNOWN before the first
    wire_out_t out[WIRE_OUT_NUM];
};
extern wire_var_t wire_var;         // MOD_WIRE's thread, out[] under mx

// The co-processor request as mod_psc_pdu_req_cfm takes it; tests install a recorder (NULL
// restores the link).
typedef int (*wire_pdu_fn_t)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);
void wire_pdu_fn_set(wire_pdu_fn_t fn);
int wire_pdu_req(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);

inline constexpr u32 WIRE_OUT_TRY_NUM = 3;          // a refused output request is sent this often

// mod_wire_out.cpp: the outputs.
u32 wire_out_set(u32 out, u32 on, u32 sec);         // 1 the board accepted it
void wire_out_expired(u32 slot);
void wire_out_reapply(void);
void wire_status(const mod_wire_status_t *ev);
void wire_sir_test(u32 on);
// mod_wire.cpp: the interface and its children.
u32 wire_ifa_get(app_db_dev_rec_t *ifa);            // the live interface "ALA020", ord 0
u32 wire_child_get(u32 parent_id, u32 ord, app_db_dev_rec_t *rec);
