// e2e: notifications queued by the running panel outlive it. A DC-09 report waiting while its
// receiver (the simulated receiving centre) is down keeps its row through a SIGTERM and a SIGKILL
// and reaches the centre once, with the channel's first sequence number, when it is up; a start
// after that takes nothing up. An SMS waiting for a mute modem keeps its row through the board's
// own reboot (status 42 after the fifth mute bring-up) and reaches the modem's outbox once when
// the modem answers; one whose due time lies more than a day back at the next start is logged
// failed instead.
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include "e2e_term_client.h"

namespace {
const char *const VIG_PORT = "9107";
const char *const PACE_MUTE = "20";         // a mute modem's time-outs in a fraction of theirs; the good bring-up
                                            // before it still answers in them on a loaded machine
const char *const OWNER_CODE = "59371";

class e2e_queue_restart : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, talarm = 1;"));
        // key 1 of the keyfob arms area 1: the report or the SMS of the arming
        ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                        "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA007', 'keyfob', '0A0B0C0E', 0, 1, 0); "
                                        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '0A0B0C0E';"));
        dev_par_add("0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    }
    // Starts with the board as sim-init describes it; up once the engine runs.
    void start(const std::string &init, const std::vector<std::string> &args = {})
    {
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), init);
        p.start(args);
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    }
    void arm(void)
    {
        ctl("radio add 0A0B0C0E keyfob");
        ASSERT_TRUE(armed_wait(false));
        ctl("keyfob 0A0B0C0E press 1");
        ASSERT_TRUE(armed_wait(true)) << p.out();
    }
    // Area 1 armed by the owner's code from the local screen: a plain arming ("C00101") answered
    // as refused, then the forced one ("C00108") taken. Certified mode refuses a plain arming while
    // a trouble is listed; the trouble of a modem still mute stays listed after an acknowledgement.
    void arm_forced(void)
    {
        e2e_term::client_t screen;
        ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
        std::string cen = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0");
        if (!cen.empty()) cen.pop_back();
        auto devcmd = [&](const std::string &id, const std::string &cmd) {
            screen.send(e2e_term::framed(e2e_term::request("DEVICE_CMD", id, "s", "P", e2e_term::dev_cmd(cen, cmd, OWNER_CODE))));
            return screen.next({"<Response", "id=\"" + id + "\""});
        };
        const std::string plain = devcmd("a1", "C00101");
        ASSERT_NE(e2e_term::elem(plain, "ErrorCode"), "<none>") << plain;
        const std::string forced = devcmd("a2", "C00108");
        ASSERT_EQ(e2e_term::elem(forced, "ErrorCode"), "<none>") << forced;
        ASSERT_TRUE(armed_wait(true)) << p.out();
    }
    // The rows of a queue, without the "ok" line.
    std::string rows(const std::string &queue)
    {
        std::string a = e2e::ctl(p, "queue " + queue);
        return a.size() >= 3 && a.compare(a.size() - 3, 3, "ok\n") == 0 ? a.substr(0, a.size() - 3) : "<" + a + ">";
    }
    std::string log_rows(int eve) { return e2e::sql(db(), "SELECT res FROM tbl_log WHERE eve = " + std::to_string(eve) + " ORDER BY id"); }
    void stop(int sig)
    {
        p.signal(sig);
        ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    }
};

std::vector<std::string> lines_with(const std::string &text, const std::string &want)
{
    std::vector<std::string> v;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);)
        if (l.find(want) != std::string::npos) v.push_back(l);
    return v;
}
}   // namespace

