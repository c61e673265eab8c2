// term_devcmd.cpp: DEVICE_CMD (a device command for MOD_DEVCMD, or a camera picture), its late
// answer to an arming command (event 136), CHANGE_DEVICE (exclude or include a device),
// ALARM (accepted, ignored) and the small notice Events: ALERT, TOAST and the on-demand snapshot.
// A command needs a valid user code with it (judged once, here, against the session's source) or a
// logged-in session, which it then runs as; MOD_DEVCMD is handed that user by id. The
// camera workers are detached threads, at most TERM_CAM_WORKER_MAX at once; everything else runs
// on MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include "mail_camera/mail_camera.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "telephony/telephony.h"
#include "terminal/mod_term.h"
#include "terminal/term_page.h"

term_tvcc_fn_t term_tvcc_fn = {mod_tvcc_rt_ima_get, mod_tvcc_ondemand, mod_tvcc_alarm_ima_get};
static void term_cam_sleep(u32 ms) { usleep(ms * 1000); }
void (*term_cam_sleep_fn)(u32 ms) = term_cam_sleep;
u32 (*term_gsm_cre_fn)(u32 *reason) = mod_gsm_cre_preactions;
std::atomic<u32> term_cam_worker_cnt{0};

namespace {

constexpr u32 TERM_PIR_PIC_AGE_SEC = 4;             // an alarm picture this young answers a retry

bool str_is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }
bool apk_kind(const char *kind) { return str_is(kind, "APK_WIFI") || str_is(kind, "APK_CLOUD"); }
bool web_kind(const char *kind) { return str_is(kind, "WS_LOCAL") || str_is(kind, "WS_WIFI") || str_is(kind, "WS_CLOUD"); }

// The text of the last element name at any depth; NULL when there is none.
const char *last_text(mxml_node_t *top, const char *name)
{
    const char *v = nullptr;
    for (mxml_node_t *n = mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, top, name, nullptr, nullptr, MXML_DESCEND))
        v = app_xml_get_element_value(n);
    return v;
}
mxml_node_t *last_el(mxml_node_t *top, const char *name)
{
    mxml_node_t *v = nullptr;
    for (mxml_node_t *n = mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, top, name, nullptr, nullptr, MXML_DESCEND))
        v = n;
    return v;
}

bool code_in(const char *cmd, std::initializer_list<const char *> codes)
{
    for (const char *c : codes)
        if (strcmp(cmd, c) == 0) return true;
    return false;
}

// A Response of the panel to an app (or web client) session, built outside a request (late
// answer, worker).
mxml_node_t *apk_rsp_new(const char *ses, const char *req_id, bool web = false)
{
    mxml_node_t *rsp = app_xml_NewElement(nullptr, "Response");
    if (!rsp) return nullptr;
    app_xml_ElementSetAttr(rsp, web ? "__com_target_family_web" : "__com_target_family_apk", "");
    app_xml_ElementSetAttr(rsp, "id", req_id);
    app_xml_ElementSetAttr(rsp, "source", sys.udid_str);
    app_xml_ElementSetAttr(rsp, "target", ses);
    app_xml_ElementSetAttr(rsp, "type", "DEVICE_CMD");
    return rsp;
}

void image_add(mxml_node_t *rsp, u32 ts, const char *tag, const char *pic)
{
    mxml_node_t *im = app_xml_NewElement(rsp, "Image");
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(ts));
    app_xml_ElementSetAttr(im, "timestamp", t);
    app_xml_ElementSetAttr(im, "device", tag);
    app_xml_NewText(im, 0, pic ? pic : "");
}

void image_drop(mxml_node_t *rsp)
{
    while (mxml_node_t *im = mxmlFindElement(rsp, rsp, "Image", nullptr, nullptr, MXML_DESCEND_FIRST)) mxmlDelete(im);
}

