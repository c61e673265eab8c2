// term_log.cpp: reading the event log: LOGS (the newest APP_DB_LOG_MAX entries, ready to show) and
// the MENU page LOG (QUERY takes a filtered snapshot, FETCH reads a window of it with the alarm
// pictures). Each session has its own snapshot, dropped when it ends: one client's QUERY never
// changes what another FETCHes. MOD_TERM's thread unless said otherwise.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include "runtime/log.h"
#include "runtime/oswriter.h"
#include "terminal/mod_term.h"
#include "terminal/term_page.h"

u32 term_log_pic_max = TERM_LOG_PIC_MAX;

namespace {

constexpr u32 TERM_LOGS_MSG_MAX = 160;
const char *const log_res_str_tbl[] = {"VOID", "KO", "OK", "NO", "OK_ACK", "OK_NAK"};

bool str_is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }
bool apk_kind(const char *kind) { return str_is(kind, "APK_WIFI") || str_is(kind, "APK_CLOUD"); }

bool pic_code(u32 eve)
{
    return eve == LOG_EVE_ALARM || eve == LOG_EVE_TECNO || eve == LOG_EVE_MEDIC || eve == LOG_EVE_PANIC ||
           eve == LOG_EVE_RAPINA;
}

void text_add(mxml_node_t *parent, const char *name, const char *text) { app_xml_new_element_text(parent, name, text); }
void u32_add(mxml_node_t *parent, const char *name, u32 v)
{
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(v));
    text_add(parent, name, t);
}
const char *last_text(mxml_node_t *top, const char *name)
{
    const char *v = nullptr;
    for (mxml_node_t *n = mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, top, name, nullptr, nullptr, MXML_DESCEND))
        v = app_xml_get_element_value(n);
    return v;
}

// Lookups of one answer, each row read once.
struct log_cache_t {
    u32 for_app;
    std::unordered_map<u32, std::string> type, desc;            // "" when none
    std::unordered_map<u32, app_db_dev_rec_t> dev;              // id 0: not readable
    std::unordered_map<u32, std::string> user;                  // "\x01" when not readable
    const std::string &type_of(u32 eve)
    {
        auto it = type.find(eve);
        if (it != type.end()) return it->second;
        char t[65] = "";
        if (!app_info_log_eve_id_to_type_str(t, sizeof(t), eve, for_app)) t[0] = 0;
        return type.emplace(eve, t).first->second;
    }
    const std::string &desc_of(u32 eve)
    {
        auto it = desc.find(eve);
        if (it != desc.end()) return it->second;
        char t[161] = "";
        if (!app_info_log_eve_id_to_desc_str(t, sizeof(t), eve)) t[0] = 0;
        return desc.emplace(eve, t).first->second;
    }
    const app_db_dev_rec_t *dev_of(u32 id)
    {
        if (!id) return nullptr;
        auto it = dev.find(id);
        if (it == dev.end()) {
            app_db_dev_rec_t d = {};
            d.id = id;
            if (!app_db_dev_load(&d)) d.id = 0;
            it = dev.emplace(id, d).first;
        }
        return it->second.id ? &it->second : nullptr;
    }
    // The user's name; NULL when unreadable (deleted when live_only).
    const char *user_of(u32 id, u32 live_only)
    {
        const u32 key = id | (live_only ? 0x80000000u : 0);
        auto it = user.find(key);
        if (it == user.end()) {
            app_db_user_rec_t u = {};
            u.id = id;
            std::string n = "\x01";
            if (app_db_user_load(&u) && !(live_only && u.del_flg)) {
                u.name_str[sizeof(u.name_str) - 1] = 0;
                n = u.name_str;
            }
            memset(u.code_str, 0, sizeof(u.code_str));
            it = user.emplace(key, n).first;
        }
        return it->second == "\x01" ? nullptr : it->second.c_str();
    }
};

// ---- the snapshots ----
// A snapshot is what a freeze saw of the log: the rows matching its filter up to the newest id then,
// newest first, and their count. Ids only grow, so rows added later are never part of it; the rows
// are read when fetched (by their place among the snapshot's ids), so a freeze costs one counting
// query. A row pruned since (the oldest go first) can no longer be fetched; the others keep their
// place.
struct log_snap_t {
    u32 top = 0;                                // the newest id at the freeze; 0: nothing matched
    u32 cnt = 0;                                // rows at the freeze
    u32 eve_flg = 0, eve = 0;                   // eve = eve
    u32 ini_flg = 0, ini = 0;                   // ts > ini
    u32 end_flg = 0, end = 0;                   // ts < end
};
std::map<u32, log_snap_t> term_log_snap;                        // by session id (MOD_TERM's thread)

