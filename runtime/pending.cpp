// runtime/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/log.h"
#include "runtime/mod.h"

int mod_utility(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_fact_test(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

#include "runtime/prog.h"
#include "runtime/timer.h"

int svc_ldr_install(u32 /*flag*/) { return 1; }

// The co-processor firmware flasher is not built: a flash is reported as failed.
int svc_ldr_proc(u8 *result)
{
    my_printf("[SLDR] svc_ldr_proc: flasher not built\n");
    if (result) *result = 2;
    return 1;
}
