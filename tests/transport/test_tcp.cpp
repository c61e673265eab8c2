// MOD_TCP: slots, listeners, sessions and sends on real loopback sockets, with MOD_COM replaced by
// a recorder of the session events.
#include "net_env.h"
#include <openssl/ssl.h>
#include <thread>
#include "sim/sim_platform.h"

using namespace tnet;

namespace {
class tcp : public net_env {};
}

TEST_F(tcp, enable_answers_and_invalid_id_is_refused)
{
    start();
    mod_tcp_server_ena_req_t bad = {.ena_flg = 1, .server_id = 8};
    mod_send_from(MOD_TCP, MOD_APP, MOD_EVE_TCP_SERVER_ENA_REQ, &bad);
    u16 port = port_free();
    mod_tcp_server_ena_req_t req = {.ena_flg = 1, .server_id = TCP_SERVER_ZEL_AUTOM, .host = "127.0.0.1", .port = port};
    mod_send_from(MOD_TCP, MOD_APP, MOD_EVE_TCP_SERVER_ENA_REQ, &req);
    ASSERT_TRUE(rec.wait(MOD_APP, MOD_EVE_TCP_SERVER_ENA_CFM, 1));
    auto cfm = rec.get(MOD_APP, MOD_EVE_TCP_SERVER_ENA_CFM);
    ASSERT_EQ(cfm.size(), 1u);                      // nothing for id 8
    EXPECT_EQ(cfm[0].ses_type, (u32)TCP_SERVER_ZEL_AUTOM);
    EXPECT_EQ(log.count("[TCP ] Warning Invalid SERVER ID!"), 1);
    client_t c;
    EXPECT_TRUE(test_wait_until([&] {
        client_t t;
        return t.open(port);
    }));
}

// The STX framings over the automation (ETX) and IoT (EOT) ports.
TEST_F(tcp, stx_framings_cut_frames)
{
    start();
    u16 autom = listen(TCP_SERVER_ZEL_AUTOM), iot = listen(TCP_SERVER_ZEL_IOT);
    static const struct {
        const char *name;
        u32 slot;
        std::string in;
        std::vector<std::string> frames;
    } cases[] = {
        {"bytes before STX are skipped", TCP_SERVER_ZEL_AUTOM, "xx\x02kmn\x03", {"\x02kmn\x03"}},
        {"a second STX is data", TCP_SERVER_ZEL_AUTOM, "\x02k\x02m\x03", {"\x02k\x02m\x03"}},
        {"two frames in one read", TCP_SERVER_ZEL_AUTOM, "\x02" "a\x03\x02" "b\x03", {"\x02" "a\x03", "\x02" "b\x03"}},
        {"IoT ends at EOT, not ETX", TCP_SERVER_ZEL_IOT, "\x02ping\x03" "EE\x04", {"\x02ping\x03" "EE\x04"}},
        {"IoT frame of exactly 4096 bytes", TCP_SERVER_ZEL_IOT, "\x02" + std::string(4094, 'a') + "\x04",
         {"\x02" + std::string(4094, 'a') + "\x04"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        client_t cl;
        ASSERT_TRUE(cl.open(c.slot == TCP_SERVER_ZEL_IOT ? iot : autom));
        ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 1));
        cl.put(c.in);
        ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, c.frames.size()));
        cl.shut();
        ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED, 1));
        auto got = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV);
        ASSERT_EQ(got.size(), c.frames.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].data, c.frames[i]);
            EXPECT_EQ(got[i].ses_type, c.slot);
        }
    }
}

TEST_F(tcp, iot_frame_over_capacity_ends_session)
{
    start();
    u16 iot = listen(TCP_SERVER_ZEL_IOT);
    client_t cl;
    ASSERT_TRUE(cl.open(iot));
    cl.put("\x02" + std::string(4095, 'a') + "\x04");
    EXPECT_TRUE(cl.closed());
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED, 1));
    EXPECT_EQ(rec.cnt(MOD_COM, MOD_EVE_TCP_CLIENT_RECV), 0u);
    EXPECT_EQ(log.count("[TCP ] PROTOCOL ZEL IOT FATAL ERROR: RX buffer too small!"), 1);
}

