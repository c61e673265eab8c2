// Phone apps: the authentication's answer codes in the order of its steps, what a pairing and an
// INFO store (and what a refusal leaves untouched), the lock-out of wrong codes by source, the app
// session that only its own authentication opens, PAIRING from the local screen (the configuration
// in Base64, the burst, the maintenance state to the requester alone) and the remote-assistance
// check of tunnelled web sessions.
#include "engine/mod_login.h"
#include "terminal/term_page_env.h"

namespace {
int login_direct(mod_login_req_t *req, mod_login_res_t *res)
{
    login_req_proc(req, res);
    return 1;
}
}  // namespace
u32 mod_pnp_apk_pairing_ena_tst(void);
int mod_pnp(u32 eve_id, u32 from_id, void *par);
// The pairing window open, or closed for good (MOD_PNP closes it at its next tick).
static void window(u32 open)
{
    term_pairing_window_set(open);
    if (open) return;
    mod_timer_par_t t = {SVC_HW_TIMER_PNP, 0};
    std::vector<u8> buf(MOD_MSG_SIZE, 0);
    memcpy(buf.data(), &t, sizeof(t));
    mod_pnp(MOD_EVE_SYSTEM_TIMER, MOD_NUM, buf.data());
    EXPECT_EQ(mod_pnp_apk_pairing_ena_tst(), 0u);
}

class pair_env : public page_env {
protected:
    static constexpr const char *SN = "ABCDEFGHJKMNP";          // the short serial
    u32 owner = 0;
    void SetUp() override
    {
        page_env::SetUp();
        snprintf(sys.short_sn_str, sizeof(sys.short_sn_str), "%s", SN);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        term_login_fn = login_direct;
        owner = user_add(3, "24680", "Owner");
        app_db_user_rec_t u = {};
        u.id = owner;
        ASSERT_EQ(app_db_user_load(&u), 1u);
        u.app_ena_flg = 1;
        u32 ch = 0;
        ASSERT_EQ(app_db_user_rec_update(&u, &ch), 1u);
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.coerc_ena_flg = 0;
        ASSERT_EQ(app_db_set_save(&s), 1u);
        window(0);
        client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 7, "PH1");
        docs();
        others.clear();
    }
    void TearDown() override
    {
        window(0);
        page_env::TearDown();
    }
    static std::string areq(const std::string &type, const std::string &target, const std::string &auth,
                            const std::string &extra = "", const std::string &source = "PH1")
    {
        return "<Request id=\"9\" source=\"" + source + "\" target=\"" + target +
               "\" protocolVersion=\"1.0\" type=\"" + type + "\" __com_source_type=\"APK_WIFI\">" + auth + extra +
               "</Request>";
    }
    static std::string auth(const std::string &name, const std::string &code)
    {
        return "<Authentication username=\"" + name + "\" password=\"" + code + "\"/>";
    }
    // app_term_authen on session 7's behalf.
    static u32 authen(const std::string &text, u32 pairing)
    {
        mxml_node_t *t = app_xml_LoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
        EXPECT_NE(t, nullptr) << text;
        mxml_node_t *r = t;
        term_var.cur_ses_id = 7;
        const u32 code = app_term_authen(r, pairing);
        term_var.cur_ses_id = 0;
        mxmlDelete(t);
        return code;
    }
    // A Request of app session 7 through the core, and its Response.
    static std::string app_ask(const std::string &text, u32 kind = COM_SOURCE_APK_WIFI, const char *name = "PH1",
                               u32 ses = 7)
    {
        rx(text, kind, name, ses, TCP_SERVER_APK_WIFI);
        std::string r;
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d;
        return r;
    }
    static std::string sql1(const std::string &q)
    {
        svc_db_qres_t r = nullptr;
        std::string out;
        if (svc_db_query(q.c_str(), &r) && svc_db_step(r)) {
            const char *t = svc_db_col_text(r, 0, nullptr);
            out = t ? t : "";
        }
        svc_db_qres_free(&r);
        return out;
    }
    static std::string phones(void) { return sql1("SELECT group_concat(sn_str || ':' || del_flg || ena_flg || ':' || user_id, ',') FROM tbl_apk"); }
    static u32 log_cnt(u32 eve) { return static_cast<u32>(std::stoul("0" + sql1("SELECT COUNT(*) FROM tbl_log WHERE eve = " + std::to_string(eve)))); }
    static term_ses_t ses7(void)
    {
        term_ses_t s = {};
        mod_term_ses_get(7, &s);
        return s;
    }
};

