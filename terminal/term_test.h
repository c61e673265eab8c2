// term_test.h: the TEST request of service work; MOD_TERM's thread.
#pragma once
#include "terminal/mod_term.h"

// TEST: the action of "type" / "act" ("par", "par2"), answered "act", "type", "res" ("1" done). 1.
int app_term_test_req_cfm(void *work, mxml_node_t *req, mxml_node_t *rsp);
// The text of the last element name anywhere under req; NULL when there is none.
const char *term_test_last_text(mxml_node_t *req, const char *name);
