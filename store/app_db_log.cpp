// app_db_log.cpp: the event log tbl_log (append with the trim to 500 entries and the per-device
// budget of certified mode), its snapshot table tbl_log_ima with the orphan clean-up, and the
// export as text lines.
#include <fcntl.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <sqlite3.h>
#include "runtime/log.h"
#include "runtime/rtc.h"
#include "runtime/sys.h"
#include "store/app_db_pend.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

typedef app_db_log_rec_t log_r;
static const app_db_col_t log_col[] = {
    APP_DB_COL_ID(log_r),
    APP_DB_COL(log_r, eve, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(log_r, dev_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(log_r, user_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(log_r, res, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(log_r, message_str, "VARCHAR(160)", APP_DB_COL_STR),
    APP_DB_COL(log_r, ts, "INTEGER", APP_DB_COL_INT),
};
APP_DB_TBL_PLAIN(log_tbl, "tbl_log", SVC_DB_FILE, log_col, log_r)

typedef app_db_log_ima_rec_t ima_r;
static const app_db_col_t ima_col[] = {
    APP_DB_COL_ID(ima_r),
    APP_DB_COL(ima_r, log_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(ima_r, dev_id, "INTEGER", APP_DB_COL_INT),
    APP_DB_COL(ima_r, filename_str, "VARCHAR(160)", APP_DB_COL_STR),
};
APP_DB_TBL_PLAIN(ima_tbl, "tbl_log_ima", SVC_DB_FILE, ima_col, ima_r)

u32 app_db_log_ini(void) { return app_db_tbl_ini(&log_tbl); }
u32 app_db_log_rec_getdef(app_db_log_rec_t *rec) { return app_db_tbl_getdef(&log_tbl, rec); }
u32 app_db_log_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&log_tbl, id, where, order, offset, count, q);
}
u32 app_db_log_rec_fetch(app_db_log_rec_t *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&log_tbl, rec, q); }
u32 app_db_log_rec_delete(const app_db_log_rec_t *rec)
{
    u32 n = 0;
    return rec && app_db_tbl_delete_row(&log_tbl, rec->id, &n) && n == 1;
}

static u32 log_cnt(const char *tbl, const char *where, u32 *count)
{
    if (!count) return 0;
    std::string sql = std::string("SELECT COUNT(*) FROM ") + tbl;
    if (where && where[0]) sql += std::string(" WHERE ") + where;
    svc_db_qres_t q = nullptr;
    if (!svc_db_query(sql.c_str(), &q)) return 0;
    u32 ok = svc_db_step(q);
    if (ok) *count = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    return ok;
}

u32 app_db_log_rec_cnt_get(u32 *count, const char *where, u32 tmp)
{
    return log_cnt(tmp ? "tbl_log_tmp" : "tbl_log", where, count);
}

u32 app_db_log_snap_get(u32 *top, u32 *count)
{
    // one statement, so the count and the newest id are of the same moment
    svc_db_qres_t q = nullptr;
    u32 ok = svc_db_conn_query(SVC_DB_FILE, "SELECT (SELECT COUNT(*) FROM tbl_log), (SELECT MAX(id) FROM tbl_log)",
                               nullptr, 0, &q) && svc_db_step(q);
    if (ok) {
        const u32 t = svc_db_col_u32(q, 1);
        if (top) *top = t;
        if (count) *count = t ? svc_db_col_u32(q, 0) : 0;
    }
    svc_db_qres_free(&q);
    return ok;
}

u32 app_db_log_snap_rd(u32 top, u32 index, app_db_log_rec_t *rec)
{
    if (!rec || !top) return 0;
    const svc_db_bind_t b[] = {svc_db_bind_u32(top), svc_db_bind_u32(index)};
    svc_db_qres_t q = nullptr;
    u32 ok = svc_db_conn_query(SVC_DB_FILE, "SELECT * FROM tbl_log WHERE id <= ? ORDER BY id DESC LIMIT ?, 1", b, 2, &q) &&
             app_db_log_rec_fetch(rec, &q);
    svc_db_qres_free(&q);
    return ok;
}

u32 app_db_log_ima_ini(void) { return app_db_tbl_ini(&ima_tbl); }
u32 app_db_log_ima_rec_getdef(app_db_log_ima_rec_t *rec) { return app_db_tbl_getdef(&ima_tbl, rec); }
u32 app_db_log_ima_rec_select(u32 id, const char *where, const char *order, u32 offset, u32 count, svc_db_qres_t *q)
{
    return app_db_tbl_select(&ima_tbl, id, where, order, offset, count, q);
}
u32 app_db_log_ima_rec_fetch(app_db_log_ima_rec_t *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&ima_tbl, rec, q); }
u32 app_db_log_ima_rec_delete(const app_db_log_ima_rec_t *rec)
{
    u32 n = 0;
    return rec && app_db_tbl_delete_row(&ima_tbl, rec->id, &n) && n == 1;
}
u32 app_db_log_ima_rec_cnt_get(u32 *count, const char *where) { return log_cnt("tbl_log_ima", where, count); }

u32 app_db_log_ima_save(u32 log_id, u32 dev_id, const char *filename)
{
    app_db_log_ima_rec_t rec;
    app_db_log_ima_rec_getdef(&rec);
    rec.log_id = log_id;
    rec.dev_id = dev_id;
    snprintf(rec.filename_str, sizeof(rec.filename_str), "%s", filename ? filename : "");
    return app_db_tbl_insert_row(&ima_tbl, &rec);
}

u32 app_db_log_ena_cnt_reset(void)
{
    svc_db_bind_t b = svc_db_bind_u32(APP_DB_LOG_ENA_CNT);
    return svc_db_conn_exec(SVC_DB_RAM, "UPDATE tbl_exe_vdev_st SET log_ena_cnt = ?", &b, 1, nullptr);
}

// A snapshot path the clean-up may remove: a file under tvcc/ of the application folder, named
// without "..", whose folder really lies inside tvcc/ (no link leading out of it).
static int log_ima_path_ok(const char *path)
{
    size_t dir_len = strlen(APP_DB_LOG_IMA_DIR);
    if (strncmp(path, APP_DB_LOG_IMA_DIR, dir_len) != 0 || !path[dir_len]) return 0;
    if (strstr(path, "..")) return 0;
    std::string p = path;
    std::string parent = p.substr(0, p.rfind('/'));
    char real_dir[PATH_MAX], real_parent[PATH_MAX];
    if (!realpath(APP_DB_LOG_IMA_DIR, real_dir) || !realpath(parent.c_str(), real_parent)) return 0;
    std::string d = real_dir, rp = real_parent;
    return rp == d || (rp.size() > d.size() && rp.compare(0, d.size(), d) == 0 && rp[d.size()] == '/');
}

// Steps 3 and 4 of an append: the oldest entries beyond 499, then the snapshot rows whose entry is
// gone; their files are removed once this has committed (a rollback keeps rows and files).
static u32 log_trim_and_clean(void)
{
    u32 ok = svc_db_exec("DELETE FROM tbl_log WHERE id IN (SELECT id FROM tbl_log WHERE (SELECT COUNT(*) FROM tbl_log) >= 500 "
                         "ORDER BY id ASC LIMIT 0,(SELECT COUNT(*) FROM tbl_log) - 500 + 1)", nullptr);
    std::vector<app_db_log_ima_rec_t> orphans;
    svc_db_qres_t q = nullptr;
    if (app_db_log_ima_rec_select(0, "log_id NOT IN (SELECT id FROM tbl_log)", nullptr, 0, 0, &q)) {
        app_db_log_ima_rec_t r;
        while (app_db_log_ima_rec_fetch(&r, &q)) orphans.push_back(r);
        svc_db_qres_free(&q);
    } else {
        ok = 0;
    }
    // an entry given its id and not stored yet (an engine step's until its close, one kept from a
    // storage failure) is no orphan: its snapshots wait for it
    std::erase_if(orphans, [](const app_db_log_ima_rec_t &r) { return app_db_log_id_held_tst(r.log_id); });
    if (orphans.empty()) return ok;
    for (const app_db_log_ima_rec_t &r : orphans) app_db_log_ima_rec_delete(&r);   // the row goes in any case
    svc_db_conn_after_commit(SVC_DB_FILE, [orphans] {
        for (const app_db_log_ima_rec_t &r : orphans) {
            if (log_ima_path_ok(r.filename_str)) {
                if (access(r.filename_str, F_OK) == 0) file_remove(r.filename_str);
            } else {
                my_printf("[APDB] log_trim_and_clean: snapshot path of row %u not under %s, file kept\n", r.id,
                          APP_DB_LOG_IMA_DIR);
            }
        }
    });
    return ok;
}

// The entry with its given id; 1 when one row went in.
static u32 log_insert(const app_db_log_rec_t *rec)
{
    const svc_db_bind_t b[] = {svc_db_bind_u32(rec->id), svc_db_bind_u32(rec->eve), svc_db_bind_u32(rec->dev_id),
                               svc_db_bind_u32(rec->user_id), svc_db_bind_u32(rec->res), svc_db_bind_text(rec->message_str),
                               svc_db_bind_u32(rec->ts)};
    u32 changes = 0;
    return svc_db_conn_exec(SVC_DB_FILE, "INSERT INTO tbl_log (id, eve, dev_id, user_id, res, message_str, ts) VALUES "
                                         "(?, ?, ?, ?, ?, ?, ?)", b, 7, &changes) && changes == 1;
}

u32 app_db_log_prune(void)
{
    u32 ok = 0;
    const u32 committed = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        ok = log_trim_and_clean();
        return 1u;
    });
    return committed && ok;
}

