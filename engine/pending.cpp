// engine/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "engine/cen_int.h"

int mod_devcmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scenecmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scene(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

u32 mod_scene_init_ena(u32 x) { return x; }     // nothing schedules scenes yet


// Supervision check and the status LED: not run yet.
void app_cen_exe_spv_init(void)
{
    cen_var.spv_run_flg = cen_set_get().spv_ena_flg;
    cen_var.spv_sec = 7200;
}
void app_cen_exe_spv_proc(u32 /*sec*/) {}
void app_cen_exe_led_proc(u32 /*sec*/) {}

// Maintenance time-out and the walk test: not run yet.
void app_cen_exe_maint_proc(void) {}
void app_cen_exe_test_ena(u32 /*ena_flg*/, u32 /*mode*/) {}
void app_cen_exe_test_act(const mod_cen_dev_act_t * /*act*/, u32 /*changed_flg*/) {}
u32 app_cen_exe_test_meter(u32 /*n*/, const u16 * /*levels*/) { return cen_var.test_flg; }

// The checks before arming find nothing: no supervision, battery or anomaly rows exist yet.
u32 app_cen_exe_spv_check_notify_put(u32 /*window_sec*/, u32 /*area_msk*/, u32 /*silent_flg*/) { return 0; }
// The status LED's new-event flash: the LED is not driven yet.
u32 app_cen_exe_led_new_eve(u32 x) { return x; }

// Radio module's needs: stand-ins until the engine builds them.
#include "engine/engine.h"