// The filter's WHERE text (after "id <= ?" when with_top) and its bound values, in order.
std::string snap_where(const log_snap_t &f, u32 with_top, std::vector<svc_db_bind_t> *bind)
{
    std::string w;
    auto add = [&](const char *c, u32 v) {
        w += w.empty() ? "" : " AND ";
        w += c;
        bind->push_back(svc_db_bind_u32(v));
    };
    if (with_top) add("id <= ?", f.top);
    if (f.eve_flg) add("eve = ?", f.eve);
    if (f.ini_flg) add("ts > ?", f.ini);
    if (f.end_flg) add("ts < ?", f.end);
    return w;
}

// Takes the snapshot of the rows matching *f's filter: f->top and f->cnt. 1 when read.
u32 log_snap_freeze(log_snap_t *f)
{
    std::vector<svc_db_bind_t> b;
    const std::string w = snap_where(*f, 0, &b);
    // one statement, so the count and the newest id are of the same moment; the unfiltered
    // form lets the engine count and find the newest without reading the rows
    const std::string sql = w.empty() ? "SELECT (SELECT COUNT(*) FROM tbl_log), (SELECT MAX(id) FROM tbl_log)"
                                      : "SELECT COUNT(*), MAX(id) FROM tbl_log WHERE " + w;
    svc_db_qres_t q = nullptr;
    u32 ok = svc_db_conn_query(SVC_DB_FILE, sql.c_str(), b.data(), static_cast<u32>(b.size()), &q) && svc_db_step(q);
    if (ok) {
        f->cnt = svc_db_col_u32(q, 0);
        f->top = svc_db_col_u32(q, 1);
        if (!f->top) f->cnt = 0;
    }
    svc_db_qres_free(&q);
    return ok;
}

// The rows of the snapshot from place ini on, at most n of them (0: to its end), into *out; 1 when
// read whole.
u32 log_snap_rows_rd(const log_snap_t &f, u32 ini, u32 n, std::vector<app_db_log_rec_t> *out)
{
    out->clear();
    if (!f.top || ini >= f.cnt) return 1;
    if (n == 0 || n > f.cnt - ini) n = f.cnt - ini;
    std::vector<svc_db_bind_t> b;
    const std::string sql = "SELECT * FROM tbl_log WHERE " + snap_where(f, 1, &b) + " ORDER BY id DESC LIMIT ?, ?";
    b.push_back(svc_db_bind_u32(ini));
    b.push_back(svc_db_bind_u32(n));
    svc_db_qres_t q = nullptr;
    if (!svc_db_conn_query(SVC_DB_FILE, sql.c_str(), b.data(), static_cast<u32>(b.size()), &q)) {
        svc_db_qres_free(&q);
        return 0;
    }
    app_db_log_rec_t r;
    while (app_db_log_rec_fetch(&r, &q)) out->push_back(r);
    const u32 ok = !svc_db_qres_err_tst(q);
    svc_db_qres_free(&q);
    if (!ok) out->clear();
    return ok;
}

// A time bound of QUERY: the local date-time when it converts, else the Unix seconds, which must
// be a plain unsigned decimal number. 1 with *have 0 when neither is given; 0 when malformed.
u32 bound_get(mxml_node_t *req, const char *local_name, const char *ts_name, u32 *have, u32 *ts)
{
    *have = 0;
    const char *l = last_text(req, local_name);
    if (l && l[0] && prog_date_time_local_dt_to_ts(ts, l, static_cast<u32>(strlen(l)))) {
        *have = 1;
        return 1;
    }
    const char *d = last_text(req, ts_name);
    if (!d || !d[0]) return 1;
    const size_t n = strlen(d);
    if (n > 10) return 0;
    unsigned long long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (d[i] < '0' || d[i] > '9') return 0;
        v = v * 10 + static_cast<unsigned>(d[i] - '0');
    }
    if (v > 0xFFFFFFFFull) return 0;
    *ts = static_cast<u32>(v);
    *have = 1;
    return 1;
}

