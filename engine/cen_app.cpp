// cen_app.cpp: what MOD_APP, MOD_POW and MOD_PERIODIC (runtime/) need of the store, the engine
// and the channels, with runtime types only: the settings they read, the carrier's device row,
// the start records, the periodic report's fan-out and the monitor texts (toasts).
#include <cstdio>
#include <cstring>
#include "engine/cen_int.h"
#include "engine/engine.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "store/store.h"

namespace {
constexpr u32 MOD_EVE_NETMAN_WIFI_CHANGE = 43;
constexpr u32 TERM_IND_TOAST = 54;
// Longest toast text in characters, without the terminator; buffers that hold one are sized
// MONITOR_TEXT_MAX + 1.
constexpr u32 MONITOR_TEXT_MAX = 160;
constexpr u32 KIND_PERIODIC = 17, VIG_PERIODIC = 11;

// The pad fills the event up to the 160 bytes asserted below. mod_send is given no length here, so
// the struct itself must have the full size.
struct netman_server_ena_t {            // event 42, 160 bytes
    u32 server_id;
    u32 ena_flg;
    u8 pad[152];
};
static_assert(sizeof(netman_server_ena_t) == 160);
struct netman_wifi_change_t {           // event 43
    u32 force;
    mod_netman_wifi_dev_rec_t rec;
};
static_assert(sizeof(netman_wifi_change_t) == 160);

// The toast: target session, kind 54, the text and the persistent flag.
struct term_toast_t {
    char target[64];
    u32 kind;
    char text[164];
    u32 persist_flg;
};
// toast_send lays this struct over a raw buffer of MOD_TERM_IND_SIZE bytes, so it must fit there,
// and kind must sit at the offset shared by the terminal indications.
static_assert(sizeof(term_toast_t) <= MOD_TERM_IND_SIZE && offsetof(term_toast_t, kind) == MOD_TERM_IND_KIND_OFS);

void toast_send(const char *text, const char *target, u32 persist_flg)
{
    // Zero-filled, so a null target stays an empty string and the bytes behind the text are
    // defined; the alignment is needed for the cast to a struct with u32 fields.
    alignas(8) u8 buf[MOD_TERM_IND_SIZE] = {};
    term_toast_t *t = reinterpret_cast<term_toast_t *>(buf);
    if (target) snprintf(t->target, sizeof(t->target), "%s", target);
    t->kind = TERM_IND_TOAST;
    // The bound is 161 bytes, 160 characters and the terminator, so longer text is cut and still
    // ends inside the 164-byte field.
    snprintf(t->text, MONITOR_TEXT_MAX + 1, "%s", text);
    t->persist_flg = persist_flg;
    // Without a registered hook the toast is dropped silently.
    if (board_term_ind_hook) board_term_ind_hook(buf);
}
}   // namespace

// The view is cleared first, so when the settings cannot be loaded the caller gets 0 and a view of
// zeros, not stale values.
int app_set_view_load(app_set_view_t *v)
{
    *v = {};
    app_db_set_rec_t s;
    if (!app_db_set_load(&s)) return 0;
    v->stdby_bat_sec = s.stdby_bat_sec;
    v->periodic_min = s.periodic_min;
    v->periodic_ini_secofday = s.periodic_ini_secofday;
    v->imq_ena_flg = s.imq_ena_flg;
    v->cloud_ena_flg = s.cloud_ena_flg;
    v->cloud_pow_down_ena_flg = s.cloud_pow_down_ena_flg;
    v->zel_automation_ena_flg = s.zel_automation_ena_flg;
    v->zel_iot_ena_flg = s.zel_iot_ena_flg;
    v->wizard_step = s.wizard_step;
    v->vol_local = s.vol_local;
    return 1;
}

// Fewer than 3 words replace rf_id_a alone and keep the other two ids of the row. With store_flg 0
// nothing is written and the result only tells that the carrier row exists.
int app_carrier_id_set(u32 mac, u32 alt_mac, u32 seed, u32 words, u32 store_flg)
{
    app_db_dev_rec_t car;
    if (!app_db_dev_unique_info_get(&car, "ALARM", "ALA201")) return 0;
    car.par.carrier.rf_id_a = mac;
    if (words >= 3) {
        car.par.carrier.rf_id_b = alt_mac;
        car.par.carrier.rf_id_c = seed;
    }
    if (!store_flg) return 1;
    u32 changed = 0;
    return app_db_dev_rec_update(&car, &changed) ? 1 : 0;
}

