// bench_term_logs: the LOGS request over a full event log (500 rows of 20 devices and 5 users,
// alarms with a picture link among them) against a raw baseline in the same run:
// - panel: app_term_logs_req_cfm on an installed database and the answer saved as text with
//   app_xml_SaveAllocString;
// - raw: the same SQL with SQLite directly (the log rows, each row's device and user, the picture
//   links of the alarm rows), the same catalogue lookups, the same document built with Mini-XML
//   and saved with mxmlSaveAllocString.
// Counter "ratio" is the panel's time over the raw time (aim: at most 1.5).
#include <benchmark/benchmark.h>
#include <mxml.h>
#include <sqlite3.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include "bench_env.h"
#include "runtime/oswriter.h"
#include "store/store.h"
#include "terminal/mod_term.h"

namespace {
using clk = std::chrono::steady_clock;
// LOG_N matches the LIMIT 500 of the raw query, so that query reads the whole table. With five
// kinds of event dealt out in turn, each occurs 100 times.
constexpr u32 LOG_N = 500, DEV_N = 20, USER_N = 5;

// A fixed time, later than the stamps of the log rows made below, the last of which is 1700000499.
u32 bench_clock(void) { return 1800000000u; }

// Builds the installation both sides read: a root directory, a copy of the data files, the store,
// then devices, users and log rows. The devices and users come before the log, because its rows
// refer to their ids.
struct bench_logs_env {
    std::string root, app;
    bench_logs_env()
    {
        root = bench::sim_root("/tmp/panel-bench-logs-XXXXXX", bench_clock);
        app = path_map(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        // The run works on a copy of the data files, so the source directory stays as it was.
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data", std::filesystem::copy_options::recursive);
        // A failed step leaves the constructor early. The object still counts as built, so the
        // destructor closes the store and removes the directory at exit.
        if (chdir(app.c_str()) != 0) return;
        if (!svc_db_install(1, 1) || !app_db_install(1, nullptr)) return;
        u32 dev[DEV_N], user[USER_N];
        for (u32 i = 0; i < DEV_N; i++) {
            app_db_dev_rec_t r;
            app_db_dev_rec_getdef(&r, "ALARM", "ALA010");
            snprintf(r.name_str, sizeof(r.name_str), "door %u", i);
            r.area_msk = 1;
            r.ena_flg = 1;
            app_db_dev_rec_insert(&r, 0);
            // The ids are those the store assigned, not the loop numbers, so they are kept for the
            // log rows.
            dev[i] = r.id;
        }
        for (u32 i = 0; i < USER_N; i++) {
            app_db_user_rec_t u;
            app_db_user_rec_getdef(&u);
            snprintf(u.name_str, sizeof(u.name_str), "user %u", i);
            // Each user needs a code of its own: these run from 30000 to 30004.
            snprintf(u.code_str, sizeof(u.code_str), "%05u", 30000 + i);
            u.role = 3;
            app_db_user_rec_insert(&u);
            user[i] = u.id;
        }
        // Rows already in the log at this point are removed, so the table holds the 500 written
        // below and no others.
        svc_db_exec("DELETE FROM tbl_log; DELETE FROM tbl_log_ima", nullptr);
        static const u32 eves[] = {LOG_EVE_INS, LOG_EVE_DIS, LOG_EVE_ALARM, LOG_EVE_TAMPER, LOG_EVE_BAT};
        // One transaction around the inserts saves a commit, with its wait for the disk, for each
        // row.
        svc_db_transaction_start();
        for (u32 i = 0; i < LOG_N; i++) {
            // Arming and disarming rows carry a user, a result and a message; the others have
            // none. Row 6 is a LOG_EVE_DIS of dev[6] by user[1] with result 2 and message A1; row
            // 7 is a LOG_EVE_ALARM of dev[7] with user 0, result 0 and no message.
            const u32 eve = eves[i % 5];
            const u32 by_user = eve == LOG_EVE_INS || eve == LOG_EVE_DIS;
            char sql[256];
            snprintf(sql, sizeof(sql),
                     "INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (%u, %u, %u, %u, '%s', %u)", eve,
                     dev[i % DEV_N], by_user ? user[i % USER_N] : 0, by_user ? 2u : 0u, by_user ? "A1" : "", 1700000000 + i);
            svc_db_exec(sql, nullptr);
            // Alarms fall on i = 2, 7, 12 and so on, and the even ones get a picture: 2, 12, up to
            // 492, which makes 50 rows.
            if (eve == LOG_EVE_ALARM && i % 2 == 0) {
                // The highest id is that of the log row just inserted, so this insert has to
                // follow it directly.
                snprintf(sql, sizeof(sql), "INSERT INTO tbl_log_ima (log_id, dev_id, filename_str) VALUES ("
                                           "(SELECT MAX(id) FROM tbl_log), %u, 'tvcc/a%u.jpg')", dev[0], i);
                svc_db_exec(sql, nullptr);
            }
        }
        svc_db_transaction_stop(1);
    }
    ~bench_logs_env()
    {
        svc_db_install(0, 1);
        std::filesystem::remove_all(root);
    }
};
bench_logs_env &env(void)
{
    // Built once, on the first call, and removed at program exit.
    static bench_logs_env e;
    return e;
}

size_t panel_once(void)
{
    mxml_node_t *req = mxmlNewElement(MXML_NO_PARENT, "Request");
    // The handler is called directly and not through a socket, so the request's source attribute
    // is set by hand.
    mxmlElementSetAttr(req, "__com_source_type", "WS_LOCAL");
    mxml_node_t *rsp = mxmlNewElement(MXML_NO_PARENT, "Response");
    app_term_logs_req_cfm(nullptr, req, rsp);
    char *s = app_xml_SaveAllocString(rsp, MXML_NO_CALLBACK);
    // The length goes out as a counter, so the sizes of the two answers can be compared; a failed
    // save counts as 0.
    size_t n = s ? strlen(s) : 0;
    my_free(s);
    mxmlDelete(rsp);
    mxmlDelete(req);
    return n;
}

// The raw side: a connection of its own on the same file, the statements prepared once.
struct raw_t {
    // The pointers start as null, so the destructor can run even if the connection or a statement
    // could not be made; SQLite accepts null in both finalize and close.
    sqlite3 *db = nullptr;
    sqlite3_stmt *logs = nullptr, *dev = nullptr, *user = nullptr, *ima = nullptr;
    raw_t()
    {
        // Calling env() here makes sure the database exists and is filled before it is opened.
        sqlite3_open_v2((env().app + "/data/pnl.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(db, "SELECT id, eve, dev_id, user_id, res, message_str, ts FROM tbl_log ORDER BY id DESC LIMIT 500",
                           -1, &logs, nullptr);
        sqlite3_prepare_v2(db, "SELECT tag_str, name_str FROM tbl_dev WHERE id = ?", -1, &dev, nullptr);
        sqlite3_prepare_v2(db, "SELECT name_str, del_flg FROM tbl_user WHERE id = ?", -1, &user, nullptr);
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tbl_log_ima WHERE log_id = ?", -1, &ima, nullptr);
    }
    ~raw_t()
    {
        // The statements go first: sqlite3_close refuses to close a connection that still has
        // some.
        for (sqlite3_stmt *s : {logs, dev, user, ima}) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    size_t once(void)
    {
        mxml_node_t *rsp = mxmlNewElement(MXML_NO_PARENT, "Response");
        mxml_node_t *list = mxmlNewElement(rsp, "Logs");
        auto text = [](mxml_node_t *p, const char *n, const char *t) { mxmlNewOpaque(mxmlNewElement(p, n), t); };
        // Rows come newest first, from the ORDER BY id DESC of the statement.
        while (sqlite3_step(logs) == SQLITE_ROW) {
            const u32 id = static_cast<u32>(sqlite3_column_int64(logs, 0)), eve = static_cast<u32>(sqlite3_column_int64(logs, 1));
            const u32 dev_id = static_cast<u32>(sqlite3_column_int64(logs, 2)), user_id = static_cast<u32>(sqlite3_column_int64(logs, 3));
            const u32 res = static_cast<u32>(sqlite3_column_int64(logs, 4)), ts = static_cast<u32>(sqlite3_column_int64(logs, 6));
            // The text is copied into a string at once, so it no longer depends on SQLite's column
            // buffer. Rows without a message hold '' and not NULL, which a string could not be
            // built from.
            const std::string msg = reinterpret_cast<const char *>(sqlite3_column_text(logs, 5));
            char type[65] = "", desc[161] = "", res_str[65] = "";
            // An event without a type text is left out. The test stands before the element is
            // made, so no empty Log is left behind.
            if (!app_info_log_eve_id_to_type_str(type, sizeof(type), eve, 0)) continue;
            app_info_log_eve_id_to_desc_str(desc, sizeof(desc), eve);
            mxml_node_t *el = mxmlNewElement(list, "Log");
            char t[32];
            snprintf(t, sizeof(t), "%u", ts);
            text(el, "Timestamp", t);
            prog_date_time_ts_to_local_dt(t, sizeof(t), ts);
            text(el, "localdt", t);
            std::string tag = "???", dname;
            sqlite3_bind_int64(dev, 1, dev_id);
            if (sqlite3_step(dev) == SQLITE_ROW) {
                tag = reinterpret_cast<const char *>(sqlite3_column_text(dev, 0));
                dname = std::string(reinterpret_cast<const char *>(sqlite3_column_text(dev, 1))) + " [" + std::to_string(dev_id) + "]";
            }
            // The reset lets the next row bind its own device id to the same statement.
            sqlite3_reset(dev);
            text(el, "Device", tag.c_str());
            // The message is the description, the row's own text if it has one, the user or else
            // the device, and the result. Description D with text A1, user 1 and result R gives "D
            // A1 user 1 R"; an alarm of door 7 with id 8 gives "D door 7 [8] ", with the space at
            // the end kept.
            std::string m = std::string(desc) + " " + (msg.empty() ? "" : msg + " ");
            if (user_id) {
                sqlite3_bind_int64(user, 1, user_id);
                m += sqlite3_step(user) == SQLITE_ROW && !sqlite3_column_int(user, 1)
                         ? reinterpret_cast<const char *>(sqlite3_column_text(user, 0))
                         : "???";
                sqlite3_reset(user);
            } else {
                m += dname;
            }
            m += " ";
            if (res && app_info_log_res_id_to_str(res_str, sizeof(res_str), res)) m += res_str;
            // The text is cut at 160 bytes, after it has been put together, so the result at the
            // end is the first part to be lost.
            if (m.size() > 160) m.resize(160);
            text(el, "Msg", m.c_str());
            text(el, "Type", type);
            bool pics = false;
            // Pictures are looked up for these events alone; the others get "false" without a
            // query.
            if (eve == LOG_EVE_ALARM || eve == LOG_EVE_TECNO || (eve >= LOG_EVE_MEDIC && eve <= LOG_EVE_RAPINA)) {
                sqlite3_bind_int64(ima, 1, id);
                pics = sqlite3_step(ima) == SQLITE_ROW && sqlite3_column_int(ima, 0) > 0;
                sqlite3_reset(ima);
            }
            text(el, "HasImages", pics ? "true" : "false");
        }
        // Takes the log statement back to its first row, so the next call reads the table again.
        sqlite3_reset(logs);
        char *s = mxmlSaveAllocString(rsp, MXML_NO_CALLBACK);
        size_t n = s ? strlen(s) : 0;
        free(s);
        mxmlDelete(rsp);
        return n;
    }
};

void BM_term_logs_500(benchmark::State &state)
{
    // The environment and the raw connection are made before the loop, so their cost is in neither
    // time.
    env();
    raw_t raw;
    u64 pnl_ns = 0, raw_ns = 0;
    size_t pnl_len = 0, raw_len = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        // Both sides run in each iteration, the panel first; t1 closes its time and opens the raw
        // one.
        pnl_len = panel_once();
        auto t1 = clk::now();
        raw_len = raw.once();
        auto t2 = clk::now();
        pnl_ns += static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        raw_ns += static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
    }
    const double n = static_cast<double>(state.iterations());
    // The sums are compared directly; the time counters are per iteration, in microseconds.
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
    // The lengths are those of the last iteration, a check that both sides produce answers of like
    // size.
    state.counters["panel_bytes"] = static_cast<double>(pnl_len);
    state.counters["raw_bytes"] = static_cast<double>(raw_len);
}
// The library's own time covers both sides together; the comparison is in the counters. A fixed 30
// iterations keeps the length of the run known.
BENCHMARK(BM_term_logs_500)->Unit(benchmark::kMillisecond)->Iterations(30);
}  // namespace

BENCHMARK_MAIN();
