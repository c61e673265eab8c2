// term_vig.h: the VIG page of the MENU request (term_vig.cpp): the receiving-centre channels.
#pragma once
#include "terminal/mod_term.h"

inline constexpr u32 TERM_VIG_EVE_NUM = 17;         // report kinds 0..16
int app_term_menu_vig_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// One SAVE item applied to r (read from the store when it names a channel); the failure word's
// reason in the log. 1 when the item may be written.
u32 app_term_vig_item_apply(mxml_node_t *item, app_db_vig_rec_t *r);
