// app_db_dev_int.h: internals of the device store shared by its files and its tests: the class
// descriptor tables of the parameter rows, the messages the store sends, the statement counter.
#pragma once
#include <initializer_list>
#include "store/app_db_dev.h"

// Read conversions of a parameter row.
enum dev_par_conv_t : u8 {
    DEV_PAR_U = 0,      // unsigned decimal, the same 32 bits back
    DEV_PAR_S,          // signed decimal; the same 32 bits back for -2^31 .. 2^32-1, else 0
    DEV_PAR_F,          // flag: signed decimal, 1 when non-zero
    DEV_PAR_T,          // text of at most `aux` characters, else left empty
    DEV_PAR_S16,        // signed decimal kept in a 16-bit field
    DEV_PAR_KEY,        // remote key `aux`'s value: S for key types 1..6, U for 7..9, else ignored
};
enum dev_par_grp_t : u8 {
    DEV_PAR_GRP_NONE = 0,
    DEV_PAR_GRP_HEAD = 1,   // counts like the common columns: a change bumps the configuration version
    DEV_PAR_GRP_CFG = 2,    // configuration block: a change marks the configuration pending
};

// One parameter of a class. A row is written when wr_msk meets the class's write selector of the
// record and applied when rd_msk meets its read selector; the class table is the write order.
struct dev_par_desc_t {
    u16 par_id;
    u8 conv;                // dev_par_conv_t
    u8 grp;                 // dev_par_grp_t
    u8 wr_msk, rd_msk;
    u8 aux;                 // DEV_PAR_T: the longest text; DEV_PAR_KEY: the key index
    u16 off, size;          // the field in app_db_dev_rec_t
};

struct dev_cls_t {
    const char *name;                               // "sirens", ... (tests and traces)
    const dev_par_desc_t *desc;
    u32 cnt;
    u32 (*wr_sel)(const app_db_dev_rec_t *rec);     // NULL: 1
    u32 (*rd_sel)(const app_db_dev_rec_t *rec);     // NULL: 1
};

// The class of a record by the class list; NULL when the device has no parameters.
const dev_cls_t *dev_cls_get(const app_db_dev_rec_t *rec);
// Every class table (tests walk them).
const dev_cls_t *dev_cls_tbl_get(u32 *cnt);
// 1 when a field of group grp differs between the two records (class of a).
u32 dev_par_grp_diff(const app_db_dev_rec_t *a, const app_db_dev_rec_t *b, u32 grp);
// Writes the parameter rows of the record's class (inside the caller's transaction).
u32 dev_par_rec_insert(const app_db_dev_rec_t *rec);
// Applies one stored row to the record (class from its common fields); unknown ids ignored.
void dev_par_apply(app_db_dev_rec_t *rec, u32 par_id, const char *val, u32 len);
// Reads the rows of the record's device into it; 0 when the query could not be opened.
u32 dev_par_rec_read(app_db_dev_rec_t *rec);

// Conversions of the row reader.
u32 dev_conv_u32(const char *text, u32 len);    // unsigned decimal, no digit check, modulo 2^32
u32 dev_conv_s32(const char *text);             // DEV_PAR_S
u32 dev_conv_flg(const char *text);             // DEV_PAR_F

// The statements the store ran on this thread (benchmarks and tests).
u64 app_db_dev_stmt_cnt_get(void);
void dev_stmt_cnt_inc(void);

// ---- messages sent by the store ----
inline constexpr u32 DEV_VDEV_CFG_BIT = 0x08000000;   // the configuration-pending kind of MOD_CEN

struct dev_cen_act_msg_t {      // MOD_EVE_CEN_DEV_ACT, MOD_CEN's device-activity record
    u32 mode;                   // 0 live report
    app_db_dev_rec_t dev;
    u32 eve_msk;                // one kind bit
    u32 on_flg;
    u32 radio_word;
    u8 signal;
    u8 pad[475];
};
static_assert(sizeof(dev_cen_act_msg_t) == 972);

struct dev_cfg_msg_t {          // the configuration events of the field modules
    u8 tries;                   // 0: the receiver's default
    u8 pad[3];
    app_db_dev_rec_t dev;
};
static_assert(sizeof(dev_cfg_msg_t) == 484);

struct dev_wire_line_force_t {  // MOD_EVE_WIRE_LINE_FORCE
    u32 res0, res1;             // 0
    u32 line;                   // 0..21
    u32 new_mode, old_mode;     // cfg_wire_in_mode
};
static_assert(sizeof(dev_wire_line_force_t) == 20);

// ---- the store's own helpers across its files ----
extern const struct app_db_tbl_t dev_tbl;       // tbl_dev
extern const struct app_db_tbl_t dev_par_tbl;   // tbl_dev_par
// The first row matching where (bound parameters) with its parameters; 1 when read.
u32 dev_rec_first_get(app_db_dev_rec_t *rec, const char *where, const svc_db_bind_t *bind, u32 bind_cnt,
                      const char *order);
// The event-log entry of a device change (not for the built-in devices).
void dev_pgm_log_tst_act(u32 eve, const app_db_dev_rec_t *rec, u32 ok);
// The scene of a generic IoT device, kept in step with the device (inside the write's transaction).
u32 dev_iot_scene_upd(const app_db_dev_rec_t *rec);
// Shared by the insert (app_db_dev.cpp) and the update (app_db_dev_upd.cpp).
u32 dev_code_is(const char *field, const char *code);      // 1 when a catalogue code field is code
u32 dev_sub_in(const app_db_dev_rec_t *rec, std::initializer_list<const char *> codes);
u32 dev_exec(const char *sql, const svc_db_bind_t *b, u32 n, u32 *changes);     // counted
// The parameter rows and an IoT device's scene; 1 when written.
u32 dev_rows_write(const app_db_dev_rec_t *rec);
// Queues the KO log entry of a failed device write for after the rollback.
void dev_ko_after_rollback(u32 eve, const app_db_dev_rec_t *rec);


// The SIM PIN that a new modem communicator gets (the SIM's factory PIN, not a panel secret).
inline constexpr const char *APP_DB_DEV_GSM_PIN_DEF = "4821";
