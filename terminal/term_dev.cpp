// term_dev.cpp: the DEV page of the MENU request: the device list, saving changed devices (with a
// repeater's routing list in the same transaction), deleting a device, a repeater's programming
// mode, a bus device's test mode and the pairing of the bus keypads with display, which runs on a
// worker thread and answers when it ends. MOD_TERM's thread but for that worker.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "devices/devices.h"
#include "mail_camera/mail_camera.h"
#include "network/network.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "terminal/term_dev.h"
#include "terminal/term_page.h"
#include "terminal/term_set.h"

// Neighbours reached directly (their doors do not hold these).
u32 mod_bus_vodrel_fw_upgrade(u32 op, u32 *ok);                         // devices/: keypad update steps

// Stays behind a pointer, so pairing_run's wait can be swapped without touching the worker.
static void term_dev_sleep(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void (*term_dev_sleep_fn)(u32 ms) = term_dev_sleep;

namespace {
using namespace term_page;

// Event numbers go to the receiving module as they are, so they must equal the ones MOD_BUS and
// MOD_PSTN handle.
constexpr u32 MOD_EVE_BUS_DEV_CMD = 193, MOD_EVE_PSTN_INIT = 72;
constexpr u32 DEV_KBD_VER_WAIT_MS = 4000;           // after a keypad update, before asking the versions
constexpr u32 LOG_RES_RTC_SET = 2;

struct bus_dev_cmd_t {                              // MOD_EVE_BUS_DEV_CMD
    app_db_dev_rec_t dev;
    u32 value;
};
// Pins the size of the message payload: a change of the device record that alters it stops the
// build here instead of shifting value for the receiver.
static_assert(sizeof(bus_dev_cmd_t) == 484);

// The compare is bounded by the field's size, so a code that fills the field without a terminator
// does not read into the next member.
u32 sub_is(const app_db_dev_rec_t &r, const char *code) { return strncmp(r.subcategory_str, code, sizeof(r.subcategory_str)) == 0; }

// ---- LOAD ----
const char *load_where(const char *category)
{
    // Each return is a fixed clause: the request's category only selects one and never becomes
    // part of the SQL. AUTOMATION takes everything that is not ALARM, IOT devices included, and an
    // unknown or empty category lists all devices not marked deleted.
    if (strcmp(category, "ALARM") == 0) return "category_str = 'ALARM' AND del_flg = 0";
    if (strcmp(category, "AUTOMATION") == 0) return "category_str <> 'ALARM' AND del_flg = 0";
    if (strcmp(category, "IOT") == 0) return "category_str = 'IOT' AND del_flg = 0";
    return "del_flg = 0";
}

void dev_load(mxml_node_t *req, mxml_node_t *rsp)
{
    char names[641] = {};
    u32 allowed = 0, excluded = 0, count = 0;
    // A nonzero result turns the subcategory test in the loop on; with 0 every fetched record is
    // listed.
    const int filter = app_term_filter_eva(req, &allowed, &excluded, names, sizeof(names), &count);
    const char *category = app_xml_get_element_value(find(req, "category"));
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    svc_db_qres_t q = nullptr;
    u32 ok = app_db_dev_rec_select(0, load_where(category), "parent_id ASC, ord ASC", 0, 0, &q);
    std::vector<app_db_dev_rec_t> upd;              // written back once the list is read
    u32 n = 0, top = 0;
    app_db_dev_rec_t r;
    // From here to list_end the elements share one cache of cameras and siren settings. The pair
    // must stay balanced: a cache left on would feed old values to later elements written on this
    // thread.
    term_dev::list_begin();
    while (ok && app_db_dev_rec_fetch(&r, &q)) {
        // Counted before the filter, so a device keeps its number when others are hidden: if the
        // second of three main devices is filtered out, the listed ones still show 1 and 3, while
        // "id" runs 1 and 2.
        if (r.ord == 0) top++;
        if (filter && !util_pnl_dev_filter_tst(allowed, names, count, r.subcategory_str)) continue;
        mxml_node_t *it = app_xml_NewElement(par, "item");
        char t[24];
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(++n));
        app_xml_ElementSetAttr(it, "id", t);
        // A record with ord 0 shows the bare number, the others add a letter: under main device 3,
        // ord 1 gives "3a" and ord 2 gives "3b".
        if (r.ord == 0) snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(top));
        else snprintf(t, sizeof(t), "%lu%c", static_cast<unsigned long>(top), static_cast<char>('a' + (r.ord - 1) % 26));
        app_xml_ElementSetAttr(it, "idx", t);
        u32 changed = 0;
        app_term_menu_dev_element_to_xml(it, &r, &changed);
        // The converter has already put the live addresses into r, so the copy kept here is the
        // one to store.
        if (changed) upd.push_back(r);
    }
    term_dev::list_end();
    // A fetch returns 0 at the end of the rows and on an error alike; only this test tells them
    // apart, and it has to come before the result is freed. Items already added stay in the answer
    // even when it says ERROR.
    ok = ok && !svc_db_qres_err_tst(q);
    svc_db_qres_free(&q);
    for (app_db_dev_rec_t &u : upd) app_db_dev_rec_update(&u, nullptr);
    res_add(rsp, ok ? "LOADED" : "ERROR");
}