int app_carrier_ver_set(const char *ver)
{
    app_db_dev_rec_t car;
    if (!app_db_dev_unique_info_get(&car, "ALARM", "ALA201")) return 0;
    snprintf(car.fw_ver_str, sizeof(car.fw_ver_str), "%s", ver);
    u32 changed = 0;
    return app_db_dev_rec_update(&car, &changed) ? 1 : 0;
}

int app_carrier_tst(void) { return app_db_dev_unique_info_get(nullptr, "ALARM", "ALA201") ? 1 : 0; }

void app_carrier_upgrade_log(u32 ok_flg)
{
    // Zeroed because the lookup may fail: the upgrade is then still logged, with device id 0.
    app_db_dev_rec_t car = {};
    app_db_dev_unique_info_get(&car, "ALARM", "ALA201");
    app_db_log_save(LOG_EVE_CARRIER_UPGRADE, car.id, 0, ok_flg ? LOG_RES_OK : LOG_RES_KO, nullptr, nullptr);
}

void app_start_log(void)
{
    app_db_dev_rec_t cu = {};
    app_db_dev_unique_info_get(&cu, "ALARM", "ALA001");
    app_db_log_save(LOG_EVE_APP_START, cu.id, 0, LOG_RES_NONE, nullptr, nullptr);
}

void app_start_settings_apply(void)
{
    app_db_set_rec_t s;
    // The volume is applied only when the settings load; the reveal code update below runs either
    // way.
    if (app_db_set_load(&s)) cen_channel->audo_vol_set(2, s.vol_local);
    app_info_revealcode_update();
}

void app_touch_announce(u32 syslog_on)
{
    cen_channel->vox_local_play(0, nullptr, 0, 0);
    const u16 msg = syslog_on ? 10010 : 10009;
    cen_channel->vox_local_play(1, &msg, 1, 0);
}

int app_board_vdev_flg_tst(const char *subcat, u32 kind_bit)
{
    app_db_dev_rec_t d;
    if (!app_db_dev_unique_info_get(&d, "ALARM", subcat)) return 0;
    char where[64];
    // The low 12 bits of the device id are joined with kind_bit, which must therefore lie above
    // them. For example id 0x5003 with kind_bit 0x1000 gives 0x1003, so the query asks for
    // vdev_id=4099.
    snprintf(where, sizeof(where), "vdev_id=%lu AND flg=1", (unsigned long)((d.id & 0xFFF) | kind_bit));
    svc_db_qres_t q = nullptr;
    int found = 0;
    if (app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q)) {
        app_db_exe_vdev_st_rec_t r;
        found = app_db_exe_vdev_st_rec_fetch(&r, &q) ? 1 : 0;
    }
    svc_db_qres_free(&q);
    return found;
}

// Fills perc in the order standby, battery, run, maintenance. When the display row is missing it
// returns 0 and leaves perc untouched.
int app_board_disp_brightness_get(u32 perc[4])
{
    app_db_dev_rec_t d;
    if (!app_db_dev_unique_info_get(&d, "ALARM", "ALA003")) return 0;
    perc[0] = d.par.disp.brightness_stdby_perc;
    perc[1] = d.par.disp.brightness_bat_perc;
    perc[2] = d.par.disp.brightness_run_perc;
    perc[3] = d.par.disp.brightness_maint_perc;
    return 1;
}

// Returns 0 only in maintenance, when nothing is sent. Otherwise it returns 1 whatever the
// channels answer, and a missing ALA001 row only means a null device, or id 0 for the cloud.
int app_periodic_report_send(void)
{
    if (app_cen_exe_maint_tst()) return 0;
    const u32 x = app_cen_exe_area_capability_get();
    app_db_dev_rec_t cu = {};
    const app_db_dev_rec_t *d = app_db_dev_unique_info_get(&cu, "ALARM", "ALA001") ? &cu : nullptr;
    cen_channel->sms_def_send(KIND_PERIODIC, d, 0, x, 0, 0, nullptr);
    cen_channel->vox_def_send(KIND_PERIODIC, d, 0, x, 0, 0);
    cen_channel->vig_def_send(VIG_PERIODIC, d, x, 0, 0, nullptr);
    cen_channel->zel_def_send(KIND_PERIODIC, d, nullptr, x, 0);
    app_cld_def_send(KIND_PERIODIC, d ? d->id : 0, x, 0, 0);
    return 1;
}

