// e2e: the landline through the real panel on the simulated board, the line plugged in at power-on
// (sim-init) and the landline bit set in the carrier configuration. The start sets the line up:
// the landline device is made from the catalogue and request 27 carries the catalogue's code of
// the settings' country. An alarm's Contact ID report goes out over the landline: the line is
// taken, the dial tone heard, the channel's first number dialled, and the receiver gets the
// message and kisses it off; the row goes and event log 27 is OK on the landline device. Then
// the line is pulled (the input word changes, the status reads 0): the next alarm's report goes
// to the modem, which sends it. An incoming call is answered only once the device's count of
// rings is reached; the voice menu asks the code, "0*1#" arms from the landline (origin 5), and the
// far end's release ends the menu and frees the line. The stop signal during a second call, after
// a refused code, ends the process.
#include <sstream>
#include "e2e_panel.h"

namespace {
// A 10 ms PCM file: each prompt of the voice menu then lasts about its second of silence.
std::string short_wav(void)
{
    std::string w = "RIFF";
    auto le = [&](u_int32_t v, int n) {
        for (int i = 0; i < n; i++) w += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const u_int32_t data = 160;
    le(36 + data, 4);
    w += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(8000, 4);
    le(16000, 4);
    le(2, 2);
    le(16, 2);
    w += "data";
    le(data, 4);
    w += std::string(data, '\0');
    return w;
}

class e2e_pstn : public e2e::installed_panel {
protected:
    std::string dev_id(const std::string &sub, const std::string &sn = "")
    {
        std::string s = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = '" + sub + "' AND del_flg = 0" +
                                           (sn.empty() ? "" : " AND sn_str = '" + sn + "'"));
        return s.empty() ? "" : s.substr(0, s.find('\n'));
    }
    void detector(const std::string &sn)
    {
        ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                                        "ord, area_msk) VALUES (0, 1, 'ALARM', 'ALA009', 'det " + sn + "', '" + sn + "', 0, 1);"
                                        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '" + sn + "';"));
        dev_par_add(sn, {{58, 1}, {59, 2}});
    }
    // The receiver's messages not yet kissed off; acknowledges them all when there are any and the
    // log has settled.
    std::string cid_last;
    void receive(std::vector<std::string> *got)
    {
        const std::string log = e2e::cid_log_settled(p, cid_last);
        if (log.empty()) return;
        std::istringstream l(log);
        bool any = false;
        for (std::string m; std::getline(l, m);)
            if (m != "ok" && m.find("fault") == std::string::npos) {
                any = true;
                const size_t sp = m.find(' ', m.find(' ') + 1);
                got->push_back(m.substr(sp + 1));
            }
        if (any) {
            ctl("cid result all");
            cid_last.clear();
        }
    }
    bool received(std::vector<std::string> *got, const std::string &want)
    {
        return e2e::wait_until([&] {
            receive(got);
            for (const auto &m : *got)
                if (m == want) return true;
            return false;
        }, 30000);
    }
    // The co-processor's DTMF detection on line 0 (the landline): {on, times switched on}.
    std::pair<bool, int> detect(void)
    {
        const std::string a = e2e::ctl(p, "dtmf state");
        const size_t at = a.find("line 0 ");
        if (at == std::string::npos) return {false, -1};
        const bool on = a.compare(at + 7, 3, "on ") == 0;
        return {on, std::atoi(a.c_str() + at + (on ? 10 : 11))};
    }
    // Presses the keys one by one on the landline, each once the menu listens again.
    bool press(const std::string &keys, int *used)
    {
        for (char k : keys) {
            int cnt = -1;
            if (!e2e::wait_until([&] {
                    auto d = detect();
                    cnt = d.second;
                    return d.first && d.second > *used;
                }, 20000)) {
                ADD_FAILURE() << "no detection for key " << k << ": " << e2e::ctl(p, "dtmf log");
                return false;
            }
            *used = cnt;
            const std::string a = ctl(std::string("dtmf 0 '") + k + "'");
            if (a.find("heard 1") == std::string::npos) {
                ADD_FAILURE() << "key " << k << ": " << a;
                return false;
            }
        }
        return true;
    }
    std::string zone(const std::string &id) { return std::string(3 - std::min<size_t>(3, id.size()), '0') + id; }
    // The rows of tbl_exe_vig still queued whose message holds text.
    int queued(const std::string &text)
    {
        std::istringstream s(e2e::ctl(p, "queue vig"));
        int n = 0;
        for (std::string l; std::getline(s, l);) n += l.find(text) != std::string::npos;
        return n;
    }
};
}   // namespace

