// The DEV page: the list with its filters and numbering, SAVE item by item (a failing item ends it,
// a repeater's routing list goes with the repeater), what follows a save by kind, DELETE, PROGRAM,
// TEST_ON / TEST_OFF and the keypad pairing that does not start; all refused before the login.
#include "devices/devices.h"
#include "runtime/app.h"
#include "system/system.h"
#include "terminal/term_dev.h"
#include "terminal/term_page_env.h"

// Tests work as the installer (role 1): they add devices with dev_add, send a request through menu
// or save, and check three places: the answer text, the device read back from the database, and
// the messages collected in others. Messages caused by the set-up calls land in the same list, so
// a test that counts them clears others just before the request.
class dev_page : public page_env {
protected:
    void SetUp() override
    {
        page_env::SetUp();
        system_hooks_install();                 // MOD_APP's Wi-Fi recovery, as at start
        as(1);
        docs();
        others.clear();
    }
    static std::string res(const std::string &r) { return el(r, "res"); }
    static std::string save(const std::string &items) { return menu("DEV", "SAVE", "<par>" + items + "</par>"); }
    // attr is the item's number within the request and id the device; they are independent. one(7,
    // "<name>x</name>", "2") gives item 2 for device 7. Saves of several items pass "2", "3" and
    // so on.
    static std::string one(u32 id, const std::string &body, const char *attr = "1")
    {
        return std::string("<item id=\"") + attr + "\"><id>" + std::to_string(id) + "</id>" + body + "</item>";
    }
    // Reads the device from the database by id, because the records the tests got from dev_add do
    // not follow later saves.
    static app_db_dev_rec_t stored(u32 id)
    {
        app_db_dev_rec_t r = {};
        r.id = id;
        EXPECT_EQ(app_db_dev_load(&r), 1u) << id;
        return r;
    }
    // The messages to one module and event since the last call.
    static std::vector<cen_sent_t> to(u32 dest, u32 eve)
    {
        // The matches are copied and others is not cleared here; a test that wants a fresh count
        // calls others.clear() itself.
        docs();
        std::vector<cen_sent_t> v;
        for (const auto &m : others)
            if (m.dest == dest && m.eve == eve) v.push_back(m);
        return v;
    }
    // One "eve/res " pair per log entry of the device, oldest first, so tests can check both the
    // presence and the order of entries.
    static std::string log_of(u32 dev_id)
    {
        std::string s;
        svc_db_qres_t q = nullptr;
        const std::string sql = "SELECT eve, res FROM tbl_log WHERE dev_id = " + std::to_string(dev_id) + " ORDER BY id";
        if (svc_db_conn_query(SVC_DB_FILE, sql.c_str(), nullptr, 0, &q))
            while (svc_db_step(q)) s += std::string(svc_db_col_text(q, 0, nullptr)) + "/" + svc_db_col_text(q, 1, nullptr) + " ";
        svc_db_qres_free(&q);
        return s;
    }
};