// ---- SAVE ----
struct save_marks_t {
    // Set by dev_after for single items and acted on once by dev_save after the loop, so a request
    // with several changed Wi-Fi devices restarts the common work one time.
    u32 wifi, wire, cam;
    u32 zone_refused;               // the clock's zone could not be applied: nothing of it stored
    const char *refused;            // the element whose value the item refused, NULL none
};

// Returns copies with the query already closed, so the caller can update the records while walking
// them. A failed select gives an empty list, the same as a device without children.
std::vector<app_db_dev_rec_t> children_rd(u32 parent_id)
{
    std::vector<app_db_dev_rec_t> v;
    char where[96];
    snprintf(where, sizeof(where), "parent_id = %lu AND ord > 0 AND del_flg = 0", static_cast<unsigned long>(parent_id));
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, where, "ord ASC", 0, 0, &q)) {
        app_db_dev_rec_t c;
        while (app_db_dev_rec_fetch(&c, &q)) v.push_back(c);
    }
    svc_db_qres_free(&q);
    return v;
}

// The repeater's routing list: each listed device routed through it or not. 0 on the first failure.
u32 dev_list_apply(mxml_node_t *list, const app_db_dev_rec_t &rep)
{
    // Runs inside dev_store's transaction: returning 0 at any entry makes the caller end it as
    // failed, so the repeater and its list are stored together or not at all.
    for (mxml_node_t *e = find(list, "dev"); e; e = mxmlFindElement(e, list, "dev", nullptr, nullptr, MXML_DESCEND)) {
        const char *id = app_xml_ElementGetAttr(e, "id");
        const char *sel = app_xml_ElementGetAttr(e, "selected");
        app_db_dev_rec_t d = {};
        d.id = term_dev::dec_rd(id);
        // A missing or non-numeric id reads as 0 and fails the whole list, as does a device that
        // cannot be loaded.
        if (!d.id || !app_db_dev_load(&d)) return 0;
        const u32 want = term_dev::dec_rd(sel) != 0;
        // Entries already in the wanted state are skipped without a write: with repeater 12, a
        // selected device whose route is already 12 keeps its cfg_flg untouched.
        if ((want && d.send_via_repeater_id == rep.id) || (!want && d.send_via_repeater_id == 0)) continue;
        if (!want) {
            d.send_via_repeater_id = 0;
        } else {
            d.send_via_repeater_id = rep.id;
            if (!app_info_dev_rem_tst(&d)) d.cfg_flg = 1;
            // A new route also marks the device's children, each stored before the device itself;
            // one failed update gives up the list.
            for (app_db_dev_rec_t &c : children_rd(d.id)) {
                c.cfg_flg = 1;
                if (!app_db_dev_rec_update(&c, nullptr)) return 0;
            }
        }
        if (!app_db_dev_rec_update(&d, nullptr)) return 0;
    }
    return 1;
}

