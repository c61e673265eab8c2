// app_db_vig.cpp: tbl_vigilanza, the receiving-centre channels. Rows are read and written by the
// channel's type: the telephone columns or the IP columns, never both.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "runtime/sys.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

using R = app_db_vig_rec_t;
#define VC(NAME, DECL, TYPE, OFF, CAP) {NAME, DECL, TYPE, static_cast<u16>(OFF), static_cast<u16>(CAP)}
#define VI(NAME, F) VC(NAME, "INTEGER", APP_DB_COL_INT, offsetof(R, F), 4)
#define VB(NAME, F) VC(NAME, "BOOLEAN", APP_DB_COL_BOOL, offsetof(R, F), 4)
#define VS(NAME, DECL, F, CAP) VC(NAME, DECL, APP_DB_COL_STR, offsetof(R, F), CAP)
#define VSKIP(NAME, DECL) VC(NAME, DECL, APP_DB_COL_SKIP, 0, 0)

// Physical columns; the read lists skip what the type does not read (code_str: 4 characters).
#define VIG_COLS(CODE, CNT, TEL_A, TEL_B, UDP, ADR, PORT, KEY, ADR_ALT, PORT_ALT)                   \
    APP_DB_COL_ID(R), VB("ena_flg", ena_flg), VB("inv_flg", inv_flg), VI("eve_msk", eve_msk),       \
    VI("eve_alarm_area_msk", eve_alarm_area_msk), VI("eve_ins_area_msk", eve_ins_area_msk),         \
    VI("eve_dis_area_msk", eve_dis_area_msk), VI("type", type), CODE, CNT, TEL_A, TEL_B, UDP, ADR,  \
    PORT, VSKIP("sms_telnum_str", "VARCHAR(32)"), VSKIP("periodic_min", "INTEGER"),                 \
    VI("eve_alarm_end_area_msk", eve_alarm_end_area_msk), VS("name_str", "VARCHAR(16)", name_str, 17), \
    VI("prot", prot), KEY, ADR_ALT, PORT_ALT
static const app_db_col_t vig_col_tel[] = {VIG_COLS(
    VS("code_str", "VARCHAR(10)", code_str, 5), VSKIP("connect_cnt", "INTEGER"),
    VS("telnum_a_str", "VARCHAR(32)", tel.telnum_a_str, 33), VS("telnum_b_str", "VARCHAR(32)", tel.telnum_b_str, 33),
    VSKIP("udp_flg", "BOOLEAN"), VSKIP("ip_adr", "INTEGER"), VSKIP("ip_port", "INTEGER"),
    VSKIP("key_str", "VARCHAR(32)"), VSKIP("ip_adr_alt", "INTEGER"), VSKIP("ip_port_alt", "INTEGER"))};
static const app_db_col_t vig_col_ip[] = {VIG_COLS(
    VS("code_str", "VARCHAR(10)", code_str, 5), VI("connect_cnt", ip.connect_cnt),
    VSKIP("telnum_a_str", "VARCHAR(32)"), VSKIP("telnum_b_str", "VARCHAR(32)"),
    VB("udp_flg", ip.udp_flg), VI("ip_adr", ip.ip_adr), VI("ip_port", ip.ip_port),
    VS("key_str", "VARCHAR(32)", ip.key_str, 33), VI("ip_adr_alt", ip.ip_adr_alt), VI("ip_port_alt", ip.ip_port_alt))};
static const app_db_col_t vig_col_other[] = {VIG_COLS(
    VSKIP("code_str", "VARCHAR(10)"), VSKIP("connect_cnt", "INTEGER"),
    VSKIP("telnum_a_str", "VARCHAR(32)"), VSKIP("telnum_b_str", "VARCHAR(32)"),
    VSKIP("udp_flg", "BOOLEAN"), VSKIP("ip_adr", "INTEGER"), VSKIP("ip_port", "INTEGER"),
    VSKIP("key_str", "VARCHAR(32)"), VSKIP("ip_adr_alt", "INTEGER"), VSKIP("ip_port_alt", "INTEGER"))};
