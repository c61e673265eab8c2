// MOD_ZEL driven directly on an installed database: the frame parser, the dispatcher's rules, the
// requests' answers and the field-size cut, the node tables, the indications; the frames it posts
// to MOD_TCP are read back as text.
#include <algorithm>
#include <map>
#include "engine/cen_env.h"
#include "devices/mod_wire.h"
#include "network/mod_zel.h"

namespace {

// CLIENT0 is used on the WebSocket port and CLIENT1 on the automation port, whose sessions the
// tests read as zel_var.ses[0] and zel_var.ses[1].
constexpr u32 CLIENT0 = 41, CLIENT1 = 42;
constexpr const char *NOW = "20250115130000";       // T0 in the test zone (UTC+1 in January)

// Each request that reaches the login hook is kept here, so a test can tell a code refused by the
// login from one MOD_ZEL turned down by itself.
std::vector<mod_login_req_t> login_reqs;
// "123456" a user with arming areas 2, 3 and disarming areas 1..3; "654321" an installer; "999999"
// the user's duress code; anything else refused.
int login_fake(mod_login_req_t *req, mod_login_res_t *res)
{
    // Recorded before the code is judged, so refused attempts are counted too.
    login_reqs.push_back(*req);
    *res = {};
    res->result = MOD_LOGIN_RES_REFUSED;
    std::string code = req->code_str;
    u32 role = code == "654321" ? 1 : 3;
    if (code != "123456" && code != "654321" && code != "999999") return 1;
    // The role filter is what separates arming from logging in: with the flag set the installer is
    // refused, without it the same code is accepted.
    if (req->role_filter_flg && role == 1) return 1;
    res->result = MOD_LOGIN_RES_ACCEPTED;
    res->user.id = role == 1 ? 1 : 3;
    res->user.role = role;
    // Bit 0 is area 1, so 0x6 is areas 2 and 3, and 0x7 below is areas 1 to 3. The two masks
    // differ so that a test can see which one limited a request.
    res->user.area_ins_msk = 0x6;
    res->user.area_dis_msk = 0x7;
    res->duress_flg = code == "999999";
    return 1;
}
// A fixed value, so that the 4242 ending several answers can be compared as plain text.
u16 rand_fake(void) { return 4242; }
std::vector<u32> closed;
int close_fake(u32 id)
{
    // Only the request to close is noted. No disconnection follows by itself, so a test that needs
    // one sends MOD_EVE_TCP_CLIENT_DISCONNECTED on its own.
    closed.push_back(id);
    return 1;
}
// Each client its own address "10.0.0.<id>", unless a test gives it another.
std::map<u32, std::string> adr_of;
int info_fake(u32 id, char *adr, u16 *port)
{
    auto it = adr_of.find(id);
    snprintf(adr, SOCKET_ADR_STR_SIZE, "%s", it != adr_of.end() ? it->second.c_str() : ("10.0.0." + std::to_string(id % 256)).c_str());
    if (port) *port = 1000;
    return 1;
}
u32 clock_fake(void) { return store_test::clock_ts.load(); }

// The hex escapes end where they should because R and r are not hex digits; a letter such as "c"
// straight after \x02 would be taken into the escape.
std::string R(u32 cnt, const std::string &pay) { return "\x02R\t" + std::to_string(cnt) + "\t" + pay + "\x03"; }
// The TAB is added only when text is already there, so the first field must not be empty. Later
// empty fields keep theirs: {"X", "H0", "", "1"} gives X, H0, an empty field and 1.
std::string tabs(std::initializer_list<const char *> f)
{
    std::string s;
    for (const char *x : f) s += std::string(s.empty() ? "" : "\t") + x;
    return s;
}
// A frame as text with TAB shown as "|" and STX, ETX as "<" and ">".
std::string show(const std::string &f)
{
    std::string s;
    for (char c : f) s += c == '\t' ? '|' : c == 2 ? '<' : c == 3 ? '>' : c;
    return s;
}

class zel : public cen_env {
protected:
    void SetUp() override
    {
        cen_env::SetUp();
        // The frames carry local time, so the zone must be fixed for NOW to hold on any machine;
        // tzset makes the C library read the new value.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        // The hooks go in before MOD_EVE_INSTALL, so no event sent by the fixture reaches the real
        // login, clock or sockets.
        zel_login_fn = login_fake;
        zel_rand_fn = rand_fake;
        zel_close_fn = close_fake;
        zel_clock_fn = clock_fake;
        zel_info_fn = info_fake;
        login_reqs.clear();
        closed.clear();
        adr_of.clear();
        // The arm and disarm test expects this device as the origin of the requests sent to
        // MOD_CEN.
        dev_add("ALA001", 0x7);
        mod_zel(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        u32 on = 1;
        mod_zel(MOD_EVE_ZEL_ENA, MOD_APP, &on);
        // Drops whatever installing and enabling posted, so that a test counts only its own
        // frames.
        frames();
    }
    void TearDown() override
    {
        // Frees the data blocks of frames the test left unread, before the base class takes the
        // environment down.
        frames();
        zel_login_fn = mod_login_req_cfm;
        zel_close_fn = mod_tcp_client_disconnect;
        zel_clock_fn = mod_rtc_ts_get;
        zel_info_fn = mod_tcp_client_info_get;
        // The zone belongs to the whole process, so it is removed and read again, or later tests
        // would run in it.
        unsetenv("TZ");
        tzset();
        cen_env::TearDown();
    }
    // Plays the part of MOD_TCP. Only a receive event carries a data block; the other events go
    // out with a zero handle and, as called here, a zero length.
    static void ses_eve(u32 eve, u32 id, u32 type, const std::string &data = "")
    {
        mod_tcp_client_msg_t m = {.ses_id = id, .len = static_cast<u32>(data.size()), .ses_type = type};
        if (eve == MOD_EVE_TCP_CLIENT_RECV) {
            // The extra byte keeps the allocation above zero for empty data. The block goes along
            // with the message and is not freed here.
            u8 *b = static_cast<u8 *>(my_malloc(data.size() + 1));
            memcpy(b, data.data(), data.size());
            m.data_hdl = tcp_data_hdl(b);
        }
        // The handler gets a zeroed buffer of full message size, so reading up to MOD_MSG_SIZE
        // bytes stays inside it.
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &m, sizeof(m));
        mod_zel(eve, MOD_COM, buf.data());
    }
    static void rx(const std::string &data, u32 id = CLIENT1, u32 type = TCP_SERVER_ZEL_AUTOM)
    {
        ses_eve(MOD_EVE_TCP_CLIENT_RECV, id, type, data);
    }
    // The frames posted to MOD_TCP since the last call, "session:frame" (blocks freed); the other
    // messages are dropped.
    static std::vector<std::string> frames(std::vector<cen_sent_t> *rest = nullptr)
    {
        std::vector<std::string> v;
        // Taking the messages also empties the queue, which is why many tests call this just to
        // discard what came before the step they check.
        for (auto &m : sent_take()) {
            if (m.dest == MOD_TCP && m.eve == MOD_EVE_TCP_CLIENT_SEND) {
                mod_tcp_client_msg_t t;
                memcpy(&t, m.par.data(), sizeof(t));
                u8 *b = tcp_data_ptr(t.data_hdl);
                EXPECT_EQ(t.family_msk, TCP_FAMILY_ZEL);
                // The text must be copied out before my_free releases the block it is read from.
                v.push_back(std::to_string(t.ses_id) + ":" + show(std::string(reinterpret_cast<char *>(b), t.len)));
                my_free(b);
            } else if (rest) {
                rest->push_back(m);
            }
        }
        return v;
    }
    static std::string one()
    {
        auto v = frames();
        // Any number of frames other than one turns into a text such as "<2 frames>", which
        // matches no expected frame and shows the count in the failure.
        return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " frames>";
    }
    // One timer event stands for one second of the module's counts. The clock behind the time
    // stamps does not move, so NOW stays right after any number of ticks.
    static void tick(u32 n = 1)
    {
        for (u32 i = 0; i < n; i++) {
            mod_timer_par_t t = {SVC_HW_TIMER_ZEL, 0};
            mod_zel(MOD_EVE_SYSTEM_TIMER, MOD_NUM, &t);
        }
    }
    // A client on port 5556 logged in with an unlimited session.
    static void open1(u32 id = CLIENT1, u32 type = TCP_SERVER_ZEL_AUTOM)
    {
        ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, id, type);
        rx(R(1, tabs({"X", "H0", "", "123456", "0"})), id, type);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(zel_var.ses[zel_ses_idx(type)].state, ZEL_ST_OPEN);
        frames();
    }
};

}

