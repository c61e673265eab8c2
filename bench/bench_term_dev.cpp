// bench_term_dev: the DEV page on the configuration database file, each against a raw baseline in
// the same run, interleaved, in wall time (the time reported is the page's):
// - BM_dev_load_200_vs_raw: LOAD of 200 mixed devices into a saved Response, against the same
//   rows and parameter rows read with the raw engine and the same elements built with Mini-XML
//   and saved; aim: ratio at most 1.5;
// - BM_dev_save_one_vs_raw: SAVE of one detector whose name changed, against the raw update of
//   the same row in one transaction (row and parameters re-read and rewritten, the version bump
//   and the log entry); aim: ratio at most 1.2 with one commit. Counters: ratio, microseconds and
//   fdatasync calls of each side.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <vector>
#include "bench_env.h"
#include "bench_sync.h"
#include <mxml.h>
#include <cstring>
#include <filesystem>
#include <string>
#include "runtime/mod_int.h"
#include "runtime/util.h"
#include "store/store.h"
#include "terminal/term_dev.h"

namespace {
constexpr u32 DEV_NUM = 200;
// A fixed time keeps the stamps equal from run to run; the raw log entry uses the same value.
u32 bench_clock(void) { return 1736942400; }
// Drops each message and returns 1, so the work of a receiver does not enter the page's times.
int sink(u32, u32, u32, const void *, u32) { return 1; }
// Reports eight areas through the hook, whatever the settings in the database hold.
u32 areas(u32 *n)
{
    *n = 8;
    return 1;
}

// The kinds are dealt out in turn, so 200 devices give 20 of each of the ten.
const char *const kinds[] = {"ALA009", "ALA010", "ALA011", "ALA012", "ALA015", "ALA019", "ALA007", "ALA008", "ALA030", "ALA034"};

// The database both benchmarks work on, in a directory of its own. The constructor makes the
// directory, sets the hooks, opens the store and fills it, in this order; the destructor closes
// the store before it deletes the files.
struct env_t {
    std::string dir;
    u32 det_id = 0;
    env_t()
    {
        dir = bench::sim_root("/tmp/panel-bench-term-dev-XXXXXX", bench_clock);
        // The hooks are in place before the store is opened, so the installing and the inserts
        // below already run with them.
        mod_send_hook_set(sink);
        util_pnl_area_cnt_hook_set(areas);
        svc_db_open_path((dir + "/pnl.db").c_str());
        app_db_install(1, nullptr);
        // Rows that exist after the install are removed, so LOAD answers for exactly the devices
        // inserted below.
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        for (u32 i = 0; i < DEV_NUM; i++) {
            app_db_dev_rec_t r;
            app_db_dev_rec_getdef(&r, "ALARM", kinds[i % std::size(kinds)]);
            // Each device gets its own serial number: i = 10 gives 0010000A.
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x100000 + i);
            snprintf(r.name_str, sizeof(r.name_str), "device %u", i);
            // One area bit per device, over the first four areas in turn: i = 5 gives 1 << 1 = 2.
            r.area_msk = 1u << (i % 4);
            r.ena_flg = 1;
            app_db_dev_rec_insert(&r, 0);
            // The id is taken after the insert, when the record carries the one the store
            // assigned. Device 1 is of kind ALA010 and is the one the SAVE benchmark renames.
            if (i == 1) det_id = r.id;
        }
    }
    ~env_t()
    {
        svc_db_install(0, 1);
        mod_send_hook_set(nullptr);
        std::filesystem::remove_all(dir);
    }
};
env_t &env(void)
{
    // Built on the first call and destroyed at program exit, so both benchmarks and their
    // repetitions share one database, and a name saved in one repetition is still there in the
    // next.
    static env_t e;
    return e;
}

