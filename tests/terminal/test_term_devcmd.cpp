// DEVICE_CMD: who may command (a code given with it, or the session's login it then runs as),
// what MOD_DEVCMD is asked, what is answered now and what later; the late answer's three forms;
// camera commands and their workers; CHANGE_DEVICE; the ALERT, TOAST and snapshot Events.
#include <thread>
#include "engine/mod_login.h"
#include "terminal/term_page_env.h"

namespace {
// Takes the place of term_login_fn: the request is judged on the calling thread, so res is filled
// when the function returns. The 1 says nothing about acceptance, which is found in res->result.
int login_direct(mod_login_req_t *req, mod_login_res_t *res)
{
    login_req_proc(req, res);
    return 1;
}
u32 gsm_reason = 0;
// Hands the reason back in either case and allows the command for reason 0 alone: with gsm_reason
// 101 the result is 0 and the caller finds 101 in *reason.
u32 gsm_fake(u32 *reason)
{
    *reason = gsm_reason;
    return gsm_reason == 0;
}
// The fake camera: a picture from try pic_at on (0 never), taken now.
std::atomic<u32> cam_calls{0}, cam_pic_at{0}, cam_ondemand_ok{1};
// Fails until the try numbered cam_pic_at: set to 3, the first two calls return 0 and the third
// gives the text. Set to 0, the condition is decided before the increment, so cam_calls does not
// move. The counters are atomic because workers call this from threads of their own.
u32 fake_rt(const u32 *, char *dst, u32 dst_max, u32 *ts)
{
    // Text and time are cleared first, so a failed try leaves the caller no old picture. The
    // buffer must hold at least one character.
    dst[0] = 0;
    *ts = 0;
    if (!cam_pic_at || ++cam_calls < cam_pic_at) return 0;
    snprintf(dst, dst_max, "UElD");
    *ts = mod_rtc_ts_get();
    return 1;
}
u32 fake_ondemand(const app_db_dev_rec_t *) { return cam_ondemand_ok; }
// Goes through fake_rt, so alarm pictures and live ones count on the same cam_calls.
u32 fake_alarm(const app_db_dev_rec_t *, u32, char *dst, u32 dst_max, u32 *ts) { return fake_rt(nullptr, dst, dst_max, ts); }
// Takes the waiting out of a worker's repeated tries, so a test does not last longer for having
// more of them.
void no_sleep(u32) {}
}  // namespace

