// term_pnp.h: the enrolment requests (PNP) and their progress Event; MOD_TERM's thread.
#pragma once
#include "devices/devices.h"
#include "terminal/mod_term.h"

// PNP: the action's request(s) to MOD_PNP and the answer "act", "res", "desc". 1.
int app_term_pnp_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
// The PNP Event of one MOD_PNP indication (the record is the payload's copy). 1.
int app_term_pnp_ind(mxml_node_t *eve, u32 step, app_db_dev_rec_t *rec, u32 result, const char *text);
// The "key" of a pressed automation remote: a dimmer's word as it is, else the bit's position
// (1 -> 0 ... 128 -> 7), 8 for any other value.
u32 app_term_pnp_key_get(const char *category, u32 word);