// Returns a parsed tree that the caller deletes. The body is pasted in without escaping, so it
// must already be well-formed XML.
mxml_node_t *req_of(const std::string &act, const std::string &body)
{
    const std::string t = "<Request id=\"1\" source=\"b\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                          "</act><page>DEV</page>" + body + "</Request>";
    // The opaque callback keeps an element's text as one node; Mini-XML's default would split
    // "hall a" at the space into two.
    return app_xml_LoadString(nullptr, t.c_str(), MXML_OPAQUE_CALLBACK);
}
// The page's answer, saved as it is sent.
void page_run(mxml_node_t *req, const char *act)
{
    // Each run gets a new answer tree, while the request is parsed once by the caller and used
    // again.
    mxml_node_t *rsp = app_xml_NewElement(nullptr, "Response");
    app_term_menu_dev_req_cfm(req, rsp, act);
    char *s = app_xml_SaveAllocString(rsp, MXML_NO_CALLBACK);
    benchmark::DoNotOptimize(s);
    // A string from app_xml_SaveAllocString is released with my_free; the raw side's string comes
    // from mxmlSaveAllocString and goes to free.
    my_free(s);
    mxmlDelete(rsp);
}

// One element of the answer's shape: its depth, name, attributes and text.
struct shape_t {
    int depth;
    std::string name, text;
    std::vector<std::pair<std::string, std::string>> attr;
};
// Lists the elements below n in document order, a parent before its children. The depth of each is
// enough to build the same tree again from the flat list. The top element itself is not listed, so
// its children have depth 0.
void shape_walk(mxml_node_t *n, int depth, std::vector<shape_t> *out)
{
    for (mxml_node_t *c = mxmlGetFirstChild(n); c; c = mxmlGetNextSibling(c)) {
        // Text nodes are passed over here; their content is picked up as the value of the element
        // that holds them.
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        shape_t s{depth, mxmlGetElement(c), app_xml_get_element_value(c), {}};
        // If the first child is an element, this one is a container, and its text is cleared so
        // the raw side does not add a text node the answer does not have.
        if (mxmlGetFirstChild(c) && mxmlGetType(mxmlGetFirstChild(c)) == MXML_ELEMENT) s.text.clear();
        for (int i = 0; i < mxmlElementGetAttrCount(c); i++) {
            const char *an = nullptr;
            const char *av = mxmlElementGetAttrByIndex(c, i, &an);
            s.attr.push_back({an, av ? av : ""});
        }
        out->push_back(s);
        shape_walk(c, depth + 1, out);
    }
}

// Takes sums over the whole run. The ratio needs no division by the iterations, since it would
// cancel out; the other counters are per iteration: 3,000,000 ns over 10 iterations give 300
// microseconds.
void ratio_set(benchmark::State &state, u64 pnl_ns, u64 raw_ns, u64 pnl_sync, u64 raw_sync)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
    state.counters["panel_fdatasync"] = static_cast<double>(pnl_sync) / n;
    state.counters["raw_fdatasync"] = static_cast<double>(raw_sync) / n;
}

