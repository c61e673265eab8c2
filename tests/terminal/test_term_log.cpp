// Reading the event log: LOGS (at most 500 rows, the "Msg" composition, the app view, pictures
// flagged), the LOG page's QUERY filters and FETCH windows with each session's own snapshot, and
// the automation protocol's snapshot.
#include <sys/stat.h>
#include <fstream>
#include "terminal/term_page_env.h"

// Writes rows straight into the event log and reads them back through LOGS and through the QUERY
// and FETCH actions of the LOG page. Web requests take the normal path through menu(), app
// requests go to the handler by direct(), and all_of() pulls the wanted elements out of the
// answer. QUERY has to come before FETCH: it freezes a selection for its session, and FETCH reads
// windows of it by place. The later tests change the log between the two, to see what a frozen
// selection still shows.
class log_env : public page_env {
protected:
    app_db_dev_rec_t hall{};
    u32 owner = 0, gone = 0;
    void SetUp() override
    {
        page_env::SetUp();
        hall = dev_add("ALA009", 1);
        owner = user_add(3, "24680", "Owner");
        gone = user_add(3, "24681", "Gone");
        app_db_user_rec_t u = {};
        u.id = gone;
        // The whole record is loaded first, because the update below writes the record back and
        // should change nothing but del_flg.
        ASSERT_EQ(app_db_user_load(&u), 1u);
        u.del_flg = 1;
        u32 ch = 0;
        ASSERT_EQ(app_db_user_rec_update(&u, &ch), 1u);
        // Emptied last, so that rows logged by the steps above cannot disturb the exact counts in
        // the tests.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log; DELETE FROM tbl_log_ima", nullptr), 1u);
    }
    // A row written straight into the log (no trim); its id.
    static u32 row(u32 eve, u32 dev, u32 user, u32 res, const std::string &msg, u32 ts)
    {
        char sql[512];
        my_sprintf(sql, "INSERT INTO tbl_log (eve, dev_id, user_id, res, message_str, ts) VALUES (%u, %u, %u, %u, '%q', %u)",
                   eve, dev, user, res, msg.c_str(), ts);
        EXPECT_EQ(svc_db_exec(sql, nullptr), 1u);
        svc_db_qres_t q = nullptr;
        u32 id = 0;
        // The highest id is the row just inserted. If the query fails, id stays 0.
        if (svc_db_query("SELECT MAX(id) FROM tbl_log", &q) && svc_db_step(q)) id = svc_db_col_u32(q, 0);
        svc_db_qres_free(&q);
        return id;
    }
    // Returns the inner text of each element of that name, in document order. The name must be
    // followed by ">" or a blank, so "Log" does not match <Logs ...>. The text ends at the first
    // closing tag, which rules out nested elements of the same name.
    static std::vector<std::string> all_of(const std::string &doc, const std::string &name)
    {
        std::vector<std::string> v;
        const std::regex re("<" + name + "(?: [^>]*)?>(.*?)</" + name + ">");
        for (auto it = std::sregex_iterator(doc.begin(), doc.end(), re); it != std::sregex_iterator(); ++it)
            v.push_back((*it)[1].str());
        return v;
    }
    // A LOG action of session 5; apps' requests straight to the handler (the core would ask for a
    // paired session first).
    static std::string log_menu(const std::string &act, const std::string &body, u32 kind = COM_SOURCE_WS_LOCAL)
    {
        // Kinds other than the local web socket all go to direct(), which sends them as APK_WIFI
        // whatever kind was passed.
        if (kind == COM_SOURCE_WS_LOCAL) return menu("LOG", act, body, kind);
        return direct(app_term_menu_log_req_cfm, act, body);
    }
    // Calls a handler without the core and returns its response as text. Both XML trees belong to
    // this helper and are deleted here, after the text has been copied.
    template <typename F> static std::string direct(F fn, const std::string &act, const std::string &body)
    {
        mxml_node_t *rq = app_xml_LoadString(nullptr, ("<Request __com_source_type=\"APK_WIFI\">" + body + "</Request>").c_str(),
                                             MXML_OPAQUE_CALLBACK);
        mxml_node_t *rs = app_xml_NewElement(nullptr, "Response");
        // The two handlers take different arguments: the LOG page's gets the action last, the LOGS
        // one gets a null first and no action. The choice must be made at compile time, as the
        // call that does not fit would not compile.
        if constexpr (std::is_invocable_v<F, mxml_node_t *, mxml_node_t *, const char *>) fn(rq, rs, act.c_str());
        else fn(nullptr, rq, rs);
        char *t = app_xml_SaveAllocString(rs, MXML_NO_CALLBACK);
        std::string out = t ? t : "";
        my_free(t);
        mxmlDelete(rq);
        mxmlDelete(rs);
        return out;
    }
};

