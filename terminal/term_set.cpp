// term_set.cpp: the SET page of the MENU request: the panel settings (the settings row and three
// fields of the display and the power-supply unit) shown and changed through one element table,
// the follow-ups that tell the modules concerned, the installation wizard's maintenance session,
// and the factory erase's request (term_set_erase.cpp). Secrets are shown masked. MOD_TERM's thread.
#include "terminal/term_set.h"
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include "network/network.h"
#include "runtime/app.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "telephony/telephony.h"
#include "terminal/term_page.h"

// The volume follow-up calls through this pointer, so another function with the same signature can
// be put in place of svc_audo_vol_set. A return of 0 is logged there and does not change the
// answer to the SAVE.
int (*term_set_vol_fn)(u32 kind, u32 value) = svc_audo_vol_set;

namespace {
using namespace term_page;

constexpr u32 AUDO_VOL_SPK_DEF = 2;                     // the speaker's default level
constexpr u32 GSM_HW_V4 = 3;                            // the 4G modem, data over PPP
constexpr u32 SET_EVE_PSTN_INIT = 72;                   // MOD_PSTN: {u32 1} set the line up again
constexpr u32 SET_EVE_BUS_SIR_REFRESH = 181;            // MOD_BUS: the sirens' configuration again
// Bits 11 and 12 counted from zero: 2048 + 4096 = 6144. The SQL in app_term_set_followups carries
// the same number as text, and the static_assert beside it stops the build when this one is
// changed alone.
constexpr u32 SET_USER_POW_MSK = 6144;                  // notification kinds 11 and 12 (mains off, on)

// Each of these macros fills three initialisers, the record, the byte offset in it and the size,
// so a row reads name, form, record, offset, size, scale, groups. The size 4 must match the field,
// because u32_of and u32_put copy exactly one u32.
#define SET_U32(f) SET_REC_SET, static_cast<u16>(offsetof(app_db_set_rec_t, f)), 4
#define SET_STR(f) SET_REC_SET, static_cast<u16>(offsetof(app_db_set_rec_t, f)), static_cast<u16>(sizeof(app_db_set_rec_t::f))
// The offset counts from the start of the whole device row: that of par, plus that of the field
// inside the display's parameters.
#define DISP_U32(f) SET_REC_DISP, static_cast<u16>(offsetof(app_db_dev_rec_t, par) + offsetof(app_db_dev_par_disp_t, f)), 4
// No field stands behind such a row. Offset 0 would lead field() to the start of the settings row,
// so these elements are handled by name and never go through u32_put or text_put.
#define OWN SET_REC_SET, 0, 0

}  // namespace

