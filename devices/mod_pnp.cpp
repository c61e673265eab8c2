// mod_pnp.cpp: MOD_PNP, device enrolment. Learn mode on the radio and the bus, the announcement
// of a new device turned into a candidate for the terminal (TERM_IND_PNP), tags, tag e-lock codes,
// bus-radio devices and cameras as candidates, the accept of a stored radio or bus device with
// its 7 s answer time-out, the automation scan and bind, and the app pairing window.
//   MOD_EVE_PNP_ABORT_IND      indication {ABORT, ABORTED}
//   MOD_EVE_PNP_STOP           {mod_pnp_req_t} learn modes off (each request bounded), IDLE
//   MOD_EVE_PNP_START          {mod_pnp_req_t} start by learn_kind
//   MOD_EVE_PNP_STORE          {mod_pnp_req_t} store rec (accept first for radio and bus devices)
//   MOD_EVE_PNP_TAG            {char[33]} tag text of the built-in reader
//   MOD_EVE_PNP_CAMERA         the camera candidate
//   MOD_EVE_PSC_IND_ITEM       items 34, 69 (announcements), 32, 67 (accept answers), 62, 59 (automation)
//   MOD_EVE_INSTALL / _START   clear pnp_var / bind timers 8 (1 s tick) and 9 (accept time-out)
//   MOD_EVE_SYSTEM_TIMER       the pairing window's second (timer 8 runs while it is open); the
//                              accept time-out
//   MOD_EVE_PNP_VERIFY         {mod_pnp_req_t} test an automation device
//   MOD_EVE_PNP_TAGELOCK       {u8 request, char[11] code} a tag e-lock code
//   MOD_EVE_PNP_AUTOMATION_GET the bus's automation list
//   MOD_EVE_PNP_BUS_LEARN_ANSW {bus-radio record} a bus-radio device in learn mode
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include "devices/mod_pnp.h"
#include "devices/mod_rf.h"
#include "runtime/log.h"
#include "runtime/psc.h"
#include "runtime/sys.h"
#include "runtime/timer.h"

