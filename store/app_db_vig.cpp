// app_db_vig.cpp: tbl_vigilanza, the receiving-centre channels. Rows are read and written by the
// channel's type: the telephone columns or the IP columns, never both.
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_db_tbl.h"
#include "store/store.h"
#include "store/svc_db_int.h"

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
    if (!rec || !rec->id) return 0;
    R stored;
    stored.id = rec->id;
    if (!app_db_vig_load(&stored)) return 0;
    // The report numbers only move forward: a record read before a report took its number (a
    // page's LOAD, then its SAVE) must not give that number out again.
    const bool was_ip = rec->type == APP_VIG_TYPE_IP && stored.type == APP_VIG_TYPE_IP;
    if (was_ip && rec->ip.connect_cnt < stored.ip.connect_cnt) rec->ip.connect_cnt = stored.ip.connect_cnt;
    if (!vig_wr_build(rec, cols, b, true)) return 0;
    if (app_db_tbl_equal(vig_tbl_of(rec->type), rec, &stored)) {
        if (changed) *changed = 0;
        return 1;
    }
    std::string sql = "UPDATE tbl_vigilanza SET ";
    for (size_t i = 0; i < cols.size(); i++) {
        sql += i ? "," : "";
        sql += cols[i];
        // and not back when a report takes a number between the read above and this write
        sql += was_ip && !strcmp(cols[i], "connect_cnt") ? "=MAX(IFNULL(connect_cnt,0),?)" : "=?";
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
// The numbers given and not stored in connect_cnt yet, by channel: those of an open engine step
// (stored at its close), those given on another thread while the engine runs its steps (hand_flg:
// stored by the engine's thread, app_db_vig_seq_hand_proc) and those whose commit failed (ko_flg:
// stored again by app_db_vig_seq_pend_proc). The last two are kept meanwhile in the counter file
// beside the configuration, which takes an overwrite in place on a full disk. An entry goes only
// once its number, or a later one, is stored: a number may be skipped, never given twice. Every
// other number is read from connect_cnt.
// Lock order: the configuration's mutex, then vig_seq_mx, then the runtime's. The counter file's
// writes are serialised by vig_file_mx, which is waited for with none of those held (and takes
// vig_seq_mx for a moment, never across a sync), or only tried: no lock an engine step takes is
// held across a sync of the file, and the engine's thread never waits for another's.
namespace {
constexpr u32 VIG_SEQ_MAX = 9999;
constexpr u32 VIG_SEQ_SLOT_NUM = 256;           // channels 1..255 in the counter file, 4 bytes each

struct vig_pend_t {
    u32 seq = 0;                                // the last number given
    u32 ko_flg = 0;                             // 1: a commit meant to store it failed
    u32 hand_flg = 0;                           // 1: given outside the engine's steps while they run
    u32 file_flg = 0;                           // 1: its slot in the counter file is to hold it
};
std::mutex vig_seq_mx;
std::map<u32, vig_pend_t> vig_seq_pend;
u32 vig_file_due_flg = 0;                       // (vig_seq_mx) a slot is to change: vig_seq_file_flush
std::mutex vig_file_mx;                         // the counter file's writes
std::map<u32, u32> vig_file_slot;               // (vig_file_mx) what each slot holds; absent or 0: none
std::atomic<u32> vig_file_ko_flg{0};            // the last write of the file failed

// 1 when seq comes after cur on the ring 1..9999 (less than half of it ahead); cur 0: none given.
u32 vig_seq_ahead(u32 cur, u32 seq)
{
    if (seq < 1 || seq > VIG_SEQ_MAX) return 0;
    if (cur < 1 || cur > VIG_SEQ_MAX) return 1;
    const u32 d = (seq + VIG_SEQ_MAX - cur) % VIG_SEQ_MAX;
    return d > 0 && d < VIG_SEQ_MAX / 2;
}

// The counter file: the configuration's path with "-seq" (its factory test's scratch file has its own).
std::string vig_seq_file(void)
{
    sqlite3 *db = svc_db_handle(SVC_DB_FILE);
    const char *f = db ? sqlite3_db_filename(db, "main") : nullptr;
    return f && *f ? std::string(f) + "-seq" : std::string();
}

// The slots {channel, number} of the counter file set (0: cleared) and synced; 1 when they are.
u32 vig_seq_file_put(const std::vector<std::pair<u32, u32>> &w)
{
    const std::string path = vig_seq_file();
    const int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CLOEXEC);
    u32 ok = fd >= 0;
    for (const auto &e : w) {
        const u32 seq = e.second;
        const u8 b[4] = {static_cast<u8>(seq), static_cast<u8>(seq >> 8), static_cast<u8>(seq >> 16), static_cast<u8>(seq >> 24)};
        ok = ok && pwrite(fd, b, sizeof(b), static_cast<off_t>(e.first) * 4) == static_cast<ssize_t>(sizeof(b));
    }
    if (ok) svc_db_vfs_sync_hook_run(path.c_str());
    ok = ok && fdatasync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!ok && !vig_file_ko_flg.load())
        my_printf("[APDB] app_db_vig_seq: the counter file %s not written: numbers not kept there\n", path.c_str());
    return ok;
}

