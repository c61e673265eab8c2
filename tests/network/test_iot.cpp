// MOD_IOT driven directly on an installed database: data-point messages and their checksums, the
// bus frames, the gateway's silence and keep-alive, the scenes a received frame starts and the
// frames a device command sends.
#include <map>
#include "engine/cen_env.h"
#include "network/mod_iot.h"

namespace {

constexpr u32 GW = 51;
// A file's contents, "<none>" when it cannot be read.
std::string file_text(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) return "<none>";
    std::string s;
    char b[256];
    for (size_t n; (n = fread(b, 1, sizeof(b), f)) > 0;) s.append(b, n);
    fclose(f);
    return s;
}
std::vector<u32> closed;
// Takes the place of the real disconnect through iot_close_fn: it only notes the id, so a test can
// compare which sessions were closed and in what order. No disconnect event follows by itself; a
// test that wants one sends it with ses_eve.
int close_fake(u32 id)
{
    closed.push_back(id);
    return 1;
}
// Each client its own address "10.0.0.<id>", unless a test gives it another.
std::map<u32, std::string> adr_of;
int info_fake(u32 id, char *adr, u16 *port)
{
    auto it = adr_of.find(id);
    // The remainder keeps the last part of the address within 0 to 255. Ids that differ by 256
    // would share an address unless adr_of tells them apart.
    snprintf(adr, SOCKET_ADR_STR_SIZE, "%s", it != adr_of.end() ? it->second.c_str() : ("10.0.0." + std::to_string(id % 256)).c_str());
    if (port) *port = 1000;
    return 1;
}

// The message's checksum as the two digits a peer computes.
std::string cks(const std::string &body)
{
    // XOR over the bytes from STX to ETX, both included, then complemented. For STX "ping" ETX the
    // XOR is 0x11, so the digits are "EE".
    u8 x = 0;
    for (char c : body) x ^= static_cast<u8>(c);
    char t[3];
    // The cast is needed because ~x is computed as an int: without it 0x11 would print as FFFFFFEE
    // and the three-byte buffer would keep "FF" instead of "EE".
    snprintf(t, sizeof(t), "%02X", static_cast<u8>(~x));
    return t;
}
std::string dp(const std::string &code, const std::string &pay)
{
    // The separator 0x1D goes in only with a payload, so a bare code such as "pong" has ETX right
    // after it. The checksum is taken before EOT is added, so EOT is not part of it.
    std::string b = "\x02" + code + (pay.empty() ? "" : "\x1D" + pay) + "\x03";
    return b + cks(b) + "\x04";
}
std::string hex(const u8 *b, u32 n)
{
    std::string s;
    char t[3];
    for (u32 i = 0; i < n; i++) {
        snprintf(t, sizeof(t), "%02X", b[i]);
        s += t;
    }
    return s;
}

