// mod_term.cpp: MOD_TERM, the terminal message core. Every client document arrives here parsed
// (MOD_COM, event 24): its Requests are checked, dispatched through the request table and answered
// or refused with an ERROR; its Responses reach the response table only from the cloud's own
// connection. Indications from every module become Events (term_ind.cpp). Every document leaves
// to MOD_COM, which routes it by its "__com_" attributes: on this thread while MOD_COM runs (no
// pass through its thread), else as event 25.
//   MOD_EVE_TERM_CLIENT_CONNECTED     {mod_com_term_client_t} count, record the session, sessions STATE
//   MOD_EVE_TERM_CLIENT_DISCONNECTED  {mod_com_term_client_t} count, close its maintenance, drop it
//   MOD_EVE_TERM_PDU_RX               {mod_com_doc_t} dispatch the document, then free it
//   MOD_EVE_COUNTDOWN_EXPIRED         {mod_countdown_expired_t} slot 19: the output states again
//   MOD_EVE_INSTALL                   clear term_var, no line wrapping when saving
//   MOD_EVE_TERM_IND                  {mod_term_ind_t} build and send one Event
//   MOD_EVE_TERM_CLOUD_REQ            {mod_term_ind_t} the panel's own Request to the cloud
//   MOD_EVE_TERM_APK_INS_DIS_RSP      {mod_term_apk_ins_dis_rsp_t} late answer to an app's arming
#include "terminal/mod_term.h"
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "network/network.h"
#include "runtime/countdown.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/oswriter.h"
#include "runtime/rtc.h"
#include "terminal/term_cloud.h"
#include "terminal/term_fact_test.h"
#include "terminal/term_pnp.h"
#include "terminal/term_scene.h"
#include "terminal/term_test.h"
#include "terminal/term_utility.h"

term_var_t term_var;

term_req_desc_t pdu_req_cfm_desc_tbl[TERM_REQ_NUM] = {
    {.type = "PAIRING", .proc = app_term_pairing_req_cfm}, {.type = "STATUS", .proc = app_term_status_req_cfm},
    {.type = "STATE", .proc = app_term_state_req_cfm}, {.type = "TEST", .proc = app_term_test_req_cfm},
    {.type = "MENU", .proc = app_term_menu_req_cfm},   {.type = "PNP", .proc = app_term_pnp_req_cfm},
    {.type = "INFO", .proc = app_term_info_req_cfm}, {.type = "FILE", .proc = app_term_file_req_cfm},
    {.type = "LOGS", .proc = app_term_logs_req_cfm}, {.type = "DEVICE_CMD", .proc = app_term_devcmd_req_cfm},
    {.type = "SCENE_NEW", .proc = app_term_scenenew_req_cfm},    {.type = "SCENE_EDIT", .proc = app_term_sceneedit_req_cfm},
    {.type = "SCENE_DELETE", .proc = app_term_scenedelete_req_cfm}, {.type = "SCENE_LOAD", .proc = app_term_sceneload_req_cfm},
    {.type = "SCENE_CMD", .proc = app_term_scenecmd_req_cfm},    {.type = "ALARM", .proc = app_term_alarm_req_cfm},
    {.type = "CHANGE_DEVICE", .proc = app_term_devchg_req_cfm}, {.type = "FACT_TEST", .proc = app_term_fact_test_req_cfm},
};

term_rsp_desc_t pdu_rsp_desc_tbl[TERM_RSP_NUM] = {
    {.type = "INFO", .proc = app_term_info_rsp},       {.type = "FILE", .proc = app_term_file_rsp},
    {.type = "REGISTER", .proc = app_term_register_rsp}, {.type = "DELETE", .proc = app_term_apk_del_rsp},
    {.type = "ERROR", .proc = app_term_error_rsp},
};