// A pause of 3 s or more drops a partial frame; a shorter one does not. Both framings run side by
// side so that the pauses are taken once.
TEST_F(tcp, pause_of_three_seconds_drops_partial_frame)
{
    start();
    u16 autom = listen(TCP_SERVER_ZEL_AUTOM), iot = listen(TCP_SERVER_ZEL_IOT);
    client_t a, b, c;
    ASSERT_TRUE(a.open(autom));
    ASSERT_TRUE(b.open(iot));
    ASSERT_TRUE(c.open(autom));
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 3));
    a.put("\x02km");
    b.put("\x02km");
    c.put("\x02km");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));     // the pause is the input
    c.put("n\x03");                                                    // 1.5 s: kept
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    a.put("n\x03\x02new\x03");                                         // 3.5 s: dropped
    b.put("n\x04\x02new\x04");
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 3));
    std::vector<std::string> got;
    for (auto &r : rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV)) got.push_back(r.data);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"\x02kmn\x03", "\x02new\x03", "\x02new\x04"}));
}

TEST_F(tcp, disable_closes_slot_sessions_and_enable_listens_again)
{
    start();
    u16 port = listen(TCP_SERVER_ZEL_AUTOM);
    client_t a, b;
    ASSERT_TRUE(a.open(port));
    ASSERT_TRUE(b.open(port));
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 2));
    mod_tcp_server_start(0, TCP_SERVER_ZEL_AUTOM, nullptr, 0);
    EXPECT_TRUE(a.closed());
    EXPECT_TRUE(b.closed());
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_DISCONNECTED, 2));
    EXPECT_TRUE(test_wait_until([] { return std::atomic_ref<u32>(tcp_var.lsn[TCP_SERVER_ZEL_AUTOM].listening).load() == 0; }));
    client_t c;
    EXPECT_FALSE(c.open(port));
    mod_tcp_server_start(1, TCP_SERVER_ZEL_AUTOM, "127.0.0.1", port);
    EXPECT_TRUE(test_wait_until([&] {
        client_t t;
        return t.open(port);
    }));
    // The server-wide disconnect closes the listening socket: the slot's sessions go, it listens again.
    client_t d;
    ASSERT_TRUE(d.open(port));
    ASSERT_TRUE(test_wait_until([] { return ses_cnt() == 1; }));
    EXPECT_EQ(mod_tcp_server_disconnect(TCP_SERVER_ZEL_AUTOM), 1);
    EXPECT_TRUE(d.closed());
    EXPECT_TRUE(test_wait_until([&] {
        client_t t;
        return t.open(port);
    }));
    EXPECT_EQ(mod_tcp_server_disconnect(9), 0);
}

TEST_F(tcp, local_session_is_slot_zero_first_connection)
{
    start();
    u16 port = listen(TCP_SERVER_WS_LOCAL);
    client_t l1, o1;
    ASSERT_TRUE(l1.open(port));
    ASSERT_TRUE(test_wait_until([] { return local_ses() != 0; }));
    u32 local = local_ses();
    ASSERT_TRUE(o1.open(port));
    ASSERT_TRUE(test_wait_until([] { return newest_ses() != 0; }));
    u32 listed = newest_ses();
    EXPECT_NE(listed, local);
    // The touch screen is there: the local session is kept; a listed one is closed.
    EXPECT_EQ(mod_tcp_client_disconnect(local), 0);
    EXPECT_EQ(mod_tcp_client_disconnect(0), 0);
    char adr[16] = "0.0.0.0";
    u16 p = 0;
    EXPECT_EQ(mod_tcp_client_info_get(local, adr, &p), 1);
    EXPECT_STREQ(adr, "127.0.0.1");
    EXPECT_NE(p, 0);
    // Disabling slot 0 closes the listed session, not the local one.
    mod_tcp_server_start(0, TCP_SERVER_WS_LOCAL, nullptr, 0);
    EXPECT_TRUE(o1.closed());
    EXPECT_FALSE(l1.closed(300));
    EXPECT_EQ(mod_tcp_client_info_get(listed, adr, &p), 0);
    EXPECT_EQ(local_ses(), local);
    // Without a touch screen the local session can be closed; the next connection is local.
    port = listen(TCP_SERVER_WS_LOCAL);
    sys.gui_mode = 2;
    EXPECT_EQ(mod_tcp_client_disconnect(local), 1);
    EXPECT_TRUE(l1.closed());
    ASSERT_TRUE(test_wait_until([] { return local_ses() == 0; }));
    client_t l2;
    ASSERT_TRUE(l2.open(port));
    EXPECT_TRUE(test_wait_until([&] { return local_ses() != 0 && local_ses() != local; }));
}

