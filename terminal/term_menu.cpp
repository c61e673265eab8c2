// term_menu.cpp: the MENU request: the page table, the simple table pages (AREA, EXPO, ROOM,
// TIMESLOT, the SERVICES mail account) and the MENU Events of other modules (the late action
// answer, the device alignment notice). MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include <string>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "terminal/mod_term.h"
#include "terminal/term_audio.h"
#include "terminal/term_dev.h"
#include "terminal/term_page.h"
#include "terminal/term_scene.h"
#include "terminal/term_set.h"
#include "terminal/term_ssid.h"
#include "terminal/term_utility.h"
#include "terminal/term_vig.h"
#include "terminal/term_walk.h"

namespace {
using namespace term_page;

// Called by app_term_menu_req_cfm once "act" and "page" are already in rsp, so a handler adds only
// what follows them: "par", "res" and "desc". The dispatcher ignores the returned int, so an
// outcome has to be put into rsp.
typedef int (*term_menu_proc_t)(mxml_node_t *req, mxml_node_t *rsp, const char *act);
struct term_menu_desc_t {
    // Compared with strcmp in both lookups over the table, so an entry needs a real string here.
    const char *page;
    term_menu_proc_t proc;          // the page's handler (NULL: nothing more is answered)
    const char *fail = "ERROR";     // the page's failure word, also for a refused action
};
// The pages, matched exactly.
const term_menu_desc_t term_menu_tbl[] = {
    {.page = "DEV", .proc = app_term_menu_dev_req_cfm},
    {.page = "TEST", .proc = app_term_menu_test_req_cfm},
    {.page = "AREA", .proc = app_term_menu_area_req_cfm},
    {.page = "EXPO", .proc = app_term_menu_expo_req_cfm},
    {.page = "ROOM", .proc = app_term_menu_room_req_cfm},
    {.page = "USER", .proc = app_term_menu_user_req_cfm},
    {.page = "SET", .proc = app_term_menu_set_req_cfm},
    {.page = "AUDIO", .proc = app_term_menu_audio_req_cfm},
    {.page = "LOG", .proc = app_term_menu_log_req_cfm},
    {.page = "SERVICES", .proc = app_term_menu_service_req_cfm},
    {.page = "UTILITY", .proc = app_term_menu_utility_req_cfm, .fail = "KO"},
    {.page = "VIG", .proc = app_term_menu_vig_req_cfm},
    {.page = "AUTOMATION", .proc = app_term_menu_automation_req_cfm},
    {.page = "DASH", .proc = app_term_menu_dash_req_cfm, .fail = "KO"},
    {.page = "SSID", .proc = app_term_menu_ssid_req_cfm},
    {.page = "TIMESLOT", .proc = app_term_menu_timeslot_req_cfm},
};

// n is a running number within the list, not the record's id. It goes into the "id" attribute,
// while the record's id travels as the child element "id". A list holding records 4 and 9 gives
// items 1 and 2.
mxml_node_t *item_new(mxml_node_t *par, u32 n)
{
    mxml_node_t *it = app_xml_NewElement(par, "item");
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(n));
    app_xml_ElementSetAttr(it, "id", t);
    return it;
}

// The items of a SAVE that carry an "id" attribute, in document order, until one is refused: what
// one(it) refused ("" a failed write), NULL when every item was stored.
template <typename F> const char *items_save(mxml_node_t *req, F one)
{
    // The search resumes from the current item but stays below req. An item without the "id"
    // attribute is skipped silently. A refusal ends the walk, and nothing here takes back the
    // items handled before it.
    for (mxml_node_t *it = find(req, "item"); it; it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND))
        if (app_xml_ElementGetAttr(it, "id"))
            if (const char *bad = one(it)) return bad;
    return nullptr;
}