namespace {

void (*term_after_rsp)(void);           // set by the handler of the Request being answered

// An open statement on the configuration database: until it is freed, the queries of this thread
// run in one read transaction (one lock and one change check of the file, not one per query).
// nullptr when the table cannot be read: the queries then take their own.
svc_db_qres_t term_db_read_hold(void)
{
    svc_db_qres_t q = nullptr;
    if (svc_db_conn_query(SVC_DB_FILE, "SELECT 1 FROM tbl_set LIMIT 1", nullptr, 0, &q) && !svc_db_step(q))
        svc_db_qres_free(&q);
    return q;
}

// A handler's scratch record; its content is the handler's own.
struct term_work_t {
    u8 b[TERM_WORK_SIZE];
};

// The builders of the panel's Requests to the cloud by the record's kind field (0 INFO,
// 1 REGISTER, 2 FILE, 3 DELETE).
typedef int (*term_cloud_req_proc_t)(mxml_node_t *req, const mod_term_ind_t *rec);
const term_cloud_req_proc_t term_cloud_req_tbl[4] = {term_cloud_req_build, term_cloud_req_build, term_cloud_req_build,
                                                      term_cloud_req_build};

const char *const term_kind_str_tbl[COM_SOURCE_OTHER] = {
    "WS_LOCAL", "WS_WIFI", "APK_WIFI", nullptr, nullptr, "APK_CLOUD", "WS_CLOUD", "CLOUD",
};

bool str_is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }

// The family attribute of a Response from the request's client kind; NULL for none.
const char *term_family_of(const char *kind)
{
    if (str_is(kind, "APK_WIFI") || str_is(kind, "APK_CLOUD")) return "__com_target_family_apk";
    if (str_is(kind, "WS_LOCAL") || str_is(kind, "WS_WIFI") || str_is(kind, "WS_CLOUD")) return "__com_target_family_web";
    if (str_is(kind, "CLOUD")) return "__com_target_family_cloud";
    return nullptr;
}

// Removes every "__com_" attribute of the element and its descendants: those are MOD_COM's and
// MOD_TERM's words, never a client's.
void term_com_attr_strip(mxml_node_t *top)
{
    for (mxml_node_t *n = top; n; n = mxmlWalkNext(n, top, MXML_DESCEND)) {
        if (mxmlGetType(n) != MXML_ELEMENT) continue;
        for (int i = mxmlElementGetAttrCount(n) - 1; i >= 0; i--) {
            const char *name = nullptr;
            mxmlElementGetAttrByIndex(n, i, &name);
            if (name && strncmp(name, "__com_", 6) == 0) {
                std::string copy(name);
                mxmlElementDeleteAttr(n, copy.c_str());
            }
        }
    }
}

// The session takes the name its Request claims once it has proved it: a phone by a PAIRING or an
// INFO that succeeded, the tunnel by its token (checked before every Request).
void term_name_earned(mxml_node_t *req, mxml_node_t *rsp, const term_ses_t *ses, const char *kind, bool apk)
{
    if (!term_var.cur_ses_id || !ses) return;
    const char *type = app_xml_ElementGetAttr(req, "type");
    bool earned = str_is(kind, "WS_CLOUD");
    if (apk && ses->apk_id && (str_is(type, "PAIRING") || str_is(type, "INFO")))
        earned = !str_is(app_xml_ElementGetAttr(rsp, "type"), "ERROR");
    if (earned)
        mod_com_client_name_set(term_var.cur_ses_id, ses->kind, app_xml_ElementGetAttr(req, "source"));
}

void term_stamp_append(mxml_node_t *el)
{
    u32 ts = mod_rtc_ts_get();
    char t[32];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(ts));
    app_xml_new_element_text(el, "Timestamp", t);
    if (!prog_date_time_ts_to_local_dt(t, sizeof(t), ts)) t[0] = 0;
    app_xml_new_element_text(el, "localdt", t);
}

