// mod_login.h: MOD_LOGIN, the user-code check (mod_login.cpp). Its requests, results and handler
// are declared in engine/engine.h, the door every floor above calls it through (the engine's device
// commands, the keypads of devices/, the terminal, the voice menu, the automation link); this header
// holds the module's state for the module and its tests.
#pragma once
#include <atomic>
#include "engine/engine.h"

inline constexpr u32 LOGIN_TRIES = 3;               // wrong codes in a row before the lock-out
inline constexpr u32 LOGIN_LOCK_SEC = 180;          // countdown MOD_COUNTDOWN_LOGIN
inline constexpr u32 LOGIN_DEF_WINDOW_SEC = 300;    // countdown MOD_COUNTDOWN_LOGIN_START
inline constexpr u32 LOGIN_LAST_SLOTS = 4;          // last-user records, published in turn
inline constexpr u32 LOGIN_REQ_CFM_TOUT_MS = 30000;  // a synchronous code check gives up after this

// Wrong codes are counted per source in a bounded table, split by the kind of source so that
// no kind can take another's rows: the local screen, the panel's keypads and the voice-menu callers
// keep rows of their own whatever the network does. Within a kind, a new source takes a free row,
// else the least recently used row that is not locked; when every row of its kind is locked, the
// new source is refused (and only it).
enum login_cls_t : u32 {
    LOGIN_CLS_SCREEN = 0,           // "KIND WS_LOCAL"
    LOGIN_CLS_KBD,                  // "DEV <id>": radio and bus keypads
    LOGIN_CLS_TEL,                  // "TEL ...": callers of the voice menu
    LOGIN_CLS_NET,                  // everything else: addresses, the tunnel, the cloud, the automation ports
    LOGIN_CLS_NUM
};
inline constexpr u32 LOGIN_CLS_ROWS[LOGIN_CLS_NUM] = {1, 32, 16, 64};
inline constexpr u32 LOGIN_SRC_MAX = 1 + 32 + 16 + 64;
inline constexpr u32 LOGIN_SRC_SIZE = 40;            // mod_login_req_t.src_str
// The network sources together: this many wrong codes within LOGIN_LOCK_SEC lock code entry for
// every network source for LOGIN_LOCK_SEC (the screen, keypads and callers are not touched). That
// lock-out spares two kinds of network source, each still held by its own count: a paired phone
// (mod_login_req_t.apk_id) without a wrong code of its own within LOGIN_LOCK_SEC, and a source
// whose last code was accepted within LOGIN_LOCK_SEC. A guesser over many addresses is held to
// LOGIN_NET_TRIES judged codes a lock-out, and one more for each paired phone it names.
inline constexpr u32 LOGIN_NET_TRIES = 30;
inline constexpr u32 LOGIN_OK_ROWS = 16;            // network sources whose last code was accepted
inline constexpr u32 LOGIN_APK_ROWS = 16;           // paired phones with a recent wrong code

// The wrong-code count of one source (an address, a client kind, a keypad).
struct login_src_t {
    char key[LOGIN_SRC_SIZE];       // "" free
    u8 tries_left;                  // wrong codes still allowed before the lock-out
    u32 locked_flg;                 // code entry locked for this source until lock_end_sec
    u32 lock_end_sec;               // login_clock_fn second at which the lock-out ends
    u32 used_seq;                   // login_var.use_seq when the source last asked
};

// A network source whose last code was accepted, or a paired phone's last wrong code.
struct login_mark_t {
    char key[LOGIN_SRC_SIZE];       // the source key ("" free); unused for phones
    u32 apk_id;                     // the phone (0 free); unused for sources
    u32 sec;                        // login_clock_fn second of the code
};

struct login_var_t {
    // Counters by source, LOGIN_CLS_ROWS rows per kind in kind order. A row is free again once its
    // source has all its tries and no lock-out.
    login_src_t src[LOGIN_SRC_MAX];
    u32 use_seq;                    // grows with every request (least recently used row)
    u32 net_wrong_sec[LOGIN_NET_TRIES];     // the last wrong codes of network sources, in turn
    u32 net_wrong_idx;              // next slot of net_wrong_sec
    u32 net_wrong_cnt;              // slots written (up to LOGIN_NET_TRIES)
    u32 net_locked_flg;             // every network source locked until net_lock_end_sec
    u32 net_lock_end_sec;
    login_mark_t ok[LOGIN_OK_ROWS];         // sources spared by the network's lock-out
    login_mark_t apk_wrong[LOGIN_APK_ROWS]; // phones no longer spared by it
    u32 full_log_next_sec[LOGIN_CLS_NUM];   // a full table of the kind is logged again from then on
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
// The kind of source of a request's src_str ("" and unknown keys: LOGIN_CLS_NET).
login_cls_t login_src_cls(const char *key);

// Judges one request on the caller's thread and fills res (done last). The handler's event 41.
void login_req_proc(const mod_login_req_t *req, mod_login_res_t *res);
