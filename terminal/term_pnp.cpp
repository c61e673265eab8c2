// term_pnp.cpp: the enrolment requests (PNP) steering MOD_PNP, and the PNP Event that shows each
// step of an enrolment with the candidate device in its XML form. MOD_TERM's thread.
#include "terminal/term_pnp.h"
#include <cstdio>
#include <cstring>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "telephony/telephony.h"
#include "terminal/term_dev.h"
#include "terminal/term_page.h"

namespace {
using namespace term_page;

// These are the two messages app_term_pnp_ind plays at a DETECTION step; the other steps play
// none.
inline constexpr u16 PNP_VOX_FOUND = 10011, PNP_VOX_OTHER = 10012;
inline constexpr u32 PNP_INFO_MAX = 272;

// How an action fills its request and what it answers.
enum pnp_items_t : u8 { PI_NONE, PI_BIND, PI_EACH };
// One row is the template of a request: app_term_pnp_req_cfm copies kind, medium, store_flg and
// bus_mode into it, then lets def_rec, scan and items decide how the record is filled.
struct pnp_act_t {
    const char *act;
    u32 eve;
    u32 kind, medium, store_flg;
    u8 bus_mode;
    u8 def_rec;                     // the store's default record
    u8 scan;                        // category, subcategory and model from "par"
    u8 items;                       // pnp_items_t: needs "par"
    // Read only on the PI_EACH path; on a row of another kind it would have no effect.
    u8 cmd;                         // the item's "command" attribute
    const char *res;
};
// The rows are filled by position, so a field added to pnp_act_t must be added at the same place
// in each row. START_RF_ONLY, for example, gives medium 2, store_flg 0 and bus_mode 1.
const pnp_act_t act_tbl[] = {
    {"START", MOD_EVE_PNP_START, PNP_LEARN_DEV, 0, 0, 1, 1, 0, PI_NONE, 0, "ACQUIRING"},
    {"START_BUS_ONLY", MOD_EVE_PNP_START, PNP_LEARN_DEV, 1, 0, 1, 0, 0, PI_NONE, 0, "ACQUIRING"},
    {"START_RF_ONLY", MOD_EVE_PNP_START, PNP_LEARN_DEV, 2, 0, 1, 0, 0, PI_NONE, 0, "ACQUIRING"},
    {"START_AUTO", MOD_EVE_PNP_START, PNP_LEARN_DEV, 0, 0, 2, 0, 0, PI_NONE, 0, "ACQUIRING"},
    {"NEW_TVCC", MOD_EVE_PNP_START, PNP_LEARN_CAMERA, 0, 0, 0, 0, 0, PI_NONE, 0, "ACQUIRING"},
    {"GET_AUTO", MOD_EVE_PNP_AUTOMATION_GET, 0, 0, 0, 0, 1, 0, PI_NONE, 0, "GETTING"},
    {"NEW_AUTOMATION_SCAN", MOD_EVE_PNP_START, PNP_LEARN_AUT_SCAN, 0, 0, 0, 0, 1, PI_NONE, 0, "STARTING"},
    {"NEW_AUTOMATION_BIND", MOD_EVE_PNP_START, PNP_LEARN_AUT_BIND, 0, 0, 0, 0, 0, PI_BIND, 0, "STARTING"},
    {"NEW_AUTOMATION_STORE", MOD_EVE_PNP_STORE, 0, 0, 1, 0, 0, 0, PI_EACH, 0, "STORING"},
    {"STORE", MOD_EVE_PNP_STORE, 0, 0, 0, 0, 0, 0, PI_EACH, 0, "STORING"},
    {"VERIFY", MOD_EVE_PNP_VERIFY, 0, 0, 1, 0, 0, 0, PI_EACH, 1, "VERIFYING"},
};

// Indexed by the step number, so the order is fixed; the bound 5 in app_term_pnp_ind must follow
// the length of this table.
const char *const step_tbl[] = {"START", "ABORT", "STORE", "DETECTION", "VERIFY"};
// Indexed by the result number: a new entry goes at the position of its value, and a result past
// the end is shown as an empty "res".
const char *const res_tbl[] = {"STARTED",  "ERROR",       "ABORTED",  "STORED",   "EXISTING",
                               "DETECTED", "TOO_MANY",    "DETECTION", "NO_WIFI", "VERIFIED",
                               "KEY_PRESSED", "COMPLETED", "EMPTY", "BIND_ENTRY_FULL", "BIND_STORE_FULL"};

void pnp_send(u32 eve, const mod_pnp_req_t &r)
{
    if (!mod_send(MOD_PNP, eve, &r)) my_printf("[TERM] pnp: event %u not posted\n", static_cast<unsigned>(eve));
}

// MXML_DESCEND_FIRST looks at the direct children only, so an element of that name nested deeper
// is not taken for one of the list.
mxml_node_t *first_child_el(mxml_node_t *el, const char *name)
{
    return mxmlFindElement(el, el, name, nullptr, nullptr, MXML_DESCEND_FIRST);
}
// Goes along the siblings without descending, so an "item" inside another item's form is skipped.
mxml_node_t *next_item(mxml_node_t *it, mxml_node_t *par)
{
    return mxmlFindElement(it, par, "item", nullptr, nullptr, MXML_NO_DESCEND);
}

// The item's device into rec; 0 when the form refused a value (nothing is sent for it).
u32 item_read(mxml_node_t *it, app_db_dev_rec_t *rec)
{
    term_dev_form_in_t in = {};
    if (app_term_menu_dev_element_from_xml(it, rec, &in)) return 1;
    my_printf("[TERM] pnp: an item's device refused\n");
    return 0;
}

// The "desc" of a refused request: the element refused. 1.
int desc_set(mxml_node_t *rsp, const char *name)
{
    // Needs the "desc" element that app_term_pnp_req_cfm adds before any check; "res" is still
    // ERROR at that point.
    app_xml_SetText(find(rsp, "desc"), 0, name);
    return 1;
}

u32 catalog_cnt(const app_db_dev_rec_t &r)
{
    u32 n = 0;
    return app_db_dev_catalog_cnt_get(r.category_str, r.subcategory_str, &n) ? n : 0;
}

// One "item" with its id, the device's form and what follows; the record is kept for writing back
// when the form changed it and write_ok allows.
mxml_node_t *item_add(mxml_node_t *par, u32 n, app_db_dev_rec_t *rec, u32 write_ok, std::vector<app_db_dev_rec_t> *upd)
{
    mxml_node_t *it = app_xml_NewElement(par, "item");
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(n));
    app_xml_ElementSetAttr(it, "id", t);
    u32 changed = 0;
    app_term_menu_dev_element_to_xml(it, rec, &changed);
    // Only collected here: the caller writes the rows once the whole Event is built. A record with
    // id 0 has no row to update and is left out.
    if (changed && write_ok && rec->id) upd->push_back(*rec);
    return it;
}