// Each item has two numbers: id is its place in this answer, idx the installer's number. An input
// of a wired device takes its parent's number and a letter, here 3a and 3b under 3.
TEST_F(dev_page, load_by_category_and_filter_with_the_installer_numbering)
{
    app_db_dev_rec_t pir = dev_add("ALA009", 1), wire = dev_add("ALA020", 1);
    // The two inputs hang on the wired device by its id, with places 1 and 2, which become the
    // letters a and b.
    app_db_dev_rec_t in1 = dev_add("ALA020", 1, wire.id, 1), in2 = dev_add("ALA020", 1, wire.id, 2);
    app_db_dev_rec_t mag = dev_add("ALA010", 1);
    app_db_dev_rec_t gate, iot;
    app_db_dev_rec_getdef(&gate, "GATE", "GAT001");
    app_db_dev_rec_getdef(&iot, "IOT", "IOT001");
    ASSERT_EQ(app_db_dev_rec_insert(&gate, 0), 1u);
    ASSERT_EQ(app_db_dev_rec_insert(&iot, 0), 1u);
    // Turns an answer into "id:idx:device " triples, for example "4:3a:" and the id of the first
    // input, so that only selection, order and numbering are compared.
    const auto list = [](const std::string &r) {
        std::string s;
        static const std::regex it("<item id=\"([0-9]+)\" idx=\"([0-9a-z]+)\"><id>([0-9]+)</id>");
        for (std::sregex_iterator i(r.begin(), r.end(), it), e; i != e; ++i)
            s += (*i)[1].str() + ":" + (*i)[2].str() + ":" + (*i)[3].str() + " ";
        return s;
    };
    const std::string c = std::to_string(cen_dev.id), p = std::to_string(pir.id), w = std::to_string(wire.id),
                      a = std::to_string(in1.id), b = std::to_string(in2.id), m = std::to_string(mag.id),
                      g = std::to_string(gate.id), t = std::to_string(iot.id);
    // which picks the expected list. The filter and the filter_not case share list 1, since
    // leaving out ALA020 and ALA001 keeps the same two devices as asking for ALA009 and ALA010.
    static const struct { const char *body; int which; } cases[] = {
        {"<par><category>ALARM</category></par>", 0},
        {"<par><category>ALARM</category><filter>ALA009|ALA010</filter></par>", 1},
        {"<par><category>ALARM</category><filter_not>ALA020|ALA001</filter_not></par>", 1},
        {"<par><category>AUTOMATION</category></par>", 2},
        {"<par><category>IOT</category></par>", 3},
        {"", 4},
    };
    // A filter keeps the idx of the full category list: the two detectors stay 2 and 4. Choosing a
    // category numbers afresh: the IOT device is 6 in the whole list, 2 under AUTOMATION and 1
    // under IOT.
    const std::string want[] = {
        "1:1:" + c + " 2:2:" + p + " 3:3:" + w + " 4:3a:" + a + " 5:3b:" + b + " 6:4:" + m + " ",
        "1:2:" + p + " 2:4:" + m + " ",
        "1:1:" + g + " 2:2:" + t + " ",
        "1:1:" + t + " ",
        "1:1:" + c + " 2:2:" + p + " 3:3:" + w + " 4:3a:" + a + " 5:3b:" + b + " 6:4:" + m + " 7:5:" + g + " 8:6:" + t + " ",
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.body);
        const std::string r = menu("DEV", "LOAD", cs.body);
        EXPECT_EQ(list(r), want[cs.which]);
        EXPECT_EQ(r.substr(r.size() - 30), "<res>LOADED</res><desc></desc>") << r;
    }
}

// Role 0 is nobody logged in. For each refused role the answer, the stored device and the sent
// messages are checked, because ERROR in the answer alone would not show that nothing was done.
TEST_F(dev_page, every_action_but_load_needs_the_installer)
{
    // One target for each action: d for save and delete, rep for PROGRAM, bus for TEST_ON.
    app_db_dev_rec_t d = dev_add("ALA009", 1), rep = dev_add("ALA018", 0), bus = dev_add("ALA030", 1);
    for (u32 role : {0u, 2u, 3u}) {
        SCOPED_TRACE(role);
        as(role);
        docs();
        others.clear();
        EXPECT_EQ(res(menu("DEV", "LOAD")), "LOADED");
        EXPECT_EQ(res(save(one(d.id, "<name>changed</name>"))), "ERROR");
        EXPECT_EQ(res(menu("DEV", "DELETE", "<par>" + one(d.id, "") + "</par>")), "ERROR");
        EXPECT_EQ(res(menu("DEV", "PROGRAM", "<par>" + one(rep.id, "<act>entry</act>") + "</par>")), "ERROR");
        EXPECT_EQ(res(menu("DEV", "TEST_ON", "<par>" + one(bus.id, "") + "</par>")), "ERROR");
        EXPECT_EQ(res(menu("DEV", "PAIRING_KEYPAD")), "ERROR");
        // dev_add names a device after its subcategory, so the old name proves that the save did
        // not reach the database.
        EXPECT_STREQ(stored(d.id).name_str, "ALA009");
        docs();
        // Only the messages that would carry out a delete, a repeater mode change or a bus test
        // count; others may hold unrelated ones.
        for (const auto &o : others)
            EXPECT_FALSE(o.eve == MOD_EVE_CEN_DEV_DEL || o.eve == MOD_EVE_REPEATER_MODE || (o.dest == MOD_BUS && o.eve == 193));
    }
}

