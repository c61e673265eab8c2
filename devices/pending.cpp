// devices/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_pnp(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