TEST_F(zel, parser_states_and_errors)
{
    static const struct {
        const char *name;
        std::string bytes;
        u32 frames, errors;
        u32 cnt;
        // Null stands for the payloads too long to write out, for which only the length is
        // checked.
        const char *pay;
    } cases[] = {
        {"a request", "\x02R\t12\tab\x03", 1, 0, 12, "ab"},
        {"counter alone", "\x02r\t13\x03", 1, 0, 13, ""},
        {"junk before STX is skipped", "xy\x02R\t1\tq\x03", 1, 0, 1, "q"},
        {"bad letter: back to idle, no error", "\x02Z\t1\tq\x03", 0, 0, 0, ""},
        {"no TAB after the letter", "\x02R1\tq\x03", 0, 1, 0, ""},
        {"no counter", "\x02R\t\tq\x03", 0, 1, 0, ""},
        {"a letter in the counter", "\x02R\t1a\tq\x03", 0, 1, 0, ""},
        {"resynchronised at the next STX", "\x02R\tx\x02R\t7\tz\x03", 1, 1, 7, "z"},
        {"payload of 645 bytes", "\x02R\t2\t" + std::string(645, 'p') + "\x03", 1, 0, 2, nullptr},
        {"payload of 646 bytes", "\x02R\t2\t" + std::string(646, 'p') + "\x03", 0, 1, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a zeroed session, so the error count is that of its own bytes.
        // After an error the parser skips to the next STX, which is why the remaining bytes of a
        // bad frame add no second error.
        zel_ses_t s = {};
        u32 n = 0, cnt = 0;
        std::string pay;
        for (char b : c.bytes)
            if (zel_rx_byte(&s, static_cast<u8>(b))) {
                n++;
                cnt = s.rx_cnt;
                // The copy is made at the byte that completes the frame, before a later byte can
                // reuse the receive buffer.
                pay.assign(s.rx_pay, s.rx_len);
            }
        EXPECT_EQ(n, c.frames);
        EXPECT_EQ(s.rx_err, c.errors);
        if (c.frames) {
            EXPECT_EQ(cnt, c.cnt);
        }
        if (c.pay) {
            EXPECT_EQ(pay, c.pay);
        } else {
            // The longest payload accepted is 645 bytes; one more makes the frame an error instead
            // of a shortened payload.
            EXPECT_EQ(pay.size(), 645u);
        }
    }
}

TEST_F(zel, field_extraction_and_numbers)
{
    // The last TAB opens a fifth, empty field, so index 4 exists and index 5 does not.
    const std::string p = "X\tH0\t\t12a3\t";
    static const struct { u32 i; bool exists; const char *text; u64 num; } cases[] = {
        {0, true, "X", 0}, {1, true, "H0", 0}, {2, true, "", 0}, {3, true, "12a3", 123}, {4, true, "", 0}, {5, false, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.i);
        const char *f;
        u32 n;
        ASSERT_EQ(zel_field(p.data(), static_cast<u32>(p.size()), c.i, &f, &n), c.exists ? 1u : 0u);
        // Nothing is promised about f and n when the field does not exist, so they are not looked
        // at.
        if (!c.exists) continue;
        EXPECT_EQ(std::string(f, n), c.text);
        // Characters that are not digits are passed over: "12a3" gives 123 and "H0" gives 0.
        EXPECT_EQ(zel_field_num(f, n), c.num);
    }
    // Twenty nines are beyond 64 bits too, so the limit has to act while the digits are being
    // added up, not on the finished sum.
    EXPECT_EQ(zel_field_num("99999999999999999999", 20), 0xFFFFFFFFFFFFull);    // saturated, no wrap
}

TEST_F(zel, transmit_frame_is_cut_at_the_first_field_that_does_not_fit)
{
    zel_ses_t s = {};
    // STX and the letter take 2 bytes, and each field takes a TAB plus its text. Fields may fill
    // the frame up to 259 bytes, which leaves the last of the 260 for ETX.
    zel_tx_start(&s, 'c');
    zel_tx_add(&s, std::string(250, 'a').c_str());      // 2 + 251 = 253
    zel_tx_add(&s, "12345");                            // 259: fits exactly
    zel_tx_add(&s, "");                                 // 260: does not fit
    zel_tx_add(&s, "");                                 // left out after the first that did not
    zel_tx_end(&s);
    EXPECT_EQ(s.tx_len, 260u);
    // Two fields were left out, yet the value is 1.
    EXPECT_EQ(s.tx_ovf, 1u);
    // Offset 253 is where the second field starts: its TAB, five digits and the ETX make the 7
    // bytes.
    EXPECT_EQ(std::string(s.tx + 253, 7), "\t12345\x03");
    zel_ses_t t = {};
    zel_tx_start(&t, 'c');
    zel_tx_add(&t, std::string(256, 'a').c_str());      // 259 + 1 > 259? 2 + 257 = 259: fits
    zel_tx_add(&t, "b");
    zel_tx_add(&t, "");                                 // would fit alone, but comes after a cut
    zel_tx_end(&t);
    EXPECT_EQ(t.tx_len, 260u);
    // The letters fill offsets 3 to 258 and ETX is at 259, so neither later field left a byte in
    // the frame.
    EXPECT_EQ(t.tx[258], 'a');
}

TEST_F(zel, keep_alive_resend_and_host_field_rules)
{
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, CLIENT1, TCP_SERVER_ZEL_AUTOM);
    // The connection alone makes the module send nothing; the client has to speak first.
    EXPECT_EQ(frames().size(), 0u);
    rx(R(12, "?\tH0"));
    EXPECT_EQ(frames().size(), 0u) << "a keep-alive before login gets no answer";
    rx("\x02r\t13\x03");
    EXPECT_EQ(frames().size(), 0u) << "nothing to send again: nothing is sent";
    rx(R(1, tabs({"X", "H1", "", "123456", "0"})));
    EXPECT_EQ(one(), "42:<c|1|X|C|1|" + std::string(NOW) + "|V5.04.47|4242>");
    // The rows run in order on one session and each depends on the ones before. A request that is
    // turned down brings back the last answer with its old counter, so 12 stays until the accepted
    // request 18 replaces it.
    static const struct { std::string in, out; } cases[] = {
        {R(12, "?\tH0"), "42:<c|12|?|C|1>"},
        {"\x02r\t13\x03", "42:<c|12|?|C|1>"},                 // the previous frame again
        {R(14, "?\tH2"), "42:<c|12|?|C|1>"},                  // bad host: the previous frame
        {R(15, "?\tH"), "42:<c|12|?|C|1>"},
        {R(16, "??\tH0"), "42:<c|12|?|C|1>"},                 // PDU of two letters
        {R(17, "J\tH0"), "42:<c|12|?|C|1>"},                  // unknown PDU
        {R(18, "?\tH01"), "42:<c|18|?|C|1>"},                 // "01" is the number 1
        {R(19, "?\tH0") + R(20, "?\tH0"), "42:<c|19|?|C|1>"}, // the second frame of the block is ignored
        {R(21, "x\tH0"), "42:<c|21|x|C|1|" + std::string(NOW) + ">"},
        {R(22, "?\tH0"), ""},                                 // closed again: no answer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.in));
        rx(c.in);
        auto v = frames();
        // An empty expected text means no frame at all; any number other than one is compared as a
        // number.
        EXPECT_EQ(v.size() == 1 ? v[0] : std::to_string(v.size()), c.out.empty() ? "0" : c.out);
    }
}

