// term_set.h: the SET page of the MENU request (term_set.cpp): the panel settings as one table of
// elements that LOAD and SAVE share, the follow-ups of a SAVE, and the factory erase
// (term_set_erase.cpp). For the page table and its tests. MOD_TERM's thread unless said otherwise.
#pragma once
#include <string>
#include "terminal/mod_term.h"

int app_term_menu_set_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);

// The follow-up groups a change marks, run after the write in the order of their bits.
enum term_set_grp_t : u32 {
    SET_GRP_GENERAL = 1u << 0,      // written, nothing more
    SET_GRP_POW_DOWN = 1u << 1,     // cloud_pow_down_ena_flg changed: its users' app bits
    SET_GRP_REED = 1u << 2,
    SET_GRP_CLOUD = 1u << 3,
    SET_GRP_IOT = 1u << 4,
    SET_GRP_VOLUME = 1u << 5,
    SET_GRP_BAT_QUEUE = 1u << 6,
    SET_GRP_AREA_MATCH = 1u << 7,
    SET_GRP_LANG = 1u << 8,
    SET_GRP_REGION = 1u << 9,
    SET_GRP_PERIODIC = 1u << 10,
    SET_GRP_WIZARD = 1u << 11,
    SET_GRP_SIRENS = 1u << 12,
    SET_GRP_BUS = 1u << 13,
};

// How an element reads and writes its field.
enum term_set_form_t : u8 {
    SET_FORM_NUM,           // unsigned decimal; stored as the value times scale
    SET_FORM_FLAG,          // 0 or 1; any nonzero number reads as 1
    SET_FORM_MONITOR,       // a flag stored as TERM_SET_MONITOR_SEC or 0
    SET_FORM_PORT,          // 1..65535, at most 5 digits
    SET_FORM_TEXT,          // a text that fits its field
    SET_FORM_SECRET,        // a text shown as TERM_SECRET_MASK; the mask given back keeps it
    SET_FORM_EVE,           // a notification-kind text (20 letters)
    SET_FORM_SHOWN,         // a port shown only
    SET_FORM_OWN,           // read and written by the page itself (lang, region, step, pow, ...)
};
enum term_set_rec_id_t : u8 { SET_REC_SET, SET_REC_DISP, SET_REC_POW };

struct term_set_elem_t {
    const char *name;
    term_set_form_t form;
    term_set_rec_id_t rec;          // the record that holds the field
    u16 ofs, size;                  // the field in its record
    u32 scale;                      // SET_FORM_NUM: stored = value x scale
    u32 grp;                        // term_set_grp_t marked by a change
};
inline constexpr u32 TERM_SET_MONITOR_SEC = 60;
inline constexpr u32 TERM_SET_WIZARD_DONE = 16;
// The elements in the order of the LOAD answer.
extern const term_set_elem_t term_set_elem_tbl[];
extern const u32 term_set_elem_cnt;

// The three rows a page action works on.
struct term_set_ctx_t {
    app_db_set_rec_t set;
    app_db_dev_rec_t disp;          // the local display "ALA003"
    app_db_dev_rec_t pow;           // the power-supply unit "ALA101"
};
// What an apply answers for a value it does not take (the field unchanged): the SAVE is refused.
inline constexpr u32 TERM_SET_REFUSED = 1u << 31;
// Applies one SAVE value by the element's form; the groups it marks (0: the same value, or shown
// only), TERM_SET_REFUSED when the value does not fit the element.
u32 app_term_set_elem_apply(term_set_ctx_t *c, const term_set_elem_t &e, const char *text);
// The LOAD text of one element of the table's own forms ("" for SET_FORM_OWN).
std::string app_term_set_elem_show(const term_set_ctx_t &c, const term_set_elem_t &e);

// The requester of a SAVE, for the wizard's end.
struct term_set_who_t {
    const char *source;             // the Request's "source"
    const char *kind;               // its "__com_source_type"
};
// The "desc" of an ERROR answer whose time zone could not be applied (the SET and DEV pages).
inline constexpr const char *TERM_SET_DESC_TZONE = "TZONE";
// Runs the follow-ups of the marked groups in order, after the rows were written; before is the
// settings row as it was. 0 when the region's zone could not be applied to the clock (the rest is
// done).
u32 app_term_set_followups(u32 grp, const term_set_ctx_t &c, const app_db_set_rec_t &before, const term_set_who_t &who);

// The speaker's default level of the volume follow-up (the audio service; tests replace it).
extern int (*term_set_vol_fn)(u32 kind, u32 value);

// The factory erase, run on a worker thread so that its answer leaves first. Its steps go through
// these calls (tests replace the table).
struct term_set_erase_ops_t {
    void (*start)(void);                                    // runs app_term_set_erase_run elsewhere
    int (*fact_res_inc)(void);                              // 1 counted
    int (*psc_req)(u8 code, const u8 *data, u32 n);         // 1 confirmed
    void (*wait_ms)(u32 ms);
    void (*reboot)(void);                                   // does not return on the board
};
extern const term_set_erase_ops_t term_set_erase_board_ops;
extern const term_set_erase_ops_t *term_set_erase_ops;
// Starts the erase unless one was started already. MOD_TERM's thread.
void app_term_set_erase_req(void);
// The erase itself: counter, the co-processor's radio and bus devices, one second, the database,
// the custom voices, the camera pictures, the reboot. 0 when the counter could not be raised.
int app_term_set_erase_run(void);
