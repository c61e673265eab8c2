// The SSID page: the scan-file reader's cases, LOAD of stored and scanned networks, the access
// point's start and stop, NEW, SAVE and DELETE, WPS_START and the WPS Event.
#include <fstream>
#include "runtime/platform.h"
#include "runtime/utility.h"
#include "terminal/term_page_env.h"
#include "terminal/term_ssid.h"

namespace {
// Flattens the cells to name|address|auth; in turn, so one comparison checks their count, order
// and fields. An empty list gives an empty string.
std::string cells_str(const std::vector<term_ssid_cell_t> &v)
{
    std::string s;
    for (const auto &c : v) s += std::string(c.essid) + "|" + c.mac + "|" + std::to_string(c.auth) + ";";
    return s;
}
// Puts rest unchanged after the header line. The number is text, so a case keeps its leading zero
// and can leave a gap in the count.
std::string cell(const char *n, const char *mac, const std::string &rest)
{
    return std::string("          Cell ") + n + " - Address: " + mac + "\n" + rest;
}
}  // namespace

TEST(ssid_scan, cells_names_addresses_and_authentication)
{
    const std::string name32(32, 'n'), name33(33, 'n');
    // The WPA2 line also contains the letters WPA, so an expected 2 shows that it is not mistaken
    // for WPA. The third line names neither, nor WEP, and must leave the choice to a later line.
    static const std::string wpa = "                    IE: WPA Version 1\n",
                             wpa2 = "                    IE: IEEE 802.11i/WPA2 Version 1\n",
                             other = "                    IE: Unknown: DD0A0050F204\n";
    // In want the last number of a cell is its authentication: 0 when nothing is named, 1 for WPA,
    // 2 for WPA2 and 3 for WEP. The first line that names one decides, but within a single line
    // WPA2 goes before WEP.
    const struct { const char *name; std::string text, want; } cases[] = {
        {"cells 01, 02 and 04: the list ends at 03",
         "wlan0 Scan completed :\n" + cell("01", "00:11:22:33:44:55", " ESSID:\"A\"\n") + cell("02", "00:11:22:33:44:56", " ESSID:\"B\"\n") +
             cell("04", "00:11:22:33:44:57", " ESSID:\"D\"\n"),
         "A|00:11:22:33:44:55|0;B|00:11:22:33:44:56|0;"},
        {"WPA, then WPA2 on a later line: the first decides", cell("01", "0A:0B:0C:0D:0E:0F", " ESSID:\"W\"\n" + wpa + wpa2),
         "W|0a:0b:0c:0d:0e:0f|1;"},
        {"a line naming nothing, then WPA2", cell("01", "00:00:00:00:00:01", " ESSID:\"X\"\n" + other + wpa2), "X|00:00:00:00:00:01|2;"},
        {"WEP", cell("01", "00:00:00:00:00:01", " ESSID:\"X\"\n IE: WEP\n"), "X|00:00:00:00:00:01|3;"},
        {"WPA2 and WEP on one line: WPA2 first", cell("01", "00:00:00:00:00:01", " ESSID:\"X\"\n IE: WEP WPA2\n"),
         "X|00:00:00:00:00:01|2;"},
        {"no IE lines: open", cell("01", "00:00:00:00:00:01", " ESSID:\"X\"\n Encryption key:off\n"), "X|00:00:00:00:00:01|0;"},
        {"a hidden network", cell("01", "00:00:00:00:00:01", " ESSID:\"\"\n"), "|00:00:00:00:00:01|0;"},
        {"32 characters", cell("01", "00:00:00:00:00:01", " ESSID:\"" + name32 + "\"\n"), name32 + "|00:00:00:00:00:01|0;"},
        {"33 characters: skipped, the next cell kept",
         cell("01", "00:00:00:00:00:01", " ESSID:\"" + name33 + "\"\n") + cell("02", "00:00:00:00:00:02", " ESSID:\"Y\"\n"),
         "Y|00:00:00:00:00:02|0;"},
        {"no quotes: skipped", cell("01", "00:00:00:00:00:01", " ESSID:off/any\n IE: WPA2\n \"quoted\"\n"), ""},
        {"no closing quote", cell("01", "00:00:00:00:00:01", " ESSID:\"open"), ""},
        {"no ESSID line", cell("01", "00:00:00:00:00:01", " IE: WPA2\n"), ""},
        {"an IE of the next cell is not this one's",
         cell("01", "00:00:00:00:00:01", " ESSID:\"P\"\n") + cell("02", "00:00:00:00:00:02", " ESSID:\"Q\"\n" + wpa2),
         "P|00:00:00:00:00:01|0;Q|00:00:00:00:00:02|2;"},
        {"an address that is no MAC", cell("01", "00:11:22:33:44:GG", " ESSID:\"X\"\n"), ""},
        {"cut inside the address", "Cell 01 - Address: 00:11:22", ""},
        {"a control character in the name", cell("01", "00:00:00:00:00:01", " ESSID:\"a\tb\"\n"), ""},
        {"nothing", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cells_str(app_term_ssid_scan_parse(c.text.data(), c.text.size())), c.want);
    }
    // the text need not end with a terminator
    const std::string t = cell("01", "00:00:00:00:00:01", " ESSID:\"Z\"");
    // A std::string keeps a zero byte after its text, which could hide a read past the end. The
    // vector holds just the characters, so the reader must go by the length.
    std::vector<char> raw(t.begin(), t.end());
    EXPECT_EQ(cells_str(app_term_ssid_scan_parse(raw.data(), raw.size())), "Z|00:00:00:00:00:01|0;");
}

