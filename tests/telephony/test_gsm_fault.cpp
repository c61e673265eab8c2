// The modem service against a simulated modem that fails on purpose: each scripted fault at each
// step of the bring-up, an SMS, a USSD request and a call ends the operation with a result within
// its time-out, and the same operation works right after.
#include "gsm_env.h"

namespace {
struct fault_kind_t {
    const char *name;
    u32 kind, arg;
    int ok;                         // 1 the operation succeeds, 0 it fails, -1 either (it ends)
};
// The delays stay within the shortest answer time-out of these operations (1 s).
const fault_kind_t fault_kinds[] = {
    {"ERROR", SIM_MODEM_FAULT_ERROR, 0, 0},
    {"+CME ERROR: 100", SIM_MODEM_FAULT_CME, 100, 0},
    {"silence", SIM_MODEM_FAULT_SILENT, 0, 0},
    {"junk", SIM_MODEM_FAULT_JUNK, 0, 0},
    {"a URC first", SIM_MODEM_FAULT_URC, 0, -1},
    {"split answer", SIM_MODEM_FAULT_SPLIT, 300, 1},
    {"late answer", SIM_MODEM_FAULT_DELAY, 600, 1},
};

void fault_arm(const char *cmd, const fault_kind_t &f)
{
    sim_modem_fault_t x;
    x.cmd = cmd;
    x.kind = f.kind;
    x.arg = f.arg;
    x.cnt = 1;
    sim_modem_fault_add(x);
}

int sms_ini(const char *txt)
{
    return svc_gsm_sms_send_ini("+39333", 6, txt, static_cast<u32>(strlen(txt)), 0, 0, 0);
}
}   // namespace

class gsm_fault_env : public gsm_env {
protected:
    void SetUp() override
    {
        gsm_env::SetUp();
        gsm_test::fast_flg = true;
    }
    // Runs an operation to its end; *tics the time it took on the service's tic source.
    template <class F>
    u32 timed_run(F step, u32 *tics)
    {
        u32 t0 = svc_tic_get();
        u32 r = run(step);
        *tics = svc_tic_get() - t0;
        return r;
    }
};

// Every row of the bring-up, each fault once: the 4G modem's table (the kind of a new board), then
// the rows only the 2G modems have. The faulted bring-up ends within its time-out; after it, a
// status poll works, or a power cycle and a new bring-up do.
TEST_F(gsm_fault_env, bring_up_row_faults_end_and_the_next_bring_up_works)
{
    struct row_t {
        const char *cmd;
        u32 tout;                   // tics it may take beyond a clean bring-up
    };
    static const row_t rows_4g[] = {
        {"AT", 300},         {"ATZ", 300},          {"ATV1", 300},         {"ATE0", 300},
        {"AT+CGSN", 600},    {"AT+CGMR", 600},      {"AT+CPIN?", 2400},    {"AT+CPIN=*", 600},
        {"AT+CLIP=1", 300},  {"AT+CMGF=1", 300},    {"AT&D0", 300},        {"AT+QDAI=2", 300},
        {"AT+IFC=2,2", 300}, {"AT+QCFG=*", 300},    {"AT+CSMP=*", 300},    {"AT+COPS=3,0", 2100},
        {"AT+COPS?", 2100},  {"AT+COPS=0,2", 2100},
    }, rows_2g[] = {
        {"AT#CAP=2", 300},    {"AT+FCLASS=8", 300}, {"AT&K0", 300},        {"AT#GAUTH=0", 300},
        {"AT#AUTOATT=1", 300}, {"AT+CLVL=10", 300}, {"AT#HSMICG=2", 300},  {"AT#HFMICG=0", 300},
        {"AT#AUTOBND?", 300}, {"AT#CODEC=0", 300},
    };
    static const struct { u32 kind; const char *rev; const row_t *rows; size_t n; } tables[] = {
        {GSM_HW_V4, "EG91EFBR06A05M4G", rows_4g, std::size(rows_4g)},
        {GSM_HW_V3, "10.00.146", rows_2g, std::size(rows_2g)},
    };
    for (const auto &t : tables) {
        modem_kind(t.kind);
        svc_gsm_install(1);
        svc_gsm_init();
        u32 clean = 0;
        ASSERT_EQ(timed_run([this] { return connect("4821"); }, &clean), 0u);
        for (size_t i = 0; i < t.n; i++)
            for (const auto &f : fault_kinds) {
                const auto &row = t.rows[i];
                SCOPED_TRACE(std::string(row.cmd) + ": " + f.name);
                svc_gsm_install(1);
                svc_gsm_init();                         // the SIM asks for its PIN again
                fault_arm(row.cmd, f);
                u32 tics = 0;
                u32 r = timed_run([this] { return connect("4821"); }, &tics);
                EXPECT_LE(tics, clean + row.tout);
                char id[32];                            // an identity read is never a wrong text
                if (svc_gsm_cgmr_get(id, sizeof(id))) {
                    EXPECT_STREQ(id, t.rev);
                }
                if (svc_gsm_cgsn_get(id)) {
                    EXPECT_STREQ(id, "356938035643809");
                }
                EXPECT_EQ(sim_modem_fault_cnt_get(), 0u);   // the faulted command was sent
                if (f.ok == 1) {
                    EXPECT_EQ(r, 0u);
                }
                if (std::string(row.cmd) == "AT+CPIN=*") {
                    // only the SIM's own refusal counts against the PIN; it is not sent again then
                    EXPECT_EQ(r == SVC_GSM_RES_PIN_KO, f.kind == SIM_MODEM_FAULT_ERROR);
                    if (r == SVC_GSM_RES_PIN_KO) continue;
                }
                if (r != 0) {                           // as the module does: power cycle, bring-up
                    svc_gsm_init();
                    EXPECT_EQ(connect("4821"), 0u);
                }
                EXPECT_EQ(run(svc_gsm_status), 0u);
            }
    }
}