TEST_F(dev_page, save_stops_at_the_first_failing_item)
{
    app_db_dev_rec_t a = dev_add("ALA009", 1), b = dev_add("ALA010", 1);
    // a new device, a change, an unknown device, then a change that is never read
    const std::string r = save("<item id=\"1\"><id>0</id><category>ALARM</category><subcategory>ALA013</subcategory><name>new</name></item>" +
                               one(a.id, "<name>first</name>", "2") + one(999, "<name>lost</name>", "3") +
                               one(b.id, "<name>after</name>", "4"));
    // There is no rollback across items: the new device and the change before the unknown id 999
    // stay stored although the whole request answers ERROR.
    EXPECT_EQ(res(r), "ERROR");
    EXPECT_NE(r.find("<act>SAVE</act><page>DEV</page>"), std::string::npos) << r;
    EXPECT_EQ(qf("SELECT COUNT(*) FROM tbl_dev WHERE subcategory_str = 'ALA013' AND name_str = 'new' AND del_flg = 0"), "1");
    EXPECT_STREQ(stored(a.id).name_str, "first");
    EXPECT_STREQ(stored(b.id).name_str, "ALA010");
    // items without an "id" attribute are not items of the save
    EXPECT_EQ(res(save("<item><id>" + std::to_string(b.id) + "</id><name>no</name></item>" + one(a.id, "<name>again</name>"))),
              "SAVED");
    // The item without the attribute is skipped without an error, so the request still answers
    // SAVED and the next item is stored.
    EXPECT_STREQ(stored(b.id).name_str, "ALA010");
    EXPECT_STREQ(stored(a.id).name_str, "again");
    // a refused passphrase fails its item: nothing stored
    app_db_dev_rec_t ap = dev_add("ALA102", 0, 0, 1);
    // "short" has 5 characters and a WPA passphrase needs at least 8. The network name in the same
    // item is valid, yet it must not be stored either: one item is saved whole or not at all.
    EXPECT_EQ(res(save(one(ap.id, "<ap_ssid>net</ap_ssid><ap_pass>short</ap_pass>"))), "ERROR");
    EXPECT_STRNE(stored(ap.id).par.wifi.ap.ap_ssid, "net");
}

TEST_F(dev_page, enabling_and_disabling_are_logged)
{
    app_db_dev_rec_t d = dev_add("ALA009", 1);
    EXPECT_EQ(res(save(one(d.id, "<ena>0</ena>"))), "SAVED");
    EXPECT_EQ(res(save(one(d.id, "<ena>0</ena>"))), "SAVED");        // no change, no entry
    EXPECT_EQ(res(save(one(d.id, "<ena>1</ena>"))), "SAVED");
    const std::string l = log_of(d.id);
    EXPECT_NE(l.find("41/0 "), std::string::npos) << l;
    EXPECT_LT(l.find("41/0 "), l.find("42/0 ")) << l;
    // Searching again from one past the first hit must find nothing: the two saves with ena 0
    // leave a single 41/0 entry.
    EXPECT_EQ(l.find("41/0 ", l.find("41/0 ") + 1), std::string::npos) << l;
}

