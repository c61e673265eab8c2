// A firmware upload on the UTILITY page against raw baselines in the same run; the counters are
// milliseconds per iteration and their ratio (aim: at most 1.5):
// - upload: a 16 MiB archive sent as 512 chunks of 32 KiB in Base64, each parsed request handled
//   by the page (FW_UPGRADE_START, FW_UPGRADE_CHUNK ..., FW_UPGRADE_STOP "12"); raw: the same
//   Base64 texts decoded and appended to a file with write();
// - unpack: the same archive unpacked into an empty folder behind the entry check; raw: GNU tar
//   extracting it.
// Files go to a folder in memory (/dev/shm): both sides write the same bytes, and a shared disk's
// write-back would otherwise decide the ratio.
#include <benchmark/benchmark.h>
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "runtime/util.h"
#include "terminal/mod_term.h"
#include "terminal/term_utility.h"

namespace {
using clk = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr size_t CHUNK = 32768, ARCHIVE_SIZE = 16u << 20;

struct env_t {
    std::string dir, archive;
    std::vector<std::string> chunks;            // Base64 texts
    env_t()
    {
        char tmpl[] = "/dev/shm/panel-bench-upload-XXXXXX";      // in memory: the disk's own delays are no part of it
        dir = mkdtemp(tmpl);
        if (chdir(dir.c_str()) != 0) abort();
        // sixteen files of 1 MiB that pack badly, in one tar of about 16 MiB
        std::string tar;
        struct archive *a = archive_write_new();
        archive_write_set_format_pax_restricted(a);
        archive_write_open(a, &tar, nullptr,
                           [](struct archive *, void *o, const void *b, size_t n) -> la_ssize_t {
                               static_cast<std::string *>(o)->append(static_cast<const char *>(b), n);
                               return static_cast<la_ssize_t>(n);
                           },
                           nullptr);
        u32 x = 2463534242u;
        std::string data(1u << 20, '\0');
        for (int f = 0; f < 16; f++) {
            for (char &c : data) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = static_cast<char>(x);
            }
            struct archive_entry *e = archive_entry_new();
            const std::string name = "pkg/f" + std::to_string(f) + ".bin";
            archive_entry_set_pathname(e, name.c_str());
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
            archive_write_header(a, e);
            archive_write_data(a, data.data(), data.size());
            archive_entry_free(e);
        }
        archive_write_close(a);
        archive_write_free(a);
        tar.resize(std::max(tar.size(), ARCHIVE_SIZE), '\0');
        archive = dir + "/bench.tar";
        FILE *fp = fopen(archive.c_str(), "wb");
        fwrite(tar.data(), 1, tar.size(), fp);
        fclose(fp);
        for (size_t o = 0; o < tar.size(); o += CHUNK) {
            const std::string part = tar.substr(o, CHUNK);
            std::string b(4 * ((part.size() + 2) / 3), '\0');
            u32 n = 0;
            util_base64_encode(b.data(), static_cast<u32>(b.size()), &n, part.data(), static_cast<u32>(part.size()));
            chunks.push_back(b);
        }
        mxmlSetWrapMargin(0);
    }
    ~env_t() { fs::remove_all(dir); }
};
env_t &env(void)
{
    static env_t e;
    return e;
}

// A parsed UTILITY request (as MOD_COM hands it over) and its handling.
mxml_node_t *page_req(const std::string &act, const std::string &par)
{
    const std::string text = "<Request id=\"1\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                             "</act><page>UTILITY</page><par>" + par + "</par></Request>";
    return app_xml_LoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
}
void page(mxml_node_t *req, const char *act)
{
    mxml_node_t *rsp = app_xml_NewElement(nullptr, "Response");
    app_term_menu_utility_req_cfm(req, rsp, act);
    mxmlDelete(rsp);
}

double ms_since(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }

void BM_upload(benchmark::State &state)
{
    env_t &e = env();
    term_var.cur_ses_id = 9;
    double panel = 0, raw = 0;
    for (auto _ : state) {
        // the documents are parsed before: the XML layer's cost is measured elsewhere
        std::vector<mxml_node_t *> reqs;
        for (const std::string &c : e.chunks) reqs.push_back(page_req("FW_UPGRADE_CHUNK", c));
        mxml_node_t *start = page_req("FW_UPGRADE_START", ""), *stop = page_req("FW_UPGRADE_STOP", "12");
        auto t0 = clk::now();
        page(start, "FW_UPGRADE_START");
        for (mxml_node_t *r : reqs) page(r, "FW_UPGRADE_CHUNK");
        page(stop, "FW_UPGRADE_STOP");
        panel += ms_since(t0);
        for (mxml_node_t *r : reqs) mxmlDelete(r);
        mxmlDelete(start);
        mxmlDelete(stop);
        t0 = clk::now();
        const int fd = open("raw.tar", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        static u8 buf[CHUNK];
        for (const std::string &c : e.chunks) {
            u32 n = 0;
            util_base64_decode(buf, sizeof(buf), &n, c.data(), static_cast<u32>(c.size()));
            if (write(fd, buf, n) != static_cast<ssize_t>(n)) abort();
        }
        close(fd);
        raw += ms_since(t0);
    }
    term_utility_ses_drop(9);
    state.counters["panel_ms"] = panel / static_cast<double>(state.iterations());
    state.counters["raw_ms"] = raw / static_cast<double>(state.iterations());
    state.counters["ratio"] = raw > 0 ? panel / raw : 0;
}

void BM_unpack(benchmark::State &state)
{
    env_t &e = env();
    double panel = 0, raw = 0;
    for (auto _ : state) {
        fs::remove_all("x");
        fs::create_directory("x");
        auto t0 = clk::now();
        if (!term_unpack(e.archive.c_str(), "x")) state.SkipWithError("unpacking failed");
        panel += ms_since(t0);
        fs::remove_all("y");
        fs::create_directory("y");
        t0 = clk::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/tar", "tar", "-xf", e.archive.c_str(), "-C", "y", static_cast<char *>(nullptr));
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        raw += ms_since(t0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("tar failed");
    }
    state.counters["panel_ms"] = panel / static_cast<double>(state.iterations());
    state.counters["raw_ms"] = raw / static_cast<double>(state.iterations());
    state.counters["ratio"] = raw > 0 ? panel / raw : 0;
}

}  // namespace

BENCHMARK(BM_upload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_unpack)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