// The camera's picture into rsp. 1 when tag names a camera; *need_wait 1 when no picture came,
// *hopeless 1 when none can come by waiting (disabled, not "C1", no Wi-Fi, camera not asked).
u32 tvcc_req(const char *tag, const char *cmd, mxml_node_t *rsp, u32 retry, u32 *need_wait, u32 *hopeless)
{
    *need_wait = 1;
    *hopeless = 1;
    char where[200];
    svc_db_qres_t q = nullptr;
    app_db_dev_rec_t d = {};
    u32 found = my_sprintf(where,
                           "tag_str = '%q' AND del_flg = 0 AND (subcategory_str = '%q' OR subcategory_str = '%q' OR "
                           "subcategory_str = '%q')",
                           tag, "ALA017", "ALA022", "ALA023") &&
                app_db_dev_rec_select(0, where, nullptr, 0, 1, &q) && app_db_dev_rec_fetch(&d, &q);
    svc_db_qres_free(&q);
    if (!found) return 0;
    app_db_dev_rec_t wifi = {};
    if (!d.ena_flg || strcmp(cmd, "C1") != 0 || !app_db_dev_unique_info_get(&wifi, "ALARM", "ALA102") ||
        wifi.par.wifi.wifi_mode == 0)
        return 1;
    const bool ip_cam = strcmp(d.subcategory_str, "ALA017") == 0;
    if (!ip_cam && !retry) {                        // a PIR camera: ask for a picture now
        image_add(rsp, 0, d.tag_str, "");
        *hopeless = term_tvcc_fn.ondemand(&d) ? 0 : 1;
        return 1;
    }
    *hopeless = 0;
    std::unique_ptr<char, void (*)(void *)> buf(static_cast<char *>(my_malloc(TERM_SNAP_BUF_SIZE)), my_free);
    if (!buf) {
        my_printf("[TERM] tvcc_req: no picture buffer for %s\n", d.tag_str);
        return 1;                                   // no picture yet
    }
    buf.get()[0] = 0;
    u32 ts = 0;
    if (ip_cam) {
        if (term_tvcc_fn.rt_ima_get(&d.id, buf.get(), TERM_SNAP_BUF_SIZE, &ts) && ts) {
            buf.get()[TERM_SNAP_BUF_SIZE - 1] = 0;
            image_add(rsp, ts, d.tag_str, buf.get());
            *need_wait = 0;
        }
        return 1;
    }
    if (term_tvcc_fn.alarm_ima_get(&d, 0, buf.get(), TERM_SNAP_BUF_SIZE, &ts) && ts) {
        buf.get()[TERM_SNAP_BUF_SIZE - 1] = 0;
        const u32 now = mod_rtc_ts_get();
        if (now >= ts && now - ts <= TERM_PIR_PIC_AGE_SEC) image_add(rsp, ts, d.tag_str, buf.get());
        *need_wait = 0;
    }
    return 1;
}

}  // namespace

void term_code_src_set(mod_login_req_t *lr, const char *source)
{
    const term_ses_t *s = term_ses_cur();
    static const char *const kinds[] = {"WS_LOCAL", "WS_WIFI", "APK_WIFI", nullptr, nullptr, "APK_CLOUD", "WS_CLOUD", "CLOUD"};
    const char *kind = s && s->kind < sizeof(kinds) / sizeof(kinds[0]) ? kinds[s->kind] : nullptr;
    // the paired phone an app's source names (its code spared by the network's lock-out)
    app_db_apk_rec_t a = {};
    u32 found = 0;
    if (s && (s->kind == COM_SOURCE_APK_WIFI || s->kind == COM_SOURCE_APK_CLOUD) && source && source[0] &&
        strlen(source) < 64) {
        char where[192];                           // room for a quoted name of 63 characters
        svc_db_qres_t q = nullptr;
        found = my_sprintf(where, "sn_str = '%q' AND del_flg = 0", source) &&
                app_db_apk_rec_select(0, where, "id ASC", 0, 1, &q) && app_db_apk_rec_fetch(&a, &q);
        svc_db_qres_free(&q);
    }
    lr->apk_id = found && a.ena_flg && a.user_id != 0 && a.user_id != 0xFFFFFFFFu ? a.id : 0;
    if (s && s->adr[0] && (s->kind == COM_SOURCE_WS_WIFI || s->kind == COM_SOURCE_APK_WIFI)) {
        snprintf(lr->src_str, sizeof(lr->src_str), "ADR %s", s->adr);
        return;
    }
    // phones share the cloud's connection: each paired one it names counts on its own, before
    // and after it authenticates; names of no paired phone share the connection's key
    if (s && s->kind == COM_SOURCE_APK_CLOUD && found) {
        snprintf(lr->src_str, sizeof(lr->src_str), "APK %lu", static_cast<unsigned long>(a.id));
        return;
    }
    snprintf(lr->src_str, sizeof(lr->src_str), "KIND %s", kind ? kind : "NONE");
}