// LOAD answers in the order of these rows. A number is stored as value * scale and shown as stored
// / scale, so scale must not be 0 for SET_FORM_NUM: periodic_ini_hour 8 is stored as 28800. An
// element that can be changed needs at least one group, since set_save takes a request that marks
// no group as unchanged and writes nothing.
const term_set_elem_t term_set_elem_tbl[] = {
    {"new_lang", SET_FORM_OWN, OWN, 0, 0},
    {"lang", SET_FORM_OWN, SET_STR(lang_str), 0, SET_GRP_LANG},
    {"new_region", SET_FORM_OWN, OWN, 0, 0},
    {"region", SET_FORM_OWN, SET_STR(region_str), 0, SET_GRP_REGION},
    {"step", SET_FORM_OWN, SET_U32(wizard_step), 0, SET_GRP_WIZARD},
    {"texit", SET_FORM_NUM, SET_U32(texit), 1, SET_GRP_GENERAL},
    {"tchime", SET_FORM_NUM, SET_U32(tchime), 1, SET_GRP_GENERAL},
    {"talarm", SET_FORM_NUM, SET_U32(talarm), 1, SET_GRP_GENERAL | SET_GRP_SIRENS},
    {"door_lock_ena", SET_FORM_FLAG, SET_U32(door_lock_ena_flg), 0, SET_GRP_GENERAL},
    {"periodic", SET_FORM_NUM, SET_U32(periodic_min), 60, SET_GRP_PERIODIC},
    {"spv_ena", SET_FORM_FLAG, SET_U32(spv_ena_flg), 0, SET_GRP_GENERAL},
    {"scan", SET_FORM_NUM, SET_U32(scan_sec), 1, SET_GRP_GENERAL | SET_GRP_BUS},
    {"wifi", SET_FORM_NUM, SET_U32(wifi_min), 1, SET_GRP_GENERAL},
    {"pow", SET_FORM_OWN, OWN, 0, SET_GRP_GENERAL},
    {"imq_ena", SET_FORM_FLAG, SET_U32(imq_ena_flg), 0, SET_GRP_BAT_QUEUE},
    {"and_match_ena", SET_FORM_FLAG, SET_U32(and_match_ena_flg), 0, SET_GRP_AREA_MATCH},
    {"cen_sir_ena", SET_FORM_FLAG, SET_U32(cen_sir_ena_flg), 0, SET_GRP_GENERAL},
    {"cen_reed_tamper_ena", SET_FORM_FLAG, SET_U32(cen_reed_tamper_ena_flg), 0, SET_GRP_GENERAL | SET_GRP_REED},
    {"email_ena", SET_FORM_FLAG, SET_U32(email_ena_flg), 0, SET_GRP_GENERAL},
    {"coerc_ena", SET_FORM_FLAG, SET_U32(coerc_ena_flg), 0, SET_GRP_GENERAL},
    {"coerc_tag_ena", SET_FORM_FLAG, SET_U32(coerc_tag_ena_flg), 0, SET_GRP_GENERAL},
    {"stdby_pow", SET_FORM_NUM, SET_U32(stdby_pow_sec), 1, SET_GRP_GENERAL},
    {"bright_stdby", SET_FORM_NUM, DISP_U32(brightness_stdby_perc), 1, SET_GRP_GENERAL},
    {"bright_run", SET_FORM_NUM, DISP_U32(brightness_run_perc), 1, SET_GRP_GENERAL},
    {"bright_maint", SET_FORM_NUM, DISP_U32(brightness_maint_perc), 1, SET_GRP_GENERAL},
    {"gsm_priority", SET_FORM_OWN, SET_U32(gsm_priority_flg), 0, SET_GRP_GENERAL},
    {"vol_local", SET_FORM_NUM, SET_U32(vol_local), 10, SET_GRP_GENERAL | SET_GRP_VOLUME},
    {"cen_sn", SET_FORM_OWN, OWN, 0, 0},
    {"periodic_ini_hour", SET_FORM_NUM, SET_U32(periodic_ini_secofday), 3600, SET_GRP_PERIODIC},
    {"cloud_ena", SET_FORM_FLAG, SET_U32(cloud_ena_flg), 0, SET_GRP_CLOUD},
    {"cloud_port", SET_FORM_PORT, SET_U32(cloud_port), 0, SET_GRP_CLOUD},
    {"cloud_pwd", SET_FORM_SECRET, SET_STR(cloud_pwd_str), 0, SET_GRP_CLOUD},
    {"cloud_code", SET_FORM_SECRET, SET_STR(cloud_code_str), 0, SET_GRP_CLOUD},
    {"cloud_push_msk", SET_FORM_EVE, SET_U32(cloud_push_msk), 0, SET_GRP_CLOUD},
    {"zel_cloud_tunnel_url", SET_FORM_TEXT, SET_STR(zel_cloud_tunnel_url_str), 0, SET_GRP_CLOUD},
    {"zel_cloud_tunnel_user", SET_FORM_TEXT, SET_STR(zel_cloud_tunnel_user_str), 0, SET_GRP_CLOUD},
    {"zel_cloud_api_url", SET_FORM_TEXT, SET_STR(zel_cloud_api_url_str), 0, SET_GRP_CLOUD},
    {"zel_cloud_api_port", SET_FORM_PORT, SET_U32(zel_cloud_api_port), 0, SET_GRP_CLOUD},
    {"zel_cloud_push_url", SET_FORM_TEXT, SET_STR(zel_cloud_push_url_str), 0, SET_GRP_CLOUD},
    {"zel_cloud_push_port", SET_FORM_PORT, SET_U32(zel_cloud_push_port), 0, SET_GRP_CLOUD},
    {"zel_cloud_push_user", SET_FORM_TEXT, SET_STR(zel_cloud_push_user_str), 0, SET_GRP_CLOUD},
    {"zel_cloud_push_pwd", SET_FORM_SECRET, SET_STR(zel_cloud_push_pwd_str), 0, SET_GRP_CLOUD},
    {"zel_cloud_api_ssl", SET_FORM_FLAG, SET_U32(zel_cloud_api_ssl_flg), 0, SET_GRP_CLOUD},
    {"zel_cloud_push_ssl", SET_FORM_FLAG, SET_U32(zel_cloud_push_ssl_flg), 0, SET_GRP_CLOUD},
    {"zel_cloud_monitor_ena", SET_FORM_MONITOR, SET_U32(zel_cloud_monitor_sec), 0, SET_GRP_CLOUD},
    {"tout_maint", SET_FORM_NUM, SET_U32(maint_tout_sec), 1, SET_GRP_GENERAL},
    {"tout_maint_ena", SET_FORM_FLAG, SET_U32(maint_tout_ena_flg), 0, SET_GRP_GENERAL},
    {"zel_cloud_telegest_tunnel_url", SET_FORM_TEXT, SET_STR(zel_cloud_telegest_tunnel_url_str), 0, SET_GRP_CLOUD},
    {"zel_automation_ena", SET_FORM_FLAG, SET_U32(zel_automation_ena_flg), 0, SET_GRP_CLOUD},
    {"zel_automation_st_ena", SET_FORM_FLAG, SET_U32(zel_automation_st_ena_flg), 0, SET_GRP_GENERAL},
    {"zel_iot_ena", SET_FORM_FLAG, SET_U32(zel_iot_ena_flg), 0, SET_GRP_IOT},
    {"wifi_internet_reboot_ena", SET_FORM_FLAG, SET_U32(wifi_internet_reboot_ena_flg), 0, SET_GRP_GENERAL},
    {"wifi_gateway_reboot_ena", SET_FORM_FLAG, SET_U32(wifi_gateway_reboot_ena_flg), 0, SET_GRP_GENERAL},
    {"zel_iot_therm_mode", SET_FORM_FLAG, SET_U32(zel_iot_therm_mode), 0, SET_GRP_GENERAL},
    {"theme_selector", SET_FORM_NUM, SET_U32(zel_tile_theme_type_id), 1, SET_GRP_GENERAL},
    {"telegest_port", SET_FORM_SHOWN, SET_U32(telegest_port), 0, 0},
    {"cloud_pow_down_ena", SET_FORM_FLAG, SET_U32(cloud_pow_down_ena_flg), 0, SET_GRP_GENERAL | SET_GRP_POW_DOWN},
};
const u32 term_set_elem_cnt = sizeof(term_set_elem_tbl) / sizeof(term_set_elem_tbl[0]);

