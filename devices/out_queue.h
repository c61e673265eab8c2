// out_queue.h: the command-queue pattern of the output-device modules (sirens, concentrators,
// tag readers, repeaters, photo-PIRs, relays). A request becomes rows of the module's command
// queue. A row queued while the module's 500 ms tick is stopped goes out at once and starts the
// tick; every tick then sends one due row, so rows leave at least a tick apart in queue order.
// With wait_flg the module waits for a row's transmit confirmation (busy), and a confirmation that
// never comes is turned into a failure by a guard time-out. A failed status command is queued
// again with one try less unless a newer row for the same device waits. The tick runs only while
// there is work: a row, a transmission outstanding or the module's own (more). Each module runs
// its queue on its own thread.
#pragma once
#include <map>
#include <vector>
#include "devices/devices.h"

inline constexpr u32 OUT_QUEUE_DATA_MAX = 512;
inline constexpr u32 OUT_QUEUE_GUARD_TICKS = 120;   // 60 s of 500 ms ticks without a confirmation
inline constexpr u32 OUT_QUEUE_TRY_NUM = 3;         // tries of a new command
inline constexpr u32 OUT_QUEUE_TICK_MS = 500;
inline constexpr u32 OUT_QUEUE_TICK_FIRST_MS = 600; // the first tick after a row sent at once

struct out_row_t {                  // one command, whatever the module's table
    u32 id;
    u32 dev_id;                     // target device
    u32 cmd;                        // the module's command code
    u32 live_cnt;                   // tries left
    u32 extra;                      // the relay's scene run; 0 for the others
    u32 len;
    u8 data[OUT_QUEUE_DATA_MAX];
};
struct out_cfm_t {                  // a transmit confirmation (radio or bus), or the guard's failure
    u32 dev_id;
    u32 tag;                        // the module's purpose code of the transmission
    u32 ok;                         // 1 sent
    u32 live_cnt;                   // the tries the request carried
    u32 extra;
    u32 len;
    u8 data[OUT_QUEUE_DATA_MAX];    // the transmitted attributes' data as returned
};
struct out_queue_ops_t {
    const char *name;               // module tag of the log lines ("SIR ")
    u32 wait_flg;                   // 1: one transmission at a time, freed by its confirmation
    u32 (*get)(out_row_t *row);     // pops the oldest due row; 1 when one was taken
    u32 (*put)(const out_row_t *row);   // queues a row due now; 1 queued
    u32 (*cnt)(u32 dev_id);         // rows queued for the device
    // Sends row to dev: 1 a transmission (or its self-posted answer) is on its way and *c holds
    // what the guard answers if nothing comes (dev_id, tag, live_cnt, extra, data); 0 nothing sent.
    u32 (*send)(const out_row_t *row, const app_db_dev_rec_t *dev, out_cfm_t *c);
    void (*cfm)(const out_cfm_t *c);    // the module's handling of a result
    struct out_queue_t *q;          // the module's queue state
    u32 timer_idx;                  // the module's 500 ms tick
    u32 (*more)(void);              // 1 while the module needs its tick besides the queue; NULL none
};
struct out_queue_t {
    u32 busy_flg;                   // 1 from a send until its confirmation
    u32 busy_tick;                  // ticks waited for it
    u8 seq;                         // last sequence number given, 0 before the first
    out_cfm_t pending;              // the guard's failure for the transmission outstanding
    u32 tick_run_flg;               // the tick runs
    u32 tick_first_flg;             // it runs its first, longer period after a row sent at once
};

void out_queue_ini(out_queue_t *q);
u8 out_queue_seq_next(out_queue_t *q);              // 1 .. 255, then 1 again
// One tick: the guard while busy, else one due row sent (a row whose device is gone is dropped);
// then the tick stops when nothing is left to do.
void out_queue_tick(out_queue_t *q, const out_queue_ops_t *ops);
// After a row was queued: with the tick stopped, one due row goes out now and the tick starts, its
// first period a tick and more (the timer counts whole 100 ms steps), so that the next row still
// leaves at least 500 ms after it. Nothing while the tick runs.
void out_queue_kick(const out_queue_ops_t *ops);
// Starts the tick when stopped, sending nothing now (work of the module's own, see more).
void out_queue_tick_need(const out_queue_ops_t *ops);
// A confirmation: frees the module and hands it on. With wait_flg one that arrives while nothing
// is outstanding is logged and dropped (the guard has already failed it).
void out_queue_cfm(out_queue_t *q, const out_queue_ops_t *ops, const out_cfm_t *c);
// The status retry: a failure with more than one try left and no other row for the device is
// queued again as cmd with one try less and the returned data. 1 when it was queued.
u32 out_queue_retry(const out_queue_ops_t *ops, const out_cfm_t *c, u32 cmd);
// A row for dev_id due now with data (len bytes, at most OUT_QUEUE_DATA_MAX), then the kick.
u32 out_queue_put(const out_queue_ops_t *ops, u32 dev_id, u32 cmd, u32 live_cnt, const void *data, u32 len, u32 extra = 0);

// Attributes in a transmit request's data: {u16 id (big-endian), u8 length, value}.
// Appends one to buf (len bytes used, room cap); 0 when it does not fit.
u32 out_attr_put(u8 *buf, u32 *len, u32 cap, u16 id, const void *val, u8 n);
// The value of the first attribute of data into out (room cap): its length, 0 when malformed.
u32 out_attr_first_val(const u8 *data, u32 len, u8 *out, u32 cap);

