// e2e: the start sequence against the simulated carrier: the co-processor's identity, version and
// configuration, the start requests in their order, a newer co-processor (version script and
// reboot), an older one with a firmware file, and a missing one.
#include <sqlite3.h>
#include <algorithm>
#include <sstream>
#include "e2e_panel.h"

using e2e::ctl;
using e2e::panel_proc;

namespace {
// The codes of the requests in the co-processor's traffic, in order.
std::vector<int> req_codes(const std::string &log)
{
    std::vector<int> v;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string ms, kind;
        int code = -1;
        if (l >> ms >> kind >> code && kind == "req") v.push_back(code);
    }
    return v;
}
// True when want appears in have in this order (other codes may stand between).
bool in_order(const std::vector<int> &have, const std::vector<int> &want)
{
    size_t i = 0;
    for (int c : have)
        if (i < want.size() && c == want[i]) i++;
    return i == want.size();
}
// ver.txt recording carrier version d.dd.dd (digits "ddddd").
std::string ver_file(const std::string &carrier_digits)
{
    std::string v(107, '0');
    v[0] = '0';
    v[1] = '5';
    v.replace(18, 5, carrier_digits);
    return v;
}
void sim_init(const panel_proc &p, const std::string &lines) { e2e::write_file(p.path("/ramdisk/sim-init.txt"), lines); }
std::string commands(const panel_proc &p) { return e2e::read_file(p.path("/ramdisk/sim-commands.log")); }
}

TEST(e2e_start_seq, full_sequence_enables_every_module_and_starts_them_in_order)
{
    panel_proc p;
    sim_init(p, "carrier cfg 14 2\ncarrier ver 1.03.07\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    EXPECT_TRUE(p.has("mod_app PSC_PDU_CFG_HW_RD val: 0x14")) << p.out();
    const std::string log = ctl(p, "log");
    // identity, version, start notice, version again, configuration, the two settings requests
    EXPECT_TRUE(in_order(req_codes(log), {37, 2, 3, 2, 28, 25, 41})) << log;
    EXPECT_NE(log.find(" req 25 0103E8"), std::string::npos) << log;
    EXPECT_NE(log.find(" req 41 020000421142"), std::string::npos) << log;
    // the power supply and the battery were started (their first readings)
    EXPECT_TRUE(e2e::wait_until([&] { auto c = req_codes(ctl(p, "log")); return in_order(c, {28, 39}) || in_order(c, {2, 39}); }, 10000));
    // the web server restarted after the co-processor settings
    const std::string cmds = commands(p);
    const size_t stop = cmds.find("shell apachectl stop"), start = cmds.find("shell apachectl start");
    EXPECT_TRUE(stop != std::string::npos && start != std::string::npos && stop < start) << cmds;
    EXPECT_EQ(cmds.find("shell reboot"), std::string::npos) << cmds;
    // every module runs: the engine ticks (it waits for the set-up wizard on a new panel)
    EXPECT_TRUE(p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 30000)) << p.out();
    // the carrier row keeps the co-processor's version and identity; the start is in the event log
    const std::string db = p.app("data/pnl.db");
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db, "SELECT fw_ver_str FROM tbl_dev WHERE subcategory_str = 'ALA201'") == "1.03.07\n"; }, 10000))
        << e2e::sql(db, "SELECT fw_ver_str FROM tbl_dev WHERE subcategory_str = 'ALA201'");
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::sql(db, "SELECT COUNT(*) FROM tbl_log WHERE eve = 123") == "1\n"; }, 10000))
        << e2e::sql(db, "SELECT eve FROM tbl_log");
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(20000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.out();
}