TEST_F(zel, login_answers_and_session_length)
{
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, CLIENT1, TCP_SERVER_ZEL_AUTOM);
    // The length is given in minutes and kept in seconds: 65535, the largest accepted, becomes
    // 3932100, and 0 means no limit. The rows share one connection.
    static const struct { const char *code, *min; char res; u32 len; } cases[] = {
        {"111111", "0", '5', 0},
        {"123456", "65536", '5', 0},
        {"123456", nullptr, '5', 0},
        {"1234567", "0", '5', 0},                           // longer than 6: refused before MOD_LOGIN
        {"123456", "65535", '1', 65535u * 60},
        {"654321", "2", '1', 120},                          // any role logs in
        {"123456", "0", '1', ZEL_LEN_UNLIMITED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + (c.min ? c.min : "-"));
        login_reqs.clear();
        // With a null length the field is missing altogether, which is a different case from an
        // empty one.
        std::string pay = c.min ? tabs({"X", "H0", "", c.code, c.min}) : tabs({"X", "H0", "", c.code});
        rx(R(3, pay));
        std::string f = one();
        // The 14 characters reach just past the result: a refusal ends there with ETX, while an
        // accepted login goes on with more fields.
        EXPECT_EQ(f.substr(0, 14), std::string("42:<c|3|X|C|") + c.res + (c.res == '1' ? "|" : ">"));
        const zel_ses_t &s = zel_var.ses[1];
        EXPECT_EQ(s.state, c.res == '1' ? ZEL_ST_OPEN : ZEL_ST_CLOSED);
        if (c.res == '1') {
            EXPECT_EQ(s.left_sec, c.len);
            EXPECT_EQ(s.shown, ZEL_SHOWN_OPEN);
        }
        if (strlen(c.code) <= 6) {
            // A code of valid length reaches the login even when the minutes are bad, as in the
            // "65536" row, so the request is expected there although the answer is 5.
            ASSERT_EQ(login_reqs.size(), 1u);
            EXPECT_EQ(login_reqs[0].kind, MOD_LOGIN_KIND_ZEL);
            EXPECT_EQ(login_reqs[0].role_filter_flg, 0u);
            // rfind from position 0 returns 0 only when the text begins with "ADR ".
            EXPECT_EQ(std::string(login_reqs[0].src_str).rfind("ADR ", 0), 0u);
        } else {
            EXPECT_TRUE(login_reqs.empty());
        }
        // Logs out after each row, so the next one starts from a closed session and its state can
        // only come from its own login.
        rx(R(4, "x\tH0"));
        frames();
    }
    EXPECT_EQ(log.all().find("123456"), std::string::npos) << "a code is never logged";
}