// The SMS steps: the character set, its parameters, the send command's prompt and the network's
// answer to the text. A send disturbed before the prompt leaves the modem in command mode.
TEST_F(gsm_fault_env, sms_step_faults_end_and_the_next_sms_goes)
{
    static const char *const steps[] = {"AT+CSCS=*", "AT+CSMP=*", "AT+CMGS=*", SIM_MODEM_SMS_ANSWER};
    ready(GSM_HW_V3);
    for (const char *step : steps)
        for (const auto &f : fault_kinds) {
            SCOPED_TRACE(std::string(step) + ": " + f.name);
            svc_gsm_cs_set(GSM_CS_UCS2);                // a set change first, so its steps run
            svc_gsm.cs_cur = GSM_CS_IRA;
            size_t before = sim_modem_outbox_get().size();
            fault_arm(step, f);
            ASSERT_EQ(sms_ini("disturbed"), 1);
            u32 tics = 0;
            u32 r = timed_run(svc_gsm_sms_send, &tics);
            EXPECT_LE(tics, 1800u + 200u);
            EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
            if (f.ok >= 0) {
                EXPECT_EQ(r == 0, f.ok == 1);
            }
            if (std::string(step) == "AT+CMGS=*" && f.ok != 1) {
                EXPECT_EQ(sim_modem_outbox_get().size(), before);   // no text went out
            }
            // the next SMS goes, alone: no command became text
            svc_gsm_cs_set(GSM_CS_IRA);
            ASSERT_EQ(sms_ini("next"), 1);
            ASSERT_EQ(run(svc_gsm_sms_send), 0u);
            auto ob = sim_modem_outbox_get();
            ASSERT_FALSE(ob.empty());
            EXPECT_EQ(ob.back().text, "next");
            EXPECT_EQ(run(svc_gsm_status), 0u);
        }
}

// The USSD request's OK and the network's "+CUSD:" line; then the SMS listing.
TEST_F(gsm_fault_env, ussd_and_sms_listing_faults_end_and_the_next_works)
{
    static const struct { const char *step; int ussd; } steps[] = {
        {"AT+CUSD=*", 1}, {SIM_MODEM_USSD_ANSWER, 1}, {"AT+CMGL=\"REC UNREAD\"", 0}, {"AT+CMGL=\"REC READ\"", 0},
    };
    ready(GSM_HW_V3);
    for (const auto &s : steps)
        for (const auto &f : fault_kinds) {
            SCOPED_TRACE(std::string(s.step) + ": " + f.name);
            fault_arm(s.step, f);
            u32 tics = 0;
            if (s.ussd) {
                ASSERT_EQ(svc_gsm_cusd_send_ini("*123#", 5), 1);
                u32 r = timed_run(svc_gsm_cusd_send, &tics);
                EXPECT_LE(tics, 1800u + 200u);
                if (f.ok >= 0) {
                    EXPECT_EQ(r == SVC_GSM_RES_DATA, f.ok == 1);
                }
                char buf[128];
                u32 len = 0;
                svc_gsm_cusd_get(buf, sizeof(buf), &len);
                ASSERT_EQ(svc_gsm_cusd_send_ini("*123#", 5), 1);
                EXPECT_EQ(run(svc_gsm_cusd_send), (u32)SVC_GSM_RES_DATA);
                ASSERT_EQ(svc_gsm_cusd_get(buf, sizeof(buf), &len), 1);
                EXPECT_STREQ(buf, "Credito residuo 5,20 EUR");
            } else {
                ASSERT_EQ(sim_modem_sms_in("+39111", "ARM 1"), 1);
                u32 r = timed_run(svc_gsm_sms_in_check, &tics);
                EXPECT_LE(tics, 300u);
                if (r != SVC_GSM_RES_DATA) {            // the next check reads it
                    EXPECT_NE(f.ok, 1);
                    ASSERT_EQ(run(svc_gsm_sms_in_check), (u32)SVC_GSM_RES_DATA);
                }
                u32 idx = 0;
                char num[32], txt[64];
                EXPECT_EQ(svc_gsm_sms_in_get(&idx, num, sizeof(num), txt, sizeof(txt)), 5u);
                EXPECT_STREQ(txt, "ARM 1");
                ASSERT_EQ(run([idx] { return svc_gsm_sms_del(idx); }), 0u);
                EXPECT_TRUE(sim_modem_store_get().empty());
            }
            EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
        }
}

