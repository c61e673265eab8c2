// e2e: terminal sessions under attack from the LAN, through the real panel and real clients. A
// client that claims a paired phone's id gets none of the phone's answers, before or after the
// phone reconnects; silent connections that fill the LAN's slots leave the local screen and the
// tunnel their room; a document or a message full of Requests is bounded and the local screen
// still answers; a flood of bad UTF-8 gives a bounded number of log lines.
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *OWNER_CODE = "59371", *PHONE = "PHONE-2";
constexpr int ANSWER_MS = 30000;        // generous: the machine is shared and the build sanitised

// Holds 32 connections to the phone port and 32 to the web port of the LAN address, silent,
// re-opening each one the panel closes, for the seconds given; prints "opened N reclaimed M" as
// it goes (M: closed by the panel after being held 2 s or more).
constexpr const char *HOLDER = R"(
import socket, sys, time
adr, secs = sys.argv[1], float(sys.argv[2])
targets = [(adr, 3333)] * 32 + [(adr, 14001)] * 32
socks = [None] * len(targets)
since = [0.0] * len(targets)
opened = reclaimed = 0
end = time.time() + secs
while time.time() < end:
    for i, t in enumerate(targets):
        s = socks[i]
        if s is not None:
            try:
                gone = s.recv(4096) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            if gone:
                s.close()
                socks[i] = None
                if time.time() - since[i] >= 2:
                    reclaimed += 1
        if socks[i] is None:
            s = socket.socket()
            s.settimeout(2)
            try:
                s.connect(t)
                s.setblocking(False)
                socks[i] = s
                since[i] = time.time()
                opened += 1
            except OSError:
                s.close()
    print("opened %d reclaimed %d" % (opened, reclaimed), flush=True)
    time.sleep(0.1)
print("done", flush=True)
)";

// A request id: a letter and a number (built without a string sum, which GCC 12 at -O3 takes for
// an overlapping copy).
std::string id_of(char c, int n)
{
    char b[16];
    snprintf(b, sizeof(b), "%c%d", c, n);
    return b;
}

class e2e_sec_sessions : public e2e::installed_panel {
protected:
    std::string udid;
    client_t screen;
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16; "
                                                    "UPDATE tbl_user SET code_str = '") + OWNER_CODE +
                                            "', name_str = 'Owner', app_ena_flg = 1 WHERE id = 2; "
                                            "INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, '" +
                                            PHONE + "', 'Phone', 2);"));
    }
    // Starts the panel and the local screen; the panel's UDID from the screen's STATUS.
    void up(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
        ASSERT_TRUE(e2e::wait_until([&] {
            client_t c;
            return c.ws(p.pid, LAN_ADR);
        }, 30000)) << p.out();
        ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
        const std::string st = ask(screen, "STATUS", "s0", "x", "P");
        udid = attr(st, "source");
        ASSERT_EQ(udid.size(), 33u) << st;
    }
    static std::string rq(const std::string &type, const std::string &id, const std::string &source, const std::string &target,
                          const std::string &body = "")
    {
        return "<Request id=\"" + id + "\" source=\"" + source + "\" target=\"" + target +
               "\" protocolVersion=\"1.0\" type=\"" + type + "\">" + body + "</Request>";
    }
    static std::string ask(client_t &c, const std::string &type, const std::string &id, const std::string &source,
                           const std::string &target, const std::string &body = "", int ms = ANSWER_MS)
    {
        c.send(framed(rq(type, id, source, target, body)));
        return c.next({"<Response", "id=\"" + id + "\""}, ms);
    }
    static std::string auth(const std::string &code)
    {
        return "<Authentication username=\"Owner\" password=\"" + code + "\"/>";
    }
    // The Responses a client got, of ids starting with prefix.
    static std::vector<std::string> answers(client_t &c, const std::string &prefix)
    {
        std::vector<std::string> v;
        for (const auto &d : c.all())
            if (d.rfind("<Response", 0) == 0 && attr(d, "id").rfind(prefix, 0) == 0) v.push_back(d);
        return v;
    }
};
}  // namespace

