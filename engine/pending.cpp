// engine/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_cen(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_devcmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scenecmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scene(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

int app_cld_users_connected(u32 /*local_cnt*/, u32 /*remote_cnt*/) { return 1; }
void app_cld_telegest_retrig(void) {}          // nobody times the remote-assistance session yet

// The mask of every configured area: from the area count until the engine keeps its own.
#include "runtime/util.h"
u32 app_cen_exe_area_capability_get(void)
{
    u32 n = util_pnl_area_cnt_get();
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

u32 mod_scene_init_ena(u32 x) { return x; }     // nothing schedules scenes yet