void term_ses_add(const mod_com_term_client_t *c)
{
    term_ses_t s = {};
    s.ses_id = c->ses_id;
    s.kind = c->kind;
    char adr[SOCKET_ADR_STR_SIZE] = "";
    if (c->ses_id && mod_tcp_client_info_get(c->ses_id, adr, nullptr)) snprintf(s.adr, sizeof(s.adr), "%s", adr);
    for (u32 i = 0; i < term_var.ses_cnt; i++)
        if (term_var.ses[i].ses_id == c->ses_id) {
            term_var.ses[i] = s;
            return;
        }
    if (term_var.ses_cnt < TERM_SES_MAX) term_var.ses[term_var.ses_cnt++] = s;
}

void term_ses_del(u32 ses_id)
{
    for (u32 i = 0; i < term_var.ses_cnt; i++)
        if (term_var.ses[i].ses_id == ses_id) {
            term_ses_logout(&term_var.ses[i]);
            term_log_ses_drop(ses_id);
            term_utility_ses_drop(ses_id);
            term_var.ses[i] = term_var.ses[--term_var.ses_cnt];
            return;
        }
}

void term_ses_ind(void)
{
    mod_term_ind_t ind = {};
    ind.kind = TERM_IND_STATUS_SESSION;
    u32 local = term_var.local_cnt.load();
    memcpy(ind.pay, &local, sizeof(local));
    term_ind_build(&ind);
}

void term_client_connected(const mod_com_term_client_t *c)
{
    term_var.total_cnt++;
    term_ses_add(c);
    if (c->kind == COM_SOURCE_APK_CLOUD) mod_cloud_conn_up();
    if (c->kind == COM_SOURCE_WS_WIFI || c->kind == COM_SOURCE_APK_WIFI) {
        term_var.local_cnt++;
        app_cld_users_connected(term_var.local_cnt.load(), term_var.remote_cnt.load());
    }
    term_ses_ind();
}

void term_client_disconnected(const mod_com_term_client_t *c)
{
    if (term_var.total_cnt.load()) term_var.total_cnt--;
    char name[COM_NAME_SIZE];
    snprintf(name, sizeof(name), "%s", c->name);
    if (name[0]) app_cen_exe_maint_set(0, name, "", 0);
    term_ses_del(c->ses_id);
    if (c->kind == COM_SOURCE_WS_WIFI || c->kind == COM_SOURCE_APK_WIFI) {
        if (term_var.local_cnt.load()) term_var.local_cnt--;
        app_cld_users_connected(term_var.local_cnt.load(), term_var.remote_cnt.load());
    }
    term_ses_ind();
}

void term_rsp_rx(mxml_node_t *rsp, const mod_com_doc_t *d)
{
    const char *type = app_xml_ElementGetAttr(rsp, "type");
    if (!type) return;
    for (const term_rsp_desc_t &r : pdu_rsp_desc_tbl) {
        if (strcmp(r.type, type) != 0) continue;
        // the cloud's answers come only over the cloud's own connection
        if (d->ses_type != TCP_SERVER_APK_CLOUD) {
            my_printf_pri(MY_PRINTF_PRI_3, "[TERM] term_rsp_rx: Response \"%s\" from session %lu dropped\n", r.type,
                          static_cast<unsigned long>(d->ses_id));
            return;
        }
        if (r.proc) r.proc(rsp);
        return;
    }
}

void term_req_refuse(mxml_node_t *req);