class iot : public cen_env {
protected:
    void SetUp() override
    {
        cen_env::SetUp();
        // Both hooks are set before the install, so that the module never reaches the real TCP
        // client functions with session ids that exist only in the tests.
        iot_close_fn = close_fake;
        iot_info_fn = info_fake;
        closed.clear();
        adr_of.clear();
        mod_iot(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        u32 on = 1;
        mod_iot(MOD_EVE_IOT_ENA, MOD_APP, &on);
        // Throws away what the install and the enabling posted; the tests compare whole message
        // lists and must start from an empty one.
        msgs();
    }
    void TearDown() override
    {
        // Messages left in the queue may own data blocks, and msgs() frees them; this has to come
        // before the base class takes its environment down.
        msgs();
        iot_close_fn = mod_tcp_client_disconnect;
        iot_info_fn = mod_tcp_client_info_get;
        cen_env::TearDown();
    }
    static void ses_eve(u32 eve, u32 id, const std::string &data = "")
    {
        mod_tcp_client_msg_t m = {.ses_id = id, .len = static_cast<u32>(data.size()), .ses_type = TCP_SERVER_ZEL_IOT};
        // Only a receive event carries data. The block comes from my_malloc because it is handed
        // over to the module through the handle: nothing here frees it. The extra byte keeps the
        // request above zero for empty data.
        if (eve == MOD_EVE_TCP_CLIENT_RECV) {
            u8 *b = static_cast<u8 *>(my_malloc(data.size() + 1));
            memcpy(b, data.data(), data.size());
            m.data_hdl = tcp_data_hdl(b);
        }
        // The module gets a full-size, zeroed message buffer, as a queued message would be, and
        // not just the bytes of the client structure.
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &m, sizeof(m));
        mod_iot(eve, MOD_COM, buf.data());
    }
    // The messages to the gateway ("tcp:<bytes>"), the scene triggers ("scene<trig>/<remote>") and
    // the indications 67 ("ind<shown>"), in order; blocks freed.
    static std::vector<std::string> msgs()
    {
        std::vector<std::string> v;
        // Empties the queue, so each call returns only what was posted since the previous one.
        // Many tests call it just for that effect before the step they want to check.
        for (auto &m : sent_take()) {
            if (m.dest == MOD_TCP && m.eve == MOD_EVE_TCP_CLIENT_SEND) {
                mod_tcp_client_msg_t t;
                memcpy(&t, m.par.data(), sizeof(t));
                EXPECT_EQ(t.family_msk, TCP_FAMILY_IOT);
                u8 *b = tcp_data_ptr(t.data_hdl);
                v.push_back((t.ses_id == GW ? "tcp:" : "tcp" + std::to_string(t.ses_id) + ":") +
                            std::string(reinterpret_cast<char *>(b), t.len));
                // The test stands in for MOD_TCP, the receiver of the message, so the block is its
                // to free once the bytes are copied into the word.
                my_free(b);
            } else if (m.dest == MOD_SCENE && m.eve == MOD_EVE_SCENE_TRIG) {
                v.push_back("scene" + std::to_string(m.u32_at(0)) + "/" + std::to_string(m.u32_at(4)));
            } else if (m.dest == MOD_TERM && m.ind_kind() == 67) {
                v.push_back("ind" + std::to_string(m.u32_at(MOD_TERM_IND_PAY_OFS)));
            } else {
                // Any other post shows up as its module and event numbers, so an unexpected one
                // makes an exact list comparison fail instead of passing unseen.
                v.push_back(std::to_string(m.dest) + ":" + std::to_string(m.eve));
            }
        }
        return v;
    }
    static void tick(u32 n = 1)
    {
        // One pass is one second of the module's clock. The parameter is built anew each time, so
        // nothing a pass may write into it reaches the next.
        for (u32 i = 0; i < n; i++) {
            mod_timer_par_t t = {SVC_HW_TIMER_IOT, 0};
            mod_iot(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
        }
    }
    static app_db_dev_rec_t iot_dev(const char *sn, u32 ena = 1)
    {
        // Starts from the default record and sets only the serial and the enable flag. The frames
        // of the tests find a device by its serial: indicator 3 belongs to "0003". Callers use the
        // id of the returned record to name the expected scene trigger.
        app_db_dev_rec_t r;
        app_db_dev_rec_getdef(&r, "IOT", "IOT001");
        snprintf(r.sn_str, sizeof(r.sn_str), "%s", sn);
        r.ena_flg = ena;
        EXPECT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
        return r;
    }
    static std::string zbm(u32 indicator, int cks_fix = 0)
    {
        u8 f[14];
        iot_frame_build(f, 1, 3, 0x0102, 0x0304, indicator);
        // Spoils only the bus checksum, and does so before dp() wraps the frame, so the outer
        // message checksum still matches. That separates a bad bus frame inside a valid message
        // from a message that is itself damaged.
        f[13] = static_cast<u8>(f[13] + cks_fix);
        return dp("ZBM", hex(f, 14));
    }
};

}

