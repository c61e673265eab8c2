// MOD_TERM's core: the Request checks and the Response envelope, the phone and maintenance rules,
// every Request of a document speaking for the sending session, the ERROR answer, Event numbering
// and the session accounting.
#include "terminal/term_env.h"

namespace {
// A handler that answers with the Request's source and a text key; the other answers nothing.
int echo_proc(void * /*work*/, mxml_node_t *req, mxml_node_t *rsp)
{
    // Shows which source the handler was given. The tests send source "x" and expect the session's
    // name here, so the core has to replace the attribute before it calls the handler.
    app_xml_new_element_text(rsp, "From", app_xml_ElementGetAttr(req, "source"));
    app_xml_new_element_text(rsp, "Name", "@SubCat_CEN");
    // A return of 1 has the Response sent; silent_proc's 0 suppresses it.
    return 1;
}
int silent_proc(void *, mxml_node_t *, mxml_node_t *) { return 0; }

// Gives the live table entry, so a test can swap its proc; term_env's TearDown copies the saved
// table back. An unknown type gives nullptr, which the callers do not check, so they must name a
// type that is in the table.
term_req_desc_t *row(const char *type)
{
    for (auto &r : pdu_req_cfm_desc_tbl)
        if (strcmp(r.type, type) == 0) return &r;
    return nullptr;
}
}  // namespace

// A phone needs two steps before its Requests pass: phone() stores the user and the phone in the
// database, and authenticated() ties that phone to a session that is already connected.
class term : public term_env {
protected:
    // A phone paired to a user: enabled and with app access unless told otherwise.
    static void phone(const char *sn, u32 user_app = 1, u32 user_ena = 1, u32 apk_ena = 1, u32 apk_del = 0)
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        u.role = 3;
        u.ena_flg = user_ena;
        u.app_ena_flg = user_app;
        // The code is the same for every phone a test creates, so the insert has to accept users
        // with equal codes.
        snprintf(u.code_str, sizeof(u.code_str), "13579");
        ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
        app_db_apk_rec_t a;
        app_db_apk_rec_getdef(&a);
        snprintf(a.sn_str, sizeof(a.sn_str), "%s", sn);
        // The insert above fills u.id, so the user has to be stored before the phone that points
        // to it.
        a.user_id = u.id;
        a.ena_flg = apk_ena;
        a.del_flg = apk_del;
        ASSERT_EQ(app_db_apk_rec_insert(&a), 1u);
    }
    // Marks the connected session as authenticated by the phone sn (as PAIRING or INFO does).
    static void authenticated(u32 ses_id, const char *sn)
    {
        char where[160];
        // %q is the SQLite format that doubles single quotes, so a name such as x' OR '1'='1 is
        // looked up as plain text and matches no phone.
        my_sprintf(where, "sn_str = '%q'", sn);
        svc_db_qres_t q = nullptr;
        app_db_apk_rec_t a = {};
        const u32 found = app_db_apk_rec_select(0, where, nullptr, 0, 1, &q) && app_db_apk_rec_fetch(&a, &q);
        svc_db_qres_free(&q);
        // An unknown phone leaves apk_id at 0, which counts as not authenticated. A session that
        // has not been connected is not in the table, and then nothing is marked.
        for (u32 i = 0; i < term_var.ses_cnt; i++)
            if (term_var.ses[i].ses_id == ses_id) term_var.ses[i].apk_id = found ? a.id : 0;
    }
};

