// mod_com.cpp: MOD_COM, the session router. Automation sessions (types 3, 4) go to MOD_ZEL and the
// IoT session (type 5) to MOD_IOT unchanged; every other session speaks the terminal envelope:
// its frames are cut into XML documents (STX...ETX), marked with their origin and handed to
// MOD_TERM, and the client list remembers which name belongs to which session: a web client's
// own, or one the terminal vouched for. The documents MOD_TERM produces are routed by their
// "__com_" attributes to one session (by number or name) or a family.
// The work runs on the callers' threads (mod_com_ses_eve on a session's, mod_com_doc_send on
// MOD_TERM's), the client list under its mutex; the events below do the same on MOD_COM's thread.
//   MOD_EVE_INSTALL                  empty the client list
//   MOD_EVE_COM_SEND                 {mod_com_doc_t} route one document
//   MOD_EVE_TCP_CLIENT_CONNECTED     {mod_tcp_client_msg_t} MOD_TERM 22, or forward
//   MOD_EVE_TCP_CLIENT_DISCONNECTED  {mod_tcp_client_msg_t} MOD_TERM 23 and forget the session
//   MOD_EVE_TCP_CLIENT_RECV          {mod_tcp_client_msg_t} documents to MOD_TERM (24), or forward
#include "transport/mod_com.h"
#include <atomic>
#include "engine/engine.h"
#include <cstdlib>
#include <cstring>

com_var_t com_var;
int (*com_term_rx_hook)(const mod_com_doc_t *d);

static const char *const com_kind_str_tbl[COM_SOURCE_OTHER] = {
    "WS_LOCAL", "WS_WIFI", "APK_WIFI", nullptr, nullptr, "APK_CLOUD", "WS_CLOUD", "CLOUD",
};

u32 com_kind_get(u32 ses_type)
{
    switch (ses_type) {
    case TCP_SERVER_WS_LOCAL: return COM_SOURCE_WS_LOCAL;
    case TCP_SERVER_WS_WIFI: return COM_SOURCE_WS_WIFI;
    case TCP_SERVER_APK_WIFI: return COM_SOURCE_APK_WIFI;
    case TCP_SERVER_APK_CLOUD: return COM_SOURCE_APK_CLOUD;
    case TCP_SERVER_WS_CLOUD: return COM_SOURCE_WS_CLOUD;
    default: return COM_SOURCE_OTHER;
    }
}

// ---- the client list (com_var.mx held) ----

static com_client_t *com_client_by_name(const char *name)
{
    for (com_client_t *e = com_var.list; e; e = e->next)
        if (e->name[0] && strcmp(e->name, name) == 0) return e;
    return nullptr;
}

static com_client_t *com_client_by_ses(u32 ses_id)
{
    for (com_client_t *e = com_var.list; e; e = e->next)
        if (e->ses_id == ses_id) return e;
    return nullptr;
}

static void com_client_del(com_client_t *e)
{
    if (e->prev) e->prev->next = e->next;
    else com_var.list = e->next;
    if (e->next) e->next->prev = e->prev;
    my_free(e);
}

static void com_list_clear(void)
{
    while (com_var.list) com_client_del(com_var.list);
}

static u32 com_kind_web(u32 kind) { return kind == COM_SOURCE_WS_LOCAL || kind == COM_SOURCE_WS_WIFI; }

// Binds name to the session. A web client's name is made from its own session number; any other
// name is bound only once the terminal has vouched for it (mod_com_client_name_set). A phone's
// connection holds one name, the cloud's connection one per phone it carries. The session of a
// phone whose name moves to another connection is returned (0 none): the phone has come back,
// that connection is stale. 0 and nothing bound when a web client holds the name.
static u32 com_client_bind(u32 ses_id, u32 kind, const char *name, u32 *refused)
{
    *refused = 0;
    sys_guard g(&com_var.mx);
    com_client_t *holder = com_client_by_name(name);
    u32 stale = 0;
    if (holder && holder->ses_id != ses_id) {
        if (com_kind_web(holder->kind)) {
            *refused = 1;
            return 0;
        }
        if (holder->kind == COM_SOURCE_APK_WIFI) stale = holder->ses_id;
        com_client_del(holder);
        holder = nullptr;
    }
    com_client_t *e = holder;
    if (!e && kind != COM_SOURCE_APK_CLOUD) e = com_client_by_ses(ses_id);
    if (!e) {
        e = static_cast<com_client_t *>(my_calloc(1, sizeof(com_client_t)));
        if (!e) return stale;                           // the document still goes on
        e->next = com_var.list;
        if (com_var.list) com_var.list->prev = e;
        com_var.list = e;
    }
    strcpy(e->name, name);
    e->kind = static_cast<u8>(kind);
    e->ses_id = ses_id;
    return stale;
}