// "Msg": description, message, the user (or "???"), else the device with its id, a blank, the
// result's text; never longer than 160 characters.
TEST_F(log_env, logs_msg_composition)
{
    app_db_dev_rec_t d = hall;
    snprintf(d.name_str, sizeof(d.name_str), "Hall");
    static const std::string long_msg(160, 'm');
    // The blank before the result is written even when there is no result text, hence the blank at
    // the end of "Alarm Hall [@] " and at the start of " KO". "@" stands for the device id, known
    // only at run time. A null want marks the row whose expected text is computed.
    static const struct { const char *name; const char *desc; std::string msg; u32 user; const char *uname; u32 dev;
                          u32 res; const char *want; } cases[] = {
        {"everything, the user wins over the device", "Armed", "A1", 5, "Ann", 1, 2, "Armed A1 Ann OK"},
        {"a device without user", "Alarm", "", 0, nullptr, 1, 0, "Alarm Hall [@] "},
        {"a user that cannot be read", "Armed", "", 9, nullptr, 1, 0, "Armed ??? "},
        {"no description, no message", "", "", 0, nullptr, 0, 1, " KO"},
        {"cut at 160", "Armed", long_msg, 5, "Ann", 0, 2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_db_log_rec_t r = {};
        snprintf(r.message_str, sizeof(r.message_str), "%s", c.msg.c_str());
        r.user_id = c.user;
        r.res = c.res;
        // Larger than 160, so that the cut comes from the message's own limit and not from the
        // buffer.
        char out[200];
        const u32 n = term_logs_msg_build(out, sizeof(out), &r, c.desc, c.uname, c.dev ? &d : nullptr,
                                          c.res == 2 ? "OK" : c.res == 1 ? "KO" : nullptr);
        EXPECT_EQ(n, strlen(out));
        if (!c.want) {
            // "Armed " takes 6 characters, so 154 of the 160 letters remain and neither the user
            // nor the result fits.
            EXPECT_EQ(std::string(out), ("Armed " + long_msg).substr(0, 160));
            continue;
        }
        std::string want = std::regex_replace(std::string(c.want), std::regex("@"), std::to_string(d.id));
        EXPECT_EQ(std::string(out), want);
    }
}

TEST_F(log_env, logs_newest_500_with_the_app_view)
{
    // With the three rows below the log holds 513, so the 13 oldest must be missing from the
    // answer. The times rise with the ids, which makes the order clear.
    for (u32 i = 0; i < 510; i++) row(LOG_EVE_INS, hall.id, owner, LOG_RES_OK, "", 1000 + i);
    const u32 flush = row(LOG_EVE_ANOM_FLUSH, 0, 0, 0, "", 3000);                  // not for apps
    (void)flush;
    const u32 pic = row(LOG_EVE_ALARM, hall.id, 0, 0, "", 3001);
    ASSERT_EQ(app_db_log_ima_save(pic, hall.id, "tvcc/a.jpg"), 1u);
    row(LOG_EVE_INS, 0, gone, LOG_RES_OK, "A1", 3002);
    const std::string web = ask("LOGS", "");
    const auto logs = all_of(web, "Log");
    ASSERT_EQ(logs.size(), 500u);
    // newest first: the deleted user's row, the alarm with its picture, the flush
    EXPECT_EQ(el(logs[0], "Device"), "???");
    char desc[161];
    // Description and result text come from the catalogue, so the expected message follows its
    // wording.
    ASSERT_EQ(app_info_log_eve_id_to_desc_str(desc, sizeof(desc), LOG_EVE_INS), 1u);
    char ok[65];
    ASSERT_EQ(app_info_log_res_id_to_str(ok, sizeof(ok), LOG_RES_OK), 1u);
    EXPECT_EQ(el(logs[0], "Msg"), std::string(desc) + " A1 ??? " + ok);
    EXPECT_EQ(el(logs[0], "Type"), "INS");
    EXPECT_EQ(el(logs[1], "HasImages"), "true");
    EXPECT_EQ(el(logs[1], "Device"), hall.tag_str);
    EXPECT_EQ(el(logs[2], "Type"), "ANOM_FLUSH");
    EXPECT_EQ(el(logs[3], "HasImages"), "false");
    // The row has both a device and a user; the message names the user.
    EXPECT_NE(el(logs[3], "Msg").find(" Owner "), std::string::npos) << logs[3];
    char dt[32];
    prog_date_time_ts_to_local_dt(dt, sizeof(dt), 3002);
    EXPECT_EQ(el(logs[0], "localdt"), dt);
    EXPECT_EQ(el(logs[0], "Timestamp"), "3002");
    // an app: the flush is left out, still at most 500
    const auto app_logs = all_of(direct(app_term_logs_req_cfm, "", ""), "Log");
    // The 500 newest rows are chosen first and the flush is removed from them afterwards. No older
    // row moves up to fill its place, so 499 remain.
    ASSERT_EQ(app_logs.size(), 499u);
    // The flush stood at this place in the web answer; the next INS row has taken it.
    EXPECT_EQ(el(app_logs[2], "Type"), "INS");
}

TEST_F(log_env, query_filters)
{
    row(LOG_EVE_INS, hall.id, owner, LOG_RES_OK, "", 1000);
    row(LOG_EVE_DIS, hall.id, owner, LOG_RES_OK, "", 2000);
    row(LOG_EVE_ANOM_FLUSH, 0, 0, 0, "", 3000);
    char dt[32];
    // A local time between the first two rows, used to tell localdt_ini from date_ini.
    prog_date_time_ts_to_local_dt(dt, sizeof(dt), 1500);
    // The log holds rows at 1000, 2000 and 3000. Both limits are exclusive: date_ini 1000 leaves
    // 2000 and 3000. With localdt_ini at 1500 the count is 2, where date_ini 0 would give 3. A
    // null cnt means that the request is refused with no <Logs> at all, unlike an unknown type,
    // which gives an empty selection with cnt 0.
    static const struct { const char *name; std::string body; u32 kind; const char *cnt; } cases[] = {
        {"no filter", "", COM_SOURCE_WS_LOCAL, "3"},
        {"event type", "<eve>DIS</eve>", COM_SOURCE_WS_LOCAL, "1"},
        {"unknown type: no row", "<eve>NOPE</eve>", COM_SOURCE_WS_LOCAL, "0"},
        {"a type kept from apps", "<eve>ANOM_FLUSH</eve>", COM_SOURCE_APK_WIFI, "0"},
        {"the same for a web client", "<eve>ANOM_FLUSH</eve>", COM_SOURCE_WS_LOCAL, "1"},
        {"strictly after date_ini", "<date_ini>1000</date_ini>", COM_SOURCE_WS_LOCAL, "2"},
        {"strictly before date_end", "<date_end>3000</date_end>", COM_SOURCE_WS_LOCAL, "2"},
        {"category changes nothing", "<category>X</category><date_ini>1999</date_ini>", COM_SOURCE_WS_LOCAL, "2"},
        {"local time wins over date_ini", std::string("<localdt_ini>") + dt + "</localdt_ini><date_ini>0</date_ini>",
         COM_SOURCE_WS_LOCAL, "2"},
        {"letters in date_ini: no Logs", "<date_ini>1000 OR 1=1</date_ini>", COM_SOURCE_WS_LOCAL, nullptr},
        {"letters in date_end: no Logs", "<date_end>x</date_end>", COM_SOURCE_WS_LOCAL, nullptr},
        {"a number past 32 bits: no Logs", "<date_ini>99999999999</date_ini>", COM_SOURCE_WS_LOCAL, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string r = log_menu("QUERY", c.body, c.kind);
        std::smatch m;
        const bool has = std::regex_search(r, m, std::regex("<Logs act=\"QUERY\" cnt=\"([0-9]+)\""));
        if (!c.cnt) {
            EXPECT_EQ(r.find("<Logs"), std::string::npos) << r;
            continue;
        }
        // m[1] can be read only after a match. m points into r, so r has to stay alive until then.
        ASSERT_TRUE(has) << r;
        EXPECT_EQ(m[1].str(), c.cnt);
    }
}

TEST_F(log_env, fetch_windows_and_snapshots_per_session)
{
    // Without a frozen selection FETCH answers with an empty <Logs />, not with the current log.
    EXPECT_EQ(log_menu("FETCH", "<limit_ini>0</limit_ini><limit_cnt>10</limit_cnt>"),
              "<act>FETCH</act><page>LOG</page><Logs />");                  // before any QUERY
    // Odd rows have the device and the result OK, even ones neither; every third row from 0 has no
    // user. That makes m11 a row with device and user, and m10 one with a user alone, the two
    // compared in full below.
    for (u32 i = 0; i < 12; i++) row(LOG_EVE_INS, i % 2 ? hall.id : 0, i % 3 ? owner : 0, i % 2 ? u32(LOG_RES_OK) : 0u, "m" + std::to_string(i), 1000 + i);
    ASSERT_NE(log_menu("QUERY", "").find("cnt=\"12\""), std::string::npos);
    // another session's QUERY does not change this one's snapshot
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 6, "TCP_6");
    docs();
    const auto login6 = [&] {                 // the event log is read from the LAN after a login
        // term_ses_cur() works on the current session, so session 6 is made current for the login
        // and 0 is put back afterwards.
        term_var.cur_ses_id = 6;
        app_db_user_rec_t u = {};
        u.id = owner;
        ASSERT_EQ(app_db_user_load(&u), 1u);
        term_ses_login(term_ses_cur(), "TCP_6", &u, MOD_LOGIN_KIND_CODE, 0);
        term_var.cur_ses_id = 0;
    };
    login6();
    // Strictly after 1009 leaves the rows at 1010 and 1011. Session 5 keeps its 12.
    rx(req("MENU", "TCP_6", "<act>QUERY</act><page>LOG</page><date_ini>1009</date_ini>"), COM_SOURCE_WS_WIFI, "TCP_6", 6);
    EXPECT_NE(docs().back().find("cnt=\"2\""), std::string::npos);
    // Newer than everything frozen. If FETCH read the live log, this row would show up first in
    // the windows below.
    row(LOG_EVE_DIS, 0, 0, 0, "new", 5000);                                      // after the snapshot
    // Places count from 0 at the newest row, and a cnt of 0 means up to the end. A window running
    // past the end is cut, as with 11 and 5, which gives m0 alone; one starting at 12 is empty.
    static const struct { u32 ini, cnt; std::vector<std::string> msgs; } windows[] = {
        {0, 3, {"m11", "m10", "m9"}},
        {10, 0, {"m1", "m0"}},
        {11, 5, {"m0"}},
        {12, 1, {}},
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(w.ini);
        const std::string r = log_menu("FETCH", "<limit_ini>" + std::to_string(w.ini) + "</limit_ini><limit_cnt>" +
                                                    std::to_string(w.cnt) + "</limit_cnt>");
        EXPECT_EQ(all_of(r, "Msg"), w.msgs) << r;
        // Rows come inside <Logs act="FETCH">. An empty window must not have that opening tag.
        EXPECT_EQ(r.find("<Logs act=\"FETCH\">") != std::string::npos, !w.msgs.empty()) << r;
    }
    // one row in full: with a device and a user, and one without device
    const std::string r = log_menu("FETCH", "<limit_ini>0</limit_ini><limit_cnt>2</limit_cnt>");
    const auto logs = all_of(r, "Log");
    ASSERT_EQ(logs.size(), 2u);
    char dt[32];
    prog_date_time_ts_to_local_dt(dt, sizeof(dt), 1011);
    // On this page <Msg> is the stored message alone, not the composed text of LOGS; device, user
    // and result have elements of their own.
    EXPECT_EQ(logs[0], std::string("<Type>INS</Type><Timestamp>1011</Timestamp><localdt>") + dt +
                           "</localdt><res>OK</res><Msg>m11</Msg><name>ALA009 [" + std::to_string(hall.id) +
                           "]</name><Device>" + hall.tag_str + "</Device><user>Owner</user>");
    EXPECT_NE(logs[1].find("<res>VOID</res><Msg>m10</Msg><name></name><Device></Device><user>Owner</user>"), std::string::npos) << logs[1];
    EXPECT_NE(r.find("<Log eve=\"INS\">"), std::string::npos);
    // the other session reads its own; its end drops it
    rx(req("MENU", "TCP_6", "<act>FETCH</act><page>LOG</page><limit_ini>0</limit_ini><limit_cnt>0</limit_cnt>"), COM_SOURCE_WS_WIFI, "TCP_6", 6);
    // Two rows, although session 5 has 12 and the log has grown since.
    EXPECT_EQ(all_of(docs().back(), "Msg"), (std::vector<std::string>{"m11", "m10"}));
    // The client comes back with the same session id and name, so a selection left over from the
    // first connection would be found again by the FETCH below.
    client(MOD_EVE_TERM_CLIENT_DISCONNECTED, COM_SOURCE_WS_WIFI, 6, "TCP_6");
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, 6, "TCP_6");
    docs();
    // The new connection starts without a login. It is repeated so that the empty answer comes
    // from the dropped selection and not from the missing login.
    login6();
    rx(req("MENU", "TCP_6", "<act>FETCH</act><page>LOG</page><limit_ini>0</limit_ini><limit_cnt>0</limit_cnt>"), COM_SOURCE_WS_WIFI, "TCP_6", 6);
    EXPECT_NE(docs().back().find("<Logs />"), std::string::npos);
}

