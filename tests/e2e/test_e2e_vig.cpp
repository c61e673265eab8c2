// e2e: reports to receiving centres queued by the running panel. With an IP channel (the Wi-Fi
// device in station mode) and a telephone channel, a keyfob's arming, an alarm in the armed area
// and its restore each leave their rows in the runtime queue, read through the simulated board's
// "queue vig" command: bearer, tries, payload, in rising ord. The telephone channel's reports go
// out over the modem (brought up at ten times its pace) as Contact ID calls to the co-processor's
// receiver, which acknowledges them.
#include <map>
#include "e2e_panel.h"

namespace {
typedef std::map<std::string, std::string> row_t;

// One line of "queue ...": column=value words, a quoted value with \" and \\ escapes.
row_t row_parse(const std::string &line)
{
    row_t r;
    size_t i = 0;
    while (i < line.size()) {
        size_t eq = line.find('=', i);
        if (eq == std::string::npos) break;
        std::string k = line.substr(i, eq - i), v;
        i = eq + 1;
        if (i < line.size() && line[i] == '"') {
            for (i++; i < line.size() && line[i] != '"'; i++) {
                if (line[i] == '\\' && i + 1 < line.size()) i++;
                v += line[i];
            }
            i++;
        } else {
            size_t sp = line.find(' ', i);
            v = line.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
            i = sp == std::string::npos ? line.size() : sp;
        }
        r[k] = v;
        while (i < line.size() && line[i] == ' ') i++;
    }
    return r;
}

class e2e_vig : public e2e::installed_panel {
protected:
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                        "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn +
                                        "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
        return dev_par_add(sn, par);
    }
    // A channel taking every kind for every area.
    void channel(const std::string &name, int type, const std::string &code, const std::string &telnum, int port)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), std::string("INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
            "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
            "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, -1, 255, 255, 255, ") +
            std::to_string(type) + ", '" + code + "', 0, '" + telnum + "', '', 0, 2130706433, " + std::to_string(port) +
            ", '', 0, 255, '" + name + "', 1, '', 2130706434, " + std::to_string(port + 1) + ");"));
    }
    std::vector<row_t> rows(void)
    {
        std::vector<row_t> v;
        std::istringstream s(e2e::ctl(p, "queue vig"));
        for (std::string l; std::getline(s, l);)
            if (l != "ok") v.push_back(row_parse(l));
        return v;
    }
    // The rows once those with the payload want are there (at least n of them).
    std::vector<row_t> rows_wait(const std::string &want, size_t n)
    {
        std::vector<row_t> v;
        e2e::wait_until([&] {
            v = rows();
            size_t k = 0;
            for (const auto &r : v) k += r.count("message_str") && r.at("message_str").find(want) != std::string::npos;
            return k >= n;
        }, 20000);
        return v;
    }
};
}   // namespace

