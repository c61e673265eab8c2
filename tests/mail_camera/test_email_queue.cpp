// The e-mail queue: who gets an alarm mail and on which bearer with how many tries, the test
// mail, the alarm subject, the event-log outcome, and one IP delivery with its requeue rules
// against a closed port and a real server on loopback.
#include <filesystem>
#include <fstream>
#include "email_env.h"
#include "smtp_test_util.h"
#include "store/db_stmt_log.h"

namespace {
// Fetches the subject through the same translation call with the text's id, so the expected values
// follow the language in use instead of a copied wording.
std::string subject_text(u32 tecno)
{
    char t[200] = "";
    app_info_str_lang_translate(tecno ? "@EMAIL_ALARM_TECH_SUBJECT_ID" : "@EMAIL_ALARM_SUBJECT_ID", t, sizeof(t));
    return t;
}
// A record with just an id and a name, all else zero; a name too long for the field is cut and
// still terminated.
app_db_dev_rec_t named(u32 id, const char *name)
{
    app_db_dev_rec_t d{};
    d.id = id;
    snprintf(d.name_str, sizeof(d.name_str), "%s", name);
    return d;
}
// A port on loopback where nothing listens.
u16 closed_port(void) { return tsmtp::free_port(); }
}   // namespace

class email_queue : public email_env {
protected:
    // A mail server on loopback that keeps what it takes in dir and knows panel/secret; the
    // account names it, and mails go over the station's IP.
    void server_up(tsmtp::peer_t &peer, const std::string &dir)
    {
        std::filesystem::create_directories(dir);
        // A fatal check leaves only this helper, not the test, which is why the tests call it
        // inside ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(peer.start({"aiosmtpd", "--out", dir, "--user", "panel:secret", "--plain-ok"}));
        // Comes after the start, as the port is taken from the running peer.
        account("127.0.0.1", peer.port, 0, "panel", "secret");
        bearers(0, 1, 2);
    }
};

TEST_F(email_queue, alarm_mail_to_each_entitled_user_in_id_order)
{
    bearers(0, 1, 2);
    // The last number is the user's area mask. The mail below is for area 0x1: 0x3 shares that bit
    // and gets it, 0x4 does not.
    const u32 a = user("anna@example.test", 1, 0x1);
    user("nomail@example.test", 0, 0x1);           // mail off
    user("", 1, 0x1);                               // no address
    user("other@example.test", 1, 0x4);             // another area
    user("off@example.test", 1, 0x1, 0);            // disabled user
    const u32 b = user("bruno@example.test", 1, 0x3);
    const std::string pic = "/9j/4AAQ\nSkZJRg==";   // base64 with a line end
    // The picture is handed over as base64 text but stored decoded. The line end is skipped: eight
    // characters give six bytes, the next eight with two pads give four, together the 10 checked
    // below.
    app_email_def_send(nullptr, nullptr, "Alarm Door", "cam.jpg", pic.c_str(), NOW - 7, 0x1, 0x1);
    auto v = mails();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].user_id, a);
    EXPECT_STREQ(v[0].to_str, "anna@example.test");
    EXPECT_EQ(v[1].user_id, b);
    for (const auto &r : v) {
        EXPECT_STREQ(r.subject_str, "Alarm Door");
        EXPECT_STREQ(r.message_str, "Alarm Door");
        EXPECT_STREQ(r.attach_name_str, "cam.jpg");
        EXPECT_EQ(r.attach_len, 10u);               // FF D8 FF E0 00 10 4A 46 49 46
        EXPECT_EQ(r.attach_ts, NOW - 7);
        EXPECT_EQ(r.abort_msk, 0x1u);
        EXPECT_EQ(r.area_msk, 0x1u);
        EXPECT_EQ(r.type, 0u);
    }
    // with the settings' mail flag off nobody gets one
    ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_email", nullptr, 0, nullptr), 1u);
    mail_ena(0);
    app_email_def_send(nullptr, nullptr, "Alarm Door", "", "", NOW, 0x1, 0x1);
    EXPECT_TRUE(mails().empty());
}

