// term_status.cpp: the STATUS request (every device with its state, exclusion and properties, then
// the burst that makes every status source announce itself) and the STATE request (the local
// screen's display commands, the speaker level, the anomaly acknowledgement). MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "network/network.h"
#include "runtime/countdown.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "telephony/telephony.h"
#include "terminal/mod_term.h"

namespace {

// The status requests of the burst; their ids are the receiving modules' own.
constexpr u32 TERM_EVE_POW_ST_REQ = 63, TERM_EVE_POW_BAT_ST_REQ = 60, TERM_EVE_NETMAN_ST_REQ = 126,
              TERM_EVE_GSM_ST_REQ = 39;
constexpr u32 TERM_DOMO_SEC = 2;                    // the app's output states after its STATUS
constexpr u32 TERM_WIRE_ST_OUT = 16, TERM_RELAY_ST = 20;
constexpr u16 TERM_VOX_SAMPLE = 10011;              // the speaker level's sample message

bool str_is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }
bool sub_is(const app_db_dev_rec_t &d, std::initializer_list<const char *> subs)
{
    for (const char *s : subs)
        if (strcmp(d.subcategory_str, s) == 0) return true;
    return false;
}

// The kind bits of a status row and the state each shows; TECNO first (a row with ALARM and
// TECNO is TECNO).
const struct { u32 bit, state; } status_kind_tbl[] = {
    {VDEV_TECNO_BIT, STATE_TECNO},       {VDEV_DOOR_BIT, STATE_DOOR},         {VDEV_BAT_BIT, STATE_BAT},
    {VDEV_ANOM_BIT, STATE_ANOM},         {VDEV_ANOM2_BIT, STATE_ANOM_PRESENCE}, {VDEV_ANOM3_BIT, STATE_ANOM_B},
    {VDEV_SPV_BIT, STATE_SPV},           {VDEV_ANTIMASK_BIT, STATE_ANTIMASK}, {VDEV_SHOCK_BIT, STATE_SHOCK},
    {VDEV_TAMPER_BIT, STATE_TAMPER},     {VDEV_TAMPER_A_BIT, STATE_TAMPER_A}, {VDEV_TAMPER_B_BIT, STATE_TAMPER_B},
    {VDEV_TAMPER_C_BIT, STATE_TAMPER_C}, {VDEV_MEDIC_BIT, STATE_MEDIC},       {VDEV_PANIC_BIT, STATE_PANIC},
    {VDEV_RAPINA_BIT, STATE_RAPINA},     {VDEV_ALARM_BIT, STATE_ALARM},
};

struct status_dev_st_t {
    u32 state = STATE_OK;
    u8 bat_flg = 0;                 // the device has a battery row
    u8 bat_low_flg = 0;             // ... and it is active
};

}  // namespace

u32 app_term_status_state_of(u32 state, u32 vdev_id, u32 flg)
{
    if (!flg) return state;
    for (const auto &k : status_kind_tbl)
        if (vdev_id & k.bit) return k.state;
    return state;
}

u32 app_term_status_excluded_shown(const app_db_dev_rec_t *d)
{
    const u32 ord = d->ord;
    if (sub_is(*d, {"ALA015", "ALA016", "ALA034", "ALA019", "ALA037"})) return 0;
    if (sub_is(*d, {"ALA020"})) {
        if (ord == 0 || ord == 9 || ord == 10) return 0;
        if (((ord >= 1 && ord <= 8) || (ord >= 12 && ord <= 19)) && d->par.wire.cfg_wire_in_mode == 6) return 0;
        if (ord == 11 && d->par.wire.wire_key_mode == 0) return 0;
        return 1;
    }
    if (ord != 0 && sub_is(*d, {"ALA009", "ALA021", "ALA024"}) && d->par.sen.phy_mode == 0) return 0;
    if (ord != 0 && sub_is(*d, {"ALA012"}) && d->par.sen.alarm_mode == 0) return 0;
    if ((ord == 1 || ord == 2) && sub_is(*d, {"ALA036"}) && d->par.sen.child_valid == 0) return 0;
    if (ord >= 1 && ord <= 6 && sub_is(*d, {"ALA039", "ALA041"}) && d->par.sen.child_valid == 0) return 0;
    return 1;
}