TEST_F(e2e_vig, arming_alarm_and_restore_queue_their_reports)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1;"));
    // the Wi-Fi interface in station mode: the IP bearer
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    ASSERT_FALSE(wifi.empty());
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '2');"));
    channel("centre ip", 1, "1234", "", 9000);
    channel("centre tel", 0, "5678", "0123456", 0);
    const int det = device("ALA009", "00005001", {{58, 1}, {59, 2}});                  // a detector, instant
    device("ALA007", "0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});   // key 1 arms area 1
    p.start({"--sim-modem-fast", "10"});
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ctl("cid reset");
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    EXPECT_EQ(ctl("queue vig"), "ok\n");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    int code = -1;
    e2e::ctl(p, "queue nosuch", &code);
    EXPECT_EQ(code, 1);
    ctl("radio add 5001 detector");
    ctl("radio add 0A0B0C0E keyfob");
    ASSERT_TRUE(armed_wait(false));

    ctl("keyfob 0A0B0C0E press 1");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    const std::string det_s = std::to_string(det);
    auto v = rows_wait("|N", 1);
    ctl("radio 5001 alarm");
    v = rows_wait("|NBA" + det_s, 1);
    v = rows_wait("|NBH" + det_s, 1);              // the restore, once the alarm time is over

    // the IP channel: bearer 3 with 3 tries, SIA data; the telephone channel's rows go to the modem
    // (bearer 2), which may have taken some of them already
    std::vector<row_t> ip, tel;
    for (const auto &r : v) (r.at("type") == "1" ? ip : tel).push_back(r);
    ASSERT_EQ(ip.size(), 3u) << e2e::ctl(p, "queue vig");
    const char *const want[] = {"#1234|NC", "#1234|NBA", "#1234|NBH"};
    for (size_t i = 0; i < ip.size(); i++) {
        SCOPED_TRACE(i);
        const row_t &r = ip[i];
        EXPECT_EQ(r.at("dev"), "3");
        EXPECT_EQ(r.at("wifi_live_cnt"), "3");
        EXPECT_EQ(r.at("pstn_live_cnt"), "0");
        EXPECT_EQ(r.at("test_mode"), "0");
        EXPECT_EQ(r.at("par"), "0");
        EXPECT_EQ(r.at("accnt"), std::to_string(0x1234));
        EXPECT_EQ(r.at("ip_adr_str"), "127.0.0.1");
        EXPECT_EQ(r.at("ip_port"), "9000");
        EXPECT_EQ(r.at("ip_adr_alt_str"), "127.0.0.2");
        EXPECT_EQ(r.at("area_msk"), "1");
        EXPECT_EQ(r.at("message_str").rfind(want[i], 0), 0u) << r.at("message_str");
        if (i) {
            EXPECT_GT(std::stoul(r.at("ord")), std::stoul(ip[i - 1].at("ord")));
        }
    }
    EXPECT_EQ(ip[0].at("message_str"), "#1234|NCG1");        // the keyfob's arming of area 1 of several
    EXPECT_EQ(ip[1].at("message_str"), "#1234|NBA" + det_s);
    EXPECT_EQ(ip[2].at("message_str"), "#1234|NBH" + det_s);
    for (const auto &r : tel) {
        EXPECT_EQ(r.at("message_str").size(), 16u);
        EXPECT_EQ(r.at("message_str").rfind("567818", 0), 0u) << r.at("message_str");
        EXPECT_EQ(r.at("dev"), "2");
    }
    // the receiver: each call's messages are acknowledged; the three reports arrive, in order, and
    // their rows go
    std::vector<std::string> got;
    std::string last;
    const bool all = e2e::wait_until([&] {
        const std::string log = e2e::cid_log_settled(p, last);
        if (log.empty()) return false;
        std::istringstream l(log);
        bool any = false;
        for (std::string m; std::getline(l, m);)
            if (m != "ok") {
                any = true;
                const size_t sp = m.find(' ', m.find(' ') + 1);
                if (m.find("fault") == std::string::npos && (got.empty() || got.back() != m.substr(sp + 1))) got.push_back(m.substr(sp + 1));
            }
        if (any) {
            ctl("cid result all");
            last.clear();
        }
        return got.size() >= 3;
    }, 120000);     // the IP rows, which reach no receiver here, are handed to the modem too
    ASSERT_TRUE(all) << ::testing::PrintToString(got) << e2e::ctl(p, "queue vig") << p.out();
    EXPECT_EQ(got[0].rfind("5678 18 1401 01 ", 0), 0u) << got[0];   // the arming, area 1
    const std::string zone = std::string(3 - std::min<size_t>(3, det_s.size()), '0') + det_s;
    EXPECT_EQ(got[1], "5678 18 1130 01 " + zone) << got[1];
    EXPECT_EQ(got[2], "5678 18 3130 01 " + zone) << got[2];
    EXPECT_TRUE(e2e::wait_until([&] {
        for (const auto &r : rows())
            if (r.at("type") == "0") return false;
        return true;
    }, 30000)) << e2e::ctl(p, "queue vig");
    const std::string sms = ctl("queue sms");
    EXPECT_EQ(sms.substr(sms.size() - 3), "ok\n");
}
