// MOD_COM: documents from every session kind to a recording MOD_TERM, the client list and the
// routing of event 25, through the real MOD_TCP and loopback clients; and a load of 64 clients.
#include <thread>
#include <atomic>
#include <regex>
#include "net_env.h"

using namespace tnet;

namespace {

class com : public net_env {
protected:
    void SetUp() override
    {
        net_env::SetUp();
        com_real = true;
    }
    // A WebSocket client by hand, upgraded, its version frame read.
    static bool ws_open(client_t &c, u16 port, const char *adr = "127.0.0.1", const char *src = nullptr)
    {
        return c.open(port, adr, 0, src) && c.ws_upgrade().find(" 101 ") != std::string::npos &&
               c.ws_msg() == std::string("V") + FW_VER;
    }
    static std::string wrap(const std::string &doc) { return "\x02" + doc + "\x03"; }
};

// Posts event 25 with a document parsed from text, as MOD_TERM would.
void route(const std::string &text)
{
    mxml_node_t *doc = mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(doc, nullptr) << text;
    mod_com_doc_t p = {.doc_hdl = tcp_data_hdl(doc)};
    mod_send_from(MOD_COM, MOD_TERM, MOD_EVE_COM_SEND, &p);
}

std::string attr(const std::string &doc, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(doc, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "<none>";
    return m[1];
}

}

TEST_F(com, document_of_each_kind_reaches_term_marked)
{
    start();
    u16 p0 = listen(TCP_SERVER_WS_LOCAL), p1 = listen(TCP_SERVER_WS_WIFI), p2 = listen(TCP_SERVER_APK_WIFI);
    ASSERT_TRUE(test_wait_until([] { return std::atomic_ref<u32>(tcp_var.lsn[TCP_LSN_TUNNEL].listening).load() == 1; }));
    client_t local, web, tunnel;
    ASSERT_TRUE(ws_open(local, p0));
    ASSERT_TRUE(ws_open(web, p1));
    ASSERT_TRUE(ws_open(tunnel, p0, TCP_TUNNEL_ADR_DEF));       // through the reverse tunnel
    peer_t app;
    ASSERT_TRUE(app.start_tls(p2));
    ASSERT_TRUE(app.opened());
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_CONNECTED, 4));
    const std::string req = "<Request id=\"7\" source=\"abc\" target=\"x\" protocolVersion=\"1.0\" type=\"STATUS\"/>";
    static const struct {
        const char *name;
        u32 kind;
        const char *type_str;
        bool rewritten;
    } cases[] = {
        {"local screen", COM_SOURCE_WS_LOCAL, "WS_LOCAL", true},
        {"web client", COM_SOURCE_WS_WIFI, "WS_WIFI", true},
        {"tunnel web client: never the local screen", COM_SOURCE_WS_CLOUD, "WS_CLOUD", false},
        {"app", COM_SOURCE_APK_WIFI, "APK_WIFI", false},
    };
    std::vector<u32> kinds;
    for (auto &r : rec.get(MOD_TERM, MOD_EVE_TERM_CLIENT_CONNECTED)) {
        EXPECT_EQ(r.name, "");
        kinds.push_back(r.kind);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        if (c.kind == COM_SOURCE_APK_WIFI) app.send(wrap(req));
        else (c.kind == COM_SOURCE_WS_LOCAL ? local : c.kind == COM_SOURCE_WS_WIFI ? web : tunnel).put(ws_frame(1, wrap(req)));
        ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 1));
        std::string doc = rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX)[0].data;
        EXPECT_EQ(attr(doc, "__com_source_type"), c.type_str);
        if (c.rewritten) EXPECT_TRUE(std::regex_match(attr(doc, "source"), std::regex("TCP_[1-9][0-9]*"))) << doc;
        else EXPECT_EQ(attr(doc, "source"), "abc");
        EXPECT_EQ(attr(doc, "id"), "7");
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), c.kind), kinds.end());
    }
    // The session number is the one the web client's answers are routed by.
    rec.clear();
    web.put(ws_frame(1, wrap(req)));
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 1));
    std::string src = attr(rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX)[0].data, "source");
    route("<Response __com_target_family_web=\"\" id=\"7\" target=\"" + src + "\" type=\"STATUS\"/>");
    std::string m = web.ws_msg();
    EXPECT_EQ(attr(m, "target"), src);
    EXPECT_EQ(m.find("__com"), std::string::npos);
    web.shut();
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED, 1));
    auto d = rec.get(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED)[0];
    EXPECT_EQ(d.name, src);
    EXPECT_EQ(d.kind, (u32)COM_SOURCE_WS_WIFI);
}

