// term_audio.h: the AUDIO page of the MENU request (term_audio.cpp): the voice messages with their
// custom recordings, recorded, played, stopped and deleted through the audio service. MOD_TERM's
// thread.
#pragma once
#include "terminal/mod_term.h"

// LOAD, REC, PLAY, STOP, ST_GET, DELETE; 1.
int app_term_menu_audio_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);

inline constexpr u32 TERM_AUD_DEV_SEC_MAX = 10;     // the longest recording of a device's name
inline constexpr u32 TERM_AUD_ST_WAIT_MS = 2000;    // ST_GET's wait for the audio service to start
inline constexpr u32 TERM_AUD_MSG_MAX = 65535;      // the audio service's message numbers

// The longest recording of message num: the catalogue's "sec_max" of an event, area or system
// message with that number, else TERM_AUD_DEV_SEC_MAX for a live alarm device; 0 for no message.
u32 app_term_audio_sec_max_get(u32 num);

// The audio service as the page reaches it (tests replace it).
struct term_aud_fn_t {
    int (*act)(u32 cmd, const u16 *list, u32 cnt);                  // svc_aud_act
    int (*st_get)(u32 *st, u32 *sec, u16 *list, u32 *cnt);          // svc_aud_st_get
    int (*play)(u32 on, const u16 *list, u32 cnt, u32 route_flg);   // app_vox_local_play
    void (*sleep_ms)(u32 ms);                                       // ST_GET's poll
};
extern term_aud_fn_t term_aud_fn;
