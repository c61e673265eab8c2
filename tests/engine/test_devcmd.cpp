// MOD_DEVCMD: command codes to the messages of their owners, the end of each command, the queue of
// waiting requests and the 3000 ms guard.
#include "cen_env.h"

namespace {
// Feeds requests to MOD_DEVCMD and compares, as short texts, the messages it sends to the modules
// that own the devices and the DONE that goes back to the requester. The login is replaced by a
// fake that answers from login_res and notes the code in login_code, so a test fills the answer
// before the request and can tell afterwards whether a code was judged. What MOD_DEVCMD posts to
// itself has to be handed back to it before a command can end; a command without such a
// confirmation stays open until the guard timer is played by hand.
mod_login_res_t login_res;          // what the fake login answers
std::string login_code;
int login_fake(mod_login_req_t *req, mod_login_res_t *res)
{
    // Remains empty when the login is not asked, which is how tests prove that no code was judged.
    login_code = req->code_str;
    EXPECT_EQ(req->kind, MOD_LOGIN_KIND_TERM_CODE_FORCE);
    // role_names holds two strings one after the other: "USER" and its terminating zero take 5
    // bytes, so the second name starts at offset 5.
    EXPECT_EQ(std::string(req->role_names) + "/" + (req->role_names + 5), "USER/POWERUSER");
    *res = login_res;
    // Set after the copy, which would otherwise overwrite it with the 0 from login_res. The answer
    // is therefore complete when the call returns.
    res->done = 1;
    return 1;
}
}

