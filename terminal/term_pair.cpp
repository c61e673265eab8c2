// term_pair.cpp: phone apps becoming known (PAIRING) and proving who they are (PAIRING, INFO), the
// remote-assistance check of tunnelled web sessions, and the gate of every other app request: an
// app session is served only after it authenticated on that same connection, and then as the
// phone's user. Codes never reach a log line. MOD_TERM's thread.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "network/network.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/sys.h"
#include "runtime/timer.h"
#include "runtime/util.h"
#include "store/app_db_install.h"
#include "terminal/mod_term.h"
#include "terminal/term_cloud.h"

// Other folders' functions (devices/mod_pnp.cpp).
u32 mod_pnp_apk_pairing_ena(u32 flag);              // devices/: the pairing window (20 s)
u32 mod_pnp_apk_pairing_ena_tst(void);

namespace {

constexpr u32 TERM_ID_MAX = 64;                     // "source" and "target" stay below this
constexpr u32 TERM_BRAND = 6;
constexpr u32 TERM_EVE_POW_ST_REQ = 63, TERM_EVE_POW_BAT_ST_REQ = 60, TERM_EVE_NETMAN_ST_REQ = 126,
              TERM_EVE_GSM_ST_REQ = 39;
constexpr u32 TERM_SERVER_WS_CLOUD = 7;

// MOD_PNP closes the window only at its next tick: until then a close of ours holds here.
constexpr u32 TERM_PAIR_CLOSE_MS = 2000;
u32 pair_closed_ms = 0, pair_closed_flg = 0;
u32 pairing_open_tst(void)
{
    if (!mod_pnp_apk_pairing_ena_tst()) {
        pair_closed_flg = 0;
        return 0;
    }
    return !(pair_closed_flg && drv_mono_ms_get() - pair_closed_ms < TERM_PAIR_CLOSE_MS);
}

bool str_is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }
bool apk_kind(const char *kind) { return str_is(kind, "APK_WIFI") || str_is(kind, "APK_CLOUD"); }

mxml_node_t *find(mxml_node_t *top, const char *name)
{
    return mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
}

// The seconds of lock-out left at the last TERM_ERR_LOCKED of authen_user.
u32 authen_wait_sec = 0;

// Step 5: the user of name and code. The code goes to MOD_LOGIN first, so wrong codes count
// towards the source's lock-out (and a locked source is refused, TERM_ERR_LOCKED, not judged);
// then the user must carry that name and exactly that code. 0 accepted, else the ERROR code.
u32 authen_user(mxml_node_t *req, const char *name, const char *code, app_db_user_rec_t *out)
{
    mod_login_req_t lr = {};
    if (strlen(code) >= sizeof(lr.code_str)) return TERM_ERR_AUTH;
    lr.kind = MOD_LOGIN_KIND_TERM_CODE_FORCE;
    snprintf(lr.code_str, sizeof(lr.code_str), "%s", code);
    const char *source = app_xml_ElementGetAttr(req, "source");
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    snprintf(lr.ses_id_str, sizeof(lr.ses_id_str), "%s", source ? source : "");
    snprintf(lr.src_type_str, sizeof(lr.src_type_str), "%s", kind ? kind : "");
    term_code_src_set(&lr, source);
    mod_login_res_t res = {};
    term_login_fn(&lr, &res);
    memset(lr.code_str, 0, sizeof(lr.code_str));
    if (res.result == MOD_LOGIN_RES_INHIBITED) {
        authen_wait_sec = res.wait_sec;
        return TERM_ERR_LOCKED;
    }
    if (res.result != MOD_LOGIN_RES_ACCEPTED) return TERM_ERR_AUTH;
    char where[160];
    svc_db_qres_t q = nullptr;
    u32 found = my_sprintf(where, "name_str = '%q' AND code_str = '%q' AND del_flg = 0", name, code) &&
                app_db_user_rec_select(0, where, "id ASC", 0, 1, &q) && app_db_user_rec_fetch(out, &q);
    svc_db_qres_free(&q);
    memset(where, 0, sizeof(where));
    if (!found || !out->ena_flg || !out->app_ena_flg) return TERM_ERR_AUTH;
    return 0;
}