// ---- entry ids ----
// Every entry's id is given here, before it is stored: an engine step's entries are stored at its
// close with the ids they had when saved, and an entry stored meanwhile never takes one of them.
namespace {
std::mutex log_id_mx;                       // a leaf: only a query while held
u32 log_id_next = 0;                        // the next id not given yet (0: none given)
u32 log_id_open = 0;                        // of this open of the databases (svc_db_open_cnt_get)
std::set<u32> log_id_held;                  // ids given to entries not stored yet (app_db_log_id_held_tst)

void log_id_open_check(void)
{
    if (log_id_open == svc_db_open_cnt_get()) return;
    log_id_open = svc_db_open_cnt_get();
    log_id_next = 0;
    log_id_held.clear();
}

u32 log_id_alloc(void)
{
    std::lock_guard<std::mutex> g(log_id_mx);
    log_id_open_check();
    // above the table's own as well: a row written by another connection (a restore) counts
    svc_db_qres_t q = nullptr;
    u32 last = 0;
    if (svc_db_query("SELECT MAX(IFNULL((SELECT seq FROM sqlite_sequence WHERE name = 'tbl_log'), 0), "
                     "IFNULL((SELECT MAX(id) FROM tbl_log), 0))", &q) && svc_db_step(q))
        last = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    if (log_id_next <= last) log_id_next = last + 1;
    return log_id_next++;
}
}   // namespace

