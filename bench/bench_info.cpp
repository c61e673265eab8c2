// bench_info: translating a 4 KiB terminal message holding 50 text keys (attributes and element
// texts) with app_info_xml_lang_apply, the parse of the same message for comparison, and one key
// with app_info_str_lang_translate; on the panel data fixtures.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "store/store.h"

const plat_ops_t *plat_sim_ops_get(const char *root);

namespace {
void discard(const char *, void *) {}

const char *const keys[] = {"@SCENE_S1_MEDIC_ID", "@MSG_WIRE_IN_ID", "@ALERT_ALARM_ID", "@SMS_INS_ID",
                            "@LOG_EVE_ALARM_ID", "@SubCat_PIR", "@MODEL_RF_PIR1_NAME_ID", "@AREA_1_ID",
                            "@ROOM_R1_ID", "@NO_SUCH_KEY_ID"};

struct bench_info_env {
    std::string dir, msg;
    bench_info_env()
    {
        char tmpl[] = "/tmp/panel-bench-info-XXXXXX";
        dir = mkdtemp(tmpl);
        plat_install(plat_sim_ops_get(dir.c_str()));
        sys_ini();
        my_log_sink_set(discard, nullptr);
        // The run works on its own copy of the fixtures, which the destructor removes with the
        // rest of the directory.
        std::filesystem::copy(PANEL_DATA_DIR, dir + "/data",
                              std::filesystem::copy_options::recursive);
        if (chdir(dir.c_str()) != 0) return;
        svc_db_open_path((dir + "/pnl.db").c_str());
        app_db_set_ini();
        // The settings table gets a record with the factory values before app_info_init is called.
        app_db_set_rec_t s;
        app_db_set_factory_get(&s);
        app_db_set_rec_insert(&s);
        app_info_init(1, "en", 0, 0);
        // 25 elements, each a key as attribute and a key as text, padded to about 4 KiB
        msg = "<?xml version=\"1.0\"?><Event type=\"STATUS\" source=\"PANEL\">";
        // The offset of 3 gives an element two different keys: i = 8 takes keys[8] as attribute
        // and keys[1] as text. Over 25 elements each of the ten keys appears four to six times.
        // Both indexes rely on the table having ten entries.
        for (int i = 0; i < 25; i++) {
            char b[256];
            snprintf(b, sizeof(b), "<Device id=\"%d\" tag=\"AL%04d\" state=\"S00922\" name=\"%s\"><Label>%s</Label>"
                     "<Info>plain text of the device</Info></Device>", i, i, keys[i % 10], keys[(i + 3) % 10]);
            msg += b;
        }
        // The closing tag is 8 characters long, which is why the padding goes in at size - 8,
        // inside the root element. Each pad adds 19 characters, so the final size lies between
        // 4096 and 4114 bytes.
        msg += "</Event>";
        while (msg.size() < 4096) msg.insert(msg.size() - 8, "<Pad>........</Pad>");
    }
    ~bench_info_env()
    {
        // Teardown runs in the reverse order of the set-up: app_info first, then the store, then
        // the files.
        app_info_init(0, nullptr, 0, 0);
        svc_db_install(0, 1);
        std::filesystem::remove_all(dir);
    }
};
bench_info_env &env(void)
{
    // Shared by the three benchmarks; the first one to ask builds it.
    static bench_info_env e;
    return e;
}

void BM_xml_parse_4k(benchmark::State &state)
{
    const std::string &msg = env().msg;
    for (auto _ : state) {
        // The opaque callback keeps each element's text as one string; the default would split it
        // into words at white space. Freeing the tree is inside the timed part here.
        mxml_node_t *t = mxmlLoadString(nullptr, msg.c_str(), MXML_OPAQUE_CALLBACK);
        benchmark::DoNotOptimize(t);
        mxmlDelete(t);
    }
    state.SetBytesProcessed(state.iterations() * msg.size());
}
BENCHMARK(BM_xml_parse_4k);

void BM_xml_lang_apply_4k_50_keys(benchmark::State &state)
{
    const std::string &msg = env().msg;
    for (auto _ : state) {
        // Each pass needs a freshly parsed tree, since one already translated no longer holds the
        // same keys. Parsing and freeing are kept off the clock, leaving only the translation.
        state.PauseTiming();
        mxml_node_t *t = mxmlLoadString(nullptr, msg.c_str(), MXML_OPAQUE_CALLBACK);
        state.ResumeTiming();
        app_info_xml_lang_apply(t);
        state.PauseTiming();
        mxmlDelete(t);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * msg.size());
}
BENCHMARK(BM_xml_lang_apply_4k_50_keys);

void BM_str_lang_translate(benchmark::State &state)
{
    // Called before the loop so that building the environment is not timed, even when this
    // benchmark runs alone.
    env();
    char buf[64];
    for (auto _ : state) benchmark::DoNotOptimize(app_info_str_lang_translate("@ALERT_ALARM_ID", buf, sizeof(buf)));
}
BENCHMARK(BM_str_lang_translate);
}  // namespace

BENCHMARK_MAIN();