// One enrolment moves state from IDLE to LEARN or AUTOMATION, then FOUND once a candidate is
// reported, then ACCEPT_WAIT for radio and bus devices, and back to IDLE. The event handlers test
// state, learn_kind and busy to decide whether an incoming item still belongs to the current step.
pnp_var_t pnp_var;
int (*pnp_pdu_req_fn)(u8 code, const u8 *data, u32 n, u8 *out, u8 out_max, u8 *out_len) = mod_psc_pdu_req_cfm;
static void pnp_sleep_ms(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void (*pnp_sleep_ms_fn)(u32 ms) = pnp_sleep_ms;

namespace {
// Seconds left of the app pairing window, 0 when closed. It is atomic because the door functions
// write and read it without a lock while the one-second tick counts it down.
std::atomic<u32> pnp_apk_sec{0};
std::mutex pnp_view_mx;             // guards the copy other threads read
u8 pnp_view_state = PNP_ST_IDLE;
mod_pnp_ind_t pnp_view_last = {};
u32 pnp_view_cnt = 0;
inline constexpr u16 PNP_VOX_NO_BUS = 10012;
}  // namespace

// ---- helpers ----

static void pnp_state_set(u8 st)
{
    // The module's own copy needs no lock. The second copy is written under the mutex for
    // mod_pnp_view_get, so a state change must go through here or the two drift apart.
    pnp_var.state = st;
    std::lock_guard<std::mutex> g(pnp_view_mx);
    pnp_view_state = st;
}

// Without rec the record part stays zeroed, so the log prints empty strings. The view copy and its
// counter change together under the lock, which lets a reader notice two identical indications in
// a row. The lock is released before queuing, and the view is updated even when the queue refuses
// the indication.
static void pnp_ind(u8 step, u8 result, const app_db_dev_rec_t *rec, const char *mac = nullptr)
{
    mod_pnp_ind_t ind = {};
    ind.step = step;
    ind.result = result;
    if (mac && mac[0]) {
        ind.mac_flg = 1;
        snprintf(ind.mac, sizeof(ind.mac), "%s", mac);
    }
    if (rec) ind.rec = *rec;
    {
        std::lock_guard<std::mutex> g(pnp_view_mx);
        pnp_view_last = ind;
        pnp_view_cnt++;
    }
    my_printf("[PNP ] indication step %u result %u device %s %s\n", step, result, ind.rec.subcategory_str, ind.rec.sn_str);
    if (!cen_term_ind(TERM_IND_PNP, nullptr, &ind, sizeof(ind))) my_printf("[PNP ] indication not queued\n");
}

// 0 no confirmation (time-out, link failure), 1 confirmed with the single byte 1, 2 refused.
static u32 pnp_req(u8 code, const u8 *data, u32 n)
{
    u8 out[PSC_CFM_PAYLOAD_MAX];
    u8 got = 0;
    if (!pnp_pdu_req_fn(code, data, n, out, sizeof(out), &got)) return 0;
    // Both the length and the value count: an answer of {1} gives 1, while {0}, {1, 0} or an empty
    // answer give 2. pnp_stop_req relies on 2 being distinct from 0, because it retries a refusal
    // but gives up on silence.
    return got == 1 && out[0] == 1 ? 1 : 2;
}
static u32 pnp_req_ok(u8 code, std::initializer_list<u8> data)
{
    // Room for 16 bytes. The copy loop does not check the length, so callers must keep their lists
    // short; those in this module pass one byte.
    u8 b[16];
    u32 n = 0;
    for (u8 x : data) b[n++] = x;
    return pnp_req(code, b, n) == 1;
}

// Posts the stop as an event to the module itself instead of calling pnp_stop. Of the two values
// only abort_flg alters what pnp_stop does: it selects 5 instead of 0 in the bus learn request.
static void pnp_self_stop(u32 learn_kind, u8 abort_flg)
{
    mod_pnp_req_t r = {};
    r.learn_kind = learn_kind;
    r.abort_flg = abort_flg;
    if (!mod_send(MOD_PNP, MOD_EVE_PNP_STOP, &r)) my_printf("[PNP ] pnp_self_stop: stop not posted\n");
}

static void pnp_timer9(u32 on)
{
    if (on) {
        // Each arming gets a new non-zero number, which comes back as the timer parameter. If wait
        // 4 was answered and wait 5 is running, a time-out of wait 4 still in the queue carries 4
        // and pnp_accept_tout ignores it.
        if (++pnp_var.accept_seq == 0) pnp_var.accept_seq = 1;
        // bound with a non-zero parameter: never dropped behind a queued tick of timer 8
        svc_hw_timing_install(1, SVC_HW_TIMER_PNP_STEP, MOD_PNP, MOD_PNP, pnp_var.accept_seq);
        svc_hw_timing_start(SVC_HW_TIMER_PNP_STEP, PNP_ACCEPT_TOUT_MS, 0);
    } else {
        svc_hw_timing_start(SVC_HW_TIMER_PNP_STEP, 0, 0);
    }
}

// Clears what belongs to one detection. state, learn_kind, store_rec and the late_ fields are left
// alone on purpose: a late accept answer must still be matched to its serial after a new learning
// has begun.
static void pnp_area_clear(void)
{
    pnp_var.busy = 0;
    pnp_var.ann = {};
    memset(pnp_var.report_list, 0, sizeof(pnp_var.report_list));
    pnp_var.report_len = 0;
    pnp_var.cand = {};
}

static u32 pnp_sub_is(const app_db_dev_rec_t *r, const char *code)
{
    return strncmp(r->subcategory_str, code, sizeof(r->subcategory_str)) == 0;
}
static u32 pnp_camera_tst(const app_db_dev_rec_t *r)
{
    return pnp_sub_is(r, "ALA017") || pnp_sub_is(r, "ALA022") || pnp_sub_is(r, "ALA023");
}

// Removes a device the co-processor accepted but the store does not keep.
static void pnp_coproc_forget(u32 sn, u32 bus_flg)
{
    // The radio request sends the four serial bytes, the bus request those four and a zero byte.
    // The outcome is only logged; there is no second try.
    u8 b[5];
    rf_put32(b, sn);
    b[4] = 0;
    u32 r = bus_flg ? pnp_req(PNP_PDU_BUS_DEL, b, 5) : pnp_req(PNP_PDU_RF_DEL, b, 4);
    my_printf("[PNP ] device %08X removed from the %s again: %s\n", sn, bus_flg ? "bus" : "radio",
              r == 1 ? "done" : "not confirmed");
}

// ---- start and stop ----

static void pnp_start_dev(const mod_pnp_req_t *r)
{
    // medium 0 means radio and bus, 1 the bus only, 2 the radio only. The bus is asked only if the
    // radio request succeeded. Without a bus, medium 0 goes on with the radio alone, unless
    // bus_learn_mode is 2, which needs the bus and ends in an error with a voice message.
    u32 ok = 1;
    if (r->medium == 0 || r->medium == 2) ok = pnp_req_ok(PNP_PDU_RF_LEARN, {1});
    if (ok && (r->medium == 0 || r->medium == 1)) {
        if (sys.bus_kind_flg) {
            ok = pnp_req_ok(PNP_PDU_BUS_LEARN, {r->bus_learn_mode});
        } else if (r->bus_learn_mode == 2) {
            cen_channel->vox_local_play(1, &PNP_VOX_NO_BUS, 1, 0);
            ok = 0;
        }
    }
    if (!ok) {
        pnp_ind(PNP_STEP_START, PNP_RES_ERROR, nullptr);
        pnp_state_set(PNP_ST_IDLE);
        return;
    }
    pnp_ind(PNP_STEP_START, PNP_RES_STARTED, nullptr);
    pnp_var.learn_kind = PNP_LEARN_DEV;
    pnp_state_set(PNP_ST_LEARN);
}

// The channel address of a new automation device: 0 when none is free.
static u32 pnp_aut_addr_get(u32 *addr)
{
    // Takes the number after the highest one in use while that is at most 256, and otherwise looks
    // for the first gap from 1 upwards. A highest of 12 gives 13; a highest of 256 with 7 unused
    // gives 7.
    u32 max_ord = 0;
    if (!app_db_dev_automation_max_ord_get(&max_ord)) return 0;
    if (max_ord + 1 <= 256) {
        *addr = max_ord + 1;
        return 1;
    }
    for (u32 o = 1; o <= 256; o++) {
        u32 used = 1;
        if (!app_db_dev_automation_ord_get(&used, o)) return 0;
        if (!used) {
            *addr = o;
            return 1;
        }
    }
    return 0;
}

static void pnp_start_aut_scan(const mod_pnp_req_t *r)
{
    pnp_var.cand = r->rec;
    u32 cnt = 0, addr = 0;
    if (!app_db_dev_automation_rec_cnt_get(&cnt, "del_flg = 0")) {
        pnp_ind(PNP_STEP_DETECTION, PNP_RES_ERROR, &pnp_var.cand);
        pnp_state_set(PNP_ST_IDLE);
        return;
    }
    if (cnt >= PNP_AUT_MAX || !pnp_aut_addr_get(&addr)) {
        pnp_ind(PNP_STEP_DETECTION, PNP_RES_TOO_MANY, &pnp_var.cand);
        pnp_state_set(PNP_ST_IDLE);
        return;
    }
    if (!pnp_req_ok(PNP_PDU_AUT_SCAN, {1})) {
        pnp_ind(PNP_STEP_START, PNP_RES_ERROR, &pnp_var.cand);
        pnp_state_set(PNP_ST_IDLE);
        return;
    }
    // Addresses run from 1 to 256 but are kept less one, so that they fit a byte: 1 becomes 0 and
    // 256 becomes 255. pnp_start_aut_bind sends ord as it stands in the record.
    pnp_var.cand.ord = (addr - 1) & 0xFF;
    pnp_ind(PNP_STEP_START, PNP_RES_STARTED, &pnp_var.cand);
    pnp_var.learn_kind = PNP_LEARN_AUT_SCAN;
    pnp_state_set(PNP_ST_AUTOMATION);
}

static void pnp_start_aut_bind(const mod_pnp_req_t *r)
{
    app_db_dev_rec_t &c = pnp_var.cand;
    c = r->rec;
    const app_db_dev_par_automation_t &a = c.par.automation;
    // The leading 1 switches binding on. Bytes 5 to 8 are placeholders that rf_put32 fills with
    // pair_data_b. The random value goes high byte first, so 0x1234 is sent as 0x12, 0x34. These
    // pairing values are the ones pnp_aut_answ put into the candidate after the scan.
    u8 b[12] = {1, u8(c.ord), u8(c.pair_data_a), u8(c.ord >> 8), u8(a.automation_msg), 0, 0, 0, 0,
                u8(a.automation_rnd >> 8), u8(a.automation_rnd), u8(c.pair_seed)};
    rf_put32(b + 5, c.pair_data_b);
    u32 ok = pnp_req(PNP_PDU_AUT_BIND, b, sizeof(b)) == 1;
    // Must come after the frame is built, which still needs the address. From here on the
    // candidate in later indications carries ord 0.
    c.ord = 0;
    if (!ok) {
        pnp_ind(PNP_STEP_DETECTION, PNP_RES_ERROR, &c);
        pnp_state_set(PNP_ST_IDLE);
        return;
    }
    pnp_var.learn_kind = PNP_LEARN_AUT_BIND;
    pnp_state_set(PNP_ST_AUTOMATION);
}

static void pnp_start(const mod_pnp_req_t *r)
{
    // Also resets busy, without which pnp_item would drop the first announcement or automation
    // answer of the new run. An unknown learn kind still clears the area but leaves the state as
    // it was.
    pnp_area_clear();
    switch (r->learn_kind) {
    case PNP_LEARN_DEV: pnp_start_dev(r); break;
    case PNP_LEARN_CAMERA:
        pnp_ind(PNP_STEP_START, PNP_RES_STARTED, nullptr);
        pnp_var.learn_kind = PNP_LEARN_CAMERA;
        pnp_state_set(PNP_ST_LEARN);
        // No co-processor request is involved: the candidate comes from this posted event. The
        // state has to be LEARN beforehand, because the event is ignored in any other state.
        if (!mod_send(MOD_PNP, MOD_EVE_PNP_CAMERA, nullptr)) my_printf("[PNP ] pnp_start: camera event not posted\n");
        break;
    case PNP_LEARN_AUT_SCAN: pnp_start_aut_scan(r); break;
    case PNP_LEARN_AUT_BIND: pnp_start_aut_bind(r); break;
    default: my_printf("[PNP ] pnp_start: learn kind %u unknown, ignored\n", r->learn_kind); break;
    }
}

// One switch-off request, tried until done: *link_ok is cleared (and nothing more is sent) once a
// request gets no confirmation at all, so a silent co-processor costs one time-out, not twenty.
static void pnp_stop_req(u8 code, u8 val, u32 *link_ok)
{
    // A refusal is retried, with a pause before each try but the first, so five refusals cost 4 x
    // 200 ms = 800 ms of sleep on this thread. With link_ok already 0 the loop is skipped and only
    // the log line is written.
    for (u32 i = 0; *link_ok && i < PNP_STOP_TRIES; i++) {
        if (i) pnp_sleep_ms_fn(PNP_STOP_PAUSE_MS);
        u32 r = pnp_req(code, &val, 1);
        if (r == 1) return;
        if (r == 0) *link_ok = 0;
    }
    my_printf("[PNP ] pnp_stop: request %u {%u} not done\n", code, val);
}

static void pnp_stop(const mod_pnp_req_t *r)
{
    u32 link_ok = 1;
    pnp_stop_req(PNP_PDU_RF_LEARN, 0, &link_ok);
    if (sys.bus_kind_flg) pnp_stop_req(PNP_PDU_BUS_LEARN, r->abort_flg ? 5 : 0, &link_ok);
    pnp_stop_req(PNP_PDU_AUT_SCAN, 0, &link_ok);
    pnp_stop_req(PNP_PDU_AUT_BIND, 0, &link_ok);
    // Has to be tested before the state becomes IDLE below. In IDLE, pnp_item hands an accept
    // answer to pnp_accept_late, which can undo it only if the serial and the medium were noted
    // here.
    if (pnp_var.state == PNP_ST_ACCEPT_WAIT) {      // an answer still to come is removed again
        pnp_timer9(0);
        rf_sn_of(&pnp_var.store_rec, &pnp_var.late_sn);
        pnp_var.late_bus_flg = pnp_var.store_bus_flg;
    }
    pnp_var.learn_kind = PNP_LEARN_NONE;
    pnp_state_set(PNP_ST_IDLE);
}

// ---- candidates ----

// Ends a detection: ERROR, EXISTING, TOO_MANY, NO_WIFI or DETECTED with cand; FOUND.
static void pnp_detect_end(app_db_dev_rec_t *cand, const char *where, const char *mac)
{
    // Set before the store is queried; from now on pnp_item drops further announcements, so one
    // learning run yields one candidate from them.
    pnp_var.busy = 1;
    u32 max = 0, cnt = 0, ok = 1;
    app_db_dev_rec_max_get(&max, cand);
    if (pnp_camera_tst(cand)) cnt = app_db_dev_tvcc_cnt_get();
    else ok = app_db_dev_alarm_rec_cnt_get(&cnt, cand->category_str, cand->subcategory_str, 1);
    svc_db_qres_t q = nullptr;
    app_db_dev_rec_t old;
    u32 found = 0;
    // Fetches at most one row, the one with the lowest id. old holds valid data only when found is
    // set. A failed count skips this query and is reported as ERROR, the same as a failed query.
    if (ok && app_db_dev_rec_select(0, where, "id ASC", 0, 1, &q)) {
        found = app_db_dev_rec_fetch(&old, &q);
        svc_db_qres_free(&q);
    } else {
        ok = 0;
    }
    app_db_dev_rec_t wifi;
    // The first matching case wins. A device that is already stored gives EXISTING with its stored
    // record, even if its kind is at its limit. A max of 0 means no limit. Only DETECTED passes
    // the MAC on.
    if (!ok) pnp_ind(PNP_STEP_DETECTION, PNP_RES_ERROR, cand);
    else if (found) pnp_ind(PNP_STEP_DETECTION, PNP_RES_EXISTING, &old);
    else if (max && cnt >= max) pnp_ind(PNP_STEP_DETECTION, PNP_RES_TOO_MANY, cand);
    else if ((pnp_sub_is(cand, "ALA022") || pnp_sub_is(cand, "ALA023")) &&
             app_db_dev_unique_info_get(&wifi, "ALARM", "ALA102") && wifi.par.wifi.wifi_mode == 3)
        pnp_ind(PNP_STEP_DETECTION, PNP_RES_NO_WIFI, cand);
    else pnp_ind(PNP_STEP_DETECTION, PNP_RES_DETECTED, cand, mac);
    // Reached with every result, errors included. Since LEARN is left, tags, cameras and
    // announcements are ignored until the next start.
    pnp_state_set(PNP_ST_FOUND);
}

// Each early return leaves busy at 0 and the state at LEARN, so an unusable announcement does not
// end the learning and the next device can still be found.
static void pnp_ann_proc(u8 item, const u8 *d, u32 n)
{
    pnp_ann_t a;
    if (!pnp_ann_parse(item, d, n, &a)) return;
    if (!a.key_ok) {
        my_printf("[PNP ] announcement of %08X: keyfob key attribute not valid, dropped\n", a.sn);
        return;
    }
    if (!a.brand_flg || !a.model_flg) return;
    char phy[8];
    snprintf(phy, sizeof(phy), "0x%02X", a.model);
    app_db_dev_rec_t cand;
    if (!app_info_brand_model_to_dev("ALARM", &cand, phy, a.brand, 0)) {
        my_printf("[PNP ] announcement of %08X: model %s of brand %u not in the catalogue, ignored\n", a.sn, phy, a.brand);
        return;
    }
    // The firmware byte holds the major version in its high half and the minor in its low half:
    // 0x25 becomes "2.5".
    if (a.fw_flg) snprintf(cand.fw_ver_str, sizeof(cand.fw_ver_str), "%d.%d", a.fw >> 4, a.fw & 0x0F);
    if (a.mac_flg && app_info_dev_sen_tst(&cand))
        snprintf(cand.par.sen.tvcc_mac_wifi, sizeof(cand.par.sen.tvcc_mac_wifi), "%s", a.mac);
    snprintf(cand.sn_str, sizeof(cand.sn_str), "%08X", a.sn);
    cand.ena_flg = 1;
    pnp_var.ann = a;
    // Kept beyond this event: when the user stores the device, pnp_store builds the accept frame
    // with this list.
    pnp_var.report_len = pnp_report_list_build(&cand, a.attrs, pnp_var.report_list, sizeof(pnp_var.report_list));
    char where[80];
    // The serial alone is searched, in any category, whereas pnp_text_cand also compares category
    // and subcategory.
    my_sprintf(where, "sn_str = '%08X' AND del_flg = 0", a.sn);
    pnp_detect_end(&cand, where, a.mac_flg ? a.mac : nullptr);
}

// The catalogue's candidate of a model (the kind's defaults when the catalogue has no such model).
static void pnp_model_cand(app_db_dev_rec_t *cand, const char *phy, const char *sub)
{
    if (!app_info_brand_model_to_dev("ALARM", cand, phy, APP_INFO_BRAND_DEF, 0))
        app_db_dev_rec_getdef(cand, "ALARM", sub);
}

// A tag, a tag e-lock code or a bus-radio device with its serial text; a built-in reader's tag
// (old_form_flg) is also known in the form an earlier installation stored it.
static void pnp_text_cand(app_db_dev_rec_t *cand, const char *sn, u32 old_form_flg = 0)
{
    // A text that does not fit is rejected rather than cut, since a shortened serial could match a
    // different device. The state stays LEARN, so another tag can be presented.
    if (strlen(sn) == 0 || strlen(sn) >= sizeof(cand->sn_str)) {
        my_printf("[PNP ] serial text of %u characters does not fit a device, ignored\n", (u32)strlen(sn));
        return;
    }
    snprintf(cand->sn_str, sizeof(cand->sn_str), "%s", sn);
    cand->ena_flg = 1;
    char where[300], old[sizeof(cand->sn_str)];
    // The second serial is searched only if the conversion succeeds and gives a different text.
    // The candidate itself keeps the new form.
    if (old_form_flg && mod_cen_tag_old_str(sn, old, sizeof(old)) && strcmp(old, sn) != 0)
        my_sprintf(where, "category_str = '%q' AND subcategory_str = '%q' AND (sn_str = '%q' OR sn_str = '%q') AND del_flg = 0",
                   cand->category_str, cand->subcategory_str, sn, old);
    else
        my_sprintf(where, "category_str = '%q' AND subcategory_str = '%q' AND sn_str = '%q' AND del_flg = 0",
                   cand->category_str, cand->subcategory_str, sn);
    pnp_detect_end(cand, where, nullptr);
}

static void pnp_tag(const char *tag)
{
    char t[34];
    snprintf(t, sizeof(t), "%.33s", tag);
    app_db_dev_rec_t cand;
    pnp_model_cand(&cand, "TAG", "ALA008");
    pnp_text_cand(&cand, t, 1);
}

static void pnp_tagelock(const u8 *par)
{
    char code[12];
    // The code starts after the request byte. The precision limits the read to 11 characters even
    // when the field has no terminator.
    snprintf(code, sizeof(code), "%.11s", reinterpret_cast<const char *>(par + 1));
    app_db_dev_rec_t cand;
    pnp_model_cand(&cand, "TAGE", "ALA028");
    pnp_text_cand(&cand, code);
}

static void pnp_busrf(const u8 *p)
{
    // Record layout as used here: model in byte 0, brand in byte 1, a 16-bit value high byte first
    // in bytes 2 and 3 (0x12, 0x34 gives 0x1234), up to 18 serial characters from byte 4. Records
    // whose byte 22 is not 1 are ignored.
    if (p[22] != 1) return;
    char phy[8], sn[19];
    snprintf(phy, sizeof(phy), "0x%02X", p[0]);
    snprintf(sn, sizeof(sn), "%.18s", reinterpret_cast<const char *>(p + 4));
    app_db_dev_rec_t cand;
    if (!app_info_brand_model_to_dev("ALARM", &cand, phy, p[1], 0)) {
        my_printf("[PNP ] bus-radio model %s of brand %u not in the catalogue, ignored\n", phy, p[1]);
        return;
    }
    if (app_info_dev_rem_tst(&cand)) cand.par.rem.busrf_rn = u16(p[2] << 8 | p[3]);
    pnp_text_cand(&cand, sn);
}

// A camera candidate has no serial yet, so there is nothing to look up; it is reported as DETECTED
// at once, without the checks of pnp_detect_end.
static void pnp_camera(void)
{
    app_db_dev_rec_t cand;
    pnp_model_cand(&cand, "CAMERA", "ALA017");
    cand.ena_flg = 1;
    pnp_var.busy = 1;
    pnp_ind(PNP_STEP_DETECTION, PNP_RES_DETECTED, &cand);
    pnp_state_set(PNP_ST_FOUND);
}

// ---- store and accept ----

static void pnp_store_direct(app_db_dev_rec_t *rec, u32 learn_kind)
{
    // For records that need no accept by the co-processor. The stop is posted after a failed
    // insert too, so learn modes do not stay on.
    u32 ok = app_db_dev_rec_insert(rec, 0);
    pnp_ind(PNP_STEP_STORE, ok ? PNP_RES_STORED : PNP_RES_ERROR, rec);
    if (ok) app_db_dev_catalog_cnt_inc(rec->category_str, rec->subcategory_str);
    pnp_timer9(0);
    pnp_state_set(PNP_ST_IDLE);
    pnp_self_stop(learn_kind, 1);
}

static void pnp_store(const mod_pnp_req_t *r)
{
    // A record is normally stored only after a detection; store_flg lets the request through in
    // any state.
    if (pnp_var.state != PNP_ST_FOUND && !r->store_flg) {
        pnp_ind(PNP_STEP_STORE, PNP_RES_ERROR, &r->rec);
        pnp_timer9(0);
        pnp_state_set(PNP_ST_IDLE);
        return;
    }
    app_db_dev_rec_t rec = r->rec;
    rec.id = 0;
    if (strncmp(rec.category_str, "ALARM", sizeof(rec.category_str)) != 0) {
        pnp_store_direct(&rec, pnp_var.learn_kind);
        return;
    }
    if (pnp_sub_is(&rec, "ALA008") || pnp_sub_is(&rec, "ALA028") || app_info_dev_busrf_tst(&rec)) {
        pnp_store_direct(&rec, PNP_LEARN_DEV);
        return;
    }
    if (pnp_sub_is(&rec, "ALA017")) {
        pnp_store_direct(&rec, PNP_LEARN_CAMERA);
        // id was zeroed above, so a non-zero value shows that the insert gave the record its
        // number. Only then is the camera setup refreshed.
        if (rec.id) {
            cen_channel->tvcc_setup_refresh(&rec, 0);
            mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE, nullptr);
        }
        return;
    }
    u32 sn = 0, bus = app_info_dev_bus_devices_tst(&rec);
    u8 fr[PNP_FRAME_MAX];
    // n stays 0 when the serial text gives no serial number, and then no request is sent. A
    // confirmed request only starts the accept; the device's own answer follows as item 32 or 67.
    u32 n = rf_sn_of(&rec, &sn) ? pnp_accept_frame_build(&rec, sn, pnp_var.report_list, pnp_var.report_len, fr) : 0;
    if (n == 0 || pnp_req(bus ? PNP_PDU_BUS_ACCEPT : PNP_PDU_RF_ACCEPT, fr, n) != 1) {
        pnp_ind(PNP_STEP_STORE, PNP_RES_ERROR, &rec);
        pnp_state_set(PNP_ST_IDLE);
        return;
    }
    // The outcome is handled in a later event, so the record and its medium are kept for
    // pnp_accept_answ, pnp_accept_tout or pnp_stop.
    pnp_var.store_rec = rec;
    pnp_var.store_bus_flg = bus;
    pnp_var.late_sn = 0;
    pnp_state_set(PNP_ST_ACCEPT_WAIT);
    pnp_timer9(1);
}

