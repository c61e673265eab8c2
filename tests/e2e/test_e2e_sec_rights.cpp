// e2e: who may do what, by source and role, through the real panel and real clients. Sources: the
// local screen (127.0.0.1), a web client on the network address, the tunnel's address without the
// remote-assistance token, a paired phone (TLS) and the automation port; roles: nobody logged in,
// installer, power user, user. Reads of personal data (the users, the event log, the configuration's
// users) are open to the local screen only and need a login elsewhere; changes, the installer's
// pages (the walk test's device list too) and the pairing window need their role; three wrong
// codes lock their own source only; a refusal says what is missing; arming and the emergency
// scene without a code are refused before a login and done after one, never answered as a
// success that did nothing. A tunnel session hears no Event before its token is checked, and the end of a pairing
// is told to logged-in sessions only. The automation port answers nothing before its own login,
// and a terminal document sent there reaches no terminal handler.
#include <functional>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260", *OWNER_CODE = "59371", *PLAIN_CODE = "77531";
constexpr const char *OWNER_MAIL = "owner@home.example", *OWNER_TEL = "+39333111222";

std::string b64_decode(const std::string &s)
{
    static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    u_int32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        size_t v = a.find(c);
        if (v == std::string::npos) return "<bad>";
        acc = (acc << 6) | static_cast<u_int32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}
// The text of the first element name (no regular expressions: the documents are large).
std::string el_text(const std::string &doc, const std::string &name)
{
    size_t a = doc.find("<" + name + ">");
    if (a == std::string::npos) return "<none>";
    a += name.size() + 2;
    size_t b = doc.find("</" + name + ">", a);
    return b == std::string::npos ? "<none>" : doc.substr(a, b - a);
}