TEST_F(pair_env, authentication_codes_in_step_order)
{
    const std::string U = sys.udid_str;
    app_db_apk_rec_t a;
    auto apk = [&](const char *sn, u32 del, u32 ena, u32 user) {
        app_db_apk_rec_getdef(&a);
        snprintf(a.sn_str, sizeof(a.sn_str), "%s", sn);
        a.del_flg = del;
        a.ena_flg = ena;
        a.user_id = user;
        ASSERT_EQ(app_db_apk_rec_insert(&a), 1u);
    };
    apk("PH_DEL", 1, 1, owner);
    apk("PH_OFF", 0, 0, owner);
    apk("PH_NOUSER", 0, 1, 0);
    const u32 noapp = user_add(3, "13570", "NoApp");
    const u32 off = user_add(3, "13571", "Off", 0);
    (void)off;
    static const std::string long_src(64, 'x');
    const std::string good = auth("Owner", "24680"), brand6 = "<Brand>6</Brand>";
    const struct { const char *name; std::string text; u32 pairing, window; u32 code; } cases[] = {
        {"source of 64 characters", areq("PAIRING", SN, good, brand6, long_src), 1, 1, 9},
        {"no Authentication", areq("PAIRING", SN, "", brand6), 1, 1, 9},
        {"no password: before the target", areq("PAIRING", "OTHER", "<Authentication username=\"Owner\"/>", brand6), 1, 1, 1},
        {"no username", areq("INFO", U, "<Authentication password=\"24680\"/>"), 0, 1, 1},
        {"pairing wants the short serial", areq("PAIRING", U, good, brand6), 1, 1, 7},
        {"INFO wants the UDID", areq("INFO", SN, good), 0, 1, 7},
        {"window closed: before the brand", areq("PAIRING", SN, good, "<Brand>5</Brand>"), 1, 0, 4},
        {"Brand 5", areq("PAIRING", SN, good, "<Brand>5</Brand>"), 1, 1, 8},
        {"Brand 6 with letters", areq("PAIRING", SN, good, "<Brand>6a</Brand>"), 1, 1, 8},
        {"no Brand", areq("PAIRING", SN, good), 1, 1, 8},
        {"INFO of a deleted phone", areq("INFO", U, good, "", "PH_DEL"), 0, 1, 7},
        {"INFO of a phone the installer disabled", areq("INFO", U, good, "", "PH_OFF"), 0, 1, 7},
        {"INFO of a phone without user", areq("INFO", U, good, "", "PH_NOUSER"), 0, 1, 7},
        {"INFO of a new phone, window closed", areq("INFO", U, good, "", "PH_NEW"), 0, 0, 7},
        {"wrong code", areq("PAIRING", SN, auth("Owner", "24681"), brand6), 1, 1, 1},
        {"right code, other name", areq("PAIRING", SN, auth("Nobody", "24680"), brand6), 1, 1, 1},
        {"user without app access", areq("PAIRING", SN, auth("NoApp", "13570"), brand6), 1, 1, 1},
        {"user disabled", areq("PAIRING", SN, auth("Off", "13571"), brand6), 1, 1, 1},
        {"a quote in the name is only a name", areq("PAIRING", SN, auth("x' OR '1'='1", "24680"), brand6), 1, 1, 1},
    };
    (void)noapp;
    const std::string before = phones();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);           // no lock-out from the cases before
        window(c.window);
        EXPECT_EQ(authen(c.text, c.pairing), c.code);
        EXPECT_EQ(phones(), before);                            // a refusal stores nothing
        EXPECT_EQ(ses7().user_id, 0u);
    }
    EXPECT_EQ(log_cnt(LOG_EVE_APK_PAIR), 0u);
}

