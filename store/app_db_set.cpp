// app_db_set.cpp: the settings row `tbl_set`: its 60 columns (33 of the create, the rest added by
// migrations), the record in its own field order, load/save, the armed-area mask and the Wi-Fi
// region.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include "runtime/sys.h"
#include "store/app_db_pend.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

#define SET_HOST_RM "rm.pnl-cloud.example"
#define SET_HOST_TUNNEL "tunnel.pnl-cloud.example"
#define SET_HOST_PUSH "push.pnl-cloud.example"
#define SET_HOST_TELEGEST "assist.pnl-cloud.example"
#define SET_PUSH_USER "pnl-push"

typedef app_db_set_rec_t R;
#define I(F, DECL) APP_DB_COL(R, F, DECL, APP_DB_COL_INT)
#define B(F, DECL) APP_DB_COL(R, F, DECL, APP_DB_COL_BOOL)
#define S(F, DECL) APP_DB_COL(R, F, DECL, APP_DB_COL_STR)

// Physical column order: 0..32 from the create, 33..59 added by ALTER in this order (26..32 have
// ALTERs too, for tables older than the create).
static const app_db_col_t set_col[] = {
    APP_DB_COL_ID(R),
    I(cfg_ver, "INTEGER"), I(kbd_cfg_ver, "INTEGER"), I(kbd_lang_ver, "INTEGER"),
    S(lang_filename_str, "VARCHAR(32)"), I(area_ins_msk, "INTEGER"), I(wizard_step, "INTEGER"),
    I(stdby_pow_sec, "INTEGER"), I(stdby_bat_sec, "INTEGER"), I(bat_status_sec, "INTEGER"),
    I(texit, "INTEGER"), I(tchime, "INTEGER"), I(talarm, "INTEGER"), I(door_lock_ena_flg, "INTEGER"),
    I(periodic_min, "INTEGER"), B(spv_ena_flg, "BOOLEAN"), I(scan_sec, "INTEGER"),
    S(lang_str, "VARCHAR(2)"), S(region_str, "VARCHAR(2)"), B(coerc_ena_flg, "BOOLEAN"),
    B(coerc_tag_ena_flg, "BOOLEAN"), I(wifi_min, "INTEGER"), B(gsm_priority_flg, "BOOLEAN"),
    I(vol_local, "INTEGER"), B(email_ena_flg, "BOOLEAN"), B(imq_ena_flg, "BOOLEAN"),
    I(periodic_ini_secofday, "INTEGER DEFAULT 0"),                      // 26
    I(cloud_ena_flg, "INTEGER DEFAULT 0"), I(cloud_port, "INTEGER DEFAULT 0"),
    I(telegest_port, "INTEGER DEFAULT 5012"), B(and_match_ena_flg, "BOOLEAN DEFAULT 0"),
    B(cen_sir_ena_flg, "BOOLEAN DEFAULT 1"), B(cen_reed_tamper_ena_flg, "BOOLEAN DEFAULT 1"),  // 32
    S(cloud_pwd_str, "VARCHAR(30)"),                                    // 33
    S(cloud_code_str, "VARCHAR(4)"),                                    // 34, read, never written
    I(cloud_push_msk, "INTEGER DEFAULT 0"),
    S(zel_cloud_tunnel_url_str, "VARCHAR(64) DEFAULT '" SET_HOST_RM "'"),
    S(zel_cloud_tunnel_user_str, "VARCHAR(64) DEFAULT 'rfv'"),
    S(zel_cloud_api_url_str, "VARCHAR(64) DEFAULT '" SET_HOST_RM "'"),
    I(zel_cloud_api_port, "INTEGER DEFAULT 80"),
    S(zel_cloud_push_url_str, "VARCHAR(64) DEFAULT '" SET_HOST_PUSH "'"),
    I(zel_cloud_push_port, "INTEGER DEFAULT 80"),
    S(zel_cloud_push_user_str, "VARCHAR(64) DEFAULT '" SET_PUSH_USER "'"),
    S(zel_cloud_push_pwd_str, "VARCHAR(64) DEFAULT 'marlow'"),
    B(zel_cloud_api_ssl_flg, "BOOLEAN DEFAULT 0"), B(zel_cloud_push_ssl_flg, "BOOLEAN DEFAULT 0"),
    I(zel_cloud_monitor_sec, "INTEGER DEFAULT 60"), I(maint_tout_sec, "INTEGER DEFAULT 300"),
    B(maint_tout_ena_flg, "BOOLEAN DEFAULT 1"),
    S(zel_cloud_telegest_tunnel_url_str, "VARCHAR(64) DEFAULT '" SET_HOST_TELEGEST "'"),
    S(zel_sir_ala_eve_msk_str, "VARCHAR(32) DEFAULT '33333333'"),
    B(zel_automation_ena_flg, "BOOLEAN DEFAULT 0"), B(zel_automation_st_ena_flg, "BOOLEAN DEFAULT 1"),
    B(cloud_pow_down_ena_flg, "BOOLEAN DEFAULT 0"), B(zel_iot_ena_flg, "BOOLEAN DEFAULT 0"),
    B(wifi_internet_reboot_ena_flg, "BOOLEAN DEFAULT 0"), B(wifi_gateway_reboot_ena_flg, "BOOLEAN DEFAULT 1"),
    APP_DB_COL_AS("cloud_code_rev_str", R, cloud_code_str, "VARCHAR(5)", APP_DB_COL_STR),   // 57, wins
    I(zel_iot_therm_mode, "INTEGER DEFAULT 0"), I(zel_tile_theme_type_id, "INTEGER DEFAULT 0"),
};
static_assert(std::size(set_col) == 60);
static constexpr u32 SET_CREATE_CNT = 33, SET_ALTER_FIRST = 26, SET_CODE_REV_COL = 57;