namespace {

// One status row (its vdev_id and flg, in table order) folded into its device's state.
void status_row_fold(status_dev_st_t &st, u32 vdev, u32 flg)
{
    st.state = app_term_status_state_of(st.state, vdev, flg);
    if (vdev & VDEV_BAT_BIT) {
        st.bat_flg = 1;
        st.bat_low_flg = flg ? 1 : 0;
    }
}

// Every status row in table order, folded per device (indexed by device id, one slot per id the
// rows can name); 0 when the table cannot be read.
using status_rows_t = std::vector<status_dev_st_t>;
static_assert(VDEV_DEV_ID_MSK == 4095, "the device id mask in the status rows' query");
u32 status_rows_rd(status_rows_t *out)
{
    out->assign(VDEV_DEV_ID_MSK + 1, status_dev_st_t{});
    svc_db_qres_t q = nullptr;
    // an idle row changes nothing but the battery's
    const svc_db_bind_t b = svc_db_bind_u32(VDEV_BAT_BIT);
    if (!svc_db_conn_query(SVC_DB_RAM, "SELECT vdev_id, flg FROM tbl_exe_vdev_st WHERE flg != 0 OR (vdev_id & ?) != 0 "
                                       "ORDER BY rowid", &b, 1, &q)) {
        svc_db_qres_free(&q);
        return 0;
    }
    while (svc_db_step(q))
        status_row_fold((*out)[svc_db_col_u32(q, 0) & VDEV_DEV_ID_MSK], svc_db_col_u32(q, 0), svc_db_col_u32(q, 1));   // in range: the mask is the size
    svc_db_qres_free(&q);
    return 1;
}

// The status rows of one device folded into *out (through the index on its id bits, no table of
// every id); 0 when the table cannot be read.
u32 status_dev_rows_rd(status_dev_st_t *out, u32 dev_id)
{
    *out = {};
    svc_db_qres_t q = nullptr;
    const svc_db_bind_t b[2] = {svc_db_bind_u32(dev_id), svc_db_bind_u32(VDEV_BAT_BIT)};
    if (!svc_db_conn_query(SVC_DB_RAM, "SELECT vdev_id, flg FROM tbl_exe_vdev_st WHERE (vdev_id & 4095) = ? "
                                       "AND (flg != 0 OR (vdev_id & ?) != 0) ORDER BY rowid", b, 2, &q)) {
        svc_db_qres_free(&q);
        return 0;
    }
    while (svc_db_step(q)) status_row_fold(*out, svc_db_col_u32(q, 0), svc_db_col_u32(q, 1));
    svc_db_qres_free(&q);
    return 1;
}

std::string tr(const char *key)
{
    char t[129] = "";
    if (!app_info_str_lang_translate(key, t, sizeof(t)) || !t[0]) return key;
    return t;
}

void prop_add(mxml_node_t *props, const char *name)
{
    mxml_node_t *p = app_xml_NewElement(props, "Property");
    app_xml_ElementSetAttr(p, "name", name);
    app_xml_ElementSetAttr(p, "value", "");
}
// A property named by its label, a space and a value.
void prop_add(mxml_node_t *props, const std::string &label, const char *value)
{
    thread_local std::string name;      // grown once per thread: no allocation per device
    name.assign(label).append(1, ' ').append(value);
    prop_add(props, name.c_str());
}

// The "Properties" of a device; the translations are looked up once per answer.
struct status_tr_t {
    std::string fw, mac, ip, bat_ko, bat_ok;
};

void status_dev_append(mxml_node_t *devs, const app_db_dev_rec_t &d, const status_dev_st_t *st, const status_tr_t &t)
{
    mxml_node_t *el = app_xml_NewElement(devs, "Device");
    app_xml_ElementSetAttr(el, "id", d.tag_str);
    const bool cen = sub_is(d, {"ALA001"}) && d.ord == 0;
    const char *code = "";
    if (cen) code = app_info_state_desc_get(app_term_cen_state_get(), "ALARM", d.subcategory_str);
    else if (st) code = app_info_state_desc_get(st->state, "ALARM", d.subcategory_str);
    if (code && code[0]) app_xml_new_element_text(el, "State", code);
    if (app_term_status_excluded_shown(&d)) app_xml_new_element_text(el, "Excluded", d.ena_flg ? "false" : "true");
    if (cen) app_term_area_list_append(el, 0);
    mxml_node_t *props = app_xml_NewElement(el, "Properties");
    if (sub_is(d, {"ALA017"})) {
        char ip[16] = "";
        if (!util_pnl_ip_adr_bin_to_str(d.par.cam.ip, ip)) ip[0] = 0;
        prop_add(props, t.mac, d.sn_str);
        prop_add(props, t.ip, ip);
    } else if (sub_is(d, {"ALA008"})) {
        prop_add(props, "");
    } else {
        prop_add(props, t.fw, d.fw_ver_str);
        if (st && st->bat_flg) prop_add(props, (st->bat_low_flg ? t.bat_ko : t.bat_ok).c_str());
    }
}

// The class parameters the answer reads (the exclusion modes, the camera's address), in one query
// beside the device rows, for the kinds and rows that show them (see app_term_status_excluded_shown).
constexpr const char *status_par_devs =
    "d.del_flg = 0 AND (d.subcategory_str = 'ALA017' OR (d.ord != 0 AND d.subcategory_str IN "
    "('ALA020', 'ALA009', 'ALA021', 'ALA024', 'ALA012', 'ALA036', 'ALA039', 'ALA041')))";
constexpr u32 status_par_ids[] = {
    67,     // par.sen.phy_mode
    59,     // par.sen.alarm_mode
    194,    // par.sen.child_valid
    150,    // par.wire.cfg_wire_in_mode
    175,    // par.wire.wire_key_mode
    13,     // par.cam.ip
};

template <size_t N> void col_copy(char (&field)[N], svc_db_qres_t q, u32 col)
{
    const char *t = svc_db_col_text(q, col, nullptr);
    const size_t n = t ? strnlen(t, N) : N;
    if (n < N) memcpy(field, t, n);         // a text that does not fit reads as empty
    field[n < N ? n : 0] = 0;
}

bool status_out_tst(const app_db_dev_rec_t &d)
{
    return (sub_is(d, {"ALA020"}) && (d.ord == 9 || d.ord == 10)) || sub_is(d, {"ALA019", "ALA037"});
}

// Asks a wired output or a relay to announce its state (TERM_IND_DEV_WIRE_OUT_* or _STATUS_RELAY);
// d is the whole record.
void status_out_ask(const app_db_dev_rec_t &d)
{
    if (sub_is(d, {"ALA020"})) mod_cen_wire_status_send(TERM_WIRE_ST_OUT, d.area_msk, &d);
    else mod_cen_relay_status_send(TERM_RELAY_ST, d.area_msk, &d, 0);
}

// Queued behind the answer (even on MOD_TERM's thread): the client gets the list first.
void status_ind(u32 kind, const void *pay = nullptr, u32 len = 0)
{
    mod_term_ind_t ind = {};
    ind.kind = kind;
    if (pay && len) memcpy(ind.pay, pay, len);
    if (!mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, &ind, MOD_TERM_IND_SIZE))
        my_printf("[TERM] status_ind: indication %lu not queued\n", static_cast<unsigned long>(kind));
}

