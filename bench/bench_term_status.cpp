// bench_term_status: the STATUS request for 200 devices against a raw baseline in the same run:
// - panel: app_term_status_req_cfm on an installed database (200 door contacts with their status
//   rows) and the answer saved as text with app_xml_SaveAllocString;
// - raw: the same SQL with SQLite directly (the device rows' columns, the status rows), the same
//   document built with Mini-XML and saved with mxmlSaveAllocString.
// Counter "ratio" is the panel's time over the raw time (aim: at most 1.5). Two parts of the panel's
// side alone, for where the time goes: the device walk of the store (rows with their parameters)
// with their parameters, as the device store reads them, which STATUS avoids for the kinds that
// need none) and the saving of the answer.
#include <benchmark/benchmark.h>
#include <mxml.h>
#include <sqlite3.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "store/store.h"
#include "terminal/mod_term.h"

// Declared here by hand, so it has to be kept in step with the definition the program is linked
// with.
const plat_ops_t *plat_sim_ops_get(const char *root);

namespace {
using clk = std::chrono::steady_clock;
constexpr u32 DEV_N = 200;

// Takes the place of the log output, so writing log lines does not cost time in the measurements.
void discard(const char *, void *) {}

// The installation used by the three benchmarks: a simulated platform under its own root, a copy
// of the data files, the store, and 200 devices with their status rows.
struct bench_status_env {
    std::string root, app;
    bench_status_env()
    {
        char tmpl[] = "/tmp/panel-bench-status-XXXXXX";
        root = mkdtemp(tmpl);
        // The platform is installed before path_map is first asked for a path, since the
        // application directory is looked up through it.
        plat_install(plat_sim_ops_get(root.c_str()));
        sys_ini();
        my_log_sink_set(discard, nullptr);
        app = path_map(PLAT_APP_DIR);
        std::filesystem::create_directories(app);
        std::filesystem::create_directories(path_map("/ramdisk"));
        std::filesystem::copy(PANEL_DATA_DIR, app + "/data", std::filesystem::copy_options::recursive);
        // If a step fails, the constructor returns early and leaves the rest out; the destructor
        // still closes the store and removes the root.
        if (chdir(app.c_str()) != 0) return;
        if (!svc_db_install(1, 1) || !app_db_install(1, nullptr)) return;
        // Status rows that exist by now are removed, so the table holds the two per device written
        // below.
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_st", nullptr);
        for (u32 i = 0; i < DEV_N; i++) {
            app_db_dev_rec_t r;
            app_db_dev_rec_getdef(&r, "ALARM", "ALA010");
            snprintf(r.name_str, sizeof(r.name_str), "door %u", i);
            snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "1.0.%u", i);
            r.area_msk = 1;
            r.ena_flg = 1;
            app_db_dev_rec_insert(&r, 0);
            char sql[160];
            // Each device gets a tamper row and a battery row, whose ids are the device id with
            // the kind's bit added. The tamper flag is set when i is a multiple of 7, so 0, 7, up
            // to 196: 29 of the 200 devices. The battery flag stays 0.
            snprintf(sql, sizeof(sql), "INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (%u, %u, 0, 0), "
                                       "(%u, 0, 0, 0)", r.id | VDEV_TAMPER_BIT, i % 7 == 0, r.id | VDEV_BAT_BIT);
            svc_db_ram_exec(sql, nullptr);
        }
    }
    ~bench_status_env()
    {
        svc_db_install(0, 1);
        std::filesystem::remove_all(root);
    }
};
bench_status_env &env(void)
{
    // The first call builds it, whichever benchmark runs first, and the others use the same
    // database.
    static bench_status_env e;
    return e;
}

size_t panel_once(void)
{
    // The request is made and freed inside the timed call, so the panel's side carries this small
    // cost as well.
    mxml_node_t *req = mxmlNewElement(MXML_NO_PARENT, "Request");
    mxmlElementSetAttr(req, "__com_source_type", "WS_LOCAL");
    mxml_node_t *rsp = mxmlNewElement(MXML_NO_PARENT, "Response");
    app_term_status_req_cfm(nullptr, req, rsp);
    char *s = app_xml_SaveAllocString(rsp, MXML_NO_CALLBACK);
    // The length becomes a counter; a failed save gives 0.
    size_t n = s ? strlen(s) : 0;
    my_free(s);
    mxmlDelete(rsp);
    mxmlDelete(req);
    return n;
}

