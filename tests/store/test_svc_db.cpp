// The database service: the select builder, fetch and its errors, nested transactions, last row
// id, the panel clock as SQL 'now', date functions, the retry policy, the statement cache's
// stored values and the backup.
#include <signal.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <thread>
#include "runtime/rtc.h"
#include "store/svc_db_int.h"
#include "store_env.h"

namespace {
// Every test here starts from an opened database with table t, whose twelve rows follow one rule:
// row i has v = i * 10 and s = 's' followed by i. Expected values below are worked out from it, so
// changing the rows changes the numbers in nearly all the tests. A failed ASSERT in SetUp makes
// the framework skip the test body.
class svc_db_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db();
        ASSERT_EQ(svc_db_exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v INTEGER, s VARCHAR(8))", nullptr), 1u);
        for (int i = 1; i <= 12; i++) {
            char sql[128];
            snprintf(sql, sizeof(sql), "INSERT INTO t(v, s) VALUES ('%d', 's%d')", i * 10, i);
            // The table is AUTOINCREMENT and starts empty, so the loop counter is also the row id;
            // the tests address rows by that number.
            ASSERT_EQ(svc_db_exec(sql, nullptr), 1u);
        }
    }
    // Drains the handle and collects its first column. It stops at the first step that gives 0,
    // which an error gives as well as the end, and it leaves the handle for the caller to free.
    static std::vector<u32> ids(svc_db_qres_t q)
    {
        std::vector<u32> out;
        while (svc_db_step(q)) out.push_back(svc_db_col_u32(q, 0));
        return out;
    }
};
// Row callback for svc_db_fetch: appends "name=text/length" per column to the vector behind rec. A
// NULL column arrives as a null text pointer with length 0, hence the substitution before the
// string is built. Without a rec it returns 0 and records nothing.
int count_cb(void *rec, u32 n, const char *const *name, const char *const *text, const u32 *len)
{
    if (!rec) return 0;
    auto *v = static_cast<std::vector<std::string> *>(rec);
    for (u32 i = 0; i < n; i++) v->push_back(std::string(name[i]) + "=" + (text[i] ? text[i] : "NULL") + "/" + std::to_string(len[i]));
    return 1;
}
}

