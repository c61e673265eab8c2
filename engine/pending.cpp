// engine/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "engine/cen_int.h"

int mod_devcmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scenecmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scene(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

u32 mod_scene_init_ena(u32 x) { return x; }     // nothing schedules scenes yet

// The intrusion-alarm queue: a put or flush is only logged (nothing is queued, nothing fans out);
// the step has nothing to advance.
void app_cen_exe_vdev_eve_alarm_put(u32 vdev_id, u32 on_flg)
{
    my_printf("[CEN ] app_cen_exe_vdev_eve_alarm_put: not built, %08X %u dropped\n", vdev_id, on_flg);
}
void app_cen_exe_vdev_eve_alarm_proc(u32 /*sec*/) {}
void app_cen_exe_vdev_eve_alarm_flush(u32 area_msk)
{
    my_printf("[CEN ] app_cen_exe_vdev_eve_alarm_flush: not built, areas %08X\n", area_msk);
}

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

// Arm and disarm requests: refused without an answer until they are built.
void mod_cen_ins_dis_eve(u32 eve_id, u32 /*from_id*/, const void * /*par*/)
{
    my_printf("[CEN ] mod_cen_ins_dis_eve: not built, event %u dropped\n", eve_id);
}

// Radio module's needs: stand-ins until the engine builds them.
#include "engine/engine.h"
int mod_cen_dev_test(const app_db_dev_rec_t * /*dev*/) { return 1; }   // no walk test yet
