// runtime/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/log.h"
#include "runtime/mod.h"

// The start sequence (co-processor check, start requests) is not built: MOD_APP only enables
// every module, so that their queued messages are read, and sends the start requests of the
// power supply, the battery and the engine's tick.
int mod_app(u32 eve_id, u32 /*from_id*/, void * /*par*/)
{
    if (eve_id != MOD_EVE_START) return 1;
    my_printf("[APP ] mod_app: start sequence not built, every module enabled\n");
    for (u32 i = 0; i < MOD_NUM; i++) mod_ena(i, 1);
    mod_send_len(MOD_POW, 61, nullptr, 0);                  // MOD_EVE_POW_START
    mod_send_len(MOD_POW_BAT, 59, nullptr, 0);              // MOD_EVE_POW_BAT_START
    mod_send(MOD_CEN, MOD_EVE_CEN_TIMER_START, nullptr);   // the central module's start request
    return 1;
}
int mod_periodic(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