TEST_F(dev_page, repeater_routing_goes_with_the_repeater)
{
    app_db_dev_rec_t rep = dev_add("ALA018", 0);
    app_db_dev_rec_t sel = dev_add("ALA010", 1), child = dev_add("ALA010", 1, sel.id, 1);
    app_db_dev_rec_t off = dev_add("ALA009", 1), rem = dev_add("ALA007", 1);
    // off starts out routed through the repeater, so that the save has a routing to take away.
    off.send_via_repeater_id = rep.id;
    u32 chg = 0;
    ASSERT_EQ(app_db_dev_rec_update(&off, &chg), 1u);
    // The flags are cleared after all the set-up writes, so any cfg_flg of 1 seen later was set by
    // the repeater's save.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_dev SET cfg_flg = 0", nullptr), 1u);
    const auto dev = [](const app_db_dev_rec_t &d, int s) {
        return "<dev id=\"" + std::to_string(d.id) + "\" selected=\"" + std::to_string(s) + "\"/>";
    };

    // a listed device that does not exist: neither the repeater nor the others change
    EXPECT_EQ(res(save(one(rep.id, "<name>R1</name><dev_list>" + dev(sel, 1) + "<dev id=\"999\" selected=\"1\"/></dev_list>"))),
              "ERROR");
    // sel stands before the missing device 999 in the list and the new name is valid, but neither
    // is stored: the whole list has to be right before anything is written.
    EXPECT_STREQ(stored(rep.id).name_str, "ALA018");
    EXPECT_EQ(stored(sel.id).send_via_repeater_id, 0u);

    // The child of sel is left out of the list on purpose; its expected values show what selecting
    // the parent does to it.
    EXPECT_EQ(res(save(one(rep.id, "<name>R1</name><dev_list>" + dev(sel, 1) + dev(off, 0) + dev(rem, 1) + "</dev_list>"))), "SAVED");
    EXPECT_STREQ(stored(rep.id).name_str, "R1");
    // via says whether the device must point to the repeater, cfg is the expected cfg_flg. The
    // child keeps no routing of its own but is flagged along with its parent; the remote control
    // is routed without being flagged.
    static const struct { const char *name; int which; u32 via, cfg; } want[] = {
        {"selected", 0, 1, 1}, {"its child", 1, 0, 1}, {"no longer selected", 2, 0, 0}, {"a remote control", 3, 1, 0},
    };
    // Same order as the which numbers in the table above.
    const app_db_dev_rec_t *devs[] = {&sel, &child, &off, &rem};
    for (const auto &w : want) {
        SCOPED_TRACE(w.name);
        const app_db_dev_rec_t s = stored(devs[w.which]->id);
        EXPECT_EQ(s.send_via_repeater_id, w.via ? rep.id : 0u);
        EXPECT_EQ(s.cfg_flg, w.cfg);
    }
}

TEST_F(dev_page, what_follows_a_save_by_kind)
{
    app_db_dev_rec_t cam1 = dev_add("ALA017", 0), cam2 = dev_add("ALA017", 0), pir = dev_add("ALA022", 1);
    app_db_dev_rec_t wire = dev_add("ALA020", 1), in = dev_add("ALA020", 1, wire.id, 1);
    // The returned list is not used. The call and the clear drop what adding the devices has sent,
    // so the counts below belong to the save alone.
    to(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE);
    others.clear();
    // two cameras and a photo-PIR: each set up, one address rebuild after the loop
    EXPECT_EQ(res(save(one(cam1.id, "<port>81</port>") + one(cam2.id, "<port>82</port>", "2") + one(pir.id, "<mode>1</mode>", "3"))),
              "SAVED");
    docs();
    u32 tvcc = 0, photopir = 0;
    for (const auto &o : others) {
        tvcc += o.dest == MOD_TVCC && o.eve == MOD_EVE_TVCC_SETUP_EXE;
        // The device id stands at byte 4 of this message, so a message for another photo-PIR is
        // not counted.
        photopir += o.dest == MOD_PHOTOPIR && o.eve == MOD_EVE_PHOTOPIR_CFG && o.u32_at(4) == pir.id;
    }
    others.clear();
    // Two saved cameras give one message, because the request is sent once for the whole save and
    // not per item.
    EXPECT_EQ(tvcc, 1u);
    EXPECT_GE(photopir, 1u);
    // a changed wired line: one refresh; an unchanged one: none
    EXPECT_EQ(res(save(one(in.id, "<mode>2</mode>") + one(wire.id, "<wire_type>1</wire_type>", "2"))), "SAVED");
    // Both the input and its wired parent change in this save, and still only one refresh is
    // expected.
    EXPECT_EQ(to(MOD_CEN, MOD_EVE_CEN_WIRE_REFRESH).size(), 1u);
    others.clear();
    // Mode 2 is already stored by the save before, so this one writes the same value and must not
    // cause a refresh.
    EXPECT_EQ(res(save(one(in.id, "<mode>2</mode>"))), "SAVED");
    EXPECT_EQ(to(MOD_CEN, MOD_EVE_CEN_WIRE_REFRESH).size(), 0u);
    // a siren's event mask goes to the settings with its save
    app_db_dev_rec_t sir = dev_add("ALA015", 1);
    EXPECT_EQ(res(save(one(sir.id, "<ala_eve_msk>1010</ala_eve_msk>"))), "SAVED");
    // The mask is read from the settings table and not from the siren's record, which is why all
    // sirens of a list show the same one.
    EXPECT_EQ(qf("SELECT zel_sir_ala_eve_msk_str FROM tbl_set"), "1010");
}