// The counter file brought to what its slots are to hold, and synced: called by every thread that
// changed that (vig_file_due_flg), once it holds none of the configuration's, vig_seq_mx or the
// runtime's locks. The writer looks again after letting vig_file_mx go, so the file ends on the
// latest state whatever the order of the writers. wait 0 (the engine's thread): while another
// thread writes the file, that one writes this change too. 1 when the file holds it all.
u32 vig_seq_file_flush(u32 wait)
{
    std::unique_lock<std::mutex> f(vig_file_mx, std::defer_lock);
    for (;;) {
        if (wait) f.lock();
        else if (!f.try_lock()) return 0;
        std::map<u32, u32> want;
        {
            std::lock_guard<std::mutex> g(vig_seq_mx);
            vig_file_due_flg = 0;
            for (const auto &e : vig_seq_pend)
                if (e.second.file_flg && e.first < VIG_SEQ_SLOT_NUM) want[e.first] = e.second.seq;
        }
        // a slot whose number is stored is cleared: a stale one could read as ahead after a wrap
        std::vector<std::pair<u32, u32>> w;
        for (const auto &e : vig_file_slot)
            if (e.second && !want.count(e.first)) w.emplace_back(e.first, 0);
        for (const auto &e : want) {
            auto it = vig_file_slot.find(e.first);
            if (it == vig_file_slot.end() || it->second != e.second) w.emplace_back(e.first, e.second);
        }
        const u32 ok = w.empty() || vig_seq_file_put(w);
        if (ok)
            for (const auto &e : w) vig_file_slot[e.first] = e.second;
        vig_file_ko_flg = !ok;
        f.unlock();
        std::lock_guard<std::mutex> g(vig_seq_mx);
        if (!vig_file_due_flg) return ok;
    }
}

// The channel's last number given into *cur: the pending one, else the stored counter (vig_seq_mx
// held); 0 when it is no channel.
u32 vig_seq_cur(u32 id, u32 *cur)
{
    auto it = vig_seq_pend.find(id);
    if (it != vig_seq_pend.end()) {
        *cur = it->second.seq;
        return 1;
    }
    svc_db_bind_t b = svc_db_bind_u32(id);
    svc_db_qres_t q = nullptr;
    const u32 found = svc_db_conn_query(SVC_DB_FILE, "SELECT connect_cnt FROM tbl_vigilanza WHERE id = ?", &b, 1, &q) &&
                      svc_db_step(q);
    if (found) *cur = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    return found;
}

// The channel's next number into *seq (vig_seq_mx held); 0 when it is no channel.
u32 vig_seq_take(u32 id, u32 *seq)
{
    u32 cur = 0;
    if (!vig_seq_cur(id, &cur)) return 0;
    *seq = cur >= 1 && cur < VIG_SEQ_MAX ? cur + 1 : 1;
    return 1;
}

u32 vig_seq_write(u32 id, u32 seq)
{
    const svc_db_bind_t b[] = {svc_db_bind_u32(seq), svc_db_bind_u32(id)};
    u32 changes = 0;
    return vig_exec("UPDATE tbl_vigilanza SET connect_cnt = ? WHERE id = ?", b, 2, &changes) && changes == 1;
}

