// term_ind.cpp: which indication becomes which Event. The maintenance gate, the kinds built in every
// mode (gate A) and those built only while no maintenance session is open (gate I), the audience of
// the end of a pairing (the logged-in web sessions, one Event each), and the small STATE bodies of
// the panel's own built-in devices. A kind without a row makes no Event. MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include <string>
#include "network/network.h"
#include "runtime/log.h"
#include "telephony/telephony.h"
#include "terminal/mod_term.h"
#include "terminal/term_cloud.h"
#include "terminal/term_utility.h"
#include "terminal/term_fact_test.h"
#include "terminal/term_pnp.h"
#include "terminal/term_ssid.h"
#include "terminal/term_walk.h"

namespace {

constexpr u32 GSM_ACCESS_TECH_WCDMA = 1, GSM_ACCESS_TECH_LTE = 2;

u32 pay_u32(const mod_term_ind_t *ind, u32 off)
{
    // A word that would run past the payload reads as 0, as at offset MOD_TERM_IND_PAY_SIZE - 3.
    // memcpy makes the read independent of alignment.
    u32 v = 0;
    if (off + 4 <= MOD_TERM_IND_PAY_SIZE) memcpy(&v, ind->pay + off, 4);
    return v;
}
u8 pay_u8(const mod_term_ind_t *ind, u32 off) { return off < MOD_TERM_IND_PAY_SIZE ? ind->pay[off] : 0; }
// A text field of width bytes at off (0: to the end of the payload), terminated within it.
std::string pay_str(const mod_term_ind_t *ind, u32 off, u32 width = 0)
{
    if (off >= MOD_TERM_IND_PAY_SIZE) return std::string();
    u32 max = MOD_TERM_IND_PAY_SIZE - off;
    if (width && width < max) max = width;
    const char *p = reinterpret_cast<const char *>(ind->pay + off);
    // strnlen stops at the field's width, so a 17-byte field without a terminator gives 17
    // characters and does not run into the next field.
    return std::string(p, strnlen(p, max));
}

void fam_add(mxml_node_t *eve, u32 apk, u32 cloud)
{
    // The attribute's presence is the mark, its value stays empty; a 0 adds nothing and does not
    // remove an existing mark.
    if (apk) app_xml_ElementSetAttr(eve, "__com_target_family_apk", "");
    if (cloud) app_xml_ElementSetAttr(eve, "__com_target_family_cloud", "");
}

// A STATE of one of the panel's built-in devices: "Device" and "State"; 0 when the device does not
// exist (the envelope alone).
int builtin_state(mxml_node_t *eve, const char *category, const char *subcategory, const char *state,
                  app_db_dev_rec_t *out = nullptr)
{
    // The type is set before the lookup, so a missing device still leaves a STATE envelope. *out
    // is written only on success.
    app_xml_ElementSetAttr(eve, "type", "STATE");
    app_db_dev_rec_t d = {};
    if (!app_db_dev_unique_info_get(&d, category, subcategory)) return 0;
    app_xml_new_element_text(eve, "Device", d.tag_str);
    app_xml_new_element_text(eve, "State", state);
    if (out) *out = d;
    return 1;
}

const char *cloud_state_str(u32 st)
{
    switch (st) {
    case 0: return "0";
    case 1: return "1";
    case 2: return "2";
    case 3:
        // The access technology matters only when test 1 fails and test 0 succeeds; if both fail
        // the answer is "3" as well. Test 0 alone with LTE gives "6", and with a technology not
        // listed "4".
        if (mod_ppp_internet_run_tst(1) || !mod_ppp_internet_run_tst(0)) return "3";
        switch (mod_gsm_access_tech_get()) {
        case GSM_ACCESS_TECH_WCDMA: return "5";
        case GSM_ACCESS_TECH_LTE: return "6";
        default: return "4";
        }
    default: return "?";
    }
}

int gsm_state(mxml_node_t *eve, const mod_term_ind_t *ind)
{
    app_xml_ElementSetAttr(eve, "type", "STATE");
    app_db_dev_rec_t d = {};
    // Without a live GSM device, the Event is built from a deleted one with state S00400 and empty
    // Info and IMEI, and the payload is ignored.
    if (!app_db_dev_unique_info_get(&d, "ALARM", "ALA004")) {
        // the most recent deleted GSM device of order 0
        svc_db_qres_t q = nullptr;
        u32 ok = app_db_dev_rec_select(0, "category_str = 'ALARM' AND subcategory_str = 'ALA004' AND ord = 0 AND del_flg = 1",
                                       "id DESC", 0, 1, &q) &&
                 app_db_dev_rec_fetch(&d, &q);
        svc_db_qres_free(&q);
        // With no deleted row either, the Event goes out as the bare envelope: 1 still counts as
        // built.
        if (!ok) return 1;                                          // no body
        app_xml_ElementSetAttr(eve, "type", "STATE");
        app_xml_new_element_text(eve, "Device", d.tag_str);
        app_xml_new_element_text(eve, "Info", "");
        app_xml_new_element_text(eve, "State", "S00400");
        app_xml_new_element_text(eve, "IMEI", "");
        return 1;
    }
    // Payload layout: state at byte 0, bars at 1, a 17-byte text at 2 and the 16-byte IMEI at 19
    // (2 + 17).
    u8 st = pay_u8(ind, 0), bars = pay_u8(ind, 1);
    std::string info;
    switch (st) {
    case 1: info = "INIT"; break;
    case 2: info = pay_str(ind, 2, 17); break;
    case 3: info = "NO SIM"; break;
    case 4: info = "NO PIN"; break;
    case 5: info = "NO GSM"; break;
    default: break;
    }
    const char *state = "S00400";
    if (st == 2) {
        static const char *const bars_tbl[6] = {"S00401", "S00402", "S00403", "S00404", "S00405", "S00406"};
        // Bars count only in state 2: 0 gives S00401, 5 gives S00406, and 6 or more falls back to
        // S00401. The other states keep S00400.
        state = bars <= 5 ? bars_tbl[bars] : "S00401";
    }
    app_xml_ElementSetAttr(eve, "type", "STATE");
    app_xml_new_element_text(eve, "Device", d.tag_str);
    app_xml_new_element_text(eve, "Info", info.c_str());
    app_xml_new_element_text(eve, "State", state);
    app_xml_new_element_text(eve, "IMEI", pay_str(ind, 19, 16).c_str());
    return 1;
}

const char *wifi_state_str(const mod_term_ind_t *ind)
{
    u32 online = pay_u32(ind, 0);
    u8 mode = pay_u8(ind, 4), level = pay_u8(ind, 5);
    // The order of the tests matters: offline overrides mode and level, and modes 1 and 4 ignore
    // the level.
    if (!online) return "S10200";
    if (mode == 1 || mode == 4) return "S10205";
    // In mode 5 a level other than 3 shows the same code as offline.
    if (mode == 5) return level == 3 ? "S10206" : "S10200";
    // For the remaining modes this test moves levels 1 to 3 up by five codes, so level 2 is S10208
    // instead of S10203. Other levels give S10201 either way.
    const bool ch13 = mod_wifi_dev_13_ch_tst();
    switch (level) {
    case 1: return ch13 ? "S10207" : "S10202";
    case 2: return ch13 ? "S10208" : "S10203";
    case 3: return ch13 ? "S10209" : "S10204";
    default: return "S10201";
    }
}

int mac_ind(mxml_node_t *eve, const mod_term_ind_t *ind, u32 save)
{
    u32 ok = pay_u32(ind, 0);
    // A save has no words to report, so par and par2 both read "00000000". A load takes them from
    // offsets 4 and 12; the bytes at 8 are not read here.
    if (save) return app_term_mac_ind(eve, "SAVE", ok ? "SAVED" : "ERROR", 0, 0);
    return app_term_mac_ind(eve, "LOAD", ok ? "LOADED" : "ERROR", pay_u32(ind, 4), pay_u32(ind, 12));
}

u32 cen_id_get(void)
{
    app_db_dev_rec_t d = {};
    // When the central unit's row is missing the id is 0, and the callers pass that 0 on as the
    // device id.
    return app_db_dev_unique_info_get(&d, "ALARM", "ALA001") ? d.id : 0;
}

}  // namespace

