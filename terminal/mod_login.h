// mod_login.h: MOD_LOGIN, the user-code check (mod_login.cpp). Its requests and results are
// declared in engine/engine.h, beside the callers of the engine; this header holds the module's
// state for the module and its tests.
#pragma once
#include <atomic>
#include "engine/engine.h"

inline constexpr u32 LOGIN_TRIES = 3;               // wrong codes in a row before the lock-out
inline constexpr u32 LOGIN_LOCK_SEC = 180;          // countdown MOD_COUNTDOWN_LOGIN
inline constexpr u32 LOGIN_DEF_WINDOW_SEC = 300;    // countdown MOD_COUNTDOWN_LOGIN_START
inline constexpr u32 LOGIN_LAST_SLOTS = 4;          // last-user records, published in turn
inline constexpr u32 LOGIN_REQ_CFM_TOUT_MS = 30000;  // a synchronous code check gives up after this

struct login_var_t {
    u8 tries_left;                  // wrong codes still allowed before the lock-out
    u32 locked_flg;                 // code entry locked until the countdown ends or a reset
    u32 def_window_flg;             // the factory code is admitted
    // The last accepted user: written into the next slot, then published, so that a reader on
    // another thread never sees a record half written.
    app_db_user_rec_t last_user[LOGIN_LAST_SLOTS];
    u32 last_idx;                   // slot written last (MOD_LOGIN's thread)
    std::atomic<const app_db_user_rec_t *> last_user_ptr;
};
extern login_var_t login_var;       // MOD_LOGIN's thread; last_user_ptr any thread

// Judges one request on the caller's thread and fills res (done last). The handler's event 41.
void login_req_proc(const mod_login_req_t *req, mod_login_res_t *res);
int mod_login(u32 eve_id, u32 from_id, void *par);