TEST_F(tcp, sends_reach_family_target_and_exclusion)
{
    start();
    u16 ws0 = listen(TCP_SERVER_WS_LOCAL), ws1 = listen(TCP_SERVER_WS_WIFI), autom = listen(TCP_SERVER_ZEL_AUTOM);
    client_t local, web0, web1, zel;
    for (auto [c, port] : {std::pair<client_t *, u16>{&local, ws0}, {&web0, ws0}, {&web1, ws1}}) {
        ASSERT_TRUE(c->open(port));
        ASSERT_NE(c->ws_upgrade().find("101 Switching"), std::string::npos);
        EXPECT_EQ(c->ws_msg(), std::string("V") + FW_VER);
    }
    ASSERT_TRUE(zel.open(autom));
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 4));
    u32 local_id = local_ses(), web1_id = 0, web0_id = 0;
    for (auto &r : rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED)) {
        if (r.ses_type == TCP_SERVER_WS_WIFI) web1_id = r.ses_id;
        if (r.ses_type == TCP_SERVER_WS_LOCAL && r.ses_id != local_id) web0_id = r.ses_id;
    }
    ASSERT_TRUE(local_id && web0_id && web1_id);
    u32 heap = heap_get();
    send_109(0, 0, TCP_FAMILY_WEB, "all-web");
    send_109(0, web0_id, TCP_FAMILY_WEB, "not-web0");
    send_109(0, local_id, TCP_FAMILY_WEB, "not-local");
    send_109(web1_id, 0, TCP_FAMILY_WEB, "to-web1");
    send_109(web1_id, 0, TCP_FAMILY_APK, "to-web1-wrong-family");
    send_109(local_id, 0, TCP_FAMILY_WEB, "to-local");
    send_109(0, 0, TCP_FAMILY_ZEL, "zel");
    send_109(424242, 0, TCP_FAMILY_WEB, "to-nobody");
    send_109(0, 0, TCP_FAMILY_WEB, "end");
    auto msgs = [](client_t &c) {
        std::vector<std::string> v;
        for (std::string m; (m = c.ws_msg()) != "<none>";) {
            v.push_back(m);
            if (m == "end") break;
        }
        return v;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(msgs(local), (V{"all-web", "not-web0", "to-local", "end"}));
    EXPECT_EQ(msgs(web0), (V{"all-web", "not-local", "end"}));
    EXPECT_EQ(msgs(web1), (V{"all-web", "not-web0", "not-local", "to-web1", "end"}));
    EXPECT_TRUE(zel.need(3));
    EXPECT_EQ(zel.in, "zel");
    EXPECT_TRUE(test_wait_until([&] { return heap_get() == heap; }));   // every block freed
}

// A client that reads nothing must not hold up the others: sends leave through each session's
// own queue; once its queue is full it is dropped.
TEST_F(tcp, slow_reader_does_not_delay_others)
{
    start();
    u16 port = listen(TCP_SERVER_ZEL_AUTOM);
    client_t slow, fast;
    ASSERT_TRUE(slow.open(port, "127.0.0.1", 4096));
    ASSERT_TRUE(fast.open(port));
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 2));
    const std::string big(256 * 1024, 'x');
    // 20 MiB in all, one message at a time as the fast one takes them: more than the slow one's
    // queue and socket buffers hold, so a send that waited for it would stall the fast one for the
    // 20 s send time-out.
    size_t want = 0;
    for (u32 i = 0; i < 80; i++) {
        send_109(0, 0, TCP_FAMILY_ZEL, big);
        want += big.size();
        ASSERT_TRUE(fast.need(want, 10000)) << "message " << i;
    }
    EXPECT_TRUE(slow.closed(15000));        // dropped as it reads nothing
    EXPECT_GE(log.count("does not read, closed"), 1);
}