// The phone row of sn; 1 when found.
u32 apk_find(const char *sn, app_db_apk_rec_t *out)
{
    char where[160];
    svc_db_qres_t q = nullptr;
    u32 ok = my_sprintf(where, "sn_str = '%q'", sn) && app_db_apk_rec_select(0, where, "id ASC", 0, 1, &q) &&
             app_db_apk_rec_fetch(out, &q);
    svc_db_qres_free(&q);
    return ok;
}

// Step 6 in one transaction: the phone linked to the user (a new one inserted and named after its
// id). 1 when stored; *changed whether the row was made or rewritten.
u32 apk_store(const char *sn, u32 found, app_db_apk_rec_t *a, const app_db_user_rec_t *u, u32 *changed)
{
    *changed = 0;
    return svc_db_conn_atomic(SVC_DB_FILE, [&]() -> u32 {
        if (!found) {
            app_db_apk_rec_getdef(a);
            snprintf(a->sn_str, sizeof(a->sn_str), "%s", sn);
            a->user_id = u->id;
            if (!app_db_apk_rec_insert(a)) return 0;
            snprintf(a->name_str, sizeof(a->name_str), "Smartphone %lu", static_cast<unsigned long>(a->id));
            *changed = 1;
        }
        a->del_flg = 0;
        a->ena_flg = 1;
        a->user_id = u->id;
        u32 c = 0;
        if (!app_db_apk_rec_update(a, &c)) return 0;
        *changed |= c;
        return 1;
    });
}

// The refresh burst of PAIRING, in its order; the indications are built after the Response.
void pairing_burst(void)
{
    auto ind = [](u32 kind, const void *pay, u32 len, const char *target) {
        mod_term_ind_t i = {};
        if (target) snprintf(i.target, sizeof(i.target), "%.63s", target);
        i.kind = kind;
        if (pay && len) memcpy(i.pay, pay, len);
        if (!mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, &i, MOD_TERM_IND_SIZE))
            my_printf("[TERM] pairing_burst: indication %lu not queued\n", static_cast<unsigned long>(kind));
    };
    ind(TERM_IND_STATUS_CEN, nullptr, 0, nullptr);
    ind(TERM_IND_AREA_REFRESH, nullptr, 0, nullptr);
    ind(TERM_IND_STATUS_RTC, nullptr, 0, nullptr);
    const u32 local = mod_term_local_ses_cnt_get();
    ind(TERM_IND_STATUS_SESSION, &local, sizeof(local), nullptr);
    mod_send(MOD_POW, TERM_EVE_POW_ST_REQ, nullptr);
    mod_send(MOD_POW_BAT, TERM_EVE_POW_BAT_ST_REQ, nullptr);
    mod_send(MOD_GSM, TERM_EVE_GSM_ST_REQ, nullptr);
    mod_send(MOD_NETMAN, TERM_EVE_NETMAN_ST_REQ, nullptr);
    mod_ssh_status_ind(0);
    mod_ssh_status_ind(1);
    mod_zel_status_ind();
    mod_iot_status_ind();
}

void maint_to(const char *source)
{
    mod_term_ind_t i = {};
    snprintf(i.target, sizeof(i.target), "%.63s", source ? source : "");
    i.kind = TERM_IND_STATUS_MAINT;
    const u32 open = app_cen_exe_maint_tst() ? 1 : 0;
    memcpy(i.pay, &open, sizeof(open));                 // nobody left out
    if (!mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, &i, MOD_TERM_IND_SIZE))
        my_printf("[TERM] maint_to: indication not queued\n");
}