u8 term_code_judge(const char *pin, const char *source, app_db_user_rec_t *user, u32 *duress)
{
    mod_login_req_t lr = {};
    lr.kind = MOD_LOGIN_KIND_TERM_CODE_FORCE;
    snprintf(lr.code_str, sizeof(lr.code_str), "%s", pin);
    lr.role_filter_flg = 1;
    lr.list_kind = 1;
    memcpy(lr.role_names, "USER\0POWERUSER", 15);
    lr.name_cnt = 2;
    term_code_src_set(&lr, source);
    mod_login_res_t res = {};
    term_login_fn(&lr, &res);
    memset(lr.code_str, 0, sizeof(lr.code_str));
    memset(res.user.code_str, 0, sizeof(res.user.code_str));
    const u8 ok = res.result == MOD_LOGIN_RES_ACCEPTED || res.result == MOD_LOGIN_RES_NOTIFY;
    *user = ok ? res.user : app_db_user_rec_t{};
    *duress = ok && res.duress_flg ? 1 : 0;
    return res.result;
}

u32 term_ses_user_get(const term_ses_t *s, app_db_user_rec_t *user)
{
    *user = {};
    if (!s || !s->user_id) return 0;
    user->id = s->user_id;
    if (!app_db_user_load(user) || user->del_flg || !user->ena_flg) {
        *user = {};
        return 0;
    }
    memset(user->code_str, 0, sizeof(user->code_str));
    return 1;
}

namespace {

// 1 when a worker took the request; 0 when it is to be answered now, without a picture.
u32 cam_worker_start(const char *tag, const char *cmd, const char *req_id, const char *ses)
{
    auto *job = static_cast<term_cam_job_t *>(my_malloc(sizeof(term_cam_job_t)));
    if (!job) {
        my_printf("[TERM] cam_worker_start: no memory, %s answered without a picture\n", tag);
    } else if (term_cam_worker_cnt.fetch_add(1) >= TERM_CAM_WORKER_MAX) {
        term_cam_worker_cnt--;
        my_printf("[TERM] cam_worker_start: %u camera workers run, %s answered without a picture\n",
                  TERM_CAM_WORKER_MAX, tag);
    } else {
        memset(job, 0, sizeof(*job));
        snprintf(job->tag, sizeof(job->tag), "%s", tag);
        snprintf(job->cmd, sizeof(job->cmd), "%s", cmd);
        snprintf(job->req_id, sizeof(job->req_id), "%s", req_id);
        snprintf(job->ses, sizeof(job->ses), "%s", ses);
        const int e = sys_thread_start(term_pdu_apk_tvcc_photopir_rsp_thread, job);
        if (e == 0) return 1;
        my_printf("THREAD START ERROR %lu ON app_term_devcmd_req_cfm \n", static_cast<unsigned long>(e));
        term_cam_worker_cnt--;
    }
    if (job) my_free(job);
    return 0;
}

}  // namespace