u32 app_db_log_id_held_tst(u32 id)
{
    std::lock_guard<std::mutex> g(log_id_mx);
    log_id_open_check();
    return log_id_held.count(id) != 0;
}

void app_db_log_id_hold(u32 id)
{
    if (!id) return;
    std::lock_guard<std::mutex> g(log_id_mx);
    log_id_open_check();
    log_id_held.insert(id);
}

void app_db_log_id_release(u32 id)
{
    std::lock_guard<std::mutex> g(log_id_mx);
    log_id_held.erase(id);
}

u32 app_db_log_id_tst(u32 id)
{
    svc_db_bind_t b = svc_db_bind_u32(id);
    svc_db_qres_t q = nullptr;
    const u32 found = svc_db_conn_query(SVC_DB_FILE, "SELECT 1 FROM tbl_log WHERE id = ?", &b, 1, &q) && svc_db_step(q);
    svc_db_qres_free(&q);
    return found;
}

// The outcome rows of the outgoing notifications: a report to a centre, an SMS, a call, a mail.
static u32 log_outcome_tst(u32 eve)
{
    switch (eve) {
    case LOG_EVE_VIG: case LOG_EVE_SMS_OUT: case LOG_EVE_VOX_OUT_GSM: case LOG_EVE_VOX_OUT_PSTN: case LOG_EVE_EMAIL_GSM:
    case LOG_EVE_EMAIL_WIFI:
        return 1;
    default: return 0;
    }
}

