// e2e: phone apps and device commands through the real panel. PAIRING with the window closed and
// open (the configuration document in Base64, the Brand, the Authentication, a lower-case target,
// the window closed by the pairing, PAIRING_DONE to the logged-in web clients), INFO of a deleted phone, a
// phone id alone opening nothing, PAIRING from the local screen (its burst and maintenance STATE);
// arming with a PIN from a web client (answered once armed, exit time then armed), wrong PINs, a
// command refused before the login and carried out after it, an app's late answer and its
// AlarmErrors, the credit check's refusal, CHANGE_DEVICE, LOGS, the LOG page's snapshots per client,
// a camera command, an engine TOAST, and wrong INFO codes locking out their source only. An arming
// the engine refuses (an open door) answered with its error to the local screen and a web client.
// The pairing window that the installer opened closes when the maintenance session ends.
#include <memory>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *OWNER_CODE = "59371", *INST_CODE = "48260";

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

// The text of the first element name, and the first attribute name (no regular expressions: the
// documents are large); "<none>" when absent.
std::string el_text(const std::string &doc, const std::string &name)
{
    size_t a = doc.find("<" + name + ">");
    if (a == std::string::npos) return "<none>";
    a += name.size() + 2;
    size_t b = doc.find("</" + name + ">", a);
    return b == std::string::npos ? "<none>" : doc.substr(a, b - a);
}
std::string at_text(const std::string &doc, const std::string &name)
{
    size_t a = doc.find(" " + name + "=\"");
    if (a == std::string::npos) return "<none>";
    a += name.size() + 3;
    size_t b = doc.find('"', a);
    return b == std::string::npos ? "<none>" : doc.substr(a, b - a);
}

// A configuration document without its changing parts: the time of writing and the clock.
std::string undated(std::string doc)
{
    size_t a = doc.find(" lastModified=\"");
    if (a != std::string::npos) doc.erase(a, doc.find('"', a + 15) + 1 - a);
    // the clock's reading, which may tick between the two documents
    a = doc.find("<Rtc>");
    size_t b = a == std::string::npos ? a : doc.find("</Rtc>", a);
    if (b != std::string::npos) doc.erase(a + 5, b - a - 5);
    return doc;
}

class e2e_term_app : public e2e::installed_panel {
protected:
    int door = 0, cam = 0;
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(
            db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 2, imq_ena_flg = 0, "
                              "coerc_ena_flg = 0, door_lock_ena_flg = 1; "
                              "UPDATE tbl_user SET code_str = '") + INST_CODE + "', name_str = 'Inst' WHERE id = 1; "
                              "UPDATE tbl_user SET code_str = '" + OWNER_CODE + "', name_str = 'Owner', app_ena_flg = 1 WHERE id = 2; "
                              "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, role) VALUES (1, 1, '13579', 'Gone', 3); "
                              "INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (1, 1, 'PH_DEL', 'Old', 2); "
                              "INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES "
                              "(8, 0, (SELECT MAX(id) FROM tbl_user), 2, 'A1', 1000), (21, 0, 0, 0, '', 1001);"));
        door = device("ALA010", "12345678", {{58, 1}, {59, 2}});
        cam = device("ALA022", "22334455", {});
        device("ALA007", "0A0B0C0D", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});        // a keyfob
    }
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                                        "ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn +
                                        "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id, tag_str = 'AL' || printf('%03d', id) WHERE sn_str = '" +
                                        sn + "';"));
        return dev_par_add(sn, par);
    }
    std::string tag_of(int id)
    {
        std::string t = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE id = " + std::to_string(id));
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }
    static std::string ask(client_t &c, const std::string &type, const std::string &id, const std::string &source,
                           const std::string &target, const std::string &body = "", int ms = 20000)
    {
        c.send(framed(request(type, id, source, target, body)));
        return c.next({"<Response", "id=\"" + id + "\""}, ms);
    }
    static std::string auth(const std::string &code, const std::string &name = "Owner")
    {
        return "<Authentication username=\"" + name + "\" password=\"" + code + "\"/>";
    }
    static std::string menu_body(const std::string &page, const std::string &act, const std::string &rest = "")
    {
        return "<act>" + act + "</act><page>" + page + "</page>" + rest;
    }
};
}  // namespace

