// e2e: the voice menu in modem calls, through the real panel with the simulated modem (at ten
// times its pace), co-processor and sound card. One panel: an alarm's call that
// nobody confirms is retried; the retry is confirmed with "5", and on that call "0*0#" is refused
// until the code is entered and then disarms; an incoming call from an unknown number asks the
// code (a wrong one gets another try), then arms, speaks the state and stops the alarm; a direct
// user calling is asked no code, the same number withheld is. Prompts take their real time: keys
// are pressed only while the co-processor listens (its detection on), as a caller hears the beep.
// The voice files are the installer's own short ones (custom/), so each prompt lasts about 1 s.
// A caller who presses nothing: the 60 s entry window ends the menu, on the board's monotonic
// clock moved on by the simulated board.
#include <ctime>
#include "e2e_panel.h"

namespace {
constexpr const char *USER_NUM = "+39333111222", *DIRECT_NUM = "+39333999888", *STRANGER_NUM = "+39111222333";

// A 10 ms PCM file: the player adds its second of silence.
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

class e2e_voice : public e2e::installed_panel {
protected:
    int used = 0;                   // times detection was switched on when the last key was pressed
    int user_a = 0, user_d = 0;
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 1, texit = 0, imq_ena_flg = 0;"
                                        // the kind found at the first bring-up: detection tries it first
                                        "UPDATE tbl_dev SET pair_data_a = 3 WHERE subcategory_str = 'ALA004';"
                                        "INSERT INTO tbl_user (del_flg, ena_flg, code_str, name_str, telnum_str, sms_msk, vox_msk, "
                                        "cld_msk, direct_flg, reset_pwd_flg, role, area_ins_msk, area_dis_msk, area_grp_msk) VALUES "
                                        "(0, 1, '12345', 'Anna', '" + std::string(USER_NUM) + "', 0, 56, 0, 0, 0, 3, 1, 1, 1),"
                                        "(0, 1, '54321', 'Dario', '" + std::string(DIRECT_NUM) + "', 0, 0, 0, 1, 0, 3, 1, 1, 1);"));
        user_a = std::stoi(e2e::sql(db(), "SELECT id FROM tbl_user WHERE name_str = 'Anna'"));
        user_d = std::stoi(e2e::sql(db(), "SELECT id FROM tbl_user WHERE name_str = 'Dario'"));
        const std::string wav = short_wav();
        for (int n : {10001, 10002, 10003, 10004, 40001, 40003})
            e2e::write_file(p.app("custom/audio/wav/" + std::to_string(n) + ".wav"), wav);
        for (int n = 20001; n <= 20027; n++) e2e::write_file(p.app("custom/audio/wav/" + std::to_string(n) + ".wav"), wav);
        // a detector of area 1 whose alarm is spoken (class A)
        ASSERT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                                        "ord, area_msk) VALUES (0, 1, 'ALARM', 'ALA009', 'hall', '00C0FFEE', 0, 1);"
                                        "UPDATE tbl_dev SET parent_id = id WHERE sn_str = '00C0FFEE';"));
        dev_par_add("00C0FFEE", {{58, 1}, {59, 2}, {76, 1}});
    }
    // The co-processor's detection on the modem line: {on, times switched on}.
    std::pair<bool, int> detect(void)
    {
        const std::string a = e2e::ctl(p, "dtmf state");
        const size_t at = a.find("line 1 ");
        if (at == std::string::npos) return {false, -1};
        const bool on = a.compare(at + 7, 3, "on ") == 0;
        return {on, std::atoi(a.c_str() + at + (on ? 10 : 11))};
    }
    // Presses the keys one by one, each once the menu listens again after the previous one.
    bool press(const std::string &keys)
    {
        for (char k : keys) {
            int cnt = -1;
            if (!e2e::wait_until([&] {
                    auto d = detect();
                    cnt = d.second;
                    return d.first && d.second > used;
                }, 20000)) {
                ADD_FAILURE() << "no detection for key " << k << ": " << e2e::ctl(p, "dtmf log");
                return false;
            }
            used = cnt;
            const std::string a = ctl(std::string("dtmf 1 '") + k + "'");     // '*' and '#' past the shell
            if (a.find("heard 1") == std::string::npos) {
                ADD_FAILURE() << "key " << k << ": " << a;
                return false;
            }
        }
        return true;
    }
    // No call listens any more; the keys of the next call count from here.
    bool quiet(void)
    {
        return e2e::wait_until([&] {
            auto d = detect();
            used = d.second;
            return !d.first;
        }, 20000);
    }
    // The menu started listening for the first key of an entry.
    bool listening(void)
    {
        return e2e::wait_until([&] {
            auto d = detect();
            return d.first && d.second > used;
        }, 30000);
    }
    int played(int num) { return p.count("[VOX ]app_vox_tel_play: par=" + std::to_string(num) + "\n"); }
    bool played_wait(int num, int cnt) { return e2e::wait_until([&] { return played(num) >= cnt; }, 20000); }
    // The modem's calls, "number end" a line ("on" while it lasts).
    std::string calls(void) { return e2e::ctl(p, "modem calls"); }
    bool call_wait(const std::string &line) { return e2e::wait_until([&] { return calls().find(line) != std::string::npos; }, 60000); }
    int call_cnt(void)
    {
        const std::string c = calls();
        int n = 0;
        for (char ch : c) n += ch == '\n';
        return n - 1;                       // without "ok"
    }
    // The panel's hang-ups at the modem.
    int hang_ups(void)
    {
        const std::string c = e2e::ctl(p, "modem cmds");
        int n = 0;
        for (size_t at = c.find("ATH\n"); at != std::string::npos; at = c.find("ATH\n", at + 1)) n++;
        return n;
    }
    std::string log_rows(const std::string &where) { return e2e::sql(db(), "SELECT eve, dev_id, user_id, res, message_str FROM tbl_log WHERE " + where); }
};
}   // namespace