// The whole picture file in Base64 as the element's text, empty when it cannot be read; only
// files of the snapshot folder are read. A picture larger than what is left of *budget is left
// out and ends the budget (0 returned, *cut counted).
void image_file_append(mxml_node_t *el, const char *name, u32 *budget, u32 *cut)
{
    const std::string f(name);
    if (f.rfind(APP_DB_LOG_IMA_DIR, 0) != 0 || f.find("..") != std::string::npos) {
        app_xml_NewText(el, 0, "");
        return;
    }
    term_file_b64_append(el, name, budget, cut);
}

void log_query(mxml_node_t *req, mxml_node_t *rsp, u32 for_app)
{
    log_snap_t f;
    u32 none = 0;
    const char *eve = last_text(req, "eve");
    if (eve && eve[0]) {
        f.eve_flg = 1;
        if (!app_info_log_eve_str_to_id(eve, &f.eve, for_app)) none = 1;       // no such type: no row
    }
    if (!bound_get(req, "localdt_ini", "date_ini", &f.ini_flg, &f.ini)) return;
    if (!bound_get(req, "localdt_end", "date_end", &f.end_flg, &f.end)) return;
    if (!none && !log_snap_freeze(&f)) return;
    const term_ses_t *s = term_ses_cur();
    term_log_snap[s ? s->ses_id : 0] = f;
    mxml_node_t *logs = app_xml_NewElement(rsp, "Logs");
    app_xml_ElementSetAttr(logs, "act", "QUERY");
    char t[16];
    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(f.cnt));
    app_xml_ElementSetAttr(logs, "cnt", t);
}

void log_fetch(mxml_node_t *req, mxml_node_t *rsp, u32 for_app)
{
    mxml_node_t *logs = app_xml_NewElement(rsp, "Logs");
    const term_ses_t *s = term_ses_cur();
    auto it = term_log_snap.find(s ? s->ses_id : 0);
    if (it == term_log_snap.end()) return;
    const u32 ini = term_page::num(last_text(req, "limit_ini")), cnt = term_page::num(last_text(req, "limit_cnt"));
    std::vector<app_db_log_rec_t> rows;
    if (!log_snap_rows_rd(it->second, ini, cnt, &rows)) {
        my_printf("[TERM] log_fetch: log not read\n");
        return;
    }
    log_cache_t c;
    c.for_app = for_app;
    u32 budget = term_log_pic_max, cut = 0;
    for (app_db_log_rec_t &r : rows) {
        r.message_str[sizeof(r.message_str) - 1] = 0;
        const std::string &type = c.type_of(r.eve);
        if (type.empty()) continue;
        mxml_node_t *el = app_xml_NewElement(logs, "Log");
        app_xml_ElementSetAttr(el, "eve", type.c_str());
        app_xml_ElementSetAttr(logs, "act", "FETCH");
        text_add(el, "Type", type.c_str());
        u32_add(el, "Timestamp", r.ts);
        char dt[32];
        if (!prog_date_time_ts_to_local_dt(dt, sizeof(dt), r.ts)) dt[0] = 0;
        text_add(el, "localdt", dt);
        text_add(el, "res", r.res < 6 ? log_res_str_tbl[r.res] : "");
        text_add(el, "Msg", r.message_str);
        if (pic_code(r.eve)) {
            mxml_node_t *ims = app_xml_NewElement(el, "images");
            char where[40];
            snprintf(where, sizeof(where), "log_id = %lu", static_cast<unsigned long>(r.id));
            svc_db_qres_t q = nullptr;
            app_db_log_ima_rec_t im;
            u32 n = 0;
            if (app_db_log_ima_rec_select(0, where, "id ASC", 0, 0, &q))
                while (app_db_log_ima_rec_fetch(&im, &q)) {
                    if (!budget) {
                        cut++;
                        continue;
                    }
                    mxml_node_t *ie = app_xml_NewElement(ims, "image");
                    char t[16];
                    snprintf(t, sizeof(t), "%lu", static_cast<unsigned long>(++n));
                    app_xml_ElementSetAttr(ie, "id", t);
                    im.filename_str[sizeof(im.filename_str) - 1] = 0;
                    image_file_append(ie, im.filename_str, &budget, &cut);
                }
            svc_db_qres_free(&q);
        }
        const app_db_dev_rec_t *d = c.dev_of(r.dev_id);
        char name[64] = "";
        if (d) snprintf(name, sizeof(name), "%.*s [%lu]", static_cast<int>(sizeof(d->name_str)), d->name_str,
                        static_cast<unsigned long>(d->id));
        text_add(el, "name", name);
        text_add(el, "Device", d ? d->tag_str : "");
        const char *user = r.user_id ? c.user_of(r.user_id, 0) : nullptr;
        text_add(el, "user", user ? user : "");
    }
    if (cut) my_printf("[TERM] log_fetch: %lu pictures left out past %u bytes\n", static_cast<unsigned long>(cut),
                       term_log_pic_max);
}

}  // namespace