class ssid_page : public page_env {
protected:
    u32 wifi_id = 0;
    void SetUp() override
    {
        page_env::SetUp();
        wifi(2);
        // LOAD reads both this table and the scan file, so anything left from an earlier test
        // would add items. The result of remove is ignored because the file may not exist.
        ASSERT_EQ(svc_db_exec("DELETE FROM tbl_ssid", nullptr), 1u);
        std::remove(path_map(TERM_SSID_SCAN_FILE).c_str());
    }
    // Replaces the row added by the previous call, so a test can change the mode between requests.
    // While wifi_id is 0 there is nothing to delete yet.
    void wifi(u32 mode)
    {
        if (wifi_id) {
            ASSERT_EQ(svc_db_exec(("DELETE FROM tbl_dev WHERE id = " + std::to_string(wifi_id)).c_str(), nullptr), 1u);
        }
        // The lambda captures nothing, so it gets the mode through a static variable. The value is
        // assigned separately because a static initializer would run on the first call only and
        // later modes would be ignored.
        static u32 m;
        m = mode;
        wifi_id = dev_add("ALA102", 0, 0, 0, [](app_db_dev_rec_t &r) { r.par.wifi.wifi_mode = m; }).id;
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // content is written before the next request. An empty text still creates a file, which is not
    // the same case as no file.
    static void scan_file(const std::string &text) { std::ofstream(path_map(TERM_SSID_SCAN_FILE), std::ios::binary) << text; }
    static u32 ssid_add(const char *name, u32 auth)
    {
        app_db_ssid_rec_t s = {};
        app_db_ssid_rec_getdef(&s);
        snprintf(s.name_str, sizeof(s.name_str), "%s", name);
        s.auth = auth;
        EXPECT_EQ(app_db_ssid_rec_insert(&s), 1u);
        return s.id;
    }
    // Returns the messages sent to one module and then empties others entirely, dropping those to
    // other modules too. Called before a request it discards leftovers; called after, it collects
    // what the request sent.
    static std::vector<cen_sent_t> to(u32 dest)
    {
        docs();
        std::vector<cen_sent_t> v;
        for (const auto &m : others)
            if (m.dest == dest) v.push_back(m);
        others.clear();
        return v;
    }
};

TEST_F(ssid_page, load_lists_stored_then_scanned_networks)
{
    // Attic becomes item 1 with its database id and custom 1; the scanned cells follow with id 0,
    // custom 0 and their address in lower case. Cell 04 is not listed because 03 is missing. The
    // hidden network keeps its place with an empty name, and its auth is 1 because its WPA line
    // comes first.
    const u32 id = ssid_add("Attic", 2);
    scan_file(cell("01", "0A:1B:2C:3D:4E:5F", " ESSID:\"\"\n IE: WPA Version 1\n IE: IEEE 802.11i/WPA2 Version 1\n") +
              cell("02", "00:11:22:33:44:55", " ESSID:\"Home\"\n IE: IEEE 802.11i/WPA2 Version 1\n") +
              cell("04", "66:77:88:99:AA:BB", " ESSID:\"Far\"\n"));
    const std::string r = menu("SSID", "LOAD");
    EXPECT_EQ(r, "<act>LOAD</act><page>SSID</page><par><item id=\"1\"><id>" + std::to_string(id) +
                     "</id><name minlength=\"0\" maxlength=\"32\">Attic</name><auth>2</auth><custom>1</custom><wps_ena>0</wps_ena>"
                     "</item><item id=\"2\"><id>0</id><name minlength=\"0\" maxlength=\"32\"></name><auth>1</auth><custom>0</custom>"
                     "<mac_adr>0a:1b:2c:3d:4e:5f</mac_adr><wps_ena>0</wps_ena></item><item id=\"3\"><id>0</id>"
                     "<name minlength=\"0\" maxlength=\"32\">Home</name><auth>2</auth><custom>0</custom>"
                     "<mac_adr>00:11:22:33:44:55</mac_adr><wps_ena>0</wps_ena></item></par><res>OK</res><desc></desc>");
    // an empty scan file in station mode adds nothing; no file at all neither, in any mode
    static const struct { const char *name; u32 mode; bool file; } none[] = {
        {"station, empty file", 2, true}, {"access point, no file", 1, false}, {"station, no file", 2, false},
    };
    for (const auto &c : none) {
        SCOPED_TRACE(c.name);
        wifi(c.mode);
        // Removed on each pass, as the cells written above or the empty file of an earlier pass
        // would otherwise remain.
        std::remove(path_map(TERM_SSID_SCAN_FILE).c_str());
        if (c.file) scan_file("");
        const std::string l = menu("SSID", "LOAD");
        EXPECT_EQ(l.find("<custom>0</custom>"), std::string::npos) << l;
        EXPECT_NE(l.find("Attic"), std::string::npos);
        EXPECT_NE(l.find("<res>OK</res>"), std::string::npos);
    }
    // no Wi-Fi interface: KO for the actions that need it
    ASSERT_EQ(svc_db_exec("DELETE FROM tbl_dev WHERE subcategory_str = 'ALA102'", nullptr), 1u);
    // Attic is still stored at this point, yet LOAD answers KO with no list: without an interface
    // the stored networks are not shown either.
    as(1);
    for (const char *act : {"LOAD", "START", "STOP"})
        EXPECT_EQ(menu("SSID", act), std::string("<act>") + act + "</act><page>SSID</page><res>KO</res><desc></desc>");
}

TEST_F(ssid_page, access_point_start_and_stop_ask_the_utility_module)
{
    as(1);
    // action is 0 for START and 1 for STOP. In these cases wifi_flg is 1 for modes 2, 3 and 5 and
    // 0 for modes 1 and 4, and the description is CL just for START in mode 2.
    static const struct { u32 mode; const char *act; u32 action, wifi_flg; const char *desc; } cases[] = {
        {2, "START", 0, 1, "CL"}, {2, "STOP", 1, 1, ""}, {1, "START", 0, 0, ""}, {3, "START", 0, 1, ""},
        {5, "STOP", 1, 1, ""},    {4, "START", 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.act);
        wifi(c.mode);
        // Drops what was sent so far, so that the count of one below covers this request alone.
        to(MOD_UTILITY);
        const std::string r = menu("SSID", c.act);
        EXPECT_EQ(el(r, "res"), !strcmp(c.act, "START") ? "STARTING" : "STOPPING");
        EXPECT_EQ(el(r, "desc"), c.desc);
        const auto m = to(MOD_UTILITY);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].eve, static_cast<u32>(MOD_EVE_UTILITY_AP));
        EXPECT_EQ(m[0].u32_at(0), c.action);
        EXPECT_EQ(m[0].u32_at(4), c.wifi_flg);
    }
}