TEST_F(com, frame_parts_and_automation_frames)
{
    start();
    u16 p1 = listen(TCP_SERVER_WS_WIFI), p4 = listen(TCP_SERVER_ZEL_AUTOM);
    client_t web;
    ASSERT_TRUE(ws_open(web, p1));
    // Two documents in one message; junk between parts; a part that is not a request; one that
    // does not parse (its Request's start tag handed on as a stand-in, to be answered); a request
    // inside another element; a last part without its ETX.
    web.put(ws_frame(1, "\x02<Request id=\"1\"/>\x03junk\x02<Request id=\"2\"/>\x03\x02<Other/>\x03\x02<Request id=\"x\"></Response>\x03"
                        "\x02<Wrap><Response id=\"3\"/><Request id=\"4\"/></Wrap>\x03\x02<Request id=\"5\"/>"));
    client_t zel;
    ASSERT_TRUE(zel.open(p4));
    zel.put("\x02" "A=1\x03");
    ASSERT_TRUE(rec.wait(MOD_ZEL, MOD_EVE_TCP_CLIENT_RECV, 1));
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 4));
    std::vector<std::string> ids;       // of the element that was marked: a Request before a Response
    std::smatch m;
    for (auto &r : rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX))
        ids.push_back(std::regex_search(r.data, m, std::regex("id=\"([^\"]*)\"[^>]*__com_source_type")) ? m[1].str() : "?");
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "x", "4"}));
    EXPECT_EQ(rec.get(MOD_ZEL, MOD_EVE_TCP_CLIENT_RECV)[0].data, "\x02" "A=1\x03");
    EXPECT_EQ(rec.cnt(MOD_ZEL, MOD_EVE_TCP_CLIENT_CONNECTED), 1u);
    zel.shut();
    ASSERT_TRUE(rec.wait(MOD_ZEL, MOD_EVE_TCP_CLIENT_DISCONNECTED, 1));
    EXPECT_EQ(rec.cnt(MOD_TERM, MOD_EVE_TERM_CLIENT_CONNECTED), 1u);   // only the web client's
}

// The terminal's hook on the session's thread: offered a frame of one document only (handled
// there, its session's next frame let in, nothing for MOD_TERM's thread), and a document it
// declines goes to MOD_TERM's thread as before.
namespace {
std::mutex here_mx;
std::vector<std::string> here_docs;                 // the documents the hook was offered
std::atomic<u32> here_take{1};                      // 1: the hook handles what it is offered
int here_hook(const mod_com_doc_t *d)
{
    auto *doc = reinterpret_cast<mxml_node_t *>(static_cast<uintptr_t>(d->doc_hdl));
    {
        std::lock_guard<std::mutex> g(here_mx);
        here_docs.push_back(attr(doc_text(doc), "id"));
    }
    if (!here_take.load()) return 0;
    mxmlDelete(doc);
    if (d->rx_end_flg) mod_tcp_rx_done(d->ses_id);
    return 1;
}
}  // namespace

