// mod_pstn.h: MOD_PSTN's state record, its co-processor calls and the helpers its files share
// (mod_pstn.cpp: events, line set-up, incoming calls, doors; mod_pstn_out.cpp: the line, the
// dial and the queue items). For the module and its tests.
#pragma once
#include <atomic>
#include "runtime/types.h"
#include "store/store.h"

// Co-processor requests of the landline and its indication items.
inline constexpr u8 PSTN_PDU_LINE = 10;             // {1} take the line, {0} release it
inline constexpr u8 PSTN_PDU_LINE_OFF = 11;         // {0} when taking, {1} when releasing and after set-up
inline constexpr u8 PSTN_PDU_ST = 13;               // confirmation byte 0 non-zero: a line is present
inline constexpr u8 PSTN_PDU_DTMF = 14;             // {on, function, line}
inline constexpr u8 PSTN_PDU_DIAL = 16;             // DTMF codes to dial; mailbox 0 then holds 1
inline constexpr u8 PSTN_PDU_PROMPT = 18;           // voice-prompt path into the line {0|1}
inline constexpr u8 PSTN_PDU_TONE = 19;             // tone detection {1|0}; results in mailbox 1
inline constexpr u8 PSTN_PDU_CFG = 27;              // {1, 0, 1, country code}
inline constexpr u8 PSTN_ITEM_RING = 12;            // {?, ring count}
inline constexpr u8 PSTN_DTMF_FUNC_DETECT = 5, PSTN_DTMF_FUNC_DIAL = 6, PSTN_DTMF_LINE = 0;

// Tone results of mailbox 1.
enum pstn_tone_id_t : u8 {
    PSTN_TONE_NONE = 0,                             // no tone, or the ring-back stopped
    PSTN_TONE_DIAL = 1, PSTN_TONE_BUSY = 2, PSTN_TONE_RELEASE = 3, PSTN_TONE_RINGBACK = 4
};

inline constexpr u32 PSTN_TIMER_IDX = 10;           // software timer, 1000 ms periodic
inline constexpr u32 PSTN_TONE_WAIT_TIC = 150;      // one tone result, 15 s in tics of 100 ms
inline constexpr u32 PSTN_DIAL_WAIT_TIC = 30;       // the dialled confirmation, 3 s
inline constexpr u32 PSTN_P_PAUSE_MS = 2000;        // after a "P"
inline constexpr u32 PSTN_BLIND_MS = 2000;          // "*" number or force_flg: instead of the dial tone
inline constexpr u32 PSTN_PABX_MS = 4000;           // before the exchange prefix
inline constexpr u32 PSTN_END_MS = 3000;            // before the activity lock is released
inline constexpr u32 PSTN_POLL_MS = 10;             // call loops
inline constexpr u32 PSTN_REMOTE_WAIT_MS = 10000;   // the menu's result after a stop
inline constexpr u32 PSTN_VIG_HANDOFF_SEC = 5, PSTN_VIG_BKUP_SEC = 5, PSTN_VIG_RETRY_SEC = 60;
inline constexpr u32 PSTN_VOX_HANDOFF_SEC = 5, PSTN_VOX_RETRY_SEC = 180;
inline constexpr u32 PSTN_DIGITS_MAX = 64;          // DTMF codes of one group

struct pstn_var_t {
    // area masks: the aborts are ORed in by the engine's thread, the running ones read by it
    std::atomic<u32> vox_out_abort_msk, vox_out_run_msk;
    std::atomic<u32> vox_in_abort_msk, vox_in_run_msk;
    std::atomic<u32> vig_abort_msk, vig_run_msk;
    u32 ring_answ_cnt;                              // rings before an answer, 0 never
    std::atomic<u32> line_ena_flg;                  // the last set-up request
};
extern pstn_var_t pstn_var;

// The co-processor and the pauses of the module; tests replace them (NULL restores each).
struct pstn_io_t {
    int (*pdu_req_cfm)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len);
    int (*ind_get_wait)(u32 box, u8 *data, u32 timeout);    // timeout in 100 ms tics
    void (*ind_clear)(u32 box);
    void (*sleep_ms)(u32 ms);
};
void pstn_io_set(const pstn_io_t *io);
extern pstn_io_t pstn_io;

// 1 once the process is ending (the exit or the stop signal): every call loop ends on it.
u32 pstn_ending(void);
// 1 when every area of area_msk is in mask (0 areas: never).
inline u32 pstn_aborted_tst(u32 area_msk, u32 mask) { return area_msk != 0 && (area_msk & mask) == area_msk; }
int pstn_req(u8 code, const u8 *data, u32 n);       // 1 confirmed
int pstn_req_st(u8 *st);                            // request 13; 1 answered, *st its byte
int pstn_dev_get(app_db_dev_rec_t *dev);            // the landline device; 1 found

// The steps of a call (mod_pstn_out.cpp), MOD_PSTN's thread. vox_flg picks the abort mask: 1 the
// outgoing call's, 0 the Contact ID call's; areas the call's (0: no abort applies).
int pstn_off_hook(u32 take, u32 audio_flg);         // 1 done (take: every request confirmed)
int pstn_line_free_tst(u32 vox_flg, u32 areas);     // 1 a dial tone was heard
int pstn_dial(u32 vox_flg, const char *num, u32 areas);    // 1 every digit dialled
// The DTMF codes of a number in the groups sent between its pauses ("P": the group before it is
// sent, then a pause); "+" is dialled as "00". 0 for a number with any other character than the
// digits, "*", "#", "+" and "P", with no digit at all, or too long.
inline constexpr u32 PSTN_GRP_MAX = 8;
struct pstn_dial_plan_t {
    u8 code[PSTN_GRP_MAX][PSTN_DIGITS_MAX];
    u32 len[PSTN_GRP_MAX];
    u32 cnt;                                        // groups: the pauses + 1
};
u32 pstn_num_plan(const char *num, pstn_dial_plan_t *plan);
// Everything before the dialling of a number: the line, the exchange prefix and the dial-tone rule;
// then the number. 1 the number went out.
int pstn_call_place(u32 vox_flg, const char *num, u32 areas, u32 audio_flg);
// The queue items of the one-second step; 1 when one was handled.
u32 pstn_vig_out(void);
u32 pstn_vox_out(void);
void pstn_ring_ind(u32 ring_cnt);                   // an incoming ring (mod_pstn.cpp)