static_assert(std::size(vig_col_tel) == 23 && std::size(vig_col_ip) == 23 && std::size(vig_col_other) == 23);

static void vig_def(void *p)
{
    auto *r = static_cast<R *>(p);
    u32 area_cnt = 0, msk = 0;
    if (app_db_exe_area_rec_cnt_get(&area_cnt) && area_cnt > 0) msk = area_cnt >= 32 ? 0xFFFFFFFFu : (1u << area_cnt) - 1;
    r->eve_alarm_area_msk = r->eve_alarm_end_area_msk = r->eve_ins_area_msk = r->eve_dis_area_msk = msk;
    // a new channel reports an arming as a closing (qualifier 3) and a disarming as an opening, as
    // Contact ID defines them; a stored row keeps the flag it has (the row's value is read over this)
    r->inv_flg = 1;
}

#define VIG_TBL(VAR, COLS)                                                                          \
    static const app_db_tbl_t VAR = {.name = "tbl_vigilanza", .conn = SVC_DB_FILE, .rd = COLS,      \
        .rd_cnt = std::size(COLS), .wr = nullptr, .wr_cnt = 0, .create_cnt = 0, .alter = nullptr,   \
        .rec_size = sizeof(R), .def = vig_def};
VIG_TBL(vig_tbl_tel, vig_col_tel)
VIG_TBL(vig_tbl_ip, vig_col_ip)
VIG_TBL(vig_tbl_other, vig_col_other)

static const app_db_tbl_t *vig_tbl_of(u32 type)
{
    return type == APP_VIG_TYPE_TEL ? &vig_tbl_tel : type == APP_VIG_TYPE_IP ? &vig_tbl_ip : &vig_tbl_other;
}

static u32 vig_exec(const char *sql, const svc_db_bind_t *b, u32 n, u32 *changes = nullptr)
{
    return svc_db_conn_exec(SVC_DB_FILE, sql, b, n, changes);
}

u32 app_db_vig_ini(void)
{
    vig_exec("DROP TABLE tbl_vig", nullptr, 0);         // an old layout; absent on most panels
    u32 res = app_db_tbl_ini(&vig_tbl_other);
    vig_exec("ALTER TABLE tbl_vigilanza ADD eve_alarm_end_area_msk INTEGER DEFAULT 0", nullptr, 0);
    vig_exec("ALTER TABLE tbl_vigilanza ADD name_str VARCHAR(16)", nullptr, 0);
    vig_exec("ALTER TABLE tbl_vigilanza ADD prot INTEGER DEFAULT 0", nullptr, 0);
    // channels 1 to 4 keep their names; 1 and 2 send Contact ID, 3 and 4 get SIA when unset
    static const char *const name[4] = {"CONTACT-ID 1", "CONTACT-ID 2", "SIA 1", "SIA 2"};
    for (u32 id = 1; id <= 4; id++) {
        svc_db_bind_t bn[2] = {svc_db_bind_text(name[id - 1]), svc_db_bind_u32(id)};
        vig_exec("UPDATE tbl_vigilanza SET name_str = ? WHERE id = ?", bn, 2);
        if (id <= 2) {
            svc_db_bind_t bp[2] = {svc_db_bind_u32(APP_VIG_PROT_SIA), svc_db_bind_u32(id)};
            vig_exec("UPDATE tbl_vigilanza SET prot = ? WHERE id = ?", bp, 2);
        } else {
            svc_db_bind_t bp[3] = {svc_db_bind_u32(APP_VIG_PROT_CID), svc_db_bind_u32(id), svc_db_bind_u32(0)};
            vig_exec("UPDATE tbl_vigilanza SET prot = ? WHERE id = ? AND prot = ?", bp, 3);
        }
    }
    vig_exec("ALTER TABLE tbl_vigilanza ADD key_str VARCHAR(32) ", nullptr, 0);
    vig_exec("ALTER TABLE tbl_vigilanza ADD ip_adr_alt INTEGER DEFAULT 0", nullptr, 0);
    vig_exec("ALTER TABLE tbl_vigilanza ADD ip_port_alt INTEGER DEFAULT 0", nullptr, 0);
    return res;
}