TEST_F(com, a_frame_of_one_document_may_be_handled_on_the_session_thread)
{
    struct hook_keep_t {
        hook_keep_t() { com_term_rx_hook = here_hook; }
        ~hook_keep_t() { com_term_rx_hook = nullptr; }
    } keep;
    here_docs.clear();
    here_take = 1;
    start();
    u16 p1 = listen(TCP_SERVER_WS_WIFI), p2 = listen(TCP_SERVER_APK_WIFI);
    client_t web;
    ASSERT_TRUE(ws_open(web, p1));
    peer_t app;
    ASSERT_TRUE(app.start_tls(p2));
    ASSERT_TRUE(app.opened());
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_CONNECTED, 2));
    const auto doc = [](const char *id) { return wrap(std::string("<Request id=\"") + id + "\" type=\"STATUS\"/>"); };
    app.send(doc("1"));                                 // handled by the hook
    web.put(ws_frame(1, doc("2") + doc("3")));          // two documents in one frame: MOD_TERM's, in order
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 2));
    ASSERT_TRUE(test_wait_until([] {
        std::lock_guard<std::mutex> g(here_mx);
        return !here_docs.empty();
    }));
    here_take = 0;
    app.send(doc("4"));                                 // declined: MOD_TERM's
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 3));
    std::vector<std::string> term;
    for (const auto &r : rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX)) term.push_back(attr(r.data, "id"));
    EXPECT_EQ(term, (std::vector<std::string>{"2", "3", "4"}));
    {
        std::lock_guard<std::mutex> g(here_mx);
        EXPECT_EQ(here_docs, (std::vector<std::string>{"1", "4"}));
    }
    mod_install(0);                                     // no session thread reads the hook as it is put back
}

TEST_F(com, routing_by_name_family_and_exclusion)
{
    start();
    u16 p0 = listen(TCP_SERVER_WS_LOCAL), p1 = listen(TCP_SERVER_WS_WIFI), p2 = listen(TCP_SERVER_APK_WIFI);
    client_t local, web;
    ASSERT_TRUE(ws_open(local, p0));
    ASSERT_TRUE(ws_open(web, p1));
    peer_t app_a, app_b;
    ASSERT_TRUE(app_a.start_tls(p2));
    ASSERT_TRUE(app_b.start_tls(p2));
    ASSERT_TRUE(app_a.opened());
    ASSERT_TRUE(app_b.opened());
    local.put(ws_frame(1, wrap("<Request id=\"l\"/>")));
    web.put(ws_frame(1, wrap("<Request id=\"w\"/>")));
    app_a.send(wrap("<Request id=\"a\" source=\"appA\"/>"));
    app_b.send(wrap("<Request id=\"b\" source=\"appB\"/>"));
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 4)) << log.all();
    std::string local_name, web_name;
    u32 ses_a = 0, ses_b = 0;
    for (auto &r : rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX)) {
        if (attr(r.data, "id") == "l") local_name = attr(r.data, "source");
        if (attr(r.data, "id") == "w") web_name = attr(r.data, "source");
        if (attr(r.data, "id") == "a") ses_a = r.ses_id;
        if (attr(r.data, "id") == "b") ses_b = r.ses_id;
    }
    // the apps' names as the terminal binds them once their INFO succeeded
    mod_com_client_name_set(ses_a, COM_SOURCE_APK_WIFI, "appA");
    mod_com_client_name_set(ses_b, COM_SOURCE_APK_WIFI, "appB");
    app_b.c.write_in("close\n");
    ASSERT_TRUE(app_b.closed());
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED, 1));
    static const struct {
        const char *name;
        std::string doc;
        const char *to;         // who gets it: l(ocal), w(eb), a(pp A)
    } cases[] = {
        {"Response to a web client's session name", "<Response __com_target_family_web=\"\" target=\"" + web_name + "\"/>", "w"},
        {"Response to an app by its name", "<Response __com_target_family_apk=\"\" target=\"appA\"/>", "a"},
        {"Response by session number, whatever its target names",
         "<Response __com_target_family_apk=\"\" __com_target_ses=\"" + std::to_string(ses_a) + "\" target=\"" + web_name + "\"/>", "a"},
        {"Response by number to a session that has left: dropped",
         "<Response __com_target_family_apk=\"\" __com_target_ses=\"" + std::to_string(ses_b) + "\" target=\"appA\"/>", ""},
        {"web family but the local screen", "<Event __com_target_family_web=\"\" __com_target_except=\"" + local_name + "\"/>", "w"},
        {"web and app families", "<Event __com_target_family_web=\"\" __com_target_family_apk=\"\" __com_target_except=\"\"/>", "lwa"},
        {"__com_target before target", "<Event __com_target_family_web=\"\" __com_target=\"" + local_name + "\" target=\"" + web_name + "\"/>", "l"},
        {"Response to an app that has left: dropped", "<Response __com_target_family_apk=\"\" target=\"appB\"/>", ""},
        {"document for a client never seen: dropped", "<Event __com_target_family_apk=\"\" __com_target=\"ghost\"/>", ""},
        {"panel Request to a name without client: the family", "<Request __com_target_family_apk=\"\" target=\"CLOUD\"/>", "a"},
        {"cloud family while the cloud link is off", "<Event __com_target_family_cloud=\"\"/>", ""},
        {"no family at all", "<Event target=\"appA\"/>", ""},
        {"declaration first", "<?xml version=\"1.0\"?><Event __com_target_family_apk=\"\"/>", "a"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string tag = "seq=\"" + std::to_string(++n) + "\"";
        std::string doc = c.doc;
        doc.insert(doc.find("/>"), " " + tag);
        route(doc);
        route("<Event __com_target_family_web=\"\" __com_target_family_apk=\"\" end=\"" + std::to_string(n) + "\"/>");
        std::string got;
        for (auto [k, c2] : {std::pair<char, client_t *>{'l', &local}, {'w', &web}}) {
            std::string m = c2->ws_msg();
            if (m.find(tag) != std::string::npos) {
                got += k;
                EXPECT_EQ(m.find("__com"), std::string::npos) << m;
                m = c2->ws_msg();
            }
            EXPECT_EQ(attr(m, "end"), std::to_string(n));
        }
        std::string end = "end=\"" + std::to_string(n) + "\"";
        std::string a = app_a.recv_until(end);
        if (a.find(tag) != std::string::npos) got += 'a';
        EXPECT_EQ(got, c.to);
    }
}

