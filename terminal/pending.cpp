// terminal/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_login(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_term(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_touch(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

struct mod_term_ind_t;
int mod_term_ind_send(const mod_term_ind_t * /*ind*/) { return 1; }     // nobody to show it to yet
u32 mod_term_local_ses_cnt_get(void) { return 0; }
u32 mod_term_remote_ses_cnt_get(void) { return 0; }
