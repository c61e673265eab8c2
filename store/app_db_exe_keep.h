// app_db_exe_keep.h: the durable copy of the outgoing queues that must outlive the process (SMS,
// voice calls, e-mails, receiving-centre reports). The runtime database stays in memory; a file in
// the data folder is attached to its connection as "keep", and temporary triggers write every
// insert, update and delete of those four queues into it inside the statement that changes the
// queue, so the queue change and its copy commit together (WAL journal, full syncs: a power cut
// keeps every committed change but the unsynced moves below). At the next start the rows are
// taken up again with their ids, tries, due times and ord; a row overdue by more than
// APP_DB_EXE_KEEP_LIFE_SEC is logged failed (through the caller's function) before it leaves the
// copy.
//
// A change that only moves a row's tries, due time or bearer needs no sync of its own: run through
// app_db_exe_keep_unsynced_exec, its commit is written into the file at once (a stop or a crash
// of the process keeps it) and reaches the storage with the next synced commit; a power cut before
// that takes the row up with its earlier tries and due time, which costs at most one more try.
// Inserts and deletes (a row queued, a row delivered) always commit with a full sync.
//
// When the file cannot be written (a full disk, an I/O error), the failed statement is run again
// without the copy and the queues go on in memory alone; app_db_exe_keep_resync writes the copy
// afresh from the queues and turns it on again once the file takes writes.
#pragma once
#include "runtime/types.h"
#include "store/svc_db.h"
#include "store/app_db_log.h"

enum app_db_exe_keep_q_t : u32 {
    APP_DB_EXE_KEEP_SMS = 0,            // tbl_exe_sms, app_db_exe_sms_rec_t
    APP_DB_EXE_KEEP_VOX = 1,            // tbl_exe_vox, app_db_exe_vox_rec_t
    APP_DB_EXE_KEEP_EMAIL = 2,          // tbl_exe_email, app_db_exe_email_rec_t (attachment read too)
    APP_DB_EXE_KEEP_VIG = 3,            // tbl_exe_vig, app_db_exe_vig_rec_t
    APP_DB_EXE_KEEP_Q_NUM = 4,
};
inline constexpr const char *APP_DB_EXE_KEEP_PATH = "data/queue.db";      // relative to the app folder
inline constexpr u32 APP_DB_EXE_KEEP_LIFE_SEC = 86400;     // a row due longer ago than this is not sent

// Writes the failed event-log row of a row given up at the start; rec is the queue's record
// (an e-mail's attachment is released by the caller afterwards).
typedef void (*app_db_exe_keep_fail_fn_t)(u32 queue, const void *rec);

struct app_db_exe_keep_res_t {
    u32 taken_cnt;                      // rows taken up again into the queues
    u32 failed_cnt;                     // rows past their life, logged failed
};

// Attaches the copy at path (made when missing; a file that fails its check is moved aside as
// "<path>.bad-<n>" and logged), takes its rows up into the empty queues, logs the ones past their
// life with fail_fn and removes them from the copy, raises the report counter
// (sys.info.vig_seq_num) to the highest ord taken up, and turns the mirroring on. Main thread, after
// the table installation and before any module thread. 1 when the copy is on.
u32 app_db_exe_keep_start(const char *path, app_db_exe_keep_fail_fn_t fail_fn, app_db_exe_keep_res_t *res);
// Detaches the copy (the mirroring stops); the databases' close does it too.
void app_db_exe_keep_stop(void);
u32 app_db_exe_keep_on_get(void);       // 1 while queue changes are written into the copy
// svc_db_conn_exec of one statement on the runtime database that only updates tries, due times or
// the bearer of queue rows, its commit into the copy unsynced (see above; inside an open
// transaction it commits with the transaction, synced). Any thread; its result.
u32 app_db_exe_keep_unsynced_exec(const char *sql, const svc_db_bind_t *bind, u32 bind_cnt, u32 *changes);
// The commits this thread made into the copy without a sync (runtime statements on the four queues
// or the copy's tables: during its engine step while svc_db_thread_ram_lazy_set is 1, or the one
// statement of another thread, whose sync the service runs here once the runtime mutex is free)
// made durable with one sync of the copy's write-ahead log; 1 when there were none or it synced.
// A failed sync turns the copy off (0): app_db_exe_keep_resync writes it afresh.
u32 app_db_exe_keep_step_sync(void);
// The copy's write-ahead log copied back into its file once it holds 1000 pages or more (no commit
// does it: a checkpoint syncs the log and the file, and would hold the runtime mutex across them
// on whatever thread committed). The engine's thread, between statements (app_db_pend_proc); while
// the engine runs no steps, the thread that commits does it. 1 when nothing is due or it is done.
u32 app_db_exe_keep_ckpt_proc(void);
// 1 while the copy is attached but off (a write or a sync of it failed): queue rows are in memory
// alone, so an engine step's log rows wait (app_db_pend) until the copy is written again.
u32 app_db_exe_keep_off_tst(void);
// The event-log rows of an engine step (their ids given), written into the copy before the step's
// configuration commit: a start that finds one not in the event log stores it there. 1 when written.
u32 app_db_exe_keep_log_put(const app_db_log_rec_t *rec, u32 cnt);
// The armed-area mask an engine step set, with the id of its last log row: a start that stores that
// row stores the mask too (app_db_exe_keep_start). 1 when written.
u32 app_db_exe_keep_msk_put(u32 log_id, u32 mask);
// Those rows once the configuration has them (their cnt ids), and the mask of the step.
u32 app_db_exe_keep_log_drop(const u32 *ids, u32 cnt);
// An event-log row of another thread handed to the engine's step (app_db_step_hand_put), written
// into the copy and synced: a start that finds it not in the event log stores it there. 1 when it
// is on the storage; 0 (the copy is off, or its write or sync failed): the caller stores it itself.
u32 app_db_exe_keep_log_hand(const app_db_log_rec_t *rec);
// While the copy is attached but off: writes it afresh from the queues in one commit and turns the
// mirroring on again; 1 when it is on. Any thread (the engine's, every few seconds).
u32 app_db_exe_keep_resync(void);