TEST_F(iot, dp_messages_parse_and_build)
{
    u8 out[IOT_TX_SIZE];
    u32 n = iot_dp_build(out, "ping", "", "");
    // The literal is split before "EE" because a hex escape takes every hex digit that follows;
    // written together, the E's would become part of the \x03 escape. The other literals here are
    // split for the same reason.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), std::string("\x02ping\x03" "EE\x04"));
    static const struct {
        const char *name;
        std::string bytes;
        u32 done;
        // A null pay marks the case with an overlong payload, where the length is checked against
        // IOT_PAY_MAX instead of the text.
        const char *code, *num, *pay;
    } cases[] = {
        {"keep-alive", "\x02ping\x03" "EE\x04", 1, "ping", "", ""},
        {"lower-case digits", "\x02ping\x03" "ee\x04", 1, "ping", "", ""},
        {"payload", dp("ZBM", "0011"), 1, "ZBM", "", "0011"},
        {"zbm with its number", "\x02zbm\x1D" "1\x1D" "AB\x03" + cks("\x02zbm\x1D" "1\x1D" "AB\x03") + "\x04", 1, "zbm", "1", "AB"},
        {"junk before STX", "xx" + dp("ab", ""), 1, "ab", "", ""},
        {"code cut at 5, payload at 29", dp("abcdefg", std::string(40, 'p')), 1, "abcde", "", nullptr},
        {"wrong checksum", "\x02ping\x03" "EF\x04", 0, nullptr, nullptr, nullptr},
        {"not a digit in the checksum", "\x02ping\x03" "EG\x04", 0, nullptr, nullptr, nullptr},
        {"no EOT", "\x02ping\x03" "EE\x05", 0, nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iot_dp_t d = {};
        u32 done = 0;
        // The parser is fed byte by byte and its results are added up, so a message reported twice
        // or too early in the stream would give a wrong total or a wrong content.
        for (char b : c.bytes) done += iot_dp_byte(&d, static_cast<u8>(b));
        EXPECT_EQ(done, c.done);
        if (!c.done) continue;
        EXPECT_STREQ(d.code, c.code);
        EXPECT_STREQ(d.num, c.num);
        if (c.pay) EXPECT_STREQ(d.pay, c.pay);
        else EXPECT_EQ(strlen(d.pay), IOT_PAY_MAX);
    }
}

TEST_F(iot, bus_frames_and_their_checksums)
{
    u8 f[14];
    iot_frame_build(f, 255, 15, 0x1234, 0xFFFF, 3);
    EXPECT_EQ(hex(f, 12), "780DFF01F05245" "1234FFFF03");
    u32 sum = 0;
    for (int i = 0; i < 12; i++) sum += f[i];
    // The checksum is the byte sum less 3061, kept to 16 bits, high byte first. Here the twelve
    // bytes add up to 1363; 1363 - 3061 is -1698, which wraps to 0xF95E, so f[12] is F9 and f[13]
    // is 5E.
    EXPECT_EQ(f[12] << 8 | f[13], (sum - 3061) & 0xFFFF);
    EXPECT_EQ(f[7], 0x12);
    EXPECT_EQ(f[8], 0x34);
    u8 t[10];
    iot_therm_build(t, 7, 215);
    EXPECT_EQ(hex(t, 8), "100907" "01C063" "00D7");
    sum = 0;
    for (int i = 0; i < 8; i++) sum += t[i];
    // Same scheme with another constant: the eight bytes add up to 539, and 539 - 2041 wraps to
    // 0xFA22. The 215 travels as 00D7.
    EXPECT_EQ(t[8] << 8 | t[9], (sum - 2041) & 0xFFFF);
    // a received frame: layout and checksum
    std::string h = hex(f, 14);
    u8 g[14];
    EXPECT_EQ(iot_zbm_parse(h.c_str(), 28, g), 1u);
    static const struct { const char *name; u32 at; u8 v; } bad[] = {
        {"start byte", 0, 0x79}, {"length", 1, 12}, {"R", 5, 'S'}, {"E", 6, 'F'}, {"checksum", 13, 0},
    };
    for (const auto &b : bad) {
        u8 x[14];
        memcpy(x, f, 14);
        x[b.at] = b.v;
        std::string s = hex(x, 14);
        EXPECT_EQ(iot_zbm_parse(s.c_str(), 28, g), 0u) << b.name;
    }
    // The text still holds all 28 digits, so it is the length passed in that decides: 14 bytes
    // need exactly two digits each.
    EXPECT_EQ(iot_zbm_parse(h.c_str(), 27, g), 0u) << "short";
}

// A new client is asked at once with a keep-alive and must answer (or say anything valid) within
// IOT_FIRST_SEC; once it has, the gateway's silence counts as before: keep-alives after 20 and
// 40 s, dropped at 50 s.
TEST_F(iot, gateway_keep_alives_and_silence)
{
    const std::string ping = "tcp:\x02ping\x03" "EE\x04";
    static const struct {
        const char *name;
        std::string first;      // what the client sends right after connecting ("" nothing)
        std::vector<std::string> after;     // what follows, by second, until it is dropped
    } cases[] = {
        {"silent from the start: dropped after its first seconds", "", {"5 ind1"}},
        {"a wrong checksum is no first message", "\x02pong\x03" "00\x04", {"5 ind1"}},
        {"answers the first keep-alive, then silent", dp("pong", ""),
         {"20 " + ping, "40 " + ping, "50 ind1"}},
        {"speaks first (a bus frame), then silent", zbm(0), {"20 " + ping, "40 " + ping, "50 ind1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        closed.clear();
        ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, GW);
        EXPECT_EQ(msgs(), (std::vector<std::string>{ping, "ind2"}));
        if (!c.first.empty()) ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, c.first);
        msgs();
        std::vector<std::string> all;
        // The limit of 60 s ends the loop if the module never drops the client, so such a failure
        // shows in the comparisons below instead of hanging the test.
        for (int s = 1; s <= 60 && closed.empty(); s++) {
            tick();
            for (auto &m : msgs()) all.push_back(std::to_string(s) + " " + m);
        }
        EXPECT_EQ(all, c.after);
        EXPECT_EQ(closed, std::vector<u32>{GW});
        EXPECT_EQ(iot_var.client_id, 0u);
    }
    // a gateway that answers each keep-alive stays
    closed.clear();
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, GW);
    ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, dp("pong", ""));
    // Ten rounds of 20 s make 200 s, four times the silence limit, so the client survives only if
    // each answer restarts the count.
    for (int i = 0; i < 10; i++) {
        tick(20);
        ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, dp("pong", ""));
    }
    EXPECT_TRUE(closed.empty());
    // a wrong checksum does not count as traffic
    ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, "\x02pong\x03" "00\x04");
    tick(50);
    EXPECT_EQ(closed, std::vector<u32>{GW});
}

