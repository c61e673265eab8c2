// Arm and disarm requests: the problems before arming by mode, door lock and origin; the answers
// of each origin; disarming with its notifications, duress and time slots; the tag rules.
#include <array>
#include "cen_env.h"

namespace {
// One radio answer taken out of a transmit request, so that tests can compare target, attribute
// and value without knowing the message layout.
struct rf_answ_t {
    u32 dev_id = 0;
    u16 attr = 0;
    std::vector<u8> val;
};
// The radio transmit requests to MOD_RF: target, attribute and value of the single attribute.
std::vector<rf_answ_t> rf_answers(const std::vector<cen_sent_t> &v)
{
    std::vector<rf_answ_t> out;
    for (const auto &m : v) {
        if (m.dest != MOD_RF || m.eve != MOD_EVE_RF_TX_MSG_REQ || m.par.size() < 252) continue;
        rf_answ_t a;
        a.dev_id = m.u32_at(0);
        // The attribute is big-endian at bytes 16 and 17, its length is byte 18 and the value
        // starts at 19. Bytes 42 00 03 00 00 05 from offset 16 give attribute 0x4200 with value
        // {0, 0, 5}.
        a.attr = static_cast<u16>(m.par[16] << 8 | m.par[17]);
        a.val.assign(m.par.begin() + 19, m.par.begin() + 19 + m.par[18]);
        out.push_back(a);
    }
    return out;
}
// State byte of the status commands of one module ("" none), e.g. "101".
std::string states(const std::vector<cen_sent_t> &v, u32 dest, u32 eve, u32 st_ofs)
{
    // Keeps one number per message in sending order, so two sirens commands of state 101 read "101
    // 101" and a repeated or lacking command shows up in the comparison.
    std::string s;
    for (const auto &m : v)
        if (m.dest == dest && m.eve == eve && m.par.size() > st_ofs) s += (s.empty() ? "" : " ") + std::to_string(m.par[st_ofs]);
    return s;
}
// Returns the first terminal answer found. 99 means that no answer was sent, which the tests
// expect when nobody is waiting for one.
u32 term_result(const std::vector<cen_sent_t> &v)
{
    for (const auto &m : v)
        if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_APK_INS_DIS_RSP) return m.u32_at(100);
    return 99;
}
}

// Fixture for arm and disarm requests. It sets up one device per origin, builds requests with
// req(), and uses reset() to return to a disarmed, quiet panel between the cases of a table. Areas
// are bit masks throughout: 0x1 is area 0 and 0x7 is the first three.
class cen_ins : public cen_env {
protected:
    app_db_dev_rec_t cen, door, rem, kbd, tag, keyfob_alt;
    void SetUp() override
    {
        cen_env::SetUp();
        record_channels();
        cen = dev_add("ALA001", 0x7);
        // This contact supplies the problems of the arming tests: its door state is opened for a
        // door problem, and its tamper notice is listed for another kind.
        door = dev_add("ALA009", 0x1, 0, 0, [](app_db_dev_rec_t &d) { d.par.sen.alarm_mode = 2; });
        rem = dev_add("ALA007", 0x1, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "00A1B2C3"); });
        kbd = dev_add("ALA006", 0x3, 0, 0, [](app_db_dev_rec_t &d) { snprintf(d.sn_str, sizeof(d.sn_str), "00000K01"); });
        tag = dev_add("ALA008", 0x1, 0, 0, [](app_db_dev_rec_t &d) {
            snprintf(d.sn_str, sizeof(d.sn_str), "12AB34CD56");
            // The full set is area 0 and the partial set is area 1, so the armed mask alone tells
            // which one a tag read used: 0x1 or 0x2.
            d.par.rfid.area_ins = 0x1;
            d.par.rfid.area_dis = 0x1;
            d.par.rfid.area_insp = 0x2;
        });
        start();
        sent_take();
    }
    // Builds a user in memory only; a test that needs it in the store inserts it itself. It may
    // arm and disarm all three areas, so refusals in these tests come from other rules.
    static app_db_user_rec_t user(u32 role, const char *code = "123456")
    {
        app_db_user_rec_t u;
        app_db_user_rec_getdef(&u);
        u.id = 5;
        u.role = role;
        snprintf(u.code_str, sizeof(u.code_str), "%s", code);
        snprintf(u.telnum_str, sizeof(u.telnum_str), "+391234567");
        u.area_ins_msk = u.area_dis_msk = u.area_grp_msk = 0x7;
        return u;
    }
    // Builds a request as its origin would send it. A flag of 1 means forced arming in an arm
    // request and the duress code in a disarm request.
    mod_cen_ins_dis_req_t req(u8 src, u32 msk, u32 role = 3, u32 flag = 0)
    {
        mod_cen_ins_dis_req_t r = {};
        r.flag = flag;
        r.area_msk = msk;
        r.src = src;
        // The user and the tag are members of the same u, so each origin fills only the one it
        // uses. The keyfob and the built-in reader's tag are identified by the device alone.
        switch (src) {
        case CEN_SRC_REM: r.dev = rem; break;
        case CEN_SRC_KBD_CODE: r.dev = kbd; r.u.user = user(role); break;
        case CEN_SRC_KBD_TAG: r.dev = kbd; r.u.tag = tag; break;
        case CEN_SRC_TAG: r.dev = tag; break;
        case CEN_SRC_TERM: {
            r.dev = cen;
            mod_cen_ins_dis_term_t t = {};
            t.answ_flg = 1;
            snprintf(t.req_id, sizeof(t.req_id), "R1");
            snprintf(t.ses_id, sizeof(t.ses_id), "ses1");
            t.user = user(role);
            // The terminal's data is stored through its setter after being filled in apart; tests
            // that change it must read it back with the matching getter.
            mod_cen_ins_dis_term_set(&r, &t);
            break;
        }
        // SMS and automation requests end up here: they name the panel itself as the device and
        // carry a user.
        default: r.dev = cen; r.u.user = user(role); break;
        }
        return r;
    }
    // Writes the door state straight into the RAM table, so no activation is processed and nothing
    // is sent. The check for one changed row catches a door that has no state row yet.
    void door_open(u32 open)
    {
        std::string sql = "UPDATE tbl_exe_vdev_st SET flg = " + std::to_string(open) + ", par = 0 WHERE vdev_id = " +
                          std::to_string(door.id | VDEV_DOOR_BIT);
        ASSERT_EQ(svc_db_ram_exec(sql.c_str(), nullptr), 1u);
    }
    // Brings every case to the same start: three areas disarmed, no notices, no log rows, door
    // closed. The recording and the text log are emptied last, because the steps before may add to
    // them.
    void reset()
    {
        app_cen_exe_area_change(0, 0x7, 0x7, 0, 0);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        svc_db_exec("DELETE FROM tbl_log", nullptr);
        door_open(0);
        sent_take();
        log.clear();
    }
};