u32 app_db_log_save(u32 eve, u32 dev_id, u32 user_id, u32 res, const char *message, u32 *log_id)
{
    app_db_set_rec_t set;
    if (!app_db_set_load(&set)) return 0;
    if (dev_id && set.imq_ena_flg) {
        char where[64];
        my_sprintf(where, "(vdev_id & %u) = %u", 4095u, dev_id);
        app_db_exe_vdev_st_rec_t st;
        svc_db_qres_t q = nullptr;
        u32 found = 0;
        if (app_db_exe_vdev_st_rec_select(0, where, nullptr, 0, 1, &q)) {
            found = app_db_exe_vdev_st_rec_fetch(&st, &q);
            svc_db_qres_free(&q);
        }
        if (found) {
            if (st.log_ena_cnt == 0) return 0;              // the device's budget is spent
            svc_db_bind_t u[3] = {svc_db_bind_u32(st.log_ena_cnt - 1), svc_db_bind_u32(4095), svc_db_bind_u32(dev_id)};
            svc_db_conn_exec(SVC_DB_RAM, "UPDATE tbl_exe_vdev_st SET log_ena_cnt = ? WHERE (vdev_id & ?) = ?", u, 3, nullptr);
        }
    }
    app_db_log_rec_t rec;
    app_db_log_rec_getdef(&rec);
    rec.eve = eve;
    rec.dev_id = dev_id;
    rec.user_id = user_id;
    rec.res = res;
    snprintf(rec.message_str, sizeof(rec.message_str), "%s", message ? message : "");   // cut to 160
    // the clock's time; the build time only while the clock reads nothing later (a start before
    // the clock is set, the installation included, still has the clock's own reading)
    u32 hw = 0;
    if (sys.rtc_valid_flg) rec.ts = mod_rtc_ts_get();
    else if (mod_rtc_hw_clock_ts_get(&hw) && hw >= mod_rtc_ts_build_get()) rec.ts = hw;
    else rec.ts = mod_rtc_ts_build_get();
    if (app_db_step_open_tst()) {
        // stored with the step's other writes at its close, after the rows it announces
        rec.id = log_id_alloc();
        app_db_log_id_hold(rec.id);
        app_db_step_log_put(&rec);
        if (log_id) *log_id = rec.id;
        return 1;
    }
    // the outcome of a delivered notification, on another thread while the engine runs: into the
    // queue copy now, into the log with the engine's next commit, so that no lock of the engine's
    // step is held across this row's syncs (the other rows, a person's action among them, are in
    // the log when the save returns)
    // (on a storage that refuses writes the row is kept in memory at once, as any other, and the
    // copy's file is spared writes it may have no room for)
    if (log_outcome_tst(eve) && !svc_db_storage_ko_get() && app_db_step_hand_ena_get()) {
        rec.id = log_id_alloc();
        app_db_log_id_hold(rec.id);
        if (app_db_step_hand_put(&rec)) {
            if (log_id) *log_id = rec.id;
            return 1;
        }
        // stored here with its id, as before the hand-over (kept from a storage failure, the
        // keeping holds it again)
        app_db_log_id_release(rec.id);
        if (!app_db_log_kept_store(&rec)) return 0;
        if (log_id) *log_id = rec.id;
        return 1;
    }
    if (!app_db_log_kept_store(&rec)) return 0;
    if (log_id) *log_id = rec.id;
    return 1;
}

u32 app_db_log_kept_store(app_db_log_rec_t *rec)
{
    // behind entries kept from a storage failure: the older ones are written first, and while
    // they cannot be this one waits behind them
    sys_guard g(SYS_MUTEX_DB);
    if (app_db_pend_log_cnt() && !app_db_pend_log_flush()) {
        app_db_pend_log_put(rec);
        return 0;
    }
    svc_db_storage_ko_take();
    if (!app_db_log_rec_store(rec)) {
        if (svc_db_storage_ko_take()) app_db_pend_log_put(rec);
        return 0;
    }
    return 1;
}

u32 app_db_log_rec_restore(app_db_log_rec_t *rec)
{
    const svc_db_bind_t b[] = {svc_db_bind_u32(rec->eve), svc_db_bind_u32(rec->dev_id), svc_db_bind_u32(rec->user_id),
                               svc_db_bind_u32(rec->res), svc_db_bind_text(rec->message_str), svc_db_bind_u32(rec->ts)};
    svc_db_qres_t q = nullptr;
    const u32 found = svc_db_conn_query(SVC_DB_FILE, "SELECT 1 FROM tbl_log WHERE eve = ? AND dev_id = ? AND user_id = ? AND "
                                                     "res = ? AND message_str = ? AND ts = ?", b, 6, &q) && svc_db_step(q);
    svc_db_qres_free(&q);
    if (found) return 1;
    if (app_db_log_id_tst(rec->id)) rec->id = 0;        // taken by an entry of this start: a new one
    return app_db_log_kept_store(rec) ? 2 : 0;
}