TEST_F(svc_db_t, select_builder_follows_its_rules)
{
    std::string w255(255, ' '), w256(256, ' ');
    // The replaced part and "id > 0" are both six characters, so the texts keep their exact
    // lengths of 255 and 256. The blanks behind are valid SQL, which leaves the length as the one
    // thing that differs between the two.
    w255.replace(0, 6, "id > 0");
    w256.replace(0, 6, "id > 0");
    std::string tbl_long(470, 't');
    // For "offset and count", v >= 30 leaves ids 3 to 12; descending they run 12, 11, 10, 9, 8 and
    // so on, the offset drops 12 and 11, and the count keeps 10, 9, 8. In the first case an offset
    // of 3 on a single row would give nothing, so {5} shows that the offset is dropped too when an
    // id is given. A missing row is a successful query with no rows, not a refusal.
    static const struct { const char *name; const char *tbl; u32 id; const char *where, *order; u32 off, cnt; int ok; std::vector<u32> rows; } cases[] = {
        {"id wins over the WHERE text", "t", 5, "id = 1", "id DESC", 3, 2, 1, {5}},
        {"count 0: every row, the offset ignored", "t", 0, nullptr, nullptr, 10, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"offset and count", "t", 0, "v >= 30", "id DESC", 2, 3, 1, {10, 9, 8}},
        {"WHERE of 255 characters accepted", "t", 0, w255.c_str(), nullptr, 0, 1, 1, {1}},
        {"WHERE of 256 characters refused", "t", 0, w256.c_str(), nullptr, 0, 1, 0, {}},
        {"ORDER of 256 characters refused", "t", 0, nullptr, w256.c_str(), 0, 1, 0, {}},
        {"statement over 511 characters refused", tbl_long.c_str(), 0, "id > 0", "id", 0, 0, 0, {}},
        {"no table", nullptr, 0, nullptr, nullptr, 0, 0, 0, {}},
        {"missing row", "t", 99, nullptr, nullptr, 0, 0, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        svc_db_qres_t q = nullptr;
        ASSERT_EQ(svc_db_query_select(c.tbl, c.id, c.where, c.order, c.off, c.cnt, &q), (u32)c.ok);
        if (!c.ok) {
            EXPECT_EQ(q, nullptr);
            continue;
        }
        EXPECT_EQ(ids(q), c.rows);
        EXPECT_EQ(svc_db_qres_free(&q), 1u);
        EXPECT_EQ(q, nullptr);
        // Freeing clears the caller's handle through the pointer, so a second free finds nullptr
        // and reports 0 instead of releasing the statement twice.
        EXPECT_EQ(svc_db_qres_free(&q), 0u);
    }
}

TEST_F(svc_db_t, fetch_gives_texts_and_tells_errors_from_the_end)
{
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(svc_db_query("SELECT id, v, NULL AS n FROM t WHERE id <= 2 ORDER BY id", &q), 1u);
    std::vector<std::string> got;
    EXPECT_EQ(svc_db_fetch(count_cb, &got, &q), 1u);
    // One call delivers one row. The length is that of the text form: v is the number 10, whose
    // text has two characters.
    EXPECT_EQ(got, (std::vector<std::string>{"id=1/1", "v=10/2", "n=NULL/0"}));
    EXPECT_EQ(svc_db_fetch(nullptr, nullptr, &q), 1u);          // a NULL callback consumes a row
    EXPECT_EQ(svc_db_fetch(count_cb, &got, &q), 0u);             // the end
    // A fetch of 0 stands for the end and for a failure alike, so this flag is what tells a
    // finished walk from a broken one.
    EXPECT_EQ(svc_db_qres_err_tst(q), 0u);
    svc_db_qres_free(&q);

    // a second row that fails to compute: the walk ends with 0, marked as an error and logged
    ASSERT_EQ(svc_db_query("SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1)", &q), 1u);
    // The first half of the UNION is a plain 1 and is delivered. The second half takes abs() of
    // the smallest 64-bit integer, which has no positive counterpart in 64 bits, so SQLite raises
    // an overflow while stepping, after the query was accepted.
    EXPECT_EQ(svc_db_fetch(nullptr, nullptr, &q), 1u);
    EXPECT_EQ(svc_db_fetch(nullptr, nullptr, &q), 0u);
    EXPECT_EQ(svc_db_qres_err_tst(q), 1u);
    EXPECT_EQ(log.count("[DB  ] svc_db_step"), 1);
    svc_db_qres_free(&q);

    // a cached statement starts clean
    ASSERT_EQ(svc_db_query("SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1)", &q), 1u);
    // The text is the same as that of the failed run, so a cached statement may serve it; the
    // error mark of the earlier run must not show before the first step.
    EXPECT_EQ(svc_db_qres_err_tst(q), 0u);
    svc_db_qres_free(&q);
    // SQLite accepts blank or comment-only text without an error but yields no statement, so the
    // service has to turn that into a failure itself.
    EXPECT_EQ(svc_db_query("   ", &q), 0u);                     // no statement: a failure
    EXPECT_EQ(svc_db_query("-- only a comment", &q), 0u);
}

TEST_F(svc_db_t, exec_counts_changes_and_runs_several_statements)
{
    // Starts at a value that no statement here produces, so a count that was not written would
    // show.
    u32 changes = 99;
    EXPECT_EQ(svc_db_exec("UPDATE t SET v = v + 1 WHERE id <= 3", &changes), 1u);
    EXPECT_EQ(changes, 3u);
    // The update touches one row and the delete two, ids 11 and 12. The count is 2, not the sum of
    // 3, and ten rows remain.
    EXPECT_EQ(svc_db_exec("UPDATE t SET v = 0 WHERE id = 1; DELETE FROM t WHERE id > 10;", &changes), 1u);
    EXPECT_EQ(changes, 2u);                                      // the last statement's count
    EXPECT_EQ(qf("SELECT COUNT(*) FROM t"), "10");
    EXPECT_EQ(svc_db_exec("UPDATE nothere SET v = 1", &changes), 0u);
    // The zero byte in the middle shows that the given length decides what is stored; a copy
    // ending at the first zero would leave 01 alone.
    u8 blob[3] = {1, 0, 2};
    EXPECT_EQ(svc_db_exec("CREATE TABLE b (x BLOB)", nullptr), 1u);
    EXPECT_EQ(svc_db_exec_blob("INSERT INTO b VALUES (?)", blob, 3, &changes), 1u);
    EXPECT_EQ(changes, 1u);
    EXPECT_EQ(qf("SELECT hex(x) FROM b"), "010002");
    EXPECT_EQ(svc_db_exec_blob("SELECT ?", blob, 3, nullptr), 0u); // a row is no success
}

TEST_F(svc_db_t, last_id_is_zero_before_any_insert)
{
    // The id is written to the first u32 of the caller's record. The 77 shows that a call
    // returning 0 leaves the record alone.
    struct { u32 id, x; } rec = {77, 0};
    EXPECT_EQ(svc_db_ram_get_last_id(&rec), 0u);
    EXPECT_EQ(rec.id, 77u);
    EXPECT_EQ(svc_db_get_last_id(nullptr), 0u);
    EXPECT_EQ(svc_db_get_last_id(&rec), 1u);                     // the fixture's inserts
    EXPECT_EQ(rec.id, 12u);
}

TEST_F(svc_db_t, nested_transactions_commit_or_roll_back_as_a_whole)
{
    // stops lists the results given to svc_db_transaction_stop from the innermost level outwards;
    // its size is also the number of starts. One 0 at whichever level spoils the whole: with {0,
    // 1} the outermost stop says ok, yet it returns 0 and the count stays 12. With {1, 1, 1} the
    // row survives and the count is 13.
    static const struct { const char *name; std::vector<u32> stops; const char *count; u32 last_res; } cases[] = {
        {"start, stop(1): commit", {1}, "13", 1},
        {"start, start, stop(0), stop(1): rollback", {0, 1}, "12", 0},
        {"start, start, stop(1), stop(0): rollback", {1, 0}, "12", 0},
        {"three levels all ok: commit", {1, 1, 1}, "13", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what a committed case left. AUTOINCREMENT does not reuse ids, so the added rows
        // get 13, 14 and up, and id > 12 catches them whatever the earlier cases did.
        ASSERT_EQ(svc_db_exec("DELETE FROM t WHERE id > 12", nullptr), 1u);
        for (size_t i = 0; i < c.stops.size(); i++) EXPECT_EQ(svc_db_transaction_start(), 1u);
        EXPECT_EQ(svc_db_exec("INSERT INTO t(v) VALUES (1)", nullptr), 1u);
        u32 res = 0;
        // res is overwritten at each level, so what remains is the answer of the outermost stop,
        // the one that really commits or rolls back.
        for (u32 ok : c.stops) res = svc_db_transaction_stop(ok);
        EXPECT_EQ(res, c.last_res);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM t"), c.count);
    }
    // the connection is free again: another thread can write
    std::thread th([] { EXPECT_EQ(svc_db_exec("UPDATE t SET v = 5 WHERE id = 1", nullptr), 1u); });
    // The join comes before the last check, so the other thread's write is over when the unmatched
    // stop is tried.
    th.join();
    EXPECT_EQ(svc_db_transaction_stop(1), 0u);                  // no transaction open
}

TEST_F(svc_db_t, failed_commit_is_reported_and_rolled_back)
{
    // a second process reads the file in a transaction: the COMMIT cannot get its write lock
    FILE *p = shell_lock(app_dir + "/data/pnl.db", "BEGIN; SELECT COUNT(*) FROM t;");
    // BEGIN alone takes no lock in SQLite; the SELECT behind it takes the shared lock and the open
    // transaction keeps it. Without that lock the commit below would succeed and the test would
    // prove nothing.
    ASSERT_NE(p, nullptr) << "the shell did not take its lock";
    EXPECT_EQ(svc_db_transaction_start(), 1u);
    // A reader does not stop another connection from preparing a change, so the insert still
    // succeeds and the failure first appears at the commit.
    EXPECT_EQ(svc_db_exec("INSERT INTO t(v) VALUES (1)", nullptr), 1u);
    EXPECT_EQ(svc_db_transaction_stop(1), 0u);
    EXPECT_EQ(log.count("COMMIT failed"), 1);
    // The outside reader has to go before the insert further down, which commits by itself and
    // would meet the same lock.
    shell_lock_end(p);
    EXPECT_EQ(qf("SELECT COUNT(*) FROM t"), "12");
    EXPECT_EQ(svc_db_exec("INSERT INTO t(v) VALUES (1)", nullptr), 1u); // no transaction left open
    EXPECT_EQ(qf("SELECT COUNT(*) FROM t"), "13");
}

TEST_F(svc_db_t, now_is_the_panel_clock)
{
    static const struct { u32 clock; const char *now; } cases[] = {
        {1736942400, "2025-01-15 12:00:00"},
        {0, "1970-01-01 00:00:00"},                  // clock unreadable
        {4294967295u, "2106-02-07 06:28:15"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now);
        // Set before the queries, since SQL 'now' and svc_db_get_current_ts are both expected to
        // follow this one value.
        store_test::clock_ts = c.clock;
        EXPECT_EQ(qf("SELECT datetime('now')"), c.now);
        EXPECT_EQ(qr("SELECT strftime('%s', 'now')"), std::to_string(c.clock));
        // Starts at 1 so that the case with clock 0 proves the value was written.
        u32 ts = 1;
        EXPECT_EQ(svc_db_get_current_ts(&ts), 1u);
        EXPECT_EQ(ts, c.clock);
    }
    // a row is due when its ts is before 'now', not at 'now'
    store_test::clock_ts = 1000;
    // The quoted numbers become integers through the INTEGER affinity of ts, and strftime's text
    // is converted likewise when compared with that column. This matters for 999 against 1000: as
    // texts, '999' would sort after '1000' and row 1 would not be due.
    ASSERT_EQ(svc_db_ram_exec("CREATE TABLE q (id INTEGER PRIMARY KEY, ts INTEGER); INSERT INTO q VALUES (1, '999'); "
                              "INSERT INTO q VALUES (2, '1000'); INSERT INTO q VALUES (3, '1001');", nullptr), 1u);
    EXPECT_EQ(qr("SELECT group_concat(id) FROM q WHERE ts < strftime('%s', 'now')"), "1");
    store_test::clock_ts = 4600;                                  // set forward an hour: all due
    EXPECT_EQ(qr("SELECT group_concat(id) FROM q WHERE ts < strftime('%s', 'now')"), "1,2,3");
    store_test::clock_ts = 0x7fffffffu + 10u;                     // past 2038: no sign trouble
    EXPECT_EQ(qr("SELECT COUNT(*) FROM q WHERE ts < strftime('%s', 'now')"), "3");
}

TEST_F(svc_db_t, date_functions)
{
    // The last field is the weekday counted from Sunday = 0: 1970-01-01 was a Thursday, 4. The
    // cases cover both ends of the u32 range and 29 February of 2000, a century year that is a
    // leap year.
    static const struct { u32 ts; svc_db_date_buf_t d; } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 4}},
        {1736942400, {2025, 1, 15, 12, 0, 0, 3}},
        {951782400, {2000, 2, 29, 0, 0, 0, 2}},
        {4294967295u, {2106, 2, 7, 6, 28, 15, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ts);
        svc_db_date_buf_t d = {};
        ASSERT_EQ(svc_db_ts_to_date_buf(c.ts, &d, 0), 1u);
        // The whole structure is compared bytewise, which is why d is zeroed before the call. The
        // unary + in the message promotes the small fields to int, so that they print as numbers
        // and not as characters.
        EXPECT_EQ(memcmp(&d, &c.d, sizeof(d)), 0) << d.year << "-" << +d.month << "-" << +d.day << " " << +d.hour
                                                  << ":" << +d.minute << ":" << +d.second << " w" << +d.wday;
        u32 back = 1;
        ASSERT_EQ(svc_db_date_buf_to_ts(&c.d, &back), 1u);
        EXPECT_EQ(back, c.ts);
    }
    // Neither the month nor the day exists. The call must refuse them instead of carrying them
    // over into the next year, and ts must keep its 5.
    svc_db_date_buf_t bad = {2025, 13, 40, 0, 0, 0, 0};
    u32 ts = 5;
    EXPECT_EQ(svc_db_date_buf_to_ts(&bad, &ts), 0u);
    EXPECT_EQ(ts, 5u);
    // The day before the epoch would need a negative count of seconds, which a u32 cannot hold.
    svc_db_date_buf_t before = {1969, 12, 31, 0, 0, 0, 0};
    EXPECT_EQ(svc_db_date_buf_to_ts(&before, &ts), 0u);
    // local time follows the zone of the panel
    ASSERT_EQ(mod_rtc_tz_set("Europe/Rome", 1), 1);
    // Both timestamps are 12:00 UTC, in January and in July 2025. Rome is one hour ahead in winter
    // and two in summer, hence 13 and 14.
    svc_db_date_buf_t loc = {};
    ASSERT_EQ(svc_db_ts_to_date_buf(1736942400, &loc, 1), 1u);
    EXPECT_EQ(loc.hour, 13);
    ASSERT_EQ(svc_db_ts_to_date_buf(1752580800, &loc, 1), 1u);     // summer time
    EXPECT_EQ(loc.hour, 14);
    store_test::clock_ts = 1736942400;                            // a Wednesday
    // 9 is no weekday, so an unwritten result would show. At this moment it is Wednesday in UTC
    // and in Rome alike, so the zone set above does not affect the answer.
    u32 dow = 9;
    EXPECT_EQ(svc_db_get_dayofweek(&dow), 1u);
    EXPECT_EQ(dow, 3u);
}

