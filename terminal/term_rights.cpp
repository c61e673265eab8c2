// term_rights.cpp: who may do what. A session logs in with a code (USER LOGIN) and is logged out
// by LOGOUT, its end, a change of its user or TERM_LOGIN_IDLE_SEC without a request. One table says
// what each request needs, by the session's source (the local screen reads personal data without a
// login) and role; the core refuses the rest before dispatching, saying whether a login or a right
// is missing. MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/timer.h"
#include "terminal/mod_term.h"
#include "terminal/term_test.h"

static u32 term_mono_sec(void) { return drv_mono_ms_get() / 1000; }
u32 (*term_clock_fn)(void) = term_mono_sec;

namespace {

// Reads without secrets stay open; personal data (names, phone numbers, e-mail addresses, the
// event log) is open to the local screen and needs a login from every other source; a change, a
// command or a secret needs a login; installer pages the installer. The first matching row decides.
const term_right_desc_t term_right_tbl[] = {
    {.type = "STATUS", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},
    {.type = "PAIRING", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},     // the phone authenticates
    {.type = "INFO", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},
    {.type = "FILE", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},        // the configuration, as PAIRING
    {.type = "LOGS", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_PRIVATE},
    {.type = "SCENE_LOAD", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},
    {.type = "SCENE_NEW", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_POWER},
    {.type = "SCENE_EDIT", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_POWER},
    {.type = "SCENE_DELETE", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_POWER},
    {.type = "SCENE_CMD", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},        // a code or a login: the handler
    {.type = "DEVICE_CMD", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},  // a code or the login: its handler
    {.type = "ALARM", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},       // ignored
    // STATE: the "page" is its "type"; the display commands act on the local screen only
    {.type = "STATE", .page = "ANOM_ACK", .act = nullptr, .need = TERM_RIGHT_USER},
    {.type = "STATE", .page = "VOL_LOCAL", .act = nullptr, .need = TERM_RIGHT_USER},
    {.type = "STATE", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},
    {.type = "MENU", .page = "USER", .act = "LOGIN", .need = TERM_RIGHT_OPEN},
    {.type = "MENU", .page = "USER", .act = "LOGOUT", .need = TERM_RIGHT_OPEN},
    {.type = "MENU", .page = "USER", .act = "LOAD", .need = TERM_RIGHT_PRIVATE},
    {.type = "MENU", .page = "USER", .act = "NEW", .need = TERM_RIGHT_POWER},
    {.type = "MENU", .page = "USER", .act = "SAVE", .need = TERM_RIGHT_POWER},
    {.type = "MENU", .page = "USER", .act = "DELETE", .need = TERM_RIGHT_POWER},
    {.type = "MENU", .page = "USER", .act = "PAIRING_START", .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "USER", .act = "PAIRING_STOP", .need = TERM_RIGHT_USER},
    {.type = "MENU", .page = "SERVICES", .act = "LOAD", .need = TERM_RIGHT_PRIVATE},   // the mail account's addresses
    {.type = "MENU", .page = "TEST", .act = nullptr, .need = TERM_RIGHT_INST},          // the installer's page, its LOAD too
    {.type = "MENU", .page = nullptr, .act = "LOAD", .need = TERM_RIGHT_OPEN},          // secrets masked
    {.type = "MENU", .page = "AUTOMATION", .act = "CATALOG_LOAD", .need = TERM_RIGHT_OPEN},
    {.type = "MENU", .page = "LOG", .act = nullptr, .need = TERM_RIGHT_PRIVATE},
    {.type = "MENU", .page = "AREA", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "EXPO", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "ROOM", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "TIMESLOT", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "SERVICES", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "SET", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "DEV", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "VIG", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "UTILITY", .act = "STAT_INFO_GET", .need = TERM_RIGHT_USER},
    {.type = "MENU", .page = "UTILITY", .act = "RT_INFO_GET", .need = TERM_RIGHT_USER},
    {.type = "MENU", .page = "UTILITY", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = "AUDIO", .act = "PLAY", .need = TERM_RIGHT_OPEN},
    {.type = "MENU", .page = "AUDIO", .act = "STOP", .need = TERM_RIGHT_OPEN},
    {.type = "MENU", .page = "AUDIO", .act = "ST_GET", .need = TERM_RIGHT_OPEN},
    {.type = "MENU", .page = "AUDIO", .act = nullptr, .need = TERM_RIGHT_INST},            // a recording, a deletion
    {.type = "MENU", .page = "SSID", .act = nullptr, .need = TERM_RIGHT_INST},
    {.type = "MENU", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_USER},
    {.type = "TEST", .page = "SIR", .act = nullptr, .need = TERM_RIGHT_OPEN},          // a voice sample
    {.type = "TEST", .page = "MAC", .act = "LOAD", .need = TERM_RIGHT_OPEN},           // reads the identity
    {.type = "TEST", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_INST},        // identity write, radio log
    {.type = "PNP", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_INST},         // enrolment
    {.type = "FACT_TEST", .page = nullptr, .act = nullptr, .need = TERM_RIGHT_OPEN},   // the factory-test start: its handler
    {.type = nullptr, .page = nullptr, .act = nullptr, .need = TERM_RIGHT_USER},        // every other request
};

bool match(const char *want, const char *have) { return !want || (have && strcmp(want, have) == 0); }

const char *child_text(mxml_node_t *req, const char *name)
{
    mxml_node_t *el = mxmlFindElement(req, req, name, nullptr, nullptr, MXML_DESCEND);
    return el ? app_xml_get_element_value(el) : nullptr;
}

}  // namespace

