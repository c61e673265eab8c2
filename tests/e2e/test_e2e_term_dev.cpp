// e2e: the DEV page of the real panel, one process and one installer's screen. Before the login
// every write is refused. The list filters by category and kind and numbers the wired interface's
// lines after it; a detector's saved setting is stored and reaches the simulated detector with its
// next report; a new device is inserted; a save whose second item fails keeps the first; a
// repeater's routing list moves one detector (with its line) to it and takes another away; the
// clock's date and zone reach the simulated clock; an IP camera's save runs the camera set-up
// once; a deleted device is announced; the repeater is put into programming and a bus detector into
// its test mode; the keypad pairing answers only when the keypad update has ended, another
// client's STATUS being answered meanwhile.
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260";
constexpr int MOD_TVCC_ID = 31;

std::string kbd_image(size_t n, unsigned char ver)
{
    std::string s(n, '\xA5');
    s[16] = char(ver);
    s.replace(n - 4, 4, std::string("\x10THN", 4));
    return s;
}

class e2e_term_dev : public e2e::installed_panel {
protected:
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, "
                                                     "imq_ena_flg = 0; UPDATE tbl_user SET code_str = '") +
                                            INST_CODE + "', name_str = 'Inst' WHERE id = 1;"));
    }
    // A device with its class parameters {id, value}; its id. parent 0: its own group.
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par, int parent = 0,
               int ord = 0, int via = 0)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, model_str, name_str, "
                                        "sn_str, ord, area_msk, cfg_flg, send_via_repeater_id) VALUES (0, 1, 'ALARM', '" + sub +
                                        "', '', 'dev " + sn + "', '" + sn + "', " + std::to_string(ord) + ", 1, 0, " +
                                        std::to_string(via) + "); UPDATE tbl_dev SET parent_id = " +
                                        (parent ? std::to_string(parent) : std::string("id")) +
                                        ", tag_str = 'AL' || printf('%03d', id) WHERE sn_str = '" + sn + "';"));
        return dev_par_add(sn, par);
    }
    static std::string menu(client_t &c, const std::string &id, const std::string &act, const std::string &body = "")
    {
        c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                      "</act><page>DEV</page>" + body + "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    static std::string item(int id, const std::string &body, int n = 1)
    {
        return "<item id=\"" + std::to_string(n) + "\"><id>" + std::to_string(id) + "</id>" + body + "</item>";
    }
    std::string q(const std::string &sql) { return e2e::sql(db(), sql); }
    // What the simulated board's command log holds.
    std::string cmds(void) { return e2e::read_file(p.path("/ramdisk/sim-commands.log")); }
    int tvcc_msgs(void)
    {
        const std::string s = ctl("mod stat " + std::to_string(MOD_TVCC_ID));
        return std::stoi("0" + s.substr(4, s.find(' ', 4) - 4));
    }
};
}  // namespace