// The alarm pictures in Base64, numbered; only files of the snapshot folder are read.
TEST_F(log_env, fetch_alarm_pictures)
{
    mkdir("tvcc", 0755);
    // The temporary stream closes the file at the end of the statement, so the content is complete
    // before it is read.
    std::ofstream("tvcc/p1.jpg") << "PIC";
    std::ofstream("secret.txt") << "SECRET";
    const u32 a = row(LOG_EVE_ALARM, hall.id, 0, 0, "", 1000);
    ASSERT_EQ(app_db_log_ima_save(a, hall.id, "tvcc/p1.jpg"), 1u);
    // This path starts with the snapshot folder but leads out of it. The file exists, so an empty
    // image shows that it was not read.
    ASSERT_EQ(app_db_log_ima_save(a, hall.id, "tvcc/../secret.txt"), 1u);
    ASSERT_EQ(app_db_log_ima_save(a, hall.id, "tvcc/missing.jpg"), 1u);
    log_menu("QUERY", "");
    const std::string r = log_menu("FETCH", "<limit_ini>0</limit_ini><limit_cnt>0</limit_cnt>");
    // "PIC" is UElD in Base64. The other two pictures stay as empty elements and keep their
    // numbers.
    EXPECT_NE(r.find("<images><image id=\"1\">UElD</image><image id=\"2\"></image><image id=\"3\"></image></images>"),
              std::string::npos) << r;
    unlink("secret.txt");
}