namespace {

u8 *field(term_set_ctx_t &c, const term_set_elem_t &e)
{
    // Whatever is neither the settings nor the display record falls to the power-supply row, so a
    // new record kind needs its own branch here.
    u8 *base = e.rec == SET_REC_SET    ? reinterpret_cast<u8 *>(&c.set)
               : e.rec == SET_REC_DISP ? reinterpret_cast<u8 *>(&c.disp)
                                       : reinterpret_cast<u8 *>(&c.pow);
    return base + e.ofs;
}
// The cast only lets both overloads share one calculation; the result is const again, so nothing
// is written through it.
const u8 *field(const term_set_ctx_t &c, const term_set_elem_t &e) { return field(const_cast<term_set_ctx_t &>(c), e); }
u32 u32_of(const term_set_ctx_t &c, const term_set_elem_t &e)
{
    u32 v;
    // The field is known only by its byte offset, so it is copied out rather than read through a
    // cast pointer.
    memcpy(&v, field(c, e), sizeof(v));
    return v;
}
// 1 when the stored field changed.
u32 u32_put(term_set_ctx_t *c, const term_set_elem_t &e, u32 v)
{
    // An equal value reports no change, so its groups stay unmarked and its follow-ups do not run.
    if (u32_of(*c, e) == v) return 0;
    memcpy(field(*c, e), &v, sizeof(v));
    return 1;
}
// 1 when the stored text changed, 0 when it is the same, TERM_SET_REFUSED when it does not fit.
u32 text_put(term_set_ctx_t *c, const term_set_elem_t &e, const char *v)
{
    char *f = reinterpret_cast<char *>(field(*c, e));
    // The >= keeps room for the terminator: a field of 16 bytes takes at most 15 characters. The
    // test comes before the copy, so a refused text leaves the field as it was.
    if (strlen(v) >= e.size || !term_page::text_clean(v)) return TERM_SET_REFUSED;
    if (strcmp(f, v) == 0) return 0;
    memcpy(f, v, strlen(v) + 1);
    return 1;
}
// The groups of a text element's put.
u32 text_grp(u32 put, const term_set_elem_t &e) { return put == TERM_SET_REFUSED ? put : put ? e.grp : 0; }

// An unsigned decimal of at most max_digits digits that fits 32 bits.
bool dec_rd(const char *t, u32 *out, u32 max_digits = 10)
{
    // Leading zeros count as digits, so with the default limit an 11-digit text is refused even
    // when its value is small. Null and empty texts are refused too, and out is written only on
    // success.
    if (!t || !t[0] || strlen(t) > max_digits) return false;
    u64 v = 0;
    for (const char *p = t; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        // Ten digits reach at most 9999999999, which a u64 holds, so the sum cannot wrap before it
        // is compared with UINT_MAX: 4294967295 passes, 4294967296 does not.
        v = v * 10 + static_cast<u32>(*p - '0');
    }
    if (v > UINT_MAX) return false;
    *out = static_cast<u32>(v);
    return true;
}
// A signed decimal.
bool sdec_rd(const char *t, s32 *out)
{
    u32 v = 0;
    // A lone "-" leaves an empty text, which dec_rd refuses, and a null text reaches dec_rd
    // unchanged. The magnitude is limited to INT_MAX, so -2147483647 is the lowest value read and
    // the negation cannot overflow.
    const bool neg = t && t[0] == '-';
    if (!dec_rd(neg ? t + 1 : t, &v) || v > static_cast<u32>(INT_MAX)) return false;
    *out = neg ? -static_cast<s32>(v) : static_cast<s32>(v);
    return true;
}

std::string dec_str(u32 v) { return std::to_string(v); }

const term_set_elem_t *elem_get(const char *name)
{
    for (u32 i = 0; i < term_set_elem_cnt; i++)
        if (strcmp(term_set_elem_tbl[i].name, name) == 0) return &term_set_elem_tbl[i];
    return nullptr;
}

// The three rows; 0 when one cannot be read.
u32 ctx_rd(term_set_ctx_t *c)
{
    // The chain stops at the first row that fails, so the context may then be partly filled; both
    // callers answer ERROR and use none of it.
    return app_db_dev_unique_info_get(&c->disp, "ALARM", "ALA003") && app_db_dev_unique_info_get(&c->pow, "ALARM", "ALA101") &&
           app_db_set_load(&c->set);
}

// The first enabled installer: the wizard's login.
u32 installer_get(app_db_user_rec_t *u)
{
    // Starts as null because the result is released on every path, also when the select failed and
    // no fetch was made.
    svc_db_qres_t q = nullptr;
    const u32 ok = app_db_user_rec_select(0, "role = 1 AND del_flg = 0 AND ena_flg = 1", "id ASC", 0, 1, &q) &&
                   app_db_user_rec_fetch(u, &q);
    svc_db_qres_free(&q);
    return ok;
}

// Remembered so that the end of the wizard logs out this session only, and not one whose user had
// logged in by other means. wizard_step_show sets it and app_term_set_followups clears it.
u32 wizard_ses_id;                  // the session logged in by the wizard's LOAD, 0 none

// The wizard's step, or -1: during the wizard only the local screen owns its maintenance session
// and holds the installer's rights for it.
s32 wizard_step_show(mxml_node_t *req, u32 step)
{
    // A step above 15 means the wizard is over: the step is shown to every source, and neither the
    // maintenance state nor the session is touched.
    if (step > 15) return static_cast<s32>(step);
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    const char *source = app_xml_ElementGetAttr(req, "source");
    if (!kind || strcmp(kind, "WS_LOCAL") != 0 || !source || !source[0]) return -1;
    app_db_user_rec_t inst = {};
    const u32 have_inst = installer_get(&inst);
    // Maintenance comes before the login: when it is not granted the page shows -1 and the session
    // keeps its present user. Without an enabled installer it is asked for with user id 0, and no
    // login follows.
    if (!app_cen_exe_maint_set(1, source, kind, have_inst ? inst.id : 0)) return -1;
    term_ses_t *ses = term_ses_cur();
    // A session that already belongs to an installer is left alone, so a repeated LOAD does not
    // log in again and wizard_ses_id keeps its value.
    if (ses && have_inst && (!ses->user_id || ses->role != UTIL_PNL_USER_ROLE_INST)) {
        term_ses_login(ses, source, &inst, MOD_LOGIN_KIND_SETTINGS_INST, 0);
        wizard_ses_id = ses->ses_id;
    }
    return static_cast<s32>(step);
}

void set_load(mxml_node_t *req, mxml_node_t *rsp)
{
    term_set_ctx_t c = {};
    if (!ctx_rd(&c)) {
        res_add(rsp, "ERROR");
        return;
    }
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    // An empty stored text means that no choice has been made yet; new_lang and new_region report
    // this as 1.
    const bool lang_new = !c.set.lang_str[0], region_new = !c.set.region_str[0];
    char region[16] = "";
    // The stored region comes first, then the default for the stored language. With neither, or
    // when no default is found, the region is shown empty.
    if (!region_new) snprintf(region, sizeof(region), "%s", c.set.region_str);
    else if (!lang_new && !app_info_lang_to_region_def_eva(c.set.lang_str, region, sizeof(region))) region[0] = 0;
    // The priority is a choice between two units, so it is shown as 0 or 1 only when both are
    // present and as -1 otherwise.
    const bool gsm_both = app_db_dev_unique_info_get(nullptr, "ALARM", "ALA004") && app_db_dev_unique_info_get(nullptr, "ALARM", "ALA005");
    for (u32 i = 0; i < term_set_elem_cnt; i++) {
        const term_set_elem_t &e = term_set_elem_tbl[i];
        const std::string n = e.name;
        // Elements with a general form are shown by app_term_set_elem_show, which also masks the
        // secrets; the form then decides only which length and value bounds go with the text. The
        // SET_FORM_OWN rows are told apart by name below, and a new one needs a branch here and,
        // if it can be changed, one in own_apply.
        if (e.form != SET_FORM_OWN) {
            const std::string v = app_term_set_elem_show(c, e);
            if (e.form == SET_FORM_PORT || e.form == SET_FORM_SHOWN)
                app_xml_NewText(app_xml_new_element_with_len_bounds_val_bounds(par, e.name, 1, 5, 1, 65535), 0, v.c_str());
            else if (e.form == SET_FORM_TEXT || e.form == SET_FORM_SECRET)
                bounded_add(par, e.name, v.c_str(), 0, e.size - 1);
            else text_add(par, e.name, v.c_str());
        } else if (n == "new_lang") {
            text_add(par, e.name, lang_new ? "1" : "0");
        } else if (n == "lang") {
            text_add(par, e.name, lang_new ? APP_INFO_LANG_DEF_STR : c.set.lang_str);
        } else if (n == "new_region") {
            text_add(par, e.name, region_new ? "1" : "0");
        } else if (n == "region") {
            text_add(par, e.name, region);
        } else if (n == "step") {
            // Showing the step is not a plain read: while the wizard runs, this call puts the unit
            // into maintenance for the local screen and may log the installer in.
            text_add(par, e.name, std::to_string(wizard_step_show(req, c.set.wizard_step)).c_str());
        } else if (n == "pow") {
            u32_add(par, e.name, c.pow.par.pow.delay);
        } else if (n == "gsm_priority") {
            text_add(par, e.name, gsm_both ? (c.set.gsm_priority_flg ? "1" : "0") : "-1");
        } else if (n == "cen_sn") {
            text_add(par, e.name, sys.sn_str);
        }
    }
    res_add(rsp, "LOADED");
}

// One element of a SAVE by the page's own rules; the groups it marks.
u32 own_apply(term_set_ctx_t *c, const term_set_elem_t &e, const char *v)
{
    const std::string n = e.name;
    u32 x = 0;
    // An element without a value leaves its field alone and marks nothing.
    if (!v) return 0;
    if (n == "lang" || n == "region") return text_grp(text_put(c, e, v), e);
    if (n == "step") {
        s32 s = 0;
        // A signed number is read here because LOAD can show -1.
        if (!sdec_rd(v, &s)) return TERM_SET_REFUSED;
        // once the wizard is over its step stays: the same step again changes nothing
        if (c->set.wizard_step > 15) return static_cast<u32>(s) == c->set.wizard_step ? 0 : TERM_SET_REFUSED;
        // Only the low byte is kept, so -1 is stored as 255, which is above 15 and ends the
        // wizard. From then on 255 is accepted as the same step, while -1 is refused, because the
        // comparison above uses the value before it is cut.
        return u32_put(c, e, static_cast<u32>(s) & 0xFF) ? e.grp : 0;
    }
    if (n == "gsm_priority") {
        // Any number but 0 is stored as 1. The -1 that LOAD shows without both units is not an
        // unsigned decimal, so sending it back refuses the whole SAVE.
        if (!dec_rd(v, &x)) return TERM_SET_REFUSED;
        return u32_put(c, e, x ? 1 : 0) ? e.grp : 0;
    }
    if (n == "pow") {
        if (!dec_rd(v, &x)) return TERM_SET_REFUSED;
        app_db_dev_par_pow_t &p = c->pow.par.pow;
        // One number drives two fields: 30 gives a delay of 30 with the flag on, 0 gives a delay
        // of 0 with the flag off. Both are compared, so a flag that disagrees with its delay is
        // still put right when the same delay is sent.
        if (p.delay == x && p.ena_flg == (x != 0)) return 0;
        p.delay = x;
        p.ena_flg = x != 0;
        return e.grp;
    }
    return 0;                       // shown only
}

// The texts that become the tunnel client's host or user.
bool tunnel_arg_tst(const term_set_elem_t &e)
{
    // A leading '-' in one of these texts could be read as an option by the client's command line,
    // so set_save tests them before the general rules. Another setting that ends up as a tunnel
    // argument has to be added to this list.
    return !strcmp(e.name, "zel_cloud_tunnel_url") || !strcmp(e.name, "zel_cloud_tunnel_user") ||
           !strcmp(e.name, "zel_cloud_telegest_tunnel_url");
}

void set_save(mxml_node_t *req, mxml_node_t *rsp)
{
    term_set_ctx_t c = {};
    if (!ctx_rd(&c)) {
        res_add(rsp, "ERROR");
        return;
    }
    // Copied before any element is applied, because the follow-ups need the old values to tell a
    // flag being switched off from one that was off already.
    const app_db_set_rec_t before = c.set;
    u32 grp = 0;
    // The walk goes through the whole request at any depth and picks the elements whose direct
    // parent is "par". Names missing from the table are passed over, not refused. When an element
    // is repeated, the last value stands.
    for (mxml_node_t *n = mxmlWalkNext(req, req, MXML_DESCEND); n; n = mxmlWalkNext(n, req, MXML_DESCEND)) {
        if (mxmlGetType(n) != MXML_ELEMENT) continue;
        mxml_node_t *parent = mxmlGetParent(n);
        const char *pn = parent ? mxmlGetElement(parent) : nullptr;
        if (!pn || strcmp(pn, "par") != 0) continue;
        const term_set_elem_t *e = elem_get(mxmlGetElement(n));
        if (!e) continue;
        const char *v = app_xml_get_element_value(n);
        // Tested before the value is applied, so the refusal names the element and leaves the
        // stored rows untouched.
        if (v && tunnel_arg_tst(*e) && !mod_ssh_arg_ok_tst(v)) {
            my_printf("[TERM] app_term_menu_set_req_cfm: %s starting with '-' refused, nothing saved\n", e->name);
            refused_add(rsp, e->name);
            return;
        }
        // Changes go into the local context only, which is why a refusal further on can simply
        // return: no row has been written yet.
        const u32 g = e->form == SET_FORM_OWN ? own_apply(&c, *e, v) : app_term_set_elem_apply(&c, *e, v);
        if (g == TERM_SET_REFUSED) {
            // one value refused: nothing of the request is stored
            my_printf("[TERM] app_term_menu_set_req_cfm: %s refused, nothing saved\n", e->name);
            refused_add(rsp, e->name);
            return;
        }
        // TERM_SET_REFUSED shares the u32 with the group bits, so it has to be caught above and
        // must never be merged into grp.
        grp |= g;
    }
    // Every value equalled the stored one, or nothing was recognised: the answer is SAVED, with no
    // write and no follow-up.
    if (!grp) {
        res_add(rsp, "SAVED");
        return;
    }
    u32 chg = 0;
    // The follow-ups read the database and tell other modules, so they start only after all three
    // writes succeeded. The chain stops at the first write that fails, and chg is needed only for
    // the call.
    if (!app_db_set_save(&c.set) || !app_db_dev_rec_update(&c.pow, &chg) || !app_db_dev_rec_update(&c.disp, &chg)) {
        my_printf("[TERM] app_term_menu_set_req_cfm: settings not written\n");
        res_add(rsp, "ERROR");
        return;
    }
    const char *source = app_xml_ElementGetAttr(req, "source");
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    const u32 zone_ok = app_term_set_followups(grp, c, before, {source ? source : "", kind ? kind : ""});
    // the rest is stored; the clock's zone was refused, and the answer says so
    text_add(rsp, "res", zone_ok ? "SAVED" : "ERROR");
    // There is one description for two possible messages: a refused zone goes before the language
    // change, so "LANG" is sent only when the zone raised no error.
    text_add(rsp, "desc", !zone_ok ? TERM_SET_DESC_TZONE : (grp & SET_GRP_LANG) ? "LANG" : "");
    if (grp & SET_GRP_LANG) sys.kbd_refresh_flg = 1;
}

void followup_cloud(const app_db_set_rec_t &s)
{
    // This runs for a change to any element of the cloud group, a password or port as well as
    // cloud_ena, so each call below passes on the present state, not a transition. On the 4G
    // modem, the cloud's PPP run is on only when the cloud is enabled, the modem's data is enabled
    // and mod_ppp_internet_run_tst(1) gives 0; otherwise the same call switches it off.
    if (sys.gsm_hw_type == GSM_HW_V4) {
        app_db_dev_rec_t gsm = {};
        const u32 data = app_db_dev_unique_info_get(&gsm, "ALARM", "ALA004") && gsm.par.gsm.data_ena_flg;
        mod_ppp_run_set(PPP_RUN_CLOUD, s.cloud_ena_flg && data && !mod_ppp_internet_run_tst(1));
    }
    if (!app_info_revealcode_update()) my_printf("[TERM] app_term_set_followups: device information not written\n");
    mod_ssh_ena(s.cloud_ena_flg, 0, 0);
    mod_ssh_ena(0, 1, 0);
    app_db_exe_zel_push_flush(app_cen_exe_area_capability_get());
    mod_app_wifi_update(1);
}

// The region's default zone for a clock that has none: applied first, stored only once applied;
// 0 when it could not be applied (the answer says so).
u32 followup_region(const app_db_set_rec_t &s)
{
    u32 ok = 1;
    app_db_dev_rec_t clk = {};
    // A zone that is already set is kept: a new region only fills an empty one. A clock row that
    // cannot be read also counts as nothing to do and not as a refusal.
    if (!app_db_dev_unique_info_get(&clk, "ALARM", "ALA100") || clk.par.clk.tzone[0]) return 1;
    char zone[sizeof(clk.par.clk.tzone)] = "";
    if (!app_info_region_to_timezone_def_eva(s.region_str, zone, sizeof(zone)) || !zone[0]) {
        // A region without a default zone is logged only; ok stays 1 and the SAVE still answers
        // SAVED.
        my_printf("[TERM] app_term_set_followups: no time zone for region %s\n", s.region_str);
    } else if (!mod_rtc_date_time_put(nullptr, "", zone, clk.par.clk.dst)) {
        my_printf("[TERM] app_term_set_followups: zone %s not applied, not stored\n", zone);
        ok = 0;
    } else {
        // zone has the size of the field, so the whole array is copied, terminator included. A
        // failed write after this is logged and not reported, since the clock already runs with
        // the zone.
        memcpy(clk.par.clk.tzone, zone, sizeof(zone));
        u32 chg = 0;
        if (!app_db_dev_rec_update(&clk, &chg)) my_printf("[TERM] app_term_set_followups: clock not written\n");
    }
    if (sys.pstn_present_flg) {
        const u32 on = 1;
        mod_send(MOD_PSTN, SET_EVE_PSTN_INIT, &on);
    }
    return ok;
}

}  // namespace