TEST_F(zel, failed_login_on_an_open_session_stops_its_indications)
{
    open1();
    rx(R(5, tabs({"X", "H0", "", "111111", "0"})));
    EXPECT_EQ(one(), "42:<c|5|X|C|5>");
    EXPECT_EQ(zel_var.ses[1].state, ZEL_ST_OPEN);
    // The state stays open, but the unlimited time is cut to 0, and a session with no time left
    // gets no indications.
    EXPECT_EQ(zel_var.ses[1].left_sec, 0u);
}

TEST_F(zel, idle_count_drops_a_silent_or_never_logged_in_client)
{
    // A new client has ZEL_LOGIN_SEC to log in; nothing but a login keeps it, on either port.
    static const struct {
        const char *name;
        u32 type;
        std::vector<std::string> sent;      // one frame a second from the connection on
        // In the last two rows the idle count starts after the seconds already gone: a login sent
        // after two ticks gives 2 + ZEL_IDLE_SEC. The keep-alive sent after a logout does not
        // start it again.
        u32 dropped_at;                     // the second it is dropped
    } cases[] = {
        {"silent", TCP_SERVER_ZEL_AUTOM, {}, ZEL_LOGIN_SEC},
        {"silent on the WebSocket port", TCP_SERVER_ZEL_WS, {}, ZEL_LOGIN_SEC},
        {"keep-alives without a login", TCP_SERVER_ZEL_AUTOM, {R(1, "?\tH0"), R(2, "?\tH0"), R(3, "?\tH0"), R(4, "?\tH0")},
         ZEL_LOGIN_SEC},
        {"wrong codes and logouts", TCP_SERVER_ZEL_AUTOM,
         {R(1, tabs({"X", "H0", "", "111111", "0"})), R(2, "x\tH0"), R(3, tabs({"X", "H0", "", "111111", "0"}))}, ZEL_LOGIN_SEC},
        {"a login in its first seconds, then silent: the idle count", TCP_SERVER_ZEL_AUTOM,
         {"", "", R(1, tabs({"X", "H0", "", "123456", "0"}))}, 2 + ZEL_IDLE_SEC},
        {"logged in, then out: the idle count from the logout", TCP_SERVER_ZEL_AUTOM,
         {R(1, tabs({"X", "H0", "", "123456", "0"})), R(2, "x\tH0"), R(3, "?\tH0")}, 1 + ZEL_IDLE_SEC},
    };
    u32 id = CLIENT1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        closed.clear();
        // A new id for each case, so that the closed list shows this client and not the one
        // before.
        ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, ++id, c.type);
        u32 at = 0;
        // The bound ends the loop when the client is never dropped; at then stays 0 and the check
        // below fails.
        for (u32 sec = 0; sec < 40 && !at; sec++) {
            // The frame goes in before the tick of its second, so an answerable request is seen
            // before that second is counted.
            if (sec < c.sent.size() && !c.sent[sec].empty()) rx(c.sent[sec], id, c.type);
            tick();
            if (!closed.empty()) at = sec + 1;
        }
        frames();
        EXPECT_EQ(at, c.dropped_at);
        if (at) {
            EXPECT_EQ(closed, std::vector<u32>{id});
            // The session waits in this state until MOD_TCP reports the disconnection, which the
            // event below supplies.
            EXPECT_EQ(zel_var.ses[zel_ses_idx(c.type)].state, ZEL_ST_TIMED_OUT);
        }
        ses_eve(MOD_EVE_TCP_CLIENT_DISCONNECTED, id, c.type);
        if (at) {
            EXPECT_EQ(qf("SELECT eve || ':' || res FROM tbl_log ORDER BY id DESC LIMIT 1"), "156:1");
        }
    }
    closed.clear();
    // 200 seconds in all, far beyond the idle count, so only the keep-alives can account for the
    // session surviving.
    open1(CLIENT0 + 10);
    for (int i = 0; i < 10; i++) {
        tick(20);
        rx(R(1, "?\tH0"), CLIENT0 + 10);
    }
    EXPECT_TRUE(closed.empty()) << "a keep-alive every 20 s keeps an open session";
    tick(30);
    EXPECT_EQ(closed, std::vector<u32>{CLIENT0 + 10});
}