// The dial command and the call-list poll; after each, a call is answered and hung up.
TEST_F(gsm_fault_env, dial_faults_end_and_the_next_call_works)
{
    static const char *const steps[] = {"ATD*", "AT+CLCC"};
    ready(GSM_HW_V3);
    auto dial_end = [this](u32 *tics) {
        u32 t0 = svc_tic_get();
        u32 r;
        for (;;) {
            r = run(svc_gsm_dial);
            if (r != SVC_GSM_RES_DIALLED && r != GSM_RES_NO_CARRIER) break;
        }
        if (tics) *tics = svc_tic_get() - t0;
        return r;
    };
    for (const char *step : steps)
        for (const auto &f : fault_kinds) {
            SCOPED_TRACE(std::string(step) + ": " + f.name);
            sim_modem_cfg_t c = sim_modem_cfg_get();
            c.call_answer_ms = 2000;
            sim_modem_cfg_set(c);
            fault_arm(step, f);
            ASSERT_EQ(svc_gsm_dial_ini("+39123", 6), 1);
            u32 tics = 0;
            u32 r = dial_end(&tics);
            EXPECT_LE(tics, 600u);
            if (r == SVC_GSM_RES_OK) {
                EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_CALL);
            }
            svc_gsm_hang_up();
            EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
            ASSERT_EQ(svc_gsm_dial_ini("+39123", 6), 1);
            EXPECT_EQ(dial_end(nullptr), (u32)SVC_GSM_RES_OK);
            EXPECT_EQ(svc_gsm_hang_up(), (u32)SVC_GSM_RES_OK);
        }
}

// What the simulated modem itself answers: unknown commands, both forms of a wrong PIN, BUSY after
// the dial's OK, its boot line, and the 2G kinds only at their own speed.
TEST_F(gsm_fault_env, simulated_modem_answers)
{
    modem_kind(GSM_HW_V4);
    svc_gsm_init();
    EXPECT_TRUE(svc_gsm_wait_answ("RDY", 3, 20, 1));       // unasked, once it is up
    static const struct { const char *name; const char *cmd; const char *answ; } cases[] = {
        {"unknown command", "AT+XYZ=1\r", "ERROR"},
        {"known set-up command", "AT+CLIP=1\r", "OK"},
        {"a 2G command on 4G", "AT#GPRS?\r", "ERROR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_gsm_str_put(c.cmd, static_cast<u32>(strlen(c.cmd))), 1);
        EXPECT_TRUE(svc_gsm_wait_answ(c.answ, static_cast<u32>(strlen(c.answ)), 3, 0));
    }
    for (u32 plain : {0u, 1u}) {
        SCOPED_TRACE(plain ? "wrong PIN: ERROR" : "wrong PIN: +CME ERROR: 16");
        sim_modem_cfg_t c = sim_modem_cfg_get();
        c.pin_err_plain = plain;
        sim_modem_cfg_set(c);
        svc_gsm_install(1);
        svc_gsm_init();
        EXPECT_EQ(connect("1111"), (u32)SVC_GSM_RES_PIN_KO);
    }
    sim_modem_cfg_t c = sim_modem_cfg_get();
    c.call_busy = 2;
    c.pin_ena = 0;
    sim_modem_cfg_set(c);
    svc_gsm_install(1);
    svc_gsm_init();
    ASSERT_EQ(connect("4821"), 0u);
    ASSERT_EQ(svc_gsm_str_put("ATD+39123;\r", 11), 1);
    EXPECT_TRUE(svc_gsm_wait_answ("OK", 2, 3, 1));
    EXPECT_TRUE(svc_gsm_wait_answ("BUSY", 4, 3, 1));
    // a 2G modem is mute at any speed but its own
    for (u32 rate : {115200u, 9600u}) {
        SCOPED_TRACE(rate);
        modem_kind(GSM_HW_V3);
        sys.gsm_rate = rate;
        svc_gsm_init();
        ASSERT_EQ(gsm_cmd_put("AT\r"), 1);
        EXPECT_EQ(svc_gsm_wait_answ("OK", 2, 3, 0), rate == 9600 ? 1 : 0);
    }
}