// One table for the arming decision. The mode, the door lock, the kind of problem and the origin
// decide whether area 0 arms; each origin then reports the same outcome in its own code.
TEST_F(cen_ins, arming_problems_by_mode_door_lock_and_origin)
{
    enum prob_t { NONE, DOOR, OTHER };
    sys.mod_gsm_present_flg = 1;                            // the SMS answer is queued
    // answer: keyfob / e-lock code, keypad answer type, or terminal result by origin
    static const struct { const char *name; u32 imq, lock; prob_t prob; u8 src; u32 role, flag; u32 armed; u32 answ;
                          // The state strings show what the readers, the bus keypads and the
                          // sirens are told: 101 armed, 5 armed with a door open, 4 refused. A
                          // refusal leaves the sirens without a command. log_eve is 7 for an
                          // arming, 37 for a forced one and 0 for no row.
                          const char *tag_st, *sir_st; u32 log_eve; } cases[] = {
        {"std, door, lock off, keyfob: arms, code 5",     0, 0, DOOR,  CEN_SRC_REM,      3, 0, 1, 5, "5",   "5",   7},
        {"std, door, lock on, keyfob: refused, code 4",   0, 1, DOOR,  CEN_SRC_REM,      3, 0, 0, 4, "4",   "",    0},
        {"std, door, lock off, keypad code: type 4",      0, 0, DOOR,  CEN_SRC_KBD_CODE, 3, 0, 1, 4, "5",   "5",   7},
        {"std, door, lock on, keypad code: type 6",       0, 1, DOOR,  CEN_SRC_KBD_CODE, 3, 0, 0, 6, "4",   "",    0},
        {"std, door, lock off, keypad tag: type 2",       0, 0, DOOR,  CEN_SRC_KBD_TAG,  3, 0, 1, 2, "5",   "5",   7},
        {"std, door, lock on, keypad tag: type 4",        0, 1, DOOR,  CEN_SRC_KBD_TAG,  3, 0, 0, 4, "4",   "",    0},
        {"std, door, lock off, terminal: arms, 0",        0, 0, DOOR,  CEN_SRC_TERM,     3, 0, 1, 0, "5",   "5",   7},
        {"std, door, lock on, terminal: offer, 2",        0, 1, DOOR,  CEN_SRC_TERM,     3, 0, 0, 2, "4",   "",    0},
        {"std, other problem, keypad code: type 5",       0, 0, OTHER, CEN_SRC_KBD_CODE, 3, 0, 1, 5, "101", "101", 7},
        {"std, other problem, keypad tag: type 3",        0, 1, OTHER, CEN_SRC_KBD_TAG,  3, 0, 1, 3, "101", "101", 7},
        {"std, door, lock on, SMS: arms anyway",          0, 1, DOOR,  CEN_SRC_SMS,      3, 0, 1, 0, "5",   "5",   7},
        {"std, door, lock on, forced keyfob: arms, 37",   0, 1, DOOR,  CEN_SRC_REM,      3, 1, 1, 2, "5",   "5",   37},
        {"imq, door, keyfob: refused, code 4",            1, 0, DOOR,  CEN_SRC_REM,      3, 0, 0, 4, "4",   "",    0},
        {"imq, other problem, keypad code: type 6",       1, 0, OTHER, CEN_SRC_KBD_CODE, 3, 0, 0, 6, "4",   "",    0},
        {"imq, door, terminal power user: offer, 2",      1, 0, DOOR,  CEN_SRC_TERM,     2, 0, 0, 2, "4",   "",    0},
        {"imq, door, terminal user: refused, 1",          1, 0, DOOR,  CEN_SRC_TERM,     3, 0, 0, 1, "4",   "",    0},
        // the alarm memory's refusal is marked as such for the terminal
        {"imq, memory, terminal user: refused, marked",   1, 0, OTHER, CEN_SRC_TERM,     3, 0, 0, 1 | CEN_TERM_RES_MEMORY, "4", "", 0},
        {"imq, memory, terminal power user: offer, marked", 1, 0, OTHER, CEN_SRC_TERM,   2, 0, 0, 2 | CEN_TERM_RES_MEMORY, "4", "", 0},
        {"imq, door, automation: arms with no warning",   1, 0, DOOR,  CEN_SRC_ZEL,      3, 0, 1, 0, "5",   "5",   7},
        {"no problem, keyfob: its areas all armed, 2",    1, 1, NONE,  CEN_SRC_REM,      3, 0, 1, 2, "101", "101", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_sql("imq_ena_flg = " + std::to_string(c.imq) + ", door_lock_ena_flg = " + std::to_string(c.lock));
        reset();
        if (c.prob == DOOR) door_open(1);
        // A tamper notice is put in the list directly, giving a problem that is not an open door.
        // The door lock has no say in it: with the lock on, the keypad tag still arms.
        if (c.prob == OTHER) app_cen_exe_vdev_notify_put(door.id | VDEV_TAMPER_BIT, 0x1);
        post(MOD_EVE_CEN_INS_REQ, req(c.src, 0x1, c.role, c.flag));
        auto v = sent_take();
        EXPECT_EQ(app_cen_exe_area_get(1), c.armed ? 0x1u : 0u);
        auto rf = rf_answers(v);
        switch (c.src) {
        case CEN_SRC_REM:
            ASSERT_EQ(rf.size(), 1u);
            EXPECT_EQ(rf[0].dev_id, rem.id);
            EXPECT_EQ(rf[0].attr, 0x4200);
            // The keyfob's answer has three bytes and the outcome is the last.
            EXPECT_EQ(rf[0].val, (std::vector<u8>{0, 0, static_cast<u8>(c.answ)}));
            break;
        case CEN_SRC_KBD_CODE:
            ASSERT_EQ(rf.size(), 1u);
            EXPECT_EQ(rf[0].attr, 0x4211);
            // The sizes are checked first because the answer type sits deep in the value: byte 8
            // of 14 for a code, byte 13 of 18 for a tag.
            ASSERT_EQ(rf[0].val.size(), 14u);
            EXPECT_EQ(rf[0].val[8], c.answ);
            break;
        case CEN_SRC_KBD_TAG:
            ASSERT_EQ(rf.size(), 1u);
            EXPECT_EQ(rf[0].attr, 0x4201);
            ASSERT_EQ(rf[0].val.size(), 18u);
            EXPECT_EQ(rf[0].val[13], c.answ);
            break;
        case CEN_SRC_TERM: EXPECT_EQ(term_result(v), c.answ); break;
        case CEN_SRC_SMS:
            EXPECT_EQ(qr("SELECT message_str FROM tbl_exe_sms WHERE type = 2 AND num = 2 ORDER BY id DESC"), "ON 1 OK");
            break;
        default: EXPECT_TRUE(rf.empty()); break;
        }
        EXPECT_EQ(states(v, MOD_TAGREADER, MOD_EVE_TAGREADER_STATUS, 9), c.tag_st);
        EXPECT_EQ(states(v, MOD_BUS, MOD_EVE_BUS_VODREL_STATUS, 8), c.tag_st);
        EXPECT_EQ(states(v, MOD_SIR, MOD_EVE_SIR_STATUS, 5), c.sir_st);
        // With no rows GROUP_CONCAT gives NULL, which COALESCE turns into '0' to match log_eve 0.
        // Two rows would read "7,37" and fail, so an arming is logged either as plain or as
        // forced.
        EXPECT_EQ(qf("SELECT COALESCE(GROUP_CONCAT(eve), '0') FROM tbl_log WHERE eve IN (7, 37)"), std::to_string(c.log_eve));
        bool force = false;                                 // the forced-arming offer: command C00108
        for (const auto &m : v)
            if (m.dest == MOD_TERM && m.eve == MOD_EVE_TERM_IND && m.ind_kind() == TERM_IND_STATUS_NOTIFY &&
                m.par.size() > MOD_TERM_IND_PAY_OFS + 26 &&
                std::string(reinterpret_cast<const char *>(m.par.data() + MOD_TERM_IND_PAY_OFS + 19)) == "C00108")
                force = true;
        // The memory mark is removed before comparing, so 2 and 2 with the mark both count as an
        // offer. The origin is tested too, because 2 is an ordinary success code for a keyfob or a
        // keypad tag.
        EXPECT_EQ(force, c.src == CEN_SRC_TERM && (c.answ & ~CEN_TERM_RES_MEMORY) == 2);
    }
}

// Repeating an arming must still answer its sender, but must not start the exit time again or add
// a log row.
TEST_F(cen_ins, arming_an_armed_area_changes_nothing_and_answers)
{
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    // Lets the exit time run out, so the ins_sec of 0 checked below would change if the request
    // started it again.
    tick(30);
    svc_db_exec("DELETE FROM tbl_log", nullptr);
    sent_take();
    // Both requests are posted before the recording is taken. Their answers go to different
    // modules, so they can still be told apart.
    post(MOD_EVE_CEN_INS_REQ, req(CEN_SRC_REM, 0x1));
    post(MOD_EVE_CEN_INS_REQ, req(CEN_SRC_TERM, 0x1));
    auto v = sent_take();
    auto rf = rf_answers(v);
    ASSERT_EQ(rf.size(), 1u);
    EXPECT_EQ(rf[0].val[2], 2);                             // all the keyfob's areas are armed
    EXPECT_EQ(term_result(v), 1u);                          // nothing to do
    EXPECT_EQ(states(v, MOD_SIR, MOD_EVE_SIR_STATUS, 5), "101 101");
    EXPECT_EQ(area(0).ins_sec, 0u);                         // the exit time did not start again
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log"), "0");
    // arming areas 0 and 1 with area 0 armed logs area 1 only
    post(MOD_EVE_CEN_INS_REQ, req(CEN_SRC_TERM, 0x3));
    // The log text counts areas from 1: area 1 is written as "2". Area 0 was armed already and is
    // left out.
    EXPECT_EQ(qf("SELECT message_str FROM tbl_log WHERE eve = 7"), "2");
}

// The terminal's late answer names the client kind waiting for it: a web client's refusal must reach
// it as an error, as an app's does.
TEST_F(cen_ins, terminal_answer_carries_the_waiting_client)
{
    set_sql("imq_ena_flg = 0, door_lock_ena_flg = 1");
    static const struct { const char *name; u32 answ, open, armed, result; } cases[] = {
        {"an app, an open door: offer, 2", CEN_TERM_ANSW_APK, 1, 0, 2},
        {"a web client, an open door: refused, marked", CEN_TERM_ANSW_WEB, 1, 0, 2 | CEN_TERM_RES_WEB},
        {"a web client, all closed: armed, marked", CEN_TERM_ANSW_WEB, 0, 1, CEN_TERM_RES_WEB},
        {"nobody waits: no answer", 0, 1, 0, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Must follow reset(), which closes the door.
        door_open(c.open);
        auto r = req(CEN_SRC_TERM, 0x1);
        // Reads the terminal data back and changes only the waiting client, so the session and
        // request ids set by req() are kept.
        mod_cen_ins_dis_term_t t;
        mod_cen_ins_dis_term_get(&r, &t);
        t.answ_flg = c.answ;
        mod_cen_ins_dis_term_set(&r, &t);
        post(MOD_EVE_CEN_INS_REQ, r);
        EXPECT_EQ(term_result(sent_take()), c.result);
        EXPECT_EQ(app_cen_exe_area_get(1), c.armed ? 0x1u : 0u);
    }
}

// Follows a keyfob disarm through every output. What the sirens, the detectors and the keyfob are
// told depends on whether any area stays armed and whether a notice is pending.
TEST_F(cen_ins, disarm_notifies_and_tells_the_outputs)
{
    // Armed 0x3 with a disarm of area 0 leaves area 1 armed, so the pending notice does not change
    // the keyfob's code: it stays 1, while 6 needs everything disarmed.
    static const struct { const char *name; u32 armed, attention; const char *sir, *pir; u8 code; u32 scene15; } cases[] = {
        {"all disarmed, nothing pending",  0x1, 0, "102", "102 0 0", 1, 1},
        {"all disarmed, a notice pending", 0x1, 1, "6",   "1 0 0",   6, 1},
        {"partly disarmed, a notice",      0x3, 1, "3",   "3 0 12",  1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        app_cen_exe_area_change(c.armed, c.armed, c.armed, 0, 0);
        tick(30);
        // Removes notices the arming may have left, so that the attention column alone decides
        // whether one is pending.
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        if (c.attention) app_cen_exe_vdev_notify_put(door.id | VDEV_TAMPER_BIT, 0x1);
        sent_take();
        log.clear();
        post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_REM, 0x1));
        auto v = sent_take();
        EXPECT_EQ(app_cen_exe_area_get(1), c.armed & ~0x1u);
        auto rf = rf_answers(v);
        ASSERT_EQ(rf.size(), 1u);
        EXPECT_EQ(rf[0].val[2], c.code);
        EXPECT_EQ(states(v, MOD_SIR, MOD_EVE_SIR_STATUS, 5), c.sir);
        std::string pir;
        for (const auto &m : v)
            if (m.dest == MOD_PHOTOPIR) pir = std::to_string(m.par[4]) + " " + std::to_string(m.par[5]) + " " + std::to_string(m.par[6]);
        EXPECT_EQ(pir, c.pir);
        // No channel is really up here, so the log lines are the evidence that each was asked,
        // exactly once, for area 0 and without the silent flag.
        for (const char *l : {"app_vox_def_send: no voice bearer, kind 1 areas 00000001 not called (silent 0)",
                              "mod_ssh_push_put: tunnel down, kind 1 areas 00000001 dropped (silent 0)",
                              "app_vig_def_send: called, kind 3 areas 00000001 (silent 0)",
                              "app_cld_def_send: called, kind 1 areas 00000001"})
            EXPECT_EQ(log.count(l), 1) << l;
        u32 zel = 0;
        for (const auto &m : v) zel += m.dest == MOD_ZEL && m.eve == MOD_EVE_ZEL_EVE && m.u32_at(0) == 8;
        EXPECT_EQ(zel, 1u);
        // Kind 7 is the hold-up report, which an ordinary disarm must not send.
        EXPECT_EQ(log.count("app_vig_def_send: called, kind 7"), 0);
        // The scene trigger for a full disarm is sent only when no area stays armed, so the partly
        // disarmed case must lack it.
        EXPECT_EQ(trace(v, {MOD_SCENE}).find("34:138") != std::string::npos, c.scene15 == 1);
        EXPECT_EQ(qf("SELECT message_str FROM tbl_log WHERE eve = 8"), "1");
        EXPECT_EQ(trace(v, {MOD_WIRE}), "33:133 33:133 33:133");    // disarmed, then 20 and 22
    }
}

// Someone watching the panel must see no difference, while the channels and the receiving centre
// are told. The first half compares the visible answers with those of a normal disarm, the second
// half looks at the silent reports.
TEST_F(cen_ins, duress_code_disarms_as_usual_and_sends_a_silent_hold_up)
{
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(30);
    svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
    sent_take();
    log.clear();
    post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_KBD_CODE, 0x1, 3, 1));
    auto v = sent_take();
    EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    // what the panel shows is an ordinary disarming
    auto rf = rf_answers(v);
    ASSERT_EQ(rf.size(), 1u);
    // Type 0 is also what an ordinary code disarm with nothing pending answers.
    EXPECT_EQ(rf[0].val[8], 0);
    EXPECT_EQ(states(v, MOD_SIR, MOD_EVE_SIR_STATUS, 5), "102");
    EXPECT_EQ(log.count("svc_aud_act cmd: 2, st: 0, req: 10009, par_n: 1 failure"), 1) << log.all();
    // the channels tell of it silently, and the receiving centre gets the hold-up report
    EXPECT_EQ(log.count("mod_ssh_push_put: tunnel down, kind 1 areas 00000001 dropped (silent 1)"), 1);
    EXPECT_EQ(log.count("app_vig_def_send: called, kind 3 areas 00000001 (silent 1)"), 1);
    EXPECT_EQ(log.count("app_vig_def_send: called, kind 7 areas 00000001 (silent 1)"), 1);
    // also when nothing was armed
    log.clear();
    // Area 0 is already disarmed at this point; the hold-up must not depend on an area changing
    // state.
    post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_KBD_CODE, 0x1, 3, 1));
    EXPECT_EQ(log.count("app_vig_def_send: called, kind 7 areas 00000001 (silent 1)"), 1);
}