TEST_F(e2e_pstn, alarm_report_over_the_landline_then_over_the_modem_once_the_line_is_cut)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1, texit = 0, region_str = 'FR';"
                                    "UPDATE tbl_dev SET pair_data_a = 3 WHERE subcategory_str = 'ALA004';"
                                    "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
                                    "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, "
                                    "ip_port, sms_telnum_str, periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, "
                                    "ip_adr_alt, ip_port_alt) VALUES (1, 0, 1, 255, 0, 0, 0, '5678', 0, '0123456', '', 0, 0, 0, '', "
                                    "0, 0, 'centre tel', 1, '', 0, 0);"));
    // the landline device made again at this start
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id IN (SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA005');"
                                    "DELETE FROM tbl_dev WHERE subcategory_str = 'ALA005';"));
    detector("00005001");
    detector("00005002");
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "pstn line on\ncarrier cfg 0B 01\n");
    p.start({"--sim-modem-fast", "10"});

    // the set-up: the device from the catalogue, the country of the settings, code 2 of the catalogue
    ASSERT_TRUE(p.wait_log("[PSTN] pstn_init: line set up, country FR (2)", 60000)) << p.out();
    const std::string pstn = dev_id("ALA005");
    ASSERT_FALSE(pstn.empty());
    EXPECT_NE(ctl("pstn state").find("country 2 "), std::string::npos);
    EXPECT_NE(ctl("pstn log").find("country 01000102"), std::string::npos);
    ctl("cid reset");
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ctl("radio add 00005001 detector");
    ctl("radio add 00005002 detector");

    // the alarm over the landline
    const std::string det1 = dev_id("ALA009", "00005001");
    ctl("radio 5001 alarm");
    std::vector<std::string> got;
    ASSERT_TRUE(received(&got, "5678 18 1130 01 " + zone(det1))) << ::testing::PrintToString(got) << e2e::ctl(p, "pstn log");
    EXPECT_EQ(ctl("pstn calls").rfind("0123456\n", 0), 0u) << ctl("pstn calls");
    const std::string log = ctl("pstn log");
    const size_t take = log.find(" take"), tone = log.find(" detect on", take), dial = log.find(" dial 0123456", tone);
    EXPECT_TRUE(take != std::string::npos && tone != std::string::npos && dial != std::string::npos) << log;
    EXPECT_TRUE(e2e::wait_until([&] { return queued("type=0") == 0; }, 60000)) << e2e::ctl(p, "queue vig");
    EXPECT_TRUE(e2e::wait_until([&] {
        return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 27 AND res = 2 AND dev_id = " + pstn) == "1\n";
    }, 60000)) << e2e::sql(db(), "SELECT eve, dev_id, res, message_str FROM tbl_log WHERE eve = 27");

    // the line pulled: read again as absent, the next report goes to the modem
    ctl("pstn line off");
    ASSERT_TRUE(e2e::wait_until([&] {
        const std::string l = ctl("pstn log");
        return l.find(" status 0", l.find(" line off")) != std::string::npos;
    }, 20000)) << ctl("pstn log");
    ctl("pstn calls clear");
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
    const std::string det2 = dev_id("ALA009", "00005002");
    ctl("radio 5002 alarm");
    ASSERT_TRUE(received(&got, "5678 18 1130 01 " + zone(det2))) << ::testing::PrintToString(got) << e2e::ctl(p, "queue vig");
    EXPECT_NE(ctl("modem calls").find("0123456"), std::string::npos) << ctl("modem calls");
    EXPECT_EQ(ctl("pstn calls"), "ok\n");
    const std::string gsm = dev_id("ALA004");
    EXPECT_TRUE(e2e::wait_until([&] {
        return e2e::sql(db(), "SELECT COUNT(*) FROM tbl_log WHERE eve = 27 AND res = 2 AND dev_id = " + gsm) == "1\n";
    }, 60000)) << e2e::sql(db(), "SELECT eve, dev_id, res, message_str FROM tbl_log WHERE eve = 27");
}

