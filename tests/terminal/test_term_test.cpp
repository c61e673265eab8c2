// The TEST request: what each type and action sends and answers, the last occurrence of an element
// winning, and who may ask for which.
#include "terminal/term_page_env.h"

// Runs the TEST request through the page fixture and checks both the XML answer and the messages
// it leaves for other modules. One table runs as installer and compares the answer, the sent
// messages and the play attempt in the log. The other changes the role and looks at whether a
// result came back, and that a refusal sent nothing. Both read the traffic through test_sent,
// which also empties the list, so a case reads its messages before the next one starts.
class test_req : public page_env {
protected:
    // The messages to MOD_RF and MOD_CEN since the last call: "dest eve size words", " | " between.
    static std::string test_sent(void)
    {
        // The returned documents are dropped here; the call is made for its effect alone, before
        // others is read.
        docs();
        std::string out;
        for (const auto &m : others) {
            if (m.dest != MOD_RF && m.dest != MOD_CEN) continue;
            char t[96];
            // The identity write is judged by the words at bytes 480, 484 and 488, the last three
            // of its 492 bytes (488 + 4 = 492). Every other message is told by its first word.
            if (m.eve == MOD_EVE_RF_ID_WR)
                snprintf(t, sizeof(t), "rf %u %zu %X %X %X", m.eve, m.par.size(), m.u32_at(480), m.u32_at(484), m.u32_at(488));
            else snprintf(t, sizeof(t), "%s %u %zu %u", m.dest == MOD_RF ? "rf" : "cen", m.eve, m.par.size(), m.u32_at(0));
            out += (out.empty() ? "" : " | ") + std::string(t);
        }
        // Without this the next case would report these messages again as its own.
        others.clear();
        return out;
    }
};

TEST_F(test_req, each_type_sends_its_request_and_answers)
{
    // The installer may use every type and action of the table, so no answer below is a refusal
    // for want of rights.
    as(UTIL_PNL_USER_ROLE_INST);
    others.clear();
    const struct { std::string body, answer, sent; u32 vox; } cases[] = {
        // the player's own result: the audio service is not ready here, so the play is refused
        {"<type>SIR</type><par>VOX</par>", "<act></act><type>SIR</type><res>0</res>", "", 1},
        {"<type>SIR</type><par>BELL</par>", "<act></act><type>SIR</type><res>0</res>", "", 0},
        {"<type>MAC</type><act>LOAD</act>", "<act>LOAD</act><type>MAC</type><res>1</res>", "rf 83 492 0", 0},
        {"<type>MAC</type><act>SAVE</act><par>1A</par><par2>FF</par2>", "<act>SAVE</act><type>MAC</type><res>1</res>",
         "rf 84 492 1A 0 FF", 0},
        {"<type>MAC</type><act>SAVE</act><par>ff</par><par>1a</par>", "<act>SAVE</act><type>MAC</type><res>1</res>",
         "rf 84 492 1A 0 0", 0},                                             // the last "par" wins
        {"<type>RF</type><act>START</act>", "<act>START</act><type>RF</type><res>1</res>", "cen 10 972 1", 0},
        {"<type>RF</type><act>STOP</act>", "<act>STOP</act><type>RF</type><res>1</res>", "cen 10 972 0", 0},
        {"<type>RF</type><act>PAUSE</act>", "<act>PAUSE</act><type>RF</type><res>0</res>", "", 0},
        {"<type>CEN_SN</type>", "<act></act><type>CEN_SN</type><res>0</res>", "", 0},
        {"<x><type>MAC</type></x><type>RF</type><act>START</act>", "<act>START</act><type>RF</type><res>1</res>",
         "cen 10 972 1", 0},
        {"", "<act></act><type></type><res>0</res>", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        log.clear();
        EXPECT_EQ(ask("TEST", c.body), c.answer);
        EXPECT_EQ(test_sent(), c.sent);
        // The log was cleared before the request, so the count belongs to this case alone: 1 for
        // VOX, 0 for all the others.
        EXPECT_EQ(log.count("app_vox_local_play: par=10000"), static_cast<int>(c.vox)) << log.all();
    }
}

TEST_F(test_req, identity_write_and_radio_log_need_an_installer)
{
    // Role 0 means nobody logged in. In the last two rows the nested element comes last and so
    // decides: LOAD followed by a nested SAVE is judged as SAVE and refused to role 0.
    const struct { const char *body; u32 role; bool ok; } cases[] = {
        {"<type>SIR</type><par>VOX</par>", 0, true},
        {"<type>MAC</type><act>LOAD</act>", 0, true},
        {"<type>MAC</type><act>SAVE</act><par>1A</par>", 0, false},
        {"<type>MAC</type><act>SAVE</act><par>1A</par>", UTIL_PNL_USER_ROLE_POWERUSER, false},
        {"<type>MAC</type><act>SAVE</act><par>1A</par>", UTIL_PNL_USER_ROLE_INST, true},
        {"<type>RF</type><act>START</act>", UTIL_PNL_USER_ROLE_USER, false},
        {"<type>RF</type><act>START</act>", UTIL_PNL_USER_ROLE_INST, true},
        // the checked words are the ones the handler acts on
        {"<type>MAC</type><act>LOAD</act><x><act>SAVE</act></x>", 0, false},
        {"<type>SIR</type><x><type>RF</type></x><act>START</act>", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.body) + " " + std::to_string(c.role));
        as(c.role);
        others.clear();
        const std::string r = ask("TEST", c.body);
        // A refusal carries no "res" element, while a handler that ran gives one even when its
        // result is 0, so the presence of the element tells the two apart.
        EXPECT_EQ(r.find("<res>") != std::string::npos, c.ok) << r;
        const std::string sent = test_sent();
        if (!c.ok) {
            EXPECT_EQ(sent, "");
        }
    }
}