TEST_F(email_queue, alarm_mail_bearer_and_tries_per_modem_and_wifi_mode)
{
    static const struct {
        const char *name;
        // Read with the case names: gsm_kind 0 is no modem, 1 a 2G and 3 the 4G modem; wifi_mode 1
        // is the access point, 2 station, 3 off, 4 clone AP and 5 LAN.
        u32 gsm_kind, wifi_mode, data_ena;
        s32 dev;                        // -1: nothing queued
        // A bearer that can be used starts with three tries, one that cannot with none. The 4G
        // modem is different: its mail is queued for IP even with Wi-Fi off, with tries in both
        // counts and a start five seconds later.
        u32 gsm_cnt, wifi_cnt, delay;
    } cases[] = {
        {"station, no modem", 0, 2, 0, 3, 0, 3, 0},
        {"LAN, no modem", 0, 5, 0, 3, 0, 3, 0},
        {"station and a 2G modem", 1, 2, 0, 3, 3, 3, 0},
        {"modem only (access point)", 1, 1, 0, 2, 3, 0, 0},
        {"modem only (Wi-Fi off)", 2, 3, 0, 2, 3, 0, 0},
        {"no bearer at all", 0, 3, 0, -1, 0, 0, 0},
        {"clone AP without the 4G data link: no IP", 0, 4, 1, -1, 0, 0, 0},
        {"the 4G modem, station", 3, 2, 0, 3, 3, 3, 5},
        {"the 4G modem, clone AP with its data link", 3, 4, 1, 3, 3, 3, 5},
        {"the 4G modem, Wi-Fi off", 3, 3, 0, 3, 3, 3, 5},
    };
    // A single entitled user, so a case queues one row or none.
    user("anna@example.test", 1, 0x1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_email", nullptr, 0, nullptr), 1u);
        bearers(0, c.gsm_kind, c.wifi_mode, c.data_ena);
        app_email_def_send(nullptr, nullptr, "s", "", "", NOW, 1, 1);
        auto v = mails();
        if (c.dev < 0) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        // dev is the bearer that has the mail now: 3 is IP, 2 the modem. IP comes first whenever
        // the station has it, and the modem's tries stay in reserve.
        EXPECT_EQ(v[0].dev, static_cast<u32>(c.dev));
        EXPECT_EQ(v[0].gsm_live_cnt, c.gsm_cnt);
        EXPECT_EQ(v[0].wifi_live_cnt, c.wifi_cnt);
        // ts is the time from which the row is due, not the time of the alarm.
        EXPECT_EQ(v[0].ts, NOW + c.delay);
    }
}

TEST_F(email_queue, test_mail_per_bearer)
{
    static const struct {
        const char *name;
        // bearer uses the same numbers as dev: 2 asks for the modem, 3 for IP. A test never falls
        // back to the other one; if the bearer asked for is not there, nothing is queued.
        u32 gsm_kind, wifi_mode, bearer;
        s32 dev;
        // A test gets a single try on its one bearer. Type 1 is the plain test; type 2 is the one
        // asked for on the 4G modem, which goes out over IP after five seconds for the data link.
        u32 type, gsm_cnt, wifi_cnt, delay;
    } cases[] = {
        {"modem bearer, 2G modem", 1, 3, 2, 2, 1, 1, 0, 0},
        {"modem bearer, no modem", 0, 2, 2, -1, 0, 0, 0, 0},
        {"IP bearer, station", 1, 2, 3, 3, 1, 0, 1, 0},
        {"IP bearer, LAN", 0, 5, 3, 3, 1, 0, 1, 0},
        {"IP bearer, access point", 1, 1, 3, -1, 0, 0, 0, 0},
        {"4G modem bearer waits for the data link", 3, 3, 2, 3, 2, 0, 1, 5},
        {"4G modem, IP bearer", 3, 2, 3, 3, 1, 0, 1, 0},
        {"bearer 1 is no mail bearer", 1, 2, 1, -1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_email", nullptr, 0, nullptr), 1u);
        bearers(0, c.gsm_kind, c.wifi_mode);
        app_email_test_send("t@example.test", "hello", c.bearer);
        auto v = mails();
        if (c.dev < 0) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].dev, static_cast<u32>(c.dev));
        EXPECT_EQ(v[0].type, c.type);
        EXPECT_EQ(v[0].gsm_live_cnt, c.gsm_cnt);
        EXPECT_EQ(v[0].wifi_live_cnt, c.wifi_cnt);
        EXPECT_EQ(v[0].ts, NOW + c.delay);
        // A test mail belongs to no user, hence id 0, and carries the mask of all areas.
        EXPECT_EQ(v[0].user_id, 0u);
        EXPECT_EQ(v[0].area_msk, ALL);
        EXPECT_STREQ(v[0].message_str, "hello");
        char subj[257] = "";
        app_info_str_lang_translate("@EMAIL_TEST_SUBJECT_ID", subj, sizeof(subj));
        EXPECT_STREQ(v[0].subject_str, subj);
    }
}