void term_pdu_rx(const mod_com_doc_t *d)
{
    mxml_node_t *doc = reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(d->doc_hdl));
    if (!doc) return;
    term_com_attr_strip(doc);
    std::vector<mxml_node_t *> els;
    for (mxml_node_t *n = doc; n; n = mxmlWalkNext(n, doc, MXML_DESCEND))
        if (mxmlGetType(n) == MXML_ELEMENT) els.push_back(n);
    char source[COM_NAME_SIZE];
    snprintf(source, sizeof(source), "%s", d->source);
    const char *kind = d->kind < COM_SOURCE_OTHER ? term_kind_str_tbl[d->kind] : nullptr;
    u32 req_cnt = 0;
    for (mxml_node_t *el : els) {
        const char *name = mxmlGetElement(el);
        if (str_is(name, "Request")) {
            // every Request speaks for the session that sent the document
            if (source[0]) app_xml_ElementSetAttr(el, "source", source);
            else mxmlElementDeleteAttr(el, "source");
            if (kind) app_xml_ElementSetAttr(el, "__com_source_type", kind);
            term_var.cur_ses_id = d->ses_id;
            if (d->refused_flg) term_req_refuse(el);    // the stand-in of a text that is not well-formed
            else if (++req_cnt <= TERM_DOC_REQ_MAX) term_pdu_req_cfm(el);
            else if (req_cnt == TERM_DOC_REQ_MAX + 1) term_req_refuse(el);
            term_var.cur_ses_id = 0;
        } else if (str_is(name, "Response")) {
            term_rsp_rx(el, d);
        }
    }
    mxmlDelete(doc);
    if (req_cnt > TERM_DOC_REQ_MAX)
        MY_PRINTF_LIM("[TERM] term_pdu_rx: session %lu sent %lu Requests in one document, %lu refused\n",
                      static_cast<unsigned long>(d->ses_id), static_cast<unsigned long>(req_cnt),
                      static_cast<unsigned long>(req_cnt - TERM_DOC_REQ_MAX));
}

void term_cloud_req(const mod_term_ind_t *rec)
{
    if (rec->kind >= 4 || !term_cloud_req_tbl[rec->kind]) return;
    if (!app_db_dev_unique_info_get(nullptr, "ALARM", "ALA001")) return;
    mxml_node_t *req = app_xml_NewElement(nullptr, "Request");
    char id[16];
    snprintf(id, sizeof(id), "%lu", static_cast<unsigned long>(++term_var.seq));
    app_xml_ElementSetAttr(req, "id", id);
    app_xml_ElementSetAttr(req, "source", sys.udid_str);
    app_xml_ElementSetAttr(req, "target", "CLOUD");
    app_xml_ElementSetAttr(req, "__com_target_family_cloud", "");
    app_xml_ElementSetAttr(req, "protocolVersion", "1.0");
    mod_cloud_event_auth_append(req, term_var.seq);
    if (!term_cloud_req_tbl[rec->kind](req, rec)) {
        mxmlDelete(req);
        return;
    }
    term_stamp_append(req);
    term_doc_send(req);
}

}  // namespace

void term_doc_send(mxml_node_t *doc)
{
    if (mod_com_doc_send(doc)) return;
    mod_com_doc_t d = {.doc_hdl = static_cast<u64>(reinterpret_cast<uintptr_t>(doc))};
    if (!mod_send(MOD_COM, MOD_EVE_COM_SEND, &d)) {
        my_printf("[TERM] term_doc_send: document not posted\n");
        mxmlDelete(doc);
    }
}

int app_term_error_cfm(mxml_node_t *rsp, u32 code)
{
    app_xml_ElementSetAttr(rsp, "type", "ERROR");
    char t[16];
    snprintf(t, sizeof(t), "%03u", code % 1000);
    app_xml_new_element_text(rsp, "ErrorCode", t);
    char msg[257] = "", tr[129] = "";
    if (app_info_err_id_to_str(msg, sizeof(msg), code) && app_info_str_lang_translate(msg, tr, sizeof(tr)))
        snprintf(msg, sizeof(msg), "%s", tr);
    app_xml_new_element_text(rsp, "ErrorMsg", msg);
    return 1;
}