// The caller's out must hold MONITOR_TEXT_MAX + 1 bytes. A text starting with '@' is looked up as
// a string id; if the lookup fails, the id itself is shown, and a null text becomes an empty one.
void app_monitor_text_build(char *out, const char *text, const char *dev_name)
{
    char t[MONITOR_TEXT_MAX + 1];
    if (!text || !text[0] || text[0] != '@' || !app_info_str_lang_translate(text, t, sizeof(t)))
        snprintf(t, sizeof(t), "%s", text ? text : "");
    const size_t n = strlen(t);
    memcpy(out, t, n + 1);
    // The name is added whole or not at all. After a text of 150 characters a name of 9 fits, as
    // 150 + 1 + 9 = 160, while one of 10 is left out.
    if (dev_name && dev_name[0] && n + 1 + strlen(dev_name) <= MONITOR_TEXT_MAX) {
        out[n] = ' ';
        memcpy(out + n + 1, dev_name, strlen(dev_name) + 1);
    }
}

void app_monitor_set(const char *text, const char *target, const app_db_dev_rec_t *dev)
{
    app_db_set_rec_t s;
    // The toast is suppressed when the settings cannot be read or imq_ena_flg is set;
    // app_monitor_set_debug has no such test and sends its toast as persistent.
    if (!app_db_set_load(&s) || s.imq_ena_flg) return;
    char t[MONITOR_TEXT_MAX + 1];
    app_monitor_text_build(t, text, dev ? dev->name_str : nullptr);
    toast_send(t, target, 0);
}

void app_monitor_set_debug(const char *text, const char *target)
{
    char t[MONITOR_TEXT_MAX + 1];
    app_monitor_text_build(t, text, nullptr);
    toast_send(t, target, 1);
}

int app_netman_server_ena(u32 server_id, u32 ena_flg)
{
    netman_server_ena_t p = {};
    p.server_id = server_id;
    p.ena_flg = ena_flg;
    return mod_send(MOD_NETMAN, MOD_EVE_NETMAN_TCP_SERVER_ENA, &p);
}

int app_netman_wifi_change(u32 force, u32 rec_kind, const char *who)
{
    netman_wifi_change_t p = {};
    p.force = force;
    // Kind 6 takes the stored record, another kind the defaults for that kind.
    if (rec_kind == 6) mod_netman_wifi_dev_rec_load(&p.rec, 6);
    else mod_netman_wifi_dev_rec_def_load(&p.rec, rec_kind);
    my_printf("[NMAN] MOD_EVE_NETMAN_WIFI_CHANGE %s mode: %d, force: %d\n", who, (int)p.rec.wifi_mode, (int)force);
    return mod_send(MOD_NETMAN, MOD_EVE_NETMAN_WIFI_CHANGE, &p);
}

int app_netman_wifi_off(const char *who)
{
    netman_wifi_change_t p = {};
    mod_netman_wifi_dev_rec_load(&p.rec, 6);
    // Only the mode of the copy sent with the event is replaced, so the other fields keep their
    // stored values; force stays 0 from the initialiser.
    p.rec.wifi_mode = 3;
    my_printf("[NMAN] MOD_EVE_NETMAN_WIFI_CHANGE %s mode: %d, force: %d\n", who, 3, 0);
    return mod_send(MOD_NETMAN, MOD_EVE_NETMAN_WIFI_CHANGE, &p);
}

u32 app_netman_wifi_mode_get(void)
{
    mod_netman_wifi_dev_rec_t rec = {};
    // A result of 0 can be the stored mode or a failed load; the caller cannot tell them apart.
    return mod_netman_wifi_dev_rec_load(&rec, 6) ? rec.wifi_mode : 0;
}

int app_netman_wifi_mode_save(u32 mode) { return cen_channel->netman_wifi_mode_change_save(mode); }