TEST_F(dev_page, clock_save_sets_the_date_and_refuses_a_bad_one)
{
    app_db_dev_rec_t clk = dev_add("ALA100", 0);
    // the store logs every write of the clock; a date set adds its own entry
    const auto entries = [&] { return qf("SELECT COUNT(*) FROM tbl_log WHERE eve = 127 AND res = 2 AND dev_id = " + std::to_string(clk.id)); };
    const std::string n0 = entries();
    // a date out of range, or in any other form than the 12 digits: ERROR naming dt_str, nothing stored
    for (const char *dt : {"202713020304", "2027-01-02 03:04", "20270102030", "2027010203xx"}) {
        SCOPED_TRACE(dt);
        const std::string r = save(one(clk.id, std::string("<name>bad</name><dt_str>") + dt + "</dt_str>"));
        EXPECT_EQ(res(r), "ERROR");
        EXPECT_NE(r.find("<desc>dt_str</desc>"), std::string::npos) << r;
        // The name in the same item is valid, but the bad date keeps it from being stored.
        EXPECT_STRNE(stored(clk.id).name_str, "bad");
        EXPECT_EQ(entries(), n0);
    }
    // a text with a line break or too long: ERROR naming it
    for (const std::string &name : {std::string("a&#13;&#10;b"), std::string(33, 'n')}) {
        // The first name holds a carriage return and line feed written as character references;
        // the second has 33 characters, one more than the 32 the page allows.
        const std::string r = save(one(clk.id, "<name>" + name + "</name>"));
        EXPECT_EQ(res(r), "ERROR");
        EXPECT_NE(r.find("<desc>name</desc>"), std::string::npos) << r;
    }
    EXPECT_EQ(res(save(one(clk.id, "<dst>1</dst><tzone>Europe/Rome</tzone><dt_str>202701020304</dt_str>"))), "SAVED");
    const int with_date = std::stoi(entries()) - std::stoi(n0);
    const std::string n1 = entries();
    EXPECT_EQ(res(save(one(clk.id, "<dst>1</dst><tzone>Europe/Rome</tzone>"))), "SAVED");
    // The two saves differ only in dt_str, so whatever number of entries a plain save writes, the
    // one with a date must write exactly one more.
    EXPECT_EQ(with_date, std::stoi(entries()) - std::stoi(n1) + 1);
    EXPECT_STREQ(stored(clk.id).par.clk.tzone, "Europe/Rome");
    // This test does not clear others, so the count covers the refused saves too: only the two
    // that answered SAVED have sent the message.
    EXPECT_EQ(to(MOD_PERIODIC, MOD_EVE_PERIODIC_SCHED).size(), 2u);
}