TEST_F(pair_env, pairing_stores_the_phone_once_and_closes_the_window)
{
    term_pairing_window_set(1);
    rx(areq("PAIRING", "abcdefghjkmnp", auth("Owner", "24680"), "<x><Brand>6</Brand></x>"), COM_SOURCE_APK_WIFI, "PH1", 7);
    std::string r;
    for (const auto &d : docs())
        if (d.rfind("<Response", 0) == 0) r = d;
    EXPECT_NE(r.find("type=\"PAIRING\"><Configuration>"), std::string::npos) << r.substr(0, 300);
    const std::string id = sql1("SELECT id FROM tbl_apk WHERE sn_str = 'PH1'");
    EXPECT_EQ(phones(), "PH1:01:" + std::to_string(owner));
    EXPECT_EQ(sql1("SELECT name_str FROM tbl_apk WHERE sn_str = 'PH1'"), "Smartphone " + id);
    EXPECT_EQ(log_cnt(LOG_EVE_APK_PAIR), 1u);
    EXPECT_EQ(sql1("SELECT user_id || '/' || res || '/' || dev_id FROM tbl_log WHERE eve = 144"), std::to_string(owner) + "/2/0");
    // the pairing notice with the user's name and the phone, and the session speaks as the owner
    std::string done;
    for (const auto &m : others)
        if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND && m.ind_kind() == TERM_IND_PAIRING_DONE)
            done = std::string(reinterpret_cast<const char *>(m.par.data()) + MOD_TERM_IND_PAY_OFS) + "|" +
                   std::string(reinterpret_cast<const char *>(m.par.data()) + MOD_TERM_IND_PAY_OFS + 33);
    EXPECT_EQ(done, "Owner|PH1");
    EXPECT_EQ(ses7().user_id, owner);
    EXPECT_EQ(std::to_string(ses7().apk_id), id);
    // the window closed at once: a second pairing is refused
    const std::string again = app_ask(areq("PAIRING", SN, auth("Owner", "24680"), "<Brand>6</Brand>"));
    EXPECT_NE(again.find("<ErrorCode>004</ErrorCode>"), std::string::npos) << again;
    EXPECT_EQ(log_cnt(LOG_EVE_APK_PAIR), 1u);
}

TEST_F(pair_env, info_writes_and_logs_only_a_change)
{
    const std::string U = sys.udid_str;
    term_pairing_window_set(1);
    EXPECT_EQ(authen(areq("INFO", U, auth("Owner", "24680")), 0), 0u);      // a new phone, window open
    EXPECT_EQ(log_cnt(LOG_EVE_APK_PAIR), 1u);
    window(0);
    const std::string ver = sql1("SELECT cfg_ver FROM tbl_set");
    const std::string r = app_ask(areq("INFO", U, auth("Owner", "24680")));
    EXPECT_NE(r.find("type=\"INFO\"><Cfg>"), std::string::npos) << r;
    EXPECT_NE(r.find("<TotalUsers><Local>1</Local><Remote>0</Remote></TotalUsers>"), std::string::npos) << r;
    EXPECT_EQ(log_cnt(LOG_EVE_APK_PAIR), 1u);                                // nothing changed
    EXPECT_EQ(sql1("SELECT cfg_ver FROM tbl_set"), ver);
    EXPECT_EQ(phones(), "PH1:01:" + std::to_string(owner));
}