// The stored devices of the group whose main row is parent_id, each with its counter.
void group_items(mxml_node_t *par, u32 parent_id, std::vector<app_db_dev_rec_t> *upd)
{
    // The main row itself is not matched by this condition, only the rows pointing to it. Rows the
    // form changed go into upd and are updated after the result set is freed, not while it is
    // being fetched.
    char where[64];
    snprintf(where, sizeof(where), "parent_id = %lu AND del_flg = 0", static_cast<unsigned long>(parent_id));
    svc_db_qres_t q = nullptr;
    u32 n = 0;
    app_db_dev_rec_t r;
    term_dev::list_begin();
    if (app_db_dev_rec_select(0, where, "ord ASC", 0, 0, &q))
        while (app_db_dev_rec_fetch(&r, &q)) u32_add(item_add(par, ++n, &r, 1, upd), "prg", catalog_cnt(r));
    term_dev::list_end();
    svc_db_qres_free(&q);
}

}  // namespace

u32 app_term_pnp_key_get(const char *category, u32 word)
{
    if (category && strcmp(category, "DIMMERABLE") == 0) return word;
    // Only a word with exactly one of the low eight bits set matches: 4 gives 2, while 0 and 5
    // match no bit and fall through to 8.
    for (u32 b = 0; b < 8; b++)
        if (word == (1u << b)) return b;
    return 8;
}