int app_term_mac_ind(mxml_node_t *eve, const char *act, const char *res, u32 word1, u32 word2)
{
    app_xml_ElementSetAttr(eve, "type", "TEST");
    char t[16];
    app_xml_new_element_text(eve, "act", act);
    // Always eight digits, padded with zeros: 0x1A2B becomes "00001A2B". With the terminator that
    // fits t easily.
    snprintf(t, sizeof(t), "%08X", static_cast<unsigned>(word1));
    app_xml_new_element_text(eve, "par", t);
    snprintf(t, sizeof(t), "%08X", static_cast<unsigned>(word2));
    app_xml_new_element_text(eve, "par2", t);
    app_xml_new_element_text(eve, "res", res);
    return 1;
}

int app_term_test_rf_ind(mxml_node_t *eve, const char *text)
{
    app_xml_ElementSetAttr(eve, "type", "TEST");
    // "type" occurs twice in this Event: the attribute says TEST, the child element says RF.
    app_xml_new_element_text(eve, "type", "RF");
    app_xml_new_element_text(eve, "content", text);
    return 1;
}

int eve_ind_always(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind)
{
    // The cloud and utility builders are asked first, and a kind that one of them takes never
    // reaches the switch. A return of 1 means the kind was handled, even if only the envelope was
    // made; 0 lets term_ind_gate go on.
    if (term_cloud_ind_always(kind, eve, ind) || term_utility_ind(kind, eve, ind)) return 1;
    switch (kind) {
    case TERM_IND_STATUS_CLOUD:
        builtin_state(eve, "ALARM", "ALA105", cloud_state_str(pay_u32(ind, 0)));
        return 1;
    case TERM_IND_STATUS_TELEGEST:
        if (builtin_state(eve, "ALARM", "ALA106", cloud_state_str(pay_u32(ind, 0)))) {
            // Read as signed; a value other than 0 and 1 is shown as "-1", so 2 gives "-1" too.
            s32 share = static_cast<s32>(pay_u32(ind, 4));
            app_xml_new_element_text(eve, "ShareStatus", share == 0 ? "0" : share == 1 ? "1" : "-1");
        }
        return 1;
    case TERM_IND_STATUS_ZEL_AUTOMATION: {
        u32 st = pay_u32(ind, 20);                                  // the second block
        char code[8] = "S0";
        // The state is shifted by one: 0 gives S10801 and 4 gives S10805. From 5 on the code stays
        // "S0", which also keeps the number to one digit.
        if (st <= 4) snprintf(code, sizeof(code), "S1080%lu", static_cast<unsigned long>(st + 1));
        if (builtin_state(eve, "ALARM", "ALA108", code)) app_xml_new_element_text(eve, "ip", pay_str(ind, 24, 16).c_str());
        return 1;
    }
    case TERM_IND_STATUS_DASH: {
        static const char *const dash_tbl[3] = {"S10765", "S10766", "S10767"};
        u32 st = pay_u32(ind, 0);
        // A state of 3 or more gives an empty State element, not a missing one.
        builtin_state(eve, "ALARM", "ALA107", st < 3 ? dash_tbl[st] : "");
        return 1;
    }
    case TERM_IND_STATUS_GSM:
        return gsm_state(eve, ind);
    case TERM_IND_STATUS_MAINT:
        return app_term_state_dev_ind(eve, cen_id_get(), pay_u32(ind, 0) ? STATE_MAINT_ON : STATE_MAINT_OFF,
                                      pay_str(ind, 4).c_str());
    case TERM_IND_HOME:
        return app_term_state_dev_ind(eve, cen_id_get(), STATE_HOME, pay_str(ind, 0).c_str());
    case TERM_IND_STATUS_POW:
        // Only the value 1 selects S10102; every other value, including 0, shows S10101.
        builtin_state(eve, "ALARM", "ALA101", pay_u8(ind, 0) == 1 ? "S10102" : "S10101");
        return 1;
    case TERM_IND_STATUS_POW_BAT: {
        app_xml_ElementSetAttr(eve, "type", "STATE");
        app_db_dev_rec_t d = {};
        if (!app_db_dev_unique_info_get(&d, "ALARM", "ALA104")) return 1;
        // The codes are not consecutive, so they are looked up and not computed: state 2 gives
        // S10404. A state above 3 falls back to S10401.
        static const char *const bat_tbl[4] = {"S10401", "S10402", "S10404", "S10406"};
        u8 st = pay_u8(ind, 0);
        char pct[8];
        snprintf(pct, sizeof(pct), "%u%%", static_cast<unsigned>(pay_u8(ind, 1)));
        app_xml_ElementSetAttr(eve, "type", "STATE");
        app_xml_new_element_text(eve, "Device", d.tag_str);
        app_xml_new_element_text(eve, "Info", pct);
        app_xml_new_element_text(eve, "State", st <= 3 ? bat_tbl[st] : "S10401");
        return 1;
    }
    case TERM_IND_MAC_LOAD:
        return mac_ind(eve, ind, 0);
    case TERM_IND_MAC_SAVE:
        return mac_ind(eve, ind, 1);
    case TERM_IND_STATUS_RTC:
        // The payload is not read: this kind has a single state.
        builtin_state(eve, "ALARM", "ALA100", "S10002");
        return 1;
    case TERM_IND_STATUS_SESSION:
        builtin_state(eve, "ALARM", "ALA103", pay_u32(ind, 0) ? "S10302" : "S10301");
        return 1;
    case TERM_IND_PNP: {
        mod_pnp_ind_t p;
        // If the record grows beyond the payload the build stops here, before the memcpy below
        // could read past it.
        static_assert(sizeof(p) <= MOD_TERM_IND_PAY_SIZE);
        memcpy(&p, ind->pay, sizeof(p));
        // The payload is const, so the terminator is forced into the local copy; the MAC is then
        // bounded whatever the sender wrote.
        p.mac[sizeof(p.mac) - 1] = 0;
        // The MAC text is used only when mac_flg is set; otherwise an empty text is passed.
        return app_term_pnp_ind(eve, p.step, &p.rec, p.result, p.mac_flg ? p.mac : "");
    }
    case TERM_IND_RF_TEST:
        return app_term_test_rf_ind(eve, pay_str(ind, 0).c_str());
    case TERM_IND_FACT_TEST:
        // Step at 0, value at 4 and text at 8, as the payload layout at TERM_IND_FACT_TEST gives
        // it.
        return app_term_fact_test_ind(eve, pay_u32(ind, 0), pay_u32(ind, 4), pay_str(ind, 8, 64).c_str());
    case TERM_IND_LOGIN: {
        mod_login_res_t r;
        static_assert(sizeof(r) <= MOD_TERM_IND_PAY_SIZE);
        memcpy(&r, ind->pay, sizeof(r));
        return app_term_menu_user_login_ind(eve, &r);
    }
    case TERM_IND_MENU_ACT_ANSW:
        if (pay_str(ind, 17, 17) == "USER") term_apk_ses_sweep();  // a user deleted: their phones detached
        return app_term_menu_act_answ_ind(eve, pay_str(ind, 0, 17).c_str(), pay_str(ind, 17, 17).c_str(),
                                          pay_str(ind, 34).c_str());
    case TERM_IND_DEV_ALIGN:
        // The two words are passed in reverse: the one at offset 4 goes before the one at 0.
        return app_term_menu_dev_align_ind(eve, pay_u32(ind, 4), pay_u32(ind, 0));
    case TERM_IND_PAIRING_DONE:
        // Only an indication with a target gets here; term_ind_gate fans out the others first.
        return app_term_menu_user_pairing_done(eve, pay_str(ind, 0, 33).c_str(), pay_str(ind, 33).c_str());
    case TERM_IND_WPS: {
        mod_netman_wifi_dev_rec_t rec;
        static_assert(4 + sizeof(rec) <= MOD_TERM_IND_PAY_SIZE);
        // The record follows the result word, hence the 4 here and in the size check. Copying it
        // out avoids using a pointer that may be misaligned.
        memcpy(&rec, ind->pay + 4, sizeof(rec));
        return app_term_menu_ssid_wps_ind(eve, pay_u32(ind, 0), &rec);
    }
    case TERM_IND_TEST_METER: {
        // u8 count, then the levels as far as the payload holds them
        s16 lev[(MOD_TERM_IND_PAY_SIZE - 1) / 2];
        u32 n = pay_u8(ind, 0);
        // The count byte may claim more levels than the payload can hold; the clamp bounds both
        // the copy and the n that is passed on. The levels start at byte 1, which is why they are
        // copied and not read in place.
        if (n > sizeof(lev) / sizeof(lev[0])) n = sizeof(lev) / sizeof(lev[0]);
        memcpy(lev, ind->pay + 1, n * sizeof(s16));
        return app_term_menu_test_meter_ind(eve, n, lev);
    }
    case TERM_IND_TEST_RESULT:
        return app_term_menu_test_result_ind(eve, pay_u32(ind, 0), pay_u32(ind, 4), pay_u32(ind, 8));
    case TERM_IND_PUT_PHOTOPIR_ONDEMAND_RESULT:
        return app_term_devcmd_photopir_ondemand_result_ind(eve, pay_u32(ind, 0), pay_u32(ind, 4));
    case TERM_IND_ALERT:
        // The text takes 164 bytes, so the two words after it lie at 164 and 168.
        return app_term_alert_ind(eve, pay_str(ind, 0, 164).c_str(), pay_u32(ind, 164), pay_u32(ind, 168));
    case TERM_IND_TOAST:
        return app_term_toast_ind(eve, pay_str(ind, 0, 164).c_str(), pay_u32(ind, 164));
    case TERM_IND_STATUS_WIFI:
        builtin_state(eve, "ALARM", "ALA102", wifi_state_str(ind));
        return 1;
    case TERM_IND_STATUS_RELAY:
        app_term_state_relay_ind(eve, pay_u32(ind, 0), pay_u32(ind, 4), "");
        fam_add(eve, 1, 1);
        return 1;
    case TERM_IND_STATUS_IOT: {
        static const char *const iot_tbl[3] = {"S10901", "S10902", "S10904"};
        u32 st = pay_u32(ind, 0);
        // States 0 to 2 use the table, others show "S0"; the address is added only when the device
        // exists.
        if (builtin_state(eve, "IOT", "IOT001", st < 3 ? iot_tbl[st] : "S0"))
            app_xml_new_element_text(eve, "ip", pay_str(ind, 4).c_str());
        return 1;
    }
    default: return 0;
    }
}