// After the commit meant to store number seq of channel id (vig_seq_mx held): stored, the entry
// goes unless a later number was given meanwhile; not stored, it stays and is kept in the file
// (the caller flushes the file once it lets the locks go).
void vig_seq_after(u32 id, u32 seq, u32 stored)
{
    auto it = vig_seq_pend.find(id);
    if (it == vig_seq_pend.end()) return;
    vig_pend_t &p = it->second;
    if (!stored) {
        if (!p.ko_flg) my_printf("[APDB] app_db_vig_seq: number %u of channel %u not stored, kept until it is\n", p.seq, id);
        p.ko_flg = 1;
        p.file_flg = 1;
        vig_file_due_flg = 1;
        return;
    }
    if (p.seq != seq) return;
    if (p.file_flg) vig_file_due_flg = 1;
    vig_seq_pend.erase(it);
}

// The numbers waiting for the engine's thread (hand_flg) stored in one commit of their own (the
// caller is no step; the configuration's mutex and vig_seq_mx held).
void vig_seq_hand_store(const std::vector<u32> &ids)
{
    std::vector<std::pair<u32, u32>> w;
    for (u32 id : ids) {
        auto it = vig_seq_pend.find(id);
        if (it != vig_seq_pend.end() && it->second.hand_flg && !it->second.ko_flg) w.emplace_back(id, it->second.seq);
    }
    if (w.empty()) return;
    const u32 ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        u32 all = 1;
        for (const auto &k : w) all = vig_seq_write(k.first, k.second) && all;
        return all;
    });
    for (const auto &k : w) vig_seq_after(k.first, k.second, ok);
}
}   // namespace

u32 app_db_vig_seq_next(u32 id, u32 *seq)
{
    if (!id || !seq) return 0;
    u32 s = 0, hand = 0, flush = 0;
    {
        sys_guard g_cfg(SYS_MUTEX_DB);          // the lock order above: its read takes the connection
        std::lock_guard<std::mutex> g(vig_seq_mx);
        if (!vig_seq_take(id, &s)) return 0;
        vig_pend_t &p = vig_seq_pend[id];
        p.seq = s;
        *seq = s;
        if (app_db_step_open_tst()) {
            // the number is in the queue copy with the report's row; connect_cnt follows at the close
            app_db_step_vig_put(id);
            return 1;
        }
        hand = app_db_step_hand_ena_get();
        if (hand) {
            // the engine runs its steps: its thread stores the number, and the counter file keeps
            // it meanwhile, written below with none of the locks a step takes held
            p.hand_flg = 1;
            p.file_flg = 1;
            vig_file_due_flg = 1;
        } else {
            // no step to hold up: alone in one commit; one that fails keeps the number taken all the same
            vig_seq_after(id, s, svc_db_conn_atomic(SVC_DB_FILE, [&] { return vig_seq_write(id, s); }));
        }
        flush = vig_file_due_flg;
    }
    // on the storage before the number can go out
    if (!flush || vig_seq_file_flush(1) || !hand) return 1;
    // the file cannot be written: the number (or a later one) stored the old way
    sys_guard g_cfg(SYS_MUTEX_DB);
    std::lock_guard<std::mutex> g(vig_seq_mx);
    vig_seq_hand_store({id});
    return 1;
}

u32 app_db_vig_seq_store(u32 id, u32 *seq)
{
    std::lock_guard<std::mutex> g(vig_seq_mx);
    *seq = 0;
    auto it = vig_seq_pend.find(id);
    if (it == vig_seq_pend.end()) return 1;
    *seq = it->second.seq;
    return vig_seq_write(id, it->second.seq);
}

void app_db_vig_seq_stored(u32 id, u32 seq, u32 stored_flg)
{
    {
        std::lock_guard<std::mutex> g(vig_seq_mx);
        vig_seq_after(id, seq, stored_flg);
        if (!vig_file_due_flg) return;
    }
    vig_seq_file_flush(0);
}

u32 app_db_vig_seq_ko_cnt(void)
{
    std::lock_guard<std::mutex> g(vig_seq_mx);
    u32 n = 0;
    for (const auto &e : vig_seq_pend) n += e.second.ko_flg;
    return n;
}

