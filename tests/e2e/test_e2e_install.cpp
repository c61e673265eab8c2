// e2e: a new installation's first steps on new roots, through the terminal protocol only. The
// wizard's region step stores the region's default zone and applies it, and its clock step saves
// the very values the page shows with a date: for three regions of the catalogue the date reaches
// the simulated clock in the zone's summer time and both answers are SAVED. A restart sets the
// system clock from the simulated clock, the zone kept. A zone that cannot be applied is refused
// with its error and changes nothing. The simulated house keeps its radio devices over a restart,
// and a keypad pairing asked during the bus start's keypad update is refused until that one ends.
#include <array>
#include <memory>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

std::string menu(client_t &c, const std::string &id, const std::string &page, const std::string &act, const std::string &body = "")
{
    c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                  "</act><page>" + page + "</page>" + body + "</Request>"));
    return c.next({"<Response", "id=\"" + id + "\""});
}

std::string link_of(const e2e::panel_proc &p)
{
    char b[512];
    const ssize_t n = readlink(p.path("/etc/localtime").c_str(), b, sizeof(b) - 1);
    return n > 0 ? std::string(b, size_t(n)) : "";
}

// One new panel up to its set-up wizard, with the local screen connected.
struct fresh_panel {
    e2e::panel_proc p;
    client_t screen;
    void stop(void)
    {
        screen.close_it();
        p.signal(SIGTERM);
        EXPECT_TRUE(p.wait_exit(60000)) << p.out();
    }
    std::string cmds(void) const { return e2e::read_file(p.path("/ramdisk/sim-commands.log")); }
};
}  // namespace

TEST(e2e_install, wizard_region_and_clock_steps_with_the_factory_values)
{
    // 2027-07-02 03:04 local time, in each zone's summer time
    static const struct { const char *region, *zone; long long utc; } cases[] = {
        {"GB", "Europe/London", 1814493840LL},
        {"US", "America/New_York", 1814511840LL},
        {"FR", "Europe/Paris", 1814490240LL},
    };
    std::array<std::unique_ptr<fresh_panel>, 3> panels;
    for (auto &f : panels) {
        f = std::make_unique<fresh_panel>();
        f->p.start();                       // the three start side by side
    }
    for (size_t i = 0; i < panels.size(); i++) {
        fresh_panel &f = *panels[i];
        const auto &c = cases[i];
        SCOPED_TRACE(c.region);
        ASSERT_TRUE(f.p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 180000)) << f.p.out();
        ASSERT_TRUE(e2e::wait_until([&] { return f.screen.ws(f.p.pid, "127.0.0.1"); }, 30000)) << f.p.out();

        // the region step: the wizard's screen owns the session
        const std::string l = menu(f.screen, "l1", "SET", "LOAD");
        ASSERT_EQ(elem(l, "res"), "LOADED") << l;
        const std::string r = menu(f.screen, "r1", "SET", "SAVE", std::string("<par><region>") + c.region + "</region></par>");
        EXPECT_EQ(elem(r, "res"), "SAVED") << r << f.p.out();
        EXPECT_EQ(link_of(f.p), std::string("/usr/share/zoneinfo/") + c.zone);

        // the clock step: what the page shows, and a date
        const std::string d = menu(f.screen, "d1", "DEV", "LOAD", "<par><category>ALARM</category><filter>ALA100</filter></par>");
        const std::string id = elem(d, "id"), dst = elem(d, "dst"), tzone = elem(d, "tzone");
        ASSERT_NE(id, "<none>") << d;
        EXPECT_EQ(dst, "1") << d;
        EXPECT_EQ(tzone.rfind("TZ_", 0), 0u) << d;      // the catalogue's zone id
        const std::string s = menu(f.screen, "s1", "DEV", "SAVE",
                                   "<par><item id=\"1\"><id>" + id + "</id><dst>" + dst + "</dst><tzone>" + tzone +
                                       "</tzone><dt_str>202707020304</dt_str></item></par>");
        EXPECT_EQ(elem(s, "res"), "SAVED") << s << f.p.out();
        EXPECT_NE(f.cmds().find("rtc-set " + std::to_string(c.utc)), std::string::npos) << f.cmds();
        EXPECT_EQ(link_of(f.p), std::string("/usr/share/zoneinfo/") + c.zone);
        EXPECT_FALSE(f.p.has("zone refused")) << f.p.out();
    }

    // a zone that cannot be applied: refused with its error; the zone, the date and the row stay
    fresh_panel &gb = *panels[0];
    const std::string d = menu(gb.screen, "d2", "DEV", "LOAD", "<par><category>ALARM</category><filter>ALA100</filter></par>");
    const std::string id = elem(d, "id");
    const size_t cmds_before = gb.cmds().size();
    for (const char *bad : {"TZ_NOWHERE", "Nowhere/Atlantis", "../../etc/passwd"}) {
        SCOPED_TRACE(bad);
        const std::string s = menu(gb.screen, std::string("b") + bad, "DEV", "SAVE",
                                   "<par><item id=\"1\"><id>" + id + "</id><dst>1</dst><tzone>" + bad +
                                       "</tzone><dt_str>202801010000</dt_str></item></par>");
        EXPECT_EQ(elem(s, "res"), "ERROR") << s;
        EXPECT_EQ(elem(s, "desc"), "TZONE") << s;
    }
    EXPECT_EQ(gb.cmds().find("rtc-set", cmds_before), std::string::npos) << gb.cmds().substr(cmds_before);
    EXPECT_EQ(link_of(gb.p), "/usr/share/zoneinfo/Europe/London");
    EXPECT_EQ(elem(menu(gb.screen, "d3", "DEV", "LOAD", "<par><category>ALARM</category><filter>ALA100</filter></par>"), "tzone"),
              "TZ_LONDON");

    for (auto &f : panels) f->stop();

    // a restart: the system clock is set from the simulated clock (which kept its time over the
    // stop, as a battery-backed chip does), the zone kept
    const long long kept = cases[0].utc + 600;
    e2e::write_file(gb.p.path("/ramdisk/sim-init.txt"), "rtc set " + std::to_string(kept) + "\n");
    const size_t before = gb.cmds().size();
    gb.p.start();
    ASSERT_TRUE(gb.p.wait_log("[CEN ] cen_tick: waiting for the set-up wizard", 180000)) << gb.p.out();
    const std::string after = gb.cmds().substr(before);
    const size_t at = after.find("settimeofday ");
    ASSERT_NE(at, std::string::npos) << after;
    const long long set = std::stoll(after.substr(at + 13));
    EXPECT_GE(set, kept) << after;
    EXPECT_LT(set, kept + 120) << after;
    EXPECT_FALSE(gb.p.has("stored zone not applied")) << gb.p.out();
    EXPECT_EQ(link_of(gb.p), "/usr/share/zoneinfo/Europe/London");
    gb.p.signal(SIGTERM);
    EXPECT_TRUE(gb.p.wait_exit(60000));
}

