// term_state.cpp: the Event bodies that show devices and areas: the device STATE (with the area
// list and the kept-alarm marker), the relay STATE, the notification STATE of the central unit and
// the ALARM Event. MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "terminal/mod_term.h"

namespace {

// The code is looked up under the category "ALARM" and the device's own subcategory, so d must be
// a loaded record.
const char *term_state_code(u32 state, const app_db_dev_rec_t *d)
{
    return app_info_state_desc_get(state, "ALARM", d->subcategory_str);
}

void term_u32_attr(mxml_node_t *el, const char *name, u32 v)
{
    // The largest u32 has 10 digits, so 16 bytes hold it with its terminator.
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(v));
    app_xml_ElementSetAttr(el, name, t);
}

// The rows are copied out and the query is released before the caller sees them. This lets
// app_term_area_list_append write the kept-alarm marks while it walks the list, with no result
// open.
std::vector<app_db_exe_area_rec_t> term_areas_rd(void)
{
    std::vector<app_db_exe_area_rec_t> v;
    svc_db_qres_t q = nullptr;
    if (app_db_exe_area_rec_select(0, nullptr, nullptr, 0, 0, &q)) {
        app_db_exe_area_rec_t a;
        while (app_db_exe_area_rec_fetch(&a, &q)) v.push_back(a);
    }
    svc_db_qres_free(&q);
    return v;
}

// The order of the kind bits of a notification row decides its state.
const struct { u32 bit; u32 state; } term_vdev_state_tbl[] = {
    {0x10000, STATE_DOOR},         {0x20000, STATE_BAT},        {0x40000, STATE_SPV},
    {0x8000, STATE_TAMPER},        {0x80000, STATE_TAMPER_A},   {0x100000, STATE_TAMPER_B},
    {0x1000, STATE_TAMPER_C},      {0x200000, STATE_ALARM},     {0x40000000, STATE_MEDIC},
    {0x4000000, STATE_PANIC},      {0x10000000, STATE_RAPINA},  {0x20000000, STATE_TECNO},
    {0x1000000, STATE_ANTIMASK},   {0x2000000, STATE_SHOCK},    {0x8000000, STATE_CFG_KO},
    {0x800000, STATE_ANOM},        {0x2000, STATE_ANOM_PRESENCE}, {0x4000, STATE_ANOM_B},
    {0x80000000, STATE_PREALARM},
};
// This bit has no entry in the state table, and a row that carries it alone is left out of the
// anomaly list.
constexpr u32 TERM_VDEV_CHIME_BIT = 0x400000;
// The low 12 bits of a row's id name the device, 0 to 4095; the bits above them are the kinds.
constexpr u32 TERM_VDEV_DEV_MSK = 0xFFF;

// The owner of maintenance, and the peer address of its session when it is a terminal session.
void term_maint_append(mxml_node_t *eve)
{
    char owner[64] = "";
    app_cen_exe_maint_owner_get(owner, sizeof(owner));
    char ip[SOCKET_ADR_STR_SIZE] = "";
    // The session number is read after the first four characters of the owner. It counts only when
    // digits run to the end of the text and the value is not 0: "FW_UPD" leaves "PD", which has no
    // digits, so ip stays empty.
    if (strlen(owner) > 4) {
        char *end = nullptr;
        unsigned long ses = strtoul(owner + 4, &end, 10);
        if (end && !*end && end != owner + 4 && ses) mod_tcp_client_info_get(static_cast<u32>(ses), ip, nullptr);
    }
    app_xml_new_element_text(eve, "maint_ip", ip);
    char msg[260] = "", a[129] = "", b[129] = "";
    // The address element above is written in every case, empty without a session; the cause is
    // added only when there is an owner.
    if (!app_cen_exe_maint_owner_get(owner, sizeof(owner))) return;
    if (strcmp(owner, "FW_UPD") == 0 || strcmp(owner, "VODREL_FW_UPD") == 0) {
        app_info_str_lang_translate("@LogEveFwUpd", a, sizeof(a));
        app_info_str_lang_translate(strcmp(owner, "FW_UPD") == 0 ? "@SubCat_BUS" : "@SubCat_BUS_VODREL", b, sizeof(b));
        // Two texts of up to 128 characters and the space make at most 257, which fits msg with
        // its terminator before the cut below.
        snprintf(msg, sizeof(msg), "%.128s %.128s", a, b);
        msg[256] = 0;                               // at most 256 characters
        app_xml_new_element_text(eve, "causal", "FW_UPD");
        app_xml_new_element_text(eve, "causal_msg", msg);
    } else if (strcmp(owner, "VODREL_MSG_UPD") == 0) {
        app_info_str_lang_translate("@BusVodrelMessageMaint", msg, sizeof(msg));
        app_xml_new_element_text(eve, "causal", "VODREL_MSG_UPD");
        app_xml_new_element_text(eve, "causal_msg", msg);
    }
}

}  // namespace