TEST_F(email_queue, alarm_subject_and_its_limits)
{
    // The buffer sizes below are counted from the real length of these texts, so the limits hit
    // the same spot whatever the language.
    const std::string s = subject_text(0), st = subject_text(1);
    ASSERT_FALSE(s.empty());
    const app_db_dev_rec_t cam = named(7, "Cam"), door = named(9, "Door"), none = named(0, "Nobody");
    const u32 room = static_cast<u32>(s.size());
    static const struct {
        const char *name;
        int a, b;                       // 0 none, 1 camera / door, 2 the device of id 0
        // The ending NUL counts too. " Door" takes 5 bytes, so 5 extra are one too few for the
        // name. A count like " 2 / 3" takes 6 more: 5 + 6 + 1 = 12 is enough, and 10 is refused
        // even though cnt is 0 and no count is printed.
        u32 size_extra;                 // out size = subject length + this
        // idx counts from zero and is printed plus one, so 1 of 3 reads "2 / 3". With cnt 0 the
        // subject ends after the names.
        u32 idx, cnt, tecno, ok;
        const char *tail;               // what follows the subject text
    } cases[] = {
        {"the engine's: device B", 0, 1, 60, 0, 0, 0, 1, " Door"},
        {"the camera's: B then A, index", 1, 1, 60, 1, 3, 0, 1, " Door Cam 2 / 3"},
        {"device of id 0 is not named", 0, 2, 60, 0, 0, 0, 1, ""},
        {"technical text", 0, 1, 60, 0, 0, 1, 1, " Door"},
        {"no room for the name", 0, 1, 5, 0, 0, 0, 0, ""},
        {"room for the name, not for the count", 0, 1, 10, 0, 0, 0, 0, " Door"},
        {"just room for both", 0, 1, 12, 0, 0, 0, 1, " Door"},
        {"text as long as the buffer", 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[300];
        // Filled with a mark so that a buffer the function never touched cannot pass for an empty
        // subject.
        memset(out, 'x', sizeof(out));
        const app_db_dev_rec_t *a = c.a ? &cam : nullptr;
        const app_db_dev_rec_t *b = c.b == 1 ? &door : c.b == 2 ? &none : nullptr;
        const u32 size = (c.tecno ? static_cast<u32>(st.size()) : room) + c.size_extra;
        EXPECT_EQ(app_email_msg_eve_build(a, b, 0, out, size, c.idx, c.cnt, c.tecno), c.ok);
        // On a refusal out keeps the parts that did fit, whole and never cut inside a name; it is
        // empty only when the subject text itself has no room.
        if (c.tail) EXPECT_EQ(std::string(out), (c.tecno ? st : s) + c.tail);
        else EXPECT_STREQ(out, "");
        EXPECT_LT(strlen(out), size);
    }
}

// The subject's text takes at most 159 characters.
TEST_F(email_queue, subject_text_limit)
{
    for (u32 len : {159u, 160u}) {
        SCOPED_TRACE(len);
        lang_text_set("@EMAIL_ALARM_SUBJECT_ID", std::string(len, 's'));
        char out[300];
        // out has plenty of room here, so the refusal at 160 comes from the limit on the text
        // itself. The text is then left out as a whole, not shortened.
        EXPECT_EQ(app_email_msg_eve_build(nullptr, nullptr, 0, out, sizeof(out), 0, 0, 0), len == 159 ? 1u : 0u);
        EXPECT_EQ(std::string(out), len == 159 ? std::string(len, 's') : "");
    }
}

TEST_F(email_queue, outcome_in_the_event_log)
{
    const app_db_dev_rec_t wifi = builtin("ALA102"), gsm = builtin("ALA004"), panel = builtin("ALA001");
    app_email_out_log_write(1, &wifi, 4, "sent");
    app_email_out_log_write(0, &gsm, 5, "failed");
    // Neither the panel nor a null device stands for a bearer, so these two calls must add nothing
    // to the rows read back below.
    app_email_out_log_write(1, &panel, 6, "not a bearer");
    app_email_out_log_write(1, nullptr, 7, "no device");
    // log_rows gives device id, the number passed as third argument, and the outcome, where 2 is
    // sent and 1 is failed. An exact match also shows that there is one row and no more.
    EXPECT_EQ(log_rows(LOG_EVE_EMAIL_WIFI), std::to_string(wifi.id) + ":4:2");
    EXPECT_EQ(log_rows(LOG_EVE_EMAIL_GSM), std::to_string(gsm.id) + ":5:1");
}

TEST_F(email_queue, ip_failure_requeue_rules)
{
    static const struct {
        const char *name;
        u32 gsm_kind, type, gsm_cnt, wifi_cnt;
        s32 dev;                        // -1: deleted
        // A failed IP try takes one from the IP count. Moving to a 2G modem leaves the modem's
        // count whole, 3 and 3 becoming 3 and 2, while on the 4G modem both go down. With nothing
        // left the row is deleted, and counts already at 0 do not run below it.
        u32 gsm_after, wifi_after, delay, logged;
    } cases[] = {
        {"2G modem: moves to the modem", 1, 0, 3, 3, 2, 3, 2, 5, 1},
        {"4G modem: stays on IP, both counts down", 3, 0, 3, 3, 3, 2, 2, 5, 1},
        {"4G modem: last try deletes", 3, 0, 0, 0, -1, 0, 0, 0, 1},
        {"no modem tries: retry on IP in 10 s", 0, 0, 0, 3, 3, 0, 2, 10, 1},
        {"no modem tries, last IP try: deleted", 0, 0, 0, 1, -1, 0, 0, 0, 1},
        {"a test is not moved and not logged", 1, 1, 3, 1, -1, 0, 0, 0, 0},
        {"a test with IP tries left stays", 1, 1, 3, 2, 3, 3, 1, 10, 0},
    };
    // With nobody listening each connection is refused, so every delivery in the table fails
    // without a server.
    account("127.0.0.1", closed_port());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_conn_exec(SVC_DB_RAM, "DELETE FROM tbl_exe_email", nullptr, 0, nullptr), 1u);
        // The log is cleared along with the queue, or a failure logged by an earlier case would
        // show up in the next one's rows.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_log", nullptr), 1u);
        bearers(0, c.gsm_kind, 2);
        mail_row("anna@example.test", c.type, 3, c.gsm_cnt, c.wifi_cnt);
        // The result counts the mails taken from the queue, not those delivered, so it is 1 even
        // though the delivery fails.
        EXPECT_EQ(wifi_email_out(), 1u);
        auto v = mails();
        if (c.dev < 0) {
            EXPECT_TRUE(v.empty());
        } else {
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].dev, static_cast<u32>(c.dev));
            EXPECT_EQ(v[0].gsm_live_cnt, c.gsm_after);
            EXPECT_EQ(v[0].wifi_live_cnt, c.wifi_after);
            EXPECT_EQ(v[0].ts, NOW + c.delay);
        }
        const app_db_dev_rec_t wifi = builtin("ALA102");
        // One failed row under the Wi-Fi event whether the mail is kept, moved or deleted; a test
        // mail writes none, and log_rows then reads "NULL".
        EXPECT_EQ(log_rows(LOG_EVE_EMAIL_WIFI), c.logged ? std::to_string(wifi.id) + ":5:1" : "NULL");
    }
}