TEST_F(e2e_voice, alarm_call_and_incoming_calls_through_the_menu)
{
    p.start({"--sim-modem-fast", "10"});
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 150000)) << p.out();
    ASSERT_TRUE(armed_wait(true)) << p.out();
    const std::string gsm_id = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA004' AND del_flg = 0");
    ASSERT_FALSE(gsm_id.empty());
    const std::string gsm = gsm_id.substr(0, gsm_id.size() - 1);
    ctl("radio add 00C0FFEE detector");

    // the alarm calls the user; the message plays twice and the menu prompt once before the
    // co-processor listens; the user hangs up without a key: the call is retried later
    ctl("radio 00C0FFEE alarm");
    ASSERT_TRUE(call_wait(std::string(USER_NUM) + " on")) << calls() << p.out();
    ASSERT_TRUE(listening()) << p.out();
    EXPECT_GE(played(10004), 1);
    EXPECT_EQ(p.count("[VOX ]app_vox_tel_play: par=200"), 2) << p.out();    // the event message, twice
    ctl("modem hangup");
    ASSERT_TRUE(call_wait(std::string(USER_NUM) + " remote")) << calls();
    // the row rescheduled for its retry (one try spent) before the clock moves: a row still showing
    // its first try is rescheduled from the moved clock and not due within the wait
    ASSERT_TRUE(e2e::wait_until([&] {
        const std::string q = e2e::ctl(p, "queue vox");
        return q.find(USER_NUM) != std::string::npos && q.find("gsm_live_cnt=2 ") != std::string::npos;
    }, 20000)) << e2e::ctl(p, "queue vox");
    const int calls_before = call_cnt();
    ctl("rtc set " + std::to_string(time(nullptr) + 240));     // past the retry's due time
    ASSERT_TRUE(e2e::wait_until([&] { return call_cnt() > calls_before && calls().rfind(std::string(USER_NUM) + " on") != std::string::npos; },
                                60000)) << calls();

    // the retry: "5" confirms; "0*0#" is a wrong code, not a disarm; with the code it disarms
    const int ko = played(10003), ok = played(10002);
    ASSERT_TRUE(press("5"));
    ASSERT_TRUE(press("0*0#"));
    EXPECT_TRUE(played_wait(10003, ko + 1)) << p.out();
    EXPECT_FALSE(p.has("[RMT ] remote_ins_dis"));
    ASSERT_TRUE(press("12345#"));
    EXPECT_TRUE(played_wait(10002, ok + 1)) << p.out();
    ASSERT_TRUE(press("0*0#"));
    ASSERT_TRUE(armed_wait(false)) << p.out();
    EXPECT_TRUE(p.has("[RMT ] remote_ins_dis: request 3, areas 00000001, origin 4, user " + std::to_string(user_a) + "\n")) << p.out();
    // the user hangs up: the call was confirmed, its row is gone, it is logged answered and confirmed
    ctl("modem hangup");
    ASSERT_TRUE(e2e::wait_until([&] { return calls().find(std::string(USER_NUM) + " on") == std::string::npos; }, 30000)) << calls();
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::ctl(p, "queue vox").find(USER_NUM) == std::string::npos; }, 20000));
    EXPECT_TRUE(e2e::wait_until([&] { return log_rows("eve = 25 AND res = 4") != ""; }, 20000)) << log_rows("eve = 25");
    EXPECT_EQ(log_rows("eve = 8").find("8|" + gsm + "|"), 0u) << log_rows("eve = 8");   // disarmed by the modem line

    // an incoming call from an unknown number: greeting, menu prompt, the code asked
    const int greet = played(40003);
    ASSERT_TRUE(quiet());
    ctl(std::string("modem ring ") + STRANGER_NUM);
    ASSERT_TRUE(call_wait(std::string(STRANGER_NUM) + " on")) << calls();
    ASSERT_TRUE(listening()) << p.out();
    EXPECT_EQ(played(40003), greet + 1);
    ASSERT_TRUE(press("11111#"));
    EXPECT_TRUE(played_wait(10003, ko + 2)) << p.out();
    ASSERT_TRUE(press("12345#"));
    EXPECT_TRUE(played_wait(10002, ok + 2)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return log_rows("eve = 107 AND user_id = " + std::to_string(user_a)) != ""; }, 20000));
    ASSERT_TRUE(press("0*1#"));
    ASSERT_TRUE(armed_wait(true)) << p.out();
    const int spoken = p.count("[VOX ]app_vox_local_play:");
    ASSERT_TRUE(press("0#"));
    EXPECT_TRUE(e2e::wait_until([&] { return p.count("[VOX ]app_vox_local_play:") > spoken; }, 20000)) << p.out();
    ASSERT_TRUE(press("#"));                                    // the alarm stopped: the menu and the call end
    ASSERT_TRUE(call_wait(std::string(STRANGER_NUM) + " hung up")) << calls();

    // the direct user calling: no code; a command works at once; the caller hangs up
    ASSERT_TRUE(quiet());
    ctl(std::string("modem ring ") + DIRECT_NUM);
    ASSERT_TRUE(call_wait(std::string(DIRECT_NUM) + " on")) << calls();
    ASSERT_TRUE(listening()) << p.out();
    EXPECT_TRUE(e2e::wait_until(
        [&] { return log_rows("eve = 107 AND user_id = " + std::to_string(user_d) + " AND message_str = '" + DIRECT_NUM + "'") != ""; },
        20000));
    ASSERT_TRUE(press("0*0#"));
    ASSERT_TRUE(armed_wait(false)) << p.out();
    ctl("modem hangup");
    ASSERT_TRUE(call_wait(std::string(DIRECT_NUM) + " remote")) << calls();

    // the same number withheld: the code is asked, "0*0#" refused
    const int ko2 = played(10003);
    ASSERT_TRUE(quiet());
    ctl("modem ring withheld");
    ASSERT_TRUE(call_wait("withheld on")) << calls();
    ASSERT_TRUE(listening()) << p.out();
    ASSERT_TRUE(press("0*1#"));
    EXPECT_TRUE(played_wait(10003, ko2 + 1)) << p.out();
    ctl("modem hangup");
    ASSERT_TRUE(call_wait("withheld remote")) << calls();
    EXPECT_EQ(e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")).find("<dato0>2</dato0>"), std::string::npos);   // not armed

    // a caller who presses nothing: the menu ends when the 60 s entry window has passed on the
    // board's clock, and the panel hangs up. The ring waits for the panel's hang-up of the last
    // call, which would refuse a call that rings before it.
    ASSERT_TRUE(e2e::wait_until([&] { return hang_ups() == 5; }, 20000)) << e2e::ctl(p, "modem cmds");
    ASSERT_TRUE(quiet());
    ctl("modem ring withheld");
    ASSERT_TRUE(call_wait("withheld on")) << calls();        // the first withheld call reads "remote"
    ASSERT_TRUE(listening()) << p.out();
    EXPECT_FALSE(p.has("[RMT ] remote_entry_step: no entry in 60 s, menu over"));
    ctl("clock skip 61000");
    EXPECT_TRUE(p.wait_log("[RMT ] remote_entry_step: no entry in 60 s, menu over", 20000)) << p.out();
    EXPECT_TRUE(call_wait("withheld hung up")) << calls();
    EXPECT_EQ(p.count("[RMT ] START st:"), 0) << p.out();
}