// Inserts rec and its sub-inputs; 0 (nothing kept) on a failure.
static u32 pnp_group_insert(app_db_dev_rec_t *rec, std::vector<app_db_dev_rec_t> &subs)
{
    if (!app_db_dev_rec_insert(rec, 0)) return 0;
    // The parent goes in first because each sub-input is stored under the id it received. If one
    // sub-input fails, the parent is deleted and the caller reports an error.
    for (auto &s : subs) {
        s.id = 0;
        if (app_db_dev_rec_insert(&s, rec->id)) continue;
        app_db_dev_rec_delete(rec);
        return 0;
    }
    return 1;
}

// accepted_flg is 1 when the device agreed but its answer or the insert failed. The co-processor
// then already knows a device the store lacks, so it is removed there. After a refusal there is
// nothing to undo.
static void pnp_accept_fail(u32 accepted_flg)
{
    pnp_ind(PNP_STEP_STORE, PNP_RES_ERROR, &pnp_var.store_rec);
    pnp_timer9(0);
    pnp_state_set(PNP_ST_IDLE);
    u32 sn = 0;
    if (accepted_flg && rf_sn_of(&pnp_var.store_rec, &sn)) pnp_coproc_forget(sn, pnp_var.store_bus_flg);
}

static void pnp_accept_answ(const u8 *d, u32 n)
{
    if (n == 0 || d[0] != 1) {
        pnp_accept_fail(0);
        return;
    }
    u32 a = n >= 9 ? d[8] : 0;
    // d[8] is the length a of the configuration block from byte 9; byte 9 + a is the length of the
    // output block behind it. With n = 15 and a = 3, d[12] may be at most 2. The middle test must
    // come before the last one, as it proves that d[9 + a] exists.
    if (n < 10 || 10 + a > n || 10 + a + d[9 + a] > n) {
        my_printf("[PNP ] accept answer of %u bytes malformed\n", n);
        pnp_accept_fail(1);
        return;
    }
    app_db_dev_rec_t rec = pnp_var.store_rec;
    rec.pair_seed = rf_be32(d + 1);
    rec.pair_rx_mode = d[5];
    rec.pair_data_a = d[6];
    rec.pair_data_b = d[7];
    std::vector<app_db_dev_rec_t> subs;
    if (!pnp_accept_apply(&rec, &subs, d + 9, a, d + 10 + a, d[9 + a])) {
        my_printf("[PNP ] accept answer attributes malformed\n");
        pnp_accept_fail(1);
        return;
    }
    if (app_info_dev_kbd_tst(&rec) || pnp_sub_is(&rec, "ALA022") || pnp_sub_is(&rec, "ALA023")) rec.cfg_flg = 1;
    // Follows pnp_accept_apply, which fills subs, and precedes the insert, so the sub-inputs are
    // stored with the same flag as their device.
    for (auto &s : subs) s.cfg_flg = rec.cfg_flg;
    if (!pnp_group_insert(&rec, subs)) {
        my_printf("[PNP ] device %s not stored\n", rec.sn_str);
        pnp_accept_fail(1);
        return;
    }
    pnp_ind(PNP_STEP_STORE, PNP_RES_STORED, &rec);
    app_db_dev_catalog_cnt_inc(rec.category_str, rec.subcategory_str);
    if (!mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr)) my_printf("[PNP ] engine restart not posted\n");
    pnp_timer9(0);
    // IDLE must be set before the posted stop runs; in ACCEPT_WAIT pnp_stop would note the device
    // just stored as a late one, and a further positive answer would remove it from the
    // co-processor.
    pnp_state_set(PNP_ST_IDLE);
    pnp_self_stop(PNP_LEARN_DEV, 0);
}