u32 app_db_vig_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&vig_tbl_other, nullptr, nullptr, 0, cnt); }
u32 app_db_vig_rec_getdef(R *rec) { return app_db_tbl_getdef(&vig_tbl_other, rec); }
u32 app_db_vig_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&vig_tbl_other, id, where, order, offset, count, q);
}

u32 app_db_vig_key_usable(const char *key)
{
    if (!key) return 0;
    const size_t n = strnlen(key, 33);
    return n == 0 || (n == 32 && strspn(key, "0123456789ABCDEFabcdef") == 32);
}

constexpr u32 VIG_COL_TYPE = 7, VIG_COL_KEY = 20;       // in VIG_COLS' order

u32 app_db_vig_rec_fetch(R *rec, svc_db_qres_t *q)
{
    if (!q || !svc_db_step(*q)) return 0;
    if (!rec) return 1;
    app_db_tbl_getdef(&vig_tbl_other, rec);
    const u32 type = svc_db_col_u32(*q, VIG_COL_TYPE);
    app_db_tbl_row_read(vig_tbl_of(type), *q, rec);
    if (type == APP_VIG_TYPE_IP) {
        // the stored text as it is (one too long reads as "" above): a key the channel cannot use
        // must never read as no key
        u32 len = 0;
        const char *k = svc_db_col_cnt(*q) > VIG_COL_KEY ? svc_db_col_text(*q, VIG_COL_KEY, &len) : nullptr;
        if (k && len > 0 && (len != 32 || !app_db_vig_key_usable(k)))
            snprintf(rec->ip.key_str, sizeof(rec->ip.key_str), "%s", APP_DB_VIG_KEY_UNUSABLE);
    }
    return 1;
}

u32 app_db_vig_load(R *rec)
{
    if (!rec || !rec->id) return 0;
    svc_db_qres_t q = nullptr;
    if (!app_db_vig_rec_select(rec->id, nullptr, nullptr, 0, 0, &q)) return 0;
    R tmp;
    u32 res = app_db_vig_rec_fetch(&tmp, &q);
    svc_db_qres_free(&q);
    if (res) *rec = tmp;
    return res;
}

// The written columns of a type with their values, in the order of the statements. A key the
// channel cannot use is refused; the unusable mark of an update leaves the stored key.
static u32 vig_wr_build(const R *r, std::vector<const char *> &cols, std::vector<svc_db_bind_t> &b, bool update)
{
    auto u = [&](const char *c, u32 v) { cols.push_back(c); b.push_back(svc_db_bind_u32(v)); };
    auto s = [&](const char *c, const char *v, u32 cap) {
        cols.push_back(c);
        b.push_back(svc_db_bind_t{SVC_DB_BIND_TEXT, static_cast<u32>(strnlen(v, cap)), v});
    };
    auto areas = [&]() {
        u("eve_alarm_area_msk", r->eve_alarm_area_msk);
        u("eve_alarm_end_area_msk", r->eve_alarm_end_area_msk);
        u("eve_ins_area_msk", r->eve_ins_area_msk);
        u("eve_dis_area_msk", r->eve_dis_area_msk);
    };
    if (r->type != APP_VIG_TYPE_TEL && r->type != APP_VIG_TYPE_IP) return 0;
    const bool key_kept = r->type == APP_VIG_TYPE_IP && update && !strcmp(r->ip.key_str, APP_DB_VIG_KEY_UNUSABLE);
    if (r->type == APP_VIG_TYPE_IP && !key_kept && !app_db_vig_key_usable(r->ip.key_str)) return 0;
    u("type", r->type);
    u("ena_flg", r->ena_flg);
    u("inv_flg", r->inv_flg);
    s("code_str", r->code_str, sizeof(r->code_str));
    if (r->type == APP_VIG_TYPE_TEL) {
        s("telnum_a_str", r->tel.telnum_a_str, sizeof(r->tel.telnum_a_str));
        s("telnum_b_str", r->tel.telnum_b_str, sizeof(r->tel.telnum_b_str));
        u("eve_msk", r->eve_msk);
        areas();
        s("name_str", r->name_str, sizeof(r->name_str));
        u("prot", r->prot);
    } else {
        u("connect_cnt", r->ip.connect_cnt);
        u("eve_msk", r->eve_msk);
        areas();
        u("udp_flg", r->ip.udp_flg);
        u("ip_adr", r->ip.ip_adr);
        u("ip_port", r->ip.ip_port);
        u("periodic_min", 0);
        s("sms_telnum_str", "", 1);
        s("name_str", r->name_str, sizeof(r->name_str));
        u("prot", r->prot);
        if (!key_kept) s("key_str", r->ip.key_str, sizeof(r->ip.key_str));
        u("ip_adr_alt", r->ip.ip_adr_alt);
        u("ip_port_alt", r->ip.ip_port_alt);
    }
    return 1;
}