u32 tvcc_req_cfm(const char *tag, const char *cmd, mxml_node_t *rsp, u32 retry, u32 *need_wait)
{
    u32 w = 1, h = 1;
    const u32 r = tvcc_req(tag, cmd, rsp, retry, &w, &h);
    if (need_wait) *need_wait = w;
    return r;
}

void *term_pdu_apk_tvcc_photopir_rsp_thread(void *rec)
{
    std::unique_ptr<term_cam_job_t, void (*)(void *)> job(static_cast<term_cam_job_t *>(rec), my_free);
    mxml_node_t *rsp = apk_rsp_new(job->ses, job->req_id);
    for (u32 i = 0; rsp && i < TERM_CAM_TRIES; i++) {
        u32 need_wait = 1, hopeless = 1;
        if (tvcc_req(job->tag, job->cmd, rsp, 1, &need_wait, &hopeless) && !need_wait) break;
        image_drop(rsp);
        if (i + 1 < TERM_CAM_TRIES) term_cam_sleep_fn(1000);
    }
    // after the last try the app still gets its answer, without a picture
    if (rsp) term_doc_send(rsp);
    term_cam_worker_cnt--;
    return nullptr;
}

int app_term_devcmd_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *tag = last_text(req, "Device");
    const char *cmd = last_text(req, "Command");
    if (!tag || !tag[0] || !cmd || !cmd[0]) return 1;
    const char *pin = nullptr, *areas = nullptr;
    if (mxml_node_t *args = last_el(req, "Arguments"))
        for (mxml_node_t *a = mxmlFindElement(args, args, "Argument", nullptr, nullptr, MXML_DESCEND); a;
             a = mxmlFindElement(a, args, "Argument", nullptr, nullptr, MXML_DESCEND)) {
            const char *id = app_xml_ElementGetAttr(a, "id");
            if (str_is(id, "PIN")) pin = app_xml_get_element_value(a);
            else if (str_is(id, "AREAS")) areas = app_xml_get_element_value(a);
        }
    const char *password = nullptr;
    if (mxml_node_t *au = last_el(req, "Authentication")) password = app_xml_ElementGetAttr(au, "password");
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    const char *source = app_xml_ElementGetAttr(req, "source");
    const char *id = app_xml_ElementGetAttr(req, "id");
    const bool apk = apk_kind(kind);
    const size_t pin_len = pin ? strlen(pin) : 0;
    const bool pin_ok_len = pin_len == 5 || pin_len == 6;
    term_ses_t *ses = term_ses_cur();

    // who speaks: the code given with the command, judged once here and counted against this
    // source, or the session's login (every role a login gives may command devices)
    app_db_user_rec_t user = {};
    u32 duress = 0;
    if (pin_ok_len) {
        const u8 verdict = term_code_judge(pin, source, &user, &duress);
        if (verdict != MOD_LOGIN_RES_ACCEPTED && verdict != MOD_LOGIN_RES_NOTIFY) return app_term_error_cfm(rsp, TERM_ERR_AUTH);
        if (password && strcmp(password, pin) != 0) return app_term_error_cfm(rsp, TERM_ERR_AUTH);
    } else if (term_ses_user_get(ses, &user)) {
        duress = ses->duress_flg;
    } else {
        my_printf_pri(MY_PRINTF_PRI_3, "[TERM] app_term_devcmd_req_cfm: %s without a code or a login refused\n", cmd);
        return app_term_error_cfm(rsp, TERM_ERR_AUTH);
    }

    // a camera's picture, never a device command
    u32 need_wait = 1, hopeless = 1;
    if (tvcc_req(tag, cmd, rsp, 0, &need_wait, &hopeless)) {
        if (!apk || !need_wait) return 1;
        if (hopeless) {
            image_drop(rsp);
            return 1;
        }
        if (cam_worker_start(tag, cmd, id && strlen(id) < 33 ? id : "", source ? source : "")) return 0;
        image_drop(rsp);
        return 1;
    }

    mod_devcmd_req_t r = {};
    if (strlen(tag) > 8 || strlen(cmd) > 16) return 1;
    snprintf(r.ses_id_str, sizeof(r.ses_id_str), "%.63s", source ? source : "");
    if (areas && strlen(areas) < 33) util_pnl_area_str_to_msk(&r.area_msk, areas);
    // MOD_DEVCMD acts for the user vouched for here and judges nothing again
    if (!devcmd_user_id_put(r.code_str, user.id)) return app_term_error_cfm(rsp, TERM_ERR_AUTH);
    r.code_flg = DEVCMD_CODE_USER | (duress ? DEVCMD_CODE_DURESS : 0);
    if (strcmp(cmd, "C00401") == 0) {
        u32 reason = 0;
        if (!term_gsm_cre_fn(&reason)) return app_term_error_cfm(rsp, reason ? reason : TERM_ERR_CRE_GSM);
    }
    // arming and disarming are answered by the engine once it has decided (event 136): an app's
    // and a web client's alike, so that a refusal is never answered as a success
    const bool late = code_in(cmd, {"C00101", "C00102", "C00103", "C00108"});
    r.answ_flg = apk ? CEN_TERM_ANSW_APK : late && web_kind(kind) ? CEN_TERM_ANSW_WEB : 0;
    if (id && strlen(id) < sizeof(r.req_id_str)) snprintf(r.req_id_str, sizeof(r.req_id_str), "%s", id);
    snprintf(r.tag_str, sizeof(r.tag_str), "%s", tag);
    snprintf(r.cmd_str, sizeof(r.cmd_str), "%s", cmd);
    if (!mod_send(MOD_DEVCMD, MOD_EVE_DEVCMD_REQ, &r)) {
        my_printf("[TERM] app_term_devcmd_req_cfm: command %s for %s not posted\n", r.cmd_str, r.tag_str);
        return app_term_error_cfm(rsp, TERM_ERR_INS_DIS);
    }
    return late && r.answ_flg ? 0 : 1;
}