// The LAN's slots share what the rooms of the local screen, the tunnel and the cloud leave; those
// rooms stay open to their own clients however full the LAN is.
TEST_F(tcp, connection_limits_close_new_connections)
{
    start();
    u16 autom = listen(TCP_SERVER_ZEL_AUTOM), iot = listen(TCP_SERVER_ZEL_IOT), local = listen(TCP_SERVER_WS_LOCAL);
    ASSERT_TRUE(test_wait_until([] { return std::atomic_ref<u32>(tcp_var.lsn[TCP_LSN_TUNNEL].listening).load() == 1; }));
    constexpr u32 lan_max = TCP_SES_ALL_MAX - TCP_ROOM_LOCAL - TCP_ROOM_TUNNEL - TCP_ROOM_CLOUD;
    std::vector<std::unique_ptr<client_t>> cl;
    // each LAN client from a host of its own (one host holds TCP_SES_ADR_MAX a slot)
    auto add = [&](u16 port, const char *adr = "127.0.0.1") {
        cl.push_back(std::make_unique<client_t>());
        const std::string src = "127.0.2." + std::to_string(cl.size());
        return cl.back()->open(port, adr, 0, port == local ? nullptr : src.c_str());
    };
    // upgraded WebSocket clients: the handshake watch leaves them be
    auto add_ws = [&](const char *adr) {
        return add(local, adr) && cl.back()->ws_upgrade().find(" 101 ") != std::string::npos;
    };
    auto refused = [&](u16 port, const char *adr = "127.0.0.1") {
        client_t over;
        return over.open(port, adr) && over.closed();       // the kernel accepts; the panel closes it at once
    };
    for (u32 i = 0; i < TCP_SES_SLOT_MAX; i++) ASSERT_TRUE(add(autom));
    ASSERT_TRUE(test_wait_until([] { return ses_cnt() == TCP_SES_SLOT_MAX; }));
    EXPECT_TRUE(refused(autom));
    EXPECT_EQ(log.count("connection limit on slot 4"), 1);
    for (u32 i = TCP_SES_SLOT_MAX; i < lan_max; i++) ASSERT_TRUE(add(iot));
    ASSERT_TRUE(test_wait_until([] { return ses_cnt() == lan_max; }));
    EXPECT_TRUE(refused(iot));                      // the LAN's share is used up
    // the local screen's and the tunnel's rooms are theirs
    for (u32 i = 0; i < TCP_ROOM_LOCAL; i++) ASSERT_TRUE(add_ws("127.0.0.1"));
    for (u32 i = 0; i < TCP_ROOM_TUNNEL; i++) ASSERT_TRUE(add_ws(TCP_TUNNEL_ADR_DEF));
    ASSERT_TRUE(test_wait_until([] { return ses_cnt() == TCP_SES_ALL_MAX - TCP_ROOM_CLOUD; }));
    EXPECT_TRUE(refused(local));                    // the cloud connection's room stays
    EXPECT_TRUE(refused(local, TCP_TUNNEL_ADR_DEF));
    cl.erase(cl.begin());                           // a LAN client leaves: a new one is taken
    ASSERT_TRUE(test_wait_until([] { return ses_cnt() == TCP_SES_ALL_MAX - TCP_ROOM_CLOUD - 1; }));
    client_t again;
    ASSERT_TRUE(again.open(autom));
    EXPECT_TRUE(test_wait_until([] { return ses_cnt() == TCP_SES_ALL_MAX - TCP_ROOM_CLOUD; }));
    EXPECT_FALSE(again.closed(300));
}

// A client that does not finish its WebSocket upgrade or TLS handshake is closed; one that did,
// opened at the same time and silent since, stays.
TEST_F(tcp, unfinished_handshakes_are_closed)
{
    start();
    u16 ws = listen(TCP_SERVER_WS_WIFI), app = listen(TCP_SERVER_APK_WIFI);
    client_t upgraded, half, silent_ws, silent_tls;
    ASSERT_TRUE(upgraded.open(ws));
    ASSERT_NE(upgraded.ws_upgrade().find(" 101 "), std::string::npos);
    ASSERT_TRUE(half.open(ws));
    half.put("GET / HTTP/1.1\r\nHost: panel\r\n");   // the request's first lines only
    ASSERT_TRUE(silent_ws.open(ws));
    ASSERT_TRUE(silent_tls.open(app));                  // TCP, no TLS hello
    ASSERT_TRUE(test_wait_until([] { return ses_cnt() == 4; }));
    for (auto *c : {&half, &silent_ws, &silent_tls}) EXPECT_TRUE(c->closed(TCP_HANDSHAKE_MS * 3));
    EXPECT_TRUE(test_wait_until([] { return ses_cnt() == 1; }));
    EXPECT_GE(log.count("did not finish its handshake"), 1);
    // the upgraded client still speaks
    upgraded.put(ws_frame(1, "after"));
    EXPECT_TRUE(test_wait_until([] {
        for (auto &r : rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV))
            if (r.data == "after") return true;
        return false;
    }));
}