TEST_F(ssid_page, new_save_and_delete_of_stored_networks)
{
    as(1);
    // NEW hands out a blank item with id 0 and stores nothing: the first rows expected below hold
    // Old alone.
    EXPECT_EQ(menu("SSID", "NEW"), "<act>NEW</act><page>SSID</page><par><item id=\"1\"><id>0</id><name minlength=\"0\" "
                                   "maxlength=\"32\"></name><auth>0</auth><custom>1</custom><wps_ena>0</wps_ena></item></par>"
                                   "<res>CREATED</res><desc></desc>");
    const u32 id = ssid_add("Old", 1);
    const std::string idt = std::to_string(id);
    const auto item = [](const std::string &children) { return "<item id=\"1\">" + children + "</item>"; };
    static const std::string n33(33, 'x');
    // The cases run in order on one table, and rows is the whole table after each, so moving one
    // changes what later ones expect. The update sends no name and Old keeps it: elements left out
    // hold their stored value.
    const struct { const char *name; std::string items, res, rows; } cases[] = {
        {"a scanned network is not stored", item("<id>0</id><name>Home</name><auth>2</auth><custom>0</custom>"), "ERROR",
         "Old|1;"},
        {"no custom element", item("<id>0</id><name>Home</name><auth>2</auth>"), "ERROR", "Old|1;"},
        {"an item without children", "<item id=\"1\"></item>", "ERROR", "Old|1;"},
        {"a new custom network", item("<id>0</id><name>Attic</name><auth>2</auth><custom>1</custom>"), "SAVED", "Old|1;Attic|2;"},
        {"an update keeps the id", item("<id>" + idt + "</id><auth>3</auth><custom>1</custom>"), "SAVED", "Old|3;Attic|2;"},
        {"a name too long refuses the item", item("<id>" + idt + "</id><name>" + n33 + "</name><auth>1</auth><custom>1</custom>"),
         "ERROR", "Old|3;Attic|2;"},
        {"an unknown id", item("<id>999</id><name>Z</name><custom>1</custom>"), "ERROR", "Old|3;Attic|2;"},
        {"the first item stays when the second fails",
         item("<id>0</id><name>Shed</name><custom>1</custom>") + item("<id>0</id><custom>0</custom>"), "ERROR",
         "Old|3;Attic|2;Shed|0;"},
        {"items without an id attribute are skipped", "<item><id>0</id><name>Q</name><custom>1</custom></item>", "SAVED",
         "Old|3;Attic|2;Shed|0;"},
    };
    // Reads the table itself in id order, so an ERROR that stored something anyway would show. q
    // starts as null and is freed whether or not the select succeeded.
    const auto rows = [] {
        std::string s;
        svc_db_qres_t q = nullptr;
        if (app_db_ssid_rec_select(0, nullptr, "id ASC", 0, 0, &q)) {
            app_db_ssid_rec_t r;
            while (app_db_ssid_rec_fetch(&r, &q)) s += std::string(r.name_str) + "|" + std::to_string(r.auth) + ";";
        }
        svc_db_qres_free(&q);
        return s;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(el(menu("SSID", "SAVE", "<par>" + c.items + "</par>"), "res"), c.res);
        EXPECT_EQ(rows(), c.rows);
    }
    // These go on from the table the SAVE cases left. Id 0 is refused like an unknown id, whereas
    // a request without items has nothing to refuse and answers DELETED.
    const struct { const char *name; std::string items, res, rows; } dels[] = {
        {"id 0", item("<id>0</id>"), "ERROR", "Old|3;Attic|2;Shed|0;"},
        {"an unknown id", item("<id>999</id>"), "ERROR", "Old|3;Attic|2;Shed|0;"},
        {"a stored network", item("<id>" + idt + "</id>"), "DELETED", "Attic|2;Shed|0;"},
        {"no item", "", "DELETED", "Attic|2;Shed|0;"},
    };
    for (const auto &c : dels) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(el(menu("SSID", "DELETE", "<par>" + c.items + "</par>"), "res"), c.res);
        EXPECT_EQ(rows(), c.rows);
    }
    // an ordinary user may list but not change
    as(3);
    EXPECT_NE(menu("SSID", "LOAD").find("Attic"), std::string::npos);
    EXPECT_EQ(el(menu("SSID", "SAVE", "<par>" + item("<id>0</id><name>R</name><custom>1</custom>") + "</par>"), "res"), "ERROR");
    EXPECT_EQ(rows(), "Attic|2;Shed|0;");
}

