// app_db_exe_queue.cpp: the outgoing notification queues of the runtime database (tbl_exe_sms,
// tbl_exe_vox, tbl_exe_email, tbl_exe_push, tbl_exe_zel_push, tbl_exe_vig): due reads, ready
// tests, requeue, flush by area, pending tests and the prunes of the IP dispatcher.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include "runtime/log.h"
#include "runtime/sys.h"
#include "store/app_db_tbl.h"
#include "store/store.h"

#define Q_I(R, F) APP_DB_COL(R, F, "INTEGER", APP_DB_COL_INT)
#define Q_B(R, F) APP_DB_COL(R, F, "BOOLEAN", APP_DB_COL_BOOL)
// N is the longest text in characters. The record's array is one larger for the terminator:
// telnum_str is 32 here and char[33] in the struct, so change the two together.
#define Q_S(R, F, N) APP_DB_COL(R, F, "VARCHAR(" #N ")", APP_DB_COL_STR)

#define Q_TBL(VAR, NAME, COLS, R) APP_DB_EXE_TBL(VAR, NAME, COLS, R)

// Expands to the table's base functions plus a row counter. The null condition makes the count
// cover the whole table, due or not.
#define Q_FUNCS(T, R, TBL)                                                                          \
    APP_DB_EXE_TBL_BASE(T, R, TBL)                                                                  \
    u32 app_db_exe_##T##_rec_cnt_get(u32 *cnt) { return app_db_tbl_cnt_get(&TBL, nullptr, nullptr, 0, cnt); }
// Adds the reading and writing side to Q_FUNCS. _put and _rec_insert expand to the same call, so a
// producer may use either.
#define Q_FUNCS_RW(T, R, TBL)                                                                       \
    Q_FUNCS(T, R, TBL)                                                                              \
    u32 app_db_exe_##T##_rec_fetch(R *rec, svc_db_qres_t *q) { return app_db_tbl_fetch(&TBL, rec, q); } \
    u32 app_db_exe_##T##_rec_insert(R *rec) { return app_db_exe_insert(&TBL, rec); }                \
    u32 app_db_exe_##T##_put(R *rec) { return app_db_exe_insert(&TBL, rec); }

// Strict comparison: a row with ts 100 is first due when the clock reads 101. strftime yields
// text. The INTEGER affinity of ts makes SQLite compare the two as numbers, so the column's
// declared type matters here.
static const char *const Q_DUE = "ts < strftime('%s', 'now')";

namespace {
// One statement on the runtime database with bound values; *changes when given.
u32 q_exec(const std::string &sql, std::initializer_list<svc_db_bind_t> b, u32 *changes = nullptr)
{
    u32 n = 0;
    if (!svc_db_conn_exec(SVC_DB_RAM, sql.c_str(), b.begin(), static_cast<u32>(b.size()), &n)) return 0;
    // Written only after the statement succeeded; on failure the caller's variable keeps its old
    // value.
    if (changes) *changes = n;
    return 1;
}

// 1 when a row of tbl matches where (bound values).
u32 q_exists(const app_db_tbl_t *t, const std::string &where, std::initializer_list<svc_db_bind_t> b)
{
    // A failed count and an empty result both come back as 0, so a caller cannot tell an error
    // from no matching row.
    u32 cnt = 0;
    if (!app_db_tbl_cnt_get(t, where.c_str(), b.begin(), static_cast<u32>(b.size()), &cnt)) return 0;
    return cnt > 0;
}

// The first row matching where in order into rec; 1 when read.
u32 q_first(const app_db_tbl_t *t, const std::string &where, std::initializer_list<svc_db_bind_t> b,
            const char *order, void *rec)
{
    return app_db_tbl_first_get(t, where.c_str(), b.begin(), static_cast<u32>(b.size()), order, rec);
}

// Takes areas off every row, then drops the rows that stand for none. With msk 2, a row with
// abort_msk 3 keeps 1 and stays, while one with 2 falls to 0 and is deleted. The update must come
// first. A row already stored with abort_msk 0 goes at the next flush, whatever msk is.
u32 q_flush(const char *tbl, u32 msk)
{
    std::string upd = std::string("UPDATE ") + tbl + " SET abort_msk = (abort_msk & ?)";
    std::string del = std::string("DELETE FROM ") + tbl + " WHERE abort_msk = 0";
    u32 ok = q_exec(upd, {svc_db_bind_u32(~msk)});
    // The delete stands left of the && so that it runs even when the update failed; the result is
    // still 0 in that case.
    return q_exec(del, {}) && ok;
}

// A row's tries and due time moved: its copy's commit needs no sync of its own.
u32 q_requeue(const char *tbl, u32 id, const char *set, std::initializer_list<svc_db_bind_t> b)
{
    // Id 0 is refused before any statement runs.
    if (id == 0) return 0;
    std::vector<svc_db_bind_t> v(b);
    // The id goes last because its placeholder follows those of set. The values in b must likewise
    // stand in the order of the question marks in set.
    v.push_back(svc_db_bind_u32(id));
    std::string sql = std::string("UPDATE ") + tbl + " SET " + set + " WHERE id=?";
    u32 n = 0;
    if (!app_db_exe_keep_unsynced_exec(sql.c_str(), v.data(), static_cast<u32>(v.size()), &n)) return 0;
    // A row deleted since it was read, for instance by a flush, changes nothing. The statement
    // succeeds with n 0 and the caller gets 0.
    return n == 1;
}
}  // namespace