// One LAN host holds at most TCP_SES_ADR_MAX sessions on each LAN slot, silent or not; another
// host, another slot, the local screen's slot are not held back by it. Those it holds stay.
TEST_F(tcp, one_lan_host_holds_a_bounded_share_of_a_slot)
{
    start();
    u16 ws = listen(TCP_SERVER_WS_WIFI), autom = listen(TCP_SERVER_ZEL_AUTOM), local = listen(TCP_SERVER_WS_LOCAL);
    std::vector<std::unique_ptr<client_t>> held;
    auto open = [&](u16 port, const char *src, bool upgrade) {
        held.push_back(std::make_unique<client_t>());
        client_t &c = *held.back();
        if (!c.open(port, "127.0.0.1", 0, src)) return std::string("no connection");
        if (upgrade && c.ws_upgrade().find(" 101 ") == std::string::npos) return std::string("closed");
        return std::string(c.closed(300) ? "closed" : "kept");
    };
    static const struct { const char *name; u32 slot; const char *src; u32 n; const char *last; } cases[] = {
        {"a host's upgraded web clients: the first ones kept", TCP_SERVER_WS_WIFI, "127.0.3.1", TCP_SES_ADR_MAX, "kept"},
        {"one more of that host is closed", TCP_SERVER_WS_WIFI, "127.0.3.1", 1, "closed"},
        {"another host on that slot is served", TCP_SERVER_WS_WIFI, "127.0.3.2", 1, "kept"},
        {"the first host on another slot is served", TCP_SERVER_ZEL_AUTOM, "127.0.3.1", TCP_SES_ADR_MAX, "kept"},
        {"... within its share there too", TCP_SERVER_ZEL_AUTOM, "127.0.3.1", 1, "closed"},
        {"the local screen's slot holds no address back", TCP_SERVER_WS_LOCAL, "127.0.0.1", TCP_SES_ADR_MAX + 2, "kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const u16 port = c.slot == TCP_SERVER_WS_WIFI ? ws : c.slot == TCP_SERVER_ZEL_AUTOM ? autom : local;
        std::string r;
        for (u32 i = 0; i < c.n; i++) r = open(port, c.src, port != autom);
        EXPECT_EQ(r, c.last);
    }
    EXPECT_GE(log.count("127.0.3.1 holds 8 sessions on slot 1, connection closed"), 1);
    // the host's first web clients are still there
    for (u32 i = 0; i < TCP_SES_ADR_MAX; i++) EXPECT_FALSE(held[i]->closed(10)) << i;
}

// A newcomer to the full web slot takes the place of a session nobody is logged in on: one of the
// hosts that hold the most, the one silent longest; a newcomer whose host holds as many as any
// other only that of one silent TCP_YIELD_SILENT_MS; refused when every session is logged in.
TEST_F(tcp, a_newcomer_to_a_full_slot_takes_the_place_of_the_silent_longest)
{
    start();
    u16 ws = listen(TCP_SERVER_WS_WIFI);
    static const struct {
        const char *name;
        u32 hosts;              // the slot filled by this many hosts, TCP_SES_SLOT_MAX / hosts each
        const char *first;      // what the first session does: "" silent, "login", "talks"
        bool all_login;         // every session logged in
        bool aged;              // the held sessions are silent TCP_YIELD_SILENT_MS before the newcomer
        int gone;               // the held session closed, -1 the newcomer refused
    } cases[] = {
        {"four hosts, all silent: the first session goes", 4, "", false, false, 0},
        {"the first logged in: the next of the fullest hosts goes", 4, "login", false, false, 8},
        {"the first talks: the one silent longest goes", 4, "talks", false, false, 1},
        {"every session logged in: the newcomer is refused", 4, "", true, false, -1},
        {"32 hosts of one each, young: the newcomer is refused", 32, "", false, false, -1},
        {"32 hosts of one each, silent 5 s: the first goes", 32, "", false, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        std::vector<std::unique_ptr<client_t>> held;
        std::vector<u32> ids;
        const u32 each = TCP_SES_SLOT_MAX / c.hosts;
        for (u32 i = 0; i < TCP_SES_SLOT_MAX; i++) {
            held.push_back(std::make_unique<client_t>());
            const std::string src = "127.0.5." + std::to_string(1 + i / each);
            ASSERT_TRUE(held.back()->open(ws, "127.0.0.1", 0, src.c_str()));
            ASSERT_NE(held.back()->ws_upgrade().find(" 101 "), std::string::npos) << i;
            ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, i + 1));
            ids.push_back(rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED).back().ses_id);
            sim_mono_skip(10ull * 1000000);                 // each silent a little longer than the next
            if (c.all_login) {
                EXPECT_EQ(mod_tcp_client_login_set(ids.back(), 1), 1);
            }
        }
        if (std::string(c.first) == "login") {
            EXPECT_EQ(mod_tcp_client_login_set(ids[0], 1), 1);
        }
        if (std::string(c.first) == "talks") {
            held[0]->put(ws_frame(1, "still here"));
            ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, 1));
        }
        if (c.aged) sim_mono_skip(static_cast<u64>(TCP_YIELD_SILENT_MS) * 1000000);
        client_t newcomer;
        ASSERT_TRUE(newcomer.open(ws, "127.0.0.1", 0, "127.0.6.1"));
        const bool kept = newcomer.ws_upgrade().find(" 101 ") != std::string::npos;
        EXPECT_EQ(kept, c.gone >= 0);
        int gone = -1;
        for (u32 i = 0; i < held.size(); i++)
            if (held[i]->closed(i == static_cast<u32>(c.gone) ? 10000 : 10)) {
                EXPECT_EQ(gone, -1) << "one session gives its place, not " << i;
                gone = static_cast<int>(i);
            }
        EXPECT_EQ(gone, c.gone);
        if (c.gone >= 0) {
            EXPECT_FALSE(newcomer.closed(100));
        }
        held.clear();
        newcomer.shut();
        ASSERT_TRUE(test_wait_until([] { return ses_cnt() == 0; }));
    }
    EXPECT_GE(log.count("slot 1 full, session"), 1);
    EXPECT_GE(log.count("gives its place to 127.0.6.1"), 1);
}

