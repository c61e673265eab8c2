// e2e: terminal sessions under attack from the LAN, through the real panel and real clients. A
// client that claims a paired phone's id gets none of the phone's answers, before or after the
// phone reconnects; silent connections that fill the LAN's slots leave the local screen and the
// tunnel their room; a document or a message full of Requests is bounded and the local screen
// still answers; a flood of bad UTF-8 gives a bounded number of log lines; a phone deleted while
// connected hears nothing more; a full web slot takes a new client in the place of a silent one
// and keeps the logged-in one; hosts that reconnect at once leave the paired phone its INFO; a
// Request that is not well-formed is answered 009, and a WebSocket ping gets its pong; a checked
// phone's STATUS is answered without MOD_TERM's thread, and still checked.
#include <filesystem>
#include <list>
#include <sstream>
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

// From the host given, opens WEB WebSocket clients to the LAN address's web port and TLS clients
// to its phone port, each finishing its upgrade or its handshake if the panel lets it, then silent;
// prints "upgraded W handshaken T" once all have tried, then "open W T" (those still open) as it
// goes, for the seconds given.
constexpr const char *SILENT = R"(
import socket, ssl, sys, time
adr, src, web, tls, secs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
def conn(port):
    s = socket.create_connection((adr, port), timeout=10, source_address=(src, 0))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s
ws, ts = [], []
for i in range(web):
    try:
        s = conn(14001)
        s.sendall(b"GET / HTTP/1.1\r\nHost: panel\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        a = b""
        while b"\r\n\r\n" not in a:
            d = s.recv(4096)
            if not d:
                break
            a += d
        if b" 101 " in a:
            ws.append(s)
        else:
            s.close()
    except OSError:
        pass
for i in range(tls):
    try:
        s = ctx.wrap_socket(conn(3333))
        ts.append(s)
    except OSError:
        pass
print("upgraded %d handshaken %d" % (len(ws), len(ts)), flush=True)
def gone(s):
    s.setblocking(False)
    try:
        return s.recv(65536) == b""
    except (BlockingIOError, ssl.SSLWantReadError):
        return False
    except OSError:
        return True
end = time.time() + secs
while time.time() < end:
    ws = [s for s in ws if not gone(s)]
    ts = [s for s in ts if not gone(s)]
    print("open %d %d" % (len(ws), len(ts)), flush=True)
    time.sleep(0.2)
print("done", flush=True)
)";

// A client of the automation port (5556) or the IoT port (7001) from the host given that sends
// nothing, or for "iot-valid" a checksum-valid keep-alive answer at once, and connects again as soon
// as the panel closes it; prints "connected N" at each connection.
constexpr const char *SQUATTER = R"(
import socket, sys, time
adr, port, src, mode, secs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5])
n, end = 0, time.time() + secs
while time.time() < end:
    try:
        s = socket.create_connection((adr, port), timeout=2, source_address=(src, 0))
    except OSError:
        time.sleep(0.05)
        continue
    n += 1
    print("connected %d" % n, flush=True)
    if mode == "iot-valid":
        s.sendall(b"\x02pong\x03" + b"%02X" % (~(2 ^ 0x70 ^ 0x6f ^ 0x6e ^ 0x67 ^ 3) & 0xFF) + b"\x04")
    s.settimeout(0.5)
    while time.time() < end:
        try:
            if s.recv(4096) == b"":
                break
        except socket.timeout:
            if mode == "iot-valid":
                s.sendall(b"\x02pong\x03" + b"%02X" % (~(2 ^ 0x70 ^ 0x6f ^ 0x6e ^ 0x67 ^ 3) & 0xFF) + b"\x04")
        except OSError:
            break
    s.close()
    time.sleep(0.02)
print("done", flush=True)
)";

// TLS clients of the phone port from each host given, 8 a host, each connecting again as soon as
// the panel closes it (after a pause of 20 ms), for the seconds given; prints "handshakes N" as
// it goes.
constexpr const char *RECONNECT = R"(
import socket, ssl, sys, threading, time
adr, secs, srcs = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
n, lock, end = [0], threading.Lock(), time.time() + secs
def run(src):
    while time.time() < end:
        try:
            s = ctx.wrap_socket(socket.create_connection((adr, 3333), timeout=5, source_address=(src, 0)))
        except OSError:
            time.sleep(0.02)
            continue
        with lock:
            n[0] += 1
        s.settimeout(0.5)
        while time.time() < end:
            try:
                if s.recv(4096) == b"":
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        s.close()
        time.sleep(0.02)
for src in srcs:
    for i in range(8):
        threading.Thread(target=run, args=(src,), daemon=True).start()
while time.time() < end:
    with lock:
        print("handshakes %d" % n[0], flush=True)
    time.sleep(0.5)
print("done", flush=True)
)";