TEST_F(e2e_queue_restart, a_waiting_report_survives_sigterm_and_sigkill_and_is_delivered_once)
{
    // the IP path: the Wi-Fi interface in station mode; no modem to hand the report to; a channel
    // that takes the armings only (no trouble report takes a number first)
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    ASSERT_FALSE(wifi.empty());
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_dev_par WHERE dev_id = " + wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par "
                                    "(dev_id, par_id, par_val) VALUES (" + wifi_id + ", 5, '2');"));
    ASSERT_TRUE(e2e::sql_exec(db(), std::string("INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
        "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
        "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, 4, 255, 255, 255, "
        "1, '1234', 0, '', '', 0, 2130706433, ") + VIG_PORT + ", '', 0, 255, 'centre', 1, '', 0, 0);"));
    // standard mode: the missing modem's trouble, some seconds after the start, would refuse the
    // keyfob's arming in certified mode on a loaded machine
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET imq_ena_flg = 0;"));
    const std::string no_modem = "modem fitted off\n";
    start(no_modem);
    arm();
    // the centre is down: the first try fails and the row waits for its next with one try less
    std::string row;
    ASSERT_TRUE(e2e::wait_until([&] {
        row = rows("vig");
        return row.find("#1234|NCG1") != std::string::npos && row.find(" wifi_live_cnt=2 ") != std::string::npos;
    }, 30000)) << row << p.out();
    ASSERT_EQ(std::count(row.begin(), row.end(), '\n'), 1) << row;

    stop(SIGTERM);
    start(no_modem);
    EXPECT_EQ(rows("vig"), row);            // the same row: id, tries, due time, ord, payload
    stop(SIGKILL);
    const std::string centre = no_modem + "vig start " + VIG_PORT + " " + VIG_PORT + "\nvig account 1234\n";
    start(centre);
    EXPECT_EQ(rows("vig"), row);
    // the retry, due a minute after the first try: acknowledged, the row gone, logged sent
    std::string frames;
    ASSERT_TRUE(e2e::wait_until([&] { return rows("vig").empty(); }, 120000)) << rows("vig") << p.out();
    frames = ctl("vig log");
    const auto got = lines_with(frames, "NCG1");
    ASSERT_EQ(got.size(), 1u) << frames;
    EXPECT_NE(got[0].find(" 1 #1234 "), std::string::npos) << got[0];        // the channel's first number
    EXPECT_NE(got[0].find(" ack"), std::string::npos) << got[0];
    EXPECT_TRUE(e2e::wait_until([&] { return log_rows(27).find("2\n") != std::string::npos; }, 20000)) << log_rows(27);

    // delivered: the next start has nothing to send again
    stop(SIGTERM);
    start(centre);
    EXPECT_TRUE(p.has("queue copy data/queue.db: 0 rows taken up again")) << p.out();
    EXPECT_EQ(rows("vig"), "");
}