u32 app_term_set_elem_apply(term_set_ctx_t *c, const term_set_elem_t &e, const char *v)
{
    u32 x = 0;
    if (!v) return 0;
    // Gives the element's groups when the stored number changed and 0 when it did not, so each
    // numeric form below reports in the same way.
    const auto put = [&](u32 val) { return u32_put(c, e, val) ? e.grp : 0; };
    switch (e.form) {
    case SET_FORM_NUM:
        // The division tests the product before it is formed. With scale 3600 the limit is
        // 1193046, stored as 4294965600; 1193047 would pass 32 bits and is refused.
        if (!dec_rd(v, &x) || x > UINT_MAX / e.scale) return TERM_SET_REFUSED;
        return put(x * e.scale);
    case SET_FORM_FLAG: return dec_rd(v, &x) ? put(x ? 1 : 0) : TERM_SET_REFUSED;
    // The page sends only on or off, while the field holds seconds: any number but 0 stores
    // TERM_SET_MONITOR_SEC, and showing turns any stored time back into "1".
    case SET_FORM_MONITOR: return dec_rd(v, &x) ? put(x ? TERM_SET_MONITOR_SEC : 0) : TERM_SET_REFUSED;
    // The five-digit limit counts leading zeros: "00080" is port 80, "000080" is refused. Port 0
    // is refused as well.
    case SET_FORM_PORT: return dec_rd(v, &x, 5) && x >= 1 && x <= 65535 ? put(x) : TERM_SET_REFUSED;
    case SET_FORM_SECRET:
        // LOAD sends the mask in place of the secret, so a page that returns it unchanged must
        // leave the stored text alone. It follows that the mask itself cannot be stored as a
        // secret.
        if (strcmp(v, TERM_SECRET_MASK) == 0) return 0;
        return text_grp(text_put(c, e, v), e);
    case SET_FORM_TEXT: return text_grp(text_put(c, e, v), e);
    case SET_FORM_EVE: {
        // The test has to come before the copy, which has no bound of its own: b takes
        // UTIL_PNL_EVE_NUM characters, and its zero fill supplies the terminator.
        if (!term_page::eve_text_ok(v)) return TERM_SET_REFUSED;
        char b[UTIL_PNL_EVE_NUM + 1] = {};
        memcpy(b, v, strlen(v));
        return util_pnl_eve_str_to_msk(&x, b) ? put(x) : TERM_SET_REFUSED;
    }
    case SET_FORM_SHOWN: case SET_FORM_OWN: return 0;
    }
    return 0;
}