TEST_F(ssid_page, wps_start_takes_only_a_mac_and_asks_the_wifi_module)
{
    as(1);
    // The address must be six pairs of hex digits separated by colons, with nothing after it: a
    // valid start is not enough. The accepted one comes back as typed, with its mixed case, unlike
    // the scanned addresses of LOAD.
    static const struct { const char *body, *res, *desc; } cases[] = {
        {"", "KO", "<none>"},
        {"<par><mac_adr></mac_adr></par>", "KO", "<none>"},
        {"<par><mac_adr>00:11:22:33:44</mac_adr></par>", "KO", "<none>"},
        {"<par><mac_adr>00:11:22:33:44:5g</mac_adr></par>", "KO", "<none>"},
        {"<par><mac_adr>00-11-22-33-44-55</mac_adr></par>", "KO", "<none>"},
        {"<par><mac_adr>00:11:22:33:44:55;reboot</mac_adr></par>", "KO", "<none>"},
        {"<par><mac_adr>0a:1B:22:33:44:55</mac_adr></par>", "STARTING", "0a:1B:22:33:44:55"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        to(MOD_WIFI);
        const std::string r = menu("SSID", "WPS_START", c.body);
        EXPECT_EQ(el(r, "res"), c.res);
        // el() tells an absent element from an empty one, so a KO here has no description element
        // at all, unlike the KO of LOAD, START and STOP.
        EXPECT_EQ(el(r, "desc"), c.desc);
        const auto m = to(MOD_WIFI);
        if (strcmp(c.res, "STARTING") != 0) {
            EXPECT_TRUE(m.empty());
            continue;
        }
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].eve, 171u);
        // The size is checked before any byte is read. The payload opens with a 32-bit 0, and the
        // address follows from byte 4 as terminated text.
        ASSERT_EQ(m[0].par.size(), 168u);
        EXPECT_EQ(m[0].u32_at(0), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(m[0].par.data() + 4)), c.desc);
    }
}