// Fixture for Requests that may end in a device command. Login, camera, credit check and sleep are
// swapped for the fakes above. A test sends a Request and looks at two outputs: the documents
// returned by docs() and the messages to other modules gathered in others. A photo-PIR, an IP
// camera and a door contact are stored for each test to use.
class devcmd_env : public page_env {
protected:
    term_tvcc_fn_t tvcc_keep{};
    u32 (*gsm_keep)(u32 *) = nullptr;
    void (*sleep_keep)(u32) = nullptr;
    app_db_dev_rec_t pir{}, ipcam{}, door{};
    void SetUp() override
    {
        page_env::SetUp();
        areas(4);
        // Gives the two users known five-digit codes. Tests log in or send PINs with these and
        // then expect the user's id, "1" or "2", in the posted request and not the code.
        ASSERT_EQ(svc_db_exec("UPDATE tbl_user SET code_str = '11111', name_str = 'Installer' WHERE id = 1; "
                              "UPDATE tbl_user SET code_str = '22222', name_str = 'Owner' WHERE id = 2",
                              nullptr),
                  1u);
        // The settings are loaded whole and saved with one field changed, so the others keep their
        // values.
        app_db_set_rec_t s;
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.coerc_ena_flg = 1;
        ASSERT_EQ(app_db_set_save(&s), 1u);
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        term_login_fn = login_direct;
        // The hooks in place are remembered before the fakes go in, so that TearDown can put
        // exactly these back.
        tvcc_keep = term_tvcc_fn;
        gsm_keep = term_gsm_cre_fn;
        sleep_keep = term_cam_sleep_fn;
        term_tvcc_fn = {fake_rt, fake_ondemand, fake_alarm};
        term_gsm_cre_fn = gsm_fake;
        term_cam_sleep_fn = no_sleep;
        // The fakes' globals outlive a test. Without these lines a refusal reason or a count of
        // tries would carry over into the next one.
        gsm_reason = 0;
        cam_calls = 0;
        cam_pic_at = 0;
        cam_ondemand_ok = 1;
        dev_add("ALA102", 0, 0, 0, [](app_db_dev_rec_t &r) { r.par.wifi.wifi_mode = 2; });
        pir = dev_add("ALA022", 1);
        ipcam = dev_add("ALA017", 1);
        door = dev_add("ALA009", 1);
        client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_WIFI, 7, "PH1");
        // Takes away whatever the set-up and the phone's connection have produced, so that a test
        // counts only what it causes itself.
        docs();
        others.clear();
    }
    void TearDown() override
    {
        // no worker may outlive the test
        for (int i = 0; i < 5000 && term_cam_worker_cnt.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Put back after the wait, because a worker still running calls through these pointers.
        // The wait is up to 5000 sleeps of a millisecond; after that the restoring goes ahead
        // regardless.
        term_tvcc_fn = tvcc_keep;
        term_gsm_cre_fn = gsm_keep;
        term_cam_sleep_fn = sleep_keep;
        page_env::TearDown();
    }
    // args is appended as it stands, which lets a row add Arguments or an Authentication behind
    // the command.
    static std::string cmd(const char *tag, const char *code, const std::string &args = "")
    {
        return std::string("<Device>") + tag + "</Device><Command>" + code + "</Command>" + args;
    }
    // AREAS is a row of area digits without dashes: "13" means areas 1 and 3 and arrives at
    // MOD_DEVCMD as mask 0x5.
    static std::string pin(const char *p, const char *areas = nullptr)
    {
        std::string a = std::string("<Arguments><Argument id=\"PIN\">") + p + "</Argument>";
        if (areas) a += std::string("<Argument id=\"AREAS\">") + areas + "</Argument>";
        return a + "</Arguments>";
    }
    // The device-command requests posted since the last call.
    static std::vector<mod_devcmd_req_t> devcmds(void)
    {
        // Has to come first: docs() is what collects the posted messages into others.
        docs();
        std::vector<mod_devcmd_req_t> v;
        for (const auto &m : others)
            if (m.dest == MOD_DEVCMD && m.eve == MOD_EVE_DEVCMD_REQ) {
                mod_devcmd_req_t r;
                // The payload is a plain run of bytes, so it is copied into a typed struct instead
                // of being read in place, which would depend on its alignment.
                memcpy(&r, m.par.data(), sizeof(r));
                v.push_back(r);
            }
        // Clears the messages to other modules as well, so a test that wants one of those has to
        // look before it calls this.
        others.clear();
        return v;
    }
    // An app session's Request (session 7, as if its PAIRING had authenticated it).
    std::string app(const std::string &body)
    {
        // term_ses_cur() goes by cur_ses_id, so the id is set for the lookup alone and put back to
        // 0 before rx() delivers the Request under its own session.
        term_var.cur_ses_id = 7;
        term_ses_t *s = term_ses_cur();
        term_var.cur_ses_id = 0;
        app_db_user_rec_t u = {};
        u.id = 2;
        app_db_user_load(&u);
        // Runs on the first call only: it stores a phone row for the owner, allows the app for
        // that user and ties the session to the row. Later calls find apk_id set, so the phone is
        // not inserted twice.
        if (!s->apk_id) {
            app_db_apk_rec_t a;
            app_db_apk_rec_getdef(&a);
            snprintf(a.sn_str, sizeof(a.sn_str), "PH1");
            a.user_id = 2;
            EXPECT_EQ(app_db_apk_rec_insert(&a), 1u);
            u.app_ena_flg = 1;
            u32 ch = 0;
            EXPECT_EQ(app_db_user_rec_update(&u, &ch), 1u);
            s->apk_id = a.id;
        }
        rx(req("DEVICE_CMD", "PH1", body, "r7"), COM_SOURCE_APK_WIFI, "PH1", 7);
        std::string r = "<none>";
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d;
        return r;
    }
};