// ---- the four table pages: LOAD and SAVE by the table's record ----
template <typename R> struct page_ops_t {
    // One record type's database calls and conversions, which let page_load, page_item_save and
    // page_proc serve four tables with the same code. The members are filled by position, so their
    // order matters to the tables below. The lambdas become plain function pointers and therefore
    // cannot capture anything.
    u32 (*select)(u32, const char *, const char *, u32, u32, svc_db_qres_t *);
    u32 (*fetch)(R *, svc_db_qres_t *);
    u32 (*update)(R *, u32 *);
    void (*item)(mxml_node_t *it, const R &r);              // LOAD: the item's children
    // An initializer_list does not own its strings' array. The tables below are namespace-scope
    // constants, so the array lives as long as they do; a copy of a local page_ops_t would be left
    // pointing at a dead array.
    std::initializer_list<const char *> need;               // SAVE: the elements an item needs
    // Runs after the checks have passed and works on the row just read, so fields it does not
    // touch keep their stored values.
    u32 (*apply)(mxml_node_t *it, R *r);                    // SAVE: 1 when the label changed
    const char *(*check)(mxml_node_t *it);                  // SAVE: the element not usable (NULL: all)
};

// Reads the one row with this id, giving 1 only when a row came back and its id matches.
// page_item_save relies on this to refuse an unknown id instead of writing a new or different row.
template <typename R> u32 row_rd(const page_ops_t<R> &ops, u32 id, R *r)
{
    // page_load passes 0 to the same select to ask for the whole list, so 0 cannot stand for a
    // single row.
    if (!id) return 0;
    svc_db_qres_t q = nullptr;
    u32 ok = ops.select(id, nullptr, nullptr, 0, 1, &q) && ops.fetch(r, &q) && r->id == id;
    // Reached whether or not the select or fetch succeeded, so the result is released on both
    // paths.
    svc_db_qres_free(&q);
    return ok;
}

// A list that cannot be read answers ERROR (with the rows read before the failure).
template <typename R> void page_load(const page_ops_t<R> &ops, mxml_node_t *rsp)
{
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    svc_db_qres_t q = nullptr;
    u32 n = 0, ok = ops.select(0, nullptr, "id ASC", 0, 0, &q);
    if (ok) {
        // One record is reused for the whole list; item copies what it needs into the document
        // before the next fetch overwrites it.
        R r;
        while (ops.fetch(&r, &q)) ops.item(item_new(par, ++n), r);
        // The loop ends the same way at the last row and at a read failure, so the result's error
        // state decides between the two. An empty table gives an empty "par" and LOADED.
        ok = !svc_db_qres_err_tst(q);
    }
    svc_db_qres_free(&q);
    res_add(rsp, ok ? "LOADED" : "ERROR");
}

// "name" and "desc" of every table page as their fields and the LOAD's bounds take them: the
// element that does not fit, NULL when both do.
template <typename R> const char *name_desc_check(mxml_node_t *it)
{
    // A scratch record that serves only for its field sizes: fit_copy refuses a text that would
    // not fit with its terminator or that holds control characters. With 161 bytes, a "desc" of
    // 160 bytes passes and one of 161 is refused.
    R r = {};
    const char *desc = child_get(it, "desc");
    if (!fit_copy(r.tag_str, child_get(it, "name"))) return "name";
    static_assert(sizeof(r.label_str) == 161);          // the LOAD's bound
    if (!fit_copy(r.label_str, desc)) return "desc";
    return nullptr;
}
// "TRUE" or "FALSE", as LOAD shows a flag.
const char *true_false_check(mxml_node_t *it, const char *name)
{
    const char *v = child_get(it, name);
    // A missing element passes here; pages that require it list it in need, which page_item_save
    // tests first.
    return v && strcmp(v, "TRUE") != 0 && strcmp(v, "FALSE") != 0 ? name : nullptr;
}

