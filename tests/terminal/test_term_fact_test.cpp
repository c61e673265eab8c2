// The FACT_TEST request: answered only in factory-test mode and with a step and an action; what
// each step answers and sends (the 868 MHz test's co-processor requests with their bytes), the
// presence flags the hardware modules report, and the FACT_TEST Event.
#include <map>
#include "runtime/board.h"
#include "terminal/term_fact_test.h"
#include "terminal/term_page_env.h"

namespace {
// The co-processor's answers by request code (none: not confirmed), and the requests it got.
std::map<u8, std::vector<u8>> psc_ans;
// Each entry is the request code in decimal followed by its data bytes in hex, so code 53 with the
// single data byte 4 is stored as "53 04".
std::vector<std::string> psc_got;

// Stands in for the co-processor at the message hook. It answers inside the send call itself: by
// the time it returns 1, the caller's result structure is filled and marked done, so no second
// thread is needed.
int psc_hook(u32 dest, u32 from, u32 eve, const void *par, u32 len)
{
    // Whatever is not a co-processor request with a payload goes on to the base fixture's hook, so
    // messages to other modules are still handled there.
    if (dest != MOD_PSC || eve != MOD_EVE_PSC_PDU_REQ || !par) return cen_test::hook(dest, from, eve, par, len);
    mod_psc_pdu_req_t req;
    memcpy(&req, par, sizeof(req));
    char t[8];
    snprintf(t, sizeof(t), "%u", req.frame[1]);
    std::string s = t;
    // In the request frame, byte 1 is the code, byte 2 the number of data bytes, and the data
    // starts at byte 3. Byte 0 is not recorded.
    for (u32 i = 0; i < req.frame[2]; i++) {
        snprintf(t, sizeof(t), " %02X", req.frame[3 + i]);
        s += t;
    }
    psc_got.push_back(s);
    // The request carries the address of the caller's result structure as an integer. The
    // structure belongs to the caller and must still be alive here, because it is written
    // directly.
    auto *res = reinterpret_cast<mod_psc_pdu_res_t *>(static_cast<uintptr_t>(req.res_handle));
    auto it = psc_ans.find(req.frame[1]);
    // A code without an entry in psc_ans gives ok = 0 and leaves the frame untouched. An entry
    // with a refusing byte such as {0} still gives ok = 1, so "not confirmed" and "refused" are
    // two different cases.
    res->ok = it != psc_ans.end();
    if (res->ok) {
        // Byte 0 counts the bytes after it: code, length and data. The answer {1} thus becomes 3,
        // code, 1, 1.
        res->frame[0] = static_cast<u8>(it->second.size() + 2);
        res->frame[1] = req.frame[1];
        res->frame[2] = static_cast<u8>(it->second.size());
        memcpy(res->frame + 3, it->second.data(), it->second.size());
    }
    // done must be written last, and with release order, so that a reader that sees it set through
    // an acquire load also sees ok and the frame. It is set for unconfirmed requests too, which
    // ends those as well.
    __atomic_store_n(&res->done, 1, __ATOMIC_RELEASE);
    return 1;
}
}   // namespace

