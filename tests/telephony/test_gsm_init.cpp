// Detection, bring-up and the status poll of the modem service against the simulated modem.
#include "gsm_env.h"
#include "runtime/psc.h"
#include "sim/sim_ctl.h"
#include "store/app_db_dev_int.h"

// The test steps svc_gsm_connect itself, because the passing IMEI and REV results have to be
// counted: each must come exactly once on the way to the final 0.
TEST_F(gsm_env, bring_up_with_pin_reads_identity_and_operator)
{
    modem_kind(GSM_HW_V3);
    svc_gsm_init();
    u32 imei = 0, rev = 0, res;
    // RUN, IMEI and REV all mean that the bring-up is still going on; any other result, 0 or a
    // failure, ends the loop and is judged below.
    while ((res = svc_gsm_connect("4821")) == SVC_GSM_RES_RUN || res == SVC_GSM_RES_IMEI || res == SVC_GSM_RES_REV) {
        imei += res == SVC_GSM_RES_IMEI;
        rev += res == SVC_GSM_RES_REV;
        gsm_test::clock_sleep(gsm_test::near_traffic() ? 1 : 20);
    }
    ASSERT_EQ(res, 0u);
    EXPECT_EQ(imei, 1u);
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_STATUS);
    char buf[32];
    ASSERT_EQ(svc_gsm_cgsn_get(buf), 1);
    EXPECT_STREQ(buf, "356938035643809");
    ASSERT_EQ(svc_gsm_cgmr_get(buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "10.00.146");
    // Preset to a value that is not expected, so a getter that writes nothing fails the check for
    // 2.
    u8 carrier = 9;
    char name[17];
    svc_gsm_ope_get(&carrier, name);
    EXPECT_STREQ(name, "SIMNET");
    EXPECT_EQ(carrier, 2);
    EXPECT_EQ(count_cmd("AT+CPIN=4821"), 1);
    ASSERT_EQ(run(svc_gsm_status), 0u);
    EXPECT_EQ(svc_gsm_csq_val_get(), 20u);
    EXPECT_EQ(svc_gsm_registered_tst(), 1);
}