namespace {
class e2e_install_air : public e2e::installed_panel {
protected:
    void start(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    }
};
}  // namespace

// The simulated house keeps its radio devices while the panel restarts: the detector added before
// still reports, through its repeater, without being added again.
TEST_F(e2e_install_air, radio_devices_stay_in_the_house_over_a_restart)
{
    constexpr u_int32_t VDEV_ALARM = 0x00200000;
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0;"
                                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg, send_via_repeater_id) VALUES (0, 1, 'ALARM', 'ALA009', 'hall', '00001001', "
                                    "0, 1, 0, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '00001001';"));
    const int pir = dev_par_add("00001001", {{58, 1}, {59, 2}});
    start();
    ctl("radio cfg listen 0");
    ctl("radio add 1001 detector");
    ctl("radio add AB0001 repeater");
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000)) << p.out();

    start();
    const std::string air = ctl("radio state");
    EXPECT_NE(air.find("dev 00001001 detector"), std::string::npos) << air;
    EXPECT_NE(air.find("dev 00AB0001 repeater"), std::string::npos) << air;
    ctl("radio 1001 alarm");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(pir, VDEV_ALARM) == 1; }, 20000)) << ctl("vdev " + std::to_string(pir)) << p.out();
}

// The keypad firmware update of the bus start and the terminal's keypad pairing at once: the
// update belongs to one run at a time (the ThreadSanitizer build runs this on the real panel). The
// pairing asked during MOD_BUS's run is refused, that run sends the whole image once, and a pairing
// asked afterwards runs its own update.
TEST_F(e2e_install_air, keypad_pairing_during_the_bus_keypad_update)
{
    constexpr const char *INST_CODE = "48260";
    ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0; "
                                                 "UPDATE tbl_user SET code_str = '") + INST_CODE + "' WHERE id = 1; "
                                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, sn_str, "
                                    "fw_ver_str, ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA055', 'BS-KP1', 'kp', '0000AB20', "
                                    "'0.5', 0, 1, 0); UPDATE tbl_dev SET parent_id = id WHERE sn_str = '0000AB20';"));
    dev_par_add("0000AB20", {{40, 1}});
    std::string img(1300, '\xA5');
    img[16] = 0x07;
    img.replace(img.size() - 4, 4, std::string("\x10THN", 4));
    e2e::write_file(p.app("data/generic/vodrel_07.bin"), img);
    unsigned h = 2166136261u;
    for (unsigned char c : img) h = (h ^ c) * 16777619u;
    char fnv[16];
    snprintf(fnv, sizeof(fnv), "fnv %08X", h);
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "bus ifa on fw 12\nbus add 0000AB20 kbd\n");
    p.start();
    ASSERT_TRUE(p.wait_log("[BUS ] node table uploaded", 90000)) << p.out();
    // MOD_BUS's run has sent its first chunk; the keypads erase for 10 s
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("bus fw").find("kbd runs 1") != std::string::npos; }, 30000)) << ctl("bus fw");
    client_t screen;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    screen.send(framed("<Request id=\"li\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>LOGIN</act>"
                       "<page>USER</page><par><type>CODE</type><code>" + std::string(INST_CODE) + "</code></par></Request>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    const auto pairing = [&](const std::string &id) {
        screen.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\">"
                           "<act>PAIRING_KEYPAD</act><page>DEV</page></Request>"));
    };
    pairing("k1");
    EXPECT_TRUE(p.wait_log("[BUS ] keypad firmware update already running", 20000)) << p.out();
    EXPECT_TRUE(p.wait_log("[BUS ] keypad firmware update done", 60000)) << p.out();
    EXPECT_NE(ctl("bus fw").find(std::string("kbd runs 1 chunks 11 bytes 1300 ends 1 open 0 bad 0 ") + fnv), std::string::npos)
        << ctl("bus fw");
    EXPECT_FALSE(p.has("[TERM] keypad pairing: update"));

    // the run over: the pairing's own update, answered once it has ended
    pairing("k2");
    const std::string k = screen.next({"<Response", "id=\"k2\""}, 60000);
    EXPECT_NE(k.find("<act>PAIRING_KEYPAD</act><page>DEV</page></Response>"), std::string::npos) << k << screen.c.buf;
    EXPECT_TRUE(p.has("[TERM] keypad pairing: update done")) << p.out();
    EXPECT_NE(ctl("bus fw").find(std::string("kbd runs 2 chunks 11 bytes 1300 ends 2 open 0 bad 0 ") + fnv), std::string::npos)
        << ctl("bus fw");
    screen.close_it();
}