// The paired phone as the app does it, N times: a new TLS connection, its INFO (the document given
// in hex, its id "ID" made q0, q1, ...), the answer, the connection closed; prints "ok I" or
// "fail I why" for each, then "answered N".
constexpr const char *PHONE_INFO = R"(
import socket, ssl, sys, time
adr, n, doc = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
ok = 0
for i in range(n):
    rid, why, s = b'id="q%d"' % i, "no answer", None
    try:
        s = ctx.wrap_socket(socket.create_connection((adr, 3333), timeout=20))
        s.sendall(b"\x02" + doc.replace(b'id="ID"', rid) + b"\x03")
        got, end = b"", time.time() + 20
        while time.time() < end:
            at = got.find(rid)
            if at >= 0 and got.find(b"\x03", at) >= 0:
                why = "ok" if b"<ErrorCode>" not in got[got.rfind(b"\x02", 0, at):got.find(b"\x03", at)] else "refused"
                break
            d = s.recv(65536)
            if not d:
                why = "closed"
                break
            got += d
    except Exception as e:
        why = type(e).__name__
    if s:
        s.close()
    ok += why == "ok"
    print(("ok %d" % i) if why == "ok" else ("fail %d %s" % (i, why)), flush=True)
print("answered %d" % ok, flush=True)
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
    static std::string ask(client_t &c, const std::string &type, const std::string &id, const std::string &source,
                           const std::string &target, const std::string &body = "", int ms = ANSWER_MS)
    {
        c.send(framed(request(type, id, source, target, body)));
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
// a new connection (the old one closed). The impostor never passes INFO, so the panel closes its
// connections soon after their handshake: each of its steps comes on a connection of its own.
TEST_F(e2e_sec_sessions, a_phone_keeps_its_answers_from_an_impostor_and_across_a_reconnect)
{
    up();
    std::list<client_t> impostors;
    client_t phone, back;
    const auto impostor_new = [&]() -> client_t & {
        impostors.emplace_back();
        EXPECT_TRUE(impostors.back().tls_py(p.pid)) << impostors.back().c.buf;
        return impostors.back();
    };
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
        // the phone connects right before its INFO, as the app does
        if (s.who == 'b' && back.c.pid < 0) {
            ASSERT_TRUE(back.tls_py(p.pid)) << back.c.buf;
        }
        if (s.who == 'p' && phone.c.pid < 0) {
            ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
        }
        client_t &c = s.who == 'i' ? impostor_new() : s.who == 'p' ? phone : back;
        const std::string body = std::string(s.type) == "INFO" ? auth(s.good_code ? OWNER_CODE : "11111") : "";
        const std::string a = ask(c, s.type, s.id, PHONE, udid, body);
        ASSERT_NE(a, "") << c.c.buf.substr(0, 300);
        EXPECT_EQ(elem(a, "ErrorCode"), std::string(s.want) == "ok" ? "<none>" : s.want) << a.substr(0, 300);
    }
    // every answer reached the connection that asked, and only it
    std::vector<std::pair<client_t *, const char *>> all = {{&phone, "p"}, {&back, "b"}};
    for (client_t &i : impostors) all.push_back({&i, "i"});
    for (auto [c, own] : all)
        for (const char *other : {"i", "p", "b"})
            if (std::string(other) != own) {
                EXPECT_TRUE(answers(*c, other).empty()) << own << " got " << other;
            }
    for (client_t &i : impostors) EXPECT_EQ(answers(i, "i").size(), 1u);
    // the phone's old connection was closed when its new one passed INFO
    EXPECT_TRUE(phone.c.wait_for("closed\n", ANSWER_MS)) << phone.c.buf.substr(0, 300);
    EXPECT_TRUE(p.has("\"PHONE-2\" moved to session"));
    // the impostor is still refused, and the phone's new connection still served
    EXPECT_EQ(elem(ask(impostor_new(), "STATUS", "i4", PHONE, udid), "ErrorCode"), "007");
    EXPECT_EQ(elem(ask(back, "STATUS", "b3", PHONE, udid), "ErrorCode"), "<none>");
    // the impostor's connections, never checked, are closed by the panel; the phone's is not
    for (client_t &i : impostors) EXPECT_TRUE(i.c.wait_for("closed\n", ANSWER_MS)) << i.c.buf.substr(0, 300);
    EXPECT_EQ(back.c.buf.find("closed\n"), std::string::npos);
    EXPECT_NE(ask(back, "STATUS", "b4", PHONE, udid), "");
}

// 64 silent connections to the LAN's phone and web ports, re-opened as the panel closes them:
// the local screen and the tunnel still connect and the screen's STATUS is answered, while the
// holder keeps opening.
// The times MOD_TERM's thread has been woken (its voluntary context switches); -1 when the panel
// has no such thread.
static long term_thread_wakes(pid_t pid)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (e2e::read_file(e.path().string() + "/comm") != "MOD_TERM\n") continue;
        std::istringstream in(e2e::read_file(e.path().string() + "/status"));
        for (std::string l; std::getline(in, l);)
            if (l.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(l.substr(24));
    }
    return -1;
}

