// telephony/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"
#include "runtime/log.h"
#include "store/store.h"

int mod_gsm(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_pstn(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_remote(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

int svc_aud_install(u32 /*flag*/) { return 1; }

// The audio route arbiter of the audio service: nothing to switch yet.
int svc_audo_swi_set(u32 /*requester*/, u16 /*mask*/, u32 /*on*/)
{
    my_printf("[AUD ] svc_audo_swi_set: not built, route not switched\n");
    return 1;                               // callers go on with the call
}

// A receiving-centre report's outcome in the event log (the report queue's prune calls it).
void app_vig_log_write(u32 /*result*/, u32 /*channel_id*/, u32 /*bearer*/)
{
    my_printf("[VIG ] app_vig_log_write: not built, outcome not logged\n");
}