u32 term_logs_msg_build(char *dst, u32 size, const app_db_log_rec_t *r, const char *desc, const char *user,
                        const app_db_dev_rec_t *dev, const char *res_str)
{
    std::string m;
    if (desc && desc[0]) m += std::string(desc) + " ";
    const size_t ml = strnlen(r->message_str, sizeof(r->message_str));
    if (ml) m += std::string(r->message_str, ml) + " ";
    if (r->user_id) {
        m += user ? user : "???";
    } else if (dev) {
        char t[64];
        snprintf(t, sizeof(t), "%.*s [%lu]", static_cast<int>(sizeof(dev->name_str)), dev->name_str,
                 static_cast<unsigned long>(dev->id));
        m += t;
    }
    m += " ";
    if (r->res && res_str) m += res_str;
    if (m.size() > TERM_LOGS_MSG_MAX) m.resize(TERM_LOGS_MSG_MAX);
    snprintf(dst, size, "%s", m.c_str());
    return static_cast<u32>(m.size());
}

int app_term_logs_req_cfm(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    mxml_node_t *logs = app_xml_NewElement(rsp, "Logs");
    log_cache_t c;
    c.for_app = apk_kind(app_xml_ElementGetAttr(req, "__com_source_type"));
    svc_db_qres_t q = nullptr;
    if (!app_db_log_rec_select(0, nullptr, "id desc", 0, APP_DB_LOG_MAX, &q)) {
        svc_db_qres_free(&q);
        return 1;
    }
    std::unordered_map<u32, std::string> res_txt;
    std::vector<app_db_log_rec_t> rows;
    app_db_log_rec_t r;
    while (app_db_log_rec_fetch(&r, &q)) rows.push_back(r);
    svc_db_qres_free(&q);
    for (app_db_log_rec_t &row : rows) {
        row.message_str[sizeof(row.message_str) - 1] = 0;
        const std::string &type = c.type_of(row.eve);
        if (type.empty()) continue;
        mxml_node_t *el = app_xml_NewElement(logs, "Log");
        u32_add(el, "Timestamp", row.ts);
        char dt[32];
        if (!prog_date_time_ts_to_local_dt(dt, sizeof(dt), row.ts)) dt[0] = 0;
        text_add(el, "localdt", dt);
        const app_db_dev_rec_t *d = c.dev_of(row.dev_id);
        text_add(el, "Device", d ? d->tag_str : "???");
        const char *res_str = nullptr;
        if (row.res) {
            auto it = res_txt.find(row.res);
            if (it == res_txt.end()) {
                char t[65] = "";
                if (!app_info_log_res_id_to_str(t, sizeof(t), row.res)) t[0] = 0;
                it = res_txt.emplace(row.res, t).first;
            }
            res_str = it->second.c_str();
        }
        char msg[TERM_LOGS_MSG_MAX + 1];
        term_logs_msg_build(msg, sizeof(msg), &row, c.desc_of(row.eve).c_str(),
                            row.user_id ? c.user_of(row.user_id, 1) : nullptr, d, res_str);
        text_add(el, "Msg", msg);
        text_add(el, "Type", type.c_str());
        u32 pics = 0;
        if (pic_code(row.eve)) {
            char where[40];
            snprintf(where, sizeof(where), "log_id = %lu", static_cast<unsigned long>(row.id));
            if (!app_db_log_ima_rec_cnt_get(&pics, where)) pics = 0;
        }
        text_add(el, "HasImages", pics ? "true" : "false");
    }
    return 1;
}

int app_term_menu_log_req_cfm(mxml_node_t *req, mxml_node_t *rsp, const char *act)
{
    const u32 for_app = apk_kind(app_xml_ElementGetAttr(req, "__com_source_type"));
    if (!strcmp(act, "QUERY")) log_query(req, rsp, for_app);
    else if (!strcmp(act, "FETCH")) log_fetch(req, rsp, for_app);
    return 1;
}

void term_log_ses_drop(u32 ses_id) { term_log_snap.erase(ses_id); }
void term_log_snap_clear(void) { term_log_snap.clear(); }