// One item of a SAVE: the element refused ("" a failed write; nothing of the item is stored), NULL
// when stored. *label_chg set when a label changed.
template <typename R> const char *page_item_save(const page_ops_t<R> &ops, mxml_node_t *it, u32 *label_chg, R *out)
{
    // The order matters: required elements, then texts, then the page's own check, and only then
    // the database. The later steps can count on the elements being present and the texts fitting,
    // and a refused item costs no query.
    for (const char *n : ops.need)
        if (!child_get(it, n)) return n;
    if (const char *bad = name_desc_check<R>(it)) return bad;
    if (ops.check)
        if (const char *bad = ops.check(it)) return bad;
    R r = {};
    // The whole row is read before apply changes it, because update takes a full record and the
    // item carries just some of its fields.
    if (!row_rd(ops, num(child_get(it, "id")), &r)) return "id";
    if (ops.apply(it, &r)) *label_chg = 1;
    u32 changed = 0;
    if (!ops.update(&r, &changed)) return "";
    // Copied after the write succeeded, so the caller's follow-up step sees the values as stored.
    if (out) *out = r;
    return nullptr;
}

// "name" and "desc" of every table page (checked before); 1 when the label changed.
template <typename R> u32 name_desc_apply(mxml_node_t *it, R *r)
{
    const char *name = child_get(it, "name"), *desc = child_get(it, "desc");
    snprintf(r->tag_str, sizeof(r->tag_str), "%s", name ? name : "");
    // The old label has to be copied first, since the next line overwrites the field it is
    // compared with. A changed name alone does not count as a label change.
    const std::string before = r->label_str;
    snprintf(r->label_str, sizeof(r->label_str), "%s", desc ? desc : "");
    return before != r->label_str;
}