// One FETCH carries a bounded number of picture bytes (TERM_LOG_PIC_MAX, here 4 KiB): the
// pictures after are sent without.
TEST_F(log_env, fetch_pictures_are_bounded)
{
    // Puts the global limit back when the test ends, also when an ASSERT leaves it early. It must
    // be created before the limit is changed, because it saves the value at that moment.
    struct keep_t {
        u32 v = term_log_pic_max;
        ~keep_t() { term_log_pic_max = v; }
    } keep;
    term_log_pic_max = 4096;
    mkdir("tvcc", 0755);
    // 3000 bytes, or 4000 in Base64: one picture fits into 4096 by either measure, two by neither.
    const std::string big(3000, 'x');
    std::ofstream("tvcc/big.jpg") << big;
    for (u32 i = 0; i < 2; i++) {
        const u32 a = row(LOG_EVE_ALARM, hall.id, 0, 0, "", 1000 + i);
        ASSERT_EQ(app_db_log_ima_save(a, hall.id, "tvcc/big.jpg"), 1u);
    }
    log_menu("QUERY", "");
    const std::string r = log_menu("FETCH", "<limit_ini>0</limit_ini><limit_cnt>0</limit_cnt>");
    // The numbering starts again in each row, so both pictures have id 1 and are told apart by
    // their position.
    const size_t first = r.find("<image id=\"1\">");
    ASSERT_NE(first, std::string::npos);
    // 14 is the length of <image id="1">, so the difference is the length of the Base64 text:
    // (3000 + 2) / 3 * 4 = 4000.
    EXPECT_EQ(r.find("</image>", first) - first - 14, (big.size() + 2) / 3 * 4);    // the first whole
    EXPECT_NE(r.find("<image id=\"1\"></image>", first + 1), std::string::npos) << r.substr(r.size() - 400);  // the second left out
}