// Stores the record (with a repeater's list in one transaction); 1 and *changed when stored.
u32 dev_store(app_db_dev_rec_t *rec, const term_dev_form_in_t &in, u32 *changed)
{
    // The transaction is opened only for a repeater that came with a list; other devices are
    // stored by a single statement.
    const u32 rep = in.dev_list && app_info_dev_repeater_tst(rec);
    if (rep && !svc_db_transaction_start()) {
        svc_db_transaction_stop(0);
        return 0;
    }
    u32 ok;
    // An id means an existing device and leaves it to the update to report a change; a new device
    // counts as changed whenever its insert succeeds.
    if (rec->id) {
        ok = app_db_dev_rec_update(rec, changed);
    } else {
        ok = app_db_dev_rec_insert(rec, 0);
        *changed = ok;
    }
    if (rep) {
        ok = ok && dev_list_apply(in.dev_list, *rec);
        // The stop is called first in the expression so that it runs after a failure too, with 0;
        // swapping the operands would leave the transaction open. A failed stop also turns the
        // result to 0.
        ok = svc_db_transaction_stop(ok) && ok;
    }
    return ok;
}

void gsm_after(const app_db_dev_rec_t &rec, u32 chg)
{
    if (chg & TERM_DEV_CHG_SIM_EXPIRE) mod_send(MOD_GSM, MOD_EVE_GSM_SIM_EXPIRE_UPDATE, nullptr);
    if ((chg & TERM_DEV_CHG_GSM_DATA) && sys.gsm_hw_type == 3) {
        app_db_set_rec_t s;
        // The cloud run is wanted only if the settings load and enable it, the record allows data
        // and mod_ppp_internet_run_tst(1) gives 0. Settings that do not load therefore switch it
        // off.
        const u32 cloud = app_db_set_load(&s) && s.cloud_ena_flg && rec.par.gsm.data_ena_flg && !mod_ppp_internet_run_tst(1);
        mod_ppp_run_set(PPP_RUN_CLOUD, cloud);
    }
}

// What follows one stored item, by the kind of the device.
void dev_after(const app_db_dev_rec_t &rec, const term_dev_form_in_t &in, u32 changed, save_marks_t *m)
{
    // Called after the store has succeeded, so the log and the messages below speak of stored
    // data. Resending a device with nothing changed writes no inclusion or exclusion entry.
    if (changed) {
        if (in.chg_flg & TERM_DEV_CHG_ENA) app_db_log_save(LOG_EVE_DEV_INCLUDED, rec.id, 0, 0, nullptr, nullptr);
        else if (in.chg_flg & TERM_DEV_CHG_DIS) app_db_log_save(LOG_EVE_DEV_EXCLUDED, rec.id, 0, 0, nullptr, nullptr);
    }
    if (app_info_dev_gsm_tst(&rec)) {
        gsm_after(rec, in.chg_flg);
    } else if (app_info_dev_pstn_tst(&rec)) {
        const u32 ena = rec.ena_flg;
        if (changed) mod_send(MOD_PSTN, MOD_EVE_PSTN_INIT, &ena);
    } else if (sub_is(rec, "ALA017")) {
        mod_tvcc_setup_refresh(&rec, 0);
        m->cam = 1;
    } else if (sub_is(rec, "ALA022") || sub_is(rec, "ALA023")) {
        mod_dev_cfg_req_t c = {};
        c.dev = rec;
        mod_send(MOD_PHOTOPIR, MOD_EVE_PHOTOPIR_CFG, &c);
        mod_tvcc_setup_refresh(&rec, 0);
        m->cam = 1;
    } else if (app_info_dev_wifi_tst(&rec)) {
        // An unchanged Wi-Fi device only clears the recovery state here; a changed one leaves that
        // to dev_save, which also has the photo-PIRs to update.
        if (changed) m->wifi = 1;
        else mod_app_wifi_recover_set(0);
    } else if (app_info_dev_wire_tst(&rec)) {
        if (changed) m->wire = 1;
    } else if (sub_is(rec, "ALA100")) {
        const mod_periodic_sched_t s = {.anchor_flg = 1};
        mod_send(MOD_PERIODIC, MOD_EVE_PERIODIC_SCHED, &s);
        mod_scene_init_ena(1);
        mod_send(MOD_SCENE, MOD_EVE_SCENE_REBUILD, nullptr);
    }
    // The mask belongs to the settings, not to the device record, so it is written even when the
    // record itself did not change. Sirens share this one value: with several in a request, the
    // last one saved stands.
    if (in.ala_eve_msk_flg && app_info_dev_sir_tst(&rec)) {
        app_db_set_rec_t s;
        if (app_db_set_load(&s)) {
            snprintf(s.zel_sir_ala_eve_msk_str, sizeof(s.zel_sir_ala_eve_msk_str), "%s", in.ala_eve_msk);
            app_db_set_save(&s);
        }
    }
}