// Three wrong codes from one source lock it (then even the right code is refused); another source
// is not locked.
TEST_F(pair_env, wrong_codes_lock_their_source_only)
{
    const std::string U = sys.udid_str;
    term_pairing_window_set(1);
    ASSERT_EQ(authen(areq("INFO", U, auth("Owner", "24680")), 0), 0u);
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_CLOUD, 8, "PH1");
    docs();
    static const struct { const char *code; u32 ses, kind; const char *want; } steps[] = {
        {"11111", 7, COM_SOURCE_APK_WIFI, "001"}, {"11112", 7, COM_SOURCE_APK_WIFI, "001"},
        {"11113", 7, COM_SOURCE_APK_WIFI, "010"}, {"24680", 7, COM_SOURCE_APK_WIFI, "010"},     // locked
        {"24680", 8, COM_SOURCE_APK_CLOUD, "INFO"},                                               // another source
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.ses) + " " + s.code);
        std::string text = areq("INFO", U, auth("Owner", s.code));
        const std::string r = app_ask(text, s.kind, "PH1", s.ses);
        if (s.want[0] == '0') EXPECT_NE(r.find(std::string("<ErrorCode>") + s.want + "</ErrorCode>"), std::string::npos) << r;
        else EXPECT_NE(r.find(std::string("type=\"") + s.want + "\""), std::string::npos) << r;
        // a locked source is told so, with the seconds left, as the login's Event says it
        if (std::string(s.want) == "010") {
            EXPECT_NE(r.find(std::string("<res>INHIBITED</res><desc>") + (s.code == std::string("11113") ? "180<" : "")),
                      std::string::npos) << r;
        }
    }
}

// Wrong codes from many network sources lock every network source, but not the paired phone: its
// INFO is served. A web client claiming the phone's id and a phone not yet paired are held, the
// latter told the lock-out with its seconds (ERROR 010, res INHIBITED, desc), not "001".
TEST_F(pair_env, network_lock_out_spares_the_paired_phone_and_tells_the_others)
{
    static u32 now = 5000;                                  // the lock-outs' clock
    struct clock_keep_t {
        u32 (*keep)(void) = login_clock_fn;
        ~clock_keep_t() { login_clock_fn = keep; }
    } keep;
    login_clock_fn = [] { return now; };
    const std::string U = sys.udid_str;
    term_pairing_window_set(1);
    ASSERT_EQ(authen(areq("INFO", U, auth("Owner", "24680")), 0), 0u);       // PH1 paired
    window(0);
    now += 200;                                             // that accepted code long past
    for (u32 i = 0; i < LOGIN_NET_TRIES; i++) {
        mod_login_req_t r = {};
        r.kind = MOD_LOGIN_KIND_CODE;
        snprintf(r.code_str, sizeof(r.code_str), "99999");
        snprintf(r.src_str, sizeof(r.src_str), "ADR 10.9.0.%u", i);
        mod_login_res_t res = {};
        login_req_proc(&r, &res);
    }
    ASSERT_EQ(login_var.net_locked_flg, 1u);
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 9, "PH1");
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 10, "WEB1");
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 11, "PH2");
    docs();
    term_pairing_window_set(1);
    const std::string fresh = app_ask(areq("PAIRING", SN, auth("Owner", "24680"), "<Brand>6</Brand>", "PH2"),
                                      COM_SOURCE_APK_WIFI, "PH2", 11);
    EXPECT_NE(fresh.find("<ErrorCode>010</ErrorCode>"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("<res>INHIBITED</res><desc>180</desc>"), std::string::npos) << fresh;
    window(0);
    const std::string phone = app_ask(areq("INFO", U, auth("Owner", "24680")), COM_SOURCE_APK_WIFI, "PH1", 9);
    EXPECT_NE(phone.find("type=\"INFO\"><Cfg>"), std::string::npos) << phone;
    // term_code_src_set: the phone only for an app session naming a live paired phone
    const u32 ph1 = static_cast<u32>(std::stoul(sql1("SELECT id FROM tbl_apk WHERE sn_str = 'PH1'")));
    static const struct { const char *name; u32 ses; const char *source; bool phone; } cases[] = {
        {"the phone's session", 9, "PH1", true},
        {"a web session naming the phone", 10, "PH1", false},
        {"an app session naming no paired phone", 11, "PH2", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        term_var.cur_ses_id = c.ses;
        mod_login_req_t r = {};
        term_code_src_set(&r, c.source);
        term_var.cur_ses_id = 0;
        EXPECT_EQ(r.apk_id, c.phone ? ph1 : 0u);
    }
}

// Only the session's own authentication opens it, as the phone's user; a phone deleted later
// closes it again.
TEST_F(pair_env, app_session_opens_by_its_own_authentication)
{
    const std::string U = sys.udid_str;
    term_pairing_window_set(1);
    const std::string st = "<Request id=\"s\" source=\"PH1\" target=\"" + U + "\" protocolVersion=\"1.0\" type=\"LOGS\"/>";
    EXPECT_NE(app_ask(st).find("<ErrorCode>007</ErrorCode>"), std::string::npos);
    ASSERT_NE(app_ask(areq("INFO", U, auth("Owner", "24680"))).find("type=\"INFO\""), std::string::npos);
    EXPECT_NE(app_ask(st).find("type=\"LOGS\"><Logs>"), std::string::npos);
    // its login does not end by idleness while the connection is authenticated
    now_sec += TERM_LOGIN_IDLE_SEC + 5;
    EXPECT_NE(app_ask(st).find("type=\"LOGS\"><Logs>"), std::string::npos);
    EXPECT_NE(ses7().user_id, 0u);
    // a second connection naming the same phone is not authenticated
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 9, "PH1");
    docs();
    EXPECT_NE(app_ask(st, COM_SOURCE_APK_WIFI, "PH1", 9).find("<ErrorCode>007</ErrorCode>"), std::string::npos);
    // the installer deletes the phone: the session is closed and logged out
    ASSERT_EQ(svc_db_exec("UPDATE tbl_apk SET del_flg = 1", nullptr), 1u);
    EXPECT_NE(app_ask(st).find("<ErrorCode>007</ErrorCode>"), std::string::npos);
    EXPECT_EQ(ses7().user_id, 0u);
    EXPECT_EQ(ses7().apk_id, 0u);
}