int eve_ind_idle_only(u32 kind, mxml_node_t *eve, const mod_term_ind_t *ind)
{
    // device STATE kinds 1 to 16: the state shown, and whether app and cloud get it too
    static const struct { u32 state; u8 all; } dev_tbl[17] = {
        {STATE_NUM, 0},      {STATE_PREALARM, 0}, {STATE_ALARM, 0},    {STATE_ALARM, 0},    {STATE_ALARM, 0},
        {STATE_ALARM, 0},    {STATE_ALARM, 0},    {STATE_ANTIMASK, 0}, {STATE_TAMPER, 0},   {STATE_TAMPER_A, 0},
        {STATE_TAMPER_B, 0}, {STATE_TAMPER_C, 0}, {STATE_SHOCK, 0},    {STATE_ACT_ON, 1},   {STATE_ACT_OFF, 1},
        {STATE_KO, 1},       {STATE_OK, 1},
    };
    // ALARM kinds 23 to 34: the event-log code
    static const u32 alarm_code_tbl[12] = {114, 1, 45, 46, 47, 3, 16, 19, 2, 18, 22, 30};
    if (kind == TERM_IND_STATUS_CEN) {
        // The state is read now, not taken from the payload, so the Event shows the state at the
        // time it is built.
        app_term_state_dev_ind(eve, cen_id_get(), app_term_cen_state_get(), "");
        fam_add(eve, 1, 1);
        return 1;
    }
    // The kind is itself the index into dev_tbl, whose entry 0 only fills the place. Kind 13 gives
    // STATE_ACT_ON marked for both families, kind 2 gives STATE_ALARM without marks.
    if (kind >= 1 && kind <= 16) {
        app_term_state_dev_ind(eve, pay_u32(ind, 0), dev_tbl[kind].state, "");
        fam_add(eve, dev_tbl[kind].all, dev_tbl[kind].all);
        return 1;
    }
    if (kind >= TERM_IND_ALARM_PREALARM && kind <= TERM_IND_ALARM_SHOCK) {
        u32 all = kind != TERM_IND_ALARM_PREALARM;
        // The code is found by distance from the first alarm kind: 23 takes 114, 24 takes 1. The
        // kinds must therefore stay consecutive and in the table's order.
        app_term_alarm_dev_ind(eve, pay_u32(ind, 0), alarm_code_tbl[kind - TERM_IND_ALARM_PREALARM]);
        fam_add(eve, all, all);
        return 1;
    }
    if (term_cloud_ind_idle(kind, eve, ind)) return 1;
    if (kind == TERM_IND_STATUS_NOTIFY) {
        // Fixed layout: words at 0, 4 and 8, a 7-byte code at 12, a 17-byte command at 19 and a
        // word at 36.
        std::string code = pay_str(ind, 12, 7), cmd = pay_str(ind, 19, 17);
        u32 st = app_term_cen_state_get();
        return app_term_state_notify_ind(eve, pay_u32(ind, 8), code.c_str(), cmd.c_str(), pay_u32(ind, 36),
                                         pay_u32(ind, 0), pay_u32(ind, 4), st);
    }
    return 0;
}