// Every photo-PIR takes the new Wi-Fi settings.
void photopir_wifi_sync(void)
{
    // The records are collected first and updated after the query is freed, so no row is written
    // while the select is still open.
    std::vector<app_db_dev_rec_t> v;
    svc_db_qres_t q = nullptr;
    if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND subcategory_str IN ('ALA022', 'ALA023') AND del_flg = 0", "id ASC", 0,
                              0, &q)) {
        app_db_dev_rec_t d;
        while (app_db_dev_rec_fetch(&d, &q)) v.push_back(d);
    }
    svc_db_qres_free(&q);
    for (app_db_dev_rec_t &d : v) {
        // The counter moves on with each save that changes Wi-Fi, and the stored address is
        // dropped because it belonged to the former settings.
        d.par.sen.pir_wifi_syn++;
        d.par.sen.ip = 0;
        app_db_dev_rec_update(&d, nullptr);
    }
}

// One item; 0 ends the save.
u32 item_save(mxml_node_t *it, save_marks_t *m)
{
    app_db_dev_rec_t rec;
    term_dev_form_in_t in;
    // A refusal ends here, before the clock, the database or a module has been touched by this
    // item.
    if (!app_term_menu_dev_element_from_xml(it, &rec, &in)) {
        m->refused = in.refused;
        return 0;
    }
    // The clock is set before the record is stored, so a date or zone that cannot be applied never
    // reaches the database.
    if (strcmp(rec.category_str, "ALARM") == 0 && sub_is(rec, "ALA100")) {
        u32 ts = rec.par.clk.ts;
        // the zone first: a zone that cannot be applied stores nothing and sets no date
        if (!mod_rtc_tz_set(rec.par.clk.tzone, rec.par.clk.dst)) {
            m->zone_refused = 1;
            return 0;
        }
        // A ts of 0 is passed as NULL, which leaves dt_str as the only source of a time.
        if (!mod_rtc_date_time_put(ts ? &ts : nullptr, in.dt_str, "", rec.par.clk.dst)) {
            // the stored zone again: nothing of a refused item stays
            app_db_dev_rec_t old = {};
            // Only an existing clock has a stored zone to go back to; with id 0 the load is
            // skipped.
            old.id = rec.id;
            if (rec.id && app_db_dev_load(&old) && !mod_rtc_tz_set(old.par.clk.tzone, old.par.clk.dst))
                my_printf("[TERM] app_term_menu_dev_req_cfm: stored zone not applied again\n");
            m->refused = "dt_str";
            return 0;
        }
        if (in.dt_str[0]) app_db_log_save(LOG_EVE_MOD, rec.id, 0, LOG_RES_RTC_SET, nullptr, nullptr);
    }
    u32 changed = 0;
    if (!dev_store(&rec, in, &changed)) return 0;
    dev_after(rec, in, changed, m);
    return 1;
}