// Each row sends one Request and checks both ends: what the client hears, and what MOD_DEVCMD is
// asked. A row that is refused must post nothing.
TEST_F(devcmd_env, a_code_or_the_login_and_what_devcmd_is_asked)
{
    const std::string cen = cen_dev.tag_str;
    // In answer, "late" means no Response yet, an empty text a Response without content, and
    // anything else the ErrorCode. A null code means that nothing may be posted; otherwise it is
    // the user's id as text.
    static const struct { const char *name; u32 login_role; u32 duress; std::string body; const char *answer, *code;
                          u32 areas; } cases[] = {
        {"no device", 0, 0, "<Command>C00101</Command>", "", nullptr, 0},
        {"no code, nobody logged in", 0, 0, cmd(cen.c_str(), "C00101"), "001", nullptr, 0},
        {"a 4-digit PIN is no code", 0, 0, cmd(cen.c_str(), "C00101", pin("2222")), "001", nullptr, 0},
        {"wrong PIN", 0, 0, cmd(cen.c_str(), "C00101", pin("54321")), "001", nullptr, 0},
        {"the installer's PIN is not for commands", 0, 0, cmd(cen.c_str(), "C00101", pin("11111")), "001", nullptr, 0},
        {"PIN and AREAS", 0, 0, cmd(cen.c_str(), "C00101", pin("22222", "13")), "late", "2", 0x5},
        {"PIN and another password", 0, 0,
         cmd(cen.c_str(), "C00101", pin("22222") + "<Authentication password=\"33333\"/>"), "001", nullptr, 0},
        {"PIN and the same password", 0, 0,
         cmd(cen.c_str(), "C00102", pin("22222") + "<Authentication password=\"22222\"/>"), "late", "2", 0},
        {"logged in: runs as the user", 2, 0, cmd(cen.c_str(), "C00192"), "", "2", 0},
        {"an installer logged in: no PIN needed", 1, 0, cmd(cen.c_str(), "C00101"), "late", "1", 0},
        {"logged in with the duress code: runs as it", 2, 1, cmd(cen.c_str(), "C00102"), "late", "2", 0},
        {"device tag of 9 characters", 2, 0, cmd("AL0000001", "C00101"), "", nullptr, 0},
        {"command of 17 characters", 2, 0, cmd(cen.c_str(), "C0010100000000000"), "", nullptr, 0},
        {"the last Command wins", 2, 0, cmd(cen.c_str(), "C00999") + "<x><Command>C00105</Command></x>", "", "2", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The login module gets its install event again and the login is dropped before each row,
        // so a row works with the login it sets up itself.
        mod_login(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        as_user(0);
        if (c.login_role) {
            as_user(c.login_role);
            term_var.cur_ses_id = 5;
            // The duress flag is put on the session directly: the row is about what a command does
            // with such a login, not about how the code is recognised.
            term_ses_cur()->duress_flg = static_cast<u8>(c.duress);
            term_var.cur_ses_id = 0;
        }
        const std::string r = ask("DEVICE_CMD", c.body);
        // "late": arming and disarming wait for the engine's decision (event 136)
        const bool late = std::string(c.answer) == "late";
        if (late) {
            EXPECT_EQ(r, "<none>") << r;
        } else if (c.answer[0]) {
            EXPECT_EQ(el(r, "ErrorCode"), c.answer) << r;
        } else {
            EXPECT_EQ(r, "") << r;
        }
        const auto v = devcmds();
        if (!c.code) {
            EXPECT_EQ(v.size(), 0u);
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_STREQ(v[0].code_str, c.code);
        // the user vouched for here, by id: MOD_DEVCMD judges no code again
        EXPECT_EQ(v[0].code_flg, DEVCMD_CODE_USER | (c.duress ? DEVCMD_CODE_DURESS : 0u));
        EXPECT_EQ(v[0].area_msk, c.areas);
        EXPECT_STREQ(v[0].ses_id_str, "TCP_5");
        EXPECT_STREQ(v[0].tag_str, cen.c_str());
        // A late row must ask for the web answer, or its client would never hear of the outcome. A
        // row answered already must not ask, or its client would hear twice.
        EXPECT_EQ(v[0].answ_flg, late ? CEN_TERM_ANSW_WEB : 0u);
    }
}

// A PIN is judged once, where its Request came in, and counts against that source only: three wrong
// PINs from one LAN address lock that address, not a neighbour, not the local screen.
TEST_F(devcmd_env, wrong_pins_count_against_their_own_source)
{
    const std::string cen = cen_dev.tag_str;
    for (u32 id : {8u, 9u}) {
        client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, id);
        term_var.cur_ses_id = id;
        // The address is written straight into the session, as no real connection supplies one.
        // Sessions 8 and 9 must differ in it, because it is what the wrong codes are counted by.
        snprintf(term_ses_cur()->adr, sizeof(term_ses_cur()->adr), "127.0.0.%u", id == 8 ? 3u : 4u);
        term_var.cur_ses_id = 0;
    }
    docs();
    others.clear();
    // Sends an arming with the given PIN and sums up Response and posting in one text. "001" alone
    // means refused with nothing posted; "ok run, answer later" means no Response yet and a
    // request waiting for the engine.
    const auto from = [&](u32 ses, const char *code) {
        const std::string name = "TCP_" + std::to_string(ses);
        rx(req("DEVICE_CMD", name.c_str(), cmd(cen.c_str(), "C00101", pin(code))), ses == 5 ? COM_SOURCE_WS_LOCAL : COM_SOURCE_WS_WIFI,
           name.c_str(), ses);
        std::string r = "<none>";
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d;
        const auto posted = devcmds();
        // a web client's arming waits for the engine's answer
        const char *run = posted.empty() ? "" : posted[0].answ_flg == CEN_TERM_ANSW_WEB && r == "<none>" ? " run, answer later" : " run";
        // The absence of the error counts as "ok", even when no Response came at all, so it is the
        // " run" part that shows the command went ahead.
        return (r.find("<ErrorCode>001</ErrorCode>") != std::string::npos ? "001" : "ok") + std::string(run);
    };
    // The order is part of the test: the steps share one state, and the lock built up by the first
    // three is what the fourth meets with the right PIN.
    static const struct { const char *name; u32 ses; const char *code, *out; } steps[] = {
        {"127.0.0.3, first wrong PIN", 8, "54321", "001"},
        {"127.0.0.3, second wrong PIN", 8, "54322", "001"},
        {"127.0.0.3, third: locked", 8, "54323", "001"},
        {"127.0.0.3 locked: even the right PIN", 8, "22222", "001"},
        {"127.0.0.4 is not locked", 9, "22222", "ok run, answer later"},
        {"the local screen is not locked", 5, "22222", "ok run, answer later"},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(from(st.ses, st.code), st.out);
    }
    // One entry, although the locked address tried again afterwards: the try made under the lock
    // does not log a second one.
    EXPECT_EQ(log.count("3 wrong codes from ADR 127.0.0.3"), 1) << log.all();
    EXPECT_EQ(log.count("KIND 4"), 0) << log.all();
}

// Every code a source gives counts on that source's one counter, whichever way it comes (USER
// LOGIN, a command's PIN, a phone's authentication) and never on another source's: a LAN address;
// a phone through the cloud, by the paired phone it names, before and after it authenticated on
// the cloud's shared connection; the local screen.
TEST_F(devcmd_env, login_and_pin_tries_share_their_sources_counter)
{
    const std::string cen = cen_dev.tag_str, udid = sys.udid_str;
    for (u32 id : {8u, 9u}) {
        client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_WS_WIFI, id);
        term_var.cur_ses_id = id;
        snprintf(term_ses_cur()->adr, sizeof(term_ses_cur()->adr), "127.0.0.%u", id == 8 ? 3u : 4u);
        term_var.cur_ses_id = 0;
    }
    // One connection without a phone's name stands for the cloud. Both phones send through it, so
    // the source named in a Request is what tells them apart.
    client(MOD_EVE_TERM_CLIENT_CONNECTED, COM_SOURCE_APK_CLOUD, 10);
    app_db_user_rec_t owner = {};
    owner.id = 2;
    ASSERT_EQ(app_db_user_load(&owner), 1u);
    // The app has to be allowed for the owner, since both phones belong to that user and
    // authenticate with the owner's code.
    owner.app_ena_flg = 1;
    u32 ch = 0;
    ASSERT_EQ(app_db_user_rec_update(&owner, &ch), 1u);
    u32 ph1 = 0;
    for (const char *sn : {"PH1", "PH2"}) {
        app_db_apk_rec_t a;
        app_db_apk_rec_getdef(&a);
        snprintf(a.sn_str, sizeof(a.sn_str), "%s", sn);
        a.user_id = 2;
        ASSERT_EQ(app_db_apk_rec_insert(&a), 1u);
        // The row id of PH1 is kept because the log names a locked phone by its id and not by its
        // serial number.
        if (!ph1) ph1 = a.id;
    }
    docs();
    others.clear();
    enum how_t { LOGIN, PIN, INFO };
    // "ok", "no" (refused) or, for a LOGIN, "locked"
    const auto from = [&](u32 ses, const char *source, how_t how, const char *code) {
        const u32 kind = ses == 5 ? COM_SOURCE_WS_LOCAL : ses == 10 ? COM_SOURCE_APK_CLOUD : COM_SOURCE_WS_WIFI;
        // The same code goes in by three ways: the USER login page, the PIN argument of a command,
        // or the Authentication of an INFO Request. The command is C00105, which is answered at
        // once, so an accepted PIN gives a Response here and nothing is still to come.
        const std::string body =
            how == LOGIN ? std::string("<act>LOGIN</act><page>USER</page><par><code>") + code + "</code></par>"
            : how == PIN ? cmd(cen.c_str(), "C00105", pin(code))
                         : std::string("<Authentication username=\"Owner\" password=\"") + code + "\"/>";
        const char *type = how == LOGIN ? "MENU" : how == PIN ? "DEVICE_CMD" : "INFO";
        const std::string text = "<Request id=\"q\" source=\"" + std::string(source) + "\" target=\"" + (ses == 10 ? udid : "P") +
                                 "\" protocolVersion=\"1.0\" type=\"" + type + "\">" + body + "</Request>";
        rx(text, kind, source, ses, ses == 10 ? TCP_SERVER_APK_CLOUD : TCP_SERVER_WS_WIFI);
        std::string r = "<none>";
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) r = d;
        std::string out = r.find("<ErrorCode>") != std::string::npos ? "no" : "ok";
        // A LOGIN's outcome is not taken from the Response but from the message to MOD_CEN, where
        // the login result lies 64 bytes into the payload. If no such message came, "none"
        // remains, which fails the step because none of them expects it.
        if (how == LOGIN) {
            out = "none";
            for (const auto &m : others)
                if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_TERM_MSG) {
                    mod_login_res_t res;
                    memcpy(&res, m.par.data() + 64, sizeof(res));
                    // A lock is told apart from a wrong code, so the steps can show at which try
                    // it begins.
                    out = res.result == MOD_LOGIN_RES_ACCEPTED ? "ok" : res.result == MOD_LOGIN_RES_INHIBITED ? "locked" : "no";
                }
            term_var.cur_ses_id = ses;
            term_ses_logout(term_ses_cur());                // the next step starts without a login
            term_var.cur_ses_id = 0;
        }
        // Without this the next LOGIN could find the result of the present one.
        others.clear();
        return out;
    };
    // The steps build on each other. For session 8 a LOGIN, a PIN and a LOGIN make three wrong
    // codes, and the third answers "locked". For PH1 the third comes by authentication, which can
    // say no more than "no", so its lock shows in the following step, where the right code is
    // refused.
    static const struct { const char *name; u32 ses; const char *source; how_t how; const char *code, *out; } steps[] = {
        {"127.0.0.3: a wrong LOGIN", 8, "W1", LOGIN, "54321", "no"},
        {"127.0.0.3: a wrong PIN", 8, "W1", PIN, "54322", "no"},
        {"127.0.0.3: a third wrong code, by LOGIN, locks it", 8, "W1", LOGIN, "54323", "locked"},
        {"127.0.0.3 locked: the right PIN", 8, "W1", PIN, "22222", "no"},
        {"127.0.0.3 locked: the right LOGIN", 8, "W1", LOGIN, "22222", "locked"},
        {"127.0.0.4 is not locked: LOGIN", 9, "W2", LOGIN, "22222", "ok"},
        {"127.0.0.4 is not locked: PIN", 9, "W2", PIN, "22222", "ok"},
        {"the local screen is not locked", 5, "TCP_5", LOGIN, "22222", "ok"},
        {"PH1 through the cloud authenticates", 10, "PH1", INFO, "22222", "ok"},
        {"PH1: a wrong LOGIN", 10, "PH1", LOGIN, "54321", "no"},
        {"PH1: a wrong PIN", 10, "PH1", PIN, "54322", "no"},
        {"PH1: a third wrong code, by its authentication, locks it", 10, "PH1", INFO, "54323", "no"},
        {"PH1 locked: the right code", 10, "PH1", INFO, "22222", "no"},
        {"PH2 on the same cloud connection is not locked", 10, "PH2", INFO, "22222", "ok"},
        {"the LAN address unlocked by neither phone: 127.0.0.3 still locked", 8, "W1", PIN, "22222", "no"},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(from(st.ses, st.source, st.how, st.code), st.out);
    }
    EXPECT_EQ(log.count("3 wrong codes from ADR 127.0.0.3,"), 1) << log.all();
    // The comma after the id ends the number, so an entry for phone 12 would not be counted for
    // phone 1.
    EXPECT_EQ(log.count("3 wrong codes from APK " + std::to_string(ph1) + ","), 1) << log.all();
    // Two entries in total, the two checked above, so neither the other address nor PH2 nor the
    // local screen has been locked.
    EXPECT_EQ(log.count("wrong codes from"), 2) << log.all();
}