// A second connection of the gateway's host while the gateway (which has spoken) stays.
TEST_F(iot, second_client_turned_away_and_disconnection)
{
    // With the gateway's own address the newcomer cannot be refused for being another host; what
    // turns it away is that the current session has already spoken.
    adr_of[GW + 1] = "10.0.0." + std::to_string(GW);
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, GW);
    ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, dp("pong", ""));
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, GW + 1);
    EXPECT_EQ(closed, std::vector<u32>{GW + 1});
    EXPECT_EQ(msgs(), (std::vector<std::string>{"tcp:\x02ping\x03" "EE\x04", "ind2", "ind2"}));
    // The end of the refused session must leave the link alone: the client id stays and no
    // indication goes out. Only the end of the gateway's own session gives "ind1", link on without
    // a gateway; "ind0" is the link turned off and "ind2" a gateway connected.
    ses_eve(MOD_EVE_TCP_CLIENT_DISCONNECTED, GW + 1);
    EXPECT_EQ(iot_var.client_id, GW);
    EXPECT_TRUE(msgs().empty());
    ses_eve(MOD_EVE_TCP_CLIENT_DISCONNECTED, GW);
    EXPECT_EQ(msgs(), std::vector<std::string>{"ind1"});
    u32 off = 0;
    mod_iot(MOD_EVE_IOT_ENA, MOD_APP, &off);
    EXPECT_EQ(msgs(), std::vector<std::string>{"ind0"});
}