void status_burst(void)
{
    mod_send(MOD_SCENE, MOD_EVE_SCENE_ST_IND, nullptr);
    mod_send(MOD_POW, TERM_EVE_POW_ST_REQ, nullptr);
    mod_send(MOD_POW_BAT, TERM_EVE_POW_BAT_ST_REQ, nullptr);
    mod_send(MOD_NETMAN, TERM_EVE_NETMAN_ST_REQ, nullptr);
    mod_send(MOD_GSM, TERM_EVE_GSM_ST_REQ, nullptr);
    mod_ssh_status_ind(0);
    mod_ssh_status_ind(1);
    mod_zel_status_ind();
    mod_iot_status_ind();
    status_ind(TERM_IND_STATUS_CEN);
    status_ind(TERM_IND_AREA_REFRESH);
    status_ind(TERM_IND_STATUS_RTC);
    const u32 local = mod_term_local_ses_cnt_get();
    status_ind(TERM_IND_STATUS_SESSION, &local, sizeof(local));
    mod_cen_notify_refresh();
    // the engine's thread reads both
    if (!sys_flg_get(sys.engine_run_flg) || !sys_flg_get(sys.wizard_done_flg))
        my_printf("[TERM] app_term_status_req_cfm: first full STATUS, the engine runs\n");
    sys_flg_set(sys.engine_run_flg, 1);
    sys_flg_set(sys.wizard_done_flg, 1);
}

}  // namespace