// The slots named in a keyfob's mask restrict its disarming. Slot n is bit n - 1, and slots that
// are disabled do not restrict anything.
TEST_F(cen_ins, keyfob_disarm_only_inside_its_time_slots)
{
    struct tm tm = {};
    ASSERT_TRUE(mod_rtc_ts_to_local_tm(cen_now(), &tm));
    // tm_wday counts from Sunday as 0, while the slot mask starts on Monday: Wednesday is 3, (3 +
    // 6) % 7 = 2, so bit 2; Sunday becomes bit 6. sod is the second of the local day.
    const u32 today = 1u << ((tm.tm_wday + 6) % 7), sod = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    auto slot = [](u32 id, u32 ena, u32 dow, u32 ini, u32 end) {
        app_db_timeslot_rec_t t;
        app_db_timeslot_rec_getdef(&t);
        t.id = id;
        t.ena_flg = ena;
        t.timer_dayofweek_msk = dow;
        t.timer_secofday_ini = ini;
        t.timer_secofday_end = end;
        ASSERT_EQ(app_db_timeslot_rec_insert(&t), 1u);
    };
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_timeslot", nullptr), 1u);      // the factory's slots
    // 86399 is the last second of a day, 24 * 3600 - 1, so the slot covers whole days.
    slot(1, 1, 0x7F & ~today, 0, 86399);                    // every day but today
    slot(2, 0, 0x7F, 0, 86399);                             // disabled
    // Slots 3 and 4 differ by one second around the time sampled above, so their cases hold only
    // while the test clock stays at that second.
    slot(3, 1, today, sod + 1, sod + 100);                  // today, later
    slot(4, 1, today, sod, sod);                            // today, this very second (both ends count)
    // 0x5 names slots 1 and 3, neither of which is open now; 0xD adds slot 4, and one open slot is
    // enough. 0x2 names just the disabled slot and acts like no slot at all.
    static const struct { const char *name; u32 ts_msk, drop_table, disarmed; } cases[] = {
        {"no slot named",                 0x0, 0, 1},
        {"only a disabled slot named",    0x2, 0, 1},
        {"outside every enabled slot",    0x5, 0, 0},
        {"inside one of them",            0xD, 0, 1},
        {"time slots unreadable: refused", 0x1, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The table is not created again, so this case has to stay last.
        if (c.drop_table) {
            ASSERT_EQ(svc_db_exec("DROP TABLE tbl_timeslot", nullptr), 1u);
        }
        reset();
        app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
        sent_take();
        mod_cen_ins_dis_req_t r = req(CEN_SRC_REM, 0x1);
        // The mask is changed in the device copy inside the request; the stored keyfob keeps its
        // own.
        r.dev.par.rem.timeslot_msk = c.ts_msk;
        post(MOD_EVE_CEN_DIS_REQ, r);
        EXPECT_EQ(app_cen_exe_area_get(1), c.disarmed ? 0u : 0x1u);
        EXPECT_EQ(rf_answers(sent_take()).size(), c.disarmed ? 1u : 0u);   // a dropped request gets no answer
    }
}

// While a maintenance owner is set, requests are answered but not carried out. The owner is the
// same session that sends them, so even the owner cannot arm or disarm.
TEST_F(cen_ins, maintenance_changes_nothing_and_answers_not_done)
{
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    snprintf(cen_var.maint_owner_str, sizeof(cen_var.maint_owner_str), "ses1");
    sent_take();
    post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_TERM, 0x1));
    EXPECT_EQ(term_result(sent_take()), 1u);
    post(MOD_EVE_CEN_INS_REQ, req(CEN_SRC_TERM, 0x2));
    EXPECT_EQ(term_result(sent_take()), 1u);
    EXPECT_EQ(app_cen_exe_area_get(1), 0x1u);
    // Ends the maintenance state in the shared cen_var so that it does not reach later tests.
    cen_var.maint_owner_str[0] = 0;
}