TEST_F(devcmd_env, app_arming_waits_for_the_engine_and_credit_check_reasons)
{
    const std::string cen = cen_dev.tag_str;
    EXPECT_EQ(app(cmd(cen.c_str(), "C00101", pin("22222"))), "<none>");     // answered through event 136
    auto v = devcmds();
    ASSERT_EQ(v.size(), 1u);
    // The posted request carries what the later answer needs to find its way back: the wish for an
    // answer, the id of the Request and the phone's name as its session.
    EXPECT_EQ(v[0].answ_flg, 1u);
    EXPECT_STREQ(v[0].req_id_str, "r7");
    EXPECT_STREQ(v[0].ses_id_str, "PH1");
    // the app session speaks as the phone's user: no PIN needed
    EXPECT_EQ(app(cmd(cen.c_str(), "C00102")), "<none>");
    v = devcmds();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_STREQ(v[0].code_str, "2");
    // a relay command is answered at once
    EXPECT_NE(app(cmd(cen.c_str(), "C00105")).find("type=\"DEVICE_CMD\" />"), std::string::npos);
    // Takes the relay command's request off the list; otherwise the first round below would count
    // it and not find zero.
    devcmds();
    for (u32 reason : {100u, 101u, 102u}) {
        SCOPED_TRACE(reason);
        gsm_reason = reason;
        const std::string r = app(cmd(cen.c_str(), "C00401"));
        // The reason comes out as an error code of the same number: for 101 the expected text is
        // "10" followed by 1.
        EXPECT_EQ(el(r, "ErrorCode"), "10" + std::to_string(reason - 100)) << r;
        EXPECT_EQ(devcmds().size(), 0u);
    }
}