TEST(e2e_start_seq, newer_coprocessor_runs_the_version_script_and_reboots)
{
    struct { const char *name; bool script; const char *cmd; } cases[] = {
        {"carrier script", true, "shell ./ver_carrier_set.sh c10109 c10200"},
        {"generic script", false, "shell ./ver_upd.sh c10200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        panel_proc p;
        e2e::write_file(p.app("ver.txt"), ver_file("10109"));
        e2e::write_file(p.app(c.script ? "ver_carrier_set.sh" : "ver_upd.sh"), "#!/bin/sh\n");
        sim_init(p, "carrier ver 1.02.00\n");
        p.start();
        ASSERT_TRUE(p.wait_exit(60000)) << p.out();
        EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 42) << p.out();
        const std::string cmds = commands(p);
        const size_t script = cmds.find(c.cmd), reboot = cmds.find("shell reboot -f");
        EXPECT_TRUE(script != std::string::npos && reboot != std::string::npos && script < reboot) << cmds;
        EXPECT_FALSE(p.has("[APP ] start sequence done"));
    }
}

TEST(e2e_start_seq, newer_coprocessor_without_a_version_script_goes_on_without_reboot)
{
    panel_proc p;
    e2e::write_file(p.app("ver.txt"), ver_file("10109"));
    sim_init(p, "carrier ver 1.02.00\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    EXPECT_EQ(p.count("no version script"), 1) << p.out();
    EXPECT_EQ(commands(p).find("shell reboot"), std::string::npos);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(20000)) << p.out();
}

TEST(e2e_start_seq, firmware_file_is_flashed_into_an_older_coprocessor_and_skipped_otherwise)
{
    {
        SCOPED_TRACE("older: flashed");
        panel_proc p;
        e2e::write_file(p.app("ver.txt"), ver_file("10200"));
        e2e::write_file(p.app("cxyyzz"), std::string(64, '\x5A'));
        sim_init(p, "carrier ver 1.01.09\n");
        p.start();
        // the output the flash needs is set first, then the flasher runs
        ASSERT_TRUE(e2e::wait_until([&] { return ctl(p, "log").find(" req 23 0600000000010000000000000000") != std::string::npos
                                                 || p.wait_exit(0); }, 60000)) << p.out();
        // A flash that succeeds reboots with the file removed; one that fails keeps it, logs once and
        // the start goes on with the co-processor that still answers.
        if (p.wait_exit(5000)) {
            EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 42) << p.out();
            EXPECT_FALSE(std::filesystem::exists(p.app("cxyyzz")));
        } else {
            ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
            EXPECT_EQ(p.count("[APP ] CARRIER upgrade failure"), 1) << p.out();
            EXPECT_TRUE(std::filesystem::exists(p.app("cxyyzz")));
            p.signal(SIGTERM);
            ASSERT_TRUE(p.wait_exit(20000)) << p.out();
        }
    }
    {
        SCOPED_TRACE("equal: removed, start goes on");
        panel_proc p;
        e2e::write_file(p.app("ver.txt"), ver_file("10200"));
        e2e::write_file(p.app("cxyyzz"), std::string(64, '\x5A'));
        sim_init(p, "carrier ver 1.02.00\n");
        p.start();
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
        EXPECT_TRUE(p.has("[APP ] CARRIER upgrade skipped")) << p.out();
        EXPECT_FALSE(std::filesystem::exists(p.app("cxyyzz")));
        EXPECT_EQ(ctl(p, "log").find(" req 23 06"), std::string::npos);
        p.signal(SIGTERM);
        ASSERT_TRUE(p.wait_exit(20000)) << p.out();
    }
}

TEST(e2e_start_seq, missing_coprocessor_stops_the_start_before_any_module)
{
    panel_proc p;
    sim_init(p, "carrier absent\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] mod_app failure", 60000)) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return p.count("[APP ]CARRIER missing failure") >= 3; }, 10000)) << p.out();
    const std::vector<int> codes = req_codes(ctl(p, "log"));
    EXPECT_TRUE(std::find(codes.begin(), codes.end(), 3) == codes.end()) << ctl(p, "log");
    EXPECT_TRUE(std::find(codes.begin(), codes.end(), 39) == codes.end()) << ctl(p, "log");
    EXPECT_FALSE(p.has("cen_tick"));
    // it still shuts down on request
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(20000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << p.out();
}