std::string app_term_set_elem_show(const term_set_ctx_t &c, const term_set_elem_t &e)
{
    switch (e.form) {
    // The division drops the remainder: a stored periodic of 90 minutes is shown as 1, and saving
    // that 1 would store 60.
    case SET_FORM_NUM: return dec_str(u32_of(c, e) / e.scale);
    case SET_FORM_FLAG: case SET_FORM_MONITOR: return u32_of(c, e) ? "1" : "0";
    case SET_FORM_PORT: case SET_FORM_SHOWN: return dec_str(u32_of(c, e));
    case SET_FORM_TEXT: return reinterpret_cast<const char *>(field(c, e));
    // Only the first byte is looked at, so the page learns whether a secret is set but neither its
    // text nor its length.
    case SET_FORM_SECRET: return field(c, e)[0] ? TERM_SECRET_MASK : "";
    case SET_FORM_EVE: {
        char t[UTIL_PNL_EVE_NUM + 1] = "";
        // A failed conversion may leave part of a text behind, so it is shown as empty.
        if (!util_pnl_msk_to_eve_str(t, u32_of(c, e))) t[0] = 0;
        return t;
    }
    case SET_FORM_OWN: return "";
    }
    return "";
}

// Expects c to be stored already and before to hold the settings row as it was. Each step depends
// on its own group, and a failure is logged without stopping or undoing the others; only the
// region's zone reaches the return value.
u32 app_term_set_followups(u32 grp, const term_set_ctx_t &c, const app_db_set_rec_t &before, const term_set_who_t &who)
{
    u32 zone_ok = 1;
    const app_db_set_rec_t &s = c.set;
    // Acts only when the flag goes from 1 to 0. The mask clears bits 11 and 12 in every user's
    // cld_msk and keeps the others: 6145 becomes 1.
    if ((grp & SET_GRP_POW_DOWN) && !s.cloud_pow_down_ena_flg && before.cloud_pow_down_ena_flg &&
        !svc_db_exec("UPDATE tbl_user SET cld_msk = cld_msk & ~6144", nullptr))
        my_printf("[TERM] app_term_set_followups: app masks not cleared\n");
    static_assert(SET_USER_POW_MSK == 6144);
    // With the tamper contact switched off, both units are reported as no longer tampered, so that
    // a tamper raised earlier does not stay active. A unit that cannot be read is skipped.
    if ((grp & SET_GRP_REED) && !s.cen_reed_tamper_ena_flg)
        for (const char *sub : {"ALA001", "ALA020"}) {
            mod_cen_dev_act_t act = {};
            if (!app_db_dev_unique_info_get(&act.dev, "ALARM", sub)) continue;
            act.eve_msk = VDEV_TAMPER_B_BIT;
            act.on_flg = 0;
            mod_send(MOD_CEN, MOD_EVE_CEN_DEV_ACT, &act);
        }
    if (grp & SET_GRP_CLOUD) followup_cloud(s);
    if (grp & SET_GRP_IOT) {
        app_netman_server_ena(TCP_SERVER_ZEL_IOT, s.zel_iot_ena_flg);
        mod_iot_ena(s.zel_iot_ena_flg);
    }
    if ((grp & SET_GRP_VOLUME) && !term_set_vol_fn(AUDO_VOL_SPK_DEF, s.vol_local))
        my_printf("[TERM] app_term_set_followups: speaker level not set\n");
    // The group is marked by a change in either direction, so the queue is emptied when the
    // setting is switched on as well as off. The area matching below works the same way.
    if ((grp & SET_GRP_BAT_QUEUE) && !svc_db_ram_exec("DELETE FROM tbl_exe_vdev_eve_bat", nullptr))
        my_printf("[TERM] app_term_set_followups: battery queue not emptied\n");
    if ((grp & SET_GRP_AREA_MATCH) && !svc_db_ram_exec("UPDATE tbl_exe_area SET and_area_a_msk = 0, and_area_b_msk = 0", nullptr))
        my_printf("[TERM] app_term_set_followups: area matching not cleared\n");
    // The texts are loaded again after any language change, but app_info_lang_apply follows only
    // when the load succeeded and the wizard has not reached its last step.
    if (grp & SET_GRP_LANG) {
        // one step: the texts loaded before stay until the new ones replace them
        if (!app_info_init(1, s.lang_str, s.cfg_ver, s.kbd_cfg_ver)) my_printf("[TERM] app_term_set_followups: language %s not loaded\n", s.lang_str);
        else if (s.wizard_step != TERM_SET_WIZARD_DONE) app_info_lang_apply();
    }
    if (grp & SET_GRP_REGION) zone_ok = followup_region(s);
    if (grp & SET_GRP_PERIODIC) {
        const mod_periodic_sched_t p = {.anchor_flg = 1};
        mod_send(MOD_PERIODIC, MOD_EVE_PERIODIC_SCHED, &p);
    }
    // The step marks its group only when it changes, so this block runs once, on the SAVE that
    // stores the last step. It ends what wizard_step_show began: the maintenance state first, then
    // the login.
    if ((grp & SET_GRP_WIZARD) && s.wizard_step == TERM_SET_WIZARD_DONE) {
        mod_term_ind_t ind = {};
        ind.kind = TERM_IND_STATUS_RTC;
        mod_term_ind_send(&ind);
        app_cen_exe_maint_set(0, who.source, who.kind, 0);
        sys_flg_set(sys.wizard_done_flg, 1);            // the engine runs from now on
        term_ses_t *ses = term_ses_cur();
        // Logs out only the session that the wizard itself logged in. The id is cleared afterwards
        // in any case, so a later session cannot be taken for it.
        if (ses && wizard_ses_id && ses->ses_id == wizard_ses_id) term_ses_logout(ses);
        wizard_ses_id = 0;
        my_printf("[TERM] app_term_set_followups: set-up wizard done\n");
    }
    if (grp & SET_GRP_SIRENS) mod_send(MOD_BUS, SET_EVE_BUS_SIR_REFRESH, nullptr);
    if (grp & SET_GRP_BUS) {
        // The message puts a tries byte before the device row, and pad spells out the bytes after
        // it. Everything starts as zero, so tries is sent as 0.
        struct {
            u8 tries, pad[3];
            app_db_dev_rec_t dev;
        } cfg = {};
        if (app_db_dev_unique_info_get(&cfg.dev, "ALARM", "ALA050")) mod_send(MOD_BUS, MOD_EVE_BUS_CFG, &cfg);
    }
    return zone_ok;
}

int app_term_menu_set_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    // act must not be null, since it goes straight to strcmp. An act that matches none of the
    // three adds nothing to the response and still returns 1.
    if (!strcmp(act, "LOAD")) set_load(req, rsp);
    else if (!strcmp(act, "SAVE")) set_save(req, rsp);
    else if (!strcmp(act, "ERASE")) {
        res_add(rsp, "ERASING");
        app_term_set_erase_req();
    }
    return 1;
}