class e2e_sec_rights : public e2e::installed_panel {
protected:
    std::string udid, cen_tag;
    int seq = 0;
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(
            db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, imq_ena_flg = 0, "
                              "coerc_ena_flg = 0, zel_automation_ena_flg = 1; "
                              "UPDATE tbl_user SET code_str = '") + INST_CODE + "', name_str = 'Inst', area_ins_msk = 1, area_dis_msk = 1 WHERE id = 1; "
                              "UPDATE tbl_user SET code_str = '" + OWNER_CODE + "', name_str = 'Owner', app_ena_flg = 1, area_ins_msk = 1, area_dis_msk = 1, "
                              "telnum_str = '" + OWNER_TEL + "', email_str = '" + OWNER_MAIL + "' WHERE id = 2; "
                              "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, role, area_ins_msk, area_dis_msk) "
                              "VALUES (0, 1, '" + PLAIN_CODE + "', 'Plain', 3, 1, 1); "
                              "INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, 'PHONE_A', 'A', 2); "
                              "INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (8, 0, 2, 2, 'L1', 1000);"));
    }
    void start(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
        for (const char *adr : {"127.0.0.1", LAN_ADR})
            ASSERT_TRUE(e2e::wait_until([&] {
                client_t c;
                return c.ws(p.pid, adr);
            }, 30000)) << adr << "\n" << p.out();
        std::string t = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0");
        cen_tag = t.empty() ? t : t.substr(0, t.size() - 1);
    }
    // One Request and its Response ("" by the deadline); a phone speaks with its own id and the UDID.
    std::string ask(client_t &c, const std::string &type, const std::string &body = "", bool phone = false)
    {
        const std::string id = "r" + std::to_string(++seq);
        c.send(framed("<Request id=\"" + id + "\" source=\"" + (phone ? "PHONE_A" : "s") + "\" target=\"" +
                      (phone ? udid : "P") + "\" protocolVersion=\"1.0\" type=\"" + type + "\">" + body + "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    std::string menu(client_t &c, const std::string &page, const std::string &act, const std::string &par = "",
                     bool phone = false)
    {
        return ask(c, "MENU", "<act>" + act + "</act><page>" + page + "</page>" + par, phone);
    }
    // Logs the web client in with code ("" logs it out).
    void as(client_t &c, const char *code)
    {
        if (!code[0]) {
            menu(c, "USER", "LOGOUT", "<par/>");
            return;
        }
        menu(c, "USER", "LOGIN", std::string("<par><code>") + code + "</code></par>");
        ASSERT_NE(c.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << c.c.buf;
    }
    // What came of a request: the refusal's code, or "ok"; "-" without an answer.
    static std::string outcome(const std::string &r)
    {
        if (r.empty()) return "-";
        if (r.find("<ErrorCode>") != std::string::npos) return el_text(r, "ErrorCode");
        const std::string d = el_text(r, "desc");
        if (d == "Log in first") return "005";
        if (d == "Not allowed for the role of the logged-in user") return "006";
        return "ok";
    }
    bool armed(void) { return e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")).find("<dato0>2</dato0>") != std::string::npos; }
};
}  // namespace

TEST_F(e2e_sec_rights, requests_by_source_and_role)
{
    start();
    client_t screen, lan, phone;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    ASSERT_TRUE(lan.ws(p.pid, LAN_ADR)) << lan.c.buf;
    udid = [&] {
        const std::string st = ask(screen, "STATUS");
        const size_t a = st.find(" source=\"");
        return a == std::string::npos ? std::string() : st.substr(a + 9, 33);
    }();
    ASSERT_EQ(udid.size(), 33u);
    ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
    // the paired phone proves itself on its connection and then speaks as its user (the power user)
    ASSERT_EQ(el_text(ask(phone, "INFO", std::string("<Authentication username=\"Owner\" password=\"") + OWNER_CODE + "\"/>", true),
                      "ErrorCode"),
              "<none>");

    // Each cell: one request; what it tells of the outcome. Personal data is checked by its content.
    const std::string plain_item = std::string("<par><item id=\"1\"><id>3</id><name>Plain</name><code>") + PLAIN_CODE +
                                   "</code><role>USER</role></item></par>";
    struct cell_t {
        const char *what;
        std::function<std::string(client_t &, bool)> run;
        const char *screen, *lan, *phone;          // nobody, installer, power user, user; the phone as its user
    };
    const cell_t cells[] = {
        {"the users' addresses", [&](client_t &c, bool ph) {
             const std::string r = menu(c, "USER", "LOAD", "", ph);
             const std::string o = outcome(r);
             return o == "ok" ? (r.find(OWNER_MAIL) != std::string::npos && r.find(OWNER_TEL) != std::string::npos ? "ok" : "none")
                              : o;
         }, "ok ok ok ok", "005 ok ok ok", "ok"},
        {"the event log", [&](client_t &c, bool ph) {
             const std::string r = ask(c, "LOGS", "", ph);
             const std::string o = outcome(r);
             return o == "ok" ? (r.find("<Log>") != std::string::npos ? "ok" : "none") : o;
         }, "ok ok ok ok", "005 ok ok ok", "ok"},
        {"the log page", [&](client_t &c, bool ph) {
             const std::string r = menu(c, "LOG", "QUERY", "", ph);
             const std::string o = outcome(r);
             return o == "ok" ? (r.find("<Logs act=\"QUERY\" cnt=\"") != std::string::npos ? "ok" : "none") : o;
         }, "ok ok ok ok", "005 ok ok ok", "ok"},
        {"the configuration's users", [&](client_t &c, bool ph) {
             const std::string r = ask(c, "FILE", "<Type>CONFIGURATION</Type>", ph);
             const std::string cfg = b64_decode(el_text(r, "File"));
             if (cfg.find("<Devices>") == std::string::npos) return std::string("no document");
             return std::string(cfg.find("login=\"Owner\"") != std::string::npos ? "users" : "none");
         }, "users users users users", "none users users users", "users"},
        {"a web page's configuration", [&](client_t &c, bool) {
             const std::string cfg = b64_decode(el_text(ask(c, "PAIRING"), "Configuration"));
             if (cfg.find("<Devices>") == std::string::npos) return std::string("no document");
             return std::string(cfg.find("login=\"Owner\"") != std::string::npos ? "users" : "none");
         }, "users users users users", "none users users users", nullptr},
        {"a user saved", [&](client_t &c, bool ph) { return outcome(menu(c, "USER", "SAVE", plain_item, ph)); },
         "005 ok ok 006", "005 ok ok 006", "ok"},
        {"the pairing window", [&](client_t &c, bool ph) { return outcome(menu(c, "USER", "PAIRING_START", "", ph)); },
         "005 ok 006 006", "005 ok 006 006", "006"},
        {"an anomaly acknowledged", [&](client_t &c, bool ph) {
             return outcome(ask(c, "STATE", "<type>ANOM_ACK</type><value>1</value>", ph));
         }, "005 ok ok ok", "005 ok ok ok", "ok"},
        {"an installer's page changed", [&](client_t &c, bool ph) {
             return outcome(menu(c, "AREA", "SAVE", "<par/>", ph));
         }, "005 ok 006 006", "005 ok 006 006", "006"},
        {"the walk test's device list", [&](client_t &c, bool ph) {
             const std::string r = menu(c, "TEST", "LOAD", "<par>1</par>", ph);
             const std::string o = outcome(r);
             return o == "ok" ? (r.find("<res>LOADED</res>") != std::string::npos ? "ok" : "none") : o;
         }, "005 ok 006 006", "005 ok 006 006", "006"},
        // no code: before a login refused and nothing done; a login with the right does it (and a
        // success that did nothing shows)
        {"arming without a code", [&](client_t &c, bool ph) {
             const std::string r = ask(c, "DEVICE_CMD", "<Device>" + cen_tag + "</Device><Command>C00101</Command>", ph);
             if (r.find("<ErrorCode>") != std::string::npos) return std::string(armed() ? "armed though refused" : "refused");
             if (!armed_wait(true, 10000)) return std::string(r.empty() ? "no answer" : "success, not armed");
             ask(screen, "DEVICE_CMD", "<Device>" + cen_tag + "</Device><Command>C00102</Command><Arguments><Argument id=\"PIN\">" +
                 OWNER_CODE + "</Argument></Arguments>");
             return std::string(armed_wait(false, 10000) ? "armed" : "not disarmed");
         }, "refused armed armed armed", "refused armed armed armed", "armed"},
        {"the emergency scene without a code", [&](client_t &c, bool ph) {
             const auto rows = [&] { return std::stoi("0" + e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 45")); };
             const int before = rows();
             const std::string r = ask(c, "SCENE_CMD", "<Command>START</Command><Scene>S1</Scene>", ph);
             if (r.find("<ErrorCode>") != std::string::npos) return std::string(rows() > before ? "refused, ran" : "refused");
             const bool ran = e2e::wait_until([&] { return rows() > before; }, 10000);
             if (!ran) return std::string(r.empty() ? "no answer" : "success, nothing ran");
             // a medical alarm is raised once until a disarming ends it: arm and disarm
             for (const std::string cmd : {"C00101", "C00102"}) {
                 ask(screen, "DEVICE_CMD", "<Device>" + cen_tag + "</Device><Command>" + cmd +
                     "</Command><Arguments><Argument id=\"PIN\">" + OWNER_CODE + "</Argument></Arguments>");
                 if (!armed_wait(cmd == "C00101", 10000)) return std::string("ran, not ended");
             }
             return std::string("ran");
         }, "refused ran ran ran", "refused ran ran ran", "ran"},
    };
    static const struct { const char *name, *code; } roles[] = {
        {"nobody", ""}, {"installer", INST_CODE}, {"power user", OWNER_CODE}, {"user", PLAIN_CODE},
    };
    for (const cell_t &c : cells) {
        for (int src = 0; src < 3; src++) {
            const char *want = src == 0 ? c.screen : src == 1 ? c.lan : c.phone;
            client_t &cl = src == 0 ? screen : src == 1 ? lan : phone;
            SCOPED_TRACE(std::string(c.what) + " from " + (src == 0 ? "the screen" : src == 1 ? "the LAN" : "the phone"));
            if (src == 2) {
                if (want) {
                    EXPECT_EQ(c.run(cl, true), want);
                }
                continue;
            }
            std::string got;
            for (const auto &r : roles) {
                as(cl, r.code);
                if (!got.empty()) got += ' ';
                got += c.run(cl, false);
            }
            EXPECT_EQ(got, want);
        }
        as(screen, "");
        as(lan, "");
    }
    // the automation port: nothing before its own login; a terminal document there is no request
    client_t zel;
    ASSERT_TRUE(e2e::wait_until([&] {
        zel.c.stop();
        zel.c.buf.clear();
        return zel.c.start(p.pid, {PY, PANEL_SOURCE_DIR "/tests/network/zel_peer.py", "raw", LAN_ADR, "5556"}) &&
               zel.c.wait_for("open", 3000);
    }, 30000)) << zel.c.buf;
    zel.c.write_in("req 1 L|H0|0\n");
    zel.c.write_in("raw " + hex(framed("<Request id=\"z\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\">"
                                       "<act>LOAD</act><page>USER</page></Request>")) + "\n");
    zel.c.write_in(std::string("req 2 X|H0||") + OWNER_CODE + "|0\n");
    ASSERT_TRUE(zel.c.wait_for("frame c|2|X|C|1", 20000)) << zel.c.buf;
    EXPECT_EQ(zel.c.buf.find("frame c|1|"), std::string::npos) << zel.c.buf;
    EXPECT_EQ(zel.c.buf.find(OWNER_MAIL), std::string::npos) << zel.c.buf;
    zel.c.write_in("req 3 L|H0|0\n");
    EXPECT_TRUE(zel.c.wait_for("frame c|3|L|C|1", 20000)) << zel.c.buf;

    // lock-outs by source: three wrong codes lock their own source and nobody else (the web client
    // and the phone share the network address, the local screen is a source of its own)
    const auto verdict = [&](client_t &c, bool ph, const std::string &code) -> std::string {
        if (ph) {
            const std::string r = ask(c, "INFO", "<Authentication username=\"Owner\" password=\"" + code + "\"/>", true);
            return r.empty() ? "-" : el_text(r, "ErrorCode") == "<none>" ? "ok" : el_text(r, "ErrorCode");
        }
        menu(c, "USER", "LOGIN", "<par><code>" + code + "</code></par>");
        for (;;) {
            const std::string e = c.next({"<Event", "<act>LOGIN</act>"});
            if (e.empty()) return "-";
            const std::string res = el_text(e, "res");
            if (res != "FLUSHED") return res == "ACCEPTED" ? res : res + " " + el_text(e, "desc");
        }
    };
    const struct { const char *what; client_t *guesser; const char *guesses, *screen, *lan, *phone; } locks[] = {
        {"the network address", &lan, "REFUSED 2,REFUSED 1,INHIBITED 180", "ACCEPTED", "INHIBITED", "010"},    // told the lock-out
        {"the local screen", &screen, "REFUSED 2,REFUSED 1,INHIBITED 180", "INHIBITED", "INHIBITED", "010"},
    };
    for (const auto &l : locks) {
        SCOPED_TRACE(std::string("three wrong codes from ") + l.what);
        std::string got;
        for (const char *wrong : {"13131", "24242", "35353"}) got += (got.empty() ? "" : ",") + verdict(*l.guesser, false, wrong);
        EXPECT_EQ(got, l.guesses);
        EXPECT_EQ(verdict(screen, false, OWNER_CODE).substr(0, strlen(l.screen)), l.screen);
        EXPECT_EQ(verdict(lan, false, OWNER_CODE).substr(0, strlen(l.lan)), l.lan);
        EXPECT_EQ(verdict(phone, true, OWNER_CODE), l.phone);
    }
    EXPECT_FALSE(p.has("wrong codes from , ")) << p.out();
}

// The Events a session receives: a tunnel session none before its token is checked (its first
// Request is refused with 007); the end of a pairing, with the user's name and the phone's id, only
// the logged-in web sessions.
TEST_F(e2e_sec_rights, events_reach_the_sessions_that_may_hear_them)
{
    start();
    client_t screen, lan, tunnel;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    ASSERT_TRUE(lan.ws(p.pid, LAN_ADR)) << lan.c.buf;
    udid = [&] {
        const std::string st = ask(screen, "STATUS");
        const size_t a = st.find(" source=\"");
        return a == std::string::npos ? std::string() : st.substr(a + 9, 33);
    }();
    ASSERT_EQ(udid.size(), 33u);
    ASSERT_TRUE(e2e::wait_until([&] { return tunnel.ws(p.pid, "127.0.0.2"); }, 20000)) << tunnel.c.buf;
    // a burst of STATE Events to the web family: the screen and the LAN client hear it
    ask(lan, "PAIRING");
    ASSERT_NE(screen.next({"<Event", "type=\"STATE\""}), "") << screen.c.buf;
    ASSERT_NE(lan.next({"<Event", "type=\"STATE\""}), "") << lan.c.buf;
    // the same broadcast was queued for every session at once: after one more round trip of the
    // screen it would have reached the tunnel too
    ASSERT_NE(ask(screen, "STATUS"), "");
    for (const auto &d : tunnel.all()) EXPECT_EQ(d.rfind("<Event", 0), std::string::npos) << d;
    // its first Request: refused (the wrong token closes the tunnel's sessions, maybe before the
    // answer leaves); still no Event
    tunnel.send(framed("<Request id=\"t1\" source=\"GUESS\" target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\"/>"));
    ASSERT_TRUE(e2e::wait_until([&] {
        tunnel.parse();
        return tunnel.c.buf.find("closed") != std::string::npos || tunnel.c.buf.find("recv 3c526573706f6e7365") != std::string::npos;
    }, 20000)) << tunnel.c.buf;
    for (const auto &d : tunnel.all()) {
        EXPECT_EQ(d.rfind("<Event", 0), std::string::npos) << d;
        if (d.rfind("<Response", 0) == 0) {
            EXPECT_NE(d.find("<ErrorCode>007</ErrorCode>"), std::string::npos) << d;
        }
    }

    // the installer opens the window on the screen; a phone pairs
    as(screen, INST_CODE);
    EXPECT_EQ(outcome(menu(screen, "USER", "PAIRING_START")), "ok");
    const std::string sn = el_text(b64_decode(el_text(ask(screen, "PAIRING"), "Configuration")), "SerialNumber");
    ASSERT_FALSE(sn.empty());
    client_t phone;                     // connects right before its PAIRING, as the app does
    ASSERT_TRUE(phone.tls_py(p.pid)) << phone.c.buf;
    phone.send(framed("<Request id=\"p1\" source=\"PHONE_B\" target=\"" + sn + "\" protocolVersion=\"1.0\" type=\"PAIRING\">"
                      "<Authentication username=\"Owner\" password=\"" + OWNER_CODE + "\"/><Brand>6</Brand></Request>"));
    const std::string paired = phone.next({"<Response", "id=\"p1\""});
    ASSERT_EQ(el_text(paired, "ErrorCode"), "<none>") << paired.substr(0, 300);
    EXPECT_NE(screen.next({"<Event", "<act>PAIRING_DONE</act>", "<user_name>Owner</user_name>", "<udid>PHONE_B</udid>"}), "")
        << screen.c.buf;
    // the LAN client without a login: its answer comes after the notice would have, and none came
    ASSERT_NE(ask(lan, "STATUS"), "");
    for (const auto &d : lan.all()) EXPECT_EQ(d.find("PAIRING_DONE"), std::string::npos) << d;
    for (const auto &d : lan.all()) EXPECT_EQ(d.find("PHONE_B"), std::string::npos) << d;
}