// The late answer: an app learns the open zones of a refusal; a web client, which knows no such
// list, gets ERROR 502 for every refusal, never an answer that reads as a success.
TEST_F(devcmd_env, late_answer_forms)
{
    // Two devices are reported through different bits, the door as open and the PIR by its chime
    // bit, so the list of an app's refusal has two entries to show.
    ASSERT_EQ(app_cen_exe_vdev_notify_put(door.id | VDEV_DOOR_BIT, 1), 1u);
    ASSERT_EQ(app_cen_exe_vdev_notify_put(pir.id | VDEV_CHIME_BIT, 1), 1u);
    const std::string door_st = app_info_state_desc_get(STATE_DOOR, "ALARM", "ALA009");
    // The PIR is expected in the list with an empty state. If the door's text were empty too, the
    // check could not tell the two apart.
    ASSERT_NE(door_st, "");
    constexpr u32 WEB = CEN_TERM_RES_WEB, MEM = CEN_TERM_RES_MEMORY;
    // The result is a small number with flag bits added: 0 success, 1 refused, 2 refused with the
    // open zones, 3 nothing to send. With the web flag 2 turns into the plain refusal, and the
    // memory flag replaces the list by its message in the same way.
    static const struct { u32 result; const char *type, *body; } cases[] = {
        {0, "DEVICE_CMD", ""},
        {1, "ERROR", "<ErrorCode>502</ErrorCode>"},
        {2, "DEVICE_CMD", "<AlarmErrors>"},
        {3, nullptr, nullptr},
        {WEB | 0, "DEVICE_CMD", ""},
        {WEB | 1, "ERROR", "<ErrorCode>502</ErrorCode>"},
        {WEB | 2, "ERROR", "<ErrorCode>502</ErrorCode>"},
        {WEB | 3, nullptr, nullptr},
        // refused by the alarm memory: the message says so, on the phone and the local screen alike
        {MEM | 1, "ERROR", "<ErrorCode>502</ErrorCode><ErrorMsg>Arming refused: the alarm memory holds"},
        {WEB | MEM | 1, "ERROR", "<ErrorCode>502</ErrorCode><ErrorMsg>Arming refused: the alarm memory holds"},
        {WEB | MEM | 2, "ERROR", "<ErrorCode>502</ErrorCode><ErrorMsg>Arming refused: the alarm memory holds"},
        {MEM | 3, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        const bool web = c.result & WEB;
        const char *ses = web ? "TCP_5" : "PH1";
        mod_term_apk_ins_dis_rsp_t a = {};
        snprintf(a.ses_id, sizeof(a.ses_id), "%s", ses);
        snprintf(a.req_id, sizeof(a.req_id), "q42");
        a.result = c.result;
        // The struct is copied to the front of a zeroed block of full message size, so a read of a
        // whole message stays inside the buffer.
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &a, sizeof(a));
        // The handler is called directly, with MOD_CEN as the sender, so the answer can be
        // collected straight afterwards.
        mod_term(MOD_EVE_TERM_APK_INS_DIS_RSP, MOD_CEN, buf.data());
        auto d = docs();
        if (!c.body) {
            EXPECT_EQ(d.size(), 0u);
            continue;
        }
        ASSERT_EQ(d.size(), 1u);
        // rfind from position 0 matches at the very start only, which makes this a check of the
        // beginning. The id q42 is the one put into the message, and it ties the late answer to
        // its Request.
        EXPECT_EQ(d[0].rfind(std::string("<Response __com_target_family_") + (web ? "web" : "apk") + "=\"\" id=\"q42\" source=\"" +
                                 sys.udid_str + "\" target=\"" + ses + "\" type=\"" + c.type + "\"",
                             0),
                  0u)
            << d[0];
        // An empty body is found in any text, so for the success rows the check above is the one
        // that counts.
        EXPECT_NE(d[0].find(c.body), std::string::npos) << d[0];
        // This is the app's case without flags: the door appears with its state text, the PIR with
        // an empty one.
        if (c.result == 2) {
            EXPECT_NE(d[0].find(std::string("<Device id=\"") + door.tag_str + "\" state=\"" + door_st + "\""), std::string::npos) << d[0];
            EXPECT_NE(d[0].find(std::string("<Device id=\"") + pir.tag_str + "\" state=\"\""), std::string::npos) << d[0];
        }
        if (web) {
            EXPECT_EQ(d[0].find("AlarmErrors"), std::string::npos) << d[0];
        }
    }
}