static void pnp_accept_late(const u8 *d, u32 n, u32 bus_flg)
{
    // Acts only on a positive answer from the medium noted with the serial. Clearing late_sn
    // afterwards makes the removal happen once.
    if (!pnp_var.late_sn || pnp_var.late_bus_flg != bus_flg || n == 0 || d[0] != 1) return;
    my_printf("[PNP ] accept answer of %08X after the time-out\n", pnp_var.late_sn);
    pnp_coproc_forget(pnp_var.late_sn, bus_flg);
    pnp_var.late_sn = 0;
}

static void pnp_accept_tout(u32 seq)
{
    if (pnp_var.state != PNP_ST_ACCEPT_WAIT || seq != pnp_var.accept_seq) return;
    my_printf("[PNP ] no accept answer of %s in %u ms\n", pnp_var.store_rec.sn_str, PNP_ACCEPT_TOUT_MS);
    pnp_ind(PNP_STEP_STORE, PNP_RES_ERROR, &pnp_var.store_rec);
    // Nothing is sent now; the serial is noted so that an answer arriving after this point is
    // undone by pnp_accept_late.
    rf_sn_of(&pnp_var.store_rec, &pnp_var.late_sn);
    pnp_var.late_bus_flg = pnp_var.store_bus_flg;
    pnp_state_set(PNP_ST_IDLE);
}