static u32 com_name_ses_get(const char *name);

void mod_com_client_name_set(u32 ses_id, u32 kind, const char *name)
{
    if (!ses_id || !name || !name[0] || strlen(name) >= COM_NAME_SIZE) return;
    // a session that has ended keeps nothing
    if (!mod_tcp_client_info_get(ses_id, nullptr, nullptr)) return;
    u32 refused;
    u32 stale = com_client_bind(ses_id, kind, name, &refused);
    if (refused) {
        my_printf("[COM ] mod_com_client_name_set: \"%s\" is a web client's, session %lu not registered\n", name,
                  (unsigned long)ses_id);
        return;
    }
    // its identity bound, the session hears its family's Events
    if (com_name_ses_get(name) == ses_id) mod_tcp_client_bcast_release(ses_id);
    if (stale && mod_tcp_client_disconnect(stale))
        my_printf("[COM ] mod_com_client_name_set: \"%s\" moved to session %lu, session %lu closed\n", name,
                  (unsigned long)ses_id, (unsigned long)stale);
}

// The session of the newest client of that name, 0 when none.
static u32 com_name_ses_get(const char *name)
{
    sys_guard g(&com_var.mx);
    com_client_t *e = name[0] ? com_client_by_name(name) : nullptr;
    return e ? e->ses_id : 0;
}

int mod_com_client_name_unbind(u32 ses_id, const char *name)
{
    if (!ses_id || !name || !name[0]) return 0;
    u32 kind;
    {
        sys_guard g(&com_var.mx);
        com_client_t *e = com_client_by_name(name);
        if (!e || e->ses_id != ses_id || com_kind_web(e->kind)) return 0;
        kind = e->kind;
        com_client_del(e);
    }
    // the cloud's connection carries other phones: only a phone's own connection is held back
    if (kind == COM_SOURCE_APK_WIFI) mod_tcp_client_bcast_hold(ses_id);
    return 1;
}

int mod_com_client_disconnect(const char *name)
{
    if (!name || !name[0]) return 0;
    u32 id = com_name_ses_get(name);
    return id ? mod_tcp_client_disconnect(id) : 0;
}

// ---- receiving ----

// The element a received document is about: its root when that is a Request or a Response, else
// the first Request at any depth, else the first Response.
static mxml_node_t *com_rx_elem_get(mxml_node_t *doc)
{
    const char *n = mxmlGetElement(doc);
    if (n && (strcmp(n, "Request") == 0 || strcmp(n, "Response") == 0)) return doc;
    mxml_node_t *e = mxmlFindElement(doc, doc, "Request", nullptr, nullptr, MXML_DESCEND);
    return e ? e : mxmlFindElement(doc, doc, "Response", nullptr, nullptr, MXML_DESCEND);
}

// The start tag of the Request that is the root of text (after a declaration, comments and
// processing instructions), made an empty element "<Request .../>" in out; 0 when the root is not
// a Request or its start tag does not fit.
static int com_req_tag_get(const char *text, char *out, u32 size)
{
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        const char *end = strncmp(p, "<?", 2) == 0      ? strstr(p + 2, "?>")
                          : strncmp(p, "<!--", 4) == 0 ? strstr(p + 4, "-->")
                                                        : nullptr;
        if (!end) break;
        p = end + (*end == '?' ? 2 : 3);
    }
    if (strncmp(p, "<Request", 8) != 0 || !p[8] || !strchr(" \t\r\n/>", p[8])) return 0;
    char quote = 0;
    for (u32 n = 0; p[n] && n + 3 <= size; n++) {
        const char c = p[n];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            const u32 len = p[n - 1] == '/' ? n - 1 : n;
            memcpy(out, p, len);
            memcpy(out + len, "/>", 3);
            return 1;
        }
    }
    return 0;
}