TEST_F(e2e_pstn, incoming_call_answered_after_the_devices_rings_arms_with_the_menu)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, imq_ena_flg = 0;"
                                    "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, sms_msk, vox_msk, "
                                    "cld_msk, direct_flg, reset_pwd_flg, role, area_ins_msk, area_dis_msk, area_grp_msk) VALUES "
                                    "(0, 1, '12345', 'Anna', '', 0, 0, 0, 0, 0, 3, 1, 1, 1);"));
    const std::string pstn = dev_id("ALA005");
    ASSERT_FALSE(pstn.empty());
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE par_id = 126 AND dev_id = " + pstn + "; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + pstn + ", 126, '4');"));   // answer after 4 rings
    const std::string wav = short_wav();
    for (int n : {10001, 10002, 10003, 10004, 40001, 40003})
        e2e::write_file(p.app("custom/audio/wav/" + std::to_string(n) + ".wav"), wav);
    for (int n = 20001; n <= 20027; n++) e2e::write_file(p.app("custom/audio/wav/" + std::to_string(n) + ".wav"), wav);
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "pstn line on\ncarrier cfg 01 01\n");        // a landline, no modem
    p.start();
    ASSERT_TRUE(p.wait_log("answer after 4 rings\n", 60000)) << p.out();
    ASSERT_TRUE(armed_wait(false)) << p.out();

    // three rings: the co-processor has handed them over, the line stays free
    const auto rings_read = [&] {
        std::istringstream l(ctl("log"));
        int n = 0;
        for (std::string x; std::getline(l, x);) n += x.find(" item 12 ") != std::string::npos;
        return n;
    };
    ctl("log clear");
    ctl("pstn ring 3");
    ASSERT_TRUE(e2e::wait_until([&] { return rings_read() == 3; }, 10000)) << ctl("log");
    EXPECT_EQ(ctl("pstn state").rfind("hook on ", 0), 0u) << ctl("pstn state");
    // four: answered, the code asked; the user's code, then arming area 1
    int used = detect().second;
    ctl("pstn ring 4");
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("pstn state").rfind("hook off ", 0) == 0; }, 10000)) << ctl("pstn state") << p.out();
    ASSERT_TRUE(press("12345#", &used)) << p.out();
    ASSERT_TRUE(press("0*1#", &used)) << p.out();
    ASSERT_TRUE(armed_wait(true)) << p.out();
    EXPECT_TRUE(p.has("remote_ins_dis: request ") && p.has(", areas 00000001, origin 5, user ")) << p.out();
    // the far end hangs up: the menu ends and the line is released
    ctl("pstn hangup");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("pstn state").rfind("hook on ", 0) == 0; }, 20000)) << ctl("pstn state") << p.out();
    const std::string log = ctl("pstn log");
    const size_t r3 = log.find(" ring 3"), r4 = log.find(" ring 4"), take = log.find(" take");
    EXPECT_TRUE(r3 < r4 && r4 < take && take != std::string::npos) << log;       // nothing taken before the fourth ring
    EXPECT_EQ(log.find(" take", take + 1), std::string::npos) << log;           // one call

    // a second call, a wrong code: the menu listens again; the stop signal then ends the process
    used = detect().second;
    ctl("pstn ring 4");
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("pstn state").rfind("hook off ", 0) == 0; }, 10000)) << ctl("pstn state") << p.out();
    ASSERT_TRUE(press("9#", &used)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] {
        const auto d = detect();
        return d.first && d.second > used;
    }, 20000)) << e2e::ctl(p, "dtmf log") << p.out();
    p.signal(SIGTERM);
    EXPECT_TRUE(p.wait_exit(30000)) << p.out();
    EXPECT_TRUE(p.has("[PSTN] in_call_menu: process ending, call dropped")) << p.out();
}
