// The export files: the configuration document in both forms parsed back by xmllint, the panel
// state of bridge_lsf.xml and the identity card of revealcode.xml, each written with mode 0644.
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include "runtime/log.h"
#include "runtime/util.h"
#include "store_env.h"

namespace {
// The helpers take a path as the board knows it, such as /ramdisk/configuration.xml, and pass it
// through rpath before touching the disk, so the tests can name files as the panel does.
class export_t : public store_env {
protected:
    void SetUp() override
    {
        store_env::SetUp();
        open_db(true);
    }
    // The hooks are plain function pointers that would outlast the test, so nullptr takes them out
    // again; otherwise a later test could run with this one's maintenance flag or area count. The
    // catalogue is unloaded before the base fixture is torn down.
    void TearDown() override
    {
        app_info_maint_tst_hook_set(nullptr);
        util_pnl_area_cnt_hook_set(nullptr);
        app_info_init(0, nullptr, 0, 0);
        store_env::TearDown();
    }
    // Binary mode keeps \r\n as it was written, which the byte-exact comparisons rely on. A file
    // that can't be opened reads as an empty string.
    std::string read(const char *board_path)
    {
        std::ifstream f(rpath(board_path), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The mask drops the file type and keeps the permission bits: 0100644 & 07777 is 0644. A
    // failed stat gives 0xFFFF, which has bits above 07777 and so can't equal a real mode.
    u32 mode(const char *board_path)
    {
        struct stat st{};
        return stat(rpath(board_path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
    }
    // The result is the shell's status, so 0 means that xmllint ran and parsed the file. Its
    // messages are discarded; run the command by hand to see why a document is refused.
    int lint(const char *board_path)
    {
        std::string cmd = "xmllint --noout '" + rpath(board_path) + "' 2>/dev/null";
        return system(cmd.c_str());
    }
    // Builds the document, saves it to the ramdisk and returns a copy for the assertions. The
    // buffer belongs to the caller, so it is freed here, and only after the save has used it. The
    // checks are EXPECT because ASSERT can't be used in a function that returns a value.
    std::string doc(u32 for_app)
    {
        char *t = nullptr;
        EXPECT_EQ(app_info_cfg_create(&t, for_app), 1u);
        std::string s = t ? t : "";
        EXPECT_EQ(app_info_save_configuration_ramdisk(t, static_cast<u32>(s.size()), for_app), 1u);
        my_free(t);
        return s;
    }
    static u32 has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }
};
}

TEST_F(export_t, configuration_document_in_both_forms)
{
    // a user with a code, a deleted one; a scene S12 that is not permanent
    app_db_user_rec_t u;
    app_db_user_rec_getdef(&u);
    strcpy(u.name_str, "Anna");
    strcpy(u.code_str, "246810");
    u.role = 3;
    ASSERT_EQ(app_db_user_rec_insert(&u), 1u);
    ASSERT_EQ(svc_db_exec("INSERT INTO tbl_scene (tag_str, home_flg, name_str) VALUES ('S12', 1, 'Night')", nullptr), 1u);
    // The row is only flagged, not removed, so the full document can still show it with
    // deleted="TRUE" while the app form has to drop it.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET del_flg = 1 WHERE subcategory_str = 'IOT002' AND sn_str = '0001'", nullptr), 1u);

    // Both forms are built from the same database state, so for_app alone accounts for their
    // differences. 0 goes to configuration.xml and 1 to configuration_apk.xml.
    std::string full = doc(0), app = doc(1);
    EXPECT_EQ(lint("/ramdisk/configuration.xml"), 0);
    EXPECT_EQ(lint("/ramdisk/configuration_apk.xml"), 0);
    EXPECT_EQ(read("/ramdisk/configuration.xml"), full);
    EXPECT_EQ(mode("/ramdisk/configuration.xml"), 0644u);
    EXPECT_EQ(mode("/ramdisk/configuration_apk.xml"), 0644u);
    for (const std::string *d : {&full, &app}) {
        // The document is one single line: a carriage return, line feed or tab anywhere in it
        // fails the test.
        EXPECT_EQ(d->find_first_of("\r\n\t"), std::string::npos);
        EXPECT_TRUE(has(*d, "<?xml version=\"1.0\""));
        EXPECT_TRUE(has(*d, "<Configuration version=\"" + std::string(sys.info.cfg_ver_str) + "\""));
        EXPECT_TRUE(has(*d, "<Brand black="));
        EXPECT_TRUE(has(*d, "<Scene id=\"S1\""));
        EXPECT_TRUE(has(*d, "login=\"Anna\""));
        EXPECT_FALSE(has(*d, "246810"));                        // codes never leave the panel
        EXPECT_FALSE(has(*d, "73519"));
        EXPECT_TRUE(has(*d, "<Area id=\"A1\""));
        EXPECT_FALSE(has(*d, "@AREA_1_ID"));                    // keys are translated
        // the catalogue's event-log names and results, copied whole
        EXPECT_TRUE(has(*d, "<Logs><LogEvents><LogEvent id=\"1\" type=\"ALARM\""));
        EXPECT_TRUE(has(*d, "<LogResults><LogResult id=\"1\" type=\"KO\" /><LogResult id=\"2\" type=\"OK\" />"));
    }
    EXPECT_TRUE(has(full, "permanent=\"TRUE\""));
    // One long substring pins the order and spacing of the attributes as well as their values.
    // home_flg 1 comes out as TRUE, and lock and scheduled come out FALSE although the INSERT
    // doesn't name them.
    EXPECT_TRUE(has(full, "<Scene id=\"S12\" desc=\"Night\" lock=\"FALSE\" home=\"TRUE\" scheduled=\"FALSE\" permanent=\"FALSE\""));
    EXPECT_TRUE(has(full, "<Timezones"));
    EXPECT_FALSE(has(app, "<Timezones"));
    // the app form leaves out the installer, deleted devices and kinds marked for exclusion
    EXPECT_TRUE(has(full, "role=\"") && has(full, "deleted=\"TRUE\""));
    EXPECT_FALSE(has(app, "deleted=\"TRUE\""));
    EXPECT_FALSE(has(app, "excludeForApp"));
    // Finding the kind in the full form shows that its absence from the app form is due to the
    // filter, not to a catalogue without it.
    EXPECT_TRUE(has(full, "<Subcategory>ALA003</Subcategory>"));
    EXPECT_FALSE(has(app, "<Subcategory>ALA003</Subcategory>"));
    // a length of 0 only truncates
    EXPECT_EQ(app_info_save_configuration_ramdisk("", 0, 0), 1u);
    EXPECT_EQ(read("/ramdisk/configuration.xml"), "");
}

// The cases run in order on the same table, and each one changes only what differs from the state
// left before it. "area 1 armed", for example, only clears ins_sec and relies on the ins_flg set
// by the case above, so they can't be reordered or removed singly.
TEST_F(export_t, bridge_lsf_holds_the_panel_state)
{
    // Static, so that the lambda can read it without a capture; a lambda with captures would not
    // convert to a function pointer.
    static u32 maint = 0;
    app_info_maint_tst_hook_set([]() { return maint; });
    static const struct { const char *name; const char *sql; u32 maint; const char *want; } cases[] = {
        {"nothing armed", "UPDATE tbl_exe_area SET ins_flg = 0, alarm_flg = 0", 0, "3"},
        {"area 1 still in exit time", "UPDATE tbl_exe_area SET ins_flg = 1, ins_sec = 20 WHERE myid = 0", 0, "3"},
        {"area 1 armed", "UPDATE tbl_exe_area SET ins_sec = 0 WHERE myid = 0", 0, "2"},
        {"armed with its alarm running", "UPDATE tbl_exe_area SET alarm_flg = 1 WHERE myid = 0", 0, "1"},
        {"maintenance wins", "UPDATE tbl_exe_area SET alarm_flg = 1", 1, "4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(svc_db_ram_exec(c.sql, nullptr), 1u);
        maint = c.maint;
        ASSERT_EQ(app_info_bridge_lsf_update(), 1u);
        std::string t = read("/ramdisk/bridge_lsf.xml");
        EXPECT_TRUE(has(t, std::string("<dato0>") + c.want + "</dato0>"));
        // "</root>" is 7 characters long, so its last occurrence has to start 7 before the end:
        // nothing may follow it, not even a line break.
        EXPECT_EQ(t.rfind("</root>"), t.size() - 7);
    }
    EXPECT_EQ(lint("/ramdisk/bridge_lsf.xml"), 0);
    EXPECT_EQ(mode("/ramdisk/bridge_lsf.xml"), 0644u);
}

TEST_F(export_t, revealcode_identity_card)
{
    app_db_dev_rec_t w;
    ASSERT_EQ(app_db_dev_unique_info_get(&w, "ALARM", "ALA102"), 1u);
    // A serial of 12 characters is cut into pairs and lowered to form the MAC, so A0B1C2D3E4F5
    // gives a0:b1:c2:d3:e4:f5. The plant code appears only with the cloud on and a code stored;
    // otherwise the card says NN.
    static const struct { const char *sn; u32 cloud; const char *code, *mac, *plant; } cases[] = {
        {"A0B1C2D3E4F5", 1, "1234", "a0:b1:c2:d3:e4:f5", "1234"},
        {"A0B1C2D3E4F", 1, "", "00:00:00:00:00:00", "NN"},           // 11 characters: no MAC
        {"A0B1C2D3E4F5", 0, "1234", "a0:b1:c2:d3:e4:f5", "NN"},      // cloud off: no plant code
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sn);
        std::string sql = std::string("UPDATE tbl_dev SET sn_str = '") + c.sn + "' WHERE id = " + std::to_string(w.id);
        ASSERT_EQ(svc_db_exec(sql.c_str(), nullptr), 1u);
        app_db_set_rec_t s;
        // The whole settings record is loaded, changed and saved, so the settings not under test
        // keep their values.
        ASSERT_EQ(app_db_set_load(&s), 1u);
        s.cloud_ena_flg = c.cloud;
        strcpy(s.cloud_code_str, c.code);
        ASSERT_EQ(app_db_set_save(&s), 1u);
        ASSERT_EQ(app_info_revealcode_update(), 1u);
        std::string t = read("/ramdisk/revealcode.xml");
        // Position 0 ties the text to the very start of the file. Unlike the configuration
        // document, this one has line breaks and tabs, and they are matched exactly.
        EXPECT_EQ(t.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<devinfo>\r\n\t<devtype>BQ415</devtype>\r\n"), 0u);
        EXPECT_TRUE(has(t, std::string("\t<macaddress>") + c.mac + "</macaddress>\r\n"));
        EXPECT_TRUE(has(t, std::string("\t<plantcode>") + c.plant + "</plantcode>\r\n"));
        EXPECT_EQ(t.substr(t.size() - 10), "</devinfo>");
    }
    EXPECT_EQ(lint("/ramdisk/revealcode.xml"), 0);
    EXPECT_EQ(mode("/ramdisk/revealcode.xml"), 0644u);
}

// Per-device Commands, Camera and second Areas, and the panel's address from the Wi-Fi record.
TEST_F(export_t, device_links_commands_and_panel_address)
{
    // Starts from the default record of a kind, lets the caller change it and inserts it. The
    // record is returned after the insert because the tests go on to use its id and tag_str.
    auto add = [](const char *sub, auto set) {
        app_db_dev_rec_t r;
        EXPECT_EQ(app_db_dev_rec_getdef(&r, "ALARM", sub), 1u);
        set(r);
        EXPECT_EQ(app_db_dev_rec_insert(&r, 0), 1u);
        return r;
    };
    // The cameras come first, since the detector's links below store their ids.
    app_db_dev_rec_t cam1 = add("ALA017", [](auto &) {}), cam2 = add("ALA017", [](auto &) {});
    app_db_dev_rec_t pir = add("ALA009", [&](auto &r) {
        r.tvccs[0] = {cam1.id, 1};
        r.tvccs[1] = {cam2.id, 0};          // link disabled: not counted
        r.tvccs[2] = {9999, 1};             // camera row missing: an empty entry
        r.tvccs[3] = {cam2.id, 1};
    });
    app_db_dev_rec_t lone = add("ALA010", [](auto &r) { r.tvccs[0] = {9999, 1}; });    // nothing written before
    app_db_dev_rec_t photo = add("ALA022", [](auto &) {});
    app_db_dev_rec_t relay = add("ALA019", [](auto &r) { r.par.relay.mode = 2; });
    app_db_dev_rec_t rem = add("ALA007", [](auto &r) {
        r.par.rem.keys[0] = {1, 0x1};
        r.par.rem.keys[1] = {2, 0x4};
    });
    util_pnl_area_cnt_hook_set([](u32 *n) { *n = 5; return 1u; });
    char rem_areas[40] = "";
    // The two keys carry the masks 0x1 and 0x4, together 0x5, and the remote control must list the
    // areas of both. The check that follows keeps an empty text from passing as the expected list.
    util_pnl_msk_to_area_str(rem_areas, 0x5, 0);
    ASSERT_NE(rem_areas[0], 0);

    // access point mode: the access point's factory address
    app_db_dev_rec_t w, c;
    ASSERT_EQ(app_db_dev_unique_info_get(&w, "ALARM", "ALA102"), 1u);
    w.par.wifi.wifi_mode = APP_DB_WIFI_MODE_AP;
    ASSERT_EQ(app_db_dev_rec_update(&w, nullptr), 1u);
    std::string full = doc(0);
    EXPECT_EQ(lint("/ramdisk/configuration.xml"), 0);
    // Cuts one device out of the document, so that an absence check isn't misled by its
    // neighbours. The closing quote in the search keeps a tag from matching a longer one that
    // starts the same way. It reads full by reference and so sees the latest document.
    auto dev = [&](const app_db_dev_rec_t &r) {
        size_t b = full.find(std::string("<Device id=\"") + r.tag_str + "\"");
        size_t e = full.find("</Device>", b);
        return b == std::string::npos ? std::string() : full.substr(b, e - b);
    };
    // Of the four links the disabled one vanishes, while the one to the missing row 9999 leaves an
    // empty place between the two commas.
    EXPECT_TRUE(has(dev(pir), std::string("<Camera>") + cam1.tag_str + ",," + cam2.tag_str + "</Camera>"));
    EXPECT_TRUE(has(dev(lone), "<Camera />")) << dev(lone);
    EXPECT_TRUE(has(dev(photo), std::string("<Camera>") + photo.tag_str + "</Camera>"));
    EXPECT_FALSE(has(dev(cam1), "<Camera"));
    EXPECT_TRUE(has(dev(relay), "<Commands>C01901,C01902</Commands>"));
    EXPECT_FALSE(has(dev(pir), "<Commands"));
    EXPECT_TRUE(has(dev(rem), std::string("</Room><Areas>") + rem_areas + "</Areas>")) << dev(rem);
    EXPECT_TRUE(has(full, "<Local>192.168.100.1:3333</Local>")) << full.substr(full.find("<Addresses"), 120);

    // station with a fixed address
    w.par.wifi.wifi_mode = APP_DB_WIFI_MODE_STA;
    ASSERT_EQ(app_db_dev_rec_update(&w, nullptr), 1u);
    svc_db_qres_t q = nullptr;
    // The client address is kept in a child row of the Wi-Fi device, the one with ord 2, so it is
    // fetched and updated separately from the mode.
    std::string where = "parent_id = " + std::to_string(w.id) + " AND ord = 2";
    ASSERT_EQ(app_db_dev_rec_select(0, where.c_str(), nullptr, 0, 1, &q), 1u);
    ASSERT_EQ(app_db_dev_rec_fetch(&c, &q), 1u);
    svc_db_qres_free(&q);
    c.par.wifi.client.client_dhcp_ena = 0;
    // The first octet sits in the top byte: 10 << 24 | 7 is 0x0A000007, written as 10.0.0.7.
    c.par.wifi.client.client_ip = 10u << 24 | 7;
    ASSERT_EQ(app_db_dev_rec_update(&c, nullptr), 1u);
    full = doc(0);
    EXPECT_TRUE(has(full, "<Local>10.0.0.7:3333</Local>"));
    EXPECT_EQ(lint("/ramdisk/configuration.xml"), 0);
}
