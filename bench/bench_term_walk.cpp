// bench_term_walk: the TEST page's LOAD of walk-test mode 1 with 200 detectors and five battery
// reports each, into a saved Response, against the same rows read raw in two queries (the
// devices with their parameter rows from the configuration file; the mode's test rows and the
// battery reports from the memory database in one UNION) and the same elements built with
// Mini-XML and saved, interleaved in one run, in wall time (the time reported is the page's).
// Aim: ratio at most 2. Counters: ratio and the microseconds of each side.
#include <benchmark/benchmark.h>
#include <mxml.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include "bench_env.h"
#include "bench_sync.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/util.h"
#include "store/store.h"
#include "terminal/term_walk.h"

namespace {
// Seeding inserts 200 devices, 200 test rows and 200 * 5 = 1000 battery reports.
constexpr u32 DEV_NUM = 200, BAT_NUM = 5;
// A fixed time, the same value the seeded timestamps count back from, so the rows' ages don't
// depend on when the benchmark runs.
u32 bench_clock(void) { return 1736942400; }
int sink(u32, u32, u32, const void *, u32) { return 1; }
// Reports 8 areas; the seeded masks use only the lowest four bits.
u32 areas(u32 *n)
{
    *n = 8;
    return 1;
}

struct env_t {
    std::string dir, app;
    env_t()
    {
        dir = bench::sim_root("/tmp/panel-bench-term-walk-XXXXXX", bench_clock);
        mod_send_hook_set(sink);
        util_pnl_area_cnt_hook_set(areas);
        // the configuration file and the memory database of the runtime tables, as the panel opens them
        app = path_map(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data", std::filesystem::copy_options::recursive);
        // The checks run left to right and stop at the first failure: working directory,
        // configuration file, then runtime tables. A failure ends the process, since there would
        // be nothing to measure.
        if (chdir(app.c_str()) != 0 || !svc_db_install(1, 1) || !app_db_install(1, nullptr)) {
            fprintf(stderr, "bench_term_walk: no database\n");
            exit(1);
        }
        // Both tables are emptied before seeding: a parameter row left behind could join a new
        // device that gets the same id and skew both sides.
        svc_db_exec("DELETE FROM tbl_dev; DELETE FROM tbl_dev_par", nullptr);
        for (u32 i = 0; i < DEV_NUM; i++) {
            app_db_dev_rec_t r;
            app_db_dev_rec_getdef(&r, "ALARM", i % 2 ? "ALA009" : "ALA010");
            snprintf(r.sn_str, sizeof(r.sn_str), "%08X", 0x200000 + i);
            snprintf(r.name_str, sizeof(r.name_str), "detector %u", i);
            // The areas rotate through four bits: i = 6 gives 1 << 2 = 4.
            r.area_msk = 1u << (i % 4);
            r.ena_flg = 1;
            app_db_dev_rec_insert(&r, 0);
            app_db_exe_test_rec_t t = {};
            t.mode = 1;
            // Read after the device insert, which has to have put the new row's id into r.
            t.dev_id = r.id;
            t.ts = 1736942400 - i % 7;
            t.spv_flg = i & 1;
            app_db_exe_test_rec_insert(&t);
            for (u32 k = 0; k < BAT_NUM; k++) {
                // Filled by position, so the order must match the struct's declaration. The
                // reports step back a minute each: k = 4 lies 240 s before the clock, and the flag
                // alternates 0, 1, 0, 1, 0.
                app_db_exe_bat_mon_rec_t b = {0, r.id, 1736942400 - 60 * k, k & 1};
                app_db_exe_bat_mon_rec_insert(&b);
            }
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
    // Built on the first call and kept until exit, so the five repetitions share one seeding.
    static env_t e;
    return e;
}

// One element of the answer's shape: its depth, name, attributes and text.
struct shape_t {
    int depth;
    std::string name, text;
    std::vector<std::pair<std::string, std::string>> attr;
};
// Appends each element before its children; the rebuild in the benchmark relies on that order to
// find parents by depth alone.
void shape_walk(mxml_node_t *n, int depth, std::vector<shape_t> *out)
{
    for (mxml_node_t *c = mxmlGetFirstChild(n); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        shape_t s{depth, mxmlGetElement(c), app_xml_get_element_value(c), {}};
        // An element that starts with a child element holds structure, not text, so the rebuild
        // must not add a text node to it.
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

void BM_walk_load_200_vs_raw(benchmark::State &state)
{
    env_t &e = env();
    const char *text = "<Request id=\"1\" source=\"b\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>LOAD</act>"
                       "<page>TEST</page><par>1</par></Request>";
    mxml_node_t *req = app_xml_LoadString(nullptr, text, MXML_OPAQUE_CALLBACK);
    mxml_node_t *rsp = app_xml_NewElement(nullptr, "Response");
    // An untimed LOAD supplies the shape to rebuild. The shape copies its strings, so this answer
    // can be deleted before the loop.
    app_term_menu_test_req_cfm(req, rsp, "LOAD");
    std::vector<shape_t> shape;
    shape_walk(rsp, 0, &shape);
    mxmlDelete(rsp);
    bench_sync::raw_db raw(e.app + "/data/pnl.db");
    // The left join keeps a device without parameters as one row; a device with three parameters
    // gives three rows.
    sqlite3_stmt *devs = raw.prep("SELECT d.*, p.par_id, p.par_val FROM tbl_dev d LEFT JOIN tbl_dev_par p ON p.dev_id = d.id "
                                  "WHERE d.category_str = 'ALARM' AND d.del_flg = 0 ORDER BY d.parent_id, d.ord, p.id");
    // A union needs equal column counts, so the battery half is padded with four zeros to nine.
    // The first column tells the tables apart: 0 for tests, 1 for battery reports.
    const char *ram = "SELECT 0, id, dev_id, ts, spv_flg, bat_flg, ala_flg, tam_flg, rf_flg FROM tbl_exe_test WHERE mode = 1 "
                      "UNION ALL SELECT 1, id, dev_id, ts_utc, st_ok_flg, 0, 0, 0, 0 FROM tbl_exe_bat_mon";
    u64 pnl_ns = 0, raw_ns = 0;
    std::vector<mxml_node_t *> stack;
    for (auto _ : state) {
        u64 t0 = bench_sync::now_ns();
        rsp = app_xml_NewElement(nullptr, "Response");
        app_term_menu_test_req_cfm(req, rsp, "LOAD");
        char *s = app_xml_SaveAllocString(rsp, MXML_NO_CALLBACK);
        benchmark::DoNotOptimize(s);
        my_free(s);
        mxmlDelete(rsp);
        u64 t1 = bench_sync::now_ns();
        u64 bytes = 0;
        // Asking for each column's byte length makes SQLite fetch the value and turn numbers into
        // text, so the rows are really read.
        while (sqlite3_step(devs) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(devs); c++) bytes += static_cast<u64>(sqlite3_column_bytes(devs, c));
        sqlite3_reset(devs);
        svc_db_qres_t q = nullptr;
        if (svc_db_conn_query(SVC_DB_RAM, ram, nullptr, 0, &q))
            while (svc_db_step(q))
                for (u32 c = 0; c < 9; c++) bytes += svc_db_col_u32(q, c);
        svc_db_qres_free(&q);
        mxml_node_t *top = mxmlNewElement(MXML_NO_PARENT, "Response");
        stack.assign(1, top);
        for (const shape_t &sh : shape) {
            // Cuts the stack back to the path down to this element's parent. With Response, A, B
            // on it, a new element of depth 1 leaves Response, A and becomes B's sibling; one of
            // depth 0 leaves Response alone.
            stack.resize(static_cast<size_t>(sh.depth) + 1);
            mxml_node_t *el = mxmlNewElement(stack.back(), sh.name.c_str());
            for (const auto &a : sh.attr) mxmlElementSetAttr(el, a.first.c_str(), a.second.c_str());
            if (!sh.text.empty()) mxmlNewOpaque(el, sh.text.c_str());
            stack.push_back(el);
        }
        char *out = mxmlSaveAllocString(top, MXML_NO_CALLBACK);
        benchmark::DoNotOptimize(out);
        free(out);
        mxmlDelete(top);
        benchmark::DoNotOptimize(bytes);
        u64 t2 = bench_sync::now_ns();
        pnl_ns += t1 - t0;
        raw_ns += t2 - t1;
        // Only the page's share is reported, in seconds; the raw side shows up in the counters
        // alone.
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
    }
    // Finalized before raw goes out of scope, because SQLite does not fully close a connection
    // that still has statements.
    sqlite3_finalize(devs);
    mxmlDelete(req);
    const double n = static_cast<double>(state.iterations());
    // A ratio of the summed times, so slow iterations weigh in on both sides; 0 when no raw time
    // was taken.
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
    state.counters["elements"] = static_cast<double>(shape.size());
}
// Each repetition yields one time; min and max are taken over those five, and only the aggregates
// are printed.
BENCHMARK(BM_walk_load_200_vs_raw)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);
}   // namespace

BENCHMARK_MAIN();