void dev_save(mxml_node_t *req, mxml_node_t *rsp)
{
    save_marks_t m = {};
    u32 ok = 1;
    // Items without an "id" attribute are passed over. The first failing item ends the loop, but
    // those before it stay stored, and their marks still take effect below.
    for (mxml_node_t *it = find(req, "item"); it && ok; it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND))
        if (app_xml_ElementGetAttr(it, "id")) ok = item_save(it, &m);
    if (m.wifi) {
        app_info_cfg_all_upd(0);
        photopir_wifi_sync();
        // If a recovery is pending, clearing it takes the place of the update; otherwise the
        // update is asked for directly.
        if (mod_app_wifi_recover_tst(nullptr)) mod_app_wifi_recover_set(0);
        else mod_app_wifi_update(1);
        mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE, nullptr);
    }
    if (m.wire) mod_send(MOD_CEN, MOD_EVE_CEN_WIRE_REFRESH, nullptr);
    if (m.cam) mod_send(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE, nullptr);
    text_add(rsp, "res", ok ? "SAVED" : "ERROR");
    // The zone's text comes before a refused element's name. A failure in the database gives ERROR
    // with an empty "desc".
    text_add(rsp, "desc", m.zone_refused ? TERM_SET_DESC_TZONE : m.refused ? m.refused : "");
}

// ---- DELETE, PROGRAM, TEST_ON / TEST_OFF ----
// The device named by the child "id" of the first "item" with an "id" attribute under top.
u32 item_dev_get(mxml_node_t *top, app_db_dev_rec_t *d, mxml_node_t **item)
{
    *item = nullptr;
    // Callers pass the result of find() straight in, so a request without "par" arrives as NULL
    // and fails here.
    if (!top) return 0;
    for (mxml_node_t *it = find(top, "item"); it; it = mxmlFindElement(it, top, "item", nullptr, nullptr, MXML_DESCEND))
        if (app_xml_ElementGetAttr(it, "id")) {
            *item = it;
            break;
        }
    if (!*item) return 0;
    *d = {};
    // An absent or non-numeric id becomes 0 and fails without a database call.
    d->id = term_dev::dec_rd(child_get(*item, "id"));
    return d->id && app_db_dev_load(d);
}

void dev_delete(mxml_node_t *req, mxml_node_t *rsp)
{
    app_db_dev_rec_t d;
    mxml_node_t *it;
    if (!item_dev_get(req, &d, &it)) return res_add(rsp, "ERROR");
    res_add(rsp, "DELETING");
    // The record is not deleted here: MOD_CEN gets it and does the work later, which is why the
    // answer says DELETING and not that it is done.
    mod_send(MOD_CEN, MOD_EVE_CEN_DEV_DEL, &d);
}

void dev_program(mxml_node_t *req, mxml_node_t *rsp)
{
    app_db_dev_rec_t d;
    mxml_node_t *it;
    const char *act = nullptr;
    // The order of the tests matters: item_dev_get must have set it before the "act" child is
    // looked up, and act must be non-NULL before its first character is read.
    if (!item_dev_get(find(req, "par"), &d, &it) || !(act = child_get(it, "act")) || !act[0]) return res_add(rsp, "ERROR");
    mod_repeater_mode_t m = {};
    m.on = strcmp(act, "entry") == 0 ? 1 : 0;       // "entry" enters the programming mode, any other word leaves it
    m.dev = d;
    res_add(rsp, "PROGRAMMING");
    mod_send(MOD_REPEATER, MOD_EVE_REPEATER_MODE, &m);
}

void dev_test(mxml_node_t *req, mxml_node_t *rsp, u32 on)
{
    app_db_dev_rec_t d;
    mxml_node_t *it;
    if (!item_dev_get(find(req, "par"), &d, &it)) return text_add(rsp, "res", "ERROR");
    // The whole record travels with the command; value is 1 for TEST_ON and 0 for TEST_OFF.
    bus_dev_cmd_t c = {.dev = d, .value = on};
    mod_send(MOD_BUS, MOD_EVE_BUS_DEV_CMD, &c);
    text_add(rsp, "res", "OK");
}

// ---- PAIRING_KEYPAD: the keypad update on a worker, the answer when it ends ----
std::atomic<u32> pairing_busy{0};

