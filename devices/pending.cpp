// devices/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_bus(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// The bus-radio keyfob's rolling-code check: nothing is accepted until the bus module checks it.
struct app_db_dev_rec_t;
struct mod_cen_bus_rf_dev_t;
int mod_bus_dev_rem_roll_algo(const app_db_dev_rec_t * /*dev*/, const mod_cen_bus_rf_dev_t * /*rep*/) { return 0; }
