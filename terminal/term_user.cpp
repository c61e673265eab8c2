// term_user.cpp: the USER page of the MENU request: listing, proposing, saving and deleting users,
// the login with a code (MOD_LOGIN) that logs the session in, the logout, the phone-app pairing
// window; and its two Events, the login result and the end of a pairing. Codes never leave the
// panel: answers and Events show TERM_SECRET_MASK in their place. MOD_TERM's thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/util.h"
#include "terminal/mod_term.h"
#include "terminal/term_page.h"


// Answers the user-administration requests of the menu: app_term_menu_user_req_cfm compares the
// action word and calls one handler, which reads or changes the user tables and fills the XML
// answer. Saving checks an item completely (field bounds, role rights, clashes with other users)
// before it opens a transaction, so a refused item writes nothing. Deleting is only requested
// here, through a message to MOD_CEN. A login runs through the replaceable term_login_fn, may
// update the current session, and sends its result to MOD_CEN, while the answer itself says only
// that the login is being handled. Two further entry points build the Events for a login result
// and for a finished pairing.
int (*term_login_fn)(mod_login_req_t *req, mod_login_res_t *res) = mod_login_req_cfm;

namespace {
using namespace term_page;

// The length bounds that LOAD and NEW advertise for the user's texts; SAVE holds to them.
constexpr u32 USER_NAME_MIN = 1, USER_NAME_MAX = 32, USER_CODE_MIN = 5, USER_CODE_MAX = 6, USER_TEL_MAX = 32,
              USER_EMAIL_MAX = 48;

// An empty code stays empty, so a reader can tell a user without a code from one whose code is
// hidden. user_apply recognises the same mask when it comes back and leaves the stored code alone.
const char *masked(const char *code) { return code && code[0] ? TERM_SECRET_MASK : ""; }

std::string role_str(u32 role)
{
    char t[16] = "";
    // A failed conversion yields an empty text, whatever the helper may have left in the buffer.
    if (!util_pnl_user_role_id_to_str(role, t, sizeof(t))) t[0] = 0;
    return t;
}
std::string area_str(u32 msk)
{
    char t[UTIL_PNL_AREA_MAX + 1] = "";
    if (!util_pnl_msk_to_area_str(t, msk, 0)) t[0] = 0;
    return t;
}
std::string eve_str(u32 msk)
{
    char t[21] = "";
    if (!util_pnl_msk_to_eve_str(t, msk)) t[0] = 0;
    return t;
}
// The text is copied into a local buffer first, which turns NULL into an empty text and cuts
// anything longer than the buffer. Nothing is reported here, so user_apply checks the text with
// area_text_ok before calling.
u32 area_msk(const char *t)
{
    char b[UTIL_PNL_AREA_MAX + 1] = {};
    snprintf(b, sizeof(b), "%s", t ? t : "");
    u32 m = 0;
    util_pnl_area_str_to_msk(&m, b);
    return m;
}
u32 eve_msk(const char *t)
{
    char b[21] = {};
    snprintf(b, sizeof(b), "%s", t ? t : "");
    u32 m = 0;
    util_pnl_eve_str_to_msk(&m, b);
    return m;
}
std::string tslot_str(u32 msk)
{
    // Bit 0 is the leftmost character and the text is always ten long: mask 5 (bits 0 and 2) gives
    // "1010000000".
    std::string s(10, '0');
    for (u32 i = 0; i < 10; i++)
        if (msk & (1u << i)) s[i] = '1';
    return s;
}
u32 tslot_msk(const char *t)
{
    u32 m = 0;
    // The reverse of tslot_str: "101" gives 1 + 4 = 5. A short text leaves the remaining slots at
    // 0, NULL gives 0, and characters after the tenth are ignored.
    for (u32 i = 0; t && t[i] && i < 10; i++)
        if (t[i] == '1') m |= 1u << i;
    return m;
}

// The user's fields shared by LOAD, NEW and the login Event (the code masked).
void user_head_add(mxml_node_t *it, const app_db_user_rec_t &u, u32 name_min)
{
    // This is the database key; the "id" attribute that user_load puts on the item is only its
    // position in the list.
    u32_add(it, "id", u.id);
    bounded_add(it, "name", u.name_str, name_min, USER_NAME_MAX);
    bounded_add(it, "code", masked(u.code_str), USER_CODE_MIN, USER_CODE_MAX);
}
void user_areas_add(mxml_node_t *it, const app_db_user_rec_t &u)
{
    text_add(it, "area_ins", area_str(u.area_ins_msk).c_str());
    text_add(it, "area_dis", area_str(u.area_dis_msk).c_str());
    text_add(it, "area_grp", area_str(u.area_grp_msk).c_str());
    u32_add(it, "area_grp_flg", u.area_grp_flg);
}

// All rows are copied and the query is freed before returning, so callers can run further queries
// or open a transaction while they walk the list. A failed select gives an empty list, just as no
// matching row does.
std::vector<app_db_user_rec_t> users_rd(const char *where)
{
    std::vector<app_db_user_rec_t> v;
    svc_db_qres_t q = nullptr;
    if (app_db_user_rec_select(0, where, "id ASC", 0, 0, &q)) {
        app_db_user_rec_t u;
        while (app_db_user_rec_fetch(&u, &q)) v.push_back(u);
    }
    svc_db_qres_free(&q);
    return v;
}

// Proposes a user without storing anything: the defaults come from app_db_user_rec_getdef, and a
// record appears in the table only through a later SAVE.
void user_new(mxml_node_t *rsp)
{
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    u32 cnt = 0, max = 0;
    const u32 ok = app_db_user_rec_cnt_get(&cnt) && app_db_user_rec_max_get(&max);
    mxml_node_t *it = app_xml_NewElement(app_xml_NewElement(rsp, "par"), "item");
    app_xml_ElementSetAttr(it, "id", "1");
    u32_add(it, "id", u.id);
    // The minimum is 0 here, not USER_NAME_MIN, because a proposal may still have no name; SAVE
    // insists on one.
    bounded_add(it, "name", u.name_str, 0, USER_NAME_MAX);
    char code[8];
    const bool gen = !u.code_str[0];
    // Without a default code, one is made from the user count: 7 users give "00008". The modulo
    // keeps it to five digits, so 99999 users would wrap to "00000" rather than outgrow the
    // buffer.
    if (gen) snprintf(code, sizeof(code), "%05lu", static_cast<unsigned long>((cnt + 1) % 100000));
    else snprintf(code, sizeof(code), "%s", u.code_str);
    bounded_add(it, "code", code, 5, 6);
    text_add(it, "new", gen ? "1" : "0");
    u32_add(it, "ena", u.ena_flg);
    text_add(it, "role", "USER");
    user_areas_add(it, u);
    // The proposed item is in the answer in all three cases, so the result word is what tells
    // whether there is room: a count equal to the maximum is already TOO_MANY.
    res_add(rsp, !ok ? "ERROR" : cnt < max ? "CREATED" : "TOO_MANY");
}

// Returns whether a filter is set at all. With *include non-zero the names in buf are the roles to
// keep, with 0 the roles to leave out, which is how app_term_menu_user_filter_tst reads them.
int filter_get(mxml_node_t *req, u32 *include, char *buf, u32 size, u32 *count)
{
    u32 allowed = 0, excluded = 0;
    const int on = app_term_filter_eva(req, &allowed, &excluded, buf, size, count);
    *include = allowed;
    return on;
}

void user_load(mxml_node_t *req, mxml_node_t *rsp)
{
    char names[129] = {};
    u32 include = 0, count = 0;
    const int filter = filter_get(req, &include, names, sizeof(names), &count);
    mxml_node_t *par = app_xml_NewElement(rsp, "par");
    u32 n = 0;
    for (const app_db_user_rec_t &u : users_rd("del_flg = 0")) {
        // Skipping happens before n is raised, so the item numbers have no gaps: if the second of
        // three users is filtered out, the other two are numbered 1 and 2.
        if (filter && !app_term_menu_user_filter_tst(include, names, count, u.role)) continue;
        mxml_node_t *it = app_xml_NewElement(par, "item");
        char t[16];
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(++n));
        app_xml_ElementSetAttr(it, "id", t);
        user_head_add(it, u, 1);
        u32_add(it, "ena", u.ena_flg);
        text_add(it, "role", role_str(u.role).c_str());
        user_areas_add(it, u);
        bounded_add(it, "tel", u.telnum_str, 0, USER_TEL_MAX);
        bounded_add(it, "email", u.email_str, 0, USER_EMAIL_MAX);
        u32_add(it, "direct", u.direct_flg);
        u32_add(it, "reset_pwd_flg", u.reset_pwd_flg);
        text_add(it, "sms", eve_str(u.sms_msk).c_str());
        text_add(it, "vox", eve_str(u.vox_msk).c_str());
        text_add(it, "app", eve_str(u.cld_msk).c_str());
        u32_add(it, "app_ena", u.app_ena_flg);
        u32_add(it, "email_ena", u.email_ena_flg);
        text_add(it, "timeslot_msk", tslot_str(u.timeslot_msk).c_str());
        mxml_node_t *apks = app_xml_NewElement(it, "apk_list");
        char where[64];
        snprintf(where, sizeof(where), "user_id = %lu AND del_flg = 0", static_cast<unsigned long>(u.id));
        // users_rd has already freed its own query, so this one is not nested inside another open
        // result.
        svc_db_qres_t q = nullptr;
        if (app_db_apk_rec_select(0, where, "id ASC", 0, 0, &q)) {
            app_db_apk_rec_t a;
            while (app_db_apk_rec_fetch(&a, &q)) {
                mxml_node_t *e = app_xml_NewElement(apks, "apk");
                snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(a.id));
                app_xml_ElementSetAttr(e, "id", t);
                app_xml_ElementSetAttr(e, "name", a.name_str);
                app_xml_ElementSetAttr(e, "deleted", "0");
            }
        }
        svc_db_qres_free(&q);
    }
    mxml_node_t *par2 = app_xml_NewElement(rsp, "par2");
    svc_db_qres_t q = nullptr;
    if (app_db_timeslot_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
        app_db_timeslot_rec_t s;
        // The numbering starts again, because par2 is a list of its own.
        n = 0;
        while (app_db_timeslot_rec_fetch(&s, &q)) {
            mxml_node_t *it = app_xml_NewElement(par2, "item");
            char t[16];
            snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(++n));
            app_xml_ElementSetAttr(it, "id", t);
            text_add(it, "name", s.label_str);
        }
    }
    svc_db_qres_free(&q);
    res_add(rsp, "LOADED");
}

