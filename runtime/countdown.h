// countdown.h: MOD_COUNTDOWN, 20 one-second countdown slots; a slot that reaches zero sends its
// owner MOD_EVE_COUNTDOWN_EXPIRED {slot, param, 0, 0}.
#pragma once
#include "runtime/types.h"

inline constexpr u32 MOD_COUNTDOWN_SLOT_NUM = 20;
enum mod_countdown_id_t : u32 {
    MOD_COUNTDOWN_GSM_CREDIT = 0, MOD_COUNTDOWN_GSM_JOB = 1, MOD_COUNTDOWN_FREE_2 = 2,
    MOD_COUNTDOWN_PSC = 3, MOD_COUNTDOWN_FREE_4 = 4, MOD_COUNTDOWN_FREE_5 = 5,
    MOD_COUNTDOWN_PERIODIC = 6, MOD_COUNTDOWN_LOGIN = 7, MOD_COUNTDOWN_CEN_TAG = 8,
    MOD_COUNTDOWN_CEN_WAIT = 9, MOD_COUNTDOWN_WIRE_OUT_0 = 10, MOD_COUNTDOWN_WIRE_OUT_5 = 15,
    MOD_COUNTDOWN_SCENE = 16, MOD_COUNTDOWN_LOGIN_START = 17, MOD_COUNTDOWN_SCENE_PURGE = 18,
    MOD_COUNTDOWN_TERM = 19
};

struct mod_countdown_expired_t {        // MOD_EVE_COUNTDOWN_EXPIRED
    u32 slot;
    u32 param;
    u32 res0;
    u32 res1;
};
static_assert(sizeof(mod_countdown_expired_t) == 16);

struct mod_countdown_sync_t {           // MOD_EVE_COUNTDOWN_SYNC: {u32, u32, u32 seconds, reply}
    u32 res0;
    u32 res1;
    u32 sec;                            // seconds to catch up
    u32 res2;
    u64 reply;                          // address of a mod_reply_t
};
static_assert(sizeof(mod_countdown_sync_t) == 24);

int mod_countdown_set(u32 slot, u32 sec, u32 mod_id, u32 param);   // 0 for a slot >= 20
u32 mod_countdown_get(u32 slot);                                   // 0 idle or bad slot
// Synchronous request (event 29): puts a zeroed reply pair in par, polls it every 10 ms.
u32 mod_countdown_req_cfm(u32 eve_id, mod_countdown_sync_t *par);
int mod_countdown(u32 eve_id, u32 from_id, void *par);