int app_term_pnp_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *act = app_xml_get_element_value(find(req, "act"));
    mxml_node_t *par = find(req, "par");
    // An empty "par" element counts as missing for the actions that need items.
    const bool par_full = par && mxmlGetFirstChild(par);
    text_add(rsp, "act", act);
    // ERROR stands until a request has been handed on, so each early return below already carries
    // the right answer.
    mxml_node_t *res = app_xml_new_element_text(rsp, "res", "ERROR");
    text_add(rsp, "desc", "");
    // ABORT is not in act_tbl because it posts two events: the abort indication goes first, with
    // abort_flg still 0, then the stop with abort_flg 1.
    if (strcmp(act, "ABORT") == 0) {
        mod_pnp_req_t r = {};
        r.learn_kind = PNP_LEARN_DEV;
        pnp_send(MOD_EVE_PNP_ABORT_IND, r);
        r.abort_flg = 1;
        pnp_send(MOD_EVE_PNP_STOP, r);
        app_xml_SetText(res, 0, "ABORTING");
        return 1;
    }
    const pnp_act_t *a = nullptr;
    for (const pnp_act_t &c : act_tbl)
        if (strcmp(c.act, act) == 0) a = &c;
    if (!a) return 1;
    if (a->items != PI_NONE && !par_full) return 1;
    mod_pnp_req_t r = {};
    r.learn_kind = a->kind;
    r.medium = a->medium;
    r.store_flg = a->store_flg;
    r.bus_learn_mode = a->bus_mode;
    if (a->def_rec) app_db_dev_rec_getdef(&r.rec, nullptr, nullptr);
    if (a->scan) {
        // the scan looks for one kind: all three name it, each non-empty and fitting its field
        const struct { const char *name; char *field; size_t size; } want[] = {
            {"category", r.rec.category_str, sizeof(r.rec.category_str)},
            {"subcategory", r.rec.subcategory_str, sizeof(r.rec.subcategory_str)},
            {"model", r.rec.model_str, sizeof(r.rec.model_str)},
        };
        for (const auto &w : want) {
            const char *v = par ? child_get(par, w.name) : nullptr;
            // The length is checked before the copy, so a value is refused rather than cut; one of
            // exactly the field's size fails too, as the terminator needs a byte. "desc" names the
            // first field that failed.
            if (!v || !v[0] || strlen(v) >= w.size || !text_clean(v)) {
                app_xml_SetText(res, 0, "ERROR");
                return desc_set(rsp, w.name);
            }
            snprintf(w.field, w.size, "%s", v);
        }
    }
    if (a->items == PI_BIND) {
        // Each item is validated and one refusal ends the request, but a single request is sent,
        // and its record is that of the last item.
        for (mxml_node_t *it = first_child_el(par, "item"); it; it = next_item(it, par)) {
            app_db_dev_rec_t d;
            if (!item_read(it, &d)) return desc_set(rsp, "item");
            r.rec = d;
        }
        // The bind mode goes above the low byte of ord: ord 3 with mode 2 gives 3 | 512 = 515. It
        // has to follow the loop, which replaces the whole record.
        r.rec.ord |= num(child_get(par, "bind_mode")) << 8;
    }
    if (a->items == PI_EACH) {
        // every item read first: one refused sends none
        std::vector<mod_pnp_req_t> all;
        for (mxml_node_t *it = first_child_el(par, "item"); it; it = next_item(it, par)) {
            mod_pnp_req_t one = r;
            if (!item_read(it, &one.rec)) return desc_set(rsp, "item");
            if (a->cmd && !fit_copy(one.cmd, app_xml_ElementGetAttr(it, "command"))) return desc_set(rsp, "command");
            all.push_back(one);
        }
        for (const mod_pnp_req_t &one : all) pnp_send(a->eve, one);
        // A "par" with content but no direct "item" child sends nothing and keeps ERROR.
        if (!all.empty()) app_xml_SetText(res, 0, a->res);
        return 1;
    }
    // Reached by the PI_NONE and PI_BIND actions, which send exactly one request.
    pnp_send(a->eve, r);
    app_xml_SetText(res, 0, a->res);
    return 1;
}