// 1 when the text's length lies in [min, max].
bool len_in(const char *t, u32 min, u32 max)
{
    // The length is counted in bytes, so an accented letter in UTF-8 uses up two of the allowed
    // places.
    const size_t n = strlen(t);
    return n >= min && n <= max;
}

// A time-slot text: at most 10 characters, each '0' or '1'.
bool tslot_text_ok(const char *t) { return t && strlen(t) <= 10 && strspn(t, "01") == strlen(t); }

// The item's children applied to the record; a masked or absent code keeps the stored one. The
// element whose value lies outside what the page advertises (its text bounds, letters, areas,
// role), NULL when every value was taken: the record is then not to be stored.
const char *user_apply(mxml_node_t *item, app_db_user_rec_t *u)
{
    // Changes are made directly in *u as the elements are met, so after a refusal the record may
    // hold some of the new values. The caller works on a local copy and drops it then.
    for (mxml_node_t *c = mxmlGetFirstChild(item); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        const char *n = mxmlGetElement(c), *v = app_xml_get_element_value(c);
        bool ok = true;
        // In the mask and area branches the comma expression assigns only after the text check has
        // passed, then yields true. A code equal to the mask fails its own branch, matches no
        // later one and leaves ok true, so the stored code survives. Names without a branch, such
        // as "id" and "apk_list", pass through the same way.
        if (!strcmp(n, "name")) ok = len_in(v, USER_NAME_MIN, USER_NAME_MAX) && fit_copy(u->name_str, v);
        else if (!strcmp(n, "code") && strcmp(v, TERM_SECRET_MASK) != 0)
            ok = len_in(v, USER_CODE_MIN, USER_CODE_MAX) && fit_copy(u->code_str, v);
        else if (!strcmp(n, "ena")) u->ena_flg = num(v);
        else if (!strcmp(n, "role")) ok = util_pnl_user_role_str_to_id(v, &u->role);
        else if (!strcmp(n, "area_ins")) ok = area_text_ok(v) && (u->area_ins_msk = area_msk(v), true);
        else if (!strcmp(n, "area_dis")) ok = area_text_ok(v) && (u->area_dis_msk = area_msk(v), true);
        else if (!strcmp(n, "area_grp")) ok = area_text_ok(v) && (u->area_grp_msk = area_msk(v), true);
        else if (!strcmp(n, "area_grp_flg")) u->area_grp_flg = num(v);
        else if (!strcmp(n, "tel")) ok = len_in(v, 0, USER_TEL_MAX) && fit_copy(u->telnum_str, v);
        else if (!strcmp(n, "email")) ok = len_in(v, 0, USER_EMAIL_MAX) && fit_copy(u->email_str, v);
        else if (!strcmp(n, "direct")) u->direct_flg = num(v);
        else if (!strcmp(n, "reset_pwd_flg")) u->reset_pwd_flg = num(v);
        else if (!strcmp(n, "sms")) ok = eve_text_ok(v) && (u->sms_msk = eve_msk(v), true);
        else if (!strcmp(n, "vox")) ok = eve_text_ok(v) && (u->vox_msk = eve_msk(v), true);
        else if (!strcmp(n, "app")) ok = eve_text_ok(v) && (u->cld_msk = eve_msk(v), true);
        else if (!strcmp(n, "app_ena")) u->app_ena_flg = num(v);
        else if (!strcmp(n, "email_ena")) u->email_ena_flg = num(v);
        else if (!strcmp(n, "timeslot_msk")) ok = tslot_text_ok(v) && (u->timeslot_msk = tslot_msk(v), true);
        // The name points into the request's XML tree, so it can be used only as long as that tree
        // exists.
        if (!ok) return n;
    }
    // what the item leaves out must not leave a user without a name or a code either
    if (!len_in(u->name_str, USER_NAME_MIN, USER_NAME_MAX)) return "name";
    // This catches a new user whose item has no code, or only the mask, while the defaults carry
    // none: the loop alone would have accepted it.
    if (!len_in(u->code_str, USER_CODE_MIN, USER_CODE_MAX)) return "code";
    return nullptr;
}