const page_ops_t<app_db_area_rec_t> area_ops = {
    app_db_area_rec_select, app_db_area_rec_fetch, app_db_area_rec_update,
    [](mxml_node_t *it, const app_db_area_rec_t &r) {
        u32_add(it, "id", r.id);
        text_add(it, "name", r.tag_str);
        bounded_add(it, "desc", r.label_str, 1, 160);
        text_add(it, "ena", r.ena_flg ? "TRUE" : "FALSE");
    },
    {"id", "name", "desc", "ena"},
    [](mxml_node_t *it, app_db_area_rec_t *r) {
        u32 chg = name_desc_apply(it, r);
        const char *e = child_get(it, "ena");
        // The page's check has already refused words other than TRUE and FALSE, so what is not
        // TRUE here is FALSE.
        r->ena_flg = e && strcmp(e, "TRUE") == 0;
        return chg;
    },
    [](mxml_node_t *it) { return true_false_check(it, "ena"); },
};
// "factory_flg" is shown by LOAD but is neither required nor applied on SAVE, so a client cannot
// change it. There is no check member, which leaves it NULL and page_item_save skips that step.
const page_ops_t<app_db_expo_rec_t> expo_ops = {
    app_db_expo_rec_select, app_db_expo_rec_fetch, app_db_expo_rec_update,
    [](mxml_node_t *it, const app_db_expo_rec_t &r) {
        u32_add(it, "id", r.id);
        text_add(it, "name", r.tag_str);
        bounded_add(it, "desc", r.label_str, 1, 160);
        u32_add(it, "factory_flg", r.factory_flg);
    },
    {"id", "name", "desc"},
    [](mxml_node_t *it, app_db_expo_rec_t *r) { return name_desc_apply(it, r); },
};
const page_ops_t<app_db_room_rec_t> room_ops = {
    app_db_room_rec_select, app_db_room_rec_fetch, app_db_room_rec_update,
    [](mxml_node_t *it, const app_db_room_rec_t &r) {
        u32_add(it, "id", r.id);
        text_add(it, "name", r.tag_str);
        bounded_add(it, "desc", r.label_str, 1, 160);
        u32_add(it, "factory", r.factory_flg);
        u32_add(it, "ena", r.ena_flg);
    },
    {"id", "name", "desc", "ena"},
    [](mxml_node_t *it, app_db_room_rec_t *r) {
        u32 chg = name_desc_apply(it, r);
        // This page carries the flag as a number in both directions, unlike AREA and TIMESLOT with
        // their TRUE and FALSE words.
        r->ena_flg = num(child_get(it, "ena"));
        return chg;
    },
};
const page_ops_t<app_db_timeslot_rec_t> timeslot_ops = {
    app_db_timeslot_rec_select, app_db_timeslot_rec_fetch, app_db_timeslot_rec_update,
    [](mxml_node_t *it, const app_db_timeslot_rec_t &r) {
        u32_add(it, "id", r.id);
        text_add(it, "name", r.tag_str);
        bounded_add(it, "desc", r.label_str, 1, 160);
        text_add(it, "ena", r.ena_flg ? "TRUE" : "FALSE");
        // Times are stored as seconds of the day and shown as hours and minutes: 30600 gives 30600
        // / 3600 = 8 and (30600 / 60) % 60 = 30, so 08:30. Leftover seconds are dropped, so a
        // stored 30645 also shows 08:30 and becomes 30600 when saved back.
        u32_add(it, "hour_ini", r.timer_secofday_ini / 3600);
        u32_add(it, "minutes_ini", (r.timer_secofday_ini / 60) % 60);
        u32_add(it, "hour_end", r.timer_secofday_end / 3600);
        u32_add(it, "minutes_end", (r.timer_secofday_end / 60) % 60);
        char days[24] = "";
        // When the mask cannot be turned into text, the buffer is reset so that "days" goes out
        // empty rather than half written.
        if (!util_pnl_msk_to_dow_str(days, static_cast<u8>(r.timer_dayofweek_msk))) days[0] = 0;
        text_add(it, "days", days);
    },
    {"id", "name", "desc", "ena", "hour_ini", "minutes_ini", "hour_end", "minutes_end", "days"},
    [](mxml_node_t *it, app_db_timeslot_rec_t *r) {
        u32 chg = name_desc_apply(it, r);
        const char *e = child_get(it, "ena");
        r->ena_flg = e && strcmp(e, "TRUE") == 0;
        // The reverse of LOAD: 8 and 30 give 8 * 3600 + 30 * 60 = 30600. The check's limits keep
        // the largest result at 23 * 3600 + 59 * 60 = 86340.
        r->timer_secofday_ini = num(child_get(it, "hour_ini")) * 3600 + num(child_get(it, "minutes_ini")) * 60;
        r->timer_secofday_end = num(child_get(it, "hour_end")) * 3600 + num(child_get(it, "minutes_end")) * 60;
        u8 dow = 0;
        util_pnl_dow_str_to_msk(&dow, child_get(it, "days"));
        r->timer_dayofweek_msk = dow;
        return chg;
    },
    // only real clock times: a slot past 23:59 would never hold
    [](mxml_node_t *it) -> const char * {
        // num returns an unsigned value, so the upper limit is the only one to test. The returned
        // name tells the client which of the four elements was refused; 24 in "hour_end" answers
        // "hour_end".
        for (const char *h : {"hour_ini", "hour_end"})
            if (num(child_get(it, h)) > 23) return h;
        for (const char *m : {"minutes_ini", "minutes_end"})
            if (num(child_get(it, m)) > 59) return m;
        return true_false_check(it, "ena");
    },
};

// Detaches the devices of a room by setting their room_id to 0, an id that row_rd does not accept
// for a row. Gives the result of the database call, which the ROOM page turns into its answer.
u32 room_empty(u32 room_id)
{
    svc_db_bind_t b = svc_db_bind_u32(room_id);
    return svc_db_conn_exec(SVC_DB_FILE, "UPDATE tbl_dev SET room_id = 0 WHERE room_id = ?", &b, 1, nullptr);
}

