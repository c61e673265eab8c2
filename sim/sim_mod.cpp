// sim_mod.cpp: a module handler that hangs, for the watchdog. In the panel process every module's
// handler is wrapped: MOD_EVE_SIM_STALL {u32 ms} holds the module's thread inside its handler call
// for that long, as a handler that hangs would; every other event goes to the module's own handler.
#include <cstring>
#include <utility>
#include <unistd.h>
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "sim/sim_board.h"
#include "system/system.h"

namespace {
mod_desc_t sim_mod_tbl[MOD_NUM];            // the wrapped table the framework copies at install

template <u32 ID>
int sim_mod_handler(u32 eve_id, u32 from_id, void *par)
{
    if (eve_id != MOD_EVE_SIM_STALL) return mod_desc_tbl_def[ID].handler(eve_id, from_id, par);
    u32 ms = 0;
    if (par) memcpy(&ms, par, sizeof(ms));
    usleep(static_cast<useconds_t>(ms) * 1000);
    return 1;
}

template <size_t... I>
void sim_mod_tbl_build(std::index_sequence<I...>)
{
    ((sim_mod_tbl[I] = mod_desc_tbl_def[I], sim_mod_tbl[I].handler = sim_mod_handler<static_cast<u32>(I)>), ...);
}
}   // namespace

void sim_mod_stall_install(u32 flag)
{
    if (flag) sim_mod_tbl_build(std::make_index_sequence<MOD_NUM>{});
    mod_tbl_src_set(flag ? sim_mod_tbl : nullptr);
}