// The 58 written columns, in the order of the insert and the update.
static const app_db_col_t set_wr_col[] = {
    I(cfg_ver, ""), I(kbd_cfg_ver, ""), I(kbd_lang_ver, ""), S(lang_filename_str, ""),
    I(area_ins_msk, ""), I(wizard_step, ""), I(stdby_pow_sec, ""), I(stdby_bat_sec, ""),
    I(bat_status_sec, ""), I(texit, ""), I(tchime, ""), I(talarm, ""), I(door_lock_ena_flg, ""),
    I(periodic_min, ""), I(spv_ena_flg, ""), I(scan_sec, ""), S(lang_str, ""), S(region_str, ""),
    I(coerc_ena_flg, ""), I(coerc_tag_ena_flg, ""), I(wifi_min, ""), I(gsm_priority_flg, ""),
    I(vol_local, ""), I(email_ena_flg, ""), I(imq_ena_flg, ""), I(periodic_ini_secofday, ""),
    I(cloud_ena_flg, ""), I(cloud_port, ""), S(cloud_pwd_str, ""),
    APP_DB_COL_AS("cloud_code_rev_str", R, cloud_code_str, "", APP_DB_COL_STR),
    I(cloud_push_msk, ""), S(zel_cloud_tunnel_url_str, ""), S(zel_cloud_tunnel_user_str, ""),
    S(zel_cloud_api_url_str, ""), I(zel_cloud_api_port, ""), S(zel_cloud_push_url_str, ""),
    I(zel_cloud_push_port, ""), S(zel_cloud_push_user_str, ""), S(zel_cloud_push_pwd_str, ""),
    I(zel_cloud_api_ssl_flg, ""), I(zel_cloud_push_ssl_flg, ""), I(zel_cloud_monitor_sec, ""),
    I(maint_tout_sec, ""), I(maint_tout_ena_flg, ""), S(zel_cloud_telegest_tunnel_url_str, ""),
    S(zel_sir_ala_eve_msk_str, ""), I(zel_automation_ena_flg, ""), I(zel_automation_st_ena_flg, ""),
    I(zel_iot_ena_flg, ""), I(wifi_internet_reboot_ena_flg, ""), I(wifi_gateway_reboot_ena_flg, ""),
    I(zel_iot_therm_mode, ""), I(zel_tile_theme_type_id, ""), I(telegest_port, ""),
    I(and_match_ena_flg, ""), I(cen_sir_ena_flg, ""), I(cen_reed_tamper_ena_flg, ""),
    I(cloud_pow_down_ena_flg, ""),
};
static_assert(std::size(set_wr_col) == 58);