u32 app_db_vig_seq_pend_proc(void)
{
    u32 ok = 1;
    {
        sys_guard g_cfg(SYS_MUTEX_DB);
        std::lock_guard<std::mutex> g(vig_seq_mx);
        std::vector<std::pair<u32, u32>> ko;
        for (const auto &e : vig_seq_pend)
            if (e.second.ko_flg) ko.emplace_back(e.first, e.second.seq);
        if (ko.empty()) return 1;
        ok = svc_db_conn_atomic(SVC_DB_FILE, [&] {
            u32 all = 1;
            for (const auto &k : ko) all = vig_seq_write(k.first, k.second) && all;
            return all;
        });
        for (const auto &k : ko) vig_seq_after(k.first, k.second, ok);
    }
    vig_seq_file_flush(0);
    return ok;
}

void app_db_vig_seq_hand_proc(void)
{
    std::vector<u32> ids;
    u32 due = 0;
    {
        std::lock_guard<std::mutex> g(vig_seq_mx);
        for (const auto &e : vig_seq_pend)
            if (e.second.hand_flg && !e.second.ko_flg) ids.push_back(e.first);
        due = vig_file_due_flg;
    }
    if (!ids.empty() && app_db_step_open_tst()) {
        for (u32 id : ids) app_db_step_vig_put(id);     // stored with the step's one commit
    } else if (!ids.empty()) {
        sys_guard g_cfg(SYS_MUTEX_DB);
        std::lock_guard<std::mutex> g(vig_seq_mx);
        vig_seq_hand_store(ids);
        due = vig_file_due_flg;
    }
    // a slot left to clear (another thread was writing the file) or a write that failed: again
    if (due || vig_file_ko_flg.load()) vig_seq_file_flush(0);
}

u32 app_db_vig_seq_restore(u32 id, u32 seq)
{
    if (!id || !seq || seq > VIG_SEQ_MAX) return 0;
    u32 ok = 1;
    {
        sys_guard g_cfg(SYS_MUTEX_DB);
        std::lock_guard<std::mutex> g(vig_seq_mx);
        u32 cur = 0;
        if (!vig_seq_cur(id, &cur)) return 0;
        // a number already behind the counter is taken up by it: never back
        if (!vig_seq_ahead(cur, seq)) return 1;
        vig_pend_t &p = vig_seq_pend[id];
        p.seq = seq;
        ok = svc_db_conn_atomic(SVC_DB_FILE, [&] { return vig_seq_write(id, seq); });
        vig_seq_after(id, seq, ok);
        if (!vig_file_due_flg) return ok;
    }
    vig_seq_file_flush(0);
    return ok;
}

u32 app_db_vig_seq_file_take_up(void)
{
    const std::string path = vig_seq_file();
    if (path.empty()) return 0;
    u8 buf[VIG_SEQ_SLOT_NUM * 4] = {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        {
            std::lock_guard<std::mutex> f(vig_file_mx);
            vig_file_slot.clear();
        }
        // made while the folder takes writes: on a full disk its slots are overwritten in place
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const u32 ok = fd >= 0 && write(fd, buf, sizeof(buf)) == static_cast<ssize_t>(sizeof(buf)) && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!ok) {
            unlink(path.c_str());
            return 0;
        }
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return 1;
    }
    const ssize_t n = read(fd, buf, sizeof(buf));
    close(fd);
    std::vector<std::pair<u32, u32>> kept;
    {
        std::lock_guard<std::mutex> f(vig_file_mx);
        vig_file_slot.clear();
        for (u32 id = 1; n > 0 && id < static_cast<u32>(n) / 4; id++) {
            const u32 seq = buf[id * 4] | buf[id * 4 + 1] << 8 | buf[id * 4 + 2] << 16 | static_cast<u32>(buf[id * 4 + 3]) << 24;
            if (!seq) continue;
            vig_file_slot[id] = seq;
            kept.emplace_back(id, seq);
        }
    }
    for (const auto &k : kept) {
        my_printf("[APDB] app_db_vig_seq_file_take_up: channel %u gave number %u before the stop\n", k.first, k.second);
        app_db_vig_seq_restore(k.first, k.second);
    }
    // the slots whose numbers are stored now are cleared; one not stored yet stays
    {
        std::lock_guard<std::mutex> g(vig_seq_mx);
        vig_file_due_flg = 1;
    }
    vig_seq_file_flush(1);
    return 1;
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
