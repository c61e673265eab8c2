// term_scene.cpp: the scene requests. SCENE_NEW and SCENE_EDIT write a scene and its steps in one
// transaction, SCENE_LOAD lists scenes in their XML form, SCENE_DELETE removes one that is not
// built in, SCENE_CMD hands a run to MOD_SCENECMD for a known user (a valid code, judged once here,
// or the session's login) and for nobody else. Every write marks the schedule for rebuilding.
// MOD_TERM's thread.
#include "terminal/term_scene.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "terminal/term_page.h"

namespace {
using namespace term_page;

inline constexpr u32 SCENE_TAG_MAX = sizeof(app_db_scene_rec_t::tag_str) - 1;

bool is_true(const char *v) { return v && strcmp(v, "TRUE") == 0; }
const char *bool_str(u32 v) { return v ? "TRUE" : "FALSE"; }
const char *attr(mxml_node_t *el, const char *name) { return el ? app_xml_ElementGetAttr(el, name) : nullptr; }
mxml_node_t *child(mxml_node_t *el, const char *name)
{
    return el ? mxmlFindElement(el, el, name, nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
}
mxml_node_t *next_sibling(mxml_node_t *el, mxml_node_t *top, const char *name)
{
    return mxmlFindElement(el, top, name, nullptr, nullptr, MXML_NO_DESCEND);
}
// A text cut to fit a field, always terminated.
template <size_t N> void cut_copy(char (&field)[N], const char *text)
{
    snprintf(field, N, "%.*s", static_cast<int>(N - 1), text ? text : "");
}

// The scene whose tag is tag, with more of the WHERE text (a fixed text) when given; 1 when found.
// The tag reaches SQL only quoted.
u32 scene_find(const char *tag, const char *more, app_db_scene_rec_t *r)
{
    if (!tag || !tag[0] || strlen(tag) > SCENE_TAG_MAX) return 0;
    char where[160];
    if (!my_sprintf(where, "tag_str = '%q'%s", tag, more ? more : "")) return 0;
    svc_db_qres_t q = nullptr;
    u32 found = app_db_scene_rec_select(0, where, nullptr, 0, 1, &q) && app_db_scene_rec_fetch(r, &q);
    svc_db_qres_free(&q);
    return found;
}

// The live device whose tag is tag; 0 when none.
u32 dev_id_of_tag(const char *tag)
{
    if (!tag || !tag[0]) return 0;
    svc_db_bind_t b = svc_db_bind_text(tag);
    svc_db_qres_t q = nullptr;
    u32 id = 0;
    if (svc_db_conn_query(SVC_DB_FILE, "SELECT id FROM tbl_dev WHERE tag_str = ? AND del_flg = 0 LIMIT 1", &b, 1, &q) &&
        svc_db_step(q))
        id = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    return id;
}

// The tag of device id into out; 1 when the device can be read.
u32 dev_tag_of_id(u32 id, std::string *out)
{
    svc_db_bind_t b = svc_db_bind_u32(id);
    svc_db_qres_t q = nullptr;
    u32 ok = 0;
    if (id && svc_db_conn_query(SVC_DB_FILE, "SELECT tag_str FROM tbl_dev WHERE id = ?", &b, 1, &q) && svc_db_step(q)) {
        const char *t = svc_db_col_text(q, 0, nullptr);
        *out = t ? t : "";
        ok = 1;
    }
    svc_db_qres_free(&q);
    return ok;
}

u32 scene_steps_delete(u32 scene_id)
{
    svc_db_bind_t b = svc_db_bind_u32(scene_id);
    return svc_db_conn_exec(SVC_DB_FILE, "DELETE FROM tbl_scene_par WHERE scene_id = ?", &b, 1, nullptr);
}

// The attributes and the "Scheduling" children of a "Scene" element into r.
void scene_xml_rd(mxml_node_t *sc, app_db_scene_rec_t *r)
{
    const char *desc = attr(sc, "desc");
    if (desc && strlen(desc) < sizeof(r->name_str) && term_page::text_clean(desc)) snprintf(r->name_str, sizeof(r->name_str), "%s", desc);
    r->home_flg = is_true(attr(sc, "home"));
    r->lock_flg = is_true(attr(sc, "lock"));
    r->trig_eve_flg = is_true(attr(sc, "triggeredByEna"));
    r->trig_eve = num(attr(sc, "triggeredBy"));
    mxml_node_t *sch = child(sc, "Scheduling");
    if (!sch) return;
    r->ena_flg = is_true(child_get(sch, "Ena"));
    const u32 h = num(child_get(sch, "Hour")), m = num(child_get(sch, "Minutes"));
    if (h <= 23 && m <= 59) r->timer_secofday = h * 3600 + m * 60;     // else the stored time stays
    u8 dow = 0;
    util_pnl_dow_str_to_msk(&dow, child_get(sch, "Days"));
    r->timer_dayofweek_msk = dow;
}

// The steps under "Steps" as rows of scene_id, in order: a step naming no live device is skipped,
// one without "commandId" ends the walk. 0 when an insertion failed.
u32 scene_steps_wr(mxml_node_t *sc, u32 scene_id)
{
    mxml_node_t *steps = child(sc, "Steps");
    u32 n = 0;
    for (mxml_node_t *st = child(steps, "Step"); st; st = next_sibling(st, steps, "Step")) {
        const u32 dev_id = dev_id_of_tag(attr(st, "deviceId"));
        if (!dev_id) continue;
        const char *cmd = attr(st, "commandId");
        if (!cmd) break;
        app_db_scene_par_rec_t p;
        app_db_scene_par_rec_getdef(&p);
        p.scene_id = scene_id;
        p.ord = n + 1;
        p.dev_id = dev_id;
        cut_copy(p.dev_cmd_str, cmd);
        if (const char *v = attr(st, "value")) cut_copy(p.dev_par_str, v);
        if (const char *d = attr(st, "delay")) p.delay_sec = num(d);
        if (!app_db_scene_par_rec_insert(&p)) {
            my_printf("[TERM] scene_steps_wr: step %u of scene %u not written\n", n + 1, scene_id);
            return 0;
        }
        n++;
    }
    return 1;
}

void scene_xml_wr(mxml_node_t *parent, const app_db_scene_rec_t &r)
{
    mxml_node_t *sc = app_xml_NewElement(parent, "Scene");
    app_xml_ElementSetAttr(sc, "id", r.tag_str);
    app_xml_ElementSetAttr(sc, "desc", r.name_str);
    app_xml_ElementSetAttr(sc, "home", bool_str(r.home_flg));
    app_xml_ElementSetAttr(sc, "lock", bool_str(r.lock_flg));
    u32 builtin = 0;
    for (const char *t : APP_DB_SCENE_BUILTIN_TAG) builtin |= strcmp(r.tag_str, t) == 0;
    app_xml_ElementSetAttr(sc, "permanent", bool_str(builtin));
    app_xml_ElementSetAttr(sc, "triggeredByEna", bool_str(r.trig_eve_flg));
    char t[24];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(r.trig_eve));
    app_xml_ElementSetAttr(sc, "triggeredBy", t);
    mxml_node_t *sch = app_xml_NewElement(sc, "Scheduling");
    text_add(sch, "Ena", bool_str(r.ena_flg));
    char days[24] = "";
    if (!util_pnl_msk_to_dow_str(days, static_cast<u8>(r.timer_dayofweek_msk))) days[0] = 0;
    text_add(sch, "Days", days);
    u32_add(sch, "Hour", r.timer_secofday / 3600);
    u32_add(sch, "Minutes", r.timer_secofday / 60 % 60);
    mxml_node_t *steps = app_xml_NewElement(sc, "Steps");
    char where[32];
    snprintf(where, sizeof(where), "scene_id = %lu", static_cast<unsigned long>(r.id));
    std::vector<app_db_scene_par_rec_t> rows;
    svc_db_qres_t q = nullptr;
    if (app_db_scene_par_rec_select(0, where, "ord ASC", 0, 0, &q)) {
        app_db_scene_par_rec_t p;
        while (app_db_scene_par_rec_fetch(&p, &q)) rows.push_back(p);
    }
    svc_db_qres_free(&q);
    for (const auto &p : rows) {
        std::string tag;
        if (!dev_tag_of_id(p.dev_id, &tag)) continue;
        mxml_node_t *st = app_xml_NewElement(steps, "Step");
        app_xml_ElementSetAttr(st, "deviceId", tag.c_str());
        app_xml_ElementSetAttr(st, "commandId", p.dev_cmd_str);
        app_xml_ElementSetAttr(st, "value", p.dev_par_str);
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(p.delay_sec));
        app_xml_ElementSetAttr(st, "delay", t);
    }
}

}  // namespace