namespace {

// The Response to a Request, addressed to the session the Request came on (NULL when it lacks
// an envelope attribute).
mxml_node_t *term_rsp_new(mxml_node_t *req)
{
    const char *id = app_xml_ElementGetAttr(req, "id");
    const char *source = app_xml_ElementGetAttr(req, "source");
    const char *type = app_xml_ElementGetAttr(req, "type");
    if (!id || !source || !type) return nullptr;
    mxml_node_t *rsp = app_xml_NewElement(nullptr, "Response");
    if (!rsp) return nullptr;
    if (const char *fam = term_family_of(app_xml_ElementGetAttr(req, "__com_source_type")))
        app_xml_ElementSetAttr(rsp, fam, "");
    app_xml_ElementSetAttr(rsp, "id", id);
    app_xml_ElementSetAttr(rsp, "source", sys.udid_str);
    app_xml_ElementSetAttr(rsp, "target", source);
    app_xml_ElementSetAttr(rsp, "type", type);
    if (term_var.cur_ses_id) {
        char ses[16];
        snprintf(ses, sizeof(ses), "%lu", static_cast<unsigned long>(term_var.cur_ses_id));
        app_xml_ElementSetAttr(rsp, "__com_target_ses", ses);
    }
    return rsp;
}

// The first Request over a document's bound, and the stand-in of a Request whose text was not
// well-formed, are answered with ERROR 009; the others over the bound not at all.
void term_req_refuse(mxml_node_t *req)
{
    mxml_node_t *rsp = term_rsp_new(req);
    if (!rsp) return;
    app_term_error_cfm(rsp, TERM_ERR_MALFORMED);
    app_info_xml_lang_apply(rsp);
    term_doc_send(rsp);
}

}  // namespace

int term_pdu_req_cfm(mxml_node_t *req)
{
    const char *id = app_xml_ElementGetAttr(req, "id");
    const char *source = app_xml_ElementGetAttr(req, "source");
    const char *target = app_xml_ElementGetAttr(req, "target");
    const char *type = app_xml_ElementGetAttr(req, "type");
    if (!id || !source || !target || !app_xml_ElementGetAttr(req, "protocolVersion") || !type) return 0;
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    mxml_node_t *rsp = term_rsp_new(req);
    if (!rsp) return 0;

    const bool apk = str_is(kind, "APK_WIFI") || str_is(kind, "APK_CLOUD");
    // a STATUS reads the phone's and the user's rows, the device rows and, after the answer, the
    // burst's in one read transaction
    svc_db_qres_t hold = str_is(type, "STATUS") ? term_db_read_hold() : nullptr;
    int res = 0;
    if (apk && app_cen_exe_maint_tst() && !str_is(type, "PAIRING")) {
        res = app_term_error_cfm(rsp, TERM_ERR_STATE);
    } else if (apk && !str_is(type, "PAIRING") && !str_is(type, "INFO") && !term_apk_ses_tst(term_ses_cur(), source)) {
        res = app_term_error_cfm(rsp, TERM_ERR_NOT_ALLOWED);        // a phone id alone opens nothing
    } else if (str_is(kind, "WS_CLOUD") && app_term_telegest_authen(req)) {
        res = app_term_error_cfm(rsp, TERM_ERR_NOT_ALLOWED);
    } else {
        term_ses_t *ses = term_ses_cur();
        term_ses_req_note(ses);
        for (const term_req_desc_t &r : pdu_req_cfm_desc_tbl) {
            if (strcmp(r.type, type) != 0 || !r.proc) continue;
            if (!term_right_tst(req, rsp, ses)) {
                res = 1;
                break;
            }
            term_work_t work = {};
            res = r.proc(&work, req, rsp);
            app_cen_exe_maint_access_tst(source);
            break;
        }
        term_name_earned(req, rsp, ses, kind, apk);
    }
    void (*after)(void) = term_after_rsp;
    term_after_rsp = nullptr;
    if (!res) {
        mxmlDelete(rsp);
    } else {
        app_info_xml_lang_apply(rsp);
        term_doc_send(rsp);
    }
    if (after) after();
    svc_db_qres_free(&hold);
    return res;
}

void term_after_rsp_set(void (*fn)(void)) { term_after_rsp = fn; }

