// e2e: the README's walkthrough, its commands run as written by bash on a new panel, in a folder
// laid out as a clone after scripts/run (build/release, scripts, var/panel-root) and in the panel's
// network namespace: the wizard ended, a detector enrolled, the factory code's login accepted, area
// 1 armed, the alarm in the event log, disarmed, the next arming refused by the alarm memory until
// it is acknowledged; then the panel restarted and the block after the restart: the detector still
// in the air, armed and disarmed again; then the block of settings: the clock, station mode, a
// receiving centre, the owner's SMS, e-mail and phone, a phone paired over TLS, a Request without
// its protocol version, a backup to a USB stick and its restore, taking effect after two starts;
// the panel's own records agree.
#include "e2e_panel.h"

namespace {

// The n-th fenced block (from 0) after the heading line, "" when there is none.
std::string block_after(const std::string &text, const std::string &heading, int n = 0)
{
    size_t h = text.find("\n" + heading + "\n");
    if (h == std::string::npos) return "";
    for (; n > 0; n--) {                        // past the n blocks before it
        const size_t o = text.find("\n```", h + 1);
        h = o == std::string::npos ? o : text.find("\n```", o + 4);
        if (h == std::string::npos) return "";
        h += 4;
    }
    const size_t open = text.find("\n```", h + 1);
    if (open == std::string::npos) return "";
    const size_t body = text.find('\n', open + 1);
    const size_t close = text.find("\n```", body);
    if (body == std::string::npos || close == std::string::npos) return "";
    return text.substr(body + 1, close - body);
}

// The board scripts/run fits at a root's first run: the text its printf writes into sim-init.txt.
std::string run_sim_init(void)
{
    const std::string run = e2e::read_file(PANEL_SOURCE_DIR "/scripts/run");
    const size_t at = run.find("printf '", run.find("sim-init.txt"));
    const size_t end = at == std::string::npos ? at : run.find('\'', at + 8);
    if (end == std::string::npos) return "";
    std::string t = run.substr(at + 8, end - at - 8);
    for (size_t n; (n = t.find("\\n")) != std::string::npos;) t.replace(n, 2, "\n");
    return t;
}

}  // namespace