// A malformed or unknown Request is dropped without any answer, not even an ERROR. Version 9.9 is
// answered, so protocolVersion has to be there but its value is not compared.
TEST_F(term, request_checks_and_response_envelope)
{
    row("STATUS")->proc = echo_proc;
    row("STATE")->proc = silent_proc;
    static const char *const U = "UDID0123456789ABCDEFGHJKMNPQRSTVW";
    // Compared as a whole string, so the order of the attributes counts too. The id is echoed, the
    // source is the panel's own identity and the target is the session's name, not the "x" of the
    // Request.
    const std::string ok = std::string("<Response __com_target_family_web=\"\" id=\"7\" source=\"") + U +
                           "\" target=\"TCP_5\" type=\"STATUS\"><From>TCP_5</From><Name>Centrale</Name></Response>";
    // The field out is a marker, not the text itself: "ok" means one document equal to the string
    // above, and an empty one means no document.
    static const struct { const char *name, *text; u32 kind; const char *out; } cases[] = {
        {"answered, text key replaced", "<Request id=\"7\" source=\"x\" target=\"P\" protocolVersion=\"9.9\" type=\"STATUS\"/>",
         COM_SOURCE_WS_WIFI, "ok"},
        {"no protocolVersion", "<Request id=\"7\" source=\"x\" target=\"P\" type=\"STATUS\"/>", COM_SOURCE_WS_WIFI, ""},
        {"no id", "<Request source=\"x\" target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\"/>", COM_SOURCE_WS_WIFI, ""},
        {"no target", "<Request id=\"7\" source=\"x\" protocolVersion=\"1.0\" type=\"STATUS\"/>", COM_SOURCE_WS_WIFI, ""},
        {"no type", "<Request id=\"7\" source=\"x\" target=\"P\" protocolVersion=\"1.0\"/>", COM_SOURCE_WS_WIFI, ""},
        {"type FOO", "<Request id=\"7\" source=\"x\" target=\"P\" protocolVersion=\"1.0\" type=\"FOO\"/>", COM_SOURCE_WS_WIFI, ""},
        {"type compared exactly", "<Request id=\"7\" source=\"x\" target=\"P\" protocolVersion=\"1.0\" type=\"status\"/>",
         COM_SOURCE_WS_WIFI, ""},
        {"row without a handler", "<Request id=\"7\" source=\"x\" target=\"P\" protocolVersion=\"1.0\" type=\"FILE\"/>",
         COM_SOURCE_WS_WIFI, ""},
        {"handler answering 0", "<Request id=\"7\" source=\"x\" target=\"P\" protocolVersion=\"1.0\" type=\"STATE\"/>",
         COM_SOURCE_WS_WIFI, ""},
        {"a Response is not a Request", "<Response id=\"7\" source=\"x\" target=\"P\" type=\"STATUS\"/>", COM_SOURCE_WS_WIFI, ""},
    };
    for (term_req_desc_t &r : pdu_req_cfm_desc_tbl)                  // a row without a handler (restored after)
        if (!strcmp(r.type, "FILE")) r.proc = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rx(c.text, c.kind, "TCP_5");
        auto v = docs();
        if (std::string(c.out) == "ok") {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0], ok);
        } else {
            EXPECT_EQ(v.size(), 0u);
        }
    }
}