// ---- automation answers ----

static void pnp_aut_answ(u8 item, const u8 *d, u32 n)
{
    app_db_dev_rec_t &c = pnp_var.cand;
    // Learn kind, item and exact length must all match, otherwise the answer is dropped and the
    // module keeps waiting in AUTOMATION.
    if (pnp_var.learn_kind == PNP_LEARN_AUT_SCAN && item == PNP_ITEM_AUT_SCAN && n == 9) {
        if (d[0] == 0) {
            pnp_ind(PNP_STEP_START, PNP_RES_ABORTED, &c);
            pnp_state_set(PNP_ST_IDLE);
            return;
        }
        c.par.automation.automation_msg = d[1];
        c.pair_data_b = rf_be32(d + 2);
        c.par.automation.automation_rnd = u32(d[6] << 8 | d[7]);
        // One answer byte fills both fields; the bind request later sends them separately, in its
        // bytes 2 and 11.
        c.pair_seed = c.pair_data_a = d[8];
        c.par.automation.automation_algo_rev = 2;
        c.ena_flg = 1;
        pnp_var.busy = 1;
        pnp_ind(PNP_STEP_DETECTION, PNP_RES_KEY_PRESSED, &c);
        pnp_state_set(PNP_ST_FOUND);
    } else if (pnp_var.learn_kind == PNP_LEARN_AUT_BIND && item == PNP_ITEM_AUT_BIND && n == 5) {
        pnp_var.busy = 1;
        if (d[0]) {
            pnp_ind(PNP_STEP_DETECTION, PNP_RES_DETECTED, &c);
            pnp_state_set(PNP_ST_FOUND);
        } else {
            pnp_ind(PNP_STEP_DETECTION, PNP_RES_ERROR, &c);
            pnp_state_set(PNP_ST_IDLE);
        }
    }
}