// The adapters of a device command queue of the store (app_db_exe_<T>, target column TARGET) to
// the rows of the pattern: <T>_q_get, <T>_q_put, <T>_q_cnt.
#define OUT_QUEUE_TABLE(T, TARGET)                                                                  \
    static u32 T##_q_get(out_row_t *row)                                                            \
    {                                                                                               \
        static app_db_exe_##T##_rec_t r;                                                            \
        if (!app_db_exe_##T##_get(&r)) return 0;                                                    \
        row->id = r.id;                                                                             \
        row->dev_id = r.TARGET;                                                                     \
        row->cmd = r.cmd;                                                                           \
        row->live_cnt = r.live_cnt;                                                                 \
        row->len = r.blob_len < sizeof(r.blob_buf) ? r.blob_len : sizeof(r.blob_buf);               \
        memcpy(row->data, r.blob_buf, row->len);                                                    \
        return 1;                                                                                   \
    }                                                                                               \
    static u32 T##_q_put(const out_row_t *row)                                                      \
    {                                                                                               \
        static app_db_exe_##T##_rec_t r;                                                            \
        app_db_exe_##T##_rec_getdef(&r);                                                            \
        r.TARGET = row->dev_id;                                                                     \
        r.cmd = row->cmd;                                                                           \
        r.live_cnt = row->live_cnt;                                                                 \
        if (row->len > sizeof(r.blob_buf)) return 0;                                                \
        r.blob_len = row->len;                                                                      \
        memcpy(r.blob_buf, row->data, row->len);                                                    \
        r.ts = svc_db_get_current_ts(&r.ts) && r.ts ? r.ts - 1 : 0;  /* due at once */             \
        return app_db_exe_##T##_put(&r);                                                            \
    }                                                                                               \
    static u32 T##_q_cnt(u32 dev_id)                                                                \
    {                                                                                               \
        char cond[48];                                                                              \
        snprintf(cond, sizeof(cond), #TARGET " = %u", dev_id);                                      \
        u32 n = 0;                                                                                  \
        return app_db_exe_##T##_rec_cnt_get(&n, cond) ? n : 0;                                      \
    }

// Transmissions of the output modules. The attribute list attrs (len bytes, attr_cnt attributes)
// goes to dev as a radio request (MOD_RF; routed through dev's repeater with rep_attr when it has
// one, rep_attr 0: always direct) or a bus request (MOD_BUS, node serial from sn_str). 1 posted, with *c the guard's failure.
u32 out_rf_send(const app_db_dev_rec_t *dev, u32 tag, u8 kind, u32 live_cnt, const u8 *attrs, u32 len, u8 attr_cnt,
                u32 rep_attr, u32 extra, out_cfm_t *c);
u32 out_bus_send(const app_db_dev_rec_t *dev, u32 tag, u32 live_cnt, const u8 *attrs, u32 len, u8 attr_cnt, u32 extra,
                 out_cfm_t *c);
// A radio or bus confirmation in the pattern's form.
void out_cfm_from_rf(const mod_rf_tx_msg_cfm_t *m, out_cfm_t *c);
// The device's configuration confirmed (ok 1: cfg_flg cleared, pending kind off) or finally failed
// (pending kind on, reported with fail_mode: 1 a state report, 0 live).
void out_cfg_result(const app_db_dev_rec_t *dev, u32 ok, u32 fail_mode = 1);

// The live devices matching where (a fixed condition text), in id order.
std::vector<app_db_dev_rec_t> out_dev_list(const char *where);
// A module's refresh: each device of where with a configuration pending gets it (queued as cmd,
// or handed to MOD_BUS by out_bus_cfg_refresh, fn naming the caller in the line of one not sent).
void out_queue_cfg_refresh(const out_queue_ops_t *ops, const char *where, u32 cmd);
void out_bus_cfg_refresh(const out_queue_ops_t *ops, const char *where, const char *fn);

// The answer to an SMS state query of a relay or a wired output: "<name> ON OK" when on, else
// "<name> OFF OK", to the sender's number, in the device's areas. 1 queued.
int out_sms_st_answ(const app_db_dev_rec_t *dev, const app_db_user_rec_t *sender, u32 on);

// The modules' queue states (each module's thread; tests read them).
extern out_queue_t sir_var, concrf_var, tagreader_var, repeater_var, photopir_var;

struct relay_var_t {
    out_queue_t q;                  // the queue (not waiting) and the sequence number
    std::map<u32, u8> newest;       // relay id -> sequence of the newest command issued
};
extern relay_var_t relay_var;       // MOD_RELAY's thread

// The status of the engine's command for one device of areas dev_msk, as the siren derives it for
// every kind (exit time, the recompute states 101..103, durations): 0 when the device gets nothing.
// m: the areas the command concerns (the current arming for 101..103); cap the existing areas;
// fixed_flg: sounds 3..10 last 180 s.
u32 out_status_derive(const mod_queue_status_t *cmd, u32 dev_msk, u32 m, u32 cap, u32 texit, u32 fixed_flg,
                      mod_queue_status_t *out);
