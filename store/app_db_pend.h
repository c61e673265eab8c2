// app_db_pend.h: the writes the storage refused, kept in memory and written again until they are
// stored (internal to store/; the door function app_db_pend_proc is in store.h). Kept: the
// settings row as last asked for (the arming state is one of its columns) and the event-log
// entries in their order, at most APP_DB_LOG_MAX, the oldest dropped first. Any thread.
#pragma once
#include "store/store.h"

// The settings record whose write failed on the storage; a later one replaces it.
void app_db_pend_set_put(const app_db_set_rec_t *rec);
// The settings row was written: nothing of it is kept any more.
void app_db_pend_set_drop(void);
// The kept settings record into *rec; 1 when there is one.
u32 app_db_pend_set_get(app_db_set_rec_t *rec);
// An event-log entry whose write failed on the storage, kept behind the others (its ts as made).
void app_db_pend_log_put(const app_db_log_rec_t *rec);
// Writes the kept entries in order while they are stored; 1 when none is left. Holds the
// configuration mutex, so no new entry is stored between them. While the queue copy is off
// (app_db_exe_keep_off_tst) it stores none.
u32 app_db_pend_log_flush(void);
// Kept entries.
u32 app_db_pend_log_cnt(void);
// Forgets everything kept (the databases are opened anew at start-up).
void app_db_pend_clear(void);

// The trim and insert of one entry with its own ts (app_db_log.cpp); 1 stored, rec->id set.
u32 app_db_log_rec_store(app_db_log_rec_t *rec);
