// app_db_step.h: an engine step as one unit of durability. Between open and close on a thread, its
// event-log rows are kept with their ids given at once, its report numbers are kept in memory, and
// its queue rows commit into the queue copy without a sync. The close makes them durable in a
// fixed number of syncs whatever the step did: first the queue copy (its rows and the step's log
// rows written into it, one sync), then one configuration commit with the log rows and the report
// counters. A stop between the two is taken up at the next start (app_db_exe_keep_start stores the
// copy's log rows and counters), so a log row never outlives the rows it announced.
#pragma once
#include "runtime/types.h"
#include "store/app_db_log.h"

void app_db_step_open(void);            // this thread's step begins (no nesting: a second open is ignored)
u32 app_db_step_open_tst(void);         // 1 while this thread's step is open
// Ends this thread's step; 1 when everything it kept is stored (a log row the storage refused is
// kept by app_db_pend as any refused row is, 0). When the queue copy is off at the close (its sync
// failed, or a write of it), the log rows are kept the same way until it is written again (0); the
// report counters are stored all the same (a number skipped, never one given twice).
u32 app_db_step_close(void);

// For the store's own files: a log row of the step (its id given), a channel whose counter moved.
void app_db_step_log_put(const app_db_log_rec_t *rec);
void app_db_step_vig_put(u32 channel_id);
// The armed-area mask of tbl_set set in this thread's open step: stored in the step's one commit
// (and into the queue copy with its log rows); _get gives it to the step's own reads (1 when set).
void app_db_step_msk_put(u32 mask);
u32 app_db_step_msk_get(u32 *mask);

// Event-log rows of other threads handed to the engine's step. While the engine runs its steps
// (hand_ena_set 1 by its thread at its start, 0 at its exit, which stores what is left), the
// outcome row of a notification that another thread saves (app_db_log_save) is written into the
// queue copy and synced there, holding no lock a step
// takes across the sync, and stored in the configuration with the next step's one commit.
// hand_put: 1 when handed (its id given); 0 when the caller stores it itself. Any thread.
void app_db_step_hand_ena_set(u32 flag);
u32 app_db_step_hand_ena_get(void);
u32 app_db_step_hand_put(const app_db_log_rec_t *rec);