// A name is a session's only once the terminal has bound it: a claim alone binds nothing, a
// phone's name moves to its new connection and the stale one is closed, a web client's name
// stays its own, a session that has ended binds nothing; a phone's name unbound from its session
// takes the phone's answers and the broadcasts away from it.
TEST_F(com, client_name_binding_rules)
{
    start();
    u16 p1 = listen(TCP_SERVER_WS_WIFI), p2 = listen(TCP_SERVER_APK_WIFI);
    auto app_open = [&](peer_t &p, const char *id) -> u32 {
        EXPECT_TRUE(p.start_tls(p2));
        EXPECT_TRUE(p.opened());
        size_t before = rec.cnt(MOD_TERM, MOD_EVE_TERM_PDU_RX);
        p.send(wrap(std::string("<Request id=\"") + id + "\" source=\"phone\"/>"));
        EXPECT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, before + 1)) << log.all() << p.c.out;
        auto v = rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX);
        return v.empty() ? 0 : v.back().ses_id;
    };
    int seq = 0;
    // Routes an answer to "phone", a broadcast to the apps and a marker to each app's session;
    // what each app got before its marker: "answers/broadcasts", one digit per app. A phone's
    // session hears the family's broadcasts only once its name is bound.
    using app_t = std::pair<peer_t *, u32>;
    auto to_phone = [&](std::initializer_list<app_t> apps) {
        std::string what = "w" + std::to_string(++seq);
        route("<Response __com_target_family_apk=\"\" target=\"phone\" what=\"" + what + "\"/>");
        route("<Event __com_target_family_apk=\"\" all=\"" + what + "\"/>");
        for (const app_t &a : apps)
            route("<Event __com_target_family_apk=\"\" __com_target_ses=\"" + std::to_string(a.second) + "\" end=\"" + what + "\"/>");
        std::string ans, all;
        for (const app_t &a : apps) {
            const std::string got = a.first->recv_until("end=\"" + what + "\"");
            EXPECT_NE(got.find("end=\"" + what + "\""), std::string::npos) << "what is addressed to a session reaches it";
            ans += got.find("what=\"" + what + "\"") != std::string::npos ? '1' : '0';
            all += got.find("all=\"" + what + "\"") != std::string::npos ? '1' : '0';
        }
        return ans + "/" + all;
    };
    peer_t first, second;
    const u32 s1 = app_open(first, "1");
    const u32 s2 = app_open(second, "2");
    EXPECT_EQ(to_phone({{&first, s1}, {&second, s2}}), "00/00");      // claimed by both, bound to neither
    mod_com_client_name_set(s1, COM_SOURCE_APK_WIFI, "phone");
    EXPECT_EQ(to_phone({{&first, s1}, {&second, s2}}), "10/10");
    // the phone's INFO passes on its new connection: the name moves, the old one is closed
    mod_com_client_name_set(s2, COM_SOURCE_APK_WIFI, "phone");
    EXPECT_TRUE(first.closed());
    EXPECT_EQ(log.count("\"phone\" moved to session"), 1);
    EXPECT_EQ(to_phone({{&second, s2}}), "1/1");
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED, 1));
    EXPECT_EQ(rec.get(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED)[0].name, "");   // it held no name by then
    // a web client's name is not a phone's to take
    client_t web;
    ASSERT_TRUE(ws_open(web, p1));
    web.put(ws_frame(1, wrap("<Request id=\"w\"/>")));
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 3));
    const std::string web_name = attr(rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX).back().data, "source");
    const u32 web_ses = rec.get(MOD_TERM, MOD_EVE_TERM_PDU_RX).back().ses_id;
    mod_com_client_name_set(s2, COM_SOURCE_APK_WIFI, web_name.c_str());
    route("<Response __com_target_family_web=\"\" __com_target_family_apk=\"\" target=\"" + web_name + "\" what=\"web\"/>");
    EXPECT_EQ(attr(web.ws_msg(), "what"), "web");
    EXPECT_EQ(log.count("is a web client's"), 1);
    // the holder drops out (the engine's disconnect by name); a session that has ended binds nothing
    EXPECT_EQ(mod_com_client_disconnect("phone"), 1);
    EXPECT_EQ(mod_com_client_disconnect("nobody"), 0);
    EXPECT_TRUE(second.closed());
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED, 2));
    mod_com_client_name_set(s2, COM_SOURCE_APK_WIFI, "phone");
    EXPECT_EQ(mod_com_client_disconnect("phone"), 0);
    peer_t third;
    const u32 s3 = app_open(third, "3");
    EXPECT_EQ(to_phone({{&third, s3}}), "0/0");
    mod_com_client_name_set(s3, COM_SOURCE_APK_WIFI, "phone");
    EXPECT_EQ(to_phone({{&third, s3}}), "1/1");
    // the phone is deleted while its connection stays: unbound, it hears neither the phone's answers
    // nor the broadcasts (what is addressed to the session still reaches it) until it is bound again;
    // only the session that holds the name unbinds it, and a web client's name is never unbound
    EXPECT_EQ(mod_com_client_name_unbind(s2, "phone"), 0);
    EXPECT_EQ(to_phone({{&third, s3}}), "1/1");
    EXPECT_EQ(mod_com_client_name_unbind(s3, "phone"), 1);
    EXPECT_EQ(to_phone({{&third, s3}}), "0/0");
    EXPECT_EQ(mod_com_client_name_unbind(s3, "phone"), 0);
    mod_com_client_name_set(s3, COM_SOURCE_APK_WIFI, "phone");
    EXPECT_EQ(to_phone({{&third, s3}}), "1/1");
    EXPECT_EQ(mod_com_client_name_unbind(web_ses, web_name.c_str()), 0);
    route("<Response __com_target_family_web=\"\" target=\"" + web_name + "\" what=\"web2\"/>");
    EXPECT_EQ(attr(web.ws_msg(), "what"), "web2");
}

