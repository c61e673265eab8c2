// mod_remote.h: MOD_REMOTE, the voice menu of an answered telephone call (mod_remote.cpp: events,
// prompts and the menu's steps; mod_remote_key.cpp: the keys, the commands and the code check).
// Its start record and doors for the call modules; its state record for the module and its tests.
#pragma once
#include "runtime/types.h"
#include "engine/engine.h"
#include "store/store.h"

// The menu's states and results.
enum mod_remote_st_id_t : u8 {
    REMOTE_ST_IDLE = 0, REMOTE_ST_PLAY = 1, REMOTE_ST_LOGIN = 2, REMOTE_ST_CMD = 3, REMOTE_ST_END = 4
};
enum mod_remote_res_id_t : u32 { REMOTE_RES_NONE = 0, REMOTE_RES_ACK = 1, REMOTE_RES_ALARM_STOP = 2 };

inline constexpr u32 REMOTE_TEL_SIZE = 32;          // a number and its terminator
struct mod_remote_start_t {                 // MOD_EVE_REMOTE_START, zero-filled by the sender
    u8 tel_dev;                             // 1 the modem line, anything else the landline
    u32 user_id;                            // the called user, or the caller found by number; 0 none
    u32 vox_mode_out_flg;                   // 1 an outgoing notification call
    u32 kind;                               // app_sms_eve_id_t of the notification
    u32 dev_id;                             // the device of the event
    u32 test_flg;                           // 1 a test call
    char tel_str[REMOTE_TEL_SIZE];          // the caller's number of an incoming call; "" withheld or
                                            // not known (the landline shows none)
    u8 pad[188 - REMOTE_TEL_SIZE];
};
static_assert(sizeof(mod_remote_start_t) == 212);

// Voice messages.
inline constexpr u16 REMOTE_MSG_BEEP = 10001, REMOTE_MSG_CODE_OK = 10002, REMOTE_MSG_CODE_KO = 10003,
                     REMOTE_MSG_MENU = 10004, REMOTE_MSG_AFTER_EVENT = 40001, REMOTE_MSG_GREETING = 40003;
inline constexpr u32 REMOTE_TEL_GSM = 1;            // tel_dev of the modem line
inline constexpr u32 REMOTE_DTMF_MAX = 8;           // symbols kept of one entry
inline constexpr u32 REMOTE_TIMER_MS = 50;          // one step of the menu (software timer 12)
inline constexpr u32 REMOTE_WINDOW_TIC = 600;       // the entry window, 60 s (tic 9)
inline constexpr u32 REMOTE_PAUSE_TIC = 10;         // between two plays of the event message
inline constexpr u32 REMOTE_PROMPT_MAX_MS = 30000;  // a short prompt is waited for at most this long
// Co-processor requests of the DTMF detector and the prompt path.
inline constexpr u8 REMOTE_PSC_DTMF = 14, REMOTE_PSC_PROMPT = 18, REMOTE_DTMF_FUNC_DETECT = 5;
inline constexpr u8 REMOTE_ITEM_DTMF = 15;          // indication item of one received symbol

struct remote_var_t {
    u8 st;                                  // mod_remote_st_id_t; st and step under the remote lock
    u8 step;
    char dtmf_buf[REMOTE_DTMF_MAX + 1];     // the entry so far
    u8 dtmf_code;                           // the last symbol received (co-processor code)
    u32 ambient_monitor_ena_flg;            // listen-in on
    u32 vv_ena_flg;                         // speaker-and-microphone route on
    u32 res;                                // mod_remote_res_id_t
    u8 tel_dev;
    app_db_user_rec_t user_rec;             // the user the commands act for
    u32 vox_mode_out_flg;
    u32 play_cnt;                           // plays of the event message left
    u32 kind;
    u32 dev_id;
    u32 test_flg;
    u32 pause_flg;                          // PLAY step 1: the pause after a play has begun
    u32 pause_tic;                          // ... at this tic
    char tel_str[REMOTE_TEL_SIZE];          // the caller's number (incoming), "" none
};
extern remote_var_t remote_var;             // MOD_REMOTE's thread; st, step, res under the lock

// The audio the menu drives: the audio service (svc_aud.h); tests record it instead.
struct remote_aud_ops_t {
    int (*play)(u32 on, const u16 *list, u32 cnt);  // into the call, as app_vox_tel_play
    int (*busy)(void);                              // 1 while a playback runs
    int (*swi)(u32 requester, u16 mask, u32 on);    // a route, as svc_audo_swi_set
    int (*vol)(u32 kind, u32 value);                // a level, as svc_audo_vol_set
};
extern const remote_aud_ops_t remote_aud_ops_def;
extern const remote_aud_ops_t *remote_aud_ops;      // set before the module runs

int mod_remote(u32 eve_id, u32 from_id, void *par);
// 1 when the menu is over (REMOTE_ST_END): its result and the user it acted for, and the menu is
// idle again; else 0. Any thread.
u32 mod_remote_res_get(u8 *result, u32 *user_id);
int mod_remote_busy_tst(void);              // 1 while a menu runs or its result waits; any thread
// The call audio level for a prompt (on) or after it, for the line of the running menu; 1. The
// audio service calls it at the start and end of a playback into a call.
int mod_remote_audo_vol_set(u32 on);

// Shared by the module's files.
void remote_st_set(u8 st, u8 step);
void remote_step_set(u8 step);
// Plays a list into the call with the prompt route on. A short prompt (a beep, the code's verdict)
// is waited for with the co-processor's prompt path open, and its route goes off after it; a long
// one goes on playing (remote_play_end after it ends). 1 when the playback started.
int remote_prompt(const u16 *list, u32 cnt, u32 short_flg);
void remote_play_end(void);                 // the prompt route off and the level back
int remote_psc(u8 code, const u8 *data, u32 n);
int remote_dtmf_detect(u32 on);             // 1 when confirmed
int remote_line_dev_get(app_db_dev_rec_t *dev);
void remote_end(u32 res);                   // state END with res (an outgoing call stays confirmed)
// The keys (mod_remote_key.cpp): one received symbol (step 4), the code's verdict (event 78).
void remote_key_proc(void);
void remote_login_answ(const mod_login_res_t *res);
// The code check of the menu (mod_login_req_cfm; tests and the fuzz target replace it).
extern int (*remote_login_fn)(mod_login_req_t *req, mod_login_res_t *res);
// The key the menu's wrong codes count against ("TEL <number>", "TEL WITHHELD GSM|PSTN") into dst.
void remote_login_src_get(char *dst, size_t size);