// The snapshots read their rows when fetched: what the freeze counted stays, newest first; rows
// added later are not part of it; a row pruned since (the oldest go first) is not fetched and the
// others keep their place. Rows "z0".."z<n-1>", then the changes after the freeze.
struct snap_case_t {
    const char *name;
    // rows are written before the freeze; added and pruned happen after it, in that order.
    u32 rows, added, pruned;
    std::vector<std::string> got;           // by place up to the count; "" not fetched
};
// The length of got equals rows in each case, which lets the test use it as the expected cnt. In
// the last case z0 to z4 are frozen, two rows are added and the two oldest, z0 and z1, deleted:
// the places 3 and 4 stay, but have nothing to fetch.
static const snap_case_t snap_cases[] = {
    {"empty log", 0, 0, 0, {}},
    {"empty log, a row added after", 0, 1, 0, {}},
    {"one row", 1, 0, 0, {"z0"}},
    {"one row, pruned after", 1, 0, 1, {""}},
    {"rows added after", 3, 2, 0, {"z2", "z1", "z0"}},
    {"the oldest pruned after", 3, 0, 1, {"z2", "z1", ""}},
    {"new rows trimming the oldest", 5, 2, 2, {"z4", "z3", "z2", "", ""}},
};

// Adds the two steps around the freeze: rows() before the QUERY, changes() after it.
class log_snap_env : public log_env {
protected:
    void changes(const snap_case_t &c)
    {
        // Added before the pruning below. The lowest id is deleted each time, so the old rows go
        // first and the new ones stay.
        for (u32 i = 0; i < c.added; i++) row(LOG_EVE_DIS, 0, 0, 0, "new" + std::to_string(i), 5000 + i);
        for (u32 i = 0; i < c.pruned; i++)
            ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log WHERE id = (SELECT MIN(id) FROM tbl_log)", nullptr), 1u);
    }
    void rows(const snap_case_t &c)
    {
        // Time and id rise together, so newest first is z<n-1> down to z0 by either.
        for (u32 i = 0; i < c.rows; i++) row(LOG_EVE_INS, 0, 0, 0, std::string("z").append(std::to_string(i)), 1000 + i);
    }
};