// Keys pressed at once in a call ("dtmf 1 0*0#") reach the menu one after the other, as it takes
// them (it listens again after each key's beep): the direct user disarms and arms in one call with
// one command each, and the call into the menu is logged.
TEST_F(e2e_voice, keys_given_at_once_are_taken_one_after_the_other)
{
    p.start({"--sim-modem-fast", "10"});
    ASSERT_TRUE(p.wait_log("[GSM ] gsm_init: modem ready", 150000)) << p.out();
    ASSERT_TRUE(armed_wait(true)) << p.out();
    ASSERT_TRUE(quiet());
    ctl(std::string("modem ring ") + DIRECT_NUM);
    ASSERT_TRUE(call_wait(std::string(DIRECT_NUM) + " on")) << calls();
    ASSERT_TRUE(listening()) << p.out();
    const int first_on = detect().second;                   // the detection that takes the first key
    EXPECT_NE(ctl("dtmf 1 '0*0#'").find("heard 4"), std::string::npos) << e2e::ctl(p, "dtmf log");
    ASSERT_TRUE(armed_wait(false)) << e2e::ctl(p, "dtmf log") << p.out();
    // the next keys once the menu listens again after its answer (four detections took these)
    used = first_on + 3;
    ASSERT_TRUE(listening()) << e2e::ctl(p, "dtmf log");
    EXPECT_NE(ctl("dtmf 1 '0*1#'").find("heard 4"), std::string::npos) << e2e::ctl(p, "dtmf log");
    ASSERT_TRUE(armed_wait(true)) << e2e::ctl(p, "dtmf log") << p.out();
    ctl("modem hangup");
    ASSERT_TRUE(call_wait(std::string(DIRECT_NUM) + " remote")) << calls();
    EXPECT_EQ(log_rows("eve = 107 AND user_id = " + std::to_string(user_d)).size() > 0, true) << log_rows("eve = 107");
}