// A checked phone's STATUS is answered on its own session's thread, MOD_TERM's thread not woken
// for it, and checked as before: an impostor's is refused, and so is the phone's once it is
// disabled.
TEST_F(e2e_sec_sessions, a_phone_status_is_answered_without_waking_the_terminal_thread_and_still_checked)
{
    up();
    client_t phone, impostor;
    ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
    ASSERT_EQ(elem(ask(phone, "INFO", "p0", PHONE, udid, auth(OWNER_CODE)), "ErrorCode"), "<none>");
    ASSERT_TRUE(impostor.tls_py(p.pid)) << impostor.c.buf;
    EXPECT_EQ(elem(ask(impostor, "STATUS", "i0", PHONE, udid), "ErrorCode"), "007");
    const std::string one = "<Device>NONE</Device>";      // a device filter: no burst of Events
    ASSERT_EQ(elem(ask(phone, "STATUS", "w0", PHONE, udid, one), "ErrorCode"), "<none>");
    const long before = term_thread_wakes(p.pid);
    ASSERT_GE(before, 0);
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int N = 40;
    for (int i = 1; i <= N; i++) {
        SCOPED_TRACE(i);
        const std::string a = ask(phone, "STATUS", "s" + std::to_string(i), PHONE, udid, one);
        ASSERT_NE(a, "") << phone.c.buf.substr(0, 300);
        ASSERT_EQ(elem(a, "ErrorCode"), "<none>") << a.substr(0, 300);
    }
    const long during = term_thread_wakes(p.pid) - before;
    // its own timers and Events over as long again with no request (the requests are slower on a
    // loaded machine, and those wake-ups with them)
    const auto took = std::chrono::steady_clock::now() - t0;
    const long idle_from = term_thread_wakes(p.pid);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(took, std::chrono::seconds(20)));
    const long idle = term_thread_wakes(p.pid) - idle_from;
    // one wake-up a request when each went through MOD_TERM's thread
    EXPECT_LT(during - idle, N / 2) << during << " wake-ups with the requests, " << idle << " without";
    EXPECT_EQ(elem(ask(impostor, "STATUS", "i1", PHONE, udid), "ErrorCode"), "007");
    ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_apk SET ena_flg = 0 WHERE sn_str = '") + PHONE + "'"));
    EXPECT_EQ(elem(ask(phone, "STATUS", "d1", PHONE, udid, one), "ErrorCode"), "007");
}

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
        many_reqs += request("STATUS", id_of('a', i), "x", "P");
        many_docs += framed(request("STATUS", id_of('b', i), "x", "P"));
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
    // the paired phone proves itself first, as the app does (else its connection is closed)
    EXPECT_EQ(elem(ask(app, "INFO", "a0", PHONE, udid, auth(OWNER_CODE)), "ErrorCode"), "<none>");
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

// Phone connections that have not passed PAIRING or INFO, one that only claims the paired phone's
// id and one silent, hear no Event: not the arming, not the configuration with the user names, not
// INFO's refresh; what is addressed to them (their refusals) reaches them, and the panel closes
// them soon after their handshake. The paired phone, on its own connection, hears all of it.
TEST_F(e2e_sec_sessions, a_phone_connection_hears_events_only_once_its_phone_is_checked)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET texit = 0, area_ins_msk = 0, imq_ena_flg = 0;"));
    up();
    client_t claimer, silent, phone;
    ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
    EXPECT_EQ(elem(ask(phone, "INFO", "p1", PHONE, udid, auth(OWNER_CODE)), "ErrorCode"), "<none>");
    for (client_t *c : {&claimer, &silent}) ASSERT_TRUE(c->tls_py(p.pid)) << c->c.buf;
    EXPECT_EQ(elem(ask(claimer, "STATUS", "c1", PHONE, udid), "ErrorCode"), "007");
    const std::string cen = [&] {
        std::string t = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0");
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }();
    ASSERT_FALSE(cen.empty());
    // the screen arms area 1; the configuration is announced
    const std::string arm = ask(screen, "DEVICE_CMD", "s1", "x", "P",
                                "<Device>" + cen + "</Device><Command>C00101</Command><Arguments><Argument id=\"PIN\">" +
                                    OWNER_CODE + "</Argument><Argument id=\"AREAS\">1</Argument></Arguments>");
    EXPECT_EQ(elem(arm, "ErrorCode"), "<none>") << arm.substr(0, 300);
    ctl("term ind 58 -");
    static const struct { const char *name; std::vector<std::string> want; } events[] = {
        {"INFO's refresh: the central unit's state", {"<Event", "type=\"STATE\"", "<Device>" + cen + "</Device>"}},
        {"the arming", {"<Event", "<Device>" + cen + "</Device>", "<Area id=\"1\" st=\"2\""}},
        {"the configuration", {"<Event", "type=\"CONFIGURATION\""}},
    };
    for (const auto &e : events) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(e2e::wait_until([&] {
            for (const auto &d : phone.all()) {
                bool all = true;
                for (const auto &w : e.want) all = all && d.find(w) != std::string::npos;
                if (all) return true;
            }
            return false;
        }, ANSWER_MS)) << phone.c.buf.substr(0, 300);
    }
    // the others are closed, never checked; none of those Events came before
    for (client_t *c : {&claimer, &silent}) {
        EXPECT_TRUE(c->c.wait_for("closed\n", ANSWER_MS)) << c->c.buf.substr(0, 300);
        for (const auto &d : c->all()) EXPECT_EQ(d.rfind("<Event", 0), std::string::npos) << d.substr(0, 300);
    }
}