// The LOG page's snapshot, read as pages of two and in one window to the end.
TEST_F(log_snap_env, page_snapshot_edges)
{
    for (const snap_case_t &c : snap_cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test and so one log; rows of the case before would be counted too.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
        rows(c);
        // The freeze happens here, and the count must be that of the rows present now.
        ASSERT_NE(log_menu("QUERY", "").find("cnt=\"" + std::to_string(c.got.size()) + "\""), std::string::npos);
        changes(c);
        std::vector<std::string> want;
        for (const std::string &m : c.got)
            if (!m.empty()) want.push_back(m);
        std::vector<std::string> paged;
        // "<=" makes the empty log ask for one page as well. With 5 frozen rows the pages start at
        // 0, 2 and 4; if 2 of them are pruned, the page at 2 brings one row and the page at 4
        // none.
        for (u32 ini = 0; ini <= c.got.size(); ini += 2) {
            const auto page = all_of(log_menu("FETCH", "<limit_ini>" + std::to_string(ini) + "</limit_ini><limit_cnt>2</limit_cnt>"), "Msg");
            EXPECT_LE(page.size(), 2u);
            paged.insert(paged.end(), page.begin(), page.end());
        }
        EXPECT_EQ(paged, want);
        EXPECT_EQ(all_of(log_menu("FETCH", "<limit_ini>0</limit_ini><limit_cnt>0</limit_cnt>"), "Msg"), want);
        // Starts at the last place, which must be empty if that row was pruned. The condition also
        // keeps size() - 1 from wrapping around when the log was empty.
        if (c.got.size() > 1) {     // the last page from its place
            EXPECT_EQ(all_of(log_menu("FETCH", "<limit_ini>" + std::to_string(c.got.size() - 1) + "</limit_ini><limit_cnt>2</limit_cnt>"), "Msg"),
                      c.got.back().empty() ? std::vector<std::string>{} : std::vector<std::string>{c.got.back()});
        }
    }
}

