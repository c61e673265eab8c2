// cen_svc.cpp: the engine's services to the field modules and clients: status commands to the
// output modules (each a message to the owner), the bus interface's armed map, the notification
// refreshes, the pending-report test and the scene trigger. Any thread; records built on the stack.
#include <cstring>
#include "engine/cen_int.h"
#include "runtime/psc.h"

// Maintenance drops every status command but 16 (maintenance entered).
static u32 svc_gate(const mod_queue_status_t *st) { return st->b[0] == 16 || !app_cen_exe_maint_tst(); }

struct __attribute__((packed)) svc_sir_rec_t {
    u8 target;
    u32 area_msk;
    mod_queue_status_t st;
};
struct __attribute__((packed)) svc_sel_rec_t {
    u32 res;
    u8 target;
    u32 area_msk;
    mod_queue_status_t st;
};
struct __attribute__((packed)) svc_msk_rec_t {
    u32 area_msk;
    mod_queue_status_t st;
};
struct __attribute__((packed)) svc_bus_rec_t {
    u32 res;
    u32 area_msk;
    mod_queue_status_t st;
};

int mod_cen_sir_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_sir_rec_t r = {target, area_msk, *st};
    return mod_send(MOD_SIR, MOD_EVE_SIR_STATUS, &r);
}
int mod_cen_tagreader_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_sel_rec_t r = {0, target, area_msk, *st};
    return mod_send(MOD_TAGREADER, MOD_EVE_TAGREADER_STATUS, &r);
}
int mod_cen_concrf_cmd_send(u8 target, const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_sel_rec_t r = {0, target, area_msk, *st};
    return mod_send(MOD_CONCRF, MOD_EVE_CONCRF_STATUS, &r);
}
int mod_cen_bus_vodrel_cmd_send(const mod_queue_status_t *st, u32 area_msk)
{
    if (!svc_gate(st)) return 0;
    svc_bus_rec_t r = {0, area_msk, *st};
    return mod_send(MOD_BUS, MOD_EVE_BUS_VODREL_STATUS, &r);
}
int mod_cen_photopir_status_rf_send(const mod_queue_status_t *st, u32 area_msk)
{
    if (app_cen_exe_maint_tst()) return 0;
    svc_msk_rec_t r = {area_msk, *st};
    return mod_send(MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_STATUS, &r);
}

struct svc_relay_rec_t {
    u32 type, area_msk;
    app_db_dev_rec_t dev;
    u32 extra;
};
static_assert(sizeof(svc_relay_rec_t) == 492);
int mod_cen_relay_status_send(u32 type, u32 area_msk, const app_db_dev_rec_t *dev, u32 extra)
{
    svc_relay_rec_t r = {type, area_msk, {}, extra};
    if (dev) r.dev = *dev;
    return mod_send(MOD_RELAY, MOD_EVE_RELAY_STATUS, &r);
}
struct svc_wire_rec_t {
    u32 res0, res1, type, area_msk;
    app_db_dev_rec_t dev;
};
static_assert(sizeof(svc_wire_rec_t) == 496);
int mod_cen_wire_status_send(u32 type, u32 area_msk, const app_db_dev_rec_t *dev)
{
    svc_wire_rec_t r = {0, 0, type, area_msk, {}};
    if (dev) r.dev = *dev;
    return mod_send(MOD_WIRE, MOD_EVE_WIRE_STATUS, &r);
}

int mod_cen_scene_trig(u32 trig) { return mod_send(MOD_SCENE, MOD_EVE_SCENE_TRIG, &trig); }

int mod_cen_busifa_area_notify(void)
{
    app_db_dev_rec_t ifa;
    if (!app_db_dev_unique_info_get(&ifa, "ALARM", "ALA050")) return 0;
    u8 map[128] = {};
    const u32 armed = app_cen_exe_area_get(1);
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND del_flg = 0", "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) {
            u8 node = 0;
            if (!app_info_dev_bus_devices_tst(&d) || !(d.area_msk & armed)) continue;
            if (!app_info_dev_bus_sn_str_to_node(&node, d.sn_str) || node == 0 || node > 128) continue;
            u8 &b = map[node - 1];
            const u32 multi = !strcmp(d.subcategory_str, "ALA039") || !strcmp(d.subcategory_str, "ALA041");
            if (!strcmp(d.subcategory_str, "ALA036") && (d.ord == 1 || d.ord == 2)) {
                if (d.par.sen.child_valid) b |= static_cast<u8>(1u << d.ord);
            } else if (multi) {
                u32 last = !strcmp(d.subcategory_str, "ALA039") ? 4 : 6;
                if (d.ord >= 1 && d.ord <= last && d.par.sen.child_valid) b |= static_cast<u8>(1u << (d.ord - 1));
            } else if (app_info_dev_bus_vodrel_tst(&d)) {
                b |= static_cast<u8>(armed & d.area_msk);
            } else {
                b |= 1;
            }
        }
    }
    svc_db_qres_free(&q);
    u8 req[136] = {};
    u32 sn = static_cast<u32>(strtoul(ifa.sn_str, nullptr, 16));
    req[0] = static_cast<u8>(sn >> 24);
    req[1] = static_cast<u8>(sn >> 16);
    req[2] = static_cast<u8>(sn >> 8);
    req[3] = static_cast<u8>(sn);
    req[4] = 1;
    req[5] = 0x69;
    req[6] = 0x99;
    req[7] = 128;
    memcpy(req + 8, map, sizeof(map));
    u8 out[16] = {}, n = 0;
    return mod_psc_pdu_req_cfm(70, req, sizeof(req), out, sizeof(out), &n);
}

int mod_cen_notify_refresh(void)
{
    cen_notify_status_send();
    return 1;
}

int mod_cen_notify_flush_refresh(const char *session, u32 area_msk)
{
    cen_var.notify_flush_msk |= area_msk;
    u32 pay[3] = {1, cen_imq_tst(), area_msk};
    return cen_term_ind(TERM_IND_STATUS_NOTIFY, session, pay, sizeof(pay));
}

u32 mod_cen_eve_pending_tst(u32 area_msk)
{
    if (cen_var.area_eve_run_msk & area_msk) return 1;
    return app_db_exe_vox_present_tst(area_msk) || app_db_exe_sms_present_tst(area_msk) ||
           app_db_exe_zel_push_present_tst(area_msk) || app_db_exe_vig_present_tst(area_msk);
}

u32 mod_cen_photopir_test_tst(void) { return app_cen_exe_maint_tst() && cen_var.test_flg ? 1 : 0; }