// The paired phone, deleted on its user's page while its connection stays open, hears no Event
// from then on and its next request is refused as an unknown phone's; the user's other phone
// still hears them.
TEST_F(e2e_sec_sessions, a_phone_deleted_while_connected_hears_nothing_more)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, 'PHONE-3', 'Other', 2);"));
    up();
    client_t phone, other;
    ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
    ASSERT_TRUE(other.tls_py(p.pid)) << other.c.buf;
    EXPECT_EQ(elem(ask(phone, "INFO", "p1", PHONE, udid, auth(OWNER_CODE)), "ErrorCode"), "<none>");
    EXPECT_EQ(elem(ask(other, "INFO", "o1", "PHONE-3", udid, auth(OWNER_CODE)), "ErrorCode"), "<none>");
    ask(screen, "MENU", "s1", "x", "P", std::string("<act>LOGIN</act><page>USER</page><par><code>") + OWNER_CODE + "</code></par>");
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}, ANSWER_MS), "") << screen.c.buf.substr(0, 300);
    const auto configurations = [](client_t &c) {
        int n = 0;
        for (const auto &d : c.all()) n += d.rfind("<Event", 0) == 0 && d.find("type=\"CONFIGURATION\"") != std::string::npos;
        return n;
    };
    // while paired the phone hears the configuration's Event
    ctl("term ind 58 -");
    ASSERT_TRUE(e2e::wait_until([&] { return configurations(phone) == 1 && configurations(other) == 1; }, ANSWER_MS))
        << phone.c.buf.substr(0, 300);
    const size_t heard = phone.all().size();
    std::string apk = e2e::sql(db(), std::string("SELECT id FROM tbl_apk WHERE sn_str = '") + PHONE + "'");
    apk = apk.empty() ? apk : apk.substr(0, apk.size() - 1);
    const std::string save = ask(screen, "MENU", "s2", "x", "P",
                                 "<act>SAVE</act><page>USER</page><par><item id=\"1\"><id>2</id><apk_list><apk id=\"" + apk +
                                     "\" name=\"Phone\" deleted=\"1\"/></apk_list></item></par>");
    EXPECT_EQ(elem(save, "res"), "SAVED") << save.substr(0, 300);
    EXPECT_TRUE(p.wait_log("no longer served", ANSWER_MS)) << p.out();
    // the next configuration's Event reaches the user's other phone, not the deleted one
    const int other_had = configurations(other);
    ctl("term ind 58 -");
    EXPECT_TRUE(e2e::wait_until([&] { return configurations(other) > other_had; }, ANSWER_MS)) << other.c.buf.substr(0, 300);
    EXPECT_EQ(elem(ask(phone, "STATUS", "p2", PHONE, udid), "ErrorCode"), "007");
    EXPECT_EQ(elem(ask(other, "STATUS", "o2", "PHONE-3", udid), "ErrorCode"), "<none>");
    const auto docs = phone.all();
    for (size_t i = heard; i < docs.size(); i++) EXPECT_EQ(docs[i].rfind("<Event", 0), std::string::npos) << docs[i].substr(0, 300);
}

