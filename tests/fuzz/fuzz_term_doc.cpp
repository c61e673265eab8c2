// Fuzzes a client's document text through the terminal's loader and MOD_TERM's receive walk, on an
// in-memory store (installed, with the central unit) and a MOD_COM that records what it is sent.
// The first byte picks the client kind and server slot; the rest is the text. Checks: a refused
// text leaves nothing allocated (LeakSanitizer); every document MOD_TERM hands over saves to
// UTF-8 text that the loader takes back; the tree is always freed.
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
#include "store/store.h"
#include "engine/mod_login.h"
#include "terminal/mod_term.h"
#include "terminal/term_audio.h"
#include "terminal/term_set.h"

namespace {
std::vector<mxml_node_t *> sent;            // documents handed to MOD_COM

int hook(u32 dest, u32 /*from*/, u32 eve, const void *par, u32 len)
{
    if (dest == MOD_COM && eve == MOD_EVE_COM_SEND && par && len >= sizeof(u64)) {
        u64 h;
        memcpy(&h, par, sizeof(h));
        sent.push_back(reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(h)));
    }
    return 1;                               // every other message is dropped
}

void sink(const char *, void *) {}

// The factory erase is never started: it would end the process.
void erase_none(void) {}
const term_set_erase_ops_t erase_ops = {.start = erase_none, .fact_res_inc = nullptr, .psc_req = nullptr, .wait_ms = nullptr,
                                        .reboot = nullptr};

// The code check in this thread: MOD_LOGIN's judgement without its module thread.
int login_direct(mod_login_req_t *req, mod_login_res_t *res)
{
    login_req_proc(req, res);
    return 1;
}

// Session 7 logged in as the installer, so that the pages' changes run too (an input may have
// logged it out).
void installer_login(void)
{
    term_var.cur_ses_id = 7;
    term_ses_t *s = term_ses_cur();
    term_var.cur_ses_id = 0;
    app_db_user_rec_t u = {};
    u.id = 1;
    if (s && !s->user_id && app_db_user_load(&u)) {
        u.role = UTIL_PNL_USER_ROLE_INST;
        app_db_user_rec_t row = {};
        row.id = 1;
        if (app_db_user_load(&row) && row.role == UTIL_PNL_USER_ROLE_INST && row.ena_flg && !row.del_flg)
            term_ses_login(s, "TCP_7", &u, MOD_LOGIN_KIND_CODE, 0);
    }
}

// An echo handler so that the Response path runs for the web kinds too.
int echo_proc(void *, mxml_node_t *req, mxml_node_t *rsp)
{
    app_xml_new_element_text(rsp, "From", app_xml_ElementGetAttr(req, "source"));
    return 1;
}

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
    mod_cen(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    app_db_dev_rec_t cen;
    app_db_dev_rec_getdef(&cen, "ALARM", "ALA001");
    cen.ena_flg = 1;
    if (!app_db_dev_unique_info_get(nullptr, "ALARM", "ALA001") && !app_db_dev_rec_insert(&cen, 0)) return false;
    mod_term(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    term_login_fn = login_direct;
    term_set_erase_ops = &erase_ops;
    term_aud_fn.sleep_ms = [](u32) {};     // ST_GET's wait for the audio service, which never starts here
    mod_com_term_client_t c = {};
    c.ses_id = 7;
    c.kind = COM_SOURCE_WS_LOCAL;
    std::vector<u8> cbuf(MOD_MSG_SIZE, 0);
    memcpy(cbuf.data(), &c, sizeof(c));
    mod_term(MOD_EVE_TERM_CLIENT_CONNECTED, MOD_COM, cbuf.data());
    for (mxml_node_t *t : sent) mxmlDelete(t);          // the sessions STATE of the connection
    sent.clear();
    for (auto &r : pdu_req_cfm_desc_tbl)
        if (strcmp(r.type, "STATUS") == 0) r.proc = echo_proc;
    snprintf(sys.udid_str, sizeof(sys.udid_str), "UDID0123456789ABCDEFGHJKMNPQRSTVW");
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    static const bool ready = setup();
    if (!ready) __builtin_trap();
    if (size < 1 || size > 65536) return 0;
    static const u32 kinds[8] = {COM_SOURCE_WS_LOCAL, COM_SOURCE_WS_WIFI, COM_SOURCE_APK_WIFI, COM_SOURCE_APK_CLOUD,
                                 COM_SOURCE_WS_CLOUD, COM_SOURCE_CLOUD, COM_SOURCE_OTHER, COM_SOURCE_APK_CLOUD};
    static const u32 slots[8] = {TCP_SERVER_WS_LOCAL, TCP_SERVER_WS_WIFI, TCP_SERVER_APK_WIFI, TCP_SERVER_APK_CLOUD,
                                 TCP_SERVER_WS_CLOUD, TCP_SERVER_APK_CLOUD, TCP_SERVER_ZEL_WS, TCP_SERVER_APK_WIFI};
    const u32 k = data[0] & 7;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    text = text.c_str();                    // the frame's text ends at its first NUL, as MOD_COM's
    mxml_node_t *doc = app_xml_LoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
    if (!doc) return 0;
    installer_login();
    mod_com_doc_t d = {.doc_hdl = static_cast<u64>(reinterpret_cast<uintptr_t>(doc)), .ses_id = 7, .kind = kinds[k],
                       .ses_type = slots[k]};
    const char *src = app_xml_ElementGetAttr(doc, "source");
    if (k == 0 || k == 1) src = "TCP_7";
    if (src && strlen(src) < sizeof(d.source)) strcpy(d.source, src);
    std::vector<u8> buf(MOD_MSG_SIZE, 0);
    memcpy(buf.data(), &d, sizeof(d));
    mod_term(MOD_EVE_TERM_PDU_RX, MOD_COM, buf.data());
    for (mxml_node_t *t : sent) {
        char *s = app_xml_SaveAllocString(t, MXML_NO_CALLBACK);
        mxmlDelete(t);
        if (!s || !s[0]) __builtin_trap();
        mxml_node_t *back = app_xml_LoadString(nullptr, s, MXML_OPAQUE_CALLBACK);
        if (!back) __builtin_trap();       // what the panel writes, it reads
        mxmlDelete(back);
        my_free(s);
    }
    sent.clear();
    return 0;
}