// The ERROR answer of an app's authentication; a lock-out as the login's Event words it as well:
// "res" INHIBITED, "desc" the seconds left.
int authen_error_cfm(mxml_node_t *rsp, u32 code)
{
    app_term_error_cfm(rsp, code);
    if (code == TERM_ERR_LOCKED) {
        app_xml_new_element_text(rsp, "res", "INHIBITED");
        app_xml_new_element_text(rsp, "desc", std::to_string(authen_wait_sec).c_str());
    }
    return 1;
}

}  // namespace

void term_pairing_burst(void) { pairing_burst(); }

void term_pairing_window_set(u32 open)
{
    mod_pnp_apk_pairing_ena(open ? 1 : 0);
    pair_closed_flg = open ? 0 : 1;
    pair_closed_ms = drv_mono_ms_get();
}

u32 term_b64_append(mxml_node_t *el, const char *data, u32 len)
{
    const u32 size = (len + 2) / 3 * 4 + 1;
    char *b = static_cast<char *>(my_malloc(size));
    u32 n = 0;
    if (!b || !util_base64_encode(b, size, &n, data, len)) {
        if (b) my_free(b);
        app_xml_NewText(el, 0, "");
        return 0;
    }
    b[n < size ? n : size - 1] = 0;
    app_xml_NewText(el, 0, b);
    my_free(b);
    return 1;
}

void term_file_b64_append(mxml_node_t *el, const char *name, u32 *budget, u32 *cut)
{
    std::string data;
    if (FILE *fp = fopen(name, "rb")) {
        char b[16384];
        size_t n;
        while (data.size() <= *budget && (n = fread(b, 1, sizeof(b), fp)) > 0) data.append(b, n);
        fclose(fp);
    }
    if (data.size() > *budget) {
        *budget = 0;
        (*cut)++;
        data.clear();
    }
    if (data.empty()) {
        app_xml_NewText(el, 0, "");
        return;
    }
    *budget -= static_cast<u32>(data.size());
    term_b64_append(el, data.data(), static_cast<u32>(data.size()));
}

u32 app_term_authen(mxml_node_t *req, u32 pairing_flg)
{
    const char *source = app_xml_ElementGetAttr(req, "source");
    const char *target = app_xml_ElementGetAttr(req, "target");
    mxml_node_t *auth = find(req, "Authentication");
    // 1: envelope and element
    if (!source || !target || strlen(source) >= TERM_ID_MAX || strlen(target) >= TERM_ID_MAX || !auth)
        return TERM_ERR_MALFORMED;
    // 2: both credentials
    const char *name = app_xml_ElementGetAttr(auth, "username");
    const char *code = app_xml_ElementGetAttr(auth, "password");
    if (!name || !code) return TERM_ERR_AUTH;
    // 3: meant for this panel
    std::string up(target);
    for (char &c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (up != (pairing_flg ? sys.short_sn_str : sys.udid_str)) return TERM_ERR_NOT_ALLOWED;
    // 4: the window and the brand, or a phone that may still speak
    app_db_apk_rec_t a = {};
    const u32 found = apk_find(source, &a);
    if (pairing_flg) {
        if (!pairing_open_tst()) return TERM_ERR_STATE;
        mxml_node_t *brand = find(req, "Brand");
        const char *bt = brand ? app_xml_get_element_value(brand) : "";
        char *end = nullptr;
        unsigned long b = strtoul(bt, &end, 10);
        if (!brand || !bt[0] || *end || b != TERM_BRAND) return TERM_ERR_BRAND;
    } else if (found ? (a.del_flg || !a.ena_flg || a.user_id == 0 || a.user_id == 0xFFFFFFFFu)
                     : !pairing_open_tst()) {
        // INFO never revives a deleted phone, enables a disabled one, or adds one outside the window
        return TERM_ERR_NOT_ALLOWED;
    }
    // 5: the user
    app_db_user_rec_t u = {};
    if (u32 r = authen_user(req, name, code, &u)) return r;
    // 6: the phone
    u32 changed = 0;
    if (!apk_store(source, found, &a, &u, &changed)) {
        my_printf("[TERM] app_term_authen: phone of user %lu not stored\n", static_cast<unsigned long>(u.id));
        return TERM_ERR_MALFORMED;
    }
    // 7: the window closes at the first pairing
    if (pairing_flg) {
        term_pairing_window_set(0);
        mod_term_ind_t i = {};
        i.kind = TERM_IND_PAIRING_DONE;
        snprintf(reinterpret_cast<char *>(i.pay), 33, "%s", u.name_str);
        snprintf(reinterpret_cast<char *>(i.pay) + 33, TERM_ID_MAX + 1, "%s", a.sn_str);
        if (!mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, &i, MOD_TERM_IND_SIZE))
            my_printf("[TERM] app_term_authen: pairing notice not queued\n");
    }
    // 8: the log, and the session speaks as the phone's user from now on
    if (pairing_flg || changed) app_db_log_save(LOG_EVE_APK_PAIR, 0, u.id, LOG_RES_OK, nullptr, nullptr);
    if (term_ses_t *s = term_ses_cur()) {
        term_ses_login(s, source, &u, MOD_LOGIN_KIND_CODE, 0);
        s->apk_id = a.id;
    }
    return 0;
}