// text (terminated) is parsed in place into p; 0 when it holds no Request or Response. A text the
// XML layer refuses whose root is a Request with a well-formed start tag gives a stand-in of that
// Request (p->refused_flg), so that the client gets its answer.
static int com_doc_make(u32 ses_id, u32 kind, u32 ses_type, char *text, mod_com_doc_t *p)
{
    char tag[COM_REQ_TAG_MAX];
    const int tag_ok = com_req_tag_get(text, tag, sizeof(tag));    // loading overwrites the text
    mxml_node_t *doc = app_xml_LoadBuffer(nullptr, text);
    u32 refused = 0;
    if (!doc && tag_ok && (doc = app_xml_LoadString(nullptr, tag, MXML_NO_CALLBACK))) {
        refused = 1;
        MY_PRINTF_PRI_LIM(MY_PRINTF_PRI_3, "[COM ] com_doc_rx: session %lu sent a Request that is not well-formed\n",
                          (unsigned long)ses_id);
    }
    mxml_node_t *el = doc ? com_rx_elem_get(doc) : nullptr;
    if (!el) {
        MY_PRINTF_PRI_LIM(MY_PRINTF_PRI_3, "[COM ] com_doc_rx: session %lu sent no Request or Response, dropped\n",
                          (unsigned long)ses_id);
        mxmlDelete(doc);
        return 0;
    }
    // A web client is named after its session; any other name is only claimed here, and bound
    // once the terminal has vouched for it.
    if (com_kind_web(kind)) {
        char src[16];
        snprintf(src, sizeof(src), "TCP_%lu", (unsigned long)ses_id);
        app_xml_ElementSetAttr(el, "source", src);
        u32 refused;
        com_client_bind(ses_id, kind, src, &refused);
    }
    if (kind < COM_SOURCE_OTHER && com_kind_str_tbl[kind]) app_xml_ElementSetAttr(el, "__com_source_type", com_kind_str_tbl[kind]);
    *p = {.doc_hdl = tcp_data_hdl(doc), .ses_id = ses_id, .kind = kind, .ses_type = ses_type,
          .refused_flg = static_cast<u8>(refused)};
    if (const char *s = app_xml_ElementGetAttr(el, "source"); s && strlen(s) < COM_NAME_SIZE) strcpy(p->source, s);
    return 1;
}

// Every STX...ETX part of a frame is one document (at most COM_FRAME_DOC_MAX); bytes outside
// parts and a last part without its ETX are dropped. The frame is MOD_COM's: each part is parsed
// where it lies, its ETX made the terminator (a NUL inside ends the text there). The last
// document handed on tells MOD_TERM to let the session's next frame in; without one that is
// done here.
static void com_rx(const mod_tcp_client_msg_t *m)
{
    u8 *d = tcp_data_ptr(m->data_hdl);
    u32 kind = com_kind_get(m->ses_type);
    mod_com_doc_t docs[COM_FRAME_DOC_MAX];
    u32 n = 0, parts = 0;
    for (u32 i = 0; d && i < m->len;) {
        const u8 *stx = static_cast<const u8 *>(memchr(d + i, 0x02, m->len - i));
        if (!stx) break;
        u32 start = static_cast<u32>(stx - d) + 1;
        const u8 *etx = start < m->len ? static_cast<const u8 *>(memchr(d + start, 0x03, m->len - start)) : nullptr;
        if (!etx) break;
        i = static_cast<u32>(etx - d);
        d[i] = 0;
        if (++parts <= COM_FRAME_DOC_MAX && com_doc_make(m->ses_id, kind, m->ses_type, reinterpret_cast<char *>(d) + start, &docs[n]))
            n++;
        i++;
    }
    my_free(d);
    if (parts > COM_FRAME_DOC_MAX)
        MY_PRINTF_LIM("[COM ] com_rx: session %lu sent %lu documents in one frame, %lu dropped\n", (unsigned long)m->ses_id,
                      (unsigned long)parts, (unsigned long)(parts - COM_FRAME_DOC_MAX));
    u32 handed = 0;
    // a frame of one document may be handled on this thread: no hand-over to MOD_TERM's
    int (*here)(const mod_com_doc_t *) = n == 1 && parts == 1 ? com_term_rx_hook : nullptr;
    for (u32 k = 0; k < n; k++) {
        docs[k].rx_end_flg = k + 1 == n;
        if ((here && here(&docs[k])) || mod_send_from(MOD_TERM, MOD_COM, MOD_EVE_TERM_PDU_RX, &docs[k])) {
            handed = docs[k].rx_end_flg;
        } else {
            my_printf("[COM ] com_rx: document of session %lu not posted\n", (unsigned long)m->ses_id);
            mxmlDelete(reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(docs[k].doc_hdl)));
        }
        if (kind == COM_SOURCE_WS_CLOUD) app_cld_telegest_retrig();
    }
    if (!handed) mod_tcp_rx_done(m->ses_id);
}