// The family attribute follows the client kind; a session of another kind gets none.
TEST_F(term, response_family_by_client_kind)
{
    // PAIRING is answered without an authenticated phone, so one Request type serves the phone
    // kinds as well as the others.
    row("PAIRING")->proc = echo_proc;
    static const struct { u32 kind; const char *family; } cases[] = {
        {COM_SOURCE_WS_LOCAL, "__com_target_family_web=\"\" "},   {COM_SOURCE_WS_WIFI, "__com_target_family_web=\"\" "},
        {COM_SOURCE_APK_WIFI, "__com_target_family_apk=\"\" "},   {COM_SOURCE_APK_CLOUD, "__com_target_family_apk=\"\" "},
        {COM_SOURCE_CLOUD, "__com_target_family_cloud=\"\" "},    {COM_SOURCE_OTHER, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        rx(req("PAIRING", "ME"), c.kind, "ME");
        std::string d = one();
        // Cuts the answer just before its id, which leaves the routing attributes alone. For
        // COM_SOURCE_OTHER that is exactly "<Response ".
        EXPECT_EQ(d.substr(0, d.find("id=")), std::string("<Response ") + c.family);
    }
}

// Error 007 refuses a client that may not speak to the panel, 004 an app Request while another
// session holds maintenance. PAIRING and INFO pass the phone check because they are what
// authenticates a phone.
TEST_F(term, phone_and_maintenance_rules)
{
    row("STATUS")->proc = echo_proc;
    row("PAIRING")->proc = echo_proc;
    row("INFO")->proc = echo_proc;
    phone("PH_OK");
    // Each of these phones differs from PH_OK in one flag, so a 007 for it has a single cause.
    phone("PH_NOAPP", 0);
    phone("PH_USER_OFF", 1, 0);
    phone("PH_OFF", 1, 1, 0);
    phone("PH_DEL", 1, 1, 1, 1);
    // auth: the session authenticated as the phone of its source (PAIRING or INFO on it)
    static const struct { const char *name, *type, *source; u32 kind; u32 maint; const char *res; u32 auth; } cases[] = {
        {"paired phone", "STATUS", "PH_OK", COM_SOURCE_APK_WIFI, 0, "STATUS", 1},
        {"paired phone, not authenticated on this connection", "STATUS", "PH_OK", COM_SOURCE_APK_WIFI, 0, "007", 0},
        {"unknown phone", "STATUS", "PH_NONE", COM_SOURCE_APK_WIFI, 0, "007", 1},
        {"user without app access", "STATUS", "PH_NOAPP", COM_SOURCE_APK_CLOUD, 0, "007", 1},
        {"user disabled", "STATUS", "PH_USER_OFF", COM_SOURCE_APK_WIFI, 0, "007", 1},
        {"phone disabled", "STATUS", "PH_OFF", COM_SOURCE_APK_WIFI, 0, "007", 1},
        {"phone removed", "STATUS", "PH_DEL", COM_SOURCE_APK_WIFI, 0, "007", 1},
        {"a quote in the name is only a name", "STATUS", "x' OR '1'='1", COM_SOURCE_APK_WIFI, 0, "007", 1},
        {"pairing authenticates itself", "PAIRING", "PH_NONE", COM_SOURCE_APK_WIFI, 0, "PAIRING", 0},
        {"info authenticates itself", "INFO", "PH_NONE", COM_SOURCE_APK_CLOUD, 0, "INFO", 0},
        {"app during maintenance", "STATUS", "PH_OK", COM_SOURCE_APK_WIFI, 1, "004", 1},
        {"app pairing during maintenance", "PAIRING", "PH_NONE", COM_SOURCE_APK_WIFI, 1, "PAIRING", 0},
        {"web client during maintenance", "STATUS", "TCP_5", COM_SOURCE_WS_WIFI, 1, "STATUS", 0},
        {"tunnelled web client", "STATUS", "TCP_5", COM_SOURCE_WS_CLOUD, 0, "007", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.maint) {
            // Maintenance is held by TCP_9, a session other than the one that asks.
            ASSERT_EQ(app_cen_exe_maint_set(1, "TCP_9", "WS_LOCAL", 1), 1u);
        }
        // The session has to be connected before authenticated() runs, since that searches the
        // session table.
        client(MOD_EVE_TERM_CLIENT_CONNECTED, c.kind, 5, c.source);
        if (c.auth) authenticated(5, c.source);
        // Drops what the connection itself produced, so that only the Request's results are read
        // below.
        docs();
        rx(req(c.type, c.source), c.kind, c.source);
        // rx() calls the module directly, so the Request is already decided when maintenance is
        // released here.
        if (c.maint) app_cen_exe_maint_set(0, "TCP_9", "WS_LOCAL", 0);
        std::string d;
        // Other documents, such as Events, are passed over; d stays empty without a Response, and
        // the checks below then fail.
        for (const auto &x : docs())
            if (x.rfind("<Response", 0) == 0) d = x;
        // Session number 5 serves every case with a different client kind, so the entry and its
        // authentication must go before the next one.
        client(MOD_EVE_TERM_CLIENT_DISCONNECTED, c.kind, 5, c.source);
        docs();
        // A leading digit marks an expected error code; otherwise res is the type of a normal
        // answer, whose body starts with the From element of echo_proc.
        if (c.res[0] >= '0' && c.res[0] <= '9') {
            EXPECT_NE(d.find("type=\"ERROR\"><ErrorCode>" + std::string(c.res) + "</ErrorCode><ErrorMsg>"), std::string::npos) << d;
            EXPECT_NE(d.find(std::string("target=\"") + c.source + "\""), std::string::npos) << d;
        } else {
            EXPECT_NE(d.find(std::string("type=\"") + c.res + "\"><From>"), std::string::npos) << d;
        }
    }
}

TEST_F(term, error_answer_has_catalogue_text_and_no_protocol_version)
{
    // The id "id 42" is not a number, which shows that the id is echoed as text.
    rx(req("STATUS", "PH_NONE", "<x/>", "id 42"), COM_SOURCE_APK_WIFI, "PH_NONE");
    EXPECT_EQ(one(), "<Response __com_target_family_apk=\"\" id=\"id 42\" source=\"UDID0123456789ABCDEFGHJKMNPQRSTVW\" "
                     "target=\"PH_NONE\" type=\"ERROR\"><ErrorCode>007</ErrorCode><ErrorMsg>Not allowed for this phone or "
                     "panel</ErrorMsg></Response>");
    // a code the catalogue does not list leaves the text empty
    mxml_node_t *r = app_xml_NewElement(nullptr, "Response");
    // The function sets the type attribute, pads the code to three digits, 3 becoming 003, and
    // returns 1 like a handler that wants its answer sent.
    EXPECT_EQ(app_term_error_cfm(r, 3), 1);
    char *s = app_xml_SaveAllocString(r, MXML_NO_CALLBACK);
    // The saved text ends with a newline, which docs() removes for the other tests but which has
    // to be expected here.
    EXPECT_STREQ(s, "<Response type=\"ERROR\"><ErrorCode>003</ErrorCode><ErrorMsg>Device not found</ErrorMsg></Response>\n");
    my_free(s);
    mxmlDelete(r);
    r = app_xml_NewElement(nullptr, "Response");
    // For 77 the ErrorMsg element is still written, only without text, so a client finds the same
    // structure in each error.
    app_term_error_cfm(r, 77);
    s = app_xml_SaveAllocString(r, MXML_NO_CALLBACK);
    EXPECT_STREQ(s, "<Response type=\"ERROR\"><ErrorCode>077</ErrorCode><ErrorMsg></ErrorMsg></Response>\n");
    my_free(s);
    mxmlDelete(r);
}

// Every Request at any depth is answered in document order, each for the session that sent the
// document: a "source" or client kind written into a later Request, and routing words a client
// wrote, count for nothing.
TEST_F(term, every_request_speaks_for_the_sending_session)
{
    row("STATUS")->proc = echo_proc;
    row("STATE")->proc = echo_proc;
    phone("PH_A");
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 8, "PH_A");
    authenticated(8, "PH_A");
    docs();
    // Requests 2 and 3 both claim to be PH_OTHER, and 3 sits inside 2. All three must be answered
    // as PH_A, and docs() checks that any session number on an answer is 8.
    std::string doc = "<Requests>" + req("STATUS", "PH_A", "", "1") +
                      "<Request id=\"2\" source=\"PH_OTHER\" target=\"P\" protocolVersion=\"1.0\" type=\"STATE\" "
                      "__com_source_type=\"WS_LOCAL\" __com_target_family_web=\"\"><Request id=\"3\" source=\"PH_OTHER\" "
                      "target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\" __com_target=\"TCP_1\"/></Request></Requests>";
    rx(doc, COM_SOURCE_APK_WIFI, "PH_A", 8, TCP_SERVER_APK_WIFI);
    auto v = docs();
    ASSERT_EQ(v.size(), 3u);
    const char *ids[3] = {"1", "2", "3"};
    for (u32 i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // rfind with position 0 is a starts-with test. The fixed ids at fixed places in the list
        // prove that the answers keep document order, the outer Request before the nested one.
        EXPECT_EQ(v[i].rfind(std::string("<Response __com_target_family_apk=\"\" id=\"") + ids[i] + "\"", 0), 0u) << v[i];
        EXPECT_NE(v[i].find("target=\"PH_A\""), std::string::npos) << v[i];
        EXPECT_NE(v[i].find("<From>PH_A</From>"), std::string::npos) << v[i];
        // The search text includes the equals sign, so the legitimate __com_target_family_apk
        // attribute does not match it.
        EXPECT_EQ(v[i].find("__com_target=\""), std::string::npos) << v[i];
        EXPECT_EQ(v[i].find("family_web"), std::string::npos) << v[i];
    }
    // the session's own name missing: no Request of it is answered
    rx(req("STATUS", "PH_A"), COM_SOURCE_APK_WIFI, "");
    EXPECT_EQ(docs().size(), 0u);
}

