// Voice calls of the modem service against the simulated modem, and the line switching through
// the simulated co-processor.
#include "gsm_env.h"

namespace {
// Dials and polls like the caller does; the results seen on the way, then the last one.
u32 dial_until_end(const char *num, std::vector<u32> *seen)
{
    if (!svc_gsm_dial_ini(num, static_cast<u32>(strlen(num)))) return 99;
    for (;;) {
        u32 r = svc_gsm_dial();
        if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT && (seen->empty() || seen->back() != r)) seen->push_back(r);
        if (r != SVC_GSM_RES_RUN && r != SVC_GSM_RES_WAIT && r != SVC_GSM_RES_DIALLED && r != GSM_RES_NO_CARRIER) return r;
        gsm_test::clock_sleep(gsm_test::near_traffic() ? 1 : 20);
    }
}
}   // namespace

TEST_F(gsm_env, outgoing_call_answered_busy_unanswered)
{
    static const struct { const char *name; u32 answer_ms, busy; u32 res; const char *end; } cases[] = {
        {"answered after 20 s", 20000, 0, SVC_GSM_RES_OK, ""},
        {"busy",                0,     1, GSM_RES_BUSY, "busy"},
        {"never answered",      0,     0, SVC_GSM_RES_ERR, "no answer"},
    };
    ready(GSM_HW_V3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_modem_cfg_t cfg = sim_modem_cfg_get();
        cfg.call_answer_ms = c.answer_ms;
        cfg.call_busy = c.busy;
        sim_modem_cfg_set(cfg);
        std::vector<u32> seen;
        u32 t0 = svc_tic_get();
        EXPECT_EQ(dial_until_end("+39123456", &seen), c.res);
        auto calls = sim_modem_calls_get();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().number, "+39123456");
        if (c.res == SVC_GSM_RES_OK) {
            EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_CALL);
            EXPECT_EQ(seen.front(), (u32)SVC_GSM_RES_DIALLED);
            u32 took = svc_tic_get() - t0;
            EXPECT_GE(took, 200u);
            EXPECT_LE(took, 225u);                               // found within about a second
            EXPECT_EQ(svc_gsm_phone(), (u32)SVC_GSM_RES_RUN);
            sim_modem_remote_hang_up();
            u32 r = run(svc_gsm_phone);
            EXPECT_EQ(r, (u32)GSM_RES_NO_CARRIER);
            EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
        } else {
            EXPECT_EQ(calls.back().end, c.end);
            EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
        }
    }
    EXPECT_EQ(svc_gsm_dial_ini("123;\rAT", 7), 0);              // no command inside a number
}

// A dial whose result is lost or is one a voice call cannot have (CONNECT: data mode): escaped and
// hung up, then AT answered, before the caller's next command; the call is over at the modem.
TEST_F(gsm_env, a_dial_without_its_result_is_escaped_and_hung_up)
{
    static const struct { const char *name; u32 kind; std::string text; u32 res; } cases[] = {
        {"silence", SIM_MODEM_FAULT_SILENT, "", SVC_GSM_RES_TOUT},
        {"junk", SIM_MODEM_FAULT_JUNK, "", SVC_GSM_RES_TOUT},
        {"CONNECT", SIM_MODEM_FAULT_ANSWER, "\r\nCONNECT\r\n", GSM_RES_CONNECT},
    };
    ready(GSM_HW_V3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_modem_cfg_t cfg = sim_modem_cfg_get();
        cfg.call_answer_ms = 0;
        cfg.call_drop_ms = 120000;                          // no network answer within the dial's wait
        sim_modem_cfg_set(cfg);
        sim_modem_fault_t f{"ATD*", c.kind, 0, 1};
        f.text = c.text;
        sim_modem_fault_add(f);
        sim_modem_cmds_clear();
        ASSERT_EQ(svc_gsm_dial_ini("+39123456", 9), 1);
        EXPECT_EQ(run(svc_gsm_dial), c.res);
        EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
        EXPECT_EQ(sim_modem_cmds_get(), (std::vector<std::string>{"ATD+39123456;", "ATH", "AT"}));
        EXPECT_EQ(sim_modem_calls_get().back().end, "hung up");
    }
}

TEST_F(gsm_env, incoming_call_with_caller_id_and_withheld)
{
    static const struct { const char *name; const char *num; } cases[] = {
        {"caller id", "+393471234567"},
        {"withheld", ""},
    };
    ready(GSM_HW_V3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_modem_ring(c.num);
        ASSERT_EQ(run(svc_gsm_ring), 0u);
        char buf[140];
        u32 len = 99;
        ASSERT_EQ(svc_gsm_cli_get(buf, sizeof(buf), &len), 1);
        EXPECT_EQ(std::string(buf, len), c.num);
        ASSERT_EQ(run(svc_gsm_ring_answ), 0u);
        EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_CALL);
        EXPECT_EQ(svc_gsm_hang_up(), 0u);
        EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
        EXPECT_EQ(sim_modem_calls_get().back().end, "hung up");
    }
    // no ring at all: 12 after 30 s
    EXPECT_EQ(run(svc_gsm_ring), (u32)SVC_GSM_RES_TOUT);
}

TEST_F(gsm_env, line_switching_and_codec)
{
    ready(GSM_HW_V3);
    sim_psc_log_clear();
    sim_modem_cmds_clear();
    EXPECT_EQ(gsm_off_hook(1, 0, 0), 1);
    EXPECT_EQ(gsm_off_hook(0, 0, 0), 1);
    std::vector<std::string> reqs;
    for (const auto &l : sim_psc_log_get()) {
        auto p = l.find(" req ");
        if (p != std::string::npos) reqs.push_back(l.substr(p + 5));
    }
    EXPECT_EQ(reqs, (std::vector<std::string>{"11 00", "9 01", "18 00", "14 000501", "19 00", "18 00", "9 00", "11 01"}));
    EXPECT_EQ(sim_modem_cmds_get(), (std::vector<std::string>{"AT#CODEC=1", "AT#HFMICG=0", "AT#CODEC=0", "AT#HFMICG=0"}));
    // the 4G modem: only "AT"
    modem_kind(GSM_HW_V4);
    svc_gsm_init();
    ASSERT_EQ(connect("4821"), 0u);
    ASSERT_EQ(run(svc_gsm_status), 0u);
    sim_modem_cmds_clear();
    EXPECT_EQ(run([] { return svc_gsm_audio_voice_set(0); }), 0u);
    EXPECT_EQ(sim_modem_cmds_get(), (std::vector<std::string>{"AT", "AT"}));
    // a co-processor that refuses the line: no call
    sim_psc_fault_set(11, SIM_PSC_FAULT_BADCODE, 0);
    EXPECT_EQ(gsm_off_hook(1, 0, 1), 0);
    sim_psc_fault_set(11, SIM_PSC_FAULT_NONE, 0);
}