// The link takes only the gateway the installer let in: the first client that speaks after the
// link is turned on is bound by its address, kept across a restart (the install reads it back)
// until the link is turned off; any other host is closed at once and its frames command nothing,
// and a session that has sent nothing gives the link to a newcomer. Steps: "c<id>" connects,
// "p<id>" a keep-alive answer, "z<id>" a bus frame with indicator 3, "d<id>" the session ends,
// "t<n>" seconds pass, "off" and "on" the link, "restart" the install and the link on, "junk" the
// stored address unreadable.
TEST_F(iot, the_link_is_bound_to_the_first_gateway_that_speaks)
{
    const app_db_dev_rec_t d3 = iot_dev("0003");
    const std::string s3 = "scene" + std::to_string(d3.id) + "/1";
    static const struct {
        const char *name;
        std::map<u32, std::string> adr;     // addresses other than 10.0.0.<id>
        std::vector<std::string> steps;
        u32 gateway;                        // the link's session at the end
        std::vector<u32> closed;
        const char *bound;                  // the bound address, also in the file ("" none)
        u32 scenes;                         // the scenes its frames started
    } cases[] = {
        {"a session that has sent nothing gives the link to a newcomer", {}, {"c51", "c52", "p52"}, 52, {51}, "10.0.0.52", 0},
        {"the bound gateway keeps the link; another host is closed and commands nothing", {},
         {"c51", "p51", "c52", "z52", "z51"}, 51, {52}, "10.0.0.51", 1},
        {"the gateway gone, another host is still closed", {}, {"c51", "p51", "d51", "c52", "z52"}, 0, {52}, "10.0.0.51", 0},
        {"the gateway comes back on a new session", {{53, "10.0.0.51"}}, {"c51", "p51", "d51", "c53", "z53"}, 53, {},
         "10.0.0.51", 1},
        {"its new session without a word gives way to a newer one of its host", {{53, "10.0.0.51"}, {54, "10.0.0.51"}},
         {"c51", "p51", "d51", "c53", "c54", "z54"}, 54, {53}, "10.0.0.51", 1},
        {"a restart keeps the bound address", {{53, "10.0.0.51"}},
         {"c51", "p51", "d51", "restart", "c52", "z52", "c53", "z53"}, 53, {52}, "10.0.0.51", 1},
        {"turned off and on: the next gateway to speak is bound", {}, {"c51", "p51", "d51", "off", "on", "c52", "z52"}, 52, {},
         "10.0.0.52", 1},
        {"while the link is off nobody is let in", {}, {"off", "c51", "z51"}, 0, {51}, "", 0},
        {"an unreadable stored address: every host is closed", {}, {"junk", "restart", "c51", "z51"}, 0, {51}, "-", 0},
        {"silent: dropped after its first seconds, nothing bound", {}, {"c51", "t5"}, 0, {51}, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The file must go before the install, which reads it back; otherwise the address bound in
        // the previous case would shut out this one's first client.
        unlink(IOT_BOUND_PATH);
        mod_iot(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        u32 on = 1, off = 0;
        mod_iot(MOD_EVE_IOT_ENA, MOD_APP, &on);
        closed.clear();
        adr_of = c.adr;
        u32 scenes = 0;
        for (const std::string &st : c.steps) {
            if (st == "off" || st == "on") mod_iot(MOD_EVE_IOT_ENA, MOD_APP, st == "on" ? &on : &off);
            if (st == "restart") {
                mod_iot(MOD_EVE_INSTALL, MOD_NUM, nullptr);
                mod_iot(MOD_EVE_IOT_ENA, MOD_APP, &on);
            }
            if (st == "junk") {
                FILE *f = fopen(IOT_BOUND_PATH, "w");
                ASSERT_NE(f, nullptr);
                fputs("not an address\n", f);
                fclose(f);
            }
            // Words such as "off" or "restart" have a letter in second place and give 0, which
            // keeps them out of the one-letter steps below; "c51" gives 51.
            const u32 n = isdigit(static_cast<unsigned char>(st[1])) ? static_cast<u32>(std::stoul(st.substr(1))) : 0;
            if (st[0] == 'c' && n) ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, n);
            if (st[0] == 'p' && n) ses_eve(MOD_EVE_TCP_CLIENT_RECV, n, dp("pong", ""));
            if (st[0] == 'z' && n) ses_eve(MOD_EVE_TCP_CLIENT_RECV, n, zbm(3));
            if (st[0] == 'd' && n) ses_eve(MOD_EVE_TCP_CLIENT_DISCONNECTED, n);
            if (st[0] == 't' && n) tick(n);
            // Draining after each step also frees the data blocks of the keep-alives. Only
            // triggers of device 0003 marked as remote are counted.
            for (const auto &m : msgs()) scenes += m == s3;
        }
        EXPECT_EQ(iot_var.client_id, c.gateway);
        EXPECT_EQ(closed, c.closed);
        EXPECT_STREQ(iot_var.bound_adr, c.bound);
        EXPECT_EQ(scenes, c.scenes);
        // In the unreadable case "-" stands only in memory while the file keeps its junk text, so
        // the two are not compared.
        if (std::string(c.bound) != "-") {
            EXPECT_EQ(file_text(IOT_BOUND_PATH), c.bound[0] ? std::string(c.bound) + "\n" : "<none>");
        }
    }
    unlink(IOT_BOUND_PATH);
}

TEST_F(iot, received_frame_starts_the_scenes_of_its_device_without_disarming)
{
    app_db_dev_rec_t d3 = iot_dev("0003");
    iot_dev("0004", 0);
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, GW);
    msgs();
    // The "/1" is the remote mark that a received frame gives its scene; a command of the panel
    // itself gives "/0", as the device command test checks.
    const std::string s3 = "scene" + std::to_string(d3.id) + "/1";
    static const struct { const char *name; std::string msg; bool trig; } cases[] = {
        {"indicator 3", zbm(3), true},
        {"indicator 0", zbm(0), false},
        {"a disabled device", zbm(4), false},
        {"no device", zbm(9), false},
        {"a wrong bus checksum", zbm(3, 1), false},
        {"lower-case code", "\x02zbm\x1D" "1\x1D" + hex(reinterpret_cast<const u8 *>("x"), 1) + "\x03" + "00\x04", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, c.msg);
        auto v = msgs();
        EXPECT_EQ(v, c.trig ? std::vector<std::string>{s3} : std::vector<std::string>{});
    }
    // a wrong bus checksum is still traffic
    tick(49);
    ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, zbm(3, 1));
    tick(2);
    EXPECT_TRUE(closed.empty());
    msgs();
    // another session's data is dropped
    ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW + 5, zbm(3));
    EXPECT_TRUE(msgs().empty());
}