// Every request of an authenticated phone reads its phone's and its user's rows again: a row
// changed behind the terminal's back (no page saved, no sweep) refuses the next request and ends
// the session's login; the phone handed to another user logs the session in as that user.
TEST_F(pair_env, each_phone_request_rechecks_the_phone_and_its_user)
{
    const std::string U = sys.udid_str, id = std::to_string(owner);
    const u32 other = user_add(3, "13579", "Other");
    const std::string st = "<Request id=\"s\" source=\"PH1\" target=\"" + U + "\" protocolVersion=\"1.0\" type=\"LOGS\"/>";
    static const struct { const char *name, *sql; } cases[] = {
        {"the phone deleted", "UPDATE tbl_apk SET del_flg = 1"},
        {"the phone disabled", "UPDATE tbl_apk SET ena_flg = 0"},
        {"the phone's user gone", "UPDATE tbl_apk SET user_id = 999"},
        {"the phone of no user", "UPDATE tbl_apk SET user_id = -1"},
        {"its user deleted", "UPDATE tbl_user SET del_flg = 1 WHERE id = OWNER"},
        {"its user disabled", "UPDATE tbl_user SET ena_flg = 0 WHERE id = OWNER"},
        {"its user's app access off", "UPDATE tbl_user SET app_ena_flg = 0 WHERE id = OWNER"},
        {"another phone's identifier", "UPDATE tbl_apk SET sn_str = 'PH9'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_exec(("DELETE FROM tbl_apk; UPDATE tbl_user SET ena_flg = 1, app_ena_flg = 1, del_flg = 0 WHERE id = " + id)
                                  .c_str(), nullptr), 1u);
        term_pairing_window_set(1);
        ASSERT_NE(app_ask(areq("PAIRING", SN, auth("Owner", "24680"), "<Brand>6</Brand>")).find("type=\"PAIRING\""), std::string::npos);
        ASSERT_NE(app_ask(st).find("type=\"LOGS\"><Logs>"), std::string::npos);
        ASSERT_EQ(ses7().user_id, owner);
        std::string sql = c.sql;
        if (size_t at = sql.find("OWNER"); at != std::string::npos) sql.replace(at, 5, id);
        ASSERT_EQ(svc_db_exec(sql.c_str(), nullptr), 1u);
        EXPECT_NE(app_ask(st).find("<ErrorCode>007</ErrorCode>"), std::string::npos);
        EXPECT_EQ(ses7().user_id, 0u);
        EXPECT_EQ(ses7().apk_id, 0u);
    }
    // handed to another user with app access: served, logged in as that user
    ASSERT_EQ(svc_db_exec(("DELETE FROM tbl_apk; UPDATE tbl_user SET ena_flg = 1, app_ena_flg = 1, del_flg = 0 WHERE id = " + id + ";" +
                           "UPDATE tbl_user SET app_ena_flg = 1 WHERE id = " + std::to_string(other)).c_str(), nullptr), 1u);
    term_pairing_window_set(1);
    ASSERT_NE(app_ask(areq("PAIRING", SN, auth("Owner", "24680"), "<Brand>6</Brand>")).find("type=\"PAIRING\""), std::string::npos);
    ASSERT_NE(app_ask(st).find("type=\"LOGS\"><Logs>"), std::string::npos);
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_apk SET user_id = " + std::to_string(other)).c_str(), nullptr), 1u);
    const std::string r = app_ask(st);
    EXPECT_NE(r.find("type=\"LOGS\"><Logs>"), std::string::npos) << r.substr(0, 300);
    EXPECT_EQ(ses7().user_id, other);
}