void BM_dev_load_200_vs_raw(benchmark::State &state)
{
    env_t &e = env();
    mxml_node_t *req = req_of("LOAD", "");
    // the answer's shape, once
    mxml_node_t *rsp = app_xml_NewElement(nullptr, "Response");
    // The shape comes from a real answer of the page, so the raw side builds the same elements
    // without knowing the page's rules. This run is outside the timed loop.
    app_term_menu_dev_req_cfm(req, rsp, "LOAD");
    std::vector<shape_t> shape;
    shape_walk(rsp, 0, &shape);
    mxmlDelete(rsp);
    bench_sync::raw_db raw(e.dir + "/pnl.db");
    sqlite3_stmt *sel = raw.prep("SELECT * FROM tbl_dev WHERE del_flg = 0 ORDER BY parent_id ASC, ord ASC");
    sqlite3_stmt *par = raw.prep("SELECT par_id, par_val FROM tbl_dev_par WHERE dev_id = ? ORDER BY id");
    u64 pnl_ns = 0, raw_ns = 0;
    std::vector<mxml_node_t *> stack;
    for (auto _ : state) {
        u64 t0 = bench_sync::now_ns();
        // The page and the raw work follow each other in each iteration, and t1 ends one and
        // starts the other, so changes in the machine's speed fall on both.
        page_run(req, "LOAD");
        u64 t1 = bench_sync::now_ns();
        u64 rows = 0;
        while (sqlite3_step(sel) == SQLITE_ROW) {
            // SQLite decodes a column when it is asked for, so each one is fetched; stepping alone
            // would leave out part of the cost of reading a row.
            for (int c = 0; c < sqlite3_column_count(sel); c++) benchmark::DoNotOptimize(sqlite3_column_text(sel, c));
            sqlite3_bind_int64(par, 1, sqlite3_column_int64(sel, 0));
            while (sqlite3_step(par) == SQLITE_ROW) rows += sqlite3_column_bytes(par, 1);
            // The statement must be reset before the next device's id can be bound.
            sqlite3_reset(par);
        }
        sqlite3_reset(sel);
        mxml_node_t *top = mxmlNewElement(MXML_NO_PARENT, "Response");
        stack.assign(1, top);
        for (const shape_t &s : shape) {
            // Entry d of the stack is the parent for elements of depth d. With the stack at top,
            // A, B, an element of depth 1 cuts it to top, A and is added under A. In document
            // order the depth grows by at most one, so the resize never has to fill in null
            // parents.
            stack.resize(static_cast<size_t>(s.depth) + 1);
            mxml_node_t *el = mxmlNewElement(stack.back(), s.name.c_str());
            for (const auto &a : s.attr) mxmlElementSetAttr(el, a.first.c_str(), a.second.c_str());
            if (!s.text.empty()) mxmlNewOpaque(el, s.text.c_str());
            stack.push_back(el);
        }
        char *out = mxmlSaveAllocString(top, MXML_NO_CALLBACK);
        benchmark::DoNotOptimize(out);
        free(out);
        // Deleting the top frees the whole tree. It is timed because page_run deletes its answer
        // within the page's time too.
        mxmlDelete(top);
        benchmark::DoNotOptimize(rows);
        u64 t2 = bench_sync::now_ns();
        pnl_ns += t1 - t0;
        raw_ns += t2 - t1;
        // Manual time reports the page alone; the raw work in the same iteration shows up in the
        // counters.
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
    }
    sqlite3_finalize(sel);
    sqlite3_finalize(par);
    mxmlDelete(req);
    ratio_set(state, pnl_ns, raw_ns, 0, 0);
    state.counters["elements"] = static_cast<double>(shape.size());
}
// Five repetitions, with the library's aggregates and the smallest and largest value printed
// instead of the single runs; a wide gap between them shows a noisy run.
BENCHMARK(BM_dev_load_200_vs_raw)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