int app_term_status_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    const bool apk = str_is(kind, "APK_WIFI") || str_is(kind, "APK_CLOUD");
    mxml_node_t *f = mxmlFindElement(req, req, "Device", nullptr, nullptr, MXML_DESCEND);
    const std::string filter = f ? app_xml_get_element_value(f) : "";
    // a filter naming a device: its row and its status rows only
    status_rows_t st;
    status_dev_st_t one;                                // the filter's device
    u32 st_ok = f ? 0 : status_rows_rd(&st);
    const status_tr_t t = {tr("@PropertyFwVer"), tr("@PropertyTvccMacAddress"), tr("@PropertyTvccIpAddress"),
                           tr("@PropertyBatteryLevelKo"), tr("@PropertyBatteryLevelOk")};
    mxml_node_t *devs = app_xml_NewElement(rsp, "Devices");
    svc_db_qres_t q = nullptr;
    app_db_dev_par_walk_t pw = {};
    // one record for every row: the columns below and the parameters are all it is read for
    static thread_local app_db_dev_rec_t d;
    const svc_db_bind_t tag[1] = {svc_db_bind_text(filter.c_str())};
    static constexpr const char *cols = "SELECT id, ord, ena_flg, tag_str, category_str, subcategory_str, fw_ver_str, sn_str "
                                        "FROM tbl_dev WHERE del_flg = 0";
    constexpr u32 par_n = sizeof(status_par_ids) / sizeof(status_par_ids[0]);
    // a filter: the device found by its tag (indexed), and the walk over its parameter rows alone
    static const std::string tag_devs = std::string("d.tag_str = ? AND ") + status_par_devs;
    if ((f ? app_db_dev_par_walk_open(&pw, status_par_ids, par_n, tag_devs.c_str(), tag, 1)
           : app_db_dev_par_walk_open(&pw, status_par_ids, par_n, status_par_devs)) &&
        (f ? svc_db_conn_query(SVC_DB_FILE, (std::string(cols) + " AND tag_str = ? ORDER BY id ASC").c_str(), tag, 1, &q)
           : svc_db_conn_query(SVC_DB_FILE, (std::string(cols) + " ORDER BY id ASC").c_str(), nullptr, 0, &q))) {
        while (svc_db_step(q)) {
            memset(&d.par, 0, sizeof(d.par));
            d.id = svc_db_col_u32(q, 0);
            d.ord = svc_db_col_u32(q, 1);
            d.ena_flg = svc_db_col_u32(q, 2);
            col_copy(d.tag_str, q, 3);
            col_copy(d.category_str, q, 4);
            col_copy(d.subcategory_str, q, 5);
            col_copy(d.fw_ver_str, q, 6);
            col_copy(d.sn_str, q, 7);
            if (apk && app_info_dev_excluded_for_app_tst(d.category_str, d.subcategory_str)) continue;
            if (f && filter != d.tag_str) continue;
            if (f) st_ok = status_dev_rows_rd(&one, d.id);
            app_db_dev_par_walk_apply(&pw, &d);
            const status_dev_st_t none;
            const status_dev_st_t *s = nullptr;
            if (st_ok) s = f ? &one : d.id < st.size() ? &st[d.id] : &none;
            status_dev_append(devs, d, s, t);
            if (apk && status_out_tst(d)) {
                app_db_dev_rec_t whole = {};
                whole.id = d.id;
                if (app_db_dev_load(&whole) && !whole.del_flg) status_out_ask(whole);
            }
        }
    }
    svc_db_qres_free(&q);
    app_db_dev_par_walk_close(&pw);
    if (!f) term_after_rsp_set(status_burst);           // the client gets the list first
    if (apk) mod_countdown_set(MOD_COUNTDOWN_TERM, TERM_DOMO_SEC, MOD_TERM, 0);
    return 1;
}