// A single read cannot tell yet whether the partial or the full set is wanted, so the arming waits
// for a possible second read. Disarming needs no such wait.
TEST_F(cen_ins, built_in_reader_defers_arming_for_a_second_read)
{
    auto read1 = [&] {
        // The record has a fixed size of 18 bytes, zeroed first so that the text is terminated and
        // the rest is defined.
        char sn[18] = {};
        snprintf(sn, sizeof(sn), "%s", tag.sn_str);
        post(MOD_EVE_CEN_RFID_TAG, sn);
    };
    // one read: after 3 s the partial set (area_insp) arms
    read1();
    EXPECT_EQ(cen_var.ins_defer_flg, 1u);
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_CEN_TAG), 3u);
    EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    // The expiry is posted by hand instead of letting three seconds pass.
    post(MOD_EVE_COUNTDOWN_EXPIRED, mod_countdown_expired_t{MOD_COUNTDOWN_CEN_TAG, 0, 0, 0});
    EXPECT_EQ(app_cen_exe_area_get(1), 0x2u);
    EXPECT_EQ(cen_var.ins_defer_flg, 0u);
    reset();
    // two reads within the 3 s: the full set (area_ins) at once, and the countdown arms nothing
    read1();
    post(MOD_EVE_CEN_RFID_ARM, u32{0});
    EXPECT_EQ(app_cen_exe_area_get(1), 0x1u);
    // A late expiry must find nothing deferred; otherwise it would add the partial set and the
    // mask would become 0x3.
    post(MOD_EVE_COUNTDOWN_EXPIRED, mod_countdown_expired_t{MOD_COUNTDOWN_CEN_TAG, 0, 0, 0});
    EXPECT_EQ(app_cen_exe_area_get(1), 0x1u);
    // a read while its disarm set is armed disarms it; an unknown tag does nothing
    read1();
    EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    post(MOD_EVE_CEN_RFID_TAG, std::array<char, 18>{"FFFFFFFF"});
    EXPECT_EQ(cen_var.ins_defer_flg, 0u);
}

