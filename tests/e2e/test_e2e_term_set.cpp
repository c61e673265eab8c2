// e2e: the SET, SSID and VIG pages of the real panel. During the set-up wizard the local screen
// owns the wizard's maintenance session (a LAN client sees step -1) and may change the settings:
// the stored forms of minutes, volume and the cloud monitor, a language too long refused and
// changing nothing, a language change answering LANG with the texts changed, step 16 ending the session
// and starting the engine. Nothing is written before a login. Logged in as the installer: the
// cover reed switched off ends the panel's standing tamper B; the scan file's networks are listed,
// a scanned one is not stored but a custom one is; the scan start goes to the utility module and
// its answer comes back; a WPS Event shows no passphrase; a channel's LOAD saved back changes
// nothing, a bad protocol or address is refused, a short key refused and an empty one clears it.
// The factory erase asks the co-processor to forget the devices, removes the database, the voices
// outside 10000-19999 and the pictures, and reboots; the next start is a fresh installation.
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260", *CLOUD_PWD = "Cl0udPw7", *VIG_KEY = "0123456789ABCDEF0123456789ABCDEF",
                     *WPS_PASS = "wps-secret-77";

class e2e_term_set : public e2e::installed_panel {
protected:
    void start(void)
    {
        p.start();
        ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
        for (const char *adr : {"127.0.0.1", LAN_ADR})
            ASSERT_TRUE(e2e::wait_until([&] {
                client_t c;
                return c.ws(p.pid, adr);
            }, 30000)) << adr << "\n" << p.out();
    }
    static std::string menu(client_t &c, const std::string &id, const std::string &page, const std::string &act,
                            const std::string &body = "")
    {
        c.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                      "</act><page>" + page + "</page>" + body + "</Request>"));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    static std::string par(const std::string &inner) { return "<par>" + inner + "</par>"; }
    std::string one(const std::string &query)
    {
        std::string v = e2e::sql(db(), query);
        if (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    std::string bridge(void) { return elem(e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")), "dato0"); }
    // An element's text that may be written empty as "<name />".
    static std::string text_of(const std::string &doc, const std::string &name)
    {
        if (doc.find("<" + name + " />") != std::string::npos || doc.find("<" + name + "/>") != std::string::npos) return "";
        return elem(doc, name);
    }
};

// The WPS result as the network manager queues it: u32 ok, then the Wi-Fi record in station mode.
std::string wps_ind_hex(void)
{
    std::vector<unsigned char> b(4 + 156, 0);
    auto u32_at = [&](size_t off, unsigned v) {
        for (int i = 0; i < 4; i++) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    u32_at(0, 1);
    u32_at(4, 2);                                       // mode 2, the station part follows
    memcpy(&b[8], "HomeNet", 7);                        // client_ssid[33]
    memcpy(&b[8 + 33], WPS_PASS, strlen(WPS_PASS));     // client_pass[64]
    const size_t w = 8 + 33 + 64 + 3;
    u32_at(w, 1);                                       // dhcp
    u32_at(w + 4, 0xC0A80164);                          // 192.168.1.100
    u32_at(w + 8, 0xFFFFFF00);
    u32_at(w + 12, 0xC0A80101);
    u32_at(w + 16, 2);                                  // WPA2
    u32_at(w + 20, 1);
    memcpy(&b[w + 24], "bgn", 3);
    u32_at(w + 44, 0x08080808);
    std::string h;
    char t[3];
    for (unsigned char c : b) {
        snprintf(t, sizeof(t), "%02x", c);
        h += t;
    }
    return h;
}
}  // namespace

TEST_F(e2e_term_set, settings_networks_channels_and_the_factory_erase)
{
    // a panel whose region was never set, its cover reed supervised, a station-mode Wi-Fi interface,
    // an IP channel with a key, a cloud password; voices and pictures for the erase
    ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET region_str = '', cen_reed_tamper_ena_flg = 1, "
                                                "cloud_pwd_str = '") + CLOUD_PWD + "'; UPDATE tbl_user SET code_str = '" +
                                        INST_CODE + "' WHERE id = 1; UPDATE tbl_dev_par SET par_val = '2' WHERE par_id = 5 "
                                        "AND dev_id = (SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = 0); "
                                        "UPDATE tbl_vigilanza SET key_str = '" + VIG_KEY + "', eve_ins_area_msk = 1, "
                                        "ip_adr = 3232235777, ip_port = 9000 WHERE id = 3;"));
    for (const char *f : {"custom/audio/wav/00005.wav", "custom/audio/wav/10001.wav", "tvcc/AL002_1_2_250101_120000_250101_120001.jpg"})
        e2e::write_file(p.app(f), "x");
    // the station's network in range of the simulated Wi-Fi module, so that it comes online
    const auto par_set = [&](int ord, int id, const std::string &v) {
        return "DELETE FROM tbl_dev_par WHERE par_id = " + std::to_string(id) + " AND dev_id = (SELECT id FROM tbl_dev WHERE "
               "subcategory_str = 'ALA102' AND ord = " + std::to_string(ord) + "); INSERT INTO tbl_dev_par (dev_id, par_id, par_val) "
               "SELECT id, " + std::to_string(id) + ", '" + v + "' FROM tbl_dev WHERE subcategory_str = 'ALA102' AND ord = " +
               std::to_string(ord) + ";";
    };
    ASSERT_TRUE(e2e::sql_exec(db(), par_set(2, 5, "2") + par_set(2, 19, "home") + par_set(2, 21, "secret123") + par_set(2, 28, "2") +
                                        par_set(2, 22, "1")));
    e2e::write_file(p.path("/ramdisk/sim-init.txt"), "wifi kind 2\nwifi ap home wpa2 secret123 190\n");
    start();
    client_t screen, web;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1")) << screen.c.buf;
    ASSERT_TRUE(web.ws(p.pid, LAN_ADR)) << web.c.buf;

    // the wizard: the local screen owns its session, a LAN client sees no step
    const std::string l1 = menu(screen, "l1", "SET", "LOAD");
    EXPECT_EQ(elem(l1, "lang"), "it") << l1;
    EXPECT_EQ(elem(l1, "new_lang"), "1");
    EXPECT_EQ(elem(l1, "new_region"), "1");
    EXPECT_EQ(text_of(l1, "region"), "");
    EXPECT_EQ(elem(l1, "step"), "0");
    EXPECT_EQ(elem(l1, "res"), "LOADED");
    EXPECT_TRUE(e2e::wait_until([&] { return bridge() == "4"; }, 20000)) << bridge();
    EXPECT_EQ(elem(menu(web, "l2", "SET", "LOAD"), "step"), "-1");

    // nothing is written for a client that has not logged in
    static const struct { const char *page, *act, *body; } refused[] = {
        {"SET", "SAVE", "<par><periodic>45</periodic></par>"},
        {"SET", "ERASE", ""},
        {"SSID", "SAVE", "<par><item id=\"1\"><id>0</id><name>Intruder</name><auth>0</auth><custom>1</custom></item></par>"},
        {"SSID", "START", ""},
        {"SSID", "WPS_START", "<par><mac_adr>aa:bb:cc:dd:ee:ff</mac_adr></par>"},
        {"VIG", "SAVE", "<par><item id=\"1\"><id>3</id><type>1</type><prot>2</prot><aeskey></aeskey></item></par>"},
    };
    int n = 0;
    for (const auto &r : refused) {
        SCOPED_TRACE(std::string(r.page) + " " + r.act);
        EXPECT_EQ(elem(menu(web, "r" + std::to_string(++n), r.page, r.act, r.body), "res"), "ERROR");
    }
    EXPECT_EQ(one("SELECT periodic_min FROM tbl_set"), "1500");
    EXPECT_EQ(one("SELECT COUNT(*) FROM tbl_ssid"), "0");
    EXPECT_EQ(one("SELECT key_str FROM tbl_vigilanza WHERE id = 3"), VIG_KEY);
    EXPECT_EQ(ctl("codes").find("33 "), std::string::npos);

    // the wizard's settings from the local screen: what each value stores
    const std::string port = one("SELECT cloud_port FROM tbl_set");
    // a value the element cannot take: ERROR naming it, the stored one kept
    static const struct { const char *body, *col, *stored, *res = "SAVED", *desc = ""; } saves[] = {
        {"<periodic>30</periodic>", "periodic_min", "1800"},
        {"<vol_local>7</vol_local>", "vol_local", "70"},
        {"<zel_cloud_monitor_ena>5</zel_cloud_monitor_ena>", "zel_cloud_monitor_sec", "60"},
        {"<lang>eng</lang>", "lang_str", "", "ERROR", "lang"},
        {"<cloud_port>65536</cloud_port>", "cloud_port", port.c_str(), "ERROR", "cloud_port"},
        {"<cloud_pwd>******</cloud_pwd>", "cloud_pwd_str", CLOUD_PWD},
    };
    n = 0;
    for (const auto &s : saves) {
        SCOPED_TRACE(s.body);
        const std::string r = menu(screen, "s" + std::to_string(++n), "SET", "SAVE", par(s.body));
        EXPECT_EQ(elem(r, "res"), s.res) << r;
        EXPECT_EQ(text_of(r, "desc"), s.desc);
        EXPECT_EQ(one(std::string("SELECT ") + s.col + " FROM tbl_set"), s.stored);
    }
    const std::string l3 = menu(screen, "l3", "SET", "LOAD");
    EXPECT_EQ(elem(l3, "periodic"), "30");
    EXPECT_EQ(elem(l3, "vol_local"), "7");
    EXPECT_NE(l3.find(">******</cloud_pwd>"), std::string::npos) << l3;
    // a new language: the answer says so and the texts change (a room's label is a text key)
    EXPECT_NE(menu(screen, "a1", "ROOM", "LOAD").find(">Ingresso</desc>"), std::string::npos);
    const std::string lang = menu(screen, "s9", "SET", "SAVE", par("<lang>en</lang>"));
    EXPECT_EQ(elem(lang, "desc"), "LANG") << lang;
    const std::string rooms = menu(screen, "a2", "ROOM", "LOAD");
    EXPECT_NE(rooms.find(">Entrance</desc>"), std::string::npos) << rooms;
    EXPECT_EQ(one("SELECT lang_str FROM tbl_set"), "en");
    // the wizard's last step: its session ends, the engine starts, the screen's rights end with it
    EXPECT_FALSE(p.has("[CEN ] cen_tick: engine step running"));
    EXPECT_EQ(elem(menu(screen, "s10", "SET", "SAVE", par("<step>16</step>")), "res"), "SAVED");
    EXPECT_TRUE(e2e::wait_until([&] { return bridge() != "4"; }, 20000)) << bridge();
    EXPECT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 20000)) << p.out();
    EXPECT_EQ(elem(menu(screen, "s11", "SET", "SAVE", par("<periodic>31</periodic>")), "res"), "ERROR");
    EXPECT_EQ(one("SELECT wizard_step FROM tbl_set"), "16");

    // the installer
    menu(screen, "i1", "USER", "LOGIN", par(std::string("<type>CODE</type><code>") + INST_CODE + "</code>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;

    // the cover reed opens, then its supervision is switched off: the standing tamper B ends
    const int cen = std::stoi("0" + one("SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA001' AND del_flg = 0"));
    constexpr u_int32_t TAMPER_B = 0x00100000;
    ctl("item 21 01 00 04");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(cen, TAMPER_B) == 1; }, 20000)) << ctl("vdev " + std::to_string(cen));
    EXPECT_EQ(elem(menu(screen, "s12", "SET", "SAVE", par("<cen_reed_tamper_ena>0</cen_reed_tamper_ena>")), "res"), "SAVED");
    EXPECT_TRUE(e2e::wait_until([&] { return vdev(cen, TAMPER_B) == 0; }, 20000)) << ctl("vdev " + std::to_string(cen));

    // the networks: the scan file's cells 01 and 02 (04 has no 03 before it), hidden and WPA first
    e2e::write_file(p.path("/ramdisk/ap_scan.txt"),
                    "wlan0     Scan completed :\n"
                    "          Cell 01 - Address: 0A:1B:2C:3D:4E:5F\n"
                    "                    ESSID:\"\"\n"
                    "                    IE: WPA Version 1\n"
                    "                    IE: IEEE 802.11i/WPA2 Version 1\n"
                    "          Cell 02 - Address: 00:11:22:33:44:55\n"
                    "                    ESSID:\"Home\"\n"
                    "                    IE: IEEE 802.11i/WPA2 Version 1\n"
                    "          Cell 04 - Address: 66:77:88:99:AA:BB\n"
                    "                    ESSID:\"Far\"\n");
    const std::string ls = menu(screen, "n1", "SSID", "LOAD");
    EXPECT_NE(ls.find("<item id=\"1\"><id>0</id><name minlength=\"0\" maxlength=\"32\"></name><auth>1</auth><custom>0</custom>"
                      "<mac_adr>0a:1b:2c:3d:4e:5f</mac_adr><wps_ena>0</wps_ena></item>"),
              std::string::npos) << ls;
    EXPECT_NE(ls.find("<item id=\"2\"><id>0</id><name minlength=\"0\" maxlength=\"32\">Home</name><auth>2</auth>"),
              std::string::npos) << ls;
    EXPECT_EQ(ls.find("Far"), std::string::npos) << ls;
    EXPECT_EQ(elem(ls, "res"), "OK");
    const std::string scanned = "<par><item id=\"1\"><id>0</id><name>Home</name><auth>2</auth><custom>0</custom></item></par>";
    EXPECT_EQ(elem(menu(screen, "n2", "SSID", "SAVE", scanned), "res"), "ERROR");
    const std::string own = "<par><item id=\"1\"><id>0</id><name>Attic</name><auth>2</auth><custom>1</custom></item></par>";
    EXPECT_EQ(elem(menu(screen, "n3", "SSID", "SAVE", own), "res"), "SAVED");
    EXPECT_EQ(one("SELECT name_str || '|' || auth FROM tbl_ssid"), "Attic|2");
    // the station online on wlan0: the scan runs on it and is answered STARTED
    ASSERT_TRUE(p.wait_log("[WIFI] STA/LAN Status Online", 60000)) << p.out();
    const std::string st = menu(screen, "n4", "SSID", "START");
    EXPECT_EQ(elem(st, "res"), "STARTING") << st;
    EXPECT_EQ(elem(st, "desc"), "CL");
    const std::string scan_eve = screen.next({"<Event", "type=\"MENU\"", "<act>START</act><page>SSID</page>"});
    ASSERT_NE(scan_eve, "") << screen.c.buf;
    EXPECT_EQ(elem(scan_eve, "res"), "STARTED") << scan_eve;
    EXPECT_EQ(elem(menu(screen, "n5", "SSID", "WPS_START", par("<mac_adr>00:11:22:33:44</mac_adr>")), "res"), "KO");
    const std::string wps = menu(screen, "n6", "SSID", "WPS_START", par("<mac_adr>00:11:22:33:44:55</mac_adr>"));
    EXPECT_EQ(elem(wps, "res"), "STARTING");
    EXPECT_EQ(elem(wps, "desc"), "00:11:22:33:44:55");
    ctl("term ind 66 " + wps_ind_hex());
    const std::string we = screen.next({"<Event", "<page>WPS_PAGE</page>"});
    ASSERT_NE(we, "") << screen.c.buf;
    EXPECT_EQ(elem(we, "res"), "OK");
    EXPECT_EQ(elem(we, "client_ssid"), "HomeNet");
    EXPECT_EQ(elem(we, "client_pass"), "******");
    EXPECT_EQ(elem(we, "client_ip"), "192.168.1.100");
    EXPECT_EQ(elem(we, "client_dns_a"), "8.8.8.8");

    // the channels: a LOAD saved back changes nothing; then the item rules
    const std::string row_sql = "SELECT * FROM tbl_vigilanza ORDER BY id";
    const std::string rows = e2e::sql(db(), row_sql);
    const std::string vl = menu(screen, "v1", "VIG", "LOAD");
    EXPECT_NE(vl.find("<ip_adr>192.168.1.1</ip_adr><ip_port>9000</ip_port>"), std::string::npos) << vl;
    EXPECT_NE(vl.find("<event id=\"2\" ena=\"0\" areas=\"1---\""), std::string::npos) << vl;
    EXPECT_EQ(vl.find(VIG_KEY), std::string::npos);
    const size_t a = vl.find("<par>"), b = vl.find("</par>");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << vl;
    EXPECT_EQ(elem(menu(screen, "v2", "VIG", "SAVE", vl.substr(a, b + 6 - a)), "res"), "SAVED");
    EXPECT_EQ(e2e::sql(db(), row_sql), rows);
    const auto ip_item = [](const std::string &extra) {
        return "<par><item id=\"1\"><id>3</id><type>1</type>" + extra + "</item></par>";
    };
    static const struct { const char *extra, *res, *key; } items[] = {
        {"<prot>4</prot><aeskey></aeskey>", "ERROR", VIG_KEY},
        {"<prot>2</prot><ip_adr>192.168.1</ip_adr><aeskey></aeskey>", "ERROR", VIG_KEY},
        {"<prot>2</prot><aeskey>0123456789ABCDEF0123456789ABCDE</aeskey>", "ERROR", VIG_KEY},     // a key it cannot use
        {"<prot>2</prot><aeskey></aeskey>", "SAVED", ""},
    };
    n = 0;
    for (const auto &it : items) {
        SCOPED_TRACE(it.extra);
        EXPECT_EQ(elem(menu(screen, "v" + std::to_string(3 + n++), "VIG", "SAVE", ip_item(it.extra)), "res"), it.res);
        EXPECT_EQ(one("SELECT key_str FROM tbl_vigilanza WHERE id = 3"), it.key);
    }

    // no secret in anything the clients got
    for (client_t *c : {&screen, &web})
        for (const auto &d : c->all())
            for (const char *s : {CLOUD_PWD, VIG_KEY, WPS_PASS, INST_CODE}) EXPECT_EQ(d.find(s), std::string::npos) << s << " in " << d;

    // the factory erase: answered, then the board reboots with the co-processor told and the files gone
    EXPECT_EQ(elem(menu(screen, "e1", "SET", "ERASE"), "res"), "ERASING");
    ASSERT_TRUE(p.wait_exit(30000)) << p.out();
    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 42) << p.status;
    const std::string cmds = e2e::read_file(p.path("/ramdisk/sim-commands.log"));
    const size_t rb = cmds.rfind("reboot codes");
    ASSERT_NE(rb, std::string::npos) << cmds;
    const std::string codes = cmds.substr(rb, cmds.find('\n', rb) - rb) + " ";
    EXPECT_NE(codes.find(" 33:"), std::string::npos) << codes;
    EXPECT_NE(codes.find(" 68:"), std::string::npos) << codes;
    EXPECT_FALSE(std::filesystem::exists(db()));
    EXPECT_FALSE(std::filesystem::exists(p.app("custom/audio/wav/00005.wav")));
    EXPECT_TRUE(std::filesystem::exists(p.app("custom/audio/wav/10001.wav")));
    EXPECT_TRUE(std::filesystem::is_empty(p.app("tvcc")));
    // the next start installs afresh: the factory settings, no known network (it is stopped once seen)
    p.start();
    EXPECT_TRUE(e2e::wait_until([&] {
        return one("SELECT wizard_step || '|' || periodic_min || '|' || region_str FROM tbl_set") == "0|1500|IT";
    }, 60000)) << p.out();
    EXPECT_EQ(one("SELECT COUNT(*) FROM tbl_ssid"), "0");
    p.signal(SIGKILL);
    EXPECT_TRUE(p.wait_exit(10000));
}

