// The simulated modem inside the real panel process: it comes up with the simulated board and is
// driven through the control socket.
#include <cstdio>
#include <sys/wait.h>
#include "e2e_panel.h"

using e2e::panel_proc;

namespace {
struct modem_res_t {
    int code;
    std::string out;
};

modem_res_t modem_sim(const panel_proc &p, const std::string &args)
{
    modem_res_t r = {-1, ""};
    r.out = e2e::ctl(p, args, &r.code);
    return r;
}
}   // namespace

TEST(e2e_modem, control_commands_drive_the_simulated_modem)
{
    panel_proc p;
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    // the co-processor names the fitted modem: the later kinds, found by detection
    EXPECT_TRUE(p.wait_log("PSC_PDU_CFG_HW_RD val: 0x0b")) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 5000));
    modem_res_t r = modem_sim(p, "help");
    EXPECT_NE(r.out.find("modem kind|sms|ring"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sms <number> <text>"), std::string::npos) << r.out;
    r = modem_sim(p, "modem state");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("powered 0 cs IRA pin_tries 3"), std::string::npos) << r.out;     // nobody switched it on
    EXPECT_EQ(modem_sim(p, "sms +39111 \"ARM 1234\"").code, 0);
    EXPECT_EQ(modem_sim(p, "modem sms +39222 DISARM 123").code, 0);
    EXPECT_EQ(modem_sim(p, "modem sms +39333 again 123").code, 1);                          // index in use
    r = modem_sim(p, "modem inbox");
    EXPECT_NE(r.out.find("1 unread +39111 ARM 1234\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("123 unread +39222 DISARM\n"), std::string::npos) << r.out;
    for (const char *c : {"modem signal 12", "modem reg 5", "modem pin 0000", "modem kind 2", "modem unplug on", "modem hangup"})
        EXPECT_EQ(modem_sim(p, c).code, 0) << c;
    EXPECT_EQ(modem_sim(p, "modem signal 40").code, 1);
    EXPECT_EQ(modem_sim(p, "modem kind 4").code, 1);
    EXPECT_EQ(modem_sim(p, "modem outbox").out, "ok\n");
    // scripted faults and the modem's other failure modes
    for (const char *c : {"modem fault AT+CSQ error 2", "modem fault AT+CPIN=* cme 16", "modem fault sms-answer delay 500",
                          "modem fault AT+CGSN split 100 0", "modem fault AT+CSQ none", "modem fault clear", "modem pinerr plain",
                          "modem busy after", "modem boot none"})
        EXPECT_EQ(modem_sim(p, c).code, 0) << c;
    for (const char *c : {"modem fault AT+CSQ cme", "modem fault AT+CSQ bogus", "modem fault AT+CSQ delay x", "modem busy maybe"})
        EXPECT_EQ(modem_sim(p, c).code, 1) << c;
    p.signal(SIGTERM);                                        // the modem thread ends with the board
    EXPECT_TRUE(p.wait_exit(30000)) << p.out();
    EXPECT_EQ(p.status, 0) << p.out();
}