// The reader's text is two hex digits a byte; a tag stored by an earlier installation, each byte
// without its leading zero, is still the user's tag, and the tag stored as read comes first.
TEST_F(cen_ins, a_tag_stored_in_the_old_form_still_arms)
{
    // Each pair loses its leading zero: 0A 01 gives "A1", and 00 FF 10 gives "0FF10" because a
    // zero byte keeps one digit. Odd lengths, lower case, other characters and empty text are
    // refused with an empty result.
    static const struct { const char *tag, *old; u32 ok; } forms[] = {
        {"0A01", "A1", 1}, {"0A1B2C3D4E", "A1B2C3D4E", 1}, {"00FF10", "0FF10", 1}, {"AB", "AB", 1},
        {"0A1", "", 0}, {"0a01", "", 0}, {"", "", 0}, {"0G", "", 0},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.tag);
        // Filled beforehand, so a refused text passes only if the function really clears the
        // output.
        char out[33] = "x";
        EXPECT_EQ(mod_cen_tag_old_str(f.tag, out, sizeof(out)), f.ok);
        EXPECT_STREQ(out, f.old);
    }
    // "A1B" needs four bytes with its terminator, so three must be refused and not cut short.
    char small[3];
    EXPECT_EQ(mod_cen_tag_old_str("0A1B", small, sizeof(small)), 0u);     // "A1B" does not fit
    dev_add("ALA008", 0x4, 0, 0, [](app_db_dev_rec_t &d) {
        snprintf(d.sn_str, sizeof(d.sn_str), "A1B2C");                   // bytes 0A 1B 2C, stored as "%X" each
        // All three sets are equal, so the armed mask identifies the tag whichever set is used:
        // 0x4 for this one, 0x2 for the one added later.
        d.par.rfid.area_ins = d.par.rfid.area_dis = d.par.rfid.area_insp = 0x4;
    });
    // A read followed by the countdown's expiry, which completes a single-read arming in one step.
    auto read = [&](const char *text) {
        char sn[18] = {};
        snprintf(sn, sizeof(sn), "%s", text);
        post(MOD_EVE_CEN_RFID_TAG, sn);
        post(MOD_EVE_COUNTDOWN_EXPIRED, mod_countdown_expired_t{MOD_COUNTDOWN_CEN_TAG, 0, 0, 0});
    };
    read("0A1B2C");
    EXPECT_EQ(app_cen_exe_area_get(1), 0x4u);
    reset();
    // the same old text is also what another tag reads as now: the tag stored as read wins
    dev_add("ALA008", 0x2, 0, 0, [](app_db_dev_rec_t &d) {
        snprintf(d.sn_str, sizeof(d.sn_str), "0A1B2C");
        d.par.rfid.area_ins = d.par.rfid.area_dis = d.par.rfid.area_insp = 0x2;
    });
    read("0A1B2C");
    EXPECT_EQ(app_cen_exe_area_get(1), 0x2u);
}