// Each kind at each speed it may have been left at, and with the kind the device remembers.
TEST_F(gsm_env, detection_finds_kind_and_speed)
{
    // kind and rate set up the simulated modem, rev_flg and prev are the two arguments of the
    // detection, and hw, baud and res are what it must leave in sys and return. A 4G modem left at
    // 115200 or 9600 must end at 460800.
    static const struct { const char *name; u32 kind, rate, rev_flg, prev; u32 hw, baud; int res; } cases[] = {
        {"old 2G: no detection",            1, 0,      0, 0, GSM_HW_V2, 9600,   0},
        {"2G modem from a fresh start",     2, 0,      1, 0, GSM_HW_V3, 9600,   1},
        {"2G modem, device said 4G",        2, 0,      1, 3, GSM_HW_V3, 9600,   1},
        {"4G at 460800",                    3, 460800, 1, 0, GSM_HW_V4, 460800, 1},
        {"4G at 460800, device said 4G",    3, 460800, 1, 3, GSM_HW_V4, 460800, 1},
        {"4G left at 115200",               3, 115200, 1, 0, GSM_HW_V4, 460800, 1},
        {"4G left at 9600, device said 4G", 3, 9600,   1, 3, GSM_HW_V4, 460800, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        modem_kind(c.kind, c.rate);
        // Cleared so that a type left by the row before cannot pass for one found now.
        sys.gsm_hw_type = 0;
        EXPECT_EQ(svc_gsm_hw_detect(c.rev_flg, c.prev), c.res);
        EXPECT_EQ(sys.gsm_hw_type, c.hw);
        EXPECT_EQ(sys.gsm_break_mode, c.hw);
        EXPECT_EQ(sys.gsm_rate, c.baud);
        // sys.gsm_rate is only the service's side of the line; for the 4G modem its own speed is
        // checked too, as both must have moved, for instance from 115200 to 460800.
        if (c.kind == 3) {
            EXPECT_EQ(sim_modem_rate_get(), 460800u);   // "&W" kept the speed
        }
        // left power-cycled at the speed found: the bring-up talks to it
        EXPECT_EQ(connect("4821"), 0u);
        drv_rsc_init(0, 0);
    }
}

TEST_F(gsm_env, bring_up_sim_cases)
{
    // pin_sent counts the "AT+CPIN=" commands of the bring-up under test, and tries is what the
    // SIM has left after it: 3 when no PIN was refused, 2 after one refusal, 0 once blocked.
    static const struct { const char *name; u32 pin_ena, sim, sim_pin_wrong, puk; u32 res; int pin_sent; u32 tries; } cases[] = {
        {"no PIN asked: none sent",        0, 1, 0, 0, 0,                        0, 3},
        {"PIN accepted",                   1, 1, 0, 0, 0,                        1, 3},
        {"wrong PIN: sent once",           1, 1, 1, 0, SVC_GSM_RES_PIN_KO,       1, 2},
        {"SIM asks for its PUK",           1, 1, 0, 1, SVC_GSM_RES_SIM_KO,       0, 0},
        {"no SIM: asked again, then fail", 1, 0, 0, 0, SVC_GSM_RES_SIM_KO,       0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows change the SIM's PIN and use up its tries; without the reset the PUK row would not
        // start from the three tries that its loop uses up.
        sim_modem_reset();
        sim_modem_cfg_t cfg = sim_modem_cfg_get();
        cfg.pin_ena = c.pin_ena;
        cfg.sim_present = c.sim;
        // The SIM's PIN is changed, not the one passed in, so the same connect("4821") serves
        // every row.
        if (c.sim_pin_wrong) cfg.pin = "9999";
        sim_modem_cfg_set(cfg);
        if (c.puk) {                                        // three refusals before: blocked
            modem_kind(GSM_HW_V3);
            svc_gsm_init();
            for (const char *p : {"1111", "2222", "3333"}) {
                svc_gsm_install(1);
                svc_gsm_init();
                connect(p);
            }
            ASSERT_EQ(sim_modem_pin_tries_get(), 0u);
        }
        // The PUK row expects SIM_KO from the connect below, but SIM_KO_AGAIN from the later one
        // that has no install before it, so the service must start here without memory of earlier
        // bring-ups.
        svc_gsm_install(1);
        modem_kind(GSM_HW_V3);
        svc_gsm_init();
        // The PUK row has already sent three PINs to block the SIM; they must not count in its
        // expected 0.
        sim_modem_cmds_clear();
        EXPECT_EQ(connect("4821"), c.res);
        EXPECT_EQ(count_cmd("AT+CPIN="), c.pin_sent);
        EXPECT_EQ(sim_modem_pin_tries_get(), c.tries);
        if (!c.sim) {
            EXPECT_EQ(count_cmd("AT+CPIN?"), 6);        // asked 5 times more
        }
        if (c.res == SVC_GSM_RES_PIN_KO) {
            // the same PIN is never sent again: the SIM keeps its tries
            svc_gsm_init();
            // Only svc_gsm_init ran since the refusal, not svc_gsm_install, so the service still
            // knows the refused PIN. The command log was not cleared either: the count of 1 below
            // is the first bring-up's command.
            EXPECT_EQ(connect("4821"), (u32)SVC_GSM_RES_PIN_KO);
            EXPECT_EQ(count_cmd("AT+CPIN="), 1);
            EXPECT_EQ(sim_modem_pin_tries_get(), 2u);
            // a new PIN from the configuration is tried
            sim_modem_cfg_t k = sim_modem_cfg_get();
            k.pin = "4321";
            sim_modem_cfg_set(k);
            svc_gsm_init();
            EXPECT_EQ(connect("4321"), 0u);
        }
        if (c.puk) {
            svc_gsm_init();
            EXPECT_EQ(connect("4821"), (u32)SVC_GSM_RES_SIM_KO_AGAIN);
        }
        drv_rsc_init(0, 0);
    }
}

TEST_F(gsm_env, bring_up_waits_for_operator_and_band)
{
    sim_modem_cfg_t cfg = sim_modem_cfg_get();
    cfg.cops_search_cnt = 4;                                // still searching for 8 s
    cfg.autobnd = 0;
    cfg.ope_code = "222015";                                // six digits: index unchanged
    sim_modem_cfg_set(cfg);
    modem_kind(GSM_HW_V3);
    svc_gsm_init();
    // Setting the band ends this bring-up with a result of its own, not 0; the connect after the
    // next init is the one that succeeds.
    EXPECT_EQ(connect("4821"), (u32)SVC_GSM_RES_BAND_SET);
    EXPECT_EQ(count_cmd("AT+COPS?"), 6);
    EXPECT_EQ(count_cmd("AT#AUTOBND=1"), 1);
    u8 carrier = 9;
    svc_gsm_ope_get(&carrier, nullptr);
    // The caller's 9 is overwritten: what stays unchanged is the index the service holds, still 0
    // here.
    EXPECT_EQ(carrier, 0);
    svc_gsm_init();                                         // band on now
    EXPECT_EQ(connect("4821"), 0u);
    // the 4G modem never asks for the band
    sim_modem_cmds_clear();
    modem_kind(GSM_HW_V4);
    svc_gsm_init();
    EXPECT_EQ(connect("4821"), 0u);
    // This holds only because the log was cleared after the 2G bring-ups, which sent
    // "AT#AUTOBND=1".
    EXPECT_EQ(count_cmd("AT#"), 0);
    EXPECT_EQ(count_cmd("AT+QCFG=\"gprsattach\",1"), 1);
}

TEST_F(gsm_env, mute_modem_and_status_poll)
{
    modem_kind(GSM_HW_V3);
    sim_modem_unplug(1);
    svc_gsm_init();
    EXPECT_EQ(connect("4821"), (u32)SVC_GSM_RES_NO_ANSWER);
    sim_modem_unplug(0);
    // Registration needs a usable signal as well as the network's word: creg 1 with csq 99 or 0
    // gives an error and counts as not registered.
    static const struct { const char *name; u32 creg, csq; u32 res; int reg; } cases[] = {
        {"home network",     1, 20, 0, 1},
        {"roaming",          5, 31, 0, 1},
        {"searching",        2, 20, SVC_GSM_RES_ERR, 0},
        {"no signal figure", 1, 99, SVC_GSM_RES_ERR, 0},
        {"signal 0",         1, 0,  SVC_GSM_RES_ERR, 0},
    };
    svc_gsm_init();
    ASSERT_EQ(connect("4821"), 0u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_modem_cfg_t cfg = sim_modem_cfg_get();
        cfg.creg = c.creg;
        cfg.csq = c.csq;
        sim_modem_cfg_set(cfg);
        EXPECT_EQ(run(svc_gsm_status), c.res);
        EXPECT_EQ(svc_gsm_registered_tst(), c.reg);
        // The figure is stored even when the poll fails, so 99 and 0 are read back as they came.
        EXPECT_EQ(svc_gsm_csq_val_get(), c.csq);
        // An answered poll returns to idle even with an error result; only the silent modem below
        // leaves the state at STATUS.
        EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_IDLE);
    }
    sim_modem_unplug(1);                                    // silent: 12, poll due again
    EXPECT_EQ(run(svc_gsm_status), (u32)SVC_GSM_RES_TOUT);
    EXPECT_EQ(svc_gsm_state_get(), SVC_GSM_ST_STATUS);
}

// The simulated board as a new one comes: the co-processor's configuration names the fitted modem,
// detection finds it at its speed, and the SIM takes a new communicator's default PIN. The control
// command that fits another modem changes what the co-processor says.
TEST_F(gsm_env, a_new_boards_defaults_bring_the_modem_up)
{
    // The defaults row must stay first: nothing in the loop puts the board back, so a modem fitted
    // by a control command stays for the rows after it.
    static const struct { const char *name; const char *ctl; u32 hw, rate; } cases[] = {
        {"defaults: the 4G modem",    nullptr,        GSM_HW_V4, 460800},
        {"the old 2G modem fitted",   "modem kind 1", GSM_HW_V2, 9600},
        {"the later 2G modem fitted", "modem kind 2", GSM_HW_V3, 9600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ctl) {
            EXPECT_EQ(sim_ctl_exec(c.ctl), "ok\n");
        }
        u8 cfg[8] = {}, n = 0;
        ASSERT_EQ(mod_psc_pdu_req_cfm(PSC_PDU_CFG_HW_RD, nullptr, 0, cfg, sizeof(cfg), &n), 1);
        ASSERT_GE(n, 2);
        EXPECT_EQ(cfg[0] & 0x02, 0x02);                 // a modem is fitted
        svc_gsm_install(1);
        sys.gsm_hw_type = 0;
        // Bit 3 of the first byte becomes rev_flg: 0x0A gives 1, while 0x02 gives 0, the value
        // with which the detection test expects GSM_HW_V2 and a return of 0.
        svc_gsm_hw_detect((cfg[0] >> 3) & 1, 0);
        EXPECT_EQ(sys.gsm_hw_type, c.hw);
        EXPECT_EQ(sys.gsm_rate, c.rate);
        EXPECT_EQ(connect(APP_DB_DEV_GSM_PIN_DEF), 0u);
        EXPECT_EQ(count_cmd(std::string("AT+CPIN=") + APP_DB_DEV_GSM_PIN_DEF), 1);
        // Each row expects exactly one PIN command, so the log is emptied before the next;
        // otherwise the second row would count 2.
        sim_modem_cmds_clear();
        drv_rsc_init(0, 0);
    }
}