// A phone's session that has not proved itself (its PAIRING or INFO released it) within
// TCP_AUTH_MS of its TLS handshake is closed; one released in time stays.
TEST_F(tcp, a_phone_session_without_a_successful_pairing_or_info_is_closed)
{
    start();
    u16 app = listen(TCP_SERVER_APK_WIFI);
    peer_t proved, silent;
    u32 ids[2] = {};
    int n = 0;
    for (peer_t *p : {&proved, &silent}) {
        ASSERT_TRUE(p->start_tls(app));
        ASSERT_TRUE(p->opened());
        ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, n + 1));
        ids[n++] = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED).back().ses_id;
    }
    EXPECT_EQ(mod_tcp_client_bcast_release(ids[0]), 1);
    EXPECT_TRUE(silent.closed(TCP_AUTH_MS * 3));
    EXPECT_FALSE(proved.closed(500));
    EXPECT_GE(log.count("had no successful PAIRING or INFO"), 1);
    // the released one still speaks
    proved.send("\x02<Request id=\"1\"/>\x03");
    EXPECT_TRUE(test_wait_until([&] {
        for (auto &r : rec.ses_get(MOD_COM, MOD_EVE_TCP_CLIENT_RECV, ids[0]))
            if (r.data.find("id=\"1\"") != std::string::npos) return true;
        return false;
    }));
}

TEST_F(tcp, sia_adapters)
{
    socket_ses_t a, b, c;
    socket_def_set(&a);
    socket_def_set(&b);
    socket_def_set(&c);
    u16 pa = port_free(), pb = port_free(), pc = port_free();
    ASSERT_EQ(socket_udp_listen(1, &a, "127.0.0.1", pa, 1), SOCKET_RES_OK);
    ASSERT_EQ(socket_udp_listen(1, &b, "127.0.0.1", pb, 1), SOCKET_RES_OK);
    ASSERT_EQ(socket_udp_listen(1, &c, "127.0.0.1", pc, 1), SOCKET_RES_OK);
    udp_socket_peer_t to_a = {&b, "127.0.0.1", pa}, from_b = {&a, "127.0.0.1", pb};
    char buf[64];
    u32 n = 0;
    ASSERT_EQ(udp_socket_send(&to_a, "ack", 3), SOCKET_RES_OK);
    EXPECT_EQ(udp_socket_recv(&from_b, buf, sizeof(buf), &n), SOCKET_RES_OK);
    EXPECT_EQ(std::string(buf, n), "ack");
    udp_socket_peer_t c_to_a = {&c, "127.0.0.1", pa};      // same address, another port
    ASSERT_EQ(udp_socket_send(&c_to_a, "nak", 3), SOCKET_RES_OK);
    EXPECT_EQ(udp_socket_recv(&from_b, buf, sizeof(buf), &n), SOCKET_RES_CLOSED);
    for (auto *s : {&a, &b, &c}) socket_udp_listen(0, s, nullptr, 0, 0);
}