// A TLS client that claims the paired phone's id, before and after the phone's INFO, gets only
// its own refusals; the phone gets every answer of its own, and keeps them when it comes back on
// a new connection (the old one closed).
TEST_F(e2e_sec_sessions, a_phone_keeps_its_answers_from_an_impostor_and_across_a_reconnect)
{
    up();
    client_t impostor, phone, back;
    ASSERT_TRUE(impostor.tls_py(p.pid)) << impostor.c.buf;
    ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
    // who sends what, and what its answer holds: an error code, or "ok" for none
    static const struct {
        const char *name;
        char who;               // i(mpostor), p(hone), b(ack: the phone's new connection)
        const char *type, *id;
        bool good_code;
        const char *want;
    } steps[] = {
        {"the impostor's STATUS as the phone", 'i', "STATUS", "i1", false, "007"},
        {"the impostor's INFO with a wrong code", 'i', "INFO", "i2", false, "001"},
        {"the phone's INFO", 'p', "INFO", "p1", true, "ok"},
        {"the impostor's STATUS after it", 'i', "STATUS", "i3", false, "007"},
        {"the phone's STATUS", 'p', "STATUS", "p2", false, "ok"},
        {"the phone's INFO on a new connection", 'b', "INFO", "b1", true, "ok"},
        {"its STATUS there", 'b', "STATUS", "b2", false, "ok"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.who == 'b' && back.c.pid < 0) {
            ASSERT_TRUE(back.tls_py(p.pid)) << back.c.buf;
        }
        client_t &c = s.who == 'i' ? impostor : s.who == 'p' ? phone : back;
        const std::string body = std::string(s.type) == "INFO" ? auth(s.good_code ? OWNER_CODE : "11111") : "";
        const std::string a = ask(c, s.type, s.id, PHONE, udid, body);
        ASSERT_NE(a, "") << c.c.buf.substr(0, 300);
        EXPECT_EQ(elem(a, "ErrorCode"), std::string(s.want) == "ok" ? "<none>" : s.want) << a.substr(0, 300);
    }
    // every answer reached the connection that asked, and only it
    for (auto [c, own] : {std::pair<client_t *, const char *>{&impostor, "i"}, {&phone, "p"}, {&back, "b"}})
        for (const char *other : {"i", "p", "b"})
            if (std::string(other) != own) {
                EXPECT_TRUE(answers(*c, other).empty()) << own << " got " << other;
            }
    // the phone's old connection was closed when its new one passed INFO
    EXPECT_TRUE(phone.c.wait_for("closed\n", ANSWER_MS)) << phone.c.buf.substr(0, 300);
    EXPECT_TRUE(p.has("\"PHONE-2\" moved to session"));
    // the impostor is still refused, and the phone's new connection still served
    EXPECT_EQ(elem(ask(impostor, "STATUS", "i4", PHONE, udid), "ErrorCode"), "007");
    EXPECT_EQ(elem(ask(back, "STATUS", "b3", PHONE, udid), "ErrorCode"), "<none>");
}