u32 app_db_vig_rec_insert(R *rec)
{
    std::vector<const char *> cols;
    std::vector<svc_db_bind_t> b;
    if (!rec || !vig_wr_build(rec, cols, b, false)) return 0;
    std::string sql = "INSERT INTO tbl_vigilanza(", vals;
    for (size_t i = 0; i < cols.size(); i++) {
        sql += i ? "," : "";
        sql += cols[i];
        vals += i ? ",?" : "?";
    }
    sql += ") VALUES (" + vals + ")";
    // the insert and the id of its row as one step (the transaction holds the mutex), and the
    // version bump committed with it
    return svc_db_conn_atomic(SVC_DB_FILE, [&] {
        u32 changes = 0, id = 0;
        if (!vig_exec(sql.c_str(), b.data(), static_cast<u32>(b.size()), &changes) || changes != 1) return 0u;
        if (!svc_db_get_last_id(&id)) return 0u;
        rec->id = id;
        return app_db_bump(APP_DB_BUMP_CFG);
    });
}

u32 app_db_vig_rec_update(R *rec, u32 *changed)
{
    std::vector<const char *> cols;
    std::vector<svc_db_bind_t> b;
    if (!rec || !rec->id || !vig_wr_build(rec, cols, b, true)) return 0;
    R stored;
    stored.id = rec->id;
    if (!app_db_vig_load(&stored)) return 0;
    if (app_db_tbl_equal(vig_tbl_of(rec->type), rec, &stored)) {
        if (changed) *changed = 0;
        return 1;
    }
    std::string sql = "UPDATE tbl_vigilanza SET ";
    for (size_t i = 0; i < cols.size(); i++) {
        sql += i ? "," : "";
        sql += cols[i];
        sql += "=?";
    }
    sql += " WHERE id=?";
    b.push_back(svc_db_bind_u32(rec->id));
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {       // the row and its bump as one commit
        u32 changes = 0;
        return vig_exec(sql.c_str(), b.data(), static_cast<u32>(b.size()), &changes) && changes == 1 &&
               app_db_bump(APP_DB_BUMP_CFG);
    });
    if (ok && changed) *changed = 1;
    return ok;
}