TEST_F(dev_page, delete_program_and_test_mode)
{
    app_db_dev_rec_t d = dev_add("ALA009", 1), rep = dev_add("ALA018", 0), bus = dev_add("ALA030", 1);
    // D, R and B in a body stand for the ids of d, rep and bus, known only at run time. dest 0
    // means that nothing may be sent; dev_off and val_off are the byte places of the device id and
    // the value in the message.
    static const struct { const char *act, *body, *res; u32 dest, eve, dev_off, val_off, val; } cases[] = {
        {"DELETE", "<par><item id=\"1\"><id>0</id></item></par>", "ERROR", 0, 0, 0, 0, 0},
        {"DELETE", "<par><item id=\"1\"><id>999</id></item></par>", "ERROR", 0, 0, 0, 0, 0},
        {"DELETE", "<par><item id=\"1\"><id>D</id></item></par>", "DELETING", MOD_CEN, MOD_EVE_CEN_DEV_DEL, 0, 0, 0},
        {"PROGRAM", "<par><item id=\"1\"><id>R</id><act>entry</act></item></par>", "PROGRAMMING", MOD_REPEATER,
         MOD_EVE_REPEATER_MODE, 4, 1, 1},
        {"PROGRAM", "<par><item id=\"1\"><id>R</id><act>exit</act></item></par>", "PROGRAMMING", MOD_REPEATER,
         MOD_EVE_REPEATER_MODE, 4, 1, 0},
        {"PROGRAM", "<par><item id=\"1\"><id>R</id></item></par>", "ERROR", 0, 0, 0, 0, 0},
        {"PROGRAM", "<item id=\"1\"><id>R</id><act>entry</act></item>", "ERROR", 0, 0, 0, 0, 0},
        {"TEST_ON", "<par><item id=\"1\"><id>B</id></item></par>", "OK", MOD_BUS, 193, 0, 480, 1},
        {"TEST_OFF", "<par><item id=\"1\"><id>B</id></item></par>", "OK", MOD_BUS, 193, 0, 480, 0},
        {"TEST_ON", "<par><item id=\"1\"><id>0</id></item></par>", "ERROR", 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::string body = c.body;
        // Rows with a literal 0 or 999 also end up with bus.id here; that does no harm, as they
        // expect no message and leave the loop before id is compared.
        const u32 id = body.find("<id>D<") != std::string::npos ? d.id : body.find("<id>R<") != std::string::npos ? rep.id : bus.id;
        body = std::regex_replace(body, std::regex("<id>[DRB]</id>"), "<id>" + std::to_string(id) + "</id>");
        SCOPED_TRACE(std::string(c.act) + " " + body);
        docs();
        others.clear();
        const std::string r = menu("DEV", c.act, body);
        EXPECT_EQ(res(r), c.res);
        // TEST_ON and TEST_OFF answer without a desc element, also when they fail; DELETE and
        // PROGRAM have one in each case.
        const bool test = strncmp(c.act, "TEST", 4) == 0;
        EXPECT_EQ(r.find("<desc>") != std::string::npos, !test) << r;
        docs();
        std::vector<cen_sent_t> sent;
        for (const auto &o : others)
            if ((o.dest == MOD_CEN && o.eve == MOD_EVE_CEN_DEV_DEL) || (o.dest == MOD_REPEATER && o.eve == MOD_EVE_REPEATER_MODE) ||
                (o.dest == MOD_BUS && o.eve == 193))
                sent.push_back(o);
        if (!c.dest) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // Fatal on purpose: the lines below read sent[0].
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].dest, c.dest);
        EXPECT_EQ(sent[0].u32_at(c.dev_off), id);
        // PROGRAM carries its value in the single byte 1 (entry gives 1, exit gives 0), the bus
        // test in a 32-bit word at 480. DELETE has no value, so 0 is compared with 0.
        const u32 val = c.act[0] == 'P' ? sent[0].par[1] : c.val_off ? sent[0].u32_at(c.val_off) : 0;
        EXPECT_EQ(val, c.val);
    }
}

TEST_F(dev_page, keypad_pairing_that_cannot_start_answers_at_once)
{
    const std::string r = menu("DEV", "PAIRING_KEYPAD");
    // The answer has no res element, unlike the ERROR that the other roles get for the same
    // request. An unknown action gets the same bare answer.
    EXPECT_EQ(r, "<act>PAIRING_KEYPAD</act><page>DEV</page>");
    EXPECT_EQ(to(MOD_CEN, MOD_EVE_CEN_RESTART).size(), 0u);
    EXPECT_EQ(menu("DEV", "ANYTHING"), "<act>ANYTHING</act><page>DEV</page>");
}