class fact_test_req : public page_env {
protected:
    // The program flags as they were before the test. They are global, so TearDown puts them back,
    // and the mode test builds its flag values from them.
    prog_flags_t flags_keep = 0;
    void SetUp() override
    {
        page_env::SetUp();
        flags_keep = sys.prog_flags;
        sys.prog_flags |= PROG_FLG_FACT_TEST;
        fact_test_reset();
        // By default both 868 MHz requests are confirmed with the single byte 1, the answer that
        // lets the test step succeed.
        psc_ans = {{FACT_PDU_RF_TEST, {1}}, {FACT_PDU_RF_TX, {1}}};
        psc_got.clear();
        mod_send_hook_set(psc_hook);
    }
    void TearDown() override
    {
        mod_send_hook_set(cen_test::hook);
        sys.prog_flags = flags_keep;
        fact_test_reset();
        page_env::TearDown();
    }
    static std::string fact(const std::string &body) { return ask("FACT_TEST", body); }
    static std::string step(const std::string &type, const std::string &act, const std::string &par_a = "")
    {
        // An empty par_a leaves the element out altogether instead of sending an empty one.
        return fact("<type>" + type + "</type><act>" + act + "</act>" + (par_a.empty() ? "" : "<par_a>" + par_a + "</par_a>"));
    }
    // The co-processor requests since the last call, " | " between.
    static std::string psc(void)
    {
        std::string s;
        for (const auto &r : psc_got) s += (s.empty() ? "" : " | ") + r;
        psc_got.clear();
        return s;
    }
    // The messages to MOD_OUT and MOD_POW since the last call: "out 44 id mode on off count", "pow 140".
    static std::string sent(void)
    {
        docs();
        std::string s;
        for (const auto &m : others) {
            char t[96] = "";
            // The size is checked before the copy, so a payload of another length is never read as
            // mod_out_set_t. Such a message leaves t empty and is skipped below, like those to
            // other modules.
            if (m.dest == MOD_OUT && m.par.size() == sizeof(mod_out_set_t)) {
                mod_out_set_t o;
                memcpy(&o, m.par.data(), sizeof(o));
                snprintf(t, sizeof(t), "out %u %u %u %u %u %u", m.eve, o.id, o.mode, o.t1, o.t2, o.t3);
            } else if (m.dest == MOD_POW) {
                snprintf(t, sizeof(t), "pow %u", m.eve);
            }
            if (t[0]) s += (s.empty() ? "" : " | ") + std::string(t);
        }
        others.clear();
        return s;
    }
    static std::string vox_rows(void)
    {
        // The voice queue in id order, one text per row. Unlike sent() and psc() it only reads, so
        // a queued call shows up again until a step removes it.
        svc_db_qres_t q = nullptr;
        std::string s;
        app_db_exe_vox_rec_t r;
        if (app_db_exe_vox_rec_select(0, nullptr, "id ASC", 0, 0, &q))
            while (app_db_exe_vox_rec_fetch(&r, &q))
                s += std::string(s.empty() ? "" : " | ") + r.telnum_str + " dev " + std::to_string(r.dev) + " num " +
                     std::to_string(r.num) + " type " + std::to_string(r.type);
        svc_db_qres_free(&q);
        return s;
    }
    // The central unit's state row of one kind bit.
    void vdev_row(u32 bit, u32 flg)
    {
        // The row starts from the defaults, and its id is the central unit's device id plus the
        // kind bit. A failing ASSERT here leaves only this helper, not the calling test.
        app_db_exe_vdev_st_rec_t r;
        app_db_exe_vdev_st_rec_getdef(&r);
        r.vdev_id = cen_dev.id + bit;
        r.flg = flg;
        ASSERT_EQ(app_db_exe_vdev_st_rec_insert(&r), 1u);
    }
};