static void com_forward(u32 dest, u32 eve_id, const mod_tcp_client_msg_t *m)
{
    if (mod_send_from(dest, MOD_COM, eve_id, m)) return;
    my_printf("[COM ] com_forward: event %lu not posted\n", (unsigned long)eve_id);
    if (eve_id == MOD_EVE_TCP_CLIENT_RECV) my_free(tcp_data_ptr(m->data_hdl));
}

static void com_ses_eve(u32 eve_id, const mod_tcp_client_msg_t *m)
{
    if (m->ses_type == TCP_SERVER_ZEL_WS || m->ses_type == TCP_SERVER_ZEL_AUTOM) return com_forward(MOD_ZEL, eve_id, m);
    if (m->ses_type == TCP_SERVER_ZEL_IOT) return com_forward(MOD_IOT, eve_id, m);
    u32 kind = com_kind_get(m->ses_type);
    mod_com_term_client_t c = {.name = "", .kind = kind, .ses_id = m->ses_id};
    switch (eve_id) {
    case MOD_EVE_TCP_CLIENT_CONNECTED:
        mod_send_from(MOD_TERM, MOD_COM, MOD_EVE_TERM_CLIENT_CONNECTED, &c);
        break;
    case MOD_EVE_TCP_CLIENT_DISCONNECTED: {
        {
            sys_guard g(&com_var.mx);
            if (com_client_t *e = com_client_by_ses(m->ses_id)) strcpy(c.name, e->name);
            while (com_client_t *e = com_client_by_ses(m->ses_id)) com_client_del(e);
        }
        mod_send_from(MOD_TERM, MOD_COM, MOD_EVE_TERM_CLIENT_DISCONNECTED, &c);
        break;
    }
    default:
        com_rx(m);
        break;
    }
}

// ---- routing ----

// The element that carries the routing attributes: the document's first element that is not a
// declaration.
static mxml_node_t *com_tx_elem_get(mxml_node_t *doc)
{
    const char *n = mxmlGetElement(doc);
    if (mxmlGetType(doc) == MXML_ELEMENT && n && n[0] != '?') return doc;
    for (mxml_node_t *c = mxmlGetFirstChild(doc); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT) return c;
    return nullptr;
}

// Reads and removes a routing name (at most 64 characters, else ignored). 1 when taken.
static int com_attr_take(mxml_node_t *el, const char *attr, char *out)
{
    const char *v = app_xml_ElementGetAttr(el, attr);
    int ok = v && v[0] && strlen(v) <= COM_NAME_SIZE;
    if (ok) strcpy(out, v);
    return ok;
}

static void com_send_text(char *text, u32 ses, const char *target, const char *except, u32 mask, u32 response,
                          u32 addressed);