// The automation ports (5555 in WebSocket messages, 5556 raw) and the IoT port (7001) close a
// client that has not logged in, or not sent a first valid message (the IoT gateway is asked at
// once with a keep-alive), within its first seconds; a client that does stays past them. The local
// screen answers all along.
TEST_F(e2e_sec_sessions, silent_clients_of_the_automation_and_iot_ports_are_closed)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET zel_automation_ena_flg = 1, zel_iot_ena_flg = 1;"));
    up();
    constexpr const char *ZEL_PEER = PANEL_SOURCE_DIR "/tests/network/zel_peer.py";
    const std::string ws_url = std::string("ws://") + LAN_ADR + ":5555/";
    const struct {
        const char *name;
        std::vector<std::string> peer;     // zel_peer.py's arguments
        std::vector<std::string> say;      // its lines once open
        bool again;                        // said again and again while it waits
        bool kept;
    } cases[] = {
        {"5555, no WebSocket upgrade", {"raw", LAN_ADR, "5555"}, {}, false, false},
        {"5555, upgraded, no login", {"ws", ws_url}, {}, false, false},
        {"5556, silent", {"raw", LAN_ADR, "5556"}, {}, false, false},
        {"5556, a wrong code", {"raw", LAN_ADR, "5556"}, {"req 1 X|H0||11111|0"}, false, false},
        {"5556, keep-alives and logouts, again and again", {"raw", LAN_ADR, "5556"}, {"req 1 ?|H0", "req 2 x|H0"}, true, false},
        {"5556, logs in", {"raw", LAN_ADR, "5556"}, {std::string("req 1 X|H0||") + OWNER_CODE + "|0"}, false, true},
        {"7001, silent gateway", {"iot", LAN_ADR, "7001"}, {}, false, false},
        {"7001, bad checksums, again and again", {"iot", LAN_ADR, "7001"}, {"badcks pong"}, true, false},
        {"7001, a gateway that answers the keep-alive", {"iot", LAN_ADR, "7001"}, {"dp pong "}, false, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        child_t peer;
        std::vector<std::string> av = {PY, ZEL_PEER};
        av.insert(av.end(), c.peer.begin(), c.peer.end());
        // the ports listen once the network is up
        ASSERT_TRUE(e2e::wait_until([&] {
            peer.stop();
            peer.buf.clear();
            return peer.start(p.pid, av) && peer.wait_for("open\n", 3000) && !peer.wait_for("closed\n", 200);
        }, ANSWER_MS)) << peer.buf;
        if (c.peer[0] == "iot") {
            EXPECT_TRUE(peer.wait_for("dp ping||", ANSWER_MS)) << "asked at once: " << peer.buf;
        }
        auto say = [&] {
            for (const auto &l : c.say) peer.write_in(l + "\n");
        };
        say();
        if (!c.kept) {
            // closed within its first seconds, long before the silences of a logged-in client
            // (30 s) or a gateway (50 s)
            auto said = std::chrono::steady_clock::now();
            EXPECT_TRUE(e2e::wait_until([&] {
                peer.pump(10);
                if (c.again && std::chrono::steady_clock::now() - said > std::chrono::seconds(1)) {
                    say();
                    said = std::chrono::steady_clock::now();
                }
                return peer.buf.find("closed\n") != std::string::npos;
            }, ANSWER_MS)) << peer.buf.substr(0, 300);
        } else if (c.peer[0] == "raw") {
            // past its first seconds (skipped ahead), its keep-alives answered all along
            ASSERT_TRUE(peer.wait_for("frame c|1|X|C|1", ANSWER_MS)) << peer.buf;
            for (int i = 0; i < 12; i++) {
                ctl("clock skip 1000");
                peer.write_in("req " + std::to_string(10 + i) + " ?|H0\n");
            }
            EXPECT_TRUE(peer.wait_for("frame c|21|?|C|1", ANSWER_MS)) << peer.buf;
            EXPECT_EQ(peer.buf.find("closed\n"), std::string::npos) << peer.buf;
            peer.write_in("close\n");
        } else {
            // the next keep-alive, 20 s on
            const size_t first = peer.buf.find("dp ping||");
            EXPECT_TRUE(e2e::wait_until([&] {
                ctl("clock skip 1000");
                peer.pump(10);
                return peer.buf.find("dp ping||", first + 1) != std::string::npos;
            }, ANSWER_MS)) << peer.buf;
            EXPECT_EQ(peer.buf.find("closed\n"), std::string::npos) << peer.buf;
            peer.write_in("close\n");
        }
        EXPECT_NE(ask(screen, "STATUS", id_of('s', ++n), "x", "P"), "") << "the local screen";
    }
    EXPECT_GE(p.count("did not finish its handshake"), 1);
    EXPECT_GE(p.count("silent, client dropped"), 3);
    EXPECT_GE(p.count("gateway silent, dropped"), 1);
}

// One host's 32 silent web clients that finish their upgrade and 23 silent TLS clients that finish
// their handshake: the host holds its share of each slot only, so a web client of another host and
// the paired phone are served at once; the host's idle web pages keep their sessions, its phone
// connections that never pass PAIRING or INFO are closed.
TEST_F(e2e_sec_sessions, silent_sessions_of_one_host_leave_the_lan_its_clients)
{
    up();
    child_t holder;
    ASSERT_TRUE(holder.start(p.pid, {PY, "-c", SILENT, LAN_ADR, "127.0.0.50", "32", "23", "60"}));
    ASSERT_TRUE(holder.wait_for("handshaken", ANSWER_MS)) << holder.buf;
    int upgraded = 0, handshaken = 0;
    ASSERT_EQ(sscanf(holder.buf.c_str() + holder.buf.find("upgraded"), "upgraded %d handshaken %d", &upgraded, &handshaken), 2);
    EXPECT_EQ(upgraded, 8) << "one host's share of the web slot";
    EXPECT_EQ(handshaken, 8) << "one host's share of the phone slot";
    // served at once beside them: a web client of another host and the paired phone
    client_t web, phone;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
    EXPECT_EQ(elem(ask(web, "STATUS", "w1", "x", "P"), "ErrorCode"), "<none>");
    ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
    EXPECT_EQ(elem(ask(phone, "INFO", "p1", PHONE, udid, auth(OWNER_CODE)), "ErrorCode"), "<none>");
    // the host's phone connections are closed, its idle web pages are not
    const auto open_counts = [&](int *w, int *t) {
        holder.pump(10);
        const size_t at = holder.buf.rfind("open ");
        return at != std::string::npos && sscanf(holder.buf.c_str() + at, "open %d %d", w, t) == 2;
    };
    int w = -1, t = -1;
    EXPECT_TRUE(e2e::wait_until([&] { return open_counts(&w, &t) && t == 0; }, ANSWER_MS)) << holder.buf.substr(0, 300);
    EXPECT_EQ(w, 8) << "idle web pages keep their sessions";
    EXPECT_TRUE(p.has("127.0.0.50 holds 8 sessions on slot 1"));
    EXPECT_TRUE(p.has("had no successful PAIRING or INFO"));
    // the web client and the phone are still served
    EXPECT_EQ(elem(ask(web, "STATUS", "w2", "x", "P"), "ErrorCode"), "<none>");
    EXPECT_EQ(elem(ask(phone, "STATUS", "p2", PHONE, udid), "ErrorCode"), "<none>");
}

