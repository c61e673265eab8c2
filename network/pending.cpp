// network/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_cloud(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_com(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_fing(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_netman(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_tcp(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_wifi(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_wifi_eve(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_zel(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_ssh(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_ppp(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_iot(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
