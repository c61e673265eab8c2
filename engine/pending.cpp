// engine/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_cen(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_devcmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scenecmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scene(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

int app_cld_users_connected(u32 /*local_cnt*/, u32 /*remote_cnt*/) { return 1; }