// Web clients through the reverse tunnel arrive at their own loopback address: sessions of type
// 7, never the local screen, closed by the slot-7 calls.
TEST_F(tcp, tunnel_clients_are_their_own_type)
{
    start();
    static const struct {
        const char *adr;
        int ok;
    } cases[] = {{"127.0.0.3", 1}, {"127.0.0.1", 0}, {"192.168.1.10", 0}, {"127.0.0", 0}, {nullptr, 0}};
    for (const auto &c : cases) EXPECT_EQ(mod_tcp_tunnel_adr_set(c.adr), c.ok) << (c.adr ? c.adr : "NULL");
    char adr[16];
    mod_tcp_tunnel_adr_get(adr);
    EXPECT_STREQ(adr, "127.0.0.3");
    u16 port = listen(TCP_SERVER_WS_LOCAL);
    ASSERT_TRUE(test_wait_until([] { return std::atomic_ref<u32>(tcp_var.lsn[TCP_LSN_TUNNEL].listening).load() == 1; }));
    client_t t1, l;
    ASSERT_TRUE(t1.open(port, "127.0.0.3"));
    ASSERT_TRUE(test_wait_until([] { return newest_ses() != 0; }));
    u32 t1_id = newest_ses();
    EXPECT_EQ(local_ses(), 0u);                     // the first connection, yet not the local screen
    ASSERT_TRUE(l.open(port));
    ASSERT_TRUE(test_wait_until([] { return local_ses() != 0; }));
    {
        sys_guard g(&tcp_var.table_mx);
        ASSERT_NE(tcp_var.table, nullptr);
        EXPECT_EQ(tcp_var.table->type, (u8)TCP_SERVER_WS_CLOUD);
        EXPECT_EQ(tcp_var.table->family, (u32)TCP_FAMILY_WEB);
    }
    EXPECT_EQ(mod_tcp_server_disconnect(TCP_SERVER_WS_CLOUD), 1);
    EXPECT_TRUE(t1.closed());
    client_t t2;
    ASSERT_TRUE(t2.open(port, "127.0.0.3"));
    ASSERT_TRUE(test_wait_until([&] { return newest_ses() != 0 && newest_ses() != t1_id; }));
    mod_tcp_server_start(0, TCP_SERVER_WS_CLOUD, nullptr, 0);
    EXPECT_TRUE(t2.closed());
    EXPECT_FALSE(l.closed(300));
}

// A reply leaves at once: the accepted socket has TCP_NODELAY, and a frame (plain WebSocket, or
// the app framing through TLS) goes out in one data segment.
TEST_F(tcp, replies_leave_at_once_in_one_segment)
{
    start();
    u16 ws = listen(TCP_SERVER_WS_WIFI), app_port = listen(TCP_SERVER_APK_WIFI);
    client_t web;
    ASSERT_TRUE(web.open(ws));
    ASSERT_NE(web.ws_upgrade().find("101 Switching"), std::string::npos);
    EXPECT_EQ(web.ws_msg(), std::string("V") + FW_VER);
    peer_t app;
    ASSERT_TRUE(app.start_tls(app_port));
    ASSERT_TRUE(app.opened());
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 2));
    for (const auto &r : rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED)) {
        const bool is_app = r.ses_type == TCP_SERVER_APK_WIFI;
        SCOPED_TRACE(is_app ? "app" : "web");
        int fd = -1;
        {
            sys_guard g(&tcp_var.table_mx);
            for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next)
                if (s->id == r.ses_id) fd = s->sock.fd;
        }
        ASSERT_GE(fd, 0);
        int v = 0;
        socklen_t l = sizeof(v);
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &l), 0);
        EXPECT_NE(v, 0);
        const u32 family = is_app ? TCP_FAMILY_APK : TCP_FAMILY_WEB;
        // The first message also carries what TLS still had to send after its handshake.
        for (int i = 1; i <= 3; i++) {
            const std::string m = "<Response id=\"" + std::to_string(i) + "\"/>";
            long before = tsock::tcp_data_segs_get(fd);
            send_109(r.ses_id, 0, family, m);
            if (is_app) EXPECT_EQ(app.recv_all(m.size() + 2), "\x02" + m + "\x03");
            else EXPECT_EQ(web.ws_msg(), m);
            if (before >= 0 && i > 1) {
                EXPECT_EQ(tsock::tcp_data_segs_get(fd) - before, 1);
            }
        }
    }
}