// The raw side: one connection of its own on the same file, the status rows in a memory copy.
struct raw_t {
    sqlite3 *db = nullptr, *ram = nullptr;
    sqlite3_stmt *devs = nullptr, *st = nullptr;
    // Opens the device file read only and copies the status rows out of the store into a memory
    // database of its own. The copy is made once, so a status changed later would not be seen by
    // the raw side.
    raw_t()
    {
        sqlite3_open_v2((env().app + "/data/pnl.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_open(":memory:", &ram);
        sqlite3_exec(ram, "CREATE TABLE tbl_exe_vdev_st (id INTEGER PRIMARY KEY, vdev_id INTEGER, flg INTEGER, par INTEGER, "
                          "log_ena_cnt INTEGER)", nullptr, nullptr, nullptr);
        svc_db_qres_t q = nullptr;
        if (svc_db_conn_query(SVC_DB_RAM, "SELECT vdev_id, flg FROM tbl_exe_vdev_st", nullptr, 0, &q))
            while (svc_db_step(q)) {
                char sql[128];
                snprintf(sql, sizeof(sql), "INSERT INTO tbl_exe_vdev_st (vdev_id, flg, par, log_ena_cnt) VALUES (%u, %u, 0, 0)",
                         svc_db_col_u32(q, 0), svc_db_col_u32(q, 1));
                sqlite3_exec(ram, sql, nullptr, nullptr, nullptr);
            }
        // The result is freed after the walk, before the statements of the timed part are
        // prepared.
        svc_db_qres_free(&q);
        sqlite3_prepare_v2(db, "SELECT id, ord, ena_flg, tag_str, category_str, subcategory_str, fw_ver_str, sn_str "
                               "FROM tbl_dev WHERE del_flg = 0 ORDER BY id ASC", -1, &devs, nullptr);
        // Reads in the order of insertion. If several rows of one device have their flag set, the
        // last one read is the one kept in the map.
        sqlite3_prepare_v2(ram, "SELECT vdev_id, flg FROM tbl_exe_vdev_st ORDER BY rowid", -1, &st, nullptr);
    }
    ~raw_t()
    {
        // Each statement is finalized before its connection is closed, as SQLite would otherwise
        // refuse the close.
        sqlite3_finalize(devs);
        sqlite3_finalize(st);
        sqlite3_close(db);
        sqlite3_close(ram);
    }
    size_t once(void)
    {
        // Maps a device id to its flagged status row. The whole status table is read first, so
        // each device below costs one lookup and not a query; here 29 devices end up in the map.
        std::unordered_map<u32, u32> state;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const u32 v = static_cast<u32>(sqlite3_column_int64(st, 0));
            // The mask takes the kind's bit off again: a row stored as id | VDEV_TAMPER_BIT is
            // filed under id. Rows with flag 0 are not entered, so being in the map is enough to
            // mean a fault.
            if (sqlite3_column_int(st, 1)) state[v & VDEV_DEV_ID_MSK] = v;
        }
        sqlite3_reset(st);
        mxml_node_t *rsp = mxmlNewElement(MXML_NO_PARENT, "Response");
        mxml_node_t *list = mxmlNewElement(rsp, "Devices");
        while (sqlite3_step(devs) == SQLITE_ROW) {
            const u32 id = static_cast<u32>(sqlite3_column_int64(devs, 0));
            mxml_node_t *d = mxmlNewElement(list, "Device");
            mxmlElementSetAttr(d, "id", reinterpret_cast<const char *>(sqlite3_column_text(devs, 3)));
            // A device in the map gets the tampered state, the others the normal one.
            mxmlNewOpaque(mxmlNewElement(d, "State"), state.count(id) ? "S01006" : "S01001");
            // The enable flag is turned round: ena_flg 1 gives "false".
            mxmlNewOpaque(mxmlNewElement(d, "Excluded"), sqlite3_column_int(devs, 2) ? "false" : "true");
            mxml_node_t *props = mxmlNewElement(d, "Properties");
            mxml_node_t *p = mxmlNewElement(props, "Property");
            std::string fw = std::string("Firmware version ") + reinterpret_cast<const char *>(sqlite3_column_text(devs, 6));
            mxmlElementSetAttr(p, "name", fw.c_str());
            mxmlElementSetAttr(p, "value", "");
            p = mxmlNewElement(props, "Property");
            mxmlElementSetAttr(p, "name", "Battery good");
            mxmlElementSetAttr(p, "value", "");
        }
        // Without the reset the next call would not start cleanly at the first device.
        sqlite3_reset(devs);
        char *s = mxmlSaveAllocString(rsp, MXML_NO_CALLBACK);
        size_t n = s ? strlen(s) : 0;
        free(s);
        mxmlDelete(rsp);
        return n;
    }
};

void BM_term_status_200(benchmark::State &state)
{
    // Built ahead of the loop, and before raw_t, which reads the status rows out of the store.
    env();
    raw_t raw;
    u64 pnl_ns = 0, raw_ns = 0;
    size_t pnl_len = 0, raw_len = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        // The two sides take turns in each iteration, so a slow moment of the machine does not
        // fall on one of them alone.
        pnl_len = panel_once();
        auto t1 = clk::now();
        raw_len = raw.once();
        auto t2 = clk::now();
        pnl_ns += static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        raw_ns += static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
    }
    const double n = static_cast<double>(state.iterations());
    // Total against total; a raw time of 0 gives 0 and not a division by zero.
    state.counters["ratio"] = raw_ns ? static_cast<double>(pnl_ns) / static_cast<double>(raw_ns) : 0;
    state.counters["panel_us"] = static_cast<double>(pnl_ns) / n / 1000.0;
    state.counters["raw_us"] = static_cast<double>(raw_ns) / n / 1000.0;
    state.counters["panel_bytes"] = static_cast<double>(pnl_len);
    state.counters["raw_bytes"] = static_cast<double>(raw_len);
}
// The library times both sides as one, so the panel's share has to be read from panel_us.
BENCHMARK(BM_term_status_200)->Unit(benchmark::kMillisecond)->Iterations(50);
}  // namespace