// A document's Requests are taken up to the bound; the first one over it is answered with ERROR
// 009, the rest not at all. Every answer goes back to the sending session, whatever session
// number a client wrote into its Request.
TEST_F(term, requests_over_the_bound_of_one_document_get_one_error)
{
    row("STATUS")->proc = echo_proc;
    static const struct { const char *name; u32 n; } cases[] = {
        {"two", 2}, {"the bound", TERM_DOC_REQ_MAX}, {"one over", TERM_DOC_REQ_MAX + 1}, {"a burst", 3000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string doc = "<Requests>";
        // Ids count from 1, so an id is also the Request's position. The forged session 99 would
        // make the check in docs() fail if it reached an answer, because the document is handed
        // over as session 5.
        for (u32 i = 1; i <= c.n; i++)
            doc += "<Request id=\"" + std::to_string(i) + "\" source=\"x\" target=\"P\" protocolVersion=\"1.0\" "
                   "type=\"STATUS\" __com_target_ses=\"99\"/>";
        rx(doc + "</Requests>", COM_SOURCE_WS_WIFI, "TCP_5");
        auto v = docs();
        const u32 taken = std::min(c.n, TERM_DOC_REQ_MAX);
        // Any n above the bound gives the same total, TERM_DOC_REQ_MAX answers and one ERROR.
        ASSERT_EQ(v.size(), taken + (c.n > TERM_DOC_REQ_MAX ? 1 : 0));
        for (u32 i = 0; i < taken; i++) EXPECT_NE(v[i].find("<From>TCP_5</From>"), std::string::npos) << v[i];
        if (c.n > TERM_DOC_REQ_MAX) {
            // The leading space and the closing quote make the match exact: 3 is not found in 30,
            // nor in another attribute whose name ends in id.
            EXPECT_NE(v.back().find(" id=\"" + std::to_string(TERM_DOC_REQ_MAX + 1) + "\""), std::string::npos) << v.back();
            EXPECT_NE(v.back().find("type=\"ERROR\""), std::string::npos) << v.back();
            EXPECT_NE(v.back().find("<ErrorCode>009</ErrorCode>"), std::string::npos) << v.back();
        }
    }
}

// The cloud's answers count only from the cloud's own connection.
TEST_F(term, cloud_responses_only_from_the_cloud_connection)
{
    // A lambda that becomes a plain function pointer cannot capture, so the counter is static; it
    // is reset because a static keeps its value when the test is repeated.
    static int calls;
    calls = 0;
    auto *info = &pdu_rsp_desc_tbl[0];
    ASSERT_STREQ(info->type, "INFO");
    // The fixture saves only the Request table, so this test has to put the Response handler back
    // itself.
    const term_rsp_proc_t keep = info->proc;
    info->proc = [](mxml_node_t *) { return calls++, 1; };
    rx("<Response id=\"1\" type=\"INFO\"/>", COM_SOURCE_APK_WIFI, "PH", 3, TCP_SERVER_APK_WIFI);
    rx("<Response id=\"1\" type=\"INFO\"/>", COM_SOURCE_WS_WIFI, "TCP_3", 3, TCP_SERVER_WS_WIFI);
    // Neither a phone nor a web client on the local network reaches the handler, although the
    // document is the same.
    EXPECT_EQ(calls, 0);
    rx("<Response id=\"1\" type=\"INFO\"/>", COM_SOURCE_APK_CLOUD, "CLOUD", 4, TCP_SERVER_APK_CLOUD);
    rx("<Response id=\"1\" type=\"OTHER\"/>", COM_SOURCE_APK_CLOUD, "CLOUD", 4, TCP_SERVER_APK_CLOUD);
    // The second cloud document has type OTHER and does not reach the INFO handler, so the count
    // stays at 1.
    EXPECT_EQ(calls, 1);
    info->proc = keep;
    EXPECT_EQ(docs().size(), 0u);
}

TEST_F(term, event_ids_consecutive_and_dropped_kinds_take_none)
{
    builtins();
    u32 pow_on = 1;
    // Only the first byte of the value is copied into the payload, which is the 1 on a
    // little-endian machine.
    ind(TERM_IND_STATUS_POW, &pow_on, 1);
    ind(TERM_IND_AREA_REFRESH);             // never an Event
    ind(99);                                // not a kind
    ind(TERM_IND_STATUS_RTC);
    auto v = docs();
    // Four indications give two Events. The second one carries id 2, so the two dropped kinds used
    // up no number.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].rfind("<Event id=\"1\" source=\"UDID0123456789ABCDEFGHJKMNPQRSTVW\" __com_target_family_web=\"\" "
                         "protocolVersion=\"1.0\" type=\"STATE\">", 0), 0u) << v[0];
    EXPECT_EQ(v[1].rfind("<Event id=\"2\" ", 0), 0u) << v[1];
    EXPECT_NE(v[1].find("<Timestamp/><localdt/></Event>"), std::string::npos) << v[1];
    // addressed to one session
    ind(TERM_IND_STATUS_RTC, nullptr, 0, "TCP_4");
    // A target adds __com_target next to the family attribute and does not replace it.
    EXPECT_NE(one().find("__com_target_family_web=\"\" __com_target=\"TCP_4\" protocolVersion=\"1.0\""), std::string::npos);
    // no central unit: nothing
    ASSERT_EQ(app_db_dev_rec_delete(&cen_dev), 1u);
    ind(TERM_IND_STATUS_RTC);
    EXPECT_EQ(docs().size(), 0u);
}