TEST_F(svc_db_t, locked_table_retried_only_after_installation)
{
    // a running select keeps the table locked against a DROP on the same connection
    ASSERT_EQ(svc_db_ram_exec("CREATE TABLE r (x INTEGER); INSERT INTO r VALUES (1); INSERT INTO r VALUES (2);", nullptr), 1u);
    // Static, so that the hook lambda further down can reach it without a capture. It is cleared
    // in a separate assignment because a static initialiser would run once per process, not once
    // per test run.
    static svc_db_qres_t open_q;
    open_q = nullptr;
    ASSERT_EQ(svc_db_ram_query("SELECT x FROM r", &open_q), 1u);
    // One step into two rows leaves the select unfinished, and this is what holds the table.
    ASSERT_EQ(svc_db_step(open_q), 1u);

    svc_db_retry_ena_set(0);                                       // during installation: at once
    EXPECT_EQ(svc_db_ram_exec("DROP TABLE r", nullptr), 0u);
    // The mask keeps the primary result code; SQLite puts the extended detail in the higher bits.
    EXPECT_EQ(svc_db_last_rc_get() & 0xff, SQLITE_LOCKED);
    EXPECT_EQ(store_test::sleep_cnt.load(), 0u);

    svc_db_retry_ena_set(1);                                       // five attempts, 200 ms apart
    EXPECT_EQ(svc_db_ram_exec("DROP TABLE r", nullptr), 0u);
    // Pauses lie between attempts, so five attempts make four pauses, and 4 * 200 ms gives the 800
    // below.
    EXPECT_EQ(store_test::sleep_cnt.load(), 4u);
    EXPECT_EQ(store_test::sleep_ms.load(), 800u);

    // the lock goes away during a pause: the next attempt succeeds
    store_test::sleep_cnt = 0;
    // The hook runs inside the pause and frees the select that blocks the DROP. The first attempt
    // fails, one pause follows and the second attempt succeeds, which gives a count of 1.
    store_test::sleep_hook = [] { svc_db_qres_free(&open_q); };
    EXPECT_EQ(svc_db_ram_exec("DROP TABLE r", nullptr), 1u);
    EXPECT_EQ(store_test::sleep_cnt.load(), 1u);
}