u32 app_term_telegest_authen(mxml_node_t *req)
{
    char tok[29] = {};
    mod_cloud_telegest_token_gen_get(0, tok);
    tok[sizeof(tok) - 1] = 0;
    const char *source = app_xml_ElementGetAttr(req, "source");
    const u32 ok = tok[0] && source && strcmp(source, tok) == 0;
    memset(tok, 0, sizeof(tok));
    if (ok) {
        // from now on the session hears the web family's Events
        if (const term_ses_t *s = term_ses_cur()) mod_tcp_client_bcast_release(s->ses_id);
        return 0;
    }
    struct {
        u32 server_id, ena_flg;
        u8 rest[152];
    } n = {TERM_SERVER_WS_CLOUD, 0, {}};
    if (!mod_send(MOD_NETMAN, MOD_EVE_NETMAN_TCP_SERVER_ENA, &n))
        my_printf("[TERM] app_term_telegest_authen: remote-management slot not switched off\n");
    return TERM_ERR_NOT_ALLOWED;
}

namespace {
// The session's phone still paired, enabled and linked to a live user with app access (*user_id
// that user); with source, the phone must be the one it names. Every request of a phone asks: the
// flags of both rows in one read, not the two whole records.
u32 apk_ses_ok(const term_ses_t *s, const char *source, u32 *user_id)
{
    svc_db_qres_t q = nullptr;
    const svc_db_bind_t b = svc_db_bind_u32(s->apk_id);
    u32 ok = 0;
    if (s->apk_id &&
        svc_db_conn_query(SVC_DB_FILE, "SELECT a.del_flg, a.ena_flg, a.sn_str, a.user_id, u.del_flg, u.ena_flg, u.app_ena_flg "
                                       "FROM tbl_apk a JOIN tbl_user u ON u.id = a.user_id WHERE a.id = ?", &b, 1, &q) &&
        svc_db_step(q)) {
        u32 len = 0;
        const char *sn = svc_db_col_text(q, 2, &len);
        if (!sn || len >= sizeof(app_db_apk_rec_t::sn_str)) sn = "";   // as the record reads it
        *user_id = svc_db_col_u32(q, 3);
        ok = !svc_db_col_flg(q, 0) && svc_db_col_flg(q, 1) && (!source || strcmp(sn, source) == 0) && *user_id != 0xFFFFFFFFu &&
             !svc_db_col_flg(q, 4) && svc_db_col_flg(q, 5) && svc_db_col_flg(q, 6);
    }
    svc_db_qres_free(&q);
    return ok;
}

// The session's phone is no longer served: logged out, and its name unbound from the session, so
// that it hears nothing more meant for the phone; its next request is an unknown phone's.
void apk_ses_end(term_ses_t *s)
{
    my_printf("[TERM] apk_ses_end: phone %lu of session %lu no longer served\n", static_cast<unsigned long>(s->apk_id),
              static_cast<unsigned long>(s->ses_id));
    char name[sizeof(s->name)];
    snprintf(name, sizeof(name), "%s", s->name);
    s->apk_id = 0;
    term_ses_logout(s);
    mod_com_client_name_unbind(s->ses_id, name);
}
}  // namespace

