// engine/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "engine/cen_int.h"

int mod_devcmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scenecmd(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_scene(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

int app_cld_users_connected(u32 /*local_cnt*/, u32 /*remote_cnt*/) { return 1; }
void app_cld_telegest_retrig(void) {}          // nobody times the remote-assistance session yet
u32 mod_scene_init_ena(u32 x) { return x; }     // nothing schedules scenes yet

// The per-kind event queues: a put or flush is only logged (nothing is queued, nothing fans out);
// the steps have nothing to advance.
void app_cen_exe_vdev_eve_alarm_put(u32 vdev_id, u32 on_flg)
{
    my_printf("[CEN ] app_cen_exe_vdev_eve_alarm_put: not built, %08X %u dropped\n", vdev_id, on_flg);
}
void app_cen_exe_vdev_eve_alarm_proc(u32 /*sec*/) {}
void app_cen_exe_vdev_eve_alarm_flush(u32 area_msk)
{
    my_printf("[CEN ] app_cen_exe_vdev_eve_alarm_flush: not built, areas %08X\n", area_msk);
}
#define CEN_QUEUE_PENDING(K)                                                                        \
    void app_cen_exe_vdev_eve_##K##_put(u32 vdev_id)                                                \
    {                                                                                               \
        my_printf("[CEN ] app_cen_exe_vdev_eve_" #K "_put: not built, %08X dropped\n", vdev_id);    \
    }                                                                                               \
    void app_cen_exe_vdev_eve_##K##_proc(u32 /*sec*/) {}                                            \
    void app_cen_exe_vdev_eve_##K##_flush(u32 /*area_msk*/) {}
CEN_QUEUE_PENDING(tamper)
CEN_QUEUE_PENDING(antimask)
CEN_QUEUE_PENDING(chime)
CEN_QUEUE_PENDING(bat)
CEN_QUEUE_PENDING(shock)
CEN_QUEUE_PENDING(medic)
CEN_QUEUE_PENDING(panic)
CEN_QUEUE_PENDING(rapina)
CEN_QUEUE_PENDING(tecno)
CEN_QUEUE_PENDING(anom)
void app_cen_exe_vdev_eve_spv_put(u32 vdev_id, u32 /*silent_flg*/)
{
    my_printf("[CEN ] app_cen_exe_vdev_eve_spv_put: not built, %08X dropped\n", vdev_id);
}
void app_cen_exe_vdev_eve_spv_proc(u32 /*sec*/) {}
void app_cen_exe_vdev_eve_spv_flush(u32 /*area_msk*/) {}
void app_cen_exe_vdev_eve_bat_del(u32 /*vdev_id*/) {}
u32 app_cen_exe_vdev_eve_bat_active_tst(u32 /*vdev_id*/) { return 0; }     // no low-battery rows yet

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

// Cloud notifications.
void app_cld_def_send(u32 kind, u32 /*dev_id*/, u32 area_msk, u32 /*log_id*/, u32 /*tvcc_filter_id*/)
{
    my_printf("[CLD ] app_cld_def_send: not built, kind %u areas %08X dropped\n", kind, area_msk);
}

// The power-down veto and the engine's wake-up time are not built: never busy, no timed job.
// Weak, so that the engine's own definitions take their place as they land.
__attribute__((weak)) u32 mod_cen_busy_tst(u32 *wake, u32 *hold)
{
    if (wake) *wake = 0;
    if (hold) *hold = 0;
    return 0;
}
__attribute__((weak)) u32 mod_cen_wakeup_sec_cnt_get(void) { return 0; }