// A detector row written with integer columns NULL (as a tool or an older version may leave it):
// arming and disarming three times reads it many times, and it is logged once, never a line per
// read.
TEST_F(e2e_install_air, a_device_row_with_null_columns_is_logged_once)
{
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0;"
                                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA009', 'hall', '00001001', 0, 1, 0);"
                                    "UPDATE tbl_dev SET parent_id = id, tag_str = 'AL' || printf('%03d', id), room_id = NULL, expo_id = NULL, "
                                    "send_via_repeater_id = NULL WHERE sn_str = '00001001';"
                                    "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                    "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA007', 'fob', '0A0B0C0E', 0, 3, 0);"
                                    "UPDATE tbl_dev SET parent_id = id, tag_str = 'AL' || printf('%03d', id) WHERE sn_str = '0A0B0C0E';"));
    dev_par_add("00001001", {{58, 1}, {59, 2}});
    dev_par_add("0A0B0C0E", {{42, 1}, {50, 1}, {43, 2}, {51, 1}});
    const std::string id = e2e::sql(db(), "SELECT id FROM tbl_dev WHERE sn_str = '00001001'");
    start();
    ctl("radio add 1001 detector");
    ctl("radio add 0A0B0C0E keyfob");
    ASSERT_TRUE(armed_wait(false));
    for (int i = 0; i < 3; i++) {
        ctl("keyfob 0A0B0C0E press 1");
        ASSERT_TRUE(armed_wait(true)) << p.out();
        ctl("keyfob 0A0B0C0E press 2");
        ASSERT_TRUE(armed_wait(false)) << p.out();
    }
    EXPECT_EQ(p.count("[DB  ] device " + id.substr(0, id.size() - 1) + ": NULL in "), 1) << p.out();
    EXPECT_EQ(p.count("STRLEN con NULL_PTR"), 0) << p.out();
}