u32 scene_req_cfm(u32 new_flg, mxml_node_t *req)
{
    mxml_node_t *sc = find(req, "Scene");
    if (!sc) return 0;
    app_db_scene_rec_t r;
    app_db_scene_rec_getdef(&r);
    // an edit always finds its scene by the tag, so it never adds a second one
    u32 found = 0;
    if (!new_flg || attr(sc, "desc")) found = scene_find(attr(sc, "id"), nullptr, &r);
    scene_xml_rd(sc, &r);
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        if (new_flg || !found) {
            r.id = 0;
            if (!app_db_scene_rec_insert(&r)) return 0u;
        } else {
            u32 changed = 0;
            if (!app_db_scene_rec_update(&r, &changed) || !scene_steps_delete(r.id)) return 0u;
        }
        return scene_steps_wr(sc, r.id);
    });
    if (!ok) {
        const char *tag = attr(sc, "id");
        my_printf("[TERM] scene_req_cfm: scene \"%.8s\" not written, nothing changed\n", tag ? tag : "");
        return 0;
    }
    return mod_scene_init_ena(1);
}

int app_term_scenenew_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t * /*rsp*/)
{
    scene_req_cfm(1, req);
    return 1;
}

int app_term_sceneedit_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t * /*rsp*/)
{
    scene_req_cfm(0, req);
    return 1;
}

