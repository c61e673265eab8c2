// system_hooks.cpp: the hooks the start-up sets, each to the function of the folder above that
// answers it.
#include "devices/devices.h"
#include "engine/engine.h"
#include "network/network.h"
#include "runtime/app.h"
#include "runtime/board.h"
#include "runtime/cen_hooks.h"
#include "runtime/oswriter.h"
#include "runtime/rtc.h"
#include "runtime/utility.h"
#include "system/system.h"
#include "telephony/telephony.h"
#include "terminal/terminal.h"
#include "transport/transport.h"

static_assert(MOD_WIFI_IP_STR_SIZE <= PROG_IFACE_ADR_SIZE);

void system_hooks_install(void)
{
    board_term_ind_hook = [](const void *ind) { return mod_term_ind_send(static_cast<const mod_term_ind_t *>(ind)); };
    board_fact_test_ind_hook = app_term_fact_test_ind;
    pow_pd_start_hook = pow_pd_thread_start;
    mod_rtc_minute_hook = [] { app_cld_users_connected(mod_term_local_ses_cnt_get(), mod_term_remote_ses_cnt_get()); };
    fact_test_aud_st_hook = [](u32 *st, u32 *sec) { return svc_aud_st_get(st, sec, nullptr, nullptr); };
    prog_iface_gw_hook = [](const char *iface, char *gw) { mod_wifi_ip_netmsk_gw_rd(iface, nullptr, nullptr, gw); };
    prog_iface_adr_hook = [](const char *iface, char *adr) { mod_wifi_ip_netmsk_gw_rd(iface, adr, nullptr, nullptr); };
    mod_app_wifi_hooks_set({app_wifi_recover_set, app_wifi_recover_tst, app_wifi_update});
    tcp_cloud_ena_hook = mod_cloud_ena_tst;
    prog_db_keep_fail_hook = app_notify_keep_fail_log;
    pnp_vox_local_play_hook = app_vox_local_play;
    cen_maint_apk_pairing_ena_hook = mod_pnp_apk_pairing_ena;
    cen_maint_cloud_update_start_hook = mod_cloud_update_start;
    board_cen_hooks_set({app_board_dev_act_send, app_board_dev_tst, app_board_reed_tamper_ena_get,
                         app_board_disp_brightness_get, app_set_view_load, app_periodic_report_send,
                         app_fact_cen_install, app_fact_vdev_rebuild, app_fact_dev_act, svc_ldr_carrier_id_get});
}
