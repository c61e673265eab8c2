// terminal/pending.cpp: stand-ins until the real functions land; delete each as it does.
// A module handler here accepts its events and does nothing else.
#include "runtime/types.h"

int mod_login(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }
int mod_touch(u32 /*eve_id*/, u32 /*from_id*/, void * /*par*/) { return 1; }

// Off MOD_TERM's thread an indication is posted to MOD_TERM (event 110), which drops it for now.
#include "runtime/mod.h"
#include "runtime/upcalls.h"
int mod_term_ind_send(const mod_term_ind_t *ind)
{
    return ind ? mod_send_len(MOD_TERM, MOD_EVE_TERM_IND, ind, MOD_TERM_IND_SIZE) : 0;
}
// The user of the last accepted login: none until logins are built.
struct app_db_user_rec_t;
const app_db_user_rec_t *mod_login_last_user_get(void) { return nullptr; }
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

// The user-code check: with no login module every code is refused (result 2), so nothing that
// needs a code runs on a guess.
#include "engine/engine.h"
int mod_login_req_cfm(mod_login_req_t * /*req*/, mod_login_res_t *res)
{
    my_printf("[LOG ] mod_login_req_cfm: not built, code refused\n");
    if (res) {
        *res = {};
        res->done = 1;
        res->result = 2;
    }
    return 1;
}