int app_term_sceneload_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    mxml_node_t *id_el = find(find(req, "par"), "id");
    char where[64] = "";
    if (id_el) {
        const char *tag = attr(id_el, "id");
        // a tag longer than any stored one names no scene
        if (!tag || strlen(tag) > SCENE_TAG_MAX || !my_sprintf(where, "tag_str = '%q'", tag))
            snprintf(where, sizeof(where), "0");
    }
    mxml_node_t *list = app_xml_NewElement(rsp, "Scenes");
    std::vector<app_db_scene_rec_t> scenes;
    svc_db_qres_t q = nullptr;
    if (app_db_scene_rec_select(0, where[0] ? where : nullptr, "id ASC", 0, 0, &q)) {
        app_db_scene_rec_t r;
        while (app_db_scene_rec_fetch(&r, &q)) scenes.push_back(r);
    }
    svc_db_qres_free(&q);
    for (const auto &r : scenes) scene_xml_wr(list, r);
    return 1;
}

int app_term_scenedelete_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t * /*rsp*/)
{
    app_db_scene_rec_t r;
    if (!scene_find(app_xml_get_element_value(find(req, "Scene")),
                    " AND NOT(tag_str = 'S1') AND NOT(tag_str = 'S2') AND NOT(tag_str = 'S3')", &r))
        return 1;
    if (!svc_db_conn_atomic(SVC_DB_FILE, [&] { return scene_steps_delete(r.id) && app_db_scene_rec_delete(&r); })) {
        my_printf("[TERM] app_term_scenedelete_req_cfm: scene %s not deleted\n", r.tag_str);
        return 1;
    }
    mod_scene_init_ena(1);
    return 1;
}

int app_term_scenecmd_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *cmd = app_xml_get_element_value(find(req, "Command"));
    const char *tag = app_xml_get_element_value(find(req, "Scene"));
    const char *pin = nullptr;
    if (mxml_node_t *args = find(req, "Arguments")) {
        for (mxml_node_t *a = find(args, "Argument"); a && !pin;
             a = mxmlFindElement(a, args, "Argument", nullptr, nullptr, MXML_DESCEND))
            if (const char *id = attr(a, "id"); id && strcmp(id, "PIN") == 0) pin = app_xml_get_element_value(a);
    } else {
        pin = attr(find(req, "Authentication"), "password");
    }
    const size_t pin_len = pin ? strlen(pin) : 0;
    const bool pin_ok = pin_len == 5 || pin_len == 6;
    if (!cmd[0] || !tag[0] || (strcmp(cmd, "START") != 0 && strcmp(cmd, "PLAY") != 0) || strlen(tag) > SCENE_TAG_MAX)
        return 1;
    // a scene runs for a known user only: a PIN that is a user's code (judged once, counted
    // against this source), else the session's login; the steps then act for that user
    app_db_user_rec_t u = {};
    u32 duress = 0;
    if (pin_ok) {
        const u8 verdict = term_code_judge(pin, app_xml_ElementGetAttr(req, "source"), &u, &duress);
        if (verdict != MOD_LOGIN_RES_ACCEPTED && verdict != MOD_LOGIN_RES_NOTIFY) return app_term_error_cfm(rsp, TERM_ERR_AUTH);
    } else if (const term_ses_t *ses = term_ses_cur(); term_ses_user_get(ses, &u)) {
        duress = ses->duress_flg;
    } else {
        my_printf_pri(MY_PRINTF_PRI_3, "[TERM] app_term_scenecmd_req_cfm: %s without a code or a login refused\n", tag);
        return app_term_error_cfm(rsp, TERM_ERR_AUTH);
    }
    mod_scenecmd_run_t run = {};
    cut_copy(run.ses_id_str, app_xml_ElementGetAttr(req, "source"));
    if (!devcmd_user_id_put(run.code_str, u.id)) return app_term_error_cfm(rsp, TERM_ERR_AUTH);
    cut_copy(run.tag_str, tag);
    run.code_check_flg = SCENECMD_CODE_CHECK | SCENECMD_USER | (duress ? SCENECMD_DURESS : 0);
    if (!mod_send(MOD_SCENECMD, MOD_EVE_SCENECMD_RUN, &run)) {
        my_printf("[TERM] app_term_scenecmd_req_cfm: run of %s not sent\n", run.tag_str);
        return app_term_error_cfm(rsp, TERM_ERR_INS_DIS);
    }
    return 1;
}
