// system_hooks.cpp: the hooks the start-up sets, each to the function of the folder above that
// answers it.
#include "network/network.h"
#include "system/system.h"
#include "transport/transport.h"

void system_hooks_install(void)
{
    tcp_cloud_ena_hook = mod_cloud_ena_tst;
}
