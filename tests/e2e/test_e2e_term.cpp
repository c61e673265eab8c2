// e2e: terminal clients of the real panel, in its network namespace: WebSocket clients on the local
// address and on the LAN address (14001), phone apps over TLS (3333) with Python and openssl
// s_client. The version frame, Requests that get no answer, the ERROR of an unknown phone, the
// sessions STATE, the mains STATE for web clients only, the central unit's STATE and the ALARM
// Event of a keyfob arming and a door contact's alarm, with their ids, clock and alarm memory (none
// of them for a phone that has not authenticated); and a
// flood of malformed documents that leaves the panel's memory where it was.
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

class e2e_term : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, imq_ena_flg = 0;"));
    }
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                                        "ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn +
                                        "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id, tag_str = 'AL' || printf('%03d', id) WHERE sn_str = '" +
                                        sn + "';"));
        return dev_par_add(sn, par);
    }
    std::string tag(const std::string &sub)
    {
        std::string t = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE subcategory_str = '" + sub + "' AND del_flg = 0 AND ord = 0");
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }
    // Starts the panel and waits for its local and LAN WebSocket servers.
    void start(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
        for (const char *adr : {"127.0.0.1", LAN_ADR})
            ASSERT_TRUE(e2e::wait_until([&] {
                client_t c;
                return c.ws(p.pid, adr);
            }, 30000)) << adr << "\n" << p.out();
    }
};
}   // namespace