TEST_F(svc_db_t, io_error_retried_busy_not)
{
    svc_db_retry_ena_set(1);
    // Each failed attempt costs one pause, so two faults give two pauses and the third attempt
    // writes. The total of 1000 ms means 500 ms per pause, longer than the 200 ms used for a
    // locked table.
    svc_db_vfs_fault_set(2);                                       // two failed writes, then fine
    EXPECT_EQ(svc_db_exec("UPDATE t SET v = 7 WHERE id = 1", nullptr), 1u);
    EXPECT_EQ(store_test::sleep_cnt.load(), 2u);
    EXPECT_EQ(store_test::sleep_ms.load(), 1000u);
    EXPECT_EQ(qf("SELECT v FROM t WHERE id = 1"), "7");

    store_test::sleep_cnt = 0;
    // More faults than the attempts can use up, so the policy gives up after the fifth attempt,
    // with four pauses between.
    svc_db_vfs_fault_set(100);                                     // a disk that keeps failing
    EXPECT_EQ(svc_db_exec("UPDATE t SET v = 8 WHERE id = 1", nullptr), 0u);
    EXPECT_EQ(store_test::sleep_cnt.load(), 4u);
    svc_db_vfs_fault_set(0);
    // The failed update left no trace: v is still the 7 written before, not 8.
    EXPECT_EQ(qf("SELECT v FROM t WHERE id = 1"), "7");

    // a second process holding BEGIN EXCLUSIVE: busy, which fails at once
    FILE *p = shell_lock(app_dir + "/data/pnl.db", "BEGIN EXCLUSIVE; SELECT 1;");
    ASSERT_NE(p, nullptr) << "the shell did not take its lock";
    // Cleared so that the 0 checked below speaks for the busy case alone.
    store_test::sleep_cnt = 0;
    EXPECT_EQ(svc_db_exec("UPDATE t SET v = 9 WHERE id = 1", nullptr), 0u);
    EXPECT_EQ(svc_db_last_rc_get() & 0xff, SQLITE_BUSY);
    EXPECT_EQ(store_test::sleep_cnt.load(), 0u);
    shell_lock_end(p);
}