// After a good bring-up the modem goes mute; its trouble (certified mode) is listed, the owner
// forces the arming past it, the SMS of the arming waits for the modem behind the trouble's, and
// the fifth mute bring-up since the good one reboots the board (the pauses on the board's clock,
// which the sim skips). At the next start the modem answers, or the clock says the SMS is more
// than a day old.
TEST_F(e2e_queue_restart, an_sms_waiting_for_the_modem_survives_the_reboot)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET stdby_bat_sec = 1, cloud_pow_down_ena_flg = 0; UPDATE tbl_user SET "
                                    "telnum_str = '+39333111222', sms_msk = -1, vox_msk = 0 WHERE id = "
                                    "(SELECT MIN(id) FROM tbl_user WHERE del_flg = 0); UPDATE tbl_user SET code_str = '" +
                                    std::string(OWNER_CODE) + "' WHERE id = 2;"));
    static const struct { const char *name; long clock_ahead_s; const char *log; } cases[] = {
        {"the modem answers: sent once", 0, "2\n"},
        {"two days later: logged failed", 2 * 86400, "1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (p.pid > 0) stop(SIGTERM);
        ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_log; UPDATE tbl_set SET area_ins_msk = 0;"));
        for (const char *f : {"data/queue.db", "data/queue.db-wal"}) std::filesystem::remove(p.app(f));
        start("", {"--sim-modem-fast", PACE_MUTE});
        ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
        ctl("suspend warp off");
        ctl("mains off");
        ASSERT_TRUE(e2e::wait_until([&] { return ctl("suspend").find("asleep") == 0; }, 30000)) << ctl("suspend") << p.out();
        ctl("modem unplug on");
        ctl("mains on");
        ctl("wake line");
        ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: next bring-up in 30 s", 30000)) << p.out();
        // the modem's trouble, confirmed 10 s of the board's clock after the failed bring-up (logged
        // 35; the clock moved on a second at each look), with its own SMS; then the arming, forced
        // past it, and the arming's SMS after those
        ASSERT_TRUE(e2e::wait_until([&] {
            if (!log_rows(35).empty()) return true;
            e2e::ctl(p, "clock skip 1000");
            return false;
        }, 60000)) << p.out();
        std::string before;
        ASSERT_TRUE(e2e::wait_until([&] { return !(before = rows("sms")).empty(); }, 20000)) << p.out();
        ASSERT_NO_FATAL_FAILURE(arm_forced());
        std::string sms;
        ASSERT_TRUE(e2e::wait_until([&] {
            const std::string now = rows("sms");
            if (now.size() <= before.size() || now.compare(0, before.size(), before) != 0) return false;
            sms = now.substr(before.size());
            return true;
        }, 20000)) << before << rows("sms") << p.out();
        const std::string queued = before + sms;
        const int sms_cnt = static_cast<int>(std::count(queued.begin(), queued.end(), '\n'));
        ctl("clock skip 31000");
        ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: next bring-up in 60 s", 30000)) << p.out();
        ctl("clock skip 61000");
        ASSERT_TRUE(p.wait_exit(30000)) << p.out();
        ASSERT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 42) << p.out();
        EXPECT_EQ(log_rows(24), "");                        // never tried

        std::string init;
        if (c.clock_ahead_s) init = "rtc set " + std::to_string(static_cast<long>(time(nullptr)) + c.clock_ahead_s) + "\n";
        start(init, {"--sim-modem-fast", "20"});
        // what the copy held at the reboot: the trouble's and the arming's SMS, and any the failing
        // modem added
        const std::string out = p.out(), head = "queue copy data/queue.db: ";
        const size_t at = out.find(head);
        ASSERT_NE(at, std::string::npos) << out;
        unsigned taken = 0, failed = 0;
        ASSERT_EQ(sscanf(out.c_str() + at + head.size(), "%u rows taken up again, %u past", &taken, &failed), 2) << out;
        const int kept = static_cast<int>(taken + failed);
        EXPECT_GE(kept, sms_cnt);
        const std::string want_log = [&] {
            std::string l;
            for (int i = 0; i < kept; i++) l += c.log;
            return l;
        }();
        if (!c.clock_ahead_s) {
            EXPECT_EQ(failed, 0u);
            EXPECT_EQ(rows("sms").find(queued), 0u) << rows("sms");    // the trouble's and the arming's rows first, as they were
            EXPECT_TRUE(e2e::wait_until([&] { return rows("sms").empty(); }, 60000)) << rows("sms") << p.out();
            const std::string box = ctl("modem outbox");
            EXPECT_EQ(static_cast<int>(lines_with(box, "+39333111222").size()), kept) << box;
            EXPECT_EQ(lines_with(box, sms.substr(sms.find("message_str=\"") + 13, 20)).size(), 1u) << box << sms;
        } else {
            EXPECT_EQ(taken, 0u);
            EXPECT_EQ(rows("sms"), "");
            EXPECT_EQ(e2e::sql(db(), "SELECT MIN(message_str <> '') FROM tbl_log WHERE eve = 24"), "1\n");    // the kind's text
        }
        EXPECT_TRUE(e2e::wait_until([&] { return log_rows(24) == want_log; }, 20000)) << log_rows(24);
    }
}

