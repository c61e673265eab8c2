// mod.h: the module framework: 46 modules, one thread and one pipe each, fixed 1280-byte messages.
#pragma once
#include <type_traits>
#include "runtime/types.h"
#include "runtime/mod_eve.h"

enum mod_id_t : u32 {
    MOD_APP = 0, MOD_CEN, MOD_CLOUD, MOD_COM, MOD_COUNTDOWN, MOD_DEVCMD, MOD_FING, MOD_GSM,
    MOD_IN, MOD_IND, MOD_LOGIN, MOD_NETMAN, MOD_OUT, MOD_PNP, MOD_PERIODIC, MOD_PHOTOPIR,
    MOD_POW, MOD_POW_BAT, MOD_PSC, MOD_PSTN, MOD_REMOTE, MOD_RELAY, MOD_RF, MOD_RF_SCAN,
    MOD_RFIA, MOD_RTC, MOD_SCENECMD, MOD_SIR, MOD_TCP, MOD_TERM, MOD_TOUCH, MOD_TVCC,
    MOD_WIFI, MOD_WIRE, MOD_SCENE, MOD_REPEATER, MOD_WIFI_EVE, MOD_UTILITY, MOD_ZEL, MOD_SSH,
    MOD_BUS, MOD_TAGREADER, MOD_CONCRF, MOD_PPP, MOD_IOT, MOD_SELF,
    MOD_NUM                     // 46: every module as a destination, no module as a sender
};
static_assert(MOD_SELF == 45 && MOD_NUM == 46);

inline constexpr u32 MOD_MSG_SIZE = 1268;
inline constexpr u32 MOD_PIPE_SIZE = 262144;

typedef int (*mod_handler_t)(u32 eve_id, u32 from_id, void *par);

struct mod_desc_t {
    const char *name;           // "MOD_APP" ...
    mod_handler_t handler;
    u32 par_size;               // largest parameter record the module receives
    u32 pipe_size;
};
// The module table of the running panel (the start-up's, system/mod_desc_tbl.cpp), handed over
// before mod_install (1); without one, mod_install fails.
void mod_tbl_set(const mod_desc_t *tbl);

struct mod_msg_t {
    u32 eve_id;                 // mod_eve_id_t
    u32 from_id;                // sender, MOD_NUM for none
    u32 has_par;                // 1 when par carries a parameter
    u8 par[MOD_MSG_SIZE];
};
static_assert(sizeof(mod_msg_t) == 1280);

// The timer event's parameter (MOD_EVE_SYSTEM_TIMER).
struct mod_timer_par_t {
    u32 timer_idx;
    u32 param;
};
static_assert(sizeof(mod_timer_par_t) == 8);

// The reply pair of the synchronous requests: the receiver writes result, then done.
struct mod_reply_t {
    volatile u32 done;
    volatile u32 result;
};

// 1: builds the framework, registers the 46 modules, starts the watchdog, install calls, start
// broadcast; 0 when a registration failed. 0: shuts the framework down; 1 when it was installed.
int mod_install(u32 flag);
int mod_register(u32 mod_id, mod_handler_t handler, u32 pipe_size);
int mod_ena(u32 mod_id, u32 flag);
u32 mod_get_self_id(void);
// The calling thread speaks as mod_id (mod_get_self_id, the sender of its posts) until the id it
// returns is put back: a module's work done on another thread while that module's lock is held.
u32 mod_self_id_swap(u32 mod_id);
void mod_wdog_eve_all_resync(void);

// Posting: the parameter record's own size is copied (at most MOD_MSG_SIZE), the rest is zero.
// 1 written (broadcast: at least one and none failed), 0 not.
int mod_send_len(u32 dest_id, u32 eve_id, const void *par, u32 par_len);
int mod_send_from_len(u32 dest_id, u32 from_id, u32 eve_id, const void *par, u32 par_len);

template <class T>
inline int mod_send(u32 dest_id, u32 eve_id, const T *par)
{
    static_assert(!std::is_void_v<T>, "use mod_send_len for untyped parameters");
    static_assert(sizeof(T) <= MOD_MSG_SIZE, "parameter record larger than MOD_MSG_SIZE");
    return mod_send_len(dest_id, eve_id, par, par ? sizeof(T) : 0);
}
inline int mod_send(u32 dest_id, u32 eve_id, std::nullptr_t) { return mod_send_len(dest_id, eve_id, nullptr, 0); }
template <class T>
inline int mod_send_from(u32 dest_id, u32 from_id, u32 eve_id, const T *par)
{
    static_assert(!std::is_void_v<T>, "use mod_send_from_len for untyped parameters");
    static_assert(sizeof(T) <= MOD_MSG_SIZE, "parameter record larger than MOD_MSG_SIZE");
    return mod_send_from_len(dest_id, from_id, eve_id, par, par ? sizeof(T) : 0);
}
inline int mod_send_from(u32 dest_id, u32 from_id, u32 eve_id, std::nullptr_t)
{
    return mod_send_from_len(dest_id, from_id, eve_id, nullptr, 0);
}

// Reply blocks of the synchronous requests. They live in a pool, not on the caller's stack, so an
// answer that comes after its caller stopped waiting lands in memory that nobody else uses until the
// answer has come. The first u32 of every block is its done word, written last by the answerer.
inline constexpr u32 MOD_REPLY_SIZE = 256;      // the largest reply block
inline constexpr u32 MOD_REPLY_NUM = 32;
// A zeroed block of size bytes (at most MOD_REPLY_SIZE); NULL when none is free (logged).
void *mod_reply_alloc(u32 size);
// Polls the done word every 10 ms: 1 done; 0 after timeout_ms, or when dest_id's thread has ended.
int mod_reply_wait(void *blk, u32 dest_id, u32 timeout_ms);
// Gives the block back; one not yet answered is kept aside until its answer comes.
void mod_reply_free(void *blk);

// Messages queued to the module and not yet read (its handler gathers a burst's work by it).
u32 mod_msg_cnt_get(u32 mod_id);

// Framework internals that tests read.
u32 mod_run_tst(u32 mod_id);              // 1 while the module's thread runs
u32 mod_thread_cnt_get(void);

// Module handlers of the runtime (the others are declared in their folders' doors).
int mod_self(u32 eve_id, u32 from_id, void *par);