int term_pdu_apk_ins_dis_rsp(const char *ses, const char *req_id, u32 result)
{
    const bool web = result & CEN_TERM_RES_WEB, memory = result & CEN_TERM_RES_MEMORY;
    result &= ~(CEN_TERM_RES_WEB | CEN_TERM_RES_MEMORY);
    if (result > 2) return 0;
    mxml_node_t *rsp = apk_rsp_new(ses, req_id, web);
    if (!rsp) return 0;
    // a web client knows no open-zone list: every refusal is its ERROR (the forced arming's offer
    // reaches it as an Event); one of the alarm memory says so, and who clears it
    if (result == 1 || (web && result == 2)) {
        app_term_error_cfm(rsp, TERM_ERR_INS_DIS);
        if (memory) app_xml_SetText(term_page::find(rsp, "ErrorMsg"), 0, TERM_ERR_MEMORY_MSG);
    }
    if (result == 2 && !web) {
        mxml_node_t *errs = app_xml_NewElement(rsp, "AlarmErrors");
        svc_db_qres_t q = nullptr;
        app_db_exe_vdev_notify_rec_t n;
        if (app_db_exe_vdev_notify_rec_select(0, "1 GROUP BY vdev_id", "ts desc", 0, 0, &q))
            while (app_db_exe_vdev_notify_rec_fetch(&n, &q)) {
                app_db_dev_rec_t d = {};
                d.id = n.vdev_id & VDEV_DEV_ID_MSK;
                if (!app_db_dev_load(&d)) continue;
                mxml_node_t *el = app_xml_NewElement(errs, "Device");
                app_xml_ElementSetAttr(el, "id", d.tag_str);
                const u32 st = app_term_vdev_state_get(n.vdev_id);
                app_xml_ElementSetAttr(el, "state", st < STATE_NUM ? app_info_state_desc_get(st, "ALARM", d.subcategory_str) : "");
            }
        svc_db_qres_free(&q);
    }
    term_doc_send(rsp);                             // no text-key replacement
    return 1;
}

