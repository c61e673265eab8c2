// term_fact_test.cpp: the FACT_TEST request of the production line, answered only when the panel
// was started in factory-test mode: numbered steps (versions and presence flags, tamper inputs, the
// siren output, audio, landline and GSM calls, Wi-Fi, the 868 MHz radio test, the power-down), and
// the FACT_TEST Event of what the hardware modules report. MOD_TERM's thread; the presence flags
// are set from the modules that detect the hardware.
#include "terminal/term_fact_test.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include "network/network.h"
#include "runtime/board.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "telephony/telephony.h"
#include "terminal/terminal.h"
#include "terminal/term_page.h"

namespace {
using namespace term_page;

// This literal is what step_versions sends as som_ver; it is not read from the system, unlike the
// loader, firmware and kernel versions beside it.
constexpr const char *FACT_SOM_VER = "V5.04.47";
constexpr u16 FACT_VOX_MSG = 34463;
constexpr u16 FACT_REC_SEC = 15;
constexpr u32 FACT_AUD_LOCAL_PLAY = 2, FACT_AUD_REC = 4, FACT_AUD_STOP = 5;     // svc_aud_act's commands
constexpr u32 FACT_VOX_TEST_KIND = 3;                                          // the test call's event
constexpr u32 FACT_AREA_ALL = 0xFFFFFFFFu;
// Each bit is added to the central unit's row id to give the id of one virtual device: with row id
// 1, 0x80000 leads to vdev_id 524289.
constexpr u32 FACT_VDEV_TAMPER_A = 0x80000, FACT_VDEV_TAMPER_B = 0x100000;
constexpr u32 FACT_SIREN_ON_MS = 1111000;
constexpr u32 FACT_WIFI_CUR = 6, FACT_WIFI_AP = 1;                             // the record's mode

// The type is the index, so five entries serve types 1 to 4 and entry 0 is not used. Being atomic,
// the flags need no lock between the thread that reports hardware and the one that answers a step.
std::atomic<u32> presence_flg[5];       // by hardware type 1 .. 4
std::atomic<u32> rf_868_flg;            // the 868 MHz test is in its "continue" phase

// A missing text (null a) counts as no match; b must not be null.
bool is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }

const char *first_text(mxml_node_t *req, const char *name)
{
    mxml_node_t *el = find(req, name);
    return el ? app_xml_get_element_value(el) : nullptr;
}

// The flag of one of the central unit's virtual devices into *st; 1 when its row exists.
u32 cen_vdev_st_get(u32 bit, u32 *st)
{
    // *st is written only when the row is found, so the caller must give it a value first.
    app_db_dev_rec_t cen = {};
    if (!app_db_dev_unique_info_get(&cen, "ALARM", "ALA001")) return 0;
    char where[48];
    snprintf(where, sizeof(where), "vdev_id = %lu", static_cast<unsigned long>(cen.id + bit));
    svc_db_qres_t q = nullptr;
    app_db_exe_vdev_st_rec_t r = {};
    // The fetch runs only after a successful select. The result is then freed on both outcomes,
    // before ok is looked at.
    const u32 ok = app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q) && app_db_exe_vdev_st_rec_fetch(&r, &q);
    svc_db_qres_free(&q);
    if (ok) *st = r.flg ? 1 : 0;
    return ok;
}

int step_versions(mxml_node_t *rsp)
{
    char tlc[sizeof(sys.local_ver.str[0])];
    {
        // The lock covers only the copy into tlc, so the answer is built without holding
        // SYS_MUTEX_VER.
        sys_guard g(SYS_MUTEX_VER);
        snprintf(tlc, sizeof(tlc), "%s", sys.local_ver.str[SYS_VER_LOADER]);
    }
    text_add(rsp, "tlc_ver", tlc);
    text_add(rsp, "som_ver", FACT_SOM_VER);
    app_db_dev_rec_t car = {};
    // When this device is missing, car_ver is left out of the answer and the step still succeeds.
    if (app_db_dev_unique_info_get(&car, "ALARM", "ALA201")) text_add(rsp, "car_ver", car.fw_ver_str);
    text_add(rsp, "ker_ver", sys.kernel_id);
    u32_add(rsp, "gsm_present_flg", fact_test_presence_get(FACT_HW_GSM));
    u32_add(rsp, "pstn_present_flg", fact_test_presence_get(FACT_HW_PSTN));
    u32_add(rsp, "pow_present_flg", fact_test_presence_get(FACT_HW_MAINS));
    u32_add(rsp, "bat_present_flg", fact_test_presence_get(FACT_HW_BAT));
    return 1;
}

