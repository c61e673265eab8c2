// mod_int.h: framework internals for the start-up and the tests.
#pragma once
#include "runtime/mod.h"

inline constexpr u32 MOD_SHUTDOWN_STEP_US = 500000;        // shutdown waits in 500 ms steps
// Delivery under load: a sender to a module with more than MOD_Q_SOFT_PIPES pipes' worth of messages
// queued waits up to MOD_Q_WAIT_MS for room, then queues anyway; beyond MOD_Q_HARD_PIPES pipes' worth,
// display and raw-log events are dropped. Overloads are reported at most once per MOD_Q_REPORT_MS.
inline constexpr u32 MOD_Q_SOFT_PIPES = 2;
inline constexpr u32 MOD_Q_HARD_PIPES = 20;
inline constexpr u32 MOD_Q_WAIT_MS = 100;
inline constexpr u32 MOD_Q_REPORT_MS = 60000;
// An overflow queue that held more than this many messages gives its memory back once it is empty.
inline constexpr u32 MOD_Q_TRIM_CNT = 64;

// Tests: install another module table (NULL: the one of mod_tbl_set) before mod_install (1).
void mod_tbl_src_set(const mod_desc_t *tbl);
// Tests: change a watchdog limit after mod_install (1).
void mod_wdog_limit_set(u32 mod_id, u32 never_returned_ms, u32 never_called_ms);
// The factory-test handler that takes MOD_CEN's row in factory-test mode.
int mod_fact_test(u32 eve_id, u32 from_id, void *par);

// Tests: every post goes to the hook instead of a pipe (NULL restores delivery).
typedef int (*mod_send_hook_t)(u32 dest_id, u32 from_id, u32 eve_id, const void *par, u32 par_len);
void mod_send_hook_set(mod_send_hook_t hook);

// Diagnostics of the simulated board: messages delivered per module and event kind.
struct mod_stat_t {
    u32 msg_cnt;                // messages handled
    u32 timer_cnt;              // timer events handled
    u32 countdown_cnt;          // countdown expiries handled
};
int mod_stat_get(u32 mod_id, mod_stat_t *st);
