// The simulated board's control socket in the real panel process, driven with panel-sim: the core
// commands, an injected item routed to its module, and the traffic log; the co-processor's own
// code table against the traffic of a real start-up.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include "e2e_panel.h"

using e2e::panel_proc;

namespace {
struct sim_res_t {
    int code;                       // exit status of panel-sim
    std::string out;
};

sim_res_t panel_sim(const panel_proc &p, const std::string &args)
{
    sim_res_t r = {-1, ""};
    r.out = e2e::ctl(p, args, &r.code);
    return r;
}

unsigned stat_of(const std::string &stat_out, const std::string &mod)
{
    size_t p = stat_out.find(mod + " ");
    return p == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(stat_out.substr(p + mod.size() + 1)));
}

TEST(e2e_sim, control_socket_commands_and_an_item_routed)
{
    panel_proc p;
    // no modem: its bring-up's requests would land in the log between the clear and the read
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "modem fitted off\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop")) << p.out();
    ASSERT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(p.path("/ramdisk/sim.sock")); }, 5000));

    sim_res_t r = panel_sim(p, "help");
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char *w : {"help\n", "item <code>", "answer <code>", "fault <code>", "log", "\nok\n"})
        EXPECT_NE(r.out.find(w), std::string::npos) << w << " in " << r.out;

    r = panel_sim(p, "nonsense 1 2");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("error: unknown command: nonsense"), std::string::npos) << r.out;
    EXPECT_EQ(panel_sim(p, "fault 2 wobble").code, 1);
    EXPECT_EQ(panel_sim(p, "item 21 0g").code, 1);
    EXPECT_EQ(panel_sim(p, "answer 2 312E30322E3030").code, 0);
    EXPECT_EQ(panel_sim(p, "fault 2 delay 50").code, 0);
    EXPECT_EQ(panel_sim(p, "fault 2 none").code, 0);

    unsigned before = stat_of(panel_sim(p, "stat").out, "MOD_IN");
    r = panel_sim(p, "item 21 01 00 01");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(e2e::wait_until([&] { return panel_sim(p, "log").out.find(" item 21 010001\n") != std::string::npos; }, 5000))
        << panel_sim(p, "log").out;
    EXPECT_NE(panel_sim(p, "log").out.find(" req 1\n"), std::string::npos);     // the indication read
    EXPECT_TRUE(e2e::wait_until([&] { return stat_of(panel_sim(p, "stat").out, "MOD_IN") > before; }, 5000));

    // the start's last requests, the mains state and the landline's set-up, in before the clear
    EXPECT_TRUE(p.wait_log("[PSTN] pstn_init: line set up", 20000)) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return panel_sim(p, "log").out.find(" req 39\n") != std::string::npos; }, 20000))
        << panel_sim(p, "log").out;
    EXPECT_EQ(panel_sim(p, "log clear").code, 0);
    EXPECT_EQ(panel_sim(p, "log").out, "ok\n");

    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(20000));
    EXPECT_FALSE(std::filesystem::exists(p.path("/ramdisk/sim.sock")));
    EXPECT_EQ(panel_sim(p, "help").code, 1);                // nobody listens any more
}

// The simulator keeps its own table of the co-processor's request codes: every request of a real
// start-up must be one it knows, and the start sequence's requests must carry the names it gives
// them, in their order. A code that differs on either side shows here.
TEST(e2e_sim, start_up_requests_are_the_codes_the_co_processor_knows)
{
    panel_proc p;
    p.start();
    ASSERT_TRUE(p.wait_log("[PROG] main loop", 60000)) << p.out();
    // the start sequence's end and the power unit's first reads, which may come after it
    ASSERT_TRUE(e2e::wait_until([&] {
        const std::string c = panel_sim(p, "codes").out;
        return c.find(" start-set2 ") != std::string::npos && c.find(" mains ") != std::string::npos &&
               c.find(" battery ") != std::string::npos;
    }, 60000)) << panel_sim(p, "codes").out << p.out();
    std::map<int, std::string> names;
    std::istringstream codes(panel_sim(p, "codes").out);
    for (std::string line; std::getline(codes, line);) {
        std::istringstream l(line);
        int code = -1;
        std::string name;
        if (l >> code >> name) names[code] = name;
    }
    for (const auto &n : names) EXPECT_NE(n.second, "?") << "request " << n.first << " unknown to the co-processor";
    std::vector<std::string> seq;
    std::istringstream log(panel_sim(p, "log").out);
    for (std::string line; std::getline(log, line);) {
        std::istringstream l(line);
        std::string ms, kind;
        int code = -1;
        if (l >> ms >> kind >> code && kind == "req") seq.push_back(names.count(code) ? names[code] : "?");
    }
    const std::vector<std::string> want = {"identity", "version", "start-notice", "version", "carrier-cfg", "start-set", "start-set2"};
    size_t i = 0;
    for (const auto &n : seq)
        if (i < want.size() && n == want[i]) i++;
    std::string got;
    for (const auto &n : seq) got += n + " ";
    EXPECT_EQ(i, want.size()) << got;
    for (const char *n : {"mains", "battery"}) EXPECT_NE(std::find(seq.begin(), seq.end(), n), seq.end()) << n << " in " << got;
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
}
}  // namespace