// A tunnel's session hears no broadcast until the terminal has checked its token; what is
// addressed to it (the answer to its first request) reaches it all the same.
TEST_F(tcp, tunnel_session_hears_broadcasts_once_released)
{
    start();
    ASSERT_EQ(mod_tcp_tunnel_adr_set("127.0.0.3"), 1);
    u16 port = listen(TCP_SERVER_WS_LOCAL);
    ASSERT_TRUE(test_wait_until([] { return std::atomic_ref<u32>(tcp_var.lsn[TCP_LSN_TUNNEL].listening).load() == 1; }));
    client_t local, tun;
    for (auto [c, adr] : {std::pair<client_t *, const char *>{&local, "127.0.0.1"}, {&tun, "127.0.0.3"}}) {
        ASSERT_TRUE(c->open(port, adr));
        ASSERT_NE(c->ws_upgrade().find("101 Switching"), std::string::npos);
        EXPECT_EQ(c->ws_msg(), std::string("V") + FW_VER);
    }
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 2));
    u32 tun_id = 0;
    for (auto &r : rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED))
        if (r.ses_type == TCP_SERVER_WS_CLOUD) tun_id = r.ses_id;
    ASSERT_NE(tun_id, 0u);
    send_109(0, 0, TCP_FAMILY_WEB, "before");
    send_109(tun_id, 0, TCP_FAMILY_WEB, "answer");
    EXPECT_EQ(local.ws_msg(), "before");
    EXPECT_EQ(tun.ws_msg(), "answer");              // after "before" was handed out: not held back
    EXPECT_EQ(mod_tcp_client_bcast_release(tun_id), 1);
    EXPECT_EQ(mod_tcp_client_bcast_release(424242), 0);
    send_109(0, 0, TCP_FAMILY_WEB, "after");
    EXPECT_EQ(tun.ws_msg(), "after");
    EXPECT_EQ(local.ws_msg(), "after");
}

// An answer to a phone is written on its sender's thread when nothing else is on the way, and
// handed to the session's writer when the socket cannot take it: the sender never waits for a
// phone that reads nothing, and the phone, once it reads, gets every message whole and in the
// order sent, the answers addressed to it among the broadcasts queued meanwhile (the TLS record
// the full socket left half written is finished by the writer).
TEST_F(tcp, a_phone_that_does_not_read_never_holds_up_its_sender_and_loses_nothing)
{
    start();
    u16 app = listen(TCP_SERVER_APK_WIFI);
    client_t phone;
    ASSERT_TRUE(phone.open(app, "127.0.0.1", 4096));
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL *tls = SSL_new(ctx);
    SSL_set_fd(tls, phone.fd);
    ASSERT_EQ(SSL_connect(tls), 1);
    ASSERT_TRUE(rec.wait(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED, 1));
    const u32 id = rec.get(MOD_COM, MOD_EVE_TCP_CLIENT_CONNECTED).back().ses_id;
    ASSERT_EQ(mod_tcp_client_bcast_release(id), 1);
    {
        // the panel's side of the socket takes little: the writes find it full early
        sys_guard g(&tcp_var.table_mx);
        for (mod_tcp_ses_t *s = tcp_var.table; s; s = s->next)
            if (s->id == id) {
                const int small = 16384;
                ASSERT_EQ(setsockopt(s->sock.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
            }
    }
    // 3 MB in messages of 16 kB: more than the sockets hold, less than the session's queue
    constexpr u32 N = 200;
    auto msg = [](u32 i) {
        std::string m = "<m i=\"" + std::to_string(i) + "\">";
        m.resize(16000 - 4, static_cast<char>('a' + i % 26));
        return m + "</m>";
    };
    std::atomic<u32> sent{0};
    std::thread sender([&] {
        for (u32 i = 0; i < N; i++) {
            const std::string m = msg(i);
            u8 *b = static_cast<u8 *>(my_malloc(m.size()));
            memcpy(b, m.data(), m.size());
            // the first ones addressed to this phone (written at once until the socket is full),
            // then every third one a broadcast to the phones
            mod_tcp_client_msg_t c = {.ses_id = i < 40 || i % 3 ? id : 0, .family_msk = TCP_FAMILY_APK,
                                      .len = static_cast<u32>(m.size()), .data_hdl = tcp_data_hdl(b)};
            mod_tcp_client_route(&c);
            sent++;
        }
    });
    // all of it handed over while the phone reads nothing (a write that waited for room would
    // hold the sender for the 20 s send time-out)
    EXPECT_TRUE(test_wait_until([&] { return sent.load() == N; }, 10000)) << sent.load() << " of " << N;
    sender.join();
    std::string in;
    char buf[65536];
    timeval tv = {10, 0};
    setsockopt(phone.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const size_t want = static_cast<size_t>(N) * (16000 + 2);
    while (in.size() < want) {
        const int n = SSL_read(tls, buf, sizeof(buf));
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(in.size(), want);
    for (u32 i = 0; i < N; i++) {
        ASSERT_EQ(in.compare(static_cast<size_t>(i) * (16000 + 2), 16000 + 2, "\x02" + msg(i) + "\x03"), 0) << "message " << i;
    }
    EXPECT_EQ(log.count("does not read, closed"), 0);
    SSL_free(tls);
    SSL_CTX_free(ctx);
}