u32 app_db_log_rec_store(app_db_log_rec_t *rec)
{
    // the trim, the clean-up and the insert commit as one (or with the caller's transaction); the
    // transaction holds the configuration mutex, so the new id is read before anyone inserts. An
    // entry that is not stored never turns the caller's transaction into a rollback.
    u32 stored = 0;
    if (!rec->id) rec->id = log_id_alloc();
    const u32 committed = svc_db_conn_atomic(SVC_DB_FILE, [&] {
        log_trim_and_clean();
        sys_guard g_log(SYS_MUTEX_DB_LOG);
        stored = log_insert(rec);
        if (!stored && svc_db_last_rc_get() == SQLITE_CONSTRAINT_PRIMARYKEY) {
            // the id was taken by a writer that knew nothing of the allocator: a new one
            rec->id = log_id_alloc();
            stored = log_insert(rec);
        }
        return 1u;
    });
    if (committed && stored) app_db_log_id_release(rec->id);
    return committed && stored;
}

// ---- export ----
namespace {
struct log_line_t {
    char buf[APP_DB_LOG_LINE_MAX + 3];
    u32 len = 0;
    void add(const char *s)
    {
        while (*s && len < APP_DB_LOG_LINE_MAX) buf[len++] = *s++;
    }
};

// A name read straight from its table (deleted rows included); 1 when the row exists.
u32 log_name_get(const char *sql, u32 id, std::string &name)
{
    name.clear();
    svc_db_bind_t b = svc_db_bind_u32(id);
    svc_db_qres_t q = nullptr;
    if (!svc_db_conn_query(SVC_DB_FILE, sql, &b, 1, &q)) return 0;
    u32 found = svc_db_step(q);
    if (found)
        if (const char *t = svc_db_col_text(q, 0, nullptr)) name = t;
    svc_db_qres_free(&q);
    if (!name.empty() && name[0] == '@') {
        char text[64];
        if (app_info_str_lang_translate(name.c_str(), text, sizeof(text))) name = text;
    }
    return found;
}
}  // namespace

u32 app_db_log_export(const char *path)
{
    if (!path) return 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
    if (fd < 0) {
        my_printf("[APDB] app_db_log_export: %s not opened\n", path);
        return 0;
    }
    u32 ok = 1;
    svc_db_qres_t q = nullptr;
    if (app_db_log_rec_select(0, nullptr, "id desc", 0, 0, &q)) {
        app_db_log_rec_t r;
        while (ok && app_db_log_rec_fetch(&r, &q)) {
            char type[64], text[APP_DB_LOG_LINE_MAX + 1];
            if (!app_info_log_eve_id_to_type_str(type, sizeof(type), r.eve, 0)) continue;
            log_line_t line;
            svc_db_date_buf_t d{};
            svc_db_ts_to_date_buf(r.ts, &d, 1);
            snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                     d.second);
            line.add(text);
            line.add(";");
            app_info_log_eve_id_to_desc_str(text, sizeof(text), r.eve);
            line.add(text);
            line.add(";");
            line.add(r.message_str);
            line.add(";");
            std::string name;
            if (r.user_id && log_name_get("SELECT name_str FROM tbl_user WHERE id = ?", r.user_id, name))
                line.add(name.c_str());
            line.add(";");
            if (r.dev_id && log_name_get("SELECT name_str FROM tbl_dev WHERE id = ?", r.dev_id, name)) {
                snprintf(text, sizeof(text), "%s [%u]", name.c_str(), r.dev_id);
                line.add(text);
            }
            line.add(";");
            if (r.res && app_info_log_res_id_to_str(text, sizeof(text), r.res)) line.add(text);
            line.buf[line.len++] = '\r';
            line.buf[line.len++] = '\n';
            if (write(fd, line.buf, line.len) != static_cast<ssize_t>(line.len)) {
                my_printf("[APDB] app_db_log_export: %s short write\n", path);
                ok = 0;
            }
        }
        svc_db_qres_free(&q);
    }
    if (close(fd) != 0) ok = 0;
    return ok;
}