static void com_send(mxml_node_t *doc)
{
    mxml_node_t *el = doc ? com_tx_elem_get(doc) : nullptr;
    if (!el) {
        mxmlDelete(doc);
        return;
    }
    u32 mask = 0;
    if (app_xml_ElementGetAttr(el, "__com_target_family_web")) mask |= TCP_FAMILY_WEB;
    if (app_xml_ElementGetAttr(el, "__com_target_family_apk")) mask |= TCP_FAMILY_APK;
    if (app_xml_ElementGetAttr(el, "__com_target_family_cloud") && tcp_cloud_ena_hook && tcp_cloud_ena_hook()) mask |= TCP_FAMILY_CLOUD;
    char target[COM_NAME_SIZE + 1] = "", except[COM_NAME_SIZE + 1] = "";
    u32 addressed = com_attr_take(el, "__com_target", target);      // meant for that session alone
    if (!addressed) com_attr_take(el, "target", target);
    com_attr_take(el, "__com_target_except", except);
    // an answer goes back on the session its Request came on, whatever names it
    u32 ses = 0;
    if (const char *v = app_xml_ElementGetAttr(el, "__com_target_ses")) ses = static_cast<u32>(strtoul(v, nullptr, 10));
    for (const char *a : {"__com_target_family_web", "__com_target_family_apk", "__com_target_family_cloud",
                          "__com_target", "__com_target_except", "__com_target_ses"})
        mxmlElementDeleteAttr(el, a);
    u32 response = strcmp(mxmlGetElement(el), "Response") == 0;
    char *text = mask ? app_xml_SaveAllocString(doc, MXML_NO_CALLBACK) : nullptr;
    com_send_text(text, ses, target, except, mask, response, addressed);
    mxmlDelete(doc);                                    // once the text is on its way
}

// Queues a saved document (taken) on the session or family it is for.
static void com_send_text(char *text, u32 ses, const char *target, const char *except, u32 mask, u32 response,
                          u32 addressed)
{
    if (!text) return;                                  // no family: nobody to send to
    mod_tcp_client_msg_t m = {.family_msk = mask, .len = static_cast<u32>(strlen(text)), .data_hdl = tcp_data_hdl(text)};
    if (ses) {
        m.ses_id = ses;
    } else if (target[0]) {
        m.ses_id = com_name_ses_get(target);
        // An answer or a document for one client that has gone is not shown to the others.
        if (!m.ses_id && (response || addressed)) {
            my_printf_pri(MY_PRINTF_PRI_3, "[COM ] com_send: no client \"%s\", dropped\n", target);
            my_free(text);
            return;
        }
    } else if (except[0]) {
        m.except_id = com_name_ses_get(except);
    }
    if (m.len == 0) {
        my_free(text);
        return;
    }
    mod_tcp_client_route(&m);                           // straight to the sessions' writers
}

// MOD_COM installed and its thread not ended (a thread that never read ends without the exit).
static u32 com_run_tst(void)
{
    return std::atomic_ref<u32>(com_var.run_flg).load(std::memory_order_acquire) && mod_run_tst(MOD_COM);
}

int mod_com_doc_send(mxml_node_t *doc)
{
    if (!com_run_tst()) return 0;
    com_send(doc);
    return 1;
}

int mod_com_ses_eve(u32 eve_id, const mod_tcp_client_msg_t *m)
{
    if (!m || !com_run_tst()) return 0;
    com_ses_eve(eve_id, m);
    return 1;
}

int mod_com(u32 eve_id, u32 /*from_id*/, void *par)
{
    switch (eve_id) {
    case MOD_EVE_INSTALL:
        com_list_clear();
        sys_mutex_create(&com_var.mx);
        std::atomic_ref<u32>(com_var.run_flg).store(1, std::memory_order_release);
        break;
    case MOD_EVE_EXIT:
        std::atomic_ref<u32>(com_var.run_flg).store(0, std::memory_order_release);
        break;
    case MOD_EVE_COM_SEND:
        if (par) com_send(reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(static_cast<const mod_com_doc_t *>(par)->doc_hdl)));
        break;
    case MOD_EVE_TCP_CLIENT_CONNECTED:
    case MOD_EVE_TCP_CLIENT_DISCONNECTED:
    case MOD_EVE_TCP_CLIENT_RECV:
        if (par) com_ses_eve(eve_id, static_cast<const mod_tcp_client_msg_t *>(par));
        break;
    default: break;
    }
    return 1;
}
