// system.h: the door of system/ (the process start and main loop, MOD_APP, the power-down sequence,
// MOD_UTILITY), the top of the house: it calls the doors below it, and none of them includes it.
#pragma once
#include "runtime/mod.h"
#include "runtime/utility.h"

// Sets the hooks through which the folders below reach the ones above them (the terminal
// indications and factory-test flags of the runtime's modules, the power-down thread, the clock's
// minute report, the audio state of the factory test, the Wi-Fi gateway of the route writer,
// MOD_APP's Wi-Fi recovery, the cloud link's enable flag for the TCP servers); the start-up calls
// it before the database start and the modules' install.
void system_hooks_install(void);

// ---- the module table (mod_desc_tbl.cpp): every module's descriptor, in module-id order; the
// start-up hands it to the framework (mod_tbl_set) before mod_install ----
extern const mod_desc_t mod_desc_tbl_def[MOD_NUM];

// ---- the process (main.cpp, prog_main.cpp) ----
int prog_main(int argc, char **argv);      // the exit status: 0 after a normal shutdown
// 1 starts the local screen program (MOD_APP), 0 ends it (the main thread at exit).
int prog_qt_install(u32 flag);

// ---- MOD_APP (mod_app.cpp) ----
int mod_app(u32 eve_id, u32 from_id, void *par);
// MOD_APP's Wi-Fi recovery and network settings; the rest of the house reaches them through
// mod_app_wifi_recover_set, mod_app_wifi_recover_tst and mod_app_wifi_update (runtime/app.h).
void app_wifi_recover_set(u32 flag);
u32 app_wifi_recover_tst(u32 *sec);
int app_wifi_update(u32 force);

// ---- the power-down thread (mod_pow_pd.cpp), with MOD_POW's state (runtime/board.h) ----
struct pow_pd_t;
void pow_pd_pass(pow_pd_t *pd);
int pow_pd_thread_start(void);              // once; 1 running
int pow_pd_thread_end_wait(u32 ms);         // after the exit flags: 1 once the thread has ended

// ---- MOD_UTILITY (mod_utility.cpp), with its requests (runtime/utility.h) ----
struct utility_var_t {
    u32 run_flg;                    // a backup runs (timer 22)
    u32 scan_flg;                   // the access-point scan was started
    u32 mode;                       // utility_mode_t
    u32 step;                       // 0, 1, 2, 9, 10; UTILITY_STEP_DONE when finished
    u32 sub_step, sub_num;
    u32 res;                        // 1 the last operation done, 0 failed
    char cmd_str[129];              // the last command, for the log
    char name_str[UTILITY_NAME_SIZE];   // "%04d%02d%02d%02d%02d%02d" (UTC), ".tar.gz" once packed
};
extern utility_var_t utility_var;   // MOD_UTILITY's thread only

// Runs a program (no shell) and logs "[UTIL] utility_system <command> res: <status>"; 1 when
// it ended with 0. Any thread.
int utility_system(const char *const *argv);
int mod_utility(u32 eve_id, u32 from_id, void *par);
