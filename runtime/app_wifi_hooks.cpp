// app_wifi_hooks.cpp: MOD_APP's Wi-Fi recovery calls, passed to the hooks the start-up sets.
#include "runtime/app.h"

namespace {
mod_app_wifi_hooks_t app_wifi_hooks = {};
}   // namespace

void mod_app_wifi_hooks_set(const mod_app_wifi_hooks_t &hooks) { app_wifi_hooks = hooks; }
const mod_app_wifi_hooks_t &mod_app_wifi_hooks_get(void) { return app_wifi_hooks; }

void mod_app_wifi_recover_set(u32 flag)
{
    if (app_wifi_hooks.recover_set) app_wifi_hooks.recover_set(flag);
}

u32 mod_app_wifi_recover_tst(u32 *sec) { return app_wifi_hooks.recover_tst ? app_wifi_hooks.recover_tst(sec) : 0; }

int mod_app_wifi_update(u32 force) { return app_wifi_hooks.update ? app_wifi_hooks.update(force) : 0; }