// The fakes' settings before a request choose its path. A web client is answered within the
// Request, with or without a picture; an app is answered either at once without one, or later by a
// worker.
TEST_F(devcmd_env, camera_commands)
{
    as_user(2);
    // a web client: the PIR's empty Image at once, the on-demand picture asked
    EXPECT_EQ(ask("DEVICE_CMD", cmd(pir.tag_str, "C1")), std::string("<Image timestamp=\"0\" device=\"") + pir.tag_str + "\"></Image>");
    EXPECT_EQ(devcmds().size(), 0u);                           // never a device command
    // an IP camera's live picture
    cam_pic_at = 1;
    EXPECT_EQ(el(ask("DEVICE_CMD", cmd(ipcam.tag_str, "C1")), "Image"), "UElD");
    // an app: answered at once when nothing can come (not "C1", the camera not asked)
    cam_pic_at = 0;
    EXPECT_NE(app(cmd(pir.tag_str, "C2")).find("type=\"DEVICE_CMD\" />"), std::string::npos);
    // The camera now refuses the on-demand request, so a worker would have nothing to wait for and
    // the app is answered at once.
    cam_ondemand_ok = 0;
    EXPECT_NE(app(cmd(pir.tag_str, "C1")).find("type=\"DEVICE_CMD\" />"), std::string::npos);
    // two workers run: a third request is answered at once
    cam_ondemand_ok = 1;
    // Pretends that two workers are running, without starting a thread.
    term_cam_worker_cnt = 2;
    EXPECT_NE(app(cmd(pir.tag_str, "C1")).find("type=\"DEVICE_CMD\" />"), std::string::npos);
    // Has to be undone by hand, as no thread will count these two down: the next request would be
    // turned away, and TearDown would wait its full time.
    term_cam_worker_cnt = 0;
    // a worker: no answer now; the picture of its third try is the answer
    cam_calls = 0;
    // Two tries fail before the third succeeds, so an answer with a picture proves that the worker
    // repeats.
    cam_pic_at = 3;
    EXPECT_EQ(app(cmd(pir.tag_str, "C1")), "<none>");
    std::string late;
    // The worker answers from its own thread, so the test polls with sleeps of a millisecond and
    // gives up after 5000 rounds. late is then still empty, and the checks below fail.
    for (int i = 0; i < 5000 && late.empty(); i++) {
        for (const auto &d : docs())
            if (d.rfind("<Response", 0) == 0) late = d;
        if (late.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(late.find("id=\"r7\""), std::string::npos) << late;
    EXPECT_NE(late.find("target=\"PH1\""), std::string::npos) << late;
    EXPECT_NE(late.find(">UElD</Image>"), std::string::npos) << late;
    // Exactly three calls: the worker stops as soon as it has its picture.
    EXPECT_EQ(cam_calls.load(), 3u);
}

// A worker that never gets a picture answers after its last try, without one.
TEST_F(devcmd_env, worker_without_a_picture_answers_empty)
{
    cam_pic_at = 0;
    // The job is handed over with the call below; the test neither reads nor frees it afterwards.
    auto *job = static_cast<term_cam_job_t *>(my_malloc(sizeof(term_cam_job_t)));
    memset(job, 0, sizeof(*job));
    snprintf(job->tag, sizeof(job->tag), "%s", pir.tag_str);
    snprintf(job->cmd, sizeof(job->cmd), "C1");
    snprintf(job->req_id, sizeof(job->req_id), "w1");
    snprintf(job->ses, sizeof(job->ses), "PH1");
    // Counted up here because the worker function counts down when it ends; the check for 0 below
    // needs the two to balance.
    term_cam_worker_cnt++;
    // Runs the worker's function on the test's own thread, so its tries are over on return and no
    // polling is needed.
    term_pdu_apk_tvcc_photopir_rsp_thread(job);
    EXPECT_EQ(term_cam_worker_cnt.load(), 0u);
    const auto d = docs();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].find("id=\"w1\""), std::string::npos);
    EXPECT_NE(d[0].find("type=\"DEVICE_CMD\" />"), std::string::npos) << d[0];
}

