// term_vig.h: the VIG page of the MENU request (term_vig.cpp): the receiving-centre channels.
#pragma once
#include "terminal/mod_term.h"

inline constexpr u32 TERM_VIG_EVE_NUM = 17;         // report kinds 0..16
int app_term_menu_vig_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act);
// One SAVE item applied to r (read from the store when it names a channel); the reason of a
// refusal in the log. NULL when the item may be written, else the element refused (missing or
// with a value the channel does not take).
const char *app_term_vig_item_apply(mxml_node_t *item, app_db_vig_rec_t *r);