// 64 silent connections to the LAN's phone and web ports, re-opened as the panel closes them:
// the local screen and the tunnel still connect and the screen's STATUS is answered, while the
// holder keeps opening.
TEST_F(e2e_sec_sessions, silent_lan_connections_leave_the_local_screen_and_the_tunnel_their_room)
{
    up();
    child_t holder;
    ASSERT_TRUE(holder.start(p.pid, {PY, "-c", HOLDER, LAN_ADR, "40"}));
    // the holder's last counts reach at least these
    auto counts_reach = [&](int opened, int reclaimed) {
        return e2e::wait_until([&] {
            holder.pump(10);
            size_t at = holder.buf.rfind("opened ");
            int o = 0, r = 0;
            return at != std::string::npos && sscanf(holder.buf.c_str() + at, "opened %d reclaimed %d", &o, &r) == 2 &&
                   o >= opened && r >= reclaimed;
        }, ANSWER_MS);
    };
    ASSERT_TRUE(counts_reach(64, 0)) << holder.buf.substr(holder.buf.size() > 200 ? holder.buf.size() - 200 : 0);
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        if (round == 2) {
            // the silent ones the LAN's share held were closed by the panel, and opened again
            ASSERT_TRUE(counts_reach(64 + 40, 40)) << holder.buf.substr(holder.buf.size() > 200 ? holder.buf.size() - 200 : 0);
        }
        client_t local, tunnel;
        ASSERT_TRUE(local.ws(p.pid, "127.0.0.1")) << local.c.buf;
        ASSERT_TRUE(tunnel.ws(p.pid, "127.0.0.2")) << tunnel.c.buf;
        EXPECT_NE(ask(local, "STATUS", id_of('l', round), "x", "P"), "") << local.c.buf.substr(0, 300);
        EXPECT_NE(ask(screen, "STATUS", id_of('s', round), "x", "P"), "");
        EXPECT_FALSE(tunnel.c.wait_for("closed\n", 100)) << tunnel.c.buf;
    }
    EXPECT_TRUE(p.has("did not finish its handshake"));
}

// A LAN client's burst in one document, or in one message of many documents, is bounded; the
// local screen's STATUS sent behind it is answered.
TEST_F(e2e_sec_sessions, a_burst_of_requests_is_bounded_and_the_local_screen_still_answers)
{
    up();
    std::string many_reqs = "<Requests>", many_docs;
    for (int i = 1; i <= 3000; i++) {
        many_reqs += rq("STATUS", id_of('a', i), "x", "P");
        many_docs += framed(rq("STATUS", id_of('b', i), "x", "P"));
    }
    many_reqs += "</Requests>";
    static const struct { const char *name, *prefix; bool one_doc; size_t answered; const char *last_error; } cases[] = {
        {"3,000 Requests in one document: 8 taken, the 9th answered 009", "a", true, 9, "009"},
        {"3,000 documents in one message: 8 taken", "b", false, 8, "<none>"},
    };
    client_t web;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        web.send(c.one_doc ? framed(many_reqs) : many_docs);
        const std::string sid = id_of('s', ++n);
        EXPECT_NE(ask(screen, "STATUS", sid, "x", "P"), "") << "the local screen's STATUS behind the burst";
        // the next document of the client comes after its burst
        const std::string mid = id_of('m', n);
        ASSERT_NE(ask(web, "STATUS", mid, "x", "P"), "");
        auto v = answers(web, c.prefix);
        EXPECT_EQ(v.size(), c.answered);
        if (!v.empty()) {
            EXPECT_EQ(elem(v.back(), "ErrorCode"), c.last_error) << v.back().substr(0, 300);
        }
    }
    EXPECT_TRUE(p.has("Requests in one document"));
    EXPECT_TRUE(p.has("documents in one frame"));
}

// Thousands of documents with bad UTF-8 from a web client and a phone connection: the line is
// printed once and the rest counted.
TEST_F(e2e_sec_sessions, a_flood_of_bad_utf8_gives_a_bounded_number_of_log_lines)
{
    up();
    client_t web, app;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
    ASSERT_TRUE(app.tls_py(p.pid)) << app.c.buf;
    const std::string bad = framed("<Bad v=\"\xff\"/>");
    std::string burst;
    for (int i = 0; i < 2000; i++) web.send(bad);
    for (int i = 0; i < 2000; i++) burst += bad;
    app.send(burst);
    // each client's next document is handled after its flood
    EXPECT_NE(ask(web, "STATUS", "w1", "x", "P"), "");
    EXPECT_NE(ask(app, "STATUS", "a1", PHONE, udid), "");
    const int lines = p.count("util_pnl_utf8_to_str: error parsing UTF8");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2);        // the first of the minute, and at most its count
}