// ABORT, DETECTION and VERIFY show the one record passed in; any other step lists the stored group
// whose parent is rec->id. Record changes made by the form are gathered in upd and written near
// the end.
int app_term_pnp_ind(mxml_node_t *eve, u32 step, app_db_dev_rec_t *rec, u32 result, const char *text)
{
    app_xml_ElementSetAttr(eve, "type", "PNP");
    text_add(eve, "act", step < 5 ? step_tbl[step] : "");
    mxml_node_t *par = app_xml_NewElement(eve, "par");
    std::vector<app_db_dev_rec_t> upd;
    if (step == PNP_STEP_ABORT || step == PNP_STEP_DETECTION) {
        // a candidate that is not stored yet is never written
        mxml_node_t *it = item_add(par, 1, rec, step != PNP_STEP_DETECTION, &upd);
        char info[PNP_INFO_MAX + 1] = "";
        // A failed description is emptied so that no partial text is shown; at ABORT "info" stays
        // empty as well.
        if (step == PNP_STEP_DETECTION && !app_info_brand_model_str_to_description_str(rec, info, sizeof(info))) info[0] = 0;
        text_add(it, "info", info);
        // Counts the candidate on top of those in the catalog: with 3 counted it shows 4.
        // group_items shows the count without the addition.
        u32_add(it, "prg", catalog_cnt(*rec) + 1);
        // For a pressed key the record doubles as the carrier of the remote's data: sn_str gives
        // "rem_mac", ord "mac_ind" and pair_seed the key word that app_term_pnp_key_get turns into
        // "key".
        if (step == PNP_STEP_DETECTION && result == PNP_RES_KEY_PRESSED) {
            mxml_node_t *rem = app_xml_NewElement(par, "remote");
            text_add(rem, "rem_mac", rec->sn_str);
            u32_add(rem, "mac_ind", rec->ord);
            u32_add(rem, "key", app_term_pnp_key_get(rec->category_str, rec->pair_seed));
            u32_add(rem, "mode", rec->par.automation.automation_msg);
            u32_add(rem, "rnd", rec->par.automation.automation_rnd);
        }
        if (step == PNP_STEP_DETECTION) {
            const u16 msg = result == PNP_RES_KEY_PRESSED || result == PNP_RES_DETECTED || result == PNP_RES_COMPLETED
                                ? PNP_VOX_FOUND
                                : PNP_VOX_OTHER;
            app_vox_local_play(1, &msg, 1, 0);
        }
    } else if (step == PNP_STEP_VERIFY) {
        item_add(par, 1, rec, 1, &upd);
    } else {
        group_items(par, rec->id, &upd);
    }
    // Runs after group_items has freed its query, and does nothing when the form changed no stored
    // record.
    for (app_db_dev_rec_t &u : upd) app_db_dev_rec_update(&u, nullptr);
    text_add(eve, "res", result < sizeof(res_tbl) / sizeof(res_tbl[0]) ? res_tbl[result] : "");
    text_add(eve, "desc", text ? text : "");
    return 1;
}
