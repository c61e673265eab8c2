// term_walk.h: the TEST page of the MENU request (term_walk.cpp): the installer's walk test, the
// single tests and their Events. MOD_TERM's thread.
#pragma once
#include <string>
#include "terminal/mod_term.h"

// INIT, START, STOP, LOAD, EXE; 1.
int app_term_menu_test_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// The result Event of a test (kind 0 OK, 1 KO, 2 CHECKED, 3 picture ready, 4 picture failed); 1.
int app_term_menu_test_result_ind(mxml_node_t *eve, u32 dev_id, u32 kind, u32 eve_id);
// The radio level meter Event: one item per channel with its signed level; 1.
int app_term_menu_test_meter_ind(mxml_node_t *eve, u32 cnt, const s16 *levels);

// The device page's number of each live alarm device, as the installer reads it: main rows
// counted in the page's order (parent_id, ord), a child the number of its main row and the letter
// of its ord ("3a", "3b" ...). dev_id -> number; "" for a device that is not listed.
struct term_walk_idx_t {
    u32 id, parent_id, ord;
};
// Numbers rows given in the page's order; out[i] belongs to rows[i].
void term_walk_idx_number(const term_walk_idx_t *rows, u32 n, std::string *out);
// The area text of a device on the page: a remote control's keys, a tag's or tag reader's three
// area parameters, else its area mask.
u32 term_walk_area_msk(const app_db_dev_rec_t &d);

// The neighbours the page calls (the channel, camera and e-mail modules; tests replace them).
struct term_walk_fn_t {
    void (*sms_test)(const char *telnum, const char *text, u32 area_msk);
    void (*vox_test)(u32 kind, const char *telnum, u32 area_msk, u32 bearer);
    void (*vig_test)(u32 channel_id, const char *telnum, u32 bearer);
    void (*email_test)(const char *to, const char *text, u32 bearer);
    u32 (*tvcc_test)(const app_db_dev_rec_t *dev);
};
extern term_walk_fn_t term_walk_fn;
inline constexpr u32 TERM_WALK_PIC_AGE_SEC = 60;    // a test picture older than this is not shown