TEST_F(svc_db_t, bound_values_are_stored_as_the_text_form)
{
    // the text form of the table modules ('%lu' and '%q') against the bound parameters
    ASSERT_EQ(svc_db_exec("CREATE TABLE f (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER, b BOOLEAN, s VARCHAR(8))", nullptr), 1u);
    static const struct { u32 n, b; const char *s; } cases[] = {
        {0, 0, ""}, {1, 1, "it's"}, {4294967295u, 2, "12"}, {2147483648u, 0, "a\"b;--"}, {7, 1, "0042"},
    };
    // Each case writes two rows, first as text and then with bound values, so odd ids hold the
    // text form and the following even ids the bound one.
    for (const auto &c : cases) {
        char sql[256];
        // The quoted numbers become integers through the column affinity, and %q doubles a single
        // quote, so "it's" is sent as 'it''s' and stored with one.
        my_sprintf(sql, "INSERT INTO f(n,b,s) VALUES ('%lu','%lu','%q')", (unsigned long)c.n, (unsigned long)c.b, c.s);
        ASSERT_EQ(svc_db_exec(sql, nullptr), 1u);
        svc_db_bind_t bind[3] = {svc_db_bind_u32(c.n), svc_db_bind_u32(c.b), svc_db_bind_text(c.s)};
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_FILE, "INSERT INTO f(n,b,s) VALUES (?,?,?)", bind, 3, nullptr), 1u);
    }
    // Pairs row 1 with 2, 3 with 4, up to 9 with 10, and counts the pairs that agree in value and
    // in storage type. Five cases must give 5. The types are compared as well, since a number and
    // its text print the same.
    EXPECT_EQ(qf("SELECT COUNT(*) FROM f a JOIN f b ON b.id = a.id + 1 WHERE a.id % 2 = 1 AND "
                 "typeof(a.n) = typeof(b.n) AND a.n = b.n AND typeof(a.b) = typeof(b.b) AND a.b = b.b AND "
                 "typeof(a.s) = typeof(b.s) AND a.s = b.s"), "5");
    // Row 10 is the bound row of the last case. Its "0042" has to stay text, or the leading zeros
    // would be lost.
    EXPECT_EQ(qf("SELECT typeof(n) || typeof(b) || typeof(s) FROM f WHERE id = 10"), "integerintegertext");
}