namespace {
void term_ind_build_held(const mod_term_ind_t *ind)
{
    if (!app_db_dev_unique_info_get(nullptr, "ALARM", "ALA001")) return;
    mxml_node_t *eve = app_xml_NewElement(nullptr, "Event");
    if (!eve) return;
    app_xml_ElementSetAttr(eve, "id", "");                          // numbered once it is sent
    app_xml_ElementSetAttr(eve, "source", sys.udid_str);
    app_xml_ElementSetAttr(eve, "__com_target_family_web", "");
    char target[TERM_TARGET_SIZE + 1];
    snprintf(target, sizeof(target), "%.*s", static_cast<int>(TERM_TARGET_SIZE), ind->target);
    if (target[0]) app_xml_ElementSetAttr(eve, "__com_target", target);
    app_xml_ElementSetAttr(eve, "protocolVersion", "1.0");
    if (!term_ind_gate(eve, ind)) {
        mxmlDelete(eve);
        return;
    }
    char id[16];
    snprintf(id, sizeof(id), "%lu", static_cast<unsigned long>(++term_var.seq));
    app_xml_ElementSetAttr(eve, "id", id);
    term_stamp_append(eve);
    app_info_xml_lang_apply(eve);
    term_doc_send(eve);
}
}  // namespace

void term_ind_build(const mod_term_ind_t *ind)
{
    // the rows the Event is built from (the central unit's, its gate's) in one read transaction
    svc_db_qres_t hold = term_db_read_hold();
    term_ind_build_held(ind);
    svc_db_qres_free(&hold);
}

int mod_term_ind_send(const mod_term_ind_t *ind)
{
    if (!ind) return 0;
    if (mod_get_self_id() == MOD_TERM) {
        mod_term_ind_t copy;
        memcpy(&copy, ind, sizeof(copy));
        term_ind_build(&copy);
        return 1;
    }
    return mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, ind, MOD_TERM_IND_SIZE);
}

int mod_term_home(const char *ses_id)
{
    mod_term_ind_t ind = {};
    if (ses_id) snprintf(ind.target, sizeof(ind.target), "%s", ses_id);
    ind.kind = TERM_IND_HOME;
    return mod_term_ind_send(&ind);
}

u32 mod_term_local_ses_cnt_get(void) { return term_var.local_cnt.load(); }
u32 mod_term_remote_ses_cnt_get(void) { return term_var.remote_cnt.load(); }
u32 mod_term_total_ses_cnt_get(void) { return term_var.total_cnt.load(); }

int mod_term_ses_get(u32 ses_id, term_ses_t *out)
{
    for (u32 i = 0; i < term_var.ses_cnt; i++)
        if (term_var.ses[i].ses_id == ses_id) {
            if (out) *out = term_var.ses[i];
            return 1;
        }
    return 0;
}