// In certified mode the door is looked at again when the exit time ends. A door opened meanwhile
// cancels the arming, but one that was open and accepted at the forced arming does not.
TEST_F(cen_ins, certified_door_open_at_the_exit_end)
{
    static const struct { const char *name; u32 forced; u32 armed; } cases[] = {
        {"opened during the exit time: the arming is aborted", 0, 0},
        {"open and forced at arming: frozen, the arming holds", 1, 1},
    };
    set_sql("imq_ena_flg = 1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.forced) door_open(1);
        // Role 2 is used because the certified mode offers a forced arming to a power user at the
        // terminal and refuses a plain user.
        post(MOD_EVE_CEN_INS_REQ, req(CEN_SRC_TERM, 0x1, 2, c.forced));
        ASSERT_EQ(app_cen_exe_area_get(1), 0x1u);
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 37"), c.forced ? "1" : "0");
        tick(10);
        // Opened through an activation 10 s into the exit time; the 20 s that follow reach its end
        // at 30 s.
        if (!c.forced) act(door, VDEV_DOOR_BIT, 1);
        tick(20);
        EXPECT_EQ(app_cen_exe_area_get(0), c.armed ? 0x1u : 0u);
        // Event 38 logs the aborted arming, so it must appear in the first case only.
        EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 38"), c.armed ? "0" : "1");
        act(door, VDEV_DOOR_BIT, 0);
    }
}