TEST_F(email_queue, ip_delivery_reaches_the_server_and_the_row_goes)
{
    if (!tsmtp::aiosmtpd_tst()) GTEST_SKIP() << "peer missing: python3-aiosmtpd not installed";
    const std::string dir = root + "/out";
    tsmtp::peer_t peer;
    ASSERT_NO_FATAL_FAILURE(server_up(peer, dir));
    // nothing due yet: none taken
    app_db_exe_email_rec_t later = mail_row("later@example.test", 0, 3, 3, 3);
    // Moves only the due time, 100 seconds ahead; bearer and tries stay as they were.
    ASSERT_EQ(app_db_exe_email_rec_requeue_modify(later.id, 3, 3, NOW + 100, 3), 1u);
    mail_row("anna@example.test", 0, 2, 3, 3);      // the modem's: not the IP bearer's
    // Two rows are waiting, but one is not due and the other belongs to the modem, so the IP
    // delivery must leave both alone.
    EXPECT_EQ(wifi_email_out(), 0u);
    mail_row("anna@example.test", 0, 3, 3, 3);
    EXPECT_EQ(wifi_email_out(), 1u);
    ASSERT_TRUE(std::filesystem::exists(dir + "/1.eml"));
    // The server keeps the mail itself in .eml and the SMTP envelope in .env: the recipient and
    // the login are looked up in the second, the composed text in the first.
    std::ifstream f(dir + "/1.eml"), e(dir + "/1.env");
    const std::string eml((std::istreambuf_iterator<char>(f)), {}), env((std::istreambuf_iterator<char>(e)), {});
    EXPECT_NE(env.find("rcpt anna@example.test"), std::string::npos);
    EXPECT_NE(env.find("auth PLAIN panel"), std::string::npos);
    const app_db_dev_rec_t panel = builtin("ALA001");
    // The composer ends its lines with LF, but the mail arrives with CR LF as SMTP requires, so
    // the line ends are converted on the way out.
    EXPECT_NE(eml.find("Subject: Alarm " + std::string(panel.name_str) + "\r\n"), std::string::npos);
    EXPECT_NE(eml.find("\r\nFine messaggio\r\n"), std::string::npos);
    auto v = mails();
    ASSERT_EQ(v.size(), 2u);                        // the later one and the modem's stay
    const app_db_dev_rec_t wifi = builtin("ALA102");
    EXPECT_EQ(log_rows(LOG_EVE_EMAIL_WIFI), std::to_string(wifi.id) + ":5:2");
}