TEST_F(dev_page, wifi_save_unchanged_ends_the_recovery_and_changed_resyncs_the_photopirs)
{
    app_db_dev_rec_t wifi = dev_add("ALA102", 0), ap = dev_add("ALA102", 0, wifi.id, 1);
    // The photo-PIR starts with a sync count of 4 and an address that is not zero, so that both
    // the unchanged and the reset values can be told apart later.
    app_db_dev_rec_t pir = dev_add("ALA022", 1, 0, 0, [](app_db_dev_rec_t &r) { r.par.sen.pir_wifi_syn = 4, r.par.sen.ip = 0x0A000002; });
    mod_app_wifi_recover_set(1);
    ASSERT_EQ(mod_app_wifi_recover_tst(nullptr), 1u);
    to(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE);
    others.clear();
    // An item with nothing but the id counts as a save: it ends the recovery, but sends no camera
    // set-up and leaves the photo-PIR's count at 4.
    EXPECT_EQ(res(save(one(ap.id, ""))), "SAVED");
    EXPECT_EQ(mod_app_wifi_recover_tst(nullptr), 0u);
    EXPECT_EQ(to(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE).size(), 0u);
    EXPECT_EQ(stored(pir.id).par.sen.pir_wifi_syn, 4u);
    // a changed access point: every photo-PIR takes the new settings, the cameras are set up again
    others.clear();
    EXPECT_EQ(res(save(one(ap.id, "<ap_ssid>newnet</ap_ssid>"))), "SAVED");
    const app_db_dev_rec_t p = stored(pir.id);
    // The changed network name moves the count from 4 to 5 and clears the address, which belonged
    // to the old network settings.
    EXPECT_EQ(p.par.sen.pir_wifi_syn, 5u);
    EXPECT_EQ(p.par.sen.ip, 0u);
    EXPECT_EQ(to(MOD_TVCC, MOD_EVE_TVCC_SETUP_EXE).size(), 1u);
    mod_app_wifi_recover_set(0);
}

TEST_F(dev_page, every_detector_of_a_list_shows_the_same_cameras_and_siren_mask)
{
    // The mask is written to the settings directly, without saving a siren, so the list can have
    // it only from there.
    ASSERT_EQ(svc_db_exec("UPDATE tbl_set SET zel_sir_ala_eve_msk_str = '0110'", nullptr), 1u);
    app_db_dev_rec_t cam = dev_add("ALA017", 0);
    dev_add("ALA009", 1);
    dev_add("ALA010", 1);
    dev_add("ALA015", 1);
    dev_add("ALA016", 1);
    const std::string r = menu("DEV", "LOAD", "<par><category>ALARM</category></par>");
    const std::string first = "<tvcc id=\"1\"><id>" + std::to_string(cam.id) + "</id><name minlength=\"0\" maxlength=\"32\">ALA017</name>";
    size_t n = 0;
    // Counts how often the camera stands as entry 1 of a camera list. Five devices were added, but
    // only the two detectors, ALA009 and ALA010, may show it; the sirens and the camera itself do
    // not.
    for (size_t at = r.find(first); at != std::string::npos; at = r.find(first, at + 1)) n++;
    EXPECT_EQ(n, 2u) << r;
    n = 0;
    for (size_t at = r.find("<ala_eve_msk>0110</ala_eve_msk>"); at != std::string::npos; at = r.find("<ala_eve_msk>0110</", at + 1)) n++;
    // Once for each of the two sirens, ALA015 and ALA016.
    EXPECT_EQ(n, 2u) << r;
    // a camera added after a list is in the next one
    app_db_dev_rec_t cam2 = dev_add("ALA017", 0);
    // The second LOAD must read the cameras anew; a list kept from the first one would have no
    // entry 2.
    EXPECT_NE(menu("DEV", "LOAD").find("<tvcc id=\"2\"><id>" + std::to_string(cam2.id) + "</id>"), std::string::npos);
}