TEST_F(fact_test_req, answered_only_in_factory_test_mode_with_a_step_and_an_action)
{
    // The "deep elements" case expects the same flat answer as the plain one: type and act are
    // found at whatever depth they stand.
    static const struct { const char *name; bool fact; const char *body; bool answered; } cases[] = {
        {"outside factory-test mode", false, "<type>test_3</type><act>start</act>", false},
        {"factory-test mode", true, "<type>test_3</type><act>start</act>", true},
        {"deep elements", true, "<x><type>test_3</type></x><y><z><act>start</act></z></y>", true},
        {"no type", true, "<act>start</act>", false},
        {"empty type", true, "<type></type><act>start</act>", false},
        {"empty action", true, "<type>test_3</type><act/>", false},
        {"nothing", true, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are built from the saved flags, not from the current ones, so no case
        // depends on the one before it.
        sys.prog_flags = c.fact ? (flags_keep | PROG_FLG_FACT_TEST) : (flags_keep & ~PROG_FLG_FACT_TEST);
        as(0);                                   // no login: the start flag is the gate
        const std::string r = fact(c.body);
        if (c.answered) EXPECT_EQ(r, "<type>test_3</type><act>start</act><res>1</res>");
        else EXPECT_EQ(r, "<none>");
    }
}

TEST_F(fact_test_req, each_step_answers_and_sends)
{
    // Presence is reported before any step runs: PSTN, mains and battery as 1, GSM as 0. The flags
    // in the answers of test_0, test_6 and test_7 come from these calls.
    for (u32 t : {FACT_HW_PSTN, FACT_HW_MAINS, FACT_HW_BAT}) app_term_fact_test_ind(nullptr, t, 1, nullptr);
    app_term_fact_test_ind(nullptr, FACT_HW_GSM, 0, nullptr);
    {
        // The version strings are written under their mutex, and the block releases it before the
        // first step is requested.
        sys_guard g(SYS_MUTEX_VER);
        snprintf(sys.local_ver.str[SYS_VER_LOADER], sizeof(sys.local_ver.str[0]), "1.02.03");
    }
    snprintf(sys.kernel_id, sizeof(sys.kernel_id), "Linux 5.4.70 #1 Tue");
    dev_add("ALA201", 0, 0, 0, [](app_db_dev_rec_t &r) { snprintf(r.fw_ver_str, sizeof(r.fw_ver_str), "2.10"); });
    vdev_row(0x100000, 1);                      // tamper B active, tamper A not
    vdev_row(0x80000, 0);
    const app_db_dev_rec_t wifi = dev_add("ALA102", 0, 0, 0, [](app_db_dev_rec_t &r) { r.par.wifi.wifi_mode = 1; });
    // The network name and channel that test_8 answers are in this second record, which is tied to
    // the first by its id.
    dev_add("ALA102", 0, wifi.id, 1, [](app_db_dev_rec_t &r) {
        snprintf(r.par.wifi.ap.ap_ssid, sizeof(r.par.wifi.ap.ap_ssid), "PanelAP");
        r.par.wifi.ap.ap_chan = 6;
    });
    static const char *const T0 = "<tlc_ver>1.02.03</tlc_ver><som_ver>V5.04.47</som_ver><car_ver>2.10</car_ver>"
                                  "<ker_ver>Linux 5.4.70 #1 Tue</ker_ver><gsm_present_flg>0</gsm_present_flg>"
                                  "<pstn_present_flg>1</pstn_present_flg><pow_present_flg>1</pow_present_flg>"
                                  "<bat_present_flg>1</bat_present_flg>";
    // The rows run in order on shared state. The call to 5550100 leaves a row in the voice queue
    // and the following hangup must empty it, so these two cannot be swapped. An unknown step or
    // action still gets its type and act echoed, with res 0; step names are case-sensitive, as
    // TEST_0 shows.
    static const struct {
        const char *type, *act, *par_a;
        std::string body;               // the step's own elements
        const char *res, *sent, *vox;   // messages, the voice queue afterwards
    } cases[] = {
        {"test_0", "start", "", T0, "1", "", ""},
        {"test_0", "stop", "", "", "0", "", ""},
        {"test_1", "start", "", "<st>1</st>", "1", "", ""},
        {"test_2", "start", "", "<st>0</st>", "1", "", ""},
        {"test_3", "start", "", "", "1", "", ""},
        {"test_3", "go", "", "", "0", "", ""},
        {"test_4", "start", "", "", "1", "", ""},
        {"test_5", "on", "", "", "1", "out 44 0 1 1111000 0 0", ""},
        {"test_5", "off", "", "", "1", "out 44 0 1 0 0 0", ""},
        {"test_5", "start", "", "", "1", "", ""},
        {"test_5", "blink", "", "", "0", "", ""},
        {"test_6", "start", "", "<pstn_present_flg>1</pstn_present_flg>", "1", "", ""},
        {"test_6", "call", "5", "<pstn_present_flg>1</pstn_present_flg>", "0", "", ""},
        {"test_6", "call", "5550100", "<pstn_present_flg>1</pstn_present_flg>", "1", "", "5550100 dev 1 num 3 type 1"},
        {"test_6", "hangup", "", "<pstn_present_flg>1</pstn_present_flg>", "1", "", ""},
        {"test_7", "start", "", "<gsm_present_flg>0</gsm_present_flg>", "0", "", ""},
        {"test_7", "call", "5550100", "<gsm_present_flg>0</gsm_present_flg>", "0", "", ""},
        {"test_8", "start", "", "<ap>PanelAP</ap><chan>6</chan>", "1", "", ""},
        {"test_10", "start", "", "", "1", "", ""},
        {"test_10", "lowpow", "", "", "1", "pow 140", ""},
        {"test_11", "start", "", "", "0", "", ""},
        {"TEST_0", "start", "", "", "0", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.act + " " + c.par_a);
        EXPECT_EQ(step(c.type, c.act, c.par_a),
                  std::string("<type>") + c.type + "</type><act>" + c.act + "</act>" + c.body + "<res>" + c.res + "</res>");
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(vox_rows(), c.vox);
        // None of the steps in this table may reach the co-processor; test_9, which does, has its
        // own test.
        EXPECT_EQ(psc(), "");
    }
    // without a carrier device its version is left out; without the rows the tamper steps fail
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_dev WHERE subcategory_str = 'ALA201'", nullptr), 1u);
    // The expected 1 means success, not the number of deleted rows: two were inserted above.
    ASSERT_EQ(svc_db_ram_exec("DELETE FROM tbl_exe_vdev_st", nullptr), 1u);
    EXPECT_EQ(el(step("test_0", "start"), "car_ver"), "<none>");
    // With the row gone st is 0 as in the test_2 case above, and only res tells the two apart: 1
    // for an inactive tamper, 0 for a missing state.
    EXPECT_EQ(step("test_1", "start"), "<type>test_1</type><act>start</act><st>0</st><res>0</res>");
    // a Wi-Fi not in access-point mode
    ASSERT_EQ(svc_db_exec(("UPDATE tbl_dev SET ord = 7 WHERE id = " + std::to_string(wifi.id)).c_str(), nullptr), 1u);
    EXPECT_EQ(step("test_8", "start"), "<type>test_8</type><act>start</act><res>0</res>");
}

TEST_F(fact_test_req, audio_steps_go_to_the_audio_service)
{
    // the service is not ready here: each command is refused, and the step answers its result
    static const struct { const char *act, *cmd, *list; } cases[] = {
        {"play", "svc_aud_act cmd: 2,", "req: 34463, par_n: 1 failure"},
        {"rec", "svc_aud_act cmd: 4,", "req: 34463, par_n: 2 failure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.act);
        // Cleared for each case, so the counts below prove that this step issued its command
        // exactly once.
        log.clear();
        EXPECT_EQ(el(step("test_4", c.act), "res"), "0");
        EXPECT_EQ(log.count(c.cmd), 1) << log.all();
        EXPECT_EQ(log.count(c.list), 1) << log.all();
    }
}

TEST_F(fact_test_req, radio_868_test_sends_its_phase_then_the_test_frame)
{
    // The phase request (53) goes first, with 04 for start and 05 for continue. Only an answer of
    // exactly one byte 1 lets the test frame (35) follow, so {0} and {1, 1} both stop after the
    // first request. The two test frames differ only in their eighth data byte, 43 or 86. The flag
    // follows the action, not the result: a continue that fails still leaves it at 1.
    static const struct {
        const char *name, *act;
        std::vector<u8> phase_ans, tx_ans;          // empty: not confirmed
        const char *res, *sent;
        u32 flag;                                   // the 868 MHz flag afterwards
    } cases[] = {
        {"start", "start", {1}, {1}, "1", "53 04 | 35 34 00 00 00 01 02 06 43 01 00", 0},
        {"continue", "continue", {1}, {1}, "1", "53 05 | 35 34 00 00 00 01 02 06 86 01 00", 1},
        {"phase refused", "start", {0}, {1}, "0", "53 04", 0},
        {"phase answered two bytes", "continue", {1, 1}, {1}, "0", "53 05", 1},
        {"phase not confirmed", "start", {}, {1}, "0", "53 04", 0},
        {"transmission refused", "continue", {1}, {0}, "0", "53 05 | 35 34 00 00 00 01 02 06 86 01 00", 1},
        {"transmission not confirmed", "start", {1}, {}, "0", "53 04 | 35 34 00 00 00 01 02 06 43 01 00", 0},
        {"another action", "pause", {1}, {1}, "0", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        psc_ans.clear();
        if (!c.phase_ans.empty()) psc_ans[FACT_PDU_RF_TEST] = c.phase_ans;
        if (!c.tx_ans.empty()) psc_ans[FACT_PDU_RF_TX] = c.tx_ans;
        // Clears the 868 MHz flag that an earlier continue has set; otherwise the cases expecting
        // 0 after it, such as "pause", would prove nothing.
        fact_test_reset();
        EXPECT_EQ(step("test_9", c.act), std::string("<type>test_9</type><act>") + c.act + "</act><res>" + c.res + "</res>");
        EXPECT_EQ(psc(), c.sent);
        EXPECT_EQ(fact_test_868_flg_get(), c.flag);
    }
}

TEST_F(fact_test_req, event_shows_the_step_with_the_transmit_result_as_6_while_continuing)
{
    // Mirrors the payload of the indication: two 32-bit words, then a text field of 64 bytes.
    struct pay_t {
        u32 step, value;
        char text[64];
    };
    auto ev = [&](u32 step, u32 value, const std::string &text) {
        // The text is zeroed first, so a shorter one ends in a null byte. One of 64 characters
        // fills the field and has none.
        pay_t p = {step, value, {}};
        memcpy(p.text, text.data(), std::min(text.size(), sizeof(p.text)));
        ind(TERM_IND_FACT_TEST, &p, sizeof(p));
        auto v = docs();
        // If there is not exactly one document, the count is returned as text, so the search fails
        // and the message shows why.
        return v.size() == 1 ? v[0] : std::to_string(v.size()) + " documents";
    };
    auto body = [](const std::string &act, const std::string &dw, const std::string &str) {
        return "type=\"FACT_TEST\"><act>" + act + "</act><par_dw>" + dw + "</par_dw><par_str>" + str + "</par_str>";
    };
    // Before any continue, step 5 is passed on as 5. The same event gives act 6 after the continue
    // below, and 5 again once start has cleared the flag.
    EXPECT_NE(ev(5, 1, "").find(body("5", "1", "")), std::string::npos);
    step("test_9", "continue");
    static const struct { u32 step, value; std::string text, act; } cases[] = {
        {5, 1, "", "6"},                            // the transmit result during "continue"
        {5, 0, "", "6"},
        {8, 0, "Risposto", "8"},                    // other steps as they are
        {9, 2, "14", "9"},
        {1, 0, std::string(64, 'x'), "1"},          // a text filling its field, unterminated: read within it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        const std::string d = ev(c.step, c.value, c.text);
        EXPECT_NE(d.find(body(c.act, std::to_string(c.value), c.text)), std::string::npos) << d;
        EXPECT_NE(d.find("__com_target_family_web"), std::string::npos) << d;
    }
    step("test_9", "start");
    EXPECT_NE(ev(5, 1, "").find(body("5", "1", "")), std::string::npos);
}

TEST_F(fact_test_req, presence_flags_by_hardware_type)
{
    // The wanted values are indexed by hardware type and build up from row to row, beginning with
    // all flags 0 after the reset in SetUp. Index 0 is no type and stays 0 throughout.
    static const struct { u32 type, value; u32 want[5]; } steps[] = {
        {FACT_HW_PSTN, 1, {0, 1, 0, 0, 0}},
        {FACT_HW_GSM, 1, {0, 1, 1, 0, 0}},
        {FACT_HW_MAINS, 1, {0, 1, 1, 1, 0}},
        {FACT_HW_BAT, 1, {0, 1, 1, 1, 1}},
        {FACT_HW_MAINS, 0, {0, 1, 1, 0, 1}},        // mains gone
        {0, 1, {0, 1, 1, 0, 1}},                    // outside the types: ignored
        {5, 1, {0, 1, 1, 0, 1}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.type);
        // The handler returns 1 for ignored types too, so its result does not tell whether a flag
        // was stored.
        EXPECT_EQ(app_term_fact_test_ind(nullptr, s.type, s.value, nullptr), 1);
        for (u32 t = 0; t < 5; t++) EXPECT_EQ(fact_test_presence_get(t), s.want[t]) << t;
    }
    // Asking for a type far outside the range gives 0.
    EXPECT_EQ(fact_test_presence_get(77), 0u);
}