TEST_F(zel, second_client_is_turned_away_and_status_report)
{
    std::vector<cen_sent_t> rest;
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, CLIENT1, TCP_SERVER_ZEL_AUTOM);
    rx(R(1, tabs({"X", "H0", "", "123456", "0"})));
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, CLIENT1 + 1, TCP_SERVER_ZEL_AUTOM);
    EXPECT_EQ(closed, std::vector<u32>{CLIENT1 + 1});
    EXPECT_EQ(zel_var.ses[1].client_id, CLIENT1);
    // The end of a client that does not hold the port must not free the session. The last log row
    // is still the connection 155, so neither this end nor the turned-away connection was logged.
    ses_eve(MOD_EVE_TCP_CLIENT_DISCONNECTED, CLIENT1 + 1, TCP_SERVER_ZEL_AUTOM);   // not its client
    EXPECT_EQ(zel_var.ses[1].client_id, CLIENT1);
    EXPECT_EQ(qf("SELECT eve || ':' || res FROM tbl_log ORDER BY id DESC LIMIT 1"), "155:2");
    // the terminal indication 20: the shown status of both, or 4 with the status flag off
    static const struct { u32 st_flg, s0, s1; } cases[] = {{1, 1, 3}, {0, 4, 4}};
    for (const auto &c : cases) {
        set_sql("zel_automation_st_ena_flg = " + std::to_string(c.st_flg));
        // Changing the setting may post messages of its own; they are dropped so that rest holds
        // the report alone.
        frames();
        mod_zel_status_ind();
        rest.clear();
        frames(&rest);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].ind_kind(), 20u);
        EXPECT_EQ(rest[0].u32_at(MOD_TERM_IND_PAY_OFS), c.s0);
        EXPECT_EQ(rest[0].u32_at(MOD_TERM_IND_PAY_OFS + 20), c.s1);
        EXPECT_STREQ(reinterpret_cast<const char *>(rest[0].par.data() + MOD_TERM_IND_PAY_OFS + 4), "0.0.0.0");
    }
}

// A client that has not logged in does not keep its port: newcomers wait beside it for their own
// login (one per address, the oldest giving its place when all are taken), the first to log in
// takes the port and the others are closed; a logged-in client keeps it. Steps: "c<id>" connects,
// "x<id>" logs in, "w<id>" a wrong code, "t<n>" seconds pass, "d<id>" the session ends.
TEST_F(zel, a_client_without_a_login_yields_its_port)
{
    static const struct {
        const char *name;
        std::map<u32, std::string> adr;     // addresses other than 10.0.0.<id>
        std::vector<std::string> steps;
        u32 port;                           // the port's client at the end
        // The closed ids are compared in the order of closing, the waiting ones after sorting.
        std::vector<u32> closed, waiting;
    } cases[] = {
        {"a squatter without a code, then the real client logs in", {{60, "10.0.0.9"}, {62, "10.0.0.9"}},
         {"c60", "c61", "x61", "c62"}, 61, {60, 62}, {}},
        {"a wrong code takes nothing", {}, {"c60", "c61", "w61"}, 60, {}, {61}},
        {"the port's own client logs in: the waiting ones are closed", {}, {"c60", "c61", "c62", "x60"}, 60, {61, 62}, {}},
        {"one waiting place per address", {{61, "10.0.0.7"}, {62, "10.0.0.7"}}, {"c60", "c61", "c62"}, 60, {61}, {62}},
        {"all places taken: the oldest gives its place", {}, {"c60", "c61", "c62", "c63", "c64"}, 60, {61}, {62, 63, 64}},
        {"the port's client leaves: the longest waiting takes the port", {}, {"c60", "c61", "c62", "d60"}, 61, {}, {62}},
        {"each waits its own login time, also once it has the port", {},
         {"c60", "t2", "c61", "t3", "d60", "t1"}, 61, {60}, {}},
        {"... and is then dropped", {}, {"c60", "t2", "c61", "t3", "d60", "t2"}, 61, {60, 61}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Installing again empties the port and its waiting places, which the cases need because
        // they use the same ids.
        mod_zel(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        closed.clear();
        adr_of = c.adr;
        for (const std::string &st : c.steps) {
            const u32 n = static_cast<u32>(std::stoul(st.substr(1)));
            if (st[0] == 'c') ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, n, TCP_SERVER_ZEL_AUTOM);
            if (st[0] == 'x') rx(R(1, tabs({"X", "H0", "", "123456", "0"})), n);
            if (st[0] == 'w') rx(R(1, tabs({"X", "H0", "", "111111", "0"})), n);
            if (st[0] == 'd') ses_eve(MOD_EVE_TCP_CLIENT_DISCONNECTED, n, TCP_SERVER_ZEL_AUTOM);
            // In the last two cases 61 has waited 3 seconds when it gets the port. One more second
            // leaves it connected, a second one drops it, so taking the port does not start its
            // login time again.
            if (st[0] == 't') tick(n);
        }
        EXPECT_EQ(zel_var.ses[1].client_id, c.port);
        EXPECT_EQ(closed, c.closed);
        std::vector<u32> waiting;
        // A client id of 0 marks a free waiting place.
        for (const zel_ses_t &w : zel_var.wait[1])
            if (w.client_id) waiting.push_back(w.client_id);
        // Which place a client occupies is not checked, only who is waiting.
        std::sort(waiting.begin(), waiting.end());
        EXPECT_EQ(waiting, c.waiting);
        frames();
    }
    // the login answer goes to the client that sent it; the client it displaced is logged as gone
    mod_zel(MOD_EVE_INSTALL, MOD_NUM, nullptr);
    // Clears the rows of the cases above, so that the whole log can be compared.
    svc_db_exec("DELETE FROM tbl_log", nullptr);
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, 60, TCP_SERVER_ZEL_AUTOM);
    ses_eve(MOD_EVE_TCP_CLIENT_CONNECTED, 61, TCP_SERVER_ZEL_AUTOM);
    rx(R(7, tabs({"X", "H0", "", "123456", "0"})), 61);
    auto v = frames();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].rfind("61:<c|7|X|C|1|", 0), 0u) << v[0];
    // In order: 60 takes the port, 60 is gone, 61 takes the port. The connection of 61 leaves no
    // row while it is only waiting.
    EXPECT_EQ(qf("SELECT group_concat(eve || ':' || res, ' ') FROM (SELECT eve, res FROM tbl_log ORDER BY id)"), "155:2 156:1 155:2");
    EXPECT_EQ(zel_var.ses[1].shown, ZEL_SHOWN_OPEN);
    rx(R(8, "?\tH0"), 61);
    EXPECT_EQ(one(), "61:<c|8|?|C|1>") << "the session is open";
}