// A storm of SIGKILLs at random moments while detectors alarm: whatever moment the process dies,
// an alarm in the event log has its report, SMS, call and e-mail in the queue copy or their
// outcome rows in the log (the report acknowledged by the centre, the SMS taken by the network),
// and the DC-09 numbers the centre saw, with those still queued, run 1, 2, 3... with none skipped
// and none given to two reports. PANEL_E2E_KILLS sets the number of kills (15 by default; a
// closing run takes 300). An SMS's log row names its kind, not the device (as a call's does): the
// SMS of a detector are found in the copy and in what the network took (the simulated modem's
// record in <root>/sim/, which outlives the kills).
TEST_F(e2e_queue_restart, alarms_through_a_storm_of_sigkills_keep_their_rows_and_numbers)
{
    if (!e2e::unshare_net_ok()) GTEST_SKIP() << "machine: needs root and private network namespaces for the centre beside each panel";
    const char *env = getenv("PANEL_E2E_KILLS");
    const int kills = env && atoi(env) > 0 ? atoi(env) : 15;
    const int port = 9121;
    const std::string peer_log = p.root + "/centre.log", peer_pid = p.root + "/centre.pid";
    const std::string wifi = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0 AND del_flg = 0");
    ASSERT_FALSE(wifi.empty());
    const std::string wifi_id = wifi.substr(0, wifi.find('\n'));
    // armed from the start; the alarm time 1 s, so a detector alarms again soon; standard mode, so
    // that every alarm and every SMS sent is logged (certified mode's per-device budget drops some)
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET area_ins_msk = 1, email_ena_flg = 1, imq_ena_flg = 0; DELETE FROM tbl_dev_par WHERE dev_id = " +
                                    wifi_id + " AND par_id = 5; INSERT INTO tbl_dev_par (dev_id, par_id, par_val) VALUES (" + wifi_id +
                                    ", 5, '2'); UPDATE tbl_user SET telnum_str = '+39333111222', sms_msk = 8, vox_msk = 8, "
                                    "email_str = 'a@example.org', email_ena_flg = 1 WHERE id = (SELECT MIN(id) FROM tbl_user "
                                    "WHERE del_flg = 0);"));
    ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_vigilanza (ena_flg, inv_flg, eve_msk, eve_alarm_area_msk, eve_ins_area_msk, "
        "eve_dis_area_msk, type, code_str, connect_cnt, telnum_a_str, telnum_b_str, udp_flg, ip_adr, ip_port, sms_telnum_str, "
        "periodic_min, eve_alarm_end_area_msk, name_str, prot, key_str, ip_adr_alt, ip_port_alt) VALUES (1, 0, 1, 255, 255, 255, "
        "1, '1234', 0, '', '', 0, 2130706433, " + std::to_string(port) + ", '', 0, 255, 'centre', 1, '', 0, 0);"));
    const std::vector<std::string> sns = detectors_add(0x5101, 6);
    // the centre runs beside each panel in its namespace; it is stopped with the panel
    // (listening before the panel starts: a first try refused would put the reports back a minute)
    const std::string peer_up = p.root + "/centre.up";
    p.ns_setup = "rm -f '" + peer_up + "'; (/usr/bin/python3 " PANEL_SOURCE_DIR "/tests/peers/dc09_log.py " + std::to_string(port) +
                 " '" + peer_log + "' > '" + peer_up + "' 2>&1 & echo $! > '" + peer_pid + "'); i=0; while [ $i -lt 200 ] && "
                 "! grep -q listening '" + peer_up + "' 2>/dev/null; do sleep 0.05; i=$((i+1)); done";
    auto peer_stop = [&] {
        p.ns_kill(peer_pid, SIGKILL);
        std::filesystem::remove(peer_pid);
    };
    // a 2G modem: the reports go over the Wi-Fi, the SMS and calls over the modem
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem kind 1\n");
    const std::string qdb = p.app("data/queue.db");
    // the event log keeps its newest 500 rows: its alarm and outcome rows are gathered after every
    // run, so that a long storm checks the alarms of all its runs
    struct logged_t {
        int eve, dev, res;
        std::string msg;
    };
    std::map<std::string, logged_t> logged;     // by "id|ts|code|device|text": a row stored anew counts once
    auto harvest = [&] {
        std::istringstream r(e2e::sql(db(), "SELECT id, ts, eve, dev_id, res, message_str FROM tbl_log "
                                            "WHERE eve IN (1, 24, 25, 28, 43, 49)"));
        for (std::string l; std::getline(r, l);) {
            logged_t g{};
            int id = 0, ts = 0, at = 0;
            if (sscanf(l.c_str(), "%d|%d|%d|%d|%d|%n", &id, &ts, &g.eve, &g.dev, &g.res, &at) != 5 || at == 0) continue;
            g.msg = l.substr(static_cast<size_t>(at));
            logged.emplace(l, g);
        }
    };
    auto logged_cnt = [&](const std::function<bool(const logged_t &)> &f) {
        int n = 0;
        for (const auto &g : logged) n += f(g.second);
        return n;
    };
    srand(static_cast<unsigned>(time(nullptr)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kills <= 25 ? 150 : 40 * kills);
    int done = 0;
    for (; done < kills && std::chrono::steady_clock::now() < until; done++) {
        SCOPED_TRACE("kill " + std::to_string(done + 1));
        p.start({"--sim-modem-fast", "20"});
        ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
        for (const auto &sn : sns) e2e::ctl(p, "radio add " + sn + " detector");
        // the SMS and calls of an alarm are queued only with the modem there
        ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 60000)) << p.out();
        // the detectors alarm one after the other; the kill falls somewhere in their fan-out
        const int wait_ms = rand() % 1500;
        const auto kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (size_t i = 0; std::chrono::steady_clock::now() < kill_at; i++) {
            e2e::ctl(p, "radio " + sns[i % sns.size()] + " alarm");
            if (i >= 3 * sns.size()) break;
        }
        while (std::chrono::steady_clock::now() < kill_at) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop(SIGKILL);
        peer_stop();
        harvest();
    }
    ASSERT_GT(done, 0);
    // a last run takes everything up and sends what is due
    p.start({"--sim-modem-fast", "20"});
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
    // (a report whose try failed waits a minute for the next)
    EXPECT_TRUE(e2e::wait_until([&] { return rows("vig").empty(); }, 150000)) << rows("vig");
    stop(SIGTERM);
    peer_stop();
    harvest();

    // per detector: its alarms against what became of their report, SMS, call and e-mail
    const std::string cnt = "SELECT COUNT(*) FROM ";
    const std::string sms_sent = e2e::read_file(p.path("/sim/sms-sent.txt"));
    const int sms_failed = logged_cnt([](const logged_t &g) { return g.eve == 24 && g.res == 1; });
    int alarms_all = 0, vox_all = 0, sms_all = 0;
    for (const auto &sn : sns) {
        SCOPED_TRACE(sn);
        const int dev = std::atoi(e2e::sql(db(), "SELECT id FROM tbl_dev WHERE sn_str = '" + sn + "'").c_str());
        const std::string id = std::to_string(dev);
        const int alarms = logged_cnt([&](const logged_t &g) { return g.eve == 1 && g.dev == dev; });
        alarms_all += alarms;
        const std::string name = "det" + sn;
        const int sms = std::atoi(e2e::sql(qdb, cnt + "keep_sms WHERE message_str LIKE '%" + name + "%'").c_str()) +
                        static_cast<int>(lines_with(sms_sent, " " + name + " ").size());
        const int vox = std::atoi(e2e::sql(qdb, cnt + "keep_vox WHERE dev_id = " + id).c_str());
        vox_all += vox;
        const int mail = std::atoi(e2e::sql(qdb, cnt + "keep_email WHERE subject_str LIKE '%" + name + "%'").c_str()) +
                         logged_cnt([&](const logged_t &g) { return (g.eve == 43 || g.eve == 49) && g.msg.find(name) != std::string::npos; });
        std::set<int> reports;                  // a retransmission keeps its number
        std::istringstream c(e2e::read_file(peer_log));
        for (std::string l; std::getline(c, l);) {
            std::istringstream w(l);
            std::string tok, data;
            int seq = 0;
            if (w >> tok >> seq >> data && data == "#1234|NBA" + id) reports.insert(seq);
        }
        const std::string queued = e2e::sql(qdb, cnt + "keep_vig WHERE message_str = '#1234|NBA" + id + "'");
        EXPECT_GE(static_cast<int>(reports.size()) + std::atoi(queued.c_str()), alarms) << e2e::read_file(peer_log);
        sms_all += sms;
        // (a failed SMS's row names no device: those count for every detector)
        EXPECT_GE(sms + sms_failed, alarms) << sms_sent;
        (void)vox;
        EXPECT_GE(mail, alarms);
    }
    EXPECT_GT(alarms_all, 0);
    // a call's outcome row names its number, not the device: counted over all of them
    EXPECT_GE(vox_all + logged_cnt([](const logged_t &g) { return g.eve == 25 || g.eve == 28; }), alarms_all);
    // the numbers: each acknowledged once per report, 1..n without a gap
    std::map<int, std::string> by_seq;
    std::istringstream c(e2e::read_file(peer_log));
    for (std::string l; std::getline(c, l);) {
        std::istringstream w(l);
        std::string tok, data;
        int seq = 0;
        if (!(w >> tok >> seq >> data) || tok != "SIA-DCS") continue;
        auto at = by_seq.emplace(seq, data).first;
        EXPECT_EQ(at->second, data) << "number " << seq << " given to two reports";
    }
    ASSERT_FALSE(by_seq.empty());
    EXPECT_EQ(by_seq.begin()->first, 1);
    EXPECT_EQ(by_seq.rbegin()->first, static_cast<int>(by_seq.size())) << "a number skipped";
    std::cout << "[ KILLS    ] " << done << " kills, " << alarms_all << " alarms logged, " << by_seq.size() << " reports, " << sms_all
              << " SMS (" << sms_failed << " failed), " << vox_all << " calls queued\n";
}