// A request and its answer pass no message through MOD_COM's thread: the session's thread hands
// the document to MOD_TERM, and MOD_TERM's answer is routed on its own thread to the session that
// asked (the local screen's and a web client's alike). Once the framework is down, the routing
// call refuses and the tree stays the caller's.
TEST_F(com, requests_and_answers_do_not_pass_through_mod_com_thread)
{
    rec.on_doc = [](mxml_node_t *doc) {
        mxml_node_t *r = mxmlFindElement(doc, doc, "Request", nullptr, nullptr, MXML_DESCEND);
        if (!r) r = doc;
        mxml_node_t *ans = mxmlNewElement(MXML_NO_PARENT, "Response");
        mxmlElementSetAttr(ans, "__com_target_family_web", "");
        mxmlElementSetAttr(ans, "id", mxmlElementGetAttr(r, "id"));
        mxmlElementSetAttr(ans, "target", mxmlElementGetAttr(r, "source"));
        if (!mod_com_doc_send(ans)) mxmlDelete(ans);
    };
    start();
    u16 p0 = listen(TCP_SERVER_WS_LOCAL), p1 = listen(TCP_SERVER_WS_WIFI);
    client_t local, web;
    ASSERT_TRUE(ws_open(local, p0));
    ASSERT_TRUE(ws_open(web, p1));
    ASSERT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_CONNECTED, 2));
    auto ask = [](client_t &c, const std::string &id) {
        c.put(ws_frame(1, wrap("<Request id=\"" + id + "\" source=\"x\" type=\"STATUS\"/>")));
        return attr(c.ws_msg(), "id");
    };
    ASSERT_EQ(ask(local, "first"), "first");
    // MOD_COM's own start-up messages handled first (a loaded machine may still hold one): its
    // queue empty and its count of handled messages still for a while
    mod_stat_t before = {}, after = {};
    ASSERT_TRUE(test_wait_until([&] {
        mod_stat_t a = {}, b = {};
        mod_stat_get(MOD_COM, &a);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mod_stat_get(MOD_COM, &b);
        before = b;
        return mod_msg_cnt_get(MOD_COM) == 0 && a.msg_cnt == b.msg_cnt;
    }, 10000));
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        const std::string id = std::to_string(i);
        EXPECT_EQ(ask(local, "l" + id), "l" + id);
        EXPECT_EQ(ask(web, "w" + id), "w" + id);
    }
    ASSERT_EQ(mod_stat_get(MOD_COM, &after), 1);
    EXPECT_EQ(after.msg_cnt, before.msg_cnt);
    // recorded once the stand-in has answered: the last one may trail its answer
    EXPECT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_PDU_RX, 41));
    EXPECT_EQ(rec.cnt(MOD_TERM, MOD_EVE_TERM_PDU_RX), 41u);
    mod_install(0);
    mxml_node_t *late = mxmlNewElement(MXML_NO_PARENT, "Response");
    mxmlElementSetAttr(late, "__com_target_family_web", "");
    EXPECT_EQ(mod_com_doc_send(late), 0);
    mxmlDelete(late);                           // still ours
}

