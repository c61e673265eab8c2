// terminal/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_touch(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// The factory-test page is not built: its presence flags are only kept.
#include <atomic>
namespace {
std::atomic<u32> fact_test_presence[5];
}
int app_term_fact_test_ind(void *eve, u32 type, u32 value, const char * /*text*/)
{
    if (!eve && type >= 1 && type <= 4) fact_test_presence[type] = value;
    return 1;
}
// MOD_TOUCH is not built: no touch screen answers, the request fails.
u32 mod_touch_req_cfm(u32 /*eve_id*/, void * /*par*/) { return 0; }