// The first table entry whose bit is set wins, whatever the other bits say: 0x240000 holds the
// bits of STATE_SPV and STATE_ALARM and gives STATE_SPV, which stands earlier. The table covers
// each bit from 0x1000 up except 0x400000, so STATE_NUM means that the id holds nothing but device
// bits and perhaps that one.
u32 app_term_vdev_state_get(u32 vdev_id)
{
    for (const auto &r : term_vdev_state_tbl)
        if (vdev_id & r.bit) return r.state;
    return STATE_NUM;
}

// Only the areas in the capability mask count. With a capability of 0x0F, an armed mask of 0x03
// gives STATE_INSP, 0x0F gives STATE_INS and 0 gives STATE_DIS. An empty capability also gives
// STATE_DIS, because the zero test comes first.
u32 app_term_cen_state_get(void)
{
    u32 all = app_cen_exe_area_capability_get();
    u32 armed = app_cen_exe_area_get(1) & all;
    if (!armed) return STATE_DIS;
    return armed == all ? STATE_INS : STATE_INSP;
}

// With full set this does more than build XML: it also updates the kept-alarm mark of the areas
// and shows alarm and tamper. With full 0 it only reads, and an armed area is "2", or "1" during
// its exit time.
int app_term_area_list_append(mxml_node_t *parent, u32 full)
{
    app_db_set_rec_t set = {};
    // If the settings cannot be loaded, texit is 0 and no area is shown in its exit time.
    u32 texit = app_db_set_load(&set) ? set.texit : 0;
    mxml_node_t *areas = app_xml_NewElement(parent, "Areas");
    for (const app_db_exe_area_rec_t &a : term_areas_rd()) {
        mxml_node_t *el = app_xml_NewElement(areas, "Area");
        char id[4] = {static_cast<char>('1' + a.myid), 0};
        app_xml_ElementSetAttr(el, "id", id);
        const char *st = "2";
        if (!a.ins_flg) {
            st = "0";
            // A disarmed area drops its kept alarm here, so the next arming starts without it.
            if (full && a.keep_alarm_flg) app_cen_exe_area_keep_alarm_set(a.myid, 0);
        } else {
            // The mark is written once, while the alarm is active, so that the area still shows
            // "3" after alarm_flg has gone, until it is disarmed.
            if (full && a.alarm_flg && !a.keep_alarm_flg) app_cen_exe_area_keep_alarm_set(a.myid, 1);
            // The order sets the priority: a running exit time hides an alarm, and an alarm hides
            // a tamper or shock.
            if (a.ins_sec > 0 && texit) st = "1";
            else if (full && (a.alarm_flg || a.keep_alarm_flg)) st = "3";
            else if (full && (a.tamper_flg || a.shock_flg)) st = "4";
        }
        app_xml_ElementSetAttr(el, "st", st);
        // The attribute carries the area's own ins_sec; the panel setting only decides whether it
        // is shown.
        if (st[0] == '1') term_u32_attr(el, "texit", a.ins_sec);
    }
    return 1;
}