static const app_db_tbl_t set_tbl = {.name = "tbl_set", .conn = SVC_DB_FILE, .rd = set_col,
    .rd_cnt = std::size(set_col), .wr = set_wr_col, .wr_cnt = std::size(set_wr_col),
    .create_cnt = SET_CREATE_CNT, .alter = nullptr, .rec_size = sizeof(R), .def = nullptr};

u32 app_db_set_ini(void)
{
    u32 res = app_db_tbl_ini(&set_tbl);
    for (u32 i = SET_ALTER_FIRST; i < std::size(set_col); i++) {
        std::string sql = std::string("ALTER TABLE tbl_set ADD ") + set_col[i].name + " " + set_col[i].decl;
        // the code moves to its new column once, when that column is added
        if (svc_db_exec(sql.c_str(), nullptr) && i == SET_CODE_REV_COL)
            svc_db_exec("UPDATE tbl_set SET cloud_code_rev_str = cloud_code_str", nullptr);
    }
    return res;
}
u32 app_db_set_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&set_tbl, nullptr, nullptr, 0, cnt); }
u32 app_db_set_rec_getdef(R *rec) { return app_db_tbl_getdef(&set_tbl, rec); }
u32 app_db_set_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&set_tbl, id, where, order, offset, count, q);
}
u32 app_db_set_rec_fetch(R *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&set_tbl, rec, q); }
// +1 after every write of the row through these calls, done or not (readers keeping a copy compare it)
static std::atomic<u32> set_gen{0};
u32 app_db_set_gen_get(void) { return set_gen.load(); }
u32 app_db_set_rec_insert(R *rec)
{
    const u32 ok = app_db_cfg_insert(&set_tbl, rec, APP_DB_BUMP_CFG);
    set_gen++;
    return ok;
}
u32 app_db_set_rec_delete(R *rec)
{
    const u32 ok = app_db_cfg_delete(&set_tbl, rec, APP_DB_BUMP_KBD);
    set_gen++;
    return ok;
}

// Writes when anything differs; bumps the configuration version only when the language changed.
u32 app_db_set_rec_update(R *rec, u32 *changed)
{
    if (!rec || rec->id == 0) return 0;
    R stored;
    if (!app_db_tbl_load(&set_tbl, rec->id, &stored)) return 0;
    u32 lang_changed = strncmp(stored.lang_str, rec->lang_str, sizeof(rec->lang_str)) != 0;
    if (!lang_changed && app_db_tbl_equal(&set_tbl, rec, &stored)) {
        if (changed) *changed = 0;
        app_db_set_rec_t kept;
        if (app_db_pend_set_get(&kept)) set_gen++;     // a kept row that readers saw goes
        app_db_pend_set_drop();             // what is stored is what was asked for last
        return 1;
    }
    // the row and the bump of a language change commit as one
    svc_db_storage_ko_take();
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        u32 changes = 0;
        if (!app_db_tbl_update_row(&set_tbl, rec, &changes) || changes != 1) return 0u;
        return lang_changed ? app_db_bump(APP_DB_BUMP_CFG) : 1u;
    });
    set_gen++;
    if (ok && changed) *changed = 1;
    // a row the storage refused is kept and written again (app_db_pend_proc); any other failure
    // is the caller's
    if (ok) app_db_pend_set_drop();
    else if (svc_db_storage_ko_take()) app_db_pend_set_put(rec);
    return ok;
}