TEST_F(term, session_accounting)
{
    builtins();
    // Sends one client event and returns its effects as text: total and local session counts, then
    // S codes from documents and T entries from the module's indications to itself, in the order
    // sent. "2/1 T61:1 S10302" reads as two sessions, one of them local, indication 61 carrying 1,
    // and a document with State S10302.
    auto step = [&](u32 eve, u32 kind, u32 ses, const char *name = "") {
        client(eve, kind, ses, name);
        // Taken directly and not through docs(), which would set the indications apart and lose
        // their order. Each tree must therefore be deleted in the loop.
        auto v = sent_take();
        std::string s = std::to_string(mod_term_total_ses_cnt_get()) + "/" + std::to_string(mod_term_local_ses_cnt_get());
        for (const auto &m : v) {
            if (m.dest == MOD_COM && m.eve == MOD_EVE_COM_SEND) {
                mod_com_doc_t d;
                memcpy(&d, m.par.data(), sizeof(d));
                auto *doc = reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(d.doc_hdl));
                mxml_node_t *st = mxmlFindElement(doc, doc, "State", nullptr, nullptr, MXML_DESCEND);
                s += std::string(" ") + app_xml_get_element_value(st);
                mxmlDelete(doc);
            } else if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND) {
                s += " T" + std::to_string(m.ind_kind()) + ":" + std::to_string(m.u32_at(MOD_TERM_IND_PAY_OFS));
            }
        }
        return s;
    };
    // The panel's own screen counts in the total but not as local. State is S10302 in the steps
    // that end with a local session and S10301 in those that end with none.
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_LOCAL, 1), "1/0 S10301");
    term_ses_t s = {};
    EXPECT_EQ(mod_term_ses_get(1, &s), 1);
    EXPECT_EQ(s.kind, COM_SOURCE_WS_LOCAL);
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 2), "2/1 T61:1 S10302");
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 3), "3/2 T61:2 S10302");
    // A phone through the cloud raises only the total, so indication 61 is not sent.
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_CLOUD, 4), "4/2 S10302");
    // the leaving session's maintenance ends with it
    ASSERT_EQ(app_cen_exe_maint_set(1, "TCP_2", "WS_WIFI", 1), 1u);
    step(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_WS_WIFI, 2, "TCP_2");
    EXPECT_EQ(app_cen_exe_maint_tst(), 0u);
    // With nullptr the call only tells whether the session exists.
    EXPECT_EQ(mod_term_ses_get(2, nullptr), 0);
    // Session 2 left in the step before, so the counts go from 3/1 to 2/0.
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_APK_WIFI, 3), "2/0 T61:0 S10301");
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_APK_CLOUD, 4), "1/0 S10301");
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_WS_LOCAL, 1), "0/0 S10301");
    // a disconnection never seen connected does not wrap the counters
    EXPECT_EQ(step(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_WS_WIFI, 9), "0/0 T61:0 S10301");
    // The counters are unsigned; one step below zero would show as a huge number.
    EXPECT_EQ(mod_term_remote_ses_cnt_get(), 0u);
}