// ---- tbl_exe_sms ----
typedef app_db_exe_sms_rec_t sms_r;
static const app_db_col_t sms_col[] = {
    APP_DB_COL_ID(sms_r), Q_S(sms_r, telnum_str, 32), Q_S(sms_r, message_str, 160), Q_B(sms_r, silent_flg),
    Q_I(sms_r, user_id), Q_I(sms_r, type), Q_I(sms_r, num), Q_I(sms_r, gsm_live_cnt), Q_I(sms_r, ts),
    Q_I(sms_r, abort_msk), Q_I(sms_r, area_msk),
};
Q_TBL(sms_tbl, "tbl_exe_sms", sms_col, sms_r)
Q_FUNCS_RW(sms, sms_r, sms_tbl)

u32 app_db_exe_sms_rd(app_db_exe_sms_rec_t *rec) { return q_first(&sms_tbl, Q_DUE, {}, "ts ASC", rec); }
u32 app_db_exe_sms_ready_to_send_tst(void) { return q_exists(&sms_tbl, Q_DUE, {}); }
// The counter is stored as given, so the caller does the counting down. A ts in the future hides
// the row from app_db_exe_sms_rd until that time has passed.
u32 app_db_exe_sms_rec_requeue_modify(u32 id, u32 gsm_live_cnt, u32 ts)
{
    return q_requeue("tbl_exe_sms", id, "gsm_live_cnt = ?, ts = ?", {svc_db_bind_u32(gsm_live_cnt), svc_db_bind_u32(ts)});
}
u32 app_db_exe_sms_flush(u32 msk) { return q_flush("tbl_exe_sms", msk); }
// Tests area_msk, which a flush leaves alone. A row with both masks 3 has abort_msk 2 after a
// flush of 1, yet still answers 1 here for area bit 1. A mask of 0 matches no row.
u32 app_db_exe_sms_present_tst(u32 area_msk)
{
    return q_exists(&sms_tbl, "(area_msk & ?) > 0", {svc_db_bind_u32(area_msk)});
}

// ---- tbl_exe_vox ----
typedef app_db_exe_vox_rec_t vox_r;
static const app_db_col_t vox_col[] = {
    APP_DB_COL_ID(vox_r), Q_S(vox_r, telnum_str, 32), Q_I(vox_r, dev), Q_B(vox_r, silent_flg), Q_I(vox_r, dev_id),
    Q_I(vox_r, user_id), Q_I(vox_r, type), Q_I(vox_r, num), Q_I(vox_r, gsm_live_cnt), Q_I(vox_r, pstn_live_cnt),
    Q_I(vox_r, ts), Q_I(vox_r, abort_msk), Q_I(vox_r, area_msk),
};
Q_TBL(vox_tbl, "tbl_exe_vox", vox_col, vox_r)
Q_FUNCS_RW(vox, vox_r, vox_tbl)

