// terminal/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_touch(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// Off MOD_TERM's thread an indication is posted to MOD_TERM (event 110), which drops it for now.
#include "runtime/mod.h"
#include "runtime/upcalls.h"
int mod_term_ind_send(const mod_term_ind_t *ind)
{
    return ind ? mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, ind, MOD_TERM_IND_SIZE) : 0;
}
u32 mod_term_local_ses_cnt_get(void) { return 0; }
u32 mod_term_remote_ses_cnt_get(void) { return 0; }

// MOD_TERM is not built: a received document (event 24) is only freed.
#include <mxml.h>
#include <cstdlib>
#include <cstring>
#include "runtime/log.h"
#include "runtime/mod.h"
struct pending_doc_t {
    u64 doc_hdl;
};
int mod_term(u32 eve_id, u32 /*from_id*/, void *par)
{
    if (eve_id == MOD_EVE_TERM_PDU_RX && par)
        mxmlDelete(reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(static_cast<pending_doc_t *>(par)->doc_hdl)));
    return 1;
}

// The XML layer without the character-set conversion: UTF-8 text passes through unchanged.
mxml_node_t *app_xml_LoadString(mxml_node_t *top, const char *text, mxml_load_cb_t cb)
{
    return text ? mxmlLoadString(top, text, cb) : nullptr;
}
char *app_xml_SaveAllocString(mxml_node_t *node, mxml_save_cb_t cb)
{
    char *s = mxmlSaveAllocString(node, cb);
    char *out = s && s[0] ? my_strdup(s) : nullptr;
    free(s);
    return out;
}
const char *app_xml_ElementGetAttr(mxml_node_t *node, const char *name) { return mxmlElementGetAttr(node, name); }
void app_xml_ElementSetAttr(mxml_node_t *node, const char *name, const char *value)
{
    mxmlElementSetAttr(node, name, value && value[0] ? value : "");
}

// The factory-test page is not built: its presence flags are only kept.
#include <atomic>
namespace {
std::atomic<u32> fact_test_presence[5];
}
int app_term_fact_test_ind(void *eve, u32 type, u32 value, const char * /*text*/)
{
    if (!eve && type >= 1 && type <= 4) fact_test_presence[type] = value;
    return 1;
}
// MOD_TOUCH is not built: no touch screen answers, the request fails.
u32 mod_touch_req_cfm(u32 /*eve_id*/, void * /*par*/) { return 0; }
