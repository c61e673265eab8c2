// store.h: the door of store/ (the database service, the table modules of the configuration and
// runtime databases, the device store, the event log, the catalogue and texts). Other folders
// include only this header; it gathers the headers of the store's parts, one line each.
//
// Locking: SYS_MUTEX_DB (configuration database), SYS_MUTEX_DB_LOG (event log) and
// SYS_MUTEX_DB_EXE (runtime database) are always taken in this order.
#pragma once
#include "runtime/types.h"
#include "store/svc_db.h"           // the database service
#include "store/app_db_cfg.h"       // small configuration tables and the settings
#include "store/app_db_exe.h"       // runtime state tables
#include "store/app_db_dev.h"       // the device record
#include "store/app_db_user.h"      // users and caller matching
#include "store/app_db_vig.h"       // receiving-centre channels
#include "store/app_db_scene.h"     // scenes and their actions
#include "store/app_db_install.h"   // installation, small store functions, the Wi-Fi records, export files

// ---- The database steps of the start-up (store_start.cpp, store_hooks.cpp) ----
// Opens or restores or wipes the configuration database, installs the tables, migrates the
// settings; 1 ok, 0 shut down.
int prog_db_start(void);
// The hooks through which the runtime reads the store (clock configuration, number of areas);
// set before the database start-up, so that the installation's own devices see the areas.
void prog_db_hooks_install(void);
// Start reasons into the event log (after the modules are installed).
void prog_db_start_log(void);
// The failed event-log row of a queued notification the database start gives up (queue one of
// app_db_exe_keep_q_t, rec its queue's record): the telephony's, set by the start-up before the
// database start; unset, the queue copy's own log line.
extern void (*prog_db_keep_fail_hook)(u32 queue, const void *rec);
// What the store asks of the folders above, set by the start-up before the database start
// (store_hooks.cpp); unset, each call does nothing and answers 0.
extern u32 (*app_db_scene_init_ena_hook)(u32 x);   // engine/: the scene schedule is rebuilt
extern u32 (*app_db_ppp_run_tst_hook)(void);       // network/: 1 while the modem's data link runs
// A mail or an IP report the prunes gave up, in the event log (mail_camera/, telephony/).
extern void (*app_db_email_out_log_hook)(u32 ok, const app_db_dev_rec_t *dev, u32 user_id, const char *text);
extern void (*app_db_vig_log_hook)(u32 result, u32 channel_id, u32 bearer);

// ---- The installation of the tables (app_db_install.cpp) ----
// Creates and migrates every table with its factory contents; 1 when the databases are ready,
// 0 after "APP DB INSTALL KO failure!". carrier: the carrier-board device kept across a factory
// reset, or NULL. Main thread, before any module thread.
u32 app_db_install(u32 mode, const app_db_dev_rec_t *carrier);

// ---- Device store ----
// The live device of that category and subcategory with ord 0 into *out (may be NULL); 1 if found.
u32 app_db_dev_unique_info_get(app_db_dev_rec_t *out, const char *category, const char *subcategory);
// Rewrites the device and its parameters when anything differs; *changed 1 when written.
u32 app_db_dev_rec_update(app_db_dev_rec_t *rec, u32 *changed);

// ---- Writes the storage refused (app_db_pend.cpp) ----
// The settings row (the arming state with it) and the event-log entries whose write failed on the
// storage are kept in memory, read back as the panel's own, and written again here, every 5 s of
// the seconds given, until they are stored; with nothing kept a failing storage is probed the same
// way. 1 while the storage fails or a write is kept (the storage trouble), 0 when all is stored.
// A report number not stored and a queues' copy that is off count as kept: the copy, off since a
// write of it failed or not attached since the start, is written afresh every 5 s until it is on.
// Each call also takes the report numbers other threads gave into the caller's open engine step
// (app_db_vig_seq_hand_proc), and copies the queue copy's long write-ahead log back into it
// (app_db_exe_keep_ckpt_proc). The engine's thread, once a second.
u32 app_db_pend_proc(u32 sec);

// ---- Event log (app_db_log.h) and the runtime queues (app_db_exe_queue.h) ----
#include "store/app_db_log.h"
#include "store/app_db_exe_queue.h"
#include "store/app_db_exe_keep.h"     // the queues' copy that outlives the process
#include "store/app_db_step.h"         // an engine step's writes made durable together

// ---- Catalogue and language texts ----
#include "store/app_info.h"