// A sent mail's row leaves the queue (and its durable copy) before the "sent" row is logged: a
// stop between the two leaves a logged mail that is not sent again after the restart.
TEST_F(email_queue, a_sent_mail_leaves_the_queue_before_its_sent_log_row)
{
    if (!tsmtp::aiosmtpd_tst()) GTEST_SKIP() << "peer missing: python3-aiosmtpd not installed";
    const std::string dir = root + "/out";
    tsmtp::peer_t peer;
    ASSERT_NO_FATAL_FAILURE(server_up(peer, dir));
    mail_row("anna@example.test", 0, 3, 3, 3);
    // -1 stands for a statement that was not seen.
    int del = -1, log = -1;
    std::string stmts;
    {
        // Lives only around the delivery, so the insert by mail_row before it and the queries
        // after it are not among the statements.
        db_stmt_log t;
        EXPECT_EQ(wifi_email_out(), 1u);
        del = t.first("DELETE FROM tbl_exe_email");
        log = t.first("INSERT INTO tbl_log");
        stmts = t.all();
    }
    ASSERT_TRUE(std::filesystem::exists(dir + "/1.eml"));
    EXPECT_TRUE(mails().empty());
    // Needed before the order is compared: a missing DELETE would leave del at -1, which is less
    // than any position and would pass as coming first.
    ASSERT_GE(del, 0) << stmts;
    ASSERT_GE(log, 0) << stmts;
    EXPECT_LT(del, log) << stmts;
    EXPECT_EQ(log_rows(LOG_EVE_EMAIL_WIFI), std::to_string(builtin("ALA102").id) + ":5:2");
}