int app_term_state_dev_ind(mxml_node_t *eve, u32 dev_id, u32 state, const char *except)
{
    app_xml_ElementSetAttr(eve, "type", "STATE");
    app_xml_ElementSetAttr(eve, "__com_target_except", except);
    app_db_dev_rec_t d = {};
    d.id = dev_id;
    if (!dev_id || !app_db_dev_load(&d)) return 1;                 // the envelope alone
    const bool list = state == STATE_ALARM || state == STATE_INS || state == STATE_DIS || state == STATE_INSP;
    // The list first: it keeps the alarm memory that the state below shows.
    mxml_node_t *tmp = list ? app_xml_NewElement(nullptr, "tmp") : nullptr;
    // The list is built under a temporary parent because its side effect must come first, while
    // its element belongs after Device and State.
    if (tmp) app_term_area_list_append(tmp, 1);
    u32 shown = state;
    // An alarm is always sent as STATE_KEEP_ALARM; an armed state becomes that only while a kept
    // alarm exists. STATE_DIS is sent unchanged.
    if (state == STATE_ALARM || ((state == STATE_INS || state == STATE_INSP) && app_cen_exe_area_keep_alarm_tst()))
        shown = STATE_KEEP_ALARM;
    app_xml_new_element_text(eve, "Device", d.tag_str);
    app_xml_new_element_text(eve, "State", term_state_code(shown, &d));
    if (tmp) {
        mxml_node_t *areas = mxmlGetFirstChild(tmp);
        // The list must be detached before tmp is deleted, since mxmlDelete also frees the
        // children of a node.
        mxmlRemove(areas);
        mxmlAdd(eve, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, areas);
        mxmlDelete(tmp);
    }
    if (state == STATE_MAINT_ON) term_maint_append(eve);
    return 1;
}

int app_term_state_relay_ind(mxml_node_t *eve, u32 dev_id, u32 relay_st, const char *except)
{
    app_xml_ElementSetAttr(eve, "type", "STATE");
    app_xml_ElementSetAttr(eve, "__com_target_except", except);
    app_db_dev_rec_t d = {};
    d.id = dev_id;
    if (!dev_id || !app_db_dev_load(&d)) return 1;
    static const u32 ext_tbl[7] = {STATE_NUM, STATE_ACT_STOP, STATE_ACT_ON, STATE_ACT_OFF,
                                   STATE_ACT_UP, STATE_ACT_MIDDLE, STATE_ACT_DOWN};
    app_xml_new_element_text(eve, "Device", d.tag_str);
    // State has two values and ExtendedState gives the detail. A relay_st of 4 yields STATE_ACT_ON
    // with STATE_ACT_UP, and 5 yields STATE_ACT_OFF with STATE_ACT_MIDDLE. Both 0 and values from
    // 7 up yield STATE_ACT_OFF with "S0".
    app_xml_new_element_text(eve, "State", term_state_code(relay_st == 2 || relay_st == 4 ? STATE_ACT_ON : STATE_ACT_OFF, &d));
    u32 ext = relay_st < 7 ? ext_tbl[relay_st] : STATE_NUM;
    app_xml_new_element_text(eve, "ExtendedState", ext == STATE_NUM ? "S0" : term_state_code(ext, &d));
    return 1;
}