int step_tamper(mxml_node_t *rsp, u32 bit)
{
    u32 st = 0;
    const u32 found = cen_vdev_st_get(bit, &st);
    // st is added even when no row was found, so 0 here means a clear flag only together with res
    // 1.
    u32_add(rsp, "st", st);
    return found ? 1 : 0;
}

int step_audio(const char *act)
{
    if (is(act, "start")) return 1;
    if (is(act, "play")) return svc_aud_act(FACT_AUD_LOCAL_PLAY, &FACT_VOX_MSG, 1) ? 1 : 0;
    if (is(act, "rec")) {
        // The last argument of svc_aud_act counts u16 values, not bytes: two for a recording
        // (message, then seconds), one for a playback, none for a stop.
        const u16 list[2] = {FACT_VOX_MSG, FACT_REC_SEC};
        return svc_aud_act(FACT_AUD_REC, list, 2) ? 1 : 0;
    }
    if (is(act, "stop")) return svc_aud_act(FACT_AUD_STOP, nullptr, 0) ? 1 : 0;
    return 0;
}

int step_siren(const char *act)
{
    if (is(act, "start")) return 1;
    // Every other action is refused here, so below anything that is not "on" must be "off".
    if (!is(act, "on") && !is(act, "off")) return 0;
    // On and off are the same event with the same mode; only t1 differs, and 0 switches off.
    const mod_out_set_t o = {.id = MOD_OUT_BUZZER, .mode = 1, .pad = {}, .t1 = is(act, "on") ? FACT_SIREN_ON_MS : 0,
                             .t2 = 0, .t3 = 0};
    // A 1 means that the event was posted, not that the siren has sounded.
    if (mod_send(MOD_OUT, MOD_EVE_OUT_SET, &o)) return 1;
    my_printf("[TERM] fact_test: the output's event not posted\n");
    return 0;
}

// The landline (bearer 1) or GSM (bearer 2) call step: its presence flag first.
int step_call(mxml_node_t *rsp, const char *act, const char *par_a, u32 bearer)
{
    const u32 present = fact_test_presence_get(bearer == 1 ? FACT_HW_PSTN : FACT_HW_GSM);
    // The flag goes into the answer before the early return, so a res of 0 for missing hardware
    // can be told from a failed action.
    u32_add(rsp, bearer == 1 ? "pstn_present_flg" : "gsm_present_flg", present);
    if (!present) return 0;
    if (is(act, "start")) return 1;
    if (is(act, "call")) {
        // The number needs at least two characters: "5" is refused, "12" goes through.
        if (!par_a || strlen(par_a) <= 1) return 0;
        app_vox_test_send(FACT_VOX_TEST_KIND, par_a, FACT_AREA_ALL, bearer);
        return 1;
    }
    if (is(act, "hangup")) {
        // The flush is not told the bearer, while the abort below goes only to the module of the
        // bearer under test.
        app_db_exe_vox_flush(FACT_AREA_ALL);
        if (bearer == 1) mod_pstn_vox_out_async_abort(FACT_AREA_ALL);
        else mod_gsm_vox_out_async_abort(FACT_AREA_ALL);
        return 1;
    }
    return 0;
}

int step_wifi(mxml_node_t *rsp)
{
    mod_netman_wifi_dev_rec_t rec = {};
    if (!mod_netman_wifi_dev_rec_load(&rec, FACT_WIFI_CUR) || rec.wifi_mode != FACT_WIFI_AP) return 0;
    // A name that fills the whole field has no terminator: the precision stops the read at the
    // field's end, and the extra byte makes room for the terminator.
    char ssid[sizeof(rec.ap.ap_ssid) + 1];
    snprintf(ssid, sizeof(ssid), "%.*s", static_cast<int>(sizeof(rec.ap.ap_ssid)), rec.ap.ap_ssid);
    text_add(rsp, "ap", ssid);
    u32_add(rsp, "chan", rec.ap.ap_chan);
    return 1;
}