term_right_t term_right_need(const char *type, const char *page, const char *act)
{
    for (const term_right_desc_t &r : term_right_tbl)
        if (match(r.type, type) && match(r.page, page) && match(r.act, act)) return r.need;
    return TERM_RIGHT_USER;
}

u32 term_right_role_tst(term_right_t need, u32 role)
{
    switch (need) {
    case TERM_RIGHT_OPEN: return 1;
    case TERM_RIGHT_USER:
    case TERM_RIGHT_PRIVATE: return role >= UTIL_PNL_USER_ROLE_INST && role <= UTIL_PNL_USER_ROLE_USER;
    case TERM_RIGHT_POWER: return role == UTIL_PNL_USER_ROLE_INST || role == UTIL_PNL_USER_ROLE_POWERUSER;
    case TERM_RIGHT_INST: return role == UTIL_PNL_USER_ROLE_INST;
    }
    return 0;
}

u32 term_right_tst(mxml_node_t *req, mxml_node_t *rsp, const term_ses_t *s)
{
    const char *type = app_xml_ElementGetAttr(req, "type");
    const char *page = nullptr, *act = nullptr;
    if (type && strcmp(type, "MENU") == 0) {
        page = child_text(req, "page");
        act = child_text(req, "act");
        // what the dispatcher answers with envelope only needs no right
        if (!page || !page[0] || !act || !act[0]) return 1;
    } else if (type && strcmp(type, "STATE") == 0) {
        // the last "type" element wins, as the handler reads it
        for (mxml_node_t *n = mxmlFindElement(req, req, "type", nullptr, nullptr, MXML_DESCEND); n;
             n = mxmlFindElement(n, req, "type", nullptr, nullptr, MXML_DESCEND))
            page = app_xml_get_element_value(n);
    } else if (type && strcmp(type, "TEST") == 0) {
        // its "type" and "act" as the handler reads them
        page = term_test_last_text(req, "type");
        act = term_test_last_text(req, "act");
    }
    const term_right_t need = term_right_need(type, page, act);
    const u32 role = s && s->user_id ? s->role : 0;
    if (term_right_src_tst(need, s ? s->kind : COM_SOURCE_OTHER, role)) return 1;
    my_printf_pri(MY_PRINTF_PRI_3, "[TERM] term_right_tst: %s %s %s refused to session %lu (role %lu)\n", type,
                  page ? page : "", act ? act : "", static_cast<unsigned long>(s ? s->ses_id : 0),
                  static_cast<unsigned long>(role));
    // what is missing: a login, or a role with the right
    const u32 why = term_right_role_tst(TERM_RIGHT_USER, role) ? TERM_ERR_RIGHT : TERM_ERR_LOGIN;
    if (type && strcmp(type, "MENU") == 0) app_term_menu_refuse(req, rsp, why);
    else app_term_error_cfm(rsp, why);
    return 0;
}