// The menu of a simple table page.
template <typename R, typename F>
int page_proc(const page_ops_t<R> &ops, mxml_node_t *req, mxml_node_t *rsp, const char *act, F after)
{
    // after has two uses: with an item and its stored record following each successful write,
    // where false makes the SAVE fail, and once with a NULL item when a label changed. An act
    // other than LOAD or SAVE adds nothing to rsp.
    if (strcmp(act, "LOAD") == 0) {
        page_load(ops, rsp);
    } else if (strcmp(act, "SAVE") == 0) {
        u32 label_chg = 0;
        const char *bad = items_save(req, [&](mxml_node_t *it) -> const char * {
            R r = {};
            if (const char *b = page_item_save(ops, it, &label_chg, &r)) return b;
            // A failed follow-up step is reported like a failed write, with an empty "desc". The
            // row itself has been written by then.
            return after(it, r) ? nullptr : "";
        });
        // Runs before the outcome is looked at, because items stored ahead of a refused one may
        // have changed labels too.
        if (label_chg) after(nullptr, R{});
        if (bad) refused_add(rsp, bad);
        else res_add(rsp, "SAVED");
    }
    return 1;
}

}  // namespace

// Answers a request without running its page's handler. It echoes "act" and "page" as a normal
// answer does, then gives the page's failure word and the reason as text.
void app_term_menu_refuse(mxml_node_t *req, mxml_node_t *rsp, u32 why)
{
    const char *page = app_xml_get_element_value(find(req, "page"));
    text_add(rsp, "act", app_xml_get_element_value(find(req, "act")));
    text_add(rsp, "page", page);
    // Stands for a page that is not in the table; UTILITY and DASH replace it with KO.
    const char *fail = "ERROR";
    for (const term_menu_desc_t &m : term_menu_tbl)
        if (strcmp(m.page, page) == 0) fail = m.fail;
    text_add(rsp, "res", fail);
    // the reason, as the ERROR answers word it
    char msg[257] = "", tr[129] = "";
    // An unknown reason leaves "desc" empty, and a reason without a translation is sent in its
    // untranslated wording.
    if (!app_info_err_id_to_str(msg, sizeof(msg), why)) msg[0] = 0;
    else if (app_info_str_lang_translate(msg, tr, sizeof(tr))) snprintf(msg, sizeof(msg), "%s", tr);
    text_add(rsp, "desc", msg);
}

int app_term_menu_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *act = app_xml_get_element_value(find(req, "act"));
    const char *page = app_xml_get_element_value(find(req, "page"));
    // Without both words there is nothing to dispatch, and rsp is left untouched.
    if (!act[0] || !page[0]) return 1;
    text_add(rsp, "act", act);
    text_add(rsp, "page", page);
    // A page missing from the table gets just its "act" and "page" echoed, with no "res".
    for (const term_menu_desc_t &m : term_menu_tbl)
        if (strcmp(m.page, page) == 0) {
            if (m.proc) m.proc(req, rsp, act);
            break;
        }
    return 1;
}

int app_term_menu_area_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    return page_proc(area_ops, req, rsp, act, [](mxml_node_t *it, const app_db_area_rec_t &) {
        // The NULL item marks page_proc's single call after a label change, so the flag is raised
        // once per SAVE however many areas were renamed.
        if (!it) sys.kbd_refresh_flg = 1;                   // a label changed: the keypads show it
        return true;
    });
}

int app_term_menu_expo_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    return page_proc(expo_ops, req, rsp, act, [](mxml_node_t *, const app_db_expo_rec_t &) { return true; });
}

int app_term_menu_room_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    return page_proc(room_ops, req, rsp, act, [](mxml_node_t *it, const app_db_room_rec_t &r) {
        // The NULL item comes with an empty record, so it is tested first to keep room 0 from
        // being processed. A room saved with "ena" 0 has its devices detached, even if it was
        // already disabled; an enabled one is left alone.
        return !it || r.ena_flg || room_empty(r.id);
    });
}

int app_term_menu_timeslot_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    return page_proc(timeslot_ops, req, rsp, act, [](mxml_node_t *, const app_db_timeslot_rec_t &) { return true; });
}