// ---- the SIA counters ----
// The numbers an open engine step gave and has not stored yet, by channel; every other number is
// read from connect_cnt. Lock order: the configuration's mutex, then vig_seq_mx, then the runtime's.
namespace {
std::mutex vig_seq_mx;
std::map<u32, u32> vig_seq_pend;

// The channel's next number into *seq (vig_seq_mx held); 0 when it is no channel.
u32 vig_seq_take(u32 id, u32 *seq)
{
    u32 cur = 0;
    auto it = vig_seq_pend.find(id);
    if (it != vig_seq_pend.end()) {
        cur = it->second;
    } else {
        svc_db_bind_t b = svc_db_bind_u32(id);
        svc_db_qres_t q = nullptr;
        const u32 found = svc_db_conn_query(SVC_DB_FILE, "SELECT connect_cnt FROM tbl_vigilanza WHERE id = ?", &b, 1, &q) &&
                          svc_db_step(q);
        if (found) cur = svc_db_col_u32(q, 0);
        svc_db_qres_free(&q);
        if (!found) return 0;
    }
    *seq = cur >= 1 && cur < 9999 ? cur + 1 : 1;
    return 1;
}

u32 vig_seq_write(u32 id, u32 seq)
{
    const svc_db_bind_t b[] = {svc_db_bind_u32(seq), svc_db_bind_u32(id)};
    u32 changes = 0;
    return vig_exec("UPDATE tbl_vigilanza SET connect_cnt = ? WHERE id = ?", b, 2, &changes) && changes == 1;
}
}   // namespace

u32 app_db_vig_seq_next(u32 id, u32 *seq)
{
    if (!id || !seq) return 0;
    if (app_db_step_open_tst()) {
        // the number is in the queue copy with the report's row; connect_cnt follows at the close
        sys_guard g_cfg(SYS_MUTEX_DB);      // the lock order above: its read takes the connection
        std::lock_guard<std::mutex> g(vig_seq_mx);
        if (!vig_seq_take(id, seq)) return 0;
        vig_seq_pend[id] = *seq;
        app_db_step_vig_put(id);
        return 1;
    }
    return svc_db_conn_atomic(SVC_DB_FILE, [&] {
        std::lock_guard<std::mutex> g(vig_seq_mx);
        u32 s = 0;
        if (!vig_seq_take(id, &s) || !vig_seq_write(id, s)) return 0u;
        auto it = vig_seq_pend.find(id);
        if (it != vig_seq_pend.end()) it->second = s;       // a step's close stores this one
        *seq = s;
        return 1u;
    });
}

u32 app_db_vig_seq_store(u32 id)
{
    std::lock_guard<std::mutex> g(vig_seq_mx);
    auto it = vig_seq_pend.find(id);
    if (it == vig_seq_pend.end()) return 1;
    const u32 ok = vig_seq_write(id, it->second);
    vig_seq_pend.erase(it);
    return ok;
}

u32 app_db_vig_seq_restore(u32 id, u32 seq)
{
    if (!id || !seq || seq > 9999) return 0;
    sys_guard g_cfg(SYS_MUTEX_DB);
    std::lock_guard<std::mutex> g(vig_seq_mx);
    vig_seq_pend.erase(id);
    const svc_db_bind_t b[] = {svc_db_bind_u32(seq), svc_db_bind_u32(id), svc_db_bind_u32(seq)};
    return vig_exec("UPDATE tbl_vigilanza SET connect_cnt = ? WHERE id = ? AND connect_cnt <> ?", b, 3, nullptr);
}

u32 app_db_vig_rec_delete(R *rec) { return rec && app_db_cfg_delete(&vig_tbl_other, rec, APP_DB_BUMP_CFG); }

void app_db_vig_factory_get(R *rec, u32 n)
{
    static const struct { const char *name; u32 type, prot; } fac[4] = {
        {"CONTACT-ID 1", APP_VIG_TYPE_TEL, APP_VIG_PROT_SIA}, {"CONTACT-ID 2", APP_VIG_TYPE_TEL, APP_VIG_PROT_SIA},
        {"SIA 1", APP_VIG_TYPE_IP, APP_VIG_PROT_CID}, {"SIA 2", APP_VIG_TYPE_IP, APP_VIG_PROT_CID},
    };
    app_db_vig_rec_getdef(rec);
    if (n < 1 || n > 4) return;
    snprintf(rec->name_str, sizeof(rec->name_str), "%s", fac[n - 1].name);
    rec->type = fac[n - 1].type;
    rec->prot = fac[n - 1].prot;
}
