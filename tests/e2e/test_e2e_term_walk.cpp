// e2e: the installer's TEST and AUDIO pages of the real panel, from the local screen. TEST: nothing
// runs before the installer's login; the walk test of mode 1 gives a detector's result Event and
// lists it with its flags, number and battery report; a siren test reaches the simulated siren
// (and a detector gets nothing), a blind relay hears its stop, a receiving-centre test without its
// number sends nothing, the abort drops a queued test call,
// the engine's radio meter gives meter Events. AUDIO with a catalogue without system messages: the
// filtered list ends "ERROR", an area message of a deleted area is not listed, a recording made
// from the simulated microphone is listed, refused while it runs, played to the sound card's sink
// and deleted.
#include <cstring>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "47310";

class e2e_term_walk : public e2e::installed_panel {
protected:
    client_t screen;
    int n = 0;
    void SetUp() override
    {
        installed_panel::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0; "
                                                    "UPDATE tbl_user SET code_str = '") + INST_CODE + "' WHERE id = 1;"));
    }
    int device(const std::string &sub, const std::string &sn, const std::vector<std::pair<int, int>> &par)
    {
        EXPECT_TRUE(e2e::sql_exec(db(), "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, ord, "
                                        "area_msk, cfg_flg) VALUES (0, 1, 'ALARM', '" + sub + "', 'dev " + sn + "', '" + sn +
                                        "', 0, 1, 0); UPDATE tbl_dev SET parent_id = id, tag_str = printf('AL%03d', id) WHERE sn_str = '" + sn + "';"));
        return dev_par_add(sn, par);
    }
    void start(const std::string &init, const std::vector<std::string> &args = {})
    {
        e2e::write_file(p.path("/ramdisk/sim-init.txt"), init);
        p.start(args);
        ASSERT_TRUE(p.wait_log("[CEN ] cen_tick: engine step running", 60000)) << p.out();
        ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    }
    std::string menu(const std::string &page, const std::string &act, const std::string &body = "")
    {
        const std::string id = "w" + std::to_string(++n);
        screen.send(framed("<Request id=\"" + id + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"MENU\"><act>" + act +
                           "</act><page>" + page + "</page>" + body + "</Request>"));
        return screen.next({"<Response", "id=\"" + id + "\""});
    }
    std::string exe(int id, const std::string &test, const std::string &more = "")
    {
        return menu("TEST", "EXE", "<par><id>" + std::to_string(id) + "</id><act>" + test + "</act>" + more + "</par>");
    }
    void login(void)
    {
        menu("USER", "LOGIN", std::string("<par><type>CODE</type><code>") + INST_CODE + "</code></par>");
        ASSERT_NE(screen.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"}), "") << screen.c.buf;
    }
    static std::string body(const std::string &doc)
    {
        const size_t a = doc.find("<act>"), b = doc.rfind("</Response>");
        return a == std::string::npos || b == std::string::npos ? doc : doc.substr(a, b - a);
    }
};
}   // namespace