namespace {

constexpr u16 TERM_VOX_PAIRED = 10011;

// The end of a pairing names the user and the phone: one Event for each web session with a login,
// none for the others; the panel's voice notice once, whoever is connected.
void pairing_done_fan_out(const mod_term_ind_t *ind)
{
    const u16 msg = TERM_VOX_PAIRED;
    // Played before the loop, so the notice does not depend on a session being found.
    app_vox_local_play(1, &msg, 1, 0);
    for (u32 i = 0; i < term_var.ses_cnt; i++) {
        const term_ses_t &s = term_var.ses[i];
        const u32 web = s.kind == COM_SOURCE_WS_LOCAL || s.kind == COM_SOURCE_WS_WIFI || s.kind == COM_SOURCE_WS_CLOUD;
        // The name becomes the copy's target. An empty one would make the copy look untargeted,
        // and term_ind_gate would send it to this fan-out again.
        if (!web || !s.user_id || !s.name[0]) continue;
        // The indication is const and each session needs its own target, so every Event starts
        // from a fresh copy.
        mod_term_ind_t one = *ind;
        snprintf(one.target, sizeof(one.target), "%s", s.name);
        term_ind_build(&one);
    }
}

}  // namespace

int term_ind_gate(mxml_node_t *eve, const mod_term_ind_t *ind)
{
    u32 kind = ind->kind;
    if (kind >= TERM_IND_KIND_NUM) return 0;
    // The 0 tells the caller that the untargeted original makes no Event itself; the copies built
    // in the fan-out replace it.
    if (kind == TERM_IND_PAIRING_DONE && !ind->target[0]) {
        pairing_done_fan_out(ind);
        return 0;
    }
    // This must come before the maintenance test, or the kinds meant for every mode would be lost
    // during a session.
    if (eve_ind_always(kind, eve, ind)) return 1;
    if (app_cen_exe_maint_tst()) {
        // During maintenance only the repeater's programming entry and exit pass: entry shows
        // STATE_PGM, exit STATE_OK. The remaining kinds are dropped, not kept for later.
        if (kind != TERM_IND_DEV_REPEATER_PROG_EXIT && kind != TERM_IND_DEV_REPEATER_PROG_ENTRY) return 0;
        app_term_state_dev_ind(eve, pay_u32(ind, 0), kind == TERM_IND_DEV_REPEATER_PROG_EXIT ? STATE_OK : STATE_PGM, "");
        fam_add(eve, 1, 1);
        return 1;
    }
    return eve_ind_idle_only(kind, eve, ind);
}
