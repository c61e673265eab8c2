// system_hooks.cpp: the hooks the start-up sets, each to the function of the folder above that
// answers it.
#include "devices/devices.h"
#include "engine/engine.h"
#include "mail_camera/mail_camera.h"
#include "network/network.h"
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/cen_hooks.h"
#include "runtime/oswriter.h"
#include "runtime/rtc.h"
#include "runtime/utility.h"
#include "store/store.h"
#include "system/system.h"
#include "telephony/telephony.h"
#include "terminal/terminal.h"
#include "transport/transport.h"

// Joins the callbacks that lower folders declare to functions of higher ones, so lower code can
// call upward without including a higher header. The engine's calls go through one constant table,
// and the remaining hooks are set one by one or as small groups. Small lambdas stand in where the
// two sides' signatures differ. The assignments take no lock here, so they must be finished before
// a thread that reads a hook is started.
static_assert(MOD_WIFI_IP_STR_SIZE <= PROG_IFACE_ADR_SIZE);

// What the engine and devices/ ask of the folders above.
static const cen_channel_ops_t system_channel_ops = {
    .sms_def_send = app_sms_def_send,
    .sms_def_tst = app_sms_def_tst,
    .sms_req_send = app_sms_req_send,
    .vox_def_send = app_vox_def_send,
    .vox_def_tst = app_vox_def_tst,
    .vig_def_send = app_vig_def_send,
    .vox_local_play = app_vox_local_play,
    .vox_local_play_tst = app_vox_local_play_tst,
    .aud_st_get = svc_aud_st_get,
    .audo_vol_set = svc_audo_vol_set,
    .remote_busy_tst = mod_remote_busy_tst,
    .gsm_sms_out_async_abort = mod_gsm_sms_out_async_abort,
    .gsm_email_out_async_abort = mod_gsm_email_out_async_abort,
    .gsm_vox_out_async_abort = mod_gsm_vox_out_async_abort,
    .gsm_vox_in_async_abort = mod_gsm_vox_in_async_abort,
    .gsm_vig_out_async_abort = mod_gsm_vig_out_async_abort,
    .gsm_vox_out_run_tst = mod_gsm_vox_out_run_tst,
    .gsm_vox_in_run_tst = mod_gsm_vox_in_run_tst,
    .gsm_vig_out_run_tst = mod_gsm_vig_out_run_tst,
    .pstn_vox_out_async_abort = mod_pstn_vox_out_async_abort,
    .pstn_vox_in_async_abort = mod_pstn_vox_in_async_abort,
    .pstn_vig_out_async_abort = mod_pstn_vig_out_async_abort,
    .pstn_vox_out_run_tst = mod_pstn_vox_out_run_tst,
    .pstn_vox_in_run_tst = mod_pstn_vox_in_run_tst,
    .pstn_vig_out_run_tst = mod_pstn_vig_out_run_tst,
    .zel_def_send = app_zel_def_send,
    .iot_def_send = app_iot_def_send,
    .iot_therm_send = app_iot_therm_send,
    .netman_wifi_mode_change_save = mod_netman_wifi_mode_change_save,
    .cloud_telegest_token_gen_get = mod_cloud_telegest_token_gen_get,
    .cloud_registered_set = mod_cloud_registered_set,
    .cloud_update_start = mod_cloud_update_start,
    .email_msg_eve_build = app_email_msg_eve_build,
    .email_def_send = app_email_def_send,
    .tvcc_alarm = mod_tvcc_alarm,
    .tvcc_alarm_async_abort = mod_tvcc_alarm_async_abort,
    .tvcc_setup_refresh = mod_tvcc_setup_refresh,
    .com_client_disconnect = mod_com_client_disconnect,
    .bus_dev_rem_roll_algo = mod_bus_dev_rem_roll_algo,
    .pnp_apk_pairing_ena = mod_pnp_apk_pairing_ena,
};

void system_hooks_install(void)
{
    // The hook passes an untyped pointer, so nothing checks the cast: the caller must hand over a
    // mod_term_ind_t.
    board_term_ind_hook = [](const void *ind) { return mod_term_ind_send(static_cast<const mod_term_ind_t *>(ind)); };
    board_fact_test_ind_hook = app_term_fact_test_ind;
    // Only the address is stored here; the thread starts when the hook is called.
    pow_pd_start_hook = pow_pd_thread_start;
    // Both session counts are read again at each call, local first and remote second.
    mod_rtc_minute_hook = [] { app_cld_users_connected(mod_term_local_ses_cnt_get(), mod_term_remote_ses_cnt_get()); };
    // The hook has two outputs, so the other two of the four-output function are passed as null.
    fact_test_aud_st_hook = [](u32 *st, u32 *sec) { return svc_aud_st_get(st, sec, nullptr, nullptr); };
    prog_iface_gw_hook = [](const char *iface, char *gw) { mod_wifi_ip_netmsk_gw_rd(iface, nullptr, nullptr, gw); };
    // The address is written into the caller's buffer, which is why the assertion above compares
    // the two sizes.
    prog_iface_adr_hook = [](const char *iface, char *adr) { mod_wifi_ip_netmsk_gw_rd(iface, adr, nullptr, nullptr); };
    // The braces fill by position: the order must be set, test, update.
    mod_app_wifi_hooks_set({app_wifi_recover_set, app_wifi_recover_tst, app_wifi_update});
    tcp_cloud_ena_hook = mod_cloud_ena_tst;
    com_term_rx_hook = mod_term_rx_here;
    prog_db_keep_fail_hook = app_notify_keep_fail_log;
    // The table has static storage, so it stays valid even if the receiver keeps a reference to
    // it.
    cen_channel_set(system_channel_ops);
    app_db_scene_init_ena_hook = mod_scene_init_ena;
    app_db_ppp_run_tst_hook = mod_ppp_run_tst;
    app_db_email_out_log_hook = app_email_out_log_write;
    app_db_vig_log_hook = app_vig_log_write;
    // These entries are also matched by position; swapping two with the same signature would
    // compile and call the wrong function.
    board_cen_hooks_set({app_board_dev_act_send, app_board_dev_tst, app_board_reed_tamper_ena_get,
                         app_board_disp_brightness_get, app_set_view_load, app_periodic_report_send,
                         app_fact_cen_install, app_fact_vdev_rebuild, app_fact_dev_act, svc_ldr_carrier_id_get});
}