TEST_F(zel, requests_of_an_open_session)
{
    areas(3);
    open1();
    store_test::clock_ts = T0;
    const std::string now = NOW;
    // No row sets a valid time, so the clock stays at T0 and NOW fits every answer. The refused W
    // times each break one rule: a letter among the digits, 29 February in a common year, a date
    // before 1970, hour 24, 30 February, month 13. The seven-digit time is answered like a missing
    // one.
    static const struct { std::string pay, out; } cases[] = {
        {"Q\tH0", "c|2|Q|C|1|" + now + "|123"},
        {"S\tH0", "c|2|S|C|1|" + now + "|-|-|-|-|" + std::string(32, '0') + "|" + std::string(32, '0') + "|" +
                      std::string(32, '0') + "|" + std::string(32, '0') + "|-"},
        {"l\tH0\t0", "c|2|l|C|5"},                          // no device at node 1
        {"l\tH0", "c|2|l|C|5"},
        {"r\tH0", "c|2|r|C|5"},
        {"r\tH0\t0", "c|2|r|C|7"},                          // no outputs at all
        {"R\tH0\t\t0\t1", "c|2|R|C|5"},
        {"R\tH0\t\t0", "c|2|R|C|5"},
        {"L\tH0", "c|2|L|C|5"},
        {"W\tH0", "c|2|W|C|1|" + now + "|4242"},            // no time: done, nothing changed
        {"W\tH0\t\t2024022", "c|2|W|C|1|" + now + "|4242"},
        {"W\tH0\t\t2023022912000x", "c|2|W|C|5"},
        {"W\tH0\t\t20230229120000", "c|2|W|C|5"},
        {"W\tH0\t\t19691231235959", "c|2|W|C|5"},
        {"W\tH0\t\t20240229240000", "c|2|W|C|5"},
        {"W\tH0\t\t20240230120000", "c|2|W|C|5"},
        {"W\tH0\t\t20241301120000", "c|2|W|C|5"},
        {"I\tH0\t\t654321\t12", "c|2|I|C|5"},               // an installer may not arm
        {"I\tH0\t\t123456", "c|2|I|C|5"},
        {"D\tH0\t\t111111\t1", "c|2|D|C|5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pay);
        rx(R(2, c.pay));
        EXPECT_EQ(one(), "42:<" + c.out + ">");
    }
}

TEST_F(zel, arm_and_disarm_requests_to_the_engine)
{
    areas(3);
    open1();
    zel_var.ses[1].length_sec = 100;
    // The session has no time left but is still open, so its requests are answered, and any time
    // seen afterwards must come from the request.
    zel_var.ses[1].left_sec = 0;
    // The mask is the areas asked for, cut to those the user may operate: "12" is 0x3, and with
    // the arming areas 0x6 leaves 0x2. For "1239" the digit 9 is dropped and 0x7 remains.
    static const struct { const char *pay; u32 eve, flag, msk; } cases[] = {
        {"I\tH0\t\t123456\t12", MOD_EVE_CEN_INS_REQ, 1, 0x2},   // areas 1, 2 by a user who arms 2, 3
        {"D\tH0\t\t123456\t1239", MOD_EVE_CEN_DIS_REQ, 0, 0x7}, // area 9 does not exist
        {"D\tH0\t\t999999\t2", MOD_EVE_CEN_DIS_REQ, 1, 0x2},    // duress
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pay);
        rx(R(6, c.pay));
        std::vector<cen_sent_t> rest;
        auto f = frames(&rest);
        ASSERT_EQ(f.size(), 1u);
        // The answer is posted together with the request to MOD_CEN; nothing from the engine is
        // needed for it.
        EXPECT_EQ(f[0], "42:<c|6|" + std::string(1, c.pay[0]) + "|C|1|" + NOW + "|4242>");
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].dest, MOD_CEN);
        EXPECT_EQ(rest[0].eve, c.eve);
        mod_cen_ins_dis_req_t q;
        memcpy(&q, rest[0].par.data(), sizeof(q));
        // The flag depends on the event: it is 1 for the ordinary arm, while for a disarm it tells
        // whether the duress code was used.
        EXPECT_EQ(q.flag, c.flag);
        EXPECT_EQ(q.area_msk, c.msk);
        EXPECT_EQ(q.src, 10);
        EXPECT_STREQ(q.dev.subcategory_str, "ALA001");
        EXPECT_EQ(q.u.user.id, 3u);
        EXPECT_EQ(login_reqs.back().role_filter_flg, 1u);
        EXPECT_EQ(zel_var.ses[1].left_sec, 100u) << "a successful arm restarts the session time";
        // Set back to 0 so that each row has to show the renewal by itself.
        zel_var.ses[1].left_sec = 0;
    }
}