u32 app_db_exe_vox_rd(app_db_exe_vox_rec_t *rec, u32 dev)
{
    return q_first(&vox_tbl, std::string(Q_DUE) + " AND dev = ?", {svc_db_bind_u32(dev)}, "ts ASC", rec);
}
u32 app_db_exe_vox_ready_to_send_tst(u32 dev)
{
    return q_exists(&vox_tbl, std::string(Q_DUE) + " AND dev = ?", {svc_db_bind_u32(dev)});
}
u32 app_db_exe_vox_rec_requeue_modify(u32 id, u32 gsm_live_cnt, u32 pstn_live_cnt, u32 ts, u32 dev)
{
    // The values follow the placeholders of the SET text, dev first, and not the parameter order
    // of this function. All of them are plain u32, so a swap would compile and store the wrong
    // counters.
    return q_requeue("tbl_exe_vox", id, "dev = ?, gsm_live_cnt = ?, pstn_live_cnt = ?, ts = ?",
                     {svc_db_bind_u32(dev), svc_db_bind_u32(gsm_live_cnt), svc_db_bind_u32(pstn_live_cnt),
                      svc_db_bind_u32(ts)});
}
u32 app_db_exe_vox_flush(u32 msk) { return q_flush("tbl_exe_vox", msk); }
u32 app_db_exe_vox_present_tst(u32 area_msk)
{
    return q_exists(&vox_tbl, "(area_msk & ?) > 0", {svc_db_bind_u32(area_msk)});
}

// ---- tbl_exe_push ----
typedef app_db_exe_push_rec_t push_r;
// The id has to stay the first column, because q_overdue_ids reads column 0 as the row id.
static const app_db_col_t push_col[] = {
    APP_DB_COL_ID(push_r), Q_I(push_r, msg_eve_id), Q_I(push_r, dev_id), Q_I(push_r, log_id),
    Q_I(push_r, dev_tvcc_filter_id), Q_I(push_r, abort_msk), Q_I(push_r, area_msk), Q_I(push_r, ts),
};
Q_TBL(push_tbl, "tbl_exe_push", push_col, push_r)
Q_FUNCS_RW(push, push_r, push_tbl)

u32 app_db_exe_push_rd(app_db_exe_push_rec_t *rec) { return q_first(&push_tbl, Q_DUE, {}, "ts ASC", rec); }
// The condition "1" is true for every row, so with all set a row whose time has not come counts
// too.
u32 app_db_exe_push_ready_to_send_tst(u32 all) { return q_exists(&push_tbl, all ? "1" : Q_DUE, {}); }
u32 app_db_exe_push_flush(u32 msk) { return q_flush("tbl_exe_push", msk); }

// The ids of the rows overdue by more than age_sec (extra: a further condition).
static std::vector<u32> q_overdue_ids(const app_db_tbl_t *t, u32 age_sec, const char *extra)
{
    // The ids are gathered and the query is released before the prunes delete anything, so no row
    // is removed under an open read of the same table.
    std::vector<u32> ids;
    // extra is put in front as it is, so it must end in "AND ". With the clock at 1000 and age_sec
    // 300, a row with ts 699 is taken and one with 700 is not.
    std::string where = std::string(extra ? extra : "") + "ts < (strftime('%s', 'now') - ?)";
    svc_db_bind_t b = svc_db_bind_u32(age_sec);
    svc_db_qres_t q = nullptr;
    // A failed select returns the empty list, which a prune treats as nothing overdue.
    if (!app_db_tbl_select_bind(t, where.c_str(), &b, 1, nullptr, 0, 0, &q)) return ids;
    while (svc_db_step(q)) ids.push_back(svc_db_col_u32(q, 0));
    svc_db_qres_free(&q);
    return ids;
}