// The apps of an "apk_list" as they are to be written: only the user's own stored apps. *refused
// when an app's name does not fit (then none).
std::vector<app_db_apk_rec_t> apks_of(mxml_node_t *item, u32 user_id, bool *refused)
{
    std::vector<app_db_apk_rec_t> v;
    // Only a direct child of the item counts as its list, and the loop then goes from sibling to
    // sibling without looking inside an "apk" element.
    mxml_node_t *list = mxmlFindElement(item, item, "apk_list", nullptr, nullptr, MXML_DESCEND_FIRST);
    for (mxml_node_t *e = list ? mxmlFindElement(list, list, "apk", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr; e;
         e = mxmlFindElement(e, list, "apk", nullptr, nullptr, MXML_NO_DESCEND)) {
        app_db_apk_rec_t a = {};
        a.id = num(app_xml_ElementGetAttr(e, "id"));
        // An entry that is unknown or belongs to another user is passed over silently and does not
        // refuse the SAVE. For a new user, user_id is 0 and every entry is skipped.
        if (!a.id || !app_db_apk_load(&a) || !user_id || a.user_id != user_id) continue;
        if (!fit_copy(a.name_str, app_xml_ElementGetAttr(e, "name"))) {
            *refused = true;
            // Entries already collected are dropped as well, so one bad name means that no app is
            // changed.
            return {};
        }
        // A "deleted" app keeps its row and only loses its owner; user_load selects by user_id, so
        // it no longer shows up under this user.
        if (num(app_xml_ElementGetAttr(e, "deleted"))) a.user_id = 0;
        v.push_back(a);
    }
    return v;
}

// The codes differ in the last character only (same length).
bool code_near(const char *a, const char *b)
{
    // "12345" and "12349" are near, "12345" and "12354" are not, nor are codes of different
    // length. Equal codes also count as near, but user_item_save has already refused those with
    // its own result.
    const size_t n = strlen(a);
    return n && n == strlen(b) && memcmp(a, b, n - 1) == 0;
}

// One SAVE item; its result word, "" when stored; *desc the element refused.
const char *user_item_save(mxml_node_t *item, const term_ses_t *ses, const char **desc)
{
    const u32 power = ses && ses->role == UTIL_PNL_USER_ROLE_POWERUSER;
    const u32 id = num(child_get(item, "id"));
    app_db_user_rec_t u;
    // Defaults come first so that a new user gets sensible values for whatever the item omits. For
    // an existing user the load below takes over, and omitted elements keep their stored values.
    app_db_user_rec_getdef(&u);
    if (id) {
        u.id = id;
        // An id that is not in the table and one marked as deleted get the same answer.
        if (!app_db_user_load(&u) || u.del_flg) return "ERROR_A";
        if (power && u.role == UTIL_PNL_USER_ROLE_INST) return "ERROR";      // installers are the installer's
    }
    if ((*desc = user_apply(item, &u))) return "ERROR";
    // For a new user this discards whatever id the defaults brought along, so the insert receives
    // 0.
    u.id = id;
    // The check above looked at the stored role, this one looks at the role after the item was
    // applied. Without it a power user could create an installer or promote an ordinary user to
    // one.
    if (power && u.role == UTIL_PNL_USER_ROLE_INST) return "ERROR";
    bool apk_refused = false;
    const std::vector<app_db_apk_rec_t> apks = apks_of(item, id, &apk_refused);
    if (apk_refused) {
        *desc = "apk_list";
        return "ERROR";
    }
    // another user's code or name: refused with the element it clashes on (a new panel's two users
    // share the factory code, so the owner's first save needs a code of their own)
    const std::vector<app_db_user_rec_t> others = users_rd("del_flg = 0");
    // Exact clashes are searched among all users before near ones, since the two have different
    // results: ERROR here, ERROR_A below. If one user clashes on both code and name, the code is
    // reported. Comparing ids lets a user keep their own values.
    for (const app_db_user_rec_t &o : others)
        if (o.id != id && (!strcmp(o.code_str, u.code_str) || !strcmp(o.name_str, u.name_str))) {
            *desc = !strcmp(o.code_str, u.code_str) ? "code" : "name";
            return "ERROR";
        }
    // A user's code must differ from all others in more than its last character: with "12345" in
    // use, "12346" is refused.
    for (const app_db_user_rec_t &o : others)
        if (o.id != id && code_near(o.code_str, u.code_str)) {
            *desc = "code";
            return "ERROR_A";
        }
    // the user and its apps in one transaction
    svc_db_transaction_start();
    // The number of changed rows is not looked at, so saving a user without any real change still
    // succeeds.
    u32 ok = 1, changed = 0;
    if (!id) ok = app_db_user_rec_insert(&u);
    else ok = app_db_user_rec_update(&u, &changed);
    for (app_db_apk_rec_t a : apks) ok = ok && app_db_apk_rec_update(&a, &changed);
    // The stop call stands first on purpose: written as ok && stop, a failed write would skip it
    // and leave the transaction open.
    ok = svc_db_transaction_stop(ok) && ok;
    return ok ? "" : "ERROR_A";
}

void user_save(mxml_node_t *req, mxml_node_t *rsp)
{
    const term_ses_t *ses = term_ses_cur();
    const char *res = "SAVED", *desc = nullptr;
    // Each item is stored in its own transaction. The first refusal ends the loop, the items
    // before it stay stored, and those after it are not tried. A request without items answers
    // "SAVED".
    for (mxml_node_t *it = find(req, "item"); it; it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND)) {
        if (!app_xml_ElementGetAttr(it, "id")) continue;
        const char *r = user_item_save(it, ses, &desc);
        if (r[0]) {
            res = r;
            break;
        }
    }
    // a phone detached, a user disabled or without app access: their phones' sessions end now
    term_apk_ses_sweep();
    text_add(rsp, "res", res);
    text_add(rsp, "desc", desc ? desc : "");
}

