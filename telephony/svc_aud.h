// svc_aud.h: the audio service. One worker thread plays a list of up to AUD_LIST_MAX voice
// messages on the sound card (loudspeaker, telephone path or both) or records one message from the
// microphone; the commands, the state and the mixer routes meet it under the audio lock
// (SYS_MUTEX_AUD), from any thread.
#pragma once
#include "runtime/types.h"
#include "telephony/svc_aud_route.h"

inline constexpr u32 AUD_LIST_MAX = 16;                 // messages of one play command
inline constexpr u32 AUD_IDLE_WAIT_MS = 1000;          // the idle worker's longest sleep
inline constexpr u32 AUD_MIXER_RETRY_MS = 10000;        // a failed mixer set-up is tried again
inline constexpr u32 AUD_WAV_HDR_LEN = 44;              // the header of a recording

enum svc_aud_cmd_id_t : u32 {
    AUD_CMD_TEL_PLAY = 1,           // into the telephone path (the caller sets the routes)
    AUD_CMD_LOCAL_PLAY = 2,         // on the loudspeaker
    AUD_CMD_LOCAL_PLAY_TEL = 3,     // loudspeaker and telephone path
    AUD_CMD_REC = 4,                // record message list[0] for list[1] seconds
    AUD_CMD_STOP = 5,
};
// What svc_aud_st_get reports.
enum svc_aud_st_id_t : u32 { AUD_ST_NOT_READY = 0, AUD_ST_IDLE = 1, AUD_ST_PLAYING = 2, AUD_ST_RECORDING = 3 };

// 1: clear the service and start its worker; 0: end the worker (a playback or recording stops at
// once) and wait for it. 1, or 0 when the thread did not start.
int svc_aud_install(u32 flag);
// Commands 1..4 are taken only while idle, with 1..AUD_LIST_MAX entries (2 for a recording);
// the stop is taken while ready or busy. 1 accepted, 0 refused.
int svc_aud_act(u32 cmd, const u16 *list, u32 cnt);
// The state (svc_aud_st_id_t), the seconds of the current message or recording, and while busy
// the list and its count (list holds AUD_LIST_MAX entries). Any output may be NULL; 1.
int svc_aud_st_get(u32 *st, u32 *sec, u16 *list, u32 *cnt);
// Route arbitration (svc_aud_route.h) while the service is ready (the worker also while busy).
int svc_audo_swi_set(u32 requester, u16 mask, u32 on);
int svc_audo_vol_set(u32 kind, u32 value);

// The path of message num: the installer's custom file when it exists, else the language's one;
// every message is the factory-test file under the factory-test start flag. 1 built.
int svc_aud_msg_path(u32 num, u32 rec_flg, char *out, u32 size);

// The blocking playback requests: start the list on the loudspeaker (also into the call with
// route_flg) or into the call, and wait until it plays; on 0 stop and wait until idle. 1 ok.
int app_vox_local_play(u32 on, const u16 *list, u32 cnt, u32 route_flg);
int app_vox_local_play_tst(void);
int app_vox_tel_play(u32 on, const u16 *list, u32 cnt);
int app_vox_tel_play_tst(void);

// The voice menu's call audio level for a prompt (on) or after it (telephony/mod_remote.cpp).
int mod_remote_audo_vol_set(u32 on);