// A phone's session ends as soon as the phone stops being served, with no request of its own:
// detached on its user's page, its user disabled or left without app access (SAVE), its user
// deleted (the engine's answer). It is logged out and its name unbound, so it hears nothing more
// meant for the phone, and its next request is an unknown phone's. Another phone's session stays.
TEST_F(pair_env, phone_session_ends_as_soon_as_its_phone_is_no_longer_served)
{
    const std::string U = sys.udid_str;
    const u32 other = user_add(3, "13579", "Other");
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_user SET app_ena_flg = 1 WHERE id = " + std::to_string(other)).c_str(), nullptr), 1u);
    ASSERT_EQ(svc_db_exec(("INSERT INTO tbl_apk (del_flg, ena_flg, sn_str, name_str, user_id) VALUES (0, 1, 'PH1', 'P1', " +
                           std::to_string(owner) + "), (0, 1, 'PH2', 'P2', " + std::to_string(other) + ")").c_str(), nullptr), 1u);
    const std::string apk = sql1("SELECT id FROM tbl_apk WHERE sn_str = 'PH1'"), id = std::to_string(owner);
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 9, "PH2");
    docs();
    ASSERT_NE(app_ask(areq("INFO", U, auth("Other", "13579"), "", "PH2"), COM_SOURCE_APK_WIFI, "PH2", 9).find("type=\"INFO\""),
              std::string::npos);
    as(1);                                                  // the installer, on the local screen
    const std::string item = "<par><item id=\"1\"><id>" + id + "</id>";
    const std::string st = "<Request id=\"s\" source=\"PH1\" target=\"" + U + "\" protocolVersion=\"1.0\" type=\"LOGS\"/>";
    static const struct { const char *name, *save; } cases[] = {
        {"the phone detached on its user's page", "<apk_list><apk id=\"APK\" name=\"P1\" deleted=\"1\"/></apk_list>"},
        {"its user disabled", "<ena>0</ena>"},
        {"its user's app access off", "<app_ena>0</app_ena>"},
        {"its user deleted", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_exec(("UPDATE tbl_user SET ena_flg = 1, app_ena_flg = 1, del_flg = 0 WHERE id = " + id +
                               "; UPDATE tbl_apk SET user_id = " + id + " WHERE sn_str = 'PH1'").c_str(), nullptr), 1u);
        ASSERT_NE(app_ask(areq("INFO", U, auth("Owner", "24680"))).find("type=\"INFO\""), std::string::npos);
        ASSERT_NE(ses7().apk_id, 0u);
        log.clear();
        if (c.save) {
            std::string body = c.save;
            if (size_t at = body.find("APK"); at != std::string::npos) body.replace(at, 3, apk);
            EXPECT_EQ(el(menu("USER", "SAVE", item + body + "</item></par>"), "res"), "SAVED");
        } else {
            EXPECT_EQ(el(menu("USER", "DELETE", item + "</item></par>"), "res"), "DELETING");
            others.clear();
            drain();                                        // MOD_CEN deletes the user and answers
            for (const auto &m : sent_take())
                if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND) {
                    std::vector<u8> b(MOD_MSG_SIZE, 0);
                    memcpy(b.data(), m.par.data(), m.par.size());
                    mod_term(MOD_EVE_TERM_IND, MOD_CEN, b.data());
                }
            EXPECT_EQ(sql1("SELECT del_flg FROM tbl_user WHERE id = " + id), "1");
            docs();
        }
        EXPECT_EQ(ses7().apk_id, 0u);                       // at once, before any request of the phone's
        EXPECT_EQ(ses7().user_id, 0u);
        EXPECT_EQ(log.count("phone " + apk + " of session 7 no longer served"), 1);
        term_ses_t s9 = {};
        ASSERT_EQ(mod_term_ses_get(9, &s9), 1);
        EXPECT_NE(s9.apk_id, 0u) << "the other phone is still served";
        EXPECT_NE(app_ask(st).find("<ErrorCode>007</ErrorCode>"), std::string::npos);
    }
}

