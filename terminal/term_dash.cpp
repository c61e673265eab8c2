// term_dash.cpp: the DASH page (the week's planned scene runs of MOD_SCENE, and the user's changes
// of single runs) and the AUTOMATION page (the catalogue's automation kinds and the models of one).
// MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "terminal/term_page.h"
#include "terminal/term_scene.h"

namespace {
using namespace term_page;

// Indexed by a run's dow, with 0 for Monday and 6 for Sunday, so 2 gives "We". dash_load checks
// the range before it indexes.
const char *const dow_str_tbl[8] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su", "Wk"};

// The "id" set here is only the position in the answer, counted from 1 by the callers. The
// database id of a run is on the "scene" element inside the item.
mxml_node_t *item_new(mxml_node_t *par, u32 n)
{
    mxml_node_t *it = app_xml_NewElement(par, "item");
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(n));
    app_xml_ElementSetAttr(it, "id", t);
    return it;
}
void u32_attr(mxml_node_t *el, const char *name, u32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(v));
    app_xml_ElementSetAttr(el, name, t);
}
// An attribute copied as text; "" when absent.
void attr_copy(mxml_node_t *dst, const char *name, mxml_node_t *src, const char *src_name)
{
    const char *v = src ? mxmlElementGetAttr(src, src_name) : nullptr;
    app_xml_ElementSetAttr(dst, name, v ? v : "");
}
// The direct children named name of el, in order.
mxml_node_t *first_of(mxml_node_t *el, const char *name)
{
    // MXML_DESCEND_FIRST enters only the first level, so elements of the same name deeper down are
    // not returned. A NULL el gives NULL, which lets lookups be nested without a check at each
    // step.
    return el ? mxmlFindElement(el, el, name, nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
}
mxml_node_t *next_of(mxml_node_t *el, mxml_node_t *top, const char *name)
{
    // Moves on among the siblings of el without entering it. el must be a match already found
    // under top, not NULL.
    return mxmlFindElement(el, top, name, nullptr, nullptr, MXML_NO_DESCEND);
}
// The direct child named name whose "id" is id; NULL when none.
mxml_node_t *child_with_id(mxml_node_t *el, const char *name, const char *id)
{
    for (mxml_node_t *c = first_of(el, name); c; c = next_of(c, el, name)) {
        const char *v = mxmlElementGetAttr(c, "id");
        if (v && strcmp(v, id) == 0) return c;
    }
    return nullptr;
}

// ---- DASH ----
void dash_load(mxml_node_t *rsp)
{
    // The flag decides only the final result word. The runs stored so far are listed in both
    // cases, with "WAIT" telling the page that the scene module isn't ready yet.
    const u32 ready = sys_flg_get(sys.scene_flg);
    const u32 now = mod_rtc_ts_get(), local = mod_rtc_ts_local_get();
    // The local offset in seconds is signed and 64 bits wide, because west of UTC the local time
    // is smaller than now and an unsigned difference would wrap.
    const s64 ofs = static_cast<s64>(local) - static_cast<s64>(now);
    // Done before the select, so that the runs it removes no longer appear on the page.
    mod_scene_exe_rec_purge(0, now);
    // The rows are collected first and the query is released before the scenes are loaded, so no
    // result set stays open during those further database calls.
    std::vector<app_db_exe_scene_rec_t> rows;
    svc_db_qres_t q = nullptr;
    if (app_db_exe_scene_rec_select(0, nullptr, "ts ASC", 0, 0, &q)) {
        app_db_exe_scene_rec_t r;
        while (app_db_exe_scene_rec_fetch(&r, &q)) rows.push_back(r);
    }
    svc_db_qres_free(&q);
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    u32 n = 0;
    for (const auto &r : rows) {
        app_db_scene_rec_t s = {};
        s.id = r.scene_id;
        // A run whose scene can't be loaded is left out. The item number is raised only after this
        // check, so the numbering has no gaps.
        if (!app_db_scene_load(&s)) continue;
        mxml_node_t *sc = app_xml_NewElement(item_new(par, ++n), "scene");
        u32_attr(sc, "id", r.id);
        app_xml_ElementSetAttr(sc, "tag", s.tag_str);
        app_xml_ElementSetAttr(sc, "desc", s.name_str);
        u32_attr(sc, "state", r.st);
        u32_attr(sc, "daystamp_local_cur", local / 86400);
        mxml_node_t *sch = app_xml_NewElement(sc, "scheduling");
        // The day number is counted in local time: a run at 23:30 UTC on day 20000 with an offset
        // of 3600 seconds falls at 00:30 on day 20001. A sum that isn't positive gives day 0
        // instead of wrapping.
        const s64 day_ts = static_cast<s64>(r.ts) + ofs;
        u32_add(sch, "daystamp_local", day_ts > 0 ? static_cast<u32>(day_ts / 86400) : 0);
        text_add(sch, "dow", r.dow < 8 ? dow_str_tbl[r.dow] : "");
        svc_db_date_buf_t d = {};
        if (svc_db_ts_to_date_buf(r.ts, &d, 1)) {
            u32_add(sch, "hour", d.hour);
            u32_add(sch, "minutes", d.minute);
            u32_add(sch, "day", d.day);
            u32_add(sch, "month", d.month);
        } else {
            // The four elements are present even when the time can't be converted, so the
            // structure of the item stays the same.
            for (const char *name : {"hour", "minutes", "day", "month"}) text_add(sch, name, "");
        }
    }
    res_add(rsp, ready ? "LOADED" : "WAIT");
}

// The runs' new states, item by item; "KO" for an item that lacks them (the items before it stay
// changed).
void dash_user_event(mxml_node_t *req, mxml_node_t *rsp)
{
    mxml_node_t *par = find(req, "par");
    if (!par) {
        res_add(rsp, "KO");
        return;
    }
    const char *res = "OK";
    u32 seen = 0;
    for (mxml_node_t *it = find(par, "item"); it; it = mxmlFindElement(it, par, "item", nullptr, nullptr, MXML_DESCEND)) {
        // An item without an "id" is passed over and doesn't affect the result, unlike one that
        // lacks the scene's id or state.
        if (!app_xml_ElementGetAttr(it, "id")) continue;
        // The id and the state are searched separately, so they may be on the same "scene" element
        // or on two different ones within the item.
        mxml_node_t *with_id = mxmlFindElement(it, it, "scene", "id", nullptr, MXML_DESCEND);
        mxml_node_t *with_st = mxmlFindElement(it, it, "scene", "state", nullptr, MXML_DESCEND);
        if (!with_id || !with_st) {
            res = "KO";
            break;
        }
        app_db_exe_scene_rec_t r = {};
        r.id = num(app_xml_ElementGetAttr(with_id, "id"));
        // The record is loaded before the state is changed, so the update writes the other fields
        // back as they were. A run that no longer exists, for instance one purged since the page
        // was loaded, is skipped.
        if (!r.id || !app_db_exe_scene_load(&r)) continue;
        r.st = num(app_xml_ElementGetAttr(with_st, "state"));
        if (!app_db_exe_scene_rec_update(&r)) {
            my_printf("[TERM] dash_user_event: run %u not written\n", r.id);
            continue;
        }
        // Only noted here, so that MOD_SCENE gets one message after the loop however many runs
        // were seen. It is also sent when a later item ended the loop with "KO", because the
        // earlier changes remain.
        if (r.st == SCENE_EXE_ST_SEEN) seen = 1;
    }
    if (seen && !mod_send(MOD_SCENE, MOD_EVE_SCENE_ST_IND, nullptr))
        my_printf("[TERM] dash_user_event: dashboard state not asked for\n");
    res_add(rsp, res);
}

// ---- AUTOMATION ----
// The kinds of every category but the alarm one: "LOADED", or "ERROR" without a catalogue.
const char *automation_models(mxml_node_t *cats, mxml_node_t *rsp)
{
    if (!cats) return "ERROR";
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    // Counted across all the categories, so each kind has its own item number in the answer.
    u32 n = 0;
    for (mxml_node_t *cat = first_of(cats, "Category"); cat; cat = next_of(cat, cats, "Category")) {
        const char *cat_id = mxmlElementGetAttr(cat, "id");
        if (!cat_id || strcmp(cat_id, "ALARM") == 0) continue;
        // A category without this group contributes nothing, since first_of accepts the NULL.
        mxml_node_t *subs = first_of(cat, "Subcategories");
        for (mxml_node_t *sub = first_of(subs, "Subcategory"); sub; sub = next_of(sub, subs, "Subcategory")) {
            if (!mxmlElementGetAttr(sub, "id")) continue;
            mxml_node_t *it = item_new(par, ++n);
            mxml_node_t *c = app_xml_NewElement(it, "category");
            attr_copy(c, "id", cat, "id");
            attr_copy(c, "name", cat, "name");
            mxml_node_t *s = app_xml_NewElement(it, "subcategory");
            attr_copy(s, "id", sub, "id");
            attr_copy(s, "name", sub, "name");
        }
    }
    return "LOADED";
}

// The models of one kind: "LOADED", or "ERROR" when the kind or its models group is missing.
const char *automation_model(mxml_node_t *root, mxml_node_t *cats, mxml_node_t *req, mxml_node_t *rsp)
{
    mxml_node_t *par = find(req, "par");
    const char *cat_id = child_get(par, "category_id"), *sub_id = child_get(par, "subcategory_id");
    if (!par || !cat_id || !sub_id) return "ERROR";
    // Follows category, its group and subcategory in one expression; a missing link at any step
    // gives NULL for the whole.
    mxml_node_t *sub = child_with_id(first_of(child_with_id(cats, "Category", cat_id), "Subcategories"), "Subcategory", sub_id);
    // The subcategory holds only the id of its models group. The groups themselves are kept apart
    // under "ModelsGroups", so several kinds can refer to the same one.
    const char *grp_id = sub ? mxmlElementGetAttr(sub, "ModelsGroup") : nullptr;
    mxml_node_t *grp = grp_id ? child_with_id(mxmlFindElement(root, root, "ModelsGroups", nullptr, nullptr, MXML_DESCEND),
                                              "ModelsGroup", grp_id)
                              : nullptr;
    // Checked before "par" is created, so an "ERROR" answer contains no models list.
    if (!grp) return "ERROR";
    mxml_node_t *out = app_xml_NewElement(rsp, "par");
    u32 n = 0;
    for (mxml_node_t *m = first_of(grp, "Model"); m; m = next_of(m, grp, "Model")) {
        mxml_node_t *e = app_xml_NewElement(item_new(out, ++n), "model");
        // The catalogue spells this attribute with a capital letter and the page receives it in
        // lower case. Attribute names are case-sensitive in XML, so both spellings matter.
        attr_copy(e, "commercial", m, "Commercial");
        attr_copy(e, "name", m, "name");
        attr_copy(e, "description", m, "description");
        attr_copy(e, "image", m, "image");
    }
    return "LOADED";
}

void automation_catalog_load(mxml_node_t *req, mxml_node_t *rsp)
{
    mxml_node_t *type_el = find(req, "type");
    if (!type_el) {
        res_add(rsp, "ERROR");
        return;
    }
    const char *type = app_xml_get_element_value(type_el);
    // The requested type is repeated in the answer, even if it is unknown and the result is
    // "ERROR".
    text_add(rsp, "type", type);
    // The catalogue's nodes may be used only until the unlock below. Both builders copy the
    // attributes into rsp while the lock is held, and nothing between the two calls returns early,
    // which would leave the lock taken.
    app_info_rd_lock();
    mxml_node_t *root = app_info_catalog_get();
    mxml_node_t *cats = root ? mxmlFindElement(root, root, "Categories", nullptr, nullptr, MXML_DESCEND) : nullptr;
    const char *res = "ERROR";
    if (strcmp(type, "MODELS") == 0) res = automation_models(cats, rsp);
    else if (strcmp(type, "MODEL") == 0) res = automation_model(root, cats, req, rsp);
    app_info_rd_unlock();
    res_add(rsp, res);
}

}  // namespace

// An action other than these two adds nothing to rsp, not even a result, and still returns 1.
int app_term_menu_dash_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (strcmp(act, "LOAD") == 0) dash_load(rsp);
    else if (strcmp(act, "USER_EVENT") == 0) dash_user_event(req, rsp);
    return 1;
}

int app_term_menu_automation_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (strcmp(act, "CATALOG_LOAD") == 0) automation_catalog_load(req, rsp);
    return 1;
}