TEST_F(zel, node_tables_and_output_states)
{
    // The table has one bit for each node, lowest bit first: 128 nodes make 16 bytes, or 32 hex
    // digits and the end of the string. Node 0 gives "01" in byte 0, node 8 "01" in byte 1, and
    // node 127 "80" in byte 15.
    u32 flags[128] = {};
    flags[0] = 1 << 2;
    flags[8] = 1 << 2 | 1;
    flags[127] = 1 << 2;
    char t[33];
    zel_node_tbl_str(flags, 128, 2, t);
    EXPECT_STREQ(t, "01010000000000000000000000000080");
    // The third argument picks the flag bit to collect; bit 0 is set on node 8 alone.
    zel_node_tbl_str(flags, 128, 0, t);
    EXPECT_STREQ(t, "00010000000000000000000000000000");
    static const struct { u32 st; char c; } sts[] = {{3, '0'}, {2, '1'}, {1, '2'}, {4, '3'}, {6, '4'}, {5, '5'}, {0, '?'}, {7, '?'}};
    for (const auto &c : sts) EXPECT_EQ(zel_out_st_chr(c.st), c.c) << c.st;
}

TEST_F(zel, bus_device_description_and_status_tables)
{
    areas(3);
    dev_add("ALA010", 0x5, 0, 0, [](app_db_dev_rec_t &r) {
        r.zel_bus_node = 1;
        snprintf(r.name_str, sizeof(r.name_str), "Kitchen");
        r.room_id = 4;
    });
    open1();
    // The request counts nodes from 0 and the database from 1, so "0" finds the device at node 1.
    rx(R(8, "l\tH0\t0"));
    std::string f = one();
    EXPECT_EQ(f.substr(0, 28), "42:<c|8|l|C|1|" + std::string(NOW));
    // The area mask 0x5 is written as the digits of its areas, "13", followed by the room 4 and
    // the name.
    EXPECT_NE(f.find("|13|4|Kitchen>"), std::string::npos) << f;
    rx(R(9, "l\tH0\t1"));
    EXPECT_EQ(one(), "42:<c|9|l|C|5>");
}

TEST_F(zel, indications_by_code_with_device_fields)
{
    areas(3);
    app_db_dev_rec_t det = dev_add("ALA010", 0x5, 0, 0, [](app_db_dev_rec_t &r) {
        r.zel_bus_node = 5;
        snprintf(r.name_str, sizeof(r.name_str), "Kitchen");
    });
    app_db_dev_rec_t sir = dev_add("ALA015", 0x1);
    open1();
    // The counter is sent first and raised afterwards, so the rows are numbered from 4 and depend
    // on their order.
    zel_var.ses[1].ind_cnt = 4;
    const std::string now = NOW, id = std::to_string(det.id), sid = std::to_string(sir.id);
    set_sql("texit = 30");
    app_db_user_rec_t u3 = {};
    u3.id = 3;
    static const app_db_user_rec_t none = {};
    static const app_db_dev_rec_t nodev = {};
    // A mask is written as area digits: value 3 gives "12", and no area at all gives "-". A user
    // id of 0 leaves only the letter, "E" instead of "E3". A device without a name shows its
    // subcategory, as ALA015 does.
    const struct { u32 code; const app_db_dev_rec_t *dev; const app_db_user_rec_t *user; u32 value, extra; std::string out; } cases[] = {
        {1, &det, &none, 1, 0, "I|4|A|S" + id + "|1|" + now + "|0|" + id + "|1|0|1|5|Kitchen|13"},
        {18, &det, &none, 1, 0, "I|5|T|S" + id + "B|1|" + now + "|0|" + id + "|1|0|1|5|Kitchen|13"},
        {19, &det, &none, 1, 0, "I|6|T|S" + id + "T|1|" + now + "|0|" + id + "|1|0|1|5|Kitchen|13"},
        {7, &det, &u3, 3, 0, "I|7|I|E3|1|" + now + "|0|" + id + "|1|0|12|5|Kitchen|30"},
        {7, &det, &none, 3, 0, "I|8|I|E|1|" + now + "|0|" + id + "|1|0|12|5|Kitchen|30"},
        {8, &sir, &u3, 1, 6, "I|9|D|E3|1|" + now + "|0|" + sid + "|1|0|1|0|ALA015"},
        {8, &sir, &u3, 1, 3, "I|10|D|U3|1|" + now + "|0|" + sid + "|1|0|1|0|ALA015"},
        {157, &nodev, &none, 0, 7, "I|11|d|?|1|" + now + "|0|0|0|7|-|0|"},
        {14, &det, &none, 1, 0, ""},                        // battery: no indication
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        app_zel_def_send(c.code, c.dev, c.user, c.value, c.extra);
        auto v = sent_take();
        // app_zel_def_send only posts a message to MOD_ZEL. No queue runs here, so the test
        // carries it over by hand, in a buffer of full size.
        ASSERT_EQ(v.size(), 1u);
        ASSERT_EQ(v[0].dest, MOD_ZEL);
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), v[0].par.data(), v[0].par.size());
        mod_zel(v[0].eve, MOD_CEN, buf.data());
        auto f = frames();
        if (c.out.empty()) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        EXPECT_EQ(f.size() == 1 ? f[0] : "none", "42:<" + c.out + ">");
    }
}

