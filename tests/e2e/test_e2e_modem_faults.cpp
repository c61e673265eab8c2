// e2e: faults of the simulated modem against the real process (the modem at ten times its pace).
// A socket dial whose answer is lost once leaves no command text in the receiving centre's socket,
// and the alarm after it reaches the user by SMS and the centre by its report; an SMS the panel
// cannot take (303 characters) holds up none of its sender's next commands; a listing that shows
// index 0 twice, the second time with a broken status and no time, runs its SMS once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <regex>
#include <sstream>
#include "e2e_panel.h"

namespace {
constexpr const char *ANN = "+393331112222";         // direct user: arms and disarms all areas

// A loopback port free at the time of the call (TCP), for the simulated centre.
int free_port(void)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof(a);
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

std::string hex_of(const std::string &s)
{
    std::string o;
    char h[3];
    for (unsigned char c : s) {
        snprintf(h, sizeof(h), "%02X", c);
        o += h;
    }
    return o;
}

class e2e_modem_faults : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(),
            "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1, cloud_ena_flg = 0;"
            "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, sms_msk, vox_msk, cld_msk, direct_flg, "
            "reset_pwd_flg, role, area_ins_msk, area_dis_msk, area_grp_msk, area_grp_flg, app_ena_flg, email_ena_flg) VALUES "
            "(0, 1, '246810', 'Ann', '+393331112222', -1, 0, 0, 1, 0, 3, 15, 15, 15, 0, 0, 0);"));
    }
    void TearDown() override
    {
        if (p.pid > 0) e2e::ctl(p, "vig stop");         // the centre's thread ends before the panel
        installed_panel::TearDown();
    }
    void start(const std::string &init)
    {
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), init);
        p.start({"--sim-modem-fast", "10"});
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
        ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 120000)) << p.out();
    }
    std::vector<std::string> cmds(void)
    {
        std::vector<std::string> v;
        std::istringstream in(e2e::ctl(p, "modem cmds"));
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
    int cmd_cnt(const std::string &prefix)
    {
        int n = 0;
        for (const auto &c : cmds()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
    // The answers the modem has sent to ANN, in order.
    std::vector<std::string> answers(void)
    {
        std::vector<std::string> v;
        std::istringstream in(e2e::ctl(p, "modem outbox"));
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (std::regex_match(l, m, std::regex("(\\S+) \\S+ \\S+ (.*)")) && m[1] == ANN) v.push_back(m[2]);
        }
        return v;
    }
    int logs(int eve, int res = -1)
    {
        return std::stoi("0" + e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = " + std::to_string(eve) +
                                                  (res < 0 ? "" : " AND res = " + std::to_string(res))));
    }
};
}   // namespace

TEST_F(e2e_modem_faults, a_lost_socket_dial_answer_costs_one_try_and_not_the_modem)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    // no Wi-Fi station: the IP channel's reports go over the 2G modem's socket
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    ASSERT_FALSE(wifi.empty());
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '3');"));
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
        "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
        "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, -1, 255, 255, 255, "
        "1, '1234', 0, '', '', 0, 2130706433, " + std::to_string(port) + ", '', 0, 255, 'centre', 1, '', 0, 0);"));
    for (const auto &d : {std::make_pair("ALA007", "0A0B0C0E"), std::make_pair("ALA009", "00005001")})
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, "
            "name_str, sn_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '") + d.first + "', '', 'dev " + d.second + "', '" +
            d.second + "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + d.second + "';"));
    dev_par_add("0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});         // key 1 arms area 1
    dev_par_add("00005001", {{58, 1}, {59, 2}});                            // a detector, instant
    start("modem kind 2\nradio add 0A0B0C0E keyfob\nradio add 5001 detector\n");
    ctl("vig start " + std::to_string(port) + " " + std::to_string(free_port()));
    ctl("vig account 1234");
    // the arming report's socket dial: connected, its CONNECT lost
    ctl("modem fault AT#SKTD=* silent 1");
    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    // escaped and AT answered before the disconnect, which reaches the modem as a command
    const auto escaped = [&] {
        const auto v = cmds();
        auto d = std::find_if(v.begin(), v.end(), [](const std::string &c) { return c.rfind("AT#SKTD=", 0) == 0; });
        return d != v.end() && std::find(d, v.end(), "AT#GPRS=0") != v.end();
    };
    ASSERT_TRUE(e2e::wait_until(escaped, 60000)) << ctl("modem cmds");
    {
        const auto v = cmds();
        auto d = std::find_if(v.begin(), v.end(), [](const std::string &c) { return c.rfind("AT#SKTD=", 0) == 0; });
        auto g = std::find(d, v.end(), "AT#GPRS=0");
        EXPECT_NE(std::find(d, g, "AT"), g) << ctl("modem cmds");
    }
    // the alarm after it: the user's SMS, and its report acknowledged by the centre
    ctl("radio 5001 alarm");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("modem outbox").find("dev 00005001") != std::string::npos; }, 60000))
        << ctl("modem outbox") << e2e::ctl(p, "queue sms");
    const std::regex alarm_acked("tcp SIA-DCS [0-9]+ #1234 plain \\[#1234\\|NBA[0-9]*\\] \\S+ ack\n");
    EXPECT_TRUE(e2e::wait_until([&] { return std::regex_search(e2e::ctl(p, "vig log"), alarm_acked); }, 150000))
        << e2e::ctl(p, "queue vig") << e2e::ctl(p, "vig log");
    EXPECT_TRUE(e2e::wait_until([&] { return logs(27, 2) >= 1; }, 20000))
        << e2e::sql(db(), "SELECT eve, res FROM tbl_log ORDER BY id DESC LIMIT 10");
    const std::string vig = e2e::ctl(p, "vig log");
    EXPECT_EQ(vig.find("fault"), std::string::npos) << vig;
    // nothing but report frames went through the modem's socket
    const std::string sent = ctl("modem sent");
    EXPECT_NE(sent.find("SIA-DCS"), std::string::npos) << sent;
    for (const char *at : {"AT+", "AT#", "AT\\x0D"}) EXPECT_EQ(sent.find(at), std::string::npos) << at << " in " << sent;
    EXPECT_EQ(p.count("[GSM ] gsm_init: bring-up failed"), 0) << p.out();
}

