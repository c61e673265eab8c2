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

inline constexpr u32 LOGIN_SRC_MAX = 16;             // sources counted apart; the rest share one counter
inline constexpr u32 LOGIN_SRC_SIZE = 40;            // mod_login_req_t.src_str

// The wrong-code count of one source (an address, a client kind, a keypad).
struct login_src_t {
    char key[LOGIN_SRC_SIZE];       // "" free
    u8 tries_left;                  // wrong codes still allowed before the lock-out
    u32 locked_flg;                 // code entry locked for this source until lock_end_sec
    u32 lock_end_sec;               // login_clock_fn second at which the lock-out ends
};

struct login_var_t {
    // Counters by source; the last row is shared by the sources that found no free row. A row is
    // free again once its source has all its tries and no lock-out.
    login_src_t src[LOGIN_SRC_MAX + 1];
    u32 def_window_flg;             // the factory code is admitted
    // The last accepted user: written into the next slot, then published, so that a reader on
    // another thread never sees a record half written.
    app_db_user_rec_t last_user[LOGIN_LAST_SLOTS];
    u32 last_idx;                   // slot written last (MOD_LOGIN's thread)
    std::atomic<const app_db_user_rec_t *> last_user_ptr;
};
extern login_var_t login_var;       // MOD_LOGIN's thread; last_user_ptr any thread
// The clock of the lock-outs, in seconds (monotonic; tests replace it).
extern u32 (*login_clock_fn)(void);

// Judges one request on the caller's thread and fills res (done last). The handler's event 41.
void login_req_proc(const mod_login_req_t *req, mod_login_res_t *res);
int mod_login(u32 eve_id, u32 from_id, void *par);