TEST_F(svc_db_t, cache_serves_repeats_and_can_be_off)
{
    // The pass without the cache comes first and leaves no idle statement, so the run counter of
    // the cached pass starts at 0.
    for (u32 on = 0; on <= 1; on++) {
        SCOPED_TRACE(on);
        svc_db_cache_ena_set(on);
        static const char *const sql = "SELECT v FROM t WHERE id = ?";
        for (int i = 0; i < 100; i++) {
            // The id cycles through 1 to 12, so one text runs with changing values. A binding left
            // over from the round before would return another row's v.
            svc_db_bind_t b = svc_db_bind_u32(i % 12 + 1);
            svc_db_qres_t q = nullptr;
            ASSERT_EQ(svc_db_conn_query(SVC_DB_FILE, sql, &b, 1, &q), 1u);
            // the runs the engine's statement has behind it: one prepared statement serves them
            // all with the cache, a new one comes every time without it
            EXPECT_EQ(sqlite3_stmt_status(q->st, SQLITE_STMTSTATUS_RUN, 0), on ? i : 0);
            ASSERT_EQ(svc_db_step(q), 1u);
            EXPECT_EQ(svc_db_col_u32(q, 0), (u32)(i % 12 + 1) * 10);
            svc_db_qres_free(&q);
        }
        // given back: kept idle with the cache, finalized without it
        int idle = 0;
        // Walks the statements the connection still holds and counts those with this text. The
        // hundred rounds have given theirs back, so this shows what the cache keeps.
        for (sqlite3_stmt *st = sqlite3_next_stmt(svc_db_handle(SVC_DB_FILE), nullptr); st;
             st = sqlite3_next_stmt(svc_db_handle(SVC_DB_FILE), st))
            idle += strcmp(sqlite3_sql(st), sql) == 0;
        EXPECT_EQ(idle, on ? 1 : 0);
        // two open handles of one text at once are two statements
        svc_db_qres_t a = nullptr, b = nullptr;
        ASSERT_EQ(svc_db_query("SELECT id FROM t ORDER BY id", &a), 1u);
        ASSERT_EQ(svc_db_query("SELECT id FROM t ORDER BY id", &b), 1u);
        // The two handles must not share a position: a is stepped twice and stands on id 2, while
        // b, stepped once, stands on id 1.
        EXPECT_NE(a, b);
        ASSERT_EQ(svc_db_step(a), 1u);
        ASSERT_EQ(svc_db_step(a), 1u);
        ASSERT_EQ(svc_db_step(b), 1u);
        EXPECT_EQ(svc_db_col_u32(a, 0), 2u);
        EXPECT_EQ(svc_db_col_u32(b, 0), 1u);
        svc_db_qres_free(&a);
        svc_db_qres_free(&b);
    }
    // the schema changes under a cached statement: it is prepared again
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(svc_db_query("SELECT * FROM t WHERE id = 1", &q), 1u);
    svc_db_qres_free(&q);
    // The star was expanded to three columns when the statement was first prepared. After the
    // ALTER the same text must give four, with w as the last.
    ASSERT_EQ(svc_db_exec("ALTER TABLE t ADD w INTEGER DEFAULT 3", nullptr), 1u);
    ASSERT_EQ(svc_db_query("SELECT * FROM t WHERE id = 1", &q), 1u);
    ASSERT_EQ(svc_db_step(q), 1u);
    EXPECT_EQ(svc_db_col_cnt(q), 4u);
    svc_db_qres_free(&q);
}

