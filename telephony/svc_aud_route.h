// svc_aud_route.h: the audio service's mixer routes. Six requesters (recording, local playback,
// the voice menu's listen-in and speaker routes, prompts into a call, the line audio of calls)
// each hold route bits; a bit's mixer commands run only when no other requester holds it. The
// mixer is driven by "amixer" command lines through the shell runner.
#pragma once
#include "runtime/types.h"
#include "telephony/telephony.h"     // AUDO_USER_LINE (5)

enum svc_audo_swi_user_id_t : u32 {
    AUDO_USER_REC = 0, AUDO_USER_LOCAL = 1, AUDO_USER_REMOTE_AMB = 2, AUDO_USER_REMOTE_VV = 3,
    AUDO_USER_TEL_PLAY = 4, AUDO_USER_NUM = 6
};
enum svc_audo_vol_id_t : u32 { AUDO_VOL_LINE = 0, AUDO_VOL_SPK = 1, AUDO_VOL_SPK_DEF = 2 };

struct aud_route_t {
    u16 msk[AUDO_USER_NUM];     // bits held per requester
    u8 spk_level;               // speaker level of the next loudspeaker switch
    u8 spk_def;                 // level every playback restores at its end
};

// The route bits a requester switches (board variant byte of `sys`).
u16 aud_route_user_msk(u32 requester, u8 variant);
// The requester's bits set (on) or cleared; the bits no other requester holds are switched from
// bit 1 upwards with their mixer commands (speaker level and modem kind given). A failing command
// stops the walk: 0. 1 when every command ran or nothing changed.
int aud_route_swi(aud_route_t *r, u32 requester, u16 mask, u32 on, u8 gsm_hw_type);
// The mixer's start-up commands; 1 when all ran.
int aud_route_mixer_init(void);
// The speaker level of a volume value 0..100: 70 + value / 2, 0 (mute) when value / 2 is 0.
u8 aud_route_spk_level(u32 value);
// Levels: line (a mixer command), speaker, speaker and default. 1 ok, 0 failed or unknown kind.
int aud_route_vol_set(aud_route_t *r, u32 kind, u32 value);