TEST(e2e_readme, the_walkthrough_logs_in_arms_shows_the_alarm_and_disarms)
{
    const std::string readme = e2e::read_file(PANEL_SOURCE_DIR "/README.md");
    const std::string walk = block_after(readme, "### From a shell"), again = block_after(readme, "### From a shell", 1);
    const std::string settings_head = "### Settings, a centre, e-mail, the phone and a backup from a shell";
    const std::string settings = block_after(readme, settings_head), restored = block_after(readme, settings_head, 1);
    ASSERT_NE(walk.find("scripts/panel-term"), std::string::npos) << "no walkthrough block in the README";
    ASSERT_NE(again.find("scripts/panel-term"), std::string::npos) << "no block after the restart in the README";
    ASSERT_NE(settings.find("scripts/panel-term"), std::string::npos) << "no block of settings in the README";
    ASSERT_NE(restored.find("scripts/panel-term"), std::string::npos) << "no block after the restore in the README";

    e2e::panel_proc p;
    // the clone's layout: the build the test runs, the project's scripts, the panel's root
    const std::string clone = p.root + ".clone";
    std::filesystem::create_directories(clone + "/build");
    std::filesystem::create_directories(clone + "/var");
    std::filesystem::create_directory_symlink(std::filesystem::path(PANEL_SIM_BIN).parent_path(), clone + "/build/release");
    std::filesystem::create_directory_symlink(PANEL_SOURCE_DIR "/scripts", clone + "/scripts");
    std::filesystem::create_directory_symlink(p.root, clone + "/var/panel-root");
    e2e::write_file(clone + "/walk.sh", walk);
    e2e::write_file(clone + "/again.sh", again);
    e2e::write_file(clone + "/settings.sh", settings);
    e2e::write_file(clone + "/restored.sh", restored);
    // the board as scripts/run fits it: the 2G modem, whose own socket carries the reports
    const std::string board = run_sim_init();
    ASSERT_NE(board.find("modem kind"), std::string::npos) << board;
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), board);

    p.start();
    ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 180000)) << p.out();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    const std::string ns = e2e::unshare_net_ok() ? "/usr/bin/nsenter -t " + std::to_string(p.pid) + " -n -- " : "";
    // the terminal's port is open before the first command, as it is once scripts/run is up
    ASSERT_TRUE(e2e::wait_until([&] {
        int c = -1;
        e2e::cmd_out("cd " + clone + " && " + ns + "scripts/panel-term log 1 >/dev/null 2>&1", &c);
        return c == 0;
    }, 30000)) << p.out();

    // as pasted into a shell, stopping at the first command that fails
    int code = -1;
    const std::string out = e2e::cmd_out("cd " + clone + " && " + ns + "/usr/bin/timeout 240 /bin/bash -e walk.sh 2>&1", &code);
    EXPECT_EQ(code, 0) << out << p.out();

    // what the person sees, in this order
    size_t at = 0;
    for (const char *want : {"SAVED", "login ACCEPTED user 1 INST", "arm taken", "area 1 armed", " ALARM AL0", "login ACCEPTED user 1 INST",
                             "disarm taken", "area 1 disarmed", " DIS AL002 ", "was refused", "login NOTIFY user 2 POWERUSER", "ack taken", "arm taken",
                             "login ACCEPTED user 2 POWERUSER", "disarm taken"}) {
        const size_t f = out.find(want, at);
        EXPECT_NE(f, std::string::npos) << want << " after offset " << at << " in:\n" << out;
        if (f != std::string::npos) at = f + 1;
    }

    // the panel's own records: the wizard over, one detector in area 1, armed and disarmed by user 1
    // around its alarm, nothing armed now
    const std::string db = p.app("data/pnl.db");
    EXPECT_EQ(e2e::sql(db, "SELECT wizard_step FROM tbl_set"), "16\n");
    EXPECT_EQ(e2e::sql(db, "SELECT tag_str, area_msk FROM tbl_dev WHERE sn_str = '00C0FFEE' AND parent_id = id AND del_flg = 0"),
              "AL039|1\n");
    // the engine stores a step's rows at the step's end, which may come after the answer
    const std::string arm_q = "SELECT group_concat(eve || ':' || user_id, ' ') FROM (SELECT eve, user_id FROM tbl_log WHERE eve IN (7, 8) "
                              "ORDER BY id)";
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db, arm_q) == "7:1 8:1 7:2 8:2\n"; }, 20000)) << e2e::sql(db, arm_q);
    EXPECT_NE(e2e::sql(db, "SELECT COUNT(*) FROM tbl_log WHERE eve = 1 AND dev_id = 39"), "0\n");
    // the state file is written at the end of the engine's step, which may come after the answer
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")).find("<dato0>3</dato0>") !=
                                             std::string::npos; }, 20000))
        << e2e::read_file(p.path("/ramdisk/bridge_lsf.xml"));


    // the restart, as Ctrl-C and scripts/run again do it; then the block after it
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 120000)) << p.out();
    const std::string ns2 = e2e::unshare_net_ok() ? "/usr/bin/nsenter -t " + std::to_string(p.pid) + " -n -- " : "";
    const std::string out2 = e2e::cmd_out("cd " + clone + " && " + ns2 + "/usr/bin/timeout 240 /bin/bash -e again.sh 2>&1", &code);
    EXPECT_EQ(code, 0) << out2 << p.out();
    at = 0;
    for (const char *want : {"dev 00C0FFEE detector", "login ACCEPTED user 2 POWERUSER", "arm taken", "login ACCEPTED user 2 POWERUSER",
                             "disarm taken", " DIS AL002 "}) {
        const size_t f = out2.find(want, at);
        EXPECT_NE(f, std::string::npos) << want << " after offset " << at << " in:\n" << out2;
        if (f != std::string::npos) at = f + 1;
    }
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db, "SELECT COUNT(*) FROM tbl_log WHERE eve = 7 AND user_id = 2") == "2\n"; }, 20000));

    // the block of settings; the USB stick's device node needs root
    if (geteuid() != 0) {
        p.signal(SIGTERM);
        EXPECT_TRUE(p.wait_exit(60000)) << p.out();
        GTEST_SKIP() << "the settings block fits a USB stick, whose device node needs root";
    }
    const std::string out3 = e2e::cmd_out("cd " + clone + " && " + ns2 + "/usr/bin/timeout 420 /bin/bash -e settings.sh 2>&1", &code);
    EXPECT_EQ(code, 0) << out3 << p.out();
    at = 0;
    for (const char *want : {" MOD AL001 ", "SAVED", "SAVED", "login ACCEPTED user 2 POWERUSER", "arm taken", "+39333123456 ",
                             "Partly armed", "owner@example.com ", "disarm taken", " ack cid closing", " ack cid opening",
                             "<Response id=\"p1\"", "type=\"PAIRING\">", "no answer", "backup OK", "<res>SAVED</res>",
                             "<act>RESTORE</act><page>UTILITY</page><res>OK</res>"}) {
        const size_t f = out3.find(want, at);
        EXPECT_NE(f, std::string::npos) << want << " after offset " << at << " in:\n" << out3;
        if (f != std::string::npos) at = f + 1;
    }
    // the clock set to the host's minute (the simulated clock keeps its offset from the host); the
    // station, the channel, the owner, the mail switch and the paired phone stored
    const std::string kept = e2e::read_file(p.root + "/sim/clock.txt");
    ASSERT_EQ(kept.rfind("rtc-offset ", 0), 0u) << kept;
    const long offset = atol(kept.c_str() + 11);
    EXPECT_TRUE(offset >= -120 && offset <= 0) << kept;
    EXPECT_EQ(e2e::sql(db, "SELECT par_val FROM tbl_dev_par WHERE par_id = 5 AND dev_id = (SELECT id FROM tbl_dev WHERE "
                           "subcategory_str = 'ALA102' AND ord = 0)"), "2\n");
    EXPECT_EQ(e2e::sql(db, "SELECT ena_flg, type, prot, code_str, ip_adr FROM tbl_vigilanza WHERE id = 3"), "1|1|2|1234|2130706433\n");
    EXPECT_EQ(e2e::sql(db, "SELECT email_ena_flg, app_ena_flg, sms_msk FROM tbl_user WHERE id = 2"), "1|1|5\n");
    EXPECT_EQ(e2e::sql(db, "SELECT email_ena_flg FROM tbl_set"), "1\n");
    EXPECT_EQ(e2e::sql(db, "SELECT user_id FROM tbl_apk WHERE sn_str = 'PHONE1' AND del_flg = 0"), "2\n");
    EXPECT_EQ(e2e::sql(db, "SELECT texit FROM tbl_set"), "30\n");
    EXPECT_FALSE(e2e::read_file(p.root + "/sim/vig.txt").empty());

    // Ctrl-C, then scripts/run twice: the first start puts the backup in place and reboots
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    p.start();
    ASSERT_TRUE(p.wait_exit(180000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 42) << p.status << p.out();
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 120000)) << p.out();
    const std::string ns3 = e2e::unshare_net_ok() ? "/usr/bin/nsenter -t " + std::to_string(p.pid) + " -n -- " : "";
    const std::string out4 = e2e::cmd_out("cd " + clone + " && " + ns3 + "/usr/bin/timeout 120 /bin/bash -e restored.sh 2>&1", &code);
    EXPECT_EQ(code, 0) << out4 << p.out();
    EXPECT_NE(out4.find("<texit>10</texit>"), std::string::npos) << out4;
    EXPECT_EQ(e2e::sql(db, "SELECT texit FROM tbl_set"), "10\n");

    p.signal(SIGTERM);
    EXPECT_TRUE(p.wait_exit(60000)) << p.out();
    if (!getenv("PANEL_E2E_KEEP")) std::filesystem::remove_all(clone);
}
