// term_dev.h: the device XML form (one device as an element whose children are its fields, in
// both directions) and the DEV page built on it; for the terminal's files and their tests.
#pragma once
#include "terminal/mod_term.h"

// What a reading gives besides the record.
inline constexpr u32 TERM_DEV_CHG_SIM_EXPIRE = 1, TERM_DEV_CHG_ENA = 2, TERM_DEV_CHG_DIS = 4,
                     TERM_DEV_CHG_GSM_DATA = 8;
struct term_dev_form_in_t {
    u32 chg_flg;                    // TERM_DEV_CHG_... of this item
    mxml_node_t *dev_list;          // a repeater's "dev_list" element (inside the item), NULL none
    char dt_str[20];                // the clock's "dt_str" as "YYYY-MM-DD hh:mm:00", "" none
    u32 ala_eve_msk_flg;            // 1: a siren's "ala_eve_msk" came and fits
    char ala_eve_msk[33];           // for the settings (the caller writes them)
    const char *refused;            // the first element whose value was refused, NULL none
};

// Appends the device's children (common elements, then its kind's, in the tables' order). *changed
// = 1 when the live Wi-Fi station or LAN addresses replaced stored ones (the caller stores rec).
// Secrets are written as TERM_SECRET_MASK. 1. The thread that lists the devices, one list at a time.
int app_term_menu_dev_element_to_xml(mxml_node_t *el, app_db_dev_rec_t *rec, u32 *changed);
// Reads an item into rec: the store's defaults, the stored device on "id", then the item's values
// in document order (an element counts only for the record's kind at that moment). A masked secret
// keeps the stored one. 0 when a value is refused (a text too long or with a control character,
// an area or notification text of other characters, a date that is not 12 digits, a Wi-Fi
// passphrase the writers would not take): in->refused names it and the item must not be stored.
// Writes nothing.
int app_term_menu_dev_element_from_xml(mxml_node_t *el, app_db_dev_rec_t *rec, term_dev_form_in_t *in);

// The DEV page (term_dev.cpp): (request, response, act) -> 1.
int app_term_menu_dev_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// The keypad pairing's waits, on its worker (tests replace it).
extern void (*term_dev_sleep_fn)(u32 ms);

// ---- internals shared by the form's files ----
namespace term_dev {
// The forms of a value.
enum form_t : u8 { DF_DEC, DF_SIGNED, DF_OPT, DF_TEXT, DF_AREA, DF_IPV4, DF_BITS, DF_FN };
enum : u16 {
    DE_RO = 1,                      // written, never read back
    DE_BOOL = 2,                    // read: stored as 0/1
    DE_SECRET = 4,                  // written masked, the mask read keeps the stored value
    DE_LEN = 8,                     // written with length bounds lo..hi
    DE_VAL = 16,                    // written with value bounds lo..hi
};
inline constexpr u16 NO_FIELD = 0xFFFF;
struct ctx_t;
struct el_t {
    const char *name;
    u8 form;
    u8 sel;                         // 0 every row; else the kind's selector must meet it
    u16 flg;                        // DE_...
    u16 off, size;                  // the field in app_db_dev_rec_t (NO_FIELD none)
    u16 pres;                       // DF_OPT: the presence field
    u16 max;                        // DF_TEXT: the longest text; DF_BITS: the count
    s16 lo, hi;                     // bounds written with DE_LEN / DE_VAL
    void (*wr)(mxml_node_t *el, const el_t &d, app_db_dev_rec_t *rec, ctx_t *ctx);     // DF_FN
    u32 (*rd)(mxml_node_t *n, const el_t &d, app_db_dev_rec_t *rec, ctx_t *ctx);       // DF_FN; 0 refused
};
struct kind_t {
    const char *name;
    u32 (*match)(const app_db_dev_rec_t *rec);
    const el_t *els;                // written in this order, read by name
    u32 cnt;
    u32 (*sel)(const app_db_dev_rec_t *rec);    // NULL: every element applies
};
struct ctx_t {
    term_dev_form_in_t *in;         // reading only
    u32 changed;                    // writing: the record was updated
    u32 fail;                       // reading: a value was refused
};
// Marks the reading failed by the element d (the first one is named).
void refuse(ctx_t *ctx, const el_t &d);

// Field access by offset.
u32 fld_u32(const app_db_dev_rec_t *rec, u16 off);
void fld_u32_set(app_db_dev_rec_t *rec, u16 off, u32 v);
char *fld_str(app_db_dev_rec_t *rec, u16 off);
// The text forms.
u32 dec_rd(const char *t);          // decimal; no number gives 0
s32 signed_rd(const char *t);
void dec_add(mxml_node_t *parent, const char *name, u32 v);
void signed_add(mxml_node_t *parent, const char *name, s32 v);
void area_add(mxml_node_t *parent, const char *name, u32 msk);
u32 area_rd(const char *t);
// One element written / read by its descriptor.
void el_write(mxml_node_t *parent, const el_t &d, app_db_dev_rec_t *rec, ctx_t *ctx);
void el_read(mxml_node_t *n, const el_t &d, app_db_dev_rec_t *rec, ctx_t *ctx);

// The kinds of each file, tried in order; the detector class has its own reading rules.
const kind_t *kind_com_get(const app_db_dev_rec_t *rec);           // term_dev_form_com.cpp: "ALARM" kinds
const kind_t *kind_other_get(const app_db_dev_rec_t *rec);         // term_dev_form_com.cpp: other categories
const kind_t *kind_out_get(const app_db_dev_rec_t *rec);           // term_dev_form_out.cpp
u32 sen_tst(const app_db_dev_rec_t *rec);                           // term_dev_form_sen.cpp
void sen_write(mxml_node_t *parent, app_db_dev_rec_t *rec, ctx_t *ctx);
void sen_read(mxml_node_t *n, const char *name, app_db_dev_rec_t *rec, ctx_t *ctx);
// What every element of one device list shares (the cameras, the sirens' settings text) is read
// once between list_begin and list_end; outside them, for each element.
void list_begin(void);
void list_end(void);
struct list_cache_t {
    u32 on;
    u32 cam_flg, set_flg;           // read already
    u32 cam_cnt;
    u32 cam_id[4];
    char cam_name[4][33];
    char ala_eve_msk[33];
};
list_cache_t &list_cache(void);
// The camera links of a detector or a wired input ("tvccs_initial_delay_sec", "tvccs").
void tvcc_write(mxml_node_t *parent, const app_db_dev_rec_t *rec);
void tvcc_read(mxml_node_t *tvccs, app_db_dev_rec_t *rec);
}   // namespace term_dev

// Field descriptors: the member, its offset and size.
#define TD_FLD(F) static_cast<u16>(offsetof(app_db_dev_rec_t, F)), static_cast<u16>(sizeof(((app_db_dev_rec_t *)nullptr)->F))
#define TD_OFF(F) static_cast<u16>(offsetof(app_db_dev_rec_t, F))