namespace {
// Times the store's own record walk over the same devices, from the select to the last fetch. Set
// beside panel_us, it shows what reading whole records would cost.
void BM_term_status_200_store_walk(benchmark::State &state)
{
    env();
    for (auto _ : state) {
        svc_db_qres_t q = nullptr;
        // The query is opened again in each iteration, because the fetch loop runs it to its end.
        app_db_dev_rec_select(0, "del_flg = 0", "id ASC", 0, 0, &q);
        app_db_dev_rec_t d;
        u32 n = 0;
        while (app_db_dev_rec_fetch(&d, &q)) n++;
        svc_db_qres_free(&q);
        // Keeps the count in use, so the compiler cannot treat it as a dead value.
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_term_status_200_store_walk)->Unit(benchmark::kMillisecond);
void BM_term_status_200_save(benchmark::State &state)
{
    env();
    mxml_node_t *req = mxmlNewElement(MXML_NO_PARENT, "Request");
    mxml_node_t *rsp = mxmlNewElement(MXML_NO_PARENT, "Response");
    // The answer is built once, outside the loop, so the time is that of turning a finished tree
    // into text; what panel_us has beyond it goes mostly to building the answer.
    app_term_status_req_cfm(nullptr, req, rsp);
    for (auto _ : state) {
        char *s = app_xml_SaveAllocString(rsp, MXML_NO_CALLBACK);
        // Freed in each iteration, so the release of the text is part of the time, as it is in
        // panel_once.
        my_free(s);
    }
    mxmlDelete(rsp);
    mxmlDelete(req);
}
BENCHMARK(BM_term_status_200_save)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