TEST_F(ssid_page, wps_event_shows_the_station_settings_without_the_passphrase)
{
    // The payload is the result followed by the record. It starts zeroed, so client_dns_b, which
    // is not set below, shows as 0.0.0.0.
    struct {
        u32 ok;
        mod_netman_wifi_dev_rec_t rec;
    } pay = {};
    pay.ok = 1;
    pay.rec.wifi_mode = 2;
    mod_netman_wifi_client_t &c = pay.rec.client;
    snprintf(c.client_ssid, sizeof(c.client_ssid), "HomeNet");
    snprintf(c.client_pass, sizeof(c.client_pass), "wps-secret-77");
    snprintf(c.client_phy_prot, sizeof(c.client_phy_prot), "bgn");
    c.client_dhcp_ena = 1;
    // The first octet is in the top byte: C0 A8 01 64 reads as 192.168.1.100.
    c.client_ip = 0xC0A80164;
    c.client_netmask = 0xFFFFFF00;
    c.client_gateway = 0xC0A80101;
    c.client_dns_a = 0x08080808;
    c.client_auth = 2;
    c.client_region = 7;
    ind(TERM_IND_WPS, &pay, sizeof(pay));
    const std::string e = eve_tail(one());
    EXPECT_EQ(e, "__com_target_family_web=\"\" protocolVersion=\"1.0\" type=\"MENU\"><page>WPS_PAGE</page><act>WPS_RESULT</act>"
                 "<res>OK</res><par><client_ssid>HomeNet</client_ssid><client_pass>******</client_pass><client_phy_prot>bgn"
                 "</client_phy_prot><client_ip>192.168.1.100</client_ip><client_netmask>255.255.255.0</client_netmask>"
                 "<client_gateway>192.168.1.1</client_gateway><client_dns_a>8.8.8.8</client_dns_a><client_dns_b>0.0.0.0"
                 "</client_dns_b><client_region>7</client_region><client_auth>2</client_auth><client_dhcp_ena>1"
                 "</client_dhcp_ena></par><Timestamp/><localdt/></Event>");
    // a failure: the result alone; an unterminated record stays inside its fields
    pay.ok = 0;
    // The record is still filled in, but with ok at 0 none of its settings may appear in the
    // answer.
    ind(TERM_IND_WPS, &pay, sizeof(pay));
    EXPECT_NE(one().find("<act>WPS_RESULT</act><res>KO</res><Timestamp/>"), std::string::npos);
    pay.ok = 1;
    // memset fills the fields to the last byte and leaves no terminator. The name must still end
    // after 32 characters and the protocol after 19, not run on into what lies behind them.
    memset(c.client_ssid, 'S', sizeof(c.client_ssid));
    memset(c.client_phy_prot, 'P', sizeof(c.client_phy_prot));
    ind(TERM_IND_WPS, &pay, sizeof(pay));
    const std::string cut = one();
    EXPECT_NE(cut.find("<client_ssid>" + std::string(32, 'S') + "</client_ssid>"), std::string::npos) << cut;
    EXPECT_NE(cut.find("<client_phy_prot>" + std::string(19, 'P') + "</client_phy_prot>"), std::string::npos) << cut;
}