// A host without a code that reconnects to the automation port at once after each drop does not
// keep the real client from logging in; a host that reconnects to the IoT port and sends valid
// messages does not keep the bound gateway out, and a bus frame from any host but the gateway's
// commands nothing (its scene would arm the panel and command another device).
TEST_F(e2e_sec_sessions, squatters_keep_neither_the_automation_client_nor_the_gateway_out)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET zel_automation_ena_flg = 1, zel_iot_ena_flg = 1, area_ins_msk = 0, texit = 0;"
                                    "UPDATE tbl_dev SET ena_flg = 1 WHERE subcategory_str = 'IOT001' AND sn_str IN ('0003', '0007');"));
    const std::string plug = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'IOT001' AND sn_str = '0003'");
    ASSERT_FALSE(plug.empty());
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_scene (tag_str, name_str, trig_eve_flg, trig_eve) VALUES ('S90', 'gw', 1, " +
                                        plug.substr(0, plug.size() - 1) + ");"
                                    "UPDATE tbl_scene SET tag_str = 'S' || id WHERE name_str = 'gw';"
                                    "INSERT INTO tbl_scene_par (scene_id, ord, dev_id, dev_cmd_str, dev_par_str, delay_sec) "
                                    "SELECT s.id, 1, (SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0), "
                                    "'C00101', '1', 0 FROM tbl_scene s WHERE name_str = 'gw' UNION ALL "
                                    "SELECT s.id, 2, (SELECT id FROM tbl_dev WHERE subcategory_str = 'IOT001' AND sn_str = '0007'), "
                                    "'C1', '', 0 FROM tbl_scene s WHERE name_str = 'gw';"));
    up();
    constexpr const char *ZEL_PEER = PANEL_SOURCE_DIR "/tests/network/zel_peer.py";
    // a peer of zel_peer.py, once its port listens
    const auto peer_open = [&](child_t &c, std::vector<std::string> args) {
        std::vector<std::string> av = {PY, ZEL_PEER};
        av.insert(av.end(), args.begin(), args.end());
        return e2e::wait_until([&] {
            c.stop();
            c.buf.clear();
            return c.start(p.pid, av) && c.wait_for("open\n", 3000) && !c.wait_for("closed\n", 200);
        }, ANSWER_MS);
    };
    // ---- 5556: the squatter reconnects at once; the real client logs in, three times over ----
    {
        child_t real;
        ASSERT_TRUE(peer_open(real, {"raw", LAN_ADR, "5556"})) << real.buf;      // the port listens
        real.stop();
        child_t squatter;
        ASSERT_TRUE(squatter.start(p.pid, {PY, "-c", SQUATTER, LAN_ADR, "5556", "127.0.0.60", "silent", "120"}));
        ASSERT_TRUE(squatter.wait_for("connected 2\n", ANSWER_MS)) << squatter.buf;
        for (int round = 1; round <= 3; round++) {
            SCOPED_TRACE(round);
            child_t cli;
            ASSERT_TRUE(cli.start(p.pid, {PY, ZEL_PEER, "raw", LAN_ADR, "5556"}));
            ASSERT_TRUE(cli.wait_for("open\n", ANSWER_MS)) << cli.buf;
            cli.write_in(std::string("req 1 X|H0||") + OWNER_CODE + "|0\n");
            EXPECT_TRUE(cli.wait_for("frame c|1|X|C|1|", ANSWER_MS)) << cli.buf;
            // the squatter, connecting again meanwhile, is turned away; the client is served
            const size_t seen = squatter.buf.size();
            EXPECT_TRUE(e2e::wait_until([&] {
                squatter.pump(10);
                return squatter.buf.find("connected", seen) != std::string::npos;
            }, ANSWER_MS)) << squatter.buf.substr(seen);
            cli.write_in("req 2 ?|H0\n");
            EXPECT_TRUE(cli.wait_for("frame c|2|?|C|1", ANSWER_MS)) << cli.buf;
            EXPECT_EQ(cli.buf.find("closed\n"), std::string::npos) << cli.buf;
            cli.write_in("close\n");
        }
    }
    // ---- 7001: the gateway speaks first and is bound; a squatter of another host sends valid
    // messages and reconnects at once; the gateway comes back and is served ----
    child_t gw;
    ASSERT_TRUE(peer_open(gw, {"iot", LAN_ADR, "7001"})) << gw.buf;
    gw.write_in("dp pong \n");
    ASSERT_TRUE(p.wait_log("the link is bound to the gateway at 127.0.0.1", ANSWER_MS)) << p.out();
    child_t squatter;
    ASSERT_TRUE(squatter.start(p.pid, {PY, "-c", SQUATTER, LAN_ADR, "7001", "127.0.0.61", "iot-valid", "120"}));
    ASSERT_TRUE(squatter.wait_for("connected 3\n", ANSWER_MS)) << squatter.buf;
    EXPECT_EQ(gw.buf.find("closed\n"), std::string::npos) << gw.buf;
    gw.write_in("close\n");
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        child_t back;
        ASSERT_TRUE(back.start(p.pid, {PY, ZEL_PEER, "iot", LAN_ADR, "7001"}));
        EXPECT_TRUE(back.wait_for("dp ping||", ANSWER_MS)) << back.buf;
        back.write_in("dp pong \n");
        const size_t seen = squatter.buf.size();
        EXPECT_TRUE(e2e::wait_until([&] {
            squatter.pump(10);
            return squatter.buf.find("connected", seen) != std::string::npos;
        }, ANSWER_MS)) << squatter.buf.substr(seen);
        EXPECT_EQ(back.buf.find("closed\n"), std::string::npos) << back.buf;
        if (round == 2) {
            // a bus frame from another host: nothing armed, nothing sent to the other device
            child_t other;
            ASSERT_TRUE(other.start(p.pid, {PY, ZEL_PEER, "iot", LAN_ADR, "7001", "127.0.0.62"}));
            other.write_in("zbm 3\n");
            EXPECT_TRUE(other.wait_for("closed\n", ANSWER_MS)) << other.buf;
            // the gateway's own frame: its answer proves the other's would have come before
            back.write_in("zbm 3\n");
            EXPECT_TRUE(back.wait_for("dp zbm|1|780DFF01F052450001FFFF07F91D", ANSWER_MS)) << back.buf << p.out();
            EXPECT_EQ(back.buf.find("dp zbm|"), back.buf.rfind("dp zbm|")) << "one command, the gateway's";
            EXPECT_EQ(p.count("indicator 3"), 1) << p.out();
            EXPECT_TRUE(armed_wait(true)) << "the gateway's scene arms";
        }
        back.write_in("close\n");
    }
    EXPECT_TRUE(p.has("is not the gateway of the link"));
    // after a restart the link is still bound: another host that comes first is closed, the
    // gateway is served
    squatter.stop();
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    child_t first;
    EXPECT_TRUE(e2e::wait_until([&] {
        first.stop();
        first.buf.clear();
        return first.start(p.pid, {PY, ZEL_PEER, "iot", LAN_ADR, "7001", "127.0.0.61"}) && first.wait_for("open\n", 3000) &&
               first.wait_for("closed\n", 3000);
    }, ANSWER_MS)) << first.buf;
    child_t again;
    ASSERT_TRUE(again.start(p.pid, {PY, ZEL_PEER, "iot", LAN_ADR, "7001"}));
    EXPECT_TRUE(again.wait_for("dp ping||", ANSWER_MS)) << again.buf;
    again.write_in("zbm 3\n");
    EXPECT_TRUE(again.wait_for("dp zbm|1|780DFF01F052450001FFFF07F91D", ANSWER_MS)) << again.buf << p.out();
    EXPECT_TRUE(p.has("is not the gateway of the link"));
    EXPECT_FALSE(p.has("the link is bound")) << "bound before the restart, not again";
}