TEST_F(pair_env, pairing_from_the_local_screen_sends_the_configuration_and_the_burst)
{
    rx(req("PAIRING", "TCP_5"), COM_SOURCE_WS_LOCAL, "TCP_5", 5);
    std::string r;
    for (const auto &d : docs())
        if (d.rfind("<Response", 0) == 0) r = d;
    const std::string b64 = el(r, "Configuration");
    std::vector<char> dec(b64.size() + 1);
    u32 n = 0;
    ASSERT_EQ(util_base64_decode(dec.data(), static_cast<u32>(dec.size()), &n, b64.data(), static_cast<u32>(b64.size())), 1);
    char *doc = nullptr;
    ASSERT_EQ(app_info_cfg_create(&doc, 0), 1u);
    // the same document but for its time of writing and the clock's reading, which may tick
    // between the two
    const auto undated = [](std::string d) {
        const size_t a = d.find(" lastModified=\"");
        if (a != std::string::npos) d.erase(a, d.find('"', a + 15) + 1 - a);
        const size_t r = d.find("<Rtc>");
        if (r != std::string::npos) d.erase(r, d.find("</Rtc>", r) + 6 - r);
        return d;
    };
    EXPECT_EQ(undated(std::string(dec.data(), n)), undated(doc));
    my_free(doc);
    // the burst in its order, then the maintenance state to the requester only
    std::string order;
    for (const auto &m : others) {
        if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND) {
            order += "I" + std::to_string(m.ind_kind());
            if (m.ind_kind() == TERM_IND_STATUS_MAINT) order += "@" + std::string(reinterpret_cast<const char *>(m.par.data()));
            order += " ";
        } else if (m.dest == MOD_POW || m.dest == MOD_POW_BAT || m.dest == MOD_GSM || m.dest == MOD_NETMAN) {
            order += "M" + std::to_string(m.eve) + " ";
        }
    }
    // 18, 19: the cloud and remote-management tunnels; 20, 67: automation and IoT links
    EXPECT_EQ(order, "I0 I22 I50 I51 M63 M60 M39 M126 I18 I19 I20 I67 I37@TCP_5 ");
}

// A tunnelled web session: its id must be the current remote-assistance token; there is none, so
// every request is refused and the remote-management slot switched off.
TEST_F(pair_env, tunnelled_session_without_the_token_is_refused)
{
    for (const char *type : {"PAIRING", "INFO", "LOGS"}) {
        SCOPED_TRACE(type);
        others.clear();
        rx(req(type, "TOKEN_GUESS"), COM_SOURCE_WS_CLOUD, "TOKEN_GUESS", 5);
        std::string r;
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d;
        EXPECT_NE(r.find("<ErrorCode>007</ErrorCode>"), std::string::npos) << r;
        u32 off = 0;
        for (const auto &m : others)
            off += m.dest == MOD_NETMAN && m.eve == MOD_EVE_NETMAN_TCP_SERVER_ENA && m.u32_at(0) == 7 && m.u32_at(4) == 0;
        EXPECT_GE(off, 1u);
    }
}