void pairing_run(mxml_node_t *answer)
{
    u32 ok = 0;
    // Step 2 is repeated until it returns nonzero, and only then does ok hold the outcome. This
    // can last long, hence the worker thread.
    while (!mod_bus_vodrel_fw_upgrade(2, &ok)) {}
    my_printf("[TERM] keypad pairing: update %s\n", ok ? "done" : "failed");
    if (ok) {
        term_dev_sleep_fn(DEV_KBD_VER_WAIT_MS);
        svc_db_qres_t q = nullptr;
        std::vector<app_db_dev_rec_t> v;
        if (app_db_dev_rec_select(0, "category_str = 'ALARM' AND subcategory_str = 'ALA055' AND del_flg = 0", "id ASC", 0, 0, &q)) {
            app_db_dev_rec_t d;
            while (app_db_dev_rec_fetch(&d, &q)) v.push_back(d);
        }
        svc_db_qres_free(&q);
        for (const app_db_dev_rec_t &d : v) {
            u8 b[sizeof(app_db_dev_rec_t) + 8] = {};
            memcpy(b, &d, sizeof(d));
            // The request is the record followed by its serial number as a binary value, read from
            // hex text: "1A2B" becomes 6699. The last 4 of the 8 extra bytes stay zero.
            const u32 sn = static_cast<u32>(strtoul(d.sn_str, nullptr, 16));
            memcpy(b + sizeof(d), &sn, sizeof(sn));
            mod_cen_bus_fw_ver_req_send(b);
        }
    }
    // Sent after a failed update as well; only the version requests depend on ok.
    mod_send(MOD_CEN, MOD_EVE_CEN_RESTART, nullptr);
    // Released before the answer goes out, so a client that reacts to the answer with a new
    // pairing is not turned away.
    pairing_busy = 0;
    app_info_xml_lang_apply(answer);
    term_doc_send(answer);
}

// The answer of the request, sent later: the immediate one loses its routing, so nobody gets it.
mxml_node_t *answer_take(mxml_node_t *rsp)
{
    // Created without a parent, the answer is a tree of its own and does not depend on how long
    // rsp lives.
    mxml_node_t *a = app_xml_NewElement(nullptr, "Response");
    for (int i = 0, n = mxmlElementGetAttrCount(rsp); i < n; i++) {
        const char *name = nullptr;
        const char *v = mxmlElementGetAttrByIndex(rsp, i, &name);
        if (name) app_xml_ElementSetAttr(a, name, v);
    }
    for (const char *c : {"act", "page"}) text_add(a, c, app_xml_get_element_value(find(rsp, c)));
    // Must follow the copying loop: the routing attributes have to be in the new answer before
    // they are taken off the immediate one.
    for (const char *f : {"__com_target_family_web", "__com_target_family_apk", "__com_target_family_cloud"})
        mxmlElementDeleteAttr(rsp, f);
    return a;
}

void dev_pairing_keypad(mxml_node_t *rsp)
{
    u32 ok = 0;
    // The exchange tests and sets the flag in one step, so two requests cannot both find it clear.
    if (pairing_busy.exchange(1)) return;           // one update at a time; this one answers at once
    if (!mod_bus_vodrel_fw_upgrade(1, &ok)) {
        // No worker will run to clear the flag, so it is cleared here; otherwise every later
        // pairing would be turned away until a restart.
        pairing_busy = 0;
        return;
    }
    mxml_node_t *answer = answer_take(rsp);
    // Nobody joins the thread: from here the worker alone holds answer and is the one to clear
    // pairing_busy.
    std::thread(pairing_run, answer).detach();
}

}   // namespace

int app_term_menu_dev_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (strcmp(act, "LOAD") == 0) dev_load(req, rsp);
    else if (strcmp(act, "SAVE") == 0) dev_save(req, rsp);
    else if (strcmp(act, "DELETE") == 0) dev_delete(req, rsp);
    else if (strcmp(act, "PROGRAM") == 0) dev_program(req, rsp);
    else if (strcmp(act, "TEST_ON") == 0) dev_test(req, rsp, 1);
    else if (strcmp(act, "TEST_OFF") == 0) dev_test(req, rsp, 0);
    else if (strcmp(act, "PAIRING_KEYPAD") == 0) dev_pairing_keypad(rsp);
    // An unknown act adds nothing to the response and still returns 1.
    return 1;
}