u32 app_db_exe_push_prune(u32 age_sec)
{
    u32 done = 0;
    for (u32 id : q_overdue_ids(&push_tbl, age_sec, nullptr)) {
        app_db_exe_push_rec_delete(&id);
        my_printf("[PPP ] PUSH aborted\n");
        done = 1;
    }
    return done;
}

// ---- tbl_exe_zel_push ----
typedef app_db_exe_zel_push_rec_t zel_r;
static const app_db_col_t zel_col[] = {
    APP_DB_COL_ID(zel_r), Q_S(zel_r, message_str, 160), Q_B(zel_r, silent_flg), Q_I(zel_r, ts),
    Q_I(zel_r, abort_msk), Q_I(zel_r, area_msk),
};
Q_TBL(zel_tbl, "tbl_exe_zel_push", zel_col, zel_r)
Q_FUNCS_RW(zel_push, zel_r, zel_tbl)

u32 app_db_exe_zel_push_rd(app_db_exe_zel_push_rec_t *rec) { return q_first(&zel_tbl, Q_DUE, {}, "ts ASC", rec); }
u32 app_db_exe_zel_push_flush(u32 msk) { return q_flush("tbl_exe_zel_push", msk); }
u32 app_db_exe_zel_push_present_tst(u32 area_msk)
{
    return q_exists(&zel_tbl, "(area_msk & ?) > 0", {svc_db_bind_u32(area_msk)});
}

// ---- tbl_exe_vig ----
typedef app_db_exe_vig_rec_t vig_r;
// Fields are taken by name, so this order may differ from the struct's: key_str follows area_msk
// here and precedes it there. The 15 characters of the address columns just hold a dotted IPv4
// address such as 255.255.255.255.
static const app_db_col_t vig_col[] = {
    APP_DB_COL_ID(vig_r), Q_I(vig_r, type), Q_I(vig_r, test_mode), Q_B(vig_r, silent_flg),
    Q_S(vig_r, telnum_a_str, 32), Q_S(vig_r, telnum_b_str, 32), Q_B(vig_r, bkup_flg), Q_S(vig_r, message_str, 64),
    Q_I(vig_r, num), Q_I(vig_r, gsm_live_cnt), Q_I(vig_r, pstn_live_cnt), Q_I(vig_r, wifi_live_cnt), Q_I(vig_r, ts),
    Q_I(vig_r, ord), Q_S(vig_r, ip_adr_str, 15), Q_I(vig_r, ip_port), Q_S(vig_r, ip_adr_alt_str, 15),
    Q_I(vig_r, ip_port_alt), Q_B(vig_r, udp_flg), Q_I(vig_r, dev), Q_I(vig_r, par), Q_I(vig_r, accnt),
    Q_I(vig_r, area_msk), Q_S(vig_r, key_str, 32), Q_I(vig_r, sia_seq),
};
Q_TBL(vig_tbl, "tbl_exe_vig", vig_col, vig_r)
Q_FUNCS_RW(vig, vig_r, vig_tbl)

u32 app_db_exe_vig_rec_update(const app_db_exe_vig_rec_t *rec) { return app_db_exe_update(&vig_tbl, rec); }

u32 app_db_exe_vig_rd(u32 dev, u32 type, u32 num, u32 ord_min, app_db_exe_vig_rec_t *rec)
{
    // ord_min lets a caller step past a report: with due rows of ord 4 and 7, a minimum of 5
    // returns 7. Rows not yet due are left out, so a postponed low ord does not hold back a later
    // one.
    std::string where = std::string(Q_DUE) + " AND type = ? AND ord >= ?";
    std::vector<svc_db_bind_t> b = {svc_db_bind_u32(type), svc_db_bind_u32(ord_min)};
    // Each optional condition and its value are added together, which keeps the values in
    // placeholder order. Unlike in app_db_exe_vox_rd, dev 0 here means no bearer condition.
    if (dev) {
        where += " AND dev = ?";
        b.push_back(svc_db_bind_u32(dev));
    }
    if (num) {
        where += " AND num = ?";
        b.push_back(svc_db_bind_u32(num));
    }
    return app_db_tbl_first_get(&vig_tbl, where.c_str(), b.data(), static_cast<u32>(b.size()), "ord ASC", rec);
}