static void pnp_item(const mod_psc_ind_t *ind)
{
    u8 item = ind->frame[1];
    u32 n = ind->frame[2];
    const u8 *d = ind->frame + 3;
    // The frame has three bytes ahead of the data, so a larger count would run past its end. The
    // length tests in the handlers rely on n having been checked here.
    if (n > PSC_FRAME_SIZE - 3) return;
    switch (item) {
    case PNP_ITEM_RF_FRAME:
    case PNP_ITEM_BUS_REPORT:
        if (pnp_var.state == PNP_ST_LEARN && pnp_var.learn_kind == PNP_LEARN_DEV && !pnp_var.busy) pnp_ann_proc(item, d, n);
        break;
    case PNP_ITEM_RF_ACCEPT:
    case PNP_ITEM_BUS_ACCEPT: {
        u32 bus = item == PNP_ITEM_BUS_ACCEPT;
        if (pnp_var.state == PNP_ST_ACCEPT_WAIT && pnp_var.store_bus_flg == bus) pnp_accept_answ(d, n);
        else pnp_accept_late(d, n, bus);
        break;
    }
    case PNP_ITEM_AUT_SCAN:
    case PNP_ITEM_AUT_BIND:
        if (pnp_var.state == PNP_ST_AUTOMATION && !pnp_var.busy) pnp_aut_answ(item, d, n);
        break;
    default: break;
    }
}

