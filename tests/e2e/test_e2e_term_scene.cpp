// e2e: scenes from terminal clients of the real panel, in one process. A power user edits S2 (a
// step naming no device is left out, the others numbered 1 and 2), lists the built-in scenes as
// permanent, edits without "desc" without adding a scene, deletes a scene of theirs but never S1.
// The catalogue's automation kinds and models are open to a client not logged in. A scene planned
// for 06:30 tomorrow in the panel's zone shows on the dashboard once maintenance has ended (WAIT
// right after it), a run is skipped, and marking one seen sends the dashboard state. A scene whose
// step switches a relay reaches the simulated relay; STOP runs nothing; a client neither logged
// in nor giving a code gets ERROR 001; a locked scene that arms runs with the logged-in user's code.
#include <filesystem>
#include "e2e_term_client.h"

namespace {
using namespace e2e_term;

constexpr const char *INST_CODE = "48260", *OWNER_CODE = "59371";
constexpr long TS_0959_30_ROME = 1797325170;    // 2026-12-15 08:59:30 UTC, a Tuesday

class e2e_term_scene : public e2e::installed_panel {
protected:
    int seq = 0;
    void SetUp() override
    {
        installed_panel::SetUp();
        ASSERT_TRUE(e2e::sql_exec(db(), std::string("UPDATE tbl_set SET wizard_step = 16, area_ins_msk = 0, texit = 0, "
                                                     "imq_ena_flg = 0; UPDATE tbl_user SET code_str = '") + INST_CODE +
                                            "', name_str = 'Inst' WHERE id = 1; UPDATE tbl_user SET code_str = '" +
                                            OWNER_CODE + "', name_str = 'Owner', area_ins_msk = 1, area_dis_msk = 1 WHERE id = 2; "
                                            // an automation relay, bistable
                                            "INSERT INTO tbl_dev (del_flg, ena_flg, category_str, subcategory_str, name_str, sn_str, "
                                            "ord, area_msk, cfg_flg) VALUES (0, 1, 'ALARM', 'ALA019', 'Lamp', '00004501', 0, 1, 0); "
                                            "UPDATE tbl_dev SET parent_id = id, tag_str = 'AL' || printf('%03d', id) "
                                            "WHERE sn_str = '00004501';"));
        dev_par_add("00004501", {{40, 1}, {136, 2}, {145, 2}});
        std::filesystem::create_directories(p.path("/etc"));
        std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Rome", p.path("/etc/localtime"));
    }
    std::string tag_of(const std::string &where)
    {
        std::string t = e2e::sql(db(), "SELECT tag_str FROM tbl_dev WHERE " + where);
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }
    std::string q(const std::string &query)
    {
        std::string t = e2e::sql(db(), query);
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }
    std::string doc(const std::string &type, const std::string &body, std::string *id_out)
    {
        *id_out = "q" + std::to_string(++seq);
        return "<Request id=\"" + *id_out + "\" source=\"s\" target=\"P\" protocolVersion=\"1.0\" type=\"" + type + "\">" +
               body + "</Request>";
    }
    // One Request of a client and its Response.
    std::string ask(client_t &c, const std::string &type, const std::string &body)
    {
        std::string id;
        c.send(framed(doc(type, body, &id)));
        return c.next({"<Response", "id=\"" + id + "\""});
    }
    std::string menu(client_t &c, const std::string &page, const std::string &act, const std::string &body = "")
    {
        return ask(c, "MENU", "<act>" + act + "</act><page>" + page + "</page>" + body);
    }
    std::string login(client_t &c, const std::string &code, const std::string &type)
    {
        EXPECT_EQ(elem(menu(c, "USER", "LOGIN", "<par><type>" + type + "</type><code>" + code + "</code></par>"), "res"),
                  "ACCEPTING");
        return c.next({"<Event", "<act>LOGIN</act>", "<res>ACCEPTED</res>"});
    }
    int relay_on_cnt(void)
    {
        const std::string rx = ctl("radio 4501 rx");
        int n = 0;
        for (size_t at = rx.find("relay on sec 0 seq"); at != std::string::npos; at = rx.find("relay on sec 0 seq", at + 1)) n++;
        return n;
    }
};
}  // namespace

