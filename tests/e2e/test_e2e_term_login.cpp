// e2e: logging in from terminal clients of the real panel. Wrong codes lock out the LAN client
// that typed them (REFUSED 2, REFUSED 1, INHIBITED 180, then the right code still INHIBITED), and a
// keyfob's arming does not end it; an ordinary user outside their time slot is refused without a
// wrong code counted; the local screen is another source: its duress code is ACCEPTED
// with "coerc", the login Event goes to it alone with the code masked and FLUSHED to all. The
// installer's settings open maintenance (the bridge file, ERROR 004 to a phone, a gated tamper
// indication dropped while the GSM one is sent); only then the areas and users may change, with
// exact and near duplicate codes refused and a non-ASCII name kept; STATUS lists the devices and
// sends the burst; LOGOUT closes it, and so does the session's end. No test user's code is in any
// frame the clients got. On a fresh root the engine waits for the first full STATUS.
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260", *OWNER_CODE = "59371", *OWNER_DURESS = "59372";

class e2e_term_login : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, "
                                                     "imq_ena_flg = 0, coerc_ena_flg = 1; "
                                                     "UPDATE tbl_user SET code_str = '") + INST_CODE +
                                            "', name_str = 'Inst' WHERE id = 1; UPDATE tbl_user SET code_str = '" +
                                            OWNER_CODE + "', name_str = 'Owner' WHERE id = 2; "
                                            // a user whose one time slot never holds
                                            "INSERT OR REPLACE INTO tbl_timeslot (id, tag_str, label_str, ena_flg, "
                                            "timer_secofday_ini, timer_secofday_end, timer_dayofweek_msk) VALUES "
                                            "(1, 'T1', 'Never', 1, 0, 1, 0); INSERT INTO tbl_user (del_flg, ena_flg, "
                                            "code_str, name_str, role, area_ins_msk, area_dis_msk, timeslot_msk) VALUES "
                                            "(0, 1, '86420', 'Slot', 3, 1, 1, 1);"));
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
    void start(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
        for (const char *adr : {"127.0.0.1", LAN_ADR})
            ASSERT_TRUE(e2e::wait_until([&] {
                client_t c;
                return c.ws(p.pid, adr);
            }, 30000)) << adr << "\n" << p.out();
    }
    // One MENU Request of a client, and its Response.
    static std::string menu(client_t &c, const std::string &id, const std::string &page, const std::string &act,
                            const std::string &body = "")
    {
        c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                      "</act><page>" + page + "</page>" + body + "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    static std::string login(client_t &c, const std::string &id, const std::string &code, const std::string &type = "CODE")
    {
        return menu(c, id, "USER", "LOGIN", "<par><type>" + type + "</type><code>" + code + "</code></par>");
    }
    // The next login Event of a client.
    static std::string login_eve(client_t &c, const std::string &res)
    {
        return c.next({"<Event", "<act>LOGIN</act>", "<res>" + res + "</res>"});
    }
    std::string bridge(void) { return elem(e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")), "dato0"); }
};
}  // namespace

TEST_F(e2e_term_login, codes_lock_out_their_source_and_rights_follow_the_login)
{
    const int fob = device("ALA007", "0A0B0C0D", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});     // key 1 arms, 2 disarms area 1
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, role, app_ena_flg) VALUES "
                                    "(0, 1, '97531', 'Phone', 3, 1); INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, "
                                    "user_id) VALUES (0, 1, 'PHONE_A', 'Phone', (SELECT MAX(id) FROM tbl_user));"));
    start();
    ctl("radio add 0A0B0C0D keyfob");
    client_t screen, web;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;
    const std::string save_area = "<par><item id=\"1\"><id>1</id><name>A1</name><desc>Porch</desc><ena>TRUE</ena></item></par>";

    // nobody logged in: the area is not changed
    EXPECT_EQ(elem(menu(screen, "a1", "AREA", "SAVE", save_area), "res"), "ERROR");
    EXPECT_EQ(e2e::sql(db(), "SELECT label_str FROM tbl_area WHERE id = 1").find("Porch"), std::string::npos);

    // three wrong codes from the LAN client: its own lock-out
    static const struct { const char *code, *res, *desc; } wrong[] = {
        {"11112", "REFUSED", "2"}, {"11113", "REFUSED", "1"}, {"11114", "INHIBITED", "180"},
    };
    int n = 0;
    for (const auto &w : wrong) {
        SCOPED_TRACE(w.code);
        const std::string id = "w" + std::to_string(++n);
        EXPECT_EQ(elem(login(web, id, w.code), "res"), "ACCEPTING");
        const std::string e = login_eve(web, w.res);
        EXPECT_EQ(elem(e, "desc"), w.desc) << e;
    }
    // a keyfob arms and disarms: the lock-out stays; the right code is still refused
    ctl("keyfob 0A0B0C0D press 1");
    EXPECT_TRUE(armed_wait(true)) << p.out();
    // meanwhile an ordinary user outside their time slot: refused, no wrong code counted
    login(screen, "t1", "86420");
    EXPECT_NE(login_eve(screen, "REFUSED_TSLOT"), "") << screen.c.buf;
    login(screen, "t2", "11115");
    EXPECT_EQ(elem(login_eve(screen, "REFUSED"), "desc"), "2");
    ctl("keyfob 0A0B0C0D press 2");
    EXPECT_TRUE(armed_wait(false));
    login(web, "w4", OWNER_CODE);
    const std::string locked = login_eve(web, "INHIBITED");
    ASSERT_NE(locked, "") << web.c.buf;
    EXPECT_LE(std::stoi("0" + elem(locked, "desc")), 180);

    // the local screen is another source: the duress code of the power user logs it in
    EXPECT_EQ(elem(login(screen, "s1", OWNER_DURESS), "res"), "ACCEPTING");
    const std::string acc = login_eve(screen, "ACCEPTED");
    EXPECT_EQ(elem(acc, "coerc"), "1") << acc;
    EXPECT_EQ(elem(acc, "role"), "POWERUSER");
    EXPECT_NE(acc.find(">******</code>"), std::string::npos) << acc;
    EXPECT_NE(login_eve(web, "FLUSHED"), "");                   // the counter reset, told to everyone
    // a power user may not change the areas
    EXPECT_EQ(elem(menu(screen, "a2", "AREA", "SAVE", save_area), "res"), "ERROR");

    // the installer's settings: maintenance
    login(screen, "s2", INST_CODE, "SETTINGS_INST");
    EXPECT_NE(login_eve(screen, "ACCEPTED"), "");
    EXPECT_TRUE(e2e::wait_until([&] { return bridge() == "4"; }, 20000)) << bridge();
    client_t app;
    ASSERT_TRUE(app.tls_py(p.pid)) << app.c.buf;
    app.send(framed("<Request id=\"q1\" source=\"PHONE_A\" target=\"PANEL\" protocolVersion=\"1.0\" type=\"STATUS\">"
                    "<Authentication/></Request>"));
    EXPECT_EQ(elem(app.next({"<Response", "id=\"q1\""}), "ErrorCode"), "004") << app.c.buf;
    // during maintenance a tamper indication makes no Event, the GSM state one does
    const std::string fob_tag = tag_of(fob);
    char pay[16];
    snprintf(pay, sizeof(pay), "%02x%02x0000", fob & 0xFF, (fob >> 8) & 0xFF);
    screen.next({"<nothing>"}, 300);                            // what came so far is seen
    ctl(std::string("term ind 8 ") + pay);
    ctl("term ind 36 -");
    const bool gsm = e2e::sql(db(), "SELECT COUNT(*) FROM tbl_dev WHERE subcategory_str = 'ALA004' AND del_flg = 0") != "0\n";
    const std::string g = screen.next({"<Event", "type=\"STATE\"", gsm ? "<State>S004" : "protocolVersion"});
    EXPECT_NE(g, "") << screen.c.buf;
    EXPECT_EQ(g.find("<Device>" + fob_tag + "</Device>"), std::string::npos) << g;
    for (const auto &d : screen.all()) EXPECT_EQ(d.find("<Device>" + fob_tag + "</Device>"), std::string::npos) << d;

    // the installer changes the area and the users
    EXPECT_EQ(elem(menu(screen, "a3", "AREA", "SAVE", save_area), "res"), "SAVED");
    EXPECT_NE(e2e::sql(db(), "SELECT label_str FROM tbl_area WHERE id = 1").find("Porch"), std::string::npos);
    const auto user = [&](const std::string &id, const std::string &name, const std::string &code) {
        return elem(menu(screen, id, "USER", "SAVE",
                         "<par><item id=\"1\"><id>0</id><name>" + name + "</name><code>" + code +
                             "</code><role>USER</role></item></par>"),
                    "res");
    };
    EXPECT_EQ(user("u1", "Ann", "13579"), "SAVED");
    EXPECT_EQ(user("u2", "Bob", "13579"), "ERROR");             // Ann's code
    EXPECT_EQ(user("u3", "Bob", "13578"), "ERROR_A");           // Ann's but for the last digit
    EXPECT_EQ(user("u4", "Zo\xc3\xab", "24680"), "SAVED");
    const std::string list = menu(screen, "u5", "USER", "LOAD");
    EXPECT_NE(list.find(">Zo\xc3\xab</name>"), std::string::npos) << list;

    // STATUS: the devices, then the burst
    screen.send(framed("<Request id=\"st\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\"/>"));
    const std::string st = screen.next({"<Response", "id=\"st\""});
    EXPECT_NE(st.find("<Device id=\"" + fob_tag + "\">"), std::string::npos) << st;
    // the clock's and the sessions' STATE of the burst, after the answer
    EXPECT_NE(screen.next({"<Event", "<State>S10002</State>"}), "") << screen.c.buf;
    EXPECT_NE(screen.next({"<Event", "<State>S1030"}), "") << screen.c.buf;

    // LOGOUT ends maintenance and the rights
    EXPECT_EQ(elem(menu(screen, "o1", "USER", "LOGOUT", "<par/>"), "res"), "OK");
    EXPECT_TRUE(e2e::wait_until([&] { return bridge() != "4"; }, 20000));
    EXPECT_EQ(elem(menu(screen, "a4", "AREA", "SAVE", save_area), "res"), "ERROR");

    // no code of a test user in anything the clients got
    for (client_t *c : {&screen, &web, &app})
        for (const auto &d : c->all())
            for (const char *code : {INST_CODE, OWNER_CODE, OWNER_DURESS, "13579", "24680", "97531", "86420"})
                EXPECT_EQ(d.find(code), std::string::npos) << code << " in " << d;
    // the end of the session ends its maintenance too
    login(screen, "s3", INST_CODE, "SETTINGS_INST");
    EXPECT_NE(login_eve(screen, "ACCEPTED"), "");
    EXPECT_TRUE(e2e::wait_until([&] { return bridge() == "4"; }, 20000));
    screen.close_it();
    EXPECT_TRUE(e2e::wait_until([&] { return bridge() != "4"; }, 20000)) << bridge();
    app.close_it();
    web.close_it();
}

// A fresh root: the engine's step waits for a client's first STATUS without "Device".
TEST(e2e_term_fresh, engine_runs_after_the_first_full_status)
{
    e2e::panel_proc p;
    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 120000)) << p.out();
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    screen.send(framed("<Request id=\"f1\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\">"
                       "<Device>AL001</Device></Request>"));
    EXPECT_NE(screen.next({"<Response", "id=\"f1\""}), "");
    EXPECT_FALSE(p.has("[CEN ] cen_tick: engine step running"));        // a filter: not yet
    screen.send(framed("<Request id=\"f2\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\"/>"));
    EXPECT_NE(screen.next({"<Response", "id=\"f2\""}), "");
    EXPECT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 20000)) << p.out();
    screen.close_it();
    p.signal(SIGTERM);
    EXPECT_TRUE(p.wait_exit(60000));
}
