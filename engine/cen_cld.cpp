// cen_cld.cpp: the engine's doors to the cloud side: the push of a notified event (one row of
// tbl_exe_push for all subscribed app users, delivered by the network side) and the indications
// that keep the cloud link told of connected users, troubles and remote assistance. They run on
// the caller's thread and keep no state.
#include <cstring>
#include "engine/cen_int.h"

// 1 when an IP bearer can carry a push: Wi-Fi in a station mode, or the 4G modem with data on.
static u32 cld_bearer_tst(void)
{
    app_db_dev_rec_t gsm, wifi;
    if (app_db_dev_unique_info_get(&wifi, "ALARM", "ALA102") &&
        (wifi.par.wifi.wifi_mode == 2 || wifi.par.wifi.wifi_mode == 5))
        return 1;
    return app_db_dev_unique_info_get(&gsm, "ALARM", "ALA004") && gsm.par.gsm.data_ena_flg && sys.gsm_hw_type == 3;
}

// 1 when at least one enabled app user of the areas has the kind in its cloud mask.
static u32 cld_subscriber_tst(u32 kind, u32 area_msk)
{
    const u32 k = kind & 0xFF, bit = k < 32 ? 1u << k : 0;
    char where[200];
    snprintf(where, sizeof(where),
             "NOT ((cld_msk & %u) = 0) AND NOT (((area_ins_msk | area_dis_msk) & %u) = 0) AND del_flg = 0 AND "
             "ena_flg = 1 AND app_ena_flg = 1", bit, area_msk);
    svc_db_qres_t q = nullptr;
    u32 found = app_db_user_rec_select(0, where, "id ASC", 0, 1, &q) && app_db_user_rec_fetch(nullptr, &q);
    svc_db_qres_free(&q);
    return found;
}

void app_cld_def_send(u32 kind, u32 dev_id, u32 area_msk, u32 log_id, u32 tvcc_filter_id)
{
    if (!cld_bearer_tst() || !cld_subscriber_tst(kind, area_msk)) return;
    app_db_exe_push_rec_t r = {};
    r.msg_eve_id = kind;
    r.dev_id = dev_id;
    r.log_id = log_id;
    r.dev_tvcc_filter_id = tvcc_filter_id;
    r.abort_msk = area_msk & app_cen_exe_area_get(0);
    r.area_msk = area_msk;
    r.ts = cen_now();
    if (!app_db_exe_push_put(&r)) my_printf("[CLD ] app_cld_def_send: push of kind %u not queued\n", kind);
}

int app_cld_users_connected(u32 local_cnt, u32 remote_cnt)
{
    u32 pay[2] = {local_cnt, remote_cnt};
    return cen_term_ind(TERM_IND_CLOUD_USERS_CONNECTED, nullptr, pay, sizeof(pay));
}

void app_cld_error_refresh(void)
{
    struct {
        s32 code[3];
        u32 cnt;
    } pay = {};
    app_db_dev_rec_t cen;
    if (app_db_dev_unique_info_get(&cen, "ALARM", "ALA001") &&
        app_cen_exe_vdev_notify_by_eve_and_dev_last_get(cen.id | VDEV_ANOM_BIT, nullptr))
        pay.code[pay.cnt++] = 0;
    if (app_cen_exe_vdev_notify_by_eve_last_get(VDEV_SPV_BIT, nullptr)) pay.code[pay.cnt++] = 1;
    if (app_cen_exe_vdev_notify_by_eve_last_get(VDEV_BAT_BIT, nullptr)) pay.code[pay.cnt++] = 2;
    cen_term_ind(TERM_IND_CLOUD_ERRORS, nullptr, &pay, sizeof(pay));
}

void app_cld_telegest_retrig(void)
{
    if (!mod_send(MOD_CLOUD, MOD_EVE_CLOUD_TELEGEST_RETRIG, nullptr))
        my_printf("[CLD ] app_cld_telegest_retrig: not sent\n");
}

void app_cld_telegest(u32 start_flg, u32 permanent_flg)
{
    struct {
        u32 start, permanent;
        char token[32];
    } pay = {start_flg ? 1u : 0u, permanent_flg, {}};
    if (start_flg) {
        cen_channel->cloud_telegest_token_gen_get(1, pay.token);
        pay.token[sizeof(pay.token) - 1] = 0;
        app_cld_telegest_retrig();
    }
    cen_term_ind(TERM_IND_CLOUD_TELEGEST, nullptr, &pay, sizeof(pay));
    mod_send(MOD_CLOUD, start_flg ? MOD_EVE_CLOUD_TELEGEST_ON : MOD_EVE_CLOUD_TELEGEST_OFF, nullptr);
    app_db_dev_rec_t cen;
    u32 cen_ok = app_db_dev_unique_info_get(&cen, "ALARM", "ALA001");
    app_db_log_save(start_flg ? 149 : 150, cen_ok ? cen.id : 0, 0, 2, nullptr, nullptr);
}

void app_cld_cloud(u32 on_flg)
{
    if (!on_flg) cen_channel->cloud_registered_set(0);
    u32 on = on_flg;
    mod_send(MOD_CLOUD, MOD_EVE_CLOUD_ENA, &on);
}