u32 app_db_exe_vig_ready_to_send_tst(u32 dev, u32 type, u32 all)
{
    // "1" also serves as a neutral start to which the AND parts can be appended: all with dev 3
    // and type 2 gives "1 AND dev = ?" and one value.
    std::string where = all ? "1" : Q_DUE;
    std::vector<svc_db_bind_t> b;
    if (dev) {
        where += " AND dev = ?";
        b.push_back(svc_db_bind_u32(dev));
    }
    // 0 is a real report type, so 2 has to stand for either type.
    if (type != 2) {
        where += " AND type = ?";
        b.push_back(svc_db_bind_u32(type));
    }
    u32 cnt = 0;
    if (!app_db_tbl_cnt_get(&vig_tbl, where.c_str(), b.data(), static_cast<u32>(b.size()), &cnt)) return 0;
    return cnt > 0;
}

u32 app_db_exe_vig_present_tst(u32 area_msk)
{
    return q_exists(&vig_tbl, "(area_msk & ?) > 0", {svc_db_bind_u32(area_msk)});
}

// Due times only: unsynced as a requeue. A whole row written back (app_db_exe_vig_rec_update) can
// carry the report's number for the receiving centre and keeps its sync.
u32 app_db_exe_vig_recs_postdate(u32 type, u32 num, u32 ts)
{
    const svc_db_bind_t b[] = {svc_db_bind_u32(ts), svc_db_bind_u32(type), svc_db_bind_u32(num)};
    // No change count is asked for, so unlike q_requeue the result does not tell whether a row
    // matched.
    return app_db_exe_keep_unsynced_exec("UPDATE tbl_exe_vig SET ts = ? WHERE type = ? AND num = ?", b, 3, nullptr);
}

u32 app_db_exe_vig_recs_delete(u32 type, u32 num)
{
    // Removes the channel's reports of this type whether due or not. As a delete it goes through
    // q_exec and keeps its full sync. It also returns 1 when there was nothing to delete.
    return q_exec("DELETE FROM tbl_exe_vig WHERE type = ? AND num = ?", {svc_db_bind_u32(type), svc_db_bind_u32(num)});
}

// The bearer of a report or mail given up by the IP dispatcher: the modem's data link or IP.
static u32 q_ip_bearer(void)
{
    // Without a hook installed the answer is the IP bearer. The value is only used for the log,
    // since the pruned rows themselves all have dev 3.
    return app_db_ppp_run_tst_hook && app_db_ppp_run_tst_hook() ? APP_DB_EXE_DEV_GSM : APP_DB_EXE_DEV_WIFI;
}

u32 app_db_exe_vig_prune(u32 age_sec)
{
    u32 done = 0;
    // Restricts the prune to SIA reports still assigned to the IP dispatcher. Telephone reports
    // and rows moved to another bearer stay, however old.
    for (u32 id : q_overdue_ids(&vig_tbl, age_sec, "(type = 1) AND (dev = 3) AND ")) {
        app_db_exe_vig_rec_t rec;
        // The row is loaded before its deletion because the log needs its channel number. A
        // periodic test (test_mode not 0), or a row that can no longer be read, is dropped without
        // a log entry.
        if (app_db_tbl_load(&vig_tbl, id, &rec) && rec.test_mode == 0 && app_db_vig_log_hook)
            app_db_vig_log_hook(0, rec.num, q_ip_bearer());
        app_db_exe_vig_rec_delete(&id);
        my_printf("[PPP ] VIG aborted\n");
        done = 1;
    }
    return done;
}
