// e2e: SMS commands through the simulated modem of the real process (run at ten times its pace),
// one panel for the whole table. Commands of a direct user arm, disarm, report
// the state and the credit, refuse remote management while the cloud is off, and query and switch a
// relay and a wired output by name; other senders are ignored; an SMS at index 123 and one whose
// delete fails run once.
#include <regex>
#include "e2e_panel.h"

namespace {
constexpr const char *ANN = "+393331112222";         // direct user: arms areas 1 and 3, disarms all

class e2e_sms_cmd : public e2e::installed_panel {
protected:
    int relay_id = 0;
    // The answers the modem has sent to ANN, in order.
    std::vector<std::string> answers()
    {
        std::vector<std::string> v;
        std::istringstream in(e2e::ctl(p, "modem outbox"));
        for (std::string l; std::getline(in, l);) {
            // "<number> <cs> <ref>/<seq>/<tot> <text>"
            std::smatch m;
            if (std::regex_match(l, m, std::regex("(\\S+) \\S+ \\S+ (.*)")) && m[1] == ANN) v.push_back(m[2]);
        }
        return v;
    }
    std::string last_answer()
    {
        auto v = answers();
        return v.empty() ? "" : v.back();
    }
    // Sends an SMS (index 0: the first free) and waits for the answer count to reach n.
    bool sms_answered(const std::string &from, const std::string &text, size_t n, u_int32_t idx = 0)
    {
        ctl("sms " + from + " \"" + text + "\"" + (idx ? " " + std::to_string(idx) : ""));
        return e2e::wait_until([&] { return answers().size() >= n; }, 30000);
    }
    int cmd_cnt(const std::string &prefix)
    {
        std::istringstream in(e2e::ctl(p, "modem cmds"));
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool inbox_empty() { return e2e::ctl(p, "modem inbox") == "ok\n"; }
};
}   // namespace

TEST_F(e2e_sms_cmd, commands_of_a_direct_user_by_sms)
{
    ASSERT_TRUE(e2e::sql_exec(db(),
        "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, cloud_ena_flg = 0;"
        "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, sms_msk, vox_msk, cld_msk, direct_flg, "
        "reset_pwd_flg, role, area_ins_msk, area_dis_msk, area_grp_msk, area_grp_flg, app_ena_flg, email_ena_flg) VALUES "
        "(0, 1, '246810', 'Ann', '+393331112222', 0, 0, 0, 1, 0, 3, 5, 15, 15, 0, 0, 0),"
        "(0, 1, '246811', 'Bob', '+393334445555', 0, 0, 0, 0, 0, 3, 15, 15, 15, 0, 0, 0),"
        "(0, 0, '246812', 'Cid', '+393336667777', 0, 0, 0, 1, 0, 3, 15, 15, 15, 0, 0, 0);"
        // the wired board's interface with its first relay output "ONDA" (remote controlled)
        "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, sn_str, ord, area_msk, cfg_flg) "
        "VALUES (0, 1, 'ALARM', 'ALA020', '0x01', 'Wired', 'WIRE', 0, 15, 0);"
        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = 'WIRE';"
        "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, sn_str, ord, area_msk, cfg_flg, parent_id) "
        "SELECT 0, 1, 'ALARM', 'ALA020', '0x01', 'ONDA', 'WIRE9', 9, 1, 0, id FROM tbl_dev WHERE sn_str = 'WIRE';"
        "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, area_msk, cfg_flg) "
        "VALUES (0, 1, 'ALARM', 'ALA019', 'Relay1', '00004301', 0, 1, 0);"
        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '00004301';"));
    dev_par_add("WIRE9", {{130, 5}, {146, 2}});
    relay_id = dev_par_add("00004301", {{40, 1}, {136, 2}, {145, 2}});
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wire board\n");
    p.start({"--sim-modem-fast", "10"});                // the modem and its waits at ten times their pace
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    ctl("radio add 4301 relay");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 120000)) << p.out();

    // the table: each SMS of the direct user and its answer
    static const struct { const char *text, *answer; } cmds[] = {
        {"on 12", "ON 1 OK"},                               // area 2 is not the user's
        {"ON1", "ON 1 OK"},                                 // arms nothing more
        {"OFF", "OFF OK"},
        {"C?", "OFF OK"},
        {"?", "Credito residuo 5,20 EUR"},                  // the USSD's answer
        {"TLG ON", "TLG ON KO"},                            // the cloud is off
        {"relay1 ?", "Relay1 OFF OK"},                      // the relay's own answer
        {"RELAY1 ON", "Relay1 ON OK"},
        {"ONDA ON", "ONDA ON OK"},
    };
    size_t n = 0;
    for (const auto &c : cmds) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(sms_answered(ANN, c.text, ++n)) << ctl("modem outbox") << p.out();
        EXPECT_EQ(last_answer(), c.answer);
    }
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4301 rx").find("relay on") != std::string::npos; }, 20000))
        << ctl("radio 4301 rx");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("wire out").find("out 0 on") != std::string::npos; }, 20000)) << ctl("wire out");

    // index 123: run once and deleted by its whole index
    ASSERT_TRUE(sms_answered(ANN, "ON", ++n, 123)) << ctl("modem outbox");
    EXPECT_EQ(last_answer(), "ON 13 OK");
    EXPECT_TRUE(e2e::wait_until([&] { return inbox_empty(); }, 20000)) << ctl("modem inbox");
    EXPECT_GE(cmd_cnt("AT+CMGD=123"), 1);
    // other senders: an unknown number, a user without direct_flg, a disabled user, the carrier's
    // number with no credit check waiting; each "OFF" is read and deleted, nothing is done
    for (const char *from : {"+393339990000", "+393334445555", "+393336667777", "4242"}) ctl(std::string("sms ") + from + " OFF");
    EXPECT_TRUE(e2e::wait_until([&] { return inbox_empty(); }, 30000)) << ctl("modem inbox");
    // a delete the modem refuses: the SMS stays and is read again without running again
    ctl("modem fault AT+CMGD=* error 0");
    const int del0 = cmd_cnt("AT+CMGD=");
    ASSERT_TRUE(sms_answered(ANN, "C?", ++n)) << ctl("modem outbox");
    EXPECT_EQ(last_answer(), "ON 13 OK");                   // still armed: the others did nothing
    ctl("item 72 01");                                      // the ring line again: another read
    EXPECT_TRUE(e2e::wait_until([&] { return cmd_cnt("AT+CMGD=") >= del0 + 2; }, 20000)) << ctl("modem cmds");
    ctl("modem fault clear");
    ctl("item 72 01");
    EXPECT_TRUE(e2e::wait_until([&] { return inbox_empty(); }, 20000)) << ctl("modem inbox");
    ASSERT_TRUE(sms_answered(ANN, "OFF", ++n)) << ctl("modem outbox");
    EXPECT_EQ(answers().size(), n) << ctl("modem outbox");     // the refused one was not answered twice
    EXPECT_EQ(last_answer(), "OFF OK");

    // logged: the direct user's SMS only
    const std::string logs = stop_and_read("SELECT COUNT(*) FROM tbl_log WHERE eve = 40");
    EXPECT_EQ(logs, std::to_string(n) + "\n");
}