namespace {
// Moves the clock on by one second at each read, so two rows stamped by separate reads never share
// a time and their order becomes visible.
u32 clock_each_read_later(void) { return store_test::clock_ts++; }
}

// The modem sends the due SMS before it makes a due call, and a call holds it for its whole voice
// menu: an arming's or a disarming's SMS is due no later than its call, even when the clock turns
// a second between their queue rows (here at every read).
TEST_F(cen_ins, arming_and_disarming_queue_their_sms_due_no_later_than_their_call)
{
    sys.mod_gsm_present_flg = 1;
    app_db_user_rec_t u = user(3);
    u.sms_msk = u.vox_msk = 0xFFFFFFFF;
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_user", nullptr), 1u);
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    // Without an exit time the arming is complete at once, and its messages are queued within the
    // short tick below.
    set_sql("texit = 0");
    reset();
    // The order counts: there is no reset in the loop, so the disarming works on the area armed by
    // the case before it.
    static const struct { const char *name; u32 eve; u32 armed; } cases[] = {
        {"arming", MOD_EVE_CEN_INS_REQ, 0x1},
        {"disarming", MOD_EVE_CEN_DIS_REQ, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_sms; DELETE FROM tbl_exe_vox", nullptr), 1u);
        svc_db_clock_fn_set(clock_each_read_later);
        post(c.eve, req(CEN_SRC_REM, 0x1));
        tick(2);
        // The normal clock returns before any check that could end the test early and leave the
        // moving one installed.
        svc_db_clock_fn_set(store_test::clock_get);
        EXPECT_EQ(app_cen_exe_area_get(1), c.armed);
        // The latest SMS is compared with the earliest call, so the rule holds for every pair of
        // rows. Both texts must be non-empty first, since stoul throws on an empty one.
        const std::string sms = qr("SELECT MAX(ts) FROM tbl_exe_sms"), vox = qr("SELECT MIN(ts) FROM tbl_exe_vox");
        ASSERT_FALSE(sms.empty());
        ASSERT_FALSE(vox.empty());
        EXPECT_LE(std::stoul(sms), std::stoul(vox)) << "SMS due at " << sms << ", call at " << vox;
    }
}

// A keypad's disarm is answered with the keypad's own answer type: "attention, all disarmed" (4
// to a code, 2 to a tag) only when every area is off and a notice is pending.
TEST_F(cen_ins, keypad_disarm_answer_types)
{
    static const struct { const char *name; u8 src; u32 armed, attention; u8 type; } cases[] = {
        {"code, all disarmed, nothing pending",  CEN_SRC_KBD_CODE, 0x1, 0, 0},
        {"code, all disarmed, a notice pending", CEN_SRC_KBD_CODE, 0x1, 1, 4},
        {"code, partly disarmed, a notice",      CEN_SRC_KBD_CODE, 0x3, 1, 0},
        {"tag, all disarmed, nothing pending",   CEN_SRC_KBD_TAG,  0x1, 0, 0},
        {"tag, all disarmed, a notice pending",  CEN_SRC_KBD_TAG,  0x1, 1, 2},
        {"tag, partly disarmed, a notice",       CEN_SRC_KBD_TAG,  0x3, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        app_cen_exe_area_change(c.armed, c.armed, c.armed, 0, 0);
        tick(30);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        if (c.attention) app_cen_exe_vdev_notify_put(door.id | VDEV_TAMPER_BIT, 0x1);
        sent_take();
        post(MOD_EVE_CEN_DIS_REQ, req(c.src, 0x1));
        auto rf = rf_answers(sent_take());
        ASSERT_EQ(rf.size(), 1u);
        const bool code = c.src == CEN_SRC_KBD_CODE;
        EXPECT_EQ(rf[0].attr, code ? 0x4211 : 0x4201);
        ASSERT_EQ(rf[0].val.size(), code ? 14u : 18u);
        // The type sits where the arming answers have it: byte 8 for a code, byte 13 for a tag.
        EXPECT_EQ(rf[0].val[code ? 8 : 13], c.type);
    }
}

// The coercion window of a tag disarm: with the option on and a hold-up notification set for the
// tag's areas, the disarm runs silently, tag requests are dropped for 30 s (countdown slot 9),
// and at its end the tag's hold-up alarm is raised and cleared.
TEST_F(cen_ins, tag_disarm_coercion_window)
{
    app_db_user_rec_t u = user(3);
    // The window needs a hold-up notification for the tag's areas, so the only stored user gets
    // just that one.
    u.sms_msk = 1u << 9;                            // hold-up SMS only
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_user", nullptr), 1u);
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    static const struct { const char *name; u32 ena, window; } cases[] = {
        {"option off: an ordinary disarm", 0, 0},
        {"option on: silent, a 30 s window", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_sql("coerc_tag_ena_flg = " + std::to_string(c.ena));
        reset();
        app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
        tick(30);
        svc_db_ram_exec("DELETE FROM tbl_exe_vdev_notify", nullptr);
        sent_take();
        log.clear();
        post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_TAG, 0x1));
        EXPECT_EQ(app_cen_exe_area_get(1), 0u);
        EXPECT_EQ(log.count(c.window ? "app_vig_def_send: called, kind 3 areas 00000001 (silent 1)"
                                     : "app_vig_def_send: called, kind 3 areas 00000001 (silent 0)"), 1) << log.all();
        // Read before any time passes, so the full 30 s must still be there, or 0 if no window
        // opened.
        EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_CEN_WAIT), c.window ? 30u : 0u);
        // not the deferred arming's slot nor a wired output's
        for (u32 slot = MOD_COUNTDOWN_WIRE_OUT_0; slot <= MOD_COUNTDOWN_WIRE_OUT_5; slot++)
            EXPECT_EQ(mod_countdown_get(slot), 0u) << "slot " << slot;
        EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_CEN_TAG), 0u);
        // a tag's request inside the window is dropped
        app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
        log.clear();
        // The area was armed again just above, so a dropped request leaves 0x1 and one that is
        // carried out gives 0. With the option off the same request has to disarm.
        post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_TAG, 0x1));
        EXPECT_EQ(log.count("ins_req: coercion window running, tag request dropped"), c.window ? 1 : 0);
        EXPECT_EQ(app_cen_exe_area_get(1), c.window ? 0x1u : 0u);
        if (!c.window) continue;
        // the window's end raises the tag's hold-up and clears it, then tags are heard again
        sent_take();
        // The expiry carries the tag's id, which tells the central module whose hold-up to raise.
        post(MOD_EVE_COUNTDOWN_EXPIRED, mod_countdown_expired_t{MOD_COUNTDOWN_CEN_WAIT, tag.id, 0, 0});
        std::string acts;
        for (const auto &m : sent_take())
            if (m.dest == MOD_CEN && m.eve == MOD_EVE_CEN_DEV_ACT) {
                mod_cen_dev_act_t a;
                memcpy(&a, m.par.data(), sizeof(a));
                // Each activation reads as this tag, hold-up event, on flag. "1:1:1 1:1:0" is
                // therefore the tag's hold-up raised and then cleared, with no other activation
                // around it.
                acts += (acts.empty() ? "" : " ") + std::to_string(a.dev.id == tag.id) + ":" +
                        std::to_string(a.eve_msk == VDEV_RAPINA_BIT) + ":" + std::to_string(a.on_flg);
            }
        EXPECT_EQ(acts, "1:1:1 1:1:0");
        log.clear();
        post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_TAG, 0x1));
        EXPECT_EQ(log.count("coercion window running"), 0);
        EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    }
    // The last tag disarm ran with the option on, so its countdown may still be running and is
    // cleared for later tests.
    mod_countdown_set(MOD_COUNTDOWN_CEN_WAIT, 0, MOD_NUM, 0);
}