int app_term_state_notify_ind(mxml_node_t *eve, u32 flush_msk, const char *login_code, const char *cmd,
                              u32 cmd_area_msk, u32 list_flg, u32 warning, u32 state)
{
    app_db_dev_rec_t cen = {};
    // Without the central unit's record the result is 0 and eve has not been touched.
    if (!app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) return 0;
    app_xml_ElementSetAttr(eve, "type", "STATE");
    app_xml_new_element_text(eve, "Device", cen.tag_str);
    app_xml_new_element_text(eve, "State", term_state_code(state, &cen));
    app_term_area_list_append(eve, 0);
    mxml_node_t *anoms = app_xml_NewElement(eve, "Anoms");
    app_xml_ElementSetAttr(anoms, "warning", warning ? "1" : "0");
    char t[UTIL_PNL_AREA_MAX + 1] = "";
    // An empty mask or a failed conversion gives an empty attribute. The same buffer serves
    // cmd_area below, so it is cleared again there.
    if (!flush_msk || !util_pnl_msk_to_area_str(t, flush_msk, 0)) t[0] = 0;
    app_xml_ElementSetAttr(anoms, "flush_area", t);
    // a code never leaves the panel: its mask stands in for it
    app_xml_ElementSetAttr(anoms, "login_code", login_code && login_code[0] ? "******" : "");
    app_xml_ElementSetAttr(anoms, "command", cmd);
    if (!cmd_area_msk || !util_pnl_msk_to_area_str(t, cmd_area_msk, 0)) t[0] = 0;
    app_xml_ElementSetAttr(anoms, "cmd_area", t);
    if (!list_flg) return 1;
    svc_db_qres_t q = nullptr;
    // Rows with the same vdev_id become one entry with the latest time and the highest count,
    // newest first; the id settles equal times.
    if (!svc_db_conn_query(SVC_DB_RAM,
                           "SELECT vdev_id, MAX(ts), MAX(cnt) FROM tbl_exe_vdev_notify GROUP BY vdev_id "
                           "ORDER BY MAX(ts) DESC, vdev_id",
                           nullptr, 0, &q)) {
        svc_db_qres_free(&q);
        return 1;
    }
    u32 n = 0;
    while (svc_db_step(q)) {
        u32 vdev = svc_db_col_u32(q, 0), ts = svc_db_col_u32(q, 1), cnt = svc_db_col_u32(q, 2);
        // A row needs a kind bit other than the chime bit to be listed: 0x400005 is skipped,
        // 0x10005 is kept.
        if (!(vdev & ~(TERM_VDEV_DEV_MSK | TERM_VDEV_CHIME_BIT))) continue;
        app_db_dev_rec_t d = {};
        d.id = vdev & TERM_VDEV_DEV_MSK;
        if (!d.id || !app_db_dev_load(&d)) continue;
        mxml_node_t *a = app_xml_NewElement(anoms, "Anom");
        // The number grows only after the skips above, so the listed entries run 1, 2, 3 without
        // gaps.
        term_u32_attr(a, "id", ++n);
        app_xml_new_element_text(a, "id", d.tag_str);
        char v[32];
        snprintf(v, sizeof(v), "%lu", static_cast<unsigned long>(ts));
        app_xml_new_element_text(a, "Timestamp", v);
        if (!prog_date_time_ts_to_local_dt(v, sizeof(v), ts)) v[0] = 0;
        app_xml_new_element_text(a, "localdt", v);
        u32 st = app_term_vdev_state_get(vdev);
        app_xml_new_element_text(a, "State", st == STATE_NUM ? "" : app_info_state_desc_get(st, "ALARM", d.subcategory_str));
        snprintf(v, sizeof(v), "%lu", static_cast<unsigned long>(cnt));
        app_xml_new_element_text(a, "cnt", v);
    }
    svc_db_qres_free(&q);
    return 1;
}

// What is missing decides how much is written: without a type text eve stays untouched, and
// without a device it gets only the type attribute. The area list is asked for with full 0, so
// this Event leaves the kept-alarm marks alone.
int app_term_alarm_dev_ind(mxml_node_t *eve, u32 dev_id, u32 log_code)
{
    char type[64];
    if (!app_info_log_eve_id_to_type_str(type, sizeof(type), log_code, 0)) return 1;   // no type, no body
    app_xml_ElementSetAttr(eve, "type", "ALARM");
    app_db_dev_rec_t d = {};
    d.id = dev_id;
    if (!dev_id || !app_db_dev_load(&d)) return 1;
    app_db_set_rec_t set = {};
    app_db_set_load(&set);
    app_xml_new_element_text(eve, "Device", d.tag_str);
    app_xml_new_element_text(eve, "Type", type);
    char v[16];
    snprintf(v, sizeof(v), "%lu", static_cast<unsigned long>(set.imq_ena_flg));
    app_xml_new_element_text(eve, "imq", v);
    app_term_area_list_append(eve, 0);
    return 1;
}
