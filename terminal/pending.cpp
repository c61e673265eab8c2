// terminal/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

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