static void pnp_verify(const mod_pnp_req_t *r)
{
    app_db_dev_rec_t rec = r->rec;
    u32 ok = 0;
    // Accepts "C1" to "C9" and passes the digit less one, so "C3" runs action 2. The state is not
    // changed, and the candidate can still be stored after the test.
    if ((pnp_var.state == PNP_ST_FOUND || r->store_flg) && r->cmd[0] == 'C' && r->cmd[1] >= '1' && r->cmd[1] <= '9')
        ok = mod_devcmd_automation_act(u32(r->cmd[1] - '1'), &rec);
    pnp_ind(PNP_STEP_VERIFY, ok ? PNP_RES_VERIFIED : PNP_RES_ERROR, &rec);
}

// ---- door functions ----

u32 mod_pnp_apk_pairing_ena(u32 flag)
{
    // Switching off sets one second rather than 0, so the next tick closes the window and
    // mod_pnp_apk_pairing_ena_tst answers 1 until then.
    pnp_apk_sec = flag ? PNP_APK_PAIRING_SEC : 1;
    return 1;
}
u32 mod_pnp_apk_pairing_ena_tst(void) { return pnp_apk_sec != 0; }

u32 mod_pnp_view_get(u8 *state, mod_pnp_ind_t *last, u32 *ind_cnt)
{
    // State, indication and counter are copied under one lock, so they match each other. A null
    // pointer skips that value.
    std::lock_guard<std::mutex> g(pnp_view_mx);
    if (state) *state = pnp_view_state;
    if (last) *last = pnp_view_last;
    if (ind_cnt) *ind_cnt = pnp_view_cnt;
    return 1;
}