class devcmd : public cen_env {
protected:
    // The central unit, in areas 0 to 2 (mask 0x7); requests reach it by its tag.
    app_db_dev_rec_t cen;
    void SetUp() override
    {
        cen_env::SetUp();
        cen = dev_add("ALA001", 0x7);
        // A global pointer, put in place before the first request and given back in TearDown, so
        // that later tests meet the real login again.
        devcmd_login_fn = login_fake;
        // These two are globals as well and would still hold the values of the previous test.
        login_res = {};
        login_code.clear();
        mod_devcmd(MOD_EVE_INSTALL, MOD_NUM, nullptr);
        mod_devcmd(MOD_EVE_START, MOD_NUM, nullptr);
    }
    void TearDown() override
    {
        devcmd_login_fn = mod_login_req_cfm;
        cen_env::TearDown();
    }
    // Builds a request that somebody waits for (answ_flg 1). code_flg is set only together with a
    // code, so leaving the code out gives a request without a code check.
    static mod_devcmd_req_t req(const char *tag, const char *cmd, u32 area_msk = 0, const char *code = nullptr)
    {
        // Zeroed first: fields not set here, such as scene_run_id, count as absent.
        mod_devcmd_req_t r = {};
        r.answ_flg = 1;
        snprintf(r.req_id_str, sizeof(r.req_id_str), "R1");
        snprintf(r.ses_id_str, sizeof(r.ses_id_str), "ses1");
        snprintf(r.tag_str, sizeof(r.tag_str), "%s", tag);
        snprintf(r.cmd_str, sizeof(r.cmd_str), "%s", cmd);
        r.area_msk = area_msk;
        if (code) {
            snprintf(r.code_str, sizeof(r.code_str), "%s", code);
            r.code_flg = 1;
        }
        return r;
    }
    // One message as a short text: arm/disarm and activities to MOD_CEN, the owners' events, DONE.
    static std::string say(const cen_sent_t &m)
    {
        char b[96];
        if (m.dest == MOD_CEN && (m.eve == MOD_EVE_CEN_INS_REQ || m.eve == MOD_EVE_CEN_DIS_REQ)) {
            // Reads the words at 0 and 4, the byte at 8 and the word at 492, with the area mask in
            // hex. The last number is scene_run_id for a scene command and answ_flg for the
            // others, so arm(1,6,9,7) arms areas 1 and 2 for scene run 7.
            snprintf(b, sizeof(b), "%s(%u,%X,%u,%u)", m.eve == MOD_EVE_CEN_INS_REQ ? "arm" : "dis", m.u32_at(0), m.u32_at(4),
                     m.par[8], m.u32_at(492));
        } else if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_DEV_ACT) {
            // The kind bit in hex and the on flag. A button or a hold-up appears as a pulse: the
            // same kind with 1 and then with 0.
            snprintf(b, sizeof(b), "act(%X,%u)", m.u32_at(484), m.u32_at(488));
        } else if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_APK_INS_DIS_RSP) {
            snprintf(b, sizeof(b), "told(%X)", m.u32_at(100));     // the late answer's result word
        } else if (m.eve == MOD_EVE_DEVCMD_DONE) {
            // Prints who is told, so a DONE sent to the wrong requester shows: 29 for a request
            // from MOD_TERM, 26 for one from MOD_SCENECMD.
            snprintf(b, sizeof(b), "done>%u", m.dest);
        } else if (m.dest == MOD_SIR && m.eve == MOD_EVE_SIR_TEST) {
            snprintf(b, sizeof(b), "sir(%u,%u)", m.par[0], m.u32_at(4));
        } else if (m.dest == MOD_RELAY || m.dest == MOD_WIRE) {
            // The two messages have different layouts: code and area mask lie at 0 and 4 for the
            // relay module, at 8 and 12 for the wire module.
            snprintf(b, sizeof(b), "%s(%u,%X)", m.dest == MOD_RELAY ? "relay" : "wire", m.u32_at(m.dest == MOD_RELAY ? 0 : 8),
                     m.u32_at(m.dest == MOD_RELAY ? 4 : 12));
        } else {
            snprintf(b, sizeof(b), "%u:%u", m.dest, m.eve);
        }
        return b;
    }
    // Delivers the request and MOD_DEVCMD's own posts (not the guard timer); what went elsewhere.
    std::string run(u32 from, const mod_devcmd_req_t *r)
    {
        sent_take();
        if (r) {
            // A full-size message filled with zeros, so whatever is read beyond the request itself
            // is 0 and stays inside the buffer.
            std::vector<u8> buf(MOD_MSG_SIZE, 0);
            memcpy(buf.data(), r, sizeof(*r));
            // from is the module that the DONE is expected to go back to.
            mod_devcmd(MOD_EVE_DEVCMD_REQ, from, buf.data());
        }
        return pump();
    }
    std::string pump() { return pump_self(MOD_DEVCMD, mod_devcmd, say); }
    // Plays the expiry of the guard timer as a message, so a test does not have to wait the 3000
    // ms.
    std::string guard_fires()
    {
        mod_timer_par_t t = {SVC_HW_TIMER_DEVCMD, 1};
        mod_devcmd(MOD_EVE_SYSTEM_TIMER, MOD_DEVCMD, &t);
        return pump();
    }
};