int app_term_menu_service_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    app_db_service_rec_t r = {};
    if (strcmp(act, "LOAD") == 0) {
        if (!app_db_service_load(&r)) {
            res_add(rsp, "ERROR");
            return 1;
        }
        // The bounds sent with the elements are for the client; on SAVE the limit is the size of
        // the record's field.
        mxml_node_t *em = app_xml_NewElement(app_xml_NewElement(rsp, "par"), "email");
        bounded_add(em, "smtp", r.email_smtp_str, 0, 48);
        u32_add(em, "port", r.email_port);
        u32_add(em, "ssl", r.email_ssl_ena_flg);
        bounded_add(em, "user", r.email_user_str, 0, 48);
        bounded_add(em, "password", r.email_pwd_str[0] ? TERM_SECRET_MASK : "", 0, 32);     // never sent back
        bounded_add(em, "from", r.email_from_str, 0, 48);
        res_add(rsp, "LOADED");
    } else if (strcmp(act, "SAVE") == 0) {
        // The stored account is the starting point, so an element the client leaves out keeps its
        // value.
        if (!app_db_service_load(&r)) {
            res_add(rsp, "ERROR");
            return 1;
        }
        // Visits the nodes below req in document order and picks elements by their parent's name,
        // so "email" may sit at any depth. Text nodes are passed over.
        for (mxml_node_t *n = mxmlWalkNext(req, req, MXML_DESCEND); n; n = mxmlWalkNext(n, req, MXML_DESCEND)) {
            if (mxmlGetType(n) != MXML_ELEMENT) continue;
            mxml_node_t *parent = mxmlGetParent(n);
            const char *pn = parent ? mxmlGetElement(parent) : nullptr;
            if (!pn || strcmp(pn, "email") != 0) continue;
            const char *name = mxmlGetElement(n), *v = app_xml_get_element_value(n);
            bool taken = true;
            // fit_copy leaves the field alone when it refuses a text, and the refusal ends the
            // SAVE below before anything is written.
            if (strcmp(name, "smtp") == 0) taken = fit_copy(r.email_smtp_str, v);
            else if (strcmp(name, "user") == 0) taken = fit_copy(r.email_user_str, v);
            else if (strcmp(name, "from") == 0) taken = fit_copy(r.email_from_str, v);
            else if (strcmp(name, "password") == 0 && strcmp(v, TERM_SECRET_MASK) != 0) taken = fit_copy(r.email_pwd_str, v);
            else if (strcmp(name, "port") == 0) r.email_port = num(v);
            else if (strcmp(name, "ssl") == 0) r.email_ssl_ena_flg = num(v);
            if (!taken) {
                refused_add(rsp, name);             // nothing of the account is stored
                return 1;
            }
        }
        const u32 ok = app_db_service_save(&r);
        // Done only after a successful save, so a failed write does not announce a configuration
        // change.
        if (ok) app_info_cfg_all_upd(0);
        res_add(rsp, ok ? "SAVED" : "ERROR");
    }
    return 1;
}

// Fills an Event with the outcome of an action answered later, using the same "act", "page", "res"
// and "desc" order as a direct answer. The "type" attribute marks it as belonging to the MENU
// pages.
int app_term_menu_act_answ_ind(mxml_node_t *eve, const char *act, const char *page, const char *res)
{
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "act", act);
    text_add(eve, "page", page);
    res_add(eve, res);
    return 1;
}

// The state is carried by "act" itself, ALIGNED for a non-zero flag and MISALIGNED for 0, with the
// device's id under "par". There is no "res" or "desc", since this is a notice and not an answer.
int app_term_menu_dev_align_ind(mxml_node_t *eve, u32 dev_id, u32 aligned_flg)
{
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "page", "DEV");
    text_add(eve, "act", aligned_flg ? "ALIGNED" : "MISALIGNED");
    mxml_node_t *par = app_xml_NewElement(eve, "par");
    u32_add(par, "id", dev_id);
    return 1;
}