u32 term_right_src_tst(term_right_t need, u32 kind, u32 role)
{
    if (need == TERM_RIGHT_PRIVATE && kind == COM_SOURCE_WS_LOCAL) return 1;      // someone at the panel
    return term_right_role_tst(need, role);
}

u32 term_right_private_tst(const term_ses_t *s)
{
    return term_right_src_tst(TERM_RIGHT_PRIVATE, s ? s->kind : COM_SOURCE_OTHER, s && s->user_id ? s->role : 0);
}

term_ses_t *term_ses_cur(void)
{
    if (!term_var.cur_ses_id) return nullptr;
    for (u32 i = 0; i < term_var.ses_cnt; i++)
        if (term_var.ses[i].ses_id == term_var.cur_ses_id) return &term_var.ses[i];
    return nullptr;
}

void term_ses_login(term_ses_t *s, const char *name, const app_db_user_rec_t *u, u8 kind, u32 duress)
{
    if (!s || !u || !u->id) return;
    if (s->user_id && s->user_id != u->id) term_ses_logout(s);
    s->user_id = u->id;
    s->role = u->role;
    s->login_kind = kind;
    s->duress_flg = duress ? 1 : 0;
    s->login_sec = s->last_req_sec = term_clock_fn();
    snprintf(s->name, sizeof(s->name), "%s", name ? name : "");
    mod_tcp_client_login_set(s->ses_id, 1);             // its place in a full slot is kept
    my_printf("[TERM] term_ses_login: session %lu logged in as user %lu (role %lu)\n",
              static_cast<unsigned long>(s->ses_id), static_cast<unsigned long>(u->id),
              static_cast<unsigned long>(u->role));
}

void term_ses_logout(term_ses_t *s)
{
    if (!s || !s->user_id) return;
    if ((s->login_kind == MOD_LOGIN_KIND_SETTINGS || s->login_kind == MOD_LOGIN_KIND_SETTINGS_INST) && s->name[0])
        app_cen_exe_maint_set(0, s->name, "", 0);
    my_printf("[TERM] term_ses_logout: session %lu logged out (user %lu)\n", static_cast<unsigned long>(s->ses_id),
              static_cast<unsigned long>(s->user_id));
    mod_tcp_client_login_set(s->ses_id, 0);
    s->user_id = 0;
    s->role = 0;
    s->login_kind = 0;
    s->duress_flg = 0;
    s->name[0] = 0;
}

namespace {
// The user's row live, enabled and of that role: the three columns alone, read at every request of
// a logged-in session (not the whole record).
u32 term_user_live_tst(u32 user_id, u32 role)
{
    svc_db_qres_t q = nullptr;
    const svc_db_bind_t b = svc_db_bind_u32(user_id);
    const u32 ok = svc_db_conn_query(SVC_DB_FILE, "SELECT del_flg, ena_flg, role FROM tbl_user WHERE id = ?", &b, 1, &q) &&
                   svc_db_step(q) && !svc_db_col_flg(q, 0) && svc_db_col_flg(q, 1) && svc_db_col_u32(q, 2) == role;
    svc_db_qres_free(&q);
    return ok;
}
}  // namespace

void term_ses_req_note(term_ses_t *s)
{
    if (!s) return;
    const u32 now = term_clock_fn();
    if (s->user_id) {
        if (now - s->last_req_sec >= TERM_LOGIN_IDLE_SEC) {
            my_printf("[TERM] term_ses_req_note: session %lu idle for %u s\n", static_cast<unsigned long>(s->ses_id),
                      TERM_LOGIN_IDLE_SEC);
            term_ses_logout(s);
        } else if (!term_user_live_tst(s->user_id, s->role)) {
            term_ses_logout(s);                     // deleted, disabled or given another role
        }
    }
    s->last_req_sec = now;
}
