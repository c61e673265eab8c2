// Fuzzes the cloud's answers to the panel's Requests: the bytes as the text of a Response arriving
// over the cloud's connection (the first byte picks INFO, FILE, REGISTER, DELETE or ERROR and is
// set as its "type"), handled by MOD_TERM on an in-memory store. Checks: offered versions are
// always valid version texts; a file is written only under download/cloud with a name of a
// letter, five digits and the component's extension; nothing is sent back.
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "engine/engine.h"
#include "runtime/log.h"
#include "runtime/mod.h"
#include "runtime/mod_int.h"
#include "runtime/platform.h"
#include "runtime/sys.h"
#include "runtime/util.h"
#include "store/store.h"
#include "terminal/mod_term.h"
#include "terminal/term_cloud.h"

namespace {
u32 sent = 0;
int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    if (dest == MOD_COM && eve == MOD_EVE_COM_SEND && par && len >= sizeof(u64)) {
        u64 h;
        memcpy(&h, par, sizeof(h));
        mxmlDelete(reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(h)));
        sent++;
    }
    return 1;
}
void sink(const char *, void *) {}
void no_signal(u32) {}

bool setup(void)
{
    char tmpl[] = "/tmp/panel-fuzz-XXXXXX";
    const char *root = mkdtemp(tmpl);
    if (!root || !plat_install(plat_sim_ops_get(root))) return false;
    sys_ini();
    my_log_sink_set(sink, nullptr);
    std::string app = path_map(PLAT_APP_DIR);
    std::string cmd = "mkdir -p '" + app + "/data' && cp -r '" PANEL_DATA_DIR "/catalog' '" PANEL_DATA_DIR "/language' '" +
                      app + "/data/'";
    if (system(cmd.c_str()) != 0 || chdir(app.c_str()) != 0) return false;
    if (!svc_db_open_path(":memory:") || !app_db_install(1, nullptr)) return false;
    mod_send_hook_set(hook);
    mod_term(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    term_cloud_file_signal_fn = no_signal;
    term_cloud_registered_set_fn = no_signal;
    return true;
}

bool name_ok(const char *n)
{
    if (strlen(n) < 6 || !strchr("dlabcgpkqtvw", n[0])) return false;
    for (int i = 1; i <= 5; i++)
        if (n[i] < '0' || n[i] > '9') return false;
    const char *e = n + 6;
    return !*e || !strcmp(e, ".tar.gz") || !strcmp(e, ".bin");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    static const bool ready = setup();
    if (!ready) __builtin_trap();
    if (size < 1 || size > 65536) return 0;
    static const char *const types[5] = {"INFO", "FILE", "REGISTER", "DELETE", "ERROR"};
    std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    body = body.c_str();
    const std::string text = std::string("<Response id=\"1\" source=\"CLOUD\" target=\"P\" type=\"") + types[data[0] % 5] +
                             "\">" + body + "</Response>";
    mxml_node_t *doc = app_xml_LoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
    if (!doc) return 0;
    mod_com_doc_t d = {.doc_hdl = static_cast<u64>(reinterpret_cast<uintptr_t>(doc)), .ses_id = 8,
                       .kind = COM_SOURCE_APK_CLOUD, .ses_type = TCP_SERVER_APK_CLOUD};
    strcpy(d.source, "CLOUD");
    std::vector<u8> buf(MOD_MSG_SIZE, 0);
    memcpy(buf.data(), &d, sizeof(d));
    mod_term(MOD_EVE_TERM_PDU_RX, MOD_COM, buf.data());
    if (sent) __builtin_trap();                                 // answers are never answered
    for (u32 i = 0; i < TERM_CLOUD_COMP_NUM; i++)
        if (sys.cloud_ver.str[i][0] && !util_pnl_ver_str_to_ui(sys.cloud_ver.str[i], nullptr)) __builtin_trap();
    if (DIR *dp = opendir("download/cloud")) {
        while (struct dirent *e = readdir(dp)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            if (!name_ok(e->d_name)) __builtin_trap();
            unlink((std::string("download/cloud/") + e->d_name).c_str());
        }
        closedir(dp);
    }
    if (DIR *dp = opendir("download")) {
        while (struct dirent *e = readdir(dp))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "cloud")) __builtin_trap();
        closedir(dp);
    }
    return 0;
}