TEST_F(e2e_term_walk, walk_test_single_tests_abort_and_meter)
{
    const int det = device("ALA009", "00004701", {{58, 1}, {59, 2}});
    const int sir = device("ALA016", "00004702", {{40, 1}});
    const int rel = device("ALA019", "00004703", {{40, 1}, {133, 1}, {136, 2}, {145, 3}, {143, 20}});
    start("radio add 4701 detector\nradio add 4702 siren\nradio add 4703 relay\n");
    const std::string d = std::to_string(det);

    // before the login: refused, nothing reaches the siren
    EXPECT_EQ(elem(exe(sir, "SIR_START"), "res"), "ERROR");
    EXPECT_EQ(elem(menu("TEST", "INIT"), "res"), "ERROR");
    login();

    // the walk test of mode 1: the detector's alarm gives its result, its battery a report
    EXPECT_EQ(body(menu("TEST", "INIT")), "<act>INIT</act><page>TEST</page>");
    EXPECT_EQ(body(menu("TEST", "START", "<par>1</par>")), "<act>START</act><page>TEST</page>");
    ctl("radio 4701 alarm");
    const std::string res = screen.next({"<Event", "<page>TEST</page>", "<act>CHECKED</act>"});
    EXPECT_NE(res.find("<par><id>" + d + "</id><eve_id>1</eve_id><dev_id>"), std::string::npos) << res << p.out();
    ctl("radio 4701 battery low");
    std::string load;
    EXPECT_TRUE(e2e::wait_until([&] {
        load = menu("TEST", "LOAD", "<par>1</par>");
        return load.find("<meas id=\"1\" value=\"0\"") != std::string::npos && load.find(" bat=\"1\"") != std::string::npos;
    }, 10000)) << load;
    // its number on the device page: the alarm main rows up to it
    std::string idx = e2e::sql(db(), "SELECT COUNT(*) FROM tbl_dev WHERE category_str = 'ALARM' AND del_flg = 0 AND ord = 0 "
                                     "AND parent_id <= " + d);
    if (!idx.empty()) idx.pop_back();
    EXPECT_NE(load.find("<item id=\"1\" idx=\"" + idx + "\" "), std::string::npos) << load;
    EXPECT_NE(load.find("spv=\"1\" bat=\"1\" ala=\"1\" tam=\"0\""), std::string::npos) << load;
    EXPECT_NE(load.find("<id>" + d + "</id><tag>"), std::string::npos) << load;
    EXPECT_NE(load.find("<item id=\"1\" name=\"dev 00004701\">"), std::string::npos) << load;
    EXPECT_EQ(elem(load, "res"), "LOADED");
    const std::string bare = menu("TEST", "LOAD");
    EXPECT_NE(bare.find("<par /><par2><item id=\"1\" name=\"dev 00004701\">"), std::string::npos) << bare;
    EXPECT_EQ(elem(bare, "res"), "ERROR");
    menu("TEST", "STOP", "<par>1</par>");

    // single tests: a detector gets no siren command, the siren its sound, the blind relay its stop
    ctl("log clear");
    ctl("radio 4702 rx clear");
    ctl("radio 4703 rx clear");
    EXPECT_EQ(body(exe(det, "SIR_START")), "<act>EXE</act><page>TEST</page>");
    exe(sir, "SIR_START");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4702 rx").find(" sound 5 ") != std::string::npos; }, 10000))
        << ctl("radio 4702 rx") << p.out();
    exe(rel, "RELE_ACT_B");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4703 rx").find("relay stop") != std::string::npos; }, 10000))
        << ctl("radio 4703 rx") << p.out();
    EXPECT_EQ(ctl("log").find(" req 35 00004701"), std::string::npos) << ctl("log");
    exe(det, "GSM_VIG_SEND", "<vig_id>2</vig_id>");
    EXPECT_EQ(ctl("queue vig"), "ok\n");

    // a test call on the landline waits in its queue until the abort
    exe(det, "PSTN_VOX_SEND", "<telnum>0612470</telnum>");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("queue vox").find("0612470") != std::string::npos; }, 10000)) << ctl("queue vox");
    exe(det, "ABORT");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("queue vox") == "ok\n"; }, 10000)) << ctl("queue vox");

    // the radio meter: the co-processor's raw levels 200, 100, 90, 64 shown as the engine scales them
    ctl("answer 57 01c8645a40");
    menu("TEST", "START", "<par>7</par>");
    const std::string meter = screen.next({"<Event", "<act>METER</act>", "<value>100</value>"});
    EXPECT_NE(meter.find("<par><item id=\"1\"><chan>1</chan><value>100</value></item><item id=\"2\"><chan>2</chan><value>26</value>"
                         "</item><item id=\"3\"><chan>3</chan><value>19</value></item><item id=\"4\"><chan>4</chan><value>0</value>"
                         "</item></par>"),
              std::string::npos)
        << meter;
    menu("TEST", "STOP", "<par>7</par>");
}

// Test mode on and off reaches an enrolled repeater as its test attribute (certified mode is on).
TEST_F(e2e_term_walk, test_mode_signal_reaches_the_repeater)
{
    device("ALA018", "00004704", {});
    start("radio add 4704 repeater\n");
    login();
    menu("TEST", "INIT");
    menu("TEST", "START", "<par>1</par>");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4704 rx").find("walk-test 1 certified 1") != std::string::npos; }, 15000))
        << ctl("radio 4704 rx") << p.out();
    menu("TEST", "STOP", "<par>1</par>");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4704 rx").find("walk-test 0 certified 0") != std::string::npos; }, 15000))
        << ctl("radio 4704 rx") << p.out();
}

// An automation relay linked to a door contact in state mode follows the contact: on when it
// opens, off when it closes.
TEST_F(e2e_term_walk, automation_relay_follows_a_state_contact)
{
    const int door = device("ALA009", "00004711", {{58, 1}, {59, 2}});
    device("ALA019", "00004712", {{40, 1}, {136, 2}, {145, 2}, {137, door}});
    start("radio add 4711 door\nradio add 4712 relay\n");
    ctl("radio 4711 open");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4712 rx").find("relay on") != std::string::npos; }, 15000))
        << ctl("radio 4712 rx") << p.out();
    ctl("radio 4711 close");
    EXPECT_TRUE(e2e::wait_until([&] { return ctl("radio 4712 rx").find("relay off") != std::string::npos; }, 15000))
        << ctl("radio 4712 rx") << p.out();
}