// The names are stored one after another in the buffer, each with its terminator. ABCDEFG takes 7
// + 1 = 8 bytes and just fits in 8; ABCDEFGH needs 9 and is left out, while the result and the
// allowed flag stay 1. An empty filter counts as none.
TEST_F(term, filter_lists)
{
    static const struct { const char *name, *body; u32 size; int res; u32 allowed, excluded, count; const char *names; } cases[] = {
        {"none", "<x/>", 64, 0, 0, 0, 0, ""},
        {"empty filter", "<filter></filter>", 64, 0, 0, 0, 0, ""},
        {"allowed list", "<filter>USER|POWERUSER</filter>", 64, 1, 1, 0, 2, "USER,POWERUSER"},
        {"at any depth", "<a><b><filter_not>INST</filter_not></b></a>", 64, 1, 0, 1, 1, "INST"},
        {"filter_not wins", "<filter>A</filter><filter_not>B|C</filter_not>", 64, 1, 0, 1, 2, "B,C"},
        {"empty names skipped", "<filter>|A||B|</filter>", 64, 1, 1, 0, 2, "A,B"},
        {"does not fit", "<filter>ABCDEFGH</filter>", 8, 1, 1, 0, 0, ""},
        {"just fits", "<filter>ABCDEFG</filter>", 8, 1, 1, 0, 1, "ABCDEFG"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "<Request>" + std::string(c.body) + "</Request>";
        mxml_node_t *r = app_xml_LoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
        ASSERT_NE(r, nullptr);
        char buf[64];
        // The buffer holds no zero byte at the start, so a terminator found later was written by
        // the call.
        memset(buf, 'z', sizeof(buf));
        // Starting at 9 proves that the outputs are written even when the result is 0.
        u32 a = 9, e = 9, n = 9;
        EXPECT_EQ(app_term_filter_eva(r, &a, &e, buf, c.size, &n), c.res);
        EXPECT_EQ(a, c.allowed);
        EXPECT_EQ(e, c.excluded);
        EXPECT_EQ(n, c.count);
        std::string names;
        for (u32 i = 0, o = 0; i < n; i++) {
            if (i) names += ',';
            names += buf + o;
            // Steps over the name and its terminator: with "A" and "B" stored, the offsets are 0
            // and 2.
            o += static_cast<u32>(strlen(buf + o)) + 1;
        }
        EXPECT_EQ(names, c.names);
        mxmlDelete(r);
    }
}