// As many clients as fit beside the rooms of the tunnel and the cloud (half of them on the local
// screen's slot) send requests for a while; a MOD_TERM stand-in answers each one to its sender.
// Every answer must come back to the client that asked, none lost, nothing left over.
TEST_F(com, load_of_64_clients_loses_and_misroutes_nothing)
{
    rec.on_doc = [](mxml_node_t *doc) {
        mxml_node_t *r = mxmlFindElement(doc, doc, "Request", nullptr, nullptr, MXML_DESCEND);
        if (!r) r = doc;
        mxml_node_t *ans = mxmlNewElement(MXML_NO_PARENT, "Response");
        mxmlElementSetAttr(ans, "__com_target_family_web", "");
        mxmlElementSetAttr(ans, "id", mxmlElementGetAttr(r, "id"));
        mxmlElementSetAttr(ans, "target", mxmlElementGetAttr(r, "source"));
        mod_com_doc_t p = {.doc_hdl = tcp_data_hdl(ans)};
        mod_send(MOD_COM, MOD_EVE_COM_SEND, &p);
    };
    start();
    u16 p0 = listen(TCP_SERVER_WS_LOCAL), p1 = listen(TCP_SERVER_WS_WIFI);
    u32 heap = heap_get();
    const int secs = 5;             // the 60 s, shortened: the same paths, every second alike
    struct res_t {
        int sent = 0, got = 0, wrong = 0;
        bool ok = false;
    };
    constexpr u32 n_cl = TCP_SES_ALL_MAX - TCP_ROOM_TUNNEL - TCP_ROOM_CLOUD;
    std::vector<res_t> res(n_cl);
    std::atomic<int> ready{0};
    std::vector<std::thread> th;
    for (u32 i = 0; i < n_cl; i++)
        th.emplace_back([&, i] {
            client_t c;
            res_t &r = res[i];
            // the LAN's clients each from a host of its own: one host holds TCP_SES_ADR_MAX a slot
            const std::string src = "127.0.1." + std::to_string(i + 1);
            if (!ws_open(c, i % 2 ? p1 : p0, "127.0.0.1", i % 2 ? src.c_str() : nullptr)) return;
            ready++;
            auto start_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ready < (int)n_cl && std::chrono::steady_clock::now() < start_by)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
            std::string mine = "c" + std::to_string(i) + "-";
            while (std::chrono::steady_clock::now() < end || r.got < r.sent) {
                while (r.sent - r.got < 4 && std::chrono::steady_clock::now() < end)
                    c.put(ws_frame(1, wrap("<Request id=\"" + mine + std::to_string(r.sent++) + "\"/>")));
                std::string m = c.ws_msg(15000);
                if (m == "<none>") break;
                if (attr(m, "id").rfind(mine, 0) == 0) r.got++;
                else r.wrong++;
            }
            r.ok = true;
        });
    EXPECT_TRUE(test_wait_until([&] { return ready == (int)n_cl; }, 30000));
    client_t over;                  // one more is closed at once
    EXPECT_TRUE(over.open(p1));
    EXPECT_TRUE(over.closed());
    for (auto &t : th) t.join();
    int total = 0;
    for (u32 i = 0; i < n_cl; i++) {
        SCOPED_TRACE("client " + std::to_string(i));
        EXPECT_TRUE(res[i].ok);
        EXPECT_GT(res[i].sent, 0);
        EXPECT_EQ(res[i].got, res[i].sent);
        EXPECT_EQ(res[i].wrong, 0);
        total += res[i].got;
    }
    RecordProperty("answers", total);
    ASSERT_TRUE(test_wait_until([] { return ses_cnt() == 0; }, 20000));
    // what the ended sessions held is freed after their count drops: slow on a loaded machine
    EXPECT_TRUE(test_wait_until([&] { return heap_get() == heap; }, 30000))      // no session, frame or text left
        << heap_get() << " blocks on the heap, " << heap << " before the clients";
    // each end told to MOD_TERM once (a loaded machine may still hold some in its queue)
    EXPECT_TRUE(rec.wait(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED, n_cl, 30000));
    EXPECT_EQ(rec.cnt(MOD_TERM, MOD_EVE_TERM_CLIENT_DISCONNECTED), (size_t)n_cl);
}