// The 868 MHz test: the phase request, and once the co-processor has taken it (one byte 1) the
// test transmission, whose confirmation (one byte 1) is the result.
int step_rf_868(const char *act)
{
    u8 phase;
    if (is(act, "start")) {
        phase = FACT_RF_PHASE_START;
        // The flag follows the phase asked for, even if the request below fails.
        // app_term_fact_test_ind reads it later to number a transmit result 5 after "start" and 6
        // after "continue".
        rf_868_flg = 0;
    } else if (is(act, "continue")) {
        phase = FACT_RF_PHASE_CONTINUE;
        rf_868_flg = 1;
    } else {
        return 0;
    }
    u8 ans[8], n = 0;
    if (!mod_psc_pdu_req_cfm(FACT_PDU_RF_TEST, &phase, 1, ans, sizeof(ans), &n) || n != 1 || ans[0] != 1) return 0;
    u8 tx[FACT_RF_TX_LEN] = {0x34, 0x00, 0x00, 0x00, 0x01, 0x02, 0x06, 0x00, 0x01, 0x00};
    // Byte 7 is the only one that depends on the phase: its 0x00 becomes 0x43 for start or 0x86
    // for continue.
    tx[FACT_RF_TX_PHASE_AT] = phase == FACT_RF_PHASE_START ? FACT_RF_TX_START : FACT_RF_TX_CONTINUE;
    // n and ans[0] still hold 1 from the first answer; clearing n keeps that old answer from
    // passing as the confirmation of the transmission.
    n = 0;
    return mod_psc_pdu_req_cfm(FACT_PDU_RF_TX, tx, sizeof(tx), ans, sizeof(ans), &n) && n == 1 && ans[0] == 1 ? 1 : 0;
}

int step_pow_down(const char *act)
{
    if (is(act, "start")) return 1;
    if (!is(act, "lowpow")) return 0;
    // The event carries no payload, and a 1 again means only that it was posted.
    if (mod_send(MOD_POW, MOD_EVE_POW_FACT_TEST_PD, nullptr)) return 1;
    my_printf("[TERM] fact_test: the power-down test not posted\n");
    return 0;
}

// Steps whose only action is "start".
int start_only(const char *act, int (*step)(mxml_node_t *), mxml_node_t *rsp)
{
    // With another action the step does not run, so nothing is added to rsp.
    return is(act, "start") ? step(rsp) : 0;
}
}   // namespace

// The range test also protects the array index: types 0 and 5 both give 0.
u32 fact_test_presence_get(u32 type) { return type >= 1 && type <= 4 ? presence_flg[type].load() : 0; }
u32 fact_test_868_flg_get(void) { return rf_868_flg.load(); }

void fact_test_reset(void)
{
    for (auto &f : presence_flg) f = 0;
    rf_868_flg = 0;
}

int fact_test_req_cfm(const char *type, const char *act, const char *par_a, mxml_node_t *rsp)
{
    // Names are compared whole, so "test_1" does not catch "test_10" and the order of the tests
    // does not matter.
    if (is(type, "test_0")) return start_only(act, step_versions, rsp);
    // The letters run against the numbers: test_1 reads tamper B and test_2 tamper A.
    if (is(type, "test_1")) return is(act, "start") ? step_tamper(rsp, FACT_VDEV_TAMPER_B) : 0;
    if (is(type, "test_2")) return is(act, "start") ? step_tamper(rsp, FACT_VDEV_TAMPER_A) : 0;
    // This step has no action on the panel; "start" is just acknowledged.
    if (is(type, "test_3")) return is(act, "start") ? 1 : 0;
    if (is(type, "test_4")) return step_audio(act);
    if (is(type, "test_5")) return step_siren(act);
    if (is(type, "test_6")) return step_call(rsp, act, par_a, 1);
    if (is(type, "test_7")) return step_call(rsp, act, par_a, 2);
    if (is(type, "test_8")) return start_only(act, step_wifi, rsp);
    if (is(type, "test_9")) return step_rf_868(act);
    if (is(type, "test_10")) return step_pow_down(act);
    return 0;
}

int app_term_fact_test_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    if (!(sys.prog_flags & PROG_FLG_FACT_TEST)) return 0;
    const char *type = first_text(req, "type"), *act = first_text(req, "act");
    if (!type || !type[0] || !act || !act[0]) return 0;
    const char *par_a = first_text(req, "par_a");
    text_add(rsp, "type", type);
    text_add(rsp, "act", act);
    // A failed or unknown step still makes an answer, with res "0". The return value 0 is kept for
    // requests that get no answer elements at all.
    const int res = fact_test_req_cfm(type, act, par_a, rsp);
    text_add(rsp, "res", res ? "1" : "0");
    return 1;
}

int app_term_fact_test_ind(void *eve, u32 type, u32 value, const char *text)
{
    if (!eve) {
        // A type out of range is dropped, yet the call still returns 1.
        if (type >= 1 && type <= 4) presence_flg[type] = value;
        return 1;
    }
    auto *e = static_cast<mxml_node_t *>(eve);
    app_xml_ElementSetAttr(e, "type", "FACT_TEST");
    // Only step 5 is renumbered, to 6 while the flag is set; all other steps pass unchanged.
    u32_add(e, "act", type == FACT_STEP_RF_TX && rf_868_flg.load() ? FACT_STEP_RF_TX_868 : type);
    u32_add(e, "par_dw", value);
    text_add(e, "par_str", text ? text : "");
    return 1;
}