int app_term_filter_eva(mxml_node_t *req, u32 *allowed_flg, u32 *excluded_flg, char *buf, u32 buf_size, u32 *count)
{
    if (allowed_flg) *allowed_flg = 0;
    if (excluded_flg) *excluded_flg = 0;
    if (count) *count = 0;
    if (!req || !buf || !buf_size) return 0;
    buf[0] = 0;
    mxml_node_t *not_el = mxmlFindElement(req, req, "filter_not", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *in_el = mxmlFindElement(req, req, "filter", nullptr, nullptr, MXML_DESCEND);
    const char *not_v = app_xml_get_element_value(not_el);
    const char *in_v = app_xml_get_element_value(in_el);
    const char *list;
    if (not_el && not_v[0]) {
        list = not_v;
        if (excluded_flg) *excluded_flg = 1;
    } else if (in_el && in_v[0]) {
        list = in_v;
        if (allowed_flg) *allowed_flg = 1;
    } else {
        return 0;
    }
    size_t len = strlen(list);
    if (len >= buf_size) return 1;                  // does not fit: no names
    u32 n = 0;
    size_t o = 0;
    for (size_t i = 0; i <= len; i++) {
        char c = i < len ? list[i] : '|';
        if (c != '|') {
            buf[o++] = c;
            continue;
        }
        if (o == 0 || buf[o - 1] == 0) continue;    // an empty name between two bars
        buf[o++] = 0;
        n++;
    }
    if (o < buf_size) buf[o] = 0;
    if (count) *count = n;
    return 1;
}

namespace {
// MOD_TERM's work, on its thread or on a phone's session thread (mod_term_rx_here): one at a time.
std::mutex term_mx;

// A document that is one STATUS Request and nothing else.
bool term_status_doc_tst(mxml_node_t *doc)
{
    return doc && str_is(mxmlGetElement(doc), "Request") && str_is(app_xml_ElementGetAttr(doc, "type"), "STATUS") &&
           !mxmlFindElement(doc, doc, "Request", nullptr, nullptr, MXML_DESCEND) &&
           !mxmlFindElement(doc, doc, "Response", nullptr, nullptr, MXML_DESCEND);
}

int term_eve(u32 eve_id, void *par);
}  // namespace

int mod_term_rx_here(const mod_com_doc_t *d)
{
    if (!d || d->kind != COM_SOURCE_APK_WIFI || d->refused_flg ||
        !term_status_doc_tst(reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(d->doc_hdl))))
        return 0;
    std::unique_lock<std::mutex> g(term_mx, std::try_to_lock);
    // MOD_TERM idle, nothing in its queue, and the session's connection already taken in: nothing
    // posted before this document waits for MOD_TERM's thread
    if (!g.owns_lock() || !mod_run_tst(MOD_TERM) || mod_msg_cnt_get(MOD_TERM) || !mod_term_ses_get(d->ses_id, nullptr))
        return 0;
    const u32 was = mod_self_id_swap(MOD_TERM);         // its posts and Events as MOD_TERM's own
    term_eve(MOD_EVE_TERM_PDU_RX, const_cast<mod_com_doc_t *>(d));
    mod_self_id_swap(was);
    return 1;
}

int mod_term(u32 eve_id, u32 /*from_id*/, void *par)
{
    std::lock_guard<std::mutex> g(term_mx);
    return term_eve(eve_id, par);
}

namespace {
int term_eve(u32 eve_id, void *par)
{
    switch (eve_id) {
    case MOD_EVE_TERM_CLIENT_CONNECTED:
        if (par) term_client_connected(static_cast<const mod_com_term_client_t *>(par));
        break;
    case MOD_EVE_TERM_CLIENT_DISCONNECTED:
        if (par) term_client_disconnected(static_cast<const mod_com_term_client_t *>(par));
        break;
    case MOD_EVE_TERM_PDU_RX:
        if (par) {
            const auto *d = static_cast<const mod_com_doc_t *>(par);
            term_pdu_rx(d);
            if (d->rx_end_flg) mod_tcp_rx_done(d->ses_id);      // the session may send its next frame
        }
        break;
    case MOD_EVE_COUNTDOWN_EXPIRED:
        if (par && static_cast<const mod_countdown_expired_t *>(par)->slot == MOD_COUNTDOWN_TERM)
            term_apk_domo_st_ind_trig();
        break;
    case MOD_EVE_INSTALL:
        term_var.seq = 0;
        term_var.cur_ses_id = 0;
        term_var.total_cnt = 0;
        term_var.local_cnt = 0;
        term_var.remote_cnt = 0;
        term_var.ses_cnt = 0;
        term_log_snap_clear();
        mxmlSetWrapMargin(0);
        break;
    case MOD_EVE_TERM_IND:
        if (par) term_ind_build(static_cast<const mod_term_ind_t *>(par));
        break;
    case MOD_EVE_TERM_CLOUD_REQ:
        if (par) term_cloud_req(static_cast<const mod_term_ind_t *>(par));
        break;
    case MOD_EVE_TERM_APK_INS_DIS_RSP:
        if (par) {
            mod_term_apk_ins_dis_rsp_t a;
            memcpy(&a, par, sizeof(a));
            a.ses_id[sizeof(a.ses_id) - 1] = 0;
            a.req_id[sizeof(a.req_id) - 1] = 0;
            term_pdu_apk_ins_dis_rsp(a.ses_id, a.req_id, a.result);
        }
        break;
    default: break;
    }
    return 1;
}
}  // namespace