TEST_F(e2e_term_scene, scenes_dashboard_and_catalogue_from_clients)
{
    p.start({"--sim-rtc", std::to_string(TS_0959_30_ROME)});
    ASSERT_TRUE(p.wait_log("[APP ] start sequence done", 60000)) << p.out();
    ASSERT_TRUE(p.wait_log("[RF  ] radio started", 60000)) << p.out();
    ctl("radio add 4501 relay");
    client_t screen, web;
    ASSERT_TRUE(e2e::wait_until([&] { return screen.ws(p.pid, "127.0.0.1"); }, 30000)) << p.out();
    // the LAN servers open once the network manager has the interface online
    ASSERT_TRUE(e2e::wait_until([&] { return web.ws(p.pid, LAN_ADR); }, 30000)) << web.c.buf << p.out();
    ASSERT_NE(login(web, OWNER_CODE, "CODE"), "") << web.c.buf;
    const std::string relay = tag_of("sn_str = '00004501'"), cen = tag_of("subcategory_str = 'ALA001' AND del_flg = 0");
    const std::string relay_id = q("SELECT id FROM tbl_dev WHERE sn_str = '00004501'");
    const auto step = [](const std::string &dev, const std::string &cmd, const std::string &more = "") {
        return "<Step deviceId=\"" + dev + "\" commandId=\"" + cmd + "\"" + more + "/>";
    };
    const auto scene_steps = [&](const std::string &tag) {
        return q("SELECT ifnull(group_concat(ord || ':' || dev_id || ':' || dev_cmd_str, ' '), '') FROM (SELECT p.* FROM tbl_scene_par p "
                 "JOIN tbl_scene s ON s.id = p.scene_id WHERE s.tag_str = '" + tag + "' ORDER BY p.ord)");
    };

    // S2 with three steps, the middle one naming no device
    EXPECT_EQ(ask(web, "SCENE_EDIT", "<Scene id=\"S2\" desc=\"Panic\"><Steps>" + step(relay, "C01901") +
                                         step("AL999", "C01901") + step(relay, "C01902", " delay=\"1\"") + "</Steps></Scene>")
                  .find("ERROR"),
              std::string::npos);
    EXPECT_EQ(scene_steps("S2"), "1:" + relay_id + ":C01901 2:" + relay_id + ":C01902");
    const std::string list = ask(screen, "SCENE_LOAD", "");
    for (const char *t : {"S1", "S2", "S3"})
        EXPECT_NE(list.find(std::string("<Scene id=\"") + t + "\"") , std::string::npos) << list;
    static const std::regex perm("<Scene id=\"(S[1-3])\"[^>]* permanent=\"TRUE\"");
    EXPECT_EQ(std::distance(std::sregex_iterator(list.begin(), list.end(), perm), std::sregex_iterator()), 3) << list;
    EXPECT_NE(list.find("<Step deviceId=\"" + relay + "\" commandId=\"C01902\" value=\"\" delay=\"1\""), std::string::npos)
        << list;
    // an edit without "desc" changes S2 and adds no scene
    ask(web, "SCENE_EDIT", "<Scene id=\"S2\" home=\"TRUE\"/>");
    EXPECT_EQ(q("SELECT COUNT(*) || ':' || (SELECT home_flg || name_str FROM tbl_scene WHERE tag_str = 'S2') FROM tbl_scene"),
              "3:1Panic");

    // scenes of the user: one to switch the relay, one to delete, a locked one that arms, a planned one
    static const struct { const char *tag; std::string scene; } news[] = {
        {"S4", "<Scene id=\"\" desc=\"Lamp on\"><Steps>" + step(relay, "C01901") + "</Steps></Scene>"},
        {"S5", "<Scene id=\"\" desc=\"Spare\"><Steps>" + step(relay, "C01902") + "</Steps></Scene>"},
        {"S6", "<Scene id=\"\" desc=\"Away\" lock=\"TRUE\"><Steps>" + step(cen, "C00101", " value=\"1\"") + "</Steps></Scene>"},
        {"S7", "<Scene id=\"\" desc=\"Morning\"><Scheduling><Ena>TRUE</Ena><Days>We</Days><Hour>6</Hour><Minutes>30</Minutes>"
               "</Scheduling></Scene>"},
    };
    for (const auto &n : news) ask(web, "SCENE_NEW", n.scene);
    EXPECT_EQ(q("SELECT group_concat(tag_str, ' ') FROM (SELECT tag_str FROM tbl_scene ORDER BY id)"), "S1 S2 S3 S4 S5 S6 S7");
    ask(web, "SCENE_DELETE", "<Scene>S1</Scene>");
    ask(web, "SCENE_DELETE", "<Scene>S5</Scene>");
    EXPECT_EQ(q("SELECT group_concat(tag_str, ' ') FROM (SELECT tag_str FROM tbl_scene ORDER BY id)"), "S1 S2 S3 S4 S6 S7");
    EXPECT_EQ(scene_steps("S5"), "");
    EXPECT_EQ(q("SELECT COUNT(*) FROM tbl_scene_par WHERE scene_id NOT IN (SELECT id FROM tbl_scene)"), "0");

    // the automation catalogue, to a client not logged in
    const std::string kinds = menu(screen, "AUTOMATION", "CATALOG_LOAD", "<type>MODELS</type>");
    EXPECT_EQ(elem(kinds, "res"), "LOADED") << kinds;
    EXPECT_NE(kinds.find("<subcategory id=\"DIM001\""), std::string::npos) << kinds;
    EXPECT_EQ(kinds.find("ALARM"), std::string::npos) << kinds;
    const auto model = [&](const std::string &cat, const std::string &sub) {
        return menu(screen, "AUTOMATION", "CATALOG_LOAD", "<type>MODEL</type><par><category_id>" + cat +
                                                              "</category_id><subcategory_id>" + sub + "</subcategory_id></par>");
    };
    EXPECT_EQ(elem(model("DIMMERABLE", "DIM002"), "res"), "ERROR");
    const std::string dims = model("DIMMERABLE", "DIM001");
    EXPECT_EQ(elem(dims, "res"), "LOADED");
    EXPECT_NE(dims.find("commercial=\"AU-DIM2\" name=\"Dimmer 1-100%\""), std::string::npos) << dims;

    // the dashboard: the schedule is built again when maintenance ends
    ASSERT_NE(login(screen, INST_CODE, "SETTINGS_INST"), "") << screen.c.buf;
    ASSERT_TRUE(e2e::wait_until([&] { return elem(e2e::read_file(p.path("/ramdisk/bridge_lsf.xml")), "dato0") == "4"; }, 20000));
    std::string out_id, dash_id;
    const std::string logout = doc("MENU", "<act>LOGOUT</act><page>USER</page><par/>", &out_id),
                      load = doc("MENU", "<act>LOAD</act><page>DASH</page>", &dash_id);
    screen.send(framed("<Requests>" + logout + load + "</Requests>"));
    EXPECT_EQ(elem(screen.next({"<Response", "id=\"" + out_id + "\""}), "res"), "OK");
    {
        // not ready until the engine has built it again, which may already be done
        const std::string res = elem(screen.next({"<Response", "id=\"" + dash_id + "\""}), "res");
        EXPECT_TRUE(res == "WAIT" || res == "LOADED") << screen.c.buf;
    }
    std::string dash;
    EXPECT_TRUE(e2e::wait_until([&] {
        dash = menu(screen, "DASH", "LOAD");
        return elem(dash, "res") == "LOADED" && dash.find("tag=\"S7\"") != std::string::npos;
    }, 20000)) << dash;
    static const std::regex row("<scene id=\"([0-9]+)\" tag=\"S7\" desc=\"Morning\" state=\"5\" daystamp_local_cur=\"([0-9]+)\">"
                                "<scheduling><daystamp_local>([0-9]+)</daystamp_local><dow>We</dow><hour>6</hour>"
                                "<minutes>30</minutes><day>16</day><month>12</month></scheduling>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dash, m, row)) << dash;
    EXPECT_EQ(std::stol(m[3].str()), std::stol(m[2].str()) + 1);
    const std::string run_id = m[1].str();
    EXPECT_EQ(elem(menu(web, "DASH", "USER_EVENT", "<par><item id=\"1\"><scene id=\"" + run_id + "\"/></item></par>"), "res"),
              "KO");
    EXPECT_EQ(elem(menu(web, "DASH", "USER_EVENT", "<par><item id=\"1\"><scene id=\"" + run_id + "\" state=\"3\"/></item></par>"),
                   "res"),
              "OK");
    EXPECT_NE(web.next({"<Event", "type=\"STATE\"", "<State>S10765</State>"}), "") << web.c.buf;
    EXPECT_NE(menu(screen, "DASH", "LOAD").find("tag=\"S7\" desc=\"Morning\" state=\"3\""), std::string::npos);

    // runs: nobody's without a code or a login; the relay scene for the logged-in user
    EXPECT_EQ(elem(ask(screen, "SCENE_CMD", "<Command>START</Command><Scene>S4</Scene>"), "ErrorCode"), "001");
    const int before = relay_on_cnt();
    EXPECT_EQ(ask(web, "SCENE_CMD", "<Command>START</Command><Scene>S4</Scene>").find("ERROR"), std::string::npos);
    EXPECT_TRUE(e2e::wait_until([&] { return relay_on_cnt() == before + 1; }, 20000)) << ctl("radio 4501 rx") << p.out();
    // STOP runs nothing: the locked scene queued after it arms, and the relay heard no second command
    ask(web, "SCENE_CMD", "<Command>STOP</Command><Scene>S4</Scene>");
    ask(web, "SCENE_CMD", "<Command>START</Command><Scene>S6</Scene>");
    EXPECT_TRUE(armed_wait(true)) << p.out();
    EXPECT_EQ(relay_on_cnt(), before + 1) << ctl("radio 4501 rx");
    // no code of a user in anything the clients got
    for (client_t *c : {&screen, &web})
        for (const auto &d : c->all())
            for (const char *code : {INST_CODE, OWNER_CODE}) EXPECT_EQ(d.find(code), std::string::npos) << code << " in " << d;
    screen.close_it();
    web.close_it();
}
