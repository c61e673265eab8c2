// devices/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_pnp(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_photopir(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_relay(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_rf(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_rf_scan(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_rfia(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_sir(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_wire(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_repeater(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_bus(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_tagreader(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_concrf(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