TEST_F(devcmd, central_unit_commands)
{
    // result is the login's answer: 1 lets the command through, 2 is a wrong code, and 5 stops the
    // plain arm C00101 but not the forced C00108. With code_flg 0 the login is not asked at all.
    static const struct {
        const char *name, *cmd;
        u32 area, code_flg, result, duress;
        const char *out;
    } cases[] = {
        {"arm by code: the user's arm areas within the request", "C00101", 0x3, 1, 1, 0, "arm(0,1,6,1) done>29"},
        {"arm by a duress code: refused with the warning", "C00101", 0x3, 1, 1, 1, "done>29"},
        {"disarm by a duress code: flag 1, then a hold-up pulse", "C00102", 0x3, 1, 1, 1, "dis(1,2,6,1) act(10000000,1) act(10000000,0) done>29"},
        {"disarm without a code: refused", "C00102", 0x3, 0, 0, 0, "done>29"},
        {"forced arm with notifications pending (result 5)", "C00108", 0x3, 1, 5, 0, "arm(1,1,6,1) done>29"},
        {"arm with result 5: refused", "C00101", 0x3, 1, 5, 0, "done>29"},
        {"group arm, no area restriction", "C00104", 0, 1, 1, 0, "arm(0,4,6,1) done>29"},
        {"wrong code: masks 0 and refused", "C00101", 0x3, 1, 2, 0, "done>29"},
        {"scene arm without code check: forced, the scene's areas", "C00191", 0x6, 0, 0, 0, "arm(1,6,9,7) done>29"},
        {"scene state command arms the same way", "C00193", 0x6, 0, 0, 0, "arm(1,6,9,7) done>29"},
        {"scene disarm", "C00192", 0x6, 0, 0, 0, "dis(0,6,9,7) done>29"},
        {"scene arm with a wrong code: nothing, still ends", "C00191", 0x6, 1, 2, 0, "done>29"},
        {"medical button", "C00105", 0, 0, 0, 0, "act(40000000,1) act(40000000,0) done>29"},
        {"unknown code", "C00999", 0, 0, 0, 0, "done>29"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        login_res = {};
        login_res.result = static_cast<u8>(c.result);
        login_res.duress_flg = c.duress;
        // Three different masks show which one was used: a request for 0x3 gives 0x3 & 0x5 = 1
        // when arming and 0x3 & 0x6 = 2 when disarming, while the group arm with area 0 gives the
        // whole 0x4.
        login_res.user.area_ins_msk = 0x5;
        login_res.user.area_dis_msk = 0x6;
        login_res.user.area_grp_msk = 0x4;
        log.clear();
        auto r = req(cen.tag_str, c.cmd, c.area, c.code_flg ? "12345" : nullptr);
        // Set for each case, yet only the scene commands may pass it on; the others must end in
        // the answ_flg of 1.
        r.scene_run_id = 7;
        EXPECT_EQ(run(MOD_TERM, &r), c.out);
        EXPECT_EQ(login_code, c.code_flg ? "12345" : "");
        login_code.clear();
        // A command that yields nothing but its DONE was refused and has to log the warning,
        // except the scene commands (C0019x), which end silently.
        bool refused = std::string(c.out) == "done>29" && strncmp(c.cmd, "C0019", 5) != 0;
        EXPECT_EQ(log.count("MOD_DEVCMD(DEV_TYPE_CEN_ID): Warning Invalid Parameter! \r\n"), refused ? 1 : 0);
        // Back to idle; a command still open would make the request of the next case wait.
        EXPECT_EQ(mod_devcmd_run_tst(), 0u);
    }
}

// Looks into the raw arm message, because the short text leaves out the strings, the device record
// and the user record that travel with it.
TEST_F(devcmd, terminal_arm_carries_session_and_user)
{
    login_res.result = 1;
    login_res.user.id = 4;
    login_res.user.area_ins_msk = 0x1;
    auto r = req(cen.tag_str, "C00103", 0, "123456");
    sent_take();
    std::vector<u8> buf(MOD_MSG_SIZE, 0);
    memcpy(buf.data(), &r, sizeof(r));
    mod_devcmd(MOD_EVE_DEVCMD_REQ, MOD_TERM, buf.data());
    auto v = sent_take();
    ASSERT_EQ(v.size(), 2u);
    ASSERT_EQ(v[0].par.size(), MOD_CEN_PAR_SIZE);
    // The request id starts at 496 and the session id 33 bytes later, at 529. The user record
    // follows at 492 + 101 = 593, which is 64 bytes after the session id.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v[0].par.data() + 496)), "R1");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v[0].par.data() + 529)), "ses1");
    app_db_dev_rec_t d;
    // Copied out, since the record begins at byte 12 of a byte buffer and should not be read
    // through a cast pointer.
    memcpy(&d, v[0].par.data() + 12, sizeof(d));
    EXPECT_EQ(d.id, cen.id);
    EXPECT_EQ(v[0].u32_at(492 + 101), 4u);                 // the user record right after the strings
}

// A user vouched for where the request came in (DEVCMD_CODE_USER): MOD_DEVCMD acts for that user,
// judging and counting nothing again; a user who is gone runs nothing, and an app waiting for the
// answer of its arming is told so (ERROR 502 through MOD_TERM's event 136).
TEST_F(devcmd, vouched_user_runs_without_a_second_judgement)
{
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    snprintf(u.code_str, sizeof(u.code_str), "24680");
    u.role = UTIL_PNL_USER_ROLE_INST;                      // a login of any role: the terminal decided
    u.ena_flg = 1;
    u.area_ins_msk = 0x5;
    u.area_dis_msk = 0x6;
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    app_db_user_rec_t off = u;
    // The insert stored the first user's id in u. It is cleared in the copy so that a second user
    // is created, alike but disabled.
    off.id = 0;
    off.ena_flg = 0;
    ASSERT_EQ(app_db_user_rec_insert(&off), 1u);
    // A vouched request carries the user's id as decimal text in code_str, where a typed code
    // would otherwise stand.
    const std::string id = std::to_string(u.id), off_id = std::to_string(off.id);
    const std::string refused = "told(1) done>29";
    // answ decides whether a refusal is told: 0 tells nobody, 1 the app, CEN_TERM_ANSW_WEB the web
    // client with its own mark. A scene arm for a user is cut to their areas, 0x3 & 0x5 = 1,
    // unlike the scene arm without a user, which takes the scene's areas whole.
    const struct { const char *name, *cmd; std::string user; u32 flg, answ, run_id; std::string out; } cases[] = {
        {"arm: the user's arm areas within the request", "C00101", id, DEVCMD_CODE_USER, 1, 0, "arm(0,1,6,1) done>29"},
        {"disarm with the duress flag: hold-up after it", "C00102", id, DEVCMD_CODE_USER | DEVCMD_CODE_DURESS, 1, 0,
         "dis(1,2,6,1) act(10000000,1) act(10000000,0) done>29"},
        {"arm by a duress code: refused, the app told", "C00101", id, DEVCMD_CODE_USER | DEVCMD_CODE_DURESS, 1, 0, refused},
        {"a disabled user: refused, the app told", "C00101", off_id, DEVCMD_CODE_USER, 1, 0, refused},
        {"no such user", "C00102", "999999", DEVCMD_CODE_USER, 1, 0, refused},
        {"not a number", "C00102", "12a", DEVCMD_CODE_USER, 1, 0, refused},
        {"a web client waiting: refused with its mark", "C00101", off_id, DEVCMD_CODE_USER, CEN_TERM_ANSW_WEB, 0, "told(101) done>29"},
        {"a web client's disarm by a duress code: carried out", "C00102", id, DEVCMD_CODE_USER | DEVCMD_CODE_DURESS,
         CEN_TERM_ANSW_WEB, 0, "dis(1,2,6,2) act(10000000,1) act(10000000,0) done>29"},
        {"a request nobody waits for: nothing told", "C00101", off_id, DEVCMD_CODE_USER, 0, 0, "done>29"},
        {"scene arm for the user: their areas, their name", "C00191", id, DEVCMD_CODE_USER, 0, 7, "arm(1,1,9,7) done>29"},
        {"scene disarm for a user gone: nothing", "C00192", off_id, DEVCMD_CODE_USER, 0, 7, "done>29"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = req(cen.tag_str, c.cmd, 0x3);
        snprintf(r.code_str, sizeof(r.code_str), "%s", c.user.c_str());
        // Replaces the flag left by req(), which was called without a code.
        r.code_flg = c.flg;
        r.answ_flg = c.answ;
        r.scene_run_id = c.run_id;
        sent_take();
        std::vector<u8> buf(MOD_MSG_SIZE, 0);
        memcpy(buf.data(), &r, sizeof(r));
        mod_devcmd(MOD_EVE_DEVCMD_REQ, MOD_TERM, buf.data());
        // Taken as raw messages, because the user record inside the arm or disarm request is
        // needed and the short text does not show it.
        std::vector<cen_sent_t> first = sent_take();
        u32 user_in_block = 0;
        for (const auto &m : first)
            if (m.dest == MOD_CEN && (m.eve == MOD_EVE_CEN_INS_REQ || m.eve == MOD_EVE_CEN_DIS_REQ)) user_in_block = m.u32_at(492 + 101);
        for (const auto &m : first) {
            if (m.dest != MOD_DEVCMD) continue;
            std::vector<u8> b(MOD_MSG_SIZE, 0);
            memcpy(b.data(), m.par.data(), m.par.size());
            // These posts were taken out of the outbox above, so they are delivered here by hand;
            // pump() further down collects what they cause.
            mod_devcmd(m.eve, MOD_DEVCMD, b.data());
        }
        std::string out;
        for (const auto &m : first)
            if (m.dest != MOD_DEVCMD) {
                if (!out.empty()) out += ' ';
                out += say(m);
            }
        // Appended after the first messages, which keeps the order of sending: the owner's
        // request, then the DONE that follows the confirmation.
        const std::string rest = pump();
        if (!rest.empty()) {
            if (!out.empty()) out += ' ';
            out += rest;
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(login_code, "");                          // MOD_LOGIN was not asked
        // rfind with position 0 tests for a prefix. Refused cases send no arm or disarm request,
        // so there is no user record to compare.
        if (c.out.rfind("arm", 0) == 0 || c.out.rfind("dis", 0) == 0) {
            EXPECT_EQ(user_in_block, u.id);
        }
        EXPECT_EQ(mod_devcmd_run_tst(), 0u);
    }
    // an app's arming code to a device that is not the central unit, or to no device: told as well
    const auto relay = dev_add("ALA019", 0x1);
    // C00101 fails here for two different reasons, a tag of another device type and a tag without
    // a device, and both must still answer the waiting app.
    for (const char *tag : {relay.tag_str, "X999"}) {
        SCOPED_TRACE(tag);
        auto r = req(tag, "C00101");
        EXPECT_EQ(run(MOD_TERM, &r), refused);
    }
    auto r = req(relay.tag_str, "C01901");                  // what the app got an answer for at once
    EXPECT_EQ(run(MOD_TERM, &r), "relay(18,1) done>29");
}

// With the cloud setting off the command ends at once. With it on, a message goes out and the
// command stays open, as no confirmation comes, until the guard ends it.
TEST_F(devcmd, remote_assistance_ends_by_the_guard)
{
    set_sql("cloud_ena_flg = 0");
    auto r = req(cen.tag_str, "C00181");
    EXPECT_EQ(run(MOD_TERM, &r), "done>29");               // answered at once
    set_sql("cloud_ena_flg = 1");
    EXPECT_EQ(run(MOD_TERM, &r), "11:42");
    // Still running: the message has gone out but the DONE has not.
    EXPECT_EQ(mod_devcmd_run_tst(), 1u);
    EXPECT_EQ(guard_fires(), "done>29");                   // after 3 s
    auto off = req(cen.tag_str, "C00182");
    EXPECT_EQ(run(MOD_TERM, &off), "11:42");
    EXPECT_EQ(guard_fires(), "done>29");
}

TEST_F(devcmd, output_devices)
{
    auto sir = dev_add("ALA015", 0x1);
    auto bus_sir = dev_add("ALA034", 0x1);
    auto relay = dev_add("ALA019", 0x3);
    auto bus_relay = dev_add("ALA037", 0x1);
    auto wire = dev_add("ALA020", 0x2);
    auto gsm = dev_add("ALA004", 0x1);
    auto det = dev_add("ALA009", 0x1);
    // The ids are known only once the devices are stored, so the expected siren texts are put
    // together at run time.
    char sir_id[16], bus_sir_id[16];
    snprintf(sir_id, sizeof(sir_id), "%u", sir.id);
    snprintf(bus_sir_id, sizeof(bus_sir_id), "%u", bus_sir.id);
    // The second number of the relay and wire texts is the area mask the device was added with:
    // 0x3 for the relay, 0x1 for the bus relay, 0x2 for the wired output.
    static const struct { const char *name; const app_db_dev_rec_t *dev; const char *cmd; std::string out; } cases[] = {
        {"siren sound 10", &sir, "C01503", "sir(10," + std::string(sir_id) + ") done>29"},
        {"siren stop", &sir, "C01506", "sir(12," + std::string(sir_id) + ") done>29"},
        {"siren, other code: nothing", &sir, "C01601", "done>29"},
        {"bus siren sound 9", &bus_sir, "C03401", "sir(9," + std::string(bus_sir_id) + ") done>29"},
        {"relay on", &relay, "C01901", "relay(18,3) done>29"},
        {"relay state", &relay, "C00193", "relay(20,3) done>29"},
        {"bus relay off", &bus_relay, "C03702", "relay(19,1) done>29"},
        {"wired output off", &wire, "C02002", "wire(15,2) done>29"},
        {"credit check", &gsm, "C00401", "7:35 done>29"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = req(c.dev->tag_str, c.cmd);
        EXPECT_EQ(run(MOD_TERM, &r), c.out);
    }
    // the requesting session travels in the modem's request
    auto r = req(gsm.tag_str, "C00402");
    sent_take();
    std::vector<u8> buf(MOD_MSG_SIZE, 0);
    memcpy(buf.data(), &r, sizeof(r));
    mod_devcmd(MOD_EVE_DEVCMD_REQ, MOD_TERM, buf.data());
    auto v = sent_take();
    ASSERT_GE(v.size(), 1u);
    EXPECT_EQ(v[0].eve, static_cast<u32>(MOD_EVE_GSM_SIM_EXPIRE_REQ));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v[0].par.data() + 192)), "ses1");
    // The request to the modem and the confirmation MOD_DEVCMD posts to itself.
    ASSERT_EQ(v.size(), 2u);
    ASSERT_EQ(v[1].dest, static_cast<u32>(MOD_DEVCMD));
    std::vector<u8> cfm(MOD_MSG_SIZE, 0);
    memcpy(cfm.data(), v[1].par.data(), v[1].par.size());
    // sent_take() has removed the confirmation from the outbox, so pump() could not find it;
    // without this call the command would stay open.
    mod_devcmd(v[1].eve, MOD_DEVCMD, cfm.data());
    EXPECT_EQ(pump(), "done>29");
    // a detector takes no command: the guard ends it; an unknown tag ends at once
    auto d = req(det.tag_str, "C00901");
    // An empty text means that not even a DONE was sent yet.
    EXPECT_EQ(run(MOD_TERM, &d), "");
    EXPECT_EQ(guard_fires(), "done>29");
    auto none = req("X999", "C00101");                      // the app waiting for its arming is told
    EXPECT_EQ(run(MOD_TERM, &none), "told(1) done>29");
    // The same failure with nobody waiting: the DONE remains and the told message goes away.
    none.answ_flg = 0;
    EXPECT_EQ(run(MOD_TERM, &none), "done>29");
}

// Shows that a waiting request keeps its own sender, and that a confirmation arriving late is not
// credited to the command that runs by then.
TEST_F(devcmd, waiting_requests_run_in_turn_with_their_own_sender)
{
    set_sql("cloud_ena_flg = 1");
    auto first = req(cen.tag_str, "C00181");               // ends by the guard
    auto second = req(cen.tag_str, "C00105");
    EXPECT_EQ(run(MOD_TERM, &first), "11:42");
    EXPECT_EQ(run(MOD_SCENECMD, &second), "");              // waits
    // Ending the first command starts the second within the same step, so both appear in one text:
    // 29 is told about the first, 26 about the second.
    EXPECT_EQ(guard_fires(), "done>29 act(40000000,1) act(40000000,0) done>26");
    // ended from outside while its own confirmation is on the way: that confirmation is not taken
    // for the next command's
    auto third = req(cen.tag_str, "C00105"), fourth = req(cen.tag_str, "C00181");
    sent_take();
    std::vector<u8> buf(MOD_MSG_SIZE, 0);
    memcpy(buf.data(), &third, sizeof(third));
    // Not pumped on purpose: the confirmation of this command stays in the outbox while the next
    // request is queued.
    mod_devcmd(MOD_EVE_DEVCMD_REQ, MOD_TERM, buf.data());
    memcpy(buf.data(), &fourth, sizeof(fourth));
    mod_devcmd(MOD_EVE_DEVCMD_REQ, MOD_SCENECMD, buf.data());
    mod_devcmd(MOD_EVE_DEVCMD_END, MOD_TERM, nullptr);      // fourth starts now
    // The outbox still held the third command's messages and its confirmation. There is one DONE,
    // for 29, and none for 26, so the fourth command is still open.
    EXPECT_EQ(pump(), "act(40000000,1) act(40000000,0) done>29 11:42");
    EXPECT_EQ(mod_devcmd_run_tst(), 1u);                    // the stale confirmation was ignored
    EXPECT_EQ(guard_fires(), "done>26");
}

// Needs neither the store nor the module's state: the frame is built from a device record alone,
// and the answer is applied to that same record.
TEST(devcmd_automation, command_frame_and_answer)
{
    app_db_dev_rec_t d = {};
    auto &a = d.par.automation;
    a.automation_msg = 9;
    // Expected in bytes 4 and 5 of the frame with the high byte first, 0xAB and then 0xCD.
    a.automation_rnd = 0xABCD;
    d.ord = 3;
    u8 f[7] = {};
    // index counts from 0, so "command 2" is index 1. ok is the expected return value, and want is
    // compared only where a frame is built.
    static const struct { const char *name; u32 algo, index, ok; u8 want[7]; } cases[] = {
        {"single channel, command 2", 1, 1, 1, {2, 2, 2, 2, 0xAB, 0xCD, 1}},
        {"single channel, command 5", 0, 4, 1, {2, 2, 5, 2, 0xAB, 0xCD, 0}},
        {"multi channel, command 2 on key 3", 2, 1, 1, {2, 2, 8, 6, 0xAB, 0xCD, 1}},
        {"multi channel, command 4 on key 7", 2, 3, 1, {2, 2, 5, 1, 0xAB, 0xCD, 1}},
        {"multi channel, command 3: no channel", 2, 2, 0, {}},
    };
    // The first member is the command number and is what the lookup goes by, not the position:
    // command 4 is found in the third entry, and command 3 has none, so it is refused.
    a.automation_list[0] = {1, 0, 0};
    a.automation_list[1] = {2, 6, 3};
    a.automation_list[2] = {4, 1, 7};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        a.automation_algo_rev = c.algo;
        // Cleared so that bytes of the previous case cannot make this one pass.
        memset(f, 0, sizeof(f));
        EXPECT_EQ(mod_devcmd_automation_frame(c.index, &d, f), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<u8>(f, f + 7), std::vector<u8>(c.want, c.want + 7));
        }
    }
    // Kind 6 gives no frame, while kind 7 does, with 0 in the first byte where kind 9 has 2.
    a.automation_msg = 6;
    EXPECT_EQ(mod_devcmd_automation_frame(0, &d, f), 0u);
    a.automation_msg = 7;
    a.automation_algo_rev = 0;
    ASSERT_EQ(mod_devcmd_automation_frame(0, &d, f), 1u);
    EXPECT_EQ(f[0], 0);
    // An answer counts as accepted when its first byte is 1. Two further bytes replace the rolling
    // value, high byte first: 0x12, 0x34 become 0x1234.
    const u8 ok3[] = {1, 0x12, 0x34}, ok1[] = {1}, no[] = {0, 1, 2};
    EXPECT_EQ(mod_devcmd_automation_answ(&d, ok3, 3), 1u);
    EXPECT_EQ(a.automation_rnd, 0x1234u);
    EXPECT_EQ(mod_devcmd_automation_answ(&d, ok1, 1), 1u);
    // An accepted answer without the two extra bytes leaves the value as it was.
    EXPECT_EQ(a.automation_rnd, 0x1234u);
    EXPECT_EQ(mod_devcmd_automation_answ(&d, no, 3), 0u);
    // The buffer holds a 1, but with length 0 it must not be read as an acceptance.
    EXPECT_EQ(mod_devcmd_automation_answ(&d, ok1, 0), 0u);
}