TEST_F(devcmd_env, change_device_excludes_only_with_true)
{
    EXPECT_EQ(el(ask("CHANGE_DEVICE", std::string("<Device>") + door.tag_str + "</Device><Excluded>true</Excluded>"),
                 "ErrorCode"),
              "005");                                           // nobody logged in
    as_user(2);
    // The rows build on one another through the stored door, which starts enabled. "TRUE" is not
    // the exact word, so it enables the door again. In the fourth row two Excluded elements
    // disagree, and the later, nested one decides. The log text is the event and the user's id: 41
    // for excluding, 42 for taking back in.
    static const struct { const char *excl; u32 ena; const char *log; } cases[] = {
        {"<Excluded>true</Excluded>", 0, "41/2"},
        {"<Excluded>true</Excluded>", 0, ""},                   // no change: no entry
        {"<Excluded>TRUE</Excluded>", 1, "42/2"},
        {"<Excluded>false</Excluded><x><Excluded>true</Excluded></x>", 0, "41/2"},
        {"", 0, ""},                                            // without "Excluded" nothing changes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.excl);
        // Emptied for each row, so that an entry found below belongs to this request.
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        EXPECT_EQ(ask("CHANGE_DEVICE", std::string("<Device>") + door.tag_str + "</Device>" + c.excl), "");
        app_db_dev_rec_t d = {};
        d.id = door.id;
        ASSERT_EQ(app_db_dev_load(&d), 1u);
        EXPECT_EQ(d.ena_flg, c.ena);
        svc_db_qres_t q = nullptr;
        std::string log;
        // Without a matching entry the text stays empty, which is what the rows that change
        // nothing expect.
        if (svc_db_query("SELECT eve || '/' || user_id FROM tbl_log WHERE eve IN (41, 42)", &q) && svc_db_step(q)) log = svc_db_col_text(q, 0, nullptr);
        svc_db_qres_free(&q);
        EXPECT_EQ(log, c.log);
    }
    // An unknown device gets an empty Response and not an error.
    EXPECT_EQ(ask("CHANGE_DEVICE", "<Device>NOPE</Device><Excluded>true</Excluded>"), "");
}