TEST_F(zel, indications_go_to_each_open_session_with_its_own_counter)
{
    app_db_dev_rec_t det = dev_add("ALA010", 0x1);
    open1(CLIENT0, TCP_SERVER_ZEL_WS);
    open1(CLIENT1, TCP_SERVER_ZEL_AUTOM);
    zel_var.ses[0].ind_cnt = 9;
    // A limited time on one session only, so that it runs out in the loop below while the other,
    // unlimited, goes on.
    zel_var.ses[1].left_sec = 120;
    zel_var.ses[1].length_sec = 120;
    mod_zel_eve_t e = {};
    e.code = 1;
    e.dev = det;
    e.value = 1;
    auto send = [&] {
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &e, sizeof(e));
        mod_zel(MOD_EVE_ZEL_EVE, MOD_CEN, buf.data());
        std::vector<std::string> heads;
        // Keeps the session and its counter and cuts off the rest, which is the same for both.
        for (auto &f : frames()) heads.push_back(f.substr(0, f.find("|A|")));
        return heads;
    };
    EXPECT_EQ(send(), (std::vector<std::string>{"41:<I|9", "42:<I|0"}));
    // Six rounds of 20 seconds use up the 120 seconds. The keep-alives stop the idle count from
    // dropping either client, but they do not give back session time.
    for (int i = 0; i < 6; i++) {
        tick(20);
        rx(R(1, "?\tH0"), CLIENT0, TCP_SERVER_ZEL_WS);
        rx(R(1, "?\tH0"));
    }
    frames();
    EXPECT_EQ(send(), (std::vector<std::string>{"41:<I|10"})) << "a spent session gets none";
    rx(R(7, "I\tH0\t\t123456\t2"));
    frames();
    // The second session goes on with 1: the indication it missed took no number.
    EXPECT_EQ(send(), (std::vector<std::string>{"41:<I|11", "42:<I|1"})) << "an arm request renews it";
    ses_eve(MOD_EVE_TCP_CLIENT_DISCONNECTED, CLIENT0, TCP_SERVER_ZEL_WS);
    EXPECT_EQ(send(), (std::vector<std::string>{"42:<I|2"})) << "no client, nothing sent";
}

TEST(zel_peer, test_peer_checks_its_frames)
{
    std::string cmd = std::string("/usr/bin/python3 ") + PANEL_SOURCE_DIR + "/tests/network/zel_peer.py selftest";
    // system gives 0 only when the script was started and ended without an error, so a missing
    // interpreter fails the test too.
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(zel, wired_automation_outputs_described_read_and_switched)
{
    app_db_dev_rec_t ifa = dev_add("ALA020", 0x1);
    // The outputs are children of the interface device, at positions 9 and 10; they answer to
    // out[0] and out[1] below and to the output numbers 0 and 1 in the requests.
    for (u32 ord : {9u, 10u})
        dev_add("ALA020", 0x1, ifa.id, ord, [](app_db_dev_rec_t &r) {
            r.par.wire.wire_type = 5;
            r.par.wire.wire_out_mode = 2;
            // Only the second output gets a time of 5 seconds, so the description can be checked
            // for both kinds.
            r.par.wire.wire_out_mode_domo_par = r.ord == 10 ? 5 : 0;
            snprintf(r.name_str, sizeof(r.name_str), "Out%u", r.ord);
        });
    {
        // The states are guarded by mx. The block releases it before the first request, since a
        // handler that takes the same lock would otherwise wait for ever.
        std::lock_guard<std::mutex> g(wire_var.mx);
        wire_var.out[0].st = 1;
        wire_var.out[1].st = 0;
    }
    open1();
    // first on, second off, no relays
    rx(R(2, "s\tH0"));
    std::string f = one();
    // Each output is a character written in hex: "31" is the character 1 for on, "30" the
    // character 0 for off. The 32 digits with the separator before them and the ETX make 34
    // characters.
    EXPECT_EQ(f.substr(f.size() - 34), "|3130" + std::string(28, '0') + ">") << f;
    // A wire_type of 0 means that no message to MOD_WIRE is expected. Output 2 does not exist:
    // describing it answers 7, switching it answers 5.
    static const struct { const char *pay; std::string tail; u32 wire_type; } cases[] = {
        {"r\tH0\t0", "|1|0|Out9>", 0},                      // on/off: kind 1, no time
        {"r\tH0\t1", "|0|5|Out10>", 0},                     // timed: kind 0 and its seconds
        {"r\tH0\t2", "c|3|r|C|7>", 0},
        {"R\tH0\t\t2\t1", "c|3|R|C|5>", 0},
        {"R\tH0\t\t1\t1", "|4242>", 23},                    // on, through the engine's wire service
        {"R\tH0\t\t0\t0", "|4242>", 24},                    // off
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pay);
        rx(R(3, c.pay));
        std::vector<cen_sent_t> rest;
        auto v = frames(&rest);
        ASSERT_EQ(v.size(), 1u);
        // Only the end is compared, as the accepted answers carry more fields before it.
        EXPECT_EQ(v[0].substr(v[0].size() - c.tail.size()), c.tail) << v[0];
        ASSERT_EQ(rest.size(), c.wire_type ? 1u : 0u);
        if (!c.wire_type) continue;
        EXPECT_EQ(rest[0].dest, MOD_WIRE);
        EXPECT_EQ(rest[0].u32_at(8), c.wire_type);
    }
}