void user_delete(mxml_node_t *req, mxml_node_t *rsp)
{
    // Only the first item that has an "id" attribute is deleted; any further ones are ignored.
    mxml_node_t *it = find(req, "item");
    while (it && !app_xml_ElementGetAttr(it, "id")) it = mxmlFindElement(it, req, "item", nullptr, nullptr, MXML_DESCEND);
    app_db_user_rec_t u = {};
    u.id = it ? num(child_get(it, "id")) : 0;
    const term_ses_t *ses = term_ses_cur();
    const bool power = ses && ses->role == UTIL_PNL_USER_ROLE_POWERUSER;
    // A power user is refused an installer's record here too, as in user_item_save. A missing item
    // or id has become 0 and ends here as well.
    if (!u.id || !app_db_user_load(&u) || u.del_flg || (power && u.role == UTIL_PNL_USER_ROLE_INST)) {
        res_add(rsp, "ERROR");
        return;
    }
    res_add(rsp, "DELETING");
    u8 par[MOD_CEN_PAR_SIZE] = {};
    // The id travels in the first bytes of the block, in the machine's own byte order, and the
    // rest stays zero.
    memcpy(par, &u.id, sizeof(u.id));
    mod_send_len(MOD_CEN, MOD_EVE_CEN_USER_DEL, par, sizeof(par));
}