int mod_pnp(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_PNP_ABORT_IND: pnp_ind(PNP_STEP_ABORT, PNP_RES_ABORTED, nullptr); break;
    case MOD_EVE_PNP_STOP: pnp_stop(static_cast<const mod_pnp_req_t *>(par)); break;
    case MOD_EVE_PNP_START: pnp_start(static_cast<const mod_pnp_req_t *>(par)); break;
    case MOD_EVE_PNP_STORE: pnp_store(static_cast<const mod_pnp_req_t *>(par)); break;
    case MOD_EVE_PNP_TAG:
        // The first usable tag moves the state to FOUND, so a tag held at the reader and read
        // again is ignored.
        if (pnp_var.state == PNP_ST_LEARN) pnp_tag(static_cast<const char *>(par));
        break;
    case MOD_EVE_PNP_CAMERA:
        if (pnp_var.state == PNP_ST_LEARN) pnp_camera();
        break;
    case MOD_EVE_PSC_IND_ITEM: pnp_item(static_cast<const mod_psc_ind_t *>(par)); break;
    case MOD_EVE_INSTALL:
        pnp_var = {};
        pnp_state_set(PNP_ST_IDLE);
        {
            std::lock_guard<std::mutex> g(pnp_view_mx);
            pnp_view_last = {};
            pnp_view_cnt = 0;
        }
        break;
    case MOD_EVE_START:
        svc_hw_timing_install(1, SVC_HW_TIMER_PNP, MOD_PNP, MOD_PNP, 1);
        svc_hw_timing_install(1, SVC_HW_TIMER_PNP_STEP, MOD_PNP, MOD_PNP, 1);
        svc_hw_timing_start(SVC_HW_TIMER_PNP, 1000, 1);
        break;
    case MOD_EVE_SYSTEM_TIMER: {
        const mod_timer_par_t *t = static_cast<const mod_timer_par_t *>(par);
        if (t->timer_idx == SVC_HW_TIMER_PNP) {
            u32 s = pnp_apk_sec;
            // Lowers the counter only if nobody changed it meanwhile. If it was 1 and a door
            // function writes 20 in between, the exchange fails, s is reloaded as 20 and 19 is
            // stored, so the new window is not lost. The test of s keeps 0 from wrapping.
            while (s && !pnp_apk_sec.compare_exchange_weak(s, s - 1)) {}
        } else if (t->timer_idx == SVC_HW_TIMER_PNP_STEP) {
            pnp_accept_tout(t->param);
        }
        break;
    }
    case MOD_EVE_PNP_VERIFY: pnp_verify(static_cast<const mod_pnp_req_t *>(par)); break;
    case MOD_EVE_PNP_TAGELOCK:
        if (pnp_var.state == PNP_ST_LEARN) pnp_tagelock(static_cast<const u8 *>(par));
        break;
    case MOD_EVE_PNP_AUTOMATION_GET:
        if (!pnp_req_ok(PNP_PDU_BUS_LEARN, {4})) my_printf("[PNP ] automation list request refused\n");
        // Kind, busy and state are the three conditions pnp_item checks before it treats a bus
        // report as an announcement, so all three are set here without going through pnp_start.
        pnp_var.learn_kind = PNP_LEARN_DEV;
        pnp_var.busy = 0;
        pnp_state_set(PNP_ST_LEARN);
        break;
    case MOD_EVE_PNP_BUS_LEARN_ANSW:
        if (pnp_var.state == PNP_ST_LEARN) pnp_busrf(static_cast<const u8 *>(par));
        break;
    default: break;
    }
    return 1;
}