// A filtered snapshot keeps its filter when fetched: rows of another kind or time, and rows of its
// kind added later, never show.
TEST_F(log_snap_env, page_snapshot_keeps_its_filter)
{
    // The even rows f0, f2 and f4 are INS, at 1000, 1002 and 1004.
    for (u32 i = 0; i < 6; i++) row(i % 2 ? LOG_EVE_DIS : LOG_EVE_INS, 0, 0, 0, "f" + std::to_string(i), 1000 + i);
    // Both limits are exclusive, so f0 at 1000 falls out and f4 and f2 remain.
    ASSERT_NE(log_menu("QUERY", "<eve>INS</eve><date_ini>1000</date_ini><date_end>1005</date_end>").find("cnt=\"2\""), std::string::npos);
    // Matches both the type and the time of the filter; it must stay out only because it came
    // after the freeze.
    row(LOG_EVE_INS, 0, 0, 0, "later", 1003);
    EXPECT_EQ(all_of(log_menu("FETCH", "<limit_ini>0</limit_ini><limit_cnt>0</limit_cnt>"), "Msg"),
              (std::vector<std::string>{"f4", "f2"}));
    // Places count within the filtered rows: place 1 is f2, not the second row of the log.
    EXPECT_EQ(all_of(log_menu("FETCH", "<limit_ini>1</limit_ini><limit_cnt>5</limit_cnt>"), "Msg"),
              (std::vector<std::string>{"f2"}));
    // An unknown type also replaces the earlier selection, so the FETCH below must not return f4
    // and f2 again.
    ASSERT_NE(log_menu("QUERY", "<eve>NO_SUCH_TYPE</eve>").find("cnt=\"0\""), std::string::npos);
    EXPECT_TRUE(all_of(log_menu("FETCH", "<limit_ini>0</limit_ini><limit_cnt>0</limit_cnt>"), "Msg").empty());
}