TEST_F(e2e_term_app, apps_pair_and_clients_command_and_read_the_log)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] {
        client_t c;
        return c.ws(p.pid, LAN_ADR);
    }, 30000)) << p.out();
    ctl("radio add 12345678 door");
    ctl("radio add 0A0B0C0D keyfob");
    client_t screen, web, app, early;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
    const std::string door_tag = tag_of(door), cam_tag = tag_of(cam);
    // the panel's identity: the UDID of every answer, the short serial of its configuration
    const std::string st = ask(screen, "STATUS", "s0", "x", "P");
    const std::string udid = at_text(st, "source");
    ASSERT_EQ(udid.size(), 33u) << st;
    ctl("export");
    const std::string sn = el_text(e2e::read_file(p.path("/ramdisk/configuration.xml")), "SerialNumber");
    ASSERT_FALSE(sn.empty());
    std::string sn_lower = sn;
    for (char &ch : sn_lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));

    // ---- pairing ----
    const std::string good = auth(OWNER_CODE) + "<Brand>6</Brand>";
    ASSERT_TRUE(early.tls_py(p.pid)) << early.c.buf;
    EXPECT_EQ(el_text(ask(early, "PAIRING", "p1", "PHONE1", sn, good), "ErrorCode"), "004");          // window closed
    early.close_it();
    // the window is the installer's; the owner then logs in on the screen
    ask(screen, "MENU", "l0", "x", "P", menu_body("USER", "LOGIN", std::string("<par><code>") + INST_CODE + "</code></par>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    ask(screen, "MENU", "l2", "x", "P", menu_body("USER", "PAIRING_START"));
    ask(screen, "MENU", "l1", "x", "P", menu_body("USER", "LOGIN", std::string("<par><code>") + OWNER_CODE + "</code></par>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    // the app connects now and pairs at once: a connection that does not is closed after seconds
    ASSERT_TRUE(app.tls_py(p.pid)) << app.c.buf;
    static const struct { const char *name; std::string body; const char *code; } refusals[] = {
        {"Brand 5", auth(OWNER_CODE) + "<Brand>5</Brand>", "008"},
        {"no Authentication", "<Brand>6</Brand>", "009"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(el_text(ask(app, "PAIRING", "p2", "PHONE1", sn, r.body), "ErrorCode"), r.code);
    }
    const std::string paired = ask(app, "PAIRING", "p3", "PHONE1", sn_lower, good);
    const std::string cfg = b64_decode(el_text(paired, "Configuration"));
    ctl("export app");
    EXPECT_EQ(undated(cfg), undated(e2e::read_file(p.path("/ramdisk/configuration_apk.xml"))));
    EXPECT_NE(cfg.find("<"), std::string::npos) << paired.substr(0, 200);
    // the names go to the logged-in screen, not to the web client without a login
    EXPECT_NE(screen.next({"<Event", "<act>PAIRING_DONE</act>", "<udid>PHONE1</udid>"}), "") << screen.c.buf;
    ASSERT_NE(ask(web, "STATUS", "b1", "w", "P"), "");           // what came before its answer is all there is
    for (const auto &d : web.all()) EXPECT_EQ(d.find("PAIRING_DONE"), std::string::npos) << d;
    EXPECT_EQ(el_text(ask(app, "PAIRING", "p4", "PHONE1", sn, good), "ErrorCode"), "004");            // closed by the pairing
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_apk WHERE sn_str = 'PHONE1' AND del_flg = 0 AND user_id = 2"), "1\n");

    // INFO of a deleted phone; then the paired phone's id on a connection that did not authenticate
    {
        client_t old;
        ASSERT_TRUE(old.tls_py(p.pid));
        EXPECT_EQ(el_text(ask(old, "INFO", "i1", "PH_DEL", udid, auth(OWNER_CODE)), "ErrorCode"), "007");
        old.close_it();
    }

    // PAIRING from the local screen: the whole configuration, then the burst and a maintenance
    // STATE for the screen alone
    const std::string sp = ask(screen, "PAIRING", "p5", "x", "P");
    ctl("export");
    EXPECT_EQ(undated(b64_decode(el_text(sp, "Configuration"))), undated(e2e::read_file(p.path("/ramdisk/configuration.xml"))));
    EXPECT_NE(screen.next({"<Event", "<State>S10002</State>"}), "") << screen.c.buf;        // the clock, of the burst
    const std::string maint = screen.next({"<Event", "<State>S00124</State>"});
    EXPECT_NE(maint, "") << screen.c.buf;

    // ---- device commands ----
    const std::string cen_tag = [&] {
        std::string t = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0");
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }();
    ASSERT_FALSE(cen_tag.empty());
    // a web client arms area 1 with a PIN: the empty answer once the engine armed, the exit time
    // (told before or after the answer), then armed
    const size_t mark = web.seen;
    const std::string arm = ask(web, "DEVICE_CMD", "d1", "w", "P", dev_cmd(cen_tag, "C00101", OWNER_CODE, "1"));
    EXPECT_EQ(at_text(arm, "type"), "DEVICE_CMD") << arm;
    EXPECT_EQ(arm.find("<ErrorCode>"), std::string::npos) << arm;
    web.seen = mark;
    const std::string exiting = web.next({"<Event", "<Area id=\"1\" st=\"1\"", "texit"});
    EXPECT_NE(exiting, "") << web.c.buf;
    EXPECT_NE(web.next({"<Event", "<Area id=\"1\" st=\"2\""}), "") << web.c.buf;
    EXPECT_TRUE(armed_wait(true, 20000));
    EXPECT_EQ(el_text(ask(web, "DEVICE_CMD", "d2", "w", "P", dev_cmd(cen_tag, "C00102", "11111")), "ErrorCode"), "001");
    // disarming without a code: refused before the login, carried out after it
    EXPECT_EQ(el_text(ask(web, "DEVICE_CMD", "d3", "w", "P", dev_cmd(cen_tag, "C00192")), "ErrorCode"), "001");
    ask(web, "MENU", "l3", "w", "P", menu_body("USER", "LOGIN", std::string("<par><code>") + OWNER_CODE + "</code></par>"));
    ASSERT_NE(web.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << web.c.buf;
    EXPECT_EQ(el_text(ask(web, "DEVICE_CMD", "d4", "w", "P", dev_cmd(cen_tag, "C00192")), "ErrorCode"), "<none>");
    EXPECT_TRUE(armed_wait(false, 20000));

    // the app arms: no answer now, the engine's late answer; an open door refuses it
    app.send(framed(request("DEVICE_CMD", "a1", "PHONE1", udid, dev_cmd(cen_tag, "C00101", OWNER_CODE, "1"))));
    const std::string late = app.next({"<Response", "id=\"a1\""});
    EXPECT_EQ(at_text(late, "type"), "DEVICE_CMD") << late;
    EXPECT_EQ(late.find("<ErrorCode>"), std::string::npos) << late;
    EXPECT_TRUE(armed_wait(true, 20000));
    app.send(framed(request("DEVICE_CMD", "a2", "PHONE1", udid, dev_cmd(cen_tag, "C00102"))));       // as the phone's user
    EXPECT_NE(app.next({"<Response", "id=\"a2\""}), "");
    EXPECT_TRUE(armed_wait(false, 20000));
    ctl("radio 12345678 open");
    ASSERT_TRUE(e2e::wait_until([&] { return vdev(door, 0x10000) == 1; }, 20000)) << e2e::ctl(p, "vdev " + std::to_string(door));
    app.send(framed(request("DEVICE_CMD", "a3", "PHONE1", udid, dev_cmd(cen_tag, "C00101", OWNER_CODE, "1"))));
    const std::string refused = app.next({"<Response", "id=\"a3\""});
    EXPECT_NE(refused.find("<AlarmErrors><Device id=\"" + door_tag + "\" state=\""), std::string::npos) << refused;
    ctl("radio 12345678 close");
    EXPECT_EQ(el_text(ask(app, "DEVICE_CMD", "a4", "PHONE1", udid, dev_cmd(cen_tag, "C00401")), "ErrorCode"), "100");   // no number to ask
    // a camera command while the camera module takes no pictures: answered at once, empty
    const std::string pic = ask(app, "DEVICE_CMD", "a5", "PHONE1", udid, dev_cmd(cam_tag, "C1"), 5000);
    EXPECT_NE(pic.find("type=\"DEVICE_CMD\" />"), std::string::npos) << pic;

    // ---- exclusion ----
    static const struct { const char *word; const char *ena, *log; } excl[] = {
        {"true", "0", "41|2"}, {"TRUE", "1", "42|2"},
    };
    for (const auto &x : excl) {
        SCOPED_TRACE(x.word);
        ask(app, "CHANGE_DEVICE", "x1", "PHONE1", udid, "<Device>" + door_tag + "</Device><Excluded>" + x.word + "</Excluded>");
        EXPECT_EQ(e2e::sql(db(), "SELECT ena_flg FROM tbl_dev WHERE id = " + std::to_string(door)), std::string(x.ena) + "\n");
        EXPECT_EQ(e2e::sql(db(), "SELECT eve, user_id FROM tbl_log WHERE dev_id = " + std::to_string(door) +
                                     " AND eve IN (41, 42) ORDER BY id DESC LIMIT 1"),
                  std::string(x.log) + "\n");
    }

    // ---- the event log ----
    const std::string logs = ask(web, "LOGS", "g1", "w", "P");
    size_t rows = 0;
    for (size_t at = logs.find("<Log>"); at != std::string::npos; at = logs.find("<Log>", at + 1)) rows++;
    EXPECT_GT(rows, 2u);
    EXPECT_LE(rows, 500u);
    EXPECT_NE(logs.find(" A1 ??? "), std::string::npos) << logs.substr(logs.size() > 2000 ? logs.size() - 2000 : 0);
    // two clients' snapshots: each FETCH reads its own QUERY
    const std::string q1 = ask(screen, "MENU", "m1", "x", "P", menu_body("LOG", "QUERY", "<eve>ANOM_FLUSH</eve>"));
    EXPECT_NE(q1.find("<Logs act=\"QUERY\" cnt=\"1\""), std::string::npos) << q1;
    const std::string q2 = ask(web, "MENU", "m2", "w", "P", menu_body("LOG", "QUERY", "<date_ini>1000</date_ini>"));
    EXPECT_NE(q2.find("<Logs act=\"QUERY\" cnt=\""), std::string::npos) << q2;
    const std::string f1 = ask(screen, "MENU", "m3", "x", "P", menu_body("LOG", "FETCH", "<limit_ini>0</limit_ini><limit_cnt>10</limit_cnt>"));
    EXPECT_NE(f1.find("<Log eve=\"ANOM_FLUSH\">"), std::string::npos) << f1;
    EXPECT_EQ(f1.find("<Log eve=\"INS\">"), std::string::npos) << f1;
    const std::string f2 = ask(web, "MENU", "m4", "w", "P", menu_body("LOG", "FETCH", "<limit_ini>0</limit_ini><limit_cnt>3</limit_cnt>"));
    size_t f2_rows = 0;
    for (size_t at = f2.find("<Log eve="); at != std::string::npos; at = f2.find("<Log eve=", at + 1)) f2_rows++;
    EXPECT_EQ(f2_rows, 3u) << f2;
    EXPECT_EQ(ask(web, "MENU", "m5", "w", "P", menu_body("LOG", "QUERY", "<date_ini>1x</date_ini>")).find("<Logs"),
              std::string::npos);
    EXPECT_NE(ask(app, "MENU", "m6", "PHONE1", udid, menu_body("LOG", "QUERY", "<eve>ANOM_FLUSH</eve>")).find("cnt=\"0\""),
              std::string::npos);                                   // kept from apps

    // ---- an engine TOAST for the web clients: a keyfob's battery is low ----
    ctl("radio 0A0B0C0D battery low");
    ctl("keyfob 0A0B0C0D press 3");                                 // a key without a function
    const std::string toast = web.next({"<Event", "type=\"TOAST\""});
    EXPECT_NE(toast.find("<content>"), std::string::npos) << toast;

    // ---- wrong codes over INFO lock that address; the local screen is another source ----
    for (const auto &[code, want] : {std::pair{"11112", "001"}, std::pair{"11113", "001"}, std::pair{"11114", "010"}})
        EXPECT_EQ(el_text(ask(app, "INFO", std::string("w") + code, "PHONE1", udid, auth(code)), "ErrorCode"), want);
    EXPECT_EQ(el_text(ask(app, "INFO", "w5", "PHONE1", udid, auth(OWNER_CODE)), "ErrorCode"), "010");  // locked, told so
    ask(screen, "MENU", "l4", "x", "P", menu_body("USER", "LOGIN", std::string("<par><code>") + OWNER_CODE + "</code></par>"));
    EXPECT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;

    // the phone's id on a new connection that did not authenticate: refused
    app.close_it();
    client_t again;
    ASSERT_TRUE(again.tls_py(p.pid));
    int tries = 0;
    EXPECT_TRUE(e2e::wait_until([&] {
        const std::string r = ask(again, "LOGS", "z" + std::to_string(++tries), "PHONE1", udid, "", 2000);
        return el_text(r, "ErrorCode") == "007";
    }, 15000)) << again.c.buf;
    again.close_it();
    for (client_t *c : {&screen, &web})
        for (const auto &d : c->all()) EXPECT_EQ(d.find(OWNER_CODE), std::string::npos) << d;
    screen.close_it();
    web.close_it();
}

// An arming the engine refuses is an error for the local screen and a web client too, never an
// empty success: an open door refuses it and nothing is armed; once the door is closed, the same
// command arms and is answered as done.
TEST_F(e2e_term_app, a_refused_arming_is_an_error_for_web_clients)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] {
        client_t c;
        return c.ws(p.pid, LAN_ADR);
    }, 30000)) << p.out();
    ctl("radio add 12345678 door");
    client_t screen, web;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
    std::string cen_tag = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0");
    ASSERT_FALSE(cen_tag.empty());
    cen_tag.pop_back();
    struct who_t { const char *name; client_t *c; };
    const who_t clients[] = {{"the local screen", &screen}, {"a web client on the LAN", &web}};
    for (const auto &w : clients) {
        SCOPED_TRACE(w.name);
        ask(*w.c, "MENU", "l1", "x", "P", menu_body("USER", "LOGIN", std::string("<par><code>") + OWNER_CODE + "</code></par>"));
        ASSERT_NE(w.c->next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << w.c->c.buf;
    }
    // area 1's state as STATUS tells it ("0" disarmed, "1" exit time, "2" armed)
    const auto area1 = [&](client_t &c) {
        const std::string st = ask(c, "STATUS", "s1", "x", "P", "<Device>" + cen_tag + "</Device>");
        return at_text(st.substr(std::min(st.find("<Area id=\"1\""), st.size())), "st");
    };
    const auto arm = [&](client_t &c, const char *id) { return ask(c, "DEVICE_CMD", id, "x", "P", dev_cmd(cen_tag, "C00101", "", "1")); };

    ctl("radio 12345678 open");
    ASSERT_TRUE(e2e::wait_until([&] { return vdev(door, 0x10000) == 1; }, 20000)) << e2e::ctl(p, "vdev " + std::to_string(door));
    for (const auto &w : clients) {
        SCOPED_TRACE(w.name);
        const std::string r = arm(*w.c, "a1");
        EXPECT_EQ(at_text(r, "type"), "ERROR") << r;
        EXPECT_EQ(el_text(r, "ErrorCode"), "502") << r;
        EXPECT_EQ(area1(*w.c), "0");                                // the engine decided before it answered
    }
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 7"), "0\n");

    ctl("radio 12345678 close");
    ASSERT_TRUE(e2e::wait_until([&] { return vdev(door, 0x10000) == 0; }, 20000)) << e2e::ctl(p, "vdev " + std::to_string(door));
    for (const auto &w : clients) {
        SCOPED_TRACE(w.name);
        const std::string r = arm(*w.c, "a2");
        EXPECT_EQ(at_text(r, "type"), "DEVICE_CMD") << r;
        EXPECT_EQ(r.find("<ErrorCode>"), std::string::npos) << r;
        EXPECT_NE(area1(*w.c), "0");
        EXPECT_TRUE(armed_wait(true, 20000));
        const std::string d = ask(*w.c, "DEVICE_CMD", "a3", "x", "P", dev_cmd(cen_tag, "C00102"));
        EXPECT_EQ(at_text(d, "type"), "DEVICE_CMD") << d;
        EXPECT_TRUE(armed_wait(false, 20000));
    }
    screen.close_it();
    web.close_it();
}

// The installer opens the app pairing window in a maintenance session and logs out: leaving
// maintenance closes the window, so a phone's PAIRING is then answered that it is closed (004),
// long before the window's own 20 s are over.
TEST_F(e2e_term_app, leaving_maintenance_closes_the_pairing_window)
{
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    ctl("export");
    const std::string sn = el_text(e2e::read_file(p.path("/ramdisk/configuration.xml")), "SerialNumber");
    ASSERT_FALSE(sn.empty());
    // a PAIRING that would not pair (Brand 5), each on a new phone connection: 008 while the window
    // is open, 004 once it is closed
    int n = 0;
    auto probe = [&] {
        std::unique_ptr<client_t> app;
        if (!e2e::wait_until([&] { return (app = std::make_unique<client_t>())->tls_py(p.pid); }, 30000))
            return std::string("no connection");
        return el_text(ask(*app, "PAIRING", "p" + std::to_string(++n), "PHONE1", sn, auth(OWNER_CODE) + "<Brand>5</Brand>"),
                       "ErrorCode");
    };
    EXPECT_EQ(probe(), "004") << "closed before the installer opens it";
    ask(screen, "MENU", "l0", "x", "P",
        menu_body("USER", "LOGIN", std::string("<par><type>SETTINGS_INST</type><code>") + INST_CODE + "</code></par>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    const std::string lsf = p.path("/ramdisk/bridge_lsf.xml");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(lsf).find("<dato0>4</dato0>") != std::string::npos; }, 20000))
        << e2e::read_file(lsf);                                                     // in maintenance
    const std::string opened = ask(screen, "MENU", "l1", "x", "P", menu_body("USER", "PAIRING_START"));
    ASSERT_EQ(elem(opened, "ErrorCode"), "<none>") << opened;
    EXPECT_EQ(probe(), "008") << "the window is open";
    EXPECT_EQ(el_text(ask(screen, "MENU", "l2", "x", "P", menu_body("USER", "LOGOUT", "<par/>")), "res"), "OK");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(lsf).find("<dato0>4</dato0>") == std::string::npos; }, 20000))
        << e2e::read_file(lsf);                                                     // out of maintenance
    std::string last;
    EXPECT_TRUE(e2e::wait_until([&] { return (last = probe()) == "004"; }, 10000)) << last << " " << p.out();
    EXPECT_EQ(e2e::sql(db(), "SELECT COUNT(*) FROM tbl_apk WHERE sn_str = 'PHONE1'"), "0\n");
}

// Every minute the clock tells the phone apps how many users are connected (USERS_CONNECTED),
// also while no client comes or goes.
TEST_F(e2e_term_app, the_minute_tells_the_apps_the_users_connected)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES "
                                    "(0, 1, 'PHONE9', 'Mine', 2);"));
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] {
        client_t c;
        return c.ws(p.pid, LAN_ADR);
    }, 30000)) << p.out();
    client_t screen, app;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    ASSERT_TRUE(app.tls_py(p.pid)) << app.c.buf;
    const std::string udid = at_text(ask(screen, "STATUS", "s0", "x", "P"), "source");
    ASSERT_EQ(udid.size(), 33u);
    const std::string info = ask(app, "INFO", "i1", "PHONE9", udid, auth(OWNER_CODE));
    ASSERT_NE(info, "") << app.c.buf;
    EXPECT_EQ(el_text(info, "ErrorCode"), "<none>") << info;
    auto reports = [&] {
        size_t n = 0;
        for (const auto &d : app.all()) n += d.find("type=\"USERS_CONNECTED\"") != std::string::npos;
        return n;
    };
    const size_t before = reports();
    // no client comes or goes from here on: the next report is the minute's
    ASSERT_TRUE(e2e::wait_until([&] { return reports() > before; }, 90000)) << app.c.buf;
    std::string last;
    for (const auto &d : app.all())
        if (d.find("type=\"USERS_CONNECTED\"") != std::string::npos) last = d;
    EXPECT_EQ(el_text(last, "Local"), "1") << last;         // the app on the LAN (the panel's own screen is not counted)
    EXPECT_EQ(el_text(last, "Remote"), "0") << last;
}