// A SAVE or an enrolment start that refuses what it was given answers ERROR naming the element,
// and the value stored before is still there: each case through the real panel, as the local
// screen sends it with the installer logged in.
TEST_F(e2e_term_set, a_refused_save_answers_its_element_and_keeps_the_stored_value)
{
    ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_user SET code_str = '") + INST_CODE + "' WHERE id = 1; "
                                    "UPDATE tbl_user SET sms_msk = 5 WHERE id = 2; "
                                    "UPDATE tbl_set SET zel_cloud_tunnel_user_str = 'keep';"));
    start();
    client_t screen;
    ASSERT_TRUE(screen.ws(p.pid, "127.0.0.1"));
    menu(screen, "i1", "USER", "LOGIN", par(std::string("<type>CODE</type><code>") + INST_CODE + "</code>"));
    ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    const std::string clk = one("SELECT id FROM tbl_dev WHERE subcategory_str = 'ALA100' AND del_flg = 0");
    ASSERT_FALSE(clk.empty());
    const std::string vig = one("SELECT id FROM tbl_vigilanza ORDER BY id LIMIT 1");
    const auto item = [](const std::string &kids) { return par("<item id=\"1\">" + kids + "</item>"); };
    const struct { const char *name, *page; std::string body; const char *desc; std::string query; } cases[] = {
        {"a text with CR and LF", "SET", par("<zel_cloud_tunnel_user>u&#13;&#10;x</zel_cloud_tunnel_user>"), "zel_cloud_tunnel_user",
         "SELECT zel_cloud_tunnel_user_str FROM tbl_set"},
        {"a text with a tab", "SET", par("<zel_cloud_tunnel_user>u&#9;x</zel_cloud_tunnel_user>"), "zel_cloud_tunnel_user",
         "SELECT zel_cloud_tunnel_user_str FROM tbl_set"},
        {"a text too long", "SET", par("<zel_cloud_tunnel_user>" + std::string(65, 'u') + "</zel_cloud_tunnel_user>"),
         "zel_cloud_tunnel_user", "SELECT zel_cloud_tunnel_user_str FROM tbl_set"},
        {"the clock's date in another form", "DEV", item("<id>" + clk + "</id><name>bad</name><dt_str>2026-12-18 09:30</dt_str>"),
         "dt_str", "SELECT name_str FROM tbl_dev WHERE id = " + clk},
        {"the clock's date of 11 digits", "DEV", item("<id>" + clk + "</id><name>bad</name><dt_str>20261218093</dt_str>"), "dt_str",
         "SELECT name_str FROM tbl_dev WHERE id = " + clk},
        {"a notification mask with a letter outside A..T", "USER", item("<id>2</id><sms>A-C-Z</sms>"), "sms",
         "SELECT sms_msk FROM tbl_user WHERE id = 2"},
        {"an area without its name", "AREA", item("<id>1</id><desc>Hall</desc><ena>TRUE</ena>"), "name",
         "SELECT tag_str || label_str FROM tbl_area WHERE id = 1"},
        {"a centre's channel without type and prot", "VIG", item("<id>" + vig + "</id><code>1234</code>"), "type",
         "SELECT prot || code_str FROM tbl_vigilanza WHERE id = " + vig},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = one(c.query);
        const std::string r = menu(screen, "c" + std::to_string(++n), c.page, "SAVE", c.body);
        EXPECT_EQ(elem(r, "res"), "ERROR") << r;
        EXPECT_EQ(elem(r, "desc"), c.desc) << r;
        EXPECT_EQ(one(c.query), before);
    }
    EXPECT_EQ(one("SELECT zel_cloud_tunnel_user_str FROM tbl_set"), "keep");
    EXPECT_EQ(one("SELECT sms_msk FROM tbl_user WHERE id = 2"), "5");
    // an automation scan needs its category, subcategory and model: none starts without them
    screen.send(framed("<Request id=\"a1\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"PNP\">"
                       "<act>NEW_AUTOMATION_SCAN</act><par><category>GATE</category><model>M1</model></par></Request>"));
    const std::string r = screen.next({"<Response", "id=\"a1\""});
    EXPECT_EQ(elem(r, "res"), "ERROR") << r;
    EXPECT_EQ(elem(r, "desc"), "subcategory") << r;
    // what it may take it still takes
    const std::string ok = menu(screen, "ok", "USER", "SAVE", item("<id>2</id><name>Owner</name><sms>A-C-E</sms>"));
    EXPECT_EQ(elem(ok, "res"), "SAVED") << ok;
    EXPECT_EQ(one("SELECT sms_msk FROM tbl_user WHERE id = 2"), "21");
}