TEST_F(e2e_term, clients_get_answers_refusals_and_events)
{
    int fob = device("ALA007", "0A0B0C0D", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});       // key 1 arms, 2 disarms area 1
    int door = device("ALA010", "12345678", {{58, 1}, {59, 2}});         // a door contact in area 1
    (void)fob;
    start();
    const std::string cen = tag("ALA001"), pow = tag("ALA101"), ses = tag("ALA103"), door_tag = tag("ALA010");
    ASSERT_FALSE(cen.empty());
    ctl("radio add 0A0B0C0D keyfob");
    ctl("radio add 12345678 door");

    // the local screen: the version frame, then the sessions STATE (the screen is not counted)
    client_t screen;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    std::string v = screen.next({}, 20000);
    EXPECT_EQ(v.substr(0, 1), "V") << v;
    EXPECT_NE(screen.next({"<Device>" + ses + "</Device><State>S10301</State>"}), "") << screen.c.buf;
    // no answer to a Request without protocolVersion, nor to one of type FOO
    screen.send(framed("<Request id=\"1\" source=\"s\" target=\"P\" type=\"STATUS\"/>") +
                framed("<Request id=\"2\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"FOO\"/>"));

    // a web client on the LAN: the others are told of the second session, then of its leaving
    {
        client_t web;
        ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
        EXPECT_EQ(web.next({}).substr(0, 1), "V");
        EXPECT_NE(screen.next({"<Device>" + ses + "</Device><State>S10302</State>"}), "") << screen.c.buf;
        web.close_it();
        EXPECT_NE(screen.next({"<Device>" + ses + "</Device><State>S10301</State>"}), "") << screen.c.buf;
    }
    for (const auto &d : screen.all()) EXPECT_EQ(d.find("<Response"), std::string::npos) << d;

    // an unknown phone over TLS, with Python and with openssl: ERROR 007 with the catalogue's text
    client_t app, app2;
    ASSERT_TRUE(app.tls_py(p.pid)) << app.c.buf;
    ASSERT_TRUE(app2.tls_openssl(p.pid));
    const char *names[2] = {"PHONE_PY", "PHONE_OSSL"};
    client_t *apps[2] = {&app, &app2};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        apps[i]->send(framed(std::string("<Request id=\"q1\" source=\"") + names[i] +
                             "\" target=\"PANEL\" protocolVersion=\"1.0\" type=\"STATUS\"><Authentication/></Request>"));
        std::string e = apps[i]->next({"<Response"}, 20000);
        EXPECT_EQ(attr(e, "type"), "ERROR") << e << apps[i]->c.buf;
        EXPECT_EQ(attr(e, "id"), "q1");
        EXPECT_EQ(attr(e, "target"), names[i]);
        EXPECT_EQ(attr(e, "protocolVersion"), "<none>");
        EXPECT_EQ(e.find("__com_"), std::string::npos) << e;
        EXPECT_EQ(elem(e, "ErrorCode"), "007");
        EXPECT_EQ(elem(e, "ErrorMsg"), "Not allowed for this phone or panel");
    }

    // mains off: the power supply's STATE for the web clients only
    ctl("mains off");
    std::string m = screen.next({"<Device>" + pow + "</Device><State>S10101</State>"});
    EXPECT_NE(m, "") << screen.c.buf;
    EXPECT_EQ(attr(m, "type"), "STATE");
    ctl("mains on");                            // no power-down of the board meanwhile

    // the keyfob arms area 1 (of four): the central unit's STATE with its areas
    ctl("keyfob 0A0B0C0D press 1");
    const std::string armed = "<Device>" + cen + "</Device><State>S00122</State><Areas><Area id=\"1\" st=\"2\"";
    EXPECT_NE(screen.next({armed}), "") << screen.c.buf << p.out();
    EXPECT_TRUE(armed_wait(true));
    // the door opens: the ALARM Event for the web clients, then the kept alarm on the central unit
    ctl("radio 12345678 open");
    std::string al = screen.next({"type=\"ALARM\"", "<Device>" + door_tag + "</Device>"});
    EXPECT_NE(al, "") << screen.c.buf << p.out();
    // neither Event reaches the unknown phones, which the panel closes soon after their handshake
    // since they never pass PAIRING or INFO: what they got before is all there is
    EXPECT_TRUE(app.c.wait_for("closed\n", 30000)) << app.c.buf;
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        for (const auto &d : apps[i]->all()) EXPECT_EQ(d.find("<Event"), std::string::npos) << d;
    }
    EXPECT_NE(screen.next({"<Device>" + cen + "</Device><State>S00127</State><Areas><Area id=\"1\" st=\"3\""}), "")
        << screen.c.buf;
    // the Event's clock is the simulated clock, its local form in the panel's zone
    const u_int32_t now = static_cast<u_int32_t>(std::stoul("0" + e2e::ctl(p, "rtc")));
    const u_int32_t ts = static_cast<u_int32_t>(std::stoul("0" + elem(al, "Timestamp")));
    EXPECT_TRUE(ts <= now && ts + 30 >= now) << ts << " " << now;
    {
        char target[512];
        ssize_t n = readlink(p.path("/etc/localtime").c_str(), target, sizeof(target) - 1);
        std::string tz = n > 0 ? std::string(":") + std::string(target, static_cast<size_t>(n)) : "UTC";
        const char *old = getenv("TZ");
        std::string keep = old ? old : "";
        setenv("TZ", tz.c_str(), 1);
        tzset();
        time_t t = ts;
        struct tm lt;
        localtime_r(&t, &lt);
        char want[64];
        snprintf(want, sizeof(want), "%04d-%02d-%02d-%01d-%02d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                 lt.tm_wday, lt.tm_hour, lt.tm_min, lt.tm_sec);
        if (old) setenv("TZ", keep.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        EXPECT_EQ(elem(al, "localdt"), want);
    }
    (void)door;

    // disarmed: the area shows 0 (the kept alarm cleared: the unit tests read the row)
    ctl("keyfob 0A0B0C0D press 2");
    const std::string disarmed = "<Device>" + cen + "</Device><State>S00121</State><Areas><Area id=\"1\" st=\"0\"";
    EXPECT_NE(screen.next({disarmed}), "") << screen.c.buf;
    // an indication queued on the simulated board: the central unit's state again
    ctl("term ind 0 -");
    EXPECT_NE(screen.next({disarmed, "</Areas><Timestamp>"}), "") << screen.c.buf;
    EXPECT_NE(e2e::ctl(p, "term ind 68 -").find("usage"), std::string::npos);

    // every Event the screen got, in order: rising ids (the apps' and the cloud's own Events, such
    // as the count of connected users, take theirs from the same sequence)
    std::vector<unsigned long> ids;
    for (const auto &d : screen.all())
        if (d.rfind("<Event ", 0) == 0) ids.push_back(std::stoul(attr(d, "id")));
    ASSERT_GT(ids.size(), 5u);
    for (size_t i = 1; i < ids.size(); i++) EXPECT_GT(ids[i], ids[i - 1]) << i;
    // the apps never saw the web clients' STATEs
    for (client_t *a : apps)
        for (const auto &d : a->all()) {
            EXPECT_EQ(d.find("S10101"), std::string::npos) << d;
            EXPECT_EQ(d.find("S1030"), std::string::npos) << d;
        }
    app.close_it();
    screen.close_it();
}

// Malformed documents (a duplicate attribute is enough) on the local WebSocket port, many in each
// message over a few connections: refused whole, they leave the panel's memory where it was.
TEST_F(e2e_term, malformed_documents_leave_no_memory_behind)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "machine: the thread checker's shadow memory hides the heap";
#endif
    // freed blocks are reused at once, not held back by the address checker's quarantine
    const char *old = getenv("ASAN_OPTIONS");
    const std::string keep = old ? old : "";
    setenv("ASAN_OPTIONS", (keep + (keep.empty() ? "" : ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
    // no modem: its bring-up would grow the heap during the measurement
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\n");
    start();
    if (old) setenv("ASAN_OPTIONS", keep.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    client_t screen;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    const std::string flood = R"(
import asyncio, sys, websockets
async def one(n, msg):
    async with websockets.connect("ws://127.0.0.1:14001/", ping_interval=None, max_size=None) as ws:
        await ws.recv()
        for _ in range(n):
            await ws.send(msg)
async def main(conns, msgs, per):
    doc = b'\x02<Request id="1" id="2" source="x" target="P" protocolVersion="1.0" type="STATUS"/>\x03'
    await asyncio.gather(*[one(msgs, doc * per) for _ in range(conns)])
    print("sent", flush=True)
asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])))
)";
    // MOD_TERM's messages handled so far ("mod stat 29": msg N ...)
    auto term_msgs = [&]() {
        std::string a = e2e::ctl(p, "mod stat 29");
        return a.rfind("msg ", 0) == 0 ? std::stol(a.substr(4)) : -1L;
    };
    auto run = [&](int conns, int msgs, int per) {
        const long base = term_msgs();
        child_t c;
        ASSERT_TRUE(c.start(p.pid, {PY, "-c", flood, std::to_string(conns), std::to_string(msgs), std::to_string(per)}));
        ASSERT_TRUE(c.wait_for("sent\n", 120000)) << c.buf;
        c.stop();
        // every connection's opening and end handled by MOD_TERM: a session's frames are cut and
        // refused on its own thread before its end is handed over
        const long want = base + conns * 2;
        ASSERT_TRUE(e2e::wait_until([&] { return term_msgs() >= want; }, 60000)) << term_msgs() << " of " << want;
    };
    // the panel's own heap blocks and every byte in use, from the allocator: the process's
    // resident size moves with the allocator's caches and is no measure of what is kept
    auto heap = [&](long *blocks, long *bytes) {
        const std::string a = e2e::ctl(p, "heap");
        const bool ok = sscanf(a.c_str(), "blocks %ld bytes %ld", blocks, bytes) == 2;
        EXPECT_TRUE(ok) << a;
        return ok;
    };
    run(3, 100, 500);                           // warm-up: the sessions and the caches settle
    long blocks0 = 0, bytes0 = 0, blocks1 = 0, bytes1 = 0;
    ASSERT_TRUE(heap(&blocks0, &bytes0));
    run(3, 100, 500);                           // 150,000 documents
    ASSERT_TRUE(heap(&blocks1, &bytes1));
    EXPECT_LE(blocks1 - blocks0, 16) << blocks0 << " blocks before, " << blocks1 << " after";
    EXPECT_LE(bytes1 - bytes0, 256 * 1024) << bytes0 << " bytes before, " << bytes1 << " after";
    screen.close_it();
}