void user_login(mxml_node_t *req, mxml_node_t *rsp)
{
    mod_login_req_t lr = {};
    char names[sizeof(lr.role_names)] = {};
    u32 include = 0, count = 0;
    // One byte less than the buffer is offered, so the zeroed last byte remains and the final name
    // is terminated even when the list fills the space.
    lr.role_filter_flg = filter_get(req, &include, names, sizeof(names) - 1, &count) ? 1 : 0;
    lr.list_kind = include;
    // This is set only when a filter exists and its names are the roles to leave out; without a
    // filter both flags are 0.
    lr.filter_not_flg = lr.role_filter_flg && !include;
    memcpy(lr.role_names, names, sizeof(lr.role_names));
    lr.name_cnt = static_cast<u16>(count);
    mxml_node_t *par = find(req, "par");
    const char *code = par ? child_get(par, "code") : nullptr;
    // A code that is too long is refused instead of being cut, since its shortened form could be
    // somebody's valid code. A missing code goes on as an empty text.
    if (!par || (code && strlen(code) >= sizeof(lr.code_str))) {
        res_add(rsp, "ERROR");
        return;
    }
    const char *type = child_get(par, "type");
    // A missing or unknown type counts as an ordinary code login.
    lr.kind = !type ? MOD_LOGIN_KIND_CODE
              : !strcmp(type, "SETTINGS") ? MOD_LOGIN_KIND_SETTINGS
              : !strcmp(type, "SETTINGS_INST") ? MOD_LOGIN_KIND_SETTINGS_INST
              : !strcmp(type, "TERM_CODE_FORCE") ? MOD_LOGIN_KIND_TERM_CODE_FORCE
                                                 : MOD_LOGIN_KIND_CODE;
    snprintf(lr.code_str, sizeof(lr.code_str), "%s", code ? code : "");
    const char *source = app_xml_ElementGetAttr(req, "source");
    const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
    snprintf(lr.ses_id_str, sizeof(lr.ses_id_str), "%s", source ? source : "");
    snprintf(lr.src_type_str, sizeof(lr.src_type_str), "%s", kind ? kind : "");
    term_ses_t *ses = term_ses_cur();
    term_code_src_set(&lr, source);
    mod_login_res_t res = {};
    term_login_fn(&lr, &res);
    // Only the code is wiped; the kind and the session text in lr are still needed below.
    memset(lr.code_str, 0, sizeof(lr.code_str));
    // The session is logged in for ACCEPTED and NOTIFY only. A TERM_CODE_FORCE request never
    // changes the session, whatever its result; it just gets its message.
    if ((res.result == MOD_LOGIN_RES_ACCEPTED || res.result == MOD_LOGIN_RES_NOTIFY) &&
        (lr.kind == MOD_LOGIN_KIND_CODE || lr.kind == MOD_LOGIN_KIND_SETTINGS || lr.kind == MOD_LOGIN_KIND_SETTINGS_INST))
        term_ses_login(ses, lr.ses_id_str, &res.user, lr.kind, res.duress_flg);
    // the Event shows no code: none travels with it
    snprintf(res.user.code_str, sizeof(res.user.code_str), "%s", masked(res.user.code_str));
    u8 msg[MOD_CEN_PAR_SIZE] = {};
    // The block holds the session text at its full field size, directly followed by the result
    // structure. The receiver depends on these offsets, and both parts together must fit into
    // MOD_CEN_PAR_SIZE.
    memcpy(msg, lr.ses_id_str, sizeof(lr.ses_id_str));
    memcpy(msg + sizeof(lr.ses_id_str), &res, sizeof(res));
    mod_send_len(MOD_CEN, MOD_EVE_CEN_TERM_MSG, msg, sizeof(msg));
    // The same word is sent for accepted and refused codes; the real outcome is in the message.
    res_add(rsp, "ACCEPTING");
}