u32 app_db_set_load(R *rec)
{
    if (!rec) return 0;
    // a row not stored yet is the panel's settings until it is; so is a mask of this thread's step
    u32 ok = app_db_pend_set_get(rec) || app_db_tbl_first_get(&set_tbl, nullptr, nullptr, 0, nullptr, rec);
    u32 msk = 0;
    if (ok && app_db_step_msk_get(&msk)) rec->area_ins_msk = msk;
    return ok;
}

u32 app_db_set_save(R *rec)
{
    if (!rec) return 0;
    return rec->id ? app_db_set_rec_update(rec, nullptr) : app_db_set_rec_insert(rec);
}

void app_db_set_factory_get(R *r)
{
    app_db_set_rec_getdef(r);
    r->stdby_pow_sec = 20;
    r->stdby_bat_sec = 20;
    r->bat_status_sec = 2;
    r->texit = 60;
    r->tchime = 10;
    r->talarm = 180;
    r->door_lock_ena_flg = 1;
    r->periodic_min = 1500;
    r->spv_ena_flg = 1;
    r->scan_sec = 30;
    strcpy(r->region_str, "IT");
    r->wifi_min = 30;
    r->gsm_priority_flg = 1;
    r->vol_local = 100;
    r->imq_ena_flg = 1;
    r->cloud_port = 80;
    r->telegest_port = 5012;
    r->cen_sir_ena_flg = 1;
    r->cen_reed_tamper_ena_flg = 1;
    strcpy(r->zel_cloud_tunnel_url_str, SET_HOST_TUNNEL);
    strcpy(r->zel_cloud_tunnel_user_str, "rfv");
    strcpy(r->zel_cloud_api_url_str, SET_HOST_RM);
    r->zel_cloud_api_port = 80;
    strcpy(r->zel_cloud_push_url_str, SET_HOST_PUSH);
    r->zel_cloud_push_port = 80;
    strcpy(r->zel_cloud_push_user_str, SET_PUSH_USER);
    strcpy(r->zel_cloud_push_pwd_str, "marlow");
    r->zel_cloud_monitor_sec = 60;
    r->maint_tout_sec = 300;
    r->maint_tout_ena_flg = 1;
    strcpy(r->zel_cloud_telegest_tunnel_url_str, SET_HOST_TELEGEST);
    strcpy(r->zel_sir_ala_eve_msk_str, "33333333");
    r->zel_automation_st_ena_flg = 1;
    r->wifi_gateway_reboot_ena_flg = 1;
    r->zel_tile_theme_type_id = 2;
}

u32 app_db_set_area_ins_msk_put(u32 mask)
{
    // inside an engine step: in its one commit, with the log rows of the arming
    if (app_db_step_open_tst()) {
        app_db_step_msk_put(mask);
        return 1;
    }
    // one read-modify-write at a time: no other saver can slip between the read and the write
    sys_guard g(SYS_MUTEX_DB);
    R r;
    if (!app_db_set_load(&r)) return 0;
    r.area_ins_msk = mask;
    return app_db_set_save(&r);
}

u32 app_db_wifi_region_eva(u32 region)
{
    if (region) return region;
    R r;
    if (!app_db_set_load(&r)) return 0;
    char buf[129] = "";
    if (!app_info_region_to_wifi_region_def_eva(r.region_str, buf, sizeof(buf)) || !buf[0]) {
        buf[0] = 0;
        if (!app_info_region_to_wifi_region_def_eva("IT", buf, sizeof(buf)) || !buf[0]) return 0;
    }
    return static_cast<u32>(strtol(buf, nullptr, 10)) & 0xff;
}

static_assert(std::string_view(APP_DB_SET_HOST_RM_DEF) == SET_HOST_RM);
static_assert(std::string_view(APP_DB_SET_HOST_TUNNEL_DEF) == SET_HOST_TUNNEL);
static_assert(std::string_view(APP_DB_SET_HOST_PUSH_DEF) == SET_HOST_PUSH);
static_assert(std::string_view(APP_DB_SET_HOST_TELEGEST_DEF) == SET_HOST_TELEGEST);
static_assert(std::string_view(APP_DB_SET_PUSH_USER_DEF) == SET_PUSH_USER);