TEST_F(devcmd_env, notice_events)
{
    // The payload of both notices: the text, then two numbers. The first number means something
    // different in each: for a TOAST it is the persistent flag, for an ALERT the seconds it stays,
    // here 1 and then 30.
    struct {
        char text[164];
        u32 a, b;
    } pay = {};
    snprintf(pay.text, sizeof(pay.text), "Battery low Hall");
    pay.a = 1;
    ind(TERM_IND_TOAST, &pay, sizeof(pay));
    EXPECT_EQ(eve_tail(one()), "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"TOAST\"><content>Battery low Hall"
                               "</content><persistent>1</persistent><Timestamp/><localdt/></Event>");
    pay.a = 30;
    pay.b = 0;
    ind(TERM_IND_ALERT, &pay, sizeof(pay));
    EXPECT_EQ(eve_tail(one()), "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"ALERT\"><content>Battery low Hall"
                               "</content><tout_sec>30</tout_sec><tout_str></tout_str><Timestamp/><localdt/></Event>");
    // the on-demand picture: with it when it came and the camera says so, else "res" 0
    static const struct { u32 pic_at, ok; const char *image; } cases[] = {
        {1, 1, "res=\"1\">UElD</Image>"},
        {1, 0, "res=\"0\" />"},
        {0, 1, "res=\"0\" />"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        // Started again for each row, so that pic_at counts this row's tries alone.
        cam_calls = 0;
        cam_pic_at = c.pic_at;
        // The payload is the device's id and the camera's own verdict. Both the picture and the
        // verdict are needed for res 1: in the second row the fake has a picture, but the verdict
        // of 0 gives res 0 and an empty Image.
        u32 p2[2] = {pir.id, c.ok};
        ind(TERM_IND_PUT_PHOTOPIR_ONDEMAND_RESULT, p2, sizeof(p2));
        const std::string e = one();
        EXPECT_NE(e.find("type=\"DEVICE_CMD\"><Image device=\"" + std::string(pir.tag_str) + "\""), std::string::npos) << e;
        EXPECT_NE(e.find(c.image), std::string::npos) << e;
    }
}