u32 term_apk_ses_tst(term_ses_t *s, const char *source)
{
    if (!s || !s->apk_id || !source) return 0;
    app_db_user_rec_t u = {};
    if (!apk_ses_ok(s, source, &u.id) || (s->user_id != u.id && !app_db_user_load(&u))) {
        apk_ses_end(s);
        return 0;
    }
    // the phone's login lasts as long as its authenticated connection: no idle end
    if (s->user_id != u.id) term_ses_login(s, source, &u, MOD_LOGIN_KIND_CODE, 0);
    else s->last_req_sec = term_clock_fn();
    return 1;
}

void term_apk_ses_sweep(void)
{
    for (u32 i = 0; i < term_var.ses_cnt; i++) {
        term_ses_t *s = &term_var.ses[i];
        u32 user_id = 0;
        if (s->apk_id && !apk_ses_ok(s, nullptr, &user_id)) apk_ses_end(s);
    }
}

int app_term_pairing_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    const u32 apk = apk_kind(kind);
    const u32 code = apk ? app_term_authen(req, 1) : str_is(kind, "WS_CLOUD") ? app_term_telegest_authen(req) : 0;
    if (code) return authen_error_cfm(rsp, code);
    mxml_node_t *c = app_xml_NewElement(rsp, "Configuration");
    char *cfg = nullptr;
    // before a login a web page gets what it shows, without the users (personal data)
    const u32 users = term_right_private_tst(term_ses_cur());
    if (app_info_cfg_create(&cfg, apk, users) && cfg) {
        const u32 len = static_cast<u32>(strlen(cfg));
        term_b64_append(c, cfg, len);
        if (users && !app_info_save_configuration_ramdisk(cfg, len, apk))
            my_printf("[TERM] app_term_pairing_req_cfm: configuration copy not saved\n");
    } else {
        app_xml_NewText(c, 0, "");
    }
    if (cfg) my_free(cfg);
    pairing_burst();
    maint_to(app_xml_ElementGetAttr(req, "source"));
    return 1;
}

int app_term_info_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    const u32 code = apk_kind(kind) ? app_term_authen(req, 0) : str_is(kind, "WS_CLOUD") ? app_term_telegest_authen(req) : 0;
    if (code) return authen_error_cfm(rsp, code);
    char ver[16], cat[16];
    {
        sys_guard g(SYS_MUTEX_VER);
        snprintf(ver, sizeof(ver), "%s", sys.info.cfg_ver_str);
        snprintf(cat, sizeof(cat), "%s", sys.local_ver.str[SYS_VER_CATALOG]);
    }
    app_xml_new_element_text(rsp, "Cfg", ver);
    app_xml_new_element_text(rsp, "Catalog", cat);
    mxml_node_t *t = app_xml_NewElement(rsp, "TotalUsers");
    char n[16];
    snprintf(n, sizeof(n), "%lu", static_cast<unsigned long>(mod_term_local_ses_cnt_get()));
    app_xml_new_element_text(t, "Local", n);
    snprintf(n, sizeof(n), "%lu", static_cast<unsigned long>(mod_term_remote_ses_cnt_get()));
    app_xml_new_element_text(t, "Remote", n);
    return 1;
}