void BM_dev_save_one_vs_raw(benchmark::State &state)
{
    env_t &e = env();
    const std::string id = std::to_string(e.det_id);
    // Two requests with different names are used in turn, so each save finds a name to change. The
    // same request twice in a row would measure a save without a change.
    mxml_node_t *req[2] = {
        req_of("SAVE", "<par><item id=\"1\"><id>" + id + "</id><name>hall a</name></item></par>"),
        req_of("SAVE", "<par><item id=\"1\"><id>" + id + "</id><name>hall b</name></item></par>"),
    };
    // The raw side writes to a copy of its own, so its transactions neither lock the page's
    // database nor alter its rows.
    svc_db_backup((e.dir + "/raw.db").c_str());
    bench_sync::raw_db raw(e.dir + "/raw.db");
    sqlite3_stmt *sel = raw.prep("SELECT * FROM tbl_dev WHERE id = ?");
    sqlite3_stmt *par_sel = raw.prep("SELECT par_id, par_val FROM tbl_dev_par WHERE dev_id = ?");
    sqlite3_stmt *upd = raw.prep("UPDATE tbl_dev SET name_str = ? WHERE id = ?");
    sqlite3_stmt *par_del = raw.prep("DELETE FROM tbl_dev_par WHERE dev_id = ?");
    sqlite3_stmt *par_ins = raw.prep("INSERT INTO tbl_dev_par(dev_id,par_id,par_val) VALUES (?,?,?)");
    sqlite3_stmt *bump = raw.prep("UPDATE tbl_set SET cfg_ver = cfg_ver + 1, kbd_cfg_ver = kbd_cfg_ver + 1");
    sqlite3_stmt *log_ins = raw.prep("INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (127, ?, 0, 2, '', ?)");
    sqlite3_stmt *begin = raw.prep("BEGIN"), *commit = raw.prep("COMMIT");
    u64 pnl_ns = 0, raw_ns = 0, pnl_sync = 0, raw_sync = 0;
    u32 i = 0;
    std::vector<std::pair<sqlite3_int64, std::string>> pars;
    for (auto _ : state) {
        // Goes 0, 1, 0, 1, and picks the same name for the raw update below as for the page's
        // request.
        const u32 k = i++ & 1;
        // The sync counter is read together with the clock at the same three points, so s1 - s0
        // belongs to the page and s2 - s1 to the raw side.
        u64 s0 = bench_sync::fdatasync_cnt.load(), t0 = bench_sync::now_ns();
        page_run(req[k], "SAVE");
        u64 s1 = bench_sync::fdatasync_cnt.load(), t1 = bench_sync::now_ns();
        // From here to the commit the raw work is one transaction; without it each statement would
        // commit on its own and the baseline would pay for several.
        bench_sync::raw_db::run(begin);
        sqlite3_bind_int64(sel, 1, e.det_id);
        while (sqlite3_step(sel) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(sel); c++) benchmark::DoNotOptimize(sqlite3_column_text(sel, c));
        sqlite3_reset(sel);
        // The parameters are copied into strings because SQLite's column pointers do not outlive
        // the next step, and the rows are deleted before they are written back.
        pars.clear();
        sqlite3_bind_int64(par_sel, 1, e.det_id);
        while (sqlite3_step(par_sel) == SQLITE_ROW)
            pars.emplace_back(sqlite3_column_int64(par_sel, 0), reinterpret_cast<const char *>(sqlite3_column_text(par_sel, 1)));
        sqlite3_reset(par_sel);
        sqlite3_bind_text(upd, 1, k ? "hall b" : "hall a", -1, SQLITE_STATIC);
        sqlite3_bind_int64(upd, 2, e.det_id);
        bench_sync::raw_db::run(upd);
        sqlite3_bind_int64(par_del, 1, e.det_id);
        bench_sync::raw_db::run(par_del);
        for (const auto &p : pars) {
            sqlite3_bind_int64(par_ins, 1, e.det_id);
            sqlite3_bind_int64(par_ins, 2, p.first);
            // SQLITE_STATIC is enough here, since the string stays in pars until the statement has
            // run.
            sqlite3_bind_text(par_ins, 3, p.second.c_str(), -1, SQLITE_STATIC);
            bench_sync::raw_db::run(par_ins);
        }
        bench_sync::raw_db::run(bump);
        sqlite3_bind_int64(log_ins, 1, e.det_id);
        sqlite3_bind_int64(log_ins, 2, bench_clock());
        bench_sync::raw_db::run(log_ins);
        bench_sync::raw_db::run(commit);
        u64 s2 = bench_sync::fdatasync_cnt.load(), t2 = bench_sync::now_ns();
        pnl_ns += t1 - t0;
        raw_ns += t2 - t1;
        pnl_sync += s1 - s0;
        raw_sync += s2 - s1;
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
    }
    // The statements are finalized while raw, their connection, still exists; it is destroyed when
    // the function returns.
    for (sqlite3_stmt *st : {sel, par_sel, upd, par_del, par_ins, bump, log_ins, begin, commit}) sqlite3_finalize(st);
    for (mxml_node_t *r : req) mxmlDelete(r);
    ratio_set(state, pnl_ns, raw_ns, pnl_sync, raw_sync);
}
// As with LOAD, the reported time is the page's alone, here in microseconds because one row is
// saved.
BENCHMARK(BM_dev_save_one_vs_raw)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);
}  // namespace

BENCHMARK_MAIN();