// "OK" when the session's login or its maintenance session ended; "ERROR" when it had neither.
void user_logout(mxml_node_t *req, mxml_node_t *rsp)
{
    term_ses_t *ses = term_ses_cur();
    // This is read before term_ses_logout below, which ends the login it asks about.
    u32 ended = ses && ses->user_id;
    // A "par" element asks for the maintenance session to be ended too; ending that alone is
    // enough for "OK".
    if (find(req, "par")) {
        const char *source = app_xml_ElementGetAttr(req, "source");
        const char *kind = app_xml_ElementGetAttr(req, "__com_source_type");
        if (app_cen_exe_maint_set(0, source ? source : "", kind ? kind : "", 0)) ended = 1;
    }
    term_ses_logout(ses);
    res_add(rsp, ended ? "OK" : "ERROR");
}

}  // namespace

int app_term_menu_user_filter_tst(u32 include_flg, const char *names, u32 count, u32 role)
{
    const std::string r = role_str(role);
    u32 listed = 0;
    // The names lie one after another, each with its own end: "USER", 0, "INST", 0 with a count of
    // 2. Only whole names match. An empty list lets nobody through when including and everybody
    // when excluding.
    const char *p = names;
    for (u32 i = 0; p && i < count && !listed; i++) {
        listed = r == p;
        p += strlen(p) + 1;
    }
    return include_flg ? listed : !listed;
}