// A disarm from another origin inside the coercion window ends it: its countdown is cleared and
// the next tag disarm is heard (and opens a window of its own).
TEST_F(cen_ins, keypad_disarm_ends_the_coercion_window)
{
    app_db_user_rec_t u = user(3);
    u.sms_msk = 1u << 9;                            // hold-up SMS only
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_user", nullptr), 1u);
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    set_sql("coerc_tag_ena_flg = 1");
    reset();
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    tick(30);
    post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_TAG, 0x1));
    // Stops here if no window opened, since the checks below would then pass without proving
    // anything.
    ASSERT_EQ(mod_countdown_get(MOD_COUNTDOWN_CEN_WAIT), 30u);
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_KBD_CODE, 0x1));
    EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_CEN_WAIT), 0u);
    app_cen_exe_area_change(0x1, 0x1, 0x1, 0, 0);
    log.clear();
    post(MOD_EVE_CEN_DIS_REQ, req(CEN_SRC_TAG, 0x1));
    EXPECT_EQ(log.count("coercion window running"), 0);
    EXPECT_EQ(app_cen_exe_area_get(1), 0u);
    // A full 30 s again: the second tag disarm started a new window instead of resuming the old
    // one.
    EXPECT_EQ(mod_countdown_get(MOD_COUNTDOWN_CEN_WAIT), 30u);
    mod_countdown_set(MOD_COUNTDOWN_CEN_WAIT, 0, MOD_NUM, 0);
}

// An arming with a notice pending is announced with the attention message first: its own when
// present, else the default one.
TEST_F(cen_ins, arming_with_a_notice_starts_with_the_attention_message)
{
    // The case without its own message comes first, because the loop does not take the added sound
    // away again.
    static const struct { const char *name; u32 present; const char *first; } cases[] = {
        {"no message of its own", 0, "req: 10010, "},
        {"its own message", 1, "req: 20025, "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.present) wav(20025);
        // The tamper notice makes this an arming with attention; in standard mode it does not stop
        // the keypad from arming.
        app_cen_exe_vdev_notify_put(door.id | VDEV_TAMPER_BIT, 0x1);
        post(MOD_EVE_CEN_INS_REQ, req(CEN_SRC_KBD_CODE, 0x1));
        EXPECT_EQ(app_cen_exe_area_get(1), 0x1u);
        EXPECT_EQ(log.count(std::string("svc_aud_act cmd: 2, st: 0, ") + c.first), 1) << log.all();
    }
}
