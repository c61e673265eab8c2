// telephony/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_gsm(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_pstn(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_remote(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

int svc_aud_install(u32 /*flag*/) { return 1; }
int svc_gsm_install(u32 /*flag*/) { return 1; }