// Five hosts each open 9 silent WebSocket upgrades on the web port; one more host's web clients
// are served all the same, each in the place of one of the silent ones, while the owner's web
// session, logged in from the first of those hosts and silent since, is kept throughout.
TEST_F(e2e_sec_sessions, a_full_web_slot_takes_a_new_client_and_keeps_the_logged_in_one)
{
    up();
    client_t owner;
    ASSERT_TRUE(owner.ws_from(p.pid, LAN_ADR, "127.0.0.50")) << owner.c.buf;
    ask(owner, "MENU", "o1", "x", "P", std::string("<act>LOGIN</act><page>USER</page><par><code>") + OWNER_CODE + "</code></par>");
    ASSERT_NE(owner.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}, ANSWER_MS), "") << owner.c.buf.substr(0, 300);
    std::vector<std::unique_ptr<child_t>> holders;
    for (int h = 0; h < 5; h++) {
        holders.push_back(std::make_unique<child_t>());
        ASSERT_TRUE(holders.back()->start(p.pid, {PY, "-c", SILENT, LAN_ADR, "127.0.0.5" + std::to_string(h), "9", "0", "600"}));
    }
    // the silent sessions still open, all hosts together
    const auto held = [&] {
        int sum = 0;
        for (auto &c : holders) {
            c->pump(10);
            const size_t at = c->buf.rfind("open ");
            int w = 0, t = 0;
            if (at == std::string::npos || sscanf(c->buf.c_str() + at, "open %d %d", &w, &t) != 2) return -1;
            sum += w;
        }
        return sum;
    };
    // the slot is full: the owner's session and 31 silent ones
    ASSERT_TRUE(e2e::wait_until([&] { return held() == 31; }, ANSWER_MS)) << held();
    std::list<client_t> news;
    static const struct { const char *name, *id; } cases[] = {
        {"a new web client", "n1"}, {"a second one", "n2"}, {"a third one", "n3"},
    };
    int want = 31;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        news.emplace_back();
        ASSERT_TRUE(news.back().ws_from(p.pid, LAN_ADR, "127.0.0.210")) << news.back().c.buf;
        EXPECT_EQ(elem(ask(news.back(), "STATUS", c.id, "x", "P"), "ErrorCode"), "<none>");
        // in the place of one silent session; nothing else was closed
        --want;
        EXPECT_TRUE(e2e::wait_until([&] { return held() == want; }, ANSWER_MS)) << held();
    }
    EXPECT_TRUE(p.has("gives its place to"));          // once a minute: the fill itself made some
    // the owner's session is kept, logged in, and the new clients still served
    EXPECT_EQ(owner.c.buf.find("closed\n"), std::string::npos);
    EXPECT_EQ(elem(ask(owner, "STATUS", "o2", "x", "P"), "ErrorCode"), "<none>");
    for (client_t &n : news) EXPECT_EQ(n.c.buf.find("closed\n"), std::string::npos);
    EXPECT_EQ(elem(ask(news.front(), "STATUS", "n4", "x", "P"), "ErrorCode"), "<none>");
}

