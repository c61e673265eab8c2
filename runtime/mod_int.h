// mod_int.h: framework internals for the start-up and the tests.
#pragma once
#include "runtime/mod.h"

inline constexpr u32 MOD_THREAD_STACK_SIZE = 256 * 1024;   // module and framework threads
inline constexpr u32 MOD_SHUTDOWN_STEP_US = 500000;        // shutdown waits in 500 ms steps

// Tests: install another module table (NULL: mod_desc_tbl_def) before mod_install (1).
void mod_tbl_src_set(const mod_desc_t *tbl);
// Tests: change a watchdog limit after mod_install (1).
void mod_wdog_limit_set(u32 mod_id, u32 never_returned_ms, u32 never_called_ms);
// The factory-test handler that takes MOD_CEN's row in factory-test mode.
int mod_fact_test(u32 eve_id, u32 from_id, void *par);