// What the house has fitted stays over a restart of the panel, as the radio air's devices do: the
// Wi-Fi access points, the bus interface with its devices, the receiving centre on its ports with
// its accounts. The panel finds them at its next start: the interface's hello, no bus trouble.
TEST(e2e_sim, a_restart_finds_the_access_points_the_bus_and_the_centre)
{
    panel_proc p;
    p.start();
    ASSERT_TRUE(e2e::wait_until([&] { return panel_sim(p, "help").code == 0; }, 60000)) << p.out();
    for (const char *c : {"wifi ap home wpa2 secret123 190", "wifi ap cafe open 80", "wifi wps home on", "bus ifa on fw 12",
                          "bus add 0000AB20 kbd", "vig account 1234", "vig account 5678 000102030405060708090A0B0C0D0E0F"})
        ASSERT_EQ(panel_sim(p, c).code, 0) << c;
    const sim_res_t vig = panel_sim(p, "vig start");
    ASSERT_EQ(vig.code, 0) << vig.out;
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();

    p.start();
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 120000)) << p.out();
    const std::string wifi = panel_sim(p, "wifi state").out;
    EXPECT_NE(wifi.find("air home wpa2 190\n"), std::string::npos) << wifi;
    EXPECT_NE(wifi.find("air cafe open 80\n"), std::string::npos) << wifi;
    const std::string bus = panel_sim(p, "bus state").out;
    EXPECT_NE(bus.find("ifa present fw 12 "), std::string::npos) << bus;
    EXPECT_NE(bus.find("0000AB20"), std::string::npos) << bus;
    EXPECT_TRUE(p.wait_log("[BUS ] node table uploaded", 60000)) << p.out();       // its hello came
    EXPECT_EQ(panel_sim(p, "vig start").out, vig.out);                             // the same ports
    const std::string kept = e2e::read_file(p.path("/sim/vig.txt"));
    EXPECT_NE(kept.find("account 31323334 -\n"), std::string::npos) << kept;     // its accounts, the key kept as given
    EXPECT_NE(kept.find("account 35363738 "), std::string::npos) << kept;
    // the centre stopped by hand stays stopped; an access point gone stays gone
    ASSERT_EQ(panel_sim(p, "vig stop").code, 0);
    ASSERT_EQ(panel_sim(p, "wifi gone home").code, 0);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    p.start();
    ASSERT_TRUE(e2e::wait_until([&] { return panel_sim(p, "help").code == 0; }, 60000)) << p.out();
    EXPECT_EQ(panel_sim(p, "wifi state").out.find("air home "), std::string::npos);
    EXPECT_EQ(e2e::read_file(p.path("/sim/vig.txt")).find("start "), std::string::npos) << e2e::read_file(p.path("/sim/vig.txt"));
    p.signal(SIGTERM);
    EXPECT_TRUE(p.wait_exit(60000)) << p.out();
}

// The clock the installer set runs on over a restart, as its battery keeps it; a USB stick is
// fitted and taken out by command.
TEST(e2e_sim, the_clock_set_stays_over_a_restart_and_a_usb_stick_comes_by_command)
{
    constexpr unsigned long SET = 1900000000;
    panel_proc p;
    p.start();
    ASSERT_TRUE(e2e::wait_until([&] { return panel_sim(p, "help").code == 0; }, 60000)) << p.out();
    ASSERT_EQ(panel_sim(p, "rtc set " + std::to_string(SET)).code, 0);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();
    p.start();
    ASSERT_TRUE(e2e::wait_until([&] { return panel_sim(p, "help").code == 0; }, 60000)) << p.out();
    const unsigned long now = std::stoul("0" + panel_sim(p, "rtc").out);
    EXPECT_GE(now, SET);
    EXPECT_LT(now, SET + 3600);                         // not the host's time again
    EXPECT_EQ(panel_sim(p, "usb").out.substr(0, 5), "none\n");
    const sim_res_t ins = panel_sim(p, "usb insert");
    if (ins.code != 0) {
        p.signal(SIGTERM);
        EXPECT_TRUE(p.wait_exit(60000));
        GTEST_SKIP() << "machine: block device nodes cannot be made here: " << ins.out;
    }
    EXPECT_EQ(panel_sim(p, "usb").out.substr(0, 9), "inserted\n");
    EXPECT_TRUE(std::filesystem::is_directory(p.path("/sys/class/scsi_disk/0:0:0:0/device/block/sda/sda1")));
    ASSERT_EQ(panel_sim(p, "usb remove").code, 0);
    EXPECT_EQ(panel_sim(p, "usb").out.substr(0, 5), "none\n");
    p.signal(SIGTERM);
    EXPECT_TRUE(p.wait_exit(60000)) << p.out();
}