int app_term_menu_user_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    if (!strcmp(act, "NEW")) user_new(rsp);
    else if (!strcmp(act, "LOAD")) user_load(req, rsp);
    else if (!strcmp(act, "SAVE")) user_save(req, rsp);
    else if (!strcmp(act, "DELETE")) user_delete(req, rsp);
    else if (!strcmp(act, "LOGIN")) user_login(req, rsp);
    else if (!strcmp(act, "LOGOUT")) user_logout(req, rsp);
    else if (!strcmp(act, "PAIRING_START")) term_pairing_window_set(1);
    else if (!strcmp(act, "PAIRING_STOP")) term_pairing_window_set(0);
    // An unknown action also returns 1 and adds nothing to the answer; the two pairing actions add
    // nothing either.
    return 1;
}

int app_term_menu_user_login_ind(mxml_node_t *eve, const mod_login_res_t *res)
{
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "act", "LOGIN");
    text_add(eve, "page", "USER");
    // A flushed login concerns no particular user, so the Event ends here without a "par".
    if (res->result == MOD_LOGIN_RES_FLUSHED) {
        res_add(eve, "FLUSHED");
        return 1;
    }
    // The result is const, so the terminators are set in a copy; they keep the reads below inside
    // the fields.
    app_db_user_rec_t u = res->user;
    u.name_str[sizeof(u.name_str) - 1] = 0;
    u.code_str[sizeof(u.code_str) - 1] = 0;
    mxml_node_t *it = app_xml_NewElement(app_xml_NewElement(eve, "par"), "item");
    app_xml_ElementSetAttr(it, "id", "1");
    user_head_add(it, u, 1);
    u32_add(it, "ena", u.ena_flg);
    text_add(it, "role", role_str(u.role).c_str());
    user_areas_add(it, u);
    u32_add(it, "imq", res->imq_flg);
    u32_add(it, "coerc", res->duress_flg ? 1 : 0);
    u32_add(it, "reset_pwd_flg", u.reset_pwd_flg);
    char t[16];
    // "desc" depends on the result: the tries left for the first three, the seconds to wait for
    // INHIBITED. A result without a case leaves the Event without a "res".
    switch (res->result) {
    case MOD_LOGIN_RES_ACCEPTED: case MOD_LOGIN_RES_REFUSED: case MOD_LOGIN_RES_NOTIFY:
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(res->tries_left));
        text_add(eve, "res", res->result == MOD_LOGIN_RES_ACCEPTED  ? "ACCEPTED"
                             : res->result == MOD_LOGIN_RES_REFUSED ? "REFUSED"
                                                                    : "NOTIFY");
        text_add(eve, "desc", t);
        break;
    case MOD_LOGIN_RES_INHIBITED:
        snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(res->wait_sec));
        text_add(eve, "res", "INHIBITED");
        text_add(eve, "desc", t);
        break;
    case MOD_LOGIN_RES_PENDING: res_add(eve, "PENDING"); break;
    case MOD_LOGIN_RES_REFUSED_TSLOT: text_add(eve, "res", "REFUSED_TSLOT"); break;
    default: break;
    }
    return 1;
}

int app_term_menu_user_pairing_done(mxml_node_t *eve, const char *user_name, const char *udid)
{
    app_xml_ElementSetAttr(eve, "type", "MENU");
    text_add(eve, "act", "PAIRING_DONE");
    text_add(eve, "page", "USER");
    mxml_node_t *par = app_xml_NewElement(eve, "par");
    text_add(par, "user_name", user_name);
    text_add(par, "udid", udid);
    return 1;
}