TEST_F(e2e_term_walk, voice_messages_listed_recorded_played_and_deleted)
{
    const int sir = device("ALA016", "00004711", {{40, 1}});
    device("ALA009", "00004712", {{58, 1}, {59, 2}});
    // a catalogue without system messages, and area 2 deleted
    std::string cat = e2e::read_file(std::string(PANEL_DATA_DIR) + "/catalog/dxyyzz.xml");
    const size_t a = cat.find("<VocalMessagesSystems>"), b = cat.find("</VocalMessagesSystems>");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos);
    cat.erase(a, b + strlen("</VocalMessagesSystems>") - a);
    e2e::write_file(p.app("data/catalog/dxyyzz.xml"), cat);
    ASSERT_TRUE(e2e::sql_exec(db(), "DELETE FROM tbl_area WHERE id = 2;"));
    start("");
    const std::string s = std::to_string(sir);
    const auto item = [](const std::string &num, const std::string &more = "") {
        return "<par><item id=\"1\"><id>" + num + "</id>" + more + "</item></par>";
    };

    const std::string list = menu("AUDIO", "LOAD", "<filter>ALA016</filter>");
    EXPECT_NE(list.find("<par><item id=\"1\" type=\"devices\"><id>" + s + "</id><name>dev 00004711</name><present>0</present>"
                        "<sec>0</sec><sec_max>10</sec_max></item><item id=\"2\" type=\"events\"><id>20005</id>"),
              std::string::npos) << list;
    EXPECT_NE(list.find("<item id=\"3\" type=\"areas\"><id>30001</id>"), std::string::npos) << list;
    EXPECT_EQ(list.find("<id>30002</id>"), std::string::npos) << list;
    EXPECT_EQ(list.find("type=\"system\""), std::string::npos) << list;
    EXPECT_NE(list.find("</par><res>ERROR</res>"), std::string::npos) << list;

    // before the login: no recording, no deletion; the state is open and ends within its bound
    EXPECT_EQ(body(menu("AUDIO", "REC", item(s, "<sec_max>1</sec_max>"))), "<act>REC</act><page>AUDIO</page><res>ERROR</res><desc>Log in first</desc>");
    EXPECT_EQ(elem(menu("AUDIO", "DELETE", item(s)), "res"), "ERROR");
    EXPECT_EQ(elem(menu("AUDIO", "ST_GET", item(s)), "st"), "1");
    EXPECT_EQ(body(menu("AUDIO", "PLAY", item("0"))), "<act>PLAY</act><page>AUDIO</page><par><item id=\"1\"><id>0</id></item></par>");
    login();

    // a recording of 2 s: refused a second time while it runs, then listed
    EXPECT_EQ(elem(menu("AUDIO", "DELETE", item(s)), "res"), "DELETED");
    // (refused while the start's own sounds still play on the panel's speaker)
    EXPECT_TRUE(e2e::wait_until([&] { return elem(menu("AUDIO", "REC", item(s, "<sec_max>2</sec_max>")), "res") == "1"; }, 15000))
        << ctl("audio streams");
    EXPECT_EQ(elem(menu("AUDIO", "REC", item(s, "<sec_max>1</sec_max>")), "res"), "0");
    EXPECT_EQ(elem(menu("AUDIO", "ST_GET", item(s)), "st"), "3");
    EXPECT_EQ(elem(menu("AUDIO", "ST_GET", item("20005")), "st"), "1");
    const std::string file = p.app("custom/audio/wav/" + std::string(5 - s.size(), '0') + s + ".wav");
    EXPECT_TRUE(e2e::wait_until([&] { return elem(menu("AUDIO", "ST_GET", item(s)), "st") == "1"; }, 15000));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(menu("AUDIO", "LOAD", "<filter>ALA016</filter>").find("<present>1</present>"), std::string::npos);
    // played to the card's sink, then deleted
    int before = 0;
    sscanf(ctl("audio streams").c_str(), "streams %d", &before);
    EXPECT_EQ(elem(menu("AUDIO", "PLAY", item(s)), "res"), "1");
    EXPECT_TRUE(e2e::wait_until([&] {
        int now = 0;
        return sscanf(ctl("audio streams").c_str(), "streams %d", &now) == 1 && now > before;
    }, 10000)) << ctl("audio streams");
    EXPECT_EQ(elem(menu("AUDIO", "STOP", item(s)), "res"), "1");
    EXPECT_EQ(elem(menu("AUDIO", "DELETE", item(s)), "res"), "DELETED");
    EXPECT_FALSE(std::filesystem::exists(file));
}