TEST_F(e2e_term_dev, installer_lists_saves_routes_and_commands_devices)
{
    const int pir = device("ALA009", "00001001", {{58, 1}, {59, 2}, {64, 1}, {67, 1}});
    const int mag = device("ALA010", "00001002", {{58, 1}, {59, 2}});
    const int wire = device("ALA020", "W0", {{130, 1}});
    device("ALA020", "W1", {{130, 1}, {150, 1}}, wire, 1);
    device("ALA020", "W2", {{130, 1}, {150, 1}}, wire, 2);
    const int rep = device("ALA018", "00AB0001", {});
    const int sel = device("ALA010", "00002001", {{58, 1}, {59, 2}});
    const int sel_line = device("ALA010", "00002011", {}, sel, 1);
    const int away = device("ALA009", "00002002", {{58, 1}, {59, 2}}, 0, 0, rep);
    const int cam = device("ALA017", "CAM1", {{18, 80}});
    const int gone = device("ALA013", "00003001", {});
    const int bus = device("ALA030", "0000AB12", {{195, 1}});
    device("ALA055", "0000AB20", {{40, 1}});
    ASSERT_TRUE(e2e::sql_exec(db(), "UPDATE tbl_dev SET fw_ver_str = '0.7' WHERE sn_str = '0000AB20';"));
    e2e::write_file(p.app("data/generic/vodrel_07.bin"), kbd_image(1300, 0x07));
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "bus ifa on fw 12\nbus add 0000AB12 detector\nbus add 0000AB20 kbd\n");
    const int clk = std::stoi("0" + q("SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA100' AND del_flg = 0"));
    ASSERT_GT(clk, 0);
    p.start();
    ASSERT_TRUE(p.wait_log("[BUS ] node table uploaded", 90000)) << p.out();
    client_t screen, other;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    // the LAN servers open once the network manager has the interface online
    ASSERT_TRUE(e2e::wait_until([&] { return other.ws(p.pid, LAN_ADR); }, 30000)) << other.c.buf << p.out();
    ctl("radio cfg listen 0");
    ctl("radio add 1001 detector");
    ctl("radio add AB0001 repeater");

    // before the login: the list, but no change and no command
    static const struct { const char *act; std::string body; } writes[] = {
        {"SAVE", "<par>" + item(pir, "<name>x</name>") + "</par>"},
        {"DELETE", "<par>" + item(gone, "") + "</par>"},
        {"PROGRAM", "<par>" + item(rep, "<act>entry</act>") + "</par>"},
        {"TEST_ON", "<par>" + item(bus, "") + "</par>"},
    };
    int n = 0;
    for (const auto &w : writes) EXPECT_EQ(elem(menu(screen, "r" + std::to_string(++n), w.act, w.body), "res"), "ERROR") << w.act;
    EXPECT_EQ(q("SELECT COUNT(*) FROM tbl_dev WHERE name_str = 'x' OR (id = " + std::to_string(gone) + " AND del_flg = 1)"), "0\n");
    const std::string all = menu(screen, "l0", "LOAD");
    EXPECT_EQ(elem(all, "res"), "LOADED");

    screen.send(framed("<Request id=\"li\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>LOGIN</act>"
                       "<page>USER</page><par><type>CODE</type><code>" + std::string(INST_CODE) + "</code></par></Request>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;

    // the keypad pairing runs while the rest goes on: another client is served meanwhile
    screen.send(framed("<Request id=\"k1\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>PAIRING_KEYPAD</act>"
                       "<page>DEV</page></Request>"));
    ASSERT_TRUE(e2e::wait_until([&] { return ctl("bus fw").find("kbd runs 1") != std::string::npos; }, 20000)) << ctl("bus fw");
    other.send(framed("<Request id=\"st\" source=\"o\" target=\"P\" protocolVersion=\"1.0\" type=\"STATUS\"/>"));
    EXPECT_NE(other.next({"<Response", "id=\"st\""}), "") << other.c.buf;
    EXPECT_EQ(screen.next({"<Response", "id=\"k1\""}, 10), "");     // not yet
    EXPECT_FALSE(p.has("[TERM] keypad pairing: update"));
    // LOAD: a category and a filter; unfiltered, the wired lines after their interface
    const std::string f = menu(screen, "l1", "LOAD", "<par><category>ALARM</category><filter>ALA009|ALA010</filter></par>");
    std::string subs;
    static const std::regex sub_re("<subcategory>([A-Z0-9]+)</subcategory>");
    for (std::sregex_iterator i(f.begin(), f.end(), sub_re), e; i != e; ++i) subs += (*i)[1].str() + " ";
    EXPECT_EQ(subs, "ALA009 ALA010 ALA010 ALA010 ALA009 ") << f;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all, m, std::regex("idx=\"([0-9]+)\"><id>" + std::to_string(wire) + "</id>"))) << all;
    const std::string wire_idx = m[1].str();
    EXPECT_NE(all.find("idx=\"" + wire_idx + "a\"><id>" + std::to_string(wire + 1) + "</id>"), std::string::npos) << all;
    EXPECT_NE(all.find("idx=\"" + wire_idx + "b\"><id>" + std::to_string(wire + 2) + "</id>"), std::string::npos) << all;

    // SAVE: a detector's setting, a new device, and a failing second item
    EXPECT_EQ(elem(menu(screen, "s1", "SAVE", "<par>" + item(pir, "<mode>2</mode><phy_mode>3</phy_mode>") + "</par>"), "res"), "SAVED");
    ctl("radio 1001 alarm");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 1001 rx").find("cfg ") != std::string::npos; }, 20000))
        << ctl("radio 1001 rx") << p.out();
    EXPECT_EQ(elem(menu(screen, "s2", "SAVE",
                        "<par><item id=\"1\"><id>0</id><category>ALARM</category><subcategory>ALA013</subcategory><name>added</name>"
                        "</item></par>"),
                   "res"),
              "SAVED");
    EXPECT_EQ(elem(menu(screen, "s3", "SAVE", "<par>" + item(mag, "<name>kept</name>") + item(99999, "<name>no</name>", 2) + "</par>"),
                   "res"),
              "ERROR");

    // the repeater's list: one detector to it, with its line, one away from it
    const std::string dl = "<dev_list><dev id=\"" + std::to_string(sel) + "\" selected=\"1\"/><dev id=\"" + std::to_string(away) +
                           "\" selected=\"0\"/></dev_list>";
    EXPECT_EQ(elem(menu(screen, "s4", "SAVE", "<par>" + item(rep, dl) + "</par>"), "res"), "SAVED");

    // the clock: date and zone
    EXPECT_EQ(elem(menu(screen, "s5", "SAVE", "<par>" + item(clk, "<dst>1</dst><tzone>Europe/Rome</tzone><dt_str>202701020304</dt_str>") +
                                                  "</par>"),
                   "res"),
              "SAVED");
    EXPECT_NE(cmds().find("rtc-set 1798"), std::string::npos) << cmds();
    char link[512] = "";
    const ssize_t ln = readlink(p.path("/etc/localtime").c_str(), link, sizeof(link) - 1);
    EXPECT_NE(std::string(link, ln > 0 ? size_t(ln) : 0).find("Europe/Rome"), std::string::npos);

    // an IP camera: its set-up reaches the camera module (whose own tests show what it does)
    const int tvcc0 = tvcc_msgs();
    EXPECT_EQ(elem(menu(screen, "s6", "SAVE", "<par>" + item(cam, "<port>81</port>") + "</par>"), "res"), "SAVED");
    EXPECT_TRUE(e2e::wait_until([&] { return tvcc_msgs() > tvcc0; }, 10000)) << tvcc_msgs() << " vs " << tvcc0;

    // DELETE, then the engine's announcement
    EXPECT_EQ(elem(menu(screen, "d1", "DELETE", "<par>" + item(gone, "") + "</par>"), "res"), "DELETING");
    EXPECT_NE(screen.next({"<Event", "<act>DELETE</act><page>DEV</page><res>DELETED</res>"}), "") << screen.c.buf;

    // PROGRAM and TEST_ON reach the simulated devices
    ctl("log clear");
    EXPECT_EQ(elem(menu(screen, "p1", "PROGRAM", "<par>" + item(rep, "<act>entry</act>") + "</par>"), "res"), "PROGRAMMING");
    EXPECT_TRUE(e2e::wait_until([&] {
        const std::string l = ctl("log");
        return std::regex_search(l, std::regex(" req 35 00AB0001[0-9A-F]*44440101"));
    }, 20000)) << ctl("log");
    EXPECT_EQ(elem(menu(screen, "t1", "TEST_ON", "<par>" + item(bus, "") + "</par>"), "res"), "OK");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("bus 0000AB12 rx").find("rx 6788 01") != std::string::npos; }, 20000))
        << ctl("bus 0000AB12 rx");

    // the keypad pairing's answer, once its update has ended
    const std::string k = screen.next({"<Response", "id=\"k1\""}, 40000);
    EXPECT_NE(k.find("<act>PAIRING_KEYPAD</act><page>DEV</page></Response>"), std::string::npos) << k << screen.c.buf;
    EXPECT_TRUE(p.has("[TERM] keypad pairing: update done")) << p.out();
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("bus 0000AB20 rx").find("rx 0103 ") != std::string::npos; }, 20000))
        << ctl("bus 0000AB20 rx");

    // what was stored, read once the panel has stopped
    screen.close_it();
    other.close_it();
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_exit(60000));
    const auto id = [](int i) { return std::to_string(i); };
    EXPECT_EQ(q("SELECT par_val FROM tbl_dev_par WHERE dev_id = " + id(pir) + " AND par_id = 152"), "2\n");
    EXPECT_EQ(q("SELECT par_val FROM tbl_dev_par WHERE dev_id = " + id(pir) + " AND par_id = 67"), "3\n");
    EXPECT_EQ(q("SELECT COUNT(*) FROM tbl_dev WHERE subcategory_str = 'ALA013' AND name_str = 'added' AND del_flg = 0"), "1\n");
    EXPECT_EQ(q("SELECT name_str FROM tbl_dev WHERE id = " + id(mag)), "kept\n");
    EXPECT_EQ(q("SELECT send_via_repeater_id, cfg_flg FROM tbl_dev WHERE id IN (" + id(sel) + ", " + id(sel_line) + ", " + id(away) +
                ") ORDER BY id"),
              id(rep) + "|1\n0|1\n0|0\n");
    EXPECT_EQ(q("SELECT COUNT(*) FROM tbl_log WHERE eve = 127 AND res = 2 AND dev_id = " + id(clk)) != "0\n", true);
    EXPECT_EQ(q("SELECT del_flg FROM tbl_dev WHERE id = " + id(gone)), "1\n");
}