void term_apk_domo_st_ind_trig(void)
{
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "del_flg = 0", "id ASC", 0, 0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q))
            if (!d.del_flg && status_out_tst(d)) status_out_ask(d);
    }
    svc_db_qres_free(&q);
}

int app_term_state_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *type = nullptr, *value = nullptr;
    for (mxml_node_t *n = mxmlFindElement(req, req, "type", nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, req, "type", nullptr, nullptr, MXML_DESCEND))
        type = app_xml_get_element_value(n);
    for (mxml_node_t *n = mxmlFindElement(req, req, "value", nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, req, "value", nullptr, nullptr, MXML_DESCEND))
        value = app_xml_get_element_value(n);
    const bool local = str_is(app_xml_ElementGetAttr(req, "__com_source_type"), "WS_LOCAL");
    const bool has_value = value && value[0];
    auto bl = [&](u8 profile, u8 v) {
        if (!local) return;
        const u8 p[2] = {profile, v};
        mod_send_len(MOD_POW, MOD_EVE_POW_BL_SET, p, sizeof(p));
    };
    const char *res = "1";
    if (str_is(type, "WELCOME_EXIT")) {
        if (local) {
            bl(1, 0);
            mod_cen_busifa_area_notify();
            const mod_queue_status_t s = {{0x67, 0, 0, 0, 0, 0}};
            const u32 areas = app_cen_exe_area_capability_get();
            mod_cen_sir_cmd_send(7, &s, areas);
            mod_cen_tagreader_cmd_send(4, &s, areas);
            mod_cen_concrf_cmd_send(4, &s, areas);
            mod_cen_photopir_status_rf_send(&s, 0);
        }
    } else if (str_is(type, "HOME")) {
        bl(1, 0);
    } else if (str_is(type, "STDBY")) {
        bl(2, 0);
    } else if (str_is(type, "MAINT")) {
        bl(3, 0);
    } else if (str_is(type, "BRIGHT") && has_value) {
        const int v = util_atoi(value);
        bl(4, static_cast<u8>(v < 0 ? 0 : v > 100 ? 100 : v));
    } else if (str_is(type, "VOL_LOCAL") && has_value) {
        const int v = util_atoi(value);
        svc_audo_vol_set(1, static_cast<u32>(v < 0 ? 0 : v > 10 ? 10 : v) * 10);
        const u16 msg = TERM_VOX_SAMPLE;
        app_vox_local_play(1, &msg, 1, 0);
    } else if (str_is(type, "ANOM_ACK") && has_value) {
        u32 msk = 0;
        char area[33] = {};
        snprintf(area, sizeof(area), "%s", value);
        util_pnl_area_str_to_msk(&msk, area);
        const cen_notify_flush_rec_t f = {msk, 1};
        mod_send(MOD_CEN, MOD_EVE_CEN_NOTIFY_FLUSH, &f);
    } else {
        res = "0";
    }
    app_xml_new_element_text(rsp, "res", res);
    return 1;
}
