// board.h: the carrier board's own inputs and outputs behind the co-processor link: MOD_IND's
// answer boxes and MOD_OUT's outputs.
#pragma once
#include <atomic>
#include "runtime/types.h"

// ---- MOD_IND (mod_ind.cpp): three boxes for the co-processor's answers to other threads ----
inline constexpr u32 MOD_IND_BOX_NUM = 3;
inline constexpr u32 MOD_IND_DATA_SIZE = 64;
enum mod_ind_box_id_t : u32 {
    MOD_IND_BOX_PSTN_DIAL = 0,          // item 17, one byte (1: the digits were dialled)
    MOD_IND_BOX_PSTN_LINE = 1,          // item 20, one byte
    MOD_IND_BOX_VIG = 2,                // item 46, fewer than 64 bytes
};
// Empties box 0..2; other numbers do nothing.
void mod_ind_clear(u32 box);
// timeout in 100 ms tics (0 only tests): waits in 1 ms steps for the box to fill; 1 when it was
// full (emptied, its 64 data bytes copied into data), 0 when empty after the time or box > 2.
// One reader per box, on any thread but MOD_IND's.
int mod_ind_get_wait(u32 box, u8 *data, u32 timeout);
int mod_ind(u32 eve_id, u32 from_id, void *par);

// ---- MOD_OUT (mod_out.cpp): the co-processor's outputs with PDU 23 ----
enum mod_out_id_t : u8 {
    MOD_OUT_BUZZER = 0, MOD_OUT_LED_RED = 4, MOD_OUT_LED_GREEN = 5, MOD_OUT_LED_ORANGE = 6,
    MOD_OUT_GSM_RESET = 8,
};
struct mod_out_set_t {                  // MOD_EVE_OUT_SET
    u8 id;                              // mod_out_id_t
    u8 mode;
    u8 pad[2];
    u32 t1, t2, t3;                     // ms or level, as the output takes them
};
static_assert(sizeof(mod_out_set_t) == 16);
// PDU 23's 14 data bytes: id, mode, t1, t2, t3 as big-endian words. Returns 14.
u32 mod_out_pdu_build(const mod_out_set_t *o, u8 out[14]);
int mod_out(u32 eve_id, u32 from_id, void *par);

// ---- the area mask as digits (util_pnl.cpp) ----
// Writes '1' + i for each area i below the number of areas whose bit is set in area_msk, in
// increasing order and without a terminator, and their count into *out_len; 0 when buf_len is
// below the number of areas. Any thread.
int app_area_msk_to_buf_eva(char *buf, u32 buf_len, u32 *out_len, u32 area_msk);

// ---- MOD_IN (mod_in.cpp): the board's input word (item 21) to device activity ----
inline constexpr u16 MOD_IN_TAMPER_A_MSK = 0x0002, MOD_IN_TAMPER_B_MSK = 0x0004, MOD_IN_PSTN_LINE_MSK = 0x0020;
struct in_var_t {
    u8 seen_flg;                        // a first word has been received
    u16 word;                           // the last input word
};
extern in_var_t in_var;                 // MOD_IN's thread only
int mod_in(u32 eve_id, u32 from_id, void *par);

// ---- what the board modules need of the engine ----
// Event kinds of the engine's virtual devices used by the board modules.
inline constexpr u32 BOARD_KIND_ANOM2 = 0x00002000, BOARD_KIND_ANOM3 = 0x00004000, BOARD_KIND_BAT = 0x00020000,
                     BOARD_KIND_TAMPER_A = 0x00080000, BOARD_KIND_TAMPER_B = 0x00100000, BOARD_KIND_ANOM = 0x00800000;
// (the engine is reached through runtime/cen_hooks.h)

// ---- MOD_POW (mod_pow.cpp) and MOD_POW_BAT (mod_pow_bat.cpp): mains and battery ----
enum pow_st_t : u8 { POW_ST_UNKNOWN = 0, POW_ST_ON = 1, POW_ST_OFF = 2 };
u32 mod_pow_st_rd(void);                // mains state 0 unknown, 1 on, 2 off; any thread
u32 mod_pow_bat_perc_rd(void);          // battery charge in percent; any thread
int mod_pow(u32 eve_id, u32 from_id, void *par);
int mod_pow_bat(u32 eve_id, u32 from_id, void *par);
// Queues terminal indication kind with pay_len payload bytes (after the kind word); 1 queued.
int board_term_ind(u32 kind, const void *pay, u32 pay_len);
// The terminal indication's layout: MOD_TERM_IND_SIZE bytes, its kind word at MOD_TERM_IND_KIND_OFS
// (after the 64-byte target). The hooks through which the runtime's modules and the engine reach
// the terminal, set by the start-up: the indication is queued for the sessions (1 queued), and the
// factory-test page's presence flags (eve NULL: type 1 landline, 2 modem, 3 mains, 4 battery; value 1 present).
// Unset, nothing is sent (0).
inline constexpr u32 MOD_TERM_IND_SIZE = 568;
inline constexpr u32 MOD_TERM_IND_KIND_OFS = 64;
extern int (*board_term_ind_hook)(const void *ind);
extern int (*board_fact_test_ind_hook)(void *eve, u32 type, u32 value, const char *text);