TEST_F(iot, device_commands_reach_the_gateway_and_start_the_scene)
{
    app_db_dev_rec_t d3 = iot_dev("0003");
    // Plays the message dispatcher: what the send functions queued for MOD_IOT is handed to the
    // module in a zero-padded buffer, as coming from MOD_DEVCMD. A failed ASSERT leaves only this
    // lambda, not the test.
    auto deliver = [] {
        auto v = sent_take();
        for (auto &m : v) {
            ASSERT_EQ(m.dest, MOD_IOT);
            std::vector<u8> buf(MOD_MSG_SIZE, 0);
            memcpy(buf.data(), m.par.data(), m.par.size());
            mod_iot(m.eve, MOD_DEVCMD, buf.data());
        }
    };
    // The result 1 says that the request was queued, not that it reached a gateway: with no client
    // connected, it is dropped on delivery.
    EXPECT_EQ(app_iot_def_send(255, 15, 1, 0xFFFF, 3), 1);
    deliver();
    EXPECT_TRUE(msgs().empty()) << "no gateway: no frame, no scene";
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, GW);
    ses_eve(MOD_EVE_TCP_CLIENT_RECV, GW, dp("pong", ""));
    msgs();
    // Without a reload by the frame, the next keep-alive would be due 5 s later, inside the 19
    // quiet seconds below. With it, the keep-alive comes 20 s after the frame. The whole wait is
    // 35 s from the last answer, short of the 50 s drop.
    tick(15);
    EXPECT_EQ(app_iot_def_send(255, 15, 1, 0xFFFF, 3), 1);
    deliver();
    u8 f[14];
    iot_frame_build(f, 255, 15, 1, 0xFFFF, 3);
    std::string body = "\x02zbm\x1D" "1\x1D" + hex(f, 14) + "\x03";
    auto v = msgs();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "tcp:" + body + cks(body) + "\x04");
    // Four characters are the "tcp:" of msgs(). The 39 bytes are STX, "zbm", a separator, "1", a
    // separator, 28 hex digits, ETX, two checksum digits and EOT.
    EXPECT_EQ(v[0].size(), 4u + 39u);
    EXPECT_EQ(v[1], "scene" + std::to_string(d3.id) + "/0") << "the panel's own command: a trusted run";
    tick(19);
    EXPECT_TRUE(msgs().empty()) << "a frame sent reloads the keep-alive count";
    tick();
    EXPECT_EQ(msgs().size(), 1u);
    EXPECT_EQ(app_iot_therm_send(7, 215, 3), 1);
    deliver();
    // Reuses the 14-byte buffer for a frame of 10 bytes, so only 10 go into the expected text. The
    // last argument of the send, 3, has no place in the frame that is built here.
    iot_therm_build(f, 7, 215);
    body = "\x02zbm\x1D" "1\x1D" + hex(f, 10) + "\x03";
    v = msgs();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "tcp:" + body + cks(body) + "\x04");
}