TEST_F(svc_db_t, integer_and_flag_columns_read_as_the_store_reads_them)
{
    // The u32 is built digit by digit as n * 10 + (character - '0') with wrap-around and no check
    // of the characters. For "-1" the minus sign counts as -3, so -3 * 10 + 1 = -29, which is
    // 4294967267 as a u32. The flag does not follow from that number: 4294967296 wraps to 0 yet
    // its flag is 1, and 'abc' gives 5451 yet its flag is 0.
    static const struct { const char *value; u32 n, flg; } cases[] = {
        {"'42'", 42, 1}, {"0", 0, 0}, {"4294967295", 4294967295u, 1}, {"4294967296", 0, 1},
        {"-1", 4294967267u, 1}, {"'abc'", (u32)(('a' - '0') * 100 + ('b' - '0') * 10 + ('c' - '0')), 0},
        {"NULL", 0, 0}, {"'2x'", (u32)(2 * 10 + ('x' - '0')), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        svc_db_qres_t q = nullptr;
        ASSERT_EQ(svc_db_query((std::string("SELECT ") + c.value).c_str(), &q), 1u);
        ASSERT_EQ(svc_db_step(q), 1u);
        EXPECT_EQ(svc_db_col_u32(q, 0), c.n);
        EXPECT_EQ(svc_db_col_flg(q, 0), c.flg);
        svc_db_qres_free(&q);
    }
    // NULL is the one value in the table without a text. It is read twice, as a number and as a
    // flag, yet one line is logged.
    EXPECT_EQ(log.count("ATTENZIONE: STRLEN con NULL_PTR"), 1);
}

TEST_F(svc_db_t, backup_copies_both_connections)
{
    ASSERT_EQ(svc_db_ram_exec("CREATE TABLE m (x INTEGER); INSERT INTO m VALUES (5);", nullptr), 1u);
    std::string dst = app_dir + "/bk.db", ram_dst = app_dir + "/ram.db";
    EXPECT_EQ(svc_db_backup(dst.c_str()), 1u);
    EXPECT_EQ(svc_db_ram_backup(ram_dst.c_str()), 1u);
    // The copy is opened with plain SQLite calls, so its content is judged without the service
    // that wrote it.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dst.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(v) FROM t", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 12);
    // The sum of v is 10 * (1 + 2 + ... + 12) = 10 * 78 = 780.
    EXPECT_EQ(sqlite3_column_int(st, 1), 780);
    // Finalized before the close, because sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(svc_db_backup("/nonexistent-dir/x.db"), 0u);
}

TEST_F(svc_db_t, closing_refused_while_a_query_is_open)
{
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(svc_db_ram_query("SELECT 1", &q), 1u);
    // With a handle out, the close is refused as a whole and the service stays open. Once the
    // handle is freed, the same call goes through, and later calls fail cleanly with 0.
    EXPECT_EQ(svc_db_install(0, 1), 0u);
    EXPECT_EQ(svc_db_is_open(), 1u);
    svc_db_qres_free(&q);
    EXPECT_EQ(svc_db_install(0, 1), 1u);
    EXPECT_EQ(svc_db_is_open(), 0u);
    EXPECT_EQ(svc_db_exec("SELECT 1", nullptr), 0u);
    EXPECT_EQ(svc_db_query("SELECT 1", &q), 0u);
}

TEST_F(svc_db_t, write_waits_for_a_reader_of_the_file_in_another_connection)
{
    // an outside reader holds a shared lock on data/pnl.db for 300 ms
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open_v2("data/pnl.db", &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The SELECT runs to its end here, but the open transaction keeps its shared lock until the
    // COMMIT in the thread.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT COUNT(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    // Starts while the reader still holds its lock and must wait for the release instead of
    // failing. The 300 ms are real time, not the counted pauses of the retry tests.
    EXPECT_EQ(svc_db_exec("INSERT INTO t(v, s) VALUES (130, 's13')", nullptr), 1u);
    // The thread still uses the other connection, so it has to finish before that connection is
    // closed.
    release.join();
    sqlite3_close(other);
    u32 n = 0;
    svc_db_qres_t q = nullptr;
    ASSERT_EQ(svc_db_conn_query(SVC_DB_FILE, "SELECT COUNT(*) FROM t", nullptr, 0, &q), 1u);
    if (svc_db_step(q)) n = svc_db_col_u32(q, 0);
    svc_db_qres_free(&q);
    EXPECT_EQ(n, 13u);
}