// ---- MOD_POW's state, shared with its power-down thread (system/mod_pow_pd.cpp) ----
inline constexpr u32 MOD_EVE_POW_TOUCH_DOWN = 66, MOD_EVE_POW_TOUCH_UP = 67,
                     MOD_EVE_POW_FACT_TEST_PD = 140, MOD_EVE_POW_WIFI_EVE = 162;
enum pow_bl_profile_t : u8 { POW_BL_HOME = 1, POW_BL_STDBY = 2, POW_BL_MAINT = 3, POW_BL_EXPLICIT = 4 };
// sys.pd_ena_msk: what the power-down has engaged; pd_exit_msk: the wake requests.
inline constexpr u8 PD_ENA_MSK_TOUCH_BIT = 0x01, PD_ENA_MSK_WIFI_BIT = 0x02, PD_ENA_MSK_PSC_BIT = 0x04,
                    PD_ENA_MSK_BL_BIT = 0x08, PD_ENA_MSK_GSM_BIT = 0x40;
inline constexpr u8 PD_EXIT_MSK_TOUCH = 0x01, PD_EXIT_MSK_WIFI = 0x02, PD_EXIT_MSK_PSC = 0x04, PD_EXIT_MSK_BL = 0x08,
                    PD_EXIT_MSK_WIFI_ON = 0x10, PD_EXIT_MSK_WIFI_CLONE = 0x20, PD_EXIT_MSK_GSM = 0x40,
                    PD_EXIT_MSK_ALL = 0x5F;
struct pow_var_t {
    std::atomic<u32> st;                    // pow_st_t
    std::atomic<u32> stdby_bat_sec;         // standby time on battery (setting, read at the start)
    std::atomic<u32> bl_profile, bl_perc;   // backlight profile and its explicit percent
    std::atomic<u32> bl_val, bl_upd_flg;    // the chosen percent; the thread applies it
    std::atomic<u32> touch_down_flg, touch_up_flg;
    std::atomic<u32> pd_run_flg;            // 1 for the duration of a suspend
    std::atomic<u32> fact_pd_flg;           // the factory power-down test
    std::atomic<u32> pd_exit_mod_ack_msk;   // bit 0: the engine's catch-up not confirmed yet
    std::atomic<u32> wifi_eve_arm_flg, wifi_eve_flg;
    std::atomic<u32> cloud_pow_down_ena_flg;    // display-only power-down (setting, at mains loss)
    std::atomic<u32> pd_exit_msk;           // pending wake requests
    std::atomic<u32> thread_flg;            // the power-down thread runs
};
extern pow_var_t pow_var;
// The power-down thread's own state; one pass every 250 ms.
struct pow_pd_t {
    u32 phase;                              // 0 awake, 1 standby count, 2 Wi-Fi down, 3 handshake on, 4 woken, 10 mains back
    u32 cnt;                                // passes
    u32 st_prev;                            // the mains state of the last pass
    u32 fact_phase;
};
inline constexpr u32 POW_PD_PASS_MS = 250;
// The power-down thread (system/mod_pow_pd.cpp), started by MOD_POW once the mains state is
// known through this hook, which the start-up sets; unset, no power-down runs.
extern int (*pow_pd_start_hook)(void);
// The backlight percent for mains state st, a profile and its explicit percent, and the display's
// levels {stdby, bat, run, maint}.
u32 pow_bl_eva(u32 st, u32 profile, u32 perc, const u32 lv[4]);
// Synchronous request to MOD_POW (events 66 and 67): the reply pair's address goes into par;
// the result, 0 without par. Not on MOD_POW's thread.
struct mod_pow_req_t {
    u32 val;
    u32 res0;
    u64 reply;                              // address of a mod_reply_t
};
static_assert(sizeof(mod_pow_req_t) == 16);
u32 mod_pow_req_cfm(u32 eve_id, mod_pow_req_t *par);