TEST_F(e2e_modem_faults, an_overlong_sms_holds_up_none_of_its_senders_commands)
{
    start("");
    ctl("sms " + std::string(ANN) + " " + std::string(303, 'x'));
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("modem inbox") == "ok\n"; }, 30000)) << ctl("modem inbox") << ctl("modem cmds") << p.out();   // deleted
    ctl(std::string("sms ") + ANN + " C?");
    ASSERT_TRUE(e2e::wait_until([&] { return answers().size() >= 1; }, 30000)) << ctl("modem outbox") << ctl("modem inbox");
    EXPECT_EQ(answers().back(), "OFF OK");
    ctl(std::string("sms ") + ANN + " OFF");
    ASSERT_TRUE(e2e::wait_until([&] { return answers().size() >= 2; }, 30000)) << ctl("modem outbox") << ctl("modem inbox");
    EXPECT_EQ(answers().back(), "OFF OK");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("modem inbox") == "ok\n"; }, 30000)) << ctl("modem inbox");
    EXPECT_EQ(p.count("is empty, too long or not readable"), 1) << p.out();
    EXPECT_EQ(stop_and_read("SELECT COUNT(*) FROM tbl_log WHERE eve = 40"), "2\n");     // the commands that ran
}

TEST_F(e2e_modem_faults, a_listing_with_index_0_twice_runs_its_sms_once)
{
    start("modem kind 2\n");
    // the fuzzed listing in the panel's character set (UCS2 in hex): index 0 from the direct user
    // with "re" and a NUL, then index 0 again with a broken status and no time
    const std::string ann = hex_of(std::string(ANN)), ann_ucs2 = [&] {
        std::string o;
        for (size_t i = 0; i < ann.size(); i += 2) o += "00" + ann.substr(i, 2);
        return o;
    }();
    const std::string listing = "\r\n+CMGL: 0,\"REC READ\",\"" + ann_ucs2 + "\",,\"26/12/15,12:00:00+04\"\r\n007200650000"
                                "\r\n+CMGL: 0,\"RBC READ\",\"" + ann_ucs2 + "\"\r\n00720045\r\n\r\nOK\r\n";
    ctl("modem fault AT+CMGL=* answer " + hex_of(listing) + " 0");
    const int reads0 = cmd_cnt("AT+CMGL=\"REC READ\"");
    for (int i = 1; i <= 3; i++) {
        ctl("item 72 01");
        ASSERT_TRUE(e2e::wait_until([&] { return cmd_cnt("AT+CMGL=\"REC READ\"") >= reads0 + i; }, 30000)) << ctl("modem cmds");
    }
    ctl("modem fault clear");
    ctl("item 72 01");                                  // the read after the faulted ones has ended
    ASSERT_TRUE(e2e::wait_until([&] { return cmd_cnt("AT+CMGL=\"REC READ\"") >= reads0 + 4; }, 30000)) << ctl("modem cmds");
    EXPECT_EQ(cmd_cnt("AT+CMGD="), 0);                  // the 2G modems keep index 0
    EXPECT_EQ(stop_and_read("SELECT COUNT(*) FROM tbl_log WHERE eve = 40"), "1\n");
}