int app_term_devcmd_photopir_ondemand_result_ind(mxml_node_t *eve, u32 dev_id, u32 ok)
{
    app_xml_ElementSetAttr(eve, "type", "DEVICE_CMD");
    app_db_dev_rec_t d = {};
    d.id = dev_id;
    if (!app_db_dev_load(&d)) return 1;
    std::unique_ptr<char, void (*)(void *)> buf(static_cast<char *>(my_malloc(TERM_SNAP_BUF_SIZE)), my_free);
    if (!buf) return 1;
    buf.get()[0] = 0;
    u32 ts = 0;
    const u32 got = term_tvcc_fn.alarm_ima_get(&d, 0, buf.get(), TERM_SNAP_BUF_SIZE, &ts);
    buf.get()[TERM_SNAP_BUF_SIZE - 1] = 0;
    mxml_node_t *im = app_xml_NewElement(eve, "Image");
    app_xml_ElementSetAttr(im, "device", d.tag_str);
    if (got && ok) {
        char t[16];
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(ts));
        app_xml_ElementSetAttr(im, "timestamp", t);
        app_xml_ElementSetAttr(im, "res", "1");
        app_xml_NewText(im, 0, buf.get());
    } else {
        app_xml_ElementSetAttr(im, "res", "0");
    }
    return 1;
}

int app_term_devchg_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t * /*rsp*/)
{
    const char *tag = last_text(req, "Device");
    if (!tag || !tag[0]) return 1;
    const char *excl = last_text(req, "Excluded");
    char where[64];
    svc_db_qres_t q = nullptr;
    app_db_dev_rec_t d = {};
    const u32 found = my_sprintf(where, "tag_str = '%q' AND del_flg = 0", tag) &&
                      app_db_dev_rec_select(0, where, nullptr, 0, 1, &q) && app_db_dev_rec_fetch(&d, &q);
    svc_db_qres_free(&q);
    if (!found) return 1;
    const bool exclude = str_is(excl, "true");      // only this exact word excludes
    if (excl) d.ena_flg = exclude ? 0 : 1;
    u32 changed = 0;
    if (!app_db_dev_rec_update(&d, &changed)) {
        my_printf("[TERM] app_term_devchg_req_cfm: device %s not written\n", d.tag_str);
        return 1;
    }
    if (changed && excl) {
        const term_ses_t *s = term_ses_cur();
        app_db_log_save(exclude ? LOG_EVE_DEV_EXCLUDED : LOG_EVE_DEV_INCLUDED, d.id, s ? s->user_id : 0, LOG_RES_NONE,
                        nullptr, nullptr);
    }
    return 1;
}

int app_term_alarm_req_cfm(void * /*work*/, mxml_node_t * /*req*/, mxml_node_t * /*rsp*/) { return 1; }

int app_term_alert_ind(mxml_node_t *eve, const char *text, u32 tout_sec, u32 tout_str_flg)
{
    app_xml_ElementSetAttr(eve, "type", "ALERT");
    app_xml_new_element_text(eve, "content", text);
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(tout_sec));
    app_xml_new_element_text(eve, "tout_sec", t);
    char s[129] = "";
    if (tout_str_flg) app_info_str_lang_translate("@MSG_ALERT_TOUT_STR_ID", s, sizeof(s));
    app_xml_new_element_text(eve, "tout_str", s);
    return 1;
}

int app_term_toast_ind(mxml_node_t *eve, const char *text, u32 persistent_flg)
{
    app_xml_ElementSetAttr(eve, "type", "TOAST");
    app_xml_new_element_text(eve, "content", text);
    app_xml_new_element_text(eve, "persistent", persistent_flg ? "1" : "0");
    return 1;
}
