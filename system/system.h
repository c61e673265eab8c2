// system.h: the door of system/ (the process start and main loop, MOD_APP, the power-down sequence,
// MOD_UTILITY), the top of the house: it calls the doors below it, and none of them includes it.
#pragma once
#include "runtime/types.h"

// Sets the hooks through which the folders below reach the ones above them (the cloud link's
// enable flag for the TCP servers); the start-up calls it before the modules are installed.
void system_hooks_install(void);