// Four hosts x 8 TLS sessions on the phone port that connect again as soon as the panel closes
// them, also with the web slot held by four more hosts: the paired phone's INFO, each on a new
// connection as the app makes it, is answered at least 49 times in 50.
TEST_F(e2e_sec_sessions, hosts_that_reconnect_at_once_leave_the_paired_phone_its_info)
{
    up();
    const std::string info = hex(request("INFO", "ID", PHONE, udid, auth(OWNER_CODE)));
    static const struct { const char *name; bool web_held; } cases[] = {
        {"four hosts reconnecting on the phone port", false},
        {"... and the web slot held by four more", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<child_t>> web;
        for (int h = 0; c.web_held && h < 4; h++) {
            web.push_back(std::make_unique<child_t>());
            ASSERT_TRUE(web.back()->start(p.pid, {PY, "-c", SILENT, LAN_ADR, "127.0.0.7" + std::to_string(h), "8", "0", "600"}));
            ASSERT_TRUE(web.back()->wait_for("upgraded 8", ANSWER_MS)) << web.back()->buf;
        }
        child_t squat;
        ASSERT_TRUE(squat.start(p.pid, {PY, "-c", RECONNECT, LAN_ADR, "600", "127.0.0.60", "127.0.0.61", "127.0.0.62", "127.0.0.63"}));
        // they hold the slot and have been closed and come back: twice the slot's handshakes
        ASSERT_TRUE(e2e::wait_until([&] {
            squat.pump(10);
            const size_t at = squat.buf.rfind("handshakes ");
            int n = 0;
            return at != std::string::npos && sscanf(squat.buf.c_str() + at, "handshakes %d", &n) == 1 && n >= 64;
        }, 3 * ANSWER_MS)) << squat.buf.substr(squat.buf.size() > 200 ? squat.buf.size() - 200 : 0);
        child_t phone;
        ASSERT_TRUE(phone.start(p.pid, {PY, "-c", PHONE_INFO, LAN_ADR, "50", info}));
        ASSERT_TRUE(phone.wait_for("answered ", 50 * ANSWER_MS)) << phone.buf;
        int answered = 0;
        ASSERT_EQ(sscanf(phone.buf.c_str() + phone.buf.find("answered "), "answered %d", &answered), 1);
        EXPECT_GE(answered, 49) << phone.buf;
        if (kill(squat.pid, SIGKILL) == 0) waitpid(squat.pid, nullptr, 0);
        squat.pid = -1;
        for (auto &w : web)
            if (kill(w->pid, SIGKILL) == 0) {
                waitpid(w->pid, nullptr, 0);
                w->pid = -1;
            }
    }
    EXPECT_TRUE(p.has("gives its place to"));
}

// A Request holding a character reference XML forbids (&#27;), and a USER SAVE with such a name,
// are answered ERROR 009 on the web port and the local screen, and the session goes on; a
// WebSocket ping is answered with its pong.
TEST_F(e2e_sec_sessions, a_request_that_is_not_well_formed_is_answered_and_a_ping_ponged)
{
    up();
    client_t web;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
    static const struct { const char *name, *type, *body; } cases[] = {
        {"a STATUS holding &#27;", "STATUS", "<x>&#27;</x>"},
        {"a USER SAVE with such a name", "MENU",
         "<act>SAVE</act><page>USER</page><par><item id=\"1\"><id>2</id><name>A&#27;B</name></item></par>"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (client_t *cl : {&web, &screen}) {
            const std::string a = ask(*cl, c.type, id_of('e', ++n), "x", "P", c.body);
            EXPECT_EQ(elem(a, "ErrorCode"), "009") << a.substr(0, 300);
            EXPECT_EQ(attr(a, "type"), "ERROR") << a.substr(0, 300);
        }
    }
    EXPECT_EQ(e2e::sql(db(), "SELECT name_str FROM tbl_user WHERE id = 2"), "Owner\n") << "nothing saved";
    // the sessions go on
    EXPECT_EQ(elem(ask(web, "STATUS", "w1", "x", "P"), "ErrorCode"), "<none>");
    web.c.write_in("ping\n");
    EXPECT_TRUE(web.c.wait_for("pong\n", ANSWER_MS)) << web.c.buf.substr(0, 300);
    EXPECT_EQ(web.c.buf.find("closed\n"), std::string::npos);
}
